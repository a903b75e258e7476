// Application values to server literals: one table per C type family against the target
// SQL types, with the server data type code sent beside each literal, values beyond a
// target's range refused and cut fractions warned of,
// range-checked dates and times, pass-through of character and binary data, and the
// decimal rounding the fetch cache uses.
#include <time.h>

#include <cmath>
#include <limits>
#include <string>
#include <vector>

#include "drv_child.h"
#include "records.h"
#include "statement/convert/literal.h"
#include "statement/types/svtype.h"

namespace drv_core_literal_test {

// Error indexes compared with Lit::index, where 0 means nothing was reported; the tables use them
// for a cut fraction (I_01S07), a value out of range (I_22003), a date structure that is no date
// (I_22007), a date or time field lost or out of range (I_22008) and text that is no value of the
// target (I_22018).
constexpr int I_01S07 = 14, I_22003 = 33, I_22007 = 35, I_22008 = 36, I_22018 = 39;

// One environment, connection and statement serve every test of the suite. Each lit() call
// converts into the same statement's literal buffer, so a returned ptr into that buffer may be
// overwritten by the next call; Lit::text is copied at once for that reason.
class Literals : public testing::Test {
 protected:
  // Runs once before the suite. The order is required: install directory, then environment,
  // connection and statement, each allocated from the one before; an ASSERT failure returns from
  // this function early.
  static void SetUpTestSuite() {
    dir_ = new kvntest::InstallDir();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    static_cast<msdrv_dbc*>(dbc_)->session = reinterpret_cast<msdrv_request*>(&env_);  // stands for a session
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }
  // Undoes SetUpTestSuite in reverse order, and clears the connection's session before that handle
  // is freed.
  static void TearDownTestSuite() {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    static_cast<msdrv_dbc*>(dbc_)->session = nullptr;
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    delete dir_;
  }
  // Casts the shared handle to the driver's statement struct, so tests can read exec.literal_buf
  // and exec.literal_size directly.
  static msdrv_stmt* stmt() { return static_cast<msdrv_stmt*>(stmt_); }

  // The outcome of one conversion: null when cvt_to_literal gave no pointer, text a copy of length
  // bytes from ptr, code the server type code sent beside the literal, and index the error index.
  struct Lit {
    bool null;
    std::string text;
    // In: the application's length, SQL_NTS or a byte count. Out: the literal's length as the
    // converter writes it back.
    int32_t length;
    uint16_t code;
    msdrv_errindex index;
    // Either the application's own buffer for pass-through data, or the statement's literal
    // buffer; it is not owned here.
    const char* ptr;
  };
  // The buffer pointer and its size are passed by address so the converter can grow the buffer, as
  // the long wide text case checks. Lit r{} zeroes code and index before the call, and the length
  // defaults to SQL_NTS so that terminated text is measured.
  static Lit lit(int ctype, int sqltype, const void* value, int32_t len = SQL_NTS) {
    Lit r{};
    r.length = len;
    r.ptr = cvt_to_literal({&stmt()->exec.literal_buf, &stmt()->exec.literal_size}, ctype, sqltype, value, &r.length,
                           &r.code, &r.index);
    r.null = r.ptr == nullptr;
    // The text is copied only when a pointer came back, and length is cast to size_t, so it must
    // not be negative here.
    if (r.ptr) r.text.assign(r.ptr, static_cast<size_t>(r.length));
    return r;
  }
  // Returns the local date as eight digits, the prefix the converter is expected to give a time of
  // day that has no date.
  static std::string today() {
    time_t now = time(nullptr);
    struct tm tm;
    localtime_r(&now, &tm);
    char b[16];
    // tm_year counts from 1900 and tm_mon from 0: year field 124, month 0 and day 2 print as
    // "20240102".
    snprintf(b, sizeof b, "%04d%02d%02d", tm.tm_year + 1900, tm.tm_mon + 1, tm.tm_mday);
    return b;
  }

  // Static so that SetUpTestSuite and TearDownTestSuite can reach them; they are defined just
  // below the class.
  static kvntest::InstallDir* dir_;
  static SQLHANDLE env_, dbc_, stmt_;
};
kvntest::InstallDir* Literals::dir_;
SQLHANDLE Literals::env_;
SQLHANDLE Literals::dbc_;
SQLHANDLE Literals::stmt_;

// One expected result. A non-null text of "" means a literal of zero length, not NULL, as for an
// integer sent to VARBINARY or DATE.
struct Expect {
  int sqltype;
  const char* text;  // nullptr: no literal (NULL result)
  int index;
  int code;
};

// Always compares the index. With text it needs a non-null result with the same bytes, a length
// equal to strlen and the same code. Without text it needs a null result of length 0 and leaves
// the code unchecked. The do/while makes the macro one statement.
#define CHECK_LITERAL(r, e)                                          \
  do {                                                               \
    SCOPED_TRACE(testing::Message() << "sql " << (e).sqltype);       \
    EXPECT_EQ((r).index, (e).index);                                 \
    if ((e).text) {                                                  \
      ASSERT_FALSE((r).null);                                        \
      EXPECT_EQ((r).text, (e).text);                                 \
      EXPECT_EQ((r).length, static_cast<int32_t>(strlen((e).text))); \
      EXPECT_EQ((r).code, (e).code);                                 \
    } else {                                                         \
      EXPECT_TRUE((r).null);                                         \
      EXPECT_EQ((r).length, 0);                                      \
    }                                                                \
  } while (0)

// Integer C types against SQL targets. A value outside the target's range gives no literal and
// I_22003, BIT takes only 0 and 1, character and decimal targets get the decimal text, and binary,
// date and GUID targets get an empty literal with no error. Within each C type the expected code
// is the same for every target.
TEST_F(Literals, IntegerCTypes) {
  struct Case {
    int ctype;
    // Held as int64 and narrowed in the loop, keeping the bit pattern: -1 read as SQL_C_UBIGINT is
    // 18446744073709551615, which fits NUMERIC but not BIGINT, and 4000000000 cast to int32 reads
    // back unsigned as 4000000000.
    int64_t value;
    Expect e;
  } cases[] = {
      {SQL_C_LONG, 1000, {SQL_TINYINT, nullptr, I_22003, 6}},
      {SQL_C_LONG, -1000, {SQL_TINYINT, nullptr, I_22003, 6}},
      {SQL_C_LONG, -70000, {SQL_TINYINT, nullptr, I_22003, 6}},
      {SQL_C_LONG, 40000, {SQL_SMALLINT, nullptr, I_22003, 6}},
      {SQL_C_LONG, -40000, {SQL_SMALLINT, nullptr, I_22003, 6}},
      {SQL_C_LONG, -128, {SQL_TINYINT, "-128", 0, 6}},
      {SQL_C_LONG, 127, {SQL_TINYINT, "127", 0, 6}},
      {SQL_C_LONG, -32768, {SQL_SMALLINT, "-32768", 0, 6}},
      {SQL_C_LONG, 1, {SQL_BIT, "1", 0, 6}},
      {SQL_C_LONG, 0, {SQL_BIT, "0", 0, 6}},
      {SQL_C_LONG, 5, {SQL_BIT, nullptr, I_22003, 6}},
      {SQL_C_LONG, -5, {SQL_BIT, nullptr, I_22003, 6}},
      {SQL_C_LONG, INT32_MIN, {SQL_INTEGER, "-2147483648", 0, 6}},
      {SQL_C_SLONG, 1000, {SQL_CHAR, "1000", 0, 6}},
      {SQL_C_SLONG, 1000, {SQL_WVARCHAR, "1000", 0, 6}},
      {SQL_C_LONG, 7, {SQL_VARBINARY, "", 0, 6}},
      {SQL_C_LONG, 7, {SQL_TYPE_DATE, "", 0, 6}},
      {SQL_C_LONG, 7, {SQL_GUID, "", 0, 6}},
      {SQL_C_ULONG, 4000000000LL, {SQL_BIGINT, "4000000000", 0, 26}},
      {SQL_C_ULONG, 4000000000LL, {SQL_SMALLINT, nullptr, I_22003, 26}},
      {SQL_C_ULONG, 4000000000LL, {SQL_INTEGER, nullptr, I_22003, 26}},
      {SQL_C_SHORT, 1000, {SQL_TINYINT, nullptr, I_22003, 4}},
      {SQL_C_SSHORT, -32768, {SQL_DECIMAL, "-32768", 0, 4}},
      {SQL_C_USHORT, 65535, {SQL_INTEGER, "65535", 0, 6}},
      {SQL_C_TINYINT, 65, {SQL_CHAR, "65", 0, 0}},
      {SQL_C_TINYINT, 65, {SQL_INTEGER, "65", 0, 0}},
      {SQL_C_STINYINT, -5, {SQL_DOUBLE, "-5", 0, 0}},
      {SQL_C_UTINYINT, 200, {SQL_SMALLINT, "200", 0, 0}},
      {SQL_C_UTINYINT, 200, {SQL_TINYINT, nullptr, I_22003, 0}},
      {SQL_C_SBIGINT, INT64_MIN, {SQL_BIGINT, "-9223372036854775808", 0, 26}},
      {SQL_C_SBIGINT, 100000, {SQL_TINYINT, nullptr, I_22003, 26}},
      {SQL_C_SBIGINT, 3000000000LL, {SQL_INTEGER, nullptr, I_22003, 26}},
      {SQL_C_UBIGINT, -1, {SQL_NUMERIC, "18446744073709551615", 0, 26}},
      {SQL_C_UBIGINT, -1, {SQL_BIGINT, nullptr, I_22003, 26}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "c " << c.ctype << " value " << c.value);
    // All four widths are filled and the switch picks which address the converter reads, so each C
    // type is read at exactly its own size.
    int64_t v64 = c.value;
    int32_t v32 = static_cast<int32_t>(c.value);
    int16_t v16 = static_cast<int16_t>(c.value);
    int8_t v8 = static_cast<int8_t>(c.value);
    // The bigint types fall to the default and read the full 64-bit value.
    const void* p = &v64;
    switch (c.ctype) {
      case SQL_C_LONG:
      case SQL_C_SLONG:
      case SQL_C_ULONG:
        p = &v32;
        break;
      case SQL_C_SHORT:
      case SQL_C_SSHORT:
      case SQL_C_USHORT:
        p = &v16;
        break;
      case SQL_C_TINYINT:
      case SQL_C_STINYINT:
      case SQL_C_UTINYINT:
        p = &v8;
        break;
      default:
        break;
    }
    Lit r = lit(c.ctype, c.e.sqltype, p);
    CHECK_LITERAL(r, c.e);
  }
}

// Floating C types. Integer targets cut toward zero, with I_01S07 only when a fraction is dropped:
// 3.9 gives 3, -3.9 gives -3 and -0.5 gives 0 for TINYINT. BIT refuses negatives and anything from
// 2 up, but 0.5 and 1.5 are cut with a warning. -2147483648.5 cuts into INTEGER's range, and 2^63
// is refused for BIGINT while -2^63 is accepted. NaN is refused for every target shown.
TEST_F(Literals, FloatingPointCTypes) {
  const double nan = std::numeric_limits<double>::quiet_NaN();
  struct Case {
    int ctype;
    double value;
    Expect e;
  } cases[] = {
      {SQL_C_FLOAT, 3.9, {SQL_INTEGER, "3", I_01S07, 9}},
      {SQL_C_FLOAT, 2.5, {SQL_INTEGER, "2", I_01S07, 9}},
      {SQL_C_FLOAT, 3.0, {SQL_INTEGER, "3", 0, 9}},
      {SQL_C_FLOAT, 3.9, {SQL_DOUBLE, "3.9", 0, 9}},
      {SQL_C_FLOAT, -3.9, {SQL_SMALLINT, "-3", I_01S07, 9}},
      {SQL_C_DOUBLE, 1.0 / 3, {SQL_CHAR, "0.3333333333333333", 0, 10}},
      {SQL_C_DOUBLE, 0.1, {SQL_DOUBLE, "0.1", 0, 10}},
      {SQL_C_DOUBLE, 5e-324, {SQL_DOUBLE, "5e-324", 0, 10}},
      {SQL_C_FLOAT, 1.0 / 3, {SQL_REAL, "0.33333334", 0, 9}},
      {SQL_C_DOUBLE, -0.5, {SQL_BIT, nullptr, I_22003, 10}},
      {SQL_C_DOUBLE, 0.5, {SQL_BIT, "0", I_01S07, 10}},
      {SQL_C_DOUBLE, 1.5, {SQL_BIT, "1", I_01S07, 10}},
      {SQL_C_DOUBLE, 1.0, {SQL_BIT, "1", 0, 10}},
      {SQL_C_DOUBLE, 2.0, {SQL_BIT, nullptr, I_22003, 10}},
      {SQL_C_DOUBLE, 1e10, {SQL_BIGINT, "10000000000", 0, 10}},
      {SQL_C_DOUBLE, 1e10, {SQL_INTEGER, nullptr, I_22003, 10}},
      {SQL_C_DOUBLE, -2147483648.0, {SQL_INTEGER, "-2147483648", 0, 10}},
      {SQL_C_DOUBLE, -2147483648.5, {SQL_INTEGER, "-2147483648", I_01S07, 10}},
      {SQL_C_DOUBLE, 1e30, {SQL_BIGINT, nullptr, I_22003, 10}},
      {SQL_C_DOUBLE, -1e30, {SQL_BIGINT, nullptr, I_22003, 10}},
      {SQL_C_DOUBLE, 4611686018427387904.0, {SQL_BIGINT, "4611686018427387904", 0, 10}},
      {SQL_C_DOUBLE, 9223372036854775808.0, {SQL_BIGINT, nullptr, I_22003, 10}},
      {SQL_C_DOUBLE, -9223372036854775808.0, {SQL_BIGINT, "-9223372036854775808", 0, 10}},
      {SQL_C_DOUBLE, 300.7, {SQL_TINYINT, nullptr, I_22003, 10}},
      {SQL_C_DOUBLE, -300.0, {SQL_TINYINT, nullptr, I_22003, 10}},
      {SQL_C_DOUBLE, 1234.5678, {SQL_TINYINT, nullptr, I_22003, 10}},
      {SQL_C_DOUBLE, -0.5, {SQL_TINYINT, "0", I_01S07, 10}},
      {SQL_C_DOUBLE, 40000.0, {SQL_SMALLINT, nullptr, I_22003, 10}},
      {SQL_C_DOUBLE, 1e300, {SQL_REAL, nullptr, I_22003, 10}},
      {SQL_C_DOUBLE, 3.4028235e+38, {SQL_REAL, "3.4028235e+38", 0, 10}},
      {SQL_C_DOUBLE, 3.4028236e+38, {SQL_REAL, nullptr, I_22003, 10}},
      {SQL_C_DOUBLE, 1e300, {SQL_FLOAT, "1e+300", 0, 10}},
      {SQL_C_DOUBLE, 2.5, {SQL_DECIMAL, "2.5", 0, 10}},
      {SQL_C_DOUBLE, nan, {SQL_INTEGER, nullptr, I_22003, 10}},
      {SQL_C_DOUBLE, nan, {SQL_DOUBLE, nullptr, I_22003, 10}},
      {SQL_C_DOUBLE, 2.5, {SQL_BINARY, "", 0, 10}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << "c " << c.ctype << " value " << c.value);
    // A SQL_C_FLOAT case passes through float, so 3.9 is the float nearest it; the DOUBLE target
    // still expects "3.9", which shows the text is written at float precision, as "0.33333334" for
    // REAL also shows.
    float f = static_cast<float>(c.value);
    double d = c.value;
    // Gives the float copy's address for SQL_C_FLOAT and the double's for SQL_C_DOUBLE.
    Lit r = lit(c.ctype, c.e.sqltype, c.ctype == SQL_C_FLOAT ? static_cast<const void*>(&f) : &d);
    CHECK_LITERAL(r, c.e);
  }
  // A value whose exact text the tables do not fix is checked by round trip: whatever 1e20 is
  // written as, sscanf must read back the same double.
  double big = 1e20;
  Lit r = lit(SQL_C_DOUBLE, SQL_DOUBLE, &big);
  double back = 0;
  ASSERT_FALSE(r.null);
  EXPECT_EQ(sscanf(r.text.c_str(), "%lf", &back), 1);
  EXPECT_EQ(back, 1e20);
}

// A bit byte must be 0 or 1, and a date target gets an empty literal without error. SQL_C_NUMERIC
// values are written at their scale, cut to integers with I_01S07, and refused when beyond the
// target's range.
TEST_F(Literals, BitAndNumericCTypes) {
  uint8_t zero = 0, one = 1, seven = 7;
  // The braced Expect is wrapped in parentheses because its commas would otherwise split the
  // macro's arguments.
  CHECK_LITERAL(lit(SQL_C_BIT, SQL_BIT, &zero), (Expect{SQL_BIT, "0", 0, 0}));
  CHECK_LITERAL(lit(SQL_C_BIT, SQL_BIT, &one), (Expect{SQL_BIT, "1", 0, 0}));
  // A bit is 0 or 1: any other byte is out of its range for every target, never sent as 1.
  uint8_t two = 2;
  CHECK_LITERAL(lit(SQL_C_BIT, SQL_CHAR, &seven), (Expect{SQL_CHAR, nullptr, I_22003, 0}));
  CHECK_LITERAL(lit(SQL_C_BIT, SQL_BIT, &seven), (Expect{SQL_BIT, nullptr, I_22003, 0}));
  CHECK_LITERAL(lit(SQL_C_BIT, SQL_INTEGER, &two), (Expect{SQL_INTEGER, nullptr, I_22003, 0}));
  CHECK_LITERAL(lit(SQL_C_BIT, SQL_INTEGER, &one), (Expect{SQL_INTEGER, "1", 0, 0}));
  CHECK_LITERAL(lit(SQL_C_BIT, SQL_TYPE_DATE, &one), (Expect{SQL_TYPE_DATE, "", 0, 0}));

  // Builds a SQL_NUMERIC_STRUCT whose val bytes are the magnitude, least significant byte first.
  // Under ODBC a sign of 1 is positive and 0 negative: {0x39, 0x30} is 0x3039 = 12345, which with
  // scale 2 and sign 0 is -123.45. Scale -2 on 5 gives 500, and 16 bytes of 0xFF give 2^128 - 1.
  auto numeric = [](int scale, int sign, std::vector<uint8_t> val) {
    SQL_NUMERIC_STRUCT n{};
    n.precision = 38;
    n.scale = static_cast<SQLSCHAR>(scale);
    n.sign = static_cast<SQLCHAR>(sign);
    // The vector may hold at most the 16 bytes of val; the remaining bytes stay zero from n{}.
    for (size_t i = 0; i < val.size(); i++) n.val[i] = val[i];
    return n;
  };
  struct Case {
    SQL_NUMERIC_STRUCT n;
    Expect e;
  } cases[] = {
      {numeric(2, 0, {0x39, 0x30}), {SQL_DECIMAL, "-123.45", 0, 0}},  // 12345
      {numeric(2, 0, {0x39, 0x30}), {SQL_CHAR, "-123.45", 0, 0}},
      {numeric(2, 0, {0x39, 0x30}), {SQL_INTEGER, "-123", I_01S07, 0}},
      {numeric(2, 0, {0x39, 0x30}), {SQL_TINYINT, "-123", I_01S07, 0}},
      {numeric(0, 0, {0x39, 0x30}), {SQL_TINYINT, nullptr, I_22003, 0}},
      {numeric(2, 0, {0x39, 0x30}), {SQL_DOUBLE, "-123.45", 0, 0}},
      {numeric(2, 0, {}), {SQL_BIT, "0", 0, 0}},
      {numeric(-2, 1, {5}), {SQL_NUMERIC, "500", 0, 0}},
      {numeric(3, 1, {5}), {SQL_NUMERIC, "0.005", 0, 0}},
      {numeric(2, 0, {}), {SQL_NUMERIC, "0.00", 0, 0}},
      {numeric(0, 1, std::vector<uint8_t>(16, 0xFF)), {SQL_NUMERIC, "340282366920938463463374607431768211455", 0, 0}},
      {numeric(2, 1, {5}), {SQL_VARBINARY, "", 0, 0}},
  };
  // With scale 0, 12345 is beyond TINYINT's range, while with scale 2, -123.45 cuts to -123, which
  // fits. A zero of sign 0 still gives "0" for BIT and "0.00" for NUMERIC.
  for (const Case& c : cases) CHECK_LITERAL(lit(SQL_C_NUMERIC, c.e.sqltype, &c.n), c.e);
  SQL_NUMERIC_STRUCT n = numeric(2, 0, {0x39, 0x30});
  // The same struct converted to double, compared within EXPECT_DOUBLE_EQ's tolerance since
  // -123.45 has no exact binary form.
  EXPECT_DOUBLE_EQ(cvt_numeric_to_double(&n), -123.45);
}

// Character data sent to character or binary targets is not copied: ptr is the caller's own
// string, and a binary target carries SVTYPE_BULK. SQL_NTS measures the text with strlen, an
// explicit 3 is kept, and -5 comes back as length 0.
TEST_F(Literals, CharacterDataPassesThroughOrIsRead) {
  const char* hello = "hello";
  Lit r = lit(SQL_C_CHAR, SQL_VARCHAR, hello);
  EXPECT_EQ(r.ptr, hello);  // not copied
  EXPECT_EQ(r.length, 5);
  EXPECT_EQ(lit(SQL_C_CHAR, SQL_VARCHAR, hello, 3).length, 3);
  r = lit(SQL_C_CHAR, SQL_VARCHAR, hello, -5);
  EXPECT_EQ(r.length, 0);
  r = lit(SQL_C_CHAR, SQL_VARBINARY, hello);
  EXPECT_EQ(r.ptr, hello);
  EXPECT_EQ(r.code, SVTYPE_BULK);
  r = lit(SQL_C_CHAR, SQL_INTEGER, hello);
  EXPECT_TRUE(r.null);
  EXPECT_EQ(r.index, I_22018);

  // Taken before the conversions that supply today's date to a time of day.
  const std::string day = today();
  // len is per case: 10 keeps only "2024-01-02" of "2024-01-02XXXX", so that case gives a date,
  // while the same text with SQL_NTS gives I_22018.
  struct Case {
    const char* text;
    int32_t len;
    Expect e;
  } cases[] = {
      {"1000", SQL_NTS, {SQL_TINYINT, nullptr, I_22003, 0}},
      {" -40000 ", SQL_NTS, {SQL_SMALLINT, nullptr, I_22003, 0}},
      {"12.9", SQL_NTS, {SQL_TINYINT, "12", I_01S07, 0}},
      {"12.000", SQL_NTS, {SQL_TINYINT, "12", 0, 0}},
      {"abc", SQL_NTS, {SQL_TINYINT, nullptr, I_22018, 0}},
      {" 42 ", SQL_NTS, {SQL_INTEGER, "42", 0, 0}},
      {"+1.5e2", SQL_NTS, {SQL_INTEGER, "150", 0, 0}},
      {"123456789012345678901", SQL_NTS, {SQL_INTEGER, nullptr, I_22003, 0}},
      {"123456789012345678901", SQL_NTS, {SQL_BIGINT, nullptr, I_22003, 0}},
      {"12abc", SQL_NTS, {SQL_BIGINT, nullptr, I_22018, 0}},
      {"", 0, {SQL_INTEGER, nullptr, I_22018, 0}},
      {"1", SQL_NTS, {SQL_BIT, "1", 0, 0}},
      {"7", SQL_NTS, {SQL_BIT, nullptr, I_22003, 0}},
      {" 2.5 ", SQL_NTS, {SQL_DECIMAL, "2.5", 0, 0}},
      {"x2.5", SQL_NTS, {SQL_DECIMAL, nullptr, I_22018, 0}},
      {"1e999", SQL_NTS, {SQL_DOUBLE, nullptr, I_22003, 0}},
      {"1e-999", SQL_NTS, {SQL_DOUBLE, "1e-999", 0, 0}},
      {"1e39", SQL_NTS, {SQL_REAL, nullptr, I_22003, 0}},
      // The range of a real is that of the value rounded to float: FLT_MAX as written.
      {"3.4028235e+38", SQL_NTS, {SQL_REAL, "3.4028235e+38", 0, 0}},
      {"-3.4028235e+38", SQL_NTS, {SQL_REAL, "-3.4028235e+38", 0, 0}},
      {"3.4028236e+38", SQL_NTS, {SQL_REAL, nullptr, I_22003, 0}},
      // Date and time text: the ISO forms and ODBC's escapes, blanks around; text that is no
      // such value 22018, a field out of range 22008.
      {"2024/01/02", SQL_NTS, {SQL_DATE, nullptr, I_22018, 0}},
      {"2024-01-02", SQL_NTS, {SQL_TYPE_DATE, "20240102", 0, 35}},
      {"2024-01-02XXXX", 10, {SQL_TYPE_DATE, "20240102", 0, 35}},
      {"2024-1-02", SQL_NTS, {SQL_TYPE_DATE, nullptr, I_22018, 0}},
      {"20240102", SQL_NTS, {SQL_TYPE_DATE, nullptr, I_22018, 0}},
      {"2024-02-30", SQL_NTS, {SQL_TYPE_DATE, nullptr, I_22008, 0}},
      {"2024-13-01", SQL_NTS, {SQL_TYPE_DATE, nullptr, I_22008, 0}},
      {"{d '2024-01-02'}", SQL_NTS, {SQL_TYPE_DATE, "20240102", 0, 35}},
      {" { D '2024-01-02' } ", SQL_NTS, {SQL_TYPE_DATE, "20240102", 0, 35}},
      {"  2024-01-02", SQL_NTS, {SQL_TYPE_DATE, "20240102", 0, 35}},
      {"\t2024-01-02\t", SQL_NTS, {SQL_TYPE_DATE, "20240102", 0, 35}},
      {"{ts '2024-01-02 00:00:00'}", SQL_NTS, {SQL_TYPE_DATE, "20240102", 0, 35}},
      {"{t '12:30:45'}", SQL_NTS, {SQL_TYPE_DATE, nullptr, I_22018, 0}},
      {"12:30:45", SQL_NTS, {SQL_TYPE_DATE, nullptr, I_22018, 0}},
      {"{d '2024-01-02 00:00:00'}", SQL_NTS, {SQL_TYPE_DATE, nullptr, I_22018, 0}},  // the escape names its form
      {"{d '2024-01-02'", SQL_NTS, {SQL_TYPE_DATE, nullptr, I_22018, 0}},
      {"2024-01-02 12:30:45", SQL_NTS, {SQL_TYPE_TIME, "20240102123045", 0, 36}},
      {"2024-01-02 25:30:45", SQL_NTS, {SQL_TYPE_TIME, nullptr, I_22008, 0}},
      {"2024-01-02", SQL_NTS, {SQL_TYPE_TIME, nullptr, I_22018, 0}},
      {"12:30:60", SQL_NTS, {SQL_TYPE_TIME, nullptr, I_22008, 0}},
      {"12:30:45.5", SQL_NTS, {SQL_TYPE_TIME, nullptr, I_22008, 0}},
      {"{ts '2024-01-02 12:30:45.123'}", SQL_NTS, {SQL_TYPE_TIMESTAMP, "20240102123045123000000", 0, 37}},
      {" {d '2024-01-02'} ", SQL_NTS, {SQL_TYPE_TIMESTAMP, "20240102000000000000000", 0, 37}},
      {"2024-01-02 24:00:00", SQL_NTS, {SQL_TYPE_TIMESTAMP, nullptr, I_22008, 0}},
      {"2024/01/02 12:30:45", SQL_NTS, {SQL_TYPE_TIMESTAMP, nullptr, I_22018, 0}},
      {"2024-01-02 12:30:45.1", SQL_NTS, {SQL_TYPE_TIMESTAMP, "20240102123045100000000", 0, 37}},
      {"2024-01-02 12:30:45.123456789", SQL_NTS, {SQL_TYPE_TIMESTAMP, "20240102123045123456789", 0, 37}},
      {"2024-01-02 12:30:45", SQL_NTS, {SQL_TYPE_TIMESTAMP, "20240102123045000000000", 0, 37}},
      {"2024-01-02", SQL_NTS, {SQL_TIMESTAMP, "20240102000000000000000", 0, 37}},
      {"2024-01-02 12:30", SQL_NTS, {SQL_TYPE_TIMESTAMP, nullptr, I_22018, 0}},
      {"2024-01-02XXXX", SQL_NTS, {SQL_TYPE_DATE, nullptr, I_22018, 0}},
      {"2024-01-02  ", SQL_NTS, {SQL_TYPE_DATE, "20240102", 0, 35}},
      {"2024-01-02 00:00:00.000", SQL_NTS, {SQL_TYPE_DATE, "20240102", 0, 35}},
      {"2024-01-02 12:30:45", SQL_NTS, {SQL_TYPE_DATE, nullptr, I_22008, 0}},
      {"2024-01-02 12:30:45.000", SQL_NTS, {SQL_TYPE_TIME, "20240102123045", 0, 36}},
      {"2024-01-02 12:30:45.5", SQL_NTS, {SQL_TYPE_TIME, nullptr, I_22008, 0}},
      {"2024-01-02 12:30:45.1234567891", SQL_NTS, {SQL_TYPE_TIMESTAMP, nullptr, I_22008, 0}},
      {"2024-01-02 12:30:45.1234567800", SQL_NTS, {SQL_TYPE_TIMESTAMP, "20240102123045123456780", 0, 37}},
  };
  // The cases show date text needs four, two and two digits with dashes. An impossible day or
  // month gives I_22008, and a nonzero time dropped when the target is a date does too. TIME
  // literals keep the date digits: "2024-01-02 12:30:45" gives 14 digits. Timestamps have 23
  // digits, with the fraction padded to nine; a nonzero tenth fraction digit gives I_22008, a
  // trailing zero does not.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.text);
    CHECK_LITERAL(lit(SQL_C_CHAR, c.e.sqltype, c.text, c.len), c.e);
  }
  // A time of day alone takes today's date, for a time and for a timestamp.
  r = lit(SQL_C_CHAR, SQL_TYPE_TIME, "12:30:45");
  // A time of day alone is given today's date ahead of its six digits.
  EXPECT_EQ(r.text, day + "123045");
  EXPECT_EQ(r.code, 36) << "date/time digits go with the code of their form, never a character code";
  r = lit(SQL_C_CHAR, SQL_TYPE_TIME, " {t '12:30:45'} ");
  EXPECT_EQ(r.text, day + "123045");
  // A fraction of .25 becomes nine digits, 250000000, with no warning.
  r = lit(SQL_C_CHAR, SQL_TYPE_TIMESTAMP, "12:30:45.25");
  EXPECT_EQ(r.text, day + "123045250000000");
  EXPECT_EQ(r.index, 0);
}

// UTF-16 input is converted to UTF-8 in the statement's literal buffer, so ptr is that buffer
// rather than the caller's text. Every lone surrogate, whether high or low and wherever it stands,
// is refused with I_22018, while a proper pair becomes one four-byte UTF-8 sequence. Numeric and
// date targets read the converted text as character data does.
TEST_F(Literals, WideDataIsSentAsUtf8) {
  const char16_t* hello = u"hello";
  Lit r = lit(SQL_C_WCHAR, SQL_VARCHAR, hello);
  EXPECT_EQ(r.text, "hello");
  EXPECT_EQ(r.ptr, reinterpret_cast<const char*>(stmt()->exec.literal_buf));
  EXPECT_EQ(lit(SQL_C_WCHAR, SQL_VARCHAR, hello, 4).text, "he");  // octet length
  // A length of 0 gives an empty literal.
  EXPECT_EQ(lit(SQL_C_WCHAR, SQL_VARCHAR, hello, 0).length, 0);
  struct Case {
    const char16_t* text;
    Expect e;
  } cases[] = {
      {u"hello", {SQL_WVARCHAR, "hello", 0, 0}},
      {u"hello", {SQL_WCHAR, "hello", 0, 0}},
      {u"h\u00e9\U0001F600", {SQL_WLONGVARCHAR, "h\xC3\xA9\xF0\x9F\x98\x80", 0, 0}},
      {u"300", {SQL_TINYINT, nullptr, I_22003, 0}},
      {u"hello", {SQL_INTEGER, nullptr, I_22018, 0}},
      {u"-7.25", {SQL_INTEGER, "-7", I_01S07, 0}},
      {u"2024-01-02", {SQL_TYPE_DATE, "20240102", 0, 35}},
      {u"ab", {SQL_VARBINARY, "ab", 0, SVTYPE_BULK}},
      // A lone surrogate is no character: refused, never sent as U+FFFD.
      {u"a\xD800z", {SQL_VARCHAR, nullptr, I_22018, 0}},
      {u"a\xDC00z", {SQL_VARCHAR, nullptr, I_22018, 0}},
      {u"az\xD83D", {SQL_WVARCHAR, nullptr, I_22018, 0}},
      {u"\xDE00"
       u"az",
       {SQL_WLONGVARCHAR, nullptr, I_22018, 0}},
      {u"\xDE00\xD83D", {SQL_VARCHAR, nullptr, I_22018, 0}},
      {u"4\xD800", {SQL_INTEGER, nullptr, I_22018, 0}},
      {u"\xD83D\xDE00", {SQL_VARCHAR, "\xF0\x9F\x98\x80", 0, 0}},
  };
  for (const Case& c : cases) CHECK_LITERAL(lit(SQL_C_WCHAR, c.e.sqltype, c.text), c.e);
  // A long text grows the buffer.
  std::u16string longtext(500, u'\u00e9');
  r = lit(SQL_C_WCHAR, SQL_LONGVARCHAR, longtext.c_str());
  EXPECT_EQ(r.length, 1000);
  // The buffer ends up at least one byte longer than the 1000-byte literal.
  EXPECT_GE(stmt()->exec.literal_size, 1001u);
}

// Binary data is read as the target's own machine value: the byte 0xFF as TINYINT is -1, and four
// bytes for INTEGER. A length that does not match the target's width gives I_22003, as 2 bytes for
// INTEGER or REAL do. Character and decimal targets pass the bytes through unchanged, and a binary
// target keeps the caller's pointer.
TEST_F(Literals, BinaryDataReadAsTheTargetsMachineValue) {
  int16_t s = -2;
  int32_t i = 123456;
  int64_t b = -9000000000LL;
  float f = 1.5f;
  double d = 2.25;
  uint8_t ff = 0xFF;
  SQL_DATE_STRUCT date{2024, 1, 2};
  struct Case {
    const void* value;
    int32_t len;
    Expect e;
  } cases[] = {
      {"0", 1, {SQL_BIT, "0", 0, 0}},
      {"x", 1, {SQL_BIT, "1", 0, 0}},
      {&ff, 1, {SQL_TINYINT, "-1", 0, 0}},
      {&s, 2, {SQL_SMALLINT, "-2", 0, 0}},
      {&i, 4, {SQL_INTEGER, "123456", 0, 0}},
      {&b, 8, {SQL_BIGINT, "-9000000000", 0, 0}},
      {&f, 4, {SQL_REAL, "1.5", 0, 0}},
      {&d, 8, {SQL_DOUBLE, "2.25", 0, 0}},
      {&d, 8, {SQL_FLOAT, "2.25", 0, 0}},
      {&i, 2, {SQL_INTEGER, nullptr, I_22003, 0}},
      {&f, 2, {SQL_REAL, nullptr, I_22003, 0}},
      {"raw", 3, {SQL_CHAR, "raw", 0, 0}},
      {"raw", 3, {SQL_DECIMAL, "raw", 0, 0}},
      {"raw", 3, {SQL_LONGVARBINARY, "raw", 0, SVTYPE_BULK}},
      {&date, sizeof date, {SQL_TYPE_DATE, "20240102", 0, 35}},
      {&date, 4, {SQL_TYPE_DATE, nullptr, I_22003, 0}},
  };
  for (const Case& c : cases) CHECK_LITERAL(lit(SQL_C_BINARY, c.e.sqltype, c.value, c.len), c.e);
  const char* raw = "raw";
  EXPECT_EQ(lit(SQL_C_BINARY, SQL_VARBINARY, raw, 3).ptr, raw);
}

// Date and time structures are validated first: 2023-02-29, month 13, hour 24 and April 31 all
// give I_22007. The codes in those rows go unchecked, since CHECK_LITERAL skips the code when no
// text is expected. The timestamp fraction is in nanoseconds, so 6 is written as "000000006", and
// 1000000000 needs ten digits and gives I_22008.
TEST_F(Literals, DateAndTimeStructuresAreCheckedAndWrittenAsDigits) {
  const std::string day = today();
  SQL_DATE_STRUCT date{2024, 1, 2}, leap{2023, 2, 29}, month13{2024, 13, 1};
  SQL_TIME_STRUCT time{12, 30, 45}, hour24{24, 0, 0};
  SQL_TIMESTAMP_STRUCT ts{2024, 1, 2, 3, 4, 5, 6}, ten_digits{2024, 1, 2, 3, 4, 5, 1000000000u},
      bad_day{2024, 4, 31, 0, 0, 0, 0}, midnight{2024, 1, 2, 0, 0, 0, 0}, whole_second{2024, 1, 2, 3, 4, 5, 0};
  struct Case {
    int ctype;
    const void* value;
    Expect e;
  } cases[] = {
      {SQL_C_TYPE_DATE, &date, {SQL_CHAR, "20240102", 0, 35}},
      {SQL_C_DATE, &date, {SQL_TYPE_DATE, "20240102", 0, 35}},
      {SQL_C_DATE, &date, {SQL_TYPE_TIMESTAMP, "20240102000000000000000", 0, 37}},
      {SQL_C_DATE, &leap, {SQL_TYPE_DATE, nullptr, I_22007, 35}},
      {SQL_C_DATE, &month13, {SQL_CHAR, nullptr, I_22007, 35}},
      {SQL_C_DATE, &date, {SQL_INTEGER, "", 0, 35}},
      {SQL_C_TIME, &time, {SQL_CHAR, "123045", 0, 36}},
      {SQL_C_TYPE_TIME, &hour24, {SQL_TYPE_TIME, nullptr, I_22007, 36}},
      {SQL_C_TIMESTAMP, &ts, {SQL_TYPE_TIMESTAMP, "20240102030405000000006", 0, 37}},
      {SQL_C_TIMESTAMP, &ts, {SQL_CHAR, "20240102030405000000006", 0, 37}},
      {SQL_C_TIMESTAMP, &ts, {SQL_TYPE_DATE, nullptr, I_22008, 0}},
      {SQL_C_TIMESTAMP, &midnight, {SQL_TYPE_DATE, "20240102", 0, 35}},
      {SQL_C_TIMESTAMP, &ts, {SQL_TYPE_TIME, nullptr, I_22008, 0}},
      {SQL_C_TIMESTAMP, &whole_second, {SQL_TYPE_TIME, "20240102030405", 0, 36}},
      {SQL_C_TIMESTAMP, &ten_digits, {SQL_TYPE_TIMESTAMP, nullptr, I_22008, 37}},
      {SQL_C_TYPE_TIMESTAMP, &bad_day, {SQL_TYPE_TIMESTAMP, nullptr, I_22007, 37}},
  };
  // A timestamp gives a date only at midnight and a time only on a whole second, otherwise
  // I_22008. A date sent to INTEGER gives an empty literal with no error.
  for (const Case& c : cases) {
    SCOPED_TRACE(c.ctype);
    CHECK_LITERAL(lit(c.ctype, c.e.sqltype, c.value), c.e);
  }
  // A TIME structure has no date, so today's date leads its digits for TIME targets, and for
  // TIMESTAMP targets a nine-zero fraction follows.
  EXPECT_EQ(lit(SQL_C_TIME, SQL_TYPE_TIME, &time).text, day + "123045");
  Lit stamp = lit(SQL_C_TIME, SQL_TYPE_TIMESTAMP, &time);
  EXPECT_EQ(stamp.text, day + "123045000000000");
  EXPECT_EQ(stamp.code, 37);  // the form of the literal, not of the C type
}

// msdrv_cvt2str with SQL_C_DEFAULT takes the C type from SQL_INTEGER and returns NUL-terminated
// text, which EXPECT_STREQ needs; cvt2str_plain returns the text alone.
TEST_F(Literals, StatementEntriesPassDefaultsNullsAndPlainText) {
  int32_t v = 42, len = 4;
  // The index and the code start at values no conversion expects, so the checks show the call
  // wrote them.
  msdrv_errindex idx = static_cast<msdrv_errindex>(-1);
  uint16_t code = 99;
  const char* r = msdrv_cvt2str(stmt(), SQL_C_DEFAULT, SQL_INTEGER, &v, &code, &len, &idx);
  ASSERT_NE(r, nullptr);
  EXPECT_STREQ(r, "42");
  EXPECT_EQ(code, SVTYPE_INTEGER);
  EXPECT_EQ(idx, 0);
  // The previous call wrote a length back into len, so it is set to the long's size again.
  len = 4;
  // A null value pointer gives no literal, a length of 0 and no error index.
  EXPECT_EQ(msdrv_cvt2str(stmt(), SQL_C_LONG, SQL_INTEGER, nullptr, &code, &len, &idx), nullptr);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(idx, 0);
  EXPECT_STREQ(cvt2str_plain(stmt(), SQL_C_LONG, SQL_CHAR, &v), "42");
  EXPECT_STREQ(cvt2str_plain(stmt(), SQL_C_CHAR, SQL_CHAR, "abc"), "abc");
}

// A decimal target of a declared precision and scale: integer digits beyond precision - scale
// are refused, fraction digits beyond the scale cut with a warning.
TEST_F(Literals, DecimalTargetsKeepTheirPrecisionAndScale) {
  // Each value is written as text and then read for its C type. With precision 5 and scale 2, at
  // most three integer digits fit, so 1234.5 is refused. Extra fraction digits are cut, not
  // rounded: -123.459 gives -123.45. Short fractions are padded: 7 gives 7.00. A negative value
  // cut to zero loses its sign: -0.001 gives 0.00.
  struct Case {
    int ctype;
    const char* text;  // the value, read for the C type below
    int precision, scale;
    const char* literal;
    int index;
  } cases[] = {
      {SQL_C_CHAR, "123.45", 5, 2, "123.45", 0},
      {SQL_C_CHAR, "123.456", 5, 2, "123.45", I_01S07},
      {SQL_C_CHAR, "-123.459", 5, 2, "-123.45", I_01S07},
      {SQL_C_CHAR, "1234.5", 5, 2, nullptr, I_22003},
      {SQL_C_CHAR, "-0.001", 5, 2, "0.00", I_01S07},
      {SQL_C_CHAR, "0.05", 5, 2, "0.05", 0},
      // Digits all below the scale: the cut is found without reading before the digits.
      {SQL_C_CHAR, "0.0001", 5, 2, "0.00", I_01S07},
      {SQL_C_CHAR, "1e-100", 5, 2, "0.00", I_01S07},
      {SQL_C_DOUBLE, "-1e-100", 5, 2, "0.00", I_01S07},
      {SQL_C_CHAR, "7", 5, 2, "7.00", 0},
      {SQL_C_CHAR, "1.5e2", 5, 0, "150", 0},
      {SQL_C_CHAR, "1.5", 5, 0, "1", I_01S07},
      {SQL_C_CHAR, "99999", 5, 0, "99999", 0},
      {SQL_C_CHAR, "100000", 5, 0, nullptr, I_22003},
      {SQL_C_CHAR, "abc", 5, 0, nullptr, I_22018},
      {SQL_C_DOUBLE, "1234.5678", 10, 2, "1234.56", I_01S07},
      {SQL_C_DOUBLE, "0.1", 3, 1, "0.1", 0},
      {SQL_C_DOUBLE, "12345678", 10, 3, nullptr, I_22003},
      {SQL_C_SBIGINT, "123456", 5, 0, nullptr, I_22003},
      {SQL_C_SBIGINT, "-12345", 5, 0, "-12345", 0},
      {SQL_C_SBIGINT, "12", 4, 2, "12.00", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(testing::Message() << c.ctype << " " << c.text << " (" << c.precision << "," << c.scale << ")");
    // The text is read three ways, and the C type picks which address is passed; for SQL_C_CHAR
    // the text itself is passed with length SQL_NTS.
    double d = atof(c.text);
    int64_t i = atoll(c.text);
    const void* v = c.text;
    if (c.ctype == SQL_C_DOUBLE) v = &d;
    if (c.ctype == SQL_C_SBIGINT) v = &i;
    Lit r{};
    r.length = SQL_NTS;
    // Like cvt_to_literal, plus the target's precision and scale; the target is always SQL_DECIMAL
    // here, and the code is not checked.
    r.ptr = cvt_to_literal_sized({&stmt()->exec.literal_buf, &stmt()->exec.literal_size}, c.ctype, SQL_DECIMAL,
                                 c.precision, c.scale, v, &r.length, &r.code, &r.index);
    EXPECT_EQ(r.index, c.index);
    if (c.literal) {
      ASSERT_NE(r.ptr, nullptr);
      EXPECT_EQ(std::string(r.ptr, static_cast<size_t>(r.length)), c.literal);
    } else {
      EXPECT_EQ(r.ptr, nullptr);
    }
  }
}

TEST(DecimalRounding, RoundsToScaleAndNeverPrintsStars) {
  struct Case {
    const char* text;
    int size, limit, scale;
    const char* out;  // nullptr: NULL
  } cases[] = {
      {"123.456", 32, 3, 2, "123.46"},    {"123.454", 32, 3, 2, "123.45"},
      {"999.996", 32, 3, 2, "1000.00"},   {"999.99", 32, 3, 2, "999.99"},
      {"-999.996", 32, 3, 2, "-1000.00"}, {"1234.5", 32, 3, 2, nullptr},
      {"-0.004", 32, 3, 2, "0.00"},       {"-0.005", 32, 3, 2, "-0.01"},
      {"0.5", 32, 3, 0, "0.5"},           {"12", 32, 3, 2, "12.00"},
      {"abc", 32, 3, 2, nullptr},         {"1.5", 4, 3, 2, nullptr},
      {"1.5", 5, 3, 2, "1.50"},           {"0.123456789012345678901234567890", 64, 1, 20, "0.12345678901234567890"},
  };
  for (const Case& c : cases) {
    // Each case gets a fresh writable copy; c.size is the room the function may use, at most these
    // 64 bytes. "1.50" plus its NUL needs 5, so a size of 4 gives NULL.
    char buf[64];
    snprintf(buf, sizeof buf, "%s", c.text);
    char* r = cvt_round_decimal_text(buf, c.size, c.limit, c.scale);
    if (!c.out) {
      EXPECT_EQ(r, nullptr) << c.text;
    } else {
      ASSERT_NE(r, nullptr) << c.text;
      EXPECT_STREQ(r, c.out) << c.text;
    }
  }
}

}  // namespace drv_core_literal_test
