/* Codec of the long-data request (6): a part of a long value the fetch record holds only in
 * part. Called by the fetch paging of the statement layer (fetch_page.cpp). */
#pragma once

#include "codec.h"

struct codec_longdata_args {
  uint32_t stmt_id;
  uint16_t fetch_kind; /* 0 SQLFetch, 1 SQLExtendedFetch, 2 SQLFetchScroll */
  uint32_t record;     /* row number (SQLFetch) or record pointer (the others) */
  uint16_t column;
  uint32_t checksum;
  uint32_t start;  /* 1-based byte position */
  uint32_t length; /* bytes wanted */
};

/* data points into the reply (NULL: no data), length its bytes; a text's NUL not counted. */
struct codec_longdata_reply {
  codec_status status;
  const uint8_t* data;
  int32_t length;
};

/* Body: u32 id, u16 fetch kind, u32 record, u16 column, u32 checksum, u32 start, u32 length. */
[[nodiscard]] int32_t codec_longdata_encode(msdrv_bytebuf* b, const codec_longdata_args* a);
/* The status header, then for text (is_text 1) one NUL-terminated string, taken raw (the
 * caller converts), for binary kinds the rest of the reply. CODEC_E_SHORT for a cut header
 * or a text without its NUL. */
[[nodiscard]] int32_t codec_longdata_decode(wire_reader* r, const codec_conv* conv, int32_t is_text,
                                            codec_longdata_reply* out);
