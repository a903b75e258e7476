/* Exported entries for connection attributes: SQLSetConnectAttr and SQLGetConnectAttr with
 * their W forms, each the entry frame around the core in core/connection/connattr.cpp
 * (which converts the W forms' texts itself). */
#include "connattr.h"
#include "frame.h"

namespace {

#if KVN_DRIVER_TRACE
void trace_args(void* h, int32_t attr, void* value, int32_t length) {
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "HDBC           : %p\n", h);
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "SQLINTEGER     : %d (%s)\n", attr, connattr_name(attr));
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "SQLPOINTER     : %p\n", value);
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "SQLINTEGER     : %d\n", length);
}
#else
void trace_args(void*, int32_t, void*, int32_t) {}
#endif

SQLRETURN set_attr(const char* name, SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length, int32_t wide) {
  return msdrv_entry(
      name, MSDRV_HDBC, h, wide ? FRAME_WIDE : 0u,
      [&] {
        int32_t flag = 0;
        return msdrv_set_conattr(static_cast<msdrv_dbc*>(h), attr, value, length, &flag, wide);
      },
      [&] { trace_args(h, attr, value, length); });
}

SQLRETURN get_attr(const char* name, SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER buflen,
                   SQLINTEGER* lenout, int32_t wide) {
  return msdrv_entry(
      name, MSDRV_HDBC, h, wide ? FRAME_WIDE : 0u,
      [&] { return msdrv_get_conattr(static_cast<msdrv_dbc*>(h), 0, attr, value, buflen, lenout, wide); },
      [&] { trace_args(h, attr, value, buflen); });
}

}  // namespace

MSDRV_EXPORT SQLRETURN SQL_API SQLSetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                                 SQLINTEGER StringLength) {
  return set_attr("SQLSetConnectAttr", ConnectionHandle, Attribute, Value, StringLength, 0);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLSetConnectAttrW(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                                  SQLINTEGER StringLength) {
  return set_attr("SQLSetConnectAttrW", ConnectionHandle, Attribute, Value, StringLength, 1);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetConnectAttr(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                                 SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  return get_attr("SQLGetConnectAttr", ConnectionHandle, Attribute, Value, BufferLength, StringLength, 0);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetConnectAttrW(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                                  SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  return get_attr("SQLGetConnectAttrW", ConnectionHandle, Attribute, Value, BufferLength, StringLength, 1);
}
