/* Runtime connection records: per-task lists of hosts for the state of one client
 * connection of a program (first of all its temporary files), the thread's current and PSM
 * connections, and the process-wide parking slot that lets a record outlive its task. */
#pragma once
#include "base.h"
#include "mshandle.h"
#include "msthread.h"

KVN_BEGIN_DECLS

#define MSCONN_MAGIC 0x199DBB99u
#define MSCONN_TMP_FIRST 16384u /* the temporary-file counter cycles through 16384-16432 */
#define MSCONN_TMP_LAST 16432u

/* The temporary-file state of a record: set when a name was handed out. */
typedef struct mstmp_conn_state {
  uint32_t used;
  uint32_t counter;
} mstmp_conn_state;

struct msconn_rec;
typedef void (*msconn_close_fn)(int32_t a, int32_t b, struct msconn_rec* record);
typedef void (*msconn_release_fn)(int32_t a, struct msconn_rec* record);

typedef struct msconn_rec {
  uint32_t magic;
  uint32_t open; /* set by the record's owner, which then also sets both functions */
  mstmp_conn_state* tmp;
  msconn_close_fn close;
  msconn_release_fn release;
  msthread_mutex mutex;
  struct msconn_rec* next;
} msconn_rec;

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* Inside the runtime: removes the record's files (entries of the temporary directory that
 * begin with its prefix and belong to this user; links are removed, never followed), when
 * it was handed a name. The error stack is left as it was. Defined with the temporary
 * names (mstmp.cpp), which are built on the records; declared here for their release. */
void mstmp_remove_files(msconn_rec* record);
#endif /* KVN_KIT_BUILD */

/* A task's list, msconn_task_list, is laid out with the task's workspace (mshandle.h). */

/* A thread's connections, in slot 12 of its thread block. */
typedef struct msconn_thread_rec {
  msconn_rec* current;
  msconn_rec* psm;
} msconn_thread_rec;

/* What msconn_set_conn_thread returns on failure. */
#define MSCONN_FAILED ((msconn_rec*)(intptr_t)-1)

/* The parking slot and its mutex. */
KVN_API extern msconn_rec* ghc;
KVN_API extern msthread_mutex ghcmutex;

/* The layer's part of the runtime's own start and end. */
KVN_API int32_t msconn_init(int32_t level);
KVN_API void msconn_end(int32_t level, int32_t arg);

/* A new record at the head of the current task's list; NULL on failure. */
KVN_API msconn_rec* msconn_alloc(void);
/* mode 0 releases the record without looking at any list; any other mode unlinks it from
 * the current task's list first (16310 and 0 when it is not there), and the task's default
 * and the thread's current and PSM connections let go of it. Releasing removes the
 * record's temporary files. 1 on success. */
KVN_API int32_t msconn_free(msconn_rec* record, int32_t mode);
/* Releases the parked record and empties the slot. */
KVN_API void msconn_free_ghc(void);
/* 1 when record carries the magic and is on the current task's list; else 16310 and 0. */
KVN_API int32_t msconn_check(const msconn_rec* record);
/* The task's default record, and the first record of its list (NULL without a task
 * workspace). */
KVN_API msconn_rec* msconn_get_task(void);
KVN_API msconn_rec* msconn_get_list(void);
/* Detaches and returns the first record of the list that is not the default. */
KVN_API msconn_rec* msconn_get_first(void);
/* The thread's PSM connection when set, else its current one (the task's default when the
 * thread has no thread record). */
KVN_API msconn_rec* msconn_get_thread(void);
/* Makes record the thread's current connection and returns the previous one;
 * MSCONN_FAILED with 16523 (no thread record), 16310 (not a record) or 16533 (a PSM
 * connection is set). */
KVN_API msconn_rec* msconn_set_conn_thread(msconn_rec* record);
/* Sets (NULL clears) the thread's PSM connection; 1, or 0 with 16523. */
KVN_API int32_t msconn_set_conn_psm(msconn_rec* record);
/* Parks record when the slot is empty and record is on the current task's list; 1 or 0. */
KVN_API int32_t msconn_to_ghc(msconn_rec* record);

KVN_END_DECLS
