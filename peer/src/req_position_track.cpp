// Tracked results of the peer: single-table queries whose rows carry their
// rowid, the positioned rewrites of prepare, and the row changes that set
// position, bulk operations and WHERE CURRENT OF share. Names of tables and
// columns come from SQLite's own metadata and are quoted; values are bound.
#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <cstdlib>
#include <string_view>

#include "req_handlers.hpp"
#include "req_position.hpp"
#include "sqllex.hpp"
#include "sqlscan.hpp"
#include "valuecheck.hpp"
#include "text.hpp"

namespace kvnpeer {
namespace {

std::string quoted(std::string_view name) {
  std::string q = "\"";
  for (char c : name) {
    if (c == '"') q.push_back('"');
    q.push_back(c);
  }
  q.push_back('"');
  return q;
}

std::string qualified(const std::string& schema, const std::string& table) {
  return schema.empty() ? quoted(table) : quoted(schema) + "." + quoted(table);
}

// Owns one SQLite statement.
struct Stmt {
  sqlite3_stmt* p = nullptr;
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() { sqlite3_finalize(p); }
};

// The name among rowid, _rowid_ and oid that no column of the table takes;
// empty when all three are columns (or the table cannot be read).
std::string rowid_alias(sqlite3* db, const std::string& schema, const std::string& table) {
  for (const char* alias : {"rowid", "_rowid_", "oid"}) {
    Stmt q;
    const char* sql = schema.empty() ? "SELECT count(*) FROM pragma_table_xinfo(?1) WHERE name = ?3 COLLATE NOCASE"
                                     : "SELECT count(*) FROM pragma_table_xinfo(?1, ?2) WHERE name = ?3 COLLATE NOCASE";
    if (sqlite3_prepare_v2(db, sql, -1, &q.p, nullptr) != SQLITE_OK) return {};
    sqlite3_bind_text(q.p, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    if (!schema.empty()) sqlite3_bind_text(q.p, 2, schema.c_str(), -1, SQLITE_TRANSIENT);
    sqlite3_bind_text(q.p, 3, alias, -1, SQLITE_STATIC);
    if (sqlite3_step(q.p) != SQLITE_ROW) return {};
    if (sqlite3_column_int(q.p, 0) == 0) return alias;
  }
  return {};
}

// The tokens up to the end, trailing semicolons left out.
std::size_t last_token(const std::vector<SqlToken>& t) {
  std::size_t n = t.size();
  while (n > 0 && t[n - 1].kind == SqlKind::Semi) --n;
  return n;
}

sqlite3_int64 rowid_of(const Row& r) { return r.empty() ? -1 : std::strtoll(r.back().bytes.c_str(), nullptr, 10); }

Row* kept_row(ServerStatement& st, std::uint32_t n) { return const_cast<Row*>(cursor_row(st.cursor, n)); }

bool deleted(const ServerStatement& st, std::uint32_t row) {
  auto it = st.cursor.states.find(row);
  return it != st.cursor.states.end() && it->second == kRecordDeleted;
}

Reply sqlite_refusal(sqlite3* db) {
  const ServerFault f = server_fault(db);
  return status_error(f.sqlcode, f.number, sqlite3_errmsg(db));
}

// The distinct table columns the values name, each with its first value.
bool value_columns(const ServerStatement& st, const RowValues& values, std::vector<const RowValue*>& out,
                   Reply& reply) {
  std::vector<std::string> seen;
  for (const RowValue& v : values) {
    if (v.column < 1 || v.column > st.columns.size()) {
      reply = status_error(0, kErrParameter, "column " + std::to_string(v.column) + " is not in the result");
      return false;
    }
    const std::string& name = st.base_columns[v.column - 1u];
    if (std::any_of(seen.begin(), seen.end(), [&](const std::string& n) { return ascii_iequal(n, name); })) continue;
    seen.push_back(name);
    out.push_back(&v);
  }
  return true;
}

bool bind_values(sqlite3* db, const ServerStatement& st, sqlite3_stmt* q, const std::vector<const RowValue*>& cols,
                 Reply& reply) {
  int index = 1;
  for (const RowValue* v : cols) {
    ParamValue pv;
    pv.null = v->null;
    pv.code = v->code;
    pv.data = v->data;
    if (bind_value(q, index++, pv, st.columns[v->column - 1u].type) != SQLITE_OK) {
      reply = sqlite_refusal(db);
      return false;
    }
  }
  return true;
}

// Runs a change to its end; false with SQLite's refusal or the value checks' (the caller's
// savepoint undoes the change).
bool run_change(SessionState& s, sqlite3_stmt* q, std::uint32_t& changed, Reply& reply) {
  sqlite3* db = s.catalog.db();
  const int rc = sqlite3_step(q);
  WriteRefusal refused;
  if (take_value_refusal(s.catalog.checks, refused)) {
    reply = write_refused(s, refused);
    return false;
  }
  if (rc != SQLITE_DONE) {
    reply = sqlite_refusal(db);
    return false;
  }
  changed += static_cast<std::uint32_t>(sqlite3_changes64(db));
  return true;
}

// The result columns of the table row with the rowid, the rowid appended;
// false with the refusal, true and an empty row when the row is gone.
bool read_by_rowid(sqlite3* db, const ServerStatement& st, sqlite3_int64 rowid, Row& out, Reply& reply) {
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < st.base_columns.size(); ++i) sql += (i ? ", " : "") + quoted(st.base_columns[i]);
  sql += " FROM " + qualified(st.base_schema, st.base_table) + " WHERE " + st.rowid_name + " = ?";
  Stmt q;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q.p, nullptr) != SQLITE_OK) {
    reply = sqlite_refusal(db);
    return false;
  }
  sqlite3_bind_int64(q.p, 1, rowid);
  const int rc = sqlite3_step(q.p);
  out.clear();
  if (rc == SQLITE_DONE) return true;
  if (rc != SQLITE_ROW) {
    reply = sqlite_refusal(db);
    return false;
  }
  out = read_row(q.p, static_cast<int>(st.base_columns.size()));
  out.push_back(Value{Value::Integer, std::to_string(rowid)});
  return true;
}

}  // namespace

bool rewrite_positioned(sqlite3* db, std::string& sql, PositionedText& out, std::string& error) {
  const SqlTokens sc(sql);
  const std::vector<SqlToken>& t = sc.t;
  const std::size_t n = last_token(t);
  if (n == 0 || db == nullptr) return true;
  const bool query = sc.is_word(0, "SELECT") || sc.is_word(0, "WITH") || sc.is_word(0, "VALUES");
  // FOR UPDATE [OF name, ...] closing a query.
  for (std::size_t i = n; query && i-- > 1;) {
    if (!sc.is_word(i - 1, "FOR") || !sc.is_word(i, "UPDATE")) continue;
    bool tail_ok = i + 1 == n;
    if (!tail_ok && sc.is_word(i + 1, "OF")) {
      tail_ok = true;
      for (std::size_t k = i + 2; k < n; ++k)
        if (!(sc.is_name(k) || t[k].kind == SqlKind::Comma || t[k].kind == SqlKind::Dot)) tail_ok = false;
    }
    if (!tail_ok) break;
    sql.erase(t[i - 1].begin, t[n - 1].end - t[i - 1].begin);
    out.for_update = true;
    return true;
  }
  // WHERE CURRENT OF name closing an UPDATE or DELETE.
  if (n < 4 || !sc.is_word(n - 4, "WHERE") || !sc.is_word(n - 3, "CURRENT") || !sc.is_word(n - 2, "OF") ||
      !sc.is_name(n - 1))
    return true;
  std::size_t k = 1;
  if (sc.is_word(0, "UPDATE")) {
    if (k + 1 < n && sc.is_word(k, "OR")) k += 2;
  } else if (sc.is_word(0, "DELETE") && n > 1 && sc.is_word(1, "FROM")) {
    k = 2;
  } else {
    error = "WHERE CURRENT OF closes only an UPDATE or a DELETE";
    return false;
  }
  if (k >= n || !sc.is_name(k)) {
    error = "no table before WHERE CURRENT OF";
    return false;
  }
  out.table = sc.name(k);
  if (k + 2 < n && t[k + 1].kind == SqlKind::Dot && sc.is_name(k + 2)) {
    out.schema = sc.name(k);
    out.table = sc.name(k + 2);
  }
  const std::string alias = rowid_alias(db, out.schema, out.table);
  if (alias.empty()) {
    error = "table " + out.table + " has no rowid to position on";
    return false;
  }
  out.current_of = sc.name(n - 1);
  sql.replace(t[n - 4].begin, t[n - 1].end - t[n - 4].begin, "WHERE " + alias + " = ?");
  return true;
}

void finish_positioned(sqlite3* db, ServerStatement& st, const PositionedText& text) {
  if (!text.current_of.empty()) {
    st.current_of = text.current_of;
    st.base_schema = text.schema;
    st.base_table = text.table;
    if (!st.params.empty()) st.params.pop_back();  // the rowid's marker is the peer's own
    return;
  }
  track_query(db, st);
  st.update_mode = text.for_update && st.tracked;
}

void track_query(sqlite3* db, ServerStatement& st) {
  if (st.stmt == nullptr || st.proc != nullptr || st.columns.empty() || st.action != kActionSelect) return;
  const SqlTokens sc(st.sql);
  const std::vector<SqlToken>& t = sc.t;
  if (t.empty() || !sc.is_word(0, "SELECT")) return;
  for (std::size_t k = 0; k < t.size(); ++k)
    for (const char* w : {"DISTINCT", "GROUP", "UNION", "INTERSECT", "EXCEPT", "HAVING", "WINDOW", "OVER"})
      if (sc.is_word(k, w)) return;
  // The rowid goes after the last result column, so that ORDER BY ordinals keep their columns.
  std::size_t at = std::string::npos;
  int depth = 0;
  for (std::size_t i = 1; i < t.size() && at == std::string::npos; ++i) {
    if (t[i].kind == SqlKind::Open) ++depth;
    if (t[i].kind == SqlKind::Close) --depth;
    if (depth == 0 && sc.is_word(i, "FROM")) at = t[i].begin;
  }
  if (at == std::string::npos) return;

  const int n = sqlite3_column_count(st.stmt);
  std::string schema, table;
  std::vector<std::string> origins;
  for (int i = 0; i < n; ++i) {
    const char* tb = sqlite3_column_table_name(st.stmt, i);
    const char* db_name = sqlite3_column_database_name(st.stmt, i);
    const char* origin = sqlite3_column_origin_name(st.stmt, i);
    if (tb == nullptr || db_name == nullptr || origin == nullptr) return;
    if (i == 0) {
      schema = db_name;
      table = tb;
    } else if (schema != db_name || table != tb) {
      return;
    }
    origins.emplace_back(origin);
  }
  const std::string alias = rowid_alias(db, schema, table);
  if (alias.empty()) return;
  const std::string text = st.sql.substr(0, at) + ", " + alias + " " + st.sql.substr(at);
  sqlite3_stmt* source = nullptr;
  if (sqlite3_prepare_v2(db, text.c_str(), -1, &source, nullptr) != SQLITE_OK || source == nullptr) {
    sqlite3_finalize(source);
    return;
  }
  const char* tbr = sqlite3_column_table_name(source, n);
  const char* dbr = sqlite3_column_database_name(source, n);
  if (sqlite3_column_count(source) != n + 1 || tbr == nullptr || dbr == nullptr || table != tbr || schema != dbr) {
    sqlite3_finalize(source);
    return;
  }
  sqlite3_finalize(st.stmt);
  st.stmt = source;
  st.tracked = true;
  st.base_schema = schema;
  st.base_table = table;
  st.base_columns = std::move(origins);
  st.rowid_name = alias;
}

bool open_for_change(const ServerStatement& st) { return st.tracked && (st.update_mode || st.concurrency != 1); }

bool settle_tracked(sqlite3* db, ServerStatement& st, std::string& error, bool& timed_out) {
  QueryClock clock(db, st.timeout);
  StepResult r = cursor_total(db, st, clock, error);
  if (failed(r)) {
    timed_out = r == StepResult::TimedOut;
    st.close_cursor();
    return false;
  }
  // Every row is kept: the read ends here, and the source is not stepped again.
  sqlite3_reset(st.cursor.source);
  st.cursor.source_done = true;
  return true;
}

void note_block(Cursor& c, std::uint32_t first, std::uint32_t count) {
  c.block.clear();
  for (std::uint32_t i = 0; i < count; ++i) c.block.push_back(first + i);
  c.positioned = 0;
}

bool bind_current_of(SessionState& s, ServerStatement& st, Reply& reply) {
  ServerStatement* cur = nullptr;
  int named = 0;
  // Cursor names are one name whatever the case of their ASCII letters, the rule the
  // client keeps when it names cursors.
  for (const auto& [id, other] : s.statements)
    if (other->cursor.open && ascii_iequal(other->cursor_name, st.current_of)) {
      cur = other.get();
      ++named;
    }
  if (cur == nullptr) {
    reply = status_error(0, kErrNoCursor, "no cursor named " + st.current_of + " is open");
    return false;
  }
  // Two open cursors answering to the name: neither row is the one meant.
  if (named > 1) {
    reply = status_error(0, kErrNoCursor, "more than one open cursor is named " + st.current_of);
    return false;
  }
  if (!cur->tracked || !ascii_iequal(cur->base_table, st.base_table) ||
      (!st.base_schema.empty() && !ascii_iequal(cur->base_schema, st.base_schema))) {
    reply = status_error(0, kErrNotUpdatable, "cursor " + st.current_of + " is not over the rows of " + st.base_table);
    return false;
  }
  const Cursor& c = cur->cursor;
  // The rowset's rows, when they were streamed to the client, are read again.
  if (!c.block.empty()) cursor_recall(s.catalog.db(), *cur, c.block.front(), c.block.back());
  const std::uint32_t row = c.positioned != 0 ? c.positioned : c.block.empty() ? 0 : c.block.front();
  const Row* r = row == 0 ? nullptr : cursor_row(c, row);
  if (r == nullptr || deleted(*cur, row)) {
    reply = status_error(0, kErrNoRow, "cursor " + st.current_of + " is not on a row");
    return false;
  }
  sqlite3_bind_int64(st.stmt, sqlite3_bind_parameter_count(st.stmt), rowid_of(*r));
  return true;
}

RowValues read_row_values(ByteReader& body, std::uint32_t count) {
  // An entry takes at least 10 bytes: column, code and length (an empty binary value).
  if (count > body.remaining() / 10) throw WireError("row values beyond the body");
  RowValues out;
  out.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    RowValue v;
    v.column = body.u32();
    v.code = body.u16();
    const std::uint32_t length = body.u32();
    if (length == 0xFFFFFFFF) {
      if (body.u8() != 0) throw WireError("a NULL value is one NUL byte");
    } else if (is_binary_type(v.code)) {
      auto b = body.bytes(length);
      v.null = false;
      v.data.assign(b.begin(), b.end());
    } else {
      std::string_view t = body.text_nul();
      if (length != 0xFFFFFFFD && t.size() > length) throw WireError("a value text is longer than its length field");
      v.null = false;
      v.data.assign(t);
    }
    out.push_back(std::move(v));
  }
  return out;
}

bool check_changeable(const ServerStatement& st, Reply& reply) {
  if (!st.tracked) {
    reply = status_error(0, kErrNotUpdatable,
                         "the result of statement " + std::to_string(st.id) + " is not over the rows of one table");
    return false;
  }
  if (!open_for_change(st)) {
    reply = status_error(0, kErrNotUpdatable, "the result of statement " + std::to_string(st.id) + " is read-only");
    return false;
  }
  return true;
}

bool update_row(SessionState& s, ServerStatement& st, std::uint32_t row, const RowValues& values,
                std::uint32_t& changed, Reply& reply) {
  sqlite3* db = s.catalog.db();
  Row* r = kept_row(st, row);
  if (r == nullptr) {
    reply = status_error(0, kErrNoRow, "row " + std::to_string(row) + " is not in the result");
    return false;
  }
  std::vector<const RowValue*> cols;
  if (!value_columns(st, values, cols, reply)) return false;
  if (cols.empty() || deleted(st, row)) return true;
  std::string sql = "UPDATE " + qualified(st.base_schema, st.base_table) + " SET ";
  for (std::size_t i = 0; i < cols.size(); ++i)
    sql += (i ? ", " : "") + quoted(st.base_columns[cols[i]->column - 1u]) + " = ?";
  sql += " WHERE " + st.rowid_name + " = ?";
  Stmt q;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q.p, nullptr) != SQLITE_OK) {
    reply = sqlite_refusal(db);
    return false;
  }
  if (!bind_values(db, st, q.p, cols, reply)) return false;
  sqlite3_bind_int64(q.p, static_cast<int>(cols.size()) + 1, rowid_of(*r));
  if (!run_change(s, q.p, changed, reply)) return false;
  return reread_row(s, st, row, reply) >= 0;
}

// Whether the table declares a column that is its rowid (an INTEGER PRIMARY KEY): its rows are
// then known by that key, given or chosen as SQLite chooses.
bool rowid_declared(sqlite3* db, const ServerStatement& st) {
  Stmt q;
  const char* sql =
      "SELECT count(*) = 1 AND max(pk = 1 AND upper(type) = 'INTEGER') FROM pragma_table_info(?1, ?2) "
      "WHERE pk > 0";
  if (sqlite3_prepare_v2(db, sql, -1, &q.p, nullptr) != SQLITE_OK) return true;
  sqlite3_bind_text(q.p, 1, st.base_table.c_str(), -1, SQLITE_TRANSIENT);
  sqlite3_bind_text(q.p, 2, st.base_schema.empty() ? "main" : st.base_schema.c_str(), -1, SQLITE_TRANSIENT);
  return sqlite3_step(q.p) != SQLITE_ROW || sqlite3_column_int(q.p, 0) != 0;
}

// One INSERT of the values (rowid > 0: at that rowid).
bool insert_values(SessionState& s, const ServerStatement& st, const std::vector<const RowValue*>& cols,
                   sqlite3_int64 rowid, std::uint32_t& changed, Reply& reply) {
  sqlite3* db = s.catalog.db();
  std::string sql = "INSERT INTO " + qualified(st.base_schema, st.base_table);
  if (cols.empty() && rowid <= 0) {
    sql += " DEFAULT VALUES";
  } else {
    std::string names, marks;
    for (std::size_t i = 0; i < cols.size(); ++i) {
      names += (i ? ", " : "") + quoted(st.base_columns[cols[i]->column - 1u]);
      marks += i ? ", ?" : "?";
    }
    if (rowid > 0) {
      names += (cols.empty() ? "" : ", ") + st.rowid_name;
      marks += cols.empty() ? "?" : ", ?";
    }
    sql += " (" + names + ") VALUES (" + marks + ")";
  }
  Stmt q;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q.p, nullptr) != SQLITE_OK) {
    reply = sqlite_refusal(db);
    return false;
  }
  if (!bind_values(db, st, q.p, cols, reply)) return false;
  if (rowid > 0) sqlite3_bind_int64(q.p, static_cast<int>(cols.size()) + 1, rowid);
  return run_change(s, q.p, changed, reply);
}

bool insert_row(SessionState& s, ServerStatement& st, const RowValues& values, std::uint32_t& changed, Reply& reply) {
  sqlite3* db = s.catalog.db();
  std::vector<const RowValue*> cols;
  if (!value_columns(st, values, cols, reply)) return false;
  // SQLite gives the rowid of a deleted highest row again: a row the cursor keeps may hold it,
  // deleted by another connection, and would then read as the new row. The new row goes above
  // every rowid the cursor keeps instead (a table whose rowid is a declared key keeps SQLite's
  // choice: its rows are known by that key).
  sqlite3_int64 top = 0;
  for (const Row& r : st.cursor.kept) top = std::max(top, rowid_of(r));
  const std::uint32_t before = changed;
  if (sqlite3_exec(db, "SAVEPOINT kvnpeer_add", nullptr, nullptr, nullptr) != SQLITE_OK) {
    reply = sqlite_refusal(db);
    return false;
  }
  if (!insert_values(s, st, cols, 0, changed, reply)) return false;
  if (sqlite3_last_insert_rowid(db) <= top && top < INT64_MAX && !rowid_declared(db, st)) {
    changed = before;
    sqlite3_exec(db, "ROLLBACK TO kvnpeer_add", nullptr, nullptr, nullptr);
    if (!insert_values(s, st, cols, top + 1, changed, reply)) return false;
  }
  sqlite3_exec(db, "RELEASE kvnpeer_add", nullptr, nullptr, nullptr);
  // The added row joins the result at its end, with a bookmark of its own.
  Row added;
  if (!read_by_rowid(db, st, sqlite3_last_insert_rowid(db), added, reply)) return false;
  Cursor& c = st.cursor;
  // Appended after the last row read, which must then be the result's last (a tracked result
  // open for change read its rows at execution).
  if (!added.empty() && c.keep_all && c.source_done) {
    // A kept row holding the new row's rowid (a declared key given or chosen again) was
    // deleted, by whom it may be, and is never read as the new row.
    const sqlite3_int64 rowid = rowid_of(added);
    for (std::size_t i = 0; i < c.kept.size(); ++i)
      if (rowid_of(c.kept[i]) == rowid) c.states[c.kept_first + static_cast<std::uint32_t>(i)] = kRecordDeleted;
    c.kept.push_back(std::move(added));
    c.total = static_cast<std::uint32_t>(c.kept_first + c.kept.size() - 1);
  }
  return true;
}

bool delete_row(SessionState& s, ServerStatement& st, std::uint32_t row, std::uint32_t& changed, Reply& reply) {
  sqlite3* db = s.catalog.db();
  const Row* r = kept_row(st, row);
  if (r == nullptr) {
    reply = status_error(0, kErrNoRow, "row " + std::to_string(row) + " is not in the result");
    return false;
  }
  if (deleted(st, row)) return true;
  const std::string sql =
      "DELETE FROM " + qualified(st.base_schema, st.base_table) + " WHERE " + st.rowid_name + " = ?";
  Stmt q;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &q.p, nullptr) != SQLITE_OK) {
    reply = sqlite_refusal(db);
    return false;
  }
  sqlite3_bind_int64(q.p, 1, rowid_of(*r));
  std::uint32_t n = 0;
  if (!run_change(s, q.p, n, reply)) return false;
  if (n > 0) st.cursor.states[row] = kRecordDeleted;
  changed += n;
  return true;
}

int reread_row(SessionState& s, ServerStatement& st, std::uint32_t row, Reply& reply) {
  Row* r = kept_row(st, row);
  if (r == nullptr) {
    reply = status_error(0, kErrNoRow, "row " + std::to_string(row) + " is not in the result");
    return -1;
  }
  if (deleted(st, row)) return kRefreshDeleted;
  if (!st.tracked) return 0;
  Row now;
  if (!read_by_rowid(s.catalog.db(), st, rowid_of(*r), now, reply)) return -1;
  if (now.empty()) {
    st.cursor.states[row] = kRecordDeleted;
    return kRefreshDeleted;
  }
  const bool same = std::equal(now.begin(), now.end(), r->begin(), r->end(),
                               [](const Value& a, const Value& b) { return a.kind == b.kind && a.bytes == b.bytes; });
  if (same) return 0;
  *r = std::move(now);
  return kRefreshUpdated;
}

bool begin_changes(SessionState& s, const ServerStatement& st, Changes& ch, Reply& reply) {
  sqlite3* db = s.catalog.db();
  arm_value_checks(s.catalog.checks);
  if (sqlite3_exec(db, "SAVEPOINT kvnpeer_rows", nullptr, nullptr, nullptr) != SQLITE_OK) {
    reply = sqlite_refusal(db);
    return false;
  }
  ch.kept = st.cursor.kept.size();
  ch.total = st.cursor.total;
  ch.states = st.cursor.states;
  return true;
}

void end_changes(SessionState& s, ServerStatement& st, const Changes& ch, bool keep) {
  sqlite3* db = s.catalog.db();
  if (!keep) {
    sqlite3_exec(db, "ROLLBACK TO kvnpeer_rows", nullptr, nullptr, nullptr);
    Cursor& c = st.cursor;
    c.kept.resize(std::min(c.kept.size(), ch.kept));
    c.total = ch.total;
    c.states = ch.states;
    Reply ignored;
    for (std::uint32_t row : ch.touched) reread_row(s, st, row, ignored);
  }
  sqlite3_exec(db, "RELEASE kvnpeer_rows", nullptr, nullptr, nullptr);
  s.in_transaction = sqlite3_get_autocommit(db) == 0;
}

Reply apply_changes(SessionState& s, ServerStatement& st, ChangeKind kind, const std::vector<std::uint32_t>& targets,
                    const std::vector<RowValues>& values) {
  Reply reply;
  Changes ch;
  if (!begin_changes(s, st, ch, reply)) return reply;
  std::uint32_t changed = 0;
  bool ok = true;
  if (kind == ChangeKind::kInsert) {
    for (std::size_t i = 0; ok && i < values.size(); ++i) ok = insert_row(s, st, values[i], changed, reply);
  } else {
    for (std::size_t i = 0; ok && i < targets.size(); ++i) {
      ch.touched.push_back(targets[i]);
      ok = kind == ChangeKind::kUpdate ? update_row(s, st, targets[i], values[i], changed, reply)
                                       : delete_row(s, st, targets[i], changed, reply);
    }
  }
  end_changes(s, st, ch, ok);
  if (!ok) return reply;
  ByteWriter w;
  w.bytes(status_header(0, 0, 0, 0, "")).u32(changed);
  return Reply{0, w.take()};
}

bool append_state_record(ByteWriter& w, const ServerStatement& st, std::uint32_t row, std::string& error) {
  const Row* r = row == 0 ? nullptr : cursor_row(st.cursor, row);
  std::uint16_t state = r == nullptr ? kRecordNoRow : deleted(st, row) ? kRecordDeleted : 0;
  ByteWriter rec;
  if (!append_record(rec, row, r != nullptr ? *r : Row{}, st.columns, error)) return false;
  std::vector<std::uint8_t> bytes = rec.take();
  bytes[0] = static_cast<std::uint8_t>(state >> 8);
  bytes[1] = static_cast<std::uint8_t>(state);
  w.bytes(bytes);
  return true;
}

}  // namespace kvnpeer
