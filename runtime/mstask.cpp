/* Tasks and the current-task pointer. A thread knows its task through one thread-local
 * value (the task key): null, a task record, or a thread block made by the cascade.
 * The key's destructor stands for the thread-detach notice of a loaded library. */
#include "kvn/mstask.h"

#include <pthread.h>

#include <atomic>

#include "kvn/msbasic_start.h"
#include "kvn/msthread.h"

// Holds the pthread key number once ensure_key has created it, and MSTASK_KEY_UNMADE before then.
uint32_t mstask_task_key = MSTASK_KEY_UNMADE; /* declared extern "C" in mstask.h */

namespace {

/* The key word, reached as an atomic here and by mstask_api_prolog_inline. */
std::atomic_ref<uint32_t> task_key() { return std::atomic_ref<uint32_t>(mstask_task_key); }
// The fallback task that mstask_get_ptr_w_default stores for a thread whose slot is empty.
mstask_rec g_default_task = {MSTASK_MAGIC, nullptr, nullptr, nullptr};

/* A thread that ends while started: end its layers, as a thread detach would. */
void task_key_destructor(void* value) {
  if (mstask_kind(value) != 2) return;
  pthread_key_t k = static_cast<pthread_key_t>(task_key().load());
  // The thread's value is null by the time a destructor runs. It is put back so that
  // mstask_end_thread_win32, which reads it through mstask_get_ptr, sees the thread block. It is
  // cleared afterwards so no further destructor round calls this again.
  pthread_setspecific(k, value);
  mstask_end_thread_win32();
  pthread_setspecific(k, nullptr);
}

// Double-checked creation: a lock-free acquire load, then a recheck under the task-key lock, with
// a release store of the new key. A failed pthread_key_create leaves the word unmade, so a later
// call tries again.
int32_t ensure_key(pthread_key_t* out) {
  uint32_t k = task_key().load(std::memory_order_acquire);
  if (k == MSTASK_KEY_UNMADE) {
    msthread_mutex_lock_raw(msthread_taskkey_lock());
    k = task_key().load(std::memory_order_acquire);
    if (k == MSTASK_KEY_UNMADE) {
      pthread_key_t nk;
      if (pthread_key_create(&nk, task_key_destructor) == 0) {
        k = static_cast<uint32_t>(nk);
        task_key().store(k, std::memory_order_release);
      }
    }
    msthread_mutex_unlock_raw(msthread_taskkey_lock());
    if (k == MSTASK_KEY_UNMADE) return 0;
  }
  *out = static_cast<pthread_key_t>(k);
  return 1;
}

/* The current-task pointer once the key exists, without a call: every driver entry asks. */
inline void* current_ptr() {
  // Once the key exists, reads the slot directly without ensure_key. Until then, mstask_get_ptr
  // creates the key.
  const uint32_t k = task_key().load(std::memory_order_acquire);
  if (k != MSTASK_KEY_UNMADE) return pthread_getspecific(static_cast<pthread_key_t>(k));
  return mstask_get_ptr();
}

}  // namespace

extern "C" {

mstask_rec* mstask_default_task(void) { return &g_default_task; }

int32_t mstask_kind(const void* p) {
  if (!p) return 0;
  // p must point to at least four readable bytes. The first word tells a task record (1) from a
  // thread block (2); anything else is 0.
  uint32_t magic = *static_cast<const uint32_t*>(p);
  if (magic == MSTASK_MAGIC) return 1;
  if (magic == MSBASIC_WSS_MAGIC) return 2;
  return 0;
}

void* mstask_get_ptr(void) {
  pthread_key_t k;
  if (!ensure_key(&k)) return nullptr;
  return pthread_getspecific(k);
}

int32_t mstask_set_ptr(void* p) {
  pthread_key_t k;
  if (!ensure_key(&k)) return 0;
  return pthread_setspecific(k, p) == 0;
}

void* mstask_get_ptr_w_default(void) {
  pthread_key_t k;
  if (!ensure_key(&k)) return nullptr;
  void* p = pthread_getspecific(k);
  if (p) return p;
  // After this, the slot is no longer empty, so mstask_api_set_task and
  // mstask_init_set_task_internal return 0 on this thread.
  if (pthread_setspecific(k, &g_default_task) != 0) return nullptr;
  return &g_default_task;
}

mstask_rec* mstask_api_get_task(void) {
  void* p = mstask_get_ptr_w_default();
  switch (mstask_kind(p)) {
    case 1:
      return static_cast<mstask_rec*>(p);
    case 2:
      // A thread block supplies the task it names.
      return static_cast<msbasic_wss*>(p)->task;
    default:
      return nullptr;
  }
}

int32_t mstask_api_current_task_is_default(void) { return mstask_api_get_task() == &g_default_task; }

int32_t mstask_init_set_task_internal(mstask_rec* task) {
  // Refuses to install when the thread already has any pointer, even the default task.
  if (!task || mstask_get_ptr() != nullptr) return 0;
  task->magic = MSTASK_MAGIC;
  task->application_ws = nullptr;
  task->task_ws = nullptr;
  task->counters = nullptr;
  return mstask_set_ptr(task);
}

int32_t mstask_api_init_set_task(mstask_rec* task) { return mstask_init_set_task_internal(task); }

int32_t mstask_api_set_task(mstask_rec* task) {
  // The record must already carry the magic, as mstask_init_set_task_internal writes it.
  if (!task || task->magic != MSTASK_MAGIC || mstask_get_ptr() != nullptr) return 0;
  return mstask_set_ptr(task);
}

int32_t mstask_api_end_task(mstask_rec* task) {
  if (!task || mstask_get_ptr() != task) return 0;
  return mstask_set_ptr(nullptr);
}

void* mstask_api_get_task_application_ws(void) {
  mstask_rec* t = mstask_api_get_task();
  return t ? t->application_ws : nullptr;
}

int32_t mstask_api_set_task_application_ws(void* p) {
  mstask_rec* t = mstask_api_get_task();
  if (!t) return 0;
  t->application_ws = p;
  return 1;
}

// An empty slot takes the given task. A task record must be that same task, and an uninitialised
// thread block must name it. An initialised block returns 1 only for the same main_fn, without a
// second init.
int32_t mstask_api_prolog(mstask_rec* task, msbasic_main_fn main_fn) {
  void* p;
  if (task) {
    p = current_ptr();
    if (!p) {
      if (!mstask_set_ptr(task)) return 0;
      p = task;
    }
    switch (mstask_kind(p)) {
      case 1:
        if (p != task) return 0;
        break;
      case 2: {
        msbasic_wss* w = static_cast<msbasic_wss*>(p);
        if (w->init_token) return w->init_token == main_fn ? 1 : 0;
        if (w->task != task) return 0;
        break;
      }
      default:
        return 0;
    }
  } else {
    p = mstask_get_ptr_w_default();
    if (mstask_kind(p) == 2) {
      msbasic_wss* w = static_cast<msbasic_wss*>(p);
      if (w->init_token) return w->init_token == main_fn ? 1 : 0;
    }
  }
  if (msbasic_init_main(main_fn)) {
    // Read again because msbasic_init_main may have put a thread block into the slot, and that
    // block then records main_fn as its token.
    p = mstask_get_ptr();
    if (mstask_kind(p) == 2) static_cast<msbasic_wss*>(p)->init_token = main_fn;
    return 1;
  }
  // A failed init is undone only when a task was given.
  if (task) msbasic_end_main(main_fn);
  return 0;
}

int32_t mstask_api_end(void) {
  void* p = mstask_get_ptr();
  if (mstask_kind(p) != 2) return 0;
  msbasic_wss* w = static_cast<msbasic_wss*>(p);
  if (!w->init_token) return 0;
  msbasic_main_fn m = w->init_token;
  // Cleared before msbasic_end_main, so a repeated call finds no token and returns 0.
  w->init_token = nullptr;
  msbasic_end_main(m);
  return 1;
}

void mstask_end_thread_win32(void) {
  if (mstask_kind(mstask_get_ptr()) == 2) msbasic_end_thread();
}

void mstask_tlsfree_thread_task_key(void) {
  // The exchange lets only one caller delete the key. A later ensure_key creates a fresh one.
  uint32_t k = task_key().exchange(MSTASK_KEY_UNMADE);
  if (k != MSTASK_KEY_UNMADE) pthread_key_delete(static_cast<pthread_key_t>(k));
}

}  // extern "C"
