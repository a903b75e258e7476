/* The calling thread's error stack: numbered frames with up to nine integer or string
 * arguments, the most general message on top and the OS cause at the bottom. */
#pragma once
#include "base.h"
#include "mserror_post.h"

KVN_BEGIN_DECLS

#define MSERROR_MAX_ARGS 9

typedef struct mserror_stack {
  int64_t* words;
  int32_t top;
  int32_t capacity;
  char* pool;
  int32_t pool_used;
  int32_t pool_capacity;
  int32_t floor;
  void* var_slots[2];
} mserror_stack;

/* A frame as read back: id, argument count, string bits and argument values
 * (string arguments as addresses in the pool). */
typedef struct mserror_frame {
  int32_t id;
  int32_t nargs;
  uint32_t string_bits;
  int64_t args[MSERROR_MAX_ARGS];
} mserror_frame;

KVN_API int32_t mserror_geterr_id(void);
KVN_API void* mserror_geterr_stack(void);
KVN_API int32_t mserror_geterr_arg(int64_t* out, int32_t i);
KVN_API char* mserror_geterr_argbuf(void);
KVN_API void mserror_pop(void);
KVN_API void mserror_stack_save(int32_t* top, int32_t* pool_used);
KVN_API void mserror_stack_restore(int32_t top, int32_t pool_used);
KVN_API void** mserror_get_var_slot(int32_t i);

/* The pair of pointers in slot 13 of a thread block. */
typedef struct mserror_slot_pair {
  mserror_stack* stack;
  void* ring;
} mserror_slot_pair;

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* Inside the runtime: the calling thread's stack (NULL without one), its creation and
 * release by the cascade, and a read of the top frame. */
mserror_stack* mserror_thread_stack(void);
int32_t mserror_stack_create(void);
void mserror_stack_free(void);
int32_t mserror_top_frame(mserror_frame* out);
/* Text of an OS error number into buf (always terminated). */
void mserror_os_text(int32_t oserr, char* buf, int32_t size);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
