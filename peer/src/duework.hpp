// Work that falls due while a request may be inside SQLite: an execute's held
// acknowledgement. SQLite's progress handler (QueryClock) and the busy handler
// that waits for other connections' locks look at it, on the session's own
// thread; each session has a thread of its own, so the armed work is the thread's.
#pragma once

#include <chrono>
#include <cstdint>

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

// Every lock wait of a request ends by one deadline, counted from the request's arrival:
// the statement's query time-out when it has one, else the server's lock wait. Past it a
// wait gives up at once, so all the waits of one request together end by it.
void begin_lock_deadline(int wait_ms);
// The statement's query time-out (seconds, 0 none) becomes the request's lock deadline.
void lock_deadline_from_timeout(std::uint32_t seconds);
void end_lock_deadline();

// Waits for other connections' locks on the file, running due work when it falls due
// during a wait: up to the request's lock deadline, outside a request up to `timeout_ms`
// from the wait's start.
void wait_when_busy(sqlite3* db, int timeout_ms);

}  // namespace kvnpeer
