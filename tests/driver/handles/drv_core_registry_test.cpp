// The set of live handles: membership through growth, removal inside collision runs and
// concurrent use, no block kept once it is empty, and freed statements and descriptors
// refused by the entries without their memory being read (the sanitizers see every read).
#include <atomic>
#include <thread>
#include <vector>

#include "drv_child.h"
#include "kvn/mssp.h"
#include "kvn/msthread.h"
#include "records.h"

namespace drv_core_registry_test {

// Stand-ins for records: distinct, 8-byte aligned addresses, never read.
std::vector<const void*> addresses(std::vector<uint64_t>& store) {
  std::vector<const void*> v;
  for (uint64_t& x : store) v.push_back(&x);
  return v;
}

TEST(HandleRegistry, KeepsExactlyTheLiveEntriesThroughGrowthAndRemoval) {
  const int64_t blocks = mssp_get_spstat(3);
  std::vector<uint64_t> store(5000);
  const std::vector<const void*> p = addresses(store);
  for (const void* h : p) ASSERT_EQ(msdrv_registry_add(h), 1);
  EXPECT_EQ(msdrv_registry_add(p[7]), 1) << "adding twice is harmless";
  // Remove every third one: the runs left behind must still find every other entry.
  for (size_t i = 0; i < p.size(); i += 3) msdrv_registry_remove(p[i]);
  for (size_t i = 0; i < p.size(); i++) ASSERT_EQ(msdrv_registry_has(p[i]), i % 3 != 0) << i;
  msdrv_registry_remove(p[0]);  // absent: nothing changes
  for (size_t i = 0; i < p.size(); i += 3) ASSERT_EQ(msdrv_registry_add(p[i]), 1);
  for (const void* h : p) ASSERT_EQ(msdrv_registry_has(h), 1);
  EXPECT_EQ(msdrv_registry_has(nullptr), 0);
  EXPECT_EQ(msdrv_registry_has(reinterpret_cast<const char*>(p[1]) + 4), 0) << "inside a record is no handle";
  for (const void* h : p) msdrv_registry_remove(h);
  for (const void* h : p) ASSERT_EQ(msdrv_registry_has(h), 0);
  EXPECT_EQ(mssp_get_spstat(3), blocks) << "an empty registry holds no memory";
}

TEST(HandleRegistry, ThreadsAddAndRemoveTheirOwnWhileOthersLookUp) {
  constexpr int kThreads = 6, kEach = 2000;
  std::vector<uint64_t> store(kThreads * kEach);
  const std::vector<const void*> p = addresses(store);
  std::vector<int> faults(kThreads, 0);
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      for (int round = 0; round < 3; round++) {
        for (int i = 0; i < kEach; i++) msdrv_registry_add(p[t * kEach + i]);
        for (int i = 0; i < kEach; i++) faults[t] += msdrv_registry_has(p[t * kEach + i]) != 1;
        for (int i = 0; i < kEach; i += 2) msdrv_registry_remove(p[t * kEach + i]);
        for (int i = 0; i < kEach; i++) faults[t] += msdrv_registry_has(p[t * kEach + i]) != (i % 2);
        for (int i = 1; i < kEach; i += 2) msdrv_registry_remove(p[t * kEach + i]);
      }
    });
  for (std::thread& t : threads) t.join();
  for (int t = 0; t < kThreads; t++) EXPECT_EQ(faults[t], 0) << "thread " << t;
  for (const void* h : p) ASSERT_EQ(msdrv_registry_has(h), 0);
}

// A connection marked connected (no server needed) and handles allocated on it; once freed,
// each is refused as SQL_INVALID_HANDLE by every kind of entry.
class FreedHandles : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    static_cast<msdrv_dbc*>(dbc_)->session = reinterpret_cast<msdrv_request*>(this);  // stands for a session
  }
  void TearDown() override {
    if (dbc_) static_cast<msdrv_dbc*>(dbc_)->session = nullptr;
    if (dbc_) EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
  }
  kvntest::InstallDir dir_;
  SQLHANDLE env_ = nullptr, dbc_ = nullptr;
};

TEST_F(FreedHandles, StatementsAndTheirDescriptorsAreRefusedOnceFreed) {
  SQLHANDLE stmt = nullptr, ard = nullptr, explicit_desc = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &explicit_desc), SQL_SUCCESS);
  SQLSMALLINT count = -1;
  EXPECT_EQ(SQLGetDescField(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, explicit_desc), SQL_SUCCESS);

  SQLCHAR state[6];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLINTEGER value = 0;
  struct Case {
    const char* what;
    SQLRETURN rc;
  };
  const Case cases[] = {
      {"free the statement again", SQLFreeHandle(SQL_HANDLE_STMT, stmt)},
      {"close its cursor", SQLFreeStmt(stmt, SQL_CLOSE)},
      {"execute on it", SQLExecDirect(stmt, (SQLCHAR*)"SELECT 1", SQL_NTS)},
      {"read its attribute", SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &value, 0, nullptr)},
      {"read its diagnostics", SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, nullptr, 0, &len)},
      {"its implicit descriptor", SQLGetDescField(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr)},
      {"free the explicit descriptor again", SQLFreeHandle(SQL_HANDLE_DESC, explicit_desc)},
      {"copy into the explicit descriptor", SQLCopyDesc(ard, explicit_desc)},
      {"a statement read as a connection", SQLFreeHandle(SQL_HANDLE_DBC, stmt)},
  };
  for (const Case& c : cases) EXPECT_EQ(c.rc, SQL_INVALID_HANDLE) << c.what;
}

// The pins of calls and the claims of frees and disconnects share one word per record: a
// claim takes only the claimer's own pins, refuses every new pin while it lasts and gives the
// own pins back, and no entry leaves a pin behind on its handle or its connection.
TEST_F(FreedHandles, ClaimsTakeOnlyTheClaimersOwnPins) {
  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  ASSERT_EQ(msdrv_pin(stmt), MSDRV_TAG_STMT);
  EXPECT_EQ(msdrv_claim(stmt, 0), 0) << "a call holds it";
  ASSERT_EQ(msdrv_claim(stmt, 1), 1) << "the only pin is the claimer's own";
  EXPECT_EQ(msdrv_try_pin(stmt), -1);
  EXPECT_EQ(msdrv_pin_owner(stmt), -1);
  msdrv_unpin(stmt);  // within the claim: nothing to give back
  msdrv_unclaim(stmt, 1);
  EXPECT_EQ(msdrv_claim(stmt, 0), 0) << "the own pin is back";
  msdrv_unpin(stmt);
  msdrv_unpin(stmt);  // one too many: the count stays at nothing
  ASSERT_EQ(msdrv_claim(stmt, 0), 1);
  msdrv_unclaim(stmt, 0);
  EXPECT_EQ(msdrv_try_pin(stmt), 1);
  msdrv_unpin(stmt);

  ASSERT_EQ(msdrv_claim(dbc_, 0), 1);
  EXPECT_EQ(msdrv_pin_owner(dbc_), -1) << "a statement's call does not start on a claimed connection";
  msdrv_unclaim(dbc_, 0);

  // Entries of every kind on the statement and its descriptor: each gives back what it pinned.
  SQLHANDLE ard = nullptr;
  SQLULEN size = 0;
  SQLSMALLINT count = 0, len = 0;
  SQLCHAR state[6];
  SQLINTEGER native = 0;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLGetDescField(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(SQLGetData(stmt, 1, SQL_C_CHAR, state, sizeof state, nullptr), SQL_ERROR) << "no cursor";
  EXPECT_TRUE(SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, stmt, 1, state, &native, nullptr, 0, &len)));
  EXPECT_EQ(SQLGetStmtAttr(nullptr, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr), SQL_INVALID_HANDLE);
  for (const void* h : {stmt, ard, dbc_}) {
    EXPECT_EQ(msdrv_claim(h, 0), 1) << "a pin was left on " << h;
    msdrv_unclaim(h, 0);
  }
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// With one thread the last handle found stays known as live until the next removal: a handle
// taken out of the set without a claim (as a free does after its claim) is refused at once,
// although it was the last one found.
TEST_F(FreedHandles, ARemovalEndsTheLastFoundHandle) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "the thread checker's build takes no one-thread path";
#endif
  ASSERT_TRUE(msthread_one_thread()) << "the cache serves a one-thread process only";
  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  ASSERT_EQ(msdrv_pin(stmt), MSDRV_TAG_STMT);
  msdrv_unpin(stmt);
  ASSERT_EQ(msdrv_pin(stmt), MSDRV_TAG_STMT) << "found again: now the last one found";
  msdrv_unpin(stmt);
  msdrv_registry_remove(stmt);
  EXPECT_EQ(msdrv_pin(stmt), 0u) << "a removed handle must not be pinned";
  uint32_t units = 0;
  EXPECT_EQ(msdrv_pin_entry(stmt, &units), 0u);
  ASSERT_EQ(msdrv_registry_add(stmt), 1);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

// Calls on a statement and its descriptor from many threads while another keeps trying to
// free their connection (refused: it has a session, or a call holds it): every call runs (one
// that meets the free's claim gives up its pin and waits it out), and once all have ended no
// pin is left.
TEST_F(FreedHandles, CallsAndClaimsOfTheirConnectionInterleave) {
  SQLHANDLE stmt = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt), SQL_SUCCESS);
  SQLHANDLE ard = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(stmt, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  constexpr int kThreads = 4, kCalls = 20000, kFrees = 3000;
  std::atomic<int> failed{0};
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      SQLULEN size = 0;
      SQLSMALLINT count = -1;
      for (int i = 0; i < kCalls; i++) {
        const bool ok = t % 2 ? SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &size, 0, nullptr) == SQL_SUCCESS
                              : SQLGetDescField(ard, 0, SQL_DESC_COUNT, &count, 0, nullptr) == SQL_SUCCESS;
        failed += !ok;
      }
    });
  int freed = 0;
  for (int i = 0; i < kFrees; i++) freed += SQLFreeHandle(SQL_HANDLE_DBC, dbc_) != SQL_ERROR;
  for (std::thread& t : threads) t.join();
  EXPECT_EQ(failed.load(), 0);
  ASSERT_EQ(freed, 0);
  for (const void* h : {stmt, ard, dbc_}) {
    EXPECT_EQ(msdrv_claim(h, 0), 1) << "a pin was left on " << h;
    msdrv_unclaim(h, 0);
  }
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
}

}  // namespace drv_core_registry_test
