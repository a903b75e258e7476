// Execute (request 2) and put data (request 7). Parameter values arrive as
// text in the server's literal forms (raw bytes for the binary kinds) and are
// bound to the SQLite statement as values, never put into the SQL text. A
// query's result stays open for the fetch requests; a procedure call answers
// with its output row or the description of its result set.
#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstdlib>
#include <string>

#include "decimal.hpp"
#include "duework.hpp"
#include "exactdec.hpp"
#include "framelog.hpp"
#include "procedures.hpp"
#include "req_handlers.hpp"
#include "req_position.hpp"
#include "valuecheck.hpp"

namespace kvnpeer {
namespace {

inline constexpr std::uint16_t kValueGiven = 0;
inline constexpr std::uint16_t kValueNull = 1;
inline constexpr std::uint16_t kValueAtExec = 2;
inline constexpr std::uint16_t kPieceData = 0;
inline constexpr std::uint16_t kPieceNull = 1;
inline constexpr std::uint16_t kPieceEnd = 3;
inline constexpr std::uint16_t kNoType = 0xFFFF;
// Bytes of data at execution one execution may gather.
inline constexpr std::size_t kMaxPutBytes = 64u << 20;
// The target of a marker that is no column's whole value: no type of its own, so the
// value binds by the kind it was sent as.
const TypeDesc kSentAsIs{kNoType, 0, 0, 0, 0, 0};
// Cursor types whose results keep every row read.
inline constexpr std::uint32_t kKeysetDriven = 1;
inline constexpr std::uint32_t kStatic = 3;

// A value as sent, in place in the request body: text up to its NUL for most
// kinds, raw bytes for binary. Both are checked against the bytes the body holds.
std::string_view value_view(ByteReader& body, std::uint32_t code, std::uint32_t length) {
  if (is_binary_type(code)) {
    auto b = body.bytes(length);
    return std::string_view(reinterpret_cast<const char*>(b.data()), b.size());
  }
  std::string_view t = body.text_nul();
  if (t.size() > length) throw WireError("a value text is longer than its length field");
  return t;
}

bool parse_int(const std::string& s, sqlite3_int64& out) {
  const char* b = s.data();
  const char* e = b + s.size();
  if (b != e && *b == '+') ++b;
  auto r = std::from_chars(b, e, out);
  return b != e && r.ec == std::errc() && r.ptr == e;
}

// A decimal number ([+-]digits[.digits][e[+-]digits]) alone: no blanks, no "nan", "inf"
// or hexadecimal, which strtod would read.
bool parse_double(const std::string& s, double& out) {
  if (s.empty() || s.find_first_not_of("0123456789+-.eE") != std::string::npos) return false;
  char* end = nullptr;
  out = std::strtod(s.c_str(), &end);
  return end == s.c_str() + s.size();
}

// Whether a decimal text has at most the significant digits a double keeps exactly.
bool double_keeps(const std::string& s) {
  Decimal d;
  if (!parse_decimal(s, d)) return false;
  strip(d);
  return d.digits.size() <= kExactNumberDigits;
}

}  // namespace

// Binds one value by the kind it was sent as and the kind of what its marker
// stands for: numbers as numbers, dates and times in SQLite's ISO text. A held
// value's bytes are read in place (a long value is not copied once more).
int bind_value(sqlite3_stmt* st, int index, const ParamValue& v, const TypeDesc& target, bool held) {
  if (v.null) return sqlite3_bind_null(st, index);
  const auto keep = held ? SQLITE_STATIC : SQLITE_TRANSIENT;
  const std::uint32_t code = v.code == kNoType ? kSvEChar : v.code;
  if (is_binary_type(code)) return sqlite3_bind_blob64(st, index, v.data.data(), v.data.size(), keep);
  if (v.data.empty()) {
    // Nothing to read a number or date from.
    bool text = code == kSvEChar || (server_type(code) && (server_type(code)->kinds & kKindChar));
    return text ? sqlite3_bind_text(st, index, "", 0, SQLITE_STATIC) : sqlite3_bind_null(st, index);
  }
  const bool char_code = code == kSvEChar || (server_type(code) && (server_type(code)->kinds & kKindChar));
  const std::uint32_t as = char_code ? target.code : code;
  std::string iso;
  const bool dated = is_datetime_type(as) && digits_to_datetime(as, v.data, iso);
  // A boolean word, a date or time and a decimal go in the canonical form of the column's
  // type; a text with none goes as it came, for the column's check to refuse. A number
  // of any type for a decimal goes at the decimal's scale, as the server keeps it.
  const bool to_decimal =
      is_decimal_type(target.code) && (is_integer_type(as) || is_real_type(as) || is_decimal_type(as));
  if (char_code || as == target.code || to_decimal || (dated && is_datetime_type(target.code))) {
    std::int64_t i = 0;
    std::string text;
    switch (canonical_parameter(target, dated ? std::string_view(iso) : std::string_view(v.data), i, text)) {
      case 1:
        return sqlite3_bind_int64(st, index, i);
      case 2:
        // A decimal goes as the text of its digits at the scale (a column of an older file
        // that keeps SQLite's numbers makes its number of it).
        return sqlite3_bind_text64(st, index, text.data(), text.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
      default:
        if (is_decimal_type(target.code))
          return sqlite3_bind_text64(st, index, v.data.data(), v.data.size(), keep, SQLITE_UTF8);
        break;
    }
  }
  if (dated) return sqlite3_bind_text64(st, index, iso.data(), iso.size(), SQLITE_TRANSIENT, SQLITE_UTF8);
  sqlite3_int64 n = 0;
  double d = 0;
  const bool numeric_target = is_integer_type(as) || is_real_type(as) || as == 17;
  if (numeric_target && parse_int(v.data, n)) return sqlite3_bind_int64(st, index, n);
  // A decimal keeps a text with more digits than a double holds; a real target
  // takes any number text (a double's exact text has up to 17 digits and an exponent).
  if ((is_real_type(as) || (as == kSvDecimal && double_keeps(v.data))) && parse_double(v.data, d))
    return sqlite3_bind_double(st, index, d);
  return sqlite3_bind_text64(st, index, v.data.data(), v.data.size(), keep, SQLITE_UTF8);
}

namespace {

Value to_value(const ParamValue& v, const TypeDesc& target) {
  if (v.null) return Value{};
  if (is_binary_type(v.code)) return Value{Value::Blob, v.data};
  std::string iso;
  const std::uint32_t as = v.code == kSvEChar || v.code == kNoType ? target.code : v.code;
  if (is_datetime_type(as) && digits_to_datetime(as, v.data, iso)) return Value{Value::Text, iso};
  return Value{Value::Text, v.data};
}

}  // namespace

Reply write_refused(SessionState& s, const WriteRefusal& r) {
  if (!r.trace.empty() && s.log) s.log->note(s.serial, r.trace);
  return status_error(r.fault.sqlcode, r.fault.number, r.message);
}

namespace {

Reply sqlite_error(sqlite3* db, bool timed_out, std::uint32_t timeout) {
  if (timed_out)
    return status_error(kSqlTimeout, kErrTimeout, "query timed out after " + std::to_string(timeout) + " s");
  const ServerFault f = server_fault(db);
  return status_error(f.sqlcode, f.number, sqlite3_errmsg(db));
}

ByteWriter ok_header(std::uint32_t rows, std::uint32_t columns, const std::string& cursor) {
  ByteWriter w;
  w.bytes(status_header(0, 0, 0, 0, ""));
  w.u16(0).u16(0).u32(rows).u32(columns).text_nul(cursor);
  return w;
}

// Opens the result of `source` and reads its first row, so that a query that
// fails or times out does so at execution.
// A statement that writes rows (RETURNING) is read to its end and its rows kept: its
// writes are all done by the first step, and the savepoint of the value checks can close
// only once no statement writes.
bool open_result(sqlite3* db, ServerStatement& st, sqlite3_stmt* source, std::string& error, bool& timed_out,
                 bool writes = false) {
  auto start = [&] {
    Cursor& c = st.cursor;
    c.source = source;
    c.open = true;
    c.keep_all = writes || st.cursor_type == kKeysetDriven || st.cursor_type == kStatic || open_for_change(st);
    c.max_rows = writes ? 0 : st.max_rows;
  };
  start();
  QueryClock clock(db, st.timeout);
  StepResult r = cursor_window(db, st, 1, writes ? UINT32_MAX : 1, clock, error);
  if (r == StepResult::Error && schema_read_again(db, sqlite3_errcode(db))) {
    // Once more, against the schema as it now is; no row was read.
    st.close_cursor();
    start();
    error.clear();
    r = cursor_window(db, st, 1, writes ? UINT32_MAX : 1, clock, error);
  }
  if (writes && !failed(r)) {
    Cursor& c = st.cursor;
    c.max_rows = st.max_rows;
    if (c.max_rows != 0 && c.kept.size() > c.max_rows) c.kept.resize(c.max_rows);
    c.total = static_cast<std::uint32_t>(c.kept.size());
  }
  if (failed(r)) {
    timed_out = r == StepResult::TimedOut;
    st.close_cursor();
    return false;
  }
  return !open_for_change(st) || settle_tracked(db, st, error, timed_out);
}

Reply run_procedure(SessionState& s, ServerStatement& st) {
  sqlite3* db = s.catalog.db();
  const Procedure& proc = *st.proc;
  // The parameters, and after them the value a procedure returns.
  std::vector<Value> args(proc.params.size() + (proc.returns != nullptr ? 1 : 0));
  const std::size_t first_marker = st.call_returns ? 1 : 0;
  std::size_t marker = first_marker;
  for (std::size_t i = 0; i < proc.params.size(); ++i) {
    if (!st.call_args[i].marker) {
      args[i] = st.call_args[i].literal;
      continue;
    }
    const ParamValue& v = st.values[marker];
    if (proc.params[i].iotype != kParamOut) args[i] = to_value(v, st.params[marker].type);
    ++marker;
  }
  if (proc.result_sql != nullptr) {
    sqlite3_finalize(st.proc_stmt);
    st.proc_stmt = nullptr;
    if (sqlite3_prepare_v2(db, proc.result_sql, -1, &st.proc_stmt, nullptr) != SQLITE_OK)
      return sqlite_error(db, false, 0);
    int index = 1;
    for (std::size_t i = 0; i < proc.params.size(); ++i) {
      if (proc.params[i].iotype == kParamOut) continue;
      ParamValue pv;
      pv.null = args[i].kind == Value::Null;
      pv.data = args[i].bytes;
      pv.code = args[i].kind == Value::Integer ? 26 : args[i].kind == Value::Real ? 10 : 0;
      bind_value(st.proc_stmt, index++, pv, map_declared_type(proc.params[i].declared));
    }
    st.columns = describe_columns(db, st.proc_stmt, proc.result_sql);
    std::string error;
    bool timed_out = false;
    if (!open_result(db, st, st.proc_stmt, error, timed_out))
      return timed_out ? status_error(kSqlTimeout, kErrTimeout, error) : status_error(0, kErrProcedure, error);
    ByteWriter w = ok_header(0, static_cast<std::uint32_t>(st.columns.size()), st.cursor_name);
    for (const ColumnDesc& c : st.columns) append_column_desc(w, c);
    return Reply{0, w.take()};
  }
  std::string error;
  if (!proc.body(args, error)) return status_error(0, kErrProcedure, error);
  // The output row: one entry per OUT or INOUT marker, in marker order; the
  // value returned first when a marker takes it.
  ByteWriter row;
  std::uint32_t outputs = 0;
  if (st.call_returns) {
    const ParamDesc& d = st.params[0];
    ColumnDesc c;
    c.type = d.type;
    row.u16(static_cast<std::uint16_t>(d.type.code)).text_nul(record_text(c, args.back()));
    ++outputs;
  }
  marker = first_marker;
  for (std::size_t i = 0; i < proc.params.size(); ++i) {
    if (!st.call_args[i].marker) continue;
    const ParamDesc& d = st.params[marker++];
    if (proc.params[i].iotype == kParamIn) continue;
    ColumnDesc c;
    c.type = d.type;
    row.u16(static_cast<std::uint16_t>(d.type.code)).text_nul(record_text(c, args[i]));
    ++outputs;
  }
  st.columns.clear();
  ByteWriter w = ok_header(0, outputs, st.cursor_name);
  w.bytes(row.data());
  return Reply{0, w.take()};
}

// Runs the statement with the values gathered for it and builds the reply.
Reply run_execution(SessionState& s, ServerStatement& st) {
  sqlite3* db = s.catalog.db();
  if (db == nullptr) return status_error(0, kErrNoStatement, "no catalog is open");
  // The statement's query time-out, when it has one, bounds the lock waits of the execution.
  lock_deadline_from_timeout(st.timeout);
  s.txn_ran = true;
  Reply reply;
  if (!st.literal_fault.empty()) return status_error(0, kErrOutOfRange, st.literal_fault);
  if (st.proc != nullptr) {
    reply = run_procedure(s, st);
  } else if (st.stmt == nullptr) {
    // The empty statement: nothing runs, no row changes.
    reply = Reply{0, ok_header(0, 0, st.cursor_name).take()};
  } else {
    sqlite3_reset(st.stmt);
    sqlite3_clear_bindings(st.stmt);
    if (!st.current_of.empty() && !bind_current_of(s, st, reply)) return reply;
    for (std::size_t i = 0; i < st.values.size(); ++i) {
      if (sqlite3_bind_parameter_count(st.stmt) < static_cast<int>(i + 1)) break;
      // The values stay as they are until the statement is bound again: an execute closes
      // the result before it changes them, and pieces of data come only after an execute.
      // A marker takes its column's type only where it is the whole value written into the
      // column; in a comparison, arithmetic or a function it keeps the type it was sent as
      // (1.505 compared with a DECIMAL(9,2) is 1.505, not 1.51).
      const TypeDesc& target = st.params[i].whole ? st.params[i].type : kSentAsIs;
      if (bind_value(st.stmt, static_cast<int>(i + 1), st.values[i], target, true) != SQLITE_OK) {
        reply = status_error(0, kErrParameter,
                             "parameter " + std::to_string(i + 1) + ": " + std::string(sqlite3_errmsg(db)));
        return reply;
      }
    }
    // A statement that may write rows runs inside the value checks' savepoint: a value
    // its column refuses undoes the statement (valuecheck.hpp).
    const bool writes = writes_rows(st.stmt);
    WriteRefusal refusal;
    if (writes && !open_checked_write(s.catalog.checks, refusal)) return write_refused(s, refusal);
    bool ran = false;
    if (!st.columns.empty()) {
      std::string error;
      bool timed_out = false;
      if (!open_result(db, st, st.stmt, error, timed_out, writes)) {
        const ServerFault f = server_fault(db);
        reply = timed_out ? status_error(kSqlTimeout, kErrTimeout, error) : status_error(f.sqlcode, f.number, error);
      } else {
        ran = true;
        reply = Reply{0, ok_header(0, static_cast<std::uint32_t>(st.columns.size()), st.cursor_name).take()};
      }
    } else {
      int rc;
      bool timed_out;
      {
        QueryClock clock(db, st.timeout);
        while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
        }
        if (schema_read_again(db, rc)) {
          // Once more, against the schema as it now is: SQLITE_SCHEMA comes before any change.
          sqlite3_reset(st.stmt);
          while ((rc = sqlite3_step(st.stmt)) == SQLITE_ROW) {
          }
        }
        timed_out = clock.expired();
      }
      if (const std::string mine = own_open_results(s, rc); rc != SQLITE_DONE && !mine.empty()) {
        reply = status_error(0, SQLITE_LOCKED, mine);
      } else if (rc != SQLITE_DONE) {
        reply = sqlite_error(db, timed_out, st.timeout);
      } else {
        ran = true;
        const bool counts = st.action == kActionInsert || st.action == kActionUpdate || st.action == kActionDelete;
        const auto rows = counts ? static_cast<std::uint32_t>(sqlite3_changes64(db)) : 0u;
        reply = Reply{0, ok_header(rows, 0, st.cursor_name).take()};
      }
      sqlite3_reset(st.stmt);
    }
    if (writes && !close_checked_write(s.catalog.checks, ran, st.made, refusal)) {
      st.close_cursor();
      reply = write_refused(s, refusal);
    }
  }
  s.in_transaction = sqlite3_get_autocommit(db) == 0;
  return reply;
}

}  // namespace

Reply serve_execute(SessionState& s, ByteReader& body) {
  const std::string cursor_name(body.text_nul());
  const std::uint32_t id = body.u32();
  const std::uint32_t cursor_type = body.u32();
  const std::uint32_t concurrency = body.u32();  // read-only (1) refuses changes through the result
  body.u16();                                    // statement action: the server's own from prepare counts
  const std::uint32_t count = body.u32();
  const std::uint32_t max_rows = body.u32();
  const std::uint32_t timeout = body.u32();

  // Each record has at least 12 bytes (a binary value may be empty); a count
  // the body cannot hold is malformed.
  if (count > body.remaining() / 12) throw WireError("parameter count beyond the body");
  struct Record {
    std::uint16_t flag, iotype, number;
    std::uint32_t code;
    std::string data;
  };
  std::vector<Record> records;
  records.reserve(count);
  for (std::uint32_t i = 0; i < count; ++i) {
    Record r;
    r.flag = body.u16();
    r.iotype = body.u16();
    r.code = body.u16();
    r.number = body.u16();
    const std::uint32_t length = body.u32();
    r.data = std::string(value_view(body, r.code, length));
    records.push_back(std::move(r));
  }

  ServerStatement* st = find_statement(s, id);
  if (st == nullptr) return status_error(0, kErrNoStatement, "no statement " + std::to_string(id));
  st->close_cursor();
  st->pending.clear();
  st->pending_bytes = 0;
  if (!cursor_name.empty()) st->cursor_name = cursor_name;
  st->cursor_type = cursor_type;
  st->concurrency = concurrency;
  st->max_rows = max_rows;
  st->timeout = timeout;
  st->values.assign(st->params.size(), ParamValue{});

  for (Record& r : records) {
    if (r.number < 1 || r.number > st->params.size())
      return status_error(0, kErrParameter,
                          "parameter number " + std::to_string(r.number) + " is not one of the " +
                              std::to_string(st->params.size()) + " markers");
    ParamValue& v = st->values[r.number - 1u];
    if (v.given) return status_error(0, kErrParameter, "parameter " + std::to_string(r.number) + " came twice");
    if (r.flag > kValueAtExec)
      return status_error(0, kErrParameter,
                          "parameter " + std::to_string(r.number) + ": value flag " + std::to_string(r.flag));
    v.given = true;
    v.iotype = r.iotype;
    v.code = r.code;
    v.null = r.flag != kValueGiven;
    v.data = std::move(r.data);
    if (r.flag == kValueAtExec) {
      v.at_exec = true;
      v.data.clear();  // the value is the pieces alone, counted against the limit
      v.null = true;   // until a piece comes
      v.code = kNoType;
      st->pending.push_back(r.number);
    }
  }
  // Every marker that takes a value must have one; outputs and the result-set mark need none.
  for (std::size_t i = 0; i < st->params.size(); ++i) {
    const ParamDesc& d = st->params[i];
    if (d.type.code == kResultSetType || d.iotype == kParamOut) continue;
    if (!st->values[i].given)
      return status_error(0, kErrParameter, "parameter " + std::to_string(i + 1) + " has no value");
  }
  if (s.log)
    s.log->note(s.serial, "execute statement " + std::to_string(id) + " with " + std::to_string(records.size()) +
                              " parameters" + (st->pending.empty() ? "" : ", waiting for data"));
  if (!st->pending.empty()) return Reply{0, status_header(0, 0, 0, 1, "")};
  return run_execution(s, *st);
}

void give_up_put_data(SessionState& s, std::uint32_t id) {
  ServerStatement* st = find_statement(s, id);
  if (st == nullptr || st->pending.empty()) return;
  st->pending.clear();
  if (s.log) s.log->note(s.serial, "data at execution for statement " + std::to_string(id) + " given up");
}

Reply serve_put_data(SessionState& s, ByteReader& body) {
  const std::uint32_t id = body.u32();
  const std::uint16_t kind = body.u16();
  const std::uint16_t code = body.u16();
  const std::uint16_t number = body.u16();
  body.u32();  // always 0
  const std::uint32_t length = body.u32();
  // The piece stays in the request frame until it is appended: one copy.
  const std::string_view data = value_view(body, code, length);

  ServerStatement* st = find_statement(s, id);
  if (st == nullptr) return status_error(0, kErrNoStatement, "no statement " + std::to_string(id));
  auto it = std::find(st->pending.begin(), st->pending.end(), number);
  if (it == st->pending.end())
    return status_error(0, kErrPutData, "parameter " + std::to_string(number) + " does not wait for data");
  ParamValue& v = st->values[number - 1u];
  auto fail = [&](const std::string& message) {
    // The execution cannot go on: forget it.
    st->pending.clear();
    return status_error(0, kErrPutData, message);
  };
  switch (kind) {
    case kPieceData:
      if (v.null_piece) return fail("parameter " + std::to_string(number) + " already had a NULL piece");
      if (st->pending_bytes + data.size() > kMaxPutBytes)
        return fail("data at execution beyond " + std::to_string(kMaxPutBytes) + " bytes");
      st->pending_bytes += data.size();
      // Growing by four: fewer copies of a long value (the room not yet written to costs
      // no memory for a block this size).
      if (v.data.size() + data.size() > v.data.capacity())
        v.data.reserve(std::min(kMaxPutBytes, std::max(v.data.size() + data.size(), 4 * v.data.capacity())));
      v.data.append(data);
      v.null = false;
      if (code != kNoType) v.code = code;
      return ok_reply();
    case kPieceNull:
      if (!v.null) return fail("a NULL piece after data for parameter " + std::to_string(number));
      v.null = true;
      v.null_piece = true;  // no data may follow
      return ok_reply();
    case kPieceEnd:
      st->pending.erase(it);
      if (!st->pending.empty()) return Reply{0, status_header(0, 0, 0, 1, "")};
      if (s.log) s.log->note(s.serial, "all data at execution came for statement " + std::to_string(id));
      return run_execution(s, *st);
    default:
      return fail("piece kind " + std::to_string(kind) + " is not 0, 1 or 3");
  }
}

}  // namespace kvnpeer
