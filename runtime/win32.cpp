/* UTF-8 <-> UTF-16 converter of the OS layer. Ill-formed input becomes U+FFFD, one per
 * maximal ill-formed piece (overlong forms, encoded surrogates, values above U+10FFFF,
 * cut sequences, stray continuation bytes, lone surrogates), so no text ever fails to
 * convert. Used by the OS layer, the registry calls, the wide entries and the tools. */
#include "kvn/win32.h"

#include <string.h>

#include "kvn/mssp.h"

namespace {

constexpr uint32_t kReplacement = 0xFFFD;

/* Lead byte rows: how many continuation bytes follow and the range the first of them
 * must lie in (the later ones are always 80..BF). Bytes not listed are ill-formed. */
struct lead_row {
  unsigned char lo, hi;  // lead byte range
  int32_t trail;
  unsigned char first_lo, first_hi;
};
constexpr lead_row kLeads[] = {
    {0xC2, 0xDF, 1, 0x80, 0xBF}, {0xE0, 0xE0, 2, 0xA0, 0xBF}, {0xE1, 0xEC, 2, 0x80, 0xBF}, {0xED, 0xED, 2, 0x80, 0x9F},
    {0xEE, 0xEF, 2, 0x80, 0xBF}, {0xF0, 0xF0, 3, 0x90, 0xBF}, {0xF1, 0xF3, 3, 0x80, 0xBF}, {0xF4, 0xF4, 3, 0x80, 0x8F},
};

/* The i-th unit of a UTF-16 text. Texts come from applications at any address (an odd
 * BufferLength in a parameter array puts every other value at an odd one): read bytewise. */
uint32_t unit_at(const char16_t* text, int64_t i) {
  char16_t u;
  memcpy(&u, reinterpret_cast<const unsigned char*>(text) + i * static_cast<int64_t>(sizeof u), sizeof u);
  return u;
}

const lead_row* find_lead(unsigned char b) {
  for (const lead_row& r : kLeads)
    if (b >= r.lo && b <= r.hi) return &r;
  return nullptr;
}

int64_t len8(const char* s, int64_t n) { return n >= 0 ? n : static_cast<int64_t>(strlen(s)); }

}  // namespace

extern "C" {

uint32_t win32_utf8_decode(const unsigned char* s, int64_t len, int32_t* used) {
  unsigned char b = s[0];
  *used = 1;
  if (b < 0x80) return b;
  const lead_row* r = find_lead(b);
  if (!r) return kReplacement;
  uint32_t cp = b & (0x3F >> r->trail);
  for (int32_t k = 1; k <= r->trail; k++) {
    if (k >= len) return kReplacement;
    unsigned char c = s[k];
    unsigned char lo = k == 1 ? r->first_lo : 0x80, hi = k == 1 ? r->first_hi : 0xBF;
    if (c < lo || c > hi) return kReplacement;  // the piece so far is replaced; c starts anew
    cp = (cp << 6) | (c & 0x3F);
    *used = k + 1;
  }
  return cp;
}

int32_t win32_utf8_valid(const char* text, int64_t len) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  for (int64_t i = 0; i < len;) {
    int32_t used;
    uint32_t cp = win32_utf8_decode(s + i, len - i, &used);
    if (cp == kReplacement && !(used == 3 && s[i] == 0xEF && s[i + 1] == 0xBF && s[i + 2] == 0xBD)) return 0;
    i += used;
  }
  return 1;
}

int64_t win32_utf8_to_utf16(const char* src, int64_t srclen, char16_t* dst, int64_t dstsize) {
  if (!src) return dst ? -1 : 0;
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  int64_t n = len8(src, srclen), out = 0;
  for (int64_t i = 0; i < n;) {
    int32_t used;
    uint32_t cp = win32_utf8_decode(s + i, n - i, &used);
    i += used;
    if (cp >= 0x10000) {
      cp -= 0x10000;
      if (dst && out + 1 < dstsize) {
        dst[out] = static_cast<char16_t>(0xD800 + (cp >> 10));
        dst[out + 1] = static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
      }
      out += 2;
    } else {
      if (dst && out < dstsize) dst[out] = static_cast<char16_t>(cp);
      out += 1;
    }
  }
  return dst && out > dstsize ? -1 : out;
}

int64_t win32_utf16_to_utf8(const char16_t* src, int64_t srclen, char* dst, int64_t dstsize) {
  if (!src) return dst ? -1 : 0;
  int64_t n = srclen >= 0 ? srclen : win32_wcslen(src), out = 0;
  for (int64_t i = 0; i < n; i++) {
    uint32_t cp = unit_at(src, i);
    const uint32_t next = i + 1 < n ? unit_at(src, i + 1) : 0;
    if (cp >= 0xD800 && cp <= 0xDBFF && next >= 0xDC00 && next <= 0xDFFF) {
      cp = 0x10000 + ((cp - 0xD800) << 10) + (next - 0xDC00);
      i++;
    } else if (cp >= 0xD800 && cp <= 0xDFFF) {
      cp = kReplacement;
    }
    unsigned char b[4];
    int32_t k;
    if (cp < 0x80) {
      b[0] = static_cast<unsigned char>(cp);
      k = 1;
    } else if (cp < 0x800) {
      b[0] = static_cast<unsigned char>(0xC0 | (cp >> 6));
      b[1] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      k = 2;
    } else if (cp < 0x10000) {
      b[0] = static_cast<unsigned char>(0xE0 | (cp >> 12));
      b[1] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      b[2] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      k = 3;
    } else {
      b[0] = static_cast<unsigned char>(0xF0 | (cp >> 18));
      b[1] = static_cast<unsigned char>(0x80 | ((cp >> 12) & 0x3F));
      b[2] = static_cast<unsigned char>(0x80 | ((cp >> 6) & 0x3F));
      b[3] = static_cast<unsigned char>(0x80 | (cp & 0x3F));
      k = 4;
    }
    /* a character that does not fit whole is not begun: no cut sequences in dst */
    if (dst && out + k <= dstsize) memcpy(dst + out, b, static_cast<size_t>(k));
    out += k;
  }
  return dst && out > dstsize ? -1 : out;
}

int64_t win32_utf8_sanitize(const char* src, int64_t len, char* dst, int64_t dstsize) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(src);
  int64_t out = 0;
  for (int64_t i = 0; i < len;) {
    int32_t used;
    uint32_t cp = win32_utf8_decode(s + i, len - i, &used);
    bool bad = cp == kReplacement && !(used == 3 && s[i] == 0xEF);
    int32_t k = bad ? 3 : used;
    if (dst && out + k <= dstsize) {
      if (bad)
        memcpy(dst + out, "\xEF\xBF\xBD", 3);
      else
        memcpy(dst + out, s + i, static_cast<size_t>(used));
    }
    out += k;
    i += used;
  }
  return dst && out > dstsize ? -1 : out;
}

int64_t win32_wcslen(const char16_t* text) {
  int64_t n = 0;
  if (text)
    while (unit_at(text, n)) n++;
  return n;
}

char16_t* win32_MultiByteToWideChar(const char* text) {
  if (!text) return nullptr;
  int64_t n = win32_utf8_to_utf16(text, -1, nullptr, 0);
  char16_t* w = static_cast<char16_t*>(mssp_get((n + 1) * static_cast<int64_t>(sizeof(char16_t))));
  if (!w) return nullptr;
  win32_utf8_to_utf16(text, -1, w, n);
  w[n] = 0;
  return w;
}

char* win32_WideCharToMultiByte(const char16_t* text) {
  if (!text) return nullptr;
  int64_t n = win32_utf16_to_utf8(text, -1, nullptr, 0);
  char* s = static_cast<char*>(mssp_get(n + 1));
  if (!s) return nullptr;
  win32_utf16_to_utf8(text, -1, s, n);
  s[n] = 0;
  return s;
}

char16_t* win32_MultiBytePathToWideCharPath(const char* path) { return win32_MultiByteToWideChar(path); }

}  // extern "C"
