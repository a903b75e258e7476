// kvnabout as a user runs it: every option as one table of command lines and their
// output, exit code and error text, against a fixture installation directory; the
// banner without a build description; the init-file update; a start that fails.
#include <gtest/gtest.h>

#include <algorithm>
#include <cstring>
#include <filesystem>
#include <string>
#include <vector>

#include <fcntl.h>
#include <signal.h>
#include <sys/resource.h>
#include <sys/wait.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kvntest.h"
#include "tools_run.h"

namespace fs = std::filesystem;

namespace kvnabout_test {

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
  const std::string build =
      "10.20-H.342\npkvnbase:\tkvnbase stamp 1\npkvnlink:\t" + std::string(70, 's') + "\npsub:\t\n";
  const Case cases[] = {
      {{},
       banner_head() + "for x86_64 running Linux\nFirst comment\nThird comment\n[" + kSysId +
           "]\nPort Code ODBC-7\nInstallation directory: @ROOT@\nCodeset: UTF8\n",
       "",
       0},
      {{"-brand"}, "qorly\n", "", 0},
      {{"-brand", "more"}, "qorly\n", "", 0},
      {{"-build"}, build, "", 0},
      {{"-build", "more"}, build, "", 0},
      {{"-winbuild"}, "10.20.7342.0\n", "", 0},
      {{"-winbuild"}, "10.20.7000.0\n", "", 0, {{"BUILD_NUM", "abc"}}},
      {{"-winbuild"}, "10.20.7009.0\n", "", 0, {{"BUILD_NUM", "9"}}},
      // The sum is wider than the build number: it never wraps to a negative field.
      {{"-winbuild"}, "10.20.2147490647.0\n", "", 0, {{"BUILD_NUM", "2147483647"}}},
      {{"-show_initfile_var", "KVN_TEST_VAR"}, "from-file\n", "", 0},
      {{"-show_initfile_var", "KVN_TEST_VAR"}, "from-env\n", "", 0, {{"KVN_TEST_VAR", "from-env"}}},
      // A variable set empty in the environment is set to nothing: the file is not asked,
      // and the message says that the environment hides the file's value.
      {{"-show_initfile_var", "KVN_TEST_VAR"},
       "",
       "kvnabout: variable 'KVN_TEST_VAR' is set empty in the environment, which hides its value 'from-file' in "
       "the init file\n",
       1,
       {{"KVN_TEST_VAR", ""}}},
      {{"-show_initfile_var", "KVN_ABSENT_VAR"},
       "",
       "kvnabout: variable 'KVN_ABSENT_VAR' is not set\n",
       1,
       {{"KVN_ABSENT_VAR", ""}}},
      {{"-show_initfile_var", "KVN_EMPTY_VAR"}, "\n", "", 0},
      {{"-show_initfile_var", "KVN_ABSENT_VAR"}, "", "kvnabout: variable 'KVN_ABSENT_VAR' is not set\n", 1},
      {{"-show_initfile_var", ""}, "", "kvnabout: variable '' is not set\n", 1},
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
      // A stream option without its file is an error, not output left on the terminal.
      {{"-MSSTDOUT"}, "", "kvnabout: option '-MSSTDOUT' needs an argument\n", 1},
      {{"-version", "-MSSTDERR"}, "", "kvnabout: option '-MSSTDERR' needs an argument\n", 1},
      {{"+MSSTDERR"}, "", "kvnabout: option '+MSSTDERR' needs an argument\n", 1},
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
  EXPECT_EQ(build.out, "10.20-H.\n");  // no build number: an empty one, never the formatter's "(nil)"
  // A build description whose build number is empty shows it empty too.
  kvntest::write_file(kit.dir().config() + "/internal/internal", "BUILD_NUM=\nPLATFORM=x86_64\n");
  kvntest::ChildResult empty = toolstest::run(KVNABOUT, {"-build"});
  EXPECT_EQ(empty.exit_code, 0) << empty.err;
  EXPECT_EQ(empty.out, "10.20-H.\n");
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

}  // namespace kvnabout_test

namespace kvnabout_test {

// Runs kvnabout with its standard output on /dev/full.
kvntest::ChildResult run_to_full(const std::vector<std::string>& args) {
  return kvntest::run_in_child([&] {
    int fd = open("/dev/full", O_WRONLY);
    if (fd < 0 || dup2(fd, 1) < 0) return 126;
    std::vector<char*> argv = {const_cast<char*>(KVNABOUT)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KVNABOUT, argv.data());
    return 127;
  });
}

// Output that cannot be written is an error exit with a message, for every option that
// writes (and the banner and help); an option that writes nothing still succeeds.
TEST(Kvnabout, FailedWriteOfStandardOutputIsAnError) {
  Kit kit;
  const std::vector<std::vector<std::string>> writers = {
      {},        {"-help"},    {"-version"},  {"-build"}, {"-show_initfile_var", "KVN_TEST_VAR"}, {"-list_port_macros"},
      {"-path"}, {"-codeset"}, {"-winbuild"}, {"-system"}};
  for (const auto& args : writers) {
    kvntest::ChildResult r = run_to_full(args);
    std::string what = args.empty() ? "(banner)" : args[0];
    EXPECT_EQ(r.exit_code, 1) << what << ": " << r.err;
    EXPECT_EQ(r.err.rfind("kvnabout: cannot write to standard output\n", 0), 0u) << what << ": " << r.err;
    EXPECT_NE(r.err.find("No space left on device"), std::string::npos) << what << ": " << r.err;
  }
  kvntest::ChildResult quiet = run_to_full({"-update_initfile_var", "KVN_TEST_VAR", "x"});
  EXPECT_EQ(quiet.exit_code, 0) << quiet.err;
  EXPECT_EQ(quiet.err, "");
}

struct BadSetting {
  const char* name;
  const char* bad;
  const char* good;
  const char* cause;  // part of the start's own message
};

std::vector<BadSetting> bad_settings(const Kit& kit) {
  static std::string nls;
  nls = kit.dir().nls();
  return {
      {"MSTMPDIR", "/nonexistent-kvn-tmp", "/tmp", "tmp directory '/nonexistent-kvn-tmp' does not exist"},
      {"MSNLSFILE", "/nonexistent-kvn-nls/", nls.c_str(), "/nonexistent-kvn-nls/utf8_en"},
      {"MSTIMEOFFSET", "soon", "3600", "soon"},
      {"MSLANG", "japanese", "english", "utf8_jp"},
  };
}

// A value every start would refuse is not stored (the start's own check says why), and a
// file that already holds such values can still be mended with the same option.
TEST(Kvnabout, SettingsThatStopEveryStartAreRefusedAndCanBeMended) {
  Kit kit;
  // The Japanese catalogue is missing from this installation, so MSLANG=japanese is bad.
  fs::remove(kit.dir().nls() + "utf8_jp");
  std::string initfile = kit.dir().config() + "/initfile.txt";
  for (const BadSetting& b : bad_settings(kit)) {
    std::string before = kvntest::read_file(initfile);
    kvntest::ChildResult r = toolstest::run(KVNABOUT, {"-update_initfile_var", b.name, b.bad});
    EXPECT_EQ(r.exit_code, 1) << b.name;
    EXPECT_EQ(r.err.rfind("kvnabout: value '" + std::string(b.bad) + "' of variable '" + b.name +
                              "' not stored: every start would refuse it\n",
                          0),
              0u)
        << r.err;
    EXPECT_NE(r.err.find(b.cause), std::string::npos) << r.err;
    EXPECT_EQ(kvntest::read_file(initfile), before) << b.name;
    kvntest::ChildResult ok = toolstest::run(KVNABOUT, {"-version"});
    EXPECT_EQ(ok.exit_code, 0) << b.name << ": " << ok.err;
  }
  // Written behind the tool's back, each bad value stops an ordinary start; the update
  // (and the show) still run and put the file right, one value at a time.
  std::string text = kvntest::read_file(initfile), kept;
  for (size_t at = 0; at < text.size();) {
    size_t nl = text.find('\n', at);
    std::string line = text.substr(at, nl == std::string::npos ? std::string::npos : nl - at + 1);
    at = nl == std::string::npos ? text.size() : nl + 1;
    bool ours = false;
    for (const BadSetting& b : bad_settings(kit)) ours = ours || line.rfind(std::string(b.name) + "=", 0) == 0;
    if (!ours) kept += line;
  }
  for (const BadSetting& b : bad_settings(kit)) kept += std::string(b.name) + "=" + b.bad + "\n";
  kvntest::write_file(initfile, kept);
  EXPECT_EQ(toolstest::run(KVNABOUT, {"-version"}).exit_code, 1);
  kvntest::ChildResult shown = toolstest::run(KVNABOUT, {"-show_initfile_var", "MSTMPDIR"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out, "/nonexistent-kvn-tmp\n");
  for (const BadSetting& b : bad_settings(kit)) {
    EXPECT_EQ(toolstest::run(KVNABOUT, {"-version"}).exit_code, 1) << "before mending " << b.name;
    kvntest::ChildResult fix = toolstest::run(KVNABOUT, {"-update_initfile_var", b.name, b.good});
    EXPECT_EQ(fix.exit_code, 0) << b.name << ": " << fix.err;
  }
  kvntest::ChildResult after = toolstest::run(KVNABOUT, {"-version"});
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(after.out, "10.20\n");
}

// config/initfile.txt as a symbolic link (a shared configuration): the update changes the
// file the link names, keeps its mode and leaves the link in place.
TEST(Kvnabout, UpdateThroughASymbolicLinkChangesTheLinkedFile) {
  Kit kit;
  std::string initfile = kit.dir().config() + "/initfile.txt";
  std::string shared = kit.dir().config() + "/shared/initfile.txt";
  fs::create_directories(kit.dir().config() + "/shared");
  fs::rename(initfile, shared);
  ASSERT_EQ(chmod(shared.c_str(), 0604), 0);
  fs::create_symlink("shared/initfile.txt", initfile);
  kvntest::ChildResult r = toolstest::run(KVNABOUT, {"-update_initfile_var", "KVN_TEST_VAR", "linked"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::is_symlink(initfile));
  EXPECT_NE(kvntest::read_file(shared).find("\nKVN_TEST_VAR=linked\n"), std::string::npos);
  struct stat st;
  ASSERT_EQ(stat(shared.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 0604u);
  EXPECT_EQ(toolstest::run(KVNABOUT, {"-show_initfile_var", "KVN_TEST_VAR"}).out, "linked\n");
}

// A start that fails before the catalogue opens names its cause in words under every
// language: one without texts of its own (French, German) falls back to English.
TEST(Kvnabout, FailedStartIsToldInEnglishUnderALanguageWithoutTexts) {
  for (const char* lang : {"fr_FR.UTF-8", "french", "de_DE.UTF-8"}) {
    kvntest::ChildResult r =
        toolstest::run(KVNABOUT, {"-version"},
                       {{"MSLANG", lang}, {"KORVANEPATH_FROM_ENV", "1"}, {"KORVANEPATH", "/nonexistent-kvn-root"}});
    EXPECT_EQ(r.exit_code, 1) << lang;
    EXPECT_EQ(r.err.find("no message for error id"), std::string::npos) << lang << ": " << r.err;
    EXPECT_NE(r.err.find("nonexistent-kvn-root"), std::string::npos) << lang << ": " << r.err;
  }
}

}  // namespace kvnabout_test

namespace kvnabout_test {

// Thirty updates at once, as from thirty shells: every run succeeds and every name is in
// the file afterwards (each run reads what the one before it wrote).
TEST(Kvnabout, ParallelUpdatesAllArrive) {
  Kit kit;
  std::string initfile = kit.dir().config() + "/initfile.txt";
  constexpr int kRuns = 30;
  std::vector<pid_t> kids;
  for (int i = 0; i < kRuns; i++) {
    std::string name = "KVN_PAR_" + std::to_string(i), value = "v" + std::to_string(i);
    std::string err = kit.dir().path() + "/err" + std::to_string(i);
    pid_t pid = fork();
    if (pid == 0) {
      int fd = open(err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
      if (fd < 0 || dup2(fd, 2) < 0) _exit(126);
      execl(KVNABOUT, KVNABOUT, "-update_initfile_var", name.c_str(), value.c_str(), static_cast<char*>(nullptr));
      _exit(127);
    }
    ASSERT_GT(pid, 0);
    kids.push_back(pid);
  }
  for (int i = 0; i < kRuns; i++) {
    int status = 0;
    ASSERT_EQ(waitpid(kids[i], &status, 0), kids[i]);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0)
        << i << ": " << kvntest::read_file(kit.dir().path() + "/err" + std::to_string(i));
  }
  std::string text = kvntest::read_file(initfile);
  for (int i = 0; i < kRuns; i++)
    EXPECT_NE(text.find("\nKVN_PAR_" + std::to_string(i) + "=v" + std::to_string(i) + "\n"), std::string::npos)
        << i << "\n"
        << text;
  EXPECT_NE(text.find("KVN_TEST_VAR=from-file\n"), std::string::npos);
  for (const auto& e : fs::directory_iterator(kit.dir().config()))
    EXPECT_EQ(e.path().filename().string().find(".tmp"), std::string::npos) << e.path();
}

// A name is checked and stored as the start reads it: blanks around it are no part of it.
// A value refused under the plain name is refused with blanks too, and a line written
// with blanks (behind the tool's back) is the one the repair replaces.
TEST(Kvnabout, NamesAreCheckedAndStoredAsTheStartReadsThem) {
  Kit kit;
  std::string initfile = kit.dir().config() + "/initfile.txt";
  std::string before = kvntest::read_file(initfile);
  for (const char* name : {"MSTMPDIR ", " MSTMPDIR", "\tMSTMPDIR  "}) {
    kvntest::ChildResult r = toolstest::run(KVNABOUT, {"-update_initfile_var", name, "/nonexistent-kvn-tmp"});
    EXPECT_EQ(r.exit_code, 1) << "[" << name << "]";
    EXPECT_EQ(r.err.rfind("kvnabout: value '/nonexistent-kvn-tmp' of variable 'MSTMPDIR' not stored", 0), 0u) << r.err;
    EXPECT_EQ(kvntest::read_file(initfile), before);
  }
  kvntest::ChildResult blank = toolstest::run(KVNABOUT, {"-update_initfile_var", " KVN_TEST_VAR ", "trimmed"});
  EXPECT_EQ(blank.exit_code, 0) << blank.err;
  std::string after = kvntest::read_file(initfile);
  EXPECT_NE(after.find("\nKVN_TEST_VAR=trimmed\n"), std::string::npos) << after;
  EXPECT_EQ(after.find("from-file"), std::string::npos) << after;
  EXPECT_EQ(toolstest::run(KVNABOUT, {"-show_initfile_var", "KVN_TEST_VAR"}).out, "trimmed\n");
  kvntest::ChildResult empty = toolstest::run(KVNABOUT, {"-update_initfile_var", "  ", "x"});
  EXPECT_EQ(empty.exit_code, 1);
  EXPECT_NE(empty.err.find("cannot be set"), std::string::npos) << empty.err;

  // Written with a blank by an older tool: every start fails, and one repair mends it.
  size_t at = after.find("\nMSTMPDIR=");
  ASSERT_NE(at, std::string::npos) << after;
  std::string broken =
      after.substr(0, at + 1) + "MSTMPDIR =/nonexistent-kvn-tmp" + after.substr(after.find('\n', at + 1));
  kvntest::write_file(initfile, broken);
  EXPECT_EQ(toolstest::run(KVNABOUT, {"-version"}).exit_code, 1);
  kvntest::ChildResult fix = toolstest::run(KVNABOUT, {"-update_initfile_var", "MSTMPDIR", "/tmp"});
  EXPECT_EQ(fix.exit_code, 0) << fix.err;
  std::string mended = kvntest::read_file(initfile);
  EXPECT_EQ(mended.find("nonexistent-kvn-tmp"), std::string::npos) << mended;
  EXPECT_EQ(mended.find("MSTMPDIR"), mended.rfind("MSTMPDIR")) << mended;
  kvntest::ChildResult ok = toolstest::run(KVNABOUT, {"-version"});
  EXPECT_EQ(ok.exit_code, 0) << ok.err;
}

// MSENVFILE names a file read at every start before the init file: one that sets a value
// the start refuses, or cannot be read, is refused as the value itself would be.
TEST(Kvnabout, EnvironmentFileIsCheckedLikeItsValues) {
  Kit kit;
  std::string initfile = kit.dir().config() + "/initfile.txt";
  std::string bad = kit.dir().path() + "/bad.env", good = kit.dir().path() + "/good.env";
  kvntest::write_file(bad, "# settings\nMSTMPDIR=/nonexistent-kvn-tmp\n");
  kvntest::write_file(good, "MSTMPDIR=/tmp\nKVN_FROM_ENVFILE=yes\n");
  std::string before = kvntest::read_file(initfile);
  kvntest::ChildResult r = toolstest::run(KVNABOUT, {"-update_initfile_var", "MSENVFILE", bad});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err.rfind("kvnabout: value '" + bad + "' of variable 'MSENVFILE' not stored", 0), 0u) << r.err;
  EXPECT_NE(r.err.find("value '/nonexistent-kvn-tmp' of variable 'MSTMPDIR' not stored"), std::string::npos) << r.err;
  EXPECT_EQ(kvntest::read_file(initfile), before);
  EXPECT_EQ(toolstest::run(KVNABOUT, {"-version"}).exit_code, 0);

  kvntest::ChildResult g = toolstest::run(KVNABOUT, {"-update_initfile_var", "MSENVFILE", good});
  EXPECT_EQ(g.exit_code, 0) << g.err;
  EXPECT_EQ(toolstest::run(KVNABOUT, {"-show_initfile_var", "KVN_FROM_ENVFILE"}).out, "yes\n");
  // A file that goes bad later stops the ordinary start; the repair still points elsewhere.
  kvntest::write_file(good, "MSTMPDIR=/nonexistent-kvn-tmp\n");
  EXPECT_EQ(toolstest::run(KVNABOUT, {"-version"}).exit_code, 1);
  kvntest::ChildResult away = toolstest::run(KVNABOUT, {"-update_initfile_var", "MSENVFILE", ""});
  EXPECT_EQ(away.exit_code, 0) << away.err;
  EXPECT_EQ(toolstest::run(KVNABOUT, {"-version"}).exit_code, 0);
}

// The repair start belongs to the option proper, also after the stream options.
TEST(Kvnabout, RepairStartAfterStreamOptions) {
  Kit kit;
  std::string initfile = kit.dir().config() + "/initfile.txt";
  kvntest::write_file(initfile, kvntest::read_file(initfile) + "MSTMPDIR=/nonexistent-kvn-tmp\n");
  std::string out = kit.dir().path() + "/out.txt";
  kvntest::ChildResult r =
      toolstest::run(KVNABOUT, {"-MSSTDOUT", out, "-MSPROGNAME", "about", "-update_initfile_var", "MSTMPDIR", "/tmp"});
  EXPECT_EQ(r.exit_code, 0) << r.err;
  kvntest::ChildResult shown = toolstest::run(KVNABOUT, {"-MSSTDOUT", out, "-show_initfile_var", "MSTMPDIR"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(kvntest::read_file(out), "/tmp\n");
}

// A disk that fills while the init file is rewritten: the update fails, the message names
// the file, and the file is as it was.
TEST(Kvnabout, FullDiskNamesTheFileAndKeepsIt) {
  Kit kit;
  std::string initfile = kit.dir().config() + "/initfile.txt";
  kvntest::write_file(initfile, kvntest::read_file(initfile) + std::string(20000, '#') + "\n");
  std::string before = kvntest::read_file(initfile);
  // With the file size limit's signal ignored by the caller and with its default action,
  // which would end the tool at the first write past the limit.
  for (bool ignored : {true, false}) {
    kvntest::ChildResult r = kvntest::run_in_child([ignored] {
      signal(SIGXFSZ, ignored ? SIG_IGN : SIG_DFL);
      struct rlimit lim = {8192, 8192};
      if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 126;
      execl(KVNABOUT, KVNABOUT, "-update_initfile_var", "KVN_TEST_VAR", "x", static_cast<char*>(nullptr));
      return 127;
    });
    EXPECT_EQ(r.exit_code, 1) << ignored << " signal " << r.signal;
    // Refused before a byte is written: the size is compared with the limit first.
    EXPECT_NE(r.err.find("'" + initfile + "' is not changed: its new content of"), std::string::npos) << r.err;
    EXPECT_NE(r.err.find("larger than this process's file size limit"), std::string::npos) << r.err;
    EXPECT_EQ(kvntest::read_file(initfile), before);
    for (const auto& e : fs::directory_iterator(kit.dir().config()))
      EXPECT_EQ(e.path().filename().string().find("initfile.txt.tmp."), std::string::npos) << e.path();
  }
}

}  // namespace kvnabout_test

namespace kvnabout_test {

// An environment file stands in for the environment at every start, its stream variables
// included: one whose settings no start could use is refused before it is stored (no file
// is made or emptied by the check), and when it is written behind the tool's back the
// repair forms still start and point MSENVFILE elsewhere.
TEST(Kvnabout, EnvironmentFileThatStopsEveryStartIsRefusedAndMended) {
  Kit kit;
  const std::string root = kit.root();
  fs::create_directories(root + "/adir");
  struct Case {
    std::string line;      // the file's setting
    std::string variable;  // the variable the refusal names
    std::string cause;     // part of the start's own message
  } cases[] = {
      {"MSSTDERR=/nonexistent-kvn-dir/err", "MSSTDERR", "cannot create file '/nonexistent-kvn-dir/err'"},
      {"MSSTDOUT=+/nonexistent-kvn-dir/out", "MSSTDOUT", "/nonexistent-kvn-dir/out"},
      {"MSSTDOUT=" + root + "/adir", "MSSTDOUT", "Is a directory"},
      {"MSSTDIN=/nonexistent-kvn-dir/in", "MSSTDIN", "cannot open file '/nonexistent-kvn-dir/in'"},
      {"MSTMPDIR=/nonexistent-kvn-tmp", "MSTMPDIR", "tmp directory '/nonexistent-kvn-tmp' does not exist"},
      {"MSTIMEOFFSET=soon", "MSTIMEOFFSET", "soon"},
      {"MSNLSFILE=/nonexistent-kvn-nls/", "MSNLSFILE", "/nonexistent-kvn-nls/utf8_en"},
  };
  std::string initfile = kit.dir().config() + "/initfile.txt";
  std::string envfile = root + "/bad.env";
  const std::string before = kvntest::read_file(initfile);
  for (const Case& c : cases) {
    kvntest::write_file(initfile, before);
    kvntest::write_file(envfile, "# settings\n" + c.line + "\n");
    kvntest::ChildResult r = toolstest::run(KVNABOUT, {"-update_initfile_var", "MSENVFILE", envfile});
    EXPECT_EQ(r.exit_code, 1) << c.line;
    EXPECT_EQ(r.err.rfind("kvnabout: value '" + envfile + "' of variable 'MSENVFILE' not stored", 0), 0u) << r.err;
    EXPECT_NE(r.err.find("of variable '" + c.variable + "' not stored"), std::string::npos) << c.line << ": " << r.err;
    EXPECT_NE(r.err.find(c.cause), std::string::npos) << c.line << ": " << r.err;
    EXPECT_EQ(kvntest::read_file(initfile), before) << c.line;

    // Written behind the tool's back: an ordinary start fails, the repair forms do not.
    kvntest::write_file(initfile, before + "MSENVFILE=" + envfile + "\n");
    EXPECT_EQ(toolstest::run(KVNABOUT, {"-version"}).exit_code, 1) << c.line;
    kvntest::ChildResult shown = toolstest::run(KVNABOUT, {"-show_initfile_var", "MSENVFILE"});
    EXPECT_EQ(shown.exit_code, 0) << c.line << ": " << shown.err;
    EXPECT_EQ(shown.out, envfile + "\n") << c.line;
    kvntest::ChildResult away = toolstest::run(KVNABOUT, {"-update_initfile_var", "MSENVFILE", ""});
    EXPECT_EQ(away.exit_code, 0) << c.line << ": " << away.err;
    kvntest::ChildResult ok = toolstest::run(KVNABOUT, {"-version"});
    EXPECT_EQ(ok.exit_code, 0) << c.line << ": " << ok.err;
  }
  // Stream files that can be opened are stored, and judging them makes no file.
  std::string out = root + "/adir/new-out.txt";
  kvntest::write_file(envfile, "MSSTDOUT=" + out + "\nMSSTDERR=+" + root + "/adir/new-err.txt\n");
  kvntest::ChildResult good = toolstest::run(KVNABOUT, {"-update_initfile_var", "MSENVFILE", envfile});
  EXPECT_EQ(good.exit_code, 0) << good.err;
  EXPECT_FALSE(fs::exists(out));
  EXPECT_FALSE(fs::exists(root + "/adir/new-err.txt"));
  kvntest::ChildResult version = toolstest::run(KVNABOUT, {"-version"});
  EXPECT_EQ(version.exit_code, 0) << version.err;
  EXPECT_EQ(kvntest::read_file(out), "10.20\n");
}

// An environment file that sets a name empty hides the init file's value; the message of
// -show_initfile_var says so.
TEST(Kvnabout, ShowSaysWhenTheEnvironmentFileHidesTheValue) {
  Kit kit;
  std::string envfile = kit.root() + "/hiding.env";
  kvntest::write_file(envfile, "KVN_TEST_VAR=\n");
  ASSERT_EQ(toolstest::run(KVNABOUT, {"-update_initfile_var", "MSENVFILE", envfile}).exit_code, 0);
  kvntest::ChildResult r = toolstest::run(KVNABOUT, {"-show_initfile_var", "KVN_TEST_VAR"});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "kvnabout: variable 'KVN_TEST_VAR' is set empty in the environment file that MSENVFILE names, which hides "
            "its value 'from-file' in the init file\n");
}

// Message texts in every language say what the English says: the refusal of a name that
// starts like a comment or a label line names those characters.
TEST(Kvnabout, RefusedNameIsExplainedInEveryLanguage) {
  Kit kit;
  struct Case {
    const char* lang;
    const char* start;
  } cases[] = {
      {"english", "kvnabout: variable '#A' cannot be set"},
      {"japanese", "kvnabout: 変数 '#A' を設定できません"},
      {"chinese", "kvnabout: 无法设置变量 '#A'"},
  };
  for (const Case& c : cases) {
    kvntest::ChildResult r = toolstest::run(KVNABOUT, {"-update_initfile_var", "#A", "1"}, {{"MSLANG", c.lang}});
    EXPECT_EQ(r.exit_code, 1) << c.lang;
    EXPECT_EQ(r.err.rfind(c.start, 0), 0u) << c.lang << ": " << r.err;
    for (const char* mark : {"'#'", "':'", "'['"})
      EXPECT_NE(r.err.find(mark), std::string::npos) << c.lang << ": " << r.err;
  }
}

}  // namespace kvnabout_test

namespace kvnabout_test {

// The reader takes lines of 65,535 bytes at most: a value whose line would be longer is
// refused with the limit named and the file kept, one that just fits is stored and read
// back, and every start after it still runs.
TEST(Kvnabout, ValueWhoseLineTheReaderCannotReadIsRefused) {
  Kit kit;
  std::string initfile = kit.dir().config() + "/initfile.txt";
  struct Case {
    const char* name;
    size_t value_size;
    bool stored;
  } cases[] = {
      {"NAME", 65535 - 5, true},   // NAME= and the value: exactly the limit
      {"NAME", 65535 - 4, false},  // one byte over
      {"NAME", 65531, false},      // the size that once locked every start out
      {"LONGER_NAME", 65535 - 12, true},
      {"LONGER_NAME", 65535 - 11, false},
  };
  for (const Case& c : cases) {
    std::string before = kvntest::read_file(initfile);
    std::string value(c.value_size, 'v');
    kvntest::ChildResult r = toolstest::run(KVNABOUT, {"-update_initfile_var", c.name, value});
    std::string what = std::string(c.name) + " " + std::to_string(c.value_size);
    if (c.stored) {
      EXPECT_EQ(r.exit_code, 0) << what << ": " << r.err;
      kvntest::ChildResult shown = toolstest::run(KVNABOUT, {"-show_initfile_var", c.name});
      EXPECT_EQ(shown.out, value + "\n") << what;
    } else {
      EXPECT_EQ(r.exit_code, 1) << what;
      EXPECT_EQ(r.err, "kvnabout: value of variable '" + std::string(c.name) + "' not stored: its line would be " +
                           std::to_string(strlen(c.name) + 1 + c.value_size) +
                           " bytes, longer than the 65535 bytes every start reads\n")
          << what;
      EXPECT_EQ(kvntest::read_file(initfile), before) << what;
    }
    kvntest::ChildResult start = toolstest::run(KVNABOUT, {"-version"});
    EXPECT_EQ(start.exit_code, 0) << what << ": " << start.err;
  }
}

// A line too long to read, written behind the tool's back, stops an ordinary start; the
// repair forms get past it (show tells it is left out) and the update replaces it.
TEST(Kvnabout, RepairFormsGetPastALineTooLongToRead) {
  Kit kit;
  std::string initfile = kit.dir().config() + "/initfile.txt";
  std::string text = kvntest::read_file(initfile);
  size_t lines = static_cast<size_t>(std::count(text.begin(), text.end(), '\n'));
  // Longer than every chunk the reader takes at once, and its tail alone short.
  kvntest::write_file(initfile, text + "NAME=" + std::string(65531, 'v') + "\nKVN_AFTER=after\n");
  kvntest::ChildResult blocked = toolstest::run(KVNABOUT, {"-version"});
  EXPECT_EQ(blocked.exit_code, 1);
  EXPECT_NE(blocked.err.find("O/S error 75"), std::string::npos) << blocked.err;

  kvntest::ChildResult after = toolstest::run(KVNABOUT, {"-show_initfile_var", "KVN_AFTER"});
  EXPECT_EQ(after.exit_code, 0) << after.err;
  EXPECT_EQ(after.out, "after\n");
  kvntest::ChildResult left_out = toolstest::run(KVNABOUT, {"-show_initfile_var", "NAME"});
  EXPECT_EQ(left_out.exit_code, 1);
  EXPECT_EQ(left_out.err, "kvnabout: variable 'NAME' is not set\nline " + std::to_string(lines + 1) + " of '" +
                              initfile +
                              "' is longer than the 65535 bytes a start reads: it is left out until the variable on "
                              "it is set anew\n");

  kvntest::ChildResult fix = toolstest::run(KVNABOUT, {"-update_initfile_var", "NAME", "short"});
  EXPECT_EQ(fix.exit_code, 0) << fix.err;
  EXPECT_EQ(kvntest::read_file(initfile), text + "NAME=short\nKVN_AFTER=after\n");
  kvntest::ChildResult start = toolstest::run(KVNABOUT, {"-version"});
  EXPECT_EQ(start.exit_code, 0) << start.err;
}

// The repair forms need no options file: without one they still start and mend the init
// file, while every other option says the file is missing.
TEST(Kvnabout, RepairFormsStartWithoutTheOptionsFile) {
  Kit kit;
  fs::remove(kit.dir().config() + "/options");
  kvntest::ChildResult set = toolstest::run(KVNABOUT, {"-update_initfile_var", "KVN_TEST_VAR", "mended"});
  EXPECT_EQ(set.exit_code, 0) << set.err;
  kvntest::ChildResult shown = toolstest::run(KVNABOUT, {"-show_initfile_var", "KVN_TEST_VAR"});
  EXPECT_EQ(shown.exit_code, 0) << shown.err;
  EXPECT_EQ(shown.out, "mended\n");
  EXPECT_EQ(toolstest::run(KVNABOUT, {"-version"}).exit_code, 1);
}

// A build-description variable set empty in the environment hides nothing: -build,
// -winbuild and -system show the file's values, as they do when it is unset; a value set
// in the environment wins.
TEST(Kvnabout, EmptyBuildVariablesInTheEnvironmentHideNothing) {
  Kit kit;
  struct Case {
    std::vector<std::string> args;
    std::string out_start;
  } cases[] = {
      {{"-build"}, "10.20-H.342\n"},
      {{"-winbuild"}, "10.20.7342.0\n"},
      {{"-system"}, "for x86_64 running Linux\n"},
  };
  for (const Case& c : cases) {
    for (const char* v : {static_cast<const char*>(nullptr), ""}) {
      kvntest::ChildResult r =
          toolstest::run(KVNABOUT, c.args, {{"BUILD_NUM", v}, {"PLATFORM", v}, {"OPERATING_SYSTEM", v}});
      EXPECT_EQ(r.exit_code, 0) << c.args[0] << ": " << r.err;
      EXPECT_EQ(r.out.rfind(c.out_start, 0), 0u) << c.args[0] << (v ? " set empty" : " unset") << ": " << r.out;
    }
  }
  kvntest::ChildResult set = toolstest::run(KVNABOUT, {"-build"}, {{"BUILD_NUM", "999"}});
  EXPECT_EQ(set.out.rfind("10.20-H.999\n", 0), 0u) << set.out;
}

}  // namespace kvnabout_test
