// Set position (request 19): position on, refresh, update, delete and add
// rows of the rowset that the last fetch reply carried. Changes need a tracked
// result (req_position_track.cpp) and run all-or-nothing per request.
#include <sqlite3.h>

#include <string>

#include "framelog.hpp"
#include "req_handlers.hpp"
#include "req_position.hpp"

namespace kvnpeer {
namespace {

// Values of op; only position and refresh return before check_changeable, so only update, delete
// and add need a changeable result, and any op above kAdd is refused.
enum Operation : std::uint16_t { kPosition = 0, kRefresh = 1, kUpdate = 2, kDelete = 3, kAdd = 4 };
// The highest lock type accepted; the lock field is only range-checked here.
inline constexpr std::uint16_t kLockUnlock = 2;
// Rows one request may carry values for.
inline constexpr std::uint32_t kMaxRows = 1u << 20;

// Single-row refresh: row state, record pointer, then per column the total
// length of a long value (0xFFFFFFFF NULL) or the text of any other.
Reply refresh_one(SessionState& s, ServerStatement& st, std::uint32_t row) {
  Reply reply;
  const int state = reread_row(s, st, row, reply);
  if (state < 0) return reply;
  const Row& r = *cursor_row(st.cursor, row);
  ByteWriter w;
  w.bytes(status_header(0, 0, 0, 0, "")).u16(static_cast<std::uint16_t>(state)).u32(row);
  for (std::size_t i = 0; i < st.columns.size(); ++i) {
    const ColumnDesc& c = st.columns[i];
    const Value& v = r[i];
    if (!is_long_type(c.type.code)) {
      w.text_nul(record_text(c, v));
      continue;
    }
    std::string_view b = v.bytes;
    // Text long values count only up to the first NUL, the same cut serve_long_data makes before
    // its checksum, so the length sent agrees with the bytes it serves.
    if (!is_binary_type(c.type.code)) b = b.substr(0, b.find('\0'));
    w.u32(v.kind == Value::Null ? kLongNull : static_cast<std::uint32_t>(b.size()));
  }
  return Reply{0, w.take()};
}

}  // namespace

Reply serve_set_position(SessionState& s, ByteReader& body) {
  const std::uint32_t id = body.u32();
  const std::uint16_t op = body.u16();
  const std::uint16_t lock = body.u16();
  const std::uint32_t ncols = body.u32();
  // Each column number takes four bytes, so a larger count cannot be in the body and is refused
  // before allocating: with 40 bytes left, 11 columns are refused.
  if (ncols > body.remaining() / 4) throw WireError("column count beyond the body");
  std::vector<std::uint32_t> cols(ncols);
  for (auto& c : cols) c = body.u32();
  const std::uint16_t single = body.u16();
  const std::uint32_t row = body.u32();
  std::vector<RowValues> values;
  if (op == kUpdate || op == kAdd) {
    // With single set, one row of values is read; otherwise `row` counts them. With single 0 and
    // row 0 no values are read, so an update over a non-empty rowset is refused at the count check
    // below.
    const std::uint32_t nrows = single != 0 ? 1 : row;
    if (nrows > kMaxRows) throw WireError("more rows than one request may carry");
    for (std::uint32_t i = 0; i < nrows; ++i) values.push_back(read_row_values(body, ncols));
  }

  ServerStatement* st = find_statement(s, id);
  if (st == nullptr) return status_error(0, kErrNoStatement, "no statement " + std::to_string(id));
  Cursor& c = st->cursor;
  if (!c.open) return status_error(0, kErrNoResult, "statement " + std::to_string(id) + " has no open result");
  if (op > kAdd)
    return status_error(0, kErrParameter, "set-position operation " + std::to_string(op) + " is not known");
  if (lock > kLockUnlock) return status_error(0, kErrParameter, "lock type " + std::to_string(lock) + " is not known");
  for (std::uint32_t col : cols)
    if (col < 1 || col > st->columns.size())
      return status_error(0, kErrParameter, "column " + std::to_string(col) + " is not in the result");

  // The rows of the rowset meant: one, or the first `row` (all when 0).
  std::vector<std::uint32_t> targets;
  // An add has no target rows; it works only from the values read.
  if (op != kAdd) {
    const std::size_t have = c.block.size();
    if (single != 0) {
      // `row` is 1-based in the rowset: with 3 rows held, row 4 is refused.
      if (row < 1 || row > have)
        return status_error(
            0, kErrNoRow, "row " + std::to_string(row) + " is not in the rowset of " + std::to_string(have) + " rows");
      targets.push_back(c.block[row - 1u]);
    } else {
      // Row 0 means the whole rowset; row 2 of a 5-row rowset targets its first two rows.
      const std::size_t count = row == 0 ? have : row;
      if (count > have)
        return status_error(0, kErrNoRow,
                            "the rowset has " + std::to_string(have) + " rows, not " + std::to_string(count));
      targets.assign(c.block.begin(), c.block.begin() + static_cast<std::ptrdiff_t>(count));
    }
  }
  // Rows of the rowset that were streamed to the client are read again.
  if (!targets.empty() && !c.block.empty()) cursor_recall(s.catalog.db(), *st, c.block.front(), c.block.back());
  // An add is counted by its rows of values, every other operation by its target rows.
  if (s.log)
    s.log->note(s.serial, "set position " + std::to_string(op) + " on statement " + std::to_string(id) + ", " +
                              std::to_string(op == kAdd ? values.size() : targets.size()) + " rows");

  Reply reply;
  switch (op) {
    case kPosition:
      // With an empty rowset and row 0 there is no target, and the position becomes 0.
      c.positioned = targets.empty() ? 0 : targets.front();
      return ok_reply();
    case kRefresh: {
      // One row gets the column-text form of refresh_one; several rows get state records.
      if (single != 0) return refresh_one(s, *st, targets.front());
      ByteWriter records;
      std::string error;
      for (std::uint32_t r : targets) {
        // The first row that fails ends the request with its reply, after earlier rows were
        // already read again.
        if (reread_row(s, *st, r, reply) < 0) return reply;
        if (!append_state_record(records, *st, r, error)) return status_error(0, kErrValueSize, error);
      }
      ByteWriter w;
      w.bytes(status_header(0, 0, 0, 0, "")).bytes(records.data());
      return Reply{0, w.take()};
    }
    default:
      break;
  }
  // On refusal check_changeable leaves its reply in `reply`.
  if (!check_changeable(*st, reply)) return reply;
  // An update needs exactly one row of values per target row; a delete ignores values.
  if (op == kUpdate && values.size() != targets.size())
    return status_error(
        0, kErrParameter,
        std::to_string(values.size()) + " rows of values for " + std::to_string(targets.size()) + " rows");
  const ChangeKind kind = op == kAdd ? ChangeKind::kInsert : op == kUpdate ? ChangeKind::kUpdate : ChangeKind::kDelete;
  return apply_changes(s, *st, kind, targets, values);
}

}  // namespace kvnpeer
