/* Encoders and decoders of the fetch-next and fetch-scroll requests. */
#include "codec_fetch.h"

#include <string.h>

int32_t codec_fetch_encode_next(msdrv_bytebuf* b, const codec_fetch_next_args* a) {
  if (const int32_t rc = codec_put_u32(b, a->stmt_id)) return rc;
  return codec_put_u32(b, a->count);
}

int32_t codec_fetch_encode_scroll(msdrv_bytebuf* b, const codec_fetch_scroll_args* a) {
  int32_t rc = CODEC_OK;
  // Each put runs only while rc is still 0, so the first failure ends the body and is returned.
  if (!rc) rc = codec_put_u32(b, a->stmt_id);
  if (!rc) rc = codec_put_u16(b, a->orientation);
  if (!rc) rc = codec_put_u16(b, a->use_bookmarks);
  // The cast keeps the bit pattern, so offset -1 goes out as 0xFFFFFFFF.
  if (!rc) rc = codec_put_u32(b, static_cast<uint32_t>(a->offset));
  if (!rc) rc = codec_put_u32(b, a->rowset_size);
  if (!rc) rc = codec_put_u32(b, a->cursor_type);
  if (!rc) rc = codec_put_u32(b, a->concurrency);
  if (!rc) rc = codec_put_u32(b, a->columns);
  // The column numbers are generated here, not taken from the arguments: columns 3 writes 1, 2, 3,
  // and columns 0 writes none.
  for (uint32_t i = 1; !rc && i <= a->columns; i++) rc = codec_put_u32(b, i);
  if (!rc) rc = codec_put_u32(b, a->max_rows);
  return rc;
}

namespace {

/* Header, two counts, records: shared by both replies. */
int32_t decode_records(wire_reader* r, const codec_conv* conv, codec_status* status, uint32_t* a, uint32_t* b,
                       const uint8_t** records, int32_t* length) {
  *a = *b = 0;
  *records = nullptr;
  *length = 0;
  // Any failure of the status header is reported as CODEC_E_SHORT.
  if (codec_decode_status(r, conv, status) != CODEC_OK) return CODEC_E_SHORT;
  // An error reply ends at its header, leaving both counts 0 and no records.
  if (status->error_flag) return CODEC_OK;
  if (!wire_get_u32(r, a) || !wire_get_u32(r, b)) return CODEC_E_SHORT;
  *length = wire_remaining(r);
  if (*length > 0 && !wire_get_bytes(r, *length, records)) return CODEC_E_SHORT;
  return CODEC_OK;
}

}  // namespace

int32_t codec_fetch_decode_next(wire_reader* r, const codec_conv* conv, codec_fetch_next_reply* out) {
  memset(out, 0, sizeof *out);
  // first_row and count take the two u32 in that order.
  return decode_records(r, conv, &out->status, &out->first_row, &out->count, &out->records, &out->length);
}

int32_t codec_fetch_decode_scroll(wire_reader* r, const codec_conv* conv, codec_fetch_scroll_reply* out) {
  memset(out, 0, sizeof *out);
  // current_record and last_record take the same two u32 slots as the fetch-next counts.
  return decode_records(r, conv, &out->status, &out->current_record, &out->last_record, &out->records, &out->length);
}
