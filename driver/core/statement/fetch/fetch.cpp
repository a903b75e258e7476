/* SQLFetch, SQLFetchScroll and SQLExtendedFetch: checks, the rowset from the fetch cache, the
 * copy of each row into the bound columns, row statuses and the current row number. Called
 * by the fetch entries; positioned and bulk operations reuse process_binded_column. */
#include <cassert>
#include <stdio.h>
#include <string.h>

#include "bind.h"
#include "colplan.h"
#include "convert_out.h"
#include "desc.h"
#include "diag.h"
#include "fetch.h"
#include "fetch_shown.h"
#include "fetch_sizes.h"
#include "locks.h"
#include "records.h"
#include "sequence.h"
#include "stmtattr.h"
#include "svtype.h"
#include "trace.h"
#include "stmt_state.h"

namespace {

int32_t odbc_version(const msdrv_stmt* stmt) {
  return stmt->dbc && stmt->dbc->env && stmt->dbc->env->odbc_version == 2 ? 2 : 3;
}

/* The refusal a fetch of a statement without a readable result gets. Whether a transaction
 * end closed the cursor is the connection's, written by any of its statements and by the
 * transaction end under the connection's lock: read under it too. */
SQLRETURN refuse_no_result(msdrv_stmt* stmt) {
  bool ended = false;
  if (stmt->dbc) {
    msdrv_lock_guard lock(stmt->dbc);
    ended = stmt->dbc->txn_ended != 0;
  }
  return post(stmt, ended ? MSDRV_E_HY010 : MSDRV_E_24000);
}

/* What msdrv_stmt_may_run posts for a state of the sequence table the statement is in. */
SQLRETURN refuse_state(msdrv_stmt* stmt, uint32_t state) {
  post(stmt, SQL_ERROR, msdrv_refusal_index(state));
  return SQL_ERROR;
}

struct ctype_size_row {
  int32_t ctype;
  int32_t size;
};

constexpr ctype_size_row kCtypeSizes[] = {
    {SQL_C_UTINYINT, 1},
    {SQL_C_UBIGINT, 8},
    {SQL_C_STINYINT, 1},
    {SQL_C_SBIGINT, 8},
    {SQL_C_ULONG, 4},
    {SQL_C_USHORT, 2},
    {SQL_C_SLONG, 4},
    {SQL_C_SSHORT, 2},
    {SQL_C_GUID, 16},
    {SQL_C_BIT, 1},
    {SQL_C_TINYINT, 1},
    {SQL_C_NUMERIC, sizeof(SQL_NUMERIC_STRUCT)},
    {SQL_C_LONG, 4},
    {SQL_C_SHORT, 2},
    {SQL_C_FLOAT, 4},
    {SQL_C_DOUBLE, 8},
    {SQL_C_DATE, sizeof(DATE_STRUCT)},
    {SQL_C_TIME, sizeof(TIME_STRUCT)},
    {SQL_C_TIMESTAMP, sizeof(TIMESTAMP_STRUCT)},
    {SQL_C_TYPE_DATE, sizeof(DATE_STRUCT)},
    {SQL_C_TYPE_TIME, sizeof(TIME_STRUCT)},
    {SQL_C_TYPE_TIMESTAMP, sizeof(TIMESTAMP_STRUCT)},
};

/* The result row number of the rowset's first row: a server record carries it as its
 * record pointer, a local result's record number is its row number. */
int32_t first_row_number(const msdrv_stmt* stmt) {
  const fmc_cache* c = fmc_of(stmt);
  if (!c || c->rows_loaded < 1) return 0;
  if (c->local) return c->index[0].record;
  /* A scrollable cursor counts the rows it shows. */
  if (stmt->attr.cursor_type != SQL_CURSOR_FORWARD_ONLY)
    return c->pos.shown_first > INT32_MAX ? INT32_MAX : static_cast<int32_t>(c->pos.shown_first);
  const uint32_t b = c->index[0].bookmark;
  return b > INT32_MAX ? INT32_MAX : static_cast<int32_t>(b);
}

#if KVN_DRIVER_TRACE
struct orientation_name {
  int32_t orientation;
  const char* name;
};
constexpr orientation_name kOrientationNames[] = {
    {SQL_FETCH_NEXT, "SQL_FETCH_NEXT"},         {SQL_FETCH_FIRST, "SQL_FETCH_FIRST"},
    {SQL_FETCH_LAST, "SQL_FETCH_LAST"},         {SQL_FETCH_PRIOR, "SQL_FETCH_PRIOR"},
    {SQL_FETCH_ABSOLUTE, "SQL_FETCH_ABSOLUTE"}, {SQL_FETCH_RELATIVE, "SQL_FETCH_RELATIVE"},
    {SQL_FETCH_BOOKMARK, "SQL_FETCH_BOOKMARK"},
};
const char* orientation_text(int32_t orientation) {
  for (const orientation_name& o : kOrientationNames)
    if (o.orientation == orientation) return o.name;
  return "UNKNOWN";
}
#endif

template <typename T>
T* element(void* base, SQLLEN offset, int32_t bind_type, int32_t stride, int32_t elem) {
  if (!base) return nullptr;
  const SQLLEN step = bind_type > 0 ? bind_type : stride;
  return reinterpret_cast<T*>(static_cast<char*>(base) + offset + static_cast<SQLLEN>(elem) * step);
}

bool character_sqltype(int32_t t) {
  return t == SQL_CHAR || t == SQL_VARCHAR || t == SQL_LONGVARCHAR || t == SQL_WCHAR || t == SQL_WVARCHAR ||
         t == SQL_WLONGVARCHAR;
}

bool binary_sqltype(int32_t t) { return t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY; }

/* Column 0 of a rowset row: its bookmark (the record pointer), as the platform's BOOKMARK,
 * or four bytes in a variable-length bookmark. */
void fill_bookmark(msdrv_stmt* stmt, int32_t row, SQLLEN offset, int32_t bind_type) {
  if (!stmt->bind.bookmark_target || stmt->attr.use_bookmarks == SQL_UB_OFF) return;
  const bool variable = stmt->bind.bookmark_ctype == SQL_C_VARBOOKMARK;
  if (variable && stmt->bind.bookmark_buflen < static_cast<SQLLEN>(sizeof(uint32_t))) return;
  const uint32_t mark = msdrv_fmc_bookmark(stmt, row);
  if (!mark || mark == 0xffffffffu) return;
  const int32_t elem = row > 0 ? row - 1 : 0;
  const SQLLEN stride = fetch_bookmark_element(stmt);
  char* p = element<char>(stmt->bind.bookmark_target, offset, bind_type,
                          static_cast<int32_t>(stride > INT32_MAX ? INT32_MAX : stride), elem);
  SQLLEN written;
  if (variable) {
    memcpy(p, &mark, sizeof mark);
    written = sizeof mark;
  } else {
    const BOOKMARK whole = mark;
    memcpy(p, &whole, sizeof whole);
    written = sizeof whole;
  }
  if (SQLLEN* ind = element<SQLLEN>(stmt->bind.bookmark_indicator, offset, bind_type, sizeof(SQLLEN), elem))
    msdrv_len_set(ind, written);
}

SQLRETURN copy_row(msdrv_stmt* stmt, colplan* plan, int32_t row);

/* One rowset row for SQLFetch or SQLFetchScroll: under SQL_RD_OFF the cursor moves and only
 * the bookmark, which the driver has without reading the row, is written. A row the server
 * could not write fails alone, bound or not, naming its column. */
SQLRETURN fill_row(msdrv_stmt* stmt, int32_t row, colplan* plan) {
  if (fetch_unreadable_row(stmt, row) != SQL_SUCCESS) return SQL_ERROR;
  if (stmt->attr.retrieve_data != SQL_RD_OFF) return copy_row(stmt, plan, row);
  const msdrv_desc* ard = msdrv_stmt_ard(stmt);
  fill_bookmark(stmt, row, ard && ard->desc_bind_offset_ptr ? *ard->desc_bind_offset_ptr : 0,
                ard ? ard->desc_bind_type : 0);
  return SQL_SUCCESS;
}

}  // namespace

SQLRETURN fetch_unreadable_row(msdrv_stmt* stmt, int32_t row) {
  uint32_t number = 0;
  const int32_t column = fmc_unreadable_column(stmt, row, &number);
  if (column == 0) return SQL_SUCCESS;
  const char* name = stmt->ird && column <= stmt->ird->desc_count ? stmt->ird->desc_record[column - 1].name : "";
  const int32_t at_row = row > 0 ? row : 1;
  char text[160];
  snprintf(text, sizeof text, "The value of column %d (%s) of this row cannot be read: %s", static_cast<int>(column),
           name,
           number == 9222 ? "it is no value of its date or time type" : "it does not fit its column's type or size");
  const msdrv_errindex index = diag_server_index(0, static_cast<uint16_t>(number));
  push_error_at(MSDRV_HSTMT, stmt, SQL_ERROR, at_row, column, index == MSDRV_E_HY000 ? MSDRV_E_22003 : index,
                static_cast<int32_t>(number), text, 0);
  return SQL_ERROR;
}

int32_t fetch_max_length(const msdrv_stmt* stmt, int32_t sqltype, int32_t ctype) {
  if (stmt->attr.max_length <= 0) return 0;
  if (ctype != SQL_C_CHAR && ctype != SQL_C_WCHAR && ctype != SQL_C_BINARY) return 0;
  return character_sqltype(sqltype) || binary_sqltype(sqltype) ? stmt->attr.max_length : 0;
}

void fetch_cut_value(int32_t limit, int32_t sqltype, const char* data, int32_t* length, int32_t* total) {
  if (limit <= 0 || !data) return;
  const bool unknown = total && *total < 0;
  const int64_t whole = total && !unknown ? *total : *length;
  if (whole <= limit && !(unknown && *length >= limit)) return;
  int32_t cut = limit;
  /* Text is cut before a character, never inside one. */
  if (character_sqltype(sqltype) && *length > cut) cut = msdrv_utf8_cut(data, *length, cut);
  if (*length > cut) *length = cut;
  if (total) *total = cut;
}

SQLLEN fetch_bookmark_element(const msdrv_stmt* stmt) {
  if (stmt->bind.bookmark_target && stmt->bind.bookmark_ctype == SQL_C_VARBOOKMARK) return stmt->bind.bookmark_buflen;
  return static_cast<SQLLEN>(sizeof(BOOKMARK));
}

uint32_t fetch_read_bookmark(const void* p, bool variable) {
  if (variable) {
    uint32_t mark = 0;
    memcpy(&mark, p, sizeof mark);
    return mark;
  }
  BOOKMARK whole = 0;
  memcpy(&whole, p, sizeof whole);
  /* Record pointers are 32 bits: a wider value names no row. */
  return static_cast<uint64_t>(whole) >= 0xffffffffu ? 0xffffffffu : static_cast<uint32_t>(whole);
}

int32_t fetch_ctype_size(int32_t ctype) {
  for (const ctype_size_row& r : kCtypeSizes)
    if (r.ctype == ctype) return r.size;
  return 0;
}

/* ------------------------------------------------------------------ current row */

void msdrv_change_current_rowno(msdrv_stmt* stmt, int32_t absolute, int32_t value) {
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "[msdrv_change_current_rowno]\n");
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "abs=%d rinc=%ld\n", absolute, value);
  getdata_reset_state(stmt);
  const int64_t n = absolute ? value : static_cast<int64_t>(stmt->fetch.current_row) + value;
  stmt->fetch.current_row = n < 0 ? 0 : n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "[msdrv_change_current_rowno]current = %ld\n",
              stmt->fetch.current_row);
}

/* ------------------------------------------------------------------ bound columns */

namespace {

/* One row into the bound columns along the plan (NULL: the bindings' plan, made or checked
 * here). Only the copy and the conversion are done per value. */
SQLRETURN copy_row(msdrv_stmt* stmt, colplan* plan, int32_t row) {
  if (stmt->trace_level >= MSDRV_TRACE_VALUES)
    MSDRV_TRACE(stmt, MSDRV_TRACE_VALUES, MSDRV_TRACE_DETAIL, "[process_binded_column]\n");
  msdrv_desc* ard = msdrv_stmt_ard(stmt);
  const int32_t count = ard ? ard->desc_count : 0;
  const int32_t elem = row > 0 ? row - 1 : 0;
  const SQLLEN offset = ard && ard->desc_bind_offset_ptr ? *ard->desc_bind_offset_ptr : 0;
  const int32_t bind_type = ard ? ard->desc_bind_type : 0;
  fill_bookmark(stmt, row, offset, bind_type);
  if (count < 1 || !ard->desc_record || !stmt->ird) {
    MSDRV_TRACE(stmt, MSDRV_TRACE_VALUES, MSDRV_TRACE_DETAIL, "NO BOUNDED\n");
    return SQL_SUCCESS;
  }
  if (!plan) plan = colplan_for_bindings(stmt);
  if (!plan) return SQL_ERROR;
  assert(msthread_mutex_held(&stmt->mutex) && "a statement core runs under the statement's lock");
  assert(colplan_bound_is_current(stmt, plan) && "the copy reads only a plan made for the bindings as they are");
  const colplan_bound* bound = colplan_bounds(plan);
  /* The converter traces each value from level 3: the direct routes are for untraced reads. */
  const bool direct_ok = stmt->trace_level < MSDRV_TRACE_STEPS;
  const int32_t at_row = row > 0 ? row : 1;
  const uint8_t* record = nullptr;
  int32_t view = 2; /* fmc_row_view's answer; 2 not asked yet */
  SQLRETURN result = SQL_SUCCESS;
  for (int32_t col = 1; col <= count; col++) {
    const colplan_bound& e = bound[col - 1];
    if (e.action == COLPLAN_SKIP) continue;
    if (e.action == COLPLAN_NO_TYPE) {
      /* The lookup posts what is missing. */
      int16_t code = 0, sqltype = 0;
      msdrv_get_descinfo_korvane(stmt, col, &code, &sqltype, nullptr, nullptr, nullptr, nullptr);
      return SQL_ERROR;
    }
    if (e.action == COLPLAN_REFUSED) {
      push_error_at(MSDRV_HSTMT, stmt, SQL_ERROR, at_row, col, MSDRV_E_07006, -1, nullptr, 0);
      return SQL_ERROR;
    }
    void* target = element<char>(e.key.data_ptr, offset, bind_type, e.stride, elem);
    SQLLEN* ind = element<SQLLEN>(e.key.indicator_ptr, offset, bind_type, sizeof(SQLLEN), elem);
    SQLLEN* len = element<SQLLEN>(e.key.octet_length_ptr, offset, bind_type, sizeof(SQLLEN), elem);
    int32_t is_null = 0, length = 0, total = 0;
    const char* data = nullptr;
    SQLRETURN rc = SQL_SUCCESS;
    if (e.direct) {
      if (view == 2) view = fmc_row_view(stmt, row, &record);
      if (view < 0) return SQL_ERROR;
      if (view == 1) {
        rc = SQL_NO_DATA;
      } else {
        const int32_t got = fmc_text_at(stmt, record, col, &data, &length, &total);
        if (got < 0) return SQL_ERROR;
        /* A value read to its end reads as NULL here too. */
        if (got == 1) is_null = 1;
        if (got == 2) rc = SQL_NO_DATA;
      }
    } else {
      int32_t locked = 0;
      rc = msdrv_fmc_getdata(stmt, row, col, e.cache_ctype, e.max, &locked, &is_null, &data, &length, &total);
      if (rc == SQL_ERROR) return SQL_ERROR;
      /* A long-data exchange may have replaced what the row view pointed into. */
      view = 2;
    }
    const int32_t held = length;
    if (rc != SQL_NO_DATA && !is_null && e.limit > 0)
      fetch_cut_value(e.limit, e.sqltype, data, &length, e.is_long ? &total : nullptr);
    if (stmt->trace_level >= MSDRV_TRACE_VALUES)
      MSDRV_TRACE(stmt, MSDRV_TRACE_VALUES, MSDRV_TRACE_DETAIL, "   REC#%d COL#%d LEN=%d NULL=%d TOTAL=%d\n", row, col,
                  length, is_null, total);
    if (rc == SQL_NO_DATA || is_null) {
      if (ind) {
        msdrv_len_set(ind, SQL_NULL_DATA);
      } else {
        /* NULL with nowhere to say so. */
        push_error_at(MSDRV_HSTMT, stmt, SQL_ERROR, at_row, col, MSDRV_E_22002, -1, nullptr, 0);
        result = SQL_ERROR;
      }
      continue;
    }
    int32_t out_length = 0, used = 0;
    msdrv_errindex errindex = MSDRV_E_NONE;
    if (held > 0 && length == 0) {
      /* Cut to nothing (a first character longer than the limit): an empty value, not NULL. */
      if (e.ctype == SQL_C_CHAR && e.room >= 1) static_cast<char*>(target)[0] = 0;
      if (e.ctype == SQL_C_WCHAR && e.room >= 2) memset(target, 0, 2);
      if (len) msdrv_len_set(len, 0);
      if (ind && ind != len) msdrv_len_set(ind, 0);
      continue;
    }
    /* A value that is not NULL but has no bytes (an empty long text) is empty. */
    if (!data) data = "";
    if (e.route != CVT_ROUTE_GENERAL && direct_ok && cvt_copy_direct(e.route, target, data, length, &out_length))
      rc = SQL_SUCCESS;
    else
      rc = msdrv_copy_value_to_user(stmt, target, e.ctype, e.room, e.app_precision, e.app_scale, &out_length, &used,
                                    &errindex, data, length, e.code, e.scale, total);
    if (len) msdrv_len_set(len, out_length);
    if (ind && ind != len) msdrv_len_set(ind, out_length);
    if (errindex) push_error_at(MSDRV_HSTMT, stmt, rc, at_row, col, errindex, -1, nullptr, 0);
    if (rc == SQL_ERROR)
      result = SQL_ERROR;
    else if (rc != SQL_SUCCESS && result != SQL_ERROR)
      result = rc;
  }
  return result;
}

}  // namespace

SQLRETURN process_binded_column(msdrv_stmt* stmt, int32_t row) { return copy_row(stmt, nullptr, row); }

/* ------------------------------------------------------------------ fetch */

SQLRETURN msdrv_fetch(msdrv_stmt* stmt) {
  msdrv_trace_scope trace(stmt, "msdrv_fetch");
  msdrv_set_row_processd_number(stmt, 0);
  if (!msdrv_result_readable(stmt->exec.last_action)) return trace.exit(refuse_no_result(stmt));
  if (!stmt->dbc || !stmt->dbc->session) return trace.exit(post(stmt, MSDRV_E_08S01));
  /* The states are asked once; each refusal is posted at its own point of the checks. */
  const uint32_t refused = msdrv_fetch_refusal(stmt);
  if (refused & MSDRV_SEQ_NEED_DATA) return trace.exit(refuse_state(stmt, MSDRV_SEQ_NEED_DATA));
  /* Before the cache moves: a refused fetch must not consume the row it would have read. */
  if (stmt->bind.highest_col > stmt->fetch.result_cols) return trace.exit(post(stmt, MSDRV_E_07009));
  /* A scrollable server cursor's rows are counted as it shows them by its rowsets alone. */
  const bool scrollable = stmt->attr.cursor_type != SQL_CURSOR_FORWARD_ONLY && fmc_of(stmt) && !fmc_of(stmt)->local;
  if ((stmt->attr.row_array_size >= 2 || scrollable) && odbc_version(stmt) != 2) {
    MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "array_size=%ld\n", stmt->attr.row_array_size);
    return trace.exit(msdrv_fetchscroll(stmt, SQL_FETCH_NEXT, 0));
  }
  if (refused & MSDRV_SEQ_EXT_FETCHED) return trace.exit(refuse_state(stmt, MSDRV_SEQ_EXT_FETCHED));
  if (refused & MSDRV_SEQ_NO_ROWS) return trace.exit(refuse_state(stmt, MSDRV_SEQ_NO_ROWS));
  stmt->fetch.last_kind = msfetch_kind::fetch;
  stmt->fetch.rowset = 1;
  stmt->pos.row = 1;
  stmt->pos.active = 0;
  stmt->fetch.last_orientation = SQL_FETCH_NEXT;
  msdrv_clear_ird_row_status(stmt);
  SQLRETURN rc = msdrv_fmc_fetch(stmt);
  if (rc != SQL_ERROR && rc != SQL_NO_DATA) {
    msdrv_change_current_rowno(stmt, 1, first_row_number(stmt));
    rc = odbc_version(stmt) != 2                        ? fill_row(stmt, 0, nullptr)
         : fetch_unreadable_row(stmt, 0) != SQL_SUCCESS ? SQL_ERROR
                                                        : process_binded_column(stmt, 0);
    msdrv_set_ird_row_status(stmt, 1,
                             rc == SQL_SUCCESS             ? MSFETCH_ROW_SUCCESS
                             : rc == SQL_SUCCESS_WITH_INFO ? MSFETCH_ROW_SUCCESS_WITH_INFO
                                                           : MSFETCH_ROW_ERROR);
    msdrv_set_row_processd_number(stmt, 1);
  } else {
    getdata_free_state(stmt);
  }
  msdrv_copy_ird_status_to_user(stmt);
  stmt->fetch.last_result = rc;
  stmt->last_rc = rc;
  return trace.exit(rc);
}

namespace {

/* The bookmark SQL_FETCH_BOOKMARK names: the one at SQL_ATTR_FETCH_BOOKMARK_PTR, or (ODBC 2's
 * SQLExtendedFetch, no pointer) the offset. */
uint32_t bookmark_asked(const msdrv_stmt* stmt, SQLLEN offset) {
  if (!stmt->attr.fetch_bookmark_ptr) return offset > 0 && offset < INT32_MAX ? static_cast<uint32_t>(offset) : 0;
  const bool variable =
      stmt->attr.variable_bookmarks || (stmt->bind.bookmark_target && stmt->bind.bookmark_ctype == SQL_C_VARBOOKMARK);
  return fetch_read_bookmark(stmt->attr.fetch_bookmark_ptr, variable);
}

/* A rowset of rowset rows: SQLFetchScroll's (and SQLFetch's) of SQL_ATTR_ROW_ARRAY_SIZE,
 * SQLExtendedFetch's of SQL_ROWSET_SIZE. */
SQLRETURN fetch_rowset(msdrv_stmt* stmt, int32_t orientation, SQLLEN offset_in, int32_t rowset_size) {
  msdrv_trace_scope trace(stmt, "msdrv_fetchscroll");
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "FetchOrientation=%d:%s\n", orientation,
              orientation_text(orientation));
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "FetchOffset=%ld\n", static_cast<int32_t>(offset_in));
  /* The bookmark of a row a scrollable cursor deleted names no row: refused before anything
   * of the rowset shown changes (the cursor stays on it). */
  const fmc_cache* shown = fmc_of(stmt);
  if (orientation == SQL_FETCH_BOOKMARK && stmt->attr.use_bookmarks != SQL_UB_OFF && shown && !shown->local &&
      stmt->attr.cursor_type != SQL_CURSOR_FORWARD_ONLY && msdrv_result_readable(stmt->exec.last_action) &&
      shown_is_hole(shown->holes, shown->hole_count, bookmark_asked(stmt, offset_in)))
    return trace.exit(post(stmt, MSDRV_E_HY109));
  msdrv_clear_ird_row_status(stmt);
  msdrv_set_row_processd_number(stmt, 0);
  if (!msdrv_result_readable(stmt->exec.last_action)) return trace.exit(refuse_no_result(stmt));
  if (orientation == SQL_FETCH_BOOKMARK && stmt->attr.use_bookmarks == SQL_UB_OFF)
    return trace.exit(post(stmt, MSDRV_E_07006));
  if (stmt->bind.highest_col > stmt->fetch.result_cols) return trace.exit(post(stmt, MSDRV_E_07009));
  if (!stmt->dbc || !stmt->dbc->session) return trace.exit(post(stmt, MSDRV_E_08S01));
  if (!msdrv_stmt_may_run(stmt, MSDRV_CALL_FETCHSCROLL, MSDRV_SEQ_CURSOR_CLOSED | MSDRV_SEQ_NO_ROWS))
    return trace.exit(SQL_ERROR);
  if (!msdrv_stmt_may_run(stmt, MSDRV_CALL_FETCHSCROLL)) return trace.exit(SQL_ERROR);
  const bool known =
      (orientation >= SQL_FETCH_NEXT && orientation <= SQL_FETCH_RELATIVE) || orientation == SQL_FETCH_BOOKMARK;
  if (!known || (orientation != SQL_FETCH_NEXT && stmt->attr.cursor_type == SQL_CURSOR_FORWARD_ONLY))
    return trace.exit(post(stmt, MSDRV_E_HY106));
  const int32_t rowset = rowset_size > 0 ? rowset_size : 1;
  const int64_t offset64 = offset_in;
  int32_t offset = offset64 > INT32_MAX ? INT32_MAX : offset64 < INT32_MIN ? INT32_MIN : static_cast<int32_t>(offset64);
  const int32_t cur = stmt->fetch.current_row;
  bool before_start = (orientation == SQL_FETCH_PRIOR && cur < 1) ||
                      (orientation == SQL_FETCH_RELATIVE && cur > 1 && static_cast<int64_t>(cur) + offset < 1 &&
                       (offset < 0 ? -static_cast<int64_t>(offset) : offset) <= rowset);
  const bool local = fmc_of(stmt) && fmc_of(stmt)->local;
  uint32_t mark = 0;
  msdrv_shared_set(stmt->fetch.cancel_asked, 0);
  if (orientation == SQL_FETCH_BOOKMARK) {
    if (stmt->attr.fetch_bookmark_ptr) {
      /* Variable bookmarks are four bytes whether column 0 is bound or not; a column 0 bound
       * as one says so too (never read more than it holds). */
      const bool variable = stmt->attr.variable_bookmarks ||
                            (stmt->bind.bookmark_target && stmt->bind.bookmark_ctype == SQL_C_VARBOOKMARK);
      mark = fetch_read_bookmark(stmt->attr.fetch_bookmark_ptr, variable);
      MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "SQL_FETCH_BOOKMARK offset=%ld\n",
                  static_cast<long>(mark));
      if (mark > INT32_MAX) return trace.exit(post(stmt, MSDRV_E_HY111));
      /* A local result counts from the bookmark's row number; a server cursor from the row
       * it names, in rows shown. */
      if (local) {
        const int64_t sum = static_cast<int64_t>(mark) + offset;
        offset = sum > INT32_MAX ? INT32_MAX : sum < INT32_MIN ? INT32_MIN : static_cast<int32_t>(sum);
      }
    } else {
      MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "SQL_FETCH_BOOKMARK is NULL\n");
      /* ODBC 2's SQLExtendedFetch: the offset is the bookmark. */
      if (!local) {
        mark = offset > 0 ? static_cast<uint32_t>(offset) : 0;
        offset = 0;
      }
    }
    stmt->fetch.last_orientation = SQL_FETCH_BOOKMARK;
  } else {
    stmt->fetch.last_orientation = orientation;
    stmt->fetch.last_kind = msfetch_kind::scroll;
  }
  stmt->pos.row = 1;
  stmt->pos.active = 0;
  stmt->fetch.rowset = rowset;
  /* Rows of a rowset grown since the last fetch start as no row too. */
  msdrv_clear_ird_row_status(stmt);
  int32_t n = 0;
  SQLRETURN rc = msdrv_fmc_fetch_scroll(stmt, orientation, offset, mark, &n);
  /* A local result's rowset cut at the first row was told by its own scroll; a scrollable
   * server cursor's by its positioning over rows shown. */
  if (local) before_start = false;
  if (!local && stmt->attr.cursor_type != SQL_CURSOR_FORWARD_ONLY && fmc_of(stmt))
    before_start = fmc_of(stmt)->pos.shown_cut != 0;
  if (rc != SQL_ERROR && rc != SQL_NO_DATA) {
    msdrv_change_current_rowno(stmt, 1, first_row_number(stmt));
    bool any_error = false, any_info = rc == SQL_SUCCESS_WITH_INFO;
    /* The bindings cannot change within the rowset: checked once. */
    colplan* plan = stmt->attr.retrieve_data != SQL_RD_OFF && n > 1 ? colplan_for_bindings(stmt) : nullptr;
    for (int32_t r = 1; r <= n; r++) {
      const SQLRETURN rr = fill_row(stmt, r, plan);
      const uint16_t status = rr == SQL_SUCCESS             ? MSFETCH_ROW_SUCCESS
                              : rr == SQL_SUCCESS_WITH_INFO ? MSFETCH_ROW_SUCCESS_WITH_INFO
                                                            : MSFETCH_ROW_ERROR;
      msdrv_set_ird_row_status(stmt, r, status);
      if (status == MSFETCH_ROW_ERROR) any_error = true;
      if (status == MSFETCH_ROW_SUCCESS_WITH_INFO) any_info = true;
    }
    rc = any_error ? SQL_ERROR : any_info ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    if (before_start && rc == SQL_SUCCESS) {
      push_error(MSDRV_HSTMT, stmt, SQL_SUCCESS_WITH_INFO, MSDRV_E_01S06, -1, nullptr);
      rc = SQL_SUCCESS_WITH_INFO;
    }
    msdrv_set_row_processd_number(stmt, n);
  } else {
    getdata_free_state(stmt);
    msdrv_set_row_processd_number(stmt, 0);
  }
  msdrv_copy_ird_status_to_user(stmt);
  stmt->fetch.last_result = rc;
  stmt->last_rc = rc;
  return trace.exit(rc);
}

}  // namespace

SQLRETURN msdrv_fetchscroll(msdrv_stmt* stmt, int32_t orientation, SQLLEN offset) {
  return fetch_rowset(stmt, orientation, offset, stmt->attr.row_array_size);
}

SQLRETURN msdrv_extfetch(msdrv_stmt* stmt, int32_t orientation, SQLLEN offset, SQLULEN* rows, SQLUSMALLINT* status) {
  msdrv_trace_scope trace(stmt, "msdrv_extfetch");
  if (!msdrv_stmt_may_run(stmt, MSDRV_CALL_EXTENDEDFETCH)) return trace.exit(SQL_ERROR);
  /* The two arrays are this call's: the statement's attributes stay as the application set
   * them. The status array serves positioned operations on this rowset until the cursor
   * closes (msdrv_fmc_free forgets it). */
  stmt->fetch.ext_status = status;
  stmt->fetch.ext_rows = rows;
  stmt->fetch.ext_call = 1;
  const SQLRETURN rc = fetch_rowset(stmt, orientation, offset, stmt->attr.rowset_size);
  stmt->fetch.ext_call = 0;
  stmt->fetch.ext_rows = nullptr;
  stmt->fetch.last_kind = msfetch_kind::extended;
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "rows=%ld\n", stmt->fetch.rows_processed);
  return trace.exit(rc);
}
