// Connecting through unixODBC to the server peer, as applications do: a data source in a
// private odbc.ini names the driver of a private odbcinst.ini; SQLConnect from a narrow and
// from a wide application; the login refusal; isql connecting; what is set before the
// connect, a pooled connection, the login time-out, an untrusted ./odbc.ini and a codeset
// that cannot be translated.
#if defined(__SANITIZE_ADDRESS__)
#include <sanitizer/lsan_interface.h>
#endif
#include <arpa/inet.h>
#include <netinet/in.h>
#include <sqlite3.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cstdio>
#include <string>
#include <vector>

#include "dm_site.h"

namespace dm_connect_test {

using namespace dmtest;

enum class Way { Connect, ConnectW };

// One application connect, a test of the connection, and the disconnect.
void connect_and_disconnect(Way way) {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  SQLRETURN rc = SQL_ERROR;
  switch (way) {
    case Way::Connect:
      rc = SQLConnect(dbc, (SQLCHAR*)"kvn_dsn", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS);
      break;
    case Way::ConnectW: {
      std::u16string d = wide("kvn_dsn"), u = wide("alice"), p = wide("pw1");
      rc =
          SQLConnectW(dbc, (SQLWCHAR*)d.c_str(), SQL_NTS, (SQLWCHAR*)u.c_str(), SQL_NTS, (SQLWCHAR*)p.c_str(), SQL_NTS);
      break;
    }
  }
  EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diags(SQL_HANDLE_DBC, dbc);
  if (SQL_SUCCEEDED(rc)) {
    SQLUINTEGER dead = 99;
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_FALSE));
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

class DriverManagerConnect : public testing::TestWithParam<Build> {};

TEST_P(DriverManagerConnect, NarrowAndWideApplicationsConnectWithADataSource) {
  const struct {
    Way way;
    const char* name;
  } ways[] = {{Way::Connect, "SQLConnect"}, {Way::ConnectW, "SQLConnectW"}};
  for (const auto& w : ways) {
    SCOPED_TRACE(w.name);
    auto r = kvntest::run_in_child([&] {
      Site site(GetParam().path);
      if (!site.ready()) return 2;
      connect_and_disconnect(w.way);
      bool seen = peertest::wait_for_log(
          site.peer(), [](const peertest::LogLine& l) { return l.kind == 'N' && l.text == "close notice"; });
      EXPECT_TRUE(seen) << site.peer().log_text();
      return testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
}

TEST_P(DriverManagerConnect, WrongPasswordReachesTheApplicationAsTheLoginRefusal) {
  auto r = kvntest::run_in_child([&] {
    Site site(GetParam().path);
    if (!site.ready()) return 2;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    dmtest::alloc_env_dbc(&env, &dbc);
    EXPECT_EQ(SQLConnect(dbc, (SQLCHAR*)"kvn_dsn", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"nope", SQL_NTS),
              SQL_ERROR);
    std::string d = diags(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(d.rfind("08001 ", 0), 0u) << d;
    EXPECT_NE(d.find("login refused: the user name or the password is not valid"), std::string::npos) << d;
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// isql, unixODBC's console tool, connects and says so. A Driver Manager loads only drivers
// of its own width: the machine's one isql serves the build of that width (Debian installs
// unixODBC's tools for one architecture; the x86 build's applications are the e2e tests).
TEST_P(DriverManagerConnect, IsqlConnects) {
  const int bits = isql_bits();
  if (bits != 0 && bits != static_cast<int>(sizeof(void*) * 8))
    GTEST_SKIP() << "isql on this machine is " << bits << "-bit; it cannot load this " << sizeof(void*) * 8
                 << "-bit driver";
  auto r = kvntest::run_in_child([&] {
    Site site(GetParam().path);
    if (!site.ready()) return 2;
    FILE* p = popen((sanitizer_preload() + "isql -v kvn_dsn alice pw1 < /dev/null 2>&1").c_str(), "r");
    if (!p) return 3;
    std::string out;
    char buf[512];
    size_t n;
    while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
    int status = pclose(p);
    EXPECT_NE(out.find("Connected!"), std::string::npos) << out;
    EXPECT_EQ(status, 0) << out;
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// How an application connects, by SQLConnect or SQLDriverConnect with the data source.
SQLRETURN connect_by(bool driver_connect, SQLHDBC dbc, const std::string& more = "") {
  if (!driver_connect)
    return SQLConnect(dbc, (SQLCHAR*)"kvn_dsn", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS);
  const std::string in = "DSN=kvn_dsn;UID=alice;PWD=pw1" + more;
  SQLCHAR out[512];
  SQLSMALLINT len = 0;
  return SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &len, SQL_DRIVER_NOPROMPT);
}

std::string text_attr(SQLHDBC dbc, SQLINTEGER attr) {
  char buf[256] = {0};
  SQLINTEGER len = 0;
  SQLRETURN rc = SQLGetConnectAttr(dbc, attr, buf, sizeof buf, &len);
  return SQL_SUCCEEDED(rc) ? buf : "<error> " + diags(SQL_HANDLE_DBC, dbc);
}

SQLUINTEGER int_attr(SQLHDBC dbc, SQLINTEGER attr) {
  SQLUINTEGER v = 12345;
  EXPECT_TRUE(SQL_SUCCEEDED(SQLGetConnectAttr(dbc, attr, &v, 0, nullptr))) << diags(SQL_HANDLE_DBC, dbc);
  return v;
}

// unixODBC hands the attributes an application set before connecting to the driver and
// drops their errors: the catalog and the packet size set then are the session's, and a
// catalog the server does not have fails the connect instead of leaving the application in
// the data source's database.
TEST_P(DriverManagerConnect, CatalogAndPacketSizeSetBeforeConnectingAreTheSessions) {
  for (bool driver_connect : {false, true}) {
    SCOPED_TRACE(driver_connect ? "SQLDriverConnect" : "SQLConnect");
    auto r = kvntest::run_in_child([&] {
      Site site(GetParam().path);
      if (!site.ready()) return 2;
      kvntest::write_file(site.peer().dir().file("data/sales.sqlite"), "");
      SQLHENV env = nullptr;
      SQLHDBC dbc = nullptr;
      alloc_env_dbc(&env, &dbc);
      EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "sales", SQL_NTS), SQL_SUCCESS);
      EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_PACKET_SIZE, (SQLPOINTER)8192, 0), SQL_SUCCESS);
      EXPECT_TRUE(SQL_SUCCEEDED(connect_by(driver_connect, dbc))) << diags(SQL_HANDLE_DBC, dbc);
      EXPECT_EQ(text_attr(dbc, SQL_ATTR_CURRENT_CATALOG), "sales");
      EXPECT_EQ(int_attr(dbc, SQL_ATTR_PACKET_SIZE), 8192u);
      EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
      EXPECT_TRUE(site.peer().log_text().find("catalog sales autocommit on") != std::string::npos);

      EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "nosuch", SQL_NTS), SQL_SUCCESS);
      EXPECT_EQ(connect_by(driver_connect, dbc), SQL_ERROR);
      const std::string d = diags(SQL_HANDLE_DBC, dbc);
      EXPECT_EQ(d.rfind("3D000 ", 0), 0u) << d;
      EXPECT_NE(d.find("08001 "), std::string::npos) << d;
      EXPECT_NE(d.find("The catalog 'nosuch' set before the connect"), std::string::npos) << d;
      EXPECT_EQ(SQLDisconnect(dbc), SQL_ERROR) << "not connected";
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      SQLFreeHandle(SQL_HANDLE_ENV, env);
      return testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
}

// With Pooling=Yes unixODBC keeps a disconnected connection and hands it to the next
// SQLConnect of the same data source and login, asking the driver only whether it is dead:
// no reset reaches the driver, so the connection comes back as the last user left it (what
// the README says of pooling).
TEST_P(DriverManagerConnect, APooledConnectionComesBackAsTheLastUserLeftIt) {
  auto r = kvntest::run_in_child([&] {
#if defined(__SANITIZE_ADDRESS__)
    // unixODBC holds the pooled connection until the process ends: what it keeps is the
    // pool's, not a leak of the driver's.
    __lsan_disable();
#endif
    Site site(GetParam().path, "CPTimeout=120\n\n[ODBC]\nPooling=Yes\n");
    if (!site.ready()) return 2;
    kvntest::write_file(site.peer().dir().file("data/sales.sqlite"), "");
    SQLHENV env = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
    for (int user = 0; user < 2; user++) {
      SCOPED_TRACE("user " + std::to_string(user));
      SQLHDBC dbc = nullptr;
      SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
      EXPECT_EQ(connect_by(false, dbc), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc);
      if (user == 0) {
        EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "sales", SQL_NTS), SQL_SUCCESS);
        EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
        EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_ACCESS_MODE, (SQLPOINTER)SQL_MODE_READ_ONLY, 0), SQL_SUCCESS);
        EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)SQL_TXN_SERIALIZABLE, 0), SQL_SUCCESS);
        EXPECT_EQ(SQLSetConnectAttr(dbc, 1003, (SQLPOINTER) "LATIN1", SQL_NTS), SQL_SUCCESS)
            << diags(SQL_HANDLE_DBC, dbc);
      } else {
        EXPECT_EQ(text_attr(dbc, SQL_ATTR_CURRENT_CATALOG), "sales");
        EXPECT_EQ(int_attr(dbc, SQL_ATTR_AUTOCOMMIT), static_cast<SQLUINTEGER>(SQL_AUTOCOMMIT_OFF));
        EXPECT_EQ(int_attr(dbc, SQL_ATTR_ACCESS_MODE), static_cast<SQLUINTEGER>(SQL_MODE_READ_ONLY));
        EXPECT_EQ(int_attr(dbc, SQL_ATTR_TXN_ISOLATION), static_cast<SQLUINTEGER>(SQL_TXN_SERIALIZABLE));
        EXPECT_EQ(text_attr(dbc, 1003), "LATIN1");
      }
      EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    int logins = 0;
    for (const auto& l : peertest::parse_log(site.peer().log_text()))
      logins += l.kind == 'N' && l.text.rfind("login accepted", 0) == 0;
    EXPECT_EQ(logins, 1) << "the second user had the pooled session";
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// SQL_ATTR_LOGIN_TIMEOUT that runs out before the server answers is HYT00.
TEST_P(DriverManagerConnect, AnExpiredLoginTimeOutIsHYT00) {
  auto r = kvntest::run_in_child([&] {
    Site site(GetParam().path);
    if (!site.ready()) return 2;
    // A server that accepts (the listen queue does) and never greets.
    const int fd = socket(AF_INET, SOCK_STREAM, 0);
    sockaddr_in a{};
    a.sin_family = AF_INET;
    a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
    socklen_t n = sizeof a;
    if (bind(fd, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 || listen(fd, 4) != 0 ||
        getsockname(fd, reinterpret_cast<sockaddr*>(&a), &n) != 0)
      return 3;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    alloc_env_dbc(&env, &dbc);
    EXPECT_EQ(SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)1, 0), SQL_SUCCESS);
    const std::string in = "DRIVER={KVN Test Driver};SERVER=127.0.0.1;PORT=" + std::to_string(ntohs(a.sin_port)) +
                           ";DATABASE=kvn;UID=alice;PWD=pw1";
    SQLCHAR out[256];
    SQLSMALLINT len = 0;
    EXPECT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &len, SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    const std::string d = diags(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(d.rfind("HYT00 ", 0), 0u) << d;
    close(fd);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// An odbc.ini in the working directory that others may write is passed over, and every
// connect function says so with 01000.
TEST_P(DriverManagerConnect, AnUntrustedOdbcIniOfTheWorkingDirectoryIsNamedByEveryConnect) {
  for (int way = 0; way < 3; way++) {
    SCOPED_TRACE(way == 0 ? "SQLConnect" : way == 1 ? "SQLDriverConnect" : "SQLBrowseConnect");
    auto r = kvntest::run_in_child([&] {
      Site site(GetParam().path);
      if (!site.ready()) return 2;
      const std::string dir = kvntest::make_temp_dir("cwdini");
      kvntest::write_file(dir + "/odbc.ini", "[kvn_dsn]\nServer=127.0.0.1\nPort=1\n");
      chmod((dir + "/odbc.ini").c_str(), 0666);
      if (chdir(dir.c_str()) != 0) return 3;
      SQLHENV env = nullptr;
      SQLHDBC dbc = nullptr;
      alloc_env_dbc(&env, &dbc);
      SQLRETURN rc;
      if (way < 2) {
        rc = connect_by(way == 1, dbc);
      } else {
        SQLCHAR out[256];
        SQLSMALLINT len = 0;
        rc = SQLBrowseConnect(dbc, (SQLCHAR*)"DSN=kvn_dsn;UID=alice;PWD=pw1", SQL_NTS, out, sizeof out, &len);
      }
      EXPECT_EQ(rc, SQL_SUCCESS_WITH_INFO) << diags(SQL_HANDLE_DBC, dbc);
      const std::string d = diags(SQL_HANDLE_DBC, dbc);
      EXPECT_NE(d.find("01000 "), std::string::npos) << d;
      EXPECT_NE(d.find("./odbc.ini is not used"), std::string::npos) << d;
      if (SQL_SUCCEEDED(rc)) EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      SQLFreeHandle(SQL_HANDLE_ENV, env);
      kvntest::remove_tree(dir);
      return testing::Test::HasFailure() ? 1 : 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
  }
}

// A codeset the connection cannot translate to the server's refuses the connect (the
// server would otherwise store the application's bytes untranslated).
TEST_P(DriverManagerConnect, ACodesetThatCannotBeTranslatedRefusesTheConnect) {
  auto r = kvntest::run_in_child([&] {
    Site site(GetParam().path);
    if (!site.ready()) return 2;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    alloc_env_dbc(&env, &dbc);
    EXPECT_EQ(connect_by(true, dbc, ";CODESET=LATNI1"), SQL_ERROR);
    const std::string d = diags(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(d.rfind("08001 ", 0), 0u) << d;
    EXPECT_NE(d.find("'LATNI1'"), std::string::npos) << d;
    EXPECT_EQ(SQLDisconnect(dbc), SQL_ERROR) << "not connected";
    EXPECT_TRUE(SQL_SUCCEEDED(connect_by(true, dbc, ";CODESET=LATIN1"))) << diags(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// SQLite's own answer: the first column of each row, as text ("<null>" for NULL).
std::vector<std::string> sqlite_column(const std::string& file, const std::string& sql) {
  std::vector<std::string> out;
  sqlite3* db = nullptr;
  if (sqlite3_open(file.c_str(), &db) != SQLITE_OK) return {"<cannot open>"};
  sqlite3_stmt* st = nullptr;
  if (sqlite3_prepare_v2(db, sql.c_str(), -1, &st, nullptr) == SQLITE_OK)
    while (sqlite3_step(st) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(st, 0);
      out.push_back(t ? reinterpret_cast<const char*>(t) : "<null>");
    }
  sqlite3_finalize(st);
  sqlite3_close(db);
  return out;
}

// A translating connection gives back what it sent, from every character kind: the server
// holds text in its codeset (UTF-8, as SQLite shows), and a Latin-1 client reads its own
// bytes back from VARCHAR, NVARCHAR and TEXT alike, whether the text came as a parameter or
// in the statement. A character the other codeset has no equivalent for fails the value
// (22018) rather than change it, on the way in and on the way out.
TEST_P(DriverManagerConnect, ATranslatingConnectionGivesBackWhatItSent) {
  in_site(GetParam(), [](Site& site) {
    const std::string file = site.peer().dir().file("data/kvn.sqlite");
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    alloc_env_dbc(&env, &dbc);
    ASSERT_TRUE(SQL_SUCCEEDED(connect_by(true, dbc, ";CODESET=LATIN1"))) << diags(SQL_HANDLE_DBC, dbc);
    SQLHSTMT st = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
    auto exec = [&](const std::string& sql) {
      const SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
      SQLFreeStmt(st, SQL_CLOSE);
      return rc;
    };
    ASSERT_TRUE(SQL_SUCCEEDED(exec("CREATE TABLE tr (id INTEGER, v VARCHAR(20), n NVARCHAR(20), t TEXT)")))
        << diags(SQL_HANDLE_STMT, st);
    const std::string latin = "caf\xE9 \xE0 \xFF";  // "café à ÿ" in Latin-1
    const std::string utf8 = "caf\xC3\xA9 \xC3\xA0 \xC3\xBF";
    // id 1 through parameters, id 2 in the statement's text.
    ASSERT_EQ(SQLPrepare(st, (SQLCHAR*)"INSERT INTO tr VALUES (1, ?, ?, ?)", SQL_NTS), SQL_SUCCESS);
    SQLLEN nts = SQL_NTS;
    for (SQLUSMALLINT p = 1; p <= 3; p++)
      SQLBindParameter(st, p, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, (SQLPOINTER)latin.c_str(), 0, &nts);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecute(st))) << diags(SQL_HANDLE_STMT, st);
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    EXPECT_TRUE(SQL_SUCCEEDED(exec("INSERT INTO tr VALUES (2, '" + latin + "', '" + latin + "', '" + latin + "')")))
        << diags(SQL_HANDLE_STMT, st);
    // A row the application could not have sent: characters Latin-1 lacks.
    sqlite3* db = nullptr;
    ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
    EXPECT_EQ(sqlite3_exec(db, "INSERT INTO tr VALUES (3, '\xE2\x82\xAC', '\xE6\x97\xA5', 'x\xE6\x9C\xAC')", nullptr,
                           nullptr, nullptr),
              SQLITE_OK);
    sqlite3_close(db);

    const struct {
      const char* column;
      int id;
      const char* state;  // "" when the value reads back
    } kCases[] = {
        {"v", 1, ""}, {"n", 1, ""},      {"t", 1, ""},      {"v", 2, ""},      {"n", 2, ""},
        {"t", 2, ""}, {"v", 3, "22018"}, {"n", 3, "22018"}, {"t", 3, "22018"},
    };
    for (const auto& c : kCases) {
      const std::string where = std::string(" FROM tr WHERE id = ") + std::to_string(c.id);
      SCOPED_TRACE(std::string(c.column) + where);
      if (!c.state[0])
        EXPECT_EQ(sqlite_column(file, std::string("SELECT ") + c.column + where), std::vector<std::string>{utf8})
            << "the server holds its own codeset";
      ASSERT_TRUE(
          SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)(std::string("SELECT ") + c.column + where).c_str(), SQL_NTS)))
          << diags(SQL_HANDLE_STMT, st);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(st))) << diags(SQL_HANDLE_STMT, st);
      char buf[64] = {0};
      SQLLEN ind = 0;
      const SQLRETURN rc = SQLGetData(st, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
      if (c.state[0]) {
        EXPECT_EQ(rc, SQL_ERROR);
        EXPECT_EQ(state_of(SQL_HANDLE_STMT, st), c.state) << diags(SQL_HANDLE_STMT, st);
      } else {
        EXPECT_EQ(rc, SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
        EXPECT_EQ(std::string(buf), latin);
      }
      SQLFreeStmt(st, SQL_CLOSE);
      // The same through a bound column.
      char bound[64] = {0};
      ASSERT_EQ(SQLBindCol(st, 1, SQL_C_CHAR, bound, sizeof bound, &ind), SQL_SUCCESS);
      ASSERT_TRUE(
          SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)(std::string("SELECT ") + c.column + where).c_str(), SQL_NTS)))
          << diags(SQL_HANDLE_STMT, st);
      const SQLRETURN frc = SQLFetch(st);
      if (c.state[0]) {
        EXPECT_EQ(frc, SQL_ERROR);
        EXPECT_EQ(state_of(SQL_HANDLE_STMT, st), c.state) << diags(SQL_HANDLE_STMT, st);
      } else {
        EXPECT_EQ(frc, SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st);
        EXPECT_EQ(std::string(bound), latin);
      }
      SQLFreeStmt(st, SQL_CLOSE);
      SQLFreeStmt(st, SQL_UNBIND);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);

    // On the way in: a Shift_JIS client's FD 40 has no Unicode equivalent; neither as a
    // parameter nor in the statement's text is it stored as a replacement.
    ASSERT_TRUE(SQL_SUCCEEDED(connect_by(true, dbc, ";CODESET=SJIS"))) << diags(SQL_HANDLE_DBC, dbc);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
    const std::string sjis = "\xFD\x40";
    ASSERT_EQ(SQLPrepare(st, (SQLCHAR*)"INSERT INTO tr VALUES (4, ?, NULL, NULL)", SQL_NTS), SQL_SUCCESS);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, (SQLPOINTER)sjis.c_str(), 0, &nts);
    EXPECT_EQ(SQLExecute(st), SQL_ERROR);
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, st), "22018") << diags(SQL_HANDLE_STMT, st);
    SQLFreeStmt(st, SQL_RESET_PARAMS);
    const std::string literal = "INSERT INTO tr VALUES (5, '" + sjis + "', NULL, NULL)";
    EXPECT_EQ(SQLExecDirect(st, (SQLCHAR*)literal.c_str(), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, st), "22018") << diags(SQL_HANDLE_STMT, st);
    EXPECT_EQ(sqlite_column(file, "SELECT id FROM tr WHERE id > 3"), std::vector<std::string>{});
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  });
}

INSTANTIATE_TEST_SUITE_P(Builds, DriverManagerConnect, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace dm_connect_test
