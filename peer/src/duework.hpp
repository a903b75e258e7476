// Work that falls due while a request may be inside SQLite: an execute's held
// acknowledgement. SQLite's progress handler (QueryClock) and the busy handler
// that waits for other connections' locks look at it, on the session's own
// thread; each session has a thread of its own, so the armed work is the thread's.
#pragma once

#include <chrono>

struct sqlite3;

namespace kvnpeer {

using DueClock = std::chrono::steady_clock;

struct DueWork {
  DueClock::time_point due{};
  void (*run)(void* arg) = nullptr;
  void* arg = nullptr;
};

// Arms `work` for this thread until it runs or is disarmed.
void arm_due_work(DueWork* work);
// Disarms this thread's work; true when it had not run.
bool disarm_due_work();
bool due_work_armed();
// Runs this thread's armed work, once, when its moment is not after `now`.
void run_due_work(DueClock::time_point now);

// Waits up to `timeout_ms` for other connections' locks on the file, as SQLite's own
// busy time-out does, running due work when it falls due during a wait.
void wait_when_busy(sqlite3* db, int timeout_ms);

}  // namespace kvnpeer
