/* The OS layer with error reporting: each call runs its msos_ counterpart and, on failure,
 * pushes the OS cause (16151) and its own numbered message; results are unchanged.
 * Socket wrappers of this family come with the socket layer. */
#pragma once
#include "base.h"

KVN_BEGIN_DECLS

/* C library heap: 16497, 16154. */
KVN_API void* mseos_malloc(size_t size);
KVN_API void* mseos_realloc(void* block, size_t size);
/* Page-aligned read-write memory straight from the system: 16500; free: 1, or 0 with 16511. */
KVN_API void* mseos_bigmem_alloc(size_t size);
KVN_API int32_t mseos_bigmem_free(void* address);

/* 0, or -1 with 16489, 16490, 16477 or 16475 and the path(s). */
KVN_API int32_t mseos_mkdir(const char* path);
KVN_API int32_t mseos_rmdir(const char* path);
KVN_API int32_t mseos_unlink(const char* path);
KVN_API int32_t mseos_rename(const char* from, const char* to);

/* -1 with 16470 (create-new, create-always) or 16473 (other dispositions). */
KVN_API int64_t mseos_createfile(const char* path, uint32_t access, uint32_t disposition, uint32_t flags,
                                 uint32_t mode);
/* 0 with the stack replaced by 16516 alone. */
KVN_API int32_t mseos_readfile(int64_t handle, void* buffer, uint32_t n, uint32_t* done);
/* 0 with 16478. */
KVN_API int32_t mseos_writefile(int64_t handle, const void* buffer, uint32_t n, uint32_t* done);
/* -1 with 16472. */
KVN_API int64_t mseos_setfilepointer(int64_t handle, int64_t offset, int32_t method);
/* 0 with 16536. */
KVN_API int32_t mseos_setendoffile(int64_t handle);
/* 1, or 0 with 16469. */
KVN_API int32_t mseos_closehandle(int64_t handle);
/* 0 with 16493 for a bad descriptor, else 16492. */
KVN_API int32_t mseos_set_handleinformation(int64_t handle, uint32_t mask, uint32_t flags);
/* -1 / 0 with the OS cause only. */
KVN_API int64_t mseos_getstdhandle(uint32_t which);
KVN_API int32_t mseos_setstdhandle(uint32_t which, int64_t handle);

/* -1 with 16463 and the program. */
KVN_API int32_t mseos_spawnvp_ex(const char* program, char* const* argv, int32_t wait, const int64_t* handles,
                                 int32_t show, int32_t quote);
KVN_API int32_t mseos_spawnvp_io(const char* program, char* const* argv, int32_t wait, const int64_t* handles);
KVN_API int32_t mseos_spawnvp_wait(const char* program, char* const* argv);
KVN_API int32_t mseos_spawnvp_nowait(const char* program, char* const* argv);

/* Sends nothing: always -1 with 16468 (signal, process) replacing the stack. */
KVN_API int32_t mseos_kill(int32_t process, int32_t signal);

KVN_END_DECLS
