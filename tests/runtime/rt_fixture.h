// Shared helpers of the runtime tests: a main function that starts the runtime's own
// pair, and a scoped start from a fixture installation directory.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>

#include "kvn/msbasic.h"
#include "kvn/mserror.h"
#include "kvn/msnlsmsg.h"
#include "kvntest.h"

namespace rttest {

inline int32_t runtime_main() {
  msbasic_init_cascade();
  return 1;
}

// The whole error stack as text, newline between frames.
inline std::string stack_text() {
  char buf[2048];
  if (!msnlsmsg_error_msg_all(buf, sizeof buf, nullptr)) return "";
  return buf;
}

// Starts the runtime on this thread for the scope: from a fresh fixture installation
// directory, or (UseEnvironment) from the environment as the test has already set it up.
struct UseEnvironment {};

class Started {
 public:
  explicit Started(const std::string& initfile_extra = "")
      : dir_(std::make_unique<kvntest::InstallDir>(initfile_extra)) {
    start();
  }
  explicit Started(UseEnvironment) { start(); }
  ~Started() {
    if (ok_) msbasic_end_main(runtime_main);
  }
  bool ok() const { return ok_; }
  const std::string& failure() const { return text_; }
  const kvntest::InstallDir& dir() const { return *dir_; }

 private:
  void start() {
    ok_ = msbasic_init_main(runtime_main) == 1;
    if (!ok_) text_ = stack_text();
  }
  std::unique_ptr<kvntest::InstallDir> dir_;
  bool ok_ = false;
  std::string text_;
};

}  // namespace rttest
