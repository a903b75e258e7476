/* Checked conversions between 64-bit integers, 32-bit integers and doubles, for callers
 * that must not truncate silently (sizes, counts, time offsets). */
#include "kvn/msint64.h"

extern "C" {

int32_t msint64_cvt_to_long(int32_t* out, int64_t v) {
  *out = static_cast<int32_t>(static_cast<uint32_t>(static_cast<uint64_t>(v)));
  return v >= INT32_MIN && v <= INT32_MAX;
}

int32_t msint64_cvt_from_double(int64_t* out, double d) {
  /* -2^63 and 2^63 are exact doubles; NaN fails both comparisons. */
  if (!(d >= -9223372036854775808.0 && d < 9223372036854775808.0)) return 0;
  *out = static_cast<int64_t>(d);
  return 1;
}

}  // extern "C"
