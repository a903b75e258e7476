/* Statement handles: allocation with the statement's defaults, and the free-statement
 * operations (close, drop, unbind, reset parameters). The statement engine fills in what a
 * statement holds; this file only makes, links and unmakes the record. */
#include <string.h>

#include "bind.h"
#include "fetch.h"
#include "desc.h"
#include "execute.h"
#include "kvn/mssp.h"
#include "diag.h"
#include "locks.h"
#include "records.h"
#include "sequence.h"
#include "slots.h"
#include "stmtattr.h"
#include "trace.h"
#include "position.h"
#include "stmt.h"
#include "stmt_state.h"

namespace {

constexpr uint32_t kLiteralBufferSize = 64;

void stmt_close_cursor(msdrv_stmt* stmt, int32_t from_drop) {
  if (from_drop) stmt->fetch.bulk_text = 0;
  if (!from_drop && msdrv_has_server_stmt(stmt->exec.server_id)) stmt->exec.state = msdrv_exec_state::prepared;
  stmt->exec.updatable = 0;
  stmt->fetch.last_result = 0;
  /* The asynchronous mode is the application's attribute: it outlives the cursor, so that
   * every later execution of the statement polls too. */
  stmt->cursor.state = MSDRV_CURSOR_CLOSED;
  stmt->exec.pos_counted = 0;
  stmt->exec.last_action = msdrv_result_kind::none;
  stmt->fetch.last_kind = msfetch_kind::none;
  stmt->fetch.rowset = 0;
  stmt->pos.pending = -1;
  pos_dae_free(stmt);
  stmt->fetch.current_row = 0;
  stmt->pos.active = 0;
  stmt->fetch.result_rows = 0;
  getdata_free_state(stmt);
  msdrv_fmc_free(stmt);
}

}  // namespace

void msdrv_stmt_close_lost_cursor(msdrv_stmt* stmt) {
  if (!stmt || stmt->cursor.state != MSDRV_CURSOR_SERVER || !stmt->dbc) return;
  if (stmt->cursor.txn_lost != msdrv_txn_lost(stmt->dbc)) stmt_close_cursor(stmt, 0);
}

namespace {

/* Unlinks a statement and frees what it owns, not the record. */
void drop_stmt(msdrv_dbc* dbc, msdrv_stmt* stmt) {
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "[drop_stmt]\n");
  msdrv_thread_lock_list(dbc);
  for (msdrv_stmt** p = &dbc->first_stmt; *p; p = &(*p)->next)
    if (*p == stmt) {
      *p = stmt->next;
      break;
    }
  msdrv_thread_unlock_list(dbc);
  pos_dae_free(stmt);
  msdrv_stmt_free_descriptors(stmt);
  mssp_free(stmt->exec.sql_text);
  stmt->exec.sql_text = nullptr;
  mssp_free(stmt->exec.param_desc);
  stmt->exec.param_desc = nullptr;
  stmt->cursor.name[0] = 0;
  stmt->exec.stmt_name[0] = 0;
  stmt->exec.server_id = MSDRV_SERVER_ID_NONE;
  mssp_free(stmt->exec.literal_buf);
  stmt->exec.literal_buf = nullptr;
  stmt->exec.literal_size = 0;
  mshdl_free_buffers(MSDRV_HSTMT, stmt, 1);
  msdrv_free_diagnostic(MSDRV_HSTMT, stmt, 1);
}

}  // namespace

bool msdrv_init_stmt(msdrv_stmt* stmt) {
  stmt->tag = MSDRV_TAG_STMT;
  if (!msdrv_thread_init_mutex(stmt)) return false;
  if (!msdrv_init_diagnostic(MSDRV_HSTMT, stmt, 0)) {
    msdrv_thread_destroy_mutex(stmt);
    return false;
  }
  stmt->exec.last_action = msdrv_result_kind::none;
  stmt->exec.action = -1;
  stmt->fetch.last_kind = msfetch_kind::none;
  stmt->fetch.last_orientation = -1;
  stmt->exec.server_id = MSDRV_SERVER_ID_NONE;
  stmt->attr.concurrency = SQL_CONCUR_READ_ONLY;
  stmt->attr.enable_auto_ipd = stmt->dbc ? stmt->dbc->auto_ipd : 1;
  stmt->attr.paramset_size = 1;
  stmt->attr.row_array_size = 1;
  stmt->attr.rowset_size = 1;
  stmt->attr.simulate_cursor = SQL_SC_UNIQUE;
  stmt->exec.param_count = -1;
  stmt->bind.highest_col = -1;
  stmt->pos.pending = -1;
  stmtattr_init_limits(stmt);
  stmt->exec.literal_buf = static_cast<uint8_t*>(mssp_get(kLiteralBufferSize));
  if (!stmt->exec.literal_buf) {
    msdrv_free_diagnostic(MSDRV_HSTMT, stmt, 1);
    msdrv_thread_destroy_mutex(stmt);
    return false;
  }
  stmt->exec.literal_size = kLiteralBufferSize;
  return true;
}

SQLRETURN msdrv_allocstmt(msdrv_dbc* dbc, void** out) {
  msdrv_trace_scope trace(dbc, "msdrv_allocstmt");
  SQLRETURN rc = SQL_ERROR;
  if (!out) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY009, -1, nullptr);
  } else if (!dbc->session) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08003, -1, nullptr);
  } else {
    msdrv_stmt* stmt = static_cast<msdrv_stmt*>(mssp_get(sizeof(msdrv_stmt)));
    if (stmt) memset(stmt, 0, sizeof *stmt);
    if (stmt) {
      stmt->dbc = dbc;
      stmt->next = nullptr;
      stmt->trace_level = dbc->trace_level;
    }
    if (!stmt || !msdrv_init_stmt(stmt)) {
      mssp_free(stmt);
      stmt = nullptr;
      push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
    } else {
      stmt->attr.async_enable = dbc->async_enable;
      rc = msdrv_stmt_alloc_descriptors(stmt);
    }
    if (stmt && rc == SQL_SUCCESS && !msdrv_registry_add(stmt)) {
      msdrv_stmt_free_descriptors(stmt);
      push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
      rc = SQL_ERROR;
    }
    if (stmt && rc != SQL_SUCCESS) {
      /* Without its descriptors the statement is not handed out. */
      mssp_free(stmt->exec.literal_buf);
      msdrv_free_diagnostic(MSDRV_HSTMT, stmt, 1);
      msdrv_thread_destroy_mutex(stmt);
      stmt->tag = 0;
      mssp_free(stmt);
    } else if (stmt && rc == SQL_SUCCESS) {
      msdrv_thread_lock_list(dbc);
      stmt->next = dbc->first_stmt;
      dbc->first_stmt = stmt;
      msdrv_thread_unlock_list(dbc);
      *out = stmt;
      rc = SQL_SUCCESS;
    }
  }
  return trace.exit(rc);
}

SQLRETURN msdrv_freestmt(msdrv_stmt* stmt, int32_t option, int32_t close_cursor) {
  if (msdrv_tag(stmt) != MSDRV_TAG_STMT) return SQL_INVALID_HANDLE;
  msdrv_dbc* dbc = stmt->dbc;
  msdrv_trace_scope trace(dbc, "msdrv_freestmt");
  /* Unbinding changes a shared descriptor's records and a drop repoints the descriptors the
   * statement used: their locks before the connection's (the order of locks.h). */
  msdrv_stmt_descs shared(stmt);
  msdrv_thread_lock_mutex(dbc);
  SQLRETURN rc = SQL_SUCCESS;
  if (!msdrv_stmt_may_run(stmt, MSDRV_CALL_FREESTMT)) {
    rc = SQL_ERROR;
  } else if (option == SQL_DROP && stmt->exec.state == msdrv_exec_state::async_wait) {
    /* An asynchronous execution's reply is still to come on the session: the statement
     * stays until it has been polled to its end or canceled. */
    rc = post(stmt, SQL_ERROR, MSDRV_E_HY010);
  } else {
    switch (option) {
      case SQL_CLOSE:
        MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "[SQL_CLOSE]\n");
        if (close_cursor && !msdrv_stmt_may_run(stmt, MSDRV_CALL_CLOSECURSOR, MSDRV_SEQ_CURSOR_CLOSED)) {
          rc = SQL_ERROR;
        } else {
          /* The server closes its result too (with the next request when the result has
           * ended there); the prepared statement stays. */
          rc = exec_defer_close(stmt) ? SQL_SUCCESS : exec_free_server_stmt(stmt, 0);
          stmt_close_cursor(stmt, 0);
          if (stmt->exec.state == msdrv_exec_state::async_wait || stmt->exec.state == msdrv_exec_state::executed)
            stmt->exec.state = msdrv_exec_state::prepared;
        }
        break;
      case SQL_DROP:
        MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "[SQL_DROP]\n");
        /* A failure to tell the server does not keep the handle alive. */
        exec_free_server_stmt(stmt, 1);
        stmt->exec.state = msdrv_exec_state::none;
        stmt_close_cursor(stmt, 1);
        drop_stmt(dbc, stmt);
        break;
      case SQL_UNBIND:
        MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "[SQL_UNBIND]\n");
        bind_unbind_columns(stmt);
        break;
      case SQL_RESET_PARAMS:
        MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "[SQL_RESET_PARAMS]\n");
        bind_reset_params(stmt);
        break;
      default:
        push_error(MSDRV_HSTMT, stmt, SQL_ERROR, MSDRV_E_HY092, -1, nullptr);
        rc = SQL_ERROR;
    }
  }
  msdrv_thread_unlock_mutex(dbc);
  return trace.exit(rc);
}

SQLRETURN msdrv_moreresults(msdrv_stmt* s) {
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_MORERESULTS)) return SQL_ERROR;
  /* A statement has one result: with none to follow, its cursor is closed as SQL_CLOSE does,
   * on the server too, so that the statement can run again (the Driver Manager takes it back
   * to its prepared state). */
  if (s->cursor.state != MSDRV_CURSOR_CLOSED) {
    const SQLRETURN rc = msdrv_freestmt(s, SQL_CLOSE, 0);
    if (rc == SQL_ERROR) return rc;
  }
  return SQL_NO_DATA;
}
