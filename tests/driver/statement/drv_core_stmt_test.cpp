// Statement handles on a connection marked connected (no server needed): allocation and
// drop, the statement's diagnostic header fields written at the full width of SQLLEN, and
// freeing a connection, which drops its statements and waits for one another thread holds.
#include <atomic>
#include <chrono>
#include <thread>

#include "diag.h"
#include "drv_child.h"
#include "kvn/mssp.h"
#include "locks.h"
#include "records.h"
#include "stmt_state.h"

namespace drv_core_stmt_test {

class Statements : public testing::Test {
 protected:
  // The environment is allocated before the connection because the connection is allocated under
  // env_, and each ASSERT stops the test early if either allocation fails.
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    static_cast<msdrv_dbc*>(dbc_)->session = reinterpret_cast<msdrv_request*>(this);  // stands for a server session
  }
  void TearDown() override {
    // The session pointer is cleared before the connection is freed, as the tests that free the
    // connection themselves also do; a null dbc_ means a test has already freed it.
    if (dbc_) static_cast<msdrv_dbc*>(dbc_)->session = nullptr;
    if (dbc_) EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
  }
  // Uses EXPECT rather than ASSERT because this helper returns a value, so on failure it returns
  // nullptr and the test goes on.
  SQLHANDLE new_stmt() {
    SQLHANDLE s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    return s;
  }

  kvntest::InstallDir dir_;
  SQLHANDLE env_ = nullptr, dbc_ = nullptr;
};

// A new statement starts as the head of the connection's first_stmt list, and dropping the only
// statement leaves that list empty.
TEST_F(Statements, AllocatedWithTheirDefaultsAndDroppedByFreeHandle) {
  SQLHANDLE s = new_stmt();
  ASSERT_NE(s, nullptr);
  auto* stmt = static_cast<msdrv_stmt*>(s);
  EXPECT_EQ(stmt->tag, MSDRV_TAG_STMT);
  EXPECT_EQ(stmt->exec.server_id, MSDRV_SERVER_ID_NONE);
  EXPECT_EQ(stmt->exec.last_action, msdrv_result_kind::none);
  EXPECT_EQ(stmt->attr.row_array_size, 1);
  EXPECT_EQ(stmt->attr.concurrency, SQL_CONCUR_READ_ONLY);
  EXPECT_EQ(stmt->exec.literal_size, 64u);
  EXPECT_EQ(static_cast<msdrv_dbc*>(dbc_)->first_stmt, stmt);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  EXPECT_EQ(static_cast<msdrv_dbc*>(dbc_)->first_stmt, nullptr);
}

TEST_F(Statements, PendingDataKeepsTheStatement) {
  SQLHANDLE s = new_stmt();
  auto* stmt = static_cast<msdrv_stmt*>(s);
  // A nonzero need_data makes the drop fail with HY010 while the handle stays valid, so its
  // diagnostics can still be read and it can be freed once the flag is cleared.
  stmt->dae.need_data = 1;
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_ERROR);
  // Six bytes hold the five-character SQLSTATE plus its terminator.
  SQLCHAR state[6];
  SQLSMALLINT len;
  // The message buffer is null and has zero length, so the call reports SQL_SUCCESS_WITH_INFO even
  // though the state is written.
  EXPECT_EQ(SQLGetDiagRec(SQL_HANDLE_STMT, s, 1, state, nullptr, nullptr, 0, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(reinterpret_cast<char*>(state), "HY010");
  stmt->dae.need_data = 0;
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Statements, LengthFieldsFillTheWholeSqllen) {
  SQLHANDLE s = new_stmt();
  auto* stmt = static_cast<msdrv_stmt*>(s);
  msdrv_set_diagnostic_row_count(stmt, -1, -1);
  push_error(MSDRV_HSTMT, s, SQL_ERROR, MSDRV_E_HY000, 5, "server text");
  struct Case {
    SQLSMALLINT field;
    SQLSMALLINT rec;
    SQLLEN value;
  };
  for (const Case& c :
       {Case{SQL_DIAG_ROW_COUNT, 0, -1}, Case{SQL_DIAG_CURSOR_ROW_COUNT, 0, -1}, Case{SQL_DIAG_ROW_NUMBER, 1, -2}}) {
    SQLLEN v;
    // Filling v with 0x55 means any byte the driver skips keeps that pattern, so -1 or -2 can only
    // match if every byte of v was written.
    memset(&v, 0x55, sizeof v);
    SQLSMALLINT len = 0;
    EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, c.rec, c.field, &v, 0, &len), SQL_SUCCESS) << c.field;
    EXPECT_EQ(v, c.value) << "field " << c.field << ": all eight bytes written";
    EXPECT_EQ(len, static_cast<SQLSMALLINT>(sizeof(SQLLEN)));
  }
  SQLINTEGER column = 0;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 1, SQL_DIAG_COLUMN_NUMBER, &column, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(column, -2);
  // With no target buffer, reading the column number fails instead of being skipped.
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 1, SQL_DIAG_COLUMN_NUMBER, nullptr, 0, nullptr), SQL_ERROR);
  SQLINTEGER native = 0;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 1, SQL_DIAG_NATIVE, &native, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(native, 5);
  // The buffer starts as "x", so an empty result shows the driver wrote the terminator.
  char func[36] = "x";
  SQLSMALLINT len = -1;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 0, SQL_DIAG_DYNAMIC_FUNCTION, func, sizeof func, &len), SQL_SUCCESS);
  EXPECT_STREQ(func, "");
  SQLINTEGER code = 0;
  EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 0, SQL_DIAG_DYNAMIC_FUNCTION_CODE, &code, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(code, -1);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Statements, PostedTextsAndServerMessagesKeepWholeCharacters) {
  SQLHANDLE s = new_stmt();
  std::string text;
  // Each of these characters takes three bytes, so the text is 600 bytes long.
  for (int i = 0; i < 200; i++) text += "漢";  // 600 bytes
  push_error(MSDRV_HSTMT, s, SQL_ERROR, MSDRV_E_HY000, -1, text.c_str());
  push_error_prefixed(MSDRV_HSTMT, s, SQL_ERROR, MSDRV_E_HY001, -1, "detail", 1);
  char buf[1024];
  SQLSMALLINT len;
  ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 1, SQL_DIAG_MESSAGE_TEXT, buf, sizeof buf, &len), SQL_SUCCESS);
  // The limit is 512 bytes: 170 characters end at byte 510, and a 171st would need 513, so it is
  // left out rather than split.
  EXPECT_EQ(len, 510) << "170 characters of 3 bytes within 512";
  EXPECT_EQ(text.compare(0, 510, buf), 0);
  ASSERT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 2, SQL_DIAG_MESSAGE_TEXT, buf, sizeof buf, &len), SQL_SUCCESS);
  EXPECT_STREQ(buf, "Memory allocation error;detail") << "the standard text, a semicolon and the text";

  auto* dbc = static_cast<msdrv_dbc*>(dbc_);
  std::string server(99, 'a');
  for (int i = 0; i < 67; i++) server += "é";  // 99 + 134 bytes, then 22 of the z fit
  server += std::string(50, 'z');
  dbc_set_server_message(dbc, server.c_str());
  // The limit here is 255 bytes: 233 bytes come before the z run, so 22 z fit.
  EXPECT_EQ(strlen(dbc_server_message(dbc)), 99u + 2 * 67u + 22u);
  // 254 + 2 = 256 bytes, so the second byte of é falls past 255 and both of its bytes are dropped.
  dbc_set_server_message(dbc, (std::string(254, 'a') + "é").c_str());
  EXPECT_EQ(strlen(dbc_server_message(dbc)), 254u) << "a cut character goes whole";
  // A null message clears the stored text to an empty string instead of leaving the old one.
  dbc_set_server_message(dbc, nullptr);
  EXPECT_STREQ(dbc_server_message(dbc), "");
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
}

TEST_F(Statements, FreeingAConnectionDropsItsStatements) {
  // The three statements are left allocated so that freeing the connection must drop them.
  for (int i = 0; i < 3; i++) new_stmt();
  static_cast<msdrv_dbc*>(dbc_)->session = nullptr;
  const int64_t blocks = mssp_get_spstat(3);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
  // The counter must fall by more than nine, so a drop of exactly nine fails.
  EXPECT_LT(mssp_get_spstat(3), blocks - 3 * 3) << "each statement had a record, an area and a buffer";
  // Cleared so TearDown does not free the connection a second time.
  dbc_ = nullptr;
}

TEST_F(Statements, FreeingAConnectionWaitsForAStatementAnotherThreadHolds) {
  SQLHANDLE s = new_stmt();
  new_stmt();
  static_cast<msdrv_dbc*>(dbc_)->session = nullptr;
  std::atomic<bool> holding{false}, release{false};
  std::thread holder([&] {
    msdrv_thread_lock_mutex(s);
    holding = true;
    while (!release) std::this_thread::sleep_for(std::chrono::milliseconds(5));
    msdrv_thread_unlock_mutex(s);
  });
  while (!holding) std::this_thread::sleep_for(std::chrono::milliseconds(1));
  std::atomic<bool> freed{false};
  std::thread freer([&] {
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    freed = true;
  });
  // If the free did not wait for the holder, 200 ms is enough for freed to become true.
  std::this_thread::sleep_for(std::chrono::milliseconds(200));
  EXPECT_FALSE(freed) << "the held statement is not dropped under its holder";
  release = true;
  // Once the holder unlocks, the freer can finish, so both joins return.
  holder.join();
  freer.join();
  EXPECT_TRUE(freed);
  dbc_ = nullptr;
}

}  // namespace drv_core_stmt_test
