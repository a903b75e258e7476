/* The ODBC 2 functions, exported with the suffix "_deprecated" for applications that load
 * the driver themselves (a Driver Manager maps them onto the ODBC 3 entries): each maps its
 * call onto the ODBC 3 core, rewriting the arguments where the two differ, and traces under
 * the plain ODBC 2 name. SQLGetFunctions_deprecated is info_entries.cpp's. */
#include <string.h>

#include "bind.h"
#include "alloc.h"
#include "connattr.h"
#include "desc.h"
#include "diag.h"
#include "execute.h"
#include "frame.h"
#include "records.h"
#include "slots.h"
#include "stmt.h"
#include "stmtattr.h"
#include "transact.h"

namespace {

// Plain casts that check nothing about the handle; they are used only inside the core lambdas
// handed to msdrv_entry together with the matching handle kind.
msdrv_stmt* st(SQLHSTMT h) { return static_cast<msdrv_stmt*>(h); }
msdrv_dbc* dbc_of(SQLHDBC h) { return static_cast<msdrv_dbc*>(h); }

/* The ODBC 2 name of the current catalog. */
constexpr int32_t kOdbc2CurrentQualifier = 65000;

// One row per traced argument, in the order the values are passed to msdrv_trace_args; a TA_CODE
// row carries a third member naming the table its code is rendered from.
constexpr trace_arg_row kAllocStmtArgs[] = {{"HDBC", TA_PTR}, {"HSTMT*", TA_PTR}};
// Seven rows for the seven values col_attributes traces, with the field identifier rendered
// through TN_FIELD.
constexpr trace_arg_row kColAttributesArgs[] = {
    {"HSTMT", TA_PTR}, {"UWORD", TA_INT},  {"UWORD", TA_CODE, TN_FIELD}, {"PTR", TA_PTR},
    {"SWORD", TA_INT}, {"SWORD*", TA_PTR}, {"SDWORD*", TA_PTR},
};
// The value is traced as a length, as the integer it most often is, though it may carry a pointer.
constexpr trace_arg_row kSetConnectOptionArgs[] = {
    {"HDBC", TA_PTR}, {"UWORD", TA_CODE, TN_CONNATTR}, {"SQLULEN", TA_LEN}};
// The get form traces its value argument as a pointer, the buffer the option is written to.
constexpr trace_arg_row kGetConnectOptionArgs[] = {
    {"HDBC", TA_PTR}, {"UWORD", TA_CODE, TN_CONNATTR}, {"UDWORD", TA_PTR}};
constexpr trace_arg_row kSetStmtOptionArgs[] = {
    {"SQLHSTMT", TA_PTR}, {"SQLUSMALLINT", TA_CODE, TN_STMTATTR}, {"SQLULEN", TA_LEN}};
constexpr trace_arg_row kGetStmtOptionArgs[] = {
    {"SQLHSTMT", TA_PTR}, {"SQLUSMALLINT", TA_CODE, TN_STMTATTR}, {"SQLPOINTER", TA_PTR}};
// The row count is traced as a length and the processed-row pointer only as an address.
constexpr trace_arg_row kParamOptionsArgs[] = {{"HSTMT", TA_PTR}, {"SQLULEN", TA_LEN}, {"SQLULEN*", TA_PTR}};
// Eight rows matching the eight ODBC 2 arguments; the buffer length the binding adds is not among
// them.
constexpr trace_arg_row kSetParamArgs[] = {
    {"HSTMT", TA_PTR},
    {"UWORD", TA_INT},
    {"SWORD", TA_CODE, TN_CTYPE},
    {"SWORD", TA_CODE, TN_SQLTYPE},
    {"SQLULEN", TA_LEN},
    {"SWORD", TA_INT},
    {"PTR", TA_PTR},
    {"SQLLEN*", TA_PTR},
};

/* ODBC 2 passes its string options terminated: a length of 0 would name an empty text. */
int32_t option_length(int32_t option) {
  // Gives the string length passed to the core. For SQL_ATTR_TRACEFILE it is SQL_NTS, so the core
  // measures up to the terminator. For any other option, such as SQL_ATTR_AUTOCOMMIT, it is 0, and
  // the value is the integer carried in the pointer argument.
  switch (option) {
    case SQL_ATTR_CURRENT_CATALOG:
    case SQL_ATTR_TRACEFILE:
    case SQL_ATTR_TRANSLATE_LIB:
      return SQL_NTS;
    default:
      return 0;
  }
}

// Shared by the narrow and the wide entry: name is only what the frame traces, and wide selects
// both FRAME_WIDE and the core's wide handling of string values.
SQLRETURN set_connect_option(const char* name, SQLHDBC h, SQLUSMALLINT option, SQLULEN value, int32_t wide) {
  // The trace lambda records the option as the caller gave it, so a 65000 shows in the trace under
  // its ODBC 2 number, not as the mapped attribute.
  return msdrv_entry(
      name, MSDRV_HDBC, h, wide ? FRAME_WIDE : 0u,
      [&] {
        // The mapping is done before option_length is called, so 65000 becomes
        // SQL_ATTR_CURRENT_CATALOG and its value is read as a terminated string.
        const int32_t attr = option == kOdbc2CurrentQualifier ? SQL_ATTR_CURRENT_CATALOG : option;
        // An output of msdrv_set_conattr that this entry does not use.
        int32_t flag = 0;
        // The SQLULEN is reinterpreted as the pointer argument: an integer option travels in it
        // unchanged, and a string option is already a pointer.
        return msdrv_set_conattr(dbc_of(h), attr, reinterpret_cast<void*>(value), option_length(attr), &flag, wide);
      },
      [&] { msdrv_trace_args(h, kSetConnectOptionArgs, h, option, value); });
}

// Unlike the set form, the option reaches the core unmapped.
SQLRETURN get_connect_option(const char* name, SQLHDBC h, SQLUSMALLINT option, SQLPOINTER value, int32_t wide) {
  return msdrv_entry(
      name, MSDRV_HDBC, h, wide ? FRAME_WIDE : 0u,
      [&] { return msdrv_get_conattr(dbc_of(h), 1, option, value, 0, nullptr, wide); },
      [&] { msdrv_trace_args(h, kGetConnectOptionArgs, h, option, value); });
}

// Every argument, including the field identifier, goes to msdrv_colattribute as given; only the
// frame flags and the core's wide switch depend on wide.
SQLRETURN col_attributes(const char* name, SQLHSTMT h, SQLUSMALLINT column, SQLUSMALLINT field, SQLPOINTER text,
                         SQLSMALLINT buflen, SQLSMALLINT* textlen, SQLLEN* number, int32_t wide) {
  return msdrv_entry(
      name, MSDRV_HSTMT, h, wide ? FRAME_WIDE : 0u,
      [&] { return msdrv_colattribute(st(h), column, field, text, buflen, textlen, number, wide); },
      [&] { msdrv_trace_args(h, kColAttributesArgs, h, column, field, text, buflen, textlen, number); });
}

/* SQLError's handle: the statement, else the connection, else the environment; a handle of
 * another kind is passed over. 0 when none qualifies. */
int32_t error_handle(SQLHENV env, SQLHDBC dbc, SQLHSTMT stmt, void** h) {
  // The order decides the handle. For SQLError(env, dbc, SQL_NULL_HSTMT) the statement test fails
  // and the connection is taken. A statement argument that is really a connection fails its tag
  // test and the next argument is tried.
  if (msdrv_live_tag(stmt) == MSDRV_TAG_STMT) {
    *h = stmt;
    return MSDRV_HSTMT;
  }
  if (msdrv_live_tag(dbc) == MSDRV_TAG_DBC) {
    *h = dbc;
    return MSDRV_HDBC;
  }
  if (msdrv_live_tag(env) == MSDRV_TAG_ENV) {
    *h = env;
    return MSDRV_HENV;
  }
  return 0;
}

// No trace and no owner, and FRAME_NO_CLEAR keeps the frame from clearing the handle's records
// before the read.
constexpr uint32_t kErrorFrame = FRAME_NO_TRACE | FRAME_NO_CLEAR | FRAME_NO_OWNER;

}  // namespace

// Allocating with SQL_OV_ODBC2 marks the environment as ODBC 2, so the application need not set
// SQL_ATTR_ODBC_VERSION.
MSDRV_EXPORT SQLRETURN SQL_API SQLAllocEnv_deprecated(SQLHENV* EnvironmentHandle) {
  /* An ODBC 2 application's environment; the allocation runs the prolog itself. */
  return msdrv_allocenv(EnvironmentHandle, SQL_OV_ODBC2);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLFreeEnv_deprecated(SQLHENV EnvironmentHandle) {
  // The frame for freeing an environment, with msdrv_freehandle as the core doing the free.
  return msdrv_free_entry(MSDRV_HENV, EnvironmentHandle, msdrv_freehandle);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLAllocConnect_deprecated(SQLHENV EnvironmentHandle, SQLHDBC* ConnectionHandle) {
  // No trace lambda is given, matching FRAME_NO_TRACE.
  return msdrv_entry("SQLAllocConnect", MSDRV_HENV, EnvironmentHandle, FRAME_NO_TRACE | FRAME_NO_CLEAR,
                     [&] { return msdrv_allocconnect(static_cast<msdrv_env*>(EnvironmentHandle), ConnectionHandle); });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLFreeConnect_deprecated(SQLHDBC ConnectionHandle) {
  /* The core takes the connection's lock itself and frees it. */
  return msdrv_entry("SQLFreeConnect", MSDRV_HDBC, ConnectionHandle,
                     FRAME_REFUSE_STATIC | FRAME_NO_TRACE | FRAME_NO_LOCK | FRAME_NO_CLEAR | FRAME_CORE_FREES, [&] {
                       /* The record goes with the frame's pin; a refusal gives the pin back. */
                       const SQLRETURN rc = msdrv_freeconnect(dbc_of(ConnectionHandle), 0, 1);
                       // Any result other than SQL_SUCCESS, SQL_SUCCESS_WITH_INFO included, is
                       // treated as a refusal and gives the pin back.
                       if (rc != SQL_SUCCESS) msdrv_unpin(ConnectionHandle);
                       return rc;
                     });
}

// Refuses a static connection handle, as SQLFreeConnect does, and leaves the connection's records
// uncleared.
MSDRV_EXPORT SQLRETURN SQL_API SQLAllocStmt_deprecated(SQLHDBC ConnectionHandle, SQLHSTMT* StatementHandle) {
  return msdrv_entry(
      "SQLAllocStmt", MSDRV_HDBC, ConnectionHandle, FRAME_REFUSE_STATIC | FRAME_NO_CLEAR,
      [&] { return msdrv_allocstmt(dbc_of(ConnectionHandle), StatementHandle); },
      [&] { msdrv_trace_args(ConnectionHandle, kAllocStmtArgs, ConnectionHandle, StatementHandle); });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLTransact_deprecated(SQLHENV EnvironmentHandle, SQLHDBC ConnectionHandle,
                                                      SQLUSMALLINT CompletionType) {
  // The frame runs on the environment when that argument is a live one, else on the connection.
  // For example, (env, dbc) gives the environment and (SQL_NULL_HENV, dbc) gives the connection.
  int32_t htype = 0;
  void* h = nullptr;
  if (msdrv_live_tag(EnvironmentHandle) == MSDRV_TAG_ENV) {
    htype = MSDRV_HENV;
    h = EnvironmentHandle;
  } else if (msdrv_live_tag(ConnectionHandle) == MSDRV_TAG_DBC) {
    htype = MSDRV_HDBC;
    h = ConnectionHandle;
  } else {
    return SQL_INVALID_HANDLE;
  }
  /* A connection argument that is not one would be read as a connection by the core. */
  if (ConnectionHandle && msdrv_live_tag(ConnectionHandle) != MSDRV_TAG_DBC) return SQL_INVALID_HANDLE;
  /* The chosen handle is cleared under its lock; the core then locks the connections it
   * walks. An environment argument that is not one is not handed on. */
  msdrv_env* env = htype == MSDRV_HENV ? static_cast<msdrv_env*>(EnvironmentHandle) : nullptr;
  // The connection is passed only when it is live. With a live environment and a null connection,
  // the core gets (env, nullptr).
  msdrv_dbc* dbc = msdrv_live_tag(ConnectionHandle) == MSDRV_TAG_DBC ? dbc_of(ConnectionHandle) : nullptr;
  // FRAME_CORE_UNLOCKED leaves the locking of the walked connections to msdrv_transact.
  return msdrv_entry("SQLTransact", htype, h, FRAME_NO_TRACE | FRAME_CORE_UNLOCKED,
                     [&] { return msdrv_transact(env, dbc, CompletionType); });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLError_deprecated(SQLHENV EnvironmentHandle, SQLHDBC ConnectionHandle,
                                                   SQLHSTMT StatementHandle, SQLCHAR* Sqlstate, SQLINTEGER* NativeError,
                                                   SQLCHAR* MessageText, SQLSMALLINT BufferLength,
                                                   SQLSMALLINT* TextLength) {
  void* h = nullptr;
  const int32_t htype = error_handle(EnvironmentHandle, ConnectionHandle, StatementHandle, &h);
  // No live handle among the three, so there is no frame to run on.
  if (!htype) return SQL_INVALID_HANDLE;
  return msdrv_entry("SQLError", htype, h, kErrorFrame, [&] {
    // The narrow form hands the caller's buffers and length straight to the core.
    return msdrv_error_next(htype, h, reinterpret_cast<char*>(Sqlstate), NativeError,
                            reinterpret_cast<char*>(MessageText), BufferLength, TextLength, nullptr);
  });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLErrorW_deprecated(SQLHENV EnvironmentHandle, SQLHDBC ConnectionHandle,
                                                    SQLHSTMT StatementHandle, SQLWCHAR* Sqlstate,
                                                    SQLINTEGER* NativeError, SQLWCHAR* MessageText,
                                                    SQLSMALLINT BufferLength, SQLSMALLINT* TextLength) {
  void* h = nullptr;
  const int32_t htype = error_handle(EnvironmentHandle, ConnectionHandle, StatementHandle, &h);
  if (!htype) return SQL_INVALID_HANDLE;
  // The record is read in UTF-8 into a scratch buffer sized from BufferLength, then the state and
  // the message are converted into the caller's UTF-16 buffers.
  return msdrv_entry("SQLErrorW", htype, h, kErrorFrame | FRAME_WIDE, [&]() -> SQLRETURN {
    char* scratch = nullptr;
    int32_t size = 0;
    // A nonzero result means no scratch buffer, so nothing is read.
    if (mshdl_cvtgetu8buf(htype, h, BufferLength, &scratch, &size, 0) != 0) return SQL_ERROR;
    // Five characters and a terminator, zero-filled so the state is terminated even when the core
    // writes none.
    char state[6] = {0};
    SQLSMALLINT len = 0;
    const SQLRETURN rc = msdrv_error_next(htype, h, state, NativeError, scratch, size, &len, nullptr);
    // SQL_NO_DATA, or an error, returns as it is and leaves the caller's buffers untouched.
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
    /* Converted without posting: reading the records must not add one. */
    SQLRETURN crc = mshdl_utf8_to_wide_out(state, 6, reinterpret_cast<char16_t*>(Sqlstate), Sqlstate ? 6 : 0, nullptr);
    if (crc == SQL_ERROR) return SQL_ERROR;
    // The converted length includes the terminator. For example, with size 256 and a 40-byte
    // message, bytes is 41; a message that fills the scratch buffer gives at most size.
    const int32_t bytes = static_cast<int32_t>(strnlen(scratch, static_cast<size_t>(size - 1))) + 1;
    int32_t count = 0;
    const SQLRETURN mrc =
        mshdl_utf8_to_wide_out(scratch, bytes, reinterpret_cast<char16_t*>(MessageText), BufferLength, &count);
    // Written before the error check, so TextLength holds count even when the conversion fails.
    if (TextLength) *TextLength = static_cast<SQLSMALLINT>(count);
    if (mrc == SQL_ERROR) return SQL_ERROR;
    // A clean read becomes SQL_SUCCESS_WITH_INFO when either conversion reported info; a read
    // already carrying info keeps rc.
    if ((mrc == SQL_SUCCESS_WITH_INFO || crc == SQL_SUCCESS_WITH_INFO) && rc == SQL_SUCCESS)
      return SQL_SUCCESS_WITH_INFO;
    return rc;
  });
}

// The narrow and wide forms differ only in the traced name and the wide flag.
MSDRV_EXPORT SQLRETURN SQL_API SQLColAttributes_deprecated(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                                           SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttribute,
                                                           SQLSMALLINT BufferLength, SQLSMALLINT* StringLength,
                                                           SQLLEN* NumericAttribute) {
  return col_attributes("SQLColAttributes", StatementHandle, ColumnNumber, FieldIdentifier, CharacterAttribute,
                        BufferLength, StringLength, NumericAttribute, 0);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLColAttributesW_deprecated(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                                            SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttribute,
                                                            SQLSMALLINT BufferLength, SQLSMALLINT* StringLength,
                                                            SQLLEN* NumericAttribute) {
  return col_attributes("SQLColAttributesW", StatementHandle, ColumnNumber, FieldIdentifier, CharacterAttribute,
                        BufferLength, StringLength, NumericAttribute, 1);
}

// The connection option entries below pair the same way, with 0 for narrow and 1 for wide.
MSDRV_EXPORT SQLRETURN SQL_API SQLSetConnectOption_deprecated(SQLHDBC ConnectionHandle, SQLUSMALLINT Option,
                                                              SQLULEN Value) {
  return set_connect_option("SQLSetConnectOption", ConnectionHandle, Option, Value, 0);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLSetConnectOptionW_deprecated(SQLHDBC ConnectionHandle, SQLUSMALLINT Option,
                                                               SQLULEN Value) {
  return set_connect_option("SQLSetConnectOptionW", ConnectionHandle, Option, Value, 1);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetConnectOption_deprecated(SQLHDBC ConnectionHandle, SQLUSMALLINT Option,
                                                              SQLPOINTER Value) {
  return get_connect_option("SQLGetConnectOption", ConnectionHandle, Option, Value, 0);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetConnectOptionW_deprecated(SQLHDBC ConnectionHandle, SQLUSMALLINT Option,
                                                               SQLPOINTER Value) {
  return get_connect_option("SQLGetConnectOptionW", ConnectionHandle, Option, Value, 1);
}

// The option passes unmapped, its value carried as the pointer, with length 0.
MSDRV_EXPORT SQLRETURN SQL_API SQLSetStmtOption_deprecated(SQLHSTMT StatementHandle, SQLUSMALLINT Option,
                                                           SQLULEN Value) {
  return msdrv_entry(
      "SQLSetStmtOption", MSDRV_HSTMT, StatementHandle, 0u,
      [&] { return msdrv_set_stmtattr(st(StatementHandle), Option, reinterpret_cast<void*>(Value), 0); },
      [&] { msdrv_trace_args(StatementHandle, kSetStmtOptionArgs, StatementHandle, Option, Value); });
}

// Buffer length 0 and no length pointer, since SQLGetStmtOption has neither argument.
MSDRV_EXPORT SQLRETURN SQL_API SQLGetStmtOption_deprecated(SQLHSTMT StatementHandle, SQLUSMALLINT Option,
                                                           SQLPOINTER Value) {
  return msdrv_entry(
      "SQLGetStmtOption", MSDRV_HSTMT, StatementHandle, 0u,
      [&] { return msdrv_get_stmtattr(st(StatementHandle), Option, Value, 0, nullptr); },
      [&] { msdrv_trace_args(StatementHandle, kGetStmtOptionArgs, StatementHandle, Option, Value); });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLParamOptions_deprecated(SQLHSTMT StatementHandle, SQLULEN Crow, SQLULEN* Pirow) {
  return msdrv_entry(
      "SQLParamOptions", MSDRV_HSTMT, StatementHandle, 0u,
      [&] {
        /* The rows of the parameter set and where the row being processed is shown. */
        SQLRETURN rc =
            msdrv_set_stmtattr(st(StatementHandle), SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<void*>(Crow), 0);
        // When the size is refused, the processed-row pointer is never set.
        if (!SQL_SUCCEEDED(rc)) return rc;
        SQLRETURN rc2 = msdrv_set_stmtattr(st(StatementHandle), SQL_ATTR_PARAMS_PROCESSED_PTR, Pirow, 0);
        // The second result wins unless it is clean. For example, (WITH_INFO, SUCCESS) gives
        // WITH_INFO, while (SUCCESS, ERROR) gives ERROR.
        return rc2 == SQL_SUCCESS ? rc : rc2;
      },
      [&] { msdrv_trace_args(StatementHandle, kParamOptionsArgs, StatementHandle, Crow, Pirow); });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLSetParam_deprecated(SQLHSTMT StatementHandle, SQLUSMALLINT ParameterNumber,
                                                      SQLSMALLINT ValueType, SQLSMALLINT ParameterType,
                                                      SQLULEN LengthPrecision, SQLSMALLINT ParameterScale,
                                                      SQLPOINTER ParameterValue, SQLLEN* StrLen_or_Ind) {
  // Always bound as an input parameter; ODBC 2's SQLSetParam has no direction argument.
  return msdrv_entry(
      "SQLSetParam", MSDRV_HSTMT, StatementHandle, 0u,
      [&] {
        /* An input parameter whose buffer length is SQL_SETPARAM_VALUE_MAX. */
        return msdrv_bindparameter(st(StatementHandle), ParameterNumber, SQL_PARAM_INPUT, ValueType, ParameterType,
                                   LengthPrecision, ParameterScale, ParameterValue, SQL_SETPARAM_VALUE_MAX,
                                   StrLen_or_Ind);
      },
      [&] {
        // The trace shows the caller's arguments; the direction and buffer length added for the
        // core do not appear.
        msdrv_trace_args(StatementHandle, kSetParamArgs, StatementHandle, ParameterNumber, ValueType, ParameterType,
                         LengthPrecision, ParameterScale, ParameterValue, StrLen_or_Ind);
      });
}
