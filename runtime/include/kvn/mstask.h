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

/* The thread key of the current-task pointer, MSTASK_KEY_UNMADE until its first use. */
#define MSTASK_KEY_UNMADE 0xFFFFFFFFu
extern uint32_t mstask_task_key;

/* mstask_api_prolog on a hot path (every driver entry): a thread already started for main_fn
 * is answered inline, as the call answers it; anything else goes through the call. */
static inline int32_t mstask_api_prolog_inline(mstask_rec* task, msbasic_main_fn main_fn) {
  const uint32_t k = __atomic_load_n(&mstask_task_key, __ATOMIC_ACQUIRE);
  if (task && k != MSTASK_KEY_UNMADE) {
    const msbasic_wss* w = (const msbasic_wss*)pthread_getspecific((pthread_key_t)k);
    if (w && w->magic == MSBASIC_WSS_MAGIC && w->init_token == main_fn) return 1;
  }
  return mstask_api_prolog(task, main_fn);
}

/* The runtime's static default task. */
mstask_rec* mstask_default_task(void);
/* Kind of a current-task pointer: 0 none/unknown, 1 task record, 2 thread block. */
int32_t mstask_kind(const void* p);

KVN_END_DECLS
