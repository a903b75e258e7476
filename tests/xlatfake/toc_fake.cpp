// Stand-ins for toc.so in the runtime's translation tests, one per TOC_VARIANT:
// 1 a table whose entries exercise every open rule (good, one-direction, missing file,
// missing function, file names that leave the directory, a lying ratio, a byte-order mark);
// 2 without mstrans_find_cvset; 3 without mstrans_get_trlist.
#include "kvn/mscstrans.h"

#define TOC_API extern "C" __attribute__((visibility("default")))

namespace {

constexpr mstrans_cvset entry(int32_t from, int32_t to, const char* file, const char* fwd, const char* bwd,
                              double ratio) {
  return {from, to, fwd, bwd, file, ratio, ratio, 1, 1, 1, 1, nullptr, nullptr};
}

// Ids 4 (ASCII) and 6-9 are pairs no real plug-in serves, so only this table answers them.
constexpr mstrans_cvset kList[] = {
    entry(4, 5, "xlat_fake.so", "mstranslate_fake_upper", "mstranslate_fake_lower", 1.0),
    entry(4, 6, "xlat_fake.so", "mstranslate_fake_upper", nullptr, 1.0),
    entry(4, 7, "missing.so", "mstranslate_fake_upper", "mstranslate_fake_lower", 1.0),
    entry(4, 8, "xlat_fake.so", "mstranslate_no_such", "mstranslate_fake_lower", 1.0),
    entry(4, 9, "../translate/xlat_fake.so", "mstranslate_fake_upper", "mstranslate_fake_lower", 1.0),
    entry(4, 3, "sub/xlat_fake.so", "mstranslate_fake_upper", "mstranslate_fake_lower", 1.0),
    entry(8, 4, "sub\\xlat_fake.so", "mstranslate_fake_upper", "mstranslate_fake_lower", 1.0),
    entry(6, 7, "xlat_fake.so", "mstranslate_fake_bom", "mstranslate_fake_lower", 2.0),
    entry(6, 8, "xlat_fake.so", "mstranslate_fake_upper", "mstranslate_fake_lower", 0.01),
    entry(6, 9, nullptr, "mstranslate_fake_upper", "mstranslate_fake_lower", 1.0),
};
constexpr int32_t kCount = static_cast<int32_t>(sizeof kList / sizeof kList[0]);

}  // namespace

#if TOC_VARIANT != 2
TOC_API int32_t mstrans_find_cvset(int32_t from, int32_t to, mstrans_cvset* record) {
  for (const mstrans_cvset& e : kList) {
    if (e.from_id == from && e.to_id == to) {
      *record = e;
      return 1;
    }
  }
  return 0;
}
#endif

#if TOC_VARIANT != 3
TOC_API const mstrans_cvset* mstrans_get_trlist(int32_t* count) {
  *count = kCount;
  return kList;
}
#endif
