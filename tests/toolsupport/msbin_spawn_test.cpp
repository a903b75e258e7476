// Running programs: a helper child with redirected input and output, exit codes, the
// database's programs in the exec directory, the bounded argument vector, and the
// turning of exit codes into errors.
#include <gtest/gtest.h>
#include <errno.h>
#include <signal.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <time.h>

#include <filesystem>
#include <string>
#include <vector>

#include "kvn/msbasic_sys.h"
#include "kvn/msbin.h"
#include "kvn/msgust.h"
#include "ts_fixture.h"

namespace fs = std::filesystem;

namespace msbin_spawn_test {

// Builds a null-terminated argv whose pointers point into the strings of args, so the result is
// valid only while args lives and stays unchanged. The const_cast is there because the spawn calls
// take char**.
std::vector<char*> vec(const std::vector<std::string>& args) {
  std::vector<char*> v;
  for (const std::string& a : args) v.push_back(const_cast<char*>(a.c_str()));
  v.push_back(nullptr);
  return v;
}

// Each test gets its own started tool task, and its directory path is root_. TearDown destroys the
// task, so the next test starts from a fresh one.
class Spawn : public ::testing::Test {
 protected:
  void SetUp() override {
    started_ = std::make_unique<tstest::Started>();
    // A failed start stops the test here, so no test body runs with an empty root_.
    ASSERT_TRUE(started_->ok()) << started_->failure();
    root_ = started_->dir().path();
  }
  void TearDown() override { started_.reset(); }
  // The helper as a program of the exec directory.
  void install_exec(const std::string& name) {
    // create_directories does nothing when the tree already exists. copy_file with default options
    // throws if the target exists, so each name can be installed only once per test.
    fs::create_directories(root_ + "/rdbms/exec");
    fs::copy_file(TS_CHILD, root_ + "/rdbms/exec/" + name);
  }

  std::unique_ptr<tstest::Started> started_;
  std::string root_;
};

TEST_F(Spawn, RedirectsInputAndOutputAndTruncatesTheOutput) {
  std::string in = root_ + "/in.txt", out = root_ + "/out.txt";
  kvntest::write_file(in, "line one\nline two\n");
  kvntest::write_file(out, std::string(5000, 'x'));
  std::vector<std::string> args = {"ts_child", "--cat"};
  auto argv = vec(args);
  int32_t status = -1;
  // With wait set to 1 the call returns 1 and stores the helper's exit code in status. The helper
  // prints its arguments after argv[0], so "ts_child" never appears in the output.
  ASSERT_EQ(msbin_sys_spawn_io(TS_CHILD, argv.data(), in.c_str(), out.c_str(), 1, &status), 1) << tstest::stack_text();
  EXPECT_EQ(status, 0);
  EXPECT_EQ(kvntest::read_file(out), "--cat\nline one\nline two\n");
}

// code is what the helper exits with, and msgid is handed to msbin_error_child. child_ok is that
// call's expected result, and stack_after is the error ids expected afterwards.
struct ExitCase {
  int code;
  int32_t msgid;
  int child_ok;
  std::vector<int32_t> stack_after;
};

TEST_F(Spawn, ExitCodesAndTheirErrors) {
  // Exit 0 returns 1 and leaves the seeded 16473 in place. Exits 3 and 255 with msgid 10612 return
  // 0 and replace the stack with 10612. Exit 7 with msgid -1 returns 0 but leaves 16473 untouched.
  const ExitCase cases[] = {
      {0, 10612, 1, {16473}},
      {3, 10612, 0, {10612}},
      {255, 10612, 0, {10612}},
      {7, -1, 0, {16473}},
  };
  for (const ExitCase& c : cases) {
    std::vector<std::string> args = {"ts_child", "--exit", std::to_string(c.code)};
    auto argv = vec(args);
    int32_t status = -1;
    std::string out = root_ + "/out.txt";
    ASSERT_EQ(msbin_sys_spawn_io(TS_CHILD, argv.data(), nullptr, out.c_str(), 1, &status), 1);
    EXPECT_EQ(status, c.code);
    // Seeds the stack with a known frame, so each row can show whether msbin_error_child replaced
    // it.
    mserror_reset_seterr(16473, 0);
    EXPECT_EQ(msbin_error_child(1, status, c.msgid, "cc"), c.child_ok) << c.code;
    EXPECT_EQ(tstest::stack_ids(), c.stack_after) << c.code;
    // Only rows that raise 10612 check the text, which quotes the name given as the last argument.
    if (c.stack_after[0] == 10612) EXPECT_EQ(tstest::stack_text(), "program 'cc' returned an error status");
  }
  // A first argument of 0 gives 0 even when the status is 0.
  EXPECT_EQ(msbin_error_child(0, 0, 10612, "cc"), 0);
}

// A host that ignores SIGCHLD (as daemons do) still gets the program's own exit code, and
// keeps its disposition; a host whose handler reaps every child gets "ran", never 10604.
TEST_F(Spawn, HostThatIgnoresOrReapsChildrenStillGetsTheProgramsOutcome) {
  std::string out = root_ + "/out.txt";
  // The lambda's return value becomes r.exit_code, and r.err carries what it printed on standard
  // error.
  kvntest::ChildResult r = kvntest::run_in_child([&] {
    // With SIGCHLD ignored the system may discard child statuses. The loop requires the exact
    // codes 0, 3 and 42 anyway.
    signal(SIGCHLD, SIG_IGN);
    for (int code : {0, 3, 42}) {
      std::vector<std::string> args = {"ts_child", "--exit", std::to_string(code)};
      auto argv = vec(args);
      int32_t status = -1;
      if (msbin_sys_spawn_io(TS_CHILD, argv.data(), nullptr, out.c_str(), 1, &status) != 1) {
        fprintf(stderr, "exit %d: %s\n", code, tstest::stack_text().c_str());
        return 1;
      }
      if (status != code) {
        fprintf(stderr, "exit %d: status %d\n", code, status);
        return 2;
      }
    }
    struct sigaction now;
    sigaction(SIGCHLD, nullptr, &now);
    // After the spawns the disposition must still be SIG_IGN. Any change the spawn makes to
    // SIGCHLD while it waits has to be undone.
    if (now.sa_handler != SIG_IGN) return 3;
    // A missing program is still a start failure.
    std::vector<std::string> none = {"absent"};
    auto nargv = vec(none);
    // A missing program still returns 0 under SIG_IGN. Null output and null status are accepted
    // here.
    if (msbin_sys_spawn_io("/nonexistent-kvn/absent", nargv.data(), nullptr, nullptr, 1, nullptr) != 0) return 4;

    struct sigaction reap;
    memset(&reap, 0, sizeof reap);
    // The handler reaps every child without blocking, and it restores errno so the interrupted
    // code sees no change. It may collect the helper before the spawn waits, yet all five runs
    // must still return 1 with status 0.
    reap.sa_handler = [](int) {
      int saved = errno;
      while (waitpid(-1, nullptr, WNOHANG) > 0) {
      }
      errno = saved;
    };
    sigaction(SIGCHLD, &reap, nullptr);
    for (int i = 0; i < 5; i++) {
      std::vector<std::string> args = {"ts_child", "--exit", "0"};
      auto argv = vec(args);
      int32_t status = -1;
      if (msbin_sys_spawn_io(TS_CHILD, argv.data(), nullptr, out.c_str(), 1, &status) != 1) {
        fprintf(stderr, "reaped: %s\n", tstest::stack_text().c_str());
        return 5;
      }
      if (status != 0) return 6;
    }
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(Spawn, WithoutWaitTheStatusIsZero) {
  std::vector<std::string> args = {"ts_child", "--exit", "9"};
  auto argv = vec(args);
  int32_t status = -1;
  // With wait set to 0 the call returns 1 and writes 0 to status, though the helper exits 9: no
  // exit code is collected.
  ASSERT_EQ(msbin_sys_spawn_io(TS_CHILD, argv.data(), nullptr, (root_ + "/o").c_str(), 0, &status), 1);
  EXPECT_EQ(status, 0);
}

// Waits (at most ten seconds) until path holds text; the detached program writes it.
std::string wait_for_text(const std::string& path, const std::string& text) {
  // 1000 polls of 10 ms give the ten-second bound. On timeout it returns what the file holds, or
  // "(none)" if it is absent, so the failed expectation shows it.
  for (int i = 0; i < 1000; i++) {
    std::string got = fs::exists(path) ? kvntest::read_file(path) : "";
    if (got == text) return got;
    // {0, 10*1000*1000} is 10,000,000 ns, which is 10 ms.
    struct timespec ts = {0, 10 * 1000 * 1000};
    nanosleep(&ts, nullptr);
  }
  return fs::exists(path) ? kvntest::read_file(path) : "(none)";
}

// A program started without waiting leaves nothing for the caller to reap: once the call
// returns the process has no child at all (no zombie later), and the program still runs.
TEST_F(Spawn, WithoutWaitNoChildIsLeftToReap) {
  install_exec("kvnprog");
  std::string out = root_ + "/detached.out";
  kvntest::ChildResult r = kvntest::run_in_child([&] {
    std::vector<std::string> args = {"ts_child", "--exit", "3"};
    auto argv = vec(args);
    int32_t status = -1;
    // The helper exits 3, yet status must be 0 because nothing was waited for.
    if (msbin_sys_spawn_io(TS_CHILD, argv.data(), nullptr, out.c_str(), 0, &status) != 1 || status != 0) return 10;
    int st = 0;
    // waitpid(-1, WNOHANG) fails with ECHILD only when the process has no children at all, running
    // or finished. So the started program must not remain a direct child.
    if (waitpid(-1, &st, WNOHANG) != -1 || errno != ECHILD) return 11;
    // Sets the name that the exec-directory calls pass on as -MSPROGNAME.
    msbasic_set_progname("front");
    std::vector<std::string> tail = {"front", "x"};
    auto tailv = vec(tail);
    if (msbin_korvane_spawn_nowait("kvnprog", tailv.data(), &status) != 1) return 12;
    if (waitpid(-1, &st, WNOHANG) != -1 || errno != ECHILD) return 13;
    // The same no-child check, applied to msbin_sys_exec_run with wait 0.
    if (!msbin_sys_exec_run(TS_CHILD, argv.data(), 0, &status) || status != 0) return 14;
    if (waitpid(-1, &st, WNOHANG) != -1 || errno != ECHILD) return 15;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  // The output is polled from the test process, since the detached helper may still be writing
  // after run_in_child returns.
  EXPECT_EQ(wait_for_text(out, "--exit\n3\n"), "--exit\n3\n");
  // A program that cannot start is still an error without waiting.
  std::vector<std::string> args = {"x"};
  auto argv = vec(args);
  std::string missing = root_ + "/no/such/program";
  // Without waiting, a start failure is still detected. The call returns 0 with the "cannot start
  // program" text.
  EXPECT_EQ(msbin_sys_spawn_io(missing.c_str(), argv.data(), nullptr, nullptr, 0, nullptr), 0);
  EXPECT_EQ(tstest::stack_text(), "cannot start program '" + missing + "'");
  // For msbin_sys_exec_run only the presence of the path in the text is checked.
  EXPECT_EQ(msbin_sys_exec_run(missing.c_str(), argv.data(), 0, nullptr), 0);
  EXPECT_NE(tstest::stack_text().find(missing), std::string::npos) << tstest::stack_text();
}

// Programs of the exec directory are named by plain names: a directory part could reach
// any program on the machine.
TEST_F(Spawn, ExecDirectoryNamesArePlainNames) {
  install_exec("kvnprog");
  // sub/kvnprog really exists, so rejecting "sub/kvnprog" shows the name is refused for its form,
  // not because the lookup failed.
  fs::create_directories(root_ + "/rdbms/exec/sub");
  fs::copy_file(TS_CHILD, root_ + "/rdbms/exec/sub/kvnprog");
  std::vector<std::string> args = {"front"};
  auto argv = vec(args);
  for (const char* name : {"../../../bin/echo", "sub/kvnprog", "/bin/echo", "..", "."}) {
    int32_t status = -1;
    // Names with a slash, and the names "." and "..", fail in both the waiting and the non-waiting
    // call. Each leaves only 10617 on the stack.
    EXPECT_EQ(msbin_korvane_spawn(name, argv.data(), &status), 0) << name;
    EXPECT_EQ(tstest::stack_text(), std::string("program name '") + name + "' is not a plain name") << name;
    EXPECT_EQ(msbin_korvane_spawn_nowait(name, argv.data(), &status), 0) << name;
    EXPECT_EQ(tstest::stack_ids(), std::vector<int32_t>{10617}) << name;
  }
}

TEST_F(Spawn, StartFailuresStandAlone) {
  std::vector<std::string> args = {"x"};
  auto argv = vec(args);
  // An empty path and a null path both give 10607 alone. A missing file gives 10604 instead.
  EXPECT_EQ(msbin_sys_spawn_io("", argv.data(), nullptr, nullptr, 1, nullptr), 0);
  EXPECT_EQ(tstest::stack_ids(), std::vector<int32_t>{10607});
  EXPECT_EQ(msbin_sys_spawn_io(nullptr, argv.data(), nullptr, nullptr, 1, nullptr), 0);
  EXPECT_EQ(tstest::stack_ids(), std::vector<int32_t>{10607});
  std::string missing = root_ + "/no/such/program";
  EXPECT_EQ(msbin_sys_spawn_io(missing.c_str(), argv.data(), nullptr, nullptr, 1, nullptr), 0);
  EXPECT_EQ(tstest::stack_ids(), std::vector<int32_t>{10604});
  EXPECT_EQ(tstest::stack_text(), "cannot start program '" + missing + "'");
  // A missing input file fails before anything runs, with the file layer's errors.
  EXPECT_EQ(msbin_sys_spawn_io(TS_CHILD, argv.data(), (root_ + "/absent").c_str(), nullptr, 1, nullptr), 0);
  EXPECT_NE(tstest::stack_text().find("absent"), std::string::npos);
}

TEST_F(Spawn, ExecDirectoryProgramGetsTheToolsName) {
  install_exec("kvnprog");
  // The name is set before run_in_child, so the child process sees it as well.
  msbasic_set_progname("kvnfront");
  std::vector<std::string> args = {"front", "a b", "--exit", "4"};
  auto argv = vec(args);
  kvntest::ChildResult r = kvntest::run_in_child([&] {
    int32_t status = -1;
    if (!msbin_korvane_spawn("kvnprog", argv.data(), &status)) return 50;
    return status;
  });
  EXPECT_EQ(r.exit_code, 4);
  // The caller's argv[0] "front" is replaced by "-MSPROGNAME" and the tool's name, followed by the
  // remaining arguments. "a b" stays one argument. The helper's exit 4 reaches r.exit_code through
  // status.
  EXPECT_EQ(r.out, "-MSPROGNAME\nkvnfront\na b\n--exit\n4\n");
}

TEST_F(Spawn, MissingExecProgramNamesTheFullPath) {
  std::vector<std::string> args = {"front"};
  auto argv = vec(args);
  EXPECT_EQ(msbin_korvane_spawn("nosuch", argv.data(), nullptr), 0);
  // The error quotes the full resolved path, root_/rdbms/exec/nosuch.
  EXPECT_EQ(tstest::stack_text(), "cannot start program '" + root_ + "/rdbms/exec/nosuch'");
}

TEST_F(Spawn, TooManyArgumentsIsAnErrorNotAnOverflow) {
  install_exec("kvnprog");
  // MSBIN_ARGV_MAX + 10 entries exceed the bound. The call refuses with 10678 alone.
  std::vector<std::string> args(MSBIN_ARGV_MAX + 10, "x");
  auto argv = vec(args);
  EXPECT_EQ(msbin_korvane_spawn("kvnprog", argv.data(), nullptr), 0);
  EXPECT_EQ(tstest::stack_ids(), std::vector<int32_t>{10678});
  // The most that fits: the name, two leading options and 2044 of the caller's.
  std::vector<std::string> fit(2045, "y");
  fit.push_back("--exit");
  fit.push_back("0");
  // 2045 entries of "y" plus "--exit" and "0" make 2047, and erasing positions 1 and 2 leaves
  // 2045. That is argv[0], 2042 of "y", then "--exit 0", so the helper exits 0.
  fit.erase(fit.begin() + 1, fit.begin() + 3);
  auto fitv = vec(fit);
  kvntest::ChildResult r = kvntest::run_in_child([&] {
    int32_t status = -1;
    return msbin_korvane_spawn("kvnprog", fitv.data(), &status) && status == 0 ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST_F(Spawn, ExecPassesTheToolsRedirectionsAndEndsWithTheChildsCode) {
  install_exec("kvnprog");
  std::string out = root_ + "/tool.out";
  kvntest::ChildResult r = kvntest::run_in_child([&] {
    std::vector<std::string> args = {"front", "+MSSTDOUT", out, "rest"};
    auto argv = vec(args);
    int32_t argc = 4;
    char** av = argv.data();
    if (!msgust_stdio(&argc, &av)) return 60;
    msbasic_set_progname("front");
    std::vector<std::string> tail = {"front", "--exit", "6"};
    auto tailv = vec(tail);
    // On success the process is replaced, so 61 is seen only when the exec fails. Exit code 6
    // comes from the helper.
    msbin_korvane_exec("kvnprog", "extra", tailv.data());
    return 61;  // not reached when the program ran
  });
  EXPECT_EQ(r.exit_code, 6) << r.err;
  // The order is -MSPROGNAME and the name, then the stream option, then the extra argument, then
  // the tail after its argv[0].
  EXPECT_EQ(r.out, "-MSPROGNAME\nfront\n+MSSTDOUT\n" + out + "\nextra\n--exit\n6\n");
}

TEST_F(Spawn, ExecWithoutRedirectionPassesNoStreamOptions) {
  install_exec("kvnprog");
  kvntest::ChildResult r = kvntest::run_in_child([&] {
    msbasic_set_progname("front");
    std::vector<std::string> tail = {"front", "z"};
    auto tailv = vec(tail);
    // With a null extra argument and no stream option, only the name pair and the tail are passed
    // on.
    msbin_korvane_exec("kvnprog", nullptr, tailv.data());
    return 61;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.out, "-MSPROGNAME\nfront\nz\n");
}

}  // namespace msbin_spawn_test
