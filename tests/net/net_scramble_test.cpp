// The network client's login-field scrambling against the vectors it shares with the
// server: every vector in both directions, and the properties the handshake relies on.
#include <gtest/gtest.h>

#include <fstream>
#include <sstream>
#include <string>
#include <vector>

#include "handshake.h"
#include "scramble.h"

namespace net_scramble_test {

using Bytes = std::vector<uint8_t>;

// line holds the file line number, so a failed check can point at its vector.
struct Vector {
  int method;
  Bytes clear;
  Bytes scrambled;
  int line;
};

// "-" stands for an empty field. Hex digits are read in pairs, so "0aff" gives {0x0a, 0xff}, and a
// trailing odd digit is dropped.
Bytes hex_bytes(const std::string& hex) {
  Bytes b;
  if (hex == "-") return b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return b;
}

std::vector<Vector> load_vectors() {
  std::ifstream in(KVN_SCRAMBLE_VECTORS);
  std::vector<Vector> v;
  std::string line;
  // n counts every line, including blank lines and '#' comment lines that are skipped, so it
  // matches the line numbers in the file.
  for (int n = 1; std::getline(in, line); n++) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Vector x;
    std::string clear, scrambled;
    // Each line holds a method number, the clear bytes in hex and the scrambled bytes in hex.
    s >> x.method >> clear >> scrambled;
    x.clear = hex_bytes(clear);
    x.scrambled = hex_bytes(scrambled);
    x.line = n;
    v.push_back(x);
  }
  return v;
}

TEST(Scramble, EveryVectorHoldsInBothDirections) {
  const auto vectors = load_vectors();
  ASSERT_GE(vectors.size(), 20u) << "vectors file " << KVN_SCRAMBLE_VECTORS;
  int per_method[2] = {0, 0};
  for (const Vector& v : vectors) {
    ASSERT_EQ(v.clear.size(), v.scrambled.size()) << "line " << v.line;
    Bytes b = v.clear;
    login_scramble(v.method, b.data(), static_cast<int32_t>(b.size()));
    EXPECT_EQ(b, v.scrambled) << "scramble, line " << v.line;
    b = v.scrambled;
    login_unscramble(v.method, b.data(), static_cast<int32_t>(b.size()));
    EXPECT_EQ(b, v.clear) << "unscramble, line " << v.line;
    // The slot is picked by method == 1, so any method number other than 1 is counted in slot 0.
    per_method[v.method == 1]++;
  }
  EXPECT_GT(per_method[0], 0);
  EXPECT_GT(per_method[1], 0);
}

TEST(Scramble, UnknownMethodNumbersUseMethodZero) {
  const Bytes clear = {'t', 'o', 'l', 'k', 0, 0, 0xff};
  Bytes zero = clear;
  login_scramble(0, zero.data(), static_cast<int32_t>(zero.size()));
  // For each out-of-range method, scrambling must match method 0's output and unscrambling must
  // restore the clear bytes.
  for (int32_t method : {-1, 2, 7}) {
    Bytes b = clear;
    login_scramble(method, b.data(), static_cast<int32_t>(b.size()));
    EXPECT_EQ(b, zero) << method;
    login_unscramble(method, b.data(), static_cast<int32_t>(b.size()));
    EXPECT_EQ(b, clear) << method;
  }
}

TEST(Scramble, LoginFieldsCarryAtMost31BytesAndEndInNul) {
  struct Case {
    std::string text;
    std::string travels;
  };
  const Case cases[] = {
      {"", ""},
      {"alice", "alice"},
      {std::string(31, 'n'), std::string(31, 'n')},
      {std::string(40, 'x'), std::string(31, 'x')},
  };
  for (int method : {0, 1}) {
    for (const Case& c : cases) {
      uint8_t field[NET_FIELD_SIZE];
      // The field is prefilled with 0xEE so that any byte the fill does not write shows up in the
      // checks.
      memset(field, 0xEE, sizeof field);
      handshake_fill_field(field, c.text.c_str(), method);
      EXPECT_EQ(field[31], 0) << c.text.size();
      // Only the first NET_FIELD_TEXT bytes are unscrambled. strnlen then stops at 31, so the
      // 40-byte text must come back as 31 bytes.
      login_unscramble(method, field, NET_FIELD_TEXT);
      std::string back(reinterpret_cast<const char*>(field), strnlen(reinterpret_cast<const char*>(field), 31));
      EXPECT_EQ(back, c.travels) << "method " << method << ", " << c.text.size() << " bytes";
      // Every byte after the text, up to index 30, must be NUL after unscrambling.
      for (size_t i = back.size(); i < 31; i++) EXPECT_EQ(field[i], 0) << "padding byte " << i;
    }
  }
}

}  // namespace net_scramble_test
