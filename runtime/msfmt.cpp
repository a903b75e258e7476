/* The runtime's own formatter: every text of the kit is made here, never by the
 * C library's printf. Fields are measured in display columns, floats go
 * through mscv_flt_fx. One engine feeds an output function; the buffer forms,
 * the typed-argument form (used by the error stack) and later the streams sit on it.
 * Every work area is bounded: nothing is written past a caller's size. */
#include "kvn/msfmt.h"

#include <atomic>
#include <string.h>

#include "kvn/mscv.h"
#include "kvn/msstr.h"
#include "kvn/msthread.h"

namespace {

/* Argument slot types, in the formatter's own numbering (0: nothing typed it, read as an int). */
enum : uint8_t {
  T_NONE = 0,
  T_CHAR = 1,
  T_STR = 2,
  T_DBL = 3,
  T_INT = 4,
  T_LONG = 5,
  T_UINT = 6,
  T_ULONG = 7,
  T_I64 = 8,
  T_U64 = 9,
  T_PTR = 10,
  T_WCHAR = 11,
  T_WSTR = 12
};

struct Slot {
  uint8_t type;
  int64_t i; /* integer types, sign- or zero-extended from their width */
  double d;
  const void* p;
};

/* One conversion of a format. */
struct Conv {
  char sign;    /* 0, ' ' or '+' */
  bool alt;     /* '#' */
  bool left;    /* '-' */
  char pad;     /* ' ' or '0' */
  int32_t warg; /* argument of a '*' width, or -1 */
  int32_t width;
  int32_t parg; /* argument of a '*' precision, or -1 */
  int32_t prec; /* -1 when none */
  int32_t arg;  /* -1: takes none (a conversion cut by the end of the format) */
  char letter;  /* 0 for a letter that is no conversion */
  uint8_t lmod; /* 0, 1 for 'l', 2 for "ll" */
  bool pct;     /* the letter was '%': it is printed after the (empty) conversion */
};

constexpr int32_t kSlots = 50;    /* argument slots of one format */
constexpr int32_t kNumArea = 512; /* digits of one number: float fixed form of 1e308 with
                                        MSFMT_MAX_NUMPREC decimals and a sign fits */
constexpr const char* kConvLetters = "diuoxXcsQpeEfgG";

inline int32_t lead_len(unsigned char c) {
  return c >= 0xC0 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF7 ? 4 : 1;
}

/* End of the literal run at p: up to the next '%' or the end; a UTF-8 lead byte carries its
 * whole sequence, so a '%' inside a multi-byte character never starts a conversion. */
const char* text_run_end(const char* p) {
  while (*p && *p != '%') {
    int32_t n = lead_len(static_cast<unsigned char>(*p++));
    for (int32_t i = 1; i < n && *p; i++) p++;
  }
  return p;
}

int32_t read_num(const char** pp) {
  const char* p = *pp;
  int32_t v = 0;
  for (; *p >= '0' && *p <= '9'; p++)
    if (v < 100000000) v = v * 10 + (*p - '0'); /* saturates; clamped by the user */
  *pp = p;
  return v;
}

/* "*" or "*N$": the argument index, or -1 when p is not at a '*'. */
int32_t read_star(const char** pp, int32_t* next) {
  const char* p = *pp;
  if (*p != '*') return -1;
  if (p[1] >= '1' && p[1] <= '9' && p[2] == '$') {
    *pp = p + 3;
    return p[1] - '1';
  }
  *pp = p + 1;
  return (*next)++;
}

/* Parses the conversion after a '%'; returns where the scan of the format goes on. */
const char* parse_conv(const char* p, Conv* c, int32_t* next) {
  *c = Conv{0, false, false, ' ', -1, 0, -1, -1, -1, 0, 0, false};
  int32_t pos = -1;
  if (p[0] >= '1' && p[0] <= '9' && p[1] == '$') {
    pos = p[0] - '1';
    p += 2;
  }
  /* At most one of ' ', '#', '+', then at most one of '-', '0', in that order. */
  if (*p == ' ' || *p == '+') {
    c->sign = *p++;
  } else if (*p == '#') {
    c->alt = true;
    p++;
  }
  if (*p == '-') {
    c->left = true;
    p++;
  } else if (*p == '0') {
    c->pad = '0';
    p++;
  }
  c->warg = read_star(&p, next);
  if (c->warg < 0) c->width = read_num(&p);
  if (*p == '.') {
    p++;
    c->pad = ' '; /* a '.' cancels the '0' flag */
    c->parg = read_star(&p, next);
    if (c->parg < 0 && *p >= '0' && *p <= '9') c->prec = read_num(&p);
  }
  if (*p == 'l') {
    c->lmod = 1;
    if (*++p == 'l') {
      c->lmod = 2;
      p++;
    }
  }
  if (*p == 0) return p; /* cut by the end of the format: prints nothing, takes nothing */
  if (strchr(kConvLetters, *p)) {
    c->letter = *p++;
  } else if (*p == '%') {
    c->pct = true; /* printed as text, but must not start a conversion again */
    p++;
  }
  /* Any other letter: prints nothing, takes an argument, and is itself ordinary text. */
  c->arg = pos >= 0 ? pos : (*next)++;
  return p;
}

uint8_t want_type(const Conv& c) {
  switch (c.letter) {
    case 'd':
    case 'i':
      return c.lmod == 2 ? T_I64 : c.lmod ? T_LONG : T_INT;
    case 'u':
    case 'o':
    case 'x':
    case 'X':
      return c.lmod == 2 ? T_U64 : c.lmod ? T_ULONG : T_UINT;
    case 'c':
      return c.lmod ? T_WCHAR : T_CHAR;
    case 's':
      return c.lmod ? T_WSTR : T_STR;
    case 'Q':
      return T_STR;
    case 'p':
      return T_PTR;
    case 'e':
    case 'E':
    case 'f':
    case 'g':
    case 'G':
      return T_DBL;
    default:
      return T_INT;
  }
}

inline bool is_int_class(uint8_t t) { return t == T_CHAR || (t >= T_INT && t <= T_U64) || t == T_WCHAR; }
inline bool fits(uint8_t want, uint8_t have) { return is_int_class(want) ? is_int_class(have) : want == have; }

/* ---------------------------------------------------------------- output */

struct Out {
  msfmt_output_fn fn;
  void* ctx;
  void put(const char* t, int32_t n) const {
    if (n > 0) fn(ctx, t, n);
  }
  void puts(const char* t) const { put(t, static_cast<int32_t>(strlen(t))); }
  void run(char ch, int32_t n) const {
    static const char spaces[] = "                                                                ";
    static const char zeros[] = "0000000000000000000000000000000000000000000000000000000000000000";
    static const char stars[] = "****************************************************************";
    const char* src = ch == '0' ? zeros : ch == '*' ? stars : spaces;
    const int32_t chunk = static_cast<int32_t>(sizeof spaces - 1);
    for (; n > 0; n -= chunk) put(src, n < chunk ? n : chunk);
  }
};

/* A field: text of n bytes and disp columns in a width (0: none). Wider text than a
 * nonzero width prints that many '*'. */
void emit_field(const Out& o, const Conv& c, int32_t width, const char* text, int32_t n, int32_t disp) {
  if (width > 0 && disp > width) {
    o.run('*', width);
    return;
  }
  int32_t padn = width > 0 ? width - disp : 0;
  if (padn <= 0) {
    o.put(text, n);
  } else if (c.left) {
    o.put(text, n);
    o.run(' ', padn);
  } else if (c.pad == '0') {
    int32_t pre = 0;
    if (n >= 1 && (text[0] == '+' || text[0] == '-' || text[0] == ' '))
      pre = 1;
    else if (n >= 2 && text[0] == '0' && (text[1] == 'x' || text[1] == 'X'))
      pre = 2;
    o.put(text, pre);
    o.run('0', padn);
    o.put(text + pre, n - pre);
  } else {
    o.run(' ', padn);
    o.put(text, n);
  }
}

/* Bytes and columns of s: all of it, or with prec >= 0 the longest prefix of whole
 * characters whose width does not exceed prec. The walk stops once the width reaches prec,
 * so a %.*s text of exactly that many columns need not be terminated. */
void measure(const char* s, int32_t prec, int32_t* nbytes, int32_t* disp) {
  int32_t n = 0, w = 0, cn;
  while ((prec < 0 || w < prec) && s[n]) {
    int32_t cw = msstr_char_disp(s + n, &cn);
    if (prec >= 0 && w + cw > prec) break;
    w += cw;
    n += cn;
  }
  *nbytes = n;
  *disp = w;
}

/* ---------------------------------------------------------------- wide translation */

struct WideRec {
  msthread_mutex mu;
  bool made;
  std::atomic<void*> trans;
};
WideRec g_wide{};

/* ======================= HOOK: Wchar -> UTF8 translation =======================
 * The formatter's only contact with the codeset module; everything else (the record, its
 * mutex, opening once under it with a retry after a failure, closing at the end) is the
 * formatter's own. When no translation can be opened (no installation directory, no
 * toc.so), %lc prints "?" and %ls "(?..?)".
 *   open:    make the process-wide Wchar-to-UTF8 translation; NULL when it cannot be had.
 *   convert: nunits UTF-16 units into out (at most size bytes, whole characters, no NUL);
 *            the bytes written, or -1 when the text cannot be converted.
 *   close:   release what open made. */
void* wide_hook_open() { return mscstrans_fmt_wide_open(); }
int32_t wide_hook_convert(void* trans, const char16_t* src, int32_t nunits, char* out, int32_t size) {
  return mscstrans_fmt_wide_convert(trans, src, nunits, out, size);
}
void wide_hook_close(void* trans) { mscstrans_fmt_wide_close(trans); }
/* ======================= end of HOOK ======================================================= */

void* wide_translation() {
  void* t = g_wide.trans.load(std::memory_order_acquire);
  if (t || !g_wide.made) return t;
  msthread_mutex_lock(&g_wide.mu);
  t = g_wide.trans.load(std::memory_order_acquire); /* tested again inside the mutex */
  if (!t) {
    t = wide_hook_open();
    if (t) g_wide.trans.store(t, std::memory_order_release);
  }
  msthread_mutex_unlock(&g_wide.mu);
  return t;
}

/* UTF-8 of nunits wide units into out (size bytes with room for a NUL): length or -1. */
int32_t wide_to_utf8(const char16_t* src, int32_t nunits, char* out, int32_t size) {
  void* t = wide_translation();
  if (!t) return -1;
  int32_t n = wide_hook_convert(t, src, nunits, out, size - 1);
  if (n < 0 || n > size - 1) return -1;
  out[n] = 0;
  return n;
}

/* ---------------------------------------------------------------- conversions */

char* put_int_body(char* q, const Conv& c, const Slot& s, int32_t prec) {
  bool neg = false;
  uint64_t mag;
  int32_t base = 10;
  const char* prefix = "";
  /* A typed argument carries a whole 64-bit value (error frames store them so): printing
   * it through a 32-bit conversion would show a different number. */
  const bool wide = c.lmod == 2 || s.type == T_I64;
  switch (c.letter) {
    case 'd':
    case 'i': {
      int64_t v = wide ? s.i : static_cast<int32_t>(static_cast<uint32_t>(s.i));
      neg = v < 0;
      mag = neg ? 0 - static_cast<uint64_t>(v) : static_cast<uint64_t>(v);
      break;
    }
    case 'p':
      mag = reinterpret_cast<uintptr_t>(s.p);
      base = 16;
      prefix = "0x";
      break;
    default:
      mag = wide ? static_cast<uint64_t>(s.i) : static_cast<uint32_t>(s.i);
      if (c.letter == 'o') {
        base = 8;
        if (c.alt) prefix = "0";
      } else if (c.letter != 'u') {
        base = 16;
        if (c.alt) prefix = c.letter == 'X' ? "0X" : "0x";
      }
  }
  char digits[MSCV_INT_TEXT_SIZE];
  int32_t nd = static_cast<int32_t>(mscv_u64x(digits, mag, base) - digits);
  if (c.letter == 'X')
    for (int32_t i = 0; i < nd; i++)
      if (digits[i] >= 'a') digits[i] = static_cast<char>(digits[i] - 'a' + 'A');
  if (neg)
    *q++ = '-';
  else if (c.sign && (c.letter == 'd' || c.letter == 'i'))
    *q++ = c.sign;
  for (; *prefix; prefix++) *q++ = *prefix;
  for (int32_t i = nd; i < prec; i++) *q++ = '0';
  memcpy(q, digits, static_cast<size_t>(nd));
  return q + nd;
}

struct Engine {
  Engine(msfmt_output_fn fn, void* ctx) : o{fn, ctx} {}
  Out o;
  Conv conv[MSFMT_MAX_CONV];
  int32_t nconv = 0;
  Slot slot[kSlots];
  int32_t nslots = 0; /* slots that hold an argument */

  const Slot* get(int32_t i, uint8_t want) const {
    if (i < 0 || i >= nslots || !fits(want, slot[i].type)) return nullptr;
    return &slot[i];
  }

  /* Pass 1: the conversions and the types they give their argument slots. */
  void parse(const char* fmt, uint8_t* types, int32_t* maxslot) {
    int32_t next = 0;
    *maxslot = -1;
    for (const char* p = fmt; *p;) {
      if (*p != '%') {
        p = text_run_end(p);
        continue;
      }
      if (p[1] == '%' || p[1] == 0) {
        p += p[1] ? 2 : 1;
        continue;
      }
      if (nconv == MSFMT_MAX_CONV) break;
      Conv* c = &conv[nconv++];
      p = parse_conv(p + 1, c, &next);
      auto type = [&](int32_t i, uint8_t t) {
        if (i < 0 || i >= kSlots) return;
        types[i] = t;
        if (i > *maxslot) *maxslot = i;
      };
      type(c->warg, T_INT);
      type(c->parg, T_INT);
      type(c->arg, want_type(*c));
    }
  }

  void one(const Conv& c) {
    int32_t width = c.width, prec = c.prec;
    if (c.warg >= 0) {
      const Slot* w = get(c.warg, T_INT);
      if (!w) return o.puts(MSFMT_BADARG);
      width = static_cast<int32_t>(static_cast<uint32_t>(w->i));
      if (width < 0) width = 0; /* a negative '*' width does not left-justify */
    }
    if (c.parg >= 0) {
      const Slot* pr = get(c.parg, T_INT);
      if (!pr) return o.puts(MSFMT_BADARG);
      prec = static_cast<int32_t>(static_cast<uint32_t>(pr->i));
      if (prec < -1) prec = -1;
    }
    if (width > MSFMT_MAX_WIDTH) width = MSFMT_MAX_WIDTH;
    if (c.arg < 0) return; /* cut by the end of the format */
    if (!c.letter) {       /* not a conversion: prints nothing (the argument is only skipped) */
      if (c.pct) o.put("%", 1);
      return;
    }
    const uint8_t want = want_type(c);
    const Slot* s = get(c.arg, want);
    if (!s) return o.puts(MSFMT_BADARG);
    const int32_t numprec = prec > MSFMT_MAX_NUMPREC ? MSFMT_MAX_NUMPREC : prec;
    char area[kNumArea];
    switch (c.letter) {
      case 'd':
      case 'i':
      case 'u':
      case 'o':
      case 'x':
      case 'X':
      case 'p': {
        int32_t n = static_cast<int32_t>(put_int_body(area, c, *s, numprec) - area);
        return emit_field(o, c, width, area, n, n);
      }
      case 'e':
      case 'E':
      case 'f':
      case 'g':
      case 'G': {
        char digits[MSCV_FLT_TEXT_SIZE];
        int32_t e;
        mscv_flt_fx(&e, digits, s->d);
        char* q = area;
        if (c.sign && s->d >= 0) *q++ = c.sign;
        q = msfmt_float(q, static_cast<int32_t>(area + sizeof area - q), e, digits, numprec,
                        c.letter | (c.lmod ? MSFMT_FLOAT_L : 0), c.alt);
        int32_t n = static_cast<int32_t>(q - area);
        return emit_field(o, c, width, area, n, n);
      }
      case 'c': {
        if (!c.lmod) {
          area[0] = static_cast<char>(s->i);
          area[1] = 0;
          int32_t n = area[0] ? 1 : 0; /* the output function never sees a NUL */
          int32_t cn;
          return emit_field(o, c, width, area, n, n ? msstr_char_disp(area, &cn) : 0);
        }
        const char16_t units[2] = {static_cast<char16_t>(s->i), 0};
        char text[16];
        int32_t n = wide_to_utf8(units, 1, text, sizeof text);
        const char* t = n < 0 ? "?" : text;
        int32_t nb, disp;
        measure(t, -1, &nb, &disp);
        return emit_field(o, c, width, t, nb, disp);
      }
      case 's': {
        const char* t = nullptr;
        char wide[MSFMT_WIDE_AREA];
        if (s->p == nullptr) {
          t = "(nil)";
        } else if (!c.lmod) {
          t = static_cast<const char*>(s->p);
        } else {
          const char16_t* w = static_cast<const char16_t*>(s->p);
          int32_t nu = 0;
          while (w[nu] && nu < INT32_MAX) nu++;
          t = wide_to_utf8(w, nu, wide, sizeof wide) < 0 ? "(?..?)" : wide;
        }
        int32_t nb, disp;
        measure(t, prec, &nb, &disp);
        return emit_field(o, c, width, t, nb, disp);
      }
      case 'Q': {
        int32_t nb, disp;
        if (s->p == nullptr) {
          measure("NULL", -1, &nb, &disp);
          return emit_field(o, c, width, "NULL", nb, disp);
        }
        const char* t = static_cast<const char*>(s->p);
        measure(t, -1, &nb, &disp);
        o.put("'", 1);
        emit_field(o, c, width, t, nb, disp);
        o.put("'", 1);
        return;
      }
    }
  }

  /* Pass 2: text runs as they are ("%%" gives one '%'), each conversion formatted. */
  void walk(const char* fmt) {
    int32_t k = 0, next = 0;
    for (const char* p = fmt; *p;) {
      if (*p != '%') {
        const char* e = text_run_end(p);
        o.put(p, static_cast<int32_t>(e - p));
        p = e;
        continue;
      }
      if (p[1] == '%' || p[1] == 0) {
        o.put("%", 1);
        p += p[1] ? 2 : 1;
        continue;
      }
      if (k < nconv) {
        const Conv& c = conv[k++];
        Conv again;
        p = parse_conv(p + 1, &again, &next);
        one(c);
      } else { /* past the 50 conversions: a marker, no argument */
        Conv c;
        p = parse_conv(p + 1, &c, &next);
        if (c.letter) o.puts(MSFMT_BADARG);
        if (c.pct) o.put("%", 1);
      }
    }
  }
};

/* ---------------------------------------------------------------- floats */

struct Digits {
  char d[16];
  int32_t e;
  char at(int64_t i) const { return i >= 0 && i < 16 ? d[i] : '0'; }
  /* Keeps digits [0, keep), rounding half-up on the digit text; a carry past the first
   * digit makes it "1" and raises e. */
  void round(int32_t keep) {
    if (keep >= 16 || keep <= 0) return;
    bool up = d[keep] >= '5';
    for (int32_t i = keep; i < 16; i++) d[i] = '0';
    if (!up) return;
    int32_t i = keep - 1;
    while (i >= 0 && d[i] == '9') d[i--] = '0';
    if (i >= 0) {
      d[i]++;
    } else {
      d[0] = '1';
      e++;
    }
  }
};

struct Writer {
  char* p;
  char* end; /* the place of the NUL at the latest */
  void put(char c) {
    if (p < end) *p++ = c;
  }
};

void lay_exponent(Writer& w, Digits g, int32_t prec, bool alt, char expch) {
  g.round(1 + prec);
  w.put(g.d[0]);
  if (prec > 0 || alt) w.put('.');
  for (int32_t i = 1; i <= prec; i++) w.put(g.at(i));
  w.put(expch);
  int32_t x = g.e - 1;
  w.put(x < 0 ? '-' : '+');
  char t[MSCV_INT_TEXT_SIZE];
  int32_t n = static_cast<int32_t>(mscv_ux(t, static_cast<uint32_t>(x < 0 ? -x : x), 10) - t);
  for (int32_t i = n; i < 3; i++) w.put('0'); /* exactly three digits (more only past 999) */
  for (int32_t i = 0; i < n; i++) w.put(t[i]);
}

void lay_fixed(Writer& w, Digits g, int32_t prec, bool alt) {
  int64_t nsig = static_cast<int64_t>(g.e) + prec;
  const int32_t cap = g.e >= 17 ? 15 : 16; /* 10^16 and more: 15 significant digits */
  if (nsig > cap) nsig = cap;
  if (nsig <= 0) {
    /* The first significant digit lies past the last shown decimal: zero everywhere,
     * never rounded up into the last decimal. */
    for (int32_t i = 0; i < 16; i++) g.d[i] = '0';
    g.e = 1;
  } else {
    g.round(static_cast<int32_t>(nsig));
  }
  if (g.e > 0)
    for (int32_t i = 0; i < g.e; i++) w.put(g.at(i));
  else
    w.put('0');
  if (prec > 0 || alt) w.put('.');
  for (int32_t j = 0; j < prec; j++) w.put(g.at(static_cast<int64_t>(g.e) + j));
}

}  // namespace

/* ---------------------------------------------------------------- public */

char* msfmt_float(char* out, int32_t size, int32_t exp, const char* digits, int32_t prec, int32_t letter, int32_t alt) {
  if (out == nullptr || size < 1) return out;
  Writer w{out, out + size - 1};
  const bool lmod = (letter & MSFMT_FLOAT_L) != 0;
  const char L = static_cast<char>(letter & 0xFF);
  const char* s = digits ? digits : "";
  if (*s == '-') w.put(*s++);
  if (*s < '0' || *s > '9') { /* "Infinity" (or "NaN"): unchanged whatever the conversion */
    while (*s) w.put(*s++);
    *w.p = 0;
    return w.p;
  }
  Digits g;
  for (int32_t i = 0; i < 16; i++) g.d[i] = *s >= '0' && *s <= '9' ? *s++ : '0';
  g.e = exp;
  const int32_t T = lmod ? 16 : 7, defp = lmod ? 15 : 6;
  const char expch = L == 'E' || L == 'G' ? 'E' : 'e';
  switch (L) {
    case 'e':
    case 'E':
      lay_exponent(w, g, prec < 0 ? defp : prec, alt, expch);
      break;
    case 'f':
      lay_fixed(w, g, prec < 0 ? defp : prec, alt);
      break;
    case 'g':
    case 'G': {
      const int32_t p = prec <= 0 ? defp : prec;
      g.round(p);
      const int32_t x = g.e - 1;
      char* start = w.p;
      if (x < 3 - T || x >= p)
        lay_exponent(w, g, p - 1, alt, expch);
      else
        lay_fixed(w, g, p - g.e, alt);
      if (!alt) { /* trailing zeros of the fraction, then a trailing '.', go */
        char* mend = start;
        while (mend < w.p && *mend != expch) mend++;
        if (memchr(start, '.', static_cast<size_t>(mend - start))) {
          char* q = mend;
          while (q[-1] == '0') q--;
          if (q[-1] == '.') q--;
          memmove(q, mend, static_cast<size_t>(w.p - mend));
          w.p -= mend - q;
        }
      }
      break;
    }
    default:
      break;
  }
  *w.p = 0;
  return w.p;
}

void msfmt_valist(msfmt_output_fn out, void* ctx, const char* fmt, va_list ap) {
  if (out == nullptr || fmt == nullptr) return;
  Engine en(out, ctx);
  uint8_t types[kSlots] = {};
  int32_t maxslot;
  en.parse(fmt, types, &maxslot);
  /* The arguments into the slots in slot order, each by its type. */
  for (int32_t i = 0; i <= maxslot; i++) {
    Slot& s = en.slot[i];
    s = Slot{types[i] == T_NONE ? uint8_t{T_INT} : types[i], 0, 0, nullptr};
    switch (s.type) {
      case T_CHAR:
      case T_INT:
      case T_LONG:
      case T_WCHAR:
        s.i = va_arg(ap, int);
        break;
      case T_UINT:
      case T_ULONG:
        s.i = va_arg(ap, unsigned int);
        break;
      case T_I64:
        s.i = va_arg(ap, long long);
        break;
      case T_U64:
        s.i = static_cast<int64_t>(va_arg(ap, unsigned long long));
        break;
      case T_DBL:
        s.d = va_arg(ap, double);
        break;
      default:
        s.p = va_arg(ap, const void*);
        break; /* strings, wide strings, pointers */
    }
  }
  en.nslots = maxslot + 1;
  en.walk(fmt);
}

void msfmt_args(msfmt_output_fn out, void* ctx, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  msfmt_valist(out, ctx, fmt, ap);
  va_end(ap);
}

void msfmt_format_args_out(msfmt_output_fn out, void* ctx, const char* fmt, const msfmt_arg* args, int32_t nargs) {
  if (out == nullptr || fmt == nullptr || nargs < 0 || (nargs > 0 && args == nullptr)) return;
  Engine en(out, ctx);
  uint8_t types[kSlots] = {};
  int32_t maxslot;
  en.parse(fmt, types, &maxslot);
  en.nslots = nargs < kSlots ? nargs : kSlots;
  for (int32_t i = 0; i < en.nslots; i++) {
    const msfmt_arg& a = args[i];
    Slot& s = en.slot[i];
    s = Slot{T_NONE, 0, 0, nullptr};
    switch (a.kind) {
      case MSFMT_ARG_INT:
        s.type = T_I64;
        s.i = a.i;
        break;
      case MSFMT_ARG_STR:
        s.type = T_STR;
        s.p = a.p;
        break;
      case MSFMT_ARG_DBL:
        s.type = T_DBL;
        s.d = a.d;
        break;
      case MSFMT_ARG_PTR:
        s.type = T_PTR;
        s.p = a.p;
        break;
      case MSFMT_ARG_WSTR:
        s.type = T_WSTR;
        s.p = a.p;
        break;
      default:
        break; /* an unknown kind fits no conversion */
    }
  }
  en.walk(fmt);
}

namespace {
struct BufSink {
  char* p;
  char* end; /* the place of the NUL at the latest */
};
void buf_out(void* ctx, const char* t, int32_t n) {
  BufSink* b = static_cast<BufSink*>(ctx);
  int32_t room = static_cast<int32_t>(b->end - b->p);
  if (n > room) n = room;
  memcpy(b->p, t, static_cast<size_t>(n));
  b->p += n;
}
}  // namespace

char* msfmt_buffer_lim_valist(char* buf, int32_t size, const char* fmt, va_list ap) {
  if (buf == nullptr || size < 1) return buf;
  BufSink b{buf, buf + size - 1};
  msfmt_valist(buf_out, &b, fmt, ap);
  *b.p = 0;
  return b.p;
}

char* msfmt_buffer_lim(char* buf, int32_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* r = msfmt_buffer_lim_valist(buf, size, fmt, ap);
  va_end(ap);
  return r;
}

char* msfmt_buffer(char* buf, int32_t size, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  char* r = msfmt_buffer_lim_valist(buf, size, fmt, ap);
  va_end(ap);
  return r;
}

int32_t msfmt_format_args(char* buf, int32_t len, const char* fmt, const msfmt_arg* args, int32_t nargs) {
  if (buf == nullptr || len < 1) return -1;
  BufSink b{buf, buf + len - 1};
  *buf = 0;
  if (fmt == nullptr || nargs < 0 || (nargs > 0 && args == nullptr)) return -1;
  msfmt_format_args_out(buf_out, &b, fmt, args, nargs);
  *b.p = 0;
  return static_cast<int32_t>(b.p - buf);
}

int32_t msfmt_init_wide(void) {
  if (g_wide.made) return 1;
  if (!msthread_mutex_init(&g_wide.mu)) return 0;
  g_wide.trans.store(nullptr);
  g_wide.made = true;
  return 1;
}

void msfmt_end_wide(void) {
  if (!g_wide.made) return;
  void* t = g_wide.trans.exchange(nullptr);
  if (t) wide_hook_close(t);
  g_wide.made = false;
  msthread_mutex_destroy(&g_wide.mu);
}
