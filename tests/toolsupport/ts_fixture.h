// Shared helpers of the tool-support tests: a tool's start through the tool cascade from a
// fixture installation directory (with an options file), and the error stack as text.
#pragma once

#include <gtest/gtest.h>

#include <memory>
#include <string>
#include <vector>

#include "kvn/msbasic.h"
#include "kvn/msbin.h"
#include "kvn/mserror.h"
#include "kvn/msnlsmsg.h"
#include "kvn/mstask.h"
#include "kvntest.h"

namespace tstest {

inline const char* kOptionsText =
    "# Options of the test installation.\nMSSYS_CCOMPILER=gcc\nMSSYS_EMPTY=\nMSSYS_NOVALUE\n";

// The whole error stack as text, newline between frames.
inline std::string stack_text() {
  char buf[4096];
  if (!msnlsmsg_error_msg_all(buf, sizeof buf, nullptr)) return "";
  return buf;
}

// The ids of the stack's frames, top first.
inline std::vector<int32_t> stack_ids() {
  std::vector<int32_t> ids;
  int32_t top = 0, pool = 0;
  mserror_stack_save(&top, &pool);
  for (int32_t id = mserror_geterr_id(); id != 0 && ids.size() < 64; id = mserror_geterr_id()) {
    ids.push_back(id);
    mserror_pop();
  }
  mserror_stack_restore(top, pool);
  return ids;
}

// A task bound to this thread with its application workspace, started through the tool
// cascade; ended (also after a failed start) when the scope ends.
class ToolTask {
 public:
  ToolTask() {
    mstask_init_set_task_internal(&task_);
    mstask_api_set_task_application_ws(ws_);
  }
  bool start() {
    ok_ = msbasic_init_main(msbin_init_cascade) == 1;
    if (!ok_) failure_ = stack_text();
    return ok_;
  }
  ~ToolTask() {
    msbasic_end_main(msbin_init_cascade);
    msbasic_check_end_task();
    mstask_set_ptr(nullptr);
  }
  void** ws() { return ws_; }
  const std::string& failure() const { return failure_; }

 private:
  mstask_rec task_{};
  void* ws_[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  bool ok_ = false;
  std::string failure_;
};

// A fixture installation directory with config/options, and a started tool task on it.
class Started {
 public:
  explicit Started(const std::string& options = kOptionsText) : dir_(std::make_unique<kvntest::InstallDir>()) {
    kvntest::write_file(dir_->config() + "/options", options);
    task_ = std::make_unique<ToolTask>();
    task_->start();
  }
  ~Started() { task_.reset(); }
  bool ok() const { return task_->failure().empty(); }
  const std::string& failure() const { return task_->failure(); }
  const kvntest::InstallDir& dir() const { return *dir_; }
  void** ws() { return task_->ws(); }

 private:
  std::unique_ptr<kvntest::InstallDir> dir_;
  std::unique_ptr<ToolTask> task_;
};

}  // namespace tstest
