/* Paging of server results into the fetch cache: the fetch-next batches, the positioned
 * rowsets of scrollable cursors and the long-data requests. A fetch reply's receive buffer
 * becomes the cache block as it is; nothing of a record is copied on the way. */
#include <string.h>

#include "codec_fetch.h"
#include "codec_longdata.h"
#include "desc.h"
#include "diag.h"
#include "fetch.h"
#include "fetch_shown.h"
#include "kvn/msnlsmsg.h"
#include "kvn/mssp.h"
#include "locks.h"
#include "netclient.h"
#include "records.h"
#include "svreq.h"
#include "svreq_exchange.h"
#include "trace.h"
#include "stmt_state.h"

namespace {

/* Bytes of records one fetch reply may carry: a server cuts a larger batch to it. */
constexpr int64_t kFetchReplyBudget = int64_t{8} << 20;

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

}  // namespace

/* ------------------------------------------------------------------ fetch next */

SQLRETURN fmc_fetch_nextrecs(msdrv_stmt* stmt, int32_t count) {
  fmc_cache* c = fmc_of(stmt);
  if (!c) return post(stmt, MSDRV_E_24000, nullptr);
  msdrv_dbc* dbc = stmt->dbc;
  codec_fetch_next_args args = {static_cast<uint32_t>(stmt->exec.server_id),
                                static_cast<uint32_t>(count < 1 ? 1 : count)};
  msdrv_lock_guard lock(dbc);
  uint8_t* owner;
  codec_fetch_next_reply d{};
  auto encode = [&](msdrv_bytebuf* b) { return codec_fetch_encode_next(b, &args); };
  auto decode = [&](wire_reader* r, const codec_conv* conv) { return codec_fetch_decode_next(r, conv, &d); };
  msdrv_errindex index = MSDRV_E_NONE;
  /* The first batch may have come with the execute: judged here, as if it had just come. */
  const svreq_reply_end end =
      c->ahead_state != FMC_AHEAD_NONE
          ? fetch_ahead_take(stmt, &args.count, &d, &owner, &index)
          : svreq_exchange_decode(dbc, MSDRV_HSTMT, stmt, SVREQ_FETCH_NEXT, fetch_build(stmt, encode),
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
  if ((c->pos.server_next && d.first_row != c->pos.server_next) || d.first_row == 0 ||
      !rows_in_order(c, d.records, n, d.first_row))
    return refuse_records(stmt, owner, "FETCH NEXT ROWS");
  c->pos.server_next = d.first_row + static_cast<uint32_t>(n);
  /* A server fills a batch while it has rows, up to what one reply of kFetchReplyBudget holds
   * and the execute's max rows: a batch short of both is the end of the result. */
  const int32_t max_rows = c->max_rows;
  if (static_cast<uint32_t>(n) < args.count && static_cast<int64_t>(args.count) * c->record_size <= kFetchReplyBudget &&
      (max_rows <= 0 || c->pos.server_next <= static_cast<uint32_t>(max_rows)))
    c->server_done = 1;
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
  /* Batches are joined until they hold the rowset or the result ends: a batch may hold fewer
   * rows than a rowset (the server cuts a large one; the first batch, asked for behind the
   * execute, was sized for the rowset the statement had then). Each adds a row or ends it. */
  for (;;) {
    const int32_t in_block = c->block && c->block_start == 1 ? fmc_record_count(c) : 0;
    int32_t avail = in_block - next + 1;
    if (avail < 0) avail = 0;
    if (avail >= rows || c->complete) break;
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
    /* Only the server's end (NOT_FOUND) ends the result; a batch that brought nothing
     * without it is a broken reply, never a shorter rowset (and never asked for again). */
    if (rc != SQL_ERROR && rc != SQL_NO_DATA && c->used <= 0) rc = refuse_records(stmt, nullptr, "FETCH NEXT EMPTY");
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
    /* The count a statement run at prepare gives is made here, once. */
    if (stmt->exec.server_id == MSDRV_SERVER_ID_RAN_AT_PREPARE) break;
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

/* Whether a result keeps its records: a keyset-driven or static server cursor numbers the rows
 * it read once, deleted or not, and only the rows this statement adds join them. A dynamic one
 * (long values put at execution) reads its rows anew. */
bool keeps_records(const codec_fetch_scroll_args& a) { return a.cursor_type != SQL_CURSOR_DYNAMIC; }

/* Whether a scroll reply's last-record field (0: the server does not know it yet) can be true
 * with its own records and with what earlier replies told: never below its last record, the
 * end where the reply ended early, and for a result that keeps its records the count told
 * before (plus the rows added since), never below a record known to exist, with no record
 * past that count and no end before a known record. */
bool last_record_possible(const fmc_cache* c, const codec_fetch_scroll_args& a, int32_t got,
                          const codec_fetch_scroll_reply& d) {
  const int64_t last = d.last_record;
  const int64_t top = got > 0 ? static_cast<int64_t>(d.current_record) + got - 1 : 0;
  const bool early = got > 0 && static_cast<int64_t>(got) < static_cast<int64_t>(a.rowset_size);
  /* The record asked for when the request names one. */
  const int64_t asked = a.orientation == SQL_FETCH_ABSOLUTE && a.offset >= 1 ? a.offset : 0;
  if (got > 0 && last != 0 && (last < top || (early && last != top))) return false;
  /* No record from the record asked for on, where the reply itself counts more. */
  if (got == 0 && asked != 0 && last >= asked) return false;
  if (got == 0 && a.orientation == SQL_FETCH_LAST && last != 0) return false;
  if (!keeps_records(a)) return true;
  const int64_t told = c->pos.scroll_last, known = c->pos.known_records;
  if (last != 0 && ((told != 0 && last != told) || last < known)) return false;
  if (told != 0 && top > told) return false;
  if (early && top < known) return false;
  if (got == 0 && asked != 0 && known >= asked) return false;
  return !(got == 0 && a.orientation == SQL_FETCH_LAST && known > 0);
}

/* What a believed reply tells of the result's records. */
void learn_records(fmc_cache* c, const codec_fetch_scroll_args& a, int32_t got, const codec_fetch_scroll_reply& d) {
  fmc_position& p = c->pos;
  const uint32_t top = got > 0 ? d.current_record + static_cast<uint32_t>(got) - 1 : 0;
  if (!keeps_records(a)) return;
  if (d.last_record != 0) p.scroll_last = d.last_record;
  if (top > p.known_records) p.known_records = top;
  if (p.scroll_last > p.known_records) p.known_records = p.scroll_last;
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
  if (!last_record_possible(c, a, got, *d)) return refuse_records(stmt, *owner, "FETCH SCROLL LAST RECORD");
  learn_records(c, a, got, *d);
  if (got < 1 || d->status.sqlcode == SVSQL_NOT_FOUND) {
    MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "NODATA\n");
    mssp_free(*owner);
    *owner = nullptr;
    return SQL_NO_DATA;
  }
  /* The rowset must be the one asked for: its rows in order from where the request put it,
   * and the last rowset ends at the last row. */
  const int64_t start = shown_reply_start(orientation, offset, d->last_record, window);
  if (d->current_record == 0 || (start >= 0 && d->current_record != start) ||
      !rows_in_order(c, d->records, got, d->current_record) ||
      (orientation == SQL_FETCH_LAST && d->current_record + static_cast<uint32_t>(got) - 1 != d->last_record))
    return refuse_records(stmt, *owner, "FETCH SCROLL ROWS");
  *n = got;
  return SQL_SUCCESS;
}

/* Records one cursor may know deleted: 64 MiB of record pointers. */
constexpr int64_t kMaxHoles = int64_t{16} << 20;

/* Room for need holes (need <= kMaxHoles); false without memory. */
bool grow_holes(fmc_cache* c, int64_t need) {
  const int64_t twice = 2 * static_cast<int64_t>(c->hole_room);
  const int64_t room = need > twice ? need : twice > kMaxHoles ? kMaxHoles : twice;
  uint32_t* grown = static_cast<uint32_t*>(mssp_get(room * static_cast<int64_t>(sizeof(uint32_t))));
  if (!grown) return false;
  if (c->hole_count > 0) memcpy(grown, c->holes, sizeof(uint32_t) * static_cast<size_t>(c->hole_count));
  mssp_free(c->holes);
  c->holes = grown;
  c->hole_room = static_cast<int32_t>(room);
  return true;
}

/* Merges count new holes (ascending, none known yet) into the cursor's list. 0, or -1 when
 * the list cannot grow (HY001 posted when asked). */
int32_t add_holes(msdrv_stmt* stmt, const uint32_t* fresh, int32_t count, bool posting = true) {
  fmc_cache* c = fmc_of(stmt);
  const int64_t need = static_cast<int64_t>(c->hole_count) + count;
  if (need > kMaxHoles || (need > c->hole_room && !grow_holes(c, need))) {
    if (posting) post(stmt, MSDRV_E_HY001, nullptr);
    return -1;
  }
  /* Both lists ascend: merged from the top. */
  int32_t i = c->hole_count - 1, j = count - 1;
  for (int64_t k = need - 1; j >= 0; k--) c->holes[k] = i >= 0 && c->holes[i] > fresh[j] ? c->holes[i--] : fresh[j--];
  c->hole_count = static_cast<int32_t>(need);
  return 0;
}

/* Adds the deleted records of a reply (n records, pointers in order) to the cursor's holes:
 * the number not known before, or -1 when the list cannot grow (HY001 posted). */
int32_t learn_holes(msdrv_stmt* stmt, const uint8_t* records, int32_t n) {
  fmc_cache* c = fmc_of(stmt);
  uint32_t* fresh = nullptr;
  int32_t count = 0;
  for (int32_t i = 0; i < n; i++) {
    uint16_t state = 0;
    uint32_t pointer = 0;
    if (fmc_decode_head(records + static_cast<int64_t>(i) * c->record_size, &state, &pointer) != 0 ||
        state != FMC_STATE_DELETED || shown_is_hole(c->holes, c->hole_count, pointer))
      continue;
    if (!fresh) fresh = static_cast<uint32_t*>(mssp_get(static_cast<int64_t>(n - i) * sizeof(uint32_t)));
    if (!fresh) return post(stmt, MSDRV_E_HY001, nullptr), -1;
    fresh[count++] = pointer;
  }
  const int32_t rc = count > 0 ? add_holes(stmt, fresh, count) : 0;
  mssp_free(fresh);
  return rc < 0 ? -1 : count;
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

/* Whether SQLCancel asked to stop this fetch, or its time-out passed: posted (HY008, HYT00). */
bool fetch_stopped(msdrv_stmt* stmt, int64_t deadline) {
  if (msdrv_shared_get(stmt->fetch.cancel_asked)) {
    post(stmt, MSDRV_E_HY008, nullptr);
    return true;
  }
  if (deadline && netclient_deadline_passed(deadline)) {
    post(stmt, MSDRV_E_HYT00, nullptr);
    return true;
  }
  return false;
}

/* The cursor left before its first row or after its last: the server's rowset is emptied
 * too (a request for no row, unless the server's last reply was already one), so that nothing
 * positioned there names a row. */
SQLRETURN leave_rows(msdrv_stmt* stmt, shown_place place, bool emptied = false) {
  fmc_cache* c = fmc_of(stmt);
  if (!emptied) {
    codec_fetch_scroll_reply d{};
    uint8_t* owner = nullptr;
    int32_t n = 0;
    SQLRETURN rc = scroll_request(stmt, SQL_FETCH_ABSOLUTE, 0, 1, &d, &owner, &n);
    if (rc == SQL_SUCCESS) {
      mssp_free(owner);
      return refuse_records(stmt, nullptr, "FETCH SCROLL ROWS");
    }
    if (rc == SQL_ERROR) return rc;
  }
  /* What the replies told of the result stays; the place is new. */
  fmc_position p = fmc_position_start();
  p.scroll_last = c->pos.scroll_last;
  p.known_records = c->pos.known_records;
  p.shown_after = place == SHOWN_AFTER;
  c->pos = p;
  getdata_free_state(stmt);
  stmt->fetch.current_row = 0;
  return SQL_NO_DATA;
}

/* Whether a bookmark (a record pointer) names a row the cursor shows, as far as it knows. */
bool bookmark_names_row(const fmc_cache* c, uint32_t mark) {
  return mark >= 1 && mark != 0xffffffffu && !shown_is_hole(c->holes, c->hole_count, mark);
}

/* Where the cursor stands in rows shown now: rows deleted since its rowset was fetched move
 * it. Its first row is the rowset's first row, or the row after it when that was deleted; the
 * next rowset starts after its last row, deleted or not. */
shown_cursor cursor_now(const fmc_cache* c) {
  const fmc_position& p = c->pos;
  if (p.shown_after || p.shown_first < 1 || p.shown_first_record == 0) return {0, p.shown_after, 0};
  const uint32_t* holes = c->holes;
  const int32_t n = c->hole_count;
  const int64_t first =
      shown_position(holes, n, p.shown_first_record) + (shown_is_hole(holes, n, p.shown_first_record) ? 1 : 0);
  const int64_t next = shown_position(holes, n, p.shown_last_record) + 1;
  const int64_t rows = next - first;
  return {first, 0, static_cast<int32_t>(rows < 0 ? 0 : rows > INT32_MAX ? INT32_MAX : rows)};
}

/* A rowset of a scrollable server cursor. Every orientation is taken to a position in rows
 * shown (fetch_shown.h) and asked for by the record that shows it, as the window of records
 * the known holes say holds the rowset; the server's answer to a record number means the same
 * whatever its last reply was. A reply with deleted records the driver did not know teaches
 * it those; the rowset is asked for again, its window widened by the share seen, until a reply
 * holds nothing new, within the bounds of one fetch (requests, bytes, the statement's time-out
 * and SQLCancel). mark: the bookmark of SQL_FETCH_BOOKMARK. */
SQLRETURN scroll_rowset(msdrv_stmt* stmt, int32_t orientation, int32_t offset, uint32_t mark, int32_t* count) {
  fmc_cache* c = fmc_of(stmt);
  const shown_cursor cur = cursor_now(c);
  /* A bookmark names its row alone: a deleted row's names none (never the next one). The
   * cursor stays where it is. */
  if (orientation == SQL_FETCH_BOOKMARK && !bookmark_names_row(c, mark)) return post(stmt, MSDRV_E_HY109, nullptr);
  msdrv_fmc_create(stmt);
  c->rows_loaded = 0;
  c->current_record = 0;
  c->block_start = 0;
  c->pos.shown_cut = 0;
  const int64_t deadline = stmt->attr.query_timeout > 0 ? netclient_deadline_in(stmt->attr.query_timeout) : 0;
  const int64_t window_cap = SHOWN_WINDOW_CAP / c->record_size > 0 ? SHOWN_WINDOW_CAP / c->record_size : 1;
  /* Records of the result, once a reply told them; -1 not known. */
  int64_t records = c->pos.scroll_last > 0 ? static_cast<int64_t>(c->pos.scroll_last) : -1;
  int32_t requests = 0;
  int64_t bytes = 0, widened = 0;
  for (;;) {
    if (fetch_stopped(stmt, deadline)) return SQL_ERROR;
    const int64_t total = records >= 0 ? shown_position(c->holes, c->hole_count, records) : -1;
    int64_t mark_at = 0;
    if (orientation == SQL_FETCH_BOOKMARK) {
      /* A reply may have shown the row deleted since. */
      if (!bookmark_names_row(c, mark)) return post(stmt, MSDRV_E_HY109, nullptr);
      mark_at = shown_position(c->holes, c->hole_count, mark);
    }
    /* A count places only the rowsets counted from the end: whether rows lie ahead the server
     * answers, so that no count told before hides rows that exist. */
    shown_target t = shown_target_of(cur, orientation, offset, c->slots, -1, mark_at);
    const bool from_end = t.place == SHOWN_NEED_TOTAL && total >= 0;
    if (from_end) t = shown_target_of(cur, orientation, offset, c->slots, total, mark_at);
    codec_fetch_scroll_reply d{};
    uint8_t* owner = nullptr;
    int32_t n = 0;
    if (t.place == SHOWN_BEFORE || t.place == SHOWN_AFTER) return leave_rows(stmt, t.place);
    if (t.place == SHOWN_NEED_TOTAL) {
      /* The last record tells how many there are. */
      const SQLRETURN rc = scroll_request(stmt, SQL_FETCH_LAST, 0, 1, &d, &owner, &n);
      requests++;
      if (rc == SQL_ERROR) return rc;
      records = d.last_record;
      if (rc == SQL_SUCCESS) {
        const int32_t fresh = learn_holes(stmt, d.records, n);
        mssp_free(owner);
        if (fresh < 0) return SQL_ERROR;
      } else {
        records = 0;
      }
      continue;
    }
    const int64_t from = shown_record(c->holes, c->hole_count, t.start);
    const int64_t exact = shown_exact_window(c->holes, c->hole_count, t.start, c->slots, window_cap);
    int64_t window = widened > exact ? widened : exact;
    /* A rowset placed by the count reaches one record past the end it believes: a record there
     * shows the count false. */
    if (from_end && records - from + 2 > window && records - from + 2 <= window_cap) window = records - from + 2;
    if (from > INT32_MAX) return leave_rows(stmt, SHOWN_AFTER);
    if (window > INT32_MAX - from + 1) window = INT32_MAX - from + 1;
    SQLRETURN rc = scroll_request(stmt, SQL_FETCH_ABSOLUTE, static_cast<int32_t>(from), static_cast<int32_t>(window),
                                  &d, &owner, &n);
    requests++;
    if (rc == SQL_ERROR) return rc;
    if (rc == SQL_NO_DATA) {
      /* Nothing from that record on: past the last row, the server's rowset empty already. */
      if (d.last_record > 0) c->pos.scroll_last = d.last_record;
      return leave_rows(stmt, SHOWN_AFTER, true);
    }
    bytes += static_cast<int64_t>(n) * c->record_size;
    const int32_t fresh = learn_holes(stmt, d.records, n);
    if (fresh < 0) {
      mssp_free(owner);
      return SQL_ERROR;
    }
    /* A result that grew or shrank since its size was last told moves what counts from its end. */
    const bool resized = d.last_record > 0 && records >= 0 && d.last_record != records;
    if (d.last_record > 0) records = d.last_record;
    shown_window_seen seen;
    seen.from = from;
    seen.size = window;
    seen.got = n;
    seen.live = n - deleted_records(c, d.records, n);
    seen.unknown = fresh + (resized ? 1 : 0);
    seen.rowset = c->slots;
    seen.record_size = c->record_size;
    seen.exact = shown_exact_window(c->holes, c->hole_count, t.start, c->slots, window_cap);
    seen.requests = requests;
    seen.bytes = bytes;
    const shown_window_next next = shown_window_after(seen);
    if (next.action != SHOWN_WINDOW_DONE) {
      mssp_free(owner);
      if (next.action == SHOWN_WINDOW_AGAIN) {
        widened = next.size;
        continue;
      }
      MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "DELETED RECORDS WITHOUT END\n");
      return post(stmt, MSDRV_E_HY000, "The server's replies held deleted rows beyond the bounds of one fetch");
    }
    /* The reply starts at the record that shows t.start and holds the rowset as known. */
    getdata_free_state(stmt);
    if (fmc_save_cache(stmt, d.records, static_cast<int64_t>(n) * c->record_size, owner) != 0)
      return post(stmt, MSDRV_E_HY001, nullptr);
    c->block_start = 1;
    rc = fmc_abs_cachein(stmt, 1, count);
    fmc_position p = fmc_position_start();
    p.server_next = d.current_record + static_cast<uint32_t>(window);
    p.scroll_last = records > 0 ? static_cast<uint32_t>(records) : 0;
    p.known_records = c->pos.known_records;
    p.shown_first = t.start;
    p.shown_rows = *count;
    p.shown_first_record = *count > 0 ? c->index[0].bookmark : 0;
    p.shown_last_record = *count > 0 ? c->index[*count - 1].bookmark : 0;
    p.shown_cut = t.cut;
    c->pos = p;
    stmt->fetch.current_row = static_cast<int32_t>(t.start > INT32_MAX ? INT32_MAX : t.start);
    const int64_t shown_total = records > 0 ? shown_position(c->holes, c->hole_count, records) : 0;
    stmt->fetch.result_rows = static_cast<int32_t>(shown_total > INT32_MAX ? INT32_MAX : shown_total);
    return rc;
  }
}

}  // namespace

void fetch_note_added(msdrv_stmt* stmt, uint32_t rows) {
  fmc_cache* c = fmc_of(stmt);
  if (!c || c->local) return;
  /* The rows join the end of a result that keeps its records: the count told grows by them. */
  if (c->pos.scroll_last != 0) c->pos.scroll_last += rows;
}

void fetch_note_deleted(msdrv_stmt* stmt, uint32_t record) {
  fmc_cache* c = fmc_of(stmt);
  if (!c || c->local || record == 0 || record == 0xffffffffu || shown_is_hole(c->holes, c->hole_count, record)) return;
  /* Without room the hole is learned from the next reply that holds the record. */
  (void)add_holes(stmt, &record, 1, false);
}

SQLRETURN msdrv_fmc_fetch_scroll(msdrv_stmt* stmt, int32_t orientation, int32_t offset, uint32_t mark, int32_t* count) {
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
    rc = scroll_rowset(stmt, orientation, offset, mark, count);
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
  const SQLRETURN rc = msdrv_fmc_init(stmt, cols, count, fetch_server_pager());
  if (fmc_cache* c = rc == SQL_SUCCESS ? fmc_of(stmt) : nullptr) c->max_rows = stmt->attr.max_rows;
  return rc;
}
