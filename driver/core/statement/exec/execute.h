/* The statement engine's prepare and execute layer: sending parameter values, prepare and
 * execute, procedure results, data at execution, cursor names, row counts and column
 * description (binding: desc/bind.h). Used by the entries (api/exec_entries.cpp,
 * describe_entries.cpp), the statement handle cores (close and drop) and the catalog layer.
 *
 * What the fetch layer reads of a statement after an execution:
 *   exec.server_id     the id to quote in fetch requests, or MSDRV_SERVER_ID_* (stmt_state.h)
 *   fetch.result_cols  the result's column count (IRD records 1..result_cols describe them;
 *                      sv_code/sv_par1/sv_par2 the server type, sv_size the record area size)
 *   cursor.state       msdrv_cursor_state (records.h)
 *   exec.state         msdrv_exec_state (stmt_state.h); exec.last_action
 *                      msdrv_result_kind::query for a query's result */
#pragma once

#include "codec_execute.h"
#include "records.h"
#include "svcodes.h"
#include "wire.h"
#include "stmt_state.h"

/* The server's description of one parameter marker, kept from the prepare reply. */
struct msdrv_param_desc {
  uint32_t code, p1, p2, p4, size;
  uint16_t iotype, nullable; /* iotype: SQL_PARAM_INPUT, _INPUT_OUTPUT or _OUTPUT */
};

/* ------------------------------------------------------------------ prepare and execute (execute.cpp) */

SQLRETURN msdrv_prepare(msdrv_stmt* stmt, const char* text, int32_t length);
SQLRETURN msdrv_execute(msdrv_stmt* stmt);
SQLRETURN msdrv_execdirect(msdrv_stmt* stmt, const char* text, int32_t length);
SQLRETURN msdrv_numparams(msdrv_stmt* stmt, SQLSMALLINT* count);
SQLRETURN msdrv_descparam(msdrv_stmt* stmt, int32_t number, SQLSMALLINT* sqltype, SQLULEN* size, SQLSMALLINT* digits,
                          SQLSMALLINT* nullable);
SQLRETURN msdrv_setscrollopt(msdrv_stmt* stmt, int32_t concurrency, SQLLEN keyset, int32_t rowset);
SQLRETURN msdrv_numrescols(msdrv_stmt* stmt, SQLSMALLINT* count);
SQLRETURN msdrv_rowcount(msdrv_stmt* stmt, SQLLEN* count);
/* The free-statement request (10) for a statement the server holds (id 0 or more): closes
 * its result (drop 0) or drops it (drop 1). SQL_SUCCESS, or SQL_ERROR after posting. */
SQLRETURN exec_free_server_stmt(msdrv_stmt* stmt, int32_t drop);
/* The close of a result the server has read to its end (its last batch said so), queued to
 * go out with the connection's next request (svreq_queue_close) instead of waited for alone:
 * true when queued. Not for an asynchronous statement or one waiting for data at execution,
 * nor in a manual-commit transaction below serializable (see the definition). */
bool exec_defer_close(msdrv_stmt* stmt);
/* An execute reply as read (an execution's, or the last put-data reply of its data at
 * execution): its header, what reading the header past its status gave (a reply cut after
 * its status still tells the server's error), and the reader at the result that follows. */
struct exec_reply {
  codec_execute_reply head;
  int32_t crc; /* CODEC_OK, or why the header after the status did not read */
  wire_reader rest;
};
/* The one decoder of an execute reply, for svreq_decode_reply and svreq_exchange_decode:
 * fills *out, and fails (CODEC_E_SHORT) only when not even the status reads. */
[[nodiscard]] int32_t exec_decode_reply(wire_reader* r, const codec_conv* conv, exec_reply* out);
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

/* ------------------------------------------------------------------ the statement's action (exec_action.cpp) */

/* Takes a prepare reply's action for the statement: the diagnostics' dynamic function, the
 * action and whether its cursor may update (a select is unless the cursor is read only, and
 * an updatable one locks). -2 reads as 0. 1, or 0 without a statement or diagnostics. */
int32_t msdrv_set_diagnostic_func(msdrv_stmt* stmt, int32_t action, int32_t update);
/* The dynamic function of a catalog result (a select cursor). 1, or 0 as above. */
int32_t msdrv_set_diagnostic_func_catalog(msdrv_stmt* stmt);
