// Catalog storage of the peer: which catalog names are plain names, that
// opening one makes its SQLite file in the data directory and nowhere else, and
// that the last connection to a file leaves its log empty.
#include <gtest/gtest.h>

#include <sqlite3.h>

#include <filesystem>
#include <iterator>

#include "peer_harness.hpp"
#include "store.hpp"

namespace peer_store_test {

struct NameCase {
  const char* name;
  bool plain;
};

const NameCase kNames[] = {
    {"kvn", true},
    {"Sales_2024-q1", true},
    {"0", true},
    {"", false},
    {".", false},
    {"..", false},
    {"../etc", false},
    {"a/b", false},
    {"/tmp/x", false},
    {".hidden", false},
    {"name.sqlite", false},
    {"a b", false},
    {"tab\t", false},
    {"caf\xc3\xa9", false},
    {"a\\b", false},
};

TEST(CatalogNames, OnlyPlainNamesAreAccepted) {
  for (const auto& c : kNames) EXPECT_EQ(kvnpeer::is_plain_name(c.name), c.plain) << "'" << c.name << "'";
  EXPECT_TRUE(kvnpeer::is_plain_name(std::string(64, 'a')));
  EXPECT_FALSE(kvnpeer::is_plain_name(std::string(65, 'a')));
  EXPECT_FALSE(kvnpeer::is_plain_name(std::string_view("a\0b", 3)));
}

TEST(CatalogNames, OpeningMakesTheFileInTheDataDirectoryOnly) {
  peertest::TempDir dir;
  std::string data = dir.file("data");
  std::filesystem::create_directory(data);
  kvnpeer::Catalog catalog;
  std::string error;
  ASSERT_TRUE(catalog.open(data, "orders", error)) << error;
  EXPECT_TRUE(std::filesystem::exists(data + "/orders.sqlite"));
  for (const auto& c : kNames) {
    if (c.plain) continue;
    EXPECT_FALSE(catalog.open(data, c.name, error)) << "'" << c.name << "'";
  }
  // Nothing but the one catalog appeared, inside or beside the directory.
  auto count = [](const std::string& path) {
    auto it = std::filesystem::directory_iterator(path);
    return std::distance(begin(it), end(it));
  };
  EXPECT_EQ(count(data), 1);
  EXPECT_EQ(count(dir.path()), 1) << "only the data directory itself";
}

// The next connection to a file whose log is long reads all of it to start: the process's
// last connection to the file copies a long log into it and empties it, losing nothing.
TEST(CatalogLog, TheLastConnectionToAFileEmptiesItsLog) {
  peertest::TempDir dir;
  const std::string data = dir.file("data");
  std::filesystem::create_directory(data);
  const std::string wal = data + "/orders.sqlite-wal";
  auto wal_size = [&] { return std::filesystem::exists(wal) ? std::filesystem::file_size(wal) : 0; };
  std::string error;
  {
    kvnpeer::Catalog first, second;
    ASSERT_TRUE(first.open(data, "orders", error)) << error;
    ASSERT_TRUE(second.open(data, "orders", error)) << error;
    ASSERT_TRUE(first.exec("CREATE TABLE t (id INTEGER, v VARCHAR(20))", error)) << error;
    // Beyond 1 MiB of log: a shorter one is left as it is.
    for (int i = 0; i < 600; ++i)
      ASSERT_TRUE(first.exec(("INSERT INTO t VALUES (" + std::to_string(i) + ", 'a row')").c_str(), error)) << error;
    first.close();
    EXPECT_GT(wal_size(), 0u) << "another connection still holds the file";
    // Taken over: still one connection.
    kvnpeer::Catalog third;
    third.adopt(second);
    second.close();
    EXPECT_GT(wal_size(), 0u);
  }
  EXPECT_EQ(wal_size(), 0u) << "the last connection leaves the log empty";
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open_v2((data + "/orders.sqlite").c_str(), &db, SQLITE_OPEN_READONLY, nullptr), SQLITE_OK);
  sqlite3_stmt* st = nullptr;
  ASSERT_EQ(sqlite3_prepare_v2(db, "SELECT count(*) FROM t", -1, &st, nullptr), SQLITE_OK) << sqlite3_errmsg(db);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_EQ(sqlite3_column_int(st, 0), 600);
  sqlite3_finalize(st);
  sqlite3_close(db);
  // The file stays in WAL mode.
  kvnpeer::Catalog again;
  ASSERT_TRUE(again.open(data, "orders", error)) << error;
  ASSERT_EQ(sqlite3_prepare_v2(again.db(), "PRAGMA journal_mode", -1, &st, nullptr), SQLITE_OK);
  ASSERT_EQ(sqlite3_step(st), SQLITE_ROW);
  EXPECT_STREQ(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)), "wal");
  sqlite3_finalize(st);
}

}  // namespace peer_store_test
