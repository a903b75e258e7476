/* SQLBulkOperations: adds rows, and updates, deletes or fetches rows by their bookmarks
 * (the record pointers the server gave, as the application holds them in bound column 0),
 * with one bulk request (3) over the rowset. */
#include "codec_position.h"
#include "desc.h"
#include "execute.h"
#include "fetch.h"
#include "kvn/mssp.h"
#include "position.h"
#include "svreq.h"

namespace {


/* The request over rows 1..n, sent and answered; the connection's lock is held. */
SQLRETURN run(msdrv_stmt* s, int32_t op, int32_t n) {
  msdrv_dbc* dbc = s->dbc;
  msdrv_request* session = dbc->session;
  const bool values = op == SQL_ADD || op == SQL_UPDATE_BY_BOOKMARK;
  if (values) {
    int32_t vr = 0, vc = 0;
    if (pos_missing_value(s, 1, n, &vr, &vc)) return pos_wait_for_data(s, MSPOS_DAE_BULK, op, 0, 0, vr, vc);
  }
  uint32_t* rows = static_cast<uint32_t*>(mssp_get(sizeof(uint32_t) * static_cast<size_t>(n)));
  if (!rows) return post(s, MSDRV_E_HY001);
  for (int32_t r = 1; r <= n; r++) {
    if (op == SQL_ADD) {
      rows[r - 1] = static_cast<uint32_t>(r);
    } else if (!pos_get_bookmark(s, r, &rows[r - 1])) {
      /* Rows are named by their bookmarks only. */
      mssp_free(rows);
      return post(s, MSDRV_E_HY010);
    }
  }
  uint32_t* cols = nullptr;
  int32_t ncols = 0;
  if (values) ncols = pos_value_columns(s, &cols);
  else if (op == SQL_FETCH_BY_BOOKMARK) ncols = s->result_cols;
  if (ncols < 0) {
    mssp_free(rows);
    return post(s, MSDRV_E_HY001);
  }
  const codec_bulk_args a = {static_cast<uint32_t>(s->server_stmt_id), static_cast<uint16_t>(op),
                             static_cast<uint32_t>(n), static_cast<uint32_t>(ncols), rows};
  reqobj_reset(session);
  SQLRETURN rc = SQL_SUCCESS;
  if (codec_position_encode_bulk(session->body, &a) != CODEC_OK) rc = post(s, MSDRV_E_HY001);
  if (values && rc != SQL_ERROR) rc = pos_put_rows(s, 1, n, cols, ncols);
  mssp_free(cols);
  if (rc == SQL_ERROR) {
    mssp_free(rows);
    reqobj_reset(session);
    return rc;
  }
  int32_t len = 0;
  const uint8_t* body = reqobj_take(session, &len);
  const uint8_t* reply = nullptr;
  int32_t length = 0;
  if (const int32_t index = svreq_call(session, dbc->msg_client, SVREQ_BULK, body, len, &reply, &length)) {
    mssp_free(rows);
    return post(s, index);
  }
  wire_reader wr;
  wire_reader_init(&wr, reply, length);
  const codec_conv conv = svreq_conv(dbc);
  if (op == SQL_FETCH_BY_BOOKMARK) {
    mssp_free(rows);
    codec_records_reply d;
    if (codec_position_decode_records(&wr, &conv, &d) != CODEC_OK) return post(s, MSDRV_E_08S01);
    if (d.status.error_flag) return pos_post_server(s, d.status.server_error, d.status.message);
    if (d.length <= 0) return SQL_NO_DATA;
    s->setpos_row = 1;
    s->setpos_active = 1;
    int32_t got = 0;
    const SQLRETURN ir = pos_install_rows(s, d.records, d.length, &got);
    return ir == SQL_SUCCESS ? rc : ir;
  }
  codec_count_reply d;
  const int32_t crc = codec_position_decode_count(&wr, &conv, &d);
  if (crc != CODEC_OK || (!d.status.error_flag && !d.has_count)) {
    mssp_free(rows);
    return post(s, MSDRV_E_08S01);
  }
  if (d.status.error_flag) {
    mssp_free(rows);
    return pos_post_server(s, d.status.server_error, d.status.message);
  }
  if (d.count < 1) {
    mssp_free(rows);
    return post(s, MSDRV_E_01S03);
  }
  const int32_t affected = d.count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d.count);
  msdrv_set_diagnostic_row_count(s, s->diag ? s->diag->cursor_row_count : 0, affected);
  s->row_count = affected;
  s->pos_counted = 1;
  s->setpos_row = 1;
  s->setpos_active = 1;
  const uint16_t status = op == SQL_ADD ? MSPOS_ROW_ADDED : op == SQL_UPDATE_BY_BOOKMARK ? MSPOS_ROW_UPDATED
                                                                                        : MSPOS_ROW_DELETED;
  msdrv_clear_ird_row_status(s);
  fmc_cache* c = fmc_of(s);
  for (int32_t r = 1; r <= n; r++) {
    msdrv_set_ird_row_status(s, r, status);
    if (op != SQL_DELETE_BY_BOOKMARK || !c) continue;
    /* The cached record of a deleted bookmark is marked so. */
    for (int32_t i = 0; i < c->rows_loaded; i++)
      if (c->index[i].bookmark == rows[r - 1] && c->index[i].record > 0)
        msdrv_fmc_update_cache_rec(s, c->index[i].record, SQL_DELETE_BY_BOOKMARK);
  }
  mssp_free(rows);
  return rc;
}

}  // namespace

SQLRETURN msdrv_bulkoperations(msdrv_stmt* s, int32_t op) {
  MSDRV_TRACE(s, 2, MSDRV_TRACE_ENTRY, "[msdrv_bulkoperations]\n");
  const char* name = "msdrv_bulkoperations";
  const bool resuming = s->pos_dae && s->pos_dae->resuming && s->pos_dae->kind == MSPOS_DAE_BULK;
  fmc_cache* c = fmc_of(s);
  if (!c || s->cursor_state == 0) return msdrv_traced_exit(s->dbc, name, post(s, MSDRV_E_24000));
  if (s->need_data && !resuming) return msdrv_traced_exit(s->dbc, name, post(s, MSDRV_E_HY010));
  if (s->cursor_type == SQL_CURSOR_FORWARD_ONLY) return msdrv_traced_exit(s->dbc, name, post(s, MSDRV_E_HYC00));
  if (s->last_fetch_kind == MSFETCH_KIND_NONE && op != SQL_ADD)
    return msdrv_traced_exit(s->dbc, name, post(s, MSDRV_E_HY010));
  msdrv_dbc* dbc = s->dbc;
  if (!dbc) return msdrv_traced_exit(dbc, name, post(s, MSDRV_E_08S01));
  msdrv_thread_lock_mutex(dbc);
  SQLRETURN rc;
  const int32_t n = s->row_array_size;
  const bool changes = op != SQL_FETCH_BY_BOOKMARK;
  if (!dbc->session) {
    rc = post(s, MSDRV_E_08S01);
  } else if (op < SQL_ADD || op > SQL_FETCH_BY_BOOKMARK) {
    rc = post(s, MSDRV_E_HY092);
  } else if (n < 1) {
    rc = SQL_SUCCESS;
  } else if (s->cursor_type == SQL_CURSOR_STATIC || exec_action_local_or_unexecuted(s->last_action) || c->local) {
    rc = post(s, MSDRV_E_HYC00);
  } else if (changes && s->concurrency == SQL_CONCUR_READ_ONLY && !s->updatable) {
    rc = post(s, MSDRV_E_HY092);
  } else {
    rc = run(s, op, n);
  }
  if (rc != SQL_NEED_DATA && resuming) {
    pos_dae_free(s);
    s->need_data = 0;
  }
  msdrv_thread_unlock_mutex(dbc);
  msdrv_copy_ird_status_to_user(s);
  return msdrv_traced_exit(dbc, name, rc);
}
