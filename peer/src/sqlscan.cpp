// Tokenizer and the small scans of the prepare handler (action word, call
// form, marker columns). Comments, strings and quoted names are skipped as
// SQLite reads them, so a '?' inside a string is no marker.
#include "sqlscan.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cctype>

namespace kvnpeer {

bool sql_ident_char(char c) { return std::isalnum(static_cast<unsigned char>(c)) || c == '_' || c == '$'; }

bool sql_skip_blank(std::string_view s, std::size_t& i) {
  const std::size_t n = s.size();
  if (i >= n) return false;
  const char c = s[i];
  if (std::isspace(static_cast<unsigned char>(c))) {
    ++i;
  } else if (c == '-' && i + 1 < n && s[i + 1] == '-') {
    while (i < n && s[i] != '\n') ++i;
  } else if (c == '/' && i + 1 < n && s[i + 1] == '*') {
    auto end = s.find("*/", i + 2);
    i = end == std::string_view::npos ? n : end + 2;
  } else {
    return false;
  }
  return true;
}

namespace {

// Moves i from a quote past the quoted text; each run between doubled closing
// quotes goes to `run` (a value is copied run by run, never byte by byte).
template <class Run>
void walk_quoted(std::string_view s, std::size_t& i, Run&& run) {
  const std::size_t n = s.size();
  const char close = s[i] == '[' ? ']' : s[i];
  ++i;
  while (i < n) {
    const std::size_t end = s.find(close, i);
    if (end == std::string_view::npos) {
      run(s.substr(i));
      i = n;
      return;
    }
    run(s.substr(i, end - i));
    i = end + 1;
    if (close == ']' || i >= n || s[i] != close) return;
    run(s.substr(i, 1));  // a doubled quote stands for one
    ++i;
  }
}

}  // namespace

std::string sql_read_quoted(std::string_view s, std::size_t& i) {
  std::string text;
  walk_quoted(s, i, [&](std::string_view part) { text.append(part); });
  return text;
}

void sql_skip_quoted(std::string_view s, std::size_t& i) {
  walk_quoted(s, i, [](std::string_view) {});
}

namespace {

struct Token {
  enum Kind : std::uint8_t { Word, Quoted, String, Number, Marker, OtherMarker, Op } kind;
  std::string text;  // as written for words and numbers; the name for quoted names; the value for strings
};

// The next token at or after i (false at the end), i moved past it. The value of
// a string is kept only when `values` says so: the scans that look at the
// statement's shape never read it, and a statement may be one long literal.
bool next_token(std::string_view s, std::size_t& i, bool values, Token& out) {
  const std::size_t n = s.size();
  while (sql_skip_blank(s, i)) {
  }
  if (i >= n) return false;
  const char c = s[i];
  if (c == '\'' && !values) {
    sql_skip_quoted(s, i);
    out = {Token::String, {}};
  } else if (c == '\'' || c == '"' || c == '`' || c == '[') {
    std::string text = sql_read_quoted(s, i);
    out = {c == '\'' ? Token::String : Token::Quoted, std::move(text)};
  } else if (std::isdigit(static_cast<unsigned char>(c)) ||
             (c == '.' && i + 1 < n && std::isdigit(static_cast<unsigned char>(s[i + 1])))) {
    std::size_t b = i;
    while (i < n && (std::isalnum(static_cast<unsigned char>(s[i])) || s[i] == '.' ||
                     ((s[i] == '+' || s[i] == '-') && (s[i - 1] == 'e' || s[i - 1] == 'E'))))
      ++i;
    out = {Token::Number, std::string(s.substr(b, i - b))};
  } else if (c == '?') {
    ++i;
    if (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) {
      while (i < n && std::isdigit(static_cast<unsigned char>(s[i]))) ++i;
      out = {Token::OtherMarker, "?N"};
    } else {
      out = {Token::Marker, "?"};
    }
  } else if ((c == ':' || c == '@' || c == '$') && i + 1 < n && sql_ident_char(s[i + 1])) {
    ++i;
    while (i < n && sql_ident_char(s[i])) ++i;
    out = {Token::OtherMarker, ":name"};
  } else if (sql_ident_char(c)) {
    std::string w;
    while (i < n && sql_ident_char(s[i])) w.push_back(s[i++]);
    out = {Token::Word, std::move(w)};
  } else {
    static constexpr const char* kTwo[] = {"<=", ">=", "<>", "!=", "==", "||"};
    std::string op(1, c);
    if (i + 1 < n)
      for (const char* t : kTwo)
        if (s[i] == t[0] && s[i + 1] == t[1]) op = t;
    i += op.size();
    out = {Token::Op, std::move(op)};
  }
  return true;
}

std::vector<Token> tokenize(std::string_view s, bool values) {
  std::vector<Token> out;
  std::size_t i = 0;
  Token t;
  while (next_token(s, i, values, t)) out.push_back(std::move(t));
  return out;
}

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

bool is_op(const Token& t, const char* op) { return t.kind == Token::Op && t.text == op; }
bool same_word(std::string_view a, std::string_view upper) {
  return a.size() == upper.size() && std::equal(a.begin(), a.end(), upper.begin(), [](char x, char y) {
           return std::toupper(static_cast<unsigned char>(x)) == y;
         });
}
bool is_word(const Token& t, const char* w) { return t.kind == Token::Word && same_word(t.text, w); }
bool is_name(const Token& t) { return t.kind == Token::Word || t.kind == Token::Quoted; }

// The comparison or assignment operators a marker may stand beside.
bool is_compare(const Token& t) {
  static constexpr const char* kOps[] = {"=", "==", "<", ">", "<=", ">=", "<>", "!="};
  if (t.kind == Token::Op)
    return std::any_of(std::begin(kOps), std::end(kOps), [&](const char* o) { return t.text == o; });
  return is_word(t, "LIKE") || is_word(t, "GLOB") || is_word(t, "IS");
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
bool take_name(const std::vector<Token>& tk, std::size_t& i, std::string& name) {
  if (i >= tk.size() || !is_name(tk[i])) return false;
  name = tk[i].text;
  ++i;
  while (i + 1 < tk.size() && is_op(tk[i], ".") && is_name(tk[i + 1])) {
    name = tk[i + 1].text;
    i += 2;
  }
  return true;
}

}  // namespace

std::uint16_t statement_action(std::string_view sql) {
  // The first word decides: the rest of the text is never read.
  std::size_t i = 0;
  Token t;
  bool more;
  while ((more = next_token(sql, i, false, t)) && (is_op(t, "(") || is_op(t, "{"))) {
  }
  if (!more) return kActionEmpty;
  if (t.kind != Token::Word) return kActionOther;
  for (const auto& a : kActions)
    if (same_word(t.text, a.word)) return a.action;
  return kActionOther;
}

CallParse parse_call(std::string_view sql, CallText& out, std::string& error) {
  // Only a text opening with '{' or CALL is read whole.
  {
    std::size_t at = 0;
    Token first;
    if (!next_token(sql, at, false, first) || !(is_op(first, "{") || is_word(first, "CALL")))
      return CallParse::NotACall;
  }
  std::vector<Token> tk = tokenize(sql, true);
  std::size_t i = 0, end = tk.size();
  bool braces = false;
  if (end > 0 && is_op(tk[0], "{")) {
    braces = true;
    i = 1;
  }
  if (braces) {
    if (!is_op(tk[end - 1], "}")) {
      error = "the call escape has no closing brace";
      return CallParse::Bad;
    }
    --end;
    if (i + 1 < end && tk[i].kind == Token::Marker && is_op(tk[i + 1], "=")) {
      out.returns_value = true;
      i += 2;
    }
  }
  if (i >= end || !is_word(tk[i], "CALL")) {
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
  if (i < end && is_op(tk[i], "(")) {
    ++i;
    if (i < end && is_op(tk[i], ")")) {
      ++i;
    } else {
      for (;;) {
        CallArg a;
        bool negative = false;
        if (i < end && is_op(tk[i], "-")) {
          negative = true;
          ++i;
        }
        if (i >= end) break;
        const Token& t = tk[i];
        if (t.kind == Token::Marker && !negative) {
          a.marker = true;
        } else if (t.kind == Token::Number) {
          bool real = t.text.find_first_of(".eE") != std::string::npos;
          a.literal = Value{real ? Value::Real : Value::Integer, (negative ? "-" : "") + t.text};
        } else if (t.kind == Token::String && !negative) {
          a.literal = Value{Value::Text, t.text};
        } else if (is_word(t, "NULL") && !negative) {
          a.literal = Value{};
        } else {
          error = "procedure arguments are parameter markers or literals";
          return CallParse::Bad;
        }
        ++i;
        out.args.push_back(std::move(a));
        if (i < end && is_op(tk[i], ",")) {
          ++i;
          continue;
        }
        break;
      }
      if (i >= end || !is_op(tk[i], ")")) {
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
  std::vector<Token> tk = tokenize(sql, false);
  std::vector<std::size_t> markers;
  for (std::size_t i = 0; i < tk.size(); ++i) {
    if (tk[i].kind == Token::OtherMarker) return out;
    if (tk[i].kind == Token::Marker) markers.push_back(i);
  }
  if (static_cast<int>(markers.size()) != count || db == nullptr) return out;

  // Tables the statement names.
  std::vector<std::string> tables;
  for (std::size_t i = 0; i + 1 < tk.size(); ++i) {
    if (is_word(tk[i], "FROM") || is_word(tk[i], "JOIN") || is_word(tk[i], "UPDATE") || is_word(tk[i], "INTO")) {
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
    if (!is_word(tk[i], "INTO")) continue;
    std::size_t j = i + 1;
    std::string table;
    if (!take_name(tk, j, table)) break;
    std::vector<std::string> cols;
    if (j < tk.size() && is_op(tk[j], "(")) {
      for (++j; j < tk.size() && !is_op(tk[j], ")"); ++j)
        if (is_name(tk[j])) cols.push_back(tk[j].text);
      ++j;
    } else {
      cols = table_columns(db, table);
    }
    if (j >= tk.size() || !is_word(tk[j], "VALUES")) break;
    ++j;
    while (j < tk.size() && is_op(tk[j], "(")) {
      std::size_t item = 0;
      int depth = 0;
      bool lone = true;
      std::size_t lone_pos = 0;
      for (++j; j < tk.size(); ++j) {
        const Token& t = tk[j];
        if (depth == 0 && (is_op(t, ",") || is_op(t, ")"))) {
          int m = lone && lone_pos != 0 ? marker_index(lone_pos) : -1;
          if (m >= 0 && item < cols.size()) lookup(db, {table}, cols[item], out[static_cast<std::size_t>(m)]);
          ++item;
          lone = true;
          lone_pos = 0;
          if (is_op(t, ")")) break;
          continue;
        }
        if (is_op(t, "(")) ++depth;
        if (is_op(t, ")")) --depth;
        if (t.kind == Token::Marker && lone_pos == 0 && depth == 0)
          lone_pos = j;
        else
          lone = false;
      }
      ++j;
      if (j < tk.size() && is_op(tk[j], ",")) ++j;
    }
    break;
  }

  // column <op> ? and ? <op> column.
  for (std::size_t m = 0; m < markers.size(); ++m) {
    if (out[m].known) continue;
    std::size_t p = markers[m];
    if (p >= 2 && is_compare(tk[p - 1]) && is_name(tk[p - 2])) {
      lookup(db, tables, tk[p - 2].text, out[m]);
    } else if (p + 2 < tk.size() && is_compare(tk[p + 1]) && is_name(tk[p + 2])) {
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
