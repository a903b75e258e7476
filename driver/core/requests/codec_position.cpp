/* Encoders and decoders of the set-position, bulk-operation and cancel requests. */
#include "codec_position.h"

#include <string.h>

#include "svreq_buf.h"

namespace {

// The u32 -1 length marks NULL, both in encoded values and in a refreshed long column's total.
constexpr uint32_t kNullLength = 0xFFFFFFFFu;
constexpr uint32_t kNtsLength = 0xFFFFFFFDu; /* SQL_NTS */

// Turns the truth value of an append into CODEC_OK or CODEC_E_MEMORY.
int32_t appended(int32_t ok) { return ok ? CODEC_OK : CODEC_E_MEMORY; }

}  // namespace

int32_t codec_position_encode_setpos(msdrv_bytebuf* b, const codec_setpos_args* a) {
  int32_t rc = codec_put_u32(b, a->stmt_id);
  if (!rc) rc = codec_put_u16(b, a->operation);
  if (!rc) rc = codec_put_u16(b, a->lock);
  if (!rc) rc = codec_put_u32(b, a->columns);
  // column_numbers must hold at least columns entries.
  for (uint32_t i = 0; !rc && i < a->columns; i++) rc = codec_put_u32(b, a->column_numbers[i]);
  if (!rc) rc = codec_put_u16(b, a->single);
  if (!rc) rc = codec_put_u32(b, a->row);
  return rc;
}

int32_t codec_position_encode_bulk(msdrv_bytebuf* b, const codec_bulk_args* a) {
  int32_t rc = codec_put_u32(b, a->stmt_id);
  if (!rc) rc = codec_put_u16(b, a->operation);
  if (!rc) rc = codec_put_u32(b, a->rows);
  if (!rc) rc = codec_put_u32(b, a->columns);
  // Only the row numbers are written here; columns is just a count in the body, and the row values
  // follow through codec_position_encode_value.
  for (uint32_t i = 0; !rc && i < a->rows; i++) rc = codec_put_u32(b, a->row_numbers[i]);
  return rc;
}

int32_t codec_position_encode_value(msdrv_bytebuf* b, const codec_conv* conv, const codec_row_value* v) {
  int32_t rc = codec_put_u32(b, v->column);
  if (!rc) rc = codec_put_u16(b, v->code);
  if (rc) return rc;
  if (v->is_null) {
    // A NULL value is the -1 length followed by a single zero byte.
    if ((rc = codec_put_u32(b, kNullLength))) return rc;
    const uint8_t nul = 0;
    return appended(dbuf_append(b, &nul, 1));
  }
  if (v->binary) {
    // A negative length is sent as 0 with no bytes.
    const int32_t n = v->length > 0 ? v->length : 0;
    if ((rc = codec_put_u32(b, static_cast<uint32_t>(n)))) return rc;
    return n > 0 ? appended(dbuf_append(b, v->data, n)) : CODEC_OK;
  }
  // The text's length field is always SQL_NTS, whatever the text's size; the terminator marks its
  // end.
  if ((rc = codec_put_u32(b, kNtsLength))) return rc;
  /* An empty text is a value of its own: a lone NUL. */
  return codec_put_string(b, conv, v->length > 0 ? v->data : "", v->length > 0 ? v->length : 0);
}

int32_t codec_position_encode_cancel(msdrv_bytebuf* b, uint32_t stmt_id) { return codec_put_u32(b, stmt_id); }

int32_t codec_position_decode_count(wire_reader* r, const codec_conv* conv, codec_count_reply* out) {
  memset(out, 0, sizeof *out);
  if (codec_decode_status(r, conv, &out->status) != CODEC_OK) return CODEC_E_SHORT;
  // has_count stays 0 from the memset, so a reply with no count differs from a count of 0.
  if (out->status.error_flag || wire_remaining(r) == 0) return CODEC_OK;
  if (!wire_get_u32(r, &out->count)) return CODEC_E_SHORT;
  out->has_count = 1;
  return CODEC_OK;
}

int32_t codec_position_decode_records(wire_reader* r, const codec_conv* conv, codec_records_reply* out) {
  memset(out, 0, sizeof *out);
  if (codec_decode_status(r, conv, &out->status) != CODEC_OK) return CODEC_E_SHORT;
  if (out->status.error_flag) return CODEC_OK;
  // The records are all the bytes that remain; none leaves records NULL.
  out->length = wire_remaining(r);
  if (out->length > 0 && !wire_get_bytes(r, out->length, &out->records)) return CODEC_E_SHORT;
  return CODEC_OK;
}

int32_t codec_position_decode_refresh(wire_reader* r, const codec_conv* conv, codec_refresh_reply* out) {
  memset(out, 0, sizeof *out);
  if (codec_decode_status(r, conv, &out->status) != CODEC_OK) return CODEC_E_SHORT;
  // An error reply, or nothing after the header, leaves has_row 0.
  if (out->status.error_flag || wire_remaining(r) == 0) return CODEC_OK;
  if (!wire_get_u16(r, &out->state) || !wire_get_u32(r, &out->pointer)) return CODEC_E_SHORT;
  out->has_row = 1;
  return CODEC_OK;
}

int32_t codec_position_decode_refresh_value(wire_reader* r, const codec_conv* conv, int32_t is_long,
                                            codec_refresh_value* out) {
  memset(out, 0, sizeof *out);
  if (is_long) {
    // A long column sends only its u32 total, so text stays NULL and length 0.
    if (!wire_get_u32(r, &out->total)) return CODEC_E_SHORT;
    out->is_null = out->total == kNullLength;
    return CODEC_OK;
  }
  int32_t raw = 0, converted = 0;
  if (!codec_get_string(r, conv, &out->text, &raw, &converted)) return CODEC_E_SHORT;
  // A text returned as NULL counts as NULL; total then equals the converted length.
  out->is_null = out->text == nullptr;
  out->length = out->text ? converted : 0;
  out->total = static_cast<uint32_t>(out->length);
  return CODEC_OK;
}

int32_t codec_position_decode_cancel(wire_reader* r, const codec_conv* conv, codec_status* out) {
  // Any failure of the status header is reported as CODEC_E_SHORT.
  return codec_decode_status(r, conv, out) == CODEC_OK ? CODEC_OK : CODEC_E_SHORT;
}
