/* Diagnostics (diag.cpp, dynfunc.cpp): the error indexes the cores name, posting records
 * to a handle's area, the SQLSTATE tables, SQLGetDiagRec/SQLGetDiagField/SQLError cores,
 * server texts made fit for a message, and the dynamic function of a statement.
 * Return conventions of the handles, connection and statement layers: a core answering an
 * ODBC call returns SQLRETURN with its diagnostics posted; an internal helper returns 1 on
 * success and 0 after posting, unless its declaration says otherwise. The request layer's
 * conventions are in svreq.h and codec.h; docs/ARCHITECTURE.md has the whole picture. */
#pragma once

#include "diag_codes.h"
#include "records.h"

/* ------------------------------------------------------------------ diagnostics */

/* Error indexes (MSDRV_E_*): diag_codes.h. */

/* The prefix of every text SQLGetDiagRec and SQLError return. */
constexpr const char MSDRV_DIAG_PREFIX[] = "[DRAVOLT][ODBC LIB/DLL] ";
/* Longest text a record keeps, in bytes (cut at a character boundary). */
constexpr int32_t MSDRV_DIAG_TEXT_MAX = 512;
/* Longest last server message of a connection, in bytes. */
constexpr int32_t MSDRV_SERVER_MESSAGE_MAX = 255;

int32_t msdrv_init_diagnostic(int32_t htype, void* h, int32_t is_static);
void msdrv_free_diagnostic(int32_t htype, void* h, int32_t free_area);
/* Whether a handle's own area (NULL: none yet) holds nothing a clearing would change. */
inline bool msdrv_diag_area_clear(const msdrv_diag_area* a) {
  return !a || (!a->count && !a->recs && !a->read_counter && !a->retcode);
}
int32_t push_diagnostic(int32_t htype, void* h, int32_t rc, int32_t row, int32_t column, msdrv_errindex index,
                        int32_t prefix, int32_t native, const char* text, int32_t translate);
int32_t push_error(int32_t htype, void* h, int32_t rc, msdrv_errindex index, int32_t native, const char* text);
int32_t push_error_at(int32_t htype, void* h, int32_t rc, int32_t row, int32_t column, msdrv_errindex index,
                      int32_t native, const char* text, int32_t translate);
/* Records of a handle's diagnostic area (0 without one). */
uint32_t msdrv_diag_count(int32_t htype, void* h);
/* Drops the records from index from (0-based) on: a failure the caller turns into a
 * warning of its own leaves no error record under a success. */
void msdrv_diag_drop_from(int32_t htype, void* h, uint32_t from);
/* Gives records from index from (0-based) on without a row number the row number row; 1
 * when one of them has the SQLSTATE state. */
int32_t msdrv_diag_stamp_row(int32_t htype, void* h, uint32_t from, int32_t row, const char* state);
/* Orders the records from index from on by row number, each row's records in the order
 * posted (the order a row-at-a-time run gives); with last_row > 0 the records of later
 * rows are dropped first. */
void msdrv_diag_order_rows(int32_t htype, void* h, uint32_t from, int32_t last_row);
int32_t push_error_prefixed(int32_t htype, void* h, int32_t rc, msdrv_errindex index, int32_t native, const char* text,
                            int32_t prefix);

/* Posting by error index, no native code, text NULL for the index's standard text:
 * post(h, rc, index[, text]) gives back rc, so a refusal reads
 * `return post(s, SQL_ERROR, MSDRV_E_HY010);`; post(h, index[, text]) posts an error. */
inline int32_t msdrv_htype_of(const msdrv_env*) { return MSDRV_HENV; }
inline int32_t msdrv_htype_of(const msdrv_dbc*) { return MSDRV_HDBC; }
inline int32_t msdrv_htype_of(const msdrv_stmt*) { return MSDRV_HSTMT; }
inline int32_t msdrv_htype_of(const msdrv_desc*) { return MSDRV_HDESC; }
template <class H>
inline SQLRETURN post(H* h, SQLRETURN rc, msdrv_errindex index, const char* text = nullptr) {
  push_error(msdrv_htype_of(h), h, rc, index, -1, text);
  return rc;
}
template <class H>
inline SQLRETURN post(H* h, msdrv_errindex index, const char* text = nullptr) {
  return post(h, SQL_ERROR, index, text);
}

/* A row of the SQLSTATE tables (diag_tables.h). */
struct msdrv_sqlstate_row;
const msdrv_sqlstate_row* diag_lookup(msdrv_errindex index, int32_t odbc_version);
const char* diag_sqlstate(msdrv_errindex index, int32_t odbc_version);
/* The standard text of an index in the client's language (NULL client: the default);
 * NULL when the catalogue has none. The thread's error stack is left as it was. */
const char* diag_message(msdrv_errindex index, int32_t odbc_version, msnlsmsg_client* client);

SQLRETURN msdrv_get_diag_rec(int32_t htype, void* h, int32_t recno, char* sqlstate, SQLINTEGER* native, char* text,
                             int32_t buflen, SQLSMALLINT* textlen, int32_t* translate);
SQLRETURN msdrv_get_diag_field(int32_t htype, void* h, int32_t recno, int32_t field, void* value, int32_t buflen,
                               SQLSMALLINT* lenout, int32_t wide);
void msdrv_set_diagnostic_row_count(msdrv_stmt* stmt, int32_t cursor_row_count, int32_t row_count);
/* The core of SQLError (environment, connection or statement): the record after the ones
 * already read, as msdrv_get_diag_rec gives it; every answer but SQL_ERROR counts as read. */
SQLRETURN msdrv_error_next(int32_t htype, void* h, char* sqlstate, SQLINTEGER* native, char* text, int32_t buflen,
                           SQLSMALLINT* textlen, int32_t* translate);
/* A server's text made fit for a message: C0 controls and DEL become a blank, bytes that
 * are not well-formed UTF-8 become '?'. At most size - 1 bytes and a NUL; the length. */
int32_t msdrv_clean_server_text(const char* text, int32_t len, char* out, int32_t size);
void dbc_set_server_message(msdrv_dbc* dbc, const char* text);
/* Posts a diagnostic whose text came from the server, through msdrv_clean_server_text.
 * Every path that shows a server's text (execute, fetch, catalog, position, cancel,
 * transact, connect) posts it this way, or cleans it as the connection's last server
 * message (dbc_set_server_message) and posts that. */
int32_t push_server_error(int32_t htype, void* h, int32_t rc, msdrv_errindex index, int32_t native, const char* text);
const char* dbc_server_message(const msdrv_dbc* dbc);
/* The error index of a server's failure: HYT00 for a time-out sqlcode, the SQLSTATE of a
 * server error number that names one (a value its column refuses, a constraint, a lock
 * wait), else HY000. */
msdrv_errindex diag_server_index(uint16_t sqlcode, uint16_t server_error);

/* The longest prefix of text[0..len) that fits in max bytes without cutting a UTF-8
 * character; returns its length. */
int32_t msdrv_utf8_cut(const char* text, int32_t len, int32_t max);
/* 1 when a counted text (len > 0 bytes) holds a NUL with another byte after it: the text
 * the application counted is not the text a terminator ends, and reading either would act
 * on something it did not mean ("t\0x" answering for "t"). NULs after the last other byte
 * are padding of a fixed buffer and pass. 0 for SQL_NTS and other lengths. */
int32_t msdrv_nul_inside(const char* text, int64_t len);

/* Statement action to dynamic-function text (copied into text, size bytes, cut to fit) and
 * code. */
int32_t msdrv_dynfunc_lookup(int32_t action, char* text, int32_t size);
