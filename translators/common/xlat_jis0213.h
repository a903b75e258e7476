// Lookups over the generated JIS X 0213 tables (BMP only) and the CP932 variant rows.
// Carried by xlat_kanji_a and xlat_kanji_c; each includes it into its one source file.
#pragma once

#include <cstdint>

#include "xlat_contract.h"
#include "xlat_jis0213_tables.h"

namespace xlat {

// JIS code (row byte << 8 | cell byte, both 0x21-0x7E) -> code point, 0 when none.
XLAT_INLINE uint32_t jis_plane1_to_ucs(uint32_t row, uint32_t cell) {
  const uint32_t slot = gen::jis_plane1_to_ucs_slot[row - 0x21];
  return slot ? gen::jis_plane1_to_ucs_cells[slot - 1][cell - 0x20] : 0;
}

XLAT_INLINE uint32_t jis_plane2_to_ucs(uint32_t row, uint32_t cell) {
  const uint32_t slot = gen::jis_plane2_to_ucs_slot[row - 0x21];
  return slot ? gen::jis_plane2_to_ucs_cells[slot - 1][cell - 0x20] : 0;
}

// Code point (16 bits) -> JIS code, 0 when none.
XLAT_INLINE uint32_t ucs_to_jis_plane1(uint32_t u) {
  const uint32_t slot = gen::ucs_to_jis_plane1_slot[u >> 8];
  return slot ? gen::ucs_to_jis_plane1_cells[slot - 1][u & 0xFF] : 0;
}

XLAT_INLINE uint32_t ucs_to_jis_plane2(uint32_t u) {
  const uint32_t slot = gen::ucs_to_jis_plane2_slot[u >> 8];
  return slot ? gen::ucs_to_jis_plane2_cells[slot - 1][u & 0xFF] : 0;
}

// Filters on both bytes that keep the variant search off the common path.
struct byte_pair_filter {
  byte_set high;
  byte_set low;
  constexpr bool may_hold(uint32_t v) const { return high.has(v >> 8) && low.has(v & 0xFF); }
};

constexpr byte_pair_filter cp932_sjis_filter = [] {
  byte_pair_filter f;
  for (const gen::cp932_variant& v : gen::cp932_variants) {
    f.high.add(v.sjis >> 8);
    f.low.add(v.sjis & 0xFF);
  }
  return f;
}();

constexpr byte_pair_filter cp932_microsoft_filter = [] {
  byte_pair_filter f;
  for (const gen::cp932_variant& v : gen::cp932_variants) {
    f.high.add(v.microsoft >> 8);
    f.low.add(v.microsoft & 0xFF);
  }
  return f;
}();

// Shift_JIS code of a variant row -> its Microsoft code point, 0 when none.
XLAT_INLINE uint32_t cp932_microsoft_of(uint32_t sjis) {
  if (!cp932_sjis_filter.may_hold(sjis)) [[likely]]
    return 0;
  for (const gen::cp932_variant& v : gen::cp932_variants)
    if (v.sjis == sjis) return v.microsoft;
  return 0;
}

// Microsoft code point of a variant row -> its Shift_JIS code, 0 when none.
XLAT_INLINE uint32_t cp932_sjis_of(uint32_t u) {
  if (!cp932_microsoft_filter.may_hold(u)) [[likely]]
    return 0;
  for (const gen::cp932_variant& v : gen::cp932_variants)
    if (v.microsoft == u) return v.sjis;
  return 0;
}

}  // namespace xlat
