/* The driver's setup face for unixODBC's installer: ConfigDSN (add, configure, remove a data
 * source, silently or through the setup dialog), ConfigDriver, the permission probe, the
 * checks of what an entry can hold, and the setup's connection test. odbc.ini is changed
 * through ini_commit, one commit per change; the installer library is only read. */
#include <odbcinst.h>
#include <pthread.h>
#include <sql.h>
#include <sqlext.h>
#include <string.h>
#include <strings.h>

#include "dconn.h"
#include "dlg.h"
#include "connect.h"
#include "dsn_config.h"
#include "ini_commit.h"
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

/* ---- the files: the one this call changes (the current mode's) and the system's */

char g_target[4096];
char g_system[4096];
bool g_system_scope;

void find_files() {
  g_target[0] = g_system[0] = 0;
  g_system_scope = false;
  uint16_t saved = 0;
  if (!msdrv_inst_begin(MSDRV_INST_CURRENT, &saved)) return;
  msdrv_inst_ini_path(MSDRV_INST_CURRENT, g_target, sizeof g_target);
  msdrv_inst_ini_path(MSDRV_INST_SYSTEM, g_system, sizeof g_system);
  g_system_scope = msdrv_inst_mode() == MSDRV_INST_SYSTEM;
  msdrv_inst_end(saved);
}

/* The system's entry of a data source a user's request would change: a user cannot
 * change it there (another scope, most often a file only an administrator writes), and a
 * user entry of the same name would shadow it with only the keys named. Fails, saying so;
 * 1 when there is none. */
int32_t refuse_system_entry(const char* dsn, const char* what) {
  if (g_system_scope || !g_system[0] || strcmp(g_system, g_target) == 0) return 1;
  setup_ini sys;
  const int32_t there = setup_ini_read(&sys, g_system) && setup_ini_has(&sys, dsn);
  setup_ini_close(&sys);
  if (!there) return 1;
  char writable[600];
  const bool can = setup_ini_writable(g_system, writable, sizeof writable);
  return setup_fail(ODBC_ERROR_REQUEST_FAILED,
                    "The data source %s is defined in the system data source file %s, not in the user's %s: %s it "
                    "as a system data source%s",
                    dsn, g_system, g_target, what, can ? "" : " (this user cannot write that file)");
}

/* ---- values an entry can hold */

/* At most what the driver reads back of an entry, and no control character: a line break
 * would start another key (or entry) in the file. Never cut. */
int32_t check_value(const char* entry, const char* v) {
  if (strlen(v) > static_cast<size_t>(MSDRV_DSN_VALUE_MAX))
    return setup_fail(ODBC_ERROR_INVALID_KEYWORD_VALUE,
                      "The attribute %s is longer than its limit of %d bytes (what a data source entry keeps)", entry,
                      MSDRV_DSN_VALUE_MAX);
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(v); *p; p++)
    if (*p < 0x20 || *p == 0x7F)
      return setup_fail(ODBC_ERROR_INVALID_KEYWORD_VALUE,
                        "The attribute %s holds a control character (a line break, a tab or the like), which a data "
                        "source entry cannot keep",
                        entry);
  return 1;
}

/* A name odbc.ini keeps as an entry the Driver Manager finds again under that name. */
int32_t check_dsn(const char* dsn) {
  const size_t n = strlen(dsn);
  if (!n) return setup_fail(ODBC_ERROR_INVALID_DSN, "%s", "The data source name is empty");
  if (n > static_cast<size_t>(SQL_MAX_DSN_LENGTH))
    return setup_fail(ODBC_ERROR_INVALID_DSN,
                      "The data source name %.40s... is longer than its limit of %d bytes (SQL_MAX_DSN_LENGTH)", dsn,
                      static_cast<int32_t>(SQL_MAX_DSN_LENGTH));
  for (const unsigned char* p = reinterpret_cast<const unsigned char*>(dsn); *p; p++)
    if (*p < 0x20 || *p == 0x7F || *p == '[' || *p == ']')
      return setup_fail(ODBC_ERROR_INVALID_DSN,
                        "The data source name holds '[', ']' or a control character, which odbc.ini cannot keep in "
                        "an entry's name");
  if (dsn[0] == ' ' || dsn[n - 1] == ' ')
    return setup_fail(ODBC_ERROR_INVALID_DSN,
                      "The data source name '%s' begins or ends with a blank, which the Driver Manager drops", dsn);
  if (strcasecmp(dsn, "ODBC") == 0 || strcasecmp(dsn, "ODBC Data Sources") == 0)
    return setup_fail(ODBC_ERROR_INVALID_DSN, "The data source name %s is the name of unixODBC's own section", dsn);
  return 1;
}

/* A port the connect takes: empty (the default) or 1-65535. */
int32_t check_port(const char* v) {
  if (v[0] && connect_port_number(v) < 0)
    return setup_fail(ODBC_ERROR_INVALID_KEYWORD_VALUE, "%s", "The attribute Port is not a port number (1-65535)");
  return 1;
}

/* ---- writing */

/* The value a keyword is written with: DefaultPwd sealed for this user (once: the set holds
 * the clear text). KVNKEY_OK, or why it cannot be sealed. */
int32_t value_to_write(int32_t key, const char* clear, char* out, int32_t size) {
  if (key == MSDRV_KEY_DEFAULTPWD && !clear[0] && g_setup.kept_sealed[0]) {
    msfmt_buffer(out, size, "%s", g_setup.kept_sealed);
    return KVNKEY_OK;
  }
  if (key != MSDRV_KEY_DEFAULTPWD || !clear[0]) {
    msfmt_buffer(out, size, "%s", clear);
    return KVNKEY_OK;
  }
  return kvnkey_protect(clear, static_cast<uint32_t>(strlen(clear)), out, static_cast<uint32_t>(size));
}

const char* seal_failure(int32_t status) {
  switch (status) {
    case KVNKEY_REFUSED:
      return "the key file is a link, not this user's, readable by others or of a wrong size";
    case KVNKEY_NO_ROOM:
      return "the sealed value does not fit";
    case KVNKEY_NO_KEY:
      return "there is no key file";
    default:
      return "no home directory, an I/O failure or no crypto library";
  }
}

/* The pairs an entry is written with: with a window every value of the set, else the
 * named or non-empty ones (only the named ones for a change). An empty number stays empty:
 * never the 0 it reads as. 0 with the reason. */
int32_t entry_pairs(void* window, const char* dsn, bool named_only, setup_ini_pair* pairs, int32_t* n, char* sealed,
                    int32_t sealed_size) {
  setup_state& st = g_setup;
  int32_t count = 0;
  const msdrv_keyword_row* rows = conn_attrs_keyword_table(&count);
  *n = 0;
  for (int32_t i = 0; i < count; i++) {
    const msdrv_keyword_row& r = rows[i];
    if (!(r.flags & MSDRV_KW_WRITE)) continue;
    if (named_only && (!st.named[r.key] || r.key == MSDRV_KEY_DRIVER)) continue;
    const char* v = conn_attrs_get_value(st.attrs, r.key);
    if (!v) v = "";
    if (!window && !named_only) {
      if (!v[0]) continue;
      /* The environment's trace pair is the process's, not the data source's. */
      if ((r.key == MSDRV_KEY_TRACEFILE || r.key == MSDRV_KEY_TRACELEVEL) && !st.named[r.key]) continue;
    }
    if (r.key == MSDRV_KEY_DEFAULTPWD) {
      const int32_t status = value_to_write(r.key, v, sealed, sealed_size);
      if (status != KVNKEY_OK) {
        /* Never the clear text instead: the write fails, and says why. */
        char key_path[512];
        if (kvnkey_key_path(key_path, sizeof key_path) != KVNKEY_OK) key_path[0] = 0;
        return setup_fail(ODBC_ERROR_REQUEST_FAILED,
                          "The DefaultPwd of data source %s cannot be stored in its protected form (key file %s): %s",
                          dsn, key_path, seal_failure(status));
      }
      v = sealed;
    }
    if (!check_value(r.entry, v) || (r.key == MSDRV_KEY_PORT && !check_port(v))) return 0;
    pairs[(*n)++] = setup_ini_pair{r.entry, v};
  }
  return 1;
}

/* The reason of a failed change shown over the dialog too. */
void show_failure(void* window, int32_t show_errors) {
  if (show_errors && g_fail_text[0])
    kvndlg_message_box(window, g_fail_text, g_setup.error_title ? g_setup.error_title : "Error",
                       KVNDLG_MB_ICONEXCLAMATION);
}

/* One change of the file under its lock: fn edits the content (0 with the reason); then the
 * whole file is committed. The file stays as it was on any failure. */
template <typename F>
int32_t change_file(F&& fn) {
  setup_ini f;
  int32_t ok = setup_ini_open(&f, g_target);
  if (!ok) setup_fail(ODBC_ERROR_REQUEST_FAILED, "%s", f.why);
  if (ok) {
    const int32_t edited = fn(&f);
    if (edited < 0) {
      setup_ini_close(&f);
      return -1;
    }
    ok = edited;
  }
  if (ok && !setup_ini_commit(&f)) ok = setup_fail(ODBC_ERROR_WRITING_SYSINFO_FAILED, "%s", f.why);
  setup_ini_close(&f);
  uint16_t saved = 0;
  if (ok && msdrv_inst_begin(MSDRV_INST_CURRENT, &saved)) {
    msdrv_inst_forget_reads();
    msdrv_inst_end(saved);
  }
  return ok;
}

int32_t out_of_memory(const setup_ini* f) {
  return setup_fail(ODBC_ERROR_OUT_OF_MEM, "The data source file %s cannot be changed: out of memory", f->path);
}

/* Removes an entry; 0 with the reason when the file has none. */
int32_t remove_entry(const char* dsn) {
  return change_file([&](setup_ini* f) -> int32_t {
    if (!setup_ini_has(f, dsn)) {
      if (!refuse_system_entry(dsn, "remove")) return 0;
      return setup_fail(ODBC_ERROR_INVALID_DSN, "The data source %s is not defined in %s", dsn, f->path);
    }
    return setup_ini_remove(f, dsn) ? 1 : out_of_memory(f);
  });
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
    /* What the file cannot keep as given is refused here, before anything is written. */
    if (key != MSDRV_KEY_DSN) {
      char entry[64];
      msfmt_buffer(entry, sizeof entry, "%.*s", key_len, p);
      if (!check_value(entry, eq + 1) || (key == MSDRV_KEY_PORT && !check_port(eq + 1))) return 0;
    }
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

/* A silent change of a data source of the file: only the named keys are written into its
 * entry, where they stand, so that every other line (keys the kit does not know, the
 * Driver= line, the Driver Manager's own keys) stays as it is. -1 when there is no such
 * entry. */
int32_t change_named(setup_context* ctx) {
  setup_ini_pair pairs[SETUP_KEY_COUNT];
  int32_t n = 0;
  char sealed[kValueSize];
  if (!entry_pairs(nullptr, ctx->dsn, true, pairs, &n, sealed, sizeof sealed)) return 0;
  const int32_t ok = change_file([&](setup_ini* f) -> int32_t {
    if (!setup_ini_has(f, ctx->dsn)) return refuse_system_entry(ctx->dsn, "change") ? -1 : 0;
    return setup_ini_put(f, ctx->dsn, pairs, n, 0) ? 1 : out_of_memory(f);
  });
  kvnkey_wipe(sealed, sizeof sealed);
  return ok;
}

/* Whether this user may write the data source file: nothing is written to find out. */
int32_t permission_probe(setup_context* ctx) {
  char why[768];
  if (setup_ini_writable(g_target, why, sizeof why)) return 1;
  if (ctx->adding) {
    setup_fail(ODBC_ERROR_REQUEST_FAILED, "%s", why);
    if (ctx->parent)
      kvndlg_message_box(ctx->parent, why, g_setup.error_title ? g_setup.error_title : "Error",
                         KVNDLG_MB_ICONEXCLAMATION);
  }
  return 0;
}

int32_t config_dsn(HWND parent, WORD request, LPCSTR driver, LPCSTR attributes, setup_context* ctx) {
  setup_state& st = g_setup;
  if (attributes && !parse_attributes(attributes)) return 0;
  find_files();
  if (st.named[MSDRV_KEY_DSN]) {
    const char* dsn = conn_attrs_get_value(st.attrs, MSDRV_KEY_DSN);
    if (!dsn) dsn = "";
    /* Checked whole before it is kept: never a cut name, which would be another entry. */
    if (request != ODBC_REMOVE_DSN && dsn[0] && !check_dsn(dsn)) return 0;
    if (strlen(dsn) >= sizeof ctx->dsn)
      return setup_fail(ODBC_ERROR_INVALID_DSN, "%s", "The data source name is too long to be defined");
    msfmt_buffer(ctx->dsn, sizeof ctx->dsn, "%s", dsn);
    ctx->dsn_given = 1;
  }
  if (request == ODBC_REMOVE_DSN) {
    if (!ctx->dsn_given || !ctx->dsn[0])
      return setup_fail(ODBC_ERROR_INVALID_DSN, "No DSN= attribute names the data source to remove");
    return remove_entry(ctx->dsn);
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
  if (ctx->adding && !st.permission) return 0;
  /* A change of a data source the user's file does not define, that the system's does. */
  if (!ctx->adding && ctx->dsn[0]) {
    setup_ini own;
    const int32_t defined = setup_ini_read(&own, g_target) && setup_ini_has(&own, ctx->dsn);
    setup_ini_close(&own);
    if (!defined && !refuse_system_entry(ctx->dsn, "change")) {
      show_failure(parent, parent != nullptr);
      return 0;
    }
  }
  if (parent)
    return kvndlg_run(dlg_template(DLG_SETUP), parent, setup_dialog_proc, reinterpret_cast<intptr_t>(ctx)) ==
           KVNDLG_IDOK;
  if (!ctx->dsn_given || !ctx->dsn[0])
    return setup_fail(ODBC_ERROR_INVALID_DSN, "No DSN= attribute names the data source");
  if (!ctx->adding) {
    /* A data source not yet defined is added with what the attributes name. */
    const int32_t changed = change_named(ctx);
    if (changed >= 0) return changed;
  }
  return setup_write_dsn(nullptr, ctx, 1);
}

}  // namespace

setup_state* setup_globals(void) { return &g_setup; }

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
  setup_ini_pair pairs[SETUP_KEY_COUNT];
  int32_t n = 0;
  char sealed[kValueSize];
  int32_t ok = check_dsn(ctx->dsn) && entry_pairs(window, ctx->dsn, false, pairs, &n, sealed, sizeof sealed);
  if (ok)
    ok = change_file(
        [&](setup_ini* f) -> int32_t { return setup_ini_put(f, ctx->dsn, pairs, n, 1) ? 1 : out_of_memory(f); });
  kvnkey_wipe(sealed, sizeof sealed);
  if (!ok) show_failure(window, show_errors);
  return ok;
}

void setup_remove_dsn(const char* dsn) {
  /* A clean-up: its failure is not the call's reason. */
  const uint32_t code = g_fail_code;
  char text[sizeof g_fail_text];
  memcpy(text, g_fail_text, sizeof text);
  change_file([&](setup_ini* f) -> int32_t {
    if (!setup_ini_has(f, dsn)) return -1;
    return setup_ini_remove(f, dsn);
  });
  g_fail_code = code;
  memcpy(g_fail_text, text, sizeof text);
}

void setup_connection_test(kvndlg_dialog* dlg, setup_context* ctx, const char* login, const char* password) {
  char saved_dsn[sizeof ctx->dsn];
  memcpy(saved_dsn, ctx->dsn, sizeof saved_dsn);
  msfmt_buffer(ctx->dsn, sizeof ctx->dsn, "%s", SETUP_TEST_DSN);
  const uint32_t fail_code = g_fail_code;
  char fail_text[sizeof g_fail_text];
  memcpy(fail_text, g_fail_text, sizeof fail_text);
  const int32_t test_written = setup_write_dsn(dlg, ctx, 0);
  g_fail_code = fail_code;
  memcpy(g_fail_text, fail_text, sizeof fail_text);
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
  if (test_written) setup_remove_dsn(SETUP_TEST_DSN);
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
