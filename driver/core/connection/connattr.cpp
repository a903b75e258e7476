/* The cores of SQLSetConnectAttr and SQLGetConnectAttr: one table row per attribute with its
 * set and get handler, the refusals every attribute shares, the W conversions, and the ODBC 2
 * statement options passed on to the statements. Called with the connection locked. */
#include <stdint.h>
#include <string.h>

#include "connattr.h"
#include "idtable.h"
#include "svreq.h"
#include "kvn/msfmt.h"
#include "kvn/msos.h"
#include "kvn/mssp.h"
#include "diag.h"
#include "locks.h"
#include "records.h"
#include "slots.h"
#include "trace.h"

namespace {

constexpr int32_t kTextMax = 1023; /* paths and file names kept by the connection */

int32_t int_value(const msdrv_connattr_call* c) {
  return static_cast<int32_t>(static_cast<uint32_t>(reinterpret_cast<uintptr_t>(c->value)));
}

bool has_session(const msdrv_dbc* dbc) { return dbc->session && dbc->connected; }

/* The text of a set: NULL, or a length below 1 other than SQL_NTS, is refused. */
bool text_given(const msdrv_connattr_call* c) { return c->text && (c->length >= 1 || c->length == SQL_NTS); }

int32_t text_len(const msdrv_connattr_call* c) {
  if (!c->text) return 0;
  if (c->length == SQL_NTS) return static_cast<int32_t>(strlen(c->text));
  return c->length > 0 ? static_cast<int32_t>(strnlen(c->text, static_cast<size_t>(c->length))) : 0;
}

/* Copies at most max bytes of the call's text into out (max + 1 bytes). */
void copy_text(const msdrv_connattr_call* c, char* out, int32_t max) {
  int32_t n = text_len(c);
  if (n > max) n = max;
  memcpy(out, c->text, static_cast<size_t>(n));
  out[n] = 0;
}

/* The connection's set, made with its defaults on first use (reads see the defaults too). */
msdrv_conn_attrs* attrs(msdrv_connattr_call* c) { return conn_attrs_of(c->dbc); }

/* Stores text in a key of the attribute set (given); HY001 without memory. */
SQLRETURN store_key(msdrv_connattr_call* c, int32_t key, const char* text) {
  msdrv_conn_attrs* set = attrs(c);
  if (!set || !conn_attrs_set(set, key, text)) return post(c->dbc, SQL_ERROR, MSDRV_E_HY001);
  return SQL_SUCCESS;
}

SQLRETURN store_number(msdrv_connattr_call* c, int32_t key, uint32_t v) {
  char text[16];
  msfmt_buffer(text, sizeof text, "%u", v);
  return store_key(c, key, text);
}

/* ---- writing results */

SQLRETURN put_int(msdrv_connattr_call* c, int32_t v, SQLINTEGER len = sizeof(SQLUINTEGER)) {
  memcpy(c->value, &v, sizeof v);
  if (c->lenout) *c->lenout = len;
  return SQL_SUCCESS;
}

SQLRETURN put_key_number(msdrv_connattr_call* c, int32_t key) {
  return put_int(c, static_cast<int32_t>(static_cast<uint32_t>(conn_attrs_get_number(attrs(c), key))));
}

/* A text result: cut to the buffer (01004) and terminated; the length is the whole value's. */
SQLRETURN put_text(msdrv_connattr_call* c, const char* s) {
  if (!s) s = "";
  const int32_t n = static_cast<int32_t>(strlen(s));
  if (c->length < 0) return post(c->dbc, SQL_ERROR, MSDRV_E_HY090);
  if (c->wide) {
    int32_t units = 0;
    SQLRETURN rc = SQL_SUCCESS;
    if (c->length / 2 >= 1) {
      rc = mshdl_cvtUTF8ToWchar(MSDRV_HDBC, c->dbc, s, n + 1, static_cast<char16_t*>(c->value), c->length / 2, &units);
    } else {
      units = mshdl_utf8_to_wchar(s, n + 1, nullptr, 0) - 1;
      if (units < 0) units = 0;
      if (units > 0) rc = post(c->dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_01004);
    }
    if (c->lenout && rc != SQL_ERROR) *c->lenout = units * 2;
    return rc;
  }
  char* out = static_cast<char*>(c->value);
  if (c->lenout) *c->lenout = n;
  if (n < c->length) {
    memcpy(out, s, static_cast<size_t>(n) + 1);
    return SQL_SUCCESS;
  }
  if (c->length > 0) {
    memcpy(out, s, static_cast<size_t>(c->length) - 1);
    out[c->length - 1] = 0;
  }
  return n > 0 ? post(c->dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_01004) : SQL_SUCCESS;
}

/* The driver's own text attributes refuse a buffer that cannot hold a terminator. */
SQLRETURN put_own_text(msdrv_connattr_call* c, const char* s) {
  if (c->length < (c->wide ? 2 : 1)) return post(c->dbc, SQL_ERROR, MSDRV_E_HY090);
  return put_text(c, s);
}

/* ---- shared handlers */

template <int32_t msdrv_dbc::*Field>
SQLRETURN set_flag(msdrv_connattr_call* c) {
  int32_t v = int_value(c);
  if (v != 0 && v != 1) return post(c->dbc, SQL_ERROR, MSDRV_E_HY024);
  c->dbc->*Field = v;
  return SQL_SUCCESS;
}

template <int32_t msdrv_dbc::*Field>
SQLRETURN get_field(msdrv_connattr_call* c) {
  return put_int(c, c->dbc->*Field);
}

/* ODBC types these attributes SQLULEN: the whole variable is written, as a 32-bit write would
 * leave the upper half of a 64-bit application's variable as it was. */
template <auto Field>
SQLRETURN get_ulen_field(msdrv_connattr_call* c) {
  const SQLULEN v = static_cast<uint32_t>(c->dbc->*Field);
  memcpy(c->value, &v, sizeof v);
  if (c->lenout) *c->lenout = static_cast<SQLINTEGER>(sizeof v);
  return SQL_SUCCESS;
}

/* The login time-out bounds the next connect as a whole, the connection time-out every
 * wait for a reply (0: the server file's time-outs). */
template <int32_t Key>
SQLRETURN set_timeout(msdrv_connattr_call* c) {
  /* Seconds as ODBC's unsigned value; one beyond 32-bit signed range waits without limit. */
  const uint32_t v = static_cast<uint32_t>(int_value(c));
  SQLRETURN rc = store_number(c, Key, v);
  msdrv_request* s = c->dbc->session;
  if (rc == SQL_ERROR || Key != MSDRV_KEY_CONNECT_TIMEOUT || !s) return rc;
  svreq_set_request_wait(s, v <= 0x7FFFFFFFu ? static_cast<int32_t>(v) : 0);
  /* A request may wait on the server for its lock wait: the driver waits at least so long
   * (svreq_set_server_wait), so that no change it reports failed is committed after. A
   * shorter time-out cannot be had: said, as a value changed (01S02). */
  if (v > 0 && s->server_wait > 0 &&
      static_cast<int64_t>(v) < static_cast<int64_t>(s->server_wait) + SVREQ_QUERY_MARGIN)
    rc = post(c->dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_01S02,
              "The server may hold a request for its lock wait: each reply is waited for at least that long "
              "and a margin");
  return rc;
}

template <int32_t Key>
SQLRETURN get_key_number(msdrv_connattr_call* c) {
  return put_key_number(c, Key);
}

template <int32_t Key>
SQLRETURN set_text_key(msdrv_connattr_call* c) {
  if (!text_given(c)) return post(c->dbc, SQL_ERROR, MSDRV_E_HY090);
  char text[kTextMax + 1];
  copy_text(c, text, kTextMax);
  return store_key(c, Key, text);
}

template <int32_t Key>
SQLRETURN get_text_key(msdrv_connattr_call* c) {
  return put_text(c, conn_attrs_get_value(attrs(c), Key));
}

template <int32_t Key>
SQLRETURN get_own_text_key(msdrv_connattr_call* c) {
  return put_own_text(c, conn_attrs_get_value(attrs(c), Key));
}

SQLRETURN refuse_hy092(msdrv_connattr_call* c) { return post(c->dbc, SQL_ERROR, MSDRV_E_HY092); }

/* ---- attribute by attribute */

SQLRETURN set_async(msdrv_connattr_call* c) {
  SQLRETURN rc = set_flag<&msdrv_dbc::async_enable>(c);
  if (rc != SQL_SUCCESS) return rc;
  msdrv_thread_lock_list(c->dbc);
  for (msdrv_stmt* s = c->dbc->first_stmt; s; s = s->next) s->attr.async_enable = c->dbc->async_enable;
  msdrv_thread_unlock_list(c->dbc);
  return SQL_SUCCESS;
}

SQLRETURN set_autocommit(msdrv_connattr_call* c) {
  int32_t v = int_value(c);
  if (v != 0 && v != 1) return post(c->dbc, SQL_ERROR, MSDRV_E_HY024);
  SQLRETURN rc = SQL_SUCCESS;
  /* The server learns the mode first; a refusal leaves the attribute as it was. */
  if (c->dbc->session) {
    rc = connattr_set_catalog(c->dbc, c->dbc->current_catalog, v);
    if (rc == SQL_ERROR) return rc;
  }
  c->dbc->autocommit = v;
  if (v == 1) c->dbc->txn_open = 0;
  return rc;
}

SQLRETURN set_trace(msdrv_connattr_call* c) {
  int32_t v = int_value(c);
  if (v != 0 && v != 1) return post(c->dbc, SQL_ERROR, MSDRV_E_HY024);
  const char* text = v ? "1" : "0";
  SQLRETURN rc = store_key(c, MSDRV_KEY_TRACELEVEL, text);
  if (rc == SQL_SUCCESS) rc = store_key(c, MSDRV_KEY_TRACEOPT, text);
  return rc == SQL_SUCCESS ? post(c->dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_01S02) : rc;
}

/* A trace file name longer than the connection keeps is refused whole (HY090 naming the
 * attribute and the limit): cut, the trace would go to another file. */
bool trace_file_fits(msdrv_connattr_call* c, int32_t n, const char* attribute) {
  if (n <= kTextMax) return true;
  char text[160];
  msfmt_buffer(text, sizeof text, "The trace file (%s) is longer than its limit of %d bytes", attribute, kTextMax);
  post(c->dbc, SQL_ERROR, MSDRV_E_HY090, text);
  return false;
}

SQLRETURN set_trace_file(msdrv_connattr_call* c) {
  if (text_given(c) && !trace_file_fits(c, text_len(c), "SQL_ATTR_TRACEFILE")) return SQL_ERROR;
  return set_text_key<MSDRV_KEY_TRACEFILE>(c);
}

SQLRETURN set_translate_option(msdrv_connattr_call* c) {
  return store_number(c, MSDRV_KEY_TRANSLATIONOPTION, static_cast<uint32_t>(int_value(c)));
}

SQLRETURN set_txn_isolation(msdrv_connattr_call* c) {
  if (c->dbc->txn_open) return post(c->dbc, SQL_ERROR, MSDRV_E_HY011);
  /* Only the levels SQL_TXN_ISOLATION_OPTION offers. */
  const int32_t v = int_value(c);
  if (v != SQL_TXN_READ_UNCOMMITTED && v != SQL_TXN_READ_COMMITTED && v != SQL_TXN_SERIALIZABLE)
    return post(c->dbc, SQL_ERROR, MSDRV_E_HY024);
  c->dbc->txn_isolation = v;
  return SQL_SUCCESS;
}

/* A translation library is kept only when it loads and has both translation functions. */
SQLRETURN set_translate_lib(msdrv_connattr_call* c) {
  if (!text_given(c)) return post(c->dbc, SQL_ERROR, MSDRV_E_HY090);
  char text[kTextMax + 1];
  copy_text(c, text, kTextMax);
  void* lib = text[0] ? msos_dlopen(text) : nullptr;
  bool translator = false;
  if (lib) {
    void* to_source = nullptr;
    void* to_driver = nullptr;
    translator = !msos_dlsym(lib, "SQLDriverToDataSource", &to_source) && to_source &&
                 !msos_dlsym(lib, "SQLDataSourceToDriver", &to_driver) && to_driver;
    msos_dlclose(lib);
  }
  if (!translator) return post(c->dbc, SQL_ERROR, MSDRV_E_IM009);
  return store_key(c, MSDRV_KEY_TRANSLATIONDLL, text);
}

SQLRETURN set_catalog(msdrv_connattr_call* c) {
  msdrv_dbc* dbc = c->dbc;
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "SET CATALOG Before(%s)\n", dbc->current_catalog2);
  if (!c->text) return post(c->dbc, SQL_ERROR, MSDRV_E_HY090);
  if (dbc->txn_open) return post(c->dbc, SQL_ERROR, MSDRV_E_25000);
  int32_t n = 0;
  if (c->length == SQL_NTS || c->length == 0)
    n = static_cast<int32_t>(strlen(c->text));
  else if (c->length > 0)
    n = static_cast<int32_t>(strnlen(c->text, static_cast<size_t>(c->length)));
  /* A name the connection cannot keep whole would leave it naming another catalog. */
  if (n >= static_cast<int32_t>(sizeof dbc->current_catalog)) return post(c->dbc, SQL_ERROR, MSDRV_E_HY090);
  char* name = static_cast<char*>(mssp_get(static_cast<int64_t>(n) + 1));
  if (!name) return post(c->dbc, SQL_ERROR, MSDRV_E_HY001);
  memcpy(name, c->text, static_cast<size_t>(n));
  name[n] = 0;
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "SET CATALOG TO(%s)\n", name);
  SQLRETURN rc;
  if (n == 0)
    rc = post(c->dbc, SQL_ERROR, MSDRV_E_3D000);
  else if (static_cast<unsigned char>(name[0]) < 33)
    rc = post(c->dbc, SQL_ERROR, MSDRV_E_HY090);
  else if (!dbc->session)
    rc = SQL_SUCCESS; /* kept: the next connect opens its session in this catalog */
  else
    rc = connattr_set_catalog(dbc, name, dbc->autocommit);
  if (rc != SQL_ERROR && !dbc->session) {
    memcpy(dbc->ext.pending_catalog, name, static_cast<size_t>(n) + 1);
  } else if (rc != SQL_ERROR) {
    memcpy(dbc->current_catalog, name, static_cast<size_t>(n) + 1);
    memcpy(dbc->current_catalog2, name, static_cast<size_t>(n) + 1);
  }
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "SET CATALOG After(%s)\n", dbc->current_catalog2);
  mssp_free(name);
  return rc;
}

SQLRETURN get_catalog(msdrv_connattr_call* c) {
  /* Before a connect: the catalog the application set for it. */
  if (!has_session(c->dbc) && c->dbc->ext.pending_catalog[0]) return put_text(c, c->dbc->ext.pending_catalog);
  if (!has_session(c->dbc)) return post(c->dbc, SQL_ERROR, MSDRV_E_08003);
  MSDRV_TRACE(c->dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "CURRENT_CATALOG(%s)\n", c->dbc->current_catalog2);
  return put_text(c, c->dbc->current_catalog2);
}

SQLRETURN set_odbc_cursors(msdrv_connattr_call* c) {
  if (c->dbc->session) return post(c->dbc, SQL_ERROR, MSDRV_E_08002);
  int32_t v = int_value(c);
  if (v != 0 && v != 1 && v != 2 && v != 4) return post(c->dbc, SQL_ERROR, MSDRV_E_HY024);
  c->dbc->odbc_cursors = v;
  return SQL_SUCCESS;
}

SQLRETURN set_quiet_mode(msdrv_connattr_call* c) {
  c->dbc->ext.quiet_window = c->value;
  c->dbc->quiet_mode = int_value(c);
  return SQL_SUCCESS;
}

/* A window handle is pointer-wide: writing its low half would leave garbage in the rest. */
SQLRETURN get_quiet_mode(msdrv_connattr_call* c) {
  memcpy(c->value, &c->dbc->ext.quiet_window, sizeof(void*));
  if (c->lenout) *c->lenout = static_cast<SQLINTEGER>(sizeof(void*));
  return SQL_SUCCESS;
}

SQLRETURN set_packet_size(msdrv_connattr_call* c) {
  /* The size is the connect's to choose: too late once the session is open. */
  if (c->dbc->session) return post(c->dbc, SQL_ERROR, MSDRV_E_HY011);
  int32_t v = int_value(c);
  if (v < 1) return post(c->dbc, SQL_ERROR, MSDRV_E_HY024);
  c->dbc->packet_size = v;
  c->dbc->ext.packet_size_set = 1;
  return post(c->dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_01S02);
}

SQLRETURN set_disconnect_behavior(msdrv_connattr_call* c) {
  int32_t v = int_value(c);
  if (v != 0 && v != 1) return post(c->dbc, SQL_ERROR, MSDRV_E_HY024);
  c->dbc->ext.disconnect_behavior = v;
  return SQL_SUCCESS;
}

SQLRETURN get_disconnect_behavior(msdrv_connattr_call* c) { return put_int(c, c->dbc->ext.disconnect_behavior); }

/* The answer a driver gives that treats ANSI and Unicode applications alike. */
SQLRETURN set_ansi_app(msdrv_connattr_call* c) { return post(c->dbc, SQL_ERROR, MSDRV_E_HY000); }

SQLRETURN set_inifile(msdrv_connattr_call* c) {
  if (!text_given(c)) return post(c->dbc, SQL_ERROR, MSDRV_E_HY090);
  copy_text(c, c->dbc->odbcini_path, kTextMax);
  return SQL_SUCCESS;
}

SQLRETURN get_inifile(msdrv_connattr_call* c) { return put_own_text(c, c->dbc->odbcini_path); }

SQLRETURN set_language(msdrv_connattr_call* c) {
  if (!text_given(c)) return post(c->dbc, SQL_ERROR, MSDRV_E_HY090);
  char text[kTextMax + 1];
  copy_text(c, text, kTextMax);
  MSDRV_TRACE(c->dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "LANG=%s\n", text);
  return store_key(c, MSDRV_KEY_LANGUAGE, text);
}

SQLRETURN set_codeset(msdrv_connattr_call* c) {
  if (!c->text || (c->length < 0 && c->length != SQL_NTS)) {
    connattr_translation_reset(c->dbc);
    return post(c->dbc, SQL_ERROR, MSDRV_E_HY090);
  }
  char text[kTextMax + 1], before[kTextMax + 1];
  copy_text(c, text, kTextMax);
  conn_attrs_get(attrs(c), MSDRV_KEY_CODESET, before, sizeof before);
  const uint32_t before_given = conn_attrs_given(attrs(c), MSDRV_KEY_CODESET);
  SQLRETURN rc = store_key(c, MSDRV_KEY_CODESET, text);
  if (rc != SQL_SUCCESS) return rc;
  if (has_session(c->dbc)) {
    MSDRV_TRACE(c->dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "KORVANE_OPT_CODESET=%s\n", text);
    /* A codeset that cannot be translated is refused; the connection goes on in the old one. */
    if (!connattr_translation_setup(c->dbc)) {
      conn_attrs_store(attrs(c), MSDRV_KEY_CODESET, before, before_given);
      return SQL_ERROR;
    }
  }
  MSDRV_TRACE(c->dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "CODESET=%s\n", text);
  return SQL_SUCCESS;
}

#if KVN_DRIVER_TRACE
/* The level of a trace option: three characters, a whole decimal number (blanks allowed),
 * or two and a ';' as the attribute reads back ("%02d;%s"). *rest is where the file name
 * starts. -1 when they are no number. */
int32_t trace_option_level(const char* text, int32_t n, const char** rest) {
  char head[4] = {text[0], text[1], text[2], 0};
  *rest = text + 3;
  if (head[2] == ';')
    head[2] = 0;
  else if (n > 3 && **rest == ';')
    (*rest)++;
  int32_t level = 0;
  bool digits = false, ended = false;
  for (const char* p = head; *p; p++) {
    if (*p == ' ' || *p == '\t') {
      if (digits) ended = true;
      continue;
    }
    if (*p < '0' || *p > '9' || ended) return -1;
    level = level * 10 + (*p - '0');
    digits = true;
  }
  return digits ? level : -1;
}
#endif

SQLRETURN set_trace_option(msdrv_connattr_call* c) {
#if KVN_DRIVER_TRACE
  if (!c->text) return post(c->dbc, SQL_ERROR, MSDRV_E_HY090);
  const int32_t n = text_len(c);
  const bool explicit_short = c->length != SQL_NTS && c->raw_length < (c->wide ? 6 : 3);
  int32_t level = MSDRV_TRACE_OFF;
  const char* rest = "";
  /* Fewer than three characters are never read as three. */
  if (!explicit_short && n >= 3) {
    level = trace_option_level(c->text, n, &rest);
    if (level < 0) return post(c->dbc, SQL_ERROR, MSDRV_E_HY090);
  }
  char file[kTextMax + 1] = "";
  if (level >= MSDRV_TRACE_CALLS) {
    const int32_t fl = n - static_cast<int32_t>(rest - c->text);
    if (!trace_file_fits(c, fl, "KORVANE_OPT_TRACE_OPTION")) return SQL_ERROR;
    if (fl > 0) memcpy(file, rest, static_cast<size_t>(fl));
    file[fl > 0 ? fl : 0] = 0;
  } else {
    level = MSDRV_TRACE_OFF;
  }
  /* The server hears of it first: a refusal leaves the attribute as it was. */
  if (c->dbc->session && (level == MSDRV_TRACE_OFF || file[0])) {
    SQLRETURN rc = connattr_set_server_trace(c->dbc, level, file);
    if (rc == SQL_ERROR) return rc;
  }
  char lv[16];
  msfmt_buffer(lv, sizeof lv, "%d", level);
  SQLRETURN rc = store_key(c, MSDRV_KEY_TRACELEVEL, lv);
  if (rc == SQL_SUCCESS) rc = store_key(c, MSDRV_KEY_TRACEOPT, lv);
  if (rc != SQL_SUCCESS) return rc;
  if (level == MSDRV_TRACE_OFF) {
    rc = store_key(c, MSDRV_KEY_TRACEFILE, "");
    trace_set_file(c->dbc, nullptr, MSDRV_TRACE_OFF);
  } else if (file[0]) {
    rc = store_key(c, MSDRV_KEY_TRACEFILE, file);
    trace_set_file(c->dbc, file, level);
  }
  return rc;
#else
  (void)c;
  return SQL_SUCCESS;
#endif
}

SQLRETURN get_trace_option(msdrv_connattr_call* c) {
  const char* file = conn_attrs_get_value(attrs(c), MSDRV_KEY_TRACEFILE);
  char text[kTextMax + 32];
  msfmt_buffer(text, sizeof text, "%02d;%s", conn_attrs_get_int32(attrs(c), MSDRV_KEY_TRACELEVEL), file ? file : "");
  return put_own_text(c, text);
}

SQLRETURN set_file_cache(msdrv_connattr_call* c) {
  int32_t v = int_value(c);
  if (v != 0 && v != 1) return post(c->dbc, SQL_ERROR, MSDRV_E_HY092);
  return store_key(c, MSDRV_KEY_FILE_CACHE, v ? "1" : "0");
}

SQLRETURN get_file_cache(msdrv_connattr_call* c) {
  return put_int(c, static_cast<int32_t>(conn_attrs_get_number(attrs(c), MSDRV_KEY_FILE_CACHE)), SQL_IS_INTEGER);
}

/* The kit takes part in no distributed transaction: leaving one (0) is true at once,
 * joining one is refused rather than claimed. */
SQLRETURN set_enlist(msdrv_connattr_call* c) {
  MSDRV_TRACE(c->dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "%s\n", connattr_name(c->attr));
  if (c->value == nullptr) return SQL_SUCCESS;
  return post(c->dbc, SQL_ERROR, MSDRV_E_HYC00);
}

SQLRETURN get_connection_dead(msdrv_connattr_call* c) {
  msdrv_dbc* dbc = c->dbc;
  if (!has_session(dbc)) return put_int(c, SQL_CD_TRUE);
  const uint32_t pooled = dbc->env ? msdrv_shared_get(dbc->env->pooling_in_use) : 0;
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "Connection POOL=%d\n", static_cast<int32_t>(pooled));
  if (c->odbc2) return put_int(c, SQL_CD_FALSE);
  /* A pooled connection about to be handed out again leaves no table open. */
  const bool alive = msdrv_echo(dbc, pooled ? "CLOSE Tables" : "Hello") != 0;
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "Connection DEAD=%s\n",
              alive ? "SQL_CD_FALSE" : "SQL_CD_TRUE");
  return put_int(c, alive ? SQL_CD_FALSE : SQL_CD_TRUE);
}

/* Read-only: the driver always describes parameters. */
SQLRETURN set_auto_ipd(msdrv_connattr_call* c) { return post(c->dbc, SQL_ERROR, MSDRV_E_HY092); }
SQLRETURN get_auto_ipd(msdrv_connattr_call* c) { return put_int(c, SQL_TRUE); }

constexpr msdrv_connattr_row kConnAttrs[] = {
    {SQL_ATTR_ASYNC_ENABLE, "SQL_ATTR_ASYNC_ENABLE", MSDRV_CA_INT, set_async, get_ulen_field<&msdrv_dbc::async_enable>},
    {SQL_ATTR_ACCESS_MODE, "SQL_ATTR_ACCESS_MODE", MSDRV_CA_INT, set_flag<&msdrv_dbc::access_mode>,
     get_field<&msdrv_dbc::access_mode>},
    {SQL_ATTR_AUTOCOMMIT, "SQL_ATTR_AUTOCOMMIT", MSDRV_CA_INT, set_autocommit, get_field<&msdrv_dbc::autocommit>},
    {SQL_ATTR_LOGIN_TIMEOUT, "SQL_ATTR_LOGIN_TIMEOUT", MSDRV_CA_INT, set_timeout<MSDRV_KEY_LOGIN_TIMEOUT>,
     get_key_number<MSDRV_KEY_LOGIN_TIMEOUT>},
    {SQL_ATTR_TRACE, "SQL_ATTR_TRACE", MSDRV_CA_INT, set_trace, get_key_number<MSDRV_KEY_TRACEOPT>},
    {SQL_ATTR_TRACEFILE, "SQL_ATTR_TRACEFILE", MSDRV_CA_TEXT, set_trace_file, get_text_key<MSDRV_KEY_TRACEFILE>},
    {SQL_ATTR_TRANSLATE_LIB, "SQL_ATTR_TRANSLATE_LIB", MSDRV_CA_TEXT, set_translate_lib,
     get_text_key<MSDRV_KEY_TRANSLATIONDLL>},
    {SQL_ATTR_TRANSLATE_OPTION, "SQL_ATTR_TRANSLATE_OPTION", MSDRV_CA_INT, set_translate_option,
     get_key_number<MSDRV_KEY_TRANSLATIONOPTION>},
    {SQL_ATTR_TXN_ISOLATION, "SQL_ATTR_TXN_ISOLATION", MSDRV_CA_INT, set_txn_isolation,
     get_field<&msdrv_dbc::txn_isolation>},
    {SQL_ATTR_CURRENT_CATALOG, "SQL_ATTR_CURRENT_CATALOG", MSDRV_CA_TEXT, set_catalog, get_catalog},
    {SQL_ATTR_ODBC_CURSORS, "SQL_ATTR_ODBC_CURSORS", MSDRV_CA_INT, set_odbc_cursors,
     get_ulen_field<&msdrv_dbc::odbc_cursors>},
    {SQL_ATTR_QUIET_MODE, "SQL_ATTR_QUIET_MODE", MSDRV_CA_HWND, set_quiet_mode, get_quiet_mode},
    {SQL_ATTR_PACKET_SIZE, "SQL_ATTR_PACKET_SIZE", MSDRV_CA_INT, set_packet_size, get_field<&msdrv_dbc::packet_size>},
    {SQL_ATTR_CONNECTION_TIMEOUT, "SQL_ATTR_CONNECTION_TIMEOUT", MSDRV_CA_INT, set_timeout<MSDRV_KEY_CONNECT_TIMEOUT>,
     get_key_number<MSDRV_KEY_CONNECT_TIMEOUT>},
    {SQL_ATTR_DISCONNECT_BEHAVIOR, "SQL_ATTR_DISCONNECT_BEHAVIOR", MSDRV_CA_INT, set_disconnect_behavior,
     get_disconnect_behavior},
    {SQL_ATTR_ANSI_APP, "SQL_ATTR_ANSI_APP", MSDRV_CA_INT, set_ansi_app, refuse_hy092},
    {MSDRV_ATTR_INIFILE, "KORVANE_OPT_INIFILE", MSDRV_CA_TEXT, set_inifile, get_inifile},
    {MSDRV_ATTR_LANGUAGE, "KORVANE_OPT_LANGUAGE", MSDRV_CA_TEXT, set_language, get_own_text_key<MSDRV_KEY_LANGUAGE>},
    {MSDRV_ATTR_CODESET, "KORVANE_OPT_CODESET", MSDRV_CA_TEXT, set_codeset, get_own_text_key<MSDRV_KEY_CODESET>},
    {MSDRV_ATTR_TRACE_OPTION, "KORVANE_OPT_TRACE_OPTION", MSDRV_CA_TEXT, set_trace_option, get_trace_option},
    {MSDRV_ATTR_FILE_CACHE_OPTION, "KORVANE_OPT_FILE_CACHE_OPTION", MSDRV_CA_INT, set_file_cache, get_file_cache},
    {SQL_ATTR_ENLIST_IN_DTC, "SQL_ATTR_ENLIST_IN_DTC", MSDRV_CA_INT, set_enlist, refuse_hy092},
    {SQL_ATTR_ENLIST_IN_XA, "SQL_ATTR_ENLIST_IN_XA", MSDRV_CA_INT, set_enlist, refuse_hy092},
    {SQL_ATTR_CONNECTION_DEAD, "SQL_ATTR_CONNECTION_DEAD", MSDRV_CA_INT, refuse_hy092, get_connection_dead},
    {SQL_ATTR_AUTO_IPD, "SQL_ATTR_AUTO_IPD", MSDRV_CA_INT, set_auto_ipd, get_auto_ipd},
    {SQL_ATTR_METADATA_ID, "SQL_ATTR_METADATA_ID", MSDRV_CA_INT, set_flag<&msdrv_dbc::metadata_id>,
     get_field<&msdrv_dbc::metadata_id>},
};
constexpr int32_t kConnAttrCount = static_cast<int32_t>(sizeof kConnAttrs / sizeof kConnAttrs[0]);
static_assert(kConnAttrCount == 26, "26 connection attributes");

static_assert(id_table_sorted(kConnAttrs, &msdrv_connattr_row::id), "the table is searched by id");

const connattr_stmt_ops* g_stmt_ops;

/* ODBC 2 applications set statement options on the connection: each statement takes it. */
SQLRETURN set_on_statements(msdrv_dbc* dbc, int32_t attr, void* value, int32_t length) {
  SQLRETURN rc = SQL_SUCCESS;
  msdrv_thread_lock_list(dbc);
  for (msdrv_stmt* s = dbc->first_stmt; s && rc != SQL_ERROR; s = s->next)
    rc = connattr_stmt_attr_set(s, attr, value, length);
  msdrv_thread_unlock_list(dbc);
  return rc;
}

}  // namespace

void connattr_set_stmt_ops(const connattr_stmt_ops* ops) { g_stmt_ops = ops; }

int32_t connattr_stmt_attr_known(int32_t attr) { return g_stmt_ops ? g_stmt_ops->known(attr) : 0; }

SQLRETURN connattr_stmt_attr_set(msdrv_stmt* stmt, int32_t attr, void* value, int32_t length) {
  return g_stmt_ops ? g_stmt_ops->set(stmt, attr, value, length) : SQL_ERROR;
}

SQLRETURN connattr_stmt_attr_get(msdrv_stmt* stmt, int32_t attr, void* value, int32_t buflen, SQLINTEGER* lenout) {
  return g_stmt_ops ? g_stmt_ops->get(stmt, attr, value, buflen, lenout) : SQL_ERROR;
}

SQLRETURN connattr_stmt_close_cursor(msdrv_stmt* stmt) {
  return g_stmt_ops ? g_stmt_ops->close_cursor(stmt) : SQL_ERROR;
}

SQLRETURN connattr_stmt_attr_default(msdrv_dbc* dbc, int32_t attr, void* value) {
  return g_stmt_ops ? g_stmt_ops->default_set(dbc, attr, value) : SQL_SUCCESS;
}

int32_t connattr_stmt_attr_default_get(const msdrv_dbc* dbc, int32_t attr, SQLULEN* value) {
  return g_stmt_ops ? g_stmt_ops->default_get(dbc, attr, value) : 0;
}

const msdrv_connattr_row* connattr_table(int32_t* count) {
  if (count) *count = kConnAttrCount;
  return kConnAttrs;
}

const char* connattr_name(int32_t id) {
  const msdrv_connattr_row* r = id_table_find(kConnAttrs, id);
  return r ? r->name : "UNKNOWN(ERROR)";
}

bool connattr_check_delayed_params(msdrv_dbc* dbc) {
  bool waiting = false;
  msdrv_thread_lock_list(dbc);
  for (msdrv_stmt* s = dbc->first_stmt; s && !waiting; s = s->next) waiting = s->dae.need_data != 0;
  msdrv_thread_unlock_list(dbc);
  return waiting;
}

SQLRETURN msdrv_set_conattr(msdrv_dbc* dbc, int32_t attr, void* value, int32_t length, int32_t* flag, int32_t wide) {
  static constexpr char kName[] = "msdrv_set_conattr";
  msdrv_trace_scope trace(dbc, kName);
  if (flag) *flag = 0;
  if (connattr_check_delayed_params(dbc)) {
    MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "ERROR delayparam\n");
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY010, -1, nullptr);
    return trace.exit(SQL_ERROR);
  }
  const msdrv_connattr_row* row = id_table_find(kConnAttrs, attr);
  if (!row) {
    if (dbc->env && dbc->env->odbc_version == SQL_OV_ODBC2 && connattr_stmt_attr_known(attr)) {
      /* The statements allocated later start with the options the connection keeps. */
      const SQLRETURN kept = connattr_stmt_attr_default(dbc, attr, value);
      if (kept == SQL_ERROR) return trace.exit(kept);
      const SQLRETURN rc = set_on_statements(dbc, attr, value, length);
      return trace.exit(rc == SQL_SUCCESS ? kept : rc);
    }
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY092, -1, nullptr);
    return trace.exit(SQL_ERROR);
  }
  /* An integer value arrives in the pointer: one that a 32-bit field cannot hold (neither
   * unsigned nor sign-extended) is refused, not cut to its low half. Pointers and window
   * handles are not numbers. */
  const bool number =
      row->kind == MSDRV_CA_INT && row->set != set_enlist && row->set != set_auto_ipd && row->set != refuse_hy092;
  if (number && !msdrv_int32_fits(value)) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY024, -1, nullptr);
    return trace.exit(SQL_ERROR);
  }
  msdrv_connattr_call c{dbc, attr, value, length, length, wide, 0, nullptr, nullptr};
  if (row->kind == MSDRV_CA_TEXT && value) {
    if (!wide) {
      c.text = static_cast<const char*>(value);
    } else {
      /* Bytes to characters; the catalog's length 0 means the whole text. */
      int32_t units = -1;
      if (length == SQL_NTS || (length == 0 && attr == SQL_ATTR_CURRENT_CATALOG))
        units = SQL_NTS;
      else if (length >= 0)
        units = length / 2;
      if (units == 0) {
        c.text = "";
        c.length = 0;
      } else if (units == SQL_NTS || units > 0) {
        char* utf8 = nullptr;
        int32_t n = 0;
        if (mshdl_cvtWcharToUTF8(MSDRV_HDBC, dbc, static_cast<const char16_t*>(value), units, &utf8, &n, 0) != 0)
          return trace.exit(SQL_ERROR);
        c.text = utf8 ? utf8 : "";
        c.length = n;
      } else if (attr == SQL_ATTR_CURRENT_CATALOG) {
        c.text = ""; /* another negative length names no catalog */
      }
      /* Otherwise no text: the handler refuses the length. */
    }
  }
  return trace.exit(row->set(&c));
}

SQLRETURN msdrv_get_conattr(msdrv_dbc* dbc, int32_t odbc2, int32_t attr, void* value, int32_t buflen,
                            SQLINTEGER* lenout, int32_t wide) {
  static constexpr char kName[] = "msdrv_get_conattr";
  msdrv_trace_scope trace(dbc, kName);
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "Attribute=%ld\n", attr);
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "ODBC2=%d\n", odbc2);
  if (!value) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_01000, -1, nullptr);
    return trace.exit(SQL_ERROR);
  }
  if (odbc2) buflen = 32767;
  const msdrv_connattr_row* row = id_table_find(kConnAttrs, attr);
  if (!row) {
    /* A statement option read on the connection: through the ODBC 2 entry, or through the
     * ODBC 3 one the Driver Manager maps it to for an ODBC 2 application. */
    const bool options = odbc2 || (dbc->env && dbc->env->odbc_version == SQL_OV_ODBC2);
    if (options && connattr_stmt_attr_known(attr) && dbc->first_stmt)
      return trace.exit(connattr_stmt_attr_get(dbc->first_stmt, attr, value, buflen, lenout));
    SQLULEN kept = 0;
    if (options && connattr_stmt_attr_default_get(dbc, attr, &kept)) {
      const int32_t w = msdrv_put_attr_int(value, buflen, static_cast<int64_t>(kept));
      if (lenout) *lenout = w;
      return trace.exit(SQL_SUCCESS);
    }
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY092, -1, nullptr);
    return trace.exit(SQL_ERROR);
  }
  msdrv_connattr_call c{dbc, attr, value, buflen, buflen, wide, odbc2, nullptr, lenout};
  return trace.exit(row->get(&c));
}
