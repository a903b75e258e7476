// Environment attributes through SQLSetEnvAttr and SQLGetEnvAttr, in both builds: the
// table of accepted values, what a refused value leaves, and the forms without an
// environment that work on the process-wide pooling default.
#include "drv_test_support.h"

namespace drv_api_envattr_test {

using drvtest::Build;
using drvtest::diag_rec;
using drvtest::Driver;
using drvtest::in_child;

// Each instantiation loads one build's library path from GetParam().
class EnvAttrs : public testing::TestWithParam<Build> {};

// One SQLSetEnvAttr call, its expected result, and the value SQLGetEnvAttr must read after it.
struct SetCase {
  SQLINTEGER attr;
  SQLINTEGER value;
  SQLRETURN rc;
  const char* state;  // "" when nothing is posted
  SQLINTEGER reads;   // the value read back afterwards
};

// The cases run in order on one environment, so each read-back depends on the previous calls. A
// refused value keeps the last accepted one. For example, 380 reads back as 3, and the refused 4
// and 0 still read 3.
TEST_P(EnvAttrs, AcceptsTheListedValuesAndRefusesOthers) {
  in_child([&] {
    kvntest::InstallDir dir;
    Driver d(GetParam().path);
    ASSERT_TRUE(d.ok());
    SQLHANDLE env = nullptr;
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    const SetCase cases[] = {
        {SQL_ATTR_ODBC_VERSION, 2, SQL_SUCCESS, "", 2},
        {SQL_ATTR_ODBC_VERSION, 3, SQL_SUCCESS, "", 3},
        {SQL_ATTR_ODBC_VERSION, 2, SQL_SUCCESS, "", 2},
        {SQL_ATTR_ODBC_VERSION, 380, SQL_SUCCESS, "", 3},  // ODBC 3.80 applications get ODBC 3
        {SQL_ATTR_ODBC_VERSION, 4, SQL_ERROR, "HY024", 3},
        {SQL_ATTR_ODBC_VERSION, 0, SQL_ERROR, "HY024", 3},
        {SQL_ATTR_CONNECTION_POOLING, 1, SQL_SUCCESS, "", 1},
        {SQL_ATTR_CONNECTION_POOLING, 2, SQL_SUCCESS, "", 2},
        {SQL_ATTR_CONNECTION_POOLING, 0, SQL_SUCCESS, "", 0},
        {SQL_ATTR_CONNECTION_POOLING, 3, SQL_ERROR, "HY024", 0},
        {SQL_ATTR_CP_MATCH, 1, SQL_SUCCESS, "", 1},
        {SQL_ATTR_CP_MATCH, 0, SQL_SUCCESS, "", 0},
        {SQL_ATTR_CP_MATCH, 2, SQL_ERROR, "HY024", 0},
        {SQL_ATTR_OUTPUT_NTS, 0, SQL_SUCCESS, "", 0},
        {SQL_ATTR_OUTPUT_NTS, 1, SQL_SUCCESS, "", 1},
        {SQL_ATTR_OUTPUT_NTS, -1, SQL_ERROR, "HY024", 1},
    };
    for (const SetCase& c : cases) {
      SCOPED_TRACE(testing::Message() << "attribute " << c.attr << " value " << c.value);
      // The integer value travels in the pointer argument itself, not behind it.
      EXPECT_EQ(d.SetEnvAttr(env, c.attr, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(c.value)), 0), c.rc);
      auto r = diag_rec(d, SQL_HANDLE_ENV, env);
      if (*c.state) {
        EXPECT_EQ(r.state, c.state);
        EXPECT_EQ(r.rc, SQL_SUCCESS);
      } else {
        // A successful call leaves no diagnostic record, even after a refused call posted one.
        EXPECT_EQ(r.rc, SQL_NO_DATA) << "the entry cleared the previous records";
      }
      SQLINTEGER v = -99, len = 0;
      EXPECT_EQ(d.GetEnvAttr(env, c.attr, &v, 0, &len), SQL_SUCCESS);
      EXPECT_EQ(v, c.reads);
      // The length reported for every attribute in the table is SQL_IS_INTEGER.
      EXPECT_EQ(len, SQL_IS_INTEGER);
    }
    // Attribute 203 is refused with HY092 by both set and get.
    EXPECT_EQ(d.SetEnvAttr(env, 203, (SQLPOINTER)1, 0), SQL_ERROR);
    EXPECT_EQ(diag_rec(d, SQL_HANDLE_ENV, env).state, "HY092");
    SQLINTEGER v = 0;
    EXPECT_EQ(d.GetEnvAttr(env, 203, &v, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(diag_rec(d, SQL_HANDLE_ENV, env).state, "HY092");
    // With neither a value pointer nor a length pointer, the get fails and posts 01000.
    EXPECT_EQ(d.GetEnvAttr(env, SQL_ATTR_ODBC_VERSION, nullptr, 0, nullptr), SQL_ERROR);
    EXPECT_EQ(diag_rec(d, SQL_HANDLE_ENV, env).state, "01000");
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  });
}

TEST_P(EnvAttrs, NewEnvironmentsStartWithOdbc3AndTheProcessPoolingDefault) {
  in_child([&] {
    kvntest::InstallDir dir;
    Driver d(GetParam().path);
    ASSERT_TRUE(d.ok());
    SQLINTEGER v = -1, len = 0;
    // A null environment handle reads and sets the process-wide pooling default, which starts at
    // 0.
    EXPECT_EQ(d.GetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING, &v, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(v, 0);
    EXPECT_EQ(len, SQL_IS_INTEGER);
    EXPECT_EQ(d.SetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING, (SQLPOINTER)2, 0), SQL_SUCCESS);
    // The process default uses the same value check as an environment, so 3 is refused and the
    // default stays 2.
    EXPECT_EQ(d.SetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING, (SQLPOINTER)3, 0), SQL_ERROR);
    SQLHANDLE env = nullptr;
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    // A new environment takes the process default of 2, not 0, and starts at ODBC 3 with
    // OUTPUT_NTS set to 1.
    EXPECT_EQ(d.GetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 2);
    EXPECT_EQ(d.GetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 3);
    EXPECT_EQ(d.GetEnvAttr(env, SQL_ATTR_OUTPUT_NTS, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 1);
    // Setting pooling on an environment also moves the process default.
    EXPECT_EQ(d.SetEnvAttr(env, SQL_ATTR_CONNECTION_POOLING, (SQLPOINTER)1, 0), SQL_SUCCESS);
    EXPECT_EQ(d.GetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING, &v, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(v, 1);
    // Without an environment: nothing to write to is an error, only the length is enough.
    EXPECT_EQ(d.GetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING, nullptr, 0, nullptr), SQL_ERROR);
    len = 0;
    // Without an environment, a length pointer alone is enough: only SQL_IS_INTEGER comes back.
    EXPECT_EQ(d.GetEnvAttr(nullptr, SQL_ATTR_CONNECTION_POOLING, nullptr, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(len, SQL_IS_INTEGER);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  });
}

INSTANTIATE_TEST_SUITE_P(Builds, EnvAttrs, testing::ValuesIn(drvtest::builds()), drvtest::build_name);

}  // namespace drv_api_envattr_test
