// Server statement records, the query clock that turns a time-out into an
// interrupt through SQLite's progress handler, and the cursor step that all
// fetch requests share.
#include "statements.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <optional>

#include "duework.hpp"
#include "exprtype.hpp"

namespace kvnpeer {
namespace {

long long now_ms() {
  using namespace std::chrono;
  return duration_cast<milliseconds>(steady_clock::now().time_since_epoch()).count();
}

// SQLite virtual machine steps between two looks at the clock.
constexpr int kTickSteps = 1000;

}  // namespace

ServerStatement::~ServerStatement() {
  sqlite3_finalize(proc_stmt);
  sqlite3_finalize(stmt);
}

void ServerStatement::close_cursor() {
  if (cursor.source != nullptr) sqlite3_reset(cursor.source);
  cursor = Cursor{};
}

QueryClock::QueryClock(sqlite3* db, std::uint32_t seconds) : db_(db) {
  // Work due meanwhile (a held acknowledgement) is looked at from the same handler.
  // The lock waits of the request end by the same time-out.
  lock_deadline_from_timeout(seconds);
  if (db_ == nullptr || (seconds == 0 && !due_work_armed())) return;
  if (seconds != 0) deadline_ms_ = now_ms() + static_cast<long long>(seconds) * 1000;
  watching_ = true;
  sqlite3_progress_handler(db_, kTickSteps, &QueryClock::tick, this);
}

QueryClock::~QueryClock() {
  if (watching_) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

int QueryClock::tick(void* self) {
  auto* c = static_cast<QueryClock*>(self);
  const auto now = DueClock::now();
  run_due_work(now);
  if (c->deadline_ms_ == 0 ||
      std::chrono::duration_cast<std::chrono::milliseconds>(now.time_since_epoch()).count() < c->deadline_ms_)
    return 0;
  c->expired_ = true;
  return 1;
}

namespace {

// The next row from the source, honouring max rows. Reading ahead, the end
// and failures are kept for the step that reaches them, and max rows does not
// yet end the result.
// With no row given the values are left in the source, for the caller to read.
StepResult step(sqlite3* db, ServerStatement& st, Row* row, const QueryClock& clock, std::string& error,
                bool ahead = false) {
  Cursor& c = st.cursor;
  if (c.ahead_stop != StepResult::Row) {
    const StepResult r = c.ahead_stop;
    c.ahead_stop = StepResult::Row;
    if (r == StepResult::End)
      c.total = c.read;
    else
      error = std::move(c.ahead_error);
    return r;
  }
  if (c.source_done || (c.total && c.read >= *c.total)) return StepResult::End;
  if (c.max_rows != 0 && c.read >= c.max_rows) {
    if (!ahead) c.total = c.read;
    return StepResult::End;
  }
  int rc = sqlite3_step(c.source);
  if (rc == SQLITE_ROW) {
    if (row != nullptr && st.tracked)
      read_tracked_row(c.source, static_cast<int>(st.columns.size()), *row);
    else if (row != nullptr)
      read_row_into(c.source, static_cast<int>(st.columns.size()), *row);
    ++c.read;
    return StepResult::Row;
  }
  return cursor_source_stopped(db, st, rc, clock, error, ahead);
}

}  // namespace

StepResult cursor_source_stopped(sqlite3* db, ServerStatement& st, int rc, const QueryClock& clock, std::string& error,
                                 bool ahead) {
  Cursor& c = st.cursor;
  if (rc == SQLITE_DONE) {
    // Not stepped again: a finished statement would start over.
    c.source_done = true;
    if (ahead)
      c.ahead_stop = StepResult::End;
    else
      c.total = c.read;
    return StepResult::End;
  }
  error = sqlite3_errmsg(db);
  sqlite3_reset(c.source);
  const StepResult r = clock.expired() ? StepResult::TimedOut : StepResult::Error;
  if (ahead) {
    c.ahead_stop = r;
    c.ahead_error = error;
  }
  return r;
}

namespace {

void restart(Cursor& c) {
  sqlite3_reset(c.source);
  c.source_done = false;
  c.read = 0;
  c.kept.clear();
  c.kept_first = 1;
  c.ahead_stop = StepResult::Row;
  c.ahead_error.clear();
}

// Rows kept for reuse: about one window's worth.
constexpr std::size_t kSpareRows = 4096;

// A row at the end of the window to read into, with the storage of a row that
// left it when there is one.
Row& new_slot(Cursor& c) {
  if (c.spare.empty()) return c.kept.emplace_back();
  c.kept.push_back(std::move(c.spare.back()));
  c.spare.pop_back();
  return c.kept.back();
}

// Cuts the window to its first `valid` rows, keeping the storage of the rest.
void cut_window(Cursor& c, std::size_t valid) {
  while (c.kept.size() > valid) {
    if (c.spare.size() < kSpareRows) c.spare.push_back(std::move(c.kept.back()));
    c.kept.pop_back();
  }
}

}  // namespace

StepResult cursor_window(sqlite3* db, ServerStatement& st, std::uint64_t first, std::uint64_t last,
                         const QueryClock& clock, std::string& error) {
  Cursor& c = st.cursor;
  if (!c.open || c.source == nullptr || first < 1 || last < first) return StepResult::End;
  Row row;
  if (c.keep_all) {
    while (c.kept.size() < last) {
      StepResult r = step(db, st, &row, clock, error);
      if (r != StepResult::Row) return r;
      c.kept.push_back(std::move(row));
    }
    return StepResult::Row;
  }
  const std::uint64_t kept_end = c.kept_first + c.kept.size();  // one past the last kept row
  if (first >= c.kept_first && last < kept_end) return StepResult::Row;
  // Rows past the window can be read on only when the window ends where the
  // source stands; going back needs a new start.
  const bool window_at_source = kept_end == std::uint64_t{c.read} + 1;
  if (first < c.kept_first || (first >= kept_end && first <= c.read) || (first < kept_end && !window_at_source))
    restart(c);
  // Rows that stay move to the front; the rows after them are read into the
  // storage of the ones that leave, so a moving window allocates nothing.
  std::size_t valid = 0;
  if (first >= c.kept_first && first < c.kept_first + c.kept.size()) {
    const auto gone = static_cast<std::ptrdiff_t>(first - c.kept_first);
    std::rotate(c.kept.begin(), c.kept.begin() + gone, c.kept.end());
    valid = c.kept.size() - static_cast<std::size_t>(gone);
  } else {
    while (c.read + 1 < first) {
      StepResult r = step(db, st, nullptr, clock, error);
      if (r != StepResult::Row) {
        cut_window(c, 0);
        c.kept_first = static_cast<std::uint32_t>(first);
        return r;
      }
    }
  }
  c.kept_first = static_cast<std::uint32_t>(first);
  StepResult r = StepResult::Row;
  while (c.kept_first + valid <= last) {
    if (valid == c.kept.size()) new_slot(c);
    r = step(db, st, &c.kept[valid], clock, error);
    if (r != StepResult::Row) break;
    ++valid;
  }
  cut_window(c, valid);
  return r;
}

void cursor_drop_before(Cursor& c, std::uint64_t first) {
  if (c.keep_all || first <= c.kept_first) return;
  const std::size_t n = static_cast<std::size_t>(std::min<std::uint64_t>(first - c.kept_first, c.kept.size()));
  std::rotate(c.kept.begin(), c.kept.begin() + static_cast<std::ptrdiff_t>(n), c.kept.end());
  cut_window(c, c.kept.size() - n);
  c.kept_first += static_cast<std::uint32_t>(n);
}

void cursor_read_ahead(sqlite3* db, ServerStatement& st, std::uint32_t rows, const std::function<bool()>& waiting) {
  Cursor& c = st.cursor;
  // Only a window that ends where the source stands grows; nothing is read
  // once the end or a failure is known.
  if (!c.open || c.keep_all || c.source == nullptr || c.total || c.ahead_stop != StepResult::Row ||
      c.kept_first + c.kept.size() != std::uint64_t{c.read} + 1)
    return;
  QueryClock clock(db, st.timeout);
  std::string error;
  for (std::uint32_t k = 0; k < rows; ++k) {
    if (k % kAheadCheckRows == 0 && waiting()) return;
    Row& row = new_slot(c);
    if (step(db, st, &row, clock, error, true) != StepResult::Row) {
      cut_window(c, c.kept.size() - 1);
      return;
    }
  }
}

StepResult cursor_total(sqlite3* db, ServerStatement& st, const QueryClock& clock, std::string& error) {
  Cursor& c = st.cursor;
  if (c.total) return StepResult::End;
  if (c.keep_all) return cursor_window(db, st, 1, UINT32_MAX, clock, error);
  // Counted, not kept: the window stays as it is.
  StepResult r;
  while ((r = step(db, st, nullptr, clock, error)) == StepResult::Row) {
  }
  return r;
}

void cursor_recall(sqlite3* db, ServerStatement& st, std::uint64_t first, std::uint64_t last) {
  const Cursor& c = st.cursor;
  if (first == 0 || last < first || (cursor_row(c, first) != nullptr && cursor_row(c, last) != nullptr)) return;
  QueryClock clock(db, st.timeout);
  std::string error;
  cursor_window(db, st, first, last, clock, error);
}

bool cursor_at_source(const Cursor& c, std::uint64_t first) {
  return c.open && !c.keep_all && c.source != nullptr && c.kept.empty() && first == std::uint64_t{c.read} + 1;
}

StepResult cursor_step_source(sqlite3* db, ServerStatement& st, const QueryClock& clock, std::string& error,
                              bool ahead) {
  return step(db, st, nullptr, clock, error, ahead);
}

const Row* cursor_row(const Cursor& c, std::uint64_t n) {
  if (n < c.kept_first || n - c.kept_first >= c.kept.size()) return nullptr;
  return &c.kept[n - c.kept_first];
}

std::vector<ColumnDesc> describe_columns(sqlite3* db, sqlite3_stmt* st, std::string_view sql) {
  std::vector<ColumnDesc> out;
  const int n = sqlite3_column_count(st);
  // Expression columns have no declared type: typed from the text, once.
  std::vector<bool> untyped(static_cast<std::size_t>(std::max(n, 0)));
  for (int i = 0; i < n; ++i)
    untyped[static_cast<std::size_t>(i)] =
        sqlite3_column_decltype(st, i) == nullptr && sqlite3_column_origin_name(st, i) == nullptr;
  std::vector<std::optional<TypeDesc>> expressions;
  bool typed = false;
  for (int i = 0; i < n; ++i) {
    ColumnDesc c;
    const char* name = sqlite3_column_name(st, i);
    const char* table = sqlite3_column_table_name(st, i);
    const char* origin = sqlite3_column_origin_name(st, i);
    const char* decl = sqlite3_column_decltype(st, i);
    c.name = name != nullptr ? name : "";
    c.table = table != nullptr ? table : "";
    c.type = map_declared_type(decl != nullptr ? decl : "");
    if (decl == nullptr && origin == nullptr && !sql.empty()) {
      if (!typed) {
        expressions = expression_types(db, sql, untyped);
        typed = true;
      }
      if (expressions[static_cast<std::size_t>(i)]) c.type = *expressions[static_cast<std::size_t>(i)];
    }
    c.nullable = 2;
    if (table != nullptr && origin != nullptr) {
      int not_null = 0;
      if (sqlite3_table_column_metadata(db, sqlite3_column_database_name(st, i), table, origin, nullptr, nullptr,
                                        &not_null, nullptr, nullptr) == SQLITE_OK)
        c.nullable = not_null ? 0 : 1;
    }
    out.push_back(std::move(c));
  }
  return out;
}

void read_tracked_row(sqlite3_stmt* source, int columns, Row& r) {
  r.resize(static_cast<std::size_t>(columns) + 1);
  for (int i = 0; i <= columns; ++i) read_value(source, i, r[static_cast<std::size_t>(i)]);
}

}  // namespace kvnpeer
