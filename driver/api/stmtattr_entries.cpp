/* Exported entries for statement attributes: SQLSetStmtAttr and SQLGetStmtAttr with their A
 * and W forms (the W forms carry no text: the same core), each the entry frame around the
 * core in core/statement/stmtattr.cpp. */
#include "../core/statement/desc.h"
#include "frame.h"

namespace {

#if KVN_DRIVER_TRACE
void trace_args(void* h, int32_t attr, void* value, int32_t length) {
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "HSTMT          : %p\n", h);
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "SQLINTEGER     : %d (%s)\n", attr, stmtattr_name(attr));
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "SQLPOINTER     : %p\n", value);
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "SQLINTEGER     : %d\n", length);
}
#else
void trace_args(void*, int32_t, void*, int32_t) {}
#endif

SQLRETURN set_attr(const char* name, SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  return msdrv_entry(
      name, MSDRV_HSTMT, h, 0u, [&] { return msdrv_set_stmtattr(static_cast<msdrv_stmt*>(h), attr, value, length); },
      [&] { trace_args(h, attr, value, length); });
}

SQLRETURN get_attr(const char* name, SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER buflen,
                   SQLINTEGER* lenout) {
  return msdrv_entry(
      name, MSDRV_HSTMT, h, 0u,
      [&] { return msdrv_get_stmtattr(static_cast<msdrv_stmt*>(h), attr, value, buflen, lenout); },
      [&] { trace_args(h, attr, value, buflen); });
}

}  // namespace

MSDRV_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                              SQLINTEGER StringLength) {
  return set_attr("SQLSetStmtAttr", StatementHandle, Attribute, Value, StringLength);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLSetStmtAttrA(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                               SQLINTEGER StringLength) {
  return SQLSetStmtAttr(StatementHandle, Attribute, Value, StringLength);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                               SQLINTEGER StringLength) {
  return set_attr("SQLSetStmtAttrW", StatementHandle, Attribute, Value, StringLength);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                              SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  return get_attr("SQLGetStmtAttr", StatementHandle, Attribute, Value, BufferLength, StringLength);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetStmtAttrA(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                               SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  return SQLGetStmtAttr(StatementHandle, Attribute, Value, BufferLength, StringLength);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                               SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  return get_attr("SQLGetStmtAttrW", StatementHandle, Attribute, Value, BufferLength, StringLength);
}
