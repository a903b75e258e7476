// Positioned and bulk operations of the peer: queries whose rows carry their
// table's rowid, the rewrites of "FOR UPDATE" and "WHERE CURRENT OF", and the
// row changes that set position (19), bulk (3) and positioned statements share.
// Used by prepare, execute, the cursor step and the handlers of 3, 12 and 19.
#pragma once

#include <cstdint>
#include <map>
#include <optional>
#include <string>
#include <vector>

#include "requests.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kvnpeer {

// Refusals of positioned and bulk operations.
inline constexpr std::uint16_t kErrNotUpdatable = 9213;  // a result whose rows cannot be changed
inline constexpr std::uint16_t kErrNoRow = 9214;         // a row number, bookmark or current row that is not there
inline constexpr std::uint16_t kErrNoCursor = 9215;      // WHERE CURRENT OF a cursor that no statement has open

// Record states of rows in replies to set position and bulk fetch: the client's
// fetch cache takes state 3 for a row that is not there (deleted or never a row).
inline constexpr std::uint16_t kRecordDeleted = 3;  // deleted through the result
inline constexpr std::uint16_t kRecordNoRow = 3;    // not a row of the result
// Row states of a single-row refresh.
inline constexpr std::uint16_t kRefreshDeleted = 100;
inline constexpr std::uint16_t kRefreshUpdated = 117;

// What the positioned forms of a text asked for.
struct PositionedText {
  bool for_update = false;
  std::string current_of;     // the cursor name of WHERE CURRENT OF
  std::string schema, table;  // what the positioned UPDATE or DELETE changes
};

// Strips a closing "FOR UPDATE [OF names]" and turns a closing
// "WHERE CURRENT OF name" of an UPDATE or DELETE into "WHERE <rowid> = ?", one
// marker more, the last. False with a message when the text cannot be served.
bool rewrite_positioned(sqlite3* db, std::string& sql, PositionedText& out, std::string& error);

// After prepare: the positioned marker leaves the descriptions; a query is
// tracked when it can be (below); FOR UPDATE on a tracked query gives update mode.
void finish_positioned(sqlite3* db, ServerStatement& st, const PositionedText& text);

// A single-table query (every result column a column of one
// rowid table; no DISTINCT, grouping, compound or window) gets a source that
// reads the rowid after the result columns, and is tracked.
void track_query(sqlite3* db, ServerStatement& st);

// A tracked query executed for changes: ended in FOR UPDATE, or executed with
// a concurrency other than read-only.
bool open_for_change(const ServerStatement& st);

// A result opened for change reads all its rows at execution, so that changes made
// through it are not held back by a read still open on the table.
bool settle_tracked(sqlite3* db, ServerStatement& st, std::string& error, bool& timed_out);

// Binds the rowid of the named cursor's current row to the statement's
// positioned marker. False with the refusal in `reply`.
bool bind_current_of(SessionState& s, ServerStatement& st, Reply& reply);

// Row changes of a tracked result; each writes its reply on failure.
struct RowValue {
  std::uint32_t column = 0;  // 1-based result column
  bool null = true;
  std::uint32_t code = 0;
  std::string data;
};
using RowValues = std::vector<RowValue>;

// One row of values in the row-values form (column, code, length, value).
RowValues read_row_values(ByteReader& body, std::uint32_t count);
// Refuses a result whose rows may not be changed.
bool check_changeable(const ServerStatement& st, Reply& reply);
// Update, insert or delete, by row number of the result; `changed` adds the
// rows SQLite changed. An added row joins the result at its end.
bool update_row(SessionState& s, ServerStatement& st, std::uint32_t row, const RowValues& values,
                std::uint32_t& changed, Reply& reply);
bool insert_row(SessionState& s, ServerStatement& st, const RowValues& values, std::uint32_t& changed, Reply& reply);
bool delete_row(SessionState& s, ServerStatement& st, std::uint32_t row, std::uint32_t& changed, Reply& reply);
// Reads the row again by its rowid. 0 as it was, kRefreshUpdated changed (the
// kept row takes the new values), kRefreshDeleted gone; -1 on failure.
int reread_row(SessionState& s, ServerStatement& st, std::uint32_t row, Reply& reply);

// All-or-nothing around the changes of one request: what the result held
// before them, and the rows they touched, to be read again when they are undone.
struct Changes {
  std::size_t kept = 0;
  std::optional<std::uint32_t> total;
  std::map<std::uint32_t, std::uint16_t> states;
  std::vector<std::uint32_t> touched;
};
bool begin_changes(SessionState& s, const ServerStatement& st, Changes& ch, Reply& reply);
void end_changes(SessionState& s, ServerStatement& st, const Changes& ch, bool keep);
// One request's changes, all or nothing: every row of `values` inserted, or every
// target row updated (with the values of the same index) or deleted. The reply
// carries the rows changed, or the first refusal.
enum class ChangeKind { kInsert, kUpdate, kDelete };
Reply apply_changes(SessionState& s, ServerStatement& st, ChangeKind kind, const std::vector<std::uint32_t>& targets,
                    const std::vector<RowValues>& values);

// The rows a fetch reply carried become the rowset of set position.
void note_block(Cursor& c, std::uint32_t first, std::uint32_t count);

// Appends the record of a kept row with its state (kRecordNoRow with NULL values
// for a row the result does not have).
bool append_state_record(ByteWriter& w, const ServerStatement& st, std::uint32_t row, std::string& error);

}  // namespace kvnpeer
