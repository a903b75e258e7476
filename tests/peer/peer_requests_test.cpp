// Request layer of the peer after login: one acknowledgement then one data
// reply per request, same number; an error status header for every request
// not served yet and for a served one whose body is cut short; the close
// notice; and the frame log of a whole session.
#include <gtest/gtest.h>

#include <thread>

#include "peer_harness.hpp"
#include "dispatch.hpp"
#include "requests.hpp"

namespace peer_requests_test {

using namespace peertest;

struct StatusHeader {
  std::uint16_t error = 0, sqlcode = 0, server_error = 0, data_needed = 0;
  std::string message;
  bool nul_terminated = false;
};

// Reads a status body as four big-endian 16-bit fields at offsets 0, 2, 4 and 6, then a message
// from offset 8. A body under 9 bytes has no room for even one message byte or terminator, so it
// yields an all-zero header with nul_terminated false, and the callers' checks fail instead of
// reading out of range. Example: eight field bytes, then 'a', 'b', 0 gives message "ab" and
// nul_terminated true in an 11-byte body.
StatusHeader parse_status(const Bytes& body) {
  StatusHeader h;
  if (body.size() < 9) return h;
  h.error = be16(body, 0);
  h.sqlcode = be16(body, 2);
  h.server_error = be16(body, 4);
  h.data_needed = be16(body, 6);
  // The search starts past the fields; with no zero byte the message runs to the end of the body
  // and nul_terminated stays false.
  auto nul = std::find(body.begin() + 8, body.end(), 0);
  h.nul_terminated = nul != body.end();
  h.message.assign(body.begin() + 8, nul);
  return h;
}

// Requests the peer has a handler for: they are answered by their own rules.
bool served(std::uint16_t code) {
  // A null lookup (unknown code) and a known code without a handler both count as not served.
  const kvnpeer::RequestInfo* info = kvnpeer::find_request(code);
  return info != nullptr && info->handler != nullptr;
}

// Reads the acknowledgement and the data reply of one request; the data
// reply's body (after the number).
::testing::AssertionResult answered(Client& c, std::uint32_t number, Bytes* body = nullptr) {
  RFrame ack, data;
  if (c.read_frame(ack) != Got::Frame) return ::testing::AssertionFailure() << "no acknowledgement";
  if (ack.type != 2 || ack.code != 28 || ack.payload.size() != 6 || be32(ack.payload, 0) != number ||
      be16(ack.payload, 4) != 0)
    return ::testing::AssertionFailure() << "bad acknowledgement for " << number << ": code " << ack.code << ", "
                                         << ack.payload.size() << " bytes";
  if (c.read_frame(data) != Got::Frame) return ::testing::AssertionFailure() << "no data reply";
  if (data.type != 2 || data.code != 29 || data.payload.size() < 4 || be32(data.payload, 0) != number)
    return ::testing::AssertionFailure() << "bad data reply for " << number << ": code " << data.code;
  // The body is optional; only the bytes after the 4-byte number are copied.
  if (body) body->assign(data.payload.begin() + 4, data.payload.end());
  return ::testing::AssertionSuccess();
}

TEST(Requests, EachGetsAckThenDataReplyWithItsNumber) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  ASSERT_TRUE(logged_in(c));
  // The client's numbers start at 0 and wrap; the peer echoes whatever comes.
  const std::uint32_t numbers[] = {0, 1, 2, 0x7FFFFFFF, 0xFFFFFFFF, 0, 5};
  Bytes body = {'S', 'E', 'L', 0};
  for (std::uint32_t n : numbers) {
    ASSERT_TRUE(c.send_request(1, n, body));
    EXPECT_TRUE(answered(c, n)) << "request number " << n;
  }
}

TEST(Requests, UnservedAndUnknownCodesGetAnErrorStatusWithMessage) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  ASSERT_TRUE(logged_in(c));
  // 20 and 26 are not request codes, nor is anything above 27.
  const std::uint16_t unknown[] = {20, 26, 28, 29, 100, 0xFFFF};
  // One counter across both loops, so each reply is matched to the request just sent.
  std::uint32_t number = 0;
  for (std::uint16_t code = 0; code <= 27; ++code) {
    bool is_unknown = std::find(std::begin(unknown), std::end(unknown), code) != std::end(unknown);
    // Only codes the peer knows but has no handler for reach the 9001 checks below.
    if (is_unknown || served(code)) continue;
    Bytes body;
    ASSERT_TRUE(c.send_request(code, number, {}));
    ASSERT_TRUE(answered(c, number++, &body)) << "code " << code;
    StatusHeader h = parse_status(body);
    EXPECT_NE(h.error, 0) << "code " << code;
    EXPECT_EQ(h.server_error, 9001) << "code " << code;
    EXPECT_EQ(h.data_needed, 0);
    EXPECT_TRUE(h.nul_terminated);
    // Example: a 12-character message gives a body of 8 + 12 + 1 = 21 bytes, and nothing may
    // follow the terminator.
    EXPECT_EQ(body.size(), 8 + h.message.size() + 1) << "nothing after the message";
    EXPECT_NE(h.message.find("not served"), std::string::npos) << h.message;
  }
  // Unknown codes, including those above 27, get 9002 instead of 9001; here only the error, the
  // server code and the terminator are checked.
  for (std::uint16_t code : unknown) {
    Bytes body;
    ASSERT_TRUE(c.send_request(code, number, {}));
    ASSERT_TRUE(answered(c, number++, &body)) << "code " << code;
    StatusHeader h = parse_status(body);
    EXPECT_NE(h.error, 0);
    EXPECT_EQ(h.server_error, 9002) << "code " << code;
    EXPECT_TRUE(h.nul_terminated);
  }
}

TEST(Requests, ServedRequestWithABodyCutShortGetsTheBadBodyStatus) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  ASSERT_TRUE(logged_in(c));
  std::uint32_t number = 0;
  // Each body stops before a field its request needs.
  const struct {
    std::uint16_t code;
    Bytes body;
  } cases[] = {
      {0, {}},
      {0, {'H', 'i'}},
      {8, {'a', 'l', 'i', 'c', 'e', 0, 0}},
      {11, {0}},
      {13, {'k', 'v', 'n', 0, 0}},
      {27, {0, 1}},
      {27, {0, 1, 'f'}},
      // Statement requests: ids and counts cut short, counts beyond the body.
      {2, {0, 0, 0, 0}},
      {2, {0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF, 0, 0, 0, 0, 0, 0, 0, 0}},
      {4, {0, 0, 0, 1}},
      {5, {0, 0, 0, 1, 0, 1}},
      {5, {0, 0, 0, 1, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {6, {0, 0, 0, 1, 0, 0}},
      {7, {0, 0, 0, 1, 0, 0, 0, 0, 0, 1, 0, 0, 0, 0, 0xFF, 0xFF, 0xFF, 0xFF}},
      {10, {0, 0, 0, 1}}};
  for (const auto& k : cases) {
    // Each case's code must have a handler, so a code that loses it fails here instead of passing
    // through the 9001 path.
    ASSERT_TRUE(served(k.code));
    Bytes body;
    ASSERT_TRUE(c.send_request(k.code, number, k.body));
    ASSERT_TRUE(answered(c, number++, &body)) << "code " << k.code;
    StatusHeader h = parse_status(body);
    // A cut body must give error exactly 1 with 9003, apart from the 9001 and 9002 statuses above.
    EXPECT_EQ(h.error, 1) << "code " << k.code;
    EXPECT_EQ(h.server_error, 9003) << "code " << k.code << ": " << h.message;
  }
  // The prepare reply has no status header: a cut body is refused in its own
  // form (id -1, parse status -1, the message), which a client can read.
  Bytes body;
  ASSERT_TRUE(c.send_request(1, number, Bytes{0, 1}));
  ASSERT_TRUE(answered(c, number++, &body));
  // At least 15 bytes: a 4-byte id, a 2-byte parse status, bytes 6 to 13 left unchecked, a message
  // from offset 14, and a trailing zero.
  ASSERT_GE(body.size(), 15u);
  EXPECT_EQ(be32(body, 0), 0xFFFFFFFFu);
  EXPECT_EQ(be16(body, 4), 0xFFFF);
  // The message leaves out the final zero; rfind at position 0 tests that it starts with the
  // expected text.
  std::string message(body.begin() + 14, body.end() - 1);
  EXPECT_EQ(message.rfind("malformed prepare request", 0), 0u) << message;
  EXPECT_EQ(body.back(), 0);
}

TEST(Requests, CoalescedRequestsAreAnsweredInOrder) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  ASSERT_TRUE(logged_in(c));
  Bytes all;
  // Three code-0 requests, numbers 10 to 12, are joined into one buffer and sent in one call, so
  // the peer must split frames out of a single read.
  for (std::uint32_t n = 10; n < 13; ++n) {
    Bytes one = request_bytes(0, n, Bytes{'H', 'i', 0});
    all.insert(all.end(), one.begin(), one.end());
  }
  ASSERT_TRUE(c.send(all));
  for (std::uint32_t n = 10; n < 13; ++n) EXPECT_TRUE(answered(c, n));
}

TEST(Requests, RequestSentByteByByteIsAnswered) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  ASSERT_TRUE(logged_in(c));
  Bytes req = request_bytes(13, 3, Bytes{'d', 'b', 0});
  // One byte per send with a 2 ms pause, so the peer gets the header and body in pieces and must
  // buffer until the frame is whole.
  for (std::uint8_t b : req) {
    ASSERT_TRUE(c.send(Bytes{b}));
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  EXPECT_TRUE(answered(c, 3));
}

TEST(Requests, LargeRequestIsReadWhole) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  ASSERT_TRUE(logged_in(c));
  Bytes body(200000, 'x');
  ASSERT_TRUE(c.send_request(7, 4, body));
  EXPECT_TRUE(answered(c, 4));
  // The logged length for the incoming code-7 frame must be the full 200000 body bytes, which
  // shows the body was not truncated.
  EXPECT_TRUE(wait_for_log(
      peer, [](const LogLine& l) { return l.kind == 'F' && l.dir == "in" && l.code == 7 && l.length == 200000; }));
}

TEST(Session, CloseNoticeEndsSessionAndLogShowsEveryFrame) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  ASSERT_TRUE(logged_in(c));
  ASSERT_TRUE(c.send_request(8, 0, Bytes{'a', 0}));
  ASSERT_TRUE(answered(c, 0));
  // A type-1, code-15 frame with an empty payload is the close notice.
  ASSERT_TRUE(c.send_frame(1, 15, {}));
  EXPECT_TRUE(c.closed_within(kHangGuardMs)) << "the peer ends the session after the close notice";

  // Waiting for "session ends" before reading the log makes sure every frame line has been
  // written.
  ASSERT_TRUE(wait_for_log(peer, [](const LogLine& l) { return l.text == "session ends"; }));
  std::vector<LogLine> frames;
  // Only 'F' (frame) lines are compared; text lines are skipped.
  for (auto& l : parse_log(peer.log_text()))
    if (l.kind == 'F') frames.push_back(l);
  struct Expected {
    const char* dir;
    int type, code;
    std::optional<std::uint32_t> number;
    std::size_t length;
  };
  const Expected expected[] = {
      {"out", 1, 13, {}, 60},  // greeting
      {"in", 1, 14, {}, 160},  // login
      {"out", 1, 1, {}, 4},    // login accepted
      {"in", 2, 8, 0, 2},      // request: number apart, body length after it
      {"out", 2, 28, 0, 2},    // acknowledgement status
      {"out", 2, 29, 0, 0},    // data reply (length checked below)
      {"in", 1, 15, {}, 0},    // close notice
  };
  ASSERT_EQ(frames.size(), std::size(expected));
  for (std::size_t i = 0; i < frames.size(); ++i) {
    SCOPED_TRACE("frame " + std::to_string(i));
    EXPECT_EQ(frames[i].session, 1u);
    EXPECT_EQ(frames[i].dir, expected[i].dir);
    EXPECT_EQ(frames[i].type, expected[i].type);
    EXPECT_EQ(frames[i].code, expected[i].code);
    EXPECT_EQ(frames[i].number, expected[i].number);
    // The data reply's length depends on what the reply holds, so it is only checked against its
    // own hex below.
    if (expected[i].code != 29) {
      EXPECT_EQ(frames[i].length, expected[i].length);
    }
    // The hex "-" stands for an empty payload; otherwise there are two hex digits per byte, so a
    // 2-byte body logs 4 digits.
    EXPECT_EQ(frames[i].hex == "-" ? 0 : frames[i].hex.size() / 2, frames[i].length);
  }
  // The request's logged hex covers the body alone, without the request number.
  EXPECT_EQ(frames[3].hex, "6100");
  EXPECT_TRUE(wait_for_log(peer, [](const LogLine& l) { return l.text == "close notice"; }));
}

TEST(Session, ClearPasswordNeverReachesTheLog) {
  Peer peer({.users = "alice:Zq7-secret\n"});
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  ASSERT_TRUE(logged_in(c, 0, "alice", "Zq7-secret"));
  // The close notice and the wait for the close make sure the session has ended before the log is
  // searched.
  c.send_frame(1, 15, {});
  ASSERT_TRUE(c.closed_within(kHangGuardMs));
  std::string log = peer.log_text();
  EXPECT_EQ(log.find("Zq7-secret"), std::string::npos);
  // Frames are logged as hex, so the password is checked in hex form as well as in clear text.
  EXPECT_EQ(log.find("5a71372d736563726574"), std::string::npos) << "not even as hex";
}

TEST(Session, ClientLeavingWithoutCloseNoticeIsNoted) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  {
    Client c(peer.port());
    ASSERT_TRUE(logged_in(c));
  }
  EXPECT_TRUE(
      wait_for_log(peer, [](const LogLine& l) { return l.text.find("without a close notice") != std::string::npos; }));
}

}  // namespace peer_requests_test
