// The thread's due work and the busy handler that runs it during lock waits.
#include "duework.hpp"

#include <sqlite3.h>

#include <cstdint>
#include <thread>

namespace kvnpeer {
namespace {

thread_local DueWork* t_work = nullptr;

// SQLite's default waits: short first, then 100 ms at a time.
constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
constexpr int kTotals[] = {0, 1, 3, 8, 18, 33, 53, 78, 103, 128, 178, 228};
constexpr int kSteps = static_cast<int>(sizeof kDelays / sizeof kDelays[0]);

int busy_wait(void* timeout, int count) {
  const auto limit = static_cast<int>(reinterpret_cast<std::intptr_t>(timeout));
  int delay, prior;
  if (count < kSteps) {
    delay = kDelays[count];
    prior = kTotals[count];
  } else {
    delay = kDelays[kSteps - 1];
    prior = kTotals[kSteps - 1] + delay * (count - (kSteps - 1));
  }
  if (prior + delay > limit) delay = limit - prior;
  if (delay <= 0) return 0;
  const DueClock::time_point end = DueClock::now() + std::chrono::milliseconds(delay);
  // Work due before the wait ends is done on time, then the wait goes on.
  if (t_work != nullptr && t_work->due < end) {
    std::this_thread::sleep_until(t_work->due);
    run_due_work(DueClock::now());
  }
  std::this_thread::sleep_until(end);
  return 1;
}

}  // namespace

void arm_due_work(DueWork* work) { t_work = work; }

bool disarm_due_work() {
  const bool armed = t_work != nullptr;
  t_work = nullptr;
  return armed;
}

bool due_work_armed() { return t_work != nullptr; }

void run_due_work(DueClock::time_point now) {
  if (t_work == nullptr || now < t_work->due) return;
  DueWork* w = t_work;
  t_work = nullptr;
  w->run(w->arg);
}

void wait_when_busy(sqlite3* db, int timeout_ms) {
  // The limit travels as the handler's argument itself: nothing to keep alive.
  sqlite3_busy_handler(db, &busy_wait, reinterpret_cast<void*>(static_cast<std::intptr_t>(timeout_ms)));
}

}  // namespace kvnpeer
