// The driver under the unixODBC Driver Manager, the way an application meets it: the
// Driver Manager loads each build from a private odbcinst.ini, allocates the driver's
// environment and connection, and passes a failed start on as HY000 with the driver's text.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>

#include <string>
#include <vector>

#include "kvntest.h"

namespace dm_load_test {

struct Build {
  const char* name;
  const char* path;
};
void PrintTo(const Build& b, std::ostream* os) { *os << b.name; }

const Build kBuilds[] = {{"trace", KVN_DRIVER_TRACE_LIB}, {"notrace", KVN_DRIVER_NOTRACE_LIB}};

// odbcinst.ini and odbc.ini of this test only; the Driver Manager reads them at each call.
class OdbcFiles {
 public:
  explicit OdbcFiles(const std::string& driver) : dir_(kvntest::make_temp_dir("odbc")) {
    kvntest::write_file(dir_ + "/odbcinst.ini", "[KVN Test Driver]\nDriver=" + driver + "\n");
    kvntest::write_file(dir_ + "/odbc.ini", "[kvn_dsn]\nDriver=KVN Test Driver\nDescription=test\n");
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
  }
  ~OdbcFiles() { kvntest::remove_tree(dir_); }

 private:
  std::string dir_;
};

struct Record {
  std::string state;
  std::string text;
};

std::vector<Record> records(SQLSMALLINT type, SQLHANDLE h) {
  std::vector<Record> v;
  for (SQLSMALLINT i = 1;; i++) {
    SQLCHAR state[6] = {0}, text[1024] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &len))) break;
    v.push_back({reinterpret_cast<char*>(state), reinterpret_cast<char*>(text)});
  }
  return v;
}

std::string describe(const std::vector<Record>& recs) {
  std::string s;
  for (const Record& r : recs) s += r.state + " " + r.text + "\n";
  return s;
}

// An application's connect attempt: the records it sees on its connection.
std::vector<Record> connect_once(SQLINTEGER odbc_version, SQLRETURN* rc) {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  std::vector<Record> recs;
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return recs;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(intptr_t{odbc_version}), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  *rc = SQLConnect(dbc, (SQLCHAR*)"kvn_dsn", SQL_NTS, (SQLCHAR*)"user", SQL_NTS, (SQLCHAR*)"pw", SQL_NTS);
  recs = records(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return recs;
}

bool has_state(const std::vector<Record>& recs, const std::string& prefix) {
  for (const Record& r : recs)
    if (r.state.rfind(prefix, 0) == 0) return true;
  return false;
}

void expect_child_ok(const kvntest::ChildResult& r) {
  EXPECT_EQ(r.exit_code, 0) << "signal " << r.signal << "\n" << r.out << r.err;
}

class DriverManager : public testing::TestWithParam<Build> {};

TEST_P(DriverManager, LoadsTheDriverAndAllocatesItsEnvironmentAndConnection) {
  const Build b = GetParam();
  auto r = kvntest::run_in_child([&] {
    kvntest::InstallDir install;
    OdbcFiles files(b.path);
    setenv("MSODBCTRACELOG2STDERR", "1", 1);  // the trace build shows the driver's allocations
    SQLRETURN rc = 0;
    auto recs = connect_once(SQL_OV_ODBC3, &rc);
    EXPECT_EQ(rc, SQL_ERROR) << "the data source names no server";
    // Loading (IM003), both allocations (IM004, IM005) and the connect entry (IM001) went
    // through: the refusal is the driver's own, for a data source without a server.
    EXPECT_FALSE(has_state(recs, "IM001") || has_state(recs, "IM003") || has_state(recs, "IM004") ||
                 has_state(recs, "IM005") || has_state(recs, "IM006"))
        << describe(recs);
    bool drivers_own = false;
    for (const Record& rec : recs)
      drivers_own |= rec.state == "IM002" && rec.text.find("[DRAVOLT][ODBC LIB/DLL] ") != std::string::npos;
    EXPECT_TRUE(drivers_own) << describe(recs);
    return testing::Test::HasFailure() ? 1 : 0;
  });
  expect_child_ok(r);
  if (std::string(b.name) == "trace") {
    EXPECT_NE(r.err.find("HandleType   : 1\n"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("HandleType   : 2\n"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("[SQLAllocHandle]RETCODE=-1:SQL_ERROR"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("[SQLConnect]RETCODE=-1:SQL_ERROR"), std::string::npos) << r.err;
    EXPECT_EQ(r.err.find("SQLCHAR*       : pw\n"), std::string::npos) << "the password is masked: " << r.err;
  } else {
    EXPECT_EQ(r.err, "");
  }
}

TEST_P(DriverManager, FailedStartReachesTheApplicationAsGeneralError) {
  const Build b = GetParam();
  struct Case {
    SQLINTEGER version;
    const char* state;
  };
  for (const Case& c : {Case{SQL_OV_ODBC3, "HY000"}, Case{SQL_OV_ODBC3_80, "HY000"}, Case{SQL_OV_ODBC2, "S1000"}}) {
    SCOPED_TRACE(testing::Message() << "ODBC version " << c.version);
    auto r = kvntest::run_in_child([&] {
      for (const auto& v : kvntest::kRuntimeVariables) unsetenv(v.c_str());
      std::string reg = kvntest::make_temp_dir("noreg");
      setenv("KVN_REGISTRY_ROOT", reg.c_str(), 1);  // no installation directory anywhere
      OdbcFiles files(b.path);
      for (int attempt = 0; attempt < 2; attempt++) {
        SQLRETURN rc = 0;
        auto recs = connect_once(c.version, &rc);
        EXPECT_EQ(rc, SQL_ERROR);
        bool found = false;
        for (const Record& rec : recs) {
          size_t at = rec.text.find("[DRAVOLT][ODBC LIB/DLL] ");
          if (rec.state != c.state || at == std::string::npos) continue;
          found = rec.text.size() > at + 24;  // the runtime's text of the failed start follows
        }
        EXPECT_TRUE(found) << "attempt " << attempt << ":\n" << describe(recs);
      }
      kvntest::remove_tree(reg);
      return testing::Test::HasFailure() ? 1 : 0;
    });
    expect_child_ok(r);
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, DriverManager, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace dm_load_test
