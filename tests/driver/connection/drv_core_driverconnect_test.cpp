// Driver-connect's prompts from the inside: scripted dialogs registered through the hooks
// stand for a dialog module. The full prompt and the login dialog, OK, cancel and a dialog
// that cannot be shown; which of the two a completion mode asks; a save file's login step, connected then saved.
#include <gtest/gtest.h>
#include <stdio.h>

#include <memory>
#include <string>

#include "driverconnect.h"
#include "drv_core_peer.h"
#include "records.h"

namespace drv_core_driverconnect_test {

using drvtest::PeerSite;

// What the scripted dialogs do and saw.
struct Script {
  // The connect dialog returns this unchanged unless it is 1 (OK); the cases below use 2 for
  // cancel (SQL_NO_DATA) and 0 or -1 for a dialog that could not be shown (IM008).
  int32_t connect_result = 1;
  int32_t login_result = 1;
  // Both dialogs write this as the password on OK; setting it to "wrong" lets the server, not the
  // driver, refuse the login.
  std::string fill_password = "pw1";
  int connect_calls = 0, login_calls = 0;
  std::string seen_dsn, seen_server, seen_login;
};
// Shared with the dialog callbacks, which ignore their context pointer; it is reset in SetUp and
// before each looped case, so the call counts and seen values belong to one connect.
Script g_script;

// Records what the driver put in the record before the user acts, so tests can check the shown
// data source and server even when the dialog then cancels.
int32_t connect_dialog(void*, msdrv_connect_rec* rec) {
  g_script.connect_calls++;
  g_script.seen_dsn = rec->dsn;
  g_script.seen_server = rec->server;
  // A non-OK result leaves the record untouched, so nothing filled by the dialog can reach a
  // connect.
  if (g_script.connect_result != 1) return g_script.connect_result;
  // The user completes what the string left out.
  if (!rec->database[0]) snprintf(rec->database, sizeof rec->database, "kvn");
  snprintf(rec->login, sizeof rec->login, "alice");
  snprintf(rec->password, sizeof rec->password, "%s", g_script.fill_password.c_str());
  return 1;
}

// Stands in for the login-only dialog: it records the login the driver already holds and, on OK,
// writes only the password, bounded by password_size.
int32_t login_dialog(void*, char* login, int32_t login_size, char* password, int32_t password_size) {
  g_script.login_calls++;
  g_script.seen_login = login;
  if (g_script.login_result != 1) return g_script.login_result;
  snprintf(password, static_cast<size_t>(password_size), "%s", g_script.fill_password.c_str());
  (void)login_size;
  return 1;
}

const msdrv_connect_dialogs kDialogs = {connect_dialog, login_dialog};

class Prompts : public testing::Test {
 protected:
  void SetUp() override {
    g_script = Script{};
    // Registered before the environment opens, and cleared in TearDown so later tests run without
    // these dialogs.
    msdrv_set_connect_dialogs(&kDialogs);
    ASSERT_NO_FATAL_FAILURE(drvtest::open_peer_env(&site_, {}, &env_, &h_));
  }
  void TearDown() override {
    msdrv_set_connect_dialogs(nullptr);
    // A cancelled or unshown dialog leaves no session, so disconnect is attempted only when one
    // exists.
    if (h_ && static_cast<msdrv_dbc*>(h_)->session) SQLDisconnect(h_);
    if (h_) SQLFreeHandle(SQL_HANDLE_DBC, h_);
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  SQLRETURN connect(const std::string& in, SQLUSMALLINT mode) {
    // Cleared first so a connect that writes no out string is seen as empty by the out_[0] checks.
    out_[0] = 0;
    return SQLDriverConnect(h_, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out_, sizeof out_, &len_, mode);
  }
  std::string state() {
    SQLCHAR st[6] = {0}, text[600];
    SQLINTEGER native = 0;
    SQLSMALLINT n = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, h_, 1, st, &native, text, sizeof text, &n))) return "";
    return reinterpret_cast<char*>(st);
  }
  bool connected() { return static_cast<msdrv_dbc*>(h_)->session != nullptr; }
  std::string peer_port() { return std::to_string(site_->peer().port()); }

  std::unique_ptr<PeerSite> site_;
  SQLHANDLE env_ = nullptr, h_ = nullptr;
  SQLCHAR out_[1024];
  SQLSMALLINT len_ = 0;
};

TEST_F(Prompts, PromptShowsTheFullDialogEvenWhenAllIsGiven) {
  // Every key is given, yet SQL_DRIVER_PROMPT still opens the full dialog once.
  EXPECT_EQ(connect("DSN=kvnpeer;UID=alice;PWD=pw1", SQL_DRIVER_PROMPT), SQL_SUCCESS) << state();
  EXPECT_EQ(g_script.connect_calls, 1);
  EXPECT_EQ(g_script.login_calls, 0) << "the prompt's OK completes the login";
  EXPECT_EQ(g_script.seen_dsn, "kvnpeer");
  EXPECT_TRUE(connected());
}

TEST_F(Prompts, AnUnnamedDataSourceShowsAsEmptyAndStaysUnnamed) {
  // No DSN and no database: completion opens the full prompt, which shows the missing name as
  // "<empty>", and the out string gains no DSN key.
  EXPECT_EQ(connect("SERVER=127.0.0.1;PORT=" + peer_port(), SQL_DRIVER_COMPLETE), SQL_SUCCESS) << state();
  EXPECT_EQ(g_script.connect_calls, 1) << "no database: the full prompt";
  EXPECT_EQ(g_script.seen_dsn, "<empty>");
  EXPECT_EQ(g_script.seen_server, "127.0.0.1");
  EXPECT_EQ(std::string(reinterpret_cast<char*>(out_)).find("DSN="), std::string::npos) << out_;
  EXPECT_TRUE(connected());
}

TEST_F(Prompts, CompleteWithoutAPasswordAsksOnlyTheLogin) {
  for (SQLUSMALLINT mode : {SQL_DRIVER_COMPLETE, SQL_DRIVER_COMPLETE_REQUIRED}) {
    // Reset for each mode so the counts below come from that mode's connect alone.
    g_script = Script{};
    EXPECT_EQ(connect("DSN=kvnpeer;UID=alice", mode), SQL_SUCCESS) << state();
    EXPECT_EQ(g_script.connect_calls, 0);
    EXPECT_EQ(g_script.login_calls, 1);
    EXPECT_EQ(g_script.seen_login, "alice");
    EXPECT_TRUE(connected());
    // Disconnected so the next mode starts unconnected.
    EXPECT_EQ(SQLDisconnect(h_), SQL_SUCCESS);
  }
}

TEST_F(Prompts, CancelIsNoDataAndADialogThatCannotBeShownIsIm008) {
  struct Case {
    const char* what;
    SQLUSMALLINT mode;
    int32_t connect_result, login_result;
    SQLRETURN rc;
    const char* state;
  };
  const Case cases[] = {
      {"prompt cancelled", SQL_DRIVER_PROMPT, 2, 1, SQL_NO_DATA, ""},
      {"prompt not shown (0)", SQL_DRIVER_PROMPT, 0, 1, SQL_ERROR, "IM008"},
      {"prompt not shown (-1)", SQL_DRIVER_PROMPT, -1, 1, SQL_ERROR, "IM008"},
      {"login cancelled", SQL_DRIVER_COMPLETE, 1, 2, SQL_NO_DATA, ""},
      {"login not shown", SQL_DRIVER_COMPLETE, 1, 0, SQL_ERROR, "IM008"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    g_script = Script{};
    g_script.connect_result = k.connect_result;
    g_script.login_result = k.login_result;
    // UID without PWD, so the completion cases reach the login dialog, while the prompt cases open
    // the full one.
    EXPECT_EQ(connect("DSN=kvnpeer;UID=alice", k.mode), k.rc);
    EXPECT_EQ(state(), k.state);
    EXPECT_FALSE(connected());
    EXPECT_EQ(out_[0], 0);
    EXPECT_EQ(len_, 0);
  }
  // Checked once after all five cases, so it covers every cancelled and unshown dialog together.
  EXPECT_EQ(site_->requests_seen(8), 0);
}

TEST_F(Prompts, PasswordEnteredInADialogIsCheckedByTheServer) {
  // The login dialog supplies a wrong password; the failure comes back as 08001 with no session
  // left.
  g_script.fill_password = "wrong";
  EXPECT_EQ(connect("DSN=kvnpeer;UID=alice", SQL_DRIVER_COMPLETE), SQL_ERROR);
  EXPECT_EQ(state(), "08001");
  EXPECT_FALSE(connected());
}

// The dialog's result is connected with, then saved: a save file that cannot be written is
// 01S09 on a connection that stands.
TEST_F(Prompts, SaveFileConnectsWithTheDialogsResultWithoutKeepingThePassword) {
  // The save file's directory does not exist, so only the save fails: 01S09 with the connection
  // standing, and the out string keeps UID but neither PWD nor the password.
  EXPECT_EQ(connect("DSN=kvnpeer;SAVEFILE=/nonexistent/x.dsn", SQL_DRIVER_PROMPT), SQL_SUCCESS_WITH_INFO) << state();
  EXPECT_EQ(state(), "01S09");
  EXPECT_EQ(g_script.connect_calls, 1);
  EXPECT_EQ(g_script.login_calls, 0);
  EXPECT_TRUE(connected());
  const std::string out = reinterpret_cast<char*>(out_);
  EXPECT_NE(out.find("UID=alice;"), std::string::npos) << out;
  EXPECT_EQ(out.find("pw1"), std::string::npos) << out;
  EXPECT_EQ(out.find("PWD"), std::string::npos) << out;
}

}  // namespace drv_core_driverconnect_test
