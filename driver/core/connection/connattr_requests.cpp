/* The server requests connection attributes cause: set catalog (with the autocommit mode)
 * and server trace, from the refusals without a session to the settings a catalog reply
 * carries. The exchanges themselves are the request layer's (connattr_hooks.cpp). */
#include <string.h>

#include "connattr.h"

namespace {

}  // namespace

SQLRETURN set_database(msdrv_dbc* dbc, const char* name, int32_t autocommit) {
  static constexpr char kName[] = "set_database";
  MSDRV_TRACE(dbc, 2, MSDRV_TRACE_ENTRY, "[%s]\n", kName);
  if (!dbc->session) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08S01, -1, nullptr);
    return msdrv_traced_exit(dbc, kName, SQL_ERROR);
  }
  if (!name) name = "";
  MSDRV_TRACE(dbc, 2, MSDRV_TRACE_DETAIL, "set db to=(%s)\n", name);
  int32_t len = static_cast<int32_t>(strlen(name));
  /* A quoted name goes without its quotes; a lone quote is an empty name. */
  if (len > 0 && (name[0] == '\'' || name[0] == '"')) {
    name++;
    len = len >= 2 ? len - 2 : 0;
  }
  MSDRV_TRACE(dbc, 2, MSDRV_TRACE_DETAIL, "after quote db=%.*s:%d\n", len, name, len);
  uint32_t error_flag = 0;
  const uint8_t* lines = nullptr;
  int32_t lines_len = 0;
  int32_t index = connattr_send_set_catalog(dbc, name, len, autocommit, &error_flag, &lines, &lines_len);
  if (index != 0) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, index, -1, nullptr);
    return msdrv_traced_exit(dbc, kName, SQL_ERROR);
  }
  if (error_flag) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_3D000, -1, dbc_server_message(dbc));
    return msdrv_traced_exit(dbc, kName, SQL_ERROR);
  }
  MSDRV_TRACE(dbc, 2, MSDRV_TRACE_DETAIL, "[DATABASE MESSAGE]---\n");
  connattr_apply_reply_lines(dbc, lines, lines_len);
  MSDRV_TRACE(dbc, 2, MSDRV_TRACE_DETAIL, "[DATABASE MESSAGE]---\n");
  return msdrv_traced_exit(dbc, kName, SQL_SUCCESS);
}

SQLRETURN set_server_trace(msdrv_dbc* dbc, int32_t level, const char* file) {
  static constexpr char kName[] = "set_server_trace";
  MSDRV_TRACE(dbc, 2, MSDRV_TRACE_ENTRY, "[%s]\n", kName);
  int32_t index = dbc->session ? connattr_send_server_trace(dbc, level, file ? file : "") : MSDRV_E_08S01;
  if (index != 0) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, index, -1, nullptr);
    return msdrv_traced_exit(dbc, kName, SQL_ERROR);
  }
  return msdrv_traced_exit(dbc, kName, SQL_SUCCESS);
}

int32_t connattr_apply_reply_lines(msdrv_dbc* dbc, const uint8_t* lines, int32_t len) {
  int32_t applied = 0;
  for (int32_t i = 0; lines && i < len;) {
    const char* s = reinterpret_cast<const char*>(lines + i);
    const void* nul = memchr(s, 0, static_cast<size_t>(len - i));
    if (!nul) break; /* an unterminated tail: the reply ends inside it */
    int32_t n = static_cast<int32_t>(static_cast<const char*>(nul) - s);
    if (n > 0) {
      MSDRV_TRACE(dbc, 2, MSDRV_TRACE_DETAIL, "  [VALUE]%s\n", s);
      applied += conn_attrs_apply_line(dbc, s);
    }
    i += n + 1;
  }
  return applied;
}
