/* The driver's setup face for unixODBC's installer: ConfigDSN (add, configure, remove a data
 * source, silently or through the setup dialog), ConfigDriver, the permission probe, the
 * data source write through the installer library, and the setup's connection test. */
#include <odbcinst.h>
#include <pthread.h>
#include <sql.h>
#include <sqlext.h>
#include <string.h>
#include <strings.h>

#include "dconn.h"
#include "dlg.h"
#include "dsn_config.h"
#include "instlib.h"
#include "kvn/msbasic.h"
#include "kvn/msfmt.h"
#include "kvn/msnlsmsg.h"
#include "kvn/mssp.h"
#include "start.h"
#include "userkey.h"

#define SETUP_EXPORT extern "C" __attribute__((visibility("default")))

static_assert(SETUP_KEY_COUNT == MSDRV_KEY_COUNT, "the setup marks every key");

namespace {

constexpr char kOdbcIni[] = "ODBC.INI";
constexpr int32_t kValueSize = 1024;
constexpr int32_t kListSize = 8192;

setup_state g_setup;
/* The setup's state is process-wide: one ConfigDSN at a time. */
pthread_mutex_t g_setup_lock = PTHREAD_MUTEX_INITIALIZER;

/* Why the running ConfigDSN fails: posted to the installer's error stack at its end, so that
 * SQLConfigDataSource's caller reads it through SQLInstallerError. The first reason stays. */
uint32_t g_fail_code;
char g_fail_text[512];

template <typename... A>
int32_t setup_fail(uint32_t code, const char* fmt, A... args) {
  if (!g_fail_code) {
    g_fail_code = code;
    msfmt_buffer(g_fail_text, sizeof g_fail_text, fmt, args...);
  }
  return 0;
}

/* Between begin and end, after the installer's own records were read: the odbc.ini that
 * could not be written and why. */
void fail_unwritable() {
  char path[1024], reason[256];
  msdrv_inst_ini_path(path, sizeof path);
  msdrv_inst_write_reason(path, reason, sizeof reason);
  setup_fail(ODBC_ERROR_REQUEST_FAILED, "The data source file %s cannot be written: %s", path[0] ? path : "odbc.ini",
             reason);
}

/* ---- the old definition, kept while a data source is rewritten */

struct saved_entry {
  char* list;   /* entry names, each ended by a NUL, the list by an empty one */
  char* values; /* the values in the same order, each kValueSize bytes */
  int32_t count;
};

void drop_saved(saved_entry* s) {
  if (s->values) {
    explicit_bzero(s->values, static_cast<size_t>(s->count) * kValueSize);
    mssp_free(s->values);
  }
  mssp_free(s->list);
  *s = saved_entry{};
}

/* Under the installer lock. Nothing kept when the data source has no entry. */
void save_definition(const char* dsn, saved_entry* s) {
  *s = saved_entry{};
  s->list = static_cast<char*>(mssp_get(kListSize));
  if (!s->list) return;
  memset(s->list, 0, kListSize);
  const int32_t n = msdrv_inst_get_profile(dsn, nullptr, "", s->list, kListSize - 1, kOdbcIni);
  if (n <= 0) {
    drop_saved(s);
    return;
  }
  for (const char* p = s->list; *p && p < s->list + kListSize - 1; p += strlen(p) + 1) s->count++;
  if (!s->count) {
    drop_saved(s);
    return;
  }
  s->values = static_cast<char*>(mssp_get(static_cast<int64_t>(s->count) * kValueSize));
  if (!s->values) {
    drop_saved(s);
    return;
  }
  int32_t i = 0;
  for (const char* p = s->list; *p && i < s->count; p += strlen(p) + 1, i++)
    msdrv_inst_get_profile(dsn, p, "", s->values + static_cast<size_t>(i) * kValueSize, kValueSize, kOdbcIni);
}

void restore_definition(const char* dsn, const char* driver, const saved_entry* s) {
  if (!s->count) return;
  const char* old_driver = driver;
  int32_t i = 0;
  for (const char* p = s->list; *p && i < s->count; p += strlen(p) + 1, i++)
    if (strcasecmp(p, "Driver") == 0) old_driver = s->values + static_cast<size_t>(i) * kValueSize;
  msdrv_inst_remove_dsn(dsn);
  if (!msdrv_inst_write_dsn(dsn, old_driver)) return;
  i = 0;
  for (const char* p = s->list; *p && i < s->count; p += strlen(p) + 1, i++)
    msdrv_inst_write_profile(dsn, p, s->values + static_cast<size_t>(i) * kValueSize, kOdbcIni);
}

/* ---- writing */

/* The value a keyword is written with: DefaultPwd sealed for this user (once: the set holds
 * the clear text). 0 when it cannot be sealed. */
int32_t value_to_write(int32_t key, const char* clear, char* out, int32_t size) {
  if (key == MSDRV_KEY_DEFAULTPWD && !clear[0] && g_setup.kept_sealed[0]) {
    msfmt_buffer(out, size, "%s", g_setup.kept_sealed);
    return 1;
  }
  if (key != MSDRV_KEY_DEFAULTPWD || !clear[0]) {
    msfmt_buffer(out, size, "%s", clear);
    return 1;
  }
  return kvnkey_protect(clear, static_cast<uint32_t>(strlen(clear)), out, static_cast<uint32_t>(size)) == KVNKEY_OK;
}

int32_t write_locked(void* window, setup_context* ctx, int32_t show_errors) {
  setup_state& st = g_setup;
  if (!msdrv_inst_write_dsn(ctx->dsn, ctx->driver)) {
    if (window) dlg_message(window, dlg_string(1), KVNDLG_MB_ICONEXCLAMATION, dlg_string(2), ctx->dsn);
    /* The installer's own reason too (no permission, a file it cannot write). */
    if (show_errors) setup_installer_errors(nullptr);
    /* It says no more than "General installer error": the file and the system's reason. */
    fail_unwritable();
    return 0;
  }
  int32_t count = 0;
  const msdrv_keyword_row* rows = conn_attrs_keyword_table(&count);
  char value[kValueSize];
  char written[kValueSize];
  int32_t ok = 1, sealed_ok = 1;
  for (int32_t i = 0; i < count && ok; i++) {
    const msdrv_keyword_row& r = rows[i];
    if (!(r.flags & MSDRV_KW_WRITE)) continue;
    conn_attrs_get(st.attrs, r.key, value, sizeof value);
    if (!window) {
      if (!value[0]) continue;
      /* The environment's trace pair is the process's, not the data source's. */
      if ((r.key == MSDRV_KEY_TRACEFILE || r.key == MSDRV_KEY_TRACELEVEL) && !st.named[r.key]) continue;
    }
    if (!value_to_write(r.key, value, written, sizeof written)) {
      /* Never the clear text instead: the write fails, and says why. */
      char key_path[512];
      if (kvnkey_key_path(key_path, sizeof key_path) != KVNKEY_OK) key_path[0] = 0;
      setup_fail(ODBC_ERROR_REQUEST_FAILED,
                 "The DefaultPwd of data source %s cannot be stored in its protected form (key file %s)", ctx->dsn,
                 key_path);
      if (show_errors)
        kvndlg_message_box(window, "The default password cannot be stored in its protected form.",
                           g_setup.error_title ? g_setup.error_title : "Error", KVNDLG_MB_ICONEXCLAMATION);
      ok = 0;
      sealed_ok = 0;
      break;
    }
    ok = msdrv_inst_write_profile(ctx->dsn, r.entry, written, kOdbcIni);
  }
  kvnkey_wipe(value, sizeof value);
  kvnkey_wipe(written, sizeof written);
  if (!ok && show_errors && sealed_ok) setup_installer_errors(nullptr);
  return ok;
}

/* The Windows user's connection test shows its result over the dialog. */
void test_message(kvndlg_dialog* dlg, bool failed, const char* fmt, const char* dsn, const char* state,
                  const char* text) {
  dlg_message(dlg, dlg_string(5), KVNDLG_MB_TOPMOST | (failed ? KVNDLG_MB_ICONINFORMATION : 0), fmt, dsn, state, text);
}

void first_diag(SQLSMALLINT type, SQLHANDLE h, char* state, char* text, int32_t size) {
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  state[0] = 0;
  text[0] = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, reinterpret_cast<SQLCHAR*>(state), &native,
                                   reinterpret_cast<SQLCHAR*>(text), static_cast<SQLSMALLINT>(size), &len))) {
    state[0] = 0;
    text[0] = 0;
  }
}

/* The attribute string into the set; 0 for a pair without '=', an unknown key or a key too
 * long for any. */
int32_t parse_attributes(const char* attrs) {
  for (const char* p = attrs; *p; p += strlen(p) + 1) {
    /* The reasons name the key, never a value (it may be a password). */
    const char* eq = strchr(p, '=');
    if (!eq) return setup_fail(ODBC_ERROR_INVALID_KEYWORD_VALUE, "The attribute %.64s is not KEY=value", p);
    const int32_t key_len = static_cast<int32_t>(eq - p);
    const int32_t key = key_len < 21 ? conn_attrs_find_key_n(p, key_len) : -1;
    if (key < 0)
      return setup_fail(ODBC_ERROR_INVALID_KEYWORD_VALUE, "The attribute key %.*s is not known",
                        key_len > 64 ? 64 : key_len, p);
    /* The set holds clear texts: a DefaultPwd given in its protected form is opened. */
    if (!conn_attrs_store_configured(g_setup.attrs, key, eq + 1) && key != MSDRV_KEY_DEFAULTPWD)
      return setup_fail(ODBC_ERROR_OUT_OF_MEM, "The attribute %.*s cannot be kept: out of memory", key_len, p);
    /* The handshake carries a login or password of at most 31 bytes: a longer default would
     * be stored only to fail (or be dropped) at every connect. */
    const char* v = conn_attrs_get_value(g_setup.attrs, key);
    const int32_t limit = key == MSDRV_KEY_DEFAULTPWD   ? CONNECT_PASSWORD_MAX
                          : key == MSDRV_KEY_DEFAULTUID ? CONNECT_LOGIN_MAX
                                                        : -1;
    if (limit >= 0 && v && strlen(v) > static_cast<size_t>(limit))
      return setup_fail(ODBC_ERROR_INVALID_KEYWORD_VALUE, "The attribute %.*s is longer than its limit of %d bytes",
                        key_len, p, limit);
    g_setup.named[key] = 1;
  }
  return 1;
}

/* A silent change starts from the stored definition: what the attributes do not name stays. */
void load_stored(const char* dsn) {
  int32_t count = 0;
  const msdrv_keyword_row* rows = conn_attrs_keyword_table(&count);
  char value[kValueSize];
  for (int32_t i = 0; i < count; i++) {
    const msdrv_keyword_row& r = rows[i];
    if (!(r.flags & MSDRV_KW_WRITE) || g_setup.named[r.key] || r.key == MSDRV_KEY_DRIVER) continue;
    value[0] = 0;
    uint16_t saved = 0;
    if (!msdrv_inst_begin(MSDRV_INST_CURRENT, &saved)) return;
    const int32_t n = msdrv_inst_get_profile(dsn, r.entry, "", value, sizeof value, kOdbcIni);
    msdrv_inst_end(saved);
    if (n > 0 && value[0] && !conn_attrs_store_configured(g_setup.attrs, r.key, value) &&
        r.key == MSDRV_KEY_DEFAULTPWD && kvnkey_is_marked(value))
      msfmt_buffer(g_setup.kept_sealed, sizeof g_setup.kept_sealed, "%s", value);
    /* Trace keys stored in the entry are the data source's own. */
    if (n > 0 && value[0]) g_setup.named[r.key] = 1;
  }
  kvnkey_wipe(value, sizeof value);
}

/* A silent change of a data source that exists: only the named keys are written into its
 * entry, so that every other line (keys the kit does not know, the Driver= the installer
 * wrote, the Driver Manager's own keys) stays as it is. -1 when there is no such entry. */
int32_t change_named(setup_context* ctx) {
  uint16_t saved = 0;
  if (!msdrv_inst_begin(MSDRV_INST_CURRENT, &saved))
    return setup_fail(ODBC_ERROR_GENERAL_ERR, "The installer library libodbcinst.so.2 cannot be used");
  saved_entry old;
  save_definition(ctx->dsn, &old);
  if (!old.count) {
    drop_saved(&old);
    msdrv_inst_end(saved);
    return -1;
  }
  int32_t count = 0;
  const msdrv_keyword_row* rows = conn_attrs_keyword_table(&count);
  char value[kValueSize];
  char written[kValueSize];
  int32_t ok = 1;
  for (int32_t i = 0; i < count && ok; i++) {
    const msdrv_keyword_row& r = rows[i];
    if (!(r.flags & MSDRV_KW_WRITE) || !g_setup.named[r.key] || r.key == MSDRV_KEY_DRIVER) continue;
    conn_attrs_get(g_setup.attrs, r.key, value, sizeof value);
    if (!value_to_write(r.key, value, written, sizeof written)) {
      char key_path[512];
      if (kvnkey_key_path(key_path, sizeof key_path) != KVNKEY_OK) key_path[0] = 0;
      setup_fail(ODBC_ERROR_REQUEST_FAILED,
                 "The DefaultPwd of data source %s cannot be stored in its protected form (key file %s)", ctx->dsn,
                 key_path);
      ok = 0;
      break;
    }
    ok = msdrv_inst_write_profile(ctx->dsn, r.entry, written, kOdbcIni);
    if (!ok) fail_unwritable();
  }
  kvnkey_wipe(value, sizeof value);
  kvnkey_wipe(written, sizeof written);
  if (!ok) {
    restore_definition(ctx->dsn, ctx->driver, &old);
    setup_fail(ODBC_ERROR_REQUEST_FAILED, "The data source %s cannot be written", ctx->dsn);
  }
  drop_saved(&old);
  msdrv_inst_end(saved);
  return ok;
}

int32_t permission_probe(setup_context* ctx) {
  setup_context probe = *ctx;
  msfmt_buffer(probe.dsn, sizeof probe.dsn, "%s", SETUP_TEST_DSN);
  uint16_t saved = 0;
  if (!msdrv_inst_begin(MSDRV_INST_CURRENT, &saved)) return 0;
  msdrv_inst_remove_dsn(probe.dsn);
  msdrv_inst_end(saved);
  const int32_t ok = setup_write_dsn(ctx->parent, &probe, ctx->adding);
  if (msdrv_inst_begin(MSDRV_INST_CURRENT, &saved)) {
    msdrv_inst_remove_dsn(probe.dsn);
    msdrv_inst_end(saved);
  }
  return ok;
}

int32_t config_dsn(HWND parent, WORD request, LPCSTR driver, LPCSTR attributes, setup_context* ctx) {
  setup_state& st = g_setup;
  if (attributes && !parse_attributes(attributes)) return 0;
  char dsn[128];
  if (st.named[MSDRV_KEY_DSN]) {
    conn_attrs_get(st.attrs, MSDRV_KEY_DSN, dsn, sizeof dsn);
    msfmt_buffer(ctx->dsn, sizeof ctx->dsn, "%s", dsn);
    ctx->dsn_given = 1;
  }
  if (request == ODBC_REMOVE_DSN) {
    if (!ctx->dsn_given || !ctx->dsn[0])
      return setup_fail(ODBC_ERROR_INVALID_DSN, "No DSN= attribute names the data source to remove");
    uint16_t saved = 0;
    if (!msdrv_inst_begin(MSDRV_INST_CURRENT, &saved))
      return setup_fail(ODBC_ERROR_GENERAL_ERR, "The installer library libodbcinst.so.2 cannot be used");
    const int32_t ok = msdrv_inst_remove_dsn(ctx->dsn);
    msdrv_inst_end(saved);
    if (!ok) {
      setup_installer_errors("Failed to remove DSN");
      return setup_fail(ODBC_ERROR_REQUEST_FAILED, "The data source %s cannot be removed", ctx->dsn);
    }
    return ok;
  }
  ctx->parent = parent;
  conn_attrs_store(st.attrs, MSDRV_KEY_DRIVER_NAME, driver ? driver : "", 1);
  msfmt_buffer(ctx->driver, sizeof ctx->driver, "%s", driver ? driver : "");
  ctx->adding = request == ODBC_ADD_DSN ? 1 : 0;
  ctx->default_dsn = strcasecmp(ctx->dsn, "Default") == 0 ? 1 : 0;
  msfmt_buffer(st.module_path, sizeof st.module_path, "%s", drv_module_path());
  conn_attrs_store(st.attrs, MSDRV_KEY_DRIVER, st.module_path, 1);
  if (ctx->adding) st.error_title = "No permission to add DSN";
  st.permission = permission_probe(ctx);
  if (ctx->adding && !st.permission)
    return setup_fail(ODBC_ERROR_REQUEST_FAILED, "No permission to add a data source: the installer cannot write %s",
                      kOdbcIni);
  if (parent)
    return kvndlg_run(dlg_template(DLG_SETUP), parent, setup_dialog_proc, reinterpret_cast<intptr_t>(ctx)) ==
           KVNDLG_IDOK;
  if (!ctx->dsn_given || !ctx->dsn[0])
    return setup_fail(ODBC_ERROR_INVALID_DSN, "No DSN= attribute names the data source");
  if (!ctx->adding) {
    const int32_t changed = change_named(ctx);
    if (changed >= 0) return changed;
    load_stored(ctx->dsn);
  }
  return setup_write_dsn(nullptr, ctx, 1);
}

}  // namespace

setup_state* setup_globals(void) { return &g_setup; }

void setup_installer_errors(const char* title) {
  if (!title) title = g_setup.error_title ? g_setup.error_title : "Error";
  for (uint16_t i = 1; i <= 8; i++) {
    char msg[256];
    uint32_t code = 0;
    if (!msdrv_inst_error(i, &code, msg, sizeof msg)) break;
    kvndlg_message_box(nullptr, msg, title, KVNDLG_MB_ICONEXCLAMATION);
  }
}

void setup_read_stored(const char* dsn, const char* entry, const char* dflt, char* buf, int32_t size) {
  msfmt_buffer(buf, size, "%s", dflt ? dflt : "");
  if (!dsn || !dsn[0]) return;
  uint16_t saved = 0;
  if (!msdrv_inst_begin(MSDRV_INST_CURRENT, &saved)) return;
  msdrv_inst_get_profile(dsn, entry, dflt ? dflt : "", buf, size, kOdbcIni);
  msdrv_inst_end(saved);
  if (strcasecmp(entry, "DefaultPwd") == 0 && kvnkey_is_marked(buf)) {
    /* Shown and used only as the clear text; a value that does not open is none. */
    char clear[KVNKEY_MAX_CLEAR + 1];
    if (kvnkey_open(buf, clear, sizeof clear, nullptr) != KVNKEY_OK) {
      clear[0] = 0;
      msfmt_buffer(g_setup.kept_sealed, sizeof g_setup.kept_sealed, "%s", buf);
    }
    msfmt_buffer(buf, size, "%s", clear);
    kvnkey_wipe(clear, sizeof clear);
  }
}

int32_t setup_write_dsn(void* window, setup_context* ctx, int32_t show_errors) {
  if (!ctx->dsn[0]) return 0;
  uint16_t saved = 0;
  if (!msdrv_inst_begin(MSDRV_INST_CURRENT, &saved)) {
    if (show_errors) setup_installer_errors(nullptr);
    return setup_fail(ODBC_ERROR_GENERAL_ERR, "The installer library libodbcinst.so.2 cannot be used");
  }
  saved_entry old;
  save_definition(ctx->dsn, &old);
  msdrv_inst_remove_dsn(ctx->dsn);
  const int32_t ok = write_locked(window, ctx, show_errors);
  if (!ok) {
    msdrv_inst_remove_dsn(ctx->dsn);
    restore_definition(ctx->dsn, ctx->driver, &old);
    setup_fail(ODBC_ERROR_REQUEST_FAILED, "The data source %s cannot be written", ctx->dsn);
  }
  drop_saved(&old);
  msdrv_inst_end(saved);
  return ok;
}

void setup_connection_test(kvndlg_dialog* dlg, setup_context* ctx, const char* login, const char* password) {
  char saved_dsn[sizeof ctx->dsn];
  memcpy(saved_dsn, ctx->dsn, sizeof saved_dsn);
  msfmt_buffer(ctx->dsn, sizeof ctx->dsn, "%s", SETUP_TEST_DSN);
  const int32_t test_written = setup_write_dsn(dlg, ctx, 0);
  const char* name = test_written ? SETUP_TEST_DSN : saved_dsn;
  char state[8], text[512];
  SQLHENV env = SQL_NULL_HENV;
  SQLHDBC dbc = SQL_NULL_HDBC;
  if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env)) ||
      !SQL_SUCCEEDED(SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0))) {
    test_message(dlg, true, dlg_string(7), saved_dsn, "", "");
  } else if (!SQL_SUCCEEDED(SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc))) {
    first_diag(SQL_HANDLE_ENV, env, state, text, sizeof text);
    test_message(dlg, true, dlg_string(8), saved_dsn, state, text);
    dbc = SQL_NULL_HDBC;
  } else if (login[0]) {
    const SQLRETURN rc =
        SQLConnect(dbc, (SQLCHAR*)name, SQL_NTS, (SQLCHAR*)login, SQL_NTS, (SQLCHAR*)password, SQL_NTS);
    if (rc == SQL_SUCCESS) {
      SQLDisconnect(dbc);
      test_message(dlg, false, dlg_string(6), saved_dsn, "", "");
    } else {
      first_diag(SQL_HANDLE_DBC, dbc, state, text, sizeof text);
      if (SQL_SUCCEEDED(rc)) SQLDisconnect(dbc);
      test_message(dlg, true, dlg_string(9), saved_dsn, state, text);
    }
  } else {
    char in[1024];
    SQLCHAR out[1024];
    SQLSMALLINT out_len = 0;
    msfmt_buffer_lim(in, sizeof in, "DSN=%s", name);
    const SQLRETURN rc = SQLDriverConnect(dbc, reinterpret_cast<SQLHWND>(dlg), reinterpret_cast<SQLCHAR*>(in), SQL_NTS,
                                          out, sizeof out, &out_len, SQL_DRIVER_COMPLETE);
    if (rc == SQL_SUCCESS) {
      SQLDisconnect(dbc);
      test_message(dlg, false, dlg_string(6), saved_dsn, "", "");
    } else if (rc != SQL_NO_DATA) {
      first_diag(SQL_HANDLE_DBC, dbc, state, text, sizeof text);
      if (SQL_SUCCEEDED(rc)) SQLDisconnect(dbc);
      test_message(dlg, true, dlg_string(10), saved_dsn, state, text);
    }
    kvnkey_wipe(out, sizeof out);
  }
  if (dbc != SQL_NULL_HDBC) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  if (env != SQL_NULL_HENV) SQLFreeHandle(SQL_HANDLE_ENV, env);
  uint16_t mode = 0;
  if (test_written && msdrv_inst_begin(MSDRV_INST_CURRENT, &mode)) {
    msdrv_inst_remove_dsn(SETUP_TEST_DSN);
    msdrv_inst_end(mode);
  }
  memcpy(ctx->dsn, saved_dsn, sizeof saved_dsn);
}

SETUP_EXPORT BOOL INSTAPI ConfigDSN(HWND hwndParent, WORD fRequest, LPCSTR lpszDriver, LPCSTR lpszAttributes) {
  if (!msbasic_init_main(msdrv_init_main)) {
    /* A failed start is ended too, or every later start of the process (a ConfigDSN, a
     * connect) would be refused after the cause is mended; its cause is said. */
    char cause[400], text[512];
    if (!msnlsmsg_error_msg_all(cause, sizeof cause, nullptr)) cause[0] = 0;
    msbasic_end_main(msdrv_init_main);
    msfmt_buffer(text, sizeof text, "The driver's runtime cannot start%s%s", cause[0] ? ": " : "", cause);
    msdrv_inst_post_error(ODBC_ERROR_GENERAL_ERR, text);
    return 0;
  }
  pthread_mutex_lock(&g_setup_lock);
  setup_state& st = g_setup;
  st = setup_state{};
  st.error_title = "Error";
  g_fail_code = 0;
  g_fail_text[0] = 0;
  st.attrs = conn_attrs_create();
  setup_context* ctx = static_cast<setup_context*>(mssp_get(sizeof(setup_context)));
  BOOL result = 0;
  if (st.attrs && ctx) {
    memset(ctx, 0, sizeof *ctx);
    result = config_dsn(hwndParent, fRequest, lpszDriver, lpszAttributes, ctx) ? 1 : 0;
  } else {
    setup_fail(ODBC_ERROR_OUT_OF_MEM, "Out of memory");
  }
  /* A dialog the user cancelled is no failure to explain. */
  if (!result && g_fail_code) msdrv_inst_post_error(g_fail_code, g_fail_text);
  conn_attrs_free(st.attrs);
  st.attrs = nullptr;
  mssp_free(ctx);
  kvnkey_wipe(&st, sizeof st);
  pthread_mutex_unlock(&g_setup_lock);
  msbasic_end_main(msdrv_init_main);
  return result;
}

SETUP_EXPORT BOOL INSTAPI ConfigDriver(HWND hwndParent, WORD fRequest, LPCSTR lpszDriver, LPCSTR lpszArgs,
                                       LPSTR lpszMsg, WORD cbMsgMax, WORD* pcbMsgOut) {
  (void)hwndParent, (void)fRequest, (void)lpszDriver, (void)lpszArgs, (void)lpszMsg, (void)cbMsgMax;
  if (pcbMsgOut) *pcbMsgOut = 0;
  return 1;
}

SETUP_EXPORT intptr_t ConfigDlgProc(void* hdlg, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  return setup_dialog_proc(static_cast<kvndlg_dialog*>(hdlg), msg, wparam, lparam);
}
