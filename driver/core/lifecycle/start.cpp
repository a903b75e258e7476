/* The driver's start: its main function for the runtime's init cascade, its own init/end
 * pair, the module handle and path, the DriverODBCVer lookup in
 * odbcinst.ini. At load it hands its main to the handles layer (msdrv_set_main), whose
 * task prologs run it. */
#include <string.h>

#include "kvn/msbasic.h"
#include "kvn/msfmt.h"
#include "kvn/msos.h"
#include "getinfo_bitmap.h"
#include "instlib.h"
#include "start.h"
#include "netclient.h"
#include "records.h"

namespace {

void* g_instance;
char g_module_path[4096];

char g_odbc_version[1024]; /* empty until first asked */
msthread_mutex g_odbc_version_lock = MSTHREAD_MUTEX_INITIALIZER;

void msdrv_end_functions(int32_t level, int32_t arg) {
  (void)level;
  (void)arg;
}

/* DriverODBCVer of the driver's odbcinst.ini section into out; 0 when there is none. Read
 * through the one installer binding (instlib), which keeps the library loaded. */
int32_t read_driver_odbc_ver(char* out, int32_t size) {
  uint16_t saved = 0;
  if (!msdrv_inst_begin(MSDRV_INST_BOTH, &saved)) return 0;
  const int32_t n = msdrv_inst_get_profile(MSDRV_DRIVER_NAME, "DriverODBCVer", "", out, size, "ODBCINST.INI");
  msdrv_inst_end(saved);
  return n > 0 && out[0] != 0;
}

/* Handed over before any entry can run: the records' prologs need it from the first call. */
struct main_handover {
  main_handover() { msdrv_set_main(msdrv_init_main); }
} g_main_handover;

}  // namespace

int32_t msdrv_init_functions(int32_t level) {
  /* The SQLGetFunctions bitmap is process-wide: built once, read without a lock afterwards. */
  if (level == 1) build_odbc3_function_bitmap();
  return 1;
}

int32_t msdrv_init_main(void) {
  /* The runtime's own pair first (registered by the network client's), then the network
   * client's, then the driver's. */
  netclient_register();
  msbasic_init_end_register(msdrv_init_functions, msdrv_end_functions);
  return 1;
}

void drv_set_instance(void* module, const char* path) {
  g_instance = module;
  size_t n = path ? strnlen(path, sizeof g_module_path - 1) : 0;
  if (n) memcpy(g_module_path, path, n);
  g_module_path[n] = 0;
}

void* drv_get_instance(void) { return g_instance; }
const char* drv_module_path(void) { return g_module_path; }

const char* msdrv_driver_odbc_version(void) {
  msthread_mutex_lock_raw(&g_odbc_version_lock);
  if (!g_odbc_version[0] && !read_driver_odbc_ver(g_odbc_version, sizeof g_odbc_version))
    memcpy(g_odbc_version, MSDRV_DEFAULT_ODBC_VERSION, sizeof MSDRV_DEFAULT_ODBC_VERSION);
  msthread_mutex_unlock_raw(&g_odbc_version_lock);
  return g_odbc_version;
}
