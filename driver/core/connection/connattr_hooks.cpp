/* What connection attributes need from the statement attributes, which come later: whether
 * an ODBC 2 statement option set on a connection is one, and its set and read on one
 * statement. Until that layer fills these in, no option is known and each answer is HY092.
 * (The server requests attributes cause are in connattr_requests.cpp.) */
#include "connattr.h"

int32_t connattr_stmt_attr_known(int32_t attr) {
  (void)attr;
  return 0;
}

SQLRETURN connattr_stmt_attr_set(msdrv_stmt* stmt, int32_t attr, void* value, int32_t length) {
  (void)attr;
  (void)value;
  (void)length;
  push_error(MSDRV_HSTMT, stmt, SQL_ERROR, MSDRV_E_HY092, -1, nullptr);
  return SQL_ERROR;
}

SQLRETURN connattr_stmt_attr_get(msdrv_stmt* stmt, int32_t attr, void* value, int32_t buflen, SQLINTEGER* lenout) {
  (void)attr;
  (void)value;
  (void)buflen;
  (void)lenout;
  push_error(MSDRV_HSTMT, stmt, SQL_ERROR, MSDRV_E_HY092, -1, nullptr);
  return SQL_ERROR;
}
