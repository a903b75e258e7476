/* Exported entries for driver information: SQLGetInfo with its A and W forms and the ODBC 2
 * SQLGetFunctions_deprecated, each the entry frame around the cores in
 * driver/core/lifecycle/getinfo.cpp. */
#include "frame.h"
#include "getinfo.h"
#include "records.h"

namespace {

constexpr trace_arg_row kInfoArgs[] = {
    {"DBC", TA_PTR}, {"UWORD", TA_CODE, TN_INFO}, {"PTR", TA_PTR}, {"SWORD", TA_INT}, {"SWORD*", TA_PTR_P}};
constexpr trace_arg_row kFunctionsArgs[] = {{"HDBC", TA_PTR}, {"UWORD", TA_INT}, {"UWORD*", TA_PTR}};

SQLRETURN get_info(const char* name, SQLHDBC h, SQLUSMALLINT type, SQLPOINTER value, SQLSMALLINT buflen,
                   SQLSMALLINT* lenout, int32_t wide) {
  return msdrv_entry(
      name, MSDRV_HDBC, h, wide ? FRAME_WIDE : 0u,
      [&] { return msdrv_getinfo(static_cast<msdrv_dbc*>(h), type, value, buflen, lenout, wide); },
      [&] { msdrv_trace_args(h, kInfoArgs, h, type, value, buflen, lenout); });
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
      "SQLGetFunctions", MSDRV_HDBC, ConnectionHandle, 0u,
      [&] { return msdrv_getfunctions(static_cast<msdrv_dbc*>(ConnectionHandle), FunctionId, Supported); },
      [&] { msdrv_trace_args(ConnectionHandle, kFunctionsArgs, ConnectionHandle, FunctionId, Supported); });
}
