// Reading the peer's catalog file with SQLite, for end-to-end tests that check what the
// applications got against what SQLite returns for the same SQL.
#pragma once

#include <string>
#include <vector>

#include "kvn_sqlite.h"

namespace dmtest {

// Rows of a query as SQLite gives them: columns as text joined by '|', NULL as null_text.
inline std::vector<std::string> sqlite_rows(const std::string& file, const std::string& sql,
                                            const char* null_text = "~") {
  return kvntest::sqlite_joined(kvntest::sqlite_read(file, sql), null_text);
}

}  // namespace dmtest
