/* Socket calls with error reporting: on failure each pushes the socket cause (16151 with
 * the error number and its text) and its own message, and returns the failure result; a
 * peer that vanished reads as a close. Used by the driver's network client. */
#pragma once
#include "base.h"
#include "msos_sock.h"

KVN_BEGIN_DECLS

/* -1 with 16462. */
KVN_API int32_t mseos_socket(int32_t family, int32_t type, int32_t protocol);
/* -1 with 16455 and the port of the address. */
KVN_API int32_t mseos_connect(int32_t s, const struct sockaddr* address, int32_t length);
/* -1 with 16453 and the port. */
KVN_API int32_t mseos_bind(int32_t s, const struct sockaddr* address, int32_t length);
/* -1 with 16457, 16452, 16456, 16461, 16459, 16454. */
KVN_API int32_t mseos_listen(int32_t s, int32_t backlog);
KVN_API int32_t mseos_accept(int32_t s, struct sockaddr* address, int32_t* length);
KVN_API int32_t mseos_getsockname(int32_t s, struct sockaddr* address, int32_t* length);
KVN_API int32_t mseos_setsockopt(int32_t s, int32_t level, int32_t name, const void* value, int32_t length);
KVN_API int32_t mseos_select(int32_t nfds, msos_fd_set* readfds, msos_fd_set* writefds, msos_fd_set* exceptfds,
                             const msos_timeval* timeout);
KVN_API int32_t mseos_closesocket(int32_t s);
/* The count received, 0 at a close; a connection aborted, reset or shut down also gives 0
 * with nothing pushed. Any other failure: -1 with 16458 alone. */
KVN_API int32_t mseos_recv(int32_t s, void* buffer, int32_t n, int32_t flags);
/* A receive that does not wait: the count, 0 when the peer closed or went away, -1 on
 * failure (16458), MSEOS_RECV_NOTHING when no byte is waiting. */
#define MSEOS_RECV_NOTHING (-5)
KVN_API int32_t mseos_recv_now(int32_t s, void* buffer, int32_t n);
/* A receive that waits at most the socket's receive time-out (SO_RCVTIMEO): as
 * mseos_recv_now, MSEOS_RECV_NOTHING also when a signal ended the wait. */
KVN_API int32_t mseos_recv_timed(int32_t s, void* buffer, int32_t n);
/* The count sent. A reset peer counts as sent (n), to show as a close at the next receive;
 * any other failure: -1 with the socket cause and 16460. Never raises SIGPIPE. */
KVN_API int32_t mseos_send(int32_t s, const void* buffer, int32_t n, int32_t flags);

/* Waits until one of the sockets is readable: the number ready (the other entries become
 * -1, in place), 0 on time-out, -1 on failure (16517 for a socket value above 131615;
 * with report, 16459 for a failed wait). Only the first 2056 sockets are waited for;
 * entries of -1 are skipped. timeout < 0 polls, > 0 waits that many seconds, 0 waits
 * without limit. */
#define MSEOS_SOCKET_VALUE_LIMIT 131616
KVN_API int32_t mseos_socket_wait_for_read(int32_t* sockets, int32_t count, int32_t timeout, int32_t report);

KVN_END_DECLS
