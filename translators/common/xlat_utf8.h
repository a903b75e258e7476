// The lax UTF-8 routines carried by every plug-in except xlat_unicode, and the 16-bit unit
// form of UTF-16LE. BMP only: a 16-bit value becomes one to three bytes, and any sequence
// whose value lies above U+FFFF reads as U+FFFD. Continuation bytes are deliberately unchecked.
#pragma once

#include <cstdint>

#include "xlat_contract.h"

namespace xlat {

constexpr uint32_t replacement_char = 0xFFFD;

// Trailing bytes announced by a lead byte; a stray continuation byte (80-BF) stands alone.
constexpr struct utf8_lead_table {
  uint8_t trailing[256];
  constexpr utf8_lead_table() : trailing() {
    for (int b = 0; b < 256; ++b)
      trailing[b] = b < 0xC0 ? 0 : b < 0xE0 ? 1 : b < 0xF0 ? 2 : b < 0xF8 ? 3 : b < 0xFC ? 4 : 5;
  }
} utf8_lead;

// What the lead and continuation marks add up to, per number of trailing bytes.
constexpr uint32_t utf8_offsets[6] = {0x00000000, 0x00003080, 0x000E2080, 0x03C82080, 0xFA082080, 0x82082080};

// Lax decode of the sequence at p: overlong forms pass, continuation bytes are not looked
// at, and every value above U+FFFF (all sequences of four bytes or more) is U+FFFD.
struct utf8_lax_input : byte_input {
  XLAT_INLINE static decoded decode(const uint8_t* p, int32_t avail) {
    if (p[0] < 0x80) return got(1, p[0]);
    const int32_t trail = utf8_lead.trailing[p[0]];
    if (trail >= avail) return got_bad();
    uint32_t v;
    if (trail == 2)
      v = (uint32_t{p[0]} << 12) + (uint32_t{p[1]} << 6) + p[2] - utf8_offsets[2];
    else if (trail == 1)
      v = (uint32_t{p[0]} << 6) + p[1] - utf8_offsets[1];
    else if (trail == 0)
      v = p[0];
    else
      return got(trail + 1, replacement_char);
    // Unchecked continuation bytes can wrap the sum below zero: that too is no BMP value.
    return got(trail + 1, v > 0xFFFF ? replacement_char : v);
  }
};

// Lax encode of a 16-bit value: a surrogate is written like any other value.
XLAT_INLINE int32_t utf8_put16(uint32_t v, uint8_t* o) {
  if (v < 0x80) {
    o[0] = static_cast<uint8_t>(v);
    return 1;
  }
  if (v < 0x800) {
    o[0] = static_cast<uint8_t>(0xC0 | v >> 6);
    o[1] = static_cast<uint8_t>(0x80 | (v & 0x3F));
    return 2;
  }
  o[0] = static_cast<uint8_t>(0xE0 | v >> 12);
  o[1] = static_cast<uint8_t>(0x80 | (v >> 6 & 0x3F));
  o[2] = static_cast<uint8_t>(0x80 | (v & 0x3F));
  return 3;
}

struct utf8_lax_output {
  XLAT_INLINE static encoded encode(const decoded& d, uint8_t* o) {
    return {static_cast<uint8_t>(utf8_put16(d.value, o)), 0};
  }
};

// UTF-16LE one unit at a time; surrogates are not paired (nothing maps them).
struct utf16_unit_input {
  static constexpr int32_t unit = 2;
  static constexpr bool strict_report = false;
  static constexpr bool zero_len_empty = false;

  XLAT_INLINE static decoded decode(const uint8_t* p, int32_t avail) {
    if (avail < 2) return got_bad();
    return got(2, static_cast<uint32_t>(p[0] | p[1] << 8));
  }
};

struct utf16_unit_output {
  XLAT_INLINE static encoded encode(const decoded& d, uint8_t* o) {
    o[0] = static_cast<uint8_t>(d.value);
    o[1] = static_cast<uint8_t>(d.value >> 8);
    return {2, 0};
  }
};

}  // namespace xlat
