// Catalog storage of the server peer: one SQLite database file per catalog
// (database) name under the data directory. Names are plain names only, so a
// client can never reach a file outside that directory.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

#include "valuecheck.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kvnpeer {

inline constexpr std::size_t kMaxCatalogName = 64;

// Letters, digits, '_' and '-', 1 to 64 bytes; so no '/', no "..", no dot files.
bool is_plain_name(std::string_view name);

// The file that holds a catalog: DIR/<name>.sqlite.
std::string catalog_path(const std::string& data_dir, std::string_view name);

// How catalogs are opened, set once at the start: the lock wait of a connection outside
// a request's deadline (duework.hpp), and the journal mode.
struct StoreOptions {
  int lock_wait_ms = 5000;
  bool wal = true;
};
void set_store_options(const StoreOptions& options);
const StoreOptions& store_options();

// An open catalog; owns its SQLite connection.
class Catalog {
 public:
  Catalog() = default;
  ~Catalog();
  Catalog(const Catalog&) = delete;
  Catalog& operator=(const Catalog&) = delete;

  // Opens (creating when missing, unless `create` is false) the catalog's
  // database, closing any open one first. False with a reason in `error` for a
  // bad name, a missing file or an SQLite failure.
  bool open(const std::string& data_dir, std::string_view name, std::string& error, bool create = true);
  void close();
  // Takes over the other's database (closing this one's); the other is left closed.
  void adopt(Catalog& other);
  // Runs one statement without results; false with SQLite's message in `error`.
  bool exec(const char* sql, std::string& error);

  bool is_open() const { return db_ != nullptr; }
  const std::string& name() const { return name_; }
  sqlite3* db() const { return db_; }

  ValueChecks checks;  // the value checks of the connection (valuecheck.cpp)

 private:
  sqlite3* db_ = nullptr;
  std::string name_;
  std::string path_;  // the file, counted among the process's open connections to it
};

}  // namespace kvnpeer
