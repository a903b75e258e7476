/* Exported entries for result description: SQLNumResultCols, SQLDescribeCol,
 * SQLColAttribute and SQLNativeSql, each the entry frame around its core in
 * driver/core/statement/exec/describe.cpp and execute.cpp; W forms through the wide slots. */
#include <string.h>

#include "execute.h"
#include "frame.h"
#include "records.h"
#include "slots.h"

namespace {

// Slot for the UTF-8 copy of the input text in SQLNativeSqlW. The output scratch uses a different
// slot because the converted text is still held when the scratch is taken, and the core gets both
// at once.
constexpr int32_t kSlotDbcSql = 0;
constexpr int32_t kSlotDbcOut = 1;
// Statement slot that SQLDescribeColW takes its UTF-8 name scratch from.
constexpr int32_t kSlotStmtName = 0;

// A plain static_cast from the opaque handle to the driver's statement type. The handle's kind is
// given to msdrv_entry separately, as MSDRV_HSTMT.
msdrv_stmt* st(SQLHSTMT h) { return static_cast<msdrv_stmt*>(h); }

// Each trace table has one row per argument, in the order the trace lambda passes them after the
// handle. A row holds the type label shown and how the value is displayed.
constexpr trace_arg_row kNumResultColsArgs[] = {{"HSTMT", TA_PTR}, {"SWORD*", TA_PSWORD_VALUE}};
// The nine rows match SQLDescribeCol's nine parameters. The name buffer is traced as a pointer,
// not a string, because the core only fills it later.
constexpr trace_arg_row kDescribeColArgs[] = {
    {"HSTMT", TA_PTR},  {"UWORD", TA_INT},    {"UCHAR*", TA_PTR}, {"SWORD", TA_INT},  {"SWORD*", TA_PTR},
    {"SWORD*", TA_PTR}, {"SQLULEN*", TA_PTR}, {"SWORD*", TA_PTR}, {"SWORD*", TA_PTR},
};
// Same rows as the narrow table except for the SQLWCHAR* label on the name buffer.
constexpr trace_arg_row kDescribeColWArgs[] = {
    {"HSTMT", TA_PTR},  {"UWORD", TA_INT},    {"SQLWCHAR*", TA_PTR}, {"SWORD", TA_INT},  {"SWORD*", TA_PTR},
    {"SWORD*", TA_PTR}, {"SQLULEN*", TA_PTR}, {"SWORD*", TA_PTR},    {"SWORD*", TA_PTR},
};
// Shared by SQLColAttribute and SQLColAttributeW. The field identifier is shown through the
// TN_FIELD code table rather than as a bare integer.
constexpr trace_arg_row kColAttributeArgs[] = {
    {"SQLHSTMT", TA_PTR},   {"SQLUSMALLINT", TA_INT}, {"SQLUSMALLINT", TA_CODE, TN_FIELD},
    {"SQLPOINTER", TA_PTR}, {"SQLSMALLINT", TA_INT},  {"SQLSMALLINT*", TA_PTR},
    {"SQLLEN*", TA_PTR},
};
// The input text is traced as a string. The output buffer is traced only as a pointer, since
// nothing has been written to it at trace time.
constexpr trace_arg_row kNativeSqlArgs[] = {
    {"HDBC", TA_PTR},   {"UCHAR*", TA_STR}, {"SWORD", TA_INT},
    {"UCHAR*", TA_PTR}, {"SDWORD", TA_INT}, {"SDWORD*", TA_PTR},
};
// The wide input is shown with TA_WSTR. The other rows match the narrow table.
constexpr trace_arg_row kNativeSqlWArgs[] = {
    {"HDBC", TA_PTR},      {"SQLWCHAR*", TA_WSTR}, {"SWORD", TA_INT},
    {"SQLWCHAR*", TA_PTR}, {"SDWORD", TA_INT},     {"SDWORD*", TA_PTR},
};

}  // namespace

// Pattern for every entry here: msdrv_entry gets the exported name, the handle kind, the handle
// and frame flags, then a lambda running the core and a lambda tracing the arguments. Its result
// is what the application sees.
MSDRV_EXPORT SQLRETURN SQL_API SQLNumResultCols(SQLHSTMT StatementHandle, SQLSMALLINT* ColumnCount) {
  return msdrv_entry(
      "SQLNumResultCols", MSDRV_HSTMT, StatementHandle, 0u,
      [&] { return msdrv_numrescols(st(StatementHandle), ColumnCount); },
      [&] { msdrv_trace_args(StatementHandle, kNumResultColsArgs, StatementHandle, ColumnCount); });
}

// Narrow form: the application's name buffer and BufferLength go straight to the core, with no
// conversion or scratch.
MSDRV_EXPORT SQLRETURN SQL_API SQLDescribeCol(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLCHAR* ColumnName,
                                              SQLSMALLINT BufferLength, SQLSMALLINT* NameLength, SQLSMALLINT* DataType,
                                              SQLULEN* ColumnSize, SQLSMALLINT* DecimalDigits, SQLSMALLINT* Nullable) {
  return msdrv_entry(
      "SQLDescribeCol", MSDRV_HSTMT, StatementHandle, 0u,
      [&] {
        // The cast only retypes SQLCHAR* as char*; the core writes the name bytes into the
        // application's buffer itself.
        return msdrv_describecol(st(StatementHandle), ColumnNumber, reinterpret_cast<char*>(ColumnName), BufferLength,
                                 NameLength, DataType, ColumnSize, DecimalDigits, Nullable);
      },
      [&] {
        msdrv_trace_args(StatementHandle, kDescribeColArgs, StatementHandle, ColumnNumber, ColumnName, BufferLength,
                         NameLength, DataType, ColumnSize, DecimalDigits, Nullable);
      });
}

// Forwards unchanged, so the A form runs inside SQLDescribeCol's frame and traces under the name
// "SQLDescribeCol".
MSDRV_EXPORT SQLRETURN SQL_API SQLDescribeColA(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber, SQLCHAR* ColumnName,
                                               SQLSMALLINT BufferLength, SQLSMALLINT* NameLength, SQLSMALLINT* DataType,
                                               SQLULEN* ColumnSize, SQLSMALLINT* DecimalDigits, SQLSMALLINT* Nullable) {
  return SQLDescribeCol(StatementHandle, ColumnNumber, ColumnName, BufferLength, NameLength, DataType, ColumnSize,
                        DecimalDigits, Nullable);
}

// The core writes the UTF-8 name into a statement-slot scratch, and msdrv_wide_out then converts
// it into the application's UTF-16 buffer. NameLength reports the converted units, not the core's
// byte count.
MSDRV_EXPORT SQLRETURN SQL_API SQLDescribeColW(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                               SQLWCHAR* ColumnName, SQLSMALLINT BufferLength, SQLSMALLINT* NameLength,
                                               SQLSMALLINT* DataType, SQLULEN* ColumnSize, SQLSMALLINT* DecimalDigits,
                                               SQLSMALLINT* Nullable) {
  return msdrv_entry(
      "SQLDescribeColW", MSDRV_HSTMT, StatementHandle, FRAME_WIDE,
      [&]() -> SQLRETURN {
        /* A negative length fails here, before the core. */
        char* scratch = nullptr;
        // mshdl_cvtgetu8buf sizes the scratch from BufferLength and reports its real size in size.
        // Any nonzero status ends the call with SQL_ERROR before the core runs.
        int32_t size = 0;
        if (mshdl_cvtgetu8buf(MSDRV_HSTMT, StatementHandle, BufferLength, &scratch, &size, kSlotStmtName) != 0)
          return SQL_ERROR;
        // Starts the scratch as an empty string, so the conversion below reads a terminated string
        // even if the core writes no name.
        scratch[0] = 0;
        // Receives the core's byte length only. The application's NameLength pointer is never
        // handed to the core, so a byte count cannot reach it.
        SQLSMALLINT n = 0;
        const SQLRETURN rc = msdrv_describecol(st(StatementHandle), ColumnNumber, scratch, size, &n, DataType,
                                               ColumnSize, DecimalDigits, Nullable);
        // On a core failure nothing is converted, and neither ColumnName nor NameLength is
        // touched.
        if (!SQL_SUCCEEDED(rc)) return rc;
        int32_t units = 0;
        // Converts the scratch, bounded by its size, into ColumnName within BufferLength; units
        // receives the UTF-16 length.
        const SQLRETURN crc =
            msdrv_wide_out(MSDRV_HSTMT, StatementHandle, scratch, size, ColumnName, BufferLength, &units);
        // Written before the two return codes are combined, whatever crc is.
        if (NameLength) *NameLength = static_cast<SQLSMALLINT>(units);
        // The result is msdrv_wide_combine of the core's code and the conversion's code.
        return msdrv_wide_combine(rc, crc);
      },
      [&] {
        msdrv_trace_args(StatementHandle, kDescribeColWArgs, StatementHandle, ColumnNumber, ColumnName, BufferLength,
                         NameLength, DataType, ColumnSize, DecimalDigits, Nullable);
      });
}

// The CharacterAttribute pointer stays untyped and goes to the core with both length outputs. The
// core picks a string or numeric answer from FieldIdentifier.
MSDRV_EXPORT SQLRETURN SQL_API SQLColAttribute(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                               SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttribute,
                                               SQLSMALLINT BufferLength, SQLSMALLINT* StringLength,
                                               SQLLEN* NumericAttribute) {
  return msdrv_entry(
      "SQLColAttribute", MSDRV_HSTMT, StatementHandle, 0u,
      [&] {
        // The trailing 0 is the only difference from SQLColAttributeW's core call, which passes 1.
        return msdrv_colattribute(st(StatementHandle), ColumnNumber, FieldIdentifier, CharacterAttribute, BufferLength,
                                  StringLength, NumericAttribute, 0);
      },
      [&] {
        msdrv_trace_args(StatementHandle, kColAttributeArgs, StatementHandle, ColumnNumber, FieldIdentifier,
                         CharacterAttribute, BufferLength, StringLength, NumericAttribute);
      });
}

// The A form takes signed column and field numbers and casts them to unsigned before forwarding.
// For example, a ColumnNumber of -1 reaches the core as 65535.
MSDRV_EXPORT SQLRETURN SQL_API SQLColAttributeA(SQLHSTMT StatementHandle, SQLSMALLINT ColumnNumber,
                                                SQLSMALLINT FieldIdentifier, SQLPOINTER CharacterAttribute,
                                                SQLSMALLINT BufferLength, SQLSMALLINT* StringLength,
                                                SQLLEN* NumericAttribute) {
  return SQLColAttribute(StatementHandle, static_cast<SQLUSMALLINT>(ColumnNumber),
                         static_cast<SQLUSMALLINT>(FieldIdentifier), CharacterAttribute, BufferLength, StringLength,
                         NumericAttribute);
}

// Unlike SQLDescribeColW, no scratch is used here. The core writes into the application's buffer
// itself, told by the trailing 1 and FRAME_WIDE that it is wide.
MSDRV_EXPORT SQLRETURN SQL_API SQLColAttributeW(SQLHSTMT StatementHandle, SQLUSMALLINT ColumnNumber,
                                                SQLUSMALLINT FieldIdentifier, SQLPOINTER CharacterAttribute,
                                                SQLSMALLINT BufferLength, SQLSMALLINT* StringLength,
                                                SQLLEN* NumericAttribute) {
  return msdrv_entry(
      "SQLColAttributeW", MSDRV_HSTMT, StatementHandle, FRAME_WIDE,
      [&] {
        return msdrv_colattribute(st(StatementHandle), ColumnNumber, FieldIdentifier, CharacterAttribute, BufferLength,
                                  StringLength, NumericAttribute, 1);
      },
      [&] {
        msdrv_trace_args(StatementHandle, kColAttributeArgs, StatementHandle, ColumnNumber, FieldIdentifier,
                         CharacterAttribute, BufferLength, StringLength, NumericAttribute);
      });
}

// Connection-handle entry with FRAME_REFUSE_STATIC. Both texts are retyped as char pointers and
// given to the core unchanged, with the application's lengths.
MSDRV_EXPORT SQLRETURN SQL_API SQLNativeSql(SQLHDBC ConnectionHandle, SQLCHAR* InStatementText, SQLINTEGER TextLength1,
                                            SQLCHAR* OutStatementText, SQLINTEGER BufferLength,
                                            SQLINTEGER* TextLength2Ptr) {
  return msdrv_entry(
      "SQLNativeSql", MSDRV_HDBC, ConnectionHandle, FRAME_REFUSE_STATIC,
      [&] {
        return msdrv_nativesql(static_cast<msdrv_dbc*>(ConnectionHandle),
                               reinterpret_cast<const char*>(InStatementText), TextLength1,
                               reinterpret_cast<char*>(OutStatementText), BufferLength, TextLength2Ptr);
      },
      [&] {
        msdrv_trace_args(ConnectionHandle, kNativeSqlArgs, ConnectionHandle, InStatementText, TextLength1,
                         OutStatementText, BufferLength, TextLength2Ptr);
      });
}

// Forwards unchanged, so the A form shares SQLNativeSql's frame and trace name.
MSDRV_EXPORT SQLRETURN SQL_API SQLNativeSqlA(SQLHDBC ConnectionHandle, SQLCHAR* InStatementText, SQLINTEGER TextLength1,
                                             SQLCHAR* OutStatementText, SQLINTEGER BufferLength,
                                             SQLINTEGER* TextLength2Ptr) {
  return SQLNativeSql(ConnectionHandle, InStatementText, TextLength1, OutStatementText, BufferLength, TextLength2Ptr);
}

// The input is converted to UTF-8 in slot kSlotDbcSql and the output scratch comes from slot
// kSlotDbcOut. The core runs on UTF-8, and its output is converted back into the application's
// UTF-16 buffer.
MSDRV_EXPORT SQLRETURN SQL_API SQLNativeSqlW(SQLHDBC ConnectionHandle, SQLWCHAR* InStatementText,
                                             SQLINTEGER TextLength1, SQLWCHAR* OutStatementText,
                                             SQLINTEGER BufferLength, SQLINTEGER* TextLength2Ptr) {
  void* h = ConnectionHandle;
  return msdrv_entry(
      "SQLNativeSqlW", MSDRV_HDBC, h, FRAME_REFUSE_STATIC | FRAME_WIDE,
      [&]() -> SQLRETURN {
        char* text = nullptr;
        int32_t len = 0;
        // TextLength1 is given to the converter as the application passed it. Any nonzero status
        // returns SQL_ERROR before the output scratch is taken.
        if (mshdl_cvtWcharToUTF8(MSDRV_HDBC, h, reinterpret_cast<const char16_t*>(InStatementText), TextLength1, &text,
                                 &len, kSlotDbcSql) != 0)
          return SQL_ERROR;
        char* scratch = nullptr;
        int32_t size = 0;
        if (mshdl_cvtgetu8buf(MSDRV_HDBC, h, BufferLength, &scratch, &size, kSlotDbcOut) != 0) return SQL_ERROR;
        scratch[0] = 0;
        SQLINTEGER n = 0;
        // A conversion that yields no text passes a null pointer with length 0. Unlike
        // SQLPrepareW, no empty literal is substituted.
        const SQLRETURN rc = msdrv_nativesql(static_cast<msdrv_dbc*>(h), text, text ? len : 0, scratch, size, &n);
        if (!SQL_SUCCEEDED(rc)) return rc;
        int32_t units = 0;
        // The application's BufferLength bounds the UTF-16 output; units receives the converted
        // length.
        const SQLRETURN crc = msdrv_wide_out(MSDRV_HDBC, h, scratch, size, OutStatementText, BufferLength, &units);
        // TextLength2Ptr is SQLINTEGER, so the unit count is stored without narrowing.
        if (TextLength2Ptr) *TextLength2Ptr = units;
        return msdrv_wide_combine(rc, crc);
      },
      [&] {
        msdrv_trace_args(h, kNativeSqlWArgs, h, InStatementText, TextLength1, OutStatementText, BufferLength,
                         TextLength2Ptr);
      });
}
