/* Byte order and number conversion: big-endian packers used for every integer
 * on the wire and in the message files, integer and float text with numbered errors, the
 * formatter's decimal digits of doubles (mscv_flt_fx) and the portable float form.
 * Plain, reentrant and allocation-free; every signed overflow is done in unsigned
 * arithmetic (the kit's "0x80000000" negation included). */
#include "kvn/mscv.h"

#include <float.h>
#include <math.h>
#include <string.h>

#include "kvn/mserror_post.h"

/* ------------------------------------------------------------------ limits, tables */

static const int16_t k_smin = -32768, k_smax = 32767;
static const int32_t k_imin = INT32_MIN, k_imax = INT32_MAX;
static const uint32_t k_umax = UINT32_MAX;

const int16_t* const mscv_smin = &k_smin;
const int16_t* const mscv_smax = &k_smax;
const int32_t* const mscv_imin = &k_imin;
const int32_t* const mscv_imax = &k_imax;
const int32_t* const mscv_lmin = &k_imin;
const int32_t* const mscv_lmax = &k_imax;
const int32_t* const mscv_uvlmin = &k_imin;
const int32_t* const mscv_uvlmax = &k_imax;
const uint32_t* const mscv_ulmax = &k_umax;
const uint32_t* const mscv_umax = &k_umax;
// Division truncates toward zero, so INT32_MIN / 10 is -214748364 and INT32_MIN % 10 is -8; these
// are the per-digit overflow bounds for building a negative value, as parse_signed computes for
// itself.
const int32_t mscv_mindivibase = INT32_MIN / 10;
const int32_t mscv_mindivlbase = INT32_MIN / 10;
const int32_t mscv_minremibase = INT32_MIN % 10;
const int32_t mscv_minremlbase = INT32_MIN % 10;
// INT32_MAX / 10 is 214748364.
const int32_t mscv_maxdivlbase = INT32_MAX / 10;

// mscv_flt_small[k - 1] is 10^k for k from 1 to 15; each is an exact double, so scaling with this
// table adds no rounding from the table itself.
const double mscv_flt_small[15] = {1e1, 1e2, 1e3, 1e4, 1e5, 1e6, 1e7, 1e8, 1e9, 1e10, 1e11, 1e12, 1e13, 1e14, 1e15};
const double mscv_flt_rsmall[15] = {1e-1, 1e-2,  1e-3,  1e-4,  1e-5,  1e-6,  1e-7, 1e-8,
                                    1e-9, 1e-10, 1e-11, 1e-12, 1e-13, 1e-14, 1e-15};
const int32_t mscv_flt_nsmall = 15;

// Layout of the 8-byte double read by the portable-form routines, with the descending power-of-ten
// steps (big_exp, big, rbig) that apply_power and mscv_flt_fx take largest first.
static const mscv_fpu_desc k_fpu_double = {
    8,
    7,
    0x80,
    7,
    6,
    0x7F,
    4,
    1024,
    1022,
    -1024,
    7,
    {6, 5, 4, 3, 2, 1, 0},
    {4, 8, 8, 8, 8, 8, 8},
    52,
    3,
    512,
    16,
    {0, 0, 0, 0, 0, 0, 0, 0},
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0x7F}, /* 1.7976931348623157e+308 */
    {0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xFF, 0xEF, 0xFF},
    {0, 0, 0, 0, 0, 0, 0x10, 0x00}, /* 2.2250738585072014e-308 */
    {0, 0, 0, 0, 0, 0, 0xF0, 0x7F},
    {0, 0, 0, 0, 0, 0, 0xF0, 0xFF},
    5,
    {256, 128, 64, 32, 16},
    {1e256, 1e128, 1e64, 1e32, 1e16},
    {1e-256, 1e-128, 1e-64, 1e-32, 1e-16},
};

// Same layout for the 4-byte single; only encode and decode can receive it, because apply_power
// and mscv_flt_fx always use the double descriptor.
static const mscv_fpu_desc k_fpu_single = {
    4,
    3,
    0x80,
    3,
    2,
    0x7F,
    7,
    128,
    126,
    -128,
    3,
    {2, 1, 0},
    {7, 8, 8},
    23,
    2,
    64,
    7,
    {0, 0, 0, 0},
    {0xFF, 0xFF, 0x7F, 0x7F}, /* 3.40282347e+38 */
    {0xFF, 0xFF, 0x7F, 0xFF},
    {0, 0, 0x80, 0x00}, /* 1.17549435e-38 */
    {0, 0, 0x80, 0x7F},
    {0, 0, 0x80, 0xFF},
    2,
    {32, 16},
    {1e32, 1e16},
    {1e-32, 1e-16},
};

const mscv_fpu_desc* const mscv_fpu_double = &k_fpu_double;
const mscv_fpu_desc* const mscv_fpu_single = &k_fpu_single;

// The double and single handles share one infinity array and one null array, so these marker
// patterns are the same for both widths.
static const uint8_t k_fpu_inf[8] = {0x7F, 0xFF, 0, 0, 0, 0, 0, 0};
static const uint8_t k_fpu_null[8] = {0x7F, 0xFF, 0x01, 0, 0, 0, 0, 0};
const uint8_t* const mscv_fpu_dinfy = k_fpu_inf;
const uint8_t* const mscv_fpu_sinfy = k_fpu_inf;
const uint8_t* const mscv_fpu_dnull = k_fpu_null;
const uint8_t* const mscv_fpu_snull = k_fpu_null;

/* White space of the string module's character table: tab, LF, VT, FF, CR and space. */
static inline bool is_blank(char c) { return c == ' ' || (c >= '\t' && c <= '\r'); }
// Stops at the terminating NUL because is_blank(0) is false, so text must be NUL-terminated.
static inline const char* skip_blanks(const char* s) {
  while (is_blank(*s)) s++;
  return s;
}

// Each parser below returns nullptr or 0 right after this and leaves *value unwritten.
static void fail(int32_t id) { mserror_reset_seterr(id, 0); }

/* ------------------------------------------------------------------ byte order */

uint8_t* mscv_uint_to_4bytes(uint8_t* out, uint32_t v) {
  // Most significant byte first; returning the advanced pointer lets writes chain, as in p =
  // mscv_uint_to_4bytes(p, a).
  out[0] = (uint8_t)(v >> 24);
  out[1] = (uint8_t)(v >> 16);
  out[2] = (uint8_t)(v >> 8);
  out[3] = (uint8_t)v;
  return out + 4;
}

// Writes the two's complement pattern, so -1 becomes FF FF FF FF.
uint8_t* mscv_int_to_4bytes(uint8_t* out, int32_t v) { return mscv_uint_to_4bytes(out, (uint32_t)v); }

// Only the low 16 bits are written; 0x12345 gives 23 45.
uint8_t* mscv_uint_to_2bytes(uint8_t* out, uint32_t v) {
  out[0] = (uint8_t)(v >> 8);
  out[1] = (uint8_t)v;
  return out + 2;
}

uint8_t* mscv_int64_to_8bytes(uint8_t* out, int64_t v) {
  uint64_t u = (uint64_t)v;
  // Fills from the last byte backward, so out[0] receives the top byte.
  for (int i = 7; i >= 0; i--) {
    out[i] = (uint8_t)u;
    u >>= 8;
  }
  return out + 8;
}

// Widened through uintptr_t; with 32-bit pointers the four high bytes are zero.
uint8_t* mscv_voidp_to_8bytes(uint8_t* out, const void* v) { return mscv_int64_to_8bytes(out, (int64_t)(uintptr_t)v); }

// in must hold four readable bytes; nothing checks the length.
const uint8_t* mscv_4bytes_to_uint(uint32_t* v, const uint8_t* in) {
  *v = (uint32_t)in[0] << 24 | (uint32_t)in[1] << 16 | (uint32_t)in[2] << 8 | in[3];
  return in + 4;
}

// Reinterprets the pattern, so FF FF FF FF reads back as -1.
const uint8_t* mscv_4bytes_to_int(int32_t* v, const uint8_t* in) {
  uint32_t u;
  in = mscv_4bytes_to_uint(&u, in);
  *v = (int32_t)u;
  return in;
}

const uint8_t* mscv_2bytes_to_uint(uint32_t* v, const uint8_t* in) {
  *v = (uint32_t)in[0] << 8 | in[1];
  return in + 2;
}

const uint8_t* mscv_8bytes_to_int64(int64_t* v, const uint8_t* in) {
  uint64_t u = 0;
  for (int i = 0; i < 8; i++) u = u << 8 | in[i];
  *v = (int64_t)u;
  return in + 8;
}

const uint8_t* mscv_8bytes_to_voidp(void** v, const uint8_t* in) {
  int64_t i;
  in = mscv_8bytes_to_int64(&i, in);
  *v = (void*)(uintptr_t)(uint64_t)i;
  return in;
}

/* ------------------------------------------------------------------ integer to text */

static char* utext(char* buf, uint64_t v, int32_t base) {
  // Hex digits are written in lowercase.
  static const char digits[] = "0123456789abcdef";
  // Any other base, 2 or 0 included, falls back to decimal.
  if (base != 8 && base != 16) base = 10;
  // Digits come out least significant first into tmp and are then copied reversed; tmp must hold
  // the longest case, 22 octal digits for a 64-bit value.
  char tmp[MSCV_INT_TEXT_SIZE];
  int n = 0;
  // A do-while, so zero still yields "0".
  do {
    tmp[n++] = digits[v % (uint32_t)base];
    v /= (uint32_t)base;
  } while (v != 0);
  while (n > 0) *buf++ = tmp[--n];
  *buf = 0;
  // Returns the position of the terminating NUL so a caller can append more text.
  return buf;
}

char* mscv_i64x(char* buf, int64_t value) {
  uint64_t mag = (uint64_t)value;
  if (value < 0) {
    *buf++ = '-';
    // Traced for INT64_MIN: the unsigned value is 2^63, and 0 - 2^63 wraps to 2^63 again, printed
    // as 9223372036854775808.
    mag = 0 - mag; /* the minimum value included */
  }
  return utext(buf, mag, 10);
}

// Signed values are always written in decimal; only the unsigned forms take a base.
char* mscv_ix(char* buf, int32_t value) { return mscv_i64x(buf, value); }
char* mscv_lx(char* buf, int32_t value) { return mscv_i64x(buf, value); }
char* mscv_ux(char* buf, uint32_t value, int32_t base) { return utext(buf, value, base); }
char* mscv_lux(char* buf, uint32_t value, int32_t base) { return utext(buf, value, base); }
char* mscv_u64x(char* buf, uint64_t value, int32_t base) { return utext(buf, value, base); }

/* ------------------------------------------------------------------ text to integer */

static int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  return -1;
}

/* The signed prefix parser for 32 or 64 bits (bits = 32 or 64). The value is returned in
 * *out as the two's complement bit pattern of that width. */
static const char* parse_signed(uint64_t* out, const char* text, int bits) {
  // A null text counts as having no digits.
  if (text == nullptr) {
    fail(MSCV_ERR_NO_DIGITS);
    return nullptr;
  }
  const char* s = skip_blanks(text);
  bool neg = false;
  // Only one sign is taken; "+-5" then fails for lack of a digit.
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  const uint64_t mask = bits == 64 ? UINT64_MAX : UINT32_MAX;
  // In the hex branch, leading zeros are skipped before counting, so 0x00000000FFFFFFFF fits 32
  // bits; the digits form a bit pattern, so 0xFFFFFFFF gives -1.
  if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    s += 2;
    const char* start = s;
    while (*s == '0') s++;
    uint64_t v = 0;
    int n = 0;
    for (int d; (d = hexval(*s)) >= 0; s++) {
      // More than bits / 4 significant digits (8 or 16) is too large.
      if (++n > bits / 4) {
        fail(MSCV_ERR_TOO_LARGE);
        return nullptr;
      }
      v = v << 4 | (uint64_t)d;
    }
    // "0x" with no hex digit fails, but "0x0" passes because the zero loop moved s.
    if (s == start) {
      fail(MSCV_ERR_NO_DIGITS);
      return nullptr;
    }
    // Negation acts on the pattern too: -0x1 yields 0xFFFFFFFF for 32 bits.
    if (neg) v = (0 - v) & mask; /* 0x80000000 negates to itself, without overflow */
    *out = v;
    return s;
  }
  // A decimal number needs a digit right after the optional sign.
  if (*s < '0' || *s > '9') {
    fail(MSCV_ERR_NO_DIGITS);
    return nullptr;
  }
  /* Accumulated as a negative number so that the minimum is reachable; the overflow test
   * before each step is against the minimum divided by 10 and its remainder. */
  const int64_t min = bits == 64 ? INT64_MIN : INT32_MIN;
  // For 32 bits, mindiv is -214748364 and minrem is -8.
  const int64_t mindiv = min / 10, minrem = min % 10;
  int64_t acc = 0;
  for (; *s >= '0' && *s <= '9'; s++) {
    int64_t d = *s - '0';
    // Traced: with acc at -214748364, the digit 8 passes (-8 is not below -8) and acc becomes
    // -2147483648; the digit 9 is refused.
    if (acc < mindiv || (acc == mindiv && -d < minrem)) {
      fail(neg ? MSCV_ERR_TOO_SMALL : MSCV_ERR_TOO_LARGE);
      return nullptr;
    }
    acc = acc * 10 - d;
  }
  // A positive text that reached the minimum, such as 2147483648, is one past the maximum.
  if (!neg && acc == min) {
    fail(MSCV_ERR_TOO_LARGE);
    return nullptr;
  }
  uint64_t v = (uint64_t)acc;
  // acc is at most zero, so unsigned negation restores the magnitude: acc -5 becomes 5.
  if (!neg) v = 0 - v;
  *out = v & mask;
  return s;
}

const char* mscv_xi(int32_t* value, const char* text) {
  uint64_t v;
  const char* end = parse_signed(&v, text, 32);
  // On failure *value keeps its old contents.
  if (end != nullptr) *value = (int32_t)(uint32_t)v;
  return end;
}

const char* mscv_xl(int32_t* value, const char* text) { return mscv_xi(value, text); }

const char* mscv_xi64(int64_t* value, const char* text) {
  uint64_t v;
  const char* end = parse_signed(&v, text, 64);
  if (end != nullptr) *value = (int64_t)v;
  return end;
}

// Takes no sign and no 0x prefix; a digit not valid in the base ends the scan, so "129" in base 8
// reads 10 and stops at the 9.
const char* mscv_xu(uint32_t* value, const char* text, int32_t base) {
  if (base != 8 && base != 16) base = 10;
  if (text == nullptr) {
    fail(MSCV_ERR_NO_DIGITS);
    return nullptr;
  }
  const char* s = skip_blanks(text);
  // For base 10, maxdiv is 429496729 and maxrem is 5.
  const uint32_t maxdiv = UINT32_MAX / (uint32_t)base, maxrem = UINT32_MAX % (uint32_t)base;
  uint32_t v = 0;
  const char* start = s;
  for (int d; (d = hexval(*s)) >= 0 && d < base; s++) {
    if (v > maxdiv || (v == maxdiv && (uint32_t)d > maxrem)) {
      fail(MSCV_ERR_TOO_LARGE);
      return nullptr;
    }
    v = v * (uint32_t)base + (uint32_t)d;
  }
  if (s == start) {
    fail(MSCV_ERR_NO_DIGITS);
    return nullptr;
  }
  *value = v;
  return s;
}

// Turns a prefix parser's end pointer into 1 or 0: a failed parse or any non-blank character after
// the number gives 0.
static int32_t only_blanks_follow(const char* end) {
  if (end == nullptr) return 0;
  if (*skip_blanks(end) != 0) {
    fail(MSCV_ERR_INVALID_CHAR);
    return 0;
  }
  return 1;
}

// These accept a whole string only; leading and trailing blanks are allowed.
int32_t mscv_ai(int32_t* value, const char* text) { return only_blanks_follow(mscv_xi(value, text)); }
int32_t mscv_al(int32_t* value, const char* text) { return only_blanks_follow(mscv_xl(value, text)); }
int32_t mscv_ai64(int64_t* value, const char* text) { return only_blanks_follow(mscv_xi64(value, text)); }

/* ------------------------------------------------------------------ text to double */

static bool match_nocase(const char* s, const char* word) {
  // word must be lowercase; OR-ing 0x20 folds ASCII capitals, and the NUL ending s never matches a
  // letter, so a short s fails.
  for (; *word; s++, word++)
    if ((*s | 0x20) != *word) return false;
  return true;
}

/* Applies 10^power to acc in the kit's fixed steps, refusing overflow and subnormal results. */
static bool apply_power(double* acc, int64_t power) {
  const mscv_fpu_desc* d = &k_fpu_double;
  // Exponents past the largest step are refused before any arithmetic.
  if (power >= d->max_pow_step) {
    fail(MSCV_ERR_FLT_OVERFLOW);
    return false;
  }
  if (power <= -d->max_pow_step) {
    fail(MSCV_ERR_FLT_UNDERFLOW);
    return false;
  }
  double v = *acc;
  bool up = power > 0;
  int64_t left = up ? power : -power;
  int i = 0;
  // Traced for power 300: step 256, then i advances to 32 for the 44 left, then 12 is taken from
  // mscv_flt_small[11]; i never moves back because the steps descend.
  while (left > 0) {
    double p;
    int64_t k;
    // Since left is at least 16 and the smallest big step is 16, the inner loop always finds a
    // step.
    if (left >= 16) {
      while (d->big_exp[i] > left) i++;
      k = d->big_exp[i];
      p = d->big[i];
    } else {
      k = left;
      p = mscv_flt_small[k - 1];
    }
    if (up) {
      // Tested before multiplying, so v never reaches infinity.
      if (v > DBL_MAX / p) {
        fail(MSCV_ERR_FLT_OVERFLOW);
        return false;
      }
      v *= p;
    } else {
      // A quotient below DBL_MIN, the smallest normal double, is refused, so subnormal results
      // fail as underflow.
      if (v < DBL_MIN * p) {
        fail(MSCV_ERR_FLT_UNDERFLOW);
        return false;
      }
      v /= p;
    }
    left -= k;
  }
  *acc = v;
  return true;
}

// Accepts blanks, a sign, then "inf" or "infinity", a 0x integer, or decimal digits with an
// optional point and exponent, then only blanks; returns 1 after writing *value, or 0 with the
// error set.
int32_t mscv_flt_af(double* value, const char* text) {
  if (text == nullptr) {
    fail(MSCV_ERR_NO_DIGITS);
    return 0;
  }
  const char* s = skip_blanks(text);
  bool neg = false;
  if (*s == '+' || *s == '-') neg = *s++ == '-';
  double result;
  if (match_nocase(s, "infinity") || match_nocase(s, "inf")) {
    // "infin" matches "inf", leaves "in" behind and then fails as an invalid character.
    s += match_nocase(s, "infinity") ? 8 : 3;
    result = HUGE_VAL;
  } else if (s[0] == '0' && (s[1] == 'x' || s[1] == 'X')) {
    int32_t iv;
    // The sign is already consumed, so "-0x10" parses 0x10 as a 32-bit value and is negated at the
    // end.
    s = mscv_xl(&iv, s);
    if (s == nullptr) return 0;
    result = iv;
  } else {
    /* value = acc x 10^(first - counted + exponent), where first is the decimal exponent
     * of the first significant digit (value = 0.d1d2.. x 10^first) and counted is the
     * number of digits gathered into acc. */
    double acc = 0;
    // Up to 9 digits gather in group, and 999999999 fits in 32 bits, so acc is scaled by at most
    // 10^9 per fold.
    uint32_t group = 0;
    int32_t glen = 0;
    // held counts zeros after a significant digit and adds them only when a nonzero digit follows,
    // so "1000" gives acc 1, counted 1, first 4 and a power of 3.
    int64_t counted = 0, first = 0, held = 0;
    bool sig = false, full = false, any = false, frac = false;
    auto add_group = [&]() {
      if (glen == 0) return;
      double scaled = acc * mscv_flt_small[glen - 1];
      double sum = scaled + group;
      // When adding the group no longer changes the sum, precision is spent; the group is dropped
      // without counting it, and first still advances for later integer digits, so the magnitude
      // stays right.
      if (group != 0 && sum == scaled) {
        full = true; /* this group and every later digit only count as powers of ten */
      } else {
        acc = sum;
        counted += glen;
      }
      group = 0;
      glen = 0;
    };
    auto add_digit = [&](uint32_t dg) {
      if (full) return;
      group = group * 10 + dg;
      if (++glen == 9) add_group();
    };
    for (;; s++) {
      // A second point ends the number, so "1.2.3" fails on the remaining ".3".
      if (*s == '.' && !frac) {
        frac = true;
        continue;
      }
      if (*s < '0' || *s > '9') break;
      any = true;
      uint32_t dg = (uint32_t)(*s - '0');
      if (!sig) {
        if (dg == 0) {
          // Traced for "0.005": first becomes -2, the 5 leaves it there, counted is 1, and the
          // power is -2 - 1 = -3.
          if (frac) first--; /* zeros between the point and the first significant digit */
          continue;
        }
        sig = true;
      }
      // Traced for "12.5": first is 2 and acc is 125 with counted 3, so the power is -1.
      if (!frac) first++;
      if (dg == 0) {
        held++;
        continue;
      }
      for (; held > 0; held--) add_digit(0);
      add_digit(dg);
    }
    // Texts such as "." or "e5" have no digit.
    if (!any) {
      fail(MSCV_ERR_NO_DIGITS);
      return 0;
    }
    add_group();
    int32_t exponent = 0;
    if (*s == 'e' || *s == 'E') {
      // Only 32-bit exponents are read; a larger one fails as too large or too small.
      s = mscv_xi(&exponent, s + 1); /* blanks, a sign and even 0x are accepted */
      if (s == nullptr) return 0;
    }
    // All-zero digits give +0.0 whatever the sign or exponent, so "-0" yields positive zero.
    if (!sig) {
      result = 0.0;
      neg = false;
    } else {
      // Summed in 64 bits, so a 32-bit exponent plus the digit counts cannot overflow.
      if (!apply_power(&acc, (int64_t)exponent + first - counted)) return 0;
      result = acc;
    }
  }
  // Holds for all three branches: only blanks may follow.
  if (*skip_blanks(s) != 0) {
    fail(MSCV_ERR_INVALID_CHAR);
    return 0;
  }
  *value = neg ? -result : result;
  return 1;
}

/* ------------------------------------------------------------------ double to digits */

static char* put_digits(char* buf, uint32_t v, int n) {
  // Writes exactly n digits right to left, zero-padded; higher digits of v are dropped.
  for (int i = n - 1; i >= 0; i--) {
    buf[i] = (char)('0' + v % 10);
    v /= 10;
  }
  return buf + n;
}

// Writes 16 digits d1..d16 read as 0.d1..d16 x 10^exp, after a '-' for negative values; NaN and
// infinity are words and zero is a run of zeros, each with exp 1.
char* mscv_flt_fx(int32_t* exp, char* buf, double value) {
  *exp = 1;
  if (value != value) { /* not a number: left to the implementer */
    memcpy(buf, "NaN", 4);
    return buf + 3;
  }
  if (value < 0) {
    *buf++ = '-';
    value = -value;
  }
  if (value == HUGE_VAL) {
    memcpy(buf, "Infinity", 9);
    return buf + 8;
  }
  if (value == 0) {
    memset(buf, '0', 17);
    buf[17] = 0;
    return buf + 17;
  }
  const mscv_fpu_desc* d = &k_fpu_double;
  int32_t e = 0;
  /* Into [1, 10^16): halving steps from 256, the reciprocals for large values. */
  if (value >= 1) {
    for (int i = 0; i < d->nbig; i++)
      if (value >= d->big[i]) {
        value *= d->rbig[i];
        e += d->big_exp[i];
      }
  } else {
    // Small values are multiplied up while below each reciprocal step, leaving them in [10^-16, 1)
    // before the final 10^16.
    for (int i = 0; i < d->nbig; i++)
      if (value < d->rbig[i]) {
        value *= d->big[i];
        e -= d->big_exp[i];
      }
    value *= 1e16; /* from [10^-16, 1) */
    e -= 16;
  }
  while (value < 1) { /* only when a reciprocal step rounded just below 1 */
    value *= 10;
    e--;
  }
  // n ends as the count of integer digits, at most 16 because value is below 10^16.
  int n = 1;
  while (n <= 15 && value >= mscv_flt_small[n - 1]) n++;
  e += n;
  /* To [10^8, 10^9): the 9 integer digits and 7 fraction digits give the 16. */
  if (n < 9)
    value *= mscv_flt_small[9 - n - 1];
  else if (n > 9)
    value /= mscv_flt_small[n - 9 - 1];
  // Rounds at the 16th digit by adding just over half a unit of the seventh fraction digit; a
  // carry to 10^9 is divided back and raises e, so 999999999.99999995 becomes 100000000.0 with e
  // one higher.
  value += 5.1e-8;
  if (value >= 1e9) {
    value /= 10;
    e++;
  }
  uint32_t ip = (uint32_t)value;
  // The fraction times 10^7, truncated, gives the last 7 digits.
  uint32_t fp = (uint32_t)((value - ip) * 1e7);
  buf = put_digits(buf, ip, 9);
  buf = put_digits(buf, fp, 7);
  *buf = 0;
  *exp = e;
  return buf;
}

// 16 matches the digits mscv_flt_fx writes, and 3 covers three-digit exponents up to 308.
int32_t mscv_flt_get_dprec(void) { return 16; }
int32_t mscv_flt_get_sprec(void) { return 7; }
int32_t mscv_flt_get_dexpndigits(void) { return 3; }

/* ------------------------------------------------------------------ portable float form */

static int32_t exp_field(const uint8_t* v, const mscv_fpu_desc* d) {
  // The exponent spans two bytes: the high byte is masked, joined to the low byte and shifted past
  // the fraction bits that share it.
  uint32_t two = (uint32_t)(v[d->exp_hi_byte] & d->exp_hi_mask) << 8 | v[d->exp_lo_byte];
  return (int32_t)(two >> d->exp_shift);
}

// Groups are read in order, the first being most significant, each masked to its group_bits.
static void frac_to_bits(uint64_t* bits, const uint8_t* v, const mscv_fpu_desc* d) {
  uint64_t f = 0;
  for (int g = 0; g < d->ngroups; g++) {
    uint32_t b = v[d->group_byte[g]] & ((1u << d->group_bits[g]) - 1);
    f = f << d->group_bits[g] | b;
  }
  *bits = f;
}

// Inverse of frac_to_bits, starting from the last group; bits outside each mask, such as exponent
// bits in a shared byte, are kept.
static void bits_to_frac(uint8_t* v, uint64_t f, const mscv_fpu_desc* d) {
  for (int g = d->ngroups - 1; g >= 0; g--) {
    uint32_t m = (1u << d->group_bits[g]) - 1;
    v[d->group_byte[g]] = (uint8_t)((v[d->group_byte[g]] & ~m) | (f & m));
    f >>= d->group_bits[g];
  }
}

// Splits value into a sign, an exponent rebased on MSCV_FPU_EXP_BIAS and left-aligned fraction
// bits; frac is cleared first, so the special cases return with it zero.
void mscv_fpu_encode(int32_t* sign, int32_t* exponent, uint8_t* frac, int32_t fsize, const uint8_t* value,
                     const mscv_fpu_desc* d) {
  if (fsize > 0) memset(frac, 0, (size_t)fsize);
  *sign = (value[d->sign_byte] & d->sign_mask) != 0;
  // Infinities are matched as whole byte patterns.
  if (memcmp(value, d->pinf, (size_t)d->size) == 0 || memcmp(value, d->ninf, (size_t)d->size) == 0) {
    *exponent = MSCV_FPU_EXP_INF;
    return;
  }
  // A value equal byte for byte to d->zero gets exponent 0.
  if (memcmp(value, d->zero, (size_t)d->size) == 0) {
    *exponent = 0;
    return;
  }
  int32_t field = exp_field(value, d);
  uint64_t f;
  frac_to_bits(&f, value, d);
  // The all-ones exponent field, built from the mask and shift.
  const int32_t field_max = (int32_t)(((uint32_t)d->exp_hi_mask << 8 | 0xFF) >> d->exp_shift);
  if (field == field_max) {
    /* NaN (infinity was taken above): an exponent of our own that decodes back. */
    *exponent = MSCV_FPU_EXP_NAN;
  } else {
    *exponent = field - d->bias + MSCV_FPU_EXP_BIAS;
  }
  /* The fraction bits, most significant first, as many as the buffer holds. */
  for (int i = 0; i < d->frac_bits && i / 8 < fsize; i++)
    if (f >> (d->frac_bits - 1 - i) & 1) frac[i / 8] |= (uint8_t)(0x80 >> (i % 8));
}

// Inverse of mscv_fpu_encode; fraction bits past frac_bits beyond the first are ignored, and that
// first one rounds up.
void mscv_fpu_decode(uint8_t* value, const mscv_fpu_desc* d, int32_t sign, int32_t exponent, const uint8_t* frac,
                     int32_t fsize) {
  if (exponent == 0) {
    memcpy(value, d->zero, (size_t)d->size);
    return;
  }
  if (exponent == MSCV_FPU_EXP_INF) {
    memcpy(value, sign ? d->ninf : d->pinf, (size_t)d->size);
    return;
  }
  // Bits past the buffer read as zero.
  const int64_t avail = (int64_t)(fsize > 0 ? fsize : 0) * 8;
  auto bit = [&](int64_t i) -> uint64_t { return i < avail ? (uint64_t)(frac[i / 8] >> (7 - i % 8) & 1) : 0; };
  uint64_t f = 0;
  for (int i = 0; i < d->frac_bits; i++) f = f << 1 | bit(i);
  memset(value, 0, (size_t)d->size);
  const int32_t field_max = (int32_t)(((uint32_t)d->exp_hi_mask << 8 | 0xFF) >> d->exp_shift);
  int32_t field;
  if (exponent == MSCV_FPU_EXP_NAN) {
    if (f == 0) f = (uint64_t)1 << (d->frac_bits - 1); /* keep it a NaN */
    field = field_max;
  } else {
    int64_t e = exponent;
    if (bit(d->frac_bits)) {
      f++;
      // Traced: an all-ones fraction plus one wraps to zero and raises the exponent, as 1.11..1
      // becomes 10.0.
      if (f >> d->frac_bits) { /* carry out of the fraction */
        f &= ((uint64_t)1 << d->frac_bits) - 1;
        e++;
      }
    }
    int64_t p = e - MSCV_FPU_EXP_BIAS;
    // Below emin the result is d->zero and the sign is not applied; above emax it is the signed
    // infinity.
    if (p < d->emin) {
      memcpy(value, d->zero, (size_t)d->size);
      return;
    }
    if (p > d->emax) {
      memcpy(value, sign ? d->ninf : d->pinf, (size_t)d->size);
      return;
    }
    field = (int32_t)(p + d->bias);
  }
  uint32_t two = (uint32_t)field << d->exp_shift;
  value[d->exp_hi_byte] = (uint8_t)((two >> 8) & d->exp_hi_mask);
  value[d->exp_lo_byte] = (uint8_t)two;
  bits_to_frac(value, f, d);
  // The sign is set last because the memset cleared every bit.
  if (sign) value[d->sign_byte] |= d->sign_mask;
}

// Compares two portable-form records of two sign and exponent bytes and fsize fraction bytes; null
// marks sort first and equal each other, then sign, exponent and fraction bytes decide.
int32_t mscv_fpu_cmp(const uint8_t* a, const uint8_t* b, int32_t fsize) {
  // 15 exponent bits from the first two bytes; the sign is the top bit of byte 0.
  auto expo = [](const uint8_t* x) { return (int32_t)(x[0] & 0x7F) << 8 | x[1]; };
  auto is_null = [&](const uint8_t* x) { return expo(x) == MSCV_FPU_EXP_INF && fsize > 0 && x[2] != 0; };
  bool na = is_null(a), nb = is_null(b);
  if (na || nb) return na && nb ? 0 : na ? -1 : 1;
  int sa = a[0] >> 7, sb = b[0] >> 7;
  // A negative record sorts before a positive one.
  if (sa != sb) return sa ? -1 : 1;
  int r = 0;
  int32_t ea = expo(a), eb = expo(b);
  if (ea != eb) {
    r = ea < eb ? -1 : 1;
  } else {
    for (int32_t i = 0; i < fsize && r == 0; i++)
      if (a[2 + i] != b[2 + i]) r = a[2 + i] < b[2 + i] ? -1 : 1;
  }
  // For negatives the larger magnitude is the smaller number, so the result is reversed.
  return sa ? -r : r;
}
