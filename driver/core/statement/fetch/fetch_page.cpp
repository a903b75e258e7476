/* Paging of server results into the fetch cache: the fetch-next batches, the positioned
 * rowsets of scrollable cursors and the long-data requests. A fetch reply's receive buffer
 * becomes the cache block as it is; nothing of a record is copied on the way. */
#include <string.h>

#include "codec_fetch.h"
#include "codec_longdata.h"
#include "desc.h"
#include "diag.h"
#include "fetch.h"
#include "kvn/msnlsmsg.h"
#include "kvn/mssp.h"
#include "locks.h"
#include "records.h"
#include "svreq.h"
#include "svreq_exchange.h"
#include "trace.h"
#include "stmt_state.h"

namespace {

/* A reply that reports a failure: the server's text, HYT00 for a time-out. */
SQLRETURN post_server_failure(msdrv_stmt* stmt, const codec_status& st) {
  if (st.error_flag == CODEC_STATUS_MALFORMED) return svreq_refuse_reply(MSDRV_HSTMT, stmt, nullptr);
  const msdrv_errindex index = diag_server_index(st.sqlcode, st.server_error);
  push_server_error(MSDRV_HSTMT, stmt, SQL_ERROR, index, st.server_error, st.message);
  return SQL_ERROR;
}

/* The builder of a fetch request: encode(body) writing it, HY001 when it cannot. */
template <typename Encode>
auto fetch_build(msdrv_stmt* stmt, Encode&& encode) {
  return [stmt, &encode](msdrv_bytebuf* b) {
    if (encode(b) == CODEC_OK) return true;
    post(stmt, MSDRV_E_HY001, nullptr);
    return false;
  };
}

/* The decoder of a fetch reply: the receive buffer taken first (*owner; the records stay in
 * it), then decode(reader, conv). CODEC_E_MEMORY, nothing decoded, when it cannot be taken. */
template <typename Decode>
auto fetch_decode(msdrv_stmt* stmt, uint8_t** owner, Decode&& decode) {
  *owner = nullptr;
  return [stmt, owner, &decode](wire_reader* r, const codec_conv* conv) {
    *owner = svreq_take_reply_buffer(stmt->dbc->session);
    if (!*owner) return CODEC_E_MEMORY;
    return decode(r, conv);
  };
}

/* What a fetch exchange read (svreq_exchange_decode with SVREQ_KEEP_MALFORMED) means:
 * SQL_SUCCESS with the reply's buffer in *owner, or SQL_ERROR after posting. A reply that is
 * malformed or reports a failure is posted and its buffer freed (*owner null); the status
 * then says so (error_flag set), while a failed exchange leaves it as it was. The caller
 * holds the connection's lock. */
SQLRETURN fetch_reply(msdrv_stmt* stmt, svreq_reply_end end, msdrv_errindex index, codec_status* status,
                      uint8_t** owner) {
  if (end == SVREQ_REPLY_UNSENT) {
    if (index == SVREQ_NOT_BUILT) return SQL_ERROR;
    if (stmt->dbc && stmt->dbc->session) MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "ERROR EXCHANGE\n");
    return post(stmt, index, nullptr);
  }
  if (!*owner) return post(stmt, MSDRV_E_HY001, nullptr);
  if (end == SVREQ_REPLY_READ && !status->error_flag) return SQL_SUCCESS;
  if (end != SVREQ_REPLY_READ) status->error_flag = CODEC_STATUS_MALFORMED;
  const SQLRETURN rc = post_server_failure(stmt, *status);
  mssp_free(*owner);
  *owner = nullptr;
  return rc;
}

/* Records of a reply body: length must be a whole number of them, else -1. */
int32_t whole_records(const fmc_cache* c, int32_t length) {
  if (length <= 0) return 0;
  if (c->record_size < 1 || length % c->record_size != 0) return -1;
  return length / c->record_size;
}

/* A reply whose records do not add up, or that answers another request than the one sent
 * (a batch or rowset of other rows): a cut, replayed or forged reply never reads as a
 * result. The result ends and the session is closed; the application hears 08S01. */
SQLRETURN refuse_records(msdrv_stmt* stmt, uint8_t* owner, const char* what) {
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "MALFORMED %s\n", what);
  mssp_free(owner);
  if (fmc_cache* c = fmc_of(stmt)) {
    msdrv_fmc_create(stmt);
    c->complete = 1;
  }
  return svreq_refuse_reply(MSDRV_HSTMT, stmt, nullptr);
}

/* The server tells the end of the result by NOT_FOUND, exactly when it sends no record:
 * either without the other is a broken reply, neither a result's end nor rows. */
bool end_agrees(const codec_status& st, int32_t n) { return (n == 0) == (st.sqlcode == SVSQL_NOT_FOUND); }

/* Whether the n records hold the rows first, first + 1, ... in order (a record's pointer is
 * its row's number). */
bool rows_in_order(const fmc_cache* c, const uint8_t* records, int32_t n, uint32_t first) {
  for (int32_t i = 0; i < n; i++) {
    uint16_t state = 0;
    uint32_t pointer = 0;
    const uint8_t* p = records + static_cast<int64_t>(i) * c->record_size;
    if (fmc_decode_head(p, &state, &pointer) != 0 || pointer != first + static_cast<uint32_t>(i)) return false;
  }
  return true;
}

/* The row the reply to a scroll request must start at, from the request, the position the
 * server reported last and, where the answer counts from the end, the last row the reply
 * itself reports: 0 when no row can come, -1 when it is not known here (fetch-next batches
 * moved the server since it last told its position). The server's rules are ODBC's. */
int64_t scroll_start(const fmc_cache* c, int32_t orientation, int32_t offset, uint32_t last, int32_t window) {
  const int64_t size = window > 0 ? window : 1;
  const int64_t off = offset;
  const int64_t mag = off < 0 ? -off : off;
  const int64_t end = last;
  /* The last rowset: the rows before the end, all of them when fewer. */
  const int64_t last_rowset = end == 0 ? 0 : end > size ? end - size + 1 : 1;
  const int64_t cur = c->scroll_first;
  const bool after = c->scroll_last > 0 && c->scroll_first > c->scroll_last;
  switch (orientation) {
    case SQL_FETCH_NEXT:
      return c->server_next ? static_cast<int64_t>(c->server_next) : -1;
    case SQL_FETCH_FIRST:
      return 1;
    case SQL_FETCH_LAST:
      return last_rowset;
    case SQL_FETCH_ABSOLUTE:
      if (off >= 0) return off;
      if (end == 0) return 0;
      return mag <= end ? end - mag + 1 : mag > size ? 0 : 1;
    case SQL_FETCH_BOOKMARK:
      /* The offset carries the bookmark, the row's number, added in. */
      return off >= 1 ? off : 0;
    case SQL_FETCH_PRIOR:
      if (!c->scroll_known) return -1;
      if (after) return last_rowset;
      return cur <= 1 ? 0 : cur - size > 1 ? cur - size : 1;
    case SQL_FETCH_RELATIVE: {
      if (!c->scroll_known) return -1;
      if (cur == 0) return off > 0 ? off : 0;
      if (after && off >= 0) return 0;
      const int64_t to = (after ? end + 1 : cur) + off;
      return to >= 1 ? to : mag > size ? 0 : 1;
    }
    default:
      return -1;
  }
}

}  // namespace

/* ------------------------------------------------------------------ fetch next */

SQLRETURN fmc_fetch_nextrecs(msdrv_stmt* stmt, int32_t count) {
  fmc_cache* c = fmc_of(stmt);
  if (!c) return post(stmt, MSDRV_E_24000, nullptr);
  msdrv_dbc* dbc = stmt->dbc;
  const codec_fetch_next_args args = {static_cast<uint32_t>(stmt->exec.server_id),
                                      static_cast<uint32_t>(count < 1 ? 1 : count)};
  msdrv_lock_guard lock(dbc);
  uint8_t* owner;
  codec_fetch_next_reply d{};
  auto encode = [&](msdrv_bytebuf* b) { return codec_fetch_encode_next(b, &args); };
  auto decode = [&](wire_reader* r, const codec_conv* conv) { return codec_fetch_decode_next(r, conv, &d); };
  msdrv_errindex index = MSDRV_E_NONE;
  const svreq_reply_end end =
      svreq_exchange_decode(dbc, MSDRV_HSTMT, stmt, SVREQ_FETCH_NEXT, fetch_build(stmt, encode),
                            fetch_decode(stmt, &owner, decode), &d.status, SVREQ_KEEP_MALFORMED, &index);
  const SQLRETURN rc = fetch_reply(stmt, end, index, &d.status, &owner);
  lock.release();
  if (rc != SQL_SUCCESS) {
    /* A reply reporting a failure ends the result here; the application hears why. */
    if (d.status.error_flag) c->complete = 1;
    return rc;
  }
  /* The count the server gives and the records it sent must agree, and never pass what was
   * asked for. */
  const int32_t n = whole_records(c, d.length);
  if (n < 0 || static_cast<uint32_t>(n) != d.count || d.count > args.count || !end_agrees(d.status, n))
    return refuse_records(stmt, owner, "FETCH NEXT");
  /* The batch must go on where the last one ended, each record the next row. */
  if ((c->server_next && d.first_row != c->server_next) || d.first_row == 0 ||
      !rows_in_order(c, d.records, n, d.first_row))
    return refuse_records(stmt, owner, "FETCH NEXT ROWS");
  c->server_next = d.first_row + static_cast<uint32_t>(n);
  /* The server moved on; where a scroll then counts from is its own. */
  c->scroll_known = 0;
  if (n < 1) {
    mssp_free(owner);
    return SQL_NO_DATA;
  }
  if (fmc_save_cache(stmt, d.records, static_cast<int64_t>(n) * c->record_size, owner) != 0)
    return post(stmt, MSDRV_E_HY001, nullptr);
  return SQL_SUCCESS;
}

/* ------------------------------------------------------------------ rowsets */

namespace {

/* The next rowset of a forward-only read-only cursor, served from fetch-next batches: a
 * batch holds whole rowsets, and a rowset that a cut batch leaves open is joined with the
 * start of the next batch. */
SQLRETURN forward_rowset(msdrv_stmt* stmt, int32_t* count) {
  fmc_cache* c = fmc_of(stmt);
  const int32_t rows = c->slots;
  int32_t next = c->rows_loaded > 0 ? c->index[c->rows_loaded - 1].record + 1 : c->current_record + 1;
  if (c->block_start != 1 || next < 1) next = 1;
  const int32_t in_block = c->block && c->block_start == 1 ? fmc_record_count(c) : 0;
  int32_t avail = in_block - next + 1;
  if (avail < 0) avail = 0;
  if (avail < rows && !c->complete) {
    /* Keep what is left of the block, then ask for whole rowsets. */
    uint8_t* tail = nullptr;
    const int64_t tail_bytes = static_cast<int64_t>(avail) * c->record_size;
    if (avail > 0) {
      tail = static_cast<uint8_t*>(mssp_get(tail_bytes));
      if (!tail) return post(stmt, MSDRV_E_HY001, nullptr);
      memcpy(tail, fmc_record_at(c, next), static_cast<size_t>(tail_bytes));
    }
    const int32_t batch = fmc_batch_size(stmt);
    const int32_t want = batch >= rows ? batch - batch % rows : rows;
    c->rows_loaded = 0;
    msdrv_fmc_create(stmt);
    SQLRETURN rc = stmt->exec.server_id == MSDRV_SERVER_ID_RAN_AT_PREPARE ? fmc_fetch_count0(stmt)
                                                                          : fmc_fetch_nextrecs(stmt, want);
    c = fmc_of(stmt);
    if (rc == SQL_NO_DATA) c->complete = 1;
    if (rc == SQL_ERROR) {
      mssp_free(tail);
      return rc;
    }
    if (tail) {
      const int64_t more = c->used;
      uint8_t* joined = static_cast<uint8_t*>(mssp_get(tail_bytes + more));
      if (!joined) {
        mssp_free(tail);
        return post(stmt, MSDRV_E_HY001, nullptr);
      }
      memcpy(joined, tail, static_cast<size_t>(tail_bytes));
      if (more > 0) memcpy(joined + tail_bytes, c->block, static_cast<size_t>(more));
      mssp_free(tail);
      const int32_t complete = c->complete;
      if (fmc_save_cache(stmt, joined, tail_bytes + more, joined) != 0) return post(stmt, MSDRV_E_HY001, nullptr);
      c->complete = complete;
    }
    next = 1;
  }
  int32_t n = 0;
  const SQLRETURN rc = fmc_abs_cachein(stmt, next, &n);
  *count = n;
  if (rc == SQL_ERROR) return rc;
  if (n == 0) {
    c->complete = 1;
    return SQL_NO_DATA;
  }
  return rc;
}

/* One positioned rowset request (request 5) of `window` records, its reply checked against
 * the request: whole records, at most the window, in order from where the request put them.
 * SQL_SUCCESS with *n records (n >= 1) in d->records, owned by *owner; SQL_NO_DATA past
 * either end (nothing owned); SQL_ERROR posted. */
SQLRETURN scroll_request(msdrv_stmt* stmt, int32_t orientation, int32_t offset, int32_t window,
                         codec_fetch_scroll_reply* d, uint8_t** owner, int32_t* n) {
  fmc_cache* c = fmc_of(stmt);
  *n = 0;
  codec_fetch_scroll_args a;
  a.stmt_id = static_cast<uint32_t>(stmt->exec.server_id);
  a.orientation = static_cast<uint16_t>(orientation);
  a.use_bookmarks = static_cast<uint16_t>(stmt->attr.use_bookmarks);
  a.offset = offset;
  a.rowset_size = static_cast<uint32_t>(window);
  a.cursor_type = static_cast<uint32_t>(stmt->fetch.bulk_text ? SQL_CURSOR_DYNAMIC : stmt->attr.cursor_type);
  a.concurrency = static_cast<uint32_t>(stmt->attr.concurrency);
  a.columns = static_cast<uint32_t>(c->columns);
  a.max_rows = static_cast<uint32_t>(stmt->attr.max_rows > 0 ? stmt->attr.max_rows : 0);
  msdrv_dbc* dbc = stmt->dbc;
  msdrv_lock_guard lock(dbc);
  auto encode = [&](msdrv_bytebuf* b) { return codec_fetch_encode_scroll(b, &a); };
  auto decode = [&](wire_reader* r, const codec_conv* conv) { return codec_fetch_decode_scroll(r, conv, d); };
  msdrv_errindex index = MSDRV_E_NONE;
  const svreq_reply_end end =
      svreq_exchange_decode(dbc, MSDRV_HSTMT, stmt, SVREQ_FETCH_SCROLL, fetch_build(stmt, encode),
                            fetch_decode(stmt, owner, decode), &d->status, SVREQ_KEEP_MALFORMED, &index);
  const SQLRETURN rc = fetch_reply(stmt, end, index, &d->status, owner);
  lock.release();
  if (rc != SQL_SUCCESS) return rc;
  /* Whole records, never more than the window asked for. */
  const int32_t got = whole_records(c, d->length);
  if (got < 0 || got > window || !end_agrees(d->status, got)) return refuse_records(stmt, *owner, "FETCH SCROLL");
  if (got < 1 || d->status.sqlcode == SVSQL_NOT_FOUND) {
    MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "NODATA\n");
    mssp_free(*owner);
    *owner = nullptr;
    return SQL_NO_DATA;
  }
  /* The rowset must be the one asked for: its rows in order from where the request put it,
   * and the last rowset ends at the last row. */
  const int64_t start = scroll_start(c, orientation, offset, d->last_record, window);
  if (d->current_record == 0 || (start >= 0 && d->current_record != start) ||
      !rows_in_order(c, d->records, got, d->current_record) ||
      (orientation == SQL_FETCH_LAST && d->current_record + static_cast<uint32_t>(got) - 1 != d->last_record))
    return refuse_records(stmt, *owner, "FETCH SCROLL ROWS");
  *n = got;
  return SQL_SUCCESS;
}

/* Records of a reply the cursor has deleted. */
int32_t deleted_records(const fmc_cache* c, const uint8_t* records, int32_t n) {
  int32_t deleted = 0;
  for (int32_t i = 0; i < n; i++) {
    uint16_t state = 0;
    uint32_t pointer = 0;
    if (fmc_decode_head(records + static_cast<int64_t>(i) * c->record_size, &state, &pointer) == 0 &&
        state == FMC_STATE_DELETED)
      deleted++;
  }
  return deleted;
}

/* A rowset shows no deleted row (the cursor leaves them out: it keeps no holes), so a rowset
 * whose records take in deleted ones would come back short though rows remain. Its window
 * then grows away from where it is anchored (forward from its start; back from its end for
 * SQL_FETCH_LAST and SQL_FETCH_PRIOR), asked for again by position, until it holds a whole
 * rowset of rows or meets an end: by the rows missing while it holds some, doubling while it
 * holds none. A window that would pass kGrowBytes moves on instead while it holds no row, and
 * else stays short (every row still comes in its turn). A backward window that meets the
 * first row holding too few rows is the first rowset, grown forward from there; one that
 * holds none is before the start. */
constexpr int64_t kGrowBytes = 4 << 20;

/* A rowset positioned by the server (request 5). */
SQLRETURN scroll_rowset(msdrv_stmt* stmt, int32_t orientation, int32_t offset, int32_t* count) {
  fmc_cache* c = fmc_of(stmt);
  /* The rows the last rowset showed, by their numbers in the result (a record's pointer). */
  const bool shown = c->rows_loaded > 0 && c->index;
  const int64_t shown_first = shown ? c->index[0].bookmark : 0;
  const int64_t shown_last = shown ? c->index[c->rows_loaded - 1].bookmark : 0;
  msdrv_fmc_create(stmt);
  c->rows_loaded = 0;
  c->current_record = 0;
  c->block_start = 0;
  uint8_t* owner = nullptr;
  codec_fetch_scroll_reply d{};
  int32_t n = 0;
  int32_t window = c->slots;
  bool backward = orientation == SQL_FETCH_LAST || orientation == SQL_FETCH_PRIOR;
  /* The rows before and after the rowset shown, asked for by position: the server counts
   * them from the window it last sent, which a grown window makes other than the rows shown. */
  const bool after_end = c->scroll_last > 0 && c->scroll_first > c->scroll_last;
  const int64_t before_first = (shown ? shown_first : static_cast<int64_t>(c->scroll_first)) - 1;
  if (orientation == SQL_FETCH_PRIOR && c->scroll_known && before_first >= 1 && !after_end) {
    const int64_t from = before_first >= c->slots ? before_first - c->slots + 1 : 1;
    window = static_cast<int32_t>(before_first - from + 1);
    orientation = SQL_FETCH_ABSOLUTE;
    offset = static_cast<int32_t>(from);
  } else if (orientation == SQL_FETCH_NEXT && shown && c->scroll_known && shown_last < INT32_MAX &&
             c->server_next != shown_last + 1) {
    orientation = SQL_FETCH_ABSOLUTE;
    offset = static_cast<int32_t>(shown_last + 1);
  }
  SQLRETURN rc = scroll_request(stmt, orientation, offset, window, &d, &owner, &n);
  int32_t live = n;
  while (rc == SQL_SUCCESS) {
    live = n - deleted_records(c, d.records, n);
    if (live >= c->slots) break;
    const int64_t first = d.current_record;
    if (backward && first <= 1) {
      if (live == 0) break; /* nothing before: before the start */
      backward = false;     /* the first rowset */
    } else if (!backward && n < window) {
      break; /* the end */
    }
    int64_t grown = live > 0 ? static_cast<int64_t>(window) + (c->slots - live) : 2 * static_cast<int64_t>(window);
    /* A backward window keeps its end, a forward one its start; one that holds no row and
     * may grow no more moves on to the window beside it. */
    int64_t start = first;
    int64_t end = first + n - 1;
    if (grown * c->record_size > kGrowBytes || grown > INT32_MAX) {
      if (live > 0) break;
      grown = window;
      start = first + n;
      end = first - 1;
    }
    int64_t from = backward ? end - grown + 1 : start;
    if (from < 1) {
      from = 1;
      grown = end;
    }
    if (from > INT32_MAX || grown < 1) break;
    mssp_free(owner);
    owner = nullptr;
    d = codec_fetch_scroll_reply{};
    window = static_cast<int32_t>(grown);
    rc = scroll_request(stmt, SQL_FETCH_ABSOLUTE, static_cast<int32_t>(from), window, &d, &owner, &n);
  }
  const bool served = rc == SQL_SUCCESS;
  if (rc == SQL_SUCCESS && live == 0) {
    /* Only deleted rows were left that way: no rowset. */
    MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "NODATA\n");
    mssp_free(owner);
    owner = nullptr;
    rc = SQL_NO_DATA;
  }
  if (rc == SQL_ERROR) return rc;
  c->server_next = served ? d.current_record + static_cast<uint32_t>(window) : 0;
  c->scroll_first = d.current_record;
  c->scroll_last = d.last_record;
  c->scroll_known = 1;
  getdata_free_state(stmt);
  stmt->fetch.current_row = static_cast<int32_t>(d.current_record > INT32_MAX ? INT32_MAX : d.current_record);
  if (d.last_record > 0)
    stmt->fetch.result_rows = static_cast<int32_t>(d.last_record > INT32_MAX ? INT32_MAX : d.last_record);
  if (rc == SQL_NO_DATA) return SQL_NO_DATA;
  if (fmc_save_cache(stmt, d.records, static_cast<int64_t>(n) * c->record_size, owner) != 0)
    return post(stmt, MSDRV_E_HY001, nullptr);
  c->block_start = 1;
  /* A window grown back from its end shows its last rows. */
  int32_t from_record = 1;
  for (int32_t skip = backward ? live - c->slots : 0; skip > 0 && from_record <= n; from_record++) {
    uint16_t state = 0;
    uint32_t pointer = 0;
    if (fmc_decode_head(fmc_record_at(c, from_record), &state, &pointer) == 0 && state != FMC_STATE_DELETED) skip--;
  }
  return fmc_abs_cachein(stmt, from_record, count);
}

}  // namespace

SQLRETURN msdrv_fmc_fetch_scroll(msdrv_stmt* stmt, int32_t orientation, int32_t offset, int32_t* count) {
  *count = 0;
  if (stmt->exec.action == SVACT_PROC_CALL && stmt->fetch.result_cols == 0) return SQL_NO_DATA;
  fmc_cache* c = fmc_of(stmt);
  if (!c) return post(stmt, MSDRV_E_24000, nullptr);
  /* The rowset size of the fetch function asking, which may have changed since the result
   * was opened. */
  const int32_t rows = stmt->fetch.rowset > 1 ? stmt->fetch.rowset : 1;
  if (rows > c->slots && msdrv_fmc_addrec(stmt, rows - c->slots) != 0) return post(stmt, MSDRV_E_HY001, nullptr);
  c = fmc_of(stmt);
  if (rows < c->slots) c->slots = rows;
  SQLRETURN rc;
  if (c->local) {
    rc = fmc_fetch_scroll_local(stmt, orientation, offset, count);
  } else if (orientation == SQL_FETCH_NEXT && stmt->attr.cursor_type == SQL_CURSOR_FORWARD_ONLY) {
    rc = forward_rowset(stmt, count);
  } else {
    rc = scroll_rowset(stmt, orientation, offset, count);
  }
  msdrv_set_row_processd_number(stmt, *count);
  return rc;
}

/* ------------------------------------------------------------------ long data */

SQLRETURN fmc_get_bulktext(msdrv_stmt* stmt, const fmc_long_ask* ask, const uint8_t** data, int32_t* length) {
  *data = nullptr;
  *length = 0;
  const int32_t binary = fmc_is_binary_long_type(ask->server_type);
  if (!fmc_is_long_type(ask->server_type)) {
    MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "ERROR DTTYPE\n");
    push_error(MSDRV_HSTMT, stmt, SQL_ERROR, MSDRV_E_01000, -1, nullptr);
    return SQL_ERROR;
  }
  codec_longdata_args a;
  a.stmt_id = static_cast<uint32_t>(stmt->exec.server_id);
  /* Before any fetch the request names SQLFetch's kind. */
  const msfetch_kind kind = stmt->fetch.last_kind == msfetch_kind::none ? msfetch_kind::fetch : stmt->fetch.last_kind;
  a.fetch_kind = static_cast<uint16_t>(kind);
  /* The record pointer is the row's number in the result. */
  a.record =
      ask->bookmark && ask->bookmark != 0xffffffffu ? ask->bookmark : static_cast<uint32_t>(stmt->fetch.current_row);
  a.column = static_cast<uint16_t>(ask->column);
  a.checksum = ask->checksum;
  a.start = ask->start;
  a.length = ask->length;
  msdrv_dbc* dbc = stmt->dbc;
  msdrv_lock_guard lock(dbc);
  uint8_t* owner;
  codec_longdata_reply d{};
  auto encode = [&](msdrv_bytebuf* b) { return codec_longdata_encode(b, &a); };
  auto decode = [&](wire_reader* r, const codec_conv* conv) { return codec_longdata_decode(r, conv, !binary, &d); };
  msdrv_errindex index = MSDRV_E_NONE;
  const svreq_reply_end end =
      svreq_exchange_decode(dbc, MSDRV_HSTMT, stmt, SVREQ_LONG_DATA, fetch_build(stmt, encode),
                            fetch_decode(stmt, &owner, decode), &d.status, SVREQ_KEEP_MALFORMED, &index);
  const SQLRETURN rc = fetch_reply(stmt, end, index, &d.status, &owner);
  if (rc != SQL_SUCCESS) {
    lock.release();
    return rc;
  }
  if (d.status.sqlcode == SVSQL_NOT_FOUND) {
    lock.release();
    mssp_free(owner);
    return SQL_NO_DATA;
  }
  if (!d.data) {
    MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "BULK or TEXT NULL\n");
    lock.release();
    mssp_free(owner);
    return SQL_SUCCESS;
  }
  const char* text = reinterpret_cast<const char*>(d.data);
  int32_t n = d.length;
  if (!binary && dbc->translating) {
    int32_t converted = 0;
    /* A character the client's codeset lacks fails the value rather than change it. */
    const char* t = svreq_convert_value(dbc, text, &converted);
    if (!t) {
      lock.release();
      mssp_free(owner);
      return post(stmt, MSDRV_E_22018, msnlsmsg_str_real(SVREQ_MSG_UNMAPPED, dbc->msg_client));
    }
    text = t;
    n = converted;
  }
  lock.release();
  fmc_take_long_data(stmt, owner);
  *data = reinterpret_cast<const uint8_t*>(text);
  *length = n;
  return SQL_SUCCESS;
}

const fmc_pager* fetch_server_pager(void) {
  static constexpr fmc_pager kServerPager = {
      fmc_fetch_nextrecs, fmc_get_bulktext, svreq_convert_value,
      [](msdrv_stmt* stmt) { return svreq_refuse_reply(MSDRV_HSTMT, stmt, nullptr); }};
  return &kServerPager;
}

SQLRETURN fetch_open_result(msdrv_stmt* stmt, const fmc_column* cols, int32_t count) {
  /* A new result: no row read of it yet. */
  getdata_free_state(stmt);
  return msdrv_fmc_init(stmt, cols, count, fetch_server_pager());
}
