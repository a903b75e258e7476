/* What connection attributes need from the statement attributes: whether an ODBC 2
 * statement option set on a connection is one, and its set and read on one statement.
 * (The server requests attributes cause are in connattr_requests.cpp.) */
#include "connattr.h"
#include "desc.h"

int32_t connattr_stmt_attr_known(int32_t attr) { return stmtattr_lookup(attr) >= 0 ? 1 : 0; }

SQLRETURN connattr_stmt_attr_set(msdrv_stmt* stmt, int32_t attr, void* value, int32_t length) {
  return msdrv_set_stmtattr(stmt, attr, value, length);
}

SQLRETURN connattr_stmt_attr_get(msdrv_stmt* stmt, int32_t attr, void* value, int32_t buflen, SQLINTEGER* lenout) {
  return msdrv_get_stmtattr(stmt, attr, value, buflen, lenout);
}
