// The framed channel over real sockets: socket writes counted on a record-preserving
// socket pair, frames read back split, coalesced and larger than the kept buffer, and the
// failure paths (bad lengths, closes and resets, time-outs, no memory) with their ids.
#include <arpa/inet.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pthread.h>
#include <signal.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <string>
#include <thread>
#include <vector>

#include "kvn/mserror.h"
#include "kvn/mssp.h"
#include "net_channel.h"
#include "net_frame.h"
#include "net_socket.h"
#include "rt_fixture.h"

namespace net_channel_test {

using Bytes = std::vector<uint8_t>;
using Clock = std::chrono::steady_clock;

std::vector<int32_t> frame_ids() {
  std::vector<int32_t> ids;
  for (int i = 0; i < 20 && mserror_geterr_id() != 0; i++) {
    ids.push_back(mserror_geterr_id());
    mserror_pop();
  }
  return ids;
}

void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

Bytes frame(uint8_t type, uint16_t code, const Bytes& payload) {
  Bytes b;
  put32(b, static_cast<uint32_t>(payload.size() + 8));
  b.push_back(type);
  b.push_back(0);
  b.push_back(static_cast<uint8_t>(code >> 8));
  b.push_back(static_cast<uint8_t>(code));
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

Bytes pattern(size_t n, uint8_t seed) {
  Bytes b(n);
  for (size_t i = 0; i < n; i++) b[i] = static_cast<uint8_t>(seed + i * 7);
  return b;
}

void sleep_ms(int ms) { std::this_thread::sleep_for(std::chrono::milliseconds(ms)); }

bool send_all(int fd, const uint8_t* p, size_t n) {
  while (n > 0) {
    ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<size_t>(w);
  }
  return true;
}

class Channel : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rt_.ok()) << rt_.failure(); }
  void TearDown() override {
    if (writer_.joinable()) writer_.join();
    if (ch_) net_channel_free(ch_, 1);
    if (peer_ >= 0) ::close(peer_);
  }
  // A channel on one end of a socket pair of the kind; the test holds the other end.
  void pair(int kind) {
    int sv[2];
    ASSERT_EQ(::socketpair(AF_UNIX, kind | SOCK_CLOEXEC, 0, sv), 0);
    ch_ = net_channel_alloc(sv[0], sv[0]);
    ASSERT_NE(ch_, nullptr);
    peer_ = sv[1];
  }
  // Sizes of the records (socket writes) waiting on a SOCK_SEQPACKET pair.
  std::vector<size_t> writes(Bytes* all = nullptr) {
    std::vector<size_t> sizes;
    std::vector<uint8_t> buf(1 << 20);
    for (;;) {
      ssize_t n = ::recv(peer_, buf.data(), buf.size(), MSG_DONTWAIT);
      if (n <= 0) break;
      sizes.push_back(static_cast<size_t>(n));
      if (all) all->insert(all->end(), buf.begin(), buf.begin() + n);
    }
    return sizes;
  }
  // Writes the pieces to the test's end, pause_ms apart, on a thread of its own.
  void write_later(std::vector<Bytes> pieces, int pause_ms) {
    int fd = peer_;
    writer_ = std::thread([fd, pieces = std::move(pieces), pause_ms] {
      for (const Bytes& p : pieces) {
        sleep_ms(pause_ms);
        if (!send_all(fd, p.data(), p.size())) return;  // the test's end is gone
      }
    });
  }
  struct Got {
    int32_t result;
    uint8_t type = 0;
    uint16_t code = 0;
    Bytes payload;
  };
  Got read(int32_t expected = -1) {
    Got g;
    uint8_t* p = nullptr;
    int32_t n = 0;
    g.result = net_channel_read_frame(ch_, &g.type, &g.code, &p, &n, expected);
    if (g.result == 1) g.payload.assign(p, p + n);
    return g;
  }
  // A read under a 1 s wait that gets nothing: 17202, not early, and over (the upper bound
  // leaves a loaded machine its time; a wait that never ends is what it catches).
  void expect_read_times_out_after_a_second() {
    auto t0 = Clock::now();
    Got g = read();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_EQ(g.result, 0);
    EXPECT_EQ(frame_ids(), std::vector<int32_t>{NET_E_TIMEOUT});
    EXPECT_GE(ms, 900);
    EXPECT_LT(ms, 30000);
  }

  rttest::Started rt_;
  net_channel* ch_ = nullptr;
  int peer_ = -1;
  std::thread writer_;
};

TEST_F(Channel, RequestLeavesInOneWriteWithHeaderNumberBody) {
  pair(SOCK_SEQPACKET);
  const uint8_t body[6] = {'H', 'e', 'l', 'l', 'o', 0};
  const uint8_t number[4] = {0, 0, 0, 3};
  ASSERT_TRUE(net_channel_queue(ch_, body, sizeof body));
  ASSERT_TRUE(net_channel_queue(ch_, number, sizeof number));
  ASSERT_TRUE(net_channel_write_frame(ch_, NET_TYPE_REQUEST, 8));
  Bytes all;
  EXPECT_EQ(writes(&all), std::vector<size_t>{18});
  EXPECT_EQ(all, (Bytes{0, 0, 0, 18, 2, 0, 0, 8, 0, 0, 0, 3, 'H', 'e', 'l', 'l', 'o', 0}));
}

TEST_F(Channel, ChunksLeaveInReverseQueueOrderAcrossListGrowth) {
  pair(SOCK_SEQPACKET);
  uint8_t values[25];
  for (int i = 0; i < 25; i++) {
    values[i] = static_cast<uint8_t>(i);
    ASSERT_TRUE(net_channel_queue(ch_, &values[i], 1));
  }
  ASSERT_TRUE(net_channel_write_frame(ch_, NET_TYPE_REQUEST, 1));
  Bytes all;
  EXPECT_EQ(writes(&all).size(), 1u);
  ASSERT_EQ(all.size(), 33u);
  for (int i = 0; i < 25; i++) EXPECT_EQ(all[8 + i], 24 - i);
  // The list is empty again: the next frame carries nothing of this one.
  ASSERT_TRUE(net_channel_write_frame(ch_, NET_TYPE_SESSION, NET_CODE_CLOSE));
  EXPECT_EQ(writes(&all), std::vector<size_t>{8});
}

TEST_F(Channel, LargeChunksLeaveFromTheirOwnMemoryInMaxSendPieces) {
  struct Case {
    int32_t max_send;
    std::vector<size_t> expected;
  };
  std::vector<size_t> in_4096(24, 4096);
  in_4096.push_back(100008 - 24 * 4096);
  const Case cases[] = {
      {0, {8192, 100008 - 8192}},
      {4096, in_4096},
      {20000, {8192, 20000, 20000, 20000, 20000, 100008 - 8192 - 80000}},
  };
  const Bytes data = pattern(100000, 3);
  for (const Case& c : cases) {
    pair(SOCK_SEQPACKET);
    net_channel_set_max_sizes(ch_, c.max_send, 0);
    ASSERT_TRUE(net_channel_queue(ch_, data.data(), static_cast<int32_t>(data.size())));
    ASSERT_TRUE(net_channel_write_frame(ch_, NET_TYPE_REQUEST, 6));
    Bytes all;
    EXPECT_EQ(writes(&all), c.expected) << "max send " << c.max_send;
    ASSERT_EQ(all.size(), 100008u);
    EXPECT_EQ(Bytes(all.begin() + 8, all.end()), data);
    net_channel_free(ch_, 1);
    ch_ = nullptr;
    ::close(peer_);
    peer_ = -1;
  }
}

TEST_F(Channel, SmallMaxSendStillGathersSmallChunks) {
  pair(SOCK_SEQPACKET);
  net_channel_set_max_sizes(ch_, 1024, 0);
  const Bytes body = pattern(2000, 1);
  const uint8_t number[4] = {0, 0, 0, 1};
  ASSERT_TRUE(net_channel_queue(ch_, body.data(), static_cast<int32_t>(body.size())));
  ASSERT_TRUE(net_channel_queue(ch_, number, 4));
  ASSERT_TRUE(net_channel_write_frame(ch_, NET_TYPE_REQUEST, 7));
  EXPECT_EQ(writes(), (std::vector<size_t>{1024, 988})) << "header, number and the body's start gathered";
}

TEST_F(Channel, QueueRefusesNegativeLengthsAndSkipsEmptyChunks) {
  pair(SOCK_SEQPACKET);
  uint8_t b = 1;
  EXPECT_TRUE(net_channel_queue(ch_, &b, 0));
  EXPECT_EQ(ch_->chunk_capacity, 0) << "nothing queued";
  mserror_seterr(1, 0);
  EXPECT_FALSE(net_channel_queue(ch_, &b, -1));
  EXPECT_EQ(frame_ids(), std::vector<int32_t>{NET_E_FRAME_LENGTH}) << "the stack is emptied first";
}

TEST_F(Channel, FramesArriveWholeWhenSplitOrCoalesced) {
  pair(SOCK_STREAM);
  net_channel_set_wait(ch_, 5);
  const Bytes a = frame(2, 28, pattern(6, 1));
  const Bytes b = frame(2, 29, pattern(40, 2));
  const Bytes c = frame(1, 1, {0, 0, 0, 5});
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  // c split as 1, 4 and 3 header bytes and then its payload, 20 ms apart.
  std::vector<Bytes> pieces = {ab, Bytes(c.begin(), c.begin() + 1), Bytes(c.begin() + 1, c.begin() + 5),
                               Bytes(c.begin() + 5, c.begin() + 8), Bytes(c.begin() + 8, c.end())};
  write_later(pieces, 20);
  Got g = read();
  ASSERT_EQ(g.result, 1);
  EXPECT_EQ(g.code, 28);
  EXPECT_EQ(g.payload, pattern(6, 1));
  EXPECT_TRUE(net_channel_pending(ch_)) << "the second frame came in the same segment";
  g = read();
  ASSERT_EQ(g.result, 1);
  EXPECT_EQ(g.code, 29);
  EXPECT_EQ(g.payload, pattern(40, 2));
  g = read(4);
  ASSERT_EQ(g.result, 1);
  EXPECT_EQ(g.type, 1);
  EXPECT_EQ(g.payload, (Bytes{0, 0, 0, 5}));
}

TEST_F(Channel, FramesOver1024BytesGrowTheBufferOnceAndLeaveItsExcess) {
  pair(SOCK_STREAM);
  const Bytes big = frame(2, 29, pattern(3000, 9));
  const Bytes small = frame(2, 28, pattern(6, 4));
  Bytes both = big;
  both.insert(both.end(), small.begin(), small.end());
  send_all(peer_, both.data(), both.size());
  Got g = read();
  ASSERT_EQ(g.result, 1);
  EXPECT_EQ(g.payload, pattern(3000, 9));
  EXPECT_EQ(ch_->recv_capacity, 3008) << "grown to exactly the frame";
  g = read();
  ASSERT_EQ(g.result, 1);
  EXPECT_EQ(g.payload, pattern(6, 4)) << "the bytes beyond the big frame were kept";
  send_all(peer_, small.data(), small.size());
  g = read();
  ASSERT_EQ(g.result, 1);
  EXPECT_EQ(ch_->recv_capacity, NET_RECV_KEEP) << "a large buffer is not kept for small frames";
}

TEST_F(Channel, MaxReceiveSizeBoundsEachRead) {
  pair(SOCK_STREAM);
  net_channel_set_max_sizes(ch_, 0, 1024);
  const Bytes big = frame(2, 29, pattern(5000, 5));
  send_all(peer_, big.data(), big.size());
  Got g = read();
  ASSERT_EQ(g.result, 1);
  EXPECT_EQ(g.payload, pattern(5000, 5));
}

TEST_F(Channel, BadFramesEndTheReadWithTheirIds) {
  struct Case {
    const char* what;
    Bytes bytes;
    int32_t expected;
    std::vector<int32_t> ids;
  };
  Bytes short_len = {0, 0, 0, 7, 2, 0, 0, 0};
  Bytes huge = {0xFF, 0xFF, 0xFF, 0xFF, 2, 0, 0, 29};
  Bytes over = {0x04, 0x00, 0x00, 0x01, 2, 0, 0, 29};  // limit + 1
  const Case cases[] = {
      {"length below the header", short_len, -1, {NET_E_FRAME_LENGTH}},
      {"length of 4 GiB", huge, -1, {NET_E_FRAME_TOO_LONG}},
      {"length just above the limit", over, -1, {NET_E_FRAME_TOO_LONG}},
      {"five bytes where four are expected", frame(1, 1, {0, 0, 0, 1, 0}), 4, {NET_E_LENGTH_DIFFERS}},
      {"three bytes where four are expected", frame(1, 1, {0, 0, 1}), 4, {NET_E_LENGTH_DIFFERS}},
  };
  for (const Case& c : cases) {
    pair(SOCK_STREAM);
    send_all(peer_, c.bytes.data(), c.bytes.size());
    mssp_reset_spstat_hwm(1);
    mserror_seterr(1, 0);
    Got g = read(c.expected);
    EXPECT_EQ(g.result, NET_READ_PROTOCOL) << c.what;
    EXPECT_EQ(frame_ids(), c.ids) << c.what;
    EXPECT_LE(mssp_get_spstat(1), 4096) << c.what << ": nothing allocated for the length";
    net_channel_free(ch_, 1);
    ch_ = nullptr;
    ::close(peer_);
    peer_ = -1;
  }
}

TEST_F(Channel, AbortFrameIsReadWholeEvenWhereALengthIsExpected) {
  pair(SOCK_STREAM);
  Bytes f = frame(1, NET_CODE_ABORT, pattern(10, 0));
  send_all(peer_, f.data(), f.size());
  Got g = read(4);
  ASSERT_EQ(g.result, 1);
  EXPECT_EQ(g.code, NET_CODE_ABORT);
  EXPECT_EQ(g.payload.size(), 10u);
}

TEST_F(Channel, PeerClosingAnywhereInAFrameGivesTheClosedPath) {
  const Bytes f = frame(2, 29, pattern(2000, 1));
  for (size_t cut : {size_t{0}, size_t{3}, size_t{8}, size_t{1500}}) {
    pair(SOCK_STREAM);
    send_all(peer_, f.data(), cut);
    ::shutdown(peer_, SHUT_WR);
    mserror_seterr(1, 0);
    Got g = read();
    EXPECT_EQ(g.result, NET_READ_PROTOCOL) << "cut at " << cut;
    EXPECT_EQ(frame_ids(), std::vector<int32_t>{NET_E_PEER_CLOSED}) << "cut at " << cut;
    net_channel_free(ch_, 1);
    ch_ = nullptr;
    ::close(peer_);
    peer_ = -1;
  }
}

TEST_F(Channel, ResetPeerReadsAsClosedAndSendsNeverRaiseSigpipe) {
  // A TCP pair on loopback: a close with linger 0 resets the connection.
  int lst = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(lst, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(lst, 1), 0);
  ASSERT_EQ(::getsockname(lst, reinterpret_cast<sockaddr*>(&a), &len), 0);
  ch_ = net_channel_connect("127.0.0.1", ntohs(a.sin_port), 0);
  ASSERT_NE(ch_, nullptr);
  peer_ = ::accept(lst, nullptr, nullptr);
  ::close(lst);
  ASSERT_GE(peer_, 0);
  const Bytes f = frame(2, 29, pattern(100, 1));
  send_all(peer_, f.data(), 50);
  linger lg{1, 0};
  ::setsockopt(peer_, SOL_SOCKET, SO_LINGER, &lg, sizeof lg);
  ::close(peer_);
  peer_ = -1;
  sleep_ms(50);
  Got g = read();
  EXPECT_EQ(g.result, NET_READ_PROTOCOL);
  EXPECT_EQ(frame_ids(), std::vector<int32_t>{NET_E_PEER_CLOSED});
  // Writing to the dead connection: no SIGPIPE (the test would die), the write counts.
  uint8_t body[4] = {1, 2, 3, 4};
  for (int i = 0; i < 3; i++) {
    ASSERT_TRUE(net_channel_queue(ch_, body, 4));
    EXPECT_TRUE(net_channel_write_frame(ch_, NET_TYPE_REQUEST, 0)) << "a reset peer shows at the next read";
  }
  g = read();
  EXPECT_EQ(g.result, NET_READ_PROTOCOL);
}

TEST_F(Channel, SilentPeerTimesOutAfterTheWait) {
  pair(SOCK_STREAM);
  net_channel_set_wait(ch_, 1);
  expect_read_times_out_after_a_second();
  // The channel stays usable.
  Bytes f = frame(2, 28, {0, 0, 0, 0, 0, 0});
  send_all(peer_, f.data(), f.size());
  EXPECT_EQ(read().result, 1);
}

// A frame whose first bytes come and whose rest never does ends at the same deadline the
// first bytes had: the wait covers the whole frame. The channel has then lost its place.
TEST_F(Channel, AFrameThatStopsHalfWayEndsAtTheFramesDeadline) {
  struct Case {
    const char* what;
    Bytes sent;
  };
  Bytes len64m = {0x04, 0x00, 0x00, 0x00, 2, 0, 0, 29};
  len64m.resize(108, 0x41);
  Bytes part = frame(2, 29, pattern(60, 1));
  part.resize(30);
  const Case cases[] = {{"4 header bytes", {0, 0, 0, 20}},
                        {"30 bytes of a 68-byte frame", part},
                        {"a 64 MiB length and 100 bytes", len64m}};
  for (const Case& c : cases) {
    pair(SOCK_STREAM);
    net_channel_set_wait(ch_, 1);
    send_all(peer_, c.sent.data(), c.sent.size());
    auto t0 = Clock::now();
    Got g = read();
    auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
    EXPECT_EQ(g.result, NET_READ_PROTOCOL) << c.what;
    EXPECT_EQ(frame_ids(), std::vector<int32_t>{NET_E_PARTIAL_FRAME}) << c.what;
    EXPECT_LT(ms, 30000) << c.what << ": the rest never comes; only the deadline ends the wait";
    net_channel_free(ch_, 1);
    ch_ = nullptr;
    ::close(peer_);
    peer_ = -1;
  }
}

// The caller's deadline bounds a wait of many frames; frames that keep coming do not
// extend it.
TEST_F(Channel, TheCallersDeadlineEndsAWaitOfManyFrames) {
  pair(SOCK_STREAM);
  net_channel_set_wait(ch_, 30);
  net_channel_set_deadline(ch_, net_socket_deadline_in(1));
  // Frames keep coming for 20 s, each within the 30 s wait: only the deadline ends the read.
  std::vector<Bytes> many(200, frame(2, 28, {0, 0, 0, 9, 0, 0}));
  write_later(many, 100);
  auto t0 = Clock::now();
  int frames = 0;
  Got g;
  while ((g = read()).result == 1) frames++;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  EXPECT_EQ(g.result, 0) << "a time-out between frames";
  EXPECT_LT(frames, 200) << "ended before the frames did";
  EXPECT_LT(ms, 15000);
  net_channel_set_deadline(ch_, 0);
  EXPECT_EQ(read().result, 1) << "without it the frame's own wait rules again";
  ::shutdown(peer_, SHUT_RDWR);
}

// A connect that the server never completes ends at its deadline: a listener whose
// queue is full drops further handshakes.
TEST(ChannelConnect, AConnectNeverAnsweredEndsAtItsDeadline) {
  rttest::Started rt;
  ASSERT_TRUE(rt.ok()) << rt.failure();
  int l = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(::bind(l, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(::listen(l, 0), 0);
  ASSERT_EQ(::getsockname(l, reinterpret_cast<sockaddr*>(&a), &len), 0);
  // Fill the accept queue with connections nobody accepts.
  std::vector<int> fillers;
  for (int i = 0; i < 4; i++) {
    int f = ::socket(AF_INET, SOCK_STREAM | SOCK_NONBLOCK, 0);
    ::connect(f, reinterpret_cast<sockaddr*>(&a), sizeof a);
    fillers.push_back(f);
  }
  sleep_ms(100);
  auto t0 = Clock::now();
  net_channel* ch = net_channel_connect("127.0.0.1", ntohs(a.sin_port), net_socket_deadline_in(1));
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  if (ch) {
    net_channel_free(ch, 1);
    for (int f : fillers) ::close(f);
    ::close(l);
    GTEST_SKIP() << "this kernel completed the connect beyond the listener's queue";
  }
  EXPECT_EQ(mserror_geterr_id(), NET_E_CONNECT_TIMEOUT);
  EXPECT_LT(ms, 30000) << "the deadline, not the system's connect time-out";
  EXPECT_GE(ms, 900);
  for (int f : fillers) ::close(f);
  ::close(l);
}

TEST_F(Channel, ZeroWaitBlocksPastAnyTimeOut) {
  pair(SOCK_STREAM);
  net_channel_set_wait(ch_, 0);
  write_later({frame(2, 29, pattern(3, 3))}, 1300);
  auto t0 = Clock::now();
  Got g = read();
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  EXPECT_EQ(g.result, 1);
  EXPECT_GE(ms, 1200);
}

// A read with a wait leaves a receive time-out on the socket; a read without one after it
// must still wait for as long as the frame takes.
TEST_F(Channel, ZeroWaitAfterATimedReadStillBlocksPastItsTimeOut) {
  pair(SOCK_STREAM);
  net_channel_set_wait(ch_, 1);
  const Bytes f = frame(2, 29, pattern(3, 3));
  send_all(peer_, f.data(), f.size());
  ASSERT_EQ(read().result, 1);
  net_channel_set_wait(ch_, 0);
  write_later({f}, 1300);
  Got g = read();
  EXPECT_EQ(g.result, 1);
  EXPECT_EQ(g.payload, pattern(3, 3));
}

// The socket's receive time-out ends short of the frame's deadline: a frame that comes
// in between is still read.
TEST_F(Channel, AFrameAfterTheSocketTimeOutButBeforeTheDeadlineIsRead) {
  pair(SOCK_STREAM);
  // The time-out ends at 3.49 s of a 4 s wait; 0.4 s are left for a slow sender.
  net_channel_set_wait(ch_, 4);
  const Bytes f = frame(2, 29, pattern(40, 4));
  write_later({f}, 3600);
  Got g = read();
  EXPECT_EQ(g.result, 1) << "a frame at 3.6 s of a 4 s wait";
  EXPECT_EQ(g.payload, pattern(40, 4));
}

void on_signal(int) {}

// Signals arriving all through a wait neither end it early nor extend it past its
// deadline (a receive restarted after each one would wait its time-out anew).
TEST_F(Channel, SignalsDuringAWaitKeepItsDeadline) {
  // The 32-bit tests usually run under a user-mode emulator, whose signal delivery to
  // waiting calls and joins differs from the kernel's.
  if (sizeof(void*) == 4) GTEST_SKIP() << "signal storms are checked on the 64-bit build";
  struct sigaction sa {};
  struct sigaction old {};
  sa.sa_handler = on_signal;  // no SA_RESTART: every signal interrupts the call
  sigemptyset(&sa.sa_mask);
  ASSERT_EQ(::sigaction(SIGUSR1, &sa, &old), 0);
  pair(SOCK_STREAM);
  const pthread_t reader = ::pthread_self();
  net_channel_set_wait(ch_, 1);
  const Bytes f = frame(2, 28, pattern(6, 1));
  const int fd = peer_;
  std::atomic<bool> stop{false};
  std::atomic<int> send_after{-1};  // signals to send before the frame; -1: none yet
  std::thread storm([&] {
    while (!stop.load()) {
      ::pthread_kill(reader, SIGUSR1);
      sleep_ms(20);
      const int n = send_after.load();
      if (n == 0) send_all(fd, f.data(), f.size());
      if (n >= 0) send_after = n - 1;
    }
  });
  expect_read_times_out_after_a_second();
  send_after = 15;
  Got g = read();
  EXPECT_EQ(g.result, 1) << "a frame that comes during the signals is read";
  EXPECT_EQ(g.payload, pattern(6, 1));
  stop = true;
  storm.join();
  ::sigaction(SIGUSR1, &old, nullptr);
}

TEST_F(Channel, TakenBufferKeepsTheFrameAndTheChannelKeepsWhatFollows) {
  pair(SOCK_STREAM);
  const Bytes a = frame(2, 29, pattern(30, 1));
  const Bytes b = frame(2, 28, pattern(6, 2));
  Bytes ab = a;
  ab.insert(ab.end(), b.begin(), b.end());
  send_all(peer_, ab.data(), ab.size());
  Got g = read();
  ASSERT_EQ(g.result, 1);
  uint8_t* taken = net_channel_take_recv_buffer(ch_);
  ASSERT_NE(taken, nullptr);
  EXPECT_EQ(Bytes(taken + 8, taken + 38), pattern(30, 1));
  mssp_free(taken);
  g = read();
  ASSERT_EQ(g.result, 1);
  EXPECT_EQ(g.payload, pattern(6, 2)) << "bytes beyond the taken frame are not lost";
  taken = net_channel_take_recv_buffer(ch_);
  EXPECT_NE(taken, nullptr);
  EXPECT_EQ(ch_->recv_buf, nullptr) << "nothing left over: the channel makes a new buffer at the next read";
  mssp_free(taken);
}

TEST(ChannelHeap, FrameBeyondTheHeapIsDroppedAndTheNextOneRead) {
  // A heap limited to 4 MiB cannot hold an 8 MiB frame: it is read and dropped.
  kvntest::InstallDir dir;
  setenv("MSSPACELIMIT", "4194304", 1);
  rttest::Started rt{rttest::UseEnvironment{}};
  ASSERT_TRUE(rt.ok()) << rt.failure();
  int sv[2];
  ASSERT_EQ(::socketpair(AF_UNIX, SOCK_STREAM | SOCK_CLOEXEC, 0, sv), 0);
  net_channel* ch = net_channel_alloc(sv[0], sv[0]);
  ASSERT_NE(ch, nullptr);
  const Bytes big = frame(2, 29, Bytes(8 << 20, 0x5A));
  const Bytes next = frame(2, 28, pattern(6, 6));
  std::thread w([&] {
    send_all(sv[1], big.data(), big.size());
    send_all(sv[1], next.data(), next.size());
  });
  uint8_t type;
  uint16_t code;
  uint8_t* p;
  int32_t n;
  EXPECT_EQ(net_channel_read_frame(ch, &type, &code, &p, &n, -1), NET_READ_FAILED);
  EXPECT_EQ(mserror_geterr_id(), NET_E_NO_FRAME_MEMORY);
  ASSERT_EQ(net_channel_read_frame(ch, &type, &code, &p, &n, -1), 1);
  EXPECT_EQ(code, 28);
  EXPECT_EQ(Bytes(p, p + n), pattern(6, 6));
  w.join();
  net_channel_free(ch, 1);
  ::close(sv[1]);
}

}  // namespace net_channel_test
