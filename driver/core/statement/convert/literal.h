/* Conversion of application values (every ODBC C type) to the server's literal texts, with
 * the server data type code each literal is sent as. Used by parameter sending, data at
 * execution, positioned and bulk operations; the fetch cache uses the decimal rounding. */
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include "diag_codes.h"

struct msdrv_stmt;

/* Where converted literals are written: a heap buffer (mssp) and its size, grown as a
 * value needs; the statement's literal_buf and literal_size. */
struct cvt_literal_buf {
  uint8_t** buf;
  uint32_t* size;
};

/* The conversion itself, free of any handle. value: the application's value; *length on
 * entry its octet length (SQL_NTS for NUL-terminated character and wide data), on return
 * the literal's length in bytes (0: the pair has no conversion, an empty literal).
 * *svcode: the server data type code of the literal, which says how the server reads it (a
 * date/time literal carries the code of its form). *index: MSDRV_E_NONE; or MSDRV_E_01S07 as a warning
 * when a fraction was cut (the literal holds what is left); or with a NULL result an error
 * the caller posts with SQL_ERROR: MSDRV_E_22003 (a value beyond the target's range, or
 * binary data shorter than its target type, a bit other than 0 or 1), MSDRV_E_22007 (an
 * invalid date or time structure), MSDRV_E_22008 (a date/time part the target has no room
 * for, a fraction beyond 999999999, a date/time text field out of range), MSDRV_E_22018
 * (text that is no number or date/time, wide text with a lone surrogate), MSDRV_E_HY001. A changed value is never
 * returned without its index. Returns the literal (in the buffer, or the application's own
 * bytes for pass-through), or NULL (also for a NULL value, with MSDRV_E_NONE). */
const char* cvt_to_literal(cvt_literal_buf lb, int32_t ctype, int32_t sqltype, const void* value, int32_t* length,
                           uint16_t* svcode, msdrv_errindex* index);
/* The same for a target whose precision and scale are known: an exact (decimal) target of
 * precision 1 or more takes at most precision - scale integer digits (22003) and scale
 * fraction digits (the rest cut, 01S07). Precision 0 leaves the digits unchecked. */
const char* cvt_to_literal_sized(cvt_literal_buf lb, int32_t ctype, int32_t sqltype, int32_t precision, int32_t scale,
                                 const void* value, int32_t* length, uint16_t* svcode, msdrv_errindex* index);

/* cvt_to_literal into the statement's literal buffer; HY001 is posted on the statement
 * here, every other index is left to the caller. */
const char* msdrv_cvt2str(msdrv_stmt* stmt, int32_t ctype, int32_t sqltype, const void* value, uint16_t* svcode,
                          int32_t* length, msdrv_errindex* index);
/* msdrv_cvt2str for a target of a known precision and scale (cvt_to_literal_sized). */
const char* msdrv_cvt2str_sized(msdrv_stmt* stmt, int32_t ctype, int32_t sqltype, int32_t precision, int32_t scale,
                                const void* value, uint16_t* svcode, int32_t* length, msdrv_errindex* index);
/* Whether a value of the C type may come in more than one piece of data at execution:
 * character and binary data for a character or binary target (or one without a type). */
bool cvt_pieces_allowed(int32_t ctype, int32_t sqltype);
/* msdrv_cvt2str of a NUL-terminated value, code and warning dropped (positioned and bulk
 * operations measure the literal as text). */
const char* cvt2str_plain(msdrv_stmt* stmt, int32_t ctype, int32_t sqltype, const void* value);

/* Date, time and timestamp structures to the literal of an SQL type: "YYYYMMDD",
 * "hhmmss" (character target), "YYYYMMDDhhmmss", or the 23 digits with nanoseconds.
 * out holds 24 bytes. Returns the literal's length (0 for a target without a form), or -1
 * with *index MSDRV_E_22007 for invalid fields or MSDRV_E_22008 for a fraction beyond 999999999
 * or a part the target drops that is not zero (a timestamp's time of day for a date, its
 * fraction for a time).
 * A time without a date takes today's local date. */
int32_t cvt_date_to_literal(int32_t sqltype, const SQL_DATE_STRUCT* d, char* out, msdrv_errindex* index);
int32_t cvt_time_to_literal(int32_t sqltype, const SQL_TIME_STRUCT* t, char* out, msdrv_errindex* index);
int32_t cvt_timestamp_to_literal(int32_t sqltype, const SQL_TIMESTAMP_STRUCT* ts, char* out, msdrv_errindex* index);

/* A date/time written as text (len bytes; the forms cvt_read_datetime_text reads) to the
 * digits of an SQL date, time or timestamp literal; a time of day alone takes today's date.
 * out holds 24 bytes. Returns the length (8, 14 or 23), or 0 with the reason in *index:
 * MSDRV_E_22018 for text that is no date or time (or a time for a date, a date for a time),
 * MSDRV_E_22008 for a field out of range or a part the target has no room for that is not
 * zero (a time of day for a date, a fraction for a time, fraction digits beyond nanoseconds). */
int32_t cvt_datetime_text(int32_t sqltype, const char* text, int32_t len, char* out, msdrv_errindex* index);

double cvt_numeric_to_double(const SQL_NUMERIC_STRUCT* n);
/* The exact decimal text of a numeric structure into out (size bytes): the length, or -1
 * when it does not fit. */
int32_t cvt_numeric_to_text(const SQL_NUMERIC_STRUCT* n, char* out, int32_t size);

/* Rewrites a decimal text in place (size bytes) with scale fraction digits, rounded half
 * away from zero. NULL when the integer part has more than limit digits, when the text is
 * not a number or the result does not fit size; the text unchanged for scale < 1. */
char* cvt_round_decimal_text(char* text, int32_t size, int32_t limit, int32_t scale);
