// Shared by the translator tests: loads the staged plug-ins as the runtime does (dlopen from
// the translate directory), lists the fourteen functions with their traits, and calls one
// over a byte string with canary bytes after the output.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>

#include <cstdint>
#include <cstring>
#include <map>
#include <ostream>
#include <stdexcept>
#include <string>
#include <vector>

#include "mstranslate.h"

namespace xlat_test {

using bytes = std::string;

// "41 E9 00 42" -> the four bytes.
inline bytes hex(const char* text) {
  bytes out;
  for (const char* p = text; *p;) {
    if (*p == ' ') {
      ++p;
      continue;
    }
    out += static_cast<char>(std::stoi(std::string(p, 2), nullptr, 16));
    p += 2;
  }
  return out;
}

inline std::string show(const bytes& b) {
  std::string s;
  char buf[4];
  for (unsigned char c : b) {
    std::snprintf(buf, sizeof buf, "%s%02X", s.empty() ? "" : " ", c);
    s += buf;
  }
  return s;
}

inline bytes utf8_of(uint32_t u) {
  bytes s;
  if (u < 0x80) {
    s += static_cast<char>(u);
  } else if (u < 0x800) {
    s += static_cast<char>(0xC0 | u >> 6);
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else if (u < 0x10000) {
    s += static_cast<char>(0xE0 | u >> 12);
    s += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  } else {
    s += static_cast<char>(0xF0 | u >> 18);
    s += static_cast<char>(0x80 | (u >> 12 & 0x3F));
    s += static_cast<char>(0x80 | (u >> 6 & 0x3F));
    s += static_cast<char>(0x80 | (u & 0x3F));
  }
  return s;
}

inline bytes utf16_of(uint32_t u) {
  bytes s;
  auto unit = [&s](uint32_t v) {
    s += static_cast<char>(v & 0xFF);
    s += static_cast<char>(v >> 8);
  };
  if (u < 0x10000) {
    unit(u);
  } else {
    unit(0xD800 + ((u - 0x10000) >> 10));
    unit(0xDC00 + ((u - 0x10000) & 0x3FF));
  }
  return s;
}

enum class form { utf8, utf16, sjis, euc_jp, euc_cn, latin1 };

struct function_info {
  const char* library;
  const char* name;
  form from;
  form to;
  double worst_ratio;  // output bytes per input byte, at most
};

// The fourteen functions. The worst ratios are what the functions really reach: the three
// UTF-8 decoders into double-byte codesets turn a stray continuation byte (one byte) into a
// two-byte replacement, so they reach 2, not 1.
inline const std::vector<function_info>& functions() {
  static const std::vector<function_info> all = {
      {"xlat_kanji_a", "mstranslate_sjis_to_utf8", form::sjis, form::utf8, 3},
      {"xlat_kanji_a", "mstranslate_sjis_to_wchar", form::sjis, form::utf16, 2},
      {"xlat_kanji_a", "mstranslate_utf8_to_sjis", form::utf8, form::sjis, 2},
      {"xlat_kanji_a", "mstranslate_wchar_to_sjis", form::utf16, form::sjis, 1},
      {"xlat_kanji_b", "mstranslate_euc_jp_to_sjis", form::euc_jp, form::sjis, 1},
      {"xlat_kanji_b", "mstranslate_sjis_to_euc_jp", form::sjis, form::euc_jp, 2},
      {"xlat_kanji_c", "mstranslate_euc_jp_to_utf8", form::euc_jp, form::utf8, 1.5},
      {"xlat_kanji_c", "mstranslate_utf8_to_euc_jp", form::utf8, form::euc_jp, 2},
      {"xlat_unicode", "mstranslate_utf8_to_wchar", form::utf8, form::utf16, 2},
      {"xlat_unicode", "mstranslate_wchar_to_utf8", form::utf16, form::utf8, 1.5},
      {"xlat_hanzi", "mstranslate_euc_cn_to_utf8", form::euc_cn, form::utf8, 1.5},
      {"xlat_hanzi", "mstranslate_utf8_to_euc_cn", form::utf8, form::euc_cn, 2},
      {"xlat_western", "mstranslate_latin1_to_utf8", form::latin1, form::utf8, 2},
      {"xlat_western", "mstranslate_utf8_to_latin1", form::utf8, form::latin1, 1},
  };
  return all;
}

// gtest prints a parameter by this.
inline void PrintTo(const function_info& f, std::ostream* os) { *os << f.name; }

inline const char* const plugin_names[] = {"xlat_kanji_a", "xlat_kanji_b", "xlat_kanji_c",
                                           "xlat_unicode", "xlat_hanzi",   "xlat_western"};

inline std::string plugin_path(const std::string& library) {
  return std::string(XLAT_PLUGIN_DIR) + "/" + library + ".so";
}

inline void* plugin_handle(const std::string& library) {
  static std::map<std::string, void*> handles;
  auto it = handles.find(library);
  if (it != handles.end()) return it->second;
  void* h = dlopen(plugin_path(library).c_str(), RTLD_NOW | RTLD_LOCAL);
  if (h == nullptr) throw std::runtime_error(std::string("cannot load ") + library + ": " + dlerror());
  handles[library] = h;
  return h;
}

inline const function_info& info(const std::string& name) {
  for (const function_info& f : functions())
    if (name == f.name) return f;
  throw std::runtime_error("no function " + name);
}

inline mstranslate_fn fn(const std::string& name) {
  const function_info& f = info(name);
  auto p = reinterpret_cast<mstranslate_fn>(dlsym(plugin_handle(f.library), f.name));
  if (p == nullptr) throw std::runtime_error(name + " not exported");
  return p;
}

struct result {
  bytes out;
  int32_t consumed;
  int32_t produced;
  int32_t status;
  int32_t ret;
};

constexpr int32_t ample = -1;
constexpr int32_t whole = -1;
constexpr unsigned char canary = 0xA5;
constexpr int32_t canary_len = 16;

// Calls f on the n bytes at 'in' into 'buf' (dstsize bytes of output, then canary_len canaries)
// with 'src' as the input's copy (n bytes, then zeros: with srclen 0 a function may read on
// until its output is full), and checks the contract's bookkeeping: canaries after the output
// untouched, all three outputs set, result matching status. The form of call() for loops of
// many thousand short inputs: nothing is allocated. out is left empty.
inline result call_into(mstranslate_fn f, const uint8_t* in, int32_t n, int32_t srclen, uint8_t* src, size_t srcsize,
                        uint8_t* buf, int32_t dstsize) {
  std::memcpy(src, in, static_cast<size_t>(n));
  std::memset(src + n, 0, srcsize - static_cast<size_t>(n));
  std::memset(buf, canary, static_cast<size_t>(dstsize) + canary_len);
  result r{{}, -7, -7, -7, -7};
  r.ret = f(src, srclen, buf, dstsize, &r.consumed, &r.produced, &r.status);
  for (int32_t i = 0; i < canary_len; ++i)
    if (buf[static_cast<size_t>(dstsize + i)] != canary)
      ADD_FAILURE() << "byte " << i << " past the output was written";
  EXPECT_EQ(r.ret, r.status == 0 ? 1 : 0);
  EXPECT_GE(r.produced, 0);
  EXPECT_LE(r.produced, dstsize);
  EXPECT_GE(r.consumed, 0);
  return r;
}

// Calls f over 'in' (srclen 'srclen', the length of 'in' when whole) into a buffer of
// dstsize bytes (four times the input plus 8 when ample), checked as call_into says.
// An empty 'in' with srclen whole is not converted: srclen 0 would mean "no limit".
inline result call(mstranslate_fn f, const bytes& in, int32_t dstsize = ample, int32_t srclen = whole) {
  if (in.empty() && srclen == whole) return {{}, 0, 0, 0, 1};
  if (dstsize == ample) dstsize = static_cast<int32_t>(in.size()) * 4 + 8;
  std::vector<uint8_t> buf(static_cast<size_t>(dstsize) + canary_len);
  std::vector<uint8_t> src(in.size() + 2 * static_cast<size_t>(dstsize) + 8);
  const int32_t n = static_cast<int32_t>(in.size());
  result r = call_into(f, reinterpret_cast<const uint8_t*>(in.data()), n, srclen == whole ? n : srclen, src.data(),
                       src.size(), buf.data(), dstsize);
  if (r.produced >= 0 && r.produced <= dstsize) r.out.assign(buf.begin(), buf.begin() + r.produced);
  return r;
}

// The nine CP932 variant rows as documented: {Shift_JIS, EUC-JP, standard, Microsoft}.
struct variant_row {
  uint16_t sjis;
  uint16_t euc;
  uint16_t standard;
  uint16_t microsoft;
};

inline const std::vector<variant_row>& variant_rows() {
  static const std::vector<variant_row> rows = {
      {0x8150, 0xA1B1, 0x203E, 0xFFE3}, {0x815C, 0xA1BD, 0x2014, 0x2015}, {0x8160, 0xA1C1, 0x301C, 0xFF5E},
      {0x8161, 0xA1C2, 0x2016, 0x2225}, {0x817C, 0xA1DD, 0x2212, 0xFF0D}, {0x818F, 0xA1EF, 0x00A5, 0xFFE5},
      {0x8191, 0xA1F1, 0x00A2, 0xFFE0}, {0x8192, 0xA1F2, 0x00A3, 0xFFE1}, {0x81CA, 0xA2CC, 0x00AC, 0xFFE2},
  };
  return rows;
}

inline bytes two(uint32_t code) { return bytes{static_cast<char>(code >> 8), static_cast<char>(code & 0xFF)}; }

}  // namespace xlat_test
