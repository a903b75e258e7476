/* Function sequence (sequence.cpp): whether a statement call may run in the statement's
 * present state, answered from one table of the states each call refuses. A call refused
 * for the order of calls gets HY010, one refused for its cursor 24000. The statement cores
 * ask here rather than testing the fields themselves. */
#pragma once

#include <stdint.h>

#include "diag_codes.h"
#include "records.h"
#include "stmt_state.h"

/* The statement calls the table answers for. */
enum msdrv_call : int32_t {
  MSDRV_CALL_PREPARE,
  MSDRV_CALL_EXECUTE,
  MSDRV_CALL_EXECDIRECT,
  MSDRV_CALL_EXECUTE_ROW, /* sending one row of an execution (SQLExecute, SQLExecDirect) */
  MSDRV_CALL_NUMPARAMS,
  MSDRV_CALL_DESCRIBEPARAM,
  MSDRV_CALL_DESCRIBECOL,
  MSDRV_CALL_COLATTRIBUTE,
  MSDRV_CALL_NUMRESULTCOLS,
  MSDRV_CALL_ROWCOUNT,
  MSDRV_CALL_MORERESULTS,
  MSDRV_CALL_FETCH,
  MSDRV_CALL_FETCHSCROLL,
  MSDRV_CALL_EXTENDEDFETCH,
  MSDRV_CALL_SETPOS,
  MSDRV_CALL_BULK,
  MSDRV_CALL_PUTDATA,
  MSDRV_CALL_PARAMDATA,
  MSDRV_CALL_CANCEL,
  MSDRV_CALL_SET_CURSOR_NAME,
  MSDRV_CALL_GET_CURSOR_NAME,
  MSDRV_CALL_SET_STMT_ATTR,
  MSDRV_CALL_GET_STMT_ATTR,
  MSDRV_CALL_BINDCOL,
  MSDRV_CALL_BINDPARAMETER,
  MSDRV_CALL_SET_DESC, /* SQLSetDescField, SQLSetDescRec on a descriptor of the statement */
  MSDRV_CALL_CATALOG,
  MSDRV_CALL_TYPEINFO,
  MSDRV_CALL_FREESTMT,
  MSDRV_CALL_CLOSECURSOR,
  MSDRV_CALL_GETDATA,
  MSDRV_CALL_SET_CURSOR_ATTR, /* SQL_ATTR_CURSOR_TYPE, SQL_ATTR_CONCURRENCY: they shape the next cursor */
  MSDRV_CALL_COUNT
};

/* The states a call may be refused in, one bit each; a statement may be in several. */
/* An execution waits for data at execution; the positioned or bulk operation SQLParamData
 * resumes is not refused for it. */
constexpr uint32_t MSDRV_SEQ_NEED_DATA = 1u << 0;
/* No execution waits for data. */
constexpr uint32_t MSDRV_SEQ_NO_DATA_WAIT = 1u << 1;
/* No parameter is named for its data. */
constexpr uint32_t MSDRV_SEQ_NO_PARAM_NAMED = 1u << 2;
/* The parameter named for its data has had no piece yet. */
constexpr uint32_t MSDRV_SEQ_NOTHING_PUT = 1u << 3;
/* An execution sent awaits its reply. */
constexpr uint32_t MSDRV_SEQ_AWAITING_REPLY = 1u << 4;
/* Nothing prepared or executed. */
constexpr uint32_t MSDRV_SEQ_UNPREPARED = 1u << 5;
/* The statement holds no text. */
constexpr uint32_t MSDRV_SEQ_NO_TEXT = 1u << 6;
/* Neither prepared nor executed: unprepared, or awaiting a reply. */
constexpr uint32_t MSDRV_SEQ_NOT_PREPARED = 1u << 7;
/* Not prepared, and no cursor open either. */
constexpr uint32_t MSDRV_SEQ_NOTHING_DESCRIBED = 1u << 8;
/* The statement has nothing on the server to execute: its result is the driver's. */
constexpr uint32_t MSDRV_SEQ_NO_SERVER_STMT = 1u << 9;
/* The result is not one of a server query that ran (positioned operations act on none else). */
constexpr uint32_t MSDRV_SEQ_LOCAL_RESULT = 1u << 10;
/* The rowset was fetched by SQLFetch or SQLFetchScroll. */
constexpr uint32_t MSDRV_SEQ_FETCHED = 1u << 11;
/* The rowset was fetched by SQLExtendedFetch. */
constexpr uint32_t MSDRV_SEQ_EXT_FETCHED = 1u << 12;
/* The cursor states (24000). A cursor is open. */
constexpr uint32_t MSDRV_SEQ_CURSOR_OPEN = 1u << 13;
/* No cursor is open. */
constexpr uint32_t MSDRV_SEQ_CURSOR_CLOSED = 1u << 14;
/* No rows of a result are held (SQLFetch goes on for a procedure call without a result). */
constexpr uint32_t MSDRV_SEQ_NO_ROWS = 1u << 15;
/* No row is current: the rowset holds none, or the last fetch ran past the end. */
constexpr uint32_t MSDRV_SEQ_NO_CURRENT_ROW = 1u << 16;
constexpr uint32_t MSDRV_SEQ_CURSOR =
    MSDRV_SEQ_CURSOR_OPEN | MSDRV_SEQ_CURSOR_CLOSED | MSDRV_SEQ_NO_ROWS | MSDRV_SEQ_NO_CURRENT_ROW;
/* The order-of-calls states (HY010). A core names the cursor states it asks for at the point
 * of its order of checks where it tests its cursor; where both kinds are asked at once, the
 * order of calls is refused first. */
constexpr uint32_t MSDRV_SEQ_ALL = ~MSDRV_SEQ_CURSOR;

/* The states call refuses (its row of the table). */
uint32_t msdrv_call_refuses(msdrv_call call);
/* The states of those call refuses that s is in, limited to states (a core that checks its
 * states at more than one point in its order of checks names the ones of each point); 0
 * when the call may run. Posts nothing. */
uint32_t msdrv_stmt_refusal(const msdrv_stmt* s, msdrv_call call, uint32_t states = MSDRV_SEQ_ALL);
/* msdrv_stmt_refusal(s, MSDRV_CALL_GETDATA, MSDRV_SEQ_CURSOR), asked on every SQLGetData. */
uint32_t msdrv_getdata_refusal(const msdrv_stmt* s);
/* msdrv_stmt_refusal(s, MSDRV_CALL_FETCH, MSDRV_SEQ_NEED_DATA | MSDRV_SEQ_EXT_FETCHED |
 * MSDRV_SEQ_NO_ROWS), asked once on every SQLFetch: the core tells the three apart at the
 * points of its order of checks. */
uint32_t msdrv_fetch_refusal(const msdrv_stmt* s);
/* The error index a refusal posts: HY010 when it holds an order-of-calls state, else 24000;
 * MSDRV_E_NONE for none. */
msdrv_errindex msdrv_refusal_index(uint32_t refusal);
/* true when call may run on s; false after posting the refusal's SQLSTATE on s. */
bool msdrv_stmt_may_run(msdrv_stmt* s, msdrv_call call, uint32_t states = MSDRV_SEQ_ALL);

/* ------------------------------------------------------------------ the states the table reads */

/* A result the driver built: a catalog function's. */
inline bool msdrv_result_is_catalog(msdrv_result_kind k) {
  switch (k) {
    case msdrv_result_kind::columns:
    case msdrv_result_kind::tables:
    case msdrv_result_kind::tableprivs:
    case msdrv_result_kind::proccolumns:
    case msdrv_result_kind::procedures:
    case msdrv_result_kind::primarykeys:
    case msdrv_result_kind::foreignkeys:
    case msdrv_result_kind::colprivs:
    case msdrv_result_kind::specialcolumns:
    case msdrv_result_kind::statistics:
    case msdrv_result_kind::catalogs:
    case msdrv_result_kind::schemas:
    case msdrv_result_kind::tabletypes:
      return true;
    default:
      return false;
  }
}
/* A result a fetch may read: a query, a procedure call, a catalog result or type
 * information. */
inline bool msdrv_result_readable(msdrv_result_kind k) {
  return k == msdrv_result_kind::query || k == msdrv_result_kind::proc_call || msdrv_result_is_catalog(k) ||
         k == msdrv_result_kind::typeinfo;
}
/* A result positioned and bulk operations cannot act on: a procedure's, one the driver
 * built, or a prepared query that has not run. */
inline bool msdrv_result_local_or_unexecuted(msdrv_result_kind k) {
  return k == msdrv_result_kind::prepared_query || k == msdrv_result_kind::proc_call || msdrv_result_is_catalog(k) ||
         k == msdrv_result_kind::typeinfo;
}
/* Whether SQLParamData is running again the waiting positioned operation of kind. */
inline bool pos_dae_resuming(const msdrv_stmt* stmt, mspos_dae_kind kind) {
  return stmt->pos.dae && stmt->pos.dae->resuming && stmt->pos.dae->kind == kind;
}
