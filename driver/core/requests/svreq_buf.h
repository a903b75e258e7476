/* The growable byte buffer request bodies are built in (svreq_buf.cpp). Apart from the
 * session header so that the codecs, and the fuzz target that runs them, need nothing of
 * the driver's records. */
#pragma once

#include "kvn/base.h"

struct msdrv_bytebuf {
  uint8_t* data;
  int32_t length;
  int32_t capacity;
};

/* A buffer; with first_size >= 1 it grows once by that much. NULL without memory. */
[[nodiscard]] msdrv_bytebuf* dbuf_create(int32_t first_size);
void dbuf_free(msdrv_bytebuf* b);
void dbuf_get(const msdrv_bytebuf* b, uint8_t** data, int32_t* length);
/* n >= 0: the length becomes the smaller of n and the length; negative: 0. */
void dbuf_truncate(msdrv_bytebuf* b, int32_t n);
/* Room for n more bytes: capacity 1024 below that, else the needed size times 1.5. A
 * failed reallocation leaves the buffer empty without data. 1 or 0. */
[[nodiscard]] int32_t dbuf_grow(msdrv_bytebuf* b, int32_t n);
[[nodiscard]] int32_t dbuf_append(msdrv_bytebuf* b, const void* data, int32_t n);
[[nodiscard]] int32_t dbuf_append_u16(msdrv_bytebuf* b, uint16_t v); /* big-endian */
[[nodiscard]] int32_t dbuf_append_u32(msdrv_bytebuf* b, uint32_t v);
