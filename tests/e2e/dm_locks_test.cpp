// Sessions that meet each other's locks on one catalog file, through unixODBC: a COMMIT the
// server refuses for a lock and what the application does next, locks met while a statement
// is compiled and while it runs, with and without a query time-out, and readers beside a
// writer. Every lock is a transaction held open on the file by SQLite itself (never a sleep);
// every outcome is checked against what a fresh SQLite connection reads from the file.
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <memory>
#include <string>
#include <vector>

#include "dm_site.h"

namespace dm_locks_test {

using dmtest::Build;
using dmtest::diags;
using Clock = std::chrono::steady_clock;

// A generous bound on any lock wait of these tests: their deadlines are 1 to 3 seconds.
constexpr double kWaitBound = 60.0;

struct Outcome {
  SQLRETURN rc = SQL_SUCCESS;
  std::string state;  // of the first diagnostic record
  SQLINTEGER native = 0;
  double seconds = 0;
};

Outcome outcome_of(SQLRETURN rc, SQLSMALLINT type, SQLHANDLE h, Clock::time_point start) {
  Outcome o;
  o.rc = rc;
  o.seconds = std::chrono::duration<double>(Clock::now() - start).count();
  if (rc != SQL_SUCCESS) {
    SQLCHAR state[6] = {0}, text[512] = {0};
    SQLSMALLINT len = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &o.native, text, sizeof text, &len)))
      o.state = reinterpret_cast<char*>(state);
  }
  return o;
}

template <class Call>
Outcome timed(SQLSMALLINT type, SQLHANDLE h, Call call) {
  const auto start = Clock::now();
  const SQLRETURN rc = call();
  return outcome_of(rc, type, h, start);
}

// One ODBC connection and a statement of it.
struct Session {
  SQLHDBC dbc = nullptr;
  SQLHSTMT st = nullptr;
  ~Session() { close(); }
  void close() {
    if (st) SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (dbc) {
      SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK);
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    st = nullptr, dbc = nullptr;
  }
};

class Locks : public testing::TestWithParam<Build> {
 protected:
  // A peer whose catalog files use `journal`, with a server lock wait of `lock_wait_ms`
  // and the fault switches `fault` (none when empty), and the table t on its file.
  void start(const std::string& journal, int lock_wait_ms = 1000, const std::string& fault = "") {
    peertest::PeerOptions o;
    o.args = {"--journal", journal, "--lock-wait", std::to_string(lock_wait_ms)};
    if (!fault.empty()) o.args.insert(o.args.end(), {"--fault", fault});
    site_ = std::make_unique<dmtest::Site>(GetParam().path, "", o);
    ASSERT_TRUE(site_->ready());
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
    ASSERT_EQ(sqlite3_open(file().c_str(), &holder_), SQLITE_OK);
    ASSERT_TRUE(hold("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(10))"));
    ASSERT_TRUE(hold("INSERT INTO t VALUES (1, 'a'), (2, 'b'), (3, 'c')"));
  }
  void TearDown() override {
    sessions_.clear();
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    if (holder_) sqlite3_close(holder_);
    env_ = nullptr, holder_ = nullptr;
  }
  std::string file() { return site_->peer().dir().file("data/kvn.sqlite"); }

  // The third connection: SQLite itself on the file, holding the locks.
  bool hold(const char* sql) {
    char* err = nullptr;
    const bool ok = sqlite3_exec(holder_, sql, nullptr, nullptr, &err) == SQLITE_OK;
    EXPECT_TRUE(ok) << sql << ": " << (err ? err : "");
    sqlite3_free(err);
    return ok;
  }
  void release() { hold("ROLLBACK"); }
  // Whether SQLite itself may write the file now: no session holds a write transaction on it.
  bool file_writable() {
    if (sqlite3_exec(holder_, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr) != SQLITE_OK) return false;
    return sqlite3_exec(holder_, "ROLLBACK", nullptr, nullptr, nullptr) == SQLITE_OK;
  }

  // The ids in the file, read by a fresh SQLite connection that does not wait for locks.
  std::string ids_in_file() {
    sqlite3* db = nullptr;
    sqlite3_open_v2(file().c_str(), &db, SQLITE_OPEN_READWRITE, nullptr);
    sqlite3_stmt* q = nullptr;
    std::string out;
    if (sqlite3_prepare_v2(db, "SELECT id FROM t ORDER BY id", -1, &q, nullptr) != SQLITE_OK) {
      out = std::string("(error) ") + sqlite3_errmsg(db);
    } else {
      int rc;
      while ((rc = sqlite3_step(q)) == SQLITE_ROW)
        out += (out.empty() ? "" : ",") + std::to_string(sqlite3_column_int(q, 0));
      if (rc != SQLITE_DONE) out = std::string("(error) ") + sqlite3_errmsg(db);
    }
    sqlite3_finalize(q);
    sqlite3_close(db);
    return out;
  }

  Session& session(bool manual) {
    sessions_.push_back(std::make_unique<Session>());
    Session& s = *sessions_.back();
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &s.dbc), SQL_SUCCESS);
    const SQLRETURN rc = SQLDriverConnect(s.dbc, nullptr, (SQLCHAR*)"DSN=kvn_dsn;UID=alice;PWD=pw1", SQL_NTS, nullptr,
                                          0, nullptr, SQL_DRIVER_NOPROMPT);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diags(SQL_HANDLE_DBC, s.dbc);
    if (manual)
      EXPECT_EQ(SQLSetConnectAttr(s.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS)
          << diags(SQL_HANDLE_DBC, s.dbc);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, s.dbc, &s.st), SQL_SUCCESS);
    return s;
  }
  static SQLRETURN run(Session& s, const std::string& sql) {
    return SQLExecDirect(s.st, (SQLCHAR*)sql.c_str(), SQL_NTS);
  }
  static Outcome commit(Session& s, SQLSMALLINT type = SQL_COMMIT) {
    return timed(SQL_HANDLE_DBC, s.dbc, [&] { return SQLEndTran(SQL_HANDLE_DBC, s.dbc, type); });
  }
  static void expect_lock_wait(const Outcome& o, const char* what) {
    EXPECT_EQ(o.rc, SQL_ERROR) << what;
    EXPECT_EQ(o.state, "HYT00") << what;
    EXPECT_EQ(o.native, 9216) << what;
    EXPECT_LT(o.seconds, kWaitBound) << what << ": the wait ends by its deadline";
  }

  // Session A reads in manual commit at `isolation`, B inserts and commits beside it.
  void readers(const char* journal, SQLULEN isolation) {
    ASSERT_NO_FATAL_FAILURE(start(journal));
    const bool wal = std::string(journal) == "wal";
    const bool committed_reads = isolation == SQL_TXN_READ_COMMITTED;
    Session& a = session(true);
    Session& b = session(true);
    ASSERT_EQ(SQLSetConnectAttr(a.dbc, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)isolation, 0), SQL_SUCCESS)
        << diags(SQL_HANDLE_DBC, a.dbc);
    // A reads everything and closes its result, and does not commit.
    ASSERT_EQ(run(a, "SELECT id FROM t"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, a.st);
    while (SQLFetch(a.st) == SQL_SUCCESS) {
    }
    SQLCloseCursor(a.st);
    ASSERT_EQ(run(b, "INSERT INTO t VALUES (30, 'w')"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, b.st);
    if (wal || committed_reads) {
      EXPECT_EQ(commit(b).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, b.dbc);
    } else {
      // A serializable reader keeps what it read until it ends: the writer waits for that.
      expect_lock_wait(commit(b), "a serializable reader holds its reads");
      EXPECT_EQ(commit(a).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, a.dbc);
      EXPECT_EQ(commit(b).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, b.dbc);
    }
    EXPECT_EQ(ids_in_file(), "1,2,3,30");
    // A keeps a result open, one far longer than what the server reads ahead.
    ASSERT_EQ(run(a,
                  "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < 200000) "
                  "SELECT t.id FROM c, t"),
              SQL_SUCCESS)
        << diags(SQL_HANDLE_STMT, a.st);
    ASSERT_EQ(SQLFetch(a.st), SQL_SUCCESS);
    ASSERT_EQ(run(b, "INSERT INTO t VALUES (31, 'w')"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, b.st);
    const Outcome c = commit(b);
    if (wal) {
      EXPECT_EQ(c.rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, b.dbc);
      SQLCloseCursor(a.st);
    } else {
      expect_lock_wait(c, "the open result reads under its lock");
      SQLCloseCursor(a.st);
      // Read committed: closing the result frees the file; serializable: ending the transaction.
      if (!committed_reads) EXPECT_EQ(commit(a).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, a.dbc);
      EXPECT_EQ(commit(b).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, b.dbc);
    }
    EXPECT_EQ(ids_in_file(), "1,2,3,30,31");
    EXPECT_EQ(commit(a).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, a.dbc);
  }

  std::unique_ptr<dmtest::Site> site_;
  SQLHENV env_ = nullptr;
  sqlite3* holder_ = nullptr;
  std::vector<std::unique_ptr<Session>> sessions_;
};

// A COMMIT the server refuses for a lock (another connection reads the file in rollback
// journal mode) is HYT00 and leaves the transaction open on both sides: what the application
// does next decides, and no later call reports a commit that did not happen.
TEST_P(Locks, ARefusedCommitLeavesTheTransactionOpen) {
  ASSERT_NO_FATAL_FAILURE(start("delete"));
  enum class Next { Retry, Disconnect, Rollback, EnvironmentCommit, AutocommitOn };
  const struct {
    const char* name;
    Next next;
    const char* ids;  // in the file at the end
  } rows[] = {
      {"retry: held, HYT00 again; freed, committed", Next::Retry, "1,2,3,10"},
      {"disconnect: 25000, then rollback, nothing kept", Next::Disconnect, "1,2,3"},
      {"rollback: the insert is gone, a later commit commits nothing", Next::Rollback, "1,2,3"},
      {"environment-wide commit: held, refused; freed, committed", Next::EnvironmentCommit, "1,2,3,10"},
      {"autocommit on: held, HYT00 and still off; freed, committed", Next::AutocommitOn, "1,2,3,10"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Session& b = session(true);
    ASSERT_EQ(run(b, "INSERT INTO t VALUES (10, 'b')"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, b.st);
    ASSERT_TRUE(hold("BEGIN"));
    ASSERT_TRUE(hold("SELECT count(*) FROM t"));  // a reader's lock, held to its COMMIT
    expect_lock_wait(commit(b), "the refused commit");
    switch (row.next) {
      case Next::Retry:
        expect_lock_wait(commit(b), "a retry while the lock is held reaches the server");
        release();
        EXPECT_EQ(commit(b).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, b.dbc);
        break;
      case Next::Disconnect: {
        release();
        const Outcome d = timed(SQL_HANDLE_DBC, b.dbc, [&] { return SQLDisconnect(b.dbc); });
        EXPECT_EQ(d.rc, SQL_ERROR);
        EXPECT_EQ(d.state, "25000") << "the transaction is still open";
        EXPECT_EQ(commit(b, SQL_ROLLBACK).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, b.dbc);
        EXPECT_EQ(ids_in_file(), "1,2,3");
        EXPECT_EQ(commit(b).rc, SQL_SUCCESS) << "nothing is open: nothing to commit";
        EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, b.st), SQL_SUCCESS);
        b.st = nullptr;
        EXPECT_EQ(SQLDisconnect(b.dbc), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, b.dbc);
        break;
      }
      case Next::Rollback:
        EXPECT_EQ(commit(b, SQL_ROLLBACK).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, b.dbc);
        release();
        EXPECT_EQ(commit(b).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, b.dbc);
        break;
      case Next::EnvironmentCommit: {
        const Outcome e = timed(SQL_HANDLE_ENV, env_, [&] { return SQLEndTran(SQL_HANDLE_ENV, env_, SQL_COMMIT); });
        EXPECT_EQ(e.rc, SQL_ERROR) << "the commit of one connection was refused";
        EXPECT_LT(e.seconds, kWaitBound);
        release();
        EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env_, SQL_COMMIT), SQL_SUCCESS) << diags(SQL_HANDLE_ENV, env_);
        break;
      }
      case Next::AutocommitOn: {
        const Outcome a = timed(SQL_HANDLE_DBC, b.dbc, [&] {
          return SQLSetConnectAttr(b.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0);
        });
        expect_lock_wait(a, "switching autocommit on commits first");
        SQLULEN mode = 99;
        EXPECT_EQ(SQLGetConnectAttr(b.dbc, SQL_ATTR_AUTOCOMMIT, &mode, 0, nullptr), SQL_SUCCESS);
        EXPECT_EQ(mode, SQLULEN{SQL_AUTOCOMMIT_OFF}) << "the mode stays as it was";
        release();
        EXPECT_EQ(SQLSetConnectAttr(b.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0), SQL_SUCCESS)
            << diags(SQL_HANDLE_DBC, b.dbc);
        break;
      }
    }
    EXPECT_EQ(ids_in_file(), row.ids);
    b.close();
    // The next row starts from the same file.
    hold("DELETE FROM t WHERE id >= 10");
  }
}

// A ROLLBACK that SQLite refuses: it does so while its connection is interrupted and one of
// its statements runs (the fault switches leave the session's connection so). The server
// stops the session's statements and rolls back for real; the file is free again at once.
TEST_P(Locks, ARefusedRollbackIsRetriedOnceTheStatementsStop) {
  ASSERT_NO_FATAL_FAILURE(start("delete", 1000, "interrupt_rollback"));
  Session& b = session(true);
  ASSERT_EQ(run(b, "INSERT INTO t VALUES (10, 'b')"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, b.st);
  EXPECT_FALSE(file_writable()) << "the session writes";
  EXPECT_EQ(commit(b, SQL_ROLLBACK).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, b.dbc);
  EXPECT_TRUE(file_writable()) << "the server's transaction has ended";
  EXPECT_EQ(ids_in_file(), "1,2,3");
  // The next transaction is a new one: its commit keeps only what it did.
  ASSERT_EQ(run(b, "INSERT INTO t VALUES (11, 'b')"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, b.st);
  EXPECT_EQ(commit(b).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, b.dbc);
  EXPECT_EQ(ids_in_file(), "1,2,3,11");
}

// When SQLite still refuses, the transaction stays open on both sides and the application
// is told (HY000, 9106): the file stays locked by it, a disconnect and the environment's
// rollback are refused, and only a later end, reaching the server, ends it.
TEST_P(Locks, ARollbackRefusedForGoodLeavesTheTransactionOpen) {
  ASSERT_NO_FATAL_FAILURE(start("delete", 1000, "refuse_rollback"));
  Session& b = session(true);
  ASSERT_EQ(run(b, "INSERT INTO t VALUES (10, 'b')"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, b.st);
  const Outcome r = commit(b, SQL_ROLLBACK);
  EXPECT_EQ(r.rc, SQL_ERROR);
  EXPECT_EQ(r.state, "HY000");
  EXPECT_EQ(r.native, 9106);
  EXPECT_FALSE(file_writable()) << "the server keeps the transaction";
  EXPECT_EQ(ids_in_file(), "1,2,3");
  const Outcome d = timed(SQL_HANDLE_DBC, b.dbc, [&] { return SQLDisconnect(b.dbc); });
  EXPECT_EQ(d.rc, SQL_ERROR);
  EXPECT_EQ(d.state, "25000") << "the transaction is still open";
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env_, SQL_ROLLBACK), SQL_ERROR) << "refused for the connection";
  EXPECT_FALSE(file_writable());
  // The application, told the rollback failed, ends the transaction it still has.
  EXPECT_EQ(commit(b).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, b.dbc);
  EXPECT_EQ(ids_in_file(), "1,2,3,10");
  EXPECT_TRUE(file_writable());
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, b.st), SQL_SUCCESS);
  b.st = nullptr;
  EXPECT_EQ(SQLDisconnect(b.dbc), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, b.dbc);
}

// The SQLSTATEs of every diagnostic record of a handle, in order, with their native numbers.
std::string all_states(SQLSMALLINT type, SQLHANDLE h) {
  std::string out;
  for (SQLSMALLINT i = 1;; ++i) {
    SQLCHAR state[6] = {0}, text[512] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &len))) break;
    out += (out.empty() ? "" : ",") + std::string(reinterpret_cast<char*>(state)) + "/" + std::to_string(native);
  }
  return out;
}

// A statement whose failure makes SQLite roll back the whole manual-commit transaction by
// itself: the query time-out passed (SQLite rolls back an interrupted write), INSERT OR
// ROLLBACK meeting a UNIQUE key, RAISE(ROLLBACK) in a trigger. The application gets the
// statement's own error and 40001 (the transaction was rolled back); the earlier insert is
// gone from the file, and the next COMMIT claims nothing of it: it commits only what the new
// transaction did.
TEST_P(Locks, AStatementThatEndsTheTransactionTellsTheApplication) {
  ASSERT_NO_FATAL_FAILURE(start("delete"));
  ASSERT_TRUE(
      hold("CREATE TRIGGER refuse_99 BEFORE INSERT ON t WHEN NEW.id = 99 BEGIN SELECT RAISE(ROLLBACK, 'x'); "
           "END"));
  const struct {
    const char* name;
    SQLULEN timeout;
    const char* sql;
    const char* state;  // of the statement's own error
  } rows[] = {
      // Runs until the query time-out stops it, however fast the machine.
      {"query time-out", 1,
       "UPDATE t SET v = (WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c) SELECT max(n) FROM c)",
       "HYT00"},
      {"INSERT OR ROLLBACK on a UNIQUE key", 0, "INSERT OR ROLLBACK INTO t VALUES (1, 'dup')", "23000"},
      {"INSERT OR ROLLBACK ... RETURNING on a UNIQUE key", 0,
       "INSERT OR ROLLBACK INTO t VALUES (12, 'ok'), (1, 'dup') RETURNING id", "23000"},
      {"RAISE(ROLLBACK) in a trigger", 0, "INSERT INTO t VALUES (99, 'r')", "23000"},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Session& b = session(true);
    ASSERT_EQ(run(b, "INSERT INTO t VALUES (10, 'a')"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, b.st);
    ASSERT_EQ(SQLSetStmtAttr(b.st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)row.timeout, 0), SQL_SUCCESS);
    const Outcome f = timed(SQL_HANDLE_STMT, b.st, [&] { return run(b, row.sql); });
    EXPECT_EQ(f.rc, SQL_ERROR);
    EXPECT_LT(f.seconds, kWaitBound);
    const std::string told = all_states(SQL_HANDLE_STMT, b.st);
    EXPECT_NE(told.find(std::string(row.state) + "/"), std::string::npos) << told;
    EXPECT_NE(told.find("40001/9105"), std::string::npos) << "told the transaction was rolled back: " << told;
    EXPECT_EQ(ids_in_file(), "1,2,3");
    EXPECT_TRUE(file_writable()) << "the server's transaction has ended";
    // The commit claims nothing of the insert; the new transaction's work is kept.
    EXPECT_EQ(commit(b).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, b.dbc);
    EXPECT_EQ(ids_in_file(), "1,2,3");
    SQLSetStmtAttr(b.st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)0, 0);
    ASSERT_EQ(run(b, "INSERT INTO t VALUES (11, 'b')"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, b.st);
    EXPECT_FALSE(file_writable()) << "the insert is in a transaction again, not committed alone";
    EXPECT_EQ(ids_in_file(), "1,2,3");
    EXPECT_EQ(commit(b).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, b.dbc);
    EXPECT_EQ(ids_in_file(), "1,2,3,11");
    b.close();
    hold("DELETE FROM t WHERE id >= 10");
  }
}

// The same through the other requests that run statements: SQLSetPos UPDATE, DELETE and ADD,
// SQLBulkOperations ADD, UPDATE_BY_BOOKMARK and DELETE_BY_BOOKMARK meeting a trigger's
// RAISE(ROLLBACK), and the data at execution of an INSERT meeting it. Each tells 40001 beside
// the change's own error; the earlier insert is gone from the file, the cursor the rollback
// closed reads nothing more (SQL_CB_CLOSE), and the next COMMIT commits only what the new
// transaction did.
TEST_P(Locks, ARollbackThroughSetPositionBulkAndPutDataIsTold) {
  ASSERT_NO_FATAL_FAILURE(start("delete"));
  ASSERT_TRUE(
      hold("CREATE TRIGGER no_boom BEFORE UPDATE ON t WHEN NEW.v = 'boom' BEGIN SELECT RAISE(ROLLBACK, 'u'); END;"
           "CREATE TRIGGER keep_2 BEFORE DELETE ON t WHEN OLD.id = 2 BEGIN SELECT RAISE(ROLLBACK, 'd'); END;"
           "CREATE TRIGGER no_99 BEFORE INSERT ON t WHEN NEW.id = 99 BEGIN SELECT RAISE(ROLLBACK, 'i'); END"));
  struct Cursor {
    SQLUINTEGER mark = 0;
    SQLLEN mark_ind = 0, id_ind = 0, v_ind = 0;
    SQLINTEGER id = 0;
    char v[11] = {};
  };
  enum class Op { SetPosUpdate, SetPosDelete, SetPosAdd, BulkAdd, BulkUpdate, BulkDelete, PutData };
  const struct {
    const char* name;
    Op op;
  } rows[] = {
      {"SQLSetPos SQL_UPDATE", Op::SetPosUpdate},
      {"SQLSetPos SQL_DELETE", Op::SetPosDelete},
      {"SQLSetPos SQL_ADD", Op::SetPosAdd},
      {"SQLBulkOperations SQL_ADD", Op::BulkAdd},
      {"SQLBulkOperations SQL_UPDATE_BY_BOOKMARK", Op::BulkUpdate},
      {"SQLBulkOperations SQL_DELETE_BY_BOOKMARK", Op::BulkDelete},
      {"SQLPutData of an INSERT", Op::PutData},
  };
  for (const auto& row : rows) {
    SCOPED_TRACE(row.name);
    Session& b = session(true);
    ASSERT_EQ(run(b, "INSERT INTO t VALUES (10, 'a')"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, b.st);
    SQLHSTMT q = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, b.dbc, &q), SQL_SUCCESS);
    SQLSetStmtAttr(q, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0);
    SQLSetStmtAttr(q, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0);
    SQLSetStmtAttr(q, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0);
    ASSERT_EQ(SQLExecDirect(q, (SQLCHAR*)"SELECT id, v FROM t ORDER BY id", SQL_NTS), SQL_SUCCESS)
        << diags(SQL_HANDLE_STMT, q);
    Cursor c;
    SQLBindCol(q, 0, SQL_C_VARBOOKMARK, &c.mark, sizeof c.mark, &c.mark_ind);
    SQLBindCol(q, 1, SQL_C_SLONG, &c.id, 0, &c.id_ind);
    SQLBindCol(q, 2, SQL_C_CHAR, c.v, sizeof c.v, &c.v_ind);
    // The rowset is row 2 (id 2).
    ASSERT_EQ(SQLFetchScroll(q, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, q);
    ASSERT_EQ(c.id, 2);
    SQLRETURN rc = SQL_SUCCESS;
    SQLHSTMT failed = q;
    switch (row.op) {
      case Op::SetPosUpdate:
        std::strcpy(c.v, "boom");
        c.v_ind = SQL_NTS;
        rc = SQLSetPos(q, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
        break;
      case Op::SetPosDelete:
        rc = SQLSetPos(q, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE);
        break;
      case Op::SetPosAdd:
      case Op::BulkAdd:
        c.id = 99;
        std::strcpy(c.v, "x");
        c.v_ind = SQL_NTS;
        rc = row.op == Op::BulkAdd ? SQLBulkOperations(q, SQL_ADD) : SQLSetPos(q, 1, SQL_ADD, SQL_LOCK_NO_CHANGE);
        break;
      case Op::BulkUpdate:
        c.mark = 2;
        std::strcpy(c.v, "boom");
        c.v_ind = SQL_NTS;
        rc = SQLBulkOperations(q, SQL_UPDATE_BY_BOOKMARK);
        break;
      case Op::BulkDelete:
        c.mark = 2;
        rc = SQLBulkOperations(q, SQL_DELETE_BY_BOOKMARK);
        break;
      case Op::PutData: {
        failed = b.st;
        SQLLEN at_exec = SQL_DATA_AT_EXEC;
        ASSERT_EQ(SQLPrepare(b.st, (SQLCHAR*)"INSERT INTO t VALUES (99, ?)", SQL_NTS), SQL_SUCCESS);
        ASSERT_EQ(
            SQLBindParameter(b.st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, (SQLPOINTER)1, 0, &at_exec),
            SQL_SUCCESS);
        ASSERT_EQ(SQLExecute(b.st), SQL_NEED_DATA) << diags(SQL_HANDLE_STMT, b.st);
        SQLPOINTER token = nullptr;
        ASSERT_EQ(SQLParamData(b.st, &token), SQL_NEED_DATA) << diags(SQL_HANDLE_STMT, b.st);
        ASSERT_EQ(SQLPutData(b.st, (SQLPOINTER) "x", 1), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, b.st);
        rc = SQLParamData(b.st, &token);
        break;
      }
    }
    EXPECT_EQ(rc, SQL_ERROR);
    const std::string told = all_states(SQL_HANDLE_STMT, failed);
    EXPECT_NE(told.find("23000/"), std::string::npos) << told;
    EXPECT_NE(told.find("40001/9105"), std::string::npos) << "told the transaction was rolled back: " << told;
    EXPECT_EQ(ids_in_file(), "1,2,3");
    EXPECT_TRUE(file_writable()) << "the server's transaction has ended";
    // The rollback closed the cursor: it reads none of the rows it showed.
    EXPECT_EQ(SQLFetchScroll(q, SQL_FETCH_FIRST, 0), SQL_ERROR) << "the cursor read on after the rollback";
    SQLFreeHandle(SQL_HANDLE_STMT, q);
    // The commit claims nothing of the insert; the new transaction's work is kept.
    EXPECT_EQ(commit(b).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, b.dbc);
    EXPECT_EQ(ids_in_file(), "1,2,3");
    SQLFreeStmt(b.st, SQL_RESET_PARAMS);
    ASSERT_EQ(run(b, "INSERT INTO t VALUES (11, 'b')"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, b.st);
    EXPECT_FALSE(file_writable()) << "the insert is in a transaction again, not committed alone";
    EXPECT_EQ(commit(b).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, b.dbc);
    EXPECT_EQ(ids_in_file(), "1,2,3,11");
    b.close();
    hold("DELETE FROM t WHERE id >= 10");
  }
}

// A read that ends the transaction (an I/O failure; the lose_fetch switch stands in for it, as
// no application makes a read do so): the fetch tells 40001 beside its own error, and the next
// COMMIT commits nothing of the lost insert.
TEST_P(Locks, AFetchThatEndsTheTransactionTellsTheApplication) {
  ASSERT_NO_FATAL_FAILURE(start("delete", 1000, "lose_fetch"));
  Session& b = session(true);
  ASSERT_EQ(run(b, "INSERT INTO t VALUES (10, 'a')"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, b.st);
  ASSERT_EQ(run(b, "SELECT id FROM t"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, b.st);
  EXPECT_EQ(SQLFetch(b.st), SQL_ERROR);
  const std::string told = all_states(SQL_HANDLE_STMT, b.st);
  EXPECT_NE(told.find("40001/9105"), std::string::npos) << "told the transaction was rolled back: " << told;
  EXPECT_EQ(ids_in_file(), "1,2,3");
  EXPECT_TRUE(file_writable()) << "the server's transaction has ended";
  SQLCloseCursor(b.st);
  EXPECT_EQ(commit(b).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, b.dbc);
  EXPECT_EQ(ids_in_file(), "1,2,3");
}

// The states of a transaction that cannot go on. A serializable transaction that read, then
// writes after another connection committed (WAL): no wait would help, it is a serialization
// failure (40001, 9217), and the server rolls the transaction back (40001, 9105). A COMMIT
// that a deferred foreign key refuses: 40002, the transaction rolled back.
TEST_P(Locks, SerializationFailureAndARefusedCommitTellTheirStates) {
  ASSERT_NO_FATAL_FAILURE(start("wal"));
  ASSERT_TRUE(
      hold("CREATE TABLE child (id INTEGER PRIMARY KEY, pid INTEGER REFERENCES t(id) DEFERRABLE "
           "INITIALLY DEFERRED)"));
  Session& a = session(true);
  Session& b = session(false);
  ASSERT_EQ(run(a, "SELECT id FROM t"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, a.st);
  while (SQLFetch(a.st) == SQL_SUCCESS) {
  }
  SQLCloseCursor(a.st);
  ASSERT_EQ(run(b, "INSERT INTO t VALUES (30, 'w')"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, b.st);
  const Outcome w = timed(SQL_HANDLE_STMT, a.st, [&] { return run(a, "INSERT INTO t VALUES (31, 'x')"); });
  EXPECT_EQ(w.rc, SQL_ERROR);
  EXPECT_LT(w.seconds, kWaitBound);
  const std::string told = all_states(SQL_HANDLE_STMT, a.st);
  EXPECT_NE(told.find("40001/9217"), std::string::npos) << "a serialization failure, not a lock wait: " << told;
  EXPECT_NE(told.find("40001/9105"), std::string::npos) << "the transaction was rolled back: " << told;
  EXPECT_EQ(told.find("HYT00"), std::string::npos) << told;
  // The new transaction sees the commit and may write.
  ASSERT_EQ(run(a, "INSERT INTO t VALUES (31, 'x')"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, a.st);
  EXPECT_EQ(commit(a).rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, a.dbc);
  EXPECT_EQ(ids_in_file(), "1,2,3,30,31");

  ASSERT_EQ(run(a, "INSERT INTO t VALUES (32, 'y')"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, a.st);
  ASSERT_EQ(run(a, "INSERT INTO child VALUES (1, 77)"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, a.st);
  const Outcome c = commit(a);
  EXPECT_EQ(c.rc, SQL_ERROR);
  EXPECT_EQ(c.state, "40002") << diags(SQL_HANDLE_DBC, a.dbc);
  EXPECT_EQ(c.native, 9226);
  EXPECT_EQ(ids_in_file(), "1,2,3,30,31") << "rolled back";
  EXPECT_TRUE(file_writable()) << "the server's transaction has ended";
  EXPECT_EQ(commit(a).rc, SQL_SUCCESS) << "nothing is left to commit";
  EXPECT_EQ(ids_in_file(), "1,2,3,30,31");
}

// In autocommit mode such a statement fails alone: its own error, nothing about a
// transaction, and the earlier statements stay committed.
TEST_P(Locks, InAutocommitAStatementThatRollsBackFailsAlone) {
  ASSERT_NO_FATAL_FAILURE(start("delete"));
  Session& b = session(false);
  ASSERT_EQ(run(b, "INSERT INTO t VALUES (10, 'a')"), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, b.st);
  EXPECT_EQ(run(b, "INSERT OR ROLLBACK INTO t VALUES (1, 'dup')"), SQL_ERROR);
  const std::string told = all_states(SQL_HANDLE_STMT, b.st);
  EXPECT_NE(told.find("23000/"), std::string::npos) << told;
  EXPECT_EQ(told.find("40001"), std::string::npos) << told;
  EXPECT_EQ(ids_in_file(), "1,2,3,10");
}

// A lock met while SQLite compiles a statement (rollback journal, a fresh session that has
// not read the schema) and while a prepared statement runs: HYT00 (9216) within the
// statement's query time-out when it has one (3 s, past the server's 1 s), else within the
// server's lock wait; the statement is usable once the lock is gone. INSERT ... RETURNING
// refused at prepare prepares again with the same text on the same handle.
class LockWaits : public Locks {
 protected:
  enum class Phase { Compile, Execute };
  void rows(Phase phase) {
    int id = 20;
    for (SQLULEN timeout : {SQLULEN{0}, SQLULEN{3}}) {
      SCOPED_TRACE("query time-out " + std::to_string(timeout));
      ++id;
      const std::string expected = ids_in_file() + "," + std::to_string(id);
      if (phase == Phase::Compile) {
        // Held before the session reads the schema: its first compile needs the file.
        ASSERT_TRUE(hold("BEGIN EXCLUSIVE"));
        Session& s = session(false);
        SQLSetStmtAttr(s.st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)timeout, 0);
        const std::string text = "INSERT INTO t VALUES (" + std::to_string(id) + ", 'r') RETURNING id";
        const Outcome p =
            timed(SQL_HANDLE_STMT, s.st, [&] { return SQLPrepare(s.st, (SQLCHAR*)text.c_str(), SQL_NTS); });
        expect_lock_wait(p, "prepared under the lock");
        if (timeout) EXPECT_GE(p.seconds, timeout - 0.5) << "the query time-out is the deadline";
        release();
        ASSERT_EQ(SQLPrepare(s.st, (SQLCHAR*)text.c_str(), SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s.st);
        ASSERT_EQ(SQLExecute(s.st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s.st);
        SQLINTEGER got = 0;
        SQLLEN ind = 0;
        EXPECT_EQ(SQLFetch(s.st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s.st);
        EXPECT_EQ(SQLGetData(s.st, 1, SQL_C_SLONG, &got, 0, &ind), SQL_SUCCESS);
        EXPECT_EQ(got, id) << "the row RETURNING gives";
        SQLCloseCursor(s.st);
      } else {
        Session& s = session(false);
        SQLSetStmtAttr(s.st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)timeout, 0);
        const std::string text = "INSERT INTO t VALUES (" + std::to_string(id) + ", 'x')";
        ASSERT_EQ(SQLPrepare(s.st, (SQLCHAR*)text.c_str(), SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s.st);
        ASSERT_TRUE(hold("BEGIN IMMEDIATE"));
        const Outcome e = timed(SQL_HANDLE_STMT, s.st, [&] { return SQLExecute(s.st); });
        expect_lock_wait(e, "run under the lock");
        if (timeout) EXPECT_GE(e.seconds, timeout - 0.5) << "the query time-out is the deadline";
        release();
        EXPECT_EQ(SQLExecute(s.st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s.st);
      }
      EXPECT_EQ(ids_in_file(), expected);
    }
  }
};

TEST_P(LockWaits, AtCompileInRollbackJournalMode) {
  ASSERT_NO_FATAL_FAILURE(start("delete"));
  rows(Phase::Compile);
}

TEST_P(LockWaits, AtExecutionInRollbackJournalMode) {
  ASSERT_NO_FATAL_FAILURE(start("delete"));
  rows(Phase::Execute);
}

TEST_P(LockWaits, AtExecutionInWalMode) {
  ASSERT_NO_FATAL_FAILURE(start("wal"));
  rows(Phase::Execute);
}

// The connection time-out bounds the other requests, not a query's run: a statement whose
// query time-out (3 s) is longer than the connection's (1 s) waits on its lock until the
// server ends it with HYT00, and the connection goes on (not 08S01, the link given up).
TEST_P(LockWaits, AQueryTimeOutOutlastsTheConnectionTimeOut) {
  ASSERT_NO_FATAL_FAILURE(start("delete"));
  Session& s = session(false);
  // Below the server's lock wait and a margin: applied as far as it can be (01S02).
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetConnectAttr(s.dbc, SQL_ATTR_CONNECTION_TIMEOUT, (SQLPOINTER)1, 0)))
      << diags(SQL_HANDLE_DBC, s.dbc);
  ASSERT_EQ(SQLSetStmtAttr(s.st, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)3, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(s.st, (SQLCHAR*)"INSERT INTO t VALUES (40, 'q')", SQL_NTS), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, s.st);
  ASSERT_TRUE(hold("BEGIN IMMEDIATE"));
  const Outcome e = timed(SQL_HANDLE_STMT, s.st, [&] { return SQLExecute(s.st); });
  expect_lock_wait(e, "the query time-out, not the connection's, ends the wait");
  release();
  EXPECT_EQ(SQLExecute(s.st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s.st);
  EXPECT_EQ(ids_in_file(), "1,2,3,40");
  // The other requests are still bounded by the connection time-out, and answered in it.
  EXPECT_EQ(SQLExecDirect(s.st, (SQLCHAR*)"DELETE FROM t WHERE id = 40", SQL_NTS), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, s.st);
  EXPECT_EQ(ids_in_file(), "1,2,3");
}

// A change waiting on the server for a lock longer than the connection's time-out (1 s, the
// server's lock wait 3 s): the driver waits for the server's answer (the server told its lock
// wait at connect, and setting the shorter time-out says it cannot be had: 01S02), so what it
// reports is what the file holds: HYT00 and no row, never 08S01 with the row committed after.
TEST_P(LockWaits, AChangeReportedFailedIsNotCommittedAfter) {
  ASSERT_NO_FATAL_FAILURE(start("delete", 3000));
  Session& s = session(false);
  EXPECT_EQ(SQLSetConnectAttr(s.dbc, SQL_ATTR_CONNECTION_TIMEOUT, (SQLPOINTER)1, 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_NE(all_states(SQL_HANDLE_DBC, s.dbc).find("01S02"), std::string::npos) << diags(SQL_HANDLE_DBC, s.dbc);
  ASSERT_EQ(SQLPrepare(s.st, (SQLCHAR*)"INSERT INTO t VALUES (50, 'w')", SQL_NTS), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, s.st);
  ASSERT_TRUE(hold("BEGIN IMMEDIATE"));
  const Outcome e = timed(SQL_HANDLE_STMT, s.st, [&] { return SQLExecute(s.st); });
  release();
  expect_lock_wait(e, "the server's lock wait, not the connection's time-out, ends the wait");
  // The connection goes on; the server ran its next statement after the refused one.
  EXPECT_EQ(SQLExecDirect(s.st, (SQLCHAR*)"INSERT INTO t VALUES (51, 'n')", SQL_NTS), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, s.st);
  EXPECT_EQ(ids_in_file(), "1,2,3,51") << "what was told failed is not in the file";
}

// Readers do not make a writer fail. In WAL mode (the peer's default) a reader never holds
// a writer's COMMIT back. In rollback journal mode a read-committed session that has read
// and closed its result holds no lock, one with a result open holds the file until it
// closes the result (not until it commits); a serializable one keeps its reads until it
// ends, and the writer's refused COMMIT goes through once it has.
TEST_P(Locks, ReadCommittedReadersDoNotMakeAWriterFailInRollbackJournalMode) {
  readers("delete", SQL_TXN_READ_COMMITTED);
}
TEST_P(Locks, SerializableReadersHoldTheirReadsInRollbackJournalMode) { readers("delete", SQL_TXN_SERIALIZABLE); }
TEST_P(Locks, SerializableReadersDoNotMakeAWriterFailInWalMode) { readers("wal", SQL_TXN_SERIALIZABLE); }

INSTANTIATE_TEST_SUITE_P(Builds, Locks, testing::ValuesIn(dmtest::kBuilds));
INSTANTIATE_TEST_SUITE_P(Builds, LockWaits, testing::ValuesIn(dmtest::kBuilds));

}  // namespace dm_locks_test
