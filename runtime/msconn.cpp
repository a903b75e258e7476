/* Runtime connection records: each task keeps a list with a default record, each thread a
 * current (and optionally a PSM) connection, and one record may be parked process-wide to
 * become the default of the next task that starts. Releasing a record removes its
 * temporary files. Used by the tool-support layer, which names its files after them. */
#include "kvn/msconn.h"

#include <string.h>

#include "kvn/msbasic_wss.h"
#include "kvn/mserror.h"
#include "kvn/mshandle.h"
#include "kvn/mssp.h"

// The parked record. msconn_to_ghc or a level-2 end puts a record here, and init_task takes it as
// the next task's default. Once g_ghc_made is set, ghcmutex guards it.
msconn_rec* ghc = nullptr;
msthread_mutex ghcmutex;

namespace {

// Nonzero from a level-1 init until a level-1 end. While it is zero, callers pass a null mutex to
// their slot guard and msconn_to_ghc refuses.
int32_t g_ghc_made;

/* The slot's mutex is always taken before a list's mutex. */
struct locked {
  // A null mutex makes the guard do nothing, so callers can take the slot lock only when it
  // exists.
  explicit locked(msthread_mutex* m) : m_(m) {
    if (m_) msthread_mutex_lock(m_);
  }
  ~locked() {
    if (m_) msthread_mutex_unlock(m_);
  }
  msthread_mutex* m_;
};

// Null until init_task sets made and again after msconn_end, so the public calls fail or return
// null outside a task.
msconn_task_list* task_list() {
  msbasic_task_ws* ws = mshandle_task_ws();
  return ws && ws->conn.made ? &ws->conn : nullptr;
}

msconn_thread_rec* thread_rec() {
  void** slots = msbasic_get_thread_wss_only();
  return slots ? static_cast<msconn_thread_rec*>(slots[MSBASIC_SLOT_CONN]) : nullptr;
}

bool is_rec(const msconn_rec* r) { return r && r->magic == MSCONN_MAGIC; }

// The magic is set last, so is_rec accepts only a record whose tmp state and mutex were both made.
msconn_rec* rec_new() {
  msconn_rec* r = static_cast<msconn_rec*>(mssp_get(sizeof(msconn_rec)));
  if (!r) return nullptr;
  memset(r, 0, sizeof *r);
  r->tmp = static_cast<mstmp_conn_state*>(mssp_get(sizeof(mstmp_conn_state)));
  if (!r->tmp || !msthread_mutex_init(&r->mutex)) {
    mssp_free(r->tmp);
    mssp_free(r);
    return nullptr;
  }
  r->tmp->used = 0;
  r->tmp->counter = MSCONN_TMP_FIRST;
  r->magic = MSCONN_MAGIC;
  return r;
}

// The temporary files are removed while r and its tmp state are still allocated.
void rec_release(msconn_rec* r) {
  mstmp_remove_files(r);
  mssp_free(r->tmp);
  r->tmp = nullptr;
  msthread_mutex_destroy(&r->mutex);
  r->magic = 0;
  mssp_free(r);
}

// Walking a pointer to each link removes the head and inner nodes the same way. The caller holds
// list->mutex.
bool unlink_locked(msconn_task_list* list, msconn_rec* r) {
  for (msconn_rec** pp = &list->first; *pp; pp = &(*pp)->next) {
    if (*pp == r) {
      *pp = r->next;
      r->next = nullptr;
      return true;
    }
  }
  return false;
}

bool on_list_locked(const msconn_task_list* list, const msconn_rec* r) {
  for (const msconn_rec* p = list->first; p; p = p->next)
    if (p == r) return true;
  return false;
}

/* The task's default and the calling thread's connections let go of r. */
void let_go(msconn_task_list* list, msconn_rec* r) {
  if (list->dflt == r) list->dflt = nullptr;
  msconn_thread_rec* th = thread_rec();
  if (!th) return;
  if (th->current == r) th->current = list->dflt;
  if (th->psm == r) th->psm = nullptr;
}

// A new thread record starts with no PSM. An existing one keeps its PSM, and only current is
// replaced.
bool make_thread_rec(msconn_rec* current) {
  void** slots = msbasic_get_thread_wss_only();
  if (!slots) return false;
  msconn_thread_rec* th = static_cast<msconn_thread_rec*>(slots[MSBASIC_SLOT_CONN]);
  if (!th) {
    th = static_cast<msconn_thread_rec*>(mssp_get(sizeof(msconn_thread_rec)));
    if (!th) return false;
    th->psm = nullptr;
    slots[MSBASIC_SLOT_CONN] = th;
  }
  th->current = current;
  return true;
}

void free_thread_rec() {
  void** slots = msbasic_get_thread_wss_only();
  if (!slots) return;
  mssp_free(slots[MSBASIC_SLOT_CONN]);
  slots[MSBASIC_SLOT_CONN] = nullptr;
}

// The slot lock is taken before the list lock. On any failure the list is undone and r is
// released, even a record taken from ghc.
int32_t init_task(int32_t level) {
  msbasic_task_ws* ws = mshandle_task_ws();
  if (!ws) return 0;
  msconn_task_list* list = &ws->conn;
  if (!msthread_mutex_init(&list->mutex)) return 0;
  list->made = 1;
  msconn_rec* r = nullptr;
  {
    locked slot(g_ghc_made ? &ghcmutex : nullptr);
    locked lk(&list->mutex);
    if (ghc) {
      r = ghc; /* the parked record becomes this task's default */
      ghc = nullptr;
    } else {
      r = rec_new();
    }
    if (r) {
      r->next = nullptr;
      list->first = list->dflt = r;
    }
  }
  if (r && make_thread_rec(r)) return 1;
  if (r) rec_release(r);
  list->first = list->dflt = nullptr;
  msthread_mutex_destroy(&list->mutex);
  list->made = 0;
  (void)level;
  return 0;
}

}  // namespace

extern "C" {

int32_t msconn_init(int32_t level) {
  // Thread start: a thread that already has a record keeps it, otherwise current starts as the
  // task's default.
  if (level == 3) return thread_rec() || make_thread_rec(msconn_get_task()) ? 1 : 0;
  // Process start also makes the parked-record mutex, then falls through to the task's own init.
  if (level == 1) {
    ghc = nullptr;
    if (!msthread_mutex_init(&ghcmutex)) return 0;
    g_ghc_made = 1;
  }
  return init_task(level);
}

void msconn_end(int32_t level, int32_t arg) {
  (void)arg;
  // Every level drops the calling thread's record.
  free_thread_rec();
  if (level == 1 && g_ghc_made) {
    msconn_free_ghc();
    msthread_mutex_destroy(&ghcmutex);
    g_ghc_made = 0;
  }
  if (level == 3) return;
  msconn_task_list* list = task_list();
  if (!list) return;
  {
    // The slot is locked only at level 2, the one level that may park a record.
    locked slot(level == 2 && g_ghc_made ? &ghcmutex : nullptr);
    locked lk(&list->mutex);
    for (msconn_rec* r = list->first; r;) {
      msconn_rec* next = r->next;
      bool parked = false;
      if (r->open) {
        // Only the first open record found is parked while ghc is empty. For example, with open
        // records a, b and c, a is parked, and b and c are closed with (1, 0, r), released and
        // freed.
        if (level == 2 && g_ghc_made && !ghc) {
          r->next = nullptr;
          ghc = r;
          parked = true;
        } else {
          // The close callback's second argument is 1 only at a level-1 end.
          if (r->close) r->close(1, level == 1 ? 1 : 0, r);
          if (r->release) r->release(1, r);
        }
      }
      if (!parked) rec_release(r);
      r = next;
    }
    list->first = list->dflt = nullptr;
  }
  msthread_mutex_destroy(&list->mutex);
  list->made = 0;
}

// New records go on the head, so the list runs newest first and init_task's default sits last.
msconn_rec* msconn_alloc(void) {
  msconn_task_list* list = task_list();
  if (!list) {
    mserror_reset_seterr(16523, 0);
    return nullptr;
  }
  msconn_rec* r = rec_new();
  if (!r) return nullptr;
  locked lk(&list->mutex);
  r->next = list->first;
  list->first = r;
  return r;
}

// Mode 0 releases without looking at the list. Any other mode unlinks the record under the lock
// and fails with 16310 when it is not on this task's list.
int32_t msconn_free(msconn_rec* record, int32_t mode) {
  if (!is_rec(record)) {
    mserror_reset_seterr(16310, 0);
    return 0;
  }
  if (mode != 0) {
    msconn_task_list* list = task_list();
    bool found = false;
    if (list) {
      locked lk(&list->mutex);
      found = unlink_locked(list, record);
      if (found) let_go(list, record);
    }
    if (!found) {
      mserror_reset_seterr(16310, 0);
      return 0;
    }
  }
  rec_release(record);
  return 1;
}

// The record is taken under the lock but released outside it, so file removal runs without
// ghcmutex held.
void msconn_free_ghc(void) {
  msconn_rec* r;
  {
    locked slot(g_ghc_made ? &ghcmutex : nullptr);
    r = ghc;
    ghc = nullptr;
  }
  if (r) rec_release(r);
}

int32_t msconn_check(const msconn_rec* record) {
  bool ok = false;
  msconn_task_list* list = task_list();
  if (is_rec(record) && list) {
    locked lk(&list->mutex);
    ok = on_list_locked(list, record);
  }
  if (!ok) mserror_reset_seterr(16310, 0);
  return ok ? 1 : 0;
}

msconn_rec* msconn_get_task(void) {
  msconn_task_list* list = task_list();
  return list ? list->dflt : nullptr;
}

msconn_rec* msconn_get_list(void) {
  msconn_task_list* list = task_list();
  return list ? list->first : nullptr;
}

// Detaches the first record that is not the default and gives it to the caller. It returns null
// when only the default is left. It returns right after unlinking, so the loop never steps through
// the detached record.
msconn_rec* msconn_get_first(void) {
  msconn_task_list* list = task_list();
  if (!list) return nullptr;
  locked lk(&list->mutex);
  for (msconn_rec* r = list->first; r; r = r->next) {
    if (r == list->dflt) continue;
    unlink_locked(list, r);
    let_go(list, r);
    return r;
  }
  return nullptr;
}

// A PSM connection overrides current.
msconn_rec* msconn_get_thread(void) {
  msconn_thread_rec* th = thread_rec();
  if (!th) return msconn_get_task();
  return th->psm ? th->psm : th->current;
}

// Refused while a PSM connection is set. The previous current, which may be null, is returned, so
// failure uses MSCONN_FAILED.
msconn_rec* msconn_set_conn_thread(msconn_rec* record) {
  msconn_thread_rec* th = thread_rec();
  if (!th) {
    mserror_reset_seterr(16523, 0);
    return MSCONN_FAILED;
  }
  if (!is_rec(record)) {
    mserror_reset_seterr(16310, 0);
    return MSCONN_FAILED;
  }
  if (th->psm) {
    mserror_reset_seterr(16533, 0);
    return MSCONN_FAILED;
  }
  msconn_rec* prev = th->current;
  th->current = record;
  return prev;
}

// The record is not checked, and null clears the PSM override.
int32_t msconn_set_conn_psm(msconn_rec* record) {
  msconn_thread_rec* th = thread_rec();
  if (!th) {
    mserror_reset_seterr(16523, 0);
    return 0;
  }
  th->psm = record;
  return 1;
}

// Fails when a record is already parked. The record leaves the task list, so msconn_end will not
// free it.
int32_t msconn_to_ghc(msconn_rec* record) {
  if (!g_ghc_made || !is_rec(record)) return 0;
  msconn_task_list* list = task_list();
  if (!list) return 0;
  locked slot(&ghcmutex);
  if (ghc) return 0;
  locked lk(&list->mutex);
  if (!unlink_locked(list, record)) return 0;
  let_go(list, record);
  ghc = record;
  return 1;
}

}  // extern "C"
