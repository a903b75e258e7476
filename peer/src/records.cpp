// Fetch record writer of the peer and the reading of SQLite values into rows.
// Non-long values travel as NUL-terminated text in an area of fixed size; a
// long value travels whole when it fits its area, else as a checksum and a
// prefix, and its rest by the long-data request.
#include "records.hpp"

#include "decimal.hpp"
#include "errors.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <array>
#include <bit>
#include <charconv>
#include <cmath>
#include <cstring>
#include <iterator>

namespace kvnpeer {
namespace {

// "00" to "99": digits go two at a time.
constexpr auto kDigitPairs = [] {
  std::array<char, 200> t{};
  for (int i = 0; i < 100; ++i) {
    t[static_cast<std::size_t>(2 * i)] = static_cast<char>('0' + i / 10);
    t[static_cast<std::size_t>(2 * i + 1)] = static_cast<char>('0' + i % 10);
  }
  return t;
}();

[[gnu::always_inline]] inline void put2(char* p, std::uint32_t v) { std::memcpy(p, kDigitPairs.data() + 2 * v, 2); }

// Exactly four digits of v < 10^4.
[[gnu::always_inline]] inline void put4(char* p, std::uint32_t v) {
  put2(p, v / 100);
  put2(p + 2, v % 100);
}

// Exactly eight digits of v < 10^8; its halves have no dependence on each other.
[[gnu::always_inline]] inline void put8(char* p, std::uint32_t v) {
  const std::uint32_t hi = v / 10000;
  put4(p, hi);
  put4(p + 4, v - hi * 10000);
}

// v < 10^4 without leading zeros.
[[gnu::always_inline]] inline char* put_upto4(char* p, std::uint32_t v) {
  if (v < 100) {
    if (v < 10) {
      *p = static_cast<char>('0' + v);
      return p + 1;
    }
    put2(p, v);
    return p + 2;
  }
  if (v < 1000) {
    *p = static_cast<char>('0' + v / 100);
    put2(p + 1, v % 100);
    return p + 3;
  }
  put4(p, v);
  return p + 4;
}

// v < 10^8 without leading zeros.
[[gnu::always_inline]] inline char* put_short(char* p, std::uint32_t v) {
  if (v < 10000) return put_upto4(p, v);
  const std::uint32_t hi = v / 10000;
  p = put_upto4(p, hi);
  put4(p, v - hi * 10000);
  return p + 4;
}

// integer_text, inlined where a row's numbers are written.
[[gnu::always_inline]] inline char* put_integer(char* out, long long v) {
  std::uint64_t u = static_cast<std::uint64_t>(v);
  if (v < 0) {
    *out++ = '-';
    u = 0 - u;
  }
  constexpr std::uint64_t k8 = 100000000, k16 = k8 * k8;
  if (u < k8) return put_short(out, static_cast<std::uint32_t>(u));
  if (u < k16) {
    const std::uint64_t hi = u / k8;
    out = put_short(out, static_cast<std::uint32_t>(hi));
    put8(out, static_cast<std::uint32_t>(u - hi * k8));
    return out + 8;
  }
  const std::uint64_t hi = u / k16, rest = u - hi * k16, mid = rest / k8;
  out = put_short(out, static_cast<std::uint32_t>(hi));
  put8(out, static_cast<std::uint32_t>(mid));
  put8(out + 8, static_cast<std::uint32_t>(rest - mid * k8));
  return out + 16;
}

}  // namespace

char* integer_text(char* out, long long v) { return put_integer(out, v); }

void read_value(sqlite3_stmt* st, int i, Value& v) {
  // One type look per value; numbers are formatted here in SQLite's text form,
  // which sqlite3_column_text makes slowly (a third of a fetch, for a REAL).
  switch (sqlite3_column_type(st, i)) {
    case SQLITE_NULL:
      v.kind = Value::Null;
      v.bytes.clear();
      return;
    case SQLITE_INTEGER: {
      char buf[24];
      v.kind = Value::Integer;
      v.bytes.assign(buf, integer_text(buf, static_cast<long long>(sqlite3_column_int64(st, i))));
      return;
    }
    case SQLITE_FLOAT: {
      char buf[kRealTextMax];
      v.kind = Value::Real;
      v.bytes.assign(buf, format_real(sqlite3_column_double(st, i), buf));
      return;
    }
    case SQLITE_BLOB: {
      // The pointer first, then the size, as SQLite asks.
      const void* p = sqlite3_column_blob(st, i);
      const int n = sqlite3_column_bytes(st, i);
      v.kind = Value::Blob;
      if (p != nullptr && n > 0)
        v.bytes.assign(static_cast<const char*>(p), static_cast<std::size_t>(n));
      else
        v.bytes.clear();
      return;
    }
    default: {
      const unsigned char* t = sqlite3_column_text(st, i);
      const int n = sqlite3_column_bytes(st, i);
      v.kind = Value::Text;
      if (t != nullptr && n > 0)
        v.bytes.assign(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n));
      else
        v.bytes.clear();
      return;
    }
  }
}

void read_row_into(sqlite3_stmt* st, int columns, Row& r) {
  r.resize(static_cast<std::size_t>(columns));
  for (int i = 0; i < columns; ++i) read_value(st, i, r[static_cast<std::size_t>(i)]);
}

Value column_value(sqlite3_stmt* st, int i) {
  Value v;
  read_value(st, i, v);
  return v;
}

Row read_row(sqlite3_stmt* st, int columns) {
  Row r;
  read_row_into(st, columns, r);
  return r;
}

std::size_t format_real(double v, char* out) {
  char* p = out;
  if (std::isnan(v)) {
    std::memcpy(out, "NaN", 3);
    return 3;
  }
  if (std::isinf(v)) {
    if (v < 0) *p++ = '-';
    std::memcpy(p, "Inf", 3);
    return static_cast<std::size_t>(p + 3 - out);
  }
  if (v == 0) {  // -0.0 too, as SQLite shows it
    std::memcpy(out, "0.0", 3);
    return 3;
  }
  // Most stored reals are short decimals (prices, quarters). When v is the
  // double nearest to m / 10^k for a whole m below 10^15, that decimal is its
  // shortest exact form: written straight, without the general conversion.
  const double a = std::fabs(v);
  if (a >= 1e-4 && a < 1e15) {
    static constexpr double kPow10[] = {1, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8};
    for (int k = 0; k < static_cast<int>(std::size(kPow10)); ++k) {
      const double m = a * kPow10[k];
      if (m >= 1e15) break;
      // Below 10^15 the signed conversion is exact and cheaper than the unsigned
      // one; a * 1 is a itself, so only a scaled value needs dividing back.
      const auto whole_m = static_cast<long long>(m);
      if (m != static_cast<double>(whole_m) || (k != 0 && m / kPow10[k] != a)) continue;
      // The whole part, then the fraction less its trailing zeros, k digits wide:
      // written as 10^k + fraction, whose leading 1 becomes the point.
      // a, the double nearest to whole_m / 10^k below 10^15, lies nearer to it
      // than a 10^k-th: its integer part is that of the quotient, without a division.
      const auto whole = static_cast<long long>(a);
      long long frac = whole_m - whole * static_cast<long long>(kPow10[k]);
      int digits = k;
      while (digits > 0 && frac % 10 == 0) {
        frac /= 10;
        --digits;
      }
      if (v < 0) *p++ = '-';
      p = put_integer(p, whole);
      if (digits == 0) {
        std::memcpy(p, ".0", 2);
        p += 2;
      } else {
        char* point = p;
        p = put_integer(p, frac + static_cast<long long>(kPow10[digits]));
        *point = '.';
      }
      return static_cast<std::size_t>(p - out);
    }
  }
  // [-]d[.ddd]e(+|-)XX with the fewest digits (at most 17) that read back as
  // v, then laid out anew: a client gets the stored value, not a neighbour.
  char sci[48];
  const auto r = std::to_chars(sci, sci + sizeof sci, v, std::chars_format::scientific);
  const char* s = sci;
  if (*s == '-') *p++ = *s++;
  char d[24];
  int nd = 0;
  for (; s < r.ptr && *s != 'e'; ++s)
    if (*s != '.' && nd < static_cast<int>(sizeof d)) d[nd++] = *s;
  int exp = 0;
  if (s + 2 < r.ptr) {
    std::from_chars(s + 2, r.ptr, exp);
    if (s[1] == '-') exp = -exp;
  }
  while (nd > 1 && d[nd - 1] == '0') --nd;  // SQLite drops trailing zeros
  if (exp >= -4 && exp < 15) {
    if (exp >= 0) {
      for (int k = 0; k <= exp; ++k) *p++ = k < nd ? d[k] : '0';
      *p++ = '.';
      if (nd > exp + 1) {
        for (int k = exp + 1; k < nd; ++k) *p++ = d[k];
      } else {
        *p++ = '0';
      }
    } else {
      *p++ = '0';
      *p++ = '.';
      for (int k = -1; k > exp; --k) *p++ = '0';
      for (int k = 0; k < nd; ++k) *p++ = d[k];
    }
  } else {
    *p++ = d[0];
    *p++ = '.';
    if (nd > 1) {
      for (int k = 1; k < nd; ++k) *p++ = d[k];
    } else {
      *p++ = '0';
    }
    *p++ = 'e';
    *p++ = exp < 0 ? '-' : '+';
    const int a = exp < 0 ? -exp : exp;
    if (a < 10) *p++ = '0';
    p = std::to_chars(p, out + kRealTextMax, a).ptr;
  }
  return static_cast<std::size_t>(p - out);
}

std::uint32_t record_size(std::span<const ColumnDesc> columns) {
  std::uint32_t n = 6;
  for (const ColumnDesc& c : columns) n += 12 + c.type.size;
  return n;
}

std::uint32_t value_checksum(std::string_view bytes) {
  std::uint32_t h = 2166136261u;
  for (unsigned char c : bytes) {
    h ^= c;
    h *= 16777619u;
  }
  return h;
}

namespace {

// Cuts n back so that it does not end inside a UTF-8 character.
std::size_t utf8_cut(std::string_view s, std::size_t n) {
  while (n > 0 && n < s.size() && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) --n;
  return n;
}

void put_u32(std::uint8_t* p, std::uint32_t v) {
  // One swapped store where the host is little-endian (nine of these a row of four columns).
  if constexpr (std::endian::native == std::endian::little) {
    v = __builtin_bswap32(v);
    std::memcpy(p, &v, 4);
  } else {
    p[0] = static_cast<std::uint8_t>(v >> 24);
    p[1] = static_cast<std::uint8_t>(v >> 16);
    p[2] = static_cast<std::uint8_t>(v >> 8);
    p[3] = static_cast<std::uint8_t>(v);
  }
}

// A value as it goes into a record: its kind and bytes, wherever they lie.
struct Field {
  Value::Kind kind = Value::Null;
  std::string_view bytes;
};

ColumnPlan plan_of(const ColumnDesc& c) {
  ColumnPlan p;
  p.size = c.type.size;
  if (is_long_type(c.type.code))
    p.kind = is_binary_type(c.type.code) ? ColumnPlan::LongBinary : ColumnPlan::LongText;
  else if (is_datetime_type(c.type.code))
    p.kind = ColumnPlan::DateTime;
  else if (is_decimal_type(c.type.code))
    p.kind = ColumnPlan::Decimal;
  else if (c.type.code == kSvBoolean)
    p.kind = ColumnPlan::Boolean;
  return p;
}

// The text of a non-long column's value; a date or time converted into `scratch`.
std::string_view value_text(const ColumnDesc& column, ColumnPlan::Kind kind, Field v, std::string& scratch) {
  if (v.kind == Value::Null) return {};
  std::string_view b = v.bytes;
  // A decimal goes with its declared scale (5.600, not 5.6), however it was written.
  if (kind == ColumnPlan::Decimal && v.kind != Value::Blob && decimal_text(b, column.type.p2, scratch)) return scratch;
  if (v.kind == Value::Integer || v.kind == Value::Real) return b;  // digits only: no NUL to look for
  if (v.kind == Value::Text && kind == ColumnPlan::DateTime && datetime_to_digits(column.type.code, b, scratch))
    return scratch;
  if (v.kind == Value::Text && kind == ColumnPlan::Boolean) {
    if (const int word = boolean_word(b); word >= 0) return word != 0 ? "1" : "0";
  }
  // A value with a NUL inside ends there for the client; so it does here.
  return b.substr(0, b.find('\0'));
}

// put_field's length of a value that is not of its column's type.
constexpr std::size_t kNotOfType = static_cast<std::size_t>(-1);

// The message of a value of `n` bytes too long for column i's area of `size`, or of one
// not of its type (n is kNotOfType).
thread_local bool t_refused_type = false;

[[gnu::cold]] std::string too_long_message(const ColumnDesc& c, std::size_t i, std::uint32_t pointer, std::size_t n,
                                           std::uint32_t size) {
  t_refused_type = n == kNotOfType;
  if (n == kNotOfType)
    return "value of column " + std::to_string(i + 1) + " (" + c.name + ") in row " + std::to_string(pointer) +
           " is a text that is no " +
           (server_type(c.type.code) != nullptr && server_type(c.type.code)->name != nullptr
                ? server_type(c.type.code)->name
                : "date or time") +
           " value; the application cannot read it as its column's type";
  return "value of column " + std::to_string(i + 1) + " (" + c.name + ") in row " + std::to_string(pointer) + " is " +
         std::to_string(n) + " bytes, longer than its size " + std::to_string(size - 1);
}

// Writes one column at p (its lengths, then its area of cp.size bytes, all zeroed
// before). False, with the text's length in `n`, when a non-long value does not fit.
bool put_field(std::uint8_t* p, const ColumnDesc& c, ColumnPlan cp, Field v, std::size_t& n) {
  const std::uint32_t size = cp.size;
  std::uint8_t* area = p + 12;
  if (cp.kind == ColumnPlan::Plain || cp.kind == ColumnPlan::DateTime || cp.kind == ColumnPlan::Decimal ||
      cp.kind == ColumnPlan::Boolean) {
    std::string scratch;
    // Numbers, the most of a row, skip the call.
    const std::string_view t = (v.kind == Value::Integer || v.kind == Value::Real) && cp.kind != ColumnPlan::Decimal
                                   ? v.bytes
                                   : value_text(c, cp.kind, v, scratch);
    // A text another program stored that is no date or time of the column's type: no
    // record the client could read.
    if (cp.kind == ColumnPlan::DateTime && v.kind == Value::Text && t.data() != scratch.data()) {
      n = kNotOfType;
      return false;
    }
    n = t.size();
    if (t.size() + 1 > size) return false;
    const auto len = static_cast<std::uint32_t>(t.size());
    put_u32(p, len);
    put_u32(p + 4, len);
    if (len != 0) std::memcpy(area, t.data(), len);
  } else if (v.kind == Value::Null) {
    put_u32(p, kLongNull);
  } else {
    const bool binary = cp.kind == ColumnPlan::LongBinary;
    std::string_view b = v.bytes;
    if (!binary) b = b.substr(0, b.find('\0'));
    const auto total = static_cast<std::uint32_t>(b.size());
    put_u32(p, total);
    if (b.size() + (binary ? 0 : 1) <= size) {
      put_u32(p + 4, total);
      if (!b.empty()) std::memcpy(area, b.data(), b.size());
    } else {
      // Checksum, then as much of the value as the area holds (a text keeps a NUL).
      std::size_t k = size - 4 - (binary ? 0 : 1);
      if (!binary) k = utf8_cut(b, k);
      put_u32(p + 4, static_cast<std::uint32_t>(k));
      put_u32(area, value_checksum(b));
      if (k != 0) std::memcpy(area + 4, b.data(), k);
    }
  }
  return true;
}

// Marks the record at rec (its state first) unreadable at the column whose lengths start at
// p and whose area is `size` bytes: that column goes empty with the server error number in
// COPIED, 9222 for a text that is no value of its date or time type, 9224 for one that
// does not fit (kNotOfType in n tells which).
void mark_unreadable(std::uint8_t* rec, std::uint8_t* p, std::uint32_t size, std::size_t n) {
  rec[0] = static_cast<std::uint8_t>(kRecordUnreadable >> 8);
  rec[1] = static_cast<std::uint8_t>(kRecordUnreadable & 0xFF);
  std::memset(p, 0, 12 + static_cast<std::size_t>(size));
  put_u32(p + 8, n == kNotOfType ? kErrBadDateTime : kErrOutOfRange);
}

// Appends one record with state 0, the value of column i given by field(i).
// Without a plan each column's is made as it is written.
template <class FieldOf>
bool write_record(ByteWriter& w, std::uint32_t pointer, std::span<const ColumnDesc> columns, const RecordPlan* plan,
                  FieldOf field, std::string& error) {
  // The record is written in place: zeroed once, then only the lengths and the
  // value bytes are set.
  std::uint8_t* const rec = w.grow(plan != nullptr ? plan->size : record_size(columns));
  put_u32(rec + 2, pointer);  // the state before it stays 0
  std::uint8_t* p = rec + 6;
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ColumnDesc& c = columns[i];
    const ColumnPlan cp = plan != nullptr ? plan->columns[i] : plan_of(c);
    std::size_t n = 0;
    if (!put_field(p, c, cp, field(i), n)) {
      error = too_long_message(c, i, pointer, n, cp.size);
      mark_unreadable(rec, p, cp.size, n);
    }
    p += 12 + cp.size;
  }
  return true;
}

// A value of SQLite's as a Field; a number formatted into `number` (kRealTextMax bytes).
Field source_field(sqlite3_value* v, int type, char* number) {
  switch (type) {
    case SQLITE_NULL:
      return Field{};
    case SQLITE_INTEGER:
      return Field{
          Value::Integer,
          std::string_view(number, static_cast<std::size_t>(integer_text(number, sqlite3_value_int64(v)) - number))};
    case SQLITE_FLOAT:
      return Field{Value::Real, std::string_view(number, format_real(sqlite3_value_double(v), number))};
    case SQLITE_BLOB: {
      // The pointer first, then the size, as SQLite asks.
      const void* p = sqlite3_value_blob(v);
      const int n = sqlite3_value_bytes(v);
      if (p == nullptr || n <= 0) return Field{Value::Blob, {}};
      return Field{Value::Blob, std::string_view(static_cast<const char*>(p), static_cast<std::size_t>(n))};
    }
    default: {
      const unsigned char* t = sqlite3_value_text(v);
      const int n = sqlite3_value_bytes(v);
      if (t == nullptr || n <= 0) return Field{Value::Text, {}};
      return Field{Value::Text, std::string_view(reinterpret_cast<const char*>(t), static_cast<std::size_t>(n))};
    }
  }
}

// Longest text integer_text writes.
constexpr std::uint32_t kIntegerTextMax = 20;

}  // namespace

bool record_refused_type() { return t_refused_type; }

void plan_records(std::span<const ColumnDesc> columns, RecordPlan& plan) {
  plan.columns.clear();
  for (const ColumnDesc& c : columns) plan.columns.push_back(plan_of(c));
  plan.size = record_size(columns);
}

std::string record_text(const ColumnDesc& column, const Value& v) {
  std::string scratch;
  return std::string(value_text(column, plan_of(column).kind, Field{v.kind, v.bytes}, scratch));
}

bool append_record(ByteWriter& w, std::uint32_t pointer, const Row& row, std::span<const ColumnDesc> columns,
                   std::string& error) {
  return write_record(
      w, pointer, columns, nullptr,
      [&](std::size_t i) {
        return i < row.size() ? Field{row[i].kind, row[i].bytes} : Field{};
      },
      error);
}

bool append_record(ByteWriter& w, std::uint32_t pointer, const Row& row, std::span<const ColumnDesc> columns,
                   const RecordPlan& plan, std::string& error) {
  return write_record(
      w, pointer, columns, &plan,
      [&](std::size_t i) {
        return i < row.size() ? Field{row[i].kind, row[i].bytes} : Field{};
      },
      error);
}

bool write_source_record(std::uint8_t* rec, std::uint32_t pointer, sqlite3_stmt* st,
                         std::span<const ColumnDesc> columns, const RecordPlan& plan, std::string& error) {
  // The values as read_value reads them, but left where SQLite holds them. Each
  // column's value is looked up once and read through the value calls, which skip
  // the statement's error bookkeeping the column calls repeat: the connection has
  // no mutex and only this thread uses it, so the value reads as the column would.
  put_u32(rec + 2, pointer);  // the state before it stays 0
  std::uint8_t* p = rec + 6;
  const ColumnPlan* cps = plan.columns.data();
  for (std::size_t i = 0; i < columns.size(); ++i) {
    const ColumnPlan cp = cps[i];
    sqlite3_value* v = sqlite3_column_value(st, static_cast<int>(i));
    const int type = sqlite3_value_type(v);
    const bool plain =
        cp.kind == ColumnPlan::Plain || cp.kind == ColumnPlan::DateTime || cp.kind == ColumnPlan::Boolean;
    char* area = reinterpret_cast<char*>(p + 12);
    std::size_t n = 0;
    bool fits = true;
    if (type == SQLITE_INTEGER && plain && cp.size > kIntegerTextMax) {
      // Any integer's text fits: written in place with no length check.
      n = static_cast<std::size_t>(put_integer(area, sqlite3_value_int64(v)) - area);
      put_u32(p, static_cast<std::uint32_t>(n));
      put_u32(p + 4, static_cast<std::uint32_t>(n));
    } else if (plain && (type == SQLITE_INTEGER || type == SQLITE_FLOAT)) {
      // A number's text goes straight into an area that holds the longest one;
      // the zeroed rest of the area stays as it is.
      char number[kRealTextMax];
      const bool straight = cp.size >= (type == SQLITE_INTEGER ? kIntegerTextMax + 1 : kRealTextMax);
      char* out = straight ? area : number;
      n = type == SQLITE_INTEGER ? static_cast<std::size_t>(put_integer(out, sqlite3_value_int64(v)) - out)
                                 : format_real(sqlite3_value_double(v), out);
      fits = n + 1 <= cp.size;
      if (fits) {
        put_u32(p, static_cast<std::uint32_t>(n));
        put_u32(p + 4, static_cast<std::uint32_t>(n));
        if (!straight) std::memcpy(area, number, n);
      }
    } else if (cp.kind == ColumnPlan::Plain && type == SQLITE_TEXT) {
      // The pointer first, then the size, as SQLite asks; a NUL inside ends the text.
      const auto* t = reinterpret_cast<const char*>(sqlite3_value_text(v));
      const int len = sqlite3_value_bytes(v);
      n = t != nullptr && len > 0 ? static_cast<std::size_t>(len) : 0;
      if (const void* nul = n != 0 ? std::memchr(t, 0, n) : nullptr; nul != nullptr)
        n = static_cast<std::size_t>(static_cast<const char*>(nul) - t);
      fits = n + 1 <= cp.size;
      if (fits) {
        put_u32(p, static_cast<std::uint32_t>(n));
        put_u32(p + 4, static_cast<std::uint32_t>(n));
        if (n != 0) std::memcpy(area, t, n);
      }
    } else {
      char number[kRealTextMax];
      fits = put_field(p, columns[i], cp, source_field(v, type, number), n);
    }
    if (!fits) {
      error = too_long_message(columns[i], i, pointer, n, cp.size);
      mark_unreadable(rec, p, cp.size, n);
    }
    p += 12 + cp.size;
  }
  return true;
}

bool append_source_record(ByteWriter& w, std::uint32_t pointer, sqlite3_stmt* st, std::span<const ColumnDesc> columns,
                          const RecordPlan& plan, std::string& error) {
  const std::size_t start = w.size();
  if (write_source_record(w.grow(plan.size), pointer, st, columns, plan, error)) return true;
  w.truncate(start);
  return false;
}

void append_column_desc(ByteWriter& w, const ColumnDesc& c) {
  w.text_nul(c.name).text_nul(c.table).u16(0);
  w.u32(c.type.code).u32(c.type.p1).u32(c.type.p2).u32(c.type.p3).u32(c.type.p4).u32(c.type.size);
  w.u16(c.nullable);
}

}  // namespace kvnpeer
