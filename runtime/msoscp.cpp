/* Code-page conversion of the OS layer, shaped like the Windows code-page calls the
 * codeset layer uses, over glibc iconv (UTF-8 and UTF-16LE by our own converter). Text is decoded to
 * code points and encoded again: ill-formed input decodes to U+FFFD, and a character the
 * target page lacks becomes '?', so a conversion always goes on to the end. */
#include <errno.h>
#include <iconv.h>
#include <string.h>

#include "kvn/msos.h"
#include "kvn/win32.h"

namespace {

constexpr uint32_t kUtf16 = 1200;
constexpr uint32_t kUtf8 = 65001;
constexpr uint32_t kReplacement = 0xFFFD;

struct cp_row {
  uint32_t cp;
  const char* iconv_name;  // NULL: our own converter
  int32_t max_char;        // bytes of the longest character
};
constexpr cp_row kPages[] = {
    {kUtf16, nullptr, 4}, {kUtf8, nullptr, 4},     {1252, "CP1252", 1},  {932, "CP932", 2},
    {936, "CP936", 2},    {51932, "EUC-JP-MS", 3}, {51949, "EUC-KR", 2},
};

const cp_row* find_page(uint32_t cp) {
  for (const cp_row& r : kPages)
    if (r.cp == cp) return &r;
  return nullptr;
}

/* Code points are handed between the two halves as UTF-32LE. */
constexpr const char* kPivot = "UTF-32LE";
constexpr int32_t kGroup = 4;  // code points one iconv step may give for one input piece

struct codec {
  const cp_row* page;
  iconv_t cd;  // (iconv_t)-1 for our own converters
};

bool codec_open(codec* c, const cp_row* page, bool decode) {
  c->page = page;
  c->cd = reinterpret_cast<iconv_t>(-1);
  if (!page->iconv_name) return true;
  c->cd = decode ? iconv_open(kPivot, page->iconv_name) : iconv_open(page->iconv_name, kPivot);
  return c->cd != reinterpret_cast<iconv_t>(-1);
}

void codec_close(codec* c) {
  if (c->cd != reinterpret_cast<iconv_t>(-1)) iconv_close(c->cd);
}

uint32_t get_u32le(const unsigned char* p) {
  return p[0] | (static_cast<uint32_t>(p[1]) << 8) | (static_cast<uint32_t>(p[2]) << 16) |
         (static_cast<uint32_t>(p[3]) << 24);
}

/* Decodes the next piece of in[0..len): its code points into cps (at least one), the bytes
 * used as the return. */
int64_t decode(codec* c, const unsigned char* in, int64_t len, uint32_t* cps, int32_t* ncps) {
  *ncps = 1;
  if (c->page->cp == kUtf8) {
    int32_t used;
    cps[0] = win32_utf8_decode(in, len, &used);
    return used;
  }
  if (c->page->cp == kUtf16) {
    if (len < 2) {
      cps[0] = kReplacement;
      return len;
    }
    uint32_t u = in[0] | (static_cast<uint32_t>(in[1]) << 8);
    if (u >= 0xD800 && u <= 0xDBFF && len >= 4) {
      uint32_t l = in[2] | (static_cast<uint32_t>(in[3]) << 8);
      if (l >= 0xDC00 && l <= 0xDFFF) {
        cps[0] = 0x10000 + ((u - 0xD800) << 10) + (l - 0xDC00);
        return 4;
      }
    }
    cps[0] = (u >= 0xD800 && u <= 0xDFFF) ? kReplacement : u;
    return 2;
  }
  /* iconv: ask for one code point; a piece that gives more is taken with room for a group */
  for (int32_t room = 1; room <= kGroup; room *= kGroup) {
    unsigned char out[4 * kGroup];
    char* ip = const_cast<char*>(reinterpret_cast<const char*>(in));
    char* op = reinterpret_cast<char*>(out);
    size_t il = static_cast<size_t>(len), ol = 4 * static_cast<size_t>(room);
    size_t r = iconv(c->cd, &ip, &il, &op, &ol);
    int err = r == static_cast<size_t>(-1) ? errno : 0;
    int64_t used = ip - reinterpret_cast<const char*>(in);
    int32_t n = static_cast<int32_t>((op - reinterpret_cast<char*>(out)) / 4);
    if (used > 0) {  // a piece may also give nothing (a mark the page drops)
      for (int32_t k = 0; k < n; k++) cps[k] = get_u32le(out + 4 * k);
      *ncps = n;
      return used;
    }
    if (err != E2BIG) break;
  }
  /* ill-formed or cut input: one byte becomes U+FFFD and decoding starts over after it */
  iconv(c->cd, nullptr, nullptr, nullptr, nullptr);
  cps[0] = kReplacement;
  return 1;
}

/* Encodes one code point into out (room for 8 bytes); returns the bytes. */
int32_t encode(codec* c, uint32_t cp, unsigned char* out) {
  if (c->page->cp == kUtf16) {
    if (cp >= 0x10000) {
      uint32_t v = cp - 0x10000, hi = 0xD800 + (v >> 10), lo = 0xDC00 + (v & 0x3FF);
      out[0] = static_cast<unsigned char>(hi), out[1] = static_cast<unsigned char>(hi >> 8);
      out[2] = static_cast<unsigned char>(lo), out[3] = static_cast<unsigned char>(lo >> 8);
      return 4;
    }
    out[0] = static_cast<unsigned char>(cp), out[1] = static_cast<unsigned char>(cp >> 8);
    return 2;
  }
  if (c->page->cp == kUtf8) {
    char16_t u[2];
    int32_t nu = 1;
    if (cp >= 0x10000) {
      u[0] = static_cast<char16_t>(0xD800 + ((cp - 0x10000) >> 10));
      u[1] = static_cast<char16_t>(0xDC00 + ((cp - 0x10000) & 0x3FF));
      nu = 2;
    } else {
      u[0] = static_cast<char16_t>(cp);
    }
    return static_cast<int32_t>(win32_utf16_to_utf8(u, nu, reinterpret_cast<char*>(out), 8));
  }
  unsigned char in[4] = {static_cast<unsigned char>(cp), static_cast<unsigned char>(cp >> 8),
                         static_cast<unsigned char>(cp >> 16), static_cast<unsigned char>(cp >> 24)};
  char* ip = reinterpret_cast<char*>(in);
  char* op = reinterpret_cast<char*>(out);
  size_t il = 4, ol = 8;
  if (iconv(c->cd, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) {
    iconv(c->cd, nullptr, nullptr, nullptr, nullptr);
    out[0] = '?';  // every page here keeps ASCII as it is
    return 1;
  }
  return static_cast<int32_t>(op - reinterpret_cast<char*>(out));
}

/* Converts len bytes of in from page src to page dst into out (outcap bytes; out NULL
 * measures). A piece whose output does not fit ends the conversion before it. */
int32_t convert(uint32_t src, uint32_t dst, const unsigned char* in, int64_t len, unsigned char* out, int64_t outcap,
                int64_t* consumed, int64_t* produced) {
  *consumed = *produced = 0;
  const cp_row* sp = find_page(src);
  const cp_row* dp = find_page(dst);
  if (!sp || !dp || (!in && len > 0)) return MSOS_E_FAIL;
  codec dec, enc;
  if (!codec_open(&dec, sp, true)) return MSOS_E_FAIL;
  if (!codec_open(&enc, dp, false)) {
    codec_close(&dec);
    return MSOS_E_FAIL;
  }
  int64_t i = 0, o = 0;
  while (i < len) {
    uint32_t cps[kGroup];
    int32_t ncps;
    int64_t used = decode(&dec, in + i, len - i, cps, &ncps);
    unsigned char piece[8 * kGroup];
    int32_t n = 0;
    for (int32_t k = 0; k < ncps; k++) n += encode(&enc, cps[k], piece + n);
    if (out && o + n > outcap) break;
    if (out) memcpy(out + o, piece, static_cast<size_t>(n));
    o += n;
    i += used;
  }
  codec_close(&dec);
  codec_close(&enc);
  *consumed = i;
  *produced = o;
  return MSOS_S_OK;
}

int64_t in_length(uint32_t src, const void* in, const int32_t* in_size) {
  if (in_size && *in_size >= 0) return *in_size;
  if (!in) return 0;
  if (src == kUtf16) return 2 * win32_wcslen(static_cast<const char16_t*>(in));
  return static_cast<int64_t>(strlen(static_cast<const char*>(in)));
}

}  // namespace

extern "C" {

int32_t msos_IsConvertINetStringAvailable(uint32_t src, uint32_t dst) {
  const cp_row* sp = find_page(src);
  const cp_row* dp = find_page(dst);
  if (!sp || !dp) return MSOS_S_FALSE;
  codec dec, enc;
  bool ok = codec_open(&dec, sp, true);
  if (ok) {
    ok = codec_open(&enc, dp, false);
    if (ok) codec_close(&enc);
    codec_close(&dec);
  }
  return ok ? MSOS_S_OK : MSOS_S_FALSE;
}

int32_t msos_ConvertINetString(uint32_t* mode, uint32_t src, uint32_t dst, const char* in, int32_t* in_size, char* out,
                               int32_t* out_size) {
  if (mode) *mode = 0;
  int64_t len = in_length(src, in, in_size), used, made;
  unsigned char* o = out_size ? reinterpret_cast<unsigned char*>(out) : nullptr;
  int64_t cap = out_size && *out_size > 0 ? *out_size : 0;
  int32_t hr = convert(src, dst, reinterpret_cast<const unsigned char*>(in), len, o, cap, &used, &made);
  if (hr != MSOS_S_OK) return hr;
  if (in_size) *in_size = static_cast<int32_t>(used);
  if (out_size) *out_size = static_cast<int32_t>(made < INT32_MAX ? made : INT32_MAX);
  return MSOS_S_OK;
}

int32_t msos_ConvertINetMultiByteToUnicode(uint32_t* mode, uint32_t cp, const char* in, int32_t* in_size, char16_t* out,
                                           int32_t* out_size) {
  if (mode) *mode = 0;
  int64_t len = in_length(cp, in, in_size), used, made;
  unsigned char* o = out_size ? reinterpret_cast<unsigned char*>(out) : nullptr;
  int64_t cap = out_size && *out_size > 0 ? 2 * static_cast<int64_t>(*out_size) : 0;
  int32_t hr = convert(cp, kUtf16, reinterpret_cast<const unsigned char*>(in), len, o, cap, &used, &made);
  if (hr != MSOS_S_OK) return hr;
  if (in_size) *in_size = static_cast<int32_t>(used);
  if (out_size) *out_size = static_cast<int32_t>(made / 2 < INT32_MAX ? made / 2 : INT32_MAX);
  return MSOS_S_OK;
}

int32_t msos_ConvertINetUnicodeToMultiByte(uint32_t* mode, uint32_t cp, const char16_t* in, int32_t* in_size, char* out,
                                           int32_t* out_size) {
  if (mode) *mode = 0;
  int64_t len = in_size && *in_size >= 0 ? 2 * static_cast<int64_t>(*in_size) : in_length(kUtf16, in, nullptr);
  int64_t used, made;
  unsigned char* o = out_size ? reinterpret_cast<unsigned char*>(out) : nullptr;
  int64_t cap = out_size && *out_size > 0 ? *out_size : 0;
  int32_t hr = convert(kUtf16, cp, reinterpret_cast<const unsigned char*>(in), len, o, cap, &used, &made);
  if (hr != MSOS_S_OK) return hr;
  if (in_size) *in_size = static_cast<int32_t>(used / 2);
  if (out_size) *out_size = static_cast<int32_t>(made < INT32_MAX ? made : INT32_MAX);
  return MSOS_S_OK;
}

int32_t msos_GetCPInfo(uint32_t cp, int32_t* max_char_size) {
  const cp_row* p = find_page(cp);
  if (!p) {
    errno = EINVAL;
    return 0;
  }
  if (max_char_size) *max_char_size = p->max_char;
  return 1;
}

}  // extern "C"
