/* Disconnect: SQLDisconnect's core and the forced disconnect of an environment being freed.
 * Called with the connection handle locked, and by a connect whose catalog cannot be entered. */
#pragma once

#include "records.h"

/* internal 1: the environment is being freed (its handle is not locked, and an open
 * transaction does not refuse). */
SQLRETURN msdrv_disconnect(msdrv_dbc* dbc, int32_t internal);
