// Connections to the server peer over loopback TCP: open, log in and close with the peer's
// frame log as witness; the greeting and login-reply tables driven by the peer's fault
// switches (each message id on the stack); time-outs with a silent peer; code-4 frames;
// framing of requests and replies; the settings a connection takes from the server file.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <pwd.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvn/msbasic.h"
#include "kvn/mserror.h"
#include "kvntest.h"
#include "netclient.h"
#include "peer_harness.hpp"
#include "rt_fixture.h"

namespace net_connection_test {

using Clock = std::chrono::steady_clock;

// Pops the error stack top first and returns the ids in that order. The loop stops at the first id
// of 0, which is what an empty stack reads as, or after 20 entries, so the loop is bounded. The
// stack is empty afterwards unless it held more than 20 entries.
std::vector<int32_t> take_ids() {
  std::vector<int32_t> ids;
  for (int i = 0; i < 20 && mserror_geterr_id() != 0; i++) {
    ids.push_back(mserror_geterr_id());
    mserror_pop();
  }
  return ids;
}

std::string top_arg() {
  int64_t v = 0;
  if (mserror_geterr_arg(&v, 0) != 1 || v == 0) return "<none>";
  return reinterpret_cast<const char*>(v);
}

// The same entry is passed to msbasic_init_main and msbasic_end_main. It registers the network
// client and returns 1, and Net's constructor counts 1 as a successful start.
int32_t net_main(void) {
  netclient_register();
  return 1;
}

// A peer, a test installation whose server file names it as "peer", and (unless asked not
// to) a started runtime with the network client.
struct NetSetup {
  // These are passed unchanged as PeerOptions::args, for example {"--fault", "split_frames"}.
  std::vector<std::string> peer_args;
  std::map<std::string, std::string> type_keys;  // added to the "kvn" type block
  // This text is handed to the InstallDir constructor, for example a MSUSERAUTHCONFIGFILE line.
  std::string initfile_extra;
  // False builds the peer and both files but leaves the runtime unstarted, so failure() stays
  // empty and ready() depends on the peer alone.
  bool start = true;
};

class Net {
 public:
  explicit Net(const NetSetup& setup = {}) : peer_(options(setup)) {
    if (!peer_.started()) return;
    dir_ = std::make_unique<kvntest::InstallDir>(setup.initfile_extra);
    kvntest::write_file(dir_->netserver_cfg(), "MSNETSERVER\nNAME=peer\nTYPE=kvn\nHOST=127.0.0.1\nPORT_SERVICE=" +
                                                   std::to_string(peer_.port()) + "\nMSNETSERVEREND\n");
    // These are the default type keys. Any key in setup.type_keys replaces its default, so
    // {"TIMEOUT_NORMAL", "1"} turns 120 into 1. Because a std::map is used, the lines are written
    // in key order.
    std::map<std::string, std::string> keys = {{"PROTOCOL", "tolk"},         {"PORT_ADMIN", "1"},
                                               {"PORT_SERVICE", "1"},        {"TIMEOUT_OPEN_INIT", "60"},
                                               {"TIMEOUT_OPEN_REPLY", "60"}, {"TIMEOUT_NORMAL", "120"}};
    for (const auto& [k, v] : setup.type_keys) keys[k] = v;
    std::string types = "MSNETTYPE\nTYPE=kvn\n";
    for (const auto& [k, v] : keys) types += k + "=" + v + "\n";
    kvntest::write_file(dir_->netinternal_cfg(), types + "MSNETTYPEEND\n");
    if (setup.start) {
      // On a failed start, the error stack text is kept so that tests can print it through
      // failure().
      started_ = msbasic_init_main(net_main) == 1;
      if (!started_) failure_ = rttest::stack_text();
    }
  }
  // This ends the runtime only if it is still started, so a test that called end_runtime does not
  // end it twice.
  ~Net() {
    if (started_) msbasic_end_main(net_main);
  }
  // The result is true when the peer runs and either the runtime started or no start failure was
  // recorded.
  bool ready() const { return peer_.started() && (started_ || failure_.empty()); }
  const std::string& failure() const { return failure_; }
  peertest::Peer& peer() { return peer_; }
  kvntest::InstallDir& dir() { return *dir_; }
  // This ends the runtime early so a test can watch the peer's log for what the end does. Clearing
  // started_ keeps the destructor from ending it again.
  void end_runtime() {
    if (started_) msbasic_end_main(net_main);
    started_ = false;
  }

  // The host is always 127.0.0.1. With admin set, the peer's port is sent as the administration
  // port and the service port is 0; otherwise it is the reverse.
  net_client* open(const char* login = "alice", const char* password = "pw1", int32_t admin = 0,
                   const netclient_trace* trace = nullptr) {
    int32_t port = peer_.port();
    return netclient_open("peer", "tolk", login, password, "127.0.0.1", admin ? port : 0, admin ? 0 : port, 0, admin,
                          trace, 0);
  }
  // Waits up to timeout_ms for a note line ('N') in the peer's log that contains text anywhere.
  bool log_has(const std::string& text, int timeout_ms = peertest::kHangGuardMs) {
    return peertest::wait_for_log(
        peer_, [&](const peertest::LogLine& l) { return l.kind == 'N' && l.text.find(text) != std::string::npos; },
        timeout_ms);
  }
  // A note that is exactly text ("close notice" is also part of another note).
  bool log_is(const std::string& text, int timeout_ms = peertest::kHangGuardMs) {
    // Same wait as log_has, but the note must equal text exactly.
    return peertest::wait_for_log(
        peer_, [&](const peertest::LogLine& l) { return l.kind == 'N' && l.text == text; }, timeout_ms);
  }
  // Waits until the peer's session has ended (so its log is complete).
  bool session_over() { return log_has("session ends"); }

 private:
  // Only peer_args is passed on; every other PeerOptions field keeps its default.
  static peertest::PeerOptions options(const NetSetup& s) {
    peertest::PeerOptions o;
    o.args = s.peer_args;
    return o;
  }
  peertest::Peer peer_;
  // This is created only once the peer has started.
  std::unique_ptr<kvntest::InstallDir> dir_;
  // True only between a successful msbasic_init_main and the matching end.
  bool started_ = false;
  // Holds the error stack text from a failed start; it stays empty otherwise.
  std::string failure_;
};

// The request frame the request layer will send: number first, then the body.
bool send_echo(net_client* c, uint32_t number, const char* text = "Hello") {
  // The buffer is static, so every call writes to the same four bytes.
  static uint8_t num[4];
  // The number is stored big-endian, so 258 becomes 00 00 01 02.
  num[0] = static_cast<uint8_t>(number >> 24);
  num[1] = static_cast<uint8_t>(number >> 16);
  num[2] = static_cast<uint8_t>(number >> 8);
  num[3] = static_cast<uint8_t>(number);
  // Queues the text with its NUL (strlen + 1 bytes, so "Hello" gives 6) and then the 4-byte
  // number. && stops at the first failing call, so a failed queue means netclient_send is never
  // called.
  return netclient_queue(c, text, static_cast<int32_t>(strlen(text)) + 1) && netclient_queue(c, num, 4) &&
         netclient_send(c, 0);
}

// result is what netclient_receive returned. The tests read 1 as a frame, 0 as a time-out and -1
// as a failed read.
struct Reply {
  int32_t result;
  uint16_t code = 0;
  std::vector<uint8_t> payload;
};

Reply receive(net_client* c) {
  Reply r;
  uint8_t* p = nullptr;
  int32_t n = 0;
  r.result = netclient_receive(c, &r.code, &p, &n);
  // The payload is copied only when the result is 1. Otherwise it stays empty and number_of
  // returns 0xFFFFFFFF.
  if (r.result == 1) r.payload.assign(p, p + n);
  return r;
}

// Reads the first 4 payload bytes big-endian. A shorter payload gives 0xFFFFFFFF, which never
// equals the small numbers the tests send.
uint32_t number_of(const Reply& r) {
  if (r.payload.size() < 4) return 0xFFFFFFFF;
  return peertest::be32(r.payload, 0);
}

// The test waits for the exact close notice so the peer's log is complete before it is parsed.
TEST(Connection, OpensLogsInAndClosesWithGreetingLoginAndCloseNoticeInThePeersLog) {
  Net net;
  ASSERT_TRUE(net.ready()) << net.failure();
  net_client* c = net.open();
  ASSERT_NE(c, nullptr) << rttest::stack_text();
  EXPECT_EQ(c->session, 1u) << "the peer numbers its sessions from 1";
  EXPECT_EQ(c->security, 0);
  EXPECT_EQ(c->broken, 0);
  EXPECT_EQ(std::string(c->display_name), "peer@127.0.0.1:" + std::to_string(net.peer().port()));
  // 120 is the TIMEOUT_NORMAL default written by Net, not the 60 of the open waits.
  EXPECT_EQ(c->channel->wait, 120) << "TIMEOUT_NORMAL after the login";
  EXPECT_EQ(c->channel->max_send, 0);
  EXPECT_EQ(netclient_close(c), 1) << rttest::stack_text();
  ASSERT_TRUE(net.log_is("close notice")) << net.peer().log_text();

  // Greeting out, login in (160 bytes), accepted, close notice in (no payload), in order.
  std::vector<std::string> seen;
  // Entries are pushed in log order, so the final comparison checks both that each step is present
  // and that the steps come in sequence. The expected frame lengths are 60, 160, 4 and 0.
  for (const auto& l : peertest::parse_log(net.peer().log_text())) {
    if (l.kind == 'F' && l.dir == "out" && l.type == 1 && l.code == 13 && l.length == 60) seen.push_back("greeting");
    if (l.kind == 'F' && l.dir == "in" && l.type == 1 && l.code == 14 && l.length == 160) seen.push_back("login");
    // rfind(…, 0) == 0 is a prefix test. The pid must be this test process's own, because the
    // client runs in-process.
    if (l.kind == 'N' && l.text.rfind("login user=alice os_user=", 0) == 0 &&
        l.text.find(" protocol=tolk pid=" + std::to_string(getpid()) + " ") != std::string::npos)
      seen.push_back("login note");
    if (l.kind == 'F' && l.dir == "out" && l.type == 1 && l.code == 1 && l.length == 4) seen.push_back("accepted");
    if (l.kind == 'F' && l.dir == "in" && l.type == 1 && l.code == 15 && l.length == 0) seen.push_back("close");
    if (l.kind == 'N' && l.text == "close notice") seen.push_back("close note");
  }
  EXPECT_EQ(seen, (std::vector<std::string>{"greeting", "login", "login note", "accepted", "close", "close note"}))
      << net.peer().log_text();
}

TEST(Connection, HostAndPortComeFromTheServerFileWhenNotGiven) {
  Net net;
  ASSERT_TRUE(net.ready()) << net.failure();
  // A null host and ports of 0 leave the address to the server file, which sets only the service
  // port.
  net_client* c = netclient_open("peer", "tolk", "alice", "pw1", nullptr, 0, 0, 0, 0, nullptr, 0);
  ASSERT_NE(c, nullptr) << rttest::stack_text();
  EXPECT_STREQ(c->display_name, "peer");
  EXPECT_EQ(netclient_close(c), 1);
}

TEST(Connection, DisplayNameTakesTheFormOfWhatTheCallerGave) {
  Net net;
  ASSERT_TRUE(net.ready()) << net.failure();
  const std::string port = std::to_string(net.peer().port());
  struct Case {
    const char* host;
    int32_t port;
    std::string shown;
  };
  // The expected display names depend on what is given. A non-empty host adds "@host", a non-zero
  // port adds ":port", and an empty host string counts as no host.
  const Case cases[] = {
      {"127.0.0.1", net.peer().port(), "peer@127.0.0.1:" + port},
      {"localhost", 0, "peer@localhost"},
      {nullptr, net.peer().port(), "peer:" + port},
      {"", 0, "peer"},
  };
  for (const Case& k : cases) {
    // Only the service port is passed, so a case with port 0 still connects through the port in
    // the server file.
    net_client* c = netclient_open("peer", "tolk", "alice", "pw1", k.host, 0, k.port, 0, 0, nullptr, 0);
    ASSERT_NE(c, nullptr) << k.shown << ": " << rttest::stack_text();
    EXPECT_EQ(std::string(c->display_name), k.shown);
    EXPECT_EQ(netclient_close(c), 1);
  }
}

TEST(Connection, SecurityOneScramblesWithMethodOne) {
  // The peer gets "--security 1". The open must still succeed and report security 1.
  Net net({.peer_args = {"--security", "1"}});
  ASSERT_TRUE(net.ready()) << net.failure();
  net_client* c = net.open();
  ASSERT_NE(c, nullptr) << rttest::stack_text();
  EXPECT_EQ(c->security, 1);
  EXPECT_EQ(netclient_close(c), 1);
  EXPECT_TRUE(net.log_has("login accepted user=alice"));
}

struct FaultCase {
  const char* fault;
  // An empty stack means the open must succeed. Otherwise, the ids expected from the top down.
  std::vector<int32_t> stack;  // top first; empty: the open succeeds
  // Limits the comparison to the top ids. For example, 2 for greeting_bad_codeset keeps only the
  // first two ids, whatever lies beneath them.
  size_t compare = 0;          // frames compared from the top (0: all)
};

void run_fault_table(const std::vector<FaultCase>& cases, const std::map<std::string, std::string>& keys) {
  for (const FaultCase& f : cases) {
    // Each case gets a fresh Net, so every fault meets a new peer, new files and a new runtime. A
    // comma in fault joins two switches.
    Net net({.peer_args = {"--fault", f.fault}, .type_keys = keys});
    ASSERT_TRUE(net.ready()) << f.fault << ": " << net.failure();
    auto t0 = Clock::now();
    net_client* c = net.open();
    // The elapsed time is measured in milliseconds and then converted to seconds. With the table's
    // time-out key set to 1, even a silent peer must fail well below 30 s, which is itself below
    // the 60 s defaults.
    auto secs = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count() / 1000.0;
    EXPECT_LT(secs, 30.0) << f.fault << ": the waits are the short ones of the server entry, not the type's";
    if (f.stack.empty()) {
      ASSERT_NE(c, nullptr) << f.fault << ": " << rttest::stack_text();
      EXPECT_EQ(netclient_close(c), 1) << f.fault;
      continue;
    }
    EXPECT_EQ(c, nullptr) << f.fault;
    // If an open succeeded when it should have failed, it is closed so it does not outlive the
    // case.
    if (c) netclient_close(c);
    // Only when 17153 is on top must its argument name the server.
    if (mserror_geterr_id() == 17153) EXPECT_EQ(top_arg(), "peer") << f.fault;
    std::vector<int32_t> ids = take_ids();
    if (f.compare && ids.size() > f.compare) ids.resize(f.compare);
    EXPECT_EQ(ids, f.stack) << f.fault;
    // The runtime is ended first so the peer's session finishes. A session that has ended with no
    // close notice shows that the failed open sent none.
    net.end_runtime();
    EXPECT_TRUE(net.session_over()) << f.fault << ":\n" << net.peer().log_text();
    EXPECT_FALSE(net.log_is("close notice", 0)) << f.fault << ": a failed open sends no close notice";
  }
}

TEST(Connection, GreetingTableAgainstThePeersFaultSwitches) {
  // These are greeting faults with TIMEOUT_OPEN_INIT at 1. The only cases that must open are the
  // two with empty stacks, greeting_name_byte31 and split_frames.
  run_fault_table(
      {
          {"silence_greeting", {17153, 17171}},
          {"close_greeting", {17153, 17162, 17205}},
          {"reset_greeting", {17153, 17162, 17205}},
          {"code12_greeting", {17153, 17160}},
          {"code12_payload", {17153, 17156}},
          {"code4_greeting", {17153, 17165}},
          {"greeting_type2", {17153, 17156}},
          {"greeting_code", {17153, 17156}},
          {"greeting_short", {17153, 17156}},
          {"greeting_long", {17153, 17156}},
          {"greeting_bad_tag", {17153, 17156}},
          {"greeting_old_version", {17153, 17157}},
          {"greeting_new_version", {17153, 17157}},
          {"security1,greeting_old_version", {17153, 17157}},
          {"greeting_wrong_name", {17153, 17169}},
          {"greeting_wrong_scramble", {17153, 17169}},
          {"greeting_name_long", {17153, 17169}},
          {"greeting_name_byte31", {}},
          {"greeting_admin_kind", {17153, 17173}},
          {"greeting_bad_codeset", {17153, 17166}, 2},
          {"split_frames", {}},
      },
      {{"TIMEOUT_OPEN_INIT", "1"}});
}

TEST(Connection, LoginReplyTableAgainstThePeersFaultSwitches) {
  // These are login-reply faults with TIMEOUT_OPEN_REPLY at 1, so silence_login fails after about
  // a second.
  run_fault_table(
      {
          {"silence_login", {17153, 17154}},
          {"close_login", {17153, 17162, 17205}},
          {"reset_login", {17153, 17162, 17205}},
          {"code4_login", {17153, 17165}},
          {"login_refused", {17153, 17158}},
          {"login_reply_5", {17153, 17162, 17206}},
          {"login_reply_3", {17153, 17162, 17206}},
          {"login_reply_code", {17153, 17155}},
          {"login_reply_type2", {17153, 17155}},
      },
      {{"TIMEOUT_OPEN_REPLY", "1"}});
}

TEST(Connection, RefusedLoginLeavesTheServersMessageUnderOpenFailure) {
  struct Case {
    const char* login;
    const char* password;
    std::vector<std::string> args;
    std::vector<int32_t> stack;
  };
  // The first two cases expect 17158 beneath 17153. Passing "--refuse-id 17201" to the peer
  // changes the expected id to 17201. "--fault-logins" with an unknown switch name as the login
  // expects 17159.
  const Case cases[] = {
      {"alice", "wrong", {}, {17153, 17158}},
      {"nobody", "pw1", {}, {17153, 17158}},
      {"alice", "wrong", {"--refuse-id", "17201"}, {17153, 17201}},
      {"fault_no_such_switch", "", {"--fault-logins"}, {17153, 17159}},
  };
  for (const Case& k : cases) {
    Net net({.peer_args = k.args});
    ASSERT_TRUE(net.ready()) << net.failure();
    EXPECT_EQ(net.open(k.login, k.password), nullptr) << k.login;
    EXPECT_EQ(take_ids(), k.stack) << k.login;
  }
}

TEST(Connection, LoginNameOf40BytesTravelsAsItsFirst31) {
  Net net;
  ASSERT_TRUE(net.ready()) << net.failure();
  // The name is 40 bytes long. The open is expected to fail with password "x", but the peer's
  // login note must still show exactly the first 31 bytes of the name.
  const std::string name(40, 'n');
  EXPECT_EQ(net.open(name.c_str(), "x"), nullptr);
  EXPECT_TRUE(net.log_has("login user=" + std::string(31, 'n') + " os_user=")) << net.peer().log_text();
}

TEST(Connection, ServiceAskedOfAnAdministrationPeerAndTheReverse) {
  Net net;
  ASSERT_TRUE(net.ready()) << net.failure();
  // Admin is set to 1 against a peer started without options, and the open must fail with {17153,
  // 17172}.
  EXPECT_EQ(net.open("alice", "pw1", 1), nullptr);
  EXPECT_EQ(take_ids(), (std::vector<int32_t>{17153, 17172}));
}

TEST(Connection, RefusedProtocolNameGoesToTheTraceNeverToStandardError) {
  Net net({.peer_args = {"--fault", "greeting_name_escape"}});
  ASSERT_TRUE(net.ready()) << net.failure();
  std::string log;
  // The trace callback appends each text to log through its context pointer.
  const netclient_trace trace = {[](void* ctx, const char* text) { *static_cast<std::string*>(ctx) += text; }, &log};

  std::string err_path = net.dir().tmp() + "/stderr";
  // Standard error is flushed before fd 2 is swapped, so earlier buffered output goes to the real
  // stream. dup keeps the original, dup2 points fd 2 at the file, and fd is closed because fd 2
  // now holds the file. The original is restored right after the open.
  fflush(stderr);
  int saved = dup(2);
  int fd = open(err_path.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  dup2(fd, 2);
  close(fd);
  net_client* c = net.open("alice", "pw1", 0, &trace);
  dup2(saved, 2);
  close(saved);

  EXPECT_EQ(c, nullptr);
  EXPECT_EQ(take_ids(), (std::vector<int32_t>{17153, 17169}));
  // An empty file means the refused protocol name was written only to the trace.
  EXPECT_EQ(kvntest::read_file(err_path), "") << "nothing of the server's reaches standard error";
  EXPECT_NE(log.find("security_type=0"), std::string::npos) << log;
  EXPECT_NE(log.find("server protocol='"), std::string::npos) << log;
  EXPECT_NE(log.find("\\x1b"), std::string::npos) << "control bytes are shown escaped: " << log;
  // Every byte of the trace must be printable ASCII or a newline, so no raw control byte gets
  // through.
  for (char ch : log) EXPECT_TRUE(ch == '\n' || (ch >= 0x20 && ch < 0x7F)) << "raw byte " << int(ch) << " in " << log;
}

TEST(Connection, RequestsAndRepliesSurviveSplittingCoalescingAndLargeFrames) {
  struct Case {
    const char* fault;
    size_t min_reply;
  };
  // min_reply is the least body size of each data reply. big_reply expects at least 3000 bytes,
  // and the other cases expect at least 9.
  const Case cases[] = {{"", 9}, {"split_frames", 9}, {"coalesce_frames", 9}, {"big_reply", 3000}};
  for (const Case& k : cases) {
    NetSetup setup;
    if (*k.fault) setup.peer_args = {"--fault", k.fault};
    Net net(setup);
    ASSERT_TRUE(net.ready()) << net.failure();
    net_client* c = net.open();
    ASSERT_NE(c, nullptr) << k.fault << ": " << rttest::stack_text();
    // For each number, one ack (code 28) and then one data reply (code 29) are expected, and both
    // start with the request's number.
    for (uint32_t n = 0; n < 3; n++) {
      ASSERT_TRUE(send_echo(c, n)) << rttest::stack_text();
      Reply ack = receive(c);
      ASSERT_EQ(ack.result, 1) << k.fault << ": " << rttest::stack_text();
      EXPECT_EQ(ack.code, 28);
      EXPECT_EQ(number_of(ack), n);
      Reply data = receive(c);
      ASSERT_EQ(data.result, 1) << k.fault << ": " << rttest::stack_text();
      EXPECT_EQ(data.code, 29);
      EXPECT_EQ(number_of(data), n);
      // The payload must hold the 4 number bytes plus at least min_reply body bytes.
      EXPECT_GE(data.payload.size(), 4 + k.min_reply) << k.fault;
    }
    EXPECT_EQ(netclient_close(c), 1);
    ASSERT_TRUE(net.log_is("close notice")) << k.fault;
    int requests = 0;
    // Counts the request frames the peer received: type 2, code 0, and a 6-byte body equal to the
    // default "Hello" with its NUL. There must be three whether the peer splits or coalesces
    // frames.
    for (const auto& l : peertest::parse_log(net.peer().log_text()))
      if (l.kind == 'F' && l.dir == "in" && l.type == 2 && l.code == 0 && l.length == 6 && l.hex == "48656c6c6f00")
        requests++;
    EXPECT_EQ(requests, 3) << k.fault << ": number, then the body";
  }
}

TEST(Connection, AbortFramesEndTheReadButNotTheConnection) {
  // There is one request per case. code4_request puts the code-4 frame before the ack, and
  // code4_reply puts it between the ack and the data.
  for (const char* fault : {"code4_request", "code4_reply"}) {
    Net net({.peer_args = {"--fault", fault}});
    ASSERT_TRUE(net.ready()) << net.failure();
    net_client* c = net.open();
    ASSERT_NE(c, nullptr) << rttest::stack_text();
    ASSERT_TRUE(send_echo(c, 0));
    std::vector<uint16_t> codes;
    // Three reads are made for one request. A failed read (-1) is recorded as code 4, so the
    // sequence can be compared as a whole.
    for (int i = 0; i < 3; i++) {
      Reply r = receive(c);
      if (r.result == -1) {
        EXPECT_EQ(mserror_geterr_id(), 17165) << fault;
        EXPECT_EQ(top_arg(), std::string(c->display_name)) << fault;
        // Exactly one id must remain, 17165, which shows the read cleared the stack before pushing
        // its own entry.
        EXPECT_EQ(take_ids().size(), 1u) << fault << ": the stack is emptied first";
        codes.push_back(4);
      } else {
        ASSERT_EQ(r.result, 1) << fault;
        codes.push_back(r.code);
      }
    }
    std::vector<uint16_t> expected =
        std::string(fault) == "code4_request" ? std::vector<uint16_t>{4, 28, 29} : std::vector<uint16_t>{28, 4, 29};
    EXPECT_EQ(codes, expected) << fault;
    // After a code-4 frame the connection is not marked broken and still closes with a notice.
    EXPECT_EQ(c->broken, 0);
    EXPECT_EQ(netclient_close(c), 1);
    EXPECT_TRUE(net.log_is("close notice")) << fault;
  }
}

TEST(Connection, SilentPeerTimesOutAfterTimeoutNormalAndStaysUsable) {
  // silence_reply@0 is combined with TIMEOUT_NORMAL at 1. The ack must arrive, and the data read
  // is expected to wait and then fail.
  Net net({.peer_args = {"--fault", "silence_reply@0"}, .type_keys = {{"TIMEOUT_NORMAL", "1"}}});
  ASSERT_TRUE(net.ready()) << net.failure();
  net_client* c = net.open();
  ASSERT_NE(c, nullptr) << rttest::stack_text();
  ASSERT_TRUE(send_echo(c, 0));
  EXPECT_EQ(receive(c).code, 28);
  auto t0 = Clock::now();
  // A result of 0 is a time-out, which is distinct from the -1 of a failed read.
  EXPECT_EQ(receive(c).result, 0);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(Clock::now() - t0).count();
  // The lower bound of 900 ms allows a little slack below the 1 s limit. The upper bound of 30 s
  // shows the read ended on the time-out and did not wait out the peer's silence.
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 30000) << "the 1 s time-out, not the silence";
  EXPECT_EQ(take_ids(), (std::vector<int32_t>{17162, 17202}));
  EXPECT_EQ(c->broken, 0) << "a time-out does not break the connection";
  EXPECT_EQ(netclient_close(c), 1);
  EXPECT_TRUE(net.log_is("close notice"));
}

TEST(Connection, ZeroTimeoutsMeanNoLimit) {
  // All three time-outs are set to 0. The open must still succeed, and the connection's wait must
  // be 0.
  Net net({.type_keys = {{"TIMEOUT_NORMAL", "0"}, {"TIMEOUT_OPEN_INIT", "0"}, {"TIMEOUT_OPEN_REPLY", "0"}}});
  ASSERT_TRUE(net.ready()) << net.failure();
  net_client* c = net.open();
  ASSERT_NE(c, nullptr) << rttest::stack_text();
  EXPECT_EQ(c->channel->wait, 0);
  EXPECT_EQ(netclient_close(c), 1);
}

TEST(Connection, PeerResetInAReplyBreaksTheConnectionAndSuppressesTheNotice) {
  Net net({.peer_args = {"--fault", "reset_reply"}});
  ASSERT_TRUE(net.ready()) << net.failure();
  net_client* c = net.open();
  ASSERT_NE(c, nullptr) << rttest::stack_text();
  ASSERT_TRUE(send_echo(c, 0));
  EXPECT_EQ(receive(c).code, 28);
  // The reset during the data reply must fail the read with -1 and set broken to 1.
  EXPECT_EQ(receive(c).result, -1);
  EXPECT_EQ(take_ids(), (std::vector<int32_t>{17162, 17205}));
  EXPECT_EQ(c->broken, 1);
  // Further sends and reads fail at once (the stream is at no frame boundary), and kill
  // nothing.
  mserror_reset();
  // After the stack is reset, a send fails with 17164 over 17205 and a read fails with 17162 over
  // 17205. The stack is drained between the two checks, so each result is seen on its own.
  EXPECT_FALSE(send_echo(c, 1));
  EXPECT_EQ(take_ids(), (std::vector<int32_t>{17164, 17205}));
  EXPECT_EQ(receive(c).result, -1);
  EXPECT_EQ(take_ids(), (std::vector<int32_t>{17162, 17205}));
  mserror_reset();
  // Closing a broken connection still returns 1. The ended session without a close notice shows
  // that none was sent.
  EXPECT_EQ(netclient_close(c), 1);
  EXPECT_TRUE(net.session_over());
  EXPECT_FALSE(net.log_is("close notice", 0));
}

TEST(Connection, ServerEntrySizesApplyToSocketAndPieces) {
  // This sets the size keys: a send limit of 100, a receive limit of 3000, a send buffer of 65536
  // and a receive buffer of 0.
  Net net({.peer_args = {"--fault", "big_reply"},
           .type_keys = {{"CLIENT_MAX_SEND_SIZE", "100"},
                         {"CLIENT_MAX_RECV_SIZE", "3000"},
                         {"CLIENT_SNDBUF_SIZE", "65536"},
                         {"CLIENT_RCVBUF_SIZE", "0"}}});
  ASSERT_TRUE(net.ready()) << net.failure();
  net_client* c = net.open();
  ASSERT_NE(c, nullptr) << rttest::stack_text();
  // The configured send limit of 100 is expected to be raised to 1024.
  EXPECT_EQ(c->channel->max_send, 1024) << "raised to 1024";
  EXPECT_EQ(c->channel->max_recv, 3000);
  int v = 0;
  socklen_t len = sizeof v;
  ASSERT_EQ(getsockopt(c->channel->write_fd, SOL_SOCKET, SO_SNDBUF, &v, &len), 0);
  // The check is >= because the kernel may report more than the size that was asked for.
  EXPECT_GE(v, 65536);
  // The temporary string lives until the end of the full expression, so c_str stays valid for the
  // whole of send_echo. Its 3000 bytes are more than max_send.
  ASSERT_TRUE(send_echo(c, 0, std::string(3000, 'e').c_str()));
  EXPECT_EQ(receive(c).code, 28);
  Reply r = receive(c);
  ASSERT_EQ(r.result, 1) << rttest::stack_text();
  EXPECT_GT(r.payload.size(), 3000u);
  EXPECT_EQ(netclient_close(c), 1);
}

TEST(Connection, MissingLoginComesFromTheUserAuthenticationFileWhenTheGreetingSaysSo) {
  std::string dir = kvntest::make_temp_dir("auth");
  std::string path = dir + "/userauth.cfg";
  kvntest::write_file(path, "MSUSERAUTH\nSERVER=peer\nLOGIN=alice\nPASSWORD=pw1\nMSUSERAUTHEND\n");
  // The file is made readable by its owner only, with mode 0600.
  chmod(path.c_str(), 0600);
  for (bool flag : {true, false}) {
    NetSetup setup;
    // The peer's "--auth-flag" sets the greeting flag. With it set, the missing login and password
    // come from the file; without it, the open must fail.
    setup.peer_args = {"--auth-flag", flag ? "1" : "0"};
    setup.initfile_extra = "MSUSERAUTHCONFIGFILE=" + path + "\n";
    Net net(setup);
    ASSERT_TRUE(net.ready()) << net.failure();
    net_client* c = net.open(nullptr, nullptr);
    if (flag) {
      ASSERT_NE(c, nullptr) << rttest::stack_text();
      EXPECT_EQ(netclient_close(c), 1);
      EXPECT_TRUE(net.log_has("login accepted user=alice"));
    } else {
      EXPECT_EQ(c, nullptr) << "without the flag the operating-system user logs in";
      // getpwuid can return null, and then the expected name is empty.
      passwd* pw = getpwuid(geteuid());
      EXPECT_TRUE(net.log_has(std::string("login user=") + (pw ? pw->pw_name : "") + " os_user="))
          << net.peer().log_text();
    }
  }
  // The temporary directory is removed only after both cases have run.
  kvntest::remove_tree(dir);
}

TEST(Connection, TheEndReleasesOpenConnections) {
  Net net;
  ASSERT_TRUE(net.ready()) << net.failure();
  // Both connections are left open so that the end of the runtime has to release them.
  ASSERT_NE(net.open(), nullptr) << rttest::stack_text();
  ASSERT_NE(net.open(), nullptr) << rttest::stack_text();
  net.end_runtime();
  // The peer numbers sessions from 1, so the two opens are sessions 1 and 2. Each must log a close
  // without a notice.
  for (uint64_t session : {1u, 2u})
    EXPECT_TRUE(peertest::wait_for_log(net.peer(),
                                       [session](const peertest::LogLine& l) {
                                         return l.kind == 'N' && l.session == session &&
                                                l.text == "client closed the connection without a close notice";
                                       }))
        << "session " << session << ":\n"
        << net.peer().log_text();
}

TEST(Connection, OpenFailuresBeforeTheGreetingCarryTheirCause) {
  Net net;
  ASSERT_TRUE(net.ready()) << net.failure();
  // A port nothing listens on: bound, never listening.
  int s = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  // The port is set to 0 so bind picks a free port. getsockname then reads that port back into
  // a.sin_port.
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  ASSERT_EQ(bind(s, reinterpret_cast<sockaddr*>(&a), sizeof a), 0);
  ASSERT_EQ(getsockname(s, reinterpret_cast<sockaddr*>(&a), &len), 0);
  struct Case {
    const char* server;
    const char* protocol;
    int32_t port;
    std::vector<int32_t> stack;
  };
  // The cases are an unknown server, an unknown protocol, a bound port with no listener, and
  // 70000, which is above the largest TCP port of 65535.
  const Case cases[] = {
      {"nosuch", "tolk", net.peer().port(), {17153, 17101}},
      {"peer", "other", net.peer().port(), {17153, 17106}},
      {"peer", "tolk", ntohs(a.sin_port), {17153, 16455, 16151}},
      {"peer", "tolk", 70000, {17153, 16455}},
  };
  for (const Case& k : cases) {
    EXPECT_EQ(netclient_open(k.server, k.protocol, "alice", "pw1", "127.0.0.1", 0, k.port, 0, 0, nullptr, 0), nullptr);
    // The stack is drained after each case, so every failure is compared on its own.
    EXPECT_EQ(take_ids(), k.stack) << k.server << " " << k.port;
  }
  // The bound socket is closed only after the case that uses its port has run.
  close(s);
}

}  // namespace net_connection_test
