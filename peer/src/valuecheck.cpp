// Checks of stored values against their column's declared type: the rules that read a
// value in the forms the server accepts or refuse it with the server's conversion error,
// and the pre-update hook that runs them for every row a write inserts or updates
// (parameters, literals, triggers, UPSERT alike), with the savepoint that undoes a write
// whose value was refused.
//
// Why a hook and a savepoint: the checks keep no schema objects (triggers made per
// session had to be remade after every other session's DDL, under the write lock, at a
// cost that grew with the tables of the file, and broke sessions when a remake failed).
// The hook reads each table's rules when a write first meets it, and again only when the
// schema's version moved; it cannot stop the statement, so the statement runs inside a
// savepoint that is rolled back when a value was refused. See docs/ARCHITECTURE.md.
#include "valuecheck.hpp"

// Declares the pre-update hook, which the linked library has (install_value_checks asks it).
#define SQLITE_ENABLE_PREUPDATE_HOOK 1
#include <sqlite3.h>

#include <cfloat>
#include <charconv>
#include <cmath>
#include <cstdlib>
#include <cstring>
#include <ctime>
#include <map>
#include <string>
#include <utility>
#include <vector>

#include "decimal.hpp"
#include "exactdec.hpp"
#include "records.hpp"
#include "sqllex.hpp"
#include "errors.hpp"
#include "svtypes.hpp"
#include "text.hpp"

namespace kvnpeer {
namespace {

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

bool take_digit_run(std::string_view s, std::size_t& i, std::size_t n, int& out) {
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
  if (!take_digit_run(s, i, 2, t.h) || i >= s.size() || s[i++] != ':' || !take_digit_run(s, i, 2, t.mi) ||
      i >= s.size() || s[i++] != ':' || !take_digit_run(s, i, 2, t.s))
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
bool parse_iso_datetime(std::string_view s, DateTime& t) {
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
    if (!take_digit_run(s, i, 4, t.y) || i >= s.size() || s[i++] != '-' || !take_digit_run(s, i, 2, t.mo) ||
        i >= s.size() || s[i++] != '-' || !take_digit_run(s, i, 2, t.d))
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

void put_two_digits(std::string& out, char sep, int v) {
  if (sep != 0) out += sep;
  out += static_cast<char>('0' + v / 10 % 10);
  out += static_cast<char>('0' + v % 10);
}

std::string date_text(const DateTime& t) {
  char b[16];
  std::snprintf(b, sizeof b, "%04d", t.y);
  std::string out = b;
  put_two_digits(out, '-', t.mo);
  put_two_digits(out, '-', t.d);
  return out;
}

std::string time_text(const DateTime& t) {
  std::string out;
  put_two_digits(out, 0, t.h);
  put_two_digits(out, ':', t.mi);
  put_two_digits(out, ':', t.s);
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

bool refuse_value(Refusal& why, std::uint16_t number, std::string message) {
  why.number = number;
  why.message = std::move(message);
  return false;
}

bool check_number(const ColumnRule& r, sqlite3_value* v, Refusal& why) {
  Decimal d;
  if (is_infinite(v)) return refuse_value(why, kErrOutOfRange, shown(v) + " is beyond the column's range");
  if (!number_of(v, d)) return refuse_value(why, kErrNotOfType, shown(v) + " is not a number");
  const bool text = sqlite3_value_type(v) == SQLITE_TEXT;
  switch (r.rule) {
    case Rule::Integer:
    case Rule::Boolean: {
      strip(d);
      if (d.exponent < 0) return refuse_value(why, kErrNotOfType, shown(v) + " is not an integer");
      if (integer_digits(d) > 19) return refuse_value(why, kErrOutOfRange, shown(v) + " is beyond the column's range");
      std::string whole = d.digits + std::string(static_cast<std::size_t>(d.digits.empty() ? 0 : d.exponent), '0');
      if (d.negative) whole.insert(whole.begin(), '-');
      if (whole.empty()) whole = "0";
      sqlite3_int64 n = 0;
      auto res = std::from_chars(whole.data(), whole.data() + whole.size(), n);
      const std::int64_t lo = r.rule == Rule::Boolean ? 0 : r.lo;
      const std::int64_t hi = r.rule == Rule::Boolean ? 1 : r.hi;
      if (res.ec != std::errc() || n < lo || n > hi)
        return refuse_value(why, kErrOutOfRange, shown(v) + " is beyond the column's range");
      return true;
    }
    case Rule::Real:
    case Rule::Double: {
      const double x =
          text ? std::strtod(std::string(trim(reinterpret_cast<const char*>(sqlite3_value_text(v)))).c_str(), nullptr)
               : sqlite3_value_double(v);
      if (!std::isfinite(x) || (r.rule == Rule::Real && std::fabs(x) > FLT_MAX))
        return refuse_value(why, kErrOutOfRange, shown(v) + " is beyond the column's range");
      return true;
    }
    case Rule::Decimal: {
      const bool real = sqlite3_value_type(v) == SQLITE_FLOAT;
      // A column of text keeps a computed double as SQLite's text of it (15 significant
      // digits), which is what is checked here and what compares: kept when that fits.
      if (beyond_scale(d, r.scale))
        return refuse_value(why, kErrOutOfRange,
                            shown(v) + " has more fraction digits than DECIMAL(" + std::to_string(r.precision) + "," +
                                std::to_string(r.scale) +
                                ") keeps (stored as it is, it would compare unlike the value read back): round it "
                                "with ROUND(x, " +
                                std::to_string(r.scale) + ") or send it as a parameter");
      round_to(d, r.scale);
      if (integer_digits(d) > static_cast<long>(r.precision - r.scale))
        return refuse_value(why, kErrOutOfRange,
                            shown(v) + " has more digits than DECIMAL(" + std::to_string(r.precision) + "," +
                                std::to_string(r.scale) + ") holds");
      Decimal sig = d;
      strip(sig);
      if (real && sig.digits.size() > kExactNumberDigits)
        return refuse_value(why, kErrOutOfRange,
                            shown(v) +
                                " is a double (computed, or a number literal) whose digits at the column's scale "
                                "are more than a double keeps (15); send the value as a parameter or a quoted string");
      // SQLite writes a double of 10^15 or more with an exponent at 15 significant digits:
      // whole digits beyond them are lost, not rounded at the scale.
      if (r.as_text && text && integer_digits(d) > static_cast<long>(kExactNumberDigits) &&
          sqlite_exponent_form(std::string_view(reinterpret_cast<const char*>(sqlite3_value_text(v)),
                                                static_cast<std::size_t>(sqlite3_value_bytes(v)))))
        return refuse_value(why, kErrOutOfRange,
                            shown(v) +
                                " is a number with an exponent (a computed double) whose whole digits are more than a "
                                "double keeps (15); send the value as a parameter or a quoted string of its digits");
      if (r.as_text) return true;
      if (d.exponent >= 0 || d.digits.empty()) {
        // A whole number: exact as an integer up to 18 digits.
        if (integer_digits(d) > 18)
          return refuse_value(why, kErrOutOfRange, shown(v) + " has more digits than the server keeps exactly (18)");
        return true;
      }
      // With a fraction: a double keeps 15 significant digits exactly.
      if (sig.digits.size() > kExactNumberDigits)
        return refuse_value(
            why, kErrOutOfRange,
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
    return refuse_value(why, kErrNotOfType,
                        shown(v) +
                            " is not a boolean: write 1, 0, TRUE or FALSE (a word such as 'yes' goes as a "
                            "parameter, which the server converts)");
  ColumnRule r;
  r.rule = Rule::Boolean;
  Decimal d;
  if (!is_infinite(v) && !number_of(v, d)) return refuse_value(why, kErrNotOfType, shown(v) + " is not a boolean");
  return check_number(r, v, why);
}

bool check_datetime(const ColumnRule& r, sqlite3_value* v, Refusal& why) {
  const char* what = r.rule == Rule::Date ? "date" : r.rule == Rule::Time ? "time" : "timestamp";
  if (sqlite3_value_type(v) != SQLITE_TEXT) return refuse_value(why, kErrNotOfType, shown(v) + " is not a " + what);
  const auto* p = reinterpret_cast<const char*>(sqlite3_value_text(v));
  const std::string_view s(p, static_cast<std::size_t>(sqlite3_value_bytes(v)));
  DateTime t;
  if (!parse_iso_datetime(s, t))
    return refuse_value(why, looks_like_datetime(s) ? kErrBadDateTime : kErrNotOfType,
                        shown(v) + " is not a valid " + what);
  std::string kept;
  const char* form = kStampForm;
  switch (r.rule) {
    case Rule::Date:
      if (!t.has_date) return refuse_value(why, kErrBadDateTime, shown(v) + " is not a valid date");
      if (t.has_time && (t.h != 0 || t.mi != 0 || t.s != 0 || !t.fraction.empty()))
        return refuse_value(why, kErrDateTimePart, shown(v) + " has a time of day, which a date column cannot hold");
      kept = date_text(t);
      form = kDateForm;
      break;
    case Rule::Time:
      if (!t.has_time) return refuse_value(why, kErrBadDateTime, shown(v) + " is not a valid time");
      if (!t.fraction.empty())
        return refuse_value(why, kErrDateTimePart,
                            shown(v) + " has a fraction of a second, which a time column cannot hold");
      if (t.has_date)
        return refuse_value(why, kErrBadDateTime, shown(v) + " has a date, which a time column cannot hold");
      kept = time_text(t);
      form = kTimeForm;
      break;
    default:
      if (!t.has_date || !t.has_time)
        return refuse_value(why, kErrBadDateTime,
                            shown(v) + " is not a valid timestamp: write it as " + std::string(form));
      kept = stamp_text(t);
      break;
  }
  // One form per value: another writing of a valid value is refused, naming the form.
  if (s != kept)
    return refuse_value(why, kErrBadDateTime,
                        shown(v) + " is not in the form a " + what + " column keeps: write it as " + form + " ('" +
                            kept + "'), or send it as a parameter");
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
    return refuse_value(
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
      if (sqlite3_value_type(v) == SQLITE_BLOB) return refuse_value(why, kErrNotOfType, shown(v) + " is not a number");
      return check_number(r, v, why);
    case Rule::Boolean:
      return check_boolean(v, why);
    case Rule::Char:
      return check_char(r, v, why);
    default:
      return check_datetime(r, v, why);
  }
}

// ---- the pre-update hook

// One checked column as the hook reads it: its place among the values SQLite keeps in a
// row (a generated VIRTUAL column keeps none), its name and its rule.
struct ColumnCheck {
  int index = 0;
  std::string name;
  ColumnRule rule;
};

// The rules of one table, read from its declared types at a schema version.
struct TableRules {
  std::int64_t version = -1;
  std::uint64_t run = 0;  // the armed write that last found them current
  // A generated VIRTUAL column: SQLite 3.40 gives the hook such a table's values at
  // places that follow neither the columns nor the stored row, so none can be read.
  bool virtual_columns = false;
  std::vector<ColumnCheck> checked;  // the columns that have a rule
  std::string last;                  // the last column's name and rule (an added column)
  ColumnRule last_rule;
};

// Tables whose rules a connection keeps; past this they are all read anew.
constexpr std::size_t kMostTables = 4096;

const char* const kSchemas[2] = {"main", "temp"};

// The statements the checks run, each prepared when first needed (preparing at the
// open would read the schema there).
enum Kept { kColumns, kMainVersion, kTempVersion, kSavepoint, kRelease, kRollbackTo, kKept };
const char* const kKeptSql[kKept] = {
    "SELECT name, type, hidden FROM pragma_table_xinfo(?1, ?2)",
    "PRAGMA main.schema_version",
    "PRAGMA temp.schema_version",
    "SAVEPOINT kvn_value_checks",
    "RELEASE kvn_value_checks",
    "ROLLBACK TO kvn_value_checks",
};

ServerFault fault_of(int code) {
  switch (code & 0xFF) {
    case SQLITE_CONSTRAINT:
      return ServerFault{0, kErrIntegrity};
    case SQLITE_BUSY:
      // No wait would help a transaction whose snapshot is stale: a serialization failure.
      if (code == SQLITE_BUSY_SNAPSHOT) return ServerFault{0, kErrSerialization};
      return ServerFault{kSqlLockTimeout, kErrLockWait};
    case SQLITE_LOCKED:
      return ServerFault{kSqlLockTimeout, kErrLockWait};
    default:
      return ServerFault{0, static_cast<std::uint16_t>(code)};
  }
}

std::string quoted_name(std::string_view name) {
  std::string out = "\"";
  for (char c : name) {
    out += c;
    if (c == '"') out += '"';
  }
  return out + "\"";
}

}  // namespace

struct CheckState {
  sqlite3* db = nullptr;
  sqlite3_stmt* kept[kKept] = {};
  std::map<std::pair<int, std::string>, TableRules> tables;  // by schema (0 main, 1 temp) and name
  std::uint64_t run = 0;                                     // serial of the last armed write
  bool armed = false;
  bool began = false;  // the savepoint began the transaction
  bool refused = false;
  WriteRefusal refusal;  // the first of the armed write
};

namespace {

// Notes the first refusal of a write; the hook looks for no other.
void note(CheckState& cs, ServerFault fault, std::string message, std::string trace = {}) {
  if (cs.refused) return;
  cs.refused = true;
  cs.refusal = WriteRefusal{fault, std::move(message), std::move(trace)};
}

// A step of the checks that failed: the write is refused (a value went unchecked, or the
// savepoint could not close) and the step is traced with SQLite's reason.
void failed_step(CheckState& cs, const std::string& step, int rc) {
  std::string why = step + " failed: " + sqlite3_errstr(rc);
  const char* detail = sqlite3_errmsg(cs.db);
  if (detail != nullptr && std::strcmp(detail, sqlite3_errstr(rc)) != 0) why += std::string(" (") + detail + ")";
  note(cs, fault_of(rc), "the value checks refused the write: " + why, "value checks: " + why);
}

// A kept statement, prepared when first needed; nullptr (traced) when it cannot be.
sqlite3_stmt* kept(CheckState& cs, Kept which) {
  sqlite3_stmt*& st = cs.kept[which];
  if (st != nullptr) return st;
  const int rc = sqlite3_prepare_v3(cs.db, kKeptSql[which], -1, SQLITE_PREPARE_PERSISTENT, &st, nullptr);
  if (rc != SQLITE_OK) {
    failed_step(cs, std::string("preparing ") + kKeptSql[which], rc);
    sqlite3_finalize(st);
    st = nullptr;
  }
  return st;
}

// Runs a kept statement that returns nothing; false (traced) when it fails.
bool run_kept(CheckState& cs, Kept which) {
  sqlite3_stmt* st = kept(cs, which);
  if (st == nullptr) return false;
  const int rc = sqlite3_step(st);
  sqlite3_reset(st);  // gives the step's failure again, told below
  if (rc == SQLITE_DONE) return true;
  failed_step(cs, kKeptSql[which], rc);
  return false;
}

bool schema_version(CheckState& cs, int schema, std::int64_t& out) {
  sqlite3_stmt* st = kept(cs, schema == 0 ? kMainVersion : kTempVersion);
  if (st == nullptr) return false;
  const int rc = sqlite3_step(st);
  if (rc == SQLITE_ROW) out = sqlite3_column_int64(st, 0);
  sqlite3_reset(st);
  if (rc == SQLITE_ROW) return true;
  failed_step(cs, kKeptSql[schema == 0 ? kMainVersion : kTempVersion], rc);
  return false;
}

// Reads a table's rules from its declared types. False (traced) when a step fails;
// `found` false when the schema has no such table.
bool load_rules(CheckState& cs, int schema, const std::string& table, TableRules& out, bool& found) {
  found = false;
  sqlite3_stmt* q = kept(cs, kColumns);
  if (q == nullptr) return false;
  int rc = sqlite3_bind_text(q, 1, table.c_str(), static_cast<int>(table.size()), SQLITE_TRANSIENT);
  if (rc == SQLITE_OK) rc = sqlite3_bind_text(q, 2, kSchemas[schema], -1, SQLITE_STATIC);
  if (rc != SQLITE_OK) {
    failed_step(cs, "binding the table of " + std::string(kKeptSql[kColumns]), rc);
    sqlite3_clear_bindings(q);
    return false;
  }
  out.checked.clear();
  out.virtual_columns = false;
  int index = 0;
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    found = true;
    const auto* name = reinterpret_cast<const char*>(sqlite3_column_text(q, 0));
    const auto* type = reinterpret_cast<const char*>(sqlite3_column_text(q, 1));
    out.last = name != nullptr ? name : "";
    out.last_rule = rule_for(type != nullptr ? type : "");
    if (sqlite3_column_int(q, 2) == 2) {
      out.virtual_columns = true;
      continue;
    }
    if (out.last_rule.rule != Rule::None) out.checked.push_back(ColumnCheck{index, out.last, out.last_rule});
    ++index;
  }
  sqlite3_reset(q);
  sqlite3_clear_bindings(q);
  if (rc == SQLITE_DONE) return true;
  failed_step(cs, "reading the columns of " + std::string(kSchemas[schema]) + "." + table, rc);
  return false;
}

// The refusal of a table whose rows the hook cannot read.
void refuse_virtual(CheckState& cs, const std::string& table) {
  note(cs, ServerFault{0, SQLITE_ERROR},
       "table " + table +
           " has a generated VIRTUAL column and checked columns, whose values the server cannot check: declare the "
           "generated column STORED");
}

// The rules of a table as the write that runs sees it: found current once per armed write
// (its schema's version read), read again when the version moved. nullptr when a step
// failed (noted) or the table is not there.
TableRules* current_rules(CheckState& cs, int schema, const char* table) {
  auto it = cs.tables.find(std::make_pair(schema, std::string(table)));
  if (it != cs.tables.end() && cs.armed && it->second.run == cs.run) return &it->second;
  std::int64_t version = 0;
  if (!schema_version(cs, schema, version)) return nullptr;
  if (it == cs.tables.end()) {
    if (cs.tables.size() >= kMostTables) cs.tables.clear();
    it = cs.tables.emplace(std::make_pair(schema, std::string(table)), TableRules{}).first;
  }
  TableRules& t = it->second;
  if (t.version != version) {
    bool found = false;
    if (!load_rules(cs, schema, it->first.second, t, found) || !found) {
      if (!found && !cs.refused)
        failed_step(cs, "reading the columns of " + std::string(kSchemas[schema]) + "." + table, SQLITE_ERROR);
      cs.tables.erase(it);
      return nullptr;
    }
    t.version = version;
  }
  t.run = cs.armed ? cs.run : 0;
  return &t;
}

// The pre-update hook: each row inserted or updated in main or temp (by the statement, its
// triggers, UPSERT, foreign key actions, REPLACE) has its checked values read as SQLite
// will store them (the column's affinity applied) and the first refused one noted.
void on_change(void* state, sqlite3* db, int op, const char* schema, const char* table, sqlite3_int64, sqlite3_int64) {
  auto& cs = *static_cast<CheckState*>(state);
  if ((op != SQLITE_INSERT && op != SQLITE_UPDATE) || cs.refused || schema == nullptr || table == nullptr) return;
  int which = 0;
  if (std::strcmp(schema, "main") == 0)
    which = 0;
  else if (std::strcmp(schema, "temp") == 0)
    which = 1;
  else
    return;  // VACUUM's copy of the file: the statement watch refuses ATTACH
  if (std::strncmp(table, "sqlite_", 7) == 0) return;
  const TableRules* t = current_rules(cs, which, table);
  if (t == nullptr || t->checked.empty()) return;
  if (t->virtual_columns) return refuse_virtual(cs, table);
  for (const ColumnCheck& c : t->checked) {
    sqlite3_value* v = nullptr;
    const int rc = sqlite3_preupdate_new(db, c.index, &v);
    if (rc != SQLITE_OK || v == nullptr) {
      failed_step(cs, "reading the new value of " + std::string(table) + "." + c.name,
                  rc != SQLITE_OK ? rc : SQLITE_ERROR);
      return;
    }
    Refusal why;
    if (!check(c.rule, v, why)) return note(cs, ServerFault{0, why.number}, "column " + c.name + ": " + why.message);
  }
}

// What of a table a statement made is read: no row (a table made empty), every row (one
// CREATE ... AS SELECT filled), or one row's last column (an added column, whose DEFAULT
// every row it had before now reads).
enum class Stored { None, Rows, LastColumn };

// Checks the stored values of a table a statement made, and that the hook can read its rows.
void check_stored(CheckState& cs, const TableName& name, Stored what) {
  const bool only_last = what == Stored::LastColumn;
  const int schema = name.schema == "main" ? 0 : name.schema == "temp" ? 1 : -1;
  if (schema < 0 || cs.refused) return;
  TableRules t;
  bool found = false;
  if (!load_rules(cs, schema, name.table, t, found) || !found) return;  // a table renamed or dropped since
  if (t.virtual_columns && !t.checked.empty()) return refuse_virtual(cs, name.table);
  std::vector<ColumnCheck> columns;
  if (what == Stored::None) return;
  if (!only_last)
    columns = t.checked;
  else if (t.last_rule.rule != Rule::None)
    columns.push_back(ColumnCheck{0, t.last, t.last_rule});
  if (columns.empty()) return;
  std::string sql = "SELECT ";
  for (std::size_t i = 0; i < columns.size(); ++i) sql += (i ? ", " : "") + quoted_name(columns[i].name);
  sql += " FROM " + std::string(kSchemas[schema]) + "." + quoted_name(name.table) + (only_last ? " LIMIT 1" : "");
  sqlite3_stmt* q = nullptr;
  int rc = sqlite3_prepare_v2(cs.db, sql.c_str(), -1, &q, nullptr);
  if (rc != SQLITE_OK) {
    sqlite3_finalize(q);
    return failed_step(cs, "reading the rows of " + name.schema + "." + name.table, rc);
  }
  while ((rc = sqlite3_step(q)) == SQLITE_ROW) {
    for (std::size_t i = 0; i < columns.size(); ++i) {
      Refusal why;
      if (!check(columns[i].rule, sqlite3_column_value(q, static_cast<int>(i)), why)) {
        sqlite3_finalize(q);
        return note(cs, ServerFault{0, why.number}, "column " + columns[i].name + ": " + why.message);
      }
    }
  }
  sqlite3_finalize(q);
  if (rc != SQLITE_DONE) failed_step(cs, "reading the rows of " + name.schema + "." + name.table, rc);
}

}  // namespace

ValueChecks::ValueChecks() = default;
ValueChecks::~ValueChecks() { forget_value_checks(*this); }

ServerFault server_fault(sqlite3* db) { return fault_of(sqlite3_extended_errcode(db)); }

bool install_value_checks(sqlite3* db, ValueChecks& checks, std::string& error) {
  forget_value_checks(checks);
  if (sqlite3_compileoption_used("ENABLE_PREUPDATE_HOOK") == 0) {
    error = "the linked SQLite has no pre-update hook, which the value checks need";
    return false;
  }
  checks.state = std::make_unique<CheckState>();
  checks.state->db = db;
  sqlite3_preupdate_hook(db, on_change, checks.state.get());
  return true;
}

void forget_value_checks(ValueChecks& checks) {
  if (!checks.state) return;
  for (sqlite3_stmt*& st : checks.state->kept) {
    sqlite3_finalize(st);
    st = nullptr;
  }
  sqlite3_preupdate_hook(checks.state->db, nullptr, nullptr);
  checks.state.reset();
}

void move_value_checks(ValueChecks& to, ValueChecks& from) {
  forget_value_checks(to);
  to.state = std::move(from.state);
}

void arm_value_checks(ValueChecks& checks) {
  if (!checks.state) return;
  CheckState& cs = *checks.state;
  cs.armed = true;
  ++cs.run;
  cs.refused = false;
  cs.refusal = WriteRefusal{};
}

bool take_value_refusal(ValueChecks& checks, WriteRefusal& out) {
  if (!checks.state || !checks.state->refused) return false;
  CheckState& cs = *checks.state;
  out = std::move(cs.refusal);
  cs.refused = false;
  cs.refusal = WriteRefusal{};
  return true;
}

bool open_checked_write(ValueChecks& checks, WriteRefusal& out) {
  arm_value_checks(checks);
  if (!checks.state) {
    out =
        WriteRefusal{ServerFault{0, kErrInternal}, "the value checks are not installed", "value checks: not installed"};
    return false;
  }
  CheckState& cs = *checks.state;
  cs.began = sqlite3_get_autocommit(cs.db) != 0;
  if (run_kept(cs, kSavepoint)) return true;
  cs.armed = false;
  take_value_refusal(checks, out);
  return false;
}

bool close_checked_write(ValueChecks& checks, bool ran, const SchemaChanges& made, WriteRefusal& out) {
  if (!checks.state) return true;
  CheckState& cs = *checks.state;
  cs.armed = false;
  if (ran) {
    for (const TableName& t : made.created) check_stored(cs, t, made.filled ? Stored::Rows : Stored::None);
    for (const TableName& t : made.columns_added) check_stored(cs, t, Stored::LastColumn);
  }
  // A ROLLBACK the statement caused (OR ROLLBACK, RAISE(ROLLBACK), an interrupt) closed
  // the savepoint with the transaction.
  if (sqlite3_get_autocommit(cs.db) == 0) {
    const bool refused = cs.refused;
    // Undone, then released: a transaction the savepoint began commits nothing.
    if (refused) run_kept(cs, kRollbackTo);
    if (!run_kept(cs, kRelease) && cs.began && sqlite3_get_autocommit(cs.db) == 0) {
      // A commit that could not be made (a lock wait that ran out): the write is undone.
      const int rc = sqlite3_exec(cs.db, "ROLLBACK", nullptr, nullptr, nullptr);
      if (rc != SQLITE_OK) failed_step(cs, "ROLLBACK of the write", rc);
    }
  }
  return !take_value_refusal(checks, out);
}

bool writes_rows(sqlite3_stmt* st) {
  if (st == nullptr || sqlite3_stmt_readonly(st) != 0) return false;
  const char* text = sqlite3_sql(st);
  if (text == nullptr) return true;
  const std::string_view sql(text);
  SqlLexer lex(sql);
  const SqlToken first = lex.next();
  return !sql_is_word(sql, first, "VACUUM") && !sql_is_word(sql, first, "PRAGMA");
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
      if (!parse_iso_datetime(data, dt)) return 0;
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

}  // namespace kvnpeer
