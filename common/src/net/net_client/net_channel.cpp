/* Framed channel over one TCP socket: gather writes of queued chunks and whole-frame reads
 * with time-outs. Every length comes through the frame codec's checks before it sizes a
 * buffer or a read. Used by the network client; knows nothing of requests. */
#include "net_channel.h"

#include <errno.h>
#include <string.h>

#include "kvn/mserror.h"
#include "kvn/mseos_sock.h"
#include "kvn/msnethost.h"
#include "kvn/msos_sock.h"
#include "kvn/mssp.h"
#include "net_frame.h"
#include "net_socket.h"

namespace {

/* A channel message: the stack emptied first. */
void fail(int32_t id) { mserror_reset_seterr(id, 0); }

/* A frame length above the limit, with the length and the limit. */
void fail_too_long(int64_t length) {
  mserror_reset();
  mserror_seterr_2arg(NET_E_FRAME_TOO_LONG, length, NET_FRAME_MAX_LENGTH);
}

void empty_list(net_channel* ch) { ch->chunk_first = ch->chunk_capacity; }

/* The piece size: the max send size when it lies in 1-8192, else 8192. */
int32_t piece_size(const net_channel* ch) {
  return ch->max_send >= 1 && ch->max_send <= NET_PIECE_SIZE ? ch->max_send : NET_PIECE_SIZE;
}

/* Receive results besides a count, 0 (the peer closed) and -1 (failure). */
constexpr int32_t kDeadlinePassed = -2;             /* 17211 pushed: the frame stopped arriving */
constexpr int32_t kNoFrameBegun = -4;               /* 17202 pushed: the deadline passed before any byte */
constexpr int32_t kNothingYet = MSEOS_RECV_NOTHING; /* no byte waiting */

/* The receive time-out counts in clock ticks and may end up to a tick late: it is set a
 * slack short of the deadline, and shorter waits go through poll alone. */
constexpr int64_t kTickSlackMs = 10;
constexpr int64_t kTimedFloorMs = 50;
constexpr int64_t kLongestTimedMs = int64_t{1} << 30;

/* The receive time-out a wait of left ms can use, 0 when none: the one set on the socket
 * while it ends before the deadline and is not much shorter than the wait, else a new
 * one (one call, made again only as the deadlines move). */
int32_t timed_wait_for(net_channel* ch, int64_t left) {
  const int32_t t = ch->recv_timeout;
  if (t < 0) return 0;
  if (left > kLongestTimedMs) left = kLongestTimedMs;
  if (t > 0 && t + kTickSlackMs <= left && 2 * static_cast<int64_t>(t) >= left) return t;
  if (left < kTimedFloorMs) return 0;
  const int32_t want = static_cast<int32_t>(left - left / 8 - kTickSlackMs);
  if (!net_socket_set_recv_timeout(ch->read_fd, want)) {
    ch->recv_timeout = -1;
    return 0;
  }
  ch->recv_timeout = want;
  return want;
}

/* One receive of at most n bytes, bounded by the max receive size and waiting no later
 * than deadline (0: none): the count, 0 when the peer closed, -1 on failure, or at the
 * deadline kNoFrameBegun when no byte of the frame had come (first set) and
 * kDeadlinePassed when some had. The wait is the receive itself, under a socket
 * time-out ending short of the deadline, so a reply costs one call; a time-out, a signal
 * or a descriptor that refuses the option leaves the wait to poll, up to the deadline. */
int32_t receive(net_channel* ch, uint8_t* dest, int32_t n, int64_t deadline, bool first) {
  if (ch->max_recv > 0 && n > ch->max_recv) n = ch->max_recv;
  if (!deadline) {
    /* A time-out left by a timed read would end this wait early. */
    if (ch->recv_timeout > 0 && net_socket_set_recv_timeout(ch->read_fd, 0)) ch->recv_timeout = 0;
    if (ch->recv_timeout <= 0) return mseos_recv(ch->read_fd, dest, n, 0);
  } else if (timed_wait_for(ch, deadline - net_socket_now_ms()) > 0) {
    int32_t r = mseos_recv_timed(ch->read_fd, dest, n);
    if (r != kNothingYet) return r;
  }
  for (;;) {
    int32_t r = mseos_recv_now(ch->read_fd, dest, n);
    if (r != kNothingYet) return r;
    int32_t w = net_socket_wait_until(ch->read_fd, deadline);
    if (w < 0) return -1;
    if (w == 0) {
      fail(first ? NET_E_TIMEOUT : NET_E_PARTIAL_FRAME);
      return first ? kNoFrameBegun : kDeadlinePassed;
    }
  }
}

/* A receive result other than a count, as a read result. */
int32_t read_result(int32_t r) {
  if (r == kNoFrameBegun) return 0;
  if (r == kDeadlinePassed) return NET_READ_PROTOCOL;
  if (r < 0) return NET_READ_FAILED;
  fail(NET_E_PEER_CLOSED);
  return NET_READ_PROTOCOL;
}

}  // namespace

net_channel* net_channel_alloc(int32_t read_fd, int32_t write_fd) {
  net_channel* ch = static_cast<net_channel*>(mssp_get(sizeof(net_channel)));
  if (!ch) return nullptr;
  memset(ch, 0, sizeof *ch);
  ch->read_fd = read_fd;
  ch->write_fd = write_fd;
  return ch;
}

net_channel* net_channel_connect(const char* host, int32_t port, int64_t deadline) {
  uint32_t address = 0;
  if (!msnethost_by_name(host ? host : "", &address)) return nullptr;
  int32_t fd = net_socket_create();
  if (fd < 0) return nullptr;
  net_channel* ch = nullptr;
  if (net_socket_connect(&fd, address, port, deadline)) ch = net_channel_alloc(fd, fd);
  if (!ch) {
    int32_t old = mserror_cleanup_save();
    net_socket_close(fd);
    mserror_cleanup_restore(old);
  }
  return ch;
}

int32_t net_channel_set_socket_buffers(net_channel* ch, int32_t send_size, int32_t receive_size) {
  return net_socket_set_buffers(ch->write_fd, send_size, receive_size);
}

void net_channel_set_wait(net_channel* ch, int32_t seconds) { ch->wait = seconds < 0 ? 0 : seconds; }

void net_channel_set_deadline(net_channel* ch, int64_t deadline) { ch->deadline = deadline > 0 ? deadline : 0; }

void net_channel_set_max_sizes(net_channel* ch, int32_t send_size, int32_t receive_size) {
  ch->max_send = send_size > 0 ? send_size : 0;
  ch->max_recv = receive_size > 0 ? receive_size : 0;
}

/* ------------------------------------------------------------------ writing */

int32_t net_channel_queue(net_channel* ch, const void* data, int32_t length) {
  if (length < 0) {
    fail(NET_E_FRAME_LENGTH);
    return 0;
  }
  if (length == 0) return 1;
  if (ch->chunk_first == 0) {
    /* The front is full: grow by a step and move the used entries up by it. */
    int32_t cap = ch->chunk_capacity + NET_CHUNK_STEP;
    net_chunk* grown = static_cast<net_chunk*>(
        mssp_reget(ch->chunks, static_cast<int64_t>(cap) * static_cast<int64_t>(sizeof(net_chunk))));
    if (!grown) {
      /* A failed resize has freed the old array: the frame being built is lost. */
      ch->chunks = nullptr;
      ch->chunk_capacity = 0;
      ch->chunk_first = 0;
      return 0;
    }
    memmove(grown + NET_CHUNK_STEP, grown, static_cast<size_t>(ch->chunk_capacity) * sizeof(net_chunk));
    ch->chunks = grown;
    ch->chunk_capacity = cap;
    ch->chunk_first += NET_CHUNK_STEP;
  }
  ch->chunk_first--;
  ch->chunks[ch->chunk_first].data = static_cast<const uint8_t*>(data);
  ch->chunks[ch->chunk_first].length = length;
  return 1;
}

void net_channel_drop_queue(net_channel* ch) { empty_list(ch); }

void net_channel_wipe_sent(net_channel* ch) {
  if (ch) explicit_bzero(ch->piece, sizeof ch->piece);
}

int32_t net_channel_write_list(net_channel* ch, const net_chunk* chunks, int32_t count) {
  const int32_t piece = piece_size(ch);
  int32_t i = 0, off = 0; /* the next byte to write: chunk i, offset off */
  int32_t total = 0;
  while (i < count) {
    int32_t current = chunks[i].length - off;
    if (current <= 0) {
      i++;
      off = 0;
      continue;
    }
    const uint8_t* src;
    int32_t n;
    if (current >= piece || i == count - 1) {
      /* Large (or last) chunks leave from their own memory. */
      src = chunks[i].data + off;
      n = ch->max_send > 0 && ch->max_send <= current ? ch->max_send : current;
    } else {
      /* Small chunks are gathered into one piece, so a header, a number and a body leave
       * in a single call. */
      n = 0;
      for (int32_t k = i, koff = off; k < count && n < piece; k++, koff = 0) {
        int32_t take = chunks[k].length - koff;
        if (take > piece - n) take = piece - n;
        if (take > 0) memcpy(ch->piece + n, chunks[k].data + koff, static_cast<size_t>(take));
        n += take;
      }
      src = ch->piece;
    }
    int32_t w = mseos_send(ch->write_fd, src, n, 0);
    if (w < 0) return -1;
    total += w;
    if (w < n) return total;
    /* Step past the n bytes just written. */
    while (n > 0 && i < count) {
      int32_t left = chunks[i].length - off;
      if (left <= n) {
        n -= left;
        i++;
        off = 0;
      } else {
        off += n;
        n = 0;
      }
    }
  }
  return total;
}

int32_t net_channel_write_frame(net_channel* ch, uint8_t type, uint16_t code) {
  int64_t payload = 0;
  for (int32_t i = ch->chunk_first; i < ch->chunk_capacity; i++) payload += ch->chunks[i].length;
  int32_t id = net_frame_encode_header(ch->header, payload, type, code);
  if (id) {
    empty_list(ch);
    if (id == NET_E_FRAME_TOO_LONG)
      fail_too_long(payload + NET_FRAME_HEADER_SIZE);
    else
      fail(id);
    return 0;
  }
  if (!net_channel_queue(ch, ch->header, NET_FRAME_HEADER_SIZE)) {
    empty_list(ch);
    return 0;
  }
  net_chunk* list = ch->chunks + ch->chunk_first;
  int32_t count = ch->chunk_capacity - ch->chunk_first;
  empty_list(ch);
  const int64_t total = payload + NET_FRAME_HEADER_SIZE;
  int64_t done = 0;
  while (done < total) {
    int32_t w = net_channel_write_list(ch, list, count);
    if (w < 0) return 0;
    if (w == 0) {
      fail(NET_E_WROTE_NOTHING);
      return 0;
    }
    done += w;
    /* Resume after a short write: drop whole chunks, advance the one written in part. */
    while (w > 0 && count > 0) {
      if (list->length <= w) {
        w -= list->length;
        list++;
        count--;
      } else {
        list->data += w;
        list->length -= w;
        w = 0;
      }
    }
  }
  return 1;
}

/* ------------------------------------------------------------------ reading */

int32_t net_channel_read_body(net_channel* ch, uint8_t* dest, int32_t count, int64_t deadline) {
  while (count > 0) {
    int32_t r = receive(ch, dest, count, deadline, false);
    if (r <= 0) return read_result(r);
    dest += r;
    count -= r;
  }
  return 1;
}

int32_t net_channel_drain(net_channel* ch, int32_t count, int64_t deadline) {
  uint8_t sink[NET_PIECE_SIZE];
  while (count > 0) {
    int32_t n = count < NET_PIECE_SIZE ? count : NET_PIECE_SIZE;
    int32_t r = net_channel_read_body(ch, sink, n, deadline);
    if (r != 1) return r;
    count -= n;
  }
  return 1;
}

int32_t net_channel_read_frame(net_channel* ch, uint8_t* type, uint16_t* code, uint8_t** payload, int32_t* length,
                               int32_t expected) {
  *type = 0;
  *code = 0;
  *payload = nullptr;
  *length = 0;
  int32_t have = 0;
  /* One deadline for the whole frame: a server that sends a few bytes and stops must not
   * hold the caller beyond the time-out the first bytes had. */
  const int64_t deadline = net_socket_earlier(net_socket_deadline_in(ch->wait), ch->deadline);
  if (ch->extra_count == 0) {
    if (ch->recv_buf && ch->recv_capacity > NET_RECV_KEEP) {
      mssp_free(ch->recv_buf);
      ch->recv_buf = nullptr;
      ch->recv_capacity = 0;
    }
    if (!ch->recv_buf) {
      ch->recv_buf = static_cast<uint8_t*>(mssp_get(NET_RECV_KEEP));
      if (!ch->recv_buf) return NET_READ_FAILED;
      ch->recv_capacity = NET_RECV_KEEP;
    }
  } else {
    memmove(ch->recv_buf, ch->recv_buf + ch->extra_offset, static_cast<size_t>(ch->extra_count));
    have = ch->extra_count;
    ch->extra_offset = 0;
    ch->extra_count = 0;
  }

  /* A read may bring more than one frame; the buffer holds at least a header. A time-out
   * before the frame's first byte leaves the stream in place (0, 17202); one after it
   * does not (17211). */
  while (have < NET_FRAME_HEADER_SIZE) {
    int32_t r = receive(ch, ch->recv_buf + have, ch->recv_capacity - have, deadline, have == 0);
    if (r <= 0) return read_result(r);
    have += r;
  }

  net_frame_header h;
  int32_t id = net_frame_decode_header(ch->recv_buf, &h);
  if (id == NET_E_FRAME_TOO_LONG) {
    fail_too_long(h.length);
    return NET_READ_PROTOCOL;
  }
  if (id) {
    fail(id);
    return NET_READ_PROTOCOL;
  }
  const int32_t frame = static_cast<int32_t>(h.length); /* at most the limit: fits */
  const bool abort_frame = h.type == 1 && h.code == 4;
  if (expected >= 0 && frame - NET_FRAME_HEADER_SIZE != expected && !abort_frame) {
    fail(NET_E_LENGTH_DIFFERS);
    return NET_READ_PROTOCOL;
  }

  if (have < frame) {
    if (ch->recv_capacity < frame) {
      uint8_t* grown = static_cast<uint8_t*>(mssp_reget(ch->recv_buf, frame));
      if (!grown) {
        /* The old buffer went with the failed resize: drop the rest of the frame so that
         * the next read starts at a frame boundary. */
        ch->recv_buf = nullptr;
        ch->recv_capacity = 0;
        int32_t r = net_channel_drain(ch, frame - have, deadline);
        if (r != 1) return r;
        fail(NET_E_NO_FRAME_MEMORY);
        return NET_READ_FAILED;
      }
      ch->recv_buf = grown;
      ch->recv_capacity = frame;
    }
    int32_t r = net_channel_read_body(ch, ch->recv_buf + have, frame - have, deadline);
    if (r != 1) return r;
  } else if (have > frame) {
    ch->extra_offset = frame;
    ch->extra_count = have - frame;
  }
  *type = h.type;
  *code = h.code;
  *payload = ch->recv_buf + NET_FRAME_HEADER_SIZE;
  *length = frame - NET_FRAME_HEADER_SIZE;
  return 1;
}

int32_t net_channel_pending(const net_channel* ch) { return ch->extra_count > 0; }

int32_t net_channel_wait_readable(net_channel* const* channels, int32_t count, int32_t wait) {
  if (count <= 0) return 0;
  int32_t ready = 0;
  for (int32_t i = 0; i < count; i++) ready += channels[i] && net_channel_pending(channels[i]);
  if (ready) return ready;
  int32_t one;
  int32_t* fds = count == 1 ? &one : static_cast<int32_t*>(mssp_get(static_cast<int64_t>(count) * 4));
  if (!fds) return -1;
  for (int32_t i = 0; i < count; i++) fds[i] = channels[i] ? channels[i]->read_fd : -1;
  int32_t r = net_socket_wait_readable(fds, count, wait);
  if (fds != &one) mssp_free(fds);
  return r;
}

uint8_t* net_channel_take_recv_buffer(net_channel* ch) {
  uint8_t* buf = ch->recv_buf;
  if (!buf) return nullptr;
  if (ch->extra_count > 0) {
    int32_t size = ch->extra_count > NET_RECV_KEEP ? ch->extra_count : NET_RECV_KEEP;
    uint8_t* keep = static_cast<uint8_t*>(mssp_get(size));
    if (!keep) return nullptr;
    memcpy(keep, buf + ch->extra_offset, static_cast<size_t>(ch->extra_count));
    ch->recv_buf = keep;
    ch->recv_capacity = size;
    ch->extra_offset = 0;
  } else {
    ch->recv_buf = nullptr;
    ch->recv_capacity = 0;
  }
  return buf;
}

/* ------------------------------------------------------------------ ending */

int32_t net_channel_close(net_channel* ch) {
  int32_t ok = 1;
  if (ch->read_fd >= 0) ok &= net_socket_close(ch->read_fd);
  if (ch->write_fd >= 0 && ch->write_fd != ch->read_fd) ok &= net_socket_close(ch->write_fd);
  ch->read_fd = -1;
  ch->write_fd = -1;
  return ok;
}

int32_t net_channel_free(net_channel* ch, int32_t close_flag) {
  if (!ch) return 1;
  int32_t ok = close_flag ? net_channel_close(ch) : 1;
  mssp_free(ch->recv_buf);
  mssp_free(ch->chunks);
  mssp_free(ch);
  return ok;
}
