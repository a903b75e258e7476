// Open codeset translations: the open rules of both kinds with every failure, the plug-in
// kind through toc.so (the staged one, and stand-ins for broken ones), conversions through
// the OS kind and the plug-ins, string conversion with its buffer rule, byte-order marks and
// terminators, the list of translatable codesets, and the formatter's %lc and %ls.
#include <dlfcn.h>
#include <gtest/gtest.h>
#include <stdlib.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kvn/mscs.h"
#include "kvn/mscstrans.h"
#include "kvn/mserror.h"
#include "kvn/msfmt.h"
#include "kvn/mssp.h"
#include "kvn/msvars.h"
#include "rt_fixture.h"

namespace fs = std::filesystem;

namespace mscstrans_test {

// Pushed before a call under test: if the top id is still kMarker afterwards, the call pushed no
// error of its own.
constexpr int32_t kMarker = 16001;

// Gives the UTF-16 units as raw bytes in host order, two per unit and without the terminator. For
// example, u"AB" gives 4 bytes.
std::string bytes(const std::u16string& s) {
  return std::string(reinterpret_cast<const char*>(s.data()), s.size() * 2);
}

// Formats bytes as upper-case hex pairs separated by spaces, so byte mismatches print readably.
// For example, "\x8F\xB0" becomes "8F B0".
std::string hex(const std::string& s) {
  static const char* d = "0123456789ABCDEF";
  std::string out;
  for (unsigned char c : s) {
    if (!out.empty()) out += ' ';
    out += d[c >> 4];
    out += d[c & 15];
  }
  return out;
}

int64_t arg_int(int32_t i) {
  // The preset -12345 shows up if the fetch leaves the value untouched.
  int64_t v = -12345;
  EXPECT_EQ(mserror_geterr_arg(&v, i), 1);
  return v;
}

std::string arg_str(int32_t i) {
  int64_t v = 0;
  if (mserror_geterr_arg(&v, i) != 1 || v == 0) return "<none>";
  return reinterpret_cast<const char*>(v);
}

void push_marker() {
  // After this the top id is either kMarker or whatever the next call pushes.
  mserror_reset();
  mserror_seterr(kMarker, 0);
}

// Each test gets a started runtime with toc.so staged, plus an initialised record t_ and buffer
// b_. TearDown closes t_, which unloads any plug-in, frees b_ and resets the Locale row.
class Translation : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rt_.ok()) << rt_.failure();
    ASSERT_TRUE(fs::exists(translate_dir() + "toc.so")) << "toc.so is not staged";
    // Locale translations read this row, so any value left by an earlier test is cleared.
    mscs_set_locale_row(MSCS_NO_CODEPAGE, 0, 0);
    // Opening is refused on a record that lacks the magic set here (see
    // RecordWithoutMagicIsRefusedSilently).
    mscstrans_init_trans(&t_);
    mscstrans_strbuf_init(&b_);
  }
  void TearDown() override {
    mscstrans_close_trans(&t_);
    mscstrans_strbuf_destroy(&b_);
    mscs_set_locale_row(MSCS_NO_CODEPAGE, 0, 0);
  }

  std::string translate_dir() const { return rt_.dir().path() + "/nls/translate/"; }

  // Replaces toc.so by a stand-in and adds the test plug-in.
  void use_fixture(const std::string& variant) const {
    // Each variant directory holds its own toc.so and the plug-ins that file names. All of them
    // are copied into the runtime's translate directory.
    std::string from = kvntest::stage_dir() + "/../xlat-fixtures/" + variant;
    ASSERT_TRUE(fs::exists(from + "/toc.so")) << from;
    fs::remove(translate_dir() + "toc.so");
    for (const auto& e : fs::directory_iterator(from))
      fs::copy_file(e.path(), translate_dir() + e.path().filename().string(), fs::copy_options::overwrite_existing);
  }

  // 1 when the library at path is loaded in this process now.
  static bool loaded(const std::string& path) {
    // RTLD_NOLOAD returns a handle only if the library is already mapped and never loads it. The
    // dlclose undoes the reference this dlopen added.
    void* h = dlopen(path.c_str(), RTLD_NOW | RTLD_NOLOAD);
    if (h) dlclose(h);
    return h != nullptr;
  }

  // A counter of the test plug-in (it must be loaded).
  int32_t fake_counter(const char* name) const {
    void* h = dlopen((translate_dir() + "xlat_fake.so").c_str(), RTLD_NOW | RTLD_NOLOAD);
    // -999 marks that the plug-in is not loaded.
    if (!h) return -999;
    // Reads the exported int32 counter's current value through its symbol.
    int32_t v = *static_cast<int32_t*>(dlsym(h, name));
    dlclose(h);
    return v;
  }

  // b_.result is read by b_.length, so bytes past the length, such as the terminator, are left
  // out.
  std::string result() const { return std::string(b_.result, b_.length); }

  rttest::Started rt_;
  mscstrans_trans t_;
  mscstrans_strbuf b_;
};

// ---------------------------------------------------------------- opening

TEST_F(Translation, RecordWithoutMagicIsRefusedSilently) {
  // The record is zero-initialised, so it has no magic.
  mscstrans_trans raw{};
  push_marker();
  // Both the record without magic and a null record are refused without pushing an error; the
  // marker stays on top.
  EXPECT_EQ(mscstrans_open_trans(3, 2, &raw), 0);
  EXPECT_EQ(mscstrans_open_trans(3, 2, nullptr), 0);
  EXPECT_EQ(mserror_geterr_id(), kMarker);
  EXPECT_EQ(mscstrans_init_trans(nullptr), 0);
  ASSERT_EQ(mscstrans_init_trans(&raw), 1);
  EXPECT_EQ(raw.magic, MSCSTRANS_MAGIC);
}

TEST_F(Translation, EqualIdsOpenWithoutFunctionsOrLibrary) {
  // Equal ids open an identity translation: ratios 1.0, with no library and no functions.
  ASSERT_EQ(mscstrans_open_trans(5, 5, &t_), 1);
  EXPECT_EQ(t_.forward_ratio, 1.0);
  EXPECT_EQ(t_.backward_ratio, 1.0);
  EXPECT_EQ(t_.library, nullptr);
  EXPECT_EQ(t_.forward, nullptr);
  EXPECT_EQ(t_.backward, nullptr);

  // Wchar to Wchar measures its source in 16-bit units and copies it.
  ASSERT_EQ(mscstrans_open_trans(2, 2, &t_), 1);
  std::u16string w = u"A\u00e9B";
  int32_t status = -1;
  // srclen -1 measures up to the terminator, and for Wchar it counts 16-bit units. The 3 units
  // become 6 bytes.
  ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 0, w.c_str(), -1, &b_, &status), 1);
  EXPECT_EQ(result(), bytes(w));
  // A Wchar result ends with a two-byte terminator, here at bytes 6 and 7.
  EXPECT_EQ(b_.result[6], 0);
  EXPECT_EQ(b_.result[7], 0);
}

TEST_F(Translation, WcharWithSjisOpensTheOsKindFirst) {
  // OS-kind ratios are the destination's largest character over the source's smallest. Forward is
  // SJIS max 2 over Wchar min 2; backward is Wchar max 2 over SJIS min 1.
  ASSERT_EQ(mscstrans_open_trans(2, 9, &t_), 1);
  EXPECT_EQ(t_.kind, MSCSTRANS_KIND_OS);
  EXPECT_EQ(t_.from_cp, 1200u);
  EXPECT_EQ(t_.to_cp, 932u);
  EXPECT_EQ(t_.forward_ratio, 1.0);   // 2 / 2
  EXPECT_EQ(t_.backward_ratio, 2.0);  // 2 / 1
  EXPECT_EQ(t_.library, nullptr);

  // EUC-JP's 3-byte characters: two input bytes may give three.
  ASSERT_EQ(mscstrans_open_trans(2, 7, &t_), 1);
  // Here forward is EUC-JP max 3 over Wchar min 2, which gives 1.5.
  EXPECT_EQ(t_.kind, MSCSTRANS_KIND_OS);
  EXPECT_EQ(t_.to_max, 3u);
  EXPECT_EQ(t_.forward_ratio, 1.5);
  ASSERT_EQ(mscstrans_open_trans(9, 2, &t_), 1);
  EXPECT_EQ(t_.kind, MSCSTRANS_KIND_OS);
}

TEST_F(Translation, Utf8WithWcharUsesThePluginOfTheTableOfContents) {
  // Unlike the OS kind, these ratios do not follow the rows. UTF8 max 4 over Wchar min 2 would
  // give 2.0 backward, but the plug-in kind reports 1.5.
  ASSERT_EQ(mscstrans_open_trans(3, 2, &t_), 1);
  EXPECT_EQ(t_.kind, MSCSTRANS_KIND_PLUGIN);
  EXPECT_NE(t_.library, nullptr);
  EXPECT_NE(t_.forward, nullptr);
  EXPECT_NE(t_.backward, nullptr);
  EXPECT_EQ(t_.forward_ratio, 2.0);
  EXPECT_EQ(t_.backward_ratio, 1.5);
  EXPECT_EQ(t_.from_min, 1u);
  EXPECT_EQ(t_.to_min, 2u);
  // The table of contents is released once the plug-in is loaded; the plug-in stays.
  EXPECT_FALSE(loaded(translate_dir() + "toc.so"));
  EXPECT_TRUE(loaded(translate_dir() + "xlat_unicode.so"));
  // Closing unloads the plug-in and nulls the library but keeps the magic, so the record can be
  // opened again.
  mscstrans_close_trans(&t_);
  EXPECT_FALSE(loaded(translate_dir() + "xlat_unicode.so"));
  EXPECT_EQ(t_.magic, MSCSTRANS_MAGIC);
  EXPECT_EQ(t_.library, nullptr);
}

TEST_F(Translation, PairTurnedRoundGetsTheFunctionsTurnedRound) {
  // Opening 2 to 3 uses the 3 to 2 entry reversed. The ratios swap (1.5 forward, 2.0 backward) and
  // from_min becomes Wchar's 2.
  ASSERT_EQ(mscstrans_open_trans(2, 3, &t_), 1);
  EXPECT_EQ(t_.forward_ratio, 1.5);
  EXPECT_EQ(t_.backward_ratio, 2.0);
  EXPECT_EQ(t_.from_min, 2u);
  std::u16string w = u"h\u00e9";
  int32_t status = -1;
  ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 0, w.c_str(), -1, &b_, &status), 1);
  EXPECT_EQ(result(), "h\xC3\xA9");
  // Direction 1 runs the backward function, here UTF-8 to Wchar.
  ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 1, "h\xC3\xA9", -1, &b_, &status), 1);
  EXPECT_EQ(result(), bytes(w));
}

TEST_F(Translation, PluginKindWithoutTableOfContentsFailsWith16530) {
  // With toc.so gone, argument 0 of error 16530 is the full path tried, and argument 1 is some
  // non-empty text.
  fs::remove(translate_dir() + "toc.so");
  push_marker();
  EXPECT_EQ(mscstrans_open_trans(3, 2, &t_), 0);
  EXPECT_EQ(mserror_geterr_id(), 16530);
  EXPECT_EQ(arg_str(0), translate_dir() + "toc.so");
  EXPECT_NE(arg_str(1), "");
  mserror_pop();
  EXPECT_EQ(mserror_geterr_id(), 0) << "16530 replaces the stack";

  // A file that is not a library fails the same way.
  kvntest::write_file(translate_dir() + "toc.so", "not a library\n");
  // The same id is pushed when the file exists but dlopen cannot load it.
  EXPECT_EQ(mscstrans_open_trans(3, 2, &t_), 0);
  EXPECT_EQ(mserror_geterr_id(), 16530);
}

TEST_F(Translation, PluginKindWithoutInstallationDirectoryFailsSilently) {
  // The root is saved here and restored at the end. Without it, opening the plug-in kind fails
  // with no error and the list of translatable codesets is empty.
  const char* root = msbasic_get_korvanepath();
  ASSERT_NE(root, nullptr);
  msbasic_set_korvanepath(nullptr);
  push_marker();
  EXPECT_EQ(mscstrans_open_trans(3, 2, &t_), 0);
  EXPECT_EQ(mserror_geterr_id(), kMarker);
  EXPECT_EQ(mscstrans_get_translist(3, nullptr, 0), 0);
  msbasic_set_korvanepath(root);
}

TEST_F(Translation, PairTheTableDoesNotKnowFailsWith16532) {
  push_marker();
  // ASCII to Latin-1 is in neither the OS kind nor the table of contents, so 16532 is pushed.
  EXPECT_EQ(mscstrans_open_trans(4, 5, &t_), 0);
  EXPECT_EQ(mserror_geterr_id(), 16532);
  mserror_pop();
  EXPECT_EQ(mserror_geterr_id(), 0);
  // Wchar with EUC-KR: the OS kind opens first.
  EXPECT_EQ(mscstrans_open_trans(2, 8, &t_), 1);
  EXPECT_EQ(t_.kind, MSCSTRANS_KIND_OS);
}

TEST_F(Translation, BrokenTablesOfContentsGiveTheirFailureIds) {
  // Each pair in the fake table of contents points at a different broken entry.
  use_fixture("fake");
  struct Case {
    int32_t from, to;
    int32_t id;
    std::string arg0;  // suffix of the first argument
  };
  // arg0 is matched as a suffix because the full path begins with the temporary runtime directory.
  // Names containing "..", a slash or a backslash give 16530 without being joined to the translate
  // directory. 16531 carries the symbol name that was asked for.
  const Case cases[] = {
      {4, 7, 16530, "/missing.so"},
      {4, 8, 16531, "mstranslate_no_such"},
      {4, 9, 16530, "../translate/xlat_fake.so"},  // leaves the directory: refused, never joined
      {4, 3, 16530, "sub/xlat_fake.so"},
      {8, 4, 16530, "sub\\xlat_fake.so"},
      {6, 9, 16530, ""},  // no file name at all
      {5, 4, 16532, ""},
  };
  for (const Case& c : cases) {
    push_marker();
    EXPECT_EQ(mscstrans_open_trans(c.from, c.to, &t_), 0) << c.from << "->" << c.to;
    EXPECT_EQ(mserror_geterr_id(), c.id) << c.from << "->" << c.to;
    // An empty suffix skips the argument check.
    if (!c.arg0.empty()) {
      std::string a = arg_str(0);
      EXPECT_TRUE(a.size() >= c.arg0.size() && a.compare(a.size() - c.arg0.size(), c.arg0.size(), c.arg0) == 0)
          << c.from << "->" << c.to << ": " << a;
    }
    mserror_pop();
    EXPECT_EQ(mserror_geterr_id(), 0) << "the failure replaces the stack";
    // Neither the table nor the plug-in stays loaded after a failure.
    EXPECT_FALSE(loaded(translate_dir() + "toc.so"));
    EXPECT_FALSE(loaded(translate_dir() + "xlat_fake.so")) << c.from << "->" << c.to;
  }

  use_fixture("nofind");
  // The nofind table has no lookup function, so 16531 names that function exactly.
  EXPECT_EQ(mscstrans_open_trans(4, 5, &t_), 0);
  EXPECT_EQ(mserror_geterr_id(), 16531);
  EXPECT_EQ(arg_str(0), "mstrans_find_cvset");
}

TEST_F(Translation, OpeningOverAnOpenPluginTranslationUnloadsTheOldOne) {
  use_fixture("fake");
  std::string plugin = translate_dir() + "xlat_fake.so";
  // Reopening the same record releases the library the earlier open loaded, even when the same
  // file is loaded again. Otherwise the third open, to the identity, would leave a dlopen
  // reference behind.
  ASSERT_EQ(mscstrans_open_trans(4, 5, &t_), 1);
  EXPECT_TRUE(loaded(plugin));
  ASSERT_EQ(mscstrans_open_trans(4, 6, &t_), 1);  // same plug-in file, loaded again
  ASSERT_EQ(mscstrans_open_trans(5, 5, &t_), 1);
  EXPECT_FALSE(loaded(plugin)) << "a reopen left a plug-in loaded";
}

TEST_F(Translation, OsKindRulesAndFailures) {
  // Ids outside 1-9 on the OS kind (reached through Locale).
  for (auto [from, to, bad] :
       std::vector<std::tuple<int32_t, int32_t, int32_t>>{{1, 0, 0}, {1, 10, 10}, {-1, 1, -1}, {0, 1, 0}}) {
    push_marker();
    EXPECT_EQ(mscstrans_open_trans(from, to, &t_), 0);
    EXPECT_EQ(mserror_geterr_id(), 16525) << from << "->" << to;
    EXPECT_EQ(arg_int(0), bad);
    mserror_pop();
    EXPECT_EQ(mserror_geterr_id(), 0);
  }
  // Locale before it has a page, and ASCII (no page): nothing pushed.
  for (auto [from, to] : std::vector<std::pair<int32_t, int32_t>>{{1, 3}, {2, 1}}) {
    push_marker();
    EXPECT_EQ(mscstrans_open_trans(from, to, &t_), 0);
    EXPECT_EQ(mserror_geterr_id(), kMarker);
  }
  mscs_set_locale_row(1252, 1, 1);
  push_marker();
  // Even once Locale has page 1252, ASCII's row has no page, so the open still fails silently.
  EXPECT_EQ(mscstrans_open_trans(1, 4, &t_), 0);
  EXPECT_EQ(mserror_geterr_id(), kMarker);

  // A page the system cannot convert.
  mscs_set_locale_row(20866, 1, 1);
  // 16528 carries the source page then the destination page, in open order.
  EXPECT_EQ(mscstrans_open_trans(1, 3, &t_), 0);
  EXPECT_EQ(mserror_geterr_id(), 16528);
  EXPECT_EQ(arg_int(0), 20866);
  EXPECT_EQ(arg_int(1), 65001);
  mserror_pop();
  EXPECT_EQ(mserror_geterr_id(), 0);

  // Locale on the UTF-8 page with UTF8: equal pages give the identity, which copies.
  mscs_set_locale_row(65001, 1, 4);
  // Locale and UTF8 are on the same page, so the result reports the plug-in kind with no function,
  // and conversion copies.
  ASSERT_EQ(mscstrans_open_trans(1, 3, &t_), 1);
  EXPECT_EQ(t_.kind, MSCSTRANS_KIND_PLUGIN);
  EXPECT_EQ(t_.forward, nullptr);
  EXPECT_EQ(t_.from_cp, 65001u);
  char out[16];
  int32_t produced = -1, status = -1;
  EXPECT_EQ(mscstrans_cs1_cs2(&t_, 0, "h\xC3\xA9", 3, out, sizeof out, &produced, &status), 1);
  EXPECT_EQ(std::string(out, produced), "h\xC3\xA9");

  // Locale on Latin-1 with Wchar.
  mscs_set_locale_row(1252, 1, 1);
  // Forward is Wchar max 2 over Locale min 1, which gives 2.0. Backward is Locale max 1 over Wchar
  // min 2, which gives 0.5.
  ASSERT_EQ(mscstrans_open_trans(1, 2, &t_), 1);
  EXPECT_EQ(t_.kind, MSCSTRANS_KIND_OS);
  EXPECT_EQ(t_.forward_ratio, 2.0);
  EXPECT_EQ(t_.backward_ratio, 0.5);
}

// ---------------------------------------------------------------- converting

TEST_F(Translation, JapaneseTextThroughTheOsKind) {
  const std::u16string text = u"\u65e5\u672c\u8a9e\u30c6\u30ad\u30b9\u30c8\uff71";  // 日本語テキストｱ
  struct Case {
    int32_t codeset;
    std::string encoded;
  };
  const Case cases[] = {
      {9, "\x93\xFA\x96\x7B\x8C\xEA\x83\x65\x83\x4C\x83\x58\x83\x67\xB1"},
      {7, "\xC6\xFC\xCB\xDC\xB8\xEC\xA5\xC6\xA5\xAD\xA5\xB9\xA5\xC8\x8E\xB1"},
  };
  for (const Case& c : cases) {
    // Each codeset is checked in both directions on the OS kind.
    ASSERT_EQ(mscstrans_open_trans(2, c.codeset, &t_), 1);
    ASSERT_EQ(t_.kind, MSCSTRANS_KIND_OS);
    int32_t status = -1;
    ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 0, text.c_str(), -1, &b_, &status), 1) << c.codeset;
    EXPECT_EQ(hex(result()), hex(c.encoded)) << c.codeset;
    // The string form also writes a terminator just past the length.
    EXPECT_EQ(b_.result[b_.length], 0);
    EXPECT_EQ(status, 0);
    ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 1, c.encoded.c_str(), -1, &b_, &status), 1) << c.codeset;
    EXPECT_EQ(hex(result()), hex(bytes(text))) << c.codeset;

    // One call with too little room converts whole characters and reports input left.
    char out[5];
    // The 5-byte buffer holds only two of the leading 2-byte characters. The fifth byte cannot
    // take a whole character, so 4 bytes are produced and INPUT_LEFT is reported.
    int32_t produced = -1;
    status = -1;
    // The single-call form takes srclen in bytes, so 8 units are passed as 16.
    EXPECT_EQ(mscstrans_cs1_cs2(&t_, 0, text.data(), static_cast<int32_t>(text.size() * 2), out, sizeof out, &produced,
                                &status),
              0);
    EXPECT_EQ(status, MSCSTRANS_TRANS_INPUT_LEFT);
    EXPECT_EQ(produced, 4);
    EXPECT_EQ(std::string(out, 4), c.encoded.substr(0, 4));
  }
}

TEST_F(Translation, EucJpThreeByteCharactersFitTheBuffer) {
  // U+4E02 is 8F B0 A1 in EUC-JP: 2 bytes of UTF-16 give 3.
  std::u16string text(40, u'\u4e02');
  // 40 characters of 3 bytes each give 120 bytes, the full 1.5 ratio of the 80 source bytes. This
  // is why forward_ratio must use EUC-JP's 3-byte maximum.
  ASSERT_EQ(mscstrans_open_trans(2, 7, &t_), 1);
  int32_t status = -1;
  ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 0, text.c_str(), -1, &b_, &status), 1) << hex(std::to_string(status));
  ASSERT_EQ(b_.length, 120u);
  EXPECT_EQ(hex(result().substr(0, 3)), "8F B0 A1");
}

TEST_F(Translation, PluginConversionsOfTheStagedPlugins) {
  struct Case {
    int32_t from, to;
    std::string in, out;
  };
  const Case cases[] = {
      {9, 3, "\x93\xFA\x96\x7B\xB1", "\xE6\x97\xA5\xE6\x9C\xAC\xEF\xBD\xB1"},
      {5, 3, "caf\xE9", "caf\xC3\xA9"},
      {7, 3, "\xC6\xFC", "\xE6\x97\xA5"},
      {6, 3, "\xD6\xD0", "\xE4\xB8\xAD"},
      {7, 9, "\xC6\xFC\xCB\xDC", "\x93\xFA\x96\x7B"},
  };
  for (const Case& c : cases) {
    // Each pair round-trips through its staged plug-in; the error stack is printed if an open
    // fails.
    ASSERT_EQ(mscstrans_open_trans(c.from, c.to, &t_), 1) << c.from << "->" << c.to << " " << rttest::stack_text();
    EXPECT_EQ(t_.kind, MSCSTRANS_KIND_PLUGIN);
    int32_t status = -1;
    ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 0, c.in.c_str(), -1, &b_, &status), 1) << c.from << "->" << c.to;
    EXPECT_EQ(hex(result()), hex(c.out)) << c.from << "->" << c.to;
    ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 1, c.out.c_str(), -1, &b_, &status), 1) << c.from << "->" << c.to;
    EXPECT_EQ(hex(result()), hex(c.in)) << c.from << "<-" << c.to;
  }
}

// A stray UTF-8 continuation byte becomes a two-byte replacement in the Japanese and Chinese
// codesets, so the room the table of contents asks for must allow two bytes per input byte.
TEST_F(Translation, StrayContinuationBytesFitTheRoomTheTableAsksFor) {
  // All 64 stray bytes must yield 128 output bytes, two per input byte.
  const std::string stray(64, '\x80');
  for (int32_t cs : {9, 7, 6}) {
    // Opening cs to 3 and converting in direction 1 runs UTF-8 to cs.
    ASSERT_EQ(mscstrans_open_trans(cs, 3, &t_), 1) << cs << " " << rttest::stack_text();
    int32_t status = -1;
    ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 1, stray.c_str(), -1, &b_, &status), 1)
        << "UTF-8 -> " << cs << " " << rttest::stack_text();
    EXPECT_EQ(result().size(), 2 * stray.size()) << cs;
  }
}

TEST_F(Translation, ReplacedCharacterConvertsWithItsReplacement) {
  // UTF-8 to Latin-1: the euro sign has no Latin-1 form. One call reports the failure; the
  // string conversion keeps the text with '?' and tells through the status.
  ASSERT_EQ(mscstrans_open_trans(5, 3, &t_), 1);
  int32_t status = -1;
  ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 1, "5 \xE2\x82\xAC", -1, &b_, &status), 1);
  EXPECT_EQ(result(), "5 ?");
  EXPECT_EQ(status, MSCSTRANS_TRANS_UNMAPPED);
  char out[8];
  int32_t produced = -1;
  // The single call returns 0 with UNMAPPED, while the string call above returned 1 with the same
  // status.
  EXPECT_EQ(mscstrans_cs1_cs2(&t_, 1, "\xE2\x82\xAC", 3, out, sizeof out, &produced, &status), 0);
  EXPECT_EQ(status, MSCSTRANS_TRANS_UNMAPPED);
  EXPECT_EQ(produced, 1);

  // Invalid input still fails.
  ASSERT_EQ(mscstrans_open_trans(3, 2, &t_), 1);
  // "a\xC3" ends inside a two-byte sequence. The call fails with the BAD_INPUT bit set, and no
  // result is kept.
  EXPECT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 0, "a\xC3", -1, &b_, &status), 0);
  EXPECT_NE(status & MSCSTRANS_TRANS_BAD_INPUT, 0);
  EXPECT_EQ(b_.result, nullptr);
}

TEST_F(Translation, NoFunctionForTheDirectionCopiesOrRefusesCleanly) {
  char out[8] = {};
  int32_t produced = -1, status = -1;

  // The identity copies, and reports what did not fit.
  mscstrans_set_default_trans(&t_);
  EXPECT_EQ(t_.magic, MSCSTRANS_MAGIC);
  EXPECT_EQ(mscstrans_cs1_cs2(&t_, 1, "abc", 3, out, sizeof out, &produced, &status), 1);
  EXPECT_EQ(std::string(out, produced), "abc");
  // Only 8 of the 10 bytes fit, so 8 are copied and 0 is returned with INPUT_LEFT.
  EXPECT_EQ(mscstrans_cs1_cs2(&t_, 0, "abcdefghij", 10, out, sizeof out, &produced, &status), 0);
  EXPECT_EQ(produced, 8);
  EXPECT_EQ(status, MSCSTRANS_TRANS_INPUT_LEFT);

  // A one-direction entry: forward works, backward is refused.
  use_fixture("fake");
  // The fake 4 to 6 entry has only a forward function, which upper-cases.
  ASSERT_EQ(mscstrans_open_trans(4, 6, &t_), 1);
  EXPECT_NE(t_.forward, nullptr);
  EXPECT_EQ(t_.backward, nullptr);
  EXPECT_EQ(mscstrans_cs1_cs2(&t_, 0, "abc", 3, out, sizeof out, &produced, &status), 1);
  EXPECT_EQ(std::string(out, produced), "ABC");
  // Refusing a missing direction reports status 0 and no output, unlike a conversion failure.
  EXPECT_EQ(mscstrans_cs1_cs2(&t_, 1, "ABC", 3, out, sizeof out, &produced, &status), 0);
  EXPECT_EQ(produced, 0);
  EXPECT_EQ(status, 0);
  EXPECT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 1, "ABC", -1, &b_, &status), 0);

  // A record whose open failed has ids but no function: refused, not copied.
  ASSERT_EQ(mscstrans_open_trans(4, 7, &t_), 0);
  EXPECT_EQ(mscstrans_cs1_cs2(&t_, 0, "abc", 3, out, sizeof out, &produced, &status), 0);
  EXPECT_EQ(produced, 0);

  // Bad directions and arguments.
  ASSERT_EQ(mscstrans_open_trans(4, 5, &t_), 1);
  // Only directions 0 and 1 are accepted. Only the string form may measure the source, with -1; -1
  // in the single-call form and -2 in the string form are refused.
  EXPECT_EQ(mscstrans_cs1_cs2(&t_, 2, "abc", 3, out, sizeof out, &produced, &status), 0);
  EXPECT_EQ(mscstrans_cs1_cs2(&t_, 0, "abc", -1, out, sizeof out, &produced, &status), 0);
  EXPECT_EQ(mscstrans_cs1_cs2(&t_, 0, nullptr, 3, out, sizeof out, &produced, &status), 0);
  EXPECT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 0, "abc", -2, &b_, &status), 0);
  EXPECT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 0, nullptr, -1, &b_, &status), 0);
  EXPECT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 0, "abc", -1, nullptr, &status), 0);
}

TEST_F(Translation, SourceEqualToDestinationIsRefused) {
  ASSERT_EQ(mscstrans_open_trans(2, 9, &t_), 1);
  char buf[8] = "ab";
  int32_t produced = -1, status = -1;
  // buf is both source and destination.
  EXPECT_EQ(mscstrans_cs1_cs2(&t_, 0, buf, 2, buf, sizeof buf, &produced, &status), 0);
  EXPECT_EQ(status, MSCSTRANS_TRANS_SAME_BUFFER);

  // A source inside the result buffer (which may be resized) is refused too.
  ASSERT_EQ(mscstrans_open_trans(5, 5, &t_), 1);
  // The first call fills b_, so b_.result + 1 points into a buffer the second call might
  // reallocate.
  ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 0, "hello", -1, &b_, &status), 1);
  EXPECT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 0, b_.result + 1, -1, &b_, &status), 0);
  EXPECT_EQ(status, MSCSTRANS_TRANS_SAME_BUFFER);
}

TEST_F(Translation, PluginGetsTheRoomLeftAndNeverAZeroLength) {
  use_fixture("fake");
  // In the fake plug-in, forward upper-cases and backward lower-cases.
  ASSERT_EQ(mscstrans_open_trans(4, 5, &t_), 1);
  int32_t status = -1;
  ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 0, "abc", -1, &b_, &status), 1);
  EXPECT_EQ(result(), "ABC");
  EXPECT_EQ(b_.length, 3u);
  // Capacity is (source bytes with terminator + 2) × ratio = (4 + 2) × 1.0 = 6. The plug-in gets
  // srclen 4, terminator included, and dstsize 5, one byte less than capacity, so the terminator
  // always fits.
  EXPECT_EQ(b_.capacity, 6u);  // (4 + 2) x 1.0
  EXPECT_EQ(fake_counter("xlatfake_last_srclen"), 4);
  EXPECT_EQ(fake_counter("xlatfake_last_dstsize"), 5) << "the terminator is reserved";

  // srclen clips the source; 0 converts nothing without calling the plug-in.
  ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 1, "ABCDEF", 2, &b_, &status), 1);
  EXPECT_EQ(result(), "ab");
  EXPECT_EQ(b_.result[2], 0);
  int32_t calls = fake_counter("xlatfake_calls");
  // A zero srclen gives an empty, terminated result without calling the plug-in; the call count is
  // compared below.
  ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 0, "abc", 0, &b_, &status), 1);
  EXPECT_EQ(b_.length, 0u);
  EXPECT_EQ(b_.result[0], 0);
  char out[4];
  int32_t produced = -1;
  EXPECT_EQ(mscstrans_cs1_cs2(&t_, 0, "abc", 0, out, sizeof out, &produced, &status), 1);
  EXPECT_EQ(produced, 0);
  EXPECT_EQ(fake_counter("xlatfake_calls"), calls) << "srclen 0 reached the plug-in";

  // A ratio that understates the output: the plug-in is held to the buffer, and fails.
  ASSERT_EQ(mscstrans_open_trans(6, 8, &t_), 1);
  EXPECT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 0, "hello world, a longer text", -1, &b_, &status), 0);
  EXPECT_EQ(status, MSCSTRANS_TRANS_INPUT_LEFT);
  EXPECT_LE(fake_counter("xlatfake_last_dstsize"), static_cast<int32_t>(b_.capacity) - 1);
}

TEST_F(Translation, PluginKindKeepsAByteOrderMark) {
  use_fixture("fake");
  // The fake 6 to 7 plug-in writes a UTF-8 byte-order mark. The plug-in kind keeps it, so result
  // stays at alloc.
  ASSERT_EQ(mscstrans_open_trans(6, 7, &t_), 1);
  int32_t status = -1;
  ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 0, "abc", -1, &b_, &status), 1);
  EXPECT_EQ(result(),
            "\xEF\xBB\xBF"
            "abc");
  EXPECT_EQ(b_.result, b_.alloc);
}

TEST_F(Translation, LocaleOnUtf8DropsTheByteOrderMark) {
  // LC_ALL is unset again after mscs_init_locale has copied the UTF-8 row into the Locale row,
  // which keeps it.
  setenv("LC_ALL", "C.UTF-8", 1);
  ASSERT_EQ(mscs_init_locale(), 3);
  unsetenv("LC_ALL");
  // Forward is UTF-8 max 4 over Wchar min 2; backward is Wchar max 2 over UTF-8 min 1.
  ASSERT_EQ(mscstrans_open_trans(2, 1, &t_), 1);
  ASSERT_EQ(t_.kind, MSCSTRANS_KIND_OS);
  EXPECT_EQ(t_.forward_ratio, 2.0);   // 4 / 2
  EXPECT_EQ(t_.backward_ratio, 2.0);  // 2 / 1
  int32_t status = -1;

  std::u16string with_mark = u"\ufeffAB";
  // The mark's 3 UTF-8 bytes are skipped by starting result 3 bytes past alloc, without moving the
  // text.
  ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 0, with_mark.c_str(), -1, &b_, &status), 1);
  EXPECT_EQ(result(), "AB");
  EXPECT_EQ(b_.length, 2u);
  EXPECT_EQ(b_.result, b_.alloc + 3);
  EXPECT_EQ(b_.result[2], 0);

  // Backward the 2-byte Wchar mark is skipped in the same way, and the result ends with a two-byte
  // terminator.
  ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 1,
                                     "\xEF\xBB\xBF"
                                     "AB",
                                     -1, &b_, &status),
            1);
  EXPECT_EQ(result(), bytes(u"AB"));
  EXPECT_EQ(b_.result, b_.alloc + 2);
  EXPECT_EQ(b_.result[4], 0);
  EXPECT_EQ(b_.result[5], 0);

  // Without a mark nothing is skipped.
  ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 1, "AB", -1, &b_, &status), 1);
  // Without a mark, result starts at alloc.
  EXPECT_EQ(b_.result, b_.alloc);
}

TEST_F(Translation, ResultBufferIsKeptOnlyWithinAKibibyteAboveTheNeed) {
  ASSERT_EQ(mscstrans_open_trans(5, 5, &t_), 1);
  // "abc" with its terminator is 4 bytes: needed (4 + 2) x 1.0 = 6.
  struct Case {
    uint32_t capacity;
    bool kept;
  };
  // A buffer is kept if its capacity is from the need of 6 up to 6 + 1024. A buffer of 1031 or of
  // 5 is replaced by one of exactly 6, and no buffer (0) gets one of 6.
  const Case cases[] = {{6, true}, {6 + 1024, true}, {6 + 1025, false}, {5, false}, {0, false}};
  for (const Case& c : cases) {
    // The buffer is freed, then an allocation of the case's capacity is installed, so the string
    // call finds an existing buffer.
    mscstrans_strbuf_destroy(&b_);
    if (c.capacity) {
      b_.alloc = static_cast<char*>(mssp_get(c.capacity));
      b_.capacity = c.capacity;
    }
    char* before = b_.alloc;
    int32_t status = -1;
    ASSERT_EQ(mscstrans_cs1_cs2_str_ex(&t_, 0, "abc", -1, &b_, &status), 1);
    EXPECT_EQ(result(), "abc");
    EXPECT_EQ(b_.capacity, c.kept ? c.capacity : 6u) << c.capacity;
    // A kept buffer must also keep its address.
    if (c.kept) EXPECT_EQ(b_.alloc, before) << c.capacity;
  }
}

TEST_F(Translation, TranslatableCodesetsInTheTableOrder) {
  struct Case {
    int32_t codeset;
    std::vector<int32_t> ids;
  };
  // Ids come in table order, not sorted: 3 lists 9, 7, 6, 2, 5. Codesets missing from the table
  // give an empty list.
  const Case cases[] = {{3, {9, 7, 6, 2, 5}}, {9, {3, 2, 7}}, {2, {9, 3}}, {8, {}}, {4, {}}};
  for (const Case& c : cases) {
    // A null array with max 0 returns just the count.
    EXPECT_EQ(mscstrans_get_translist(c.codeset, nullptr, 0), static_cast<int32_t>(c.ids.size())) << c.codeset;
    std::vector<int32_t> out(10, -7);
    int32_t n = mscstrans_get_translist(c.codeset, out.data(), 10);
    ASSERT_EQ(n, static_cast<int32_t>(c.ids.size()));
    EXPECT_EQ(std::vector<int32_t>(out.begin(), out.begin() + n), c.ids) << c.codeset;
  }
  std::vector<int32_t> out(4, -7);
  // With max 2 only two ids are written and 2 is returned; the third slot keeps -7.
  EXPECT_EQ(mscstrans_get_translist(3, out.data(), 2), 2);
  EXPECT_EQ(out[0], 9);
  EXPECT_EQ(out[1], 7);
  EXPECT_EQ(out[2], -7);

  use_fixture("nolist");
  // A table with no list, and then no table at all, both give 0.
  EXPECT_EQ(mscstrans_get_translist(3, nullptr, 0), 0);
  fs::remove(translate_dir() + "toc.so");
  EXPECT_EQ(mscstrans_get_translist(3, nullptr, 0), 0);
}

// ---------------------------------------------------------------- the formatter

std::string fmt(const char* format, const char16_t* ws, int32_t wc) {
  char buf[256];
  // Formats into 256 bytes; the string is read up to the first NUL.
  msfmt_buffer_lim(buf, sizeof buf, format, ws, wc);
  return buf;
}

TEST(FormatterWideText, ConvertsThroughTheProcessTranslation) {
  rttest::Started rt;
  ASSERT_TRUE(rt.ok()) << rt.failure();
  // %ls takes a char16_t string and %lc a char16_t character, and both come out as UTF-8. The
  // surrogate pair for U+1F600 becomes one 4-byte sequence.
  EXPECT_EQ(fmt("[%ls|%lc]", u"h\u00e9llo \u65e5\U0001F600", u'\u00e9'),
            "[h\xC3\xA9llo \xE6\x97\xA5\xF0\x9F\x98\x80|\xC3\xA9]");
  // Width and '-' pad the converted text on the right.
  EXPECT_EQ(fmt("[%-4ls]", u"ab", 0), "[ab  ]");
  EXPECT_EQ(fmt("[%ls]", u"a\xdc00", 0), "[(?..?)]") << "a lone surrogate cannot be converted";
  EXPECT_EQ(fmt("[%ls]", u"", 0), "[]");
}

// With toc.so removed, the formatter's translation cannot open. %ls prints "(?..?)" and %lc prints
// "?", and the marker shows nothing was pushed. Once the file is restored the next call converts,
// so the failure is not remembered.
TEST(FormatterWideText, OpenFailureShowsReplacementKeepsTheStackAndIsRetried) {
  rttest::Started rt;
  ASSERT_TRUE(rt.ok()) << rt.failure();
  std::string toc = rt.dir().path() + "/nls/translate/toc.so";
  // The content is saved so toc.so can be rewritten after the failing call.
  std::string saved = kvntest::read_file(toc);
  fs::remove(toc);
  push_marker();
  EXPECT_EQ(fmt("[%ls|%lc]", u"ab", u'c'), "[(?..?)|?]");
  EXPECT_EQ(mserror_geterr_id(), kMarker) << "formatting touched the error stack";
  kvntest::write_file(toc, saved);
  EXPECT_EQ(fmt("[%ls|%lc]", u"ab", u'c'), "[ab|c]");
}

}  // namespace mscstrans_test
