/* Statement attributes (stmtattr.cpp): the cores of SQLSetStmtAttr and SQLGetStmtAttr, a new
 * statement's defaults, and the ODBC 2 statement options a connection keeps. Used by the
 * entries, the statement handle cores and SQLExtendedFetch (its rowset pointers). */
#pragma once

#include "records.h"

SQLRETURN msdrv_set_stmtattr(msdrv_stmt* stmt, int32_t attr, void* value, int32_t length);
SQLRETURN msdrv_get_stmtattr(msdrv_stmt* stmt, int32_t attr, void* value, int32_t buflen, SQLINTEGER* lenout);
/* The id when it is a statement attribute, else -1. */
int32_t stmtattr_lookup(int32_t id);
#if KVN_DRIVER_TRACE
const char* stmtattr_name(int32_t id);
#endif
/* The current row number of the statement (SQL_ATTR_ROW_NUMBER); msdrv_get_current_rowno
 * is the same under the name the fetch layer had for it. */
int32_t stmtattr_current_row(msdrv_stmt* stmt);
int32_t msdrv_get_current_rowno(msdrv_stmt* stmt);
/* A new statement's limits and defaults from its connection's max_rows and query_timeout,
 * and the statement options its connection keeps for later statements. */
void stmtattr_init_limits(msdrv_stmt* stmt);
/* An ODBC 2 statement option set on a connection: SQL_ATTR_MAX_LENGTH and
 * SQL_ATTR_RETRIEVE_DATA become the values later statements start with (SQL_SUCCESS for
 * any other attribute; a refusal or a capped value is posted on the connection). */
SQLRETURN stmtattr_set_dbc_default(msdrv_dbc* dbc, int32_t attr, void* value);
/* The value such an option of the connection holds: 1, or 0 for another attribute. */
int32_t stmtattr_get_dbc_default(const msdrv_dbc* dbc, int32_t attr, SQLULEN* value);
