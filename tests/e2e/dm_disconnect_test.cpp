// Ending a connection whose link broke, as client libraries do it through unixODBC: free
// the statements, roll back when autocommit is off, disconnect, free the connection and the
// environment. Every step ends; the disconnect warns with 01002 and nothing is left held.
#include <signal.h>

#include <string>

#include "dm_site.h"

namespace dm_disconnect_test {

using dmtest::Build;
using dmtest::diags;
using dmtest::kBuilds;
using dmtest::Site;

std::string first_state(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, nullptr, 0, &len))) return "";
  return reinterpret_cast<char*>(state);
}

enum class Break { None, Killed, ClosedAtDisconnect, ResetAtDisconnect, ShortDisconnectReply };

struct Way {
  const char* name;
  Break how;
  bool autocommit;
};

// The requests the peer has received so far.
int requests_seen(const peertest::Peer& peer) {
  int n = 0;
  for (const peertest::LogLine& l : peertest::parse_log(peer.log_text()))
    if (l.kind == 'F' && l.dir == "in" && l.type == 2) n++;
  return n;
}

// What a client library does from connect to close, the link breaking as the way says
// (a switch that starts at request index `at`, or the server killed after the inserts).
// The number of requests sent before the disconnect goes to *before.
void run(const char* driver, const Way& w, const std::string& fault, int at, int* before) {
  peertest::PeerOptions options;
  if (!fault.empty()) options.args = {"--fault", fault + "@" + std::to_string(at)};
  Site site(driver, "", options);
  ASSERT_TRUE(site.ready());
  // A data source of its own per run: unixODBC's installer keeps what it read of a section,
  // and every run has a peer on another port.
  static int serial = 0;
  const std::string dsn = "lost" + std::to_string(++serial);
  const std::string dir = kvntest::make_temp_dir("lostlink");
  kvntest::write_file(dir + "/odbc.ini", "[" + dsn + "]\nDriver=KVN Test Driver\nServer=127.0.0.1\nPort=" +
                                             std::to_string(site.peer().port()) + "\nDatabase=kvn\n");
  setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  dmtest::alloc_env_dbc(&env, &dbc);
  const SQLRETURN connected =
      SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS);
  kvntest::remove_tree(dir);
  ASSERT_TRUE(SQL_SUCCEEDED(connected)) << diags(SQL_HANDLE_DBC, dbc);
  if (!w.autocommit)
    ASSERT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
  SQLHSTMT st = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"CREATE TABLE t (v INTEGER)", SQL_NTS)))
      << diags(SQL_HANDLE_STMT, st);
  ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"INSERT INTO t VALUES (1)", SQL_NTS)))
      << diags(SQL_HANDLE_STMT, st);
  if (w.how == Break::Killed) site.peer().stop(SIGKILL);

  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, st), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
  if (!w.autocommit) EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_ROLLBACK), SQL_ERROR);
  if (before) {
    *before = requests_seen(site.peer());
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc);
  } else {
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS_WITH_INFO) << diags(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(first_state(SQL_HANDLE_DBC, dbc), "01002");
  }
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

class LostLink : public testing::TestWithParam<Build> {};

TEST_P(LostLink, TheApplicationEndsTheConnectionAndFreesEveryHandle) {
  // A clean run counts the requests before the disconnect, so that a switch meets exactly
  // the disconnect whatever the Driver Manager asked before.
  int at = -1;
  run(GetParam().path, {"clean", Break::None, true}, "", 0, &at);
  ASSERT_GE(at, 2) << "the connect's two requests at least";
  const Way ways[] = {
      {"server killed", Break::Killed, true},
      {"server killed in a transaction", Break::Killed, false},
      {"closed when the disconnect arrives", Break::ClosedAtDisconnect, true},
      {"reset during the disconnect's reply", Break::ResetAtDisconnect, true},
      {"disconnect reply without its status", Break::ShortDisconnectReply, true},
  };
  for (const Way& w : ways) {
    SCOPED_TRACE(w.name);
    const char* fault = w.how == Break::ClosedAtDisconnect     ? "close_request"
                        : w.how == Break::ResetAtDisconnect    ? "reset_reply"
                        : w.how == Break::ShortDisconnectReply ? "empty_reply"
                                                               : "";
    run(GetParam().path, w, fault, at, nullptr);
  }
}

// A server that answers ends the connection as before: no warning.
TEST_P(LostLink, AWorkingLinkDisconnectsWithoutAWarning) {
  int at = -1;
  run(GetParam().path, {"working", Break::None, true}, "", 0, &at);
}

INSTANTIATE_TEST_SUITE_P(Builds, LostLink, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace dm_disconnect_test
