/* Month abbreviations for dated texts (trace headers, tool reports), taken from the message
 * catalogue so that they follow the chosen language. */
#include "kvn/msgustdate.h"

#include "kvn/msnlsmsg.h"

namespace {
constexpr int32_t kFirstMonthAbbrev = 16813; /* January's abbreviation; December is 16824 */
}

extern "C" {

const char* msgustdate_month_abbrev(int32_t m) {
  if (m < 1 || m > 12) return nullptr;
  return msnlsmsg_str_real(kFirstMonthAbbrev + m - 1, nullptr);
}

}  // extern "C"
