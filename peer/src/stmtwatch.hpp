// The statement watch: the one authorizer of a peer connection, installed by the store
// when a catalog opens and owned here. SQLite keeps one authorizer per connection, so
// every rule that depends on what a statement touches (the long-literal refusal, the
// tables DDL makes for the value checks, ATTACH refused) lives in this one callback;
// another sqlite3_set_authorizer call anywhere would silently end them all.
#pragma once

#include <string>
#include <string_view>
#include <vector>

struct sqlite3;

namespace kvnpeer {

// Installs the watch on a connection (once per open). ATTACH is refused on it from then
// on: the peer serves catalogs of its own, and the value checks read main and temp only.
void install_statement_watch(sqlite3* db);

// A table of main or temp, by the names SQLite gives.
struct TableName {
  std::string schema, table;
};
// Tables a statement's DDL makes (CREATE TABLE, also ... AS SELECT) or adds a column to.
struct SchemaChanges {
  std::vector<TableName> created;
  bool filled = false;  // CREATE TABLE ... AS SELECT: the created table has rows
  std::vector<TableName> columns_added;
  bool empty() const { return created.empty() && columns_added.empty(); }
};

// The tables and columns a statement reads or writes, as SQLite compiles it: each entry
// "schema", "table", "column" ("" for a whole row inserted).
struct Touched {
  struct Use {
    std::string schema, table, column;
  };
  bool want_uses = false;  // else only the writes and the DDL
  std::vector<Use> uses;
  int first_write = 0;    // SQLITE_INSERT, SQLITE_UPDATE or SQLITE_DELETE: the statement's own, first
  SchemaChanges changes;  // as compiled; sort_schema_changes reads the text for the rest
  bool attach = false;    // an ATTACH, refused
};
// Gathers what the statements compiled on this thread touch into `into` (nullptr stops).
void watch_touches(Touched* into);
// Reads what the compile cannot tell from the statement's text: an ALTER TABLE that adds
// no column keeps no altered table, and a CREATE TABLE ... AS fills its table.
void sort_schema_changes(std::string_view sql, Touched& t);

}  // namespace kvnpeer
