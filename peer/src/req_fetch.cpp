// Fetch next records (4), fetch scroll (5) and long data (6) over the open
// result of a server statement. Records are in the fetch record format; a
// forward-only result is stepped as the requests arrive and keeps only its
// last batch (for long data), a scrollable one keeps every row it has read.
#include <sqlite3.h>

#include <algorithm>
#include <cstdlib>
#include <string>

#include "framelog.hpp"
#include "req_handlers.hpp"

namespace kvnpeer {
namespace {

// Bytes of records one reply may carry.
inline constexpr std::size_t kReplyBudget = 8u << 20;
inline constexpr std::uint32_t kAfterEnd = 0xFFFFFFFF;  // rowset position past the last row

enum Orientation : std::uint16_t {
  kNext = 1,
  kFirst = 2,
  kLast = 3,
  kPrior = 4,
  kAbsolute = 5,
  kRelative = 6,
  kBookmark = 8,
};

bool has_long_column(const ServerStatement& st) {
  return std::any_of(st.columns.begin(), st.columns.end(), [](const ColumnDesc& c) { return is_long_type(c.type.code); });
}

// A failed step ends the result; the reply says why.
Reply step_failure(ServerStatement& st, StepResult r, const std::string& error, sqlite3* db) {
  st.close_cursor();
  if (r == StepResult::TimedOut)
    return status_error(kSqlTimeout, kErrTimeout, "query timed out after " + std::to_string(st.timeout) + " s");
  return status_error(0, static_cast<std::uint16_t>(sqlite3_extended_errcode(db)), error);
}

// Reads a scrollable result up to row n (or its end). Row or End; anything
// else is a failure with its message.
StepResult read_upto(sqlite3* db, ServerStatement& st, std::uint64_t n, std::string& error) {
  Cursor& c = st.cursor;
  while (c.kept.size() < n) {
    Row row;
    StepResult r = cursor_step(db, st, row, error);
    if (r != StepResult::Row) return r;
    c.kept.push_back(std::move(row));
  }
  return StepResult::Row;
}

Reply no_open_result(std::uint32_t id) {
  return status_error(0, kErrNoResult, "statement " + std::to_string(id) + " has no open result");
}

std::uint32_t checked_rowset(std::uint32_t wanted, std::uint32_t record) {
  return std::max<std::uint32_t>(wanted, 1) > kReplyBudget / record ? 0 : std::max<std::uint32_t>(wanted, 1);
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
  ByteWriter records;
  std::uint32_t n = 0;
  std::string error;
  std::vector<Row> batch;
  for (; n < wanted; ++n) {
    const Row* row = nullptr;
    Row stepped;
    if (c.scrollable) {
      StepResult r = read_upto(db, *st, std::uint64_t{c.next}, error);
      if (r == StepResult::Error || r == StepResult::TimedOut) return step_failure(*st, r, error, db);
      if (c.next > c.kept.size()) break;
      row = &c.kept[c.next - 1];
    } else {
      StepResult r = cursor_step(db, *st, stepped, error);
      if (r == StepResult::Error || r == StepResult::TimedOut) return step_failure(*st, r, error, db);
      if (r == StepResult::End) break;
      row = &stepped;
    }
    if (!append_record(records, c.next, *row, st->columns, error)) return status_error(0, kErrValueSize, error);
    if (!c.scrollable && has_long_column(*st)) batch.push_back(std::move(stepped));
    ++c.next;
  }
  if (!c.scrollable) {
    c.kept = std::move(batch);
    c.kept_first = first;
  }
  ByteWriter w;
  w.bytes(status_header(0, n == 0 ? kSqlNotFound : 0, 0, 0, ""));
  w.u32(first).u32(n).bytes(records.data());
  return Reply{0, w.take()};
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
  const std::uint32_t record = record_size(st->columns);
  const std::uint32_t rowset = checked_rowset(rowset_wanted, record);
  if (rowset == 0)
    return status_error(0, kErrRowset, "a rowset of " + std::to_string(rowset_wanted) + " rows does not fit one reply");
  if (max_rows != 0 && (c.max_rows == 0 || max_rows < c.max_rows) && c.read <= max_rows) c.max_rows = max_rows;
  sqlite3* db = s.catalog.db();
  std::string error;

  if (!c.scrollable) {
    if (orientation != kNext)
      return status_error(0, kErrForwardOnly, "the result of statement " + std::to_string(id) + " is forward-only");
    const std::uint32_t first = c.next;
    ByteWriter records;
    std::vector<Row> batch;
    std::uint32_t n = 0;
    for (; n < rowset; ++n) {
      Row row;
      StepResult r = cursor_step(db, *st, row, error);
      if (r == StepResult::Error || r == StepResult::TimedOut) return step_failure(*st, r, error, db);
      if (r == StepResult::End) break;
      if (!append_record(records, c.next++, row, st->columns, error)) return status_error(0, kErrValueSize, error);
      if (has_long_column(*st)) batch.push_back(std::move(row));
    }
    c.kept = std::move(batch);
    c.kept_first = first;
    ByteWriter w;
    w.bytes(status_header(0, n == 0 ? kSqlNotFound : 0, 0, 0, ""));
    w.u32(first).u32(c.at_end ? c.read : 0).bytes(records.data());
    return Reply{0, w.take()};
  }

  // The number of rows, reading to the end when it is needed.
  auto total = [&](std::int64_t& out) -> StepResult {
    StepResult r = read_upto(db, *st, UINT64_MAX, error);
    out = static_cast<std::int64_t>(c.kept.size());
    return r;
  };
  const std::int64_t cur = c.rowset_start;  // 0 before the start, kAfterEnd past the end
  const bool after_end = c.rowset_start == kAfterEnd;
  const std::int64_t prev = c.rowset_size != 0 ? c.rowset_size : rowset;
  const std::int64_t size = rowset;
  std::int64_t start = 0;  // 0: before the start
  std::int64_t n_rows = 0;
  StepResult r = StepResult::Row;
  switch (orientation) {
    case kNext:
      start = after_end ? INT64_MAX : cur == 0 ? 1 : cur + prev;
      break;
    case kFirst:
      start = 1;
      break;
    case kLast:
      r = total(n_rows);
      start = n_rows == 0 ? 0 : std::max<std::int64_t>(1, n_rows - size + 1);
      break;
    case kPrior:
      if (after_end) {
        r = total(n_rows);
        start = n_rows == 0 ? 0 : std::max<std::int64_t>(1, n_rows - size + 1);
      } else {
        start = cur <= 1 ? 0 : std::max<std::int64_t>(1, cur - size);
      }
      break;
    case kAbsolute:
      if (offset < 0) {
        r = total(n_rows);
        std::int64_t back = -static_cast<std::int64_t>(offset);
        start = back <= n_rows ? n_rows - back + 1 : back > size ? 0 : 1;
      } else {
        start = offset;
      }
      break;
    case kRelative: {
      std::int64_t base = cur;
      if (after_end) {
        r = total(n_rows);
        base = n_rows + 1;
      }
      if (cur == 0 && !after_end) {
        start = offset > 0 ? offset : 0;
      } else {
        std::int64_t t = base + offset;
        start = t >= 1 ? t : (-static_cast<std::int64_t>(offset) > size ? 0 : 1);
      }
      break;
    }
    case kBookmark:
      if (use_bookmarks == 0) return status_error(0, kErrOrientation, "bookmarks are not in use");
      // The offset is the bookmark (a row number) plus the caller's offset.
      start = offset >= 1 ? offset : 0;
      break;
    default:
      return status_error(0, kErrOrientation, "fetch orientation " + std::to_string(orientation) + " is not known");
  }
  if (r == StepResult::Error || r == StepResult::TimedOut) return step_failure(*st, r, error, db);

  ByteWriter w;
  if (start == 0) {
    c.rowset_start = 0;
    c.rowset_size = rowset;
    c.next = 1;
    w.bytes(status_header(0, kSqlNotFound, 0, 0, "")).u32(0).u32(c.at_end ? c.kept.size() : 0);
    return Reply{0, w.take()};
  }
  if (start != INT64_MAX) {
    r = read_upto(db, *st, static_cast<std::uint64_t>(start) + size - 1, error);
    if (r == StepResult::Error || r == StepResult::TimedOut) return step_failure(*st, r, error, db);
  }
  if (start == INT64_MAX || start > static_cast<std::int64_t>(c.kept.size())) {
    c.rowset_start = kAfterEnd;
    c.rowset_size = rowset;
    c.next = static_cast<std::uint32_t>(c.kept.size() + 1);
    w.bytes(status_header(0, kSqlNotFound, 0, 0, ""));
    w.u32(static_cast<std::uint32_t>(c.kept.size() + 1)).u32(c.at_end ? c.kept.size() : 0);
    return Reply{0, w.take()};
  }
  const std::int64_t end = std::min<std::int64_t>(start + size - 1, static_cast<std::int64_t>(c.kept.size()));
  ByteWriter records;
  for (std::int64_t row = start; row <= end; ++row)
    if (!append_record(records, static_cast<std::uint32_t>(row), c.kept[static_cast<std::size_t>(row - 1)],
                       st->columns, error))
      return status_error(0, kErrValueSize, error);
  c.rowset_start = static_cast<std::uint32_t>(start);
  c.rowset_size = rowset;
  c.next = static_cast<std::uint32_t>(end + 1);
  w.bytes(status_header(0, 0, 0, 0, ""));
  w.u32(static_cast<std::uint32_t>(start)).u32(c.at_end ? static_cast<std::uint32_t>(c.kept.size()) : 0);
  w.bytes(records.data());
  return Reply{0, w.take()};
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
  if (record < c.kept_first || record - c.kept_first >= c.kept.size())
    return status_error(0, kErrLongData, "row " + std::to_string(record) + " is not held any more");
  const Value& v = c.kept[record - c.kept_first][column - 1u];
  if (v.kind == Value::Null) return ok_reply();
  const bool binary = is_binary_type(st->columns[column - 1u].type.code);
  std::string_view bytes = v.bytes;
  if (!binary) bytes = bytes.substr(0, bytes.find('\0'));
  if (value_checksum(bytes) != checksum)
    return status_error(0, kErrLongData, "the value of row " + std::to_string(record) + " column " +
                                             std::to_string(column) + " is not the one fetched");
  const std::size_t from = start == 0 ? 0 : start - 1u;
  if (from >= bytes.size()) return Reply{0, status_header(0, kSqlNotFound, 0, 0, "")};
  // Bounded by one reply, whatever was asked.
  const std::size_t n = std::min<std::size_t>({length, bytes.size() - from, kReplyBudget});
  ByteWriter w;
  w.bytes(status_header(0, 0, 0, 0, ""));
  if (binary) w.text(bytes.substr(from, n));
  else w.text_nul(bytes.substr(from, n));
  return Reply{0, w.take()};
}

}  // namespace kvnpeer
