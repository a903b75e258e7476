// Fetch next records (4), fetch scroll (5) and long data (6) over the open
// result of a server statement. Records are in the fetch record format. A
// forward-only or dynamic result is stepped as the requests arrive and keeps
// only the rows of its last batch or rowset (a forward-only one also reads its
// next batch ahead between requests); a static or keyset result keeps every
// row it has read.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "framelog.hpp"
#include "req_handlers.hpp"
#include "req_position.hpp"
#include "valuecheck.hpp"

namespace kvnpeer {
namespace {

// Bytes of records one reply may carry.
inline constexpr std::size_t kReplyBudget = 8u << 20;
inline constexpr std::uint32_t kForwardOnly = 0;
// Bytes a streamed reply grows by at a time: below the size where the C library
// zeroes with a string instruction, whose start-up costs more than its loop.
inline constexpr std::uint32_t kGrowthBytes = 2048;

enum Orientation : std::uint16_t {
  kNext = 1,
  kFirst = 2,
  kLast = 3,
  kPrior = 4,
  kAbsolute = 5,
  kRelative = 6,
  kBookmark = 8,
};

// A failed step ends the result; the reply says why.
Reply step_failure(ServerStatement& st, StepResult r, const std::string& error, sqlite3* db) {
  st.close_cursor();
  if (r == StepResult::TimedOut)
    return status_error(kSqlTimeout, kErrTimeout, "query timed out after " + std::to_string(st.timeout) + " s");
  const ServerFault f = server_fault(db);
  return status_error(f.sqlcode, f.number, error);
}

Reply no_open_result(std::uint32_t id) {
  return status_error(0, kErrNoResult, "statement " + std::to_string(id) + " has no open result");
}

// Records of rows first.. (at most count of them) that the cursor holds; the
// number written, or -1 with a message when a value does not fit.
long append_rows(ByteWriter& w, const ServerStatement& st, std::uint64_t first, std::uint64_t count,
                 std::string& error) {
  RecordPlan plan;
  plan_records(st.columns, plan);
  long n = 0;
  for (std::uint64_t row = first; row < first + count; ++row, ++n) {
    const Row* r = cursor_row(st.cursor, row);
    if (r == nullptr) break;
    const std::size_t start = w.size();
    if (!append_record(w, static_cast<std::uint32_t>(row), *r, st.columns, plan, error)) return -1;
    // A row deleted through the result says so wherever it comes back (its values are
    // what it held); the state shares its four bytes with the pointer's high half.
    auto it = st.cursor.states.find(static_cast<std::uint32_t>(row));
    if (it != st.cursor.states.end() && it->second == kRecordDeleted)
      w.set_u32(start, (std::uint32_t{kRecordDeleted} << 16) | static_cast<std::uint32_t>(row >> 16));
  }
  return n;
}

// Records go from SQLite straight into the reply, no row kept, where no request changes
// rows through the result: a forward-only read-only result without long columns (a
// long-data request reads the kept row). What asks for such rows again (a refresh, a
// fetch by bookmark, WHERE CURRENT OF) reads them anew (cursor_recall).
bool streams(const ServerStatement& st) {
  if (st.cursor_type != kForwardOnly || st.concurrency != 1 || open_for_change(st)) return false;
  return std::none_of(st.columns.begin(), st.columns.end(),
                      [](const ColumnDesc& c) { return is_long_type(c.type.code); });
}

// Streams up to `count` records of the rows after the source's position into `w`.
StepResult stream_rows(sqlite3* db, ServerStatement& st, ByteWriter& w, std::uint32_t count, const QueryClock& clock,
                       std::uint32_t& done, bool& too_long, std::string& error,
                       const std::function<bool()>* waiting = nullptr) {
  too_long = false;
  plan_records(st.columns, st.cursor.plan);
  const RecordPlan& plan = st.cursor.plan;
  // The reply grows by room for several records at once (one size change and one
  // zeroing for them); what the rows did not fill is cut off at the end.
  std::uint8_t* at = nullptr;
  std::uint32_t room = 0, left = count;
  auto put = [&](std::uint32_t row) {
    if (room == 0) {
      room = std::min(left, std::max<std::uint32_t>(1, kGrowthBytes / plan.size));
      at = w.grow(std::size_t{plan.size} * room);
    }
    --room;
    --left;
    too_long = !write_source_record(at, row, st.cursor.source, st.columns, plan, error);
    at += plan.size;
    return !too_long;
  };
  const StepResult r = cursor_stream(db, st, count, clock, put, done, error, waiting);
  w.truncate(w.size() - std::size_t{plan.size} * (room + (too_long ? 1 : 0)));
  return r;
}

std::uint32_t known_total(const Cursor& c) { return c.total ? *c.total : 0; }

// After a full batch of a forward-only read-only result the next one is likely
// asked for next, so it may be read while the client takes this one.
void announce_ahead(SessionState& s, const ServerStatement& st, std::uint32_t id, std::uint32_t wanted) {
  const Cursor& c = st.cursor;
  if (wanted > 1 && st.cursor_type == kForwardOnly && st.concurrency == 1 && !c.keep_all && !c.total) {
    s.ahead_statement = id;
    s.ahead_rows = wanted;
  }
}

// Keeps a reply built ahead for the next fetch of statement id, from row first.
void keep_ready(SessionState& s, std::uint32_t id, std::uint32_t first, std::uint32_t rows, ByteWriter& w,
                bool streamed) {
  s.ready_statement = id;
  s.ready_first = first;
  s.ready_rows = rows;
  s.ready_after = s.request_index;
  s.ready_reply = w.take();
  s.ready_streamed = streamed;
}

}  // namespace

Reply serve_fetch_next(SessionState& s, ByteReader& body) {
  const std::uint32_t id = body.u32();
  std::uint32_t wanted = body.u32();
  ServerStatement* st = find_statement(s, id);
  if (st == nullptr) return status_error(0, kErrNoStatement, "no statement " + std::to_string(id));
  Cursor& c = st->cursor;
  if (!c.open) return no_open_result(id);
  sqlite3* db = s.catalog.db();
  const std::uint32_t record = record_size(st->columns);
  // A count of 0 would read as the end of the result; a large one is cut to one reply.
  wanted = std::clamp<std::uint32_t>(wanted, 1, std::max<std::uint32_t>(1, kReplyBudget / record));

  const std::uint32_t first = c.next;
  if (s.ready_statement == id && s.ready_after + 1 == s.request_index && s.ready_first == first &&
      s.ready_rows == wanted && !s.ready_reply.empty()) {
    // Built ahead from the rows this request asks for, nothing having come between.
    cursor_drop_before(c, first);
    c.next = first + wanted;
    note_block(c, first, wanted);
    announce_ahead(s, *st, id, wanted);
    s.ready_statement = 0;
    return Reply{0, std::move(s.ready_reply)};
  }
  const std::vector<std::uint8_t> header = status_header(0, 0, 0, 0, "");
  // A batch begun ahead, straight from SQLite, goes on where it stopped.
  std::uint32_t have = 0;
  ByteWriter w;
  if (s.ready_statement == id && s.ready_after + 1 == s.request_index && s.ready_first == first && s.ready_streamed &&
      s.ready_rows < wanted && !s.ready_reply.empty() && cursor_at_source(c, std::uint64_t{first} + s.ready_rows)) {
    have = s.ready_rows;
    w.adopt(std::move(s.ready_reply));
  }
  s.ready_statement = 0;
  // Not used: its storage serves the reply built now.
  if (s.ready_reply.capacity() > s.reply_store.capacity()) s.reply_store = std::move(s.ready_reply);
  s.ready_reply.clear();
  std::string error;
  QueryClock clock(db, st->timeout);
  // A forward-only result never goes back: the rows before this batch (the last
  // one) leave the window, which may already hold this batch, read ahead.
  if (st->cursor_type == kForwardOnly) cursor_drop_before(c, first);
  if (have != 0 || (streams(*st) && cursor_at_source(c, first))) {
    if (have == 0) {
      w = ByteWriter(take_reply_store(s));
      w.reserve(header.size() + 8 + std::size_t{record} * std::min<std::uint32_t>(wanted, 1024));
      w.bytes(header).u32(first).u32(0);
    }
    std::uint32_t done = 0;
    bool too_long = false;
    const StepResult r = stream_rows(db, *st, w, wanted - have, clock, done, too_long, error);
    const std::uint32_t n = have + done;
    if (too_long || failed(r) || n == 0) s.reply_store = w.take();  // not the reply: kept for the next
    if (too_long) return status_error(0, record_refused_type() ? kErrBadDateTime : kErrValueSize, error);
    if (failed(r)) return step_failure(*st, r, error, db);
    c.next = first + n;
    note_block(c, first, n);
    if (n == 0) {
      ByteWriter end;
      end.bytes(status_header(0, kSqlNotFound, 0, 0, "")).u32(first).u32(0);
      return Reply{0, end.take()};
    }
    w.set_u32(header.size() + 4, n);
    if (n == wanted) announce_ahead(s, *st, id, wanted);
    return Reply{0, w.take()};
  }
  StepResult r = cursor_window(db, *st, first, std::uint64_t{first} + wanted - 1, clock, error);
  if (failed(r)) return step_failure(*st, r, error, db);
  // The records go straight into the reply, behind the header and a count set
  // once it is known.
  w = ByteWriter(take_reply_store(s));
  w.reserve(header.size() + 8 + std::size_t{record} * std::min<std::size_t>(wanted, c.kept.size()));
  w.bytes(header).u32(first).u32(0);
  const long n = append_rows(w, *st, first, wanted, error);
  if (n <= 0) s.reply_store = w.take();  // not the reply: kept for the next
  if (n < 0) return status_error(0, record_refused_type() ? kErrBadDateTime : kErrValueSize, error);
  c.next = first + static_cast<std::uint32_t>(n);
  note_block(c, first, static_cast<std::uint32_t>(n));
  if (n == 0) {
    ByteWriter end;
    end.bytes(status_header(0, kSqlNotFound, 0, 0, "")).u32(first).u32(0);
    return Reply{0, end.take()};
  }
  w.set_u32(header.size() + 4, static_cast<std::uint32_t>(n));
  if (static_cast<std::uint32_t>(n) == wanted) announce_ahead(s, *st, id, wanted);
  return Reply{0, w.take()};
}

void read_ahead(SessionState& s, const std::function<bool()>& waiting) {
  const std::uint32_t id = s.ahead_statement;
  const std::uint32_t rows = s.ahead_rows;
  s.ahead_statement = 0;
  s.ahead_rows = 0;
  ServerStatement* st = id != 0 ? find_statement(s, id) : nullptr;
  if (st == nullptr || s.catalog.db() == nullptr) return;
  Cursor& sc = st->cursor;
  // The last batch is not needed again (see streams): it leaves the window first.
  if (streams(*st)) cursor_drop_before(sc, sc.next);
  if (streams(*st) && cursor_at_source(sc, sc.next) && !sc.total && sc.ahead_stop == StepResult::Row) {
    // The records of the next batch go straight into its reply, as many as come before
    // the next request does.
    ByteWriter w(take_reply_store(s));
    const std::vector<std::uint8_t> header = status_header(0, 0, 0, 0, "");
    w.reserve(header.size() + 8 + std::size_t{record_size(st->columns)} * rows);
    w.bytes(header).u32(sc.next).u32(0);
    QueryClock clock(s.catalog.db(), st->timeout);
    std::string error;
    std::uint32_t done = 0;
    bool too_long = false;
    stream_rows(s.catalog.db(), *st, w, rows, clock, done, too_long, error, &waiting);
    // A value too long is met again by the fetch, which reads the rows anew.
    if (too_long || done == 0) {
      s.reply_store = w.take();
      return;
    }
    w.set_u32(header.size() + 4, done);
    keep_ready(s, id, sc.next, done, w, true);
    return;
  }
  cursor_read_ahead(s.catalog.db(), *st, rows, waiting);
  // With the whole batch there, its reply is built too, unless a request waits.
  const Cursor& c = st->cursor;
  if (cursor_row(c, std::uint64_t{c.next} + rows - 1) == nullptr || waiting()) return;
  ByteWriter w(take_reply_store(s));
  const std::vector<std::uint8_t> header = status_header(0, 0, 0, 0, "");
  w.reserve(header.size() + 8 + std::size_t{record_size(st->columns)} * rows);
  w.bytes(header).u32(c.next).u32(rows);
  std::string error;
  if (append_rows(w, *st, c.next, rows, error) != static_cast<long>(rows)) {
    s.reply_store = w.take();
    return;
  }
  keep_ready(s, id, c.next, rows, w, false);
}

Reply serve_fetch_scroll(SessionState& s, ByteReader& body) {
  const std::uint32_t id = body.u32();
  const std::uint16_t orientation = body.u16();
  const std::uint16_t use_bookmarks = body.u16();
  const auto offset = static_cast<std::int32_t>(body.u32());
  const std::uint32_t rowset_wanted = body.u32();
  body.u32();  // cursor type: fixed at execution
  body.u32();  // concurrency
  const std::uint32_t ncols = body.u32();
  if (ncols > body.remaining() / 4) throw WireError("column count beyond the body");
  std::vector<std::uint32_t> cols(ncols);
  for (auto& v : cols) v = body.u32();
  const std::uint32_t max_rows = body.u32();

  ServerStatement* st = find_statement(s, id);
  if (st == nullptr) return status_error(0, kErrNoStatement, "no statement " + std::to_string(id));
  Cursor& c = st->cursor;
  if (!c.open) return no_open_result(id);
  for (std::uint32_t col : cols)
    if (col < 1 || col > st->columns.size())
      return status_error(0, kErrParameter, "column " + std::to_string(col) + " is not in the result");
  const std::uint32_t rowset = std::max<std::uint32_t>(rowset_wanted, 1);
  if (rowset > kReplyBudget / record_size(st->columns))
    return status_error(0, kErrRowset, "a rowset of " + std::to_string(rowset_wanted) + " rows does not fit one reply");
  if (st->cursor_type == kForwardOnly && orientation != kNext)
    return status_error(0, kErrForwardOnly, "the result of statement " + std::to_string(id) + " is forward-only");
  if (max_rows != 0 && !c.total && c.read <= max_rows && (c.max_rows == 0 || max_rows < c.max_rows))
    c.max_rows = max_rows;
  sqlite3* db = s.catalog.db();
  std::string error;
  QueryClock clock(db, st->timeout);

  // The number of rows, reading to the end when it is needed.
  StepResult r = StepResult::Row;
  auto total = [&]() -> std::int64_t {
    r = cursor_total(db, *st, clock, error);
    return c.total ? static_cast<std::int64_t>(*c.total) : 0;
  };
  // Rowset positions: 0 before the start; INT64_MAX after the end.
  constexpr std::int64_t kAfter = INT64_MAX;
  const bool after_end = c.total && c.rowset_start > *c.total;
  const std::int64_t cur = after_end ? kAfter : c.rowset_start;
  const std::int64_t size = rowset;
  std::int64_t start = 0;
  switch (orientation) {
    case kNext:
      start = after_end ? kAfter : c.next;
      break;
    case kFirst:
      start = 1;
      break;
    case kLast: {
      std::int64_t n = total();
      start = n == 0 ? 0 : std::max<std::int64_t>(1, n - size + 1);
      break;
    }
    case kPrior:
      if (after_end) {
        std::int64_t n = total();
        start = n == 0 ? 0 : std::max<std::int64_t>(1, n - size + 1);
      } else {
        start = cur <= 1 ? 0 : std::max<std::int64_t>(1, cur - size);
      }
      break;
    case kAbsolute:
      if (offset < 0) {
        std::int64_t n = total();
        std::int64_t back = -static_cast<std::int64_t>(offset);
        start = back <= n ? n - back + 1 : back > size ? 0 : 1;
      } else {
        start = offset;
      }
      break;
    case kRelative:
      if (cur == 0) {
        start = offset > 0 ? offset : 0;
      } else {
        std::int64_t base = after_end ? total() + 1 : cur;
        std::int64_t t = base + offset;
        if (after_end && offset >= 0) t = kAfter;
        start = t >= 1 ? t : (-static_cast<std::int64_t>(offset) > size ? 0 : 1);
      }
      break;
    case kBookmark:
      if (use_bookmarks == 0) return status_error(0, kErrOrientation, "bookmarks are not in use");
      // The offset is the bookmark (a row number) plus the caller's offset.
      start = offset >= 1 ? offset : 0;
      break;
    default:
      return status_error(0, kErrOrientation, "fetch orientation " + std::to_string(orientation) + " is not known");
  }
  if (failed(r)) return step_failure(*st, r, error, db);

  ByteWriter w;
  c.rowset_size = rowset;
  note_block(c, 0, 0);
  if (start == 0) {
    c.rowset_start = 0;
    c.next = 1;
    w.bytes(status_header(0, kSqlNotFound, 0, 0, "")).u32(0).u32(known_total(c));
    return Reply{0, w.take()};
  }
  // Records go into the reply behind the header and room for the two numbers,
  // which are set once known.
  const std::vector<std::uint8_t> header = status_header(0, 0, 0, 0, "");
  ByteWriter records(take_reply_store(s));
  long n = 0;
  if (start != kAfter && start <= UINT32_MAX) {
    r = cursor_window(db, *st, static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(start + size - 1), clock,
                      error);
    if (failed(r)) return step_failure(*st, r, error, db);
    records.reserve(header.size() + 8 +
                    std::size_t{record_size(st->columns)} * std::min<std::size_t>(rowset, c.kept.size()));
    records.bytes(header).u32(0).u32(0);
    n = append_rows(records, *st, static_cast<std::uint64_t>(start), static_cast<std::uint64_t>(size), error);
    if (n < 0) s.reply_store = records.take();
    if (n < 0) return status_error(0, record_refused_type() ? kErrBadDateTime : kErrValueSize, error);
  }
  if (n == 0) {
    s.reply_store = records.take();
    // Past the last row: the end is known now.
    total();
    if (failed(r)) return step_failure(*st, r, error, db);
    c.rowset_start = known_total(c) + 1;
    c.next = c.rowset_start;
    w.bytes(status_header(0, kSqlNotFound, 0, 0, "")).u32(c.rowset_start).u32(known_total(c));
    return Reply{0, w.take()};
  }
  c.rowset_start = static_cast<std::uint32_t>(start);
  c.next = static_cast<std::uint32_t>(std::min<std::int64_t>(start + size, UINT32_MAX));
  note_block(c, c.rowset_start, static_cast<std::uint32_t>(n));
  records.set_u32(header.size(), c.rowset_start);
  records.set_u32(header.size() + 4, known_total(c));
  return Reply{0, records.take()};
}

Reply serve_long_data(SessionState& s, ByteReader& body) {
  const std::uint32_t id = body.u32();
  body.u16();  // last fetch kind: rows are numbered alike for every kind
  const std::uint32_t record = body.u32();
  const std::uint16_t column = body.u16();
  const std::uint32_t checksum = body.u32();
  const std::uint32_t start = body.u32();
  const std::uint32_t length = body.u32();

  ServerStatement* st = find_statement(s, id);
  if (st == nullptr) return status_error(0, kErrNoStatement, "no statement " + std::to_string(id));
  const Cursor& c = st->cursor;
  if (!c.open) return no_open_result(id);
  if (column < 1 || column > st->columns.size() || !is_long_type(st->columns[column - 1u].type.code))
    return status_error(0, kErrLongData, "column " + std::to_string(column) + " is not a long column of the result");
  const Row* row = cursor_row(c, record);
  if (row == nullptr) return status_error(0, kErrLongData, "row " + std::to_string(record) + " is not held");
  const Value& v = (*row)[column - 1u];
  if (v.kind == Value::Null) return ok_reply();
  const bool binary = is_binary_type(st->columns[column - 1u].type.code);
  std::string_view bytes = v.bytes;
  if (!binary) bytes = bytes.substr(0, bytes.find('\0'));
  if (value_checksum(bytes) != checksum)
    return status_error(
        0, kErrLongData,
        "the value of row " + std::to_string(record) + " column " + std::to_string(column) + " is not the one fetched");
  const std::size_t from = start == 0 ? 0 : start - 1u;
  if (from >= bytes.size()) return Reply{0, status_header(0, kSqlNotFound, 0, 0, "")};
  // Bounded by one reply, whatever was asked.
  const std::size_t n = std::min<std::size_t>({length, bytes.size() - from, kReplyBudget});
  ByteWriter w;
  w.bytes(status_header(0, 0, 0, 0, ""));
  if (binary)
    w.text(bytes.substr(from, n));
  else
    w.text_nul(bytes.substr(from, n));
  return Reply{0, w.take()};
}

}  // namespace kvnpeer
