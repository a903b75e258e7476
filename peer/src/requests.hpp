// Request layer of the peer: the table of request codes with the handler that
// serves each (req_*.cpp; codes without one answer kErrNotServed), the reply status header,
// and the dispatch that turns one request body into one reply.
#pragma once

#include <cstdint>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "store.hpp"
#include "wire.hpp"

namespace kvnpeer {

struct Config;
class FrameLog;
class SwitchSet;

// Server error numbers of the peer's own failures (the status header's
// server error number; the client shows them as native errors).
inline constexpr std::uint16_t kErrNotServed = 9001;
inline constexpr std::uint16_t kErrUnknownCode = 9002;
inline constexpr std::uint16_t kErrBadBody = 9003;
inline constexpr std::uint16_t kErrInternal = 9004;
// Refusals of served requests.
inline constexpr std::uint16_t kErrNoCatalog = 9101;     // catalog name empty, not plain or not there
inline constexpr std::uint16_t kErrCompletion = 9102;    // commit or rollback of an unknown kind
inline constexpr std::uint16_t kErrTransaction = 9103;   // SQLite refused BEGIN, COMMIT or ROLLBACK
inline constexpr std::uint16_t kErrNotConnected = 9104;  // a request before connect or after disconnect

// What a handler may use and keep between the requests of one session.
struct SessionState {
  std::uint64_t serial = 0;
  std::string user;
  const Config* config = nullptr;
  FrameLog* log = nullptr;
  Catalog catalog;  // the session's current catalog
  const SwitchSet* switches = nullptr;  // the session's fault switches
  std::uint64_t request_index = 0;      // of the request being served, from 0
  bool connected = false;               // between the connect and the disconnect request
  bool autocommit = true;
  bool in_transaction = false;  // a BEGIN without its COMMIT or ROLLBACK yet
};

struct Reply {
  std::uint16_t ack_status = 0;
  std::vector<std::uint8_t> body;  // after the request number
};

// A handler reads the body through the reader (which throws WireError at
// its end) and returns the acknowledgement status and the reply body.
using RequestHandler = Reply (*)(SessionState& session, ByteReader& body);

struct RequestInfo {
  std::uint16_t code;
  const char* name;
  RequestHandler handler;  // nullptr: not served yet
};

std::span<const RequestInfo> request_table();
const RequestInfo* find_request(std::uint16_t code);

// error flag, sqlcode, server error number, data-needed flag (u16 each),
// then the message and its NUL.
std::vector<std::uint8_t> status_header(std::uint16_t error, std::uint16_t sqlcode, std::uint16_t server_error,
                                        std::uint16_t data_needed, std::string_view message);
Reply error_reply(std::uint16_t server_error, std::string_view message);

// Never throws: unserved or unknown codes, malformed bodies and handler
// failures all become error replies.
Reply dispatch(SessionState& session, std::uint16_t code, std::span<const std::uint8_t> body);

}  // namespace kvnpeer
