/* Exported entries for binding: SQLBindCol and SQLBindParameter, each the entry frame
 * around its core in core/statement/bind.cpp. */
#include "../core/statement/execute.h"
#include "frame.h"

MSDRV_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                                          SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  return msdrv_entry("SQLBindCol", MSDRV_HSTMT, StatementHandle, 0u, [&] {
    return msdrv_bindcol(static_cast<msdrv_stmt*>(StatementHandle), ColumnNumber, TargetType, TargetValue, BufferLength,
                         StrLen_or_Ind);
  });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber,
                                                SQLSMALLINT InputOutputType, SQLSMALLINT ValueType,
                                                SQLSMALLINT ParameterType, SQLULEN ColumnSize,
                                                SQLSMALLINT DecimalDigits, SQLPOINTER ParameterValuePtr,
                                                SQLLEN BufferLength, SQLLEN* StrLen_or_IndPtr) {
  return msdrv_entry("SQLBindParameter", MSDRV_HSTMT, StatementHandle, 0u, [&] {
    return msdrv_bindparameter(static_cast<msdrv_stmt*>(StatementHandle), ParameterNumber, InputOutputType, ValueType,
                               ParameterType, ColumnSize, DecimalDigits, ParameterValuePtr, BufferLength,
                               StrLen_or_IndPtr);
  });
}
