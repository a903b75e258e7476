// Parameter arrays whose rows go to the server ahead of their replies, through unixODBC
// against the server peer: every row's status, the sets processed, the diagnostics and
// their row numbers, and the file as SQLite reads it, for arrays of 1, 2 and 1000 rows with
// failing rows among them, in autocommit and manual commit; a row that ends the transaction
// stops the array there and nothing of it is committed later; a server that reads one
// request at a time serves the same rows alike; a link cut or a server killed inside an
// array never leaves a row told applied that the file does not hold.
#include <signal.h>
#include <sqlite3.h>

#include <algorithm>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dm_fixture.h"

namespace dm_batch_test {

using dmtest::diags;

// The sessions of these users: one served as usual, one by a server that reads a request,
// answers it and only then reads the next, and some with a fault inside the array.
constexpr const char* kUsers =
    "alice:pw1\nbob:\none:pw1\ncut8:pw1\ncut40:pw1\ncut120:pw1\nreset30:pw1\nreset90:pw1\nheld:pw1\n";
constexpr const char* kFaults =
    "user:one one_at_a_time\n"
    "user:cut8 close_request@8\n"
    "user:cut40 close_request@40\n"
    "user:cut120 close_request@120\n"
    "user:reset30 reset_reply@30\n"
    "user:reset90 reset_reply@90\n"
    "user:held hold_execute@60\n";

struct Diag {
  std::string state;
  SQLLEN row;
  bool operator==(const Diag&) const = default;
};

// What one array execution told.
struct Told {
  SQLRETURN rc = SQL_SUCCESS;
  std::vector<SQLUSMALLINT> status;
  SQLULEN processed = 0;
  std::vector<Diag> diags;
};

std::vector<Diag> diag_rows(SQLHSTMT st) {
  std::vector<Diag> out;
  SQLINTEGER n = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagField(SQL_HANDLE_STMT, st, 0, SQL_DIAG_NUMBER, &n, 0, nullptr))) return out;
  for (SQLSMALLINT i = 1; i <= n; i++) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLCHAR text[512];
    SQLSMALLINT len = 0;
    SQLLEN row = 0;
    SQLGetDiagRec(SQL_HANDLE_STMT, st, i, state, &native, text, sizeof text, &len);
    SQLGetDiagField(SQL_HANDLE_STMT, st, i, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
    out.push_back({reinterpret_cast<char*>(state), row});
  }
  return out;
}

std::string as_text(const std::vector<Diag>& d) {
  std::string s;
  for (const Diag& x : d) s += x.state + "@" + std::to_string(x.row) + " ";
  return s;
}

class Batches : public dmtest::Connected {
 protected:
  Batches() {
    options_.users = kUsers;
    options_.faults = kFaults;
  }
  void set(SQLINTEGER attr, SQLULEN v) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(st_, attr, reinterpret_cast<SQLPOINTER>(v), 0)))
        << attr << ": " << diags(SQL_HANDLE_STMT, st_);
  }
  void set_ptr(SQLINTEGER attr, void* p) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(st_, attr, p, 0))) << attr << ": " << diags(SQL_HANDLE_STMT, st_);
  }
  void autocommit(bool on) {
    ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT,
                                reinterpret_cast<SQLPOINTER>(on ? SQL_AUTOCOMMIT_ON : SQL_AUTOCOMMIT_OFF), 0),
              SQL_SUCCESS)
        << diags(SQL_HANDLE_DBC, dbc_);
  }
  SQLRETURN end(SQLSMALLINT how) { return SQLEndTran(SQL_HANDLE_DBC, dbc_, how); }
  // Table b, empty but for the keys given ("old" in v).
  void fresh_table(const std::vector<int>& existing) {
    sql("CREATE TABLE IF NOT EXISTS b (id INTEGER PRIMARY KEY, v VARCHAR(20))");
    sql("DELETE FROM b");
    for (int k : existing) sql("INSERT INTO b VALUES (" + std::to_string(k) + ", 'old')");
  }
  // The rows of b as "id=v", by id.
  std::vector<std::string> file_rows() {
    std::vector<std::string> out;
    for (const auto& r : sqlite_cells("SELECT id, v FROM b ORDER BY id")) out.push_back(r[0] + "=" + r[1]);
    return out;
  }
  // Inserts rows 1..n ("r<id>") as one array on a fresh statement (prepared, or direct).
  Told insert_array(int n, bool with_status, bool with_processed, bool direct, const char* verb = "INSERT") {
    SQLFreeHandle(SQL_HANDLE_STMT, st_);
    st_ = nullptr;
    Told t;
    if (SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st_) != SQL_SUCCESS) return t;
    ids_.assign(n, 0);
    values_.assign(static_cast<size_t>(n) * 12, 0);
    lens_.assign(n, SQL_NTS);
    for (int i = 0; i < n; i++) {
      ids_[i] = i + 1;
      snprintf(&values_[static_cast<size_t>(i) * 12], 12, "r%d", i + 1);
    }
    t.status.assign(n, 99);
    t.processed = 12345;
    SQLSetStmtAttr(st_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(n)), 0);
    if (with_status) SQLSetStmtAttr(st_, SQL_ATTR_PARAM_STATUS_PTR, t.status.data(), 0);
    if (with_processed) SQLSetStmtAttr(st_, SQL_ATTR_PARAMS_PROCESSED_PTR, &t.processed, 0);
    SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids_.data(), 0, nullptr);
    SQLBindParameter(st_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, values_.data(), 12, lens_.data());
    const std::string text = std::string(verb) + " INTO b VALUES (?, ?)";
    if (direct) {
      t.rc = SQLExecDirect(st_, (SQLCHAR*)text.c_str(), SQL_NTS);
    } else {
      t.rc = SQLPrepare(st_, (SQLCHAR*)text.c_str(), SQL_NTS);
      if (t.rc == SQL_SUCCESS) t.rc = SQLExecute(st_);
    }
    t.diags = diag_rows(st_);
    // A fresh statement after: this one points at buffers the caller's record owns.
    SQLFreeHandle(SQL_HANDLE_STMT, st_);
    st_ = nullptr;
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st_);
    return t;
  }

  std::vector<SQLINTEGER> ids_;
  std::vector<char> values_;
  std::vector<SQLLEN> lens_;
};

// Arrays of 1, 2 and 1000 rows with rows failing among them (keys already in the file),
// with and without the status array and the processed count, prepared and direct, in
// autocommit and in manual commit, on a server that reads requests as they come and on one
// that reads one at a time: the return code, each row's status, the sets processed, one
// 23000 per failed row in row order, and the file, before and after the commit.
TEST_P(Batches, EveryRowIsToldAsTheFileHasIt) {
  struct Case {
    int rows;
    std::vector<int> failing;
  } cases[] = {
      {1, {}}, {1, {1}}, {2, {1}}, {2, {2}}, {2, {1, 2}}, {1000, {}}, {1000, {2, 64, 65, 500, 999}},
  };
  for (const char* user : {"alice", "one"}) {
    connect(SQL_OV_ODBC3, user);
    for (int manual = 0; manual < 2; manual++)
      for (const Case& k : cases)
        for (int shape = 0; shape < 3; shape++) {
          const bool with_status = shape != 1, with_processed = shape != 2, direct = shape == 2;
          SCOPED_TRACE(std::string(user) + (manual ? " manual commit" : " autocommit") + ", " + std::to_string(k.rows) +
                       " rows, " + std::to_string(k.failing.size()) + " failing, shape " + std::to_string(shape));
          fresh_table(k.failing);
          autocommit(!manual);
          const Told t = insert_array(k.rows, with_status, with_processed, direct);
          const int failed = static_cast<int>(k.failing.size());
          const SQLRETURN want = failed == 0                       ? SQL_SUCCESS
                                 : k.rows == 1 || failed == k.rows ? SQL_ERROR
                                                                   : SQL_SUCCESS_WITH_INFO;
          EXPECT_EQ(t.rc, want) << as_text(t.diags);
          std::vector<SQLUSMALLINT> status(k.rows, k.rows > 1 && with_status ? SQL_PARAM_SUCCESS : 99);
          std::vector<Diag> told;
          std::vector<std::string> file;
          for (int i = 1; i <= k.rows; i++) {
            const bool fails = std::count(k.failing.begin(), k.failing.end(), i) > 0;
            if (fails && k.rows > 1 && with_status) status[i - 1] = SQL_PARAM_ERROR;
            if (fails) told.push_back({"23000", k.rows > 1 ? i : SQL_NO_ROW_NUMBER});
            file.push_back(std::to_string(i) + "=" + (fails ? "old" : "r" + std::to_string(i)));
          }
          EXPECT_EQ(t.status, status);
          EXPECT_EQ(t.processed, with_processed ? static_cast<SQLULEN>(k.rows) : 12345u);
          // Each failed row's own record, in row order; nothing else.
          std::vector<Diag> errors;
          for (const Diag& d : t.diags)
            if (d.state != "01000") errors.push_back(d);
          if (k.rows == 1) {
            // A single row's record carries no row number of an array.
            for (Diag& d : errors) d.row = SQL_NO_ROW_NUMBER;
          }
          EXPECT_EQ(as_text(errors), as_text(told));
          if (manual) {
            std::vector<std::string> before;
            for (int key : k.failing) before.push_back(std::to_string(key) + "=old");
            std::sort(before.begin(), before.end(),
                      [](const std::string& a, const std::string& b) { return std::stoi(a) < std::stoi(b); });
            EXPECT_EQ(file_rows(), before) << "nothing committed before the commit";
            ASSERT_EQ(end(SQL_COMMIT), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
          }
          EXPECT_EQ(file_rows(), file);
        }
    autocommit(true);
    disconnect();
  }
}

// A row whose failure ends the transaction (INSERT OR ROLLBACK on a key already there, a
// trigger's RAISE(ROLLBACK)) stops the array: the rows before it are SUCCESS, it is ERROR with
// its own 23000 and 40001, the rows after it UNUSED with no record (not even of a row after
// it that fails on its own), the sets processed end at it. Nothing of the transaction is in
// the file, the earlier statement's change included, and the next commit adds nothing of it
// though the rows after it had been sent; work done after that commits as usual.
TEST_P(Batches, ARowThatEndsTheTransactionStopsTheArray) {
  struct Case {
    const char* what;
    int rows;
    int stop;
    bool trigger;
  } cases[] = {
      {"INSERT OR ROLLBACK, 10 rows", 10, 5, false},
      {"INSERT OR ROLLBACK, 1000 rows", 1000, 500, false},
      {"RAISE(ROLLBACK), 1000 rows", 1000, 700, true},
      {"RAISE(ROLLBACK) at the first row", 1000, 1, true},
  };
  for (const char* user : {"alice", "one"}) {
    connect(SQL_OV_ODBC3, user);
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(user) + ": " + k.what);
      sql("DROP TRIGGER IF EXISTS refuse");
      // A key already there after the stop: its row would fail on its own, were it run.
      std::vector<int> existing = {k.stop + 2};
      if (!k.trigger) existing.push_back(k.stop);
      fresh_table(existing);
      if (k.trigger)
        sql("CREATE TRIGGER refuse BEFORE INSERT ON b WHEN NEW.id = " + std::to_string(k.stop) +
            " BEGIN SELECT RAISE(ROLLBACK, 'refused'); END");
      const std::vector<std::string> before = file_rows();
      autocommit(false);
      exec("INSERT INTO b VALUES (100000, 'earlier')");
      const Told t = insert_array(k.rows, true, true, false, k.trigger ? "INSERT" : "INSERT OR ROLLBACK");
      EXPECT_EQ(t.rc, SQL_ERROR);
      std::vector<SQLUSMALLINT> status(k.rows, SQL_PARAM_UNUSED);
      for (int i = 1; i < k.stop; i++) status[i - 1] = SQL_PARAM_SUCCESS;
      status[k.stop - 1] = SQL_PARAM_ERROR;
      EXPECT_EQ(t.status, status);
      EXPECT_EQ(t.processed, static_cast<SQLULEN>(k.stop));
      std::set<std::string> states;
      for (const Diag& d : t.diags) {
        EXPECT_EQ(d.row, k.stop) << d.state << ": " << as_text(t.diags);
        states.insert(d.state);
      }
      EXPECT_TRUE(states.count("40001")) << as_text(t.diags);
      EXPECT_TRUE(states.count("23000")) << as_text(t.diags);
      EXPECT_EQ(file_rows(), before);
      EXPECT_EQ(end(SQL_COMMIT), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
      EXPECT_EQ(file_rows(), before) << "the commit added nothing of the rolled-back work";
      exec("INSERT INTO b VALUES (200000, 'after')");
      EXPECT_EQ(end(SQL_COMMIT), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
      EXPECT_EQ(sqlite_one("SELECT v FROM b WHERE id = 200000"), "after");
      autocommit(true);
    }
    sql("DROP TRIGGER IF EXISTS refuse");
    disconnect();
  }
}

// What a row's status says against the file, once the link is gone inside the array: a
// success is in the file, a failure of the row's own is not, an unknown outcome (08S01) may
// be either, a row not run is not. Row 3 fails on its own (its key is there).
void check_against_file(const Told& t, int rows, const std::vector<std::string>& file, int* applied, int* not_run) {
  std::set<int> in_file;
  for (const std::string& r : file)
    if (r.find("=r") != std::string::npos) in_file.insert(std::stoi(r));
  std::set<int> unknown;
  for (const Diag& d : t.diags)
    if (d.state == "08S01") unknown.insert(static_cast<int>(d.row));
  SQLULEN processed = 0;
  for (int i = 1; i <= rows; i++) {
    const SQLUSMALLINT s = t.status[i - 1];
    SCOPED_TRACE("row " + std::to_string(i) + " status " + std::to_string(s));
    if (s != SQL_PARAM_UNUSED) processed++;
    if (s == SQL_PARAM_SUCCESS) {
      EXPECT_TRUE(in_file.count(i)) << "told applied, not in the file";
      ++*applied;
    } else if (s == SQL_PARAM_ERROR && !unknown.count(i)) {
      EXPECT_FALSE(in_file.count(i)) << "told failed, in the file";
    } else if (s == SQL_PARAM_UNUSED) {
      EXPECT_FALSE(in_file.count(i)) << "told not run, in the file";
      ++*not_run;
    } else {
      EXPECT_EQ(s, SQL_PARAM_ERROR);
    }
  }
  EXPECT_EQ(t.processed, processed);
  EXPECT_NE(t.rc, SQL_SUCCESS);
}

// The link closed by the server at several requests of the session, or a reply cut in half
// and the connection reset, inside an array of 200 rows in autocommit.
TEST_P(Batches, ACutLinkTellsNoSuccessTheFileDoesNotHold) {
  int applied = 0, not_run = 0;
  for (const char* user : {"cut8", "cut40", "cut120", "reset30", "reset90"}) {
    SCOPED_TRACE(user);
    connect(SQL_OV_ODBC3, user);
    fresh_table({3});
    const Told t = insert_array(200, true, true, false);
    check_against_file(t, 200, file_rows(), &applied, &not_run);
    disconnect();
  }
  EXPECT_GT(applied, 0) << "some cut fell inside the array";
  EXPECT_GT(not_run, 0);
}

// The server killed while it holds an execute of the array (the rows before it answered):
// they are in the file as told, the held row and the rows after it are not.
TEST_P(Batches, AKilledServerTellsNoSuccessTheFileDoesNotHold) {
  connect(SQL_OV_ODBC3, "held");
  fresh_table({3});
  Told t;
  std::thread app([&] { t = insert_array(200, true, true, false); });
  const bool held = site_->log_has("switch hold_execute: request");
  site_->peer().stop(SIGKILL);
  app.join();
  ASSERT_TRUE(held);
  int applied = 0, not_run = 0;
  check_against_file(t, 200, file_rows(), &applied, &not_run);
  EXPECT_GT(applied, 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, Batches, testing::ValuesIn(dmtest::kBuilds),
                         [](const testing::TestParamInfo<dmtest::Build>& i) { return std::string(i.param.name); });

}  // namespace dm_batch_test
