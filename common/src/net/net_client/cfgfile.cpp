/* Locating and reading the driver's configuration files: a variable (environment, else
 * the init file) names the file, found as named or in the ';'-separated directories of
 * MSCONFIGFILEPATH. Used by the network client and the odbc.ini lookup. */
#include <errno.h>
#include <string.h>
#include <sys/stat.h>

#include "kvn/mserror.h"
#include "kvn/msos.h"
#include "kvn/mspath.h"
#include "kvn/msvars.h"
#include "netclient.h"

namespace {

constexpr char kSearchVariable[] = "MSCONFIGFILEPATH";

enum probe_result { kMissing = 0, kThere = 1, kError = -1 };

/* Whether a regular file is at path (a directory does not count); a FIFO or a device
 * would block the reader or never end, so it is an error, as is any failure other than
 * "no such file" (the OS cause and 18008). */
probe_result probe(const char* path, const char* name) {
  struct stat st;
  if (stat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) return kMissing;
    if (S_ISREG(st.st_mode)) return kThere;
    mserror_reset_seterr_1arg_str(NETCFG_E_NOT_REGULAR, path);
    mserror_seterr_1arg_str(NETCFG_E_FILE, name);
    return kError;
  }
  int e = errno;
  if (e == ENOENT || e == ENOTDIR || e == ENAMETOOLONG) return kMissing;
  mserror_seterr_os(e);
  mserror_seterr_1arg_str(NETCFG_E_FILE, name);
  return kError;
}

/* A path is copied whole or not at all: a cut path names another file. */
bool copy_path(char* buffer, int32_t size, const char* path) {
  size_t n = strlen(path);
  if (static_cast<int64_t>(n) >= size) return false;
  memcpy(buffer, path, n + 1);
  return true;
}

}  // namespace

char* cfgfile_locate(const char* variable, char* buffer, int32_t size) {
  if (!buffer || size < 1) return nullptr;
  buffer[0] = 0;
  const char* name = msbasic_initfile_getvar_env(variable);
  if (!name || !*name) {
    mserror_reset_seterr_1arg_str(NETCFG_E_VARIABLE, variable);
    return nullptr;
  }
  probe_result p = probe(name, name);
  if (p == kError) return nullptr;
  if (p == kThere) {
    if (copy_path(buffer, size, name)) return buffer;
    mserror_reset_seterr_1arg_str(NETCFG_E_FILE, name);
    return nullptr;
  }

  const char* dirs = msbasic_initfile_getvar_env(kSearchVariable);
  if (!dirs || !*dirs) {
    mserror_reset_seterr_1arg_str(NETCFG_E_VARIABLE, kSearchVariable);
    mserror_seterr_1arg_str(NETCFG_E_FILE, name);
    return nullptr;
  }
  char dir[NETCLIENT_PATH_SIZE];
  char path[NETCLIENT_PATH_SIZE];
  for (const char* s = dirs; *s;) {
    const char* end = strchr(s, ';');
    size_t n = end ? static_cast<size_t>(end - s) : strlen(s);
    /* Empty elements are skipped; one too long for a path cannot hold the file. */
    if (n > 0 && n < sizeof dir) {
      memcpy(dir, s, n);
      dir[n] = 0;
      if (mspath_mkpath(path, sizeof path, dir, name)) {
        p = probe(path, name);
        if (p == kError) return nullptr;
        if (p == kThere && copy_path(buffer, size, path)) {
          mserror_reset();
          return buffer;
        }
      }
    }
    s += n;
    if (*s == ';') s++;
  }
  mserror_reset_seterr_1arg_str(NETCFG_E_FILE, name);
  return nullptr;
}

msvars_table* cfgfile_read(const char* variable) {
  char path[NETCLIENT_PATH_SIZE];
  if (!cfgfile_locate(variable, path, sizeof path)) return nullptr;
  return msvars_readfile(path);
}
