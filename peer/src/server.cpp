// Accept loop of the peer: one poll over the listening socket and a signalfd,
// a thread per session, finished threads joined as they end, and on a stop
// signal every session woken (an eventfd for its timed waits and writes, a
// shutdown of its socket's reading side for its wait for a request) and joined.
#include "server.hpp"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/eventfd.h>
#include <sys/signalfd.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <cerrno>
#include <csignal>
#include <cstdio>
#include <cstring>
#include <list>
#include <memory>
#include <string>
#include <thread>

#include "framelog.hpp"
#include "session.hpp"

namespace kvnpeer {
namespace {

struct Fd {
  int fd = -1;
  explicit Fd(int f) : fd(f) {}
  ~Fd() {
    if (fd >= 0) ::close(fd);
  }
  Fd(const Fd&) = delete;
  Fd& operator=(const Fd&) = delete;
};

struct Running {
  std::thread thread;
  std::shared_ptr<std::atomic<bool>> done;
};

void reap(std::list<Running>& running, bool all) {
  for (auto it = running.begin(); it != running.end();) {
    if (all || it->done->load()) {
      it->thread.join();
      it = running.erase(it);
    } else {
      ++it;
    }
  }
}

// Written to a temporary name and renamed, so a reader never sees half a file.
bool write_port_file(const std::string& path, unsigned port) {
  std::string tmp = path + ".tmp";
  int fd = ::open(tmp.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC | O_NOFOLLOW, 0644);
  if (fd < 0) return false;
  std::string text = std::to_string(port) + "\n";
  bool ok = ::write(fd, text.data(), text.size()) == static_cast<ssize_t>(text.size());
  ok = ::close(fd) == 0 && ok;
  return ok && ::rename(tmp.c_str(), path.c_str()) == 0;
}

}  // namespace

int run_server(const Config& config, const UserList& users, FrameLog& log) {
  Fd listener(::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0));
  if (listener.fd < 0) {
    std::perror("kvnpeer: socket");
    return 1;
  }
  int one = 1;
  ::setsockopt(listener.fd, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  sockaddr_in addr{};
  addr.sin_family = AF_INET;
  addr.sin_port = htons(config.port);
  addr.sin_addr.s_addr = htonl(INADDR_LOOPBACK);  // never any other interface
  if (::bind(listener.fd, reinterpret_cast<sockaddr*>(&addr), sizeof addr) != 0 || ::listen(listener.fd, 64) != 0) {
    std::fprintf(stderr, "kvnpeer: cannot listen on 127.0.0.1:%u: %s\n", config.port, std::strerror(errno));
    return 1;
  }
  socklen_t len = sizeof addr;
  ::getsockname(listener.fd, reinterpret_cast<sockaddr*>(&addr), &len);
  unsigned port = ntohs(addr.sin_port);

  sigset_t stop_signals;
  sigemptyset(&stop_signals);
  sigaddset(&stop_signals, SIGTERM);
  sigaddset(&stop_signals, SIGINT);
  Fd signals(::signalfd(-1, &stop_signals, SFD_CLOEXEC));
  Fd stop(::eventfd(0, EFD_CLOEXEC));
  if (signals.fd < 0 || stop.fd < 0) {
    std::perror("kvnpeer: signalfd/eventfd");
    return 1;
  }

  log.note(0, "listening on 127.0.0.1 port " + std::to_string(port));
  if (!config.port_file.empty() && !write_port_file(config.port_file, port)) {
    std::fprintf(stderr, "kvnpeer: cannot write port file '%s': %s\n", config.port_file.c_str(), std::strerror(errno));
    return 1;
  }
  std::printf("port %u\n", port);
  std::fflush(stdout);

  LiveSockets live;
  PeerContext ctx{config, users, log, stop.fd, &live};
  std::list<Running> running;
  std::uint64_t serial = 0;
  for (;;) {
    pollfd fds[2] = {{listener.fd, POLLIN, 0}, {signals.fd, POLLIN, 0}};
    int n = ::poll(fds, 2, 1000);  // wake now and then to join ended sessions
    if (n < 0 && errno != EINTR) {
      std::perror("kvnpeer: poll");
      break;
    }
    reap(running, false);
    if (n <= 0) continue;
    if (fds[1].revents != 0) {
      signalfd_siginfo info{};
      if (::read(signals.fd, &info, sizeof info) == sizeof info)
        log.note(0, "signal " + std::to_string(info.ssi_signo) + ": stopping");
      break;
    }
    if (fds[0].revents == 0) continue;
    int fd = ::accept4(listener.fd, nullptr, nullptr, SOCK_CLOEXEC);
    if (fd < 0) continue;  // the client gave up already, or a transient failure
    ++serial;
    if (running.size() >= config.max_sessions) {
      log.note(serial, "refused: " + std::to_string(config.max_sessions) + " sessions already open");
      ::close(fd);
      continue;
    }
    ::setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    if (!live_sockets_add(live, fd)) {
      ::close(fd);
      continue;
    }
    auto done = std::make_shared<std::atomic<bool>>(false);
    running.push_back(Running{std::thread([ctx, fd, serial, done] {
                                Session(ctx, fd, serial).run();
                                done->store(true);
                              }),
                              done});
  }

  std::uint64_t wake = 1;
  if (::write(stop.fd, &wake, sizeof wake) != sizeof wake) std::perror("kvnpeer: eventfd");
  live_sockets_stop(live);  // wakes the sessions waiting in recv for their next request
  reap(running, true);
  log.note(0, "stopped");
  log.flush();  // a stopped peer leaves a whole log
  return 0;
}

}  // namespace kvnpeer
