// Greeting and login of the peer as a client sees them on the socket: the
// greeting's fields under each tag, and which logins are accepted or refused.
#include <gtest/gtest.h>
#include <sys/stat.h>
#include <unistd.h>

#include <fstream>
#include <sstream>

#include "peer_harness.hpp"

namespace peer_handshake_test {

using namespace peertest;

// The scrambled protocol-name field from the shared vectors file.
Bytes vector_for_tolk(int method) {
  // "tolk" padded with NUL to the 31 bytes of the 32-byte field that get scrambled.
  Bytes clear = {'t', 'o', 'l', 'k'};
  clear.resize(31, 0);
  // The file is given at build time. Each line holds a method, a clear hex string and a scrambled
  // hex string; blank lines and '#' lines are skipped.
  std::ifstream in(KVN_SCRAMBLE_VECTORS);
  std::string line;
  while (std::getline(in, line)) {
    if (line.empty() || line[0] == '#') continue;
    std::istringstream s(line);
    int m = -1;
    std::string c, sc;
    s >> m >> c >> sc;
    // The first matching line wins. A missing file or no match returns empty, which fails the
    // comparison.
    if (m == method && from_hex(c) == clear) return from_hex(sc);
  }
  return {};
}

class GreetingUnderTag : public testing::TestWithParam<int> {};

TEST_P(GreetingUnderTag, CarriesTagVersionScrambledNameCodesetAndServiceKind) {
  int security = GetParam();
  Peer peer({.args = {"--security", std::to_string(security)}});
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  RFrame f;
  ASSERT_EQ(c.read_frame(f), Got::Frame);
  EXPECT_EQ(f.type, 1);
  EXPECT_EQ(f.code, 13);
  ASSERT_EQ(f.payload.size(), 60u);
  Greeting g = parse_greeting(f.payload);
  // Security 1 gives tag 1; security 0 gives tag 0.
  EXPECT_EQ(g.tag, security == 1 ? kTag1 : kTag0);
  // Without --version the peer announces this version.
  EXPECT_EQ(g.version, version(10, 20, 7));
  // The name on the wire is the shared vector for the tag's method.
  EXPECT_EQ(Bytes(g.name_field.begin(), g.name_field.begin() + 31), vector_for_tolk(security));
  EXPECT_EQ(g.name_field[31], 0);
  EXPECT_EQ(greeting_name(g, security), "tolk");
  EXPECT_EQ(g.auth_flag, 0);
  EXPECT_EQ(g.codeset, 3);
  EXPECT_EQ(g.kind, 0);
  // The tail is byte 40 plus bytes 44 to 59, 17 bytes in all, and must be all zero.
  EXPECT_EQ(g.tail, Bytes(17, 0));
}

INSTANTIATE_TEST_SUITE_P(Tags, GreetingUnderTag, testing::Values(0, 1));

TEST(Greeting, CarriesConfiguredVersionCodesetAndAuthFlag) {
  // These options replace the defaults checked in the test above.
  Peer peer({.args = {"--version", "9.3.12", "--codeset", "9", "--auth-flag", "1"}});
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  RFrame f;
  ASSERT_EQ(c.read_frame(f), Got::Frame);
  Greeting g = parse_greeting(f.payload);
  EXPECT_EQ(g.version, version(9, 3, 12));
  EXPECT_EQ(g.codeset, 9);
  EXPECT_EQ(g.auth_flag, 1);
}

struct LoginCase {
  const char* name;
  int security;
  // Applied to default fields after method has been set to the row's security, so a row can also
  // override the method.
  void (*change)(LoginFields&);
  std::uint16_t code;        // 1 accepted, 2 refused
  std::uint32_t message_id;  // for refusals
};

// Refusals split by cause: wrong credentials get kRefuseId, while a malformed login (tag, version,
// protocol name, scramble method, byte 31, tail) gets kBadLoginId. The comma expressions assign
// both fields.
const LoginCase kLogins[] = {
    {"RightPasswordTag0", 0, [](LoginFields&) {}, 1, 0},
    {"RightPasswordTag1", 1, [](LoginFields&) {}, 1, 0},
    {"EmptyPasswordWhereListed", 0, [](LoginFields& f) { f.user = "bob", f.password = ""; }, 1, 0},
    {"LongestName", 0, [](LoginFields& f) { f.user = std::string(31, 'n'), f.password = "long"; }, 1, 0},
    {"NoProtocolName", 0, [](LoginFields& f) { f.protocol = ""; }, 1, 0},
    {"WrongPassword", 0, [](LoginFields& f) { f.password = "pw2"; }, 2, kRefuseId},
    {"PasswordWhereNoneListed", 0, [](LoginFields& f) { f.user = "bob", f.password = "x"; }, 2, kRefuseId},
    {"UnknownUser", 0, [](LoginFields& f) { f.user = "carol"; }, 2, kRefuseId},
    {"NameComparedExactly", 0, [](LoginFields& f) { f.user = "Alice"; }, 2, kRefuseId},
    {"PasswordPrefixOnly", 0, [](LoginFields& f) { f.password = "pw"; }, 2, kRefuseId},
    {"LoginCarriesGreetingTag1", 1, [](LoginFields& f) { f.tag = kTag1; }, 2, kBadLoginId},
    {"OtherClientVersion", 0, [](LoginFields& f) { f.version = version(10, 20, 6); }, 2, kBadLoginId},
    {"OtherProtocolName", 0, [](LoginFields& f) { f.protocol = "talk"; }, 2, kBadLoginId},
    {"FieldsScrambledWithOtherMethod", 0, [](LoginFields& f) { f.method = 1; }, 2, kBadLoginId},
    {"FieldsScrambledWithMethod0UnderTag1", 1, [](LoginFields& f) { f.method = 0; }, 2, kBadLoginId},
    {"FieldByte31NotNul", 0, [](LoginFields& f) { f.password_byte31 = 'x'; }, 2, kBadLoginId},
    {"TailNotZero", 0, [](LoginFields& f) { f.tail_byte = 1; }, 2, kBadLoginId},
};

void PrintTo(const LoginCase& c, std::ostream* os) { *os << c.name; }

class LoginOutcome : public testing::TestWithParam<LoginCase> {};

TEST_P(LoginOutcome, AcceptsOrRefusesWithCatalogueMessageId) {
  const LoginCase& lc = GetParam();
  Peer peer({.args = {"--security", std::to_string(lc.security)},
             .users = "alice:pw1\nbob:\n" + std::string(31, 'n') + ":long\n"});
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  LoginFields f;
  f.method = lc.security;
  lc.change(f);
  auto reply = log_in(c, f);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(reply->type, 1);
  EXPECT_EQ(reply->code, lc.code);
  // Both outcomes carry exactly 4 bytes: a session value or a message id.
  ASSERT_EQ(reply->payload.size(), 4u);
  if (lc.code == 1) {
    EXPECT_NE(be32(reply->payload, 0), 0u) << "session value";
    // No close within 100 ms counts as open.
    EXPECT_FALSE(c.closed_within(100)) << "an accepted session stays open";
  } else {
    EXPECT_EQ(be32(reply->payload, 0), lc.message_id);
    EXPECT_TRUE(c.closed_within(kHangGuardMs)) << "a refused session is closed";
  }
}

INSTANTIATE_TEST_SUITE_P(Logins, LoginOutcome, testing::ValuesIn(kLogins),
                         [](const auto& info) { return std::string(info.param.name); });

TEST(Login, RefusalIdsComeFromOptions) {
  Peer peer({.args = {"--refuse-id", "17240", "--bad-login-id", "17101"}});
  ASSERT_TRUE(peer.started());
  Client wrong(peer.port());
  LoginFields f;
  f.password = "nope";
  auto reply = log_in(wrong, f);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(be32(reply->payload, 0), 17240u);
  Client bad(peer.port());
  f = LoginFields{};
  // A nonzero tail makes the login malformed, so it gets the bad-login id.
  f.tail_byte = 9;
  reply = log_in(bad, f);
  ASSERT_TRUE(reply.has_value());
  EXPECT_EQ(be32(reply->payload, 0), 17101u);
}

TEST(Login, SessionsGetDistinctSessionValues) {
  Peer peer;
  ASSERT_TRUE(peer.started());
  Client a(peer.port()), b(peer.port());
  // Default fields log in as the harness's default user.
  auto ra = log_in(a, {});
  auto rb = log_in(b, {});
  ASSERT_TRUE(ra && rb);
  EXPECT_NE(be32(ra->payload, 0), be32(rb->payload, 0));
}

TEST(Login, SilentClientIsDroppedAfterLoginWait) {
  // The wait is in seconds; a client that only reads the greeting is closed after it.
  Peer peer({.args = {"--login-wait", "1"}});
  ASSERT_TRUE(peer.started());
  Client c(peer.port());
  RFrame g;
  ASSERT_EQ(c.read_frame(g), Got::Frame);
  EXPECT_TRUE(c.closed_within(kHangGuardMs));
  EXPECT_TRUE(
      wait_for_log(peer, [](const LogLine& l) { return l.text.find("no login within 1 s") != std::string::npos; }));
}

TEST(Login, AcceptedSessionHasItsCatalogFileInTheDataDirectory) {
  Peer peer({.args = {"--catalog", "sales_2024"}});
  ASSERT_TRUE(peer.started());
  std::string file = peer.dir().file("data/sales_2024.sqlite");
  ::unlink(file.c_str());  // made once at start, to check the directory
  Client c(peer.port());
  ASSERT_TRUE(logged_in(c));
  struct stat st {};
  EXPECT_EQ(::stat(file.c_str(), &st), 0);
}

}  // namespace peer_handshake_test
