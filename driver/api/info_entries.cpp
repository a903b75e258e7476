/* Exported entries for driver information: SQLGetInfo with its A and W forms and the ODBC 2
 * SQLGetFunctions_deprecated, each the entry frame around the cores in
 * core/handles/getinfo.cpp. */
#include "frame.h"
#include "getinfo.h"

namespace {

#if KVN_DRIVER_TRACE
void trace_info_args(void* h, int32_t type, void* value, int32_t buflen, void* lenout) {
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "DBC            : %p\n", h);
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "UWORD          : %d <%s>\n", type, msdrv_info_name(type));
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "PTR            : %p\n", value);
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "SWORD          : %d\n", buflen);
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "SWORD *        : %p\n", lenout);
}
#else
void trace_info_args(void*, int32_t, void*, int32_t, void*) {}
#endif

SQLRETURN get_info(const char* name, SQLHDBC h, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT buflen,
                   SQLSMALLINT* lenout, int32_t wide) {
  return msdrv_entry(
      name, MSDRV_HDBC, h, wide ? FRAME_WIDE : 0u,
      [&] { return msdrv_getinfo(static_cast<msdrv_dbc*>(h), type, value, buflen, lenout, wide); },
      [&] { trace_info_args(h, type, value, buflen, lenout); });
}

}  // namespace

MSDRV_EXPORT SQLRETURN SQL_API SQLGetInfo(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValue,
                                          SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) {
  return get_info("SQLGetInfo", ConnectionHandle, InfoType, InfoValue, BufferLength, StringLength, 0);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetInfoA(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValue,
                                           SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) {
  return SQLGetInfo(ConnectionHandle, InfoType, InfoValue, BufferLength, StringLength);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetInfoW(SQLHDBC ConnectionHandle, SQLUSMALLINT InfoType, SQLPOINTER InfoValue,
                                           SQLSMALLINT BufferLength, SQLSMALLINT* StringLength) {
  return get_info("SQLGetInfoW", ConnectionHandle, InfoType, InfoValue, BufferLength, StringLength, 1);
}

/* SQLGetFunctions has this export only; a Driver Manager that finds no SQLGetFunctions
 * learns the driver's functions by looking up their entries. */
MSDRV_EXPORT SQLRETURN SQL_API SQLGetFunctions_deprecated(SQLHDBC ConnectionHandle, SQLUSMALLINT FunctionId,
                                                          SQLUSMALLINT* Supported) {
  return msdrv_entry(
      "SQLGetFunctions_deprecated", MSDRV_HDBC, ConnectionHandle, 0u,
      [&] { return msdrv_getfunctions(static_cast<msdrv_dbc*>(ConnectionHandle), FunctionId, Supported); },
      [&] {
        MSDRV_TRACE(ConnectionHandle, 1, MSDRV_TRACE_DETAIL, "HDBC           : %p\n", ConnectionHandle);
        MSDRV_TRACE(ConnectionHandle, 1, MSDRV_TRACE_DETAIL, "UWORD          : %d\n", FunctionId);
        MSDRV_TRACE(ConnectionHandle, 1, MSDRV_TRACE_DETAIL, "UWORD *        : %p\n", Supported);
      });
}
