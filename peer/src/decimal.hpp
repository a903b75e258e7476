// Decimal numbers of the peer as text: one reader of number text, with rounding half
// away from zero, the text at a column's scale and the order by exact value. The value
// check, the long-decimal collation and the record writer all read numbers through it.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

namespace kvnpeer {

// The module's limits. An exponent is read digit by digit until its value reaches a cap,
// and the digits after that are not added: a text of any length reads in bounded time and
// memory, and what lies beyond a cap is beyond every column either way.
//  - parse_decimal (the value check, parameters, the record writer): exact while the
//    written exponent is below kParseExponentCap in magnitude; a larger one reads as at
//    most 999999. A number of a text shorter than about 10^5 characters is then beyond
//    every column's 38 digits either way (refused, or zero at the scale), and scaled_text
//    of one writes at most about a million characters.
//  - compare_decimal_texts (the collation): caps at kOrderExponentCap, so numbers keep their
//    exact order while their exponents are below 10^12 in magnitude; two whose exponents
//    agree up to the cap and differ only after it compare by their digits alone.
inline constexpr long long kParseExponentCap = 100000;
inline constexpr long long kOrderExponentCap = 1000000000000LL;

// A number in decimal: value = (negative ? -1 : 1) * digits * 10^exponent; digits
// without leading zeros ("" for zero).
struct Decimal {
  bool negative = false;
  std::string digits;
  long exponent = 0;
};

// [+-]digits[.digits][e[+-]digits], or .digits; false for anything else (no blanks).
bool parse_decimal(std::string_view s, Decimal& d);
// The shortest text that reads back as the double.
Decimal decimal_of(double v);
// Rounds to `scale` fraction digits, half away from zero.
void round_to(Decimal& d, std::uint32_t scale);
// Digits before the point.
long integer_digits(const Decimal& d);
// Drops trailing zeros into the exponent.
void strip(Decimal& d);
// The text of a number rounded to `scale` (round_to): the whole digits, then exactly
// `scale` fraction digits.
void scaled_text(const Decimal& d, std::uint32_t scale, std::string& out);

// The canonical decimal text of a number for a column of `scale` fraction digits,
// rounded half away from zero: "5.6" at scale 3 is "5.600". `number` is an
// integer or real text (an exponent allowed, blanks around); false when it is not a number.
bool decimal_text(std::string_view number, std::uint32_t scale, std::string& out);

// Orders two texts as the long-decimal collation does: numbers (as parse_decimal reads
// them, blanks around allowed) by their exact value, any length; every other text after
// all numbers, bytewise. <0, 0, >0.
int compare_decimal_texts(std::string_view a, std::string_view b);

}  // namespace kvnpeer
