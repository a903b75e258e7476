/* Encoders and decoders of the prepare, execute, put data and free statement requests. */
#include "codec_execute.h"

#include <string.h>

#include "svcodes.h"
#include "svreq_buf.h"

namespace {

/* Chains codec results: the first failure stays. */
struct chain {
  // The first non-OK code is kept and every later one is ignored.
  int32_t rc = CODEC_OK;
  // Every call in a << chain is still evaluated after a failure, so encoders keep appending; C++17
  // sequences the operands left to right, so the bytes go out in the written order.
  chain& operator<<(int32_t next) {
    if (rc == CODEC_OK) rc = next;
    return *this;
  }
};

// The reads are wrapped to return int32_t so they combine with && in the decoders below.
int32_t get_u16(wire_reader* r, uint16_t* v) { return wire_get_u16(r, v); }
int32_t get_u32(wire_reader* r, uint32_t* v) { return wire_get_u32(r, v); }

/* A value: raw bytes for the binary codes, else a string of at most length bytes. */
int32_t put_value(msdrv_bytebuf* b, const codec_conv* conv, int32_t convert, uint32_t code, const void* data,
                  int32_t length) {
  // Raw codes append their bytes unchanged; a NULL pointer or a length of 0 or less appends
  // nothing.
  if (codec_execute_raw_code(code)) {
    if (!data || length <= 0) return CODEC_OK;
    return dbuf_append(b, data, length) ? CODEC_OK : CODEC_E_MEMORY;
  }
  const char* text = static_cast<const char*>(data);
  // Text is cut at the first NUL within length: "ab\0cd" with length 5 gives n 2.
  const int32_t n = text && length > 0 ? static_cast<int32_t>(strnlen(text, static_cast<size_t>(length))) : 0;
  // With convert 0 no converter is passed, so the text goes without codeset conversion.
  return codec_put_string(b, convert ? conv : nullptr, text, n);
}

/* The length a value takes on the wire, before any codeset conversion. */
uint32_t value_length(uint32_t code, const void* data, int32_t length) {
  // This follows the same cut as put_value, so the length field matches the unconverted bytes of
  // the value.
  if (!data || length <= 0) return 0;
  if (codec_execute_raw_code(code)) return static_cast<uint32_t>(length);
  return static_cast<uint32_t>(strnlen(static_cast<const char*>(data), static_cast<size_t>(length)));
}

}  // namespace

int32_t codec_execute_raw_code(uint32_t code) {
  // These are the three codes whose values travel as raw bytes.
  return code == SVTYPE_BULK || code == SVTYPE_BLOB || code == SVTYPE_EXT_BULK;
}

int32_t codec_execute_encode_prepare(msdrv_bytebuf* b, const codec_conv* conv, const codec_prepare_args* a) {
  chain c;
  // The fields go in body order; the second is always an empty string, whatever the arguments
  // hold.
  c << codec_put_u16(b, a->exec_direct) << codec_put_string(b, conv, "", 0) << codec_put_u32(b, a->stmt_id)
    << codec_put_string(b, conv, a->cursor_name, -1) << codec_put_u32(b, a->cursor_type)
    << codec_put_u32(b, a->concurrency) << codec_put_u16(b, a->async_enable) << codec_put_u32(b, a->isolation)
    << codec_put_u32(b, a->query_timeout) << codec_put_string(b, conv, a->sql, a->sql_length);
  return c.rc;
}

int32_t codec_execute_decode_prepare(wire_reader* r, const codec_conv* conv, codec_prepare_reply* out) {
  // Clearing first leaves message NULL and message_length 0 when no refusal is read.
  memset(out, 0, sizeof *out);
  uint32_t id = 0;
  uint16_t parse = 0, params = 0, cols = 0;
  // The fixed head is u32 id, then u16 parse status, action, update mode, parameter count and
  // column count; any cut field gives CODEC_E_SHORT.
  if (!get_u32(r, &id) || !get_u16(r, &parse) || !get_u16(r, &out->action) || !get_u16(r, &out->update_mode) ||
      !get_u16(r, &params) || !get_u16(r, &cols))
    return CODEC_E_SHORT;
  // The casts read the wire values as signed, so 0xFFFFFFFF becomes -1 and 0xFFFFFFFE becomes -2.
  out->stmt_id = static_cast<int32_t>(id);
  out->parse_status = static_cast<int16_t>(parse);
  out->param_count = static_cast<int16_t>(params);
  out->column_count = static_cast<int16_t>(cols);
  // A message follows only for a negative parse status or count, or for id -1; an id of -2 alone
  // reads no message.
  if (out->parse_status < 0 || out->param_count < 0 || out->column_count < 0 || out->stmt_id == -1) {
    if (!codec_get_string(r, conv, &out->message, &out->message_length, nullptr)) return CODEC_E_SHORT;
  }
  return CODEC_OK;
}

int32_t codec_execute_decode_param(wire_reader* r, const codec_conv* conv, codec_item_desc* out) {
  memset(out, 0, sizeof *out);
  // The && chain stops at the first cut field; the parameter order is table, name, function,
  // function type, iotype, code, p1 to p4, size, nullable.
  const int32_t ok = codec_get_string(r, conv, &out->table, nullptr, nullptr) &&
                     codec_get_string(r, conv, &out->name, nullptr, nullptr) &&
                     codec_get_string(r, conv, &out->function, nullptr, nullptr) && get_u16(r, &out->function_type) &&
                     get_u16(r, &out->iotype) && get_u32(r, &out->code) && get_u32(r, &out->p1) &&
                     get_u32(r, &out->p2) && get_u32(r, &out->p3) && get_u32(r, &out->p4) && get_u32(r, &out->size) &&
                     get_u16(r, &out->nullable);
  return ok ? CODEC_OK : CODEC_E_SHORT;
}

int32_t codec_execute_decode_column(wire_reader* r, const codec_conv* conv, codec_item_desc* out) {
  memset(out, 0, sizeof *out);
  // A column sends name before table and has no function or function type, so those stay NULL and
  // 0 from the memset.
  const int32_t ok = codec_get_string(r, conv, &out->name, nullptr, nullptr) &&
                     codec_get_string(r, conv, &out->table, nullptr, nullptr) && get_u16(r, &out->iotype) &&
                     get_u32(r, &out->code) && get_u32(r, &out->p1) && get_u32(r, &out->p2) && get_u32(r, &out->p3) &&
                     get_u32(r, &out->p4) && get_u32(r, &out->size) && get_u16(r, &out->nullable);
  return ok ? CODEC_OK : CODEC_E_SHORT;
}

int32_t codec_execute_skip_string(wire_reader* r) {
  const char* s = nullptr;
  int32_t n = 0;
  // The string is read without conversion and dropped; only a cut string fails.
  return wire_get_string(r, &s, &n) ? CODEC_OK : CODEC_E_SHORT;
}

namespace {

/* A parameter value after its length field; the field is patched after the value when a
 * conversion changed the length (all but the raw codes carry a terminator not counted). */
int32_t put_length_and_value(msdrv_bytebuf* b, const codec_conv* conv, int32_t convert, uint32_t code, const void* data,
                             int32_t length) {
  chain c;
  // The length field's place is kept as an offset and turned into a pointer only after the value
  // has been appended.
  const int32_t at = b->length;
  c << codec_put_u32(b, value_length(code, data, length));
  if (c.rc != CODEC_OK) return c.rc;
  const int32_t start = b->length;
  c << put_value(b, conv, convert, code, data, length);
  if (c.rc != CODEC_OK) return c.rc;
  // Raw codes keep the length written first, since nothing changed their bytes.
  if (!codec_execute_raw_code(code)) {
    // The bytes written less one for the uncounted terminator: text converted to 4 bytes plus its
    // NUL writes 5, so the field becomes 4; it is stored most significant byte first.
    const uint32_t sent = static_cast<uint32_t>(b->length - start - 1);
    uint8_t* f = b->data + at;
    f[0] = static_cast<uint8_t>(sent >> 24);
    f[1] = static_cast<uint8_t>(sent >> 16);
    f[2] = static_cast<uint8_t>(sent >> 8);
    f[3] = static_cast<uint8_t>(sent);
  }
  return CODEC_OK;
}

}  // namespace

int32_t codec_execute_encode_execute(msdrv_bytebuf* b, const codec_conv* conv, const codec_execute_args* a) {
  chain c;
  // The fields go in body order, beginning with the cursor name.
  c << codec_put_string(b, conv, a->cursor_name, -1) << codec_put_u32(b, a->stmt_id) << codec_put_u32(b, a->cursor_type)
    << codec_put_u32(b, a->concurrency) << codec_put_u16(b, a->action) << codec_put_u32(b, a->record_count)
    << codec_put_u32(b, a->max_rows) << codec_put_u32(b, a->query_timeout);
  return c.rc;
}

int32_t codec_execute_encode_param(msdrv_bytebuf* b, const codec_conv* conv, int32_t convert,
                                   const codec_param_record* p) {
  // Only CODEC_PARAM_VALUE records send their data; NULL and at-execution records send length 0.
  const void* data = p->value_flag == CODEC_PARAM_VALUE ? p->data : nullptr;
  const int32_t length = data ? p->length : 0;
  chain c;
  c << codec_put_u16(b, p->value_flag) << codec_put_u16(b, p->iotype) << codec_put_u16(b, p->code)
    << codec_put_u16(b, p->number);
  if (c.rc != CODEC_OK) return c.rc;
  return put_length_and_value(b, conv, convert, p->code, data, length);
}

int32_t codec_execute_decode_execute(wire_reader* r, const codec_conv* conv, codec_execute_reply* out) {
  memset(out, 0, sizeof *out);
  if (int32_t rc = codec_decode_status(r, conv, &out->status)) return rc;
  // An error or data-needed reply ends after its header, so the other reply fields stay zero.
  if (out->status.error_flag || out->status.data_needed) return CODEC_OK;
  const int32_t ok = get_u16(r, &out->lock_flag) && get_u16(r, &out->module) && get_u32(r, &out->row_count) &&
                     get_u32(r, &out->column_count) &&
                     codec_get_string(r, conv, &out->cursor_name, &out->cursor_name_length, nullptr);
  return ok ? CODEC_OK : CODEC_E_SHORT;
}

int32_t codec_execute_decode_output(wire_reader* r, const codec_conv* conv, uint16_t* code, const char** text,
                                    int32_t* length) {
  *text = nullptr;
  *length = 0;
  if (!get_u16(r, code)) return CODEC_E_SHORT;
  int32_t converted = 0;
  if (!codec_get_string(r, conv, text, nullptr, &converted)) return CODEC_E_SHORT;
  *length = *text ? converted : 0;
  return CODEC_OK;
}

int32_t codec_execute_encode_put_data(msdrv_bytebuf* b, const codec_conv* conv, int32_t convert,
                                      const codec_put_data_args* a) {
  // Only CODEC_PIECE_DATA sends its data; NULL and end pieces send length 0.
  const void* data = a->kind == CODEC_PIECE_DATA ? a->data : nullptr;
  const int32_t length = data ? a->length : 0;
  chain c;
  c << codec_put_u32(b, a->stmt_id) << codec_put_u16(b, a->kind) << codec_put_u16(b, a->code)
    << codec_put_u16(b, a->number) << codec_put_u32(b, 0);
  if (c.rc != CODEC_OK) return c.rc;
  return put_length_and_value(b, conv, convert, a->code, data, length);
}

int32_t codec_execute_encode_free_stmt(msdrv_bytebuf* b, const codec_free_stmt_args* a) {
  chain c;
  // The body is u32 id and u16 drop flag.
  c << codec_put_u32(b, a->stmt_id) << codec_put_u16(b, a->drop);
  return c.rc;
}

int32_t codec_execute_decode_status(wire_reader* r, const codec_conv* conv, codec_status* out) {
  // This only forwards to codec_decode_status.
  return codec_decode_status(r, conv, out);
}
