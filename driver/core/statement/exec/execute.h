/* The statement engine's binding, prepare and execute layer: bound columns and parameters
 * (kept in the ARD, APD and IPD records), sending parameter values, prepare and execute,
 * procedure results, data at execution, cursor names, row counts and column description.
 * Used by the entries (api/bind_entries.cpp, exec_entries.cpp, describe_entries.cpp), the
 * statement handle cores (close and drop) and the fetch layer (row addresses, result state).
 *
 * What the fetch layer reads of a statement after an execution:
 *   exec.server_id     the id to quote in fetch requests, or MSDRV_SERVER_ID_* (records.h)
 *   fetch.result_cols  the result's column count (IRD records 1..result_cols describe them;
 *                      sv_code/sv_par1/sv_par2 the server type, sv_size the record area size)
 *   cursor.state       msdrv_cursor_state (records.h)
 *   exec.state         MSDRV_EXEC_* below; exec.last_action 0 for a query's result */
#pragma once

#include "catalog.h"
#include "records.h"
#include "svcodes.h"
#include "wire.h"

/* Execution states. */
constexpr int32_t MSDRV_EXEC_NONE = 0, MSDRV_EXEC_PREPARED = 2, MSDRV_EXEC_EXECUTED = 3, MSDRV_EXEC_ASYNC_WAIT = 4;

/* The server's description of one parameter marker, kept from the prepare reply. */
struct msdrv_param_desc {
  uint32_t code, p1, p2, p4, size;
  uint16_t iotype, nullable; /* iotype: SQL_PARAM_INPUT, _INPUT_OUTPUT or _OUTPUT */
};

/* ------------------------------------------------------------------ binding (bind.cpp) */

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
                         int32_t* errindex);
/* The indicator of a parameter in row 1 (NULL when none). */
SQLLEN* bind_param_indicator(msdrv_stmt* stmt, int32_t number, SQLULEN row);
/* Writes a row's entry (1-based) of the parameter status array when the set has 2 or more
 * rows: SQL_PARAM_ERROR, SQL_PARAM_SUCCESS, SQL_PARAM_SUCCESS_WITH_INFO, or the code. */
int32_t msdrv_set_param_status(msdrv_stmt* stmt, SQLULEN row, SQLRETURN rc);
/* Writes every parameter record of one row (1-based) into the session's body: SQL_SUCCESS,
 * SQL_SUCCESS_WITH_INFO when a value was converted with a warning, or SQL_ERROR (posted). */
SQLRETURN send_param_data(msdrv_stmt* stmt, SQLULEN row, int32_t count);

/* ------------------------------------------------------------------ prepare and execute (execute.cpp) */

SQLRETURN msdrv_prepare(msdrv_stmt* stmt, const char* text, int32_t length);
SQLRETURN msdrv_execute(msdrv_stmt* stmt);
SQLRETURN msdrv_execdirect(msdrv_stmt* stmt, const char* text, int32_t length);
SQLRETURN msdrv_numparams(msdrv_stmt* stmt, SQLSMALLINT* count);
SQLRETURN msdrv_descparam(msdrv_stmt* stmt, int32_t number, SQLSMALLINT* sqltype, SQLULEN* size, SQLSMALLINT* digits,
                          SQLSMALLINT* nullable);
SQLRETURN msdrv_setscrollopt(msdrv_stmt* stmt, int32_t concurrency, SQLLEN keyset, int32_t rowset);
SQLRETURN msdrv_moreresults(msdrv_stmt* stmt);
SQLRETURN msdrv_numrescols(msdrv_stmt* stmt, SQLSMALLINT* count);
SQLRETURN msdrv_rowcount(msdrv_stmt* stmt, SQLLEN* count);
/* The free-statement request (10) for a statement the server holds (id 0 or more): closes
 * its result (drop 0) or drops it (drop 1). SQL_SUCCESS, or SQL_ERROR after posting. */
SQLRETURN exec_free_server_stmt(msdrv_stmt* stmt, int32_t drop);
/* Reads the rest of an execute reply (after its header) for the statement's action: row
 * counts, a query's fetch cache, a procedure's output row or result set. */
SQLRETURN exec_handle_result(msdrv_stmt* stmt, wire_reader* r, uint16_t lock_flag, uint32_t row_count, uint32_t columns,
                             uint16_t server_error, int32_t final_data);

/* ------------------------------------------------------------------ procedure results (procresult.cpp) */

SQLRETURN proc_output_row(msdrv_stmt* stmt, wire_reader* r, uint32_t columns);
SQLRETURN proc_result_set(msdrv_stmt* stmt, wire_reader* r, uint32_t columns);
/* A fresh fetch cache laid out by the IRD's records 1..result_cols. */
SQLRETURN exec_open_cache(msdrv_stmt* stmt);

/* ------------------------------------------------------------------ data at execution, cursor names (dataexec.cpp) */

/* The next bound parameter after `after` whose value comes at execution for the row being
 * executed; 0 when none. */
int32_t dataexec_next_param(msdrv_stmt* stmt, int32_t after);
SQLRETURN msdrv_paramdata(msdrv_stmt* stmt, void** value);
SQLRETURN msdrv_putdata(msdrv_stmt* stmt, const void* data, SQLLEN length);
SQLRETURN msdrv_setcursorname(msdrv_stmt* stmt, const char* name, int32_t length);
SQLRETURN msdrv_getcursorname(msdrv_stmt* stmt, char* buffer, int32_t buflen, SQLSMALLINT* length);
/* Names a statement that has no cursor name: prefix and the connection's next number in
 * hexadecimal ("KORVANE_CURSOR_1f"). A number, not an address: the name reaches the server
 * and the application, and neither learns where the driver's memory lies. */
void msdrv_name_cursor(msdrv_stmt* stmt, const char* prefix);
/* The cursor name an execute reply carries (length bytes, up to a NUL), under the rules of
 * SQLSetCursorName: a name that is no valid cursor name or that another statement of the
 * connection has is not taken, and the statement keeps its own. */
void msdrv_take_reply_cursor_name(msdrv_stmt* stmt, const char* name, int32_t length);
/* The prefix of the names prepare gives. */
constexpr char MSDRV_CURSOR_PREFIX[] = "KORVANE_CURSOR_";

/* ------------------------------------------------------------------ column description (describe.cpp) */

SQLRETURN msdrv_describecol(msdrv_stmt* stmt, int32_t column, char* name, int32_t buflen, SQLSMALLINT* namelen,
                            SQLSMALLINT* sqltype, SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable);
SQLRETURN msdrv_colattribute(msdrv_stmt* stmt, int32_t column, int32_t field, void* buffer, int32_t buflen,
                             SQLSMALLINT* length, SQLLEN* number, int32_t wide);
SQLRETURN msdrv_nativesql(msdrv_dbc* dbc, const char* text, int32_t length, char* out, int32_t buflen,
                          SQLINTEGER* outlen);
/* Copies a text into an application buffer, never past buflen bytes: 01004 posted on the
 * handle when cut (SQL_SUCCESS_WITH_INFO); *outlen the whole length. */
SQLRETURN exec_copy_out(int32_t htype, void* h, const char* text, char* out, int32_t buflen, int32_t* outlen);

/* ------------------------------------------------------------------ actions */

/* The statement's last action while a prepared query waits to run: the server's actions
 * stay below 21, the kinds of the driver's own results (catalog.h) are above 100. */
constexpr int32_t EXEC_ACTION_PREPARED_QUERY = 14;
/* 1 when an action leaves a result a fetch may read: a query, a procedure call, a catalog
 * result or type information. */
inline bool exec_action_has_result(int32_t a) {
  return a == SVACT_SELECT || a == SVACT_PROC_CALL || (a >= CATALOG_COLUMNS && a <= CATALOG_TABLETYPES) ||
         a == CATALOG_TYPEINFO;
}
/* 1 when positioned and bulk operations cannot act on the statement's result: a procedure's,
 * one the driver built, or a prepared query that has not run. */
inline bool exec_action_local_or_unexecuted(int32_t a) {
  return a == EXEC_ACTION_PREPARED_QUERY || a == SVACT_PROC_CALL || (a >= CATALOG_COLUMNS && a <= CATALOG_TABLETYPES) ||
         a >= CATALOG_TYPEINFO;
}
