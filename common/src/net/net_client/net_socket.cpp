/* IPv4 stream sockets for the network client, on the runtime's reporting socket calls
 * (which send without SIGPIPE and read a reset peer as a close). */
#include "net_socket.h"

#include <errno.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <poll.h>
#include <time.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>
#include <sys/time.h>

#include "kvn/mserror.h"
#include "kvn/mseos_sock.h"
#include "kvn/msos.h"
#include "kvn/msos_sock.h"

int32_t net_socket_create(void) {
  int32_t fd = mseos_socket(AF_INET, SOCK_STREAM, 0);
  if (fd < 0) return -1;
  if (!net_socket_inherit(fd, 0)) {
    int32_t old = mserror_cleanup_save();
    mseos_closesocket(fd);
    mserror_cleanup_restore(old);
    return -1;
  }
  return fd;
}

int64_t net_socket_now_ms(void) {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

int64_t net_socket_deadline_in(int32_t seconds) {
  return seconds > 0 ? net_socket_now_ms() + static_cast<int64_t>(seconds) * 1000 : 0;
}

int64_t net_socket_earlier(int64_t a, int64_t b) {
  if (a == 0) return b;
  if (b == 0) return a;
  return a < b ? a : b;
}

namespace {

/* Polls fd for events until deadline: 1 ready, 0 time-out, -1 failure (errno set). */
int32_t poll_until(int32_t fd, short events, int64_t deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      int64_t left = deadline - net_socket_now_ms();
      if (left <= 0) return 0;
      timeout = left > 0x7FFFFFFF ? 0x7FFFFFFF : static_cast<int>(left);
    }
    struct pollfd p = {fd, events, 0};
    int r = poll(&p, 1, timeout);
    if (r > 0) return 1;
    if (r == 0) {
      if (deadline) continue; /* re-checked against the clock */
      return 0;
    }
    /* A signal does not end the wait: the deadline still does. */
    if (errno != EINTR) return -1;
  }
}

}  // namespace

int32_t net_socket_wait_until(int32_t fd, int64_t deadline) {
  int32_t r = poll_until(fd, POLLIN, deadline);
  if (r < 0) {
    mserror_seterr_os(errno);
    mserror_seterr(16459, 0);
  }
  return r;
}

int32_t net_socket_connect(int32_t* fd, uint32_t address, int32_t port, int64_t deadline) {
  /* sin_port holds 16 bits: a larger number would silently reach another port. */
  if (port < 0 || port > 65535) {
    mserror_reset_seterr_1arg(16455, port);
    return 0;
  }
  sockaddr_in a;
  memset(&a, 0, sizeof a);
  a.sin_family = AF_INET;
  a.sin_port = msos_htons(static_cast<uint16_t>(port));
  a.sin_addr.s_addr = msos_htonl(address);
  /* Non-blocking for the connect only, so that an unanswered SYN cannot hold the caller
   * beyond its deadline; the socket is blocking again afterwards. */
  const int flags = fcntl(*fd, F_GETFL, 0);
  if (flags < 0 || fcntl(*fd, F_SETFL, flags | O_NONBLOCK) != 0) {
    mserror_seterr_os(errno);
    mserror_seterr_1arg(16455, port);
    return 0;
  }
  int rc = connect(*fd, reinterpret_cast<const sockaddr*>(&a), sizeof a);
  int err = rc == 0 ? 0 : errno;
  if (err == EINPROGRESS || err == EINTR) {
    int32_t w = poll_until(*fd, POLLOUT, deadline);
    if (w == 0) {
      fcntl(*fd, F_SETFL, flags);
      mserror_reset_seterr(NET_E_CONNECT_TIMEOUT, 0);
      return 0;
    }
    if (w < 0) {
      err = errno;
    } else {
      socklen_t len = sizeof err;
      if (getsockopt(*fd, SOL_SOCKET, SO_ERROR, &err, &len) != 0) err = errno;
    }
  }
  fcntl(*fd, F_SETFL, flags);
  if (err != 0) {
    mserror_seterr_os(err);
    mserror_seterr_1arg(16455, port);
    return 0;
  }
  int32_t one = 1;
  return mseos_setsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &one, static_cast<int32_t>(sizeof one)) == 0;
}

int32_t net_socket_set_recv_timeout(int32_t fd, int32_t ms) {
  if (ms < 0) return 0;
  struct timeval tv;
  tv.tv_sec = static_cast<time_t>(ms / 1000);
  tv.tv_usec = static_cast<suseconds_t>((ms % 1000) * 1000);
  return msos_setsockopt(fd, SOL_SOCKET, SO_RCVTIMEO, &tv, static_cast<int32_t>(sizeof tv)) == 0;
}

int32_t net_socket_set_buffers(int32_t fd, int32_t send_size, int32_t receive_size) {
  if (send_size != -1 &&
      mseos_setsockopt(fd, SOL_SOCKET, SO_SNDBUF, &send_size, static_cast<int32_t>(sizeof send_size)) != 0)
    return 0;
  if (receive_size != -1 &&
      mseos_setsockopt(fd, SOL_SOCKET, SO_RCVBUF, &receive_size, static_cast<int32_t>(sizeof receive_size)) != 0)
    return 0;
  return 1;
}

int32_t net_socket_wait_readable(int32_t* fds, int32_t count, int32_t wait) {
  return mseos_socket_wait_for_read(fds, count, wait, 1);
}

int32_t net_socket_close(int32_t fd) { return mseos_closesocket(fd) == 0; }

int32_t net_socket_inherit(int32_t fd, int32_t flag) {
  if (msos_sethandleinformation(fd, MSOS_HANDLE_FLAG_INHERIT, flag ? MSOS_HANDLE_FLAG_INHERIT : 0u)) return 1;
  mserror_seterr_os(msos_wsagetlasterror());
  mserror_seterr(NET_E_NOT_PRIVATE, 0);
  return 0;
}
