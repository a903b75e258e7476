/* Allocation and freeing of handles (alloc.cpp): the cores of SQLAllocHandle and
 * SQLFreeHandle and of their ODBC 2 forms, dropping a statement, and disconnecting. */
#pragma once

#include "records.h"

SQLRETURN msdrv_allocenv(void** out, int32_t odbc_version);
/* Frees an environment and every connection of it, unless a call runs on one of them
 * (HY010): 0 freed, -1 refused (nothing freed but connections already done), -2 freed but
 * the runtime's end failed. own: the caller's pins on env (see msdrv_claim). */
int32_t msdrv_freeenv(msdrv_env* env, uint32_t own);
SQLRETURN msdrv_allochandle(int32_t htype, void* input, void** out);
/* SQLFreeHandle's core. The caller holds a pin on h (msdrv_pin), which goes with the
 * record when it is freed and is given back here when it is not. */
SQLRETURN msdrv_freehandle(int32_t htype, void* h);
SQLRETURN msdrv_allocconnect(msdrv_env* env, void** out);
/* Frees a connection that no call but the caller's own pins (own) holds; else HY010. The
 * record is gone when the result is SQL_SUCCESS; the caller's pins are its own to give back
 * otherwise. */
SQLRETURN msdrv_freeconnect(msdrv_dbc* dbc, int32_t caller_holds_lock, uint32_t own);
/* SQLFreeStmt(SQL_DROP): clears and drops the statement under its lock, then frees the
 * record; the statement is gone unless the result is SQL_ERROR. The caller's one pin on it
 * goes with the record or is given back; another call on it is refused with HY010. */
SQLRETURN msdrv_drop_stmt(msdrv_stmt* stmt);
/* SQLDisconnect's core: msdrv_disconnect, then, once the session is gone, the explicit
 * descriptors the application allocated on the connection. From the entry (internal 0) it
 * takes the connection's lock and clears its diagnostics itself, and refuses (HY010) while
 * another call runs on the connection or on a statement or descriptor of it; internal 1:
 * the caller has claimed the connection and holds its lock. */
SQLRETURN msdrv_disconnect_dbc(msdrv_dbc* dbc, int32_t internal);
