/* Thin socket calls of the OS layer over BSD sockets: close-on-exec sockets, sends without
 * SIGPIPE, interrupted calls retried, and a select of Windows shape made with poll so that
 * no descriptor number is too large. Used by the reporting wrappers and the host functions. */
#include "kvn/msos_sock.h"

#include <arpa/inet.h>
#include <errno.h>
#include <netdb.h>
#include <poll.h>
#include <sys/socket.h>
#include <time.h>
#include <unistd.h>

#include "kvn/mssp.h"

namespace {

/* Milliseconds left until deadline (CLOCK_MONOTONIC), at least 0; -1 for no deadline. */
int32_t ms_left(const timespec* deadline) {
  // A null deadline means no deadline, and poll's timeout of -1 waits with no limit.
  if (!deadline) return -1;
  timespec now;
  clock_gettime(CLOCK_MONOTONIC, &now);
  // Seconds and nanoseconds are subtracted separately and summed, so a negative nanosecond part
  // borrows correctly. For example, a deadline of 5.2 s and a current time of 4.9 s gives 1000 -
  // 700 = 300 ms. Partial milliseconds are dropped by the division.
  int64_t ms = (deadline->tv_sec - now.tv_sec) * 1000 + (deadline->tv_nsec - now.tv_nsec) / 1000000;
  if (ms <= 0) return 0;
  // The value is clamped because poll takes an int timeout.
  return ms > INT32_MAX ? INT32_MAX : static_cast<int32_t>(ms);
}

/* poll, retried after a signal with the time still left. */
int32_t poll_until(pollfd* fds, nfds_t n, const timespec* deadline) {
  for (;;) {
    // The time left is worked out again on each pass, so a signal does not restart the whole
    // timeout.
    int r = poll(fds, n, ms_left(deadline));
    if (r >= 0 || errno != EINTR) return r;
  }
}

uint32_t set_count(const msos_fd_set* s) {
  if (!s) return 0;
  // The count is clamped so that reading fds never goes past the fixed array.
  return s->count > MSOS_FD_SETSIZE ? MSOS_FD_SETSIZE : s->count;
}

// Readable also counts hang-up and error, which poll reports without being asked, so a following
// recv sees end of stream or the error instead of the socket being dropped.
constexpr short kReadEvents = POLLIN | POLLHUP | POLLERR;
constexpr short kWriteEvents = POLLOUT;
constexpr short kExceptEvents = POLLPRI | POLLERR;

/* Keeps the sockets of s whose poll entries (from first on) show one of events. */
int32_t keep_ready(msos_fd_set* s, const pollfd* fds, short events) {
  if (!s) return 0;
  uint32_t n = set_count(s), k = 0;
  // The set is compacted in place, keeping the order. k never exceeds i, so each write lands on an
  // entry already read.
  for (uint32_t i = 0; i < n; i++)
    if (fds[i].revents & events) s->fds[k++] = s->fds[i];
  s->count = k;
  return static_cast<int32_t>(k);
}

}  // namespace

extern "C" {

int32_t msos_socket(int32_t family, int32_t type, int32_t protocol) {
  // SOCK_CLOEXEC keeps the socket from being inherited across exec.
  return socket(family, type | SOCK_CLOEXEC, protocol);
}

int32_t msos_accept(int32_t s, struct sockaddr* address, int32_t* length) {
  // A missing or negative length is passed as 0.
  socklen_t len = length && *length > 0 ? static_cast<socklen_t>(*length) : 0;
  int r;
  do {
    // The accepted socket is also made close-on-exec atomically, and the call is retried after a
    // signal.
    r = accept4(s, address, length ? &len : nullptr, SOCK_CLOEXEC);
  } while (r < 0 && errno == EINTR);
  // The length is written back only on success and is the size the kernel reports.
  if (r >= 0 && length) *length = static_cast<int32_t>(len);
  return r;
}

int32_t msos_bind(int32_t s, const struct sockaddr* address, int32_t length) {
  // A negative length would become a huge value when cast to unsigned socklen_t, so it is rejected
  // first.
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  return bind(s, address, static_cast<socklen_t>(length));
}

int32_t msos_connect(int32_t s, const struct sockaddr* address, int32_t length) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  if (connect(s, address, static_cast<socklen_t>(length)) == 0) return 0;
  // After EINTR the connection continues on its own, and calling connect again would not restart
  // it.
  if (errno != EINTR) return -1;
  /* The connection goes on in the background: wait for it and take its outcome. */
  pollfd p = {s, POLLOUT, 0};
  // POLLOUT is raised once the attempt finishes, whether it succeeded or failed. There is no time
  // limit on the wait.
  if (poll_until(&p, 1, nullptr) < 0) return -1;
  int err = 0;
  socklen_t len = sizeof err;
  if (getsockopt(s, SOL_SOCKET, SO_ERROR, &err, &len) != 0) return -1;
  if (err) {
    errno = err;
    return -1;
  }
  return 0;
}

int32_t msos_getsockname(int32_t s, struct sockaddr* address, int32_t* length) {
  if (!length || *length < 0) {
    errno = EINVAL;
    return -1;
  }
  socklen_t len = static_cast<socklen_t>(*length);
  int r = getsockname(s, address, &len);
  if (r == 0) *length = static_cast<int32_t>(len);
  return r;
}

int32_t msos_listen(int32_t s, int32_t backlog) { return listen(s, backlog); }

int32_t msos_recv(int32_t s, void* buffer, int32_t n, int32_t flags) {
  if (n < 0) {
    errno = EINVAL;
    return -1;
  }
  ssize_t r;
  do {
    r = recv(s, buffer, static_cast<size_t>(n), flags);
  } while (r < 0 && errno == EINTR);
  return static_cast<int32_t>(r);
}

int32_t msos_send(int32_t s, const void* buffer, int32_t n, int32_t flags) {
  if (n < 0) {
    errno = EINVAL;
    return -1;
  }
  ssize_t r;
  do {
    // MSG_NOSIGNAL makes a send to a closed peer fail with EPIPE instead of raising SIGPIPE.
    r = send(s, buffer, static_cast<size_t>(n), flags | MSG_NOSIGNAL);
  } while (r < 0 && errno == EINTR);
  return static_cast<int32_t>(r);
}

int32_t msos_setsockopt(int32_t s, int32_t level, int32_t name, const void* value, int32_t length) {
  if (length < 0) {
    errno = EINVAL;
    return -1;
  }
  return setsockopt(s, level, name, value, static_cast<socklen_t>(length));
}

int32_t msos_select(int32_t nfds, msos_fd_set* readfds, msos_fd_set* writefds, msos_fd_set* exceptfds,
                    const msos_timeval* timeout) {
  (void)nfds;
  uint32_t nr = set_count(readfds), nw = set_count(writefds), ne = set_count(exceptfds);
  uint32_t total = nr + nw + ne;
  if (total == 0 || (timeout && (timeout->sec < 0 || timeout->usec < 0))) {
    errno = EINVAL;
    return -1;
  }
  // There is one pollfd per listed socket. The buffer is released by mssp_free below on every path
  // that follows.
  pollfd* fds = static_cast<pollfd*>(mssp_get(static_cast<int64_t>(total) * static_cast<int64_t>(sizeof(pollfd))));
  if (!fds) {
    errno = ENOMEM;
    return -1;
  }
  const struct {
    msos_fd_set* set;
    uint32_t n;
    short events;
  } sets[3] = {{readfds, nr, POLLIN}, {writefds, nw, POLLOUT}, {exceptfds, ne, POLLPRI}};
  uint32_t k = 0;
  bool bad = false;
  for (const auto& s : sets) {
    // k runs across all three sets, so read entries fill fds[0..nr), write entries the next nw,
    // and exception entries the rest. A socket listed in two sets gets two entries.
    for (uint32_t i = 0; i < s.n; i++, k++) {
      fds[k].fd = s.set->fds[i];
      if (fds[k].fd < 0) bad = true; /* poll would pass over it silently */
      fds[k].events = s.events;
      fds[k].revents = 0;
    }
  }
  timespec deadline;
  if (timeout) {
    clock_gettime(CLOCK_MONOTONIC, &deadline);
    // For example, a clock reading of 900,000,000 ns plus 250,000 us gives ns = 1,150,000,000,
    // which becomes +1 s and 150,000,000 ns. A usec of 2,500,000 adds 2 s and 500,000 us.
    int64_t ns = deadline.tv_nsec + static_cast<int64_t>(timeout->usec % 1000000) * 1000;
    deadline.tv_sec += timeout->sec + timeout->usec / 1000000 + ns / 1000000000;
    deadline.tv_nsec = ns % 1000000000;
  }
  // A negative descriptor skips poll altogether.
  int r = bad ? -1 : poll_until(fds, total, timeout ? &deadline : nullptr);
  int32_t result = -1;
  for (uint32_t i = 0; r > 0 && i < total; i++)
    if (fds[i].revents & POLLNVAL) bad = true;
  if (bad) {
    errno = EBADF;
  } else if (r >= 0) {
    // Each set is filtered in place from its own slice of fds. The result is the sum of the three
    // counts, so a socket ready in two sets counts twice.
    result = keep_ready(readfds, fds, kReadEvents);
    result += keep_ready(writefds, fds + nr, kWriteEvents);
    result += keep_ready(exceptfds, fds + nr + nw, kExceptEvents);
  }
  mssp_free(fds);
  return result;
}

int32_t msos_closesocket(int32_t s) { return close(s); }

int32_t msos_getaddrinfo(const char* node, const char* service, const struct addrinfo* hints,
                         struct addrinfo** result) {
  return getaddrinfo(node, service, hints, result);
}

void msos_freeaddrinfo(struct addrinfo* list) {
  // A null list is accepted and ignored.
  if (list) freeaddrinfo(list);
}

int32_t msos_getnameinfo(const struct sockaddr* address, int32_t length, char* host, uint32_t hostlen, char* service,
                         uint32_t servicelen, int32_t flags) {
  // getnameinfo reports errors through its return value, so a negative length gives an EAI_ code
  // instead of setting errno.
  if (length < 0) return EAI_FAMILY;
  return getnameinfo(address, static_cast<socklen_t>(length), host, hostlen, service, servicelen, flags);
}

uint32_t msos_htonl(uint32_t v) { return htonl(v); }
uint16_t msos_htons(uint16_t v) { return htons(v); }
uint32_t msos_ntohl(uint32_t v) { return ntohl(v); }
uint16_t msos_ntohs(uint16_t v) { return ntohs(v); }

uint32_t msos_inet_addr(const char* text) {
  in_addr a;
  // The result is in network byte order. A null or unparsable string gives INADDR_NONE.
  if (!text || inet_aton(text, &a) == 0) return INADDR_NONE;
  return a.s_addr;
}

// Error codes returned here are plain errno values.
int32_t msos_wsagetlasterror(void) { return errno; }

int32_t msos_gethostname(char* buffer, int32_t size) {
  // This rejection leaves errno unchanged.
  if (!buffer || size < 1) return -1;
  if (gethostname(buffer, static_cast<size_t>(size)) != 0) return -1;
  /* A cut name need not be terminated: treat it as not fitting. */
  for (int32_t i = 0; i < size; i++)
    if (buffer[i] == 0) return 0;
  // The buffer is left terminated even when the call fails.
  buffer[size - 1] = 0;
  errno = ENAMETOOLONG;
  return -1;
}

// No setup is needed, so initialization always reports success.
int32_t msos_winsock_init(void) { return 0; }

void msos_winsock_cleanup(void) {}

int32_t msos_get_winsock_init_errno(void) { return 0; }

}  // extern "C"
