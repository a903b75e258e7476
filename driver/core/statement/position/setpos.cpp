/* SQLSetPos: positions on a row of the rowset and refreshes, updates, deletes or adds rows
 * through the server cursor with one set-position request (19). Row values come from the
 * bound columns, or from SQLPutData for columns bound as data at execution. */
#include <string.h>

#include "codec_position.h"
#include "desc.h"
#include "execute.h"
#include "fetch.h"
#include "kvn/mssp.h"
#include "position.h"
#include "svreq.h"

namespace {

constexpr uint16_t kStateDeleted = 100, kStateUpdated = 117;

#if KVN_DRIVER_TRACE
const char* op_name(int32_t op) {
  static const char* const kNames[] = {"SQL_POSITION", "SQL_REFRESH", "SQL_UPDATE", "SQL_DELETE", "SQL_ADD"};
  return op >= 0 && op <= 4 ? kNames[op] : "UNKNOWN";
}
#endif

void put_u32(uint8_t* p, uint32_t v) {
  p[0] = static_cast<uint8_t>(v >> 24);
  p[1] = static_cast<uint8_t>(v >> 16);
  p[2] = static_cast<uint8_t>(v >> 8);
  p[3] = static_cast<uint8_t>(v);
}

uint32_t get_u32(const uint8_t* p) {
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 | p[3];
}

/* Writes a refreshed value into the cached record of a rowset row. A long value keeps its
 * cached bytes when its length is unchanged; otherwise only its length is known. */
void store_refreshed(fmc_cache* c, uint8_t* rec, int32_t column, const codec_refresh_value& v) {
  const fmc_colinfo& ci = c->cols[column - 1];
  uint8_t* a = rec + ci.offset;
  uint8_t* area = a + FMC_ATTR_HEADER;
  if (fmc_is_long_type(ci.server_type)) {
    if (v.is_null) {
      put_u32(a, FMC_LONG_NULL);
      put_u32(a + 4, 0);
    } else if (get_u32(a) != v.total) {
      put_u32(a, v.total);
      put_u32(a + 4, 0);
    }
    put_u32(a + 8, 0);
    return;
  }
  int32_t n = v.is_null ? 0 : v.length;
  if (n > ci.size - 1) n = ci.size - 1;
  if (n < 0) n = 0;
  put_u32(a, static_cast<uint32_t>(n));
  put_u32(a + 4, static_cast<uint32_t>(n));
  put_u32(a + 8, 0);
  memset(area, 0, static_cast<size_t>(ci.size));
  if (n > 0) memcpy(area, v.text, static_cast<size_t>(n));
}

/* The single-row refresh reply: the values go into the cached row, the bound row is filled
 * again and the row's status tells what the server found. */
SQLRETURN refresh_one(msdrv_stmt* s, int32_t row, wire_reader* r, const codec_conv* conv, const codec_refresh_reply& h) {
  fmc_cache* c = fmc_of(s);
  uint8_t* rec = fmc_record_at(c, fmc_row_record(s, row));
  if (!rec) return post(s, MSDRV_E_HY000);
  for (int32_t col = 1; col <= c->columns; col++) {
    codec_refresh_value v;
    if (codec_position_decode_refresh_value(r, conv, fmc_is_long_type(c->cols[col - 1].server_type), &v) != CODEC_OK)
      return post(s, MSDRV_E_08S01);
    MSDRV_TRACE(s, 4, MSDRV_TRACE_DETAIL, "DATA(%s)\n", v.text ? v.text : "");
    store_refreshed(c, rec, col, v);
  }
  getdata_free_state(s);
  s->setpos_row = row;
  s->setpos_active = 1;
  if (h.state == kStateDeleted) {
    msdrv_set_ird_row_status(s, row, MSPOS_ROW_DELETED);
    return SQL_SUCCESS;
  }
  const SQLRETURN rc = process_binded_column(s, row);
  msdrv_set_ird_row_status(s, row,
                           rc == SQL_ERROR ? MSPOS_ROW_ERROR
                           : rc == SQL_SUCCESS_WITH_INFO ? 6
                           : h.state == kStateUpdated ? MSPOS_ROW_UPDATED
                                                      : MSPOS_ROW_SUCCESS);
  return rc;
}

/* The request of one operation, sent and answered; the connection's lock is held. */
SQLRETURN run(msdrv_stmt* s, int32_t row, int32_t op, int32_t lock) {
  msdrv_dbc* dbc = s->dbc;
  msdrv_request* session = dbc->session;
  fmc_cache* c = fmc_of(s);
  const int32_t rows = c->rows_loaded;
  const int32_t rowset = s->row_array_size > 0 ? s->row_array_size : 1;
  const bool values = op == SQL_UPDATE || op == SQL_ADD;
  const int32_t first = row ? row : 1;
  const int32_t last = row ? row : op == SQL_ADD ? rowset : rows;

  if (values) {
    int32_t vr = 0, vc = 0;
    if (pos_missing_value(s, first, last, &vr, &vc))
      return pos_wait_for_data(s, MSPOS_DAE_SETPOS, op, row, lock, vr, vc);
  }
  /* The column list: the bound columns for the values, else every result column. */
  uint32_t* cols = nullptr;
  int32_t ncols;
  if (values) {
    ncols = pos_value_columns(s, &cols);
  } else {
    ncols = s->result_cols;
    cols = static_cast<uint32_t*>(mssp_get(sizeof(uint32_t) * static_cast<size_t>(ncols > 0 ? ncols : 1)));
    for (int32_t i = 0; cols && i < ncols; i++) cols[i] = static_cast<uint32_t>(i + 1);
    if (!cols) ncols = -1;
  }
  if (ncols < 0) return post(s, MSDRV_E_HY001);
  codec_setpos_args a = {static_cast<uint32_t>(s->server_stmt_id), static_cast<uint16_t>(op), static_cast<uint16_t>(lock),
                         static_cast<uint32_t>(ncols), cols, static_cast<uint16_t>(row ? 1 : 0),
                         static_cast<uint32_t>(row ? row : last)};
  reqobj_reset(session);
  SQLRETURN rc = SQL_SUCCESS;
  if (codec_position_encode_setpos(session->body, &a) != CODEC_OK) rc = post(s, MSDRV_E_HY001);
  if (values && rc != SQL_ERROR) rc = pos_put_rows(s, first, last, cols, ncols);
  mssp_free(cols);
  if (rc == SQL_ERROR) {
    reqobj_reset(session);
    return rc;
  }
  int32_t n = 0;
  const uint8_t* body = reqobj_take(session, &n);
  const uint8_t* reply = nullptr;
  int32_t length = 0;
  if (const int32_t index = svreq_call(session, dbc->msg_client, SVREQ_SET_POSITION, body, n, &reply, &length))
    return post(s, index);
  wire_reader wr;
  wire_reader_init(&wr, reply, length);
  const codec_conv conv = svreq_conv(dbc);

  if (op == SQL_REFRESH && row) {
    codec_refresh_reply h;
    if (codec_position_decode_refresh(&wr, &conv, &h) != CODEC_OK) return post(s, MSDRV_E_08S01);
    if (h.status.error_flag) return pos_post_server(s, h.status.server_error, h.status.message);
    if (!h.has_row) return post(s, MSDRV_E_08S01);
    const SQLRETURN fr = refresh_one(s, row, &wr, &conv, h);
    return fr == SQL_SUCCESS ? rc : fr;
  }
  if (op == SQL_REFRESH || op == SQL_POSITION) {
    codec_records_reply d;
    if (codec_position_decode_records(&wr, &conv, &d) != CODEC_OK) return post(s, MSDRV_E_08S01);
    if (d.status.error_flag) return pos_post_server(s, d.status.server_error, d.status.message);
    if (op == SQL_POSITION) {
      /* Positioning leaves the cursor open: no data after the header is its answer. */
      if (row) {
        s->setpos_row = row;
        s->setpos_active = 1;
        msdrv_fmc_set_current_pos(s, row, 0, 0);
        getdata_free_state(s);
      }
      return rc;
    }
    s->setpos_row = 1;
    s->setpos_active = 1;
    int32_t got = 0;
    const SQLRETURN ir = pos_install_rows(s, d.records, d.length, &got);
    return ir == SQL_SUCCESS ? rc : ir;
  }
  codec_count_reply d;
  if (codec_position_decode_count(&wr, &conv, &d) != CODEC_OK) return post(s, MSDRV_E_08S01);
  if (d.status.error_flag) return pos_post_server(s, d.status.server_error, d.status.message);
  if (!d.has_count) return post(s, MSDRV_E_08S01);
  MSDRV_TRACE(s, 3, MSDRV_TRACE_DETAIL, "retrowsize=%ld\n", static_cast<long>(d.count));
  if (d.count < 1) return post(s, MSDRV_E_01S03);
  const int32_t affected = d.count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(d.count);
  msdrv_set_diagnostic_row_count(s, s->diag ? s->diag->cursor_row_count : 0, affected);
  s->row_count = affected;
  s->pos_counted = 1;
  const uint16_t status = op == SQL_UPDATE ? MSPOS_ROW_UPDATED : op == SQL_DELETE ? MSPOS_ROW_DELETED : MSPOS_ROW_ADDED;
  if (op == SQL_ADD) {
    s->setpos_row = 1;
    s->setpos_active = 1;
  }
  if (row) {
    msdrv_set_ird_row_status(s, row, status);
  } else {
    msdrv_clear_ird_row_status(s);
    for (int32_t r = 1; r <= last && r <= affected; r++) msdrv_set_ird_row_status(s, r, status);
  }
  return rc;
}

}  // namespace

SQLRETURN msdrv_setpos(msdrv_stmt* s, int32_t row, int32_t op, int32_t lock) {
  MSDRV_TRACE(s, 2, MSDRV_TRACE_ENTRY, "[msdrv_setpos]\n");
  MSDRV_TRACE(s, 3, MSDRV_TRACE_DETAIL, "irow=%d :(%s)\n", row, row ? "EACH ROW" : "SQL_ENTIRE_ROWSET");
  MSDRV_TRACE(s, 3, MSDRV_TRACE_DETAIL, "fOption=%s\n", op_name(op));
  const char* name = "msdrv_setpos";
  /* A call that SQLParamData makes to go on with the operation waiting for data. */
  const bool resuming = s->pos_dae && s->pos_dae->resuming && s->pos_dae->kind == MSPOS_DAE_SETPOS;
  fmc_cache* c = fmc_of(s);
  if (!c || s->cursor_state == 0) return msdrv_traced_exit(s->dbc, name, post(s, MSDRV_E_24000));
  if (s->need_data && !resuming) return msdrv_traced_exit(s->dbc, name, post(s, MSDRV_E_HY010));
  if (exec_action_local_or_unexecuted(s->last_action) || c->local)
    return msdrv_traced_exit(s->dbc, name, post(s, MSDRV_E_HY010));
  if (s->highest_bound_col > s->result_cols) return msdrv_traced_exit(s->dbc, name, post(s, MSDRV_E_07009));
  msdrv_dbc* dbc = s->dbc;
  if (!dbc) return msdrv_traced_exit(dbc, name, post(s, MSDRV_E_08S01));
  msdrv_thread_lock_mutex(dbc);
  SQLRETURN rc;
  const bool changes = op == SQL_UPDATE || op == SQL_DELETE || op == SQL_ADD;
  const int32_t rowset = s->row_array_size > 0 ? s->row_array_size : 1;
  if (!dbc->session) {
    rc = post(s, MSDRV_E_08S01);
  } else if (op < SQL_POSITION || op > SQL_ADD) {
    rc = post(s, MSDRV_E_HY024);
  } else if (lock < SQL_LOCK_NO_CHANGE || lock > SQL_LOCK_UNLOCK) {
    rc = post(s, MSDRV_E_HY092);
  } else if (s->concurrency == SQL_CONCUR_READ_ONLY && changes) {
    /* A refusal carries an error state (as SQLBulkOperations does), not the warning 01001. */
    rc = post(s, MSDRV_E_HY092);
  } else if (s->last_fetch_kind == MSFETCH_KIND_NONE && op != SQL_ADD) {
    rc = post(s, MSDRV_E_24000);
  } else if (s->cursor_type == SQL_CURSOR_FORWARD_ONLY) {
    rc = post(s, MSDRV_E_HY109);
  } else if (row < 0 || (op != SQL_ADD && row > c->rows_loaded) || (op == SQL_ADD && row > rowset)) {
    rc = post(s, MSDRV_E_HY107);
  } else if (op == SQL_REFRESH && s->cursor_type == SQL_CURSOR_STATIC) {
    /* A static cursor's rows do not change: nothing to ask the server. */
    getdata_free_state(s);
    rc = SQL_SUCCESS;
  } else {
    s->setpos_lock = lock;
    rc = run(s, row, op, lock);
  }
  if (rc != SQL_NEED_DATA && resuming) {
    pos_dae_free(s);
    s->need_data = 0;
  }
  if (rc == SQL_SUCCESS) getdata_free_state(s);
  msdrv_thread_unlock_mutex(dbc);
  if (rc != SQL_ERROR) s->pending_setpos = op;
  msdrv_copy_ird_status_to_user(s);
  return msdrv_traced_exit(dbc, name, rc);
}
