// Connection records: the task's list and default record, the thread's current and PSM
// connections, and parking a record so that it outlives its task.
#include <gtest/gtest.h>

#include <atomic>
#include <string>
#include <thread>

#include "kvn/msconn.h"
#include "kvn/mserror.h"
#include "kvn/mshandle.h"
#include "kvn/mstask.h"
#include "rt_fixture.h"

namespace msconn_test {

// Starts the runtime for each test; SetUp stops the test with the start's failure text when the
// start did not work.
class ConnRecords : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rt_.ok()) << rt_.failure(); }
  rttest::Started rt_;
};

TEST_F(ConnRecords, StartMakesOneDefaultRecord) {
  msconn_rec* d = msconn_get_task();
  ASSERT_NE(d, nullptr);
  EXPECT_EQ(d->magic, MSCONN_MAGIC);
  // A fresh default record has its temporary counter at MSCONN_TMP_FIRST and nothing used.
  EXPECT_EQ(d->tmp->counter, MSCONN_TMP_FIRST);
  EXPECT_EQ(d->tmp->used, 0u);
  EXPECT_EQ(msconn_get_list(), d);
  EXPECT_EQ(msconn_get_thread(), d);
  EXPECT_EQ(d->next, nullptr);
  EXPECT_EQ(msconn_check(d), 1);
  // The task's workspace from mshandle_task_ws carries the task-workspace type tag.
  msbasic_task_ws* ws = mshandle_task_ws();
  ASSERT_NE(ws, nullptr);
  EXPECT_EQ(ws->type, MSBASIC_TASK_WS_TYPE);
}

TEST_F(ConnRecords, AllocPushesAtTheHeadAndFreeUnlinks) {
  msconn_rec* d = msconn_get_task();
  // alloc pushes at the head: after a then b the list reads b, a, d, with the default last.
  msconn_rec* a = msconn_alloc();
  msconn_rec* b = msconn_alloc();
  ASSERT_NE(a, nullptr);
  ASSERT_NE(b, nullptr);
  EXPECT_EQ(msconn_get_list(), b);
  EXPECT_EQ(b->next, a);
  EXPECT_EQ(a->next, d);
  EXPECT_EQ(msconn_check(a), 1);
  // Mode 1 frees a because it is found on the list, which a leaves as b is relinked to d.
  EXPECT_EQ(msconn_free(a, 1), 1);
  EXPECT_EQ(b->next, d);
  // Clearing the error stack lets the later stack_text show only the refusal.
  mserror_reset();
  // A record that is not on the list: refused, and nothing is freed.
  msconn_rec* c = msconn_alloc();
  EXPECT_EQ(msconn_get_first(), c);  // detached from the list, handed to the caller
  EXPECT_EQ(msconn_free(c, 1), 0);
  EXPECT_EQ(rttest::stack_text(), "invalid connection handle");
  EXPECT_EQ(msconn_check(c), 0);
  EXPECT_EQ(msconn_free(c, 0), 1);  // mode 0 looks at no list
  EXPECT_EQ(msconn_free(b, 1), 1);
  EXPECT_EQ(msconn_get_list(), d);
}

// msconn_check rejects null and a block without the magic; free in mode 0 refuses such a block
// too.
TEST_F(ConnRecords, CheckOfABlockWithoutTheMagic) {
  uint32_t block[16] = {0x12345678u};
  mserror_seterr(16001, 0);
  EXPECT_EQ(msconn_check(reinterpret_cast<msconn_rec*>(block)), 0);
  EXPECT_EQ(rttest::stack_text(), "invalid connection handle");
  EXPECT_EQ(msconn_check(nullptr), 0);
  EXPECT_EQ(msconn_free(reinterpret_cast<msconn_rec*>(block), 0), 0);
}

TEST_F(ConnRecords, FreeingTheDefaultLeavesTheTaskWithout) {
  msconn_rec* d = msconn_get_task();
  // Freeing the default empties the list and clears both the task's and the thread's record.
  EXPECT_EQ(msconn_free(d, 1), 1);
  EXPECT_EQ(msconn_get_task(), nullptr);
  EXPECT_EQ(msconn_get_thread(), nullptr);
  EXPECT_EQ(msconn_get_list(), nullptr);
}

TEST_F(ConnRecords, ThreadConnectionsAndPsm) {
  msconn_rec* d = msconn_get_task();
  msconn_rec* a = msconn_alloc();
  msconn_rec* p = msconn_alloc();
  EXPECT_EQ(msconn_set_conn_thread(a), d);  // the previous current connection
  EXPECT_EQ(msconn_get_thread(), a);
  EXPECT_EQ(msconn_set_conn_psm(p), 1);
  EXPECT_EQ(msconn_get_thread(), p);  // PSM first
  mserror_reset();
  // While a PSM connection is set, making the default current is refused, and so is a block
  // without the magic.
  EXPECT_EQ(msconn_set_conn_thread(d), MSCONN_FAILED);
  EXPECT_EQ(rttest::stack_text(), "not allowed to set default connection in PSM");
  uint32_t junk[16] = {1};
  EXPECT_EQ(msconn_set_conn_thread(reinterpret_cast<msconn_rec*>(junk)), MSCONN_FAILED);
  EXPECT_EQ(rttest::stack_text(), "invalid connection handle");
  // Freeing the PSM connection clears it; freeing the current one falls back to the default.
  EXPECT_EQ(msconn_free(p, 1), 1);
  EXPECT_EQ(msconn_get_thread(), a);
  EXPECT_EQ(msconn_free(a, 1), 1);
  EXPECT_EQ(msconn_get_thread(), d);
  EXPECT_EQ(msconn_set_conn_psm(nullptr), 1);
}

// get_first returns the first record other than the default, here a, and takes it off the list and
// off the thread as current and PSM connection, so a is freed in mode 0.
TEST_F(ConnRecords, GetFirstSkipsTheDefaultAndClearsTheThreadsUse) {
  msconn_rec* d = msconn_get_task();
  EXPECT_EQ(msconn_get_first(), nullptr);  // only the default
  msconn_rec* a = msconn_alloc();
  msconn_set_conn_thread(a);
  msconn_set_conn_psm(a);
  EXPECT_EQ(msconn_get_first(), a);
  EXPECT_EQ(msconn_get_thread(), d);
  EXPECT_EQ(msconn_get_list(), d);
  EXPECT_EQ(msconn_free(a, 0), 1);
}

TEST_F(ConnRecords, ParkingTakesOneRecordOffTheList) {
  msconn_rec* d = msconn_get_task();
  msconn_rec* a = msconn_alloc();
  msconn_rec* b = msconn_alloc();
  msconn_set_conn_thread(a);
  // Parking moves a into the single ghc slot: off the list, so check fails, and no longer current,
  // so the thread falls back to d.
  EXPECT_EQ(msconn_to_ghc(a), 1);
  EXPECT_EQ(ghc, a);
  EXPECT_EQ(msconn_get_thread(), d);
  EXPECT_EQ(msconn_check(a), 0);
  EXPECT_EQ(msconn_to_ghc(b), 0);  // the slot is full
  EXPECT_EQ(msconn_check(b), 1);
  msconn_free_ghc();
  EXPECT_EQ(ghc, nullptr);
  // With the slot empty, get_first detaches b, and parking a record no longer on the list is
  // refused.
  msconn_rec* off = msconn_get_first();  // b, now off the list
  EXPECT_EQ(off, b);
  EXPECT_EQ(msconn_to_ghc(b), 0);  // not on the list
  EXPECT_EQ(msconn_free(b, 0), 1);
  // Parking the default leaves the task without one.
  EXPECT_EQ(msconn_to_ghc(d), 1);
  EXPECT_EQ(msconn_get_task(), nullptr);
  msconn_free_ghc();
}

// ---- across tasks and threads, in fresh processes

struct Closes {
  // Atomic because the callbacks may run on a task's thread while the child's main thread reads
  // them.
  std::atomic<int> close_calls{0}, release_calls{0};
  std::atomic<int> last_b{-1};
};
Closes g_closes;

// Records b only for a close whose a is 1; any other a leaves -2, which no check accepts.
void on_close(int32_t a, int32_t b, msconn_rec*) {
  g_closes.close_calls++;
  g_closes.last_b = a == 1 ? b : -2;
}
// Counts only releases made with a equal to 1.
void on_release(int32_t a, msconn_rec*) {
  if (a == 1) g_closes.release_calls++;
}

// A record parked by one task becomes the next task's default and current connection, and the slot
// is emptied.
TEST(ConnRecordsTasks, ParkedRecordBecomesTheNextTasksDefault) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    if (msbasic_init_main(rttest::runtime_main) != 1) return 1;
    msconn_rec* parked = msconn_alloc();
    if (msconn_to_ghc(parked) != 1) return 2;
    int rc = 0;
    std::thread t([&] {
      // The task record starts with its magic and null links before the prolog starts the runtime
      // for it.
      mstask_rec task = {MSTASK_MAGIC, nullptr, nullptr, nullptr};
      if (mstask_api_prolog(&task, rttest::runtime_main) != 1) {
        rc = 3;
        return;
      }
      if (msconn_get_task() != parked || msconn_get_thread() != parked || ghc != nullptr) rc = 4;
      mstask_api_end();
      mstask_api_end_task(&task);
    });
    t.join();
    msbasic_end_main(rttest::runtime_main);
    return rc;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(ConnRecordsTasks, OpenRecordsAreParkedOrClosedAtTheirTasksEnd) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    if (msbasic_init_main(rttest::runtime_main) != 1) return 1;
    int rc = 0;
    msconn_rec* first = nullptr;
    std::thread t([&] {
      mstask_rec task = {MSTASK_MAGIC, nullptr, nullptr, nullptr};
      if (mstask_api_prolog(&task, rttest::runtime_main) != 1) {
        rc = 2;
        return;
      }
      first = msconn_alloc();
      msconn_rec* second = msconn_alloc();
      for (msconn_rec* c : {first, second}) {
        c->open = 1;
        c->close = on_close;
        c->release = on_release;
      }
      // The task ends: the list is walked from its head, so second is parked and first,
      // finding the slot full, is closed with b = 0 and released.
      mstask_api_end();
      mstask_api_end_task(&task);
      (void)second;
    });
    t.join();
    if (rc) return rc;
    // The slot must hold second, not first, matching the walk from the list head.
    if (ghc == nullptr || ghc == first) return 3;
    // Exactly one close, with b 0, and one release, both for first.
    if (g_closes.close_calls != 1 || g_closes.last_b != 0 || g_closes.release_calls != 1) return 4;
    msbasic_end_main(rttest::runtime_main);  // the process end releases the parked record
    // Releasing the parked record at the process end adds no further close call.
    if (g_closes.close_calls != 1) return 5;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// An open record still listed at the process end is closed with b 1 and released.
TEST(ConnRecordsTasks, ProcessEndClosesOpenRecordsWithB1) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    if (msbasic_init_main(rttest::runtime_main) != 1) return 1;
    msconn_rec* c = msconn_alloc();
    c->open = 1;
    c->close = on_close;
    c->release = on_release;
    msbasic_end_main(rttest::runtime_main);
    return g_closes.close_calls == 1 && g_closes.last_b == 1 && g_closes.release_calls == 1 ? 0 : 2;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(ConnRecordsTasks, NewThreadOfTheTaskGetsTheDefaultAsCurrent) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    if (msbasic_init_main(rttest::runtime_main) != 1) return 1;
    msconn_rec* d = msconn_get_task();
    msconn_rec* mine = msconn_alloc();
    msconn_set_conn_thread(mine);
    int rc = 0;
    std::thread t([&] {
      // A second thread starting the runtime in the same task gets the default as its current
      // connection.
      if (msbasic_init_main(rttest::runtime_main) != 1) {
        rc = 2;
        return;
      }
      if (msconn_get_thread() != d) rc = 3;  // its own thread record, not the other thread's
      msbasic_end_main(rttest::runtime_main);
    });
    t.join();
    // The main thread keeps its own current connection after the other thread has ended.
    if (!rc && msconn_get_thread() != mine) rc = 4;
    msbasic_end_main(rttest::runtime_main);
    return rc;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// Without a started task every getter is null, alloc and mshandle_alloc fail, set_conn_thread
// fails, and set_conn_psm returns 0 rather than 1.
TEST(ConnRecordsTasks, NothingWithoutAStartedTask) {
  auto r = kvntest::run_in_child([] {
    if (msconn_get_task() || msconn_get_list() || msconn_get_thread() || msconn_get_first()) return 1;
    if (msconn_alloc() != nullptr) return 2;
    if (msconn_set_conn_thread(nullptr) != MSCONN_FAILED) return 3;
    if (msconn_set_conn_psm(nullptr) != 0) return 4;
    return mshandle_alloc(0x1234, 2) == nullptr ? 0 : 5;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace msconn_test
