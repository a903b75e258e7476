// The small scans of the prepare handler (action word, call form, marker
// columns) over the peer's lexer: comments, strings and quoted names are read
// as SQLite reads them, so a '?' inside a string is no marker.
#include "sqlscan.hpp"

#include <sqlite3.h>

#include <algorithm>

#include "sqllex.hpp"

namespace kvnpeer {
namespace {

constexpr struct {
  const char* word;
  std::uint16_t action;
} kActions[] = {
    {"ALTER", kActionOther},
    {"BEGIN", 12},
    {"CALL", kActionProcCall},
    {"COMMIT", 9},
    {"CREATE", 5},
    {"DELETE", kActionDelete},
    {"DROP", 6},
    {"END", 9},
    {"GRANT", 17},
    {"INSERT", kActionInsert},
    {"REPLACE", kActionInsert},
    {"REVOKE", 18},
    {"ROLLBACK", 10},
    {"SELECT", kActionSelect},
    {"UPDATE", kActionUpdate},
    {"VALUES", kActionSelect},
    {"WITH", kActionSelect},
};

// A plain '?' marker (not ?NNN or a named one).
bool is_plain_marker(const SqlTokens& tk, std::size_t k) {
  return tk[k].kind == SqlKind::Marker && tk[k].end - tk[k].begin == 1;
}

// The comparison or assignment operators a marker may stand beside.
bool is_compare(const SqlTokens& tk, std::size_t k) {
  static constexpr std::string_view kOps[] = {"=", "==", "<", ">", "<=", ">=", "<>", "!="};
  if (tk[k].kind == SqlKind::Op)
    return std::any_of(std::begin(kOps), std::end(kOps), [&](std::string_view o) { return tk.is(k, o); });
  return tk.is_word(k, "LIKE") || tk.is_word(k, "GLOB") || tk.is_word(k, "IS");
}

bool lookup(sqlite3* db, const std::vector<std::string>& tables, const std::string& column, MarkerColumn& out) {
  for (const std::string& t : tables) {
    const char* decl = nullptr;
    const char* coll = nullptr;
    int not_null = 0, pk = 0, autoinc = 0;
    if (sqlite3_table_column_metadata(db, nullptr, t.c_str(), column.c_str(), &decl, &coll, &not_null, &pk, &autoinc) ==
        SQLITE_OK) {
      out.table = t;
      out.column = column;
      out.declared = decl != nullptr ? decl : "";
      out.not_null = not_null != 0;
      out.known = true;
      return true;
    }
  }
  return false;
}

// Column names of a table in their order.
std::vector<std::string> table_columns(sqlite3* db, const std::string& table) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  std::string sql = "SELECT name FROM pragma_table_info(?1)";
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK) {
    sqlite3_bind_text(st, 1, table.c_str(), -1, SQLITE_TRANSIENT);
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      out.emplace_back(t ? reinterpret_cast<const char*>(t) : "");
    }
  }
  sqlite3_finalize(st);
  return out;
}

// Name at token i, skipping a schema qualifier ("main.t" gives t); i moves past it.
bool take_name(const SqlTokens& tk, std::size_t& i, std::string& name) {
  if (i >= tk.size() || !tk.is_name(i)) return false;
  name = tk.name(i);
  ++i;
  while (i + 1 < tk.size() && tk[i].kind == SqlKind::Dot && tk.is_name(i + 1)) {
    name = tk.name(i + 1);
    i += 2;
  }
  return true;
}

// Whether the marker at p is the whole value of an assignment "SET c = ?" (or ", c = ?" in
// that SET list): the name before '=' follows SET or a comma of the list, and the marker
// ends its item. Walks back over the list at its own depth to find the SET.
bool assigns_whole(const SqlTokens& tk, std::size_t p) {
  static constexpr const char* kItemEnds[] = {"WHERE", "FROM", "RETURNING", "ORDER", "LIMIT", "ON"};
  if (p < 3 || !tk.is(p - 1, "=")) return false;
  const bool ends =
      p + 1 >= tk.size() || tk[p + 1].kind == SqlKind::Comma || tk[p + 1].kind == SqlKind::Semi ||
      tk[p + 1].kind == SqlKind::End ||
      std::any_of(std::begin(kItemEnds), std::end(kItemEnds), [&](const char* w) { return tk.is_word(p + 1, w); });
  if (!ends) return false;
  // Back from the name: commas of the list at depth 0 until SET; anything else that ends a
  // list (a keyword of another clause, an unmatched parenthesis) means no SET list.
  int depth = 0;
  for (std::size_t k = p - 2; k-- > 0;) {
    if (tk[k].kind == SqlKind::Close) ++depth;
    if (tk[k].kind == SqlKind::Open && depth-- == 0) return false;
    if (depth > 0) continue;
    if (tk.is_word(k, "SET")) return true;
    if (k == p - 3 && tk[k].kind != SqlKind::Comma) return false;
    if (tk.is_word(k, "WHERE") || tk.is_word(k, "SELECT") || tk.is_word(k, "VALUES")) return false;
  }
  return false;
}

bool is_brace(std::string_view sql, const SqlToken& t, std::string_view brace) {
  return t.kind == SqlKind::Other && sql_is(sql, t, brace);
}

}  // namespace

std::uint16_t statement_action(std::string_view sql) {
  // The first word decides: the rest of the text is never read.
  SqlLexer lex(sql);
  SqlToken t = lex.next();
  while (t.kind == SqlKind::Open || is_brace(sql, t, "{")) t = lex.next();
  if (t.kind == SqlKind::End) return kActionEmpty;
  if (t.kind != SqlKind::Word) return kActionOther;
  for (const auto& a : kActions)
    if (sql_is_word(sql, t, a.word)) return a.action;
  return kActionOther;
}

CallParse parse_call(std::string_view sql, CallText& out, std::string& error) {
  // Only a text opening with '{' or CALL is read whole.
  {
    const SqlToken first = SqlLexer(sql).next();
    if (!is_brace(sql, first, "{") && !sql_is_word(sql, first, "CALL")) return CallParse::NotACall;
  }
  const SqlTokens tk(sql);
  std::size_t i = 0, end = tk.size();
  bool braces = false;
  if (end > 0 && is_brace(sql, tk[0], "{")) {
    braces = true;
    i = 1;
  }
  if (braces) {
    if (!is_brace(sql, tk[end - 1], "}")) {
      error = "the call escape has no closing brace";
      return CallParse::Bad;
    }
    --end;
    if (i + 1 < end && is_plain_marker(tk, i) && sql_is(sql, tk[i + 1], "=")) {
      out.returns_value = true;
      i += 2;
    }
  }
  if (i >= end || !tk.is_word(i, "CALL")) {
    if (!braces) return CallParse::NotACall;
    error = "an escape in braces must be a procedure call";
    return CallParse::Bad;
  }
  ++i;
  if (!take_name(tk, i, out.name)) {
    error = "the call names no procedure";
    return CallParse::Bad;
  }
  // Procedure names are matched without case; keep the text's name for messages.
  if (i < end && tk[i].kind == SqlKind::Open) {
    ++i;
    if (i < end && tk[i].kind == SqlKind::Close) {
      ++i;
    } else {
      for (;;) {
        CallArg a;
        bool negative = false;
        if (i < end && tk[i].kind == SqlKind::Op && sql_is(sql, tk[i], "-")) {
          negative = true;
          ++i;
        }
        if (i >= end) break;
        const SqlToken& t = tk[i];
        if (is_plain_marker(tk, i) && !negative) {
          a.marker = true;
        } else if (t.kind == SqlKind::Number) {
          const std::string_view text = sql_text(sql, t);
          bool real = text.find_first_of(".eE") != std::string_view::npos;
          a.literal = Value{real ? Value::Real : Value::Integer, (negative ? "-" : "") + std::string(text)};
        } else if (t.kind == SqlKind::String && !negative) {
          a.literal = Value{Value::Text, sql_value(sql, t)};
        } else if (tk.is_word(i, "NULL") && !negative) {
          a.literal = Value{};
        } else {
          error = "procedure arguments are parameter markers or literals";
          return CallParse::Bad;
        }
        ++i;
        out.args.push_back(std::move(a));
        if (i < end && tk[i].kind == SqlKind::Comma) {
          ++i;
          continue;
        }
        break;
      }
      if (i >= end || tk[i].kind != SqlKind::Close) {
        error = "the argument list of the call is not closed";
        return CallParse::Bad;
      }
      ++i;
    }
  }
  if (i != end) {
    error = "text after the procedure call";
    return CallParse::Bad;
  }
  return CallParse::Call;
}

std::vector<MarkerColumn> marker_columns(sqlite3* db, std::string_view sql, int count) {
  std::vector<MarkerColumn> out(static_cast<std::size_t>(std::max(count, 0)));
  if (count <= 0) return out;
  const SqlTokens tk(sql);
  std::vector<std::size_t> markers;
  for (std::size_t i = 0; i < tk.size(); ++i) {
    if (tk[i].kind != SqlKind::Marker) continue;
    if (!is_plain_marker(tk, i)) return out;
    markers.push_back(i);
  }
  if (static_cast<int>(markers.size()) != count || db == nullptr) return out;

  // Tables the statement names.
  std::vector<std::string> tables;
  for (std::size_t i = 0; i + 1 < tk.size(); ++i) {
    if (tk.is_word(i, "FROM") || tk.is_word(i, "JOIN") || tk.is_word(i, "UPDATE") || tk.is_word(i, "INTO")) {
      std::size_t j = i + 1;
      std::string name;
      if (take_name(tk, j, name)) tables.push_back(name);
    }
  }
  // The marker's position in the token list -> its index.
  auto marker_index = [&](std::size_t pos) -> int {
    auto it = std::find(markers.begin(), markers.end(), pos);
    return it == markers.end() ? -1 : static_cast<int>(it - markers.begin());
  };

  // INSERT INTO t [(cols)] VALUES (...), (...): markers by position.
  for (std::size_t i = 0; i + 1 < tk.size(); ++i) {
    if (!tk.is_word(i, "INTO")) continue;
    std::size_t j = i + 1;
    std::string table;
    if (!take_name(tk, j, table)) break;
    std::vector<std::string> cols;
    if (j < tk.size() && tk[j].kind == SqlKind::Open) {
      for (++j; j < tk.size() && tk[j].kind != SqlKind::Close; ++j)
        if (tk.is_name(j)) cols.push_back(tk.name(j));
      ++j;
    } else {
      cols = table_columns(db, table);
    }
    if (j >= tk.size() || !tk.is_word(j, "VALUES")) break;
    ++j;
    while (j < tk.size() && tk[j].kind == SqlKind::Open) {
      std::size_t item = 0;
      int depth = 0;
      bool lone = true;
      std::size_t lone_pos = 0;
      for (++j; j < tk.size(); ++j) {
        const SqlKind k = tk[j].kind;
        if (depth == 0 && (k == SqlKind::Comma || k == SqlKind::Close)) {
          int m = lone && lone_pos != 0 ? marker_index(lone_pos) : -1;
          if (m >= 0 && item < cols.size() && lookup(db, {table}, cols[item], out[static_cast<std::size_t>(m)]))
            out[static_cast<std::size_t>(m)].whole = true;
          ++item;
          lone = true;
          lone_pos = 0;
          if (k == SqlKind::Close) break;
          continue;
        }
        if (k == SqlKind::Open) ++depth;
        if (k == SqlKind::Close) --depth;
        if (k == SqlKind::Marker && lone_pos == 0 && depth == 0)
          lone_pos = j;
        else
          lone = false;
      }
      ++j;
      if (j < tk.size() && tk[j].kind == SqlKind::Comma) ++j;
    }
    break;
  }

  // column <op> ? and ? <op> column.
  for (std::size_t m = 0; m < markers.size(); ++m) {
    if (out[m].known) continue;
    std::size_t p = markers[m];
    if (p >= 2 && is_compare(tk, p - 1) && tk.is_name(p - 2)) {
      if (lookup(db, tables, sql_value(sql, tk[p - 2]), out[m])) out[m].whole = assigns_whole(tk, p);
    } else if (p + 2 < tk.size() && is_compare(tk, p + 1) && tk.is_name(p + 2)) {
      std::size_t j = p + 2;
      std::string name;
      // "? = t.col": the last name of a qualified one.
      take_name(tk, j, name);
      lookup(db, tables, name, out[m]);
    }
  }
  return out;
}

}  // namespace kvnpeer
