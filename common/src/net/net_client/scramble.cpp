/* The two scrambling methods and their inverses, byte for byte as the server implements
 * them (method 0: rotate and add a position offset; method 1: chained xor and rotate).
 * Pinned by the shared vectors in tests/vectors/scramble.txt. */
#include "scramble.h"

namespace {

inline uint8_t rotl(uint8_t x, int32_t k) { return static_cast<uint8_t>((x << k) | (x >> (8 - k))); }
inline uint8_t rotr(uint8_t x, int32_t k) { return static_cast<uint8_t>((x >> k) | (x << (8 - k))); }

/* Position offset of method 0: 0xA7 + 29 * i, modulo 256. */
inline uint8_t offset0(int32_t i) { return static_cast<uint8_t>(0xA7u + 29u * static_cast<uint32_t>(i)); }

/* Rotation of method 1 at position i: 1 to 7 bits. */
inline int32_t turn1(int32_t i) { return 1 + i % 7; }

constexpr uint8_t kChainStart = 0x6D;
constexpr uint8_t kChainStep = 0x3B;

}  // namespace

void login_scramble(int32_t method, uint8_t* bytes, int32_t n) {
  if (!bytes) return;
  if (method == 1) {
    uint8_t k = kChainStart;
    for (int32_t i = 0; i < n; i++) {
      bytes[i] = rotl(static_cast<uint8_t>(bytes[i] ^ k), turn1(i));
      k = static_cast<uint8_t>(bytes[i] + kChainStep);
    }
    return;
  }
  for (int32_t i = 0; i < n; i++) bytes[i] = static_cast<uint8_t>(rotl(bytes[i], 3) + offset0(i));
}

void login_unscramble(int32_t method, uint8_t* bytes, int32_t n) {
  if (!bytes) return;
  if (method == 1) {
    /* The chain follows the scrambled bytes, which are overwritten here: keep each first. */
    uint8_t k = kChainStart;
    for (int32_t i = 0; i < n; i++) {
      uint8_t s = bytes[i];
      bytes[i] = static_cast<uint8_t>(rotr(s, turn1(i)) ^ k);
      k = static_cast<uint8_t>(s + kChainStep);
    }
    return;
  }
  for (int32_t i = 0; i < n; i++) bytes[i] = rotr(static_cast<uint8_t>(bytes[i] - offset0(i)), 3);
}
