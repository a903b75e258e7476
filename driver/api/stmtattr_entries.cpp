/* Exported entries for statement attributes: SQLSetStmtAttr and SQLGetStmtAttr with their A
 * and W forms (the W forms carry no text: the same core), each the entry frame around the
 *  core in core/statement/attr/stmtattr.cpp. */
#include "desc.h"
#include "frame.h"
#include "records.h"
#include "stmtattr.h"

namespace {

// Each exported entry passes its trace name, the statement handle and two lambdas to msdrv_entry:
// one runs the core setter or getter on the handle cast to msdrv_stmt, the other writes the
// argument lines from kSetArgs or kGetArgs. The A forms call the plain forms, so they are traced
// under the plain name. The W forms pass their own name but reach the same core. msdrv_trace_args
// checks at compile time that a table has exactly one row per argument, so adding an argument
// means adding a row.
constexpr trace_arg_row kSetArgs[] = {
    {"SQLHSTMT", TA_PTR}, {"SQLINTEGER", TA_CODE, TN_STMTATTR}, {"SQLPOINTER", TA_PTR}, {"SQLINTEGER", TA_INT}};
// The getter shows the attribute as "code (name)" and the buffer length through the size names, so
// a length of -6 reads as "-6 <SQL_IS_INTEGER>"; the length output pointer is shown as a %p
// address.
constexpr trace_arg_row kGetArgs[] = {{"SQLHSTMT", TA_PTR},
                                      {"SQLINTEGER", TA_CODE_PAREN, TN_STMTATTR},
                                      {"SQLPOINTER", TA_PTR},
                                      {"SQLINTEGER", TA_CODE, TN_SIZE},
                                      {"SQLINTEGER*", TA_PTR_P}};

SQLRETURN set_attr(const char* name, SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER length) {
  return msdrv_entry(
      name, MSDRV_HSTMT, h, 0u, [&] { return msdrv_set_stmtattr(static_cast<msdrv_stmt*>(h), attr, value, length); },
      [&] { msdrv_trace_args(h, kSetArgs, h, attr, value, length); });
}

SQLRETURN get_attr(const char* name, SQLHSTMT h, SQLINTEGER attr, SQLPOINTER value, SQLINTEGER buflen,
                   SQLINTEGER* lenout) {
  return msdrv_entry(
      name, MSDRV_HSTMT, h, 0u,
      [&] { return msdrv_get_stmtattr(static_cast<msdrv_stmt*>(h), attr, value, buflen, lenout); },
      [&] { msdrv_trace_args(h, kGetArgs, h, attr, value, buflen, lenout); });
}

}  // namespace

MSDRV_EXPORT SQLRETURN SQL_API SQLSetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                              SQLINTEGER StringLength) {
  return set_attr("SQLSetStmtAttr", StatementHandle, Attribute, Value, StringLength);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLSetStmtAttrA(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                               SQLINTEGER StringLength) {
  // Calls the plain entry, so the core runs and the trace is written once, under the name
  // SQLSetStmtAttr.
  return SQLSetStmtAttr(StatementHandle, Attribute, Value, StringLength);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLSetStmtAttrW(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                               SQLINTEGER StringLength) {
  // The W form carries no text, so it reaches the same core as the narrow form; only the name it
  // is traced under differs.
  return set_attr("SQLSetStmtAttrW", StatementHandle, Attribute, Value, StringLength);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetStmtAttr(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                              SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  return get_attr("SQLGetStmtAttr", StatementHandle, Attribute, Value, BufferLength, StringLength);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetStmtAttrA(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                               SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  // Like the A setter, this is traced under the plain name SQLGetStmtAttr.
  return SQLGetStmtAttr(StatementHandle, Attribute, Value, BufferLength, StringLength);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetStmtAttrW(SQLHSTMT StatementHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                               SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  return get_attr("SQLGetStmtAttrW", StatementHandle, Attribute, Value, BufferLength, StringLength);
}
