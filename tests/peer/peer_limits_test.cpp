// What a client can make the peer hold: frame caps before the login, buffers
// that follow the bytes really sent, the login wait for idle sessions, and a
// frame log that stays bounded, never shows the password and, buffered, still
// reaches the file whole: on its timer, at a session's end and at a stop signal.
#include <gtest/gtest.h>

#include <sys/stat.h>
#include <unistd.h>

#include <csignal>
#include <fstream>
#include <iterator>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "peer_harness.hpp"

namespace peer_limits_test {

using namespace peertest;

Bytes header(std::uint32_t length, std::uint8_t type, std::uint16_t code) {
  Bytes b;
  put32(b, length);
  b.push_back(type);
  b.push_back(0);
  put16(b, code);
  return b;
}

// Resident memory of a process in KiB, from /proc; 0 when unreadable.
long rss_kib(pid_t pid) {
  std::ifstream in("/proc/" + std::to_string(pid) + "/status");
  std::string key;
  while (in >> key) {
    if (key == "VmRSS:") {
      long kib = 0;
      in >> kib;
      return kib;
    }
    in.ignore(1 << 20, '\n');
  }
  return 0;
}

constexpr std::uint32_t k16MiB = 16u << 20;

TEST(Limits, FrameLongerThanTheLoginBeforeTheLoginEndsTheSession) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  RFrame g;
  ASSERT_EQ(c.read_frame(g), Got::Frame);
  Bytes b = header(k16MiB, 1, 14);
  b.resize(b.size() + 100, 0);
  ASSERT_TRUE(c.send(b));
  // Not left waiting for the rest of 16 MiB until the login wait runs out.
  EXPECT_TRUE(c.closed_within(kHangGuardMs));
  EXPECT_TRUE(wait_for_log(peer, [](const LogLine& l) {
    return l.session == 1 && l.text.starts_with("malformed frame") &&
           l.text.find("above the cap 168") != std::string::npos;
  }));
  // The login itself still fits the cap.
  Client after(peer.port());
  EXPECT_TRUE(logged_in(after));
}

TEST(Limits, ReceiveBufferFollowsTheBytesThatArriveNotTheAnnouncedLength) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  constexpr int kClients = 6;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; i++) {
    clients.push_back(std::make_unique<Client>(peer.port()));
    ASSERT_TRUE(logged_in(*clients.back()));
  }
  long before = rss_kib(peer.pid());
  ASSERT_GT(before, 0);
  // Each announces a whole 16 MiB request (the cap), then sends slivers of it.
  for (auto& c : clients) ASSERT_TRUE(c->send(header(k16MiB, 2, 8)));
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  for (int round = 0; round < 2; round++) {
    for (auto& c : clients) ASSERT_TRUE(c->send(Bytes(500, 0)));
    std::this_thread::sleep_for(std::chrono::milliseconds(50));
  }
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  long grown = rss_kib(peer.pid()) - before;
  // Sized by the header this would be 96 MiB; by the bytes, a few KiB a session.
  EXPECT_LT(grown, 16 * 1024) << "KiB resident after " << kClients << " announced 16 MiB frames";
  for (auto& c : clients) c->close();
  EXPECT_TRUE(peer.running());
}

TEST(Limits, MemoryOfBigFramesGoesBackWhenTheirSessionsEnd) {
#if defined(__SANITIZE_ADDRESS__)
  GTEST_SKIP() << "the address sanitizer keeps freed memory in quarantine";
#endif
  Peer peer;
  ASSERT_TRUE(peer.started());
  constexpr int kClients = 4;
  constexpr std::size_t kSent = 8u << 20;
  std::vector<std::unique_ptr<Client>> clients;
  for (int i = 0; i < kClients; i++) {
    clients.push_back(std::make_unique<Client>(peer.port()));
    ASSERT_TRUE(logged_in(*clients.back()));
  }
  long before = rss_kib(peer.pid());
  // 8 MiB of a 16 MiB frame each: the peer really holds it until the session ends.
  for (auto& c : clients) {
    Bytes b = header(k16MiB, 2, 8);
    b.resize(b.size() + kSent, 0x5A);
    ASSERT_TRUE(c->send(b));
  }
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
  while (rss_kib(peer.pid()) - before < static_cast<long>(kClients * kSent / 1024 / 2) &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_GE(rss_kib(peer.pid()) - before, static_cast<long>(kClients * kSent / 1024 / 2));
  for (auto& c : clients) c->close();
  auto ended = [&] {
    int n = 0;
    for (const auto& l : parse_log(peer.log_text())) n += l.text == "session ends";
    return n;
  };
  until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
  while (ended() < kClients && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  ASSERT_EQ(ended(), kClients);
  until = std::chrono::steady_clock::now() + std::chrono::milliseconds(kHangGuardMs);
  while (rss_kib(peer.pid()) - before >= 8 * 1024 && std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_LT(rss_kib(peer.pid()) - before, 8 * 1024) << "KiB still resident after the sessions ended";
}

TEST(Limits, SessionThatNeverLogsInIsClosedAfterTheLoginWait) {
  struct Case {
    const char* name;
    std::vector<std::string> args;
  };
  const Case cases[] = {
      {"quiet client", {"--login-wait", "1"}},
      {"no greeting sent", {"--login-wait", "1", "--fault", "silence_greeting"}},
  };
  for (const Case& c : cases) {
    Peer peer({.args = c.args});
    ASSERT_TRUE(peer.started()) << c.name;
    Client client(peer.port());
    EXPECT_TRUE(client.closed_within(kHangGuardMs)) << c.name;
    EXPECT_TRUE(wait_for_log(peer, [](const LogLine& l) { return l.text == "no login within 1 s"; })) << c.name;
  }
}

TEST(FrameLogLimits, LoginPasswordFieldIsMasked) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  ASSERT_TRUE(logged_in(c, 0, "alice", "pw1"));
  LoginFields f;
  Bytes sent = login_payload(f);
  std::string sent_hex;
  for (std::uint8_t b : sent) {
    static constexpr char d[] = "0123456789abcdef";
    sent_hex += d[b >> 4];
    sent_hex += d[b & 15];
  }
  ASSERT_TRUE(wait_for_log(peer, [](const LogLine& l) { return l.text.starts_with("login accepted"); }));
  bool seen = false;
  for (const auto& l : parse_log(peer.log_text())) {
    if (l.kind != 'F' || l.dir != "in" || l.code != 14) continue;
    seen = true;
    ASSERT_EQ(l.hex.size(), 320u);
    EXPECT_EQ(l.hex.substr(224, 64), std::string(64, '*'));
    // Everything else of the login is shown as it came.
    EXPECT_EQ(l.hex.substr(0, 224), sent_hex.substr(0, 224));
    EXPECT_EQ(l.hex.substr(288), sent_hex.substr(288));
  }
  EXPECT_TRUE(seen);
}

std::string file_text(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  return std::string(std::istreambuf_iterator<char>(in), std::istreambuf_iterator<char>());
}

// Echo requests answered on a logged-in client; false at the first that is not.
bool echoes(Client& c, std::uint32_t first, std::uint32_t count) {
  Bytes text(40, 'e');
  text.push_back(0);
  for (std::uint32_t n = first; n < first + count; n++) {
    RFrame ack, data;
    if (!c.send_request(0, n, text) || c.read_frame(ack) != Got::Frame || c.read_frame(data) != Got::Frame)
      return false;
  }
  return true;
}

// Frames of the log by direction and type.
int frames_in_log(const std::vector<LogLine>& lines, const std::string& dir, int type) {
  int n = 0;
  for (const auto& l : lines) n += l.kind == 'F' && l.dir == dir && l.type == type;
  return n;
}

class BufferedLogStop : public testing::TestWithParam<int> {};

// A flush interval far beyond the test: nothing but the stop writes the lines of
// a session still open, and the file then holds every one of them.
TEST_P(BufferedLogStop, LeavesAWholeLogBehind) {
  Peer peer({.args = {"--log-flush-ms", "60000"}});
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  ASSERT_TRUE(logged_in(c));
  constexpr std::uint32_t kRequests = 50;
  ASSERT_TRUE(echoes(c, 0, kRequests));
  EXPECT_EQ(frames_in_log(parse_log(peer.log_text()), "in", 2), 0) << "the lines wait in the buffer";

  EXPECT_EQ(peer.stop(GetParam()), 0);
  const std::string text = peer.log_text();
  ASSERT_FALSE(text.empty());
  EXPECT_EQ(text.back(), '\n') << "whole lines only";
  auto lines = parse_log(text);
  EXPECT_EQ(frames_in_log(lines, "in", 2), static_cast<int>(kRequests));
  EXPECT_EQ(frames_in_log(lines, "out", 2), static_cast<int>(2 * kRequests)) << "acknowledgement and reply each";
  EXPECT_EQ(frames_in_log(lines, "in", 1), 1) << "the login";
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.front().text.rfind("listening on 127.0.0.1 port", 0), 0u);
  EXPECT_EQ(lines.back().text, "stopped");
  bool ended = false;
  for (const auto& l : lines) ended |= l.session == 1 && l.text == "session ends";
  EXPECT_TRUE(ended) << "the open session was closed and its end logged before the last write";
}

INSTANTIATE_TEST_SUITE_P(Signals, BufferedLogStop, testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

TEST(FrameLogBuffer, LinesReachTheFileOnTheTimerAndAtASessionsEnd) {
  {
    // The timer: a session that stays open still shows its lines.
    Peer peer({.args = {"--log-flush-ms", "20"}});
    ASSERT_TRUE(peer.started());
    Client c(peer.port());
    ASSERT_TRUE(logged_in(c));
    ASSERT_TRUE(echoes(c, 0, 3));
    EXPECT_TRUE(wait_for_log(peer, [](const LogLine& l) {
      return l.kind == 'F' && l.dir == "out" && l.type == 2 && l.code == 29 && l.number == 2u;
    })) << peer.log_text();
  }
  {
    // A session's end writes its lines at once, long before a one-minute timer.
    Peer peer({.args = {"--log-flush-ms", "60000"}});
    ASSERT_TRUE(peer.started());
    {
      Client c(peer.port());
      ASSERT_TRUE(logged_in(c));
      ASSERT_TRUE(echoes(c, 0, 3));
    }
    EXPECT_TRUE(wait_for_log(peer, [](const LogLine& l) { return l.text == "session ends"; }));
    EXPECT_EQ(frames_in_log(parse_log(peer.log_text()), "in", 2), 3);
  }
}

TEST(FrameLogLimits, LogIsRotatedAtItsCap) {
  constexpr std::size_t kCap = 4096;
  Peer peer({.args = {"--log-max", std::to_string(kCap)}});
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  ASSERT_TRUE(logged_in(c));
  // Echo requests until far more than two caps of log lines were written.
  Bytes text(40, 'e');
  text.push_back(0);
  for (std::uint32_t n = 1; n <= 60; n++) {
    ASSERT_TRUE(c.send_request(0, n, text));
    RFrame ack, data;
    ASSERT_EQ(c.read_frame(ack), Got::Frame);
    ASSERT_EQ(c.read_frame(data), Got::Frame);
  }
  struct stat now {
  }, old{};
  ASSERT_EQ(::stat(peer.dir().file("log").c_str(), &now), 0);
  ASSERT_EQ(::stat(peer.dir().file("log.1").c_str(), &old), 0);
  EXPECT_LE(static_cast<std::size_t>(now.st_size), kCap);
  EXPECT_LE(static_cast<std::size_t>(old.st_size), kCap);
  EXPECT_GT(static_cast<std::size_t>(old.st_size), kCap / 2);
  EXPECT_EQ(now.st_mode & 0777, 0600u);
  // The new file goes on with whole lines.
  auto lines = parse_log(peer.log_text());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().kind, 'F');
}

// Buffered, the lines bound for the old file are written to it before it moves.
TEST(FrameLogLimits, BufferedLogIsRotatedAtItsCapInWholeLines) {
  constexpr std::size_t kCap = 4096;
  Peer peer({.args = {"--log-max", std::to_string(kCap), "--log-flush-ms", "60000"}});
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  ASSERT_TRUE(logged_in(c));
  ASSERT_TRUE(echoes(c, 1, 60));
  ASSERT_EQ(peer.stop(SIGTERM), 0);
  const std::string now = peer.log_text(), old = file_text(peer.dir().file("log.1"));
  EXPECT_LE(now.size(), kCap);
  EXPECT_LE(old.size(), kCap);
  EXPECT_GT(old.size(), kCap / 2);
  ASSERT_FALSE(now.empty());
  EXPECT_EQ(old.back(), '\n');
  EXPECT_EQ(now.back(), '\n');
  auto old_lines = parse_log(old), new_lines = parse_log(now);
  ASSERT_FALSE(new_lines.empty());
  EXPECT_EQ(new_lines.back().text, "stopped");
  // Together the two files end with the session's last answer and the stop.
  auto both = old_lines;
  both.insert(both.end(), new_lines.begin(), new_lines.end());
  int last = -1;
  for (const auto& l : both)
    if (l.kind == 'F' && l.dir == "out" && l.code == 29 && l.number) last = static_cast<int>(*l.number);
  EXPECT_EQ(last, 60);
}

// After the login a request above the cap is read to its end, dropped and refused in its
// own reply form (prepare has no status header), and the session goes on. One whose bytes
// stop coming still ends the session (MalformedInput, LengthAboveCap).
TEST(Limits, RequestAboveTheCapIsRefusedInItsOwnFormAndTheSessionGoesOn) {
  Peer peer({.args = {"--max-frame", "4096"}});
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  ASSERT_TRUE(logged_in(c));
  struct Case {
    std::uint16_t code;
    std::size_t body;  // after the number: the frame is 12 bytes more
  };
  for (const Case k : {Case{0, 4085}, Case{1, 1u << 20}, Case{7, 3u << 20}}) {
    SCOPED_TRACE(k.code);
    const std::uint32_t number = 100 + k.code;
    ASSERT_TRUE(c.send_request(k.code, number, Bytes(k.body, 'x')));
    RFrame ack, data;
    ASSERT_EQ(c.read_frame(ack), Got::Frame);
    ASSERT_EQ(c.read_frame(data), Got::Frame);
    EXPECT_EQ(be32(ack.payload, 0), number);
    ASSERT_GE(data.payload.size(), 16u);
    EXPECT_EQ(be32(data.payload, 0), number);
    const std::string text(data.payload.begin(), data.payload.end());
    EXPECT_NE(text.find(std::to_string(12 + k.body) + " bytes is above the server's limit of 4096 bytes"),
              std::string::npos)
        << text;
    if (k.code == 1) {
      EXPECT_EQ(be32(data.payload, 4), 0xFFFFFFFFu);  // no statement
      EXPECT_EQ(be16(data.payload, 8), 0xFFFFu);      // parse status -1
    } else {
      EXPECT_EQ(be16(data.payload, 4), 1u);     // error flag
      EXPECT_EQ(be16(data.payload, 8), 9005u);  // server error
    }
  }
  EXPECT_TRUE(echoes(c, 1, 3));
  EXPECT_TRUE(peer.running());
}

}  // namespace peer_limits_test
