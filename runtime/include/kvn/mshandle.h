/* Typed blocks of the runtime (a zeroed heap block whose first word is its type) and the
 * first of them, the task workspace that each started task carries. */
#pragma once
#include "base.h"
#include "msconn.h"
#include "mssio.h"
#include "mstask.h"

KVN_BEGIN_DECLS

#define MSBASIC_TASK_WS_TYPE 0x199B4190u

/* The task workspace, made when a task starts (levels 1 and 2) and reached through the
 * task record. */
struct msbasic_task_ws {
  uint32_t type;
  uint32_t driver_envs;       /* live driver environments of the task, kept by the driver */
  msconn_task_list conn;      /* the task's connection records */
  mssio_task_streams streams; /* the task's streams and program name (zeroed when made) */
};

/* size zeroed bytes from the accounted heap (limit applied) with type in the first word;
 * NULL on failure or for a size below 4. */
KVN_API void* mshandle_alloc(uint32_t type, int64_t size);
/* The calling thread's task workspace, NULL when its task has none. */
KVN_API msbasic_task_ws* mshandle_task_ws(void);

/* Start step 4 (levels 1 and 2) and the matching end: the task workspace. */
int32_t mshandle_step_task_ws(int32_t level);
void mshandle_step_task_ws_end(int32_t level, int32_t arg);

KVN_END_DECLS
