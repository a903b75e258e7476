// Exact decimals kept as text: the collation that orders decimal texts by value, and
// the rewrite of CREATE TABLE / ALTER TABLE ADD column types that makes SQLite keep a
// decimal's digits (TEXT affinity, every precision) while comparisons, ORDER BY, MIN/MAX, GROUP BY,
// DISTINCT and indexes still go by value.
#include "exactdec.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <charconv>
#include <cstring>
#include <vector>

#include "decimal.hpp"
#include "sqllex.hpp"
#include "svtypes.hpp"
#include "text.hpp"

namespace kvnpeer {
namespace {

int collate(void*, int na, const void* pa, int nb, const void* pb) {
  return compare_decimal_texts(std::string_view(static_cast<const char*>(pa), static_cast<std::size_t>(na)),
                               std::string_view(static_cast<const char*>(pb), static_cast<std::size_t>(nb)));
}

// ---- the rewrite of column types

// The tokens of the statement's first command: SQLite runs no further.
std::vector<SqlToken> first_command(std::string_view s) {
  std::vector<SqlToken> out;
  SqlLexer lex(s);
  for (SqlToken t = lex.next(); t.kind != SqlKind::End && t.kind != SqlKind::Semi; t = lex.next()) out.push_back(t);
  return out;
}

struct Edit {
  std::size_t b, e;
  std::string text;
};

class Rewriter {
 public:
  explicit Rewriter(std::string_view sql) : s_(sql), t_(first_command(sql)) {}

  bool is_word(std::size_t k, const char* word) const { return k < t_.size() && sql_is_word(s_, t_[k], word); }
  bool is(std::size_t k, SqlKind kind) const { return k < t_.size() && t_[k].kind == kind; }
  std::size_t size() const { return t_.size(); }

  // [schema .] name at k: k moves past it; false when it is not a name. `schema` is the
  // schema's name ("" when absent), `name` the table's, both as SQLite reads them.
  bool read_name(std::size_t& k, std::string& schema, std::string& name) const {
    auto one = [&](std::size_t at, std::string& out) {
      if (!is(at, SqlKind::Word) && !is(at, SqlKind::Quoted) && !is(at, SqlKind::String)) return false;
      out = sql_value(s_, t_[at]);
      return true;
    };
    if (!one(k, name)) return false;
    if (is(k + 1, SqlKind::Dot)) {
      schema = name;
      if (!one(k + 2, name)) return false;
      k += 3;
    } else {
      schema.clear();
      k += 1;
    }
    return true;
  }

  // The index of the token that closes the parenthesis opened at k (size() when none).
  std::size_t closing(std::size_t k) const {
    int depth = 0;
    for (; k < t_.size(); ++k) {
      if (t_[k].kind == SqlKind::Open) ++depth;
      if (t_[k].kind == SqlKind::Close && --depth == 0) return k;
    }
    return t_.size();
  }

  // One column definition over tokens [k, end): name, type words, (args), constraints.
  void column(std::size_t k, std::size_t end) {
    static constexpr const char* kTableConstraints[] = {"CONSTRAINT", "PRIMARY", "UNIQUE", "CHECK", "FOREIGN"};
    static constexpr const char* kStops[] = {"CONSTRAINT", "PRIMARY",    "NOT",       "NULL", "UNIQUE", "CHECK",
                                             "DEFAULT",    "REFERENCES", "GENERATED", "AS",   "COLLATE"};
    if (k >= end) return;
    for (const char* w : kTableConstraints)
      if (is_word(k, w)) return;
    std::size_t j = k + 1;
    const std::size_t first = j;
    while (j < end && t_[j].kind == SqlKind::Word &&
           std::none_of(std::begin(kStops), std::end(kStops), [&](const char* w) { return is_word(j, w); }))
      ++j;
    if (j == first) return;
    const std::size_t words_end = t_[j - 1].end;
    std::size_t type_end = words_end;
    std::string_view args;
    if (j < end && t_[j].kind == SqlKind::Open) {
      const std::size_t close = closing(j);
      if (close >= end) return;
      type_end = t_[close].end;
      args = s_.substr(t_[j].begin, type_end - t_[j].begin);
    }
    const std::string_view declared = s_.substr(t_[first].begin, type_end - t_[first].begin);
    const TypeDesc type = map_declared_type(declared);
    if (!is_decimal_type(type.code) || keeps_text(declared)) return;
    std::string replaced(s_.substr(t_[first].begin, words_end - t_[first].begin));
    replaced += " TEXT";
    replaced += args;
    replaced += " COLLATE ";
    replaced += kDecimalCollation;
    edits_.push_back(Edit{t_[first].begin, type_end, std::move(replaced)});
  }

  // The column definitions between the parenthesis at k and its closing one.
  void columns(std::size_t k) {
    const std::size_t close = closing(k);
    if (close >= t_.size()) return;
    std::size_t start = k + 1;
    for (std::size_t j = k + 1; j <= close; ++j) {
      if (t_[j].kind == SqlKind::Open) {
        j = closing(j);
        if (j >= close) return;
        continue;
      }
      if (t_[j].kind == SqlKind::Comma || j == close) {
        column(start, j);
        start = j + 1;
      }
    }
  }

  bool apply(std::string& sql) const {
    if (edits_.empty()) return false;
    for (auto it = edits_.rbegin(); it != edits_.rend(); ++it) sql.replace(it->b, it->e - it->b, it->text);
    return true;
  }

 private:
  std::string_view s_;
  std::vector<SqlToken> t_;
  std::vector<Edit> edits_;
};

bool is_main(const std::string& schema) { return schema.empty() || ascii_upper(schema) == "MAIN"; }

}  // namespace

bool keeps_text(std::string_view declared) {
  const std::string u = ascii_upper(declared);
  if (u.find("INT") != std::string::npos) return false;
  return u.find("CHAR") != std::string::npos || u.find("CLOB") != std::string::npos ||
         u.find("TEXT") != std::string::npos;
}

namespace {

// A DECIMAL or NUMERIC column: a literal's lost digits would change what it keeps or finds.
bool decimal_column(std::string_view declared) {
  const TypeDesc t = map_declared_type(declared);
  return is_decimal_type(t.code);
}

}  // namespace

void register_decimal_collation(sqlite3* db) {
  sqlite3_create_collation_v2(db, kDecimalCollation, SQLITE_UTF8, nullptr, collate, nullptr);
}

std::string long_literal_fault(sqlite3* db, const std::vector<std::string>& longs, const Touched& touched) {
  if (longs.empty()) return {};
  for (const Touched::Use& u : touched.uses) {
    if (u.table.rfind("sqlite_", 0) == 0) continue;
    std::vector<std::string> columns;
    if (!u.column.empty()) {
      columns.push_back(u.column);
    } else {
      // A row inserted: every column of the table.
      sqlite3_stmt* st = nullptr;
      if (sqlite3_prepare_v2(db, "SELECT name FROM pragma_table_info(?1, ?2)", -1, &st, nullptr) == SQLITE_OK) {
        sqlite3_bind_text(st, 1, u.table.c_str(), -1, SQLITE_TRANSIENT);
        sqlite3_bind_text(st, 2, u.schema.c_str(), -1, SQLITE_TRANSIENT);
        while (sqlite3_step(st) == SQLITE_ROW)
          columns.emplace_back(reinterpret_cast<const char*>(sqlite3_column_text(st, 0)));
      }
      sqlite3_finalize(st);
    }
    for (const std::string& c : columns) {
      const char* declared = nullptr;
      if (sqlite3_table_column_metadata(db, u.schema.c_str(), u.table.c_str(), c.c_str(), &declared, nullptr, nullptr,
                                        nullptr, nullptr) != SQLITE_OK ||
          declared == nullptr || !decimal_column(declared))
        continue;
      return "the number " + longs.front() +
             " has more digits than a double keeps, and the statement uses the "
             "decimal column " +
             u.table + "." + c + ": send the value as a parameter or a quoted string";
    }
  }
  return {};
}

namespace {

// Significant digits of a number literal's mantissa; `whole` when it has no point and
// no exponent. False for a hexadecimal literal or what is no number.
bool mantissa_digits(std::string_view t, std::size_t& digits, bool& whole) {
  if (t.size() > 1 && t[0] == '0' && (t[1] == 'x' || t[1] == 'X')) return false;
  digits = 0;
  whole = true;
  bool leading = true;
  std::size_t zeros = 0;  // trailing zeros of the fraction: no digits of the value
  bool fraction = false;
  for (char c : t) {
    if (c == 'e' || c == 'E') {
      whole = false;
      break;
    }
    if (c == '.') {
      whole = false;
      fraction = true;
      continue;
    }
    if (!ascii_digit(c)) return false;
    if (leading && c == '0') continue;
    leading = false;
    ++digits;
    zeros = fraction && c == '0' ? zeros + 1 : 0;
  }
  digits -= zeros;
  return true;
}

}  // namespace

std::vector<std::string> long_number_literals(std::string_view sql) {
  std::vector<std::string> out;
  SqlLexer lex(sql);
  for (SqlToken t = lex.next(); t.kind != SqlKind::End && t.kind != SqlKind::Semi; t = lex.next()) {
    if (t.kind != SqlKind::Number) continue;
    const std::string_view text = sql_text(sql, t);
    std::size_t digits = 0;
    bool whole = false;
    if (!mantissa_digits(text, digits, whole)) continue;
    // SQLite keeps a whole number within 64 bits as an integer, and a double keeps 15 digits.
    std::int64_t n = 0;
    if (digits <= kExactNumberDigits ||
        (whole && std::from_chars(text.data(), text.data() + text.size(), n).ec == std::errc()))
      continue;
    out.emplace_back(text);
  }
  return out;
}

bool rewrite_exact_decimals(sqlite3*, std::string& sql) {
  // Most statements are neither: a look at the first word before any scan.
  const std::size_t i = sql_skip_blanks(sql, 0);
  if (sql.size() - i < 5) return false;
  const std::string first = ascii_upper(std::string_view(sql).substr(i, 6));
  if (first.compare(0, 6, "CREATE") != 0 && first.compare(0, 5, "ALTER") != 0) return false;

  Rewriter r(sql);
  std::size_t k = 1;
  std::string schema, name;
  if (r.is_word(0, "CREATE")) {
    // TEMP tables are checked as the file's are.
    const bool temp = r.is_word(k, "TEMP") || r.is_word(k, "TEMPORARY");
    if (temp) ++k;
    if (!r.is_word(k, "TABLE")) return false;
    ++k;
    if (r.is_word(k, "IF") && r.is_word(k + 1, "NOT") && r.is_word(k + 2, "EXISTS")) k += 3;
    if (!r.read_name(k, schema, name) || !r.is(k, SqlKind::Open)) return false;
    if (!is_main(schema) && ascii_upper(schema) != "TEMP") return false;
    r.columns(k);
  } else if (r.is_word(0, "ALTER")) {
    if (!r.is_word(k, "TABLE")) return false;
    ++k;
    if (!r.read_name(k, schema, name) || (!is_main(schema) && ascii_upper(schema) != "TEMP")) return false;
    if (!r.is_word(k, "ADD")) return false;
    ++k;
    if (r.is_word(k, "COLUMN")) ++k;
    r.column(k, r.size());
  } else {
    return false;
  }
  return r.apply(sql);
}

}  // namespace kvnpeer
