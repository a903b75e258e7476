// ODBC escape clauses turned into SQLite's SQL: date and time literals become
// ISO text literals (SQLite keeps dates as such texts), outer joins and LIKE
// escapes lose their braces, and each scalar function of the ODBC lists
// becomes the SQLite expression that computes it.
#include "escapes.hpp"

#include <cctype>
#include <vector>

#include "sqllex.hpp"

namespace kvnpeer {
namespace {

std::string upper(std::string_view s) {
  std::string u;
  for (char c : s) u.push_back(static_cast<char>(std::toupper(static_cast<unsigned char>(c))));
  return u;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.front()))) s.remove_prefix(1);
  while (!s.empty() && std::isspace(static_cast<unsigned char>(s.back()))) s.remove_suffix(1);
  return s;
}

// Moves i past a quoted text or a comment at i, copying it to out when given.
bool skip_opaque(std::string_view s, std::size_t& i, std::string* out) {
  const char c = s[i];
  const std::size_t from = i;
  if (c == '\'' || c == '"' || c == '`' || c == '[') {
    i = SqlLexer(s, i).next().end;
  } else if ((c == '-' || c == '/') && sql_skip_blanks(s, i) != i) {
    i = sql_skip_blanks(s, i);  // a comment, and the blanks after it
  } else {
    return false;
  }
  if (out) out->append(s.substr(from, i - from));
  return true;
}

// Whether a text holds a plain '?' marker outside quotes and comments.
bool has_marker(std::string_view s) {
  for (std::size_t i = 0; i < s.size();) {
    if (skip_opaque(s, i, nullptr)) continue;
    if (s[i] == '?') return true;
    ++i;
  }
  return false;
}

// Splits a function's argument text at the commas outside parentheses,
// quotes and comments.
std::vector<std::string> split_args(std::string_view s) {
  std::vector<std::string> out;
  if (trim(s).empty()) return out;
  int depth = 0;
  std::size_t start = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (skip_opaque(s, i, nullptr)) continue;
    const char c = s[i];
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (c == ',' && depth == 0) {
      out.emplace_back(trim(s.substr(start, i - start)));
      start = i + 1;
    }
    ++i;
  }
  out.emplace_back(trim(s.substr(start)));
  return out;
}

// Splits "a KEYWORD b" at the first KEYWORD standing alone outside
// parentheses and quotes (POSITION(x IN y), EXTRACT(f FROM x)).
bool split_keyword(std::string_view s, std::string_view keyword, std::string& left, std::string& right) {
  int depth = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (skip_opaque(s, i, nullptr)) continue;
    const char c = s[i];
    if (c == '(') ++depth;
    if (c == ')') --depth;
    if (depth == 0 && i + keyword.size() <= s.size() && upper(s.substr(i, keyword.size())) == keyword &&
        (i == 0 || !sql_ident_char(s[i - 1])) &&
        (i + keyword.size() == s.size() || !sql_ident_char(s[i + keyword.size()]))) {
      left = trim(s.substr(0, i));
      right = trim(s.substr(i + keyword.size()));
      return !left.empty() && !right.empty();
    }
    ++i;
  }
  return false;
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
  std::string u = upper(trim(arg));
  if (u.rfind("SQL_TSI_", 0) == 0) u.erase(0, 8);
  return u;
}

class Translator {
 public:
  Translator(std::string_view sql, const EscapeContext& ctx) : s_(sql), ctx_(ctx) {}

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

  // Copies text to the end, or inside an escape to its closing brace.
  bool copy(bool in_escape, std::string& out) {
    while (i_ < s_.size()) {
      if (skip_opaque(s_, i_, &out)) continue;
      const char c = s_[i_];
      if (c == '{') {
        if (!escape(out)) return false;
        continue;
      }
      if (c == '}' && in_escape) {
        ++i_;
        return true;
      }
      out.push_back(c);
      ++i_;
    }
    return in_escape ? fail("an escape clause has no closing brace") : true;
  }

  void skip_blanks() { i_ = sql_skip_blanks(s_, i_); }

  std::string word() {
    std::string w;
    while (i_ < s_.size() && sql_ident_char(s_[i_])) w.push_back(s_[i_++]);
    return upper(w);
  }

  // Escapes inside escapes, at most: each level is a call, and the text is the application's.
  static constexpr int kMaxNesting = 64;

  bool escape(std::string& out) {
    struct Level {
      int& n;
      ~Level() { --n; }
    } level{++nesting_};
    if (nesting_ > kMaxNesting) return fail("escape clauses nested more than " + std::to_string(kMaxNesting) + " deep");
    ++i_;  // '{'
    skip_blanks();
    if (i_ < s_.size() && s_[i_] == '?') {
      // {? = call ...}: kept for the procedure-call parse.
      std::string body;
      if (!copy(true, body)) return false;
      out += "{" + body + "}";
      return true;
    }
    const std::string kw = word();
    if (kw == "D" || kw == "T" || kw == "TS" || kw == "GUID") {
      skip_blanks();
      if (i_ >= s_.size() || s_[i_] != '\'') return fail("{" + kw + " ...} needs a quoted literal");
      const std::size_t from = i_;
      i_ = SqlLexer(s_, i_).next().end;
      std::string literal(s_.substr(from, i_ - from));
      skip_blanks();
      if (i_ >= s_.size() || s_[i_] != '}') return fail("{" + kw + " ...} holds more than its literal");
      ++i_;
      out += literal;
      return true;
    }
    std::string body;
    if (kw == "FN") {
      if (!copy(true, body)) return false;
      std::string fn;
      if (!function(trim(body), fn)) return false;
      out += fn;
      return true;
    }
    if (kw == "OJ") {
      // In parentheses, so that a nested one keeps its ON clause with its join.
      if (!copy(true, body)) return false;
      out += "(" + std::string(trim(body)) + ")";
      return true;
    }
    if (kw == "ESCAPE") {
      if (!copy(true, body)) return false;
      out += "ESCAPE " + std::string(trim(body));
      return true;
    }
    if (kw == "CALL") {
      if (!copy(true, body)) return false;
      out += "{call " + std::string(trim(body)) + "}";
      return true;
    }
    return fail(kw.empty() ? "an escape clause without a keyword" : "escape clause {" + kw + " ...} is not supported");
  }

  // The argument k in parentheses.
  std::string a(std::size_t k) const { return "(" + args_[k] + ")"; }

  // Marks that arguments are repeated or moved.
  void reorders() {
    for (const std::string& x : args_)
      if (has_marker(x)) reordered_ = true;
  }

  bool arity(const std::string& name, std::size_t lo, std::size_t hi) {
    if (args_.size() >= lo && args_.size() <= hi) return true;
    return fail("{fn " + name + "} takes " + std::to_string(lo) + (hi != lo ? " to " + std::to_string(hi) : "") +
                " arguments, not " + std::to_string(args_.size()));
  }

  static std::string part(const std::string& fmt, const std::string& x) {
    return "CAST(strftime('" + fmt + "', " + x + ") AS INTEGER)";
  }

  bool function(std::string_view body, std::string& out) {
    std::size_t k = 0;
    while (k < body.size() && sql_ident_char(body[k])) ++k;
    const std::string name = upper(body.substr(0, k));
    std::string_view rest = trim(body.substr(k));
    if (name.empty() || rest.size() < 2 || rest.front() != '(' || rest.back() != ')')
      return fail("{fn ...} needs a function call: name(arguments)");
    const std::string_view inner = rest.substr(1, rest.size() - 2);
    // The closing parenthesis must be the call's own.
    {
      int depth = 0;
      for (std::size_t i = 0; i < inner.size();) {
        if (skip_opaque(inner, i, nullptr)) continue;
        if (inner[i] == '(') ++depth;
        if (inner[i] == ')' && --depth < 0) return fail("{fn " + name + "} is followed by more than its call");
        ++i;
      }
    }
    if (name == "POSITION" || name == "EXTRACT") {
      std::string l, r;
      if (!split_keyword(inner, name == "POSITION" ? "IN" : "FROM", l, r))
        return fail(name == "POSITION" ? "{fn POSITION(a IN b)} needs IN" : "{fn EXTRACT(field FROM x)} needs FROM");
      if (name == "POSITION") {
        args_ = {l, r};
        reorders();
        out = "instr(" + a(1) + ", " + a(0) + ")";
        return true;
      }
      args_ = {r};
      const std::string field = upper(l);
      static const std::pair<const char*, const char*> kFields[] = {{"YEAR", "%Y"}, {"MONTH", "%m"},  {"DAY", "%d"},
                                                                    {"HOUR", "%H"}, {"MINUTE", "%M"}, {"SECOND", "%S"}};
      for (const auto& f : kFields)
        if (field == f.first) {
          out = part(f.second, a(0));
          return true;
        }
      return fail("{fn EXTRACT} cannot extract " + field);
    }
    args_ = split_args(inner);
    return scalar(name, out);
  }

  bool scalar(const std::string& name, std::string& out) {
    // Functions that keep their name and arguments in SQLite.
    static const std::pair<const char*, const char*> kSame[] = {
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
    for (const auto& f : kSame)
      if (name == f.first) {
        out = std::string(f.second) + "(";
        for (std::size_t k = 0; k < args_.size(); ++k) out += (k ? ", " : "") + args_[k];
        out += ")";
        return true;
      }
    const std::size_t n = args_.size();
    // Strings.
    if (name == "CONCAT") {
      if (!arity(name, 2, 2)) return false;
      out = "(" + a(0) + " || " + a(1) + ")";
    } else if (name == "LEFT") {
      if (!arity(name, 2, 2)) return false;
      out = "substr(" + a(0) + ", 1, " + a(1) + ")";
    } else if (name == "RIGHT") {
      if (!arity(name, 2, 2)) return false;
      reorders();
      out = "substr(" + a(0) + ", -" + a(1) + ", " + a(1) + ")";
    } else if (name == "LENGTH") {
      // Trailing blanks do not count.
      if (!arity(name, 1, 1)) return false;
      out = "length(rtrim(" + a(0) + ", ' '))";
    } else if (name == "LTRIM" || name == "RTRIM") {
      if (!arity(name, 1, 1)) return false;
      out = (name == "LTRIM" ? "ltrim(" : "rtrim(") + a(0) + ", ' ')";
    } else if (name == "LOCATE") {
      if (!arity(name, 2, 3)) return false;
      reorders();
      if (n == 2) {
        out = "instr(" + a(1) + ", " + a(0) + ")";
      } else {
        const std::string found = "instr(substr(" + a(1) + ", " + a(2) + "), " + a(0) + ")";
        out = "(CASE WHEN " + found + " > 0 THEN " + found + " + " + a(2) + " - 1 ELSE 0 END)";
      }
    } else if (name == "INSERT") {
      if (!arity(name, 4, 4)) return false;
      reorders();
      out = "(substr(" + a(0) + ", 1, " + a(1) + " - 1) || " + a(3) + " || substr(" + a(0) + ", " + a(1) + " + " +
            a(2) + "))";
    } else if (name == "REPEAT") {
      if (!arity(name, 2, 2)) return false;
      reorders();
      out = "replace(hex(zeroblob(" + a(1) + ")), '00', " + a(0) + ")";
    } else if (name == "SPACE") {
      if (!arity(name, 1, 1)) return false;
      out = "replace(hex(zeroblob(" + a(0) + ")), '00', ' ')";
    } else if (name == "BIT_LENGTH" || name == "OCTET_LENGTH") {
      if (!arity(name, 1, 1)) return false;
      out = "(length(CAST(" + a(0) + " AS BLOB))" + (name == "BIT_LENGTH" ? " * 8)" : ")");
    } else if (name == "DIFFERENCE") {
      // How many of the four SOUNDEX characters agree, 0 to 4.
      if (!arity(name, 2, 2)) return false;
      reorders();
      out = "(";
      for (int k = 1; k <= 4; ++k) {
        const std::string at = ", " + std::to_string(k) + ", 1)";
        out += (k > 1 ? " + " : "") + std::string("(substr(soundex(") + a(0) + ")" + at + " = substr(soundex(" + a(1) +
               ")" + at + ")";
      }
      out += ")";
      // Numbers.
    } else if (name == "ATAN2") {
      // ODBC takes x first, SQLite y first.
      if (!arity(name, 2, 2)) return false;
      reorders();
      out = "atan2(" + a(1) + ", " + a(0) + ")";
    } else if (name == "COT") {
      if (!arity(name, 1, 1)) return false;
      out = "(1.0 / tan(" + a(0) + "))";
    } else if (name == "MOD") {
      if (!arity(name, 2, 2)) return false;
      out = "(" + a(0) + " % " + a(1) + ")";
    } else if (name == "PI") {
      if (!arity(name, 0, 0)) return false;
      out = "pi()";
    } else if (name == "RAND") {
      // A seed cannot be given to SQLite's generator; the value is in [0, 1).
      if (!arity(name, 0, 1)) return false;
      out = "((random() & 9007199254740991) / 9007199254740992.0)";
    } else if (name == "ROUND") {
      if (!arity(name, 1, 2)) return false;
      if (n == 2 && !args_[1].empty() && args_[1][0] == '-' &&
          args_[1].find_first_not_of("-0123456789") == std::string::npos) {
        // SQLite rounds to whole numbers at most: tens and above by scaling.
        const std::string scale = "1e" + args_[1].substr(1);
        out = "(round(" + a(0) + " / " + scale + ") * " + scale + ")";
      } else {
        out = "round(" + args_[0] + (n == 2 ? ", " + args_[1] : "") + ")";
      }
    } else if (name == "TRUNCATE") {
      if (!arity(name, 2, 2)) return false;
      reorders();
      out = "(trunc(" + a(0) + " * power(10, " + a(1) + ")) / power(10, " + a(1) + "))";
      // Dates and times: SQLite keeps them as ISO texts, read with strftime.
    } else if (name == "CURDATE" || name == "CURRENT_DATE") {
      if (!arity(name, 0, 0)) return false;
      out = "date('now', 'localtime')";
    } else if (name == "CURTIME" || name == "CURRENT_TIME") {
      if (!arity(name, 0, 1)) return false;
      out = "time('now', 'localtime')";
    } else if (name == "NOW" || name == "CURRENT_TIMESTAMP") {
      if (!arity(name, 0, 1)) return false;
      out = "datetime('now', 'localtime')";
    } else if (name == "YEAR" || name == "MONTH" || name == "DAYOFMONTH" || name == "HOUR" || name == "MINUTE" ||
               name == "SECOND" || name == "DAYOFYEAR") {
      if (!arity(name, 1, 1)) return false;
      const char* fmt = name == "YEAR"         ? "%Y"
                        : name == "MONTH"      ? "%m"
                        : name == "DAYOFMONTH" ? "%d"
                        : name == "HOUR"       ? "%H"
                        : name == "MINUTE"     ? "%M"
                        : name == "SECOND"     ? "%S"
                                               : "%j";
      out = part(fmt, a(0));
    } else if (name == "DAYOFWEEK") {
      // 1 for Sunday.
      if (!arity(name, 1, 1)) return false;
      out = "(" + part("%w", a(0)) + " + 1)";
    } else if (name == "QUARTER") {
      if (!arity(name, 1, 1)) return false;
      out = "((" + part("%m", a(0)) + " + 2) / 3)";
    } else if (name == "WEEK") {
      // Weeks start on Sunday; the one holding 1 January is week 1.
      if (!arity(name, 1, 1)) return false;
      reorders();
      const std::string doy = part("%j", a(0)), dow = part("%w", a(0));
      out = "((" + doy + " - 1 + ((" + dow + " - " + doy + " + 1) % 7 + 7) % 7) / 7 + 1)";
    } else if (name == "DAYNAME" || name == "MONTHNAME") {
      if (!arity(name, 1, 1)) return false;
      static const char* kDays[] = {"Sunday", "Monday", "Tuesday", "Wednesday", "Thursday", "Friday", "Saturday"};
      static const char* kMonths[] = {"January", "February", "March",     "April",   "May",      "June",
                                      "July",    "August",   "September", "October", "November", "December"};
      const bool day = name == "DAYNAME";
      out = "(CASE " + part(day ? "%w" : "%m", a(0));
      for (int k = 0; k < (day ? 7 : 12); ++k)
        out += " WHEN " + std::to_string(day ? k : k + 1) + " THEN '" + (day ? kDays[k] : kMonths[k]) + "'";
      out += " END)";
    } else if (name == "TIMESTAMPADD") {
      if (!arity(name, 3, 3)) return false;
      const std::string iv = interval_name(args_[0]);
      const std::string amount = a(1), ts = a(2);
      if (iv == "FRAC_SECOND") {
        out = "strftime('%Y-%m-%d %H:%M:%f', " + ts + ", (" + amount + " / 1000000000.0) || ' seconds')";
        return true;
      }
      std::string unit, times;
      if (iv == "SECOND")
        unit = "seconds";
      else if (iv == "MINUTE")
        unit = "minutes";
      else if (iv == "HOUR")
        unit = "hours";
      else if (iv == "DAY")
        unit = "days";
      else if (iv == "WEEK")
        unit = "days", times = " * 7";
      else if (iv == "MONTH")
        unit = "months";
      else if (iv == "QUARTER")
        unit = "months", times = " * 3";
      else if (iv == "YEAR")
        unit = "years";
      else
        return fail("{fn TIMESTAMPADD} does not know the interval " + iv);
      out = "datetime(" + ts + ", (" + amount + times + ") || ' " + unit + "')";
    } else if (name == "TIMESTAMPDIFF") {
      // The number of unit boundaries crossed from the first to the second.
      if (!arity(name, 3, 3)) return false;
      reorders();
      const std::string iv = interval_name(args_[0]);
      const std::string t1 = a(1), t2 = a(2);
      auto secs = [](const std::string& t) { return "CAST(strftime('%s', " + t + ") AS INTEGER)"; };
      auto days = [](const std::string& t) { return "CAST(julianday(date(" + t + ")) + 0.5 AS INTEGER)"; };
      auto months = [](const std::string& t) { return "(" + part("%Y", t) + " * 12 + " + part("%m", t) + " - 1)"; };
      if (iv == "FRAC_SECOND") {
        auto ms = [](const std::string& t) {
          return "(CAST(round(strftime('%f', " + t + ") * 1000) AS INTEGER) % 1000)";
        };
        out = "((" + secs(t2) + " - " + secs(t1) + ") * 1000000000 + (" + ms(t2) + " - " + ms(t1) + ") * 1000000)";
      } else if (iv == "SECOND") {
        out = "(" + secs(t2) + " - " + secs(t1) + ")";
      } else if (iv == "MINUTE" || iv == "HOUR") {
        const std::string per = iv == "MINUTE" ? "60" : "3600";
        out = "(" + secs(t2) + " / " + per + " - " + secs(t1) + " / " + per + ")";
      } else if (iv == "DAY") {
        out = "(" + days(t2) + " - " + days(t1) + ")";
      } else if (iv == "WEEK") {
        out = "((" + days(t2) + " + 1) / 7 - (" + days(t1) + " + 1) / 7)";
      } else if (iv == "MONTH") {
        out = "(" + months(t2) + " - " + months(t1) + ")";
      } else if (iv == "QUARTER") {
        out = "(" + months(t2) + " / 3 - " + months(t1) + " / 3)";
      } else if (iv == "YEAR") {
        out = "(" + part("%Y", t2) + " - " + part("%Y", t1) + ")";
      } else {
        return fail("{fn TIMESTAMPDIFF} does not know the interval " + iv);
      }
      // System.
    } else if (name == "USER") {
      if (!arity(name, 0, 0)) return false;
      out = quote_literal(ctx_.user);
    } else if (name == "DATABASE") {
      if (!arity(name, 0, 0)) return false;
      out = quote_literal(ctx_.database);
    } else if (name == "CONVERT") {
      if (!arity(name, 2, 2)) return false;
      std::string t = upper(args_[1]);
      if (t.rfind("SQL_", 0) == 0) t.erase(0, 4);
      if (t == "DATE" || t == "TYPE_DATE")
        out = "date(" + args_[0] + ")";
      else if (t == "TIME" || t == "TYPE_TIME")
        out = "time(" + args_[0] + ")";
      else if (t == "TIMESTAMP" || t == "TYPE_TIMESTAMP")
        out = "datetime(" + args_[0] + ")";
      else {
        const char* as = nullptr;
        if (t == "INTEGER" || t == "SMALLINT" || t == "TINYINT" || t == "BIGINT" || t == "BIT")
          as = "INTEGER";
        else if (t == "DOUBLE" || t == "FLOAT" || t == "REAL")
          as = "REAL";
        else if (t == "DECIMAL" || t == "NUMERIC")
          as = "NUMERIC";
        else if (t == "CHAR" || t == "VARCHAR" || t == "LONGVARCHAR" || t == "WCHAR" || t == "WVARCHAR" ||
                 t == "WLONGVARCHAR")
          as = "TEXT";
        else if (t == "BINARY" || t == "VARBINARY" || t == "LONGVARBINARY")
          as = "BLOB";
        if (as == nullptr) return fail("{fn CONVERT} cannot convert to " + args_[1]);
        out = "CAST(" + args_[0] + " AS " + as + ")";
      }
    } else {
      // Not an ODBC function: the server's own, called as written.
      out = name + "(";
      for (std::size_t k = 0; k < n; ++k) out += (k ? ", " : "") + args_[k];
      out += ")";
    }
    return true;
  }

  std::string_view s_;
  const EscapeContext& ctx_;
  std::size_t i_ = 0;
  std::vector<std::string> args_;
  int nesting_ = 0;
  bool reordered_ = false;
  std::string error_;
};

// Numbers the plain '?' markers ?1, ?2, ... in text order; false when the
// text already has numbered or named markers.
bool number_markers(std::string_view s, std::string& out) {
  int count = 0;
  for (std::size_t i = 0; i < s.size();) {
    if (skip_opaque(s, i, &out)) continue;
    const char c = s[i];
    if (c == '?') {
      if (i + 1 < s.size() && std::isdigit(static_cast<unsigned char>(s[i + 1]))) return false;
      out += "?" + std::to_string(++count);
      ++i;
      continue;
    }
    if ((c == ':' || c == '@' || c == '$') && i + 1 < s.size() && sql_ident_char(s[i + 1]) &&
        (i == 0 || !sql_ident_char(s[i - 1])))
      return false;
    out.push_back(c);
    ++i;
  }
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
