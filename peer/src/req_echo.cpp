// Echo (request 0), the client's test that a connection is alive, and server
// trace (request 27), which names a trace file of the server: the peer only
// logs the request and never opens a file a client names.
#include <string>

#include "framelog.hpp"
#include "req_handlers.hpp"

namespace kvnpeer {

Reply serve_echo(SessionState&, ByteReader& body) {
  body.text_nul();
  return ok_reply();
}

Reply serve_server_trace(SessionState& s, ByteReader& body) {
  std::uint16_t level = body.u16();
  std::string file(body.text_nul());
  if (s.log) s.log->note(s.serial, "server trace level " + std::to_string(level) + " file '" + file + "'");
  return ok_reply();
}

}  // namespace kvnpeer
