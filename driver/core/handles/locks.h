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
