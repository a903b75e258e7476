// What applications read back through unixODBC and must be able to trust: scrolled local
// results (catalog functions, type information), parameter arrays whose rows fail or change
// nothing, truncated values in bound columns and SQLGetData, row counts, output parameters,
// statement attributes that shape a fetch, and the SQLSTATEs of refusals, each checked
// against what SQLite holds in the peer's file.
#include <sqlite3.h>

#include <chrono>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dm_fixture.h"

namespace dm_results_test {

using dmtest::Build;
using dmtest::diags;

class Results : public dmtest::Connected {
 protected:
  // Closes any open cursor first.
  void exec(const std::string& text) {
    SQLFreeStmt(st_, SQL_CLOSE);
    SQLRETURN rc = SQLExecDirect(st_, (SQLCHAR*)text.c_str(), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << text << "\n" << diags(SQL_HANDLE_STMT, st_);
  }
  // Every SQLSTATE of the statement's diagnostics, in order.
  std::vector<std::string> states() {
    std::vector<std::string> v;
    for (SQLSMALLINT i = 1; i < 20; i++) {
      SQLCHAR s[6] = {0};
      SQLINTEGER native = 0;
      SQLSMALLINT len = 0;
      if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, st_, i, s, &native, nullptr, 0, &len))) break;
      v.push_back(reinterpret_cast<char*>(s));
    }
    return v;
  }
};

// ------------------------------------------------------------------ scrolled local results

// SQLTables on a static cursor with a rowset of 3 over 7 tables: every orientation lands on
// the rows a scrollable cursor names, with SQL_NO_DATA at both ends and the row statuses.
TEST_P(Results, LocalResultHonoursEveryOrientation) {
  connect();
  for (char c = 'a'; c <= 'g'; c++) sql(std::string("CREATE TABLE scroll_") + c + " (x INTEGER)");
  const std::vector<std::string> names =
      sqlite_rows("SELECT name FROM sqlite_master WHERE type = 'table' AND name LIKE 'scroll_%' ORDER BY name");
  ASSERT_EQ(names.size(), 7u);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0), SQL_SUCCESS);
  auto open = [&] {
    SQLFreeStmt(st_, SQL_CLOSE);
    ASSERT_EQ(SQLTables(st_, nullptr, 0, nullptr, 0, (SQLCHAR*)"scroll%", SQL_NTS, (SQLCHAR*)"TABLE", SQL_NTS),
              SQL_SUCCESS)
        << diags(SQL_HANDLE_STMT, st_);
  };
  // Read forward: the reference order is SQLite's.
  open();
  std::vector<std::string> forward;
  char one[64];
  SQLLEN one_len = 0;
  while (SQLFetch(st_) == SQL_SUCCESS) {
    ASSERT_EQ(SQLGetData(st_, 3, SQL_C_CHAR, one, sizeof one, &one_len), SQL_SUCCESS);
    forward.push_back(one);
  }
  ASSERT_EQ(forward, names);
  SQLFreeStmt(st_, SQL_CLOSE);

  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0), SQL_SUCCESS);
  constexpr int kRowset = 3;
  SQLULEN fetched = 99;
  SQLUSMALLINT status[kRowset];
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(intptr_t)kRowset, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  open();
  char name[kRowset][64];
  SQLLEN name_len[kRowset];
  SQLINTEGER mark[kRowset];
  SQLLEN mark_len[kRowset];
  ASSERT_EQ(SQLBindCol(st_, 3, SQL_C_CHAR, name, sizeof name[0], name_len), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(st_, 0, SQL_C_VARBOOKMARK, mark, sizeof mark[0], mark_len), SQL_SUCCESS);

  struct Step {
    SQLSMALLINT orientation;
    SQLLEN offset;
    SQLRETURN rc;
    int first;  // 1-based row of the rowset's first row; 0 for no rowset
    const char* warning;
  };
  const Step steps[] = {
      {SQL_FETCH_LAST, 0, SQL_SUCCESS, 5, nullptr},
      {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, nullptr},
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 4, nullptr},
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 7, nullptr},
      {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, nullptr},
      {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, nullptr},
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 5, nullptr},
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 2, nullptr},
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS_WITH_INFO, 1, "01S06"},
      {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, nullptr},
      {SQL_FETCH_PRIOR, 0, SQL_NO_DATA, 0, nullptr},
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, nullptr},
      {SQL_FETCH_ABSOLUTE, -2, SQL_SUCCESS, 6, nullptr},
      {SQL_FETCH_ABSOLUTE, 0, SQL_NO_DATA, 0, nullptr},
      {SQL_FETCH_ABSOLUTE, 8, SQL_NO_DATA, 0, nullptr},
      {SQL_FETCH_ABSOLUTE, -9, SQL_NO_DATA, 0, nullptr},
      {SQL_FETCH_ABSOLUTE, 3, SQL_SUCCESS, 3, nullptr},
      {SQL_FETCH_RELATIVE, -2, SQL_SUCCESS, 1, nullptr},
      {SQL_FETCH_RELATIVE, 2, SQL_SUCCESS, 3, nullptr},
      {SQL_FETCH_RELATIVE, -3, SQL_SUCCESS_WITH_INFO, 1, "01S06"},
      {SQL_FETCH_RELATIVE, 0, SQL_SUCCESS, 1, nullptr},
      {SQL_FETCH_RELATIVE, 4, SQL_SUCCESS, 5, nullptr},
      {SQL_FETCH_RELATIVE, 10, SQL_NO_DATA, 0, nullptr},
      {SQL_FETCH_RELATIVE, -1, SQL_SUCCESS, 7, nullptr},
      {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, nullptr},
      {SQL_FETCH_RELATIVE, -1, SQL_NO_DATA, 0, nullptr},
      {SQL_FETCH_RELATIVE, 2, SQL_SUCCESS, 2, nullptr},
  };
  for (size_t i = 0; i < sizeof steps / sizeof steps[0]; i++) {
    const Step& s = steps[i];
    SCOPED_TRACE("step " + std::to_string(i + 1));
    memset(name, 0, sizeof name);
    fetched = 99;
    ASSERT_EQ(SQLFetchScroll(st_, s.orientation, s.offset), s.rc) << diags(SQL_HANDLE_STMT, st_);
    if (s.warning) EXPECT_EQ(state(), s.warning);
    if (s.rc == SQL_NO_DATA) {
      EXPECT_EQ(fetched, 0u);
      continue;
    }
    const int expect_rows = std::min<int>(kRowset, 7 - s.first + 1);
    EXPECT_EQ(fetched, static_cast<SQLULEN>(expect_rows));
    for (int r = 0; r < kRowset; r++) {
      if (r < expect_rows) {
        EXPECT_EQ(status[r], SQL_ROW_SUCCESS);
        EXPECT_EQ(name[r], names[s.first - 1 + r]);
        EXPECT_EQ(name_len[r], static_cast<SQLLEN>(names[s.first - 1 + r].size()));
      } else {
        EXPECT_EQ(status[r], SQL_ROW_NOROW);
      }
    }
  }
  // A bookmark taken from row 2 of the rowset (row 3 of the result), then fetched again
  // with offsets from it.
  ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_ABSOLUTE, 2), SQL_SUCCESS);
  SQLINTEGER kept = mark[1];
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_FETCH_BOOKMARK_PTR, &kept, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_LAST, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_BOOKMARK, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(name[0], names[2]);
  ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_BOOKMARK, 2), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(name[0], names[4]);
  EXPECT_EQ(SQLFetchScroll(st_, SQL_FETCH_BOOKMARK, 10), SQL_NO_DATA);

  // A forward-only cursor refuses to scroll a local result, as a server one.
  SQLFreeStmt(st_, SQL_UNBIND);
  SQLFreeStmt(st_, SQL_CLOSE);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_FORWARD_ONLY, 0), SQL_SUCCESS);
  open();
  EXPECT_EQ(SQLFetchScroll(st_, SQL_FETCH_LAST, 0), SQL_ERROR);
  EXPECT_EQ(state(), "HY106");
  EXPECT_EQ(SQLFetchScroll(st_, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
}

// SQLGetTypeInfo scrolled with a rowset of one: LAST is the last type, FIRST the first,
// PRIOR from the first SQL_NO_DATA, and SQLFetch after a scroll goes on from it.
TEST_P(Results, TypeInfoScrollsOneRowAtATime) {
  connect();
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLGetTypeInfo(st_, SQL_ALL_TYPES), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  std::vector<std::string> forward;
  char name[64];
  SQLLEN len = 0;
  while (SQLFetch(st_) == SQL_SUCCESS) {
    ASSERT_EQ(SQLGetData(st_, 1, SQL_C_CHAR, name, sizeof name, &len), SQL_SUCCESS);
    forward.push_back(name);
  }
  ASSERT_GT(forward.size(), 3u);
  auto at = [&](SQLSMALLINT orientation, SQLLEN offset) -> std::string {
    SQLRETURN rc = SQLFetchScroll(st_, orientation, offset);
    if (rc == SQL_NO_DATA) return "(no data)";
    EXPECT_EQ(rc, SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(SQLGetData(st_, 1, SQL_C_CHAR, name, sizeof name, &len), SQL_SUCCESS);
    return name;
  };
  EXPECT_EQ(at(SQL_FETCH_LAST, 0), forward.back());
  EXPECT_EQ(at(SQL_FETCH_NEXT, 0), "(no data)");
  EXPECT_EQ(at(SQL_FETCH_PRIOR, 0), forward.back());
  EXPECT_EQ(at(SQL_FETCH_FIRST, 0), forward[0]);
  EXPECT_EQ(at(SQL_FETCH_PRIOR, 0), "(no data)");
  EXPECT_EQ(SQLFetch(st_), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(st_, 1, SQL_C_CHAR, name, sizeof name, &len), SQL_SUCCESS);
  EXPECT_EQ(name, forward[0]);
  EXPECT_EQ(at(SQL_FETCH_ABSOLUTE, 3), forward[2]);
  EXPECT_EQ(SQLFetch(st_), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(st_, 1, SQL_C_CHAR, name, sizeof name, &len), SQL_SUCCESS);
  EXPECT_EQ(name, forward[3]);
  EXPECT_EQ(at(SQL_FETCH_ABSOLUTE, -1), forward.back());
  EXPECT_EQ(SQLFetch(st_), SQL_NO_DATA);
}

// ------------------------------------------------------------------ parameter arrays

// An array of five inserts whose rows 1, 3, 5 or all collide with a key already there: each
// failing row has its status and its diagnostic with its row number, the call says so, and
// every row is processed, the failing ones too.
TEST_P(Results, ParameterArrayReportsEveryFailingRow) {
  connect();
  sql("CREATE TABLE arr (id INTEGER PRIMARY KEY, v VARCHAR(10))");
  struct Case {
    std::vector<int> failing;
    SQLRETURN rc;
  } cases[] = {
      {{1}, SQL_SUCCESS_WITH_INFO},    {{3}, SQL_SUCCESS_WITH_INFO}, {{5}, SQL_SUCCESS_WITH_INFO},
      {{2, 5}, SQL_SUCCESS_WITH_INFO}, {{1, 2, 3, 4, 5}, SQL_ERROR}, {{}, SQL_SUCCESS},
  };
  for (int direct = 0; direct < 2; direct++)
    for (const Case& k : cases) {
      std::string label = direct ? "SQLExecDirect, " : "SQLExecute, ";
      for (int f : k.failing) label += std::to_string(f) + " ";
      SCOPED_TRACE("failing rows: " + label);
      sql("DELETE FROM arr");
      for (int f : k.failing) sql("INSERT INTO arr VALUES (" + std::to_string(f) + ", 'old')");
      SQLFreeStmt(st_, SQL_CLOSE);
      SQLFreeStmt(st_, SQL_RESET_PARAMS);
      SQLINTEGER ids[5] = {1, 2, 3, 4, 5};
      char vals[5][11] = {"new", "new", "new", "new", "new"};
      SQLLEN val_ind[5] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
      SQLUSMALLINT status[5];
      SQLULEN processed = 99;
      ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)5, 0), SQL_SUCCESS);
      ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
      ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr),
                SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(st_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, vals, 11, val_ind),
                SQL_SUCCESS);
      if (direct) {
        EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"INSERT INTO arr VALUES (?, ?)", SQL_NTS), k.rc)
            << diags(SQL_HANDLE_STMT, st_);
      } else {
        ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)"INSERT INTO arr VALUES (?, ?)", SQL_NTS), SQL_SUCCESS);
        EXPECT_EQ(SQLExecute(st_), k.rc) << diags(SQL_HANDLE_STMT, st_);
      }
      std::vector<SQLLEN> diag_rows;
      for (SQLSMALLINT i = 1; i < 20; i++) {
        SQLLEN row = 0;
        if (!SQL_SUCCEEDED(SQLGetDiagField(SQL_HANDLE_STMT, st_, i, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr))) break;
        diag_rows.push_back(row);
      }
      std::vector<SQLLEN> want_rows(k.failing.begin(), k.failing.end());
      EXPECT_EQ(diag_rows, want_rows) << diags(SQL_HANDLE_STMT, st_);
      for (int r = 1; r <= 5; r++) {
        const bool fails = std::find(k.failing.begin(), k.failing.end(), r) != k.failing.end();
        EXPECT_EQ(status[r - 1], fails ? SQL_PARAM_ERROR : SQL_PARAM_SUCCESS) << "row " << r;
      }
      EXPECT_EQ(std::to_string(5 - k.failing.size()), sqlite_one("SELECT count(*) FROM arr WHERE v = 'new'"));
      EXPECT_EQ(processed, 5u);
      EXPECT_EQ(sqlite_one("SELECT count(*) FROM arr"), "5");
    }
  SQLSetStmtAttr(st_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
}

// Rows of an array UPDATE that match nothing are not errors; a searched UPDATE or DELETE that
// changes nothing is SQL_NO_DATA for an ODBC 3 application, 01S03 for an ODBC 2 one.
TEST_P(Results, StatementsChangingNothingAreNoData) {
  connect();
  sql("CREATE TABLE upd (id INTEGER PRIMARY KEY, v INTEGER)");
  sql("INSERT INTO upd VALUES (1, 0), (2, 0), (3, 0)");
  SQLINTEGER vals[4] = {10, 20, 30, 40};
  SQLINTEGER ids[4] = {1, 99, 3, 98};
  SQLUSMALLINT status[4];
  SQLULEN processed = 0;
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)4, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, vals, 0, nullptr);
  SQLBindParameter(st_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr);
  ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)"UPDATE upd SET v = ? WHERE id = ?", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(processed, 4u);
  for (int r = 0; r < 4; r++) EXPECT_EQ(status[r], SQL_PARAM_SUCCESS) << "row " << r + 1;
  SQLLEN count = -5;
  EXPECT_EQ(SQLRowCount(st_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 2);
  EXPECT_EQ(sqlite_rows("SELECT id, v FROM upd ORDER BY id"), (std::vector<std::string>{"1|10", "2|0", "3|30"}));
  // No row of the array changes anything: the call changes nothing.
  ids[0] = 97, ids[2] = 96;
  EXPECT_EQ(SQLExecute(st_), SQL_NO_DATA) << diags(SQL_HANDLE_STMT, st_);
  for (int r = 0; r < 4; r++) EXPECT_EQ(status[r], SQL_PARAM_SUCCESS) << "row " << r + 1;
  SQLSetStmtAttr(st_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
  SQLSetStmtAttr(st_, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
  SQLFreeStmt(st_, SQL_RESET_PARAMS);

  for (const char* text : {"UPDATE upd SET v = 5 WHERE id > 100", "DELETE FROM upd WHERE id > 100"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)text, SQL_NTS), SQL_NO_DATA) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(SQLRowCount(st_, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 0);
  }
  EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"UPDATE upd SET v = 7 WHERE id = 2", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(sqlite_one("SELECT v FROM upd WHERE id = 2"), "7");

  disconnect();
  connect(SQL_OV_ODBC2);
  EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"UPDATE upd SET v = 5 WHERE id > 100", SQL_NTS), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(state(), "01S03");
}

// A server that stops answering in the middle of an array: the execution ends after one
// time-out, not one per row, and the rows not run are marked unused.
TEST_P(Results, SilentServerEndsTheArrayAtOneTimeout) {
  // A server that does not tell its lock wait: the connection's time-out alone bounds the wait.
  options_.args = {"--fault-logins", "--fault", "untold_lock_wait"};
  connect();
  sql("CREATE TABLE quiet (id INTEGER PRIMARY KEY)");
  disconnect();
  // The session's requests: the login, the prepare, then the first execute goes unanswered.
  connect(SQL_OV_ODBC3, "fault_silence_reply@3");
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_CONNECTION_TIMEOUT, (SQLPOINTER)2, 0), SQL_SUCCESS);
  // 20 rows: a time-out per row would take 40 s, one for the execution 2 s; the bound
  // between them leaves a loaded machine its time.
  constexpr int kRows = 20;
  SQLINTEGER ids[kRows];
  SQLUSMALLINT status[kRows];
  for (int r = 0; r < kRows; r++) {
    ids[r] = r + 1;
    status[r] = 99;
  }
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)kRows, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
  SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr);
  ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)"INSERT INTO quiet VALUES (?)", SQL_NTS), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, st_);
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SQLExecute(st_), SQL_ERROR);
  const double took = std::chrono::duration<double>(std::chrono::steady_clock::now() - start).count();
  EXPECT_LT(took, 20.0) << "one deadline for the execution";
  EXPECT_EQ(state(), "08S01");
  EXPECT_EQ(status[0], SQL_PARAM_ERROR);
  // The rows went ahead of their replies: each one sent is an outcome not known (an error,
  // 08S01), never a success and never "not run".
  for (int r = 1; r < kRows; r++) EXPECT_EQ(status[r], SQL_PARAM_ERROR) << "row " << r + 1;
}

// ------------------------------------------------------------------ truncation

// A 100- and a 6000-character value in columns of every kind, bound with room for 50 characters (or 51
// bytes): the length is the whole value's (or SQL_NO_TOTAL), the buffer holds what fits and
// SQLFetch says 01004.
TEST_P(Results, TruncatedBoundValuesAreReported) {
  connect();
  for (const int size : {100, 6000}) {
    SCOPED_TRACE("value of " + std::to_string(size));
    SQLFreeStmt(st_, SQL_CLOSE);
    const std::string table = "trunc" + std::to_string(size);
    sql("CREATE TABLE " + table + " (lt TEXT, vt VARCHAR(8000), lb BLOB, vb VARBINARY(8000), nt NVARCHAR(8000))");
    const std::string value = [size] {
      std::string s;
      for (int i = 0; i < size; i++) s += static_cast<char>('A' + i % 26);
      return s;
    }();
    sql("INSERT INTO " + table + " VALUES ('" + value + "', '" + value + "', CAST('" + value + "' AS BLOB), CAST('" +
        value + "' AS BLOB), '" + value + "')");
    const std::string n = std::to_string(size);
    ASSERT_EQ(sqlite_one("SELECT length(lt), length(vt), length(lb), length(vb), length(nt) FROM " + table),
              n + "|" + n + "|" + n + "|" + n + "|" + n);
    struct Case {
      int column;
      SQLSMALLINT ctype;
      SQLLEN buflen;
      SQLLEN length;  // the whole value's; SQL_NO_TOTAL accepted for wide long text
      SQLLEN copied;  // bytes of value in the buffer
    } cases[] = {
        {1, SQL_C_CHAR, 51, size, 50},        {2, SQL_C_CHAR, 51, size, 50},
        {5, SQL_C_CHAR, 51, size, 50},        {1, SQL_C_WCHAR, 102, 2 * size, 100},
        {2, SQL_C_WCHAR, 102, 2 * size, 100}, {5, SQL_C_WCHAR, 102, 2 * size, 100},
        {3, SQL_C_BINARY, 51, size, 51},      {4, SQL_C_BINARY, 51, size, 51},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE("column " + std::to_string(k.column) + " ctype " + std::to_string(k.ctype));
      SQLFreeStmt(st_, SQL_CLOSE);
      SQLFreeStmt(st_, SQL_UNBIND);
      const std::string select = "SELECT lt, vt, lb, vb, nt FROM " + table;
      ASSERT_EQ(SQLExecDirect(st_, (SQLCHAR*)select.c_str(), SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
      std::vector<char> buf(static_cast<size_t>(k.buflen) + 8, '\x7f');
      SQLLEN len = 0;
      ASSERT_EQ(SQLBindCol(st_, static_cast<SQLUSMALLINT>(k.column), k.ctype, buf.data(), k.buflen, &len), SQL_SUCCESS);
      EXPECT_EQ(SQLFetch(st_), SQL_SUCCESS_WITH_INFO) << diags(SQL_HANDLE_STMT, st_);
      EXPECT_EQ(state(), "01004");
      if (k.ctype == SQL_C_WCHAR)
        EXPECT_TRUE(len == k.length || len == SQL_NO_TOTAL) << len;
      else
        EXPECT_EQ(len, k.length);
      if (k.ctype == SQL_C_CHAR) {
        EXPECT_EQ(std::string(buf.data()), value.substr(0, static_cast<size_t>(k.copied)));
      } else if (k.ctype == SQL_C_WCHAR) {
        std::string narrow;
        for (SQLLEN i = 0; i + 1 < k.copied + 2; i += 2) {
          char16_t u;
          memcpy(&u, buf.data() + i, 2);
          if (!u) break;
          narrow += static_cast<char>(u);
        }
        EXPECT_EQ(narrow, value.substr(0, static_cast<size_t>(k.copied / 2)));
      } else {
        EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(k.copied)),
                  value.substr(0, static_cast<size_t>(k.copied)));
        EXPECT_EQ(buf[static_cast<size_t>(k.buflen)], '\x7f') << "nothing past the buffer";
      }
    }
  }
}

// SQLGetData: NULL without an indicator is 22002; buffers of one byte (or none) for text say
// 01004 with the whole length, and write no more than they may.
TEST_P(Results, GetDataSmallBuffersAndNullWithoutIndicator) {
  connect();
  sql("CREATE TABLE gd (t VARCHAR(20), n VARCHAR(20), l TEXT)");
  sql("INSERT INTO gd VALUES ('hello', NULL, 'a long enough text')");
  auto open = [&] {
    SQLFreeStmt(st_, SQL_CLOSE);
    ASSERT_EQ(SQLExecDirect(st_, (SQLCHAR*)"SELECT t, n, l FROM gd", SQL_NTS), SQL_SUCCESS);
    ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS);
  };
  open();
  char buf[8] = "xxxxxxx";
  EXPECT_EQ(SQLGetData(st_, 2, SQL_C_CHAR, buf, sizeof buf, nullptr), SQL_ERROR);
  EXPECT_EQ(state(), "22002");
  struct Case {
    int column;
    SQLSMALLINT ctype;
    SQLLEN buflen;
    SQLLEN length;
  } cases[] = {
      {1, SQL_C_CHAR, 1, 5},  {1, SQL_C_CHAR, 0, 5},  {1, SQL_C_WCHAR, 1, 10},
      {3, SQL_C_CHAR, 1, 18}, {3, SQL_C_CHAR, 0, 18}, {3, SQL_C_WCHAR, 1, 36},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE("column " + std::to_string(k.column) + " ctype " + std::to_string(k.ctype) + " buffer " +
                 std::to_string(k.buflen));
    open();
    memset(buf, 'x', sizeof buf);
    SQLLEN len = 0;
    EXPECT_EQ(SQLGetData(st_, static_cast<SQLUSMALLINT>(k.column), k.ctype, buf, k.buflen, &len), SQL_SUCCESS_WITH_INFO)
        << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(state(), "01004");
    EXPECT_TRUE(len == k.length || (k.ctype == SQL_C_WCHAR && len == SQL_NO_TOTAL)) << len;
    if (k.ctype == SQL_C_CHAR && k.buflen == 1) EXPECT_EQ(buf[0], 0);
    EXPECT_EQ(buf[k.buflen == 1 && k.ctype == SQL_C_CHAR ? 1 : 0], 'x') << "nothing past the buffer";
    // The whole value is still there for the next call.
    char whole[64] = {0};
    EXPECT_EQ(SQLGetData(st_, static_cast<SQLUSMALLINT>(k.column), SQL_C_CHAR, whole, sizeof whole, &len), SQL_SUCCESS);
    EXPECT_EQ(whole, sqlite_one(k.column == 1 ? "SELECT t FROM gd" : "SELECT l FROM gd"));
  }
}

// ------------------------------------------------------------------ values applications read

TEST_P(Results, RowCountOfStatementsWithoutRows) {
  connect();
  SQLLEN count = 0;
  exec("CREATE TABLE rc (id INTEGER)");
  EXPECT_EQ(SQLRowCount(st_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, -1);
  exec("INSERT INTO rc VALUES (1)");
  EXPECT_EQ(SQLRowCount(st_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 1);
  exec("DROP TABLE rc");
  EXPECT_EQ(SQLRowCount(st_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, -1);
  EXPECT_EQ(sqlite_one("SELECT count(*) FROM sqlite_master WHERE name = 'rc'"), "0");

  // On an open cursor the count is the last positioned operation's.
  sql("CREATE TABLE pos (id INTEGER PRIMARY KEY, v VARCHAR(10))");
  sql("INSERT INTO pos VALUES (1, 'a'), (2, 'b'), (3, 'c')");
  SQLFreeStmt(st_, SQL_CLOSE);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_KEYSET_DRIVEN, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
  exec("SELECT id, v FROM pos ORDER BY id FOR UPDATE");
  SQLINTEGER id[3];
  SQLLEN id_ind[3];
  char v[3][11];
  SQLLEN v_ind[3];
  SQLBindCol(st_, 1, SQL_C_SLONG, id, 0, id_ind);
  SQLBindCol(st_, 2, SQL_C_CHAR, v, sizeof v[0], v_ind);
  ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(SQLRowCount(st_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, -1) << "a query's count is not available";
  strcpy(v[1], "z");
  v_ind[1] = SQL_NTS;
  ASSERT_EQ(SQLSetPos(st_, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(SQLRowCount(st_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, 1);
  EXPECT_EQ(sqlite_rows("SELECT v FROM pos ORDER BY id"), (std::vector<std::string>{"a", "z", "c"}));
}

// An output-only parameter's indicator is the driver's to write: what it held is not read.
TEST_P(Results, OutputParameterIndicatorIsNotRead) {
  connect();
  SQLINTEGER a = 20, b = 22;
  SQLBIGINT total = 0;
  SQLLEN total_ind = -9;
  SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, nullptr);
  SQLBindParameter(st_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, nullptr);
  SQLBindParameter(st_, 3, SQL_PARAM_OUTPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &total, 0, &total_ind);
  EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"{call add_numbers(?, ?, ?)}", SQL_NTS), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(total, 42);
  EXPECT_EQ(total_ind, 8);
}

// A procedure that returns a value: in {? = call f(?)} the first marker is an output
// parameter that takes the value; the catalog names the procedure a function and its value
// the return value. A procedure that returns none is refused with the server's reason.
TEST_P(Results, ReturnValueMarkerTakesTheValueAProcedureReturns) {
  connect();
  for (const SQLBIGINT n : {SQLBIGINT(21), SQLBIGINT(-4000000000)}) {
    SQLBIGINT ret = 0, in = n;
    SQLLEN ret_ind = -9;
    ASSERT_EQ(SQLBindParameter(st_, 1, SQL_PARAM_OUTPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &ret, 0, &ret_ind),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(st_, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &in, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(st_, (SQLCHAR*)"{?= call twice(?)}", SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(std::to_string(ret), sqlite_value("SELECT " + std::to_string(n) + " * 2"));
    EXPECT_EQ(ret_ind, static_cast<SQLLEN>(sizeof ret));
    SQLFreeStmt(st_, SQL_CLOSE);
    SQLFreeStmt(st_, SQL_RESET_PARAMS);
  }
  // Described: two markers, the first an output of the returned type.
  ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)"{? = call twice(?)}", SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  SQLSMALLINT params = 0;
  EXPECT_EQ(SQLNumParams(st_, &params), SQL_SUCCESS);
  EXPECT_EQ(params, 2);
  SQLSMALLINT type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  EXPECT_EQ(SQLDescribeParam(st_, 1, &type, &size, &digits, &nullable), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(type, SQL_BIGINT);
  SQLHDESC ipd = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(st_, SQL_ATTR_IMP_PARAM_DESC, &ipd, 0, nullptr), SQL_SUCCESS);
  SQLSMALLINT io = 0;
  EXPECT_EQ(SQLGetDescField(ipd, 1, SQL_DESC_PARAMETER_TYPE, &io, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(io, SQL_PARAM_OUTPUT);
  SQLFreeStmt(st_, SQL_CLOSE);

  // A NULL argument returns NULL.
  SQLBIGINT ret = 7, in = 0;
  SQLLEN ret_ind = 0, in_ind = SQL_NULL_DATA;
  SQLBindParameter(st_, 1, SQL_PARAM_OUTPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &ret, 0, &ret_ind);
  SQLBindParameter(st_, 2, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &in, 0, &in_ind);
  ASSERT_EQ(SQLExecDirect(st_, (SQLCHAR*)"{?= call twice(?)}", SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(ret_ind, SQL_NULL_DATA);
  SQLFreeStmt(st_, SQL_CLOSE);
  SQLFreeStmt(st_, SQL_RESET_PARAMS);

  // No value to return: the server's refusal of the text, as for any call it cannot run.
  SQLINTEGER a = 1, b = 2;
  SQLBIGINT total = 0;
  SQLBindParameter(st_, 1, SQL_PARAM_OUTPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &ret, 0, &ret_ind);
  SQLBindParameter(st_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, nullptr);
  SQLBindParameter(st_, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, nullptr);
  SQLBindParameter(st_, 4, SQL_PARAM_OUTPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &total, 0, nullptr);
  EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"{?= call add_numbers(?, ?, ?)}", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state(), "42000");
  EXPECT_NE(diags(SQL_HANDLE_STMT, st_).find("procedure add_numbers returns no value"), std::string::npos)
      << diags(SQL_HANDLE_STMT, st_);
  SQLFreeStmt(st_, SQL_RESET_PARAMS);

  // The catalog: a function, whose value is the return value.
  ASSERT_EQ(SQLProcedures(st_, nullptr, 0, nullptr, 0, (SQLCHAR*)"twice", SQL_NTS), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, st_);
  ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS);
  SQLSMALLINT kind = 0;
  SQLLEN ind = 0;
  EXPECT_EQ(SQLGetData(st_, 8, SQL_C_SSHORT, &kind, 0, &ind), SQL_SUCCESS);
  EXPECT_EQ(kind, SQL_PT_FUNCTION);
  SQLFreeStmt(st_, SQL_CLOSE);
  ASSERT_EQ(SQLProcedureColumns(st_, nullptr, 0, nullptr, 0, (SQLCHAR*)"twice", SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, st_);
  std::vector<std::pair<std::string, SQLSMALLINT>> cols;
  while (SQLFetch(st_) == SQL_SUCCESS) {
    char name[64] = {0};
    SQLSMALLINT column_type = 0;
    SQLGetData(st_, 4, SQL_C_CHAR, name, sizeof name, &ind);
    SQLGetData(st_, 5, SQL_C_SSHORT, &column_type, 0, &ind);
    cols.emplace_back(name, column_type);
  }
  SQLFreeStmt(st_, SQL_CLOSE);
  EXPECT_EQ(cols,
            (std::vector<std::pair<std::string, SQLSMALLINT>>{{"return", SQL_RETURN_VALUE}, {"n", SQL_PARAM_INPUT}}));
}

// The two attributes that shape what a fetch hands over are kept as set; a maximum length
// past what the driver holds is kept as the largest one it does (01S02).
TEST_P(Results, MaxLengthAndRetrieveDataAreKept) {
  connect();
  struct Case {
    SQLINTEGER attr;
    SQLULEN asked, used;
    SQLRETURN rc;
  } cases[] = {{SQL_ATTR_MAX_LENGTH, 10, 10, SQL_SUCCESS},
               {SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF, SQL_RD_OFF, SQL_SUCCESS},
               {SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON, SQL_RD_ON, SQL_SUCCESS},
               {SQL_ATTR_MAX_LENGTH, 0, 0, SQL_SUCCESS}};
  for (const Case& k : cases) {
    SCOPED_TRACE(k.attr);
    EXPECT_EQ(SQLSetStmtAttr(st_, k.attr, (SQLPOINTER)k.asked, 0), k.rc) << diags(SQL_HANDLE_STMT, st_);
    SQLULEN got = 99;
    EXPECT_EQ(SQLGetStmtAttr(st_, k.attr, &got, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(got, k.used);
  }
  if (sizeof(SQLULEN) > 4) {
    EXPECT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_MAX_LENGTH, (SQLPOINTER)(SQLULEN)0x100000000ull, 0), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state(), "01S02");
    SQLULEN got = 0;
    EXPECT_EQ(SQLGetStmtAttr(st_, SQL_ATTR_MAX_LENGTH, &got, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(got, 0x7fffffffu);
  }
}

// The SQLSTATEs of three refusals: an update through a read-only cursor is an error state,
// a GUID parameter is not implemented, and a name copied from an IRD into an explicit
// descriptor can be read back.
TEST_P(Results, RefusalsAndAcceptancesHaveTheirStates) {
  connect();
  sql("CREATE TABLE ro (id INTEGER PRIMARY KEY, v VARCHAR(10))");
  sql("INSERT INTO ro (id, v) VALUES (1, 'a'), (2, 'b')");
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0), SQL_SUCCESS);
  exec("SELECT id, v FROM ro ORDER BY id");
  char v[11];
  SQLLEN v_len = 0;
  SQLBindCol(st_, 2, SQL_C_CHAR, v, sizeof v, &v_len);
  ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
  strcpy(v, "z");
  v_len = SQL_NTS;
  EXPECT_EQ(SQLSetPos(st_, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
  const std::string s = state();
  EXPECT_NE(s.substr(0, 2), "01") << "an error's state is not a warning's";
  EXPECT_EQ(s, "HY092");
  EXPECT_EQ(sqlite_one("SELECT v FROM ro WHERE id = 1"), "a");

  // The IRD copied into an explicit descriptor keeps its names.
  SQLHDESC ird = nullptr, copy = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(st_, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &copy), SQL_SUCCESS);
  ASSERT_EQ(SQLCopyDesc(ird, copy), SQL_SUCCESS) << diags(SQL_HANDLE_DESC, copy);
  char name[32] = {0};
  SQLINTEGER name_len = 0;
  EXPECT_EQ(SQLGetDescField(copy, 2, SQL_DESC_NAME, name, sizeof name, &name_len), SQL_SUCCESS)
      << diags(SQL_HANDLE_DESC, copy);
  EXPECT_STREQ(name, "v");
  SQLFreeHandle(SQL_HANDLE_DESC, copy);
  SQLFreeStmt(st_, SQL_CLOSE);
  SQLFreeStmt(st_, SQL_UNBIND);

  // A GUID parameter: a valid ODBC type the server has no kind for is not implemented
  // (HYC00), not an invalid type (HY004) nor a refused conversion (07006).
  SQLGUID guid = {0x12345678, 0x9abc, 0xdef0, {0x01, 0x23, 0x45, 0x67, 0x89, 0xab, 0xcd, 0xef}};
  EXPECT_EQ(SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_GUID, SQL_GUID, 36, 0, &guid, sizeof guid, nullptr),
            SQL_ERROR);
  EXPECT_EQ(state(), "HYC00");
}

// ------------------------------------------------------------------ the peer as the server

// ORDER BY and GROUP BY ordinals name the select list's columns, also on the queries the
// peer keeps row ids for (every cursor kind): the order is SQLite's for the same text.
TEST_P(Results, OrdinalsNameTheSelectListColumns) {
  connect();
  sql("CREATE TABLE ord (a INTEGER, b INTEGER, c VARCHAR(5))");
  sql("INSERT INTO ord VALUES (1, 30, 'x'), (2, 10, 'y'), (3, 20, 'x'), (4, 10, 'z')");
  const char* queries[] = {
      "SELECT a, b FROM ord ORDER BY 2, 1",
      "SELECT a, b FROM ord ORDER BY 2 DESC, 1 DESC",
      "SELECT * FROM ord ORDER BY 3, 2",
      "SELECT a, b, c FROM ord WHERE a > 1 ORDER BY 3 DESC, 2",
      "SELECT c, count(*) FROM ord GROUP BY 1 ORDER BY 1",
  };
  for (SQLULEN cursor : {SQL_CURSOR_FORWARD_ONLY, SQL_CURSOR_KEYSET_DRIVEN}) {
    SQLFreeStmt(st_, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursor, 0)));
    const SQLULEN concurrency = cursor == SQL_CURSOR_FORWARD_ONLY ? SQL_CONCUR_READ_ONLY : SQL_CONCUR_LOCK;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(st_, SQL_ATTR_CONCURRENCY, (SQLPOINTER)concurrency, 0)));
    for (const char* q : queries) {
      SCOPED_TRACE(std::string(q) + " cursor " + std::to_string(cursor));
      exec(q);
      SQLSMALLINT cols = 0;
      ASSERT_EQ(SQLNumResultCols(st_, &cols), SQL_SUCCESS);
      std::vector<std::string> got;
      while (SQLFetch(st_) == SQL_SUCCESS) {
        std::string row;
        for (SQLUSMALLINT k = 1; k <= static_cast<SQLUSMALLINT>(cols); k++) {
          char buf[64] = {0};
          SQLLEN ind = 0;
          SQLGetData(st_, k, SQL_C_CHAR, buf, sizeof buf, &ind);
          row += std::string(k > 1 ? "|" : "") + (ind == SQL_NULL_DATA ? "NULL" : buf);
        }
        got.push_back(row);
      }
      EXPECT_EQ(got, sqlite_rows(q));
    }
  }
  SQLFreeStmt(st_, SQL_CLOSE);
}

// A text of blanks or comments alone is the server's empty action: prepared and executed
// with no columns and nothing changed.
TEST_P(Results, ABlankStatementIsTheEmptyAction) {
  connect();
  for (const char* text : {" ", "-- nothing", "/* nothing */ ;"}) {
    SCOPED_TRACE(text);
    SQLFreeStmt(st_, SQL_CLOSE);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st_, (SQLCHAR*)text, SQL_NTS))) << diags(SQL_HANDLE_STMT, st_);
    SQLSMALLINT cols = -1;
    EXPECT_EQ(SQLNumResultCols(st_, &cols), SQL_SUCCESS);
    EXPECT_EQ(cols, 0);
    ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)text, SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    cols = -1;
    EXPECT_EQ(SQLNumResultCols(st_, &cols), SQL_SUCCESS);
    EXPECT_EQ(cols, 0);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(st_))) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(SQLMoreResults(st_), SQL_NO_DATA);
  }
}

// A bare NULL in a select list is a short text column: read whole with the columns after
// it, not as a long column in pieces.
TEST_P(Results, ABareNullIsAShortTextColumn) {
  connect();
  sql("CREATE TABLE bn (a INTEGER)");
  sql("INSERT INTO bn VALUES (7)");
  exec("SELECT NULL, a, NULL AS n FROM bn");
  for (SQLUSMALLINT col : {1, 3}) {
    SQLCHAR name[32];
    SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(st_, col, name, sizeof name, &len, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_VARCHAR) << col;
    EXPECT_EQ(size, 255u) << col;
  }
  char first[8] = "?", third[8] = "?";
  SQLINTEGER a = 0;
  SQLLEN i1 = 0, i2 = 0, i3 = 0;
  SQLBindCol(st_, 1, SQL_C_CHAR, first, sizeof first, &i1);
  SQLBindCol(st_, 2, SQL_C_SLONG, &a, 0, &i2);
  SQLBindCol(st_, 3, SQL_C_CHAR, third, sizeof third, &i3);
  ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(i1, SQL_NULL_DATA);
  EXPECT_EQ(a, 7);
  EXPECT_EQ(i3, SQL_NULL_DATA);
  SQLFreeStmt(st_, SQL_UNBIND);
  SQLFreeStmt(st_, SQL_CLOSE);
}

// A searched UPDATE or DELETE of several rows is plain success with its count; the warning
// of several rows changed belongs to positioned operations.
TEST_P(Results, SearchedChangesOfManyRowsArePlainSuccess) {
  connect();
  sql("CREATE TABLE many (a INTEGER)");
  sql("INSERT INTO many VALUES (1), (2), (3)");
  for (const char* text : {"UPDATE many SET a = a + 10", "DELETE FROM many WHERE a > 10"}) {
    SCOPED_TRACE(text);
    EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)text, SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_TRUE(states().empty());
    SQLLEN count = 0;
    EXPECT_EQ(SQLRowCount(st_, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 3);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, Results, testing::ValuesIn(dmtest::kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace dm_results_test
