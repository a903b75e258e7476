/* Exported entries of positioned and bulk operations and cancel: SQLSetPos,
 * SQLBulkOperations and SQLCancel, each the entry frame around its core in core/statement
 * (setpos.cpp, bulk.cpp, cancel.cpp). */
#include <stdint.h>

#include "position.h"
#include "frame.h"
#include "records.h"
#include "stmt.h"

namespace {

constexpr trace_arg_row kSetPosArgs[] = {{"HSTMT", TA_PTR},
                                         {"SQLSETPOSIROW", TA_CODE, TN_SETPOS_ROW},
                                         {"UWORD", TA_CODE, TN_SETPOS_OP},
                                         {"UWORD", TA_CODE, TN_LOCK}};
constexpr trace_arg_row kBulkArgs[] = {{"SQLHSTMT", TA_PTR}, {"SQLSMALLINT", TA_CODE, TN_BULK}};
constexpr trace_arg_row kCancelArgs[] = {{"HSTMT", TA_PTR}};

msdrv_stmt* stmt_of(SQLHSTMT h) { return static_cast<msdrv_stmt*>(h); }

/* A row past what 32 bits hold is past every rowset; the x86 row number is narrower and
 * always fits. */
template <typename Row>
int32_t row_number(Row row) {
  if constexpr (sizeof(Row) >= sizeof(int32_t))
    return row > static_cast<Row>(INT32_MAX) ? INT32_MAX : static_cast<int32_t>(row);
  else
    return static_cast<int32_t>(row);
}

}  // namespace

MSDRV_EXPORT SQLRETURN SQL_API SQLSetPos(SQLHSTMT StatementHandle, SQLSETPOSIROW RowNumber, SQLUSMALLINT Operation,
                                         SQLUSMALLINT LockType) {
  return msdrv_entry(
      "SQLSetPos", MSDRV_HSTMT, StatementHandle, 0u,
      [&] {
        const int32_t row = row_number(RowNumber);
        msdrv_stmt_close_lost_cursor(stmt_of(StatementHandle));
        return msdrv_setpos(stmt_of(StatementHandle), row, Operation, LockType);
      },
      [&] { msdrv_trace_args(StatementHandle, kSetPosArgs, StatementHandle, RowNumber, Operation, LockType); });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLBulkOperations(SQLHSTMT StatementHandle, SQLSMALLINT Operation) {
  return msdrv_entry(
      "SQLBulkOperations", MSDRV_HSTMT, StatementHandle, 0u,
      [&] {
        msdrv_stmt_close_lost_cursor(stmt_of(StatementHandle));
        return msdrv_bulkoperations(stmt_of(StatementHandle), Operation);
      },
      [&] { msdrv_trace_args(StatementHandle, kBulkArgs, StatementHandle, Operation); });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLCancel(SQLHSTMT StatementHandle) {
  /* A fetch running on another thread holds the statement: it is told to stop before the
   * cancel waits for it (it reads the word between its requests). */
  const SQLRETURN marked = msdrv_entry("SQLCancel", MSDRV_HSTMT, StatementHandle,
                                       FRAME_NO_LOCK | FRAME_NO_CLEAR | FRAME_NO_TRACE | FRAME_NO_PROLOG, [&] {
                                         msdrv_shared_set(stmt_of(StatementHandle)->fetch.cancel_asked, 1);
                                         return SQL_SUCCESS;
                                       });
  if (marked == SQL_INVALID_HANDLE) return marked;
  return msdrv_entry(
      /* The core clears the diagnostics only when the cancel acts: a cancel from another
       * thread must not wipe what the execution it waited for has posted. */
      "SQLCancel", MSDRV_HSTMT, StatementHandle, FRAME_NO_CLEAR,
      [&] { return msdrv_cancelstmt(stmt_of(StatementHandle)); },
      [&] { msdrv_trace_args(StatementHandle, kCancelArgs, StatementHandle); });
}
