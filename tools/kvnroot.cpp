/* kvnroot: records the kit's installation directory in the machine hive of the registry,
 * where the runtime looks when no application or environment names one. Checks the
 * directory first; needs no runtime start (OS wrappers and C streams only). */
#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "kvn/msfmt.h"
#include "kvn/msos.h"
#include "kvn/msversion.h"
#include "registry.h"

namespace {

constexpr uint32_t kRoom = 1024;

/* The registry answers with Windows status codes; their system texts are errno's. */
struct status_row {
  int32_t status;
  int32_t err;
};
constexpr status_row kRegistryErrno[] = {
    {2, ENOENT},  {5, EACCES},   {6, EBADF},   {8, ENOMEM}, {13, EINVAL},
    {87, EINVAL}, {112, ENOSPC}, {613, EFBIG}, {1016, EIO}, {KVNREG_LOCK_TIMEOUT, EWOULDBLOCK},
};

int32_t errno_of_status(int32_t status) {
  for (const status_row& r : kRegistryErrno)
    if (r.status == status) return r.err;
  return EIO;
}

void print_oserror(int32_t code) {
  char* text = msos_geterrormsg(code, nullptr, 0);
  fprintf(stderr, "%s\n", text ? text : "");
  msos_freeerrormsg(text);
}

/* The machine hive's directory, as the registry stand-in places it. */
void store_dir(char* out, size_t size) {
  const char* root = getenv("KVN_REGISTRY_ROOT");
  if (root && *root)
    snprintf(out, size, "%s/machine", root);
  else
    snprintf(out, size, "%s", "/etc/kvn/registry");
}

/* Names the store and why it cannot be written: a part of its path that is not a
 * directory is the usual cause, and the registry's own status says only "not found". */
void print_store_error(int32_t status) {
  char dir[kRoom];
  store_dir(dir, sizeof dir);
  int32_t code = errno_of_status(status);
  char part[kRoom];
  for (size_t i = 1; dir[i - 1]; i++) {
    if (dir[i] != '/' && dir[i] != 0) continue;
    memcpy(part, dir, i);
    part[i] = 0;
    struct stat st;
    if (stat(part, &st) == 0 && !S_ISDIR(st.st_mode)) {
      fprintf(stderr, "Cannot store the KORVANEPATH in the registry '%s': '%s' is not a directory.\nOS error: ", dir,
              part);
      print_oserror(ENOTDIR);
      return;
    }
  }
  if (status == KVNREG_LOCK_TIMEOUT) {
    /* Whoever holds the lock is named by the file, which the administrator can look up. */
    fprintf(stderr,
            "Cannot store the KORVANEPATH in the registry '%s': its lock '%s/lock' is held by another program "
            "(waited 30 seconds).\nOS error: ",
            dir, dir);
    print_oserror(code);
    return;
  }
  fprintf(stderr, "Cannot store the KORVANEPATH in the registry '%s'.\nOS error: ", dir);
  print_oserror(code);
}

/* The registry's status for a hive file that is not a hive. */
constexpr int32_t kDamaged = 13;

/* Stores dir as the KORVANEPATH value of key; the registry's status. */
int32_t store(const char* key, const char* dir) {
  msos_hkey h = nullptr;
  int32_t rc =
      msos_regcreatekeyex(MSOS_HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, MSOS_KEY_ALL_ACCESS, nullptr, &h, nullptr);
  if (rc != 0) return rc;
  rc = msos_regsetvalueex(h, "KORVANEPATH", 0, MSOS_REG_SZ, reinterpret_cast<const uint8_t*>(dir),
                          static_cast<uint32_t>(strlen(dir) + 1));
  if (rc == 0) rc = msos_regflushkey(h);
  msos_regclosekey(h);
  return rc;
}

int setpath_main(int argc, char** argv) {
  if (argc != 2) {
    fputs("\n*** Usage: kvnroot KORVANEPATH\n", stderr);
    return 1;
  }
  char key[kRoom];
  msfmt_buffer(key, sizeof key, "%s\\%s\\v%d.%d-%c (%s)", "Software\\BRASTOW", "QRzTKV-HOLDX\\App", msversion_ver_major,
               msversion_ver_minor, 'A' + msversion_ver_revision, "UTF8");
  const char* dir = argv[1];
  if (strcmp(dir, "-show_registry_key") == 0) {
    printf("%s\n", key);
    return 0;
  }
  /* Every program, the driver included, reads the stored path from its own working
   * directory: a relative one is stored as the absolute directory it names. */
  char absolute[PATH_MAX];
  if (dir[0] != '/') {
    if (!realpath(dir, absolute)) {
      int32_t code = errno;
      fprintf(stderr, "Invalid KORVANEPATH.\nDirectory '%s' not found.\nOS error: ", dir);
      print_oserror(code);
      return 1;
    }
    dir = absolute;
  }
  /* A directory whose test path or value would not fit is refused, never cut. */
  char path[kRoom];
  const int made = snprintf(path, sizeof path, "%s/config/%s", dir, "initfile.txt");
  if (made < 0 || static_cast<size_t>(made) >= sizeof path) {
    fputs("Invalid KORVANEPATH.\nOS error: ", stderr);
    print_oserror(ENAMETOOLONG);
    return 1;
  }
  if (msos_getfileattributes(path) == MSOS_INVALID_FILE_ATTRIBUTES) {
    int32_t code = msos_getlasterror();
    fprintf(stderr, "Invalid KORVANEPATH.\nFile '%s' not found.\nOS error: ", path);
    print_oserror(code);
    return 1;
  }
  int32_t rc = store(key, dir);
  if (rc == kDamaged) {
    /* A damaged store holds nothing this tool could keep: it is set aside (for whoever
     * wants to look at it) and written anew. */
    int32_t moved = 0;
    int32_t st = kvnreg_set_aside_damaged(0, &moved);
    if (st != 0) {
      print_store_error(st);
      return 1;
    }
    if (moved) {
      char hive[kRoom];
      store_dir(hive, sizeof hive);
      printf("The registry file '%s/hive' was damaged; it is kept as '%s/hive.damaged' and written anew.\n", hive,
             hive);
    }
    rc = store(key, dir);
  }
  if (rc != 0) {
    print_store_error(rc);
    return 1;
  }
  printf("The KORVANEPATH has been stored in the Registry.\n");
  return 0;
}

}  // namespace

/* Output that never arrived is a failure: a script reading the key or the confirmation
 * must not take silence for success. */
int main(int argc, char** argv) {
  int rc = setpath_main(argc, argv);
  errno = 0;
  if (fflush(stdout) != 0 || ferror(stdout)) {
    int err = errno ? errno : EIO;
    fprintf(stderr, "kvnroot: cannot write to standard output\nOS error: ");
    print_oserror(err);
    return 1;
  }
  return rc;
}
