// Cursor names and the arguments unixODBC passes on, as an application meets them: two
// statements named "CUR" and "cur" would be one name to the server, so the second is
// refused (3C000) and WHERE CURRENT OF cur changes the row of the one cursor that has the
// name, checked on the SQLite file; invalid cursor names (34000), counted names holding a
// NUL (HY090) and '*' for the catalog reach the driver through the Driver Manager and get
// their ODBC answers.
#include <sqlite3.h>

#include <functional>
#include <string>

#include "dm_site.h"
#include "dm_sqlite.h"

namespace dm_args_test {

using dmtest::Build;
using dmtest::diags;
using dmtest::in_site;
using dmtest::kBuilds;
using dmtest::Site;
using dmtest::sqlite_rows;
using dmtest::state_of;

// A connection to kvn_dsn with a table t of four rows.
struct Session : dmtest::Connection {
  explicit Session(Site& site) : Connection(site) {
    SQLHSTMT s = stmt();
    EXPECT_EQ(SQLExecDirect(s, (SQLCHAR*)"CREATE TABLE t (id INTEGER, v INTEGER)", SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(s, (SQLCHAR*)"INSERT INTO t VALUES (1, 10), (2, 20), (3, 30), (4, 40)", SQL_NTS),
              SQL_SUCCESS);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
};

class DmArgs : public testing::TestWithParam<Build> {};

TEST_P(DmArgs, CursorNamesDifferingInCaseAreOneNameToDriverAndServer) {
  in_site(GetParam(), [](Site& site) {
    Session db(site);
    SQLHSTMT a = db.stmt(), b = db.stmt(), u = db.stmt();
    ASSERT_EQ(SQLSetCursorName(a, (SQLCHAR*)"CUR", SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, a);
    EXPECT_EQ(SQLSetCursorName(b, (SQLCHAR*)"cur", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, b), "3C000");
    // Both cursors over t: A stands on row 1, B (with the name it was given) on row 3.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(a, (SQLCHAR*)"SELECT id, v FROM t ORDER BY id FOR UPDATE", SQL_NTS)))
        << diags(SQL_HANDLE_STMT, a);
    ASSERT_TRUE(
        SQL_SUCCEEDED(SQLExecDirect(b, (SQLCHAR*)"SELECT id, v FROM t WHERE id >= 3 ORDER BY id FOR UPDATE", SQL_NTS)))
        << diags(SQL_HANDLE_STMT, b);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(a)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(b))) << diags(SQL_HANDLE_STMT, b);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(u, (SQLCHAR*)"UPDATE t SET v = 99 WHERE CURRENT OF cur", SQL_NTS)))
        << diags(SQL_HANDLE_STMT, u);
    SQLLEN count = 0;
    EXPECT_EQ(SQLRowCount(u, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 1);
    EXPECT_EQ(sqlite_rows(db.file, "SELECT id, v FROM t ORDER BY id"),
              (std::vector<std::string>{"1|99", "2|20", "3|30", "4|40"}));
    // B's own (generated) name reaches its row, row 3.
    SQLCHAR name[64] = {0};
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQLGetCursorName(b, name, sizeof name, &len), SQL_SUCCESS);
    EXPECT_EQ(std::string(reinterpret_cast<char*>(name)).rfind("KORVANE_CURSOR_", 0), 0u) << name;
    const std::string sql = "UPDATE t SET v = 77 WHERE CURRENT OF " + std::string(reinterpret_cast<char*>(name));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(u, (SQLCHAR*)sql.c_str(), SQL_NTS))) << diags(SQL_HANDLE_STMT, u);
    EXPECT_EQ(sqlite_rows(db.file, "SELECT id, v FROM t ORDER BY id"),
              (std::vector<std::string>{"1|99", "2|20", "3|77", "4|40"}));
    for (SQLHSTMT s : {a, b, u}) SQLFreeHandle(SQL_HANDLE_STMT, s);
  });
}

TEST_P(DmArgs, BadArgumentsTheDriverManagerPassesOn) {
  in_site(GetParam(), [](Site& site) {
    Session db(site);
    struct Case {
      const char* name;
      std::function<SQLRETURN(SQLHSTMT)> call;
      SQLRETURN rc;
      const char* state;
    };
    const Case cases[] = {
        {"cursor name with the reserved prefix",
         [](SQLHSTMT s) { return SQLSetCursorName(s, (SQLCHAR*)"SQL_CUR7", SQL_NTS); }, SQL_ERROR, "34000"},
        {"cursor name with ';' and a quote", [](SQLHSTMT s) { return SQLSetCursorName(s, (SQLCHAR*)"c;'x", SQL_NTS); },
         SQL_ERROR, "34000"},
        {"columns of a counted table name holding a NUL",
         [](SQLHSTMT s) { return SQLColumns(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"t\0x", 3, nullptr, 0); }, SQL_ERROR,
         "HY090"},
        {"tables of the catalog '*'",
         [](SQLHSTMT s) {
           SQLRETURN rc = SQLTables(s, (SQLCHAR*)"*", SQL_NTS, (SQLCHAR*)"", 0, (SQLCHAR*)"", 0, nullptr, 0);
           // No catalog is named '*': the result has no row.
           EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
           return rc;
         },
         SQL_SUCCESS, ""},
        {"columns of t, counted",
         [](SQLHSTMT s) {
           SQLRETURN rc = SQLColumns(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"tXYZ", 1, nullptr, 0);
           int rows = 0;
           while (SQL_SUCCEEDED(SQLFetch(s))) rows++;
           EXPECT_EQ(rows, 2);
           return rc;
         },
         SQL_SUCCESS, ""},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      SQLHSTMT s = db.stmt();
      EXPECT_EQ(k.call(s), k.rc) << diags(SQL_HANDLE_STMT, s);
      if (*k.state) EXPECT_EQ(state_of(SQL_HANDLE_STMT, s), k.state);
      SQLFreeHandle(SQL_HANDLE_STMT, s);
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Builds, DmArgs, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace dm_args_test
