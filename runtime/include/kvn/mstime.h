/* The runtime's clock: UTC and local time values shifted by the configurable offset
 * MSTIMEOFFSET (seconds, may be fractional or negative), calendar time, time arithmetic. */
#pragma once
#include "base.h"
#include "msos.h"

KVN_BEGIN_DECLS

/* The time value mstime_timeval is the OS layer's (msos.h), which reads the clock. */

/* Reads MSTIMEOFFSET (environment or environment file, then the init file). 1, or 0 with
 * 16540 (not a number) or 16541 (too large) replacing the stack. Unset, empty or 0: none. */
KVN_API int32_t mstime_init(void);
/* The current UTC (or local) time plus the offset; a result before 1970 is {0, 0}.
 * 0, or -1 when the clock fails. */
KVN_API int32_t mstime_get_timeval(mstime_timeval* tv);
KVN_API int32_t mstime_get_local_timeval(mstime_timeval* tv);
/* Whole seconds plus the offset's whole seconds; stored through t when given. -1 when the
 * clock fails. */
KVN_API int64_t mstime_gettime(int64_t* t);
/* Local calendar time from the system, without the offset (month 1-12, full year). The
 * hour, minute and second pointers may be NULL. 0, or -1. */
KVN_API int32_t mstime_getlocal_time(int32_t* year, int32_t* month, int32_t* day, int32_t* hour, int32_t* minute,
                                     int32_t* second);
KVN_API int32_t mstime_getlocal_yymmdd(int32_t* year, int32_t* month, int32_t* day);
/* out = a + b (one carry of the nanoseconds). */
KVN_API void mstime_timeval_add(mstime_timeval* out, const mstime_timeval* a, const mstime_timeval* b);
/* out = a - b, or {0, 0} when a is not later than b. */
KVN_API void mstime_timeval_sub(mstime_timeval* out, const mstime_timeval* a, const mstime_timeval* b);
KVN_API int32_t mstime_timeval_cmp(const mstime_timeval* a, const mstime_timeval* b);
KVN_API double mstime_timeval_to_double(const mstime_timeval* tv);

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* Inside the runtime: the start step (process level) that reads the offset. */
int32_t mstime_step_init(int32_t level);
/* 1 when the start accepts value as MSTIMEOFFSET, else 0 with 16540 or 16541. */
int32_t mstime_check_offset(const char* value);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
