/* Statement records (stmt.cpp): allocation with the statement's defaults and the
 * free-statement operations. */
#pragma once

#include "records.h"

SQLRETURN msdrv_allocstmt(msdrv_dbc* dbc, void** out);
int32_t msdrv_init_stmt(msdrv_stmt* stmt);
SQLRETURN msdrv_freestmt(msdrv_stmt* stmt, int32_t option, int32_t close_cursor);
