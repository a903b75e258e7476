// Small text helpers of the peer: ASCII case and digits, and trimming blanks. The
// locale plays no part: SQL keywords, type names and names compare by their ASCII
// letters alone, bytes of other characters as they are.
#pragma once

#include <string>
#include <string_view>

namespace kvnpeer {

// The blanks most texts allow around a value; C's whitespace for the escape clauses.
inline constexpr std::string_view kBlanks = " \t";
inline constexpr std::string_view kWhitespace = " \t\n\v\f\r";

inline bool ascii_digit(char c) { return c >= '0' && c <= '9'; }
inline char ascii_upper(char c) { return c >= 'a' && c <= 'z' ? static_cast<char>(c - 'a' + 'A') : c; }

std::string ascii_upper(std::string_view s);

// The same text whatever the case of its ASCII letters.
bool ascii_iequal(std::string_view a, std::string_view b);

// The text without the characters of `blanks` at either end.
std::string_view trim(std::string_view s, std::string_view blanks = kBlanks);

}  // namespace kvnpeer
