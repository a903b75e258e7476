/* Typed blocks and the task workspace. The workspace is made when a task starts and holds
 * the task's connection list, its stream record and the driver's count of environments;
 * every layer reaches it through the calling thread's task. */
#include "kvn/mshandle.h"

#include <string.h>

#include "kvn/msbasic_wss.h"
#include "kvn/mssp.h"
#include "kvn/mstask.h"

namespace {

mstask_rec* current_task() {
  void* p = mstask_get_ptr();
  switch (mstask_kind(p)) {
    case 1:
      return static_cast<mstask_rec*>(p);
    case 2:
      return static_cast<msbasic_wss*>(p)->task;
    default:
      return nullptr;
  }
}

}  // namespace

extern "C" {

void* mshandle_alloc(uint32_t type, int64_t size) {
  if (size < static_cast<int64_t>(sizeof(uint32_t))) return nullptr;
  void* p = mssp_get(size);
  if (!p) return nullptr;
  memset(p, 0, static_cast<size_t>(size));
  *static_cast<uint32_t*>(p) = type;
  return p;
}

msbasic_task_ws* mshandle_task_ws(void) {
  mstask_rec* t = current_task();
  return t ? t->task_ws : nullptr;
}

int32_t mshandle_step_task_ws(int32_t) {
  msbasic_wss* w = msbasic_wss_only();
  if (!w || !w->task) return 0;
  msbasic_task_ws* ws = static_cast<msbasic_task_ws*>(mshandle_alloc(MSBASIC_TASK_WS_TYPE, sizeof(msbasic_task_ws)));
  if (!ws) return 0;
  w->task->task_ws = ws;
  return 1;
}

void mshandle_step_task_ws_end(int32_t, int32_t) {
  msbasic_wss* w = msbasic_wss_only();
  if (!w || !w->task || !w->task->task_ws) return;
  msbasic_task_ws* ws = w->task->task_ws;
  w->task->task_ws = nullptr;
  ws->type = 0;
  mssp_free(ws);
}

}  // extern "C"
