/* Codecs of the fetch requests: the next batch of records of a server cursor (4) and a
 * positioned rowset (5). Called by the fetch paging of the statement layer (fetch_page.cpp). */
#pragma once

#include "codec.h"

struct codec_fetch_next_args {
  uint32_t stmt_id;
  uint32_t count; /* records wanted */
};

/* Records point into the reply: the whole records that follow the header, back to back. */
struct codec_fetch_next_reply {
  codec_status status;
  uint32_t first_row; /* row number of the first record */
  uint32_t count;     /* records the server says it sent */
  const uint8_t* records;
  int32_t length; /* bytes after the two counts */
};

struct codec_fetch_scroll_args {
  uint32_t stmt_id;
  uint16_t orientation;   /* as SQLFetchScroll takes it */
  uint16_t use_bookmarks; /* SQL_ATTR_USE_BOOKMARKS as stored */
  int32_t offset;
  uint32_t rowset_size;
  uint32_t cursor_type;
  uint32_t concurrency;
  uint32_t columns; /* the body lists the column numbers 1..columns */
  uint32_t max_rows;
};

struct codec_fetch_scroll_reply {
  codec_status status;
  uint32_t current_record; /* row number of the rowset's first row */
  uint32_t last_record;    /* rows of the result once its end was read, else 0 */
  const uint8_t* records;
  int32_t length;
};

/* Body: u32 id, u32 count. */
[[nodiscard]] int32_t codec_fetch_encode_next(msdrv_bytebuf* b, const codec_fetch_next_args* a);
/* Body: u32 id, u16 orientation, u16 use bookmarks, u32 offset, u32 rowset size, u32 cursor
 * type, u32 concurrency, u32 n, n x u32 column numbers, u32 max rows. */
[[nodiscard]] int32_t codec_fetch_encode_scroll(msdrv_bytebuf* b, const codec_fetch_scroll_args* a);
/* The status header, then (unless the header carries the error flag) the two u32 and the
 * records. A reply whose error flag is set ends after its header: CODEC_OK with no records.
 * CODEC_E_SHORT when the header or the counts are cut. */
[[nodiscard]] int32_t codec_fetch_decode_next(wire_reader* r, const codec_conv* conv, codec_fetch_next_reply* out);
[[nodiscard]] int32_t codec_fetch_decode_scroll(wire_reader* r, const codec_conv* conv, codec_fetch_scroll_reply* out);
