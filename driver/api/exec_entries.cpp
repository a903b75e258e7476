/* Exported entries for prepare and execute, data at execution, cursor names, row counts
 * and closing a statement's result: each the entry frame around its core in
 * driver/core/statement/exec/execute.cpp, dataexec.cpp and driver/core/statement/stmt.cpp.
 * W forms convert their texts through the statement's wide slots. */
#include "alloc.h"
#include "diag.h"
#include "execute.h"
#include "frame.h"
#include "records.h"
#include "slots.h"
#include "stmt.h"

namespace {

// kSlotSql holds converted statement texts in SQLPrepareW and SQLExecDirectW and the name scratch
// of SQLGetCursorNameW. kSlotName holds the converted name in SQLSetCursorNameW.
constexpr int32_t kSlotSql = 0;
constexpr int32_t kSlotName = 1;

// A plain static_cast to the driver's statement type; the frame is told the kind via MSDRV_HSTMT.
msdrv_stmt* st(SQLHSTMT h) { return static_cast<msdrv_stmt*>(h); }

// Shared by SQLExecute and SQLMoreResults. kCloseCursorArgs has the same shape with the SQLHSTMT
// label.
constexpr trace_arg_row kHandleArgs[] = {{"HSTMT", TA_PTR}};
constexpr trace_arg_row kCloseCursorArgs[] = {{"SQLHSTMT", TA_PTR}};
// The length goes through the TN_TEXT_LENGTH code table rather than as a bare integer. The
// remaining fields are spelled out as their empty values.
constexpr trace_arg_row kPrepareArgs[] = {{"HSTMT", TA_PTR, TN_NONE, nullptr, 0},
                                          {"UCHAR*", TA_STR, TN_NONE, nullptr, 0},
                                          {"SDWORD", TA_CODE, TN_TEXT_LENGTH, nullptr, 0}};
constexpr trace_arg_row kPrepareWArgs[] = {{"HSTMT", TA_PTR, TN_NONE, nullptr, 0},
                                           {"SQLWCHAR*", TA_WSTR, TN_NONE, nullptr, 0},
                                           {"SDWORD", TA_CODE, TN_TEXT_LENGTH, nullptr, 0}};
// Same rows as kPrepareArgs with SQLHSTMT, SQLCHAR* and SQLINTEGER labels.
constexpr trace_arg_row kExecDirectArgs[] = {
    {"SQLHSTMT", TA_PTR}, {"SQLCHAR*", TA_STR}, {"SQLINTEGER", TA_CODE, TN_TEXT_LENGTH}};
constexpr trace_arg_row kExecDirectWArgs[] = {
    {"SQLHSTMT", TA_PTR}, {"SQLWCHAR*", TA_WSTR}, {"SQLINTEGER", TA_CODE, TN_TEXT_LENGTH}};
constexpr trace_arg_row kNumParamsArgs[] = {{"HSTMT", TA_PTR}, {"SWORD*", TA_PTR}};
constexpr trace_arg_row kDescribeParamArgs[] = {
    {"HSTMT", TA_PTR},    {"UWORD", TA_INT},  {"SWORD*", TA_PTR},
    {"SQLULEN*", TA_PTR}, {"SWORD*", TA_PTR}, {"SWORD*", TA_PTR},
};
// The Value argument is the pointer to the application's SQLPOINTER, traced as a pointer only.
constexpr trace_arg_row kParamDataArgs[] = {{"HSTMT", TA_PTR}, {"PTR", TA_PTR}};
// The length or indicator is traced as an SQLLEN through TA_LEN.
constexpr trace_arg_row kPutDataArgs[] = {{"HSTMT", TA_PTR}, {"PTR", TA_PTR}, {"SQLLEN", TA_LEN}};
constexpr trace_arg_row kSetCursorNameArgs[] = {{"HSTMT", TA_PTR}, {"UCHAR*", TA_STR}, {"SWORD", TA_INT}};
constexpr trace_arg_row kSetCursorNameWArgs[] = {{"HSTMT", TA_PTR}, {"SQLWCHAR*", TA_WSTR}, {"SWORD", TA_INT}};
// The name buffer is output, so it is traced as a pointer rather than a string.
constexpr trace_arg_row kGetCursorNameArgs[] = {
    {"HSTMT", TA_PTR}, {"UCHAR*", TA_PTR}, {"SWORD", TA_INT}, {"SWORD*", TA_PTR}};
constexpr trace_arg_row kGetCursorNameWArgs[] = {
    {"HSTMT", TA_PTR}, {"SQLWCHAR*", TA_PTR}, {"SWORD", TA_INT}, {"SWORD*", TA_PTR}};
constexpr trace_arg_row kRowCountArgs[] = {{"HSTMT", TA_PTR}, {"SQLLEN*", TA_PTR}};
constexpr trace_arg_row kSetScrollOptionsArgs[] = {
    {"HSTMT", TA_PTR}, {"UWORD", TA_INT}, {"SQLLEN", TA_LEN}, {"UWORD", TA_INT}};
// Option is shown through the TN_FREESTMT code table.
constexpr trace_arg_row kFreeStmtArgs[] = {{"HSTMT", TA_PTR}, {"UWORD", TA_CODE, TN_FREESTMT}};

/* A wide input text into the slot: 1, or 0 after posting. */
bool wide_in(SQLHSTMT h, const SQLWCHAR* w, int32_t len, char** out, int32_t* out_len, int32_t slot) {
  // A zero status from the converter becomes true; any other status becomes false.
  return mshdl_cvtWcharToUTF8(MSDRV_HSTMT, h, reinterpret_cast<const char16_t*>(w), len, out, out_len, slot) == 0;
}

}  // namespace

// Narrow form: the text is retyped and given to the core with the application's length.
MSDRV_EXPORT SQLRETURN SQL_API SQLPrepare(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
  return msdrv_entry(
      "SQLPrepare", MSDRV_HSTMT, StatementHandle, 0u,
      [&] { return msdrv_prepare(st(StatementHandle), reinterpret_cast<const char*>(StatementText), TextLength); },
      [&] { msdrv_trace_args(StatementHandle, kPrepareArgs, StatementHandle, StatementText, TextLength); });
}

// Forwards unchanged into SQLPrepare's frame.
MSDRV_EXPORT SQLRETURN SQL_API SQLPrepareA(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
  return SQLPrepare(StatementHandle, StatementText, TextLength);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLPrepareW(SQLHSTMT StatementHandle, SQLWCHAR* StatementText, SQLINTEGER TextLength) {
  return msdrv_entry(
      "SQLPrepareW", MSDRV_HSTMT, StatementHandle, FRAME_WIDE,
      [&] {
        char* text = nullptr;
        int32_t len = 0;
        // The SQLRETURN cast is needed because the lambda's return type is deduced. SQL_ERROR
        // alone is an int and would clash with the core's SQLRETURN.
        if (!wide_in(StatementHandle, StatementText, TextLength, &text, &len, kSlotSql)) return SQLRETURN(SQL_ERROR);
        /* A text given with length 0 converts to none: the core still sees a text, and refuses
     * its length. */
        if (!text && StatementText) return msdrv_prepare(st(StatementHandle), "", 0);
        // A null StatementText leaves text null, and the core gets null with length 0.
        return msdrv_prepare(st(StatementHandle), text, text ? len : 0);
      },
      [&] { msdrv_trace_args(StatementHandle, kPrepareWArgs, StatementHandle, StatementText, TextLength); });
}

// Takes no arguments beyond the handle, so only kHandleArgs is traced.
MSDRV_EXPORT SQLRETURN SQL_API SQLExecute(SQLHSTMT StatementHandle) {
  return msdrv_entry(
      "SQLExecute", MSDRV_HSTMT, StatementHandle, 0u, [&] { return msdrv_execute(st(StatementHandle)); },
      [&] { msdrv_trace_args(StatementHandle, kHandleArgs, StatementHandle); });
}

// Retypes the text and passes the application's length to the core unchanged.
MSDRV_EXPORT SQLRETURN SQL_API SQLExecDirect(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
  return msdrv_entry(
      "SQLExecDirect", MSDRV_HSTMT, StatementHandle, 0u,
      [&] { return msdrv_execdirect(st(StatementHandle), reinterpret_cast<const char*>(StatementText), TextLength); },
      [&] { msdrv_trace_args(StatementHandle, kExecDirectArgs, StatementHandle, StatementText, TextLength); });
}

// Forwards unchanged into SQLExecDirect's frame.
MSDRV_EXPORT SQLRETURN SQL_API SQLExecDirectA(SQLHSTMT StatementHandle, SQLCHAR* StatementText, SQLINTEGER TextLength) {
  return SQLExecDirect(StatementHandle, StatementText, TextLength);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLExecDirectW(SQLHSTMT StatementHandle, SQLWCHAR* StatementText,
                                              SQLINTEGER TextLength) {
  return msdrv_entry(
      "SQLExecDirectW", MSDRV_HSTMT, StatementHandle, FRAME_WIDE,
      [&] {
        char* text = nullptr;
        int32_t len = 0;
        // The same conversion through kSlotSql as SQLPrepareW; a failure returns SQL_ERROR before
        // the core.
        if (!wide_in(StatementHandle, StatementText, TextLength, &text, &len, kSlotSql)) return SQLRETURN(SQL_ERROR);
        /* A text given with length 0 converts to none: the core still sees a text, and refuses
     * its length. */
        if (!text && StatementText) return msdrv_execdirect(st(StatementHandle), "", 0);
        // A null StatementText leaves text null, and the core gets null with length 0.
        return msdrv_execdirect(st(StatementHandle), text, text ? len : 0);
      },
      [&] { msdrv_trace_args(StatementHandle, kExecDirectWArgs, StatementHandle, StatementText, TextLength); });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLNumParams(SQLHSTMT StatementHandle, SQLSMALLINT* ParameterCount) {
  return msdrv_entry(
      "SQLNumParams", MSDRV_HSTMT, StatementHandle, 0u,
      [&] { return msdrv_numparams(st(StatementHandle), ParameterCount); },
      [&] { msdrv_trace_args(StatementHandle, kNumParamsArgs, StatementHandle, ParameterCount); });
}

// All four outputs go to the core unchanged.
MSDRV_EXPORT SQLRETURN SQL_API SQLDescribeParam(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber,
                                                SQLSMALLINT* DataType, SQLULEN* ParameterSize,
                                                SQLSMALLINT* DecimalDigits, SQLSMALLINT* Nullable) {
  return msdrv_entry(
      "SQLDescribeParam", MSDRV_HSTMT, StatementHandle, 0u,
      [&] {
        return msdrv_descparam(st(StatementHandle), ParameterNumber, DataType, ParameterSize, DecimalDigits, Nullable);
      },
      [&] {
        msdrv_trace_args(StatementHandle, kDescribeParamArgs, StatementHandle, ParameterNumber, DataType, ParameterSize,
                         DecimalDigits, Nullable);
      });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLParamData(SQLHSTMT StatementHandle, SQLPOINTER* Value) {
  return msdrv_entry(
      "SQLParamData", MSDRV_HSTMT, StatementHandle, 0u, [&] { return msdrv_paramdata(st(StatementHandle), Value); },
      [&] { msdrv_trace_args(StatementHandle, kParamDataArgs, StatementHandle, Value); });
}

// Data and its length or indicator pass through untouched. Being raw bytes, they have no wide form
// here.
MSDRV_EXPORT SQLRETURN SQL_API SQLPutData(SQLHSTMT StatementHandle, SQLPOINTER Data, SQLLEN StrLen_or_Ind) {
  return msdrv_entry(
      "SQLPutData", MSDRV_HSTMT, StatementHandle, 0u,
      [&] { return msdrv_putdata(st(StatementHandle), Data, StrLen_or_Ind); },
      [&] { msdrv_trace_args(StatementHandle, kPutDataArgs, StatementHandle, Data, StrLen_or_Ind); });
}

// Retypes the name and passes NameLength to the core unchanged.
MSDRV_EXPORT SQLRETURN SQL_API SQLSetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName, SQLSMALLINT NameLength) {
  return msdrv_entry(
      "SQLSetCursorName", MSDRV_HSTMT, StatementHandle, 0u,
      [&] { return msdrv_setcursorname(st(StatementHandle), reinterpret_cast<const char*>(CursorName), NameLength); },
      [&] { msdrv_trace_args(StatementHandle, kSetCursorNameArgs, StatementHandle, CursorName, NameLength); });
}

// Forwards unchanged into SQLSetCursorName's frame.
MSDRV_EXPORT SQLRETURN SQL_API SQLSetCursorNameA(SQLHSTMT StatementHandle, SQLCHAR* CursorName,
                                                 SQLSMALLINT NameLength) {
  return SQLSetCursorName(StatementHandle, CursorName, NameLength);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLSetCursorNameW(SQLHSTMT StatementHandle, SQLWCHAR* CursorName,
                                                 SQLSMALLINT NameLength) {
  return msdrv_entry(
      "SQLSetCursorNameW", MSDRV_HSTMT, StatementHandle, FRAME_WIDE,
      [&] {
        char* name = nullptr;
        int32_t len = 0;
        // Uses kSlotName, apart from the slot the statement texts use.
        if (!wide_in(StatementHandle, CursorName, NameLength, &name, &len, kSlotName)) return SQLRETURN(SQL_ERROR);
        // A null result passes length 0 with a null pointer, with no "" substitution as in
        // SQLPrepareW.
        return msdrv_setcursorname(st(StatementHandle), name, name ? len : 0);
      },
      [&] { msdrv_trace_args(StatementHandle, kSetCursorNameWArgs, StatementHandle, CursorName, NameLength); });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetCursorName(SQLHSTMT StatementHandle, SQLCHAR* CursorName, SQLSMALLINT BufferLength,
                                                SQLSMALLINT* NameLength) {
  return msdrv_entry(
      "SQLGetCursorName", MSDRV_HSTMT, StatementHandle, 0u,
      [&] {
        // The core writes into the application's buffer bounded by BufferLength.
        return msdrv_getcursorname(st(StatementHandle), reinterpret_cast<char*>(CursorName), BufferLength, NameLength);
      },
      [&] {
        msdrv_trace_args(StatementHandle, kGetCursorNameArgs, StatementHandle, CursorName, BufferLength, NameLength);
      });
}

// Forwards unchanged into SQLGetCursorName's frame.
MSDRV_EXPORT SQLRETURN SQL_API SQLGetCursorNameA(SQLHSTMT StatementHandle, SQLCHAR* CursorName,
                                                 SQLSMALLINT BufferLength, SQLSMALLINT* NameLength) {
  return SQLGetCursorName(StatementHandle, CursorName, BufferLength, NameLength);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetCursorNameW(SQLHSTMT StatementHandle, SQLWCHAR* CursorName,
                                                 SQLSMALLINT BufferLength, SQLSMALLINT* NameLength) {
  return msdrv_entry(
      "SQLGetCursorNameW", MSDRV_HSTMT, StatementHandle, FRAME_WIDE,
      [&]() -> SQLRETURN {
        // A negative length is posted as HY090 here, before any scratch is taken.
        if (BufferLength < 0) {
          push_error(MSDRV_HSTMT, StatementHandle, SQL_ERROR, MSDRV_E_HY090, -1, nullptr);
          return SQL_ERROR;
        }
        /* Room for any cursor name, whatever the application's buffer. */
        char* scratch = nullptr;
        int32_t size = 0;
        // The scratch asks for at least 32 characters. BufferLength 10 gives 32 and BufferLength
        // 100 gives 101, so the core gets a full buffer and only the wide conversion cuts.
        const int32_t chars = (BufferLength > 31 ? BufferLength : 31) + 1;
        // Takes the statement's kSlotSql slot; a nonzero status ends the call with SQL_ERROR.
        if (mshdl_cvtgetu8buf(MSDRV_HSTMT, StatementHandle, chars, &scratch, &size, kSlotSql) != 0) return SQL_ERROR;
        scratch[0] = 0;
        SQLSMALLINT n = 0;
        // n receives the core's byte length but is not reported; NameLength gets the converted
        // units below.
        const SQLRETURN rc = msdrv_getcursorname(st(StatementHandle), scratch, size, &n);
        if (!SQL_SUCCEEDED(rc)) return rc;
        int32_t units = 0;
        const SQLRETURN crc =
            msdrv_wide_out(MSDRV_HSTMT, StatementHandle, scratch, size, CursorName, BufferLength, &units);
        // Written whatever crc is, before the codes are combined.
        if (NameLength) *NameLength = static_cast<SQLSMALLINT>(units);
        return msdrv_wide_combine(rc, crc);
      },
      [&] {
        msdrv_trace_args(StatementHandle, kGetCursorNameWArgs, StatementHandle, CursorName, BufferLength, NameLength);
      });
}

// The only statement entry here to pass FRAME_NO_CLEAR without SQL_DROP.
MSDRV_EXPORT SQLRETURN SQL_API SQLRowCount(SQLHSTMT StatementHandle, SQLLEN* RowCount) {
  return msdrv_entry(
      "SQLRowCount", MSDRV_HSTMT, StatementHandle, FRAME_NO_CLEAR,
      [&] { return msdrv_rowcount(st(StatementHandle), RowCount); },
      [&] { msdrv_trace_args(StatementHandle, kRowCountArgs, StatementHandle, RowCount); });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLMoreResults(SQLHSTMT StatementHandle) {
  return msdrv_entry(
      "SQLMoreResults", MSDRV_HSTMT, StatementHandle, 0u, [&] { return msdrv_moreresults(st(StatementHandle)); },
      [&] { msdrv_trace_args(StatementHandle, kHandleArgs, StatementHandle); });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLSetScrollOptions(SQLHSTMT StatementHandle, SQLUSMALLINT Concurrency,
                                                   SQLLEN KeysetSize, SQLUSMALLINT RowsetSize) {
  // Concurrency, KeysetSize and RowsetSize pass to the core unchanged.
  return msdrv_entry(
      "SQLSetScrollOptions", MSDRV_HSTMT, StatementHandle, 0u,
      [&] { return msdrv_setscrollopt(st(StatementHandle), Concurrency, KeysetSize, RowsetSize); },
      [&] {
        msdrv_trace_args(StatementHandle, kSetScrollOptionsArgs, StatementHandle, Concurrency, KeysetSize, RowsetSize);
      });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLFreeStmt(SQLHSTMT StatementHandle, SQLUSMALLINT Option) {
  /* Traced through the connection, taken before the core: SQL_DROP frees the statement,
   * and nothing after the core may touch it, the exit line included. */
  const bool drop = Option == SQL_DROP;
  // Every option traces via the connection. SQL_DROP also adds FRAME_NO_LOCK, FRAME_NO_CLEAR and
  // FRAME_CORE_FREES, since the core frees the statement.
  return msdrv_entry(
      "SQLFreeStmt", MSDRV_HSTMT, StatementHandle,
      FRAME_TRACE_VIA_DBC | (drop ? FRAME_NO_LOCK | FRAME_NO_CLEAR | FRAME_CORE_FREES : 0u),
      [&] {
        // SQL_DROP goes to its own core; every other option goes to msdrv_freestmt with a trailing
        // 0.
        if (drop) return msdrv_drop_stmt(st(StatementHandle));
        return msdrv_freestmt(st(StatementHandle), Option, 0);
      },
      [&] { msdrv_trace_args(msdrv_handle_dbc(StatementHandle), kFreeStmtArgs, StatementHandle, Option); });
}

// Differs from SQLFreeStmt with SQL_CLOSE here only by passing 1 instead of 0 to msdrv_freestmt,
// and by tracing on the statement.
MSDRV_EXPORT SQLRETURN SQL_API SQLCloseCursor(SQLHSTMT StatementHandle) {
  return msdrv_entry(
      "SQLCloseCursor", MSDRV_HSTMT, StatementHandle, 0u,
      [&] { return msdrv_freestmt(st(StatementHandle), SQL_CLOSE, 1); },
      [&] { msdrv_trace_args(StatementHandle, kCloseCursorArgs, StatementHandle); });
}
