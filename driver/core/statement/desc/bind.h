/* Binding (bind.cpp): bound columns and parameters, kept in the ARD, APD and IPD records and
 * beside them (the bookmark column), with the row addresses and parameter values the fetch,
 * execute and positioned layers read through them. Used by the entries (api/bind_entries.cpp)
 * and the statement handle cores (unbind, reset parameters). */
#pragma once

#include "diag_codes.h"
#include "records.h"

SQLRETURN msdrv_bindcol(msdrv_stmt* stmt, int32_t column, int32_t ctype, void* target, SQLLEN buflen,
                        SQLLEN* indicator);
SQLRETURN msdrv_bindparameter(msdrv_stmt* stmt, int32_t number, int32_t iotype, int32_t ctype, int32_t sqltype,
                              SQLULEN column_size, int32_t digits, void* value, SQLLEN buflen, SQLLEN* indicator);
/* Bytes of one element of a C type in a column-wise array; 0 for the types whose element is
 * the buffer length (character, binary, SQL_C_DEFAULT) and for types that cannot be bound. */
int32_t bind_element_size(int32_t ctype);
/* 1 when ctype can be bound (column or parameter), else 0. */
int32_t bind_ctype_known(int32_t ctype);
/* Row (0-based) addresses of a bound column: row-wise rows are bind_type bytes apart,
 * column-wise data rows the element size (the buffer length for character, binary and
 * SQL_C_DEFAULT) and indicators sizeof(SQLLEN); the bind offset is added to both. A NULL
 * base gives a NULL address. 1, or 0 for a C type that cannot be bound. */
int32_t msdrv_get_bindcol_offset(msdrv_stmt* stmt, SQLULEN row, int32_t ctype, SQLLEN buflen, SQLLEN bind_type,
                                 void* target, SQLLEN* indicator, void** data_out, SQLLEN** indicator_out);
/* The highest bound column (-1 none), apart from the ARD's capacity. */
int32_t bind_highest_column(const msdrv_stmt* stmt);
/* SQL_UNBIND and SQL_RESET_PARAMS. */
void bind_unbind_columns(msdrv_stmt* stmt);
void bind_reset_params(msdrv_stmt* stmt);
/* 1 when parameter number (1-based) is bound by SQLBindParameter or a modified APD. */
int32_t bind_param_bound(const msdrv_stmt* stmt, int32_t number);
/* Row (1-based) of the parameter set: the value's address and length for sending. length
 * out: -1 NULL, -2 data at execution, else bytes (NUL-terminated texts measured within
 * the buffer). 1, or 0 with *errindex to post. */
int32_t bind_param_value(msdrv_stmt* stmt, int32_t number, SQLULEN row, const void** data, SQLLEN* length,
                         msdrv_errindex* errindex);
/* The indicator of a parameter in row 1 (NULL when none). */
SQLLEN* bind_param_indicator(msdrv_stmt* stmt, int32_t number, SQLULEN row);
/* Writes a row's entry (1-based) of the parameter status array when the set has 2 or more
 * rows: SQL_PARAM_ERROR, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS_WITH_INFO, or the code. */
int32_t msdrv_set_param_status(msdrv_stmt* stmt, SQLULEN row, SQLRETURN rc);
/* Writes every parameter record of one row (1-based) into the session's body: SQL_SUCCESS,
 * SQL_SUCCESS_WITH_INFO when a value was converted with a warning, or SQL_ERROR (posted). */
SQLRETURN send_param_data(msdrv_stmt* stmt, SQLULEN row, int32_t count);
