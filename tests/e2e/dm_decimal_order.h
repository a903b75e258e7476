// The order of decimal texts the server gives its long decimals, read by the tests
// themselves, so that SQLite can answer the same SQL on the peer's file (or a copy).
#pragma once

#include <sqlite3.h>

#include <algorithm>
#include <string>

namespace dmtest {

// Decimal texts ([-]digits[.digits]) ordered by value, non-numbers after them bytewise.
inline int decimal_order(void*, int na, const void* pa, int nb, const void* pb) {
  struct Key {
    bool number = false;
    int sign = 0;
    std::string whole, frac;
  };
  auto key = [](const char* p, int n) {
    Key k;
    std::string t(p, static_cast<size_t>(n));
    const bool negative = !t.empty() && t[0] == '-';
    if (negative) t.erase(0, 1);
    const size_t dot = t.find('.');
    k.whole = t.substr(0, dot);
    k.frac = dot == std::string::npos ? "" : t.substr(dot + 1);
    if ((k.whole + k.frac).empty() || (k.whole + k.frac).find_first_not_of("0123456789") != std::string::npos) return k;
    k.number = true;
    k.whole.erase(0, std::min(k.whole.find_first_not_of('0'), k.whole.size()));
    while (!k.frac.empty() && k.frac.back() == '0') k.frac.pop_back();
    k.sign = k.whole.empty() && k.frac.empty() ? 0 : negative ? -1 : 1;
    return k;
  };
  const Key a = key(static_cast<const char*>(pa), na), b = key(static_cast<const char*>(pb), nb);
  if (a.number != b.number) return a.number ? -1 : 1;
  if (!a.number) {
    const std::string x(static_cast<const char*>(pa), static_cast<size_t>(na));
    return x.compare(std::string(static_cast<const char*>(pb), static_cast<size_t>(nb)));
  }
  if (a.sign != b.sign) return a.sign < b.sign ? -1 : 1;
  int c = a.whole.size() != b.whole.size() ? (a.whole.size() < b.whole.size() ? -1 : 1) : a.whole.compare(b.whole);
  if (c == 0) c = a.frac.compare(b.frac);
  c = c < 0 ? -1 : c > 0 ? 1 : 0;
  return a.sign < 0 ? -c : c;
}

// Registers the order on a connection of the tests.
inline void register_decimal_orders(sqlite3* db) {
  sqlite3_create_collation(db, "kvn_decimal", SQLITE_UTF8, nullptr, decimal_order);
}

}  // namespace dmtest
