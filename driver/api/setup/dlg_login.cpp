/* The login dialog (resource 101) that driver-connect shows when only the login is missing:
 * the login and password edits, filled from and returned into the caller's buffers. */
#include <string.h>

#include "dlg.h"
#include "dsn_config.h"

namespace {

struct login_args {
  char* login;
  int32_t login_size;
  char* password;
  int32_t password_size;
};

/* A text cut to a buffer of size bytes (NUL included), never inside a character. */
void put_cut(char* dst, int32_t size, const char* src) {
  if (!dst || size < 1) return;
  size_t n = strnlen(src, static_cast<size_t>(size) - 1);
  if (src[n])
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0u) == 0x80u) n--;
  memmove(dst, src, n);
  dst[n] = 0;
}

intptr_t login_proc(kvndlg_dialog* dlg, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  if (msg == KVNDLG_WM_INITDIALOG) {
    const login_args* a = reinterpret_cast<const login_args*>(lparam);
    dlg->user_data = lparam;
    /* The default login of a data source (the key table's DefaultUID) is nobody's name to
     * show. */
    const char* unnamed = conn_attrs_key_table(nullptr)[MSDRV_KEY_DEFAULTUID].default_value;
    kvndlg_set_text(dlg, ID_LOGIN_NAME, strcmp(a->login, unnamed) == 0 ? "" : a->login);
    kvndlg_set_text(dlg, ID_LOGIN_PASSWORD, a->password);
    kvndlg_set_focus(dlg, ID_LOGIN_NAME);
    return 0;
  }
  if (msg != KVNDLG_WM_COMMAND) return 0;
  const login_args* a = reinterpret_cast<const login_args*>(dlg->user_data);
  switch (KVNDLG_LOWORD(wparam)) {
    case KVNDLG_IDOK:
      put_cut(a->login, a->login_size, kvndlg_text(dlg, ID_LOGIN_NAME));
      put_cut(a->password, a->password_size, kvndlg_text(dlg, ID_LOGIN_PASSWORD));
      kvndlg_end(dlg, KVNDLG_IDOK);
      return 1;
    case KVNDLG_IDCANCEL:
      kvndlg_end(dlg, KVNDLG_IDCANCEL);
      return 1;
    default:
      return 0;
  }
}

}  // namespace

int32_t login_dialog_show(void* parent, char* login, int32_t login_size, char* password, int32_t password_size) {
  if (!login || !password || login_size < 1 || password_size < 1) return -1;
  login_args a = {login, login_size, password, password_size};
  return static_cast<int32_t>(kvndlg_run(dlg_template(DLG_LOGIN), parent, login_proc, reinterpret_cast<intptr_t>(&a)));
}
