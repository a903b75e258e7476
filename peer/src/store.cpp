// Catalog name checks and opening a catalog's SQLite database file; the
// file is made on first open, inside the data directory only.
#include "store.hpp"

#include <fcntl.h>
#include <sqlite3.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdint>

#include <map>
#include <mutex>

#include "duework.hpp"
#include "exactdec.hpp"
#include "stmtwatch.hpp"
#include "valuecheck.hpp"

namespace kvnpeer {
namespace {
StoreOptions g_options;

// Connections of this process open per file, so that the last one to close
// cuts the file's log back.
std::mutex g_open_mutex;
std::map<std::string, int> g_open;

// The log is cut back to this after each checkpoint that empties it.
constexpr const char* kJournalLimit = "PRAGMA journal_size_limit = 4194304";

// Whether the file's header says WAL (a new or empty file says nothing). Read
// from the file itself: asking SQLite for the mode would parse the schema.
bool header_says_wal(const std::string& path) {
  const int fd = ::open(path.c_str(), O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) return false;
  unsigned char h[20] = {};
  const bool read = ::pread(fd, h, sizeof h, 0) == static_cast<ssize_t>(sizeof h);
  ::close(fd);
  // Bytes 18 and 19: the write and read versions, 2 in WAL mode.
  return read && h[18] == 2 && h[19] == 2;
}

// A log shorter than this costs a connect little to read again.
constexpr std::uintmax_t kLogWorthEmptying = 1u << 20;

std::uintmax_t log_bytes(const std::string& path) {
  struct stat st {};
  return ::stat((path + "-wal").c_str(), &st) == 0 ? static_cast<std::uintmax_t>(st.st_size) : 0;
}

void count_open(const std::string& path) {
  const std::lock_guard<std::mutex> lock(g_open_mutex);
  ++g_open[path];
}

// True when this was the process's last connection to the file.
bool count_close(const std::string& path) {
  const std::lock_guard<std::mutex> lock(g_open_mutex);
  auto it = g_open.find(path);
  if (it == g_open.end() || --it->second > 0) return false;
  g_open.erase(it);
  return true;
}
}  // namespace

void set_store_options(const StoreOptions& options) { g_options = options; }
const StoreOptions& store_options() { return g_options; }

bool is_plain_name(std::string_view name) {
  if (name.empty() || name.size() > kMaxCatalogName) return false;
  for (char c : name) {
    bool ok = (c >= 'a' && c <= 'z') || (c >= 'A' && c <= 'Z') || (c >= '0' && c <= '9') || c == '_' || c == '-';
    if (!ok) return false;
  }
  return true;
}

std::string catalog_path(const std::string& data_dir, std::string_view name) {
  return data_dir + "/" + std::string(name) + ".sqlite";
}

Catalog::~Catalog() { close(); }

void Catalog::close() {
  forget_value_checks(checks);
  if (db_ != nullptr && count_close(path_) && g_options.wal && log_bytes(path_) >= kLogWorthEmptying) {
    // The file's last session here copies a long log into the file and empties it, so
    // that the next connection does not read the whole log again to start. Without
    // waiting: a session of another process that holds the file does it when it ends.
    // A short log is left alone: emptying it holds the write lock for a moment.
    sqlite3_busy_handler(db_, nullptr, nullptr);
    // A read first: a connection that read nothing since the file went to WAL mode
    // does not know it yet, and its checkpoint would do nothing.
    sqlite3_exec(db_, "PRAGMA main.schema_version", nullptr, nullptr, nullptr);
    sqlite3_wal_checkpoint_v2(db_, "main", SQLITE_CHECKPOINT_TRUNCATE, nullptr, nullptr);
  }
  if (db_ != nullptr) sqlite3_close_v2(db_);
  db_ = nullptr;
  name_.clear();
  path_.clear();
}

bool Catalog::open(const std::string& data_dir, std::string_view name, std::string& error, bool create) {
  if (!is_plain_name(name)) {
    error = "catalog name is not a plain name";
    return false;
  }
  close();
  sqlite3* db = nullptr;
  std::string path = catalog_path(data_dir, name);
  int flags = SQLITE_OPEN_READWRITE | SQLITE_OPEN_NOMUTEX | SQLITE_OPEN_NOFOLLOW;
  if (create) flags |= SQLITE_OPEN_CREATE;
  int rc = sqlite3_open_v2(path.c_str(), &db, flags, nullptr);
  if (rc != SQLITE_OK) {
    error = db != nullptr ? sqlite3_errmsg(db) : sqlite3_errstr(rc);
    sqlite3_close_v2(db);
    return false;
  }
  // Sessions of other threads may hold the same file; wait for them briefly.
  wait_when_busy(db, g_options.lock_wait_ms);
  // In WAL mode readers never block a writer's commit, nor a writer the readers. The mode
  // stays with the file, so it is set only on a file not in it yet; a file another
  // program holds is left as it is.
  if (g_options.wal && !header_says_wal(path)) sqlite3_exec(db, "PRAGMA journal_mode = WAL", nullptr, nullptr, nullptr);
  // A log a checkpoint emptied is cut back, so that it does not keep its largest size.
  if (g_options.wal) sqlite3_exec(db, kJournalLimit, nullptr, nullptr, nullptr);
  // The last connection to close would take the file alone to copy the log back (another
  // program reading it then finds it locked); the writers' own checkpoints do that work.
  sqlite3_db_config(db, SQLITE_DBCONFIG_NO_CKPT_ON_CLOSE, 1, nullptr);
  // What the connection carries, each installed by its own module: the value checks'
  // pre-update hook, the collation of long decimals and the statement watch (the one
  // authorizer of the connection).
  if (!install_value_checks(db, checks, error)) {
    sqlite3_close_v2(db);
    return false;
  }
  register_decimal_collation(db);
  install_statement_watch(db);
  // A server keeps the foreign keys a table declares.
  sqlite3_exec(db, "PRAGMA foreign_keys = ON", nullptr, nullptr, nullptr);
  db_ = db;
  path_ = path;
  count_open(path_);
  name_ = std::string(name);
  return true;
}

void Catalog::adopt(Catalog& other) {
  if (&other == this) return;
  close();
  db_ = other.db_;
  name_ = std::move(other.name_);
  path_ = std::move(other.path_);
  other.path_.clear();
  // The hook's state moves with its connection: it stays where the hook points.
  move_value_checks(checks, other.checks);
  other.db_ = nullptr;
  other.name_.clear();
}

bool Catalog::exec(const char* sql, std::string& error) {
  if (db_ == nullptr) {
    error = "no catalog is open";
    return false;
  }
  char* message = nullptr;
  if (sqlite3_exec(db_, sql, nullptr, nullptr, &message) == SQLITE_OK) return true;
  error = message != nullptr ? message : sqlite3_errmsg(db_);
  sqlite3_free(message);
  return false;
}

}  // namespace kvnpeer
