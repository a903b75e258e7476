/* The statement's action as a prepare reply gives it: what the diagnostics report as the
 * dynamic function, and whether the statement's cursor may update. */
#include "diag.h"
#include "execute.h"
#include "records.h"
#include "svcodes.h"
#include "trace.h"

int32_t msdrv_set_diagnostic_func(msdrv_stmt* stmt, int32_t action, int32_t update) {
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_ENTRY, "[msdrv_set_diagnostic_func]\n");
  if (action == -2) action = 0;
  if (!stmt || !stmt->diag) {
    MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_EXIT, "[msdrv_set_diagnostic_func]RETCODE=%d:%s\n", 0, "FAIL");
    return 0;
  }
  msdrv_diag_area* a = stmt->diag;
  stmt->last_rc = 0;
  a->dynfunc_code = msdrv_dynfunc_lookup(action, a->dynfunc, sizeof a->dynfunc);
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "SQLFUNC(%s:%d) SQLACT(%s:%d)\n", a->dynfunc,
              a->dynfunc_code, msdrv_sqla_name(action), action);
  stmt->exec.action = action;
  stmt->exec.updatable = update;
  if (action == SVACT_SELECT) {
    /* A select is updatable unless the cursor is read only; an updatable one locks. */
    stmt->exec.updatable = stmt->attr.concurrency != SQL_CONCUR_READ_ONLY ? 1 : update;
    if (stmt->exec.updatable && stmt->attr.concurrency == SQL_CONCUR_READ_ONLY)
      stmt->attr.concurrency = SQL_CONCUR_LOCK;
  }
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_EXIT, "[msdrv_set_diagnostic_func]RETCODE=%d:%s\n", 1, "SUCCESS");
  return 1;
}

int32_t msdrv_set_diagnostic_func_catalog(msdrv_stmt* stmt) {
  if (!stmt || !stmt->diag) return 0;
  msdrv_dynfunc_lookup(0, stmt->diag->dynfunc, sizeof stmt->diag->dynfunc);
  stmt->diag->dynfunc_code = SQL_DIAG_SELECT_CURSOR;
  return 1;
}
