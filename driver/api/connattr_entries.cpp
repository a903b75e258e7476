/* Exported entries for connection attributes: SQLSetConnectAttr and SQLGetConnectAttr with
 * their A and W forms, each the entry frame around the core in core/connection/connattr.cpp
 * (which converts the W forms' texts itself). */
#include "connattr.h"
#include "frame.h"
#include "records.h"

namespace {

// The four rows match, in order, the four values that set_attr's trace lambda passes after the
// table. The attribute row carries TN_CONNATTR, so it is written as a code name rather than a bare
// integer.
constexpr trace_arg_row kSetArgs[] = {
    {"SQLHDBC", TA_PTR}, {"SQLINTEGER", TA_CODE, TN_CONNATTR}, {"SQLPOINTER", TA_PTR}, {"SQLINTEGER", TA_INT}};
// Same scheme for get_attr: five rows for the handle, attribute, value, buffer length and the
// StringLength pointer. The StringLength pointer is traced as an address only.
constexpr trace_arg_row kGetArgs[] = {{"SQLHDBC", TA_PTR},
                                      {"SQLINTEGER", TA_CODE, TN_CONNATTR},
                                      {"SQLPOINTER", TA_PTR},
                                      {"SQLINTEGER", TA_INT},
                                      {"SQLINTEGER*", TA_PTR}};

// Shared by SQLSetConnectAttr (wide 0) and SQLSetConnectAttrW (wide 1). The same wide value picks
// FRAME_WIDE for the frame and is also passed to the core. Both lambdas capture by reference, so
// they are valid only while msdrv_entry is running.
SQLRETURN set_attr(const char* name, SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length, int32_t wide) {
  return msdrv_entry(
      name, MSDRV_HDBC, h, wide ? FRAME_WIDE : 0u,
      [&] {
        // flag is a local out-value for the core. Nothing here reads it after the call, so
        // whatever the core writes there is dropped.
        int32_t flag = 0;
        return msdrv_set_conattr(static_cast<msdrv_dbc*>(h), attr, value, length, &flag, wide);
      },
      [&] { msdrv_trace_args(h, kSetArgs, h, attr, value, length); });
}

// Built the same way as set_attr. The core is called with 0 as its second argument on both the
// narrow and the wide path.
SQLRETURN get_attr(const char* name, SQLHDBC h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER buflen,
                   SQLINTEGER* lenout, int32_t wide) {
  return msdrv_entry(
      name, MSDRV_HDBC, h, wide ? FRAME_WIDE : 0u,
      [&] { return msdrv_get_conattr(static_cast<msdrv_dbc*>(h), 0, attr, value, buflen, lenout, wide); },
      [&] { msdrv_trace_args(h, kGetArgs, h, attr, value, buflen, lenout); });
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

// The A form forwards to SQLSetConnectAttr, so its frame and trace carry the name
// SQLSetConnectAttr and it behaves exactly as the narrow entry.
MSDRV_EXPORT SQLRETURN SQL_API SQLSetConnectAttrA(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                                  SQLINTEGER StringLength) {
  return SQLSetConnectAttr(ConnectionHandle, Attribute, Value, StringLength);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetConnectAttrA(SQLHDBC ConnectionHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                                  SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  return SQLGetConnectAttr(ConnectionHandle, Attribute, Value, BufferLength, StringLength);
}
