// Helpers of the request codec tests: the bytes of a literal with its NULs, and what an
// encoder writes into a fresh byte buffer. Shared by the drv_core_codec*_test files.
#pragma once

#include <stddef.h>
#include <stdint.h>

#include <string>

#include "codec.h"
#include "svreq_buf.h"

namespace codectest {

// The bytes of a literal, NULs included.
template <size_t N>
std::string B(const char (&s)[N]) {
  return std::string(s, N - 1);
}

// Encodes through fn into a fresh buffer; the bytes, or "<rc N>" when it failed.
template <typename Fn>
std::string encoded(Fn fn) {
  msdrv_bytebuf* b = dbuf_create(0);
  const int32_t rc = fn(b);
  std::string out =
      rc == CODEC_OK ? std::string(reinterpret_cast<char*>(b->data), b->length) : "<rc " + std::to_string(rc) + ">";
  dbuf_free(b);
  return out;
}

}  // namespace codectest
