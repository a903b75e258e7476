// libFuzzer target of the network client's input side: a byte stream read as frames by the
// channel (split by the socket as it comes, any lengths, with and without an expected
// payload length), greeting payloads parsed and checked, and login replies parsed. The
// first input byte picks the target and its options; the rest is the bytes.
#include <stdint.h>
#include <stdlib.h>
#include <string.h>
#include <sys/socket.h>
#include <unistd.h>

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

void frames(uint8_t options, const uint8_t* data, size_t size) {
  int sv[2];
  if (socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv) != 0) abort();
  // The input fits the socket's buffer (max_len is far below it): write it all, then end.
  size_t done = 0;
  while (done < size) {
    ssize_t w = send(sv[1], data + done, size - done, MSG_NOSIGNAL);
    if (w <= 0) abort();
    done += static_cast<size_t>(w);
  }
  shutdown(sv[1], SHUT_WR);
  net_channel* ch = net_channel_alloc(sv[0], sv[0]);
  if (!ch) abort();
  static const int32_t kRecv[4] = {0, 1, 7, 1024};
  net_channel_set_max_sizes(ch, 0, kRecv[(options >> 2) & 3]);
  const int32_t expected = (options & 0x10) ? 4 : -1;
  volatile uint32_t sink = 0;
  for (int i = 0; i < 64; i++) {
    uint8_t type;
    uint16_t code;
    uint8_t* payload;
    int32_t length;
    int32_t r = net_channel_read_frame(ch, &type, &code, &payload, &length, expected);
    if (r != 1) break;
    if (length < 0 || length > NET_FRAME_MAX_LENGTH - NET_FRAME_HEADER_SIZE) abort();
    if (expected >= 0 && length != expected && !(type == NET_TYPE_SESSION && code == NET_CODE_ABORT)) abort();
    sink = sink + touch(payload, length);
    if (options & 0x20) {
      uint8_t* taken = net_channel_take_recv_buffer(ch);
      if (taken) {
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
  if (handshake_parse_greeting(data, static_cast<int32_t>(size), &g) != 0) return;
  if (strnlen(g.protocol, sizeof g.protocol) >= sizeof g.protocol) abort();
  if (g.security != 0 && g.security != 1) abort();
  handshake_check_greeting(&g, (options & 0x04) ? "tolk" : nullptr, (options >> 3) & 1);
}

void login_reply(const uint8_t* data, size_t size) {
  if (size < 3) return;
  uint32_t value;
  int32_t r = handshake_parse_login_reply(data[0], static_cast<uint16_t>(data[1] << 8 | data[2]), data + 3,
                                          static_cast<int32_t>(size - 3), &value);
  if (r != 0 && r != 1 && r != 2) abort();
  if (r != 0 && size - 3 != NET_LOGIN_REPLY_SIZE) abort();
}

}  // namespace

extern "C" int LLVMFuzzerTestOneInput(const uint8_t* data, size_t size) {
  if (size < 1) return 0;
  const uint8_t options = data[0];
  data++;
  size--;
  if (size > 1 << 16) return 0;
  switch (options & 3) {
    case 0:
    case 3: frames(options, data, size); break;
    case 1: greeting(options, data, size); break;
    case 2: login_reply(data, size); break;
  }
  return 0;
}
