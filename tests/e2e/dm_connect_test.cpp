// Connecting through unixODBC to the server peer, as applications do: a data source in a
// private odbc.ini names the driver of a private odbcinst.ini; SQLConnect from a narrow and
// from a wide application; the login refusal; and isql connecting.
#include <cstdio>
#include <string>

#include "dm_site.h"

namespace {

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

INSTANTIATE_TEST_SUITE_P(Builds, DriverManagerConnect, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace
