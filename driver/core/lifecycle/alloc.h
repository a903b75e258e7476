/* Allocation and freeing of handles (alloc.cpp): the cores of SQLAllocHandle and
 * SQLFreeHandle and of their ODBC 2 forms, dropping a statement, and disconnecting. */
#pragma once

#include "records.h"

SQLRETURN msdrv_allocenv(void** out, int32_t odbc_version);
int32_t msdrv_freeenv(msdrv_env* env);
SQLRETURN msdrv_allochandle(int32_t htype, void* input, void** out);
SQLRETURN msdrv_freehandle(int32_t htype, void* h);
SQLRETURN msdrv_allocconnect(msdrv_env* env, void** out);
SQLRETURN msdrv_freeconnect(msdrv_dbc* dbc, int32_t caller_holds_lock);
/* SQLFreeStmt(SQL_DROP): clears and drops the statement under its lock, then frees the
 * record; the statement is gone unless the result is SQL_ERROR. */
SQLRETURN msdrv_drop_stmt(msdrv_stmt* stmt);
/* SQLDisconnect's core: msdrv_disconnect, then, once the session is gone, the explicit
 * descriptors the application allocated on the connection. */
SQLRETURN msdrv_disconnect_dbc(msdrv_dbc* dbc, int32_t internal);
