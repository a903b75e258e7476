// TraceFile and TraceLevel of a data source described in unixODBC's odbc.ini files (the one
// ODBCINI names, or the system's beside odbcinst.ini): the trace build writes the trace
// there too, for SQLConnect and SQLDriverConnect; the build without trace writes nothing.
// A trace to standard error outlives a driver-connect that names none.
#include <dirent.h>
#include <sys/stat.h>

#include <string>
#include <vector>

#include "dm_site.h"

namespace dm_dsn_trace_test {

using dmtest::Build;
using dmtest::diags;
using dmtest::kBuilds;
using dmtest::Site;

// The names in a directory that begin with prefix.
std::vector<std::string> names_in(const std::string& dir, const std::string& prefix) {
  std::vector<std::string> v;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d))
      if (std::string(e->d_name).rfind(prefix, 0) == 0) v.push_back(e->d_name);
    closedir(d);
  }
  return v;
}

class DsnTrace : public testing::TestWithParam<Build> {};

TEST_P(DsnTrace, TheTraceKeysOfUnixOdbcDataSourcesAreHonoured) {
  const bool traced = std::string(GetParam().name) == "trace";
  enum class Scope { User, System };
  int serial = 0;
  for (Scope scope : {Scope::User, Scope::System}) {
    for (bool driver_connect : {false, true}) {
      SCOPED_TRACE(std::string(scope == Scope::User ? "user" : "system") +
                   (driver_connect ? " driverconnect" : " connect"));
      const std::string dsn = "trace_dsn" + std::to_string(++serial);
      // In a child of its own: unixODBC fixes the system files' directory at its first use.
      auto r = kvntest::run_in_child([&]() -> int {
        Site site(GetParam().path);
        if (!site.ready()) return 2;
        const std::string dir = kvntest::make_temp_dir("dsntrace");
        const std::string logs = dir + "/logs";
        if (mkdir(logs.c_str(), 0700) != 0) return 3;
        // unixODBC's files of this test: the driver, and the data source in the chosen scope.
        kvntest::write_file(dir + "/odbcinst.ini", "[KVN Test Driver]\nDriver=" + std::string(GetParam().path) + "\n");
        const std::string section =
            "[" + dsn + "]\nDriver=KVN Test Driver\nServer=127.0.0.1\nPort=" + std::to_string(site.peer().port()) +
            "\nDatabase=kvn\nTraceFile=" + logs + "/odbc.trc\nTraceLevel=1\n";
        kvntest::write_file(dir + "/user.ini", scope == Scope::User ? section : "");
        kvntest::write_file(dir + "/odbc.ini", scope == Scope::System ? section : "");
        setenv("ODBCSYSINI", dir.c_str(), 1);
        setenv("ODBCINI", (dir + "/user.ini").c_str(), 1);

        SQLHENV env = nullptr;
        SQLHDBC dbc = nullptr;
        dmtest::alloc_env_dbc(&env, &dbc);
        SQLRETURN rc;
        if (driver_connect) {
          SQLCHAR out[512];
          SQLSMALLINT outlen = 0;
          const std::string in = "DSN=" + dsn + ";UID=alice;PWD=pw1";
          rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &outlen,
                                SQL_DRIVER_NOPROMPT);
        } else {
          rc = SQLConnect(dbc, (SQLCHAR*)dsn.c_str(), SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS);
        }
        EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diags(SQL_HANDLE_DBC, dbc);
        SQLHSTMT st = nullptr;
        EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
        EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT 1", SQL_NTS))) << diags(SQL_HANDLE_STMT, st);
        SQLFreeHandle(SQL_HANDLE_STMT, st);
        EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
        SQLFreeHandle(SQL_HANDLE_DBC, dbc);
        SQLFreeHandle(SQL_HANDLE_ENV, env);

        const std::vector<std::string> files = names_in(logs, "odbc.trc.");
        if (!traced) {
          EXPECT_TRUE(files.empty()) << "the build without trace output writes nothing";
        } else {
          EXPECT_EQ(files.size(), 1u) << "one trace, named after the connection";
          const std::string text = files.empty() ? "" : kvntest::read_file(logs + "/" + files[0]);
          EXPECT_NE(text.find("SQLExecDirect"), std::string::npos) << text;
          EXPECT_NE(text.find("SQLDisconnect"), std::string::npos) << text;
          EXPECT_EQ(text.find("pw1"), std::string::npos) << "never the password";
        }
        kvntest::remove_tree(dir);
        return testing::Test::HasFailure() ? 1 : 0;
      });
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
  }
}

// MSODBCTRACELOG2STDERR traces every connection to standard error: a connection string
// that names no trace leaves it on, and the trace's nesting stays level across statement
// allocations (each allocates four descriptors).
TEST_P(DsnTrace, StandardErrorTraceOutlivesDriverConnectAndStaysLevel) {
  const bool traced = std::string(GetParam().name) == "trace";
  auto r = kvntest::run_in_child([&]() -> int {
    Site site(GetParam().path);
    if (!site.ready()) return 2;
    setenv("MSODBCTRACELOG2STDERR", "1", 1);
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    dmtest::alloc_env_dbc(&env, &dbc);
    SQLCHAR out[512];
    SQLSMALLINT len = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=kvn_dsn;UID=alice;PWD=pw1", SQL_NTS, out,
                                               sizeof out, &len, SQL_DRIVER_NOPROMPT)))
        << diags(SQL_HANDLE_DBC, dbc);
    for (int i = 0; i < 3; i++) {
      SQLHSTMT st = nullptr;
      EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
      EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT 1", SQL_NTS))) << diags(SQL_HANDLE_STMT, st);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
    }
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return testing::Test::HasFailure() ? 1 : 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  if (!traced) {
    EXPECT_EQ(r.err, "") << "the build without trace output writes nothing";
    return;
  }
  EXPECT_NE(r.err.find("[SQLExecDirect]"), std::string::npos) << "still traced after the connect:\n" << r.err;
  EXPECT_NE(r.err.find("[SQLDisconnect]"), std::string::npos);
  // Every exit line of the statement allocation stands where its entry does.
  std::vector<std::string> entries, exits;
  size_t at = 0;
  while (at < r.err.size()) {
    size_t nl = r.err.find('\n', at);
    if (nl == std::string::npos) nl = r.err.size();
    const std::string line = r.err.substr(at, nl - at);
    const size_t indent = line.find_first_not_of(' ');
    if (line.find("[msdrv_alloc_descriptor]") != std::string::npos && indent != std::string::npos)
      (line.compare(indent, 5, "ENTER") == 0 ? entries : exits).push_back(line.substr(0, indent));
    if (line.find("}[SQLAllocHandle]RETCODE") != std::string::npos)
      EXPECT_EQ(line.rfind("EXIT  }", 0), 0u) << "the call's exit at depth 0: " << line;
    at = nl + 1;
  }
  EXPECT_EQ(entries.size(), 12u);
  EXPECT_EQ(entries, exits);
}

INSTANTIATE_TEST_SUITE_P(Builds, DsnTrace, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace dm_dsn_trace_test
