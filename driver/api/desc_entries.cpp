/* Exported entries for descriptors: SQLGetDescField, SQLSetDescField, SQLGetDescRec,
 * SQLSetDescRec (with their A and W forms) and SQLCopyDesc, each the entry frame around
 * its core in core/statement. Descriptor entries write no trace lines. */
#include "desc.h"
#include "frame.h"
#include "records.h"

namespace {

// Shared by SQLGetDescField (wide 0) and SQLGetDescFieldW (wide 1). Only the core lambda is given
// to msdrv_entry. wide=1 yields FRAME_NO_TRACE | FRAME_WIDE, wide=0 leaves FRAME_NO_TRACE alone,
// and the same wide value goes on to the core.
SQLRETURN get_field(const char* name, SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                    SQLINTEGER buflen, SQLINTEGER* lenout, int32_t wide) {
  return msdrv_entry(name, MSDRV_HDESC, h, FRAME_NO_TRACE | (wide ? FRAME_WIDE : 0u), [&] {
    return msdrv_get_descfield(static_cast<msdrv_desc*>(h), rec, field, value, buflen, lenout, wide);
  });
}

// Same shape as get_field, for the setter, which has no output length pointer. buflen reaches the
// core unchanged.
SQLRETURN set_field(const char* name, SQLHDESC h, SQLSMALLINT rec, SQLSMALLINT field, SQLPOINTER value,
                    SQLINTEGER buflen, int32_t wide) {
  return msdrv_entry(name, MSDRV_HDESC, h, FRAME_NO_TRACE | (wide ? FRAME_WIDE : 0u),
                     [&] { return msdrv_set_descfield(static_cast<msdrv_desc*>(h), rec, field, value, buflen, wide); });
}

// text is an untyped pointer, so the narrow SQLCHAR* and the wide SQLWCHAR* Name buffers both pass
// through here. buflen and textlen are handed to the core together with wide, which decides how
// they are read.
SQLRETURN get_rec(const char* name, SQLHDESC h, SQLSMALLINT rec, SQLPOINTER text, SQLSMALLINT buflen,
                  SQLSMALLINT* textlen, SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* length, SQLSMALLINT* precision,
                  SQLSMALLINT* scale, SQLSMALLINT* nullable, int32_t wide) {
  return msdrv_entry(name, MSDRV_HDESC, h, FRAME_NO_TRACE | (wide ? FRAME_WIDE : 0u), [&] {
    return msdrv_get_descrec(static_cast<msdrv_desc*>(h), rec, text, buflen, textlen, type, subtype, length, precision,
                             scale, nullable, wide);
  });
}

}  // namespace

MSDRV_EXPORT SQLRETURN SQL_API SQLGetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                               SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength,
                                               SQLINTEGER* StringLength) {
  return get_field("SQLGetDescField", DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength, StringLength,
                   0);
}

// The A form forwards to SQLGetDescField, so it takes the narrow path under the frame name
// SQLGetDescField. SQLSetDescFieldA and SQLGetDescRecA below do the same with their narrow
// entries.
MSDRV_EXPORT SQLRETURN SQL_API SQLGetDescFieldA(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                                SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength,
                                                SQLINTEGER* StringLength) {
  return SQLGetDescField(DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength, StringLength);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                                SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength,
                                                SQLINTEGER* StringLength) {
  return get_field("SQLGetDescFieldW", DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength, StringLength,
                   1);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLSetDescField(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                               SQLSMALLINT FieldIdentifier, SQLPOINTER Value, SQLINTEGER BufferLength) {
  return set_field("SQLSetDescField", DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength, 0);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLSetDescFieldA(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                                SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                                SQLINTEGER BufferLength) {
  return SQLSetDescField(DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLSetDescFieldW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber,
                                                SQLSMALLINT FieldIdentifier, SQLPOINTER Value,
                                                SQLINTEGER BufferLength) {
  return set_field("SQLSetDescFieldW", DescriptorHandle, RecNumber, FieldIdentifier, Value, BufferLength, 1);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLCHAR* Name,
                                             SQLSMALLINT BufferLength, SQLSMALLINT* StringLength, SQLSMALLINT* Type,
                                             SQLSMALLINT* SubType, SQLLEN* Length, SQLSMALLINT* Precision,
                                             SQLSMALLINT* Scale, SQLSMALLINT* Nullable) {
  return get_rec("SQLGetDescRec", DescriptorHandle, RecNumber, Name, BufferLength, StringLength, Type, SubType, Length,
                 Precision, Scale, Nullable, 0);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetDescRecA(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLCHAR* Name,
                                              SQLSMALLINT BufferLength, SQLSMALLINT* StringLength, SQLSMALLINT* Type,
                                              SQLSMALLINT* SubType, SQLLEN* Length, SQLSMALLINT* Precision,
                                              SQLSMALLINT* Scale, SQLSMALLINT* Nullable) {
  return SQLGetDescRec(DescriptorHandle, RecNumber, Name, BufferLength, StringLength, Type, SubType, Length, Precision,
                       Scale, Nullable);
}

// The only differences from SQLGetDescRec are the wide Name type and wide = 1. The other
// out-pointers and BufferLength reach the core in the same positions.
MSDRV_EXPORT SQLRETURN SQL_API SQLGetDescRecW(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLWCHAR* Name,
                                              SQLSMALLINT BufferLength, SQLSMALLINT* StringLength, SQLSMALLINT* Type,
                                              SQLSMALLINT* SubType, SQLLEN* Length, SQLSMALLINT* Precision,
                                              SQLSMALLINT* Scale, SQLSMALLINT* Nullable) {
  return get_rec("SQLGetDescRecW", DescriptorHandle, RecNumber, Name, BufferLength, StringLength, Type, SubType, Length,
                 Precision, Scale, Nullable, 1);
}

// Exists in one form only: none of its arguments is a text buffer, so there is neither a wide flag
// nor FRAME_WIDE. Data, StringLength and Indicator are passed to the core as given.
MSDRV_EXPORT SQLRETURN SQL_API SQLSetDescRec(SQLHDESC DescriptorHandle, SQLSMALLINT RecNumber, SQLSMALLINT Type,
                                             SQLSMALLINT SubType, SQLLEN Length, SQLSMALLINT Precision,
                                             SQLSMALLINT Scale, SQLPOINTER Data, SQLLEN* StringLength,
                                             SQLLEN* Indicator) {
  return msdrv_entry("SQLSetDescRec", MSDRV_HDESC, DescriptorHandle, FRAME_NO_TRACE, [&] {
    return msdrv_set_descrec(static_cast<msdrv_desc*>(DescriptorHandle), RecNumber, Type, SubType, Length, Precision,
                             Scale, Data, StringLength, Indicator);
  });
}

// Only the source handle goes through the frame's handle check. The target is checked here in two
// steps: by tag before the frame, and by pin inside it.
MSDRV_EXPORT SQLRETURN SQL_API SQLCopyDesc(SQLHDESC SourceDescHandle, SQLHDESC TargetDescHandle) {
  // A target whose live tag is not a descriptor's is refused with SQL_INVALID_HANDLE before the
  // frame runs, so nothing at all is done for the source.
  if (msdrv_live_tag(TargetDescHandle) != MSDRV_TAG_DESC) return SQL_INVALID_HANDLE;
  /* The core takes both descriptors' locks and clears the target's diagnostics. */
  return msdrv_entry("SQLCopyDesc", MSDRV_HDESC, SourceDescHandle, FRAME_NO_TRACE | FRAME_NO_LOCK | FRAME_NO_CLEAR,
                     [&]() -> SQLRETURN {
                       /* The target is pinned too, only tried (this call holds the source's pin): one that
         * is being freed is no handle any more. */
                       if (msdrv_try_pin(TargetDescHandle) <= 0) return SQL_INVALID_HANDLE;
                       // Declared only after msdrv_try_pin returned above 0, and kept alive until
                       // the return below, so the target stays pinned for the whole copy.
                       msdrv_pin_hold target_pin(TargetDescHandle);
                       // Both handles are cast only after those checks: the source by the frame's
                       // MSDRV_HDESC kind, the target by its tag and its pin.
                       return msdrv_copy_desc(static_cast<msdrv_desc*>(SourceDescHandle),
                                              static_cast<msdrv_desc*>(TargetDescHandle));
                     });
}
