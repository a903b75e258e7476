/* Small services of the runtime kept apart from the start-up cascade: atomic flags, the
 * Windows version test (answered for the system this kit runs on) and the program name. */
#pragma once
#include "base.h"

KVN_BEGIN_DECLS

/* Atomically sets *flag to 1: 1 when it was 0 (taken), 0 when it was already set. */
KVN_API int32_t msbasic_tset(uint32_t* flag);
/* Atomically sets *flag to 0 and returns 0. */
KVN_API int32_t msbasic_tset_unset(uint32_t* flag);
/* The Windows version tests by code (1 always, 2 9x, 3 NT, 4 NT 5.x, 5 Win32s, 6-8 9x
 * releases, 9-10 NT 3 and 4, 11 NT 5.0, 12 NT 5.1). This system answers as an NT platform
 * of version 10.0: codes 1 and 3 are true, every other code false. */
KVN_API int32_t msbasic_sysinfo_os_is(int32_t code);

/* Keeps a copy of name as the current task's program name (NULL clears it); 0 without a
 * started task or when memory runs out. */
KVN_API int32_t msbasic_set_progname(const char* name);
/* The current task's program name, NULL when none is set or the task has not started. */
KVN_API const char* msbasic_get_progname(void);

KVN_END_DECLS
