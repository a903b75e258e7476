/* SQLBulkOperations: adds rows, and updates, deletes or fetches rows by their bookmarks
 * (the record pointers the server gave, as the application holds them in bound column 0),
 * with bulk requests (3): one over the rowset for a fetch, one per row for a change. */
#include "bind.h"
#include "codec_position.h"
#include "desc.h"
#include "diag.h"
#include "fetch.h"
#include "kvn/mssp.h"
#include "locks.h"
#include "position.h"
#include "records.h"
#include "sequence.h"
#include "svreq.h"
#include "svreq_exchange.h"
#include "trace.h"
#include "stmt_state.h"

namespace {

/* SQL_FETCH_BY_BOOKMARK: the rows of the bookmarks become the rowset. */
SQLRETURN fetch_by_bookmark(msdrv_stmt* s, int32_t n, const uint32_t* rows) {
  const codec_bulk_args a = {static_cast<uint32_t>(s->exec.server_id), static_cast<uint16_t>(SQL_FETCH_BY_BOOKMARK),
                             static_cast<uint32_t>(n), static_cast<uint32_t>(s->fetch.result_cols), rows};
  auto build = [&](msdrv_bytebuf* body) {
    if (codec_position_encode_bulk(body, &a) == CODEC_OK) return true;
    post(s, MSDRV_E_HY001);
    return false;
  };
  codec_records_reply d;
  auto decode = [&](wire_reader* wr, const codec_conv* conv) { return codec_position_decode_records(wr, conv, &d); };
  msdrv_errindex index = MSDRV_E_NONE;
  switch (svreq_exchange_decode(s->dbc, MSDRV_HSTMT, s, SVREQ_BULK, build, decode, nullptr, 0, &index)) {
    case SVREQ_REPLY_READ:
      break;
    case SVREQ_REPLY_UNSENT:
      return index == SVREQ_NOT_BUILT ? SQL_ERROR : post(s, index);
    default:
      return SQL_ERROR;
  }
  if (d.status.error_flag) return pos_post_server(s, d.status.server_error, d.status.message);
  if (n == 0 && d.length <= 0) return SQL_NO_DATA;
  s->pos.row = 1;
  s->pos.active = 1;
  int32_t got = 0;
  return pos_install_rows(s, d.records, d.length, n, &got);
}

/* What one row's change came to; the values are the trace's. */
enum class row_change : int32_t {
  broken = -1, /* the exchange failed (posted): no further row can be sent */
  refused = 0, /* the server refused the row (posted) */
  sent = 1,    /* the server's count of changed rows is in *count */
};

/* One row's change (SQL_ADD, SQL_UPDATE_BY_BOOKMARK, SQL_DELETE_BY_BOOKMARK). */
[[nodiscard]] row_change change_row(msdrv_stmt* s, int32_t op, int32_t row, uint32_t mark, const uint32_t* cols,
                                    int32_t ncols, uint32_t* count, bool* warned) {
  const bool values = op == SQL_ADD || op == SQL_UPDATE_BY_BOOKMARK;
  const uint32_t name = op == SQL_ADD ? 1u : mark;
  const codec_bulk_args a = {static_cast<uint32_t>(s->exec.server_id), static_cast<uint16_t>(op), 1u,
                             static_cast<uint32_t>(values ? ncols : 0), &name};
  SQLRETURN rc = SQL_SUCCESS;
  auto build = [&](msdrv_bytebuf* body) {
    if (codec_position_encode_bulk(body, &a) != CODEC_OK) rc = post(s, MSDRV_E_HY001);
    if (values && rc != SQL_ERROR) rc = pos_put_rows(s, row, row, cols, ncols);
    if (rc == SQL_SUCCESS_WITH_INFO) *warned = true;
    return rc != SQL_ERROR;
  };
  codec_count_reply d;
  /* A reply without the count, and no refusal of the server, cannot be read. */
  auto decode = [&](wire_reader* wr, const codec_conv* conv) {
    const int32_t crc = codec_position_decode_count(wr, conv, &d);
    return crc == CODEC_OK && !d.status.error_flag && !d.has_count ? CODEC_E_SHORT : crc;
  };
  msdrv_errindex index = MSDRV_E_NONE;
  switch (svreq_exchange_decode(s->dbc, MSDRV_HSTMT, s, SVREQ_BULK, build, decode, nullptr, 0, &index)) {
    case SVREQ_REPLY_READ:
      break;
    case SVREQ_REPLY_UNSENT:
      if (index == SVREQ_NOT_BUILT) return row_change::refused;
      post(s, index);
      return row_change::broken;
    default:
      return row_change::broken;
  }
  if (d.status.error_flag) {
    pos_post_server(s, d.status.server_error, d.status.message);
    return row_change::refused;
  }
  *count = d.count;
  return row_change::sent;
}

/* The bookmarks of rows 1..n (1..n for SQL_ADD), in a heap array; NULL after posting. */
uint32_t* row_marks(msdrv_stmt* s, int32_t op, int32_t n) {
  uint32_t* rows = static_cast<uint32_t*>(mssp_get(sizeof(uint32_t) * static_cast<size_t>(n)));
  if (!rows) {
    post(s, MSDRV_E_HY001);
    return nullptr;
  }
  for (int32_t r = 1; r <= n; r++) {
    if (op == SQL_ADD) {
      rows[r - 1] = static_cast<uint32_t>(r);
    } else if (pos_row_ignored(s, r)) {
      /* An ignored row's bookmark is not read: 0 names no row, so that a fetch by bookmark
       * keeps the rows in their places and leaves this one without a row. */
      rows[r - 1] = 0;
    } else if (!pos_get_bookmark(s, r, &rows[r - 1])) {
      /* Rows are named by their bookmarks only. */
      mssp_free(rows);
      post(s, MSDRV_E_HY010);
      return nullptr;
    }
  }
  return rows;
}

/* The operation over rows 1..n; the connection's lock is held. A change goes to the server
 * one row per request, so that each row's status tells what the server did with that row:
 * changed, or SQL_ROW_ERROR with its diagnostics carrying the row number (a refusal, or
 * 01S03 when no row changed, as for a row another statement deleted). SQL_SUCCESS when every
 * row changed, SQL_SUCCESS_WITH_INFO when some did, SQL_ERROR when none did. */
SQLRETURN run(msdrv_stmt* s, int32_t op, int32_t n) {
  const bool values = op == SQL_ADD || op == SQL_UPDATE_BY_BOOKMARK;
  if (values) {
    int32_t vr = 0, vc = 0;
    if (pos_missing_value(s, 1, n, true, &vr, &vc)) return pos_wait_for_data(s, mspos_dae_kind::bulk, op, 0, 0, vr, vc);
  }
  s->fetch.rowset = n;
  uint32_t* rows = row_marks(s, op, n);
  if (!rows) return SQL_ERROR;
  if (op == SQL_FETCH_BY_BOOKMARK) {
    const SQLRETURN rc = fetch_by_bookmark(s, n, rows);
    mssp_free(rows);
    return rc;
  }
  uint32_t* cols = nullptr;
  int32_t ncols = 0;
  if (values) ncols = pos_value_columns(s, &cols);
  if (ncols < 0) {
    mssp_free(rows);
    return post(s, MSDRV_E_HY001);
  }
  const uint16_t done_status = op == SQL_ADD                  ? MSPOS_ROW_ADDED
                               : op == SQL_UPDATE_BY_BOOKMARK ? MSPOS_ROW_UPDATED
                                                              : MSPOS_ROW_DELETED;
  auto one_row = [&](msdrv_stmt*, int32_t r, bool* warned) {
    uint32_t count = 0;
    const row_change got = change_row(s, op, r, rows[r - 1], cols, ncols, &count, warned);
    MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "row=%ld result=%ld count=%ld\n", r,
                static_cast<int32_t>(got), static_cast<long>(count));
    if (got == row_change::sent && count < 1)
      push_error_at(MSDRV_HSTMT, s, SQL_ERROR, r, -1, MSDRV_E_01S03, -1, nullptr, 1);
    /* One row was sent: more rows changed is a conflict of that row, counted once. */
    if (got == row_change::sent && count > 1) {
      push_error_at(MSDRV_HSTMT, s, SQL_SUCCESS_WITH_INFO, r, -1, MSDRV_E_01001, -1, nullptr, 1);
      *warned = true;
    }
    const pos_row_done done = {got == row_change::sent && count >= 1, got == row_change::broken};
    if (done.changed && op == SQL_ADD) fetch_note_added(s, 1);
    fmc_cache* c = fmc_of(s);
    if (done.changed && op == SQL_DELETE_BY_BOOKMARK && c) {
      fetch_note_deleted(s, rows[r - 1]);
      /* The cached record of a deleted bookmark is marked so. */
      for (int32_t i = 0; i < c->rows_loaded; i++)
        if (c->index[i].bookmark == rows[r - 1] && c->index[i].record > 0)
          msdrv_fmc_update_cache_rec(s, c->index[i].record, SQL_DELETE_BY_BOOKMARK);
    }
    return done;
  };
  const SQLRETURN rc = pos_change_rows(s, 1, n, true, done_status, one_row);
  mssp_free(cols);
  mssp_free(rows);
  s->pos.row = 1;
  s->pos.active = 1;
  return rc;
}

}  // namespace

SQLRETURN msdrv_bulkoperations(msdrv_stmt* s, int32_t op) {
  msdrv_trace_scope trace(s, "msdrv_bulkoperations");
  const bool resuming = pos_dae_resuming(s, mspos_dae_kind::bulk);
  fmc_cache* c = fmc_of(s);
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_BULK, MSDRV_SEQ_CURSOR_CLOSED | MSDRV_SEQ_NO_ROWS))
    return trace.exit(SQL_ERROR);
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_BULK)) return trace.exit(SQL_ERROR);
  if (s->attr.cursor_type == SQL_CURSOR_FORWARD_ONLY) return trace.exit(post(s, MSDRV_E_HYC00));
  if (s->fetch.last_kind == msfetch_kind::none && op != SQL_ADD) return trace.exit(post(s, MSDRV_E_HY010));
  msdrv_dbc* dbc = s->dbc;
  if (!dbc) return trace.exit(post(s, MSDRV_E_08S01));
  msdrv_thread_lock_mutex(dbc);
  SQLRETURN rc;
  const int32_t n = s->attr.row_array_size;
  const bool changes = op != SQL_FETCH_BY_BOOKMARK;
  if (!dbc->session) {
    rc = post(s, MSDRV_E_08S01);
  } else if (op < SQL_ADD || op > SQL_FETCH_BY_BOOKMARK) {
    rc = post(s, MSDRV_E_HY092);
  } else if (n < 1) {
    rc = SQL_SUCCESS;
  } else if (s->attr.cursor_type == SQL_CURSOR_STATIC || msdrv_result_local_or_unexecuted(s->exec.last_action) ||
             c->local) {
    rc = post(s, MSDRV_E_HYC00);
  } else if (changes && s->attr.concurrency == SQL_CONCUR_READ_ONLY && !s->exec.updatable) {
    rc = post(s, MSDRV_E_HY092);
  } else {
    rc = run(s, op, n);
  }
  if (rc != SQL_NEED_DATA && resuming) {
    pos_dae_free(s);
    s->dae.need_data = 0;
  }
  msdrv_thread_unlock_mutex(dbc);
  msdrv_copy_ird_status_to_user(s);
  return trace.exit(rc);
}
