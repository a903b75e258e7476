/* Codecs of the positioned family: set position (19), bulk operation (3) and cancel (12),
 * with the row-values form both changes share. Called by driver/core/statement/position/:
 * setpos.cpp, setpos_values.cpp, bulk.cpp and cancel.cpp. */
#pragma once

#include "codec.h"

struct codec_setpos_args {
  uint32_t stmt_id;
  uint16_t operation; /* SQL_POSITION .. SQL_ADD */
  uint16_t lock;      /* SQL_LOCK_NO_CHANGE .. SQL_LOCK_UNLOCK */
  uint32_t columns;   /* entries of column_numbers */
  const uint32_t* column_numbers;
  uint16_t single; /* 1 one row, 0 the rowset */
  uint32_t row;    /* the rowset row (single), else the number of rows */
};

struct codec_bulk_args {
  uint32_t stmt_id;
  uint16_t operation;          /* SQL_ADD .. SQL_FETCH_BY_BOOKMARK */
  uint32_t rows;               /* entries of row_numbers */
  uint32_t columns;            /* values per row that follow */
  const uint32_t* row_numbers; /* 1..n for SQL_ADD, else the bookmarks */
};

/* One value of a row: NULL, raw bytes (binary codes) or text (converted, up to a NUL). */
struct codec_row_value {
  uint32_t column;
  uint16_t code;
  int32_t is_null;
  int32_t binary;
  const char* data;
  int32_t length;
};

/* The u32 of rows changed after the status header; has_count 0 when nothing follows it. */
struct codec_count_reply {
  codec_status status;
  int32_t has_count;
  uint32_t count;
};

/* Records of a rowset refresh or a bulk fetch, pointing into the reply. */
struct codec_records_reply {
  codec_status status;
  const uint8_t* records;
  int32_t length;
};

/* Head of a single-row refresh; the column values follow (codec_position_decode_refresh_value). */
struct codec_refresh_reply {
  codec_status status;
  int32_t has_row; /* 0 when nothing follows the header */
  uint16_t state;
  uint32_t pointer;
};

/* One column of a single-row refresh: long kinds a total length (NULL when 0xFFFFFFFF),
 * others a text (NULL when empty), pointing into the reply or the converter's buffers. */
struct codec_refresh_value {
  int32_t is_null;
  uint32_t total;
  const char* text;
  int32_t length;
};

/* Body: u32 id, u16 operation, u16 lock, u32 n, n x u32 columns, u16 single, u32 row. */
[[nodiscard]] int32_t codec_position_encode_setpos(msdrv_bytebuf* b, const codec_setpos_args* a);
/* Body: u32 id, u16 operation, u32 n, u32 columns, n x u32 rows. */
[[nodiscard]] int32_t codec_position_encode_bulk(msdrv_bytebuf* b, const codec_bulk_args* a);
/* u32 column, u16 code, then u32 -1 and a NUL (NULL), u32 length and the bytes (binary),
 * or u32 -3 (SQL_NTS) and the text with its NUL. */
[[nodiscard]] int32_t codec_position_encode_value(msdrv_bytebuf* b, const codec_conv* conv, const codec_row_value* v);
/* Body: u32 id. */
[[nodiscard]] int32_t codec_position_encode_cancel(msdrv_bytebuf* b, uint32_t stmt_id);

/* The status header and, unless its error flag is set, the u32 count when present.
 * CODEC_E_SHORT for a cut header or 1 to 3 bytes where the count should be. */
[[nodiscard]] int32_t codec_position_decode_count(wire_reader* r, const codec_conv* conv, codec_count_reply* out);
/* The status header and the bytes after it. */
[[nodiscard]] int32_t codec_position_decode_records(wire_reader* r, const codec_conv* conv, codec_records_reply* out);
/* The status header, then u16 state and u32 record pointer when anything follows. */
[[nodiscard]] int32_t codec_position_decode_refresh(wire_reader* r, const codec_conv* conv, codec_refresh_reply* out);
[[nodiscard]] int32_t codec_position_decode_refresh_value(wire_reader* r, const codec_conv* conv, int32_t is_long,
                                                          codec_refresh_value* out);
/* The status header alone. */
[[nodiscard]] int32_t codec_position_decode_cancel(wire_reader* r, const codec_conv* conv, codec_status* out);
