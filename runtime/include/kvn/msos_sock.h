/* Thin socket calls of the OS layer over BSD sockets: results as the calls give them (-1
 * and the error number in msos_wsagetlasterror on failure). Sockets are 32-bit ints, -1 the
 * invalid socket; every socket is close-on-exec, sends never raise SIGPIPE, and waits use
 * poll, so descriptors of any number work. Used by mseos_ and msnethost_. */
#pragma once
#include "base.h"

struct sockaddr;
struct addrinfo;

KVN_BEGIN_DECLS

/* A set of sockets for msos_select: the sockets and their number, as Windows keeps one;
 * on return it holds only the ready ones. */
#define MSOS_FD_SETSIZE 2056
typedef struct msos_fd_set {
  uint32_t count;
  int32_t fds[MSOS_FD_SETSIZE];
} msos_fd_set;

/* Seconds and microseconds of a wait. */
typedef struct msos_timeval {
  int32_t sec;
  int32_t usec;
} msos_timeval;

KVN_API int32_t msos_socket(int32_t family, int32_t type, int32_t protocol);
KVN_API int32_t msos_accept(int32_t s, struct sockaddr* address, int32_t* length);
KVN_API int32_t msos_bind(int32_t s, const struct sockaddr* address, int32_t length);
/* An interrupted connect is waited for, not restarted. */
KVN_API int32_t msos_connect(int32_t s, const struct sockaddr* address, int32_t length);
KVN_API int32_t msos_getsockname(int32_t s, struct sockaddr* address, int32_t* length);
KVN_API int32_t msos_listen(int32_t s, int32_t backlog);
KVN_API int32_t msos_recv(int32_t s, void* buffer, int32_t n, int32_t flags);
KVN_API int32_t msos_send(int32_t s, const void* buffer, int32_t n, int32_t flags);
KVN_API int32_t msos_setsockopt(int32_t s, int32_t level, int32_t name, const void* value, int32_t length);
/* Waits until a socket of a set is ready (read: data, a close or a connection to accept;
 * write: room; except: an error). nfds is ignored; timeout NULL waits without limit.
 * Returns the number of ready sockets (each set rewritten to its ready ones), 0 on time-out
 * (sets emptied), -1 on failure: all sets empty (EINVAL), a socket that is not open (EBADF). */
KVN_API int32_t msos_select(int32_t nfds, msos_fd_set* readfds, msos_fd_set* writefds, msos_fd_set* exceptfds,
                            const msos_timeval* timeout);
KVN_API int32_t msos_closesocket(int32_t s);
KVN_API int32_t msos_getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                                 struct addrinfo** result);
KVN_API void msos_freeaddrinfo(struct addrinfo* list);
KVN_API int32_t msos_getnameinfo(const struct sockaddr* address, int32_t length, char* host, uint32_t hostlen,
                                 char* service, uint32_t servicelen, int32_t flags);
KVN_API uint32_t msos_htonl(uint32_t v);
KVN_API uint16_t msos_htons(uint16_t v);
KVN_API uint32_t msos_ntohl(uint32_t v);
KVN_API uint16_t msos_ntohs(uint16_t v);
/* The address of dotted text in network order; 0xFFFFFFFF when it is not one. */
KVN_API uint32_t msos_inet_addr(const char* text);
/* The socket error of the calling thread's last failed socket call (errno). */
KVN_API int32_t msos_wsagetlasterror(void);
/* 0, or -1 (also when the name does not fit). */
KVN_API int32_t msos_gethostname(char* buffer, int32_t size);

/* The socket layer's start and stop: nothing to start on this system, so the status is 0
 * from the load on. */
KVN_API int32_t msos_winsock_init(void);
KVN_API void msos_winsock_cleanup(void);
KVN_API int32_t msos_get_winsock_init_errno(void);

KVN_END_DECLS
