/* The cursor side of a statement: SQLFetch, SQLFetchScroll and SQLExtendedFetch with the copy
 * into bound columns, SQLGetData, SQLGetTypeInfo's local result, and the paging of server
 * results into the fetch cache. Used by the fetch entries and by execute (which installs the
 * server pager on each new result). */
#pragma once

#include "codec_fetch.h"
#include "fetch_cache.h"
#include "fetch_sizes.h"
#include "diag_codes.h"
#include "records.h"

enum svreq_reply_end : int32_t; /* svreq_exchange.h */

/* Row status values this layer writes. */
constexpr uint16_t MSFETCH_ROW_SUCCESS = 0;
constexpr uint16_t MSFETCH_ROW_ERROR = 5;
constexpr uint16_t MSFETCH_ROW_SUCCESS_WITH_INFO = 6;

/* ------------------------------------------------------------------ fetch (fetch.cpp) */

SQLRETURN msdrv_fetch(msdrv_stmt* stmt);
SQLRETURN msdrv_fetchscroll(msdrv_stmt* stmt, int32_t orientation, SQLLEN offset);
/* SQLExtendedFetch: rows and status are written for this call only (and status by positioned
 * operations on its rowset); the statement's row status and rows-fetched attributes are left
 * alone. */
SQLRETURN msdrv_extfetch(msdrv_stmt* stmt, int32_t orientation, SQLLEN offset, SQLULEN* rows, SQLUSMALLINT* status);
/* Copies one row into the bound columns: row 0 the cache's current row, row r >= 1 the
 * rowset's row r into bound element r - 1. Column errors are posted per column. */
SQLRETURN process_binded_column(msdrv_stmt* stmt, int32_t row);
/* A rowset row (0: the current record) the server could not write: posts 22007 or 22003
 * naming the column, with the row number, and gives SQL_ERROR; SQL_SUCCESS for any other. */
SQLRETURN fetch_unreadable_row(msdrv_stmt* stmt, int32_t row);
/* Sets (absolute) or moves the current row; drops the SQLGetData states first. */
void msdrv_change_current_rowno(msdrv_stmt* stmt, int32_t absolute, int32_t value);
/* A C type's element size and the SQL_ATTR_MAX_LENGTH limit: fetch_sizes.h. */
/* Cuts a value of the column (data, *length bytes in hand; total the whole length of a long
 * value or NULL) to limit bytes: text before a character that would not fit whole. *length
 * and *total become the cut value's; a value within the limit is left alone. */
void fetch_cut_value(int32_t limit, int32_t sqltype, const char* data, int32_t* length, int32_t* total);
/* Bookmarks as the application holds them in column 0 and at SQL_ATTR_FETCH_BOOKMARK_PTR:
 * the platform's BOOKMARK, or four bytes (the record pointer) in a variable-length bookmark.
 * The element of a column-wise array of them, and the record pointer one names (0xffffffff
 * for a value wider than 32 bits, which names no row). The element follows column 0's
 * binding, which says how its buffer is laid out. */
SQLLEN fetch_bookmark_element(const msdrv_stmt* stmt);
uint32_t fetch_read_bookmark(const void* bookmark, bool variable);

/* ------------------------------------------------------------------ paging (fetch_page.cpp) */

/* The pager of server cursors, which the execute path hands the cache with each new result. */
const fmc_pager* fetch_server_pager(void);
/* Opens a new result in the statement's fetch cache with the server pager (msdrv_fmc_init),
 * with no column read by SQLGetData yet. */
SQLRETURN fetch_open_result(msdrv_stmt* stmt, const fmc_column* cols, int32_t count);
/* Request 4: up to count next records become the block. SQL_SUCCESS, SQL_NO_DATA at the end
 * of the result, SQL_ERROR after posting (a server error or time-out of the step included). */
SQLRETURN fmc_fetch_nextrecs(msdrv_stmt* stmt, int32_t count);
/* The rowset of an orientation: local results in order, a forward-only read-only server
 * cursor from fetch-next batches, other server cursors through request 5, counting the rows
 * they show (fetch_shown.h). offset: for a local result's SQL_FETCH_BOOKMARK the row number
 * with the bookmark added in; for a server cursor's, mark is the bookmark. *count: rows. */
SQLRETURN msdrv_fmc_fetch_scroll(msdrv_stmt* stmt, int32_t orientation, int32_t offset, uint32_t mark, int32_t* count);
/* A record the cursor deleted (a positioned or bulk delete): no row shows it from now on. */
void fetch_note_deleted(msdrv_stmt* stmt, uint32_t record);
/* Rows the statement added (SQL_ADD): the result's count grows by them. */
void fetch_note_added(msdrv_stmt* stmt, uint32_t rows);
/* Request 6, the pager's long_data. */
SQLRETURN fmc_get_bulktext(msdrv_stmt* stmt, const fmc_long_ask* ask, const uint8_t** data, int32_t* length);

/* ------------------------------------------------------------------ first batch ahead (fetch_ahead.cpp) */

/* The count of records the first fetch of the query about to run would ask for (request 4),
 * so that its request can go right behind the execute's; 0 where it may not: a result read a
 * row at a time (updatable, scrollable, sensitive or with long columns), whose server
 * position is the row shown. */
uint32_t fetch_ahead_count(const msdrv_stmt* stmt);
/* That request's reply, read right after the execute's reply was judged (got 1, reply and
 * length in the receive buffer; got 0: it could not be read, the session is out of step).
 * Kept for the first fetch when the execute opened a server result; otherwise dropped, its
 * rows never shown. What it says of the transaction is followed at once either way. */
void fetch_ahead_keep(msdrv_stmt* stmt, uint32_t count, int32_t got, const uint8_t* reply, int32_t length);
/* The kept reply, taken by the first fetch (fmc_fetch_nextrecs) in place of its exchange:
 * what svreq_exchange_decode would have given, d decoded, *owner the reply's buffer (NULL
 * when it could not be kept), *count what the request asked for. A reply that ended the
 * transaction posts 40001 now, and the cursor learns the rollback, as if it had come now. */
svreq_reply_end fetch_ahead_take(msdrv_stmt* stmt, uint32_t* count, codec_fetch_next_reply* d, uint8_t** owner,
                                 msdrv_errindex* index);

/* ------------------------------------------------------------------ SQLGetData (getdata.cpp) */

SQLRETURN msdrv_getdata(msdrv_stmt* stmt, int32_t column, int32_t ctype, void* target, SQLLEN buflen, SQLLEN* length);
/* Drops every column's read state and the buffers it owns. */
void getdata_free_state(msdrv_stmt* stmt);
/* The same for a row change: the states start over, their array is kept for the next row. */
void getdata_reset_state(msdrv_stmt* stmt);
