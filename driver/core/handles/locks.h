/* Handle locks (locks.cpp). */
#pragma once

#include "records.h"

/* Locks: each takes any handle and looks at its tag; NULL or an unknown tag does nothing.
 * The static fallback records are never locked. */
int32_t msdrv_thread_init_mutex(void* h);
void msdrv_thread_destroy_mutex(void* h);
void msdrv_thread_lock_mutex(void* h);
void msdrv_thread_trylock_mutex(void* h, int32_t* taken);
void msdrv_thread_unlock_mutex(void* h);
void msdrv_thread_lock_list(void* h);
void msdrv_thread_unlock_list(void* h);

/* Lock order, for every path that holds more than one: statements (two by address), then
 * descriptors (two by address), then a connection's statement list, then the connection;
 * an environment's connection list is never held while waiting for another lock. A call
 * on a statement holds its explicit descriptors' locks after its own (msdrv_stmt_descs):
 * a call on a descriptor never overlaps a call on a statement that uses it. */

/* Takes two descriptors' mutexes in address order (either may be NULL, or both the same);
 * msdrv_unlock_descs gives both back. No trace lines. */
void msdrv_lock_descs(msdrv_desc* a, msdrv_desc* b);
void msdrv_unlock_descs(msdrv_desc* a, msdrv_desc* b);

/* The explicit descriptors of a statement whose lock the caller holds, locked for the scope
 * (those of the call's start: a call that sets another keeps the old ones locked to its
 * end). Two pointer reads when the statement has none. */
struct msdrv_stmt_descs {
  msdrv_desc* ard = nullptr;
  msdrv_desc* apd = nullptr;
  msdrv_stmt_descs() = default;
  explicit msdrv_stmt_descs(const msdrv_stmt* s) { take(s); }
  ~msdrv_stmt_descs() { release(); }
  msdrv_stmt_descs(const msdrv_stmt_descs&) = delete;
  msdrv_stmt_descs& operator=(const msdrv_stmt_descs&) = delete;
  void take(const msdrv_stmt* s) {
    ard = s->explicit_ard;
    apd = s->explicit_apd;
    if (ard || apd) msdrv_lock_descs(ard, apd);
  }
  void release() {
    if (ard || apd) msdrv_unlock_descs(ard, apd);
    ard = apd = nullptr;
  }
};

/* Holds a handle's mutex (msdrv_lock_guard) or its list mutex (msdrv_list_guard) until the
 * end of the scope or release(), whichever comes first; built with take false it holds
 * nothing (for a caller that holds the lock already). A diagnostic or trace line that must
 * follow the unlock comes after an explicit release(). */
template <void (*Lock)(void*), void (*Unlock)(void*)>
struct msdrv_scoped_lock {
  explicit msdrv_scoped_lock(void* h, bool take = true) : held(take ? h : nullptr) {
    if (held) Lock(held);
  }
  ~msdrv_scoped_lock() { release(); }
  msdrv_scoped_lock(const msdrv_scoped_lock&) = delete;
  msdrv_scoped_lock& operator=(const msdrv_scoped_lock&) = delete;
  void release() {
    if (held) Unlock(held);
    held = nullptr;
  }

 private:
  void* held;
};
using msdrv_lock_guard = msdrv_scoped_lock<msdrv_thread_lock_mutex, msdrv_thread_unlock_mutex>;
using msdrv_list_guard = msdrv_scoped_lock<msdrv_thread_lock_list, msdrv_thread_unlock_list>;
