// Runs a driver test case in a fresh child process: the driver's runtime start, its
// failure and its once-per-process readings cannot be undone within a process.
#pragma once

#include <gtest/gtest.h>

#include <functional>

#include "kvntest.h"

namespace drvtest {

// A failure inside body fails the calling test, with the child's output.
inline void in_child(const std::function<void()>& body) {
  auto r = kvntest::run_in_child([&] {
    body();
    return ::testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << "signal " << r.signal << "; child output:\n" << r.out << r.err;
}

}  // namespace drvtest
