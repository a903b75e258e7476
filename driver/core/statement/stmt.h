/* Statement records (stmt.cpp): allocation with the statement's defaults and the
 * free-statement operations (SQLMoreResults closes a cursor as they do). */
#pragma once

#include "records.h"

SQLRETURN msdrv_allocstmt(msdrv_dbc* dbc, void** out);
/* The defaults of a new statement, its mutex and diagnostics; false when they cannot be had. */
[[nodiscard]] bool msdrv_init_stmt(msdrv_stmt* stmt);
SQLRETURN msdrv_freestmt(msdrv_stmt* stmt, int32_t option, int32_t close_cursor);
/* Closes the statement's server cursor when the server rolled back its transaction since it
 * opened (the server closed the result then; SQL_CB_CLOSE): the entries that read or change
 * through a cursor call it first, under the statement's lock. */
void msdrv_stmt_close_lost_cursor(msdrv_stmt* stmt);
/* SQLMoreResults: a statement has one result, so there is none to follow; an open cursor
 * is closed as SQL_CLOSE does. */
SQLRETURN msdrv_moreresults(msdrv_stmt* stmt);
