/* Environment attributes: the cores of SQLSetEnvAttr and SQLGetEnvAttr for an environment
 * handle, driven by one table of the four attributes and the values each accepts. The
 * forms without a handle (connection pooling only) are the entries'. */
#include <string.h>

#include "idtable.h"
#include "diag.h"
#include "envattr.h"
#include "records.h"

namespace {

struct envattr_row {
  int32_t attr;
  int32_t lo, hi; /* accepted values */
  int32_t msdrv_env::*field;
};

constexpr envattr_row kEnvAttrs[] = {
    {SQL_ATTR_ODBC_VERSION, SQL_OV_ODBC2, SQL_OV_ODBC3, &msdrv_env::odbc_version},
    {SQL_ATTR_CONNECTION_POOLING, SQL_CP_OFF, SQL_CP_ONE_PER_HENV, &msdrv_env::pooling},
    {SQL_ATTR_CP_MATCH, SQL_CP_STRICT_MATCH, SQL_CP_RELAXED_MATCH, &msdrv_env::cp_match},
    {SQL_ATTR_OUTPUT_NTS, SQL_FALSE, SQL_TRUE, &msdrv_env::output_nts},
};

static_assert(id_table_sorted(kEnvAttrs, &envattr_row::attr), "searched by attribute");

const envattr_row* find_attr(int32_t attr) { return id_table_find(kEnvAttrs, attr); }

}  // namespace

SQLRETURN msdrv_set_envattr(msdrv_env* env, int32_t attr, int32_t value, int32_t length) {
  (void)length;
  const envattr_row* r = find_attr(attr);
  if (!r) {
    push_error(MSDRV_HENV, env, SQL_ERROR, MSDRV_E_HY092, -1, nullptr);
    return SQL_ERROR;
  }
  /* Driver Managers pass the application's version: 3.80 asks for ODBC 3 behaviour. */
  if (attr == SQL_ATTR_ODBC_VERSION && value == static_cast<int32_t>(SQL_OV_ODBC3_80)) value = SQL_OV_ODBC3;
  if (value < r->lo || value > r->hi) {
    push_error(MSDRV_HENV, env, SQL_ERROR, MSDRV_E_HY024, -1, nullptr);
    return SQL_ERROR;
  }
  env->*(r->field) = value;
  if (attr == SQL_ATTR_ODBC_VERSION) {
    if (env->is_static) msdrv_static_lock();
    if (env->diag) env->diag->odbc_version = value;
    if (env->is_static) msdrv_static_unlock();
  } else if (attr == SQL_ATTR_CONNECTION_POOLING) {
    msdrv_shared_set(drv_connection_pooling, value);
    msdrv_shared_set(env->pooling_in_use, value != SQL_CP_OFF ? 1u : 0u);
  }
  return SQL_SUCCESS;
}

SQLRETURN msdrv_get_envattr(msdrv_env* env, int32_t attr, void* value, int32_t buflen, SQLINTEGER* lenout) {
  (void)buflen;
  const envattr_row* r = find_attr(attr);
  if (!value) {
    push_error(MSDRV_HENV, env, SQL_ERROR, MSDRV_E_01000, -1, nullptr);
    return SQL_ERROR;
  }
  if (!r) {
    push_error(MSDRV_HENV, env, SQL_ERROR, MSDRV_E_HY092, -1, nullptr);
    return SQL_ERROR;
  }
  SQLINTEGER v = env->*(r->field);
  memcpy(value, &v, sizeof v);
  if (lenout) *lenout = SQL_IS_INTEGER;
  return SQL_SUCCESS;
}
