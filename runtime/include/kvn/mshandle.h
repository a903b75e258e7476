/* Typed blocks of the runtime (a zeroed heap block whose first word is its type) and the
 * first of them, the task workspace that each started task carries. */
#pragma once
#include "base.h"
#include "msthread.h"
#include "mstask.h"

KVN_BEGIN_DECLS

#define MSBASIC_TASK_WS_TYPE 0x199B4190u

/* The parts of the workspace that the layers above keep, laid out here with it so that
 * those layers, which reach their part through it, stand on it. */

/* A task's connection records (msconn.h), kept by the connection layer. */
typedef struct msconn_task_list {
  struct msconn_rec* first;
  struct msconn_rec* dflt;
  msthread_mutex mutex;
  uint32_t made;
} msconn_task_list;

/* A task's streams (mssio.h), zeroed when the workspace is made; the stream layer sets it
 * up at the task's start and empties it at the task's end. */
typedef struct mssio_task_streams {
  char* progname;            /* accounted-heap text of the program name, or NULL */
  struct mssio_stream* head; /* newest first */
  msthread_mutex list_mutex; /* guards the list only */
  uint32_t output_pending;   /* set when an output stream of the task gets data */
  struct mssio_stream* std_streams[3];
  char* std_names[3]; /* the files they were redirected to, or NULL */
} mssio_task_streams;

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

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* Start step 4 (levels 1 and 2) and the matching end: the task workspace. */
int32_t mshandle_step_task_ws(int32_t level);
void mshandle_step_task_ws_end(int32_t level, int32_t arg);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
