/* Symbolic names of ODBC codes for the trace log (trace builds only): return codes, handle
 * types, parameter types, C types and statement actions, each table sorted by code and
 * searched by the driver's one id-table search (idtable.h). SQL types are named by the
 * type-information table (statement/types/svtype.cpp), information types by the
 * information table (lifecycle/getinfo.cpp). */
#include <string.h>

#include "idtable.h"
#include "trace.h"

#if KVN_DRIVER_TRACE

namespace {

struct code_name {
  int32_t code;
  const char* name;
};

template <int32_t N>
const char* name_of(const code_name (&rows)[N], int32_t code, const char* other) {
  const code_name* r = id_table_find(rows, code);
  return r ? r->name : other;
}

constexpr code_name kRetcodes[] = {
    {SQL_NTS, "SQL_NTS"},
    {SQL_INVALID_HANDLE, "SQL_INVALID_HANDLE"},
    {SQL_ERROR, "SQL_ERROR"},
    {SQL_SUCCESS, "SQL_SUCCESS"},
    {SQL_SUCCESS_WITH_INFO, "SQL_SUCCESS_WITH_INFO"},
    {SQL_STILL_EXECUTING, "SQL_STILL_EXECUTING"},
    {SQL_NEED_DATA, "SQL_NEED_DATA"},
    {SQL_NO_DATA, "SQL_NO_DATA"},
};

constexpr code_name kHandleTypes[] = {
    {SQL_HANDLE_ENV, "SQL_HANDLE_ENV"},
    {SQL_HANDLE_DBC, "SQL_HANDLE_DBC"},
    {SQL_HANDLE_STMT, "SQL_HANDLE_STMT"},
    {SQL_HANDLE_DESC, "SQL_HANDLE_DESC"},
};

constexpr code_name kParamTypes[] = {
    {1, "SQL_PARAM_INPUT"},  {2, "SQL_PARAM_INPUT_OUTPUT"}, {3, "SQL_RESULT_COL"},
    {4, "SQL_PARAM_OUTPUT"}, {5, "SQL_RETURN_VALUE"},
};

/* The names as the log has always written them, misspellings included: log readers
 * search for these texts. */
constexpr code_name kCTypes[] = {
    {-28, "SQL_C_UTINIYINT"}, {-27, "SQL_C_UBIGINT"},  {-26, "SQL_C_STINIYINT"}, {-25, "SQL_C_SBIGINT"},
    {-18, "SQL_C_ULONG"},     {-17, "SQL_C_USHORT"},   {-16, "SQL_C_SLONG"},     {-15, "SQL_C_SSHORT"},
    {-8, "SQL_C_WCHAR"},      {-7, "SQL_C_BIT"},       {-6, "SQL_C_TINIYINT"},   {-2, "SQL_C_BINARY"},
    {1, "SQL_C_CHAR"},        {2, "SQL_C_NUMERIC"},    {4, "SQL_C_LONG"},        {5, "SQL_C_SHORT"},
    {7, "SQL_C_FLOAT"},       {8, "SQL_C_DOUBLE"},     {9, "SQL_C_DATE"},        {10, "SQL_C_TIME"},
    {11, "SQL_C_TIMESTAMP"},  {91, "SQL_C_TYPE_DATE"}, {92, "SQL_C_TYPE_TIME"},  {93, "SQL_C_TYPE_TIMESTAMP"},
    {99, "SQL_C_DEFAULT"},
};

constexpr code_name kActions[] = {
    {0, "SQLA_SELECT"},    {1, "SQLA_UPDATE"},    {2, "SQLA_INSERT"},   {3, "SQLA_DELETE"},     {4, "SQLA_EMPTY"},
    {5, "SQLA_CREATE"},    {6, "SQLA_DROP"},      {7, "SQLA_DATABASE"}, {8, "SQLA_SORT/ORDER"}, {9, "SQLA_COMMIT"},
    {10, "SQLA_ROLLBACK"}, {11, "SQLA_ROLLBACK"}, {12, "SQLA_START"},   {13, "SQLA_START"},     {14, "SQLA_START"},
    {15, "SQLA_WORKDIR"},  {16, "SQLA_WORKDIR"},  {17, "SQLA_GRANT"},   {18, "SQLA_REVOKE"},    {19, "SQLA_PROCCALL"},
};

static_assert(id_table_sorted(kRetcodes, &code_name::code) && id_table_sorted(kHandleTypes, &code_name::code) &&
                  id_table_sorted(kParamTypes, &code_name::code) && id_table_sorted(kCTypes, &code_name::code) &&
                  id_table_sorted(kActions, &code_name::code),
              "searched by code");

}  // namespace

/* The code is compared as the 16-bit SQLRETURN it is. */
const char* msdrv_retcode_name(int32_t rc) {
  return name_of(kRetcodes, static_cast<int16_t>(rc), "UNKNOWN RETURN STATUS");
}

const char* msdrv_handle_type_name(int32_t htype) { return name_of(kHandleTypes, htype, "UNKNOWN HANDLE OPTION"); }

const char* msdrv_paramtype_name(int32_t type) { return name_of(kParamTypes, type, "SQL_PARAM_TYPE_UNKNOWN"); }

const char* msdrv_ctype_name(int32_t ctype, char* buf, int32_t size) {
  const char* name = name_of(kCTypes, ctype, "UNKNOWN C TYPE");
  if (!buf || size < 1) return name;
  size_t n = strnlen(name, static_cast<size_t>(size - 1));
  memcpy(buf, name, n);
  buf[n] = 0;
  return buf;
}

const char* msdrv_get_ctype_name(int32_t ctype, char* buf, int32_t size) { return msdrv_ctype_name(ctype, buf, size); }

const char* msdrv_sqla_name(int32_t action) { return name_of(kActions, action, "SQLA_OTHER"); }

int32_t msdrv_search_id(const void* table, int32_t id, int32_t count, int32_t row_size) {
  return id_table_search(table, count, row_size, id);
}

#endif
