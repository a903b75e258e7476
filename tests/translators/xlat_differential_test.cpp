// Every cell of the mapping tables against the C library's converters (SHIFT_JISX0213,
// EUC-JISX0213, EUC-CN), both ways. Where the kit departs from them on purpose, the cell is
// in the documented exception set below; any other difference fails.
#include <gtest/gtest.h>
#include <iconv.h>

#include <optional>
#include <set>

#include "xlat_test_support.h"

namespace xlat_test {
namespace xlat_differential_test {

// One conversion by iconv, flushed; nothing when any of it fails. Converters stay open.
std::optional<bytes> by_iconv(const char* from, const char* to, const bytes& in) {
  static struct converters {
    std::map<std::pair<std::string, std::string>, iconv_t> open;
    ~converters() {
      for (auto& [names, cd] : open) iconv_close(cd);
    }
  } cache;
  iconv_t& cd = cache.open[{from, to}];
  if (cd == nullptr) {
    cd = iconv_open(to, from);
    if (cd == reinterpret_cast<iconv_t>(-1))
      throw std::runtime_error(std::string("no iconv from ") + from + " to " + to);
  }
  iconv(cd, nullptr, nullptr, nullptr, nullptr);
  char buf[64];
  char* ip = const_cast<char*>(in.data());
  size_t il = in.size();
  char* op = buf;
  size_t ol = sizeof buf;
  const bool ok = iconv(cd, &ip, &il, &op, &ol) != static_cast<size_t>(-1) && il == 0 &&
                  iconv(cd, nullptr, nullptr, &op, &ol) != static_cast<size_t>(-1);
  if (!ok) return std::nullopt;
  return bytes(buf, static_cast<size_t>(op - buf));
}

// The single BMP code point iconv reads from 'in', or 0 (none, several, or beyond the BMP).
uint32_t iconv_bmp(const char* from, const bytes& in) {
  const std::optional<bytes> u = by_iconv(from, "UTF-32LE", in);
  if (!u || u->size() != 4) return 0;
  uint32_t cp;
  std::memcpy(&cp, u->data(), 4);
  return cp <= 0xFFFF ? cp : 0;
}

// ---- the documented exception set -------------------------------------------------------

// Plane-1 cells the kit leaves unmapped although the standard maps them to one BMP code point.
std::set<uint16_t> plane1_unmapped() {
  static const char* const ranges[] = {
      "2236-2239", "2256-2257", "232E-232F", "233A",      "233C-233E", "237B", "237D-237E", "2475-2476", "265A-2665",
      "266E-2677", "2679-267E", "2742-2750", "277E",      "2841-285E", "286C", "2C2B-2C34", "2C7D",      "2E21",
      "2E38",      "2E49",      "2E50",      "2E63",      "2E68",      "2E6E", "2F2C",      "2F2F",      "2F36",
      "2F5A",      "2F5E",      "2F7E",      "4F61-4F62", "4F7E",      "7427", "7450",      "745C",      "745E",
      "7461",      "7528",      "752B",      "7543",      "7565",      "7624", "7669",      "7677",      "7725",
      "7755",      "7825",      "7927",      "7933-7934", "7937-7939", "793B", "793F-7940", "794D",      "7951",
      "7964",      "7A2E",      "7A33",      "7A3A",      "7A44",      "7A58", "7B27",      "7B6F",      "7B79",
      "7C2F-7C30", "7C38",      "7C3D",      "7C59",      "7D63",      "7D76", "7D7B",      "7E3F",      "7E7A-7E7E"};
  std::set<uint16_t> cells;
  for (const char* r : ranges) {
    const std::string s = r;
    const uint16_t first = static_cast<uint16_t>(std::stoul(s.substr(0, 4), nullptr, 16));
    const uint16_t last = s.size() > 4 ? static_cast<uint16_t>(std::stoul(s.substr(5), nullptr, 16)) : first;
    for (uint32_t c = first; c <= last; ++c) cells.insert(static_cast<uint16_t>(c));
  }
  return cells;
}

const std::set<uint16_t> plane2_unmapped = {0x7029, 0x7450, 0x7574, 0x7575, 0x7969};
const std::map<uint16_t, uint16_t> plane1_overrides = {{0x2131, 0x203E}, {0x213D, 0x2014}, {0x216F, 0x00A5}};
const std::map<uint16_t, uint16_t> plane2_overrides = {{0x7D3B, 0x9B1D}};
constexpr uint16_t gb_override_cell = 0x212C;  // A1AC decodes to U+2225, not U+2016
constexpr uint16_t gb_override_ucs = 0x2225;

// ---- JIS arithmetic, written out independently of the plug-ins ----------------------------

bool sjis_plane2_row(int row) {
  return row == 1 || (row >= 3 && row <= 5) || row == 8 || (row >= 12 && row <= 15) || row >= 78;
}

// Shift_JIS-2004 code of a JIS X 0213 cell (row, cell 1-94); 0 when it has none.
uint16_t sjis_of(int plane, int row, int cell) {
  int lead;
  if (plane == 1)
    lead = row <= 62 ? 0x81 + (row - 1) / 2 : 0xE0 + (row - 63) / 2;
  else if (row >= 78)
    lead = 0xF4 + (row - 77) / 2;
  else if (sjis_plane2_row(row))
    lead = (row == 1 || row == 8) ? 0xF0 : (row <= 4) ? 0xF1 : (row == 5 || row == 12) ? 0xF2 : row <= 14 ? 0xF3 : 0xF4;
  else
    return 0;
  int trail;
  if (row % 2 == 0)
    trail = 0x9E + cell;
  else
    trail = cell <= 63 ? 0x3F + cell : 0x40 + cell;
  return static_cast<uint16_t>(lead << 8 | trail);
}

struct expectation {
  uint32_t ucs;  // 0: the kit replaces the character and flags it
  const char* why;
};

// What the kit decodes a JIS cell to, from iconv's reading and the exception set.
expectation expected_cell(int plane, uint16_t jis, uint32_t iconv_ucs, bool cp932) {
  if (cp932 && plane == 1)
    for (const variant_row& v : variant_rows())
      if ((v.euc & 0x7F7F) == jis) return {v.microsoft, "CP932 variant"};
  const auto& overrides = plane == 1 ? plane1_overrides : plane2_overrides;
  if (auto it = overrides.find(jis); it != overrides.end()) return {it->second, "override"};
  static const std::set<uint16_t> drop1 = plane1_unmapped();
  if ((plane == 1 ? drop1 : plane2_unmapped).count(jis)) return {0, "unmapped by the kit"};
  return {iconv_ucs, iconv_ucs ? "as iconv" : "iconv has no single BMP character"};
}

// ---- decoding ------------------------------------------------------------------------------

TEST(TranslatorDifferential, ShiftJisCellsDecodeAsIconvSays) {
  const mstranslate_fn to_utf8 = fn("mstranslate_sjis_to_utf8");
  const mstranslate_fn to_wchar = fn("mstranslate_sjis_to_wchar");
  int mapped[3] = {0, 0, 0};
  for (int plane = 1; plane <= 2; ++plane)
    for (int row = 1; row <= 94; ++row)
      for (int cell = 1; cell <= 94; ++cell) {
        const uint16_t sjis = sjis_of(plane, row, cell);
        if (sjis == 0) continue;
        const uint16_t jis = static_cast<uint16_t>((row + 0x20) << 8 | (cell + 0x20));
        const expectation e = expected_cell(plane, jis, iconv_bmp("SHIFT_JISX0213", two(sjis)), true);
        SCOPED_TRACE("plane " + std::to_string(plane) + " cell " + show(two(jis)) + ", " + e.why);
        const result r = call(to_utf8, two(sjis));
        EXPECT_EQ(show(r.out), show(utf8_of(e.ucs ? e.ucs : 0xFFFD)));
        EXPECT_EQ(r.status, e.ucs ? 0 : TRANS_UNMAPPED);
        EXPECT_EQ(r.consumed, 2);
        EXPECT_EQ(call(to_wchar, two(sjis)).out, utf16_of(e.ucs ? e.ucs : 0xFFFD));
        mapped[plane] += e.ucs != 0;
      }
  EXPECT_EQ(mapped[1], 8578);
  EXPECT_EQ(mapped[2], 2154);
}

TEST(TranslatorDifferential, EucJpCellsDecodeAsIconvSays) {
  const mstranslate_fn to_utf8 = fn("mstranslate_euc_jp_to_utf8");
  int mapped[3] = {0, 0, 0};
  for (int plane = 1; plane <= 2; ++plane)
    for (int row = 0x21; row <= 0x7E; ++row)
      for (int cell = 0x21; cell <= 0x7E; ++cell) {
        bytes euc = two(static_cast<uint32_t>((row | 0x80) << 8 | (cell | 0x80)));
        if (plane == 2) euc.insert(euc.begin(), '\x8F');
        const uint16_t jis = static_cast<uint16_t>(row << 8 | cell);
        const expectation e = expected_cell(plane, jis, iconv_bmp("EUC-JISX0213", euc), false);
        SCOPED_TRACE(show(euc) + ", " + e.why);
        const result r = call(to_utf8, euc);
        EXPECT_EQ(show(r.out), show(utf8_of(e.ucs ? e.ucs : 0xFFFD)));
        EXPECT_EQ(r.status, e.ucs ? 0 : TRANS_UNMAPPED);
        mapped[plane] += e.ucs != 0;
      }
  EXPECT_EQ(mapped[1], 8578);
  EXPECT_EQ(mapped[2], 2154);
}

TEST(TranslatorDifferential, GbCellsDecodeAsIconvSays) {
  const mstranslate_fn to_utf8 = fn("mstranslate_euc_cn_to_utf8");
  int mapped = 0;
  for (int row = 0x21; row <= 0x7E; ++row)
    for (int cell = 0x21; cell <= 0x7E; ++cell) {
      const bytes gb = two(static_cast<uint32_t>((row | 0x80) << 8 | (cell | 0x80)));
      uint32_t ucs = iconv_bmp("EUC-CN", gb);
      if ((row << 8 | cell) == gb_override_cell) ucs = gb_override_ucs;
      SCOPED_TRACE(show(gb));
      const result r = call(to_utf8, gb);
      EXPECT_EQ(show(r.out), show(utf8_of(ucs ? ucs : 0xFFFD)));
      EXPECT_EQ(r.status, ucs ? 0 : TRANS_UNMAPPED);
      mapped += ucs != 0;
    }
  EXPECT_EQ(mapped, 7445);
}

// ---- encoding ------------------------------------------------------------------------------

// Every BMP code point through the encoder 'name' (from UTF-8, or UTF-16 when wide) against
// iconv's 'codeset'. 'expect' gives the kit's own answer where it departs, else nullopt.
template <class Expect>
void encode_all(const char* name, const char* codeset, bool wide, const bytes& replacement, Expect expect) {
  const mstranslate_fn f = fn(name);
  int differ = 0;
  for (uint32_t u = 0x80; u <= 0xFFFF; ++u) {
    if (u >= 0xD800 && u <= 0xDFFF) continue;
    const bytes in = wide ? utf16_of(u) : utf8_of(u);
    const result r = call(f, in);
    std::optional<bytes> want = by_iconv("UTF-8", codeset, utf8_of(u));
    bool flagged = !want;
    if (const std::optional<std::optional<bytes>> own = expect(u, want)) {
      flagged = !*own;
      want = *own;
    }
    const bytes expected = want ? *want : replacement;
    const int32_t status = flagged ? TRANS_UNMAPPED : 0;
    if (r.out != expected || r.status != status) {
      ADD_FAILURE() << name << " of U+" << std::hex << u << ": " << show(r.out) << " status " << r.status
                    << ", expected " << show(expected) << " status " << status;
      if (++differ > 20) return;
    }
  }
}

// The code point a JIS-based encoding's bytes stand for in the kit: looked up through iconv's
// decoder, so that cells the kit leaves unmapped can be recognised.
bool kit_unmapped_cell(const char* codeset, const bytes& code) {
  std::optional<bytes> euc = by_iconv(codeset, "EUC-JISX0213", code);
  if (!euc || euc->size() < 2) return false;
  const bool plane2 = static_cast<uint8_t>((*euc)[0]) == 0x8F;
  const size_t at = plane2 ? 1 : 0;
  if (euc->size() != at + 2) return false;
  const uint16_t jis = static_cast<uint16_t>((static_cast<uint8_t>((*euc)[at]) & 0x7F) << 8 |
                                             (static_cast<uint8_t>((*euc)[at + 1]) & 0x7F));
  static const std::set<uint16_t> drop1 = plane1_unmapped();
  return plane2 ? plane2_unmapped.count(jis) || plane2_overrides.count(jis)
                : drop1.count(jis) || plane1_overrides.count(jis);
}

using tally = std::map<std::string, int>;

// The kit's departures for an encoder to a JIS-based codeset ('cp932': with the variant
// rows), each counted under its reason so that the tests can pin how many there are.
auto jis_departures(const char* codeset, bool cp932, bytes replacement, tally& seen) {
  return [=, &seen](uint32_t u, const std::optional<bytes>& iconv_says) -> std::optional<std::optional<bytes>> {
    if (cp932)
      for (const variant_row& v : variant_rows())
        if (v.microsoft == u || v.standard == u) {
          ++seen["variant"];
          return std::optional<bytes>(two(v.sjis));  // both columns encode to the variant code
        }
    if (u == 0xFFFD) {
      ++seen["U+FFFD"];
      return std::optional<bytes>(replacement);  // a lost character stays lost, unflagged
    }
    for (const auto* overrides : {&plane1_overrides, &plane2_overrides})
      for (auto [jis, ucs] : *overrides)
        if (ucs == u) {
          ++seen["override"];
          const int plane = overrides == &plane1_overrides ? 1 : 2;
          const int row = (jis >> 8) - 0x20, cell = (jis & 0xFF) - 0x20;
          if (std::string(codeset) == "SHIFT_JISX0213") return std::optional<bytes>(two(sjis_of(plane, row, cell)));
          return std::optional<bytes>((plane == 2 ? bytes("\x8F") : bytes()) + two(jis | 0x8080u));
        }
    if (iconv_says && kit_unmapped_cell(codeset, *iconv_says)) {
      ++seen["unmapped by the kit"];
      return std::optional<bytes>();
    }
    return std::nullopt;
  };
}

std::string listing(const tally& t) {
  std::string s;
  for (auto [why, n] : t) s += why + " " + std::to_string(n) + "; ";
  return s;
}

TEST(TranslatorDifferential, Utf8EncodesToShiftJisAsIconvSays) {
  tally seen;
  encode_all("mstranslate_utf8_to_sjis", "SHIFT_JISX0213", false, hex("8C FB"),
             jis_departures("SHIFT_JISX0213", true, hex("8C FB"), seen));
  // unmapped: the 168 plane-1 and 5 plane-2 cells, and U+9B1C (iconv's reading of 7D3B)
  EXPECT_EQ(listing(seen), "U+FFFD 1; override 1; unmapped by the kit 174; variant 18; ");
}

TEST(TranslatorDifferential, Utf16EncodesToShiftJisAsIconvSays) {
  tally seen;
  encode_all("mstranslate_wchar_to_sjis", "SHIFT_JISX0213", true, hex("8C FB"),
             jis_departures("SHIFT_JISX0213", true, hex("8C FB"), seen));
  // unmapped: the 168 plane-1 and 5 plane-2 cells, and U+9B1C (iconv's reading of 7D3B)
  EXPECT_EQ(listing(seen), "U+FFFD 1; override 1; unmapped by the kit 174; variant 18; ");
}

TEST(TranslatorDifferential, Utf8EncodesToEucJpAsIconvSays) {
  tally seen;
  encode_all("mstranslate_utf8_to_euc_jp", "EUC-JISX0213", false, hex("B8 FD"),
             jis_departures("EUC-JISX0213", false, hex("B8 FD"), seen));
  // as for Shift_JIS, plus U+FFE3 and U+FFE5, iconv's readings of the overridden 2131 and 216F
  EXPECT_EQ(listing(seen), "U+FFFD 1; override 4; unmapped by the kit 176; ");
}

TEST(TranslatorDifferential, Utf8EncodesToGbAsIconvSays) {
  encode_all("mstranslate_utf8_to_euc_cn", "EUC-CN", false, hex("A1 F5"),
             [](uint32_t u, const std::optional<bytes>&) -> std::optional<std::optional<bytes>> {
               if (u == 0xFFFD) return std::optional<bytes>(hex("A1 F5"));
               return std::nullopt;
             });
}

// ---- EUC-JP with Shift_JIS by arithmetic ---------------------------------------------------

// Every cell iconv can carry between the two agrees with the arithmetic; plane-2 rows that
// Shift_JIS-2004 lacks are replaced (the kit's choice), and iconv has nothing there either.
TEST(TranslatorDifferential, EucJpAndShiftJisArithmeticAgreesWithIconv) {
  const mstranslate_fn to_sjis = fn("mstranslate_euc_jp_to_sjis");
  const mstranslate_fn to_euc = fn("mstranslate_sjis_to_euc_jp");
  int compared = 0;
  for (int plane = 1; plane <= 2; ++plane)
    for (int row = 1; row <= 94; ++row)
      for (int cell = 1; cell <= 94; ++cell) {
        bytes euc = two(static_cast<uint32_t>((row + 0xA0) << 8 | (cell + 0xA0)));
        if (plane == 2) euc.insert(euc.begin(), '\x8F');
        SCOPED_TRACE(show(euc));
        const uint16_t sjis = sjis_of(plane, row, cell);
        const result r = call(to_sjis, euc);
        if (sjis == 0) {
          EXPECT_EQ(show(r.out), "8C FB");
          EXPECT_EQ(r.status, TRANS_UNMAPPED);
          continue;
        }
        EXPECT_EQ(show(r.out), show(two(sjis)));
        EXPECT_EQ(r.status, 0);
        EXPECT_EQ(show(call(to_euc, two(sjis)).out), show(euc));
        if (const std::optional<bytes> via = by_iconv("EUC-JISX0213", "SHIFT_JISX0213", euc)) {
          EXPECT_EQ(show(r.out), show(*via));
          ++compared;
        }
      }
  EXPECT_GT(compared, 8578 + 2154);
}

}  // namespace xlat_differential_test
}  // namespace xlat_test
