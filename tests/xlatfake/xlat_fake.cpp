// Test plug-in for the runtime's codeset translation: ASCII case mapping under the plug-in
// contract, a function that puts a byte-order mark first, and a record of the lengths the
// runtime passed (so tests see the room it gives and that it never passes srclen 0).
#include <stdint.h>

#define FAKE_API extern "C" __attribute__((visibility("default")))
#define FAKE_DATA __attribute__((visibility("default")))

namespace {
constexpr int32_t kUnmapped = 0x0001, kBadInput = 0x0010, kInputLeft = 0x0100;
}

extern "C" {
FAKE_DATA int32_t xlatfake_calls = 0;
FAKE_DATA int32_t xlatfake_last_srclen = -1;
FAKE_DATA int32_t xlatfake_last_dstsize = -1;
}

namespace {

// '~' has no mapping and becomes '?'; bytes of 80 and above are invalid.
int32_t convert(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, int32_t* consumed, int32_t* produced,
                int32_t* status, int32_t shift, int32_t lo, int32_t hi, int32_t o) {
  xlatfake_calls++;
  xlatfake_last_srclen = srclen;
  xlatfake_last_dstsize = dstsize;
  int32_t i = 0, st = 0;
  // srclen 0 would mean "no limit": a test fails on the recorded call instead of reading on.
  for (; i < srclen; i++) {
    uint8_t c = src[i];
    if (c >= 0x80) {
      st |= kBadInput | kInputLeft;
      break;
    }
    if (o >= dstsize) {
      if (c) st |= kInputLeft;
      break;
    }
    if (c == '~') {
      dst[o++] = '?';
      st |= kUnmapped;
    } else {
      dst[o++] = static_cast<uint8_t>(c >= lo && c <= hi ? c + shift : c);
    }
  }
  *consumed = i;
  *produced = o;
  *status = st;
  return st == 0;
}

}  // namespace

FAKE_API int32_t mstranslate_fake_upper(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize,
                                        int32_t* consumed, int32_t* produced, int32_t* status) {
  return convert(src, srclen, dst, dstsize, consumed, produced, status, 'A' - 'a', 'a', 'z', 0);
}

FAKE_API int32_t mstranslate_fake_lower(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize,
                                        int32_t* consumed, int32_t* produced, int32_t* status) {
  return convert(src, srclen, dst, dstsize, consumed, produced, status, 'a' - 'A', 'A', 'Z', 0);
}

// Writes EF BB BF, then copies.
FAKE_API int32_t mstranslate_fake_bom(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize,
                                      int32_t* consumed, int32_t* produced, int32_t* status) {
  if (dstsize < 3) {
    *consumed = *produced = 0;
    *status = kInputLeft;
    return 0;
  }
  dst[0] = 0xEF;
  dst[1] = 0xBB;
  dst[2] = 0xBF;
  return convert(src, srclen, dst, dstsize, consumed, produced, status, 0, 1, 0, 3);
}
