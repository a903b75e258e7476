/* The binding of unixODBC's installer library: loaded by name once per process and kept
 * (it caches what it reads), its configuration mode set and restored under one lock so that
 * two threads of the driver never read each other's scope. */
#include <odbcinst.h>
#include <string.h>

#include "instlib.h"
#include "kvn/msfmt.h"
#include "kvn/msos.h"
#include "kvn/msthread.h"

namespace {

struct installer {
  bool tried;
  void* lib;
  decltype(&SQLGetPrivateProfileString) get_profile;
  decltype(&SQLWritePrivateProfileString) write_profile; /* only to empty the read cache */
  decltype(&SQLGetConfigMode) get_mode;
  decltype(&SQLSetConfigMode) set_mode;
  /* For the setup; absent ones only fail their own calls. */
  decltype(&SQLInstallerError) installer_error;
  decltype(&SQLPostInstallerError) post_error;
  /* unixODBC's own path finders of the user and system odbc.ini (ODBCINI, ODBCSYSINI). */
  int (*user_ini)(char*, int);
  int (*system_ini)(char*, int);
};

installer g_inst;
/* The mode set by the running begin: asking the library (SQLGetConfigMode) would clear its
 * error records, which the setup still has to show. */
UWORD g_mode = ODBC_BOTH_DSN;
msthread_mutex g_inst_lock = MSTHREAD_MUTEX_INITIALIZER;

template <typename F>
bool bind(void* lib, const char* name, F* out) {
  void* fn = nullptr;
  if (msos_dlsym(lib, name, &fn) || !fn) return false;
  *out = reinterpret_cast<F>(fn);
  return true;
}

/* Under the lock. */
bool load() {
  if (!g_inst.tried) {
    g_inst.tried = true;
    g_inst.lib = msos_dlopen("libodbcinst.so.2");
    if (g_inst.lib && !(bind(g_inst.lib, "SQLGetPrivateProfileString", &g_inst.get_profile) &&
                        bind(g_inst.lib, "SQLGetConfigMode", &g_inst.get_mode) &&
                        bind(g_inst.lib, "SQLSetConfigMode", &g_inst.set_mode)))
      g_inst.get_profile = nullptr;
    if (g_inst.get_profile) {
      bind(g_inst.lib, "SQLWritePrivateProfileString", &g_inst.write_profile);
      bind(g_inst.lib, "SQLInstallerError", &g_inst.installer_error);
      bind(g_inst.lib, "SQLPostInstallerError", &g_inst.post_error);
      bind(g_inst.lib, "_odbcinst_UserINI", &g_inst.user_ini);
      bind(g_inst.lib, "_odbcinst_SystemINI", &g_inst.system_ini);
    }
  }
  return g_inst.get_profile != nullptr;
}

}  // namespace

int32_t msdrv_inst_begin(uint16_t mode, uint16_t* saved) {
  msthread_mutex_lock_raw(&g_inst_lock);
  UWORD old = ODBC_BOTH_DSN;
  if (!load() || !g_inst.get_mode(&old) || !g_inst.set_mode(mode == MSDRV_INST_CURRENT ? old : mode)) {
    msthread_mutex_unlock_raw(&g_inst_lock);
    return 0;
  }
  if (saved) *saved = old;
  g_mode = mode == MSDRV_INST_CURRENT ? old : mode;
  return 1;
}

void msdrv_inst_end(uint16_t saved) {
  g_inst.set_mode(saved);
  msthread_mutex_unlock_raw(&g_inst_lock);
}

int32_t msdrv_inst_get_profile(const char* section, const char* entry, const char* dflt, char* buf, int32_t size,
                               const char* file) {
  if (!buf || size < 1) return -1;
  buf[0] = 0;
  int n = g_inst.get_profile(section, entry, dflt ? dflt : "", buf, size, file);
  buf[size - 1] = 0;
  return n;
}

void msdrv_inst_forget_reads(void) {
  if (g_inst.write_profile) g_inst.write_profile("kvn", "cache", "", "/dev/null");
}

uint16_t msdrv_inst_mode(void) {
  return g_mode == ODBC_SYSTEM_DSN ? MSDRV_INST_SYSTEM : g_mode == ODBC_USER_DSN ? MSDRV_INST_USER : MSDRV_INST_BOTH;
}

int32_t msdrv_inst_error(uint16_t index, uint32_t* code, char* msg, int32_t size) {
  if (!g_inst.installer_error || !msg || size < 1) return 0;
  msg[0] = 0;
  DWORD c = 0;
  WORD len = 0;
  const WORD room = static_cast<WORD>(size > 0xFFFF ? 0xFFFF : size);
  const SQLRETURN rc = g_inst.installer_error(index, &c, msg, room, &len);
  msg[size - 1] = 0;
  if (code) *code = static_cast<uint32_t>(c);
  return rc == SQL_SUCCESS ? 1 : 0;
}

int32_t msdrv_inst_post_error(uint32_t code, const char* msg) {
  msthread_mutex_lock_raw(&g_inst_lock);
  const bool ok = load() && g_inst.post_error && g_inst.post_error(static_cast<DWORD>(code), msg) == SQL_SUCCESS;
  msthread_mutex_unlock_raw(&g_inst_lock);
  return ok ? 1 : 0;
}

void msdrv_inst_ini_path(uint16_t scope, char* buf, int32_t size) {
  if (!buf || size < 1) return;
  buf[0] = 0;
  const bool system = scope == MSDRV_INST_CURRENT ? g_mode == ODBC_SYSTEM_DSN : scope == MSDRV_INST_SYSTEM;
  auto* find = system ? g_inst.system_ini : g_inst.user_ini;
  /* The library writes up to its FILENAME_MAX. */
  char path[FILENAME_MAX + 1];
  path[0] = 0;
  if (!find || !find(path, 0)) return;
  path[FILENAME_MAX] = 0;
  msfmt_buffer(buf, size, "%s", path);
}
