/* Encoder and decoder of the set catalog request. */
#include "codec_catalog_change.h"

int32_t codec_catalog_change_encode(msdrv_bytebuf* b, const codec_conv* conv, const codec_set_catalog_args* a) {
  if (int32_t rc = codec_put_string(b, conv, a->name, a->name_length)) return rc;
  return codec_put_u16(b, a->autocommit);
}

int32_t codec_catalog_change_decode(wire_reader* r, const codec_conv* conv, codec_set_catalog_reply* out) {
  // The lines reader is emptied first, so a reply whose status header fails to decode returns with
  // no lines left from an earlier use of out.
  wire_reader_init(&out->lines, nullptr, 0);
  if (int32_t rc = codec_decode_status(r, conv, &out->status)) return rc;
  codec_take_rest(r, &out->lines);
  return CODEC_OK;
}
