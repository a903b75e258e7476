// Commit and rollback (request 11) and the autocommit mode of a session's
// SQLite connection: with autocommit off the session always holds a
// transaction, which commit and rollback end and begin anew.
#include <string>

#include "framelog.hpp"
#include "req_handlers.hpp"
#include "valuecheck.hpp"

namespace kvnpeer {

Reply ok_reply(std::initializer_list<std::string> lines) {
  ByteWriter w;
  w.bytes(status_header(0, 0, 0, 0, ""));
  for (const std::string& l : lines) w.text_nul(l);
  return Reply{0, w.take()};
}

bool apply_autocommit(SessionState& s, bool autocommit, std::string& error) {
  s.autocommit = autocommit;
  if (autocommit && s.in_transaction) {
    if (!s.catalog.exec("COMMIT", error)) return false;
    s.in_transaction = false;
  } else if (!autocommit && !s.in_transaction) {
    // Between transactions the checks are brought up to date without holding a lock.
    refresh_value_checks(s.catalog);
    if (!s.catalog.exec("BEGIN", error)) return false;
    s.in_transaction = true;
  }
  return true;
}

bool end_transaction(SessionState& s, bool commit, std::string& error) {
  if (s.in_transaction) {
    if (!s.catalog.exec(commit ? "COMMIT" : "ROLLBACK", error)) return false;
    s.in_transaction = false;
  }
  return apply_autocommit(s, s.autocommit, error);
}

Reply serve_transact(SessionState& s, ByteReader& body) {
  std::uint16_t type = body.u16();
  if (type > 1) return error_reply(kErrCompletion, "completion type " + std::to_string(type) + " is not 0 or 1");
  const bool commit = type == 0;
  std::string error;
  if (!end_transaction(s, commit, error))
    return error_reply(kErrTransaction, std::string(commit ? "commit" : "rollback") + " failed: " + error);
  if (s.log) s.log->note(s.serial, std::string(commit ? "commit" : "rollback") + " catalog " + s.catalog.name());
  return ok_reply();
}

}  // namespace kvnpeer
