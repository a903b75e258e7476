/* Handle locks: one mutex per handle, a second one for an environment's connection list
 * and a connection's statement list. Each call looks at the handle's tag; the static
 * fallback handles are never locked, so a try-lock on them reports "not taken". */
#include "locks.h"
#include "records.h"
#include "trace_line.h"

namespace {

// Returns NULL for every static handle, the static descriptor included, and for an unknown tag.
// The lock, try-lock and unlock calls then do nothing; only init and destroy touch the static
// descriptor's mutex.
msthread_mutex* handle_mutex(void* h) {
  if (msdrv_is_static(h)) return nullptr;
  switch (msdrv_tag(h)) {
    case MSDRV_TAG_ENV:
      return &static_cast<msdrv_env*>(h)->mutex;
    case MSDRV_TAG_DBC:
      return &static_cast<msdrv_dbc*>(h)->mutex;
    case MSDRV_TAG_STMT:
      return &static_cast<msdrv_stmt*>(h)->mutex;
    case MSDRV_TAG_DESC:
      return &static_cast<msdrv_desc*>(h)->mutex;
    default:
      return nullptr;
  }
}

// Only environments and connections own a list mutex; statements and descriptors get NULL.
msthread_mutex* list_mutex(void* h) {
  if (msdrv_is_static(h)) return nullptr;
  switch (msdrv_tag(h)) {
    case MSDRV_TAG_ENV:
      return &static_cast<msdrv_env*>(h)->list_mutex;
    case MSDRV_TAG_DBC:
      return &static_cast<msdrv_dbc*>(h)->list_mutex;
    default:
      return nullptr;
  }
}

#if KVN_DRIVER_TRACE
/* The trace line of a lock call (environments are not traced). */
void trace_lock(void* h, const char* verb, int32_t list) {
  // Environments fall through to the default case and print nothing; list is 1 only when tracing a
  // connection's list lock.
  switch (msdrv_tag(h)) {
    case MSDRV_TAG_STMT:
      msdrv_trace(h, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "%s STMT:%p\n", verb, h);
      break;
    case MSDRV_TAG_DBC:
      msdrv_trace(h, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, list ? "%s DBC List:%p\n" : "%s DBC:%p\n", verb, h);
      break;
    case MSDRV_TAG_DESC:
      msdrv_trace(h, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "%s DESC:%p\n", verb, h);
      break;
    default:
      break;
  }
}
// Without KVN_DRIVER_TRACE the macro becomes a no-op, so its arguments are not evaluated.
#define TRACE_LOCK(h, verb, list) trace_lock((h), (verb), (list))
#else
#define TRACE_LOCK(h, verb, list) ((void)0)
#endif

}  // namespace

// Returns 1 when the mutexes are ready, 0 for an untagged handle, an unknown tag or a failed init.
int32_t msdrv_thread_init_mutex(void* h) {
  uint32_t tag = msdrv_tag(h);
  if (!tag) return 0;
  /* The static environment and connection have no mutexes; the static descriptor has. */
  if (msdrv_is_static(h) && tag != MSDRV_TAG_DESC) return 1;
  int32_t rc = 0;
  switch (tag) {
    case MSDRV_TAG_ENV:
    case MSDRV_TAG_DBC: {
      msthread_mutex* m =
          tag == MSDRV_TAG_ENV ? &static_cast<msdrv_env*>(h)->mutex : &static_cast<msdrv_dbc*>(h)->mutex;
      msthread_mutex* l = list_mutex(h);
      MSDRV_TRACE(h, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "msdrv_thread_init_mutex %p\n", h);
      rc = msthread_mutex_init(m);
      // An environment or connection needs both mutexes. If the list mutex fails, the handle mutex
      // already made is destroyed, so a 0 return leaves nothing initialized.
      if (rc && !msthread_mutex_init(l)) {
        msthread_mutex_destroy(m);
        rc = 0;
      }
      break;
    }
    case MSDRV_TAG_STMT:
      MSDRV_TRACE(h, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "msdrv_thread_init_mutex %p\n", h);
      rc = msthread_mutex_init(&static_cast<msdrv_stmt*>(h)->mutex);
      break;
    // Descriptors, the static one included, get a mutex but no trace lines.
    case MSDRV_TAG_DESC:
      rc = msthread_mutex_init(&static_cast<msdrv_desc*>(h)->mutex);
      break;
    default:
      return 0;
  }
  MSDRV_TRACE(h, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "msdrv_thread_init_mutex rt=%d\n", rc);
  return rc;
}

void msdrv_thread_destroy_mutex(void* h) {
  uint32_t tag = msdrv_tag(h);
  if (msdrv_is_static(h) && tag != MSDRV_TAG_DESC) return;
  // The descriptor's mutex is destroyed directly, because handle_mutex returns NULL for the static
  // descriptor and would skip it.
  if (tag == MSDRV_TAG_DESC) {
    msthread_mutex_destroy(&static_cast<msdrv_desc*>(h)->mutex);
    return;
  }
  msthread_mutex* m = handle_mutex(h);
  if (m) msthread_mutex_destroy(m);
  // list_mutex is NULL for a statement, so only its handle mutex is destroyed.
  msthread_mutex* l = list_mutex(h);
  if (l) msthread_mutex_destroy(l);
}

void msdrv_thread_lock_mutex(void* h) {
  msthread_mutex* m = handle_mutex(h);
  if (!m) return;
  TRACE_LOCK(h, "lock", 0);
  msthread_mutex_lock(m);
}

// *taken is 0 both when the handle has no mutex and when the mutex is busy; taken may be NULL.
void msdrv_thread_trylock_mutex(void* h, int32_t* taken) {
  msthread_mutex* m = handle_mutex(h);
  int32_t got = 0;
  if (m) {
    TRACE_LOCK(h, "lock", 0);
    msthread_mutex_trylock(m, &got);
  }
  if (taken) *taken = got;
}

void msdrv_thread_unlock_mutex(void* h) {
  msthread_mutex* m = handle_mutex(h);
  if (!m) return;
  TRACE_LOCK(h, "unlock", 0);
  msthread_mutex_unlock(m);
}

void msdrv_thread_lock_list(void* h) {
  msthread_mutex* l = list_mutex(h);
  if (!l) return;
  TRACE_LOCK(h, "lock", 1);
  msthread_mutex_lock(l);
}

void msdrv_thread_unlock_list(void* h) {
  msthread_mutex* l = list_mutex(h);
  if (!l) return;
  TRACE_LOCK(h, "unlock", 1);
  msthread_mutex_unlock(l);
}

/* Untraced: they stand beside a call's own lock, whose trace lines stay as they were. */
void msdrv_lock_descs(msdrv_desc* a, msdrv_desc* b) {
  // Locks in address order, so two threads locking the same pair with the arguments swapped cannot
  // deadlock.
  if (reinterpret_cast<uintptr_t>(a) > reinterpret_cast<uintptr_t>(b)) {
    msdrv_desc* t = a;
    a = b;
    b = t;
  }
  if (msthread_mutex* m = handle_mutex(a)) msthread_mutex_lock(m);
  // When both arguments are the same descriptor its mutex is taken only once.
  if (b != a)
    if (msthread_mutex* m = handle_mutex(b)) msthread_mutex_lock(m);
}

void msdrv_unlock_descs(msdrv_desc* a, msdrv_desc* b) {
  // Releases b, then a, without the address swap; release order cannot cause a deadlock, and the b
  // != a test matches the lock call.
  if (b != a)
    if (msthread_mutex* m = handle_mutex(b)) msthread_mutex_unlock(m);
  if (msthread_mutex* m = handle_mutex(a)) msthread_mutex_unlock(m);
}
