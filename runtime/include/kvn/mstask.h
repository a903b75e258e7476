/* Tasks and the current-task pointer: which client of the runtime a thread works for.
 * A task record is owned by its caller (a program's stack, a driver environment). */
#pragma once
#include "base.h"
#include "msbasic_wss.h"
#include <pthread.h>

KVN_BEGIN_DECLS

#define MSTASK_MAGIC 0x199DEE99u

typedef struct msbasic_task_ws msbasic_task_ws;

typedef struct mstask_rec {
  uint32_t magic;
  void* application_ws;
  msbasic_task_ws* task_ws;
  uint32_t* counters; /* counter array of the init/end cascade */
} mstask_rec;

KVN_API void* mstask_get_ptr(void);
KVN_API int32_t mstask_set_ptr(void* p);
KVN_API void* mstask_get_ptr_w_default(void);
KVN_API mstask_rec* mstask_api_get_task(void);
KVN_API int32_t mstask_api_current_task_is_default(void);
KVN_API int32_t mstask_init_set_task_internal(mstask_rec* task);
KVN_API int32_t mstask_api_init_set_task(mstask_rec* task);
KVN_API int32_t mstask_api_set_task(mstask_rec* task);
KVN_API int32_t mstask_api_end_task(mstask_rec* task);
KVN_API void* mstask_api_get_task_application_ws(void);
KVN_API int32_t mstask_api_set_task_application_ws(void* p);
KVN_API int32_t mstask_api_prolog(mstask_rec* task, msbasic_main_fn main_fn);
KVN_API int32_t mstask_api_end(void);
KVN_API void mstask_end_thread_win32(void);
KVN_API void mstask_tlsfree_thread_task_key(void);

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* The runtime's static default task. */
mstask_rec* mstask_default_task(void);
/* Kind of a current-task pointer: 0 none/unknown, 1 task record, 2 thread block. */
int32_t mstask_kind(const void* p);
/* The thread key of the current-task pointer, MSTASK_KEY_UNMADE until its first use (not
 * exported: the kit's own inline prolog reads it). */
#define MSTASK_KEY_UNMADE 0xFFFFFFFFu
extern uint32_t mstask_task_key;
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
