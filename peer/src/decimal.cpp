// The peer's one reader of decimal number text and what is built on it: parsing into
// digits and exponent, rounding, the text at a scale, and the exact order the
// long-decimal collation gives (read in place, nothing copied).
#include "decimal.hpp"
#include "text.hpp"

#include <algorithm>
#include <charconv>
#include <cstring>

namespace kvnpeer {
namespace {

// A number text read in place: the digits before and after the point and those of the
// exponent, each as written.
struct NumberText {
  bool negative = false;
  std::string_view whole, frac;
  bool exp_negative = false;
  std::string_view exp_digits;

  // The exponent's value; it stops growing once it reaches `limit` (beyond a limit every
  // number of a sane length reads the same).
  long long exponent(long long limit) const {
    long long e = 0;
    for (char c : exp_digits)
      if (e < limit) e = e * 10 + (c - '0');
    return exp_negative ? -e : e;
  }
};

// [+-]digits[.digits][e[+-]digits], or .digits; the whole text.
bool read_number(std::string_view s, NumberText& t) {
  std::size_t i = 0;
  const std::size_t n = s.size();
  if (i < n && (s[i] == '+' || s[i] == '-')) t.negative = s[i++] == '-';
  std::size_t b = i;
  while (i < n && ascii_digit(s[i])) ++i;
  t.whole = s.substr(b, i - b);
  if (i < n && s[i] == '.') {
    b = ++i;
    while (i < n && ascii_digit(s[i])) ++i;
    t.frac = s.substr(b, i - b);
  }
  if (t.whole.empty() && t.frac.empty()) return false;
  if (i < n && (s[i] == 'e' || s[i] == 'E')) {
    ++i;
    if (i < n && (s[i] == '+' || s[i] == '-')) t.exp_negative = s[i++] == '-';
    b = i;
    while (i < n && ascii_digit(s[i])) ++i;
    if (i == b) return false;
    t.exp_digits = s.substr(b, i - b);
  }
  return i == n;
}

// A number for ordering: value = 0.d1d2... x 10^mag, d1 the first significant digit of
// `whole` then `frac` (the point between them skipped).
struct Ordered {
  NumberText t;
  bool zero = true;
  std::size_t first = 0;  // index of d1 in whole + frac
  long long mag = 0;
};

bool read_ordered(std::string_view s, Ordered& d) {
  if (!read_number(trim(s), d.t)) return false;
  const long long exp = d.t.exponent(kOrderExponentCap);
  const std::size_t all = d.t.whole.size() + d.t.frac.size();
  for (std::size_t k = 0; k < all; ++k) {
    const char c = k < d.t.whole.size() ? d.t.whole[k] : d.t.frac[k - d.t.whole.size()];
    if (c != '0') {
      d.zero = false;
      d.first = k;
      d.mag = static_cast<long long>(d.t.whole.size()) - static_cast<long long>(k) + exp;
      break;
    }
  }
  return true;
}

char digit_at(const Ordered& d, std::size_t k) {
  if (k < d.t.whole.size()) return d.t.whole[k];
  k -= d.t.whole.size();
  return k < d.t.frac.size() ? d.t.frac[k] : '0';
}

// Compares |a| and |b| of two numbers that are not zero.
int compare_magnitudes(const Ordered& a, const Ordered& b) {
  if (a.mag != b.mag) return a.mag < b.mag ? -1 : 1;
  const std::size_t na = a.t.whole.size() + a.t.frac.size() - a.first;
  const std::size_t nb = b.t.whole.size() + b.t.frac.size() - b.first;
  for (std::size_t k = 0; k < std::max(na, nb); ++k) {
    const char x = digit_at(a, a.first + k), y = digit_at(b, b.first + k);
    if (x != y) return x < y ? -1 : 1;
  }
  return 0;
}

int sign_of(const Ordered& d) { return d.zero ? 0 : d.t.negative ? -1 : 1; }

void drop_leading_zeros(std::string& digits) {
  std::size_t lead = digits.find_first_not_of('0');
  digits.erase(0, lead == std::string::npos ? digits.size() : lead);
}

}  // namespace

bool parse_decimal(std::string_view s, Decimal& d) {
  d = Decimal{};
  NumberText t;
  if (!read_number(s, t)) return false;
  d.negative = t.negative;
  d.digits.reserve(t.whole.size() + t.frac.size());
  d.digits.append(t.whole).append(t.frac);
  d.exponent = static_cast<long>(t.exponent(kParseExponentCap)) - static_cast<long>(t.frac.size());
  drop_leading_zeros(d.digits);
  return true;
}

Decimal decimal_of(double v) {
  char buf[64];
  auto r = std::to_chars(buf, buf + sizeof buf, v, std::chars_format::scientific);
  Decimal d;
  parse_decimal(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), d);
  return d;
}

void round_to(Decimal& d, std::uint32_t scale) {
  const long want = -static_cast<long>(scale);
  if (d.exponent >= want) return;
  const long drop = want - d.exponent;
  if (drop > static_cast<long>(d.digits.size())) {
    d.digits.clear();
  } else {
    const bool up = d.digits[d.digits.size() - static_cast<std::size_t>(drop)] >= '5';
    d.digits.resize(d.digits.size() - static_cast<std::size_t>(drop));
    if (up) {
      std::size_t k = d.digits.size();
      while (k > 0 && d.digits[k - 1] == '9') d.digits[--k] = '0';
      if (k == 0)
        d.digits.insert(d.digits.begin(), '1');
      else
        ++d.digits[k - 1];
    }
  }
  d.exponent = want;
  drop_leading_zeros(d.digits);
}

long integer_digits(const Decimal& d) {
  return d.digits.empty() ? 0 : std::max(0L, static_cast<long>(d.digits.size()) + d.exponent);
}

void strip(Decimal& d) {
  while (!d.digits.empty() && d.digits.back() == '0') {
    d.digits.pop_back();
    ++d.exponent;
  }
  if (d.digits.empty()) d.exponent = 0;
}

void scaled_text(const Decimal& d, std::uint32_t scale, std::string& out) {
  // digits * 10^exponent with exponent >= -scale: the integer part, then `scale` digits.
  std::string all = d.digits + std::string(static_cast<std::size_t>(d.exponent + static_cast<long>(scale)), '0');
  if (all.size() <= scale) all.insert(0, scale + 1 - all.size(), '0');
  out.clear();
  if (d.negative && !d.digits.empty()) out += '-';
  out.append(all, 0, all.size() - scale);
  if (scale > 0) {
    out += '.';
    out.append(all, all.size() - scale, scale);
  }
}

bool decimal_text(std::string_view number, std::uint32_t scale, std::string& out) {
  Decimal d;
  if (!parse_decimal(trim(number), d)) return false;
  round_to(d, scale);
  scaled_text(d, scale, out);
  return true;
}

int compare_decimal_texts(std::string_view a, std::string_view b) {
  Ordered x, y;
  const bool nx = read_ordered(a, x), ny = read_ordered(b, y);
  if (nx != ny) return nx ? -1 : 1;
  if (!nx) {
    const int c = std::memcmp(a.data(), b.data(), std::min(a.size(), b.size()));
    return c != 0 ? c : a.size() < b.size() ? -1 : a.size() > b.size() ? 1 : 0;
  }
  const int sx = sign_of(x), sy = sign_of(y);
  if (sx != sy) return sx < sy ? -1 : 1;
  if (sx == 0) return 0;
  const int m = compare_magnitudes(x, y);
  return sx < 0 ? -m : m;
}

}  // namespace kvnpeer
