/* Conversion of server value texts (numbers in decimal, dates and times as digit strings,
 * character data as UTF-8, binary data raw) into the application's C types. Called for
 * bound columns, SQLGetData and output parameters; it posts nothing itself. */
#pragma once

#include <sql.h>
#include <stdint.h>

#include "diag_codes.h"

struct msdrv_stmt;

/* Decimal text of a number as digits and a power of ten: value = digits x 10^exp10. */
struct cvt_number {
  int32_t negative;
  int32_t has_point, has_exponent;
  int32_t nd; /* significant digits kept in digits[], leading zeros dropped */
  int32_t exp10;
  int32_t dropped_nonzero; /* digits beyond digits[] that were not all '0' */
  char digits[64];
  const char* begin; /* the number without blanks, for the double parser */
  const char* end;
};
/* Reads text[0..len) as [blanks][sign]digits[.digits][e[sign]digits][blanks]: 1, or 0
 * when it is not a number. */
int32_t cvt_parse_number(const char* text, int32_t len, cvt_number* out);

/* One value into the application's buffer.
 * target, ctype, buflen: the application's buffer, its C type and its length in bytes.
 * source, avail: the value's bytes that the cache holds from the current read position
 *   (avail <= 0: the value is NULL); text values may end with a NUL before avail.
 * svcode: the column's server data type code; scale: its decimal digits (fraction digits of
 *   times and timestamps).
 * total: for the long kinds the value's length remaining from the read position, or
 *   SQL_NO_TOTAL (-4) when the server gave none; ignored for the other kinds.
 * Out: *length for the length/indicator (SQL_NULL_DATA, SQL_NO_TOTAL or the length of the
 *   whole remaining value in the C type's unit); *used the source bytes taken, by which
 *   the caller advances its read position; *errindex MSDRV_E_NONE or the error index the caller posts
 *   with the returned code (22003, 22007, 22018, 07006, 01004, 01S07).
 * stmt only selects the trace and may be NULL. Nothing is allocated. */
SQLRETURN msdrv_copy_data_to_user(msdrv_stmt* stmt, void* target, int32_t ctype, int32_t buflen, int32_t* length,
                                  int32_t* used, msdrv_errindex* errindex, const char* source, int32_t avail,
                                  int32_t svcode, int32_t scale, int32_t total);

/* The same for a value known not to be NULL: source NULL is NULL, avail 0 an empty value
 * (an empty long text is no number or date: 22018). app_precision and app_scale are the
 * application record's for SQL_C_NUMERIC: both 0 keep the value's own scale; otherwise the
 * value is scaled to app_scale (01S07 when digits are cut) within app_precision digits
 * (22003 beyond). */
SQLRETURN msdrv_copy_value_to_user(msdrv_stmt* stmt, void* target, int32_t ctype, int32_t buflen, int32_t app_precision,
                                   int32_t app_scale, int32_t* length, int32_t* used, msdrv_errindex* errindex,
                                   const char* source, int32_t avail, int32_t svcode, int32_t scale, int32_t total);

/* Direct routes for fixed-size numbers, picked once per column: a plain number text goes
 * straight into the buffer; anything else takes msdrv_copy_value_to_user. */
enum cvt_route : int32_t {
  CVT_ROUTE_GENERAL = 0,
  CVT_ROUTE_I8,
  CVT_ROUTE_U8,
  CVT_ROUTE_I16,
  CVT_ROUTE_U16,
  CVT_ROUTE_I32,
  CVT_ROUTE_U32,
  CVT_ROUTE_I64,
  CVT_ROUTE_U64,
  CVT_ROUTE_FLOAT,
  CVT_ROUTE_DOUBLE,
};
/* The route of a server type read as a C type (CVT_ROUTE_GENERAL when there is none). */
int32_t cvt_route_of(int32_t svcode, int32_t ctype);
/* A value that is not NULL (n bytes of text) along a direct route: 1 when written, with
 * *length the C type's size, exactly as msdrv_copy_value_to_user would write it without a
 * diagnostic; 0 when the value needs the general routine (nothing written). */
int32_t cvt_copy_direct(int32_t route, void* target, const char* source, int32_t n, int32_t* length);

/* n bytes as 2n upper-case hexadecimal digits and a NUL (target holds 2n + 1). */
void bytes_to_hex(char* target, const uint8_t* source, int32_t n);
/* The same in UTF-16 (target holds 2n + 1 units). */
void bytes_to_hex_wide(char16_t* target, const uint8_t* source, int32_t n);

/* A date/time digit text of len bytes: YYYYMMDD, YYYYMMDDhhmmss, the latter with 1-9
 * fraction digits (scaled to nanoseconds), or hh:mm:ss (today's local date). 1, or 0 with
 * every field 0 when the text has none of these forms. Field ranges are not checked. */
int32_t cvt_parse_datetime_digits(const char* text, int32_t len, int32_t* year, int32_t* month, int32_t* day,
                                  int32_t* hour, int32_t* minute, int32_t* second, uint32_t* fraction);

/* A date, time or timestamp written as text, the one reader of such text for parameters
 * and for character columns read as date/time structures: yyyy-mm-dd, hh:mm:ss[.f...] or
 * both with one blank between, bare or in the escape forms {d '...'}, {t '...'}, {ts '...'}
 * (the escape names the form), blanks (and trailing NULs) around. Returns the form
 * (CVT_DT_DATE, CVT_DT_TIME, CVT_DT_TIMESTAMP) with the fields the text has (the others 0);
 * fraction digits past the ninth are cut (*cut 1 when one of them was not 0). 0 with *index
 * MSDRV_E_22018 for text that is none of these, MSDRV_E_22008 for a field out of its range
 * (month 13, February 30th, hour 24, second 60). */
struct cvt_datetime {
  int32_t year, month, day, hour, minute, second;
  uint32_t fraction;
};
enum : int32_t { CVT_DT_DATE = 1, CVT_DT_TIME = 2, CVT_DT_TIMESTAMP = 3 };
int32_t cvt_read_datetime_text(const char* text, int32_t len, cvt_datetime* out, int32_t* cut, msdrv_errindex* index);

/* A number text written within limit characters into target (limit + 1 bytes with the
 * NUL): as it stands, without its exponent where that reads better, with its fraction cut
 * (*cut = 1), or with a shortened mantissa. Returns the length the whole text would take
 * (>= the length written), or -1 when a digit of the integer part would be lost (target then
 * holds ""): whole digits are never cut, in either form. */
int32_t cvt_fit_number_text(const char* text, int32_t len, char* target, int32_t limit, int32_t* cut);
