// kvnabout as a user runs it: every option as one table of command lines and their
// output, exit code and error text, against a fixture installation directory; the
// banner without a build description; the init-file update; a start that fails.
#include <gtest/gtest.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kvntest.h"
#include "tools_run.h"

namespace fs = std::filesystem;

namespace {

const std::string kSysId = sizeof(void*) == 8 ? "linux64" : "linux32";
const std::string kLong = std::to_string(sizeof(long));
const std::string kStamp2 = std::string(80, 's');

// The fixture installation directory with the tool's options file, a build description
// and two build stamp files (and a directory whose name begins with 'p').
class Kit {
 public:
  explicit Kit(bool with_internal = true) : dir_("KVN_TEST_VAR=from-file\nKVN_EMPTY_VAR=") {
    kvntest::write_file(dir_.config() + "/options", "MSSYS_CCOMPILER=gcc\n");
    if (with_internal) {
      std::string internal = dir_.config() + "/internal/";
      kvntest::write_file(internal + "internal",
                          "BUILD_NUM=342\nPLATFORM=x86_64\nOPERATING_SYSTEM=Linux\nCOMMENT1=First comment\n"
                          "COMMENT2=\nCOMMENT3=Third comment\nPORTCODE_ODBC=ODBC-7\nPORTCODE_RDBM=\n");
      kvntest::write_file(internal + "pkvnbase", "kvnbase stamp 1\nsecond line\n");
      kvntest::write_file(internal + "pkvnlink", kStamp2 + "\n");
      kvntest::write_file(internal + "other", "not a stamp\n");
      fs::create_directories(internal + "psub");
    }
  }
  const kvntest::InstallDir& dir() const { return dir_; }
  std::string root() const { return dir_.path(); }

 private:
  kvntest::InstallDir dir_;
};

struct Case {
  std::vector<std::string> args;
  std::string out;
  std::string err;
  int code;
  std::vector<std::pair<std::string, const char*>> env = {};
};

std::string banner_head() {
  return "  Korvane Client Kit V10.20 \n  Copyright (c) Brastow Software. All rights reserved.\n";
}

TEST(Kvnabout, OptionsTable) {
  Kit kit;
  const std::string macros = "SYS_OS_LINUX\nSYS_OS_" + std::string(sizeof(void*) == 8 ? "LINUX64" : "LINUX32") +
                             "\nSYS_FAC_FILE_64\nSYS_FAC_LONG_LONG\nSYS_FAC_POSIX_THREAD_SAME_PID\n"
                             "SYS_OPT_SHARED_MEMORY\nSYS_FAC_MMAP\nMSINT64_NATIVE\nFEATURE_VEXIL_INDEX2_RSTREE\n"
                             "FEATURE_REPLICATION\n";
  const std::string build = "10.20-H.342\npkvnbase:\tkvnbase stamp 1\npkvnlink:\t" + std::string(70, 's') +
                            "\npsub:\t\n";
  const Case cases[] = {
      {{},
       banner_head() + "for x86_64 running Linux\nFirst comment\nThird comment\n[" + kSysId +
           "]\nPort Code ODBC-7\nInstallation directory: @ROOT@\nCodeset: UTF8\n",
       "", 0},
      {{"-brand"}, "qorly\n", "", 0},
      {{"-brand", "more"}, "qorly\n", "", 0},
      {{"-build"}, build, "", 0},
      {{"-build", "more"}, build, "", 0},
      {{"-winbuild"}, "10.20.7342.0\n", "", 0},
      {{"-winbuild"}, "10.20.7000.0\n", "", 0, {{"BUILD_NUM", "abc"}}},
      {{"-winbuild"}, "10.20.7009.0\n", "", 0, {{"BUILD_NUM", "9"}}},
      {{"-show_initfile_var", "KVN_TEST_VAR"}, "from-file\n", "", 0},
      {{"-show_initfile_var", "KVN_TEST_VAR"}, "from-env\n", "", 0, {{"KVN_TEST_VAR", "from-env"}}},
      // A variable set empty in the environment is set to nothing: the file is not asked.
      {{"-show_initfile_var", "KVN_TEST_VAR"}, "", "kvnabout:", 1, {{"KVN_TEST_VAR", ""}}},
      {{"-show_initfile_var", "KVN_EMPTY_VAR"}, "\n", "", 0},
      {{"-show_initfile_var", "KVN_ABSENT_VAR"}, "", "kvnabout:", 1},
      {{"-show_initfile_var"}, "", "kvnabout: wrong number of arguments\n", 1},
      {{"-show_initfile_var", "A", "B"}, "", "kvnabout: wrong number of arguments\n", 1},
      {{"-update_initfile_var", "A"}, "", "kvnabout: wrong number of arguments\n", 1},
      {{"-cipher"}, "none\n", "", 0},
      {{"-codeset"}, "UTF8\n", "", 0},
      {{"-copyright"}, "Copyright (c) Brastow Software. All rights reserved.\n", "", 0},
      {{"-korvane_version"}, "Korvane Client Kit V10.20\n", "", 0},
      {{"-vexil"}, "rstree\n", "", 0},
      {{"-lang"}, "UTF8\n", "", 0},
      {{"-langid"}, "utf8\n", "", 0},
      {{"-list_port_macros"}, macros, "", 0},
      {{"-path"}, "@ROOT@\n", "", 0},
      {{"-revision"}, "H\n", "", 0},
      {{"-revision_number"}, "7\n", "", 0},
      {{"-sizeoflong"}, kLong + "\n", "", 0},
      {{"-sysid"}, kSysId + "\n", "", 0},
      {{"-system"}, "for x86_64 running Linux\n", "", 0},
      {{"-system"}, "for arm running Linux\n", "", 0, {{"PLATFORM", "arm"}}},
      {{"-version"}, "10.20\n", "", 0},
      {{"-xversion"}, "10.20-H\n", "", 0},
      {{"-version", "x"}, "", "kvnabout: wrong number of arguments\n", 1},
      {{"-Version"}, "", "kvnabout: unknown option '-Version'\n", 1},
      {{"version"}, "", "kvnabout: unknown option 'version'\n", 1},
      {{"-MSPROGNAME", "/opt/kit/bin/about2", "-Version"}, "", "about2: unknown option '-Version'\n", 1},
  };
  for (const Case& c : cases) {
    kvntest::ChildResult r = toolstest::run(KVNABOUT, c.args, c.env);
    std::string what = c.args.empty() ? "(no option)" : c.args[0];
    for (const auto& e : c.env) what += std::string(" with ") + e.first + "=" + (e.second ? e.second : "");
    EXPECT_EQ(r.exit_code, c.code) << what << "\n" << r.err;
    EXPECT_EQ(r.out, toolstest::with_root(c.out, kit.root())) << what;
    if (c.err.empty() || c.err.back() != ':')
      EXPECT_EQ(r.err, c.err) << what;
    else
      EXPECT_EQ(r.err.rfind(c.err, 0), 0u) << what << ": " << r.err;
  }
}

TEST(Kvnabout, HelpPrintsTheHelpTextWhateverFollows) {
  Kit kit;
  for (const std::vector<std::string>& args :
       {std::vector<std::string>{"-help"}, std::vector<std::string>{"-help", "-version", "x"}}) {
    kvntest::ChildResult r = toolstest::run(KVNABOUT, args);
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out.rfind("Usage: kvnabout [option]\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find("  -update_initfile_var NAME VALUE\n"), std::string::npos);
    EXPECT_EQ(r.err, "");
  }
  kvntest::ChildResult ja = toolstest::run(KVNABOUT, {"-help"}, {{"MSLANG", "ja_JP.UTF-8"}});
  EXPECT_EQ(ja.exit_code, 0) << ja.err;
  EXPECT_EQ(ja.out.rfind("使用法: kvnabout", 0), 0u) << ja.out;
}

TEST(Kvnabout, BannerWithoutBuildDescription) {
  Kit kit(false);
  kvntest::ChildResult r = toolstest::run(KVNABOUT, {});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, banner_head() + "[" + kSysId + "]\nInstallation directory: " + kit.root() + "\nCodeset: UTF8\n");
  kvntest::ChildResult sys = toolstest::run(KVNABOUT, {"-system"}, {{"PLATFORM", "x"}, {"OPERATING_SYSTEM", "y"}});
  EXPECT_EQ(sys.exit_code, 0);
  EXPECT_EQ(sys.out, "");
  kvntest::ChildResult build = toolstest::run(KVNABOUT, {"-build"});
  EXPECT_EQ(build.exit_code, 0);
  EXPECT_EQ(build.out, "10.20-H.(nil)\n");  // the formatter's text for a missing string
}

TEST(Kvnabout, UpdateWritesTheInitFileItShows) {
  Kit kit;
  std::string initfile = kit.dir().config() + "/initfile.txt";
  std::string before = kvntest::read_file(initfile);
  kvntest::ChildResult r = toolstest::run(KVNABOUT, {"-update_initfile_var", "KVN_TEST_VAR", "new value"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "");
  std::string after = kvntest::read_file(initfile);
  EXPECT_NE(after.find("\nKVN_TEST_VAR=new value\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("from-file"), std::string::npos);
  kvntest::ChildResult shown = toolstest::run(KVNABOUT, {"-show_initfile_var", "KVN_TEST_VAR"});
  EXPECT_EQ(shown.out, "new value\n");

  kvntest::ChildResult added = toolstest::run(KVNABOUT, {"-update_initfile_var", "KVN_NEW", "1"});
  EXPECT_EQ(added.exit_code, 0) << added.err;
  EXPECT_EQ(kvntest::read_file(initfile).substr(kvntest::read_file(initfile).size() - 11), "\nKVN_NEW=1\n");

  std::string kept = kvntest::read_file(initfile);
  kvntest::ChildResult bad = toolstest::run(KVNABOUT, {"-update_initfile_var", "KVN_NEW", "1\nMSTMPDIR=/"});
  EXPECT_EQ(bad.exit_code, 1);
  EXPECT_NE(bad.err.find("kvnabout: variable 'KVN_NEW' cannot be set"), std::string::npos) << bad.err;
  EXPECT_EQ(kvntest::read_file(initfile), kept);
}

TEST(Kvnabout, GetunameAndNetinterface) {
  Kit kit;
  kvntest::ChildResult r = toolstest::run(KVNABOUT, {"-getuname"});
  EXPECT_EQ(r.exit_code, 0);
  ASSERT_FALSE(r.out.empty());
  EXPECT_EQ(r.out.back(), '\n');
  EXPECT_LE(r.out.size(), 32u);
  kvntest::ChildResult n = toolstest::run(KVNABOUT, {"-netinterface"});
  EXPECT_EQ(n.exit_code, 0);
  // Empty on a machine without adapters; otherwise the header comes first.
  if (!n.out.empty())
    EXPECT_EQ(n.out.rfind("Device Name                   \t        IP address\tMac Address\n", 0), 0u) << n.out;
}

TEST(Kvnabout, FailedStartPrintsTheStackAndExitsOne) {
  Kit kit;
  fs::remove(kit.dir().config() + "/options");
  kvntest::ChildResult r = toolstest::run(KVNABOUT, {"-version"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err.rfind("kvnabout: cannot read the options file\n", 0), 0u) << r.err;
  kvntest::ChildResult none = toolstest::run(KVNABOUT, {"-version"}, {{"KORVANEPATH", "/nonexistent-kvn"}});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.out, "");
  EXPECT_NE(none.err, "");
}

}  // namespace
