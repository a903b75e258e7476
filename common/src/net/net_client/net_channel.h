/* Framed channel over one TCP socket: chunks queued by reference and written as one frame
 * in as few socket calls as the piece size allows, and whole frames read under one
 * deadline from their first byte to their last. Used by the network client; knows nothing
 * of requests. */
#pragma once
#include "kvn/base.h"

/* Message ids of the channel (pushed after emptying the error stack). */
#define NET_E_WROTE_NOTHING 17201
#define NET_E_TIMEOUT 17202
#define NET_E_PEER_CLOSED 17205
#define NET_E_LENGTH_DIFFERS 17206
#define NET_E_NO_FRAME_MEMORY 17207
#define NET_E_INTERRUPTED 17209
#define NET_E_PARTIAL_FRAME 17211 /* a frame stopped arriving before its end */

/* Sizes: the receive buffer kept between frames, the copy buffer of small chunks (also the
 * largest piece when no max send size is set), and the gather list's growth step. */
#define NET_RECV_KEEP 1024
#define NET_PIECE_SIZE 8192
#define NET_CHUNK_STEP 10

/* Results of net_channel_read_frame besides 1 (a frame) and 0 (time-out). A signal does
 * not end a wait (only its deadline does): NET_READ_INTERRUPTED is kept for callers. */
#define NET_READ_FAILED (-1)
#define NET_READ_INTERRUPTED (-2)
#define NET_READ_PROTOCOL (-3) /* peer closed, or a frame that breaks the protocol */

typedef struct net_chunk {
  const uint8_t* data;
  int32_t length;
} net_chunk;

typedef struct net_channel {
  int32_t read_fd;
  int32_t write_fd; /* the same socket as read_fd on a connection */
  int32_t max_send; /* 0: not set */
  int32_t max_recv; /* 0: not set */
  int32_t wait;     /* seconds for a whole frame, first byte to last; 0 waits without limit */
  int64_t deadline; /* net_socket_now_ms time ending the caller's whole wait; 0: none */
  /* ms of the receive time-out set on read_fd; 0: none, -1: the descriptor refused one */
  int32_t recv_timeout;
  uint8_t* recv_buf;
  int32_t recv_capacity;
  int32_t extra_offset; /* bytes received beyond the last frame, kept for the next read */
  int32_t extra_count;
  /* Gather list: entries [chunk_first, chunk_capacity) in wire order; queueing fills it
   * from the back towards the front. */
  net_chunk* chunks;
  int32_t chunk_capacity;
  int32_t chunk_first;
  uint8_t header[8];
  uint8_t piece[NET_PIECE_SIZE];
} net_channel;

KVN_BEGIN_DECLS

/* A channel on a new connection to host (name or dotted text) and port, the connect bounded
 * by deadline (net_socket_now_ms's clock; 0: none; 17210 when it passes); NULL on failure. */
net_channel* net_channel_connect(const char* host, int32_t port, int64_t deadline);
/* A channel over two open descriptors (owned by it from now on); NULL on failure. */
net_channel* net_channel_alloc(int32_t read_fd, int32_t write_fd);
int32_t net_channel_set_socket_buffers(net_channel* ch, int32_t send_size, int32_t receive_size);
void net_channel_set_wait(net_channel* ch, int32_t seconds);
/* Sets the deadline of the caller's whole wait (several frames: dropped ones, an
 * acknowledgement and its data reply); 0 removes it. Every read ends by the earlier of it
 * and the frame's own. */
void net_channel_set_deadline(net_channel* ch, int64_t deadline);
void net_channel_set_max_sizes(net_channel* ch, int32_t send_size, int32_t receive_size);

/* Queues length bytes at data for the next frame, by reference: the memory must stay
 * valid until the frame is written. Chunks go out in the reverse order of queueing.
 * 1, or 0 (17204 for a negative length, or the heap's message). */
int32_t net_channel_queue(net_channel* ch, const void* data, int32_t length);
/* Writes the queued chunks as one frame of the type and code, and empties the list
 * (also on failure). 1, or 0 on failure. */
int32_t net_channel_write_frame(net_channel* ch, uint8_t type, uint16_t code);
/* Forgets the queued chunks without writing them. */
void net_channel_drop_queue(net_channel* ch);
/* Wipes the gather buffer, which holds the small frames last written (the login record
 * among them): nothing of a sent secret stays in the channel. */
void net_channel_wipe_sent(net_channel* ch);
/* Writes chunks in pieces; the bytes written (fewer than all after a short write), or -1. */
int32_t net_channel_write_list(net_channel* ch, const net_chunk* chunks, int32_t count);

/* Reads one frame: 1 with its type, code and payload (inside the receive buffer, valid
 * until the next read on the channel), 0 on time-out before its first byte (a time-out
 * after it is NET_READ_PROTOCOL with 17211: the stream has lost its place), or NET_READ_FAILED,
 * NET_READ_INTERRUPTED or NET_READ_PROTOCOL. expected >= 0 requires that payload length
 * (17206), except for a type-1 code-4 frame, which is always read whole. */
int32_t net_channel_read_frame(net_channel* ch, uint8_t* type, uint16_t* code, uint8_t** payload, int32_t* length,
                               int32_t expected);
/* Reads exactly count bytes into dest by deadline (0: none): 1, NET_READ_FAILED or
 * NET_READ_PROTOCOL (closed, or 17211 at the deadline). */
int32_t net_channel_read_body(net_channel* ch, uint8_t* dest, int32_t count, int64_t deadline);
/* Reads and drops count bytes; the same results. */
int32_t net_channel_drain(net_channel* ch, int32_t count, int64_t deadline);
/* 1 when bytes of a next frame are already buffered. */
int32_t net_channel_pending(const net_channel* ch);
/* Waits until one of count channels can be read (buffered bytes count at once): the
 * number ready, 0 on time-out, -1 on failure. wait as net_socket_wait_readable. */
int32_t net_channel_wait_readable(net_channel* const* channels, int32_t count, int32_t wait);
/* Hands the receive buffer (holding the last frame) to the caller, who frees it with
 * mssp_free. Bytes received beyond that frame move to a new buffer of the channel, so
 * none is lost; NULL (the buffer stays) when that buffer cannot be had, or no buffer. */
uint8_t* net_channel_take_recv_buffer(net_channel* ch);
/* Frees the channel and its buffers, closing its descriptors when close_flag is set. */
int32_t net_channel_free(net_channel* ch, int32_t close_flag);
/* Closes the descriptors (once when both are the same); 1 or 0. */
int32_t net_channel_close(net_channel* ch);

KVN_END_DECLS
