// Atomic flags and the OS version test.
#include <gtest/gtest.h>

#include <atomic>
#include <thread>
#include <vector>

#include "kvn/msbasic_sys.h"

namespace msbasic_sys_test {

// Eight threads race for one flag: tset returns 1 only to the caller that finds it 0, so the sum
// is 1; unset clears it and returns 0.
TEST(SmallServices, TsetIsTakenByExactlyOneCaller) {
  uint32_t flag = 0;
  std::atomic<int> taken{0};
  std::vector<std::thread> ts;
  for (int i = 0; i < 8; i++) ts.emplace_back([&] { taken += msbasic_tset(&flag); });
  for (auto& t : ts) t.join();
  EXPECT_EQ(taken, 1);
  EXPECT_EQ(flag, 1u);
  EXPECT_EQ(msbasic_tset_unset(&flag), 0);
  EXPECT_EQ(flag, 0u);
  EXPECT_EQ(msbasic_tset(&flag), 1);
}

TEST(SmallServices, ThisSystemAnswersAsACurrentNtPlatform) {
  for (int32_t code = -1; code <= 14; code++) {
    // Of codes -1 to 14, only 1 and 3 answer true.
    int32_t want = code == 1 || code == 3;
    EXPECT_EQ(msbasic_sysinfo_os_is(code), want) << code;
  }
}

}  // namespace msbasic_sys_test
