// The calling contract, checked over all fourteen functions with the same inputs: no byte
// written past the output, outputs always set, result == (status == 0), stops that leave
// no partial character behind on either side, srclen 0, and the worst output ratio.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstdint>
#include <random>

#include "xlat_test_support.h"

namespace xlat_test {
namespace xlat_contract_test {

// Well-formed text of each source form, mixing every byte class the function handles.
bytes sample_text(form f) {
  switch (f) {
    case form::utf8:
      return hex("41 C3 A9 E3 81 82 E4 BA 9C EF BD B1 20 F0 9F 98 80 E2 80 BE 7A");
    case form::utf16:
      return hex("41 00 E9 00 42 30 9C 4E 71 FF 3D D8 00 DE 3E 20 7A 00");
    case form::sjis:
      return hex("41 82 A0 88 9F B1 81 50 F0 41 FC FC 85 40 7A");
    case form::euc_jp:
      return hex("41 A4 A2 B0 A1 8E B1 8F A1 A2 A1 B1 8F FE FE 7A");
    case form::euc_cn:
      return hex("41 B0 A1 A1 AC D6 D0 CE C4 7A");
    case form::latin1:
      return hex("41 E9 FF 80 7A");
  }
  return {};
}

bytes random_bytes(std::mt19937& rng, size_t n, bool zeros) {
  bytes b;
  for (size_t i = 0; i < n; ++i) {
    uint8_t v = static_cast<uint8_t>(rng());
    if (!zeros && v == 0) v = 0x41;
    b += static_cast<char>(v);
  }
  return b;
}

// Inputs for one function: its sample, the sample cut at every length, and random bytes.
std::vector<bytes> corpus(const function_info& f) {
  std::mt19937 rng(0x5EED);
  std::vector<bytes> all;
  const bytes text = sample_text(f.from);
  for (size_t n = 0; n <= text.size(); ++n) all.push_back(text.substr(0, n));
  for (int i = 0; i < 300; ++i) all.push_back(random_bytes(rng, 1 + rng() % 12, i % 3 == 0));
  return all;
}

class TranslatorContract : public ::testing::TestWithParam<function_info> {};

// Every output size from 0 up: the canaries hold (checked by call), the output is a prefix
// of the full output, the consumed input converts to exactly that prefix, and a stop for
// room reports input left as the next byte says.
TEST_P(TranslatorContract, ShortOutputStopsAtCharacterBoundary) {
  const mstranslate_fn f = fn(GetParam().name);
  const bool strict = std::string(GetParam().library) == "xlat_unicode";
  for (const bytes& in : corpus(GetParam())) {
    SCOPED_TRACE(show(in));
    const result full = call(f, in);
    for (int32_t room = 0; room <= full.produced; ++room) {
      const result r = call(f, in, room);
      ASSERT_EQ(r.out, full.out.substr(0, r.out.size())) << "room " << room;
      ASSERT_LE(r.consumed, full.consumed);
      EXPECT_EQ(r.status & TRANS_SAME_BUFFER, 0);
      const result again = call(f, in.substr(0, static_cast<size_t>(r.consumed)));
      EXPECT_EQ(again.out, r.out) << "room " << room;
      if (room < full.produced && r.consumed < full.consumed) {
        // stopped for room: nothing that would fit was left out
        const result more = call(f, in.substr(static_cast<size_t>(r.consumed)));
        ASSERT_FALSE(more.out.empty());
        const bool next_nonzero = in[static_cast<size_t>(r.consumed)] != 0 ||
                                  (GetParam().from == form::utf16 && static_cast<size_t>(r.consumed) + 1 < in.size() &&
                                   in[static_cast<size_t>(r.consumed) + 1] != 0);
        EXPECT_EQ((r.status & TRANS_INPUT_LEFT) != 0, strict || next_nonzero) << "room " << room;
        EXPECT_EQ(r.status & TRANS_BAD_INPUT, 0) << "room " << room;
      }
    }
  }
}

// Cut anywhere, the input converts in two calls to what it converts to in one: a partial
// character at the end of the first piece is left for the second, never consumed.
TEST_P(TranslatorContract, PartialCharacterIsNeverConsumed) {
  const mstranslate_fn f = fn(GetParam().name);
  for (const bytes& whole_in : corpus(GetParam())) {
    bytes in = whole_in;
    std::replace(in.begin(), in.end(), '\0', 'A');  // a 0 byte ends the input of xlat_kanji_b
    const result full = call(f, in);
    if (full.consumed != static_cast<int32_t>(in.size())) continue;
    SCOPED_TRACE(show(in));
    for (size_t cut = 0; cut <= in.size(); ++cut) {
      const result first = call(f, in.substr(0, cut));
      ASSERT_LE(first.consumed, static_cast<int32_t>(cut));
      if (first.consumed < static_cast<int32_t>(cut)) {
        EXPECT_NE(first.status & TRANS_BAD_INPUT, 0) << "cut " << cut;
      }
      const result rest = call(f, in.substr(static_cast<size_t>(first.consumed)));
      EXPECT_EQ(show(first.out + rest.out), show(full.out)) << "cut " << cut;
      EXPECT_EQ(first.status & TRANS_UNMAPPED, first.status & full.status & TRANS_UNMAPPED);
    }
  }
}

// A bad sequence stops the conversion with nothing of it taken, and the same input then
// fails again at once: the caller sees exactly where.
TEST_P(TranslatorContract, BadInputIsNotConsumed) {
  const mstranslate_fn f = fn(GetParam().name);
  const bool strict = std::string(GetParam().library) == "xlat_unicode";
  for (const bytes& in : corpus(GetParam())) {
    const result r = call(f, in);
    if ((r.status & TRANS_BAD_INPUT) == 0) continue;
    SCOPED_TRACE(show(in));
    const bytes rest = in.substr(static_cast<size_t>(r.consumed));
    ASSERT_FALSE(rest.empty());
    const result again = call(f, rest);
    EXPECT_EQ(again.consumed, 0);
    EXPECT_EQ(again.produced, 0);
    EXPECT_NE(again.status & TRANS_BAD_INPUT, 0);
    EXPECT_EQ((r.status & TRANS_INPUT_LEFT) != 0, !strict && rest[0] != 0);
  }
}

// No input, however odd, makes more output per input byte than the function's worst ratio,
// which the runtime uses to size its buffers. All sequences of one and two bytes, and all
// three-byte sequences that start a three-byte character, are tried.
TEST_P(TranslatorContract, OutputStaysWithinWorstRatio) {
  const mstranslate_fn f = fn(GetParam().name);
  const double ratio = GetParam().worst_ratio;
  double seen = 0;
  // About 270,000 inputs: one pair of buffers for all, as large as call() makes them for
  // three bytes; each call is given the room call() would give.
  constexpr int32_t most = 3 * 4 + 8;
  uint8_t buf[most + canary_len];
  uint8_t src[3 + 2 * most + 8];
  auto check = [&](std::initializer_list<int> in) {
    uint8_t text[3];
    int32_t n = 0;
    for (int b : in) text[n++] = static_cast<uint8_t>(b);
    const int32_t room = n * 4 + 8;
    const result r = call_into(f, text, n, n, src, static_cast<size_t>(n) + 2 * room + 8, buf, room);
    if (r.consumed > 0) {
      seen = std::max(seen, static_cast<double>(r.produced) / r.consumed);
      ASSERT_LE(r.produced, ratio * r.consumed) << show(bytes(reinterpret_cast<const char*>(text), n));
    }
  };
  for (int a = 0; a < 256; ++a) {
    check({a});
    for (int b = 0; b < 256; ++b) check({a, b});
  }
  for (int a = 0xE0; a < 0xF0; ++a)
    for (int b = 0x80; b < 0xC0; ++b)
      for (int c = 0x80; c < 0xC0; ++c) check({a, b, c});
  for (int a = 0x80; a < 0x100; a += 15)
    for (int b = 0; b < 256; b += 3)
      for (int c = 0; c < 256; ++c) check({a, b, c});
  EXPECT_EQ(seen, ratio) << "the worst ratio is not reached";
}

// srclen 0: the UTF-8/UTF-16 pair sees an empty input; xlat_kanji_b stops at the first 0
// byte; every other function runs until the output is full.
TEST_P(TranslatorContract, ZeroSourceLength) {
  const function_info& fi = GetParam();
  const mstranslate_fn f = fn(fi.name);
  bytes text = sample_text(fi.from);
  const result one = call(f, text);
  ASSERT_EQ(one.consumed, static_cast<int32_t>(text.size()));
  const std::string lib = fi.library;
  if (lib == "xlat_unicode") {
    const result r = call(f, text, ample, 0);
    EXPECT_EQ(r.consumed, 0);
    EXPECT_EQ(r.produced, 0);
    EXPECT_EQ(r.status, 0);
    return;
  }
  if (lib == "xlat_kanji_b") {
    const result r = call(f, text, ample, 0);  // call() puts zero bytes after the input
    EXPECT_EQ(r.consumed, static_cast<int32_t>(text.size()));
    EXPECT_EQ(r.out, one.out);
    EXPECT_EQ(r.status, one.status);
    return;
  }
  bytes many;
  while (many.size() < 64) many += text;
  const int32_t room = one.produced + 1;  // ends inside the second copy of the text
  const result r = call(f, many, room, 0);
  EXPECT_GE(r.consumed, static_cast<int32_t>(text.size()));
  EXPECT_EQ(r.out, call(f, many).out.substr(0, static_cast<size_t>(r.produced)));
  EXPECT_EQ(r.status & (TRANS_INPUT_LEFT | TRANS_BAD_INPUT), TRANS_INPUT_LEFT);
}

// Odd arguments take the safe reading: a negative or missing input is empty, a negative or
// missing output has no room, and missing out-pointers are not written through.
TEST_P(TranslatorContract, OddArgumentsAreSafe) {
  const mstranslate_fn f = fn(GetParam().name);
  const bytes text = sample_text(GetParam().from);
  const auto* src = reinterpret_cast<const uint8_t*>(text.data());
  int32_t consumed = -7, produced = -7, status = -7;
  uint8_t out[4] = {canary, canary, canary, canary};

  EXPECT_EQ(f(src, -5, out, 4, &consumed, &produced, &status), 1);
  EXPECT_EQ(consumed, 0);
  EXPECT_EQ(produced, 0);
  EXPECT_EQ(status, 0);

  EXPECT_EQ(f(nullptr, 5, out, 4, &consumed, &produced, &status), 1);
  EXPECT_EQ(consumed, 0);

  EXPECT_EQ(f(src, static_cast<int32_t>(text.size()), out, -1, &consumed, &produced, &status), 0);
  EXPECT_EQ(produced, 0);
  EXPECT_EQ(status, TRANS_INPUT_LEFT);
  EXPECT_EQ(f(src, static_cast<int32_t>(text.size()), nullptr, 64, &consumed, &produced, &status), 0);
  EXPECT_EQ(produced, 0);
  for (uint8_t b : out) EXPECT_EQ(b, canary);

  const int32_t one_char = GetParam().from == form::utf16 ? 2 : 1;  // 'A' in every sample
  EXPECT_EQ(f(src, one_char, out, 4, nullptr, nullptr, nullptr), 1);
}

std::string param_name(const ::testing::TestParamInfo<function_info>& p) {
  return std::string(p.param.name).substr(std::string("mstranslate_").size());
}

INSTANTIATE_TEST_SUITE_P(AllFunctions, TranslatorContract, ::testing::ValuesIn(functions()), param_name);

}  // namespace xlat_contract_test
}  // namespace xlat_test
