// Codeset ids: the alias and name tables, the name list, and the Locale codeset taken from
// the user's locale without touching the process locale.
#include <gtest/gtest.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "kvn/mscs.h"

namespace mscs_test {

// Id 3 is the runtime's codeset. Its name is in upper case ("UTF8") and its directory name is in
// lower case ("utf8").
TEST(Codesets, RuntimeCodesetIsUtf8) {
  EXPECT_EQ(msbasic_get_codeset_id(), 3);
  EXPECT_STREQ(msbasic_get_codeset_name(), "UTF8");
  EXPECT_STREQ(msbasic_get_codeset_dirname(), "utf8");
}

TEST(Codesets, AliasesMapToIdsInAnyCase) {
  struct Case {
    const char* alias;
    int32_t id;
  };
  // Alias lookup ignores case ("shift_jis", "Euc_Jp_Linux") but not spelling. A trailing space, a
  // cut-short "SJI" or a lengthened "SJISX" all give 0. No alias gives ids 0 to 2, so "Locale" and
  // "Wchar" also give 0.
  const Case cases[] = {
      {"LATIN1", 5}, {"EUC_JP", 7},       {"SJIS", 9},      {"UTF8", 3},         {"EUC_CN", 6},
      {"EUC_KR", 8}, {"ISO8859_1", 5},    {"ISO8859-1", 5}, {"ISO-8859-1", 5},   {"EUC-CN", 6},
      {"EUCCN", 6},  {"EUC-JP", 7},       {"EUCJP", 7},     {"EUC_JP_LINUX", 7}, {"EUC-KR", 8},
      {"EUCKR", 8},  {"SHIFT-JIS", 9},    {"SHIFT_JIS", 9}, {"UTF-8", 3},        {"shift_jis", 9},
      {"utf-8", 3},  {"Euc_Jp_Linux", 7}, {"latin1", 5},    {"CP932", 0},        {"UTF-16", 0},
      {"Wchar", 0},  {"Locale", 0},       {"", 0},          {"UTF8 ", 0},        {"SJI", 0},
      {"SJISX", 0},
  };
  // Each failure message carries the alias, so the failing row is named.
  for (const Case& c : cases) EXPECT_EQ(mscs_get_id_from_alias(c.alias), c.id) << c.alias;
  // A null alias is accepted and read as unknown (0).
  EXPECT_EQ(mscs_get_id_from_alias(nullptr), 0);
}

TEST(Codesets, NamesOfIdsThreeToNineAndTheExtendedForm) {
  struct Case {
    const char* name;
    int32_t id, id_ex;
  };
  // The plain name lookup ignores case but knows only ids 3 to 9. The _ex form adds "Locale" as 1
  // and "WCHAR" as 2. Hyphenated forms such as "UTF-8" work as aliases but are not names.
  const Case cases[] = {
      {"UTF8", 3, 3}, {"ascii", 4, 4},  {"Latin1", 5, 5}, {"euc_cn", 6, 6},  {"EUC_JP", 7, 7}, {"EUC_KR", 8, 8},
      {"sjis", 9, 9}, {"Locale", 0, 1}, {"WCHAR", 0, 2},  {"Unknown", 0, 0}, {"UTF-8", 0, 0},  {"", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(mscs_get_id_from_name(c.name), c.id) << c.name;
    EXPECT_EQ(mscs_get_id_from_name_ex(c.name), c.id_ex) << c.name;
  }
  EXPECT_EQ(mscs_get_id_from_name(nullptr), 0);
  EXPECT_EQ(mscs_get_id_from_name_ex(nullptr), 0);

  const char* names[] = {"UTF8", "ASCII", "LATIN1", "EUC_CN", "EUC_JP", "EUC_KR", "SJIS"};
  // The expected table is indexed by id minus 3: id 3 reads names[0] "UTF8", and id 9 reads
  // names[6] "SJIS".
  for (int32_t id = 3; id <= 9; id++) EXPECT_STREQ(mscs_get_name_from_id(id), names[id - 3]);
  // Every id outside 3 to 9 has no name, including 1 and 2, which only the _ex lookup knows.
  for (int32_t id : {-1, 0, 1, 2, 10, 1000}) EXPECT_EQ(mscs_get_name_from_id(id), nullptr) << id;
}

TEST(Codesets, NameListStopsAtMaxAndEndsWithNull) {
  for (int32_t max : {-3, 0, 1, 2, 7, 8, 20}) {
    // All 25 slots are pre-filled with "sentinel", so any write past the terminating null shows
    // up.
    std::vector<const char*> out(25, "sentinel");
    EXPECT_EQ(mscs_get_codeset_namelist(out.data(), max), out.data());
    // The expected count is max clamped to 0..7. With max -3 no names are written and out[0] is
    // null. With max 20 seven names are written, out[7] is null and out[8] still holds the
    // sentinel.
    int32_t n = max < 0 ? 0 : (max > 7 ? 7 : max);
    for (int32_t i = 0; i < n; i++) EXPECT_STREQ(out[i], mscs_get_name_from_id(3 + i)) << max;
    EXPECT_EQ(out[n], nullptr) << max;
    EXPECT_STREQ(out[n + 1], "sentinel") << "written past the NULL, max " << max;
  }
  // A null output array gives a null result.
  EXPECT_EQ(mscs_get_codeset_namelist(nullptr, 3), nullptr);
}

TEST(Codesets, RowsGiveCodePagesAndSizes) {
  // Each row gives a code page plus the smallest and largest bytes per character. Wchar (id 2) is
  // always 2 bytes, and ASCII (id 4) carries MSCS_NO_CODEPAGE instead of a page.
  struct Case {
    int32_t id;
    uint32_t page, min, max;
  };
  // EUC-JP has 3-byte characters (8F lead).
  const Case cases[] = {{2, 1200, 2, 2},  {3, 65001, 1, 4}, {4, MSCS_NO_CODEPAGE, 1, 1},
                        {5, 1252, 1, 1},  {6, 936, 1, 2},   {7, 51932, 1, 3},
                        {8, 51949, 1, 2}, {9, 932, 1, 2}};
  for (const Case& c : cases) {
    uint32_t page = 0, min = 0, max = 0;
    // ASSERT stops before reading outputs that a missing row would leave at 0.
    ASSERT_EQ(mscs_get_row(c.id, &page, &min, &max), 1);
    EXPECT_EQ(page, c.page) << c.id;
    EXPECT_EQ(min, c.min) << c.id;
    EXPECT_EQ(max, c.max) << c.id;
  }
  // Ids with no row give 0, and null output pointers are accepted here.
  EXPECT_EQ(mscs_get_row(10, nullptr, nullptr, nullptr), 0);
  EXPECT_EQ(mscs_get_row(-1, nullptr, nullptr, nullptr), 0);
}

TEST(Codesets, LocaleCodesetNamesToCodePages) {
  struct Case {
    const char* codeset;
    uint32_t page;
  };
  // Names in the locale's codeset style become code pages without regard to case. Unknown and
  // empty names give 0, not MSCS_NO_CODEPAGE.
  const Case cases[] = {
      {"UTF-8", 65001}, {"utf-8", 65001},  {"ISO-8859-1", 1252}, {"EUC-JP", 51932},         {"SHIFT_JIS", 932},
      {"GB2312", 936},  {"EUC-KR", 51949}, {"KOI8-R", 20866},    {"ANSI_X3.4-1968", 20127}, {"NO-SUCH-SET", 0},
      {"", 0}};
  for (const Case& c : cases) EXPECT_EQ(mscs_codepage_of_langinfo(c.codeset), c.page) << c.codeset;
  // A null name also gives 0.
  EXPECT_EQ(mscs_codepage_of_langinfo(nullptr), 0u);
}

// The Locale row is process state, so it is reset before and after each test. TearDown also
// removes any LC_ALL a test set.
class LocaleCodeset : public ::testing::Test {
 protected:
  void SetUp() override { mscs_set_locale_row(MSCS_NO_CODEPAGE, 0, 0); }
  void TearDown() override {
    mscs_set_locale_row(MSCS_NO_CODEPAGE, 0, 0);
    unsetenv("LC_ALL");
  }
  static uint32_t locale_page() {
    uint32_t page = 0;
    // Only the page is read; min and max are passed as null.
    mscs_get_row(MSCS_LOCALE, &page, nullptr, nullptr);
    return page;
  }
};

TEST_F(LocaleCodeset, HasNoCodePageUntilInitialised) { EXPECT_EQ(locale_page(), MSCS_NO_CODEPAGE); }

TEST_F(LocaleCodeset, TakesTheUserLocalePageAndTheMatchingCodesetSizes) {
  // C.UTF-8 names UTF-8; the C locale and a locale the system lacks name no setting, so
  // the process page (UTF-8) is taken.
  for (const char* name : {"C.UTF-8", "C", "xx_NOWHERE.ISO-8859-1"}) {
    // Reset on each pass, so every locale name starts from an uninitialised row.
    mscs_set_locale_row(MSCS_NO_CODEPAGE, 0, 0);
    setenv("LC_ALL", name, 1);
    // mscs_init_locale returns the codeset id it chose.
    EXPECT_EQ(mscs_init_locale(), 3) << name;
    uint32_t page = 0, min = 0, max = 0;
    mscs_get_row(MSCS_LOCALE, &page, &min, &max);
    // All three names end with the UTF8 row's values: page 65001 and 1 to 4 bytes, as in
    // RowsGiveCodePagesAndSizes.
    EXPECT_EQ(page, 65001u) << name;
    EXPECT_EQ(min, 1u) << name;
    EXPECT_EQ(max, 4u) << name;
  }
}

}  // namespace mscs_test
