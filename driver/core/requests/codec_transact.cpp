/* Encoder and decoder of the commit or rollback request. */
#include "codec_transact.h"

int32_t codec_transact_encode(msdrv_bytebuf* b, const codec_transact_args* a) {
  return codec_put_u16(b, a->completion);
}

int32_t codec_transact_decode(wire_reader* r, const codec_conv* conv, codec_transact_reply* out) {
  return codec_decode_status(r, conv, &out->status);
}
