// The table of request codes with the handler that serves each (req_*.cpp; codes
// without one answer kErrNotServed) and the dispatch that turns one request body into
// one reply. It stands above the handlers it names.
#pragma once

#include <cstdint>
#include <span>

#include "requests.hpp"

namespace kvnpeer {

// A handler reads the body through the reader (which throws WireError at
// its end) and returns the acknowledgement status and the reply body.
using RequestHandler = Reply (*)(SessionState& session, ByteReader& body);

struct RequestInfo {
  std::uint16_t code;
  const char* name;
  RequestHandler handler;  // nullptr: not served yet
  bool status_header;      // the reply opens with the status header (peer/PROTOCOL.md)
};

std::span<const RequestInfo> request_table();
const RequestInfo* find_request(std::uint16_t code);

// Never throws: unserved or unknown codes, malformed bodies and handler
// failures all become error replies.
Reply dispatch(SessionState& session, std::uint16_t code, std::span<const std::uint8_t> body);

// The answer to a request whose frame of `length` bytes was above `cap` and was
// dropped unread but for `head` (its body's first bytes): refused in the request's
// own reply form, a data at execution it belonged to given up.
Reply refuse_too_long(SessionState& session, std::uint16_t code, std::span<const std::uint8_t> head,
                      std::uint32_t length, std::uint32_t cap);

}  // namespace kvnpeer
