// The accounted heap: space limit, resize rules, counters and concurrent use.
#include <gtest/gtest.h>

#include <string>
#include <thread>
#include <vector>

#include "kvn/mserror.h"
#include "kvn/mssp.h"
#include "rt_fixture.h"

namespace mssp_test {

// Each case runs in a fresh child with its own MSSPACELIMIT. Empty, non-numeric, negative and
// trailing-letter values give no limit. Values below 4194304, including "0" and "4194303", are
// raised to it, while 4194305 and above stay as given.
TEST(Heap, SpaceLimitSettingTable) {
  struct Case {
    const char* value;
    int64_t limit;  // 0: none
  };
  const Case cases[] = {
      {"", 0},
      {"abc", 0},
      {"-5", 0},
      {"0", 4194304},
      {"1000", 4194304},
      {"4194303", 4194304},
      {"4194305", 4194305},
      {"100000000", 100000000},
      // The runtime's integer conversion: hexadecimal and blanks around the digits.
      {"0x500000", 5242880},
      {" 6000000 ", 6000000},
      {"12abc", 0},
  };
  for (const auto& c : cases) {
    auto r = kvntest::run_in_child([&] {
      kvntest::InstallDir dir;
      setenv("MSSPACELIMIT", c.value, 1);
      mssp_start();
      if (c.limit == 0) {
        // With no limit, even 64 MiB must be granted.
        void* p = mssp_get(64 << 20);  // far beyond any raised minimum
        mssp_free(p);
        return p ? 0 : 1;
      }
      // Just below nine tenths passes, just above fails with 16007 alone.
      rttest::Started rt{rttest::UseEnvironment{}};
      if (!rt.ok()) return 2;
      // room is nine tenths of the limit less the bytes already counted by statistic 4. For
      // example, a limit of 4194304 gives 3774873 minus the current use, so asking 4096 beyond
      // room fails and half of room passes.
      int64_t room = static_cast<int64_t>(0.9 * static_cast<double>(c.limit)) - mssp_get_spstat(4);
      void* big = mssp_get(room + 4096);
      if (big) return 3;
      if (mserror_geterr_id() != 16007) return 4;
      // After popping 16007, the stack must be empty, which shows the refusal pushed that one
      // error only.
      mserror_pop();
      if (mserror_geterr_id() != 0) return 5;
      void* ok = mssp_get(room / 2);
      if (!ok) return 6;
      mssp_free(ok);
      return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << "MSSPACELIMIT=" << c.value << " " << r.err;
  }
}

TEST(Heap, ResizeKeepsBlockOnSmallShrinkAndCallsOsOtherwise) {
  void* p = mssp_get(3000);
  ASSERT_NE(p, nullptr);
  // The block's size may exceed the 3000 asked for; shrinking it by 500 must return the same
  // pointer.
  int64_t os = mssp_size(p);
  EXPECT_EQ(mssp_reget(p, os - 500), p);
  int64_t bytes = mssp_get_spstat(4);
  void* q = mssp_reget(p, 1000);
  ASSERT_NE(q, nullptr);
  // Shrinking to 1000 goes through a new allocation, shown by the byte count of statistic 4
  // falling.
  EXPECT_LT(mssp_get_spstat(4), bytes);
  mssp_free(q);
}

TEST(Heap, CountersAndTheirResets) {
  auto r = kvntest::run_in_child([] {
    mssp_start();
    // A null free returns 1. With nothing allocated, the block count (statistic 3) is 0, and a
    // size of 0 gets no block.
    if (mssp_free_rv(nullptr) != 1 || mssp_get_spstat(3) != 0) return 1;
    if (mssp_get_spstat(9) != 0xFFFFFFFFll) return 2;
    if (mssp_get(0) != nullptr) return 3;
    void* a = mssp_get(5000);
    void* b = mssp_get(100);
    // Two blocks are held, and statistic 1 is 5000. Resetting it sets it to 0, not to the current
    // use.
    if (mssp_get_spstat(3) != 2 || mssp_get_spstat(1) != 5000) return 4;
    mssp_reset_spstat_hwm(1);
    if (mssp_get_spstat(1) != 0) return 5;
    mssp_free(a);
    // After a is freed, statistic 0 still shows 2 while 1 block remains. Resetting it brings it
    // down to the current 1.
    if (mssp_get_spstat(0) != 2 || mssp_get_spstat(3) != 1) return 6;
    mssp_reset_spstat_hwm(0);
    if (mssp_get_spstat(0) != 1) return 7;
    b = mssp_reget(b, 0);  // size 0 frees
    if (b != nullptr || mssp_get_spstat(3) != 0 || mssp_get_spstat(4) != 0) return 8;
    char buf[256];
    // With everything freed, the report shows 0 for "alloc mem(HWM)", and a null buffer makes it
    // return null.
    if (!mssp_stat_fmt_report_for_svr(buf, sizeof buf)) return 9;
    if (std::string(buf).find("alloc mem(HWM) 0(") == std::string::npos) return 10;
    if (mssp_stat_fmt_report_for_svr(nullptr, 10) != nullptr) return 11;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Heap, NegativeSizeIsRefusedWith16004) {
  auto r = kvntest::run_in_child([] {
    rttest::Started rt;
    if (!rt.ok()) return 1;
    // Negative sizes are refused with 16004, both for get and for reget.
    if (mssp_get(-5) != nullptr || mserror_geterr_id() != 16004) return 2;
    void* p = mssp_get(10);
    if (mssp_reget(p, -1) != nullptr || mserror_geterr_id() != 16004) return 3;
    mssp_free(p);  // left alone by the refused resize
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Heap, FailedGrowthFreesTheOldBlockAndKeepsCountsTrue) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    // "0" is raised to the 4194304 minimum, so growing a block to 8 MiB must fail.
    setenv("MSSPACELIMIT", "0", 1);
    rttest::Started rt{rttest::UseEnvironment{}};
    if (!rt.ok()) return 1;
    mserror_seterr(16007, 0);  // the error stack's own words exist before counting
    mserror_reset();
    int64_t blocks = mssp_get_spstat(3);
    void* p = mssp_get(1000);
    // The failed growth frees the old block, so the block count returns to its value before
    // mssp_get; a leaked block would leave it one higher.
    if (mssp_reget(p, 8 << 20) != nullptr || mserror_geterr_id() != 16007) return 2;
    if (mssp_get_spstat(3) != blocks) return 3;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(Heap, EightThreadsAllocatingAndFreeingKeepExactCounts) {
  auto r = kvntest::run_in_child([] {
    mssp_start();
    std::vector<std::thread> ts;
    for (int t = 0; t < 8; t++) {
      ts.emplace_back([t] {
        std::vector<void*> held;
        for (int i = 0; i < 2000; i++) {
          // Sizes run from 16 to 3015, every third block is resized to 5000, and each thread holds
          // at most 50 at a time.
          held.push_back(mssp_get(16 + (i * 37 + t) % 3000));
          if (i % 3 == 0) held.back() = mssp_reget(held.back(), 5000);
          if (held.size() > 50) {
            mssp_free(held.front());
            held.erase(held.begin());
          }
        }
        for (void* p : held) mssp_free(p);
      });
    }
    for (auto& t : ts) t.join();
    // After all 8 threads free everything, both the block and byte counts must be exactly 0; any
    // lost concurrent update would leave them off.
    return (mssp_get_spstat(3) == 0 && mssp_get_spstat(4) == 0) ? 0 : 1;
  });
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace mssp_test
