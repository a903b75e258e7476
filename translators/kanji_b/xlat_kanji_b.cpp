// xlat_kanji_b: EUC-JIS-2004 to and from Shift_JIS-2004 by byte arithmetic alone, no tables.
// A 0 byte ends the input here (these two are run over terminated strings), and no sequence
// reads across it. A plug-in of the runtime's codeset translation; stateless.
#include "mstranslate.h"
#include "xlat_contract.h"
#include "xlat_sjis.h"

namespace xlat {
namespace {

constexpr uint32_t sjis_replacement = 0x8CFB;  // U+53E3

constexpr bool euc_byte(uint32_t b) { return b >= 0xA1 && b <= 0xFE; }

// True when byte k (k >= 1) of a sequence is there: before the end and not past a 0 byte.
XLAT_INLINE bool have(const uint8_t* p, int32_t avail, int32_t k) {
  for (int32_t i = 1; i <= k; ++i)
    if (i >= avail || p[i] == 0) return false;
  return true;
}

XLAT_INLINE step put2(uint8_t* o, uint32_t code, int32_t in, int32_t flags = 0) {
  o[0] = static_cast<uint8_t>(code >> 8);
  o[1] = static_cast<uint8_t>(code);
  return ok(in, 2, flags);
}

struct euc_jp_to_sjis_codec : byte_input {
  XLAT_INLINE static step convert(const uint8_t* p, int32_t avail, uint8_t* o) {
    const uint32_t b = p[0];
    if (b == 0) return end();
    if (b < 0x80) {
      o[0] = static_cast<uint8_t>(b);
      return ok(1, 1);
    }
    if (euc_byte(b)) {
      if (!have(p, avail, 1) || !euc_byte(p[1])) return bad();
      return put2(o, jis_to_sjis(1, b & 0x7F, p[1] & 0x7Fu), 2);
    }
    if (b == 0x8E) {
      if (!have(p, avail, 1)) return bad();
      if (p[1] >= 0xA0 && p[1] <= 0xDF) {
        o[0] = p[1];
        return ok(2, 1);
      }
      return put2(o, sjis_replacement, 2, TRANS_UNMAPPED);
    }
    if (b == 0x8F) {
      if (!have(p, avail, 2)) return bad();
      // Three bytes that do not form a plane-2 code are dropped without a flag.
      if (!euc_byte(p[1]) || !euc_byte(p[2])) return ok(3, 0);
      // Plane-2 rows outside the Shift_JIS-2004 arrangement have no code there.
      const uint32_t code = jis_to_sjis(2, p[1] & 0x7Fu, p[2] & 0x7Fu);
      return code ? put2(o, code, 3) : put2(o, sjis_replacement, 3, TRANS_UNMAPPED);
    }
    return bad();
  }
};

struct sjis_to_euc_jp_codec : byte_input {
  XLAT_INLINE static step convert(const uint8_t* p, int32_t avail, uint8_t* o) {
    const uint32_t b = p[0];
    if (b == 0) return end();
    if (b <= 0x80) {
      o[0] = static_cast<uint8_t>(b);
      return ok(1, 1);
    }
    if (b >= 0xA0 && b <= 0xDF) {
      o[0] = 0x8E;
      o[1] = static_cast<uint8_t>(b);
      return ok(1, 2);
    }
    if (b >= 0xFD || !have(p, avail, 1) || !sjis_trail_ok(p[1])) return bad();
    const jis_code j = sjis_to_jis(b, p[1]);
    if (j.plane == 1) {
      o[0] = static_cast<uint8_t>(j.row | 0x80);
      o[1] = static_cast<uint8_t>(j.cell | 0x80);
      return ok(2, 2);
    }
    o[0] = 0x8F;
    o[1] = static_cast<uint8_t>(j.row | 0x80);
    o[2] = static_cast<uint8_t>(j.cell | 0x80);
    return ok(2, 3);
  }
};

}  // namespace
}  // namespace xlat

using namespace xlat;

extern "C" {

int32_t mstranslate_euc_jp_to_sjis(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, int32_t* consumed,
                                   int32_t* produced, int32_t* status) {
  return run<euc_jp_to_sjis_codec>(src, srclen, dst, dstsize, consumed, produced, status);
}

int32_t mstranslate_sjis_to_euc_jp(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, int32_t* consumed,
                                   int32_t* produced, int32_t* status) {
  return run<sjis_to_euc_jp_codec>(src, srclen, dst, dstsize, consumed, produced, status);
}

}  // extern "C"
