// ODBC escape clauses turned into SQLite's SQL: date and time literals become
// ISO text literals (SQLite keeps dates as such texts), outer joins and LIKE
// escapes lose their braces, and each scalar function of the ODBC lists
// becomes the SQLite expression that computes it. The text is read through the
// peer's lexer, so braces and markers inside strings, quoted names and comments
// are text; what no escape rewrites is copied as written.
#include "escapes.hpp"

#include <vector>

#include "sqllex.hpp"
#include "text.hpp"

namespace kvnpeer {
namespace {

bool is_brace_at(const SqlTokens& tk, std::size_t k, std::string_view brace) {
  return tk[k].kind == SqlKind::Other && tk.is(k, brace);
}

// A '?' marker, plain or numbered.
bool is_question(std::string_view s, const SqlToken& t) { return t.kind == SqlKind::Marker && s[t.begin] == '?'; }

bool has_question(std::string_view s) {
  SqlLexer lex(s);
  for (SqlToken t = lex.next(); t.kind != SqlKind::End; t = lex.next())
    if (is_question(s, t)) return true;
  return false;
}

// The leading run of identifier characters, upper-cased: the escape keyword or
// function name as the application spelled it.
std::string ident_prefix(std::string_view s) {
  std::size_t k = 0;
  while (k < s.size() && sql_ident_char(s[k])) ++k;
  return ascii_upper(s.substr(0, k));
}

// The text of [from, to), without the blanks around it.
std::string span(std::string_view s, std::size_t from, std::size_t to) {
  return std::string(trim(s.substr(from, to - from), kWhitespace));
}

std::string quote_literal(std::string_view v) {
  std::string q = "'";
  for (char c : v) {
    q.push_back(c);
    if (c == '\'') q.push_back('\'');
  }
  return q + "'";
}

// Interval names of TIMESTAMPADD and TIMESTAMPDIFF, with or without SQL_TSI_.
std::string interval_name(std::string_view arg) {
  std::string u = ascii_upper(trim(arg, kWhitespace));
  if (u.rfind("SQL_TSI_", 0) == 0) u.erase(0, 8);
  return u;
}

std::string part(const std::string& fmt, const std::string& x) {
  return "CAST(strftime('" + fmt + "', " + x + ") AS INTEGER)";
}

// A function's arguments as written, each also in parentheses for use inside an expression.
struct Call {
  const std::vector<std::string>& args;
  const EscapeContext& ctx;
  std::string error;
  std::string a(std::size_t k) const { return "(" + args[k] + ")"; }
  std::string listed() const {
    std::string out;
    for (std::size_t k = 0; k < args.size(); ++k) out += (k ? ", " : "") + args[k];
    return out;
  }
  std::string refuse(std::string why) {
    error = std::move(why);
    return {};
  }
};

// Functions that keep their arguments in SQLite, under SQLite's name.
constexpr std::pair<const char*, const char*> kRenamed[] = {
    {"ABS", "abs"},
    {"ACOS", "acos"},
    {"ASIN", "asin"},
    {"ATAN", "atan"},
    {"CEILING", "ceil"},
    {"COS", "cos"},
    {"DEGREES", "degrees"},
    {"EXP", "exp"},
    {"FLOOR", "floor"},
    {"LOG", "ln"},
    {"LOG10", "log10"},
    {"POWER", "power"},
    {"RADIANS", "radians"},
    {"SIGN", "sign"},
    {"SIN", "sin"},
    {"SQRT", "sqrt"},
    {"TAN", "tan"},
    {"CHAR", "char"},
    {"LCASE", "lower"},
    {"UCASE", "upper"},
    {"REPLACE", "replace"},
    {"SOUNDEX", "soundex"},
    {"ASCII", "unicode"},
    {"SUBSTRING", "substr"},
    {"CHAR_LENGTH", "length"},
    {"CHARACTER_LENGTH", "length"},
    {"IFNULL", "ifnull"},
};

// Date parts read with strftime.
constexpr std::pair<const char*, const char*> kParts[] = {
    {"YEAR", "%Y"},   {"MONTH", "%m"},  {"DAYOFMONTH", "%d"}, {"HOUR", "%H"},
    {"MINUTE", "%M"}, {"SECOND", "%S"}, {"DAYOFYEAR", "%j"},
};
constexpr std::pair<const char*, const char*> kExtractFields[] = {
    {"YEAR", "%Y"}, {"MONTH", "%m"}, {"DAY", "%d"}, {"HOUR", "%H"}, {"MINUTE", "%M"}, {"SECOND", "%S"},
};

// TIMESTAMPADD's intervals as SQLite date modifiers.
constexpr struct {
  const char* interval;
  const char* unit;
  const char* times;
} kAddUnits[] = {
    {"SECOND", "seconds", ""}, {"MINUTE", "minutes", ""}, {"HOUR", "hours", ""},         {"DAY", "days", ""},
    {"WEEK", "days", " * 7"},  {"MONTH", "months", ""},   {"QUARTER", "months", " * 3"}, {"YEAR", "years", ""},
};

// CONVERT's date and time types and the SQLite functions that make them.
constexpr std::pair<const char*, const char*> kDateConverts[] = {
    {"DATE", "date"}, {"TIME", "time"}, {"TIMESTAMP", "datetime"}};

// CONVERT's other target types (SQL_ taken off) and SQLite's storage class for each.
constexpr std::pair<const char*, const char*> kCasts[] = {
    {"INTEGER", "INTEGER"},  {"SMALLINT", "INTEGER"}, {"TINYINT", "INTEGER"},    {"BIGINT", "INTEGER"},
    {"BIT", "INTEGER"},      {"DOUBLE", "REAL"},      {"FLOAT", "REAL"},         {"REAL", "REAL"},
    {"DECIMAL", "NUMERIC"},  {"NUMERIC", "NUMERIC"},  {"CHAR", "TEXT"},          {"VARCHAR", "TEXT"},
    {"LONGVARCHAR", "TEXT"}, {"WCHAR", "TEXT"},       {"WVARCHAR", "TEXT"},      {"WLONGVARCHAR", "TEXT"},
    {"BINARY", "BLOB"},      {"VARBINARY", "BLOB"},   {"LONGVARBINARY", "BLOB"},
};

std::string timestampadd(Call& c) {
  const std::string iv = interval_name(c.args[0]);
  const std::string amount = c.a(1), ts = c.a(2);
  if (iv == "FRAC_SECOND")
    return "strftime('%Y-%m-%d %H:%M:%f', " + ts + ", (" + amount + " / 1000000000.0) || ' seconds')";
  for (const auto& u : kAddUnits)
    if (iv == u.interval) return "datetime(" + ts + ", (" + amount + u.times + ") || ' " + u.unit + "')";
  return c.refuse("{fn TIMESTAMPADD} does not know the interval " + iv);
}

// The number of unit boundaries crossed from the first to the second.
std::string timestampdiff(Call& c) {
  const std::string iv = interval_name(c.args[0]);
  const std::string t1 = c.a(1), t2 = c.a(2);
  auto secs = [](const std::string& t) { return "CAST(strftime('%s', " + t + ") AS INTEGER)"; };
  auto days = [](const std::string& t) { return "CAST(julianday(date(" + t + ")) + 0.5 AS INTEGER)"; };
  auto months = [](const std::string& t) { return "(" + part("%Y", t) + " * 12 + " + part("%m", t) + " - 1)"; };
  if (iv == "FRAC_SECOND") {
    auto ms = [](const std::string& t) { return "(CAST(round(strftime('%f', " + t + ") * 1000) AS INTEGER) % 1000)"; };
    return "((" + secs(t2) + " - " + secs(t1) + ") * 1000000000 + (" + ms(t2) + " - " + ms(t1) + ") * 1000000)";
  }
  if (iv == "SECOND") return "(" + secs(t2) + " - " + secs(t1) + ")";
  if (iv == "MINUTE" || iv == "HOUR") {
    const std::string per = iv == "MINUTE" ? "60" : "3600";
    return "(" + secs(t2) + " / " + per + " - " + secs(t1) + " / " + per + ")";
  }
  if (iv == "DAY") return "(" + days(t2) + " - " + days(t1) + ")";
  if (iv == "WEEK") return "((" + days(t2) + " + 1) / 7 - (" + days(t1) + " + 1) / 7)";
  if (iv == "MONTH") return "(" + months(t2) + " - " + months(t1) + ")";
  if (iv == "QUARTER") return "(" + months(t2) + " / 3 - " + months(t1) + " / 3)";
  if (iv == "YEAR") return "(" + part("%Y", t2) + " - " + part("%Y", t1) + ")";
  return c.refuse("{fn TIMESTAMPDIFF} does not know the interval " + iv);
}

std::string convert(Call& c) {
  std::string t = ascii_upper(c.args[1]);
  if (t.rfind("SQL_", 0) == 0) t.erase(0, 4);
  for (const auto& [type, fn] : kDateConverts)
    if (t == type || t == "TYPE_" + std::string(type)) return fn + ("(" + c.args[0] + ")");
  for (const auto& [type, as] : kCasts)
    if (t == type) return "CAST(" + c.args[0] + " AS " + as + ")";
  return c.refuse("{fn CONVERT} cannot convert to " + c.args[1]);
}

// One ODBC function with a form of its own: its argument counts, whether the form
// repeats or moves an argument (then markers must be numbered so that each keeps its
// value), and the form.
struct Form {
  const char* name;
  std::size_t lo, hi;
  bool moves;
  std::string (*make)(Call& c);  // empty when refused, with the reason in c.error
};

const Form kForms[] = {
    // Strings.
    {"CONCAT", 2, 2, false, [](Call& c) -> std::string { return "(" + c.a(0) + " || " + c.a(1) + ")"; }},
    {"LEFT", 2, 2, false, [](Call& c) -> std::string { return "substr(" + c.a(0) + ", 1, " + c.a(1) + ")"; }},
    {"RIGHT", 2, 2, true,
     [](Call& c) -> std::string { return "substr(" + c.a(0) + ", -" + c.a(1) + ", " + c.a(1) + ")"; }},
    // Trailing blanks do not count.
    {"LENGTH", 1, 1, false, [](Call& c) -> std::string { return "length(rtrim(" + c.a(0) + ", ' '))"; }},
    {"LTRIM", 1, 1, false, [](Call& c) -> std::string { return "ltrim(" + c.a(0) + ", ' ')"; }},
    {"RTRIM", 1, 1, false, [](Call& c) -> std::string { return "rtrim(" + c.a(0) + ", ' ')"; }},
    {"LOCATE", 2, 3, true,
     [](Call& c) -> std::string {
       if (c.args.size() == 2) return "instr(" + c.a(1) + ", " + c.a(0) + ")";
       const std::string found = "instr(substr(" + c.a(1) + ", " + c.a(2) + "), " + c.a(0) + ")";
       return "(CASE WHEN " + found + " > 0 THEN " + found + " + " + c.a(2) + " - 1 ELSE 0 END)";
     }},
    {"INSERT", 4, 4, true,
     [](Call& c) -> std::string {
       return "(substr(" + c.a(0) + ", 1, " + c.a(1) + " - 1) || " + c.a(3) + " || substr(" + c.a(0) + ", " + c.a(1) +
              " + " + c.a(2) + "))";
     }},
    {"REPEAT", 2, 2, true,
     [](Call& c) -> std::string { return "replace(hex(zeroblob(" + c.a(1) + ")), '00', " + c.a(0) + ")"; }},
    {"SPACE", 1, 1, false, [](Call& c) -> std::string { return "replace(hex(zeroblob(" + c.a(0) + ")), '00', ' ')"; }},
    {"BIT_LENGTH", 1, 1, false, [](Call& c) -> std::string { return "(length(CAST(" + c.a(0) + " AS BLOB)) * 8)"; }},
    {"OCTET_LENGTH", 1, 1, false, [](Call& c) -> std::string { return "(length(CAST(" + c.a(0) + " AS BLOB)))"; }},
    // How many of the four SOUNDEX characters agree, 0 to 4.
    {"DIFFERENCE", 2, 2, true,
     [](Call& c) -> std::string {
       std::string o = "(";
       for (int k = 1; k <= 4; ++k) {
         const std::string at = ", " + std::to_string(k) + ", 1)";
         o += (k > 1 ? " + " : "") + std::string("(substr(soundex(") + c.a(0) + ")" + at + " = substr(soundex(" +
              c.a(1) + ")" + at + ")";
       }
       return o + ")";
     }},
    // Numbers. ODBC's ATAN2 takes x first, SQLite's y first.
    {"ATAN2", 2, 2, true, [](Call& c) -> std::string { return "atan2(" + c.a(1) + ", " + c.a(0) + ")"; }},
    {"COT", 1, 1, false, [](Call& c) -> std::string { return "(1.0 / tan(" + c.a(0) + "))"; }},
    {"MOD", 2, 2, false, [](Call& c) -> std::string { return "(" + c.a(0) + " % " + c.a(1) + ")"; }},
    {"PI", 0, 0, false, [](Call&) -> std::string { return "pi()"; }},
    // A seed cannot be given to SQLite's generator; the value is in [0, 1).
    {"RAND", 0, 1, false, [](Call&) -> std::string { return "((random() & 9007199254740991) / 9007199254740992.0)"; }},
    {"ROUND", 1, 2, false,
     [](Call& c) -> std::string {
       const std::vector<std::string>& x = c.args;
       if (x.size() == 2 && !x[1].empty() && x[1][0] == '-' &&
           x[1].find_first_not_of("-0123456789") == std::string::npos) {
         // SQLite rounds to whole numbers at most: tens and above by scaling.
         const std::string scale = "1e" + x[1].substr(1);
         return "(round(" + c.a(0) + " / " + scale + ") * " + scale + ")";
       }
       return "round(" + c.listed() + ")";
     }},
    {"TRUNCATE", 2, 2, true,
     [](Call& c) -> std::string {
       return "(trunc(" + c.a(0) + " * power(10, " + c.a(1) + ")) / power(10, " + c.a(1) + "))";
     }},
    // Dates and times: SQLite keeps them as ISO texts, read with strftime.
    {"CURDATE", 0, 0, false, [](Call&) -> std::string { return "date('now', 'localtime')"; }},
    {"CURRENT_DATE", 0, 0, false, [](Call&) -> std::string { return "date('now', 'localtime')"; }},
    {"CURTIME", 0, 1, false, [](Call&) -> std::string { return "time('now', 'localtime')"; }},
    {"CURRENT_TIME", 0, 1, false, [](Call&) -> std::string { return "time('now', 'localtime')"; }},
    {"NOW", 0, 1, false, [](Call&) -> std::string { return "datetime('now', 'localtime')"; }},
    {"CURRENT_TIMESTAMP", 0, 1, false, [](Call&) -> std::string { return "datetime('now', 'localtime')"; }},
    // 1 for Sunday.
    {"DAYOFWEEK", 1, 1, false, [](Call& c) -> std::string { return "(" + part("%w", c.a(0)) + " + 1)"; }},
    {"QUARTER", 1, 1, false, [](Call& c) -> std::string { return "((" + part("%m", c.a(0)) + " + 2) / 3)"; }},
    // Weeks start on Sunday; the one holding 1 January is week 1.
    {"WEEK", 1, 1, true,
     [](Call& c) -> std::string {
       const std::string doy = part("%j", c.a(0)), dow = part("%w", c.a(0));
       return "((" + doy + " - 1 + ((" + dow + " - " + doy + " + 1) % 7 + 7) % 7) / 7 + 1)";
     }},
    {"DAYNAME", 1, 1, false,
     [](Call& c) -> std::string {
       static const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
       std::string o = "(CASE " + part("%w", c.a(0));
       for (int k = 0; k < 7; ++k) o += " WHEN " + std::to_string(k) + " THEN '" + kDays[k] + "'";
       return o + " END)";
     }},
    {"MONTHNAME", 1, 1, false,
     [](Call& c) -> std::string {
       static const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                       "July",    "August",   "September", "October", "November", "December"};
       std::string o = "(CASE " + part("%m", c.a(0));
       for (int k = 0; k < 12; ++k) o += " WHEN " + std::to_string(k + 1) + " THEN '" + kMonths[k] + "'";
       return o + " END)";
     }},
    {"TIMESTAMPADD", 3, 3, false, timestampadd},
    {"TIMESTAMPDIFF", 3, 3, true, timestampdiff},
    // System.
    {"USER", 0, 0, false, [](Call& c) -> std::string { return quote_literal(c.ctx.user); }},
    {"DATABASE", 0, 0, false, [](Call& c) -> std::string { return quote_literal(c.ctx.database); }},
    {"CONVERT", 2, 2, false, convert},
};

class Translator {
 public:
  Translator(std::string_view sql, const EscapeContext& ctx) : tk_(sql), ctx_(ctx) {}

  bool run(std::string& out) { return copy(false, out); }
  const std::string& error() const { return error_; }
  // An argument holding a marker was repeated or moved: the markers must be
  // numbered first so that each keeps its value.
  bool needs_numbered_markers() const { return reordered_; }

 private:
  bool fail(std::string message) {
    if (error_.empty()) error_ = std::move(message);
    return false;
  }

  // Copies text to the end, or inside an escape to its closing brace; an escape
  // met on the way is copied translated.
  bool copy(bool in_escape, std::string& out) {
    const std::string_view s = tk_.sql;
    while (k_ < tk_.size()) {
      const SqlToken& t = tk_[k_];
      if (is_brace_at(tk_, k_, "{")) {
        out.append(s.substr(at_, t.begin - at_));
        if (!escape(out)) return false;
      } else if (in_escape && is_brace_at(tk_, k_, "}")) {
        out.append(s.substr(at_, t.begin - at_));
        at_ = t.end;
        ++k_;
        return true;
      } else {
        ++k_;
      }
    }
    if (in_escape) return fail("an escape clause has no closing brace");
    out.append(s.substr(at_));
    at_ = s.size();
    return true;
  }

  // Escapes inside escapes, at most: each level is a call, and the text is the application's.
  static constexpr int kMaxNesting = 64;

  // The escape whose '{' is the current token.
  bool escape(std::string& out) {
    struct Level {
      int& n;
      ~Level() { --n; }
    } level{++nesting_};
    if (nesting_ > kMaxNesting) return fail("escape clauses nested more than " + std::to_string(kMaxNesting) + " deep");
    at_ = tk_[k_++].end;
    const bool more = k_ < tk_.size();
    std::string body;
    if (more && is_question(tk_.sql, tk_[k_])) {
      // {? = call ...}: kept for the procedure-call parse.
      at_ = tk_[k_].begin;
      if (!copy(true, body)) return false;
      out += "{" + body + "}";
      return true;
    }
    const std::string kw = more ? ident_prefix(tk_.text(k_)) : "";
    if (kw == "D" || kw == "T" || kw == "TS" || kw == "GUID") {
      if (++k_ >= tk_.size() || !tk_.text(k_).starts_with('\'')) return fail("{" + kw + " ...} needs a quoted literal");
      const std::size_t literal = k_++;
      if (tk_[literal].kind != SqlKind::String || k_ >= tk_.size() || !is_brace_at(tk_, k_, "}"))
        return fail("{" + kw + " ...} holds more than its literal");
      at_ = tk_[k_++].end;
      out += tk_.text(literal);
      return true;
    }
    if (kw != "FN" && kw != "OJ" && kw != "ESCAPE" && kw != "CALL")
      return fail(kw.empty() ? "an escape clause without a keyword"
                             : "escape clause {" + kw + " ...} is not supported");
    at_ = tk_[k_++].end;
    if (!copy(true, body)) return false;
    const std::string_view text = trim(body, kWhitespace);
    if (kw == "FN") {
      std::string fn;
      if (!function(text, fn)) return false;
      out += fn;
    } else if (kw == "OJ") {
      // In parentheses, so that a nested one keeps its ON clause with its join.
      out += "(" + std::string(text) + ")";
    } else if (kw == "ESCAPE") {
      out += "ESCAPE " + std::string(text);
    } else {
      out += "{call " + std::string(text) + "}";
    }
    return true;
  }

  // Marks that arguments are repeated or moved.
  void reorders() {
    for (const std::string& x : args_)
      if (has_question(x)) reordered_ = true;
  }

  // "name(arguments)", the escape's text with its own escapes translated.
  bool function(std::string_view body, std::string& out) {
    const SqlTokens tk(body);
    const std::size_t n = tk.size();
    // The name opens the text, written in identifier characters alone; C's whitespace may
    // stand before its parenthesis.
    const std::string_view first = n > 0 && tk[0].begin == 0 ? tk.text(0) : "";
    std::string name = ident_prefix(first);
    if (name.size() != first.size()) name.clear();
    std::size_t open = 1;
    while (open < n && tk[open].kind == SqlKind::Other && span(body, tk[0].end, tk[open].end).empty()) ++open;
    if (name.empty() || open + 1 >= n || tk[open].kind != SqlKind::Open ||
        !span(body, tk[0].end, tk[open].begin).empty() || tk[n - 1].kind != SqlKind::Close ||
        tk[n - 1].end != body.size())
      return fail("{fn ...} needs a function call: name(arguments)");
    // The words and commas outside inner parentheses; the closing parenthesis must be the call's own.
    const std::size_t from = tk[open].end, to = tk[n - 1].begin;
    std::vector<std::size_t> top;
    int depth = 0;
    for (std::size_t k = open + 1; k + 1 < n; ++k) {
      if (tk[k].kind == SqlKind::Open) ++depth;
      if (tk[k].kind == SqlKind::Close && --depth < 0)
        return fail("{fn " + name + "} is followed by more than its call");
      if (depth == 0 && (tk[k].kind == SqlKind::Comma || tk[k].kind == SqlKind::Word)) top.push_back(k);
    }
    args_.clear();
    if (name == "POSITION" || name == "EXTRACT") {
      // POSITION(a IN b), EXTRACT(field FROM x): split at the first keyword standing alone.
      const char* keyword = name == "POSITION" ? "IN" : "FROM";
      std::size_t k = 0;
      for (std::size_t i : top)
        if (tk.is_word(i, keyword)) {
          k = i;
          break;
        }
      const std::string l = k ? span(body, from, tk[k].begin) : "", r = k ? span(body, tk[k].end, to) : "";
      if (l.empty() || r.empty())
        return fail(name == "POSITION" ? "{fn POSITION(a IN b)} needs IN" : "{fn EXTRACT(field FROM x)} needs FROM");
      if (name == "POSITION") {
        args_ = {l, r};
        reorders();
        out = "instr((" + r + "), (" + l + "))";
        return true;
      }
      const std::string field = ascii_upper(l);
      for (const auto& [f, fmt] : kExtractFields)
        if (field == f) {
          out = part(fmt, "(" + r + ")");
          return true;
        }
      return fail("{fn EXTRACT} cannot extract " + field);
    }
    if (!span(body, from, to).empty()) {
      std::size_t start = from;
      for (std::size_t k : top)
        if (tk[k].kind == SqlKind::Comma) {
          args_.push_back(span(body, start, tk[k].begin));
          start = tk[k].end;
        }
      args_.push_back(span(body, start, to));
    }
    return scalar(name, out);
  }

  bool scalar(const std::string& name, std::string& out) {
    Call call{args_, ctx_, {}};
    for (const auto& [odbc, sqlite] : kRenamed)
      if (name == odbc) {
        out = sqlite + ("(" + call.listed() + ")");
        return true;
      }
    for (const auto& [fn, fmt] : kParts)
      if (name == fn) {
        if (!arity(name, 1, 1)) return false;
        out = part(fmt, call.a(0));
        return true;
      }
    for (const Form& f : kForms)
      if (name == f.name) {
        if (!arity(name, f.lo, f.hi)) return false;
        if (f.moves) reorders();
        out = f.make(call);
        return !out.empty() || fail(call.error);
      }
    // Not an ODBC function: the server's own, called as written.
    out = name + "(" + call.listed() + ")";
    return true;
  }

  bool arity(const std::string& name, std::size_t lo, std::size_t hi) {
    if (args_.size() >= lo && args_.size() <= hi) return true;
    return fail("{fn " + name + "} takes " + std::to_string(lo) + (hi != lo ? " to " + std::to_string(hi) : "") +
                " arguments, not " + std::to_string(args_.size()));
  }

  const SqlTokens tk_;
  const EscapeContext& ctx_;
  std::size_t k_ = 0;   // the next token to read
  std::size_t at_ = 0;  // the text before this offset is copied or translated
  std::vector<std::string> args_;
  int nesting_ = 0;
  bool reordered_ = false;
  std::string error_;
};

// Numbers the plain '?' markers ?1, ?2, ... in text order; false when the
// text already has numbered or named markers.
bool number_markers(std::string_view s, std::string& out) {
  int count = 0;
  std::size_t at = 0;
  SqlLexer lex(s);
  for (SqlToken t = lex.next(); t.kind != SqlKind::End; t = lex.next()) {
    if (t.kind != SqlKind::Marker) continue;
    if (t.end - t.begin != 1 || s[t.begin] != '?') return false;
    out.append(s.substr(at, t.begin - at));
    out += "?" + std::to_string(++count);
    at = t.end;
  }
  out.append(s.substr(at));
  return true;
}

}  // namespace

bool translate_escapes(std::string_view sql, const EscapeContext& ctx, std::string& out, std::string& error) {
  if (sql.find('{') == std::string_view::npos) {
    out.assign(sql);
    return true;
  }
  Translator t(sql, ctx);
  std::string first;
  if (!t.run(first)) {
    error = t.error();
    return false;
  }
  std::string numbered;
  if (t.needs_numbered_markers() && number_markers(sql, numbered)) {
    Translator again(numbered, ctx);
    std::string second;
    if (again.run(second)) {
      out = std::move(second);
      return true;
    }
  }
  out = std::move(first);
  return true;
}

}  // namespace kvnpeer
