// Sockets over loopback: the reporting wrappers and their message ids, a peer that resets
// the connection (receive gives 0, send never raises SIGPIPE), and the readiness wait over
// several sockets, descriptors above 1023 included.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <unistd.h>

#include <chrono>
#include <functional>
#include <vector>

#include "kvn/mseos_sock.h"
#include "kvn/mserror.h"
#include "rt_fixture.h"

namespace mseos_sock_test {

// An error id pushed before a call, so that afterwards the test can tell whether the call left the
// stack alone or pushed onto it.
constexpr int32_t kMarker = 16001;

sockaddr_in loopback(uint16_t port) {
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  return a;
}

const sockaddr* sa(const sockaddr_in& a) { return reinterpret_cast<const sockaddr*>(&a); }

// Reads argument i of the top frame. The EXPECT fails when the frame has no such argument, and the
// -1 start value is then returned.
int64_t arg(int32_t i) {
  int64_t v = -1;
  EXPECT_EQ(mserror_geterr_arg(&v, i), 1);
  return v;
}

// The frame ids from the top down.
std::vector<int32_t> frame_ids() {
  // Saving the stack before the pops and restoring it after leaves it as it was, so arg can still
  // read the same frames afterwards, as the connect test does.
  std::vector<int32_t> ids;
  int32_t top, pool;
  mserror_stack_save(&top, &pool);
  while (mserror_geterr_id() != 0) {
    ids.push_back(mserror_geterr_id());
    mserror_pop();
  }
  mserror_stack_restore(top, pool);
  return ids;
}

class Sockets : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rt_.ok()) << rt_.failure();
    // The listener binds to port 0, and getsockname reads back the port the system chose, so that
    // connect_pair's clients know where to connect.
    listener_ = mseos_socket(AF_INET, SOCK_STREAM, 0);
    ASSERT_GE(listener_, 0);
    sockaddr_in a = loopback(0);
    ASSERT_EQ(mseos_bind(listener_, sa(a), sizeof a), 0);
    ASSERT_EQ(mseos_listen(listener_, 8), 0);
    int32_t len = sizeof a;
    ASSERT_EQ(mseos_getsockname(listener_, reinterpret_cast<sockaddr*>(&a), &len), 0);
    port_ = ntohs(a.sin_port);
  }
  void TearDown() override {
    // Entries set to -1 by reset or by a test mark sockets that are already closed.
    for (int32_t s : open_) msos_closesocket(s);
    if (listener_ >= 0) msos_closesocket(listener_);
  }

  // A connected pair: client end, server end.
  std::pair<int32_t, int32_t> connect_pair() {
    int32_t c = mseos_socket(AF_INET, SOCK_STREAM, 0);
    EXPECT_GE(c, 0);
    sockaddr_in a = loopback(port_);
    EXPECT_EQ(mseos_connect(c, sa(a), sizeof a), 0);
    // A loopback connect completes against the listen backlog, so the blocking accept here returns
    // the server end of this very connection.
    int32_t s = mseos_accept(listener_, nullptr, nullptr);
    EXPECT_GE(s, 0);
    open_.push_back(c);
    open_.push_back(s);
    return {c, s};
  }

  // Closes s with an immediate reset instead of an orderly close.
  void reset(int32_t s) {
    // l_onoff 1 with l_linger 0 makes the close drop unsent data and send a reset instead of an
    // orderly shutdown.
    linger l{1, 0};
    ASSERT_EQ(mseos_setsockopt(s, SOL_SOCKET, SO_LINGER, &l, sizeof l), 0);
    ASSERT_EQ(mseos_closesocket(s), 0);
    // Marking the entry keeps TearDown from closing this number again, which by then could belong
    // to another descriptor.
    for (auto& o : open_)
      if (o == s) o = -1;
  }

  rttest::Started rt_;
  int32_t listener_ = -1;
  uint16_t port_ = 0;
  std::vector<int32_t> open_;
};

TEST_F(Sockets, SocketsAreCloseOnExec) {
  auto [c, s] = connect_pair();
  for (int32_t fd : {listener_, c, s}) EXPECT_TRUE(fcntl(fd, F_GETFD) & FD_CLOEXEC) << fd;
}

TEST_F(Sockets, DataAndOrderlyClose) {
  auto [c, s] = connect_pair();
  EXPECT_EQ(mseos_send(c, "hello", 5, 0), 5);
  char buf[16];
  EXPECT_EQ(mseos_recv(s, buf, sizeof buf, 0), 5);
  EXPECT_EQ(std::string(buf, 5), "hello");
  ASSERT_EQ(mseos_closesocket(c), 0);
  // c was the first socket pushed onto open_ in this fixture, so slot 0 is its entry.
  open_[0] = -1;
  EXPECT_EQ(mseos_recv(s, buf, sizeof buf, 0), 0);
}

TEST_F(Sockets, ResetPeerReadsAsCloseAndSendNeverRaisesSigpipe) {
  // In a child with SIGPIPE at its default action: a raised SIGPIPE would kill it.
  kvntest::ChildResult r = kvntest::run_in_child([&]() -> int {
    // Restoring the default action makes a raised SIGPIPE fatal to the child, where the parent
    // sees it in r.signal.
    signal(SIGPIPE, SIG_DFL);
    auto [c, s] = connect_pair();
    reset(s);
    mserror_reset();
    mserror_seterr(kMarker, 0);
    char buf[16];
    if (mseos_recv(c, buf, sizeof buf, 0) != 0) return 10;
    // The marker still on top shows that receiving on the reset connection pushed no frame.
    if (mserror_geterr_id() != kMarker) return 11;
    // The peer is gone: a send reports the whole count, again and again.
    for (int i = 0; i < 3; i++)
      if (mseos_send(c, "data", 4, 0) != 4) return 12 + i;
    if (mserror_geterr_id() != kMarker) return 15;
    // After the sends, the connection still reads as closed.
    if (mseos_recv(c, buf, sizeof buf, 0) != 0) return 16;
    return 0;
  });
  // The child returns exit codes 10 to 16, each naming the step that failed.
  EXPECT_EQ(r.signal, 0) << "killed by signal " << r.signal;
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(Sockets, SendBeforeAnyReceiveOnAResetPeer) {
  kvntest::ChildResult r = kvntest::run_in_child([&]() -> int {
    signal(SIGPIPE, SIG_DFL);
    auto [c, s] = connect_pair();
    reset(s);
    // No receive comes first here, so the send is the first call to meet the reset.
    if (mseos_send(c, "x", 1, 0) != 1) return 10;
    if (mseos_send(c, "yy", 2, 0) != 2) return 11;
    char buf[4];
    return mseos_recv(c, buf, sizeof buf, 0) == 0 ? 0 : 12;
  });
  EXPECT_EQ(r.signal, 0);
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(Sockets, ConnectToAClosedPortGives16455WithThePort) {
  // Binding a probe and then closing it yields a port on which nothing listens, unless another
  // process takes it in between.
  int32_t probe = mseos_socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a = loopback(0);
  ASSERT_EQ(mseos_bind(probe, sa(a), sizeof a), 0);
  int32_t len = sizeof a;
  ASSERT_EQ(mseos_getsockname(probe, reinterpret_cast<sockaddr*>(&a), &len), 0);
  uint16_t closed = ntohs(a.sin_port);
  ASSERT_EQ(mseos_closesocket(probe), 0);

  int32_t c = mseos_socket(AF_INET, SOCK_STREAM, 0);
  open_.push_back(c);
  sockaddr_in target = loopback(closed);
  mserror_reset();
  EXPECT_EQ(mseos_connect(c, sa(target), sizeof target), -1);
  // The wrapper's message 16455 sits above the cause frame 16151, which carries the system error
  // as its argument, as the pop below shows.
  EXPECT_EQ(frame_ids(), (std::vector<int32_t>{16455, 16151}));
  EXPECT_EQ(arg(0), closed);
  mserror_pop();
  EXPECT_EQ(arg(0), ECONNREFUSED);
}

TEST_F(Sockets, WrapperFailuresPushTheCauseAndTheirMessage) {
  sockaddr_in busy = loopback(port_);
  int32_t s = mseos_socket(AF_INET, SOCK_STREAM, 0);
  open_.push_back(s);
  EXPECT_EQ(mseos_bind(s, sa(busy), sizeof busy), -1);
  // Binding the listener's own port fails with the port in use, and the message frame carries that
  // port.
  EXPECT_EQ(frame_ids(), (std::vector<int32_t>{16453, 16151}));
  EXPECT_EQ(arg(0), port_);

  // 1 << 20 is far above any descriptor the process has open.
  int32_t bad = 1 << 20;  // no such descriptor
  int32_t one = 1;
  char buf[4];
  // Each call on a fresh stack, so that its own frames are read.
  struct Call {
    const char* what;
    std::function<int32_t()> fn;
    int32_t id;
  };
  const Call calls[] = {
      {"socket", [] { return mseos_socket(-5, SOCK_STREAM, 0); }, 16462},
      {"listen", [&] { return mseos_listen(bad, 1); }, 16457},
      {"accept", [&] { return mseos_accept(bad, nullptr, nullptr); }, 16452},
      {"getsockname",
       [&] {
         sockaddr_in a;
         int32_t l = sizeof a;
         return mseos_getsockname(bad, reinterpret_cast<sockaddr*>(&a), &l);
       },
       16456},
      {"setsockopt", [&] { return mseos_setsockopt(bad, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one); }, 16461},
      {"closesocket", [&] { return mseos_closesocket(bad); }, 16454},
      {"send", [&] { return mseos_send(bad, "x", 1, 0); }, 16460},
  };
  for (const Call& c : calls) {
    mserror_reset();
    EXPECT_EQ(c.fn(), -1) << c.what;
    EXPECT_EQ(frame_ids(), (std::vector<int32_t>{c.id, 16151})) << c.what;
  }
  // A receive failure that is not a vanished peer pushes its message alone.
  mserror_reset();
  EXPECT_EQ(mseos_recv(bad, buf, sizeof buf, 0), -1);
  EXPECT_EQ(frame_ids(), (std::vector<int32_t>{16458}));
}

TEST_F(Sockets, WaitForReadMarksTheSocketsThatAreNotReady) {
  auto p1 = connect_pair();
  auto p2 = connect_pair();
  auto p3 = connect_pair();
  int32_t socks[3] = {p1.first, p2.first, p3.first};

  // Polling with nothing to read: 0 at once, the array unchanged.
  auto t0 = std::chrono::steady_clock::now();
  // A -1 timeout polls: the call returns at once, and with nothing ready no entry is overwritten.
  EXPECT_EQ(mseos_socket_wait_for_read(socks, 3, -1, 1), 0);
  EXPECT_LT(std::chrono::steady_clock::now() - t0, std::chrono::seconds(30)) << "no wait for what never comes";
  EXPECT_EQ(socks[0], p1.first);
  EXPECT_EQ(socks[1], p2.first);
  EXPECT_EQ(socks[2], p3.first);

  ASSERT_EQ(mseos_send(p2.second, "x", 1, 0), 1);
  // The call returns as soon as p2 has its byte. The result is the count of ready sockets, and
  // every socket that is not ready is overwritten with -1.
  EXPECT_EQ(mseos_socket_wait_for_read(socks, 3, 5, 1), 1);
  EXPECT_EQ(socks[0], -1);
  EXPECT_EQ(socks[1], p2.first);
  EXPECT_EQ(socks[2], -1);

  // The array as left behind can be waited on again: -1 entries are passed over.
  EXPECT_EQ(mseos_socket_wait_for_read(socks, 3, 5, 1), 1);
  EXPECT_EQ(socks[1], p2.first);

  // A closed peer counts as readable.
  int32_t again[2] = {p1.first, p3.first};
  ASSERT_EQ(mseos_closesocket(p3.second), 0);
  // The last argument 0 asks for no error report, which does not change the count; the closed peer
  // counts as readable.
  EXPECT_EQ(mseos_socket_wait_for_read(again, 2, 5, 0), 1);
  EXPECT_EQ(again[0], -1);
  EXPECT_EQ(again[1], p3.first);
  // p3.second is already closed, so its entry is marked to keep TearDown from closing it again.
  for (auto& o : open_)
    if (o == p3.second) o = -1;
}

TEST_F(Sockets, WaitTimesOutAfterItsSeconds) {
  auto p = connect_pair();
  int32_t socks[1] = {p.first};
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(mseos_socket_wait_for_read(socks, 1, 1, 1), 0);
  auto waited = std::chrono::steady_clock::now() - t0;
  // The bound is 900 ms rather than a full second, to allow for timer granularity.
  EXPECT_GE(waited, std::chrono::milliseconds(900));
  EXPECT_LT(waited, std::chrono::seconds(30)) << "over, however loaded the machine";
  EXPECT_EQ(socks[0], p.first);
}

TEST_F(Sockets, WaitWorksOnDescriptorsAbove1023) {
  rlimit rl;
  ASSERT_EQ(getrlimit(RLIMIT_NOFILE, &rl), 0);
  // The soft limit is raised to 1600, or to the hard limit if that is lower. A failed setrlimit
  // shows up as a failed dup below.
  if (rl.rlim_cur < 1600) {
    rlimit more = rl;
    more.rlim_cur = rl.rlim_max < 1600 ? rl.rlim_max : 1600;
    setrlimit(RLIMIT_NOFILE, &more);
  }
  auto p = connect_pair();
  // The duplicate shares p.first's connection, so a byte sent to p.second makes high readable too.
  int32_t high = fcntl(p.first, F_DUPFD_CLOEXEC, 1500);
  if (high < 0) GTEST_SKIP() << "no descriptor above 1500 allowed here";
  open_.push_back(high);
  int32_t socks[2] = {p.first, high};
  // Both descriptors are watched at once with nothing pending, so the poll returns 0.
  EXPECT_EQ(mseos_socket_wait_for_read(socks, 2, -1, 1), 0);
  ASSERT_EQ(mseos_send(p.second, "x", 1, 0), 1);
  int32_t only_high[1] = {high};
  EXPECT_EQ(mseos_socket_wait_for_read(only_high, 1, 5, 1), 1);
  EXPECT_EQ(only_high[0], high);
  // Puts back the descriptor limit found at the start.
  setrlimit(RLIMIT_NOFILE, &rl);
}

TEST_F(Sockets, WaitRefusesSocketValuesAboveTheLimit) {
  // 3 is within range, but the whole call is refused before any wait, so entry 0 is not marked.
  int32_t socks[2] = {3, 131616};
  mserror_reset();
  mserror_seterr(kMarker, 0);
  EXPECT_EQ(mseos_socket_wait_for_read(socks, 2, -1, 1), -1);
  // There is no reset here: 16517 is pushed over the marker, which stays below it.
  EXPECT_EQ(frame_ids(), (std::vector<int32_t>{16517, kMarker}));
  EXPECT_EQ(arg(0), 131616);
  EXPECT_EQ(arg(1), 131616);
  EXPECT_EQ(socks[0], 3);
}

TEST_F(Sockets, FailedWaitReportsOnlyWhenAsked) {
  int32_t socks[1] = {131000};  // within the limit, but not an open descriptor
  mserror_reset();
  // With the report flag at 0, the failure leaves the stack empty; with 1, it pushes 16459 over
  // the cause frame 16151.
  EXPECT_EQ(mseos_socket_wait_for_read(socks, 1, -1, 0), -1);
  EXPECT_EQ(mserror_geterr_id(), 0);
  EXPECT_EQ(mseos_socket_wait_for_read(socks, 1, -1, 1), -1);
  EXPECT_EQ(frame_ids(), (std::vector<int32_t>{16459, 16151}));
  // Nothing to wait for at all fails too, rather than waiting for ever.
  int32_t none[2] = {-1, -1};
  mserror_reset();
  // Both entries are -1, so nothing is left to watch. The call fails with 16459 on top even with a
  // zero timeout.
  EXPECT_EQ(mseos_socket_wait_for_read(none, 2, 0, 1), -1);
  EXPECT_EQ(mserror_geterr_id(), 16459);
}

}  // namespace mseos_sock_test
