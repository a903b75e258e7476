// Server statements of a session: what prepare made (the SQLite statement or
// a procedure call, the parameter and column descriptions), the values of an
// execution that waits for data at execution, and the open result that the
// fetch requests read. Forward-only and dynamic results step SQLite as
// fetches arrive and keep only a window of rows; static and keyset ones keep
// the rows they have read.
#pragma once

#include <sqlite3.h>

#include <cstdint>
#include <functional>
#include <map>
#include <memory>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "records.hpp"
#include "sqlscan.hpp"
#include "stmtwatch.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kvnpeer {

struct Procedure;

struct ParamDesc {
  std::string table;
  std::string name;
  std::string function;
  std::uint16_t function_type = 0;
  std::uint16_t iotype = 1;  // 1 input, 2 input/output, 4 output
  TypeDesc type;
  std::uint16_t nullable = 1;
  bool whole = false;  // the whole value written into its column: bound in that column's type
};

// One parameter's value of an execution.
struct ParamValue {
  bool given = false;  // a record for it came
  bool null = true;
  bool at_exec = false;     // its value comes by put-data pieces
  bool null_piece = false;  // a NULL piece came: no data may follow
  std::uint16_t iotype = 1;
  std::uint32_t code = 0;  // server type code of the value as sent
  std::string data;
};

enum class StepResult { Row, End, Error, TimedOut };
inline bool failed(StepResult r) { return r == StepResult::Error || r == StepResult::TimedOut; }

// The open result of a statement. Rows are numbered from 1 in the order the
// source gives them. A static or keyset result keeps every row it has read; a
// forward-only or dynamic one keeps a window of rows (the last batch or
// rowset) and steps the source again from its start to move back.
struct Cursor {
  sqlite3_stmt* source = nullptr;  // not owned
  bool open = false;
  bool keep_all = false;
  std::uint32_t max_rows = 0;          // 0: no limit
  std::uint32_t read = 0;              // rows taken from the source since its start
  std::optional<std::uint32_t> total;  // number of rows, once the end was reached
  // The source ran to its end (or was reset there): never stepped again until a restart,
  // for a finished SQLite statement would start over from its first row and open a read.
  bool source_done = false;
  std::vector<Row> kept;  // rows kept_first, kept_first + 1, ...
  std::uint32_t kept_first = 1;
  std::uint32_t next = 1;          // first row of the next forward fetch
  std::uint32_t rowset_start = 0;  // first row of the last rowset; 0 before the start
  std::uint32_t rowset_size = 0;   // of the last scroll
  // Rows that left the window, whose storage the next reads reuse.
  std::vector<Row> spare;
  // The end of the source, or a failure, met while reading ahead; told by
  // the step that reaches it.
  StepResult ahead_stop = StepResult::Row;
  std::string ahead_error;
  // Positioned and bulk operations (req_position*.cpp, req_bulk.cpp): the rows
  // of the last fetch reply, which set-position row numbers count through; the
  // row SQL_POSITION chose among them (0: the first); rows changed through the
  // result, by their record state.
  std::vector<std::uint32_t> block;
  std::uint32_t positioned = 0;
  std::map<std::uint32_t, std::uint16_t> states;
  // How records of the result's columns are written; made anew for each batch
  // streamed, in storage kept from one to the next.
  RecordPlan plan;
};

struct ServerStatement {
  ServerStatement() = default;
  ServerStatement(const ServerStatement&) = delete;
  ServerStatement& operator=(const ServerStatement&) = delete;
  ~ServerStatement();

  std::uint32_t id = 0;
  std::string sql;
  std::uint16_t action = kActionOther;
  sqlite3_stmt* stmt = nullptr;  // owned; nullptr for a procedure call
  const Procedure* proc = nullptr;
  std::vector<CallArg> call_args;
  bool call_returns = false;          // the first marker takes the procedure's value
  sqlite3_stmt* proc_stmt = nullptr;  // owned: the result set of a procedure call
  std::vector<ParamDesc> params;
  std::vector<ColumnDesc> columns;  // of the result
  std::string cursor_name;
  // Why every execution is refused (22003): a number literal that loses digits meets a long
  // decimal column. Empty for every other statement.
  std::string literal_fault;
  // Tables the statement's DDL makes or adds a column to: the value checks read their rows.
  SchemaChanges made;

  // The execution in progress (parameters, limits) and, while pieces of data
  // at execution are awaited, the parameter numbers still open.
  std::vector<ParamValue> values;
  std::vector<std::uint16_t> pending;
  std::size_t pending_bytes = 0;
  std::uint32_t cursor_type = 0;
  std::uint32_t max_rows = 0;
  std::uint32_t timeout = 0;  // seconds, 0 none

  Cursor cursor;

  // Positioned operations (req_position*.cpp). A tracked query is a
  // single-table one whose source reads the table's rowid last; each kept row
  // carries it as one value beyond the result columns.
  bool tracked = false;
  bool update_mode = false;               // the query ended in FOR UPDATE
  std::uint32_t concurrency = 1;          // of the last execution; 1 read-only
  std::string base_schema, base_table;    // of a tracked query
  std::vector<std::string> base_columns;  // the table column of each result column
  std::string rowid_name;                 // the name that reaches the rowid (no column has it)
  std::string current_of;                 // WHERE CURRENT OF: the cursor named; its row's rowid binds the last marker

  // Ends the open result; the prepared statement stays.
  void close_cursor();
  bool waits_for_data() const { return !pending.empty(); }
};

// The result columns of a tracked source and its rowid after them, read into
// `row` (its storage reused).
void read_tracked_row(sqlite3_stmt* source, int columns, Row& row);

using StatementMap = std::map<std::uint32_t, std::unique_ptr<ServerStatement>>;

// Interrupts SQLite work on the connection once the time-out has passed, and runs
// the thread's due work when it falls due meanwhile; removed again when it goes
// out of scope. 0 seconds: no limit.
class QueryClock {
 public:
  QueryClock(sqlite3* db, std::uint32_t seconds);
  ~QueryClock();
  QueryClock(const QueryClock&) = delete;
  QueryClock& operator=(const QueryClock&) = delete;
  bool expired() const { return expired_; }

 private:
  static int tick(void* self);
  sqlite3* db_;
  long long deadline_ms_ = 0;
  bool expired_ = false;
  bool watching_ = false;  // the progress handler is set
};

// Brings rows [first, last] of the open result into the cursor's kept rows
// (fewer when the result ends sooner). Error and TimedOut leave SQLite's
// message in `error` and the source reset.
StepResult cursor_window(sqlite3* db, ServerStatement& st, std::uint64_t first, std::uint64_t last,
                         const QueryClock& clock, std::string& error);
// Reads up to `rows` rows past the window of a forward-only or dynamic result
// into it, checking `waiting` between rows and stopping when it says a request
// came. Run between a fetch-next reply and the next request, so the next batch
// is read while the client takes the last one; the end of the result and
// failures wait for the fetch that reaches them.
void cursor_read_ahead(sqlite3* db, ServerStatement& st, std::uint32_t rows, const std::function<bool()>& waiting);
// Rows read ahead between two looks for a request: each look is a system call, and a
// fetch that comes meanwhile goes on from where the reading stopped, so only another
// request waits for the rest of these rows.
inline constexpr std::uint32_t kAheadCheckRows = 256;
// The number of rows, reading the source to its end when it is not known yet.
StepResult cursor_total(sqlite3* db, ServerStatement& st, const QueryClock& clock, std::string& error);
// Brings rows [first, last] into the window again when they were streamed, not kept.
void cursor_recall(sqlite3* db, ServerStatement& st, std::uint64_t first, std::uint64_t last);
// True when row `first` comes next from the source with no row kept: what follows may be
// read with cursor_stream.
bool cursor_at_source(const Cursor& c, std::uint64_t first);
// The next row from the source, its values left there for the caller to read; for
// cursor_stream. `ahead` as for cursor_read_ahead.
StepResult cursor_step_source(sqlite3* db, ServerStatement& st, const QueryClock& clock, std::string& error,
                              bool ahead);
// True when the source's next step is a plain step: no end or failure met ahead waits
// to be told, the end is not known and max rows is not reached.
inline bool cursor_steps_freely(const Cursor& c) {
  return c.ahead_stop == StepResult::Row && !c.total && (c.max_rows == 0 || c.read < c.max_rows);
}
// What a step of the source that gave `rc`, not a row, means (the end, a failure or a
// time-out), kept for later when reading `ahead`, as cursor_step_source tells it.
StepResult cursor_source_stopped(sqlite3* db, ServerStatement& st, int rc, const QueryClock& clock, std::string& error,
                                 bool ahead);
// Steps up to `count` rows of a result that stands at the source (cursor_at_source), giving
// each row's number to `put`, which reads the values from the source instead of keeping them;
// `done` counts the rows put. A false `put` stops with Error (its message in `error`). With
// `waiting` the rows are read ahead (see cursor_read_ahead) and stop when a request came.
// The window stays empty: rows read so are read again from the start if asked for later.
// A template, so that `put` is called directly for every row.
template <class Put>
StepResult cursor_stream(sqlite3* db, ServerStatement& st, std::uint32_t count, const QueryClock& clock, Put&& put,
                         std::uint32_t& done, std::string& error, const std::function<bool()>* waiting = nullptr) {
  Cursor& c = st.cursor;
  done = 0;
  StepResult r = StepResult::Row;
  while (done < count) {
    if (waiting != nullptr && done % kAheadCheckRows == 0 && (*waiting)()) break;
    if (cursor_steps_freely(c)) {
      // Stepped here, as cursor_step_source would, without its call for every row.
      const int rc = sqlite3_step(c.source);
      if (rc != SQLITE_ROW) {
        r = cursor_source_stopped(db, st, rc, clock, error, waiting != nullptr);
        break;
      }
      ++c.read;
      r = StepResult::Row;
    } else {
      r = cursor_step_source(db, st, clock, error, waiting != nullptr);
      if (r != StepResult::Row) break;
    }
    if (!put(c.read)) {
      r = StepResult::Error;
      break;
    }
    ++done;
  }
  // Nothing is kept: the window stays empty where the source stands.
  c.kept_first = c.read + 1;
  return r;
}
// Drops the rows before row `first` from the window of a forward-only or
// dynamic result.
void cursor_drop_before(Cursor& c, std::uint64_t first);
// Row n when the cursor holds it, else nullptr.
const Row* cursor_row(const Cursor& c, std::uint64_t n);

// Descriptions of the result columns of a prepared SQLite statement; with its
// text, expression columns are typed by their values' kind.
std::vector<ColumnDesc> describe_columns(sqlite3* db, sqlite3_stmt* st, std::string_view sql = {});

}  // namespace kvnpeer
