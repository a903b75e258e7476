/* The growable byte buffer requests are built in (one per server session, for the life of a
 * connection). All memory from the accounted heap. */
#include <string.h>

#include "kvn/mssp.h"
#include "net_frame.h"
#include "svreq_buf.h"

namespace {

/* Needed sizes beyond this are refused: a frame never carries more (and 1.5 times it
 * still fits a 32-bit length). */
constexpr int64_t kMaxBufferSize = NET_FRAME_MAX_LENGTH;

}  // namespace

msdrv_bytebuf* dbuf_create(int32_t first_size) {
  msdrv_bytebuf* b = static_cast<msdrv_bytebuf*>(mssp_get(sizeof(msdrv_bytebuf)));
  if (!b) return nullptr;
  b->data = nullptr;
  b->length = 0;
  b->capacity = 0;
  if (first_size >= 1 && !dbuf_grow(b, first_size)) {
    mssp_free(b);
    return nullptr;
  }
  return b;
}

void dbuf_free(msdrv_bytebuf* b) {
  if (!b) return;
  mssp_free(b->data);
  mssp_free(b);
}

void dbuf_get(const msdrv_bytebuf* b, uint8_t** data, int32_t* length) {
  if (data) *data = b->data;
  if (length) *length = b->length;
}

void dbuf_truncate(msdrv_bytebuf* b, int32_t n) {
  if (n < 0) n = 0;
  if (n < b->length) b->length = n;
}

int32_t dbuf_grow(msdrv_bytebuf* b, int32_t n) {
  const int64_t needed = static_cast<int64_t>(b->length) + (n > 0 ? n : 0);
  if (n < 0 || needed > kMaxBufferSize) return 0;
  const int64_t capacity = needed < 1024 ? 1024 : needed * 3 / 2;
  void* data = mssp_reget(b->data, capacity);
  if (!data) {
    /* The old block went with the failed resize. */
    b->data = nullptr;
    b->length = 0;
    b->capacity = 0;
    return 0;
  }
  b->data = static_cast<uint8_t*>(data);
  b->capacity = static_cast<int32_t>(capacity);
  return 1;
}

int32_t dbuf_append(msdrv_bytebuf* b, const void* data, int32_t n) {
  if (n < 0) return 0;
  if (static_cast<int64_t>(b->length) + n > b->capacity && !dbuf_grow(b, n)) return 0;
  if (n > 0) memcpy(b->data + b->length, data, static_cast<size_t>(n));
  b->length += n;
  return 1;
}

int32_t dbuf_append_u16(msdrv_bytebuf* b, uint16_t v) {
  const uint8_t bytes[2] = {static_cast<uint8_t>(v >> 8), static_cast<uint8_t>(v)};
  return dbuf_append(b, bytes, 2);
}

int32_t dbuf_append_u32(msdrv_bytebuf* b, uint32_t v) {
  const uint8_t bytes[4] = {static_cast<uint8_t>(v >> 24), static_cast<uint8_t>(v >> 16), static_cast<uint8_t>(v >> 8),
                            static_cast<uint8_t>(v)};
  return dbuf_append(b, bytes, 4);
}
