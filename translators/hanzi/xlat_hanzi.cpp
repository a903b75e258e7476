// xlat_hanzi: EUC-CN (GB 2312) to and from UTF-8 over the generated GB 2312 tables.
// A plug-in of the runtime's codeset translation; stateless, needs nothing of the kit.
#include "mstranslate.h"
#include "xlat_contract.h"
#include "xlat_gb2312_tables.h"
#include "xlat_utf8.h"

namespace xlat {
namespace {

constexpr bool euc_byte(uint32_t b) { return b >= 0xA1 && b <= 0xFE; }

// GB code (row, cell 0x21-0x7E) -> code point, 0 when none. The table leaves out the empty
// rows 0x2A-0x2F and stops at row 0x77.
XLAT_INLINE uint32_t gb_to_ucs(uint32_t row, uint32_t cell) {
  const uint32_t code = row << 8 | cell;
  if (code < 0x2100 || code > 0x77FF || (row >= 0x2A && row <= 0x2F)) return 0;
  const uint32_t index = cell + row * 94 - (row < 0x2A ? 3135 : 3699);
  return gen::gb2312_to_ucs[index];
}

XLAT_INLINE uint32_t ucs_to_gb(uint32_t u) {
  const uint32_t slot = gen::ucs_to_gb2312_slot[u >> 8];
  return slot ? gen::ucs_to_gb2312_cells[slot - 1][u & 0xFF] : 0;
}

struct euc_cn_input : byte_input {
  XLAT_INLINE static decoded decode(const uint8_t* p, int32_t avail) {
    const uint32_t b = p[0];
    if (b < 0x80) return got(1, b);
    if (!euc_byte(b) || avail < 2 || !euc_byte(p[1])) return got_bad();
    const uint32_t u = gb_to_ucs(b & 0x7F, p[1] & 0x7Fu);
    return u ? got(2, u) : got(2, replacement_char, TRANS_UNMAPPED);
  }
};

struct euc_cn_output {
  XLAT_INLINE static encoded encode(const decoded& d, uint8_t* o) {
    const uint32_t u = d.value;
    if (u < 0x80 && d.in == 1) {
      o[0] = static_cast<uint8_t>(u);
      return {1, 0};
    }
    // U+FFFD and code points GB 2312 lacks (overlong ASCII included) become WHITE SQUARE.
    const uint32_t code = ucs_to_gb(u);
    o[0] = static_cast<uint8_t>(code ? (code >> 8 | 0x80) : 0xA1);
    o[1] = static_cast<uint8_t>(code ? (code | 0x80) : 0xF5);
    return {2, static_cast<uint8_t>(code || u == replacement_char ? 0 : TRANS_UNMAPPED)};
  }
};

}  // namespace
}  // namespace xlat

using namespace xlat;

extern "C" {

int32_t mstranslate_euc_cn_to_utf8(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, int32_t* consumed,
                                   int32_t* produced, int32_t* status) {
  return run<pipe<euc_cn_input, utf8_lax_output>>(src, srclen, dst, dstsize, consumed, produced, status);
}

int32_t mstranslate_utf8_to_euc_cn(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, int32_t* consumed,
                                   int32_t* produced, int32_t* status) {
  return run<pipe<utf8_lax_input, euc_cn_output>>(src, srclen, dst, dstsize, consumed, produced, status);
}

}  // extern "C"
