// Reading the peer's catalog file with SQLite, for end-to-end tests that check what the
// applications got against what SQLite returns for the same SQL.
#pragma once

#include <sqlite3.h>

#include <string>
#include <vector>

namespace dmtest {

// Rows of a query as SQLite gives them: columns as text joined by '|', NULL as null_text.
inline std::vector<std::string> sqlite_rows(const std::string& file, const std::string& sql,
                                            const char* null_text = "~") {
  std::vector<std::string> rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::string row;
        for (int c = 0; c < sqlite3_column_count(st); c++) {
          if (c) row += "|";
          const unsigned char* t = sqlite3_column_text(st, c);
          row += t ? reinterpret_cast<const char*>(t) : null_text;
        }
        rows.push_back(row);
      }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}

}  // namespace dmtest
