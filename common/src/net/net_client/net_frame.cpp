/* The frame codec: header bytes to fields and back, with the length checks every reader
 * and writer of frames relies on. Pure functions; the channel pushes the messages. */
#include "net_frame.h"

#include "wire.h"

int32_t net_frame_decode_header(const uint8_t* bytes, net_frame_header* out) {
  wire_reader r;
  wire_reader_init(&r, bytes, NET_FRAME_HEADER_SIZE);
  uint8_t reserved;
  wire_get_u32(&r, &out->length);
  wire_get_u8(&r, &out->type);
  wire_get_u8(&r, &reserved); /* not checked on receipt */
  wire_get_u16(&r, &out->code);
  if (out->length < NET_FRAME_HEADER_SIZE) return NET_E_FRAME_LENGTH;
  if (out->length > static_cast<uint32_t>(NET_FRAME_MAX_LENGTH)) return NET_E_FRAME_TOO_LONG;
  return 0;
}

int32_t net_frame_encode_header(uint8_t* out, int64_t payload_length, uint8_t type, uint16_t code) {
  if (payload_length < 0) return NET_E_FRAME_LENGTH;
  if (payload_length > NET_FRAME_MAX_LENGTH - NET_FRAME_HEADER_SIZE) return NET_E_FRAME_TOO_LONG;
  wire_writer w;
  wire_writer_init(&w, out, NET_FRAME_HEADER_SIZE);
  wire_put_u32(&w, static_cast<uint32_t>(payload_length + NET_FRAME_HEADER_SIZE));
  wire_put_u8(&w, type);
  wire_put_u8(&w, 0);
  wire_put_u16(&w, code);
  return 0;
}
