/* Path joining for the runtime and its callers: '/' joins (the system's separator), results
 * bounded by the caller's buffer; a path that does not fit is an error, never cut. */
#pragma once
#include "base.h"

KVN_BEGIN_DECLS

/* out = dir '/' name. 1, or 0 with out empty when the result and its terminator exceed size
 * (or an argument is NULL). out may be the same buffer as dir. */
KVN_API int32_t mspath_mkpath(char* out, int32_t size, const char* dir, const char* name);
/* Joins the parts up to the NULL with '/' (none before the first). 1, or 0 with out empty
 * when the result does not fit. No parts give an empty result and 1. out may be the same
 * buffer as the first part. */
KVN_API int32_t mspath_mkpath_multi(char* out, int32_t size, const char* part, ...) __attribute__((sentinel));
/* The last component: after the last '/', '\' or ':'; the path itself when it has none. */
KVN_API const char* mspath_tailname(const char* path);

KVN_END_DECLS
