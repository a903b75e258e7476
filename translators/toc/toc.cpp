// toc.so: the table of contents of the translator plug-ins. The runtime loads it from the
// translate directory for one lookup, asks which plug-in file and functions serve a pair of
// codeset ids, and releases it once the plug-in is loaded. Stateless; needs nothing of the kit.
#include "kvn/mscstrans.h"

namespace {

// Codeset ids (the runtime's table).
constexpr int32_t kWchar = 2, kUtf8 = 3, kLatin1 = 5, kEucCn = 6, kEucJp = 7, kSjis = 9;

// One pair in its stored direction. The ratios are each function's worst output bytes per
// input byte; the sizes are those of the codesets (EUC-JP characters take up to 3 bytes).
constexpr mstrans_cvset entry(int32_t from, int32_t to, const char* file, const char* fwd, const char* bwd,
                              double fwd_ratio, double bwd_ratio, uint32_t from_min, uint32_t to_min, uint32_t from_max,
                              uint32_t to_max) {
  return {from, to, fwd, bwd, file, fwd_ratio, bwd_ratio, from_min, to_min, from_max, to_max, nullptr, nullptr};
}

constexpr mstrans_cvset kList[] = {
    entry(kSjis, kUtf8, "xlat_kanji_a.so", "mstranslate_sjis_to_utf8", "mstranslate_utf8_to_sjis", 3.0, 2.0, 1, 1, 2,
          4),
    entry(kSjis, kWchar, "xlat_kanji_a.so", "mstranslate_sjis_to_wchar", "mstranslate_wchar_to_sjis", 2.0, 1.0, 1, 2, 2,
          2),
    entry(kEucJp, kSjis, "xlat_kanji_b.so", "mstranslate_euc_jp_to_sjis", "mstranslate_sjis_to_euc_jp", 1.0, 2.0, 1, 1,
          3, 2),
    entry(kEucJp, kUtf8, "xlat_kanji_c.so", "mstranslate_euc_jp_to_utf8", "mstranslate_utf8_to_euc_jp", 1.5, 2.0, 1, 1,
          3, 4),
    entry(kEucCn, kUtf8, "xlat_hanzi.so", "mstranslate_euc_cn_to_utf8", "mstranslate_utf8_to_euc_cn", 1.5, 2.0, 1, 1, 2,
          4),
    entry(kUtf8, kWchar, "xlat_unicode.so", "mstranslate_utf8_to_wchar", "mstranslate_wchar_to_utf8", 2.0, 1.5, 1, 2, 4,
          2),
    entry(kLatin1, kUtf8, "xlat_western.so", "mstranslate_latin1_to_utf8", "mstranslate_utf8_to_latin1", 2.0, 1.0, 1, 1,
          1, 4),
};
constexpr int32_t kCount = static_cast<int32_t>(sizeof kList / sizeof kList[0]);

}  // namespace

extern "C" {

// Fills record for from -> to; a pair stored the other way round is given turned round.
__attribute__((visibility("default"))) int32_t mstrans_find_cvset(int32_t from, int32_t to, mstrans_cvset* record) {
  if (!record) return 0;
  for (const mstrans_cvset& e : kList) {
    if (e.from_id == from && e.to_id == to) {
      *record = e;
      return 1;
    }
    if (e.from_id == to && e.to_id == from) {
      *record = entry(from, to, e.file_name, e.backward_name, e.forward_name, e.backward_ratio, e.forward_ratio,
                      e.to_min, e.from_min, e.to_max, e.from_max);
      return 1;
    }
  }
  return 0;
}

__attribute__((visibility("default"))) const mstrans_cvset* mstrans_get_trlist(int32_t* count) {
  if (count) *count = kCount;
  return kList;
}

}  // extern "C"
