// What SQLite itself holds in a catalog file, read by a connection of the test's own, to
// compare with what the peer or the driver did. Shared by the peer's and the driver's
// tests that run statements against the peer.
#pragma once

#include <string>

#include "kvn_sqlite.h"

namespace peertest {

using Rows = kvntest::SqliteRows;

// What SQLite returns for sql on the file, each value in SQLite's text form.
inline Rows sqlite_rows(const std::string& file, const std::string& sql) { return kvntest::sqlite_read(file, sql); }

// Rows of a table in a catalog file; -1 when it cannot be read.
inline int count_rows(const std::string& file, const std::string& table) {
  std::string error;
  Rows rows = kvntest::sqlite_read(file, "SELECT count(*) FROM " + table, &error);
  if (!error.empty() || rows.empty() || !rows[0][0]) return -1;
  return std::stoi(*rows[0][0]);
}

}  // namespace peertest
