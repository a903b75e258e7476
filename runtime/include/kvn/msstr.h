/* UTF-8 aware string routines of the runtime. Multi-byte characters are stepped over by
 * their lead byte: C0-DF two bytes, E0-EF three, F0-F7 four, anything else one; a sequence
 * cut by the terminator ends before it. White space is tab, LF, VT, FF, CR and space. */
#pragma once
#include "base.h"

KVN_BEGIN_DECLS

/* Display width: 1 for each printable or white-space ASCII byte (tab, LF, VT, FF and CR
 * count 1), 2 for each multi-byte character (any character whose first byte is 80 or
 * above), -1 for a backspace (0x08), 0 for other control bytes. */
KVN_API int32_t msstr_length_disp(const char* s);
/* The same over the characters that start within the first max bytes. */
KVN_API int32_t msstr_nlength_disp(const char* s, int32_t max);

/* The first character that is not white space. */
KVN_API const char* msstr_head(const char* s);
/* Just past the last character that is not white space (s itself when all is white). */
KVN_API const char* msstr_tail(const char* s);
/* 1 when s is NULL, empty or only white space. */
KVN_API int32_t msstr_qspace(const char* s);
/* 1 when s begins with prefix; 0 when either is NULL or empty. */
KVN_API int32_t msstr_headeq(const char* s, const char* prefix);
/* First occurrence of t in s starting at a character boundary; s when t is empty; NULL
 * when none (or either is NULL). msstr_dindex compares ASCII letters case-insensitively. */
KVN_API const char* msstr_index(const char* s, const char* t);
KVN_API const char* msstr_dindex(const char* s, const char* t);
/* The n-th occurrence of t counted from the end (n >= 1); NULL when n < 1, t is empty,
 * t is longer than s, or there are fewer than n occurrences. */
KVN_API const char* msstr_rindex(const char* s, const char* t, int32_t n);
/* Length in bytes, at most max (0 for max < 0). */
KVN_API int32_t msstr_nlength(const char* s, int32_t max);
/* Number of characters; msstr_nlength_ch counts those that start within max bytes. */
KVN_API int32_t msstr_length_ch(const char* s);
KVN_API int32_t msstr_nlength_ch(const char* s, int32_t max);
/* Copies at most n bytes, stopping after src's terminator when that comes within them
 * (otherwise dst is not terminated). Returns dst plus the bytes written; nothing is
 * written for n <= 0. */
KVN_API char* msstr_ncopy(char* dst, const char* src, int32_t n);
/* Copies the whole characters of src that fit in max bytes and a terminator (dst holds
 * max + 1 bytes); returns the terminator's position. */
KVN_API char* msstr_ncopy_ch(char* dst, const char* src, int32_t max);
/* 0 for NULL, empty, only white space, or (whole string, any case) n, no, off, false;
 * 1 otherwise. */
KVN_API int32_t msstr_parse_str_boolean(const char* s);
/* 1 when s is a valid login name or password: allowed ASCII characters only, bytes of 80
 * and above only as whole well-formed sequences; an empty string is valid, NULL is not.
 * A login name may not begin with a blank. */
KVN_API int32_t msstr_check_login(const char* s);
KVN_API int32_t msstr_check_passwd(const char* s);

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* Inside the runtime: the display width of the character at s (not at its NUL) and its
 * length in bytes through *nbytes (a sequence cut by a NUL ends before the NUL). */
int32_t msstr_char_disp(const char* s, int32_t* nbytes);
/* Inside the runtime: the length in bytes of the character at s (not at its NUL). */
int32_t msstr_char_len(const char* s);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
