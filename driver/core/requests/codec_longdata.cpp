/* Encoder and decoder of the long-data request. */
#include "codec_longdata.h"

#include <string.h>

int32_t codec_longdata_encode(msdrv_bytebuf* b, const codec_longdata_args* a) {
  // Each put runs only while rc is 0, so the first failure stops the body and is returned.
  int32_t rc = codec_put_u32(b, a->stmt_id);
  if (!rc) rc = codec_put_u16(b, a->fetch_kind);
  if (!rc) rc = codec_put_u32(b, a->record);
  if (!rc) rc = codec_put_u16(b, a->column);
  if (!rc) rc = codec_put_u32(b, a->checksum);
  if (!rc) rc = codec_put_u32(b, a->start);
  if (!rc) rc = codec_put_u32(b, a->length);
  return rc;
}

int32_t codec_longdata_decode(wire_reader* r, const codec_conv* conv, int32_t is_text, codec_longdata_reply* out) {
  memset(out, 0, sizeof *out);
  // Any failure of the status header is reported as CODEC_E_SHORT.
  if (codec_decode_status(r, conv, &out->status) != CODEC_OK) return CODEC_E_SHORT;
  const int32_t rest = wire_remaining(r);
  // Nothing after the header is a valid reply with data NULL and length 0.
  if (rest <= 0) return CODEC_OK;
  const uint8_t* p = nullptr;
  if (!wire_get_bytes(r, rest, &p)) return CODEC_E_SHORT;
  if (is_text) {
    // The text runs to its first NUL within the reply: 6 bytes "abc\0xy" give length 3, and the
    // bytes after the NUL are ignored.
    const void* nul = memchr(p, 0, static_cast<size_t>(rest));
    if (!nul) return CODEC_E_SHORT;
    out->length = static_cast<int32_t>(static_cast<const uint8_t*>(nul) - p);
  } else {
    out->length = rest;
  }
  // An empty value, such as a text that begins with its NUL, yields data NULL.
  out->data = out->length > 0 ? p : nullptr;
  return CODEC_OK;
}
