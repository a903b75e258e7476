/* The pieces every request codec shares: request strings through the converter, reply
 * strings and settings lines off the length-checked reader, and the reply status header. */
#include "codec.h"

#include <string.h>

#include "svreq_buf.h"

namespace {

/* The bytes of text a request carries: up to a NUL, at most length when it is positive. */
int32_t text_bytes(const char* text, int32_t length) {
  if (length < 0) return static_cast<int32_t>(strlen(text));
  return static_cast<int32_t>(strnlen(text, static_cast<size_t>(length)));
}

bool converts(const codec_conv* conv) { return conv && conv->fn; }

}  // namespace

int32_t codec_put_string(msdrv_bytebuf* b, const codec_conv* conv, const char* text, int32_t length) {
  const uint8_t nul = 0;
  if (!text || !*text || length == 0) return dbuf_append(b, &nul, 1) ? CODEC_OK : CODEC_E_MEMORY;
  const char* bytes = text;
  int32_t n = text_bytes(text, length);
  if (converts(conv) && n > 0 && !conv->fn(conv->context, CODEC_TO_SERVER, text, n, &bytes, &n)) return CODEC_E_CONVERT;
  return dbuf_append(b, bytes, n) && dbuf_append(b, &nul, 1) ? CODEC_OK : CODEC_E_MEMORY;
}

int32_t codec_put_u16(msdrv_bytebuf* b, uint16_t v) { return dbuf_append_u16(b, v) ? CODEC_OK : CODEC_E_MEMORY; }

int32_t codec_put_u32(msdrv_bytebuf* b, uint32_t v) { return dbuf_append_u32(b, v) ? CODEC_OK : CODEC_E_MEMORY; }

int32_t codec_get_string(wire_reader* r, const codec_conv* conv, const char** text, int32_t* length,
                         int32_t* converted) {
  const char* s = nullptr;
  int32_t n = 0;
  *text = nullptr;
  if (length) *length = 0;
  if (converted) *converted = 0;
  if (!wire_get_string(r, &s, &n)) return 0;
  if (length) *length = n;
  if (n == 0) return 1;
  if (converts(conv)) {
    const char* out = nullptr;
    int32_t c = 0;
    if (!conv->fn(conv->context, CODEC_TO_CLIENT, s, n, &out, &c)) return 1;
    *text = out;
    if (converted) *converted = c;
  } else {
    *text = s;
    if (converted) *converted = n;
  }
  return 1;
}

int32_t codec_next_line(wire_reader* r, const codec_conv* conv, const char** line, int32_t* length) {
  while (wire_remaining(r) > 0) {
    const char* text = nullptr;
    int32_t converted = 0;
    if (!codec_get_string(r, conv, &text, nullptr, &converted)) break;
    if (!text) continue;
    *line = text;
    if (length) *length = converted;
    return 1;
  }
  *line = nullptr;
  if (length) *length = 0;
  return 0;
}

int32_t codec_decode_status(wire_reader* r, const codec_conv* conv, codec_status* out) {
  memset(out, 0, sizeof *out);
  const int32_t ok = wire_get_u16(r, &out->error_flag) && wire_get_u16(r, &out->sqlcode) &&
                     wire_get_u16(r, &out->server_error) && wire_get_u16(r, &out->data_needed) &&
                     codec_get_string(r, conv, &out->message, &out->message_length, nullptr);
  if (!ok) {
    /* Too short, or a message that runs to the reply's end: no header to believe. */
    memset(out, 0, sizeof *out);
    out->error_flag = CODEC_STATUS_MALFORMED;
    return CODEC_E_SHORT;
  }
  return CODEC_OK;
}

void codec_take_rest(wire_reader* r, wire_reader* rest) {
  const uint8_t* bytes = nullptr;
  const int32_t n = wire_remaining(r);
  wire_get_bytes(r, n, &bytes);
  wire_reader_init(rest, bytes, n);
}
