/* Data source definitions kept by unixODBC (the user's odbc.ini, then the system's), read
 * through its installer library: the user's definition when there is one, else the
 * machine's, never a mix of the two. TraceFile and TraceLevel count here as in the kit's
 * own odbc.ini: on this platform these files are where users describe data sources. */
#include <string.h>
#include <strings.h>

#include "dsn_config.h"
#include "instlib.h"
#include "kvn/mssp.h"

namespace {

constexpr int32_t kListSize = 65536;
constexpr char kOdbcIni[] = "ODBC.INI";

/* Calls fn(name) for each name of a NUL-separated list of n bytes; stops when fn is true. */
template <typename F>
bool each_name(const char* list, int32_t n, F&& fn) {
  for (int32_t i = 0; i < n;) {
    const char* name = list + i;
    int32_t len = static_cast<int32_t>(strnlen(name, static_cast<size_t>(n - i)));
    if (len == 0) break;
    if (fn(name, len)) return true;
    i += len + 1;
  }
  return false;
}

/* With the installer in one scope: 1 when that scope defines dsn (its values stored). */
int32_t read_scope(const char* dsn, msdrv_conn_attrs* set, char* list) {
  int32_t n = msdrv_inst_get_profile(nullptr, nullptr, "", list, kListSize, kOdbcIni);
  const size_t dsn_len = strlen(dsn);
  bool defined = n > 0 && each_name(list, n, [&](const char* name, int32_t len) {
                   return static_cast<size_t>(len) == dsn_len && strncasecmp(name, dsn, dsn_len) == 0;
                 });
  if (!defined) return 0;
  n = msdrv_inst_get_profile(dsn, nullptr, "", list, kListSize, kOdbcIni);
  each_name(list, n > 0 ? n : 0, [&](const char* name, int32_t len) {
    int32_t key = conn_attrs_find_key_n(name, len);
    if (key < 0) return false;
    char entry[MSDRV_KEY_NAME_SIZE];
    memcpy(entry, name, static_cast<size_t>(len));
    entry[len] = 0;
    /* One byte more than a value may hold tells a longer value, which is not taken. */
    char value[MSDRV_DSN_VALUE_MAX + 2];
    msdrv_inst_get_profile(dsn, entry, "", value, sizeof value, kOdbcIni);
    size_t vl = strlen(value);
    if (vl > 0 && vl <= static_cast<size_t>(MSDRV_DSN_VALUE_MAX)) conn_attrs_store_configured(set, key, value);
    explicit_bzero(value, sizeof value);
    return false;
  });
  return 1;
}

}  // namespace

int32_t conn_attrs_read_installer(const char* dsn, msdrv_conn_attrs* set) {
  if (!dsn || !*dsn || !set) return 0;
  conn_attrs_store(set, MSDRV_KEY_DSN, dsn, 1);
  char* list = static_cast<char*>(mssp_get(kListSize));
  if (!list) return 0;
  int32_t found = 0;
  static constexpr uint16_t kScopes[] = {MSDRV_INST_USER, MSDRV_INST_SYSTEM};
  for (uint16_t scope : kScopes) {
    uint16_t saved = 0;
    if (!msdrv_inst_begin(scope, &saved)) break;
    found = read_scope(dsn, set, list);
    msdrv_inst_end(saved);
    if (found) break;
  }
  mssp_free(list);
  return found;
}
