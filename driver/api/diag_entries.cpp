/* Exported diagnostic entries: SQLGetDiagRec and SQLGetDiagField with their A and W forms.
 * They neither trace nor clear: the frame refuses what is no live handle and locks it around
 * the core, which checks the handle's kind and runs the task prolog itself. The W forms convert the core's UTF-8 to UTF-16. */
#include <string.h>

#include "diag.h"
#include "frame.h"
#include "records.h"
#include "slots.h"

namespace {

// FRAME_NO_CLEAR keeps the frame from emptying the records that these calls exist to read. With
// FRAME_NO_TRACE, none of these entries passes a trace lambda.
constexpr uint32_t kDiagFrame =
    FRAME_CORE_CHECKS_KIND | FRAME_NO_PROLOG | FRAME_NO_TRACE | FRAME_NO_CLEAR | FRAME_NO_OWNER;

}  // namespace

// Sqlstate and MessageText are retyped and written by the core directly, bounded by BufferLength.
MSDRV_EXPORT SQLRETURN SQL_API SQLGetDiagRec(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                             SQLCHAR* Sqlstate, SQLINTEGER* NativeError, SQLCHAR* MessageText,
                                             SQLSMALLINT BufferLength, SQLSMALLINT* TextLength) {
  return msdrv_entry("SQLGetDiagRec", HandleType, Handle, kDiagFrame, [&] {
    return msdrv_get_diag_rec(HandleType, Handle, RecNumber, reinterpret_cast<char*>(Sqlstate), NativeError,
                              reinterpret_cast<char*>(MessageText), BufferLength, TextLength, nullptr);
  });
}

// Forwards unchanged into SQLGetDiagRec's frame.
MSDRV_EXPORT SQLRETURN SQL_API SQLGetDiagRecA(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                              SQLCHAR* Sqlstate, SQLINTEGER* NativeError, SQLCHAR* MessageText,
                                              SQLSMALLINT BufferLength, SQLSMALLINT* TextLength) {
  return SQLGetDiagRec(HandleType, Handle, RecNumber, Sqlstate, NativeError, MessageText, BufferLength, TextLength);
}

// The core fills a UTF-8 scratch and a local SQLSTATE buffer, then both are converted into the
// application's UTF-16 buffers without posting.
MSDRV_EXPORT SQLRETURN SQL_API SQLGetDiagRecW(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                              SQLWCHAR* Sqlstate, SQLINTEGER* NativeError, SQLWCHAR* MessageText,
                                              SQLSMALLINT BufferLength, SQLSMALLINT* TextLength) {
  // A null handle is refused before any frame or slot work.
  if (!Handle) return SQL_INVALID_HANDLE;
  /* The slot belongs to the handle the type names: check before touching it. */
  uint32_t tag = msdrv_tag_of_type(HandleType);
  // A tag of 0 means HandleType names no known kind. A live tag that differs means Handle is some
  // other kind. Both give SQL_INVALID_HANDLE.
  if (!tag || msdrv_live_tag(Handle) != tag) return SQL_INVALID_HANDLE;
  return msdrv_entry("SQLGetDiagRecW", HandleType, Handle, kDiagFrame | FRAME_WIDE, [&]() -> SQLRETURN {
    char* scratch = nullptr;
    int32_t size = 0;
    // Slot 0 of the handle, sized from BufferLength; a nonzero status ends the call with
    // SQL_ERROR.
    if (mshdl_cvtgetu8buf(HandleType, Handle, BufferLength, &scratch, &size, 0) != 0) return SQL_ERROR;
    // Five SQLSTATE characters plus a terminator. Zeroing it keeps it a terminated string whatever
    // the core writes.
    char state[6] = {0};
    SQLSMALLINT len = 0;
    // len receives the core's byte length but is never reported. The application gets the
    // converted unit count instead.
    SQLRETURN rc = msdrv_get_diag_rec(HandleType, Handle, RecNumber, state, NativeError, scratch, size, &len, nullptr);
    // Only SQL_SUCCESS and SQL_SUCCESS_WITH_INFO go on. Any other code, SQL_NO_DATA included,
    // leaves Sqlstate, MessageText and TextLength untouched.
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
    /* Converted without posting: reading the records must not add one. */
    SQLRETURN crc = mshdl_utf8_to_wide_out(state, 6, reinterpret_cast<char16_t*>(Sqlstate), Sqlstate ? 6 : 0, nullptr);
    // A null Sqlstate was given size 0 above. If its conversion does not fully succeed, that code
    // is returned and the message is not converted.
    if (crc != SQL_SUCCESS) return crc;
    int32_t count = 0;
    // Bytes to convert, terminator included. With size 64, "abc" gives 3 + 1 = 4, and a scratch
    // filled without a terminator counts 63 + 1 = 64, never past the scratch.
    int32_t bytes = static_cast<int32_t>(strnlen(scratch, static_cast<size_t>(size - 1))) + 1;
    crc = mshdl_utf8_to_wide_out(scratch, bytes, reinterpret_cast<char16_t*>(MessageText), BufferLength, &count);
    // Written before crc is checked, so it is set even when the conversion returns SQL_ERROR.
    if (TextLength) *TextLength = static_cast<SQLSMALLINT>(count);
    if (crc == SQL_ERROR) return SQL_ERROR;
    // A cut message turns SQL_SUCCESS into SQL_SUCCESS_WITH_INFO. Otherwise the core's code
    // stands, including its own SQL_SUCCESS_WITH_INFO.
    if (crc == SQL_SUCCESS_WITH_INFO && rc == SQL_SUCCESS) return SQL_SUCCESS_WITH_INFO;
    return rc;
  });
}

// The trailing 0 marks narrow output; SQLGetDiagFieldW passes 1 and otherwise makes the same call.
MSDRV_EXPORT SQLRETURN SQL_API SQLGetDiagField(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                               SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo,
                                               SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) {
  return msdrv_entry("SQLGetDiagField", HandleType, Handle, kDiagFrame, [&] {
    return msdrv_get_diag_field(HandleType, Handle, RecNumber, DiagIdentifier, DiagInfo, BufferLength, StringLength, 0);
  });
}

// Forwards unchanged into SQLGetDiagField's frame.
MSDRV_EXPORT SQLRETURN SQL_API SQLGetDiagFieldA(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                                SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo,
                                                SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) {
  return SQLGetDiagField(HandleType, Handle, RecNumber, DiagIdentifier, DiagInfo, BufferLength, StringLength);
}

// Unlike SQLGetDiagRecW, it takes no scratch slot and has no pre-check. The core writes the
// application's buffer directly.
MSDRV_EXPORT SQLRETURN SQL_API SQLGetDiagFieldW(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT RecNumber,
                                                SQLSMALLINT DiagIdentifier, SQLPOINTER DiagInfo,
                                                SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) {
  return msdrv_entry("SQLGetDiagFieldW", HandleType, Handle, kDiagFrame | FRAME_WIDE, [&] {
    return msdrv_get_diag_field(HandleType, Handle, RecNumber, DiagIdentifier, DiagInfo, BufferLength, StringLength, 1);
  });
}
