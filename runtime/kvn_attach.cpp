/* Load and unload hooks of a shared library (or program) that carries the runtime:
 * the constructor and destructor stand for process attach and detach. Thread detach
 * comes from the task key's destructor. */
#include "kvn/msbasic.h"

namespace {
__attribute__((constructor)) void kvn_attach() { msbasic_dllmain(nullptr, MSBASIC_PROCESS_ATTACH, nullptr); }
__attribute__((destructor)) void kvn_detach() { msbasic_dllmain(nullptr, MSBASIC_PROCESS_DETACH, nullptr); }
}  // namespace
