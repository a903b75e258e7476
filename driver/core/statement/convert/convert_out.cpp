/* Server value texts into C types: the one routine the fetch paths call per value, with
 * its number, date/time, hexadecimal and UTF-16 writers. The hot path reads the cache's
 * bytes straight into the application's buffer: no allocation, no locale, no formatter. */
#include "convert_out.h"

#include <float.h>
#include <math.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <string.h>

#include <bit>
#include <charconv>
#include <limits>
#include <type_traits>

#include "diag_codes.h"
#include "kvn/mstime.h"
#include "records.h"
#include "svtype.h"
#include "trace.h"

namespace {

bool is_digit(char c) { return c >= '0' && c <= '9'; }
bool is_blank(char c) { return c == ' ' || c == '\t'; }

int32_t text_len(const char* s, int32_t avail) {
  return s && avail > 0 ? static_cast<int32_t>(strnlen(s, static_cast<size_t>(avail))) : 0;
}

bool is_binary_kind(int32_t k) { return k == SVTYPE_BULK || k == SVTYPE_BLOB; }
bool is_long_kind(int32_t k) {
  return k == SVTYPE_TEXT || k == SVTYPE_BULK || k == SVTYPE_NLSTEXT || k == SVTYPE_CLOB || k == SVTYPE_NCLOB ||
         k == SVTYPE_BLOB;
}
bool is_number_kind(int32_t k) {
  return k == SVTYPE_REAL || k == SVTYPE_DOUBLE || k == SVTYPE_EFLOAT || k == SVTYPE_FLOAT || k == SVTYPE_DECIMAL;
}
/* Integers and money: their text is a number too, and a cut one loses whole digits. */
bool is_integer_kind(int32_t k) {
  return k == SVTYPE_TINYINT || k == SVTYPE_SMALLINT || k == SVTYPE_INTEGER || k == SVTYPE_DOLLAR ||
         k == 23 /* boolean */ || k == SVTYPE_SEQUENCE32 || k == SVTYPE_BIGINT || k == SVTYPE_SEQUENCE64;
}
bool is_numeric_kind(int32_t k) { return is_number_kind(k) || is_integer_kind(k); }
bool is_approximate_kind(int32_t k) {
  return k == SVTYPE_REAL || k == SVTYPE_DOUBLE || k == SVTYPE_EFLOAT || k == SVTYPE_FLOAT;
}

/* The server writes an infinite real as "Inf" or "-Inf": 1 or -1 for such text in a real
 * column, else 0. Asked only once the text has failed as a number. */
int32_t infinity_sign(int32_t kind, const char* s, int32_t n) {
  if (!is_approximate_kind(kind)) return 0;
  while (n > 0 && (is_blank(s[n - 1]) || s[n - 1] == 0)) n--;
  int32_t i = 0;
  while (i < n && is_blank(s[i])) i++;
  const bool negative = i < n && s[i] == '-';
  if (i < n && (s[i] == '-' || s[i] == '+')) i++;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  const int32_t rest = n - i;
  static constexpr char kWord[] = "infinity";
  if (rest != 3 && rest != 8) return 0;
  for (int32_t k = 0; k < rest; k++)
    if (lower(s[i + k]) != kWord[k]) return 0;
  return negative ? -1 : 1;
}

/* Why a text did not read as a number: an infinite real has no value in an exact type
 * (22003); anything else is no number (22018). */
msdrv_errindex not_a_number(int32_t kind, const char* s, int32_t n) {
  return infinity_sign(kind, s, n) ? MSDRV_E_22003 : MSDRV_E_22018;
}
bool is_datetime_kind(int32_t k) {
  return k == SVTYPE_EDATE || k == SVTYPE_ETIME || k == SVTYPE_EPOCH_TIME || k == SVTYPE_MICROTIMESTAMP ||
         k == SVTYPE_DATE || k == SVTYPE_TIMESTAMP || k == SVTYPE_TIME;
}

/* Bytes of the UTF-8 character that starts with b (1 for a stray byte). */
int32_t utf8_width(uint8_t b) {
  if (b < 0x80) return 1;
  if ((b & 0xE0) == 0xC0) return 2;
  if ((b & 0xF0) == 0xE0) return 3;
  if ((b & 0xF8) == 0xF0) return 4;
  return 1;
}

/* The longest prefix of s[0..n) within max bytes that ends on a whole character. */
int32_t utf8_cut(const char* s, int32_t n, int32_t max) {
  if (n <= max) return n;
  int32_t i = 0;
  while (i < max) {
    int32_t w = utf8_width(static_cast<uint8_t>(s[i]));
    if (i + w > max) break;
    i += w;
  }
  return i;
}

/* Decodes one character of s[0..n) (n >= 1): its code point (U+FFFD for ill-formed
 * input) and the bytes taken. */
uint32_t utf8_decode(const uint8_t* s, int32_t n, int32_t* taken) {
  uint8_t b = s[0];
  *taken = 1;
  if (b < 0x80) return b;
  int32_t w = utf8_width(b);
  if (w == 1 || w > n) return 0xFFFD;
  uint32_t cp = b & (w == 2 ? 0x1F : w == 3 ? 0x0F : 0x07);
  for (int32_t i = 1; i < w; i++) {
    if ((s[i] & 0xC0) != 0x80) return 0xFFFD;
    cp = cp << 6 | (s[i] & 0x3F);
  }
  static constexpr uint32_t kMin[] = {0, 0, 0x80, 0x800, 0x10000};
  if (cp < kMin[w] || cp > 0x10FFFF || (cp >= 0xD800 && cp <= 0xDFFF)) return 0xFFFD;
  *taken = w;
  return cp;
}

/* ------------------------------------------------------------------ numbers */

/* The value's integer part as a magnitude; false when it exceeds 64 bits. *fraction tells
 * whether non-zero digits were dropped. */
bool number_magnitude(const cvt_number& t, uint64_t* mag, bool* fraction) {
  *mag = 0;
  *fraction = t.dropped_nonzero != 0;
  int32_t ip = t.nd + t.exp10; /* digits of the integer part */
  if (t.nd == 0) return true;
  if (ip > 20) return false;
  for (int32_t i = 0; i < ip; i++) {
    uint64_t d = i < t.nd ? static_cast<uint64_t>(t.digits[i] - '0') : 0;
    if (*mag > (UINT64_MAX - d) / 10) return false;
    *mag = *mag * 10 + d;
  }
  for (int32_t i = ip < 0 ? 0 : ip; i < t.nd; i++)
    if (t.digits[i] != '0') *fraction = true;
  return true;
}

struct int_result {
  msdrv_errindex index; /* MSDRV_E_NONE, 01S07 or an error */
  int64_t value;        /* signed targets */
  uint64_t uvalue;
};

/* A number text to an integer within [lo, hi] (signed) or [0, uhi] (unsigned). */
int_result text_to_integer(const char* s, int32_t n, bool is_unsigned, int64_t lo, int64_t hi, uint64_t uhi) {
  /* The common case first: an optional '-' and at most 18 digits, nothing else. */
  if (n > 0 && n <= 19) {
    int32_t i = s[0] == '-' ? 1 : 0;
    if (i < n && n - i <= 18) {
      uint64_t m = 0;
      for (; i < n && is_digit(s[i]); i++) m = m * 10 + static_cast<uint64_t>(s[i] - '0');
      if (i == n) {
        if (s[0] == '-') {
          if (is_unsigned ? m != 0 : m > static_cast<uint64_t>(-(lo + 1)) + 1) return {MSDRV_E_22003, 0, 0};
          return {MSDRV_E_NONE, -static_cast<int64_t>(m), 0};
        }
        if (is_unsigned ? m > uhi : m > static_cast<uint64_t>(hi)) return {MSDRV_E_22003, 0, 0};
        return {MSDRV_E_NONE, static_cast<int64_t>(m), m};
      }
    }
  }
  cvt_number t;
  if (!cvt_parse_number(s, n, &t)) return {MSDRV_E_22018, 0, 0};
  uint64_t mag;
  bool fraction;
  if (!number_magnitude(t, &mag, &fraction)) return {MSDRV_E_22003, 0, 0};
  int_result r{fraction ? MSDRV_E_01S07 : MSDRV_E_NONE, 0, 0};
  if (is_unsigned) {
    if (t.negative && mag != 0) return {MSDRV_E_22003, 0, 0};
    if (mag > uhi) return {MSDRV_E_22003, 0, 0};
    r.uvalue = mag;
    return r;
  }
  if (t.negative) {
    if (mag > static_cast<uint64_t>(-(lo + 1)) + 1) return {MSDRV_E_22003, 0, 0};
    r.value = mag == 0 ? 0 : -static_cast<int64_t>(mag - 1) - 1;
  } else {
    if (mag > static_cast<uint64_t>(hi)) return {MSDRV_E_22003, 0, 0};
    r.value = static_cast<int64_t>(mag);
  }
  return r;
}

/* A number text to a double: 0, or an error index. */
msdrv_errindex text_to_double(const char* s, int32_t n, double* out) {
  cvt_number t;
  if (!cvt_parse_number(s, n, &t)) return MSDRV_E_22018;
  const char* b = t.begin;
  if (*b == '+') b++;
  double v = 0;
  auto r = std::from_chars(b, t.end, v);
  if (r.ec == std::errc::result_out_of_range) {
    /* Too small to hold is zero; too large does not fit. */
    if (t.nd == 0 || t.nd + t.exp10 <= 0)
      v = t.negative ? -0.0 : 0.0;
    else
      return MSDRV_E_22003;
  } else if (r.ec != std::errc() || r.ptr != t.end) {
    return MSDRV_E_22018;
  }
  *out = v;
  return MSDRV_E_NONE;
}

/* The 128-bit little-endian value of SQL_NUMERIC_STRUCT: multiply by 10 and add d;
 * false on overflow. */
bool val128_push_digit(uint8_t* val, uint32_t d) {
  uint32_t carry = d;
  for (int32_t i = 0; i < SQL_MAX_NUMERIC_LEN; i++) {
    uint32_t x = static_cast<uint32_t>(val[i]) * 10 + carry;
    val[i] = static_cast<uint8_t>(x);
    carry = x >> 8;
  }
  return carry == 0;
}

/* A number text into SQL_NUMERIC_STRUCT. With app_precision and app_scale both 0 the value
 * keeps its own scale and the precision is its digit count; otherwise the value is scaled
 * to app_scale (fraction digits beyond it cut: 01S07) and must fit app_precision digits
 * (0 there: 38), else 22003. */
msdrv_errindex text_to_numeric(const char* s, int32_t n, SQL_NUMERIC_STRUCT* out, int32_t app_precision,
                               int32_t app_scale) {
  cvt_number t;
  if (!cvt_parse_number(s, n, &t)) return MSDRV_E_22018;
  const bool fixed = app_precision > 0 || app_scale != 0;
  msdrv_errindex index = MSDRV_E_NONE;
  int32_t nd = t.nd, exp10 = t.exp10;
  if (t.dropped_nonzero) {
    if (exp10 >= 0) return MSDRV_E_22003; /* the integer part is beyond 64 digits */
    index = MSDRV_E_01S07;
  }
  int32_t scale = 0, limit = 38;
  if (fixed) {
    limit = app_precision > 0 && app_precision <= 38 ? app_precision : 38;
    scale = app_scale < -38 ? -38 : app_scale > 38 ? 38 : app_scale;
  } else {
    scale = exp10 < 0 ? (exp10 < -38 ? 38 : -exp10) : 0;
  }
  /* The value times 10^scale as an integer: digits below it are cut. */
  int32_t shift = exp10 + scale;
  while (shift < 0 && nd > 0) {
    if (t.digits[nd - 1] != '0') index = MSDRV_E_01S07;
    nd--;
    shift++;
  }
  if (nd == 0) shift = 0;
  const int32_t count = nd + (nd > 0 ? shift : 0); /* significant digits of the integer */
  if (count > limit) return MSDRV_E_22003;
  SQL_NUMERIC_STRUCT v;
  memset(&v, 0, sizeof v);
  for (int32_t i = 0; i < nd + shift; i++)
    if (!val128_push_digit(v.val, i < nd ? static_cast<uint32_t>(t.digits[i] - '0') : 0)) return MSDRV_E_22003;
  int32_t prec = limit;
  if (!fixed) {
    prec = count > scale ? count : scale;
    if (prec < 1) prec = 1;
  }
  v.precision = static_cast<SQLCHAR>(prec);
  v.scale = static_cast<SQLSCHAR>(scale);
  v.sign = t.negative && count > 0 ? 0 : 1;
  memcpy(out, &v, sizeof v);
  return index;
}

/* ------------------------------------------------------------------ dates and times */

struct datetime {
  int32_t year, month, day, hour, minute, second;
  uint32_t fraction;
};

bool date_valid(const datetime& d) {
  static constexpr int8_t kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (d.month < 1 || d.month > 12 || d.day < 1 || d.day > kDays[d.month - 1]) return false;
  bool leap = (d.year % 4 == 0 && d.year % 100 != 0) || d.year % 400 == 0;
  return !(d.month == 2 && d.day == 29 && !leap);
}
bool time_valid(const datetime& d) { return d.hour <= 23 && d.minute <= 59 && d.second <= 61; }

/* The parts a date/time value carries. */
enum dt_form : int32_t { DT_DATE = 1, DT_TIME = 2, DT_TIMESTAMP = 3 };

/* Writes the C structure of a date/time value of the given form as the conversion table
 * of date, time and timestamp values says: a date takes no time value, a time no date
 * value (bad: the caller's error index); a dropped time of day or fraction is 01S07; a
 * time given as a timestamp gets today's date. Returns the error or warning index. */
msdrv_errindex write_datetime(void* target, int32_t ctype, datetime d, int32_t form, msdrv_errindex bad,
                              int32_t* length) {
  msdrv_errindex index = MSDRV_E_NONE;
  switch (ctype) {
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE: {
      if (form == DT_TIME || !date_valid(d) || (form == DT_TIMESTAMP && !time_valid(d))) return bad;
      if (form == DT_TIMESTAMP && (d.hour || d.minute || d.second || d.fraction)) index = MSDRV_E_01S07;
      *length = sizeof(SQL_DATE_STRUCT);
      if (target) {
        SQL_DATE_STRUCT v{static_cast<SQLSMALLINT>(d.year), static_cast<SQLUSMALLINT>(d.month),
                          static_cast<SQLUSMALLINT>(d.day)};
        memcpy(target, &v, sizeof v);
      }
      return index;
    }
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME: {
      if (form == DT_DATE || !time_valid(d) || (form == DT_TIMESTAMP && !date_valid(d))) return bad;
      if (d.fraction) index = MSDRV_E_01S07;
      *length = sizeof(SQL_TIME_STRUCT);
      if (target) {
        SQL_TIME_STRUCT v{static_cast<SQLUSMALLINT>(d.hour), static_cast<SQLUSMALLINT>(d.minute),
                          static_cast<SQLUSMALLINT>(d.second)};
        memcpy(target, &v, sizeof v);
      }
      return index;
    }
    default: {
      if (form == DT_TIME && mstime_getlocal_yymmdd(&d.year, &d.month, &d.day) != 0) return bad;
      if (form == DT_DATE) d.hour = d.minute = d.second = 0, d.fraction = 0;
      if (!date_valid(d) || !time_valid(d)) return bad;
      *length = sizeof(SQL_TIMESTAMP_STRUCT);
      if (target) {
        SQL_TIMESTAMP_STRUCT v{static_cast<SQLSMALLINT>(d.year),
                               static_cast<SQLUSMALLINT>(d.month),
                               static_cast<SQLUSMALLINT>(d.day),
                               static_cast<SQLUSMALLINT>(d.hour),
                               static_cast<SQLUSMALLINT>(d.minute),
                               static_cast<SQLUSMALLINT>(d.second),
                               d.fraction};
        memcpy(target, &v, sizeof v);
      }
      return index;
    }
  }
}

/* A date/time column's digit text into a C structure. */
msdrv_errindex store_datetime(void* target, int32_t ctype, const char* s, int32_t n, int32_t svcode, int32_t* length) {
  datetime d;
  if (!cvt_parse_datetime_digits(s, n, &d.year, &d.month, &d.day, &d.hour, &d.minute, &d.second, &d.fraction))
    return MSDRV_E_22007;
  int32_t form = DT_TIMESTAMP;
  if (svcode == SVTYPE_DATE || svcode == SVTYPE_EDATE)
    form = DT_DATE;
  else if (svcode == SVTYPE_TIME || (n == 8 && !is_digit(s[2])))
    form = DT_TIME;
  return write_datetime(target, ctype, d, form, MSDRV_E_22007, length);
}

/* n digits of s from *i as a number; false when one of them is not a digit. */
bool take_field(const char* s, int32_t len, int32_t* i, int32_t n, int32_t* out) {
  if (*i + n > len) return false;
  int32_t v = 0;
  for (int32_t k = 0; k < n; k++) {
    if (!is_digit(s[*i + k])) return false;
    v = v * 10 + (s[*i + k] - '0');
  }
  *i += n;
  *out = v;
  return true;
}

bool take_char(const char* s, int32_t len, int32_t* i, char c) {
  if (*i < len && s[*i] == c) {
    ++*i;
    return true;
  }
  return false;
}

/* The body of a date, time or timestamp literal: yyyy-mm-dd, hh:mm:ss[.f...] or both
 * with one blank between; want 0 takes any form. Fraction digits past the ninth are cut
 * (*cut when one of them was not 0). 0 when the text is none of them (fields unchecked). */
int32_t parse_literal_body(const char* s, int32_t len, int32_t want, cvt_datetime* d, int32_t* cut) {
  *d = cvt_datetime{};
  *cut = 0;
  int32_t i = 0, form = 0;
  const bool time_first = len > 2 && s[2] == ':';
  if (!time_first) {
    if (!take_field(s, len, &i, 4, &d->year) || !take_char(s, len, &i, '-') || !take_field(s, len, &i, 2, &d->month) ||
        !take_char(s, len, &i, '-') || !take_field(s, len, &i, 2, &d->day))
      return 0;
    form = DT_DATE;
    if (i == len) return want == 0 || want == form ? form : 0;
    if (!take_char(s, len, &i, ' ')) return 0;
  }
  if (!take_field(s, len, &i, 2, &d->hour) || !take_char(s, len, &i, ':') || !take_field(s, len, &i, 2, &d->minute) ||
      !take_char(s, len, &i, ':') || !take_field(s, len, &i, 2, &d->second))
    return 0;
  form = form == DT_DATE ? DT_TIMESTAMP : DT_TIME;
  if (take_char(s, len, &i, '.')) {
    int32_t digits = 0;
    uint32_t f = 0;
    for (; i < len && is_digit(s[i]); i++, digits++) {
      if (digits < 9)
        f = f * 10 + static_cast<uint32_t>(s[i] - '0');
      else if (s[i] != '0')
        *cut = 1;
    }
    if (digits == 0) return 0;
    for (int32_t k = digits; k < 9; k++) f *= 10;
    d->fraction = f;
  }
  if (i != len) return 0;
  return want == 0 || want == form ? form : 0;
}

/* The escape form around a literal body, or the bare body: its form, or 0. */
int32_t parse_literal(const char* s, int32_t len, cvt_datetime* d, int32_t* cut) {
  while (len > 0 && is_blank(*s)) s++, len--;
  while (len > 0 && (is_blank(s[len - 1]) || s[len - 1] == 0)) len--;
  if (len < 1 || s[0] != '{') return parse_literal_body(s, len, 0, d, cut);
  int32_t i = 1;
  while (i < len && is_blank(s[i])) i++;
  int32_t want = 0;
  auto lower = [](char c) { return static_cast<char>(c >= 'A' && c <= 'Z' ? c + 32 : c); };
  if (i + 1 < len && lower(s[i]) == 't' && lower(s[i + 1]) == 's') {
    want = DT_TIMESTAMP;
    i += 2;
  } else if (i < len && lower(s[i]) == 'd') {
    want = DT_DATE;
    i++;
  } else if (i < len && lower(s[i]) == 't') {
    want = DT_TIME;
    i++;
  } else {
    return 0;
  }
  if (i >= len || !is_blank(s[i])) return 0;
  while (i < len && is_blank(s[i])) i++;
  int32_t end = len - 1; /* the closing brace */
  if (s[end] != '}') return 0;
  while (end > i && is_blank(s[end - 1])) end--;
  if (end - i < 2 || s[i] != '\'' || s[end - 1] != '\'') return 0;
  return parse_literal_body(s + i + 1, end - i - 2, want, d, cut);
}

/* Character data into a date/time C structure: what the reader refuses keeps its reason;
 * a form the C type cannot take is 22018. */
msdrv_errindex store_datetime_text(void* target, int32_t ctype, const char* s, int32_t n, int32_t* length) {
  cvt_datetime c;
  int32_t cut = 0;
  msdrv_errindex why = MSDRV_E_NONE;
  const int32_t form = cvt_read_datetime_text(s, n, &c, &cut, &why);
  if (!form) return why;
  const datetime d{c.year, c.month, c.day, c.hour, c.minute, c.second, c.fraction};
  const msdrv_errindex index = write_datetime(target, ctype, d, form, MSDRV_E_22018, length);
  return index == MSDRV_E_NONE && cut ? MSDRV_E_01S07 : index;
}

/* The character form of a date/time digit text: "YYYY-MM-DD", "YYYY-MM-DD hh:mm:ss",
 * "hh:mm:ss" for a time of day, with frac fraction digits after a '.'. Returns the text's
 * length, or -1 when the source lacks the digits. out holds 64 bytes. */
int32_t format_datetime(const char* s, int32_t n, int32_t svcode, int32_t scale, char* out, int32_t* fixed_len) {
  bool date_only = svcode == SVTYPE_EDATE || svcode == SVTYPE_DATE;
  bool time_only = svcode == SVTYPE_TIME;
  int32_t frac = 0;
  if (svcode == SVTYPE_MICROTIMESTAMP)
    frac = 6;
  else if (svcode == SVTYPE_TIMESTAMP || svcode == SVTYPE_TIME)
    frac = scale > 0 ? (scale > 9 ? 9 : scale) : 0;
  /* Fraction digits beyond the column's scale that are not 0 are shown, not lost. */
  if (!date_only) {
    for (int32_t i = n > 23 ? 23 : n; i > 14 + frac; i--)
      if (s[i - 1] != '0') {
        frac = i - 14;
        break;
      }
  }
  int32_t need = date_only ? 8 : 14;
  if (n < need) return -1;
  for (int32_t i = 0; i < need; i++)
    if (!is_digit(s[i])) return -1;
  int32_t o = 0;
  if (!time_only) {
    memcpy(out, s, 4);
    out[4] = '-';
    memcpy(out + 5, s + 4, 2);
    out[7] = '-';
    memcpy(out + 8, s + 6, 2);
    o = 10;
  }
  if (!date_only) {
    if (!time_only) out[o++] = ' ';
    for (int32_t i = 0; i < 3; i++) {
      if (i) out[o++] = ':';
      out[o++] = s[8 + 2 * i];
      out[o++] = s[9 + 2 * i];
    }
  }
  *fixed_len = o;
  if (frac) {
    out[o++] = '.';
    for (int32_t i = 0; i < frac; i++) {
      char c = 14 + i < n ? s[14 + i] : '0';
      out[o++] = is_digit(c) ? c : '0';
    }
  }
  out[o] = 0;
  return o;
}

/* ------------------------------------------------------------------ results */

struct out_state {
  int32_t* length;
  int32_t* used;
  msdrv_errindex* errindex;
};

SQLRETURN finish(const out_state& o, msdrv_errindex index) {
  *o.errindex = index;
  if (index == MSDRV_E_NONE) return SQL_SUCCESS;
  return index == MSDRV_E_01004 || index == MSDRV_E_01S07 ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
}

int32_t clamp_length(int64_t n) { return n > INT32_MAX ? SQL_NO_TOTAL : static_cast<int32_t>(n); }

/* Character forms of numbers and dates into a char buffer of buflen bytes. */
SQLRETURN char_special(char* target, int32_t buflen, const out_state& o, const char* s, int32_t n, int32_t svcode,
                       int32_t scale) {
  if (is_numeric_kind(svcode)) {
    /* A plain decimal text that fits goes as it stands. */
    if (target && n < buflen) {
      int32_t i = 0;
      while (i < n && (is_digit(s[i]) || s[i] == '.' || s[i] == '-')) i++;
      if (i == n && (is_digit(s[0]) || (s[0] == '-' && n > 1) || (s[0] == '.' && n > 1))) {
        memcpy(target, s, static_cast<size_t>(n));
        target[n] = 0;
        *o.length = *o.used = n;
        return finish(o, MSDRV_E_NONE);
      }
    }
    char full[400];
    int32_t cut = 0;
    int32_t whole = cvt_fit_number_text(s, n, full, static_cast<int32_t>(sizeof full) - 1, &cut);
    if (whole < 0) return finish(o, MSDRV_E_22018);
    *o.length = whole;
    if (!target) return finish(o, MSDRV_E_NONE);
    if (buflen < 1) return finish(o, MSDRV_E_01004);
    int32_t written = cvt_fit_number_text(s, n, target, buflen - 1, &cut);
    if (written < 0) return finish(o, MSDRV_E_22003);
    *o.used = static_cast<int32_t>(strlen(target));
    /* A cut text reports the length a large enough buffer would take. */
    if (!cut) *o.length = *o.used;
    return finish(o, cut ? MSDRV_E_01004 : MSDRV_E_NONE);
  }
  char text[64];
  int32_t fixed = 0;
  int32_t len = format_datetime(s, n, svcode, scale, text, &fixed);
  if (len < 0) return finish(o, MSDRV_E_22007);
  *o.length = len;
  if (!target) return finish(o, MSDRV_E_NONE);
  /* Only the fraction may be cut; a buffer too small for the rest does not take it. */
  if (buflen - 1 < fixed) return finish(o, MSDRV_E_22003);
  int32_t w = len <= buflen - 1 ? len : buflen - 1;
  if (w == fixed + 1) w = fixed; /* no lone '.' */
  memcpy(target, text, static_cast<size_t>(w));
  target[w] = 0;
  *o.used = w;
  return finish(o, w < len ? MSDRV_E_01004 : MSDRV_E_NONE);
}

/* ASCII text of len characters into a UTF-16 buffer of buflen bytes. */
void widen_ascii(char16_t* target, int32_t units, const char* s, int32_t len) {
  int32_t w = len < units - 1 ? len : units - 1;
  for (int32_t i = 0; i < w; i++) target[i] = static_cast<char16_t>(static_cast<uint8_t>(s[i]));
  target[w] = 0;
}

SQLRETURN copy_text_char(char* target, int32_t buflen, const out_state& o, const char* s, int32_t n, int32_t svcode,
                         int32_t total) {
  int64_t whole = is_long_kind(svcode) && total >= 0 ? total : n;
  *o.length = clamp_length(whole);
  if (!target) return finish(o, MSDRV_E_NONE);
  if (buflen < 1) return finish(o, whole > 0 ? MSDRV_E_01004 : MSDRV_E_NONE);
  int32_t take = utf8_cut(s, n, buflen - 1);
  if (take) memcpy(target, s, static_cast<size_t>(take));
  target[take] = 0;
  *o.used = take;
  return finish(o, take < whole ? MSDRV_E_01004 : MSDRV_E_NONE);
}

SQLRETURN copy_text_wide(char16_t* target, int32_t buflen, const out_state& o, const char* s, int32_t n, int32_t svcode,
                         int32_t total) {
  const uint8_t* u = reinterpret_cast<const uint8_t*>(s);
  const int32_t room = target && buflen >= 2 ? buflen / 2 - 1 : -1; /* units before the NUL */
  int64_t units = 0;                                                /* of the whole text in hand */
  int32_t written = 0, taken = 0;
  bool full = room < 0;
  for (int32_t i = 0; i < n;) {
    int32_t w;
    uint32_t cp = utf8_decode(u + i, n - i, &w);
    int32_t k = cp > 0xFFFF ? 2 : 1;
    /* A pair that does not fit whole is left for the next piece. */
    if (!full && written + k > room) full = true;
    if (!full) {
      if (k == 2) {
        cp -= 0x10000;
        target[written] = static_cast<char16_t>(0xD800 + (cp >> 10));
        target[written + 1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      } else {
        target[written] = static_cast<char16_t>(cp);
      }
      written += k;
      taken = i + w;
    }
    units += k;
    i += w;
  }
  if (room >= 0) target[written] = 0;
  /* Of a long value only part may be in hand: its UTF-16 length is then unknown. */
  bool partial = is_long_kind(svcode) && total >= 0 && total > n;
  *o.length = partial ? SQL_NO_TOTAL : clamp_length(units * 2);
  if (!target) return finish(o, MSDRV_E_NONE);
  *o.used = taken;
  return finish(o, taken < n || partial ? MSDRV_E_01004 : MSDRV_E_NONE);
}

SQLRETURN copy_binary_as_hex(void* target, int32_t ctype, int32_t buflen, const out_state& o, const uint8_t* s,
                             int32_t avail, int32_t total) {
  int64_t whole = total >= 0 ? total : avail;
  bool wide = ctype == SQL_C_WCHAR;
  int64_t len = whole * (wide ? 4 : 2);
  *o.length = clamp_length(len);
  if (!target) return finish(o, MSDRV_E_NONE);
  int32_t units = wide ? buflen / 2 : buflen;
  int32_t fit = units >= 1 ? (units - 1) / 2 : 0;
  int32_t n = avail < fit ? avail : fit;
  if (units >= 1) {
    if (wide)
      bytes_to_hex_wide(static_cast<char16_t*>(target), s, n);
    else
      bytes_to_hex(static_cast<char*>(target), s, n);
  }
  *o.used = n;
  return finish(o, n < whole ? MSDRV_E_01004 : MSDRV_E_NONE);
}

}  // namespace

int32_t cvt_parse_number(const char* text, int32_t len, cvt_number* t) {
  if (!text || !t || len <= 0) return 0;
  memset(t, 0, sizeof *t);
  const char* p = text;
  const char* e = text + len;
  while (p < e && is_blank(*p)) p++;
  while (e > p && (is_blank(e[-1]) || e[-1] == 0)) e--;
  t->begin = p;
  t->end = e;
  if (p < e && (*p == '-' || *p == '+')) t->negative = *p++ == '-';
  int32_t mantissa_digits = 0;
  for (; p < e; p++) {
    char c = *p;
    if (c == '.') {
      if (t->has_point) return 0;
      t->has_point = 1;
      continue;
    }
    if (!is_digit(c)) break;
    mantissa_digits++;
    if (t->nd == 0 && c == '0') {
      if (t->has_point) t->exp10--;
      continue;
    }
    if (t->nd < static_cast<int32_t>(sizeof t->digits)) {
      t->digits[t->nd++] = c;
      if (t->has_point) t->exp10--;
    } else {
      if (c != '0') t->dropped_nonzero = 1;
      if (!t->has_point) t->exp10++;
    }
  }
  if (mantissa_digits == 0) return 0;
  if (p < e && (*p == 'e' || *p == 'E')) {
    p++;
    bool neg = false;
    if (p < e && (*p == '-' || *p == '+')) neg = *p++ == '-';
    if (p == e) return 0;
    int32_t x = 0;
    for (; p < e && is_digit(*p); p++)
      if (x < 100000) x = x * 10 + (*p - '0');
    t->has_exponent = 1;
    t->exp10 += neg ? -x : x;
  }
  if (t->nd == 0) t->exp10 = 0;
  return p == e;
}

void bytes_to_hex(char* target, const uint8_t* source, int32_t n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!target) return;
  int32_t i = 0;
  for (; source && i < n; i++) {
    target[2 * i] = kHex[source[i] >> 4];
    target[2 * i + 1] = kHex[source[i] & 15];
  }
  target[2 * i] = 0;
}

void bytes_to_hex_wide(char16_t* target, const uint8_t* source, int32_t n) {
  static constexpr char kHex[] = "0123456789ABCDEF";
  if (!target) return;
  int32_t i = 0;
  for (; source && i < n; i++) {
    target[2 * i] = static_cast<char16_t>(kHex[source[i] >> 4]);
    target[2 * i + 1] = static_cast<char16_t>(kHex[source[i] & 15]);
  }
  target[2 * i] = 0;
}

int32_t cvt_parse_datetime_digits(const char* text, int32_t len, int32_t* year, int32_t* month, int32_t* day,
                                  int32_t* hour, int32_t* minute, int32_t* second, uint32_t* fraction) {
  *year = *month = *day = *hour = *minute = *second = 0;
  *fraction = 0;
  if (!text || len < 8) return 0;
  auto num = [text](int32_t at, int32_t n) {
    int32_t v = 0;
    for (int32_t i = 0; i < n; i++) v = v * 10 + (text[at + i] - '0');
    return v;
  };
  auto digits = [text](int32_t at, int32_t n) {
    for (int32_t i = 0; i < n; i++)
      if (!is_digit(text[at + i])) return false;
    return true;
  };
  if (len == 8 && !is_digit(text[2])) {
    if (!digits(0, 2) || !digits(3, 2) || !digits(6, 2) || text[5] != text[2]) return 0;
    int32_t y, m, d;
    if (mstime_getlocal_yymmdd(&y, &m, &d) != 0) y = m = d = 0;
    *year = y;
    *month = m;
    *day = d;
    *hour = num(0, 2);
    *minute = num(3, 2);
    *second = num(6, 2);
    return 1;
  }
  if (!(len == 8 || (len >= 14 && len <= 23)) || !digits(0, len)) return 0;
  *year = num(0, 4);
  *month = num(4, 2);
  *day = num(6, 2);
  if (len >= 14) {
    *hour = num(8, 2);
    *minute = num(10, 2);
    *second = num(12, 2);
  }
  if (len > 14) {
    /* Fewer than nine digits are tenths, hundredths and so on of a second. */
    uint32_t f = static_cast<uint32_t>(num(14, len - 14));
    for (int32_t i = len - 14; i < 9; i++) f *= 10;
    *fraction = f;
  }
  return 1;
}

int32_t cvt_read_datetime_text(const char* text, int32_t len, cvt_datetime* out, int32_t* cut, msdrv_errindex* index) {
  *index = MSDRV_E_22018;
  const int32_t form = text && len > 0 ? parse_literal(text, len, out, cut) : 0;
  if (!form) return 0;
  /* Seconds stop at 59, as in a time structure the application sends. */
  const datetime d{out->year, out->month, out->day, out->hour, out->minute, out->second, out->fraction};
  if ((form != DT_TIME && !date_valid(d)) || (form != DT_DATE && (d.hour > 23 || d.minute > 59 || d.second > 59))) {
    *index = MSDRV_E_22008;
    return 0;
  }
  *index = MSDRV_E_NONE;
  return form;
}

int32_t cvt_fit_number_text(const char* text, int32_t len, char* target, int32_t limit, int32_t* cut) {
  int32_t dummy = 0;
  if (!cut) cut = &dummy;
  *cut = 0;
  if (target && limit >= 0) target[0] = 0;
  cvt_number t;
  if (!target || limit < 1 || !cvt_parse_number(text, len, &t)) return -1;
  /* The plain positional form: sign, integer digits, '.', fraction digits. */
  char plain[400];
  int32_t pl = 0;
  int32_t ip = t.nd + t.exp10;
  bool plain_ok = !t.has_exponent || t.nd == 0 || (ip <= 320 && ip >= -320 && t.nd + (ip < 0 ? -ip : 0) + 4 < 380);
  int32_t int_len = 0;
  if (!t.has_exponent) {
    /* A text without exponent keeps its own form: "12.50" of a decimal stays. */
    const char* p = t.begin;
    if (*p == '+') p++;
    pl = static_cast<int32_t>(t.end - p);
    if (pl >= static_cast<int32_t>(sizeof plain))
      plain_ok = false;
    else {
      memcpy(plain, p, static_cast<size_t>(pl));
      const char* dot = static_cast<const char*>(memchr(plain, '.', static_cast<size_t>(pl)));
      int_len = dot ? static_cast<int32_t>(dot - plain) : pl;
    }
  } else if (plain_ok) {
    if (t.negative && t.nd) plain[pl++] = '-';
    if (t.nd == 0 || ip <= 0)
      plain[pl++] = '0';
    else
      for (int32_t i = 0; i < ip; i++) plain[pl++] = i < t.nd ? t.digits[i] : '0';
    int_len = pl;
    if (t.nd > ip) {
      plain[pl++] = '.';
      for (int32_t i = ip; i < 0; i++) plain[pl++] = '0';
      for (int32_t i = ip < 0 ? 0 : ip; i < t.nd; i++) plain[pl++] = t.digits[i];
      /* Trailing zeros of the mantissa go, one digit after the point stays. */
      while (plain[pl - 1] == '0' && plain[pl - 2] != '.') pl--;
    }
  }
  if (plain_ok) plain[pl] = 0;
  /* The exponent form: d[.ddd]e+XX. */
  char expo[16];
  int32_t el = 0;
  int32_t sci = t.nd ? ip - 1 : 0;
  {
    char tmp[12];
    int32_t a = sci < 0 ? -sci : sci, k = 0;
    do {
      tmp[k++] = static_cast<char>('0' + a % 10);
      a /= 10;
    } while (a);
    if (k < 2) tmp[k++] = '0';
    expo[el++] = 'e';
    expo[el++] = sci < 0 ? '-' : '+';
    while (k) expo[el++] = tmp[--k];
    expo[el] = 0;
  }
  int32_t sign = t.negative && t.nd ? 1 : 0;
  /* The mantissa's trailing zeros ("1.0e+15") carry nothing: leaving them out is no cut. */
  int32_t sig = t.nd;
  while (sig > 1 && t.digits[sig - 1] == '0') sig--;
  int32_t sci_len = sign + 1 + (sig > 1 ? sig : 0) + el; /* d.ddd counts sig + 1 chars */
  bool prefer_sci = t.has_exponent && t.nd > 0 && (!plain_ok || ip > limit - sign || 2 - ip > limit);
  if (!prefer_sci && plain_ok) {
    if (pl <= limit) {
      memcpy(target, plain, static_cast<size_t>(pl) + 1);
      return pl;
    }
    if (int_len <= limit) {
      int32_t w = limit;
      if (w == int_len + 1) w = int_len; /* no lone '.' */
      memcpy(target, plain, static_cast<size_t>(w));
      target[w] = 0;
      *cut = 1;
      return pl;
    }
    if (!t.has_exponent) return -1;
  }
  /* Mantissa digits that fit beside the sign, the point and the exponent. */
  int32_t room = limit - sign - el;
  if (room < 1) {
    if (sci >= 0) return -1; /* the value has a whole digit */
    /* A value too small to show is written as zero. */
    const char* z = limit >= 3 ? "0.0" : "0";
    memcpy(target, z, strlen(z) + 1);
    *cut = 1;
    return sci_len;
  }
  int32_t more = sig - 1;
  const int32_t keep = more > 0 && room >= 3 ? (room - 2 < more ? room - 2 : more) : 0;
  /* Mantissa digits left out that stand left of the point are whole digits lost. */
  if (keep < more && 1 + keep < ip) return -1;
  int32_t o = 0;
  if (sign) target[o++] = '-';
  target[o++] = t.digits[0];
  if (keep > 0) {
    target[o++] = '.';
    memcpy(target + o, t.digits + 1, static_cast<size_t>(keep));
    o += keep;
  }
  if (keep < more) *cut = 1;
  memcpy(target + o, expo, static_cast<size_t>(el) + 1);
  return sci_len > o + el ? sci_len : o + el;
}

namespace {

/* A number text into an integer target as wide as U: signed or, when is_unsigned, unsigned
 * (U's range); 01S07 when a fraction went, nothing stored on any other failure. */
template <typename U>
SQLRETURN copy_integer(void* target, const out_state& o, const char* source, int32_t n, bool is_unsigned,
                       int32_t kind) {
  using S = std::make_signed_t<U>;
  int_result r = text_to_integer(source, n, is_unsigned, std::numeric_limits<S>::min(), std::numeric_limits<S>::max(),
                                 std::numeric_limits<U>::max());
  *o.length = *o.used = sizeof(U);
  if (r.index == MSDRV_E_22018) r.index = not_a_number(kind, source, n);
  if (r.index != MSDRV_E_NONE && r.index != MSDRV_E_01S07) return finish(o, r.index);
  const U v = static_cast<U>(is_unsigned ? r.uvalue : static_cast<uint64_t>(r.value));
  if (target) memcpy(target, &v, sizeof v);
  return finish(o, r.index);
}

SQLRETURN copy_data(void* target, int32_t ctype, int32_t buflen, const out_state& o, const char* source, int32_t avail,
                    int32_t svcode, int32_t scale, int32_t total, int32_t app_precision, int32_t app_scale) {
  if (!source) {
    *o.length = SQL_NULL_DATA;
    return SQL_SUCCESS;
  }
  if (avail < 0) avail = 0;
  const int32_t kind = svtype_base_code(svcode);
  const uint8_t* bytes = reinterpret_cast<const uint8_t*>(source);

  if (is_binary_kind(kind)) {
    switch (ctype) {
      case SQL_C_CHAR:
      case SQL_C_WCHAR:
        return copy_binary_as_hex(target, ctype, buflen, o, bytes, avail, total);
      case SQL_C_BINARY:
        break;
      default:
        return finish(o, MSDRV_E_07006);
    }
  }

  const int32_t n = is_binary_kind(kind) ? avail : text_len(source, avail);
  bool special_text = is_numeric_kind(kind) || is_datetime_kind(kind);
  if (n == 0 && special_text) {
    /* A number or date column has no empty value: the server sends none but NULL. */
    *o.length = SQL_NULL_DATA;
    return SQL_SUCCESS;
  }
  /* An empty text is no number, date or truth value. */
  if (n == 0 && !(ctype == SQL_C_CHAR || ctype == SQL_C_WCHAR || ctype == SQL_C_BINARY))
    return finish(o, ctype == SQL_C_GUID ? MSDRV_E_07006 : MSDRV_E_22018);

  if (special_text && is_numeric_kind(kind) && (ctype == SQL_C_CHAR || ctype == SQL_C_WCHAR)) {
    /* A number column may hold text that is no number (the server does not check): as
     * character data it goes as it is, nothing lost. A number has no other characters. */
    for (int32_t i = 0; i < n && special_text; i++) {
      const char c = source[i];
      special_text = is_digit(c) || is_blank(c) || c == '.' || c == '-' || c == '+' || c == 'e' || c == 'E';
    }
  }
  switch (ctype) {
    case SQL_C_CHAR:
      if (special_text) return char_special(static_cast<char*>(target), buflen, o, source, n, kind, scale);
      return copy_text_char(static_cast<char*>(target), buflen, o, source, n, kind, total);
    case SQL_C_WCHAR: {
      if (!special_text) return copy_text_wide(static_cast<char16_t*>(target), buflen, o, source, n, kind, total);
      /* Numbers and dates are ASCII: written narrow, then widened. */
      char tmp[400];
      int32_t units = target && buflen >= 2 ? buflen / 2 : 0;
      int32_t narrow = units < static_cast<int32_t>(sizeof tmp) ? units : static_cast<int32_t>(sizeof tmp);
      SQLRETURN rc = char_special(target ? tmp : nullptr, target ? narrow : 0, o, source, n, kind, scale);
      if (*o.length > 0) *o.length *= 2;
      if (rc != SQL_ERROR && target && units > 0) widen_ascii(static_cast<char16_t*>(target), units, tmp, *o.used);
      if (rc != SQL_ERROR && target && units == 0) rc = finish(o, MSDRV_E_01004);
      return rc;
    }
    case SQL_C_BINARY: {
      int64_t whole = is_long_kind(kind) && total >= 0 ? total : n;
      *o.length = clamp_length(whole);
      if (!target) return SQL_SUCCESS;
      /* Only character and binary data may be cut; a number or date goes whole or not at all. */
      if (special_text && whole > buflen) return finish(o, MSDRV_E_22003);
      int32_t take = n < buflen ? n : (buflen > 0 ? buflen : 0);
      if (take) memcpy(target, source, static_cast<size_t>(take));
      *o.used = take;
      return finish(o, take < whole ? MSDRV_E_01004 : MSDRV_E_NONE);
    }
    case SQL_C_BIT: {
      *o.length = *o.used = 1;
      cvt_number t;
      if (!cvt_parse_number(source, n, &t)) return finish(o, not_a_number(kind, source, n));
      uint64_t mag;
      bool fraction;
      /* 0 and 1 as they are; values between them and 2 cut; anything else is out of range. */
      if (!number_magnitude(t, &mag, &fraction) || mag > 1 || (t.negative && (mag || fraction)))
        return finish(o, MSDRV_E_22003);
      if (target) *static_cast<uint8_t*>(target) = static_cast<uint8_t>(mag);
      return finish(o, fraction ? MSDRV_E_01S07 : MSDRV_E_NONE);
    }
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      return copy_integer<uint8_t>(target, o, source, n, ctype == SQL_C_UTINYINT, kind);
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return copy_integer<uint16_t>(target, o, source, n, ctype == SQL_C_USHORT, kind);
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
      return copy_integer<uint32_t>(target, o, source, n, ctype == SQL_C_ULONG, kind);
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
      return copy_integer<uint64_t>(target, o, source, n, ctype == SQL_C_UBIGINT, kind);
    case SQL_C_FLOAT: {
      double d = 0;
      *o.length = *o.used = 4;
      msdrv_errindex idx = text_to_double(source, n, &d);
      if (idx == MSDRV_E_22018 && infinity_sign(kind, source, n)) {
        /* An infinite real is a float's infinity too, not a value beyond its range. */
        const float f = static_cast<float>(infinity_sign(kind, source, n)) * std::numeric_limits<float>::infinity();
        if (target) memcpy(target, &f, sizeof f);
        return SQL_SUCCESS;
      }
      if (idx) return finish(o, idx);
      /* The range is that of the value rounded to float: FLT_MAX written in 17 digits is a
       * double just above it that rounds back to it. A value too small for a float does
       * not become 0 unnoticed. */
      const float f = static_cast<float>(d);
      if (isinf(f) || (f == 0 && d != 0)) return finish(o, MSDRV_E_22003);
      if (target) memcpy(target, &f, sizeof f);
      return SQL_SUCCESS;
    }
    case SQL_C_DOUBLE: {
      double d = 0;
      *o.length = *o.used = 8;
      msdrv_errindex idx = text_to_double(source, n, &d);
      if (idx == MSDRV_E_22018 && infinity_sign(kind, source, n)) {
        d = static_cast<double>(infinity_sign(kind, source, n)) * std::numeric_limits<double>::infinity();
        idx = MSDRV_E_NONE;
      }
      if (idx) return finish(o, idx);
      if (target) memcpy(target, &d, sizeof d);
      return SQL_SUCCESS;
    }
    case SQL_C_NUMERIC: {
      SQL_NUMERIC_STRUCT v;
      *o.length = sizeof v;
      msdrv_errindex idx = text_to_numeric(source, n, &v, app_precision, app_scale);
      if (idx == MSDRV_E_22018) idx = not_a_number(kind, source, n);
      if (idx != MSDRV_E_NONE && idx != MSDRV_E_01S07) return finish(o, idx);
      if (target) memcpy(target, &v, sizeof v);
      return finish(o, idx);
    }
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
      int32_t len = 0;
      msdrv_errindex idx = is_datetime_kind(kind) ? store_datetime(target, ctype, source, n, kind, &len)
                                                  : store_datetime_text(target, ctype, source, n, &len);
      if (idx != MSDRV_E_NONE && idx != MSDRV_E_01S07) return finish(o, idx);
      *o.length = *o.used = len;
      return finish(o, idx);
    }
    default:
      return finish(o, MSDRV_E_07006);
  }
}

}  // namespace

namespace {

/* Text bytes as a little-endian word: the first byte lowest. */
uint64_t load8(const char* p) {
  uint64_t v;
  memcpy(&v, p, sizeof v);
  return v;
}

/* The value of eight digit bytes less '0' each, or above 99999999 when one was no digit: a
 * byte that was below '0' has wrapped past 0x7F, one above '9' gets there adding 0x76; a
 * borrow or carry only reaches later bytes of a word already refused. Then pairs, then
 * pairs of pairs. */
uint64_t value8(uint64_t v) {
  constexpr uint64_t kHigh = 0x8080808080808080ull;
  if (((v + 0x7676767676767676ull) | v) & kHigh) return ~uint64_t{0};
  v = v * 10 + (v >> 8);
  return ((v & 0x000000FF000000FFull) * (100 + (1000000ull << 32)) +
          ((v >> 16) & 0x000000FF000000FFull) * (1 + (10000ull << 32))) >>
         32;
}

constexpr uint32_t kPow10u[] = {1, 10, 100, 1000, 10000, 100000, 1000000, 10000000};
constexpr uint64_t kNotDigits = ~uint64_t{0};

/* The value of k digits at p, k from 8 to 18, or kNotDigits: eight at a time, a shorter
 * last part read from the word that ends the text with its bytes already counted taken as
 * zeros, so that nothing outside the text is read. */
[[gnu::always_inline]] inline uint64_t long_digits_value(const char* p, int32_t k) {
  constexpr uint64_t kZeros = 0x3030303030303030ull;
  uint64_t m = value8(load8(p) - kZeros);
  if (m > 99999999) return kNotDigits;
  int32_t r = k - 8;
  if (r >= 8) {
    const uint64_t v = value8(load8(p + 8) - kZeros);
    if (v > 99999999) return kNotDigits;
    m = m * 100000000 + v;
    r -= 8;
  }
  if (r > 0) {
    const uint64_t counted = ~uint64_t{0} >> (8 * r);
    const uint64_t v = value8((load8(p + k - 8) & ~counted) - (kZeros & ~counted));
    if (v > 99999999) return kNotDigits;
    m = m * kPow10u[r] + v;
  }
  return m;
}

/* A value of U's range written, its sign given apart: 0 when it lies outside. */
template <typename U>
int32_t store_integer(void* target, uint64_t m, bool negative, bool is_unsigned, int32_t* length) {
  using S = std::make_signed_t<U>;
  U v;
  if (negative) {
    if (m > static_cast<uint64_t>(std::numeric_limits<S>::max()) + 1) return 0;
    v = static_cast<U>(0 - m);
  } else {
    if (m > (is_unsigned ? static_cast<uint64_t>(std::numeric_limits<U>::max())
                         : static_cast<uint64_t>(std::numeric_limits<S>::max())))
      return 0;
    v = static_cast<U>(m);
  }
  memcpy(target, &v, sizeof v);
  *length = sizeof(U);
  return 1;
}

/* direct_integer for 8 digits or more. Out of line, so that a short number's frame does not
 * hold its constants. */
template <typename U>
[[gnu::noinline]] int32_t direct_long_integer(void* target, const char* p, int32_t k, bool negative, bool is_unsigned,
                                              int32_t* length) {
  const uint64_t m = long_digits_value(p, k);
  return m != kNotDigits && store_integer<U>(target, m, negative, is_unsigned, length);
}

/* The plain texts the general routine reads as they stand: an optional '-' and at most 18
 * digits, within U's range. Anything else (a fraction, blanks, a value out of range) goes
 * the general way, which tells why. */
template <typename U>
int32_t direct_integer(void* target, const char* s, int32_t n, bool is_unsigned, int32_t* length) {
  if (n < 1 || n > 19) return 0;
  const bool negative = s[0] == '-';
  const int32_t i = negative ? 1 : 0;
  if (i >= n || n - i > 18 || (negative && is_unsigned)) return 0;
  if (std::endian::native == std::endian::little && n - i >= 8)
    return direct_long_integer<U>(target, s + i, n - i, negative, is_unsigned, length);
  /* Below eight digits: the first four at once when there are four, then one by one. */
  uint32_t m = 0;
  int32_t j = i;
  if (std::endian::native == std::endian::little && n - j >= 4) {
    uint32_t v;
    memcpy(&v, s + j, sizeof v);
    v -= 0x30303030u;
    if (((v + 0x76767676u) | v) & 0x80808080u) return 0;
    v = v * 10 + (v >> 8);
    m = (v & 0xFF) * 100 + (v >> 16 & 0xFF);
    j += 4;
  }
  for (; j < n; j++) {
    const uint32_t d = static_cast<uint32_t>(static_cast<uint8_t>(s[j])) - '0';
    if (d > 9) return 0;
    m = m * 10 + d;
  }
  return store_integer<U>(target, m, negative, is_unsigned, length);
}

/* The digits of 4 to 8 text bytes at p with at most one point between them, read as one word
 * from two loads inside the text: *value their integer, *fraction how many follow the point.
 * false for any other text, which the caller reads byte by byte. */
bool word_decimal(const char* p, int32_t n, uint64_t* value, int32_t* fraction) {
  constexpr uint64_t kZeros = 0x3030303030303030ull;
  uint32_t head, tail;
  memcpy(&head, p, sizeof head);
  memcpy(&tail, p + n - 4, sizeof tail);
  /* Bytes the loads share are the same; those past the text stay 0 and read as no digit. */
  const uint64_t w = head | uint64_t{tail} << (8 * (n - 4));
  const uint64_t v = w - kZeros;
  const int32_t q = std::countr_zero(((v + 0x7676767676767676ull) | v) & 0x8080808080808080ull) >> 3;
  if (q == 0) return false;
  uint64_t digits = w;
  int32_t count = n;
  *fraction = 0;
  if (q < n) {
    if (q > n - 2 || (w >> (8 * q) & 0xFF) != '.') return false;
    const uint64_t before = ~uint64_t{0} >> (64 - 8 * q);
    digits = (w & before) | (w >> 8 & ~before);
    count = n - 1;
    *fraction = n - 1 - q;
  }
  /* Leading '0's fill the word. */
  if (count < 8) digits = digits << (8 * (8 - count)) | kZeros >> (8 * count);
  const uint64_t m = value8(digits - kZeros);
  if (m > 99999999) return false;
  *value = m;
  return true;
}

/* A high bit in each byte of w that is no digit, exact up to the first such byte (later
 * bytes may take a borrow or a carry from it). */
uint64_t not_digit_bytes(uint64_t w) {
  const uint64_t v = w - 0x3030303030303030ull;
  return ((v + 0x7676767676767676ull) | v) & 0x8080808080808080ull;
}

/* word_decimal for 9 to 16 text bytes, at most 15 digits, from the first and the last eight
 * bytes (overlapping below 16). Without the point the digits are a tail of the last eight and
 * a head of at most seven before them; the point drops out of the first word when it lies in
 * the head, else the tail's bytes before it move up one, the head's last byte below them. */
bool long_word_decimal(const char* p, int32_t n, uint64_t* value, int32_t* fraction) {
  constexpr uint64_t kZeros = 0x3030303030303030ull;
  uint64_t head = load8(p), tail = load8(p + n - 8);
  /* With none but digits in the first word, the bytes of the last before the ninth are digits. */
  const uint64_t bad = not_digit_bytes(head);
  const int32_t q = bad ? std::countr_zero(bad) >> 3 : n - 8 + (std::countr_zero(not_digit_bytes(tail)) >> 3);
  if (q == 0) return false;
  int32_t h = n - 8;
  *fraction = 0;
  if (q < n) {
    if (q > n - 2 || p[q] != '.') return false;
    if (q >= n - 8) {
      const uint64_t upto = ~uint64_t{0} >> (8 * (n - 1 - q)); /* the tail's bytes to the point */
      tail ^= (tail ^ (tail << 8 | static_cast<uint8_t>(p[n - 9]))) & upto;
    } else {
      const uint64_t before = ~uint64_t{0} >> (64 - 8 * q);
      head ^= (head ^ head >> 8) & ~before;
    }
    h = n - 9;
    *fraction = n - 1 - q;
  } else if (n > 15) {
    return false;
  }
  uint64_t m = value8(tail - kZeros);
  if (m > 99999999) return false;
  if (h > 0) {
    /* The head's digits to the top of the word, '0's (here 0) below: a borrow only goes up. */
    const uint64_t a = value8((head - kZeros) << (64 - 8 * h));
    if (a > 99999999) return false;
    m += a * 100000000;
  }
  *value = m;
  return true;
}

constexpr double kPow10d[] = {1e0, 1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};

/* Plain decimal text ("-123.25") of at most 15 digits: they make an integer below 2^53, and
 * it and the power of ten are exact doubles, so one division rounds once, to the same double
 * std::from_chars reads. Other text (an exponent, more digits) is left to it. Needs double
 * arithmetic without extended precision. */
bool exact_short_double(const char* s, int32_t n, double* out) {
#if FLT_EVAL_METHOD == 0
  const char* const end = s + n;
  const bool negative = n > 0 && *s == '-';
  const char* p = negative ? s + 1 : s;
  const char* const first = p;
  uint64_t w = 0; /* wraps only for text refused below */
  while (p < end && is_digit(*p)) w = w * 10 + static_cast<uint64_t>(*p++ - '0');
  const int64_t whole = p - first;
  int64_t fraction = 0;
  if (p < end) {
    if (*p != '.') return false;
    const char* const f = ++p;
    while (p < end && is_digit(*p)) w = w * 10 + static_cast<uint64_t>(*p++ - '0');
    fraction = p - f;
    if (p < end || fraction == 0) return false;
  }
  if (whole == 0 || whole + fraction > 15) return false;
  double d = static_cast<double>(w);
  if (fraction > 0) d /= kPow10d[fraction];
  *out = negative ? -d : d;
  return true;
#else
  (void)s;
  (void)n;
  (void)out;
  return false;
#endif
}

/* A number text that std::from_chars reads whole from its first byte, as the general
 * routine hands it the same text: no blanks, no '+', no infinity or NaN. */
bool direct_double(const char* s, int32_t n, double* out) {
  if (n < 1) return false;
  const char* p = s[0] == '-' ? s + 1 : s;
  if (p >= s + n || !is_digit(*p)) return false;
  if (exact_short_double(s, n, out)) return true;
  const auto r = std::from_chars(s, s + n, *out);
  return r.ec == std::errc() && r.ptr == s + n;
}

/* A double as the float or double route writes it: 0 for a value out of a float's range. */
int32_t store_real(bool is_float, void* target, double d, int32_t* length) {
  if (!is_float) {
    memcpy(target, &d, sizeof d);
    *length = sizeof d;
    return 1;
  }
  const float f = static_cast<float>(d);
  if (isinf(f) || (f == 0 && d != 0)) return 0;
  memcpy(target, &f, sizeof f);
  *length = sizeof f;
  return 1;
}

/* direct_real for text other than a short decimal. */
[[gnu::noinline]] int32_t direct_real_text(bool is_float, void* target, const char* s, int32_t n, int32_t* length) {
  double d;
  return direct_double(s, n, &d) && store_real(is_float, target, d, length);
}

/* direct_real for 9 to 16 bytes after the sign (negative 1 when there is one): out of line, so
 * that the shorter texts' path keeps to the registers it has. */
[[gnu::noinline]] int32_t direct_real_long(bool is_float, void* target, const char* s, int32_t n, int32_t* length,
                                           int32_t negative) {
#if FLT_EVAL_METHOD == 0
  uint64_t m = 0;
  int32_t f = 0;
  if (std::endian::native == std::endian::little && long_word_decimal(s + negative, n - negative, &m, &f)) {
    double d = static_cast<double>(m);
    if (f > 0) d /= kPow10d[f];
    return store_real(is_float, target, negative ? -d : d, length);
  }
#endif
  return direct_real_text(is_float, target, s, n, length);
}

/* A float or double route. A short decimal (4 to 8 bytes after the sign) is read as one word,
 * to what exact_short_double reads, a longer one (up to 16) in two; the rest out of line, so
 * that neither this nor the routes' dispatch needs a frame. */
[[gnu::noinline]] int32_t direct_real(bool is_float, void* target, const char* s, int32_t n, int32_t* length) {
#if FLT_EVAL_METHOD == 0
  const int32_t negative = n > 0 && s[0] == '-' ? 1 : 0;
  const int32_t k = n - negative;
  uint64_t m = 0;
  int32_t f = 0;
  if (std::endian::native == std::endian::little && k >= 4 && k <= 8 && word_decimal(s + negative, k, &m, &f)) {
    double d = static_cast<double>(m);
    if (f > 0) d /= kPow10d[f];
    return store_real(is_float, target, negative ? -d : d, length);
  }
  if (k > 8 && k <= 16) return direct_real_long(is_float, target, s, n, length, negative);
#endif
  return direct_real_text(is_float, target, s, n, length);
}

}  // namespace

int32_t cvt_route_of(int32_t svcode, int32_t ctype) {
  /* Binary data is no number; every other kind is text the number routines read. */
  if (is_binary_kind(svtype_base_code(svcode))) return CVT_ROUTE_GENERAL;
  switch (ctype) {
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
      return CVT_ROUTE_I8;
    case SQL_C_UTINYINT:
      return CVT_ROUTE_U8;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
      return CVT_ROUTE_I16;
    case SQL_C_USHORT:
      return CVT_ROUTE_U16;
    case SQL_C_LONG:
    case SQL_C_SLONG:
      return CVT_ROUTE_I32;
    case SQL_C_ULONG:
      return CVT_ROUTE_U32;
    case SQL_C_SBIGINT:
      return CVT_ROUTE_I64;
    case SQL_C_UBIGINT:
      return CVT_ROUTE_U64;
    case SQL_C_FLOAT:
      return CVT_ROUTE_FLOAT;
    case SQL_C_DOUBLE:
      return CVT_ROUTE_DOUBLE;
    default:
      return CVT_ROUTE_GENERAL;
  }
}

int32_t cvt_copy_direct(int32_t route, void* target, const char* s, int32_t n, int32_t* length) {
  if (!target || !s) return 0;
  switch (route) {
    case CVT_ROUTE_I8:
      return direct_integer<uint8_t>(target, s, n, false, length);
    case CVT_ROUTE_U8:
      return direct_integer<uint8_t>(target, s, n, true, length);
    case CVT_ROUTE_I16:
      return direct_integer<uint16_t>(target, s, n, false, length);
    case CVT_ROUTE_U16:
      return direct_integer<uint16_t>(target, s, n, true, length);
    case CVT_ROUTE_I32:
      return direct_integer<uint32_t>(target, s, n, false, length);
    case CVT_ROUTE_U32:
      return direct_integer<uint32_t>(target, s, n, true, length);
    case CVT_ROUTE_I64:
      return direct_integer<uint64_t>(target, s, n, false, length);
    case CVT_ROUTE_U64:
      return direct_integer<uint64_t>(target, s, n, true, length);
    case CVT_ROUTE_FLOAT:
    case CVT_ROUTE_DOUBLE:
      return direct_real(route == CVT_ROUTE_FLOAT, target, s, n, length);
    default:
      return 0;
  }
}

SQLRETURN msdrv_copy_data_to_user(msdrv_stmt* stmt, void* target, int32_t ctype, int32_t buflen, int32_t* length,
                                  int32_t* used, msdrv_errindex* errindex, const char* source, int32_t avail,
                                  int32_t svcode, int32_t scale, int32_t total) {
  return msdrv_copy_value_to_user(stmt, target, ctype, buflen, 0, 0, length, used, errindex,
                                  avail > 0 ? source : nullptr, avail, svcode, scale, total);
}

SQLRETURN msdrv_copy_value_to_user(msdrv_stmt* stmt, void* target, int32_t ctype, int32_t buflen, int32_t app_precision,
                                   int32_t app_scale, int32_t* length, int32_t* used, msdrv_errindex* errindex,
                                   const char* source, int32_t avail, int32_t svcode, int32_t scale, int32_t total) {
  int32_t dummy_len, dummy_used;
  msdrv_errindex dummy_index;
  out_state o{length ? length : &dummy_len, used ? used : &dummy_used, errindex ? errindex : &dummy_index};
  *o.length = 0;
  *o.used = 0;
  *o.errindex = MSDRV_E_NONE;
  SQLRETURN rc = copy_data(target, ctype, buflen, o, source, avail, svcode, scale, total, app_precision, app_scale);
#if KVN_DRIVER_TRACE
  /* The level is tested here so that an untraced fetch pays one comparison per value. */
  if (stmt && stmt->trace_level >= MSDRV_TRACE_STEPS) {
    char name[32];
    msdrv_trace(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_ENTRY, "[msdrv_copy_data_to_user]\n");
    msdrv_trace(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "%d:%s retsize=%d cpd=%d\n", ctype,
                msdrv_ctype_name(ctype, name, sizeof name), *o.length, *o.used);
    msdrv_trace(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_EXIT, "[msdrv_copy_data_to_user]RETCODE=%d:%s\n",
                static_cast<int32_t>(rc), msdrv_retcode_name(rc));
  }
#else
  (void)stmt;
#endif
  return rc;
}
