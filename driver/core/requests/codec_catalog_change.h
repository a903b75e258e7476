/* Codec of the catalog change request: set catalog (13), which carries the autocommit mode
 * and answers with the settings of the new catalog. Called by connattr_requests.cpp. */
#pragma once

#include "codec.h"

struct codec_set_catalog_args {
  const char* name;
  int32_t name_length; /* bytes of name (up to a NUL); negative: the whole text */
  uint16_t autocommit;
};

struct codec_set_catalog_reply {
  codec_status status;
  wire_reader lines; /* the settings lines after the header (codec_next_line) */
};

/* Body: catalog name, u16 autocommit. */
[[nodiscard]] int32_t codec_catalog_change_encode(msdrv_bytebuf* b, const codec_conv* conv,
                                                  const codec_set_catalog_args* a);
/* The status header and the lines; CODEC_E_SHORT (no lines) when the header is malformed. */
[[nodiscard]] int32_t codec_catalog_change_decode(wire_reader* r, const codec_conv* conv, codec_set_catalog_reply* out);
