// Set catalog (request 13): the session's current catalog becomes another
// SQLite database of the data directory, and its autocommit mode is applied.
// A catalog that is not there is refused; the current one then stays, so a
// session always has one.
#include <string>

#include "config.hpp"
#include "framelog.hpp"
#include "req_handlers.hpp"

namespace kvnpeer {

Reply serve_set_catalog(SessionState& s, ByteReader& body) {
  std::string name(body.text_nul());
  const bool autocommit = body.u16() != 0;
  if (name.empty()) return error_reply(kErrNoCatalog, "no catalog name was given");
  if (!is_plain_name(name)) return error_reply(kErrNoCatalog, "catalog name '" + name + "' is not valid");
  if (name != s.catalog.name()) {
    Catalog next;
    std::string error;
    if (!next.open(s.config->data_dir, name, error, false))
      return error_reply(kErrNoCatalog, "catalog '" + name + "' does not exist");
    // Leaving a catalog ends what was open in it, its statements too.
    drop_statements(s);
    if (s.in_transaction) {
      s.catalog.exec("ROLLBACK", error);
      s.in_transaction = false;
    }
    s.catalog.adopt(next);
  }
  if (std::optional<Reply> refused = apply_autocommit(s, autocommit)) return *refused;
  if (s.log) s.log->note(s.serial, "catalog " + name + " autocommit " + (autocommit ? "on" : "off"));
  return ok_reply({"database=" + name});
}

}  // namespace kvnpeer
