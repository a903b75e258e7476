// The request layer from the inside: the byte buffer's growth, request and reply strings,
// the status header's edge cases; and, on a session with the server peer, request numbers
// (from 0, wrapping at 32 bits), frames of other numbers refused, unexpected codes, time-outs,
// polling for a reply, the echo, commit and rollback, and disconnect with an open transaction.
#include <signal.h>

#include <chrono>
#include <memory>
#include <thread>

#include "connattr.h"
#include "connect.h"
#include "drv_child.h"
#include "drv_peer_site.h"
#include "peer_sqlite.hpp"
#include "dsn_config.h"
#include "kvn/mscs.h"
#include "dispatch.hpp"
#include "requests.hpp"
#include "svreq.h"
#include "transact.h"
#include "translation.h"
#include "diag.h"
#include "records.h"
#include "trace.h"

namespace drv_core_svreq_test {

using drvtest::PeerSite;
using drvtest::PeerSiteOptions;
using peertest::count_rows;

std::string bytes_of(const msdrv_bytebuf* b) { return std::string(reinterpret_cast<char*>(b->data), b->length); }

TEST(ByteBuffer, GrowsToAThousandTwentyFourThenByHalfAgain) {
  struct Case {
    int32_t length, grow_by, capacity;
  };
  const Case cases[] = {{0, 1, 1024},      {0, 1023, 1024}, {0, 1024, 1536},
                        {1000, 100, 1650}, {4096, 0, 6144}, {0, 4096, 6144}};
  for (const Case& k : cases) {
    msdrv_bytebuf* b = dbuf_create(0);
    ASSERT_NE(b, nullptr);
    EXPECT_EQ(b->data, nullptr) << "no first size, no data";
    if (k.length) {
      ASSERT_EQ(dbuf_grow(b, k.length), 1);
      b->length = k.length;
    }
    EXPECT_EQ(dbuf_grow(b, k.grow_by), 1);
    EXPECT_EQ(b->capacity, k.capacity) << k.length << " + " << k.grow_by;
    dbuf_free(b);
  }
  msdrv_bytebuf* b = dbuf_create(SVREQ_FIRST_BODY_SIZE);
  EXPECT_EQ(b->capacity, 6144) << "a session's buffer";
  EXPECT_EQ(dbuf_grow(b, -1), 0);
  EXPECT_EQ(dbuf_grow(b, NET_FRAME_MAX_LENGTH + 1), 0) << "no buffer beyond the largest frame";
  EXPECT_EQ(b->capacity, 6144) << "a refused size leaves the buffer as it was";
  dbuf_free(b);
}

TEST(ByteBuffer, AppendsBigEndianAndTruncates) {
  msdrv_bytebuf* b = dbuf_create(0);
  ASSERT_TRUE(dbuf_append_u16(b, 0x0102) && dbuf_append_u32(b, 0x03040506) && dbuf_append(b, "xy", 2));
  EXPECT_EQ(bytes_of(b), std::string("\x01\x02\x03\x04\x05\x06xy", 8));
  std::string big(3000, 'z');
  ASSERT_EQ(dbuf_append(b, big.data(), 3000), 1);
  EXPECT_EQ(b->length, 3008);
  EXPECT_EQ(b->capacity, 4512);
  struct Case {
    int32_t n, length;
  };
  for (const Case& k : {Case{5000, 3008}, Case{7, 7}, Case{-1, 0}}) {
    dbuf_truncate(b, k.n);
    EXPECT_EQ(b->length, k.length) << k.n;
  }
  dbuf_free(b);
}

// A connection record without a server, for the string and header readers.
struct Offline {
  std::unique_ptr<msdrv_dbc> dbc = std::make_unique<msdrv_dbc>();
  Offline() { dbc->tag = MSDRV_TAG_DBC; }
};

TEST(RequestStrings, CarryTheTextUpToItsLengthAndANul) {
  Offline o;
  struct Case {
    const char* text;
    int32_t length;
    std::string wire;
  };
  const Case cases[] = {
      {nullptr, SQL_NTS, std::string("\0", 1)},     {"", SQL_NTS, std::string("\0", 1)},
      {"abcdef", 3, std::string("abc\0", 4)},       {"abcdef", SQL_NTS, std::string("abcdef\0", 7)},
      {"abcdef", 0, std::string("\0", 1)},          {"ab\0cd", 5, std::string("ab\0", 3)},
      {"abcdef", -100, std::string("abcdef\0", 7)},
  };
  for (const Case& k : cases) {
    msdrv_bytebuf* b = dbuf_create(0);
    EXPECT_EQ(svreq_put_string(MSDRV_HDBC, o.dbc.get(), 1, k.text, k.length, b), 1);
    EXPECT_EQ(bytes_of(b), k.wire) << (k.text ? k.text : "(null)") << " / " << k.length;
    dbuf_free(b);
  }
}

TEST(ReplyStrings, EmptyIsNullAndAMissingNulStopsAtTheEnd) {
  const char reply[] = "one\0\0two";  // "one", "", then "two" without its NUL
  wire_reader r;
  wire_reader_init(&r, reply, sizeof reply - 1);
  const char* text = nullptr;
  int32_t n = -1, c = -1;
  ASSERT_EQ(svreq_get_string(nullptr, &r, &text, &n, &c), 1);
  EXPECT_STREQ(text, "one");
  EXPECT_EQ(n, 3);
  EXPECT_EQ(c, 3);
  ASSERT_EQ(svreq_get_string(nullptr, &r, &text, &n, &c), 1);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(r.pos, 5) << "past the empty string's NUL";
  EXPECT_EQ(svreq_get_string(nullptr, &r, &text, &n, &c), 0);
  EXPECT_EQ(text, nullptr);
  EXPECT_EQ(r.pos, 5) << "nothing read past the reply";
}

TEST(StatusHeader, ReadsFourWordsAndTheServerMessage) {
  Offline o;
  struct Case {
    std::string reply;
    int32_t used;
    uint16_t error, sqlcode, server_error, data_needed;
    std::string message;
  };
  const std::string zero8(8, '\0');
  const Case cases[] = {
      {zero8, -1, 0xFFFF, 0, 0, 0, "previous"},
      {"", -1, 0xFFFF, 0, 0, 0, "previous"},
      {zero8 + std::string(1, '\0'), 9, 0, 0, 0, 0, ""},
      {std::string("\0\1\0\x65\x23\x29\0\1bad\0tail", 17), 12, 1, 101, 9001, 1, "bad"},
      {zero8 + "no terminator", -1, 0xFFFF, 0, 0, 0, "previous"},
      {zero8 + std::string(400, 'm') + std::string(1, '\0'), 409, 0, 0, 0, 0, std::string(255, 'm')},
  };
  for (const Case& k : cases) {
    dbc_set_server_message(o.dbc.get(), "previous");
    uint16_t f[4] = {7, 7, 7, 7};
    int32_t used = svreq_reply_status(o.dbc.get(), reinterpret_cast<const uint8_t*>(k.reply.data()),
                                      static_cast<int32_t>(k.reply.size()), &f[0], &f[1], &f[2], &f[3]);
    EXPECT_EQ(used, k.used) << k.reply.size() << " bytes";
    EXPECT_EQ(f[0], k.error);
    EXPECT_EQ(f[1], k.sqlcode);
    EXPECT_EQ(f[2], k.server_error);
    EXPECT_EQ(f[3], k.data_needed);
    EXPECT_EQ(std::string(dbc_server_message(o.dbc.get())), k.message);
  }
  EXPECT_EQ(svreq_reply_status(o.dbc.get(), nullptr, 0, nullptr, nullptr, nullptr, nullptr), -1) << "no outputs";
}

// The server peer keeps its own table of the codes: both must name the same requests.
TEST(RequestCodes, TheDriverAndTheServerPeerKnowTheSameCodesByTheSameNames) {
  for (int32_t code = 0; code <= 0xFFFF; code++) {
    const svreq_code_row* r = svreq_find_code(code);
    const kvnpeer::RequestInfo* peer = kvnpeer::find_request(static_cast<uint16_t>(code));
    ASSERT_EQ(r != nullptr, peer != nullptr) << code;
    if (!r) continue;
    EXPECT_EQ(r->code, code);
    EXPECT_STREQ(r->name, peer->name) << code;
  }
  int32_t n = 0;
  svreq_request_codes(&n);
  EXPECT_EQ(static_cast<size_t>(n), kvnpeer::request_table().size());
  // Which data replies open with the status header: those of the statement and catalog
  // requests, not the session's own.
  for (int32_t code : {SVREQ_ECHO, SVREQ_PREPARE, SVREQ_CONNECT, SVREQ_DISCONNECT, SVREQ_SERVER_TRACE})
    EXPECT_EQ(svreq_find_code(code)->status_header, 0) << code;
  for (int32_t code : {SVREQ_EXECUTE, SVREQ_TRANSACT, SVREQ_SET_CATALOG, SVREQ_TABLES, SVREQ_FETCH_NEXT})
    EXPECT_EQ(svreq_find_code(code)->status_header, 1) << code;
}

// A connection of an ODBC 3 environment, connected to the peer as alice.
class Session : public testing::Test {
 protected:
  void open(const PeerSiteOptions& o = {}) {
    site_ = std::make_unique<PeerSite>(o);
    ASSERT_TRUE(site_->ready());
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &h_), SQL_SUCCESS);
    SQLRETURN rc = SQLConnect(h_, (SQLCHAR*)"kvnpeer", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS);
    ASSERT_EQ(rc, SQL_SUCCESS) << diags();
    ASSERT_NE(dbc()->session, nullptr);
  }
  void TearDown() override {
    if (h_ && dbc()->session) {
      dbc()->txn_open = 0;
      SQLDisconnect(h_);
    }
    if (h_) SQLFreeHandle(SQL_HANDLE_DBC, h_);
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  msdrv_dbc* dbc() { return static_cast<msdrv_dbc*>(h_); }
  msdrv_request* session() { return dbc()->session; }
  std::string diags(SQLSMALLINT type = SQL_HANDLE_DBC, SQLHANDLE h = nullptr) {
    std::string s;
    for (SQLSMALLINT i = 1; i < 8; i++) {
      SQLCHAR state[6] = {0}, text[600] = {0};
      SQLINTEGER native = 0;
      SQLSMALLINT len = 0;
      if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h ? h : h_, i, state, &native, text, sizeof text, &len))) break;
      s += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text) + "\n";
    }
    return s;
  }
  std::string first_state(SQLSMALLINT type = SQL_HANDLE_DBC, SQLHANDLE h = nullptr) {
    std::string d = diags(type, h);
    return d.substr(0, d.find(' '));
  }
  // Request numbers of the frames of a code the peer received, in order.
  std::vector<uint32_t> numbers_seen(int code) {
    std::vector<uint32_t> v;
    for (const auto& l : peertest::parse_log(site_->peer().log_text()))
      if (l.kind == 'F' && l.dir == "in" && l.type == 2 && l.code == code && l.number) v.push_back(*l.number);
    return v;
  }
  int32_t echo_call() {
    reqobj_reset(session());
    EXPECT_TRUE(dbuf_append(session()->body, "ping", 5));
    int32_t n = 0;
    const uint8_t* body = reqobj_take(session(), &n);
    return svreq_call(session(), dbc()->msg_client, SVREQ_ECHO, body, n, nullptr, nullptr);
  }

  kvntest::InstallDir* dir() { return &site_->dir(); }
  std::unique_ptr<PeerSite> site_;
  SQLHANDLE env_ = nullptr, h_ = nullptr;
};

TEST_F(Session, NumbersRequestsFromZeroAndWrapsAtThirtyTwoBits) {
  open();
  // The connect request is number 0, the catalog request of the connect number 1.
  EXPECT_EQ(session()->next_number, 2u);
  for (int i = 0; i < 3; i++) EXPECT_EQ(msdrv_echo(dbc(), ""), 1);
  EXPECT_EQ(session()->next_number, 5u);
  session()->next_number = 0xFFFFFFFFu;
  EXPECT_EQ(echo_call(), 0);
  EXPECT_EQ(session()->next_number, 0u);
  EXPECT_EQ(echo_call(), 0);
  EXPECT_TRUE(site_->log_has("connected user=alice"));
  EXPECT_EQ(numbers_seen(SVREQ_CONNECT), std::vector<uint32_t>{0});
  EXPECT_EQ(numbers_seen(SVREQ_SET_CATALOG), std::vector<uint32_t>{1});
  EXPECT_EQ(numbers_seen(SVREQ_ECHO), (std::vector<uint32_t>{2, 3, 4, 0xFFFFFFFFu, 0}));
}

// Every late reply closes the session, so a frame of another number is garbled or forged: it
// fails the exchange at once rather than being skipped.
TEST_F(Session, FramesOfOtherNumbersAndUnexpectedCodesFail) {
  // Each switch starts at request 2, the first after the connect's two.
  struct Case {
    const char* fault;
    int32_t result;
    bool failure_text;
  };
  const Case cases[] = {
      {"stale_frames@2", 28, false},  // the reply of the previous number comes first
      {"reply_wrong_number@2", 28, false}, {"ack_wrong_number@2", 28, false},  // the data reply arrives where the acknowledgement belongs
      {"reply_as_ack@2", 28, false},       {"ack_short@2", 28, false},        {"ack_as_data@2", 28, false},
      {"reply_no_number@2", 28, false},    {"reset_reply@2", 28, true},       {"code4_reply@2", 28, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fault);
    open({.peer_args = {"--fault", k.fault}});
    EXPECT_EQ(echo_call(), k.result);
    EXPECT_EQ(session()->failure[0] != 0, k.failure_text) << session()->failure;
    TearDown();
    h_ = env_ = nullptr;
    site_.reset();
  }
}

// After a time-out the driver cannot know what the server did with the request: the session
// is closed (the server rolls back what was open) and later requests fail at once.
TEST_F(Session, TimeOutFailsTheExchangeAndClosesTheSession) {
  // A server that does not tell its lock wait: TIMEOUT_NORMAL alone bounds the wait.
  open({.peer_args = {"--fault", "silence_reply@2,untold_lock_wait"}, .timeout_normal = "1"});
  auto t0 = std::chrono::steady_clock::now();
  EXPECT_EQ(echo_call(), 28);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - t0).count();
  EXPECT_GE(ms, 900);
  EXPECT_LT(ms, 30000) << "the 1 s time-out, not the silence";
  EXPECT_NE(std::string(session()->failure), "") << "the network client's messages";
  EXPECT_EQ(session()->connection, nullptr) << "the session is closed";
  EXPECT_EQ(session()->out_of_step, 1);
  const uint32_t next = session()->next_number;
  EXPECT_EQ(echo_call(), 28);
  EXPECT_EQ(session()->next_number, next) << "nothing sent";
  EXPECT_NE(std::string(session()->failure).find("timed out or was refused"), std::string::npos) << session()->failure;
  dbc()->txn_open = 1;
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h_, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(first_state(), "08S01");
  EXPECT_EQ(SQLDisconnect(h_), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(first_state(), "01002");
}

TEST_F(Session, NextReplyPollsUntilTheDataReplyOfTheLastRequest) {
  open({.peer_args = {"--fault", "split_frames"}});
  reqobj_reset(session());
  ASSERT_TRUE(dbuf_append(session()->body, "x", 2));
  int32_t n = 0;
  const uint8_t* body = reqobj_take(session(), &n);
  ASSERT_EQ(svreq_send(session(), dbc()->msg_client, SVREQ_ECHO, body, n, nullptr, nullptr), 1);
  const uint8_t* reply = nullptr;
  int32_t len = 0, r = 4;
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(peertest::kHangGuardMs);
  while ((r = svreq_next_reply(session(), dbc()->msg_client, 1, &reply, &len)) == 4 &&
         std::chrono::steady_clock::now() < until)
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  ASSERT_EQ(r, 1);
  EXPECT_EQ(len, 9) << "an empty status header";
  EXPECT_EQ(svreq_next_reply(session(), dbc()->msg_client, 1, &reply, &len), 4) << "nothing more is on its way";
}

TEST_F(Session, EchoAnswersUntilThePeerIsKilled) {
  open();
  EXPECT_EQ(msdrv_echo(dbc(), "Hello"), 1);
  site_->peer().stop(SIGKILL);
  EXPECT_EQ(msdrv_echo(dbc(), "Hello"), 0);
  EXPECT_NE(std::string(session()->failure), "");
  EXPECT_EQ(diags(), "") << "the echo posts nothing";
  SQLUINTEGER dead = 0;
  EXPECT_EQ(SQLGetConnectAttr(h_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE));
  EXPECT_EQ(SQLDisconnect(h_), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(first_state(), "01002") << "completed without the server";
  EXPECT_EQ(msdrv_echo(dbc(), "Hello"), 0) << "no session";
}

TEST_F(Session, DisconnectRefusesAnOpenTransaction) {
  open();
  dbc()->txn_open = 1;  // as an execute in manual-commit mode leaves it
  EXPECT_EQ(SQLDisconnect(h_), SQL_ERROR);
  EXPECT_EQ(first_state(), "25000");
  EXPECT_NE(dbc()->session, nullptr) << "still connected";
  dbc()->txn_open = 0;
  EXPECT_EQ(SQLDisconnect(h_), SQL_SUCCESS) << diags();
  EXPECT_EQ(dbc()->session, nullptr);
}

TEST_F(Session, AStatementWaitingForDataHoldsDisconnectButNotTheEnvironmentsEnd) {
  open();
  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h_, &stmt), SQL_SUCCESS);
  static_cast<msdrv_stmt*>(stmt)->dae.need_data = 1;
  EXPECT_EQ(SQLDisconnect(h_), SQL_ERROR);
  EXPECT_EQ(first_state(), "HY010");
  EXPECT_NE(dbc()->session, nullptr) << "still connected";
  // Freeing the environment ends the session all the same: nothing is left open.
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
  env_ = h_ = nullptr;
  EXPECT_TRUE(site_->log_has("close notice"));
}

// An asynchronous execution leaves its data reply to be read by a later poll: a request
// sent meanwhile (another statement, an echo, a disconnect) would take its place in the
// exchange, and the poll would never see its reply. Nothing is sent until it is read.
TEST_F(Session, AnExecutionsReplyStillToReadHoldsEveryOtherRequest) {
  open();
  reqobj_reset(session());
  ASSERT_TRUE(dbuf_append(session()->body, "x", 1));  // a malformed execute: acknowledged, then refused
  int32_t n = 0;
  const uint8_t* body = reqobj_take(session(), &n);
  ASSERT_EQ(svreq_call(session(), dbc()->msg_client, SVREQ_EXECUTE, body, n, nullptr, nullptr), 0);
  const uint32_t number = svreq_last_number(session());
  EXPECT_EQ(echo_call(), MSDRV_E_HY010);
  EXPECT_EQ(svreq_last_number(session()), number) << "nothing sent";
  EXPECT_EQ(msdrv_echo(dbc(), "Hello"), 1) << "a session with an execution under way is alive";
  EXPECT_EQ(SQLDisconnect(h_), SQL_ERROR);
  EXPECT_EQ(first_state(), "HY010");
  EXPECT_NE(dbc()->session, nullptr) << "still connected";
  const uint8_t* reply = nullptr;
  int32_t len = 0;
  EXPECT_EQ(svreq_next_reply(session(), dbc()->msg_client, 0, &reply, &len), 1);
  EXPECT_GE(len, 9) << "the execute's refusal";
  EXPECT_EQ(numbers_seen(SVREQ_ECHO), std::vector<uint32_t>{}) << "no echo reached the peer";
  EXPECT_EQ(echo_call(), 0);
  EXPECT_EQ(SQLDisconnect(h_), SQL_SUCCESS) << diags();
}

TEST_F(Session, AShortDisconnectReplyEndsTheSessionWithAWarning) {
  // Request 2, the first after the connect's two, is the disconnect: its reply is empty.
  // Unread, it leaves the exchange's place unknown; a kept session could never be freed
  // by an application that disconnects once and frees (as every client library does).
  open({.peer_args = {"--fault", "empty_reply@2"}});
  EXPECT_EQ(SQLDisconnect(h_), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(first_state(), "01002");
  EXPECT_EQ(dbc()->session, nullptr);
  EXPECT_TRUE(site_->log_has("close notice")) << "the server hears the end";
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, h_), SQL_SUCCESS);
  h_ = nullptr;
}

TEST_F(Session, TheNetworkClientsTraceLinesReachTheConnectionsTrace) {
  site_ = std::make_unique<PeerSite>(PeerSiteOptions{.peer_args = {"--fault", "greeting_name_escape"}});
  ASSERT_TRUE(site_->ready());
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
  SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &h_), SQL_SUCCESS);
  trace_set_file(dbc(), (dir()->tmp() + "/client.trace").c_str(), 1);
  EXPECT_EQ(SQLConnect(h_, (SQLCHAR*)"kvnpeer", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS),
            SQL_ERROR);
  const std::string log = kvntest::read_file(dbc()->trace_file);
  EXPECT_NE(log.find("[netclient_open]server protocol='"), std::string::npos) << log;
  trace_set_file(dbc(), nullptr, 0);
}

// Statements run through the driver's statement entries: each end of a transaction is
// request 11 with its completion type, and the catalog file shows what it did.
TEST_F(Session, CommitAndRollbackTravelAsRequestElevenAndShowInTheCatalogFile) {
  open();
  const std::string file = site_->catalog_file("kvn");
  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, h_, &stmt), SQL_SUCCESS);
  auto run = [&](const char* sql) {
    EXPECT_EQ(SQLExecDirect(stmt, (SQLCHAR*)sql, SQL_NTS), SQL_SUCCESS) << sql << diags(SQL_HANDLE_STMT, stmt);
  };
  run("CREATE TABLE parts (name TEXT)");
  ASSERT_EQ(SQLSetConnectAttr(h_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS) << diags();
  run("INSERT INTO parts VALUES ('valve')");
  EXPECT_EQ(dbc()->txn_open, 1) << "an execution in manual-commit mode opens a transaction";
  EXPECT_EQ(count_rows(file, "parts"), 0) << "not committed yet";
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h_, SQL_ROLLBACK), SQL_SUCCESS) << diags();
  EXPECT_EQ(dbc()->txn_open, 0);
  EXPECT_EQ(dbc()->txn_ended, 1);
  EXPECT_EQ(count_rows(file, "parts"), 0) << "rolled back";
  run("INSERT INTO parts VALUES ('relay')");
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h_, SQL_COMMIT), SQL_SUCCESS) << diags();
  EXPECT_EQ(count_rows(file, "parts"), 1) << "committed";
  run("INSERT INTO parts VALUES ('gauge')");
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env_, SQL_ROLLBACK), SQL_SUCCESS) << diags(SQL_HANDLE_ENV, env_);
  EXPECT_EQ(count_rows(file, "parts"), 1) << "rolled back through the environment";
  run("INSERT INTO parts VALUES ('sensor')");
  EXPECT_EQ(SQLSetConnectAttr(h_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0), SQL_SUCCESS) << diags();
  EXPECT_EQ(dbc()->txn_open, 0);
  EXPECT_EQ(count_rows(file, "parts"), 2) << "autocommit on commits what was open";
  EXPECT_TRUE(site_->log_has("commit catalog kvn"));
  EXPECT_TRUE(site_->log_has("rollback catalog kvn"));
  std::vector<std::string> bodies;
  for (const auto& l : peertest::parse_log(site_->peer().log_text()))
    if (l.kind == 'F' && l.dir == "in" && l.code == SVREQ_TRANSACT) bodies.push_back(l.hex);
  EXPECT_EQ(bodies, (std::vector<std::string>{"0001", "0000", "0001"}));
  SQLFreeHandle(SQL_HANDLE_STMT, stmt);
}

TEST_F(Session, EnvironmentEndTranSkipsConnectionsThatAreNotConnected) {
  open();
  SQLHANDLE idle = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &idle), SQL_SUCCESS);
  dbc()->txn_open = 1;
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env_, SQL_COMMIT), SQL_SUCCESS) << diags(SQL_HANDLE_ENV, env_);
  EXPECT_EQ(dbc()->txn_open, 0);
  EXPECT_EQ(site_->requests_seen(SVREQ_TRANSACT), 1);
  SQLFreeHandle(SQL_HANDLE_DBC, idle);
}

TEST_F(Session, RefusedOrUnreadableCommitIsAnErrorAndStillEndsTheTransaction) {
  // Request 2 is the autocommit change; 3 the commit.
  open({.peer_args = {"--fault", "short_reply@3"}});
  ASSERT_EQ(SQLSetConnectAttr(h_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS) << diags();
  dbc()->txn_open = 1;
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_ENV, env_, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(first_state(SQL_HANDLE_ENV, env_), "25S01");
  // Whether the commit happened is not known: the session is closed.
  EXPECT_EQ(first_state(), "08S01");
  EXPECT_EQ(session()->connection, nullptr);
  EXPECT_EQ(dbc()->txn_open, 0);
}

TEST_F(Session, CommitOverABrokenConnectionIsACommunicationFailure) {
  open();
  site_->peer().stop(SIGKILL);
  dbc()->txn_open = 1;
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, h_, SQL_COMMIT), SQL_ERROR);
  EXPECT_EQ(first_state(), "08S01");
  EXPECT_EQ(dbc()->txn_open, 1) << "nothing reached the server";
}

TEST_F(Session, RingConversionReusesTheFirstBufferAtThe513th) {
  open();
  mscstrans_trans t;
  mscstrans_init_trans(&t);
  ASSERT_EQ(mscstrans_open_trans(MSCS_UTF8, MSCS_LATIN1, &t), 1) << "the staged plug-ins";
  translation_install(dbc(), &t);
  dbc()->translating = 1;
  dbc()->ring_index = 0;
  const char* second = nullptr;
  for (int i = 1; i <= 513; i++) {
    const std::string text = "caf\xe9 " + std::to_string(i);  // Latin-1 from the server
    int32_t n = 0;
    const char* r = svreq_convert_string(dbc(), text.c_str(), &n);
    ASSERT_NE(r, nullptr) << i;
    if (i == 1) EXPECT_STREQ(r, "caf\xc3\xa9 1");
    if (i == 2) second = r;
    if (i == 512) EXPECT_EQ(dbc()->ring_index, 0);
  }
  EXPECT_EQ(dbc()->ring_index, 1) << "the 513th conversion uses the first's buffer";
  EXPECT_STREQ(second, "caf\xc3\xa9 2") << "a result outlives the next 511 conversions";
  msdrv_bytebuf* b = dbuf_create(0);
  EXPECT_EQ(svreq_put_string(MSDRV_HDBC, dbc(), 1, "caf\xc3\xa9", SQL_NTS, b), 1);
  EXPECT_EQ(bytes_of(b), std::string("caf\xe9\0", 5)) << "requests go out in the server's codeset";
  EXPECT_EQ(svreq_put_string(MSDRV_HDBC, dbc(), 1, "bad \xff\xfe", SQL_NTS, b), 0);
  EXPECT_EQ(first_state(), "HY000");
  dbuf_free(b);
  translation_off(dbc());
}

TEST_F(Session, CodesetAndServerCodesetDecideTheTranslation) {
  open();
  // A codeset that cannot be translated is refused (08001 naming it); the translation stays
  // as it was. A server that names none is taken at the application's codeset.
  struct Case {
    const char *client, *server;
    int32_t result;
    uint32_t translating;
  };
  const Case cases[] = {{"UTF8", "utf8", 1, 0},
                        {"UTF8", "LATIN1", 1, 1},
                        {"UTF8", "NOSUCH", 0, 1},
                        {"NOSUCH", "UTF8", 0, 1},
                        {"UTF8", "", 1, 0}};
  for (const Case& k : cases) {
    conn_attrs_store(dbc()->attrs, MSDRV_KEY_CODESET, k.client, 1);
    conn_attrs_store(dbc()->attrs, MSDRV_KEY_SERVER_CODESET, k.server, 0);
    EXPECT_EQ(msdrv_set_odbc_translation(dbc()), k.result) << k.client << " / " << k.server;
    EXPECT_EQ(dbc()->translating, k.translating) << k.client << " / " << k.server;
    if (!k.result) EXPECT_EQ(first_state(), "08001");
  }
  EXPECT_EQ(msdrv_echo(dbc(), "Hello"), 1) << "an untranslated connection works";
  translation_reset(dbc());
}

TEST_F(Session, AnOdbcVersionBelowThreeMakesTheEnvironmentAnOdbcTwoOne) {
  open({.extra_dsn_lines = "ODBCVERSION=02.50\nODBCLEVEL=1\nPACKET_SIZE=8192\n"});
  EXPECT_EQ(static_cast<msdrv_env*>(env_)->odbc_version, SQL_OV_ODBC2);
  EXPECT_STREQ(dbc()->odbc_version_text, "02.50");
  EXPECT_EQ(dbc()->odbc_level, 1);
  EXPECT_EQ(dbc()->packet_size, 8192);
  EXPECT_STREQ(dbc()->server_version_text, "10.20.7");
  EXPECT_EQ(dbc()->comm_version, 1);
  char codeset[32];
  conn_attrs_get(dbc()->attrs, MSDRV_KEY_SERVER_CODESET, codeset, sizeof codeset);
  EXPECT_STREQ(codeset, "UTF8") << "a setting of the connect reply";
  EXPECT_EQ(conn_attrs_given(dbc()->attrs, MSDRV_KEY_SERVER_CODESET), 0u);
}

// A whole number 1-65535, the default when missing or blank, else -1 (refused by name).
TEST(ConnectPort, ANumberInRangeTheDefaultWhenEmptyElseRefused) {
  struct Case {
    const char* text;
    int32_t port;
  };
  const Case cases[] = {{"7000", 7000}, {"0", -1},     {"abc", -1},  {"", 6322},         {nullptr, 6322},
                        {"65537", -1},  {"70000", -1}, {"81x", -1},  {" 81", 81},        {"65535", 65535},
                        {"-1", -1},     {"1", 1},      {"\t", 6322}, {"99999999999", -1}};
  for (const Case& k : cases) EXPECT_EQ(connect_port_number(k.text), k.port) << (k.text ? k.text : "(null)");
}

}  // namespace drv_core_svreq_test
