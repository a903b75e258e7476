// Exact decimals: decimal columns keep their values as decimal text (one form for every
// precision), ordered by value through the peer's collation. The prepare handler rewrites
// their declared types; the store registers the collation. What a statement touches is
// noted by the statement watch (stmtwatch.hpp).
#pragma once

#include <cstdint>
#include <string>
#include <string_view>
#include <vector>

#include "stmtwatch.hpp"

struct sqlite3;

namespace kvnpeer {

// Significant digits a double keeps exactly (a number literal with more is refused near a decimal).
inline constexpr std::uint32_t kExactNumberDigits = 15;
// The collation of such columns.
inline constexpr const char* kDecimalCollation = "kvn_decimal";

// True when SQLite gives a column of this declared type TEXT affinity.
bool keeps_text(std::string_view declared);

// Registers the collation on a connection (once per open).
void register_decimal_collation(sqlite3* db);

// In CREATE [TEMP] TABLE and ALTER TABLE ... ADD [COLUMN] (main or temp schema), gives
// each DECIMAL/NUMERIC/DEC/DOLLAR column (of any precision: a short one kept as SQLite's
// number would compare a computed double unlike the value read back) the declared type "<words> TEXT(p,s)" (still read as that decimal, but of TEXT affinity)
// and the collation. Text inside literals, quoted names and comments is left alone.
// True when `sql` was changed.
bool rewrite_exact_decimals(sqlite3* db, std::string& sql);

// The number literals of a text that SQLite reads as doubles losing digits (more
// significant digits than kExactNumberDigits, and no whole number within 64 bits), as
// written. Nothing rewrites them: where one meets a long decimal column the statement is
// refused (a parameter or a quoted string keeps every digit).
std::vector<std::string> long_number_literals(std::string_view sql);

// The refusal (22003) of a statement whose literals `longs` lose digits where it touches a
// decimal column; "" when it touches none.
std::string long_literal_fault(sqlite3* db, const std::vector<std::string>& longs, const Touched& touched);

}  // namespace kvnpeer
