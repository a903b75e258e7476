// Development-environment lookups against the registry stand-in and PATH (Java runtime
// and compiler, a program on a search list, the C compiler's PATH/INCLUDE/LIB), the error
// stack on standard error, and the upgrade of a database's description file.
#include <gtest/gtest.h>
#include <sys/stat.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kvn/msbin.h"
#include "kvn/msbasic_sys.h"
#include "kvn/msos.h"
#include "registry.h"
#include "ts_fixture.h"

namespace fs = std::filesystem;

namespace msbin_env_test {

// Writes one value under the local-machine root and closes the key. The stored length counts the
// terminating NUL, so "1.8" is stored as 4 bytes. An ASSERT_EQ failure returns only from this void
// helper, not from the test that called it.
void set_reg(const std::string& key, const char* name, const std::string& value, uint32_t type = KVNREG_SZ) {
  kvnreg_key* k = nullptr;
  ASSERT_EQ(kvnreg_create(KVNREG_ROOT_LOCAL_MACHINE, key.c_str(), KVNREG_ALL_ACCESS, &k, nullptr), KVNREG_OK);
  ASSERT_EQ(kvnreg_set_value(k, name, type, value.c_str(), static_cast<uint32_t>(value.size() + 1)), KVNREG_OK);
  kvnreg_close(k);
}

// Writes a two-byte file and gives it mode 0755, so any lookup that accepts only executable files
// can find it.
void touch_exec(const std::string& path) {
  kvntest::write_file(path, "#\n");
  chmod(path.c_str(), 0755);
}

// A lookup reads CurrentVersion under one of these keys, then JavaHome under "<key>\<version>"
// (for example kJre + "\1.8").
const std::string kJre = "SOFTWARE\\JavaSoft\\Java Runtime Environment";
const std::string kJdk = "SOFTWARE\\JavaSoft\\Java Development Kit";

// One lookup scenario. jre and jdk each add registry entries plus executables, and on_path puts
// java and javac in the second PATH directory.
struct JavaCase {
  const char* what;
  bool jre, jdk, on_path;
  std::string java;   // expected, relative to the work directory; "" none
  std::string javac;  // the same for the compiler
};

// With all three sources present, java comes from the runtime but javac comes from the kit,
// because the runtime directory holds no javac. With only PATH, both come from path2. With
// nothing, both lookups return 0.
TEST(DevEnv, JavaLookupPrefersRegistryRuntimeThenKitThenPath) {
  const JavaCase cases[] = {
      {"all three", true, true, true, "jre/bin/java", "jdk/bin/javac"},
      {"development kit and PATH", false, true, true, "jdk/bin/java", "jdk/bin/javac"},
      {"PATH only", false, false, true, "path2/java", "path2/javac"},
      {"nothing", false, false, false, "", ""},
  };
  for (const JavaCase& c : cases) {
    // Each case runs in a child process, so its setenv of PATH and KVN_REGISTRY_ROOT cannot reach
    // later cases or tests. The lambda's return value becomes the child's exit code.
    kvntest::ChildResult r = kvntest::run_in_child([&] {
      std::string work = kvntest::make_temp_dir("java");
      setenv("KVN_REGISTRY_ROOT", (work + "/reg").c_str(), 1);
      if (c.jre) {
        set_reg(kJre, "CurrentVersion", "1.8");
        // JavaHome ends in '/', yet the expected result is "<work>/jre/bin/java" with a single
        // slash, so the join must not double it.
        set_reg(kJre + "\\1.8", "JavaHome", work + "/jre/");
        touch_exec(work + "/jre/bin/java");
      }
      if (c.jdk) {
        set_reg(kJdk, "CurrentVersion", "17");
        set_reg(kJdk + "\\17", "JavaHome", work + "/jdk");
        touch_exec(work + "/jdk/bin/java");
        touch_exec(work + "/jdk/bin/javac");
      }
      // path1 exists but is empty, so a PATH hit must come from the search moving past a directory
      // that lacks the program.
      fs::create_directories(work + "/path1");
      if (c.on_path) {
        touch_exec(work + "/path2/java");
        touch_exec(work + "/path2/javac");
      }
      setenv("PATH", (work + "/path1:" + work + "/path2").c_str(), 1);
      int rc = 0;
      {
        tstest::Started s;
        char buf[1024];
        int32_t got = msbin_get_java_program(buf, sizeof buf);
        std::string want = c.java.empty() ? "" : work + "/" + c.java;
        // A hit must return exactly 1 and the full path, and a miss must return 0. rc values 10 to
        // 13 tell which of the four checks failed.
        if (got != (c.java.empty() ? 0 : 1) || (got && want != buf)) rc = 10;
        // On a miss, the lookup must leave this message id on the error stack. javac's miss uses a
        // different id, 10811.
        if (!got && mserror_geterr_id() != 10829) rc = 11;
        got = msbin_get_javac_program(buf, sizeof buf);
        want = c.javac.empty() ? "" : work + "/" + c.javac;
        if (got != (c.javac.empty() ? 0 : 1) || (got && want != buf)) rc = 12;
        if (!got && mserror_geterr_id() != 10811) rc = 13;
      }
      kvntest::remove_tree(work);
      return rc;
    });
    // The child's standard error is printed with the case name, so a failing case shows the error
    // stack it produced.
    EXPECT_EQ(r.exit_code, 0) << c.what << " " << r.err;
  }
}

// "first::last" contains an empty element, and first lacks the tool, so the hit in last shows that
// both are skipped. A miss must return 0 and also clear buf to "". An empty list returns 0. An
// 8-byte buffer is too small for the full path, so that call returns 0 as well.
TEST(DevEnv, ProgramFromSearchList) {
  tstest::Started s;
  ASSERT_TRUE(s.ok()) << s.failure();
  std::string root = s.dir().path();
  touch_exec(root + "/last/tool");
  fs::create_directories(root + "/first");
  char buf[1024];
  EXPECT_EQ(msbin_util_get_program_from_path((root + "/first::" + root + "/last").c_str(), "tool", buf, sizeof buf), 1);
  EXPECT_EQ(std::string(buf), root + "/last/tool");
  EXPECT_EQ(msbin_util_get_program_from_path((root + "/first").c_str(), "tool", buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "");
  EXPECT_EQ(msbin_util_get_program_from_path("", "tool", buf, sizeof buf), 0);
  EXPECT_EQ(msbin_util_get_program_from_path((root + "/last").c_str(), "tool", buf, 8), 0);
}

// When cl is found on PATH, PATH stays unchanged. INCLUDE gets the include directory appended
// after "/old/inc:" without a second ':'. LIB, which was unset, receives both library entries,
// even though neither lib directory exists and only vc/include was created.
TEST(DevEnv, CompilerOnPathExtendsIncludeAndLibOnly) {
  kvntest::ChildResult r = kvntest::run_in_child([] {
    std::string work = kvntest::make_temp_dir("devenv");
    touch_exec(work + "/vc/bin/cl");
    fs::create_directories(work + "/vc/include");
    std::string path = work + "/vc/bin:/usr/bin";
    setenv("PATH", path.c_str(), 1);
    setenv("INCLUDE", "/old/inc:", 1);
    unsetenv("LIB");
    int rc = 0;
    {
      tstest::Started s;
      msbin_win32_set_dev_env();
      char buf[4096];
      msos_getenvironmentvariable("PATH", buf, sizeof buf);
      if (path != buf) rc = 10;
      msos_getenvironmentvariable("INCLUDE", buf, sizeof buf);
      if (std::string(buf) != "/old/inc:" + work + "/vc/include") rc = 11;
      msos_getenvironmentvariable("LIB", buf, sizeof buf);
      if (std::string(buf) != work + "/vc/lib:" + work + "/vc/platformSDK/lib") rc = 12;
    }
    kvntest::remove_tree(work);
    return rc;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(DevEnv, CompilerFromRegistryPrefixesPath) {
  kvntest::ChildResult r = kvntest::run_in_child([] {
    std::string work = kvntest::make_temp_dir("devenv");
    setenv("KVN_REGISTRY_ROOT", (work + "/reg").c_str(), 1);
    fs::create_directories(work + "/vc7/include");
    // ProductDir ends in '/'. The expected PATH "<work>/vc7/bin:<work>/tools:/usr/bin" puts the
    // product's bin first, dw_dir second and the old PATH last.
    set_reg("Software\\Microsoft\\VisualStudio\\7.0\\Setup\\VC", "ProductDir", work + "/vc7/");
    set_reg("Software\\Microsoft\\VisualStudio\\7.0\\Setup", "dw_dir", work + "/tools");
    setenv("PATH", "/usr/bin", 1);
    setenv("INCLUDE", "/a", 1);
    int rc = 0;
    {
      tstest::Started s;
      msbin_win32_set_dev_env();
      char buf[4096];
      msos_getenvironmentvariable("PATH", buf, sizeof buf);
      if (std::string(buf) != work + "/vc7/bin:" + work + "/tools:/usr/bin") rc = 10;
      msos_getenvironmentvariable("INCLUDE", buf, sizeof buf);
      // INCLUDE "/a" has no trailing ':', so exactly one separator is inserted.
      if (std::string(buf) != "/a:" + work + "/vc7/include") rc = 11;
    }
    kvntest::remove_tree(work);
    return rc;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// The whole expected standard error is one line. The first call, made on an empty stack, therefore
// printed nothing, and the window calls wrote nothing. The message carries only the last path
// component of the program name.
TEST(DevEnv, MessageBoxIsTheStackOnStandardErrorAndWindowsAreLeftAlone) {
  kvntest::ChildResult r = kvntest::run_in_child([] {
    tstest::Started s;
    msbasic_set_progname("/x/mytool");
    msbin_win32_show_msgbox_stderr();  // empty stack: nothing
    mserror_reset_seterr(10603, 0);
    msbin_win32_show_msgbox_stderr();
    msbin_win32_minimize_window("title");
    msbin_win32_restore_window("title");
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.err, "mytool: wrong number of arguments\n");
}

// One description-file upgrade. file selects which of the two accepted names is written. dfc,
// blocksize and validate are the strings the upgrade must leave in its three output buffers.
struct TabzeroCase {
  const char* what;
  const char* file;  // "tabzero.txt" or "tabzero"
  std::string before;
  int result;
  std::string after;  // "" when the file must stay as it was
  std::string dfc, blocksize, validate;
};

TEST(Tabzero, UpgradeGoldens) {
  // Holds the twelve lines L1 to L12. The 8.61 golden keeps L1 to L11 from it and expects
  // MSDBVALIDATESIZE=440 between L11 and L12.
  const std::string eleven = "L1=1\nL2=2\nL3=3\nL4=4\nL5=5\nL6=6\nL7=7\nL8=8\nL9=9\nL10=10\nL11=11\nL12=12\n";
  // Version 10.20 still returns 3 and drops MSDBDICTINDEX. The 8.61 case returns 2: it splits
  // "XYZ8192" into the DFC XYZ and block size 8192, drops MSDBVERSION_FEATURES and adds the newer
  // keys. The 6.8 case returns 1, renames MSDBPUBLICPRIVILEGES to MSDBPUBLICDBA and reports its
  // validate size as "MSVALIDATESIZE=123".
  const TabzeroCase cases[] = {
      {"current version is still rewritten", "tabzero.txt",
       "MSDBVERSION=10.20\nMSDBDFC=ABC\nMSDBBLOCKSIZE=4096\nMSDBPUBLICDBA=x\nMSDBCIPHERNAME=\nMSDBFILETRUNCATION=auto\n"
       "MSDBID=7\nMSDBDICTINDEX=3\nMSDBCODESET=UTF8\n",
       3,
       "MSDBVERSION=10.20\nMSDBDFC=ABC\nMSDBBLOCKSIZE=4096\nMSDBPUBLICDBA=x\nMSDBCIPHERNAME=\nMSDBFILETRUNCATION=auto\n"
       "MSDBID=7\nMSDBCODESET=UTF8\n",
       "ABC", "4096", ""},
      {"8.61 with the block size inside the DFC", "tabzero.txt",
       "MSDBVERSION=8.61\nMSDBDFC=XYZ8192\nMSDBCODESET=EUCJP\nMSDBLOCKLEVEL=row\nMSDBVERSION_FEATURES=1\n" + eleven, 2,
       "MSDBVERSION=10.20\nMSDBPUBLICDBA=\\\n  [SYS_OS_WIN32]\n  [ALL]\n\nMSDBDFC=XYZ\nMSDBBLOCKSIZE=8192\n"
       "MSDBCODESET=EUCJP\n\nMSDBCIPHERNAME=\nMSDBCIPHERKEYVERIFY=\n\nMSDBFILETRUNCATION=auto\n\nMSDBID=\n"
       "MSDBLOCKLEVEL=row\nMSDBLOCKGRANULARITY=1\n" +
           eleven.substr(0, eleven.find("L12")) + "MSDBVALIDATESIZE=440\nL12=12\n",
       "XYZ", "8192", ""},
      {"6.8 keeps its validate size and its privileges move", "tabzero",
       "MSDBVERSION=6.8\nMSDBVALIDATESIZE=123\nMSDBPUBLICPRIVILEGES=all\nMSDBDFC=QQQ\nMSDBBLOCKSIZE=2048\n"
       "MSDBLOCKLEVEL=page\nMSDBLOCKGRANULARITY=4\nMSDBCIPHERNAME=x\nMSDBFILETRUNCATION=no\nMSDBID=1\n",
       1,
       "MSDBVERSION=10.20\nMSDBVALIDATESIZE=123\nMSDBPUBLICDBA=all\nMSDBDFC=QQQ\nMSDBBLOCKSIZE=2048\n"
       "MSDBLOCKLEVEL=page\nMSDBLOCKGRANULARITY=4\nMSDBCIPHERNAME=x\nMSDBFILETRUNCATION=no\nMSDBID=1\n",
       "QQQ", "2048", "MSVALIDATESIZE=123"},
  };
  for (const TabzeroCase& c : cases) {
    tstest::Started s;
    ASSERT_TRUE(s.ok()) << s.failure();
    std::string db = s.dir().path() + "/db";
    fs::create_directories(db);
    kvntest::write_file(db + "/" + c.file, c.before);
    char dfc[MSBIN_TABZERO_FIELD], bs[MSBIN_TABZERO_FIELD], vs[MSBIN_TABZERO_FIELD];
    // The stack text is appended, so an unexpected result shows why the upgrade stopped.
    EXPECT_EQ(msbin_upd_tabzero(db.c_str(), dfc, bs, vs), c.result) << c.what << " " << tstest::stack_text();
    EXPECT_EQ(kvntest::read_file(db + "/" + c.file), c.after) << c.what;
    EXPECT_EQ(std::string(dfc), c.dfc) << c.what;
    EXPECT_EQ(std::string(bs), c.blocksize) << c.what;
    EXPECT_EQ(std::string(vs), c.validate) << c.what;
    // Exactly one entry remains in the database directory, so the upgrade leaves no backup or
    // temporary file beside the description file.
    EXPECT_EQ(std::distance(fs::directory_iterator(db), fs::directory_iterator()), 1) << c.what;
  }
}

// Versions above 10.20 (11.0 and 10.21) are refused with id 10666. A version of 7.5 is refused
// even though 6.8 upgrades, and so is a non-numeric version. In each case the file stays as it
// was.
TEST(Tabzero, RefusalsLeaveTheFileAsItWas) {
  struct Case {
    const char* what;
    std::string before;
    // Zero means no particular message is checked, only the result and the unchanged file.
    int32_t id;  // message on the stack, 0 for none required
  } cases[] = {
      {"newer than the kit", "MSDBVERSION=11.0\nMSDBDFC=ABC\n", 10666},
      {"newer minor", "MSDBVERSION=10.21\nMSDBDFC=ABC\n", 10666},
      {"too old", "MSDBVERSION=7.5\nMSDBDFC=ABC\n", 0},
      {"version that is no number", "MSDBVERSION=x.1\nMSDBDFC=ABC\n", 0},
  };
  for (const Case& c : cases) {
    tstest::Started s;
    std::string db = s.dir().path() + "/db";
    kvntest::write_file(db + "/tabzero.txt", c.before);
    char dfc[MSBIN_TABZERO_FIELD], bs[MSBIN_TABZERO_FIELD], vs[MSBIN_TABZERO_FIELD];
    EXPECT_EQ(msbin_upd_tabzero(db.c_str(), dfc, bs, vs), 0) << c.what;
    if (c.id) EXPECT_EQ(mserror_geterr_id(), c.id) << c.what;
    EXPECT_EQ(kvntest::read_file(db + "/tabzero.txt"), c.before) << c.what;
  }
  // The directory holds neither description file. The call returns 0, and the stack names both
  // file names and the directory.
  tstest::Started s;
  std::string empty = s.dir().path() + "/nodb";
  fs::create_directories(empty);
  char dfc[MSBIN_TABZERO_FIELD], bs[MSBIN_TABZERO_FIELD], vs[MSBIN_TABZERO_FIELD];
  EXPECT_EQ(msbin_upd_tabzero(empty.c_str(), dfc, bs, vs), 0);
  EXPECT_EQ(tstest::stack_text(), "neither tabzero.txt nor tabzero exists in directory '" + empty + "'");
}

}  // namespace msbin_env_test
