/* The handles layer, gathered: the handle records (records.h), locks, diagnostics, wide
 * conversion slots, the trace and environment attributes, each declared in its own
 * module's header, and the exported version text (version.cpp). Private to the driver
 * library; applications see only the exported ODBC entries.
 * Return conventions of the handles, connection and statement layers: a core answering an
 * ODBC call returns SQLRETURN with its diagnostics posted; an internal helper returns 1 on
 * success and 0 after posting, unless its declaration says otherwise. The request layer's
 * conventions are in svreq.h and codec.h; docs/ARCHITECTURE.md has the whole picture. */
#pragma once

#include "records.h"
#include "locks.h"
#include "diag.h"
#include "slots.h"
#include "trace.h"
#include "envattr.h"

KVN_BEGIN_DECLS
/* The version text "10.20 r01" of release 1; buf must hold 24 bytes. */
KVN_API char* msdrv_verstr(char* buf, int32_t release);
KVN_END_DECLS
