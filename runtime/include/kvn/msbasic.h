/* Start-up and shut-down cascade: main functions register init/end pairs that run once
 * per process, task and thread; the library's load and unload hooks. */
#pragma once
#include "base.h"
#include "msbasic_start.h"
#include "msbasic_wss.h"
#include "mstask.h"

KVN_BEGIN_DECLS

typedef int32_t (*msbasic_init_fn)(int32_t level);
typedef void (*msbasic_end_fn)(int32_t level, int32_t arg);

typedef struct msbasic_init_end_pair {
  msbasic_init_fn init;
  msbasic_end_fn end;
  uint32_t process_count;
} msbasic_init_end_pair;

typedef struct msbasic_main_rec {
  msbasic_main_fn main_fn;
  uint32_t nregs;
  uint32_t first;
} msbasic_main_rec;

KVN_API extern int32_t msbasic_end_all_ok;

KVN_API void msbasic_init_cascade(void);
KVN_API void msbasic_init_end_register(msbasic_init_fn init, msbasic_end_fn end);
KVN_API void msbasic_end_task(void);
KVN_API void msbasic_end_all(void);
KVN_API void msbasic_end_task_force(void);
KVN_API void msbasic_end_all_force(void);
KVN_API int32_t msbasic_is_inited_once(void);
KVN_API void msbasic_check_end_task(void);

/* The runtime's own pair. */
KVN_API int32_t msbasic_basic_init(int32_t level);
KVN_API void msbasic_basic_end(int32_t level, int32_t arg);

/* Settings of config/initfile.txt that every start checks (MSTMPDIR, MSNLSFILE, MSLANG,
 * MSTIMEOFFSET): 1 when the start would accept value for name (checked by the routine the
 * start uses, the other settings as they are now), else 0 with the start's error; 1 for
 * any other name. */
KVN_API int32_t msbasic_check_initfile_value(const char* name, const char* value);

/* The library entry: reason 1 process attach, 0 process detach, 2 thread attach,
 * 3 thread detach (the Windows codes). Returns 1, or 0 for an unknown reason. */
#define MSBASIC_PROCESS_DETACH 0
#define MSBASIC_PROCESS_ATTACH 1
#define MSBASIC_THREAD_ATTACH 2
#define MSBASIC_THREAD_DETACH 3
KVN_API int32_t msbasic_dllmain(void* module, uint32_t reason, void* reserved);

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* Status of the socket layer's start made at load (always 0 here). */
int32_t msbasic_socket_start_status(void);
/* The process's state from another process was found (init pid differs). */
int32_t msbasic_init_pid_check(void);
#endif /* KVN_KIT_BUILD */

/* Optional hooks the later layers of the runtime register into the basic init and end:
 * a step runs at the listed levels (bit 1<<level) in the order of its number. Used so that
 * the cascade itself does not depend on layers that are built on it. */
typedef int32_t (*msbasic_step_init)(int32_t level);
typedef void (*msbasic_step_end)(int32_t level, int32_t arg);

KVN_END_DECLS
