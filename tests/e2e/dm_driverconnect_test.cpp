// SQLDriverConnect through unixODBC to the server peer, as pyodbc, Perl DBI and isql -k
// connect: a data source string and a string without one (DRIVER=...), from a narrow and a
// wide application, then pyodbc, DBD::ODBC and isql themselves, connecting and
// disconnecting; and a SQLBrowseConnect dialogue.
#include <unistd.h>

#include <string>

#include "dm_site.h"

namespace dm_driverconnect_test {

using namespace dmtest;

// The two kinds of connection string: a data source's name, or the driver and everything.
std::string dsn_string() { return "DSN=kvn_dsn;UID=alice;PWD=pw1"; }
// The port is read from the running peer, so this string can only be built once the Site exists;
// the DSN form instead names the data source kvn_dsn and leaves host and port to it.
std::string driver_string(Site& site) {
  return "DRIVER={KVN Test Driver};SERVER=127.0.0.1;PORT=" + std::to_string(site.peer().port()) +
         ";DATABASE=kvn;UID=alice;PWD=pw1";
}

// One SQLDriverConnect (narrow or wide), a look at the connection and the disconnect.
void driver_connect(const std::string& in, bool use_wide) {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  // The Driver Manager refuses to allocate a connection handle until the environment has declared
  // an ODBC version, so this attribute must be set before the next allocation.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  SQLRETURN rc = SQL_ERROR;
  std::string out;
  SQLSMALLINT len = -1;
  // Both branches give the driver 512 units of output room: characters for the wide call, bytes
  // (sizeof buf) for the narrow one.
  if (use_wide) {
    std::u16string w = wide(in);
    SQLWCHAR buf[512] = {0};
    rc = SQLDriverConnectW(dbc, nullptr, (SQLWCHAR*)w.c_str(), SQL_NTS, buf, 512, &len, SQL_DRIVER_NOPROMPT);
    // Each UTF-16 unit is narrowed to its low byte, which keeps the text intact only while the
    // returned connection string is plain ASCII.
    for (SQLWCHAR* p = buf; *p; p++) out += static_cast<char>(*p);
  } else {
    SQLCHAR buf[512] = {0};
    rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, buf, sizeof buf, &len, SQL_DRIVER_NOPROMPT);
    out = reinterpret_cast<char*>(buf);
  }
  // Exactly SQL_SUCCESS is required: a truncated output string or any other warning would come
  // back as SQL_SUCCESS_WITH_INFO and fail here.
  EXPECT_EQ(rc, SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc);
  if (SQL_SUCCEEDED(rc)) {
    // The reported length counts characters without the terminator, so it must match the string
    // rebuilt from the buffer.
    EXPECT_EQ(len, static_cast<SQLSMALLINT>(out.size()));
    EXPECT_NE(out.find("UID=alice;"), std::string::npos) << out;
    EXPECT_EQ(out.find("pw1"), std::string::npos) << "the string handed back holds no password: " << out;
    // Starting from 99 rather than 0 makes a call that succeeds without writing the value show up
    // as a mismatch against SQL_CD_FALSE.
    SQLUINTEGER dead = 99;
    EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_FALSE));
    // Disconnect only follows a successful connect; the handles are freed either way.
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

// Each test runs once per entry of kBuilds, and GetParam().path tells Site which build to load.
class DriverManagerDriverConnect : public testing::TestWithParam<Build> {};

TEST_P(DriverManagerDriverConnect, NarrowAndWideApplicationsConnectWithAndWithoutADataSource) {
  // Four combinations: narrow and wide, each with a DSN= and a DRIVER= string.
  for (bool use_wide : {false, true}) {
    for (bool with_dsn : {true, false}) {
      SCOPED_TRACE(std::string(use_wide ? "SQLDriverConnectW" : "SQLDriverConnect") +
                   (with_dsn ? " DSN=" : " DRIVER="));
      // The child reports back only through its exit code: 0 passes, 1 means an expectation failed
      // inside, 2 means the site never became ready. Its output is printed when the code is not 0.
      auto r = kvntest::run_in_child([&] {
        Site site(GetParam().path);
        if (!site.ready()) return 2;
        driver_connect(with_dsn ? dsn_string() : driver_string(site), use_wide);
        // The disconnect has to reach the peer as a closing message, which the peer logs as an 'N'
        // line reading "close notice"; this waits for that line.
        EXPECT_TRUE(peertest::wait_for_log(site.peer(), [](const peertest::LogLine& l) {
          return l.kind == 'N' && l.text == "close notice";
        })) << site.peer().log_text();
        return testing::Test::HasFailure() ? 1 : 0;
      });
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
  }
}

TEST_P(DriverManagerDriverConnect, WrongPasswordIsTheLoginRefusal) {
  auto r = kvntest::run_in_child([&] {
    Site site(GetParam().path);
    if (!site.ready()) return 2;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    dmtest::alloc_env_dbc(&env, &dbc);
    SQLCHAR out[256] = "untouched";
    SQLSMALLINT len = -1;
    EXPECT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=kvn_dsn;UID=alice;PWD=nope", SQL_NTS, out, sizeof out, &len,
                               SQL_DRIVER_NOPROMPT),
              SQL_ERROR);
    std::string d = diags(SQL_HANDLE_DBC, dbc);
    // rfind with position 0 is a starts-with test: the first diagnostic must carry state 08001,
    // followed by the space that diags puts after each state.
    EXPECT_EQ(d.rfind("08001 ", 0), 0u) << d;
    EXPECT_NE(d.find("login refused"), std::string::npos) << d;
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

TEST_P(DriverManagerDriverConnect, BrowseConnectAsksForTheLoginThenConnects) {
  auto r = kvntest::run_in_child([&] {
    Site site(GetParam().path);
    if (!site.ready()) return 2;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    dmtest::alloc_env_dbc(&env, &dbc);
    SQLCHAR out[256] = {0};
    SQLSMALLINT len = -1;
    // Given only the data source, the first browse step connects to nothing. It returns
    // SQL_NEED_DATA and lists the missing keywords as KEY:Prompt=?; the second call on the same
    // handle supplies them.
    EXPECT_EQ(SQLBrowseConnect(dbc, (SQLCHAR*)"DSN=kvn_dsn", SQL_NTS, out, sizeof out, &len), SQL_NEED_DATA)
        << diags(SQL_HANDLE_DBC, dbc);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "UID:Login ID=?;PWD:Password=?;");
    EXPECT_EQ(SQLBrowseConnect(dbc, (SQLCHAR*)"UID=alice;PWD=pw1", SQL_NTS, out, sizeof out, &len), SQL_SUCCESS)
        << diags(SQL_HANDLE_DBC, dbc);
    // The completed string handed back must not echo the password.
    EXPECT_EQ(std::string(reinterpret_cast<char*>(out)).find("pw1"), std::string::npos) << out;
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// SAVEFILE= connects, then writes the file DSN: the Driver Manager's connection is open and
// works. A file that cannot be written is 01S09, the connection made all the same; a
// symbolic link planted at the name is never written through.
TEST_P(DriverManagerDriverConnect, SaveFileConnectsThenSaves) {
  auto r = kvntest::run_in_child([&] {
    Site site(GetParam().path);
    if (!site.ready()) return 2;
    const std::string dir = kvntest::make_temp_dir("savefile");
    kvntest::write_file(dir + "/victim", "kept\n");
    // link.dsn points at victim; after all cases victim must still hold "kept\n", which proves the
    // save never followed the link.
    EXPECT_EQ(symlink((dir + "/victim").c_str(), (dir + "/link.dsn").c_str()), 0);
    const struct {
      std::string file;
      bool saves;
      const char* reason;
    } kCases[] = {{dir + "/kvn.dsn", true, ""},
                  {"/nonexistent/kvn.dsn", false, "No such file or directory"},
                  {dir + "/link.dsn", false, "symbolic link"}};
    // Three cases: a writable file that saves, a path in a missing directory, and the planted
    // link. Each carries the text its diagnostic must contain.
    for (const auto& c : kCases) {
      const std::string& file = c.file;
      SCOPED_TRACE(file);
      SQLHENV env = nullptr;
      SQLHDBC dbc = nullptr;
      dmtest::alloc_env_dbc(&env, &dbc);
      const std::string in = dsn_string() + ";SAVEFILE=" + file;
      SQLCHAR out[1024] = {0};
      SQLSMALLINT len = 0;
      const SQLRETURN rc =
          SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &len, SQL_DRIVER_NOPROMPT);
      const bool saves = c.saves;
      // A failed save still leaves an open connection: the call returns SQL_SUCCESS_WITH_INFO with
      // 01S09 rather than an error, and the SELECT below runs in every case.
      EXPECT_EQ(rc, saves ? SQL_SUCCESS : SQL_SUCCESS_WITH_INFO) << diags(SQL_HANDLE_DBC, dbc);
      if (!saves) {
        EXPECT_EQ(dmtest::state_of(SQL_HANDLE_DBC, dbc), "01S09") << diags(SQL_HANDLE_DBC, dbc);
        EXPECT_NE(diags(SQL_HANDLE_DBC, dbc).find(c.reason), std::string::npos) << diags(SQL_HANDLE_DBC, dbc);
      }
      SQLHSTMT st = nullptr;
      EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st), SQL_SUCCESS);
      EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT 1", SQL_NTS))) << diags(SQL_HANDLE_STMT, st);
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      SQLFreeHandle(SQL_HANDLE_ENV, env);
      // Only the case that saved has a file to read back; the failing cases stop after
      // disconnecting.
      if (!saves) continue;
      const std::string saved = kvntest::read_file(file);
      EXPECT_NE(saved.find("[ODBC]"), std::string::npos) << saved;
      EXPECT_NE(saved.find("DRIVER=KVN Test Driver"), std::string::npos) << saved;
      EXPECT_NE(saved.find("SERVER=127.0.0.1"), std::string::npos) << saved;
      // The password used to connect must never be written to the file DSN.
      EXPECT_EQ(saved.find("pw1"), std::string::npos) << saved;
      // Only what was set: an empty trace pair would switch a trace off at its next use.
      EXPECT_EQ(saved.find("TRACE"), std::string::npos) << saved;
    }
    EXPECT_EQ(kvntest::read_file(dir + "/victim"), "kept\n") << "written through the link";
    // A name longer than the field is HY090 before anything connects, as other long fields
    // are: never a success that saves nothing.
    for (const char* key : {"SAVEFILE", "SAVEFILEDSN"}) {
      SCOPED_TRACE(key);
      SQLHENV env = nullptr;
      SQLHDBC dbc = nullptr;
      dmtest::alloc_env_dbc(&env, &dbc);
      // The file name alone is over 1100 characters, so the string overflows the field. The output
      // buffer is null with length 0 because the call has to fail before anything is returned.
      const std::string in = dsn_string() + ";" + key + "=" + dir + "/" + std::string(1100, 'x') + ".dsn";
      EXPECT_EQ(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT),
                SQL_ERROR);
      // HY090 must be the first state, and the message must name which keyword, SAVEFILE or
      // SAVEFILEDSN, was too long.
      EXPECT_EQ(dmtest::state_of(SQL_HANDLE_DBC, dbc), "HY090") << diags(SQL_HANDLE_DBC, dbc);
      EXPECT_NE(diags(SQL_HANDLE_DBC, dbc).find(std::string("save file (") + key + ")"), std::string::npos)
          << diags(SQL_HANDLE_DBC, dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      SQLFreeHandle(SQL_HANDLE_ENV, env);
    }
    // The temporary directory, with its link and victim, is removed only after the victim check
    // above.
    kvntest::remove_tree(dir);
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// As ODBC allows, SQLBrowseConnect may start with DRIVER= rather than a data source.
TEST_P(DriverManagerDriverConnect, BrowseConnectStartsWithTheDriverToo) {
  auto r = kvntest::run_in_child([&] {
    Site site(GetParam().path);
    if (!site.ready()) return 2;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    dmtest::alloc_env_dbc(&env, &dbc);
    SQLCHAR out[256] = {0};
    SQLSMALLINT len = -1;
    const std::string in =
        "DRIVER={KVN Test Driver};SERVER=127.0.0.1;PORT=" + std::to_string(site.peer().port()) + ";DATABASE=kvn";
    EXPECT_EQ(SQLBrowseConnect(dbc, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &len), SQL_NEED_DATA)
        << diags(SQL_HANDLE_DBC, dbc);
    EXPECT_STREQ(reinterpret_cast<char*>(out), "UID:Login ID=?;PWD:Password=?;");
    EXPECT_EQ(SQLBrowseConnect(dbc, (SQLCHAR*)"UID=alice;PWD=pw1", SQL_NTS, out, sizeof out, &len), SQL_SUCCESS)
        << diags(SQL_HANDLE_DBC, dbc);
    EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Programs that connect through SQLDriverConnect: each prints "connected" after its
// connect and disconnect went through. {} stands for the connection string.
struct Program {
  const char* name;
  const char* line;
  const char* ok;
};
// Each line holds one {} placeholder inside single quotes; the connection string replaces it and
// must therefore contain no single quote. ok is the text the program's output must contain.
const Program kPrograms[] = {
    {"pyodbc",
     "/usr/bin/python3 -c 'import pyodbc, sys; c = pyodbc.connect(sys.argv[1]); c.close(); "
     "print(\"connected\")' '{}'",
     "connected"},
    {"perl-dbi",
     "perl -MDBI -e 'my $h = DBI->connect(\"dbi:ODBC:\" . $ARGV[0], undef, undef, {RaiseError => 1, PrintError => 0}); "
     "$h->disconnect; print \"connected\\n\"' '{}'",
     "connected"},
    {"isql-k", "isql -v -k '{}' < /dev/null", "Connected!"},
};

TEST_P(DriverManagerDriverConnect, PyodbcPerlDbiAndIsqlConnect) {
  // These programs must be installed natively, so the test is skipped where they are not.
  KVN_SKIP_UNLESS_NATIVE_CLIENTS();
  for (const Program& p : kPrograms) {
    for (bool with_dsn : {true, false}) {
      SCOPED_TRACE(std::string(p.name) + (with_dsn ? " DSN=" : " DRIVER="));
      auto r = kvntest::run_in_child([&] {
        Site site(GetParam().path);
        if (!site.ready()) return 2;
        std::string line = p.line;
        // Only the first {} is replaced, which is enough because each line has exactly one.
        line.replace(line.find("{}"), 2, with_dsn ? dsn_string() : driver_string(site));
        std::string out;
        // Both the printed marker and a zero exit status are required, and the peer must still log
        // a close notice, so a program that prints but exits badly, or never disconnects cleanly,
        // fails.
        const int status = run_command(sanitizer_preload() + line, &out);
        EXPECT_NE(out.find(p.ok), std::string::npos) << out;
        EXPECT_EQ(status, 0) << out;
        EXPECT_TRUE(peertest::wait_for_log(site.peer(), [](const peertest::LogLine& l) {
          return l.kind == 'N' && l.text == "close notice";
        })) << site.peer().log_text();
        return testing::Test::HasFailure() ? 1 : 0;
      });
      EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
    }
  }
}

// One instance per build, each test named after the build's name.
INSTANTIATE_TEST_SUITE_P(Builds, DriverManagerDriverConnect, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace dm_driverconnect_test
