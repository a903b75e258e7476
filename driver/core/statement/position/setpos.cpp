/* SQLSetPos: positions on a row of the rowset and refreshes, updates, deletes or adds rows
 * through the server cursor with set-position requests (19): one for a position or refresh,
 * one per row for a change. Row values come from the bound columns, or from SQLPutData for
 * columns bound as data at execution. */
#include <string.h>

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
  return static_cast<uint32_t>(p[0]) << 24 | static_cast<uint32_t>(p[1]) << 16 | static_cast<uint32_t>(p[2]) << 8 |
         p[3];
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

/* The values of a single-row refresh reply into the cached row. */
SQLRETURN store_row(msdrv_stmt* s, int32_t row, wire_reader* r, const codec_conv* conv) {
  fmc_cache* c = fmc_of(s);
  uint8_t* rec = fmc_record_at(c, fmc_row_record(s, row));
  if (!rec) return post(s, MSDRV_E_HY000);
  for (int32_t col = 1; col <= c->columns; col++) {
    codec_refresh_value v;
    if (codec_position_decode_refresh_value(r, conv, fmc_is_long_type(c->cols[col - 1].server_type), &v) != CODEC_OK)
      return svreq_refuse_reply(MSDRV_HSTMT, s, nullptr);
    MSDRV_TRACE(s, MSDRV_TRACE_VALUES, MSDRV_TRACE_DETAIL, "DATA(%s)\n", v.text ? v.text : "");
    store_refreshed(c, rec, col, v);
  }
  getdata_free_state(s);
  return SQL_SUCCESS;
}

/* The single-row refresh reply: the values go into the cached row, the bound row is filled
 * again and the row's status tells what the server found. */
SQLRETURN refresh_one(msdrv_stmt* s, int32_t row, wire_reader* r, const codec_conv* conv,
                      const codec_refresh_reply& h) {
  if (store_row(s, row, r, conv) == SQL_ERROR) return SQL_ERROR;
  s->pos.row = row;
  s->pos.active = 1;
  if (h.state == kStateDeleted) {
    /* Gone (another connection deleted it): no rowset shows it from now on. */
    fetch_note_deleted(s, msdrv_fmc_bookmark(s, row));
    msdrv_set_ird_row_status(s, row, MSPOS_ROW_DELETED);
    return SQL_SUCCESS;
  }
  const SQLRETURN rc = process_binded_column(s, row);
  msdrv_set_ird_row_status(s, row,
                           rc == SQL_ERROR               ? MSPOS_ROW_ERROR
                           : rc == SQL_SUCCESS_WITH_INFO ? 6
                           : h.state == kStateUpdated    ? MSPOS_ROW_UPDATED
                                                         : MSPOS_ROW_SUCCESS);
  return rc;
}

/* The row the server names by a rowset row: it counts the records of its last reply, deleted
 * ones among them, while the rowset shows only rows; the cache's block is that reply, so the
 * row's record in it is the server's number. The one translation of a rowset row for the
 * server; 0 when the row shows no record. */
int32_t server_row(const msdrv_stmt* s, int32_t row) {
  const fmc_cache* c = fmc_of(s);
  return c && !c->local ? fmc_row_record(s, row) : row;
}

/* Whether rows 1..rows of the rowset are the first records of the server's last reply, so
 * that a request for "the first rows rows" names them. */
bool rowset_is_reply(const msdrv_stmt* s, int32_t rows) {
  for (int32_t r = 1; r <= rows; r++)
    if (server_row(s, r) != r) return false;
  return true;
}

/* The builder of a set-position request over the listed columns (single: rowset row `row`,
 * sent as the server's number of it; else the first row records of the server's last reply,
 * or the count of rows to add), with the values of rows first..last when the operation
 * carries them; *put the result of writing them (a warning kept). */
auto setpos_build(msdrv_stmt* s, int32_t op, int32_t lock, int32_t single, int32_t row, int32_t first, int32_t last,
                  const uint32_t* cols, int32_t ncols, SQLRETURN* put) {
  const int32_t sent = single && op != SQL_ADD ? server_row(s, row) : row;
  const codec_setpos_args a = {static_cast<uint32_t>(s->exec.server_id),
                               static_cast<uint16_t>(op),
                               static_cast<uint16_t>(lock),
                               static_cast<uint32_t>(ncols),
                               cols,
                               static_cast<uint16_t>(single),
                               static_cast<uint32_t>(sent)};
  *put = SQL_SUCCESS;
  const bool values = op == SQL_UPDATE || op == SQL_ADD;
  return [=](msdrv_bytebuf* body) {
    if (codec_position_encode_setpos(body, &a) != CODEC_OK) *put = post(s, MSDRV_E_HY001);
    if (values && *put != SQL_ERROR) *put = pos_put_rows(s, first, last, cols, ncols);
    return *put != SQL_ERROR;
  };
}

/* The decoder of a single-row refresh reply: one without the row, and no refusal of the
 * server, cannot be read. The values follow in *rest. */
auto refresh_decode(codec_refresh_reply* h, wire_reader* rest) {
  return [h, rest](wire_reader* r, const codec_conv* conv) {
    const int32_t crc = codec_position_decode_refresh(r, conv, h);
    *rest = *r;
    if (crc == CODEC_OK && !h->status.error_flag && !h->has_row) return CODEC_E_SHORT;
    return crc;
  };
}

/* A set-position exchange that sent nothing (posted already) or failed. SQL_ERROR. */
SQLRETURN post_unsent(msdrv_stmt* s, msdrv_errindex index) {
  if (index > 0) post(s, index);
  return SQL_ERROR;
}

/* The single-row refresh of row, sent, read and applied: a server refusal is posted, a reply
 * that cannot be read (or without the row) refused. */
SQLRETURN refresh_row(msdrv_stmt* s, int32_t row, int32_t lock, const uint32_t* cols, int32_t ncols) {
  SQLRETURN put = SQL_SUCCESS;
  codec_refresh_reply h;
  wire_reader wr = {};
  msdrv_errindex index = MSDRV_E_NONE;
  switch (svreq_exchange_decode(s->dbc, MSDRV_HSTMT, s, SVREQ_SET_POSITION,
                                setpos_build(s, SQL_REFRESH, lock, 1, row, row, row, cols, ncols, &put),
                                refresh_decode(&h, &wr), nullptr, 0, &index)) {
    case SVREQ_REPLY_READ:
      break;
    case SVREQ_REPLY_UNSENT:
      return post_unsent(s, index);
    default:
      return SQL_ERROR;
  }
  if (h.status.error_flag) return pos_post_server(s, h.status.server_error, h.status.message);
  const codec_conv conv = svreq_conv(s->dbc);
  return refresh_one(s, row, &wr, &conv, h);
}

/* The cached record of a row the server just updated, read again, so that SQLGetData reads
 * what the row now holds (the server's form of the values sent). The bound buffers and the
 * row's status stay as the update left them. False when the row could not be read (posted
 * as a warning). */
bool reread_updated(msdrv_stmt* s, int32_t row) {
  const int32_t ncols = s->fetch.result_cols;
  uint32_t* cols = static_cast<uint32_t*>(mssp_get(sizeof(uint32_t) * static_cast<size_t>(ncols > 0 ? ncols : 1)));
  if (!cols) {
    post(s, SQL_SUCCESS_WITH_INFO, MSDRV_E_HY001);
    return false;
  }
  for (int32_t i = 0; i < ncols; i++) cols[i] = static_cast<uint32_t>(i + 1);
  SQLRETURN put = SQL_SUCCESS;
  codec_refresh_reply h;
  wire_reader wr = {};
  msdrv_errindex index = MSDRV_E_NONE;
  const svreq_reply_end end =
      svreq_exchange_decode(s->dbc, MSDRV_HSTMT, s, SVREQ_SET_POSITION,
                            setpos_build(s, SQL_REFRESH, SQL_LOCK_NO_CHANGE, 1, row, row, row, cols, ncols, &put),
                            refresh_decode(&h, &wr), nullptr, 0, &index);
  mssp_free(cols);
  if (end == SVREQ_REPLY_UNSENT && index > 0) post(s, SQL_SUCCESS_WITH_INFO, index);
  if (end != SVREQ_REPLY_READ) return false;
  if (h.state == kStateDeleted && !h.status.error_flag) fetch_note_deleted(s, msdrv_fmc_bookmark(s, row));
  if (h.status.error_flag || h.state == kStateDeleted) return true;
  const codec_conv conv = svreq_conv(s->dbc);
  return store_row(s, row, &wr, &conv) != SQL_ERROR;
}

/* SQL_UPDATE, SQL_DELETE or SQL_ADD of rows first..last through the per-row loop
 * (pos_change_rows): a refusal is posted, 01S03 when no row changed (as for a row another
 * statement deleted), 01001 when more than one did (counted once). */
SQLRETURN change_rows(msdrv_stmt* s, int32_t op, int32_t lock, int32_t first, int32_t last, int32_t whole_rowset,
                      const uint32_t* cols, int32_t ncols) {
  const uint16_t done_status = op == SQL_UPDATE   ? MSPOS_ROW_UPDATED
                               : op == SQL_DELETE ? MSPOS_ROW_DELETED
                                                  : MSPOS_ROW_ADDED;
  auto one_row = [&](msdrv_stmt*, int32_t r, bool* warned) {
    pos_row_done done = {false, false};
    SQLRETURN put = SQL_SUCCESS;
    codec_count_reply d;
    /* A reply without the count, and no refusal of the server, cannot be read. */
    auto decode = [&](wire_reader* wr, const codec_conv* c) {
      const int32_t crc = codec_position_decode_count(wr, c, &d);
      return crc == CODEC_OK && !d.status.error_flag && !d.has_count ? CODEC_E_SHORT : crc;
    };
    msdrv_errindex index = MSDRV_E_NONE;
    const svreq_reply_end end =
        svreq_exchange_decode(s->dbc, MSDRV_HSTMT, s, SVREQ_SET_POSITION,
                              setpos_build(s, op, lock, 1, r, r, r, cols, ncols, &put), decode, nullptr, 0, &index);
    if (put == SQL_SUCCESS_WITH_INFO) *warned = true;
    if (end == SVREQ_REPLY_UNSENT && index > 0) {
      post(s, index);
      done.broken = true;
    } else if (end == SVREQ_REPLY_MALFORMED) {
      done.broken = true;
    } else if (end == SVREQ_REPLY_READ) {
      if (d.status.error_flag) {
        pos_post_server(s, d.status.server_error, d.status.message);
      } else if (d.count < 1) {
        MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "retrowsize=%ld\n", 0L);
        post(s, MSDRV_E_01S03);
        /* No row changed: read it again, which tells the cursor when it is gone. */
        if (op == SQL_UPDATE) done.broken = !reread_updated(s, r) && !svreq_usable(s->dbc->session);
      } else {
        MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "retrowsize=%ld\n", static_cast<long>(d.count));
        /* One row was asked for: more rows changed is a conflict of that row, counted once. */
        if (d.count > 1) {
          post(s, SQL_SUCCESS_WITH_INFO, MSDRV_E_01001);
          *warned = true;
        }
        done.changed = true;
        if (op == SQL_DELETE) fetch_note_deleted(s, msdrv_fmc_bookmark(s, r));
        if (op == SQL_ADD) fetch_note_added(s, 1);
        if (op == SQL_UPDATE && !reread_updated(s, r)) {
          *warned = true;
          done.broken = !svreq_usable(s->dbc->session);
        }
      }
    }
    return done;
  };
  const SQLRETURN rc = pos_change_rows(s, first, last, whole_rowset != 0, done_status, one_row);
  if (op == SQL_ADD) {
    s->pos.row = 1;
    s->pos.active = 1;
  }
  return rc;
}

/* Rows of the rowset refreshed one request each, leaving out the rows marked
 * SQL_ROW_IGNORE: a rowset refresh would read every row into its buffers. */
SQLRETURN refresh_rows_one_by_one(msdrv_stmt* s, int32_t rows, int32_t lock, const uint32_t* cols, int32_t ncols) {
  msdrv_clear_ird_row_status(s);
  SQLRETURN result = SQL_SUCCESS;
  bool any = false, failed = false;
  for (int32_t r = 1; r <= rows; r++) {
    if (pos_row_ignored(s, r)) continue;
    const uint32_t before = msdrv_diag_count(MSDRV_HSTMT, s);
    const SQLRETURN rr = refresh_row(s, r, lock, cols, ncols);
    msdrv_diag_stamp_row(MSDRV_HSTMT, s, before, r, nullptr);
    if (rr == SQL_ERROR) {
      msdrv_set_ird_row_status(s, r, MSPOS_ROW_ERROR);
      failed = true;
      /* A failed or refused exchange closed the session: no further row can be asked. */
      if (!svreq_usable(s->dbc->session)) break;
      continue;
    }
    any = true;
    if (rr == SQL_SUCCESS_WITH_INFO) result = rr;
  }
  s->pos.row = 1;
  s->pos.active = 1;
  if (failed) return any ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
  return result;
}

/* SQL_REFRESH of a static cursor: its rows do not change, so the bound buffers are filled
 * again from the cached rows (row 0: every row of the rowset not marked ignored). */
SQLRETURN refresh_from_cache(msdrv_stmt* s, int32_t row) {
  fmc_cache* c = fmc_of(s);
  const int32_t first = row ? row : 1, last = row ? row : c->rows_loaded;
  SQLRETURN result = SQL_SUCCESS;
  bool any = false, failed = false;
  for (int32_t r = first; r <= last; r++) {
    if (!row && pos_row_ignored(s, r)) continue;
    const SQLRETURN rr = process_binded_column(s, r);
    msdrv_set_ird_row_status(s, r,
                             rr == SQL_ERROR               ? MSPOS_ROW_ERROR
                             : rr == SQL_SUCCESS_WITH_INFO ? MSFETCH_ROW_SUCCESS_WITH_INFO
                                                           : MSPOS_ROW_SUCCESS);
    if (rr == SQL_ERROR) {
      failed = true;
      continue;
    }
    any = true;
    if (rr == SQL_SUCCESS_WITH_INFO) result = rr;
  }
  getdata_free_state(s);
  if (row) {
    /* The row refreshed becomes the current one, as a position would make it. */
    s->pos.row = row;
    s->pos.active = 1;
    msdrv_fmc_set_current_pos(s, row, 0, 0);
  }
  if (failed) return any ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
  return result;
}

/* The request of one operation, sent and answered; the connection's lock is held. */
SQLRETURN run(msdrv_stmt* s, int32_t row, int32_t op, int32_t lock) {
  fmc_cache* c = fmc_of(s);
  const int32_t rows = c->rows_loaded;
  const int32_t rowset = msdrv_rowset_rows(s) > 0 ? msdrv_rowset_rows(s) : 1;
  const bool values = op == SQL_UPDATE || op == SQL_ADD;
  const int32_t first = row ? row : 1;
  const int32_t last = row ? row : op == SQL_ADD ? rowset : rows;

  if (values) {
    int32_t vr = 0, vc = 0;
    if (pos_missing_value(s, first, last, row == 0, &vr, &vc))
      return pos_wait_for_data(s, mspos_dae_kind::setpos, op, row, lock, vr, vc);
  }
  /* The column list: the bound columns for the values, else every result column. */
  uint32_t* cols = nullptr;
  int32_t ncols;
  if (values) {
    ncols = pos_value_columns(s, &cols);
  } else {
    ncols = s->fetch.result_cols;
    cols = static_cast<uint32_t*>(mssp_get(sizeof(uint32_t) * static_cast<size_t>(ncols > 0 ? ncols : 1)));
    for (int32_t i = 0; cols && i < ncols; i++) cols[i] = static_cast<uint32_t>(i + 1);
    if (!cols) ncols = -1;
  }
  if (ncols < 0) return post(s, MSDRV_E_HY001);
  if (op == SQL_UPDATE || op == SQL_DELETE || op == SQL_ADD) {
    const SQLRETURN rc = change_rows(s, op, lock, first, last, row == 0, cols, ncols);
    mssp_free(cols);
    return rc;
  }
  bool ignoring = false;
  for (int32_t r = 1; row == 0 && r <= rows; r++) ignoring = ignoring || pos_row_ignored(s, r);
  /* A rowset the server's last reply holds with deleted records among its rows is asked for
   * row by row (a refresh), or positioned on by its first row. */
  const bool apart = row == 0 && !rowset_is_reply(s, rows);
  const int32_t ask = op == SQL_POSITION && apart ? 1 : row;
  if (op == SQL_REFRESH && (ignoring || apart)) {
    const SQLRETURN rc = refresh_rows_one_by_one(s, rows, lock, cols, ncols);
    mssp_free(cols);
    return rc;
  }
  if (op == SQL_REFRESH && row) {
    const SQLRETURN fr = refresh_row(s, row, lock, cols, ncols);
    mssp_free(cols);
    return fr;
  }
  SQLRETURN rc = SQL_SUCCESS;
  codec_records_reply d;
  auto decode = [&](wire_reader* wr, const codec_conv* c) { return codec_position_decode_records(wr, c, &d); };
  msdrv_errindex index = MSDRV_E_NONE;
  const svreq_reply_end end =
      svreq_exchange_decode(s->dbc, MSDRV_HSTMT, s, SVREQ_SET_POSITION,
                            setpos_build(s, op, lock, ask ? 1 : 0, ask ? ask : last, first, last, cols, ncols, &rc),
                            decode, nullptr, 0, &index);
  mssp_free(cols);
  if (end == SVREQ_REPLY_UNSENT) return post_unsent(s, index);
  if (end != SVREQ_REPLY_READ) return SQL_ERROR;
  if (d.status.error_flag) return pos_post_server(s, d.status.server_error, d.status.message);
  if (op == SQL_POSITION) {
    /* Positioning leaves the cursor open: no data after the header is its answer. */
    if (row) {
      s->pos.row = row;
      s->pos.active = 1;
      msdrv_fmc_set_current_pos(s, row, 0, 0);
      getdata_free_state(s);
    }
    return rc;
  }
  s->pos.row = 1;
  s->pos.active = 1;
  int32_t got = 0;
  const SQLRETURN ir = pos_install_rows(s, d.records, d.length, last, &got);
  return ir == SQL_SUCCESS ? rc : ir;
}

}  // namespace

SQLRETURN msdrv_setpos(msdrv_stmt* s, int32_t row, int32_t op, int32_t lock) {
  msdrv_trace_scope trace(s, "msdrv_setpos");
  MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "irow=%d :(%s)\n", row, row ? "EACH ROW" : "SQL_ENTIRE_ROWSET");
  MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "fOption=%s\n", op_name(op));
  /* A call that SQLParamData makes to go on with the operation waiting for data. */
  const bool resuming = pos_dae_resuming(s, mspos_dae_kind::setpos);
  fmc_cache* c = fmc_of(s);
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_SETPOS, MSDRV_SEQ_CURSOR_CLOSED | MSDRV_SEQ_NO_ROWS))
    return trace.exit(SQL_ERROR);
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_SETPOS)) return trace.exit(SQL_ERROR);
  if (s->bind.highest_col > s->fetch.result_cols) return trace.exit(post(s, MSDRV_E_07009));
  msdrv_dbc* dbc = s->dbc;
  if (!dbc) return trace.exit(post(s, MSDRV_E_08S01));
  msdrv_thread_lock_mutex(dbc);
  SQLRETURN rc;
  const bool changes = op == SQL_UPDATE || op == SQL_DELETE || op == SQL_ADD;
  const int32_t rowset = msdrv_rowset_rows(s) > 0 ? msdrv_rowset_rows(s) : 1;
  if (!dbc->session) {
    rc = post(s, MSDRV_E_08S01);
  } else if (op < SQL_POSITION || op > SQL_ADD) {
    rc = post(s, MSDRV_E_HY024);
  } else if (lock < SQL_LOCK_NO_CHANGE || lock > SQL_LOCK_UNLOCK) {
    rc = post(s, MSDRV_E_HY092);
  } else if (s->attr.concurrency == SQL_CONCUR_READ_ONLY && changes) {
    /* A refusal carries an error state (as SQLBulkOperations does), not the warning 01001. */
    rc = post(s, MSDRV_E_HY092);
  } else if (s->fetch.last_kind == msfetch_kind::none && op != SQL_ADD) {
    rc = post(s, MSDRV_E_24000);
  } else if (s->attr.cursor_type == SQL_CURSOR_FORWARD_ONLY && !(op == SQL_POSITION && lock == SQL_LOCK_NO_CHANGE)) {
    rc = post(s, MSDRV_E_HY109);
  } else if (row < 0 || (op != SQL_ADD && row > c->rows_loaded) || (op == SQL_ADD && row > rowset)) {
    rc = post(s, MSDRV_E_HY107);
  } else if (s->attr.cursor_type == SQL_CURSOR_FORWARD_ONLY) {
    /* Moving within the rowset the cache holds, so that SQLGetData reads a block of rows
     * (SQL_GD_BLOCK): the server's cursor has nothing to lock or move. */
    if (row == 0) {
      rc = post(s, MSDRV_E_HY109);
    } else {
      s->pos.row = row;
      s->pos.active = 1;
      msdrv_fmc_set_current_pos(s, row, 0, 0);
      getdata_free_state(s);
      rc = SQL_SUCCESS;
    }
  } else if (op == SQL_REFRESH && s->attr.cursor_type == SQL_CURSOR_STATIC) {
    /* A static cursor's rows do not change: nothing to ask the server. */
    rc = refresh_from_cache(s, row);
  } else {
    s->pos.lock = lock;
    rc = run(s, row, op, lock);
  }
  if (rc != SQL_NEED_DATA && resuming) {
    pos_dae_free(s);
    s->dae.need_data = 0;
  }
  if (rc == SQL_SUCCESS) getdata_free_state(s);
  msdrv_thread_unlock_mutex(dbc);
  if (rc != SQL_ERROR) s->pos.pending = op;
  msdrv_copy_ird_status_to_user(s);
  return trace.exit(rc);
}
