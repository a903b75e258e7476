/* The thread block: a thread's own state once it has started through the cascade, its
 * slots and the calls that reach it (made by msbasic). Apart from msbasic.h so that a
 * module that only needs its thread's block does not include the start-up cascade. */
#pragma once
#include "base.h"

KVN_BEGIN_DECLS

#define MSBASIC_WSS_MAGIC 0x199DFF99u

struct mstask_rec;

/* The main function a program or library starts the cascade with; the block keeps the one
 * its thread started for. */
typedef int32_t (*msbasic_main_fn)(void);

typedef struct msbasic_wss {
  uint32_t magic;
  struct mstask_rec* task;
  msbasic_main_fn init_token;
  uint32_t* counters;
  void* slots[16];
} msbasic_wss;

/* The slots the runtime's own modules keep: the thread's connection and its error stack. */
#define MSBASIC_SLOT_CONN 12
#define MSBASIC_SLOT_ERROR 13

/* The calling thread's slots, starting the thread through the cascade when it has no block
 * yet; NULL when that fails. */
KVN_API void** msbasic_get_thread_wss(void);
/* The calling thread's slots, or NULL when it has no block (never starts it). */
KVN_API void** msbasic_get_thread_wss_only(void);
/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* The calling thread's block, or NULL. */
msbasic_wss* msbasic_wss_only(void);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
