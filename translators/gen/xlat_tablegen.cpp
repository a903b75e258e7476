// Build-time generator of the translator plug-ins' mapping tables. It asks the C library's
// converters (EUC-JISX0213, CP932, EUC-CN) for every cell, applies the kit's exclusions and
// overrides, checks the resulting counts and writes constexpr headers; any mismatch fails the build.
#include <iconv.h>

#include <algorithm>
#include <cerrno>
#include <cstdint>
#include <cstdio>
#include <cstring>
#include <fstream>
#include <map>
#include <set>
#include <sstream>
#include <stdexcept>
#include <string>
#include <vector>

namespace {

[[noreturn]] void fail(const std::string& why) { throw std::runtime_error(why); }

std::string hex(uint32_t v, int width = 4) {
  char buf[16];
  std::snprintf(buf, sizeof buf, "%0*X", width, v);
  return buf;
}

// One converter held open for many single-character conversions.
class converter {
 public:
  converter(const char* to, const char* from) : cd_(iconv_open(to, from)) {
    if (cd_ == reinterpret_cast<iconv_t>(-1)) fail(std::string("iconv cannot convert ") + from + " to " + to);
  }
  ~converter() { iconv_close(cd_); }
  converter(const converter&) = delete;
  converter& operator=(const converter&) = delete;

  // Converts one whole input; false when any of it is invalid or unmappable. The flush
  // matters for EUC-JISX0213, which holds back a character that may take a combining mark.
  bool run(const std::string& in, std::string& out) {
    iconv(cd_, nullptr, nullptr, nullptr, nullptr);
    char buf[64];
    char* ip = const_cast<char*>(in.data());
    size_t il = in.size();
    char* op = buf;
    size_t ol = sizeof buf;
    if (iconv(cd_, &ip, &il, &op, &ol) == static_cast<size_t>(-1) || il != 0) return false;
    if (iconv(cd_, nullptr, nullptr, &op, &ol) == static_cast<size_t>(-1)) return false;
    out.assign(buf, static_cast<size_t>(op - buf));
    return true;
  }

 private:
  iconv_t cd_;
};

// Decodes to code points (UTF-32LE); empty when the library has no mapping.
std::vector<uint32_t> decode(converter& c, const std::string& in) {
  std::string out;
  std::vector<uint32_t> cps;
  if (!c.run(in, out)) return cps;
  for (size_t i = 0; i + 4 <= out.size(); i += 4) {
    uint32_t v;
    std::memcpy(&v, out.data() + i, 4);
    cps.push_back(v);
  }
  return cps;
}

std::string utf32(uint32_t cp) {
  std::string s(4, '\0');
  std::memcpy(s.data(), &cp, 4);
  return s;
}

void expect_count(const char* what, size_t got, size_t want) {
  if (got != want)
    fail(std::string(what) + ": " + std::to_string(got) + " where " + std::to_string(want) + " are expected");
}

// "2236-2239, 233A, ..." into JIS codes; a range stays within one row.
std::set<uint16_t> parse_cells(const char* list) {
  std::set<uint16_t> cells;
  std::istringstream in(list);
  std::string item;
  while (std::getline(in, item, ',')) {
    item.erase(std::remove(item.begin(), item.end(), ' '), item.end());
    const size_t dash = item.find('-');
    const uint16_t first = static_cast<uint16_t>(std::stoul(item.substr(0, dash), nullptr, 16));
    const uint16_t last =
        dash == std::string::npos ? first : static_cast<uint16_t>(std::stoul(item.substr(dash + 1), nullptr, 16));
    if ((first >> 8) != (last >> 8) || last < first) fail("bad cell range " + item);
    for (uint32_t c = first; c <= last; ++c) cells.insert(static_cast<uint16_t>(c));
  }
  return cells;
}

// Plane-1 cells whose code points the kit does not map, on top of the cells outside the
// BMP and the cells that stand for two code points.
constexpr const char* plane1_unmapped =
    "2236-2239, 2256-2257, 232E-232F, 233A, 233C-233E, 237B, 237D-237E, 2475-2476, 265A-2665, "
    "266E-2677, 2679-267E, 2742-2750, 277E, 2841-285E, 286C, 2C2B-2C34, 2C7D, 2E21, 2E38, 2E49, "
    "2E50, 2E63, 2E68, 2E6E, 2F2C, 2F2F, 2F36, 2F5A, 2F5E, 2F7E, 4F61-4F62, 4F7E, 7427, 7450, "
    "745C, 745E, 7461, 7528, 752B, 7543, 7565, 7624, 7669, 7677, 7725, 7755, 7825, 7927, "
    "7933-7934, 7937-7939, 793B, 793F-7940, 794D, 7951, 7964, 7A2E, 7A33, 7A3A, 7A44, 7A58, "
    "7B27, 7B6F, 7B79, 7C2F-7C30, 7C38, 7C3D, 7C59, 7D63, 7D76, 7D7B, 7E3F, 7E7A-7E7E";

struct cell_value {
  uint16_t cell;
  uint16_t ucs;
};

// Plane-2 cells left unmapped, each with the compatibility ideograph the library gives it.
constexpr cell_value plane2_unmapped[] = {
    {0x7029, 0xFA49}, {0x7450, 0xFA58}, {0x7574, 0xFA5D}, {0x7575, 0xFA5E}, {0x7969, 0xFA66}};

constexpr cell_value plane1_overrides[] = {{0x2131, 0x203E}, {0x213D, 0x2014}, {0x216F, 0x00A5}};
constexpr cell_value plane2_overrides[] = {{0x7D3B, 0x9B1D}};
constexpr cell_value gb_overrides[] = {{0x212C, 0x2225}};

// Rows of plane 2 that Shift_JIS-2004 can carry.
bool sjis_plane2_row(int row) {
  return row == 1 || (row >= 3 && row <= 5) || row == 8 || (row >= 12 && row <= 15) || row >= 78;
}

uint16_t sjis_of_plane1(uint16_t jis) {
  const int row = (jis >> 8) - 0x20;
  const int cell = (jis & 0xFF) - 0x20;
  const int lead = (row + 1) / 2 + (row <= 62 ? 0x80 : 0xC0);
  const int trail = (row % 2 == 0) ? cell + 0x9E : cell + (cell <= 63 ? 0x3F : 0x40);
  return static_cast<uint16_t>(lead << 8 | trail);
}

using cell_map = std::map<uint16_t, uint16_t>;  // JIS or GB code -> BMP code point

struct jis_planes {
  cell_map plane1;
  cell_map plane2;
};

jis_planes build_jis() {
  converter dec("UTF-32LE", "EUC-JISX0213");
  jis_planes out;
  for (int plane = 1; plane <= 2; ++plane) {
    cell_map& map = plane == 1 ? out.plane1 : out.plane2;
    size_t outside_bmp = 0, pairs = 0;
    for (int row = 0x21; row <= 0x7E; ++row)
      for (int cell = 0x21; cell <= 0x7E; ++cell) {
        std::string euc;
        if (plane == 2) euc += '\x8F';
        euc += static_cast<char>(row | 0x80);
        euc += static_cast<char>(cell | 0x80);
        const std::vector<uint32_t> cps = decode(dec, euc);
        if (cps.empty()) continue;
        if (plane == 2 && !sjis_plane2_row(row - 0x20))
          fail("plane 2 row " + std::to_string(row - 0x20) + " has characters");
        if (cps.size() > 1)
          ++pairs;
        else if (cps[0] > 0xFFFF)
          ++outside_bmp;
        else
          map[static_cast<uint16_t>(row << 8 | cell)] = static_cast<uint16_t>(cps[0]);
      }
    expect_count(plane == 1 ? "plane-1 cells outside the BMP" : "plane-2 cells outside the BMP", outside_bmp,
                 plane == 1 ? 26 : 277);
    expect_count(plane == 1 ? "plane-1 cells of two code points" : "plane-2 cells of two code points", pairs,
                 plane == 1 ? 25 : 0);
  }

  const std::set<uint16_t> drop1 = parse_cells(plane1_unmapped);
  expect_count("plane-1 unmapped list", drop1.size(), 168);
  for (uint16_t c : drop1)
    if (out.plane1.erase(c) != 1) fail("plane-1 cell " + hex(c) + " to unmap has no mapping");
  for (const cell_value& d : plane2_unmapped) {
    auto it = out.plane2.find(d.cell);
    if (it == out.plane2.end() || it->second != d.ucs) fail("plane-2 cell " + hex(d.cell) + " is not U+" + hex(d.ucs));
    out.plane2.erase(it);
  }
  for (const cell_value& o : plane1_overrides) out.plane1[o.cell] = o.ucs;
  for (const cell_value& o : plane2_overrides) out.plane2[o.cell] = o.ucs;

  expect_count("plane-1 mappings", out.plane1.size(), 8578);
  expect_count("plane-2 mappings", out.plane2.size(), 2154);

  // The encoders rely on these: one cell per code point over both planes, nothing the
  // encoders handle before the tables (ASCII, half-width katakana, U+FFFD), no surrogate.
  std::map<uint16_t, uint16_t> seen;
  for (const cell_map* m : {&out.plane1, &out.plane2})
    for (auto [cell, ucs] : *m) {
      if (ucs < 0x80 || (ucs >= 0xFF61 && ucs <= 0xFF9F) || ucs == 0xFFFD || (ucs >= 0xD800 && ucs <= 0xDFFF))
        fail("cell " + hex(cell) + " maps to U+" + hex(ucs));
      if (!seen.emplace(ucs, cell).second) fail("U+" + hex(ucs) + " is mapped twice");
    }
  return out;
}

struct variant_row {
  uint16_t jis, euc, sjis, standard, microsoft;
};

// The CP932 rows: plane-1 cells of the JIS X 0208 rows (1-84) that the Windows code page reads
// as a different code point. Rows 89-92 are that code page's own extension, not a variant.
std::vector<variant_row> build_variants(const cell_map& plane1) {
  converter dec("UTF-32LE", "CP932");
  std::vector<variant_row> rows;
  for (auto [jis, standard] : plane1) {
    if ((jis >> 8) > 0x20 + 84) continue;
    const uint16_t sjis = sjis_of_plane1(jis);
    const std::vector<uint32_t> cps =
        decode(dec, std::string{static_cast<char>(sjis >> 8), static_cast<char>(sjis & 0xFF)});
    if (cps.size() != 1 || cps[0] == standard) continue;
    rows.push_back({jis, static_cast<uint16_t>(jis | 0x8080), sjis, standard, static_cast<uint16_t>(cps[0])});
  }
  expect_count("CP932 variant rows", rows.size(), 9);
  for (const variant_row& v : rows)
    if (v.microsoft < 0x80 || v.microsoft == 0xFFFD || (v.microsoft >= 0xFF61 && v.microsoft <= 0xFF9F))
      fail("variant " + hex(v.jis) + " reads as U+" + hex(v.microsoft));
  return rows;
}

struct gb_tables {
  cell_map decode;                      // GB code -> code point, with the override
  std::map<uint16_t, uint16_t> encode;  // code point -> GB code, the library's own
};

gb_tables build_gb() {
  converter dec("UTF-32LE", "EUC-CN");
  converter enc("EUC-CN", "UTF-32LE");
  gb_tables out;
  for (int row = 0x21; row <= 0x7E; ++row)
    for (int cell = 0x21; cell <= 0x7E; ++cell) {
      const std::vector<uint32_t> cps =
          decode(dec, std::string{static_cast<char>(row | 0x80), static_cast<char>(cell | 0x80)});
      if (cps.empty()) continue;
      if (cps.size() != 1 || cps[0] < 0x80 || cps[0] > 0xFFFF)
        fail("GB cell " + hex(row << 8 | cell) + " is not one BMP character");
      if ((row >= 0x2A && row <= 0x2F) || row > 0x77) fail("GB row " + hex(row, 2) + " has characters");
      out.decode[static_cast<uint16_t>(row << 8 | cell)] = static_cast<uint16_t>(cps[0]);
    }
  expect_count("GB 2312 cells", out.decode.size(), 7445);

  for (uint32_t cp = 0x80; cp <= 0xFFFF; ++cp) {
    if (cp >= 0xD800 && cp <= 0xDFFF) continue;
    std::string gb;
    if (!enc.run(utf32(cp), gb)) continue;
    if (gb.size() != 2) fail("U+" + hex(cp) + " encodes to " + std::to_string(gb.size()) + " bytes");
    out.encode[static_cast<uint16_t>(cp)] =
        static_cast<uint16_t>((static_cast<uint8_t>(gb[0]) & 0x7F) << 8 | (static_cast<uint8_t>(gb[1]) & 0x7F));
  }
  expect_count("GB 2312 encodable code points", out.encode.size(), 7445);
  for (auto [cp, code] : out.encode)
    if (out.decode.at(code) != cp) fail("GB encoding of U+" + hex(cp) + " is not the inverse of its decoding");

  for (const cell_value& o : gb_overrides) out.decode[o.cell] = o.ucs;
  size_t differ = 0;
  for (auto [code, cp] : out.decode) differ += out.encode.at(cp) != code;
  expect_count("GB cells that do not decode to their encoding", differ, 1);
  return out;
}

// Emits a map as a two-level table: a slot per high byte (0 = none, else slot + 1) and the
// slots of 'width' entries, indexed by key low part minus 'base'.
void emit_two_level(std::ostream& os, const std::string& name, const std::map<uint16_t, uint16_t>& map, int index_count,
                    int index_base, int width, int base) {
  std::vector<int> slot(static_cast<size_t>(index_count), 0);
  std::vector<std::vector<uint16_t>> slots;
  for (auto [key, value] : map) {
    const int hi = (key >> 8) - index_base;
    if (hi < 0 || hi >= index_count || (key & 0xFF) < base || (key & 0xFF) - base >= width)
      fail(name + ": key " + hex(key) + " out of shape");
    if (slot[static_cast<size_t>(hi)] == 0) {
      slots.emplace_back(static_cast<size_t>(width), 0);
      slot[static_cast<size_t>(hi)] = static_cast<int>(slots.size());
    }
    slots[static_cast<size_t>(slot[static_cast<size_t>(hi)] - 1)][static_cast<size_t>((key & 0xFF) - base)] = value;
  }
  if (slots.size() > 255) fail(name + ": too many slots");
  os << "constexpr uint8_t " << name << "_slot[" << index_count << "] = {";
  for (int i = 0; i < index_count; ++i) os << (i % 16 ? " " : "\n    ") << slot[static_cast<size_t>(i)] << ",";
  os << "\n};\n";
  os << "constexpr uint16_t " << name << "_cells[" << slots.size() << "][" << width << "] = {\n";
  for (const auto& s : slots) {
    os << "    {";
    for (size_t i = 0; i < s.size(); ++i) os << (i % 12 ? " " : "\n        ") << "0x" << hex(s[i]) << ",";
    os << "\n    },\n";
  }
  os << "};\n\n";
}

std::map<uint16_t, uint16_t> invert(const cell_map& m) {
  std::map<uint16_t, uint16_t> inv;
  for (auto [k, v] : m) inv[v] = k;
  return inv;
}

void write_file(const std::string& path, const std::string& text) {
  const std::string tmp = path + ".tmp";
  {
    std::ofstream f(tmp, std::ios::binary | std::ios::trunc);
    f << text;
    if (!f) fail("cannot write " + tmp);
  }
  if (std::rename(tmp.c_str(), path.c_str()) != 0) fail("cannot rename " + tmp + ": " + std::strerror(errno));
}

std::string jis_header(const jis_planes& jis, const std::vector<variant_row>& variants) {
  std::ostringstream os;
  os << "// Generated at build time by xlat_tablegen from the C library's EUC-JISX0213 and CP932\n"
        "// converters; do not edit. JIS X 0213 planes 1 and 2 with BMP code points, both ways.\n"
        "#pragma once\n#include <cstdint>\n\nnamespace xlat::gen {\n\n";
  os << "// JIS row byte 0x21-0x7E -> slot of 95 code points for cells 0x20-0x7E (0 = none).\n";
  emit_two_level(os, "jis_plane1_to_ucs", jis.plane1, 94, 0x21, 95, 0x20);
  emit_two_level(os, "jis_plane2_to_ucs", jis.plane2, 94, 0x21, 95, 0x20);
  os << "// Code point high byte -> slot of 256 JIS codes (row byte << 8 | cell byte, 0 = none).\n";
  emit_two_level(os, "ucs_to_jis_plane1", invert(jis.plane1), 256, 0, 256, 0);
  emit_two_level(os, "ucs_to_jis_plane2", invert(jis.plane2), 256, 0, 256, 0);
  os << "constexpr int jis_plane1_count = " << jis.plane1.size() << ";\n";
  os << "constexpr int jis_plane2_count = " << jis.plane2.size() << ";\n\n";

  os << "// Plane-1 cells that the Windows code page reads as another code point.\n"
        "struct cp932_variant {\n  uint16_t jis, euc_jp, sjis, standard, microsoft;\n"
        "  uint8_t utf8[4];  // of the standard code point\n};\n\n";
  os << "constexpr cp932_variant cp932_variants[" << variants.size() << "] = {\n";
  for (const variant_row& v : variants) {
    uint8_t u[4] = {0, 0, 0, 0};
    if (v.standard < 0x800) {
      u[0] = static_cast<uint8_t>(0xC0 | v.standard >> 6);
      u[1] = static_cast<uint8_t>(0x80 | (v.standard & 0x3F));
    } else {
      u[0] = static_cast<uint8_t>(0xE0 | v.standard >> 12);
      u[1] = static_cast<uint8_t>(0x80 | (v.standard >> 6 & 0x3F));
      u[2] = static_cast<uint8_t>(0x80 | (v.standard & 0x3F));
    }
    os << "    {0x" << hex(v.jis) << ", 0x" << hex(v.euc) << ", 0x" << hex(v.sjis) << ", 0x" << hex(v.standard)
       << ", 0x" << hex(v.microsoft) << ", {0x" << hex(u[0], 2) << ", 0x" << hex(u[1], 2) << ", 0x" << hex(u[2], 2)
       << ", 0x00}},\n";
  }
  os << "};\n\n}  // namespace xlat::gen\n";
  return os.str();
}

std::string gb_header(const gb_tables& gb) {
  std::ostringstream os;
  os << "// Generated at build time by xlat_tablegen from the C library's EUC-CN converter;\n"
        "// do not edit. GB 2312 to BMP code points and back.\n"
        "#pragma once\n#include <cstdint>\n\nnamespace xlat::gen {\n\n";
  os << "// Rows 0x21-0x29 then 0x30-0x77, 94 cells each (0 = none).\n";
  os << "constexpr uint16_t gb2312_to_ucs[81 * 94] = {";
  int i = 0;
  for (int row = 0x21; row <= 0x77; ++row) {
    if (row >= 0x2A && row <= 0x2F) continue;
    for (int cell = 0x21; cell <= 0x7E; ++cell, ++i) {
      auto it = gb.decode.find(static_cast<uint16_t>(row << 8 | cell));
      os << (i % 12 ? " " : "\n    ") << "0x" << hex(it == gb.decode.end() ? 0 : it->second) << ",";
    }
  }
  if (i != 81 * 94) fail("GB decode table shape");
  os << "\n};\n\n";
  os << "// Code point high byte -> slot of 256 GB codes (row << 8 | cell, 0 = none).\n";
  emit_two_level(os, "ucs_to_gb2312", gb.encode, 256, 0, 256, 0);
  os << "constexpr int gb2312_count = " << gb.decode.size() << ";\n";
  os << "\n}  // namespace xlat::gen\n";
  return os.str();
}

}  // namespace

int main(int argc, char** argv) {
  if (argc != 2) {
    std::fprintf(stderr, "usage: xlat_tablegen <output directory>\n");
    return 2;
  }
  try {
    const std::string dir = argv[1];
    const jis_planes jis = build_jis();
    const std::vector<variant_row> variants = build_variants(jis.plane1);
    const gb_tables gb = build_gb();
    write_file(dir + "/xlat_jis0213_tables.h", jis_header(jis, variants));
    write_file(dir + "/xlat_gb2312_tables.h", gb_header(gb));
  } catch (const std::exception& e) {
    std::fprintf(stderr, "xlat_tablegen: %s\n", e.what());
    return 1;
  }
  return 0;
}
