// Request code table and dispatch. To serve a request, write its handler in a
// file of its own (req_<topic>.cpp) and put it in the table's row for its code.
#include "dispatch.hpp"

#include <array>
#include <exception>
#include <string>

#include "framelog.hpp"
#include "req_handlers.hpp"

namespace kvnpeer {
namespace {

// Every code the client may send; 20 and 26 are not used. The handlers are in
// req_*.cpp; a row without one answers "not served".
constexpr std::array<RequestInfo, 26> kRequests = {{
    {0, "echo", serve_echo, true},
    {1, "prepare", serve_prepare, false},
    {2, "execute", serve_execute, true},
    {3, "bulk operation", serve_bulk, true},
    {4, "fetch next records", serve_fetch_next, true},
    {5, "fetch scroll", serve_fetch_scroll, true},
    {6, "long data", serve_long_data, true},
    {7, "put data", serve_put_data, true},
    {8, "connect", serve_connect, false},
    {9, "disconnect", serve_disconnect, false},
    {10, "free statement", serve_free_statement, true},
    {11, "commit or rollback", serve_transact, true},
    {12, "cancel", serve_cancel, true},
    {13, "set catalog", serve_set_catalog, true},
    {14, "special columns", serve_special_columns_req, true},
    {15, "statistics", serve_statistics_req, true},
    {16, "primary keys", serve_primary_keys_req, true},
    {17, "foreign keys", serve_foreign_keys_req, true},
    {18, "column privileges", serve_column_privileges_req, true},
    {19, "set position", serve_set_position, true},
    {21, "tables", serve_tables_req, true},
    {22, "columns", serve_columns_req, true},
    {23, "table privileges", serve_table_privileges_req, true},
    {24, "procedures", serve_procedures_req, true},
    {25, "procedure columns", serve_procedure_columns_req, true},
    {27, "server trace", serve_server_trace, true},
}};

}  // namespace

// The span covers the static table itself, so it stays valid for the life of the program and lists
// every row in code order.
std::span<const RequestInfo> request_table() { return kRequests; }

// A linear search, because the codes are not contiguous (20 and 26 have no row, 27 does): a row's
// index is not its code. Any code without a row, such as 20, gives nullptr.
const RequestInfo* find_request(std::uint16_t code) {
  for (const auto& r : kRequests)
    if (r.code == code) return &r;
  return nullptr;
}

// The checks run in order: an unknown code gets kErrUnknownCode, then a row without a handler gets
// kErrNotServed, and only after both is the body read.
Reply dispatch(SessionState& session, std::uint16_t code, std::span<const std::uint8_t> body) {
  const RequestInfo* info = find_request(code);
  if (info == nullptr) return error_reply(kErrUnknownCode, "unknown request code " + std::to_string(code));
  if (info->handler == nullptr)
    return error_reply(kErrNotServed, std::string("request ") + info->name + " (code " + std::to_string(code) +
                                          ") is not served by this server");
  ByteReader reader{body};
  // WireError is caught ahead of std::exception so that a body that is short or malformed answers
  // kErrBadBody; every other std::exception becomes kErrInternal with the request's name.
  try {
    return info->handler(session, reader);
  } catch (const WireError& e) {
    // The log is optional: with none, the note is skipped and the error reply is still returned.
    if (session.log) session.log->note(session.serial, std::string("malformed request body: ") + e.what());
    return error_reply(kErrBadBody, std::string("malformed ") + info->name + " request: " + e.what());
  } catch (const std::exception& e) {
    if (session.log) session.log->note(session.serial, std::string("request failed: ") + e.what());
    return error_reply(kErrInternal, std::string(info->name) + " request failed: " + e.what());
  }
}

Reply refuse_too_long(SessionState& session, std::uint16_t code, std::span<const std::uint8_t> head,
                      std::uint32_t length, std::uint32_t cap) {
  const RequestInfo* info = find_request(code);
  // A code with no row is named just "request"; for example length 70000 and cap 65536 give
  // "request of 70000 bytes is above the server's limit of 65536 bytes per request".
  const std::string what = info != nullptr ? std::string(info->name) + " request" : "request";
  const std::string message = what + " of " + std::to_string(length) + " bytes is above the server's limit of " +
                              std::to_string(cap) + " bytes per request";
  if (session.log) session.log->note(session.serial, "refused: " + message);
  // A prepare is refused through refuse_prepare, which builds the reply in the prepare's own form.
  if (info != nullptr && info->handler == serve_prepare) return refuse_prepare(session, message);
  // For put data, the head's first four bytes are read as a u32 and handed to give_up_put_data;
  // with fewer than four bytes nothing is given up and only the error reply goes out.
  if (info != nullptr && info->handler == serve_put_data && head.size() >= 4) {
    ByteReader r{head};
    give_up_put_data(session, r.u32());
  }
  return error_reply(kErrTooLong, message);
}

}  // namespace kvnpeer
