// Disconnect over a link that broke: the server gone, closed or reset during the disconnect,
// a reply that never comes or cannot be read. The session ends without the server, with
// 01002, and the connection (and its statements) can be freed; a working link still refuses
// what it refused before.
#include <signal.h>

#include "drv_child.h"
#include "drv_core_peer.h"
#include "kvn/mssp.h"
#include "records.h"
#include "svreq.h"

namespace drv_core_disconnect_test {

using drvtest::PeerSite;
using drvtest::PeerSiteOptions;

class BrokenLink : public testing::Test {
 protected:
  void open(const PeerSiteOptions& o = {}) {
    ASSERT_NO_FATAL_FAILURE(drvtest::open_peer_env(&site_, o, &env_, &dbc_));
    ASSERT_EQ(SQLConnect(dbc_, (SQLCHAR*)"kvnpeer", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS),
              SQL_SUCCESS)
        << states();
  }
  void TearDown() override {
    if (dbc_) EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS) << states();
    if (env_) EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
    dbc_ = env_ = nullptr;
    site_.reset();
  }
  msdrv_dbc* dbc() { return static_cast<msdrv_dbc*>(dbc_); }
  std::string states(SQLSMALLINT type = SQL_HANDLE_DBC, SQLHANDLE h = nullptr) {
    std::string s;
    for (SQLSMALLINT i = 1; i < 8; i++) {
      SQLCHAR state[6] = {0}, text[600] = {0};
      SQLINTEGER native = 0;
      SQLSMALLINT len = 0;
      if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h ? h : dbc_, i, state, &native, text, sizeof text, &len))) break;
      s += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text) + "\n";
    }
    return s;
  }
  std::string first_state() {
    SQLCHAR state[6] = {0};
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc_, 1, state, nullptr, nullptr, 0, &len))) return "";
    return reinterpret_cast<char*>(state);
  }
  // The disconnect completed without the server: a warning, and nothing left connected.
  void expect_local_completion(const char* what) {
    EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS_WITH_INFO) << what << " " << states();
    EXPECT_EQ(first_state(), "01002") << what;
    EXPECT_EQ(dbc()->session, nullptr) << what;
    EXPECT_EQ(static_cast<msdrv_env*>(env_)->open_count, 0u) << what;
    EXPECT_EQ(SQLDisconnect(dbc_), SQL_ERROR) << what << ": already disconnected";
    EXPECT_EQ(first_state(), "08003") << what;
  }

  std::unique_ptr<PeerSite> site_;
  SQLHANDLE env_ = nullptr, dbc_ = nullptr;
};

// Each switch is on from request 2, the disconnect (the connect's two come first).
TEST_F(BrokenLink, ADisconnectWhoseExchangeFailsCompletesWithoutTheServer) {
  const char* const faults[] = {
      "close_request@2",     // the server closes the link when the disconnect arrives
      "reset_reply@2",       // half of the reply, then a reset: the stream is out of step
      "silence_reply@2",     // the acknowledgement and no reply within TIMEOUT_NORMAL
      "silence_request@2",   // nothing at all
      "empty_reply@2",       // a reply without the status word
      "reply_no_number@2",   // a reply that cannot be placed
      "ack_wrong_number@2",  // the exchange out of step
  };
  for (const char* fault : faults) {
    SCOPED_TRACE(fault);
    // A server that does not tell its lock wait: TIMEOUT_NORMAL alone bounds each wait.
    open({.peer_args = {"--fault", fault, "--fault", "untold_lock_wait"}, .timeout_normal = "1"});
    expect_local_completion(fault);
    TearDown();
  }
}

TEST_F(BrokenLink, AServerThatAnswersStillDisconnectsCleanly) {
  open();
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS) << states();
  EXPECT_TRUE(site_->log_has("disconnected"));
  EXPECT_TRUE(site_->log_has("close notice"));
}

// The refusals of a working link (an open transaction, a statement waiting for data) stay;
// once the server is gone they would keep a connection nobody can free, and do not.
TEST_F(BrokenLink, RefusalsHoldOnlyWhileTheLinkWorks) {
  enum class Hold { Transaction, DataAtExecution };
  for (Hold hold : {Hold::Transaction, Hold::DataAtExecution}) {
    SCOPED_TRACE(hold == Hold::Transaction ? "transaction" : "data at execution");
    open();
    SQLHANDLE stmt = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
    if (hold == Hold::Transaction)
      dbc()->txn_open = 1;  // as an execute in manual-commit mode leaves it
    else
      static_cast<msdrv_stmt*>(stmt)->dae.need_data = 1;
    EXPECT_EQ(SQLDisconnect(dbc_), SQL_ERROR);
    EXPECT_EQ(first_state(), hold == Hold::Transaction ? "25000" : "HY010");
    EXPECT_NE(dbc()->session, nullptr);

    site_->peer().stop(SIGKILL);
    expect_local_completion("server gone");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_INVALID_HANDLE) << "freed with the session";
    TearDown();
  }
}

// The server goes while statements are open: every one of them, the connection and the
// environment can still be freed, before or after the disconnect, as applications do.
TEST_F(BrokenLink, StatementsOfALostConnectionAreFreed) {
  for (bool free_first : {true, false}) {
    SCOPED_TRACE(free_first ? "statements freed first" : "statements freed after the disconnect");
    open();
    SQLHANDLE kept = nullptr, queried = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &kept), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &queried), SQL_SUCCESS);
    ASSERT_EQ(SQLExecDirect(queried, (SQLCHAR*)"SELECT 1", SQL_NTS), SQL_SUCCESS) << states(SQL_HANDLE_STMT, queried);
    site_->peer().stop(SIGKILL);
    EXPECT_EQ(SQLExecDirect(kept, (SQLCHAR*)"SELECT 2", SQL_NTS), SQL_ERROR);
    if (free_first) {
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, queried), SQL_SUCCESS) << states(SQL_HANDLE_STMT, queried);
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, kept), SQL_SUCCESS) << states(SQL_HANDLE_STMT, kept);
      expect_local_completion("after the statements");
    } else {
      expect_local_completion("before the statements");
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, queried), SQL_INVALID_HANDLE) << "freed by the disconnect";
    }
    TearDown();
  }
}

// Called straight, without a Driver Manager to free them, a disconnect frees every
// statement and explicit descriptor of the connection, as ODBC says, whatever each holds;
// a stale handle is refused unread, and the connection connects and allocates again.
TEST_F(BrokenLink, DisconnectFreesTheStatementsAndDescriptorsOfTheConnection) {
  open();
  const int64_t blocks = mssp_get_spstat(3);
  SQLHANDLE plain = nullptr, queried = nullptr, prepared = nullptr, desc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &plain), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &queried), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &prepared), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &desc), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(plain, SQL_ATTR_APP_ROW_DESC, desc, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLExecDirect(queried, (SQLCHAR*)"SELECT 1", SQL_NTS), SQL_SUCCESS) << states(SQL_HANDLE_STMT, queried);
  ASSERT_EQ(SQLPrepare(prepared, (SQLCHAR*)"SELECT 2", SQL_NTS), SQL_SUCCESS) << states(SQL_HANDLE_STMT, prepared);
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS) << states();
  EXPECT_EQ(dbc()->first_stmt, nullptr);
  EXPECT_EQ(dbc()->first_desc, nullptr);
  EXPECT_LE(mssp_get_spstat(3), blocks) << "what the statements held went with them";
  for (SQLHANDLE s : {plain, queried, prepared})
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_INVALID_HANDLE) << "a freed statement is refused";
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, desc), SQL_INVALID_HANDLE);
  ASSERT_EQ(SQLConnect(dbc_, (SQLCHAR*)"kvnpeer", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS),
            SQL_SUCCESS)
      << states();
  SQLHANDLE again = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &again), SQL_SUCCESS);
  EXPECT_EQ(SQLExecDirect(again, (SQLCHAR*)"SELECT 3", SQL_NTS), SQL_SUCCESS) << states(SQL_HANDLE_STMT, again);
  EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS) << states();
}

}  // namespace drv_core_disconnect_test
