// SQLDriverConnect through the driver's exports to the server peer, each case in a fresh
// child: the completion modes without a dialog to show, the output connection string (no
// password, truncation, lengths, the wide form), the argument checks, a save file, a failed
// call leaving nothing behind, and the trace keeping the password out. SQLBrowseConnect's
// dialogue: what it asks for, truncation, the first data source staying, its ends.
#include <filesystem>
#include <string>

#include "drv_peer_site.h"
#include "drv_test_support.h"

namespace drv_api_driverconnect_test {

using drvtest::Build;
using drvtest::Driver;
using drvtest::in_child;
using drvtest::PeerSite;
using drvtest::PeerSiteOptions;

using DcDriver = drvtest::LoginDriver;

// What one SQLDriverConnect call gave back.
struct Out {
  SQLRETURN rc = -99;
  std::string text;
  SQLSMALLINT len = -1;
};

// The connection of one loaded build, with the calls these cases make.
struct App : drvtest::ConnApp<DcDriver> {
  using ConnApp::ConnApp;
  // Calls SQLDriverConnect with no window handle, so no dialog can ever be shown, and a
  // null-terminated input. Whatever the driver reports comes back in an Out.
  Out connect(const std::string& in, SQLUSMALLINT mode = SQL_DRIVER_NOPROMPT, SQLSMALLINT size = 1024) {
    Out o;
    // The buffer is filled with 0x7f rather than zeros, so a driver that writes no terminator
    // leaves a run of 0x7f in text instead of an empty string. A size of zero or less still
    // allocates one byte so data() is valid, but the size itself is passed on unchanged.
    std::string buf(size > 0 ? size : 1, '\x7f');
    o.rc = d.DriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, (SQLCHAR*)buf.data(), size, &o.len, mode);
    // With no usable buffer, text stays empty and only rc and len carry the result.
    if (size > 0) o.text = buf.c_str();
    return o;
  }
  // The same as connect, for SQLBrowseConnect: one step of the dialogue on the same handle, which
  // carries the dialogue's state between calls.
  Out browse(const std::string& in, SQLSMALLINT size = 1024) {
    Out o;
    std::string buf(size > 0 ? size : 1, '\x7f');
    o.rc = d.BrowseConnect(dbc, (SQLCHAR*)in.c_str(), SQL_NTS, (SQLCHAR*)buf.data(), size, &o.len);
    if (size > 0) o.text = buf.c_str();
    return o;
  }
};

// Builds a string without a data source: the driver name, the loopback host and the peer's port,
// then the caller's keys after a semicolon.
std::string dsnless(PeerSite& site, const std::string& tail) {
  return "DRIVER={KVN Test Driver};SERVER=127.0.0.1;PORT=" + std::to_string(site.peer().port()) + ";" + tail;
}

// Each instantiation loads one build's library path through GetParam().
class DriverConnect : public testing::TestWithParam<Build> {};

TEST_P(DriverConnect, DataSourceOrDriverStringConnectsAndHandsBackAStringWithoutThePassword) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    const std::string port = std::to_string(site.peer().port());
    struct Case {
      std::string in;
      std::string out;
    };
    // The output string never has PWD and always puts its keys in one order: DSN or DRIVER, then
    // SERVER, PORT, UID, DATABASE, each ending in a semicolon.
    const Case cases[] = {
        {"DSN=kvnpeer;UID=alice;PWD=pw1", "DSN=kvnpeer;SERVER=127.0.0.1;PORT=" + port + ";UID=alice;DATABASE=kvn;"},
        {dsnless(site, "DATABASE=kvn;UID=alice;PWD=pw1"),
         "DRIVER={KVN Test Driver};SERVER=127.0.0.1;PORT=" + port + ";UID=alice;DATABASE=kvn;"},
        // The string's keys win over the data source's.
        {"DSN=kvnpeer;DATABASE=sales;UID=alice;PWD=pw1",
         "DSN=kvnpeer;SERVER=127.0.0.1;PORT=" + port + ";UID=alice;DATABASE=sales;"},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.in);
      Out o = app.connect(k.in);
      ASSERT_EQ(o.rc, SQL_SUCCESS) << app.all_diags();
      EXPECT_EQ(o.text, k.out);
      // The reported length is the whole string's length in bytes, without the terminator.
      EXPECT_EQ(o.len, static_cast<SQLSMALLINT>(k.out.size()));
      EXPECT_EQ(o.text.find("pw1"), std::string::npos);
      // Only the third case names the sales database, so only it should report sales as the
      // catalog.
      EXPECT_EQ(app.catalog(), k.out.find("sales") != std::string::npos ? "sales" : "kvn");
      EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS) << app.all_diags();
    }
    // The first two cases both connect to catalog kvn, so the peer's log must show that login.
    EXPECT_TRUE(site.log_has("connected user=alice catalog kvn"));
  });
}

TEST_P(DriverConnect, CompletionModesConnectWithoutADialogOrFailAsOneThatCannotBeShown) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    struct Case {
      const char* what;
      std::string in;
      SQLUSMALLINT mode;
      SQLRETURN rc;
      const char* state;
      // The default is "", and find("") returns 0, so cases without a message always pass the
      // check on the diagnostic text.
      const char* names = "";  // an over-long value's message names its field and limit
    };
    // Completion modes that might show a dialog fail with IM008 whenever something is missing,
    // because no window was given. SQL_DRIVER_NOPROMPT instead tries the login and fails with
    // 08001. bob succeeds without a password because the peer accepts him with none.
    const Case cases[] = {
        {"complete, all given", "DSN=kvnpeer;UID=alice;PWD=pw1", SQL_DRIVER_COMPLETE, SQL_SUCCESS, ""},
        {"complete required, all given", "DSN=kvnpeer;UID=alice;PWD=pw1", SQL_DRIVER_COMPLETE_REQUIRED, SQL_SUCCESS,
         ""},
        {"prompt, all given", "DSN=kvnpeer;UID=alice;PWD=pw1", SQL_DRIVER_PROMPT, SQL_SUCCESS, ""},
        {"complete, an empty password given", "DSN=kvnpeer;UID=bob;PWD=", SQL_DRIVER_COMPLETE, SQL_SUCCESS, ""},
        {"no prompt, no password", "DSN=kvnpeer;UID=bob", SQL_DRIVER_NOPROMPT, SQL_SUCCESS, ""},
        {"complete, no password: the login dialog", "DSN=kvnpeer;UID=bob", SQL_DRIVER_COMPLETE, SQL_ERROR, "IM008"},
        {"complete, no database: the prompt", "DSN=kvnpeer_nodb;UID=alice;PWD=pw1", SQL_DRIVER_COMPLETE, SQL_ERROR,
         "IM008"},
        {"prompt, no database", "DSN=kvnpeer_nodb;UID=alice;PWD=pw1", SQL_DRIVER_PROMPT, SQL_ERROR, "IM008"},
        {"no prompt, no database", "DSN=kvnpeer_nodb;UID=alice;PWD=pw1", SQL_DRIVER_NOPROMPT, SQL_ERROR, "08001"},
        {"no prompt, no server", "DATABASE=kvn;UID=alice;PWD=pw1", SQL_DRIVER_NOPROMPT, SQL_ERROR, "08001"},
        {"unknown completion", "DSN=kvnpeer;UID=alice;PWD=pw1", 7, SQL_ERROR, "HY110"},
        {"wrong password", "DSN=kvnpeer;UID=alice;PWD=nope", SQL_DRIVER_NOPROMPT, SQL_ERROR, "08001"},
        {"login longer than 31 bytes", "DSN=kvnpeer;UID=" + std::string(32, 'u') + ";PWD=pw1", SQL_DRIVER_NOPROMPT,
         SQL_ERROR, "HY090", "login (UID) is longer than its limit of 31 bytes"},
        {"password longer than 31 bytes", "DSN=kvnpeer;UID=alice;PWD=" + std::string(32, 'p'), SQL_DRIVER_NOPROMPT,
         SQL_ERROR, "HY090", "password (PWD) is longer than its limit of 31 bytes"},
        {"default password longer than 31 bytes", "DSN=kvnpeer;UID=alice;DefaultPwd=" + std::string(32, 'p'),
         SQL_DRIVER_NOPROMPT, SQL_ERROR, "HY090", "default password (DefaultPwd) is longer than its limit of 31 bytes"},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.what);
      Out o = app.connect(k.in, k.mode);
      EXPECT_EQ(o.rc, k.rc) << app.all_diags();
      // A successful case must disconnect before the next case reuses the handle.
      if (o.rc == SQL_SUCCESS) {
        EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS) << app.all_diags();
        continue;
      }
      EXPECT_EQ(app.diag().state, k.state) << app.all_diags();
      EXPECT_NE(app.diag().text.find(k.names), std::string::npos) << app.all_diags();
      // A failed call empties the output buffer: its first byte is a terminator, and the length is
      // zero.
      EXPECT_EQ(o.text, "") << "a failed call hands back no string";
      EXPECT_EQ(o.len, 0);
      // Disconnect on a handle that never connected returns SQL_ERROR, which shows the failed call
      // made no session.
      EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_ERROR) << "nothing is connected";
    }
  });
}

TEST_P(DriverConnect, DefaultLoginStandsInOnlyWithoutPrompting) {
  // Each login gets its own child and peer site, because DefaultUID is written into the data
  // source when the site is built.
  for (const std::string& uid : {std::string("bob"), std::string(32, 'u')}) {
    SCOPED_TRACE(uid);
    in_child([&] {
      PeerSite site({.extra_dsn_lines = "DefaultUID=" + uid + "\n"});
      ASSERT_TRUE(site.ready());
      App app(GetParam().path);
      Out o = app.connect("DSN=kvnpeer");
      // 32 bytes is one past the 31-byte limit, so the default login is refused with HY090 before
      // any login is tried.
      if (uid.size() > 31) {
        EXPECT_EQ(o.rc, SQL_ERROR) << "longer than the handshake carries";
        EXPECT_EQ(app.diag().state, "HY090");
        EXPECT_NE(app.diag().text.find("default login (DefaultUID) is longer than its limit of 31 bytes"),
                  std::string::npos)
            << app.all_diags();
        return;
      }
      ASSERT_EQ(o.rc, SQL_SUCCESS) << app.all_diags();
      EXPECT_TRUE(site.log_has("connected user=bob"));
      EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
      // With SQL_DRIVER_COMPLETE the missing UID would bring up the login dialog, so the default
      // login is not used and the call fails with IM008.
      EXPECT_EQ(app.connect("DSN=kvnpeer", SQL_DRIVER_COMPLETE).rc, SQL_ERROR) << "the login dialog would ask";
      EXPECT_EQ(app.diag().state, "IM008");
    });
  }
}

TEST_P(DriverConnect, OutputBufferSizesTruncateAndAlwaysReportTheWholeLength) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    const std::string in = "DSN=kvnpeer;UID=alice;PWD=pw1";
    // A full-size call first gives the whole output string, and its length n is what every
    // truncated call must report.
    const Out whole = app.connect(in);
    ASSERT_EQ(whole.rc, SQL_SUCCESS) << app.all_diags();
    ASSERT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
    const SQLSMALLINT n = static_cast<SQLSMALLINT>(whole.text.size());
    struct Case {
      SQLSMALLINT size;
      SQLRETURN rc;
      const char* state;
      std::string text;
    };
    // One byte always goes to the terminator. Size 5 keeps 4 bytes, size n keeps n-1, and only
    // size n+1 fits the whole string without 01004. Size 0 writes nothing but still succeeds.
    const Case cases[] = {
        {5, SQL_SUCCESS_WITH_INFO, "01004", whole.text.substr(0, 4)},
        {n, SQL_SUCCESS_WITH_INFO, "01004", whole.text.substr(0, n - 1)},  // no room for the terminator
        {static_cast<SQLSMALLINT>(n + 1), SQL_SUCCESS, "", whole.text},
        {0, SQL_SUCCESS, "", ""},
        // A negative size is refused before connecting (drv_api_args_test).
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.size);
      Out o = app.connect(in, SQL_DRIVER_NOPROMPT, k.size);
      EXPECT_EQ(o.rc, k.rc) << app.all_diags();
      // The length is always the whole string's length n, whatever the buffer size.
      EXPECT_EQ(o.len, n);
      // With size 0, connect does not read the buffer, so there is no text to compare.
      if (k.size > 0) EXPECT_EQ(o.text, k.text);
      if (*k.state) EXPECT_EQ(app.diag().state, k.state);
      // Truncation only shortens the output: the connection is made, so disconnecting has to
      // succeed.
      EXPECT_TRUE(SQL_SUCCEEDED(app.d.Disconnect(app.dbc))) << "connected all the same";
    }
    // No buffer at all: the length alone.
    SQLSMALLINT len = -1;
    // A null output buffer with a nonzero size is accepted; only the length comes back.
    EXPECT_EQ(
        app.d.DriverConnect(app.dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 100, &len, SQL_DRIVER_NOPROMPT),
        SQL_SUCCESS);
    EXPECT_EQ(len, n);
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
  });
}

TEST_P(DriverConnect, WideFormCountsUnitsAndTruncatesAtAUnit) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    const std::string narrow = "DSN=kvnpeer;UID=alice;PWD=pw1";
    const Out whole = app.connect(narrow);
    ASSERT_EQ(whole.rc, SQL_SUCCESS) << app.all_diags();
    ASSERT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
    // The narrow strings are ASCII, so widening each byte to one UTF-16 unit gives the same text,
    // and a unit count equals the byte count.
    std::u16string in(narrow.begin(), narrow.end());
    const std::u16string expect(whole.text.begin(), whole.text.end());
    // 512 fits the whole string. 6 keeps 5 units and a terminator.
    for (SQLSMALLINT size : {static_cast<SQLSMALLINT>(512), static_cast<SQLSMALLINT>(6)}) {
      SCOPED_TRACE(size);
      std::u16string buf(size, u'\x7f');
      SQLSMALLINT len = -1;
      // A counted input: the length in units, no terminator needed.
      SQLRETURN rc = app.d.DriverConnectW(app.dbc, nullptr, (SQLWCHAR*)in.data(), static_cast<SQLSMALLINT>(in.size()),
                                          (SQLWCHAR*)buf.data(), size, &len, SQL_DRIVER_NOPROMPT);
      // The string is cut when the size is no more than its length in units, because one unit is
      // needed for the terminator.
      const bool cut = size <= static_cast<SQLSMALLINT>(expect.size());
      EXPECT_EQ(rc, cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << app.all_diags();
      EXPECT_EQ(len, static_cast<SQLSMALLINT>(expect.size()));
      // buf.c_str() stops at the first zero unit the driver wrote, so this compares only what the
      // driver handed back.
      EXPECT_EQ(std::u16string(buf.c_str()), cut ? expect.substr(0, size - 1) : expect);
      if (cut) EXPECT_EQ(app.diag().state, "01004");
      EXPECT_TRUE(SQL_SUCCEEDED(app.d.Disconnect(app.dbc)));
    }
    // A refused wide call empties the buffer and its length.
    std::u16string bad = u"DSN=kvnpeer;UID=alice;PWD=nope";
    // The buffer starts as 'x' units, so a zero at buf[0] can only have been written by the
    // driver.
    std::u16string buf(64, u'x');
    SQLSMALLINT len = -1;
    EXPECT_EQ(app.d.DriverConnectW(app.dbc, nullptr, (SQLWCHAR*)bad.c_str(), SQL_NTS, (SQLWCHAR*)buf.data(), 64, &len,
                                   SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    EXPECT_EQ(buf[0], u'\0');
    EXPECT_EQ(len, 0);
    EXPECT_EQ(app.diag().state, "08001");
  });
}

TEST_P(DriverConnect, ArgumentsAndStateAreCheckedBeforeAnyTraffic) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    SQLCHAR out[64];
    SQLSMALLINT len = -1;
    // A null input string is refused with HY090 before any connection is tried.
    EXPECT_EQ(app.d.DriverConnect(app.dbc, nullptr, nullptr, SQL_NTS, out, sizeof out, &len, SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    EXPECT_EQ(app.diag().state, "HY090");
    // A negative length other than SQL_NTS is refused with HY090 in the same way.
    EXPECT_EQ(
        app.d.DriverConnect(app.dbc, nullptr, (SQLCHAR*)"DSN=kvnpeer", -5, out, sizeof out, &len, SQL_DRIVER_NOPROMPT),
        SQL_ERROR);
    EXPECT_EQ(app.diag().state, "HY090");
    // Neither refused call reached the peer: requests_seen(8) is still zero.
    EXPECT_EQ(site.requests_seen(8), 0);
    // A counted string ends at its length: the password past it is not read.
    const char counted[] = "DSN=kvnpeer;UID=bob;PWD=wrong";
    // 19 bytes covers exactly "DSN=kvnpeer;UID=bob" (12 + 7), so the wrong password past that
    // point is never parsed. bob, who needs no password, connects.
    EXPECT_EQ(app.d.DriverConnect(app.dbc, nullptr, (SQLCHAR*)counted, 19, out, sizeof out, &len, SQL_DRIVER_NOPROMPT),
              SQL_SUCCESS)
        << app.all_diags();
    // A connected handle refuses, and stays connected.
    EXPECT_EQ(app.connect("DSN=kvnpeer;UID=alice;PWD=pw1").rc, SQL_ERROR);
    EXPECT_EQ(app.diag().state, "08002");
    EXPECT_EQ(app.catalog(), "kvn");
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS) << app.all_diags();
  });
}

TEST_P(DriverConnect, AFailedCallLeavesNoCredentialForTheNext) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    // The refused password must not stay on the handle.
    EXPECT_EQ(app.connect("DSN=kvnpeer;UID=bob;PWD=wrong").rc, SQL_ERROR);
    // bob has no password: the refused one must not be sent again.
    Out o = app.connect("DSN=kvnpeer;UID=bob");
    // If the driver reused the earlier password, this login without one would fail.
    EXPECT_EQ(o.rc, SQL_SUCCESS) << app.all_diags();
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
  });
}

// A save file is written once the connection is made; a file that cannot be written leaves
// the connection made, with 01S09. Never a success without a session.
TEST_P(DriverConnect, SaveFileConnectsThenWritesAFileDsnWithoutThePassword) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    const std::string port = std::to_string(site.peer().port());
    const std::string dir = kvntest::make_temp_dir("savefile");
    struct Case {
      std::string key, file;
      SQLRETURN rc;
      const char* state;
    };
    // SAVEFILE and SAVEFILEDSN are both accepted as the key. A path in a directory that does not
    // exist cannot be written, so the connect succeeds with info 01S09.
    const Case cases[] = {
        {"SAVEFILE", dir + "/a.dsn", SQL_SUCCESS, ""},
        {"SAVEFILEDSN", dir + "/b.dsn", SQL_SUCCESS, ""},
        {"SAVEFILE", "/nonexistent/x.dsn", SQL_SUCCESS_WITH_INFO, "01S09"},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.key + "=" + k.file);
      Out o = app.connect("DSN=kvnpeer;UID=alice;PWD=pw1;" + k.key + "=" + k.file);
      ASSERT_EQ(o.rc, k.rc) << app.all_diags();
      if (k.state[0]) {
        EXPECT_EQ(app.diag().state, k.state);
        // The 01S09 message has to name the file that could not be written.
        EXPECT_NE(app.diag().text.find(k.file), std::string::npos) << app.diag().text;
      }
      // The output string is checked even when the save fails, since the connection is made either
      // way.
      EXPECT_NE(o.text.find("SERVER=127.0.0.1;PORT=" + port + ";UID=alice;DATABASE=kvn;"), std::string::npos) << o.text;
      EXPECT_EQ(o.text.find("pw1"), std::string::npos) << o.text;
      EXPECT_EQ(app.catalog(), "kvn") << "connected";
      EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS) << app.all_diags();
      // Only a successful case wrote a file to read back.
      if (k.rc != SQL_SUCCESS) continue;
      const std::string saved = kvntest::read_file(k.file);
      // rfind with position 0 only matches at the start, so this checks that the file begins with
      // the [ODBC] section.
      EXPECT_EQ(saved.rfind("[ODBC]\n", 0), 0u) << saved;
      // The saved file keeps the output string's keys in the same order, one key=value per line,
      // without PWD.
      EXPECT_NE(saved.find("\nSERVER=127.0.0.1\nPORT=" + port + "\nUID=alice\nDATABASE=kvn\n"), std::string::npos)
          << saved;
      EXPECT_EQ(saved.find("pw1"), std::string::npos) << saved;
      EXPECT_EQ(saved.find("PWD"), std::string::npos) << saved;
    }
    // All three cases reached the peer, one each, including the one whose save failed.
    EXPECT_EQ(site.requests_seen(8), 3);
    kvntest::remove_tree(dir);
  });
}

// Not parameterized: it loads the trace build only, with tracing set up through extra lines in the
// data source.
TEST(DriverConnectTrace, ShowsTheCallButNeverThePassword) {
  in_child([&] {
    const std::string dir = kvntest::make_temp_dir("dctrace");
    PeerSite site({.extra_dsn_lines = "TraceFile=" + dir + "/odbc.trc\nTraceLevel=3\n"});
    ASSERT_TRUE(site.ready());
    {
      App app(KVN_DRIVER_TRACE_LIB);
      // The first call fails on a wrong password, and that password must not reach the trace even
      // though the call is traced.
      EXPECT_EQ(app.connect("DSN=kvnpeer;UID=alice;PWD=secret-pw").rc, SQL_ERROR);
      EXPECT_EQ(app.connect("DSN=kvnpeer;UID=alice;PWD=pw1;").rc, SQL_SUCCESS) << app.all_diags();
      EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
    }
    std::string all;
    // Every file in the directory is read, so the checks do not depend on which trace file the
    // driver wrote.
    for (const auto& e : std::filesystem::directory_iterator(dir)) all += kvntest::read_file(e.path().string());
    EXPECT_NE(all.find("[msdrv_driverconnect]"), std::string::npos) << all;
    EXPECT_NE(all.find("CALL CONNECT HOST(127.0.0.1)"), std::string::npos) << all;
    // The user is shown, and the password only as a mask.
    EXPECT_NE(all.find("USER(alice:********)"), std::string::npos) << all;
    EXPECT_NE(all.find("szConnStrOut:DSN=kvnpeer;"), std::string::npos) << all;
    EXPECT_EQ(all.find("secret-pw"), std::string::npos) << "the password stays out of the trace";
    EXPECT_EQ(all.find("pw1"), std::string::npos);
    kvntest::remove_tree(dir);
  });
}

class BrowseConnect : public testing::TestWithParam<Build> {};

TEST_P(BrowseConnect, AsksForWhatIsMissingThenConnectsWithTheFirstDataSource) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    // A data source that has neither login nor password asks for both, each key with its prompt
    // label and a question mark.
    Out o = app.browse("DSN=kvnpeer");
    EXPECT_EQ(o.rc, SQL_NEED_DATA) << app.all_diags();
    EXPECT_EQ(o.text, "UID:Login ID=?;PWD:Password=?;");
    EXPECT_EQ(o.len, static_cast<SQLSMALLINT>(o.text.size()));
    // The later data source name is ignored: the database stays the first one's.
    o = app.browse("DSN=kvnpeer_nodb;UID=alice");
    EXPECT_EQ(o.rc, SQL_NEED_DATA) << app.all_diags();
    EXPECT_EQ(o.text, "PWD:Password=?;");
    o = app.browse("PWD=pw1");
    ASSERT_EQ(o.rc, SQL_SUCCESS) << app.all_diags();
    // rfind with position 0 checks the prefix. The final string starts with the first data source
    // and holds no password.
    EXPECT_EQ(o.text.rfind("DSN=kvnpeer;", 0), 0u) << o.text;
    EXPECT_NE(o.text.find("DATABASE=kvn;"), std::string::npos) << o.text;
    EXPECT_EQ(o.text.find("pw1"), std::string::npos) << o.text;
    EXPECT_EQ(o.text.find("PWD"), std::string::npos) << o.text;
    EXPECT_EQ(app.catalog(), "kvn");
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS) << app.all_diags();
  });
}

TEST_P(BrowseConnect, MissingEntriesFollowTheDataSourceAndTheString) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    struct Case {
      const char* in;
      const char* out;
    };
    // The asks follow what the data source fills in and what the string adds. An unknown data
    // source asks for SERVER and PORT, the asterisk marking PORT as optional. An empty PWD= counts
    // as given, so the password is not asked for.
    const Case cases[] = {
        {"DSN=kvnpeer_nodb", "UID:Login ID=?;PWD:Password=?;DATABASE=?;"},
        {"DSN=nosuch;UID=alice", "SERVER=?;*PORT=?;PWD:Password=?;DATABASE=?;"},
        {"DSN=nosuch;SERVER=127.0.0.1;PWD=", "*PORT=?;UID:Login ID=?;DATABASE=?;"},
    };
    for (const Case& k : cases) {
      SCOPED_TRACE(k.in);
      Out o = app.browse(k.in);
      EXPECT_EQ(o.rc, SQL_NEED_DATA) << app.all_diags();
      EXPECT_EQ(o.text, k.out);
      // Disconnecting ends the dialogue.
      EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS) << app.all_diags();
    }
  });
}

// As ODBC allows, a dialogue may start with DRIVER= instead of a data source.
TEST_P(BrowseConnect, ADialogueMayStartWithTheDriverInsteadOfADataSource) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    // Naming only the driver asks for every key, in the same order the other cases use.
    Out o = app.browse("DRIVER={KVN Test Driver}");
    EXPECT_EQ(o.rc, SQL_NEED_DATA) << app.all_diags();
    EXPECT_EQ(o.text, "SERVER=?;*PORT=?;UID:Login ID=?;PWD:Password=?;DATABASE=?;");
    // SERVER, PORT and DATABASE given together leave only the login and password.
    o = app.browse("SERVER=127.0.0.1;PORT=" + std::to_string(site.peer().port()) + ";DATABASE=kvn");
    EXPECT_EQ(o.rc, SQL_NEED_DATA) << app.all_diags();
    EXPECT_EQ(o.text, "UID:Login ID=?;PWD:Password=?;");
    o = app.browse("UID=alice;PWD=pw1");
    ASSERT_EQ(o.rc, SQL_SUCCESS) << app.all_diags();
    EXPECT_EQ(o.text.rfind("DRIVER={KVN Test Driver};SERVER=127.0.0.1;", 0), 0u) << o.text;
    EXPECT_EQ(o.text.find("pw1"), std::string::npos) << o.text;
    EXPECT_EQ(app.catalog(), "kvn");
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS) << app.all_diags();
  });
}

TEST_P(BrowseConnect, TruncatedAskStaysNeedData) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    // A 5-byte buffer keeps the 4 bytes "UID:" and a terminator. The call still returns
    // SQL_NEED_DATA, posts 01004, and reports the whole ask's length.
    Out o = app.browse("DSN=kvnpeer_nodb", 5);
    EXPECT_EQ(o.rc, SQL_NEED_DATA);
    EXPECT_EQ(o.text, "UID:");
    EXPECT_EQ(o.len, static_cast<SQLSMALLINT>(std::string("UID:Login ID=?;PWD:Password=?;DATABASE=?;").size()));
    EXPECT_EQ(app.diag().state, "01004");
    // The wide form counts units.
    std::u16string in = u"UID=alice", buf(8, u'x');
    SQLSMALLINT len = -1;
    EXPECT_EQ(app.d.BrowseConnectW(app.dbc, (SQLWCHAR*)in.c_str(), SQL_NTS, (SQLWCHAR*)buf.data(), 8, &len),
              SQL_NEED_DATA);
    EXPECT_EQ(std::u16string(buf.c_str()), u"PWD:Pas");
    EXPECT_EQ(len, static_cast<SQLSMALLINT>(std::string("PWD:Password=?;DATABASE=?;").size()));
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
  });
}

TEST_P(BrowseConnect, FailuresAndDisconnectEndTheDialogue) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    // Without a data source or a driver, and no dialogue under way, the first call fails with
    // IM002.
    Out o = app.browse("UID=alice;PWD=pw1");
    EXPECT_EQ(o.rc, SQL_ERROR);
    EXPECT_EQ(app.diag().state, "IM002") << "no data source named, none under way";
    EXPECT_EQ(app.browse("DSN=kvnpeer").rc, SQL_NEED_DATA);
    // A wrong password fails with 08001, empties the output and ends the dialogue, so the next
    // step has nothing to continue.
    o = app.browse("UID=alice;PWD=nope");
    EXPECT_EQ(o.rc, SQL_ERROR);
    EXPECT_EQ(app.diag().state, "08001");
    EXPECT_EQ(o.text, "");
    EXPECT_EQ(o.len, 0);
    EXPECT_EQ(app.browse("UID=alice;PWD=pw1").rc, SQL_ERROR) << "the refused call ended the dialogue";
    EXPECT_EQ(app.diag().state, "IM002");
    EXPECT_EQ(app.browse("DSN=kvnpeer").rc, SQL_NEED_DATA);
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
    // Disconnecting also ends a dialogue, so the same step fails again.
    EXPECT_EQ(app.browse("UID=alice;PWD=pw1").rc, SQL_ERROR) << "disconnect ended the dialogue";
    // Nothing is connected, so a second disconnect fails with 08003.
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_ERROR);
    EXPECT_EQ(app.diag().state, "08003");
    // Neither the refused login nor the ended dialogues raised requests_seen(8) above zero.
    EXPECT_EQ(site.requests_seen(8), 0) << "the refused login went no further than the handshake";
  });
}

// Both suites run once per build, each named by build_name.
INSTANTIATE_TEST_SUITE_P(Builds, BrowseConnect, testing::ValuesIn(drvtest::builds()), drvtest::build_name);

INSTANTIATE_TEST_SUITE_P(Builds, DriverConnect, testing::ValuesIn(drvtest::builds()), drvtest::build_name);

}  // namespace drv_api_driverconnect_test
