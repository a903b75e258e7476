// Types of result columns that are expressions. SQLite declares no type for
// them (count(*), a + 1, CAST(x AS REAL), 'abc'), so the peer reads the
// select list itself and works out the type of each expression's value:
// integers, doubles, text of a bounded length. The prepare reply describes
// them before any row is read, so the description never depends on the rows.
#pragma once

#include <optional>
#include <string_view>
#include <vector>

#include "svtypes.hpp"

struct sqlite3;

namespace kvnpeer {

// Per result column of the query `sql` (one entry of `wanted` per column): the
// type of its expression when the text tells it, else nothing. Only the
// columns `wanted` marks are looked at. Bounded work for any text.
std::vector<std::optional<TypeDesc>> expression_types(sqlite3* db, std::string_view sql,
                                                      const std::vector<bool>& wanted);

}  // namespace kvnpeer
