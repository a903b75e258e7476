// libFuzzer target of the client's input side: a byte stream read as frames by the channel
// (split by the socket as it comes, any lengths, with and without an expected payload
// length), greeting payloads parsed and checked, login replies parsed, and every reply
// decoder of the driver's request codecs (with and without a converter). The first input
// byte picks the target and its options; the rest is the bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

#include "codec_catalog_change.h"
#include "codec_catalog_funcs.h"
#include "codec_execute.h"
#include "codec_fetch.h"
#include "codec_longdata.h"
#include "codec_session.h"
#include "codec_position.h"
#include "codec_transact.h"
#include "handshake.h"
#include "kvn/mssp.h"
#include "net_channel.h"
#include "net_frame.h"

namespace {

// Touches every payload byte, so that a payload reaching past its buffer is caught.
uint32_t touch(const uint8_t* p, int32_t n) {
  uint32_t sum = 0;
  for (int32_t i = 0; i < n; i++) sum += p[i];
  return sum;
}

// Option bits: bits 2-3 choose the maximum receive size, bit 4 expects a 4-byte payload, and bit 5
// takes the receive buffer after each frame.
void frames(uint8_t options, const uint8_t* data, size_t size) {
  int sv[2];
  // Setup failures abort, so the fuzzer reports them as crashes instead of skipping them.
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  // The input fits the socket's buffer (max_len is far below it): write it all, then end.
  size_t done = 0;
  while (done < size) {
    ssize_t w = send(sv[1], data + done, size - done, MSG_NOSIGNAL);
    if (w <= 0) abort();
    done += static_cast<size_t>(w);
  }
  // Closing the write side gives the channel end-of-stream after the input, not a wait for more
  // bytes.
  shutdown(sv[1], SHUT_WR);
  net_channel* ch = net_channel_alloc(sv[0], sv[0]);
  if (!ch) abort();
  // Index is (options >> 2) & 3: options 0x08 gives 2, so each read takes at most 7 bytes.
  static const int32_t kRecv[4] = {0, 1, 7, 1024};
  net_channel_set_max_sizes(ch, 0, kRecv[(options >> 2) & 3]);
  const int32_t expected = (options & 0x10) ? 4 : -1;
  volatile uint32_t sink = 0;
  // At most 64 frames are read per input, which bounds the run time.
  for (int i = 0; i < 64; i++) {
    uint8_t type;
    uint16_t code;
    uint8_t* payload;
    int32_t length;
    int32_t r = net_channel_read_frame(ch, &type, &code, &payload, &length, expected);
    if (r != 1) break;
    if (length < 0 || length > NET_FRAME_MAX_LENGTH - NET_FRAME_HEADER_SIZE) abort();
    // An expected length must hold for every frame except the session abort frame, which is read
    // whole.
    if (expected >= 0 && length != expected && !(type == NET_TYPE_SESSION && code == NET_CODE_ABORT)) abort();
    sink = sink + touch(payload, length);
    if (options & 0x20) {
      uint8_t* taken = net_channel_take_recv_buffer(ch);
      if (taken) {
        // The taken buffer starts with the header, so the payload is at NET_FRAME_HEADER_SIZE. The
        // buffer is the caller's to free.
        sink = sink + touch(taken + NET_FRAME_HEADER_SIZE, length);
        mssp_free(taken);
      }
    }
  }
  net_channel_free(ch, 1);
  close(sv[1]);
}

void greeting(uint8_t options, const uint8_t* data, size_t size) {
  net_greeting g;
  // A parse failure only ends the run. A success must leave the protocol string NUL-terminated
  // within its array and security at 0 or 1.
  if (handshake_parse_greeting(data, static_cast<int32_t>(size), &g) != 0) return;
  if (strnlen(g.protocol, sizeof g.protocol) >= sizeof g.protocol) abort();
  if (g.security != 0 && g.security != 1) abort();
  handshake_check_greeting(&g, (options & 0x04) ? "tolk" : nullptr, (options >> 3) & 1);
}

void login_reply(const uint8_t* data, size_t size) {
  // Byte 0 is the type and bytes 1-2 the big-endian code; the rest is the payload.
  if (size < 3) return;
  uint32_t value;
  int32_t r = handshake_parse_login_reply(data[0], static_cast<uint16_t>(data[1] << 8 | data[2]), data + 3,
                                          static_cast<int32_t>(size - 3), &value);
  if (r != 0 && r != 1 && r != 2) abort();
  // A nonzero result is allowed only when the payload has exactly NET_LOGIN_REPLY_SIZE bytes.
  if (r != 0 && size - 3 != NET_LOGIN_REPLY_SIZE) abort();
}

// A converter that doubles every text toward the client and refuses texts starting 'x'.
int32_t doubling(void* ctx, int32_t direction, const char* text, int32_t length, const char** out,
                 int32_t* out_length) {
  // The buffer holds twice the longest accepted text plus a NUL: 65536 bytes fill up to index
  // 131071, and the NUL goes at 131072.
  static char buf[2 * (1 << 16) + 1];
  // Any request toward the server, or a length out of range, means a decoder misused the
  // converter.
  if (direction != CODEC_TO_CLIENT || length < 0 || length > (1 << 16)) abort();
  // Returning 0 drives the decoders down their refusal path.
  if (length > 0 && text[0] == 'x') return 0;
  memcpy(buf, text, static_cast<size_t>(length));
  memcpy(buf + length, text, static_cast<size_t>(length));
  buf[2 * length] = 0;
  *out = buf;
  *out_length = 2 * length;
  return 1;
}

// Every settings line must lie within its buffer and end at its NUL.
uint32_t lines(wire_reader* r, const codec_conv* conv) {
  uint32_t sum = 0;
  const char* line = nullptr;
  int32_t n = 0;
  while (codec_next_line(r, conv, &line, &n)) {
    // Each line must be non-empty, non-null and NUL-terminated exactly at its length.
    if (!line || n <= 0 || line[n] != 0) abort();
    sum += touch(reinterpret_cast<const uint8_t*>(line), n);
  }
  return sum;
}

uint32_t status(const codec_status& st) {
  if (!st.message) return st.error_flag;
  // A message that is present must have a positive length.
  if (st.message_length <= 0) abort();
  return touch(reinterpret_cast<const uint8_t*>(st.message), st.message_length);
}

void replies(uint8_t options, const uint8_t* data, size_t size) {
  wire_reader r;
  wire_reader_init(&r, data, static_cast<int32_t>(size));
  codec_conv doubler = {doubling, nullptr};
  // Bit 7 adds the converter. It is also the top bit of the case 7 sub-choice, so options 0xFF
  // takes the cancel decoder with a converter.
  const codec_conv* conv = (options & 0x80) ? &doubler : nullptr;
  volatile uint32_t sink = 0;
  switch ((options >> 2) & 7) {
    case 0: {
      codec_connect_reply out;
      if (codec_session_decode_connect(&r, conv, &out) != CODEC_OK) return;
      if (out.refused) {
        sink = sink + touch(reinterpret_cast<const uint8_t*>(out.message), out.message_length);
        return;
      }
      if (out.version) sink = sink + touch(reinterpret_cast<const uint8_t*>(out.version), out.version_length);
      sink = sink + lines(&out.lines, conv);
      break;
    }
    case 1: {
      codec_disconnect_reply out;
      if (codec_session_decode_disconnect(&r, &out) == CODEC_OK) sink = sink + out.status;
      break;
    }
    case 2: {
      codec_transact_reply out;
      codec_transact_decode(&r, conv, &out);
      sink = sink + status(out.status);
      break;
    }
    case 3: {
      codec_set_catalog_reply out;
      codec_catalog_change_decode(&r, conv, &out);
      sink = sink + status(out.status) + lines(&out.lines, conv);
      break;
    }
    case 4: {
      // A prepare reply with its descriptions, as the prepare core reads it.
      codec_prepare_reply head;
      if (codec_execute_decode_prepare(&r, conv, &head) != CODEC_OK) break;
      if (head.message) sink = sink + touch(reinterpret_cast<const uint8_t*>(head.message), head.message_length);
      codec_item_desc d;
      // A zero or negative param_count decodes nothing.
      for (int16_t i = 0; i < head.param_count && codec_execute_decode_param(&r, conv, &d) == CODEC_OK; i++)
        sink = sink + d.code + d.size;
      if (head.column_count > 0 && codec_execute_skip_string(&r) == CODEC_OK)
        for (int16_t j = 0; j < head.column_count && codec_execute_decode_column(&r, conv, &d) == CODEC_OK; j++)
          sink = sink + d.code + d.size;
      break;
    }
    case 5: {
      // An execute reply and a procedure's output row after it.
      codec_execute_reply out;
      if (codec_execute_decode_execute(&r, conv, &out) != CODEC_OK) break;
      sink = sink + status(out.status) + out.row_count + out.column_count;
      uint16_t code = 0;
      const char* text = nullptr;
      int32_t length = 0;
      // The column loop stops at 64 whatever column_count says.
      for (uint32_t k = 0; k < out.column_count && k < 64; k++) {
        if (codec_execute_decode_output(&r, conv, &code, &text, &length) != CODEC_OK) break;
        if (text) sink = sink + touch(reinterpret_cast<const uint8_t*>(text), length);
      }
      break;
    }
    case 6: {
      // Fetch-next, fetch-scroll and long-data replies (bits 5 and 6 choose).
      const int kind = (options >> 5) & 3;
      if (kind == 0) {
        codec_fetch_next_reply out;
        if (codec_fetch_decode_next(&r, conv, &out) == CODEC_OK)
          sink = sink + status(out.status) + out.count + touch(out.records, out.length);
      } else if (kind == 1) {
        codec_fetch_scroll_reply out;
        if (codec_fetch_decode_scroll(&r, conv, &out) == CODEC_OK)
          sink = sink + status(out.status) + out.last_record + touch(out.records, out.length);
      } else {
        codec_longdata_reply out;
        if (codec_longdata_decode(&r, conv, kind == 3, &out) == CODEC_OK)
          sink = sink + status(out.status) + touch(out.data, out.length);
      }
      break;
    }
    case 7: {
      // A bare status, the catalog family or the positioned family, picked by bits 5 to 7.
      switch ((options >> 5) & 7) {
        case 0: {
          codec_status out;
          codec_decode_status(&r, conv, &out);
          sink = sink + status(out) + lines(&r, conv);
          break;
        }
        case 1:
        case 2: {
          /* Every catalog reply layout over the same bytes' records. */
          static constexpr const char* kLayouts[] = {"sssss",         "ssssswwwwwss", "hswwwwwh",
                                                     "ssshsshwsswws", "ssssws",       "sssssssswwwss",
                                                     "ssssssssss",    "sssssssss",    "ssssssswwwws"};
          codec_catalog_reply out;
          if (codec_catalog_funcs_decode(&r, conv, &out) != CODEC_OK) break;
          sink = sink + status(out.status);
          codec_catalog_field f[CODEC_CATALOG_MAX_FIELDS];
          // The layout is chosen by input length mod 9, so one record stream is read with
          // differing layouts.
          const char* layout = kLayouts[size % (sizeof kLayouts / sizeof kLayouts[0])];
          while (codec_catalog_funcs_decode_record(&out.records, conv, layout, f) == CODEC_OK)
            for (int i = 0; layout[i]; i++)
              sink = sink + f[i].number +
                     (f[i].text ? touch(reinterpret_cast<const uint8_t*>(f[i].text), f[i].length) : 0);
          // The record cursor must never pass the end of its data.
          if (out.records.pos > out.records.size) abort();
          break;
        }
        case 3: {
          codec_count_reply out;
          codec_position_decode_count(&r, conv, &out);
          sink = sink + status(out.status) + out.count;
          break;
        }
        case 4: {
          codec_records_reply out;
          if (codec_position_decode_records(&r, conv, &out) == CODEC_OK && out.length > 0)
            sink = sink + touch(out.records, out.length);
          break;
        }
        case 5: {
          codec_refresh_reply head;
          if (codec_position_decode_refresh(&r, conv, &head) != CODEC_OK || !head.has_row) break;
          for (int32_t i = 0; i < 64; i++) {
            codec_refresh_value v;
            // i & 1 alternates the third argument between 0 and 1.
            if (codec_position_decode_refresh_value(&r, conv, i & 1, &v) != CODEC_OK) break;
            if (v.text) sink = sink + touch(reinterpret_cast<const uint8_t*>(v.text), v.length);
          }
          break;
        }
        default: {
          codec_status out;
          codec_position_decode_cancel(&r, conv, &out);
          sink = sink + status(out);
          break;
        }
      }
      break;
    }
    default: {
      codec_status out;
      codec_decode_status(&r, conv, &out);
      sink = sink + status(out) + lines(&r, conv);
      break;
    }
  }
  // After any decoder, the reader's position must stay within the input.
  if (r.pos > r.size) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  data++;
  size--;
  // Inputs over 65536 bytes after the option byte are skipped, keeping frames() within the
  // socket's buffer.
  if (size > 1 << 16) return 0;
  // The low two bits choose the target: 0 frames, 1 greeting, 2 login reply, 3 reply decoders.
  switch (options & 3) {
    case 0:
      frames(options, data, size);
      break;
    case 3:
      replies(options, data, size);
      break;
    case 1:
      greeting(options, data, size);
      break;
    case 2:
      login_reply(data, size);
      break;
  }
  return 0;
}
