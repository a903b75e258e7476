/* Exported entries of positioned and bulk operations and cancel: SQLSetPos,
 * SQLBulkOperations and SQLCancel, each the entry frame around its core in core/statement
 * (setpos.cpp, bulk.cpp, cancel.cpp). */
#include <stdint.h>

#include "../core/statement/position.h"
#include "frame.h"

namespace {

#if KVN_DRIVER_TRACE
void trace_handle(void* h) { MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "HSTMT          : %p\n", h); }
void trace_int(void* h, const char* kind, long long v) {
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "%-15s: %lld\n", kind, v);
}
#else
void trace_handle(void*) {}
void trace_int(void*, const char*, long long) {}
#endif

msdrv_stmt* stmt_of(SQLHSTMT h) { return static_cast<msdrv_stmt*>(h); }

}  // namespace

MSDRV_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT StatementHandle, SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation,
                                         SQLUSMALLINT LockType) {
  return msdrv_entry(
      "SQLSetPos", MSDRV_HSTMT, StatementHandle, 0u,
      [&] {
        /* A row past what 32 bits hold is past every rowset. */
        const int32_t row = RowNumber > static_cast<SQLSETPOSIROW>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(RowNumber);
        return msdrv_setpos(stmt_of(StatementHandle), row, Operation, LockType);
      },
      [&] {
        trace_handle(StatementHandle);
        trace_int(StatementHandle, "SQLSETPOSIROW", static_cast<long long>(RowNumber));
        trace_int(StatementHandle, "SQLUSMALLINT", Operation);
        trace_int(StatementHandle, "SQLUSMALLINT", LockType);
      });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT StatementHandle, SQLSMALLINT Operation) {
  return msdrv_entry(
      "SQLBulkOperations", MSDRV_HSTMT, StatementHandle, 0u,
      [&] { return msdrv_bulkoperations(stmt_of(StatementHandle), Operation); },
      [&] {
        trace_handle(StatementHandle);
        trace_int(StatementHandle, "SQLSMALLINT", Operation);
      });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
  return msdrv_entry(
      /* The core clears the diagnostics only when the cancel acts: a cancel from another
       * thread must not wipe what the execution it waited for has posted. */
      "SQLCancel", MSDRV_HSTMT, StatementHandle, FRAME_NO_CLEAR,
      [&] { return msdrv_cancelstmt(stmt_of(StatementHandle)); },
      [&] { trace_handle(StatementHandle); });
}
