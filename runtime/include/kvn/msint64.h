/* Checked conversions of 64-bit integers and doubles. */
#pragma once
#include "base.h"

KVN_BEGIN_DECLS

/* Stores the low 32 bits of v; 1 when v fits a signed 32-bit integer, else 0. */
KVN_API int32_t msint64_cvt_to_long(int32_t* out, int64_t v);
/* Stores d truncated toward zero; 0 (nothing stored) for NaN and for values below -2^63
 * or at or above 2^63, else 1. */
KVN_API int32_t msint64_cvt_from_double(int64_t* out, double d);

KVN_END_DECLS
