// The driver's start pieces: the version text, the DriverODBCVer lookup through the
// installer library's odbcinst.ini, the dynamic-function table, and the module path.
#include <cstring>

#include "diag.h"
#include "drv_child.h"
#include "kvn/msbasic.h"
#include "kvn/mserror.h"
#include "start.h"
#include "version.h"

namespace drv_core_start_test {

// msdrv_verstr zero-pads the release to two digits after the fixed "10.20 r" text, so 1 gives
// "r01" and 42 gives "r42"; 99 is the widest case here, and 24 bytes leave room for it.
TEST(VersionText, ReleaseHasTwoDigits) {
  struct Case {
    int32_t release;
    const char* text;
  };
  for (const Case& c : {Case{1, "10.20 r01"}, Case{7, "10.20 r07"}, Case{42, "10.20 r42"}, Case{99, "10.20 r99"}}) {
    char buf[24];
    // The call hands back the buffer it filled, which lets a caller use it inside an expression.
    EXPECT_EQ(msdrv_verstr(buf, c.release), buf);
    EXPECT_STREQ(buf, c.text);
  }
}

// odbcinst.ini in a private directory, read through the installer library in a child
// (the answer is kept for the process).
std::string odbc_version_with(const std::string& odbcinst) {
  // The lookup runs in a child process because its answer is kept for the life of a process; each
  // case needs a fresh process to see its own odbcinst.ini.
  std::string result;
  auto r = kvntest::run_in_child([&] {
    std::string dir = kvntest::make_temp_dir("odbcinst");
    kvntest::write_file(dir + "/odbcinst.ini", odbcinst);
    kvntest::write_file(dir + "/odbc.ini", "");
    // ODBCSYSINI names the directory, ODBCINSTINI is a file name relative to it, and ODBCINI
    // points at an empty odbc.ini. Together they send the installer library to these private files
    // rather than the system ones.
    setenv("ODBCSYSINI", dir.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (dir + "/odbc.ini").c_str(), 1);
    // No newline is written, so the parent's r.out holds exactly the version text.
    fputs(msdrv_driver_odbc_version(), stdout);
    kvntest::remove_tree(dir);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  return r.out;
}

// The network client's files are read by the driver's start: a missing server file fails it.
TEST(Start, MissingServerFileFailsTheDriversStart) {
  // Exit codes: 0 means the start failed with the expected error id, 1 means the start succeeded
  // anyway, and 2 means it failed with some other id.
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    unlink(dir.netserver_cfg().c_str());
    // A result of 1 from msbasic_init_main is treated as a successful start, which is wrong here
    // once the server file is gone.
    if (msbasic_init_main(msdrv_init_main) == 1) return 1;
    return mserror_geterr_id() == 18008 ? 0 : 2;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(DriverOdbcVersion, ComesFromTheDriversOdbcinstSection) {
  struct Case {
    const char* what;
    std::string ini;
    const char* version;
  };
  // Only this section counts. The last three cases fall back to "03.51" when the key is absent,
  // empty, only in another driver's section, or when the file is empty.
  const std::string section = std::string("[") + MSDRV_DRIVER_NAME + "]\n";
  const Case cases[] = {
      {"given", section + "Driver=/x/libkvnlink64t.so\nDriverODBCVer=03.80\n", "03.80"},
      {"no such key", section + "Driver=/x/libkvnlink64t.so\n", "03.51"},
      {"empty value", section + "DriverODBCVer=\n", "03.51"},
      {"other driver's section", "[Another Driver]\nDriverODBCVer=02.50\n", "03.51"},
      {"no file content", "", "03.51"},
  };
  // Each call spawns its own child, so a cached answer from one case never leaks into the next.
  for (const Case& c : cases) EXPECT_EQ(odbc_version_with(c.ini), c.version) << c.what;
}

TEST(DynamicFunctions, ActionsMapToTextAndCode) {
  struct Case {
    int32_t action;
    const char* text;
    int32_t code;
  };
  // Known actions return their text and a code, and some codes are negative (11 gives -1, 22 gives
  // -2). Actions outside the table, such as 30 and -2, give "UNKNOWN" with -1.
  const Case cases[] = {{0, "SELECT CURSOR", 85}, {1, "UPDATE WHERE", 82}, {2, "INSERT", 50},
                        {3, "DELETE WHERE", 19},  {6, "DROP TABLE", 32},   {11, "ROLLBACK TRANSACTION", -1},
                        {19, "CALL", 7},          {22, "DROP INDEX", -2},  {23, "CREATE VIEW", 84},
                        {30, "UNKNOWN", -1},      {-2, "UNKNOWN", -1}};
  for (const Case& c : cases) {
    char text[36];
    EXPECT_EQ(msdrv_dynfunc_lookup(c.action, text, sizeof text), c.code) << c.action;
    EXPECT_STREQ(text, c.text);
  }
  // The array has 8 bytes but only 7 are offered. "SELECT CURSOR" is cut to 6 characters plus a
  // NUL, the return code stays 85, and small[7] keeps its 'x', which proves nothing is written
  // past the given size.
  char small[8];
  memset(small, 'x', sizeof small);
  EXPECT_EQ(msdrv_dynfunc_lookup(0, small, 7), 85);
  EXPECT_STREQ(small, "SELECT") << "cut to the buffer";
  EXPECT_EQ(small[7], 'x');
}

TEST(ModuleHandle, LoadKeptTheModuleAndItsPath) {
  // Both checks rely on the module having been loaded before any test runs.
  EXPECT_NE(drv_get_instance(), nullptr);
  EXPECT_NE(std::string(drv_module_path()), "");
}

}  // namespace drv_core_start_test
