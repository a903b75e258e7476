// Request layer of the peer: the table of request codes with the handler that
// serves each (req_*.cpp; codes without one answer kErrNotServed), the reply status header,
// and the dispatch that turns one request body into one reply.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "statements.hpp"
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
inline constexpr std::uint16_t kErrTooLong = 9005;  // a request frame above the session's cap
// Refusals of served requests.
inline constexpr std::uint16_t kErrNoCatalog = 9101;     // catalog name empty, not plain or not there
inline constexpr std::uint16_t kErrCompletion = 9102;    // commit or rollback of an unknown kind
inline constexpr std::uint16_t kErrTransaction = 9103;   // SQLite refused BEGIN, COMMIT or ROLLBACK
inline constexpr std::uint16_t kErrNotConnected = 9104;  // a request before connect or after disconnect
inline constexpr std::uint16_t kErrRolledBack = 9105;    // a COMMIT failed and the transaction was rolled back
// Statement requests; SQLite's own failures carry its extended result code.
inline constexpr std::uint16_t kErrNoStatement = 9201;  // no server statement with that id
inline constexpr std::uint16_t kErrNoResult = 9202;     // the statement has no open result
inline constexpr std::uint16_t kErrValueSize = 9203;    // a value longer than its column's size
inline constexpr std::uint16_t kErrForwardOnly = 9204;  // a scroll on a forward-only result
inline constexpr std::uint16_t kErrParameter = 9205;    // a parameter record that cannot be used
inline constexpr std::uint16_t kErrPutData = 9206;      // a piece of data at execution out of place
inline constexpr std::uint16_t kErrLongData = 9207;     // a long-data request for what is not there
inline constexpr std::uint16_t kErrRowset = 9209;       // a rowset too large for one reply
inline constexpr std::uint16_t kErrProcedure = 9210;    // a procedure refused its arguments
inline constexpr std::uint16_t kErrTimeout = 9211;      // the query time-out passed (sqlcode 101)
inline constexpr std::uint16_t kErrOrientation = 9212;  // an unknown fetch orientation or bookmark use
inline constexpr std::uint16_t kErrLockWait = 9216;     // a lock wait ran out (sqlcode 102)
// A value its column's declared type cannot hold, and constraints (valuecheck.cpp).
inline constexpr std::uint16_t kErrNotOfType = 9221;     // not of the column's type (22018)
inline constexpr std::uint16_t kErrBadDateTime = 9222;   // not a valid date or time (22007)
inline constexpr std::uint16_t kErrDateTimePart = 9223;  // a date/time part the column has no room for (22008)
inline constexpr std::uint16_t kErrOutOfRange = 9224;    // a number beyond the type or its precision (22003)
inline constexpr std::uint16_t kErrTooLongText = 9225;   // text longer than the declared length (22001)
inline constexpr std::uint16_t kErrIntegrity = 9226;     // NOT NULL, UNIQUE, key, foreign key or CHECK (23000)

// sqlcodes of the status header.
inline constexpr std::uint16_t kSqlNotFound = 100;
inline constexpr std::uint16_t kSqlTimeout = 101;
inline constexpr std::uint16_t kSqlLockTimeout = 102;

inline constexpr std::uint32_t kIsolationReadCommitted = 2;
inline constexpr std::uint32_t kIsolationSerializable = 8;

// What a handler may use and keep between the requests of one session.
struct SessionState {
  std::uint64_t serial = 0;
  std::string user;
  const Config* config = nullptr;
  FrameLog* log = nullptr;
  Catalog catalog;                      // the session's current catalog
  const SwitchSet* switches = nullptr;  // the session's fault switches
  std::uint64_t request_index = 0;      // of the request being served, from 0
  bool connected = false;               // between the connect and the disconnect request
  bool autocommit = true;
  bool in_transaction = false;  // a BEGIN without its COMMIT or ROLLBACK yet
  // The isolation level the client asks for (the last prepare's): ODBC's bits, 1 read
  // uncommitted, 2 read committed, 4 repeatable read, 8 serializable.
  std::uint32_t isolation = kIsolationSerializable;
  // A statement ran in the open transaction (not only the schema was read to compile).
  bool txn_ran = false;
  // Declared after the catalog: finalised before its connection closes.
  StatementMap statements;
  std::uint32_t next_statement_id = 1;
  // Set by a fetch-next reply that filled its batch: the statement whose next
  // batch may be read before it is asked for (req_fetch.cpp), and its rows.
  std::uint32_t ahead_statement = 0;
  std::uint32_t ahead_rows = 0;
  // The next fetch-next reply of that statement, built from the rows read
  // ahead; good only for the request that follows the one at `ready_after`.
  std::uint32_t ready_statement = 0;
  std::uint32_t ready_first = 0;
  std::uint32_t ready_rows = 0;
  std::uint64_t ready_after = 0;
  std::vector<std::uint8_t> ready_reply;
  // The records were written straight from SQLite, maybe fewer than asked (a request came
  // or the result ended): the fetch that follows goes on from the source.
  bool ready_streamed = false;
  // Storage of the last large reply, given back once it was sent: the next batch is
  // written into memory already mapped (a fresh one costs page faults per batch).
  std::vector<std::uint8_t> reply_store;
};

// The kept reply storage, for a ByteWriter to write the next reply into.
inline std::vector<std::uint8_t> take_reply_store(SessionState& s) { return std::move(s.reply_store); }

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

// The answer to a request whose frame of `length` bytes was above `cap` and was
// dropped unread but for `head` (its body's first bytes): refused in the request's
// own reply form, a data at execution it belonged to given up.
Reply refuse_too_long(SessionState& session, std::uint16_t code, std::span<const std::uint8_t> head,
                      std::uint32_t length, std::uint32_t cap);

// Reads ahead the batch a fetch-next reply announced (see ahead_statement),
// until `waiting` says a request came.
void read_ahead(SessionState& session, const std::function<bool()>& waiting);

}  // namespace kvnpeer
