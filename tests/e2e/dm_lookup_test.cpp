// Prepared lookups through unixODBC against the server peer, whose execute and first fetch
// go out together: a loop mixing lookups that find a row, find none, fail at execute, fail at
// fetch, and results left open while other statements run, then closed or read on with
// another rowset size, each checked row by row against what SQLite reads from the same file,
// on a server that reads requests as they come and on one that reads one at a time; a link
// cut or a server killed between the execute and its fetch never tells a success the server
// did not give.
#include <signal.h>
#include <sqlite3.h>

#include <cstdint>
#include <string>
#include <thread>
#include <vector>

#include "dm_fixture.h"

namespace dm_lookup_test {

using dmtest::diags;

constexpr int kKeys = 60;

// One session served as usual, one by a server that reads a request, answers it and only
// then reads the next, some whose link the server closes at one request, and one whose
// server holds an execute until it is killed.
constexpr const char* kUsers =
    "alice:pw1\none:pw1\ncut6:pw1\ncut7:pw1\ncut8:pw1\ncut9:pw1\ncut10:pw1\ncut11:pw1\ncut12:pw1\ncut13:pw1\n"
    "held:pw1\nlost:pw1\ncutq6:pw1\ncutq7:pw1\ncutq8:pw1\nheldq:pw1\n";
constexpr const char* kFaults =
    "user:one one_at_a_time\n"
    "user:cut6 close_request@6\n"
    "user:cut7 close_request@7\n"
    "user:cut8 close_request@8\n"
    "user:cut9 close_request@9\n"
    "user:cut10 close_request@10\n"
    "user:cut11 close_request@11\n"
    "user:cut12 close_request@12\n"
    "user:cut13 close_request@13\n"
    "user:held hold_execute@5\n"
    "user:lost lose_fetch\n"
    "user:cutq6 close_request@6\n"
    "user:cutq7 close_request@7\n"
    "user:cutq8 close_request@8\n"
    "user:heldq hold_execute@8\n";
// The index of a session's first lookup's close, sent with the next request (the session's
// requests from 0: its settings, catalog, the lookup's prepare, execute, fetch and the fetch
// that finds the end); the next request's execute is two on (a change's prepare, then it).
constexpr int kCloseAt = 6;

// The smallest integer: abs() of it fails in SQLite (integer overflow) when it is evaluated.
constexpr int64_t kOverflow = INT64_MIN;
constexpr const char* kOverflowText = "-9223372036854775808";

// What a lookup told: where it failed ("" for nowhere, "execute", "fetch"), its SQLSTATE, and
// the rows it gave before, each "id|value".
struct Told {
  std::string failed;
  std::string state;
  std::vector<std::string> rows;
};

std::string state_of(SQLHSTMT st) {
  SQLCHAR state[6] = {0}, text[512];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, state, &native, text, sizeof text, &len))) return "";
  return reinterpret_cast<char*>(state);
}

class Lookups : public dmtest::Connected {
 protected:
  Lookups() {
    options_.users = kUsers;
    options_.faults = kFaults;
  }

  // Table k: keys 1..kKeys, a name and a quantity.
  void fill() {
    sql("DROP TABLE IF EXISTS k");
    sql("CREATE TABLE k (id INTEGER PRIMARY KEY, name VARCHAR(20), qty INTEGER)");
    std::string rows;
    for (int i = 1; i <= kKeys; i++)
      rows += (i > 1 ? ",(" : "(") + std::to_string(i) + ",'n" + std::to_string(i) + "'," + std::to_string(i * 3) + ")";
    sql("INSERT INTO k VALUES " + rows);
  }

  // What SQLite reads for a query: its rows until the end or a failure, and whether it failed.
  Told sqlite_told(const std::string& query) {
    std::string error;
    Told t;
    for (const auto& row : kvntest::sqlite_read(db(), query, &error)) {
      std::string r;
      for (size_t i = 0; i < row.size(); i++) r += (i ? "|" : "") + row[i].value_or("NULL");
      t.rows.push_back(r);
    }
    if (!error.empty()) t.failed = "sqlite";
    return t;
  }

  // A prepared statement with two integer parameters and two columns read into bound buffers.
  struct Prepared {
    SQLHSTMT st = nullptr;
    int64_t p1 = 0, p2 = 0;
    SQLLEN p1_ind = 0, p2_ind = 0;
    SQLINTEGER id[16] = {};
    char value[16][32] = {};
    SQLLEN id_ind[16] = {}, value_ind[16] = {};
    SQLULEN fetched = 0;
  };
  void prepare(Prepared& p, const std::string& text, int params) {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &p.st), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(p.st, (SQLCHAR*)text.c_str(), SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, p.st);
    if (params >= 1) SQLBindParameter(p.st, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &p.p1, 0, &p.p1_ind);
    if (params >= 2) SQLBindParameter(p.st, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &p.p2, 0, &p.p2_ind);
    bind_rowset(p, 1);
  }
  // Binds the columns for rowsets of n rows (n <= 16).
  void bind_rowset(Prepared& p, SQLULEN n) {
    SQLSetStmtAttr(p.st, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(n), 0);
    SQLSetStmtAttr(p.st, SQL_ATTR_ROWS_FETCHED_PTR, &p.fetched, 0);
    SQLBindCol(p.st, 1, SQL_C_SLONG, p.id, 0, p.id_ind);
    SQLBindCol(p.st, 2, SQL_C_CHAR, p.value, sizeof p.value[0], p.value_ind);
  }
  // Executes (the cursor stays open on success).
  Told execute(Prepared& p) {
    Told t;
    const SQLRETURN rc = SQLExecute(p.st);
    if (rc != SQL_SUCCESS) {
      t.failed = "execute";
      t.state = state_of(p.st);
    }
    return t;
  }
  // Reads on to the end (or the first failure) with SQLFetch, up to `limit` rowsets.
  void read_rows(Prepared& p, Told& t, int limit = 1000) {
    SQLRETURN rc = SQL_SUCCESS;
    for (int i = 0; i < limit && (rc = SQLFetch(p.st)) == SQL_SUCCESS; i++)
      for (SQLULEN r = 0; r < p.fetched; r++)
        t.rows.push_back(std::to_string(p.id[r]) + "|" +
                         (p.value_ind[r] == SQL_NULL_DATA ? std::string("NULL") : std::string(p.value[r])));
    if (rc != SQL_SUCCESS && rc != SQL_NO_DATA) {
      t.failed = "fetch";
      t.state = state_of(p.st);
    }
  }
  Told lookup(Prepared& p) {
    Told t = execute(p);
    if (t.failed.empty()) read_rows(p, t);
    SQLCloseCursor(p.st);
    return t;
  }
  // The lookup told as SQLite reads the same query: the same rows and a failure at the same
  // place. The server reads a query's first row at execute, so a query SQLite fails on at
  // its first row fails at execute; a later failure comes with a fetch, whose batch then
  // gives none of its rows.
  void expect_as_sqlite(const Told& got, const std::string& query) {
    const Told want = sqlite_told(query);
    SCOPED_TRACE(query);
    if (want.failed.empty()) {
      EXPECT_EQ(got.failed, "") << got.state;
      EXPECT_EQ(got.rows, want.rows);
      return;
    }
    if (want.rows.empty()) {
      EXPECT_EQ(got.failed, "execute");
    } else {
      EXPECT_EQ(got.failed, "fetch");
      ASSERT_LE(got.rows.size(), want.rows.size());
      EXPECT_EQ(got.rows, std::vector<std::string>(want.rows.begin(), want.rows.begin() + got.rows.size()));
    }
    EXPECT_EQ(got.state, "HY000") << "the server's error of the failed step";
  }

  void free_all(std::vector<Prepared*> ps) {
    for (Prepared* p : ps)
      if (p->st) SQLFreeHandle(SQL_HANDLE_STMT, p->st), p->st = nullptr;
  }
};

constexpr const char* kById = "SELECT id, name FROM k WHERE id = ?";
// From key p1 on the value is abs(p2): with p2 the smallest integer, SQLite fails there. (The
// cast gives the column a type of its own: an untyped expression reads as a long text, whose
// result is read a row at a time.)
constexpr const char* kFailFrom =
    "SELECT id, CAST(CASE WHEN id >= ? THEN abs(?) ELSE qty END AS INTEGER) FROM k ORDER BY id";
constexpr const char* kFrom = "SELECT id, qty FROM k WHERE id >= ? ORDER BY id";

std::string by_id(int64_t id) { return "SELECT id, name FROM k WHERE id = " + std::to_string(id); }
std::string fail_from(int64_t from, int64_t value) {
  return "SELECT id, CAST(CASE WHEN id >= " + std::to_string(from) + " THEN abs(" +
         (value == kOverflow ? std::string(kOverflowText) : std::to_string(value)) +
         ") ELSE qty END AS INTEGER) FROM k ORDER BY id";
}
std::string from(int64_t id) { return "SELECT id, qty FROM k WHERE id >= " + std::to_string(id) + " ORDER BY id"; }

// A loop of prepared lookups: found, not found, failing at execute, failing at fetch, a
// change between them, and results left open (executed and not read, or read in part) while
// the other statements run, then read on (with another rowset size), closed, or executed
// again. Every outcome is SQLite's on the same file.
TEST_P(Lookups, ALoopOfLookupsIsToldAsSQLiteReadsTheFile) {
  for (const char* user : {"alice", "one"}) {
    SCOPED_TRACE(user);
    connect(SQL_OV_ODBC3, user);
    fill();
    Prepared id, fail, open, change;
    prepare(id, kById, 1);
    prepare(fail, kFailFrom, 2);
    prepare(open, kFrom, 1);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &change.st), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(change.st, (SQLCHAR*)"UPDATE k SET qty = qty + 1 WHERE id = ?", SQL_NTS), SQL_SUCCESS);
    SQLBindParameter(change.st, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &change.p1, 0, nullptr);
    for (int i = 0; i < 240; i++) {
      SCOPED_TRACE("round " + std::to_string(i));
      const int key = 1 + (i * 7) % kKeys;
      switch (i % 8) {
        case 0:  // found
        case 1:  // not found (the first fetch is the end)
          id.p1 = i % 8 == 0 ? key : kKeys + key;
          expect_as_sqlite(lookup(id), by_id(id.p1));
          break;
        case 2:  // fails at execute: the first row fails
          fail.p1 = 1, fail.p2 = kOverflow;
          expect_as_sqlite(lookup(fail), fail_from(1, kOverflow));
          break;
        case 3:  // fails at a fetch: a later row fails
          fail.p1 = key > 1 ? key : 2, fail.p2 = kOverflow;
          expect_as_sqlite(lookup(fail), fail_from(fail.p1, kOverflow));
          break;
        case 4: {  // succeeds whole
          fail.p1 = key, fail.p2 = -key;
          expect_as_sqlite(lookup(fail), fail_from(key, -key));
          break;
        }
        case 5: {
          // Left open before its first fetch while a change and other lookups run, then read
          // to its end in rowsets of 7 (executed with rowsets of 1): the rows as the file
          // held them when it was executed.
          open.p1 = key;
          bind_rowset(open, 1);
          const Told want = sqlite_told(from(key));
          Told t = execute(open);
          ASSERT_EQ(t.failed, "") << t.state;
          id.p1 = key;
          expect_as_sqlite(lookup(id), by_id(key));
          fail.p1 = 1, fail.p2 = kOverflow;
          expect_as_sqlite(lookup(fail), fail_from(1, kOverflow));
          bind_rowset(open, 7);
          read_rows(open, t);
          EXPECT_EQ(t.failed, "") << t.state;
          EXPECT_EQ(t.rows, want.rows);
          bind_rowset(open, 1);
          ASSERT_EQ(SQLCloseCursor(open.st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, open.st);
          break;
        }
        case 6: {
          // Read in part, then executed again without a close (refused while open), then
          // closed and executed again: the second execution's rows from the start.
          open.p1 = key;
          Told t = execute(open);
          ASSERT_EQ(t.failed, "") << t.state;
          read_rows(open, t, 2);
          const Told want = sqlite_told(from(key));
          ASSERT_LE(t.rows.size(), want.rows.size());
          EXPECT_EQ(t.rows, std::vector<std::string>(want.rows.begin(), want.rows.begin() + t.rows.size()));
          EXPECT_EQ(SQLExecute(open.st), SQL_ERROR);
          EXPECT_EQ(state_of(open.st), "24000");
          if (i % 16 == 6)
            ASSERT_EQ(SQLFreeStmt(open.st, SQL_CLOSE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, open.st);
          else
            ASSERT_EQ(SQLCloseCursor(open.st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, open.st);
          open.p1 = kKeys - key / 2;
          expect_as_sqlite(lookup(open), from(open.p1));
          break;
        }
        case 7:  // executed and closed unread; a change; then the rows the change left
          open.p1 = key;
          ASSERT_EQ(SQLExecute(open.st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, open.st);
          ASSERT_EQ(SQLCloseCursor(open.st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, open.st);
          change.p1 = key;
          ASSERT_EQ(SQLExecute(change.st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, change.st);
          expect_as_sqlite(lookup(open), from(key));
          break;
      }
    }
    free_all({&id, &fail, &open, &change});
    disconnect();
  }
}

// A failed lookup in manual commit leaves the transaction as it was: the change before it is
// committed by the next commit, and a lookup that failed at a fetch read nothing more.
TEST_P(Lookups, AFailedLookupKeepsTheTransaction) {
  connect(SQL_OV_ODBC3, "alice");
  fill();
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
  Prepared fail;
  prepare(fail, kFailFrom, 2);
  exec("UPDATE k SET name = 'kept' WHERE id = 1");
  fail.p1 = 1, fail.p2 = kOverflow;
  expect_as_sqlite(lookup(fail), fail_from(1, kOverflow));
  fail.p1 = 5;
  const Told t = lookup(fail);
  EXPECT_EQ(t.failed, "fetch");
  EXPECT_EQ(sqlite_value("SELECT name FROM k WHERE id = 1"), "n1") << "nothing committed yet";
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(sqlite_value("SELECT name FROM k WHERE id = 1"), "kept");
  free_all({&fail});
}

// A first batch whose fetch failed so as to end the transaction (an I/O failure; the
// lose_fetch switch stands in for it), read with the execute in a manual-commit session that
// held no work: the execute succeeds, the first fetch tells 40001 beside its own error, and a
// lookup in a transaction that holds work waits for its execute's reply before its fetch
// goes (the same tale, told by the fetch).
TEST_P(Lookups, AFirstBatchThatEndsTheTransactionIsToldByTheFirstFetch) {
  connect(SQL_OV_ODBC3, "lost");
  fill();
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
  Prepared id;
  prepare(id, kById, 1);
  for (int work = 0; work < 2; work++) {
    SCOPED_TRACE(work ? "after a change" : "no work held");
    if (work) exec("UPDATE k SET name = 'gone' WHERE id = 3");
    id.p1 = 3;
    ASSERT_EQ(SQLExecute(id.st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, id.st);
    EXPECT_EQ(SQLFetch(id.st), SQL_ERROR);
    const std::string told = diags(SQL_HANDLE_STMT, id.st);
    EXPECT_NE(told.find("40001"), std::string::npos) << told;
    SQLCloseCursor(id.st);
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
    EXPECT_EQ(sqlite_value("SELECT name FROM k WHERE id = 3"), "n3") << "the rolled-back change stays out";
  }
  free_all({&id});
}

// The link closed by the server at each request of a session of prepared lookups and
// changes, the execute and fetch of a lookup among them.
TEST_P(Lookups, ACutLinkTellsNoSuccessTheServerDidNotGive) {
  int cut_inside = 0;
  for (int at = 6; at <= 13; at++) {
    const std::string user = "cut" + std::to_string(at);
    SCOPED_TRACE(user);
    connect(SQL_OV_ODBC3, user);
    fill();
    Prepared id, change;
    prepare(id, kById, 1);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &change.st), SQL_SUCCESS);
    bool lost = false;
    for (int i = 1; i <= 4; i++) {
      SCOPED_TRACE("step " + std::to_string(i));
      // A change, told applied or not.
      const std::string update = "UPDATE k SET name = 'c" + std::to_string(i) + "' WHERE id = " + std::to_string(i);
      const SQLRETURN rc = SQLExecDirect(change.st, (SQLCHAR*)update.c_str(), SQL_NTS);
      const std::string name = sqlite_value("SELECT name FROM k WHERE id = " + std::to_string(i));
      if (rc == SQL_SUCCESS) {
        EXPECT_FALSE(lost) << "a success after the link was lost";
        EXPECT_EQ(name, "c" + std::to_string(i)) << "told applied, not in the file";
      } else {
        EXPECT_EQ(state_of(change.st), "08S01");
        lost = true;
      }
      // A lookup of the row changed: the rows SQLite reads, or 08S01.
      id.p1 = i;
      const Told told = lookup(id);
      if (told.failed.empty()) {
        EXPECT_FALSE(lost) << "a success after the link was lost";
        expect_as_sqlite(told, by_id(i));
      } else {
        // The rows given before the link went are SQLite's.
        EXPECT_EQ(told.state, "08S01") << told.failed;
        const Told want = sqlite_told(by_id(i));
        EXPECT_LE(told.rows.size(), want.rows.size());
        if (told.rows.size() <= want.rows.size())
          EXPECT_EQ(told.rows, std::vector<std::string>(want.rows.begin(), want.rows.begin() + told.rows.size()));
        if (!lost && told.failed == "fetch" && told.rows.empty()) cut_inside++;
        lost = true;
      }
      // The connection is gone: the next change fails at once.
      if (lost) {
        EXPECT_EQ(SQLExecDirect(change.st, (SQLCHAR*)"UPDATE k SET name = 'never' WHERE id = 1", SQL_NTS), SQL_ERROR);
        EXPECT_EQ(state_of(change.st), "08S01");
        break;
      }
    }
    EXPECT_TRUE(lost) << "the cut fell after the script";
    free_all({&id, &change});
    disconnect();
  }
  EXPECT_GT(cut_inside, 0) << "no cut fell between a lookup's execute and its fetch";
}

// The server killed while it holds a lookup's execute, its fetch already sent behind it: the
// lookup fails with 08S01 and gives no row; the change before it is in the file as told.
TEST_P(Lookups, AKilledServerTellsNoSuccessTheServerDidNotGive) {
  connect(SQL_OV_ODBC3, "held");
  fill();
  Prepared id;
  prepare(id, kById, 1);
  exec("UPDATE k SET name = 'before' WHERE id = 2");
  Told told;
  id.p1 = 2;
  std::thread app([&] { told = lookup(id); });
  const bool held = site_->log_has("switch hold_execute: request");
  site_->peer().stop(SIGKILL);
  app.join();
  ASSERT_TRUE(held);
  EXPECT_EQ(told.failed, "execute");
  EXPECT_EQ(told.state, "08S01");
  EXPECT_TRUE(told.rows.empty());
  EXPECT_EQ(sqlite_value("SELECT name FROM k WHERE id = 2"), "before");
  free_all({&id});
}

// The close of a lookup's result that the server read to its end (its batch came short)
// goes out with the connection's next request, whatever that is, on a server that reads
// requests as they come and on one that reads one at a time: SQLCloseCursor sends nothing,
// the next request's outcome is SQLite's, and the close reached the server before it. The
// lookup reads one row (as the benchmark does) or on to the end.
TEST_P(Lookups, AFinishedResultsCloseGoesWithTheNextRequest) {
  Prepared id;
  SQLHSTMT other = nullptr;
  auto update = [&](const std::string& name) {
    const std::string text = "UPDATE k SET name = '" + name + "' WHERE id = 1";
    EXPECT_EQ(SQLExecDirect(other, (SQLCHAR*)text.c_str(), SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, other);
  };
  struct Next {
    const char* name;
    bool manual;                // a manual-commit session whose transaction holds a change
    int closes;                 // free-statement requests the server sees by the step's end
    std::function<void()> run;  // the next request, its outcome checked
  };
  const std::vector<Next> nexts = {
      {"execute of the same statement", false, 1,
       [&] {
         id.p1 = 4;
         expect_as_sqlite(lookup(id), by_id(4));
       }},
      {"execute of another statement", false, 1,
       [&] {
         update("other");
         EXPECT_EQ(sqlite_value("SELECT name FROM k WHERE id = 1"), "other");
       }},
      {"commit", true, 1,
       [&] {
         EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
         EXPECT_EQ(sqlite_value("SELECT name FROM k WHERE id = 1"), "held");
       }},
      {"rollback", true, 1,
       [&] {
         EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
         EXPECT_EQ(sqlite_value("SELECT name FROM k WHERE id = 1"), "n1");
       }},
      {"a catalog call", false, 1,
       [&] {
         ASSERT_EQ(SQLTables(other, nullptr, 0, nullptr, 0, (SQLCHAR*)"k", SQL_NTS, nullptr, 0), SQL_SUCCESS)
             << diags(SQL_HANDLE_STMT, other);
         EXPECT_EQ(SQLFetch(other), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, other);
         EXPECT_EQ(SQLCloseCursor(other), SQL_SUCCESS);
       }},
      // The close, then the drop.
      {"free of the handle", false, 2,
       [&] {
         EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, id.st), SQL_SUCCESS);
         id.st = nullptr;
       }},
      // The server drops every statement of a session that ends: the close is not sent.
      {"disconnect", false, 0,
       [&] {
         SQLFreeHandle(SQL_HANDLE_STMT, other);
         SQLFreeHandle(SQL_HANDLE_STMT, st_);
         other = nullptr, st_ = nullptr;
         EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
         EXPECT_TRUE(site_->log_has("session ends"));
         id.st = nullptr;
       }},
  };
  int step = 0;
  for (const char* user : {"alice", "one"})
    for (const Next& n : nexts) {
      SCOPED_TRACE(std::string(user) + ": " + n.name);
      const bool whole = step++ % 2 == 1;
      connect(SQL_OV_ODBC3, user);
      fill();
      ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &other), SQL_SUCCESS);
      prepare(id, kById, 1);
      if (n.manual) {
        ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
        update("held");
      }
      id.p1 = 3;
      Told t = execute(id);
      ASSERT_EQ(t.failed, "") << t.state;
      read_rows(id, t, whole ? 1000 : 1);
      EXPECT_EQ(t.rows, sqlite_told(by_id(3)).rows);
      const int before = site_->requests_seen(10);
      ASSERT_EQ(SQLCloseCursor(id.st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, id.st);
      EXPECT_EQ(site_->requests_seen(10), before) << "the close waits for the next request";
      n.run();
      EXPECT_EQ(site_->requests_seen(10), before + n.closes);
      free_all({&id});
      if (other) SQLFreeHandle(SQL_HANDLE_STMT, other);
      other = nullptr;
      disconnect();
    }
}

// A result the server has not read to its end is closed at once: one left open (a full
// batch read), one stopped by its max rows (its statement not at its end), and any result of
// an asynchronous statement or of a manual-commit transaction below serializable.
TEST_P(Lookups, AResultNotFinishedIsClosedAtOnce) {
  connect(SQL_OV_ODBC3, "alice");
  fill();
  // More rows than a batch holds.
  constexpr const char* kMany = "SELECT a.id, b.qty FROM k a, k b, k c WHERE a.id >= ?";
  struct Case {
    const char* name;
    const char* query;
    std::function<void(Prepared&)> set;
    int64_t from;
  };
  const std::vector<Case> cases = {
      {"left open", kMany, [](Prepared&) {}, 1},
      {"stopped by max rows", kFrom, [](Prepared& p) { SQLSetStmtAttr(p.st, SQL_ATTR_MAX_ROWS, (SQLPOINTER)2, 0); },
       kKeys - 5},
      {"asynchronous", kFrom,
       [](Prepared& p) { SQLSetStmtAttr(p.st, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0); }, kKeys},
      {"read committed", kFrom,
       [&](Prepared&) {
         SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
         SQLSetConnectAttr(dbc_, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)SQL_TXN_READ_COMMITTED, 0);
       },
       kKeys},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.name);
    Prepared open;
    prepare(open, c.query, 1);
    c.set(open);
    open.p1 = c.from;
    SQLRETURN rc;
    while ((rc = SQLExecute(open.st)) == SQL_STILL_EXECUTING) {
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << diags(SQL_HANDLE_STMT, open.st);
    while ((rc = SQLFetch(open.st)) == SQL_STILL_EXECUTING) {
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << diags(SQL_HANDLE_STMT, open.st);
    const int before = site_->requests_seen(10);
    ASSERT_EQ(SQLCloseCursor(open.st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, open.st);
    EXPECT_EQ(site_->requests_seen(10), before + 1);
    free_all({&open});
  }
}

// The link closed by the server at a close sent with the next request, or at a request
// behind it; the server killed with a close queued, or while it holds the execute behind
// one. The next request is a change (its prepare goes with the close) or a lookup (its
// execute and fetch go with it): the change is told failed (08S01) and is not in the file,
// the lookup fails with 08S01 and gives no row, and the lookup before kept SQLite's rows.
TEST_P(Lookups, ACutLinkOrAKilledServerWithACloseQueuedTellsNoSuccessTheServerDidNotGive) {
  enum class Break { Cut, Kill, Held };
  struct Way {
    std::string user;
    Break how;
    bool change;  // the next request: a change, else a lookup
  };
  std::vector<Way> ways;
  for (int at : {kCloseAt, kCloseAt + 1, kCloseAt + 2})
    for (bool change : {true, false}) ways.push_back({"cutq" + std::to_string(at), Break::Cut, change});
  ways.push_back({"alice", Break::Kill, true});
  ways.push_back({"alice", Break::Kill, false});
  ways.push_back({"heldq", Break::Held, true});
  for (const Way& w : ways) {
    SCOPED_TRACE(w.user + (w.change ? ", a change" : ", a lookup"));
    // A killed server's successor listens on another port, which the connection names (the
    // Driver Manager keeps what it read of the data source).
    if (!site_) site_ = std::make_unique<dmtest::Site>(GetParam().path, "", options_);
    connect(SQL_OV_ODBC3, w.user, ";Port=" + std::to_string(site_->peer().port()));
    fill();
    Prepared id;
    prepare(id, kById, 1);
    SQLHSTMT change = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &change), SQL_SUCCESS);
    id.p1 = 2;
    expect_as_sqlite(lookup(id), by_id(2));
    if (w.how == Break::Kill) site_->peer().stop(SIGKILL);
    Told told;
    std::thread app([&] {
      if (!w.change) {
        id.p1 = 3;
        told = lookup(id);
      } else if (SQLExecDirect(change, (SQLCHAR*)"UPDATE k SET name = 'never' WHERE id = 2", SQL_NTS) != SQL_SUCCESS) {
        told.failed = "execute";
        told.state = state_of(change);
      }
    });
    if (w.how == Break::Held) {
      EXPECT_TRUE(site_->log_has("switch hold_execute: request"));
      site_->peer().stop(SIGKILL);
    }
    app.join();
    // A lookup whose execute was answered fails at its fetch, whose reply never came.
    EXPECT_TRUE(told.failed == "execute" || (!w.change && told.failed == "fetch")) << told.failed;
    EXPECT_EQ(told.state, "08S01");
    EXPECT_TRUE(told.rows.empty());
    EXPECT_EQ(sqlite_value("SELECT name FROM k WHERE id = 2"), "n2");
    if (w.how == Break::Cut) EXPECT_TRUE(site_->log_has("switch close_request: closing"));
    SQLFreeHandle(SQL_HANDLE_STMT, change);
    free_all({&id});
    disconnect();
    if (w.how != Break::Cut) {
      // A killed server: the next way starts its own.
      sqlite3_close(db_);
      db_ = nullptr;
      site_.reset();
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, Lookups, testing::ValuesIn(dmtest::kBuilds),
                         [](const testing::TestParamInfo<dmtest::Build>& i) { return std::string(i.param.name); });

}  // namespace dm_lookup_test
