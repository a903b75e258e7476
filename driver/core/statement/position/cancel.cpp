/* SQLCancel: ends an operation waiting for data at execution and, for an execution that
 * waits for data or in an ODBC 2 environment, asks the server to cancel the statement
 * with the cancel request (12). Refused on a connection that runs asynchronously. */
#include "codec_position.h"
#include "diag.h"
#include "fetch.h"
#include "locks.h"
#include "position.h"
#include "records.h"
#include "svreq.h"
#include "svreq_exchange.h"
#include "trace.h"
#include "stmt_state.h"

namespace {

/* The statement's result ends on this side; the server ended its own on the cancel. */
void close_result(msdrv_stmt* s) {
  getdata_free_state(s);
  msdrv_fmc_free(s);
  s->cursor.state = MSDRV_CURSOR_CLOSED;
  s->exec.last_action = msdrv_result_kind::none;
  s->fetch.last_kind = msfetch_kind::none;
  s->pos.pending = -1;
  s->pos.active = 0;
  s->fetch.current_row = 0;
  s->fetch.result_rows = 0;
}

}  // namespace

SQLRETURN pos_send_cancel(msdrv_stmt* s) {
  msdrv_dbc* dbc = s->dbc;
  auto build = [&](msdrv_bytebuf* body) {
    if (codec_position_encode_cancel(body, static_cast<uint32_t>(s->exec.server_id)) == CODEC_OK) return true;
    push_error(MSDRV_HSTMT, s, SQL_SUCCESS_WITH_INFO, MSDRV_E_HY001, -1, nullptr);
    return false;
  };
  codec_status st = {};
  auto decode = [&](wire_reader* r, const codec_conv* conv) {
    MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "rbuf=%p rlen=%d\n", static_cast<const void*>(r->data),
                wire_remaining(r));
    return codec_position_decode_cancel(r, conv, &st);
  };
  msdrv_errindex index = MSDRV_E_NONE;
  /* A cancel's reply not read is only a warning: it is posted as the server's, the session kept. */
  const svreq_reply_end end =
      svreq_exchange_decode(dbc, MSDRV_HSTMT, s, SVREQ_CANCEL, build, decode, &st, SVREQ_KEEP_MALFORMED, &index);
  if (end == SVREQ_REPLY_UNSENT) {
    if (index != SVREQ_NOT_BUILT) push_error(MSDRV_HSTMT, s, SQL_SUCCESS_WITH_INFO, index, -1, nullptr);
    return SQL_SUCCESS_WITH_INFO;
  }
  if (end == SVREQ_REPLY_MALFORMED || st.error_flag) {
    push_server_error(MSDRV_HSTMT, s, SQL_SUCCESS_WITH_INFO, MSDRV_E_HY000, st.server_error, st.message);
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

SQLRETURN msdrv_cancelstmt(msdrv_stmt* s) {
  msdrv_trace_scope trace(s, "msdrv_cancelstmt");
  msdrv_dbc* dbc = s->dbc;
  if (!dbc) return trace.exit(post(s, MSDRV_E_08003));
  msdrv_thread_lock_mutex(dbc);
  SQLRETURN rc = SQL_SUCCESS;
  if (!dbc->session) {
    msdrv_free_diagnostic(MSDRV_HSTMT, s, 0);
    rc = post(s, MSDRV_E_08003);
  } else if (dbc->async_enable == SQL_ASYNC_ENABLE_ON) {
    /* The connection's own setting counts, not the statement's. */
    MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "CANCEL ERROR ASYNC MODE\n");
    msdrv_free_diagnostic(MSDRV_HSTMT, s, 0);
    rc = post(s, MSDRV_E_HY018);
  } else if (pos_dae_pending(s)) {
    /* A positioned or bulk operation waiting for data: the server has heard nothing of it. */
    msdrv_free_diagnostic(MSDRV_HSTMT, s, 0);
    pos_dae_free(s);
    s->dae.need_data = 0;
  } else {
    if (s->exec.state == msdrv_exec_state::executed || s->exec.state == msdrv_exec_state::async_wait)
      s->exec.state = msdrv_exec_state::prepared;
    const int32_t odbc2 = dbc->env && dbc->env->odbc_version == SQL_OV_ODBC2;
    if (s->dae.need_data || odbc2) {
      msdrv_free_diagnostic(MSDRV_HSTMT, s, 0);
      s->dae.need_data = 0;
      s->dae.param = 0;
      s->dae.put_count = 0;
      s->dae.null_sent = 0;
      close_result(s);
      s->exec.canceled = 1;
      if (msdrv_has_server_stmt(s->exec.server_id)) rc = pos_send_cancel(s);
    }
  }
  msdrv_thread_unlock_mutex(dbc);
  return trace.exit(rc);
}
