// Reading what SQLite itself holds in a catalog file (or on an open connection), to compare
// with what the peer or the driver did. The one reader of the tests: the peer's, the
// driver's and the end-to-end tests' helpers are forms of it. Header only: a test program
// that includes it links SQLite.
#pragma once

#include <sqlite3.h>

#include <cstddef>
#include <functional>
#include <optional>
#include <string>
#include <vector>

namespace kvntest {

using SqliteValue = std::optional<std::string>;
using SqliteRows = std::vector<std::vector<SqliteValue>>;

// Runs sql on an open connection and calls row for each result row; "" when every row was
// read, else SQLite's message.
inline std::string sqlite_query(sqlite3* db, const std::string& sql, const std::function<void(sqlite3_stmt*)>& row) {
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) return sqlite3_errmsg(db);
  int rc;
  while ((rc = sqlite3_step(st)) == SQLITE_ROW) row(st);
  std::string error = rc == SQLITE_DONE ? "" : sqlite3_errmsg(db);
  sqlite3_finalize(st);
  return error;
}

// The same on a file opened read-only for the call; the message names the file.
inline std::string sqlite_query(const std::string& file, const std::string& sql,
                                const std::function<void(sqlite3_stmt*)>& row) {
  sqlite3* db = nullptr;
  std::string error;
  if (sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) != SQLITE_OK)
    error = file + ": " + sqlite3_errmsg(db);
  else if (std::string e = sqlite_query(db, sql, row); !e.empty())
    error = file + ": " + e;
  sqlite3_close(db);
  return error;
}

// A column of the current row as SQLite holds it: a blob's bytes, other values in SQLite's
// text form (whole, embedded NULs too); nullopt for NULL.
inline SqliteValue sqlite_column(sqlite3_stmt* st, int i) {
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL:
      return std::nullopt;
    case SQLITE_BLOB: {
      const void* p = sqlite3_column_blob(st, i);
      return std::string(static_cast<const char*>(p), static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
    }
    default: {
      const unsigned char* t = sqlite3_column_text(st, i);
      return std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(st, i)));
    }
  }
}

// Every row of sql, each value by sqlite_column; error (when given) gets "" or the message.
template <typename Source>
SqliteRows sqlite_read(const Source& source, const std::string& sql, std::string* error = nullptr) {
  SqliteRows rows;
  std::string e = sqlite_query(source, sql, [&](sqlite3_stmt* st) {
    std::vector<SqliteValue> row;
    for (int i = 0; i < sqlite3_column_count(st); ++i) row.push_back(sqlite_column(st, i));
    rows.push_back(std::move(row));
  });
  if (error) *error = e;
  return rows;
}

// A row's values joined by sep, NULL as null_text.
inline std::string sqlite_join(const std::vector<SqliteValue>& row, const std::string& null_text,
                               const std::string& sep = "|") {
  std::string s;
  for (std::size_t i = 0; i < row.size(); ++i) s += (i ? sep : "") + (row[i] ? *row[i] : null_text);
  return s;
}

// Every row joined so.
inline std::vector<std::string> sqlite_joined(const SqliteRows& rows, const std::string& null_text,
                                              const std::string& sep = "|") {
  std::vector<std::string> out;
  for (const auto& row : rows) out.push_back(sqlite_join(row, null_text, sep));
  return out;
}

}  // namespace kvntest
