/* Application values to server literals: a matrix of C type families against target SQL
 * type groups. Converted literals go into the statement's literal buffer; character and
 * binary data pass through uncopied. */
#include "literal.h"

#include <math.h>
#include <sqlucode.h>
#include <string.h>

#include <charconv>
#include <cmath>

#include "convert_out.h"
#include "kvn/mscv.h"
#include "kvn/msfmt.h"
#include "kvn/mssp.h"
#include "kvn/mstime.h"
#include "kvn/win32.h"
#include "diag.h"
#include "records.h"
#include "trace.h"
#include "svtype.h"

namespace {

constexpr uint32_t kMinBuffer = 64;

enum target_group {
  TG_NONE,
  TG_BIT,
  TG_TINY,
  TG_SMALL,
  TG_INT,
  TG_BIG,
  TG_EXACT,
  TG_APPROX,
  TG_CHAR,
  TG_BIN,
  TG_DATE,
  TG_TIME,
  TG_STAMP,
};

target_group group_of(int32_t sqltype) {
  switch (sqltype_narrow(sqltype)) {
    case SQL_BIT:
      return TG_BIT;
    case SQL_TINYINT:
      return TG_TINY;
    case SQL_SMALLINT:
      return TG_SMALL;
    case SQL_INTEGER:
      return TG_INT;
    case SQL_BIGINT:
      return TG_BIG;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return TG_EXACT;
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return TG_APPROX;
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
      return TG_CHAR;
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return TG_BIN;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return TG_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return TG_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return TG_STAMP;
    default:
      return TG_NONE;
  }
}

/* Makes the buffer hold at least need bytes (contents not kept). */
bool ensure(cvt_literal_buf lb, uint32_t need) {
  if (need < kMinBuffer) need = kMinBuffer;
  if (*lb.buf && *lb.size >= need) return true;
  mssp_free(*lb.buf);
  *lb.buf = static_cast<uint8_t*>(mssp_get(need));
  *lb.size = *lb.buf ? need : 0;
  return *lb.buf != nullptr;
}

/* A value as sign and magnitude, so that every integer C type shares one path. */
struct integer_value {
  bool negative;
  uint64_t mag;
};

int32_t put_integer(char* out, integer_value v) {
  char tmp[24];
  int32_t k = 0;
  uint64_t m = v.mag;
  do {
    tmp[k++] = static_cast<char>('0' + m % 10);
    m /= 10;
  } while (m);
  int32_t o = 0;
  if (v.negative && v.mag) out[o++] = '-';
  while (k) out[o++] = tmp[--k];
  out[o] = 0;
  return o;
}

integer_value from_signed(int64_t x) {
  return x < 0 ? integer_value{true, static_cast<uint64_t>(-(x + 1)) + 1}
               : integer_value{false, static_cast<uint64_t>(x)};
}

/* The shortest text that reads back as the same value: up to 17 significant digits for a
 * double, 9 for a single (whose value the server keeps as the nearest double of that text).
 * Fewer digits would change the value the server stores. */
int32_t put_double(char* out, int32_t size, double d, bool single) {
  if (!std::isfinite(d) || size < 32) {
    char* end = msfmt_buffer(out, size, single ? "%.9g" : "%.17g", d);
    return static_cast<int32_t>(end - out);
  }
  const std::to_chars_result r =
      single ? std::to_chars(out, out + size - 1, static_cast<float>(d)) : std::to_chars(out, out + size - 1, d);
  if (r.ec != std::errc()) return 0;
  *r.ptr = 0;
  return static_cast<int32_t>(r.ptr - out);
}

struct conversion {
  cvt_literal_buf lb;
  int32_t target;
  int32_t* length;
  uint16_t* svcode;
  msdrv_errindex* index;
  int32_t precision; /* of an exact target; 0: not checked */
  int32_t scale;
  bool single; /* the target is SQL_REAL */
};

/* Copies a literal into the buffer, growing it as needed. */
const char* emit(const conversion& c, const char* text, int32_t len) {
  if (!ensure(c.lb, static_cast<uint32_t>(len) + 1)) {
    *c.index = MSDRV_E_HY001;
    *c.length = 0;
    return nullptr;
  }
  memmove(*c.lb.buf, text, static_cast<size_t>(len));
  (*c.lb.buf)[len] = 0;
  *c.length = len;
  return reinterpret_cast<const char*>(*c.lb.buf);
}

const char* none(const conversion& c) { return emit(c, "", 0); }

const char* fail(const conversion& c, msdrv_errindex index) {
  *c.index = index;
  *c.length = 0;
  return nullptr;
}

/* The range of an integer target. */
void integer_range(int32_t target, int64_t* lo, int64_t* hi) {
  switch (target) {
    case TG_TINY:
      *lo = INT8_MIN, *hi = INT8_MAX;
      return;
    case TG_SMALL:
      *lo = INT16_MIN, *hi = INT16_MAX;
      return;
    case TG_INT:
      *lo = INT32_MIN, *hi = INT32_MAX;
      return;
    default:
      *lo = INT64_MIN, *hi = INT64_MAX;
      return;
  }
}

bool fits(integer_value v, int64_t lo, int64_t hi) {
  if (v.negative) return v.mag <= static_cast<uint64_t>(-(lo + 1)) + 1;
  return v.mag <= static_cast<uint64_t>(hi);
}

/* The integer part of a number for an integer or bit target: a value that does not fit is
 * 22003 and nothing is sent; a cut fraction is sent as the integer part with 01S07. big: the
 * integer part is beyond 64 bits. */
const char* whole_literal(const conversion& c, integer_value v, bool big, bool fraction) {
  char text[32];
  if (c.target == TG_BIT) {
    /* Only values in [0, 2) have a bit: 0 and 1 as they are, the others cut to 0 or 1. */
    if (big || (v.negative && (v.mag || fraction)) || v.mag > 1) return fail(c, MSDRV_E_22003);
    if (fraction) *c.index = MSDRV_E_01S07;
    return emit(c, v.mag ? "1" : "0", 1);
  }
  int64_t lo, hi;
  integer_range(c.target, &lo, &hi);
  if (big || !fits(v, lo, hi)) return fail(c, MSDRV_E_22003);
  if (fraction) *c.index = MSDRV_E_01S07;
  return emit(c, text, put_integer(text, v));
}

/* A parsed number for an exact target of a known precision and scale: the integer digits
 * must fit precision - scale (22003); fraction digits beyond the scale are cut (01S07). */
const char* exact_literal(const conversion& c, const cvt_number& t) {
  const int32_t p = c.precision;
  const int32_t scale = c.scale < 0 ? 0 : c.scale > p ? p : c.scale;
  const int32_t ip = t.nd + t.exp10;
  /* Digits of the integer part the parse did not keep cannot be written back. */
  if (ip > p - scale || (ip > t.nd && t.dropped_nonzero)) return fail(c, MSDRV_E_22003);
  if (!ensure(c.lb, static_cast<uint32_t>(p) + 4)) return fail(c, MSDRV_E_HY001);
  char* out = reinterpret_cast<char*>(*c.lb.buf);
  int32_t o = 0;
  auto digit = [&t](int32_t at) { return at >= 0 && at < t.nd ? t.digits[at] : '0'; };
  bool cut = t.dropped_nonzero != 0;
  for (int32_t at = ip + scale < 0 ? 0 : ip + scale; at < t.nd; at++)
    if (t.digits[at] != '0') cut = true;
  bool zero = true;
  for (int32_t at = 0; at < ip + scale && at < t.nd; at++)
    if (t.digits[at] != '0') zero = false;
  if (t.negative && !zero) out[o++] = '-';
  if (ip <= 0) out[o++] = '0';
  for (int32_t at = 0; at < ip; at++) out[o++] = digit(at);
  if (scale > 0) {
    out[o++] = '.';
    for (int32_t at = ip; at < ip + scale; at++) out[o++] = digit(at);
  }
  out[o] = 0;
  if (cut) *c.index = MSDRV_E_01S07;
  *c.length = o;
  return out;
}

/* A number given as text (len bytes; text of the number without blanks in t.begin..end)
 * for a numeric target. */
const char* number_literal(const conversion& c, const cvt_number& t) {
  switch (c.target) {
    case TG_BIT:
    case TG_TINY:
    case TG_SMALL:
    case TG_INT:
    case TG_BIG: {
      integer_value v{t.negative != 0, 0};
      const int32_t ip = t.nd + t.exp10;
      bool big = ip > 20;
      for (int32_t i = 0; i < ip && !big; i++) {
        const uint64_t d = static_cast<uint64_t>(i < t.nd ? t.digits[i] - '0' : 0);
        if (v.mag > (UINT64_MAX - d) / 10) big = true;
        v.mag = v.mag * 10 + d;
      }
      bool fraction = t.dropped_nonzero && ip <= t.nd;
      for (int32_t i = ip < 0 ? 0 : ip; i < t.nd; i++)
        if (t.digits[i] != '0') fraction = true;
      return whole_literal(c, v, big, fraction);
    }
    case TG_EXACT:
      if (c.precision > 0) return exact_literal(c, t);
      break;
    case TG_APPROX: {
      const char* b = *t.begin == '+' ? t.begin + 1 : t.begin;
      double d = 0;
      const std::from_chars_result r = std::from_chars(b, t.end, d);
      /* Too small to hold is zero; too large has no value of the type. */
      if (r.ec == std::errc::result_out_of_range && t.nd + t.exp10 > 0) return fail(c, MSDRV_E_22003);
      if (r.ec == std::errc::invalid_argument) return fail(c, MSDRV_E_22018);
      /* The range is that of the value rounded to float: FLT_MAX in 17 digits rounds to it. */
      if (c.single && std::isinf(static_cast<float>(d))) return fail(c, MSDRV_E_22003);
      break;
    }
    default:
      break;
  }
  return emit(c, t.begin, static_cast<int32_t>(t.end - t.begin));
}

/* A number's text (len bytes) for a numeric target: 22018 when it is not a number. */
const char* number_text_literal(const conversion& c, const char* s, int32_t len) {
  cvt_number t;
  if (!cvt_parse_number(s, len, &t)) return fail(c, MSDRV_E_22018);
  return number_literal(c, t);
}

/* An integer value for the target group. */
const char* integer_literal(const conversion& c, integer_value v) {
  char text[32];
  switch (c.target) {
    case TG_BIT:
    case TG_TINY:
    case TG_SMALL:
    case TG_INT:
    case TG_BIG:
      return whole_literal(c, v, false, false);
    case TG_EXACT: {
      const int32_t n = put_integer(text, v);
      return c.precision > 0 ? number_text_literal(c, text, n) : emit(c, text, n);
    }
    case TG_APPROX:
    case TG_CHAR:
      return emit(c, text, put_integer(text, v));
    default:
      return none(c);
  }
}

const char* floating_literal(const conversion& c, double d, bool single) {
  char text[64];
  switch (c.target) {
    case TG_BIT:
    case TG_TINY:
    case TG_SMALL:
    case TG_INT:
    case TG_BIG: {
      if (!std::isfinite(d)) return fail(c, MSDRV_E_22003);
      const double whole = trunc(d);
      /* Beyond 64 bits (2^64 is exact in double): no integer value. */
      const bool big = fabs(whole) >= 18446744073709551616.0;
      const integer_value v{whole < 0 || (whole == 0 && d < 0), big ? 0 : static_cast<uint64_t>(fabs(whole))};
      return whole_literal(c, v, big, whole != d);
    }
    case TG_EXACT:
    case TG_APPROX: {
      if (!std::isfinite(d)) return fail(c, MSDRV_E_22003);
      if (c.target == TG_APPROX && c.single && std::isinf(static_cast<float>(d))) return fail(c, MSDRV_E_22003);
      const int32_t n = put_double(text, sizeof text, d, single);
      return c.target == TG_EXACT && c.precision > 0 ? number_text_literal(c, text, n) : emit(c, text, n);
    }
    case TG_CHAR:
      return emit(c, text, put_double(text, sizeof text, d, single));
    default:
      return none(c);
  }
}

const char* datetime_text_literal(const conversion& c, const char* s, int32_t len) {
  char out[24];
  msdrv_errindex index = MSDRV_E_NONE;
  int32_t n = cvt_datetime_text(c.target == TG_DATE   ? SQL_TYPE_DATE
                                : c.target == TG_TIME ? SQL_TYPE_TIME
                                                      : SQL_TYPE_TIMESTAMP,
                                s, len, out, &index);
  if (n == 0) return fail(c, index);
  /* The digits are the target's form, so the code says so: a character code would have the
   * server keep the digits as text. */
  *c.svcode = static_cast<uint16_t>(c.target == TG_DATE   ? SVTYPE_DATE
                                    : c.target == TG_TIME ? SVTYPE_TIME
                                                          : SVTYPE_TIMESTAMP);
  return emit(c, out, n);
}

/* Character data (SQL_C_CHAR, or the UTF-8 form of wide data); pass-through returns the
 * bytes where they are. For the numeric and date targets the text is read, and must not lie
 * in the literal buffer. */
const char* char_literal(const conversion& c, const char* s, int32_t len) {
  switch (c.target) {
    case TG_BIT:
    case TG_TINY:
    case TG_SMALL:
    case TG_INT:
    case TG_BIG:
    case TG_EXACT:
    case TG_APPROX:
      return number_text_literal(c, s, len);
    case TG_DATE:
    case TG_TIME:
    case TG_STAMP:
      return datetime_text_literal(c, s, len);
    case TG_BIN:
      *c.svcode = SVTYPE_BULK;
      [[fallthrough]];
    case TG_CHAR:
      *c.length = len;
      return s;
    default:
      return none(c);
  }
}

const char* binary_literal(const conversion& c, const uint8_t* b, int32_t len) {
  auto need = [&](int32_t n) { return len >= n; };
  char text[64];
  switch (c.target) {
    case TG_BIT:
      if (!need(1)) return fail(c, MSDRV_E_22003);
      return emit(c, b[0] == '0' ? "0" : "1", 1);
    case TG_TINY:
      if (!need(1)) return fail(c, MSDRV_E_22003);
      return emit(c, text, put_integer(text, from_signed(static_cast<int8_t>(b[0]))));
    case TG_SMALL: {
      int16_t v;
      if (!need(2)) return fail(c, MSDRV_E_22003);
      memcpy(&v, b, 2);
      return emit(c, text, put_integer(text, from_signed(v)));
    }
    case TG_INT: {
      int32_t v;
      if (!need(4)) return fail(c, MSDRV_E_22003);
      memcpy(&v, b, 4);
      return emit(c, text, put_integer(text, from_signed(v)));
    }
    case TG_BIG: {
      int64_t v;
      if (!need(8)) return fail(c, MSDRV_E_22003);
      memcpy(&v, b, 8);
      return emit(c, text, put_integer(text, from_signed(v)));
    }
    case TG_BIN:
      *c.svcode = SVTYPE_BULK;
      [[fallthrough]];
    case TG_EXACT:
    case TG_CHAR:
      *c.length = len;
      return reinterpret_cast<const char*>(b);
    default:
      return none(c); /* floating and date targets are the caller's */
  }
}

/* A date/time structure for the target; the structure kind selects the routine. */
const char* structure_literal(const conversion& c, int32_t kind, const void* value, int32_t sqltype) {
  char out[24];
  msdrv_errindex idx = MSDRV_E_NONE;
  int32_t n;
  if (kind == 0) {
    SQL_DATE_STRUCT d;
    memcpy(&d, value, sizeof d);
    n = cvt_date_to_literal(sqltype, &d, out, &idx);
  } else if (kind == 1) {
    SQL_TIME_STRUCT t;
    memcpy(&t, value, sizeof t);
    n = cvt_time_to_literal(sqltype, &t, out, &idx);
  } else {
    SQL_TIMESTAMP_STRUCT ts;
    memcpy(&ts, value, sizeof ts);
    n = cvt_timestamp_to_literal(sqltype, &ts, out, &idx);
  }
  if (n < 0) return fail(c, idx);
  /* The code says how the server reads the digits: the target's form, or for a character
   * target the structure's own. */
  const int32_t own = kind == 0 ? SVTYPE_DATE : kind == 1 ? SVTYPE_TIME : SVTYPE_TIMESTAMP;
  *c.svcode = static_cast<uint16_t>(c.target == TG_DATE    ? SVTYPE_DATE
                                    : c.target == TG_TIME  ? SVTYPE_TIME
                                    : c.target == TG_STAMP ? SVTYPE_TIMESTAMP
                                                           : own);
  return emit(c, out, n);
}

/* Measures character data: SQL_NTS, or a non-negative length; -1 for no value. */
int32_t char_length(const char* s, int32_t len) {
  if (len == SQL_NTS) return static_cast<int32_t>(strlen(s));
  return len >= 0 ? len : -1;
}

/* Whether wide text pairs every surrogate: a lone one is no character, and is refused
 * rather than stored as U+FFFD. The text may lie at any address (an odd element length in
 * a parameter array): each unit is read bytewise. */
bool surrogates_paired(const char16_t* w, int64_t units) {
  auto unit = [w](int64_t i) {
    char16_t u;
    memcpy(&u, reinterpret_cast<const char*>(w) + i * 2, sizeof u);
    return u;
  };
  for (int64_t i = 0; i < units; i++) {
    const char16_t u = unit(i);
    if (u < 0xD800 || u > 0xDFFF) continue;
    if (u > 0xDBFF || i + 1 >= units) return false;
    const char16_t low = unit(i + 1);
    if (low < 0xDC00 || low > 0xDFFF) return false;
    i++;
  }
  return true;
}

bool date_ok(int32_t y, int32_t m, int32_t d) {
  static constexpr int8_t kDays[] = {31, 29, 31, 30, 31, 30, 31, 31, 30, 31, 30, 31};
  if (y < 0 || y > 9999 || m < 1 || m > 12 || d < 1 || d > kDays[m - 1]) return false;
  bool leap = (y % 4 == 0 && y % 100 != 0) || y % 400 == 0;
  return !(m == 2 && d == 29 && !leap);
}
bool time_ok(int32_t h, int32_t mi, int32_t s) { return h >= 0 && h <= 23 && mi >= 0 && mi <= 59 && s >= 0 && s <= 59; }

void put_digits(char* out, int32_t* o, uint32_t v, int32_t width) {
  for (int32_t i = width - 1; i >= 0; i--) {
    out[*o + i] = static_cast<char>('0' + v % 10);
    v /= 10;
  }
  *o += width;
}

/* The literal of year..fraction for a target: 8, 6, 14 or 23 digits. */
int32_t write_datetime(target_group g, bool character_time, int32_t y, int32_t mo, int32_t d, int32_t h, int32_t mi,
                       int32_t s, uint32_t f, char* out, bool character_full) {
  int32_t o = 0;
  if (character_time) {
    put_digits(out, &o, static_cast<uint32_t>(h), 2);
    put_digits(out, &o, static_cast<uint32_t>(mi), 2);
    put_digits(out, &o, static_cast<uint32_t>(s), 2);
    out[o] = 0;
    return o;
  }
  put_digits(out, &o, static_cast<uint32_t>(y), 4);
  put_digits(out, &o, static_cast<uint32_t>(mo), 2);
  put_digits(out, &o, static_cast<uint32_t>(d), 2);
  if (g == TG_TIME || g == TG_STAMP || character_full) {
    put_digits(out, &o, static_cast<uint32_t>(h), 2);
    put_digits(out, &o, static_cast<uint32_t>(mi), 2);
    put_digits(out, &o, static_cast<uint32_t>(s), 2);
  }
  if (g == TG_STAMP || character_full) put_digits(out, &o, f, 9);
  out[o] = 0;
  return o;
}

void today(int32_t* y, int32_t* m, int32_t* d) {
  if (mstime_getlocal_yymmdd(y, m, d) != 0) *y = *m = *d = 0;
}

}  // namespace

int32_t cvt_date_to_literal(int32_t sqltype, const SQL_DATE_STRUCT* v, char* out, msdrv_errindex* index) {
  target_group g = group_of(sqltype);
  out[0] = 0;
  if (g != TG_CHAR && g != TG_DATE && g != TG_TIME && g != TG_STAMP) return 0;
  if (!date_ok(v->year, v->month, v->day)) {
    *index = MSDRV_E_22007;
    return -1;
  }
  return write_datetime(g == TG_CHAR ? TG_DATE : g, false, v->year, v->month, v->day, 0, 0, 0, 0, out, false);
}

int32_t cvt_time_to_literal(int32_t sqltype, const SQL_TIME_STRUCT* v, char* out, msdrv_errindex* index) {
  target_group g = group_of(sqltype);
  out[0] = 0;
  if (g != TG_CHAR && g != TG_DATE && g != TG_TIME && g != TG_STAMP) return 0;
  if (!time_ok(v->hour, v->minute, v->second)) {
    *index = MSDRV_E_22007;
    return -1;
  }
  int32_t y, m, d;
  today(&y, &m, &d);
  return write_datetime(g, g == TG_CHAR, y, m, d, v->hour, v->minute, v->second, 0, out, false);
}

int32_t cvt_timestamp_to_literal(int32_t sqltype, const SQL_TIMESTAMP_STRUCT* v, char* out, msdrv_errindex* index) {
  target_group g = group_of(sqltype);
  out[0] = 0;
  if (g != TG_CHAR && g != TG_DATE && g != TG_TIME && g != TG_STAMP) return 0;
  if (!date_ok(v->year, v->month, v->day) || !time_ok(v->hour, v->minute, v->second)) {
    *index = MSDRV_E_22007;
    return -1;
  }
  /* A part the target has no room for is not dropped: a date keeps no time of day, a time
   * no fraction. */
  if (v->fraction > 999999999u || (g == TG_DATE && (v->hour || v->minute || v->second || v->fraction)) ||
      (g == TG_TIME && v->fraction)) {
    *index = MSDRV_E_22008;
    return -1;
  }
  return write_datetime(g == TG_CHAR ? TG_STAMP : g, false, v->year, v->month, v->day, v->hour, v->minute, v->second,
                        v->fraction, out, g == TG_CHAR);
}

int32_t cvt_datetime_text(int32_t sqltype, const char* text, int32_t len, char* out, msdrv_errindex* index) {
  const target_group g = group_of(sqltype);
  out[0] = 0;
  *index = MSDRV_E_22018;
  if (g != TG_DATE && g != TG_TIME && g != TG_STAMP) return 0;
  cvt_datetime d;
  int32_t cut = 0;
  const int32_t form = cvt_read_datetime_text(text, len, &d, &cut, index);
  if (!form) return 0;
  /* A date has no time of day and a time no date: neither stands for the other. */
  if ((g == TG_DATE && form == CVT_DT_TIME) || (g == TG_TIME && form == CVT_DT_DATE)) {
    *index = MSDRV_E_22018;
    return 0;
  }
  /* A part the target has no room for is dropped only when it is zero. */
  const bool time_of_day = d.hour || d.minute || d.second || d.fraction || cut;
  if ((g == TG_DATE && time_of_day) || (g == TG_TIME && (d.fraction || cut)) || (g == TG_STAMP && cut)) {
    *index = MSDRV_E_22008;
    return 0;
  }
  if (form == CVT_DT_TIME) today(&d.year, &d.month, &d.day);
  *index = MSDRV_E_NONE;
  return write_datetime(g, false, d.year, d.month, d.day, d.hour, d.minute, d.second, d.fraction, out, false);
}

double cvt_numeric_to_double(const SQL_NUMERIC_STRUCT* n) {
  double v = 0, p = 1;
  for (int32_t i = 0; i < SQL_MAX_NUMERIC_LEN; i++) {
    v += n->val[i] * p;
    p *= 256;
  }
  if (n->sign == 0) v = -v;
  for (int32_t s = n->scale; s > 0; s--) v /= 10;
  for (int32_t s = n->scale; s < 0; s++) v *= 10;
  return v;
}

int32_t cvt_numeric_to_text(const SQL_NUMERIC_STRUCT* n, char* out, int32_t size) {
  uint8_t val[SQL_MAX_NUMERIC_LEN];
  memcpy(val, n->val, sizeof val);
  char digits[48];
  int32_t nd = 0;
  bool nonzero = true;
  while (nonzero) {
    /* One division by 10 of the little-endian 128-bit value. */
    uint32_t rem = 0;
    nonzero = false;
    for (int32_t i = SQL_MAX_NUMERIC_LEN - 1; i >= 0; i--) {
      uint32_t x = rem << 8 | val[i];
      val[i] = static_cast<uint8_t>(x / 10);
      rem = x % 10;
      if (val[i]) nonzero = true;
    }
    digits[nd++] = static_cast<char>('0' + rem);
  }
  /* digits[] holds the value's digits, least significant first. */
  bool zero = nd == 1 && digits[0] == '0';
  int32_t scale = n->scale;
  int32_t need = 1 + nd + 2 + (scale > 0 ? scale : -scale);
  if (!out || size < need + 1) return -1;
  int32_t o = 0;
  if (n->sign == 0 && !zero) out[o++] = '-';
  if (scale <= 0) {
    for (int32_t i = nd - 1; i >= 0; i--) out[o++] = digits[i];
    if (!zero)
      for (int32_t i = 0; i < -scale; i++) out[o++] = '0';
  } else {
    int32_t ip = nd - scale;
    if (ip <= 0) out[o++] = '0';
    for (int32_t i = nd - 1; i >= scale; i--) out[o++] = digits[i];
    out[o++] = '.';
    for (int32_t i = 0; i < -ip; i++) out[o++] = '0';
    for (int32_t i = (scale < nd ? scale : nd) - 1; i >= 0; i--) out[o++] = digits[i];
  }
  out[o] = 0;
  return o;
}

char* cvt_round_decimal_text(char* text, int32_t size, int32_t limit, int32_t scale) {
  if (!text || size < 1) return nullptr;
  int32_t len = static_cast<int32_t>(strnlen(text, static_cast<size_t>(size)));
  if (len >= size) return nullptr;
  const char* dot = static_cast<const char*>(memchr(text, '.', static_cast<size_t>(len)));
  /* The integer part's digits; a sign takes none of the limit. */
  int32_t start = 0;
  while (start < len && (text[start] == ' ' || text[start] == '-' || text[start] == '+')) start++;
  int32_t int_len = (dot ? static_cast<int32_t>(dot - text) : len) - start;
  if (int_len > limit) return nullptr;
  if (scale < 1) return text;
  cvt_number t;
  if (!cvt_parse_number(text, len, &t)) return nullptr;
  /* Digits of the value at the wanted scale: integer digits and scale fraction digits,
   * rounded half away from zero on the first digit dropped. */
  char d[160];
  int32_t ip = t.nd + t.exp10;
  if (ip > 100 || scale > 50) return nullptr;
  int32_t total = (ip > 0 ? ip : 0) + scale;
  int32_t first = ip > 0 ? 0 : ip; /* digit index of d[0] in t.digits */
  for (int32_t k = 0; k < total; k++) {
    int32_t at = first + k;
    d[k] = at >= 0 && at < t.nd ? t.digits[at] : '0';
  }
  int32_t next = first + total;
  bool up = next >= 0 && next < t.nd && t.digits[next] >= '5';
  int32_t carry = up ? 1 : 0;
  for (int32_t k = total - 1; k >= 0 && carry; k--) {
    if (d[k] == '9')
      d[k] = '0';
    else {
      d[k]++;
      carry = 0;
    }
  }
  char out[170];
  int32_t o = 0;
  int32_t int_digits = total - scale;
  bool all_zero = !carry;
  for (int32_t k = 0; k < total && all_zero; k++)
    if (d[k] != '0') all_zero = false;
  if (t.negative && !all_zero) out[o++] = '-';
  /* A value that rounds up into a new digit is written whole, never as '*'s. */
  if (carry) out[o++] = '1';
  if (int_digits == 0 && !carry) out[o++] = '0';
  for (int32_t k = 0; k < int_digits; k++) out[o++] = d[k];
  out[o++] = '.';
  for (int32_t k = int_digits; k < total; k++) out[o++] = d[k];
  out[o] = 0;
  if (o + 1 > size) return nullptr;
  memcpy(text, out, static_cast<size_t>(o) + 1);
  return text;
}

const char* cvt_to_literal(cvt_literal_buf lb, int32_t ctype, int32_t sqltype, const void* value, int32_t* length,
                           uint16_t* svcode, msdrv_errindex* index) {
  return cvt_to_literal_sized(lb, ctype, sqltype, 0, 0, value, length, svcode, index);
}

const char* cvt_to_literal_sized(cvt_literal_buf lb, int32_t ctype, int32_t sqltype, int32_t precision, int32_t scale,
                                 const void* value, int32_t* length, uint16_t* svcode, msdrv_errindex* index) {
  int32_t in_len = *length;
  *svcode = SVTYPE_CHARACTER;
  *index = MSDRV_E_NONE;
  *length = 0;
  if (!ensure(lb, kMinBuffer)) {
    *index = MSDRV_E_HY001;
    return nullptr;
  }
  if (ctype == SQL_C_DEFAULT) ctype = sqltype_default_ctype(sqltype);
  if (!value) return nullptr;
  const target_group g = group_of(sqltype);
  conversion c{lb,     g,
               length, svcode,
               index,  g == TG_EXACT && precision > 0 ? precision : 0,
               scale,  sqltype_narrow(sqltype) == SQL_REAL};
  switch (ctype) {
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT: {
      integer_value v = ctype == SQL_C_UTINYINT ? integer_value{false, *static_cast<const uint8_t*>(value)}
                                                : from_signed(*static_cast<const int8_t*>(value));
      return integer_literal(c, v);
    }
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT: {
      uint16_t raw;
      memcpy(&raw, value, 2);
      bool u = ctype == SQL_C_USHORT;
      *svcode = u ? SVTYPE_INTEGER : SVTYPE_SMALLINT;
      integer_value v = u ? integer_value{false, raw} : from_signed(static_cast<int16_t>(raw));
      return c.target == TG_BIN || c.target >= TG_DATE ? none(c) : integer_literal(c, v);
    }
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG: {
      uint32_t raw;
      memcpy(&raw, value, 4);
      bool u = ctype == SQL_C_ULONG;
      /* Unsigned 32-bit values beyond INT32_MAX need the 64-bit type. */
      *svcode = u ? SVTYPE_BIGINT : SVTYPE_INTEGER;
      integer_value v = u ? integer_value{false, raw} : from_signed(static_cast<int32_t>(raw));
      return c.target == TG_BIN || c.target >= TG_DATE ? none(c) : integer_literal(c, v);
    }
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT: {
      uint64_t raw;
      memcpy(&raw, value, 8);
      *svcode = SVTYPE_BIGINT;
      integer_value v = ctype == SQL_C_UBIGINT ? integer_value{false, raw} : from_signed(static_cast<int64_t>(raw));
      return c.target == TG_BIN || c.target >= TG_DATE ? none(c) : integer_literal(c, v);
    }
    case SQL_C_FLOAT:
    case SQL_C_DOUBLE: {
      double d;
      if (ctype == SQL_C_FLOAT) {
        float f;
        memcpy(&f, value, 4);
        d = f;
        *svcode = SVTYPE_REAL;
      } else {
        memcpy(&d, value, 8);
        *svcode = SVTYPE_DOUBLE;
      }
      return floating_literal(c, d, ctype == SQL_C_FLOAT);
    }
    case SQL_C_BIT: {
      if (c.target == TG_NONE || c.target == TG_BIN || c.target >= TG_DATE) return none(c);
      /* A bit is 0 or 1; any other byte is out of its range, never read as 1. */
      const uint8_t bit = *static_cast<const uint8_t*>(value);
      if (bit > 1) return fail(c, MSDRV_E_22003);
      return emit(c, bit ? "1" : "0", 1);
    }
    case SQL_C_NUMERIC: {
      if (c.target == TG_NONE || c.target == TG_BIN || c.target >= TG_DATE) return none(c);
      SQL_NUMERIC_STRUCT n;
      memcpy(&n, value, sizeof n);
      char text[200];
      int32_t len = cvt_numeric_to_text(&n, text, sizeof text);
      if (len < 0) return fail(c, MSDRV_E_22003);
      if (c.target == TG_CHAR) return emit(c, text, len);
      return number_text_literal(c, text, len);
    }
    case SQL_C_CHAR: {
      const char* s = static_cast<const char*>(value);
      int32_t len = char_length(s, in_len);
      if (len < 0) return none(c);
      if (c.target == TG_BIN) *svcode = SVTYPE_BULK;
      return char_literal(c, s, len);
    }
    case SQL_C_WCHAR: {
      const char16_t* w = static_cast<const char16_t*>(value);
      int64_t units = in_len >= 0 ? in_len / 2 : win32_wcslen(w);
      if (units == 0) return none(c);
      if (!surrogates_paired(w, units)) return fail(c, MSDRV_E_22018);
      int64_t need = win32_utf16_to_utf8(w, units, nullptr, 0);
      if (need < 0 || need > INT32_MAX - 1) return fail(c, MSDRV_E_22018);
      if (c.target == TG_BIN) *svcode = SVTYPE_BULK;
      if (c.target != TG_CHAR && c.target != TG_BIN && c.target != TG_NONE) {
        /* Read as a number or a date: the literal is written into the buffer, so the text is
         * held apart. */
        char small[256];
        char* u = need < static_cast<int64_t>(sizeof small) ? small : static_cast<char*>(mssp_get(need + 1));
        if (!u) return fail(c, MSDRV_E_HY001);
        const char* r = nullptr;
        if (win32_utf16_to_utf8(w, units, u, need) < 0) {
          r = fail(c, MSDRV_E_22018);
        } else {
          u[need] = 0;
          r = char_literal(c, u, static_cast<int32_t>(need));
        }
        if (u != small) mssp_free(u);
        return r;
      }
      if (!ensure(lb, static_cast<uint32_t>(need) + 1)) return fail(c, MSDRV_E_HY001);
      char* u = reinterpret_cast<char*>(*lb.buf);
      if (win32_utf16_to_utf8(w, units, u, need) < 0) return fail(c, MSDRV_E_22018);
      u[need] = 0;
      return char_literal(c, u, static_cast<int32_t>(need));
    }
    case SQL_C_BINARY: {
      const uint8_t* b = static_cast<const uint8_t*>(value);
      int32_t len = in_len >= 0 ? in_len : -1;
      if (len < 0) return none(c);
      if (c.target == TG_APPROX) {
        char text[64];
        if (sqltype == SQL_REAL) {
          float f;
          if (len < 4) return fail(c, MSDRV_E_22003);
          memcpy(&f, b, 4);
          return emit(c, text, put_double(text, sizeof text, f, true));
        }
        double d;
        if (len < 8) return fail(c, MSDRV_E_22003);
        memcpy(&d, b, 8);
        return emit(c, text, put_double(text, sizeof text, d, false));
      }
      if (c.target >= TG_DATE) {
        int32_t kind = c.target == TG_DATE ? 0 : c.target == TG_TIME ? 1 : 2;
        int32_t size = kind == 0   ? sizeof(SQL_DATE_STRUCT)
                       : kind == 1 ? sizeof(SQL_TIME_STRUCT)
                                   : sizeof(SQL_TIMESTAMP_STRUCT);
        if (len < size) return fail(c, MSDRV_E_22003);
        return structure_literal(c, kind, b, sqltype);
      }
      return binary_literal(c, b, len);
    }
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP: {
      int32_t kind = ctype == SQL_C_DATE || ctype == SQL_C_TYPE_DATE   ? 0
                     : ctype == SQL_C_TIME || ctype == SQL_C_TYPE_TIME ? 1
                                                                       : 2;
      *svcode = static_cast<uint16_t>(kind == 0 ? SVTYPE_DATE : kind == 1 ? SVTYPE_TIME : SVTYPE_TIMESTAMP);
      if (c.target != TG_CHAR && c.target < TG_DATE) return none(c);
      return structure_literal(c, kind, value, sqltype);
    }
    default:
      return none(c);
  }
}

const char* msdrv_cvt2str(msdrv_stmt* stmt, int32_t ctype, int32_t sqltype, const void* value, uint16_t* svcode,
                          int32_t* length, msdrv_errindex* index) {
  return msdrv_cvt2str_sized(stmt, ctype, sqltype, 0, 0, value, svcode, length, index);
}

const char* msdrv_cvt2str_sized(msdrv_stmt* stmt, int32_t ctype, int32_t sqltype, int32_t precision, int32_t scale,
                                const void* value, uint16_t* svcode, int32_t* length, msdrv_errindex* index) {
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_ENTRY, "[msdrv_cvt2str]\n");
  if (ctype == SQL_C_DEFAULT)
    MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "[CNVT]DEFAULT %d->%d\n", sqltype,
                sqltype_default_ctype(sqltype));
  uint16_t code = 0;
  msdrv_errindex idx = MSDRV_E_NONE;
  int32_t len = length ? *length : SQL_NTS;
  const char* r = cvt_to_literal_sized({&stmt->exec.literal_buf, &stmt->exec.literal_size}, ctype, sqltype, precision,
                                       scale, value, &len, &code, &idx);
  if (idx == MSDRV_E_HY001) {
    stmt->exec.literal_size = 0;
    push_error(MSDRV_HSTMT, stmt, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
  }
  if (svcode) *svcode = code;
  if (length) *length = len;
  if (index) *index = idx;
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_EXIT, "[msdrv_cvt2str]\n");
  return r;
}

bool cvt_pieces_allowed(int32_t ctype, int32_t sqltype) {
  if (ctype == SQL_C_DEFAULT) ctype = sqltype_default_ctype(sqltype);
  if (ctype != SQL_C_CHAR && ctype != SQL_C_WCHAR && ctype != SQL_C_BINARY) return false;
  const target_group g = group_of(sqltype);
  return g == TG_CHAR || g == TG_BIN || g == TG_NONE;
}

const char* cvt2str_plain(msdrv_stmt* stmt, int32_t ctype, int32_t sqltype, const void* value) {
  int32_t len = SQL_NTS;
  msdrv_errindex idx = MSDRV_E_NONE;
  uint16_t code = 0;
  return msdrv_cvt2str(stmt, ctype, sqltype, value, &code, &len, &idx);
}
