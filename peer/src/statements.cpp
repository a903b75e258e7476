// Server statement records, the query clock that turns a time-out into an
// interrupt through SQLite's progress handler, and the cursor step that all
// fetch requests share.
#include "statements.hpp"

#include <sqlite3.h>

#include <chrono>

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
  if (seconds == 0 || db_ == nullptr) return;
  deadline_ms_ = now_ms() + static_cast<long long>(seconds) * 1000;
  sqlite3_progress_handler(db_, kTickSteps, &QueryClock::tick, this);
}

QueryClock::~QueryClock() {
  if (deadline_ms_ != 0) sqlite3_progress_handler(db_, 0, nullptr, nullptr);
}

int QueryClock::tick(void* self) {
  auto* c = static_cast<QueryClock*>(self);
  if (now_ms() < c->deadline_ms_) return 0;
  c->expired_ = true;
  return 1;
}

StepResult cursor_step(sqlite3* db, ServerStatement& st, Row& row, std::string& error) {
  Cursor& c = st.cursor;
  if (!c.open || c.source == nullptr) return StepResult::End;
  if (c.ahead) {
    row = std::move(*c.ahead);
    c.ahead.reset();
    return StepResult::Row;
  }
  if (c.at_end || (c.max_rows != 0 && c.read >= c.max_rows)) {
    c.at_end = true;
    return StepResult::End;
  }
  QueryClock clock(db, st.timeout);
  int rc = sqlite3_step(c.source);
  if (rc == SQLITE_ROW) {
    row = read_row(c.source, static_cast<int>(st.columns.size()));
    ++c.read;
    return StepResult::Row;
  }
  c.at_end = true;
  if (rc == SQLITE_DONE) return StepResult::End;
  error = sqlite3_errmsg(db);
  sqlite3_reset(c.source);
  return clock.expired() ? StepResult::TimedOut : StepResult::Error;
}

std::vector<ColumnDesc> describe_columns(sqlite3* db, sqlite3_stmt* st) {
  std::vector<ColumnDesc> out;
  const int n = sqlite3_column_count(st);
  for (int i = 0; i < n; ++i) {
    ColumnDesc c;
    const char* name = sqlite3_column_name(st, i);
    const char* table = sqlite3_column_table_name(st, i);
    const char* origin = sqlite3_column_origin_name(st, i);
    const char* decl = sqlite3_column_decltype(st, i);
    c.name = name != nullptr ? name : "";
    c.table = table != nullptr ? table : "";
    c.type = map_declared_type(decl != nullptr ? decl : "");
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

}  // namespace kvnpeer
