// Server value texts into C types: every server kind to the C types it converts to, with
// NULL, overflow (22003), cut fractions (01S07), cut character and binary data (01004),
// bad dates (22007), and the application's buffer never written past its length.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <float.h>
#include <string.h>

#include <charconv>
#include <cmath>
#include <memory>
#include <string>
#include <vector>

#include "statement/convert/convert_out.h"
#include "statement/types/svtype.h"

namespace drv_core_convert_out_test {

// Diagnostic positions the converter reports through its msdrv_errindex out-parameter, each named
// by the SQLSTATE the tests expect for it; 0 means no diagnostic, and rc_of turns any of them into
// the return code the call must give alongside it.
constexpr int I_01004 = 5, I_01S07 = 14, I_07006 = 20, I_22003 = 33, I_22007 = 35, I_22008 = 36, I_22018 = 39;

// What one call to msdrv_copy_data_to_user left behind, kept so that each test can check the
// return code, the two lengths, the diagnostic and every byte of the application's buffer.
struct Out {
  SQLRETURN rc;
  // length is what the whole value needs in the C type, in bytes, or SQL_NULL_DATA or
  // SQL_NO_TOTAL; used counts source bytes consumed, e.g. 3 for the three bytes of "01ABFF" and 9
  // when a UTF-8 text is cut before a 3-byte character at byte 10.
  int32_t length, used;
  msdrv_errindex index;
  std::vector<uint8_t> buf;  // the whole buffer, guard bytes included
};

// Bytes past the stated buffer length that must come back untouched, so that any write beyond
// buflen fails the guard check in run.
constexpr int kGuard = 16;
// The buffer proper is filled with this byte too, so a test can read buf[0] == kFill as "nothing
// was stored".
constexpr uint8_t kFill = 0xCC;

// Gives the converter a buffer of buflen bytes plus kGuard guard bytes, passes no statement
// handle, and checks the guards afterwards; scale and total default to 0 and SQL_NO_TOTAL, so the
// value counts as wholly in hand unless a test passes its full size.
Out run(int svcode, int ctype, const std::string& src, int buflen, int scale = 0, int total = SQL_NO_TOTAL) {
  Out o;
  // A zero or negative buflen still yields a 16-byte guard area, and the guard check then starts
  // at offset 0.
  o.buf.assign(static_cast<size_t>(buflen > 0 ? buflen : 0) + kGuard, kFill);
  o.rc = msdrv_copy_data_to_user(nullptr, o.buf.data(), ctype, buflen, &o.length, &o.used, &o.index, src.data(),
                                 static_cast<int32_t>(src.size()), svcode, scale, total);
  // Each guard byte after the buffer must still hold kFill; this is where every test checks that
  // the application's buffer is never written past its length.
  for (int i = 0; i < kGuard; i++) EXPECT_EQ(o.buf[static_cast<size_t>(buflen > 0 ? buflen : 0) + i], kFill);
  return o;
}

template <typename T>
T as(const Out& o) {
  // Copies with memcpy instead of casting the pointer, so reading a double or a structure needs no
  // alignment of the byte vector's storage.
  T v;
  memcpy(&v, o.buf.data(), sizeof v);
  return v;
}

// Index 0 is plain success; only the two cut-data diagnostics (01004 and 01S07) give
// SQL_SUCCESS_WITH_INFO, and every other index is an error.
SQLRETURN rc_of(int index) {
  if (index == 0) return SQL_SUCCESS;
  return index == I_01004 || index == I_01S07 ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
}

// Each case converts one text into one integer C type with an 8-byte buffer; e.g. "12.7" as
// SQL_C_LONG stores 12 with 01S07, "-0.5" stores 0 with 01S07, "1.5e3" stores 1500 with no
// diagnostic because the exponent leaves no fraction, and "1e-2" stores 0 with 01S07.
TEST(CopyOut, IntegersStoreInRangeValuesAndRefuseOverflow) {
  struct Case {
    int ctype;
    const char* text;
    int index;
    // Compared only when the case does not end in an error; the error cases carry 0 here.
    int64_t value;                // when stored
    // The column's kind defaults to decimal, and only the "Inf" cases name a real kind to show
    // that the kind decides between 22003 and 22018.
    int svcode = SVTYPE_DECIMAL;  // the column's kind
  } cases[] = {
      {SQL_C_TINYINT, "127", 0, 127},
      {SQL_C_TINYINT, "300", I_22003, 0},
      {SQL_C_STINYINT, "-128", 0, -128},
      {SQL_C_STINYINT, "-129", I_22003, 0},
      {SQL_C_UTINYINT, "200", 0, 200},
      {SQL_C_UTINYINT, "300", I_22003, 0},
      {SQL_C_UTINYINT, "-1", I_22003, 0},
      {SQL_C_SHORT, "-32768", 0, -32768},
      {SQL_C_SHORT, "40000", I_22003, 0},
      {SQL_C_SSHORT, "32768", I_22003, 0},
      {SQL_C_USHORT, "65535", 0, 65535},
      {SQL_C_USHORT, "-1", I_22003, 0},
      {SQL_C_LONG, "12.7", I_01S07, 12},
      {SQL_C_LONG, "-0.5", I_01S07, 0},
      {SQL_C_LONG, "abc", I_22018, 0},
      {SQL_C_LONG, " 42 ", 0, 42},
      {SQL_C_LONG, "1.5e3", 0, 1500},
      {SQL_C_LONG, "1e-2", I_01S07, 0},
      {SQL_C_LONG, "2147483648", I_22003, 0},
      {SQL_C_SLONG, "-2147483648", 0, INT32_MIN},
      {SQL_C_ULONG, "4294967295", 0, 4294967295LL},
      {SQL_C_ULONG, "4294967296", I_22003, 0},
      {SQL_C_SBIGINT, "12.7", I_01S07, 12},
      {SQL_C_SBIGINT, "9223372036854775807", 0, INT64_MAX},
      {SQL_C_SBIGINT, "-9223372036854775808", 0, INT64_MIN},
      {SQL_C_SBIGINT, "9223372036854775808", I_22003, 0},
      {SQL_C_SBIGINT, "100000000000000000000000", I_22003, 0},
      {SQL_C_LONG, "12.", 0, 12},
      {SQL_C_LONG, ".", I_22018, 0},
      {SQL_C_LONG, "1e", I_22018, 0},
      {SQL_C_LONG, "--1", I_22018, 0},
      // An infinite real (the server writes "Inf") has no integer value; in a decimal or a
      // text it is no number at all.
      {SQL_C_LONG, "Inf", I_22003, 0, SVTYPE_DOUBLE},
      {SQL_C_SBIGINT, "-Inf", I_22003, 0, SVTYPE_REAL},
      {SQL_C_UTINYINT, "Inf", I_22003, 0, SVTYPE_FLOAT},
      {SQL_C_LONG, "Inf", I_22018, 0},
      {SQL_C_LONG, "Inf", I_22018, 0, SVTYPE_CHARACTER},
      {SQL_C_LONG, "Infx", I_22018, 0, SVTYPE_DOUBLE},
      {SQL_C_LONG, "NaN", I_22018, 0, SVTYPE_DOUBLE},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ctype << " " << c.text << " kind " << c.svcode);
    // Eight bytes hold any of the integer types here, so a width mismatch would show as wrong
    // bytes, not as a guard failure.
    Out o = run(c.svcode, c.ctype, c.text, 8);
    EXPECT_EQ(o.index, c.index);
    EXPECT_EQ(o.rc, rc_of(c.index));
    // An error must leave the buffer as run filled it, so the first byte still being kFill shows
    // that no partial value was written.
    if (rc_of(c.index) == SQL_ERROR) {
      EXPECT_EQ(o.buf[0], kFill);  // nothing stored
      continue;
    }
    // Reads only the width of the requested C type; the unsigned branches check the value but not
    // the reported length.
    switch (c.ctype) {
      case SQL_C_TINYINT:
      case SQL_C_STINYINT:
        EXPECT_EQ(as<int8_t>(o), c.value);
        EXPECT_EQ(o.length, 1);
        break;
      case SQL_C_UTINYINT:
        EXPECT_EQ(as<uint8_t>(o), c.value);
        break;
      case SQL_C_SHORT:
      case SQL_C_SSHORT:
        EXPECT_EQ(as<int16_t>(o), c.value);
        EXPECT_EQ(o.length, 2);
        break;
      case SQL_C_USHORT:
        EXPECT_EQ(as<uint16_t>(o), c.value);
        break;
      case SQL_C_LONG:
      case SQL_C_SLONG:
        EXPECT_EQ(as<int32_t>(o), c.value);
        EXPECT_EQ(o.length, 4);
        break;
      case SQL_C_ULONG:
        // The expected value is widened to uint64_t so that 4294967295 compares as an unsigned
        // number against the uint32_t read back.
        EXPECT_EQ(as<uint32_t>(o), static_cast<uint64_t>(c.value));
        break;
      // Only SQL_C_SBIGINT reaches here, and its length must be the full 8 bytes.
      default:
        EXPECT_EQ(as<int64_t>(o), c.value);
        EXPECT_EQ(o.length, 8);
        break;
    }
  }
}

// SQL_C_BIT takes 0 and 1 exactly, cuts 0.5 to 0 and 1.5 to 1 with 01S07, refuses 2 and -1 with
// 22003 and text that is no number with 22018, and an infinite double with 22003.
TEST(CopyOut, BitTakesZeroAndOneAndCutsBetween) {
  struct Case {
    const char* text;
    int index;
    int value;
    int svcode = SVTYPE_TINYINT;
  } cases[] = {{"0", 0, 0},       {"1", 0, 1},        {"0.5", I_01S07, 0}, {"1.5", I_01S07, 1},
               {"2", I_22003, 0}, {"-1", I_22003, 0}, {"x", I_22018, 0},   {"Inf", I_22003, 0, SVTYPE_DOUBLE}};
  for (const Case& c : cases) {
    // A one-byte buffer is all a bit needs; a write of more would hit the guard bytes.
    Out o = run(c.svcode, SQL_C_BIT, c.text, 1);
    EXPECT_EQ(o.index, c.index) << c.text;
    // The stored bit is read as the raw first byte, which must be 0 or 1.
    if (rc_of(c.index) != SQL_ERROR) EXPECT_EQ(o.buf[0], c.value) << c.text;
  }
}

TEST(CopyOut, FloatingPointWithinRange) {
  // Double values are checked for exact storage, for overflow, and for underflow, which the cases
  // below treat differently for double and float.
  Out o = run(SVTYPE_DOUBLE, SQL_C_DOUBLE, "1.5", 8);
  EXPECT_EQ(o.rc, SQL_SUCCESS);
  EXPECT_EQ(as<double>(o), 1.5);
  o = run(SVTYPE_DOUBLE, SQL_C_DOUBLE, "-1.234567890123e+05", 8);
  EXPECT_DOUBLE_EQ(as<double>(o), -123456.7890123);
  // 1e400 is past the double range, so it is refused with 22003 and not stored as infinity.
  o = run(SVTYPE_DOUBLE, SQL_C_DOUBLE, "1e400", 8);
  EXPECT_EQ(o.index, I_22003);
  // Too small for a double, 1e-400 is stored as 0.0 with plain success; a float from "1e-50" below
  // is refused instead.
  o = run(SVTYPE_DOUBLE, SQL_C_DOUBLE, "1e-400", 8);
  EXPECT_EQ(o.rc, SQL_SUCCESS);
  EXPECT_EQ(as<double>(o), 0.0);
  o = run(SVTYPE_REAL, SQL_C_FLOAT, "3.25", 4);
  EXPECT_EQ(as<float>(o), 3.25f);
  EXPECT_EQ(o.length, 4);
  o = run(SVTYPE_DOUBLE, SQL_C_FLOAT, "1e39", 4);
  EXPECT_EQ(o.index, I_22003);
  o = run(SVTYPE_CHARACTER, SQL_C_DOUBLE, "nan", 8);
  EXPECT_EQ(o.index, I_22018);
  // FLT_MAX in 17 digits is a double just above it that rounds back to it.
  o = run(SVTYPE_REAL, SQL_C_FLOAT, "3.4028234663852886e+38", 4);
  EXPECT_EQ(o.rc, SQL_SUCCESS);
  EXPECT_EQ(as<float>(o), FLT_MAX);
  // A text slightly above FLT_MAX that a float cannot hold is refused with 22003 instead of being
  // rounded down.
  EXPECT_EQ(run(SVTYPE_REAL, SQL_C_FLOAT, "3.4028236e+38", 4).index, I_22003);
  EXPECT_EQ(run(SVTYPE_DOUBLE, SQL_C_FLOAT, "1e-50", 4).index, I_22003);  // not 0 unnoticed
  // Zero itself is no underflow, so the refusal of "1e-50" is not a refusal of every value that
  // ends up 0.
  EXPECT_EQ(run(SVTYPE_DOUBLE, SQL_C_FLOAT, "0.0", 4).rc, SQL_SUCCESS);
  // An infinite real is infinity in either C type, not out of range; text is no number.
  struct Infinite {
    // Each entry pairs the column's kind and the C type with the text; value is compared only when
    // index is 0.
    int svcode, ctype;
    const char* text;
    int index;
    double value;
  } infinite[] = {
      {SVTYPE_DOUBLE, SQL_C_DOUBLE, "Inf", 0, HUGE_VAL},  {SVTYPE_DOUBLE, SQL_C_DOUBLE, "-Inf", 0, -HUGE_VAL},
      {SVTYPE_REAL, SQL_C_FLOAT, "Inf", 0, HUGE_VAL},     {SVTYPE_DOUBLE, SQL_C_FLOAT, "-Inf", 0, -HUGE_VAL},
      {SVTYPE_FLOAT, SQL_C_DOUBLE, " inf ", 0, HUGE_VAL}, {SVTYPE_DOUBLE, SQL_C_DOUBLE, "-Infinity", 0, -HUGE_VAL},
      {SVTYPE_DECIMAL, SQL_C_DOUBLE, "Inf", I_22018, 0},  {SVTYPE_VARCHAR, SQL_C_DOUBLE, "Inf", I_22018, 0},
      {SVTYPE_DOUBLE, SQL_C_DOUBLE, "NaN", I_22018, 0},   {SVTYPE_DOUBLE, SQL_C_DOUBLE, "Inff", I_22018, 0},
  };
  for (const Infinite& c : infinite) {
    SCOPED_TRACE(testing::Message() << c.svcode << " " << c.ctype << " " << c.text);
    // The buffer is 8 bytes even for a float, so the length check below shows the size of the type
    // written, not of the buffer.
    o = run(c.svcode, c.ctype, c.text, 8);
    EXPECT_EQ(o.index, c.index);
    // The refused entries (a decimal or varchar "Inf", "NaN", "Inff") check only the diagnostic.
    if (c.index) continue;
    EXPECT_EQ(o.rc, SQL_SUCCESS);
    EXPECT_EQ(o.length, c.ctype == SQL_C_FLOAT ? 4 : 8);
    // Casting HUGE_VAL to float gives float infinity, so an infinite float compares equal to it.
    if (c.ctype == SQL_C_FLOAT)
      EXPECT_EQ(as<float>(o), static_cast<float>(c.value));
    else
      EXPECT_EQ(as<double>(o), c.value);
  }
  // As character data it stays the server's text.
  o = run(SVTYPE_DOUBLE, SQL_C_CHAR, "-Inf", 8);
  EXPECT_EQ(o.rc, SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<const char*>(o.buf.data()), "-Inf");
}

// Each case reads one decimal text into SQL_NUMERIC_STRUCT; e.g. "-123.45" gives sign 0, scale 2,
// precision 5 and the magnitude 12345, and "1.5e3" gives scale 0, precision 4 and 1500, the
// exponent folded into the digits.
TEST(CopyOut, NumericStructuresCarryDigitsScaleAndSign) {
  struct Case {
    const char* text;
    int index, sign, scale, precision;
    // The first 8 bytes of val, read as one host integer; every case that succeeds fits in them,
    // so the upper 8 bytes must be zero.
    uint64_t value;  // the low 8 bytes of val
    int svcode = SVTYPE_DECIMAL;
  } cases[] = {
      {"-123.45", 0, 0, 2, 5, 12345},
      {"0.05", 0, 1, 2, 2, 5},
      {"1.5e3", 0, 1, 0, 4, 1500},
      {"42", 0, 1, 0, 2, 42},
      {"0", 0, 1, 0, 1, 0},
      {"18446744073709551615", 0, 1, 0, 20, UINT64_MAX},
      {"123456789012345678901234567890123456789", I_22003, 0, 0, 0, 0},
      {"abc", I_22018, 0, 0, 0, 0},
      {"Inf", I_22003, 0, 0, 0, 0, SVTYPE_DOUBLE},
      {"-Inf", I_22003, 0, 0, 0, 0, SVTYPE_REAL},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    // The buffer is exactly the structure's size, so any write past the structure lands in the
    // guard bytes.
    Out o = run(c.svcode, SQL_C_NUMERIC, c.text, sizeof(SQL_NUMERIC_STRUCT));
    EXPECT_EQ(o.index, c.index);
    if (c.index) continue;
    auto n = as<SQL_NUMERIC_STRUCT>(o);
    // The reported length is the 19 bytes of SQL_NUMERIC_STRUCT whatever the digits are.
    EXPECT_EQ(o.length, 19);
    EXPECT_EQ(n.sign, c.sign);
    EXPECT_EQ(n.scale, c.scale);
    EXPECT_EQ(n.precision, c.precision);
    uint64_t low;
    memcpy(&low, n.val, 8);
    EXPECT_EQ(low, c.value);
    for (int i = 8; i < 16; i++) EXPECT_EQ(n.val[i], 0);
  }
  // 40 fraction digits: the last two are cut.
  Out o = run(SVTYPE_DECIMAL, SQL_C_NUMERIC, "0.1234567890123456789012345678901234567891", 19);
  EXPECT_EQ(o.index, I_01S07);
  EXPECT_EQ(as<SQL_NUMERIC_STRUCT>(o).scale, 38);
}

TEST(CopyOut, DatesAndTimesIntoStructures) {
  // The server sends a date as eight digits, year, month and day; 20240229 is a valid leap day,
  // and the reported length is the 6 bytes of SQL_DATE_STRUCT.
  Out o = run(SVTYPE_DATE, SQL_C_TYPE_DATE, "20240229", 6);
  EXPECT_EQ(o.rc, SQL_SUCCESS);
  auto d = as<SQL_DATE_STRUCT>(o);
  EXPECT_EQ(d.year, 2024);
  EXPECT_EQ(d.month, 2);
  EXPECT_EQ(d.day, 29);
  EXPECT_EQ(o.length, 6);

  // The same day in a year that is no leap year, a text with a non-digit, and a timestamp of only
  // 10 digits are all refused with 22007.
  EXPECT_EQ(run(SVTYPE_DATE, SQL_C_TYPE_DATE, "20230229", 6).index, I_22007);
  EXPECT_EQ(run(SVTYPE_DATE, SQL_C_TYPE_DATE, "2024-01-", 6).index, I_22007);
  EXPECT_EQ(run(SVTYPE_TIMESTAMP, SQL_C_TIMESTAMP, "2024010203", 16).index, I_22007);

  // With scale 3 the three digits after the seconds are milliseconds, so 123 becomes the
  // nanosecond fraction 123000000.
  o = run(SVTYPE_TIMESTAMP, SQL_C_TYPE_TIMESTAMP, "20240102123045123", 16, 3);
  EXPECT_EQ(o.rc, SQL_SUCCESS);
  auto ts = as<SQL_TIMESTAMP_STRUCT>(o);
  EXPECT_EQ(ts.year, 2024);
  EXPECT_EQ(ts.hour, 12);
  EXPECT_EQ(ts.second, 45);
  EXPECT_EQ(ts.fraction, 123000000u);  // three digits are milliseconds
  EXPECT_EQ(o.length, 16);

  // A timestamp read as a date drops the time of day; a time that is not midnight gives 01S07,
  // while midnight, in the next call, gives plain success.
  o = run(SVTYPE_TIMESTAMP, SQL_C_TYPE_DATE, "20240102123045", 6);
  EXPECT_EQ(o.index, I_01S07);  // the time of day is dropped
  EXPECT_EQ(as<SQL_DATE_STRUCT>(o).day, 2);
  o = run(SVTYPE_TIMESTAMP, SQL_C_TYPE_DATE, "20240102000000", 6);
  EXPECT_EQ(o.rc, SQL_SUCCESS);

  // Character data is parsed as an ISO time; an hour of 25 is a field out of range (22008), while
  // dots instead of colons make text that is no time at all (22018).
  o = run(SVTYPE_CHARACTER, SQL_C_TIME, "12:30:45", 6);
  EXPECT_EQ(o.rc, SQL_SUCCESS);
  auto t = as<SQL_TIME_STRUCT>(o);
  EXPECT_EQ(t.hour, 12);
  EXPECT_EQ(t.minute, 30);
  EXPECT_EQ(t.second, 45);
  EXPECT_EQ(run(SVTYPE_CHARACTER, SQL_C_TIME, "25:30:45", 6).index, I_22008);  // an hour out of range
  EXPECT_EQ(run(SVTYPE_CHARACTER, SQL_C_TIME, "12.30.45", 6).index, I_22018);  // text that is no time

  // A date read as a timestamp fills the time of day and the fraction with zeros.
  o = run(SVTYPE_DATE, SQL_C_TIMESTAMP, "20240102", 16);
  ts = as<SQL_TIMESTAMP_STRUCT>(o);
  EXPECT_EQ(ts.day, 2);
  EXPECT_EQ(ts.hour, 0);
  EXPECT_EQ(ts.fraction, 0u);
}

// Each case turns a server date or time into ISO text; e.g. a scale-3 timestamp needs 23
// characters, "2024-01-02 12:30:45.123", and with buflen 22 only 21 fit, so ".123" is cut to ".1"
// with 01004 while length still reports 23.
TEST(CopyOut, DatesAndTimesAsCharacterText) {
  struct Case {
    // scale is the column's fraction digits, buflen the application's buffer in bytes including
    // the terminator, and length the full character count expected back.
    int svcode, scale, buflen;
    const char* text;
    int index;
    const char* out;
    int length;
  } cases[] = {
      {SVTYPE_DATE, 0, 11, "20240102", 0, "2024-01-02", 10},
      {SVTYPE_EDATE, 0, 20, "20240102", 0, "2024-01-02", 10},
      {SVTYPE_DATE, 0, 5, "20240102", I_22003, nullptr, 10},
      {SVTYPE_TIMESTAMP, 3, 30, "20240102123045123000000", 0, "2024-01-02 12:30:45.123", 23},
      {SVTYPE_TIMESTAMP, 3, 21, "20240102123045123000000", I_01004, "2024-01-02 12:30:45", 23},
      {SVTYPE_TIMESTAMP, 3, 22, "20240102123045123000000", I_01004, "2024-01-02 12:30:45.1", 23},
      {SVTYPE_TIMESTAMP, 3, 19, "20240102123045123000000", I_22003, nullptr, 23},
      // Digits past the column's scale that are not 0 are shown, not dropped.
      {SVTYPE_TIMESTAMP, 3, 40, "20240102123045123456789", 0, "2024-01-02 12:30:45.123456789", 29},
      {SVTYPE_TIMESTAMP, 6, 40, "20240102123045123450000", 0, "2024-01-02 12:30:45.123450", 26},
      {SVTYPE_TIMESTAMP, 0, 20, "20240102123045", 0, "2024-01-02 12:30:45", 19},
      {SVTYPE_TIMESTAMP, 2, 30, "20240102123045", 0, "2024-01-02 12:30:45.00", 22},
      {SVTYPE_MICROTIMESTAMP, 0, 30, "20240102123045123456", 0, "2024-01-02 12:30:45.123456", 26},
      {SVTYPE_ETIME, 0, 30, "20240102123045", 0, "2024-01-02 12:30:45", 19},
      {SVTYPE_TIME, 0, 9, "20240102123045", 0, "12:30:45", 8},
      {SVTYPE_TIME, 2, 20, "2024010212304599", 0, "12:30:45.99", 11},
      {SVTYPE_TIME, 0, 8, "20240102123045", I_22003, nullptr, 8},
      {SVTYPE_TIMESTAMP, 0, 30, "2024010212", I_22007, nullptr, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.svcode << " " << c.text << " " << c.buflen);
    // The column's scale is passed through so that the text shows that many fraction digits, or
    // more when further digits are not zero.
    Out o = run(c.svcode, SQL_C_CHAR, c.text, c.buflen, c.scale);
    EXPECT_EQ(o.index, c.index);
    EXPECT_EQ(o.rc, rc_of(c.index));
    // Cases that end in 22003 or 22007 expect nothing in the buffer and carry no output text.
    if (c.out) {
      EXPECT_STREQ(reinterpret_cast<const char*>(o.buf.data()), c.out);
      EXPECT_EQ(o.length, c.length);
    }
  }
}

// Each case shows a server number as character text: a double in exponent form is written out in
// plain digits when they fit, e.g. "1.234567890123e+05" becomes "123456.7890123", fraction digits
// may be cut with 01004, and whole digits never are, so "-123.45" in 4 bytes is refused with
// 22003.
TEST(CopyOut, NumbersAsCharacterText) {
  struct Case {
    // buflen counts the terminator, so a buffer of 6 holds 5 characters, as "12345" in the
    // SVTYPE_INTEGER case.
    int svcode, buflen;
    const char* text;
    int index;
    const char* out;
  } cases[] = {
      {SVTYPE_DOUBLE, 20, "1.234567890123e+05", 0, "123456.7890123"},
      {SVTYPE_DOUBLE, 4, "1.234567890123e+05", I_22003, nullptr},
      {SVTYPE_DOUBLE, 10, "1.234567890123e+05", I_01004, "123456.78"},
      {SVTYPE_DECIMAL, 10, "12.50", 0, "12.50"},
      {SVTYPE_DECIMAL, 4, "12.50", I_01004, "12"},
      {SVTYPE_DECIMAL, 5, "12.50", I_01004, "12.5"},
      {SVTYPE_DECIMAL, 4, "-123.45", I_22003, nullptr},
      {SVTYPE_DECIMAL, 5, "-123.45", I_01004, "-123"},
      {SVTYPE_DOUBLE, 20, "1e-300", 0, "1e-300"},
      {SVTYPE_DOUBLE, 20, "1.5e+300", 0, "1.5e+300"},
      {SVTYPE_DOUBLE, 6, "1.5e+300", I_22003, nullptr},
      {SVTYPE_DOUBLE, 20, "2.5e-03", 0, "0.0025"},
      {SVTYPE_DOUBLE, 20, "1.50e+01", 0, "15.0"},
      {SVTYPE_DOUBLE, 20, "0e+00", 0, "0"},
      {SVTYPE_REAL, 20, "-3.5e+00", 0, "-3.5"},
      {SVTYPE_DECIMAL, 20, "abc", 0, "abc"},  // no number: the text as it is
      {SVTYPE_INTEGER, 20, "12345", 0, "12345"},
      {SVTYPE_INTEGER, 6, "12345", 0, "12345"},
      {SVTYPE_INTEGER, 5, "12345", I_22003, nullptr},  // whole digits are never cut
      {SVTYPE_BIGINT, 3, "-42", I_22003, nullptr},
      {SVTYPE_SMALLINT, 4, "-42", 0, "-42"},
      // The exponent form (the server's for |v| >= 1e15 or < 1e-4): shown in full when it fits
      // (trailing mantissa zeros carry nothing); whole digits are never cut, only fraction digits.
      {SVTYPE_DOUBLE, 6, "1.0e+15", 0, "1e+15"},
      {SVTYPE_DOUBLE, 5, "1.0e+15", I_22003, nullptr},
      {SVTYPE_DOUBLE, 30, "1.0e+15", 0, "1000000000000000"},
      {SVTYPE_DOUBLE, 10, "-1.2345678901234567e+19", I_22003, nullptr},
      {SVTYPE_DOUBLE, 23, "-1.2345678901234567e+19", 0, "-12345678901234567000"},
      {SVTYPE_DOUBLE, 20, "-1.2345678901234567e+19", I_22003, nullptr},
      {SVTYPE_DOUBLE, 10, "1.2345e-300", I_01004, "1.23e-300"},
      {SVTYPE_DOUBLE, 8, "1.2345e-300", I_01004, "1e-300"},
      {SVTYPE_DOUBLE, 9, "1.25e+17", 0, "1.25e+17"},
      {SVTYPE_DOUBLE, 8, "1.25e+17", I_22003, nullptr},
      {SVTYPE_DOUBLE, 2, "-5.0e+00", I_22003, nullptr},  // not "0"
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " " << c.buflen);
    // No total is given, so each value counts as wholly in hand and a cut shows only as 01004.
    Out o = run(c.svcode, SQL_C_CHAR, c.text, c.buflen);
    EXPECT_EQ(o.index, c.index);
    EXPECT_EQ(o.rc, rc_of(c.index));
    // Refused cases carry no output text, so only the diagnostic and return code are compared for
    // them.
    if (c.out) {
      EXPECT_STREQ(reinterpret_cast<const char*>(o.buf.data()), c.out);
      // length may exceed the text shown, since it reports what the whole value would need.
      EXPECT_GE(o.length, static_cast<int>(strlen(c.out)));
    }
  }
}

TEST(CopyOut, BinaryAsHexadecimalAndRaw) {
  // Three raw bytes built with an explicit length so that the string is not cut at any byte; the
  // last argument of each call below passes 3 as the value's full size.
  const std::string bytes("\x01\xAB\xFF", 3);
  // Binary data as characters becomes two upper-case hex digits per byte: 3 bytes need 6
  // characters plus the terminator, so 10 bytes of buffer suffice.
  Out o = run(SVTYPE_BULK, SQL_C_CHAR, bytes, 10, 0, 3);
  EXPECT_EQ(o.rc, SQL_SUCCESS);
  EXPECT_STREQ(reinterpret_cast<const char*>(o.buf.data()), "01ABFF");
  EXPECT_EQ(o.length, 6);
  EXPECT_EQ(o.used, 3);

  // A buffer of 6 holds 5 characters, but only whole bytes are written, so 2 bytes become "01AB",
  // used is 2 and length still reports the 6 the whole value needs.
  o = run(SVTYPE_BULK, SQL_C_CHAR, bytes, 6, 0, 3);
  EXPECT_EQ(o.index, I_01004);
  EXPECT_STREQ(reinterpret_cast<const char*>(o.buf.data()), "01AB");
  EXPECT_EQ(o.length, 6);  // what the whole value needs
  EXPECT_EQ(o.used, 2);

  // As wide text each hex digit is one UTF-16 unit, so 14 bytes hold the 6 digits and the
  // terminator, and length counts 12 bytes.
  o = run(SVTYPE_BLOB, SQL_C_WCHAR, bytes, 14, 0, 3);
  EXPECT_EQ(o.rc, SQL_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(o.buf.data())), u"01ABFF");
  EXPECT_EQ(o.length, 12);

  // Raw binary gets no terminator: a 2-byte buffer takes 2 of the 3 bytes with 01004, and length
  // reports 3.
  o = run(SVTYPE_BULK, SQL_C_BINARY, bytes, 2, 0, 3);
  EXPECT_EQ(o.index, I_01004);
  EXPECT_EQ(o.length, 3);
  EXPECT_EQ(o.used, 2);
  EXPECT_EQ(o.buf[0], 0x01);
  EXPECT_EQ(o.buf[1], 0xAB);

  // Exactly 3 bytes for 3 bytes of data is no cut, because binary needs no terminator.
  o = run(SVTYPE_BULK, SQL_C_BINARY, bytes, 3, 0, 3);
  EXPECT_EQ(o.rc, SQL_SUCCESS);
  // Only part of a long value in the cache: what was not delivered is still to come.
  o = run(SVTYPE_BULK, SQL_C_BINARY, bytes, 100, 0, 10);
  EXPECT_EQ(o.index, I_01004);
  EXPECT_EQ(o.length, 10);
  EXPECT_EQ(o.used, 3);

  // Binary data has no conversion to an integer C type, which is refused with 07006.
  EXPECT_EQ(run(SVTYPE_BULK, SQL_C_LONG, bytes, 4, 0, 3).index, I_07006);
}

TEST(CopyOut, CharacterTextIsCutOnWholeCharacters) {
  // "abcdefghi" then the euro sign (3 bytes) and more.
  const std::string text =
      "abcdefghi\xE2\x82\xAC"
      "xyz";
  // The text is 15 bytes: nine letters, the 3-byte euro sign, and "xyz"; an 11-byte buffer leaves
  // room for 10, the euro sign would end at byte 12, so only the nine letters are written and used
  // is 9, while length reports the given total of 100000.
  Out o = run(SVTYPE_TEXT, SQL_C_CHAR, text, 11, 0, 100000);
  EXPECT_EQ(o.index, I_01004);
  EXPECT_STREQ(reinterpret_cast<const char*>(o.buf.data()), "abcdefghi");
  EXPECT_EQ(o.length, 100000);
  EXPECT_EQ(o.used, 9);

  // Without a total the length reported is the text's own 15 bytes.
  o = run(28, SQL_C_CHAR, text, 11);
  EXPECT_EQ(o.index, I_01004);
  EXPECT_EQ(o.used, 9);
  EXPECT_EQ(o.length, 15);

  // 16 bytes hold all 15 bytes and the terminator, so the text comes back whole and unchanged.
  o = run(28, SQL_C_CHAR, text, 16);
  EXPECT_EQ(o.rc, SQL_SUCCESS);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(o.buf.data())), text);

  // A text holding only a zero byte reads as empty, not as NULL: length 0 and a terminator
  // written.
  o = run(28, SQL_C_CHAR, std::string("\0", 1), 4);  // an empty text
  EXPECT_EQ(o.rc, SQL_SUCCESS);
  EXPECT_EQ(o.length, 0);
  EXPECT_EQ(o.buf[0], 0);

  // Text into SQL_C_BINARY is copied as raw bytes without a terminator.
  o = run(28, SQL_C_BINARY, "abc", 8);
  EXPECT_EQ(o.length, 3);
  EXPECT_EQ(memcmp(o.buf.data(), "abc", 3), 0);
}

TEST(CopyOut, WideTextNeverSplitsASurrogatePair) {
  // The text is 6 UTF-8 bytes and 4 UTF-16 units, 8 bytes, which is the length every case below
  // expects.
  const std::string text =
      "a\xF0\x9F\x98\x80"
      "b";  // a, U+1F600, b: 4 UTF-16 units
  struct Case {
    // buflen counts bytes, so 8 bytes leave room for 3 UTF-16 units before the terminator: "a" and
    // the whole surrogate pair, 5 source bytes used.
    int buflen;
    int index;
    std::u16string out;
    int used;
  } cases[] = {
      {10, 0, u"a\U0001F600b", 6}, {8, I_01004, u"a\U0001F600", 5}, {6, I_01004, u"a", 1}, {4, I_01004, u"a", 1},
      {2, I_01004, u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.buflen);
    // The same text is read into each buffer size, and the guard check in run shows that no unit
    // goes past buflen.
    Out o = run(28, SQL_C_WCHAR, text, c.buflen);
    EXPECT_EQ(o.index, c.index);
    EXPECT_EQ(o.length, 8);
    EXPECT_EQ(o.used, c.used);
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(o.buf.data())), c.out);
  }
  // Only part of a long text in hand: its UTF-16 length is not known yet.
  Out part = run(SVTYPE_TEXT, SQL_C_WCHAR, "abc", 20, 0, 50);
  EXPECT_EQ(part.length, SQL_NO_TOTAL);
  EXPECT_EQ(part.index, I_01004);
  EXPECT_EQ(part.used, 3);
  Out o = run(28, SQL_C_WCHAR, "x\xC3", 8);  // a cut UTF-8 sequence reads as U+FFFD
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(o.buf.data())), u"x\uFFFD");
  // A date shown as wide text is 10 units, 20 bytes, and 22 bytes of buffer hold them with the
  // terminator.
  o = run(SVTYPE_DATE, SQL_C_WCHAR, "20240102", 22);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(o.buf.data())), u"2024-01-02");
  EXPECT_EQ(o.length, 20);
  // 8 bytes hold 3 units and the terminator, so "-12.5" is cut to "-12", its point dropped with
  // the fraction, with 01004.
  o = run(SVTYPE_DECIMAL, SQL_C_WCHAR, "-12.5", 8);
  EXPECT_EQ(o.index, I_01004);
  EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(o.buf.data())), u"-12");
}

TEST(CopyOut, NullValuesAndLengthOnlyCalls) {
  // A source length of 0 means NULL for every C type listed, whatever the buffer holds or the text
  // pointer points to.
  for (int ctype : {SQL_C_CHAR, SQL_C_WCHAR, SQL_C_LONG, SQL_C_BINARY, SQL_C_TYPE_DATE, SQL_C_NUMERIC}) {
    // The outputs start at 7 so that each one the call writes shows as changed: length to
    // SQL_NULL_DATA, used to 0, and the diagnostic reset to none.
    int32_t len = 7, used = 7;
    msdrv_errindex idx = static_cast<msdrv_errindex>(7);
    char buf[32];
    EXPECT_EQ(msdrv_copy_data_to_user(nullptr, buf, ctype, 32, &len, &used, &idx, "1", 0, SVTYPE_DECIMAL, 0, -4),
              SQL_SUCCESS);
    EXPECT_EQ(len, SQL_NULL_DATA);
    EXPECT_EQ(used, 0);
    EXPECT_EQ(idx, 0);
  }
  int32_t len = 0, used = 0;
  msdrv_errindex idx = MSDRV_E_NONE;
  // An empty number is NULL too.
  EXPECT_EQ(msdrv_copy_data_to_user(nullptr, nullptr, SQL_C_LONG, 0, &len, &used, &idx, "\0", 1, SVTYPE_INTEGER, 0, -4),
            SQL_SUCCESS);
  EXPECT_EQ(len, SQL_NULL_DATA);
  // With no buffer and a buffer length of 0 the call only reports the length: 5 bytes for "hello".
  EXPECT_EQ(msdrv_copy_data_to_user(nullptr, nullptr, SQL_C_CHAR, 0, &len, &used, &idx, "hello", 5, 28, 0, -4),
            SQL_SUCCESS);
  EXPECT_EQ(len, 5);
  // "h" and the 2-byte "é" are 2 UTF-16 units, so the wide length is 4 bytes, not the 3 source
  // bytes.
  EXPECT_EQ(msdrv_copy_data_to_user(nullptr, nullptr, SQL_C_WCHAR, 0, &len, &used, &idx, "h\xC3\xA9", 3, 28, 0, -4),
            SQL_SUCCESS);
  EXPECT_EQ(len, 4);
  EXPECT_EQ(
      msdrv_copy_data_to_user(nullptr, nullptr, SQL_C_CHAR, 0, &len, &used, &idx, "12.5", 4, SVTYPE_DECIMAL, 0, -4),
      SQL_SUCCESS);
  EXPECT_EQ(len, 4);
  // SQL_C_GUID has no conversion from this kind, so even a length-only call fails with 07006.
  EXPECT_EQ(msdrv_copy_data_to_user(nullptr, nullptr, SQL_C_GUID, 0, &len, &used, &idx, "x", 1, 28, 0, -4), SQL_ERROR);
  EXPECT_EQ(idx, I_07006);
}

// msdrv_copy_value_to_user also takes the application's precision and scale; e.g. "12345.67" with
// scale 4 gives 123456700, with scale 1 gives 123456 and 01S07, and precision 6 with scale 2
// leaves 4 whole digits for 5, so 22003.
TEST(CopyOut, NumericStructuresTakeTheApplicationsPrecisionAndScale) {
  struct Case {
    const char* text;
    int precision, scale;
    int index, sign;
    uint64_t value;
  } cases[] = {
      {"12345.67", 10, 2, 0, 1, 1234567},
      {"12345.67", 10, 4, 0, 1, 123456700},
      {"12345.67", 10, 1, I_01S07, 1, 123456},  // a fraction digit cut
      {"12345.67", 10, 0, I_01S07, 1, 12345},
      {"12345.67", 6, 2, I_22003, 0, 0},  // the integer part needs 5 of the 4 digits left
      {"12345.67", 4, 0, I_22003, 0, 0},
      {"-0.001", 5, 2, I_01S07, 1, 0},  // cut to zero, which has no sign
      {"-12.5", 0, 1, 0, 0, 125},       // no precision: 38
      {"1.5e3", 5, 1, 0, 1, 15000},
      {"12345", 5, -2, I_01S07, 1, 123},
      {"abc", 5, 2, I_22018, 0, 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.text << " p" << c.precision << " s" << c.scale);
    SQL_NUMERIC_STRUCT n;
    // Every byte of the structure starts as 0xCC, so a field the call leaves unwritten cannot
    // match the expected values.
    memset(&n, 0xCC, sizeof n);
    int32_t len = 0, used = 0;
    msdrv_errindex idx = MSDRV_E_NONE;
    const SQLRETURN rc =
        msdrv_copy_value_to_user(nullptr, &n, SQL_C_NUMERIC, sizeof n, c.precision, c.scale, &len, &used, &idx, c.text,
                                 static_cast<int32_t>(strlen(c.text)), SVTYPE_DECIMAL, 2, SQL_NO_TOTAL);
    EXPECT_EQ(idx, c.index);
    EXPECT_EQ(rc, rc_of(c.index));
    if (rc == SQL_ERROR) continue;
    // A precision of 0 stands for 38, as the "-12.5" case shows.
    EXPECT_EQ(n.precision, c.precision ? c.precision : 38);
    // The scale is stored as requested, -2 included, where "12345" becomes 123 with 01S07.
    EXPECT_EQ(n.scale, c.scale);
    EXPECT_EQ(n.sign, c.sign);
    uint64_t low;
    memcpy(&low, n.val, 8);
    EXPECT_EQ(low, c.value);
  }
}

// Character data may hold an ISO date, time or timestamp, with blanks around it or inside an ODBC
// escape whose letter must match its form; a field out of range gives 22008, a text of the wrong
// form 22018, and a cut fraction or time of day 01S07.
TEST(CopyOut, CharacterDataHoldingDatesAndTimes) {
  struct Case {
    int ctype;
    const char* text;
    int index;
    int year, month, day, hour, minute, second;
    unsigned fraction;
  } cases[] = {
      {SQL_C_TYPE_TIMESTAMP, "2024-02-29 13:45:59", 0, 2024, 2, 29, 13, 45, 59, 0},
      {SQL_C_TYPE_TIMESTAMP, "2024-02-29 13:45:59.25", 0, 2024, 2, 29, 13, 45, 59, 250000000},
      {SQL_C_TYPE_TIMESTAMP, "  {ts '2024-02-29 13:45:59.123456789'} ", 0, 2024, 2, 29, 13, 45, 59, 123456789},
      {SQL_C_TYPE_TIMESTAMP, "2024-02-29 13:45:59.1234567891", I_01S07, 2024, 2, 29, 13, 45, 59, 123456789},
      {SQL_C_TYPE_TIMESTAMP, "2024-02-29", 0, 2024, 2, 29, 0, 0, 0, 0},
      {SQL_C_TYPE_TIMESTAMP, "{d '2024-02-29'}", 0, 2024, 2, 29, 0, 0, 0, 0},
      {SQL_C_TYPE_TIMESTAMP, "2024-02-29T13:45:59", I_22018},
      {SQL_C_TYPE_TIMESTAMP, "2024-02-29 25:00:00", I_22008},  // a field out of range
      {SQL_C_TYPE_TIMESTAMP, "{ts '2024-02-29'}", I_22018},    // the escape names its form
      {SQL_C_TYPE_TIMESTAMP, "{x '2024-02-29'}", I_22018},
      {SQL_C_TYPE_TIMESTAMP, "{d '2024-02-29'", I_22018},
      {SQL_C_TYPE_DATE, "2024-02-29", 0, 2024, 2, 29},
      {SQL_C_TYPE_DATE, "2024-02-29 00:00:00", 0, 2024, 2, 29},
      {SQL_C_TYPE_DATE, "2024-02-29 13:45:59", I_01S07, 2024, 2, 29},  // the time of day cut
      {SQL_C_TYPE_DATE, "{t '13:45:59'}", I_22018},
      {SQL_C_TYPE_DATE, "13:45:59", I_22018},
      {SQL_C_TYPE_DATE, "2023-02-29", I_22008},
      {SQL_C_TYPE_DATE, "2024-13-01", I_22008},
      {SQL_C_TYPE_DATE, "2024-00-10", I_22008},
      {SQL_C_TYPE_DATE, "2024-2-29", I_22018},
      {SQL_C_TYPE_DATE, "2024/02/29", I_22018},  // only the ISO separators
      {SQL_C_TYPE_DATE, "2024-02-29 25:00:00", I_22008},
      {SQL_C_TYPE_DATE, " \t2024-02-29 ", 0, 2024, 2, 29},
      {SQL_C_TYPE_TIME, "13:45:59", 0, 0, 0, 0, 13, 45, 59},
      {SQL_C_TYPE_TIME, "{t '13:45:59'}", 0, 0, 0, 0, 13, 45, 59},
      {SQL_C_TYPE_TIME, "2024-02-29 13:45:59", 0, 0, 0, 0, 13, 45, 59},
      {SQL_C_TYPE_TIME, "2024-02-29 13:45:59.5", I_01S07, 0, 0, 0, 13, 45, 59},
      {SQL_C_TYPE_TIME, "2024-02-29", I_22018},
      {SQL_C_TYPE_TIME, "13:45", I_22018},
      {SQL_C_TYPE_TIME, "1:45:59", I_22018},
      {SQL_C_TYPE_TIME, "13:60:00", I_22008},
      {SQL_C_TYPE_TIME, "13:45:60", I_22008},
      {SQL_C_TYPE_TIME, "{t '24:00:00'}", I_22008},
      {SQL_C_TYPE_TIMESTAMP, "{ts '2024-02-30 00:00:00'}", I_22008},
      {SQL_C_TYPE_TIMESTAMP, "2024/02/29 13:45:59", I_22018},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ctype << " " << c.text);
    // The column is varchar, and 16 bytes fit the largest of the three structures.
    Out o = run(SVTYPE_VARCHAR, c.ctype, c.text, 16);
    EXPECT_EQ(o.index, c.index);
    // Errors must leave the first byte as run filled it.
    if (rc_of(c.index) == SQL_ERROR) {
      EXPECT_EQ(o.buf[0], kFill);
      continue;
    }
    if (c.ctype == SQL_C_TYPE_TIMESTAMP) {
      auto v = as<SQL_TIMESTAMP_STRUCT>(o);
      // The reported length is the structure's size, 16 for a timestamp.
      EXPECT_EQ(o.length, 16);
      EXPECT_EQ(v.year, c.year);
      EXPECT_EQ(v.month, c.month);
      EXPECT_EQ(v.day, c.day);
      EXPECT_EQ(v.hour, c.hour);
      EXPECT_EQ(v.minute, c.minute);
      EXPECT_EQ(v.second, c.second);
      EXPECT_EQ(v.fraction, c.fraction);
    } else if (c.ctype == SQL_C_TYPE_DATE) {
      auto v = as<SQL_DATE_STRUCT>(o);
      // A date reports the 6 bytes of SQL_DATE_STRUCT; the time branch below checks the fields
      // only.
      EXPECT_EQ(o.length, 6);
      EXPECT_EQ(v.year, c.year);
      EXPECT_EQ(v.month, c.month);
      EXPECT_EQ(v.day, c.day);
    } else {
      auto v = as<SQL_TIME_STRUCT>(o);
      EXPECT_EQ(v.hour, c.hour);
      EXPECT_EQ(v.minute, c.minute);
      EXPECT_EQ(v.second, c.second);
    }
  }
}

TEST(CopyOut, AnEmptyTextIsNoNumberAndNotNull) {
  // With a non-null pointer and length 0, an empty text is no number and no date, so each of these
  // C types is refused with 22018 and not reported as NULL.
  for (int ctype : {SQL_C_SLONG, SQL_C_DOUBLE, SQL_C_FLOAT, SQL_C_NUMERIC, SQL_C_BIT, SQL_C_TYPE_DATE}) {
    char buf[32];
    int32_t len = 7, used = 7;
    msdrv_errindex idx = MSDRV_E_NONE;
    EXPECT_EQ(
        msdrv_copy_value_to_user(nullptr, buf, ctype, sizeof buf, 0, 0, &len, &used, &idx, "", 0, SVTYPE_TEXT, 0, 0),
        SQL_ERROR)
        << ctype;
    EXPECT_EQ(idx, I_22018) << ctype;
  }
  // The buffer starts filled, so the terminator written for the empty text shows in buf[0].
  char buf[8] = "xxxxxxx";
  int32_t len = 7, used = 7;
  msdrv_errindex idx = MSDRV_E_NONE;
  EXPECT_EQ(
      msdrv_copy_value_to_user(nullptr, buf, SQL_C_CHAR, sizeof buf, 0, 0, &len, &used, &idx, "", 0, SVTYPE_TEXT, 0, 0),
      SQL_SUCCESS);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(buf[0], 0);
  // An empty text as binary succeeds with length 0.
  EXPECT_EQ(msdrv_copy_value_to_user(nullptr, buf, SQL_C_BINARY, sizeof buf, 0, 0, &len, &used, &idx, "", 0,
                                     SVTYPE_TEXT, 0, 0),
            SQL_SUCCESS);
  EXPECT_EQ(len, 0);
  // A NULL source is NULL.
  EXPECT_EQ(msdrv_copy_value_to_user(nullptr, buf, SQL_C_SLONG, sizeof buf, 0, 0, &len, &used, &idx, nullptr, 0,
                                     SVTYPE_TEXT, 0, 0),
            SQL_SUCCESS);
  EXPECT_EQ(len, SQL_NULL_DATA);
}

TEST(CopyOut, NumbersAndDatesAsBinaryGoWholeOrNotAtAll) {
  // A number's text into a binary buffer goes as its characters, whole or not at all: "12345" fits
  // 5 bytes exactly and needs no terminator.
  Out o = run(SVTYPE_INTEGER, SQL_C_BINARY, "12345", 5);
  EXPECT_EQ(o.rc, SQL_SUCCESS);
  EXPECT_EQ(o.length, 5);
  EXPECT_EQ(memcmp(o.buf.data(), "12345", 5), 0);
  // One byte short refuses the value with 22003 and writes nothing, unlike character data, which
  // is cut.
  o = run(SVTYPE_INTEGER, SQL_C_BINARY, "12345", 4);
  EXPECT_EQ(o.index, I_22003);
  EXPECT_EQ(o.buf[0], kFill);
  EXPECT_EQ(run(SVTYPE_DATE, SQL_C_BINARY, "20240229", 7).index, I_22003);
  // "1.5" in 3 bytes fits exactly, with no terminator needed for binary.
  EXPECT_EQ(run(SVTYPE_DECIMAL, SQL_C_BINARY, "1.5", 3).rc, SQL_SUCCESS);
  // Character data into binary is cut with 01004, and length reports the full 6 bytes.
  o = run(SVTYPE_VARCHAR, SQL_C_BINARY, "abcdef", 4);  // character data is cut
  EXPECT_EQ(o.index, I_01004);
  EXPECT_EQ(o.length, 6);
}

TEST(CopyOutHelpers, HexDigits) {
  char out[8];
  const uint8_t b[] = {0x00, 0x9F, 0xA0};
  // Each byte becomes two upper-case hex digits followed by a terminator, so 3 bytes need 7 chars
  // of output.
  bytes_to_hex(out, b, 3);
  EXPECT_STREQ(out, "009FA0");
  // No bytes give an empty string, so the terminator is written even then.
  bytes_to_hex(out, b, 0);
  EXPECT_STREQ(out, "");
  char16_t w[8];
  // The wide form does the same in UTF-16 units: 2 bytes give "009F".
  bytes_to_hex_wide(w, b, 2);
  EXPECT_EQ(std::u16string(w), u"009F");
}

// cvt_parse_datetime_digits reads 8 digits as a date, 14 as a date and time, and up to 9 more as a
// fraction scaled to nanoseconds, so one digit "1" gives 100000000; 11 fraction digits, 10 digits
// in all, or a non-digit return 0.
TEST(CopyOutHelpers, DatetimeDigits) {
  struct Case {
    const char* text;
    int ok, year, month, day, hour, minute, second;
    unsigned fraction;
  } cases[] = {
      {"20240102", 1, 2024, 1, 2, 0, 0, 0, 0},
      {"20240102123045", 1, 2024, 1, 2, 12, 30, 45, 0},
      {"202401021230451", 1, 2024, 1, 2, 12, 30, 45, 100000000},
      {"20240102123045123456789", 1, 2024, 1, 2, 12, 30, 45, 123456789},
      {"2024010212304512345678901", 0, 0, 0, 0, 0, 0, 0, 0},
      {"2024010212", 0, 0, 0, 0, 0, 0, 0, 0},
      {"2024a102", 0, 0, 0, 0, 0, 0, 0, 0},
      {"12:3a:45", 0, 0, 0, 0, 0, 0, 0, 0},
  };
  for (const Case& c : cases) {
    int32_t y, mo, d, h, mi, s;
    uint32_t f;
    // Every out-value is compared even on failure, where the expected values are zeros.
    EXPECT_EQ(cvt_parse_datetime_digits(c.text, static_cast<int32_t>(strlen(c.text)), &y, &mo, &d, &h, &mi, &s, &f),
              c.ok)
        << c.text;
    EXPECT_EQ(y, c.year) << c.text;
    EXPECT_EQ(mo, c.month);
    EXPECT_EQ(d, c.day);
    EXPECT_EQ(h, c.hour);
    EXPECT_EQ(mi, c.minute);
    EXPECT_EQ(s, c.second);
    EXPECT_EQ(f, c.fraction);
  }
}

/* What the driver's general conversion makes of a number text as a double or float (ctype):
 * true with the value when it converts it without a diagnostic. Every direct route must give
 * the same bits wherever it takes the text itself. */
bool general_reads(const char* text, int32_t n, int32_t ctype, void* out) {
  // Runs the general path with a double column, an 8-byte buffer and a total of n, so the whole
  // text is in hand and any cut or range diagnostic counts as refusal.
  int32_t length = 0, used = 0;
  msdrv_errindex index = MSDRV_E_NONE;
  const SQLRETURN rc =
      msdrv_copy_value_to_user(nullptr, out, ctype, 8, 0, 0, &length, &used, &index, text, n, SVTYPE_DOUBLE, 0, n);
  return rc == SQL_SUCCESS && index == MSDRV_E_NONE;
}

/* The direct double and float routes against the general conversion for one text they took. */
void expect_same_as_general(const char* text, int32_t n, double direct, const float* direct_float) {
  // The text with its exact length, for the failure messages, since it may hold zero bytes.
  const std::string t(text, static_cast<size_t>(n));
  double general = 0;
  // An ASSERT inside this void helper returns from the helper only, so the calling test goes on to
  // the next text.
  ASSERT_TRUE(general_reads(text, n, SQL_C_DOUBLE, &general)) << t << ": the general conversion refuses it";
  // Bits are compared with memcmp so that a difference such as -0 against 0 shows, which == would
  // pass.
  EXPECT_EQ(memcmp(&direct, &general, sizeof general), 0) << t << " read " << direct << " not " << general;
  // A float is compared only when the direct float route took the text.
  if (!direct_float) return;
  float fgeneral = 0;
  ASSERT_TRUE(general_reads(text, n, SQL_C_FLOAT, &fgeneral)) << t << ": the general conversion refuses it as float";
  EXPECT_EQ(memcmp(direct_float, &fgeneral, sizeof fgeneral), 0) << t;
}

/* The direct route of a double reads the same double std::from_chars reads from the whole
 * text, bit for bit, and refuses what it would not read whole; short decimals take a quicker
 * path than long or exponent forms, so both kinds are walked, with generated values near
 * the rounding edges. */
TEST(CopyOutDirect, DoublesMatchTheStandardReaderBitForBit) {
  // Fixed texts cover rounding edges near 2^53, long fractions, the smallest normal double,
  // overflow, and forms the direct route must refuse such as ".5", "+1", " 1" and "1e".
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "0.25",
                                    "-12.5",
                                    "1.",
                                    "1.5e3",
                                    "0.1",
                                    "0.3",
                                    "-0.7",
                                    "123456.789",
                                    "9007199254740992",
                                    "9007199254740993",
                                    "90071992547409921",
                                    "4503599627370497.5",
                                    "1.0000000000000000000001",
                                    "1.00000000000000000000001",
                                    "0.0000000000000000000001",
                                    "0.00000000000000000000001",
                                    "2.2250738585072014e-308",
                                    "1e400",
                                    "-",
                                    "",
                                    "1..2",
                                    "1.2.3",
                                    "12a",
                                    "1e",
                                    ".5",
                                    "+1",
                                    "-.5",
                                    " 1",
                                    "0001.2500",
                                    "1.7976931348623157e308"};
  // An xorshift generator with a fixed seed, so the 4000 generated texts are the same on every
  // run.
  uint64_t x = 88172645463325252ull;
  for (int i = 0; i < 4000; i++) {
    x ^= x << 13, x ^= x >> 7, x ^= x << 17;
    // Shifting by i % 40 bits varies the digit count from 17 down to a few.
    std::string digits = std::to_string(x % 100000000000000000ull >> (i % 40));
    const size_t point = x % (digits.size() + 1);
    std::string t =
        (i % 3 == 0 ? "-" : "") + digits.substr(0, point) + (point < digits.size() ? "." : "") + digits.substr(point);
    // Texts with no digits or ending in a point are dropped; the fixed list already covers "1.".
    if (t.empty() || t == "-" || t[t.size() - 1] == '.') continue;
    // A leading point gets a 0 in front, so every generated text begins with a digit after an
    // optional '-'.
    if (t[0] == '.' || (t[0] == '-' && t[1] == '.')) t.insert(t[0] == '-' ? 1 : 0, "0");
    texts.push_back(t);
  }
  for (const std::string& t : texts) {
    double want = 0;
    const auto r = std::from_chars(t.data(), t.data() + t.size(), want);
    // The direct route must take a text exactly when std::from_chars reads all of it without error
    // and it begins with a digit after an optional '-'; "1e400" fails with a range error and so
    // must be refused.
    const bool whole = !t.empty() && r.ec == std::errc() && r.ptr == t.data() + t.size() &&
                       (t[0] == '-' ? t.size() > 1 && t[1] >= '0' && t[1] <= '9' : t[0] >= '0' && t[0] <= '9');
    double got = 0;
    int32_t length = 0;
    const int32_t done = cvt_copy_direct(CVT_ROUTE_DOUBLE, &got, t.data(), static_cast<int32_t>(t.size()), &length);
    ASSERT_EQ(done != 0, whole) << t;
    if (!whole) continue;
    EXPECT_EQ(length, static_cast<int32_t>(sizeof(double))) << t;
    EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << t << " read " << got << " not " << want;
    float f = 0;
    const bool took_float = cvt_copy_direct(CVT_ROUTE_FLOAT, &f, t.data(), static_cast<int32_t>(t.size()), &length);
    // The float route may refuse a text the double route took; when it takes one, its value must
    // equal the double read and then cast to float.
    if (took_float) EXPECT_EQ(f, static_cast<float>(want)) << t;
    expect_same_as_general(t.data(), static_cast<int32_t>(t.size()), got, took_float ? &f : nullptr);
  }
}

/* The direct integer routes read a plain text ('-' and 1 to 18 digits) in parts of eight or
 * one by one, reading from the ends of the text inward: every length, a byte that is no digit
 * at every place, and the ends of each range give what the general routine gives, and the
 * text lies in a buffer of its own size so that a read past it shows under the sanitizers. */
TEST(CopyOutDirect, IntegersMatchTheGeneralConversion) {
  // Each direct integer route beside the C type the general conversion fills, whether it is
  // unsigned, and the largest magnitude it holds.
  struct Route {
    int32_t route, ctype;
    bool is_unsigned;
    uint64_t max;
  } routes[] = {
      {CVT_ROUTE_I8, SQL_C_STINYINT, false, 127},
      {CVT_ROUTE_U8, SQL_C_UTINYINT, true, 255},
      {CVT_ROUTE_I16, SQL_C_SSHORT, false, 32767},
      {CVT_ROUTE_U16, SQL_C_USHORT, true, 65535},
      {CVT_ROUTE_I32, SQL_C_SLONG, false, 2147483647},
      {CVT_ROUTE_U32, SQL_C_ULONG, true, 4294967295u},
      {CVT_ROUTE_I64, SQL_C_SBIGINT, false, 9223372036854775807ull},
      {CVT_ROUTE_U64, SQL_C_UBIGINT, true, 18446744073709551615ull},
  };
  std::vector<std::string> texts = {"0",
                                    "-0",
                                    "-",
                                    "",
                                    "00000000",
                                    "000000000000000001",
                                    "999999999999999999",
                                    "-999999999999999999",
                                    "1000000000000000000",
                                    "127",
                                    "128",
                                    "-128",
                                    "-129",
                                    "255",
                                    "256",
                                    "32767",
                                    "-32768",
                                    "65535",
                                    "65536",
                                    "2147483647",
                                    "2147483648",
                                    "-2147483648",
                                    "-2147483649",
                                    "4294967295",
                                    "4294967296",
                                    "12345678",
                                    "-12345678",
                                    "1234567890123456",
                                    "12345678901234567",
                                    "+1",
                                    " 1",
                                    "1 ",
                                    "1.0",
                                    "1e3",
                                    "--1"};
  // Bytes that are no digit, each placed by the loop below at every position of generated texts;
  // '\0' is among them because the text's length, not a terminator, bounds it.
  const char bad[] = {'/', ':', '.', ' ', 'a', '\x80', '\xff', '\xfa', '\0', '+', 'e', '-'};
  uint64_t x = 0x9E3779B97F4A7C15ull;
  // Lengths run to 19 digits, one past the 18 the direct routes take, so the refusal of longer
  // texts is walked too.
  for (int digits = 1; digits <= 19; digits++) {
    for (int round = 0; round < 3; round++) {
      std::string t;
      for (int k = 0; k < digits; k++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        t += static_cast<char>('0' + x % 10);
      }
      texts.push_back(t);
      texts.push_back("-" + t);
      for (int at = 0; at < digits; at++) {
        std::string m = t;
        // The replacement byte is chosen from the generator's state by the position, so successive
        // positions get different bytes.
        m[static_cast<size_t>(at)] = bad[(x >> at) % sizeof bad];
        texts.push_back(m);
      }
    }
  }
  for (const std::string& t : texts) {
    const int32_t n = static_cast<int32_t>(t.size());
    // A heap copy of exactly the text's size, at least 1 byte so an empty text still gets an
    // allocation, so that a read past the end is caught.
    std::unique_ptr<char[]> own(new char[t.size() > 0 ? t.size() : 1]);
    memcpy(own.get(), t.data(), t.size());
    for (const Route& r : routes) {
      // Both buffers start as zeros, so the bytes a narrow type leaves unwritten compare equal and
      // only the written width can differ.
      uint8_t direct[8] = {}, general[8] = {};
      int32_t length = 0, glength = 0, used = 0;
      msdrv_errindex index = MSDRV_E_NONE;
      const int32_t done = cvt_copy_direct(r.route, direct, own.get(), n, &length);
      // The general conversion reads the same bytes from a bigint column with the total n, as a
      // reference for the direct route.
      const SQLRETURN rc = msdrv_copy_value_to_user(nullptr, general, r.ctype, 8, 0, 0, &glength, &used, &index,
                                                    own.get(), n, SVTYPE_BIGINT, 0, n);
      /* What the direct route takes: a plain text within the range. */
      const bool negative = n > 0 && t[0] == '-';
      const size_t first = negative ? 1 : 0;
      // Plain means 1 to 18 digits after an optional '-', which rules out "-" alone, and no sign
      // for an unsigned route, so "-0" is refused as unsigned.
      bool plain = n >= 1 && t.size() - first >= 1 && t.size() - first <= 18 && !(negative && r.is_unsigned);
      uint64_t m = 0;
      for (size_t k = first; plain && k < t.size(); k++) {
        plain = t[k] >= '0' && t[k] <= '9';
        // At most 18 digits stay below 10^18, so the sum cannot overflow uint64_t; a non-digit
        // sets plain false and ends the loop on the next test.
        m = m * 10 + static_cast<uint64_t>(t[k] - '0');
      }
      // A negative text may reach one past max, so "-128" is plain for the 8-bit signed route and
      // "-129" is not.
      plain = plain && m <= r.max + (negative ? 1 : 0);
      ASSERT_EQ(done != 0, plain) << t << " as " << r.ctype;
      // A refused text is not compared, since the general conversion may still read it with a
      // diagnostic, as with "1.0".
      if (!done) continue;
      EXPECT_EQ(rc, SQL_SUCCESS) << t << " as " << r.ctype;
      EXPECT_EQ(index, MSDRV_E_NONE) << t;
      EXPECT_EQ(length, glength) << t;
      EXPECT_EQ(memcmp(direct, general, sizeof direct), 0) << t << " as " << r.ctype;
    }
  }
}

/* t, -t, and t with each of the bad bytes at every place; alternate puts a '-' before those
 * whose place is odd. */
template <size_t N>
void push_variants(std::vector<std::string>* texts, const std::string& t, const char (&bad)[N], bool alternate) {
  // The variants grow the list by 2 plus size times bad-byte count per text, so longer texts
  // dominate the walk.
  texts->push_back(t);
  texts->push_back("-" + t);
  for (size_t at = 0; at < t.size(); at++)
    for (char b : bad) {
      std::string m = t;
      m[at] = b;
      // With alternate, an odd position gets a leading '-', so the sign is combined with bad bytes
      // at half the places.
      texts->push_back(alternate && at % 2 ? "-" + m : m);
    }
}

/* A text in a heap buffer of exactly its size, so that a read past it shows under the
 * sanitizers, and what the standard reader makes of it: true with its double when it reads the
 * whole text as a number that starts with a digit after an optional '-'. */
class ExactText {
 public:
  // An empty text gets a 1-byte allocation that is never read, since size_ stays 0 and
  // standard_double checks first < size_.
  explicit ExactText(const std::string& t) : own_(new char[t.empty() ? 1 : t.size()]), size_(t.size()) {
    memcpy(own_.get(), t.data(), t.size());
  }
  const char* text() const { return own_.get(); }
  bool standard_double(double* want) const {
    const char* const p = own_.get();
    const char* const end = p + size_;
    // from_chars reads a double in the locale-independent form without skipping blanks or taking a
    // leading '+'.
    const auto r = std::from_chars(p, end, *want);
    const size_t first = size_ > 0 && p[0] == '-' ? 1 : 0;
    // Whole means no error, every byte used, and a digit first after an optional '-', so ".5" is
    // not whole even though from_chars reads it.
    return r.ec == std::errc() && r.ptr == end && first < size_ && p[first] >= '0' && p[first] <= '9';
  }

 private:
  std::unique_ptr<char[]> own_;
  size_t size_;
};

/* Short decimals are read as one word gathered from both ends of the text: at every length
 * that way a byte that is no digit, a second point, or a point at either end leaves the
 * answer to the standard reader, bit for bit. */
TEST(CopyOutDirect, ShortDecimalsMatchTheStandardReader) {
  // Fixed texts for the short path: points at either end or doubled, eight digits with and without
  // a point, leading zeros, and an exponent that sends the text past the short path.
  std::vector<std::string> texts = {"1.",       ".5",       "1..2",     "12.3.", "1.2.3",    "12345678", "1234567.",
                                    "1234.567", "0.000001", "-9999.99", "1.5e3", "00001.25", "9.999999", "99999999"};
  const char bad[] = {'/', ':', '.', ' ', 'e', 'E', '\x80', '\xff', '\0', '+', '-'};
  uint64_t x = 0x2545F4914F6CDD1Dull;
  // Lengths 3 to 9 with the point at every place; point == len puts no point in the text.
  for (int len = 3; len <= 9; len++) {
    for (int point = 0; point <= len; point++) {
      std::string t;
      for (int k = 0; k < len; k++) {
        x ^= x << 13, x ^= x >> 7, x ^= x << 17;
        t += k == point ? '.' : static_cast<char>('0' + x % 10);
      }
      push_variants(&texts, t, bad, false);
    }
  }
  for (const std::string& t : texts) {
    const ExactText own(t);
    double want = 0;
    const bool whole = own.standard_double(&want);
    double got = 0;
    int32_t length = 0;
    // The text lies in its own exact-size buffer, so the direct double route's reads from both
    // ends stay inside n bytes or are caught.
    const int32_t done = cvt_copy_direct(CVT_ROUTE_DOUBLE, &got, own.text(), static_cast<int32_t>(t.size()), &length);
    // The route must take exactly what the standard reader reads whole, refusing the rest for the
    // general conversion.
    ASSERT_EQ(done != 0, whole) << t;
    if (!whole) continue;
    EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << t << " read " << got << " not " << want;
    // The float route is not walked here, so only the double is compared with the general
    // conversion.
    expect_same_as_general(own.text(), static_cast<int32_t>(t.size()), got, nullptr);
  }
}

/* Decimals of 9 to 16 bytes after the sign are read from their first and last eight bytes with
 * the point dropped between them, up to 15 digits: the point at every place or none, leading
 * zeros, 15 against 16 digits, either sign, and a byte that is no digit at every place give
 * the standard reader's double and float, bit for bit, or a refusal where it reads no whole
 * number. Each text lies in a buffer of its own size, so that a read past it shows under the
 * sanitizers. */
TEST(CopyOutDirect, LongerDecimalsMatchTheStandardReader) {
  // Fixed texts sit on both sides of 15 and 16 digits, put the point next to either end, repeat
  // it, or put a sign, an exponent or a point in places that must be refused.
  std::vector<std::string> texts = {"123456789012345",  "1234567890123456",   "12345678901234.5",  "123456789012345.6",
                                    "0.0000000000001",  "0.00000000000001",   "999999999999999",   "9999999999999999",
                                    "9999999.99999999", "999999999999.9999",  "9007199254740.993", "9007199254740993",
                                    "100000.25",        "-250000.75",         "000000000000001",   "0000000000000001",
                                    "00000000.0000001", "0000000000000000.5", "1.00000000000000",  "1.000000000000000",
                                    "12345678.",        "1234567.8.",         "12345678.9.1",      ".123456789",
                                    "-.123456789",      "1234567-8.9",        "--12345678.9",      "123456789e1"};
  // Among the bad bytes are high bytes as well as sign, point and exponent characters, so a digit
  // test that only looks at part of a byte would take one of them.
  const char bad[] = {'/', ':', '.', ' ', 'e', '-', '+', '\0', '\x80', '\xb9', '\xba', '\xff'};
  uint64_t x = 0x6A09E667F3BCC908ull;
  // Lengths 9 to 17, with point -1 meaning no point, and three digit patterns for each place of
  // the point.
  for (int len = 9; len <= 17; len++)
    for (int point = -1; point < len; point++)
      for (int pattern = 0; pattern < 3; pattern++) {
        /* Random digits, the first half zeros, all nines. */
        std::string t;
        for (int k = 0; k < len; k++) {
          x ^= x << 13, x ^= x >> 7, x ^= x << 17;
          // Pattern 1 zeros the first len / 2 digits to walk leading zeros, pattern 2 uses all
          // nines to walk the carry at the top of the range.
          const char digit = pattern == 2 ? '9' : pattern == 1 && k < len / 2 ? '0' : static_cast<char>('0' + x % 10);
          t += k == point ? '.' : digit;
        }
        // Each place also gets a '-' in front at odd positions, so signed and unsigned texts both
        // meet every bad byte.
        push_variants(&texts, t, bad, true);
      }
  for (const std::string& t : texts) {
    const int32_t n = static_cast<int32_t>(t.size());
    const ExactText own(t);
    double want = 0;
    const bool whole = own.standard_double(&want);
    double got = 0;
    float f = 0;
    int32_t length = 0, flength = 0;
    ASSERT_EQ(cvt_copy_direct(CVT_ROUTE_DOUBLE, &got, own.text(), n, &length) != 0, whole) << t;
    /* A float takes only what it holds: an exponent may put the value past its range. */
    const float fwant = static_cast<float>(want);
    // fwant - fwant is 0 only for a finite float, and a nonzero double that became float 0 does
    // not fit either, so the float route must refuse overflow and underflow.
    const bool fits = whole && fwant - fwant == 0 && (fwant != 0 || want == 0);
    ASSERT_EQ(cvt_copy_direct(CVT_ROUTE_FLOAT, &f, own.text(), n, &flength) != 0, fits) << t;
    if (!whole) continue;
    EXPECT_EQ(length, static_cast<int32_t>(sizeof got)) << t;
    EXPECT_EQ(memcmp(&got, &want, sizeof got), 0) << t << " read " << got << " not " << want;
    // The general conversion is held to the same float only when the float route took the text.
    expect_same_as_general(own.text(), n, got, fits ? &f : nullptr);
    if (!fits) continue;
    EXPECT_EQ(flength, static_cast<int32_t>(sizeof f)) << t;
    // The stored float must be bit for bit the double read by the standard reader, cast to float.
    EXPECT_EQ(memcmp(&f, &fwant, sizeof f), 0) << t;
  }
}

}  // namespace drv_core_convert_out_test
