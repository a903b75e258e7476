/* Browse-connect: SQLBrowseConnect's core. Called by the entries with the connection locked;
 * the attribute set carries the dialogue from call to call, and SQLDisconnect ends it
 * (msdrv_end_browse in dconn.h). */
#pragma once

#include "records.h"

SQLRETURN msdrv_browseconnect(msdrv_dbc* dbc, const char* in, int32_t in_len, char* out, int32_t out_size,
                              int32_t* out_len);
