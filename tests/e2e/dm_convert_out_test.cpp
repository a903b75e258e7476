// Result values into the application's C types through unixODBC: one table of cases (the
// column's declared type, the value SQLite holds, the C type, the buffer) walked twice, once
// through a bound column and SQLFetch and once through SQLGetData, so the two paths must give
// the same SQLSTATE, bytes and length/indicator. Values that arrive unchanged are compared
// with what SQLite computes from the same stored value; a changed value never comes with
// SQL_SUCCESS. A value cut with 01004 is then read on with SQLGetData piece by piece: every
// piece ends on a whole character and the pieces rebuild the whole value.
#include <cstdio>
#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"
#include "dm_numeric.h"

namespace dm_convert_out_test {

using dmtest::diags;

constexpr SQLLEN kAny = -999;  // the length/indicator is not checked

struct Row {
  const char* decl;    // the column's declared type
  const char* stored;  // the SQL literal SQLite stores
  SQLSMALLINT ctype;
  SQLLEN buflen;       // 0: the C type's size (64 for text and binary)
  const char* state;   // the SQLSTATE posted, "" for none
  const char* expect;  // the value as render() shows it; nullptr: not checked
  SQLLEN ind;          // the length/indicator, kAny: not checked
  // An SQLite expression over the stored value v whose text is the value delivered (the
  // whole value when it is cut with 01004); nullptr: none.
  const char* sqlite;
  const char* select = "v";      // the selected expression
  int precision = 0, scale = 0;  // the application descriptor's (SQL_C_NUMERIC)
};

// A date, time or timestamp given as a time of day takes today's date.
#define TODAY "date('now', 'localtime') || ' ' || "

const Row kRows[] = {
    // ---------------------------------------------------------------- integers
    {"INTEGER", "42", SQL_C_CHAR, 0, "", "42", 2, "v"},
    {"INTEGER", "12345", SQL_C_CHAR, 4, "22003", nullptr, kAny, nullptr},  // whole digits lost
    {"INTEGER", "-5", SQL_C_CHAR, 3, "", "-5", 2, "v"},
    {"INTEGER", "-5", SQL_C_CHAR, 2, "22003", nullptr, kAny, nullptr},
    {"INTEGER", "42", SQL_C_WCHAR, 0, "", "42", 4, "v"},
    {"INTEGER", "12345", SQL_C_WCHAR, 8, "22003", nullptr, kAny, nullptr},
    {"INTEGER", "'abc'", SQL_C_SLONG, 0, "22018", nullptr, kAny, nullptr},
    {"INTEGER", "'abc'", SQL_C_CHAR, 0, "", "abc", 3, "v"},  // no number: as character data it is what it is
    {"INTEGER", "-7", SQL_C_SLONG, 0, "", "-7", 4, "v"},
    {"INTEGER", "2147483648", SQL_C_SLONG, 0, "22003", nullptr, kAny, nullptr},
    {"INTEGER", "2147483648", SQL_C_SBIGINT, 0, "", "2147483648", 8, "v"},
    {"INTEGER", "300", SQL_C_STINYINT, 0, "22003", nullptr, kAny, nullptr},
    {"INTEGER", "300", SQL_C_SSHORT, 0, "", "300", 2, "v"},
    {"INTEGER", "-1", SQL_C_ULONG, 0, "22003", nullptr, kAny, nullptr},
    {"INTEGER", "1", SQL_C_BIT, 0, "", "1", 1, "v"},
    {"INTEGER", "2", SQL_C_BIT, 0, "22003", nullptr, kAny, nullptr},
    {"INTEGER", "42", SQL_C_FLOAT, 0, "", "42", 4, "v"},
    {"INTEGER", "-7", SQL_C_DOUBLE, 0, "", "-7", 8, "v"},
    {"INTEGER", "42", SQL_C_NUMERIC, 0, "", "42 p2 s0", 19, "v || ' p2 s0'"},
    {"INTEGER", "42", SQL_C_NUMERIC, 0, "", "42.00 p5 s2", 19, "printf('%.2f p5 s2', v)", "v", 5, 2},
    {"INTEGER", "123456", SQL_C_NUMERIC, 0, "22003", nullptr, kAny, nullptr, "v", 5, 0},
    {"INTEGER", "42", SQL_C_BINARY, 0, "", "3432", 2, "hex(v)"},
    {"INTEGER", "12345", SQL_C_BINARY, 2, "22003", nullptr, kAny, nullptr},
    {"INTEGER", "42", SQL_C_TYPE_DATE, 0, "07006", nullptr, kAny, nullptr},
    {"BIGINT", "9223372036854775807", SQL_C_SBIGINT, 0, "", "9223372036854775807", 8, "v"},
    {"BIGINT", "9223372036854775807", SQL_C_CHAR, 10, "22003", nullptr, kAny, nullptr},
    {"BIGINT", "-9223372036854775808", SQL_C_UBIGINT, 0, "22003", nullptr, kAny, nullptr},

    // ---------------------------------------------------------------- decimals
    {"DECIMAL(10,2)", "12345.67", SQL_C_CHAR, 0, "", "12345.67", 8, "v"},
    {"DECIMAL(10,2)", "12345.67", SQL_C_CHAR, 7, "01004", "12345", 8, "v"},  // only the fraction cut
    {"DECIMAL(10,2)", "12345.67", SQL_C_CHAR, 5, "22003", nullptr, kAny, nullptr},
    {"DECIMAL(10,2)", "12345.67", SQL_C_WCHAR, 14, "01004", "12345", 16, "v"},
    {"DECIMAL(10,2)", "12345.67", SQL_C_SLONG, 0, "01S07", "12345", 4, "CAST(v AS INTEGER)"},
    {"DECIMAL(10,2)", "12345.67", SQL_C_STINYINT, 0, "22003", nullptr, kAny, nullptr},
    {"DECIMAL(10,2)", "12345.67", SQL_C_DOUBLE, 0, "", "12345.67", 8, "printf('%.15g', v)"},
    // SQLBindCol alone sets no precision or scale: the value keeps its own scale and digits.
    {"DECIMAL(10,2)", "12345.67", SQL_C_NUMERIC, 0, "", "12345.67 p7 s2", 19, "v || ' p7 s2'"},
    // The application descriptor's precision and scale, set on the record.
    {"DECIMAL(10,2)", "12345.67", SQL_C_NUMERIC, 0, "", "12345.67 p10 s2", 19, "v || ' p10 s2'", "v", 10, 2},
    {"DECIMAL(10,2)", "12345.67", SQL_C_NUMERIC, 0, "01S07", "12345.6 p10 s1", 19, nullptr, "v", 10, 1},
    {"DECIMAL(10,2)", "12345.67", SQL_C_NUMERIC, 0, "22003", nullptr, kAny, nullptr, "v", 4, 0},
    {"DECIMAL(10,2)", "12345.67", SQL_C_NUMERIC, 0, "22003", nullptr, kAny, nullptr, "v", 6, 2},
    {"DECIMAL(10,2)", "12345.67", SQL_C_NUMERIC, 0, "", "12345.6700 p12 s4", 19, "printf('%.4f p12 s4', v)", "v", 12,
     4},
    {"DECIMAL(10,2)", "-0.5", SQL_C_SLONG, 0, "01S07", "0", 4, "CAST(v AS INTEGER)"},
    {"DECIMAL(10,2)", "-0.5", SQL_C_BIT, 0, "22003", nullptr, kAny, nullptr},
    // A decimal comes with its declared scale.
    {"DECIMAL(10,2)", "-0.5", SQL_C_CHAR, 0, "", "-0.50", 5, "printf('%.2f', v)"},
    {"DECIMAL(10,2)", "-0.5", SQL_C_NUMERIC, 0, "", "-0.50 p2 s2", 19, "printf('%.2f p2 s2', v)"},
    {"DECIMAL(10,2)", "12345.67", SQL_C_BINARY, 0, "", "31323334352E3637", 8, "hex(v)"},
    {"DECIMAL(10,2)", "12345.67", SQL_C_BINARY, 4, "22003", nullptr, kAny, nullptr},
    {"DECIMAL(10,2)", "'x1'", SQL_C_DOUBLE, 0, "22018", nullptr, kAny, nullptr},

    // ---------------------------------------------------------------- approximate numbers
    {"REAL", "3.4028234663852886e38", SQL_C_FLOAT, 0, "", "3.40282347e+38", 4, "printf('%.9g', v)"},  // FLT_MAX
    {"REAL", "1e39", SQL_C_FLOAT, 0, "22003", nullptr, kAny, nullptr},
    {"REAL", "0.5", SQL_C_CHAR, 0, "", "0.5", 3, "v"},
    {"REAL", "0.5", SQL_C_FLOAT, 0, "", "0.5", 4, "v"},
    {"REAL", "-2.5", SQL_C_SLONG, 0, "01S07", "-2", 4, "CAST(v AS INTEGER)"},
    {"DOUBLE", "1.5e300", SQL_C_CHAR, 0, "", "1.5e+300", 8, "v"},
    {"DOUBLE", "1.5e300", SQL_C_CHAR, 6, "22003", nullptr, kAny, nullptr},
    {"DOUBLE", "1.5e300", SQL_C_FLOAT, 0, "22003", nullptr, kAny, nullptr},
    {"DOUBLE", "1e-50", SQL_C_FLOAT, 0, "22003", nullptr, kAny, nullptr},
    {"DOUBLE", "123456.789", SQL_C_CHAR, 8, "01004", "123456", 10, "v"},
    {"DOUBLE", "123456.789", SQL_C_SLONG, 0, "01S07", "123456", 4, "CAST(v AS INTEGER)"},
    {"DOUBLE", "0.1", SQL_C_DOUBLE, 0, "", "0.1", 8, "v"},
    {"DOUBLE", "2.5", SQL_C_NUMERIC, 0, "", "2.5 p2 s1", 19, "v || ' p2 s1'"},
    {"DOUBLE", "1e20", SQL_C_SBIGINT, 0, "22003", nullptr, kAny, nullptr},
    {"DOUBLE", "'abc'", SQL_C_DOUBLE, 0, "22018", nullptr, kAny, nullptr},
    // The server writes |v| >= 1e15 and < 1e-4 in the exponent form: shown whole where it fits,
    // whole digits never cut (22003), fraction digits cut with 01004.
    {"DOUBLE", "1e15", SQL_C_CHAR, 6, "", "1e+15", 5, nullptr},
    {"DOUBLE", "1e15", SQL_C_CHAR, 5, "22003", nullptr, kAny, nullptr},
    {"DOUBLE", "1e15", SQL_C_CHAR, 0, "", "1000000000000000", 16, "printf('%d', v)"},
    {"DOUBLE", "-1.2345678901234567e19", SQL_C_CHAR, 10, "22003", nullptr, kAny, nullptr},
    {"DOUBLE", "-1.2345678901234567e19", SQL_C_WCHAR, 20, "22003", nullptr, kAny, nullptr},
    {"DOUBLE", "-1.2345678901234567e19", SQL_C_CHAR, 22, "", "-12345678901234567000", 21, nullptr},
    {"DOUBLE", "1.2345e-300", SQL_C_CHAR, 10, "01004", "1.23e-300", kAny, nullptr},
    {"DOUBLE", "1.25e17", SQL_C_CHAR, 9, "", "1.25e+17", 8, nullptr},
    // Infinity (9e999 is SQLite's): infinity as a float or double, out of range as an exact
    // number, the server's text as character data.
    {"DOUBLE", "9e999", SQL_C_DOUBLE, 0, "", "inf", 8, nullptr},
    {"DOUBLE", "-9e999", SQL_C_DOUBLE, 0, "", "-inf", 8, nullptr},
    {"REAL", "-9e999", SQL_C_FLOAT, 0, "", "-inf", 4, nullptr},
    {"DOUBLE", "9e999", SQL_C_SLONG, 0, "22003", nullptr, kAny, nullptr},
    {"DOUBLE", "-9e999", SQL_C_SBIGINT, 0, "22003", nullptr, kAny, nullptr},
    {"DOUBLE", "9e999", SQL_C_NUMERIC, 0, "22003", nullptr, kAny, nullptr},
    {"DOUBLE", "9e999", SQL_C_BIT, 0, "22003", nullptr, kAny, nullptr},
    {"DOUBLE", "-9e999", SQL_C_CHAR, 0, "", "-Inf", 4, nullptr},

    // ---------------------------------------------------------------- character data
    {"VARCHAR(40)", "'123'", SQL_C_SLONG, 0, "", "123", 4, "v"},
    {"VARCHAR(40)", "' 42 '", SQL_C_SLONG, 0, "", "42", 4, "trim(v)"},
    {"VARCHAR(40)", "'abc'", SQL_C_SLONG, 0, "22018", nullptr, kAny, nullptr},
    {"VARCHAR(40)", "'12.5'", SQL_C_SLONG, 0, "01S07", "12", 4, "CAST(v AS INTEGER)"},
    {"VARCHAR(40)", "'99999999999'", SQL_C_SLONG, 0, "22003", nullptr, kAny, nullptr},
    {"VARCHAR(40)", "'3.25'", SQL_C_FLOAT, 0, "", "3.25", 4, "v"},
    {"VARCHAR(40)", "'1e39'", SQL_C_FLOAT, 0, "22003", nullptr, kAny, nullptr},
    {"VARCHAR(40)", "'x'", SQL_C_DOUBLE, 0, "22018", nullptr, kAny, nullptr},
    {"VARCHAR(40)", "'1'", SQL_C_BIT, 0, "", "1", 1, "v"},
    {"VARCHAR(40)", "'2'", SQL_C_BIT, 0, "22003", nullptr, kAny, nullptr},
    {"VARCHAR(40)", "'yes'", SQL_C_BIT, 0, "22018", nullptr, kAny, nullptr},
    {"VARCHAR(40)", "'-12.345'", SQL_C_NUMERIC, 0, "", "-12.345 p5 s3", 19, "v || ' p5 s3'"},
    {"VARCHAR(40)", "'-12.345'", SQL_C_NUMERIC, 0, "01S07", "-12.34 p5 s2", 19, nullptr, "v", 5, 2},
    {"VARCHAR(40)", "'-12.345'", SQL_C_NUMERIC, 0, "22003", nullptr, kAny, nullptr, "v", 3, 2},
    {"VARCHAR(40)", "'abc'", SQL_C_CHAR, 0, "", "abc", 3, "v"},
    {"VARCHAR(40)", "'abcdef'", SQL_C_CHAR, 4, "01004", "abc", 6, "v"},
    {"VARCHAR(40)", "'abc'", SQL_C_BINARY, 0, "", "616263", 3, "hex(v)"},
    {"VARCHAR(40)", "'abcdef'", SQL_C_BINARY, 4, "01004", "61626364", 6, "hex(v)"},
    {"VARCHAR(40)", "'x😀y'", SQL_C_WCHAR, 6, "01004", "x", 8, "v"},  // the pair stays whole
    {"VARCHAR(40)", "'aé€😀b'", SQL_C_CHAR, 5, "01004", "aé", 11, "v"},
    {"TEXT", "'héllo'", SQL_C_CHAR, 0, "", "héllo", 6, "v"},
    {"TEXT", "'a😀b😀'", SQL_C_WCHAR, 6, "01004", "a", 12, "v"},
    {"TEXT", "'aé€😀b'", SQL_C_CHAR, 5, "01004", "aé", 11, "v"},
    {"TEXT", "'hello'", SQL_C_BINARY, 2, "01004", "6865", 5, "hex(v)"},
    {"TEXT", "'42'", SQL_C_SLONG, 0, "", "42", 4, "v"},
    {"TEXT", "'1234567'", SQL_C_SLONG, 0, "", "1234567", 4, "v"},  // all of it, not the buffer's 4 bytes
    // An empty long text is a text, not a number or a date.
    {"TEXT", "''", SQL_C_CHAR, 0, "", "", 0, "v"},
    {"TEXT", "''", SQL_C_BINARY, 0, "", "", 0, "hex(v)"},
    {"TEXT", "''", SQL_C_SLONG, 0, "22018", nullptr, kAny, nullptr},
    {"TEXT", "''", SQL_C_DOUBLE, 0, "22018", nullptr, kAny, nullptr},
    {"TEXT", "''", SQL_C_NUMERIC, 0, "22018", nullptr, kAny, nullptr},
    {"TEXT", "''", SQL_C_BIT, 0, "22018", nullptr, kAny, nullptr},
    {"TEXT", "''", SQL_C_TYPE_DATE, 0, "22018", nullptr, kAny, nullptr},

    // ---------------------------------------------------------------- dates and times in text
    {"VARCHAR(40)", "'2024-02-29 13:45:59'", SQL_C_TYPE_TIMESTAMP, 0, "", "2024-02-29 13:45:59.000000000", 16,
     "v || '.000000000'"},
    {"VARCHAR(40)", "'2024-02-29 13:45:59'", SQL_C_TYPE_DATE, 0, "01S07", "2024-02-29", 6, "date(v)"},
    {"VARCHAR(40)", "'2024-02-29 13:45:59'", SQL_C_TYPE_TIME, 0, "", "13:45:59", 6, "time(v)"},
    {"VARCHAR(40)", "'2024-02-29 13:45:59.5'", SQL_C_TYPE_TIME, 0, "01S07", "13:45:59", 6, "time(v)"},
    {"VARCHAR(40)", "'2024-02-29 00:00:00'", SQL_C_TYPE_DATE, 0, "", "2024-02-29", 6, "date(v)"},
    {"VARCHAR(40)", "'2024-02-29'", SQL_C_TYPE_DATE, 0, "", "2024-02-29", 6, "v"},
    {"VARCHAR(40)", "'2024-02-29'", SQL_C_TYPE_TIMESTAMP, 0, "", "2024-02-29 00:00:00.000000000", 16,
     "v || ' 00:00:00.000000000'"},
    {"VARCHAR(40)", "'2024-02-29'", SQL_C_TYPE_TIME, 0, "22018", nullptr, kAny, nullptr},
    {"VARCHAR(40)", "'13:45:59'", SQL_C_TYPE_DATE, 0, "22018", nullptr, kAny, nullptr},
    {"VARCHAR(40)", "'13:45:59'", SQL_C_TYPE_TIME, 0, "", "13:45:59", 6, "v"},
    {"VARCHAR(40)", "'13:45:59'", SQL_C_TYPE_TIMESTAMP, 0, "", nullptr, 16, TODAY "v || '.000000000'"},
    {"VARCHAR(40)", "' {ts ''2024-02-29 13:45:59.123''} '", SQL_C_TYPE_TIMESTAMP, 0, "",
     "2024-02-29 13:45:59.123000000", 16, nullptr},
    {"VARCHAR(40)", "'{d ''2024-02-29''}'", SQL_C_TYPE_DATE, 0, "", "2024-02-29", 6, nullptr},
    {"VARCHAR(40)", "'{t ''13:45:59''}'", SQL_C_TYPE_TIME, 0, "", "13:45:59", 6, nullptr},
    {"VARCHAR(40)", "'{d ''2024-02-29''}'", SQL_C_TYPE_TIME, 0, "22018", nullptr, kAny, nullptr},
    {"VARCHAR(40)", "'{d ''13:45:59''}'", SQL_C_TYPE_TIME, 0, "22018", nullptr, kAny, nullptr},
    {"VARCHAR(40)", "'2023-02-29'", SQL_C_TYPE_DATE, 0, "22008", nullptr, kAny, nullptr},
    {"VARCHAR(40)", "'2024-13-01'", SQL_C_TYPE_DATE, 0, "22008", nullptr, kAny, nullptr},
    {"VARCHAR(40)", "'2024-02-29 24:00:00'", SQL_C_TYPE_TIMESTAMP, 0, "22008", nullptr, kAny, nullptr},
    {"VARCHAR(40)", "'2024/02/29'", SQL_C_TYPE_DATE, 0, "22018", nullptr, kAny, nullptr},  // ISO separators only
    {"VARCHAR(40)", "' 2024-02-29  '", SQL_C_TYPE_DATE, 0, "", "2024-02-29", 6, "trim(v)"},
    {"VARCHAR(40)", "'not a date'", SQL_C_TYPE_TIMESTAMP, 0, "22018", nullptr, kAny, nullptr},
    {"VARCHAR(40)", "'2024-02-29 13:45:59.1234567891'", SQL_C_TYPE_TIMESTAMP, 0, "01S07",
     "2024-02-29 13:45:59.123456789", 16, nullptr},
    {"TEXT", "'2024-02-29 13:45:59'", SQL_C_TYPE_TIMESTAMP, 0, "", "2024-02-29 13:45:59.000000000", 16,
     "v || '.000000000'"},
    // Expressions whose values are date and time texts.
    {"TIMESTAMP", "'2024-02-29 13:45:59'", SQL_C_TYPE_TIMESTAMP, 0, "", "2024-02-29 13:45:59.000000000", 16,
     "max(v) || '.000000000'", "max(v)"},
    {"INTEGER", "1", SQL_C_TYPE_TIMESTAMP, 0, "", nullptr, 16, nullptr, "CURRENT_TIMESTAMP"},
    {"INTEGER", "1", SQL_C_TYPE_DATE, 0, "", nullptr, 6, nullptr, "date('now')"},

    // ---------------------------------------------------------------- date and time columns
    {"DATE", "'2024-02-29'", SQL_C_CHAR, 0, "", "2024-02-29", 10, "v"},
    {"DATE", "'2024-02-29'", SQL_C_CHAR, 5, "22003", nullptr, kAny, nullptr},
    {"DATE", "'2024-02-29'", SQL_C_WCHAR, 0, "", "2024-02-29", 20, "v"},
    {"DATE", "'2024-02-29'", SQL_C_TYPE_DATE, 0, "", "2024-02-29", 6, "v"},
    {"DATE", "'2024-02-29'", SQL_C_TYPE_TIMESTAMP, 0, "", "2024-02-29 00:00:00.000000000", 16,
     "v || ' 00:00:00.000000000'"},
    {"DATE", "'2024-02-29'", SQL_C_TYPE_TIME, 0, "07006", nullptr, kAny, nullptr},
    {"DATE", "'2024-02-29'", SQL_C_SLONG, 0, "07006", nullptr, kAny, nullptr},
    {"DATE", "'2024-02-29'", SQL_C_BINARY, 0, "", "3230323430323239", 8, "hex(replace(v, '-', ''))"},
    {"DATE", "'2024-02-29'", SQL_C_BINARY, 4, "22003", nullptr, kAny, nullptr},
    {"DATE", "'garbage'", SQL_C_TYPE_DATE, 0, "22007", nullptr, kAny, nullptr},
    {"DATE", "'garbage'", SQL_C_CHAR, 0, "22007", nullptr, kAny, nullptr},
    {"TIME", "'13:45:59'", SQL_C_CHAR, 0, "", "13:45:59", 8, "v"},
    {"TIME", "'13:45:59'", SQL_C_TYPE_TIME, 0, "", "13:45:59", 6, "v"},
    {"TIME", "'13:45:59'", SQL_C_TYPE_TIMESTAMP, 0, "", nullptr, 16, TODAY "v || '.000000000'"},
    {"TIME", "'13:45:59'", SQL_C_TYPE_DATE, 0, "07006", nullptr, kAny, nullptr},
    {"TIMESTAMP", "'2024-02-29 13:45:59.123'", SQL_C_CHAR, 0, "", "2024-02-29 13:45:59.123000000", 29, "v || '000000'"},
    {"TIMESTAMP", "'2024-02-29 13:45:59.123'", SQL_C_CHAR, 21, "01004", "2024-02-29 13:45:59", 29, "v || '000000'"},
    {"TIMESTAMP", "'2024-02-29 13:45:59.123'", SQL_C_CHAR, 19, "22003", nullptr, kAny, nullptr},
    {"TIMESTAMP", "'2024-02-29 13:45:59.123'", SQL_C_TYPE_TIMESTAMP, 0, "", "2024-02-29 13:45:59.123000000", 16,
     "v || '000000'"},
    {"TIMESTAMP", "'2024-02-29 13:45:59.123'", SQL_C_TYPE_DATE, 0, "01S07", "2024-02-29", 6, "date(v)"},
    {"TIMESTAMP", "'2024-02-29 13:45:59.123'", SQL_C_TYPE_TIME, 0, "01S07", "13:45:59", 6, "time(v)"},
    {"TIMESTAMP", "'2024-02-29 00:00:00'", SQL_C_TYPE_DATE, 0, "", "2024-02-29", 6, "date(v)"},
    {"TIMESTAMP", "'2024-02-29 13:45:59'", SQL_C_TYPE_TIME, 0, "", "13:45:59", 6, "time(v)"},
    {"TIMESTAMP", "'2024-13-01 00:00:00'", SQL_C_TYPE_TIMESTAMP, 0, "22007", nullptr, kAny, nullptr},
    // A declared fraction precision is the text's: six digits, and more only when the value has them.
    {"TIMESTAMP(6)", "'2024-02-29 13:45:59.123456'", SQL_C_CHAR, 0, "", "2024-02-29 13:45:59.123456", 26, "v"},
    {"TIMESTAMP(6)", "'2024-02-29 13:45:59.123456'", SQL_C_WCHAR, 0, "", "2024-02-29 13:45:59.123456", 52, "v"},
    {"TIMESTAMP(6)", "'2024-02-29 13:45:59.123456789'", SQL_C_CHAR, 0, "", "2024-02-29 13:45:59.123456789", 29, "v"},
    {"TIMESTAMP(6)", "'2024-02-29 13:45:59.5'", SQL_C_TYPE_TIMESTAMP, 0, "", "2024-02-29 13:45:59.500000000", 16,
     "v || '00000000'"},

    // ---------------------------------------------------------------- binary data
    {"BLOB", "X'01ABFF'", SQL_C_CHAR, 0, "", "01ABFF", 6, "hex(v)"},
    {"BLOB", "X'01ABFF'", SQL_C_CHAR, 5, "01004", "01AB", 6, "hex(v)"},
    {"BLOB", "X'01ABFF'", SQL_C_WCHAR, 0, "", "01ABFF", 12, "hex(v)"},
    {"BLOB", "X'01ABFF'", SQL_C_WCHAR, 10, "01004", "01AB", 12, "hex(v)"},
    {"BLOB", "X'01ABFF'", SQL_C_BINARY, 0, "", "01ABFF", 3, "hex(v)"},
    {"BLOB", "X'01ABFF'", SQL_C_BINARY, 2, "01004", "01AB", 3, "hex(v)"},
    {"BLOB", "X'01ABFF'", SQL_C_SLONG, 0, "07006", nullptr, kAny, nullptr},
};

SQLLEN ctype_size(SQLSMALLINT ctype) {
  switch (ctype) {
    case SQL_C_BIT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      return 1;
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return 2;
    case SQL_C_SLONG:
    case SQL_C_ULONG:
    case SQL_C_FLOAT:
      return 4;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
    case SQL_C_DOUBLE:
      return 8;
    case SQL_C_NUMERIC:
      return sizeof(SQL_NUMERIC_STRUCT);
    case SQL_C_TYPE_DATE:
    case SQL_C_TYPE_TIME:
      return 6;
    case SQL_C_TYPE_TIMESTAMP:
      return sizeof(SQL_TIMESTAMP_STRUCT);
    default:
      return 64;
  }
}

std::string hex(const unsigned char* p, size_t n) {
  static const char kHex[] = "0123456789ABCDEF";
  std::string s;
  for (size_t i = 0; i < n; i++) s += {kHex[p[i] >> 4], kHex[p[i] & 15]};
  return s;
}

// UTF-16 as UTF-8; a lone surrogate shows as "<lone>".
std::string utf8_of(const SQLWCHAR* w, size_t n) {
  std::string s;
  for (size_t i = 0; i < n; i++) {
    uint32_t c = w[i];
    if (c >= 0xD800 && c <= 0xDBFF && i + 1 < n && w[i + 1] >= 0xDC00 && w[i + 1] <= 0xDFFF)
      c = 0x10000 + ((c - 0xD800) << 10) + (w[++i] - 0xDC00);
    else if (c >= 0xD800 && c <= 0xDFFF)
      return s + "<lone>";
    if (c < 0x80) {
      s += static_cast<char>(c);
    } else if (c < 0x800) {
      s += {static_cast<char>(0xC0 | c >> 6), static_cast<char>(0x80 | (c & 0x3F))};
    } else if (c < 0x10000) {
      s += {static_cast<char>(0xE0 | c >> 12), static_cast<char>(0x80 | ((c >> 6) & 0x3F)),
            static_cast<char>(0x80 | (c & 0x3F))};
    } else {
      s += {static_cast<char>(0xF0 | c >> 18), static_cast<char>(0x80 | ((c >> 12) & 0x3F)),
            static_cast<char>(0x80 | ((c >> 6) & 0x3F)), static_cast<char>(0x80 | (c & 0x3F))};
    }
  }
  return s;
}

// True when s holds only whole UTF-8 sequences.
bool whole_utf8(const std::string& s) {
  for (size_t i = 0; i < s.size();) {
    const unsigned char b = static_cast<unsigned char>(s[i]);
    const size_t w = b < 0x80 ? 1 : (b & 0xE0) == 0xC0 ? 2 : (b & 0xF0) == 0xE0 ? 3 : (b & 0xF8) == 0xF0 ? 4 : 0;
    if (w == 0 || i + w > s.size()) return false;
    for (size_t k = 1; k < w; k++)
      if ((static_cast<unsigned char>(s[i + k]) & 0xC0) != 0x80) return false;
    i += w;
  }
  return true;
}

// The digits of a numeric structure's 128-bit value with the point its scale puts.
std::string numeric_text(const SQL_NUMERIC_STRUCT& n) {
  char tail[32];
  snprintf(tail, sizeof tail, " p%d s%d", n.precision, static_cast<int>(n.scale));
  return (n.sign == 0 ? "-" : "") + dmtest::numeric_digits(n) + tail;
}

// The value in the buffer as text: numbers in decimal, dates and times in ISO form,
// binary data in hexadecimal, wide text as UTF-8.
std::string render(SQLSMALLINT ctype, const unsigned char* b, SQLLEN buflen, SQLLEN ind) {
  char t[64];
  switch (ctype) {
    case SQL_C_CHAR:
      return std::string(reinterpret_cast<const char*>(b), strnlen(reinterpret_cast<const char*>(b), buflen));
    case SQL_C_WCHAR: {
      const SQLWCHAR* w = reinterpret_cast<const SQLWCHAR*>(b);
      size_t n = 0;
      while (n < static_cast<size_t>(buflen) / 2 && w[n]) n++;
      return utf8_of(w, n);
    }
    case SQL_C_BINARY:
      return hex(b, static_cast<size_t>(ind < buflen ? ind : buflen));
    case SQL_C_BIT:
    case SQL_C_UTINYINT:
      return std::to_string(*b);
    case SQL_C_STINYINT:
      return std::to_string(*reinterpret_cast<const signed char*>(b));
    case SQL_C_SSHORT: {
      int16_t v;
      memcpy(&v, b, sizeof v);
      return std::to_string(v);
    }
    case SQL_C_USHORT: {
      uint16_t v;
      memcpy(&v, b, sizeof v);
      return std::to_string(v);
    }
    case SQL_C_SLONG: {
      int32_t v;
      memcpy(&v, b, sizeof v);
      return std::to_string(v);
    }
    case SQL_C_ULONG: {
      uint32_t v;
      memcpy(&v, b, sizeof v);
      return std::to_string(v);
    }
    case SQL_C_SBIGINT: {
      long long v;
      memcpy(&v, b, sizeof v);
      return std::to_string(v);
    }
    case SQL_C_UBIGINT: {
      unsigned long long v;
      memcpy(&v, b, sizeof v);
      return std::to_string(v);
    }
    case SQL_C_FLOAT: {
      float v;
      memcpy(&v, b, sizeof v);
      snprintf(t, sizeof t, "%.9g", v);
      return t;
    }
    case SQL_C_DOUBLE: {
      double v;
      memcpy(&v, b, sizeof v);
      snprintf(t, sizeof t, "%.15g", v);
      return t;
    }
    case SQL_C_NUMERIC: {
      SQL_NUMERIC_STRUCT v;
      memcpy(&v, b, sizeof v);
      return numeric_text(v);
    }
    case SQL_C_TYPE_DATE: {
      SQL_DATE_STRUCT v;
      memcpy(&v, b, sizeof v);
      snprintf(t, sizeof t, "%04d-%02u-%02u", v.year, v.month, v.day);
      return t;
    }
    case SQL_C_TYPE_TIME: {
      SQL_TIME_STRUCT v;
      memcpy(&v, b, sizeof v);
      snprintf(t, sizeof t, "%02u:%02u:%02u", v.hour, v.minute, v.second);
      return t;
    }
    case SQL_C_TYPE_TIMESTAMP: {
      SQL_TIMESTAMP_STRUCT v;
      memcpy(&v, b, sizeof v);
      snprintf(t, sizeof t, "%04d-%02u-%02u %02u:%02u:%02u.%09u", v.year, v.month, v.day, v.hour, v.minute, v.second,
               static_cast<unsigned>(v.fraction));
      return t;
    }
    default:
      return "(type " + std::to_string(ctype) + ")";
  }
}

// The bytes of the value a buffer received, in the C type's own form.
SQLLEN delivered(SQLSMALLINT ctype, const unsigned char* b, SQLLEN buflen, SQLLEN ind) {
  if (ctype == SQL_C_BINARY) return ind < buflen ? ind : buflen;
  if (ctype == SQL_C_CHAR) return static_cast<SQLLEN>(strnlen(reinterpret_cast<const char*>(b), buflen));
  const SQLWCHAR* w = reinterpret_cast<const SQLWCHAR*>(b);
  SQLLEN n = 0;
  while (n < buflen / 2 && w[n]) n++;
  return 2 * n;
}

SQLRETURN rc_of(const std::string& state) {
  if (state.empty()) return SQL_SUCCESS;
  return state.compare(0, 2, "01") == 0 ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
}

class ConvertOut : public dmtest::Connected {
 protected:
  // The first SQLSTATE of a statement's diagnostics, "" when there is none.
  static std::string first_state(SQLHSTMT st) {
    SQLCHAR s[6] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, st, 1, s, &native, nullptr, 0, &len))) return "";
    return reinterpret_cast<char*>(s);
  }

  // The application descriptor's precision and scale for column 1; the record stays unbound.
  static void set_ard_numeric(SQLHSTMT st, const Row& r) {
    SQLHDESC ard = nullptr;
    ASSERT_EQ(SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_TYPE, (SQLPOINTER)SQL_C_NUMERIC, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_PRECISION, (SQLPOINTER)(intptr_t)r.precision, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_SCALE, (SQLPOINTER)(intptr_t)r.scale, 0), SQL_SUCCESS);
  }

  // One row through one path; getdata reads on in pieces after a cut.
  void run(size_t i, const Row& r, bool getdata) {
    SCOPED_TRACE(testing::Message() << "row " << i << " " << r.decl << " " << r.stored << " as C type " << r.ctype
                                    << " buffer " << r.buflen << (getdata ? " SQLGetData" : " SQLBindCol"));
    const SQLLEN buflen = r.buflen ? r.buflen : ctype_size(r.ctype);
    constexpr size_t kGuard = 16;
    std::vector<unsigned char> buf(static_cast<size_t>(buflen) + kGuard, 0xCC);
    SQLLEN ind = -12345;
    SQLHSTMT st = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st), SQL_SUCCESS);
    const std::string select = std::string("SELECT ") + r.select + " FROM t" + std::to_string(i);
    ASSERT_EQ(SQLExecDirect(st, (SQLCHAR*)select.c_str(), SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
    SQLRETURN rc;
    if (!getdata) {
      ASSERT_EQ(SQLBindCol(st, 1, r.ctype, buf.data(), buflen, &ind), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
      if (r.precision || r.scale) {
        set_ard_numeric(st, r);
        SQLHDESC ard = nullptr;
        SQLGetStmtAttr(st, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr);
        ASSERT_EQ(SQLSetDescField(ard, 1, SQL_DESC_DATA_PTR, buf.data(), 0), SQL_SUCCESS);
      }
      rc = SQLFetch(st);
    } else {
      // A value that is no value of its column's type (another program wrote it) fails the
      // fetch itself, as it does for a bound column.
      rc = SQLFetch(st);
      ASSERT_TRUE(rc == SQL_SUCCESS || (rc == SQL_ERROR && *r.state != 0)) << diags(SQL_HANDLE_STMT, st);
      SQLSMALLINT ctype = r.ctype;
      if (r.precision || r.scale) {
        set_ard_numeric(st, r);
        ctype = SQL_ARD_TYPE;
      }
      if (rc == SQL_SUCCESS) rc = SQLGetData(st, 1, ctype, buf.data(), buflen, &ind);
    }
    const std::string state = first_state(st);
    EXPECT_EQ(state, r.state) << diags(SQL_HANDLE_STMT, st);
    EXPECT_EQ(rc, rc_of(r.state));
    for (size_t g = 0; g < kGuard; g++) EXPECT_EQ(buf[static_cast<size_t>(buflen) + g], 0xCC) << "past the buffer";
    if (SQL_SUCCEEDED(rc)) {
      const std::string got = render(r.ctype, buf.data(), buflen, ind);
      if (r.expect) EXPECT_EQ(got, r.expect);
      if (r.ind != kAny) EXPECT_EQ(ind, r.ind);
      std::string whole =
          r.sqlite ? sqlite_value(std::string("SELECT ") + r.sqlite + " FROM t" + std::to_string(i)) : std::string();
      if (r.sqlite && state != "01004") EXPECT_EQ(got, whole) << "SQLite holds another value";
      if (getdata && state == "01004") {
        // The rest in pieces: each on whole characters, its length what is left.
        const SQLLEN first = ind;
        SQLLEN consumed = delivered(r.ctype, buf.data(), buflen, ind);
        std::string joined = got;
        for (int k = 0; k < 64; k++) {
          std::fill(buf.begin(), buf.end(), 0xCC);
          SQLLEN left = -12345;
          rc = SQLGetData(st, 1, r.ctype, buf.data(), buflen, &left);
          if (rc == SQL_NO_DATA) break;
          ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags(SQL_HANDLE_STMT, st);
          EXPECT_EQ(left, first - consumed) << "piece " << k;
          const std::string piece = render(r.ctype, buf.data(), buflen, left);
          ASSERT_FALSE(piece.empty()) << "no progress";
          if (r.ctype == SQL_C_CHAR) EXPECT_TRUE(whole_utf8(piece)) << piece;
          EXPECT_EQ(piece.find("<lone>"), std::string::npos) << piece;
          joined += piece;
          consumed += delivered(r.ctype, buf.data(), buflen, left);
        }
        if (r.sqlite) EXPECT_EQ(joined, whole) << "the pieces rebuild the value";
      }
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
};

TEST_P(ConvertOut, BoundColumnsAndGetDataAgreeOnEveryConversion) {
  connect();
  std::string setup = "BEGIN;";
  for (size_t i = 0; i < std::size(kRows); i++)
    setup += "CREATE TABLE t" + std::to_string(i) + " (v " + kRows[i].decl + "); INSERT INTO t" + std::to_string(i) +
             " VALUES (" + kRows[i].stored + ");";
  sql(setup + "COMMIT;");
  for (size_t i = 0; i < std::size(kRows); i++)
    for (bool getdata : {false, true}) run(i, kRows[i], getdata);
}

// SQLGetData with a buffer that holds less than a character's bytes (or half a byte's hex
// digits, or stops on a number's '.'): every call moves on, the pieces rebuild the value. A
// buffer with room for no character at all gets 01004 with the whole length and keeps the value.
TEST_P(ConvertOut, GetDataWithTinyBuffersAlwaysMovesOn) {
  connect();
  struct Case {
    const char* decl;
    const char* stored;
    SQLSMALLINT ctype;
    SQLLEN buflen;
    std::string whole;  // the bytes of the whole value in the C type's form
  } cases[] = {
      {"BLOB", "X'01ABFF'", SQL_C_CHAR, 2, "01ABFF"},
      {"BLOB", "X'01ABFF'", SQL_C_WCHAR, 4,
       std::string("0\0"
                   "1\0A\0B\0F\0F\0",
                   12)},
      {"DOUBLE", "1.5", SQL_C_CHAR, 2, "1.5"},
      {"DECIMAL(10,2)", "12.25", SQL_C_CHAR, 3, "12.25"},
      {"TEXT", "'a\u20ACb'", SQL_C_CHAR, 2,
       "a\xE2\x82\xAC"
       "b"},
      {"TEXT", "'a\u20ACb'", SQL_C_CHAR, 3,
       "a\xE2\x82\xAC"
       "b"},
      {"TEXT", "'\U0001F600'", SQL_C_WCHAR, 4, std::string("\x3D\xD8\x00\xDE", 4)},
  };
  std::string setup = "BEGIN;";
  for (size_t i = 0; i < std::size(cases); i++)
    setup += "CREATE TABLE g" + std::to_string(i) + " (v " + cases[i].decl + "); INSERT INTO g" + std::to_string(i) +
             " VALUES (" + cases[i].stored + ");";
  sql(setup + "COMMIT;");
  for (size_t i = 0; i < std::size(cases); i++) {
    const Case& c = cases[i];
    SCOPED_TRACE(testing::Message() << c.decl << " " << c.stored << " as " << c.ctype << " buffer " << c.buflen);
    SQLHSTMT st = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st), SQL_SUCCESS);
    const std::string select = "SELECT v FROM g" + std::to_string(i);
    ASSERT_EQ(SQLExecDirect(st, (SQLCHAR*)select.c_str(), SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
    ASSERT_EQ(SQLFetch(st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
    SQLLEN ind = 0;
    std::string joined;
    SQLRETURN rc = SQL_SUCCESS;
    for (int k = 0; k < 32; k++) {
      if (k == 1) {
        // Room for the terminator only: the length left, and nothing taken.
        unsigned char none[2] = {0xCC, 0xCC};
        const SQLLEN nul = c.ctype == SQL_C_WCHAR ? 2 : 1;
        EXPECT_EQ(SQLGetData(st, 1, c.ctype, none, nul, &ind), SQL_SUCCESS_WITH_INFO);
        EXPECT_EQ(first_state(st), "01004");
        EXPECT_EQ(ind, static_cast<SQLLEN>(c.whole.size() - joined.size()));
      }
      unsigned char buf[8];
      std::memset(buf, 0xCC, sizeof buf);
      rc = SQLGetData(st, 1, c.ctype, buf, c.buflen, &ind);
      if (rc == SQL_NO_DATA) break;
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags(SQL_HANDLE_STMT, st);
      EXPECT_EQ(ind, static_cast<SQLLEN>(c.whole.size() - joined.size())) << "piece " << k;
      const SQLLEN got = delivered(c.ctype, buf, c.buflen, ind);
      ASSERT_GT(got, 0) << "no progress at piece " << k;
      joined.append(reinterpret_cast<const char*>(buf), static_cast<size_t>(got));
    }
    EXPECT_EQ(rc, SQL_NO_DATA);
    EXPECT_EQ(joined, c.whole);
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
}

// An output parameter bound as SQL_C_NUMERIC takes the APD's precision and scale, as a column
// takes the ARD's; with neither set the value keeps its own.
TEST_P(ConvertOut, NumericOutputParametersTakeTheDescriptorsPrecisionAndScale) {
  connect();
  struct Case {
    SQLINTEGER a, b;  // add_numbers(a, b, OUT a + b)
    int precision, scale;
    const char* state;
    const char* expect;
  } cases[] = {
      {1, 2, 0, 0, "", "3 p1 s0"},       {1, 2, 5, 2, "", "3.00 p5 s2"},      {100, 23, 4, 1, "", "123.0 p4 s1"},
      {100, 23, 3, 1, "22003", nullptr}, {-100, 23, 10, 0, "", "-77 p10 s0"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.a << " + " << c.b << " p" << c.precision << " s" << c.scale);
    SQLHSTMT st = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st), SQL_SUCCESS);
    ASSERT_EQ(SQLPrepare(st, (SQLCHAR*)"{call add_numbers(?, ?, ?)}", SQL_NTS), SQL_SUCCESS)
        << diags(SQL_HANDLE_STMT, st);
    SQL_NUMERIC_STRUCT n;
    std::memset(&n, 0xCC, sizeof n);
    SQLLEN ind = -12345;
    SQLINTEGER a = c.a, b = c.b;
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, nullptr);
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, nullptr);
    ASSERT_EQ(SQLBindParameter(st, 3, SQL_PARAM_OUTPUT, SQL_C_NUMERIC, SQL_NUMERIC, 10, 0, &n, sizeof n, &ind),
              SQL_SUCCESS)
        << diags(SQL_HANDLE_STMT, st);
    if (c.precision || c.scale) {
      SQLHDESC apd = nullptr;
      ASSERT_EQ(SQLGetStmtAttr(st, SQL_ATTR_APP_PARAM_DESC, &apd, 0, nullptr), SQL_SUCCESS);
      ASSERT_EQ(SQLSetDescField(apd, 3, SQL_DESC_PRECISION, (SQLPOINTER)(intptr_t)c.precision, 0), SQL_SUCCESS);
      ASSERT_EQ(SQLSetDescField(apd, 3, SQL_DESC_SCALE, (SQLPOINTER)(intptr_t)c.scale, 0), SQL_SUCCESS);
      ASSERT_EQ(SQLSetDescField(apd, 3, SQL_DESC_DATA_PTR, &n, 0), SQL_SUCCESS);
    }
    const SQLRETURN rc = SQLExecute(st);
    EXPECT_EQ(first_state(st), c.state) << diags(SQL_HANDLE_STMT, st);
    EXPECT_EQ(rc, rc_of(c.state));
    if (c.expect) {
      EXPECT_EQ(numeric_text(n), c.expect);
      EXPECT_EQ(ind, static_cast<SQLLEN>(sizeof n));
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
}

// A timestamp column's declared fraction precision is its decimal digits, and its column
// size is the text that many digits make; without one the column keeps all nine.
TEST_P(ConvertOut, TimestampColumnsDescribeTheirDeclaredFraction) {
  connect();
  sql("CREATE TABLE ts (a TIMESTAMP(6), b TIMESTAMP(3), c TIMESTAMP)");
  exec("SELECT a, b, c FROM ts");
  struct Want {
    SQLULEN size;
    SQLSMALLINT digits;
  } want[] = {{26, 6}, {23, 3}, {29, 9}};
  for (SQLUSMALLINT col = 1; col <= 3; col++) {
    SCOPED_TRACE(col);
    SQLCHAR name[32];
    SQLSMALLINT name_len = 0, type = 0, digits = -1, nullable = 0;
    SQLULEN size = 0;
    ASSERT_EQ(SQLDescribeCol(st_, col, name, sizeof name, &name_len, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(type, SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(size, want[col - 1].size);
    EXPECT_EQ(digits, want[col - 1].digits);
    SQLLEN scale = -1, length = -1, display = -1;
    SQLColAttribute(st_, col, SQL_DESC_SCALE, nullptr, 0, nullptr, &scale);
    SQLColAttribute(st_, col, SQL_DESC_LENGTH, nullptr, 0, nullptr, &length);
    SQLColAttribute(st_, col, SQL_DESC_DISPLAY_SIZE, nullptr, 0, nullptr, &display);
    EXPECT_EQ(scale, want[col - 1].digits);
    EXPECT_EQ(length, static_cast<SQLLEN>(want[col - 1].size));
    EXPECT_EQ(display, static_cast<SQLLEN>(want[col - 1].size));
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, ConvertOut, testing::ValuesIn(dmtest::kBuilds));

}  // namespace dm_convert_out_test
