// Descriptors and statement attributes through unixODBC, as an application uses them: the
// Driver Manager fetches each statement's implicit descriptors itself, maps explicit ones
// to the driver's, and passes statement attributes on; the data source's MAX_ROWS and
// QueryTimeout cap the statement's values.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <stdlib.h>
#include <string.h>

#include <memory>
#include <string>

#include "kvntest.h"
#include "peer_harness.hpp"

namespace dm_desc_test {

struct Build {
  const char* name;
  const char* path;
};
void PrintTo(const Build& b, std::ostream* os) { *os << b.name; }

const Build kBuilds[] = {{"trace", KVN_DRIVER_TRACE_LIB}, {"notrace", KVN_DRIVER_NOTRACE_LIB}};

// The peer, a test installation, and a data source "kvn_dsn" with row and time limits.
class Site {
 public:
  explicit Site(const std::string& driver) : dir_(kvntest::make_temp_dir("odbc")) {
    if (!peer_.started()) return;
    install_ = std::make_unique<kvntest::InstallDir>();
    kvntest::write_file(dir_ + "/odbcinst.ini", "[KVN Test Driver]\nDriver=" + driver + "\n");
    kvntest::write_file(dir_ + "/odbc.ini",
                        "[kvn_dsn]\nDriver=KVN Test Driver\nServer=127.0.0.1\nPort=" + std::to_string(peer_.port()) +
                            "\nDatabase=kvn\nMAX_ROWS=100\nquery_timeout=30\n");
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (dir_ + "/odbc.ini").c_str(), 1);
  }
  ~Site() { kvntest::remove_tree(dir_); }
  bool ready() const { return install_ != nullptr; }

 private:
  std::string dir_;
  peertest::Peer peer_;
  std::unique_ptr<kvntest::InstallDir> install_;
};

std::string state_of(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {0}, text[512];
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, nullptr, text, sizeof text, &len))) return "";
  return reinterpret_cast<char*>(state);
}

SQLHANDLE stmt_desc(SQLHSTMT s, SQLINTEGER attr) {
  SQLHANDLE d = nullptr;
  EXPECT_EQ(SQLGetStmtAttr(s, attr, &d, 0, nullptr), SQL_SUCCESS) << state_of(SQL_HANDLE_STMT, s);
  return d;
}

void descriptor_session() {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env), SQL_SUCCESS);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  SQLRETURN rc = SQLConnect(dbc, (SQLCHAR*)"kvn_dsn", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS);
  ASSERT_TRUE(SQL_SUCCEEDED(rc)) << state_of(SQL_HANDLE_DBC, dbc);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);

  // The data source's limits are the statement's defaults and caps.
  SQLULEN v = 0;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 100u);
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, (SQLPOINTER)500, 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(state_of(SQL_HANDLE_STMT, stmt), "01S02");
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_MAX_ROWS, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 100u);
  EXPECT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)60, 0), SQL_SUCCESS_WITH_INFO);
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_QUERY_TIMEOUT, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 30u);

  // The row array size reaches the ARD at the full width of SQLULEN.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)10, 0), SQL_SUCCESS);
  SQLHDESC ard = stmt_desc(stmt, SQL_ATTR_APP_ROW_DESC);
  SQLHDESC apd = stmt_desc(stmt, SQL_ATTR_APP_PARAM_DESC);
  ASSERT_NE(ard, nullptr);
  SQLULEN size;
  memset(&size, 0xff, sizeof size);
  ASSERT_EQ(SQLGetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 10u);

  // An explicit descriptor as the ARD: fields set on it are kept, copies carry them.
  SQLHDESC mine = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &mine), SQL_SUCCESS) << state_of(SQL_HANDLE_DBC, dbc);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, mine, 0), SQL_SUCCESS) << state_of(SQL_HANDLE_STMT, stmt);
  EXPECT_EQ(stmt_desc(stmt, SQL_ATTR_APP_ROW_DESC), mine);
  SQLINTEGER col = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLSetDescRec(mine, 1, SQL_C_LONG, 0, 4, 0, 0, &col, nullptr, &ind), SQL_SUCCESS);
  SQLSMALLINT count = 0;
  ASSERT_EQ(SQLGetDescField(mine, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 1);
  ASSERT_EQ(SQLCopyDesc(mine, apd), SQL_SUCCESS) << state_of(SQL_HANDLE_DESC, apd);
  void* data = nullptr;
  ASSERT_EQ(SQLGetDescField(apd, 1, SQL_DESC_DATA_PTR, &data, SQL_IS_POINTER, nullptr), SQL_SUCCESS);
  EXPECT_EQ(data, &col);
  // The statement's own descriptor brings it back; the implicit one cannot be freed.
  // (The Driver Manager keeps its own note of the statement's ARD: the row array size, which
  // goes to the ARD in use, shows which one the driver uses.)
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, ard, 0), SQL_SUCCESS) << state_of(SQL_HANDLE_STMT, stmt);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)12, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLGetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 12u);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, ard), SQL_ERROR);
  // Freed while in use: the statement goes back to its own.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, mine, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)13, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLGetDescField(mine, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 13u);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, mine), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)14, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLGetDescField(ard, 0, SQL_DESC_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(size, 14u);

  // Cursor attributes through the Driver Manager.
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_CURSOR_SENSITIVITY, (SQLPOINTER)SQL_SENSITIVE, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_CONCURRENCY, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, static_cast<SQLULEN>(SQL_CONCUR_LOCK));

  // One left on the statement for the disconnect to free.
  SQLHDESC left = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc, &left), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt, SQL_ATTR_APP_PARAM_DESC, left, 0), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS) << state_of(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
}

class DriverManagerDescriptors : public testing::TestWithParam<Build> {};

TEST_P(DriverManagerDescriptors, ImplicitAndExplicitDescriptorsAndStatementAttributes) {
  auto r = kvntest::run_in_child([&] {
    Site site(GetParam().path);
    if (!site.ready()) return 2;
    descriptor_session();
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Builds, DriverManagerDescriptors, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace dm_desc_test
