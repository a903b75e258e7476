/* The socket level of the network client: an IPv4 stream socket to the server, its
 * options, waiting for input and closing. Every failure pushes the socket layer's
 * messages (the OS cause and the call's own id). */
#pragma once
#include "kvn/base.h"

#define NET_E_NOT_PRIVATE 17240     /* the socket could not be made non-inheritable */
#define NET_E_CONNECT_TIMEOUT 17210 /* the connect did not complete by its deadline */

KVN_BEGIN_DECLS

/* A new IPv4 stream socket that child processes do not inherit; -1 on failure. */
int32_t net_socket_create(void);
/* Connects *fd to address (host byte order) and port, then turns TCP_NODELAY on. 1, or 0
 * (a port outside 0-65535 is refused with 16455 before any connect). A connect still
 * pending at deadline (net_socket_now_ms's clock; 0: no limit) fails with 17210. */
int32_t net_socket_connect(int32_t* fd, uint32_t address, int32_t port, int64_t deadline);
/* The monotonic clock in milliseconds that every deadline of the client is read on. */
int64_t net_socket_now_ms(void);
/* The deadline seconds from now (0 for seconds <= 0: none). */
int64_t net_socket_deadline_in(int32_t seconds);
/* The earlier of two deadlines, 0 meaning none. */
int64_t net_socket_earlier(int64_t a, int64_t b);
/* Waits until fd is readable or deadline passes (0: no limit): 1 readable, 0 time-out
 * (nothing pushed), -1 failure (the OS cause and 16459). */
int32_t net_socket_wait_until(int32_t fd, int64_t deadline);
/* Sets the receive time-out (SO_RCVTIMEO) of fd to ms milliseconds, 0 removing it. 1, or
 * 0 with nothing pushed when the descriptor refuses it (not a socket, say). */
int32_t net_socket_set_recv_timeout(int32_t fd, int32_t ms);
/* SO_SNDBUF and SO_RCVBUF, each only when it is not -1. 1 or 0. */
int32_t net_socket_set_buffers(int32_t fd, int32_t send_size, int32_t receive_size);
/* Waits until one of count descriptors is readable: the number ready (the others become
 * -1 in place), 0 on time-out, -1 on failure. wait > 0 seconds, 0 without limit, < 0
 * polls without waiting. */
int32_t net_socket_wait_readable(int32_t* fds, int32_t count, int32_t wait);
int32_t net_socket_close(int32_t fd);
/* Lets children inherit the socket (flag non-zero) or not. 1, or 0 with 17240. */
int32_t net_socket_inherit(int32_t fd, int32_t flag);

KVN_END_DECLS
