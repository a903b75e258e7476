// What each build of the driver library shows the loader: exactly the ODBC entries built so
// far plus the runtime's exports (as kvnbase has them); no dependency on a Driver Manager;
// no relocation that could bind its own symbols elsewhere; and, loaded beside kvnbase, a
// runtime of its own.
#include <stdio.h>

#include <set>
#include <sstream>

#include "drv_test_support.h"

// Two copies of the runtime in one process define the same exported globals on purpose;
// the address sanitizer would take that for a one-definition violation.
extern "C" const char* __asan_default_options() { return "detect_odr_violation=0"; }

namespace drv_api_exports_test {

using drvtest::Build;
using drvtest::Driver;
using drvtest::in_child;

// Runs a shell command and returns everything it wrote to standard output. If popen fails, the
// result is empty. The command's exit status from pclose is not looked at.
std::string run(const std::string& cmd) {
  std::string out;
  FILE* p = popen(cmd.c_str(), "r");
  if (!p) return out;
  char buf[4096];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out.append(buf, n);
  pclose(p);
  return out;
}

// Defined dynamic symbols of a library.
std::set<std::string> exports(const std::string& lib) {
  std::set<std::string> names;
  // nm -D --defined-only prints one line for each symbol the library defines in its dynamic table:
  // address, type letter and name.
  std::istringstream in(run("nm -D --defined-only '" + lib + "'"));
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string addr, type, name;
    // Lines with fewer than three fields are skipped. A version tag is cut off at the first '@',
    // so "SQLFetch@@VERS" is stored as "SQLFetch" and compares with the bare names in the lists
    // below.
    if (f >> addr >> type >> name) names.insert(name.substr(0, name.find('@')));
  }
  return names;
}

// The narrow ODBC 3.51 entries (SQLExtendedFetch and SQLSetScrollOptions of ODBC 2 among
// them under their plain names; SQLGetFunctions only with the suffix below).
const std::set<std::string> kNarrow = {
    "SQLAllocHandle",    "SQLBindCol",       "SQLBindParameter",   "SQLBrowseConnect",    "SQLBulkOperations",
    "SQLCancel",         "SQLCloseCursor",   "SQLColAttribute",    "SQLColumnPrivileges", "SQLColumns",
    "SQLConnect",        "SQLCopyDesc",      "SQLDescribeCol",     "SQLDescribeParam",    "SQLDisconnect",
    "SQLDriverConnect",  "SQLEndTran",       "SQLExecDirect",      "SQLExecute",          "SQLExtendedFetch",
    "SQLFetch",          "SQLFetchScroll",   "SQLForeignKeys",     "SQLFreeHandle",       "SQLFreeStmt",
    "SQLGetConnectAttr", "SQLGetCursorName", "SQLGetData",         "SQLGetDescField",     "SQLGetDescRec",
    "SQLGetDiagField",   "SQLGetDiagRec",    "SQLGetEnvAttr",      "SQLGetInfo",          "SQLGetStmtAttr",
    "SQLGetTypeInfo",    "SQLMoreResults",   "SQLNativeSql",       "SQLNumParams",        "SQLNumResultCols",
    "SQLParamData",      "SQLPrepare",       "SQLPrimaryKeys",     "SQLProcedureColumns", "SQLProcedures",
    "SQLPutData",        "SQLRowCount",      "SQLSetConnectAttr",  "SQLSetCursorName",    "SQLSetDescField",
    "SQLSetDescRec",     "SQLSetEnvAttr",    "SQLSetPos",          "SQLSetScrollOptions", "SQLSetStmtAttr",
    "SQLSpecialColumns", "SQLStatistics",    "SQLTablePrivileges", "SQLTables",
};
// The entries exported again with "A" and with "W" appended.
const std::set<std::string> kTwins = {
    "SQLBrowseConnect", "SQLColAttribute",     "SQLColumnPrivileges", "SQLColumns",        "SQLConnect",
    "SQLDescribeCol",   "SQLDriverConnect",    "SQLExecDirect",       "SQLForeignKeys",    "SQLGetConnectAttr",
    "SQLGetCursorName", "SQLGetDescField",     "SQLGetDescRec",       "SQLGetDiagField",   "SQLGetDiagRec",
    "SQLGetInfo",       "SQLGetStmtAttr",      "SQLGetTypeInfo",      "SQLNativeSql",      "SQLPrepare",
    "SQLPrimaryKeys",   "SQLProcedureColumns", "SQLProcedures",       "SQLSetConnectAttr", "SQLSetCursorName",
    "SQLSetDescField",  "SQLSetStmtAttr",      "SQLSpecialColumns",   "SQLStatistics",     "SQLTablePrivileges",
    "SQLTables",
};
// The ODBC 2 functions, only with the suffix: a Driver Manager maps the plain names itself.
const std::set<std::string> kOdbc2 = {
    "SQLAllocConnect",
    "SQLAllocEnv",
    "SQLAllocStmt",
    "SQLColAttributes",
    "SQLColAttributesW",
    "SQLError",
    "SQLErrorW",
    "SQLFreeConnect",
    "SQLFreeEnv",
    "SQLGetConnectOption",
    "SQLGetConnectOptionW",
    "SQLGetFunctions",
    "SQLGetStmtOption",
    "SQLParamOptions",
    "SQLSetConnectOption",
    "SQLSetConnectOptionW",
    "SQLSetParam",
    "SQLSetStmtOption",
    "SQLTransact",
};
const std::set<std::string> kOthers = {
    "msdrv_verstr",
    // The installer's setup entries.
    "ConfigDSN",
    "ConfigDriver",
    "ConfigDlgProc",
    // The dialog host's screen side: what a presenter installs and does.
    "kvndlg_set_presenter",
    "kvndlg_get_presenter",
    "kvndlg_set_desktop",
    "kvndlg_type",
    "kvndlg_choose",
    "kvndlg_click",
    "kvndlg_reachable",
    "kvndlg_text",
};

// The ODBC side of the export list is kNarrow as it stands, each kTwins name twice with "A" and
// "W" appended, each kOdbc2 name once with "_deprecated" appended, and kOthers. So "SQLConnect"
// gives "SQLConnectA" and "SQLConnectW", and "SQLErrorW" gives "SQLErrorW_deprecated".
std::set<std::string> odbc_entries() {
  std::set<std::string> all = kNarrow;
  for (const std::string& n : kTwins) {
    all.insert(n + "A");
    all.insert(n + "W");
  }
  for (const std::string& n : kOdbc2) all.insert(n + "_deprecated");
  all.insert(kOthers.begin(), kOthers.end());
  return all;
}

class Exports : public testing::TestWithParam<Build> {};

TEST_P(Exports, AreTheOdbcEntriesAndTheRuntimesExports) {
  std::set<std::string> runtime;
  // The runtime's part of the expectation is read from the kvnbase library itself, so it follows
  // kvnbase without a hand-kept list.
  for (const std::string& n : exports(KVN_BASE_LIB)) {
    // kvnbase's tool-support layer stays there (the address sanitizer marks its data words
    // with an "__odr_asan." alias of their own).
    const std::string bare = n.rfind("__odr_asan.", 0) == 0 ? n.substr(11) : n;
    // A name is left out when it starts with "msbin_", or when the name after an 11-character
    // "__odr_asan." prefix does. The name n as listed, alias prefix included, is what goes into
    // the set.
    if (bare.rfind("msbin_", 0) != 0) runtime.insert(n);
  }
  // A failed nm run would leave this set almost empty and turn the comparison below into a long
  // list of mismatches. This check reports the cause at once.
  ASSERT_GT(runtime.size(), 100u) << "nm -D must list kvnbase's exports";
  std::set<std::string> expected = runtime;
  const std::set<std::string> entries = odbc_entries();
  ASSERT_EQ(kNarrow.size(), 59u);
  ASSERT_EQ(kTwins.size(), 31u);
  ASSERT_EQ(kOdbc2.size(), 19u);
  expected.insert(entries.begin(), entries.end());
  const std::set<std::string> got = exports(GetParam().path);
  // The check runs both ways, so the library must export exactly the expected set; each missing
  // name and each extra name is reported on its own.
  for (const std::string& n : expected) EXPECT_TRUE(got.count(n)) << "missing " << n;
  for (const std::string& n : got) EXPECT_TRUE(expected.count(n)) << "exported but not meant to be: " << n;
}

TEST_P(Exports, Odbc2FunctionsAreFoundOnlyWithTheirSuffix) {
  in_child([&] {
    Driver d(GetParam().path);
    ASSERT_TRUE(d.ok());
    for (const std::string& n : kOdbc2) {
      EXPECT_EQ(d.sym(n.c_str()), nullptr) << n << " must be left to the Driver Manager";
      EXPECT_NE(d.sym((n + "_deprecated").c_str()), nullptr) << n;
    }
    // These suffixed forms must not exist. SQLGetFunctions is only in kOdbc2, and SQLExtendedFetch
    // and SQLSetDescRec are in kNarrow but not in kTwins.
    for (const char* n : {"SQLGetFunctionsA", "SQLGetFunctionsW", "SQLExtendedFetchW", "SQLSetDescRecW"})
      EXPECT_EQ(d.sym(n), nullptr) << n;
  });
}

TEST_P(Exports, NeedsNoDriverManager) {
  const std::string dyn = run("readelf -dW '" + std::string(GetParam().path) + "'");
  // Requiring some NEEDED entry shows that readelf's output was really read; an empty output would
  // otherwise pass the check below.
  ASSERT_NE(dyn.find("(NEEDED)"), std::string::npos) << dyn;
  EXPECT_EQ(dyn.find("libodbc"), std::string::npos) << dyn;
}

// A dynamic relocation against a name the driver itself exports is resolved through the global
// symbol lookup. An object loaded earlier with the same name could then be bound in place of the
// driver's own definition.
TEST_P(Exports, NoRelocationRefersToASymbolTheDriverDefines) {
  const std::set<std::string> own = exports(GetParam().path);
  std::istringstream in(run("objdump -R '" + std::string(GetParam().path) + "'"));
  int relocs = 0;
  for (std::string line; std::getline(in, line);) {
    std::istringstream f(line);
    std::string offset, type, value;
    // Only lines whose second field begins with "R_" are relocations; headers and blank lines are
    // skipped.
    if (!(f >> offset >> type >> value) || type.rfind("R_", 0) != 0) continue;
    relocs++;
    // The symbol is cut at the first '+' or '@', so "name+0x8" and "name@VERS" both give "name". A
    // relative entry's "*ABS*+0x..." gives "*ABS*", which no library exports.
    std::string name = value.substr(0, value.find_first_of("+@"));
    EXPECT_FALSE(own.count(name)) << type << " against " << name << ": a same-named symbol could stand in";
  }
  EXPECT_GT(relocs, 0);
}

using inited_fn = int32_t (*)();
using main_fn = int32_t (*)();

// Loads a library and records a test failure with dlerror's text if the load fails, still
// returning the null handle for the caller to check.
void* open_lib(const char* path, int mode) {
  void* h = dlopen(path, mode);
  EXPECT_NE(h, nullptr) << dlerror();
  return h;
}

// kvnbase's runtime, started with its own pair through kvnbase's own functions.
void* g_kvnbase;
// Handed to kvnbase's msbasic_init_main as its main function. main_fn takes no arguments, so the
// kvnbase handle reaches it through g_kvnbase.
int32_t kvnbase_main() {
  reinterpret_cast<void (*)()>(dlsym(g_kvnbase, "msbasic_init_cascade"))();
  return 1;
}

TEST_P(Exports, DriverAndKvnbaseKeepTwoRuntimes) {
  // The test runs twice: once with kvnbase opened first and globally, once with the driver opened
  // first globally and kvnbase kept local. In both orders the driver must keep a runtime of its
  // own.
  for (bool driver_first : {false, true}) {
    SCOPED_TRACE(driver_first ? "driver loaded first, globally" : "kvnbase loaded first, globally");
    in_child([&] {
      kvntest::InstallDir dir;
      void* drv_lib = nullptr;
      if (driver_first) drv_lib = open_lib(GetParam().path, RTLD_NOW | RTLD_GLOBAL);
      g_kvnbase = open_lib(KVN_BASE_LIB, RTLD_NOW | (driver_first ? RTLD_LOCAL : RTLD_GLOBAL));
      Driver d(GetParam().path);
      ASSERT_TRUE(d.ok() && g_kvnbase);
      auto base_inited = reinterpret_cast<inited_fn>(dlsym(g_kvnbase, "msbasic_is_inited_once"));
      auto drv_inited = reinterpret_cast<inited_fn>(d.sym("msbasic_is_inited_once"));
      auto base_init = reinterpret_cast<int32_t (*)(main_fn)>(dlsym(g_kvnbase, "msbasic_init_main"));
      auto base_end = reinterpret_cast<void (*)(main_fn)>(dlsym(g_kvnbase, "msbasic_end_main"));
      auto base_blocks = reinterpret_cast<int64_t (*)(int32_t)>(dlsym(g_kvnbase, "mssp_get_spstat"));
      ASSERT_TRUE(base_inited && drv_inited && base_init && base_end && base_blocks);
      // The same exported name at two different addresses shows that d.sym and dlsym on kvnbase
      // reach two separate copies of the runtime.
      ASSERT_NE(reinterpret_cast<void*>(base_inited), reinterpret_cast<void*>(drv_inited));

      // Counter 3 of kvnbase's own copy must not move when the driver allocates.
      const int64_t base_before = base_blocks(3);
      SQLHANDLE env = nullptr;
      ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
      EXPECT_EQ(drv_inited(), 1);
      EXPECT_EQ(base_inited(), 0) << "the driver started its own copy only";
      EXPECT_EQ(base_blocks(3), base_before) << "and allocated from its own heap";

      // Starting and then ending kvnbase's runtime must leave the driver's runtime running and its
      // environment usable.
      ASSERT_EQ(base_init(kvnbase_main), 1);
      EXPECT_EQ(base_inited(), 1);
      base_end(kvnbase_main);
      EXPECT_EQ(base_inited(), 0);
      EXPECT_EQ(drv_inited(), 1) << "ending kvnbase's runtime leaves the driver's";
      SQLHANDLE dbc = nullptr;
      EXPECT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
      EXPECT_EQ(d.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
      EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
      EXPECT_EQ(drv_inited(), 0);
      (void)drv_lib;
    });
  }
}

INSTANTIATE_TEST_SUITE_P(Builds, Exports, testing::ValuesIn(drvtest::builds()), drvtest::build_name);

}  // namespace drv_api_exports_test
