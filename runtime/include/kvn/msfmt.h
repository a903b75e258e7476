/* The runtime's own formatter (never the C library's printf): display-width fields,
 * three-digit exponents, positional arguments, bounded output. */
#pragma once
#include "base.h"
#include <stdarg.h>
#ifndef __cplusplus
#include <uchar.h>
#endif

KVN_BEGIN_DECLS

/* A typed argument for the array entry point. A conversion whose kind does not match
 * its argument prints a fixed marker instead of reading the wrong type. */
enum msfmt_argkind { MSFMT_ARG_INT = 0, MSFMT_ARG_STR = 1, MSFMT_ARG_DBL = 2, MSFMT_ARG_PTR = 3, MSFMT_ARG_WSTR = 4 };

typedef struct msfmt_arg {
  int32_t kind;
  int64_t i;     /* MSFMT_ARG_INT */
  double d;      /* MSFMT_ARG_DBL */
  const void* p; /* MSFMT_ARG_STR (UTF-8), MSFMT_ARG_WSTR (UTF-16), MSFMT_ARG_PTR */
} msfmt_arg;

/* Formats fmt with nargs typed arguments into buf (at most len bytes with the NUL,
 * always terminated when len > 0). Returns the length written without the NUL, or -1. */
KVN_API int32_t msfmt_format_args(char* buf, int32_t len, const char* fmt, const msfmt_arg* args, int32_t nargs);
/* (-1: buf NULL, len < 1, fmt NULL, nargs < 0 or args NULL with nargs > 0; a cut output
 * returns the len - 1 bytes it kept.) */

/* What a conversion prints instead of its value when its argument does not fit it: a
 * typed argument of another kind, an argument beyond nargs, two conversions of one format
 * that give one position different types, or an argument beyond the 50 slots. */
#define MSFMT_BADARG "(badarg)"

/* The output function: called with each piece of output in order (never with a NUL). */
typedef void (*msfmt_output_fn)(void* ctx, const char* text, int32_t n);

/* The engine: formats fmt through out (nothing for a NULL fmt). The stream module's
 * printf family of the streams calls these with its own output function. */
KVN_API void msfmt_valist(msfmt_output_fn out, void* ctx, const char* fmt, va_list ap);
KVN_API void msfmt_args(msfmt_output_fn out, void* ctx, const char* fmt, ...);
/* The typed-argument form of the engine (msfmt_format_args into an output function). */
KVN_API void msfmt_format_args_out(msfmt_output_fn out, void* ctx, const char* fmt, const msfmt_arg* args,
                                   int32_t nargs);

/* Into buf of size bytes: at most size - 1 bytes and a NUL (cut without regard to
 * characters); returns the address of the NUL; size < 1 leaves buf untouched and returns
 * it. msfmt_buffer is the unbounded form mended: it is given the size too. */
KVN_API char* msfmt_buffer(char* buf, int32_t size, const char* fmt, ...);
KVN_API char* msfmt_buffer_lim(char* buf, int32_t size, const char* fmt, ...);
KVN_API char* msfmt_buffer_lim_valist(char* buf, int32_t size, const char* fmt, va_list ap);

/* Lays out a digit text of mscv_flt_fx (optional '-', 16 digits; "Infinity" and "NaN" are
 * copied unchanged) with its decimal exponent as one floating conversion: letter 'e', 'E',
 * 'f', 'g' or 'G', or'ed with MSFMT_FLOAT_L for the 'l' defaults (precision 15, T = 16;
 * else 6 and 7); prec < 0 means the default (g: prec <= 0). Writes at most size - 1 bytes
 * and a NUL into out; returns the address of the NUL (out itself for size < 1). */
#define MSFMT_FLOAT_L 0x100
KVN_API char* msfmt_float(char* out, int32_t size, int32_t exp, const char* digits, int32_t prec, int32_t letter,
                          int32_t alt);

/* The kit's own limits, so that no format runs unbounded: a field width counts at
 * most MSFMT_MAX_WIDTH columns; a numeric precision at most MSFMT_MAX_NUMPREC digits; the
 * 51st and later conversions of one format, and conversions of arguments past the 50th,
 * print MSFMT_BADARG and take no argument; %ls text is cut after MSFMT_WIDE_AREA - 1
 * bytes at a character boundary. */
#define MSFMT_MAX_WIDTH 4096
#define MSFMT_MAX_NUMPREC 128
#define MSFMT_MAX_CONV 50
#define MSFMT_WIDE_AREA 4096

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* Inside the runtime: the process-wide Wchar->UTF8 translation record and its mutex, made
 * at the process-level start (level 1; 1, or 0 with an error) and released at
 * the process end (closed when it was opened). */
int32_t msfmt_init_wide(void);
void msfmt_end_wide(void);

/* Inside the runtime: the formatter's hook, its one contact with the codeset module, which
 * gives it from above (mscstrans.cpp): the process-wide Wchar -> UTF8 translation. open: the
 * translation, NULL when it cannot be opened (the error stack is left as it was); convert:
 * nunits units into out (at most size bytes of whole characters, no NUL), the bytes written
 * or -1; close: releases it. */
void* mscstrans_fmt_wide_open(void);
int32_t mscstrans_fmt_wide_convert(void* t, const char16_t* src, int32_t nunits, char* out, int32_t size);
void mscstrans_fmt_wide_close(void* t);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
