// Mutexes (recursive, bypass), thread keys and data, and the thread helpers.
#include <gtest/gtest.h>

#include <atomic>
#include <chrono>
#include <thread>
#include <vector>

#include "kvn/mserror.h"
#include "kvn/msthread.h"
#include "kvntest.h"
#include "rt_fixture.h"

namespace msthread_test {

int try_from_other_thread(msthread_mutex* m) {
  int32_t got = -1;
  std::thread t([&] {
    msthread_mutex_trylock(m, &got);
    if (got) msthread_mutex_unlock(m);
  });
  t.join();
  return got;
}

TEST(Mutex, IsRecursiveForItsOwner) {
  msthread_mutex m;
  ASSERT_EQ(msthread_mutex_init_raw(&m), 1);
  msthread_mutex_lock(&m);
  msthread_mutex_lock(&m);
  EXPECT_EQ(try_from_other_thread(&m), 0);
  msthread_mutex_unlock(&m);
  EXPECT_EQ(try_from_other_thread(&m), 0);
  msthread_mutex_unlock(&m);
  EXPECT_EQ(try_from_other_thread(&m), 1);
  msthread_mutex_destroy(&m);
}

// Threads that contend for the mutex, some holding it nested, must each see the counter
// alone: a lost increment or a hang is a broken hand-over between owner and waiter.
TEST(Mutex, ExcludesEveryOtherThreadUnderContention) {
  msthread_mutex m;
  ASSERT_EQ(msthread_mutex_init_raw(&m), 1);
  constexpr int kThreads = 4, kRounds = 20000;
  long counter = 0;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++)
    threads.emplace_back([&, t] {
      for (int i = 0; i < kRounds; i++) {
        msthread_mutex_lock(&m);
        if ((i + t) % 3 == 0) msthread_mutex_lock(&m);
        const long seen = counter;
        if (i % 64 == 0) std::this_thread::yield();  // let a waiter queue up behind the owner
        counter = seen + 1;
        if ((i + t) % 3 == 0) msthread_mutex_unlock(&m);
        msthread_mutex_unlock(&m);
      }
    });
  for (auto& th : threads) th.join();
  EXPECT_EQ(counter, long{kThreads} * kRounds);
  EXPECT_EQ(try_from_other_thread(&m), 1);
  msthread_mutex_destroy(&m);
}

// An unlock from a thread that does not hold the mutex leaves the owner's hold in place.
TEST(Mutex, AnUnlockByAnotherThreadChangesNothing) {
  msthread_mutex m;
  ASSERT_EQ(msthread_mutex_init_raw(&m), 1);
  msthread_mutex_lock(&m);
  std::thread([&] { msthread_mutex_unlock(&m); }).join();
  EXPECT_EQ(try_from_other_thread(&m), 0);
  msthread_mutex_unlock(&m);
  EXPECT_EQ(try_from_other_thread(&m), 1);
  msthread_mutex_destroy(&m);
}

// While the process has one thread a mutex is taken and given back with plain steps. A thread
// started while it is held must still wait for it, through a nested hold, and the last unlock
// (the process now has two threads) must hand it over.
TEST(Mutex, AHoldTakenWithOneThreadHandsOverToALaterThread) {
  if (!__libc_single_threaded) GTEST_SKIP() << "needs a process of one thread, as CTest runs each test";
  msthread_mutex m;
  ASSERT_EQ(msthread_mutex_init_raw(&m), 1);
  msthread_mutex_enter(&m);
  msthread_mutex_enter(&m);
  std::atomic<int> got{0};
  std::thread t([&] {
    msthread_mutex_lock(&m);
    got = 1;
    msthread_mutex_unlock(&m);
  });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(got.load(), 0);
  msthread_mutex_leave(&m);
  std::this_thread::sleep_for(std::chrono::milliseconds(20));
  EXPECT_EQ(got.load(), 0);
  msthread_mutex_leave(&m);
  t.join();
  EXPECT_EQ(got.load(), 1);
  EXPECT_EQ(try_from_other_thread(&m), 1);
  msthread_mutex_destroy(&m);
}

TEST(Mutex, BypassMakesEveryLockSucceedAtOnce) {
  auto r = kvntest::run_in_child([] {
    msthread_mutex m;
    msthread_mutex_init_raw(&m);
    msthread_mutex_lock(&m);
    msthread_mutex_bypass(1);
    if (try_from_other_thread(&m) != 1) return 1;
    std::thread t([&] { msthread_mutex_lock(&m); });  // would block without the bypass
    t.join();
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
}

// The inline pair of the driver's entries follows the same rule: with the switch on, an
// enter in a one-thread process takes nothing, so nothing is left held once it is off.
TEST(Mutex, BypassHoldsForTheInlinePairToo) {
#if defined(__SANITIZE_THREAD__)
  GTEST_SKIP() << "no plain steps under the thread checker";
#endif
  auto r = kvntest::run_in_child([] {
    msthread_mutex m;
    msthread_mutex_init_raw(&m);
    if (!msthread_one_thread()) return 1;
    msthread_mutex_bypass(1);
    msthread_mutex_enter(&m);
    msthread_mutex_bypass(0);
    if (try_from_other_thread(&m) != 1) return 2;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(ThreadData, KeysAndValues) {
  auto r = kvntest::run_in_child([] {
    rttest::Started rt;
    if (!rt.ok()) return 1;
    uint32_t key;
    if (msthread_key_create(&key) != 1) return 2;
    void* v = nullptr;
    if (msthread_data_get(key, &v) != 0 || mserror_geterr_id() != 16404) return 3;
    if (msthread_data_get_raw(key, &v) != 0) return 4;
    int x;
    if (msthread_data_set(key, &x) != 1 || msthread_data_get(key, &v) != 1 || v != &x) return 5;
    if (msthread_data_get(MSTHREAD_KEY_INVALID, &v) != 0 || mserror_geterr_id() != 16401) return 6;
    if (msthread_data_set(0xFFFFFFFFu, &x) != 0 || mserror_geterr_id() != 16401) return 7;
    if (msthread_key_delete(key) != 1) return 8;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(Threads, CreateJoinAndAlive) {
  static std::atomic<int> release{0};
  msthread_handle h = nullptr;
  ASSERT_EQ(msthread_thread_create(
                [](void*) -> uint32_t {
                  while (!release) std::this_thread::yield();
                  return 7;
                },
                nullptr, 0, 0, &h),
            1);
  EXPECT_EQ(msthread_alive(h), 1);
  release = 1;
  while (msthread_alive(h)) std::this_thread::yield();
  EXPECT_EQ(msthread_thread_join(h), 1);
  // A thread that ended with the "still active" code reads as alive.
  ASSERT_EQ(msthread_thread_create([](void*) -> uint32_t { return MSTHREAD_STILL_ACTIVE; }, nullptr, 0, 0, &h), 1);
  std::this_thread::sleep_for(std::chrono::milliseconds(50));
  EXPECT_EQ(msthread_alive(h), 1);
  msthread_thread_join(h);
  EXPECT_NE(msthread_id_get(), 0u);
}

}  // namespace msthread_test
