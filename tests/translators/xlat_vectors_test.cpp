// Known conversions of every translator function, one table per plug-in: the documented
// cases, the stop rules and the places where the plug-ins mend a fault of the original design.
#include <gtest/gtest.h>

#include "xlat_test_support.h"

namespace xlat_test {
namespace xlat_vectors_test {

// One expected call of a translator. The function is found by name, the input and the expected
// output are hex text, and the consumed count and status are exact expectations, so a row listing
// bad_input | left fails if only one of the two flags is reported.
struct vector_case {
  // Exported name of the translator, resolved through fn at run time.
  const char* function;
  // Space-separated hex bytes; hex turns them into the byte vector passed to the function.
  const char* in;
  // Passed straight to the function as its source length; 0 means different things to different
  // plug-ins, as the rows show.
  int32_t srclen;   // whole: the length of 'in'
  // Output room in bytes given to the function; small values test where it stops.
  int32_t dstsize;  // ample: room for everything
  // Expected output bytes as hex; empty when nothing may be written.
  const char* out;
  int32_t consumed;  // whole: the length of 'in'
  // Bit flags compared with ==, so extra flags count as a failure as much as missing ones.
  int32_t status;
};

// Runs each row and reports every mismatch without stopping, since EXPECT is used throughout;
// SCOPED_TRACE names the function and input so a failing row can be told apart in a long table.
void check(const std::vector<vector_case>& cases) {
  for (const vector_case& c : cases) {
    const bytes in = hex(c.in);
    SCOPED_TRACE(std::string(c.function) + " of " + show(in));
    // srclen and dstsize reach the function unchanged. For example, euc_jp_to_sjis with srclen 0
    // on "A4 A2 00 A4 A2" reads up to the 0 byte and gives "82 A0" with 2 consumed, while
    // utf8_to_wchar with srclen 0 treats the input as empty.
    const result r = call(fn(c.function), in, c.dstsize, c.srclen);
    // Both sides go through show, so a failure prints hex bytes rather than raw text.
    EXPECT_EQ(show(r.out), show(hex(c.out)));
    // whole stands for the input length, which is only known after hex has decoded the row.
    EXPECT_EQ(r.consumed, c.consumed == whole ? static_cast<int32_t>(in.size()) : c.consumed);
    EXPECT_EQ(r.status, c.status);
  }
}

// Short names keep each table row on one line; flags combine with |, as in bad_input | left for a
// sequence cut off at the end.
constexpr int32_t unmapped = TRANS_UNMAPPED;
constexpr int32_t bad_input = TRANS_BAD_INPUT;
constexpr int32_t left = TRANS_INPUT_LEFT;

// Latin-1 and UTF-8. With dstsize 2, "41 E9" writes 41 and then needs C3 A9, two bytes, with one
// left, so it stops with 1 consumed and left. The UTF-8 reader here is lenient: C1 81 decodes to
// (1 << 6) | 1 = 0x41, and E3 takes the next two bytes whatever they are.
TEST(TranslatorVectors, Western) {
  // Characters outside Latin-1 become 3F with the unmapped flag, while the 0 byte inside the first
  // row is converted like any other byte.
  check({
      {"mstranslate_latin1_to_utf8", "41 E9 00 42", whole, ample, "41 C3 A9 00 42", whole, 0},
      {"mstranslate_latin1_to_utf8", "41 E9 00 42", whole, 2, "41", 1, left},
      {"mstranslate_latin1_to_utf8", "80 FF", whole, ample, "C2 80 C3 BF", whole, 0},
      {"mstranslate_utf8_to_latin1", "E2 82 AC", whole, ample, "3F", whole, unmapped},
      {"mstranslate_utf8_to_latin1", "C3", 1, ample, "", 0, bad_input | left},
      {"mstranslate_utf8_to_latin1", "C1 81", whole, ample, "41", whole, 0},
      {"mstranslate_utf8_to_latin1", "41 C3 A9", whole, ample, "41 E9", whole, 0},
      // a stray continuation byte is its own value
      {"mstranslate_utf8_to_latin1", "A9", whole, ample, "A9", whole, 0},
      // beyond the BMP: U+FFFD, which Latin-1 lacks
      {"mstranslate_utf8_to_latin1", "F0 9F 98 80", whole, ample, "3F", whole, unmapped},
      // continuation bytes are not checked: E3 takes the two letters with it
      {"mstranslate_utf8_to_latin1", "E3 41 42 43", whole, ample, "3F 43", whole, unmapped},
      {"mstranslate_utf8_to_latin1", "C3 A9 41", whole, 0, "", 0, left},
      // a terminator that does not fit is not input left
      {"mstranslate_utf8_to_latin1", "41 00 42", whole, 1, "41", 1, 0},
  });
}

// UTF-16 is little-endian. U+1F600 becomes the pair D83D DE00, written as "3D D8 00 DE". With
// dstsize 2 the pair is not split, so nothing is written and nothing consumed. With "41 E3 81 82"
// and dstsize 3, the A takes two bytes and U+3042 needs two more with one left, so only 1 is
// consumed.
TEST(TranslatorVectors, Unicode) {
  // The UTF-8 BOM is converted to FEFF, not dropped. An odd byte count in wchar input ends with
  // the last whole unit consumed and bad_input. Unlike wchar_to_sjis, wchar_to_utf8 reports left
  // even when the unit that does not fit is 0.
  check({
      {"mstranslate_utf8_to_wchar", "F0 9F 98 80", whole, ample, "3D D8 00 DE", whole, 0},
      {"mstranslate_utf8_to_wchar", "F0 9F 98 80", whole, 2, "", 0, left},
      {"mstranslate_utf8_to_wchar", "41 E3 81 82", whole, 3, "41 00", 1, left},
      {"mstranslate_utf8_to_wchar", "EF BB BF 41", whole, ample, "FF FE 41 00", whole, 0},
      // strict: overlong, surrogate, above U+10FFFF, stray continuation, incomplete
      {"mstranslate_utf8_to_wchar", "C1 81", whole, ample, "", 0, bad_input},
      {"mstranslate_utf8_to_wchar", "ED A0 80", whole, ample, "", 0, bad_input},
      {"mstranslate_utf8_to_wchar", "F4 90 80 80", whole, ample, "", 0, bad_input},
      {"mstranslate_utf8_to_wchar", "41 80", whole, ample, "41 00", 1, bad_input},
      {"mstranslate_utf8_to_wchar", "41 E3 81", whole, ample, "41 00", 1, bad_input},
      {"mstranslate_utf8_to_wchar", "E3 41 42", whole, ample, "", 0, bad_input},
      {"mstranslate_utf8_to_wchar", "F8 88 80 80 80", whole, ample, "", 0, bad_input},
      // srclen 0 is an empty input here
      {"mstranslate_utf8_to_wchar", "41 42", 0, ample, "", 0, 0},
      {"mstranslate_wchar_to_utf8", "00 DC", whole, ample, "", 0, bad_input},
      {"mstranslate_wchar_to_utf8", "3D D8 00 DE", whole, ample, "F0 9F 98 80", whole, 0},
      {"mstranslate_wchar_to_utf8", "3D D8", whole, ample, "", 0, bad_input},
      {"mstranslate_wchar_to_utf8", "3D D8 41 00", whole, ample, "", 0, bad_input},
      {"mstranslate_wchar_to_utf8", "41 00 42", whole, ample, "41", 2, bad_input},
      {"mstranslate_wchar_to_utf8", "42 30", whole, 2, "", 0, left},
      // xlat_unicode reports input left even when the next unit is 0
      {"mstranslate_wchar_to_utf8", "41 00 00 00", whole, 1, "41", 2, left},
      {"mstranslate_wchar_to_utf8", "41 00 E9 00 42 30", whole, ample, "41 C3 A9 E3 81 82", whole, 0},
      {"mstranslate_wchar_to_utf8", "41 00", 0, ample, "", 0, 0},
  });
}

// Shift_JIS and Unicode. 81 50 reads as U+FFE3, and both U+203E and U+FFE3 encode back to 81 50.
// With "82 A0 82 A2" and dstsize 5, U+3042 takes 3 bytes and the next character needs 3 with 2
// left, so it stops with left alone. With "82 A0 82" and dstsize 3, the trailing lone lead adds
// bad_input.
TEST(TranslatorVectors, KanjiA) {
  // Anything Shift_JIS cannot hold encodes as 8C FB. The unmapped flag is raised for code points
  // such as U+0080 or a lone surrogate, but not for U+FFFD or a supplementary code point, which
  // already stand for a replacement. In wchar_to_sjis, a 0 unit that does not fit ends the call
  // with status 0, while a nonzero unit (0100) gives left.
  check({
      {"mstranslate_sjis_to_utf8", "81 50", whole, ample, "EF BF A3", whole, 0},
      {"mstranslate_utf8_to_sjis", "E2 80 BE", whole, ample, "81 50", whole, 0},
      {"mstranslate_utf8_to_sjis", "EF BF A3", whole, ample, "81 50", whole, 0},
      {"mstranslate_sjis_to_utf8", "B1", whole, ample, "EF BD B1", whole, 0},
      {"mstranslate_sjis_to_utf8", "A0 41", whole, ample, "", 0, bad_input | left},
      {"mstranslate_sjis_to_wchar", "82 A0", whole, ample, "42 30", whole, 0},
      {"mstranslate_sjis_to_wchar", "FD 40", whole, ample, "FD FF", whole, unmapped},
      {"mstranslate_utf8_to_sjis", "F0 9F 98 80", whole, ample, "8C FB", whole, 0},
      // plane 2 by leads F0-FC; a plane-2 cell beyond the BMP is replaced
      {"mstranslate_sjis_to_utf8", "F0 41", whole, ample, "E4 B8 82", whole, 0},
      {"mstranslate_sjis_to_utf8", "F0 40", whole, ample, "EF BF BD", whole, unmapped},
      {"mstranslate_utf8_to_sjis", "E4 B8 82", whole, ample, "F0 41", whole, 0},
      // a plane-1 cell without mapping (2477, a kana with a combining mark) is replaced,
      // not read as plane 2's 2477 (U+57E6)
      {"mstranslate_sjis_to_utf8", "82 F5", whole, ample, "EF BF BD", whole, unmapped},
      // 0x80 is kept as U+0080, well formed in UTF-8
      {"mstranslate_sjis_to_utf8", "41 80 42", whole, ample, "41 C2 80 42", whole, 0},
      {"mstranslate_sjis_to_wchar", "80", whole, ample, "80 00", whole, 0},
      {"mstranslate_sjis_to_utf8", "82", whole, ample, "", 0, bad_input | left},
      {"mstranslate_sjis_to_utf8", "81 7F", whole, ample, "", 0, bad_input | left},
      {"mstranslate_sjis_to_utf8", "81 FD", whole, ample, "", 0, bad_input | left},
      {"mstranslate_sjis_to_utf8", "82 A0 82", whole, 3, "E3 81 82", 2, bad_input | left},
      {"mstranslate_sjis_to_utf8", "82 A0 82 A2", whole, 5, "E3 81 82", 2, left},
      {"mstranslate_utf8_to_sjis", "E2 82 AC", whole, ample, "85 40", whole, 0},
      {"mstranslate_utf8_to_sjis", "EF BD B1", whole, ample, "B1", whole, 0},
      {"mstranslate_utf8_to_sjis", "EF BF BD", whole, ample, "8C FB", whole, 0},
      {"mstranslate_utf8_to_sjis", "C2 80", whole, ample, "8C FB", whole, unmapped},
      {"mstranslate_utf8_to_sjis", "ED A0 80", whole, ample, "8C FB", whole, unmapped},
      // overlong ASCII is copied; a stray continuation byte is its own value (U+00A5 here)
      {"mstranslate_utf8_to_sjis", "C1 81", whole, ample, "41", whole, 0},
      {"mstranslate_utf8_to_sjis", "A5", whole, ample, "81 8F", whole, 0},
      {"mstranslate_utf8_to_sjis", "E3 81 82", whole, 1, "", 0, left},
      {"mstranslate_utf8_to_sjis", "E3 81", whole, ample, "", 0, bad_input | left},
      {"mstranslate_wchar_to_sjis", "42 30 71 FF", whole, ample, "82 A0 B1", whole, 0},
      {"mstranslate_wchar_to_sjis", "00 D8", whole, ample, "8C FB", whole, unmapped},
      {"mstranslate_wchar_to_sjis", "FD FF", whole, ample, "8C FB", whole, 0},
      {"mstranslate_wchar_to_sjis", "41", whole, ample, "", 0, bad_input | left},
      {"mstranslate_wchar_to_sjis", "41 00 00", whole, ample, "41", 2, bad_input},
      {"mstranslate_wchar_to_sjis", "41 00 00 00 42 00", whole, 1, "41", 2, 0},
      {"mstranslate_wchar_to_sjis", "41 00 00 01", whole, 1, "41", 2, left},
  });
}

// The Shift_JIS and EUC-JP conversion without Unicode: plane-2 cells 8F A1 A1 to 8F FE FE map to
// leads F0 to FC. With dstsize 2, Shift_JIS F0 40 needs three bytes (8F A1 A1), so nothing is
// written and left is reported.
TEST(TranslatorVectors, KanjiB) {
  // In sjis_to_euc_jp, 0x80 is copied as is, and A0 is treated as a half-width cell and gets the
  // 8E prefix, giving "80 8E A0". A 0 byte ends the input, even inside a two-byte sequence, and an
  // incomplete sequence at that point is bad_input | left with nothing of it written.
  check({
      {"mstranslate_euc_jp_to_sjis", "41 00 42", 3, ample, "41", 1, 0},
      {"mstranslate_sjis_to_euc_jp", "B1", whole, ample, "8E B1", whole, 0},
      {"mstranslate_euc_jp_to_sjis", "8F 41 41", whole, ample, "", whole, 0},
      {"mstranslate_euc_jp_to_sjis", "A4 A2 8E B1", whole, ample, "82 A0 B1", whole, 0},
      {"mstranslate_euc_jp_to_sjis", "8E 41", whole, ample, "8C FB", whole, unmapped},
      {"mstranslate_euc_jp_to_sjis", "8F A1 A1 8F FE FE", whole, ample, "F0 40 FC FC", whole, 0},
      // plane-2 row 2 has no Shift_JIS-2004 form
      {"mstranslate_euc_jp_to_sjis", "8F A2 A1 41", whole, ample, "8C FB 41", whole, unmapped},
      // a lead at the end of the input is incomplete, not copied
      {"mstranslate_euc_jp_to_sjis", "41 A4", whole, ample, "41", 1, bad_input | left},
      {"mstranslate_euc_jp_to_sjis", "8F A1", whole, ample, "", 0, bad_input | left},
      // a 0 byte ends the input, also inside a sequence
      {"mstranslate_euc_jp_to_sjis", "8F A1 00 41", whole, ample, "", 0, bad_input | left},
      {"mstranslate_euc_jp_to_sjis", "8E 00", whole, ample, "", 0, bad_input | left},
      {"mstranslate_euc_jp_to_sjis", "A4 A2 00 A4 A2", 0, ample, "82 A0", 2, 0},
      {"mstranslate_euc_jp_to_sjis", "80", whole, ample, "", 0, bad_input | left},
      {"mstranslate_euc_jp_to_sjis", "A4 41", whole, ample, "", 0, bad_input | left},
      {"mstranslate_sjis_to_euc_jp", "82 A0 F0 40 FC FC", whole, ample, "A4 A2 8F A1 A1 8F FE FE", whole, 0},
      {"mstranslate_sjis_to_euc_jp", "80 A0", whole, ample, "80 8E A0", whole, 0},
      {"mstranslate_sjis_to_euc_jp", "41 00 42", whole, ample, "41", 1, 0},
      {"mstranslate_sjis_to_euc_jp", "41 42 00 43", 0, ample, "41 42", 2, 0},
      {"mstranslate_sjis_to_euc_jp", "FD 40", whole, ample, "", 0, bad_input | left},
      {"mstranslate_sjis_to_euc_jp", "81 00", whole, ample, "", 0, bad_input | left},
      {"mstranslate_sjis_to_euc_jp", "81 7F", whole, ample, "", 0, bad_input | left},
      {"mstranslate_sjis_to_euc_jp", "81", whole, ample, "", 0, bad_input | left},
      {"mstranslate_sjis_to_euc_jp", "F0 40", whole, 2, "", 0, left},
  });
}

// EUC-JP and UTF-8 through tables. Replacements encode as B8 FD. U+FFFD and supplementary code
// points give it with status 0, while an unmapped BMP code point such as U+FFE3 also sets
// unmapped. The overlong C1 81 reads as A, but C0 80 is unmapped rather than a 0 byte.
TEST(TranslatorVectors, KanjiC) {
  // With dstsize 2, U+4E02 needs its three-byte plane-2 form 8F A1 A2, so nothing fits and left is
  // reported. Leads A0 and FF are bad input rather than unmapped cells.
  check({
      {"mstranslate_euc_jp_to_utf8", "8E 41", whole, ample, "41", whole, 0},
      {"mstranslate_utf8_to_euc_jp", "E3 81 82", whole, ample, "A4 A2", whole, 0},
      {"mstranslate_euc_jp_to_utf8", "A4 A2 8E B1", whole, ample, "E3 81 82 EF BD B1", whole, 0},
      {"mstranslate_euc_jp_to_utf8", "8E 80", whole, ample, "EF BF BD", whole, unmapped},
      {"mstranslate_euc_jp_to_utf8", "8F A1 A2", whole, ample, "E4 B8 82", whole, 0},
      {"mstranslate_euc_jp_to_utf8", "8F 41 41", whole, ample, "EF BF BD", whole, unmapped},
      {"mstranslate_euc_jp_to_utf8", "8F A2 A1", whole, ample, "EF BF BD", whole, unmapped},
      {"mstranslate_euc_jp_to_utf8", "8F A1", whole, ample, "", 0, bad_input | left},
      // a lead at the end of the input is incomplete, not copied
      {"mstranslate_euc_jp_to_utf8", "41 A4", whole, ample, "41", 1, bad_input | left},
      {"mstranslate_euc_jp_to_utf8", "A4 41", whole, ample, "", 0, bad_input | left},
      {"mstranslate_euc_jp_to_utf8", "FF A1", whole, ample, "", 0, bad_input | left},
      {"mstranslate_euc_jp_to_utf8", "A0 A1", whole, ample, "", 0, bad_input | left},
      // plane-1 2477 has no mapping; plane 2's 2477 (U+57E6) is another character
      {"mstranslate_euc_jp_to_utf8", "A4 F7", whole, ample, "EF BF BD", whole, unmapped},
      {"mstranslate_euc_jp_to_utf8", "8F A4 F7", whole, ample, "E5 9F A6", whole, 0},
      // no CP932 variants here
      {"mstranslate_euc_jp_to_utf8", "A1 B1", whole, ample, "E2 80 BE", whole, 0},
      {"mstranslate_utf8_to_euc_jp", "EF BF A3", whole, ample, "B8 FD", whole, unmapped},
      {"mstranslate_utf8_to_euc_jp", "EF BF BD", whole, ample, "B8 FD", whole, 0},
      {"mstranslate_utf8_to_euc_jp", "F0 9F 98 80", whole, ample, "B8 FD", whole, 0},
      {"mstranslate_utf8_to_euc_jp", "C1 81", whole, ample, "41", whole, 0},
      {"mstranslate_utf8_to_euc_jp", "C0 80", whole, ample, "B8 FD", whole, unmapped},
      {"mstranslate_utf8_to_euc_jp", "00 7F", whole, ample, "00 7F", whole, 0},
      {"mstranslate_utf8_to_euc_jp", "EF BD B1", whole, ample, "8E B1", whole, 0},
      {"mstranslate_utf8_to_euc_jp", "E4 B8 82", whole, ample, "8F A1 A2", whole, 0},
      {"mstranslate_utf8_to_euc_jp", "E4 B8 82", whole, 2, "", 0, left},
  });
}

// GB 2312 as EUC-CN. The replacement encodes as A1 F5, with unmapped only when the input was not
// itself U+FFFD or a supplementary code point. A lead of F8 reads as an unmapped cell, while leads
// A0 and FF are bad input.
TEST(TranslatorVectors, Hanzi) {
  // With dstsize 2, B0 A1 reads as U+554A, which needs three UTF-8 bytes, so nothing is written
  // and left is reported.
  check({
      {"mstranslate_euc_cn_to_utf8", "B0 A1", whole, ample, "E5 95 8A", whole, 0},
      {"mstranslate_euc_cn_to_utf8", "A1 AC", whole, ample, "E2 88 A5", whole, 0},
      {"mstranslate_utf8_to_euc_cn", "E2 80 96", whole, ample, "A1 AC", whole, 0},
      {"mstranslate_utf8_to_euc_cn", "E2 88 A5", whole, ample, "A1 CE", whole, 0},
      {"mstranslate_euc_cn_to_utf8", "AA A1", whole, ample, "EF BF BD", whole, unmapped},
      {"mstranslate_utf8_to_euc_cn", "E2 82 AC", whole, ample, "A1 F5", whole, unmapped},
      {"mstranslate_utf8_to_euc_cn", "EF BF BD", whole, ample, "A1 F5", whole, 0},
      {"mstranslate_euc_cn_to_utf8", "B0 41", whole, ample, "", 0, bad_input | left},
      // a lead at the end of the input is incomplete, not copied
      {"mstranslate_euc_cn_to_utf8", "41 B0", whole, ample, "41", 1, bad_input | left},
      {"mstranslate_euc_cn_to_utf8", "F8 A1", whole, ample, "EF BF BD", whole, unmapped},
      {"mstranslate_euc_cn_to_utf8", "F7 FE", whole, ample, "E9 BD 84", whole, 0},
      {"mstranslate_euc_cn_to_utf8", "A0 A1", whole, ample, "", 0, bad_input | left},
      {"mstranslate_euc_cn_to_utf8", "FF A1", whole, ample, "", 0, bad_input | left},
      {"mstranslate_euc_cn_to_utf8", "B0 A1", whole, 2, "", 0, left},
      {"mstranslate_utf8_to_euc_cn", "C1 81", whole, ample, "A1 F5", whole, unmapped},
      {"mstranslate_utf8_to_euc_cn", "E5 95 8A 41", whole, ample, "B0 A1 41", whole, 0},
      {"mstranslate_utf8_to_euc_cn", "F0 9F 98 80", whole, ample, "A1 F5", whole, 0},
  });
}

}  // namespace xlat_vectors_test
}  // namespace xlat_test
