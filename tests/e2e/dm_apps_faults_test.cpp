// The faults the application suite's clients met, each shown the way those clients meet it
// through unixODBC: a number read as text in small pieces, a catalog result after a query on
// the same statement, buffers sized by the display size of national text and timestamps, and
// a parameter array given to SQLExecDirect.
#include <cstring>
#include <string>

#include "dm_site.h"

namespace dm_apps_faults_test {

using dmtest::Build;
using dmtest::diags;
using dmtest::kBuilds;
using dmtest::Site;

class AppFaults : public testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    site_ = std::make_unique<Site>(GetParam().path);
    ASSERT_TRUE(site_->ready());
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    SQLCHAR out[512];
    SQLSMALLINT outlen = 0;
    ASSERT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)"DSN=kvn_dsn;UID=alice;PWD=pw1", SQL_NTS, out,
                                               sizeof out, &outlen, SQL_DRIVER_NOPROMPT)))
        << diags(SQL_HANDLE_DBC, dbc_);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st_);
    exec("CREATE TABLE f (id INTEGER PRIMARY KEY, big BIGINT, dbl DOUBLE, txt NVARCHAR(10), d DATE, ts TIMESTAMP)");
    exec(
        "INSERT INTO f VALUES (1, 12345678901234, -0.125, '日本語のテキストです', '2024-01-02', "
        "'2024-01-02 03:04:05')");
  }
  void TearDown() override {
    if (st_) SQLFreeHandle(SQL_HANDLE_STMT, st_);
    if (dbc_) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  void exec(const std::string& sql) {
    SQLFreeStmt(st_, SQL_CLOSE);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st_, (SQLCHAR*)sql.c_str(), SQL_NTS)))
        << sql << diags(SQL_HANDLE_STMT, st_);
  }

  std::unique_ptr<Site> site_;
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  SQLHSTMT st_ = nullptr;
};

// A number's fraction or a date-time's read as text in pieces smaller than its text: each call
// hands out the next part and the last one ends with SQL_NO_DATA, instead of the same cut text
// on every call.
TEST_P(AppFaults, ConvertedTextComesInPiecesThatEnd) {
  struct Case {
    int column;
    SQLSMALLINT ctype;
    SQLLEN piece;  // bytes
    const char* whole;
  } cases[] = {
      {3, SQL_C_CHAR, 4, "-0.125"},
      {3, SQL_C_WCHAR, 8, "-0.125"},
      {6, SQL_C_CHAR, 21, "2024-01-02 03:04:05.000000000"},
      {6, SQL_C_WCHAR, 44, "2024-01-02 03:04:05.000000000"},
  };
  for (const Case& c : cases) {
    exec("SELECT id, big, dbl, txt, d, ts FROM f");
    ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    std::string got;
    SQLRETURN rc = SQL_SUCCESS_WITH_INFO;
    int calls = 0;
    while (calls < 40) {
      char buf[64];
      SQLLEN ind = 0;
      rc = SQLGetData(st_, static_cast<SQLUSMALLINT>(c.column), c.ctype, buf, c.piece, &ind);
      calls++;
      if (rc == SQL_NO_DATA || !SQL_SUCCEEDED(rc)) break;
      if (c.ctype == SQL_C_CHAR) {
        got += buf;
      } else {
        for (const SQLWCHAR* w = reinterpret_cast<SQLWCHAR*>(buf); *w; w++) got += static_cast<char>(*w);
      }
      if (rc == SQL_SUCCESS) {
        EXPECT_EQ(SQLGetData(st_, static_cast<SQLUSMALLINT>(c.column), c.ctype, buf, c.piece, &ind), SQL_NO_DATA);
        break;
      }
    }
    EXPECT_EQ(rc, SQL_SUCCESS) << c.column << " " << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(got, c.whole) << c.column;
    EXPECT_GT(calls, 1) << c.column;
  }
  // Only a fraction comes in pieces: an integer whose digits do not fit is refused, and the
  // value is still there for a buffer that holds it.
  for (SQLSMALLINT ctype : {SQL_C_CHAR, SQL_C_WCHAR}) {
    exec("SELECT id, big FROM f");
    ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    char buf[64];
    SQLLEN ind = 0;
    EXPECT_EQ(SQLGetData(st_, 2, ctype, buf, ctype == SQL_C_CHAR ? 5 : 10, &ind), SQL_ERROR);
    EXPECT_EQ(diags(SQL_HANDLE_STMT, st_).substr(0, 5), "22003");
    ASSERT_EQ(SQLGetData(st_, 2, SQL_C_CHAR, buf, sizeof buf, &ind), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_STREQ(buf, "12345678901234");
  }
}

// A catalog result or the type information on a statement that last held a query: each column
// has its own SQL type, not the one of the query's column in its place (DATA_TYPE, a SMALLINT,
// sat where the query had a DATE and was refused as a short).
TEST_P(AppFaults, LocalResultsAfterAQueryHaveTheirOwnColumnTypes) {
  for (int kind = 0; kind < 2; kind++) {
    exec("SELECT id, big, dbl, txt, d, ts FROM f");
    ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS);
    SQLFreeStmt(st_, SQL_CLOSE);
    const SQLRETURN rc = kind == 0 ? SQLColumns(st_, nullptr, 0, nullptr, 0, (SQLCHAR*)"f", SQL_NTS, nullptr, 0)
                                   : SQLGetTypeInfo(st_, SQL_ALL_TYPES);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags(SQL_HANDLE_STMT, st_);
    SQLLEN type = 0;
    // DATA_TYPE is column 5 of SQLColumns; column 2 of SQLGetTypeInfo (where the query had BIGINT).
    const SQLUSMALLINT column = kind == 0 ? 5 : 2;
    ASSERT_EQ(SQLColAttribute(st_, column, SQL_DESC_TYPE, nullptr, 0, nullptr, &type), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_SMALLINT) << kind;
    ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    SQLSMALLINT v = 0;
    SQLLEN ind = 0;
    EXPECT_EQ(SQLGetData(st_, column, SQL_C_SSHORT, &v, 0, &ind), SQL_SUCCESS) << kind << diags(SQL_HANDLE_STMT, st_);
    SQLFreeStmt(st_, SQL_CLOSE);
  }
}

// Applications that bind text by the display size (DBI binds SQL_C_CHAR of display size + 1)
// get national text in UTF-8 and a timestamp's text whole.
TEST_P(AppFaults, DisplaySizeHoldsTheTextOfTheColumn) {
  exec("SELECT txt, ts FROM f");
  for (SQLUSMALLINT col : {1, 2}) {
    SQLLEN display = 0, octets = 0;
    ASSERT_EQ(SQLColAttribute(st_, col, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display), SQL_SUCCESS);
    ASSERT_EQ(SQLColAttribute(st_, col, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets), SQL_SUCCESS);
    EXPECT_EQ(display, col == 1 ? 40 : 29) << col;
    if (col == 1) EXPECT_EQ(octets, 40);
  }
  char txt[41], ts[30];
  SQLLEN ti = 0, si = 0;
  SQLBindCol(st_, 1, SQL_C_CHAR, txt, sizeof txt, &ti);
  SQLBindCol(st_, 2, SQL_C_CHAR, ts, sizeof ts, &si);
  EXPECT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_STREQ(txt, "日本語のテキストです");
  EXPECT_STREQ(ts, "2024-01-02 03:04:05.000000000");
  SQLFreeStmt(st_, SQL_UNBIND);
}

// SQLExecDirect with a parameter array runs every row, as SQLExecute does (it ran the first
// alone and reported success); a statement without markers still runs once.
TEST_P(AppFaults, ExecDirectRunsEveryRowOfAParameterArray) {
  SQLINTEGER ids[3] = {21, 22, 23};
  SQLUSMALLINT status[3] = {99, 99, 99};
  SQLULEN processed = 0;
  SQLSetStmtAttr(st_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0);
  SQLSetStmtAttr(st_, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLSetStmtAttr(st_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  ASSERT_EQ(SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, ids, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"INSERT INTO f (id) VALUES (?)", SQL_NTS), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, st_);
  SQLLEN rows = 0;
  SQLRowCount(st_, &rows);
  EXPECT_EQ(rows, 3);
  EXPECT_EQ(processed, 3u);
  for (SQLUSMALLINT v : status) EXPECT_EQ(v, SQL_PARAM_SUCCESS);
  SQLFreeStmt(st_, SQL_RESET_PARAMS);
  EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"UPDATE f SET dbl = 1 WHERE id > 20", SQL_NTS), SQL_SUCCESS);
  SQLRowCount(st_, &rows);
  EXPECT_EQ(rows, 3) << "three rows were inserted";
  EXPECT_EQ(processed, 1u) << "a statement without markers runs once";
  SQLSetStmtAttr(st_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
}

INSTANTIATE_TEST_SUITE_P(Builds, AppFaults, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace dm_apps_faults_test
