/* Commit and rollback (transact.cpp): the cores of SQLEndTran and SQLTransact and the
 * exchange of one connection. The cores run without the entry's handle lock; each
 * connection is locked while its request is on the wire. */
#pragma once

#include "records.h"

/* SQL_HANDLE_ENV: every connected connection of the environment (25S01 on the environment
 * when one failed); SQL_HANDLE_DBC: the connection. */
SQLRETURN msdrv_endtran(int32_t htype, void* h, int32_t type);
/* The ODBC 2 form: env without dbc for every connection, else the connection. */
SQLRETURN msdrv_transact(msdrv_env* env, msdrv_dbc* dbc, int32_t type);
/* One connection: nothing is sent without an open transaction; open cursors are closed
 * before request 11. SQL_SUCCESS or SQL_ERROR. */
SQLRETURN transact_dbc(msdrv_dbc* dbc, int32_t type);
