// Applications calling the driver from many threads through unixODBC: a connection per
// thread, and threads sharing one environment. Each scenario runs in a fresh process
// against the peer and checks what every thread read back and what the peer saw, so a
// request sent on the wrong session or an attribute read from another handle shows.
// Run under ThreadSanitizer by scripts/test; new scenarios are rows of kScenarios.
#include <atomic>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "dm_site.h"

namespace {

using dmtest::Build;
using dmtest::diags;
using dmtest::kBuilds;
using dmtest::Site;

// What the threads found wrong; gtest's assertions are kept to the main thread.
class Faults {
 public:
  void add(int thread, const std::string& what) {
    std::lock_guard<std::mutex> g(m_);
    if (list_.size() < 40) list_.push_back("thread " + std::to_string(thread) + ": " + what);
  }
  std::string text() {
    std::lock_guard<std::mutex> g(m_);
    std::string s;
    for (const auto& f : list_) s += f + "\n";
    return s;
  }

 private:
  std::mutex m_;
  std::vector<std::string> list_;
};

// Shared by the threads of one scenario.
struct Shared {
  SQLHENV env = nullptr;  // the shared environment, for scenarios that share one
  SQLHDBC dbc = nullptr;  // the shared connection, connected, for scenarios that share one
  int rounds = 0;
  Faults faults;
  std::atomic<int> commits{0};  // commits that reported success
  std::mutex live_mutex;
  std::set<SQLHSTMT> live;  // statements allocated and not yet freed, of every thread
};

#define CHECK_RC(cond, what, type, h)                                      \
  do {                                                                     \
    if (!(cond)) {                                                         \
      run.faults.add(index, std::string(what) + ": " + diags((type), (h))); \
      return false;                                                        \
    }                                                                      \
  } while (0)

SQLHENV new_env() {
  SQLHENV env = nullptr;
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return nullptr;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  return env;
}

std::string catalog_of(int index) { return "t" + std::to_string(index); }

// On a connected handle: switch to the thread's own catalog, turn autocommit off, set the
// isolation level, and read all three back; then commit.
bool use_connection(Shared& run, int index, SQLHDBC dbc) {
  std::string cat = catalog_of(index);
  CHECK_RC(SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)cat.c_str(), SQL_NTS)),
           "set catalog", SQL_HANDLE_DBC, dbc);
  CHECK_RC(SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0)),
           "autocommit off", SQL_HANDLE_DBC, dbc);
  // Values differ between threads, so one read from another thread's handle shows.
  SQLUINTEGER iso = index % 2 ? SQL_TXN_SERIALIZABLE : SQL_TXN_READ_COMMITTED;
  CHECK_RC(SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)(uintptr_t)iso, 0)),
           "set isolation", SQL_HANDLE_DBC, dbc);

  char got[64] = {0};
  SQLINTEGER len = 0;
  CHECK_RC(SQL_SUCCEEDED(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, got, sizeof got, &len)), "get catalog",
           SQL_HANDLE_DBC, dbc);
  if (cat != got || len != static_cast<SQLINTEGER>(cat.size()))
    run.faults.add(index, "catalog read back as '" + std::string(got) + "' length " + std::to_string(len));
  SQLUINTEGER ac = 99, iso_got = 0, dead = 99;
  CHECK_RC(SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &ac, 0, nullptr) == SQL_SUCCESS, "get autocommit",
           SQL_HANDLE_DBC, dbc);
  CHECK_RC(SQLGetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, &iso_got, 0, nullptr) == SQL_SUCCESS, "get isolation",
           SQL_HANDLE_DBC, dbc);
  CHECK_RC(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr) == SQL_SUCCESS, "get dead",
           SQL_HANDLE_DBC, dbc);
  if (ac != SQL_AUTOCOMMIT_OFF) run.faults.add(index, "autocommit read back as " + std::to_string(ac));
  if (iso_got != iso) run.faults.add(index, "isolation read back as " + std::to_string(iso_got));
  if (dead != SQL_CD_FALSE) run.faults.add(index, "connection reads as dead");

  CHECK_RC(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT) == SQL_SUCCESS, "commit", SQL_HANDLE_DBC, dbc);
  run.commits++;
  return true;
}

bool connect(Shared& run, int index, SQLHDBC dbc) {
  CHECK_RC(SQL_SUCCEEDED(SQLConnect(dbc, (SQLCHAR*)"kvn_dsn", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1",
                                    SQL_NTS)),
           "connect", SQL_HANDLE_DBC, dbc);
  return true;
}

// A thread with its own environment and connection: connect, use, disconnect, each round.
bool own_connection(Shared& run, int index) {
  SQLHENV env = new_env();
  if (!env) {
    run.faults.add(index, "no environment");
    return false;
  }
  SQLHDBC dbc = nullptr;
  bool ok = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS;
  if (!ok) run.faults.add(index, "no connection handle: " + diags(SQL_HANDLE_ENV, env));
  for (int r = 0; ok && r < run.rounds; r++) {
    ok = connect(run, index, dbc);
    if (!ok) break;
    ok = use_connection(run, index, dbc);
    if (SQLDisconnect(dbc) != SQL_SUCCESS) {
      run.faults.add(index, "disconnect: " + diags(SQL_HANDLE_DBC, dbc));
      ok = false;
    }
  }
  if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  if (SQLFreeHandle(SQL_HANDLE_ENV, env) != SQL_SUCCESS) {
    run.faults.add(index, "environment not freed");
    ok = false;
  }
  return ok;
}

// Threads sharing the run's environment: allocate a connection, set and read back a
// login timeout of their own, connect, allocate statements, free them (all of them, or
// leave them to the disconnect on odd rounds), disconnect, free the connection.
bool shared_environment(Shared& run, int index) {
  constexpr int kStatements = 4;
  for (int r = 0; r < run.rounds; r++) {
    SQLHDBC dbc = nullptr;
    CHECK_RC(SQLAllocHandle(SQL_HANDLE_DBC, run.env, &dbc) == SQL_SUCCESS, "no connection handle", SQL_HANDLE_ENV,
             run.env);
    SQLUINTEGER timeout = static_cast<SQLUINTEGER>(100 + index * 10 + r), got = 0;
    bool ok = SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)(uintptr_t)timeout, 0) == SQL_SUCCESS &&
              SQLGetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, &got, 0, nullptr) == SQL_SUCCESS;
    if (!ok || got != timeout)
      run.faults.add(index, "login timeout " + std::to_string(timeout) + " read back as " + std::to_string(got));
    ok = connect(run, index, dbc);
    if (ok) {
      SQLHSTMT stmts[kStatements] = {};
      std::set<SQLHSTMT> seen;
      for (auto& s : stmts) {
        if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s) != SQL_SUCCESS || !s) {
          run.faults.add(index, "no statement handle: " + diags(SQL_HANDLE_DBC, dbc));
          s = nullptr;
          ok = false;
        } else if (!seen.insert(s).second) {
          run.faults.add(index, "statement handle given twice");
          ok = false;
        }
      }
      if (ok) ok = use_connection(run, index, dbc);
      if (r % 2 == 0)
        for (auto s : stmts)
          if (s && SQLFreeHandle(SQL_HANDLE_STMT, s) != SQL_SUCCESS) {
            run.faults.add(index, "statement not freed: " + diags(SQL_HANDLE_STMT, s));
            ok = false;
          }
      if (SQLDisconnect(dbc) != SQL_SUCCESS) {
        run.faults.add(index, "disconnect: " + diags(SQL_HANDLE_DBC, dbc));
        ok = false;
      }
    }
    if (SQLFreeHandle(SQL_HANDLE_DBC, dbc) != SQL_SUCCESS) {
      run.faults.add(index, "connection not freed: " + diags(SQL_HANDLE_DBC, dbc));
      ok = false;
    }
    if (!ok) return false;
  }
  return true;
}

// Threads sharing the run's one connection: allocate statements, each one a handle no
// other live statement has; ask whether the connection is alive (a round trip to the server
// on the shared session) and read its autocommit mode; free the statements.
bool shared_connection(Shared& run, int index) {
  constexpr int kStatements = 3;
  for (int r = 0; r < run.rounds; r++) {
    SQLHSTMT stmts[kStatements] = {};
    bool ok = true;
    for (auto& s : stmts) {
      if (SQLAllocHandle(SQL_HANDLE_STMT, run.dbc, &s) != SQL_SUCCESS || !s) {
        run.faults.add(index, "no statement handle: " + diags(SQL_HANDLE_DBC, run.dbc));
        s = nullptr;
        ok = false;
        continue;
      }
      std::lock_guard<std::mutex> g(run.live_mutex);
      if (!run.live.insert(s).second) {
        run.faults.add(index, "statement handle live in another thread");
        ok = false;
      }
    }
    SQLUINTEGER dead = 99, ac = 99;
    if (SQLGetConnectAttr(run.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr) != SQL_SUCCESS || dead != SQL_CD_FALSE)
      run.faults.add(index, "connection reads as dead: " + diags(SQL_HANDLE_DBC, run.dbc));
    if (SQLGetConnectAttr(run.dbc, SQL_ATTR_AUTOCOMMIT, &ac, 0, nullptr) != SQL_SUCCESS || ac != SQL_AUTOCOMMIT_ON)
      run.faults.add(index, "autocommit read back as " + std::to_string(ac));
    for (auto s : stmts) {
      if (!s) continue;
      {
        std::lock_guard<std::mutex> g(run.live_mutex);
        run.live.erase(s);
      }
      if (SQLFreeHandle(SQL_HANDLE_STMT, s) != SQL_SUCCESS) {
        run.faults.add(index, "statement not freed: " + diags(SQL_HANDLE_STMT, s));
        ok = false;
      }
    }
    if (!ok) return false;
  }
  return true;
}

enum class Sharing { Nothing, Environment, Connection };

// Statement execution, cancel from another thread and asynchronous polling are further rows.
struct Scenario {
  const char* name;
  int threads;
  int rounds;
  Sharing sharing;
  bool (*body)(Shared&, int);
};
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

const Scenario kScenarios[] = {
    {"ConnectionPerThread", 16, 20, Sharing::Nothing, own_connection},
    {"SharedEnvironment", 8, 20, Sharing::Environment, shared_environment},
    {"SharedConnection", 8, 20, Sharing::Connection, shared_connection},
};

// What the peer saw: every session closed; no request number twice on one session; one
// alive check a thread and round; and where threads have sessions of their own, each
// session names only its thread's catalog and every switch to autocommit off arrived.
std::string check_peer_log(peertest::Peer& peer, const Scenario& sc) {
  const bool own_sessions = sc.sharing != Sharing::Connection;
  const int sessions = own_sessions ? sc.threads * sc.rounds : 1;
  // The peer notes the close of the last sessions a moment after the disconnects return.
  peertest::wait_for_log(
      peer,
      [&, closes = 0](const peertest::LogLine& l) mutable {
        return l.kind == 'N' && l.text == "close notice" && ++closes >= sessions;
      },
      10000);
  std::map<std::uint64_t, std::set<std::string>> catalogs;  // session -> the threads' catalogs it named
  std::map<std::string, int> manual;                         // catalog -> "autocommit off" notes
  std::map<std::uint64_t, std::set<std::uint32_t>> numbers;  // session -> request numbers
  int closes = 0, echoes = 0;
  std::string problems;
  for (const auto& l : peertest::parse_log(peer.log_text())) {
    if (l.kind == 'F' && l.dir == "in" && l.type == 2 && l.number) {
      // Requests of one session interleaved by two threads would repeat or lose a number.
      if (!numbers[l.session].insert(*l.number).second)
        problems += "session " + std::to_string(l.session) + " request number " + std::to_string(*l.number) +
                    " twice\n";
      echoes += l.code == 0;
    }
    if (l.kind != 'N') continue;
    if (l.text == "close notice") closes++;
    const std::string prefix = "catalog t";
    if (l.text.rfind(prefix, 0) != 0) continue;
    std::string cat = l.text.substr(prefix.size() - 1, l.text.find(' ', prefix.size()) - prefix.size() + 1);
    catalogs[l.session].insert(cat);
    if (l.text.ends_with(" autocommit off")) manual[cat]++;
  }
  if (numbers.empty()) problems += "no numbered request in the log\n";
  // Every thread asks whether its connection is alive once a round.
  if (echoes != sc.threads * sc.rounds)
    problems += "alive checks: " + std::to_string(echoes) + " of " + std::to_string(sc.threads * sc.rounds) + "\n";
  if (closes != sessions)
    problems += "close notices: " + std::to_string(closes) + " of " + std::to_string(sessions) + "\n";
  if (!own_sessions) return problems;
  if (static_cast<int>(catalogs.size()) != sessions)
    problems += "sessions that named a catalog: " + std::to_string(catalogs.size()) + "\n";
  for (const auto& [session, names] : catalogs)
    if (names.size() != 1) problems += "session " + std::to_string(session) + " named several catalogs\n";
  for (int i = 0; i < sc.threads; i++)
    if (manual[catalog_of(i)] != sc.rounds)
      problems += catalog_of(i) + " autocommit off: " + std::to_string(manual[catalog_of(i)]) + "\n";
  return problems;
}

class DriverManagerThreads : public testing::TestWithParam<std::tuple<Scenario, Build>> {};

TEST_P(DriverManagerThreads, EveryThreadSeesItsOwnHandlesAndThePeerEveryRequest) {
  const Scenario& sc = std::get<0>(GetParam());
  const Build& build = std::get<1>(GetParam());
  auto r = kvntest::run_in_child([&] {
    Site site(build.path);
    if (!site.ready()) return 2;
    // One catalog per thread ("t0", "t1", ...): an empty file is an empty database.
    for (int i = 0; i < sc.threads; i++)
      kvntest::write_file(site.peer().dir().file("data") + "/" + catalog_of(i) + ".sqlite", "");
    Shared run;
    run.rounds = sc.rounds;
    if (sc.sharing != Sharing::Nothing) {
      run.env = new_env();
      if (!run.env) return 3;
    }
    if (sc.sharing == Sharing::Connection) {
      if (SQLAllocHandle(SQL_HANDLE_DBC, run.env, &run.dbc) != SQL_SUCCESS) return 4;
      if (!connect(run, -1, run.dbc)) return 5;
    }
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < sc.threads; i++)
      threads.emplace_back([&, i] {
        if (!sc.body(run, i)) failed++;
      });
    for (auto& t : threads) t.join();
    if (run.dbc) {
      EXPECT_EQ(SQLDisconnect(run.dbc), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, run.dbc);
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, run.dbc), SQL_SUCCESS);
    }
    if (run.env) EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, run.env), SQL_SUCCESS);
    EXPECT_EQ(failed.load(), 0) << run.faults.text();
    EXPECT_EQ(run.faults.text(), "");
    if (sc.sharing != Sharing::Connection) EXPECT_EQ(run.commits.load(), sc.threads * sc.rounds);
    EXPECT_EQ(check_peer_log(site.peer(), sc), "") << site.peer().stderr_text();
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DriverManagerThreads,
                         testing::Combine(testing::ValuesIn(kScenarios), testing::ValuesIn(kBuilds)),
                         [](const testing::TestParamInfo<std::tuple<Scenario, Build>>& i) {
                           return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name;
                         });

}  // namespace
