// ODBC escape clauses in statement texts: {d '...'}, {t '...'}, {ts '...'},
// {fn name(...)}, {oj ...}, {escape '...'}, {call ...} and {? = call ...}.
// The driver sends the text as the application wrote it; the server resolves
// the escapes, so the prepare handler turns each into SQLite's own form here.
#pragma once

#include <string>
#include <string_view>

namespace kvnpeer {

// What the system functions answer: the session's login and catalog.
struct EscapeContext {
  std::string user;
  std::string database;
};

// Rewrites every escape of `sql` into `out`. Text inside string literals,
// quoted names and comments is copied as it is; escapes nest. A call escape
// is kept in its braces for the procedure-call parse. False, with a message,
// for an escape that is not closed or not known.
bool translate_escapes(std::string_view sql, const EscapeContext& ctx, std::string& out, std::string& error);

}  // namespace kvnpeer
