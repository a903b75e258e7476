/* The driver library's load and unload: its constructor and destructor stand for process
 * attach and detach, the runtime task key's destructor for thread detach. Loading only makes
 * the runtime's init locks and keeps the module handle; the runtime starts at the first call. */
#include <dlfcn.h>

#include "kvn/msbasic.h"
#include "start.h"

int32_t drv_process_attach(void* module, uint32_t reason, void* reserved) {
  /* The runtime copy inside the driver does what kvnbase's load and unload do. */
  int32_t rc = msbasic_dllmain(module, reason, reserved);
  if (rc && reason == MSBASIC_PROCESS_ATTACH) {
    Dl_info info;
    const char* path = nullptr;
    if (dladdr(reinterpret_cast<void*>(&drv_process_attach), &info) && info.dli_fname) path = info.dli_fname;
    drv_set_instance(module, path);
  }
  return rc;
}

namespace {

void* this_module() {
  Dl_info info;
  return dladdr(reinterpret_cast<void*>(&drv_process_attach), &info) ? info.dli_fbase : nullptr;
}

__attribute__((constructor)) void drv_attach() { drv_process_attach(this_module(), MSBASIC_PROCESS_ATTACH, nullptr); }
__attribute__((destructor)) void drv_detach() { drv_process_attach(this_module(), MSBASIC_PROCESS_DETACH, nullptr); }

}  // namespace
