// Cancel (request 12). The peer serves a session's requests one after the
// other, so a cancel meets a statement between requests: it gives up an
// execution that waits for data at execution and closes the open result.
#include <string>

#include "framelog.hpp"
#include "req_handlers.hpp"

namespace kvnpeer {

Reply serve_cancel(SessionState& s, ByteReader& body) {
  const std::uint32_t id = body.u32();
  ServerStatement* st = find_statement(s, id);
  if (st == nullptr) return status_error(0, kErrNoStatement, "no statement " + std::to_string(id));
  const bool waited = st->waits_for_data();
  st->pending.clear();
  st->pending_bytes = 0;
  st->close_cursor();
  if (s.log)
    s.log->note(s.serial, "canceled statement " + std::to_string(id) + (waited ? ", which waited for data" : ""));
  return ok_reply();
}

}  // namespace kvnpeer
