// Tasks: binding threads to tasks, the default task, and the entry prolog's decisions.
#include <gtest/gtest.h>

#include <string>
#include <thread>

#include "kvn/msbasic.h"
#include "kvn/mstask.h"
#include "kvn/mstask_prolog.h"
#include "kvntest.h"
#include "rt_fixture.h"

namespace mstask_test {

int32_t empty_main() { return 1; }
int32_t other_main() { return 1; }

// Runs fn on a fresh thread (fresh current-task pointer) and returns its result.
template <typename F>
int on_fresh_thread(F fn) {
  int rc = -1;
  std::thread t([&] { rc = fn(); });
  t.join();
  return rc;
}

TEST(Task, FirstDefaultQueryBindsTheDefaultTaskAndLaterBindingsRefuse) {
  EXPECT_EQ(on_fresh_thread([] {
              if (mstask_get_ptr() != nullptr) return 1;  // plain read binds nothing
              if (mstask_get_ptr() != nullptr) return 2;
              if (mstask_api_get_task() != mstask_default_task()) return 3;
              if (!mstask_api_current_task_is_default()) return 4;
              mstask_rec t;
              if (mstask_init_set_task_internal(&t) != 0) return 5;
              if (mstask_api_set_task(&t) != 0) return 6;
              mstask_set_ptr(nullptr);
              return 0;
            }),
            0);
}

TEST(Task, ExplicitTaskBindingAndUnbinding) {
  EXPECT_EQ(on_fresh_thread([] {
              mstask_rec t;
              if (mstask_init_set_task_internal(&t) != 1) return 1;
              if (t.magic != MSTASK_MAGIC || mstask_api_get_task() != &t) return 2;
              int ws = 0;
              mstask_api_set_task_application_ws(&ws);
              if (mstask_api_get_task_application_ws() != &ws) return 3;
              mstask_rec other;
              if (mstask_api_end_task(&other) != 0) return 4;
              if (mstask_api_end_task(&t) != 1 || mstask_get_ptr() != nullptr) return 5;
              // An initialised record binds again; an uninitialised one does not.
              if (mstask_api_set_task(&t) != 1) return 6;
              mstask_api_end_task(&t);
              mstask_rec junk{};
              if (mstask_api_set_task(&junk) != 0) return 7;
              return 0;
            }),
            0);
}

// The inline prolog of the driver's entries must answer every case as the call does: the
// same table runs through both forms.
using prolog_fn = int32_t (*)(mstask_rec*, msbasic_main_fn);
class PrologForms : public testing::TestWithParam<prolog_fn> {};

TEST_P(PrologForms, DecisionTable) {
  const prolog_fn mstask_api_prolog = GetParam();
  auto r = kvntest::run_in_child([mstask_api_prolog] {
    kvntest::InstallDir dir;
    mstask_rec a, b;
    // Bound to A: a prolog for B is refused before any start.
    mstask_init_set_task_internal(&a);
    if (mstask_api_prolog(&b, rttest::runtime_main) != 0) return 1;
    // The prolog for A starts and records the token.
    if (mstask_api_prolog(&a, rttest::runtime_main) != 1) return 2;
    msbasic_wss* w = static_cast<msbasic_wss*>(mstask_get_ptr());
    if (mstask_kind(w) != 2 || w->init_token != rttest::runtime_main) return 3;
    // With a token for the same main any task is accepted; another main is refused.
    if (mstask_api_prolog(&b, rttest::runtime_main) != 1) return 4;
    if (mstask_api_prolog(nullptr, rttest::runtime_main) != 1) return 5;
    if (mstask_api_prolog(&a, other_main) != 0) return 6;
    if (mstask_api_end() != 1) return 7;
    if (mstask_get_ptr() != &a) return 8;  // back to the bound task
    if (mstask_api_end() != 0) return 9;
    // A block without a token that belongs to another task: refused.
    if (msbasic_init_main(empty_main) != 1) return 10;
    if (mstask_api_prolog(&b, rttest::runtime_main) != 0) return 11;
    msbasic_end_main(empty_main);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}
INSTANTIATE_TEST_SUITE_P(Task, PrologForms,
                         testing::Values(prolog_fn{::mstask_api_prolog}, prolog_fn{mstask_api_prolog_inline}),
                         [](const testing::TestParamInfo<prolog_fn>& i) {
                           return std::string(i.index == 0 ? "Call" : "Inline");
                         });

TEST(Task, FailedPrologStartLeavesNothingAndRetries) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    std::string good = getenv("MSNLSFILE");
    setenv("MSNLSFILE", "/nonexistent/", 1);
    mstask_rec a{MSTASK_MAGIC, nullptr, nullptr, nullptr};
    if (mstask_api_prolog(&a, rttest::runtime_main) != 0) return 1;
    if (msbasic_get_thread_wss_only() != nullptr || msbasic_get_init_pid() != 0) return 2;
    setenv("MSNLSFILE", good.c_str(), 1);
    if (mstask_api_prolog(&a, rttest::runtime_main) != 1) return 3;
    mstask_api_end();
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace mstask_test
