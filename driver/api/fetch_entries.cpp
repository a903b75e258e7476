/* Exported entries of the cursor side: SQLFetch, SQLFetchScroll, SQLExtendedFetch, SQLGetData,
 * and SQLGetTypeInfo (A and W forms), each the entry frame around its core in core/statement
 * (fetch.cpp, getdata.cpp, typeinfo.cpp). SQLFreeStmt and SQLCloseCursor are exec_entries.cpp's. */
#include "catalog.h"
#include "fetch.h"
#include "frame.h"
#include "records.h"
#include "stmt.h"

namespace {

// Each row labels one argument for the entry's trace, in the order the values are passed to
// msdrv_trace_args; a TA_CODE row also names the table that prints the code.
constexpr trace_arg_row kFetchArgs[] = {{"HSTMT", TA_PTR}};
constexpr trace_arg_row kFetchScrollArgs[] = {{"SQLHSTMT", TA_PTR}, {"SQLSMALLINT", TA_INT}, {"SQLLEN", TA_LEN}};
constexpr trace_arg_row kExtendedFetchArgs[] = {
    {"HSTMT", TA_PTR}, {"UWORD", TA_CODE, TN_FETCH}, {"SQLLEN", TA_LEN}, {"SQLULEN*", TA_PTR}, {"UWORD*", TA_PTR}};
constexpr trace_arg_row kGetDataArgs[] = {
    {"HSTMT", TA_PTR}, {"UWORD", TA_INT},  {"SWORD", TA_CODE, TN_CTYPE},
    {"PTR", TA_PTR},   {"SQLLEN", TA_LEN}, {"SQLLEN*", TA_PTR},
};
constexpr trace_arg_row kGetTypeInfoArgs[] = {{"HSTMT", TA_PTR}, {"SWORD", TA_CODE, TN_SQLTYPE}};

// Unchecked cast: it is called only inside a core, after the frame has pinned the handle and, with
// no FRAME_CORE_CHECKS_KIND flag, refused any handle whose tag is not a statement.
msdrv_stmt* stmt_of(SQLHSTMT h) { return static_cast<msdrv_stmt*>(h); }

// Shared by the three SQLGetTypeInfo exports; name only labels the trace lines.
SQLRETURN typeinfo_entry(const char* name, SQLHSTMT h, SQLSMALLINT type) {
  return msdrv_entry(
      name, MSDRV_HSTMT, h, 0u,
      [&] {
        msdrv_stmt* s = stmt_of(h);
        // The core gets the mapped t, while the argument trace shows the application's own type.
        int32_t t = type;
        /* ODBC 3 names the date and time types anew. */
        if (s->dbc && s->dbc->env && s->dbc->env->odbc_version != 2) {
          if (t == SQL_DATE) t = SQL_TYPE_DATE;
          if (t == SQL_TIME) t = SQL_TYPE_TIME;
          if (t == SQL_TIMESTAMP) t = SQL_TYPE_TIMESTAMP;
        }
        return msdrv_gettypeinfo(s, t);
      },
      [&] { msdrv_trace_args(h, kGetTypeInfoArgs, h, type); });
}

}  // namespace

// Flags 0: the full frame runs, with pin, kind check, prolog, trace, statement lock and clearing
// of diagnostics, before the core.
MSDRV_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
  return msdrv_entry(
      "SQLFetch", MSDRV_HSTMT, StatementHandle, 0u,
      [&] {
        // Runs inside the lock and after diagnostics are cleared, so whatever it posts stays for
        // the application; each fetch-side entry calls it before its core.
        msdrv_stmt_close_lost_cursor(stmt_of(StatementHandle));
        return msdrv_fetch(stmt_of(StatementHandle));
      },
      [&] { msdrv_trace_args(StatementHandle, kFetchArgs, StatementHandle); });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation,
                                              SQLLEN FetchOffset) {
  return msdrv_entry(
      "SQLFetchScroll", MSDRV_HSTMT, StatementHandle, 0u,
      [&] {
        msdrv_stmt_close_lost_cursor(stmt_of(StatementHandle));
        return msdrv_fetchscroll(stmt_of(StatementHandle), FetchOrientation, FetchOffset);
      },
      [&] { msdrv_trace_args(StatementHandle, kFetchScrollArgs, StatementHandle, FetchOrientation, FetchOffset); });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT StatementHandle, SQLUSMALLINT FetchOrientation,
                                                SQLLEN FetchOffset, SQLULEN* RowCountPtr,
                                                SQLUSMALLINT* RowStatusArray) {
  return msdrv_entry(
      "SQLExtendedFetch", MSDRV_HSTMT, StatementHandle, 0u,
      [&] {
        msdrv_stmt_close_lost_cursor(stmt_of(StatementHandle));
        // The row count and status array pointers reach the core as given, NULL included.
        return msdrv_extfetch(stmt_of(StatementHandle), FetchOrientation, FetchOffset, RowCountPtr, RowStatusArray);
      },
      [&] {
        msdrv_trace_args(StatementHandle, kExtendedFetchArgs, StatementHandle, FetchOrientation, FetchOffset,
                         RowCountPtr, RowStatusArray);
      });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                                          SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  return msdrv_entry(
      "SQLGetData", MSDRV_HSTMT, StatementHandle, 0u,
      [&] {
        msdrv_stmt_close_lost_cursor(stmt_of(StatementHandle));
        return msdrv_getdata(stmt_of(StatementHandle), ColumnNumber, TargetType, TargetValue, BufferLength,
                             StrLen_or_Ind);
      },
      [&] {
        msdrv_trace_args(StatementHandle, kGetDataArgs, StatementHandle, ColumnNumber, TargetType, TargetValue,
                         BufferLength, StrLen_or_Ind);
      });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  return typeinfo_entry("SQLGetTypeInfo", StatementHandle, DataType);
}

// DataType carries no text, so the A and W forms share one core and differ only in the traced
// name.
MSDRV_EXPORT SQLRETURN SQL_API SQLGetTypeInfoA(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  return typeinfo_entry("SQLGetTypeInfoA", StatementHandle, DataType);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  return typeinfo_entry("SQLGetTypeInfoW", StatementHandle, DataType);
}
