// The peer under bad input and at its edges: malformed or oversized frames
// end only their own session, stop signals end the server cleanly with
// sessions open, and bad command lines or files are refused at start.
#include <gtest/gtest.h>

#include <signal.h>

#include <algorithm>
#include <thread>

#include "peer_harness.hpp"

namespace peer_robustness_test {

using namespace peertest;

// Builds only an 8-byte frame header: a 32-bit length, the type byte, a zero byte and the 16-bit
// code, with no body after it. header(7, 1, 14) claims a length smaller than the header itself.
Bytes header(std::uint32_t length, std::uint8_t type, std::uint16_t code) {
  Bytes b;
  put32(b, length);
  b.push_back(type);
  b.push_back(0);
  put16(b, code);
  return b;
}

struct BadInput {
  const char* name;
  // Selects whether the bad client logs in first or only reads the greeting before sending.
  bool after_login;
  Bytes bytes;
};

// The login cases sit one byte on each side of the 160-byte login payload, and the last case is a
// request payload of 3 bytes, too short for its 4-byte number.
const BadInput kBadInputs[] = {
    {"LengthBelowHeaderBeforeLogin", false, header(7, 1, 14)},
    {"LengthZeroAfterLogin", true, header(0, 2, 0)},
    {"LengthAboveCap", true, header(4097, 2, 1)},  // the peer runs with --max-frame 4096
    {"LengthAllOnes", true, header(0xFFFFFFFF, 2, 1)},
    {"ShortLogin", false, frame_bytes(1, 14, Bytes(159, 0))},
    {"LongLogin", false, frame_bytes(1, 14, Bytes(161, 0))},
    {"RequestBeforeLogin", false, request_bytes(8, 0, {})},
    {"LoginAgain", true, frame_bytes(1, 14, Bytes(160, 0))},
    {"ServerNoticeFromClient", true, frame_bytes(1, 4, {})},
    {"FrameType3", true, frame_bytes(3, 1, Bytes(4, 0))},
    {"RequestWithoutNumber", true, frame_bytes(2, 0, Bytes(3, 0))},
};

// Lets gtest print a failing parameter by its name instead of dumping its bytes.
void PrintTo(const BadInput& c, std::ostream* os) { *os << c.name; }

class MalformedInput : public testing::TestWithParam<BadInput> {};

TEST_P(MalformedInput, EndsOnlyThatSession) {
  const BadInput& bad = GetParam();
  // The cap is 4096, so the LengthAboveCap case exceeds it by exactly one.
  Peer peer({.args = {"--max-frame", "4096"}});
  ASSERT_TRUE(peer.started());
  // The bystander connects first, so the bad client is session 2, which the log check below relies
  // on.
  Client bystander(peer.port());
  ASSERT_TRUE(logged_in(bystander));

  Client c(peer.port());
  if (bad.after_login) {
    ASSERT_TRUE(logged_in(c));
  } else {
    // Cases sent before login read the greeting first, so the bad bytes arrive while the peer is
    // waiting for a login.
    RFrame g;
    ASSERT_EQ(c.read_frame(g), Got::Frame);
  }
  ASSERT_TRUE(c.send(bad.bytes));
  // Only a header was sent for the oversized cases: the peer must not wait for the body.
  EXPECT_TRUE(c.closed_within(kHangGuardMs));
  // The line must belong to session 2; either prefix is accepted.
  EXPECT_TRUE(wait_for_log(peer, [](const LogLine& l) {
    return l.session == 2 && (l.text.starts_with("malformed frame") || l.text.starts_with("protocol error"));
  }));

  // The session logged in before and one opened after both still work.
  ASSERT_TRUE(bystander.send_request(0, 1, Bytes{'H', 0}));
  RFrame ack, data;
  EXPECT_EQ(bystander.read_frame(ack), Got::Frame);
  EXPECT_EQ(bystander.read_frame(data), Got::Frame);
  EXPECT_EQ(data.code, 29);
  Client after(peer.port());
  EXPECT_TRUE(logged_in(after));
  EXPECT_TRUE(peer.running());
}

INSTANTIATE_TEST_SUITE_P(Inputs, MalformedInput, testing::ValuesIn(kBadInputs),
                         [](const auto& info) { return std::string(info.param.name); });

class StopSignal : public testing::TestWithParam<int> {};

TEST_P(StopSignal, EndsServerCleanlyWithSessionsOpen) {
  // Sessions are numbered in connect order: idle 1, silent 2, before_login 3, mid_frame 4,
  // unanswered 5. The faults silence the greeting of 2 and the login reply of 5.
  Peer peer({.faults = "session:2 silence_greeting\nsession:5 silence_login\n"});
  ASSERT_TRUE(peer.started());
  Client idle(peer.port());
  ASSERT_TRUE(logged_in(idle));
  Client silent(peer.port());
  Client before_login(peer.port());
  RFrame g;
  ASSERT_EQ(before_login.read_frame(g), Got::Frame);
  // A log line from session 3 shows it was accepted, so mid_frame connects after it and becomes
  // session 4.
  ASSERT_TRUE(wait_for_log(peer, [](const LogLine& l) { return l.session == 3; }));
  // Logged in, with half a request's header sent: the peer waits for the rest.
  Client mid_frame(peer.port());
  ASSERT_TRUE(logged_in(mid_frame));
  // 5 of the 8 header bytes: the length 20 and the type, which leaves the peer waiting in the
  // middle of a header.
  const Bytes half_header{0, 0, 0, 20, 2};
  ASSERT_TRUE(mid_frame.send(half_header));
  // Logged in without a reply: the peer reads on until a close notice, with no deadline.
  Client unanswered(peer.port());
  ASSERT_EQ(unanswered.read_frame(g), Got::Frame);
  ASSERT_TRUE(unanswered.send_frame(1, 14, login_payload({})));
  // The "switch" line shows that session 5's fault fired before the stop is sent.
  ASSERT_TRUE(wait_for_log(peer, [](const LogLine& l) { return l.session == 5 && l.text.starts_with("switch"); }));

  // Whether the signal is SIGTERM or SIGINT, the peer must exit with status 0 and close every
  // socket.
  EXPECT_EQ(peer.stop(GetParam()), 0);
  EXPECT_TRUE(idle.closed_within(kHangGuardMs));
  EXPECT_TRUE(silent.closed_within(kHangGuardMs));
  EXPECT_TRUE(mid_frame.closed_within(kHangGuardMs));
  EXPECT_TRUE(unanswered.closed_within(kHangGuardMs));
  auto lines = parse_log(peer.log_text());
  ASSERT_FALSE(lines.empty());
  EXPECT_EQ(lines.back().text, "stopped");
  // Each session ends as stopped: none of them takes the stop for its client's close.
  for (std::uint64_t session = 1; session <= 5; ++session) {
    SCOPED_TRACE(session);
    EXPECT_TRUE(std::any_of(lines.begin(), lines.end(),
                            [&](const LogLine& l) { return l.session == session && l.text == "session ends"; }));
  }
  for (const LogLine& l : lines) EXPECT_EQ(l.text.find("closed"), std::string::npos) << l.text;
}

INSTANTIATE_TEST_SUITE_P(Signals, StopSignal, testing::Values(SIGTERM, SIGINT),
                         [](const auto& info) { return info.param == SIGTERM ? "Term" : "Int"; });

TEST(Server, ManyConcurrentSessionsAreServedApart) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  constexpr int kClients = 8, kRequests = 20;
  // Each thread writes only its own slot, and any early return leaves that client's count short,
  // which the final check reports for that client.
  std::vector<int> answered(kClients, 0);
  std::vector<std::thread> threads;
  for (int i = 0; i < kClients; ++i)
    threads.emplace_back([&, i] {
      Client c(peer.port());
      if (!logged_in(c)) return;
      for (std::uint32_t n = 0; n < kRequests; ++n) {
        // Numbers like 3000 to 3019 for client 3 never overlap between clients, so a reply sent to
        // the wrong session would fail the match.
        std::uint32_t number = static_cast<std::uint32_t>(i) * 1000 + n;
        if (!c.send_request(0, number, Bytes{'x', 0})) return;
        RFrame ack, data;
        if (c.read_frame(ack) != Got::Frame || c.read_frame(data) != Got::Frame) return;
        if (be32(ack.payload, 0) == number && be32(data.payload, 0) == number && data.code == 29) ++answered[i];
      }
    });
  for (auto& t : threads) t.join();
  for (int i = 0; i < kClients; ++i) EXPECT_EQ(answered[i], kRequests) << "client " << i;
}

TEST(Server, SessionsBeyondTheLimitAreClosedAtOnce) {
  // With a limit of one session, the second connection is closed at once while the first is still
  // served.
  Peer peer({.args = {"--max-sessions", "1"}});
  ASSERT_TRUE(peer.started());
  Client first(peer.port());
  ASSERT_TRUE(logged_in(first));
  Client second(peer.port());
  EXPECT_TRUE(second.closed_within(kHangGuardMs));
  EXPECT_TRUE(first.send_request(0, 0, Bytes{0}));
  RFrame ack;
  EXPECT_EQ(first.read_frame(ack), Got::Frame);
}

TEST(Server, WarnsWhenOthersCanReadTheUserList) {
  TempDir dir;
  // Mode 0644 lets others read the list; the peer still starts but warns on stderr.
  dir.write("users", "alice:pw1\n", 0644);
  Peer peer({.args = {"--users", dir.file("users")}});
  ASSERT_TRUE(peer.started());
  EXPECT_NE(peer.stderr_text().find("can be read by others"), std::string::npos);
}

struct BadStart {
  const char* name;
  std::vector<std::string> args;  // after --data and --users
  std::string users;
  std::string faults;
  int exit_code;
  const char* message;
};

// Command-line errors end with exit code 2; bad user lists, fault files and a missing data
// directory end with 1.
const BadStart kBadStarts[] = {
    {"UnknownOption", {"--frobnicate"}, "a:b\n", "", 2, "unknown option"},
    {"PortOutOfRange", {"--port", "70000"}, "a:b\n", "", 2, "--port"},
    {"MissingValue", {"--log"}, "a:b\n", "", 2, "needs a value"},
    {"SecurityTwo", {"--security", "2"}, "a:b\n", "", 2, "--security"},
    {"CatalogWithPath", {"--catalog", "../x"}, "a:b\n", "", 2, "plain name"},
    {"UnknownSwitch", {"--fault", "no_such_switch"}, "a:b\n", "", 2, "unknown switch"},
    {"RequestIndexOnGreetingSwitch", {"--fault", "greeting_short@2"}, "a:b\n", "", 2, "takes no @K"},
    {"LoginWaitWithoutLimit", {"--login-wait", "0"}, "a:b\n", "", 2, "--login-wait: at least 1"},
    {"LogCapBelowALine", {"--log-max", "100"}, "a:b\n", "", 2, "--log-max: at least 4096"},
    {"LogFlushBeyondAMinute", {"--log-flush-ms", "60001"}, "a:b\n", "", 2, "--log-flush-ms"},
    {"UserLineWithoutColon", {}, "alice\n", "", 1, "expected user:password"},
    {"UserListedTwice", {}, "a:1\na:2\n", "", 1, "listed twice"},
    {"UserNameTooLong", {}, std::string(32, 'u') + ":p\n", "", 1, "longer than 31"},
    {"FaultsBadSelector", {}, "a:b\n", "host:x silence_reply\n", 1, "unknown selector"},
    {"FaultsUnknownSwitch", {}, "a:b\n", "* nope\n", 1, "unknown switch"},
    {"DataDirectoryMissing", {"--data", "/nonexistent/kvnpeer"}, "a:b\n", "", 1, "not a directory"},
};

void PrintTo(const BadStart& c, std::ostream* os) { *os << c.name; }

class BadCommandLine : public testing::TestWithParam<BadStart> {};

TEST_P(BadCommandLine, IsRefusedAtStart) {
  const BadStart& b = GetParam();
  TempDir dir;
  dir.write("users", b.users);
  // Port 0 and the data directory and user list are always given, and a faults file only when the
  // case has one. Each case's own arguments go last, so "--log" ends the line without its value
  // and DataDirectoryMissing's --data comes after the temporary one.
  std::vector<std::string> args = {"--port", "0", "--data", dir.path(), "--users", dir.file("users")};
  if (!b.faults.empty()) {
    dir.write("faults", b.faults);
    args.insert(args.end(), {"--faults", dir.file("faults")});
  }
  args.insert(args.end(), b.args.begin(), b.args.end());
  std::string err;
  // Runs the peer until it exits, collects stderr into err, and compares its exit status.
  EXPECT_EQ(run_peer_to_end(args, &err), b.exit_code);
  EXPECT_NE(err.find(b.message), std::string::npos) << err;
}

INSTANTIATE_TEST_SUITE_P(Starts, BadCommandLine, testing::ValuesIn(kBadStarts),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Server, MissingRequiredOptionsAreRefused) {
  std::string err;
  // With no --data given, the peer refuses to start with exit code 2.
  EXPECT_EQ(run_peer_to_end({"--port", "0"}, &err), 2);
  EXPECT_NE(err.find("--data is required"), std::string::npos) << err;
}

}  // namespace peer_robustness_test
