/* Calling contract of the codeset translator plug-ins: the status bits and every
 * mstranslate_<from>_to_<to> function the six plug-ins export. The runtime's loader binds
 * them by name from the plug-in the table of contents names; the plug-ins and their tests include this. */
#ifndef MSTRANSLATE_H
#define MSTRANSLATE_H

#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define TRANS_UNMAPPED 0x0001    /* a character had no mapping and was replaced */
#define TRANS_BAD_INPUT 0x0010   /* stopped before an invalid or incomplete sequence */
#define TRANS_INPUT_LEFT 0x0100  /* stopped with input left whose next byte (unit) is not 0 */
#define TRANS_SAME_BUFFER 0x1000 /* set by the runtime only, never by a plug-in */

#if defined(__GNUC__)
#define MSTRANSLATE_EXPORT __attribute__((visibility("default")))
#else
#define MSTRANSLATE_EXPORT
#endif

/* Converts src[0..srclen) into dst[0..dstsize); sets *consumed, *produced and *status;
 * returns 1 when *status is 0, else 0. */
typedef int32_t (*mstranslate_fn)(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, int32_t* consumed,
                                  int32_t* produced, int32_t* status);

#define MSTRANSLATE_DECLARE(name)                                                                    \
  MSTRANSLATE_EXPORT int32_t name(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, \
                                  int32_t* consumed, int32_t* produced, int32_t* status)

/* xlat_kanji_a */
MSTRANSLATE_DECLARE(mstranslate_sjis_to_utf8);
MSTRANSLATE_DECLARE(mstranslate_sjis_to_wchar);
MSTRANSLATE_DECLARE(mstranslate_utf8_to_sjis);
MSTRANSLATE_DECLARE(mstranslate_wchar_to_sjis);
/* xlat_kanji_b */
MSTRANSLATE_DECLARE(mstranslate_euc_jp_to_sjis);
MSTRANSLATE_DECLARE(mstranslate_sjis_to_euc_jp);
/* xlat_kanji_c */
MSTRANSLATE_DECLARE(mstranslate_euc_jp_to_utf8);
MSTRANSLATE_DECLARE(mstranslate_utf8_to_euc_jp);
/* xlat_unicode */
MSTRANSLATE_DECLARE(mstranslate_utf8_to_wchar);
MSTRANSLATE_DECLARE(mstranslate_wchar_to_utf8);
/* xlat_hanzi */
MSTRANSLATE_DECLARE(mstranslate_euc_cn_to_utf8);
MSTRANSLATE_DECLARE(mstranslate_utf8_to_euc_cn);
/* xlat_western */
MSTRANSLATE_DECLARE(mstranslate_latin1_to_utf8);
MSTRANSLATE_DECLARE(mstranslate_utf8_to_latin1);

#ifdef __cplusplus
}
#endif

#endif /* MSTRANSLATE_H */
