/* Mutexes (our own, over a futex; plain steps while the process has one thread), thread
 * keys, thread data and threads over pthreads.
 * Every runtime lock goes through here, so the bypass switch can turn all locking off
 * for the end of the process. Runtime mutexes are recursive, like the critical sections
 * the rest of the runtime was designed around. */
#include "kvn/msthread.h"

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <unistd.h>
#include <linux/futex.h>
#include <sys/syscall.h>

#include <atomic>
#include <new>

#include "kvn/msbasic_start.h"
#include "kvn/mserror_post.h"

#if defined(__SANITIZE_THREAD__)
#include <sanitizer/tsan_interface.h>
#endif

uint32_t msthread_bypass_word = 0; /* declared in msthread.h */

namespace {

std::atomic_ref<uint32_t> bypass() { return std::atomic_ref<uint32_t>(msthread_bypass_word); }
msthread_mutex g_initend_lock;
msthread_mutex g_taskkey_lock;
std::atomic<int32_t> g_atfork_registered{0};

/* The mutex's words are plain fields of a C record; every thread reaches them as atomics. */
std::atomic_ref<uint32_t> state_of(msthread_mutex* m) { return std::atomic_ref<uint32_t>(m->state); }
std::atomic_ref<uintptr_t> owner_of(msthread_mutex* m) { return std::atomic_ref<uintptr_t>(m->owner); }

uintptr_t self_id() { return msthread_self_id(); }

void init_free(msthread_mutex* m) {
  m->state = 0;
  m->depth = 0;
  m->owner = 0;
}

/* The thread checker cannot see a lock made of atomics and a futex: each outermost lock,
 * try and unlock tells it, so that it orders the holders and sees lock-order inversions as
 * it does for the C library's mutexes. Nested holds are the owner's business only. */
#if defined(__SANITIZE_THREAD__)
void tsan_pre_lock(msthread_mutex* m, unsigned flags) { __tsan_mutex_pre_lock(m, flags); }
void tsan_post_lock(msthread_mutex* m, unsigned flags) { __tsan_mutex_post_lock(m, flags, 0); }
void tsan_pre_unlock(msthread_mutex* m) { __tsan_mutex_pre_unlock(m, 0); }
void tsan_post_unlock(msthread_mutex* m) { __tsan_mutex_post_unlock(m, 0); }
void tsan_create(msthread_mutex* m) { __tsan_mutex_create(m, 0); }
void tsan_destroy(msthread_mutex* m) { __tsan_mutex_destroy(m, 0); }
constexpr unsigned kTsanTry = __tsan_mutex_try_lock;
constexpr unsigned kTsanTryFailed = __tsan_mutex_try_lock | __tsan_mutex_try_lock_failed;
#else
void tsan_pre_lock(msthread_mutex*, unsigned) {}
void tsan_post_lock(msthread_mutex*, unsigned) {}
void tsan_pre_unlock(msthread_mutex*) {}
void tsan_post_unlock(msthread_mutex*) {}
void tsan_create(msthread_mutex*) {}
void tsan_destroy(msthread_mutex*) {}
constexpr unsigned kTsanTry = 0;
constexpr unsigned kTsanTryFailed = 0;
#endif

long futex(uint32_t* word, int op, uint32_t value) { return syscall(SYS_futex, word, op, value, nullptr, nullptr, 0); }

/* Only the owner finds its own id in owner (it wrote it), so a relaxed read answers whether
 * this thread holds the mutex. A contended lock marks the word 2 so that the unlock wakes. */
[[gnu::always_inline]] inline void lock_held(msthread_mutex* m) {
  if (msthread_mutex_take_plain(m)) return;
  const uintptr_t self = self_id();
  if (owner_of(m).load(std::memory_order_relaxed) == self) {
    m->depth++;
    return;
  }
  tsan_pre_lock(m, 0);
  auto state = state_of(m);
  uint32_t expected = 0;
  if (!state.compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    while (state.exchange(2, std::memory_order_acquire) != 0) futex(&m->state, FUTEX_WAIT_PRIVATE, 2);
  }
  owner_of(m).store(self, std::memory_order_relaxed);
  m->depth = 1;
  tsan_post_lock(m, 0);
}

bool try_held(msthread_mutex* m) {
  const uintptr_t self = self_id();
  if (owner_of(m).load(std::memory_order_relaxed) == self) {
    m->depth++;
    return true;
  }
  tsan_pre_lock(m, kTsanTry);
  uint32_t expected = 0;
  if (!state_of(m).compare_exchange_strong(expected, 1, std::memory_order_acquire, std::memory_order_relaxed)) {
    tsan_post_lock(m, kTsanTryFailed);
    return false;
  }
  owner_of(m).store(self, std::memory_order_relaxed);
  m->depth = 1;
  tsan_post_lock(m, kTsanTry);
  return true;
}

/* An unlock by a thread that does not hold the mutex changes nothing, as with an error
 * checking mutex of the C library. */
[[gnu::always_inline]] inline void unlock_held(msthread_mutex* m) {
  if (msthread_mutex_give_plain(m)) return;
  if (owner_of(m).load(std::memory_order_relaxed) != self_id()) return;
  if (--m->depth) return;
  tsan_pre_unlock(m);
  owner_of(m).store(0, std::memory_order_relaxed);
  const bool waiter = state_of(m).exchange(0, std::memory_order_release) == 2;
  tsan_post_unlock(m);
  if (waiter) futex(&m->state, FUTEX_WAKE_PRIVATE, 1);
}

/* fork() while another thread holds a runtime lock would leave the child's copy locked
 * for ever: take both process-wide locks around fork and make them free again in the child
 * (an unlock there would do nothing: the child's thread is not the owner). */
void atfork_prepare() {
  if (g_initend_lock.inited) lock_held(&g_initend_lock);
  if (g_taskkey_lock.inited) lock_held(&g_taskkey_lock);
}
void atfork_parent() {
  if (g_taskkey_lock.inited) unlock_held(&g_taskkey_lock);
  if (g_initend_lock.inited) unlock_held(&g_initend_lock);
}
void atfork_child() {
  for (msthread_mutex* m : {&g_taskkey_lock, &g_initend_lock}) {
    init_free(m);
    if (m->inited) {
      /* The thread checker still has the parent's hold on record: a fresh mutex for it too. */
      tsan_destroy(m);
      tsan_create(m);
    }
  }
}

struct thread_rec {
  pthread_t tid;
  msthread_func fn;
  void* arg;
  std::atomic<int32_t> done;
  uint32_t exit_code;
  int32_t self_free; /* no handle was asked for: the thread frees its own record */
};

void* thread_start(void* p) {
  thread_rec* r = static_cast<thread_rec*>(p);
  uint32_t code = r->fn(r->arg);
  if (r->self_free) {
    free(r);
    return nullptr;
  }
  r->exit_code = code;
  r->done.store(1);
  return nullptr;
}

}  // namespace

extern "C" {

msthread_mutex* msthread_initend_lock(void) { return &g_initend_lock; }
msthread_mutex* msthread_taskkey_lock(void) { return &g_taskkey_lock; }
int32_t msthread_bypassed(void) { return bypass().load(std::memory_order_relaxed) != 0; }

int32_t msthread_mutex_init_raw(msthread_mutex* m) {
  if (!m) return 0;
  init_free(m);
  m->inited = 1;
  tsan_create(m);
  return 1;
}

int32_t msthread_mutex_init(msthread_mutex* m) {
  if (!m) {
    mserror_seterr_os(EINVAL);
    mserror_seterr(16513, 0);
    return 0;
  }
  return msthread_mutex_init_raw(m);
}

int32_t msthread_mutex_lock_raw(msthread_mutex* m) {
  if (!msthread_bypassed() && m && m->inited) lock_held(m);
  return 1;
}
int32_t msthread_mutex_lock(msthread_mutex* m) { return msthread_mutex_lock_raw(m); }

int32_t msthread_mutex_trylock_raw(msthread_mutex* m, int32_t* got) {
  if (msthread_bypassed() || !m || !m->inited) {
    if (got) *got = 1;
    return 1;
  }
  const bool held = try_held(m);
  if (got) *got = held ? 1 : 0;
  return 1;
}
int32_t msthread_mutex_trylock(msthread_mutex* m, int32_t* got) { return msthread_mutex_trylock_raw(m, got); }

int32_t msthread_mutex_unlock_raw(msthread_mutex* m) {
  if (!msthread_bypassed() && m && m->inited) unlock_held(m);
  return 1;
}
int32_t msthread_mutex_unlock(msthread_mutex* m) { return msthread_mutex_unlock_raw(m); }

/* A mutex still held (possible after the bypass switched locking off) is only forgotten. */
int32_t msthread_mutex_destroy_raw(msthread_mutex* m) {
  if (m) {
    if (m->inited) tsan_destroy(m);
    m->inited = 0;
  }
  return 1;
}
int32_t msthread_mutex_destroy(msthread_mutex* m) { return msthread_mutex_destroy_raw(m); }

void msthread_mutex_bypass(int32_t on) { bypass().store(on ? 1u : 0u); }

int32_t msthread_initmutex_init(void) {
  int32_t ok = msthread_mutex_init_raw(&g_initend_lock);
  ok = msthread_mutex_init_raw(&g_taskkey_lock) && ok;
  int32_t expected = 0;
  if (ok && g_atfork_registered.compare_exchange_strong(expected, 1))
    pthread_atfork(atfork_prepare, atfork_parent, atfork_child);
  return ok;
}

int32_t msthread_initmutex_destroy(void) {
  msthread_mutex_destroy_raw(&g_taskkey_lock);
  msthread_mutex_destroy_raw(&g_initend_lock);
  return 1;
}

/* Thread keys: a key is the pthread key number; 0xFFFFFFFE and above are invalid. */

int32_t msthread_key_create_raw(uint32_t* key) {
  pthread_key_t k;
  if (!key || pthread_key_create(&k, nullptr) != 0) return 0;
  *key = static_cast<uint32_t>(k);
  return 1;
}

int32_t msthread_key_create(uint32_t* key) {
  pthread_key_t k;
  int rc = key ? pthread_key_create(&k, nullptr) : EINVAL;
  if (rc != 0) {
    mserror_seterr_os(rc);
    mserror_seterr(16402, 0);
    return 0;
  }
  *key = static_cast<uint32_t>(k);
  return 1;
}

int32_t msthread_key_delete_raw(uint32_t key) {
  if (key >= MSTHREAD_KEY_INVALID) return 0;
  return pthread_key_delete(static_cast<pthread_key_t>(key)) == 0;
}

int32_t msthread_key_delete(uint32_t key) {
  int rc = key >= MSTHREAD_KEY_INVALID ? EINVAL : pthread_key_delete(static_cast<pthread_key_t>(key));
  if (rc != 0) {
    mserror_seterr_os(rc);
    mserror_seterr(16403, 0);
    return 0;
  }
  return 1;
}

int32_t msthread_data_get_raw(uint32_t key, void** value) {
  if (key >= MSTHREAD_KEY_INVALID || !value) return 0;
  *value = pthread_getspecific(static_cast<pthread_key_t>(key));
  return *value != nullptr;
}

int32_t msthread_data_get(uint32_t key, void** value) {
  if (key >= MSTHREAD_KEY_INVALID || !value) {
    mserror_reset_seterr(16401, 0);
    return 0;
  }
  *value = pthread_getspecific(static_cast<pthread_key_t>(key));
  if (!*value) {
    mserror_reset_seterr(16404, 0);
    return 0;
  }
  return 1;
}

int32_t msthread_data_get_retry_raw(uint32_t key, void** value) {
  if (msthread_data_get_raw(key, value)) return 1;
  if (key >= MSTHREAD_KEY_INVALID || !value) return 0;
  msbasic_init_thread();
  return msthread_data_get_raw(key, value);
}

int32_t msthread_data_get_retry(uint32_t key, void** value) {
  if (key >= MSTHREAD_KEY_INVALID || !value) return msthread_data_get(key, value);
  if (pthread_getspecific(static_cast<pthread_key_t>(key)) == nullptr) msbasic_init_thread();
  return msthread_data_get(key, value);
}

int32_t msthread_data_set_raw(uint32_t key, void* value) {
  if (key >= MSTHREAD_KEY_INVALID) return 0;
  return pthread_setspecific(static_cast<pthread_key_t>(key), value) == 0;
}

int32_t msthread_data_set(uint32_t key, void* value) {
  if (key >= MSTHREAD_KEY_INVALID) {
    mserror_reset_seterr(16401, 0);
    return 0;
  }
  int rc = pthread_setspecific(static_cast<pthread_key_t>(key), value);
  if (rc != 0) {
    mserror_seterr_os(rc);
    mserror_seterr(16405, 0);
    return 0;
  }
  return 1;
}

/* Threads. The record lives on the C library's heap: the thread may outlive every
 * runtime start. */

int32_t msthread_thread_create(msthread_func fn, void* arg, uint32_t stack_size, int32_t ignored,
                               msthread_handle* handle) {
  (void)ignored;
  if (!fn) return 0;
  thread_rec* r = static_cast<thread_rec*>(calloc(1, sizeof(thread_rec)));
  if (!r) return 0;
  new (&r->done) std::atomic<int32_t>(0);
  r->fn = fn;
  r->arg = arg;
  r->self_free = handle ? 0 : 1;
  pthread_attr_t a;
  pthread_attr_init(&a);
  if (stack_size >= static_cast<uint32_t>(PTHREAD_STACK_MIN)) pthread_attr_setstacksize(&a, stack_size);
  pthread_t tid;
  int rc = pthread_create(&tid, &a, thread_start, r);
  pthread_attr_destroy(&a);
  if (rc != 0) {
    free(r);
    return 0;
  }
  if (handle) {
    r->tid = tid;
    *handle = reinterpret_cast<msthread_handle>(r);
  } else {
    pthread_detach(tid);
  }
  return 1;
}

int32_t msthread_thread_join(msthread_handle handle) {
  thread_rec* r = reinterpret_cast<thread_rec*>(handle);
  if (!r) return 0;
  int rc = pthread_join(r->tid, nullptr);
  free(r);
  return rc == 0;
}

int32_t msthread_alive(msthread_handle handle) {
  thread_rec* r = reinterpret_cast<thread_rec*>(handle);
  if (!r) return 0;
  /* A finished thread whose exit code is the "still active" code reads as alive. */
  if (!r->done.load()) return 1;
  return r->exit_code == MSTHREAD_STILL_ACTIVE;
}

uint64_t msthread_id_get(void) { return static_cast<uint64_t>(syscall(SYS_gettid)); }

int32_t msthread_debug_new_entry(void) { return 1; }
int32_t msthread_debug_update(void) { return 1; }
int32_t msthread_debug_delete_entry(void) { return 1; }
void msthread_debug_snapshot(void) {}

}  // extern "C"
