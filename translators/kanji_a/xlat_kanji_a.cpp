// xlat_kanji_a: Shift_JIS-2004 to and from UTF-8 and UTF-16LE, over the JIS X 0213 tables
// and the CP932 variant rows (so text from Windows code page 932 keeps its characters).
// A plug-in of the runtime's codeset translation; stateless, needs nothing of the kit.
#include "mstranslate.h"
#include "xlat_contract.h"
#include "xlat_jis0213.h"
#include "xlat_sjis.h"
#include "xlat_utf8.h"

namespace xlat {
namespace {

constexpr uint32_t sjis_replacement = 0x8CFB;  // U+53E3, for a code point with no Shift_JIS form

struct sjis_input : byte_input {
  XLAT_INLINE static decoded decode(const uint8_t* p, int32_t avail) {
    const uint32_t lead = p[0];
    // 0x80 is copied as a character too; as a code point it is U+0080, so that the UTF-8
    // output stays well formed.
    if (lead < 0x81) return got(1, lead);
    if (lead >= 0xA1 && lead <= 0xDF) return got(1, 0xFF61 + (lead - 0xA1));
    if (avail < 2) return got_bad();
    const uint32_t trail = p[1];
    if (const uint32_t ms = cp932_microsoft_of(lead << 8 | trail)) return got(2, ms);
    if (lead == 0xA0 || !sjis_trail_ok(trail)) return got_bad();
    if (lead >= 0xFD) return got(2, replacement_char, TRANS_UNMAPPED);
    // A plane-1 code that has no mapping is replaced; it is never read as the plane-2
    // character of the same row and cell, which would be another character altogether.
    const jis_code j = sjis_to_jis(lead, trail);
    const uint32_t u = j.plane == 1 ? jis_plane1_to_ucs(j.row, j.cell) : jis_plane2_to_ucs(j.row, j.cell);
    if (u == 0) return got(2, replacement_char, TRANS_UNMAPPED);
    return got(2, u);
  }
};

XLAT_INLINE int32_t put_sjis(uint32_t code, uint8_t* o) {
  o[0] = static_cast<uint8_t>(code >> 8);
  o[1] = static_cast<uint8_t>(code);
  return 2;
}

struct sjis_output {
  XLAT_INLINE static encoded encode(const decoded& d, uint8_t* o) {
    const uint32_t u = d.value;
    if (u < 0x80) {
      o[0] = static_cast<uint8_t>(u);
      return {1, 0};
    }
    if (const uint32_t code = cp932_sjis_of(u)) return {static_cast<uint8_t>(put_sjis(code, o)), 0};
    // U+FFFD already stands for a lost character (and for every sequence beyond the BMP).
    if (u == replacement_char) return {static_cast<uint8_t>(put_sjis(sjis_replacement, o)), 0};
    if (u >= 0xFF61 && u <= 0xFF9F) {
      o[0] = static_cast<uint8_t>(0xA1 + (u - 0xFF61));
      return {1, 0};
    }
    // No code point is in both planes (the table generator checks it), so the order of the
    // two lookups does not matter; plane 1, where nearly all text lies, goes first.
    if (const uint32_t jis = ucs_to_jis_plane1(u))
      return {static_cast<uint8_t>(put_sjis(jis_to_sjis(1, jis >> 8, jis & 0xFF), o)), 0};
    if (const uint32_t jis = ucs_to_jis_plane2(u))
      return {static_cast<uint8_t>(put_sjis(jis_to_sjis(2, jis >> 8, jis & 0xFF), o)), 0};
    return {static_cast<uint8_t>(put_sjis(sjis_replacement, o)), TRANS_UNMAPPED};
  }
};

}  // namespace
}  // namespace xlat

using namespace xlat;

extern "C" {

int32_t mstranslate_sjis_to_utf8(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, int32_t* consumed,
                                 int32_t* produced, int32_t* status) {
  return run<pipe<sjis_input, utf8_lax_output>>(src, srclen, dst, dstsize, consumed, produced, status);
}

int32_t mstranslate_sjis_to_wchar(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, int32_t* consumed,
                                  int32_t* produced, int32_t* status) {
  return run<pipe<sjis_input, utf16_unit_output>>(src, srclen, dst, dstsize, consumed, produced, status);
}

int32_t mstranslate_utf8_to_sjis(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, int32_t* consumed,
                                 int32_t* produced, int32_t* status) {
  return run<pipe<utf8_lax_input, sjis_output>>(src, srclen, dst, dstsize, consumed, produced, status);
}

int32_t mstranslate_wchar_to_sjis(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, int32_t* consumed,
                                  int32_t* produced, int32_t* status) {
  return run<pipe<utf16_unit_input, sjis_output>>(src, srclen, dst, dstsize, consumed, produced, status);
}

}  // extern "C"
