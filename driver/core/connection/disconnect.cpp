/* Disconnect: SQLDisconnect's core and the forced disconnect of an environment being freed.
 * Sends request 9, closes the network connection, switches the translation off and leaves
 * the connection as a new one (attribute set at its defaults, no catalog). */
#include "codec_session.h"
#include "connattr.h"
#include "connect.h"
#include "driverconnect.h"
#include "desc.h"
#include "kvn/msnlsmsg.h"
#include "svreq.h"
#include "translation.h"

SQLRETURN msdrv_disconnect(msdrv_dbc* dbc, int32_t internal) {
  static constexpr char kName[] = "msdrv_disconnect";
  if (dbc->init_conn_marker) return SQL_SUCCESS;
  MSDRV_TRACE(dbc, 2, MSDRV_TRACE_ENTRY, "[%s]\n", kName);
  msdrv_env* env = dbc->env;
  msdrv_request* s = dbc->session;
  /* A browse-connect dialogue is not yet connected: disconnecting ends it. */
  if (!s && dbc->ext.browsing) {
    msdrv_end_browse(dbc);
    return msdrv_traced_exit(dbc, kName, SQL_SUCCESS);
  }
  if (!s || !dbc->connected) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08003, -1, nullptr);
    return msdrv_traced_exit(dbc, kName, SQL_ERROR);
  }
  if (dbc->txn_open && !internal) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_25000, -1, nullptr);
    return msdrv_traced_exit(dbc, kName, SQL_ERROR);
  }
  /* A statement waiting for data, or an execution under way whose reply is still to be
   * read, keeps the session. A forced disconnect (the environment is being freed) closes
   * it whatever a statement waits for: the connection is released right after. */
  if (!internal && (connattr_check_delayed_params(dbc) < 0 || s->reply_pending)) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY010, -1, nullptr);
    return msdrv_traced_exit(dbc, kName, SQL_ERROR);
  }

  SQLRETURN rc = SQL_SUCCESS;
  reqobj_reset(s);
  codec_session_encode_disconnect(s->body);
  int32_t body_len = 0;
  const uint8_t* body = reqobj_take(s, &body_len);
  const uint8_t* reply = nullptr;
  int32_t reply_len = 0;
  const bool sent = svreq_call(s, dbc->msg_client, SVREQ_DISCONNECT, body, body_len, &reply, &reply_len) == 0;
  if (!sent) {
    /* The server has gone: the connection ends all the same. */
    push_error(MSDRV_HDBC, dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_08S01, -1, nullptr);
    rc = SQL_SUCCESS_WITH_INFO;
    dbc->last_status = MSDRV_E_08S01;
  } else if (dbc->last_status != static_cast<uint32_t>(MSDRV_E_08S01)) {
    wire_reader r;
    wire_reader_init(&r, reply, reply_len);
    codec_disconnect_reply decoded = {};
    if (codec_session_decode_disconnect(&r, &decoded) != CODEC_OK) {
      push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08S01, -1, nullptr);
      /* The application may try again; an environment being freed ends the session here,
       * or nothing would ever release it. */
      if (!internal) return msdrv_traced_exit(dbc, kName, SQL_ERROR);
      rc = SQL_ERROR;
    }
    MSDRV_TRACE(dbc, 2, MSDRV_TRACE_DETAIL, "Disconnect stat=%d rbuf=%p\n", static_cast<int32_t>(decoded.status),
                static_cast<const void*>(reply));
  }

  /* Descriptors the application allocated on the connection end with it. */
  msdrv_free_explicit_descs(dbc);
  svreq_close(s, 1);
  translation_off(dbc);
  reqobj_free(s);
  dbc->session = nullptr;
  dbc->connected = 0;
  dbc->txn_open = 0;

  if (env) {
    if (!internal) msdrv_thread_lock_mutex(env);
    if (env->open_count > 0) env->open_count--;
    if (!internal) msdrv_thread_unlock_mutex(env);
  }
  if (dbc->attrs) conn_attrs_reset(dbc->attrs);
  dbc->current_catalog[0] = 0;
  dbc->current_catalog2[0] = 0;
  if (sent) {
    if (dbc->msg_client) msnlsmsg_end_client(dbc->msg_client);
    dbc->msg_client = nullptr;
  }
  return msdrv_traced_exit(dbc, kName, rc);
}
