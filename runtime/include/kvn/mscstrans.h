/* Open codeset translations: text between two codeset ids, through the OS code-page
 * converters (the OS kind) or through a translator plug-in named by the table of contents
 * library toc.so in <installation>/nls/translate (the plug-in kind). Used by the formatter
 * (%lc, %ls), the driver's per-connection translation and the login fields. */
#pragma once
#include "base.h"
#ifndef __cplusplus
#include <uchar.h>
#endif

KVN_BEGIN_DECLS

#define MSCSTRANS_MAGIC 0x0AEF5679u
#define MSCSTRANS_KIND_PLUGIN 0u
#define MSCSTRANS_KIND_OS 1u

/* Status bits of a conversion (the plug-ins set the first three). */
#define MSCSTRANS_TRANS_UNMAPPED 0x0001    /* a character was replaced */
#define MSCSTRANS_TRANS_BAD_INPUT 0x0010   /* invalid or incomplete input */
#define MSCSTRANS_TRANS_INPUT_LEFT 0x0100  /* input left over */
#define MSCSTRANS_TRANS_SAME_BUFFER 0x1000 /* source equals destination */

/* A plug-in's conversion function: src[0..srclen) into dst[0..dstsize); always sets
 * consumed, produced and status; 1 when status is 0. srclen 0 means "no limit" to a
 * plug-in, so the runtime never passes it. */
typedef int32_t (*mstrans_fn)(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, int32_t* consumed,
                              int32_t* produced, int32_t* status);

/* Converter record filled by toc.so (names are toc.so's strings, valid until it is
 * released); the two function pointers are the runtime's. Fixed layout: 80 bytes on
 * 64-bit systems. */
typedef struct mstrans_cvset {
  int32_t from_id;
  int32_t to_id;
  const char* forward_name;  /* from -> to, or NULL */
  const char* backward_name; /* to -> from, or NULL */
  const char* file_name;     /* plug-in file, a plain name in the translate directory */
  double forward_ratio;      /* worst output bytes per input byte */
  double backward_ratio;
  uint32_t from_min;
  uint32_t to_min;
  uint32_t from_max;
  uint32_t to_max;
  mstrans_fn forward_fn;
  mstrans_fn backward_fn;
} mstrans_cvset;

#if UINTPTR_MAX == 0xFFFFFFFFFFFFFFFFu
#ifdef __cplusplus
static_assert(offsetof(mstrans_cvset, to_id) == 4, "cvset layout");
static_assert(offsetof(mstrans_cvset, forward_name) == 8, "cvset layout");
static_assert(offsetof(mstrans_cvset, backward_name) == 16, "cvset layout");
static_assert(offsetof(mstrans_cvset, file_name) == 24, "cvset layout");
static_assert(offsetof(mstrans_cvset, forward_ratio) == 32, "cvset layout");
static_assert(offsetof(mstrans_cvset, backward_ratio) == 40, "cvset layout");
static_assert(offsetof(mstrans_cvset, from_min) == 48, "cvset layout");
static_assert(offsetof(mstrans_cvset, to_min) == 52, "cvset layout");
static_assert(offsetof(mstrans_cvset, from_max) == 56, "cvset layout");
static_assert(offsetof(mstrans_cvset, to_max) == 60, "cvset layout");
static_assert(offsetof(mstrans_cvset, forward_fn) == 64, "cvset layout");
static_assert(offsetof(mstrans_cvset, backward_fn) == 72, "cvset layout");
static_assert(sizeof(mstrans_cvset) == 80, "cvset layout");
#endif
#endif

/* The two entries of toc.so. find: nonzero when it knows a translation between the two
 * ids (either order), the record filled for from -> to. get_trlist: its records and
 * their number. */
typedef int32_t (*mstrans_find_cvset_fn)(int32_t from, int32_t to, mstrans_cvset* record);
typedef const mstrans_cvset* (*mstrans_get_trlist_fn)(int32_t* count);
#define MSTRANS_TOC_FILE "toc.so"
#define MSTRANS_FIND_CVSET "mstrans_find_cvset"
#define MSTRANS_GET_TRLIST "mstrans_get_trlist"

/* An open translation, owned by its caller (often static). Not locked: the owner
 * serialises its use. */
typedef struct mscstrans_trans {
  uint32_t magic;
  uint32_t kind;
  uint32_t from_id;
  uint32_t to_id;
  uint32_t from_cp; /* OS kind */
  uint32_t to_cp;
  void* library; /* plug-in kind */
  mstrans_fn forward;
  mstrans_fn backward;
  double forward_ratio;
  double backward_ratio;
  uint32_t from_min;
  uint32_t to_min;
  uint32_t from_max;
  uint32_t to_max;
} mscstrans_trans;

/* A growable result of string conversion. result may point past a removed byte-order
 * mark; length counts the converted text without its terminator. */
typedef struct mscstrans_strbuf {
  char* result;
  char* alloc; /* accounted heap */
  uint32_t capacity;
  uint32_t length;
} mscstrans_strbuf;

/* Zeroes t and sets the magic; 0 for NULL. */
KVN_API int32_t mscstrans_init_trans(mscstrans_trans* t);
/* The identity translation: no functions, ratios 1.0, sizes 1. */
KVN_API void mscstrans_set_default_trans(mscstrans_trans* t);
/* Opens from -> to into an initialised record (closing an open plug-in translation in it
 * first); 1, or 0 (16525, 16528, 16529, 16530, 16531, 16532 replace the error stack; no
 * magic, no installation directory or a codeset without code page push nothing). */
KVN_API int32_t mscstrans_open_trans(int32_t from, int32_t to, mscstrans_trans* t);
/* Unloads the plug-in of a plug-in translation and initialises the record again. */
KVN_API void mscstrans_close_trans(mscstrans_trans* t);
/* One conversion, direction 0 forward, 1 backward: nonzero for success; *produced bytes
 * written into dst (never more than dstsize), *status as above. A translation without a
 * function for the direction copies when it is an identity and fails otherwise (status
 * 0); a zero srclen converts nothing and succeeds. */
KVN_API int32_t mscstrans_cs1_cs2(mscstrans_trans* t, int32_t direction, const void* src, int32_t srclen, void* dst,
                                  int32_t dstsize, int32_t* produced, int32_t* status);
/* Converts a terminated string (srclen -1, else at most srclen bytes of it) into b,
 * kept or resized by the rule of needed = (length + 2) x ratio; the result is terminated
 * (two 0 bytes for a Wchar target). 1, or 0. A text whose only fault is a replaced
 * character converts (1) with status TRANS_UNMAPPED. */
KVN_API int32_t mscstrans_cs1_cs2_str_ex(mscstrans_trans* t, int32_t direction, const void* src, int32_t srclen,
                                         mscstrans_strbuf* b, int32_t* status);
KVN_API void mscstrans_strbuf_init(mscstrans_strbuf* b);
KVN_API void mscstrans_strbuf_destroy(mscstrans_strbuf* b);
/* The ids toc.so can translate codeset to or from, in its list order; at most max are
 * written (out NULL counts them all). 0 without an installation directory, toc.so or its
 * list function. */
KVN_API int32_t mscstrans_get_translist(int32_t codeset, int32_t* out, int32_t max);

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* mscstrans_fmt_wide_*, the formatter's translation: declared with its hook in msfmt.h. */

/* The translate directory <installation>/nls/translate in a heap block (mssp_free it);
 * NULL without an installation directory. */
char* mscstrans_translate_dir(void);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
