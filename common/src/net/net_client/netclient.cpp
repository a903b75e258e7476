/* An open connection to a database server: its record on the process-wide list, framed
 * sends and receives with the connection's messages on top of the channel's, polling, the
 * close notice and the release. The opening handshake is in netclient_open.cpp. */
#include <string.h>

#include "kvn/mscstrans.h"
#include "kvn/mserror.h"
#include "kvn/mssp.h"
#include "net_socket.h"
#include "netclient.h"

namespace {

// The name put into this file's messages; netclient_alloc leaves display_name NULL (netclient_open
// fills it in later), so messages show an empty text until then.
const char* display(const net_client* c) { return c->display_name ? c->display_name : ""; }

}  // namespace

// Steps run in order: TCP connect, then the record, then the list. Each failure undoes the earlier
// steps, and the error stack is saved around that cleanup so the original reason stays on top.
net_client* netclient_alloc(const char* host, int32_t port, int64_t deadline) {
  net_channel* ch = net_channel_connect(host, port, deadline);
  if (!ch) return nullptr;
  net_client* c = static_cast<net_client*>(mssp_get(sizeof(net_client)));
  if (!c) {
    int32_t old = mserror_cleanup_save();
    net_channel_free(ch, 1);
    mserror_cleanup_restore(old);
    return nullptr;
  }
  // Zeroing leaves display_name NULL and broken and translating 0, so releasing a fresh record
  // frees only what it owns.
  memset(c, 0, sizeof *c);
  c->channel = ch;
  mscstrans_init_trans(&c->trans);
  if (!netclient_list_link(c)) {
    int32_t old = mserror_cleanup_save();
    net_channel_free(ch, 1);
    mssp_free(c);
    mserror_cleanup_restore(old);
    return nullptr;
  }
  return c;
}

int32_t netclient_release(net_client* client, int32_t close_flag) {
  if (!client) return 1;
  // Unlinking comes first: when the list lock cannot be taken, the call returns 0 and the record
  // stays whole and listed.
  if (!netclient_list_unlink(client)) return 0;
  // The channel's result becomes the return value, but the record is freed even when this step
  // fails.
  int32_t ok = net_channel_free(client->channel, close_flag);
  client->channel = nullptr;
  if (client->translating) mscstrans_close_trans(&client->trans);
  mssp_free(client->display_name);
  mssp_free(client);
  return ok;
}

int32_t netclient_free(net_client* client) { return netclient_release(client, 1); }

int32_t netclient_close(net_client* client) {
  if (!client) return 1;
  char name[NETCLIENT_NAME_SIZE];
  /* No strnlen over display()'s "": g++ 12 takes the bound for an overread of the literal. */
  const char* shown = client->display_name;
  // The name is copied before netclient_release frees display_name, so the close message can still
  // name the connection; it is cut to NETCLIENT_NAME_SIZE - 1 bytes.
  const size_t n = shown ? strnlen(shown, sizeof name - 1) : 0;
  if (n) memcpy(name, shown, n);
  name[n] = 0;
  int32_t ok = 1;
  // A broken stream gets no close notice, since the server could not find the frame boundary.
  if (!client->broken) ok = net_channel_write_frame(client->channel, NET_TYPE_SESSION, NET_CODE_CLOSE);
  // The release is placed before && ok so that it runs even when the notice failed.
  ok = netclient_release(client, 1) && ok;
  if (!ok) mserror_seterr_1arg_str(NETCLIENT_E_CLOSE, name);
  return ok;
}

int32_t netclient_queue(net_client* client, const void* data, int32_t length) {
  if (net_channel_queue(client->channel, data, length)) return 1;
  mserror_seterr_1arg_str(NETCLIENT_E_QUEUE, display(client));
  return 0;
}

int32_t netclient_send_frame(net_client* client, uint8_t type, uint16_t code) {
  if (client->broken) {
    /* A stream that lost its place (or was closed) carries no more requests. */
    net_channel_drop_queue(client->channel);
    mserror_reset_seterr(NET_E_PEER_CLOSED, 0);
  } else if (net_channel_write_frame(client->channel, type, code)) {
    return 1;
  }
  mserror_seterr_1arg_str(NETCLIENT_E_SEND, display(client));
  return 0;
}

int32_t netclient_send(net_client* client, uint16_t code) {
  return netclient_send_frame(client, NET_TYPE_REQUEST, code);
}

int32_t netclient_receive_frame(net_client* client, uint8_t* type, uint16_t* code, uint8_t** payload, int32_t* length,
                                int32_t expected) {
  if (client->broken) {
    /* What follows in the stream is no frame boundary to read from. */
    *type = 0;
    *code = 0;
    *payload = nullptr;
    *length = 0;
    mserror_reset_seterr(NET_E_PEER_CLOSED, 0);
    mserror_seterr_1arg_str(NETCLIENT_E_RECEIVE, display(client));
    return -1;
  }
  int32_t r = net_channel_read_frame(client->channel, type, code, payload, length, expected);
  if (r == 1) {
    // An abort from the server arrives as a well-formed frame but is reported as a failure with
    // 17165, which replaces the stack.
    if (*type == NET_TYPE_SESSION && *code == NET_CODE_ABORT) {
      mserror_reset_seterr_1arg_str(NETCLIENT_E_ABORTED, display(client));
      return -1;
    }
    return 1;
  }
  // Only a protocol error marks the connection broken at this level; after that, every send and
  // receive fails with NET_E_PEER_CLOSED.
  if (r == NET_READ_PROTOCOL) client->broken = 1;
  mserror_seterr_1arg_str(NETCLIENT_E_RECEIVE, display(client));
  // A time-out keeps its 0 and every other failure becomes -1, so callers can tell the two apart.
  return r == 0 ? 0 : -1;
}

int32_t netclient_receive(net_client* client, uint16_t* code, uint8_t** payload, int32_t* length) {
  uint8_t type = 0;
  int32_t r = netclient_receive_frame(client, &type, code, payload, length, -1);
  if (r != 1) return r;
  if (type != NET_TYPE_REQUEST) {
    mserror_reset_seterr_1arg_str(NETCLIENT_E_FRAME_TYPE, display(client));
    return -1;
  }
  return 1;
}

int32_t netclient_poll(net_client* client) {
  net_channel* ch = client->channel;
  int32_t r = net_channel_wait_readable(&ch, 1, -1);
  // A count of ready descriptors is folded to 1, while 0 and -1 pass through unchanged.
  return r > 0 ? 1 : r;
}

uint8_t* netclient_take_recv_buffer(net_client* client) { return net_channel_take_recv_buffer(client->channel); }

int64_t netclient_deadline_in(int32_t seconds) { return net_socket_deadline_in(seconds); }

int64_t netclient_now(void) { return net_socket_now_ms(); }

// A deadline of 0 means none, so it never passes.
int32_t netclient_deadline_passed(int64_t deadline) { return deadline != 0 && net_socket_now_ms() >= deadline; }

int64_t netclient_earlier(int64_t a, int64_t b) { return net_socket_earlier(a, b); }

void netclient_set_deadline(net_client* client, int64_t deadline) {
  // A NULL client, or one without a channel, has nothing to bound.
  if (client && client->channel) net_channel_set_deadline(client->channel, deadline);
}

// Reads the channel's per-frame wait in seconds, giving 0 (no limit) when there is no client or
// channel.
int32_t netclient_frame_wait(const net_client* client) { return client && client->channel ? client->channel->wait : 0; }
