// xlat_unicode: UTF-8 to and from UTF-16LE, strict: surrogate pairs are joined and split,
// lone surrogates, illegal or overlong UTF-8 and values above U+10FFFF stop the conversion.
// A plug-in of the runtime's codeset translation; stateless, needs nothing of the kit.
#include "mstranslate.h"
#include "xlat_contract.h"
#include "xlat_utf8.h"

namespace xlat {
namespace {

constexpr uint32_t max_code_point = 0x10FFFF;

constexpr bool high_surrogate(uint32_t u) { return u >= 0xD800 && u <= 0xDBFF; }
constexpr bool low_surrogate(uint32_t u) { return u >= 0xDC00 && u <= 0xDFFF; }

// Legality of a whole sequence of len bytes: no form longer than four bytes, continuation
// bytes 80-BF, no overlong form, no surrogate and nothing above U+10FFFF.
XLAT_INLINE bool legal_utf8(const uint8_t* p, int32_t len) {
  if (len > 4) return false;
  for (int32_t i = 2; i < len; ++i)
    if (p[i] < 0x80 || p[i] > 0xBF) return false;
  if (len >= 2) {
    const uint32_t a = p[1];
    uint32_t lo = 0x80, hi = 0xBF;
    switch (p[0]) {
      case 0xE0:
        lo = 0xA0;
        break;  // overlong three-byte forms
      case 0xED:
        hi = 0x9F;
        break;  // surrogates
      case 0xF0:
        lo = 0x90;
        break;  // overlong four-byte forms
      case 0xF4:
        hi = 0x8F;
        break;  // above U+10FFFF
      default:
        break;
    }
    if (a < lo || a > hi) return false;
  }
  return !(p[0] >= 0x80 && p[0] < 0xC2) && p[0] <= 0xF4;
}

struct utf8_strict_input {
  static constexpr int32_t unit = 1;
  static constexpr bool strict_report = true;
  static constexpr bool zero_len_empty = true;

  XLAT_INLINE static decoded decode(const uint8_t* p, int32_t avail) {
    const int32_t trail = utf8_lead.trailing[p[0]];
    if (p[0] < 0x80) return got(1, p[0]);
    if (trail >= avail || !legal_utf8(p, trail + 1)) return got_bad();
    uint32_t v = 0;
    for (int32_t i = 0; i <= trail; ++i) v = (v << 6) + p[i];
    v -= utf8_offsets[trail];
    if (v > max_code_point || (v >= 0xD800 && v <= 0xDFFF)) return got_bad();
    return got(trail + 1, v);
  }
};

struct utf16_output {
  XLAT_INLINE static encoded encode(const decoded& d, uint8_t* o) {
    uint32_t v = d.value;
    if (v <= 0xFFFF) {
      o[0] = static_cast<uint8_t>(v);
      o[1] = static_cast<uint8_t>(v >> 8);
      return {2, 0};
    }
    v -= 0x10000;
    const uint32_t hi = 0xD800 + (v >> 10);
    const uint32_t lo = 0xDC00 + (v & 0x3FF);
    o[0] = static_cast<uint8_t>(hi);
    o[1] = static_cast<uint8_t>(hi >> 8);
    o[2] = static_cast<uint8_t>(lo);
    o[3] = static_cast<uint8_t>(lo >> 8);
    return {4, 0};
  }
};

struct utf16_strict_input {
  static constexpr int32_t unit = 2;
  static constexpr bool strict_report = true;
  static constexpr bool zero_len_empty = true;

  XLAT_INLINE static decoded decode(const uint8_t* p, int32_t avail) {
    if (avail < 2) return got_bad();
    const uint32_t u = p[0] | static_cast<uint32_t>(p[1]) << 8;
    if (low_surrogate(u)) return got_bad();
    if (!high_surrogate(u)) return got(2, u);
    if (avail < 4) return got_bad();  // ends after a high surrogate
    const uint32_t u2 = p[2] | static_cast<uint32_t>(p[3]) << 8;
    if (!low_surrogate(u2)) return got_bad();
    return got(4, 0x10000 + ((u - 0xD800) << 10) + (u2 - 0xDC00));
  }
};

struct utf8_output {
  XLAT_INLINE static encoded encode(const decoded& d, uint8_t* o) {
    const uint32_t v = d.value;
    if (v <= 0xFFFF) return {static_cast<uint8_t>(utf8_put16(v, o)), 0};
    o[0] = static_cast<uint8_t>(0xF0 | v >> 18);
    o[1] = static_cast<uint8_t>(0x80 | (v >> 12 & 0x3F));
    o[2] = static_cast<uint8_t>(0x80 | (v >> 6 & 0x3F));
    o[3] = static_cast<uint8_t>(0x80 | (v & 0x3F));
    return {4, 0};
  }
};

}  // namespace
}  // namespace xlat

using namespace xlat;

extern "C" {

int32_t mstranslate_utf8_to_wchar(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, int32_t* consumed,
                                  int32_t* produced, int32_t* status) {
  return run<pipe<utf8_strict_input, utf16_output>>(src, srclen, dst, dstsize, consumed, produced, status);
}

int32_t mstranslate_wchar_to_utf8(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, int32_t* consumed,
                                  int32_t* produced, int32_t* status) {
  return run<pipe<utf16_strict_input, utf8_output>>(src, srclen, dst, dstsize, consumed, produced, status);
}

}  // extern "C"
