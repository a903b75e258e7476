/* UTF-8 and UTF-16 text of the OS layer: the kit's own converter. Ill-formed input never
 * fails a conversion: each maximal ill-formed piece becomes U+FFFD; surrogate pairs are kept.
 * Wide text is UTF-16LE in char16_t units. Used by the OS layer, the wide entries and tools. */
#pragma once
#include "base.h"
#ifndef __cplusplus
#include <uchar.h>
#endif

KVN_BEGIN_DECLS

/* A new UTF-16 copy of a UTF-8 text (freed with mssp_free); "" gives an empty string;
 * NULL for a NULL text or when memory runs out. */
KVN_API char16_t* win32_MultiByteToWideChar(const char* text);
/* The reverse, with the same rules. */
KVN_API char* win32_WideCharToMultiByte(const char16_t* text);
/* As win32_MultiByteToWideChar: paths keep their '/' separators on this system. */
KVN_API char16_t* win32_MultiBytePathToWideCharPath(const char* path);

/* Counted conversions. srclen is in source units, -1 for a NUL-terminated source (the NUL
 * is not converted). Returns the number of output units the whole source needs (no NUL
 * added). With dst, at most dstsize units are written; when the result does not fit the
 * return is -1 (dst then holds a cut prefix). dst NULL only measures. */
KVN_API int64_t win32_utf8_to_utf16(const char* src, int64_t srclen, char16_t* dst, int64_t dstsize);
KVN_API int64_t win32_utf16_to_utf8(const char16_t* src, int64_t srclen, char* dst, int64_t dstsize);
/* Length of a NUL-terminated UTF-16 text in units. */
KVN_API int64_t win32_wcslen(const char16_t* text);

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* Inside the runtime: 1 when len bytes of text are well-formed UTF-8. */
int32_t win32_utf8_valid(const char* text, int64_t len);
/* Decodes one code point from s[0..len) (len > 0); stores the bytes used in *used.
 * Ill-formed input gives 0xFFFD and uses its maximal ill-formed piece. */
uint32_t win32_utf8_decode(const unsigned char* s, int64_t len, int32_t* used);
/* Copies len bytes of UTF-8 with each ill-formed piece replaced by U+FFFD; the same
 * measuring and sizing rules as the counted conversions (bytes, no NUL added). */
int64_t win32_utf8_sanitize(const char* src, int64_t len, char* dst, int64_t dstsize);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
