// The server data type table: descriptions of server types as ODBC types, default C types,
// the SQL-to-C conversion rules checked against ODBC's documented conversion tables, and
// the rows SQLGetTypeInfo reports under ODBC 2 and ODBC 3.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>

#include <set>
#include <string>
#include <vector>

#include "statement/types/svtype.h"

namespace drv_core_svtype_test {

// Each code from 0 up to SVTYPE_COUNT has a row whose own code equals its index, so the table can
// be indexed by code directly; a row with a null name marks a code the server does not use.
TEST(ServerTypes, EveryRowSitsAtItsCodeAndUnusedRowsHaveNoName) {
  const std::set<int> unused = {1, 3, 5, 12, 18, 21};
  for (int code = 0; code < SVTYPE_COUNT; code++) {
    const svtype_info* r = svtype_row(code);
    ASSERT_NE(r, nullptr);
    EXPECT_EQ(r->code, code);
    // Both directions are held: a listed unused code must have no name, and every other code must
    // have one.
    EXPECT_EQ(r->name == nullptr, unused.count(code) == 1) << code;
  }
  // Codes past either end of the table give no row, so callers must check for null before reading.
  EXPECT_EQ(svtype_row(38), nullptr);
  EXPECT_EQ(svtype_row(-1), nullptr);
  // The name lookup agrees with the row names: a named code gives its name, and an unused or
  // out-of-range code gives null.
  EXPECT_STREQ(msdrv_kvndt2dtname(0), "echaracter");
  EXPECT_STREQ(msdrv_kvndt2dtname(31), "national character varying");
  EXPECT_STREQ(msdrv_kvndt2dtname(37), "timestamp");
  EXPECT_EQ(msdrv_kvndt2dtname(1), nullptr);
  EXPECT_EQ(msdrv_kvndt2dtname(38), nullptr);
}

// Codes 0 to 37 map to themselves, and the extended codes in the thousands map to one of those
// base codes; -1 answers an extended code with no base and any code outside both ranges, such as
// 38 or 999.
TEST(ServerTypes, ExtendedCodesMapToTheirBase) {
  struct Case {
    int code, base;
  } cases[] = {{0, 0},     {37, 37},   {1000, 0},  {1001, 6},  {1002, 17}, {1003, 10}, {1004, 37},
               {1005, 2},  {1006, -1}, {1007, -1}, {1008, 16}, {1009, 26}, {1010, -1}, {2000, 2},
               {2003, 4},  {2005, 6},  {2009, 9},  {2010, 10}, {2011, 0},  {2013, 26}, {2014, -1},
               {2015, -1}, {38, -1},   {-1, -1},   {999, -1}};
  for (const Case& c : cases) EXPECT_EQ(svtype_base_code(c.code), c.base) << c.code;
}

// Each case gives a server type description and an ODBC version, with the SQL type, size, lengths,
// digits, display size and precision expected back. The first description field is the code and
// the second is p1.
TEST(ServerTypes, DescribesServerTypesAsOdbcTypes) {
  struct Case {
    // The last field alone changes the outcome for code 15: with 500 and 0 every size reads 500,
    // but with 500 and 1 every size becomes 0x7fffffff.
    svtype_desc type;
    int version;
    int sqltype, size;
    int64_t octet, buffer;
    int digits, display, precision;
  } cases[] = {
      {{6, 0, 0, 0}, 3, SQL_INTEGER, 10, 4, 4, 0, 11, 10},
      {{2, 0, 0, 0}, 3, SQL_TINYINT, 3, 1, 1, 0, 4, 3},
      {{26, 0, 0, 0}, 3, SQL_BIGINT, 20, 8, 8, 0, 20, 20},
      {{11, 7, 0, 0}, 3, SQL_DOUBLE, 15, 8, 8, 0, 22, 15},
      {{11, 6, 0, 0}, 3, SQL_REAL, 7, 4, 4, 0, 13, 7},
      {{13, 25, 0, 0}, 3, SQL_DOUBLE, 15, 8, 8, 0, 22, 15},
      {{13, 24, 0, 0}, 3, SQL_REAL, 7, 4, 4, 0, 13, 7},
      // A decimal crosses as text: its octet length is its precision and 2 (sign, point).
      {{17, 10, 2, 0}, 3, SQL_DECIMAL, 10, 12, 12, 2, 12, 10},
      {{17, 10, 0, 0}, 3, SQL_DECIMAL, 10, 12, 12, 0, 11, 10},
      {{8, 10, 0, 0}, 3, SQL_NUMERIC, 12, 14, 14, 2, 14, 12},
      {{8, 10, 0, 0}, 2, SQL_DECIMAL, 12, 14, 14, 2, 14, 12},
      {{28, 20, 0, 0}, 3, SQL_CHAR, 20, 80, 80, 0, 20, 20},
      {{29, 20, 0, 0}, 3, SQL_CHAR, 20, 80, 80, 0, 80, 20},
      {{15, 0, 500, 0}, 3, SQL_LONGVARCHAR, 500, 500, 500, 0, 500, 500},
      {{15, 0, 500, 1}, 3, SQL_LONGVARCHAR, 0x7fffffff, 0x7fffffff, 0x7fffffff, 0, 0x7fffffff, 0x7fffffff},
      {{16, 0, 64, 0}, 3, SQL_LONGVARBINARY, 64, 64, 64, 0, 64, 64},
      // A date or time kind's precision is its fraction digits.
      {{35, 0, 0, 0}, 3, SQL_TYPE_DATE, 10, 6, 6, 0, 10, 0},
      {{35, 0, 0, 0}, 2, SQL_DATE, 10, 6, 6, 0, 10, 0},
      {{36, 0, 0, 0}, 3, SQL_TYPE_TIME, 18, 6, 6, 0, 8, 0},
      {{36, 3, 0, 0}, 2, SQL_TIME, 18, 6, 6, 3, 12, 3},
      {{37, 6, 0, 0}, 3, SQL_TYPE_TIMESTAMP, 26, 16, 16, 6, 26, 6},
      {{37, 0, 0, 0}, 2, SQL_TIMESTAMP, 29, 16, 16, 9, 29, 9},
      {{24, 0, 0, 0}, 3, SQL_TYPE_TIMESTAMP, 26, 16, 16, 6, 26, 6},
      {{1002, 10, 2, 0}, 3, SQL_DECIMAL, 10, 12, 12, 2, 12, 10},
      {{2009, 0, 0, 0}, 3, SQL_REAL, 7, 4, 4, 0, 13, 7},
  };
  for (const Case& c : cases) {
    // Outputs start at -9 so that an output left unwritten fails its comparison instead of passing
    // by luck as zero.
    int32_t size = -9, digits = -9, display = -9, precision = -9, searchable = -9, cs = -9;
    int64_t octet = -9, buffer = -9;
    // The searchable and cs outputs are asked for but not compared here.
    int32_t t =
        svtype_describe(&c.type, c.version, &size, &octet, &buffer, &digits, &display, &precision, &searchable, &cs);
    // The trace tags any failure inside this iteration with the code, p1 and version, since many
    // cases share a code.
    SCOPED_TRACE(testing::Message() << "code " << c.type.code << " p1 " << c.type.p1 << " v" << c.version);
    EXPECT_EQ(t, c.sqltype);
    EXPECT_EQ(size, c.size);
    EXPECT_EQ(octet, c.octet);
    EXPECT_EQ(buffer, c.buffer);
    EXPECT_EQ(digits, c.digits);
    EXPECT_EQ(display, c.display);
    EXPECT_EQ(precision, c.precision);
  }
}

// An unknown or unused code answers 0 and writes nothing. The output pointers other than size may
// be null here, so only the ones asked for are written.
TEST(ServerTypes, UnknownAndUnusedCodesDescribeAsNoTypeAndLeaveOutputsAlone) {
  for (int code : {1, 3, 38, 1006, 2014, -5}) {
    svtype_desc d{code, 10, 2, 0};
    int32_t size = -9, sqltype = -9;
    EXPECT_EQ(svtype_describe(&d, 3, &size, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr), 0);
    EXPECT_EQ(size, -9);
    // Unlike svtype_describe, the typeinfo variant does write its SQL type for an unknown code: -9
    // becomes 0.
    EXPECT_EQ(msdrv_esql2odbc_typeinfo(&d, 3, &sqltype, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr,
                                       nullptr),
              0);
    EXPECT_EQ(sqltype, 0);
  }
  // A known code gets 1 and its SQL type, which shows the 0 above means no type rather than a
  // failed call.
  svtype_desc d{6, 0, 0, 0};
  int32_t sqltype = 0;
  EXPECT_EQ(
      msdrv_esql2odbc_typeinfo(&d, 3, &sqltype, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr, nullptr),
      1);
  EXPECT_EQ(sqltype, SQL_INTEGER);
}

// The ODBC version chooses among C types for one server code. For example, code 26 gives
// SQL_C_SBIGINT under 3 but SQL_C_CHAR under 2, and code 13 gives SQL_C_DOUBLE with p1 30 but
// SQL_C_FLOAT with p1 10.
TEST(ServerTypes, DefaultCTypesFollowTheOdbcVersion) {
  struct Case {
    int code, p1, version, ctype;
  } cases[] = {{26, 0, 3, SQL_C_SBIGINT},
               {26, 0, 2, SQL_C_CHAR},
               {35, 0, 3, SQL_C_TYPE_DATE},
               {35, 0, 2, SQL_C_DATE},
               {37, 0, 2, SQL_C_TIMESTAMP},
               {13, 30, 3, SQL_C_DOUBLE},
               {13, 10, 3, SQL_C_FLOAT},
               {16, 0, 3, SQL_C_BINARY},
               {8, 0, 3, SQL_C_NUMERIC},
               {8, 0, 2, SQL_C_CHAR},
               {2005, 0, 3, SQL_C_LONG},
               {1, 0, 3, -1},
               {38, 0, 3, -1}};
  for (const Case& c : cases) EXPECT_EQ(svtype_default_ctype(c.code, c.p1, c.version), c.ctype) << c.code;
}

// Lookups keyed by SQL type alone: numeric kinds report radix 10 and the rest -1. Unknown types
// such as SQL_GUID or 12345 fall back to SQL_C_DEFAULT. SQL_BIGINT defaults to SQL_C_CHAR here,
// with no version to choose by.
TEST(SqlTypes, DefaultCTypeAndRadix) {
  struct Case {
    int sqltype, ctype, radix;
  } cases[] = {
      {SQL_BIT, SQL_C_BIT, -1},
      {SQL_TINYINT, SQL_C_TINYINT, 10},
      {SQL_BIGINT, SQL_C_CHAR, 10},
      {SQL_LONGVARCHAR, SQL_C_CHAR, -1},
      {SQL_CHAR, SQL_C_CHAR, -1},
      {SQL_VARCHAR, SQL_C_CHAR, -1},
      {SQL_WVARCHAR, SQL_C_WCHAR, -1},
      {SQL_BINARY, SQL_C_BINARY, -1},
      {SQL_LONGVARBINARY, SQL_C_BINARY, -1},
      {SQL_NUMERIC, SQL_C_NUMERIC, 10},
      {SQL_DECIMAL, SQL_C_NUMERIC, 10},
      {SQL_INTEGER, SQL_C_LONG, 10},
      {SQL_SMALLINT, SQL_C_SHORT, 10},
      {SQL_FLOAT, SQL_C_DOUBLE, 10},
      {SQL_REAL, SQL_C_FLOAT, 10},
      {SQL_DOUBLE, SQL_C_DOUBLE, 10},
      {SQL_TYPE_DATE, SQL_C_DATE, -1},
      {SQL_TIME, SQL_C_TIME, -1},
      {SQL_TYPE_TIMESTAMP, SQL_C_TIMESTAMP, -1},
      {SQL_GUID, SQL_C_DEFAULT, -1},
      {12345, SQL_C_DEFAULT, -1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(sqltype_default_ctype(c.sqltype), c.ctype) << c.sqltype;
    EXPECT_EQ(sqltype_radix(c.sqltype), c.radix) << c.sqltype;
  }
}

// ODBC's documented conversion tables ("Converting Data from SQL to C Data Types" and
// "from C to SQL Data Types"), for the types this driver serves; intervals and GUIDs it
// has none of.
enum Family { CHARS, NUMBERS, BINARIES, DATE, TIME, STAMP };

// The C types crossed with every SQL type below, in both their ODBC 2 and ODBC 3 date and time
// spellings.
const std::vector<int> kCTypes = {
    SQL_C_CHAR,    SQL_C_WCHAR,     SQL_C_BIT,    SQL_C_TINYINT,   SQL_C_STINYINT,  SQL_C_UTINYINT,
    SQL_C_SHORT,   SQL_C_SSHORT,    SQL_C_USHORT, SQL_C_LONG,      SQL_C_SLONG,     SQL_C_ULONG,
    SQL_C_SBIGINT, SQL_C_UBIGINT,   SQL_C_FLOAT,  SQL_C_DOUBLE,    SQL_C_NUMERIC,   SQL_C_BINARY,
    SQL_C_DATE,    SQL_C_TYPE_DATE, SQL_C_TIME,   SQL_C_TYPE_TIME, SQL_C_TIMESTAMP, SQL_C_TYPE_TIMESTAMP};

// Sorts a C type into the family the conversion tables use. Any type not named, SQL_C_BIT and the
// integer and floating kinds among them, counts as a number.
Family c_family(int c) {
  switch (c) {
    case SQL_C_CHAR:
    case SQL_C_WCHAR:
      return CHARS;
    case SQL_C_BINARY:
      return BINARIES;
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
      return DATE;
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
      return TIME;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return STAMP;
    default:
      return NUMBERS;
  }
}

struct SqlRow {
  int sqltype;
  Family family;
};
// SQL types grouped the same way, each paired with the family its row in the documented tables
// follows; ODBC 2 and 3 date codes sit side by side.
const std::vector<SqlRow> kSqlTypes = {{SQL_CHAR, CHARS},
                                       {SQL_VARCHAR, CHARS},
                                       {SQL_LONGVARCHAR, CHARS},
                                       {SQL_WCHAR, CHARS},
                                       {SQL_WVARCHAR, CHARS},
                                       {SQL_WLONGVARCHAR, CHARS},
                                       {SQL_DECIMAL, NUMBERS},
                                       {SQL_NUMERIC, NUMBERS},
                                       {SQL_BIT, NUMBERS},
                                       {SQL_TINYINT, NUMBERS},
                                       {SQL_SMALLINT, NUMBERS},
                                       {SQL_INTEGER, NUMBERS},
                                       {SQL_BIGINT, NUMBERS},
                                       {SQL_REAL, NUMBERS},
                                       {SQL_FLOAT, NUMBERS},
                                       {SQL_DOUBLE, NUMBERS},
                                       {SQL_BINARY, BINARIES},
                                       {SQL_VARBINARY, BINARIES},
                                       {SQL_LONGVARBINARY, BINARIES},
                                       {SQL_TYPE_DATE, DATE},
                                       {SQL_DATE, DATE},
                                       {SQL_TYPE_TIME, TIME},
                                       {SQL_TIME, TIME},
                                       {SQL_TYPE_TIMESTAMP, STAMP},
                                       {SQL_TIMESTAMP, STAMP}};

// SQL to C (results).
bool odbc_result_allows(Family sql, Family c) {
  // Keyed on the SQL side: character results convert to any C family, and binary results only to
  // characters or binary.
  switch (sql) {
    case CHARS:
      return true;
    case NUMBERS:
      return c == CHARS || c == NUMBERS || c == BINARIES;
    case BINARIES:
      return c == CHARS || c == BINARIES;
    case DATE:
      // A date converts to a timestamp but not to a time, and a time to a timestamp but not to a
      // date.
      return c == CHARS || c == BINARIES || c == DATE || c == STAMP;
    case TIME:
      return c == CHARS || c == BINARIES || c == TIME || c == STAMP;
    case STAMP:
      return c == CHARS || c == BINARIES || c == DATE || c == TIME || c == STAMP;
  }
  // Reached only for a value outside the enum, since every Family member returns inside the
  // switch.
  return false;
}

// C to SQL (input parameters).
bool odbc_parameter_allows(Family sql, Family c) {
  // Keyed on the C side: character and binary buffers may feed any SQL family, while numbers feed
  // only character and numeric columns.
  switch (c) {
    case CHARS:
    case BINARIES:
      return true;
    case NUMBERS:
      return sql == CHARS || sql == NUMBERS;
    case DATE:
      return sql == CHARS || sql == DATE || sql == STAMP;
    case TIME:
      return sql == CHARS || sql == TIME || sql == STAMP;
    case STAMP:
      return sql == CHARS || sql == DATE || sql == TIME || sql == STAMP;
  }
  return false;
}

// Every SQL type is crossed with every C type, once as a result (third argument 1) and once as a
// parameter (0), and compared with the tables above.
TEST(ConversionRules, FollowOdbcsDocumentedTables) {
  for (const SqlRow& s : kSqlTypes) {
    for (int c : kCTypes) {
      SCOPED_TRACE(testing::Message() << "sql " << s.sqltype << " c " << c);
      EXPECT_EQ(conversion_allowed(s.sqltype, c, 1), odbc_result_allows(s.family, c_family(c)) ? 1 : 0);
      bool param = odbc_parameter_allows(s.family, c_family(c));
      // The one refusal beyond ODBC: character data for a binary parameter would reach the
      // server as its bytes rather than read as hexadecimal.
      if (s.family == BINARIES && c_family(c) == CHARS) param = false;
      // For instance, SQL_BINARY with SQL_C_CHAR expects 0 as a parameter although the documented
      // table allows it, yet still 1 as a result.
      EXPECT_EQ(conversion_allowed(s.sqltype, c, 0), param ? 1 : 0);
    }
  }
}

// SQL types outside the served list, including 0, refuse every C type both ways.
TEST(ConversionRules, UnservedTypesConvertToNothing) {
  for (int sqltype : {SQL_GUID, SQL_INTERVAL_YEAR, SQL_INTERVAL_DAY_TO_SECOND, 0, 12345})
    for (int c : kCTypes) {
      EXPECT_EQ(conversion_allowed(sqltype, c, 1), 0) << sqltype << " " << c;
      EXPECT_EQ(conversion_allowed(sqltype, c, 0), 0) << sqltype << " " << c;
    }
  // Even SQL_CHAR, which otherwise converts to every C family, refuses C types outside the list.
  for (int c : {SQL_C_GUID, SQL_C_INTERVAL_DAY, 0, 12345}) EXPECT_EQ(conversion_allowed(SQL_CHAR, c, 1), 0) << c;
  // SQL_C_DEFAULT is accepted as a parameter only where the SQL type is served.
  EXPECT_EQ(conversion_allowed(SQL_INTEGER, SQL_C_DEFAULT, 0), 1);
  EXPECT_EQ(conversion_allowed(SQL_GUID, SQL_C_DEFAULT, 0), 0);
}

// ------------------------------------------------------------------ SQLGetTypeInfo

struct Listed {
  // One SQLGetTypeInfo row as the tests compare it: TYPE_NAME and DATA_TYPE.
  std::string name;
  int data_type;
};

// Walks the rows for one SQL type and version, reading cells 1 and 2, which ODBC defines as
// TYPE_NAME and DATA_TYPE.
std::vector<Listed> list(int sqltype, int version) {
  std::vector<Listed> out;
  int32_t pos = 0;
  // typeinfo_next advances pos itself and returns null after the last match, so each new walk must
  // start pos at 0.
  while (const typeinfo_row* r = typeinfo_next(sqltype, version, &pos)) {
    typeinfo_cell name, dt;
    typeinfo_get_cell(r, 1, version, &name);
    typeinfo_get_cell(r, 2, version, &dt);
    out.push_back({name.text, dt.value});
  }
  return out;
}

// Under ODBC 3 the rows come in DATA_TYPE order, and one data type may carry several rows: two
// named real at 7, bigint beside sequence64 at -5.
TEST(TypeInfo, AllTypesUnderOdbc3AreTheRowsListedThereInDataTypeOrder) {
  std::vector<Listed> rows = list(SQL_ALL_TYPES, 3);
  // Rows of types the server keeps as another one (binary, varbinary, numeric other than
  // dollar, float) are not listed.
  const std::vector<std::pair<std::string, int>> expected = {{"boolean", -7},
                                                             {"tinyint", -6},
                                                             {"bigint", -5},
                                                             {"sequence64", -5},
                                                             {"bulk", -4},
                                                             {"clob", -1},
                                                             {"national character", 1},
                                                             {"dollar", 2},
                                                             {"decimal", 3},
                                                             {"integer", 4},
                                                             {"sequence32", 4},
                                                             {"smallint", 5},
                                                             {"real", 7},
                                                             {"real", 7},
                                                             {"double precision", 8},
                                                             {"national character varying", 12},
                                                             {"date", 91},
                                                             {"time", 92},
                                                             {"timestamp", 93}};
  // The size is asserted first so the loop below never indexes past either vector.
  ASSERT_EQ(rows.size(), expected.size());
  for (size_t i = 0; i < rows.size(); i++) {
    EXPECT_EQ(rows[i].name, expected[i].first) << i;
    EXPECT_EQ(rows[i].data_type, expected[i].second) << i;
  }
}

// ODBC 2 lists 22 rows, more than the 19 under ODBC 3, still in nondecreasing DATA_TYPE order.
TEST(TypeInfo, AllTypesUnderOdbc2ListEveryRowOfTheirs) {
  std::vector<Listed> rows = list(SQL_ALL_TYPES, 2);
  ASSERT_EQ(rows.size(), 22u);
  // Neighbours are compared with less-or-equal because rows that share a data type are allowed.
  for (size_t i = 1; i < rows.size(); i++) EXPECT_LE(rows[i - 1].data_type, rows[i].data_type) << i;
}

// Asking for one type selects only its rows. SQL_DATE under ODBC 3 finds the same row as
// SQL_TYPE_DATE, reported as 91; under ODBC 2 it reports 9. A type the server keeps as another one
// lists nothing.
TEST(TypeInfo, SingleTypesSelectTheirRows) {
  struct Case {
    int sqltype, version;
    std::vector<std::pair<std::string, int>> rows;
  } cases[] = {
      {SQL_TYPE_DATE, 3, {{"date", 91}}},
      {SQL_DATE, 3, {{"date", 91}}},
      {SQL_DATE, 2, {{"date", 9}}},
      {SQL_TIMESTAMP, 2, {{"timestamp", 11}}},
      {SQL_BIT, 3, {{"boolean", -7}}},
      {SQL_REAL, 3, {{"real", 7}, {"real", 7}}},
      {SQL_DECIMAL, 3, {{"decimal", 3}}},
      {SQL_NUMERIC, 3, {{"dollar", 2}}},
      {SQL_VARBINARY, 3, {}},
      {SQL_BINARY, 2, {}},
      {SQL_FLOAT, 3, {}},
      {SQL_GUID, 3, {}},
  };
  for (const Case& c : cases) {
    std::vector<Listed> rows = list(c.sqltype, c.version);
    // Asserting the count stops the index loop from reading past the shorter list.
    ASSERT_EQ(rows.size(), c.rows.size()) << c.sqltype;
    for (size_t i = 0; i < rows.size(); i++) {
      EXPECT_EQ(rows[i].name, c.rows[i].first);
      EXPECT_EQ(rows[i].data_type, c.rows[i].second);
    }
  }
}

TEST(TypeInfo, CellsReportMinusOneAsNullAndNamesTheColumnsByVersion) {
  int32_t pos = 0;
  const typeinfo_row* integer = nullptr;
  // Several rows share SQL_INTEGER, sequence32 among them, so the walk keeps the one whose name is
  // integer.
  while (const typeinfo_row* r = typeinfo_next(SQL_INTEGER, 3, &pos))
    if (std::string(r->type_name) == "integer") integer = r;
  ASSERT_NE(integer, nullptr);
  typeinfo_cell cell;
  // Column 14 holds -1 for integer, and the cell reports that as null instead of a value.
  ASSERT_EQ(typeinfo_get_cell(integer, 14, 3, &cell), 1);  // MINIMUM_SCALE -1
  EXPECT_TRUE(cell.is_null);
  // A text column with nothing in it is flagged both as text and as null.
  ASSERT_EQ(typeinfo_get_cell(integer, 4, 3, &cell), 1);  // no LITERAL_PREFIX
  EXPECT_TRUE(cell.is_text);
  EXPECT_TRUE(cell.is_null);
  // Column 3 is COLUMN_SIZE and column 18 NUM_PREC_RADIX, both 10 for integer.
  ASSERT_EQ(typeinfo_get_cell(integer, 3, 3, &cell), 1);
  EXPECT_EQ(cell.value, 10);
  ASSERT_EQ(typeinfo_get_cell(integer, 18, 3, &cell), 1);
  EXPECT_EQ(cell.value, 10);
  // Column 13, LOCAL_TYPE_NAME, carries the same text as the type name.
  ASSERT_EQ(typeinfo_get_cell(integer, 13, 3, &cell), 1);
  EXPECT_STREQ(cell.text, "integer");
  // Columns are numbered from 1 to 19: column 0 and column 20 are refused with 0.
  EXPECT_EQ(typeinfo_get_cell(integer, 0, 3, &cell), 0);
  EXPECT_EQ(typeinfo_get_cell(integer, 20, 3, &cell), 0);

  pos = 0;
  // The first row for SQL_LONGVARCHAR is clob, whose literal prefix is a quote and whose
  // CREATE_PARAMS text names its parameter.
  const typeinfo_row* clob = typeinfo_next(SQL_LONGVARCHAR, 3, &pos);
  ASSERT_NE(clob, nullptr);
  typeinfo_get_cell(clob, 4, 3, &cell);
  EXPECT_STREQ(cell.text, "'");
  typeinfo_get_cell(clob, 6, 3, &cell);
  EXPECT_STREQ(cell.text, "max length");

  pos = 0;
  // Columns 16 and 17 give the verbose type SQL_DATETIME and the subcode SQL_CODE_TIMESTAMP, as
  // ODBC 3 expects for datetime rows.
  const typeinfo_row* stamp = typeinfo_next(SQL_TYPE_TIMESTAMP, 3, &pos);
  ASSERT_NE(stamp, nullptr);
  typeinfo_get_cell(stamp, 16, 3, &cell);
  EXPECT_EQ(cell.value, SQL_DATETIME);
  typeinfo_get_cell(stamp, 17, 3, &cell);
  EXPECT_EQ(cell.value, SQL_CODE_TIMESTAMP);
  typeinfo_get_cell(stamp, 10, 3, &cell);  // UNSIGNED_ATTRIBUTE does not apply
  EXPECT_TRUE(cell.is_null);

  // Column names depend on the version: column 3 is PRECISION under ODBC 2, and column 11 is MONEY
  // there. Past the last column the name is null.
  EXPECT_STREQ(typeinfo_column_name(3, 3), "COLUMN_SIZE");
  EXPECT_STREQ(typeinfo_column_name(3, 2), "PRECISION");
  EXPECT_STREQ(typeinfo_column_name(11, 2), "MONEY");
  EXPECT_STREQ(typeinfo_column_name(12, 3), "AUTO_UNIQUE_VALUE");
  EXPECT_EQ(typeinfo_column_name(20, 3), nullptr);
  // Column SQL types take no version, so both ODBC versions share them.
  EXPECT_EQ(typeinfo_column_sqltype(1), SQL_VARCHAR);
  EXPECT_EQ(typeinfo_column_sqltype(2), SQL_SMALLINT);
  EXPECT_EQ(typeinfo_column_sqltype(3), SQL_INTEGER);
}

}  // namespace drv_core_svtype_test
