/* Positioned and bulk operations: SQLSetPos (setpos.cpp), SQLBulkOperations (bulk.cpp),
 * SQLCancel (cancel.cpp), and the data at execution both operations take through
 * SQLParamData and SQLPutData (setpos_dae.cpp). Used by the entries (api/position_entries.cpp),
 * data at execution (dataexec.cpp) and the statement handle cores (close and drop). */
#pragma once

#include <type_traits>

#include "records.h"

/* Row status values the operations write. */
constexpr uint16_t MSPOS_ROW_SUCCESS = 0, MSPOS_ROW_DELETED = 1, MSPOS_ROW_UPDATED = 2, MSPOS_ROW_NOROW = 3,
                   MSPOS_ROW_ADDED = 4, MSPOS_ROW_ERROR = 5;

SQLRETURN msdrv_setpos(msdrv_stmt* stmt, int32_t row, int32_t operation, int32_t lock);
SQLRETURN msdrv_bulkoperations(msdrv_stmt* stmt, int32_t operation);
SQLRETURN msdrv_cancelstmt(msdrv_stmt* stmt);
/* Asks the server to cancel the statement's execution (request 12); its failures are
 * warnings. The connection's lock is held. */
SQLRETURN pos_send_cancel(msdrv_stmt* stmt);

/* ------------------------------------------------------------------ shared by setpos and bulk */

/* 1 while an operation waits for data at execution. */
int32_t pos_dae_pending(const msdrv_stmt* stmt);
/* Forgets a pending operation and its pieces (cancel, close, drop). */
void pos_dae_free(msdrv_stmt* stmt);
/* SQLParamData and SQLPutData while pos_dae_pending. */
SQLRETURN pos_paramdata(msdrv_stmt* stmt, void** value);
SQLRETURN pos_putdata(msdrv_stmt* stmt, const void* data, SQLLEN length);
/* Whether the row operation array (SQL_ATTR_ROW_OPERATION_PTR) marks rowset row (1-based)
 * SQL_ROW_IGNORE. */
bool pos_row_ignored(const msdrv_stmt* stmt, int32_t row);
/* The first bound column of rows first..last (rows marked ignored left out when asked)
 * whose value comes at execution and has not been put: 1 with *row and *column, else 0. */
int32_t pos_missing_value(msdrv_stmt* stmt, int32_t first, int32_t last, bool skip_ignored, int32_t* row,
                          int32_t* column);
/* Records an operation as waiting for the value of (row, column); SQL_NEED_DATA, or
 * SQL_ERROR (HY001 posted). */
SQLRETURN pos_wait_for_data(msdrv_stmt* stmt, mspos_dae_kind kind, int32_t operation, int32_t row, int32_t lock,
                            int32_t value_row, int32_t value_column);
/* The bound columns (1..result columns) that carry values: their number, list in cols
 * (heap, mssp_free; NULL when none). -1 without memory. */
int32_t pos_value_columns(msdrv_stmt* stmt, uint32_t** cols);
/* Appends the values of bound rows first..last (1-based) for the listed columns to the
 * session body. SQL_SUCCESS, SQL_SUCCESS_WITH_INFO after a warning, or SQL_ERROR after
 * posting (the rows after it are not written). */
SQLRETURN pos_put_rows(msdrv_stmt* stmt, int32_t first, int32_t last, const uint32_t* cols, int32_t ncols);
/* The application's bookmark of bound row (1-based): 1, or 0 when column 0 is not bound. */
int32_t pos_get_bookmark(msdrv_stmt* stmt, int32_t row, uint32_t* bookmark);
/* Installs records of a rowset refresh or bulk fetch as the block, row i showing record i,
 * and refills the bound rows; row statuses from the record states. A reply of other than
 * expected records is refused: more would be written past the application's bound arrays. */
SQLRETURN pos_install_rows(msdrv_stmt* stmt, const uint8_t* records, int32_t length, int32_t expected, int32_t* rows);
/* A server refusal: HY000 with the server's text. */
SQLRETURN pos_post_server(msdrv_stmt* stmt, uint16_t server_error, const char* message);

/* What one row's change came to, for pos_change_rows. */
struct pos_row_done {
  bool changed; /* the server changed the row */
  bool broken;  /* the exchange failed: no further row can be sent */
};
/* One row's change: its request, sent and read, and what it posts; *warned set on a warning. */
typedef pos_row_done (*pos_row_fn)(msdrv_stmt* stmt, int32_t row, void* context, bool* warned);
/* The one per-row loop of the changes of SQLSetPos (update, delete, add) and SQLBulkOperations
 * (add, update and delete by bookmark): rows first..last, one request each (change), so that
 * each row's status tells what the server did with it: done_status, or SQL_ROW_ERROR with the
 * row's diagnostics carrying its number. With whole_rowset the statuses are cleared first and
 * rows marked SQL_ROW_IGNORE are not sent (SQL_ROW_NOROW). After a broken exchange the rows
 * left are SQL_ROW_ERROR unsent. Sets the row count to the rows changed. SQL_SUCCESS when every
 * row tried changed (or none was tried), SQL_SUCCESS_WITH_INFO when some did or a warning came,
 * SQL_ERROR when none did or the exchange broke. */
SQLRETURN pos_change_each_row(msdrv_stmt* stmt, int32_t first, int32_t last, bool whole_rowset, uint16_t done_status,
                              pos_row_fn change, void* context);
template <typename Change>
SQLRETURN pos_change_rows(msdrv_stmt* stmt, int32_t first, int32_t last, bool whole_rowset, uint16_t done_status,
                          Change&& change) {
  using F = std::remove_reference_t<Change>;
  return pos_change_each_row(
      stmt, first, last, whole_rowset, done_status,
      [](msdrv_stmt* s, int32_t row, void* c, bool* warned) { return (*static_cast<F*>(c))(s, row, warned); }, &change);
}
