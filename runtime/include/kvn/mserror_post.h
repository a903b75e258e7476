/* Posting on the calling thread's error stack: a frame's id and arguments, the OS cause,
 * emptying the stack, and the cleanup bracket whose posts are dropped at its end. Apart from
 * mserror.h so that the modules the stack is built on (the heap, mutexes) can post. */
#pragma once
#include "base.h"

KVN_BEGIN_DECLS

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
/* Opens a bracket (the stack's floor raised to its top) and gives the old floor to close
 * it with: the close drops every frame posted in between. */
KVN_API int32_t mserror_cleanup_save(void);
KVN_API void mserror_cleanup_restore(int32_t old_floor);

KVN_END_DECLS
