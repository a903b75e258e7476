// Diagnostics cores without a server: the SQLError core and its read counter, the dynamic
// function of a statement, many records on one handle, server texts made fit for messages,
// and the environment's pooling flag and ODBC version as its attributes and areas see them.
#include <cstring>
#include <string>

#include "connect.h"
#include "connattr.h"
#include "drv_child.h"
#include "diag.h"
#include "execute.h"
#include "records.h"

namespace drv_core_diag_test {

// Gives each test an ODBC 3 environment and a connection allocated through the public entries. A
// statement is allocated lazily by stmt(), since only some tests need one.
class Diag : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }
  void TearDown() override {
    // The statement is freed before its connection, and the connection before the environment, so
    // that no parent is freed while it still has children.
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    // A connection that has a session is refused by SQLFreeHandle, so the session that stmt() set
    // is cleared first.
    if (dbc_) static_cast<msdrv_dbc*>(dbc_)->session = nullptr;
    if (dbc_) SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  msdrv_dbc* dbc() { return static_cast<msdrv_dbc*>(dbc_); }
  msdrv_stmt* stmt() {
    if (!stmt_) {
      // A statement is allocated only on a connection that has a session, so one is set before
      // SQLAllocHandle.
      dbc()->session = reinterpret_cast<msdrv_request*>(this);  // stands for a server session
      EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
    }
    return static_cast<msdrv_stmt*>(stmt_);
  }

  // Declared first among the members, so it is constructed before SetUp allocates any handle and
  // destroyed after TearDown frees them all.
  kvntest::InstallDir dir_;
  SQLHANDLE env_ = nullptr, dbc_ = nullptr, stmt_ = nullptr;
};

// SQLError's core reads each record once, then answers SQL_NO_DATA, counting those too.
TEST_F(Diag, ErrorNextReadsEachRecordOnceThenNoData) {
  push_error(MSDRV_HDBC, dbc(), SQL_ERROR, MSDRV_E_HY010, 7, "first");
  push_error(MSDRV_HDBC, dbc(), SQL_ERROR, MSDRV_E_HY090, 8, "second");
  char state[6] = {0}, text[200] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  // Each call reads the next unread record, so the two calls return HY010 first and then HY090.
  ASSERT_EQ(msdrv_error_next(MSDRV_HDBC, dbc(), state, &native, text, sizeof text, &len, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(state, "HY010");
  EXPECT_EQ(native, 7);
  EXPECT_NE(std::string(text).find("first"), std::string::npos);
  ASSERT_EQ(msdrv_error_next(MSDRV_HDBC, dbc(), state, &native, text, sizeof text, &len, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(state, "HY090");
  for (int i = 0; i < 2; i++) {
    EXPECT_EQ(msdrv_error_next(MSDRV_HDBC, dbc(), state, &native, text, sizeof text, &len, nullptr), SQL_NO_DATA);
    EXPECT_STREQ(state, "00000");
  }
  // The count is 4: two records read plus two SQL_NO_DATA answers.
  EXPECT_EQ(dbc()->diag->read_counter, 4u) << "SQL_NO_DATA counts as read";
  // A buffer length below 0 is SQL_ERROR and reads nothing.
  const uint32_t before = dbc()->diag->read_counter;
  EXPECT_EQ(msdrv_error_next(MSDRV_HDBC, dbc(), state, &native, text, -1, &len, nullptr), SQL_ERROR);
  EXPECT_EQ(dbc()->diag->read_counter, before);
  // Descriptors have no SQLError; a handle of another type is not this one.
  EXPECT_EQ(msdrv_error_next(MSDRV_HDESC, dbc(), state, &native, text, sizeof text, &len, nullptr), SQL_INVALID_HANDLE);
  EXPECT_EQ(msdrv_error_next(MSDRV_HENV, dbc(), state, &native, text, sizeof text, &len, nullptr), SQL_INVALID_HANDLE);
  // Clearing the area starts the count again.
  msdrv_free_diagnostic(MSDRV_HDBC, dbc(), 0);
  // With native -1 and a null text, only the SQLSTATE HY001 is checked here.
  push_error(MSDRV_HDBC, dbc(), SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
  EXPECT_EQ(msdrv_error_next(MSDRV_HDBC, dbc(), state, &native, text, sizeof text, &len, nullptr), SQL_SUCCESS);
  EXPECT_STREQ(state, "HY001");
}

TEST_F(Diag, DynamicFunctionFollowsTheStatementAction) {
  msdrv_stmt* s = stmt();
  struct Case {
    int32_t action, update, concurrency;
    const char* text;
    int32_t code;
    int32_t updatable, concurrency_after;
  };
  // Action 0 is a select and 2 is an insert. Update 1 on a read-only cursor raises concurrency to
  // SQL_CONCUR_LOCK, while SQL_CONCUR_VALUES alone already makes the cursor updatable. Action -2
  // is read like 0 but stored as 0. Action 30 falls to UNKNOWN with code -1.
  const Case cases[] = {
      {0, 0, SQL_CONCUR_READ_ONLY, "SELECT CURSOR", 85, 0, SQL_CONCUR_READ_ONLY},
      {0, 1, SQL_CONCUR_READ_ONLY, "SELECT CURSOR", 85, 1, SQL_CONCUR_LOCK},
      {0, 0, SQL_CONCUR_VALUES, "SELECT CURSOR", 85, 1, SQL_CONCUR_VALUES},
      {-2, 0, SQL_CONCUR_READ_ONLY, "SELECT CURSOR", 85, 0, SQL_CONCUR_READ_ONLY},
      {2, 1, SQL_CONCUR_READ_ONLY, "INSERT", 50, 1, SQL_CONCUR_READ_ONLY},
      {30, 0, SQL_CONCUR_READ_ONLY, "UNKNOWN", -1, 0, SQL_CONCUR_READ_ONLY},
  };
  for (const Case& c : cases) {
    s->attr.concurrency = c.concurrency;
    // Set to SQL_ERROR first, so that the check below shows the call resets it to 0.
    s->last_rc = SQL_ERROR;
    EXPECT_EQ(msdrv_set_diagnostic_func(s, c.action, c.update), 1);
    EXPECT_EQ(s->last_rc, 0);
    char text[64] = {0};
    SQLINTEGER code = 0;
    SQLSMALLINT len = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt_, 0, SQL_DIAG_DYNAMIC_FUNCTION, text, sizeof text, &len),
              SQL_SUCCESS);
    EXPECT_STREQ(text, c.text) << c.action;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, stmt_, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(code, c.code) << c.action;
    EXPECT_EQ(s->exec.action, c.action == -2 ? 0 : c.action);
    EXPECT_EQ(s->exec.updatable, c.updatable) << c.action;
    EXPECT_EQ(s->attr.concurrency, c.concurrency_after) << c.action;
  }
  // The statement is left as an insert, so the select text read below can only come from the
  // catalog setter overwriting it.
  s->attr.concurrency = SQL_CONCUR_READ_ONLY;
  msdrv_set_diagnostic_func(s, 2, 0);
  EXPECT_EQ(msdrv_set_diagnostic_func_catalog(s), 1);
  EXPECT_STREQ(s->diag->dynfunc, "SELECT CURSOR");
  EXPECT_EQ(s->diag->dynfunc_code, SQL_DIAG_SELECT_CURSOR);
  // A null statement is refused with 0, and nothing is written.
  EXPECT_EQ(msdrv_set_diagnostic_func(nullptr, 0, 0), 0);
}

// Many records stay in order and whole (the array grows by doubling, not by one).
TEST_F(Diag, ManyRecordsKeepTheirOrder) {
  // 5000 records are pushed, with native i and text "n" followed by i, so that record number r
  // (counting from 1) must read back native r - 1.
  for (int i = 0; i < 5000; i++)
    push_error(MSDRV_HDBC, dbc(), SQL_SUCCESS_WITH_INFO, MSDRV_E_01000, i, ("n" + std::to_string(i)).c_str());
  SQLINTEGER count = 0;
  ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(count, 5000);
  // The record numbers 1024 and 1025 sit on either side of a power of two, where a doubling array
  // would reallocate.
  for (int i : {1, 2, 3, 4, 5, 1024, 1025, 4999, 5000}) {
    SQLINTEGER native = -1;
    char text[64] = {0};
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, static_cast<SQLSMALLINT>(i), SQL_DIAG_NATIVE, &native, 0, nullptr),
              SQL_SUCCESS);
    EXPECT_EQ(native, i - 1);
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, static_cast<SQLSMALLINT>(i), SQL_DIAG_MESSAGE_TEXT, text,
                              sizeof text, &len),
              SQL_SUCCESS);
    EXPECT_EQ(std::string(text), "n" + std::to_string(i - 1));
  }
  msdrv_free_diagnostic(MSDRV_HDBC, dbc(), 0);
  push_error(MSDRV_HDBC, dbc(), SQL_ERROR, MSDRV_E_HY001, -1, "again");
  ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_DBC, dbc_, 0, SQL_DIAG_NUMBER, &count, 0, nullptr), SQL_SUCCESS);
  // After clearing, the next record is number 1 again, not 5001.
  EXPECT_EQ(count, 1) << "a cleared area starts over";
}

TEST(ServerText, ControlsAndBrokenUtf8AreReplaced) {
  struct Case {
    std::string in;
    const char* out;
  };
  const Case cases[] = {
      {"plain text", "plain text"},
      {"a\nb\rc\td\x1b[31me\x7f", "a b c d [31me "},
      {"caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac", "caf\xc3\xa9 \xe6\x97\xa5\xe6\x9c\xac"},
      {"bad \xff\xfe end", "bad ?? end"},
      {"cut \xe6\x97", "cut ??"},
      {"overlong \xc0\xaf", "overlong ??"},
      {"surrogate \xed\xa0\x80", "surrogate ???"},
      {"big \xf4\x90\x80\x80", "big ????"},
  };
  for (const Case& c : cases) {
    char out[64];
    const int32_t n = msdrv_clean_server_text(c.in.data(), static_cast<int32_t>(c.in.size()), out, sizeof out);
    EXPECT_STREQ(out, c.out) << c.in;
    // The return value is the length written, without the terminating NUL.
    EXPECT_EQ(n, static_cast<int32_t>(strlen(c.out)));
  }
  // A character that does not fit is left out whole.
  char small[5];
  // "ab" plus a 3-byte character is 5 bytes and needs a sixth for the NUL. The character cannot
  // fit in 5 bytes, so all of it is dropped, never a part.
  msdrv_clean_server_text("ab\xe6\x97\xa5", 5, small, sizeof small);
  EXPECT_STREQ(small, "ab");
}

TEST_F(Diag, ServerMessagesAreCleanedAndCut) {
  // The bell byte turns into a space, and the 403-character text is cut to
  // MSDRV_SERVER_MESSAGE_MAX characters.
  dbc_set_server_message(dbc(), ("x\ay" + std::string(400, 'z')).c_str());
  EXPECT_EQ(std::string(dbc_server_message(dbc())).substr(0, 4), "x yz");
  EXPECT_EQ(strlen(dbc_server_message(dbc())), static_cast<size_t>(MSDRV_SERVER_MESSAGE_MAX));
  // A null message resets the stored message to an empty string rather than to a null pointer.
  dbc_set_server_message(dbc(), nullptr);
  EXPECT_STREQ(dbc_server_message(dbc()), "");
}

// One meaning of the pooling flag: set while pooling is on, however it was reached.
TEST_F(Diag, PoolingFlagMeansPoolingIsOn) {
  auto* env = static_cast<msdrv_env*>(env_);
  EXPECT_EQ(env->pooling_in_use, 0u) << "off by default";
  SQLINTEGER v = -1;
  for (SQLINTEGER mode : {SQL_CP_ONE_PER_DRIVER, SQL_CP_ONE_PER_HENV, SQL_CP_OFF}) {
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(mode), 0), SQL_SUCCESS);
    ASSERT_EQ(SQLGetEnvAttr(env_, SQL_ATTR_CONNECTION_POOLING, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, mode);
    // Both pooling modes set the flag, and only SQL_CP_OFF clears it.
    EXPECT_EQ(env->pooling_in_use, mode != SQL_CP_OFF ? 1u : 0u) << mode;
  }
  // A new environment takes the process default with the same meaning.
  ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_DRIVER), 0),
            SQL_SUCCESS);
  SQLHANDLE other = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &other), SQL_SUCCESS);
  // Setting pooling on env_ also sets the process default, which a new environment inherits along
  // with the flag.
  EXPECT_EQ(static_cast<msdrv_env*>(other)->pooling_in_use, 1u);
  ASSERT_EQ(SQLGetEnvAttr(other, SQL_ATTR_CONNECTION_POOLING, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, SQL_CP_ONE_PER_DRIVER);
  // Set back to off so that environments allocated later in this process do not start out pooled.
  ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_OFF), 0), SQL_SUCCESS);
  SQLFreeHandle(SQL_HANDLE_ENV, other);
  // A disconnect leaves the environment's setting alone.
  ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_ONE_PER_HENV), 0),
            SQL_SUCCESS);
  // The connection was never connected. The return code is ignored, and only the environment's
  // flag is checked afterwards.
  SQLDisconnect(dbc_);
  EXPECT_EQ(env->pooling_in_use, 1u);
  // Turned back off so that other tests do not inherit pooling.
  SQLSetEnvAttr(env_, SQL_ATTR_CONNECTION_POOLING, reinterpret_cast<SQLPOINTER>(SQL_CP_OFF), 0);
}

// A server asking for ODBC 2 lowers the environment's version and its own area's table.
TEST_F(Diag, AnOdbcTwoServerLowersTheEnvironmentsDiagnosticsToo) {
  ASSERT_NE(conn_attrs_of(dbc()), nullptr);
  conn_attrs_set(dbc()->attrs, MSDRV_KEY_ODBCVERSION, "02.50");
  // A server version of "02.50" lowers the environment itself, not only this connection.
  connect_negotiate_odbc_version(dbc());
  auto* env = static_cast<msdrv_env*>(env_);
  EXPECT_EQ(env->odbc_version, SQL_OV_ODBC2);
  EXPECT_EQ(env->diag->odbc_version, SQL_OV_ODBC2);
  // HY010 maps to S1010 under ODBC 2, which makes the version of the environment's area visible
  // through the SQLSTATE it reports.
  push_error(MSDRV_HENV, env, SQL_ERROR, MSDRV_E_HY010, -1, nullptr);
  char state[6] = {0};
  SQLSMALLINT len = 0;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_ENV, env_, 1, SQL_DIAG_SQLSTATE, state, sizeof state, &len), SQL_SUCCESS);
  EXPECT_STREQ(state, "S1010") << "the environment's own record speaks ODBC 2 as the environment does";
}

}  // namespace drv_core_diag_test
