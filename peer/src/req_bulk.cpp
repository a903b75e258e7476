// Bulk operations (request 3): add rows, and update, delete or fetch rows by
// their bookmarks (the row numbers the fetch records carry). Changes need a
// tracked result and run all-or-nothing per request.
#include <string>

#include "framelog.hpp"
#include "req_handlers.hpp"
#include "req_position.hpp"

namespace kvnpeer {
namespace {

enum BulkOperation : std::uint16_t { kBulkAdd = 4, kUpdateByBookmark = 5, kDeleteByBookmark = 6, kFetchByBookmark = 7 };

}  // namespace

Reply serve_bulk(SessionState& s, ByteReader& body) {
  const std::uint32_t id = body.u32();
  const std::uint16_t op = body.u16();
  const std::uint32_t nrows = body.u32();
  const std::uint32_t ncols = body.u32();
  if (nrows > body.remaining() / 4) throw WireError("row count beyond the body");
  std::vector<std::uint32_t> rows(nrows);
  for (auto& r : rows) r = body.u32();
  std::vector<RowValues> values;
  if (op == kBulkAdd || op == kUpdateByBookmark)
    for (std::uint32_t i = 0; i < nrows; ++i) values.push_back(read_row_values(body, ncols));

  ServerStatement* st = find_statement(s, id);
  if (st == nullptr) return status_error(0, kErrNoStatement, "no statement " + std::to_string(id));
  Cursor& c = st->cursor;
  if (!c.open) return status_error(0, kErrNoResult, "statement " + std::to_string(id) + " has no open result");
  if (op < kBulkAdd || op > kFetchByBookmark)
    return status_error(0, kErrParameter, "bulk operation " + std::to_string(op) + " is not known");
  if (s.log)
    s.log->note(s.serial, "bulk operation " + std::to_string(op) + " on statement " + std::to_string(id) + ", " +
                              std::to_string(nrows) + " rows");

  if (op == kFetchByBookmark) {
    // The last rowset's rows, when they were streamed to the client, are read again.
    if (!c.block.empty()) cursor_recall(s.catalog.db(), *st, c.block.front(), c.block.back());
    ByteWriter records;
    std::string error;
    for (std::uint32_t r : rows)
      if (!append_state_record(records, *st, r, error)) return status_error(0, kErrValueSize, error);
    // Set position counts through these rows now.
    c.block = rows;
    c.positioned = 0;
    ByteWriter w;
    w.bytes(status_header(0, rows.empty() ? kSqlNotFound : 0, 0, 0, "")).bytes(records.data());
    return Reply{0, w.take()};
  }
  Reply reply;
  if (!check_changeable(*st, reply)) return reply;
  if (op != kBulkAdd)
    for (std::uint32_t r : rows)
      if (r == 0 || cursor_row(c, r) == nullptr)
        return status_error(0, kErrNoRow, "bookmark " + std::to_string(r) + " is not a row of the result");
  const ChangeKind kind = op == kBulkAdd            ? ChangeKind::kInsert
                          : op == kUpdateByBookmark ? ChangeKind::kUpdate
                                                    : ChangeKind::kDelete;
  return apply_changes(s, *st, kind, rows, values);
}

}  // namespace kvnpeer
