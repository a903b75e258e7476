// Exact decimals of more digits than SQLite's numbers hold: such columns keep their
// values as decimal text, ordered by value through the peer's collation. The prepare
// handler rewrites their declared types; the store registers the collation.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;

namespace kvnpeer {

// Significant digits a double keeps exactly: decimals of a larger precision are kept as text.
inline constexpr std::uint32_t kExactNumberDigits = 15;
// The collation of such columns.
inline constexpr const char* kDecimalCollation = "kvn_decimal";

// True when SQLite gives a column of this declared type TEXT affinity.
bool keeps_text(std::string_view declared);

// Orders two texts as the collation does: numbers ([+-]digits[.digits][e[+-]digits],
// blanks around allowed) by their exact value, any length; every other text after all
// numbers, bytewise. <0, 0, >0.
int compare_decimal_texts(std::string_view a, std::string_view b);

// Registers the collation on a connection.
void register_decimal_collation(sqlite3* db);

// In CREATE TABLE and ALTER TABLE ... ADD [COLUMN] of a table of the main schema, gives
// each DECIMAL/NUMERIC/DEC/DOLLAR column of a precision above kExactNumberDigits the
// declared type "<words> TEXT(p,s)" (still read as that decimal, but of TEXT affinity)
// and the collation. Text inside literals, quoted names and comments is left alone.
// True when `sql` was changed.
bool rewrite_exact_decimals(sqlite3* db, std::string& sql);

// In INSERT, REPLACE, UPDATE and DELETE, writes each number literal of more significant
// digits than SQLite's numbers keep (a fraction or exponent beyond kExactNumberDigits, a
// whole number beyond 18 digits) as a string literal, its sign with it, so that a long
// decimal column gets every digit, as it does from a parameter; a column of numbers reads
// the text as the number it would have read. True when `sql` was changed.
bool quote_long_numbers(std::string& sql);

}  // namespace kvnpeer
