// xlat_western: ISO-8859-1 to and from UTF-8. Characters above U+00FF become '?'.
// A plug-in of the runtime's codeset translation; stateless, needs nothing of the kit.
#include "mstranslate.h"
#include "xlat_contract.h"
#include "xlat_utf8.h"

namespace xlat {
namespace {

struct latin1_input : byte_input {
  XLAT_INLINE static decoded decode(const uint8_t* p, int32_t) { return got(1, p[0]); }
};

struct latin1_output {
  XLAT_INLINE static encoded encode(const decoded& d, uint8_t* o) {
    if (d.value < 0x100) {
      o[0] = static_cast<uint8_t>(d.value);
      return {1, 0};
    }
    o[0] = '?';
    return {1, TRANS_UNMAPPED};
  }
};

}  // namespace
}  // namespace xlat

using namespace xlat;

extern "C" {

int32_t mstranslate_latin1_to_utf8(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, int32_t* consumed,
                                   int32_t* produced, int32_t* status) {
  return run<pipe<latin1_input, utf8_lax_output>>(src, srclen, dst, dstsize, consumed, produced, status);
}

int32_t mstranslate_utf8_to_latin1(const uint8_t* src, int32_t srclen, uint8_t* dst, int32_t dstsize, int32_t* consumed,
                                   int32_t* produced, int32_t* status) {
  return run<pipe<utf8_lax_input, latin1_output>>(src, srclen, dst, dstsize, consumed, produced, status);
}

}  // extern "C"
