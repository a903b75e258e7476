// The two login-field scrambling methods and their inverses; see
// peer/SCRAMBLING.md for the definition these functions follow byte by byte.
#include "scramble.hpp"

#include <cstddef>

namespace kvnpeer {
namespace {

std::uint8_t rotl8(std::uint8_t v, unsigned n) {
  n &= 7;
  return static_cast<std::uint8_t>(v << n | v >> ((8 - n) & 7));
}

std::uint8_t rotr8(std::uint8_t v, unsigned n) { return rotl8(v, 8 - (n & 7)); }

// Method 0: rotate each byte left by 3, then add a position-dependent offset.
std::uint8_t offset0(std::size_t i) { return static_cast<std::uint8_t>(0xA7 + 29 * i); }

// Method 1: xor with a chain value taken from the previous scrambled byte, then
// rotate left by 1 + i % 7; one changed byte changes every byte after it.
constexpr std::uint8_t kChainStart = 0x6D;
constexpr std::uint8_t kChainStep = 0x3B;
unsigned rotation1(std::size_t i) { return 1 + i % 7; }

}  // namespace

void scramble(int method, std::span<std::uint8_t> bytes) {
  if (method == 1) {
    std::uint8_t chain = kChainStart;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      bytes[i] = rotl8(static_cast<std::uint8_t>(bytes[i] ^ chain), rotation1(i));
      chain = static_cast<std::uint8_t>(bytes[i] + kChainStep);
    }
    return;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = static_cast<std::uint8_t>(rotl8(bytes[i], 3) + offset0(i));
}

void unscramble(int method, std::span<std::uint8_t> bytes) {
  if (method == 1) {
    std::uint8_t chain = kChainStart;
    for (std::size_t i = 0; i < bytes.size(); ++i) {
      std::uint8_t scrambled = bytes[i];
      bytes[i] = static_cast<std::uint8_t>(rotr8(scrambled, rotation1(i)) ^ chain);
      chain = static_cast<std::uint8_t>(scrambled + kChainStep);
    }
    return;
  }
  for (std::size_t i = 0; i < bytes.size(); ++i) bytes[i] = rotr8(static_cast<std::uint8_t>(bytes[i] - offset0(i)), 3);
}

}  // namespace kvnpeer
