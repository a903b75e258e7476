// Round trips that are asymmetric on purpose: the nine CP932 variant rows (decoded to the
// Microsoft code point, both code points encoded back to the same code), the cells whose
// standard code point is also a Microsoft one, and GB 2312's A1AC.
#include <gtest/gtest.h>

#include "xlat_test_support.h"

namespace xlat_test {
namespace xlat_variants_test {

bytes convert(const char* name, const bytes& in) {
  const result r = call(fn(name), in);
  EXPECT_EQ(r.consumed, static_cast<int32_t>(in.size())) << name << " of " << show(in);
  return r.out;
}

TEST(TranslatorVariants, ShiftJisReadsMicrosoftAndTakesBothBack) {
  for (const variant_row& v : variant_rows()) {
    SCOPED_TRACE(show(two(v.sjis)));
    EXPECT_EQ(show(convert("mstranslate_sjis_to_utf8", two(v.sjis))), show(utf8_of(v.microsoft)));
    EXPECT_EQ(show(convert("mstranslate_sjis_to_wchar", two(v.sjis))), show(utf16_of(v.microsoft)));
    for (uint32_t u : {uint32_t{v.standard}, uint32_t{v.microsoft}}) {
      EXPECT_EQ(show(convert("mstranslate_utf8_to_sjis", utf8_of(u))), show(two(v.sjis)));
      EXPECT_EQ(show(convert("mstranslate_wchar_to_sjis", utf16_of(u))), show(two(v.sjis)));
    }
    // Shift_JIS survives a round trip; the standard code point comes back as Microsoft's.
    EXPECT_EQ(convert("mstranslate_utf8_to_sjis", convert("mstranslate_sjis_to_utf8", two(v.sjis))), two(v.sjis));
    EXPECT_EQ(convert("mstranslate_sjis_to_utf8", convert("mstranslate_utf8_to_sjis", utf8_of(v.standard))),
              utf8_of(v.microsoft));
  }
}

// EUC-JP knows no variants: the standard code point, and the Microsoft one is foreign to it
// unless JIS X 0213 holds it elsewhere. So Shift_JIS -> UTF-8 -> EUC-JP can differ from the
// arithmetic Shift_JIS -> EUC-JP of xlat_kanji_b on these rows.
TEST(TranslatorVariants, EucJpKeepsTheStandardCodePoints) {
  struct row {
    uint16_t euc;
    const char* microsoft_as_euc;  // what kanji_c makes of the Microsoft code point
    int32_t status;
  };
  const row rows[] = {
      {0xA1B1, "B8 FD", TRANS_UNMAPPED},
      {0xA1BD, "B8 FD", TRANS_UNMAPPED},
      {0xA1C1, "A2 B2", 0},
      {0xA1C2, "A2 D4", 0},
      {0xA1DD, "A2 B1", 0},
      {0xA1EF, "B8 FD", TRANS_UNMAPPED},
      {0xA1F1, "B8 FD", TRANS_UNMAPPED},
      {0xA1F2, "B8 FD", TRANS_UNMAPPED},
      {0xA2CC, "B8 FD", TRANS_UNMAPPED},
  };
  for (size_t i = 0; i < std::size(rows); ++i) {
    const variant_row& v = variant_rows()[i];
    ASSERT_EQ(v.euc, rows[i].euc);
    SCOPED_TRACE(show(two(v.euc)));
    EXPECT_EQ(show(convert("mstranslate_euc_jp_to_utf8", two(v.euc))), show(utf8_of(v.standard)));
    EXPECT_EQ(show(convert("mstranslate_utf8_to_euc_jp", utf8_of(v.standard))), show(two(v.euc)));
    const result r = call(fn("mstranslate_utf8_to_euc_jp"), utf8_of(v.microsoft));
    EXPECT_EQ(show(r.out), rows[i].microsoft_as_euc);
    EXPECT_EQ(r.status, rows[i].status);
    EXPECT_EQ(show(convert("mstranslate_sjis_to_euc_jp", two(v.sjis))), show(two(v.euc)));
    EXPECT_EQ(show(convert("mstranslate_euc_jp_to_sjis", two(v.euc))), show(two(v.sjis)));
  }
}

// Three cells of row 2 hold, as their standard code point, one of the Microsoft code points:
// Shift_JIS reads them as that code point, which encodes to the variant row's code instead.
TEST(TranslatorVariants, CellsHoldingAMicrosoftCodePointComeBackAsTheVariant) {
  struct row {
    const char* sjis;
    uint32_t ucs;
    const char* back;
  };
  const row rows[] = {
      {"81 AF", 0xFF0D, "81 7C"},  // 2231
      {"81 B0", 0xFF5E, "81 60"},  // 2232
      {"81 D2", 0x2225, "81 61"},  // 2254
  };
  for (const row& r : rows) {
    SCOPED_TRACE(r.sjis);
    EXPECT_EQ(convert("mstranslate_sjis_to_utf8", hex(r.sjis)), utf8_of(r.ucs));
    EXPECT_EQ(show(convert("mstranslate_utf8_to_sjis", utf8_of(r.ucs))), r.back);
    EXPECT_EQ(show(convert("mstranslate_wchar_to_sjis", utf16_of(r.ucs))), r.back);
  }
}

TEST(TranslatorVariants, GbA1ACReadsAsParallelAndEncodesElsewhere) {
  EXPECT_EQ(show(convert("mstranslate_euc_cn_to_utf8", hex("A1 AC"))), show(utf8_of(0x2225)));
  EXPECT_EQ(show(convert("mstranslate_utf8_to_euc_cn", utf8_of(0x2225))), "A1 CE");
  EXPECT_EQ(show(convert("mstranslate_euc_cn_to_utf8", hex("A1 CE"))), show(utf8_of(0x2225)));
  EXPECT_EQ(show(convert("mstranslate_utf8_to_euc_cn", utf8_of(0x2016))), "A1 AC");
}

}  // namespace xlat_variants_test
}  // namespace xlat_test
