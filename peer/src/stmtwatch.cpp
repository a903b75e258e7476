// The statement watch: the authorizer every peer connection carries, which notes what a
// statement compiled by the prepare handler touches and refuses ATTACH on any statement.
#include "stmtwatch.hpp"

#include <sqlite3.h>

#include <cstring>

#include "sqllex.hpp"

namespace kvnpeer {
namespace {

// Set only while the prepare handler compiles a statement.
thread_local Touched* t_touched = nullptr;

int authorize(void*, int action, const char* a, const char* b, const char* schema, const char*) {
  // A file of another name would take writes the value checks do not see.
  if (action == SQLITE_ATTACH) {
    if (t_touched != nullptr) t_touched->attach = true;
    return SQLITE_DENY;
  }
  if (t_touched == nullptr) return SQLITE_OK;
  if (action == SQLITE_CREATE_TABLE || action == SQLITE_CREATE_TEMP_TABLE) {
    if (a != nullptr)
      t_touched->changes.created.push_back(TableName{action == SQLITE_CREATE_TEMP_TABLE ? "temp"
                                                     : schema                           ? schema
                                                                                        : "main",
                                                     a});
    return SQLITE_OK;
  }
  if (action == SQLITE_ALTER_TABLE) {
    if (a != nullptr && b != nullptr) t_touched->changes.columns_added.push_back(TableName{a, b});
    return SQLITE_OK;
  }
  if (schema == nullptr || a == nullptr) return SQLITE_OK;
  if ((action == SQLITE_INSERT || action == SQLITE_UPDATE || action == SQLITE_DELETE) &&
      std::strncmp(a, "sqlite_", 7) != 0 && t_touched->first_write == 0)
    t_touched->first_write = action;
  if (!t_touched->want_uses) return SQLITE_OK;
  if (action == SQLITE_READ || action == SQLITE_UPDATE)
    t_touched->uses.push_back(Touched::Use{schema, a, b != nullptr ? b : ""});
  else if (action == SQLITE_INSERT)
    t_touched->uses.push_back(Touched::Use{schema, a, ""});
  return SQLITE_OK;
}

}  // namespace

void install_statement_watch(sqlite3* db) { sqlite3_set_authorizer(db, authorize, nullptr); }

void watch_touches(Touched* into) { t_touched = into; }

void sort_schema_changes(std::string_view sql, Touched& t) {
  SchemaChanges& c = t.changes;
  if (c.created.empty() && c.columns_added.empty()) return;
  // ALTER TABLE [schema .] name ADD; CREATE [TEMP] TABLE [IF NOT EXISTS] [schema .] name AS
  SqlLexer lex(sql);
  SqlToken k[10];
  for (SqlToken& x : k) x = lex.next();
  auto word = [&](std::size_t i, const char* w) { return i < 10 && sql_is_word(sql, k[i], w); };
  auto after_name = [&](std::size_t i) { return i + 1 < 10 && k[i + 1].kind == SqlKind::Dot ? i + 3 : i + 1; };
  if (!(word(0, "ALTER") && word(1, "TABLE") && word(after_name(2), "ADD"))) c.columns_added.clear();
  std::size_t i = 1;
  if (word(i, "TEMP") || word(i, "TEMPORARY")) ++i;
  if (word(i, "TABLE")) ++i;
  if (word(i, "IF") && word(i + 1, "NOT") && word(i + 2, "EXISTS")) i += 3;
  c.filled = word(0, "CREATE") && word(after_name(i), "AS");
}

}  // namespace kvnpeer
