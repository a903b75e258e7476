/* The count of live driver environments per runtime task, kept in the task's workspace:
 * the last environment of a task ends the driver's main for it. */
#include "kvn/mshandle.h"
#include "records.h"

namespace {

/* Threads of one task share its count. */
msthread_mutex g_count_lock = MSTHREAD_MUTEX_INITIALIZER;

}  // namespace

int32_t drv_task_env_add(mstask_rec* task, int32_t delta) {
  msbasic_task_ws* ws = task ? task->task_ws : nullptr;
  if (!ws || ws->type != MSBASIC_TASK_WS_TYPE) return delta > 0 ? -1 : 0;
  msthread_mutex_lock_raw(&g_count_lock);
  int64_t n = static_cast<int64_t>(ws->driver_envs) + delta;
  ws->driver_envs = n < 0 ? 0u : static_cast<uint32_t>(n);
  int32_t result = static_cast<int32_t>(ws->driver_envs);
  msthread_mutex_unlock_raw(&g_count_lock);
  return result;
}
