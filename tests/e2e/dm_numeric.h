// The digits of an SQL_NUMERIC_STRUCT, read by the end-to-end tests that compare numeric
// buffers with the texts SQLite holds.
#pragma once

#include <sql.h>
#include <sqlext.h>

#include <cstring>
#include <string>

namespace dmtest {

// The 128-bit value in decimal with the point its scale puts ("0.05" for 5 at scale 2);
// no sign.
inline std::string numeric_digits(const SQL_NUMERIC_STRUCT& n) {
  unsigned char v[SQL_MAX_NUMERIC_LEN];
  std::memcpy(v, n.val, sizeof v);
  std::string digits;
  for (;;) {
    bool zero = true;
    unsigned rem = 0;
    for (int i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; i--) {
      const unsigned x = rem << 8 | v[i];
      v[i] = static_cast<unsigned char>(x / 10);
      rem = x % 10;
      if (v[i]) zero = false;
    }
    digits.insert(digits.begin(), static_cast<char>('0' + rem));
    if (zero) break;
  }
  const int scale = n.scale;
  if (scale > 0) {
    while (static_cast<int>(digits.size()) <= scale) digits.insert(digits.begin(), '0');
    digits.insert(digits.end() - scale, '.');
  }
  return digits;
}

}  // namespace dmtest
