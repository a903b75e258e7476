/* Mutexes, thread keys, thread data and threads of the runtime.
 * Every runtime lock goes through these so that one switch can turn all locking off. */
#pragma once
#include "base.h"
#include <assert.h>
#include <pthread.h>
#include <sys/single_threaded.h>

KVN_BEGIN_DECLS

/* A recursive mutex of our own: an uncontended lock or unlock is one atomic step (none while
 * the process has one thread), a nested one none. The fields belong to msthread.cpp. */
typedef struct msthread_mutex {
  uint32_t state;  /* 0 free, 1 held, 2 held with a waiter (the futex word) */
  uint32_t depth;  /* the owner's holds; read and written by the owner only */
  uintptr_t owner; /* the holder's thread pointer, 0 while free */
  uint32_t inited;
} msthread_mutex;

/* A free, usable mutex, for records initialised before any code runs. */
#define MSTHREAD_MUTEX_INITIALIZER \
  { 0, 0, 0, 1 }

typedef struct msthread_handle_rec* msthread_handle;
typedef uint32_t (*msthread_func)(void* arg);

#define MSTHREAD_KEY_INVALID 0xFFFFFFFEu
#define MSTHREAD_STILL_ACTIVE 259u

KVN_API int32_t msthread_mutex_init(msthread_mutex* m);
KVN_API int32_t msthread_mutex_init_raw(msthread_mutex* m);
KVN_API int32_t msthread_mutex_lock(msthread_mutex* m);
KVN_API int32_t msthread_mutex_lock_raw(msthread_mutex* m);
KVN_API int32_t msthread_mutex_trylock(msthread_mutex* m, int32_t* got);
KVN_API int32_t msthread_mutex_trylock_raw(msthread_mutex* m, int32_t* got);
KVN_API int32_t msthread_mutex_unlock(msthread_mutex* m);
KVN_API int32_t msthread_mutex_unlock_raw(msthread_mutex* m);
KVN_API int32_t msthread_mutex_destroy(msthread_mutex* m);
KVN_API int32_t msthread_mutex_destroy_raw(msthread_mutex* m);
KVN_API void msthread_mutex_bypass(int32_t on);

/* True while the process has one thread (the C library clears it before a second thread
 * starts, and the start makes every earlier store visible to it): no other thread can hold,
 * wait for or pin anything, so plain reads and writes do what the atomic steps would. The C
 * library's own mutexes do the same. */
static inline int msthread_one_thread(void) {
#if defined(__SANITIZE_THREAD__)
  /* The thread checker sees only the annotated atomic path: plain steps are never taken. */
  return 0;
#else
  return __libc_single_threaded != 0;
#endif
}

/* Nonzero while the bypass switch has turned every runtime lock off (the end of the
 * process): the inline pair and the calls honour it alike. Written by msthread_mutex_bypass. */
KVN_API extern uint32_t msthread_bypass_word;

/* A thread's id in a mutex: its thread pointer, unique among live threads, read inline. */
static inline uintptr_t msthread_self_id(void) { return (uintptr_t)__builtin_thread_pointer(); }

/* While the process has one thread: takes a free or own mutex, or gives back an own hold,
 * with plain steps; 0 when that cannot be done so (the atomic path's work). */
static inline int msthread_mutex_take_plain(msthread_mutex* m) {
  if (!msthread_one_thread()) return 0;
  const uintptr_t self = msthread_self_id();
  if (m->owner == self) {
    m->depth++;
    return 1;
  }
  if (m->state != 0) return 0;
  m->state = 1;
  m->owner = self;
  m->depth = 1;
  return 1;
}
static inline int msthread_mutex_give_plain(msthread_mutex* m) {
  if (!msthread_one_thread() || m->owner != msthread_self_id()) return 0;
  assert(m->state == 1 && "a hold given back with plain steps never had a waiter");
  if (--m->depth == 0) {
    m->owner = 0;
    m->state = 0;
  }
  return 1;
}

/* Nonzero when this thread holds m, or no locking applies to it (never initialised, or the
 * bypass switch on): what a debug assertion asks of a lock its caller must hold. */
static inline int msthread_mutex_held(const msthread_mutex* m) {
  return !m->inited || __atomic_load_n(&msthread_bypass_word, __ATOMIC_RELAXED) ||
         __atomic_load_n(&m->owner, __ATOMIC_RELAXED) == msthread_self_id();
}

/* The lock and unlock of a hot path (every driver entry): the plain steps inline, anything
 * else through the calls above. The bypass switch is read first, as the calls read it, so
 * that both forms follow one rule. */
static inline void msthread_mutex_enter(msthread_mutex* m) {
  if (__atomic_load_n(&msthread_bypass_word, __ATOMIC_RELAXED)) return;
  if (!(m->inited && msthread_mutex_take_plain(m))) msthread_mutex_lock(m);
}
static inline void msthread_mutex_leave(msthread_mutex* m) {
  if (__atomic_load_n(&msthread_bypass_word, __ATOMIC_RELAXED)) return;
  if (!msthread_mutex_give_plain(m)) msthread_mutex_unlock(m);
}

KVN_API int32_t msthread_initmutex_init(void);
KVN_API int32_t msthread_initmutex_destroy(void);

KVN_API int32_t msthread_key_create(uint32_t* key);
KVN_API int32_t msthread_key_create_raw(uint32_t* key);
KVN_API int32_t msthread_key_delete(uint32_t key);
KVN_API int32_t msthread_key_delete_raw(uint32_t key);
KVN_API int32_t msthread_data_get(uint32_t key, void** value);
KVN_API int32_t msthread_data_get_raw(uint32_t key, void** value);
KVN_API int32_t msthread_data_get_retry(uint32_t key, void** value);
KVN_API int32_t msthread_data_get_retry_raw(uint32_t key, void** value);
KVN_API int32_t msthread_data_set(uint32_t key, void* value);
KVN_API int32_t msthread_data_set_raw(uint32_t key, void* value);

KVN_API int32_t msthread_thread_create(msthread_func fn, void* arg, uint32_t stack_size, int32_t ignored,
                                       msthread_handle* handle);
KVN_API int32_t msthread_thread_join(msthread_handle handle);
KVN_API int32_t msthread_alive(msthread_handle handle);
KVN_API uint64_t msthread_id_get(void);
KVN_API int32_t msthread_debug_new_entry(void);
KVN_API int32_t msthread_debug_update(void);
KVN_API int32_t msthread_debug_delete_entry(void);
KVN_API void msthread_debug_snapshot(void);

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* The two process-wide locks made at load: the init/end lock and the task-key lock. */
msthread_mutex* msthread_initend_lock(void);
msthread_mutex* msthread_taskkey_lock(void);
/* Nonzero while the bypass switch is on. */
int32_t msthread_bypassed(void);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
