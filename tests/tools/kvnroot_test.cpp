// kvnroot as a user runs it: usage, the registry key, an installation directory without
// its init file, and a stored directory read back through the registry stand-in.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <sys/file.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <string>

#include "kvntest.h"
#include "registry.h"
#include "tools_run.h"

namespace fs = std::filesystem;

namespace kvnroot_test {

const std::string kKey = "Software\\BRASTOW\\QRzTKV-HOLDX\\App\\v10.20-H (UTF8)";

class Registry {
 public:
  Registry() : root_(kvntest::make_temp_dir("registry")) { setenv("KVN_REGISTRY_ROOT", root_.c_str(), 1); }
  ~Registry() {
    unsetenv("KVN_REGISTRY_ROOT");
    kvntest::remove_tree(root_);
  }
  // The stored value, or "(none)".
  std::string stored() const {
    kvnreg_key* k = nullptr;
    if (kvnreg_open(KVNREG_ROOT_LOCAL_MACHINE, kKey.c_str(), KVNREG_READ, &k) != KVNREG_OK) return "(none)";
    char data[2048] = {0};
    uint32_t type = 0, size = sizeof data;
    int32_t rc = kvnreg_get_value(k, "KORVANEPATH", &type, data, &size);
    kvnreg_close(k);
    if (rc != KVNREG_OK || type != KVNREG_SZ) return "(none)";
    return std::string(data);
  }
  const std::string& root() const { return root_; }

 private:
  std::string root_;
};

TEST(Kvnroot, UsageWithoutExactlyOneArgument) {
  Registry reg;
  for (const std::vector<std::string>& args : {std::vector<std::string>{}, std::vector<std::string>{"a", "b"}}) {
    kvntest::ChildResult r = toolstest::run(KVNROOT, args);
    EXPECT_EQ(r.exit_code, 1);
    EXPECT_EQ(r.out, "");
    EXPECT_EQ(r.err, "\n*** Usage: kvnroot KORVANEPATH\n");
  }
  EXPECT_EQ(reg.stored(), "(none)");
}

TEST(Kvnroot, ShowsTheRegistryKeyAndChangesNothing) {
  Registry reg;
  kvntest::ChildResult r = toolstest::run(KVNROOT, {"-show_registry_key"});
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, kKey + "\n");
  EXPECT_EQ(r.err, "");
  EXPECT_FALSE(fs::exists(reg.root() + "/machine/hive"));
}

TEST(Kvnroot, DirectoryWithoutInitFileIsRefused) {
  Registry reg;
  std::string dir = kvntest::make_temp_dir("kvnroot-empty");
  kvntest::ChildResult r = toolstest::run(KVNROOT, {dir});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Invalid KORVANEPATH.\nFile '" + dir +
                       "/config/initfile.txt' not found.\n"
                       "OS error: No such file or directory\n");
  EXPECT_EQ(reg.stored(), "(none)");
  std::string longdir(1100, 'd');
  kvntest::ChildResult lr = toolstest::run(KVNROOT, {"/" + longdir});
  EXPECT_EQ(lr.exit_code, 1);
  EXPECT_EQ(lr.err, "Invalid KORVANEPATH.\nOS error: File name too long\n");
  kvntest::remove_tree(dir);
}

TEST(Kvnroot, StoresTheDirectoryAsGiven) {
  Registry reg;
  kvntest::InstallDir inst;
  for (const std::string& given : {inst.path() + "/config/..", inst.path() + "/", inst.path()}) {
    kvntest::ChildResult r = toolstest::run(KVNROOT, {given});
    EXPECT_EQ(r.exit_code, 0) << r.err;
    EXPECT_EQ(r.out, "The KORVANEPATH has been stored in the Registry.\n");
    EXPECT_EQ(r.err, "");
    EXPECT_EQ(reg.stored(), given);
  }
  // kvnabout started with no installation directory in its environment finds it there.
  kvntest::write_file(inst.config() + "/options", "A=1\n");
  kvntest::ChildResult about =
      toolstest::run(KVNABOUT, {"-path"}, {{"KORVANEPATH_FROM_ENV", nullptr}, {"KORVANEPATH", nullptr}});
  EXPECT_EQ(about.exit_code, 0) << about.err;
  EXPECT_EQ(about.out, inst.path() + "\n");
}

// Runs kvnroot from the working directory dir.
kvntest::ChildResult run_in(const std::string& dir, const std::vector<std::string>& args) {
  return kvntest::run_in_child([&] {
    if (chdir(dir.c_str()) != 0) return 126;
    std::vector<char*> argv = {const_cast<char*>(KVNROOT)};
    for (const std::string& a : args) argv.push_back(const_cast<char*>(a.c_str()));
    argv.push_back(nullptr);
    execv(KVNROOT, argv.data());
    return 127;
  });
}

// Every program reads the stored directory from its own working directory: a relative
// one is stored as the absolute directory it names, and must be an installation too.
TEST(Kvnroot, RelativeDirectoryIsStoredAbsolute) {
  Registry reg;
  kvntest::InstallDir inst;
  std::string canonical = fs::canonical(inst.path()).string();
  const std::pair<std::string, std::string> cases[] = {
      {inst.path(), "."},
      {inst.config(), ".."},
      {inst.path() + "/tmp", "../config/.."},
      {fs::path(inst.path()).parent_path().string(), fs::path(inst.path()).filename().string()}};
  for (const auto& [cwd, given] : cases) {
    kvntest::ChildResult r = run_in(cwd, {given});
    EXPECT_EQ(r.exit_code, 0) << given << ": " << r.err;
    EXPECT_EQ(reg.stored(), canonical) << given;
  }
  // A relative directory that is no installation is refused and nothing is stored.
  Registry other;
  kvntest::ChildResult none = run_in(inst.config(), {"."});
  EXPECT_EQ(none.exit_code, 1);
  EXPECT_EQ(none.err, "Invalid KORVANEPATH.\nFile '" + fs::canonical(inst.config()).string() +
                          "/config/initfile.txt' not found.\nOS error: No such file or directory\n");
  kvntest::ChildResult missing = run_in(inst.path(), {"absent"});
  EXPECT_EQ(missing.exit_code, 1);
  EXPECT_EQ(missing.err, "Invalid KORVANEPATH.\nDirectory 'absent' not found.\nOS error: No such file or directory\n");
  EXPECT_EQ(other.stored(), "(none)");
}

// A registry location that cannot hold the store (KVN_REGISTRY_ROOT naming a regular
// file) is reported with the store's path and the real cause.
TEST(Kvnroot, StoreUnderARegularFileNamesThePathAndTheCause) {
  kvntest::InstallDir inst;
  std::string work = kvntest::make_temp_dir("kvnroot-file");
  std::string file = work + "/not-a-dir";
  kvntest::write_file(file, "x");
  kvntest::ChildResult r = toolstest::run(KVNROOT, {inst.path()}, {{"KVN_REGISTRY_ROOT", file.c_str()}});
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.out, "");
  EXPECT_EQ(r.err, "Cannot store the KORVANEPATH in the registry '" + file + "/machine': '" + file +
                       "' is not a directory.\nOS error: Not a directory\n");
  EXPECT_EQ(kvntest::read_file(file), "x");
  kvntest::remove_tree(work);
}

}  // namespace kvnroot_test

namespace kvnroot_test {

// Output that cannot be written (a full disk, a closed pipe) is an error with a message on
// standard error, for the key and for the confirmation of a store.
TEST(Kvnroot, FailedWriteOfStandardOutputIsAnError) {
  Registry reg;
  kvntest::InstallDir inst;
  for (const std::string& arg : {std::string("-show_registry_key"), inst.path()}) {
    kvntest::ChildResult r = kvntest::run_in_child([&] {
      int fd = open("/dev/full", O_WRONLY);
      if (fd < 0 || dup2(fd, 1) < 0) return 126;
      execl(KVNROOT, KVNROOT, arg.c_str(), static_cast<char*>(nullptr));
      return 127;
    });
    EXPECT_EQ(r.exit_code, 1) << arg;
    EXPECT_EQ(r.err, "kvnroot: cannot write to standard output\nOS error: No space left on device\n") << arg;
  }
}

}  // namespace kvnroot_test

namespace kvnroot_test {

// A registry file that is no registry (cut short, overwritten, another file's text) is
// told as damaged, never as a directory that is not set; kvnroot sets it aside and writes
// a new one, after which kvnabout finds the installation again.
TEST(Kvnroot, DamagedRegistryIsToldAndReplaced) {
  const char* damaged[] = {"garbage\n", "KVNREG 1\nK :Software\nV x :a :b\n", "KVNREG 1\nV 1 :KORVANEPATH :/x\n"};
  for (const char* text : damaged) {
    Registry reg;
    kvntest::InstallDir inst;
    kvntest::write_file(inst.config() + "/options", "A=1\n");
    ASSERT_EQ(toolstest::run(KVNROOT, {inst.path()}).exit_code, 0);
    std::string hive = reg.root() + "/machine/hive";
    kvntest::write_file(hive, text);
    const std::vector<std::pair<std::string, const char*>> no_env = {{"KORVANEPATH_FROM_ENV", nullptr},
                                                                     {"KORVANEPATH", nullptr}};
    kvntest::ChildResult about = toolstest::run(KVNABOUT, {"-path"}, no_env);
    EXPECT_EQ(about.exit_code, 1) << text;
    EXPECT_NE(about.err.find("The registry file '" + hive + "' is damaged"), std::string::npos) << about.err;
    EXPECT_EQ(about.err.find("not set in the registry"), std::string::npos) << about.err;

    kvntest::ChildResult r = toolstest::run(KVNROOT, {inst.path()});
    EXPECT_EQ(r.exit_code, 0) << text << ": " << r.err;
    EXPECT_EQ(r.out, "The registry file '" + hive + "' was damaged; it is kept as '" + hive +
                         ".damaged' and written anew.\nThe KORVANEPATH has been stored in the Registry.\n");
    EXPECT_EQ(kvntest::read_file(hive + ".damaged"), text);
    EXPECT_EQ(reg.stored(), inst.path());
    kvntest::ChildResult again = toolstest::run(KVNABOUT, {"-path"}, no_env);
    EXPECT_EQ(again.exit_code, 0) << again.err;
    EXPECT_EQ(again.out, inst.path() + "\n");
  }
}

}  // namespace kvnroot_test

namespace kvnroot_test {

// A writer that holds the registry's lock (a hung kvnroot, another program) makes kvnroot
// wait a bounded time, then fail with the lock named; the registry is unchanged.
TEST(Kvnroot, HeldLockIsWaitedForABoundedTimeAndNamed) {
  Registry reg;
  kvntest::InstallDir inst;
  ASSERT_EQ(toolstest::run(KVNROOT, {inst.path()}).exit_code, 0);
  std::string dir = reg.root() + "/machine";
  std::string hive = kvntest::read_file(dir + "/hive");
  int fd = open((dir + "/lock").c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  kvntest::InstallDir other;
  auto start = std::chrono::steady_clock::now();
  kvntest::ChildResult r = toolstest::run(KVNROOT, {other.path()});
  auto waited = std::chrono::steady_clock::now() - start;
  close(fd);
  EXPECT_EQ(r.exit_code, 1);
  EXPECT_EQ(r.err,
            "Cannot store the KORVANEPATH in the registry '" + dir + "': its lock '" + dir +
                "/lock' is held by another program (waited 30 seconds).\nOS error: Resource temporarily unavailable\n");
  EXPECT_LT(waited, std::chrono::seconds(120));
  EXPECT_EQ(kvntest::read_file(dir + "/hive"), hive);
  EXPECT_EQ(reg.stored(), inst.path());
}

}  // namespace kvnroot_test
