// Handles freed or disconnected by one thread while another is inside a call on them,
// through unixODBC with its own serialising off (Threading=0), so that only the driver stands
// between the threads. A relaying proxy holds the server's reply to the call for as long as
// the test wants: the call is in progress, the other thread's free or disconnect is refused
// (HY010) and nothing is freed under the call, which then ends as if alone. The proxy also
// holds the replies of an asynchronous statement executed again and again: each execution
// polls. Run under AddressSanitizer and ThreadSanitizer by scripts/test.
#include <sys/syscall.h>
#include <unistd.h>

#include <atomic>
#include <chrono>
#include <condition_variable>
#include <fstream>
#include <mutex>
#include <string>
#include <thread>

#include "dm_site.h"
#include "reply_proxy.hpp"

namespace dm_busy_handles_test {

using dmtest::Build;
using dmtest::diags;
using dmtest::kBuilds;
using dmtest::Site;
using dmtest::state_of;

constexpr std::uint16_t kPrepare = 1;  // the first request of SQLExecDirect
constexpr std::uint16_t kExecute = 2;  // acknowledged at once, its data reply held

// A reply held in the proxy until the test opens the gate.
class Gate {
 public:
  proxytest::Mutation hold() {
    return [this](const proxytest::Bytes& body) {
      std::unique_lock<std::mutex> g(m_);
      reached_ = true;
      cv_.notify_all();
      cv_.wait(g, [&] { return open_; });
      return body;
    };
  }
  bool wait_reached() {
    std::unique_lock<std::mutex> g(m_);
    return cv_.wait_for(g, std::chrono::seconds(30), [&] { return reached_; });
  }
  void open() {
    std::lock_guard<std::mutex> g(m_);
    open_ = true;
    cv_.notify_all();
  }

 private:
  std::mutex m_;
  std::condition_variable cv_;
  bool reached_ = false;
  bool open_ = false;
};

// Whether thread tid sleeps in the kernel on a futex: a lock it waits for.
bool asleep_on_lock(pid_t tid) {
  std::ifstream f("/proc/self/task/" + std::to_string(tid) + "/wchan");
  std::string w;
  std::getline(f, w);
  return w.find("futex") != std::string::npos;
}

// Waits until thread tid has slept on a lock for a while without a break: it has reached the
// point where it waits for the call in progress to end. A thread that is still on its way
// never sleeps that long on a lock, so opening the gate too early cannot pass for a refusal.
bool wait_until_blocked(const std::atomic<pid_t>& tid) {
  int asleep = 0;
  for (int i = 0; i < 15000 && asleep < 50; i++) {
    const pid_t t = tid.load();
    asleep = t && asleep_on_lock(t) ? asleep + 1 : 0;
    std::this_thread::sleep_for(std::chrono::milliseconds(2));
  }
  return asleep >= 50;
}

// What the other thread does while the call is held.
enum class Act { FreeStatement, FreeStatementDrop, Disconnect };

struct Case {
  const char* name;
  Act act;
  const char* state;  // the refusal's state; nullptr: unixODBC passes on none for this call
};
void PrintTo(const Case& c, std::ostream* os) { *os << c.name; }

const Case kCases[] = {
    {"FreeStatement", Act::FreeStatement, nullptr},
    {"FreeStatementDrop", Act::FreeStatementDrop, "HY010"},
    {"Disconnect", Act::Disconnect, "HY010"},
};

class BusyHandles : public testing::TestWithParam<std::tuple<Case, Build>> {};

TEST_P(BusyHandles, RefusedWhileAnotherThreadIsInACallOnThem) {
  const Case& c = std::get<0>(GetParam());
  Site site(std::get<1>(GetParam()).path, "Threading=0\n");
  ASSERT_TRUE(site.ready());
  proxytest::ReplyProxy proxy(site.peer().port());
  ASSERT_NE(proxy.port(), 0);

  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT st = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  const std::string in = "DSN=kvn_dsn;Port=" + std::to_string(proxy.port()) + ";UID=alice;PWD=pw1";
  SQLCHAR out[512];
  SQLSMALLINT outlen = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &outlen, SQL_DRIVER_NOPROMPT)))
      << diags(SQL_HANDLE_DBC, dbc);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);

  Gate gate;
  proxy.arm(kPrepare, gate.hold());
  SQLRETURN call_rc = SQL_ERROR;
  std::thread caller([&] { call_rc = SQLExecDirect(st, (SQLCHAR*)"SELECT 42", SQL_NTS); });
  const bool held = gate.wait_reached();
  EXPECT_TRUE(held) << "the call's request never reached the proxy";

  // The other thread's free or disconnect, while the call waits for its reply.
  std::atomic<pid_t> other_tid{0};
  SQLRETURN other_rc = SQL_SUCCESS;
  std::string other_state;
  std::thread other([&] {
    other_tid = static_cast<pid_t>(syscall(SYS_gettid));
    switch (c.act) {
      case Act::FreeStatement:
        other_rc = SQLFreeHandle(SQL_HANDLE_STMT, st);
        break;
      case Act::FreeStatementDrop:
        other_rc = SQLFreeStmt(st, SQL_DROP);
        break;
      case Act::Disconnect:
        other_rc = SQLDisconnect(dbc);
        break;
    }
    other_state = c.act == Act::Disconnect ? state_of(SQL_HANDLE_DBC, dbc) : state_of(SQL_HANDLE_STMT, st);
  });
  EXPECT_TRUE(!held || wait_until_blocked(other_tid)) << "the other thread never waited";
  gate.open();
  other.join();
  caller.join();

  EXPECT_EQ(other_rc, SQL_ERROR);
  if (c.state) EXPECT_EQ(other_state, c.state);
  // The call ended as if alone, and its handles are all there.
  ASSERT_EQ(call_rc, SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
  SQLINTEGER v = 0;
  SQLLEN ind = 0;
  EXPECT_EQ(SQLFetch(st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
  EXPECT_EQ(SQLGetData(st, 1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
  EXPECT_EQ(v, 42);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Cases, BusyHandles, testing::Combine(testing::ValuesIn(kCases), testing::ValuesIn(kBuilds)),
                         [](const testing::TestParamInfo<std::tuple<Case, Build>>& i) {
                           return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

// An asynchronous statement executed again and again while the proxy holds each execution's
// reply after its acknowledgement: every execution, not only the first, returns
// SQL_STILL_EXECUTING while the reply is held, and its result once the reply is let through.
enum class Again { Execute, ExecDirect };

struct AsyncCase {
  const char* name;
  Again again;
};
void PrintTo(const AsyncCase& c, std::ostream* os) { *os << c.name; }

const AsyncCase kAsyncCases[] = {
    {"ExecuteAgain", Again::Execute},
    {"ExecDirectAgain", Again::ExecDirect},
};

class AsyncAgain : public testing::TestWithParam<std::tuple<AsyncCase, Build>> {};

TEST_P(AsyncAgain, EveryExecutionPollsWhileItsReplyIsHeld) {
  const AsyncCase& c = std::get<0>(GetParam());
  Site site(std::get<1>(GetParam()).path);
  ASSERT_TRUE(site.ready());
  proxytest::ReplyProxy proxy(site.peer().port());
  ASSERT_NE(proxy.port(), 0);

  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT st = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  const std::string in = "DSN=kvn_dsn;Port=" + std::to_string(proxy.port()) + ";UID=alice;PWD=pw1";
  SQLCHAR out[512];
  SQLSMALLINT outlen = 0;
  ASSERT_TRUE(SQL_SUCCEEDED(
      SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &outlen, SQL_DRIVER_NOPROMPT)))
      << diags(SQL_HANDLE_DBC, dbc);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, st);
  SQLCHAR* sql = (SQLCHAR*)"SELECT 42";
  if (c.again == Again::Execute) {
    SQLRETURN rc = SQLPrepare(st, sql, SQL_NTS);
    for (int polls = 0; rc == SQL_STILL_EXECUTING && polls < 30000; polls++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      rc = SQLPrepare(st, sql, SQL_NTS);
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
  }
  auto run = [&] { return c.again == Again::Execute ? SQLExecute(st) : SQLExecDirect(st, sql, SQL_NTS); };

  for (int round = 0; round < 3; round++) {
    Gate gate;
    proxy.arm(kExecute, gate.hold());
    // A call that waits for the held reply instead of polling would wait for ever: the gate
    // opens once the first call has returned, or after a minute as a hang guard.
    std::atomic<bool> returned{false};
    std::thread guard([&] {
      for (int i = 0; i < 600 && !returned.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      gate.open();
    });
    SQLRETURN rc = run();
    returned = true;
    EXPECT_EQ(rc, SQL_STILL_EXECUTING) << "execution " << round << ": " << diags(SQL_HANDLE_STMT, st);
    guard.join();
    for (int polls = 0; rc == SQL_STILL_EXECUTING && polls < 30000; polls++) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      rc = run();
    }
    ASSERT_EQ(rc, SQL_SUCCESS) << "execution " << round << ": " << diags(SQL_HANDLE_STMT, st);
    SQLINTEGER v = 0;
    SQLLEN ind = 0;
    EXPECT_EQ(SQLFetch(st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
    EXPECT_EQ(SQLGetData(st, 1, SQL_C_SLONG, &v, 0, &ind), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
    EXPECT_EQ(v, 42);
    EXPECT_EQ(SQLCloseCursor(st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
  }
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

INSTANTIATE_TEST_SUITE_P(Cases, AsyncAgain,
                         testing::Combine(testing::ValuesIn(kAsyncCases), testing::ValuesIn(kBuilds)),
                         [](const testing::TestParamInfo<std::tuple<AsyncCase, Build>>& i) {
                           return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

}  // namespace dm_busy_handles_test
