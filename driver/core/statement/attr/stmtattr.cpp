/* Statement attributes: the table of the 35 attributes and the cores of SQLSetStmtAttr and
 * SQLGetStmtAttr (also their W forms and the ODBC 2 statement options a connection passes
 * on). Values live in the statement record and in its descriptors' header fields. */
#include <string.h>

#include "desc.h"
#include "diag.h"
#include "fetch_cache.h"
#include "idtable.h"
#include "locks.h"
#include "records.h"
#include "sequence.h"
#include "stmtattr.h"
#include "svcodes.h"
#include "trace.h"
#include "stmt_state.h"

namespace {

// Reported by msdrv_get_current_rowno when the last fetch was SQL_FETCH_NEXT and returned
// SQL_NO_DATA; it is INT32_MAX, the same value a capped row position can reach.
constexpr int32_t kRowNumberPastEnd = 0x7fffffff;

/* Value kinds (the argument trace prints by them). */
constexpr int32_t kInt = 5, kPtr = 9, kDesc = 8, kBookmark = 3;

// One SQLSetStmtAttr or SQLGetStmtAttr call, handed to the row's set or get function.
// msdrv_set_stmtattr fills value, iv and uv from the pointer-sized argument and leaves buflen 0
// and lenout null. msdrv_get_stmtattr fills value, buflen and lenout and leaves iv and uv 0.
struct attr_call {
  msdrv_stmt* stmt;
  int32_t attr;
  void* value; /* set: the application's argument; get: its buffer */
  // For an argument of 0x100000005, iv is 5 while uv keeps the whole value. integer_fits refuses
  // such an argument before any setter reads iv, except for the counts, which read uv through
  // count_value.
  int32_t iv;  /* set: the low 32 bits, signed */
  SQLULEN uv;  /* set: the whole argument as an unsigned length */
  int32_t buflen;
  // May be null: put_int, put_pointer and put_handle write the length only when it is set.
  SQLINTEGER* lenout;
};

// Each setter and getter posts its own diagnostic and returns the SQLRETURN the ODBC call gives
// back.
typedef SQLRETURN (*attr_fn)(attr_call* c);

// One row of kAttrs, found by id through id_table_find. kind selects how the argument trace prints
// the value, and integer_fits range-checks only kInt rows.
struct attr_row {
  int32_t id;
  const char* name;
  int32_t kind;
  attr_fn set;
  attr_fn get;
};

// Used as the set of the read-only rows (row number, both implementation descriptors,
// SQL_GET_BOOKMARK); the get of SQL_GET_BOOKMARK posts HYC00 instead.
SQLRETURN refuse_hy092(attr_call* c) { return post(c->stmt, SQL_ERROR, MSDRV_E_HY092); }
SQLRETURN refuse_hyc00(attr_call* c) { return post(c->stmt, SQL_ERROR, MSDRV_E_HYC00); }

/* Integer attributes are SQLULEN (SQLLEN for the row number): written at that width unless
 * the buffer length asks for a narrower one. */
SQLRETURN put_int(attr_call* c, int64_t v) {
  // msdrv_put_attr_int chooses the width from buflen and returns the byte count it wrote, which
  // becomes *lenout.
  const int32_t w = msdrv_put_attr_int(c->value, c->buflen, v);
  if (c->lenout) *c->lenout = w;
  return SQL_SUCCESS;
}

/* A pointer attribute: the pointer as set, at its full width. */
SQLRETURN put_pointer(attr_call* c, const void* p) {
  // memcpy copies the pointer's bytes whatever the buffer's alignment; buflen is not consulted, so
  // the buffer receives sizeof(void*) bytes.
  memcpy(c->value, &p, sizeof p);
  if (c->lenout) *c->lenout = static_cast<SQLINTEGER>(sizeof p);
  return SQL_SUCCESS;
}

// Writes a descriptor handle the way put_pointer writes a pointer; a null descriptor is written as
// a null handle.
SQLRETURN put_handle(attr_call* c, const void* h) {
  memcpy(c->value, &h, sizeof h);
  if (c->lenout) *c->lenout = static_cast<SQLINTEGER>(sizeof h);
  return SQL_SUCCESS;
}

/* A count or length attribute: the value, capped at what a statement field holds. */
int32_t count_value(attr_call* c, bool* capped) {
  *capped = c->uv > static_cast<SQLULEN>(INT32_MAX);
  // For example, uv 0x80000000 is stored as INT32_MAX and sets *capped, which later becomes 01S02.
  return *capped ? INT32_MAX : static_cast<int32_t>(c->uv);
}

/* Stores a count with an optional positive limit; 01S02 when the value changed. */
SQLRETURN set_limited(attr_call* c, int32_t* field, int32_t limit) {
  // A limit of 0 or below means no limit beyond INT32_MAX.
  bool capped;
  int32_t v = count_value(c, &capped);
  // With max_rows_limit 1000, a request for 5000 stores 1000 and returns SQL_SUCCESS_WITH_INFO
  // with 01S02, while a request for 500 stores 500 and returns SQL_SUCCESS.
  if (limit >= 1 && v > limit) {
    v = limit;
    capped = true;
  }
  *field = v;
  // The field is written even when the value was cut, so SQLGetStmtAttr reads back the value
  // actually in force.
  return capped ? post(c->stmt, SQL_SUCCESS_WITH_INFO, MSDRV_E_01S02) : SQL_SUCCESS;
}

/* A header field of one of the statement's descriptors, set as the application would. */
SQLRETURN set_desc_field(attr_call* c, msdrv_desc* d, int32_t field, void* value) {
  // A statement without the descriptor posts HY000 and stores nothing.
  if (!d) return post(c->stmt, SQL_ERROR, MSDRV_E_HY000);
  SQLRETURN rc = set_descfield(d, 1, field, value, 0, 0);
  // Any SQL_ERROR from set_descfield is reported on the statement as HY001; other results,
  // including SQL_SUCCESS_WITH_INFO, pass through unchanged.
  if (rc == SQL_ERROR) return post(c->stmt, SQL_ERROR, MSDRV_E_HY001);
  return rc;
}

/* ---- cursor attributes */

SQLRETURN set_sensitivity(attr_call* c) {
  MSDRV_TRACE(c->stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "SQL_ATTR_CURSOR_SENSITIVITY = %ld\n", c->iv);
  msdrv_stmt* s = c->stmt;
  // Stored codes are 0 for unspecified, 1 for insensitive and 2 for sensitive. The two definite
  // choices also force the matching cursor type and concurrency, so later reads of those
  // attributes show the implied values.
  switch (c->iv) {
    case SQL_UNSPECIFIED:
      s->attr.sensitivity = 0;
      return SQL_SUCCESS;
    case SQL_INSENSITIVE:
      s->attr.sensitivity = 1;
      s->attr.cursor_type = SQL_CURSOR_STATIC;
      s->attr.concurrency = SQL_CONCUR_READ_ONLY;
      return SQL_SUCCESS;
    case SQL_SENSITIVE:
      s->attr.sensitivity = 2;
      s->attr.cursor_type = SQL_CURSOR_KEYSET_DRIVEN;
      s->attr.concurrency = SQL_CONCUR_LOCK;
      return SQL_SUCCESS;
    default:
      return post(c->stmt, SQL_ERROR, MSDRV_E_HY024);
  }
}

SQLRETURN set_scrollable(attr_call* c) {
  MSDRV_TRACE(c->stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "SQL_ATTR_CURSOR_SCROLLABLE = %ld\n", c->iv);
  msdrv_stmt* s = c->stmt;
  // Non-scrollable forces a forward-only cursor. Scrollable turns a forward-only cursor into
  // keyset-driven and leaves a static or keyset cursor as it is.
  if (c->iv == SQL_NONSCROLLABLE) {
    s->attr.scrollable = 0;
    s->attr.cursor_type = SQL_CURSOR_FORWARD_ONLY;
  } else if (c->iv == SQL_SCROLLABLE) {
    s->attr.scrollable = 1;
    if (s->attr.cursor_type == SQL_CURSOR_FORWARD_ONLY) s->attr.cursor_type = SQL_CURSOR_KEYSET_DRIVEN;
  } else {
    return post(c->stmt, SQL_ERROR, MSDRV_E_HY024);
  }
  return SQL_SUCCESS;
}

SQLRETURN set_cursor_type(attr_call* c) {
  MSDRV_TRACE(c->stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "SQL_ATTR_CURSOR_TYPE = %ld\n", c->iv);
  msdrv_stmt* s = c->stmt;
  // Checked before anything is stored: a refused call returns SQL_ERROR and leaves all cursor
  // attributes unchanged.
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_SET_CURSOR_ATTR, MSDRV_SEQ_CURSOR_OPEN)) return SQL_ERROR;
  if (c->iv < static_cast<int32_t>(SQL_CURSOR_FORWARD_ONLY) || c->iv > static_cast<int32_t>(SQL_CURSOR_STATIC))
    return post(c->stmt, SQL_ERROR, MSDRV_E_01S02);
  // Forward-only clears scrollable; every other accepted type sets it.
  s->attr.scrollable = c->iv == SQL_CURSOR_FORWARD_ONLY ? 0 : 1;
  /* The server's cursors see no row another statement adds after the open: a dynamic
   * cursor would be a keyset cursor under its name. */
  s->attr.cursor_type = c->iv == SQL_CURSOR_DYNAMIC ? SQL_CURSOR_KEYSET_DRIVEN : c->iv;
  // A static cursor's sensitivity follows the concurrency already set: read-only gives 1, any
  // other concurrency gives 2.
  if (c->iv == SQL_CURSOR_STATIC) s->attr.sensitivity = s->attr.concurrency == SQL_CONCUR_READ_ONLY ? 1 : 2;
  // Asking for dynamic succeeds with 01S02, and SQLGetStmtAttr then reads back
  // SQL_CURSOR_KEYSET_DRIVEN.
  return c->iv == SQL_CURSOR_DYNAMIC ? post(s, SQL_SUCCESS_WITH_INFO, MSDRV_E_01S02) : SQL_SUCCESS;
}

SQLRETURN set_concurrency(attr_call* c) {
  MSDRV_TRACE(c->stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "SQL_ATTR_CONCURRENCY = %ld\n", c->iv);
  msdrv_stmt* s = c->stmt;
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_SET_CURSOR_ATTR, MSDRV_SEQ_CURSOR_OPEN)) return SQL_ERROR;
  // Only the range SQL_CONCUR_READ_ONLY through SQL_CONCUR_VALUES is accepted.
  if (c->iv < static_cast<int32_t>(SQL_CONCUR_READ_ONLY) || c->iv > static_cast<int32_t>(SQL_CONCUR_VALUES))
    return post(c->stmt, SQL_ERROR, MSDRV_E_HY024);
  s->attr.concurrency = c->iv;
  // Sensitivity tracks concurrency, the reverse of set_sensitivity: read-only gives 1, lock, row
  // versions and values give 2.
  s->attr.sensitivity = c->iv == SQL_CONCUR_READ_ONLY ? 1 : 2;
  return SQL_SUCCESS;
}

/* ---- limits and sizes */

SQLRETURN set_query_timeout(attr_call* c) {
  MSDRV_TRACE(c->stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "TIMEOUT SET TO %ld\n", c->stmt->attr.query_timeout);
  // The limit is the data source's default taken in stmtattr_init_limits; when that default is 0,
  // any value up to INT32_MAX is kept.
  return set_limited(c, &c->stmt->attr.query_timeout, c->stmt->attr.query_timeout_limit);
}

SQLRETURN set_max_rows(attr_call* c) {
  MSDRV_TRACE(c->stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "ORIGINAL:maxrow sv=%ld cl=%ld\n",
              c->stmt->attr.max_rows_limit, c->stmt->attr.max_rows);
  // The data source's max-rows default is the ceiling, in the same way as for the query time-out.
  SQLRETURN rc = set_limited(c, &c->stmt->attr.max_rows, c->stmt->attr.max_rows_limit);
  MSDRV_TRACE(c->stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "NEW maxrow client=%ld\n", c->stmt->attr.max_rows);
  return rc;
}

// For counts with no ceiling of their own: the value is cut only at INT32_MAX.
template <int32_t msdrv_stmt_attr::*F>
SQLRETURN set_count(attr_call* c) {
  return set_limited(c, &(c->stmt->attr.*F), 0);
}

// Stores the low 32 bits as given; integer_fits has already refused arguments that do not fit.
template <int32_t msdrv_stmt_attr::*F>
SQLRETURN set_plain(attr_call* c) {
  c->stmt->attr.*F = c->iv;
  return SQL_SUCCESS;
}

// Only 0 or 1 is accepted; anything else posts HY024 and stores nothing.
template <int32_t msdrv_stmt_attr::*F>
SQLRETURN set_flag(attr_call* c) {
  if (c->iv != 0 && c->iv != 1) return post(c->stmt, SQL_ERROR, MSDRV_E_HY024);
  c->stmt->attr.*F = c->iv;
  return SQL_SUCCESS;
}

// Reads back any int field of the statement's attribute record through put_int.
template <int32_t msdrv_stmt_attr::*F>
SQLRETURN get_field(attr_call* c) {
  return put_int(c, c->stmt->attr.*F);
}

SQLRETURN set_async(attr_call* c) {
  // The value is not range-checked here and goes to both the statement and its connection.
  c->stmt->attr.async_enable = c->iv;
  msdrv_dbc* dbc = c->stmt->dbc;
  /* Statement, then connection: the connection's value goes with each prepare. */
  msdrv_thread_lock_mutex(dbc);
  dbc->async_enable = c->iv;
  msdrv_thread_unlock_mutex(dbc);
  return SQL_SUCCESS;
}

SQLRETURN set_row_bind_type(attr_call* c) {
  MSDRV_TRACE(c->stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "row_bind_type=%ld\n", c->iv);
  // The raw argument goes to the ARD's SQL_DESC_BIND_TYPE. The statement's copy changes only when
  // the descriptor did not fail, so the two do not disagree.
  SQLRETURN rc = set_desc_field(c, msdrv_stmt_ard(c->stmt), SQL_DESC_BIND_TYPE, c->value);
  if (rc != SQL_ERROR) c->stmt->attr.row_bind_type = c->iv;
  return rc;
}

SQLRETURN set_param_bind_type(attr_call* c) {
  // Same pairing as the row bind type, on the APD.
  SQLRETURN rc = set_desc_field(c, msdrv_stmt_apd(c->stmt), SQL_DESC_BIND_TYPE, c->value);
  if (rc != SQL_ERROR) c->stmt->attr.param_bind_type = c->iv;
  return rc;
}

/* SQL_RD_OFF: SQLFetchScroll (and SQLFetch of an ODBC 3 application) position the cursor
 * without filling the bound columns. */
SQLRETURN set_retrieve_data(attr_call* c) {
  // Compares uv, the full argument, so a value whose low half matches but whose high half does not
  // is refused.
  if (c->uv != SQL_RD_OFF && c->uv != SQL_RD_ON) return post(c->stmt, SQL_ERROR, MSDRV_E_HY024);
  MSDRV_TRACE(c->stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "Value=%p:%s\n", c->value,
              c->iv ? "SQL_RD_ON" : "SQL_RD_OFF");
  // Both accepted values fit 32 bits, so the narrowing keeps them exactly.
  c->stmt->attr.retrieve_data = static_cast<int32_t>(c->uv);
  return SQL_SUCCESS;
}

/* The most bytes a character or binary column hands out (0: no limit); the fetch cuts the
 * values itself. A value past what a statement field holds is kept as the largest one. */
SQLRETURN set_max_length(attr_call* c) {
  MSDRV_TRACE(c->stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "ORIGINAL:max_length=%ld\n", c->stmt->attr.max_length);
  // No data-source ceiling applies: only INT32_MAX limits the value.
  SQLRETURN rc = set_limited(c, &c->stmt->attr.max_length, 0);
  MSDRV_TRACE(c->stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "NEW:max_length=%ld\n", c->stmt->attr.max_length);
  return rc;
}

SQLRETURN set_use_bookmarks(attr_call* c) {
  msdrv_stmt* s = c->stmt;
  // Bookmarks cannot change once the statement is prepared or executed: HY011, nothing stored.
  if (s->exec.state == msdrv_exec_state::prepared || s->exec.state == msdrv_exec_state::executed)
    return post(c->stmt, SQL_ERROR, MSDRV_E_HY011);
  // SQL_UB_ON and SQL_UB_VARIABLE both store 2; variable_bookmarks tells them apart so that
  // get_use_bookmarks returns the value that was set.
  if (c->iv == SQL_UB_OFF)
    s->attr.use_bookmarks = 0;
  else if (c->iv == SQL_UB_ON || c->iv == SQL_UB_VARIABLE)
    s->attr.use_bookmarks = 2;
  else
    return post(c->stmt, SQL_ERROR, MSDRV_E_HY092);
  s->attr.variable_bookmarks = c->iv == SQL_UB_VARIABLE;
  return SQL_SUCCESS;
}

SQLRETURN get_use_bookmarks(attr_call* c) {
  const msdrv_stmt_attr& a = c->stmt->attr;
  return put_int(c, a.use_bookmarks == 0 ? SQL_UB_OFF : a.variable_bookmarks ? SQL_UB_VARIABLE : SQL_UB_ON);
}

/* Accepted and kept to be read back; the driver's cursors are the server's own. */
SQLRETURN set_simulate_cursor(attr_call* c) {
  // Only the three SQL_SC_ values are accepted; any other posts HY024.
  if (c->uv != SQL_SC_NON_UNIQUE && c->uv != SQL_SC_TRY_UNIQUE && c->uv != SQL_SC_UNIQUE)
    return post(c->stmt, SQL_ERROR, MSDRV_E_HY024);
  c->stmt->attr.simulate_cursor = static_cast<int32_t>(c->uv);
  return SQL_SUCCESS;
}

SQLRETURN get_row_number(attr_call* c) {
  msdrv_stmt* s = c->stmt;
  // The row number needs a query as the last action (HY010 otherwise) and a fetch that returned
  // data (24000 before any fetch or after SQL_NO_DATA).
  if (s->exec.last_action != msdrv_result_kind::query) return post(c->stmt, SQL_ERROR, MSDRV_E_HY010);
  if (s->fetch.last_kind == msfetch_kind::none || s->fetch.last_result == SQL_NO_DATA)
    return post(c->stmt, SQL_ERROR, MSDRV_E_24000);
  // Because SQL_NO_DATA is refused above, the past-end and zero cases of msdrv_get_current_rowno
  // are never returned through this getter.
  return put_int(c, stmtattr_current_row(s));
}

SQLRETURN set_auto_ipd(attr_call* c) {
  // Accepts only 0 or 1, like set_flag, but posts HY092 rather than HY024.
  if (c->iv != 0 && c->iv != 1) return post(c->stmt, SQL_ERROR, MSDRV_E_HY092);
  c->stmt->attr.enable_auto_ipd = c->iv;
  return SQL_SUCCESS;
}

SQLRETURN set_fetch_bookmark_ptr(attr_call* c) {
  MSDRV_TRACE(c->stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "SQL_ATTR_FETCH_BOOKMARK_PTR:%p %ld\n", c->value,
              c->value && c->stmt->trace_level >= MSDRV_TRACE_STEPS ? *static_cast<int32_t*>(c->value) : 0);
  // Only the pointer is stored; no descriptor holds it, and get_fetch_bookmark_ptr reads this copy
  // back.
  c->stmt->attr.fetch_bookmark_ptr = c->value;
  return SQL_SUCCESS;
}

// Goes straight into the APD header with no statement copy; get_param_bind_offset reads it from
// the descriptor.
SQLRETURN set_param_bind_offset(attr_call* c) {
  return set_desc_field(c, msdrv_stmt_apd(c->stmt), SQL_DESC_BIND_OFFSET_PTR, c->value);
}
SQLRETURN set_param_operation(attr_call* c) {
  return set_desc_field(c, msdrv_stmt_apd(c->stmt), SQL_DESC_ARRAY_STATUS_PTR, c->value);
}
SQLRETURN set_param_status(attr_call* c) {
  // The IPD's status array pointer is set first; the statement's copy follows only when that did
  // not fail.
  SQLRETURN rc = set_desc_field(c, c->stmt->ipd, SQL_DESC_ARRAY_STATUS_PTR, c->value);
  if (rc != SQL_ERROR) c->stmt->attr.param_status_ptr = c->value;
  return rc;
}
SQLRETURN set_params_processed(attr_call* c) {
  // Same order as the parameter status pointer, for the IPD's rows-processed pointer.
  SQLRETURN rc = set_desc_field(c, c->stmt->ipd, SQL_DESC_ROWS_PROCESSED_PTR, c->value);
  if (rc != SQL_ERROR) c->stmt->attr.params_processed_ptr = c->value;
  return rc;
}

/* The pointer attributes read back the header fields they set. */
SQLRETURN get_fetch_bookmark_ptr(attr_call* c) { return put_pointer(c, c->stmt->attr.fetch_bookmark_ptr); }
// Pointer getters read the descriptor fields, so they return whatever last set those fields,
// including SQLSetDescField.
SQLRETURN get_param_bind_offset(attr_call* c) {
  const msdrv_desc* d = msdrv_stmt_apd(c->stmt);
  return put_pointer(c, d ? d->desc_bind_offset_ptr : nullptr);
}
SQLRETURN get_param_operation(attr_call* c) {
  const msdrv_desc* d = msdrv_stmt_apd(c->stmt);
  return put_pointer(c, d ? d->desc_us_array_status_ptr : nullptr);
}
SQLRETURN get_param_status(attr_call* c) {
  return put_pointer(c, c->stmt->ipd ? c->stmt->ipd->desc_us_array_status_ptr : nullptr);
}
SQLRETURN get_params_processed(attr_call* c) {
  return put_pointer(c, c->stmt->ipd ? c->stmt->ipd->desc_us_rows_processed_ptr : nullptr);
}
SQLRETURN get_row_bind_offset(attr_call* c) {
  const msdrv_desc* d = msdrv_stmt_ard(c->stmt);
  return put_pointer(c, d ? d->desc_bind_offset_ptr : nullptr);
}
SQLRETURN get_row_operation(attr_call* c) {
  const msdrv_desc* d = msdrv_stmt_ard(c->stmt);
  return put_pointer(c, d ? d->desc_us_array_status_ptr : nullptr);
}
SQLRETURN get_row_status(attr_call* c) {
  return put_pointer(c, c->stmt->ird ? c->stmt->ird->desc_us_array_status_ptr : nullptr);
}
SQLRETURN get_rows_fetched(attr_call* c) {
  return put_pointer(c, c->stmt->ird ? c->stmt->ird->desc_us_rows_processed_ptr : nullptr);
}

SQLRETURN set_paramset_size(attr_call* c) {
  bool capped;
  int32_t v = count_value(c, &capped);
  // Capped at MSDRV_PARAMSET_MAX with 01S02; a value of 0 is stored without touching the APD's
  // status array.
  if (v > MSDRV_PARAMSET_MAX) {
    v = MSDRV_PARAMSET_MAX;
    capped = true;
  }
  if (v >= 1) {
    // The APD's status array is resized to the new count before the size is stored, so a memory
    // failure leaves the old paramset size.
    if (!resize_status_ptr(msdrv_stmt_apd(c->stmt), static_cast<SQLULEN>(v)))
      return post(c->stmt, SQL_ERROR, MSDRV_E_HY001);
  }
  c->stmt->attr.paramset_size = v;
  return capped ? post(c->stmt, SQL_SUCCESS_WITH_INFO, MSDRV_E_01S02) : SQL_SUCCESS;
}

SQLRETURN set_row_bind_offset(attr_call* c) {
  // The offset is read through the pointer only when step tracing is on and the pointer is not
  // null.
  MSDRV_TRACE(c->stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "row_bind_offset_ptr=0x%016llx (%lld)\n",
              static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(c->value)),
              static_cast<long long>(
                  c->value && c->stmt->trace_level >= MSDRV_TRACE_STEPS ? *static_cast<SQLLEN*>(c->value) : 0));
  // The ARD field is set first; the statement's copy changes only when that did not fail.
  SQLRETURN rc = set_desc_field(c, msdrv_stmt_ard(c->stmt), SQL_DESC_BIND_OFFSET_PTR, c->value);
  if (rc != SQL_ERROR) c->stmt->attr.row_bind_offset_ptr = c->value;
  return rc;
}
SQLRETURN set_row_operation(attr_call* c) {
  return set_desc_field(c, msdrv_stmt_ard(c->stmt), SQL_DESC_ARRAY_STATUS_PTR, c->value);
}
// The row status and rows-fetched pointers live only in the IRD header; their getters read them
// from there.
SQLRETURN set_row_status(attr_call* c) { return set_desc_field(c, c->stmt->ird, SQL_DESC_ARRAY_STATUS_PTR, c->value); }
SQLRETURN set_rows_fetched(attr_call* c) {
  return set_desc_field(c, c->stmt->ird, SQL_DESC_ROWS_PROCESSED_PTR, c->value);
}

SQLRETURN set_row_array_size(attr_call* c) {
  msdrv_stmt* s = c->stmt;
  MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "SQL_ATTR_ROW_ARRAY_SIZE Value=%d org array_size=%ld\n", c->iv,
              s->attr.row_array_size);
  bool capped;
  int32_t v = count_value(c, &capped);
  // 0 is refused with HY024; count_value reads the unsigned uv, so no negative value reaches this
  // test.
  if (v < 1) return post(c->stmt, SQL_ERROR, MSDRV_E_HY024);
  if (v > MSDRV_ROWSET_MAX) {
    v = MSDRV_ROWSET_MAX;
    capped = true;
  }
  /* The per-row arrays of both row descriptors are made first: a failure keeps the size. */
  msdrv_desc* ard = msdrv_stmt_ard(s);
  // The IRD's array size is saved before msdrv_resize_rowsets so it can be put back if the ARD's
  // status array then fails.
  const SQLULEN ird_size = s->ird ? s->ird->desc_array_size : 0;
  const int32_t before = s->attr.row_array_size;
  // The new size is stored before msdrv_resize_rowsets is called and restored when it fails, so a
  // failed call leaves the old size.
  s->attr.row_array_size = v;
  if (!msdrv_resize_rowsets(s)) {
    s->attr.row_array_size = before;
    return post(c->stmt, SQL_ERROR, MSDRV_E_HY001);
  }
  // A missing ARD or a failed status array undoes both the stored size and the IRD's array size
  // and posts HY001.
  if (!ard || !resize_status_ptr(ard, static_cast<SQLULEN>(v))) {
    s->attr.row_array_size = before;
    s->ird->desc_array_size = ird_size;
    return post(c->stmt, SQL_ERROR, MSDRV_E_HY001);
  }
  MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "row_array_size=%ld\n", s->attr.row_array_size);
  return capped ? post(c->stmt, SQL_SUCCESS_WITH_INFO, MSDRV_E_01S02) : SQL_SUCCESS;
}

/* SQL_ROWSET_SIZE: the rowset of SQLExtendedFetch alone; SQLFetch and SQLFetchScroll keep
 * theirs (SQL_ATTR_ROW_ARRAY_SIZE, the ARD's array size). */
SQLRETURN set_rowset_size(attr_call* c) {
  msdrv_stmt* s = c->stmt;
  bool capped;
  int32_t v = count_value(c, &capped);
  // Same floor and MSDRV_ROWSET_MAX ceiling as the row array size, but no ARD status array is
  // resized.
  if (v < 1) return post(s, SQL_ERROR, MSDRV_E_HY024);
  if (v > MSDRV_ROWSET_MAX) {
    v = MSDRV_ROWSET_MAX;
    capped = true;
  }
  const int32_t before = s->attr.rowset_size;
  s->attr.rowset_size = v;
  if (!msdrv_resize_rowsets(s)) {
    s->attr.rowset_size = before;
    return post(s, SQL_ERROR, MSDRV_E_HY001);
  }
  MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "rowset_size=%ld\n", s->attr.rowset_size);
  return capped ? post(s, SQL_SUCCESS_WITH_INFO, MSDRV_E_01S02) : SQL_SUCCESS;
}

// Both application descriptor rows share this setter; c->attr tells msdrv_stmt_set_app_desc which
// descriptor is being replaced.
SQLRETURN set_app_desc(attr_call* c) { return msdrv_stmt_set_app_desc(c->stmt, c->attr, c->value); }
SQLRETURN get_ard(attr_call* c) { return put_handle(c, msdrv_stmt_ard(c->stmt)); }
SQLRETURN get_apd(attr_call* c) { return put_handle(c, msdrv_stmt_apd(c->stmt)); }
SQLRETURN get_ird(attr_call* c) { return put_handle(c, c->stmt->ird); }
SQLRETURN get_ipd(attr_call* c) { return put_handle(c, c->stmt->ipd); }

// The rows must stay sorted by id, because the static_assert below checks that and id_table_find
// searches by id. A new row also changes the count asserted below.
constexpr attr_row kAttrs[] = {
    {SQL_ATTR_CURSOR_SENSITIVITY, "SQL_ATTR_CURSOR_SENSITIVITY", kInt, set_sensitivity,
     get_field<&msdrv_stmt_attr::sensitivity>},
    {SQL_ATTR_CURSOR_SCROLLABLE, "SQL_ATTR_CURSOR_SCROLLABLE", kInt, set_scrollable,
     get_field<&msdrv_stmt_attr::scrollable>},
    {SQL_ATTR_QUERY_TIMEOUT, "SQL_ATTR_QUERY_TIMEOUT", kInt, set_query_timeout,
     get_field<&msdrv_stmt_attr::query_timeout>},
    {SQL_ATTR_MAX_ROWS, "SQL_ATTR_MAX_ROWS", kInt, set_max_rows, get_field<&msdrv_stmt_attr::max_rows>},
    {SQL_ATTR_NOSCAN, "SQL_ATTR_NOSCAN", kInt, set_plain<&msdrv_stmt_attr::noscan>,
     get_field<&msdrv_stmt_attr::noscan>},
    {SQL_ATTR_MAX_LENGTH, "SQL_ATTR_MAX_LENGTH", kInt, set_max_length, get_field<&msdrv_stmt_attr::max_length>},
    {SQL_ATTR_ASYNC_ENABLE, "SQL_ATTR_ASYNC_ENABLE", kInt, set_async, get_field<&msdrv_stmt_attr::async_enable>},
    {SQL_ATTR_ROW_BIND_TYPE, "SQL_ATTR_ROW_BIND_TYPE", kInt, set_row_bind_type,
     get_field<&msdrv_stmt_attr::row_bind_type>},
    {SQL_ATTR_CURSOR_TYPE, "SQL_ATTR_CURSOR_TYPE", kInt, set_cursor_type, get_field<&msdrv_stmt_attr::cursor_type>},
    {SQL_ATTR_CONCURRENCY, "SQL_ATTR_CONCURRENCY", kInt, set_concurrency, get_field<&msdrv_stmt_attr::concurrency>},
    {SQL_ATTR_KEYSET_SIZE, "SQL_ATTR_KEYSET_SIZE", kInt, set_count<&msdrv_stmt_attr::keyset_size>,
     get_field<&msdrv_stmt_attr::keyset_size>},
    {SQL_ROWSET_SIZE, "SQL_ROWSET_SIZE", kInt, set_rowset_size, get_field<&msdrv_stmt_attr::rowset_size>},
    {SQL_ATTR_SIMULATE_CURSOR, "SQL_ATTR_SIMULATE_CURSOR", kInt, set_simulate_cursor,
     get_field<&msdrv_stmt_attr::simulate_cursor>},
    {SQL_ATTR_RETRIEVE_DATA, "SQL_ATTR_RETRIEVE_DATA", kInt, set_retrieve_data,
     get_field<&msdrv_stmt_attr::retrieve_data>},
    {SQL_ATTR_USE_BOOKMARKS, "SQL_ATTR_USE_BOOKMARKS", kInt, set_use_bookmarks, get_use_bookmarks},
    {SQL_GET_BOOKMARK, "SQL_GET_BOOKMARK", kBookmark, refuse_hy092, refuse_hyc00},
    {SQL_ATTR_ROW_NUMBER, "SQL_ATTR_ROW_NUMBER", kInt, refuse_hy092, get_row_number},
    {SQL_ATTR_ENABLE_AUTO_IPD, "SQL_ATTR_ENABLE_AUTO_IPD", kInt, set_auto_ipd,
     get_field<&msdrv_stmt_attr::enable_auto_ipd>},
    {SQL_ATTR_FETCH_BOOKMARK_PTR, "SQL_ATTR_FETCH_BOOKMARK_PTR", kPtr, set_fetch_bookmark_ptr, get_fetch_bookmark_ptr},
    {SQL_ATTR_PARAM_BIND_OFFSET_PTR, "SQL_ATTR_PARAM_BIND_OFFSET_PTR", kPtr, set_param_bind_offset,
     get_param_bind_offset},
    {SQL_ATTR_PARAM_BIND_TYPE, "SQL_ATTR_PARAM_BIND_TYPE", kInt, set_param_bind_type,
     get_field<&msdrv_stmt_attr::param_bind_type>},
    {SQL_ATTR_PARAM_OPERATION_PTR, "SQL_ATTR_PARAM_OPERATION_PTR", kPtr, set_param_operation, get_param_operation},
    {SQL_ATTR_PARAM_STATUS_PTR, "SQL_ATTR_PARAM_STATUS_PTR", kPtr, set_param_status, get_param_status},
    {SQL_ATTR_PARAMS_PROCESSED_PTR, "SQL_ATTR_PARAMS_PROCESSED_PTR", kPtr, set_params_processed, get_params_processed},
    {SQL_ATTR_PARAMSET_SIZE, "SQL_ATTR_PARAMSET_SIZE", kInt, set_paramset_size,
     get_field<&msdrv_stmt_attr::paramset_size>},
    {SQL_ATTR_ROW_BIND_OFFSET_PTR, "SQL_ATTR_ROW_BIND_OFFSET_PTR", kPtr, set_row_bind_offset, get_row_bind_offset},
    {SQL_ATTR_ROW_OPERATION_PTR, "SQL_ATTR_ROW_OPERATION_PTR", kPtr, set_row_operation, get_row_operation},
    {SQL_ATTR_ROW_STATUS_PTR, "SQL_ATTR_ROW_STATUS_PTR", kPtr, set_row_status, get_row_status},
    {SQL_ATTR_ROWS_FETCHED_PTR, "SQL_ATTR_ROWS_FETCHED_PTR", kPtr, set_rows_fetched, get_rows_fetched},
    {SQL_ATTR_ROW_ARRAY_SIZE, "SQL_ATTR_ROW_ARRAY_SIZE", kInt, set_row_array_size,
     get_field<&msdrv_stmt_attr::row_array_size>},
    {SQL_ATTR_APP_ROW_DESC, "SQL_ATTR_APP_ROW_DESC", kDesc, set_app_desc, get_ard},
    {SQL_ATTR_APP_PARAM_DESC, "SQL_ATTR_APP_PARAM_DESC", kDesc, set_app_desc, get_apd},
    {SQL_ATTR_IMP_ROW_DESC, "SQL_ATTR_IMP_ROW_DESC", kDesc, refuse_hy092, get_ird},
    {SQL_ATTR_IMP_PARAM_DESC, "SQL_ATTR_IMP_PARAM_DESC", kDesc, refuse_hy092, get_ipd},
    {SQL_ATTR_METADATA_ID, "SQL_ATTR_METADATA_ID", kInt, set_flag<&msdrv_stmt_attr::metadata_id>,
     get_field<&msdrv_stmt_attr::metadata_id>},
};
constexpr int32_t kAttrCount = static_cast<int32_t>(sizeof kAttrs / sizeof kAttrs[0]);
// Fails the build if a row is added or removed without this count being updated.
static_assert(kAttrCount == 35, "35 statement attributes");

static_assert(id_table_sorted(kAttrs, &attr_row::id), "the table is searched by id");

/* An integer value arrives in the pointer. Counts and sizes are capped where they are
 * stored (01S02); any other integer must fit a 32-bit field, unsigned or sign-extended,
 * rather than be read by its low half. */
bool integer_fits(const attr_row* row, const void* value) {
  // Pointer and descriptor arguments, and rows whose set only refuses, need no range check.
  if (row->kind != kInt || row->set == refuse_hy092) return true;
  switch (row->id) {
    case SQL_ATTR_QUERY_TIMEOUT:
    case SQL_ATTR_MAX_ROWS:
    case SQL_ATTR_MAX_LENGTH:
    case SQL_ATTR_KEYSET_SIZE:
    case SQL_ATTR_PARAMSET_SIZE:
    case SQL_ATTR_ROW_ARRAY_SIZE:
    case SQL_ROWSET_SIZE:
      // Counts and sizes are capped with 01S02 where they are stored, so any unsigned value is let
      // through here.
      return true;
    default:
      break;
  }
  // Every other integer must fit a 32-bit field; otherwise msdrv_set_stmtattr posts HY024 before
  // any setter runs.
  return msdrv_int32_fits(value);
}

}  // namespace

int32_t msdrv_get_current_rowno(msdrv_stmt* stmt) {
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "[msdrv_get_current_rowno]\n");
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "laststat = %d\n", stmt->fetch.last_result);
  // Starts from the fetch's current row. When SQLSetPos has positioned on row r of the rowset,
  // this becomes r + current_row - 1: a rowset starting at row 11 with r = 3 gives 13.
  int32_t n = stmt->fetch.current_row;
  if (stmt->pos.active && stmt->pos.row > 0) n = stmt->pos.row + stmt->fetch.current_row - 1;
  /* A scrollable server cursor counts the rows it shows: the row's own place among them now,
   * 0 for a row it deleted. */
  if (stmt->attr.cursor_type != SQL_CURSOR_FORWARD_ONLY && stmt->fetch.last_result != SQL_NO_DATA) {
    // A scrollable cursor asks fmc_row_position for the positioned row's place, or for the first
    // row's place when none is positioned. A negative answer keeps n, and a place above INT32_MAX
    // is capped.
    const int64_t at = fmc_row_position(stmt, stmt->pos.active && stmt->pos.row > 0 ? stmt->pos.row : 1);
    if (at >= 0) n = at > INT32_MAX ? INT32_MAX : static_cast<int32_t>(at);
  }
  if (stmt->fetch.last_result == SQL_NO_DATA) {
    // After SQL_NO_DATA, a forward fetch reports the past-end number and a backward fetch reports
    // 0; other orientations keep n.
    if (stmt->fetch.last_orientation == SQL_FETCH_NEXT) n = kRowNumberPastEnd;
    if (stmt->fetch.last_orientation == SQL_FETCH_PRIOR) n = 0;
  }
  // A closed cursor reports 0 whatever the fetch state says.
  if (stmt->cursor.state == MSDRV_CURSOR_CLOSED) n = 0;
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "[msdrv_get_current_rowno]RECNO=%ld\n", n);
  return n;
}

int32_t stmtattr_current_row(msdrv_stmt* stmt) { return msdrv_get_current_rowno(stmt); }

// Returns the id itself when the table knows it, -1 otherwise.
int32_t stmtattr_lookup(int32_t id) { return id_table_find(kAttrs, id) ? id : -1; }

#if KVN_DRIVER_TRACE
// Trace builds only: maps an id to its table name, or returns a marker string for an unknown id.
const char* stmtattr_name(int32_t id) {
  const attr_row* r = id_table_find(kAttrs, id);
  return r ? r->name : "/* UNKNOWN(ERROR) */";
}
#endif

void stmtattr_init_limits(msdrv_stmt* stmt) {
  /* The data source's limits, as the connection keeps them (0 when unset). */
  const msdrv_dbc* dbc = stmt->dbc;
  // The limit and the current value start equal, so a new statement runs at the data source's
  // ceiling until the application lowers it.
  stmt->attr.max_rows_limit = stmt->attr.max_rows = dbc ? dbc->stmt_defaults.max_rows : 0;
  stmt->attr.query_timeout_limit = stmt->attr.query_timeout = dbc ? dbc->stmt_defaults.query_timeout : 0;
  // These two defaults come from the connection's ext fields, which stmtattr_set_dbc_default
  // writes.
  stmt->attr.max_length = stmt->dbc ? stmt->dbc->ext.stmt_max_length : 0;
  stmt->attr.retrieve_data = stmt->dbc && stmt->dbc->ext.stmt_retrieve_off ? SQL_RD_OFF : SQL_RD_ON;
}

SQLRETURN stmtattr_set_dbc_default(msdrv_dbc* dbc, int32_t attr, void* value) {
  // Stores a connection-level default applied to statements created later. Only
  // SQL_ATTR_MAX_LENGTH and SQL_ATTR_RETRIEVE_DATA are kept; any other attr returns SQL_SUCCESS
  // with nothing stored.
  const SQLULEN v = static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value));
  if (attr == SQL_ATTR_MAX_LENGTH) {
    // As in count_value, a value above INT32_MAX is stored as INT32_MAX with 01S02 on the
    // connection.
    const bool capped = v > static_cast<SQLULEN>(INT32_MAX);
    dbc->ext.stmt_max_length = capped ? INT32_MAX : static_cast<int32_t>(v);
    if (!capped) return SQL_SUCCESS;
    push_error(MSDRV_HDBC, dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_01S02, -1, nullptr);
    return SQL_SUCCESS_WITH_INFO;
  }
  if (attr == SQL_ATTR_RETRIEVE_DATA) {
    if (v != SQL_RD_OFF && v != SQL_RD_ON) {
      push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY024, -1, nullptr);
      return SQL_ERROR;
    }
    dbc->ext.stmt_retrieve_off = v == SQL_RD_OFF ? 1 : 0;
  }
  return SQL_SUCCESS;
}

int32_t stmtattr_get_dbc_default(const msdrv_dbc* dbc, int32_t attr, SQLULEN* value) {
  // Returns 1 for the two kept attributes and 0 for any other, leaving *value untouched in that
  // case.
  if (attr == SQL_ATTR_MAX_LENGTH)
    *value = static_cast<SQLULEN>(dbc->ext.stmt_max_length);
  else if (attr == SQL_ATTR_RETRIEVE_DATA)
    *value = dbc->ext.stmt_retrieve_off ? SQL_RD_OFF : SQL_RD_ON;
  else
    return 0;
  return 1;
}

// The length argument is ignored: an integer arrives in the pointer itself and a pointer is kept
// as given.
SQLRETURN msdrv_set_stmtattr(msdrv_stmt* stmt, int32_t attr, void* value, int32_t length) {
  (void)length;
  msdrv_trace_scope trace(stmt, "msdrv_set_stmtattr");
  // iv and uv are both taken from the pointer's bits: iv as the sign-preserving low 32 bits, uv as
  // the whole value.
  attr_call c{stmt,
              attr,
              value,
              static_cast<int32_t>(reinterpret_cast<intptr_t>(value)),
              static_cast<SQLULEN>(reinterpret_cast<uintptr_t>(value)),
              0,
              nullptr};
  SQLRETURN rc;
  const attr_row* row = id_table_find(kAttrs, attr);
  // Checks run in order: the statement's state, then an unknown id (HY092), then the integer range
  // (HY024), and only then the row's setter.
  if (!msdrv_stmt_may_run(stmt, MSDRV_CALL_SET_STMT_ATTR))
    rc = SQL_ERROR;
  else if (!row)
    rc = post(stmt, SQL_ERROR, MSDRV_E_HY092);
  else if (!integer_fits(row, value))
    rc = post(stmt, SQL_ERROR, MSDRV_E_HY024);
  else
    rc = row->set(&c);
  return trace.exit(rc);
}

SQLRETURN msdrv_get_stmtattr(msdrv_stmt* stmt, int32_t attr, void* value, int32_t buflen, SQLINTEGER* lenout) {
  msdrv_trace_scope trace(stmt, "msdrv_get_stmtattr");
  MSDRV_TRACE(stmt, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "SIZE=%ld\n", buflen);
  // Gets leave iv and uv at 0; a getter writes into value using buflen and lenout.
  attr_call c{stmt, attr, value, 0, 0, buflen, lenout};
  SQLRETURN rc;
  const attr_row* row = id_table_find(kAttrs, attr);
  // A statement that refuses SQLGetStmtAttr in its current state posts HY010 before the buffer or
  // the id is checked.
  if (msdrv_stmt_refusal(stmt, MSDRV_CALL_GET_STMT_ATTR)) {
    MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "ERROR NEED DATA\n");
    rc = post(stmt, SQL_ERROR, MSDRV_E_HY010);
  } else if (!value) {
    rc = post(stmt, SQL_ERROR, MSDRV_E_01000);
  } else if (!row) {
    // An id missing from kAttrs posts HY092 and writes nothing to the buffer.
    rc = post(stmt, SQL_ERROR, MSDRV_E_HY092);
  } else {
    rc = row->get(&c);
  }
  return trace.exit(rc);
}
