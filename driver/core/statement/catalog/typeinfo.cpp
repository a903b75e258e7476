/* SQLGetTypeInfo: the rows of the type table as a local result built in the statement's
 * fetch cache; nothing is asked of the server. Called by the SQLGetTypeInfo entries. */
#include <stdint.h>
#include <string.h>
#include <string.h>

#include "desc.h"
#include "execute.h"
#include "fetch.h"
#include "kvn/msfmt.h"
#include "catalog.h"
#include "sequence.h"
#include "svtype.h"
#include "diag.h"
#include "records.h"
#include "trace.h"
#include "stmt_state.h"

namespace {

/* Text columns are described as character varying of this length. */
constexpr int32_t kTextLength = 128;
/* The data area of an integer column: a 32-bit number as text with its NUL. */
constexpr int32_t kIntegerArea = 12;

uint32_t column_code(int32_t col) {
  switch (typeinfo_column_sqltype(col)) {
    case SQL_SMALLINT:
      return SVTYPE_SMALLINT;
    case SQL_INTEGER:
      return SVTYPE_INTEGER;
    default:
      return SVTYPE_VARCHAR;
  }
}

/* The 19 result columns in the IRD and their layout in the cache. */
SQLRETURN describe(msdrv_stmt* stmt, int32_t version, fmc_column* cols) {
  if (msdrv_init_desc(stmt, MSDRV_DESC_IRD, CATALOG_TYPEINFO, TYPEINFO_COLUMNS) != SQL_SUCCESS) return SQL_ERROR;
  stmt->ird->desc_count = TYPEINFO_COLUMNS;
  /* No column keeps the SQL type or sizes of the last result's column in its place. */
  memset(stmt->ird->desc_record, 0, sizeof(msdrv_desc_rec) * TYPEINFO_COLUMNS);
  for (int32_t col = 1; col <= TYPEINFO_COLUMNS; col++) {
    const uint32_t code = column_code(col);
    const bool text = code == SVTYPE_VARCHAR;
    const msdrv_svtype type = {code, text ? static_cast<uint32_t>(kTextLength) : 0u, 0u};
    /* Names, types and the integer columns that may be NULL, as the result reports them. */
    const int32_t nullable = col == 1 || col == 2 || col == 3 || col == 7 || col == 8 || col == 9 ? 0 : 1;
    if (msdrv_save_ird_field(stmt, col, typeinfo_column_name(col, version), "", type, text ? kTextLength + 1 : 0,
                             nullable) != MSDRV_DESC_DONE)
      return post(stmt, MSDRV_E_HY000);
    cols[col - 1] = {static_cast<int16_t>(code), text ? kTextLength + 1 : kIntegerArea, 0, 0};
  }
  return SQL_SUCCESS;
}

}  // namespace

SQLRETURN msdrv_gettypeinfo(msdrv_stmt* stmt, int32_t sqltype) {
  static constexpr char kName[] = "msdrv_gettypeinfo";
  msdrv_trace_scope trace(stmt, kName);
  if (!stmt->dbc || !stmt->dbc->session) return trace.exit(post(stmt, MSDRV_E_08003));
  if (!msdrv_stmt_may_run(stmt, MSDRV_CALL_TYPEINFO, MSDRV_SEQ_CURSOR_OPEN)) return trace.exit(SQL_ERROR);
  if (!msdrv_stmt_may_run(stmt, MSDRV_CALL_TYPEINFO)) return trace.exit(SQL_ERROR);
  const int32_t version = stmt->dbc->env && stmt->dbc->env->odbc_version == 2 ? 2 : 3;
  getdata_free_state(stmt);
  fmc_column cols[TYPEINFO_COLUMNS];
  if (describe(stmt, version, cols) != SQL_SUCCESS) return trace.exit(SQL_ERROR);
  msdrv_name_cursor(stmt, "_GETTYPEINFO_");
  if (fetch_open_result(stmt, cols, TYPEINFO_COLUMNS) != SQL_SUCCESS) return trace.exit(SQL_ERROR);
  int32_t pos = 0, rows = 0;
  SQLRETURN rc = SQL_SUCCESS;
  while (const typeinfo_row* row = typeinfo_next(sqltype, version, &pos)) {
    MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "%s\n", row->sqltype_name ? row->sqltype_name : "");
    rows++;
    for (int32_t col = 1; col <= TYPEINFO_COLUMNS && rc != SQL_ERROR; col++) {
      typeinfo_cell cell;
      if (!typeinfo_get_cell(row, col, version, &cell) || cell.is_null)
        rc = fmc_aval_null(stmt, rows, col);
      else if (cell.is_text)
        rc = fmc_aval_str(stmt, rows, col, cell.text);
      else
        rc = fmc_aval_int(stmt, rows, col, cell.value);
    }
    if (rc == SQL_ERROR) break;
  }
  if (rc == SQL_ERROR) {
    msdrv_fmc_free(stmt);
    return trace.exit(SQL_ERROR);
  }
  msdrv_fmc_complete(stmt);
  stmt->fetch.result_cols = TYPEINFO_COLUMNS;
  stmt->exec.last_action = msdrv_result_kind::typeinfo;
  stmt->exec.action = CATALOG_TYPEINFO;
  stmt->cursor.state = MSDRV_CURSOR_LOCAL;
  stmt->exec.state = msdrv_exec_state::executed;
  stmt->fetch.last_kind = msfetch_kind::none;
  stmt->fetch.last_result = 0;
  stmt->fetch.current_row = 0;
  stmt->fetch.result_rows = rows;
  msdrv_set_diagnostic_row_count(stmt, rows, 0);
  stmt->fetch.rows_processed = rows;
  return trace.exit(SQL_SUCCESS);
}
