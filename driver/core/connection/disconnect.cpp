/* Disconnect: SQLDisconnect's core and the forced disconnect of an environment being freed.
 * Sends request 9, closes the network connection, switches the translation off and leaves
 * the connection as a new one (attribute set at its defaults, no catalog). A link that is
 * broken ends the session here without the server: the application can always free the
 * connection after a disconnect. The explicit descriptors of the connection are freed by
 * the caller above (lifecycle/alloc.cpp, msdrv_disconnect_dbc) once the session is gone. */
#include "codec_session.h"
#include "connattr.h"
#include "dconn.h"
#include "diag.h"
#include "disconnect.h"
#include "locks.h"
#include "records.h"
#include "svreq.h"
#include "svreq_exchange.h"
#include "trace.h"
#include "translation.h"

namespace {

/* The link is known to be broken: an exchange already failed on it (08S01 posted), or the
 * network client lost its place in the stream or its connection. */
bool link_known_broken(const msdrv_dbc* dbc, const msdrv_request* s) {
  return dbc->last_status == static_cast<uint32_t>(MSDRV_E_08S01) || !s->connection || s->connection->broken;
}

/* Asked only before refusing a disconnect: an idle link (no reply awaited) that has
 * something to read was closed or reset by the server, or carries frames nobody asked
 * for. Never waits. */
bool idle_link_disturbed(const msdrv_request* s) {
  return !s->reply_pending && s->connection && netclient_poll(s->connection) != 0;
}

}  // namespace

SQLRETURN msdrv_disconnect(msdrv_dbc* dbc, int32_t internal) {
  static constexpr char kName[] = "msdrv_disconnect";
  if (dbc->init_conn_marker) return SQL_SUCCESS;
  msdrv_trace_scope trace(dbc, kName);
  msdrv_env* env = dbc->env;
  msdrv_request* s = dbc->session;
  /* A browse-connect dialogue is not yet connected: disconnecting ends it. */
  if (!s && dbc->ext.browsing) {
    msdrv_end_browse(dbc);
    return trace.exit(SQL_SUCCESS);
  }
  if (!s || !dbc->connected) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08003, -1, nullptr);
    return trace.exit(SQL_ERROR);
  }
  bool broken = link_known_broken(dbc, s);
  /* An open transaction, a statement waiting for data, or an execution whose reply is still
   * to be read keeps a working session. Over a broken link none of them can go on: the
   * server has ended the session (rolling back what was open), and a refusal would leave the
   * application a connection it can never free. A forced disconnect (the environment is
   * being freed) never refuses. */
  if (!internal && !broken) {
    msdrv_errindex refusal = MSDRV_E_NONE;
    if (dbc->txn_open)
      refusal = MSDRV_E_25000;
    else if (connattr_check_delayed_params(dbc) || s->reply_pending)
      refusal = MSDRV_E_HY010;
    if (refusal != MSDRV_E_NONE) {
      if (!idle_link_disturbed(s)) {
        push_error(MSDRV_HDBC, dbc, SQL_ERROR, refusal, -1, nullptr);
        return trace.exit(SQL_ERROR);
      }
      broken = true;
    }
  }

  if (!broken) {
    auto build = [](msdrv_bytebuf* body) { return codec_session_encode_disconnect(body) == CODEC_OK; };
    const uint8_t* reply = nullptr;
    int32_t reply_len = 0;
    /* A request that cannot be written leaves the session as unusable as a broken link. */
    if (svreq_exchange(dbc, SVREQ_DISCONNECT, build, &reply, &reply_len) != 0) {
      broken = true;
    } else {
      wire_reader r;
      wire_reader_init(&r, reply, reply_len);
      codec_disconnect_reply decoded = {};
      /* A reply that cannot be read leaves the stream's place unknown: as broken. */
      if (codec_session_decode_disconnect(&r, &decoded) != CODEC_OK) broken = true;
      MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "Disconnect stat=%d rbuf=%p\n",
                  static_cast<int32_t>(decoded.status), static_cast<const void*>(reply));
    }
  }
  SQLRETURN rc = SQL_SUCCESS;
  if (broken) {
    /* Completed here: the session goes all the same, the application hears why. */
    MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "Disconnect without the server (link broken)\n");
    push_error(MSDRV_HDBC, dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_01002, -1, s->failure[0] ? s->failure : nullptr);
    rc = SQL_SUCCESS_WITH_INFO;
    dbc->last_status = MSDRV_E_08S01;
  }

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
  if (!broken) dconn_end_message_client(dbc);
  return trace.exit(rc);
}
