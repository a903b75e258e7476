// Wide conversion slots: UTF-16 arguments into a connection's UTF-8 slots, UTF-8 results
// into the application's UTF-16 buffers (cut with 01004, never half a surrogate pair), the
// output scratch, and which slots are kept between calls.
#include "diag.h"
#include "drv_child.h"
#include "records.h"
#include "slots.h"

namespace drv_core_slots_test {

// A started runtime with one connection to hang slots and diagnostics on.
class Slots : public testing::Test {
 protected:
  // The environment and connection are made once for the whole suite, so any slot a test leaves
  // allocated is still on the connection in the next test; the install directory is made first and
  // deleted last.
  static void SetUpTestSuite() {
    dir_ = new kvntest::InstallDir();
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }
  static void TearDownTestSuite() {
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
    delete dir_;
  }
  // Every test starts with no diagnostics on the connection, so last_state reports only what that
  // test posted.
  void SetUp() override { msdrv_free_diagnostic(MSDRV_HDBC, dbc_, 0); }
  // Reads SQL_DIAG_NUMBER and then fetches that record, so it returns the most recently posted
  // SQLSTATE, or "" when there are no records; the zeroed 6-byte buffer keeps the five-character
  // state terminated.
  static std::string last_state() {
    SQLCHAR state[6] = {0};
    SQLCHAR text[256];
    SQLSMALLINT len;
    SQLINTEGER n = 0;
    SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_NUMBER, &n, 0, &len);
    if (n < 1) return "";
    SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, static_cast<SQLSMALLINT>(n), state, nullptr, text, sizeof text, &len);
    return reinterpret_cast<char*>(state);
  }
  // Casts the public handle to the driver's connection struct so tests can look straight at its
  // slots.
  static msdrv_dbc* dbc() { return static_cast<msdrv_dbc*>(dbc_); }

  static kvntest::InstallDir* dir_;
  static SQLHANDLE env_, dbc_;
};
kvntest::InstallDir* Slots::dir_;
SQLHANDLE Slots::env_;
SQLHANDLE Slots::dbc_;

// Each case calls the converter with slot 1; SQL_NTS in gives SQL_NTS back as the length, while a
// counted input gives the byte count, e.g. 10 hiragana units of 3 UTF-8 bytes each give 30.
TEST_F(Slots, WideArgumentsBecomeUtf8InTheirSlot) {
  const std::u16string hiragana(10, u'\u3042');
  std::string hiragana8;
  for (int i = 0; i < 10; i++) hiragana8 += "\u3042";
  struct Case {
    const char* what;
    const char16_t* text;
    int32_t len;
    int32_t rc;
    const char* utf8;  // NULL: no string reaches the core
    int32_t lenout;
    const char* state;
  };
  // The lone surrogate 0xD800 becomes U+FFFD (EF BF BD), so 2 units give 4 bytes; null text and
  // zero length both give a null result with length 0; a negative length other than SQL_NTS fails
  // with HY090.
  const Case cases[] = {
      {"counted CJK", hiragana.c_str(), 10, 0, hiragana8.c_str(), 30, ""},
      {"terminated CJK", hiragana.c_str(), SQL_NTS, 0, hiragana8.c_str(), SQL_NTS, ""},
      {"empty terminated", u"", SQL_NTS, 0, "", SQL_NTS, ""},
      {"counted part", u"abcdef", 3, 0, "abc", 3, ""},
      {"pair", u"x\U0002000By", SQL_NTS, 0, "x\xF0\xA0\x80\x8By", SQL_NTS, ""},
      {"lone surrogate", u"\xD800z", 2, 0, "\xEF\xBF\xBDz", 4, ""},
      {"null text", nullptr, SQL_NTS, 0, nullptr, 0, ""},
      {"zero length", u"abc", 0, 0, nullptr, 0, ""},
      {"negative length", u"abc", -5, -1, nullptr, 0, "HY090"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    msdrv_free_diagnostic(MSDRV_HDBC, dbc_, 0);
    // Both outputs start at values the call cannot leave by accident (pointer 1, length -99), so a
    // case that expects nullptr proves the call really cleared them.
    char* out = reinterpret_cast<char*>(1);
    int32_t lenout = -99;
    EXPECT_EQ(mshdl_cvtWcharToUTF8(MSDRV_HDBC, dbc_, c.text, c.len, &out, &lenout, 1), c.rc);
    EXPECT_EQ(last_state(), c.state);
    if (c.rc != 0) continue;
    EXPECT_EQ(lenout, c.lenout);
    if (!c.utf8) {
      EXPECT_EQ(out, nullptr);
    } else {
      ASSERT_NE(out, nullptr);
      EXPECT_STREQ(out, c.utf8);
      // The result is held in the connection's own buffer for the slot named by the last argument,
      // not in memory the caller owns.
      EXPECT_EQ(out, reinterpret_cast<char*>(dbc()->slots[1].buffer));
    }
  }
  char* out;
  int32_t lenout;
  // Slots are numbered 0 to 2, so index 3 is refused with -1 and HY000.
  EXPECT_EQ(mshdl_cvtWcharToUTF8(MSDRV_HDBC, dbc_, u"a", 1, &out, &lenout, 3), -1) << "a connection has 3 slots";
  EXPECT_EQ(last_state(), "HY000");
}

TEST_F(Slots, Utf8ResultsAreCutToTheApplicationsBuffer) {
  struct Case {
    const char* what;
    const char* utf8;
    int32_t outlen;
    SQLRETURN rc;
    std::u16string written;
    int32_t lenout;
    const char* state;
  };
  // outlen counts UTF-16 units including the terminator, and lenout is always the whole length: 6
  // holds five kana and the NUL, 3 holds two kana; U+1F600 takes two units, so with room 3 only
  // "a" fits before the NUL, and with 4 the pair fits but "b" is cut.
  const Case cases[] = {
      {"fits", "あいうえお", 6, SQL_SUCCESS, u"あいうえお", 5, ""},
      {"cut", "あいうえお", 3, SQL_SUCCESS_WITH_INFO, u"あい", 5, "01004"},
      {"terminator only", "あいうえお", 1, SQL_SUCCESS_WITH_INFO, u"", 5, "01004"},
      {"no buffer length", "あいうえお", 0, SQL_SUCCESS, u"\x7f7f", 5, ""},
      {"pair not split",
       "a\xF0\x9F\x98\x80"
       "b",
       3, SQL_SUCCESS_WITH_INFO, u"a", 4, "01004"},
      {"pair kept",
       "a\xF0\x9F\x98\x80"
       "b",
       4, SQL_SUCCESS_WITH_INFO, u"a\U0001F600", 4, "01004"},
      {"ill-formed input", "x\xFFy", 8, SQL_SUCCESS, u"x\uFFFDy", 3, ""},
      {"empty", "", 4, SQL_SUCCESS, u"", 0, ""},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    msdrv_free_diagnostic(MSDRV_HDBC, dbc_, 0);
    char16_t buf[16];
    // The buffer is filled with 0x7f7f and buf[1] is zeroed, so a buffer the call never touches
    // reads back as the one-unit string u"\x7f7f", as the outlen 0 case expects.
    std::fill(std::begin(buf), std::end(buf), u'\x7f7f');
    buf[1] = 0;
    int32_t lenout = -99;
    EXPECT_EQ(mshdl_cvtUTF8ToWchar(MSDRV_HDBC, dbc_, c.utf8, -1, buf, c.outlen, &lenout), c.rc);
    EXPECT_EQ(std::u16string(buf), c.written);
    EXPECT_EQ(lenout, c.lenout);
    EXPECT_EQ(last_state(), c.state);
  }
}

TEST_F(Slots, ScratchHoldsThreeBytesPerUnitAndAtLeastTheKeptSize) {
  struct Case {
    int32_t chars;
    int32_t rc;
    int32_t size;
  };
  // size is the larger of 4096 and 3 bytes per unit plus one: 1365 gives 4096, 1366 gives 4099,
  // 2000 gives 6001; a negative count fails with HY090.
  for (const Case& c : {Case{0, 0, 4096}, Case{10, 0, 4096}, Case{1365, 0, 4096}, Case{1366, 0, 4099},
                        Case{2000, 0, 6001}, Case{-1, -1, 0}}) {
    SCOPED_TRACE(c.chars);
    msdrv_free_diagnostic(MSDRV_HDBC, dbc_, 0);
    char* scratch = nullptr;
    int32_t size = 0;
    EXPECT_EQ(mshdl_cvtgetu8buf(MSDRV_HDBC, dbc_, c.chars, &scratch, &size, 2), c.rc);
    if (c.rc) {
      EXPECT_EQ(last_state(), "HY090");
      continue;
    }
    EXPECT_EQ(size, c.size);
    // The slot may keep a larger buffer from an earlier request, so its size is only bounded
    // below.
    EXPECT_GE(dbc()->slots[2].size, static_cast<uint32_t>(c.size));
  }
  // A CJK result as long as the application's buffer fits the scratch whole.
  char* scratch = nullptr;
  int32_t size = 0;
  // 3000 units give 9001 bytes, and 2999 kanji of 3 bytes each are 8997, which fits.
  ASSERT_EQ(mshdl_cvtgetu8buf(MSDRV_HDBC, dbc_, 3000, &scratch, &size, 2), 0);
  std::string cjk;
  for (int i = 0; i < 2999; i++) cjk += "漢";
  ASSERT_LT(cjk.size(), static_cast<size_t>(size));
  // Argument 1 releases the small slots as well, so this large scratch does not stay on the shared
  // connection.
  mshdl_free_buffers(MSDRV_HDBC, dbc_, 1);
}

TEST_F(Slots, LargeSlotsGoAfterTheCallSmallOnesStay) {
  std::u16string big(5000, u'a'), small(100, u'b');
  char* out;
  int32_t len;
  // 5000 units need 5001 bytes in slot 0, well over 4096; the 100 units in slot 1 need 101.
  ASSERT_EQ(mshdl_cvtWcharToUTF8(MSDRV_HDBC, dbc_, big.c_str(), SQL_NTS, &out, &len, 0), 0);
  ASSERT_EQ(mshdl_cvtWcharToUTF8(MSDRV_HDBC, dbc_, small.c_str(), SQL_NTS, &out, &len, 1), 0);
  EXPECT_GT(dbc()->slots[0].size, 4096u);
  // With 0 only the large slot 0 is released; slot 1 keeps its 101 bytes until the call with 1.
  EXPECT_EQ(mshdl_free_buffers(MSDRV_HDBC, dbc_, 0), 0);
  EXPECT_EQ(dbc()->slots[0].size, 0u);
  EXPECT_EQ(dbc()->slots[0].buffer, nullptr);
  EXPECT_EQ(dbc()->slots[1].size, 101u);
  EXPECT_NE(dbc()->slots[1].buffer, nullptr);
  EXPECT_EQ(mshdl_free_buffers(MSDRV_HDBC, dbc_, 1), 0);
  EXPECT_EQ(dbc()->slots[1].buffer, nullptr);
  // The connection handle passed with the statement type is refused with -1.
  EXPECT_EQ(mshdl_free_buffers(MSDRV_HSTMT, dbc_, 0), -1) << "the type must match the handle";
}

TEST(SlotConverters, CountMeasureAndRefuseShortBuffers) {
  char buf[8];
  char16_t wbuf[4];
  // With no output buffer the functions only measure: "a", "b" and U+3042 take 1+1+3 = 5 bytes,
  // plus 1 for the terminator when the length is -1.
  EXPECT_EQ(mshdl_wchar_to_utf8(u"ab\u3042", -1, nullptr, 0), 6) << "with the terminator";
  EXPECT_EQ(mshdl_wchar_to_utf8(u"ab\u3042", 3, nullptr, 0), 5);
  // A buffer one byte short is refused with -1, with no partial copy.
  EXPECT_EQ(mshdl_wchar_to_utf8(u"ab\u3042", 3, buf, 4), -1) << "too small";
  EXPECT_EQ(mshdl_wchar_to_utf8(u"ab\u3042", 3, buf, 5), 5);
  EXPECT_EQ(mshdl_wchar_to_utf8(u"ab", 0, buf, 5), 0);
  // Three units plus the terminator make 4; a 3-unit buffer is refused, and null input measures 0.
  EXPECT_EQ(mshdl_utf8_to_wchar("ab\xE3\x81\x82", -1, nullptr, 0), 4);
  EXPECT_EQ(mshdl_utf8_to_wchar("ab\xE3\x81\x82", -1, wbuf, 3), -1);
  EXPECT_EQ(mshdl_utf8_to_wchar("ab\xE3\x81\x82", -1, wbuf, 4), 4);
  EXPECT_EQ(std::u16string(wbuf), u"ab\u3042");
  EXPECT_EQ(mshdl_utf8_to_wchar(nullptr, -1, wbuf, 4), 0);
}

}  // namespace drv_core_slots_test
