/* Byte order and number conversion: big-endian packers for the wire and the
 * message files, integer and floating-point text in both directions with numbered errors,
 * the decimal digits of doubles used by the formatter, and the portable float form. */
#pragma once
#include "base.h"

KVN_BEGIN_DECLS

/* Error ids pushed (after a reset of the stack) by the parsers. */
#define MSCV_ERR_INVALID_CHAR 16051
#define MSCV_ERR_NO_DIGITS 16052
#define MSCV_ERR_TOO_LARGE 16053
#define MSCV_ERR_FLT_OVERFLOW 16054
#define MSCV_ERR_TOO_SMALL 16055
#define MSCV_ERR_FLT_UNDERFLOW 16056

/* Buffer sizes that always suffice (the text and its NUL). */
#define MSCV_INT_TEXT_SIZE 24 /* any integer formatter, 64-bit octal included */
#define MSCV_FLT_TEXT_SIZE 24 /* mscv_flt_fx: '-' and 17 digits, "Infinity", "NaN" */

/* ---- Exported limits and tables (data exports: each limit a pointer to the value). ---- */
KVN_API extern const int16_t* const mscv_smin;
KVN_API extern const int16_t* const mscv_smax;
KVN_API extern const int32_t* const mscv_imin;
KVN_API extern const int32_t* const mscv_imax;
KVN_API extern const int32_t* const mscv_lmin;
KVN_API extern const int32_t* const mscv_lmax;
KVN_API extern const int32_t* const mscv_uvlmin;
KVN_API extern const int32_t* const mscv_uvlmax;
KVN_API extern const uint32_t* const mscv_ulmax;
KVN_API extern const uint32_t* const mscv_umax;
KVN_API extern const int32_t mscv_mindivibase; /* -214748364 */
KVN_API extern const int32_t mscv_mindivlbase; /* -214748364 */
KVN_API extern const int32_t mscv_minremibase; /* -8 */
KVN_API extern const int32_t mscv_minremlbase; /* -8 */
KVN_API extern const int32_t mscv_maxdivlbase; /* 214748364 */

KVN_API extern const double mscv_flt_small[15];  /* 10^1 .. 10^15 */
KVN_API extern const double mscv_flt_rsmall[15]; /* 10^-1 .. 10^-15 */
KVN_API extern const int32_t mscv_flt_nsmall;    /* 15 */

/* ---- Float format descriptors ---- */
#define MSCV_FPU_MAXGROUPS 7
#define MSCV_FPU_MAXBIG 5

typedef struct mscv_fpu_desc {
  int32_t size;      /* bytes of the machine value: 8 or 4 */
  int32_t sign_byte; /* index of the byte holding the sign */
  uint8_t sign_mask;
  int32_t exp_hi_byte; /* index of the exponent's high byte */
  int32_t exp_lo_byte; /* and of its low byte */
  uint8_t exp_hi_mask; /* mask of the high byte */
  int32_t exp_shift;   /* right shift of the two bytes */
  int32_t bias;        /* B */
  int32_t emax;
  int32_t emin;
  int32_t ngroups; /* fraction groups, most significant first */
  int32_t group_byte[MSCV_FPU_MAXGROUPS];
  int32_t group_bits[MSCV_FPU_MAXGROUPS];
  int32_t frac_bits;    /* 52 or 23 */
  int32_t exp_digits;   /* exponent digits in text: 3 or 2 */
  int32_t max_pow_step; /* largest decimal power step: 512 or 64 */
  int32_t sig_digits;   /* significant decimal digits: 16 or 7 */
  /* Value patterns in machine byte order (little-endian on this build). */
  uint8_t zero[8];
  uint8_t max[8];
  uint8_t nmax[8];
  uint8_t min_normal[8];
  uint8_t pinf[8];
  uint8_t ninf[8];
  int32_t nbig;                     /* powers in the tables below: 5 or 2 */
  int32_t big_exp[MSCV_FPU_MAXBIG]; /* 256, 128, 64, 32, 16 (single: 32, 16) */
  double big[MSCV_FPU_MAXBIG];      /* 10^big_exp[i] */
  double rbig[MSCV_FPU_MAXBIG];     /* 10^-big_exp[i] */
} mscv_fpu_desc;

KVN_API extern const mscv_fpu_desc* const mscv_fpu_double;
KVN_API extern const mscv_fpu_desc* const mscv_fpu_single;
/* Packed portable forms (8 bytes): infinity 7F FF 00.., NULL 7F FF 01 00... */
KVN_API extern const uint8_t* const mscv_fpu_dinfy;
KVN_API extern const uint8_t* const mscv_fpu_sinfy;
KVN_API extern const uint8_t* const mscv_fpu_dnull;
KVN_API extern const uint8_t* const mscv_fpu_snull;

/* The portable exponent the kit gives a NaN: below the 32767 of infinity and NULL, so it
 * orders above every finite value, and decodes back. */
#define MSCV_FPU_EXP_NAN 32766
#define MSCV_FPU_EXP_INF 32767
#define MSCV_FPU_EXP_BIAS 16384

/* ---- Byte order: most significant byte first; unaligned. A packer returns the address
 * just behind what it wrote, an unpacker stores through its first argument and returns
 * the address just behind what it read. ---- */
KVN_API uint8_t* mscv_int_to_4bytes(uint8_t* out, int32_t value);
KVN_API uint8_t* mscv_uint_to_4bytes(uint8_t* out, uint32_t value);
KVN_API uint8_t* mscv_uint_to_2bytes(uint8_t* out, uint32_t value); /* the low 16 bits */
KVN_API uint8_t* mscv_int64_to_8bytes(uint8_t* out, int64_t value);
/* Linux x86-64: the whole 64-bit pointer (the x86 build stored 32 bits in bytes 4-7). */
KVN_API uint8_t* mscv_voidp_to_8bytes(uint8_t* out, const void* value);
KVN_API const uint8_t* mscv_4bytes_to_int(int32_t* value, const uint8_t* in);
KVN_API const uint8_t* mscv_4bytes_to_uint(uint32_t* value, const uint8_t* in);
KVN_API const uint8_t* mscv_2bytes_to_uint(uint32_t* value, const uint8_t* in);
KVN_API const uint8_t* mscv_8bytes_to_int64(int64_t* value, const uint8_t* in);
KVN_API const uint8_t* mscv_8bytes_to_voidp(void** value, const uint8_t* in);

/* ---- Integer to text: digits and a NUL into buf (MSCV_INT_TEXT_SIZE bytes always
 * suffice); the address of the NUL is returned. Base 8, 16 or 10 (any other means 10). */
KVN_API char* mscv_ix(char* buf, int32_t value);
KVN_API char* mscv_lx(char* buf, int32_t value);
KVN_API char* mscv_i64x(char* buf, int64_t value);
KVN_API char* mscv_ux(char* buf, uint32_t value, int32_t base);
KVN_API char* mscv_lux(char* buf, uint32_t value, int32_t base);
KVN_API char* mscv_u64x(char* buf, uint64_t value, int32_t base);

/* ---- Text to integer. Prefix parsers: the address of the first byte not used, or NULL
 * with an error on the stack (the value is then not written). Whole-text parsers: 1, or
 * 0 with an error; a 16051 for trailing characters leaves the prefix's value written. */
KVN_API const char* mscv_xi(int32_t* value, const char* text);
KVN_API const char* mscv_xl(int32_t* value, const char* text);
KVN_API const char* mscv_xi64(int64_t* value, const char* text);
KVN_API const char* mscv_xu(uint32_t* value, const char* text, int32_t base);
KVN_API int32_t mscv_ai(int32_t* value, const char* text);
KVN_API int32_t mscv_al(int32_t* value, const char* text);
KVN_API int32_t mscv_ai64(int64_t* value, const char* text);

/* ---- Floating point ---- */
/* The whole text (blanks after it allowed) as a double: 1, or 0 with an error. */
KVN_API int32_t mscv_flt_af(double* value, const char* text);
/* The value's 16 significant digits (optional '-' first) into buf (MSCV_FLT_TEXT_SIZE
 * bytes), with *exp such that value = 0.d1..d16 x 10^exp; zero gives 17 zeros and 1,
 * infinity "Infinity" and 1, NaN "NaN" and 1. Returns the address of the NUL. */
KVN_API char* mscv_flt_fx(int32_t* exp, char* buf, double value);
KVN_API int32_t mscv_flt_get_dprec(void);
KVN_API int32_t mscv_flt_get_sprec(void);
KVN_API int32_t mscv_flt_get_dexpndigits(void);

/* Portable form of a machine value (desc->size bytes, machine byte order): sign 0 or 1,
 * exponent biased by 16384 (0 zero, 32767 infinity), fraction bits most significant
 * first into frac (fsize bytes, zero-filled). */
KVN_API void mscv_fpu_encode(int32_t* sign, int32_t* exponent, uint8_t* frac, int32_t fsize, const uint8_t* value,
                             const mscv_fpu_desc* desc);
/* The machine value (desc->size bytes) of a portable form. */
KVN_API void mscv_fpu_decode(uint8_t* value, const mscv_fpu_desc* desc, int32_t sign, int32_t exponent,
                             const uint8_t* frac, int32_t fsize);
/* Order of two packed forms (byte 0: sign bit 7 and the exponent's high 7 bits; byte 1:
 * the exponent's low 8 bits; fsize fraction bytes follow): -1, 0 or 1. NULL is lowest. */
KVN_API int32_t mscv_fpu_cmp(const uint8_t* a, const uint8_t* b, int32_t fsize);

KVN_END_DECLS
