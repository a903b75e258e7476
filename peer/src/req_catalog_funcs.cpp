// Catalog requests 14-18 and 21-25: tables, columns, keys, indexes, privileges and
// procedures of the session's catalog, answered from sqlite_schema and SQLite's pragma
// table functions with the names bound as arguments. Patterns from the client ('*', '?',
// '\' escapes) are matched here, never put into SQL.
#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <cstdlib>
#include <optional>
#include <string>
#include <string_view>
#include <vector>

#include "procedures.hpp"
#include "req_handlers.hpp"
#include "sqllex.hpp"
#include "svtypes.hpp"
#include "text.hpp"

namespace kvnpeer {
namespace {

constexpr const char* kSchema = "main";
// The client's stand-in for a schema it did not name.
constexpr std::string_view kAnySchema = "<***NULL***>";

// Bytes of the UTF-8 character starting at s[i] (1 for a stray byte).
std::size_t char_len(std::string_view s, std::size_t i) {
  // A lead byte 110xxxxx gives 2, 1110xxxx gives 3 and 11110xxx gives 4; continuation or invalid
  // bytes count as 1. For "é" (C3 A9), C3>>5 is 6, so the length is 2.
  const auto c = static_cast<unsigned char>(s[i]);
  std::size_t n = c < 0x80 ? 1 : (c >> 5) == 6 ? 2 : (c >> 4) == 14 ? 3 : (c >> 3) == 30 ? 4 : 1;
  // Clamped so that a sequence cut off at the end never moves a caller past s.size().
  return std::min(n, s.size() - i);
}

// '*' any run of characters, '?' one character, '\' takes the next character as it is;
// letters compare without case, as SQLite compares names.
bool matches(std::string_view p, std::string_view s) {
  // Greedy matching with one backtrack point: star_p is the pattern position just after the last
  // '*', and star_s is how far into s that star currently reaches.
  std::size_t pi = 0, si = 0;
  std::optional<std::size_t> star_p, star_s;
  while (si < s.size()) {
    // A '*' consumes nothing yet; it only records where to resume if a later character fails.
    if (pi < p.size() && p[pi] == '*') {
      star_p = ++pi;
      star_s = si;
      continue;
    }
    if (pi < p.size() && p[pi] == '?') {
      pi++;
      // '?' takes a whole UTF-8 character of the name but one byte of the pattern.
      si += char_len(s, si);
      continue;
    }
    if (pi < p.size()) {
      std::size_t q = pi;
      // A backslash makes the next pattern character compare literally, so "\*" matches only '*';
      // a trailing lone backslash compares as itself.
      if (p[q] == '\\' && q + 1 < p.size()) q++;
      if (ascii_upper(p[q]) == ascii_upper(s[si])) {
        pi = q + 1;
        si++;
        continue;
      }
    }
    // On a mismatch the star absorbs one more character and the pattern resumes after it. Trace
    // for "a*c" against "abbc": 'a' matches, then 'c' fails twice against 'b' (the star grows to
    // "bb"), then 'c' matches and the result is true.
    if (!star_p) return false;
    pi = *star_p;
    si = *star_s + char_len(s, *star_s);
    star_s = si;
  }
  while (pi < p.size() && p[pi] == '*') pi++;
  return pi == p.size();
}

// A prepared statement finalised on every path.
class Query {
 public:
  // When prepare fails, st_ stays null; bind and step then do nothing and report no rows, and
  // finalizing null is a no-op in SQLite. Copying is deleted so each statement is finalized once.
  Query(sqlite3* db, const char* sql) { sqlite3_prepare_v2(db, sql, -1, &st_, nullptr); }
  ~Query() { sqlite3_finalize(st_); }
  Query(const Query&) = delete;
  Query& operator=(const Query&) = delete;
  bool ok() const { return st_ != nullptr; }
  Query& bind(int i, std::string_view text) {
    // SQLITE_TRANSIENT makes SQLite take its own copy, since the view's bytes need not outlive the
    // call.
    if (st_) sqlite3_bind_text(st_, i, text.data(), static_cast<int>(text.size()), SQLITE_TRANSIENT);
    return *this;
  }
  // SQLITE_DONE and any error both end the loop the same way, so a failing query gives fewer rows
  // rather than an error.
  bool step() { return st_ && sqlite3_step(st_) == SQLITE_ROW; }
  std::string text(int col) const {
    // The length is read after sqlite3_column_text so it counts that text form; NULL comes back as
    // "", which is why is_null exists.
    const unsigned char* t = sqlite3_column_text(st_, col);
    return t ? std::string(reinterpret_cast<const char*>(t), static_cast<std::size_t>(sqlite3_column_bytes(st_, col)))
             : std::string();
  }
  bool is_null(int col) const { return sqlite3_column_type(st_, col) == SQLITE_NULL; }
  long long integer(int col) const { return sqlite3_column_int64(st_, col); }

 private:
  sqlite3_stmt* st_ = nullptr;
};

struct TableEntry {
  std::string name;
  std::string type;  // TABLE, VIEW or SYSTEM TABLE
};

std::vector<TableEntry> list_tables(sqlite3* db) {
  std::vector<TableEntry> out;
  Query q(db, "SELECT name, type FROM sqlite_schema WHERE type IN ('table', 'view') ORDER BY name");
  while (q.step()) {
    std::string name = q.text(0);
    // The prefix test rfind(..., 0) == 0 sends SQLite's internal sqlite_* tables to SYSTEM TABLE;
    // every view is VIEW whatever its name.
    std::string type = q.text(1) == "view" ? "VIEW" : name.rfind("sqlite_", 0) == 0 ? "SYSTEM TABLE" : "TABLE";
    out.push_back({std::move(name), std::move(type)});
  }
  return out;
}

// The stored spelling of a table named exactly (without case), if there is one.
std::optional<TableEntry> find_table(sqlite3* db, std::string_view name) {
  for (auto& t : list_tables(db))
    if (ascii_iequal(t.name, name)) return t;
  return std::nullopt;
}

struct ColumnEntry {
  std::string name, declared, dflt;
  bool notnull = false, has_default = false;
  int pk = 0;
};

std::vector<ColumnEntry> catalog_table_columns(sqlite3* db, std::string_view table) {
  std::vector<ColumnEntry> out;
  // notnull is quoted because it is an SQL keyword. pk is the column's 1-based place in the
  // primary key, or 0 for a column outside the key.
  Query q(db, "SELECT name, type, \"notnull\", dflt_value, pk FROM pragma_table_info(?1)");
  q.bind(1, table);
  while (q.step()) {
    ColumnEntry c;
    c.name = q.text(0);
    c.declared = q.text(1);
    c.notnull = q.integer(2) != 0;
    // has_default is taken from is_null because text() returns "" for a missing default as well.
    c.has_default = !q.is_null(3);
    c.dflt = q.text(3);
    c.pk = static_cast<int>(q.integer(4));
    out.push_back(std::move(c));
  }
  return out;
}

// The request's common prefix: the catalog named and the schema, as the reply's filter.
struct Scope {
  bool catalog_ok = false;
  std::string catalog;
};

Scope read_scope(SessionState& s, std::string_view qualifier) {
  Scope sc;
  sc.catalog = s.catalog.name();
  // The qualifier must equal the open catalog's name, ignoring case; any other qualifier gives
  // empty replies.
  sc.catalog_ok = s.catalog.is_open() && ascii_iequal(qualifier, sc.catalog);
  return sc;
}

// A pattern schema must match "main" (for example "*" or "M*"); an exact schema must be the
// client's unnamed marker or "main", ignoring case.
bool schema_pattern_ok(std::string_view p) { return matches(p, kSchema); }
bool schema_exact_ok(std::string_view s) { return s == kAnySchema || ascii_iequal(s, kSchema); }

// Records the reply holds, up to the client's maximum rows (0: all).
struct Records {
  ByteWriter w;
  std::uint32_t count = 0, limit = 0;
  // A limit of 0 never fills, so every match is written.
  bool full() const { return limit != 0 && count >= limit; }
};

Reply finish(Records& r) {
  // The header carries no count; the client reads the records that follow it.
  std::vector<std::uint8_t> body = status_header(0, 0, 0, 0, "");
  const auto& rec = r.w.data();
  body.insert(body.end(), rec.begin(), rec.end());
  return Reply{0, std::move(body)};
}

Reply not_connected() { return error_reply(kErrNotConnected, "no catalog is open in this session"); }

// Maximum rows and time-out close every body.
std::uint32_t read_tail(ByteReader& body) {
  const std::uint32_t max_rows = body.u32();
  // The time-out is read only to consume the body; its value is not used.
  body.u32();
  return max_rows;
}

enum SchemaRule { kSchemaPattern, kSchemaExact };

// A request's names (qualifier and schema first, then its own), then maximum rows and time-out.
template <std::size_t N>
struct Ask {
  std::array<std::string, N> name;
  Records r;
  Scope sc;
  // Reads the body. A reply comes back at once when no catalog is open (an error) or the
  // qualifier and schema name another catalog (no rows).
  std::optional<Reply> read(SessionState& s, ByteReader& body, SchemaRule rule) {
    // All N names are read before the tail, in wire order, even when an early reply follows.
    for (auto& n : name) n = std::string(body.text_nul());
    r.limit = read_tail(body);
    if (!s.catalog.is_open()) return not_connected();
    sc = read_scope(s, name[0]);
    const bool schema_ok = rule == kSchemaPattern ? schema_pattern_ok(name[1]) : schema_exact_ok(name[1]);
    // An empty record set, not an error, answers a request for another catalog or schema.
    if (!sc.catalog_ok || !schema_ok) return finish(r);
    return std::nullopt;
  }
};

void put_type(ByteWriter& w, const TypeDesc& t) { w.u32(t.code).u32(t.p1).u32(t.p2).u32(t.p3).u32(t.p4); }

const char* type_name(std::uint32_t code) {
  const ServerType* t = server_type(code);
  return t && t->name ? t->name : "";
}

// ---- 21 tables

Reply serve_tables(SessionState& s, ByteReader& body) {
  Ask<4> ask;
  if (auto early = ask.read(s, body, kSchemaPattern)) return std::move(*early);
  const std::string& table = ask.name[2];
  Records& r = ask.r;
  // The fourth name is a decimal mask: 1 views, 2 tables, 4 system tables, so "3" lists views and
  // tables. Text that is not a number gives 0 and no rows.
  const unsigned long mask = std::strtoul(ask.name[3].c_str(), nullptr, 10);
  auto tables = list_tables(s.catalog.db());
  // Ordered by type, then name.
  std::stable_sort(tables.begin(), tables.end(),
                   [](const TableEntry& a, const TableEntry& b) { return a.type < b.type; });
  for (const auto& t : tables) {
    const unsigned long bit = t.type == "VIEW" ? 0x1 : t.type == "TABLE" ? 0x2 : 0x4;
    // Once full, the loop keeps going but writes nothing more.
    if (!(mask & bit) || !matches(table, t.name) || r.full()) continue;
    r.w.text_nul(ask.sc.catalog).text_nul(kSchema).text_nul(t.name).text_nul(t.type).text_nul("");
    r.count++;
  }
  return finish(r);
}

// ---- 22 columns

Reply serve_columns(SessionState& s, ByteReader& body) {
  Ask<4> ask;
  if (auto early = ask.read(s, body, kSchemaPattern)) return std::move(*early);
  const std::string& table = ask.name[2];
  const std::string& column = ask.name[3];
  Records& r = ask.r;
  for (const auto& t : list_tables(s.catalog.db())) {
    if (!matches(table, t.name)) continue;
    for (const auto& c : catalog_table_columns(s.catalog.db(), t.name)) {
      if (!matches(column, c.name) || r.full()) continue;
      const TypeDesc type = map_declared_type(c.declared);
      r.w.text_nul(ask.sc.catalog).text_nul(kSchema).text_nul(t.name).text_nul(c.name).text_nul(type_name(type.code));
      put_type(r.w, type);
      // A default travels with a "|#|" prefix, so an empty field means there is no default and
      // "|#|" alone is an empty default.
      r.w.text_nul(c.notnull ? "y" : "n").text_nul(c.has_default ? "|#|" + c.dflt : "");
      r.count++;
    }
  }
  return finish(r);
}

// ---- 14 special columns: the primary key, else the rowid

Reply serve_special_columns(SessionState& s, ByteReader& body) {
  Ask<4> ask;
  if (auto early = ask.read(s, body, kSchemaExact)) return std::move(*early);
  const std::string& table = ask.name[2];
  const std::string& nullable = ask.name[3];
  Records& r = ask.r;
  const auto t = find_table(s.catalog.db(), table);
  if (!t || t->type == "VIEW") return finish(r);
  auto cols = catalog_table_columns(s.catalog.db(), t->name);
  std::vector<ColumnEntry> key;
  for (const auto& c : cols)
    if (c.pk > 0) key.push_back(c);
  std::sort(key.begin(), key.end(), [](const ColumnEntry& a, const ColumnEntry& b) { return a.pk < b.pk; });
  constexpr std::uint16_t kScopeSession = 2, kNotPseudo = 1, kPseudo = 2;
  // A table without a declared primary key reports the rowid as a pseudo column typed INTEGER.
  if (key.empty()) {
    r.w.u16(kScopeSession).text_nul("rowid");
    put_type(r.w, map_declared_type("INTEGER"));
    r.w.u16(kPseudo);
    r.count++;
    return finish(r);
  }
  // A key column that may hold NULL is left out when the client asked for none.
  const bool rowid_alias = key.size() == 1 && ascii_iequal(key[0].declared, "INTEGER");
  for (const auto& c : key) {
    // A nullable field of "0" asks for columns that cannot be NULL.
    if (nullable == "0" && !c.notnull && !rowid_alias) continue;
    if (r.full()) break;
    r.w.u16(kScopeSession).text_nul(c.name);
    put_type(r.w, map_declared_type(c.declared));
    r.w.u16(kNotPseudo);
    r.count++;
  }
  return finish(r);
}

// ---- 15 statistics

Reply serve_statistics(SessionState& s, ByteReader& body) {
  Ask<4> ask;
  if (auto early = ask.read(s, body, kSchemaExact)) return std::move(*early);
  const std::string& table = ask.name[2];
  const std::string& unique = ask.name[3];
  Records& r = ask.r;
  const auto t = find_table(s.catalog.db(), table);
  if (!t) return finish(r);
  struct Index {
    std::string name;
    bool unique;
  };
  std::vector<Index> indexes;
  {
    Query q(s.catalog.db(), "SELECT name, \"unique\" FROM pragma_index_list(?1)");
    q.bind(1, t->name);
    while (q.step()) indexes.push_back({q.text(0), q.integer(1) != 0});
  }
  // Unique indexes first, then by name.
  std::sort(indexes.begin(), indexes.end(),
            [](const Index& a, const Index& b) { return a.unique != b.unique ? a.unique : a.name < b.name; });
  constexpr std::uint16_t kIndexOther = 3;
  for (const auto& ix : indexes) {
    // A unique field of "1" keeps only unique indexes.
    if (unique == "1" && !ix.unique) continue;
    Query q(s.catalog.db(), "SELECT seqno, name FROM pragma_index_info(?1) ORDER BY seqno");
    q.bind(1, ix.name);
    // One record per indexed column, with position seqno+1 counted from 1. The remaining indexes
    // are still queried after the limit is reached, but they write nothing.
    while (q.step() && !r.full()) {
      // Unlike the other handlers, the catalog field is empty here; the flag is 0 for a unique
      // index and 1 otherwise.
      r.w.text_nul("").text_nul(kSchema).text_nul(t->name).u16(ix.unique ? 0 : 1).text_nul("").text_nul(ix.name);
      r.w.u16(kIndexOther).u32(static_cast<std::uint32_t>(q.integer(0) + 1)).text_nul(q.text(1)).text_nul("");
      // Cardinality and page counts are sent as zero.
      r.w.u32(0).u32(0).text_nul("");
      r.count++;
    }
  }
  return finish(r);
}

// ---- 16 primary keys

// The name a table's text gives its primary key ("CONSTRAINT name PRIMARY KEY", at the
// column or the table), "" when it gives none.
std::string primary_key_name(sqlite3* db, const std::string& table) {
  Query q(db, "SELECT sql FROM sqlite_master WHERE type = 'table' AND name = ?1");
  q.bind(1, table);
  if (!q.step()) return {};
  const std::string sql = q.text(0);
  const std::vector<SqlToken> t = sql_tokens(sql);
  // The first CONSTRAINT x PRIMARY KEY run of tokens wins; sql_value turns token x into the
  // returned name.
  for (std::size_t k = 0; k + 3 < t.size(); ++k)
    if (sql_is_word(sql, t[k], "CONSTRAINT") && sql_is_word(sql, t[k + 2], "PRIMARY") &&
        sql_is_word(sql, t[k + 3], "KEY"))
      return sql_value(sql, t[k + 1]);
  return {};
}

Reply serve_primary_keys(SessionState& s, ByteReader& body) {
  Ask<3> ask;
  if (auto early = ask.read(s, body, kSchemaExact)) return std::move(*early);
  const std::string& table = ask.name[2];
  Records& r = ask.r;
  const auto t = find_table(s.catalog.db(), table);
  if (!t) return finish(r);
  auto cols = catalog_table_columns(s.catalog.db(), t->name);
  // Sorting by pk puts key columns in key order; non-key columns (pk 0) sort first and are then
  // skipped.
  std::sort(cols.begin(), cols.end(), [](const ColumnEntry& a, const ColumnEntry& b) { return a.pk < b.pk; });
  const std::string key_name = primary_key_name(s.catalog.db(), t->name);
  for (const auto& c : cols) {
    if (c.pk <= 0 || r.full()) continue;
    r.w.text_nul(ask.sc.catalog).text_nul(kSchema).text_nul(t->name).text_nul(c.name);
    r.w.u32(static_cast<std::uint32_t>(c.pk)).text_nul(key_name);
    r.count++;
  }
  return finish(r);
}

// ---- 17 foreign keys

std::uint32_t rule_code(std::string_view rule) {
  // SQL_CASCADE 0, SQL_RESTRICT 1, SQL_SET_NULL 2, SQL_NO_ACTION 3, SQL_SET_DEFAULT 4.
  if (ascii_iequal(rule, "CASCADE")) return 0;
  if (ascii_iequal(rule, "RESTRICT")) return 1;
  if (ascii_iequal(rule, "SET NULL")) return 2;
  if (ascii_iequal(rule, "SET DEFAULT")) return 4;
  // Any other text, including "NO ACTION", maps to 3.
  return 3;
}

Reply serve_foreign_keys(SessionState& s, ByteReader& body) {
  const std::string pk_qual(body.text_nul()), pk_schema(body.text_nul()), pk_table(body.text_nul()),
      fk_qual(body.text_nul()), fk_schema(body.text_nul()), fk_table(body.text_nul());
  Records r;
  r.limit = read_tail(body);
  if (!s.catalog.is_open()) return not_connected();
  const Scope pk_sc = read_scope(s, pk_qual), fk_sc = read_scope(s, fk_qual);
  if (!pk_sc.catalog_ok || !fk_sc.catalog_ok || !schema_exact_ok(pk_schema) || !schema_exact_ok(fk_schema))
    return finish(r);
  sqlite3* db = s.catalog.db();
  std::vector<TableEntry> children;
  // With no foreign-key table named, every table and view is checked as a child.
  if (!fk_table.empty()) {
    if (auto t = find_table(db, fk_table)) children.push_back(*t);
  } else {
    children = list_tables(db);
  }
  for (const auto& child : children) {
    Query q(db,
            "SELECT seq, \"table\", \"from\", \"to\", on_update, on_delete FROM pragma_foreign_key_list(?1) "
            "ORDER BY \"table\", id, seq");
    q.bind(1, child.name);
    while (q.step() && !r.full()) {
      const std::string parent_written = q.text(1);
      // The parent filter compares the name as the child wrote it, ignoring case.
      if (!pk_table.empty() && !ascii_iequal(parent_written, pk_table)) continue;
      const auto parent = find_table(db, parent_written);
      // When the referenced table does not exist, the name is reported exactly as the child wrote
      // it.
      const std::string parent_name = parent ? parent->name : parent_written;
      std::string to = q.text(3);
      const long long seq = q.integer(0);
      // A reference without a column list has no "to" name. Its seq counts from 0, so seq 1 takes
      // the column with pk 2.
      if (q.is_null(3) && parent) {
        // A key that names no columns refers to the parent's primary key.
        for (const auto& c : catalog_table_columns(db, parent_name))
          if (c.pk == seq + 1) to = c.name;
      }
      r.w.text_nul(pk_sc.catalog).text_nul(kSchema).text_nul(parent_name).text_nul(to);
      r.w.text_nul(fk_sc.catalog).text_nul(kSchema).text_nul(child.name).text_nul(q.text(2));
      // The key position counts from 1; the update rule goes before the delete rule.
      r.w.u32(static_cast<std::uint32_t>(seq + 1)).u32(rule_code(q.text(4))).u32(rule_code(q.text(5)));
      r.w.text_nul("").text_nul("");
      r.count++;
    }
  }
  return finish(r);
}

// ---- 18 column privileges, 23 table privileges: the session's user owns everything

Reply serve_column_privileges(SessionState& s, ByteReader& body) {
  Ask<4> ask;
  if (auto early = ask.read(s, body, kSchemaExact)) return std::move(*early);
  const std::string& table = ask.name[2];
  const std::string& column = ask.name[3];
  Records& r = ask.r;
  const auto t = find_table(s.catalog.db(), table);
  if (!t) return finish(r);
  for (const auto& c : catalog_table_columns(s.catalog.db(), t->name)) {
    if (!matches(column, c.name) || r.full()) continue;
    // Grantor and grantee are both the session user, with all four privileges granted.
    r.w.text_nul(ask.sc.catalog).text_nul(kSchema).text_nul(t->name).text_nul(c.name).text_nul(s.user).text_nul(s.user);
    r.w.text_nul("y").text_nul("y").text_nul("y").text_nul("y");
    r.count++;
  }
  return finish(r);
}

Reply serve_table_privileges(SessionState& s, ByteReader& body) {
  Ask<3> ask;
  if (auto early = ask.read(s, body, kSchemaPattern)) return std::move(*early);
  const std::string& table = ask.name[2];
  Records& r = ask.r;
  for (const auto& t : list_tables(s.catalog.db())) {
    if (!matches(table, t.name) || r.full()) continue;
    // Flags in the order UPDATE, DELETE, INSERT, SELECT; a view is read only.
    const char* change = t.type == "VIEW" ? "n" : "g";
    r.w.text_nul(ask.sc.catalog).text_nul(kSchema).text_nul(t.name).text_nul(s.user).text_nul(s.user);
    r.w.text_nul(change).text_nul(change).text_nul(change).text_nul("g");
    r.count++;
  }
  return finish(r);
}

// ---- 24 procedures, 25 procedure columns

Reply serve_procedures(SessionState& s, ByteReader& body) {
  Ask<3> ask;
  if (auto early = ask.read(s, body, kSchemaPattern)) return std::move(*early);
  const std::string& proc = ask.name[2];
  Records& r = ask.r;
  for (const Procedure& p : procedure_table()) {
    if (!matches(proc, p.name) || r.full()) continue;
    // The fourth field marks procedures with result SQL; the type is "function" when a return type
    // is declared.
    r.w.text_nul("").text_nul(kSchema).text_nul(p.result_sql ? "returns a result set" : "").text_nul(p.name);
    r.w.text_nul(p.returns != nullptr ? "function" : "procedure");
    r.count++;
  }
  return finish(r);
}

// The generic type word of a declared parameter type.
const char* generic_type(const TypeDesc& t) {
  if (t.code == kSvInteger || t.code == kSvBigint || t.code == kSvTinyint || t.code == kSvOldInt3 ||
      t.code == kSvOldInt5)
    return "c long";
  if (t.code == kSvSmallint) return "c short";
  if (t.code == kSvReal) return "c float";
  if (t.code == kSvDouble) return "c double";
  // Only a one-character kSvEChar becomes "c char"; any longer one falls to "c string".
  if (t.code == kSvEChar && t.p1 == 1) return "c char";
  return "c string";
}

Reply serve_procedure_columns(SessionState& s, ByteReader& body) {
  Ask<4> ask;
  if (auto early = ask.read(s, body, kSchemaPattern)) return std::move(*early);
  const std::string& proc = ask.name[2];
  const std::string& column = ask.name[3];
  Records& r = ask.r;
  for (const Procedure& p : procedure_table()) {
    if (!matches(proc, p.name)) continue;
    // The returned value is listed as the column "return" at position 0, ahead of the parameters,
    // and goes through the column pattern too.
    if (p.returns != nullptr && matches(column, "return") && !r.full()) {
      // The value returned: position 0, an output.
      const TypeDesc t = map_declared_type(p.returns);
      r.w.text_nul("").text_nul(kSchema).text_nul(p.name).text_nul("return").text_nul("o");
      r.w.text_nul("0").text_nul(generic_type(t));
      r.w.u32(t.p1).u32(t.p2).u32(t.p3).u32(t.p4).text_nul("");
      r.count++;
    }
    // Every parameter advances position, even one the pattern filters out, so if only the second
    // matches it still reports "2".
    std::uint32_t position = 0;
    for (const ProcParam& param : p.params) {
      position++;
      if (!matches(column, param.name) || r.full()) continue;
      const TypeDesc t = map_declared_type(param.declared);
      // Any iotype other than in or out is reported as "x".
      const char* direction = param.iotype == kParamIn ? "i" : param.iotype == kParamOut ? "o" : "x";
      r.w.text_nul("").text_nul(kSchema).text_nul(p.name).text_nul(param.name).text_nul(direction);
      r.w.text_nul(std::to_string(position)).text_nul(generic_type(t));
      r.w.u32(t.p1).u32(t.p2).u32(t.p3).u32(t.p4).text_nul("");
      r.count++;
    }
  }
  return finish(r);
}

}  // namespace

// Lets other request handlers use the same wildcard rules as the catalog replies.
bool catalog_pattern_matches(std::string_view pattern, std::string_view name) { return matches(pattern, name); }

Reply serve_special_columns_req(SessionState& s, ByteReader& b) { return serve_special_columns(s, b); }
Reply serve_statistics_req(SessionState& s, ByteReader& b) { return serve_statistics(s, b); }
Reply serve_primary_keys_req(SessionState& s, ByteReader& b) { return serve_primary_keys(s, b); }
Reply serve_foreign_keys_req(SessionState& s, ByteReader& b) { return serve_foreign_keys(s, b); }
Reply serve_column_privileges_req(SessionState& s, ByteReader& b) { return serve_column_privileges(s, b); }
Reply serve_tables_req(SessionState& s, ByteReader& b) { return serve_tables(s, b); }
Reply serve_columns_req(SessionState& s, ByteReader& b) { return serve_columns(s, b); }
Reply serve_table_privileges_req(SessionState& s, ByteReader& b) { return serve_table_privileges(s, b); }
Reply serve_procedures_req(SessionState& s, ByteReader& b) { return serve_procedures(s, b); }
Reply serve_procedure_columns_req(SessionState& s, ByteReader& b) { return serve_procedure_columns(s, b); }

}  // namespace kvnpeer
