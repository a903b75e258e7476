/* What the fetch module (fetch.cpp) answers about reading a column as a C type: its element
 * size in a column-wise array and the SQL_ATTR_MAX_LENGTH limit. Apart from fetch.h so that
 * the column plan, which fetch.cpp reads, asks them without including the fetch module. */
#pragma once

#include <stdint.h>

struct msdrv_stmt;

/* SQL_ATTR_MAX_LENGTH for a column of this SQL type read as this C type: the limit, or 0
 * when the value is not cut (no limit, a column that is neither character nor binary, or a
 * C type that is not character or binary). */
int32_t fetch_max_length(const msdrv_stmt* stmt, int32_t sqltype, int32_t ctype);
/* The C type's element size in a column-wise array; 0 for the variable-length types. */
int32_t fetch_ctype_size(int32_t ctype);
