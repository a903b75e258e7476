// Connection attributes through the exported entries of both builds, as a Driver Manager
// calls them: time-outs kept and reported with 01S02, the W forms, an unknown attribute,
// the dead-connection test without a session, and the trace option, which only the build
// with trace output acts on.
#include <string>

#include "drv_test_support.h"

namespace drv_api_connattr_test {

using drvtest::Build;
using drvtest::diag_rec;
using drvtest::Driver;
using drvtest::in_child;

using SetAttr = SQLRETURN (*)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER);
using GetAttr = SQLRETURN (*)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);

// The connection attribute number that the wide test sets and reads back as a string.
constexpr SQLINTEGER kLanguage = 1002;
// The attribute number whose read-back form the trace test compares for each build.
constexpr SQLINTEGER kTraceOption = 1004;

class ConnAttrEntries : public testing::TestWithParam<Build> {};

// The driver loaded, an environment and a connection; the attribute entries bound.
struct Session {
  // Loads the build, binds the four entries and allocates both handles. EXPECT rather than ASSERT
  // lets a failed setup report its failure and carry on.
  explicit Session(const Build& b) : d(b.path) {
    set = reinterpret_cast<SetAttr>(d.sym("SQLSetConnectAttr"));
    setw = reinterpret_cast<SetAttr>(d.sym("SQLSetConnectAttrW"));
    get = reinterpret_cast<GetAttr>(d.sym("SQLGetConnectAttr"));
    getw = reinterpret_cast<GetAttr>(d.sym("SQLGetConnectAttrW"));
    EXPECT_TRUE(d.ok() && set && setw && get && getw);
    EXPECT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    EXPECT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  }
  // The connection is freed before its environment, the reverse of the allocation order.
  ~Session() {
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
  }
  // The state of the connection's first diagnostic record, as diag_rec reads it.
  std::string state() { return diag_rec(d, SQL_HANDLE_DBC, dbc).state; }

  Driver d;
  SetAttr set = nullptr, setw = nullptr;
  GetAttr get = nullptr, getw = nullptr;
  SQLHANDLE env = nullptr, dbc = nullptr;
};

// The time-outs are applied (the hostile-server tests show how), so no 01S02.
TEST_P(ConnAttrEntries, TimeoutsAreKeptAndApplied) {
  in_child([&] {
    kvntest::InstallDir dir;
    Session s(GetParam());
    for (SQLINTEGER attr : {SQL_ATTR_LOGIN_TIMEOUT, SQL_ATTR_CONNECTION_TIMEOUT}) {
      // The value 30 is passed in the pointer itself, as integer attributes are. SQL_SUCCESS,
      // rather than SQL_SUCCESS_WITH_INFO, shows that no 01S02 was raised.
      EXPECT_EQ(s.set(s.dbc, attr, reinterpret_cast<SQLPOINTER>(30), 0), SQL_SUCCESS);
      SQLUINTEGER v = 0;
      SQLINTEGER len = 0;
      EXPECT_EQ(s.get(s.dbc, attr, &v, 0, &len), SQL_SUCCESS);
      EXPECT_EQ(v, 30u);
      // The wide entry must report the same value for an integer attribute.
      EXPECT_EQ(s.getw(s.dbc, attr, &v, 0, &len), SQL_SUCCESS);
      EXPECT_EQ(v, 30u);
    }
  });
}

TEST_P(ConnAttrEntries, UnknownAttributeAndDeadConnection) {
  in_child([&] {
    kvntest::InstallDir dir;
    Session s(GetParam());
    // 999 is not an attribute the driver knows, which is reported as HY092.
    EXPECT_EQ(s.set(s.dbc, 999, reinterpret_cast<SQLPOINTER>(1), 0), SQL_ERROR);
    EXPECT_EQ(s.state(), "HY092");
    SQLUINTEGER dead = 0;
    // A connection that was never connected reads as dead without contacting any server.
    EXPECT_EQ(s.get(s.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_TRUE)) << "no session: dead, without any traffic";
    EXPECT_EQ(s.set(nullptr, SQL_ATTR_AUTOCOMMIT, nullptr, 0), SQL_INVALID_HANDLE);
    // The environment handle is passed where a connection belongs.
    EXPECT_EQ(s.get(s.env, SQL_ATTR_AUTOCOMMIT, &dead, 0, nullptr), SQL_INVALID_HANDLE);
  });
}

TEST_P(ConnAttrEntries, WideFormsSpeakUtf16) {
  in_child([&] {
    kvntest::InstallDir dir;
    Session s(GetParam());
    char16_t lang[] = u"français";
    // With SQL_NTS the wide form ends the value at the UTF-16 terminator.
    ASSERT_EQ(s.setw(s.dbc, kLanguage, lang, SQL_NTS), SQL_SUCCESS);
    char16_t w[32] = {};
    SQLINTEGER len = 0;
    // The length comes back in bytes. "français" is 8 UTF-16 units, so the length is 16, and the
    // 64-byte buffer holds it with its terminator.
    EXPECT_EQ(s.getw(s.dbc, kLanguage, w, sizeof w, &len), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(w), u"français");
    EXPECT_EQ(len, 16);
    char narrow[32] = {};
    // The narrow form returns UTF-8, where ç takes two bytes, so the same 8 characters are 9
    // bytes.
    EXPECT_EQ(s.get(s.dbc, kLanguage, narrow, sizeof narrow, &len), SQL_SUCCESS);
    EXPECT_STREQ(narrow, "français");
    EXPECT_EQ(len, 9);
  });
}

TEST_P(ConnAttrEntries, TraceOptionActsOnlyInTheTraceBuild) {
  in_child([&] {
    kvntest::InstallDir dir;
    Session s(GetParam());
    const std::string file = dir.tmp() + "/trace";
    // The value starts with two spaces and the level digit 2, followed by the file name. Read
    // back, the trace build shows "02;" and the file, and the other build shows "00;" with no
    // file.
    const std::string value = "  2" + file;
    EXPECT_EQ(s.set(s.dbc, kTraceOption, const_cast<char*>(value.c_str()), SQL_NTS), SQL_SUCCESS);
    char out[1024] = {};
    SQLINTEGER len = 0;
    EXPECT_EQ(s.get(s.dbc, kTraceOption, out, sizeof out, &len), SQL_SUCCESS);
    const bool traced = std::string(GetParam().name) == "trace";
    EXPECT_EQ(std::string(out), traced ? "02;" + file : "00;");
    SQLUINTEGER v = 7;
    // Autocommit reads as on (1) in either build.
    EXPECT_EQ(s.get(s.dbc, SQL_ATTR_AUTOCOMMIT, &v, 0, nullptr), SQL_SUCCESS);  // a traced call
    EXPECT_EQ(v, 1u);
  });
}

INSTANTIATE_TEST_SUITE_P(Builds, ConnAttrEntries, testing::ValuesIn(drvtest::builds()), drvtest::build_name);

}  // namespace drv_api_connattr_test
