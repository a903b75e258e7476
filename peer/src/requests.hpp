// Request layer of the peer: what a handler keeps between the requests of a session,
// the reply and its status header. The table of handlers and the dispatch stand above
// the handlers (dispatch.hpp); the error numbers are in errors.hpp.
#pragma once

#include <cstdint>
#include <functional>
#include <span>
#include <string>
#include <string_view>
#include <vector>

#include "errors.hpp"
#include "statements.hpp"
#include "store.hpp"
#include "wire.hpp"

namespace kvnpeer {

struct Config;
class FrameLog;
class SwitchSet;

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
  // Transactions the peer has begun (begin_if_manual): a request during which it changed
  // ended the transaction it found, whatever SQLite holds afterwards.
  std::uint64_t txn_begun = 0;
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

// error flag, sqlcode, server error number, data-needed flag (u16 each),
// then the message and its NUL.
std::vector<std::uint8_t> status_header(std::uint16_t error, std::uint16_t sqlcode, std::uint16_t server_error,
                                        std::uint16_t data_needed, std::string_view message);
Reply error_reply(std::uint16_t server_error, std::string_view message);

// Reads ahead the batch a fetch-next reply announced (see ahead_statement),
// until `waiting` says a request came.
void read_ahead(SessionState& session, const std::function<bool()>& waiting);

}  // namespace kvnpeer
