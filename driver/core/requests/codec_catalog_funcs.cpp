/* Encoder and decoders of the catalog requests: one body form for all ten, one record
 * reader driven by each reply's field layout. */
#include "codec_catalog_funcs.h"

#include <string.h>

int32_t codec_catalog_funcs_encode(msdrv_bytebuf* b, const codec_conv* conv, const codec_catalog_args* a) {
  // A count outside 0 to CODEC_CATALOG_MAX_NAMES is refused before any byte is written, so names
  // is never read past its six entries; a count of 0 sends only the two u32 fields.
  if (a->count < 0 || a->count > CODEC_CATALOG_MAX_NAMES) return CODEC_E_CONVERT;
  for (int32_t i = 0; i < a->count; i++)
    if (int32_t rc = codec_put_string(b, conv, a->names[i], -1)) return rc;
  if (int32_t rc = codec_put_u32(b, a->max_rows)) return rc;
  return codec_put_u32(b, a->timeout);
}

int32_t codec_catalog_funcs_decode(wire_reader* r, const codec_conv* conv, codec_catalog_reply* out) {
  wire_reader_init(&out->records, nullptr, 0);
  if (int32_t rc = codec_decode_status(r, conv, &out->status)) return rc;
  codec_take_rest(r, &out->records);
  return CODEC_OK;
}

int32_t codec_catalog_funcs_decode_record(wire_reader* r, const codec_conv* conv, const char* layout,
                                          codec_catalog_field* fields) {
  // strnlen stops at CODEC_CATALOG_MAX_FIELDS + 1, so a layout of 17 or more characters gives 17
  // and is refused without scanning further; fields must have room for n entries.
  const int32_t n = static_cast<int32_t>(strnlen(layout, CODEC_CATALOG_MAX_FIELDS + 1));
  if (n > CODEC_CATALOG_MAX_FIELDS) return CODEC_E_SHORT;
  for (int32_t i = 0; i < n; i++) {
    codec_catalog_field* f = &fields[i];
    // Each field is cleared before its read, so on an early CODEC_E_SHORT the failing field is
    // blank while fields after it are left as they were.
    f->text = nullptr;
    f->length = 0;
    f->number = 0;
    if (layout[i] == 's') {
      int32_t raw = 0;
      if (!codec_get_string(r, conv, &f->text, &raw, &f->length)) return CODEC_E_SHORT;
      // A NULL text always pairs with length 0.
      if (!f->text) f->length = 0;
    } else if (layout[i] == 'h') {
      uint16_t v = 0;
      if (!wire_get_u16(r, &v)) return CODEC_E_SHORT;
      f->number = v;
    } else if (layout[i] == 'w') {
      if (!wire_get_u32(r, &f->number)) return CODEC_E_SHORT;
    } else {
      // Any layout character other than s, h or w also ends the record with CODEC_E_SHORT.
      return CODEC_E_SHORT;
    }
  }
  return CODEC_OK;
}
