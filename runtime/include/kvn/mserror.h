/* The calling thread's error stack: numbered frames with up to nine integer or string
 * arguments, the most general message on top and the OS cause at the bottom. */
#pragma once
#include "base.h"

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

KVN_API void mserror_seterr(int32_t id, int32_t nargs);
KVN_API void mserror_setarg(int64_t value, int32_t i);
KVN_API void mserror_setarg_str(const char* str, int32_t i);
KVN_API void mserror_reset(void);
KVN_API void mserror_reset_seterr(int32_t id, int32_t nargs);
KVN_API void mserror_seterr_1arg(int32_t id, int64_t a0);
KVN_API void mserror_seterr_2arg(int32_t id, int64_t a0, int64_t a1);
KVN_API void mserror_seterr_1arg_str(int32_t id, const char* a0);
KVN_API void mserror_seterr_2arg_str(int32_t id, const char* a0, const char* a1);
KVN_API void mserror_seterr_3arg_str(int32_t id, const char* a0, const char* a1, const char* a2);
KVN_API void mserror_reset_seterr_1arg(int32_t id, int64_t a0);
KVN_API void mserror_reset_seterr_1arg_str(int32_t id, const char* a0);
KVN_API void mserror_reset_seterr_2arg_str(int32_t id, const char* a0, const char* a1);
KVN_API void mserror_reset_seterr_3arg_str(int32_t id, const char* a0, const char* a1, const char* a2);
KVN_API void mserror_reset_seterr_4arg_str(int32_t id, const char* a0, const char* a1, const char* a2, const char* a3);
KVN_API void mserror_seterr_os(int32_t oserr);
KVN_API void mserror_seterr_os_geterror(void);
KVN_API int32_t mserror_geterr_id(void);
KVN_API void* mserror_geterr_stack(void);
KVN_API int32_t mserror_geterr_arg(int64_t* out, int32_t i);
KVN_API char* mserror_geterr_argbuf(void);
KVN_API void mserror_pop(void);
KVN_API void mserror_stack_save(int32_t* top, int32_t* pool_used);
KVN_API void mserror_stack_restore(int32_t top, int32_t pool_used);
KVN_API int32_t mserror_cleanup_save(void);
KVN_API void mserror_cleanup_restore(int32_t old_floor);
KVN_API void** mserror_get_var_slot(int32_t i);

/* The pair of pointers in slot 13 of a thread block. */
typedef struct mserror_slot_pair {
  mserror_stack* stack;
  void* ring;
} mserror_slot_pair;

/* Inside the runtime: the calling thread's stack (NULL without one), its creation and
 * release by the cascade, and a read of the top frame. */
mserror_stack* mserror_thread_stack(void);
int32_t mserror_stack_create(void);
void mserror_stack_free(void);
int32_t mserror_top_frame(mserror_frame* out);
/* Text of an OS error number into buf (always terminated). */
void mserror_os_text(int32_t oserr, char* buf, int32_t size);

KVN_END_DECLS
