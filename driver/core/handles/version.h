/* The driver's version text (version.cpp), exported for the kit's tools and written into a
 * data source's attribute set. */
#pragma once

#include <stdint.h>

#include "kvn/base.h"

KVN_BEGIN_DECLS
/* The version text "10.20 r01" of release 1; buf must hold 24 bytes. */
KVN_API char* msdrv_verstr(char* buf, int32_t release);
KVN_END_DECLS
