// Information, catalog functions and transactions through unixODBC, as applications use
// them: commit and rollback reach the server (the Driver Manager asks SQLGetInfo before it
// passes SQLEndTran on), the Driver Manager learns the driver's functions, the catalog
// results are fetched and read like any result, and isql's help and pyodbc's catalog calls
// answer from the server's schema. Results are checked against the SQLite file.
#include <sqlite3.h>

#include <string>
#include <vector>

#include "dm_site.h"

namespace dm_catalog_test {

using dmtest::Build;
using dmtest::diags;
using dmtest::run_command;
using dmtest::sanitizer_preload;
using dmtest::Site;

// The schema gives every catalog call an answer: two tables joined by a foreign key, an index on
// that key, and a view that the TABLE filter must leave out but the "na%" pattern must find.
constexpr const char* kSchemaSql =
    "CREATE TABLE dept(id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL);"
    "CREATE TABLE emp(id INTEGER PRIMARY KEY, dept_id INTEGER REFERENCES dept(id), name VARCHAR(30));"
    "CREATE INDEX emp_dept ON emp(dept_id);"
    "CREATE VIEW names AS SELECT name FROM emp;";

// Each build in dmtest::kBuilds gets its own fresh site; the schema goes straight into the
// server's SQLite file before the Driver Manager connects as alice through kvn_dsn.
class DmCatalog : public testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    site_ = std::make_unique<Site>(GetParam().path);
    ASSERT_TRUE(site_->ready());
    db_path_ = site_->peer().dir().file("data/kvn.sqlite");
    // run_sql returns "" on success, so a failing schema shows SQLite's own message in the
    // assertion.
    ASSERT_EQ(run_sql(kSchemaSql), "");
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    // The ODBC version is set before the connection handle is allocated, because the Driver
    // Manager refuses a connection handle on an environment without one.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLConnect(dbc_, (SQLCHAR*)"kvn_dsn", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS)))
        << diags(SQL_HANDLE_DBC, dbc_);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }
  // Handles are freed in reverse order of allocation, and each is checked for null because an
  // ASSERT in SetUp may have stopped before it was allocated.
  void TearDown() override {
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    if (dbc_) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  // Runs SQL on the catalog's file beside the server: "" or SQLite's message.
  std::string run_sql(const std::string& sql) {
    sqlite3* db = nullptr;
    std::string err;
    // When the open fails, the exec is skipped and "open failed" is returned; sqlite3_close and
    // sqlite3_free both accept the null left behind.
    if (sqlite3_open(db_path_.c_str(), &db) != SQLITE_OK) err = "open failed";
    char* msg = nullptr;
    if (err.empty() && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) err = msg ? msg : "?";
    sqlite3_free(msg);
    sqlite3_close(db);
    return err;
  }
  // A separate read-only connection sees only what the server has committed, which is how the
  // transaction test tells a pending insert from a committed one; -1 means the open, prepare or
  // step failed.
  int count_rows(const std::string& table) {
    sqlite3* db = nullptr;
    int n = -1;
    sqlite3_stmt* st = nullptr;
    if (sqlite3_open_v2(db_path_.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK &&
        sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
    sqlite3_close(db);
    return n;
  }
  SQLRETURN exec(const char* sql) { return SQLExecDirect(stmt_, (SQLCHAR*)sql, SQL_NTS); }
  // Column col of every row of the open result, read with SQLGetData; the cursor is closed.
  std::vector<std::string> fetch_column(SQLUSMALLINT col) {
    std::vector<std::string> out;
    SQLRETURN rc;
    // SQL_SUCCESS_WITH_INFO still carries a row, so the loop keeps reading on it.
    while ((rc = SQLFetch(stmt_)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
      char buf[256] = {0};
      SQLLEN ind = 0;
      // A value longer than 255 bytes comes back truncated with SQL_SUCCESS_WITH_INFO, which still
      // passes this check.
      EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt_, col, SQL_C_CHAR, buf, sizeof buf, &ind)))
          << diags(SQL_HANDLE_STMT, stmt_);
      // "<NULL>" keeps a NULL value apart from an empty string in the compared vectors.
      out.push_back(ind == SQL_NULL_DATA ? "<NULL>" : buf);
    }
    // The loop also stops on an error, so expecting SQL_NO_DATA makes a failed fetch show up
    // instead of looking like a short result.
    EXPECT_EQ(rc, SQL_NO_DATA) << diags(SQL_HANDLE_STMT, stmt_);
    // Closing the cursor lets the next catalog call reuse stmt_; an open cursor would put the
    // statement in an invalid cursor state.
    SQLCloseCursor(stmt_);
    return out;
  }

  std::unique_ptr<Site> site_;
  std::string db_path_;
  SQLHANDLE env_ = nullptr, dbc_ = nullptr, stmt_ = nullptr;
};

TEST_P(DmCatalog, CommitAndRollbackReachTheServer) {
  // The table is created while autocommit is still on, so it stays in place across the rollback
  // below.
  ASSERT_TRUE(SQL_SUCCEEDED(exec("CREATE TABLE t(x INTEGER)"))) << diags(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0),
            SQL_SUCCESS)
      << diags(SQL_HANDLE_DBC, dbc_);
  ASSERT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO t VALUES (1)"))) << diags(SQL_HANDLE_STMT, stmt_);
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(count_rows("t"), 0) << "the rollback reached the server";
  ASSERT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO t VALUES (2)"))) << diags(SQL_HANDLE_STMT, stmt_);
  // The server holds this insert in an open transaction, so the separate SQLite reader still
  // counts 0 rows.
  EXPECT_EQ(count_rows("t"), 0) << "not yet committed";
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(count_rows("t"), 1) << "the commit reached the server";
  // 99 is not a valid SQL_CB_* value, so a call that writes nothing cannot pass.
  SQLUSMALLINT behaviour = 99;
  EXPECT_EQ(SQLGetInfo(dbc_, SQL_CURSOR_COMMIT_BEHAVIOR, &behaviour, sizeof behaviour, nullptr), SQL_SUCCESS);
  EXPECT_EQ(behaviour, SQL_CB_CLOSE);
}

TEST_P(DmCatalog, InformationAndFunctionsThroughTheDriverManager) {
  char text[64] = {0};
  SQLSMALLINT len = 0;
  ASSERT_EQ(SQLGetInfo(dbc_, SQL_DBMS_NAME, text, sizeof text, &len), SQL_SUCCESS);
  EXPECT_STREQ(text, "Korvane RDBMS");
  ASSERT_EQ(SQLGetInfo(dbc_, SQL_DATABASE_NAME, text, sizeof text, &len), SQL_SUCCESS);
  EXPECT_STREQ(text, "kvn");
  SQLWCHAR wtext[64] = {0};
  ASSERT_EQ(SQLGetInfoW(dbc_, SQL_DBMS_NAME, wtext, sizeof wtext, &len), SQL_SUCCESS);
  // The length is in bytes: "Korvane RDBMS" has 13 characters, and at 2 bytes per SQLWCHAR that
  // gives 26.
  EXPECT_EQ(len, 26);
  for (SQLUSMALLINT f : {SQL_API_SQLTABLES, SQL_API_SQLCOLUMNS, SQL_API_SQLPRIMARYKEYS, SQL_API_SQLFOREIGNKEYS,
                         SQL_API_SQLSTATISTICS, SQL_API_SQLGETINFO, SQL_API_SQLENDTRAN}) {
    SQLUSMALLINT supported = 0;
    ASSERT_EQ(SQLGetFunctions(dbc_, f, &supported), SQL_SUCCESS);
    EXPECT_EQ(supported, SQL_TRUE) << f;
  }
}

TEST_P(DmCatalog, CatalogResultsAreFetchedLikeAnyResult) {
  ASSERT_EQ(SQLTables(stmt_, nullptr, 0, nullptr, 0, nullptr, 0, (SQLCHAR*)"TABLE", SQL_NTS), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, stmt_);
  SQLSMALLINT cols = 0;
  EXPECT_EQ(SQLNumResultCols(stmt_, &cols), SQL_SUCCESS);
  // The five columns of SQLTables are TABLE_CAT, TABLE_SCHEM, TABLE_NAME, TABLE_TYPE and REMARKS;
  // column 3 below is the table name.
  EXPECT_EQ(cols, 5);
  EXPECT_EQ(fetch_column(3), (std::vector<std::string>{"dept", "emp"}));
  ASSERT_EQ(SQLColumns(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"emp", SQL_NTS, nullptr, 0), SQL_SUCCESS);
  // Column 4 is COLUMN_NAME, and the rows are expected in declaration order.
  EXPECT_EQ(fetch_column(4), (std::vector<std::string>{"id", "dept_id", "name"}));
  ASSERT_EQ(SQLPrimaryKeys(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"emp", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(fetch_column(4), (std::vector<std::string>{"id"}));
  // With dept as the primary-key table, the rows are the foreign keys that point at it; column 8
  // is FKCOLUMN_NAME.
  ASSERT_EQ(
      SQLForeignKeys(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"dept", SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0),
      SQL_SUCCESS);
  EXPECT_EQ(fetch_column(8), (std::vector<std::string>{"dept_id"}));
  // Column 6 is INDEX_NAME. The expected list admits only one row, so neither a table-statistics
  // row (which would read "<NULL>") nor a row for the primary key may appear.
  ASSERT_EQ(SQLStatistics(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"emp", SQL_NTS, SQL_INDEX_ALL, SQL_QUICK),
            SQL_SUCCESS);
  EXPECT_EQ(fetch_column(6), (std::vector<std::string>{"emp_dept"}));
  // Bound columns read a catalog result too.
  ASSERT_EQ(SQLTables(stmt_, nullptr, 0, nullptr, 0, (SQLCHAR*)"na%", SQL_NTS, nullptr, 0), SQL_SUCCESS);
  char name[64] = {0}, type[64] = {0};
  SQLLEN name_ind = 0, type_ind = 0;
  ASSERT_EQ(SQLBindCol(stmt_, 3, SQL_C_CHAR, name, sizeof name, &name_ind), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(stmt_, 4, SQL_C_CHAR, type, sizeof type, &type_ind), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, stmt_);
  EXPECT_STREQ(name, "names");
  EXPECT_STREQ(type, "VIEW");
  EXPECT_EQ(SQLFetch(stmt_), SQL_NO_DATA);
  // name and type are locals of this test, so the bindings are removed before the buffers go out
  // of scope.
  SQLFreeStmt(stmt_, SQL_UNBIND);
  SQLCloseCursor(stmt_);
}

TEST_P(DmCatalog, IsqlHelpListsTablesAndColumns) {
  KVN_SKIP_UNLESS_NATIVE_CLIENTS();
  std::string out;
  const std::string isql = sanitizer_preload() + "isql -b kvn_dsn alice pw1";
  // In batch mode isql reads "help" from stdin; a bare help lists the tables and the view, and
  // "help emp" lists the columns of emp.
  ASSERT_EQ(run_command("echo help | " + isql, &out), 0) << out;
  EXPECT_NE(out.find("dept"), std::string::npos) << out;
  EXPECT_NE(out.find("emp"), std::string::npos) << out;
  EXPECT_NE(out.find("VIEW"), std::string::npos) << out;
  ASSERT_EQ(run_command("echo help emp | " + isql, &out), 0) << out;
  EXPECT_NE(out.find("dept_id"), std::string::npos) << out;
  EXPECT_NE(out.find("name"), std::string::npos) << out;
}

TEST_P(DmCatalog, PyodbcCatalogCalls) {
  KVN_SKIP_UNLESS_NATIVE_CLIENTS();
  std::string out;
  // A machine without pyodbc skips the test rather than failing it.
  if (run_command("/usr/bin/python3 -c 'import pyodbc'", &out) != 0) GTEST_SKIP() << "no pyodbc: " << out;
  const std::string script =
      "import pyodbc\n"
      "c = pyodbc.connect('DSN=kvn_dsn;UID=alice;PWD=pw1')\n"
      "cur = c.cursor()\n"
      "print('T', sorted(r.table_name for r in cur.tables(tableType='TABLE')))\n"
      "print('C', [r.column_name for r in cur.columns(table='emp')])\n"
      "print('K', [(r.column_name, r.key_seq) for r in cur.primaryKeys('emp')])\n"
      "print('F', [(r.pkcolumn_name, r.fkcolumn_name) for r in cur.foreignKeys(foreignTable='emp')])\n";
  // The script contains single quotes, so it is written to a file instead of being passed inside
  // the shell's single-quoted -c.
  const std::string path = kvntest::make_temp_dir("py") + "/catalog.py";
  kvntest::write_file(path, script);
  ASSERT_EQ(run_command(sanitizer_preload() + "/usr/bin/python3 " + path, &out), 0) << out;
  // Only the table list is sorted; the other lines rely on the order the server returns.
  EXPECT_NE(out.find("T ['dept', 'emp']"), std::string::npos) << out;
  EXPECT_NE(out.find("C ['id', 'dept_id', 'name']"), std::string::npos) << out;
  EXPECT_NE(out.find("K [('id', 1)]"), std::string::npos) << out;
  // foreignTable='emp' gives the pair (dept's key column, emp's referencing column).
  EXPECT_NE(out.find("F [('id', 'dept_id')]"), std::string::npos) << out;
}

// Each instantiation is named after its build, so a failure names the build it came from.
INSTANTIATE_TEST_SUITE_P(Builds, DmCatalog, testing::ValuesIn(dmtest::kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace dm_catalog_test
