// Checks of stored values against their column's declared type: a SQL function
// that reads a value in the forms the server accepts and gives its canonical form
// or refuses it with the server's conversion error, and the TEMP triggers that
// call it for every INSERT and UPDATE of a table, parameters and literals alike.
#include "valuecheck.hpp"

#include <sqlite3.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <ctime>
#include <string>
#include <utility>
#include <vector>

#include "decimal.hpp"
#include "exactdec.hpp"
#include "records.hpp"
#include "errors.hpp"
#include "svtypes.hpp"

namespace kvnpeer {
namespace {

// The refusal of the last check that failed on this thread (each session has its
// own thread and connection); taken by server_fault.
thread_local std::uint16_t t_value_fault = 0;

enum class Rule : std::uint8_t { None, Integer, Boolean, Real, Double, Decimal, Char, Date, Time, Stamp };

struct ColumnRule {
  Rule rule = Rule::None;
  std::int64_t lo = 0, hi = 0;  // integers
  std::uint32_t length = 0;     // characters
  std::uint32_t precision = 0, scale = 0;
  bool as_text = false;  // a decimal kept as its text (a column of TEXT affinity)
};

ColumnRule rule_of(const TypeDesc& t) {
  ColumnRule r;
  switch (t.code) {
    case kSvTinyint:
      return ColumnRule{Rule::Integer, -128, 127};
    case kSvSmallint:
      return ColumnRule{Rule::Integer, -32768, 32767};
    case kSvInteger:
    case kSvSequence32:
      return ColumnRule{Rule::Integer, INT32_MIN, INT32_MAX};
    case kSvBigint:
    case kSvSequence64:
      return ColumnRule{Rule::Integer, INT64_MIN, INT64_MAX};
    case kSvBoolean:
      r.rule = Rule::Boolean;
      return r;
    case kSvReal:
      r.rule = Rule::Real;
      return r;
    case kSvDouble:
      r.rule = Rule::Double;
      return r;
    case kSvDollar:
    case kSvDecimal:
      r.rule = Rule::Decimal;
      r.precision = t.p1 == 0 ? 38 : t.p1;
      r.scale = t.p2 > r.precision ? r.precision : t.p2;
      return r;
    case kSvChar:
    case kSvNChar:
    case kSvVarchar:
    case kSvNVarchar:
      r.rule = Rule::Char;
      r.length = t.p1;
      return r;
    case kSvDate:
      r.rule = Rule::Date;
      return r;
    case kSvTime:
      r.rule = Rule::Time;
      return r;
    case kSvTimestamp:
      r.rule = Rule::Stamp;
      return r;
    default:
      return r;
  }
}

// The rule of a column of this declared type.
ColumnRule rule_for(std::string_view declared) {
  ColumnRule r = rule_of(map_declared_type(declared));
  if (r.rule == Rule::Decimal) r.as_text = keeps_text(declared);
  return r;
}

std::string_view trim(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  return s;
}

// A refusal: the server error number and the message.
struct Refusal {
  std::uint16_t number = 0;
  std::string message;
};

// The number a value holds: an integer or real, or a text that reads as one.
bool number_of(sqlite3_value* v, Decimal& d) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: {
      char buf[24];
      auto r = std::to_chars(buf, buf + sizeof buf, sqlite3_value_int64(v));
      return parse_decimal(std::string_view(buf, static_cast<std::size_t>(r.ptr - buf)), d);
    }
    case SQLITE_FLOAT: {
      const double x = sqlite3_value_double(v);
      if (!std::isfinite(x)) return false;
      d = decimal_of(x);
      return true;
    }
    case SQLITE_TEXT: {
      const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
      return t != nullptr &&
             parse_decimal(trim(std::string_view(t, static_cast<std::size_t>(sqlite3_value_bytes(v)))), d);
    }
    default:
      return false;
  }
}

bool is_infinite(sqlite3_value* v) {
  return sqlite3_value_type(v) == SQLITE_FLOAT && !std::isfinite(sqlite3_value_double(v));
}

// The text of a value as the client would see it, for messages.
std::string shown(sqlite3_value* v) {
  if (sqlite3_value_type(v) == SQLITE_BLOB) return "a binary value";
  if (sqlite3_value_type(v) == SQLITE_FLOAT) {
    // The whole double, not SQLite's text of it at 15 digits ('0.3' for 0.30000000000000004).
    char buf[kRealTextMax];
    return "'" + std::string(buf, format_real(sqlite3_value_double(v), buf)) + "'";
  }
  const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
  std::string s = t != nullptr ? std::string(t, static_cast<std::size_t>(sqlite3_value_bytes(v))) : std::string();
  if (s.size() > 40) s = s.substr(0, 40) + "...";
  return "'" + s + "'";
}

// ---- dates and times

struct DateTime {
  bool has_date = false, has_time = false;
  int y = 0, mo = 0, d = 0, h = 0, mi = 0, s = 0;
  std::string fraction;  // up to 9 digits, trailing zeros dropped
};

bool take_digits(std::string_view s, std::size_t& i, std::size_t n, int& out) {
  if (i + n > s.size()) return false;
  out = 0;
  for (std::size_t k = 0; k < n; ++k) {
    const char c = s[i + k];
    if (c < '0' || c > '9') return false;
    out = out * 10 + (c - '0');
  }
  i += n;
  return true;
}

bool take_time(std::string_view s, std::size_t& i, DateTime& t) {
  if (!take_digits(s, i, 2, t.h) || i >= s.size() || s[i++] != ':' || !take_digits(s, i, 2, t.mi) || i >= s.size() ||
      s[i++] != ':' || !take_digits(s, i, 2, t.s))
    return false;
  if (i < s.size() && s[i] == '.') {
    ++i;
    const std::size_t start = i;
    while (i < s.size() && s[i] >= '0' && s[i] <= '9') ++i;
    if (i == start || i - start > 9) return false;
    t.fraction = std::string(s.substr(start, i - start));
    while (!t.fraction.empty() && t.fraction.back() == '0') t.fraction.pop_back();
  }
  t.has_time = true;
  return true;
}

// ISO forms ("2024-01-05", "2024-01-05 12:30:45.25", also with 'T', "12:30:45"),
// each also inside an ODBC escape ({d '...'}, {t '...'}, {ts '...'}); blanks around.
bool parse_iso(std::string_view s, DateTime& t) {
  s = trim(s);
  if (s.size() > 2 && s.front() == '{' && s.back() == '}') {
    s = trim(s.substr(1, s.size() - 2));
    std::size_t k = 0;
    while (k < s.size() && ((s[k] >= 'a' && s[k] <= 'z') || (s[k] >= 'A' && s[k] <= 'Z'))) ++k;
    std::string word;
    for (char c : s.substr(0, k)) word += static_cast<char>(c | 0x20);
    if (word != "d" && word != "t" && word != "ts") return false;
    s = trim(s.substr(k));
    if (s.size() < 2 || s.front() != '\'' || s.back() != '\'') return false;
    s = trim(s.substr(1, s.size() - 2));
  }
  std::size_t i = 0;
  if (s.size() >= 3 && s[2] == ':') {
    if (!take_time(s, i, t)) return false;
  } else {
    if (!take_digits(s, i, 4, t.y) || i >= s.size() || s[i++] != '-' || !take_digits(s, i, 2, t.mo) || i >= s.size() ||
        s[i++] != '-' || !take_digits(s, i, 2, t.d))
      return false;
    t.has_date = true;
    if (i < s.size() && (s[i] == ' ' || s[i] == 'T')) {
      ++i;
      if (!take_time(s, i, t)) return false;
    }
  }
  if (i != s.size()) return false;
  if (t.has_date) {
    static constexpr int kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
    if (t.mo < 1 || t.mo > 12 || t.d < 1 || t.d > kDays[t.mo - 1]) return false;
    const bool leap = (t.y % 4 == 0 && t.y % 100 != 0) || t.y % 400 == 0;
    if (t.mo == 2 && t.d == 29 && !leap) return false;
  }
  return !t.has_time || (t.h <= 23 && t.mi <= 59 && t.s <= 59);
}

// Text made only of what dates and times are written with: a date or time that is
// not valid (22007); anything else is not of the type at all (22018).
bool looks_like_datetime(std::string_view s) {
  s = trim(s);
  if (s.empty()) return false;
  for (char c : s)
    if (!((c >= '0' && c <= '9') || c == '-' || c == '/' || c == ':' || c == '.' || c == ' ' || c == 'T' || c == ','))
      return false;
  return true;
}

void put2(std::string& out, char sep, int v) {
  if (sep != 0) out += sep;
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

std::string date_text(const DateTime& t) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d", t.y);
  std::string out = b;
  put2(out, '-', t.mo);
  put2(out, '-', t.d);
  return out;
}

std::string time_text(const DateTime& t) {
  std::string out;
  put2(out, 0, t.h);
  put2(out, ':', t.mi);
  put2(out, ':', t.s);
  return out;
}

std::string stamp_text(const DateTime& t) {
  return date_text(t) + " " + time_text(t) + (t.fraction.empty() ? "" : "." + t.fraction);
}

// The one form a column of each date or time type keeps, as the record writer reads it and
// as text compares: "YYYY-MM-DD", "HH:MM:SS", "YYYY-MM-DD HH:MM:SS[.fraction]" (the
// fraction without trailing zeros). Any other writing of a value would compare, sort and
// key unlike the value read back.
constexpr const char* kDateForm = "'YYYY-MM-DD'";
constexpr const char* kTimeForm = "'HH:MM:SS'";
constexpr const char* kStampForm =
    "'YYYY-MM-DD HH:MM:SS', with a fraction of a second of up to 9 digits and no trailing zero if any";

// ---- the check of one value

// Whether a text has the form SQLite gives a double of 10^15 or more as text: [-]d.ddd
// then 'e', a sign and two or more digits, nothing around ("1.23456789012346e+19").
bool sqlite_exponent_form(std::string_view t) {
  auto digits = [&](std::size_t& i) {
    const std::size_t start = i;
    while (i < t.size() && t[i] >= '0' && t[i] <= '9') ++i;
    return i - start;
  };
  std::size_t i = t.size() > 0 && t[0] == '-' ? 1 : 0;
  if (digits(i) != 1 || i >= t.size() || t[i++] != '.' || digits(i) == 0) return false;
  if (i + 1 >= t.size() || t[i] != 'e' || (t[i + 1] != '+' && t[i + 1] != '-')) return false;
  i += 2;
  return digits(i) >= 2 && i == t.size();
}

// Whether a number has a digit other than 0 beyond `scale` fraction digits. A decimal
// column compares what it stores (SQLite's number, or the text by exact value), and the
// fetch rounds it to the scale: such a value would read back as one it does not equal
// (1.505 shown as 1.51 is not = 1.51). Trailing zeros are no digits beyond ('1.500').
// A double is read as its shortest text, so 1.51 computed exactly passes and
// 1.2100000000000002 does not.
bool beyond_scale(Decimal d, std::uint32_t scale) {
  strip(d);
  return !d.digits.empty() && d.exponent < -static_cast<long>(scale);
}

bool refuse(Refusal& why, std::uint16_t number, std::string message) {
  why.number = number;
  why.message = std::move(message);
  return false;
}

bool check_number(const ColumnRule& r, sqlite3_value* v, Refusal& why) {
  Decimal d;
  if (is_infinite(v)) return refuse(why, kErrOutOfRange, shown(v) + " is beyond the column's range");
  if (!number_of(v, d)) return refuse(why, kErrNotOfType, shown(v) + " is not a number");
  const bool text = sqlite3_value_type(v) == SQLITE_TEXT;
  switch (r.rule) {
    case Rule::Integer:
    case Rule::Boolean: {
      strip(d);
      if (d.exponent < 0) return refuse(why, kErrNotOfType, shown(v) + " is not an integer");
      if (integer_digits(d) > 19) return refuse(why, kErrOutOfRange, shown(v) + " is beyond the column's range");
      std::string whole = d.digits + std::string(static_cast<std::size_t>(d.digits.empty() ? 0 : d.exponent), '0');
      if (d.negative) whole.insert(whole.begin(), '-');
      if (whole.empty()) whole = "0";
      sqlite3_int64 n = 0;
      auto res = std::from_chars(whole.data(), whole.data() + whole.size(), n);
      const std::int64_t lo = r.rule == Rule::Boolean ? 0 : r.lo;
      const std::int64_t hi = r.rule == Rule::Boolean ? 1 : r.hi;
      if (res.ec != std::errc() || n < lo || n > hi)
        return refuse(why, kErrOutOfRange, shown(v) + " is beyond the column's range");
      return true;
    }
    case Rule::Real:
    case Rule::Double: {
      const double x =
          text ? std::strtod(std::string(trim(reinterpret_cast<const char*>(sqlite3_value_text(v)))).c_str(), nullptr)
               : sqlite3_value_double(v);
      if (!std::isfinite(x) || (r.rule == Rule::Real && std::fabs(x) > FLT_MAX))
        return refuse(why, kErrOutOfRange, shown(v) + " is beyond the column's range");
      return true;
    }
    case Rule::Decimal: {
      const bool real = sqlite3_value_type(v) == SQLITE_FLOAT;
      // A column of text keeps a computed double as SQLite's text of it (15 significant
      // digits), which is what is checked here and what compares: kept when that fits.
      if (beyond_scale(d, r.scale))
        return refuse(why, kErrOutOfRange,
                      shown(v) + " has more fraction digits than DECIMAL(" + std::to_string(r.precision) + "," +
                          std::to_string(r.scale) +
                          ") keeps (stored as it is, it would compare unlike the value read back): round it "
                          "with ROUND(x, " +
                          std::to_string(r.scale) + ") or send it as a parameter");
      round_to(d, r.scale);
      if (integer_digits(d) > static_cast<long>(r.precision - r.scale))
        return refuse(why, kErrOutOfRange,
                      shown(v) + " has more digits than DECIMAL(" + std::to_string(r.precision) + "," +
                          std::to_string(r.scale) + ") holds");
      Decimal sig = d;
      strip(sig);
      if (real && sig.digits.size() > kExactNumberDigits)
        return refuse(why, kErrOutOfRange,
                      shown(v) +
                          " is a double (computed, or a number literal) whose digits at the column's scale "
                          "are more than a double keeps (15); send the value as a parameter or a quoted string");
      // SQLite writes a double of 10^15 or more with an exponent at 15 significant digits:
      // whole digits beyond them are lost, not rounded at the scale.
      if (r.as_text && text && integer_digits(d) > static_cast<long>(kExactNumberDigits) &&
          sqlite_exponent_form(std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                                                static_cast<std::size_t>(sqlite3_value_bytes(v)))))
        return refuse(why, kErrOutOfRange,
                      shown(v) +
                          " is a number with an exponent (a computed double) whose whole digits are more than a "
                          "double keeps (15); send the value as a parameter or a quoted string of its digits");
      if (r.as_text) return true;
      if (d.exponent >= 0 || d.digits.empty()) {
        // A whole number: exact as an integer up to 18 digits.
        if (integer_digits(d) > 18)
          return refuse(why, kErrOutOfRange, shown(v) + " has more digits than the server keeps exactly (18)");
        return true;
      }
      // With a fraction: a double keeps 15 significant digits exactly.
      if (sig.digits.size() > kExactNumberDigits)
        return refuse(why, kErrOutOfRange,
                      shown(v) + " has more significant digits than the server keeps exactly with a fraction (15)");
      return true;
    }
    default:
      return true;
  }
}

// A boolean keeps what SQLite itself tests as true or false: 1 and 0 (TRUE and FALSE are
// those). A word ('yes', 't', 'on') would read back as 1 yet compare unequal to 1 and test
// false in WHERE, so it is refused; a parameter is converted to 1 or 0 before it is bound.
bool check_boolean(sqlite3_value* v, Refusal& why) {
  if (sqlite3_value_type(v) == SQLITE_TEXT || sqlite3_value_type(v) == SQLITE_BLOB)
    return refuse(why, kErrNotOfType,
                  shown(v) +
                      " is not a boolean: write 1, 0, TRUE or FALSE (a word such as 'yes' goes as a "
                      "parameter, which the server converts)");
  ColumnRule r;
  r.rule = Rule::Boolean;
  Decimal d;
  if (!is_infinite(v) && !number_of(v, d)) return refuse(why, kErrNotOfType, shown(v) + " is not a boolean");
  return check_number(r, v, why);
}

bool check_datetime(const ColumnRule& r, sqlite3_value* v, Refusal& why) {
  const char* what = r.rule == Rule::Date ? "date" : r.rule == Rule::Time ? "time" : "timestamp";
  if (sqlite3_value_type(v) != SQLITE_TEXT) return refuse(why, kErrNotOfType, shown(v) + " is not a " + what);
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  const std::string_view s(p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
  DateTime t;
  if (!parse_iso(s, t))
    return refuse(why, looks_like_datetime(s) ? kErrBadDateTime : kErrNotOfType, shown(v) + " is not a valid " + what);
  std::string kept;
  const char* form = kStampForm;
  switch (r.rule) {
    case Rule::Date:
      if (!t.has_date) return refuse(why, kErrBadDateTime, shown(v) + " is not a valid date");
      if (t.has_time && (t.h != 0 || t.mi != 0 || t.s != 0 || !t.fraction.empty()))
        return refuse(why, kErrDateTimePart, shown(v) + " has a time of day, which a date column cannot hold");
      kept = date_text(t);
      form = kDateForm;
      break;
    case Rule::Time:
      if (!t.has_time) return refuse(why, kErrBadDateTime, shown(v) + " is not a valid time");
      if (!t.fraction.empty())
        return refuse(why, kErrDateTimePart, shown(v) + " has a fraction of a second, which a time column cannot hold");
      if (t.has_date) return refuse(why, kErrBadDateTime, shown(v) + " has a date, which a time column cannot hold");
      kept = time_text(t);
      form = kTimeForm;
      break;
    default:
      if (!t.has_date || !t.has_time)
        return refuse(why, kErrBadDateTime, shown(v) + " is not a valid timestamp: write it as " + std::string(form));
      kept = stamp_text(t);
      break;
  }
  // One form per value: another writing of a valid value is refused, naming the form.
  if (s != kept)
    return refuse(why, kErrBadDateTime,
                  shown(v) + " is not in the form a " + what + " column keeps: write it as " + form + " ('" + kept +
                      "'), or send it as a parameter");
  return true;
}

// UTF-8 characters of a text; a byte that starts none counts as one.
std::size_t characters(const unsigned char* t, std::size_t n) {
  std::size_t count = 0;
  for (std::size_t i = 0; i < n; ++i)
    if ((t[i] & 0xC0) != 0x80) ++count;
  return count;
}

bool check_char(const ColumnRule& r, sqlite3_value* v, Refusal& why) {
  std::size_t n = 0;
  switch (sqlite3_value_type(v)) {
    case SQLITE_BLOB:
      n = static_cast<std::size_t>(sqlite3_value_bytes(v));
      break;
    case SQLITE_FLOAT: {
      char buf[kRealTextMax];
      n = format_real(sqlite3_value_double(v), buf);
      break;
    }
    default: {
      const unsigned char* t = sqlite3_value_text(v);
      n = t != nullptr ? characters(t, static_cast<std::size_t>(sqlite3_value_bytes(v))) : 0;
      break;
    }
  }
  if (n > r.length)
    return refuse(
        why, kErrTooLongText,
        shown(v) + " is " + std::to_string(n) + " characters, longer than the column's " + std::to_string(r.length));
  return true;
}

// A value that needs no reading to fit: an integer within an integer column's range, a
// finite double within a REAL or DOUBLE column's. What this takes, check_number accepts.
bool fits_as_bound(const ColumnRule& r, sqlite3_value* v) {
  switch (sqlite3_value_type(v)) {
    case SQLITE_INTEGER: {
      if (r.rule != Rule::Integer) return false;
      const sqlite3_int64 n = sqlite3_value_int64(v);
      return n >= r.lo && n <= r.hi;
    }
    case SQLITE_FLOAT: {
      const double x = sqlite3_value_double(v);
      return std::isfinite(x) && (r.rule == Rule::Double || (r.rule == Rule::Real && std::fabs(x) <= FLT_MAX));
    }
    default:
      return false;
  }
}

bool check(const ColumnRule& r, sqlite3_value* v, Refusal& why) {
  if (sqlite3_value_type(v) == SQLITE_NULL || fits_as_bound(r, v)) return true;
  switch (r.rule) {
    case Rule::None:
      return true;
    case Rule::Integer:
    case Rule::Real:
    case Rule::Double:
    case Rule::Decimal:
      if (sqlite3_value_type(v) == SQLITE_BLOB) return refuse(why, kErrNotOfType, shown(v) + " is not a number");
      return check_number(r, v, why);
    case Rule::Boolean:
      return check_boolean(v, why);
    case Rule::Char:
      return check_char(r, v, why);
    default:
      return check_datetime(r, v, why);
  }
}

// The rules of the declared types a connection's checks have met. SQLite drops a
// function's auxiliary data each time a trigger's program ends, so a rule kept there was
// read anew from its declared type for every value of every row.
struct RuleCache {
  static constexpr std::size_t kMost = 64;  // distinct declared types kept; more are read each time
  std::vector<std::pair<std::string, ColumnRule>> rules;
};

void free_rule_cache(void* p) { delete static_cast<RuleCache*>(p); }

ColumnRule cached_rule(RuleCache& cache, sqlite3_value* declared) {
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(declared));
  const std::string_view decl = p != nullptr ? std::string_view(p) : std::string_view();
  for (const auto& [text, rule] : cache.rules)
    if (text == decl) return rule;
  const ColumnRule rule = rule_for(decl);
  if (cache.rules.size() < RuleCache::kMost) cache.rules.emplace_back(std::string(decl), rule);
  return rule;
}

// kvn_check(value, declared type, column name): NULL for a value the column keeps as it
// is, else an error that names the column; the refusal's number waits in t_value_fault.
void check_function(sqlite3_context* ctx, int, sqlite3_value** argv) {
  const ColumnRule rule = cached_rule(*static_cast<RuleCache*>(sqlite3_user_data(ctx)), argv[1]);
  Refusal why;
  if (!check(rule, argv[0], why)) {
    t_value_fault = why.number;
    const auto* column = reinterpret_cast<const char*>(sqlite3_value_text(argv[2]));
    const std::string message = "column " + std::string(column != nullptr ? column : "") + ": " + why.message;
    sqlite3_result_error(ctx, message.c_str(), static_cast<int>(message.size()));
    return;
  }
  sqlite3_result_null(ctx);
}

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

std::string quoted_text(std::string_view text) {
  std::string out = "'";
  for (char c : text) {
    out += c;
    if (c == '\'') out += '\'';
  }
  return out + "'";
}

std::int64_t pragma_int(sqlite3* db, const char* sql) {
  sqlite3_stmt* st = nullptr;
  std::int64_t v = -1;
  if (sqlite3_prepare_v2(db, sql, -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
    v = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  return v;
}

std::vector<std::string> texts(sqlite3* db, const std::string& sql, int column = 0) {
  std::vector<std::string> out;
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
    sqlite3_finalize(st);
    return out;
  }
  while (sqlite3_step(st) == SQLITE_ROW) {
    const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, column));
    out.emplace_back(t != nullptr ? t : "");
  }
  sqlite3_finalize(st);
  return out;
}

void make_triggers(sqlite3* db, const std::string& schema, const std::string& table, int serial) {
  std::vector<std::string> names, decls;
  {
    sqlite3_stmt* st = nullptr;
    const std::string sql =
        "SELECT name, type FROM pragma_table_info(" + quoted_text(table) + ", " + quoted_text(schema) + ")";
    if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) != SQLITE_OK) {
      sqlite3_finalize(st);
      return;
    }
    while (sqlite3_step(st) == SQLITE_ROW) {
      const auto* n = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
      const auto* t = reinterpret_cast<const char*>(sqlite3_column_text(st, 1));
      names.emplace_back(n != nullptr ? n : "");
      decls.emplace_back(t != nullptr ? t : "");
    }
    sqlite3_finalize(st);
  }
  std::string calls;
  for (std::size_t i = 0; i < names.size(); ++i) {
    if (rule_of(map_declared_type(decls[i])).rule == Rule::None) continue;
    calls += (calls.empty() ? "" : ", ") + ("kvn_check(NEW." + quoted_name(names[i]) + ", " + quoted_text(decls[i]) +
                                            ", " + quoted_text(names[i]) + ")");
  }
  if (calls.empty()) return;
  // Before the row is written, and nothing after: the value is stored as SQLite has it.
  const std::string on = " ON " + schema + "." + quoted_name(table) + " BEGIN SELECT " + calls + "; END;";
  const std::string id = std::to_string(serial);
  const std::string sql = "CREATE TEMP TRIGGER kvn_check_i" + id + " BEFORE INSERT" + on +
                          "CREATE TEMP TRIGGER kvn_check_u" + id + " BEFORE UPDATE" + on;
  sqlite3_exec(db, sql.c_str(), nullptr, nullptr, nullptr);
}

}  // namespace

ServerFault server_fault(sqlite3* db) {
  const std::uint16_t refused = t_value_fault;
  t_value_fault = 0;
  const int code = sqlite3_extended_errcode(db);
  if (refused != 0 && (code & 0xFF) == SQLITE_ERROR) return ServerFault{0, refused};
  switch (code & 0xFF) {
    case SQLITE_CONSTRAINT:
      return ServerFault{0, kErrIntegrity};
    case SQLITE_BUSY:
    case SQLITE_LOCKED:
      return ServerFault{kSqlLockTimeout, kErrLockWait};
    default:
      return ServerFault{0, static_cast<std::uint16_t>(code)};
  }
}

void clear_value_fault() { t_value_fault = 0; }

void register_value_checks(sqlite3* db) {
  // SQLite frees the cache when the connection closes (or at once if the function is refused).
  sqlite3_create_function_v2(db, "kvn_check", 3, SQLITE_UTF8 | SQLITE_DETERMINISTIC, new RuleCache, check_function,
                             nullptr, nullptr, free_rule_cache);
}

bool refresh_value_checks(sqlite3* db, ValueChecks& checks, const std::string& written) {
  if (db == nullptr) return true;
  // Inside a transaction that holds no lock yet, reading the schema would take a shared
  // lock that a write then cannot wait to upgrade (SQLite refuses a possible deadlock at
  // once). The statement writes a table of the file: its write lock is taken first, by a
  // change of no row that waits as the statement would, and then the schema is read.
  if (sqlite3_get_autocommit(db) == 0 && sqlite3_txn_state(db, "main") == SQLITE_TXN_NONE) {
    if (written.empty()) return true;
    const std::string lock = "DELETE FROM main." + quoted_name(written) + " WHERE 0";
    const int rc = sqlite3_exec(db, lock.c_str(), nullptr, nullptr, nullptr) & 0xFF;
    if (rc == SQLITE_BUSY || rc == SQLITE_LOCKED) return false;
    // A view takes no such change: its statement's own lock comes first, as before.
    if (rc != SQLITE_OK) return true;
  }
  // Inside a transaction whose checks are current nothing can have changed them.
  const bool held = sqlite3_get_autocommit(db) == 0 && sqlite3_txn_state(db, "main") != SQLITE_TXN_NONE;
  if (held && checks.held) return true;
  checks.held = held;
  // The file's schema may change under any session; the temp schema only by this one.
  static const char* const kProbes[2] = {"PRAGMA main.schema_version", "PRAGMA temp.schema_version"};
  std::int64_t versions[2] = {-1, -1};
  for (int i = 0; i < 2; ++i) {
    sqlite3_stmt*& probe = checks.probe[i];
    if (probe == nullptr && sqlite3_prepare_v2(db, kProbes[i], -1, &probe, nullptr) != SQLITE_OK) {
      sqlite3_finalize(probe);
      probe = nullptr;
      continue;
    }
    if (sqlite3_step(probe) == SQLITE_ROW) versions[i] = sqlite3_column_int64(probe, 0);
    sqlite3_reset(probe);
  }
  // A schema that cannot be read now (another session's lock) keeps the checks there are.
  if (versions[0] < 0 || (versions[0] == checks.main && versions[1] == checks.temp)) return true;
  for (const std::string& name : texts(db,
                                       "SELECT name FROM temp.sqlite_master WHERE type = 'trigger' AND name "
                                       "GLOB 'kvn_check_*'"))
    sqlite3_exec(db, ("DROP TRIGGER temp." + quoted_name(name)).c_str(), nullptr, nullptr, nullptr);
  int serial = 0;
  for (const char* schema : {"main", "temp"})
    for (const std::string& table : texts(db, std::string("SELECT name FROM ") + schema +
                                                  ".sqlite_master WHERE type = 'table' AND name NOT GLOB 'sqlite_*' "
                                                  "AND sql NOT LIKE 'CREATE VIRTUAL%'"))
      make_triggers(db, schema, table, ++serial);
  checks.main = pragma_int(db, "PRAGMA main.schema_version");
  checks.temp = pragma_int(db, "PRAGMA temp.schema_version");
  return true;
}

int canonical_parameter(const TypeDesc& t, std::string_view data, std::int64_t& i, std::string& text) {
  const ColumnRule r = rule_of(t);
  switch (r.rule) {
    case Rule::Boolean: {
      const int b = boolean_word(data);
      if (b < 0) return 0;
      i = b;
      return 1;
    }
    case Rule::Decimal: {
      Decimal d;
      if (!parse_decimal(trim(data), d)) return 0;
      round_to(d, r.scale);
      scaled_text(d, r.scale, text);
      return 2;
    }
    case Rule::Date:
    case Rule::Time:
    case Rule::Stamp: {
      DateTime dt;
      if (!parse_iso(data, dt)) return 0;
      if (r.rule == Rule::Date) {
        if (!dt.has_date) return 0;
        // A time of day other than midnight is refused by the check: the text goes as it came.
        if (dt.has_time && (dt.h != 0 || dt.mi != 0 || dt.s != 0 || !dt.fraction.empty())) return 0;
        text = date_text(dt);
      } else if (r.rule == Rule::Time) {
        if (!dt.has_time || !dt.fraction.empty()) return 0;
        text = time_text(dt);
      } else {
        if (!dt.has_date) {
          // A time of day alone is today's.
          std::time_t now = std::time(nullptr);
          std::tm tm{};
          localtime_r(&now, &tm);
          dt.y = tm.tm_year + 1900;
          dt.mo = tm.tm_mon + 1;
          dt.d = tm.tm_mday;
        }
        text = stamp_text(dt);
      }
      return 2;
    }
    default:
      return 0;
  }
}

namespace {

int transaction_ends(void* checks) {
  static_cast<ValueChecks*>(checks)->held = false;
  return 0;  // the commit goes on
}

void transaction_rolled_back(void* checks) { static_cast<ValueChecks*>(checks)->held = false; }

}  // namespace

void follow_transactions(sqlite3* db, ValueChecks& checks) {
  sqlite3_commit_hook(db, transaction_ends, &checks);
  sqlite3_rollback_hook(db, transaction_rolled_back, &checks);
}

}  // namespace kvnpeer
