// Trace output through the exports: with MSODBCTRACELOG2STDERR set before the first
// allocation, the trace build writes SQLAllocHandle's block and every new connection's
// lines to standard error; a later setting changes nothing; the build without trace
// output writes nothing at all.
#include <regex>

#include "drv_test_support.h"

namespace drv_api_trace_test {

using drvtest::Build;
using drvtest::Driver;

class TraceToStderr : public testing::TestWithParam<Build> {};

bool traces() { return std::string(testing::TestWithParam<Build>::GetParam().name) == "trace"; }

TEST_P(TraceToStderr, SwitchSetBeforeTheFirstAllocationSendsEverythingThere) {
  const std::string path = GetParam().path;
  auto r = kvntest::run_in_child([&] {
    kvntest::InstallDir dir;
    setenv("MSODBCTRACELOG2STDERR", "1", 1);
    Driver d(path);
    SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
    if (d.AllocHandle(SQL_HANDLE_ENV, nullptr, &env) != SQL_SUCCESS) return 2;
    unsetenv("MSODBCTRACELOG2STDERR");  // read once per process
    if (d.AllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return 3;
    if (d.AllocHandle(SQL_HANDLE_STMT, dbc, &stmt) != SQL_ERROR) return 4;  // not connected
    d.FreeHandle(SQL_HANDLE_DBC, dbc);
    d.FreeHandle(SQL_HANDLE_ENV, env);
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  if (!traces()) {
    EXPECT_EQ(r.err, "") << "a build without trace output writes none";
    return;
  }
  for (const char* line :
       {"ENTER {[SQLAllocHandle]\nHandleType   : 1\nInputHandle  : ", "HandleType   : 2\n",
        "EXIT  }[SQLAllocHandle]RETCODE=0:SQL_SUCCESS\n", "HandleType   : 3\n",
        "      SQLSMALLINT    : 3 (SQL_HANDLE_STMT)\n", "]RETCODE=-1:SQL_ERROR\n", "      lock DBC:0x"})
    EXPECT_NE(r.err.find(line), std::string::npos) << line << "\nin:\n" << r.err;
  // The connection traces at level 3, its level-1 lines stamped.
  EXPECT_TRUE(std::regex_search(r.err, std::regex(R"(ENTER \{\[\d\d:\d\d:\d\d\.\d{9}\]\[SQLAllocHandle\])"))) << r.err;
}

TEST_P(TraceToStderr, SwitchSetAfterTheFirstAllocationChangesNothing) {
  const std::string path = GetParam().path;
  auto r = kvntest::run_in_child([&] {
    kvntest::InstallDir dir;
    Driver d(path);
    SQLHANDLE env = nullptr, dbc = nullptr;
    if (d.AllocHandle(SQL_HANDLE_ENV, nullptr, &env) != SQL_SUCCESS) return 2;
    setenv("MSODBCTRACELOG2STDERR", "1", 1);
    if (d.AllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) return 3;
    d.FreeHandle(SQL_HANDLE_DBC, dbc);
    d.FreeHandle(SQL_HANDLE_ENV, env);
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "");
}

INSTANTIATE_TEST_SUITE_P(Builds, TraceToStderr, testing::ValuesIn(drvtest::builds()), drvtest::build_name);

}  // namespace drv_api_trace_test
