/* SQLDriverConnect's core: completing the connection's attributes from a connection string
 * and its data source, the completion modes (prompting through the dialog hooks when a dialog
 * module registered them), the session and the output string. */
#include "driverconnect.h"

#include <string.h>
#include <strings.h>

#include "connattr.h"
#include "connect.h"
#include "dsn_config.h"
#include "dconn.h"
#include "diag.h"
#include "records.h"
#include "trace.h"

namespace {

constexpr char kEmptyDsn[] = "<empty>";

const msdrv_connect_dialogs* g_dialogs = nullptr;

const msdrv_connect_dialogs* dialogs() {
  const msdrv_connect_dialogs* d = __atomic_load_n(&g_dialogs, __ATOMIC_ACQUIRE);
  return d && (!d->available || d->available()) ? d : nullptr;
}

/* A dialog: 2 cancelled, 0 or -1 not shown, else OK. */
int32_t run_connect_dialog(void* window, msdrv_connect_rec* rec) {
  const msdrv_connect_dialogs* d = dialogs();
  return d && d->connect_dialog ? d->connect_dialog(window, rec) : 0;
}

int32_t run_login_dialog(void* window, msdrv_connect_rec* rec) {
  const msdrv_connect_dialogs* d = dialogs();
  return d && d->login_dialog
             ? d->login_dialog(window, rec->login, sizeof rec->login, rec->password, sizeof rec->password)
             : 0;
}

void default_credentials(msdrv_connect_rec* rec) {
  if (!rec->login[0] && rec->default_login[0]) memcpy(rec->login, rec->default_login, sizeof rec->login);
  if (!rec->password[0] && rec->default_password[0]) memcpy(rec->password, rec->default_password, sizeof rec->password);
}

/* Where the completion leads. */
enum class next_step { connect, no_data, error };

/* The login step after a completed record: a save file records it, a complete login goes
 * on, else the login dialog asks. */
next_step login_step(msdrv_dbc* dbc, void* window, msdrv_connect_rec* rec, bool login_complete) {
  if (rec->save_file[0]) {
    dconn_store_record(dbc->attrs, rec);
    dconn_start_trace(dbc, rec->trace_file, rec->trace_level);
    return next_step::connect;
  }
  if (login_complete) return next_step::connect;
  default_credentials(rec);
  const int32_t r = run_login_dialog(window, rec);
  if (r == MSDRV_DIALOG_CANCELLED) return next_step::no_data;
  if (r == 0 || r == -1) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_IM008, -1, nullptr);
    return next_step::error;
  }
  return next_step::connect;
}

next_step prompt(msdrv_dbc* dbc, void* window, msdrv_connect_rec* rec) {
  const bool no_dsn = !rec->dsn[0];
  if (no_dsn) memcpy(rec->dsn, kEmptyDsn, sizeof kEmptyDsn);
  const int32_t r = run_connect_dialog(window, rec);
  if (no_dsn && strcmp(rec->dsn, kEmptyDsn) == 0) rec->dsn[0] = 0;
  if (r == MSDRV_DIALOG_CANCELLED) return next_step::no_data;
  if (r == 0 || r == -1) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_IM008, -1, nullptr);
    return next_step::error;
  }
  return login_step(dbc, window, rec, true);
}

/* The completion modes. */
next_step complete(msdrv_dbc* dbc, void* window, msdrv_connect_rec* rec, int32_t completion) {
  switch (completion) {
    case SQL_DRIVER_NOPROMPT:
      default_credentials(rec);
      return next_step::connect;
    case SQL_DRIVER_PROMPT:
      /* Without a dialog module nothing can be shown: a complete request connects as
       * SQL_DRIVER_COMPLETE would, an incomplete one fails as a dialog that cannot be. */
      if (dialogs() && dialogs()->connect_dialog) return prompt(dbc, window, rec);
      [[fallthrough]];
    case SQL_DRIVER_COMPLETE:
    case SQL_DRIVER_COMPLETE_REQUIRED: {
      if (!rec->port[0]) {
        /* The key table's default port, as a data source without one gets. */
        const char* port = conn_attrs_key_table(nullptr)[MSDRV_KEY_PORT].default_value;
        memcpy(rec->port, port, strlen(port) + 1);
      }
      const bool attrs_complete = rec->server[0] && rec->port[0] && rec->database[0];
      const bool login_complete = rec->login[0] && (conn_attrs_given(dbc->attrs, MSDRV_KEY_PWD) || rec->password[0]);
      if (!attrs_complete) return prompt(dbc, window, rec);
      return login_step(dbc, window, rec, login_complete);
    }
    default:
      push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY110, -1, nullptr);
      return next_step::error;
  }
}

}  // namespace

void msdrv_set_connect_dialogs(const msdrv_connect_dialogs* d) { __atomic_store_n(&g_dialogs, d, __ATOMIC_RELEASE); }

SQLRETURN msdrv_driverconnect(msdrv_dbc* dbc, void* window, const char* in, int32_t in_len, char* out, int32_t out_size,
                              int32_t* out_len, int32_t completion) {
  static constexpr char kName[] = "msdrv_driverconnect";
  msdrv_trace_scope trace(dbc, kName);
  if (out_len) *out_len = 0;
  dconn_call call;
  const int32_t opened = dconn_open_call(dbc, in, in_len, out_size, &call);
  if (opened == 0) return trace.exit(SQL_ERROR);
  msdrv_conn_attrs* set = call.set;
  msdrv_connect_rec& rec = call.rec;
  const dconn_app_locale& app_locale = call.locale;

  /* From here on a failure ends the message client and forgets what this call stored. */
  auto fail = [&](msdrv_errindex index, const char* text, SQLRETURN rc) {
    if (index != MSDRV_E_POSTED) push_error(MSDRV_HDBC, dbc, SQL_ERROR, index, -1, text);
    if (out && out_size > 0) out[0] = 0;
    if (out_len) *out_len = 0;
    dconn_drop_connstr(&call);
    dconn_forget_source(dbc->attrs);
    dconn_end_message_client(dbc);
    return trace.exit(rc);
  };
  if (opened < 0) return fail(MSDRV_E_POSTED, nullptr, SQL_ERROR);
  const char* connstr = call.connstr;

  conn_attrs_parse_connstr(set, connstr);
  char dsn[MSDRV_OUTSTR_VALUE_MAX + 1];
  conn_attrs_get(set, MSDRV_KEY_DSN, dsn, sizeof dsn);
  if (dsn[0]) {
    MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "INIFILE=%s DSN=%s\n", dbc->odbcini_path, dsn);
    /* A data source that is not found leaves the string's keys alone; without a dialog to
     * ask for the server either, the connect fails naming the data source. */
    if (!conn_attrs_load_dsn(dbc->odbcini_path, dsn, set) && completion == SQL_DRIVER_NOPROMPT &&
        !conn_attrs_given(set, MSDRV_KEY_SERVER)) {
      dconn_post_dsn_not_found(dbc, dsn);
      return fail(MSDRV_E_POSTED, nullptr, SQL_ERROR);
    }
  }
  if (!dconn_take_save_file(dbc, set, &rec)) return fail(MSDRV_E_POSTED, nullptr, SQL_ERROR);
  /* What the application set before the connect wins over the data source, and the
   * connection string over both. */
  dconn_store_app_locale(set, &app_locale);
  conn_attrs_parse_connstr(set, connstr);
  dconn_drop_connstr(&call);

  if (!dconn_fill_record(dbc, &rec, &call.warned)) return fail(MSDRV_E_POSTED, nullptr, SQL_ERROR);
  if (strcasecmp(app_locale.language, rec.language) != 0) dconn_start_message_client(dbc, rec.language);
  const bool trace_named = dconn_trace_named(set);

  switch (complete(dbc, window, &rec, completion)) {
    case next_step::connect:
      break;
    case next_step::no_data:
      return fail(MSDRV_E_POSTED, nullptr, SQL_NO_DATA);
    case next_step::error:
      return fail(MSDRV_E_POSTED, nullptr, SQL_ERROR);
  }

  SQLRETURN rc = connect_finish_record(dbc, &rec, false, trace_named, call.warned);
  if (rc == SQL_ERROR) return fail(MSDRV_E_POSTED, nullptr, SQL_ERROR);
  const SQLRETURN orc = msdrv_return_connstr(dbc, conn_attrs_get_value(set, MSDRV_KEY_DSNSTR), out, out_size, out_len);
  if (orc != SQL_SUCCESS) rc = SQL_SUCCESS_WITH_INFO;
  return trace.exit(rc);
}
