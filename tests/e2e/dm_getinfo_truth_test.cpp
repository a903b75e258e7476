// What SQLGetInfo says the driver does, done through unixODBC against the peer: one table
// with a row per advertised bit, value or "Y" answer, each performing the action and
// expecting it to work. A bit the driver advertises without a row fails the test; what it
// does not advertise is not run. (The scalar function masks have their own table in
// dm_escape_test.cpp.)
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace {

using dmtest::diags;

// A login of 31 bytes, the longest the driver takes.
const std::string kLongUser(31, 'u');

class Truth : public dmtest::Connected {
 protected:
  void SetUp() override { options_.users = "alice:pw1\nbob:\n" + kLongUser + ":pw1\n"; }
  void TearDown() override {
    for (SQLHSTMT s : extra_) SQLFreeHandle(SQL_HANDLE_STMT, s);
    extra_.clear();
    Connected::TearDown();
  }

 public:
  using dmtest::Connected::sql;
  // A statement of its own, freed at the end.
  SQLHSTMT stmt() {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    extra_.push_back(s);
    return s;
  }
  // Every statement of the rows before freed (their cursors closed), and the rows of tr
  // restored through the driver: (1, 'x'), (2, 'y'), (3, 'z').
  void reset() {
    for (SQLHSTMT s : extra_) SQLFreeHandle(SQL_HANDLE_STMT, s);
    extra_.clear();
    run("DELETE FROM tr");
    run("INSERT INTO tr VALUES (1, 'x'), (2, 'y'), (3, 'z')");
  }
  // A statement run on a statement of its own.
  void run(const char* text) {
    SQLHSTMT s = stmt();
    const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)text, SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << text << diags(SQL_HANDLE_STMT, s);
  }
  std::string file_one(const std::string& q) { return sqlite_one(q); }
  SQLHDBC dbc() { return dbc_; }
  SQLHENV env() { return env_; }

 private:
  std::vector<SQLHSTMT> extra_;
};

bool ok(SQLRETURN rc) { return SQL_SUCCEEDED(rc); }

#define RUN(h, call) ASSERT_TRUE(ok(call)) << #call << "\n" << diags(SQL_HANDLE_STMT, h)

void set(SQLHSTMT s, SQLINTEGER attr, SQLULEN v) {
  ASSERT_EQ(SQLSetStmtAttr(s, attr, reinterpret_cast<SQLPOINTER>(v), 0), SQL_SUCCESS)
      << attr << "=" << v << " " << diags(SQL_HANDLE_STMT, s);
}

std::string text_of(SQLHSTMT s, SQLUSMALLINT col) {
  char buf[256] = {0};
  SQLLEN ind = 0;
  const SQLRETURN rc = SQLGetData(s, col, SQL_C_CHAR, buf, sizeof buf, &ind);
  if (!ok(rc)) return "(error) " + diags(SQL_HANDLE_STMT, s);
  return ind == SQL_NULL_DATA ? "NULL" : buf;
}

// The rows of a text run as a batch of results: each result's first column or row count.
std::vector<std::string> batch_results(Truth& t, const char* text) {
  std::vector<std::string> out;
  SQLHSTMT s = t.stmt();
  EXPECT_TRUE(ok(SQLExecDirect(s, (SQLCHAR*)text, SQL_NTS))) << diags(SQL_HANDLE_STMT, s);
  do {
    SQLSMALLINT cols = 0;
    SQLNumResultCols(s, &cols);
    if (cols > 0) {
      while (SQLFetch(s) == SQL_SUCCESS) out.push_back(text_of(s, 1));
    } else {
      SQLLEN n = -1;
      SQLRowCount(s, &n);
      out.push_back("count " + std::to_string(n));
    }
  } while (SQLMoreResults(s) == SQL_SUCCESS);
  return out;
}

// A positioned change through a cursor of the given type: the first row is fetched and
// changed WHERE CURRENT OF the cursor's name.
void positioned(Truth& t, const char* change, SQLULEN cursor, const char* query = "SELECT id, v FROM tr ORDER BY id") {
  t.reset();
  SQLHSTMT q = t.stmt();
  set(q, SQL_ATTR_CURSOR_TYPE, cursor);
  RUN(q, SQLSetCursorName(q, (SQLCHAR*)"TRUTH_C", SQL_NTS));
  RUN(q, SQLExecDirect(q, (SQLCHAR*)query, SQL_NTS));
  RUN(q, SQLFetch(q));
  SQLHSTMT u = t.stmt();
  RUN(u, SQLExecDirect(u, (SQLCHAR*)change, SQL_NTS));
  SQLLEN n = 0;
  EXPECT_EQ(SQLRowCount(u, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 1);
  SQLFreeStmt(q, SQL_CLOSE);
}

void positioned_update(Truth& t, SQLULEN cursor) {
  positioned(t, "UPDATE tr SET v = 'changed' WHERE CURRENT OF TRUTH_C", cursor);
  EXPECT_EQ(t.file_one("SELECT v FROM tr WHERE id = 1"), "changed");
}
void positioned_delete(Truth& t, SQLULEN cursor) {
  positioned(t, "DELETE FROM tr WHERE CURRENT OF TRUTH_C", cursor);
  EXPECT_EQ(t.file_one("SELECT count(*) FROM tr WHERE id = 1"), "0");
}
void select_for_update(Truth& t) {
  positioned(t, "UPDATE tr SET v = 'locked' WHERE CURRENT OF TRUTH_C", SQL_CURSOR_FORWARD_ONLY,
             "SELECT id, v FROM tr ORDER BY id FOR UPDATE");
  EXPECT_EQ(t.file_one("SELECT v FROM tr WHERE id = 1"), "locked");
}

// A scrollable cursor of the type over tr; its last row is the last of the file.
void scroll(Truth& t, SQLULEN cursor, SQLULEN keyset = 0) {
  t.reset();
  SQLHSTMT s = t.stmt();
  set(s, SQL_ATTR_CURSOR_TYPE, cursor);
  if (keyset) set(s, SQL_ATTR_KEYSET_SIZE, keyset);
  SQLULEN got = 0;
  EXPECT_EQ(SQLGetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, &got, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(got, cursor) << "the type is kept, not changed";
  RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id FROM tr ORDER BY id", SQL_NTS));
  if (cursor == SQL_CURSOR_FORWARD_ONLY) {
    RUN(s, SQLFetchScroll(s, SQL_FETCH_NEXT, 0));
    EXPECT_EQ(text_of(s, 1), "1");
    return;
  }
  RUN(s, SQLFetchScroll(s, SQL_FETCH_LAST, 0));
  EXPECT_EQ(text_of(s, 1), "3");
  RUN(s, SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 2));
  EXPECT_EQ(text_of(s, 1), "2");
}

// A keyset cursor open for change with a rowset of 2 rows, id and v bound.
struct Rowset {
  SQLHSTMT s;
  SQLINTEGER id[2] = {};
  SQLLEN id_ind[2] = {};
  char v[2][16] = {};
  SQLLEN v_ind[2] = {};
  explicit Rowset(Truth& t) : s((t.reset(), t.stmt())) {
    set(s, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    set(s, SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
    set(s, SQL_ATTR_ROW_ARRAY_SIZE, 2);
    EXPECT_TRUE(ok(SQLExecDirect(s, (SQLCHAR*)"SELECT id, v FROM tr ORDER BY id", SQL_NTS)))
        << diags(SQL_HANDLE_STMT, s);
    SQLBindCol(s, 1, SQL_C_SLONG, id, 0, id_ind);
    SQLBindCol(s, 2, SQL_C_CHAR, v, sizeof v[0], v_ind);
    EXPECT_TRUE(ok(SQLFetchScroll(s, SQL_FETCH_FIRST, 0))) << diags(SQL_HANDLE_STMT, s);
  }
};

void pos_operation(Truth& t, SQLUSMALLINT op, SQLUSMALLINT lock = SQL_LOCK_NO_CHANGE) {
  Rowset r(t);
  switch (op) {
    case SQL_POSITION:
      SQLFreeStmt(r.s, SQL_UNBIND);
      RUN(r.s, SQLSetPos(r.s, 2, SQL_POSITION, lock));
      EXPECT_EQ(text_of(r.s, 2), "y");
      break;
    case SQL_REFRESH:
      t.run("UPDATE tr SET v = 'fresh' WHERE id = 1");
      RUN(r.s, SQLSetPos(r.s, 1, SQL_REFRESH, lock));
      EXPECT_STREQ(r.v[0], "fresh");
      break;
    case SQL_UPDATE:
      strcpy(r.v[1], "new");
      r.v_ind[1] = SQL_NTS;
      RUN(r.s, SQLSetPos(r.s, 2, SQL_UPDATE, lock));
      EXPECT_EQ(t.file_one("SELECT v FROM tr WHERE id = 2"), "new");
      break;
    case SQL_DELETE:
      RUN(r.s, SQLSetPos(r.s, 1, SQL_DELETE, lock));
      EXPECT_EQ(t.file_one("SELECT count(*) FROM tr"), "2");
      break;
    case SQL_ADD:
      r.id[0] = 9;
      strcpy(r.v[0], "added");
      r.v_ind[0] = SQL_NTS;
      RUN(r.s, SQLSetPos(r.s, 1, SQL_ADD, lock));
      EXPECT_EQ(t.file_one("SELECT v FROM tr WHERE id = 9"), "added");
      break;
  }
}

void getdata(Truth& t, SQLUINTEGER bit) {
  t.reset();
  SQLHSTMT s = t.stmt();
  if (bit == SQL_GD_BLOCK) {
    set(s, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
    set(s, SQL_ATTR_ROW_ARRAY_SIZE, 2);
  }
  RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id, v FROM tr ORDER BY id", SQL_NTS));
  SQLINTEGER ids[2] = {};
  char text[16] = {0};
  SQLLEN ind[2] = {};
  switch (bit) {
    case SQL_GD_ANY_COLUMN:  // an unbound column before a bound one
      SQLBindCol(s, 2, SQL_C_CHAR, text, sizeof text, ind);
      RUN(s, SQLFetch(s));
      EXPECT_EQ(text_of(s, 1), "1");
      break;
    case SQL_GD_ANY_ORDER:
      RUN(s, SQLFetch(s));
      EXPECT_EQ(text_of(s, 2), "x");
      EXPECT_EQ(text_of(s, 1), "1");
      break;
    case SQL_GD_BLOCK:
      SQLBindCol(s, 1, SQL_C_SLONG, ids, 0, ind);
      RUN(s, SQLFetchScroll(s, SQL_FETCH_NEXT, 0));
      RUN(s, SQLSetPos(s, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE));
      EXPECT_EQ(text_of(s, 2), "y");
      break;
  }
}

void param_array_counts(Truth& t, SQLUINTEGER value) {
  t.reset();
  SQLHSTMT s = t.stmt();
  SQLINTEGER ids[3] = {1, 2, 3};
  SQLULEN done = 0;
  set(s, SQL_ATTR_PARAMSET_SIZE, 3);
  SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &done, 0);
  RUN(s, SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr));
  RUN(s, SQLExecDirect(s, (SQLCHAR*)"UPDATE tr SET v = 'p' WHERE id <= ?", SQL_NTS));
  EXPECT_EQ(done, 3u);
  SQLLEN n = 0;
  EXPECT_EQ(SQLRowCount(s, &n), SQL_SUCCESS);
  if (value == SQL_PARC_NO_BATCH) {
    EXPECT_EQ(n, 1 + 2 + 3) << "one count, summed over the sets";
    EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA);
  } else {
    EXPECT_EQ(n, 1) << "the first set's count";
    ASSERT_EQ(SQLMoreResults(s), SQL_SUCCESS);
    EXPECT_EQ(SQLRowCount(s, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 2);
  }
}

void cursor_name_length(Truth& t, SQLUINTEGER value) {
  SQLHSTMT s = t.stmt();
  const std::string name(value, 'C');
  RUN(s, SQLSetCursorName(s, (SQLCHAR*)name.c_str(), SQL_NTS));
  char back[128] = {0};
  SQLSMALLINT len = 0;
  RUN(s, SQLGetCursorName(s, (SQLCHAR*)back, sizeof back, &len));
  EXPECT_EQ(std::string(back), name);
}

void user_name_length(Truth& t, SQLUINTEGER value) {
  ASSERT_EQ(value, kLongUser.size()) << "the peer knows a user of the length advertised";
  SQLHDBC c = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, t.env(), &c), SQL_SUCCESS);
  const std::string in = "DSN=kvn_dsn;UID=" + kLongUser + ";PWD=pw1";
  const SQLRETURN rc =
      SQLDriverConnect(c, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  EXPECT_TRUE(ok(rc)) << diags(SQL_HANDLE_DBC, c);
  char user[64] = {0};
  SQLSMALLINT len = 0;
  if (ok(rc)) {
    EXPECT_EQ(SQLGetInfo(c, SQL_USER_NAME, user, sizeof user, &len), SQL_SUCCESS);
    EXPECT_EQ(std::string(user), kLongUser);
    SQLDisconnect(c);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, c);
}

// A table and a column of the name length advertised, made and read back.
void name_length(Truth& t, SQLUINTEGER value, bool table) {
  const std::string name = std::string(value - 1, table ? 't' : 'c') + "1";
  SQLHSTMT s = t.stmt();
  const std::string create = table ? "CREATE TABLE " + name + " (c INTEGER)"
                                   : "CREATE TABLE names_" + std::to_string(value) + " (" + name + " INTEGER)";
  RUN(s, SQLExecDirect(s, (SQLCHAR*)create.c_str(), SQL_NTS));
  const std::string q = table ? "SELECT c FROM " + name : "SELECT " + name + " FROM names_" + std::to_string(value);
  RUN(s, SQLExecDirect(s, (SQLCHAR*)q.c_str(), SQL_NTS));
  char col[128] = {0};
  SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  RUN(s, SQLDescribeCol(s, 1, (SQLCHAR*)col, sizeof col, &len, &type, &size, &digits, &nullable));
  if (!table) EXPECT_EQ(std::string(col), name);
  SQLFreeStmt(s, SQL_CLOSE);
}

void transactions(Truth& t) {
  t.reset();
  ASSERT_EQ(SQLSetConnectAttr(t.dbc(), SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
  SQLHSTMT s = t.stmt();
  RUN(s, SQLExecDirect(s, (SQLCHAR*)"CREATE TABLE txn_made (x INTEGER)", SQL_NTS));
  RUN(s, SQLExecDirect(s, (SQLCHAR*)"INSERT INTO tr VALUES (50, 'gone')", SQL_NTS));
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, t.dbc(), SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(t.file_one("SELECT count(*) FROM tr WHERE id = 50"), "0");
  EXPECT_EQ(t.file_one("SELECT count(*) FROM sqlite_master WHERE name = 'txn_made'"), "0");
  EXPECT_EQ(SQLSetConnectAttr(t.dbc(), SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0), SQL_SUCCESS);
}

void async_statement(Truth& t) {
  t.reset();
  SQLHSTMT s = t.stmt();
  set(s, SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON);
  SQLRETURN rc;
  int polls = 0;
  while ((rc = SQLExecDirect(s, (SQLCHAR*)"SELECT count(*) FROM tr", SQL_NTS)) == SQL_STILL_EXECUTING && polls < 100000)
    polls++;
  RUN(s, rc);
  RUN(s, SQLFetch(s));
  EXPECT_EQ(text_of(s, 1), "3");
  // The setting is the connection's: later statements run as before.
  SQLFreeStmt(s, SQL_CLOSE);
  set(s, SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF);
}

enum Kind { MASK, VALUE16, VALUE32, YES };

struct Claim {
  SQLUSMALLINT info;
  const char* info_name;
  Kind kind;
  SQLUINTEGER bit;  // MASK: the bit claimed; others unused
  std::function<void(Truth&, SQLUINTEGER)> act;
};

#define ID(x) x, #x

const std::vector<Claim>& claims() {
  static const std::vector<Claim> kClaims = {
      // Batches: two statements in one text, each with its result.
      {ID(SQL_BATCH_SUPPORT), MASK, SQL_BS_SELECT_EXPLICIT,
       [](Truth& t, SQLUINTEGER) {
         EXPECT_EQ(batch_results(t, "SELECT 1; SELECT 2"), (std::vector<std::string>{"1", "2"}));
       }},
      {ID(SQL_BATCH_SUPPORT), MASK, SQL_BS_ROW_COUNT_EXPLICIT,
       [](Truth& t, SQLUINTEGER) {
         t.reset();
         EXPECT_EQ(batch_results(t, "UPDATE tr SET v = v WHERE id = 1; UPDATE tr SET v = v"),
                   (std::vector<std::string>{"count 1", "count 3"}));
       }},
      {ID(SQL_BATCH_ROW_COUNT), MASK, SQL_BRC_EXPLICIT,
       [](Truth& t, SQLUINTEGER) {
         t.reset();
         EXPECT_EQ(batch_results(t, "DELETE FROM tr WHERE id = 1; DELETE FROM tr"),
                   (std::vector<std::string>{"count 1", "count 2"}));
       }},
      {ID(SQL_MULT_RESULT_SETS), YES, 0,
       [](Truth& t, SQLUINTEGER) {
         EXPECT_EQ(batch_results(t, "SELECT 'a'; SELECT 'b'"), (std::vector<std::string>{"a", "b"}));
       }},
      {ID(SQL_PARAM_ARRAY_ROW_COUNTS), VALUE32, 0, param_array_counts},

      // Forward-only cursors.
      {ID(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1), MASK, SQL_CA1_NEXT,
       [](Truth& t, SQLUINTEGER) { scroll(t, SQL_CURSOR_FORWARD_ONLY); }},
      {ID(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1), MASK, SQL_CA1_POSITIONED_UPDATE,
       [](Truth& t, SQLUINTEGER) { positioned_update(t, SQL_CURSOR_FORWARD_ONLY); }},
      {ID(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1), MASK, SQL_CA1_POSITIONED_DELETE,
       [](Truth& t, SQLUINTEGER) { positioned_delete(t, SQL_CURSOR_FORWARD_ONLY); }},
      {ID(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1), MASK, SQL_CA1_SELECT_FOR_UPDATE,
       [](Truth& t, SQLUINTEGER) { select_for_update(t); }},
      {ID(SQL_POSITIONED_STATEMENTS), MASK, SQL_PS_POSITIONED_DELETE,
       [](Truth& t, SQLUINTEGER) { positioned_delete(t, SQL_CURSOR_KEYSET_DRIVEN); }},
      {ID(SQL_POSITIONED_STATEMENTS), MASK, SQL_PS_POSITIONED_UPDATE,
       [](Truth& t, SQLUINTEGER) { positioned_update(t, SQL_CURSOR_STATIC); }},
      {ID(SQL_POSITIONED_STATEMENTS), MASK, SQL_PS_SELECT_FOR_UPDATE,
       [](Truth& t, SQLUINTEGER) { select_for_update(t); }},
      {ID(SQL_MAX_CURSOR_NAME_LEN), VALUE16, 0, cursor_name_length},

      // Scrolling, concurrency, SQLSetPos and SQLGetData.
      {ID(SQL_SCROLL_OPTIONS), MASK, SQL_SO_FORWARD_ONLY,
       [](Truth& t, SQLUINTEGER) { scroll(t, SQL_CURSOR_FORWARD_ONLY); }},
      {ID(SQL_SCROLL_OPTIONS), MASK, SQL_SO_KEYSET_DRIVEN,
       [](Truth& t, SQLUINTEGER) { scroll(t, SQL_CURSOR_KEYSET_DRIVEN); }},
      {ID(SQL_SCROLL_OPTIONS), MASK, SQL_SO_DYNAMIC, [](Truth& t, SQLUINTEGER) { scroll(t, SQL_CURSOR_DYNAMIC); }},
      {ID(SQL_SCROLL_OPTIONS), MASK, SQL_SO_MIXED,
       [](Truth& t, SQLUINTEGER) { scroll(t, SQL_CURSOR_KEYSET_DRIVEN, 2); }},
      {ID(SQL_SCROLL_OPTIONS), MASK, SQL_SO_STATIC, [](Truth& t, SQLUINTEGER) { scroll(t, SQL_CURSOR_STATIC); }},
      {ID(SQL_SCROLL_CONCURRENCY), MASK, SQL_SCCO_READ_ONLY,
       [](Truth& t, SQLUINTEGER) {
         SQLHSTMT s = t.stmt();
         set(s, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
         set(s, SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY);
         RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id FROM tr", SQL_NTS));
         RUN(s, SQLFetchScroll(s, SQL_FETCH_LAST, 0));
       }},
      {ID(SQL_SCROLL_CONCURRENCY), MASK, SQL_SCCO_LOCK, [](Truth& t, SQLUINTEGER) { pos_operation(t, SQL_UPDATE); }},
      {ID(SQL_POS_OPERATIONS), MASK, SQL_POS_POSITION, [](Truth& t, SQLUINTEGER) { pos_operation(t, SQL_POSITION); }},
      {ID(SQL_POS_OPERATIONS), MASK, SQL_POS_REFRESH, [](Truth& t, SQLUINTEGER) { pos_operation(t, SQL_REFRESH); }},
      {ID(SQL_POS_OPERATIONS), MASK, SQL_POS_UPDATE, [](Truth& t, SQLUINTEGER) { pos_operation(t, SQL_UPDATE); }},
      {ID(SQL_POS_OPERATIONS), MASK, SQL_POS_DELETE, [](Truth& t, SQLUINTEGER) { pos_operation(t, SQL_DELETE); }},
      {ID(SQL_POS_OPERATIONS), MASK, SQL_POS_ADD, [](Truth& t, SQLUINTEGER) { pos_operation(t, SQL_ADD); }},
      {ID(SQL_LOCK_TYPES), MASK, SQL_LCK_NO_CHANGE,
       [](Truth& t, SQLUINTEGER) { pos_operation(t, SQL_POSITION, SQL_LOCK_NO_CHANGE); }},
      {ID(SQL_LOCK_TYPES), MASK, SQL_LCK_EXCLUSIVE,
       [](Truth& t, SQLUINTEGER) { pos_operation(t, SQL_POSITION, SQL_LOCK_EXCLUSIVE); }},
      {ID(SQL_LOCK_TYPES), MASK, SQL_LCK_UNLOCK,
       [](Truth& t, SQLUINTEGER) { pos_operation(t, SQL_POSITION, SQL_LOCK_UNLOCK); }},
      {ID(SQL_GETDATA_EXTENSIONS), MASK, SQL_GD_ANY_COLUMN, [](Truth& t, SQLUINTEGER b) { getdata(t, b); }},
      {ID(SQL_GETDATA_EXTENSIONS), MASK, SQL_GD_ANY_ORDER, [](Truth& t, SQLUINTEGER b) { getdata(t, b); }},
      {ID(SQL_GETDATA_EXTENSIONS), MASK, SQL_GD_BLOCK, [](Truth& t, SQLUINTEGER b) { getdata(t, b); }},

      // Conversion, names, logins, transactions, asynchronous execution, SQL.
      {ID(SQL_CONVERT_FUNCTIONS), MASK, SQL_FN_CVT_CONVERT,
       [](Truth& t, SQLUINTEGER) {
         SQLHSTMT s = t.stmt();
         RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT {fn CONVERT('12', SQL_INTEGER)} + 1", SQL_NTS));
         RUN(s, SQLFetch(s));
         EXPECT_EQ(text_of(s, 1), "13");
       }},
      {ID(SQL_MAX_USER_NAME_LEN), VALUE16, 0, user_name_length},
      {ID(SQL_MAX_COLUMN_NAME_LEN), VALUE16, 0, [](Truth& t, SQLUINTEGER v) { name_length(t, v, false); }},
      {ID(SQL_MAX_TABLE_NAME_LEN), VALUE16, 0, [](Truth& t, SQLUINTEGER v) { name_length(t, v, true); }},
      {ID(SQL_TXN_CAPABLE), VALUE16, 0,
       [](Truth& t, SQLUINTEGER v) {
         ASSERT_EQ(v, static_cast<SQLUINTEGER>(SQL_TC_ALL));
         transactions(t);
       }},
      {ID(SQL_ASYNC_MODE), VALUE32, 0,
       [](Truth& t, SQLUINTEGER v) {
         ASSERT_NE(v, static_cast<SQLUINTEGER>(SQL_AM_NONE));
         async_statement(t);
       }},
      {ID(SQL_PROCEDURES), YES, 0,
       [](Truth& t, SQLUINTEGER) {
         SQLHSTMT s = t.stmt();
         RUN(s, SQLExecDirect(s, (SQLCHAR*)"{call count_to(2)}", SQL_NTS));
         RUN(s, SQLFetch(s));
         EXPECT_EQ(text_of(s, 1), "1");
       }},
      {ID(SQL_COLUMN_ALIAS), YES, 0,
       [](Truth& t, SQLUINTEGER) {
         SQLHSTMT s = t.stmt();
         RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id AS alias_name FROM tr", SQL_NTS));
         char name[32] = {0};
         SQLSMALLINT len = 0;
         RUN(s, SQLColAttribute(s, 1, SQL_DESC_NAME, name, sizeof name, &len, nullptr));
         EXPECT_STREQ(name, "alias_name");
       }},
      {ID(SQL_EXPRESSIONS_IN_ORDERBY), YES, 0,
       [](Truth& t, SQLUINTEGER) {
         t.reset();
         SQLHSTMT s = t.stmt();
         RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id FROM tr ORDER BY 0 - id", SQL_NTS));
         RUN(s, SQLFetch(s));
         EXPECT_EQ(text_of(s, 1), "3");
       }},
      {ID(SQL_LIKE_ESCAPE_CLAUSE), YES, 0,
       [](Truth& t, SQLUINTEGER) {
         SQLHSTMT s = t.stmt();
         RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT count(*) FROM tr WHERE 'a_b' LIKE 'a!_b' {escape '!'}", SQL_NTS));
         RUN(s, SQLFetch(s));
         EXPECT_EQ(text_of(s, 1), "3");
       }},
      {ID(SQL_DESCRIBE_PARAMETER), YES, 0,
       [](Truth& t, SQLUINTEGER) {
         SQLHSTMT s = t.stmt();
         RUN(s, SQLPrepare(s, (SQLCHAR*)"SELECT v FROM tr WHERE id = ?", SQL_NTS));
         SQLSMALLINT type = 0, digits = 0, nullable = 0;
         SQLULEN size = 0;
         RUN(s, SQLDescribeParam(s, 1, &type, &size, &digits, &nullable));
         EXPECT_EQ(type, SQL_INTEGER);
       }},
  };
  return kClaims;
}

class GetInfoTruth : public Truth {};

// Every answer the table covers, asked once; every advertised bit, value or "Y" performed.
TEST_P(GetInfoTruth, EveryAdvertisedCapabilityWorks) {
  connect();
  sql("CREATE TABLE tr (id INTEGER PRIMARY KEY, v VARCHAR(16))");
  std::vector<SQLUSMALLINT> ids;
  for (const Claim& c : claims())
    if (ids.empty() || ids.back() != c.info) ids.push_back(c.info);
  for (SQLUSMALLINT id : ids) {
    const Claim* first = nullptr;
    for (const Claim& c : claims())
      if (c.info == id && !first) first = &c;
    SCOPED_TRACE(first->info_name);
    SQLUINTEGER answer = 0;
    if (first->kind == YES) {
      char yn[4] = {0};
      ASSERT_EQ(SQLGetInfo(dbc_, id, yn, sizeof yn, nullptr), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
      answer = yn[0] == 'Y';
    } else if (first->kind == VALUE16) {
      SQLUSMALLINT v = 0;
      ASSERT_EQ(SQLGetInfo(dbc_, id, &v, sizeof v, nullptr), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
      answer = v;
    } else {
      ASSERT_EQ(SQLGetInfo(dbc_, id, &answer, sizeof answer, nullptr), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
    }
    if (first->kind == MASK) {
      for (int b = 0; b < 32; b++) {
        const SQLUINTEGER bit = 1u << b;
        if (!(answer & bit)) continue;
        bool covered = false;
        for (const Claim& c : claims()) covered = covered || (c.info == id && c.bit == bit);
        EXPECT_TRUE(covered) << "bit 0x" << std::hex << bit << " is advertised and no row performs it";
      }
    }
    for (const Claim& c : claims()) {
      if (c.info != id) continue;
      const bool claimed = c.kind == MASK ? (answer & c.bit) != 0 : c.kind == YES ? answer != 0 : true;
      if (!claimed) continue;
      SCOPED_TRACE(c.kind == MASK ? "bit 0x" +
                                        [&] {
                                          char hex[16];
                                          snprintf(hex, sizeof hex, "%x", c.bit);
                                          return std::string(hex);
                                        }()
                                  : "value " + std::to_string(answer));
      c.act(*this, c.kind == MASK ? c.bit : answer);
    }
  }
}

// SQL_ATTR_MAX_ROWS bounds what the cursor attributes say it bounds, under every cursor
// type: a query's result when MAX_ROWS_SELECT is claimed; an INSERT, UPDATE or DELETE only
// when their bits are claimed, else they change every row they name.
TEST_P(GetInfoTruth, MaxRowsBoundsWhatTheCursorAttributesSay) {
  connect();
  sql("CREATE TABLE tr (id INTEGER PRIMARY KEY, v VARCHAR(16))");
  const struct {
    SQLUSMALLINT info;
    SQLULEN cursor;
  } kinds[] = {{SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, SQL_CURSOR_FORWARD_ONLY},
               {SQL_STATIC_CURSOR_ATTRIBUTES2, SQL_CURSOR_STATIC},
               {SQL_KEYSET_CURSOR_ATTRIBUTES2, SQL_CURSOR_KEYSET_DRIVEN},
               {SQL_DYNAMIC_CURSOR_ATTRIBUTES2, SQL_CURSOR_DYNAMIC}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.info);
    SQLUINTEGER mask = 0;
    ASSERT_EQ(SQLGetInfo(dbc_, k.info, &mask, sizeof mask, nullptr), SQL_SUCCESS);
    const struct {
      SQLUINTEGER bit;
      const char* text;
      SQLLEN unbounded;  // rows changed or read without the limit
    } cases[] = {{SQL_CA2_MAX_ROWS_SELECT, "SELECT id FROM tr", 3},
                 {SQL_CA2_MAX_ROWS_UPDATE, "UPDATE tr SET v = 'm'", 3},
                 {SQL_CA2_MAX_ROWS_INSERT, "INSERT INTO tr SELECT id + 10, v FROM tr", 3},
                 {SQL_CA2_MAX_ROWS_DELETE, "DELETE FROM tr", 6}};
    reset();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      SQLHSTMT s = stmt();
      set(s, SQL_ATTR_CURSOR_TYPE, k.cursor);
      set(s, SQL_ATTR_MAX_ROWS, 1);
      RUN(s, SQLExecDirect(s, (SQLCHAR*)c.text, SQL_NTS));
      SQLLEN n = 0;
      SQLSMALLINT cols = 0;
      SQLNumResultCols(s, &cols);
      if (cols > 0)
        while (SQLFetch(s) == SQL_SUCCESS) n++;
      else
        SQLRowCount(s, &n);
      EXPECT_EQ(n, (mask & c.bit) ? 1 : c.unbounded);
      SQLFreeStmt(s, SQL_CLOSE);
    }
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, GetInfoTruth, testing::ValuesIn(dmtest::kBuilds));

}  // namespace
