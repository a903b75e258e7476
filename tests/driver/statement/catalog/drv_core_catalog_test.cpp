// The catalog functions against the server peer on a schema with tables, a view, primary and
// foreign keys and indexes: each function with exact names and patterns, the local
// enumerations, the refusals, and the ODBC 2 and 3 column names. The rows are read straight
// from the statement's fetch cache; the name translations and the peer's matcher are tables.
#include <sqlite3.h>
#include <string.h>

#include <functional>
#include <optional>
#include <string>
#include <vector>

#include "catalog.h"
#include "desc.h"
#include "drv_child.h"
#include "stmt.h"
#include "drv_peer_site.h"
#include "fetch_cache.h"
#include "records.h"
#include "stmt_state.h"

namespace kvnpeer {
// This is the peer's matcher, checked on its own by PeerMatcher with patterns in the translated
// form, where '*' is any run, '?' is one character and a backslash makes the next character
// literal.
bool catalog_pattern_matches(std::string_view pattern, std::string_view name);
}

namespace drv_core_catalog_test {

using drvtest::PeerSite;
using Cell = std::optional<std::string>;
using Row = std::vector<Cell>;

// my_tab and myXtab differ only where '_' matches one character. my_tab has no key, which gives
// the rowid case, and emp_dept has two columns, which gives two statistics rows. The foreign key
// cascades on delete, and dept.name carries a default and NOT NULL for the column checks.
constexpr const char* kSchemaSql =
    "CREATE TABLE dept(id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL DEFAULT 'none');"
    "CREATE TABLE emp(id INTEGER NOT NULL, dept_id INTEGER REFERENCES dept(id) ON DELETE CASCADE,"
    " name VARCHAR(30), salary DECIMAL(10,2), PRIMARY KEY(id));"
    "CREATE TABLE my_tab(a INTEGER, b SMALLINT);"
    "CREATE TABLE myXtab(x INTEGER);"
    "CREATE UNIQUE INDEX emp_name ON emp(name);"
    "CREATE INDEX emp_dept ON emp(dept_id, salary);"
    "CREATE VIEW rich AS SELECT name FROM emp WHERE salary > 1000;";

// Each test gets a fresh peer site with a catalog file built from kSchemaSql, and a connected
// environment, connection and statement. TearDown frees only the handles that were allocated, so a
// failed SetUp still cleans up.
class CatalogFunctions : public testing::Test {
 protected:
  void SetUp() override { start(SQL_OV_ODBC3); }
  // The ODBC version is a parameter so that CatalogFunctionsOdbc2 can reuse the whole setup. An
  // ASSERT failure here returns from start alone, leaving the remaining handles null.
  void start(intptr_t version) {
    site_ = std::make_unique<PeerSite>();
    ASSERT_TRUE(site_->ready());
    sqlite3* db = nullptr;
    // The schema is written straight into the file the peer serves as catalog "kvn", and this must
    // happen before the connection is made.
    ASSERT_EQ(sqlite3_open(site_->catalog_file("kvn").c_str(), &db), SQLITE_OK);
    ASSERT_EQ(sqlite3_exec(db, kSchemaSql, nullptr, nullptr, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
    sqlite3_close(db);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    // The version is set on the environment before the connection is allocated, and it decides the
    // column names the results carry. Its return value is not checked.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(version), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(
        SQLConnect(dbc_, (SQLCHAR*)"kvnpeer", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS)));
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &h_), SQL_SUCCESS);
  }
  void TearDown() override {
    if (h_) SQLFreeHandle(SQL_HANDLE_STMT, h_);
    if (dbc_) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  msdrv_stmt* stmt() { return static_cast<msdrv_stmt*>(h_); }
  // This returns the SQLSTATE of the first diagnostic record, or "" when there is none, and keeps
  // the message in last_text_ for the tests that look for a text. The state buffer holds five
  // characters and a NUL.
  std::string state() {
    SQLCHAR s[6] = {0}, text[600] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (SQLGetDiagRec(SQL_HANDLE_STMT, h_, 1, s, &native, text, sizeof text, &len) == SQL_NO_DATA) return "";
    last_text_ = reinterpret_cast<char*>(text);
    return reinterpret_cast<char*>(s);
  }
  // The cursor close of SQLFreeStmt(SQL_CLOSE).
  void close() { msdrv_freestmt(stmt(), SQL_CLOSE, 0); }
  // Every row of the open result, NULL as nullopt; the cursor is closed afterwards.
  std::vector<Row> rows() {
    std::vector<Row> out;
    // The cursor must be open on a result, otherwise there is no cache and an empty list is
    // returned.
    fmc_cache* c = fmc_of(stmt());
    EXPECT_NE(c, nullptr);
    if (!c) return out;
    // Catalog results are expected to be local and complete, so every row is already in the cache
    // and no fetch is needed.
    EXPECT_TRUE(c->local && c->complete);
    // Records are numbered from 1 through block_end inclusive, and columns from 1 through columns.
    for (int32_t r = 1; r <= c->block_end; r++) {
      Row row;
      uint8_t* rec = fmc_record_at(c, r);
      for (int32_t col = 1; col <= c->columns; col++) {
        fmc_attr a;
        EXPECT_EQ(fmc_decode_attr(c, rec, col, &a), 0);
        // An attribute holding 0 bytes is taken as SQL NULL.
        if (a.held == 0)
          row.push_back(std::nullopt);
        else
          row.push_back(std::string(reinterpret_cast<char*>(a.data), static_cast<size_t>(a.held)));
      }
      out.push_back(row);
    }
    // The cursor is closed here so the next catalog call on the same statement is not refused with
    // 24000.
    close();
    return out;
  }
  // col is a 0-based index into the row, one less than the ODBC column number, so 2 is TABLE_NAME;
  // NULL shows as "<NULL>".
  std::vector<std::string> column(const std::vector<Row>& rs, size_t col) {
    std::vector<std::string> out;
    for (const Row& r : rs) out.push_back(r[col] ? *r[col] : "<NULL>");
    return out;
  }
  std::vector<std::string> column_names() {
    std::vector<std::string> out;
    // The names come from the implementation row descriptor, in result column order.
    for (int32_t i = 0; i < stmt()->ird->desc_count; i++) out.push_back(stmt()->ird->desc_record[i].name);
    return out;
  }

  std::unique_ptr<PeerSite> site_;
  SQLHANDLE env_ = nullptr, dbc_ = nullptr, h_ = nullptr;
  std::string last_text_;
};

// The cast drops const because the narrow entries take SQLCHAR*. A null stays null, so an absent
// argument reaches the driver as null even when paired with SQL_NTS.
SQLCHAR* T(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }

TEST_F(CatalogFunctions, TablesByTypeAndPattern) {
  ASSERT_EQ(SQLTables(h_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS) << state();
  EXPECT_EQ(column_names(),
            (std::vector<std::string>{"TABLE_CAT", "TABLE_SCHEM", "TABLE_NAME", "TABLE_TYPE", "REMARKS"}));
  auto rs = rows();
  // By name in byte order within each type.
  EXPECT_EQ(column(rs, 2), (std::vector<std::string>{"dept", "emp", "myXtab", "my_tab", "rich"}));
  EXPECT_EQ(column(rs, 3), (std::vector<std::string>{"TABLE", "TABLE", "TABLE", "TABLE", "VIEW"}));
  EXPECT_EQ(column(rs, 0)[0], "kvn");
  EXPECT_EQ(column(rs, 4)[0], "<NULL>");

  struct Case {
    const char* table;
    const char* types;
    std::vector<std::string> names;
  };
  // A null table or type list stands for every name. Types may be quoted or bare and are separated
  // by commas.
  const Case cases[] = {
      {"my_tab", nullptr, {"myXtab", "my_tab"}},  // '_' is one character
      {"my\\_tab", nullptr, {"my_tab"}},          // escaped, it is itself
      {"%tab", nullptr, {"myXtab", "my_tab"}},
      {"EMP", nullptr, {"emp"}},  // names compare without case
      {"e%", nullptr, {"emp"}},
      {nullptr, "'VIEW'", {"rich"}},
      {nullptr, "'TABLE', VIEW", {"dept", "emp", "myXtab", "my_tab", "rich"}},
      {"%", "TABLE", {"dept", "emp", "myXtab", "my_tab"}},
      {"nothing%", nullptr, {}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.table ? c.table : c.types);
    ASSERT_EQ(SQLTables(h_, nullptr, 0, nullptr, 0, T(c.table), SQL_NTS, T(c.types), SQL_NTS), SQL_SUCCESS) << state();
    EXPECT_EQ(column(rows(), 2), c.names);
  }
}

// With SQL_ATTR_METADATA_ID true, "my_tab" matches only itself, and "na%" matches no column
// because it is read as a name, not a pattern.
TEST_F(CatalogFunctions, MetadataIdTakesPatternsAsIdentifiers) {
  ASSERT_EQ(SQLSetStmtAttr(h_, SQL_ATTR_METADATA_ID, reinterpret_cast<SQLPOINTER>(SQL_TRUE), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLTables(h_, nullptr, 0, nullptr, 0, T("my_tab"), SQL_NTS, nullptr, 0), SQL_SUCCESS) << state();
  EXPECT_EQ(column(rows(), 2), (std::vector<std::string>{"my_tab"}));
  ASSERT_EQ(SQLColumns(h_, nullptr, 0, nullptr, 0, T("emp"), SQL_NTS, T("na%"), SQL_NTS), SQL_SUCCESS) << state();
  EXPECT_TRUE(rows().empty());
}

TEST_F(CatalogFunctions, TablesEnumerationsAndRefusals) {
  // This counts the peer's requests of kind 21 before these calls, so the empty-catalog case can
  // show that nothing was sent.
  const int before = site_->requests_seen(21);
  // A catalog of "%" with empty schema and table lists catalogs only: one row, "kvn", with
  // TABLE_NAME NULL.
  ASSERT_EQ(SQLTables(h_, T("%"), SQL_NTS, T(""), 0, T(""), 0, nullptr, 0), SQL_SUCCESS) << state();
  auto rs = rows();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0][0], Cell("kvn"));
  EXPECT_EQ(rs[0][2], std::nullopt);
  // A type of "%" with everything else empty lists the table types: three rows.
  ASSERT_EQ(SQLTables(h_, nullptr, 0, nullptr, 0, nullptr, 0, T("%"), SQL_NTS), SQL_SUCCESS) << state();
  EXPECT_EQ(column(rows(), 3), (std::vector<std::string>{"TABLE", "VIEW", "SYSTEM TABLE"}));
  // A catalog whose first byte is NUL: an empty result, nothing sent.
  ASSERT_EQ(SQLTables(h_, T(""), SQL_NTS, nullptr, 0, T("emp"), SQL_NTS, nullptr, 0), SQL_SUCCESS) << state();
  // The empty result still describes its five columns.
  EXPECT_EQ(stmt()->fetch.result_cols, 5);
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(site_->requests_seen(21), before);
  // A type list that names no known type.
  EXPECT_EQ(SQLTables(h_, nullptr, 0, nullptr, 0, nullptr, 0, T("BOGUS"), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state(), "HY090");
  // A length of -7 is neither SQL_NTS nor a byte count.
  EXPECT_EQ(SQLTables(h_, nullptr, 0, nullptr, 0, nullptr, -7, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(state(), "HY090");
  // An open result refuses the next call until it is closed.
  ASSERT_EQ(SQLTables(h_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLTables(h_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(state(), "24000");
  close();
  EXPECT_EQ(SQLTables(h_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(stmt()->exec.last_action, msdrv_result_kind::tables);
  EXPECT_EQ(stmt()->exec.state, msdrv_exec_state::executed);
  // rfind from 0 tests for a prefix: the generated cursor name begins "_TABLES_".
  EXPECT_EQ(std::string(stmt()->cursor.name).rfind("_TABLES_", 0), 0u) << stmt()->cursor.name;
}

// Indices into a SQLColumns row are 0-based: 4 is DATA_TYPE, 9 NUM_PREC_RADIX, 10 NULLABLE, 11
// REMARKS, 12 COLUMN_DEF, 16 ORDINAL_POSITION and 17 IS_NULLABLE.
TEST_F(CatalogFunctions, ColumnsDescribeTypesNullsDefaultsAndRunOnAcrossTables) {
  ASSERT_EQ(SQLColumns(h_, nullptr, 0, nullptr, 0, T("dept"), SQL_NTS, nullptr, 0), SQL_SUCCESS) << state();
  const auto names = column_names();
  ASSERT_EQ(names.size(), 18u);
  EXPECT_EQ(names[6], "COLUMN_SIZE");
  EXPECT_EQ(names[8], "DECIMAL_DIGITS");
  auto rs = rows();
  ASSERT_EQ(rs.size(), 2u);
  EXPECT_EQ(column(rs, 3), (std::vector<std::string>{"id", "name"}));
  EXPECT_EQ(rs[0][4], Cell(std::to_string(SQL_INTEGER)));
  EXPECT_EQ(rs[0][9], Cell("10"));  // NUM_PREC_RADIX of a number
  // A character column has no radix.
  EXPECT_EQ(rs[1][9], std::nullopt);
  EXPECT_EQ(rs[1][6], Cell("40"));  // COLUMN_SIZE of VARCHAR(40)
  EXPECT_EQ(rs[1][10], Cell("0"));  // NOT NULL
  EXPECT_EQ(rs[1][17], Cell("NO"));
  // id, declared INTEGER PRIMARY KEY without NOT NULL, is reported nullable.
  EXPECT_EQ(rs[0][10], Cell("1"));
  EXPECT_EQ(rs[0][17], Cell("YES"));
  EXPECT_EQ(rs[1][12], Cell("'none'"));  // COLUMN_DEF
  EXPECT_EQ(rs[1][11], std::nullopt);    // REMARKS
  EXPECT_EQ(column(rs, 16), (std::vector<std::string>{"1", "2"}));

  ASSERT_EQ(SQLColumns(h_, nullptr, 0, nullptr, 0, T("%"), SQL_NTS, T("%a%"), SQL_NTS), SQL_SUCCESS) << state();
  rs = rows();
  // The dept_id column has no 'a', so emp gives only name and salary.
  EXPECT_EQ(column(rs, 2), (std::vector<std::string>{"dept", "emp", "emp", "my_tab", "rich"}));
  EXPECT_EQ(column(rs, 3), (std::vector<std::string>{"name", "name", "salary", "a", "name"}));
  // ORDINAL_POSITION counts the rows of the whole result: dept.name is 2 in the first query but 1
  // here.
  EXPECT_EQ(column(rs, 16), (std::vector<std::string>{"1", "2", "3", "4", "5"})) << "ordinal runs on across tables";

  // The name is 35 bytes, over the 32 allowed, and is refused with HY000 and the message checked
  // below.
  EXPECT_EQ(SQLColumns(h_, nullptr, 0, nullptr, 0, T("a_table_name_longer_than_thirty_two"), SQL_NTS, nullptr, 0),
            SQL_ERROR);
  EXPECT_EQ(state(), "HY000");
  EXPECT_NE(last_text_.find("Length of table name is greater than 32"), std::string::npos);
}

TEST_F(CatalogFunctions, KeysAndTheirRules) {
  // Index 3 of the row is COLUMN_NAME and index 4 is KEY_SEQ.
  ASSERT_EQ(SQLPrimaryKeys(h_, nullptr, 0, nullptr, 0, T("emp"), SQL_NTS), SQL_SUCCESS) << state();
  auto rs = rows();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0][3], Cell("id"));
  EXPECT_EQ(rs[0][4], Cell("1"));
  // An exact name is not a pattern: '_' matches only itself.
  ASSERT_EQ(SQLPrimaryKeys(h_, nullptr, 0, nullptr, 0, T("my_ta%"), SQL_NTS), SQL_SUCCESS) << state();
  EXPECT_TRUE(rows().empty());
  // A null table name is refused with HY090.
  EXPECT_EQ(SQLPrimaryKeys(h_, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(state(), "HY090");

  // Naming either side of the key gives the same single row. Indices 2 and 3 are the primary key
  // table and column, 6 and 7 the foreign key table and column, 8 KEY_SEQ, 9 UPDATE_RULE, 10
  // DELETE_RULE and 13 DEFERRABILITY.
  for (bool by_fk : {true, false}) {
    SCOPED_TRACE(by_fk ? "by foreign-key table" : "by primary-key table");
    SQLRETURN rc =
        by_fk ? SQLForeignKeys(h_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, T("emp"), SQL_NTS)
              : SQLForeignKeys(h_, nullptr, 0, nullptr, 0, T("dept"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0);
    ASSERT_EQ(rc, SQL_SUCCESS) << state();
    EXPECT_EQ(stmt()->fetch.result_cols, 14);
    rs = rows();
    ASSERT_EQ(rs.size(), 1u);
    EXPECT_EQ(rs[0][2], Cell("dept"));
    EXPECT_EQ(rs[0][3], Cell("id"));
    EXPECT_EQ(rs[0][6], Cell("emp"));
    EXPECT_EQ(rs[0][7], Cell("dept_id"));
    EXPECT_EQ(rs[0][8], Cell("1"));
    EXPECT_EQ(rs[0][9], Cell(std::to_string(SQL_NO_ACTION)));
    EXPECT_EQ(rs[0][10], Cell("0")) << "SQL_CASCADE is 0, not NULL";
    EXPECT_EQ(rs[0][13], Cell(std::to_string(SQL_NOT_DEFERRABLE)));
  }
  // With both tables null the call is refused with the "Invalid Table name" text.
  EXPECT_EQ(SQLForeignKeys(h_, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0, nullptr, 0), SQL_ERROR);
  EXPECT_EQ(state(), "HY090");
  EXPECT_NE(last_text_.find("Invalid Table name"), std::string::npos);
}

TEST_F(CatalogFunctions, IndexesAndSpecialColumns) {
  // Only index rows are expected, three of them. Indices 3, 5, 7 and 8 are NON_UNIQUE, INDEX_NAME,
  // ORDINAL_POSITION and COLUMN_NAME: emp_name is unique with one column, and emp_dept gives a row
  // for each of its two columns.
  ASSERT_EQ(SQLStatistics(h_, nullptr, 0, nullptr, 0, T("emp"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK), SQL_SUCCESS)
      << state();
  auto rs = rows();
  EXPECT_EQ(column(rs, 5), (std::vector<std::string>{"emp_name", "emp_dept", "emp_dept"}));
  EXPECT_EQ(column(rs, 3), (std::vector<std::string>{"0", "1", "1"}));
  EXPECT_EQ(column(rs, 7), (std::vector<std::string>{"1", "1", "2"}));
  EXPECT_EQ(column(rs, 8), (std::vector<std::string>{"name", "dept_id", "salary"}));
  EXPECT_EQ(rs[0][0], Cell("kvn"));
  ASSERT_EQ(SQLStatistics(h_, nullptr, 0, nullptr, 0, T("emp"), SQL_NTS, SQL_INDEX_UNIQUE, SQL_QUICK), SQL_SUCCESS);
  EXPECT_EQ(column(rows(), 5), (std::vector<std::string>{"emp_name"}));
  // A uniqueness value of 7 is neither SQL_INDEX_UNIQUE nor SQL_INDEX_ALL, so HY100 is expected.
  EXPECT_EQ(SQLStatistics(h_, nullptr, 0, nullptr, 0, T("emp"), SQL_NTS, 7, SQL_QUICK), SQL_ERROR);
  EXPECT_EQ(state(), "HY100");

  // The best row id of emp is its primary key column. my_tab has no key, so it gets "rowid" as a
  // pseudo-column (index 7). No row-version columns are expected, and a nullable value of 5 is
  // refused with HY099.
  ASSERT_EQ(
      SQLSpecialColumns(h_, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, T("emp"), SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE),
      SQL_SUCCESS)
      << state();
  rs = rows();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0][1], Cell("id"));
  EXPECT_EQ(rs[0][2], Cell(std::to_string(SQL_INTEGER)));
  ASSERT_EQ(SQLSpecialColumns(h_, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, T("my_tab"), SQL_NTS, SQL_SCOPE_SESSION,
                              SQL_NULLABLE),
            SQL_SUCCESS);
  rs = rows();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0][1], Cell("rowid"));
  EXPECT_EQ(rs[0][7], Cell(std::to_string(SQL_PC_PSEUDO)));
  ASSERT_EQ(
      SQLSpecialColumns(h_, SQL_ROWVER, nullptr, 0, nullptr, 0, T("emp"), SQL_NTS, SQL_SCOPE_SESSION, SQL_NULLABLE),
      SQL_SUCCESS);
  EXPECT_TRUE(rows().empty());
  EXPECT_EQ(SQLSpecialColumns(h_, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, T("emp"), SQL_NTS, SQL_SCOPE_SESSION, 5),
            SQL_ERROR);
  EXPECT_EQ(state(), "HY099");
}

// The procedures come from the peer, not from the schema. In SQLProcedureColumns, index 4 is
// COLUMN_TYPE: a and b are inputs (1) and total is an output (4).
TEST_F(CatalogFunctions, ProceduresAndPrivileges) {
  ASSERT_EQ(SQLProcedures(h_, nullptr, 0, nullptr, 0, T("%"), SQL_NTS), SQL_SUCCESS) << state();
  auto rs = rows();
  EXPECT_GE(rs.size(), 4u);
  ASSERT_EQ(SQLProcedures(h_, nullptr, 0, nullptr, 0, T("add_numbers"), SQL_NTS), SQL_SUCCESS);
  rs = rows();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0][0], Cell("kvn"));
  EXPECT_EQ(rs[0][7], Cell(std::to_string(SQL_PT_PROCEDURE)));
  ASSERT_EQ(SQLProcedureColumns(h_, nullptr, 0, nullptr, 0, T("add_numbers"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
  rs = rows();
  EXPECT_EQ(column(rs, 3), (std::vector<std::string>{"a", "b", "total"}));
  EXPECT_EQ(column(rs, 4), (std::vector<std::string>{"1", "1", "4"}));
  EXPECT_EQ(rs[0][5], Cell(std::to_string(SQL_INTEGER)));

  // A table is expected to give four privileges and the view only SELECT, with index 6
  // IS_GRANTABLE. For column privileges, only emp.name matches "na%"; it has four rows with
  // IS_GRANTABLE (index 7) NULL.
  ASSERT_EQ(SQLTablePrivileges(h_, nullptr, 0, nullptr, 0, T("emp"), SQL_NTS), SQL_SUCCESS) << state();
  rs = rows();
  EXPECT_EQ(column(rs, 5), (std::vector<std::string>{"SELECT", "INSERT", "UPDATE", "DELETE"}));
  EXPECT_EQ(rs[0][6], Cell("YES"));
  ASSERT_EQ(SQLTablePrivileges(h_, nullptr, 0, nullptr, 0, T("rich"), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(column(rows(), 5), (std::vector<std::string>{"SELECT"}));
  ASSERT_EQ(SQLColumnPrivileges(h_, nullptr, 0, nullptr, 0, T("emp"), SQL_NTS, T("na%"), SQL_NTS), SQL_SUCCESS);
  rs = rows();
  EXPECT_EQ(rs.size(), 4u);
  EXPECT_EQ(rs[0][3], Cell("name"));
  EXPECT_EQ(rs[0][7], std::nullopt);
}

TEST_F(CatalogFunctions, WideEntriesConvertTheirNames) {
  // char16_t text is passed as SQLWCHAR, so the wide entries here take 16-bit units.
  const char16_t table[] = u"dept";
  ASSERT_EQ(SQLColumnsW(h_, nullptr, 0, nullptr, 0, (SQLWCHAR*)table, SQL_NTS, nullptr, 0), SQL_SUCCESS) << state();
  EXPECT_EQ(rows().size(), 2u);
  const char16_t pk[] = u"dept", fk[] = u"emp";
  ASSERT_EQ(SQLForeignKeysW(h_, nullptr, 0, nullptr, 0, (SQLWCHAR*)pk, SQL_NTS, nullptr, 0, nullptr, 0, (SQLWCHAR*)fk,
                            SQL_NTS),
            SQL_SUCCESS)
      << state();
  EXPECT_EQ(rows().size(), 1u);
}

// A name whose explicit length holds a NUL with more text after it is refused (HY090) by
// every catalog function, narrow or wide, in every argument: the text before the NUL is
// never taken for it, and nothing is sent. NULs that only pad the length are no text.
TEST_F(CatalogFunctions, ANulInsideAnExplicitLengthIsRefusedNotCut) {
  // Each array holds six bytes with its terminator, and the length 5 used below covers "emp", a
  // NUL and 'x'. padded has only NULs after "emp".
  const char inner[] = "emp\0x";
  const char padded[] = "emp\0\0";
  const char16_t winner[] = u"emp\0x";
  auto W = [](const char16_t* s) { return reinterpret_cast<SQLWCHAR*>(const_cast<char16_t*>(s)); };
  // This counts the 'F' lines of type 2 coming in to the peer, as a measure of requests sent.
  auto requests = [&] {
    int n = 0;
    for (const auto& l : peertest::parse_log(site_->peer().log_text()))
      n += l.kind == 'F' && l.dir == "in" && l.type == 2;
    return n;
  };
  struct Case {
    const char* what;
    std::function<SQLRETURN()> call;
    int rows;  // -1: refused with HY090
  };
  // rows -1 expects a refusal. The padded case expects emp's four columns, which shows that NULs
  // at the end of the length are dropped.
  const Case cases[] = {
      {"columns, table", [&] { return SQLColumns(h_, nullptr, 0, nullptr, 0, T(inner), 5, nullptr, 0); }, -1},
      {"columns, column", [&] { return SQLColumns(h_, nullptr, 0, nullptr, 0, T("emp"), SQL_NTS, T(inner), 5); }, -1},
      {"columns, schema", [&] { return SQLColumns(h_, nullptr, 0, T(inner), 5, T("emp"), SQL_NTS, nullptr, 0); }, -1},
      {"columns, catalog", [&] { return SQLColumns(h_, T(inner), 5, nullptr, 0, T("emp"), SQL_NTS, nullptr, 0); }, -1},
      {"columns, padded table", [&] { return SQLColumns(h_, nullptr, 0, nullptr, 0, T(padded), 5, nullptr, 0); }, 4},
      {"wide columns, table", [&] { return SQLColumnsW(h_, nullptr, 0, nullptr, 0, W(winner), 5, nullptr, 0); }, -1},
      {"tables", [&] { return SQLTables(h_, nullptr, 0, nullptr, 0, T(inner), 5, nullptr, 0); }, -1},
      {"wide tables", [&] { return SQLTablesW(h_, nullptr, 0, nullptr, 0, W(winner), 5, nullptr, 0); }, -1},
      {"primary keys", [&] { return SQLPrimaryKeys(h_, nullptr, 0, nullptr, 0, T(inner), 5); }, -1},
      {"wide primary keys", [&] { return SQLPrimaryKeysW(h_, nullptr, 0, nullptr, 0, W(winner), 5); }, -1},
      {"foreign keys",
       [&] {
         return SQLForeignKeys(h_, nullptr, 0, nullptr, 0, T("dept"), SQL_NTS, nullptr, 0, nullptr, 0, T(inner), 5);
       },
       -1},
      {"statistics", [&] { return SQLStatistics(h_, nullptr, 0, nullptr, 0, T(inner), 5, SQL_INDEX_ALL, SQL_QUICK); },
       -1},
      {"special columns",
       [&] {
         return SQLSpecialColumns(h_, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, T(inner), 5, SQL_SCOPE_SESSION,
                                  SQL_NULLABLE);
       },
       -1},
      {"table privileges", [&] { return SQLTablePrivileges(h_, nullptr, 0, nullptr, 0, T(inner), 5); }, -1},
      {"column privileges",
       [&] { return SQLColumnPrivileges(h_, nullptr, 0, nullptr, 0, T("emp"), SQL_NTS, T(inner), 5); }, -1},
      {"procedures", [&] { return SQLProcedures(h_, nullptr, 0, nullptr, 0, T(inner), 5); }, -1},
      {"procedure columns",
       [&] { return SQLProcedureColumns(h_, nullptr, 0, nullptr, 0, T("%"), SQL_NTS, T(inner), 5); }, -1},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    const int before = requests();
    const SQLRETURN rc = c.call();
    if (c.rows < 0) {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(state(), "HY090") << last_text_;
      EXPECT_EQ(requests(), before) << "nothing sent";
    } else {
      ASSERT_EQ(rc, SQL_SUCCESS) << state() << " " << last_text_;
      EXPECT_EQ(static_cast<int>(rows().size()), c.rows);
    }
    // Closing after every case leaves the statement free for the next one, whether it was refused
    // or answered.
    SQLFreeStmt(h_, SQL_CLOSE);
  }
}

// The table is added after connecting and is found by the next call. Its 140-character name comes
// back cut to 128 with 01004 and SQL_SUCCESS_WITH_INFO.
TEST_F(CatalogFunctions, LongValuesAreCutWithAWarning) {
  const std::string long_name(140, 'q');
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(site_->catalog_file("kvn").c_str(), &db), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(db, ("CREATE TABLE " + long_name + "(x INTEGER)").c_str(), nullptr, nullptr, nullptr),
            SQLITE_OK);
  sqlite3_close(db);
  ASSERT_EQ(SQLTables(h_, nullptr, 0, nullptr, 0, T("qq%"), SQL_NTS, nullptr, 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(state(), "01004");
  auto rs = rows();
  ASSERT_EQ(rs.size(), 1u);
  EXPECT_EQ(rs[0][2], Cell(std::string(128, 'q')));
}

// The whole fixture is run again with the environment set to ODBC 2.
class CatalogFunctionsOdbc2 : public CatalogFunctions {
 protected:
  void SetUp() override { start(SQL_OV_ODBC2); }
};

TEST_F(CatalogFunctionsOdbc2, ColumnNamesAreTheOldOnes) {
  ASSERT_EQ(SQLColumns(h_, nullptr, 0, nullptr, 0, T("dept"), SQL_NTS, nullptr, 0), SQL_SUCCESS) << state();
  const auto names = column_names();
  EXPECT_EQ(names[0], "TABLE_QUALIFIER");
  EXPECT_EQ(names[6], "PRECISION");
  EXPECT_EQ(names[9], "RADIX");
  // rows() is not called here, so the cursor is closed directly.
  close();
}

// catalog_pattern writes the peer's form: '%' becomes '*', '_' becomes '?', escaped '\_' and '\%'
// are kept as written, and a literal '*' or '?' gets a backslash. A null or empty input, or a
// length of 0, gives "*". catalog_name copies the text unchanged, or "" in those cases. A length
// of 3 takes the first three bytes. Both return 1, and catalog_pattern returns 0 for text longer
// than CATALOG_NAME_MAX.
TEST(CatalogArguments, PatternsNamesAndTypeMasks) {
  struct Case {
    const char* in;
    int32_t len;
    const char* pattern;
    const char* name;
  };
  const Case cases[] = {
      {nullptr, SQL_NTS, "*", ""},
      {"", SQL_NTS, "*", ""},
      {"abc", 0, "*", ""},
      {"a%b_c", SQL_NTS, "a*b?c", "a%b_c"},
      {"a\\_b", SQL_NTS, "a\\_b", "a\\_b"},
      {"a\\%b", SQL_NTS, "a\\%b", "a\\%b"},
      {"x*y?", SQL_NTS, "x\\*y\\?", "x*y?"},
      {"\xc3\xa9_", SQL_NTS, "\xc3\xa9?", "\xc3\xa9_"},  // '_' after a multi-byte character is still a wildcard
      {"abcdef", 3, "abc", "abc"},
  };
  for (const Case& c : cases) {
    char out[CATALOG_NAME_SIZE];
    ASSERT_EQ(catalog_pattern(out, c.in, c.len), 1);
    EXPECT_STREQ(out, c.pattern) << (c.in ? c.in : "(null)");
    ASSERT_EQ(catalog_name(out, c.in, c.len), 1);
    EXPECT_STREQ(out, c.name) << (c.in ? c.in : "(null)");
  }
  struct IdCase {
    const char* in;
    const char* out;
  };
  // catalog_identifier gives "*" for null, leaves '%' and '_' as literal text, escapes '*', '?'
  // and '\', and strips the double quotes of a quoted name while keeping its case and spaces.
  const IdCase ids[] = {{nullptr, "*"},
                        {"my_tab", "my_tab"},
                        {"a%b", "a%b"},
                        {"x*y?z\\", "x\\*y\\?z\\\\"},
                        {"\"Mixed Name\"", "Mixed Name"}};
  for (const IdCase& c : ids) {
    char out[CATALOG_NAME_SIZE];
    ASSERT_EQ(catalog_identifier(out, c.in, SQL_NTS), 1);
    EXPECT_STREQ(out, c.out);
  }
  const std::string too_long(CATALOG_NAME_MAX + 1, 'a');
  char out[CATALOG_NAME_SIZE];
  EXPECT_EQ(catalog_pattern(out, too_long.c_str(), SQL_NTS), 0);

  struct MaskCase {
    const char* list;
    uint32_t mask;
  };
  // Type names match with case ("table" gives 0), quotes and surrounding whitespace are ignored,
  // and unknown names add nothing. An empty list and "*" both give 511.
  const MaskCase masks[] = {
      {"", 511},    {"*", 511},   {"'TABLE',VIEW", 3},      {"  TABLE ,\t'SYSTEM TABLE'", 6},
      {"BOGUS", 0}, {"table", 0}, {"SYNONYM,ALIAS", 0x180}, {"GLOBAL TEMPORARY", 0x20},
  };
  for (const MaskCase& m : masks) EXPECT_EQ(table_type_mask(m.list), m.mask) << m.list;
}

// Names compare without case. '?' takes exactly one character, a two-byte UTF-8 one included, and
// '*' takes any run, even an empty one.
TEST(CatalogArguments, PeerMatcher) {
  struct Case {
    const char* pattern;
    const char* name;
    bool match;
  };
  const Case cases[] = {
      {"*", "anything", true},    {"*", "", true},          {"emp", "EMP", true},         {"emp", "emps", false},
      {"e?p", "emp", true},       {"e?p", "ep", false},     {"my\\_tab", "my_tab", true}, {"my\\_tab", "myXtab", false},
      {"my?tab", "myXtab", true}, {"*tab", "my_tab", true}, {"a*b*c", "aXbYc", true},     {"a*b*c", "aXbY", false},
      {"\\*", "*", true},         {"\\*", "x", false},      {"?", "\xc3\xa9", true},
  };
  for (const Case& c : cases)
    EXPECT_EQ(kvnpeer::catalog_pattern_matches(c.pattern, c.name), c.match) << c.pattern << " " << c.name;
}

}  // namespace drv_core_catalog_test
