// The init/end cascade: levels by process, task and thread, shared pairs, failing inits
// and registrations, end modes, thread exit and the library's unload.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <mutex>
#include <string>
#include <thread>
#include <vector>

#include <sys/wait.h>
#include <unistd.h>

#include "kvn/msbasic.h"
#include "kvn/mssp.h"
#include "kvn/mstask.h"
#include "kvntest.h"
#include "rt_fixture.h"

namespace msbasic_test {

std::mutex g_log_mu;
std::vector<std::string> g_log;
std::atomic<int> g_fail_init{-1};  // pair number whose init returns 0
std::atomic<bool> g_print{false};  // ends also print to stdout (for ends at unload)

void log(const std::string& s) {
  std::lock_guard<std::mutex> lk(g_log_mu);
  g_log.push_back(s);
}
std::vector<std::string> take_log() {
  std::lock_guard<std::mutex> lk(g_log_mu);
  auto v = g_log;
  g_log.clear();
  return v;
}

template <int N>
int32_t rec_init(int32_t level) {
  log("init" + std::to_string(N) + "@" + std::to_string(level));
  return g_fail_init == N ? 0 : 1;
}
template <int N>
void rec_end(int32_t level, int32_t arg) {
  if (g_print) {
    std::string s = "end" + std::to_string(N) + "@" + std::to_string(level) + "\n";
    ssize_t n = write(1, s.data(), s.size());
    (void)n;
    return;  // at unload the test's own statics may already be gone
  }
  log("end" + std::to_string(N) + "@" + std::to_string(level) + "/" + std::to_string(arg));
}

int32_t main_a() {
  msbasic_init_end_register(rec_init<1>, rec_end<1>);
  msbasic_init_end_register(rec_init<2>, rec_end<2>);
  return 1;
}
int32_t main_b() {
  msbasic_init_end_register(rec_init<1>, rec_end<1>);
  msbasic_init_end_register(rec_init<3>, rec_end<3>);
  return 1;
}
// Registers pair 1's init with another end: a conflict.
int32_t main_conflict() {
  msbasic_init_end_register(rec_init<1>, rec_end<9>);
  return 1;
}
int32_t main_failing() {
  msbasic_init_end_register(rec_init<1>, rec_end<1>);
  msbasic_init_end_register(rec_init<4>, rec_end<4>);
  return 1;
}
int32_t main_never_run() { return 1; }
// A well-formed main: the runtime's pair first, then its own.
int32_t main_with_runtime() {
  msbasic_init_cascade();
  msbasic_init_end_register(rec_init<5>, rec_end<5>);
  return 1;
}

using Log = std::vector<std::string>;

// Each case runs in a child: the cascade's registry is process-wide.
void expect_child_ok(const std::function<int()>& fn) {
  auto r = kvntest::run_in_child(fn);
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

#define CHECK_OR_FAIL(cond, code) \
  do {                            \
    if (!(cond)) return (code);   \
  } while (0)

TEST(Cascade, SecondStartOnSameThreadCallsNoInitAndNeedsTwoEnds) {
  expect_child_ok([] {
    CHECK_OR_FAIL(msbasic_init_main(main_a) == 1, 1);
    CHECK_OR_FAIL(take_log() == (Log{"init1@1", "init2@1"}), 2);
    CHECK_OR_FAIL(msbasic_init_main(main_a) == 1, 3);
    CHECK_OR_FAIL(take_log().empty(), 4);
    msbasic_end_main(main_a);
    CHECK_OR_FAIL(take_log().empty(), 5);
    msbasic_end_main(main_a);
    CHECK_OR_FAIL(take_log() == (Log{"end2@1/1", "end1@1/1"}), 6);
    CHECK_OR_FAIL(msbasic_get_init_pid() == 0, 7);
    CHECK_OR_FAIL(msbasic_get_thread_wss_only() == nullptr, 8);
    return 0;
  });
}

TEST(Cascade, SharedPairEndsOnlyWithItsLastMain) {
  expect_child_ok([] {
    CHECK_OR_FAIL(msbasic_init_main(main_a) && msbasic_init_main(main_b), 1);
    CHECK_OR_FAIL(take_log() == (Log{"init1@1", "init2@1", "init3@1"}), 2);
    msbasic_end_main(main_b);
    CHECK_OR_FAIL(take_log() == (Log{"end3@1/1"}), 3);
    msbasic_end_main(main_a);
    CHECK_OR_FAIL(take_log() == (Log{"end2@1/1", "end1@1/1"}), 4);
    return 0;
  });
}

TEST(Cascade, ConflictingRegistrationBlocksStartsUntilProcessRelease) {
  expect_child_ok([] {
    CHECK_OR_FAIL(msbasic_init_main(main_a) == 1, 1);
    CHECK_OR_FAIL(msbasic_init_main(main_conflict) == 0, 2);
    CHECK_OR_FAIL(msbasic_init_main(main_a) == 0, 3);  // blocked
    msbasic_end_main(main_a);
    take_log();
    // The conflicting main registered nothing: ending it releases at process level.
    msbasic_end_main(main_conflict);
    CHECK_OR_FAIL(msbasic_get_init_pid() == 0, 4);
    CHECK_OR_FAIL(msbasic_init_main(main_a) == 1, 5);
    CHECK_OR_FAIL(take_log() == (Log{"init1@1", "init2@1"}), 6);
    msbasic_end_main(main_a);
    return 0;
  });
}

TEST(Cascade, FailingInitKeepsCountsSoItsEndRunsToo) {
  expect_child_ok([] {
    g_fail_init = 4;
    CHECK_OR_FAIL(msbasic_init_main(main_failing) == 0, 1);
    CHECK_OR_FAIL(take_log() == (Log{"init1@1", "init4@1"}), 2);
    msbasic_end_main(main_failing);
    CHECK_OR_FAIL(take_log() == (Log{"end4@1/1", "end1@1/1"}), 3);
    g_fail_init = -1;
    CHECK_OR_FAIL(msbasic_init_main(main_failing) == 1, 4);  // allowed again
    msbasic_end_main(main_failing);
    return 0;
  });
}

TEST(Cascade, EndOfMainThatNeverRanReleasesAtProcessLevel) {
  expect_child_ok([] {
    CHECK_OR_FAIL(msbasic_init_main(main_a) == 1, 1);
    take_log();
    msbasic_end_main(main_never_run);
    CHECK_OR_FAIL(msbasic_get_init_pid() == 0, 2);
    CHECK_OR_FAIL(msbasic_get_thread_wss_only() == nullptr, 3);
    return 0;
  });
}

TEST(Cascade, NewThreadOfStartedTaskGetsThreadLevelInitsAndEndsOnExit) {
  expect_child_ok([] {
    mstask_rec task;
    CHECK_OR_FAIL(mstask_init_set_task_internal(&task) == 1, 1);
    CHECK_OR_FAIL(msbasic_init_main(main_a) == 1, 2);
    take_log();
    std::thread t([&] {
      mstask_api_set_task(&task);
      // A per-thread service reached without starting anything.
      void** slots = msbasic_get_thread_wss();
      if (!slots) log("no-slots");
    });
    t.join();
    Log l = take_log();
    CHECK_OR_FAIL(l == (Log{"init1@3", "init2@3", "end2@3/1", "end1@3/1"}), 3);
    msbasic_end_main(main_a);
    CHECK_OR_FAIL(take_log() == (Log{"end2@1/1", "end1@1/1"}), 4);
    return 0;
  });
}

TEST(Cascade, SecondTaskStartsAtTaskLevel) {
  expect_child_ok([] {
    CHECK_OR_FAIL(msbasic_init_main(main_a) == 1, 1);
    take_log();
    std::thread t([] {
      mstask_rec task2;
      mstask_init_set_task_internal(&task2);
      if (!msbasic_init_main(main_a)) log("fail");
      msbasic_end_main(main_a);
      mstask_api_end_task(&task2);
    });
    t.join();
    CHECK_OR_FAIL(take_log() == (Log{"init1@2", "init2@2", "end2@2/1", "end1@2/1"}), 2);
    msbasic_end_main(main_a);
    return 0;
  });
}

TEST(Cascade, EndModesEndThreadTaskAndProcess) {
  struct Case {
    void (*end)();
    Log expected;
  };
  const Case cases[] = {
      {msbasic_end_thread, {"end2@1/1", "end1@1/1"}},  // the only thread: counts reach 0
      {msbasic_end_task, {"end2@1/1", "end1@1/1"}},
      {msbasic_end_all, {"end2@1/1", "end1@1/1"}},
  };
  for (const auto& c : cases) {
    auto r = kvntest::run_in_child([&] {
      CHECK_OR_FAIL(msbasic_init_main(main_a) && msbasic_init_main(main_a), 1);
      take_log();
      c.end();
      CHECK_OR_FAIL(take_log() == c.expected, 2);
      CHECK_OR_FAIL(msbasic_get_init_pid() == 0, 3);
      return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
  }
}

TEST(Cascade, EndThreadLeavesOtherThreadsStarted) {
  expect_child_ok([] {
    mstask_rec task;
    mstask_init_set_task_internal(&task);
    CHECK_OR_FAIL(msbasic_init_main(main_a) == 1, 1);
    take_log();
    std::thread t([&] {
      mstask_api_set_task(&task);
      msbasic_get_thread_wss();
      msbasic_end_thread();
      log(msbasic_get_thread_wss_only() ? "block" : "no-block");
    });
    t.join();
    CHECK_OR_FAIL(take_log() == (Log{"init1@3", "init2@3", "end2@3/1", "end1@3/1", "no-block"}), 2);
    CHECK_OR_FAIL(msbasic_get_init_pid() != 0, 3);
    msbasic_end_main(main_a);
    return 0;
  });
}

// Process end: the unload hook ends every pair unless the application cleared the switch.
TEST(Cascade, ProcessUnloadEndsPairsUnlessSwitchCleared) {
  for (int ok : {1, 0}) {
    auto r = kvntest::run_in_child([ok] {
      msbasic_end_all_ok = ok;
      if (!msbasic_init_main(main_a)) return 1;
      g_print = true;  // the ends print at unload, after this function returns
      return 0;
    });
    EXPECT_EQ(r.exit_code, 0);
    if (ok)
      EXPECT_EQ(r.out, "end2@1\nend1@1\n");
    else
      EXPECT_EQ(r.out, "");
  }
}

// Process end with another thread that started the runtime: while it is still there (it may
// be inside a call) the unload ends nothing and frees nothing, leaving it all to the system;
// once it has ended, the unload ends every pair as alone.
TEST(Cascade, ProcessUnloadLeavesTheRuntimeToAThreadStillThere) {
  struct Case {
    bool worker_ends;
    const char* ends;
  };
  for (const Case& c : {Case{false, ""}, Case{true, "end2@1\nend1@1\n"}}) {
    auto r = kvntest::run_in_child([c] {
      if (!msbasic_init_main(main_a)) return 1;
      std::atomic<bool> started{false};
      std::thread worker([&started, c] {
        if (msbasic_init_thread() != 1) return;
        started = true;
        if (c.worker_ends) return;
        for (;;) std::this_thread::sleep_for(std::chrono::seconds(1));
      });
      while (!started.load()) std::this_thread::sleep_for(std::chrono::milliseconds(1));
      if (c.worker_ends)
        worker.join();
      else
        worker.detach();
      g_print = true;  // the ends print at unload, after this function returns
      return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << "signal " << r.signal << "\n" << r.err;
    EXPECT_EQ(r.out, c.ends) << (c.worker_ends ? "worker ended" : "worker still there");
  }
}

TEST(Cascade, RuntimePairStartsAndEndsWithoutLeak) {
  expect_child_ok([] {
    kvntest::InstallDir dir;
    CHECK_OR_FAIL(msbasic_init_main(rttest::runtime_main) == 1, 1);
    CHECK_OR_FAIL(msbasic_is_inited_once() == 1, 2);
    CHECK_OR_FAIL(msbasic_init_main(rttest::runtime_main) == 1, 3);
    CHECK_OR_FAIL(msbasic_is_inited_once() == 0, 4);
    msbasic_end_main(rttest::runtime_main);
    msbasic_end_main(rttest::runtime_main);
    CHECK_OR_FAIL(mssp_get_spstat(3) == 0, 5);  // no block left
    return 0;
  });
}

TEST(Cascade, MemchkWarnsAboutBlocksLeftAtTheEnd) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    setenv("MSDEBUG", "memuse,memchk", 1);
    if (msbasic_init_main(rttest::runtime_main) != 1) return 1;
    void* kept = mssp_get(100);  // left allocated over the end on purpose
    msbasic_end_main(rttest::runtime_main);
    mssp_free(kept);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("Korvane internal Memory Allocation Accounting"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("*** Warning: 1 space(s) still allocated"), std::string::npos) << r.err;
}

TEST(Cascade, FailedStartLeavesItsCauseReadable) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    setenv("MSNLSFILE", "/nonexistent/dir/", 1);
    mstask_rec task{MSTASK_MAGIC, nullptr, nullptr, nullptr};
    if (mstask_api_prolog(&task, rttest::runtime_main) != 0) return 1;
    std::string text = rttest::stack_text();
    fprintf(stderr, "[%s]", text.c_str());
    return msbasic_get_thread_wss_only() == nullptr ? 0 : 2;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("NLS file error"), std::string::npos) << r.err;
  EXPECT_NE(r.err.find("/nonexistent/dir/utf8_en"), std::string::npos) << r.err;
}

TEST(Cascade, EndCheckReportsEndsNotCalled) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    setenv("MSDEBUG", "endcheck", 1);
    if (msbasic_init_main(rttest::runtime_main) != 1) return 1;
    if (msbasic_init_main(main_with_runtime) != 1) return 2;
    msbasic_check_end_task();
    msbasic_end_main(main_with_runtime);
    msbasic_end_main(rttest::runtime_main);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_NE(r.err.find("Warning: end function"), std::string::npos) << r.err;
}

}  // namespace msbasic_test

namespace msbasic_test {

// A child forked from a started process inherits a start made by another process: its
// first start ends that inherited state and starts afresh, with locks that are free.
TEST(Cascade, ForkedChildStartsAfreshOverTheInheritedState) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    if (msbasic_init_main(rttest::runtime_main) != 1) return 1;
    std::atomic<bool> stop{false};
    std::thread busy([&] {
      // Keeps taking the init/end lock while the fork happens.
      while (!stop) {
        msbasic_is_inited_once();
      }
    });
    pid_t pid = fork();
    if (pid == 0) {
      int pid_state = msbasic_init_pid_check();
      int ok = msbasic_init_main(rttest::runtime_main);
      int same = msbasic_get_init_pid() == getpid();
      msbasic_end_main(rttest::runtime_main);
      _exit(pid_state == 2 && ok == 1 && same ? 0 : 3);
    }
    int status = 0;
    waitpid(pid, &status, 0);
    stop = true;
    busy.join();
    msbasic_end_main(rttest::runtime_main);
    return WIFEXITED(status) ? WEXITSTATUS(status) : 4;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace msbasic_test
