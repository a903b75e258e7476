/* Socket calls with error reporting: the socket cause and a numbered message on failure,
 * a vanished peer read as a close, and the readiness wait over several sockets. Used by the
 * driver's network client to reach the server. */
#include "kvn/mseos_sock.h"

#include <errno.h>
#include <netinet/in.h>
#include <string.h>
#include <sys/socket.h>

#include "kvn/mserror.h"

namespace {

constexpr int32_t kLargestSocket = MSEOS_SOCKET_VALUE_LIMIT - 1;

/* The socket cause, then id; err is the call's errno, taken before anything else runs. */
void report(int32_t err, int32_t id) {
  mserror_seterr_os(err);
  mserror_seterr(id, 0);
}

int64_t port_of(const struct sockaddr* a, int32_t length) {
  if (!a || length < static_cast<int32_t>(sizeof(sa_family_t))) return 0;
  if (a->sa_family == AF_INET && length >= static_cast<int32_t>(sizeof(sockaddr_in))) {
    sockaddr_in in;
    memcpy(&in, a, sizeof in);
    return ntohs(in.sin_port);
  }
  if (a->sa_family == AF_INET6 && length >= static_cast<int32_t>(sizeof(sockaddr_in6))) {
    sockaddr_in6 in6;
    memcpy(&in6, a, sizeof in6);
    return ntohs(in6.sin6_port);
  }
  return 0;
}

/* A peer that went away: aborted, reset (EPIPE is a reset seen by a sender) or shut down. */
bool peer_gone(int32_t err) { return err == ECONNABORTED || err == ECONNRESET || err == EPIPE || err == ESHUTDOWN; }

}  // namespace

extern "C" {

int32_t mseos_socket(int32_t family, int32_t type, int32_t protocol) {
  int32_t r = msos_socket(family, type, protocol);
  if (r < 0) report(errno, 16462);
  return r;
}

int32_t mseos_connect(int32_t s, const struct sockaddr* address, int32_t length) {
  int32_t r = msos_connect(s, address, length);
  if (r < 0) {
    mserror_seterr_os(errno);
    mserror_seterr_1arg(16455, port_of(address, length));
  }
  return r;
}

int32_t mseos_bind(int32_t s, const struct sockaddr* address, int32_t length) {
  int32_t r = msos_bind(s, address, length);
  if (r < 0) {
    mserror_seterr_os(errno);
    mserror_seterr_1arg(16453, port_of(address, length));
  }
  return r;
}

int32_t mseos_listen(int32_t s, int32_t backlog) {
  int32_t r = msos_listen(s, backlog);
  if (r < 0) report(errno, 16457);
  return r;
}

int32_t mseos_accept(int32_t s, struct sockaddr* address, int32_t* length) {
  int32_t r = msos_accept(s, address, length);
  if (r < 0) report(errno, 16452);
  return r;
}

int32_t mseos_getsockname(int32_t s, struct sockaddr* address, int32_t* length) {
  int32_t r = msos_getsockname(s, address, length);
  if (r < 0) report(errno, 16456);
  return r;
}

int32_t mseos_setsockopt(int32_t s, int32_t level, int32_t name, const void* value, int32_t length) {
  int32_t r = msos_setsockopt(s, level, name, value, length);
  if (r < 0) report(errno, 16461);
  return r;
}

int32_t mseos_select(int32_t nfds, msos_fd_set* readfds, msos_fd_set* writefds, msos_fd_set* exceptfds,
                     const msos_timeval* timeout) {
  int32_t r = msos_select(nfds, readfds, writefds, exceptfds, timeout);
  if (r < 0) report(errno, 16459);
  return r;
}

int32_t mseos_closesocket(int32_t s) {
  int32_t r = msos_closesocket(s);
  if (r < 0) report(errno, 16454);
  return r;
}

int32_t mseos_recv(int32_t s, void* buffer, int32_t n, int32_t flags) {
  int32_t r = msos_recv(s, buffer, n, flags);
  if (r >= 0) return r;
  if (peer_gone(errno)) return 0;
  mserror_seterr(16458, 0);
  return -1;
}

int32_t mseos_recv_now(int32_t s, void* buffer, int32_t n) {
  int32_t r = msos_recv(s, buffer, n, MSG_DONTWAIT);
  if (r >= 0) return r;
  if (errno == EAGAIN || errno == EWOULDBLOCK) return MSEOS_RECV_NOTHING;
  if (peer_gone(errno)) return 0;
  mserror_seterr(16458, 0);
  return -1;
}

int32_t mseos_recv_timed(int32_t s, void* buffer, int32_t n) {
  if (n < 0) {
    mserror_seterr(16458, 0);
    return -1;
  }
  /* Not restarted after a signal: each call would wait the whole time-out again. */
  ssize_t r = recv(s, buffer, static_cast<size_t>(n), 0);
  if (r >= 0) return static_cast<int32_t>(r);
  if (errno == EAGAIN || errno == EWOULDBLOCK || errno == EINTR) return MSEOS_RECV_NOTHING;
  if (peer_gone(errno)) return 0;
  mserror_seterr(16458, 0);
  return -1;
}

int32_t mseos_send(int32_t s, const void* buffer, int32_t n, int32_t flags) {
  int32_t r = msos_send(s, buffer, n, flags);
  if (r >= 0) return r;
  int32_t err = errno;
  /* Reported as sent: the loss shows at the next receive, as a close. */
  if (err == ECONNRESET || err == EPIPE) return n;
  report(err, 16460);
  return -1;
}

int32_t mseos_socket_wait_for_read(int32_t* sockets, int32_t count, int32_t timeout, int32_t report_failure) {
  if (!sockets && count > 0) count = 0;
  for (int32_t i = 0; i < count; i++) {
    if (sockets[i] > kLargestSocket) {
      mserror_seterr_2arg(16517, sockets[i], MSEOS_SOCKET_VALUE_LIMIT);
      return -1;
    }
  }
  msos_fd_set set;
  set.count = 0;
  for (int32_t i = 0; i < count && set.count < MSOS_FD_SETSIZE; i++)
    if (sockets[i] >= 0) set.fds[set.count++] = sockets[i];

  msos_timeval tv = {timeout, 0};
  if (timeout < 0) tv = {0, 1};
  const msos_timeval* wait = timeout == 0 ? nullptr : &tv;
  int32_t r =
      report_failure ? mseos_select(0, &set, nullptr, nullptr, wait) : msos_select(0, &set, nullptr, nullptr, wait);
  if (r < 1) return r;
  for (int32_t i = 0; i < count; i++) {
    bool ready = false;
    for (uint32_t k = 0; k < set.count && !ready; k++) ready = set.fds[k] == sockets[i];
    if (!ready) sockets[i] = -1;
  }
  return r;
}

}  // extern "C"
