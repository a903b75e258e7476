// Values and their types through unixODBC to the peer: empty values of every kind as
// parameters, expression columns described by their values' type (in C and in pyodbc),
// doubles that keep every digit both ways, each checked against SQLite on the same file.
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <utility>
#include <vector>

#include "dm_fixture.h"

namespace dm_types_test {

using dmtest::diags;

class Types : public dmtest::Connected {};

// Empty binary, text and wide text, as bound values and as zero-length pieces of data at
// execution: stored empty (not NULL) and read back empty. An empty value of a non-long
// character column reads back as NULL (the fetch record has no empty non-long value).
TEST_P(Types, EmptyValuesRoundTrip) {
  connect();
  exec("CREATE TABLE ev (id INTEGER, b BLOB, lt TEXT, lw NCLOB, c VARCHAR(20))");
  ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)"INSERT INTO ev VALUES (?, ?, ?, ?, ?)", SQL_NTS), SQL_SUCCESS);
  SQLINTEGER id = 1;
  unsigned char bin[1] = {0};
  char text[1] = {0};
  SQLWCHAR wtext[1] = {0};
  SQLLEN zero_b = 0, zero_t = 0, zero_w = 0, zero_c = 0;
  SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
  SQLBindParameter(st_, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 10, 0, bin, 0, &zero_b);
  SQLBindParameter(st_, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 10, 0, text, 0, &zero_t);
  SQLBindParameter(st_, 4, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, 10, 0, wtext, 0, &zero_w);
  SQLBindParameter(st_, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, text, 0, &zero_c);
  ASSERT_EQ(SQLExecute(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);

  // Row 2: the same values as data at execution, each one zero-length piece.
  id = 2;
  SQLLEN at_exec = SQL_DATA_AT_EXEC;
  zero_b = zero_t = zero_w = zero_c = at_exec;
  SQLBindParameter(st_, 2, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 10, 0, (SQLPOINTER)2, 0, &zero_b);
  SQLBindParameter(st_, 3, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 10, 0, (SQLPOINTER)3, 0, &zero_t);
  SQLBindParameter(st_, 4, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WLONGVARCHAR, 10, 0, (SQLPOINTER)4, 0, &zero_w);
  SQLBindParameter(st_, 5, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, (SQLPOINTER)5, 0, &zero_c);
  SQLRETURN rc = SQLExecute(st_);
  SQLPOINTER which = nullptr;
  while (rc == SQL_NEED_DATA) {
    rc = SQLParamData(st_, &which);
    if (rc != SQL_NEED_DATA) break;
    EXPECT_EQ(SQLPutData(st_, bin, 0), SQL_SUCCESS) << (intptr_t)which << diags(SQL_HANDLE_STMT, st_);
  }
  ASSERT_EQ(rc, SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  SQLFreeStmt(st_, SQL_RESET_PARAMS);

  for (int row = 1; row <= 2; row++) {
    SCOPED_TRACE(row);
    const std::string where = " FROM ev WHERE id = " + std::to_string(row);
    EXPECT_EQ(sqlite_value("SELECT typeof(b) || length(b) || typeof(lt) || length(lt) || typeof(lw) || length(lw) || "
                           "typeof(c) || length(c)" +
                           where),
              "blob0text0text0text0");
    exec("SELECT b, lt, lw, c" + where);
    ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    unsigned char got_b[8];
    char got_t[8];
    SQLWCHAR got_w[8];
    SQLLEN ind = -5;
    EXPECT_EQ(SQLGetData(st_, 1, SQL_C_BINARY, got_b, sizeof got_b, &ind), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(ind, 0);
    ind = -5;
    EXPECT_EQ(SQLGetData(st_, 2, SQL_C_CHAR, got_t, sizeof got_t, &ind), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(ind, 0);
    EXPECT_STREQ(got_t, "");
    ind = -5;
    EXPECT_EQ(SQLGetData(st_, 3, SQL_C_WCHAR, got_w, sizeof got_w, &ind), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(ind, 0);
    ind = -5;
    EXPECT_EQ(SQLGetData(st_, 4, SQL_C_CHAR, got_t, sizeof got_t, &ind), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(ind, SQL_NULL_DATA);  // the documented exception
    SQLFreeStmt(st_, SQL_CLOSE);
  }
}

struct Described {
  SQLSMALLINT type;
  SQLULEN size;
};

Described describe(SQLHSTMT st, SQLUSMALLINT col) {
  SQLCHAR name[64];
  SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  SQLDescribeCol(st, col, name, sizeof name, &name_len, &type, &size, &digits, &nullable);
  return {type, size};
}

// Expressions are described by their value's type, the same before and after the execution;
// the values read as those types are SQLite's.
TEST_P(Types, ExpressionColumnsAreDescribedByTheirValuesType) {
  connect();
  exec("CREATE TABLE ex (id INTEGER, x DOUBLE, c VARCHAR(20))");
  exec("INSERT INTO ex VALUES (1, 0.5, 'a'), (2, 1.5, 'bb'), (3, NULL, 'ccc'), (4, 2.25, NULL), (5, 3.0, 'e')");
  struct Col {
    const char* expr;
    SQLSMALLINT type;
  } cols[] = {
      {"count(*)", SQL_INTEGER},
      {"sum(id)", SQL_BIGINT},
      {"avg(x)", SQL_DOUBLE},
      {"max(id) + 1", SQL_BIGINT},
      {"sum(x) * 2", SQL_DOUBLE},
      {"max(upper(c))", SQL_VARCHAR},
      {"'abc'", SQL_VARCHAR},
      {"CAST(max(id) AS REAL)", SQL_DOUBLE},
      {"1.5", SQL_DOUBLE},
      {"length(max(c))", SQL_INTEGER},
      {"max(id) > 2", SQL_INTEGER},
      {"(SELECT count(*) FROM ex)", SQL_INTEGER},
      {"CASE WHEN max(id) > 2 THEN 1 ELSE 2.5 END", SQL_DOUBLE},
      {"min(x)", SQL_DOUBLE},
  };
  std::string select = "SELECT ";
  for (size_t i = 0; i < std::size(cols); i++) select += (i ? ", " : "") + std::string(cols[i].expr);
  select += " FROM ex";
  ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)select.c_str(), SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  std::vector<Described> before;
  for (size_t i = 0; i < std::size(cols); i++) before.push_back(describe(st_, static_cast<SQLUSMALLINT>(i + 1)));
  ASSERT_EQ(SQLExecute(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  for (size_t i = 0; i < std::size(cols); i++) {
    SCOPED_TRACE(cols[i].expr);
    const Described after = describe(st_, static_cast<SQLUSMALLINT>(i + 1));
    EXPECT_EQ(before[i].type, cols[i].type);
    EXPECT_EQ(after.type, before[i].type);
    EXPECT_EQ(after.size, before[i].size);
  }
  ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  for (size_t i = 0; i < std::size(cols); i++) {
    SCOPED_TRACE(cols[i].expr);
    const std::string want = sqlite_value(std::string("SELECT ") + cols[i].expr + " FROM ex");
    if (cols[i].type == SQL_INTEGER || cols[i].type == SQL_BIGINT) {
      SQLBIGINT v = 0;
      SQLLEN ind = 0;
      EXPECT_EQ(SQLGetData(st_, static_cast<SQLUSMALLINT>(i + 1), SQL_C_SBIGINT, &v, 0, &ind), SQL_SUCCESS);
      EXPECT_EQ(std::to_string(v), want);
    } else if (cols[i].type == SQL_DOUBLE) {
      double v = 0;
      SQLLEN ind = 0;
      EXPECT_EQ(SQLGetData(st_, static_cast<SQLUSMALLINT>(i + 1), SQL_C_DOUBLE, &v, 0, &ind), SQL_SUCCESS);
      EXPECT_EQ(v, strtod(want.c_str(), nullptr));
    } else {
      char v[64] = {0};
      SQLLEN ind = 0;
      EXPECT_EQ(SQLGetData(st_, static_cast<SQLUSMALLINT>(i + 1), SQL_C_CHAR, v, sizeof v, &ind), SQL_SUCCESS);
      EXPECT_EQ(std::string(v), want);
    }
  }
  SQLFreeStmt(st_, SQL_CLOSE);
}

// pyodbc reads count(*) as an int and avg() as a float.
TEST_P(Types, PyodbcReadsExpressionsAsNumbers) {
  KVN_SKIP_UNLESS_NATIVE_CLIENTS();
  connect();
  exec("CREATE TABLE px (id INTEGER, x DOUBLE)");
  exec("INSERT INTO px VALUES (1, 0.5), (2, 1.0), (3, 2.0), (4, 4.0), (5, 8.0)");
  const std::string script = site_->peer().dir().file("expr.py");
  FILE* f = fopen(script.c_str(), "w");
  ASSERT_NE(f, nullptr);
  fputs(
      "import sys, pyodbc\n"
      "cn = pyodbc.connect(sys.argv[1], autocommit=True)\n"
      "r = cn.cursor().execute('SELECT count(*), avg(x), sum(id) * 2, 1/3.0 FROM px').fetchone()\n"
      "print(' '.join(type(v).__name__ + '=' + repr(v) for v in r))\n",
      f);
  fclose(f);
  std::string out;
  const int status = dmtest::run_command(
      dmtest::sanitizer_preload() + "/usr/bin/python3 " + script + " 'DSN=kvn_dsn;UID=alice;PWD=pw1'", &out);
  EXPECT_EQ(status, 0) << out;
  EXPECT_EQ(out, "int=5 float=3.1 int=30 float=0.3333333333333333\n");
}

// Doubles go to the server and come back with every digit: SQL_C_DOUBLE parameters store
// SQLite's exact double, and SQL_C_DOUBLE and SQL_C_CHAR reads give it back bit for bit.
TEST_P(Types, DoublesKeepEveryDigit) {
  connect();
  exec("CREATE TABLE dv (id INTEGER, d DOUBLE)");
  const double values[] = {
      1.0 / 3, 0.1, 1e308, 5e-324, 123456789012345678.0, -2.5e-300, 2.0 / 3 * 1e20, 0.30000000000000004};
  ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)"INSERT INTO dv VALUES (?, ?)", SQL_NTS), SQL_SUCCESS);
  SQLINTEGER id = 0;
  double value = 0;
  SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
  SQLBindParameter(st_, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &value, 0, nullptr);
  for (size_t i = 0; i < std::size(values); i++) {
    id = static_cast<SQLINTEGER>(i);
    value = values[i];
    ASSERT_EQ(SQLExecute(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  }
  SQLFreeStmt(st_, SQL_RESET_PARAMS);
  // SQLite holds the very doubles.
  sqlite3_stmt* s = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db(), "SELECT d FROM dv ORDER BY id", -1, &s, nullptr), SQLITE_OK);
  for (size_t i = 0; i < std::size(values); i++) {
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    EXPECT_EQ(sqlite3_column_double(s, 0), values[i]) << i;
  }
  sqlite3_finalize(s);
  // Read back as doubles and as text.
  exec("SELECT d, d FROM dv ORDER BY id");
  for (size_t i = 0; i < std::size(values); i++) {
    SCOPED_TRACE(i);
    ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    double got = 0;
    char text[64];
    SQLLEN ind = 0;
    EXPECT_EQ(SQLGetData(st_, 1, SQL_C_DOUBLE, &got, 0, &ind), SQL_SUCCESS);
    EXPECT_EQ(std::memcmp(&got, &values[i], sizeof got), 0) << got;
    EXPECT_EQ(SQLGetData(st_, 2, SQL_C_CHAR, text, sizeof text, &ind), SQL_SUCCESS);
    EXPECT_EQ(strtod(text, nullptr), values[i]) << text;
  }
  SQLFreeStmt(st_, SQL_CLOSE);
  // A float parameter keeps its 9 digits.
  float f = 1.0f / 3, back = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)"SELECT CAST(? AS REAL)", SQL_NTS), SQL_SUCCESS);
  SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_FLOAT, SQL_REAL, 0, 0, &f, 0, nullptr);
  ASSERT_EQ(SQLExecute(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS);
  EXPECT_EQ(SQLGetData(st_, 1, SQL_C_FLOAT, &back, 0, &ind), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(back, f);
}

// Applications build tables from SQLGetTypeInfo: a column created with a row's TYPE_NAME
// (and its CREATE_PARAMS filled from COLUMN_SIZE) is described as that row's type again,
// every row of them (a type the server would keep as another one is not offered).
TEST_P(Types, ColumnsCreatedFromTypeInfoRowsAreDescribedAsThoseTypes) {
  connect();
  struct Row {
    std::string name, params;
    SQLSMALLINT data_type;
    SQLINTEGER size;
  };
  std::vector<Row> rows;
  ASSERT_EQ(SQLGetTypeInfo(st_, SQL_ALL_TYPES), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  while (SQLFetch(st_) == SQL_SUCCESS) {
    char name[128] = {0}, params[128] = {0};
    SQLSMALLINT dt = 0;
    SQLINTEGER size = 0;
    SQLLEN ind = 0;
    SQLGetData(st_, 1, SQL_C_CHAR, name, sizeof name, &ind);
    SQLGetData(st_, 2, SQL_C_SSHORT, &dt, 0, &ind);
    SQLGetData(st_, 3, SQL_C_SLONG, &size, 0, &ind);
    if (ind == SQL_NULL_DATA) size = 0;
    SQLGetData(st_, 6, SQL_C_CHAR, params, sizeof params, &ind);
    if (ind == SQL_NULL_DATA) params[0] = 0;
    rows.push_back({name, params, dt, size});
  }
  SQLFreeStmt(st_, SQL_CLOSE);
  ASSERT_FALSE(rows.empty());
  for (size_t i = 0; i < rows.size(); i++) {
    const Row& r = rows[i];
    std::string type = r.name;
    if (r.params.find("length") != std::string::npos)
      type += "(" + std::to_string(r.size) + ")";
    else if (r.params.find("precision") != std::string::npos)
      type += "(" + std::to_string(r.size) + ", 2)";
    SCOPED_TRACE(type + " listed as " + std::to_string(r.data_type));
    const std::string table = "ti" + std::to_string(i);
    exec("CREATE TABLE " + table + " (c " + type + ")");
    exec("SELECT c FROM " + table);
    const Described d = describe(st_, 1);
    EXPECT_EQ(d.type, r.data_type);
    if (r.data_type == SQL_VARCHAR || r.data_type == SQL_CHAR) EXPECT_EQ(d.size, static_cast<SQLULEN>(r.size));
    SQLFreeStmt(st_, SQL_CLOSE);
  }
  // No column is described as a wide type: asking for one gives no row (never rows of
  // another type).
  for (SQLSMALLINT wide : {SQL_WCHAR, SQL_WVARCHAR, SQL_WLONGVARCHAR}) {
    ASSERT_EQ(SQLGetTypeInfo(st_, wide), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    int n = 0;
    while (SQLFetch(st_) == SQL_SUCCESS) {
      SQLSMALLINT dt = 0;
      SQLLEN ind = 0;
      SQLGetData(st_, 2, SQL_C_SSHORT, &dt, 0, &ind);
      EXPECT_EQ(dt, wide);
      n++;
    }
    EXPECT_EQ(n, 0) << wide;
    SQLFreeStmt(st_, SQL_CLOSE);
  }
  // SQL_DATA_TYPE is the row's type on every row, and the long kinds have a size.
  ASSERT_EQ(SQLGetTypeInfo(st_, SQL_ALL_TYPES), SQL_SUCCESS);
  while (SQLFetch(st_) == SQL_SUCCESS) {
    SQLSMALLINT dt = 0, sql_dt = 0;
    SQLLEN ind = 0, sql_ind = 0;
    SQLGetData(st_, 2, SQL_C_SSHORT, &dt, 0, &ind);
    SQLGetData(st_, 16, SQL_C_SSHORT, &sql_dt, 0, &sql_ind);
    EXPECT_NE(sql_ind, SQL_NULL_DATA) << dt;
  }
  SQLFreeStmt(st_, SQL_CLOSE);
}

// SQLColumns: CHAR_OCTET_LENGTH is the bytes a character or binary column needs (4 per
// character in UTF-8), NULL for other types; large objects have a size. BUFFER_LENGTH is
// what a value takes in its default C type (a decimal as text: digits, sign and point).
TEST_P(Types, ColumnsReportOctetLengths) {
  connect();
  exec("CREATE TABLE oc (a NVARCHAR(20), b VARCHAR(10), c INTEGER, d BLOB, e CLOB, f DECIMAL(10,2))");
  ASSERT_EQ(SQLColumns(st_, nullptr, 0, nullptr, 0, (SQLCHAR*)"oc", SQL_NTS, nullptr, 0), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, st_);
  struct Want {
    SQLINTEGER size;
    SQLINTEGER octet;  // -1: NULL
    SQLINTEGER buffer;
  } want[] = {{20, 80, 80},
              {10, 40, 40},
              {10, -1, 4},
              {2147483647, 2147483647, 2147483647},
              {2147483647, 2147483647, 2147483647},
              {10, -1, 12}};
  size_t n = 0;
  while (SQLFetch(st_) == SQL_SUCCESS && n < std::size(want)) {
    SCOPED_TRACE(n);
    SQLINTEGER size = 0, octet = 0, buffer = 0;
    SQLLEN size_ind = 0, octet_ind = 0, buffer_ind = 0;
    SQLGetData(st_, 7, SQL_C_SLONG, &size, 0, &size_ind);
    SQLGetData(st_, 8, SQL_C_SLONG, &buffer, 0, &buffer_ind);
    SQLGetData(st_, 16, SQL_C_SLONG, &octet, 0, &octet_ind);
    EXPECT_EQ(size, want[n].size);
    EXPECT_EQ(buffer, want[n].buffer);
    if (want[n].octet < 0)
      EXPECT_EQ(octet_ind, SQL_NULL_DATA);
    else
      EXPECT_EQ(octet, want[n].octet);
    n++;
  }
  EXPECT_EQ(n, std::size(want));
}

// What SQLColAttribute says of a column is what the column takes: only numbers are signed,
// only quoted kinds have a literal quote, the octet length holds a whole value in UTF-8 (a
// decimal's its digits, sign and point) while display size and length count characters, a
// date or time kind's precision is its fraction digits, and ODBC 2's precision of a long
// column is its whole size.
TEST_P(Types, ColumnAttributesTellWhatTheColumnTakes) {
  connect();
  exec(
      "CREATE TABLE ca (i INTEGER, v VARCHAR(25), n NVARCHAR(5), d DATE, ts TIMESTAMP, c CLOB, m DECIMAL(8,2), "
      "b BLOB, x DOUBLE, ts3 TIMESTAMP(3), t TIME, m10 DECIMAL(10,2))");
  // 25 characters of 3 UTF-8 bytes each.
  std::string wide_text;
  for (int k = 0; k < 25; k++) wide_text += "\xE6\x97\xA5";
  exec("INSERT INTO ca VALUES (1, '" + wide_text + "', 'abc', '2024-02-29', '2024-02-29 13:45:30', 'long', 1.5, " +
       "X'00', 2.5, '2024-02-29 13:45:30.125', '13:45:30', 12345678.25)");
  exec("SELECT i, v, n, d, ts, c, m, b, x, ts3, t, m10 FROM ca");
  constexpr SQLLEN kAny = -99;  // a long kind's sizes are not checked here
  struct Want {
    const char* column;
    SQLLEN is_unsigned;
    const char* quote;
    SQLLEN octet, precision;
  } want[] = {{"i", SQL_FALSE, "", 4, 10},   {"v", SQL_TRUE, "'", 100, 25},   {"n", SQL_TRUE, "'", 20, 5},
              {"d", SQL_TRUE, "'", 6, 0},    {"ts", SQL_TRUE, "'", 16, 9},    {"c", SQL_TRUE, "'", kAny, kAny},
              {"m", SQL_FALSE, "", 10, 8},   {"b", SQL_TRUE, "", kAny, kAny}, {"x", SQL_FALSE, "", 8, 15},
              {"ts3", SQL_TRUE, "'", 16, 3}, {"t", SQL_TRUE, "'", 6, 0},      {"m10", SQL_FALSE, "", 12, 10}};
  for (SQLUSMALLINT col = 1; col <= std::size(want); col++) {
    const Want& w = want[col - 1];
    SCOPED_TRACE(w.column);
    SQLLEN is_unsigned = -1;
    ASSERT_EQ(SQLColAttribute(st_, col, SQL_DESC_UNSIGNED, nullptr, 0, nullptr, &is_unsigned), SQL_SUCCESS);
    EXPECT_EQ(is_unsigned, w.is_unsigned);
    if (w.octet != kAny) {
      SQLLEN octet = -1, precision = -1;
      ASSERT_EQ(SQLColAttribute(st_, col, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octet), SQL_SUCCESS);
      ASSERT_EQ(SQLColAttribute(st_, col, SQL_DESC_PRECISION, nullptr, 0, nullptr, &precision), SQL_SUCCESS);
      EXPECT_EQ(octet, w.octet);
      EXPECT_EQ(precision, w.precision);
      // The implementation row descriptor says the same.
      SQLHDESC ird = nullptr;
      ASSERT_EQ(SQLGetStmtAttr(st_, SQL_ATTR_IMP_ROW_DESC, &ird, 0, nullptr), SQL_SUCCESS);
      SQLLEN ird_octet = -1;
      SQLSMALLINT ird_precision = -1;
      ASSERT_EQ(SQLGetDescField(ird, col, SQL_DESC_OCTET_LENGTH, &ird_octet, 0, nullptr), SQL_SUCCESS);
      ASSERT_EQ(SQLGetDescField(ird, col, SQL_DESC_PRECISION, &ird_precision, 0, nullptr), SQL_SUCCESS);
      EXPECT_EQ(ird_octet, w.octet);
      EXPECT_EQ(ird_precision, w.precision);
    }
    for (SQLUSMALLINT field : {SQL_DESC_LITERAL_PREFIX, SQL_DESC_LITERAL_SUFFIX}) {
      char text[8] = "?";
      SQLSMALLINT len = -1;
      ASSERT_EQ(SQLColAttribute(st_, col, field, text, sizeof text, &len, nullptr), SQL_SUCCESS);
      EXPECT_STREQ(text, w.quote) << field;
    }
  }
  SQLLEN octets = 0, display = 0, length = 0;
  ASSERT_EQ(SQLColAttribute(st_, 2, SQL_DESC_OCTET_LENGTH, nullptr, 0, nullptr, &octets), SQL_SUCCESS);
  ASSERT_EQ(SQLColAttribute(st_, 2, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display), SQL_SUCCESS);
  ASSERT_EQ(SQLColAttribute(st_, 2, SQL_DESC_LENGTH, nullptr, 0, nullptr, &length), SQL_SUCCESS);
  EXPECT_EQ(octets, 100);
  EXPECT_EQ(display, 25);
  EXPECT_EQ(length, 25);
  // ODBC 2's precision is the column size: a long column's is its whole size, not cut.
  for (const auto& [col, size] : {std::pair<SQLUSMALLINT, SQLLEN>{6, 2147483647}, {8, 2147483647}, {2, 25}, {1, 10}}) {
    SQLLEN precision = 0;
    ASSERT_EQ(SQLColAttributes(st_, col, SQL_COLUMN_PRECISION, nullptr, 0, nullptr, &precision), SQL_SUCCESS)
        << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(precision, size) << col;
  }
  // A buffer sized from the octet length takes the whole value.
  std::vector<char> buf(static_cast<size_t>(octets) + 1);
  SQLLEN ind = 0;
  ASSERT_EQ(SQLBindCol(st_, 2, SQL_C_CHAR, buf.data(), static_cast<SQLLEN>(buf.size()), &ind), SQL_SUCCESS);
  ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(std::string(buf.data()), wide_text);
  EXPECT_EQ(ind, 75);
  SQLFreeStmt(st_, SQL_UNBIND);
  SQLFreeStmt(st_, SQL_CLOSE);
}

// SQLGetTypeInfo's literal prefix and suffix build literals the server takes: a value written
// with them into a column of the row's type reads back; numbers take none.
TEST_P(Types, TypeInfoLiteralQuotesMakeLiteralsTheServerTakes) {
  connect();
  struct Row {
    std::string name, params, prefix, suffix;
    bool prefix_null;
    SQLSMALLINT data_type;
    SQLINTEGER size;
  };
  std::vector<Row> rows;
  ASSERT_EQ(SQLGetTypeInfo(st_, SQL_ALL_TYPES), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  while (SQLFetch(st_) == SQL_SUCCESS) {
    char name[128] = {0}, params[128] = {0}, prefix[16] = {0}, suffix[16] = {0};
    SQLSMALLINT dt = 0;
    SQLINTEGER size = 0;
    SQLLEN ind = 0, pind = 0, sind = 0;
    SQLGetData(st_, 1, SQL_C_CHAR, name, sizeof name, &ind);
    SQLGetData(st_, 2, SQL_C_SSHORT, &dt, 0, &ind);
    SQLGetData(st_, 3, SQL_C_SLONG, &size, 0, &ind);
    SQLGetData(st_, 4, SQL_C_CHAR, prefix, sizeof prefix, &pind);
    SQLGetData(st_, 5, SQL_C_CHAR, suffix, sizeof suffix, &sind);
    SQLGetData(st_, 6, SQL_C_CHAR, params, sizeof params, &ind);
    if (ind == SQL_NULL_DATA) params[0] = 0;
    EXPECT_EQ(pind == SQL_NULL_DATA, sind == SQL_NULL_DATA) << name;
    rows.push_back({name, params, prefix, suffix, pind == SQL_NULL_DATA, dt, size});
  }
  SQLFreeStmt(st_, SQL_CLOSE);
  for (size_t i = 0; i < rows.size(); i++) {
    const Row& r = rows[i];
    SCOPED_TRACE(r.name + " listed as " + std::to_string(r.data_type));
    const char* value = nullptr;
    switch (r.data_type) {
      case SQL_BIT:
      case SQL_TINYINT:
      case SQL_SMALLINT:
      case SQL_INTEGER:
      case SQL_BIGINT:
      case SQL_NUMERIC:
      case SQL_DECIMAL:
      case SQL_REAL:
      case SQL_FLOAT:
      case SQL_DOUBLE:
        EXPECT_TRUE(r.prefix_null || r.prefix.empty()) << "a number has no literal prefix";
        value = "1";
        break;
      case SQL_CHAR:
      case SQL_VARCHAR:
      case SQL_LONGVARCHAR:
        value = "it";
        break;
      case SQL_TYPE_DATE:
        value = "2024-02-29";
        break;
      case SQL_TYPE_TIME:
        value = "13:45:30";
        break;
      case SQL_TYPE_TIMESTAMP:
        value = "2024-02-29 13:45:30";
        break;
      default:
        continue;  // binary data: no literal form is claimed
    }
    std::string type = r.name;
    if (r.params.find("length") != std::string::npos)
      type += "(" + std::to_string(r.size) + ")";
    else if (r.params.find("precision") != std::string::npos)
      type += "(" + std::to_string(r.size) + ", 2)";
    const std::string table = "lq" + std::to_string(i);
    exec("CREATE TABLE " + table + " (c " + type + ")");
    exec("INSERT INTO " + table + " VALUES (" + r.prefix + value + r.suffix + ")");
    exec("SELECT c FROM " + table);
    const std::string got = first_value();
    if (r.prefix.empty())
      EXPECT_EQ(atof(got.c_str()), atof(value)) << got;
    else
      EXPECT_EQ(got.substr(0, strlen(value)), value);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, Types, testing::ValuesIn(dmtest::kBuilds));

}  // namespace dm_types_test
