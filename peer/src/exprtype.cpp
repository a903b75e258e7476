// Types of expression columns, read from the select list of the query text
// through the peer's lexer: an expression parser that follows SQLite's operator
// precedence far enough to tell the kind of each value, and a table of
// SQLite's functions by the kind they return. Column references inside an
// expression are typed by preparing "SELECT ref FROM <the query's FROM>" and
// reading its declared type; nothing is run. A reference to an expression of a
// derived table or a view is typed from that select's own text, never from the
// probe again (the probe of "SELECT s FROM (...)" is that very text), and every
// look-up is bounded: a depth of nested selects, a budget of prepares for the
// whole statement, a depth of nested expressions. Past a bound the column is
// of no known type and gets the general one.
#include "exprtype.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdlib>
#include <string>

#include "sqllex.hpp"
#include "text.hpp"

namespace kvnpeer {
namespace {

// The tokens of a text with the End token closing them.
std::vector<SqlToken> tokens_to_end(std::string_view s) {
  std::vector<SqlToken> out;
  SqlLexer lex(s);
  do out.push_back(lex.next());
  while (out.back().kind != SqlKind::End);
  return out;
}

bool is_punct(SqlKind k) {
  return k == SqlKind::Op || k == SqlKind::Open || k == SqlKind::Close || k == SqlKind::Comma || k == SqlKind::Dot ||
         k == SqlKind::Semi || k == SqlKind::Other;
}

// Selects looked into below the statement's own (scalar sub-queries, derived
// tables, views), prepares for one statement, and nested expressions.
constexpr int kMaxSelectDepth = 4;
constexpr int kMaxPrepares = 256;
constexpr int kMaxNesting = 256;

// Shared by every look-up for one statement.
struct Budget {
  int prepares = kMaxPrepares;
};

std::vector<std::optional<TypeDesc>> types_at(sqlite3* db, std::string_view sql, const std::vector<bool>& wanted,
                                              Budget& budget, int level);

// The kind of an expression's value; Text carries its length bound in
// characters (0: none known).
struct Ty {
  enum Kind : std::uint8_t { Unknown, Null, Int, Real, Text, Blob, Decimal } kind = Unknown;
  bool small = false;       // an Int that fits 32 bits (counts, lengths, truth values)
  std::uint32_t len = 0;    // a Decimal's precision
  std::uint32_t scale = 0;  // a Decimal's
};

Ty unknown() { return {}; }
Ty null_ty() { return {Ty::Null, false, 0}; }
Ty int_ty(bool small) { return {Ty::Int, small, 0}; }
Ty real_ty() { return {Ty::Real, false, 0}; }
Ty text_ty(std::uint32_t len) { return {Ty::Text, false, len}; }
Ty blob_ty() { return {Ty::Blob, false, 0}; }
Ty bool_ty() { return int_ty(true); }
Ty decimal_ty(std::uint32_t precision, std::uint32_t scale) { return {Ty::Decimal, false, precision, scale}; }
bool is_number(const Ty& t) { return t.kind == Ty::Int || t.kind == Ty::Real || t.kind == Ty::Decimal; }
std::uint32_t whole_digits(const Ty& d) { return d.len > d.scale ? d.len - d.scale : 0; }

// The kind of values a set of branches gives (CASE, coalesce, min, max).
Ty combine(const std::vector<Ty>& all) {
  Ty r = null_ty();
  for (const Ty& t : all) {
    if (t.kind == Ty::Null) continue;
    if (t.kind == Ty::Unknown) return unknown();
    if (r.kind == Ty::Null) {
      r = t;
    } else if (r.kind == Ty::Decimal && t.kind == Ty::Decimal) {
      // Decimals (a column's value as it is kept): one type that holds each branch's.
      const std::uint32_t scale = std::max(r.scale, t.scale);
      r = decimal_ty(std::min<std::uint32_t>(38, std::max(whole_digits(r), whole_digits(t)) + scale), scale);
    } else if ((r.kind == Ty::Decimal && t.kind == Ty::Int) || (r.kind == Ty::Int && t.kind == Ty::Decimal)) {
      // An integer beside a decimal: room for 19 whole digits.
      const Ty& d = r.kind == Ty::Decimal ? r : t;
      r = decimal_ty(std::min<std::uint32_t>(38, std::max(whole_digits(d), 19u) + d.scale), d.scale);
    } else if (r.kind == t.kind) {
      r.small = r.small && t.small;
      r.len = r.len == 0 || t.len == 0 ? 0 : std::max(r.len, t.len);
    } else if (is_number(r) && is_number(t)) {
      r = real_ty();
    } else {
      return unknown();
    }
  }
  return r;
}

Ty from_desc(const TypeDesc& d) {
  if (is_integer_type(d.code))
    return int_ty(d.code == kSvTinyint || d.code == kSvSmallint || d.code == kSvInteger || d.code == kSvBoolean);
  if (is_real_type(d.code)) return real_ty();
  // A decimal column's value is its exact text: a double would not carry 38 digits.
  if (is_decimal_type(d.code)) return decimal_ty(d.p1 == 0 ? 38 : d.p1, d.p2);
  if (is_binary_type(d.code)) return blob_ty();
  if (d.code == kSvDate) return text_ty(10);
  if (d.code == kSvTime) return text_ty(8);
  if (is_datetime_type(d.code)) return text_ty(0);
  if (is_long_type(d.code)) return text_ty(0);
  return text_ty(d.p1);
}

std::uint32_t utf8_chars(std::string_view s) {
  std::uint32_t n = 0;
  for (unsigned char c : s)
    if ((c & 0xC0) != 0x80) ++n;
  return n;
}

// A prepared look-up statement, finalized on every path.
struct Probe {
  sqlite3_stmt* st = nullptr;
  Probe(sqlite3* db, std::string_view text, Budget& budget) {
    if (budget.prepares <= 0) return;
    --budget.prepares;
    if (sqlite3_prepare_v2(db, text.data(), static_cast<int>(text.size()), &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      st = nullptr;
    }
  }
  ~Probe() { sqlite3_finalize(st); }
  Probe(const Probe&) = delete;
  Probe& operator=(const Probe&) = delete;
  int columns() const { return st != nullptr ? sqlite3_column_count(st) : 0; }
};

class Parser {
 public:
  Parser(sqlite3* db, std::string_view sql, const std::vector<SqlToken>& toks, std::string from, std::string with,
         Budget& budget, int depth)
      : db_(db), sql_(sql), t_(toks), from_(std::move(from)), with_(std::move(with)), budget_(budget), depth_(depth) {}

  // The type of the item that starts at token k and ends before token stop.
  Ty item(std::size_t k, std::size_t stop) {
    p_ = k;
    stop_ = stop;
    bad_ = false;
    Ty t = expr(0);
    // What may follow: an alias, with or without AS.
    if (is_word("AS")) ++p_;
    if (p_ < stop_ &&
        (t_[p_].kind == SqlKind::Word || t_[p_].kind == SqlKind::Quoted || t_[p_].kind == SqlKind::String))
      ++p_;
    if (bad_ || p_ != stop_) return unknown();
    return t;
  }

 private:
  const SqlToken& cur() const { return p_ < stop_ ? t_[p_] : t_.back(); }
  std::string_view text(const SqlToken& t) const { return sql_text(sql_, t); }
  bool is_word(const char* w) const { return sql_is_word(sql_, cur(), w); }
  bool is_op(const char* o) const { return is_punct(cur().kind) && text(cur()) == o; }
  bool accept_op(const char* o) {
    if (!is_op(o)) return false;
    ++p_;
    return true;
  }
  bool accept_word(const char* w) {
    if (!is_word(w)) return false;
    ++p_;
    return true;
  }
  Ty fail() {
    bad_ = true;
    return unknown();
  }

  // Moves past a parenthesised group at '('; false when it is not closed.
  bool skip_group() {
    if (!is_op("(")) return false;
    int depth = 0;
    while (p_ < stop_) {
      if (t_[p_].kind == SqlKind::Open) ++depth;
      if (t_[p_].kind == SqlKind::Close && --depth == 0) {
        ++p_;
        return true;
      }
      ++p_;
    }
    bad_ = true;
    return false;
  }

  // Precedence of a binary operator at the cursor, 0 when none stands there.
  int precedence() const {
    const SqlToken& t = cur();
    if (t.kind == SqlKind::Op) {
      const std::string_view o = text(t);
      if (o == "=" || o == "==" || o == "!=" || o == "<>") return 4;
      if (o == "<" || o == "<=" || o == ">" || o == ">=") return 5;
      if (o == "&" || o == "|" || o == "<<" || o == ">>") return 6;
      if (o == "+" || o == "-") return 7;
      if (o == "*" || o == "/" || o == "%") return 8;
      if (o == "||" || o == "->" || o == "->>") return 9;
      return 0;
    }
    if (t.kind != SqlKind::Word) return 0;
    const std::string w = ascii_upper(text(t));
    if (w == "OR") return 1;
    if (w == "AND") return 2;
    if (w == "IS" || w == "IN" || w == "LIKE" || w == "GLOB" || w == "REGEXP" || w == "MATCH" || w == "BETWEEN" ||
        w == "ISNULL" || w == "NOTNULL" || w == "NOT")
      return 4;
    if (w == "COLLATE") return 10;
    return 0;
  }

  // Counts one level of nested expressions while it lives.
  struct Nest {
    explicit Nest(int& n) : n_(++n) {}
    ~Nest() { --n_; }
    int& n_;
  };

  Ty expr(int min) {
    const Nest nest(nesting_);
    if (nesting_ > kMaxNesting) return fail();
    Ty left = unary();
    for (;;) {
      if (bad_) return unknown();
      const int prec = precedence();
      if (prec == 0 || prec < min) return left;
      const SqlToken op = cur();
      ++p_;
      if (op.kind == SqlKind::Word) {
        const std::string w = ascii_upper(text(op));
        if (w == "COLLATE") {
          if (cur().kind != SqlKind::Word && cur().kind != SqlKind::Quoted) return fail();
          ++p_;
          continue;
        }
        if (w == "ISNULL" || w == "NOTNULL") {
          left = bool_ty();
          continue;
        }
        if (w == "NOT" && accept_word("NULL")) {
          left = bool_ty();
          continue;
        }
        std::string what = w;
        if (w == "NOT") {
          if (cur().kind != SqlKind::Word) return fail();
          what = ascii_upper(text(cur()));
          ++p_;
        }
        if (what == "IS") {
          accept_word("NOT");
          if (accept_word("DISTINCT") && !accept_word("FROM")) return fail();
          expr(prec + 1);
        } else if (what == "IN") {
          if (is_op("(")) {
            skip_group();
          } else {
            // IN table or table-valued function
            if (cur().kind != SqlKind::Word && cur().kind != SqlKind::Quoted) return fail();
            ++p_;
            if (accept_op(".")) ++p_;
            if (is_op("(")) skip_group();
          }
        } else if (what == "BETWEEN") {
          expr(prec + 1);
          if (!accept_word("AND")) return fail();
          expr(prec + 1);
        } else if (what == "LIKE" || what == "GLOB" || what == "REGEXP" || what == "MATCH") {
          expr(prec + 1);
          if (accept_word("ESCAPE")) expr(prec + 1);
        } else if (w == "AND" || w == "OR") {
          expr(prec + 1);
        } else {
          return fail();
        }
        left = bool_ty();
        continue;
      }
      const Ty right = expr(prec + 1);
      const std::string_view o = text(op);
      if (prec <= 5) {
        left = bool_ty();
      } else if (o == "||") {
        left = text_ty(left.kind == Ty::Text && right.kind == Ty::Text && left.len && right.len ? left.len + right.len
                                                                                                : 0);
        if (left.len > kMaxCharLength) left.len = 0;
      } else if (o == "->" || o == "->>") {
        left = unknown();
      } else if (prec == 6) {
        left = int_ty(false);
      } else {
        left = arithmetic(left, right);
      }
    }
  }

  static Ty arithmetic(const Ty& a, const Ty& b) {
    if (a.kind == Ty::Null || b.kind == Ty::Null) return null_ty();
    if (a.kind == Ty::Int && b.kind == Ty::Int) return int_ty(false);
    if (is_number(a) && is_number(b)) return real_ty();
    return unknown();
  }

  Ty unary() {
    const Nest nest(nesting_);
    if (nesting_ > kMaxNesting) return fail();
    if (accept_op("-") || accept_op("+")) {
      Ty t = unary();
      return is_number(t) || t.kind == Ty::Null ? t : unknown();
    }
    if (accept_op("~")) {
      unary();
      return int_ty(false);
    }
    if (accept_word("NOT")) {
      expr(3);
      return bool_ty();
    }
    if (accept_word("EXISTS")) {
      skip_group();
      return bool_ty();
    }
    return primary();
  }

  Ty primary() {
    const SqlToken t = cur();
    switch (t.kind) {
      case SqlKind::Number: {
        ++p_;
        const std::string number(text(t));
        if (number.find_first_of(".eE") != std::string::npos &&
            !(number.size() > 1 && (number[1] == 'x' || number[1] == 'X')))
          return real_ty();
        char* end = nullptr;
        errno = 0;
        const unsigned long long v = std::strtoull(number.c_str(), &end, 0);
        // SQLite reads a whole number of 2^63 or more as a double (a hex one wraps).
        const bool hex = number.size() > 1 && (number[1] == 'x' || number[1] == 'X');
        if (!hex && (errno == ERANGE || v > 0x7FFFFFFFFFFFFFFFull)) return real_ty();
        return int_ty(v <= 0x7FFFFFFFull);
      }
      case SqlKind::String:
        ++p_;
        return text_ty(std::max<std::uint32_t>(utf8_chars(sql_value(sql_, t)), 1));
      case SqlKind::Blob:
        ++p_;
        return blob_ty();
      case SqlKind::Marker:
        ++p_;
        return unknown();
      case SqlKind::Quoted:
        return column_ref();
      case SqlKind::Open:
        return group();
      case SqlKind::Word:
        break;
      default:
        return fail();
    }
    const std::string w = ascii_upper(text(t));
    if (w == "NULL") return ++p_, null_ty();
    if (w == "TRUE" || w == "FALSE") return ++p_, bool_ty();
    if (w == "CURRENT_DATE") return ++p_, text_ty(10);
    if (w == "CURRENT_TIME") return ++p_, text_ty(8);
    if (w == "CURRENT_TIMESTAMP") return ++p_, text_ty(19);
    if (w == "CASE") return case_expr();
    if (w == "CAST") return cast_expr();
    if (w == "SELECT" || w == "WITH" || w == "VALUES") return fail();
    if (p_ + 1 < stop_ && t_[p_ + 1].kind == SqlKind::Open) return call();
    return column_ref();
  }

  Ty group() {
    const std::size_t open = p_;
    ++p_;
    if (is_word("SELECT") || is_word("WITH") || is_word("VALUES")) {
      p_ = open;
      if (!skip_group()) return unknown();
      return subquery(sql_.substr(t_[open].end, t_[p_ - 1].begin - t_[open].end));
    }
    Ty inner = expr(0);
    if (is_op(",")) {
      // A row value.
      p_ = open;
      skip_group();
      return unknown();
    }
    if (!accept_op(")")) return fail();
    return inner;
  }

  Ty subquery(std::string_view text) {
    // A sub-query may name the statement's common tables.
    const bool own_with = sql_is_word(text, SqlLexer(text).next(), "WITH");
    return select_column(own_with ? std::string(text) : with_ + std::string(text), 0);
  }

  // The type of column k of the select `text`: its declared type, else the
  // type of its expression read from the text, one level down.
  Ty select_column(const std::string& text, int k) {
    if (depth_ >= kMaxSelectDepth) return unknown();
    const Probe p(db_, text, budget_);
    if (p.columns() <= k) return unknown();
    if (const char* decl = sqlite3_column_decltype(p.st, k)) return from_desc(map_declared_type(decl));
    if (sqlite3_column_origin_name(p.st, k) != nullptr) return unknown();
    std::vector<bool> wanted(static_cast<std::size_t>(p.columns()), false);
    wanted[static_cast<std::size_t>(k)] = true;
    const auto inner = types_at(db_, text, wanted, budget_, depth_ + 1);
    return inner[static_cast<std::size_t>(k)] ? from_desc(*inner[static_cast<std::size_t>(k)]) : unknown();
  }

  Ty case_expr() {
    ++p_;  // CASE
    if (!is_word("WHEN")) expr(0);
    std::vector<Ty> branches;
    while (accept_word("WHEN")) {
      expr(0);
      if (!accept_word("THEN")) return fail();
      branches.push_back(expr(0));
    }
    if (accept_word("ELSE"))
      branches.push_back(expr(0));
    else
      branches.push_back(null_ty());
    if (!accept_word("END")) return fail();
    return combine(branches);
  }

  Ty cast_expr() {
    ++p_;  // CAST
    if (!accept_op("(")) return fail();
    expr(0);
    if (!accept_word("AS")) return fail();
    const std::size_t from = cur().begin;
    int depth = 0;
    while (p_ < stop_ && !(depth == 0 && is_op(")"))) {
      if (is_op("(")) ++depth;
      if (is_op(")")) --depth;
      ++p_;
    }
    const std::size_t to = cur().begin;
    if (!accept_op(")")) return fail();
    const std::string_view type = sql_.substr(from, to - from);
    const TypeDesc d = map_declared_type(type);
    // CAST to a type name SQLite gives numeric affinity (NUMERIC, DECIMAL)
    // may give an integer or a real.
    if (d.code == kSvDecimal) return unknown();
    Ty r = from_desc(d);
    if (r.kind == Ty::Text && is_long_type(d.code)) r.len = 0;
    return r;
  }

  Ty call() {
    const std::string name = ascii_upper(text(cur()));
    p_ += 2;  // name (
    std::vector<Ty> args;
    if (accept_op("*")) {
      // count(*)
    } else if (!is_op(")")) {
      accept_word("DISTINCT");
      accept_word("ALL");
      do {
        args.push_back(expr(0));
        if (bad_) return unknown();
      } while (accept_op(","));
      if (accept_word("ORDER")) {
        // aggregate ORDER BY
        while (p_ < stop_ && !is_op(")")) ++p_;
      }
    }
    if (!accept_op(")")) return fail();
    if (accept_word("FILTER") && !skip_group()) return unknown();
    if (accept_word("OVER")) {
      if (is_op("(")) {
        if (!skip_group()) return unknown();
      } else if (cur().kind == SqlKind::Word || cur().kind == SqlKind::Quoted) {
        ++p_;
      } else {
        return fail();
      }
    }
    return function_type(name, args);
  }

  static Ty arg(const std::vector<Ty>& a, std::size_t k) { return k < a.size() ? a[k] : unknown(); }

  static Ty function_type(const std::string& n, const std::vector<Ty>& a) {
    static const char* kSmallInt[] = {"COUNT",   "LENGTH",        "OCTET_LENGTH", "INSTR", "UNICODE",
                                      "CHANGES", "TOTAL_CHANGES", "ROW_NUMBER",   "RANK",  "DENSE_RANK",
                                      "NTILE",   "SIGN",          "GLOB",         "LIKE",  "SQLITE_COMPILEOPTION_USED"};
    static const char* kBigInt[] = {"LAST_INSERT_ROWID", "RANDOM"};
    static const char* kReal[] = {"AVG",          "TOTAL",     "ROUND", "SIN",  "COS",     "TAN",     "ASIN",
                                  "ACOS",         "ATAN",      "ATAN2", "SINH", "COSH",    "TANH",    "ASINH",
                                  "ACOSH",        "ATANH",     "EXP",   "LN",   "LOG",     "LOG2",    "LOG10",
                                  "POW",          "POWER",     "SQRT",  "PI",   "DEGREES", "RADIANS", "JULIANDAY",
                                  "PERCENT_RANK", "CUME_DIST", "MOD"};
    static const char* kSameLength[] = {"LOWER", "UPPER", "TRIM", "LTRIM", "RTRIM", "SUBSTR", "SUBSTRING"};
    static const char* kText[] = {"REPLACE",          "HEX",        "QUOTE",    "PRINTF",         "FORMAT", "CHAR",
                                  "GROUP_CONCAT",     "STRING_AGG", "STRFTIME", "SQLITE_VERSION", "CONCAT", "CONCAT_WS",
                                  "SQLITE_SOURCE_ID", "TIMEDIFF"};
    static const char* kBlob[] = {"RANDOMBLOB", "ZEROBLOB", "UNHEX"};
    static const char* kFirstArg[] = {"NULLIF",     "LIKELY",    "UNLIKELY", "LIKELIHOOD", "FIRST_VALUE",
                                      "LAST_VALUE", "NTH_VALUE", "LAG",      "LEAD"};
    static const char* kAllArgs[] = {"MIN", "MAX", "COALESCE", "IFNULL"};
    auto in = [&](const auto& list) { return std::find(std::begin(list), std::end(list), n) != std::end(list); };
    if (in(kSmallInt)) return int_ty(true);
    if (in(kBigInt)) return int_ty(false);
    if (in(kReal)) return real_ty();
    if (in(kSameLength)) {
      const Ty t = arg(a, 0);
      return text_ty(t.kind == Ty::Text ? t.len : 0);
    }
    if (in(kText)) return text_ty(0);
    if (in(kBlob)) return blob_ty();
    if (n == "TYPEOF") return text_ty(7);
    if (n == "DATE") return text_ty(10);
    if (n == "TIME") return text_ty(8);
    if (n == "DATETIME") return text_ty(19);
    if (n == "SOUNDEX") return text_ty(4);
    if (n == "ABS") {
      const Ty t = arg(a, 0);
      return is_number(t) || t.kind == Ty::Null ? t : unknown();
    }
    if (n == "SUM") {
      const Ty t = arg(a, 0);
      if (t.kind == Ty::Int) return int_ty(false);
      return t.kind == Ty::Real || t.kind == Ty::Decimal ? real_ty() : unknown();
    }
    if (n == "CEIL" || n == "CEILING" || n == "FLOOR" || n == "TRUNC") {
      const Ty t = arg(a, 0);
      return t.kind == Ty::Int ? int_ty(t.small) : real_ty();
    }
    if (in(kFirstArg)) return arg(a, 0);
    if (n == "IIF") return combine({arg(a, 1), arg(a, 2)});
    if (in(kAllArgs)) return a.empty() ? unknown() : combine(a);
    return unknown();
  }

  // A column, possibly qualified: typed by what SQLite declares for it in the
  // query's FROM clause, else by the expression it names in a derived table
  // or view there.
  Ty column_ref() {
    const std::size_t first = p_;
    ++p_;
    while (cur().kind == SqlKind::Dot && p_ + 1 < stop_ &&
           (t_[p_ + 1].kind == SqlKind::Word || t_[p_ + 1].kind == SqlKind::Quoted))
      p_ += 2;
    const std::size_t last = p_ - 1;
    if (from_.empty()) return unknown();
    const std::size_t from = t_[first].begin, to = t_[last].end;
    const std::string probe = with_ + "SELECT " + std::string(sql_.substr(from, to - from)) + " " + from_;
    {
      const Probe p(db_, probe, budget_);
      if (p.columns() != 1) return unknown();
      if (const char* decl = sqlite3_column_decltype(p.st, 0)) return from_desc(map_declared_type(decl));
      if (sqlite3_column_origin_name(p.st, 0) != nullptr) return unknown();
    }
    // An expression of a derived table or view, or a double-quoted text SQLite
    // reads as a string (no source has that column).
    const std::string name = sql_value(sql_, t_[last]);
    const std::string qualifier = last >= first + 2 ? sql_value(sql_, t_[last - 2]) : std::string();
    return through_sources(qualifier, name);
  }

  struct Source {
    std::string alias;  // the name the query knows it by
    std::string table;  // as written after FROM, for "SELECT * FROM <table>"
    std::string body;   // the select it stands for
  };

  // The derived tables and views of the FROM clause.
  std::vector<Source> sources() {
    std::vector<Source> out;
    const std::vector<SqlToken> t = sql_tokens(from_);
    auto word = [&](std::size_t k, const char* w) { return k < t.size() && sql_is_word(from_, t[k], w); };
    auto is_name = [&](std::size_t k) {
      return k < t.size() && (t[k].kind == SqlKind::Quoted || t[k].kind == SqlKind::Word) && !is_join_word(from_, t[k]);
    };
    // The alias after a source ending before token k.
    auto alias_at = [&](std::size_t k) {
      if (word(k, "AS")) ++k;
      return is_name(k) ? sql_value(from_, t[k]) : std::string();
    };
    int depth = 0;
    for (std::size_t k = 0; k < t.size(); ++k) {
      if (t[k].kind == SqlKind::Open) ++depth;
      if (t[k].kind == SqlKind::Close) --depth;
      const bool starts = depth == 0 && (word(k, "FROM") || word(k, "JOIN") || t[k].kind == SqlKind::Comma);
      if (!starts || k + 1 >= t.size()) continue;
      const std::size_t s = k + 1;
      if (t[s].kind == SqlKind::Open) {
        std::size_t e = s;
        for (int d = 0; e < t.size(); ++e) {
          if (t[e].kind == SqlKind::Open) ++d;
          if (t[e].kind == SqlKind::Close && --d == 0) break;
        }
        if (e >= t.size() || e == s + 1) continue;
        if (!word(s + 1, "SELECT") && !word(s + 1, "WITH") && !word(s + 1, "VALUES")) continue;
        const std::string_view inner = std::string_view(from_).substr(t[s].end, t[e].begin - t[s].end);
        out.push_back(Source{alias_at(e + 1), "(" + std::string(inner) + ")",
                             word(s + 1, "WITH") ? std::string(inner) : with_ + std::string(inner)});
      } else if (is_name(s)) {
        std::size_t e = s;
        if (e + 2 < t.size() && t[e + 1].kind == SqlKind::Dot && is_name(e + 2)) e += 2;
        const std::string name = sql_value(from_, t[e]);
        std::string body = view_body(name);
        if (body.empty()) continue;
        const std::string alias = alias_at(e + 1);
        out.push_back(Source{alias.empty() ? name : alias,
                             std::string(std::string_view(from_).substr(t[s].begin, t[e].end - t[s].begin)),
                             std::move(body)});
      }
    }
    return out;
  }

  static bool is_join_word(std::string_view s, const SqlToken& t) {
    static const char* kWords[] = {"JOIN",  "ON",    "USING", "NATURAL", "LEFT",  "RIGHT", "FULL",
                                   "INNER", "CROSS", "OUTER", "WHERE",   "GROUP", "ORDER", "INDEXED",
                                   "NOT",   "AS",    "LIMIT", "HAVING",  "WINDOW"};
    return t.kind == SqlKind::Word && std::find_if(std::begin(kWords), std::end(kWords), [&](const char* w) {
                                        return sql_is_word(s, t, w);
                                      }) != std::end(kWords);
  }

  // The select of the view called `name`, empty when there is none.
  std::string view_body(const std::string& name) {
    Probe p(db_,
            "SELECT sql FROM main.sqlite_master WHERE type = 'view' AND name = ?1 COLLATE NOCASE UNION ALL "
            "SELECT sql FROM temp.sqlite_master WHERE type = 'view' AND name = ?1 COLLATE NOCASE",
            budget_);
    if (p.st == nullptr) return {};
    sqlite3_bind_text(p.st, 1, name.data(), static_cast<int>(name.size()), SQLITE_TRANSIENT);
    if (sqlite3_step(p.st) != SQLITE_ROW) return {};
    const char* text = reinterpret_cast<const char*>(sqlite3_column_text(p.st, 0));
    if (text == nullptr) return {};
    const std::string create(text);
    // CREATE [TEMP] VIEW [IF NOT EXISTS] name [(columns)] AS select
    SqlLexer lex(create);
    int depth = 0;
    for (SqlToken tok = lex.next(); tok.kind != SqlKind::End; tok = lex.next()) {
      if (tok.kind == SqlKind::Open) ++depth;
      if (tok.kind == SqlKind::Close) --depth;
      if (depth == 0 && sql_is_word(create, tok, "AS")) return create.substr(tok.end);
    }
    return {};
  }

  // The type of the column `name` of the one source that has it (the one
  // called `qualifier` when there is one).
  Ty through_sources(const std::string& qualifier, const std::string& name) {
    if (depth_ >= kMaxSelectDepth) return unknown();
    for (const Source& src : sources()) {
      if (!qualifier.empty() && !ascii_iequal(qualifier, src.alias)) continue;
      int k = -1;
      {
        // The names the query sees (a view's own column list included).
        const Probe p(db_, with_ + "SELECT * FROM " + src.table, budget_);
        for (int i = 0; i < p.columns(); ++i) {
          const char* n = sqlite3_column_name(p.st, i);
          if (n != nullptr && ascii_iequal(n, name)) {
            k = i;
            break;
          }
        }
      }
      if (k >= 0) return select_column(src.body, k);
    }
    return unknown();
  }

  sqlite3* db_;
  std::string_view sql_;
  const std::vector<SqlToken>& t_;
  std::string from_;
  std::string with_;  // the statement's WITH clause, put before every probe
  Budget& budget_;
  int depth_;
  std::size_t p_ = 0, stop_ = 0;
  int nesting_ = 0;
  bool bad_ = false;
};

TypeDesc to_desc(const Ty& t) {
  switch (t.kind) {
    case Ty::Int:
      return TypeDesc{t.small ? 6u : 26u, 0, 0, 0, 0, 21};
    case Ty::Real:
      return TypeDesc{kSvDouble, 0, 0, 0, 0, 32};
    case Ty::Decimal:
      return map_declared_type("DECIMAL(" + std::to_string(t.len) + "," + std::to_string(t.scale) + ")");
    case Ty::Text:
      if (t.len == 0 || t.len > kMaxCharLength) return TypeDesc{kSvText, 0, 0, 0, 1, kLongPrefix};
      // The area leaves room beyond the bound: SQLite does not cut a value to
      // a declared length, so a value may be longer than its column's.
      return TypeDesc{kSvVarchar, t.len, 0, 0, 0, std::max<std::uint32_t>(t.len, 255) * 4 + 1};
    case Ty::Blob:
      return TypeDesc{kSvBlob, 0, 0, 0, 1, kLongPrefix};
    case Ty::Null:
      // A value of no type (a bare NULL): the short text an untyped marker is described as.
      return map_declared_type("VARCHAR(255)");
    default:
      return TypeDesc{kSvText, 0, 0, 0, 1, kLongPrefix};
  }
}

bool is_clause_word(std::string_view sql, const SqlToken& t) {
  if (t.kind != SqlKind::Word) return false;
  static const char* kWords[] = {"FROM",   "WHERE", "GROUP",     "HAVING", "ORDER",    "LIMIT",
                                 "WINDOW", "UNION", "INTERSECT", "EXCEPT", "RETURNING"};
  return std::find_if(std::begin(kWords), std::end(kWords), [&](const char* w) { return sql_is_word(sql, t, w); }) !=
         std::end(kWords);
}

std::vector<std::optional<TypeDesc>> types_at(sqlite3* db, std::string_view sql, const std::vector<bool>& wanted,
                                              Budget& budget, int level) {
  std::vector<std::optional<TypeDesc>> out(wanted.size());
  const std::vector<SqlToken> t = tokens_to_end(sql);
  // The main SELECT: the first one outside parentheses.
  std::size_t k = 0;
  int depth = 0;
  for (; t[k].kind != SqlKind::End; ++k) {
    if (t[k].kind == SqlKind::Open) ++depth;
    if (t[k].kind == SqlKind::Close) --depth;
    if (depth == 0 && sql_is_word(sql, t[k], "SELECT")) break;
  }
  if (t[k].kind == SqlKind::End) return out;
  const std::size_t main_select = k;
  ++k;
  if (sql_is_word(sql, t[k], "DISTINCT") || sql_is_word(sql, t[k], "ALL")) ++k;
  // Items at depth 0 up to the first clause word.
  std::vector<std::pair<std::size_t, std::size_t>> items;
  std::size_t start = k;
  depth = 0;
  for (; t[k].kind != SqlKind::End; ++k) {
    if (t[k].kind == SqlKind::Open) ++depth;
    if (t[k].kind == SqlKind::Close) --depth;
    if (depth < 0) break;
    if (depth == 0 && (t[k].kind == SqlKind::Comma || t[k].kind == SqlKind::Semi || is_clause_word(sql, t[k]))) {
      items.emplace_back(start, k);
      start = k + 1;
      if (t[k].kind != SqlKind::Comma) break;
    }
  }
  if (t[k].kind == SqlKind::End || depth < 0) items.emplace_back(start, k);
  // The FROM clause, for column references: up to the next clause word.
  std::string from;
  if (sql_is_word(sql, t[k], "FROM")) {
    std::size_t e = k + 1;
    depth = 0;
    for (; t[e].kind != SqlKind::End; ++e) {
      if (t[e].kind == SqlKind::Open) ++depth;
      if (t[e].kind == SqlKind::Close) --depth;
      if (depth < 0 || (depth == 0 &&
                        (t[e].kind == SqlKind::Semi || (is_clause_word(sql, t[e]) && !sql_is_word(sql, t[e], "FROM")))))
        break;
    }
    from = std::string(sql.substr(t[k].begin, t[e].begin - t[k].begin));
  }
  // Items map to columns from the front up to a '*', and from the back after one.
  auto is_star = [&](const std::pair<std::size_t, std::size_t>& it) {
    return it.second > it.first && t[it.second - 1].kind == SqlKind::Op && sql_is(sql, t[it.second - 1], "*") &&
           (it.second - it.first == 1 || t[it.second - 2].kind == SqlKind::Dot);
  };
  // A leading WITH clause, which every probe must carry to know its tables.
  std::string with;
  if (sql_is_word(sql, t[0], "WITH")) with = std::string(sql.substr(0, t[main_select].begin));
  Parser parser(db, sql, t, from, with, budget, level);
  const std::size_t n = items.size();
  std::size_t front = 0;
  while (front < n && !is_star(items[front])) ++front;
  if (front == n && n != out.size()) return out;
  for (std::size_t i = 0; i < front && i < out.size(); ++i) {
    if (!wanted[i]) continue;
    const Ty ty = parser.item(items[i].first, items[i].second);
    if (ty.kind != Ty::Unknown) out[i] = to_desc(ty);
  }
  if (front < n) {
    for (std::size_t back = 1; back <= n && back <= out.size(); ++back) {
      const auto& it = items[n - back];
      if (is_star(it)) break;
      if (!wanted[out.size() - back]) continue;
      const Ty ty = parser.item(it.first, it.second);
      if (ty.kind != Ty::Unknown) out[out.size() - back] = to_desc(ty);
    }
  }
  return out;
}

}  // namespace

std::vector<std::optional<TypeDesc>> expression_types(sqlite3* db, std::string_view sql,
                                                      const std::vector<bool>& wanted) {
  Budget budget;
  return types_at(db, sql, wanted, budget, 0);
}

}  // namespace kvnpeer
