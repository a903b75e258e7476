/* Encoders and decoders of the session requests: connect, disconnect, echo, server trace.
 * No connection record, no diagnostics: the cores post what a result code means. */
#include "codec_session.h"

#include <string.h>

namespace {

constexpr char kErrorReply[] = "ERROR=";
constexpr int32_t kErrorReplyLength = static_cast<int32_t>(sizeof kErrorReply - 1);
/* The fixed words of the connect request after the async mode. */
constexpr uint16_t kConnectWords[] = {10, 20, 1};

}  // namespace

int32_t codec_session_encode_connect(msdrv_bytebuf* b, const codec_conv* conv, const codec_connect_args* a) {
  if (int32_t rc = codec_put_string(b, conv, a->login, -1)) return rc;
  if (int32_t rc = codec_put_u16(b, a->async)) return rc;
  for (uint16_t w : kConnectWords)
    if (int32_t rc = codec_put_u16(b, w)) return rc;
  if (int32_t rc = codec_put_u32(b, a->client_id)) return rc;
  return codec_put_string(b, conv, a->info, -1);
}

int32_t codec_session_decode_connect(wire_reader* r, const codec_conv* conv, codec_connect_reply* out) {
  memset(out, 0, sizeof *out);
  const int32_t length = wire_remaining(r);
  const uint8_t* start = r->data ? r->data + r->pos : nullptr;
  if (length > kErrorReplyLength && memcmp(start, kErrorReply, kErrorReplyLength) == 0) {
    /* The message runs to its NUL or to the reply's end, whichever comes first. */
    const char* m = reinterpret_cast<const char*>(start) + kErrorReplyLength;
    out->refused = 1;
    out->message = m;
    out->message_length = static_cast<int32_t>(strnlen(m, static_cast<size_t>(length - kErrorReplyLength)));
    wire_skip(r, length);
    return CODEC_OK;
  }
  if (length == 0) return CODEC_E_SHORT;
  if (!codec_get_string(r, conv, &out->version, nullptr, &out->version_length) ||
      !wire_get_u16(r, &out->comm_version) || !wire_get_u16(r, &out->word2)) {
    /* A reply too short for its version text and words is no connect reply. */
    out->version = nullptr;
    out->version_length = 0;
    return CODEC_E_SHORT;
  }
  codec_take_rest(r, &out->lines);
  return CODEC_OK;
}

int32_t codec_session_encode_disconnect(msdrv_bytebuf* b) {
  (void)b;
  return CODEC_OK;
}

int32_t codec_session_decode_disconnect(wire_reader* r, codec_disconnect_reply* out) {
  return wire_get_u16(r, &out->status) ? CODEC_OK : CODEC_E_SHORT;
}

int32_t codec_session_encode_echo(msdrv_bytebuf* b, const codec_conv* conv, const char* text) {
  return codec_put_string(b, conv, text, -1);
}

int32_t codec_session_encode_server_trace(msdrv_bytebuf* b, const codec_conv* conv, const codec_server_trace_args* a) {
  if (int32_t rc = codec_put_u16(b, a->level)) return rc;
  return codec_put_string(b, conv, a->file, -1);
}
