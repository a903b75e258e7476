// UTF-8 <-> UTF-16 converter of the OS layer: well-formed text, every kind of ill-formed
// input (one U+FFFD per maximal ill-formed piece), surrogate pairs and the sizing rules.
#include "kvn/win32.h"

#include <gtest/gtest.h>

#include <string>

#include "kvn/mssp.h"

namespace win32_test {

// Measures first (null buffer, capacity 0), then converts into a string of exactly that many
// units. The second call must return the same count, so a measuring pass that disagrees with the
// writing pass fails here. The length is passed explicitly, so inner NULs and ill-formed bytes are
// converted rather than ending the text.
std::u16string to16(const std::string& s) {
  int64_t n = win32_utf8_to_utf16(s.data(), static_cast<int64_t>(s.size()), nullptr, 0);
  std::u16string out(static_cast<size_t>(n), u'\0');
  EXPECT_EQ(win32_utf8_to_utf16(s.data(), static_cast<int64_t>(s.size()), out.data(), n), n);
  return out;
}

// The same two-pass measure-then-write protocol in the UTF-16 to UTF-8 direction, with an explicit
// unit count, so an inner NUL unit is converted like any other.
std::string to8(const std::u16string& s) {
  int64_t n = win32_utf16_to_utf8(s.data(), static_cast<int64_t>(s.size()), nullptr, 0);
  std::string out(static_cast<size_t>(n), '\0');
  EXPECT_EQ(win32_utf16_to_utf8(s.data(), static_cast<int64_t>(s.size()), out.data(), n), n);
  return out;
}

// Renders each unit as four hex digits and a space, e.g. u"a\xFFFD" gives "0061 FFFD ", so a
// failed comparison prints readable code units.
std::string hex16(const std::u16string& s) {
  std::string h;
  char b[8];
  for (char16_t c : s) {
    // Six bytes are written (four digits, a space and the NUL), which fit in the eight of b.
    snprintf(b, sizeof b, "%04X ", static_cast<unsigned>(c));
    h += b;
  }
  return h;
}

TEST(Utf8ToUtf16, ConvertsWellFormedAndReplacesEachIllFormedPiece) {
  // Expected outputs hold one U+FFFD per maximal ill-formed piece. "\xC0\xAF" gives two, because
  // C0 never starts a valid sequence, so C0 and the continuation byte are separate pieces. A cut
  // "\xE2\x82" gives one, because E2 82 is a valid prefix.
  const std::u16string R(1, u'\xFFFD');
  struct Case {
    const char* what;
    std::string in;
    std::u16string out;
  } cases[] = {
      {"ASCII", "A~", u"A~"},
      {"two bytes", "\xC3\xA9", u"\u00E9"},
      {"three bytes", "\xE2\x82\xAC", u"\u20AC"},
      {"four bytes become a surrogate pair", "\xF0\x9F\x98\x80", u"\xD83D\xDE00"},
      {"highest code point", "\xF4\x8F\xBF\xBF", u"\xDBFF\xDFFF"},
      {"a literal U+FFFD stays", "\xEF\xBF\xBD", R},
      {"overlong two-byte form", "\xC0\xAF", R + R},
      {"overlong three-byte form", "\xE0\x80\xAF", R + R + R},
      {"overlong four-byte form", "\xF0\x80\x80\x80", R + R + R + R},
      {"encoded high surrogate", "\xED\xA0\x80", R + R + R},
      {"encoded low surrogate", "\xED\xBF\xBF", R + R + R},
      {"above U+10FFFF", "\xF4\x90\x80\x80", R + R + R + R},
      {"lead bytes that never start a character", "\xF5\xFE\xFF", R + R + R},
      {"stray continuation byte", "a\x80z", u"a" + R + u"z"},
      {"cut three-byte sequence is one piece", "\xE2\x82", R},
      {"cut sequence followed by ASCII",
       "\xE2\x82"
       "A",
       R + u"A"},
      {"cut four-byte sequence before a good one", "\xF0\x9F\x98\xC3\xA9", R + u"\u00E9"},
  };
  // Comparing hex renderings makes a mismatch readable, and c.what names the failing case.
  for (const Case& c : cases) EXPECT_EQ(hex16(to16(c.in)), hex16(c.out)) << c.what;
}

TEST(Utf16ToUtf8, KeepsPairsAndReplacesLoneSurrogates) {
  struct Case {
    const char* what;
    std::u16string in;
    std::string out;
  } cases[] = {
      {"pair", u"\xD83D\xDE00", "\xF0\x9F\x98\x80"},
      {"BMP text", u"\u65E5\u672C", "\xE6\x97\xA5\xE6\x9C\xAC"},
      {"lone high surrogate before ASCII",
       u"\xD83D"
       u"A",
       "\xEF\xBF\xBD"
       "A"},
      {"lone low surrogate", u"\xDE00", "\xEF\xBF\xBD"},
      {"high surrogate at the end", u"x\xD83D", "x\xEF\xBF\xBD"},
      {"reversed pair", u"\xDE00\xD83D", "\xEF\xBF\xBD\xEF\xBF\xBD"},
      {"counted text keeps an inner NUL", std::u16string(u"a\0b", 3), std::string("a\0b", 3)},
  };
  // Each case is checked twice: as an aligned std::u16string, and as the same bytes copied to an
  // odd address.
  for (const Case& c : cases) {
    EXPECT_EQ(to8(c.in), c.out) << c.what;
    // The same units at an odd address (as an odd BufferLength in a parameter array leaves
    // them), counted and ended by a NUL: read bytewise, no misaligned load.
    std::string raw(1, 'x');
    // One filler byte puts the copied units at an odd offset; each char16_t is two bytes, hence
    // size() * 2.
    raw.append(reinterpret_cast<const char*>(c.in.data()), c.in.size() * 2);
    // Two zero bytes form the terminating zero unit that the length -1 calls below stop at.
    raw.append(2, '\0');
    const auto* odd = reinterpret_cast<const char16_t*>(raw.data() + 1);
    const int64_t units = static_cast<int64_t>(c.in.size());
    // out is sized to the expected output exactly, so the conversion must fit with no spare room.
    std::string out(c.out.size(), '\0');
    EXPECT_EQ(win32_utf16_to_utf8(odd, units, out.data(), static_cast<int64_t>(out.size())),
              static_cast<int64_t>(c.out.size()))
        << c.what;
    EXPECT_EQ(out, c.out) << c.what;
    // Only cases without an inner NUL: win32_wcslen and a length of -1 would stop at it, e.g.
    // "a\0b" would measure 1 unit.
    if (c.in.find(u'\0') == std::u16string::npos) {
      EXPECT_EQ(win32_wcslen(odd), units) << c.what;
      EXPECT_EQ(win32_utf16_to_utf8(odd, -1, nullptr, 0), static_cast<int64_t>(c.out.size())) << c.what;
    }
  }
}

TEST(Utf8ToUtf16, SizingMeasuresAndNeverSplitsAPair) {
  const char* text = "a\xF0\x9F\x98\x80";  // 'a' and a pair: 3 units
  // 'a' is one unit and the four-byte character is a surrogate pair of two: 3 in all.
  EXPECT_EQ(win32_utf8_to_utf16(text, -1, nullptr, 0), 3);
  char16_t buf[4] = {u'#', u'#', u'#', u'#'};
  EXPECT_EQ(win32_utf8_to_utf16(text, -1, buf, 3), 3);
  buf[0] = buf[1] = buf[2] = u'#';
  // With capacity 2, 'a' fits but the pair needs two more units, so the call returns -1 and leaves
  // buf[1] as it was.
  EXPECT_EQ(win32_utf8_to_utf16(text, -1, buf, 2), -1);
  EXPECT_EQ(buf[0], u'a');
  EXPECT_EQ(buf[1], u'#') << "half a pair is never written";
  char out[4] = {'#', '#', '#', '#'};
  // 'a' takes one UTF-8 byte and U+20AC takes three, 4 in all. Capacity 3 would hold two bytes of
  // the euro sign, but none are written.
  const char16_t wide[] = {u'a', 0x20AC, 0};
  EXPECT_EQ(win32_utf16_to_utf8(wide, -1, out, 3), -1);
  EXPECT_EQ(out[0], 'a');
  EXPECT_EQ(out[1], '#') << "a character that does not fit whole is not begun";
  // A null input with length -1 measures as empty rather than failing.
  EXPECT_EQ(win32_utf8_to_utf16(nullptr, -1, nullptr, 0), 0);
}

TEST(WideCopies, NewBlocksForTextAndNullForNull) {
  // Even empty text yields an allocated block holding only the terminator, which is released with
  // mssp_free.
  char16_t* w = win32_MultiByteToWideChar("");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(w[0], 0);
  mssp_free(w);
  EXPECT_EQ(win32_MultiByteToWideChar(nullptr), nullptr);
  EXPECT_EQ(win32_WideCharToMultiByte(nullptr), nullptr);
  // The path form converts the multi-byte name and leaves the '/' separators as they are.
  w = win32_MultiBytePathToWideCharPath("/opt/kvn/\xE6\x97\xA5");
  ASSERT_NE(w, nullptr);
  EXPECT_EQ(std::u16string(w), u"/opt/kvn/\u65E5") << "paths keep their '/'";
  char* back = win32_WideCharToMultiByte(w);
  ASSERT_NE(back, nullptr);
  EXPECT_STREQ(back, "/opt/kvn/\xE6\x97\xA5");
  mssp_free(back);
  mssp_free(w);
}

TEST(Utf8Sanitize, ReplacesOnlyIllFormedPieces) {
  struct Case {
    std::string in, out;
  } cases[] = {
      {"plain \xE6\x97\xA5", "plain \xE6\x97\xA5"},
      {"a\xC0z", "a\xEF\xBF\xBDz"},
      {"\xF0\x9F\x98", "\xEF\xBF\xBD"},  // a cut piece of the same length still changes
      {"\xEF\xBF\xBD", "\xEF\xBF\xBD"},
  };
  for (const Case& c : cases) {
    // The same measure-then-write protocol as to16, here UTF-8 to UTF-8.
    int64_t n = win32_utf8_sanitize(c.in.data(), static_cast<int64_t>(c.in.size()), nullptr, 0);
    std::string out(static_cast<size_t>(n), '\0');
    EXPECT_EQ(win32_utf8_sanitize(c.in.data(), static_cast<int64_t>(c.in.size()), out.data(), n), n);
    EXPECT_EQ(out, c.out);
    // win32_utf8_valid returns 1 exactly when sanitizing changes nothing. The cut "\xF0\x9F\x98"
    // case shows that an output of equal length is not enough.
    EXPECT_EQ(win32_utf8_valid(c.in.data(), static_cast<int64_t>(c.in.size())), c.in == c.out ? 1 : 0);
  }
}

}  // namespace win32_test
