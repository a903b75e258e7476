// Prepare (request 1), served so far for direct execution only: the server runs a statement
// without results at once and answers with the statement id -2 ("executed at prepare").
// Queries, parameters and prepared statements are refused with a negative parse status.
#include <sqlite3.h>

#include <cctype>
#include <string>

#include "framelog.hpp"
#include "req_handlers.hpp"

namespace kvnpeer {
namespace {

inline constexpr std::uint32_t kExecutedAtPrepare = 0xFFFFFFFE;  // -2
inline constexpr std::uint32_t kNoStatement = 0xFFFFFFFF;         // -1
inline constexpr std::uint16_t kRefused = 0xFFFF;                 // -1 as i16

// Action codes of the statement's first word; anything else is EMPTY (4).
std::uint16_t action_of(std::string_view sql) {
  static constexpr struct {
    const char* word;
    std::uint16_t action;
  } kActions[] = {{"SELECT", 0}, {"UPDATE", 1}, {"INSERT", 2}, {"DELETE", 3}, {"CREATE", 5},
                  {"DROP", 6},   {"COMMIT", 9}, {"ROLLBACK", 10}};
  std::size_t i = 0;
  while (i < sql.size() && std::isspace(static_cast<unsigned char>(sql[i]))) i++;
  std::string word;
  while (i < sql.size() && std::isalpha(static_cast<unsigned char>(sql[i])))
    word.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(sql[i++]))));
  for (const auto& a : kActions)
    if (word == a.word) return a.action;
  return 4;
}

Reply refuse(SessionState& s, const std::string& message) {
  if (s.log) s.log->note(s.serial, "prepare refused: " + message);
  ByteWriter w;
  w.u32(kNoStatement).u16(kRefused).u16(4).u16(0).u16(0).u16(0).text_nul(message);
  return Reply{0, w.take()};
}

}  // namespace

Reply serve_prepare(SessionState& s, ByteReader& body) {
  const std::uint16_t exec_direct = body.u16();
  body.text_nul();  // statement name
  body.u32();       // server statement id
  body.text_nul();  // cursor name
  body.u32();       // cursor type
  body.u32();       // concurrency
  body.u16();       // asynchronous enable
  body.u32();       // isolation level
  body.u32();       // query timeout
  const std::string sql(body.text_nul());
  if (!exec_direct) return refuse(s, "only direct execution is served");
  sqlite3* db = s.catalog.db();
  if (db == nullptr) return refuse(s, "no catalog is open");
  sqlite3_stmt* st = nullptr;
  const char* tail = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), static_cast<int>(sql.size()), &st, &tail) != SQLITE_OK)
    return refuse(s, sqlite3_errmsg(db));
  if (st == nullptr) return refuse(s, "the statement is empty");
  std::string why;
  if (tail != nullptr && *tail != 0) why = "one statement at a time";
  else if (sqlite3_column_count(st) > 0) why = "statements with results are not served yet";
  else if (sqlite3_bind_parameter_count(st) > 0) why = "parameters are not served yet";
  else if (sqlite3_step(st) != SQLITE_DONE) why = sqlite3_errmsg(db);
  sqlite3_finalize(st);
  // The statement may itself have begun or ended a transaction.
  s.in_transaction = sqlite3_get_autocommit(db) == 0;
  if (!why.empty()) return refuse(s, why);
  if (s.log) s.log->note(s.serial, "executed at prepare: " + sql);
  ByteWriter w;
  w.u32(kExecutedAtPrepare).u16(0).u16(action_of(sql)).u16(0).u16(0).u16(0);
  return Reply{0, w.take()};
}

}  // namespace kvnpeer
