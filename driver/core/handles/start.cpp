/* The driver's start: its main function for the runtime's init cascade, its own init/end
 * pair, the module handle and path, the exported version text, the DriverODBCVer lookup in
 * odbcinst.ini, and the statement-action table of dynamic-function texts. */
#include <string.h>

#include "kvn/msbasic.h"
#include "kvn/msfmt.h"
#include "kvn/msos.h"
#include "kvn/msversion.h"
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

/* The first row with the action wins. */
constexpr dynfunc_row kDynFuncs[] = {
    {11, -1, "ROLLBACK TRANSACTION"}, {9, -1, "COMMIT"},      {12, -1, "START TRANSACTION"},
    {20, 4, "ALTER TABLE"},           {19, 7, "CALL"},        {5, 77, "CREATE TABLE"},
    {23, 84, "CREATE VIEW"},          {21, -1, "CREATE INDEX"}, {6, 32, "DROP TABLE"},
    {22, -2, "DROP INDEX"},           {4, -1, "EMPTY"},       {2, 50, "INSERT"},
    {1, 82, "UPDATE WHERE"},          {3, 19, "DELETE WHERE"}, {0, 85, "SELECT CURSOR"},
};

/* The installer library's profile reader, bound by name as an installed driver finds it. */
typedef int (*get_profile_fn)(const char* section, const char* entry, const char* dflt, char* buf, int size,
                              const char* file);

/* DriverODBCVer of the driver's odbcinst.ini section into out; 0 when there is none. The
 * installer library stays loaded: it keeps what it has read for the process. */
int32_t read_driver_odbc_ver(char* out, int32_t size) {
  static void* lib = msos_dlopen("libodbcinst.so.2");
  if (!lib) return 0;
  void* fn = nullptr;
  int32_t ok = 0;
  if (!msos_dlsym(lib, "SQLGetPrivateProfileString", &fn) && fn) {
    get_profile_fn get = reinterpret_cast<get_profile_fn>(fn);
    int n = get(MSDRV_DRIVER_NAME, "DriverODBCVer", "", out, size, "ODBCINST.INI");
    out[size - 1] = 0;
    ok = n > 0 && out[0] != 0;
  }
  return ok;
}

}  // namespace

int32_t msdrv_init_functions(int32_t level) {
  /* The SQLGetFunctions bitmap is built here at level 1 once the information layer exists. */
  (void)level;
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

const char* get_driver_odbc_version(void) {
  msthread_mutex_lock_raw(&g_odbc_version_lock);
  if (!g_odbc_version[0] && !read_driver_odbc_ver(g_odbc_version, sizeof g_odbc_version))
    msfmt_buffer(g_odbc_version, sizeof g_odbc_version, "%02d.%02d", 3, 51);
  msthread_mutex_unlock_raw(&g_odbc_version_lock);
  return g_odbc_version;
}

int32_t dynfunc_lookup(int32_t action, char* text) {
  for (const dynfunc_row& r : kDynFuncs)
    if (r.action == action) {
      if (text) strcpy(text, r.text);
      return r.code;
    }
  if (text) strcpy(text, "UNKNOWN");
  return -1;
}
