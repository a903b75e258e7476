/* What the connect functions share, below all of them: the message client's start and end,
 * the connect record filled from and stored into the attribute set, the opening of a
 * driver-connect or browse-connect call, the output string handed back, the end of a browse
 * dialogue. Calls only the attribute set, diagnostics, trace and the runtime. */
#include "dconn.h"

#include <string.h>
#include <sys/stat.h>

#include "connattr.h"
#include "diag.h"
#include "dsn_config.h"
#include "kvn/msfmt.h"
#include "kvn/msnlsmsg.h"
#include "kvn/mssp.h"
#include "kvn/msvars.h"
#include "records.h"
#include "trace.h"

namespace {

/* Room for a message text, and for the masked copy of a connection string in a trace line. */
constexpr int32_t kTextSize = 1024;
constexpr int32_t kTraceTextSize = 1024;

/* The keys a connection string or a data source fills for one connect. A failed call puts
 * them back to their defaults, so that its server, login and password never carry over into
 * the next connect of the handle. */
constexpr int32_t kSourceKeys[] = {
    MSDRV_KEY_DSN,        MSDRV_KEY_DRIVER,     MSDRV_KEY_SERVER,      MSDRV_KEY_PORT,     MSDRV_KEY_DATABASE,
    MSDRV_KEY_UID,        MSDRV_KEY_PWD,        MSDRV_KEY_DESCRIPTION, MSDRV_KEY_SAVEFILE, MSDRV_KEY_SAVEFILEDSN,
    MSDRV_KEY_DEFAULTUID, MSDRV_KEY_DEFAULTPWD, MSDRV_KEY_DSNSTR};

/* A key's value cut to the field (texts shown, never used to reach the server). */
void copy_field(const msdrv_conn_attrs* set, int32_t key, char* field, size_t size) {
  conn_attrs_get(set, key, field, static_cast<int32_t>(size));
}

/* A key whose value is a whole decimal number into *out; left as it was otherwise. */
void take_number(const msdrv_conn_attrs* set, int32_t key, int32_t* out) {
  const char* v = conn_attrs_get_value(set, key);
  if (!v) return;
  while (*v == ' ') v++;
  bool neg = *v == '-';
  if (neg) v++;
  if (*v < '0' || *v > '9') return;
  int64_t n = 0;
  for (; *v >= '0' && *v <= '9'; v++)
    if ((n = n * 10 + (*v - '0')) > INT32_MAX) return;
  while (*v == ' ') v++;
  if (*v) return;
  *out = static_cast<int32_t>(neg ? -n : n);
}

/* A key that reaches the server whole into its field: false after posting HY090 naming it
 * when it is longer than limit (0: the field's room). */
bool take_whole(msdrv_dbc* dbc, const msdrv_conn_attrs* set, int32_t key, const char* name, char* field, size_t size,
                int32_t limit) {
  if (!limit) limit = static_cast<int32_t>(size - 1);
  if (dconn_take_field(set, key, field, size) && strlen(field) <= static_cast<size_t>(limit)) return true;
  field[0] = 0;
  dconn_post_too_long(dbc, name, limit);
  return false;
}

/* A copy of the application's connection string, NUL-terminated; NULL without memory. */
char* copy_connstr(const char* in, int32_t in_len, int64_t* size) {
  const size_t n = in_len == SQL_NTS ? strlen(in) : strnlen(in, static_cast<size_t>(in_len));
  *size = static_cast<int64_t>(n) + 1;
  char* s = static_cast<char*>(mssp_get(*size));
  if (!s) return nullptr;
  memcpy(s, in, n);
  s[n] = 0;
  return s;
}

/* "The <field> is longer than its limit of <limit> bytes", as an error or as a warning. */
void post_too_long(msdrv_dbc* dbc, const char* field, int32_t limit, SQLRETURN rc, msdrv_errindex state) {
  char text[kTextSize];
  msfmt_buffer(text, sizeof text, msnlsmsg_str_real(CONNECT_MSG_TOO_LONG, dbc->msg_client), field, limit);
  push_error(MSDRV_HDBC, dbc, rc, state, -1, text);
}

}  // namespace

void init_connect_record(msdrv_connect_rec* rec) {
  memset(rec, 0, sizeof *rec);
  /* The version text is the default one everywhere: its major and minor numbers. */
  const char* v = MSDRV_DEFAULT_ODBC_VERSION;
  for (; *v >= '0' && *v <= '9'; v++) rec->odbc_major = rec->odbc_major * 10 + (*v - '0');
  if (*v == '.')
    for (v++; *v >= '0' && *v <= '9'; v++) rec->odbc_minor = rec->odbc_minor * 10 + (*v - '0');
  rec->odbc_level = conn_attrs_default_number(MSDRV_KEY_ODBCLEVEL);
  rec->cache_size = conn_attrs_default_number(MSDRV_KEY_CACHE_SIZE);
  rec->btree_cache_size = conn_attrs_default_number(MSDRV_KEY_CACHE_BTSIZE);
  rec->file_cache_size = conn_attrs_default_number(MSDRV_KEY_CACHE_FSIZE);
  rec->file_cache = conn_attrs_default_number(MSDRV_KEY_FILE_CACHE);
}

void dconn_end_message_client(msdrv_dbc* dbc) {
  if (dbc->msg_client) msnlsmsg_end_client(dbc->msg_client);
  dbc->msg_client = nullptr;
}

void dconn_start_message_client(msdrv_dbc* dbc, const char* language) {
  dconn_end_message_client(dbc);
  dbc->msg_client = msnlsmsg_init_client(language, ';');
}

void dconn_forget_source(msdrv_conn_attrs* set) {
  if (!set) return;
  const msdrv_key_row* keys = conn_attrs_key_table(nullptr);
  for (int32_t k : kSourceKeys) conn_attrs_store(set, k, keys[k].default_value, 0);
}

/* A key's value into a record field. false when it is longer than the field holds: a cut
 * server, login or password would name another one. */
bool dconn_take_field(const msdrv_conn_attrs* set, int32_t key, char* field, size_t size) {
  const char* v = conn_attrs_get_value(set, key);
  const size_t n = v ? strlen(v) : 0;
  if (n >= size) {
    field[0] = 0;
    return false;
  }
  if (n) memcpy(field, v, n);
  field[n] = 0;
  return true;
}

bool dconn_read_source_keys(msdrv_dbc* dbc, const msdrv_conn_attrs* set, dconn_source_keys* keys) {
  if (!take_whole(dbc, set, MSDRV_KEY_SERVER, "server (SERVER)", keys->server, sizeof keys->server, 0) ||
      !take_whole(dbc, set, MSDRV_KEY_PORT, "port (PORT)", keys->port, sizeof keys->port, 0) ||
      !take_whole(dbc, set, MSDRV_KEY_DATABASE, "database (DATABASE)", keys->database, sizeof keys->database, 0))
    return false;
  /* A cut name would trace into another file: the connection goes on without a trace. */
  keys->warned = !dconn_take_field(set, MSDRV_KEY_TRACEFILE, keys->trace_file, sizeof keys->trace_file);
  if (keys->warned)
    post_too_long(dbc, "trace file (TraceFile)", static_cast<int32_t>(sizeof keys->trace_file) - 1,
                  SQL_SUCCESS_WITH_INFO, MSDRV_E_01000);
  keys->trace_level = conn_attrs_get_int32(set, MSDRV_KEY_TRACELEVEL);
  keys->trace_named = dconn_trace_named(set);
  return true;
}

void dconn_post_too_long(msdrv_dbc* dbc, const char* field, int32_t limit) {
  post_too_long(dbc, field, limit, SQL_ERROR, MSDRV_E_HY090);
}

void dconn_post_dsn_not_found(msdrv_dbc* dbc, const char* dsn) {
  /* The file the kit read, else the one MSODBCINIFILE names that was not taken. */
  const char* ini = dbc->odbcini_path;
  if (!ini[0]) {
    const char* named = msbasic_initfile_getvar_env("MSODBCINIFILE");
    if (named) ini = named;
  }
  struct stat st;
  int32_t id = CONNECT_MSG_DSN_NOT_FOUND_DM;
  if (ini[0])
    id = stat(ini, &st) == 0 && !S_ISREG(st.st_mode) ? CONNECT_MSG_DSN_INI_NOT_FILE : CONNECT_MSG_DSN_NOT_FOUND;
  char text[kTextSize];
  if (id == CONNECT_MSG_DSN_NOT_FOUND_DM)
    msfmt_buffer(text, sizeof text, msnlsmsg_str_real(id, dbc->msg_client), dsn);
  else
    msfmt_buffer(text, sizeof text, msnlsmsg_str_real(id, dbc->msg_client), dsn, ini);
  push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_IM002, -1, text);
}

void dconn_start_trace(msdrv_dbc* dbc, const char* file, int32_t level) {
  if (file && file[0] && level >= MSDRV_TRACE_CALLS) trace_set_file(dbc, file, level);
}

bool dconn_locate_odbc_ini(msdrv_dbc* dbc, bool* warned) {
  int32_t refused_ini = 0;
  if (!conn_attrs_locate_odbc_ini(dbc, &refused_ini)) return false;
  if (refused_ini) {
    char text[kTextSize];
    msfmt_buffer(text, sizeof text, msnlsmsg_str_real(CONNECT_MSG_INI_NOT_TRUSTED, dbc->msg_client), "./odbc.ini");
    push_error(MSDRV_HDBC, dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_01000, -1, text);
    *warned = true;
  }
  return true;
}

dconn_call::~dconn_call() {
  explicit_bzero(rec.password, sizeof rec.password);
  explicit_bzero(rec.default_password, sizeof rec.default_password);
  dconn_drop_connstr(this);
}

void dconn_drop_connstr(dconn_call* call) {
  if (!call->connstr) return;
  explicit_bzero(call->connstr, static_cast<size_t>(call->connstr_size));
  mssp_free(call->connstr);
  call->connstr = nullptr;
}

int32_t dconn_open_call(msdrv_dbc* dbc, const char* in, int32_t in_len, int32_t out_size, dconn_call* call) {
  msdrv_connect_rec* rec = &call->rec;
  dconn_app_locale* loc = &call->locale;
  init_connect_record(rec);
  /* A connected connection keeps its message client and its settings: the refusal changes
   * nothing. */
  if (!dbc->session) call->set = conn_attrs_of(dbc);
  if (dbc->session || !call->set) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, dbc->session ? MSDRV_E_08002 : MSDRV_E_HY001, -1, nullptr);
    return 0;
  }
  loc->language_given = 0;
  loc->codeset_given = 0;
  conn_attrs_get_ex(call->set, MSDRV_KEY_LANGUAGE, loc->language, sizeof loc->language, &loc->language_given);
  conn_attrs_get_ex(call->set, MSDRV_KEY_CODESET, loc->codeset, sizeof loc->codeset, &loc->codeset_given);
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "1)LANGUAGE=%s CODESET=%s\n", loc->language, loc->codeset);
  dconn_start_message_client(dbc, loc->language);

  if (!dconn_locate_odbc_ini(dbc, &call->warned)) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08001, -1,
               msnlsmsg_str_real(CONNECT_MSG_NO_ODBC_INI, dbc->msg_client));
    return -1;
  }
  /* A negative output size is a bad argument (HY090, an error): refused before anything
   * connects, not found out once the connection is open. */
  if (!in || (in_len < 0 && in_len != SQL_NTS) || out_size < 0) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY090, -1, nullptr);
    return -1;
  }
  call->connstr = copy_connstr(in, in_len, &call->connstr_size);
  if (!call->connstr) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
    return -1;
  }
  return 1;
}

void dconn_store_app_locale(msdrv_conn_attrs* set, const dconn_app_locale* loc) {
  if (loc->language_given) conn_attrs_store(set, MSDRV_KEY_LANGUAGE, loc->language, 1);
  if (loc->codeset_given) conn_attrs_store(set, MSDRV_KEY_CODESET, loc->codeset, 1);
}

bool dconn_take_save_file(msdrv_dbc* dbc, const msdrv_conn_attrs* set, msdrv_connect_rec* rec) {
  const int32_t limit = static_cast<int32_t>(sizeof rec->save_file - 1);
  /* A name longer than the field is refused as other long fields are (HY090), before
   * anything connects: never a connect that silently saves nothing. */
  if (!dconn_take_field(set, MSDRV_KEY_SAVEFILE, rec->save_file, sizeof rec->save_file)) {
    dconn_post_too_long(dbc, "save file (SAVEFILE)", limit);
    return false;
  }
  if (rec->save_file[0])
    MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "INIFILE=%s SAVEFILE=%s\n", dbc->odbcini_path,
                rec->save_file);
  char save_dsn[sizeof rec->save_file];
  if (!dconn_take_field(set, MSDRV_KEY_SAVEFILEDSN, save_dsn, sizeof save_dsn)) {
    rec->save_file[0] = 0;
    dconn_post_too_long(dbc, "save file (SAVEFILEDSN)", limit);
    return false;
  }
  if (save_dsn[0]) {
    memcpy(rec->save_file, save_dsn, sizeof save_dsn);
    MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "INIFILE=%s SAVEFILEDSN=%s\n", dbc->odbcini_path,
                rec->save_file);
  }
  return true;
}

void dconn_store_number(msdrv_conn_attrs* set, int32_t key, int32_t v) {
  char text[16];
  msfmt_buffer(text, sizeof text, "%d", v);
  conn_attrs_store(set, key, text, 1);
}

/* The record into the set, as a save file (or a prompt's result) records it. */
void dconn_store_record(msdrv_conn_attrs* set, const msdrv_connect_rec* rec) {
  conn_attrs_store(set, MSDRV_KEY_SERVER, rec->server, 1);
  conn_attrs_store(set, MSDRV_KEY_PORT, rec->port, 1);
  conn_attrs_store(set, MSDRV_KEY_DATABASE, rec->database, 1);
  conn_attrs_store(set, MSDRV_KEY_DSN, rec->dsn, 1);
  conn_attrs_store(set, MSDRV_KEY_UID, rec->login, 1);
  conn_attrs_store(set, MSDRV_KEY_PWD, rec->password, 1);
  char version[16];
  msfmt_buffer(version, sizeof version, "%02d.%d", rec->odbc_major, rec->odbc_minor);
  conn_attrs_store(set, MSDRV_KEY_ODBCVERSION, version, 1);
  dconn_store_number(set, MSDRV_KEY_ODBCLEVEL, rec->odbc_level);
  conn_attrs_store(set, MSDRV_KEY_TRANSLATIONNAME, rec->translation_name, 1);
  conn_attrs_store(set, MSDRV_KEY_TRANSLATIONDLL, rec->translation_dll, 1);
  conn_attrs_store(set, MSDRV_KEY_TRANSLATIONOPTION, rec->translation_option, 1);
  dconn_store_number(set, MSDRV_KEY_CACHE_SIZE, rec->cache_size);
  dconn_store_number(set, MSDRV_KEY_CACHE_BTSIZE, rec->btree_cache_size);
  dconn_store_number(set, MSDRV_KEY_CACHE_FSIZE, rec->file_cache_size);
  dconn_store_number(set, MSDRV_KEY_FILE_CACHE, rec->file_cache);
  conn_attrs_store(set, MSDRV_KEY_TRACEFILE, rec->trace_file, 1);
  dconn_store_number(set, MSDRV_KEY_TRACELEVEL, rec->trace_level);
  conn_attrs_store(set, MSDRV_KEY_DESCRIPTION, rec->description, 1);
}

/* Fills the record from the set (step after the connection string and data source). false
 * when a value that reaches the server does not fit its field. */
bool dconn_fill_record(msdrv_dbc* dbc, msdrv_connect_rec* rec, bool* warned) {
  const msdrv_conn_attrs* set = dbc->attrs;
  dconn_source_keys keys;
  if (!take_whole(dbc, set, MSDRV_KEY_DSN, "data source name (DSN)", rec->dsn, sizeof rec->dsn, 0) ||
      !dconn_read_source_keys(dbc, set, &keys))
    return false;
  if (keys.warned) *warned = true;
  memcpy(rec->server, keys.server, sizeof rec->server);
  memcpy(rec->port, keys.port, sizeof rec->port);
  memcpy(rec->database, keys.database, sizeof rec->database);
  /* The login and password with the name a message gives each and its limit: the handshake
   * carries them only up to 31 bytes, as SQLConnect refuses. A default login or password too
   * long is refused the same way, never replaced by an empty one. */
  const struct {
    int32_t key;
    const char* field;
    char* out;
    size_t size;
    int32_t limit;
    int32_t given_key; /* a default: taken only when this key is empty (given empty too) */
  } kFields[] = {
      {MSDRV_KEY_UID, "login (UID)", rec->login, sizeof rec->login, CONNECT_LOGIN_MAX, -1},
      {MSDRV_KEY_PWD, "password (PWD)", rec->password, sizeof rec->password, CONNECT_PASSWORD_MAX, -1},
      {MSDRV_KEY_DEFAULTUID, "default login (DefaultUID)", rec->default_login, sizeof rec->default_login,
       CONNECT_LOGIN_MAX, MSDRV_KEY_UID},
      {MSDRV_KEY_DEFAULTPWD, "default password (DefaultPwd)", rec->default_password, sizeof rec->default_password,
       CONNECT_PASSWORD_MAX, MSDRV_KEY_PWD},
  };
  for (const auto& f : kFields) {
    if (f.given_key >= 0) {
      const char* own = f.given_key == MSDRV_KEY_UID ? rec->login : rec->password;
      f.out[0] = 0;
      if (own[0]) continue;
    }
    if (!take_whole(dbc, set, f.key, f.field, f.out, f.size, f.limit)) return false;
  }
  copy_field(set, MSDRV_KEY_DRIVER, rec->driver, sizeof rec->driver);
  copy_field(set, MSDRV_KEY_DESCRIPTION, rec->description, sizeof rec->description);
  copy_field(set, MSDRV_KEY_TRANSLATIONNAME, rec->translation_name, sizeof rec->translation_name);
  copy_field(set, MSDRV_KEY_TRANSLATIONDLL, rec->translation_dll, sizeof rec->translation_dll);
  copy_field(set, MSDRV_KEY_TRANSLATIONOPTION, rec->translation_option, sizeof rec->translation_option);
  memcpy(rec->trace_file, keys.trace_file, sizeof rec->trace_file);
  rec->trace_level = keys.trace_level;
  dconn_start_trace(dbc, rec->trace_file, rec->trace_level);
  copy_field(set, MSDRV_KEY_LANGUAGE, rec->language, sizeof rec->language);
  copy_field(set, MSDRV_KEY_CODESET, rec->codeset, sizeof rec->codeset);
  take_number(set, MSDRV_KEY_ODBCLEVEL, &rec->odbc_level);
  take_number(set, MSDRV_KEY_CACHE_SIZE, &rec->cache_size);
  take_number(set, MSDRV_KEY_CACHE_BTSIZE, &rec->btree_cache_size);
  take_number(set, MSDRV_KEY_CACHE_FSIZE, &rec->file_cache_size);
  take_number(set, MSDRV_KEY_FILE_CACHE, &rec->file_cache);
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "DSN=%s SERVER=%s PORT=%s USER=%s DB=%s\n", rec->dsn,
              rec->server, rec->port, rec->login, rec->database);
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "TRACEFILE=%s TRACELEVEL=%d\n", rec->trace_file,
              rec->trace_level);
  return true;
}

bool dconn_trace_named(const msdrv_conn_attrs* set) {
  return conn_attrs_given(set, MSDRV_KEY_TRACEFILE) || conn_attrs_given(set, MSDRV_KEY_TRACELEVEL);
}

SQLRETURN msdrv_return_connstr(msdrv_dbc* dbc, const char* text, char* out, int32_t out_size, int32_t* out_len) {
  if (!text) text = "";
  const int32_t n = static_cast<int32_t>(strlen(text));
  SQLRETURN rc = SQL_SUCCESS;
  if (out_size < 0) {
    push_error(MSDRV_HDBC, dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_HY090, -1, nullptr);
    rc = SQL_SUCCESS_WITH_INFO;
  } else if (out && out_size > 0) {
    int32_t m = n < out_size - 1 ? n : out_size - 1;
    /* A cut never leaves half a UTF-8 character at the end. */
    if (m < n) m = msdrv_utf8_cut(text, n, m);
    memcpy(out, text, static_cast<size_t>(m));
    out[m] = 0;
    if (m < n) {
      push_error(MSDRV_HDBC, dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_01004, -1, nullptr);
      rc = SQL_SUCCESS_WITH_INFO;
    }
  }
  if (out_len) *out_len = n;
#if KVN_DRIVER_TRACE
  char masked[kTraceTextSize];
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "szConnStrOut:%s\n",
              out && out_size > 0 ? conn_attrs_mask_secrets(out, masked, sizeof masked) : "<NULL>");
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "pcbConnStrOut:%d\n", n);
#endif
  return rc;
}

void msdrv_end_browse(msdrv_dbc* dbc) {
  dbc->ext.browsing = 0;
  dconn_forget_source(dbc->attrs);
  dconn_end_message_client(dbc);
}
