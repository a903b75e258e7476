// Server type table, declared-type mapping and date/time text forms of the
// peer. The prepare handler describes columns and parameters with these; the
// record writer and the parameter binder convert values with them.
#include "svtypes.hpp"
#include "text.hpp"

#include <algorithm>
#include <array>
#include <cctype>
#include <ctime>
#include <string>
#include <vector>

namespace kvnpeer {
namespace {

constexpr std::uint8_t C = kKindChar, L = kKindLong, B = kKindBinary, N = kKindNumber, D = kKindDateTime;

constexpr std::array<ServerType, 38> kTypes = {{
    {kSvEChar, "echaracter", C},
    {1, nullptr, 0},
    {kSvTinyint, "tinyint", N},
    {kSvOldInt3, nullptr, 0},
    {kSvSmallint, "smallint", N},
    {kSvOldInt5, nullptr, 0},
    {kSvInteger, "integer", N},
    {kSvEDate, "edate", D},
    {kSvDollar, "dollar", N},
    {kSvReal, "real", N},
    {kSvDouble, "double precision", N},
    {kSvEFloat, "efloat", N},
    {12, nullptr, 0},
    {kSvFloat, "float", N},
    {kSvETime, "etime", D},
    {kSvText, "text", C | L},
    {kSvBulk, "bulk", L | B},
    {kSvDecimal, "decimal", N},
    {18, nullptr, 0},
    {kSvEpochTime, "epoch_time", D},
    {kSvNlsChar, "nlscharacter", C},
    {21, nullptr, 0},
    {kSvNlsText, "nlstext", C | L},
    {kSvBoolean, "boolean", N},
    {kSvMicroStamp, "microtimestamp", D},
    {kSvSequence32, "sequence32", N},
    {kSvBigint, "bigint", N},
    {kSvSequence64, "sequence64", N},
    {kSvChar, "character", C},
    {kSvNChar, "national character", C},
    {kSvVarchar, "character varying", C},
    {kSvNVarchar, "national character varying", C},
    {kSvClob, "character large object", C | L},
    {kSvNClob, "national character large object", C | L},
    {kSvBlob, "binary large object", L | B},
    {kSvDate, "date", D},
    {kSvTime, "time", D},
    {kSvTimestamp, "timestamp", D},
}};

// Extended codes 1000..1009 and 2000..2014 and the base code each stands for
// (-1: none).
constexpr std::array<int, 10> kExt1000 = {kSvEChar,   kSvInteger, kSvDecimal, kSvDouble, kSvTimestamp,
                                          kSvTinyint, -1,         -1,         kSvBulk,   kSvBigint};
constexpr std::array<int, 15> kExt2000 = {kSvTinyint, kSvTinyint, kSvTinyint, kSvSmallint, kSvSmallint,
                                          kSvInteger, kSvInteger, kSvInteger, kSvInteger,  kSvReal,
                                          kSvDouble,  kSvEChar,   kSvEChar,   kSvBigint,   -1};

int base_code(std::uint32_t code) {
  if (code <= kSvTimestamp) return static_cast<int>(code);
  if (code >= 1000 && code < 1000 + kExt1000.size()) return kExt1000[code - 1000];
  if (code >= 2000 && code < 2000 + kExt2000.size()) return kExt2000[code - 2000];
  return -1;
}

std::uint8_t kinds_of(std::uint32_t code) {
  int b = base_code(code);
  return b < 0 ? 0 : kTypes[static_cast<std::size_t>(b)].kinds;
}

// How a declared type word becomes a description.
enum class Shape : std::uint8_t {
  Fixed,     // fixed record size
  Chars,     // (n): p1 = n; without a length, or too long, the long code
  Decimal,   // (p, s)
  Long,      // long kind, sizes unknown
  Fraction,  // (p): fraction digits in p1
};

struct DeclRule {
  const char* word;
  std::uint16_t code;
  Shape shape;
  std::uint16_t size;       // record size of Fixed and Fraction shapes
  std::uint16_t long_code;  // Chars without a usable length
};

// Declared type words, by their first word after NATIONAL / VARYING are folded
// in. Integer kinds get room for any 64-bit value: SQLite does not enforce the
// declared width.
constexpr DeclRule kDeclRules[] = {
    {"BIGINT", kSvBigint, Shape::Fixed, 21, 0},
    {"BINARY", kSvBulk, Shape::Long, 0, 0},
    {"BIT", kSvBoolean, Shape::Fixed, 21, 0},
    {"BLOB", kSvBlob, Shape::Long, 0, 0},
    {"BOOL", kSvBoolean, Shape::Fixed, 21, 0},
    {"BOOLEAN", kSvBoolean, Shape::Fixed, 21, 0},
    {"BULK", kSvBulk, Shape::Long, 0, 0},
    {"BYTEA", kSvBulk, Shape::Long, 0, 0},
    {"CHAR", kSvChar, Shape::Chars, 0, kSvText},
    {"CHARACTER", kSvChar, Shape::Chars, 0, kSvText},
    {"CLOB", kSvClob, Shape::Long, 0, 0},
    {"DATE", kSvDate, Shape::Fixed, 9, 0},
    {"DATETIME", kSvTimestamp, Shape::Fraction, 24, 0},
    {"DEC", kSvDecimal, Shape::Decimal, 0, 0},
    {"DECIMAL", kSvDecimal, Shape::Decimal, 0, 0},
    {"DOLLAR", kSvDollar, Shape::Decimal, 0, 0},
    {"DOUBLE", kSvDouble, Shape::Fixed, 32, 0},
    {"FLOAT", kSvDouble, Shape::Fixed, 32, 0},
    {"INT", kSvInteger, Shape::Fixed, 21, 0},
    {"INT2", kSvSmallint, Shape::Fixed, 21, 0},
    {"INT8", kSvBigint, Shape::Fixed, 21, 0},
    {"INTEGER", kSvInteger, Shape::Fixed, 21, 0},
    {"MEDIUMINT", kSvInteger, Shape::Fixed, 21, 0},
    {"NCHAR", kSvNChar, Shape::Chars, 0, kSvNClob},
    {"NCLOB", kSvNClob, Shape::Long, 0, 0},
    {"NTEXT", kSvNClob, Shape::Long, 0, 0},
    {"NUMERIC", kSvDecimal, Shape::Decimal, 0, 0},
    {"NVARCHAR", kSvNVarchar, Shape::Chars, 0, kSvNClob},
    {"NVARCHAR2", kSvNVarchar, Shape::Chars, 0, kSvNClob},
    {"REAL", kSvReal, Shape::Fixed, 32, 0},  // SQLite holds a double; the column says single precision
    {"SEQUENCE32", kSvSequence32, Shape::Fixed, 21, 0},
    {"SEQUENCE64", kSvSequence64, Shape::Fixed, 21, 0},
    {"SMALLINT", kSvSmallint, Shape::Fixed, 21, 0},
    {"TEXT", kSvText, Shape::Long, 0, 0},
    {"TIME", kSvTime, Shape::Fixed, 15, 0},
    {"TIMESTAMP", kSvTimestamp, Shape::Fraction, 24, 0},
    {"TINYINT", kSvTinyint, Shape::Fixed, 21, 0},
    {"VARBINARY", kSvBulk, Shape::Long, 0, 0},
    {"VARCHAR", kSvVarchar, Shape::Chars, 0, kSvText},
    {"VARCHAR2", kSvVarchar, Shape::Chars, 0, kSvText},
};

const DeclRule* find_rule(const std::string& word) {
  for (const DeclRule& r : kDeclRules)
    if (word == r.word) return &r;
  return nullptr;
}

TypeDesc long_desc(std::uint32_t code) {
  // The fourth word marks the sizes as unknown.
  return TypeDesc{code, 0, 0, 0, 1, kLongPrefix};
}

// Numbers inside the first parentheses, at most two.
std::vector<std::uint32_t> type_args(std::string_view s) {
  std::vector<std::uint32_t> out;
  auto open = s.find('(');
  if (open == std::string_view::npos) return out;
  std::uint64_t v = 0;
  bool any = false;
  for (std::size_t i = open + 1; i < s.size() && s[i] != ')'; ++i) {
    char c = s[i];
    if (c >= '0' && c <= '9') {
      v = std::min<std::uint64_t>(v * 10 + static_cast<unsigned>(c - '0'), 0xFFFFFFFFu);
      any = true;
    } else if (c == ',') {
      out.push_back(static_cast<std::uint32_t>(v));
      v = 0;
      any = false;
    }
  }
  if (any) out.push_back(static_cast<std::uint32_t>(v));
  return out;
}

// SQLite's own affinity rules for a declared type no rule names.
TypeDesc by_affinity(const std::string& upper) {
  if (upper.find("INT") != std::string::npos) return TypeDesc{kSvBigint, 0, 0, 0, 0, 21};
  if (upper.find("CHAR") != std::string::npos || upper.find("CLOB") != std::string::npos ||
      upper.find("TEXT") != std::string::npos)
    return long_desc(15);
  if (upper.find("BLOB") != std::string::npos) return long_desc(34);
  if (upper.find("REAL") != std::string::npos || upper.find("FLOA") != std::string::npos ||
      upper.find("DOUB") != std::string::npos)
    return TypeDesc{kSvDouble, 0, 0, 0, 0, 32};
  // Numeric affinity stores whatever it is given: served as text.
  return long_desc(15);
}

bool all_digits(std::string_view s) {
  return !s.empty() && std::all_of(s.begin(), s.end(), [](char c) { return c >= '0' && c <= '9'; });
}

std::string today_digits() {
  std::time_t now = std::time(nullptr);
  std::tm tm{};
  localtime_r(&now, &tm);
  char buf[40];
  std::snprintf(buf, sizeof buf, "%04d%02d%02d", (tm.tm_year + 1900) % 10000, (tm.tm_mon + 1) % 100, tm.tm_mday % 100);
  return buf;
}

// Reads the digits of an ISO date, time or date-time text: "YYYY-MM-DD",
// optionally followed by ' ' or 'T' and a time, or a time alone
// "HH:MM[:SS[.fff]]". Fields are filled as digit strings.
struct IsoParts {
  std::string date;      // 8 digits or empty
  std::string time;      // 6 digits or empty
  std::string fraction;  // 0 to 9 digits
};

bool take_digits(std::string_view s, std::size_t& i, std::size_t n, std::string& out) {
  if (i + n > s.size()) return false;
  for (std::size_t k = 0; k < n; ++k)
    if (s[i + k] < '0' || s[i + k] > '9') return false;
  out.append(s.substr(i, n));
  i += n;
  return true;
}

bool take_char(std::string_view s, std::size_t& i, char c) {
  if (i < s.size() && s[i] == c) {
    ++i;
    return true;
  }
  return false;
}

bool parse_time(std::string_view s, std::size_t& i, IsoParts& p) {
  std::string t;
  if (!take_digits(s, i, 2, t) || !take_char(s, i, ':') || !take_digits(s, i, 2, t)) return false;
  if (take_char(s, i, ':')) {
    if (!take_digits(s, i, 2, t)) return false;
    if (take_char(s, i, '.')) {
      while (i < s.size() && s[i] >= '0' && s[i] <= '9') {
        if (p.fraction.size() < 9) p.fraction.push_back(s[i]);
        ++i;
      }
    }
  } else {
    t += "00";
  }
  p.time = t;
  return true;
}

// The forms a date or time is stored in as written: blanks around, and the escape forms
// {d '...'}, {t '...'}, {ts '...'} around the ISO text.
std::string_view unwrap_datetime(std::string_view s) {
  s = trim(s);
  if (s.size() > 2 && s.front() == '{' && s.back() == '}') {
    s = trim(s.substr(1, s.size() - 2));
    std::size_t k = 0;
    while (k < s.size() && std::isalpha(static_cast<unsigned char>(s[k]))) ++k;
    s = trim(s.substr(k));
    if (s.size() >= 2 && s.front() == '\'' && s.back() == '\'') s = trim(s.substr(1, s.size() - 2));
  }
  return s;
}

bool parse_iso(std::string_view s, IsoParts& p) {
  s = unwrap_datetime(s);
  std::size_t i = 0;
  if (s.size() >= 5 && s[2] == ':') {
    if (!parse_time(s, i, p)) return false;
  } else {
    std::string d;
    if (!take_digits(s, i, 4, d) || !take_char(s, i, '-') || !take_digits(s, i, 2, d) || !take_char(s, i, '-') ||
        !take_digits(s, i, 2, d))
      return false;
    p.date = d;
    if (i < s.size() && (s[i] == ' ' || s[i] == 'T')) {
      ++i;
      if (!parse_time(s, i, p)) return false;
    }
  }
  // A zone suffix such as 'Z' is allowed and dropped; anything else is not a date.
  return i == s.size() || (s[i] == 'Z' && i + 1 == s.size());
}

enum class DtShape { Date, TimeOfDay, Stamp };

DtShape shape_of(std::uint32_t code) {
  const auto b = static_cast<std::uint32_t>(base_code(code));  // -1 matches no code
  if (b == kSvEDate || b == kSvDate) return DtShape::Date;
  if (b == kSvTime) return DtShape::TimeOfDay;
  return DtShape::Stamp;
}

}  // namespace

const ServerType* server_type(std::uint32_t code) { return code < kTypes.size() ? &kTypes[code] : nullptr; }
bool is_long_type(std::uint32_t code) { return (kinds_of(code) & kKindLong) != 0; }
bool is_binary_type(std::uint32_t code) { return (kinds_of(code) & kKindBinary) != 0; }
bool is_datetime_type(std::uint32_t code) { return (kinds_of(code) & kKindDateTime) != 0; }

bool is_integer_type(std::uint32_t code) {
  const auto b = static_cast<std::uint32_t>(base_code(code));
  return b == kSvTinyint || b == kSvSmallint || b == kSvInteger || b == kSvBoolean || b == kSvSequence32 ||
         b == kSvBigint || b == kSvSequence64;
}

bool is_real_type(std::uint32_t code) {
  const auto b = static_cast<std::uint32_t>(base_code(code));
  return b == kSvReal || b == kSvDouble || b == kSvEFloat || b == kSvFloat;
}

TypeDesc map_declared_type(std::string_view declared) {
  const std::string upper = ascii_upper(declared);
  // Words before any '('.
  std::vector<std::string> words;
  {
    std::string cur;
    for (char c : upper.substr(0, upper.find('('))) {
      if (std::isalnum(static_cast<unsigned char>(c)) || c == '_') {
        cur.push_back(c);
      } else if (!cur.empty()) {
        words.push_back(cur);
        cur.clear();
      }
    }
    if (!cur.empty()) words.push_back(cur);
  }
  if (words.empty()) return long_desc(15);
  std::string word = words[0];
  std::size_t next = 1;
  bool national = false;
  if (word == "NATIONAL" && words.size() > 1) {
    national = true;
    word = words[1];
    next = 2;
  }
  if ((word == "CHAR" || word == "CHARACTER") && words.size() > next && words[next] == "VARYING") word = "VARCHAR";
  if ((word == "CHAR" || word == "CHARACTER" || word == "VARCHAR") && national) word = "N" + word;
  if (word == "NCHARACTER") word = "NCHAR";
  const DeclRule* rule = find_rule(word);
  if (rule == nullptr) return by_affinity(upper);
  std::vector<std::uint32_t> args = type_args(upper);
  switch (rule->shape) {
    case Shape::Fixed:
      return TypeDesc{rule->code, 0, 0, 0, 0, rule->size};
    case Shape::Long:
      return long_desc(rule->code);
    case Shape::Fraction:
      return TypeDesc{rule->code, args.empty() ? 0u : std::min<std::uint32_t>(args[0], 9), 0, 0, 0, rule->size};
    case Shape::Decimal: {
      std::uint32_t precision = args.empty() || args[0] == 0 ? 38 : std::min<std::uint32_t>(args[0], 1000);
      std::uint32_t scale = args.size() > 1 ? std::min(args[1], precision) : 0;
      // A sign, the point and the NUL beside the digits, and the 0 before the point when
      // all digits are fraction digits. Another program's value may be a double whose
      // text is an exponent form longer than the precision: at least 32.
      const std::uint32_t text = precision + 3 + (scale == precision ? 1 : 0);
      return TypeDesc{rule->code, precision, scale, 0, 0, std::max<std::uint32_t>(text, 32)};
    }
    case Shape::Chars:
      if (args.empty() || args[0] == 0 || args[0] > kMaxCharLength) return long_desc(rule->long_code);
      // Room for n characters of UTF-8 and the NUL.
      return TypeDesc{rule->code, args[0], 0, 0, 0, args[0] * 4 + 1};
  }
  return long_desc(15);
}

bool datetime_to_digits(std::uint32_t code, std::string_view iso, std::string& out) {
  IsoParts p;
  if (!parse_iso(iso, p)) return false;
  switch (shape_of(code)) {
    case DtShape::Date:
      if (p.date.empty()) return false;
      out = p.date;
      return true;
    case DtShape::TimeOfDay:
      if (p.time.empty()) return false;
      out = today_digits() + p.time;
      return true;
    case DtShape::Stamp:
      // A time of day alone is today's.
      if (p.date.empty()) p.date = today_digits();
      out = p.date + (p.time.empty() ? std::string("000000") : p.time) + p.fraction +
            std::string(9 - p.fraction.size(), '0');
      return true;
  }
  return false;
}

bool digits_to_datetime(std::uint32_t code, std::string_view d, std::string& out) {
  if (!all_digits(d)) return false;
  const std::size_t n = d.size();
  auto date = [&] {
    return std::string(d.substr(0, 4)) + "-" + std::string(d.substr(4, 2)) + "-" + std::string(d.substr(6, 2));
  };
  auto time = [&](std::size_t at) {
    return std::string(d.substr(at, 2)) + ":" + std::string(d.substr(at + 2, 2)) + ":" +
           std::string(d.substr(at + 4, 2));
  };
  auto fraction = [&] {
    std::string f(n > 14 ? d.substr(14) : std::string_view{});
    while (!f.empty() && f.back() == '0') f.pop_back();
    return f.empty() ? f : "." + f;
  };
  switch (shape_of(code)) {
    case DtShape::Date:
      if (n != 8 && (n < 14 || n > 23)) return false;
      out = date();
      return true;
    case DtShape::TimeOfDay:
      if (n == 6) {
        out = time(0);
        return true;
      }
      if (n < 14 || n > 23) return false;
      out = time(8) + fraction();
      return true;
    case DtShape::Stamp:
      if (n == 8) {
        out = date() + " 00:00:00";
        return true;
      }
      if (n < 14 || n > 23) return false;
      out = date() + " " + time(8) + fraction();
      return true;
  }
  return false;
}

// 1 or 0 for the words a boolean is written with (t/f, true/false, y/n, yes/no, on/off,
// 1/0, any case, blanks around); -1 for any other text.
int boolean_word(std::string_view s) {
  while (!s.empty() && (s.front() == ' ' || s.front() == '\t')) s.remove_prefix(1);
  while (!s.empty() && (s.back() == ' ' || s.back() == '\t')) s.remove_suffix(1);
  std::string w;
  for (char c : s.substr(0, 6)) w += static_cast<char>(c >= 'A' && c <= 'Z' ? c | 0x20 : c);
  if (s.size() > 5) return -1;
  for (const char* t : {"t", "true", "y", "yes", "on", "1"})
    if (w == t) return 1;
  for (const char* f : {"f", "false", "n", "no", "off", "0"})
    if (w == f) return 0;
  return -1;
}

}  // namespace kvnpeer
