// The thread's due work and the busy handler that runs it during lock waits.
#include "duework.hpp"

#include <sqlite3.h>

#include <algorithm>
#include <cstdint>
#include <thread>

namespace kvnpeer {
namespace {

thread_local DueWork* t_work = nullptr;

// SQLite's default waits: short first, then 100 ms at a time.
constexpr int kDelays[] = {1, 2, 5, 10, 15, 20, 25, 25, 25, 50, 50, 100};
constexpr int kSteps = static_cast<int>(sizeof kDelays / sizeof kDelays[0]);

// The lock deadline of the request being served (lock_wait_deadline); none between requests.
thread_local bool t_request_active = false;
thread_local DueClock::time_point t_request_start{};
thread_local std::int64_t t_request_wait_ms = 0;
// Outside a request a wait is bounded from its own start.
thread_local DueClock::time_point t_wait_start{};

int busy_wait(void* timeout, int count) {
  const auto now = DueClock::now();
  DueClock::time_point deadline;
  if (t_request_active) {
    deadline = t_request_start + std::chrono::milliseconds(t_request_wait_ms);
  } else {
    if (count == 0) t_wait_start = now;
    deadline = t_wait_start + std::chrono::milliseconds(static_cast<int>(reinterpret_cast<std::intptr_t>(timeout)));
  }
  if (now >= deadline) return 0;
  // SQLite's own pattern of waits, short first, cut at the deadline.
  const int step = kDelays[count < kSteps ? count : kSteps - 1];
  const DueClock::time_point end = std::min(deadline, now + std::chrono::milliseconds(step));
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

void begin_lock_deadline(int wait_ms) {
  t_request_active = true;
  t_request_start = DueClock::now();
  t_request_wait_ms = wait_ms;
}

void lock_deadline_from_timeout(std::uint32_t seconds) {
  if (t_request_active && seconds != 0) t_request_wait_ms = std::int64_t{seconds} * 1000;
}

void end_lock_deadline() { t_request_active = false; }

void wait_when_busy(sqlite3* db, int timeout_ms) {
  // The limit travels as the handler's argument itself: nothing to keep alive.
  sqlite3_busy_handler(db, &busy_wait, reinterpret_cast<void*>(static_cast<std::intptr_t>(timeout_ms)));
}

}  // namespace kvnpeer
