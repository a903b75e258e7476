// Handles through the driver's exports, in both builds: the frame's refusal of wrong and
// stale handles, the static fallback handles of a start that fails, freeing, and the
// per-task environment count that ends the driver's runtime with the last environment.
#include <pthread.h>
#include <string.h>

#include <thread>

#include "drv_test_support.h"

namespace drv_api_handles_test {

using drvtest::Build;
using drvtest::diag_count;
using drvtest::diag_rec;
using drvtest::Driver;
using drvtest::in_child;

class Handles : public testing::TestWithParam<Build> {};

// Each call passes a null handle, a handle of another type given as the stated type, or a type
// number (7, 9) that is no ODBC handle type, and must get SQL_INVALID_HANDLE. The zero counts
// afterwards show nothing was posted on env or dbc.
TEST_P(Handles, RefusesWrongHandlesWithoutPostingAnything) {
  in_child([&] {
    kvntest::InstallDir dir;
    Driver d(GetParam().path);
    ASSERT_TRUE(d.ok());
    SQLHANDLE env = nullptr, dbc = nullptr, out = nullptr;
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    // No records means this is a real environment, not the static fallback, which carries an HY000
    // record from its failed start.
    ASSERT_EQ(diag_count(d, SQL_HANDLE_ENV, env), 0) << "a started runtime gives a real environment";
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    SQLINTEGER v = 0;
    SQLCHAR state[6];
    SQLCHAR text[64];
    SQLWCHAR wtext[64];
    SQLSMALLINT len = 0;
    struct Case {
      const char* what;
      std::function<SQLRETURN()> call;
    };
    const Case cases[] = {
        {"free null env", [&] { return d.FreeHandle(SQL_HANDLE_ENV, nullptr); }},
        {"free env as dbc", [&] { return d.FreeHandle(SQL_HANDLE_DBC, env); }},
        {"free dbc as stmt", [&] { return d.FreeHandle(SQL_HANDLE_STMT, dbc); }},
        {"free unknown type", [&] { return d.FreeHandle(7, env); }},
        {"dbc on null env", [&] { return d.AllocHandle(SQL_HANDLE_DBC, nullptr, &out); }},
        {"dbc on dbc", [&] { return d.AllocHandle(SQL_HANDLE_DBC, dbc, &out); }},
        {"stmt on env", [&] { return d.AllocHandle(SQL_HANDLE_STMT, env, &out); }},
        {"desc on env", [&] { return d.AllocHandle(SQL_HANDLE_DESC, env, &out); }},
        {"unknown type", [&] { return d.AllocHandle(9, env, &out); }},
        {"set attr on dbc", [&] { return d.SetEnvAttr(dbc, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)3, 0); }},
        {"get attr on dbc", [&] { return d.GetEnvAttr(dbc, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr); }},
        {"set version without env", [&] { return d.SetEnvAttr(nullptr, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)3, 0); }},
        {"get version without env", [&] { return d.GetEnvAttr(nullptr, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr); }},
        {"diag rec of null", [&] { return d.GetDiagRec(SQL_HANDLE_ENV, nullptr, 1, state, &v, text, 64, &len); }},
        {"diag rec env as dbc", [&] { return d.GetDiagRec(SQL_HANDLE_DBC, env, 1, state, &v, text, 64, &len); }},
        {"wide diag rec env as dbc", [&] { return d.GetDiagRecW(SQL_HANDLE_DBC, env, 1, wtext, &v, wtext, 64, &len); }},
        {"wide diag rec of null",
         [&] { return d.GetDiagRecW(SQL_HANDLE_DBC, nullptr, 1, wtext, &v, wtext, 64, &len); }},
        {"diag field dbc as stmt",
         [&] { return d.GetDiagField(SQL_HANDLE_STMT, dbc, 0, SQL_DIAG_NUMBER, &v, 0, &len); }},
        {"wide diag field dbc as env",
         [&] { return d.GetDiagFieldW(SQL_HANDLE_ENV, dbc, 1, SQL_DIAG_MESSAGE_TEXT, wtext, 128, &len); }},
    };
    for (const Case& c : cases) EXPECT_EQ(c.call(), SQL_INVALID_HANDLE) << c.what;
    EXPECT_EQ(diag_count(d, SQL_HANDLE_ENV, env), 0);
    EXPECT_EQ(diag_count(d, SQL_HANDLE_DBC, dbc), 0);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  });
}

// Told from the set of live handles: no freed block is read, which the sanitizers check.
TEST_P(Handles, FreedHandlesAreRefusedAsInvalid) {
  in_child([&] {
    kvntest::InstallDir dir;
    Driver d(GetParam().path);
    ASSERT_TRUE(d.ok());
    SQLHANDLE keep = nullptr, env = nullptr, dbc = nullptr;
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &keep), SQL_SUCCESS);  // keeps the runtime started
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    // After the free, the same pointer is refused both by a second FreeHandle and when reading its
    // diagnostics.
    ASSERT_EQ(d.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_INVALID_HANDLE);
    EXPECT_EQ(diag_rec(d, SQL_HANDLE_DBC, dbc).rc, SQL_INVALID_HANDLE);
    ASSERT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    // A freed environment is refused by every function it reaches: setting an attribute, freeing
    // again, serving as a parent, and reading diagnostics.
    EXPECT_EQ(d.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)2, 0), SQL_INVALID_HANDLE);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_INVALID_HANDLE);
    EXPECT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_INVALID_HANDLE);
    EXPECT_EQ(diag_rec(d, SQL_HANDLE_ENV, env).rc, SQL_INVALID_HANDLE);
    // A block that never was a handle is refused alike, even carrying an environment's tag.
    alignas(8) char never[64] = {};
    // Copies the first 4 bytes of a live environment into a zeroed block on the stack. That block
    // is still not among the live handles, so it must be refused.
    memcpy(never, keep, 4);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, never), SQL_INVALID_HANDLE);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, keep), SQL_SUCCESS);
  });
}

TEST_P(Handles, FailedStartHandsOutTheStaticFallbackWithItsText) {
  in_child([&] {
    // clear_installation makes the runtime's start fail and returns a directory that the test
    // removes at the end.
    std::string reg = drvtest::clear_installation();
    Driver d(GetParam().path);
    ASSERT_TRUE(d.ok());
    SQLHANDLE env = nullptr;
    // The start fails, yet AllocHandle returns SQL_SUCCESS with a non-null handle whose first
    // record holds the failure.
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    ASSERT_NE(env, nullptr);
    auto first = diag_rec(d, SQL_HANDLE_ENV, env);
    EXPECT_EQ(first.rc, SQL_SUCCESS);
    EXPECT_EQ(first.state, "HY000");
    // The record's text is drvtest::kPrefix followed by the cause. The cause must be the runtime's
    // own text: not empty and not the generic "General error".
    ASSERT_EQ(first.text.rfind(drvtest::kPrefix, 0), 0u) << first.text;
    const std::string cause = first.text.substr(strlen(drvtest::kPrefix));
    EXPECT_FALSE(cause.empty());
    EXPECT_NE(cause, "General error") << "the runtime's own text of the failed start";

    // The field form carries the text without the prefix.
    char field[1024] = {0};
    SQLSMALLINT flen = 0;
    EXPECT_EQ(d.GetDiagField(SQL_HANDLE_ENV, env, 1, SQL_DIAG_MESSAGE_TEXT, field, sizeof field, &flen), SQL_SUCCESS);
    EXPECT_EQ(std::string(field), cause);

    // Another thread that fails alike gets the same environment.
    SQLHANDLE other = nullptr;
    // The fallback is static, so a second thread whose start fails the same way gets the very same
    // handle, not a new one.
    std::thread t([&] { d.AllocHandle(SQL_HANDLE_ENV, nullptr, &other); });
    t.join();
    EXPECT_EQ(other, env);

    // Allocating a connection on it fails with the same text and hands out no handle
    // (a Driver Manager keeps whatever handle it is given).
    EXPECT_EQ(d.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0), SQL_SUCCESS);
    // dbc starts non-null so the test can see the driver write null into it on failure.
    SQLHANDLE dbc = reinterpret_cast<SQLHANDLE>(1);
    EXPECT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_ERROR);
    EXPECT_EQ(dbc, nullptr);
    auto again = diag_rec(d, SQL_HANDLE_ENV, env);
    EXPECT_EQ(again.state, "HY000");
    EXPECT_EQ(again.text, first.text);

    // Under ODBC 2 the same record reads S1000.
    EXPECT_EQ(d.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC2, 0), SQL_SUCCESS);
    // The record stays the same and only its state follows the environment's ODBC version: HY000
    // under 3, S1000 under 2, with unchanged text.
    EXPECT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_ERROR);
    EXPECT_EQ(diag_rec(d, SQL_HANDLE_ENV, env).state, "S1000");
    EXPECT_EQ(diag_rec(d, SQL_HANDLE_ENV, env).text, first.text);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    kvntest::remove_tree(reg);
  });
}

// Environments are counted. The runtime starts with the first, keeps running while any remains,
// ends when the last is freed, and a later allocation starts it again.
TEST_P(Handles, LastEnvironmentOfTheTaskEndsTheDriversRuntime) {
  in_child([&] {
    kvntest::InstallDir dir;
    Driver d(GetParam().path);
    ASSERT_TRUE(d.ok());
    auto inited = reinterpret_cast<int32_t (*)()>(d.sym("msbasic_is_inited_once"));
    ASSERT_NE(inited, nullptr);
    EXPECT_EQ(inited(), 0) << "loading starts nothing";
    SQLHANDLE e1 = nullptr, e2 = nullptr;
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &e1), SQL_SUCCESS);
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &e2), SQL_SUCCESS);
    EXPECT_NE(e1, e2);
    EXPECT_EQ(inited(), 1);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, e1), SQL_SUCCESS);
    EXPECT_EQ(inited(), 1) << "another environment still uses the runtime";
    // The remaining environment still works after the other one was freed.
    EXPECT_EQ(d.SetEnvAttr(e2, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)2, 0), SQL_SUCCESS);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, e2), SQL_SUCCESS);
    EXPECT_EQ(inited(), 0);
    // A new environment starts it again.
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &e1), SQL_SUCCESS);
    EXPECT_EQ(inited(), 1);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, e1), SQL_SUCCESS);
  });
}

TEST_P(Handles, FreeingAnEnvironmentFreesAllItsConnections) {
  in_child([&] {
    kvntest::InstallDir dir;
    Driver d(GetParam().path);
    ASSERT_TRUE(d.ok());
    auto spstat = reinterpret_cast<int64_t (*)(int32_t)>(d.sym("mssp_get_spstat"));
    ASSERT_NE(spstat, nullptr);
    SQLHANDLE keep = nullptr, env = nullptr;
    // keep holds the runtime running, so the heap and its counter outlive env. Freeing the last
    // environment would end the runtime and make the count meaningless.
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &keep), SQL_SUCCESS);
    const int64_t blocks = spstat(3);  // current blocks of the driver's accounted heap
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    // The three connections are never freed one by one. The block count falling back exactly to
    // its figure from before env shows that freeing env released them along with the environment.
    for (int i = 0; i < 3; i++) {
      SQLHANDLE dbc = nullptr;
      ASSERT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    }
    EXPECT_GT(spstat(3), blocks);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
    EXPECT_EQ(spstat(3), blocks) << "the three connections went with their environment";
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, keep), SQL_SUCCESS);
  });
}

TEST_P(Handles, FallbackForWantOfMemoryDoesNotEndARunningRuntime) {
  in_child([&] {
    kvntest::InstallDir dir;
    // Set before the driver is loaded, so the runtime it starts works under this limit; the same
    // figure is the limit in the ballast size below.
    setenv("MSSPACELIMIT", "4194304", 1);
    Driver d(GetParam().path);
    ASSERT_TRUE(d.ok());
    auto inited = reinterpret_cast<int32_t (*)()>(d.sym("msbasic_is_inited_once"));
    auto get_ex = reinterpret_cast<void* (*)(int64_t, int32_t)>(d.sym("mssp_get_ex"));
    auto free_rv = reinterpret_cast<int32_t (*)(void*)>(d.sym("mssp_free_rv"));
    auto spstat = reinterpret_cast<int64_t (*)(int32_t)>(d.sym("mssp_get_spstat"));
    ASSERT_TRUE(inited && get_ex && free_rv && spstat);
    SQLHANDLE live = nullptr;
    // live starts the runtime before the heap is filled, so the fallback below comes from a lack
    // of memory, not from a failed start.
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &live), SQL_SUCCESS);
    ASSERT_EQ(inited(), 1);
    // Grow this thread's error stack first, so that reporting the refusal needs no memory.
    auto seterr = reinterpret_cast<void (*)(int32_t, int64_t)>(d.sym("mserror_seterr_1arg"));
    auto reset = reinterpret_cast<void (*)()>(d.sym("mserror_reset"));
    ASSERT_TRUE(seterr && reset);
    for (int i = 0; i < 64; i++) seterr(16001, i);
    reset();
    // Fill the accounted heap up to its limit, so that the next record cannot be had.
    void* ballast = get_ex(4194304 - spstat(4) - 64, 0);
    ASSERT_NE(ballast, nullptr);
    SQLHANDLE fallback = nullptr;
    // AllocHandle still succeeds, but it hands out a fallback that is distinct from live and
    // carries an HY000 record.
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &fallback), SQL_SUCCESS);
    EXPECT_NE(fallback, live);
    EXPECT_EQ(diag_rec(d, SQL_HANDLE_ENV, fallback).state, "HY000");
    // Freeing the fallback must not count as freeing the task's last environment: the runtime
    // stays up for live even after the ballast is returned.
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, fallback), SQL_SUCCESS);
    free_rv(ballast);
    EXPECT_EQ(inited(), 1) << "the live environment keeps its runtime";
    EXPECT_EQ(d.SetEnvAttr(live, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)2, 0), SQL_SUCCESS);
    SQLHANDLE dbc = nullptr;
    EXPECT_EQ(d.AllocHandle(SQL_HANDLE_DBC, live, &dbc), SQL_SUCCESS);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, live), SQL_SUCCESS);
    // Only freeing live, the one real environment, ends the runtime.
    EXPECT_EQ(inited(), 0);
  });
}

TEST_P(Handles, StatementsNeedAConnectionAndEveryOutputNeedsAPointer) {
  in_child([&] {
    kvntest::InstallDir dir;
    Driver d(GetParam().path);
    ASSERT_TRUE(d.ok());
    SQLHANDLE env = nullptr, dbc = nullptr, out = nullptr;
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    // Before any connect, a statement or explicit descriptor on dbc fails with 08003, and a null
    // output pointer fails with HY009.
    EXPECT_EQ(d.AllocHandle(SQL_HANDLE_STMT, dbc, &out), SQL_ERROR);
    EXPECT_EQ(diag_rec(d, SQL_HANDLE_DBC, dbc).state, "08003");
    EXPECT_EQ(d.AllocHandle(SQL_HANDLE_STMT, dbc, nullptr), SQL_ERROR);
    // Records are read by number: 1 holds the first 08003, 2 this HY009 and 3 the next 08003, each
    // added in call order.
    EXPECT_EQ(diag_rec(d, SQL_HANDLE_DBC, dbc, 2).state, "HY009") << "allocations do not clear the parent";
    EXPECT_EQ(d.AllocHandle(SQL_HANDLE_DESC, dbc, &out), SQL_ERROR);
    EXPECT_EQ(diag_rec(d, SQL_HANDLE_DBC, dbc, 3).state, "08003") << "explicit descriptors need a connection";
    EXPECT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, nullptr), SQL_ERROR);
    EXPECT_EQ(diag_rec(d, SQL_HANDLE_ENV, env).state, "HY009");
    // With no parent handle there is nowhere to post a record, so only the return code is checked.
    EXPECT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, nullptr), SQL_ERROR);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  });
}

INSTANTIATE_TEST_SUITE_P(Builds, Handles, testing::ValuesIn(drvtest::builds()), drvtest::build_name);

}  // namespace drv_api_handles_test
