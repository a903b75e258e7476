// Connecting through the driver's exports to the server peer, each build in a fresh child:
// connect and disconnect, the login refusal's text, a server that is not there or goes
// away, the connect reply's ERROR=, --WARNING-- and --ERROR-- forms, the argument checks,
// the catalog attribute and the commit exchange.
#include <signal.h>

#include <filesystem>
#include <fstream>
#include <functional>
#include <vector>

#include "drv_peer_site.h"
#include "drv_test_support.h"

namespace drv_api_connect_test {

using drvtest::Build;
using drvtest::Driver;
using drvtest::in_child;
using drvtest::PeerSite;
using drvtest::PeerSiteOptions;

// The entries a connecting application calls, beside those LoginDriver binds.
struct ConnDriver : drvtest::LoginDriver {
  // The two entries these cases need beyond those LoginDriver binds. Both stay null if the library
  // did not load.
  SQLRETURN (*EndTran)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT) = nullptr;
  SQLRETURN (*SetConnectAttr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;

  explicit ConnDriver(const std::string& path) : LoginDriver(path) {
    if (!lib) return;
    bind(EndTran, "SQLEndTran");
    bind(SetConnectAttr, "SQLSetConnectAttr");
  }
};

// The connection of one loaded build, with the calls these cases make.
struct App : drvtest::ConnApp<ConnDriver> {
  using ConnApp::ConnApp;
  // Every argument is passed with SQL_NTS; the defaults are the peer's data source and a login it
  // accepts.
  SQLRETURN connect(const char* dsn = "kvnpeer", const char* uid = "alice", const char* pwd = "pw1") {
    return d.Connect(dbc, (SQLCHAR*)dsn, SQL_NTS, (SQLCHAR*)uid, SQL_NTS, (SQLCHAR*)pwd, SQL_NTS);
  }
  SQLUINTEGER int_attr(SQLINTEGER attr) {
    // Starts from 12345 so that a call which writes nothing shows up as a wrong value. A failed
    // call also prints every diagnostic record of the connection.
    SQLUINTEGER v = 12345;
    SQLINTEGER len = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(d.GetConnectAttr(dbc, attr, &v, sizeof v, &len))) << all_diags();
    return v;
  }
};

class Connect : public testing::TestWithParam<Build> {};

TEST_P(Connect, ConnectsToThePeerAndDisconnects) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    // Each connect in this test goes to the same handle, and the peer's log is read afterwards.
    ASSERT_EQ(app.connect(), SQL_SUCCESS) << app.all_diags();
    EXPECT_EQ(app.catalog(), "kvn");
    EXPECT_EQ(app.int_attr(SQL_ATTR_CONNECTION_DEAD), static_cast<SQLUINTEGER>(SQL_CD_FALSE));
    // A second connect on a connected handle fails with 08002 and leaves the first session in
    // place, as the checks that follow still see it connected.
    EXPECT_EQ(app.connect(), SQL_ERROR) << "already connected";
    EXPECT_EQ(app.diag().state, "08002");
    // A connection that is still connected cannot be freed.
    EXPECT_EQ(app.d.FreeHandle(SQL_HANDLE_DBC, app.dbc), SQL_ERROR) << "a connected connection is not freed";
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS) << app.all_diags();
    // After the disconnect the same handle reads as dead.
    EXPECT_EQ(app.int_attr(SQL_ATTR_CONNECTION_DEAD), static_cast<SQLUINTEGER>(SQL_CD_TRUE));
    // A disconnect with nothing connected is refused with 08003.
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_ERROR);
    EXPECT_EQ(app.diag().state, "08003");
    EXPECT_TRUE(site.log_has("connected user=alice catalog kvn")) << site.peer().log_text();
    EXPECT_TRUE(site.log_has("disconnected"));
    EXPECT_TRUE(site.log_has("close notice"));
    // The connection information carries no credential.
    EXPECT_TRUE(site.log_has("info=LANGUAGE="));
    // The peer's log must not contain the password given at the connect.
    EXPECT_EQ(site.peer().log_text().find("pw1"), std::string::npos);
    // A second connect of the same handle opens a new session.
    ASSERT_EQ(app.connect(), SQL_SUCCESS) << app.all_diags();
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
  });
}

TEST_P(Connect, WideConnectTakesUtf16Arguments) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    std::u16string dsn = u"kvnpeer", uid = u"alice", pwd = u"pw1";
    // The login is given as 5, its length in characters, while the other arguments use SQL_NTS, so
    // both ways of sizing a wide argument are exercised.
    EXPECT_EQ(app.d.ConnectW(app.dbc, (SQLWCHAR*)dsn.c_str(), SQL_NTS, (SQLWCHAR*)uid.c_str(),
                             static_cast<SQLSMALLINT>(uid.size()), (SQLWCHAR*)pwd.c_str(), SQL_NTS),
              SQL_SUCCESS)
        << app.all_diags();
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
  });
}

TEST_P(Connect, RefusedLoginCarriesTheRefusalText) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    // A wrong password and an empty one are both refused with 08001 and carry the peer's refusal
    // text.
    for (const char* pwd : {"wrong", ""}) {
      EXPECT_EQ(app.connect("kvnpeer", "alice", pwd), SQL_ERROR);
      drvtest::Diag r = app.diag();
      EXPECT_EQ(r.state, "08001");
      EXPECT_NE(r.text.find("login refused: the user name or the password is not valid"), std::string::npos) << r.text;
    }
    // After the refused connects the handle holds no session.
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_ERROR) << "nothing is connected";
    EXPECT_EQ(app.diag().state, "08003");
  });
}

TEST_P(Connect, ServerNotListeningIsAConnectFailureWithTheNetworkText) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    // The peer is stopped before the driver is loaded, so the connect finds nothing listening on
    // its port.
    site.peer().stop(SIGTERM);
    App app(GetParam().path);
    EXPECT_EQ(app.connect(), SQL_ERROR);
    drvtest::Diag r = app.diag();
    EXPECT_EQ(r.state, "08001");
    // The text must be longer than the driver's own prefix, so some reason follows it.
    EXPECT_GT(r.text.size(), sizeof drvtest::kPrefix) << "the network client's reason follows";
  });
}

TEST_P(Connect, ServerGoneAfterConnectIsACommunicationFailure) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    ASSERT_EQ(app.connect(), SQL_SUCCESS) << app.all_diags();
    // The peer is killed without a close, so the driver learns of it only through the calls that
    // follow.
    site.peer().stop(SIGKILL);
    EXPECT_EQ(app.int_attr(SQL_ATTR_CONNECTION_DEAD), static_cast<SQLUINTEGER>(SQL_CD_TRUE));
    // The catalog change needs the server and fails with 08S01, and the read-back still gives kvn.
    EXPECT_EQ(app.d.SetConnectAttr(app.dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "sales", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(app.diag().state, "08S01");
    EXPECT_EQ(app.catalog(), "kvn") << "a failed change keeps the catalog";
    // The disconnect completes locally with 01002, and the handle is unconnected after it.
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(app.diag().state, "01002") << "completed without the server";
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_ERROR) << "the connection ended all the same";
    EXPECT_EQ(app.diag().state, "08003");
  });
}

TEST_P(Connect, ReplyLinesOfTheServerBecomeDiagnostics) {
  // Each case holds one peer fault switch, the connect's expected return, the first record's state
  // and text, and whether a session remains.
  struct Case {
    const char* fault;
    SQLRETURN rc;
    const char* state;
    const char* text;
    bool connected;
  };
  const Case cases[] = {
      {"connect_error", SQL_ERROR, "08001", "the server does not accept connections now", false},
      {"connect_warning", SQL_SUCCESS_WITH_INFO, "01000", "the server runs in maintenance mode", true},
      {"connect_error_line", SQL_ERROR, "08001", "the server refuses this client", false},
      {"connect_warning,connect_error_line", SQL_ERROR, "01000", "the server runs in maintenance mode", false},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fault);
    // Each case gets its own child and a peer started with that fault.
    in_child([&] {
      PeerSite site({.peer_args = {"--fault", k.fault}});
      ASSERT_TRUE(site.ready());
      App app(GetParam().path);
      EXPECT_EQ(app.connect(), k.rc) << app.all_diags();
      drvtest::Diag r = app.diag();
      EXPECT_EQ(r.state, k.state);
      // The text is compared whole: the driver's prefix followed by the server's words.
      EXPECT_EQ(r.text, std::string(drvtest::kPrefix) + k.text);
      // A disconnect succeeds only where the connect left a session.
      EXPECT_EQ(app.d.Disconnect(app.dbc), k.connected ? SQL_SUCCESS : SQL_ERROR) << app.all_diags();
    });
  }
}

TEST_P(Connect, BrokenConnectExchangesLeaveTheConnectionUnconnected) {
  struct Case {
    const char* fault;
    const char* state;
  };
  const Case cases[] = {
      {"ack_status_negative", "08001"},  // the server refuses the connect in its acknowledgement
      {"silence_reply", "08001"},        // no reply within TIMEOUT_NORMAL
      {"empty_reply", "08S01"},          // a reply without a body
      {"short_reply", "08S01"},          // the version text, and the reply ends before its words
      {"reset_reply", "08001"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.fault);
    in_child([&] {
      // TIMEOUT_NORMAL is set to 1 so that the silent-reply case ends without a long wait.
      PeerSite site({.peer_args = {"--fault", k.fault}, .timeout_normal = "1"});
      ASSERT_TRUE(site.ready());
      App app(GetParam().path);
      EXPECT_EQ(app.connect(), SQL_ERROR);
      EXPECT_EQ(app.diag().state, k.state) << app.all_diags();
      // Whatever the failure, nothing is connected afterwards.
      EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_ERROR);
      EXPECT_EQ(app.diag().state, "08003");
    });
  }
}

TEST_P(Connect, ArgumentsOutOfRangeAreRefusedBeforeAnyTraffic) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    // The limit cases: a 33-byte login given with its length 33 and a 32-byte login given with
    // SQL_NTS are both over the 31-byte limit, and so is a 32-byte password.
    const std::string dsn300(300, 'd'), login33(33, 'u'), login32(32, 'u'), pwd32(32, 'p');
    struct Case {
      const char* what;
      const std::string dsn;
      SQLSMALLINT dsn_len;
      const std::string uid;
      SQLSMALLINT uid_len;
      const std::string pwd;
      SQLSMALLINT pwd_len;
      const char* state;
      // Cases without a message text leave this empty, which find matches at position 0, so only
      // the cases that name a text check it.
      const char* names = "";  // an over-long value's message names its field and limit
    };
    // Each case sizes its arguments either with an explicit length or with SQL_NTS, so both paths
    // reach the length checks.
    const Case cases[] = {
        {"data source name of 300 bytes", dsn300, 300, "alice", SQL_NTS, "pw1", SQL_NTS, "HY090"},
        {"login of 33 bytes", "kvnpeer", SQL_NTS, login33, 33, "pw1", SQL_NTS, "HY090",
         "login (UID) is longer than its limit of 31 bytes"},
        {"login of 32 bytes, terminated", "kvnpeer", SQL_NTS, login32, SQL_NTS, "pw1", SQL_NTS, "HY090",
         "login (UID) is longer than its limit of 31 bytes"},
        {"password of 32 bytes", "kvnpeer", SQL_NTS, "alice", SQL_NTS, pwd32, 32, "HY090",
         "password (PWD) is longer than its limit of 31 bytes"},
        {"negative login length", "kvnpeer", SQL_NTS, "alice", -7, "pw1", SQL_NTS, "HY090"},
        {"unknown data source", "nosuch", SQL_NTS, "alice", SQL_NTS, "pw1", SQL_NTS, "IM002"},
        {"data source without a database", "kvnpeer_nodb", SQL_NTS, "alice", SQL_NTS, "pw1", SQL_NTS, "08001"},
        {"empty login", "kvnpeer", SQL_NTS, "", SQL_NTS, "pw1", SQL_NTS, "08001"},
    };
    // All cases share one connection handle; each must fail before the next one starts.
    for (const Case& k : cases) {
      EXPECT_EQ(app.d.Connect(app.dbc, (SQLCHAR*)k.dsn.c_str(), k.dsn_len, (SQLCHAR*)k.uid.c_str(), k.uid_len,
                              (SQLCHAR*)k.pwd.c_str(), k.pwd_len),
                SQL_ERROR)
          << k.what;
      // Only the first diagnostic record is checked for the state and the field's name.
      const drvtest::Diag d = app.diag();
      EXPECT_EQ(d.state, k.state) << k.what << ": " << app.all_diags();
      EXPECT_NE(d.text.find(k.names), std::string::npos) << k.what << ": " << d.text;
    }
    // Checked after all the cases, so a connect request sent by any of them would show up here.
    EXPECT_EQ(site.requests_seen(8), 0) << "no connect request reached the server";
    // The initialisation connection opens no session at all.
    EXPECT_EQ(app.connect("KVN_INIT_CONNECTION", "", ""), SQL_SUCCESS);
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
    EXPECT_FALSE(site.log_has("session accepted", 200));
  });
}

TEST_P(Connect, CurrentCatalogChangesOnTheServer) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    ASSERT_EQ(app.connect(), SQL_SUCCESS) << app.all_diags();
    // The catalog name is given inside single quotes.
    EXPECT_EQ(app.d.SetConnectAttr(app.dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "'sales'", SQL_NTS), SQL_SUCCESS)
        << app.all_diags();
    EXPECT_EQ(app.catalog(), "'sales'") << "the connection keeps the name as given";
    EXPECT_TRUE(site.log_has("catalog sales autocommit on")) << "the quotes are not sent";
    // Only a matched pair of quotes is taken off: "'saless" is not the catalog "sales".
    EXPECT_EQ(app.d.SetConnectAttr(app.dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "'saless", SQL_NTS), SQL_ERROR);
    // The failed change leaves the previous name in place.
    EXPECT_EQ(app.catalog(), "'sales'");
    EXPECT_EQ(app.d.SetConnectAttr(app.dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "nosuch", SQL_NTS), SQL_ERROR);
    drvtest::Diag r = app.diag();
    EXPECT_EQ(r.state, "3D000");
    EXPECT_NE(r.text.find("catalog 'nosuch' does not exist"), std::string::npos) << r.text;
    // The refused catalog must not create a file on the peer's side.
    EXPECT_FALSE(std::ifstream(site.catalog_file("nosuch")).good()) << "the server made no file";
    // A relative path given as the catalog name is refused as well.
    EXPECT_EQ(app.d.SetConnectAttr(app.dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "../kvn", SQL_NTS), SQL_ERROR);
    // Switching autocommit off sends the catalog again with the new setting, as the peer's log
    // line shows.
    EXPECT_EQ(app.d.SetConnectAttr(app.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS)
        << app.all_diags();
    EXPECT_TRUE(site.log_has("catalog sales autocommit off"));
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS) << app.all_diags();
  });
}

// SQL_ATTR_CURRENT_CATALOG set before connecting is kept and the session opens in it, for
// every connect function; one the server does not have fails the connect, naming it.
TEST_P(Connect, CatalogSetBeforeTheConnectIsTheSessionsCatalog) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    // The three connect functions, each called in turn on the same handle and each put through the
    // whole sequence below.
    const std::function<SQLRETURN()> ways[] = {
        [&] { return app.connect(); },
        [&] {
          SQLSMALLINT len = 0;
          // No output buffer is given; only the return value is checked.
          return app.d.DriverConnect(app.dbc, nullptr, (SQLCHAR*)"DSN=kvnpeer;UID=alice;PWD=pw1", SQL_NTS, nullptr, 0,
                                     &len, SQL_DRIVER_NOPROMPT);
        },
        [&] {
          SQLSMALLINT len = 0;
          return app.d.BrowseConnect(app.dbc, (SQLCHAR*)"DSN=kvnpeer;UID=alice;PWD=pw1", SQL_NTS, nullptr, 0, &len);
        },
    };
    int way = 0;
    for (const auto& connect : ways) {
      SCOPED_TRACE("connect function " + std::to_string(way++));
      // The attribute is accepted while unconnected and can be read back before any traffic.
      ASSERT_EQ(app.d.SetConnectAttr(app.dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "sales", SQL_NTS), SQL_SUCCESS)
          << app.all_diags();
      EXPECT_EQ(app.catalog(), "sales") << "read back before the connect";
      ASSERT_EQ(connect(), SQL_SUCCESS) << app.all_diags();
      EXPECT_EQ(app.catalog(), "sales");
      EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS) << app.all_diags();
      // Used once: the next connect starts in the data source's database.
      ASSERT_EQ(connect(), SQL_SUCCESS) << app.all_diags();
      // The catalog is back to the data source's database, kvn.
      EXPECT_EQ(app.catalog(), "kvn");
      EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS) << app.all_diags();

      // An unknown catalog is accepted while unconnected; only the connect finds out that it does
      // not exist.
      ASSERT_EQ(app.d.SetConnectAttr(app.dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "nosuch", SQL_NTS), SQL_SUCCESS);
      // The connect fails, and the records it leaves are read through all_diags.
      EXPECT_EQ(connect(), SQL_ERROR);
      const std::string all = app.all_diags();
      // The first record is the server's 3D000, and the driver's own 08001 record naming the
      // catalog follows it.
      EXPECT_EQ(all.substr(0, 6), "3D000 ") << "the server's refusal: " << all;
      EXPECT_NE(all.find("08001 [DRAVOLT][ODBC LIB/DLL] The catalog 'nosuch' set before the connect"),
                std::string::npos)
          << all;
      EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_ERROR) << "nothing stays connected";
      EXPECT_EQ(app.diag().state, "08003");
      // Set again to a catalog that is there, the connect goes through.
      ASSERT_EQ(app.d.SetConnectAttr(app.dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "kvn", SQL_NTS), SQL_SUCCESS);
      // With an existing catalog set, the same handle connects again.
      ASSERT_EQ(connect(), SQL_SUCCESS) << app.all_diags();
      EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
    }
    // The peer's log confirms the session entered sales with autocommit on.
    EXPECT_TRUE(site.log_has("catalog sales autocommit on"));
    EXPECT_TRUE(site.log_has("disconnected"));
  });
}

// Entering the catalog ends the connect functions alike: an exchange lost while entering it,
// or a database the server lacks, fails the connect and nothing stays connected, except that
// SQLConnect keeps a session whose data source database was refused, with 01000; the handle
// connects again afterwards.
TEST_P(Connect, ACatalogThatCannotBeEnteredFailsTheConnect) {
  struct Case {
    const char* what;
    const char* dsn;
    const char* login;     // fault_...: the peer's fault switches for this login
    const char* state;     // the first record
    const char* text;      // a record that must be there, or nullptr
    const char* not_text;  // a record that must not be there, or nullptr
    bool lacks;            // the server refused the database (not the exchange lost)
  };
  const Case cases[] = {
      {"database the server lacks", "kvnpeer_lack", "alice", "3D000",
       "08001 [DRAVOLT][ODBC LIB/DLL] The current catalog (database) could not be set: nosuch", nullptr, true},
      // Request 0 is the connect, 1 the catalog change.
      {"exchange lost entering the catalog", "kvnpeer", "fault_close_request@1", "08S01", nullptr, "could not be set",
       false},
  };
  in_child([&] {
    PeerSite site({.peer_args = {"--fault-logins"}});
    ASSERT_TRUE(site.ready());
    // The extra data source points at the running peer with Database=nosuch. It is appended to the
    // site's odbc.ini before the driver is loaded.
    std::ofstream(site.odbc_ini(), std::ios::app)
        << "\n[kvnpeer_lack]\nServer=127.0.0.1\nPort=" << site.peer().port() << "\nDatabase=nosuch\n";
    App app(GetParam().path);
    for (const Case& c : cases) {
      // The same data source and login, written as a connection string for the other two connect
      // functions.
      const std::string string = std::string("DSN=") + c.dsn + ";UID=" + c.login + ";PWD=pw1";
      const std::function<SQLRETURN()> ways[] = {
          [&] { return app.connect(c.dsn, c.login); },
          [&] {
            SQLSMALLINT len = 0;
            return app.d.DriverConnect(app.dbc, nullptr, (SQLCHAR*)string.c_str(), SQL_NTS, nullptr, 0, &len,
                                       SQL_DRIVER_NOPROMPT);
          },
          [&] {
            SQLSMALLINT len = 0;
            return app.d.BrowseConnect(app.dbc, (SQLCHAR*)string.c_str(), SQL_NTS, nullptr, 0, &len);
          },
      };
      int way = 0;
      for (const auto& connect : ways) {
        SCOPED_TRACE(std::string(c.what) + ", connect function " + std::to_string(way));
        // SQLConnect alone keeps a session whose data source database the server refused,
        // and says so with a warning naming the database: no error record under a success.
        if (way++ == 0 && c.lacks) {
          EXPECT_EQ(connect(), SQL_SUCCESS_WITH_INFO);
          const std::string all = app.all_diags();
          // rfind from position 0 tests that the first record starts with this warning, with
          // further text after its ": ".
          EXPECT_EQ(
              all.rfind("01000 [DRAVOLT][ODBC LIB/DLL] The current catalog (database) could not be set: nosuch: ", 0),
              0u)
              << all;
          EXPECT_EQ(all.find("3D000"), std::string::npos) << all;
          // The session stays but has no catalog, so the read-back gives an empty name.
          EXPECT_EQ(app.catalog(), "");
          EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS) << app.all_diags();
          continue;
        }
        // Every other combination of case and function must fail the connect outright.
        EXPECT_EQ(connect(), SQL_ERROR);
        const std::string all = app.all_diags();
        // The first record's state followed by a space, as all_diags writes each record.
        EXPECT_EQ(all.substr(0, 6), std::string(c.state) + " ") << all;
        // The database case names the catalog in the driver's 08001 record; the lost-exchange case
        // must not carry that record.
        if (c.text) EXPECT_NE(all.find(c.text), std::string::npos) << all;
        if (c.not_text) EXPECT_EQ(all.find(c.not_text), std::string::npos) << all;
        EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_ERROR) << "nothing stays connected";
        EXPECT_EQ(app.diag().state, "08003");
        // A plain connect to kvnpeer as alice then succeeds, so the failure left the handle
        // reusable.
        ASSERT_EQ(app.connect(), SQL_SUCCESS) << app.all_diags();
        EXPECT_EQ(app.catalog(), "kvn");
        EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS) << app.all_diags();
      }
    }
  });
}

// A codeset translation that cannot be had refuses the connect and says which codeset and
// which plug-in file; a translated connection refuses a codeset it cannot translate to and
// keeps its own.
TEST_P(Connect, ACodesetThatCannotBeTranslatedRefusesTheConnect) {
  struct Case {
    const char* what;
    const char* codeset;
    bool remove_plugins;
    SQLRETURN rc;
    std::vector<std::string> texts;
  };
  const Case cases[] = {
      {"unknown name", "NOSUCH", false, SQL_ERROR, {"'NOSUCH'"}},
      {"plug-ins missing", "LATIN1", true, SQL_ERROR, {"LATIN1", "UTF8", "nls/translate/", ".so"}},
      {"translated", "LATIN1", false, SQL_SUCCESS, {}},
      {"the server's own", "utf8", true, SQL_SUCCESS, {}},
  };
  // Each case runs in its own child with a fresh site, so the plug-ins removed in one case are
  // back for the next.
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    in_child([&] {
      PeerSite site;
      ASSERT_TRUE(site.ready());
      // Removes every file whose name starts with xlat_ from the site's translate directory,
      // leaving the codesets without their plug-ins.
      if (k.remove_plugins)
        for (const auto& e : std::filesystem::directory_iterator(site.dir().nls() + "translate"))
          if (e.path().filename().string().rfind("xlat_", 0) == 0) std::filesystem::remove(e.path());
      App app(GetParam().path);
      // The codeset is set before the connect through attribute 1003.
      ASSERT_EQ(app.d.SetConnectAttr(app.dbc, 1003, (SQLPOINTER)k.codeset, SQL_NTS), SQL_SUCCESS);
      EXPECT_EQ(app.connect(), k.rc) << app.all_diags();
      if (k.rc == SQL_SUCCESS) {
        // On a connected handle, a name that cannot be translated is refused with HY024.
        EXPECT_EQ(app.d.SetConnectAttr(app.dbc, 1003, (SQLPOINTER) "NOSUCH", SQL_NTS), SQL_ERROR);
        EXPECT_EQ(app.diag().state, "HY024");
        char now[64] = {0};
        SQLINTEGER len = 0;
        EXPECT_EQ(app.d.GetConnectAttr(app.dbc, 1003, now, sizeof now, &len), SQL_SUCCESS);
        // The read-back still gives the codeset set before the connect.
        EXPECT_STREQ(now, k.codeset) << "the connection keeps its codeset";
        EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS) << app.all_diags();
        return;
      }
      const drvtest::Diag r = app.diag();
      // A refused codeset fails the connect with 08001.
      EXPECT_EQ(r.state, "08001");
      // Each expected fragment must be in the first record's text; for example, the
      // missing-plug-in case names LATIN1, UTF8 and a path under nls/translate/ ending in .so.
      for (const auto& t : k.texts) EXPECT_NE(r.text.find(t), std::string::npos) << t << " in " << r.text;
      EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_ERROR) << "nothing stays connected";
      // The session opened for the connect was closed again.
      EXPECT_TRUE(site.log_has("close notice")) << "the session was closed";
    });
  }
}

// SQL_ATTR_PACKET_SIZE set before the connect is the connection's, not the data source's.
TEST_P(Connect, PacketSizeSetBeforeTheConnectIsKept) {
  in_child([&] {
    PeerSite site({.extra_dsn_lines = "PACKET_SIZE=2048\n"});
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    ASSERT_EQ(app.connect(), SQL_SUCCESS) << app.all_diags();
    // With no set, the packet size is the data source's PACKET_SIZE of 2048.
    EXPECT_EQ(app.int_attr(SQL_ATTR_PACKET_SIZE), 2048u) << "the data source's without a set";
    ASSERT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
    // Set while unconnected, 8192 is kept even though the call returns SQL_SUCCESS_WITH_INFO; the
    // next connect uses it instead of the data source's 2048.
    EXPECT_EQ(app.d.SetConnectAttr(app.dbc, SQL_ATTR_PACKET_SIZE, (SQLPOINTER)8192, 0), SQL_SUCCESS_WITH_INFO);
    ASSERT_EQ(app.connect(), SQL_SUCCESS) << app.all_diags();
    EXPECT_EQ(app.int_attr(SQL_ATTR_PACKET_SIZE), 8192u);
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
  });
}

TEST_P(Connect, EndTranWithoutAnOpenTransactionSendsNothing) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    ASSERT_EQ(app.connect(), SQL_SUCCESS) << app.all_diags();
    // With autocommit off and no statement run, no transaction has begun, so commit and rollback
    // have nothing to send.
    ASSERT_EQ(app.d.SetConnectAttr(app.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
    EXPECT_EQ(app.d.EndTran(SQL_HANDLE_DBC, app.dbc, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(app.d.EndTran(SQL_HANDLE_ENV, app.env, SQL_ROLLBACK), SQL_SUCCESS);
    // 2 is neither SQL_COMMIT (0) nor SQL_ROLLBACK (1), so it is refused with HY012, for the
    // connection and the environment alike.
    EXPECT_EQ(app.d.EndTran(SQL_HANDLE_DBC, app.dbc, 2), SQL_ERROR);
    EXPECT_EQ(app.diag().state, "HY012");
    EXPECT_EQ(app.d.EndTran(SQL_HANDLE_ENV, app.env, 2), SQL_ERROR);
    EXPECT_EQ(drvtest::diag_rec(app.d, SQL_HANDLE_ENV, app.env).state, "HY012");
    // The handle must be of the kind named.
    EXPECT_EQ(app.d.EndTran(SQL_HANDLE_ENV, app.dbc, SQL_COMMIT), SQL_INVALID_HANDLE);
    EXPECT_EQ(app.d.EndTran(SQL_HANDLE_STMT, app.dbc, SQL_COMMIT), SQL_INVALID_HANDLE);
    EXPECT_EQ(app.d.EndTran(SQL_HANDLE_DBC, nullptr, SQL_COMMIT), SQL_INVALID_HANDLE);
    // None of the calls above may have reached the peer.
    EXPECT_EQ(site.requests_seen(11), 0);
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
  });
}

TEST_P(Connect, FreeingTheEnvironmentDisconnectsItsConnections) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    ASSERT_EQ(app.connect(), SQL_SUCCESS) << app.all_diags();
    // Freeing the environment while its connection is connected succeeds and disconnects that
    // connection, as the peer's log shows.
    EXPECT_EQ(app.d.FreeHandle(SQL_HANDLE_ENV, app.env), SQL_SUCCESS);
    // Both handles went away with the environment, so they are cleared here.
    app.env = app.dbc = nullptr;
    EXPECT_TRUE(site.log_has("disconnected"));
    EXPECT_TRUE(site.log_has("close notice"));
  });
}

// A plain TEST rather than a parameterised one: it runs on the trace build only, at level 3.
TEST(ConnectTrace, ShowsTheConnectButNeverThePassword) {
  in_child([&] {
    const std::string dir = kvntest::make_temp_dir("trace");
    PeerSite site({.extra_dsn_lines = "TraceFile=" + dir + "/odbc.trc\nTraceLevel=3\n"});
    ASSERT_TRUE(site.ready());
    {
      App app(KVN_DRIVER_TRACE_LIB);
      ASSERT_EQ(app.connect("kvnpeer", "alice", "secret-pw"), SQL_ERROR) << "wrong password";
      // The peer accepts bob with an empty password.
      ASSERT_EQ(app.connect("kvnpeer", "bob", ""), SQL_SUCCESS) << app.all_diags();
      EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
    }
    std::string all;
    // Every file in the directory is joined, whatever its name.
    for (const auto& e : std::filesystem::directory_iterator(dir)) all += kvntest::read_file(e.path().string());
    EXPECT_NE(all.find("[connect_open_session]"), std::string::npos) << all;
    // The connect's catalog change goes through the attribute core, under its own name.
    EXPECT_NE(all.find("[msdrv_set_conattr]\n"), std::string::npos) << all;
    EXPECT_NE(all.find("[msdrv_set_conattr]RETCODE="), std::string::npos) << all;
    // The connect's trace line carries the login and the server address.
    EXPECT_NE(all.find("UID(bob)SERVER(127.0.0.1)"), std::string::npos) << all;
    // The refused password must not appear, even though the failed connect was traced as well.
    EXPECT_EQ(all.find("secret-pw"), std::string::npos) << "the password stays out of the trace";
    kvntest::remove_tree(dir);
  });
}

// A data source that is not found fails the connect with IM002 naming it and where it was
// looked for (the kit's odbc.ini, told apart when it is no regular file, then unixODBC's),
// by SQLConnect and by SQLDriverConnect without a dialog alike.
TEST_P(Connect, ADataSourceNotFoundIsNamedWithWhereItWasLookedFor) {
  struct Case {
    const char* what;
    bool ini_is_directory;
    std::string said;  // after "The data source missing is not found"
  };
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    const Case cases[] = {
        {"the kit's odbc.ini a file", false, " in " + site.odbc_ini() + " nor in unixODBC's odbc.ini files"},
        {"the kit's odbc.ini a directory", true, ": the odbc.ini file " + site.odbc_ini() + " is not a regular file"},
    };
    for (const Case& c : cases) {
      // The second case turns the kit's odbc.ini into a directory. It has to run last, because the
      // file is not restored afterwards.
      if (c.ini_is_directory) {
        std::filesystem::remove(site.odbc_ini());
        std::filesystem::create_directory(site.odbc_ini());
      }
      for (bool driver_connect : {false, true}) {
        SCOPED_TRACE(std::string(c.what) + (driver_connect ? ", SQLDriverConnect" : ", SQLConnect"));
        // A new App for each connect function, so each starts with no diagnostics.
        App app(GetParam().path);
        SQLSMALLINT len = 0;
        // DriverConnect is called without a dialog and with no output buffer, so the lookup fails
        // in the same way as for SQLConnect.
        const SQLRETURN rc = driver_connect
                                 ? app.d.DriverConnect(app.dbc, nullptr, (SQLCHAR*)"DSN=missing;UID=alice;PWD=pw1",
                                                       SQL_NTS, nullptr, 0, &len, SQL_DRIVER_NOPROMPT)
                                 : app.connect("missing", "alice");
        EXPECT_EQ(rc, SQL_ERROR);
        const std::string all = app.all_diags();
        // The whole diagnostic text is compared, so exactly one record with this text is expected.
        EXPECT_EQ(all, "IM002 [DRAVOLT][ODBC LIB/DLL] The data source missing is not found" + c.said + "\n");
      }
    }
  });
}

INSTANTIATE_TEST_SUITE_P(Builds, Connect, testing::ValuesIn(drvtest::builds()), drvtest::build_name);

}  // namespace drv_api_connect_test
