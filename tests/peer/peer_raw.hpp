// A request writer, a reply reader and the status header of the peer's statement
// requests, kept apart from the kit's codecs. Shared by the peer's statement and
// positioned-operation tests.
#pragma once

#include <cstddef>
#include <cstdint>
#include <string>

#include "peer_harness.hpp"

namespace peertest {

struct W {
  Bytes b;
  W& u16(std::uint16_t v) {
    put16(b, v);
    return *this;
  }
  W& u32(std::uint32_t v) {
    put32(b, v);
    return *this;
  }
  W& str(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    b.push_back(0);
    return *this;
  }
  W& raw(const std::string& s) {
    b.insert(b.end(), s.begin(), s.end());
    return *this;
  }
};

// Reads a reply; a read past the end sets `bad` and yields zeros.
struct R {
  const Bytes& b;
  std::size_t p = 0;
  bool bad = false;
  explicit R(const Bytes& bytes) : b(bytes) {}
  bool need(std::size_t n) {
    if (p + n > b.size()) bad = true;
    return !bad;
  }
  std::uint16_t u16() {
    if (!need(2)) return 0;
    p += 2;
    return be16(b, p - 2);
  }
  std::uint32_t u32() {
    if (!need(4)) return 0;
    p += 4;
    return be32(b, p - 4);
  }
  std::string str() {
    std::size_t e = p;
    while (e < b.size() && b[e] != 0) ++e;
    if (e >= b.size()) {
      bad = true;
      return {};
    }
    std::string s(b.begin() + static_cast<std::ptrdiff_t>(p), b.begin() + static_cast<std::ptrdiff_t>(e));
    p = e + 1;
    return s;
  }
  std::string raw(std::size_t n) {
    if (!need(n)) return {};
    p += n;
    return std::string(b.begin() + static_cast<std::ptrdiff_t>(p - n), b.begin() + static_cast<std::ptrdiff_t>(p));
  }
  std::size_t left() const { return b.size() - p; }
};

struct Status {
  int error = -1, sqlcode = -1, number = -1, need = -1;
  std::string message;
};

inline Status read_status(R& r) {
  Status s;
  s.error = r.u16();
  s.sqlcode = r.u16();
  s.number = r.u16();
  s.need = r.u16();
  s.message = r.str();
  return s;
}

}  // namespace peertest
