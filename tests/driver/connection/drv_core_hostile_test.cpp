// Connects and requests against a scripted hostile server on loopback: frames that stop
// half-way, numbers that never match, a stalled connect beside a working one, replies with
// thousands of warning lines. Every case must end within the configured time-outs.
#include <arpa/inet.h>
#include <gtest/gtest.h>
#include <netinet/in.h>
#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <memory>
#include <string>
#include <thread>
#include <vector>

#include "connect.h"
#include "handshake.h"
#include "kvntest.h"
#include "net_frame.h"
#include "records.h"
#include "svreq.h"

namespace drv_core_hostile_test {

using Clock = std::chrono::steady_clock;

double seconds_since(Clock::time_point t) { return std::chrono::duration<double>(Clock::now() - t).count(); }

void put_u32(std::vector<uint8_t>& v, uint32_t x) {
  for (int s = 24; s >= 0; s -= 8) v.push_back(static_cast<uint8_t>(x >> s));
}
void put_u16(std::vector<uint8_t>& v, uint16_t x) {
  v.push_back(static_cast<uint8_t>(x >> 8));
  v.push_back(static_cast<uint8_t>(x));
}

std::vector<uint8_t> frame(uint8_t type, uint16_t code, const std::vector<uint8_t>& payload) {
  std::vector<uint8_t> f;
  put_u32(f, static_cast<uint32_t>(payload.size() + 8));
  f.push_back(type);
  f.push_back(0);
  put_u16(f, code);
  f.insert(f.end(), payload.begin(), payload.end());
  return f;
}

// A greeting the client accepts: security 0, version 10.20.7, protocol "tolk".
std::vector<uint8_t> greeting() {
  std::vector<uint8_t> p;
  put_u32(p, NET_TAG_SECURITY0);
  put_u32(p, NET_CLIENT_VERSION);
  uint8_t field[NET_FIELD_SIZE];
  handshake_fill_field(field, "tolk", 0);
  p.insert(p.end(), field, field + NET_FIELD_SIZE);
  p.insert(p.end(), {0, 0, 0, 0});
  p.resize(NET_GREETING_SIZE, 0);
  return frame(NET_TYPE_SESSION, NET_CODE_GREETING, p);
}

std::vector<uint8_t> numbered(uint16_t code, uint32_t number, const std::vector<uint8_t>& rest) {
  std::vector<uint8_t> p;
  put_u32(p, number);
  p.insert(p.end(), rest.begin(), rest.end());
  return frame(NET_TYPE_REQUEST, code, p);
}
std::vector<uint8_t> ack(uint32_t number) { return numbered(28, number, {0, 0}); }
std::vector<uint8_t> data(uint32_t number, const std::vector<uint8_t>& body) { return numbered(29, number, body); }

// A connect reply: version text, two words, then the lines.
std::vector<uint8_t> connect_reply(const std::vector<std::string>& lines) {
  std::vector<uint8_t> b;
  const char v[] = "10.20.7";
  b.insert(b.end(), v, v + sizeof v);
  put_u16(b, 1);
  put_u16(b, 0);
  for (const std::string& l : lines) {
    b.insert(b.end(), l.begin(), l.end());
    b.push_back(0);
  }
  return b;
}

// One connection's script, run on the server's thread with the accepted socket.
class Conn {
 public:
  Conn(int fd, const std::atomic<bool>& stop) : fd_(fd), stop_(stop) {}
  bool send(const std::vector<uint8_t>& bytes) { return send(bytes.data(), bytes.size()); }
  bool send(const uint8_t* p, size_t n) {
    while (n > 0) {
      ssize_t w = ::send(fd_, p, n, MSG_NOSIGNAL);
      if (w <= 0) return false;
      p += w;
      n -= static_cast<size_t>(w);
    }
    return true;
  }
  // Reads one frame of the client: its code and payload; false at a close or the stop.
  bool read_frame(uint16_t* code, std::vector<uint8_t>* payload) {
    uint8_t h[8];
    if (!read_exact(h, 8)) return false;
    uint32_t len = (uint32_t{h[0]} << 24) | (uint32_t{h[1]} << 16) | (uint32_t{h[2]} << 8) | h[3];
    *code = static_cast<uint16_t>((h[6] << 8) | h[7]);
    if (len < 8 || len > (1u << 20)) return false;
    payload->resize(len - 8);
    return read_exact(payload->data(), payload->size());
  }
  // The number of the client's next request frame.
  bool read_request(uint32_t* number, uint16_t* code = nullptr) {
    uint16_t c = 0;
    std::vector<uint8_t> p;
    if (!read_frame(&c, &p) || p.size() < 4) return false;
    *number = (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | p[3];
    if (code) *code = c;
    return true;
  }
  // Greeting, login and the login reply.
  bool handshake() {
    uint16_t code = 0;
    std::vector<uint8_t> p;
    return send(greeting()) && read_frame(&code, &p) && code == NET_CODE_LOGIN &&
           send(frame(NET_TYPE_SESSION, NET_CODE_LOGIN_ACCEPTED, {0, 0, 0, 7}));
  }
  // Answers every request with an acknowledgement and an empty status reply until the end.
  void serve_rest() {
    uint32_t n = 0;
    while (read_request(&n)) send(ack(n)) && send(data(n, std::vector<uint8_t>(9, 0)));
  }
  // Keeps the socket open, saying nothing, until the test ends.
  void hold() {
    while (!stop_) std::this_thread::sleep_for(std::chrono::milliseconds(20));
  }
  bool stopped() const { return stop_; }

 private:
  bool read_exact(uint8_t* p, size_t n) {
    while (n > 0) {
      pollfd pf = {fd_, POLLIN, 0};
      if (stop_) return false;
      if (poll(&pf, 1, 50) <= 0) continue;
      ssize_t r = ::recv(fd_, p, n, 0);
      if (r <= 0) return false;
      p += r;
      n -= static_cast<size_t>(r);
    }
    return true;
  }
  int fd_;
  const std::atomic<bool>& stop_;
};

// A loopback listener whose every accepted connection runs the script on its own thread.
class ScriptedServer {
 public:
  explicit ScriptedServer(std::function<void(Conn&)> script) : script_(std::move(script)) {
    fd_ = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t len = sizeof a;
    if (bind(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd_, 8) != 0 ||
        getsockname(fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
      return;
    port_ = ntohs(a.sin_port);
    acceptor_ = std::thread([this] {
      while (!stop_) {
        pollfd pf = {fd_, POLLIN, 0};
        if (poll(&pf, 1, 50) <= 0) continue;
        int c = accept(fd_, nullptr, nullptr);
        if (c < 0) continue;
        accepted_++;
        workers_.emplace_back([this, c] {
          Conn conn(c, stop_);
          script_(conn);
          conn.hold();
          close(c);
        });
      }
    });
  }
  ~ScriptedServer() {
    stop_ = true;
    if (acceptor_.joinable()) acceptor_.join();
    for (std::thread& t : workers_) t.join();
    if (fd_ >= 0) close(fd_);
  }
  int port() const { return port_; }
  // True once n connections were accepted (a guard against a hang only).
  bool wait_accepted(int n) const {
    const auto until = Clock::now() + std::chrono::minutes(2);
    while (accepted_ < n && Clock::now() < until) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return accepted_ >= n;
  }

 private:
  std::function<void(Conn&)> script_;
  int fd_ = -1;
  int port_ = 0;
  std::atomic<bool> stop_{false};
  std::atomic<int> accepted_{0};
  std::thread acceptor_;
  std::vector<std::thread> workers_;
};

// An installation whose server type waits `wait` seconds at every stage, and an odbc.ini
// with one data source per scripted server ("s0", "s1", ...).
class Site {
 public:
  Site(std::initializer_list<int> ports, int wait) : Site(texts(ports), wait) {}
  Site(const std::vector<std::string>& ports, int wait) {
    tmp_ = kvntest::make_temp_dir("hostile");
    ini_ = tmp_ + "/odbc.ini";
    dir_ = std::make_unique<kvntest::InstallDir>("MSODBCINIFILE=" + ini_ + "\n");
    const std::string w = std::to_string(wait);
    kvntest::write_file(dir_->netinternal_cfg(),
                        "MSNETTYPE\nTYPE=kvn\nPROTOCOL=tolk\nPORT_ADMIN=0\nPORT_SERVICE=0\nTIMEOUT_OPEN_INIT=" + w +
                            "\nTIMEOUT_OPEN_REPLY=" + w + "\nTIMEOUT_NORMAL=" + w + "\nMSNETTYPEEND\n");
    std::string ini;
    for (size_t i = 0; i < ports.size(); i++)
      ini += "[s" + std::to_string(i) + "]\nServer=127.0.0.1\nPort=" + ports[i] + "\nDatabase=kvn\n";
    kvntest::write_file(ini_, ini);
  }
  const std::string& ini() const { return ini_; }
  ~Site() {
    dir_.reset();
    kvntest::remove_tree(tmp_);
  }

 private:
  static std::vector<std::string> texts(std::initializer_list<int> ports) {
    std::vector<std::string> v;
    for (int p : ports) v.push_back(std::to_string(p));
    return v;
  }
  std::string tmp_, ini_;
  std::unique_ptr<kvntest::InstallDir> dir_;
};

// An ODBC 3 environment and one connection.
struct App {
  SQLHANDLE env = nullptr, dbc = nullptr;
  App() {
    SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  }
  ~App() {
    if (dbc && static_cast<msdrv_dbc*>(dbc)->session) SQLDisconnect(dbc);
    if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  SQLRETURN connect(const char* dsn) {
    return SQLConnect(dbc, (SQLCHAR*)dsn, SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS);
  }
  std::vector<std::string> diags() {
    std::vector<std::string> v;
    for (SQLSMALLINT i = 1;; i++) {
      SQLCHAR state[6] = {0}, text[600] = {0};
      SQLINTEGER native = 0;
      SQLSMALLINT len = 0;
      if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, i, state, &native, text, sizeof text, &len))) break;
      v.push_back(std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text));
    }
    return v;
  }
  std::string all() {
    std::string s;
    for (const std::string& d : diags()) s += d + "\n";
    return s;
  }
};

// Stalls of every shape: SQLConnect fails, and within the time-outs (1 s each here).
TEST(HostileServer, AFrameThatStopsHalfWayNeverHoldsTheConnect) {
  struct Case {
    const char* what;
    std::function<void(Conn&)> script;
  };
  const std::vector<uint8_t> g = greeting();
  const Case cases[] = {
      {"4 header bytes then silence", [g](Conn& c) { c.send(g.data(), 4); }},
      {"30 of the 68 greeting bytes", [g](Conn& c) { c.send(g.data(), 30); }},
      {"a 64 MiB length then 100 bytes",
       [](Conn& c) {
         std::vector<uint8_t> f;
         put_u32(f, NET_FRAME_MAX_LENGTH);
         f.insert(f.end(), {1, 0, 0, 13});
         f.resize(108, 0x41);
         c.send(f);
       }},
      {"no login reply", [g](Conn& c) { c.send(g); }},
      {"half a login reply",
       [](Conn& c) {
         uint16_t code;
         std::vector<uint8_t> p;
         c.send(greeting());
         c.read_frame(&code, &p);
         std::vector<uint8_t> r = frame(NET_TYPE_SESSION, NET_CODE_LOGIN_ACCEPTED, {0, 0, 0, 7});
         c.send(r.data(), 10);
       }},
      {"an acknowledgement then part of the data reply",
       [](Conn& c) {
         uint32_t n = 0;
         if (!c.handshake() || !c.read_request(&n)) return;
         c.send(ack(n));
         std::vector<uint8_t> d = data(n, connect_reply({}));
         c.send(d.data(), d.size() - 5);
       }},
      {"a header announcing more than the data reply sends",
       [](Conn& c) {
         uint32_t n = 0;
         if (!c.handshake() || !c.read_request(&n)) return;
         c.send(ack(n));
         std::vector<uint8_t> d = data(n, connect_reply({}));
         d[3] = static_cast<uint8_t>(d[3] + 50);
         c.send(d);
       }},
      {"an acknowledgement and no data reply",
       [](Conn& c) {
         uint32_t n = 0;
         if (c.handshake() && c.read_request(&n)) c.send(ack(n));
       }},
  };
  for (const Case& k : cases) {
    ScriptedServer server(k.script);
    ASSERT_NE(server.port(), 0);
    Site site({server.port()}, 1);
    App app;
    const auto t0 = Clock::now();
    EXPECT_EQ(app.connect("s0"), SQL_ERROR) << k.what;
    const double took = seconds_since(t0);
    // The time-out is 1 s; the bound only tells an ended wait from one that never ends.
    EXPECT_LT(took, 30.0) << k.what;
    ASSERT_FALSE(app.diags().empty()) << k.what;
    EXPECT_EQ(app.diags()[0].substr(0, 5), "08001") << k.what << ": " << app.all();
  }
}

// A catalog change answered with a reply too short for its status header is refused: an error
// posted once, the session closed, and the catalog not taken as changed.
TEST(HostileServer, AMalformedCatalogReplyIsRefused) {
  ScriptedServer server([](Conn& c) {
    uint32_t n = 0;
    if (!c.handshake() || !c.read_request(&n)) return;
    c.send(ack(n)) && c.send(data(n, connect_reply({})));
    uint16_t code = 0;
    int catalogs = 0;
    while (c.read_request(&n, &code)) {
      c.send(ack(n));
      const bool cut = code == 13 && ++catalogs == 2;
      c.send(data(n, std::vector<uint8_t>(cut ? 5 : 9, 0)));
    }
  });
  Site site({server.port()}, 1);
  App app;
  ASSERT_TRUE(SQL_SUCCEEDED(app.connect("s0"))) << app.all();
  char before[128] = {0};
  SQLINTEGER len = 0;
  SQLGetConnectAttr(app.dbc, SQL_ATTR_CURRENT_CATALOG, before, sizeof before, &len);
  EXPECT_EQ(SQLSetConnectAttr(app.dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "sales", SQL_NTS), SQL_ERROR);
  const std::vector<std::string> d = app.diags();
  ASSERT_EQ(d.size(), 1u) << app.all();
  EXPECT_EQ(d[0].substr(0, 5), "08S01");
  auto* dbc = static_cast<msdrv_dbc*>(app.dbc);
  EXPECT_EQ(dbc->session ? dbc->session->connection : nullptr, nullptr) << "the session is closed";
  EXPECT_STREQ(dbc->current_catalog, before);
  dbc->txn_open = 0;
}

// A server that keeps answering with the wrong number: the first such frame is refused.
TEST(HostileServer, WrongNumberedFramesDoNotRestartTheWait) {
  ScriptedServer server([](Conn& c) {
    uint32_t n = 0;
    if (!c.handshake() || !c.read_request(&n)) return;
    for (int i = 0; i < 200 && !c.stopped(); i++) {
      if (!c.send(ack(n + 1000))) return;
      std::this_thread::sleep_for(std::chrono::milliseconds(300));
    }
  });
  Site site({server.port()}, 1);
  App app;
  const auto t0 = Clock::now();
  EXPECT_EQ(app.connect("s0"), SQL_ERROR);
  // The time-out is 1 s; restarted by each wrong frame the wait would last their 60 s.
  EXPECT_LT(seconds_since(t0), 30.0) << "no wait past a frame of another number";
}

// The login time-out bounds the whole connect; the connection time-out each later wait.
TEST(HostileServer, LoginAndConnectionTimeOutsAreApplied) {
  {
    ScriptedServer server([](Conn&) {});  // accepts, never greets
    Site site({server.port()}, 120);
    App app;
    ASSERT_EQ(SQLSetConnectAttr(app.dbc, SQL_ATTR_LOGIN_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS)
        << "applied, so no 01S02";
    const auto t0 = Clock::now();
    EXPECT_EQ(app.connect("s0"), SQL_ERROR);
    EXPECT_LT(seconds_since(t0), 60.0) << "not the server type's 120 s";
    EXPECT_EQ(app.all().rfind("HYT00", 0), 0u) << "the login time-out ran out: " << app.all();
  }
  {
    std::atomic<bool> stall{false};
    ScriptedServer server([&stall](Conn& c) {
      uint32_t n = 0;
      if (!c.handshake() || !c.read_request(&n)) return;
      c.send(ack(n)) && c.send(data(n, connect_reply({})));
      uint16_t code = 0;
      while (c.read_request(&n, &code)) {
        if (stall) return;  // this request is never answered
        c.send(ack(n)) && c.send(data(n, std::vector<uint8_t>(9, 0)));
      }
    });
    Site site({server.port()}, 120);
    App app;
    ASSERT_EQ(SQLSetConnectAttr(app.dbc, SQL_ATTR_CONNECTION_TIMEOUT, reinterpret_cast<SQLPOINTER>(1), 0), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(app.connect("s0"))) << app.all();
    stall = true;
    const auto t0 = Clock::now();
    EXPECT_EQ(SQLSetConnectAttr(app.dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "sales", SQL_NTS), SQL_ERROR);
    EXPECT_LT(seconds_since(t0), 60.0) << "the connection time-out, not TIMEOUT_NORMAL's 120 s";
    static_cast<msdrv_dbc*>(app.dbc)->txn_open = 0;
  }
}

// A stalled connect holds no lock another connect of the same environment needs.
TEST(HostileServer, AStalledConnectDoesNotStopAnotherOne) {
  auto stalled = std::make_unique<ScriptedServer>([](Conn&) {});
  ScriptedServer good([](Conn& c) {
    uint32_t n = 0;
    if (!c.handshake() || !c.read_request(&n)) return;
    c.send(ack(n)) && c.send(data(n, connect_reply({})));
    c.serve_rest();
  });
  // The stalled connect would wait 120 s for its greeting; the test ends it sooner.
  Site site({stalled->port(), good.port()}, 120);
  SQLHANDLE env = nullptr, slow = nullptr, fast = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &slow), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &fast), SQL_SUCCESS);
  std::atomic<bool> slow_done{false};
  std::thread t([&] {
    SQLConnect(slow, (SQLCHAR*)"s0", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS);
    slow_done = true;
  });
  ASSERT_TRUE(stalled->wait_accepted(1)) << "the stalled connect reached its server";
  const auto t0 = Clock::now();
  SQLRETURN rc = SQLConnect(fast, (SQLCHAR*)"s1", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS);
  EXPECT_TRUE(SQL_SUCCEEDED(rc));
  EXPECT_LT(seconds_since(t0), 60.0) << "not held for the other connect's 120 s";
  EXPECT_FALSE(slow_done) << "the other connect was still waiting for its greeting";
  stalled.reset();  // closes its connection: the stalled connect fails now
  t.join();
  if (SQL_SUCCEEDED(rc)) SQLDisconnect(fast);
  SQLFreeHandle(SQL_HANDLE_DBC, fast);
  SQLFreeHandle(SQL_HANDLE_DBC, slow);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// Thousands of warning lines keep a bounded number of records, plus one saying how many
// went; server texts reach the records without control characters or broken UTF-8.
TEST(HostileServer, AConnectReplyOfManyWarningsKeepsABoundedNumberOfRecords) {
  std::vector<std::string> lines;
  for (int i = 0; i < 20000; i++) lines.push_back("--WARNING--note " + std::to_string(i));
  lines[0] = "--WARNING--bell\a tab\t esc\x1b bad\xff\xfe end";
  ScriptedServer server([&lines](Conn& c) {
    uint32_t n = 0;
    if (!c.handshake() || !c.read_request(&n)) return;
    c.send(ack(n)) && c.send(data(n, connect_reply(lines)));
    c.serve_rest();
  });
  Site site({server.port()}, 60);
  App app;
  EXPECT_EQ(app.connect("s0"), SQL_SUCCESS_WITH_INFO) << app.all();
  SQLINTEGER count = 0;
  ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, app.dbc, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_GT(count, 100);
  EXPECT_LT(count, 400);
  const std::vector<std::string> d = app.diags();
  bool said = false;
  for (const std::string& s : d) said = said || s.find("19800 further warnings") != std::string::npos;
  EXPECT_TRUE(said) << d.back();
  EXPECT_NE(d[0].find("bell  tab  esc  bad?? end"), std::string::npos) << d[0];
}

// Arguments that used to pass cut or masked now fail plainly.
TEST(HostileServer, LongCredentialsAndBadPortsAreRefused) {
  ScriptedServer server([](Conn& c) {
    uint32_t n = 0;
    if (!c.handshake() || !c.read_request(&n)) return;
    c.send(ack(n)) && c.send(data(n, connect_reply({})));
    c.serve_rest();
  });
  {
    Site site({server.port()}, 2);
    App app;
    const std::string long32(32, 'p');
    EXPECT_EQ(
        SQLConnect(app.dbc, (SQLCHAR*)"s0", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)long32.c_str(), SQL_NTS),
        SQL_ERROR);
    EXPECT_EQ(app.diags().at(0).substr(0, 5), "HY090") << "a password is never cut";
    EXPECT_EQ(SQLConnect(app.dbc, (SQLCHAR*)"s0", SQL_NTS, (SQLCHAR*)long32.c_str(), SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS),
              SQL_ERROR);
    EXPECT_EQ(app.diags().at(0).substr(0, 5), "HY090");
  }
  // A port out of range or not a number is named, never masked to another port or
  // replaced by the default.
  for (const std::string port : {std::to_string(server.port() + 65536), std::string("0"), std::string("-1"),
                                 std::string("12ab"), std::string("x")}) {
    Site site(std::vector<std::string>{port}, 2);
    App app;
    EXPECT_EQ(app.connect("s0"), SQL_ERROR) << port;
    const std::string all = app.all();
    EXPECT_NE(all.find("08001"), std::string::npos) << all;
    EXPECT_NE(all.find("'" + port + "' of the key Port"), std::string::npos) << all;
    EXPECT_EQ(connect_port_number(port.c_str()), -1) << port;
  }
  EXPECT_EQ(connect_port_number(""), 6322);
  EXPECT_EQ(connect_port_number(nullptr), 6322);
  EXPECT_EQ(connect_port_number("  "), 6322);
  EXPECT_EQ(connect_port_number("7000"), 7000);
  EXPECT_EQ(connect_port_number(" 81 "), 81);
  EXPECT_EQ(connect_port_number("65535"), 65535);
}

// A data source missed because the reader skipped an over-long line says which line of
// which file; one that is found is not held up by a long line elsewhere.
TEST(HostileServer, AnOverLongOdbcIniLineIsNamed) {
  Site site({1}, 2);
  kvntest::write_file(site.ini(), "# first\n[s0" + std::string(300, ' ') + "]\nServer=127.0.0.1\nDatabase=kvn\n");
  App app;
  EXPECT_EQ(app.connect("s0"), SQL_ERROR);
  const std::string all = app.all();
  EXPECT_NE(all.find("IM002"), std::string::npos) << all;
  EXPECT_NE(all.find("Line 2 of " + site.ini() + " is longer than 255 bytes"), std::string::npos) << all;
}

// A reply cut off half-way leaves the stream at no frame boundary: the request fails at its
// deadline and the session is closed, never reading the rest of the old frame as a new one.
TEST(HostileServer, AReplyCutOffHalfWayEndsTheSession) {
  ScriptedServer server([](Conn& c) {
    uint32_t n = 0;
    if (!c.handshake() || !c.read_request(&n)) return;
    c.send(ack(n)) && c.send(data(n, connect_reply({})));
    uint16_t code = 0;
    while (c.read_request(&n, &code)) {
      c.send(ack(n));
      if (code == 13) {
        // Half of a reply to the catalog change, then silence.
        std::vector<uint8_t> d = data(n, std::vector<uint8_t>(40, 0));
        c.send(d.data(), 20);
        return;
      }
      c.send(data(n, std::vector<uint8_t>(9, 0)));
    }
  });
  Site site({server.port()}, 1);
  App app;
  // The connect's own catalog change is the one cut off: the session it closed is no missing
  // database, so the connect fails rather than succeeding with a warning on a dead session.
  SQLRETURN rc = app.connect("s0");
  EXPECT_EQ(rc, SQL_ERROR) << app.all();
  EXPECT_EQ(app.diags().at(0).substr(0, 5), "08S01") << app.all();
  EXPECT_EQ(static_cast<msdrv_dbc*>(app.dbc)->session, nullptr);
}

}  // namespace drv_core_hostile_test
