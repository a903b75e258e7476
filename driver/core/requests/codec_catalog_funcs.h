/* Codec of the catalog requests (special columns 14, statistics 15, primary keys 16, foreign
 * keys 17, column privileges 18, tables 21, columns 22, table privileges 23, procedures 24,
 * procedure columns 25). Called by the catalog cores (driver/core/statement/catalog/catalog.cpp). */
#pragma once

#include "codec.h"

/* Longest list of name strings a catalog body carries (foreign keys: both sides). */
constexpr int32_t CODEC_CATALOG_MAX_NAMES = 6;
/* Most fields a reply record has (statistics). */
constexpr int32_t CODEC_CATALOG_MAX_FIELDS = 16;

struct codec_catalog_args {
  const char* names[CODEC_CATALOG_MAX_NAMES]; /* NUL-terminated; NULL sends an empty string */
  int32_t count;
  uint32_t max_rows;
  uint32_t timeout;
};

struct codec_catalog_reply {
  codec_status status;
  wire_reader records; /* the records after the header */
};

/* One field of a reply record: a string (text NULL when empty) or a number. */
struct codec_catalog_field {
  const char* text;
  int32_t length; /* of the converted text */
  uint32_t number;
};

/* Body: the names, each NUL-terminated and converted; u32 maximum rows; u32 time-out. */
[[nodiscard]] int32_t codec_catalog_funcs_encode(msdrv_bytebuf* b, const codec_conv* conv, const codec_catalog_args* a);
/* The status header; the records reader covers the rest of the reply. */
[[nodiscard]] int32_t codec_catalog_funcs_decode(wire_reader* r, const codec_conv* conv, codec_catalog_reply* out);
/* One record laid out by layout ('s' string, 'h' u16, 'w' u32; at most
 * CODEC_CATALOG_MAX_FIELDS characters): CODEC_OK, or CODEC_E_SHORT for a record cut by the
 * reply's end (the caller stops there). */
[[nodiscard]] int32_t codec_catalog_funcs_decode_record(wire_reader* r, const codec_conv* conv, const char* layout,
                                                        codec_catalog_field* fields);
