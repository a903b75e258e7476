// Prepare (request 1) and free statement (request 10). Prepare resolves the
// text's escape clauses, then compiles one SQL statement with SQLite, or
// resolves a {call name(...)} to a built-in procedure, and answers with a
// server statement id, the action code and the descriptions of the parameter
// markers and result columns. A direct
// execution of a statement without markers, results or row count (DDL and
// the like) runs at once and is answered with the id -2.
#include <sqlite3.h>

#include <string>

#include "duework.hpp"
#include "escapes.hpp"
#include "exactdec.hpp"
#include "framelog.hpp"
#include "procedures.hpp"
#include "req_handlers.hpp"
#include "req_position.hpp"
#include "sqllex.hpp"

namespace kvnpeer {
namespace {

inline constexpr std::uint32_t kExecutedAtPrepare = 0xFFFFFFFE;  // -2
inline constexpr std::uint32_t kNoStatement = 0xFFFFFFFF;        // -1
inline constexpr std::uint16_t kRefused = 0xFFFF;                // -1 as i16
inline constexpr std::uint16_t kRefusedLock = 0xFFFE;            // -2: a lock wait ran out (9216)
inline constexpr std::uint16_t kRefusedTimeout = 0xFFFD;         // -3: the query time-out passed (9211)
// Statements a session may hold at once; each keeps SQLite memory.
inline constexpr std::size_t kMaxStatements = 1024;
// A description count travels as an i16; a negative one means a refusal.
inline constexpr int kMaxDescribed = 0x7FFF;

}  // namespace

namespace {

Reply refuse_with(SessionState& s, std::uint16_t status, const std::string& message) {
  if (s.log) s.log->note(s.serial, "prepare refused: " + message);
  ByteWriter w;
  w.u32(kNoStatement).u16(status).u16(kActionEmpty).u16(0).u16(0).u16(0).text_nul(message);
  return Reply{0, w.take()};
}

}  // namespace

Reply refuse_prepare(SessionState& s, const std::string& message) { return refuse_with(s, kRefused, message); }

namespace {

Reply refuse(SessionState& s, const std::string& message) { return refuse_prepare(s, message); }

bool lock_code(int rc) { return (rc & 0xFF) == SQLITE_BUSY || (rc & 0xFF) == SQLITE_LOCKED; }

void append_param_desc(ByteWriter& w, const ParamDesc& p) {
  w.text_nul(p.table).text_nul(p.name).text_nul(p.function).u16(p.function_type).u16(p.iotype);
  w.u32(p.type.code).u32(p.type.p1).u32(p.type.p2).u32(p.type.p3).u32(p.type.p4).u32(p.type.size);
  w.u16(p.nullable);
}

Reply describe(const ServerStatement& st) {
  ByteWriter w;
  w.u32(st.id).u16(0).u16(st.action).u16(st.update_mode ? 1 : 0);
  w.u16(static_cast<std::uint16_t>(st.params.size())).u16(static_cast<std::uint16_t>(st.columns.size()));
  for (const ParamDesc& p : st.params) append_param_desc(w, p);
  if (!st.columns.empty()) {
    w.text_nul(st.cursor_name);
    for (const ColumnDesc& c : st.columns) append_column_desc(w, c);
  }
  return Reply{0, w.take()};
}

// Descriptions of a call's markers from the procedure's parameters.
bool prepare_call(SessionState& s, const CallText& call, ServerStatement& st, std::string& error) {
  const Procedure* proc = find_procedure(call.name);
  if (proc == nullptr) {
    error = "no procedure named " + call.name;
    return false;
  }
  if (call.args.size() != proc->params.size()) {
    error = "procedure " + std::string(proc->name) + " takes " + std::to_string(proc->params.size()) +
            " arguments, not " + std::to_string(call.args.size());
    return false;
  }
  if (call.returns_value) {
    // The marker before the call takes the value the procedure returns.
    if (proc->returns == nullptr) {
      error = "procedure " + std::string(proc->name) + " returns no value";
      return false;
    }
    ParamDesc d;
    d.name = "return";
    d.function = proc->name;
    d.iotype = kParamOut;
    d.type = map_declared_type(proc->returns);
    st.params.push_back(std::move(d));
  }
  for (std::size_t i = 0; i < call.args.size(); ++i) {
    const ProcParam& pp = proc->params[i];
    if (!call.args[i].marker) {
      if (pp.iotype != kParamIn) {
        error = "argument " + std::to_string(i + 1) + " of " + proc->name + " is an output and must be a marker";
        return false;
      }
      continue;
    }
    ParamDesc d;
    d.name = pp.name;
    d.function = proc->name;
    d.iotype = pp.iotype;
    d.type = map_declared_type(pp.declared);
    st.params.push_back(std::move(d));
  }
  if (proc->result_sql != nullptr) {
    // Marks the call as one that answers with a result set.
    ParamDesc d;
    d.name = "result";
    d.function = proc->name;
    d.iotype = kParamOut;
    d.type = TypeDesc{kResultSetType, 0, 0, 0, 0, 0};
    st.params.push_back(std::move(d));
  }
  st.proc = proc;
  st.call_args = call.args;
  st.call_returns = call.returns_value;
  st.action = kActionProcCall;
  (void)s;
  return true;
}

// `locked`: SQLite could not read the schema within the request's lock deadline.
bool prepare_sql(SessionState& s, ServerStatement& st, std::string& error, bool& locked) {
  sqlite3* db = s.catalog.db();
  const char* tail = nullptr;
  if (const int rc = sqlite3_prepare_v2(db, st.sql.c_str(), static_cast<int>(st.sql.size()), &st.stmt, &tail);
      rc != SQLITE_OK) {
    locked = lock_code(rc);
    error = sqlite3_errmsg(db);
    return false;
  }
  if (st.stmt == nullptr) {
    // Blanks and comments alone: the empty action, with nothing to describe or run.
    st.action = kActionEmpty;
    return true;
  }
  if (tail != nullptr && *tail != 0) {
    // Only blanks, comments and semicolons may follow.
    sqlite3_stmt* next = nullptr;
    int rc = sqlite3_prepare_v2(db, tail, -1, &next, nullptr);
    sqlite3_finalize(next);
    if (lock_code(rc)) {
      locked = true;
      error = sqlite3_errmsg(db);
      return false;
    }
    if (rc != SQLITE_OK || next != nullptr) {
      error = "one statement at a time";
      return false;
    }
  }
  const int nparams = sqlite3_bind_parameter_count(st.stmt);
  const int ncols = sqlite3_column_count(st.stmt);
  if (nparams > kMaxDescribed || ncols > kMaxDescribed) {
    error = "too many parameters or columns";
    return false;
  }
  st.action = ncols > 0 ? kActionSelect : statement_action(st.sql);
  st.columns = describe_columns(db, st.stmt, st.sql);
  std::vector<MarkerColumn> markers = marker_columns(db, st.sql, nparams);
  for (int i = 0; i < nparams; ++i) {
    ParamDesc d;
    const MarkerColumn& m = markers[static_cast<std::size_t>(i)];
    if (m.known) {
      d.table = m.table;
      d.name = m.column;
      d.type = map_declared_type(m.declared);
      d.nullable = m.not_null ? 0 : 1;
      d.whole = m.whole;
    } else {
      const char* name = sqlite3_bind_parameter_name(st.stmt, i + 1);
      d.name = name != nullptr ? name + 1 : "";
      // What a marker is compared with is not known: described as text.
      d.type = map_declared_type("VARCHAR(255)");
    }
    st.params.push_back(std::move(d));
  }
  return true;
}

// SQLite compiles against the schema it read last and reads it again for few errors: a
// read of the schema table checks the file's schema cookie, and SQLite reads the schema
// again when another session changed it. True when the read ran (the text may be tried
// again). In a transaction the read keeps its shared lock, as any query there does.
bool reload_stale_schema(sqlite3* db) {
  return sqlite3_exec(db, "SELECT 1 FROM main.sqlite_master LIMIT 0", nullptr, nullptr, nullptr) == SQLITE_OK;
}

}  // namespace

bool schema_read_again(sqlite3* db, int rc) { return (rc & 0xFF) == SQLITE_SCHEMA && reload_stale_schema(db); }

std::string own_open_results(const SessionState& s, int rc) {
  if ((rc & 0xFF) != SQLITE_LOCKED) return {};
  std::string open;
  for (const auto& [id, st] : s.statements) {
    const Cursor& c = st->cursor;
    if (!c.open || c.source == nullptr || sqlite3_stmt_busy(c.source) == 0) continue;
    open += (open.empty() ? "" : ", ") + std::string("statement ") + std::to_string(id) +
            (st->cursor_name.empty() ? "" : " (cursor " + st->cursor_name + ")");
  }
  if (open.empty()) return {};
  return "this session's own open result reads the table: " + open + "; close it first";
}

namespace {

// Whether the text's first word is WITH.
bool opens_with_with(std::string_view sql) { return sql_is_word(sql, SqlLexer(sql).next(), "WITH"); }

bool runs_at_prepare(const ServerStatement& st, bool exec_direct) {
  if (st.proc == nullptr && st.stmt == nullptr) return exec_direct;
  return exec_direct && st.stmt != nullptr && st.params.empty() && st.columns.empty() && st.literal_fault.empty() &&
         st.action != kActionInsert && st.action != kActionUpdate && st.action != kActionDelete;
}

}  // namespace

ServerStatement* find_statement(SessionState& s, std::uint32_t id) {
  auto it = s.statements.find(id);
  return it == s.statements.end() ? nullptr : it->second.get();
}

void drop_statements(SessionState& s) { s.statements.clear(); }

Reply status_error(std::uint16_t sqlcode, std::uint16_t server_error, std::string_view message) {
  return Reply{0, status_header(1, sqlcode, server_error, 0, message)};
}

Reply serve_prepare(SessionState& s, ByteReader& body) {
  std::uint16_t exec_direct = 0;
  std::uint32_t old_id = 0, timeout = 0, isolation = kIsolationSerializable;
  std::string cursor_name, sql;
  try {
    exec_direct = body.u16();
    body.text_nul();  // statement name
    old_id = body.u32();
    cursor_name = body.text_nul();
    body.u32();  // cursor type: the execute request carries the one that counts
    body.u32();  // concurrency
    body.u16();  // asynchronous enable
    isolation = body.u32();
    timeout = body.u32();
    sql = body.text_nul();
  } catch (const WireError& e) {
    // Its reply has no status header, so the refusal takes the reply's own form.
    return refuse(s, std::string("malformed prepare request: ") + e.what());
  }

  // The client's level holds for the transactions of the session (release_read_transaction).
  s.isolation = isolation;
  // The statement's query time-out, when it has one, bounds the lock waits of the prepare.
  lock_deadline_from_timeout(timeout);
  // Preparing again replaces what the statement had.
  s.statements.erase(old_id);
  if (s.catalog.db() == nullptr) return refuse(s, "no catalog is open");
  if (s.statements.size() >= kMaxStatements)
    return refuse(s, "the session holds " + std::to_string(kMaxStatements) + " statements; free some first");

  std::string error;
  {
    std::string resolved;
    if (!translate_escapes(sql, EscapeContext{s.user, s.catalog.name()}, resolved, error)) return refuse(s, error);
    if (resolved != sql && s.log) s.log->note(s.serial, "escapes resolved: " + resolved);
    sql = std::move(resolved);
  }
  PositionedText positioned;
  if (!rewrite_positioned(s.catalog.db(), sql, positioned, error)) return refuse(s, error);
  auto st = std::make_unique<ServerStatement>();
  st->sql = std::move(sql);
  st->cursor_name = cursor_name;
  st->timeout = timeout;
  CallText call;
  switch (parse_call(st->sql, call, error)) {
    case CallParse::Bad:
      return refuse(s, error);
    case CallParse::Call:
      if (!prepare_call(s, call, *st, error)) return refuse(s, error);
      break;
    case CallParse::NotACall:
      if (rewrite_exact_decimals(s.catalog.db(), st->sql) && s.log)
        s.log->note(s.serial, "long decimals kept as text: " + st->sql);
      {
        // A number literal keeps SQLite's meaning; where one that loses digits meets a
        // long decimal column, every execution is refused.
        const std::vector<std::string> longs = long_number_literals(st->sql);
        Touched touched;
        touched.want_uses = !longs.empty();
        watch_touches(&touched);
        bool locked = false;
        bool prepared = prepare_sql(s, *st, error, locked);
        if (!prepared && !locked && st->stmt == nullptr && reload_stale_schema(s.catalog.db())) {
          // The text was read against a schema another session has changed since.
          error.clear();
          touched = Touched{};
          touched.want_uses = !longs.empty();
          prepared = prepare_sql(s, *st, error, locked);
        }
        watch_touches(nullptr);
        // A lock wait that ran out is no fault of the text: told as an execution tells it,
        // and nothing is kept, so the same text prepares again once the lock is gone.
        if (!prepared && touched.attach)
          error = "ATTACH is refused: the server serves each catalog as a connection of its own";
        if (!prepared) return locked ? refuse_with(s, kRefusedLock, error) : refuse(s, error);
        st->literal_fault = long_literal_fault(s.catalog.db(), longs, touched);
        sort_schema_changes(st->sql, touched);
        st->made = std::move(touched.changes);
        // WITH ... INSERT, UPDATE or DELETE changes rows as the change it leads to does.
        if (st->action == kActionSelect && touched.first_write != 0 && st->columns.empty() && opens_with_with(st->sql))
          st->action = touched.first_write == SQLITE_INSERT   ? kActionInsert
                       : touched.first_write == SQLITE_UPDATE ? kActionUpdate
                                                              : kActionDelete;
      }
      finish_positioned(s.catalog.db(), *st, positioned);
      break;
  }

  if (runs_at_prepare(*st, exec_direct != 0)) {
    sqlite3* db = s.catalog.db();
    s.txn_ran = true;
    int rc;
    bool expired;
    // DDL may write rows too (CREATE TABLE ... AS SELECT, foreign key actions of a DROP):
    // it runs inside the value checks' savepoint, as an execution does.
    const bool writes = writes_rows(st->stmt);
    WriteRefusal refusal;
    if (writes && !open_checked_write(s.catalog.checks, refusal)) {
      write_refused(s, refusal);
      return refuse(s, refusal.message);
    }
    {
      QueryClock clock(db, timeout);
      rc = st->stmt != nullptr ? sqlite3_step(st->stmt) : SQLITE_DONE;
      if (schema_read_again(db, rc)) {
        // Once more, against the schema as it now is.
        sqlite3_reset(st->stmt);
        rc = sqlite3_step(st->stmt);
      }
      expired = clock.expired();
      if (rc != SQLITE_DONE && rc != SQLITE_ROW) error = expired ? "query timed out" : sqlite3_errmsg(db);
    }
    if (st->stmt != nullptr) sqlite3_reset(st->stmt);
    const bool refused =
        writes && !close_checked_write(s.catalog.checks, rc == SQLITE_DONE || rc == SQLITE_ROW, st->made, refusal);
    // The statement may itself have begun or ended a transaction, or changed the schema.
    s.in_transaction = sqlite3_get_autocommit(db) == 0;
    if (refused && !refusal.trace.empty()) {
      write_refused(s, refusal);
      return refuse(s, refusal.message);
    }
    if (!refused) {
      // A lock wait or the time-out running out is no fault of the text, and is told as an
      // execution tells it; the statement ran once, and nothing of it is kept.
      if (!error.empty() && expired)
        return refuse_with(s, kRefusedTimeout, "query timed out after " + std::to_string(timeout) + " s");
      if (const std::string mine = own_open_results(s, rc); !error.empty() && !mine.empty()) return refuse(s, mine);
      if (!error.empty() && lock_code(rc)) return refuse_with(s, kRefusedLock, error);
      if (!error.empty()) return refuse(s, error);
      if (s.log) s.log->note(s.serial, "executed at prepare: " + st->sql);
      ByteWriter w;
      w.u32(kExecutedAtPrepare).u16(0).u16(st->action).u16(0).u16(0).u16(0);
      return Reply{0, w.take()};
    }
    // A value refused (its change undone): the statement is kept, so that its execution
    // tells the refusal with its own SQLSTATE.
    if (s.log) s.log->note(s.serial, "not executed at prepare: " + refusal.message);
  }

  // Ids run from 1 and skip the two marks and ids still in use.
  std::uint32_t id = s.next_statement_id;
  while (id == 0 || id >= kExecutedAtPrepare || s.statements.count(id) != 0)
    id = id >= kExecutedAtPrepare - 1 ? 1 : id + 1;
  s.next_statement_id = id + 1;
  st->id = id;
  Reply reply = describe(*st);
  if (s.log)
    s.log->note(s.serial, "prepared statement " + std::to_string(id) + " action " + std::to_string(st->action) +
                              " params " + std::to_string(st->params.size()) + " columns " +
                              std::to_string(st->columns.size()));
  s.statements.emplace(id, std::move(st));
  return reply;
}

Reply serve_free_statement(SessionState& s, ByteReader& body) {
  const std::uint32_t id = body.u32();
  const std::uint16_t drop = body.u16();
  ServerStatement* st = find_statement(s, id);
  if (st == nullptr) return status_error(0, kErrNoStatement, "no statement " + std::to_string(id));
  if (drop != 0) {
    s.statements.erase(id);
    if (s.log) s.log->note(s.serial, "dropped statement " + std::to_string(id));
  } else {
    st->close_cursor();
    st->pending.clear();
    if (s.log) s.log->note(s.serial, "closed cursor of statement " + std::to_string(id));
  }
  return ok_reply();
}

}  // namespace kvnpeer
