// Values checked against their column's declared type when the peer stores them,
// as the database server does: SQLite lets any value into any column, and a value
// the column's description cannot carry would make every later fetch fail.
#pragma once

#include <cstdint>
#include <string>
#include <string_view>

struct sqlite3;
struct sqlite3_stmt;

namespace kvnpeer {

struct TypeDesc;

// The value checks of one connection, kept with its catalog: the schema versions (main,
// temp) they were made for and the statements that read them, prepared once.
struct ValueChecks {
  std::int64_t main = -1, temp = -1;
  sqlite3_stmt* probe[2] = {nullptr, nullptr};
  // The checks were made or found current inside the transaction that is open: no other
  // session can change the schema this transaction sees. Cleared when it ends and when this
  // session runs a statement that may change the schema.
  bool held = false;
};

// What a failed statement tells the client: the sqlcode and the server error number.
struct ServerFault {
  std::uint16_t sqlcode = 0;
  std::uint16_t number = 0;
};
// The fault of SQLite's last failure on `db`: a refused value (by the check of its
// column), a constraint, a lock wait that ran out, or else SQLite's extended code.
ServerFault server_fault(sqlite3* db);
// Forgets a refusal of the value checks that no failure reported.
void clear_value_fault();

// Registers the check function on a connection (once per open).
void register_value_checks(sqlite3* db);
// Brings the connection's checks up to the tables of the catalog (file and TEMP): each
// table's checked columns get a trigger before INSERT and UPDATE that refuses a value its
// type cannot hold; nothing rewrites a value after it is stored. The triggers are TEMP
// (never in the file); remade when the schema changed. `written` is a table of the file
// the coming statement writes: inside a transaction that holds no lock yet, its write lock
// is taken first (see the definition). False when that lock wait ran out.
bool refresh_value_checks(sqlite3* db, ValueChecks& checks, const std::string& written = {});

// Clears checks.held whenever a transaction of its connection ends (commit and
// rollback hooks); made again when the catalog moves.
void follow_transactions(sqlite3* db, ValueChecks& checks);

// The form a parameter's text is bound in for a column of type `t`: 1 with `i` for a
// boolean word (1 or 0), 2 with `text` for a date or time (ISO) or a decimal (its digits
// at the column's scale, rounded half away from zero); 0 when there is none and the
// text goes as it came (the check refuses what the column cannot keep).
int canonical_parameter(const TypeDesc& t, std::string_view data, std::int64_t& i, std::string& text);

}  // namespace kvnpeer
