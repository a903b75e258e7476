// Catalog storage of the peer: which catalog names are plain names, and that
// opening one makes its SQLite file in the data directory and nowhere else.
#include <gtest/gtest.h>

#include <filesystem>
#include <iterator>

#include "peer_harness.hpp"
#include "store.hpp"

namespace {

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

}  // namespace
