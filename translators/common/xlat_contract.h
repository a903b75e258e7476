// The contract loop shared by every translator function: convert one character at a time,
// stop at the first that is bad or does not fit, and report consumed, produced, status and
// the result the same way everywhere. Each plug-in supplies only its per-character codec.
#pragma once

#include <cstdint>

#include "mstranslate.h"

// The per-character routines are small and called once per character: inline them into the
// loop, so that a conversion is one loop with no calls.
#define XLAT_INLINE [[gnu::always_inline]] inline

namespace xlat {

enum class step_kind : uint8_t {
  ok,   // the character was converted
  bad,  // invalid or incomplete: nothing of it is taken
  end,  // the input ends here without a fault (a 0 byte where it ends the input)
};

// What a codec made of the character at the head of the input.
struct step {
  step_kind kind;
  uint8_t in;     // input bytes the character takes
  uint8_t out;    // output bytes written
  uint8_t flags;  // TRANS_UNMAPPED when the character was replaced
};

// No codec writes more than this for one character.
constexpr int32_t max_char_out = 4;

constexpr step ok(int32_t in, int32_t out, int32_t flags = 0) {
  return {step_kind::ok, static_cast<uint8_t>(in), static_cast<uint8_t>(out), static_cast<uint8_t>(flags)};
}
constexpr step bad() { return {step_kind::bad, 0, 0, 0}; }
constexpr step end() { return {step_kind::end, 0, 0, 0}; }

// A codec is a type with:
//   static constexpr int32_t unit;          1, or 2 for UTF-16 input (for the input-left test)
//   static constexpr bool strict_report;    true: a full output always sets INPUT_LEFT and a
//                                           bad input sets BAD_INPUT alone (the UTF-16/UTF-8 pair)
//   static constexpr bool zero_len_empty;   true: srclen 0 is an empty input, not "no limit"
//   static step convert(const uint8_t* p, int32_t avail, uint8_t* o);
// convert sees avail >= 1 bytes at p, writes at most max_char_out bytes at o, and writes
// nothing unless it returns ok.
template <class Codec>
inline int32_t run(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, int32_t* consumed,
                   int32_t* produced, int32_t* status) {
  // srclen 0 asks to run until the output is full; the caller vouches for the input.
  int32_t limit = srclen;
  if (srclen == 0) limit = Codec::zero_len_empty ? 0 : INT32_MAX;
  if (srclen < 0 || src == nullptr) limit = 0;
  const int32_t room = (dst == nullptr || dstsize < 0) ? 0 : dstsize;

  int32_t in = 0;
  int32_t out = 0;
  int32_t st = 0;
  while (in < limit) {
    uint8_t spill[max_char_out];
    // Near the end of the output a character is built aside, so that one that does not
    // fit leaves no byte behind.
    const bool direct = room - out >= max_char_out;
    uint8_t* o = direct ? dst + out : spill;
    const step s = Codec::convert(src + in, limit - in, o);
    if (s.kind != step_kind::ok || s.out > room - out) [[unlikely]] {
      if (s.kind == step_kind::end) break;
      // Input left means the next byte (unit) is not 0: a caller converting a string with
      // its terminator may let the terminator fall off.
      bool left = src[in] != 0;
      if constexpr (Codec::unit == 2) left = left || (limit - in >= 2 && src[in + 1] != 0);
      if (s.kind == step_kind::bad)
        st |= TRANS_BAD_INPUT | (!Codec::strict_report && left ? TRANS_INPUT_LEFT : 0);
      else
        st |= (Codec::strict_report || left) ? TRANS_INPUT_LEFT : 0;
      break;
    }
    if (!direct)
      for (int32_t i = 0; i < s.out; ++i) dst[out + i] = spill[i];
    in += s.in;
    out += s.out;
    st |= s.flags;
  }

  int32_t ignored;
  *(consumed ? consumed : &ignored) = in;
  *(produced ? produced : &ignored) = out;
  *(status ? status : &ignored) = st;
  return st == 0 ? 1 : 0;
}

// A codec built from a decoder (input to one code point) and an encoder (code point to
// output), for the plug-ins that go through UCS.
struct decoded {
  step_kind kind;
  uint8_t in;      // input bytes taken
  uint8_t flags;   // TRANS_UNMAPPED when the decoder already replaced the character
  uint32_t value;  // the code point (16 bits except for the strict UTF-8/UTF-16 pair)
};

constexpr decoded got(int32_t in, uint32_t value, int32_t flags = 0) {
  return {step_kind::ok, static_cast<uint8_t>(in), static_cast<uint8_t>(flags), value};
}
constexpr decoded got_bad() { return {step_kind::bad, 0, 0, 0}; }

struct encoded {
  uint8_t out;
  uint8_t flags;
};

template <class Decoder, class Encoder>
struct pipe {
  static constexpr int32_t unit = Decoder::unit;
  static constexpr bool strict_report = Decoder::strict_report;
  static constexpr bool zero_len_empty = Decoder::zero_len_empty;

  XLAT_INLINE static step convert(const uint8_t* p, int32_t avail, uint8_t* o) {
    const decoded d = Decoder::decode(p, avail);
    if (d.kind != step_kind::ok) return {d.kind, 0, 0, 0};
    const encoded e = Encoder::encode(d, o);
    return ok(d.in, e.out, d.flags | e.flags);
  }
};

// Plain defaults for a decoder of byte-oriented input.
struct byte_input {
  static constexpr int32_t unit = 1;
  static constexpr bool strict_report = false;
  static constexpr bool zero_len_empty = false;
};

// A set of byte values, built at compile time, for cheap "could this be special" filters.
struct byte_set {
  uint64_t bits[4] = {0, 0, 0, 0};
  constexpr void add(uint32_t b) { bits[(b >> 6) & 3] |= uint64_t{1} << (b & 63); }
  constexpr bool has(uint32_t b) const { return (bits[(b >> 6) & 3] >> (b & 63)) & 1; }
};

}  // namespace xlat
