// xlat_kanji_c: EUC-JIS-2004 to and from UTF-8 over the JIS X 0213 tables (no CP932 variants).
// A plug-in of the runtime's codeset translation; stateless, needs nothing of the kit.
#include "mstranslate.h"
#include "xlat_contract.h"
#include "xlat_jis0213.h"
#include "xlat_utf8.h"

namespace xlat {
namespace {

constexpr bool euc_byte(uint32_t b) { return b >= 0xA1 && b <= 0xFE; }

struct euc_jp_input : byte_input {
  XLAT_INLINE static decoded decode(const uint8_t* p, int32_t avail) {
    const uint32_t b = p[0];
    if (b < 0x80) return got(1, b);
    if (euc_byte(b)) {
      if (avail < 2 || !euc_byte(p[1])) return got_bad();
      // Two bytes are always plane 1; a cell it lacks is not looked up in plane 2.
      const uint32_t u = jis_plane1_to_ucs(b & 0x7F, p[1] & 0x7Fu);
      return u ? got(2, u) : got(2, replacement_char, TRANS_UNMAPPED);
    }
    if (b == 0x8E) {
      if (avail < 2) return got_bad();
      const uint32_t k = p[1];
      if (k >= 0xA1 && k <= 0xDF) return got(2, 0xFF61 + (k - 0xA1));
      if (k >= 0x20 && k <= 0x7E) return got(2, k);
      return got(2, replacement_char, TRANS_UNMAPPED);
    }
    if (b == 0x8F) {
      if (avail < 3) return got_bad();
      const uint32_t u = euc_byte(p[1]) && euc_byte(p[2]) ? jis_plane2_to_ucs(p[1] & 0x7Fu, p[2] & 0x7Fu) : 0;
      return u ? got(3, u) : got(3, replacement_char, TRANS_UNMAPPED);
    }
    return got_bad();
  }
};

struct euc_jp_output {
  XLAT_INLINE static encoded encode(const decoded& d, uint8_t* o) {
    const uint32_t u = d.value;
    // Bytes below 0x80 are copied; of the overlong forms only the printable ones pass.
    if (u < 0x80 && (d.in == 1 || (u >= 0x20 && u <= 0x7E))) {
      o[0] = static_cast<uint8_t>(u);
      return {1, 0};
    }
    if (u == replacement_char) {
      o[0] = 0xB8;
      o[1] = 0xFD;
      return {2, 0};
    }
    if (u >= 0xFF61 && u <= 0xFF9F) {
      o[0] = 0x8E;
      o[1] = static_cast<uint8_t>(0xA1 + (u - 0xFF61));
      return {2, 0};
    }
    if (const uint32_t jis = ucs_to_jis_plane1(u)) {
      o[0] = static_cast<uint8_t>(jis >> 8 | 0x80);
      o[1] = static_cast<uint8_t>(jis | 0x80);
      return {2, 0};
    }
    if (const uint32_t jis = ucs_to_jis_plane2(u)) {
      o[0] = 0x8F;
      o[1] = static_cast<uint8_t>(jis >> 8 | 0x80);
      o[2] = static_cast<uint8_t>(jis | 0x80);
      return {3, 0};
    }
    o[0] = 0xB8;  // U+53E3
    o[1] = 0xFD;
    return {2, TRANS_UNMAPPED};
  }
};

}  // namespace
}  // namespace xlat

using namespace xlat;

extern "C" {

int32_t mstranslate_euc_jp_to_utf8(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, int32_t* consumed,
                                   int32_t* produced, int32_t* status) {
  return run<pipe<euc_jp_input, utf8_lax_output>>(src, srclen, dst, dstsize, consumed, produced, status);
}

int32_t mstranslate_utf8_to_euc_jp(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, int32_t* consumed,
                                   int32_t* produced, int32_t* status) {
  return run<pipe<utf8_lax_input, euc_jp_output>>(src, srclen, dst, dstsize, consumed, produced, status);
}

}  // extern "C"
