// The formatter: one table of formats through the variadic entry (each row also run at every
// buffer size to prove the output is cut, terminated and never written past the size), the
// typed-argument entry with its marker, the output-function engine, msfmt_float and limits.
#include <gtest/gtest.h>

#include <math.h>
#include <stdint.h>
#include <string.h>

#include <memory>
#include <random>
#include <string>
#include <vector>

#include "kvn/msfmt.h"
#include "kvn/msstr.h"

namespace msfmt_test {

using FormatFn = char* (*)(char* buf, int32_t size);

struct Row {
  const char* fmt;
  std::string expected;
  FormatFn run;
};

// A row formats its own arguments through the real variadic path.
#define ROW(fmt, expected, ...)                                                                  \
  Row {                                                                                          \
    fmt, expected, [](char* b, int32_t n) { return msfmt_buffer_lim(b, n, fmt, ##__VA_ARGS__); } \
  }

const char* const kNull = nullptr;
const char16_t* const kWNull = nullptr;
const char16_t kWide[] = u"abc";

const Row kRows[] = {
    // The formatter's edge cases.
    ROW("%5d", "*****", 123456),
    ROW("%-6s|", "ab    |", "ab"),
    ROW("%06d", "-00015", -15),
    ROW("%06.2f", " -1.50", -1.5),
    ROW("%e", "1.500000e+000", 1.5),
    ROW("%le", "1.500000000000000e+000", 1.5),
    ROW("%E", "1.500000E+000", 1.5),
    ROW("%lf", "0.100000000000000", 0.1),
    ROW("%.3f", "0.000", 0.0009),
    ROW("%.f", "2.500000", 2.5),
    ROW("%g", "0.0001", 0.0001),
    ROW("%g", "1e-005", 0.00001),
    ROW("%G", "1E-005", 0.00001),
    ROW("%lg", "0.00001", 0.00001),
    ROW("%#o", "00", 0),
    ROW("%#x", "0xff", 255),
    ROW("%X", "FF", 255),
    ROW("%s", "(nil)", kNull),
    ROW("%Q", "NULL", kNull),
    ROW("%Q", "'it's'", "it's"),
    ROW("%hd", "hd", 5),
    ROW("%2$s %1$s", "b a", "a", "b"),

    // Plain text, '%' at the end, "%%", UTF-8 lead bytes carrying a '%'.
    ROW("plain text", "plain text"),
    ROW("100%", "100%"),
    ROW("%%d%%", "%d%"),
    ROW("x%5", "x"),
    ROW("\xC3%d|%d", "\xC3%d|7", 7),
    ROW("\xE6\x97\xA5%d",
        "\xE6\x97\xA5"
        "7",
        7),

    // Integers: flags, precision, widths of every kind, 'l' (32 bits) and "ll" (64 bits).
    ROW("%d|%i", "-2147483648|2147483647", INT32_MIN, INT32_MAX),
    ROW("%+d|% d|%+d|% d", "+5| 5|-5|-5", 5, 5, -5, -5),
    ROW("%+d", "+0", 0),
    ROW("%.5d", "-00042", -42),
    ROW("%.0d", "0", 0),
    ROW("%08.3d", "     005", 5),
    ROW("%+05d|% 05d", "+0003| 0003", 3, 3),
    ROW("%-5d|", "42   |", 42),
    ROW("%u", "4294967295", -1),
    ROW("%+u", "7", 7),
    ROW("%lu|%ld", "4294967295|-1", 4294967295u, -1),
    ROW("%lld", "-9223372036854775808", (long long)INT64_MIN),
    ROW("%llu", "18446744073709551615", (unsigned long long)UINT64_MAX),
    ROW("%llx|%llX", "123456789abcdef0|ABCDEF", 0x123456789abcdef0ULL, 0xABCDEFULL),
    ROW("%o|%#o", "10|010", 8, 8),
    ROW("%#x|%#X", "0x0|0XFF", 0, 255),
    ROW("%08x|%#08x", "000000ff|0x0000ff", 255, 255),
    ROW("%.4x", "00ab", 0xab),
    ROW("%+-5d|", "+3   |", 3),
    ROW("%-+5d", "+5d", 3),  // flags are read once each, in order: '+' is then the letter
    ROW("%#-6x|", "0x1f  |", 31),

    // Not conversions: nothing printed, one argument taken, the letter is text.
    ROW("%I64d|%d", "I64d|9", 5, 9),
    ROW("%F|%Ld", "F|Ld", 1, 2),
    ROW("%5%|%d", "%|9", 1, 9),
    ROW("%llld", "ld", 1),

    // Characters.
    ROW("%c%c", "AB", 'A', 'B'),
    ROW("%3c|%-3c|", "  x|x  |", 'x', 'x'),
    ROW("a%cb", "ab", 0),

    // Display widths: multi-byte characters 2 columns, backspace -1, tab 1, controls 0.
    ROW("%4s|", "  \xC3\xA9|", "\xC3\xA9"),
    ROW("%-3s|", "\xE6\x97\xA5 |", "\xE6\x97\xA5"),
    ROW("%1s", "*", "\xC3\xA9"),
    ROW("%2s", "\xC3\xA9", "\xC3\xA9"),
    ROW("%.3s|", "a\xC3\xA9|", "a\xC3\xA9 b"),
    ROW("%.2s|", "a|", "a\xC3\xA9"),
    ROW("%.0s|", "|", "abc"),
    ROW("%3s|", "  a\bb|", "a\bb"),
    ROW("%3s|", " \tx|", "\tx"),
    ROW("%5s|", "    \x01z|", "\x01z"),
    ROW("%05s", "000ab", "ab"),
    ROW("%05s", "-00ab", "-ab"),

    // %Q: quotes outside the field, NULL without quotes, no precision.
    ROW("%-4Q|", "'ab  '|", "ab"),
    ROW("%4Q", "'  ab'", "ab"),
    ROW("%3Q", "'***'", "abcd"),
    ROW("%6Q", "  NULL", kNull),
    ROW("%.1Q", "'abc'", "abc"),

    // %p: the whole pointer, lower-case, no leading zeros; precision as for d.
    ROW("%p", "0x1234", (void*)0x1234),
    ROW("%p", "0x0", (void*)nullptr),
    ROW("%.4p", "0x00ab", (void*)0xab),
    ROW("%08p", "0x0000ab", (void*)0xab),
    ROW("%p", sizeof(void*) == 8 ? "0xffffffffffffffff" : "0xffffffff", (void*)UINTPTR_MAX),
    ROW("%3p", "***", (void*)0x1234),

    // Positional arguments and '*' (with and without positions).
    ROW("%1$d %1$d", "7 7", 7),
    ROW("%3$s-%1$d-%2$c", "s-5-x", 5, 'x', "s"),
    ROW("%2$*1$d|", "   42|", 5, 42),
    ROW("%1$.*2$f", "3.14", 3.14159, 2),
    ROW("%*d|%-*d|", "   7|7   |", 4, 7, 4, 7),
    ROW("%*d|", "7|", -4, 7),  // a negative '*' width counts as 0
    ROW("%.*d", "42", -5, 42),
    ROW("%*.*s|", "   ab|", 5, 2, "abcdef"),
    ROW("%9$d%8$d%7$d%6$d%5$d%4$d%3$d%2$d%1$d", "987654321", 1, 2, 3, 4, 5, 6, 7, 8, 9),

    // '*' overflow: text wider than the width prints that many '*'.
    ROW("%3d", "***", 1000),
    ROW("%3d", "999", 999),
    ROW("%2s", "**", "abc"),
    ROW("%-3s|", "***|", "abcd"),
    ROW("%5.2f", "*****", 123.456),
    ROW("%4x", "****", 0x12345),
    ROW("%3e", "***", 1.0),

    // Floats: rounding half-up on the digit text.
    ROW("%.0f|%.0f|%.0f", "2|3|0", 1.5, 2.5, 0.5),
    ROW("%.2f", "2.68", 2.675),
    ROW("%.1f", "10.0", 9.96),
    ROW("%.3e", "1.000e+001", 9.9996),
    ROW("%.4f", "0.0010", 0.00096),
    ROW("%f|%e|%g", "0.000000|0.000000e+000|0", 0.0, 0.0, 0.0),
    ROW("%f|%+f", "0.000000|+0.000000", -0.0, -0.0),
    ROW("%f", "-123.456000", -123.456),
    ROW("%+.1f|% .1f", "+2.0| 2.0", 2.0, 2.0),
    ROW("%f", "10000000000000000.000000", 1e16),
    ROW("%f", "12345678901234600.000000", 12345678901234567.0),
    ROW("%.20f", "0.10000000000000000000", 0.1),
    ROW("%f", "0.333333", 1.0 / 3),
    ROW("%#.0f|%.0f", "3.|3", 3.0, 3.0),
    ROW("%010.3f", "     3.142", 3.14159),
    ROW("%-10.3f|", "3.142     |", 3.14159),
    // Three-digit exponents.
    ROW("%e", "1.000000e+100", 1e100),
    ROW("%e", "1.500000e-300", 1.5e-300),
    ROW("%e", "1.797693e+308", 1.7976931348623157e308),
    ROW("%E", "1.000000E-005", 1e-5),
    ROW("%.0e|%#.0e", "5e+000|5.e+000", 5.0, 5.0),
    ROW("%e", "-2.500000e-001", -0.25),
    // General form.
    ROW("%g|%g|%g", "100000|1e+006|1e+006", 100000.0, 1e6, 999999.5),
    ROW("%g", "1.23457e+008", 123456789.0),
    ROW("%g|%G", "0.1|2.5E+010", 0.1, 2.5e10),
    ROW("%#g", "1.00000", 1.0),
    ROW("%.3g|%.1g", "1.23e+003|1e+001", 1234.5, 9.9),
    ROW("%.0g", "0.333333", 1.0 / 3),  // precision 0 means the default
    ROW("%g", "-0.5", -0.5),
    // 'l' raises the precision to 15 and the threshold to 16.
    ROW("%lf|%f", "0.333333333333333|0.333333", 1.0 / 3, 1.0 / 3),
    ROW("%lg", "0.333333333333333", 1.0 / 3),
    ROW("%lE", "2.500000000000000E+000", 2.5),
    ROW("%lg|%lg", "0.0000000000001|1e-014", 1e-13, 1e-14),
    ROW("%lg|%g", "123456789|1.23457e+008", 123456789.0, 123456789.0),
    ROW("%lG", "1E+015", 1e15),
    // Infinity is printed unchanged whatever the conversion; a value that is not a number.
    ROW("%f|%e|%g", "Infinity|-Infinity|Infinity", HUGE_VAL, -HUGE_VAL, HUGE_VAL),
    ROW("%+g|%12f|", "+Infinity|   -Infinity|", HUGE_VAL, -HUGE_VAL),
    ROW("%5f", "*****", HUGE_VAL),
    ROW("%f|%+e", "NaN|NaN", NAN, NAN),

    // Wide text: the formatter's replacement texts until the Wchar->UTF8 translation lands.
    ROW("%ls", "(?..?)", kWide),
    ROW("%ls", "(nil)", kWNull),
    ROW("%8ls|", "  (?..?)|", kWide),
    ROW("%lc|%3lc", "?|  ?", (int)u'A', (int)u'B'),
};

TEST(Formatter, TableOfFormatsAtEveryBufferSize) {
  for (const Row& r : kRows) {
    const int32_t len = static_cast<int32_t>(r.expected.size());
    // The whole output in a large buffer.
    char big[8192];
    memset(big, 0x5A, sizeof big);
    char* end = r.run(big, sizeof big);
    EXPECT_EQ(std::string(big, end - big), r.expected) << "format " << r.fmt;
    EXPECT_EQ(*end, 0) << "format " << r.fmt;
    // Every size around the output: cut at size - 1, terminated, nothing written past.
    for (int32_t size = 0; size <= len + 2; size++) {
      char buf[8192];
      memset(buf, 0x5A, sizeof buf);
      char* nul = r.run(buf, size);
      if (size == 0) {
        EXPECT_EQ(nul, buf) << "format " << r.fmt;
        EXPECT_EQ(buf[0], 0x5A) << "format " << r.fmt << ": size 0 leaves the buffer untouched";
        continue;
      }
      int32_t kept = size - 1 < len ? size - 1 : len;
      ASSERT_EQ(nul, buf + kept) << "format " << r.fmt << " size " << size;
      EXPECT_EQ(std::string(buf, kept), r.expected.substr(0, kept)) << "format " << r.fmt << " size " << size;
      EXPECT_EQ(buf[kept], 0);
      for (int32_t i = kept + 1; i < len + 8; i++)
        ASSERT_EQ(buf[i], 0x5A) << "format " << r.fmt << " size " << size << ": byte " << i << " written";
    }
  }
}

TEST(Formatter, BufferLimKeepsSizeMinusOneBytes) {
  char buf[16];
  memset(buf, 'z', sizeof buf);
  char* p = msfmt_buffer_lim(buf, 4, "%s", "abcdef");
  EXPECT_EQ(p, buf + 3);
  EXPECT_STREQ(buf, "abc");
  EXPECT_EQ(buf[4], 'z');
  // Cut without regard to characters: a two-byte character may be split.
  p = msfmt_buffer_lim(buf, 3, "a%s", "\xC3\xA9");
  EXPECT_EQ(p, buf + 2);
  EXPECT_STREQ(buf, "a\xC3");
  // Negative and zero sizes leave the buffer untouched; a NULL format gives "".
  buf[0] = 'q';
  EXPECT_EQ(msfmt_buffer_lim(buf, -3, "%d", 5), buf);
  EXPECT_EQ(buf[0], 'q');
  EXPECT_EQ(msfmt_buffer_lim(buf, 8, nullptr), buf);
  EXPECT_STREQ(buf, "");
}

TEST(Formatter, BufferIsGivenItsSize) {
  char buf[8];
  memset(buf, 'z', sizeof buf);
  char* p = msfmt_buffer(buf, 6, "%d-%s", 12345, "long text");
  EXPECT_EQ(p, buf + 5);
  EXPECT_STREQ(buf, "12345");
  EXPECT_EQ(buf[6], 'z');
}

// The engine: pieces go to the output function in order, never a NUL.
struct Collect {
  std::string text;
  int calls = 0;
  bool saw_nul = false;
};
void collect(void* ctx, const char* t, int32_t n) {
  Collect* c = static_cast<Collect*>(ctx);
  c->calls++;
  if (memchr(t, 0, static_cast<size_t>(n))) c->saw_nul = true;
  c->text.append(t, static_cast<size_t>(n));
}

TEST(Formatter, OutputFunctionGetsEveryPieceAndNeverANul) {
  Collect c;
  msfmt_args(collect, &c, "a%cb%5d|%-3s|%%", 0, 42, "x");
  EXPECT_EQ(c.text, "ab   42|x  |%");
  EXPECT_FALSE(c.saw_nul);
  EXPECT_GT(c.calls, 1);
  Collect none;
  msfmt_args(collect, &none, nullptr);
  EXPECT_EQ(none.calls, 0);
}

TEST(Formatter, WideFieldsLongerThanThePaddingChunkArePadded) {
  Collect c;
  msfmt_args(collect, &c, "%300d|%-200s|", 1, "x");
  EXPECT_EQ(c.text, std::string(299, ' ') + "1|x" + std::string(199, ' ') + "|");
  Collect z;
  msfmt_args(collect, &z, "%0150d", -1);
  EXPECT_EQ(z.text, "-" + std::string(148, '0') + "1");
}

// ---- the kit's own limits (bounded here) ----

TEST(Formatter, WidthAndNumericPrecisionAreCapped) {
  Collect c;
  msfmt_args(collect, &c, "%99999d", 7);
  EXPECT_EQ(c.text.size(), static_cast<size_t>(MSFMT_MAX_WIDTH));
  Collect w;
  msfmt_args(collect, &w, "%*d", 1 << 30, 7);
  EXPECT_EQ(w.text.size(), static_cast<size_t>(MSFMT_MAX_WIDTH));
  Collect p;
  msfmt_args(collect, &p, "%.500d", 1);
  EXPECT_EQ(p.text, std::string(MSFMT_MAX_NUMPREC - 1, '0') + "1");
  Collect f;
  msfmt_args(collect, &f, "%.999f", 1.7976931348623157e308);
  EXPECT_EQ(f.text.size(), 309u + 1 + MSFMT_MAX_NUMPREC);
  EXPECT_EQ(f.text.substr(0, 16), "1797693134862320");  // 10^16 and more: 15 digits
  // A string precision only limits: it is not capped.
  std::string longtext(6000, 'a');
  Collect s;
  msfmt_args(collect, &s, "%.5000s", longtext.c_str());
  EXPECT_EQ(s.text.size(), 5000u);
}

TEST(Formatter, PastFiftyConversionsPrintTheMarkerAndTakeNoArgument) {
  std::string fmt;
  std::vector<msfmt_arg> args(60);
  for (int i = 0; i < 52; i++) fmt += "%d,";
  for (int i = 0; i < 60; i++) {
    args[i].kind = MSFMT_ARG_INT;
    args[i].i = i;
  }
  char buf[1024];
  int32_t n = msfmt_format_args(buf, sizeof buf, fmt.c_str(), args.data(), 60);
  std::string expected;
  for (int i = 0; i < 50; i++) expected += std::to_string(i) + ",";
  expected += std::string(MSFMT_BADARG) + "," + MSFMT_BADARG + ",";
  EXPECT_EQ(std::string(buf), expected);
  EXPECT_EQ(n, static_cast<int32_t>(expected.size()));
}

TEST(Formatter, ArgumentsPastTheFiftiethSlotPrintTheMarker) {
  std::string fmt;
  for (int i = 0; i < 25; i++) fmt += "%*d";  // 50 arguments: the last ones fit exactly
  fmt += "|%d";                               // the 51st does not
  std::vector<msfmt_arg> args(51);
  for (auto& a : args) {
    a.kind = MSFMT_ARG_INT;
    a.i = 1;
  }
  char buf[256];
  msfmt_format_args(buf, sizeof buf, fmt.c_str(), args.data(), 51);
  EXPECT_EQ(std::string(buf), std::string(25, '1') + "|" + MSFMT_BADARG);
}

// ---- the typed-argument entry ----

msfmt_arg I(int64_t v) {
  msfmt_arg a{};
  a.kind = MSFMT_ARG_INT;
  a.i = v;
  return a;
}
msfmt_arg S(const char* s) {
  msfmt_arg a{};
  a.kind = MSFMT_ARG_STR;
  a.p = s;
  return a;
}
msfmt_arg D(double d) {
  msfmt_arg a{};
  a.kind = MSFMT_ARG_DBL;
  a.d = d;
  return a;
}
msfmt_arg P(const void* p) {
  msfmt_arg a{};
  a.kind = MSFMT_ARG_PTR;
  a.p = p;
  return a;
}
msfmt_arg W(const char16_t* w) {
  msfmt_arg a{};
  a.kind = MSFMT_ARG_WSTR;
  a.p = w;
  return a;
}

struct TypedRow {
  const char* fmt;
  std::vector<msfmt_arg> args;
  std::string expected;
};

TEST(Formatter, TypedArgumentsAreCheckedAgainstTheirConversions) {
  const std::string M = MSFMT_BADARG;
  const TypedRow rows[] = {
      {"%d", {I(5)}, "5"},
      // A typed integer is a whole 64-bit value whatever the length letter says.
      {"%d|%lld", {I(0x100000005LL), I(0x100000005LL)}, "4294967301|4294967301"},
      {"%u|%x", {I(-1), I(-1)}, "18446744073709551615|ffffffffffffffff"},
      {"%ld", {I(3155760000LL)}, "3155760000"},
      {"%c%c", {I('o'), I('k')}, "ok"},
      {"%s:%Q", {S("a"), S("b")}, "a:'b'"},
      {"%s", {S(nullptr)}, "(nil)"},
      {"%.2f|%e", {D(2.5), D(2.5)}, "2.50|2.500000e+000"},
      {"%p", {P((void*)0xbeef)}, "0xbeef"},
      {"%ls", {W(u"x")}, "(?..?)"},
      {"%2$s %1$d", {I(3), S("x")}, "x 3"},
      {"%*d|", {I(4), I(7)}, "   7|"},
      // Mismatches print the marker and never read the wrong type.
      {"%s", {I(5)}, M},
      {"%Q|%d", {I(5), I(6)}, M + "|6"},
      {"%d", {S("x")}, M},
      {"%f", {I(1)}, M},
      {"%d", {D(1.0)}, M},
      {"%p", {I(1)}, M},
      {"%s", {P("x")}, M},
      {"%s", {W(u"x")}, M},
      {"%ls", {S("x")}, M},
      {"%*d", {S("x"), I(7)}, M},
      {"%.*f", {D(1.0), D(1.0)}, M},
      {"%d %d", {I(5)}, "5 " + M},
      {"%3$d", {I(1), I(2)}, M},
      {"%d", {msfmt_arg{99, 0, 0, nullptr}}, M},
      // Not conversions take an argument but never read it.
      {"%hd|%d", {S("x"), I(2)}, "hd|2"},
      {"plain", {}, "plain"},
  };
  for (const TypedRow& r : rows) {
    char buf[256];
    memset(buf, 0x5A, sizeof buf);
    int32_t n = msfmt_format_args(buf, sizeof buf, r.fmt, r.args.data(), static_cast<int32_t>(r.args.size()));
    EXPECT_EQ(std::string(buf), r.expected) << "format " << r.fmt;
    EXPECT_EQ(n, static_cast<int32_t>(r.expected.size())) << "format " << r.fmt;
  }
}

TEST(Formatter, TypedEntryResultsAndBounds) {
  msfmt_arg a = I(123456);
  char buf[8];
  memset(buf, 'z', sizeof buf);
  EXPECT_EQ(msfmt_format_args(buf, 4, "%d", &a, 1), 3);
  EXPECT_STREQ(buf, "123");
  EXPECT_EQ(buf[4], 'z');
  EXPECT_EQ(msfmt_format_args(buf, 1, "%d", &a, 1), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(msfmt_format_args(nullptr, 8, "%d", &a, 1), -1);
  EXPECT_EQ(msfmt_format_args(buf, 0, "%d", &a, 1), -1);
  EXPECT_EQ(msfmt_format_args(buf, sizeof buf, nullptr, &a, 1), -1);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(msfmt_format_args(buf, sizeof buf, "%d", nullptr, 1), -1);
  EXPECT_EQ(msfmt_format_args(buf, sizeof buf, "%d", &a, -1), -1);
  EXPECT_EQ(msfmt_format_args(buf, sizeof buf, "ab", nullptr, 0), 2);
  EXPECT_STREQ(buf, "ab");
  // The output-function form of the typed entry.
  Collect c;
  const msfmt_arg one[] = {S("ab")};
  msfmt_format_args_out(collect, &c, "[%5s]", one, 1);
  EXPECT_EQ(c.text, "[   ab]");
}

// Positions given different types by two conversions: the later type is fetched, the other
// conversion prints the marker instead of reinterpreting the value.
TEST(Formatter, PositionTypedTwiceDifferentlyPrintsTheMarker) {
  char buf[64];
  msfmt_buffer_lim(buf, sizeof buf, "%1$s|%1$d", 5);
  EXPECT_EQ(std::string(buf), std::string(MSFMT_BADARG) + "|5");
  msfmt_buffer_lim(buf, sizeof buf, "%1$d|%1$lld", 5LL);
  EXPECT_STREQ(buf, "5|5");
}

// A precision that the text reaches exactly needs no terminator (%.*s over a byte run).
TEST(Formatter, PrecisionReachedNeedsNoTerminator) {
  std::unique_ptr<char[]> run(new char[3]{'a', 'b', 'c'});
  char buf[16];
  msfmt_buffer_lim(buf, sizeof buf, "[%.*s]", 3, run.get());
  EXPECT_STREQ(buf, "[abc]");
  msfmt_buffer_lim(buf, sizeof buf, "[%.2s]", run.get());
  EXPECT_STREQ(buf, "[ab]");
}

// Random formats with random typed arguments: whatever the format, the output stays inside
// the buffer, is terminated, and no argument is read as another type (run under ASan).
TEST(Formatter, RandomFormatsStayBounded) {
  std::mt19937 rng(12345);
  const char pieces[][4] = {"%", "d", "s", "ls", "lc", "Q", "p",  "f",  "e", "g", "G", "x",  "ll", "l",    "*",
                            ".", "-", "0", "+",  " ",  "#", "1$", "9$", "2", "5", "h", "%%", "a",  "\xC3", "c"};
  const char16_t wide[] = u"w";
  for (int iter = 0; iter < 20000; iter++) {
    std::string fmt;
    int n = static_cast<int>(rng() % 12);
    for (int i = 0; i < n; i++) fmt += pieces[rng() % (sizeof pieces / sizeof pieces[0])];
    std::vector<msfmt_arg> args(rng() % 5);
    for (auto& a : args) {
      switch (rng() % 6) {
        case 0:
          a = I(static_cast<int64_t>(rng()) - (1LL << 31));
          break;
        case 1:
          a = S(rng() % 4 ? "t\xC3\xA9xt" : nullptr);
          break;
        case 2:
          a = D(std::ldexp(static_cast<double>(rng()), static_cast<int>(rng() % 2000) - 1000));
          break;
        case 3:
          a = P(&a);
          break;
        case 4:
          a = W(rng() % 4 ? wide : nullptr);
          break;
        default:
          a = msfmt_arg{static_cast<int32_t>(rng() % 100), 0, 0, nullptr};
      }
    }
    int32_t len = static_cast<int32_t>(rng() % 40);
    std::vector<char> buf(static_cast<size_t>(len) + 16, 0x5A);
    int32_t r = msfmt_format_args(buf.data(), len, fmt.c_str(), args.data(), static_cast<int32_t>(args.size()));
    if (len < 1) {
      ASSERT_EQ(r, -1);
      continue;
    }
    ASSERT_GE(r, 0) << fmt;
    ASSERT_LT(r, len) << fmt;
    ASSERT_EQ(buf[static_cast<size_t>(r)], 0) << fmt;
    for (size_t i = static_cast<size_t>(len); i < buf.size(); i++) ASSERT_EQ(buf[i], 0x5A) << fmt;
  }
}

// ---- msfmt_float: a digit text of mscv_flt_fx laid out ----

TEST(Formatter, FloatLaysOutDigitTexts) {
  struct {
    int32_t exp;
    const char* digits;
    int32_t prec;
    int32_t letter;
    int32_t alt;
    const char* expected;
  } rows[] = {
      {1, "1500000000000000", 2, 'f', 0, "1.50"},
      {1, "1500000000000000", -1, 'f', 0, "1.500000"},
      {1, "1500000000000000", -1, 'f' | MSFMT_FLOAT_L, 0, "1.500000000000000"},
      {1, "-1500000000000000", 1, 'e', 0, "-1.5e+000"},
      {1, "9999999999999999", 3, 'E', 0, "1.000E+001"},
      {1, "9999999999999999", 3, 'f', 0, "10.000"},
      {-2, "1234500000000000", -1, 'g', 0, "0.0012345"},
      {-5, "1234500000000000", -1, 'g', 0, "1.2345e-006"},
      {-5, "1234500000000000", -1, 'g' | MSFMT_FLOAT_L, 0, "0.0000012345"},
      {-5, "1234500000000000", 2, 'G', 1, "1.2E-006"},
      {1, "00000000000000000", 0, 'f', 1, "0."},
      {1, "Infinity", 3, 'e', 0, "Infinity"},
      {1, "-Infinity", 3, 'f', 0, "-Infinity"},
      {310, "1000000000000000", 0, 'e', 0, "1e+309"},
      {1000, "1000000000000000", 0, 'e', 0, "1e+999"},
      {1001, "1000000000000000", 0, 'e', 0, "1e+1000"},
      {1, "15", 3, 'f', 0, "1.500"},  // a short digit text counts zeros after it
  };
  for (const auto& r : rows) {
    char buf[64];
    char* end = msfmt_float(buf, sizeof buf, r.exp, r.digits, r.prec, r.letter, r.alt);
    EXPECT_STREQ(buf, r.expected) << r.digits << " e" << r.exp;
    EXPECT_EQ(end, buf + strlen(r.expected));
  }
  char small[5];
  memset(small, 'z', sizeof small);
  char* end = msfmt_float(small, 4, 1, "1500000000000000", 3, 'f', 0);
  EXPECT_EQ(end, small + 3);
  EXPECT_STREQ(small, "1.5");
  EXPECT_EQ(small[4], 'z');
  EXPECT_EQ(msfmt_float(small, 0, 1, "1", 3, 'f', 0), small);
}

// ---- display widths ----

TEST(DisplayWidth, CountsColumnsByCharacterKind) {
  struct {
    const char* text;
    int32_t width;
  } rows[] = {
      {"", 0},
      {"abc", 3},
      {" ~", 2},
      {"\t\n\v\f\r", 5},
      {"\b", -1},
      {"ab\b", 1},
      {"\x01\x1f\x7f", 0},
      {"\xC3\xA9", 2},
      {"\xE6\x97\xA5\xE6\x9C\xAC", 4},
      {"\xF0\x9F\x98\x80", 2},
      {"\x80", 2},      // a stray continuation byte is a character of its own
      {"\xE6\x97", 2},  // a sequence cut by the terminator ends before it
      {"a\xC3\xA9z", 4},
  };
  for (const auto& r : rows) EXPECT_EQ(msstr_length_disp(r.text), r.width) << r.text;
  EXPECT_EQ(msstr_nlength_disp("a\xC3\xA9z", 1), 1);
  EXPECT_EQ(msstr_nlength_disp("a\xC3\xA9z", 2), 3);  // the character starts within 2 bytes
  EXPECT_EQ(msstr_nlength_disp("a\xC3\xA9z", 3), 3);
  EXPECT_EQ(msstr_nlength_disp("a\xC3\xA9z", 99), 4);
  EXPECT_EQ(msstr_nlength_disp("abc", 0), 0);
}

// ---- the wide translation's lifecycle ----

TEST(Formatter, WideTranslationRecordIsMadeAndReleased) {
  ASSERT_EQ(msfmt_init_wide(), 1);
  EXPECT_EQ(msfmt_init_wide(), 1);  // made once
  char buf[32];
  // No translation can be opened yet: each conversion tries again and prints the fallback.
  msfmt_buffer_lim(buf, sizeof buf, "%ls|%lc", u"ab", (int)u'x');
  EXPECT_STREQ(buf, "(?..?)|?");
  msfmt_buffer_lim(buf, sizeof buf, "%ls", u"ab");
  EXPECT_STREQ(buf, "(?..?)");
  msfmt_end_wide();
  msfmt_end_wide();  // a second end does nothing
  msfmt_buffer_lim(buf, sizeof buf, "%ls", u"ab");
  EXPECT_STREQ(buf, "(?..?)");
}

}  // namespace msfmt_test
