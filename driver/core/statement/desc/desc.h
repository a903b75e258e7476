/* Descriptors: allocation and lifecycle of descriptors, the cores of the descriptor
 * functions and the services the statement engine fills and reads them with (binding:
 * bind.h). Used by the handle cores, the entries and the statement engine (binding,
 * execute, fetch). */
#pragma once

#include "records.h"
#include "svtype.h"
#include "trace.h"
#include "stmt_state.h"

/* Descriptor types (desc_desc_type); 0 for an explicit descriptor set on no statement. */
constexpr int32_t MSDRV_DESC_IRD = 1;
constexpr int32_t MSDRV_DESC_ARD = 2;
constexpr int32_t MSDRV_DESC_IPD = 3;
constexpr int32_t MSDRV_DESC_APD = 4;

/* Largest rowset (SQL_ATTR_ROW_ARRAY_SIZE, SQL_ROWSET_SIZE, an ARD's SQL_DESC_ARRAY_SIZE):
 * larger sizes are cut to it with 01S02. Every row of a rowset costs per-row arrays and a
 * row index entry at once, and no reply carries more records than this. */
constexpr int32_t MSDRV_ROWSET_MAX = 1048576;
/* Parameter sets are bounded the same way: the status arrays of the APD are made per set. */
constexpr int32_t MSDRV_PARAMSET_MAX = MSDRV_ROWSET_MAX;

/* Row status values of the IRD's own status array. */
constexpr uint16_t MSDRV_ROW_SUCCESS = 0;
constexpr uint16_t MSDRV_ROW_NOROW = 3;

/* ------------------------------------------------------------------ records and lifecycle (desc.cpp) */

/* Allocates a descriptor of type for stmt (NULL for an explicit one). The caller holds the
 * connection's lock. SQL_SUCCESS, SQL_ERROR (HY001 on the connection) or SQL_INVALID_HANDLE. */
SQLRETURN msdrv_alloc_descriptor(msdrv_dbc* dbc, msdrv_desc** out, int32_t automatic, msdrv_stmt* stmt, int32_t type);
/* Frees a descriptor; internal is 1 when the driver frees a statement's own ones, 0 from
 * SQLFreeHandle (which refuses an automatic one, HY017). An explicit descriptor is first
 * detached from every statement that uses it; while a call runs on one of those, it is kept
 * (HY010). The caller has claimed the descriptor (msdrv_claim). */
SQLRETURN msdrv_freedesc(msdrv_desc* desc, int32_t internal);
/* The pool's copy of text (equal texts share one); NULL for NULL or "" or without memory. */
char* desc_pool_string(msdrv_desc* desc, const char* text);
/* Grows the records to count (new ones zeroed, their positions set; count is not changed);
 * NULL for a count below 1 or without memory. */
msdrv_desc_rec* resize_desc_rec(msdrv_desc* desc, int32_t count);
/* Makes the per-row arrays hold rows entries (grown, never shrunk) and then stores rows as
 * the array size; false without memory (nothing posted; the old arrays and size stay). */
[[nodiscard]] bool resize_status_ptr(msdrv_desc* desc, SQLULEN rows);
/* Frees every record (count 0): SQL_UNBIND on an ARD, SQL_DESC_COUNT 0. */
void desc_free_records(msdrv_desc* desc);
/* Gives desc a stamp no descriptor had before: every writer of its records or count calls
 * it, so that what was made from them (the fetch's column plan) is made again. */
void desc_changed(msdrv_desc* desc);

/* A statement's four implicit descriptors, made in the order ARD, APD, IRD, IPD; the
 * caller holds the connection's lock. SQL_SUCCESS or the failing allocation's result. */
SQLRETURN msdrv_stmt_alloc_descriptors(msdrv_stmt* stmt);
/* At a statement's drop: explicit descriptors let go of it, the implicit ones are freed. */
void msdrv_stmt_free_descriptors(msdrv_stmt* stmt);
/* SQLDisconnect and the connection's release free its explicit descriptors. */
void msdrv_free_explicit_descs(msdrv_dbc* dbc);
/* The descriptors a statement uses: the explicit ARD or APD when set, else its own. */
/* Inline: SQLGetData asks on every call. */
inline msdrv_desc* msdrv_stmt_ard(const msdrv_stmt* stmt) {
  return stmt->explicit_ard ? stmt->explicit_ard : stmt->ard;
}
inline msdrv_desc* msdrv_stmt_apd(const msdrv_stmt* stmt) {
  return stmt->explicit_apd ? stmt->explicit_apd : stmt->apd;
}
/* SQL_ATTR_APP_ROW_DESC (10010) and SQL_ATTR_APP_PARAM_DESC (10011) set to value. */
SQLRETURN msdrv_stmt_set_app_desc(msdrv_stmt* stmt, int32_t attr, void* value);
/* The type name of a descriptor type for the trace ("IRD", ..., "UNKNOWN"). */
const char* desc_type_name(int32_t type);

/* ------------------------------------------------------------------ fields and records (desc_fields.cpp) */

SQLRETURN msdrv_get_descfield(msdrv_desc* desc, int32_t recno, int32_t field, void* value, int32_t buflen,
                              SQLINTEGER* lenout, int32_t wide);
SQLRETURN msdrv_get_descfield_value(msdrv_desc* desc, int32_t recno, int32_t field, void* value, int32_t buflen,
                                    SQLINTEGER* lenout, int32_t wide);
/* value is the application's argument: an integer in the pointer or a pointer. */
SQLRETURN msdrv_set_descfield(msdrv_desc* desc, int32_t recno, int32_t field, void* value, int32_t buflen,
                              int32_t wide);
SQLRETURN set_descfield(msdrv_desc* desc, int32_t recno, int32_t field, void* value, int32_t buflen, int32_t wide);
/* length out is the record's octet length at the full width of SQLLEN. */
SQLRETURN msdrv_get_descrec(msdrv_desc* desc, int32_t recno, void* name, int32_t buflen, SQLSMALLINT* namelen,
                            SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* length, SQLSMALLINT* precision,
                            SQLSMALLINT* scale, SQLSMALLINT* nullable, int32_t wide);
SQLRETURN msdrv_set_descrec(msdrv_desc* desc, int32_t recno, int32_t type, int32_t subtype, SQLLEN length,
                            int32_t precision, int32_t scale, void* data, SQLLEN* octet_length_ptr,
                            SQLLEN* indicator_ptr);
#if KVN_DRIVER_TRACE
/* The macro name of a descriptor field id, "UNKNOWN DESC ID(ERROR)" for another. */
const char* desc_field_name(int32_t field, char* buf);
#endif

/* The core of SQLCopyDesc (desc_copy.cpp): errors go on the target. */
SQLRETURN msdrv_copy_desc(msdrv_desc* source, msdrv_desc* target);

/* ------------------------------------------------------------------ services (desc_services.cpp) */

/* What a descriptor service that posts nothing did (plain values: callers and tests compare
 * them with 0 and -1 too). */
enum msdrv_desc_result : int32_t {
  MSDRV_DESC_DONE = 0,
  MSDRV_DESC_REFUSED = -1,   /* a position outside the records, a type the driver does not know, ... */
  MSDRV_DESC_NO_MEMORY = -2, /* ... or no memory: the caller posts HY001 */
};

/* A statement's implicit descriptor of a type (MSDRV_DESC_*), made when missing and grown to
 * count records: SQL_SUCCESS; SQL_INVALID_HANDLE for no connection or an unknown type; the
 * allocation's result; SQL_ERROR with HY001 posted on the statement. */
[[nodiscard]] SQLRETURN msdrv_init_desc(msdrv_stmt* stmt, int32_t type, int32_t action, int32_t count);
/* The IRD's per-row arrays (resize_status_ptr); false without an IRD or memory. */
[[nodiscard]] bool msdrv_resize_rowdesc(msdrv_stmt* stmt, SQLULEN rows);
/* The same sized for the larger of the two rowset sizes (SQL_ATTR_ROW_ARRAY_SIZE,
 * SQL_ROWSET_SIZE), either of which the next fetch may use. */
[[nodiscard]] bool msdrv_resize_rowsets(msdrv_stmt* stmt);
/* Rows of the current rowset: as the fetch function that made it counts them, else the row
 * array size. Row statuses are cleared and handed to the application over these rows. */
inline int32_t msdrv_rowset_rows(const msdrv_stmt* s) {
  return s->fetch.rowset > 0 ? s->fetch.rowset : s->attr.row_array_size;
}
[[nodiscard]] msdrv_desc_result msdrv_save_ird_field(msdrv_stmt* stmt, int32_t pos, const char* colname,
                                                     const char* table, msdrv_svtype type, uint32_t zsize,
                                                     int32_t nullable);
[[nodiscard]] msdrv_desc_result msdrv_save_ipd_field(msdrv_stmt* stmt, int32_t pos, const char* colname,
                                                     const char* table, msdrv_svtype type, uint32_t zsize,
                                                     int32_t nullable);
/* The save functions: MSDRV_DESC_REFUSED for a position outside the records or a type the
 * driver does not know, MSDRV_DESC_NO_MEMORY. The record is left as it was on a failure. */
[[nodiscard]] msdrv_desc_result save_desc_field(msdrv_desc* desc, int32_t pos, const char* colname, const char* table,
                                                const char* catalog, msdrv_svtype type, uint32_t zsize,
                                                int32_t nullable);
/* A result column the server described, into the IRD: a type the driver does not know is
 * still a column, read as text. false after posting (HY001 out of memory). */
[[nodiscard]] bool desc_save_result_column(msdrv_stmt* stmt, int32_t pos, const char* colname, const char* table,
                                           msdrv_svtype type, uint32_t zsize, int32_t nullable);
int32_t msdrv_get_descinfo_korvane(msdrv_stmt* stmt, int32_t col, int16_t* code, int16_t* sqltype, uint32_t* size,
                                   uint32_t* par2, uint32_t* zsize, uint32_t* par1);
int32_t msdrv_get_descinfo(msdrv_desc* desc, int32_t recno, char* name, int32_t namebuf, int16_t* namelen, char* name2,
                           int32_t name2buf, int16_t* name2len, char* table, int32_t tablebuf, int16_t* tablelen,
                           int16_t* sqltype, SQLULEN* colsize, int16_t* scale, int16_t* nullable, int16_t* code,
                           uint32_t* svsize);
int32_t msdrv_get_desc_sqltype(msdrv_stmt* stmt, int32_t col, int16_t* type);
int32_t msdrv_set_bookmark(msdrv_stmt* stmt, int32_t row, uint32_t value);
int32_t msdrv_get_bookmark(msdrv_stmt* stmt, int32_t row, uint32_t* value);

/* The row statuses and the rows-processed count. Inline: every fetch writes them. */
inline int32_t msdrv_set_ird_row_status(msdrv_stmt* s, int32_t row, uint16_t status) {
  msdrv_desc* d = s->ird;
  if (!d) {
    MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "INTERNAL ERROR IRD is nil\n");
    return -1;
  }
  if (row < 1 || static_cast<SQLULEN>(row) > d->desc_array_size || static_cast<SQLULEN>(row) > d->desc_array_alloc)
    return -1;
  MSDRV_TRACE(s, MSDRV_TRACE_VALUES, MSDRV_TRACE_DETAIL, "irow = %d status = %d\n", row, status);
  d->desc_in_array_status_ptr[row - 1] = status;
  return 0;
}

inline int32_t msdrv_clear_ird_row_status(msdrv_stmt* s) {
  msdrv_desc* d = s->ird;
  if (!d) return -1;
  const int32_t n = msdrv_rowset_rows(s);
  SQLULEN rows = n > 0 ? static_cast<SQLULEN>(n) : 0;
  if (rows > d->desc_array_alloc) rows = d->desc_array_alloc;
  for (SQLULEN i = 0; i < rows; i++) d->desc_in_array_status_ptr[i] = MSDRV_ROW_NOROW;
  return 0;
}

inline int32_t msdrv_copy_ird_status_to_user(msdrv_stmt* s) {
  msdrv_desc* d = s->ird;
  if (!d) return -1;
  const int32_t n = msdrv_rowset_rows(s);
  if (n < 1) {
    MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "Array Size < 1\n");
    return 0;
  }
  /* A rowset SQLExtendedFetch made reports through its own array, never the attribute's. */
  SQLUSMALLINT* out = s->fetch.ext_call || s->fetch.last_kind == msfetch_kind::extended ? s->fetch.ext_status
                                                                                        : d->desc_us_array_status_ptr;
  if (!out) {
    MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "USER Status Array is NULL\n");
    return 0;
  }
  SQLULEN rows = static_cast<SQLULEN>(n);
  if (rows > d->desc_array_alloc) rows = d->desc_array_alloc;
  for (SQLULEN i = 0; i < rows; i++) out[i] = d->desc_in_array_status_ptr[i];
  return 0;
}

inline int32_t msdrv_set_row_processd_number(msdrv_stmt* s, int32_t count) {
  MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "NUMBER OF ROWS = %d\n", count);
  s->fetch.rows_processed = count;
  if (s->ird) {
    s->ird->desc_in_rows_processed = count;
    /* SQL_ATTR_ROWS_FETCHED_PTR is the IRD's rows-processed pointer; SQLExtendedFetch
     * reports through its own. */
    if (s->fetch.ext_call) {
      if (s->fetch.ext_rows) *s->fetch.ext_rows = static_cast<SQLULEN>(count);
    } else if (s->ird->desc_us_rows_processed_ptr) {
      *s->ird->desc_us_rows_processed_ptr = static_cast<SQLULEN>(count);
    }
  }
  return 1;
}

/* One parameter's value of row (0-based) for sending: the data address of that row (bind
 * offset and bind type applied), or NULL. length out: -1 NULL, -2 at execution, else the
 * octet length to send (text: the given octet length, or the NUL-terminated length). */
void* msdrv_desc_param_data(msdrv_desc* apd, msdrv_desc* ipd, int32_t param, int32_t row, int16_t* ptype,
                            int16_t* ctype, int16_t* sqltype, int16_t* concise, int16_t* code, int16_t* precision,
                            int16_t* scale, SQLLEN* length);
