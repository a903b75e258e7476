// String routines: white space, searches by whole characters, lengths, bounded copies,
// boolean settings and the login-name and password checks.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "kvn/msstr.h"
#include "kvn/mstables.h"

namespace msstr_test {

std::string s(const char* p) { return p ? std::string(p) : std::string("(null)"); }

TEST(Strings, HeadAndTailSkipTheWhiteSpaceClass) {
  struct Case {
    const char* in;
    const char* head;
    const char* trimmed;
  } cases[] = {
      {"  \t\r\n\v\fabc \t\r\n", "abc \t\r\n", "abc"},
      {"abc", "abc", "abc"},
      {"", "", ""},
      {" \t ", "", ""},
      {" a b ", "a b ", "a b"},
      {"\xC3\xA9 ", "\xC3\xA9 ", "\xC3\xA9"},  // a multi-byte character is never white
  };
  for (const Case& c : cases) {
    EXPECT_EQ(s(msstr_head(c.in)), c.head) << c.in;
    const char* h = msstr_head(c.in);
    EXPECT_EQ(std::string(h, msstr_tail(h)), c.trimmed) << c.in;
  }
  const char* all_white = "   ";
  EXPECT_EQ(msstr_tail(all_white), all_white);
  EXPECT_EQ(msstr_qspace(nullptr), 1);
  EXPECT_EQ(msstr_qspace(" \t\n"), 1);
  EXPECT_EQ(msstr_qspace(" x "), 0);
}

TEST(Strings, TableMarksTheDocumentedClasses) {
  EXPECT_TRUE(mstables_char_type['_'] & MSTABLES_UPPER);
  EXPECT_TRUE(mstables_char_type[0xE9] & MSTABLES_UPPER);
  EXPECT_TRUE(mstables_char_type[0xE9] & MSTABLES_LOWER);
  EXPECT_TRUE(mstables_char_type['f'] & MSTABLES_HEX);
  EXPECT_FALSE(mstables_char_type['g'] & MSTABLES_HEX);
  for (int c : {'\t', '\n', '\v', '\f', '\r', ' '}) EXPECT_TRUE(mstables_is_white(static_cast<unsigned char>(c)));
  for (int c : {0, 0x1C, int{'a'}, 0xA0}) EXPECT_FALSE(mstables_is_white(static_cast<unsigned char>(c)));
  EXPECT_EQ(mstables_char_lc['Q'], 'q');
  EXPECT_EQ(mstables_char_uc['q'], 'Q');
  EXPECT_EQ(mstables_char_lc[0xC9], 0xC9);  // ASCII only
}

TEST(Strings, HeadeqNeedsBothNonEmpty) {
  EXPECT_EQ(msstr_headeq("MSNETSERVER", "MSNET"), 1);
  EXPECT_EQ(msstr_headeq("MSNET", "MSNETSERVER"), 0);
  EXPECT_EQ(msstr_headeq("abc", ""), 0);
  EXPECT_EQ(msstr_headeq("", "a"), 0);
  EXPECT_EQ(msstr_headeq(nullptr, "a"), 0);
  EXPECT_EQ(msstr_headeq("a", nullptr), 0);
}

TEST(Strings, IndexComparesWholeCharactersOnly) {
  // "\xC3\xA9" is one character; a search for its second byte's pattern must not match
  // inside it, while a search that starts at a character boundary does.
  const char* text = "x\xC3\xA9z\xA9z";
  EXPECT_EQ(msstr_index(text, "\xA9z"), text + 4);  // not at byte 2, inside the first character
  EXPECT_EQ(msstr_index(text, "\xC3\xA9z"), text + 1);
  EXPECT_EQ(msstr_index(text, ""), text);
  EXPECT_EQ(msstr_index(text, "q"), nullptr);
  EXPECT_EQ(msstr_index("ab", "abc"), nullptr);
  EXPECT_EQ(s(msstr_dindex("Hello World", "WORLD")), "World");
  EXPECT_EQ(msstr_index("Hello World", "WORLD"), nullptr);
}

TEST(Strings, RindexCountsOccurrencesFromTheEnd) {
  const char* t = "a.b.c.d";
  struct Case {
    const char* needle;
    int32_t n;
    int32_t offset;  // -1: NULL
  } cases[] = {
      {".", 1, 5}, {".", 2, 3},         {".", 3, 1},       {".", 4, -1},  {".", 0, -1},
      {"", 1, -1}, {"a.b.c.d.", 1, -1}, {"a.b.c.d", 1, 0}, {"c.d", 1, 4},
  };
  for (const Case& c : cases) {
    const char* r = msstr_rindex(t, c.needle, c.n);
    if (c.offset < 0)
      EXPECT_EQ(r, nullptr) << c.needle << " " << c.n;
    else
      EXPECT_EQ(r, t + c.offset) << c.needle << " " << c.n;
  }
  const char* aaa = "aaa";
  EXPECT_EQ(msstr_rindex(aaa, "aa", 1), aaa + 1);  // overlapping occurrences count
  EXPECT_EQ(msstr_rindex(aaa, "aa", 2), aaa);
}

TEST(Strings, LengthsInBytesCharactersAndColumns) {
  const char* t = "a\xC3\xA9\xE2\x82\xAC\xF0\x9F\x98\x80z";  // a é € 😀 z
  EXPECT_EQ(msstr_nlength(t, 100), 11);
  EXPECT_EQ(msstr_nlength(t, 4), 4);
  EXPECT_EQ(msstr_nlength(t, -1), 0);
  EXPECT_EQ(msstr_length_ch(t), 5);
  EXPECT_EQ(msstr_nlength_ch(t, 2), 2);  // a and é start within the first 2 bytes
  EXPECT_EQ(msstr_nlength_ch(t, 3), 2);
  EXPECT_EQ(msstr_nlength_ch(t, 4), 3);
  EXPECT_EQ(msstr_length_disp(t), 1 + 2 + 2 + 2 + 1);
  EXPECT_EQ(msstr_length_disp("a\bb\x01\t"), 1 - 1 + 1 + 0 + 1);
  // A sequence cut by the terminator ends before it: never read past the string.
  EXPECT_EQ(msstr_length_ch("ab\xE2\x82"), 3);
}

TEST(Strings, NcopyStopsAfterTheTerminatorOrAtTheCount) {
  char buf[16];
  memset(buf, 'X', sizeof buf);
  char* e = msstr_ncopy(buf, "abc", 10);
  EXPECT_EQ(e, buf + 4);  // three bytes and the terminator
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], 'X');
  memset(buf, 'X', sizeof buf);
  e = msstr_ncopy(buf, "abcdef", 3);
  EXPECT_EQ(e, buf + 3);
  EXPECT_EQ(std::string(buf, 4), "abcX");  // not terminated
  EXPECT_EQ(msstr_ncopy(buf, "abc", 0), buf);
  EXPECT_EQ(msstr_ncopy(buf, "abc", -5), buf);
}

TEST(Strings, NcopyChKeepsWholeCharacters) {
  struct Case {
    const char* src;
    int32_t max;
    const char* out;
  } cases[] = {
      {"abc", 10, "abc"},
      {"abc", 2, "ab"},
      {"a\xC3\xA9", 2, "a"},  // é does not fit whole
      {"a\xC3\xA9", 3, "a\xC3\xA9"},
      {"\xE2\x82\xAC", 2, ""},
      {"abc", 0, ""},
  };
  for (const Case& c : cases) {
    char buf[16];
    char* e = msstr_ncopy_ch(buf, c.src, c.max);
    EXPECT_STREQ(buf, c.out) << c.src << " " << c.max;
    EXPECT_EQ(e, buf + strlen(c.out));
  }
}

TEST(Strings, BooleanSettings) {
  struct Case {
    const char* in;
    int32_t v;
  } cases[] = {
      {nullptr, 0}, {"", 0},  {" ", 0},   {"n", 0},    {"N", 0},   {"no", 0},   {"OFF", 0}, {"false", 0},
      {"FaLsE", 0}, {"0", 1}, {"yes", 1}, {"nope", 1}, {" no", 1}, {"off ", 1}, {"1", 1},   {"on", 1},
  };
  for (const Case& c : cases) EXPECT_EQ(msstr_parse_str_boolean(c.in), c.v) << s(c.in);
}

TEST(Strings, LoginAndPasswordCharacterSets) {
  struct Case {
    const char* in;
    int32_t login, passwd;
  } cases[] = {
      {"", 1, 1},
      {"scott", 1, 1},
      {"a.b-c_d@e", 1, 1},
      {"x!$&'()^`{}~", 1, 1},
      {" lead", 0, 1},  // a login name may not begin with a blank
      {"in side", 1, 1},
      {"tab\there", 0, 0},  // no control characters
      {"semi;colon", 0, 1},
      {"quote\"", 0, 1},
      {"h\xC3\xA9llo", 1, 1},  // whole UTF-8 sequences are allowed
      {"bad\xC3", 0, 0},       // cut by the end of the string
      {"bad\xC3(", 0, 0},      // continuation byte missing
      {"\xA9x", 0, 0},         // a continuation byte cannot start a character
      {"\xF8\x88\x80\x80\x80", 0, 0},
      {"del\x7F", 0, 0},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(msstr_check_login(c.in), c.login) << c.in;
    EXPECT_EQ(msstr_check_passwd(c.in), c.passwd) << c.in;
  }
  EXPECT_EQ(msstr_check_login(nullptr), 0);
  EXPECT_EQ(msstr_check_passwd(nullptr), 0);
}

}  // namespace msstr_test
