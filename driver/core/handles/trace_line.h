/* The trace's line printer (trace.cpp): the kinds of a line, msdrv_trace and its macro.
 * Apart from trace.h so that the locks, whose calls write trace lines, stay under the trace
 * module, which takes a connection's statement-list lock when its trace level changes. */
#pragma once

#include <stdint.h>

#include "records.h"

/* Kinds of a trace line. */
constexpr int32_t MSDRV_TRACE_ENTRY = 0;
constexpr int32_t MSDRV_TRACE_EXIT = 1;
constexpr int32_t MSDRV_TRACE_DETAIL = 2;

#if KVN_DRIVER_TRACE
/* Formats with the runtime's formatter (its 'l' is 32 bits, "ll" 64 bits). */
void msdrv_trace(const void* h, msdrv_trace_lvl level, int32_t kind, const char* fmt, ...);
#define MSDRV_TRACE(h, level, kind, ...) msdrv_trace((h), (level), (kind), __VA_ARGS__)
#else
#define MSDRV_TRACE(h, level, kind, ...) ((void)0)
#endif
