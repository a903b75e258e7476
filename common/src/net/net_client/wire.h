/* The one length-checked reader and writer of the wire: a cursor over bytes whose getters
 * fail, and stay failed, at the end instead of reading or writing past it. Integers are
 * big-endian. Used by the frame codec, the handshake and the request layer. */
#pragma once
#include <string.h>

#include "kvn/base.h"

/* A reader over size bytes at data. A getter that would pass the end stores 0 (or NULL)
 * in its output, marks the reader failed and returns 0; every later getter fails too. */
typedef struct wire_reader {
  const uint8_t* data;
  int32_t size;
  int32_t pos;
  int32_t failed;
} wire_reader;

static inline void wire_reader_init(wire_reader* r, const void* data, int32_t size) {
  r->data = static_cast<const uint8_t*>(data);
  r->size = data && size > 0 ? size : 0;
  r->pos = 0;
  r->failed = 0;
}

static inline int32_t wire_remaining(const wire_reader* r) { return r->failed ? 0 : r->size - r->pos; }

/* Takes n bytes (n >= 0) in place; *out points at them. */
static inline int32_t wire_get_bytes(wire_reader* r, int32_t n, const uint8_t** out) {
  if (r->failed || n < 0 || n > r->size - r->pos) {
    r->failed = 1;
    if (out) *out = nullptr;
    return 0;
  }
  if (out) *out = r->data + r->pos;
  r->pos += n;
  return 1;
}

static inline int32_t wire_skip(wire_reader* r, int32_t n) { return wire_get_bytes(r, n, nullptr); }

static inline int32_t wire_get_u8(wire_reader* r, uint8_t* out) {
  const uint8_t* p;
  if (!wire_get_bytes(r, 1, &p)) {
    *out = 0;
    return 0;
  }
  *out = p[0];
  return 1;
}

static inline int32_t wire_get_u16(wire_reader* r, uint16_t* out) {
  const uint8_t* p;
  if (!wire_get_bytes(r, 2, &p)) {
    *out = 0;
    return 0;
  }
  *out = static_cast<uint16_t>(p[0] << 8 | p[1]);
  return 1;
}

static inline int32_t wire_get_u32(wire_reader* r, uint32_t* out) {
  const uint8_t* p;
  if (!wire_get_bytes(r, 4, &p)) {
    *out = 0;
    return 0;
  }
  *out =
      static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
  return 1;
}

/* A NUL-terminated text in place: *out points at it, *length (when given) counts its bytes
 * without the NUL, and the cursor moves past the NUL. No NUL before the end fails. */
static inline int32_t wire_get_string(wire_reader* r, const char** out, int32_t* length) {
  const uint8_t* start = r->failed ? nullptr : r->data + r->pos;
  const void* nul = start ? memchr(start, 0, static_cast<size_t>(r->size - r->pos)) : nullptr;
  if (!nul) {
    r->failed = 1;
    *out = nullptr;
    if (length) *length = 0;
    return 0;
  }
  int32_t n = static_cast<int32_t>(static_cast<const uint8_t*>(nul) - start);
  *out = reinterpret_cast<const char*>(start);
  if (length) *length = n;
  r->pos += n + 1;
  return 1;
}

/* A writer into size bytes at data, with the same rule: a put that does not fit writes
 * nothing, marks the writer failed and returns 0. */
typedef struct wire_writer {
  uint8_t* data;
  int32_t size;
  int32_t pos;
  int32_t failed;
} wire_writer;

static inline void wire_writer_init(wire_writer* w, void* data, int32_t size) {
  w->data = static_cast<uint8_t*>(data);
  w->size = data && size > 0 ? size : 0;
  w->pos = 0;
  w->failed = 0;
}

/* Room for n more bytes; the address to write them at, or NULL (failed). */
static inline uint8_t* wire_reserve(wire_writer* w, int32_t n) {
  if (w->failed || n < 0 || n > w->size - w->pos) {
    w->failed = 1;
    return nullptr;
  }
  uint8_t* p = w->data + w->pos;
  w->pos += n;
  return p;
}

static inline int32_t wire_put_bytes(wire_writer* w, const void* bytes, int32_t n) {
  uint8_t* p = wire_reserve(w, n);
  if (!p) return 0;
  if (n > 0) memcpy(p, bytes, static_cast<size_t>(n));
  return 1;
}

static inline int32_t wire_put_zeros(wire_writer* w, int32_t n) {
  uint8_t* p = wire_reserve(w, n);
  if (!p) return 0;
  if (n > 0) memset(p, 0, static_cast<size_t>(n));
  return 1;
}

static inline int32_t wire_put_u8(wire_writer* w, uint8_t v) {
  uint8_t* p = wire_reserve(w, 1);
  if (!p) return 0;
  p[0] = v;
  return 1;
}

static inline int32_t wire_put_u16(wire_writer* w, uint16_t v) {
  uint8_t* p = wire_reserve(w, 2);
  if (!p) return 0;
  p[0] = static_cast<uint8_t>(v >> 8);
  p[1] = static_cast<uint8_t>(v);
  return 1;
}

static inline int32_t wire_put_u32(wire_writer* w, uint32_t v) {
  uint8_t* p = wire_reserve(w, 4);
  if (!p) return 0;
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
  return 1;
}
