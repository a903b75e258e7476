/* SQLBrowseConnect's core: a dialogue over several calls that names the attributes still
 * missing (SQL_NEED_DATA with a browse result text) until the connect can be made. The
 * connection's attribute set carries the dialogue; a failure or SQLDisconnect ends it. */
#include <string.h>
#include <strings.h>

#include "browseconnect.h"
#include "connattr.h"
#include "connect.h"
#include "dconn.h"
#include "diag.h"
#include "dsn_config.h"
#include "records.h"
#include "trace.h"

namespace {

/* Room for the longest browse result text. */
constexpr int32_t kBrowseTextSize = 128;

/* The browse result text of what is missing; true when one of its entries must be
 * answered (those marked '*' may be). */
bool missing_attributes(const msdrv_conn_attrs* set, const msdrv_connect_rec* rec, char* text, size_t size) {
  text[0] = 0;
  bool needed = false;
  auto add = [&](const char* entry) {
    strncat(text, entry, size - strlen(text) - 1);
    if (*entry != '*') needed = true;
  };
  if (!rec->server[0])
    add("SERVER=?;");
  else if (!conn_attrs_given(set, MSDRV_KEY_SERVER))
    add("*SERVER=?;");
  if (!conn_attrs_given(set, MSDRV_KEY_PORT)) add("*PORT=?;");
  if (!rec->login[0]) add("UID:Login ID=?;");
  if (!conn_attrs_given(set, MSDRV_KEY_PWD)) add("PWD:Password=?;");
  if (!rec->database[0]) add("DATABASE=?;");
  return needed;
}

}  // namespace

SQLRETURN msdrv_browseconnect(msdrv_dbc* dbc, const char* in, int32_t in_len, char* out, int32_t out_size,
                              int32_t* out_len) {
  static constexpr char kName[] = "msdrv_browseconnect";
  msdrv_trace_scope trace(dbc, kName);
  if (out_len) *out_len = 0;
  dconn_call call;
  const int32_t opened = dconn_open_call(dbc, in, in_len, out_size, &call);
  if (opened == 0) return trace.exit(SQL_ERROR);
  msdrv_conn_attrs* set = call.set;
  msdrv_connect_rec& rec = call.rec;
  const dconn_app_locale& app_locale = call.locale;

  /* A failure ends the dialogue: what it gathered is forgotten. */
  auto fail = [&](msdrv_errindex index, const char* text) {
    if (index != MSDRV_E_POSTED) push_error(MSDRV_HDBC, dbc, SQL_ERROR, index, -1, text);
    if (out && out_size > 0) out[0] = 0;
    if (out_len) *out_len = 0;
    dconn_drop_connstr(&call);
    msdrv_end_browse(dbc);
    return trace.exit(SQL_ERROR);
  };
  if (opened < 0) return fail(MSDRV_E_POSTED, nullptr);
  const char* connstr = call.connstr;

  char dsn[MSDRV_OUTSTR_VALUE_MAX + 1];
  const bool string_names_dsn = conn_attrs_kv_get(connstr, "dsn", dsn, sizeof dsn) != nullptr;
  const bool string_names_driver = conn_attrs_kv_get(connstr, "driver", dsn, sizeof dsn) != nullptr;
  conn_attrs_get(set, MSDRV_KEY_DSN, dsn, sizeof dsn);
  if (!dsn[0] && !dbc->ext.browsing) {
    /* A dialogue starts with a data source, or as ODBC allows with DRIVER= and the
     * attributes in the string. */
    if (!string_names_dsn && !string_names_driver) return fail(MSDRV_E_IM002, nullptr);
    conn_attrs_parse_connstr(set, connstr);
    conn_attrs_get(set, MSDRV_KEY_DSN, dsn, sizeof dsn);
    if (dsn[0]) {
      MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "INIFILE=%s DSN=%s\n", dbc->odbcini_path, dsn);
      conn_attrs_load_dsn(dbc->odbcini_path, dsn, set);
    }
    dconn_store_app_locale(set, &app_locale);
    conn_attrs_parse_connstr(set, connstr);
  } else {
    /* The data source of the dialogue's first call stays: a later DSN key is ignored. */
    conn_attrs_parse_connstr(set, connstr);
    conn_attrs_store(set, MSDRV_KEY_DSN, dsn, 1);
  }
  dconn_drop_connstr(&call);

  if (!dconn_take_save_file(dbc, set, &rec) || !dconn_fill_record(dbc, &rec, &call.warned))
    return fail(MSDRV_E_POSTED, nullptr);
  if (strcasecmp(app_locale.language, rec.language) != 0) dconn_start_message_client(dbc, rec.language);
  const bool trace_named = dconn_trace_named(set);

  char missing[kBrowseTextSize];
  if (missing_attributes(set, &rec, missing, sizeof missing)) {
    dbc->ext.browsing = 1;
    /* A truncation is posted; the call still asks for more. */
    msdrv_return_connstr(dbc, missing, out, out_size, out_len);
    return trace.exit(SQL_NEED_DATA);
  }

  if (rec.save_file[0]) dconn_store_record(set, &rec);
  /* A save file is written once connected (connect_finish). */
  SQLRETURN rc = connect_finish_record(dbc, &rec, true, trace_named, call.warned);
  if (rc == SQL_ERROR) return fail(MSDRV_E_POSTED, nullptr);
  dbc->ext.browsing = 0;
  if (msdrv_return_connstr(dbc, conn_attrs_get_value(set, MSDRV_KEY_DSNSTR), out, out_size, out_len) != SQL_SUCCESS)
    rc = SQL_SUCCESS_WITH_INFO;
  return trace.exit(rc);
}
