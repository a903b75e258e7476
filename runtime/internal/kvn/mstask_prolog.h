/* The task prolog answered inline on the driver's hot path. Inside the kit only: it reads
 * the runtime's task key word (mstask.h), which no library exports, so it is not installed. */
#pragma once
#include "kvn/mstask.h"

KVN_BEGIN_DECLS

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

KVN_END_DECLS
