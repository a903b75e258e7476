// Checked conversions of 64-bit integers and doubles.
#include <gtest/gtest.h>

#include <cmath>
#include <limits>

#include "kvn/msint64.h"

namespace msint64_test {

// The low 32 bits are always stored as a two's-complement int32 even when the value does not fit,
// and the return value tells whether it fitted. For example, 0x100000005 stores 5 and returns 0,
// and INT32_MAX + 1 wraps to INT32_MIN.
TEST(Int64, ToLongKeepsTheLowBitsAndSaysWhetherTheyFit) {
  struct Case {
    int64_t in;
    int32_t low, fits;
  } cases[] = {
      {0, 0, 1},
      {INT32_MAX, INT32_MAX, 1},
      {INT32_MIN, INT32_MIN, 1},
      {int64_t{INT32_MAX} + 1, INT32_MIN, 0},
      {int64_t{INT32_MIN} - 1, INT32_MAX, 0},
      {0x100000005LL, 5, 0},
      {-1, -1, 1},
  };
  for (const Case& c : cases) {
    int32_t out = 12345;
    EXPECT_EQ(msint64_cvt_to_long(&out, c.in), c.fits) << c.in;
    EXPECT_EQ(out, c.low) << c.in;
  }
}

// Conversion truncates toward zero. -2^63 is exactly representable and in range, while 2^63 is
// not. The largest double below 2^63 is 2^63 - 1024, hence 9223372036854774784. On any failure,
// including NaN and infinities, out keeps its starting 77.
TEST(Int64, FromDoubleTruncatesWithinRange) {
  const double two63 = 9223372036854775808.0;
  struct Case {
    double in;
    int32_t ok;
    int64_t out;
  } cases[] = {
      {1.9, 1, 1},
      {-1.9, 1, -1},
      {-two63, 1, INT64_MIN},
      {two63, 0, 77},
      {std::nextafter(two63, 0.0), 1, 9223372036854774784LL},
      {-std::nextafter(-two63, -1e300), 0, 77},
      {std::numeric_limits<double>::quiet_NaN(), 0, 77},
      {std::numeric_limits<double>::infinity(), 0, 77},
      {-std::numeric_limits<double>::infinity(), 0, 77},
  };
  for (const Case& c : cases) {
    int64_t out = 77;
    EXPECT_EQ(msint64_cvt_from_double(&out, c.in), c.ok) << c.in;
    EXPECT_EQ(out, c.out) << c.in;
  }
}

}  // namespace msint64_test
