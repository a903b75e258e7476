/* The user authentication file: a login name and a clear-text password per server, read
 * once per process when MSUSERAUTHCONFIGFILE names one. Because it holds passwords, a file
 * that group or others can read is refused. */
#include <string.h>
#include <sys/stat.h>

#include "kvn/mserror.h"
#include "kvn/msgust.h"
#include "kvn/msvars.h"
#include "netclient.h"

namespace {

msvars_table* g_userauth;

constexpr char kVariable[] = "MSUSERAUTHCONFIGFILE";

/* At most size - 1 bytes of text and a NUL. */
void copy_cut(char* dst, int32_t size, const char* text) {
  size_t n = strnlen(text, static_cast<size_t>(size - 1));
  memcpy(dst, text, n);
  dst[n] = 0;
}

/* Refuses a file whose mode lets group or others read it (17174 with its path). The
 * runtime's file status carries no permission bits, hence stat here. */
bool private_enough(const char* path) {
  struct stat st;
  if (stat(path, &st) != 0) return true; /* the read that follows reports it */
  if ((st.st_mode & (S_IRGRP | S_IROTH)) == 0) return true;
  mserror_reset_seterr_1arg_str(NETCFG_E_USERAUTH_OPEN, path);
  return false;
}

}  // namespace

int32_t netclient_userauth_load(void) {
  if (g_userauth) return 1;
  char path[NETCLIENT_PATH_SIZE];
  if (!cfgfile_locate(kVariable, path, sizeof path)) {
    /* The file is optional: only an unset variable is no error. */
    if (mserror_geterr_id() != NETCFG_E_VARIABLE) return 0;
    mserror_reset();
    return 1;
  }
  if (!private_enough(path)) return 0;
  g_userauth = msvars_readfile(path);
  return g_userauth != nullptr;
}

void netclient_userauth_release(void) {
  msvars_freevars(g_userauth);
  g_userauth = nullptr;
}

int32_t netclient_userauth_lookup(const char* server, char* login, int32_t login_size, char* password,
                                  int32_t password_size) {
  if (login && login_size > 0) login[0] = 0;
  if (password && password_size > 0) password[0] = 0;
  if (!g_userauth || !server) return 1;
  msvars_obj* obj = msvars_getobj_init(g_userauth, "MSUSERAUTH", "MSUSERAUTHEND");
  if (obj == MSVARS_OBJ_FAILED) return 0;
  for (; obj; obj = msvars_getobj_next(obj)) {
    const char* s = msvars_getvar_obj(obj, "SERVER");
    if (s && strcmp(s, server) == 0) break;
  }
  if (!obj) return 1;
  const char* l = msvars_getvar_obj(obj, "LOGIN");
  const char* p = msvars_getvar_obj(obj, "PASSWORD");
  if (login && login_size > 0) {
    if (l && *l)
      copy_cut(login, login_size, l);
    else if (login_size >= 2)
      msgust_user_name_get(login, login_size);
  }
  if (password && password_size > 0 && p && *p) copy_cut(password, password_size, p);
  msvars_getobj_end(obj);
  return 1;
}
