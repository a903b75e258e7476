/* What the modules below the start-up cascade ask of it: to start and end a main or the
 * calling thread (tasks and threads start through it), and the state of the process's start.
 * Apart from msbasic.h so that those modules do not include the cascade they are under. */
#pragma once
#include "base.h"
#include "msbasic_wss.h"

KVN_BEGIN_DECLS

KVN_API int32_t msbasic_init_main(msbasic_main_fn main_fn);
KVN_API void msbasic_end_main(msbasic_main_fn main_fn);
KVN_API int32_t msbasic_init_thread(void);
KVN_API void msbasic_end_thread(void);

KVN_API int32_t msbasic_get_init_pid(void);
KVN_API void msbasic_set_init_pid(int32_t pid);

/* Debug words of MSDEBUG: 1 when the value (taken once at the process start) holds word. */
KVN_API int32_t msbasic_debug_word(const char* word);

/* With on set, the next starts of the process go on past a bad MSTMPDIR, MSNLSFILE, MSLANG
 * or MSTIMEOFFSET (no temporary directory, the clock as it is, the installation's
 * catalogue), so that a tool can still mend the file. */
KVN_API void msbasic_set_repair_start(int32_t on);
KVN_API int32_t msbasic_repair_start(void);

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* 1 while a failed start blocks further starts. */
int32_t msbasic_start_failed(void);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
