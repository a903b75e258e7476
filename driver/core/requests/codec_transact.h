/* Codec of the transaction request: commit or rollback (11). Called by the transaction
 * core (transact.cpp). */
#pragma once

#include "codec.h"

struct codec_transact_args {
  uint16_t completion; /* SQL_COMMIT or SQL_ROLLBACK */
};

struct codec_transact_reply {
  codec_status status;
};

/* Body: u16 completion type. */
[[nodiscard]] int32_t codec_transact_encode(msdrv_bytebuf* b, const codec_transact_args* a);
/* The status header; CODEC_E_SHORT (error flag 0xFFFF) when it is malformed. */
[[nodiscard]] int32_t codec_transact_decode(wire_reader* r, const codec_conv* conv, codec_transact_reply* out);
