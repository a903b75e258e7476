// Values checked against their column's declared type when the peer stores them,
// as the database server does: SQLite lets any value into any column, and a value
// the column's description cannot carry would make every later fetch fail.
#pragma once

#include <cstdint>
#include <memory>
#include <string>
#include <string_view>
#include <vector>

#include "stmtwatch.hpp"

struct sqlite3;
struct sqlite3_stmt;

namespace kvnpeer {

struct TypeDesc;

struct CheckState;

// The value checks of one connection, kept with its catalog: the state of its pre-update
// hook (valuecheck.cpp says why the checks are made so). Nothing in it is kept in step
// with other sessions: each table's column rules are read when a write first meets the
// table and read again when the schema's version has moved.
struct ValueChecks {
  ValueChecks();
  ~ValueChecks();
  ValueChecks(const ValueChecks&) = delete;
  ValueChecks& operator=(const ValueChecks&) = delete;
  std::unique_ptr<CheckState> state;  // null until installed
};

// What a failed statement tells the client: the sqlcode and the server error number.
struct ServerFault {
  std::uint16_t sqlcode = 0;
  std::uint16_t number = 0;
};
// The fault of SQLite's last failure on `db`: a constraint, a lock wait that ran out, or
// else SQLite's extended code.
ServerFault server_fault(sqlite3* db);

// Installs the checks on a connection: its one pre-update hook. False with the reason
// when the linked SQLite has no pre-update hook or a step fails. Once per open; `checks`
// then belongs to `db` until forgotten.
bool install_value_checks(sqlite3* db, ValueChecks& checks, std::string& error);
// Lets go of the connection before it closes: the statements the checks keep are finalized.
void forget_value_checks(ValueChecks& checks);
// Moves the checks of a connection to another record (the hook keeps its state).
void move_value_checks(ValueChecks& to, ValueChecks& from);

// A refused value or a failed step of the checks: what the statement's reply says, and
// for a failed step the line the session's frame log gets.
struct WriteRefusal {
  ServerFault fault;
  std::string message;
  std::string trace;  // "" for a value refused
};

// Starts a write whose every step is run by the caller (set position's changes, inside
// the caller's own savepoint): forgets any earlier refusal.
void arm_value_checks(ValueChecks& checks);
// The refusal noted since arm_value_checks, if any: true and `out` filled.
bool take_value_refusal(ValueChecks& checks, WriteRefusal& out);

// A statement that may write rows runs between these two: open_checked_write opens a
// savepoint (which begins a transaction when none is open) and arms the checks;
// close_checked_write then rolls the savepoint back when a value was refused or a table
// the statement made holds one, and releases it. A savepoint SQLite already closed (a
// ROLLBACK the statement caused) is left alone. False with the refusal; `ran` says
// whether the statement itself succeeded (its own failure is the caller's to tell).
bool open_checked_write(ValueChecks& checks, WriteRefusal& out);
bool close_checked_write(ValueChecks& checks, bool ran, const SchemaChanges& made, WriteRefusal& out);
// Whether a prepared statement must run so: one that may write rows (not VACUUM or a
// PRAGMA, which SQLite runs only outside a transaction or which write none).
bool writes_rows(sqlite3_stmt* st);

// The form a parameter's text is bound in for a column of type `t`: 1 with `i` for a
// boolean word (1 or 0), 2 with `text` for a date or time (ISO) or a decimal (its digits
// at the column's scale, rounded half away from zero); 0 when there is none and the
// text goes as it came (the check refuses what the column cannot keep).
int canonical_parameter(const TypeDesc& t, std::string_view data, std::int64_t& i, std::string& text);

}  // namespace kvnpeer
