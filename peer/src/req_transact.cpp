// Commit and rollback (request 11) and the autocommit mode of a session's
// SQLite connection: with autocommit off the session always holds a
// transaction, which commit and rollback end and begin anew. A COMMIT that
// meets a lock past the request's deadline leaves the transaction open, as
// SQLite keeps it; any other failed COMMIT rolls it back. A ROLLBACK SQLite
// refuses is tried again with the session's statements stopped; the reply says
// whether the transaction is still open. A transaction SQLite ends by itself inside a
// failed statement is told in that statement's reply.
#include <sqlite3.h>

#include <optional>
#include <string>

#include "framelog.hpp"
#include "req_handlers.hpp"
#include "switches.hpp"
#include "valuecheck.hpp"

namespace kvnpeer {
namespace {

bool open_in_sqlite(const SessionState& s) {
  sqlite3* db = s.catalog.db();
  return db != nullptr && sqlite3_get_autocommit(db) == 0;
}

// Runs one statement without results: SQLite's result code, its message in `error`.
int run(SessionState& s, const char* sql, std::string& error) {
  sqlite3* db = s.catalog.db();
  if (db == nullptr) {
    error = "no catalog is open";
    return SQLITE_MISUSE;
  }
  char* message = nullptr;
  const int rc = sqlite3_exec(db, sql, nullptr, nullptr, &message);
  if (rc != SQLITE_OK) error = message != nullptr ? message : sqlite3_errmsg(db);
  sqlite3_free(message);
  return rc;
}

// A statement of the connection left running with the connection interrupted, as a
// cancel that interrupts a running request would leave it: the fault switches' stand-in
// for the one state in which SQLite refuses a ROLLBACK and keeps the transaction.
struct RunningStatement {
  sqlite3_stmt* st = nullptr;
  ~RunningStatement() { sqlite3_finalize(st); }
  void start(sqlite3* db) {
    if (st == nullptr) sqlite3_prepare_v2(db, "SELECT 1 UNION ALL SELECT 2", -1, &st, nullptr);
    sqlite3_reset(st);
    sqlite3_step(st);
    sqlite3_interrupt(db);
  }
};

bool switch_on(const SessionState& s, Switch which) {
  return s.switches != nullptr && s.switches->active(which, s.request_index);
}

// Stops what the session's connection runs: the results close (a rollback closes cursors)
// and every other statement still stepping is reset, so that an interrupt ends with them.
void stop_statements(SessionState& s) {
  for (auto& entry : s.statements) entry.second->close_cursor();
  sqlite3* db = s.catalog.db();
  for (sqlite3_stmt* p = sqlite3_next_stmt(db, nullptr); p != nullptr; p = sqlite3_next_stmt(db, p))
    if (sqlite3_stmt_busy(p)) sqlite3_reset(p);
}

// Rolls the open transaction back: nothing when it ended, else the refusal (9106), with
// the transaction still open. SQLite refuses a ROLLBACK only while its connection is
// interrupted (an interrupt lasts while a statement runs) or out of memory: the session's
// statements are stopped and it is tried once more.
std::optional<Reply> rollback_open(SessionState& s) {
  RunningStatement running;
  sqlite3* db = s.catalog.db();
  std::string error;
  for (int attempt = 0; attempt < 2; ++attempt) {
    if (db != nullptr &&
        (switch_on(s, Switch::RefuseRollback) || (attempt == 0 && switch_on(s, Switch::InterruptRollback))))
      running.start(db);
    if (run(s, "ROLLBACK", error) == SQLITE_OK || !open_in_sqlite(s)) {
      s.in_transaction = false;
      return std::nullopt;
    }
    if (attempt == 0) stop_statements(s);
  }
  s.in_transaction = true;
  return status_error(0, kErrStillOpen, "rollback refused; the transaction is still open: " + error);
}

// With autocommit off a transaction is always open: begun anew after each end.
std::optional<Reply> begin_if_manual(SessionState& s) {
  if (s.autocommit || s.in_transaction) return std::nullopt;
  std::string error;
  if (run(s, "BEGIN", error) != SQLITE_OK) return error_reply(kErrTransaction, "begin failed: " + error);
  s.in_transaction = true;
  s.txn_ran = false;
  ++s.txn_begun;
  return std::nullopt;
}

// Commits the open transaction: nothing when it committed, else the refusal.
std::optional<Reply> commit_open(SessionState& s) {
  std::string error;
  const int rc = run(s, "COMMIT", error);
  if (rc == SQLITE_OK) {
    s.in_transaction = false;
    return std::nullopt;
  }
  if (open_in_sqlite(s) && ((rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED))
    return status_error(kSqlLockTimeout, kErrLockWait,
                        "commit waited past the lock wait; the transaction is still open: " + error);
  // SQLite kept it open (a deferred constraint) or ended it (an I/O failure): gone either way,
  // unless its ROLLBACK is refused too.
  if (open_in_sqlite(s)) {
    if (std::optional<Reply> refused = rollback_open(s)) return refused;
  }
  s.in_transaction = false;
  // A constraint checked at COMMIT (a deferred foreign key) is told as such (the client's 40002).
  return status_error(0, (rc & 0xFF) == SQLITE_CONSTRAINT ? kErrIntegrity : kErrRolledBack,
                      "commit failed and the transaction was rolled back: " + error);
}

}  // namespace

Reply ok_reply(std::initializer_list<std::string> lines) {
  ByteWriter w;
  w.bytes(status_header(0, 0, 0, 0, ""));
  for (const std::string& l : lines) w.text_nul(l);
  return Reply{0, w.take()};
}

std::optional<Reply> apply_autocommit(SessionState& s, bool autocommit) {
  if (autocommit && (s.in_transaction || open_in_sqlite(s))) {
    // The mode changes only once the open transaction has committed.
    if (std::optional<Reply> refused = commit_open(s)) {
      if (!s.in_transaction) begin_if_manual(s);
      return refused;
    }
  }
  s.autocommit = autocommit;
  return begin_if_manual(s);
}

std::optional<Reply> end_transaction(SessionState& s, bool commit) {
  if (s.in_transaction || open_in_sqlite(s)) {
    if (commit) {
      if (std::optional<Reply> refused = commit_open(s)) {
        if (!s.in_transaction) begin_if_manual(s);
        return refused;
      }
    } else if (std::optional<Reply> refused = rollback_open(s)) {
      return refused;
    }
  }
  return begin_if_manual(s);
}

void release_read_transaction(SessionState& s) {
  sqlite3* db = s.catalog.db();
  // Only a transaction that has read and written nothing, in any schema: at a level that
  // lets each statement read what is committed when it runs, or when it has only read the
  // schema to compile (repeatable reads keep what their statements read).
  if (db == nullptr || s.autocommit || !s.in_transaction || sqlite3_txn_state(db, nullptr) != SQLITE_TXN_READ ||
      (s.isolation > kIsolationReadCommitted && s.txn_ran))
    return;
  // An open result still reads under the lock.
  for (sqlite3_stmt* p = sqlite3_next_stmt(db, nullptr); p != nullptr; p = sqlite3_next_stmt(db, p))
    if (sqlite3_stmt_busy(p)) return;
  std::string error;
  if (run(s, "COMMIT", error) != SQLITE_OK) return;
  s.in_transaction = false;
  begin_if_manual(s);
}

bool transaction_held(const SessionState& s) { return !s.autocommit && open_in_sqlite(s); }

void tell_lost_transaction(SessionState& s, bool held, std::uint64_t begun, bool status_header, Reply& reply) {
  if (!held || s.autocommit) return;
  const bool failed = status_header && reply.body.size() >= 6 && reply.body[0] == 0 && reply.body[1] == 1;
  // A transaction whose reads another session's commit made stale can never write: it is
  // rolled back, and the failure says the whole transaction went (40001 at the client).
  if (failed && (reply.body[4] << 8 | reply.body[5]) == kErrSerialization && open_in_sqlite(s)) rollback_open(s);
  // SQLite's own state says whether the transaction found at the request's start is still
  // the one open: none now, or one the peer began since.
  if (open_in_sqlite(s) && s.txn_begun == begun) return;
  s.in_transaction = open_in_sqlite(s);
  if (failed) {
    reply.body[1] = kStatusRolledBack;
    // A rollback closes the session's cursors: no result goes on reading what is gone.
    for (auto& entry : s.statements) entry.second->close_cursor();
    if (s.log) s.log->note(s.serial, "the failed request ended the transaction; told");
  }
  begin_if_manual(s);
}

Reply serve_transact(SessionState& s, ByteReader& body) {
  std::uint16_t type = body.u16();
  if (type > 1) return error_reply(kErrCompletion, "completion type " + std::to_string(type) + " is not 0 or 1");
  const bool commit = type == 0;
  if (std::optional<Reply> refused = end_transaction(s, commit)) {
    if (s.log) s.log->note(s.serial, std::string(commit ? "commit" : "rollback") + " refused");
    return *refused;
  }
  if (s.log) s.log->note(s.serial, std::string(commit ? "commit" : "rollback") + " catalog " + s.catalog.name());
  return ok_reply();
}

}  // namespace kvnpeer
