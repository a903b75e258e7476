// Application values (C types) into the server's columns through unixODBC: one table of
// {C type, column, value, SQLSTATE, what SQLite reads from the peer's file}. A value that
// cannot cross unchanged is refused with nothing stored; a cut fraction is stored cut with
// 01S07; nothing that changed on its way returns SQL_SUCCESS. Then parameter arrays with
// such rows, and data at execution: fixed-length values in one piece, wide text whose
// surrogate pairs are split between pieces.
#include <time.h>

#include <cmath>
#include <cstring>
#include <limits>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace dm_convert_in_test {

using dmtest::diags;

// The columns the server has, one of each kind, and the SQL type each is bound as.
struct Column {
  const char* name;
  SQLSMALLINT sqltype;
  SQLULEN size;
  SQLSMALLINT digits;
};
constexpr Column kTiny{"c_tiny", SQL_TINYINT, 3, 0};
constexpr Column kSmall{"c_small", SQL_SMALLINT, 5, 0};
constexpr Column kInt{"c_int", SQL_INTEGER, 10, 0};
constexpr Column kBig{"c_big", SQL_BIGINT, 19, 0};
constexpr Column kDec{"c_dec", SQL_DECIMAL, 10, 2};
constexpr Column kReal{"c_real", SQL_REAL, 7, 0};
constexpr Column kDouble{"c_double", SQL_DOUBLE, 15, 0};
constexpr Column kBit{"c_bit", SQL_BIT, 1, 0};
constexpr Column kChar{"c_char", SQL_VARCHAR, 40, 0};
constexpr Column kDate{"c_date", SQL_TYPE_DATE, 10, 0};
constexpr Column kTime{"c_time", SQL_TYPE_TIME, 8, 0};
constexpr Column kStamp{"c_stamp", SQL_TYPE_TIMESTAMP, 29, 9};
// Columns bound as another SQL type than their own: date/time text into a text column, and
// into the other date/time columns.
constexpr Column kCharAsDate{"c_char", SQL_TYPE_DATE, 10, 0};
constexpr Column kCharAsTime{"c_char", SQL_TYPE_TIME, 8, 0};
constexpr Column kCharAsStamp{"c_char", SQL_TYPE_TIMESTAMP, 29, 9};
constexpr Column kCharAsStamp2{"c_char", SQL_TIMESTAMP, 29, 9};
constexpr Column kDateAsTime{"c_date", SQL_TYPE_TIME, 8, 0};
constexpr Column kDateAsStamp{"c_date", SQL_TYPE_TIMESTAMP, 29, 9};
constexpr Column kDateAsStamp2{"c_date", SQL_TIMESTAMP, 29, 9};
constexpr Column kStampAsDate{"c_stamp", SQL_TYPE_DATE, 10, 0};
constexpr Column kStampAsTime{"c_stamp", SQL_TYPE_TIME, 8, 0};
constexpr Column kStampAsStamp2{"c_stamp", SQL_TIMESTAMP, 29, 9};
constexpr const char* kCreate =
    "CREATE TABLE cv (id INTEGER, c_tiny TINYINT, c_small SMALLINT, c_int INTEGER, c_big BIGINT, "
    "c_dec DECIMAL(10,2), c_real REAL, c_double DOUBLE, c_bit BIT, c_char VARCHAR(40), c_date DATE, "
    "c_time TIME, c_stamp TIMESTAMP)";

// An application value: its C type and bytes.
struct Value {
  SQLSMALLINT ctype;
  std::vector<unsigned char> bytes;
  SQLLEN length;  // the indicator: an octet length or SQL_NTS
};
template <typename T>
Value of(SQLSMALLINT ctype, T v) {
  Value r{ctype, std::vector<unsigned char>(sizeof v), static_cast<SQLLEN>(sizeof v)};
  std::memcpy(r.bytes.data(), &v, sizeof v);
  return r;
}
Value L(SQLINTEGER v) { return of(SQL_C_SLONG, v); }
Value UL(SQLUINTEGER v) { return of(SQL_C_ULONG, v); }
Value SS(SQLSMALLINT v) { return of(SQL_C_SSHORT, v); }
Value ST(SQLSCHAR v) { return of(SQL_C_STINYINT, v); }
Value UT(SQLCHAR v) { return of(SQL_C_UTINYINT, v); }
Value SB(SQLBIGINT v) { return of(SQL_C_SBIGINT, v); }
Value UB(SQLUBIGINT v) { return of(SQL_C_UBIGINT, v); }
Value F(float v) { return of(SQL_C_FLOAT, v); }
Value D(double v) { return of(SQL_C_DOUBLE, v); }
Value B(unsigned char v) { return of(SQL_C_BIT, v); }
Value S(const char* text) {
  Value r{SQL_C_CHAR, std::vector<unsigned char>(text, text + std::strlen(text) + 1), SQL_NTS};
  return r;
}
Value W(const char16_t* text) {
  size_t n = std::char_traits<char16_t>::length(text);
  Value r{SQL_C_WCHAR, std::vector<unsigned char>((n + 1) * 2), static_cast<SQLLEN>(n * 2)};
  std::memcpy(r.bytes.data(), text, (n + 1) * 2);
  return r;
}
// A numeric structure: sign 1 positive, 0 negative; the magnitude unscaled.
Value N(int scale, int sign, uint64_t magnitude) {
  SQL_NUMERIC_STRUCT n{};
  n.precision = 38;
  n.scale = static_cast<SQLSCHAR>(scale);
  n.sign = static_cast<SQLCHAR>(sign);
  for (int i = 0; i < 8; i++) n.val[i] = static_cast<SQLCHAR>(magnitude >> (8 * i));
  return of(SQL_C_NUMERIC, n);
}
Value Date(int y, int m, int d) {
  return of(SQL_C_TYPE_DATE,
            SQL_DATE_STRUCT{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(d)});
}
Value Time(int h, int m, int s) {
  return of(SQL_C_TYPE_TIME,
            SQL_TIME_STRUCT{static_cast<SQLUSMALLINT>(h), static_cast<SQLUSMALLINT>(m), static_cast<SQLUSMALLINT>(s)});
}
Value Stamp(int y, int mo, int d, int h, int mi, int s, SQLUINTEGER f) {
  return of(SQL_C_TYPE_TIMESTAMP, SQL_TIMESTAMP_STRUCT{static_cast<SQLSMALLINT>(y), static_cast<SQLUSMALLINT>(mo),
                                                       static_cast<SQLUSMALLINT>(d), static_cast<SQLUSMALLINT>(h),
                                                       static_cast<SQLUSMALLINT>(mi), static_cast<SQLUSMALLINT>(s), f});
}
Value Bin(const void* p, size_t n) {
  const unsigned char* b = static_cast<const unsigned char*>(p);
  return Value{SQL_C_BINARY, std::vector<unsigned char>(b, b + n), static_cast<SQLLEN>(n)};
}

constexpr const char* kNothing = "(no row)";

// One cell of the conversion table. state: "" for SQL_SUCCESS, 01S07 for
// SQL_SUCCESS_WITH_INFO, any other for SQL_ERROR. stored: typeof(column):column as SQLite
// reads the row ("TODAY" stands for the client's date), or kNothing.
struct Case {
  Value value;
  Column column;
  const char* state;
  const char* stored;
};

std::string today() {
  time_t now = time(nullptr);
  struct tm tm;
  localtime_r(&now, &tm);
  char b[16];
  snprintf(b, sizeof b, "%04d-%02d-%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
  return b;
}

std::vector<Case> cases() {
  const int32_t i123456 = 123456;
  const double nan = std::numeric_limits<double>::quiet_NaN();
  return {
      // Integer C types: in range, beyond the target, into each kind of column.
      {L(42), kInt, "", "integer:42"},
      {L(-70000), kTiny, "22003", kNothing},
      {L(-128), kTiny, "", "integer:-128"},
      {L(128), kTiny, "22003", kNothing},
      {L(40000), kSmall, "22003", kNothing},
      {UL(4000000000u), kSmall, "22003", kNothing},
      {UL(4000000000u), kInt, "22003", kNothing},
      {UL(4000000000u), kBig, "", "integer:4000000000"},
      {SS(-32768), kSmall, "", "integer:-32768"},
      {SS(1000), kTiny, "22003", kNothing},
      {ST(-5), kInt, "", "integer:-5"},
      {UT(200), kTiny, "22003", kNothing},
      {UT(200), kSmall, "", "integer:200"},
      {SB(3000000000LL), kInt, "22003", kNothing},
      {SB(INT64_MIN), kBig, "", "integer:-9223372036854775808"},
      {UB(UINT64_MAX), kBig, "22003", kNothing},
      {L(1), kBit, "", "integer:1"},
      {L(2), kBit, "22003", kNothing},
      {L(7), kDec, "", "text:7.00"},
      {SB(123456789012LL), kDec, "22003", kNothing},
      {L(42), kDouble, "", "real:42.0"},
      {L(-42), kReal, "", "real:-42.0"},
      {L(42), kChar, "", "text:42"},
      // Floating point: a fraction cut for an integer column, values beyond a target.
      {F(2.5f), kInt, "01S07", "integer:2"},
      {F(3.0f), kInt, "", "integer:3"},
      {D(1e10), kInt, "22003", kNothing},
      {D(1e10), kBig, "", "integer:10000000000"},
      {D(1234.5678), kTiny, "22003", kNothing},
      {D(-2.75), kSmall, "01S07", "integer:-2"},
      {D(nan), kDouble, "22003", kNothing},
      {D(2.5), kDouble, "", "real:2.5"},
      {D(1e300), kReal, "22003", kNothing},
      {F(1.5f), kReal, "", "real:1.5"},
      {D(1234.5678), kDec, "01S07", "text:1234.56"},
      {D(12.25), kDec, "", "text:12.25"},
      {D(123456789.5), kDec, "22003", kNothing},
      {D(0.5), kBit, "01S07", "integer:0"},
      {D(-0.5), kBit, "22003", kNothing},
      {D(0.1), kChar, "", "text:0.1"},
      // Numeric structures.
      {N(2, 0, 12345), kInt, "01S07", "integer:-123"},
      {N(2, 0, 12345), kTiny, "01S07", "integer:-123"},
      {N(0, 0, 12345), kTiny, "22003", kNothing},
      {N(2, 0, 12345), kDec, "", "text:-123.45"},
      {N(3, 1, 123456), kDec, "01S07", "text:123.45"},
      {N(0, 1, 12345678901ULL), kDec, "22003", kNothing},
      {N(2, 0, 12345), kDouble, "", "real:-123.45"},
      {N(2, 0, 12345), kChar, "", "text:-123.45"},
      {N(0, 1, 1), kBit, "", "integer:1"},
      // Character text for numeric columns: read as a number, or refused.
      {S("hello"), kInt, "22018", kNothing},
      {S("123456789012345678901"), kInt, "22003", kNothing},
      {S("123456789012345678901"), kBig, "22003", kNothing},
      {S(" 42 "), kInt, "", "integer:42"},
      {S("12.9"), kSmall, "01S07", "integer:12"},
      {S("1e3"), kTiny, "22003", kNothing},
      {S("-7"), kTiny, "", "integer:-7"},
      {S("2.5"), kDouble, "", "real:2.5"},
      {S("abc"), kDouble, "22018", kNothing},
      {S("1e39"), kReal, "22003", kNothing},
      {S("123.456"), kDec, "01S07", "text:123.45"},
      {S("99999999999"), kDec, "22003", kNothing},
      {S("x"), kBit, "22018", kNothing},
      {S("1"), kBit, "", "integer:1"},
      {S("hello"), kChar, "", "text:hello"},
      // Character text for date and time columns.
      {S("2024-01-02"), kDate, "", "text:2024-01-02"},
      {S("2024-02-30"), kDate, "22008", kNothing},
      {S("2024-13-01"), kDate, "22008", kNothing},
      {S("2024/01/02"), kDate, "22018", kNothing},
      {S("{d '2024-01-02'}"), kDate, "", "text:2024-01-02"},
      {S(" 2024-01-02 "), kDate, "", "text:2024-01-02"},
      {S("{t '12:30:45'}"), kDate, "22018", kNothing},
      {S("{t '12:30:45'}"), kTime, "", "text:12:30:45"},
      {S("12:30:60"), kTime, "22008", kNothing},
      {S("{ts '2024-01-02 12:30:45'}"), kStamp, "", "text:2024-01-02 12:30:45"},
      {S("12:30:45"), kStamp, "", "text:TODAY 12:30:45"},
      {S("2024-01-02 24:00:00"), kStamp, "22008", kNothing},
      {S("2024-01-02 12:30:45"), kDate, "22008", kNothing},
      {S("2024-01-02 00:00:00"), kDate, "", "text:2024-01-02"},
      {S("12:30:45"), kTime, "", "text:12:30:45"},
      {S("2024-01-02 12:30:45.5"), kTime, "22008", kNothing},
      {S("2024-01-02 12:30:45.25"), kStamp, "", "text:2024-01-02 12:30:45.25"},
      {S("2024-01-02 12:30"), kStamp, "22018", kNothing},
      // Wide text: the same rules on its characters.
      {W(u"-7.25"), kInt, "01S07", "integer:-7"},
      {W(u"300"), kTiny, "22003", kNothing},
      {W(u"seven"), kBig, "22018", kNothing},
      {W(u"h\u00e9llo \U0001F600"), kChar, "", "text:h\xC3\xA9llo \xF0\x9F\x98\x80"},
      {W(u"2024-01-02"), kDate, "", "text:2024-01-02"},
      // Date/time text described as a date/time type: the server keeps the value of that
      // type (never its digit literal), converted to the column's type where it fits.
      {S("2024-01-02"), kCharAsDate, "", "text:2024-01-02"},
      {S("12:30:45"), kCharAsTime, "", "text:12:30:45"},
      {S("2024-01-02 12:30:45.25"), kCharAsStamp, "", "text:2024-01-02 12:30:45.25"},
      {S("2024-01-02 11:22:33"), kCharAsStamp2, "", "text:2024-01-02 11:22:33"},
      {S("2024-01-02"), kDate, "", "text:2024-01-02"},
      {S("12:30:45"), kDateAsTime, "22007", kNothing},
      {S("2024-01-02 00:00:00"), kDateAsStamp, "", "text:2024-01-02"},
      {S("2024-01-02 12:30:45"), kDateAsStamp, "22008", kNothing},
      {S("2024-01-02 00:00:00"), kDateAsStamp2, "", "text:2024-01-02"},
      {S("2024-01-02"), kStampAsDate, "", "text:2024-01-02 00:00:00"},
      {S("12:30:45"), kStampAsTime, "", "text:TODAY 12:30:45"},
      {S("2024-01-02 12:30:45.25"), kStamp, "", "text:2024-01-02 12:30:45.25"},
      {S("2024-01-02 11:22:33"), kStampAsStamp2, "", "text:2024-01-02 11:22:33"},
      {W(u"2024-01-02"), kCharAsDate, "", "text:2024-01-02"},
      {W(u"12:30:45"), kCharAsTime, "", "text:12:30:45"},
      {W(u"2024-01-02 12:30:45.25"), kCharAsStamp, "", "text:2024-01-02 12:30:45.25"},
      {W(u"2024-01-02 11:22:33"), kCharAsStamp2, "", "text:2024-01-02 11:22:33"},
      {W(u"12:30:45"), kDateAsTime, "22007", kNothing},
      {W(u"2024-01-02 00:00:00"), kDateAsStamp, "", "text:2024-01-02"},
      {W(u"2024-01-02 00:00:00"), kDateAsStamp2, "", "text:2024-01-02"},
      {W(u"2024-01-02"), kStampAsDate, "", "text:2024-01-02 00:00:00"},
      {W(u"12:30:45"), kStampAsTime, "", "text:TODAY 12:30:45"},
      {W(u"2024-01-02 11:22:33"), kStampAsStamp2, "", "text:2024-01-02 11:22:33"},
      // A lone surrogate, in the middle or at an end, is no character: refused, not U+FFFD.
      {W(u"a\xD83D"
         u"b"),
       kChar, "22018", kNothing},
      {W(u"a\xDE00"
         u"b"),
       kChar, "22018", kNothing},
      {W(u"ab\xD83D"), kChar, "22018", kNothing},
      {W(u"\xDE00"
         u"ab"),
       kChar, "22018", kNothing},
      {W(u"4\xD83D"), kInt, "22018", kNothing},
      // Bits.
      {B(1), kInt, "", "integer:1"},
      {B(0), kBit, "", "integer:0"},
      {B(1), kChar, "", "text:1"},
      {B(7), kBit, "22003", kNothing},  // a bit is 0 or 1, not "any other value"
      {B(2), kInt, "22003", kNothing},
      {B(255), kChar, "22003", kNothing},
      // Dates, times and timestamps: the form of the target, and what it has no room for.
      {Date(2024, 1, 2), kDate, "", "text:2024-01-02"},
      {Date(2024, 1, 2), kStamp, "", "text:2024-01-02 00:00:00"},
      {Date(2024, 1, 2), kChar, "", "text:2024-01-02"},
      {Date(2024, 2, 30), kDate, "22007", kNothing},
      {Time(23, 59, 58), kStamp, "", "text:TODAY 23:59:58"},
      {Time(23, 59, 58), kTime, "", "text:23:59:58"},
      {Time(23, 59, 58), kChar, "", "text:23:59:58"},
      {Time(24, 0, 0), kTime, "22007", kNothing},
      {Stamp(2024, 1, 2, 3, 4, 5, 500000000), kDate, "22008", kNothing},
      {Stamp(2024, 1, 2, 0, 0, 0, 0), kDate, "", "text:2024-01-02"},
      {Stamp(2024, 1, 2, 3, 4, 5, 500000000), kTime, "22008", kNothing},
      {Stamp(2024, 1, 2, 3, 4, 5, 0), kTime, "", "text:03:04:05"},
      {Stamp(2024, 1, 2, 3, 4, 5, 500000000), kStamp, "", "text:2024-01-02 03:04:05.5"},
      {Stamp(2024, 1, 2, 3, 4, 5, 500000000), kChar, "", "text:2024-01-02 03:04:05.5"},
      // Binary data as the target's machine value.
      {Bin(&i123456, 4), kInt, "", "integer:123456"},
      {Bin(&i123456, 2), kInt, "22003", kNothing},
      {Bin("raw", 3), kChar, "", "text:raw"},
  };
}

std::string expected_stored(const char* stored) {
  std::string e = stored;
  const size_t at = e.find("TODAY");
  if (at != std::string::npos) e.replace(at, 5, today());
  return e;
}

class ConvertIn : public dmtest::Connected {
 protected:
  // Runs the insert of one value as row id through SQLExecDirect: the return code and the
  // first SQLSTATE ("" for none).
  std::pair<SQLRETURN, std::string> insert(int id, const Case& c) {
    SQLINTEGER row = id;
    Value v = c.value;
    SQLLEN ind = v.length;
    SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &row, 0, nullptr);
    SQLRETURN brc = SQLBindParameter(st_, 2, SQL_PARAM_INPUT, v.ctype, c.column.sqltype, c.column.size, c.column.digits,
                                     v.bytes.data(), static_cast<SQLLEN>(v.bytes.size()), &ind);
    if (!SQL_SUCCEEDED(brc)) return {brc, "bind " + state()};
    const std::string text = std::string("INSERT INTO cv (id, ") + c.column.name + ") VALUES (?, ?)";
    SQLRETURN rc = SQLExecDirect(st_, (SQLCHAR*)text.c_str(), SQL_NTS);
    std::string st = rc == SQL_SUCCESS ? "" : state();
    SQLFreeStmt(st_, SQL_CLOSE);
    SQLFreeStmt(st_, SQL_RESET_PARAMS);
    return {rc, st};
  }
  std::string stored(int id, const char* column) {
    return sqlite_value(std::string("SELECT typeof(") + column + ") || ':' || " + column +
                        " FROM cv WHERE id = " + std::to_string(id));
  }
};

// Every cell: the call's result, its SQLSTATE and what the server's file holds.
TEST_P(ConvertIn, EveryCellCrossesExactlyOrIsRefused) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_NO_FATAL_FAILURE(exec(kCreate));
  const std::vector<Case> all = cases();
  for (size_t i = 0; i < all.size(); i++) {
    const Case& c = all[i];
    const int id = static_cast<int>(i) + 1;
    SCOPED_TRACE(testing::Message() << "case " << id << ": C type " << c.value.ctype << " into " << c.column.name);
    const auto [rc, st] = insert(id, c);
    const std::string want = c.state;
    EXPECT_EQ(st, want) << diags(SQL_HANDLE_STMT, st_);
    if (want.empty())
      EXPECT_EQ(rc, SQL_SUCCESS);
    else if (want.compare(0, 2, "01") == 0)
      EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO);
    else
      EXPECT_EQ(rc, SQL_ERROR);
    EXPECT_EQ(stored(id, c.column.name), expected_stored(c.stored));
  }
  // Every row that was stored reads back through the driver.
  exec("SELECT * FROM cv");
  SQLRETURN rc;
  int rows = 0;
  while ((rc = SQLFetch(st_)) == SQL_SUCCESS) rows++;
  EXPECT_EQ(rc, SQL_NO_DATA) << diags(SQL_HANDLE_STMT, st_);
  SQLFreeStmt(st_, SQL_CLOSE);
  EXPECT_EQ(std::to_string(rows), sqlite_value("SELECT count(*) FROM cv"));
}

// In a parameter array a value that cannot cross fails its own set (nothing of it stored);
// the others go on, and a cut fraction makes its set a success with information.
TEST_P(ConvertIn, ParameterArraysFailOnlyTheSetThatDoesNotFit) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_NO_FATAL_FAILURE(exec(kCreate));
  ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)"INSERT INTO cv (id, c_tiny) VALUES (?, ?)", SQL_NTS), SQL_SUCCESS);
  SQLINTEGER ids[4] = {1, 2, 3, 4};
  double values[4] = {5, -70000, 7.5, 1e300};
  SQLUSMALLINT status[4] = {};
  SQLULEN processed = 0;
  SQLSetStmtAttr(st_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)4, 0);
  SQLSetStmtAttr(st_, SQL_ATTR_PARAM_STATUS_PTR, status, 0);
  SQLSetStmtAttr(st_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr);
  SQLBindParameter(st_, 2, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_TINYINT, 3, 0, values, 0, nullptr);
  EXPECT_EQ(SQLExecute(st_), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
  EXPECT_EQ(status[1], SQL_PARAM_ERROR);
  EXPECT_EQ(status[2], SQL_PARAM_SUCCESS_WITH_INFO);
  EXPECT_EQ(status[3], SQL_PARAM_ERROR);
  const std::string d = diags(SQL_HANDLE_STMT, st_);
  EXPECT_NE(d.find("22003"), std::string::npos) << d;
  EXPECT_NE(d.find("01S07"), std::string::npos) << d;
  EXPECT_EQ(sqlite_rows("SELECT id, c_tiny FROM cv ORDER BY id"), (std::vector<std::string>{"1|5", "3|7"}));

  // A single set that does not fit: SQL_ERROR and nothing sent.
  SQLSetStmtAttr(st_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0);
  SQLSetStmtAttr(st_, SQL_ATTR_PARAM_STATUS_PTR, nullptr, 0);
  SQLSetStmtAttr(st_, SQL_ATTR_PARAMS_PROCESSED_PTR, nullptr, 0);
  ids[0] = 9;
  values[0] = 300;
  EXPECT_EQ(SQLExecute(st_), SQL_ERROR);
  EXPECT_EQ(state(), "22003");
  EXPECT_EQ(sqlite_value("SELECT count(*) FROM cv WHERE id = 9"), "0");
}

// Data at execution: a fixed-length value comes in one piece (a second is HY019, never
// joined to the first), its conversion follows the same rules, and wide text split inside a
// surrogate pair arrives whole.
TEST_P(ConvertIn, DataAtExecutionPiecesCrossWhole) {
  ASSERT_NO_FATAL_FAILURE(connect());
  ASSERT_NO_FATAL_FAILURE(exec(kCreate));
  SQLINTEGER id = 0;
  SQLLEN at_exec = SQL_DATA_AT_EXEC;
  auto start = [&](int row, SQLSMALLINT ctype, const Column& col) {
    id = row;
    at_exec = SQL_DATA_AT_EXEC;
    SQLFreeStmt(st_, SQL_RESET_PARAMS);
    SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
    SQLBindParameter(st_, 2, SQL_PARAM_INPUT, ctype, col.sqltype, col.size, col.digits, (SQLPOINTER)2, 0, &at_exec);
    const std::string text = std::string("INSERT INTO cv (id, ") + col.name + ") VALUES (?, ?)";
    EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)text.c_str(), SQL_NTS), SQL_NEED_DATA);
    SQLPOINTER token = nullptr;
    EXPECT_EQ(SQLParamData(st_, &token), SQL_NEED_DATA);
    EXPECT_EQ(token, (SQLPOINTER)2);
  };
  auto finish = [&](SQLRETURN want) {
    SQLPOINTER token = nullptr;
    EXPECT_EQ(SQLParamData(st_, &token), want) << diags(SQL_HANDLE_STMT, st_);
  };

  // 77 twice: the second piece is refused, never joined to the first (7777). After a failed
  // piece the application cancels the execution: nothing is stored.
  auto cancel = [&](int row) {
    EXPECT_TRUE(SQL_SUCCEEDED(SQLCancel(st_))) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(sqlite_value("SELECT count(*) FROM cv WHERE id = " + std::to_string(row)), "0");
  };
  start(1, SQL_C_SLONG, kInt);
  SQLINTEGER v77 = 77;
  EXPECT_EQ(SQLPutData(st_, &v77, sizeof v77), SQL_SUCCESS);
  EXPECT_EQ(SQLPutData(st_, &v77, sizeof v77), SQL_ERROR);
  EXPECT_EQ(state(), "HY019");
  cancel(1);

  // Text for a number comes whole too: a second piece would make another number.
  start(2, SQL_C_CHAR, kInt);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER) "12", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER) "3.5", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state(), "HY019");
  cancel(2);

  // One piece is the value.
  start(7, SQL_C_SLONG, kInt);
  EXPECT_EQ(SQLPutData(st_, &v77, sizeof v77), SQL_SUCCESS);
  finish(SQL_SUCCESS);
  EXPECT_EQ(sqlite_value("SELECT typeof(c_int) || ':' || c_int FROM cv WHERE id = 7"), "integer:77");

  // A cut fraction in a piece: 01S07, the integer part stored.
  start(3, SQL_C_DOUBLE, kInt);
  double v25 = 2.5;
  EXPECT_EQ(SQLPutData(st_, &v25, sizeof v25), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(state(), "01S07");
  finish(SQL_SUCCESS);
  EXPECT_EQ(sqlite_value("SELECT typeof(c_int) || ':' || c_int FROM cv WHERE id = 3"), "integer:2");

  // A piece beyond the target: 22003, and the application cancels: nothing stored.
  start(4, SQL_C_SLONG, kTiny);
  SQLINTEGER big = -70000;
  EXPECT_EQ(SQLPutData(st_, &big, sizeof big), SQL_ERROR);
  EXPECT_EQ(state(), "22003");
  cancel(4);

  // Wide text split inside surrogate pairs, once with a piece that is a high surrogate alone.
  start(5, SQL_C_WCHAR, kChar);
  const char16_t a[] = u"a\xD83D";
  const char16_t b[] =
      u"\xDE00"
      u"b\xD83D";
  const char16_t c[] = u"\xDE01";
  const char16_t d[] = u"!";
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER)a, 4), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER)b, 6), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER)c, 2), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER)d, SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  finish(SQL_SUCCESS);
  EXPECT_EQ(sqlite_value("SELECT c_char FROM cv WHERE id = 5"),
            "a\xF0\x9F\x98\x80"
            "b\xF0\x9F\x98\x81!");

  // A pair split at the very start of a piece that ends the value.
  start(6, SQL_C_WCHAR, kChar);
  const char16_t e[] = u"\xD83D";
  const char16_t f[] = u"\xDE02";
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER)e, 2), SQL_SUCCESS);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER)f, 2), SQL_SUCCESS);
  finish(SQL_SUCCESS);
  EXPECT_EQ(sqlite_value("SELECT c_char FROM cv WHERE id = 6"), "\xF0\x9F\x98\x82");

  // Wide pieces of an odd length: the odd byte is carried to the next piece, never dropped.
  start(8, SQL_C_WCHAR, kChar);
  const char16_t g[] = u"xyz";
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER)g, 3), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER)(reinterpret_cast<const char*>(g) + 3), 3), SQL_SUCCESS);
  finish(SQL_SUCCESS);
  EXPECT_EQ(sqlite_value("SELECT c_char FROM cv WHERE id = 8"), "xyz");

  // A value ending on half a unit: 22018 at SQLParamData, the execution given up on the
  // server too, so the statement runs again at once.
  start(10, SQL_C_WCHAR, kChar);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER)g, 3), SQL_SUCCESS);
  finish(SQL_ERROR);
  EXPECT_EQ(state(), "22018");
  start(11, SQL_C_WCHAR, kChar);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER)g, 4), SQL_SUCCESS);
  finish(SQL_SUCCESS);
  EXPECT_EQ(sqlite_value("SELECT group_concat(id) FROM cv WHERE id BETWEEN 9 AND 11"), "11");
  EXPECT_EQ(sqlite_value("SELECT c_char FROM cv WHERE id = 11"), "xy");

  // A failed piece ends the execution, as the Driver Manager's states say: nothing of it is
  // stored and the prepared statement runs again at once, without SQLCancel.
  SQLFreeStmt(st_, SQL_RESET_PARAMS);
  SQLINTEGER tiny = 0;
  SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
  SQLBindParameter(st_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_TINYINT, 3, 0, (SQLPOINTER)2, 0, &at_exec);
  ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)"INSERT INTO cv (id, c_tiny) VALUES (?, ?)", SQL_NTS), SQL_SUCCESS);
  const struct {
    std::vector<SQLINTEGER> pieces;  // the last one fails
    const char* state;
  } failing[] = {{{5, 6}, "HY019"}, {{-70000}, "22003"}, {{7, 300}, "HY019"}};
  id = 20;
  for (const auto& f : failing) {
    SCOPED_TRACE(f.state);
    at_exec = SQL_DATA_AT_EXEC;
    EXPECT_EQ(SQLExecute(st_), SQL_NEED_DATA) << diags(SQL_HANDLE_STMT, st_);
    SQLPOINTER token = nullptr;
    EXPECT_EQ(SQLParamData(st_, &token), SQL_NEED_DATA);
    for (size_t i = 0; i < f.pieces.size(); i++) {
      tiny = f.pieces[i];
      const SQLRETURN rc = SQLPutData(st_, &tiny, sizeof tiny);
      EXPECT_EQ(rc, i + 1 < f.pieces.size() ? SQL_SUCCESS : SQL_ERROR);
    }
    EXPECT_EQ(state(), f.state);
  }
  id = 21;
  at_exec = SQL_DATA_AT_EXEC;
  EXPECT_EQ(SQLExecute(st_), SQL_NEED_DATA) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(SQLParamData(st_, nullptr), SQL_NEED_DATA);
  tiny = 9;
  EXPECT_EQ(SQLPutData(st_, &tiny, sizeof tiny), SQL_SUCCESS);
  finish(SQL_SUCCESS);
  EXPECT_EQ(sqlite_value("SELECT group_concat(id || ':' || c_tiny) FROM cv WHERE id IN (20, 21)"), "21:9");
  SQLFreeStmt(st_, SQL_RESET_PARAMS);
  // A lone surrogate in a piece (no piece completes it) is 22018 there, nothing stored; a
  // high surrogate that ends the last piece is 22018 at SQLParamData, given up on the server.
  const char16_t lone_mid[] =
      u"a\xD83D"
      u"b";
  const char16_t lone_low[] =
      u"\xDE00"
      u"b";
  const char16_t lone_high[] = u"a\xD83D";
  start(13, SQL_C_WCHAR, kChar);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER) "a\0", 2), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER)lone_mid, 6), SQL_ERROR);
  EXPECT_EQ(state(), "22018");
  cancel(13);
  start(14, SQL_C_WCHAR, kChar);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER)lone_high, 4), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER) "b\0", 2), SQL_ERROR) << "the high surrogate meets no low one";
  EXPECT_EQ(state(), "22018");
  cancel(14);
  start(15, SQL_C_WCHAR, kChar);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER)lone_low, 4), SQL_ERROR);
  EXPECT_EQ(state(), "22018");
  cancel(15);
  start(16, SQL_C_WCHAR, kChar);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER)lone_high, 4), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  finish(SQL_ERROR);
  EXPECT_EQ(state(), "22018");
  start(17, SQL_C_WCHAR, kChar);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER)lone_high, 4), SQL_SUCCESS);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER)u"\xDE00", 2), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  finish(SQL_SUCCESS);
  EXPECT_EQ(sqlite_value("SELECT group_concat(id) FROM cv WHERE id BETWEEN 13 AND 17"), "17");
  EXPECT_EQ(sqlite_value("SELECT c_char FROM cv WHERE id = 17"), "a\xF0\x9F\x98\x80");

  // SQL_C_DEFAULT is the target's C type: text pieces, an empty one among them.
  start(12, SQL_C_DEFAULT, kChar);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER) "ab", 2), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER) "", 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(SQLPutData(st_, (SQLPOINTER) "cd", 2), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  finish(SQL_SUCCESS);
  EXPECT_EQ(sqlite_value("SELECT c_char FROM cv WHERE id = 12"), "abcd");
}

INSTANTIATE_TEST_SUITE_P(Builds, ConvertIn, testing::ValuesIn(dmtest::kBuilds));

}  // namespace dm_convert_in_test
