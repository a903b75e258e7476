/* The driver's start: its main function for the runtime's init cascade, its own init/end
 * pair, the module handle and path, the exported version text, the DriverODBCVer lookup in
 * odbcinst.ini, and the statement-action table of dynamic-function texts. */
#include <string.h>

#include "kvn/msbasic.h"
#include "kvn/msfmt.h"
#include "kvn/msos.h"
#include "kvn/msversion.h"
#include "getinfo.h"
#include "idtable.h"
#include "instlib.h"
#include "msdrv.h"
#include "netclient.h"

namespace {

void* g_instance;
char g_module_path[4096];

char g_odbc_version[1024]; /* empty until first asked */
msthread_mutex g_odbc_version_lock = {PTHREAD_RECURSIVE_MUTEX_INITIALIZER_NP, 1};

void msdrv_end_functions(int32_t level, int32_t arg) {
  (void)level;
  (void)arg;
}

struct dynfunc_row {
  int32_t action;
  int32_t code;
  const char* text;
};

/* Sorted by action. */
constexpr dynfunc_row kDynFuncs[] = {
    {0, 85, "SELECT CURSOR"},  {1, 82, "UPDATE WHERE"},         {2, 50, "INSERT"},
    {3, 19, "DELETE WHERE"},   {4, -1, "EMPTY"},                {5, 77, "CREATE TABLE"},
    {6, 32, "DROP TABLE"},     {9, -1, "COMMIT"},               {11, -1, "ROLLBACK TRANSACTION"},
    {12, -1, "START TRANSACTION"}, {19, 7, "CALL"},             {20, 4, "ALTER TABLE"},
    {21, -1, "CREATE INDEX"},  {22, -2, "DROP INDEX"},          {23, 84, "CREATE VIEW"},
};
static_assert(id_table_sorted(kDynFuncs, &dynfunc_row::action), "searched by action");

/* DriverODBCVer of the driver's odbcinst.ini section into out; 0 when there is none. Read
 * through the one installer binding (instlib), which keeps the library loaded. */
int32_t read_driver_odbc_ver(char* out, int32_t size) {
  uint16_t saved = 0;
  if (!msdrv_inst_begin(MSDRV_INST_BOTH, &saved)) return 0;
  const int32_t n = msdrv_inst_get_profile(MSDRV_DRIVER_NAME, "DriverODBCVer", "", out, size, "ODBCINST.INI");
  msdrv_inst_end(saved);
  return n > 0 && out[0] != 0;
}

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

char* msdrv_verstr(char* buf, int32_t release) {
  if (!buf) return buf;
  msfmt_buffer(buf, 24, "%d.%02d%s%02d", msversion_ver_major, msversion_ver_minor, " r", release);
  return buf;
}

const char* msdrv_driver_odbc_version(void) {
  msthread_mutex_lock_raw(&g_odbc_version_lock);
  if (!g_odbc_version[0] && !read_driver_odbc_ver(g_odbc_version, sizeof g_odbc_version))
    memcpy(g_odbc_version, MSDRV_DEFAULT_ODBC_VERSION, sizeof MSDRV_DEFAULT_ODBC_VERSION);
  msthread_mutex_unlock_raw(&g_odbc_version_lock);
  return g_odbc_version;
}

int32_t msdrv_dynfunc_lookup(int32_t action, char* text, int32_t size) {
  const dynfunc_row* r = id_table_find(kDynFuncs, action);
  if (text && size > 0) {
    const char* t = r ? r->text : "UNKNOWN";
    size_t n = strnlen(t, static_cast<size_t>(size - 1));
    memcpy(text, t, n);
    text[n] = 0;
  }
  return r ? r->code : -1;
}
