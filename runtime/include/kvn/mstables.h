/* The runtime's constant tables: the character-type and ASCII case-mapping tables that the
 * string routines and parsers use, and the platform labels of variable-file label blocks. */
#pragma once
#include "base.h"

KVN_BEGIN_DECLS

/* Bits of mstables_char_type, indexed by an unsigned byte. */
#define MSTABLES_UPPER 0x01 /* upper-case letters, '_' and bytes 80-FF */
#define MSTABLES_LOWER 0x02 /* lower-case letters and bytes 80-FF */
#define MSTABLES_DIGIT 0x04
#define MSTABLES_PUNCT 0x08
#define MSTABLES_TAB 0x10
#define MSTABLES_VSPACE 0x20 /* LF, VT, FF, CR */
#define MSTABLES_SPACE 0x40
#define MSTABLES_HEX 0x80 /* a-f, A-F */
#define MSTABLES_WHITE (MSTABLES_TAB | MSTABLES_VSPACE | MSTABLES_SPACE)

KVN_API extern const uint8_t mstables_char_type[256];
KVN_API extern const uint8_t mstables_char_lc[256];
KVN_API extern const uint8_t mstables_char_uc[256];

/* The labels of this build searched in a label block, in order, ended by NULL. */
KVN_API extern const char* const mstables_syslabels[];

/* 1 when the byte c is white space (tab, LF, VT, FF, CR, space). */
static inline int32_t mstables_is_white(unsigned char c) { return (mstables_char_type[c] & MSTABLES_WHITE) != 0; }

KVN_END_DECLS
