/* Exported entries for binding: SQLBindCol and SQLBindParameter, each the entry frame
 * around its core in driver/core/statement/desc/bind.cpp. */
#include "bind.h"
#include "diag.h"
#include "execute.h"
#include "frame.h"
#include "records.h"

namespace {

// Trace rows for SQLBindCol, one per argument in call order; msdrv_trace_args pairs each row with
// the argument at the same place, so adding or moving an argument means changing this table to
// match. The third row names the C-type code table used to print TargetType.
constexpr trace_arg_row kBindColArgs[] = {
    {"HSTMT", TA_PTR}, {"UWORD", TA_INT},  {"SWORD", TA_CODE, TN_CTYPE},
    {"PTR", TA_PTR},   {"SQLLEN", TA_LEN}, {"SQLLEN*", TA_PTR},
};
// Ten rows for the ten arguments of SQLBindParameter; the trailing text labels the three numeric
// arguments. The length pointer uses TA_PLEN_VALUE here, whereas the same pointer in SQLBindCol is
// a plain TA_PTR.
constexpr trace_arg_row kBindParameterArgs[] = {
    {"HSTMT", TA_PTR},
    {"UWORD", TA_INT},
    {"SWORD", TA_CODE, TN_PARAM_IO},
    {"SWORD", TA_CODE, TN_CTYPE},
    {"SWORD", TA_CODE, TN_SQLTYPE},
    {"SQLULEN", TA_LEN, TN_NONE, " <COLUMN SIZE>"},
    {"SWORD", TA_INT, TN_NONE, " <DECIMAL DIGITS>"},
    {"PTR", TA_PTR},
    {"SQLLEN", TA_LEN, TN_NONE, " <BUFFER LENGTH>"},
    {"SQLLEN*", TA_PLEN_VALUE},
};

}  // namespace

MSDRV_EXPORT SQLRETURN SQL_API SQLBindCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLSMALLINT TargetType,
                                          SQLPOINTER TargetValue, SQLLEN BufferLength, SQLLEN* StrLen_or_Ind) {
  // msdrv_entry receives the work and the argument trace as two separate lambdas; the flag 0u is
  // used because this entry has no wide form.
  return msdrv_entry(
      "SQLBindCol", MSDRV_HSTMT, StatementHandle, 0u,
      [&] {
        return msdrv_bindcol(static_cast<msdrv_stmt*>(StatementHandle), ColumnNumber, TargetType, TargetValue,
                             BufferLength, StrLen_or_Ind);
      },
      [&] {
        msdrv_trace_args(StatementHandle, kBindColArgs, StatementHandle, ColumnNumber, TargetType, TargetValue,
                         BufferLength, StrLen_or_Ind);
      });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLBindParameter(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber,
                                                SQLSMALLINT InputOutputType, SQLSMALLINT ValueType,
                                                SQLSMALLINT ParameterType, SQLULEN ColumnSize,
                                                SQLSMALLINT DecimalDigits, SQLPOINTER ParameterValuePtr,
                                                SQLLEN BufferLength, SQLLEN* StrLen_or_IndPtr) {
  return msdrv_entry(
      "SQLBindParameter", MSDRV_HSTMT, StatementHandle, 0u,
      [&] {
        /* Checked here, not in the core: SQLSetParam binds with SQL_SETPARAM_VALUE_MAX (-1). An
         * ODBC 2 application's SQLSetParam reaches here in that form, as an input/output
         * parameter: it is the input parameter SQLSetParam binds (a buffer of no known length
         * is never written to). */
        SQLSMALLINT iotype = InputOutputType;
        // Example: BufferLength -1 with SQL_PARAM_INPUT_OUTPUT is bound as SQL_PARAM_INPUT.
        // BufferLength -1 with SQL_PARAM_OUTPUT falls to the next test and is refused with HY090.
        // Any other negative length, such as -5, is refused the same way.
        if (BufferLength == SQL_SETPARAM_VALUE_MAX &&
            (InputOutputType == SQL_PARAM_INPUT || InputOutputType == SQL_PARAM_INPUT_OUTPUT)) {
          iotype = SQL_PARAM_INPUT;
        } else if (BufferLength < 0) {
          push_error(MSDRV_HSTMT, StatementHandle, SQL_ERROR, MSDRV_E_HY090, -1, nullptr);
          // Written as SQLRETURN so that both returns of the lambda have one deduced type; on this
          // path the core is never called.
          return SQLRETURN(SQL_ERROR);
        }
        return msdrv_bindparameter(static_cast<msdrv_stmt*>(StatementHandle), ParameterNumber, iotype, ValueType,
                                   ParameterType, ColumnSize, DecimalDigits, ParameterValuePtr, BufferLength,
                                   StrLen_or_IndPtr);
      },
      [&] {
        // The trace shows the InputOutputType the application passed, not the iotype rewritten in
        // the work lambda.
        msdrv_trace_args(StatementHandle, kBindParameterArgs, StatementHandle, ParameterNumber, InputOutputType,
                         ValueType, ParameterType, ColumnSize, DecimalDigits, ParameterValuePtr, BufferLength,
                         StrLen_or_IndPtr);
      });
}
