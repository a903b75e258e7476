// The login-field scrambling of the peer against the shared vectors in
// tests/vectors/scramble.txt (the driver's tests read the same file).
#include <gtest/gtest.h>

#include <algorithm>
#include <fstream>
#include <sstream>

#include "peer_harness.hpp"
#include "scramble.hpp"

namespace scramble_vectors_test {

using peertest::Bytes;

struct Vector {
  int line = 0;
  int method = 0;
  Bytes clear, scrambled;
};

std::vector<Vector> load_vectors() {
  std::vector<Vector> out;
  std::ifstream in(KVN_SCRAMBLE_VECTORS);
  std::string line;
  int number = 0;
  while (std::getline(in, line)) {
    ++number;
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    Vector v;
    std::string clear, scrambled;
    s >> v.method >> clear >> scrambled;
    v.line = number;
    v.clear = peertest::from_hex(clear);
    v.scrambled = peertest::from_hex(scrambled);
    out.push_back(std::move(v));
  }
  return out;
}

TEST(ScrambleVectors, EveryVectorHoldsInBothDirections) {
  auto vectors = load_vectors();
  ASSERT_FALSE(vectors.empty()) << "no vectors read from " << KVN_SCRAMBLE_VECTORS;
  for (const auto& v : vectors) {
    ASSERT_EQ(v.clear.size(), v.scrambled.size()) << "line " << v.line << ": not length-preserving";
    Bytes b = v.clear;
    kvnpeer::scramble(v.method, b);
    EXPECT_EQ(b, v.scrambled) << "line " << v.line << ": scramble";
    b = v.scrambled;
    kvnpeer::unscramble(v.method, b);
    EXPECT_EQ(b, v.clear) << "line " << v.line << ": unscramble";
  }
}

// The file must keep the cases both sides rely on, for each method.
TEST(ScrambleVectors, FileCoversEmptyOneByteFieldAndHighBytesForBothMethods) {
  auto vectors = load_vectors();
  for (int method : {0, 1}) {
    bool empty = false, one = false, field = false, high = false;
    for (const auto& v : vectors) {
      if (v.method != method) continue;
      empty |= v.clear.empty();
      one |= v.clear.size() == 1;
      field |= v.clear.size() == 31;
      high |= std::any_of(v.clear.begin(), v.clear.end(), [](std::uint8_t c) { return c >= 0x80; });
    }
    EXPECT_TRUE(empty && one && field && high) << "method " << method;
  }
}

// A side that uses the wrong method, or scrambles where it should unscramble,
// must fail: neither method is its own inverse, and they differ.
TEST(ScrambleVectors, MethodsDifferAndAreNotTheirOwnInverse) {
  for (const auto& v : load_vectors()) {
    if (v.clear.empty()) continue;
    Bytes other = v.clear;
    kvnpeer::scramble(1 - v.method, other);
    EXPECT_NE(other, v.scrambled) << "line " << v.line;
    Bytes twice = v.scrambled;
    kvnpeer::scramble(v.method, twice);
    EXPECT_NE(twice, v.clear) << "line " << v.line;
  }
}

TEST(ScrambleVectors, MethodOutsideZeroAndOneUsesMethodZero) {
  Bytes a = {'t', 'o', 'l', 'k', 0, 0x80, 0xff}, b = a;
  kvnpeer::scramble(0, a);
  kvnpeer::scramble(7, b);
  EXPECT_EQ(a, b);
}

}  // namespace scramble_vectors_test
