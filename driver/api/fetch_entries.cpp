/* Exported entries of the cursor side: SQLFetch, SQLFetchScroll, SQLExtendedFetch, SQLGetData,
 * and SQLGetTypeInfo (A and W forms), each the entry frame around its core in core/statement
 * (fetch.cpp, getdata.cpp, typeinfo.cpp). SQLFreeStmt and SQLCloseCursor are exec_entries.cpp's. */
#include "../core/statement/fetch.h"
#include "frame.h"

namespace {

#if KVN_DRIVER_TRACE
void trace_handle(void* h) { MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "HSTMT          : %p\n", h); }
void trace_int(void* h, const char* kind, long long v) {
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "%-15s: %lld\n", kind, v);
}
void trace_ptr(void* h, const void* p) { MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "SQLPOINTER     : %p\n", p); }
#else
void trace_handle(void*) {}
void trace_int(void*, const char*, long long) {}
void trace_ptr(void*, const void*) {}
#endif

msdrv_stmt* stmt_of(SQLHSTMT h) { return static_cast<msdrv_stmt*>(h); }

SQLRETURN typeinfo_entry(const char* name, SQLHSTMT h, SQLSMALLINT type) {
  return msdrv_entry(
      name, MSDRV_HSTMT, h, 0u,
      [&] {
        msdrv_stmt* s = stmt_of(h);
        int32_t t = type;
        /* ODBC 3 names the date and time types anew. */
        if (s->dbc && s->dbc->env && s->dbc->env->odbc_version != 2) {
          if (t == SQL_DATE) t = SQL_TYPE_DATE;
          if (t == SQL_TIME) t = SQL_TYPE_TIME;
          if (t == SQL_TIMESTAMP) t = SQL_TYPE_TIMESTAMP;
        }
        return msdrv_gettypeinfo(s, t);
      },
      [&] {
        trace_handle(h);
        trace_int(h, "SQLSMALLINT", type);
      });
}

}  // namespace

MSDRV_EXPORT SQLRETURN SQL_API SQLFetch(SQLHSTMT StatementHandle) {
  return msdrv_entry(
      "SQLFetch", MSDRV_HSTMT, StatementHandle, 0u, [&] { return msdrv_fetch(stmt_of(StatementHandle)); },
      [&] { trace_handle(StatementHandle); });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLFetchScroll(SQLHSTMT StatementHandle, SQLSMALLINT FetchOrientation,
                                              SQLLEN FetchOffset) {
  return msdrv_entry(
      "SQLFetchScroll", MSDRV_HSTMT, StatementHandle, 0u,
      [&] { return msdrv_fetchscroll(stmt_of(StatementHandle), FetchOrientation, FetchOffset); },
      [&] {
        trace_handle(StatementHandle);
        trace_int(StatementHandle, "SQLSMALLINT", FetchOrientation);
        trace_int(StatementHandle, "SQLLEN", FetchOffset);
      });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLExtendedFetch(SQLHSTMT StatementHandle, SQLUSMALLINT FetchOrientation,
                                                SQLLEN FetchOffset, SQLULEN* RowCountPtr,
                                                SQLUSMALLINT* RowStatusArray) {
  return msdrv_entry(
      "SQLExtendedFetch", MSDRV_HSTMT, StatementHandle, 0u,
      [&] {
        return msdrv_extfetch(stmt_of(StatementHandle), FetchOrientation, FetchOffset, RowCountPtr, RowStatusArray);
      },
      [&] {
        trace_handle(StatementHandle);
        trace_int(StatementHandle, "SQLUSMALLINT", FetchOrientation);
        trace_int(StatementHandle, "SQLLEN", FetchOffset);
        trace_ptr(StatementHandle, RowCountPtr);
        trace_ptr(StatementHandle, RowStatusArray);
      });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetData(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                                          SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  return msdrv_entry(
      "SQLGetData", MSDRV_HSTMT, StatementHandle, 0u,
      [&] {
        return msdrv_getdata(stmt_of(StatementHandle), ColumnNumber, TargetType, TargetValue, BufferLength,
                             StrLen_or_Ind);
      },
      [&] {
        trace_handle(StatementHandle);
        trace_int(StatementHandle, "SQLUSMALLINT", ColumnNumber);
        trace_int(StatementHandle, "SQLSMALLINT", TargetType);
        trace_ptr(StatementHandle, TargetValue);
        trace_int(StatementHandle, "SQLLEN", BufferLength);
        trace_ptr(StatementHandle, StrLen_or_Ind);
      });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetTypeInfo(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  return typeinfo_entry("SQLGetTypeInfo", StatementHandle, DataType);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetTypeInfoA(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  return SQLGetTypeInfo(StatementHandle, DataType);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetTypeInfoW(SQLHSTMT StatementHandle, SQLSMALLINT DataType) {
  return typeinfo_entry("SQLGetTypeInfoW", StatementHandle, DataType);
}
