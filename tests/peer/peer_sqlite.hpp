// What SQLite itself holds in a catalog file, read by a connection of the test's own, to
// compare with what the peer or the driver did. Shared by the peer's and the driver's
// tests that run statements against the peer.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <optional>
#include <string>
#include <vector>

namespace peertest {

using Rows = std::vector<std::vector<std::optional<std::string>>>;

// What SQLite returns for sql on the file, each value in SQLite's text form.
inline Rows sqlite_rows(const std::string& file, const std::string& sql) {
  Rows rows;
  sqlite3* db = nullptr;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
      while (sqlite3_step(st) == SQLITE_ROW) {
        std::vector<std::optional<std::string>> row;
        for (int i = 0; i < sqlite3_column_count(st); ++i) {
          if (sqlite3_column_type(st, i) == SQLITE_NULL) {
            row.push_back(std::nullopt);
            continue;
          }
          const void* p = sqlite3_column_type(st, i) == SQLITE_BLOB
                              ? sqlite3_column_blob(st, i)
                              : static_cast<const void*>(sqlite3_column_text(st, i));
          row.emplace_back(
              std::string(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, i))));
        }
        rows.push_back(row);
      }
    }
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return rows;
}

// Rows of a table in a catalog file; -1 when it cannot be read.
inline int count_rows(const std::string& file, const std::string& table) {
  sqlite3* db = nullptr;
  int n = -1;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, ("SELECT count(*) FROM " + table).c_str(), -1, &st, nullptr) == SQLITE_OK &&
        sqlite3_step(st) == SQLITE_ROW)
      n = sqlite3_column_int(st, 0);
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return n;
}

}  // namespace peertest
