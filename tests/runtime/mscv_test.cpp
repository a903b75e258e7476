// Byte order and number conversion: packers and their round trips, integer and float text
// in both directions with the error ids left on the stack, the 16-digit form of doubles and
// the portable float form with its order.
#include <gtest/gtest.h>

#include <float.h>
#include <math.h>
#include <string.h>

#include <string>
#include <vector>

#include "kvn/mscv.h"
#include "kvn/mserror.h"
#include "rt_fixture.h"

namespace mscv_test {

class Conversion : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rt_.ok()) << rt_.failure(); }
  rttest::Started rt_;

  // Leaves a frame on the stack that a failing parser must reset away.
  static void dirty_stack() {
    mserror_reset();
    mserror_seterr(16001, 0);
    mserror_seterr(16002, 0);
  }
  // The error id on top, and that it is the only frame (the parser reset the stack).
  static int32_t sole_error() {
    int32_t id = mserror_geterr_id();
    mserror_pop();
    EXPECT_EQ(mserror_geterr_id(), 0) << "the stack was not reset before " << id;
    return id;
  }
  // One text through a prefix parser (parse(&v, text) gives the end, or NULL): on success
  // the value and the bytes used; on failure no end, v untouched and the one error.
  template <typename T, typename Parse>
  static void expect_prefix(Parse parse, const char* text, int32_t err, int64_t value, int32_t used,
                            const std::string& label) {
    dirty_stack();
    T v = 12345;
    const char* end = parse(&v, text);
    if (err == 0) {
      ASSERT_NE(end, nullptr) << label;
      EXPECT_EQ(static_cast<int64_t>(v), value) << label;
      EXPECT_EQ(end - text, used) << label;
    } else {
      EXPECT_EQ(end, nullptr) << label;
      EXPECT_EQ(v, static_cast<T>(12345)) << label << ": value written on failure";
      EXPECT_EQ(sole_error(), err) << label;
    }
  }
};

std::string hex(const uint8_t* p, int n) {
  static const char* d = "0123456789ABCDEF";
  std::string s;
  for (int i = 0; i < n; i++) {
    if (i) s += ' ';
    s += d[p[i] >> 4];
    s += d[p[i] & 15];
  }
  return s;
}

// ---------------------------------------------------------------- byte order

TEST(ByteOrder, PackersWriteMostSignificantFirst) {
  uint8_t b[16];
  memset(b, 0xCC, sizeof b);
  EXPECT_EQ(mscv_int_to_4bytes(b, 1), b + 4);
  EXPECT_EQ(hex(b, 5), "00 00 00 01 CC");
  mscv_int_to_4bytes(b, -2);
  EXPECT_EQ(hex(b, 4), "FF FF FF FE");
  EXPECT_EQ(mscv_uint_to_4bytes(b, 0x80000000u), b + 4);
  EXPECT_EQ(hex(b, 4), "80 00 00 00");
  memset(b, 0xCC, sizeof b);
  EXPECT_EQ(mscv_uint_to_2bytes(b, 65537), b + 2);
  EXPECT_EQ(hex(b, 3), "00 01 CC");
  EXPECT_EQ(mscv_int64_to_8bytes(b, 0x0102030405060708LL), b + 8);
  EXPECT_EQ(hex(b, 9), "01 02 03 04 05 06 07 08 CC");
  mscv_int64_to_8bytes(b, -2);
  EXPECT_EQ(hex(b, 8), "FF FF FF FF FF FF FF FE");
  // The whole pointer, most significant first: a 32-bit one fills bytes 4-7 and zeroes 0-3.
  const uintptr_t p = sizeof(void*) == 8 ? static_cast<uintptr_t>(0x00007fff12345678ULL) : 0x12345678u;
  EXPECT_EQ(mscv_voidp_to_8bytes(b, reinterpret_cast<void*>(p)), b + 8);
  EXPECT_EQ(hex(b, 8), sizeof(void*) == 8 ? "00 00 7F FF 12 34 56 78" : "00 00 00 00 12 34 56 78");

  const uint8_t fe[] = {0xFF, 0xFF, 0xFF, 0xFE};
  int32_t i;
  EXPECT_EQ(mscv_4bytes_to_int(&i, fe), fe + 4);
  EXPECT_EQ(i, -2);
  uint32_t u;
  EXPECT_EQ(mscv_4bytes_to_uint(&u, fe), fe + 4);
  EXPECT_EQ(u, 0xFFFFFFFEu);
  EXPECT_EQ(mscv_2bytes_to_uint(&u, fe + 2), fe + 4);
  EXPECT_EQ(u, 0xFFFEu);
}

TEST(ByteOrder, RoundTripsAtTheEdgesAndUnaligned) {
  uint8_t raw[32];
  uint8_t* b = raw + 1;  // unaligned on purpose
  for (int32_t v : {0, 1, -1, 255, 256, INT32_MIN, INT32_MAX, 0x12345678, -0x12345678}) {
    int32_t back;
    mscv_int_to_4bytes(b, v);
    mscv_4bytes_to_int(&back, b);
    EXPECT_EQ(back, v);
  }
  for (uint32_t v : {0u, 1u, 0xFFFFu, 0x10000u, 0xFFFFFFFFu}) {
    uint32_t back;
    mscv_uint_to_4bytes(b, v);
    mscv_4bytes_to_uint(&back, b);
    EXPECT_EQ(back, v);
    mscv_uint_to_2bytes(b, v);
    mscv_2bytes_to_uint(&back, b);
    EXPECT_EQ(back, v & 0xFFFFu);
  }
  for (int64_t v : {int64_t{0}, int64_t{-1}, INT64_MIN, INT64_MAX, int64_t{0x0102030405060708}, int64_t{1} << 32}) {
    int64_t back;
    EXPECT_EQ(mscv_8bytes_to_int64(&back, mscv_int64_to_8bytes(b, v) - 8), b + 8);
    EXPECT_EQ(back, v);
  }
  int local;
  void* back;
  mscv_voidp_to_8bytes(b, &local);
  EXPECT_EQ(mscv_8bytes_to_voidp(&back, b), b + 8);
  EXPECT_EQ(back, &local);
  // A 32-bit build reads its pointer from bytes 4-7 alone.
  const uint8_t wide[] = {0xFF, 0xFF, 0xFF, 0xFF, 0x12, 0x34, 0x56, 0x78};
  EXPECT_EQ(mscv_8bytes_to_voidp(&back, wide), wide + 8);
  EXPECT_EQ(reinterpret_cast<uintptr_t>(back),
            sizeof(void*) == 8 ? static_cast<uintptr_t>(0xFFFFFFFF12345678ULL) : 0x12345678u);
}

// ---------------------------------------------------------------- integer to text

TEST(IntegerText, FormattersWriteDigitsAndReturnTheNul) {
  char b[MSCV_INT_TEXT_SIZE];
  auto s = [&](char* end) {
    EXPECT_EQ(*end, 0);
    return std::string(b, end - b);
  };
  EXPECT_EQ(s(mscv_ix(b, 0)), "0");
  EXPECT_EQ(s(mscv_ix(b, -42)), "-42");
  EXPECT_EQ(s(mscv_ix(b, INT32_MIN)), "-2147483648");
  EXPECT_EQ(s(mscv_lx(b, INT32_MAX)), "2147483647");
  EXPECT_EQ(s(mscv_i64x(b, INT64_MIN)), "-9223372036854775808");
  EXPECT_EQ(s(mscv_i64x(b, INT64_MAX)), "9223372036854775807");
  EXPECT_EQ(s(mscv_ux(b, 255, 16)), "ff");
  EXPECT_EQ(s(mscv_ux(b, 8, 8)), "10");
  EXPECT_EQ(s(mscv_ux(b, 1234, 10)), "1234");
  EXPECT_EQ(s(mscv_ux(b, 1234, 7)), "1234");  // any other base means 10
  EXPECT_EQ(s(mscv_lux(b, 0xFFFFFFFFu, 16)), "ffffffff");
  EXPECT_EQ(s(mscv_u64x(b, UINT64_MAX, 10)), "18446744073709551615");
  EXPECT_EQ(s(mscv_u64x(b, UINT64_MAX, 8)), "1777777777777777777777");
  EXPECT_EQ(s(mscv_u64x(b, 0, 16)), "0");
}

// ---------------------------------------------------------------- text to integer

struct IntRow {
  const char* text;
  int32_t err;    // 0: success
  int64_t value;  // on success
  int32_t used;   // bytes used by the prefix parser on success
};

TEST_F(Conversion, SignedPrefixParser32) {
  const IntRow rows[] = {
      {"0", 0, 0, 1},
      {"123", 0, 123, 3},
      {"  \t+42xyz", 0, 42, 6},
      {"-2147483648", 0, INT32_MIN, 11},
      {"2147483647", 0, INT32_MAX, 10},
      {"2147483648", 16053, 0, 0},
      {"-2147483649", 16055, 0, 0},
      {"99999999999", 16053, 0, 0},
      {"-99999999999", 16055, 0, 0},
      {"0x7fffffff", 0, INT32_MAX, 10},
      {"0XFFFFFFFF", 0, -1, 10},
      {"0x80000000", 0, INT32_MIN, 10},
      {"-0x80000000", 0, INT32_MIN, 11},  // negated in unsigned arithmetic
      {"-0x1", 0, -1, 4},
      {"0x0000000000ff", 0, 255, 14},  // leading zeros do not count
      {"0x123456789", 16053, 0, 0},
      {"0x", 16052, 0, 0},
      {"0xg", 16052, 0, 0},
      {"0x0", 0, 0, 3},
      {"", 16052, 0, 0},
      {"   ", 16052, 0, 0},
      {"-", 16052, 0, 0},
      {"+ 5", 16052, 0, 0},
      {"x1", 16052, 0, 0},
      {"007", 0, 7, 3},
      {"12 ", 0, 12, 2},
  };
  for (const IntRow& r : rows) {
    expect_prefix<int32_t>(mscv_xi, r.text, r.err, r.value, r.used, r.text);
    int32_t lv = 0;
    EXPECT_EQ(mscv_xl(&lv, r.text) != nullptr, r.err == 0) << r.text;
  }
}

TEST_F(Conversion, SignedPrefixParser64) {
  const IntRow rows[] = {
      {"-9223372036854775808", 0, INT64_MIN, 20}, {"9223372036854775807", 0, INT64_MAX, 19},
      {"9223372036854775808", 16053, 0, 0},       {"-9223372036854775809", 16055, 0, 0},
      {"0x8000000000000000", 0, INT64_MIN, 18},   {"-0x8000000000000000", 0, INT64_MIN, 19},
      {"0xffffffffffffffff", 0, -1, 18},          {"0x10000000000000000", 16053, 0, 0},
      {"4294967296", 0, 4294967296LL, 10},        {"abc", 16052, 0, 0},
  };
  for (const IntRow& r : rows) expect_prefix<int64_t>(mscv_xi64, r.text, r.err, r.value, r.used, r.text);
}

TEST_F(Conversion, WholeTextParsers) {
  const IntRow rows[] = {
      {"-2147483648", 0, INT32_MIN, 0},
      {"2147483648", 16053, 0, 0},
      {"-2147483649", 16055, 0, 0},
      {"12x", 16051, 12, 0},  // the prefix's value is left written
      {"   ", 16052, 0, 0},
      {"0x7fffffff", 0, INT32_MAX, 0},
      {"0x123456789", 16053, 0, 0},
      {" 42 \t\n", 0, 42, 0},
      {"4 2", 16051, 4, 0},
      {"1.5", 16051, 1, 0},
  };
  for (const IntRow& r : rows) {
    dirty_stack();
    int32_t v = 12345;
    int32_t ok = mscv_ai(&v, r.text);
    EXPECT_EQ(ok, r.err == 0 ? 1 : 0) << r.text;
    if (r.err == 0 || r.err == 16051) EXPECT_EQ(v, r.value) << r.text;
    if (r.err != 0) EXPECT_EQ(sole_error(), r.err) << r.text;
    int32_t lv;
    EXPECT_EQ(mscv_al(&lv, r.text), ok) << r.text;
    int64_t v64;
    if (r.err != 16053 && r.err != 16055) EXPECT_EQ(mscv_ai64(&v64, r.text), ok) << r.text;
  }
  int64_t v64;
  EXPECT_EQ(mscv_ai64(&v64, " 9223372036854775807 "), 1);
  EXPECT_EQ(v64, INT64_MAX);
  dirty_stack();
  EXPECT_EQ(mscv_ai64(&v64, "1y"), 0);
  EXPECT_EQ(sole_error(), 16051);
}

TEST_F(Conversion, UnsignedPrefixParser) {
  struct {
    const char* text;
    int32_t base;
    int32_t err;
    uint32_t value;
    int32_t used;
  } rows[] = {
      {"ff", 16, 0, 255, 2},
      {"FFffFFff", 16, 0, 0xFFFFFFFFu, 8},
      {"100000000", 16, 16053, 0, 0},
      {"4294967295", 10, 0, 4294967295u, 10},
      {"4294967296", 10, 16053, 0, 0},
      {"4294967296", 3, 16053, 0, 0},  // any other base means 10
      {"  17", 8, 0, 15, 4},
      {"178", 8, 0, 15, 2},  // 8 is no octal digit: the prefix ends
      {"37777777777", 8, 0, 0xFFFFFFFFu, 11},
      {"40000000000", 8, 16053, 0, 0},
      {"12ab", 10, 0, 12, 2},
      {"0x10", 16, 0, 0, 1},    // no "0x" prefix is read
      {"-1", 10, 16052, 0, 0},  // nor a sign
      {"g", 16, 16052, 0, 0},
      {"", 10, 16052, 0, 0},
  };
  for (const auto& r : rows) {
    dirty_stack();
    uint32_t v = 777;
    const char* end = mscv_xu(&v, r.text, r.base);
    if (r.err == 0) {
      ASSERT_NE(end, nullptr) << r.text;
      EXPECT_EQ(v, r.value) << r.text;
      EXPECT_EQ(end - r.text, r.used) << r.text;
    } else {
      EXPECT_EQ(end, nullptr) << r.text;
      EXPECT_EQ(v, 777u);
      EXPECT_EQ(sole_error(), r.err) << r.text << " base " << r.base;
    }
  }
}

// ---------------------------------------------------------------- text to double

TEST_F(Conversion, TextToDouble) {
  struct {
    const char* text;
    int32_t err;
    double value;
  } rows[] = {
      {"1.5e3", 0, 1500},
      {"  -inf", 0, -HUGE_VAL},
      {"INFINITY  ", 0, HUGE_VAL},
      {"+Inf", 0, HUGE_VAL},
      {"infin", 16051, 0},
      {"1e400", 16054, 0},
      {"1e-400", 16056, 0},
      {".5", 0, 0.5},
      {".", 16052, 0},
      {"", 16052, 0},
      {"  ", 16052, 0},
      {"-", 16052, 0},
      {"e5", 16052, 0},
      {"0x10", 0, 16},
      {"-0x10", 0, -16},
      {"0xFFFFFFFF", 0, -1},  // converted as a signed 32-bit integer
      {"0x123456789", 16053, 0},
      {"0", 0, 0},
      {"-0", 0, 0},
      {"000.000", 0, 0},
      {"0e999999", 0, 0},  // no significant digit: +0.0 whatever the exponent
      {"1", 0, 1},
      {"-2.5", 0, -2.5},
      {"100", 0, 100},
      {"1.50", 0, 1.5},
      {"0.001", 0, 0.001},
      {"1200.5", 0, 1200.5},
      {"5.", 0, 5},
      {"12345678901234567890", 0, 12345678901234567890.0},
      // The largest double's own text overflows: the last step tests against
      // DBL_MAX / 10^4 before multiplying, and the stepped product lands just above it.
      {"1.7976931348623157e308", 16054, 0},
      {"1.79769313486231e308", 0, 1.79769313486231e308},
      {"1.8e308", 16054, 0},
      {"1e308", 0, 1e308},
      {"1e-307", 0, 1e-307},
      {"4.9e-324", 16056, 0},  // subnormal results are refused
      {"1e511", 16054, 0},
      {"1e512", 16054, 0},
      {"1e-512", 16056, 0},
      {"1e 2", 0, 100},  // the exponent is read like mscv_xi: blanks, a sign, hexadecimal
      {"1e+2", 0, 100},
      {"1E-2", 0, 0.01},
      {"1e0x2", 0, 100},
      {"1e", 16052, 0},
      {"1ex", 16052, 0},
      {"1e99999999999", 16053, 0},
      {"1.5 ", 0, 1.5},
      {"1.5x", 16051, 0},
      {"1.2.3", 16051, 0},
      {"+.25", 0, 0.25},
  };
  for (const auto& r : rows) {
    dirty_stack();
    double v = 777;
    int32_t ok = mscv_flt_af(&v, r.text);
    if (r.err == 0) {
      EXPECT_EQ(ok, 1) << r.text;
      // Powers of ten are applied in steps of inexact table powers: within an ulp or two.
      EXPECT_TRUE(v == r.value || fabs(v / r.value - 1) < 5e-16) << r.text << " gave " << v;
    } else {
      EXPECT_EQ(ok, 0) << r.text;
      EXPECT_EQ(v, 777) << r.text;
      EXPECT_EQ(sole_error(), r.err) << r.text;
    }
  }
  double v;
  ASSERT_EQ(mscv_flt_af(&v, "-0"), 1);
  EXPECT_FALSE(signbit(v)) << "no significant digit gives +0.0";
}

TEST_F(Conversion, TextToDoubleOfManyDigits) {
  // Trailing zeros cost nothing; digits past the accumulator's precision count only as
  // powers of ten.
  std::string big = "1" + std::string(300, '0');
  double v;
  ASSERT_EQ(mscv_flt_af(&v, big.c_str()), 1);
  EXPECT_NEAR(v / 1e300, 1.0, 5e-16);
  std::string digits = "0." + std::string(200, '0') + "123456789123456789123456789";
  ASSERT_EQ(mscv_flt_af(&v, digits.c_str()), 1);
  EXPECT_NEAR(v, 1.23456789123456789e-201, 1e-215);
  std::string many(400, '9');
  dirty_stack();
  EXPECT_EQ(mscv_flt_af(&v, many.c_str()), 0);
  EXPECT_EQ(sole_error(), 16054);
  std::string frac = "3." + std::string(1000, '3');
  ASSERT_EQ(mscv_flt_af(&v, frac.c_str()), 1);
  EXPECT_NEAR(v, 10.0 / 3, 1e-15);
}

// ---------------------------------------------------------------- double to digits

TEST(DoubleDigits, SixteenDigitsAndTheDecimalExponent) {
  struct {
    double value;
    const char* digits;
    int32_t exp;
  } rows[] = {
      {0.0, "00000000000000000", 1},
      {-0.0, "00000000000000000", 1},
      {1.0, "1000000000000000", 1},
      {-0.5, "-5000000000000000", 0},
      {1.5, "1500000000000000", 1},
      {0.1, "1000000000000000", 0},
      {0.0009, "9000000000000000", -3},
      {123.456, "1234560000000000", 3},
      {1.0 / 3, "3333333333333333", 0},
      {2.0 / 3, "6666666666666666", 0},
      {0.12345678901234567, "1234567890123457", 0},  // ..45677: half-up at the 16th digit
      {1e16, "1000000000000000", 17},
      {1e100, "1000000000000000", 101},
      {1e-100, "1000000000000000", -99},
      // The 16th digit is the algorithm's: the value is scaled to [10^8, 10^9) through
      // inexact powers and 5.1e-8 added, so it may be one off a correctly rounded digit.
      {DBL_MAX, "1797693134862315", 309},
      {DBL_MIN, "2225073858507202", -307},
      {HUGE_VAL, "Infinity", 1},
      {-HUGE_VAL, "-Infinity", 1},
      {NAN, "NaN", 1},
  };
  for (const auto& r : rows) {
    char buf[MSCV_FLT_TEXT_SIZE];
    int32_t e = -999;
    char* end = mscv_flt_fx(&e, buf, r.value);
    EXPECT_STREQ(buf, r.digits) << r.value;
    EXPECT_EQ(end, buf + strlen(r.digits)) << r.value;
    EXPECT_EQ(e, r.exp) << r.value;
  }
}

TEST(DoubleDigits, EveryFiniteValueGivesSixteenWellFormedDigits) {
  // Powers of ten, their neighbours and subnormals: no digit text is ever malformed.
  std::vector<double> values;
  for (int p = -323; p <= 308; p++) {
    double v = pow(10.0, p);
    values.push_back(v);
    values.push_back(nextafter(v, 0));
    values.push_back(nextafter(v, HUGE_VAL));
  }
  values.push_back(4.9406564584124654e-324);
  values.push_back(DBL_MAX);
  for (double v : values) {
    if (v == 0 || isinf(v)) continue;
    char buf[MSCV_FLT_TEXT_SIZE];
    int32_t e;
    char* end = mscv_flt_fx(&e, buf, v);
    ASSERT_EQ(end - buf, 16) << v;
    ASSERT_NE(buf[0], '0') << v;
    for (int i = 0; i < 16; i++) ASSERT_TRUE(buf[i] >= '0' && buf[i] <= '9') << v;
    // The digits agree with the value to about 15 significant digits.
    double back = strtod((std::string("0.") + buf + "e" + std::to_string(e)).c_str(), nullptr);
    ASSERT_NEAR(back / v, 1.0, 1e-14) << v;
  }
}

TEST(DoubleDigits, Precisions) {
  EXPECT_EQ(mscv_flt_get_dprec(), 16);
  EXPECT_EQ(mscv_flt_get_sprec(), 7);
  EXPECT_EQ(mscv_flt_get_dexpndigits(), 3);
}

// ---------------------------------------------------------------- portable float form

// The packed form: sign and high exponent bits, low exponent bits, fraction bytes.
std::vector<uint8_t> pack(double d, int32_t fsize = 6) {
  uint8_t machine[8];
  memcpy(machine, &d, 8);
  int32_t sign, exp;
  std::vector<uint8_t> out(2 + fsize);
  mscv_fpu_encode(&sign, &exp, out.data() + 2, fsize, machine, mscv_fpu_double);
  out[0] = static_cast<uint8_t>(sign << 7 | exp >> 8);
  out[1] = static_cast<uint8_t>(exp);
  return out;
}

double roundtrip(double d, int32_t fsize = 7) {
  uint8_t machine[8], frac[16], back[8];
  memcpy(machine, &d, 8);
  int32_t sign, exp;
  mscv_fpu_encode(&sign, &exp, frac, fsize, machine, mscv_fpu_double);
  mscv_fpu_decode(back, mscv_fpu_double, sign, exp, frac, fsize);
  double r;
  memcpy(&r, back, 8);
  return r;
}

TEST(PortableFloat, EncodesSignExponentAndFraction) {
  struct {
    double value;
    int32_t sign;
    int32_t exp;
    const char* frac;
  } rows[] = {
      {0.0, 0, 0, "00 00 00 00 00 00 00"},
      {1.0, 0, 16383, "00 00 00 00 00 00 00"},  // field 1023 - 1024 + 16384
      {-1.0, 1, 16383, "00 00 00 00 00 00 00"},
      {1.5, 0, 16383, "80 00 00 00 00 00 00"},
      {2.0, 0, 16384, "00 00 00 00 00 00 00"},
      {0.1, 0, 16379, "99 99 99 99 99 99 A0"},
      {HUGE_VAL, 0, 32767, "00 00 00 00 00 00 00"},
      {-HUGE_VAL, 1, 32767, "00 00 00 00 00 00 00"},
      {-0.0, 1, 15360, "00 00 00 00 00 00 00"},  // like a subnormal with the sign set
      {DBL_MAX, 0, 17406, "FF FF FF FF FF FF F0"},
      {DBL_MIN, 0, 15361, "00 00 00 00 00 00 00"},
      {4.9406564584124654e-324, 0, 15360, "00 00 00 00 00 00 10"},
  };
  for (const auto& r : rows) {
    uint8_t machine[8], frac[7];
    memcpy(machine, &r.value, 8);
    memset(frac, 0xEE, sizeof frac);
    int32_t sign = -1, exp = -1;
    mscv_fpu_encode(&sign, &exp, frac, sizeof frac, machine, mscv_fpu_double);
    EXPECT_EQ(sign, r.sign) << r.value;
    EXPECT_EQ(exp, r.exp) << r.value;
    EXPECT_EQ(hex(frac, 7), r.frac) << r.value;
  }
}

TEST(PortableFloat, DoubleRoundTripsAtTheEdges) {
  const double values[] = {0.0,
                           -0.0,
                           1.0,
                           -1.0,
                           0.1,
                           -123.456,
                           DBL_MAX,
                           -DBL_MAX,
                           DBL_MIN,
                           -DBL_MIN,
                           4.9406564584124654e-324,
                           2.2250738585072009e-308,
                           HUGE_VAL,
                           -HUGE_VAL,
                           1.0000000000000002,
                           3.141592653589793};
  for (double v : values) {
    double r = roundtrip(v);
    EXPECT_EQ(memcmp(&r, &v, 8), 0) << v;
  }
  // A NaN decodes back to the same bits.
  double nan = NAN;
  double r = roundtrip(nan);
  EXPECT_EQ(memcmp(&r, &nan, 8), 0);
  uint8_t machine[8], frac[7];
  memcpy(machine, &nan, 8);
  int32_t sign, exp;
  mscv_fpu_encode(&sign, &exp, frac, 7, machine, mscv_fpu_double);
  EXPECT_LT(exp, 32767);
}

TEST(PortableFloat, DecodeRoundsAtTheFractionWidth) {
  uint8_t back[8];
  double d;
  // 1.0 with the first dropped bit set rounds up by one unit in the last place.
  const uint8_t up[] = {0x00, 0x00, 0x00, 0x00, 0x00, 0x00, 0x08};
  mscv_fpu_decode(back, mscv_fpu_double, 0, 16383, up, sizeof up);
  memcpy(&d, back, 8);
  EXPECT_EQ(d, nextafter(1.0, 2.0));
  // All ones and a dropped one: the carry out of the fraction raises the exponent.
  const uint8_t carry[] = {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xF8};
  mscv_fpu_decode(back, mscv_fpu_double, 0, 16383, carry, sizeof carry);
  memcpy(&d, back, 8);
  EXPECT_EQ(d, 2.0);
  // ... and past the largest exponent gives infinity with the sign.
  mscv_fpu_decode(back, mscv_fpu_double, 1, 17406, carry, sizeof carry);
  memcpy(&d, back, 8);
  EXPECT_EQ(d, -HUGE_VAL);
  // Exponents beyond the limits: below gives zero, above gives infinity.
  mscv_fpu_decode(back, mscv_fpu_double, 1, 15359, up, sizeof up);
  memcpy(&d, back, 8);
  EXPECT_EQ(d, 0.0);
  EXPECT_FALSE(signbit(d));
  mscv_fpu_decode(back, mscv_fpu_double, 0, 17407, up, sizeof up);
  memcpy(&d, back, 8);
  EXPECT_EQ(d, HUGE_VAL);
  // Exponent 0 is zero whatever the fraction; 32767 infinity by the sign (NULL too).
  mscv_fpu_decode(back, mscv_fpu_double, 1, 0, carry, sizeof carry);
  memcpy(&d, back, 8);
  EXPECT_EQ(d, 0.0);
  mscv_fpu_decode(back, mscv_fpu_double, 1, 32767, up, sizeof up);
  memcpy(&d, back, 8);
  EXPECT_EQ(d, -HUGE_VAL);
  // A short fraction decodes with zeros after it.
  const uint8_t half[] = {0x80};
  mscv_fpu_decode(back, mscv_fpu_double, 0, 16383, half, 1);
  memcpy(&d, back, 8);
  EXPECT_EQ(d, 1.5);
}

TEST(PortableFloat, SingleRoundTripsAndEncodes) {
  const float values[] = {0.0f, -0.0f, 1.0f, -1.0f, 0.1f, FLT_MAX, -FLT_MAX, FLT_MIN, 1.4e-45f, HUGE_VALF, -HUGE_VALF};
  for (float v : values) {
    uint8_t machine[4], frac[3], back[4];
    memcpy(machine, &v, 4);
    int32_t sign, exp;
    mscv_fpu_encode(&sign, &exp, frac, 3, machine, mscv_fpu_single);
    mscv_fpu_decode(back, mscv_fpu_single, sign, exp, frac, 3);
    EXPECT_EQ(memcmp(back, machine, 4), 0) << v;
  }
  float one = 1.0f;
  uint8_t machine[4], frac[3];
  memcpy(machine, &one, 4);
  int32_t sign, exp;
  mscv_fpu_encode(&sign, &exp, frac, 3, machine, mscv_fpu_single);
  EXPECT_EQ(exp, 127 - 128 + 16384);
  float f = 1.75f;
  memcpy(machine, &f, 4);
  mscv_fpu_encode(&sign, &exp, frac, 3, machine, mscv_fpu_single);
  EXPECT_EQ(hex(frac, 3), "C0 00 00");
  // A fraction longer than the single's 23 bits rounds at the 24th.
  const uint8_t longer[] = {0x00, 0x00, 0x01, 0x00};
  uint8_t back[4];
  mscv_fpu_decode(back, mscv_fpu_single, 0, 16383, longer, 4);
  memcpy(&f, back, 4);
  EXPECT_EQ(f, nextafterf(1.0f, 2.0f));
}

TEST(PortableFloat, ComparisonOrdersNullInfinitiesAndValues) {
  std::vector<uint8_t> null(mscv_fpu_dnull, mscv_fpu_dnull + 8);
  std::vector<uint8_t> inf(mscv_fpu_dinfy, mscv_fpu_dinfy + 8);
  EXPECT_EQ(hex(inf.data(), 8), "7F FF 00 00 00 00 00 00");
  EXPECT_EQ(hex(null.data(), 8), "7F FF 01 00 00 00 00 00");
  EXPECT_EQ(pack(HUGE_VAL), inf);
  // In ascending order.
  const std::vector<std::vector<uint8_t>> order = {
      null,           pack(-HUGE_VAL),
      pack(-DBL_MAX), pack(-2.0),
      pack(-1.5),     pack(-1.0),
      pack(-DBL_MIN), pack(-0.0),
      pack(0.0),      pack(4.9406564584124654e-324),
      pack(DBL_MIN),  pack(0.1),
      pack(1.0),      pack(1.5),
      pack(2.0),      pack(DBL_MAX),
      pack(NAN),      inf,
  };
  for (size_t i = 0; i < order.size(); i++)
    for (size_t j = 0; j < order.size(); j++) {
      int32_t want = i < j ? -1 : i > j ? 1 : 0;
      EXPECT_EQ(mscv_fpu_cmp(order[i].data(), order[j].data(), 6), want) << i << " vs " << j;
    }
  std::vector<uint8_t> other_null = null;
  other_null[3] = 0x55;
  EXPECT_EQ(mscv_fpu_cmp(null.data(), other_null.data(), 6), 0);
}

// ---------------------------------------------------------------- exported data

TEST(ExportedData, LimitsTablesAndDescriptors) {
  EXPECT_EQ(*mscv_smin, -32768);
  EXPECT_EQ(*mscv_smax, 32767);
  EXPECT_EQ(*mscv_imin, INT32_MIN);
  EXPECT_EQ(*mscv_imax, INT32_MAX);
  EXPECT_EQ(*mscv_lmin, INT32_MIN);
  EXPECT_EQ(*mscv_lmax, INT32_MAX);
  EXPECT_EQ(*mscv_uvlmin, INT32_MIN);
  EXPECT_EQ(*mscv_uvlmax, INT32_MAX);
  EXPECT_EQ(*mscv_ulmax, UINT32_MAX);
  EXPECT_EQ(*mscv_umax, UINT32_MAX);
  EXPECT_EQ(mscv_mindivibase, -214748364);
  EXPECT_EQ(mscv_mindivlbase, -214748364);
  EXPECT_EQ(mscv_minremibase, -8);
  EXPECT_EQ(mscv_minremlbase, -8);
  EXPECT_EQ(mscv_maxdivlbase, 214748364);
  ASSERT_EQ(mscv_flt_nsmall, 15);
  for (int i = 0; i < 15; i++) {
    EXPECT_EQ(mscv_flt_small[i], pow(10.0, i + 1));
    EXPECT_DOUBLE_EQ(mscv_flt_rsmall[i], pow(10.0, -(i + 1)));
  }
  const mscv_fpu_desc* d = mscv_fpu_double;
  EXPECT_EQ(d->size, 8);
  EXPECT_EQ(d->bias, 1024);
  EXPECT_EQ(d->frac_bits, 52);
  EXPECT_EQ(d->sig_digits, 16);
  double v;
  memcpy(&v, d->max, 8);
  EXPECT_EQ(v, DBL_MAX);
  memcpy(&v, d->nmax, 8);
  EXPECT_EQ(v, -DBL_MAX);
  memcpy(&v, d->min_normal, 8);
  EXPECT_EQ(v, DBL_MIN);
  memcpy(&v, d->pinf, 8);
  EXPECT_EQ(v, HUGE_VAL);
  memcpy(&v, d->ninf, 8);
  EXPECT_EQ(v, -HUGE_VAL);
  const mscv_fpu_desc* s = mscv_fpu_single;
  EXPECT_EQ(s->size, 4);
  EXPECT_EQ(s->bias, 128);
  EXPECT_EQ(s->frac_bits, 23);
  float f;
  memcpy(&f, s->max, 4);
  EXPECT_EQ(f, FLT_MAX);
  memcpy(&f, s->min_normal, 4);
  EXPECT_EQ(f, FLT_MIN);
  memcpy(&f, s->ninf, 4);
  EXPECT_EQ(f, -HUGE_VALF);
  EXPECT_EQ(memcmp(mscv_fpu_sinfy, mscv_fpu_dinfy, 8), 0);
  EXPECT_EQ(memcmp(mscv_fpu_snull, mscv_fpu_dnull, 8), 0);
}

}  // namespace mscv_test
