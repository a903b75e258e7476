/* IPv4 stream sockets for the network client, on the runtime's reporting socket calls
 * (which send without SIGPIPE and read a reset peer as a close). */
#include "net_socket.h"

#include <netinet/in.h>
#include <netinet/tcp.h>
#include <string.h>
#include <sys/socket.h>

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

int32_t net_socket_connect(int32_t* fd, uint32_t address, int32_t port) {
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
  if (mseos_connect(*fd, reinterpret_cast<const sockaddr*>(&a), static_cast<int32_t>(sizeof a)) != 0) return 0;
  int32_t one = 1;
  return mseos_setsockopt(*fd, IPPROTO_TCP, TCP_NODELAY, &one, static_cast<int32_t>(sizeof one)) == 0;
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
