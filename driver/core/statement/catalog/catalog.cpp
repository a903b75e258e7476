/* The catalog functions: the common checks and translation of the name arguments, one
 * request per call through the catalog codec, and the rows of each reply written into the
 * statement's fetch cache as a result the driver built. No SQL is ever composed here. */
#include "catalog.h"

#include <string.h>

#include "codec_catalog_funcs.h"
#include "desc.h"
#include "diag.h"
#include "execute.h"
#include "fetch.h"
#include "fetch_cache.h"
#include "kvn/msfmt.h"
#include "locks.h"
#include "records.h"
#include "sequence.h"
#include "svreq.h"
#include "svreq_exchange.h"
#include "svtype.h"
#include "trace.h"
#include "stmt_state.h"

namespace {

/* ---- result-column tables */

constexpr catalog_colinfo kColumns[] = {
    {"TABLE_QUALIFIER", "TABLE_CAT", 0, 128, 1, 1},
    {"TABLE_OWNER", "TABLE_SCHEM", 0, 128, 1, 1},
    {"TABLE_NAME", nullptr, 0, 128, 1, 0},
    {"COLUMN_NAME", nullptr, 0, 128, 1, 0},
    {"DATA_TYPE", nullptr, 4, 5, 2, 0},
    {"TYPE_NAME", nullptr, 0, 128, 1, 0},
    {"PRECISION", "COLUMN_SIZE", 6, 10, 4, 1},
    {"LENGTH", "BUFFER_LENGTH", 6, 10, 4, 1},
    {"SCALE", "DECIMAL_DIGITS", 4, 5, 2, 1},
    {"RADIX", "NUM_PREC_RADIX", 4, 5, 2, 1},
    {"NULLABLE", nullptr, 4, 5, 2, 0},
    {"REMARKS", nullptr, 0, 254, 1, 1},
    {"COLUMN_DEF", nullptr, 0, 254, 1, 1},
    {"SQL_DATA_TYPE", nullptr, 4, 5, 2, 0},
    {"SQL_DATETIME_SUB", nullptr, 4, 5, 2, 1},
    {"CHAR_OCTET_LENGTH", nullptr, 6, 10, 4, 1},
    {"ORDINAL_POSITION", nullptr, 6, 10, 4, 0},
    {"IS_NULLABLE", nullptr, 0, 10, 4, 0},
};
// SQLTables result columns. row_tables copies the reply's first five fields into these five
// columns in this order.
constexpr catalog_colinfo kTables[] = {
    {"TABLE_QUALIFIER", "TABLE_CAT", 0, 128, 1, 1},
    {"TABLE_OWNER", "TABLE_SCHEM", 0, 128, 1, 1},
    {"TABLE_NAME", nullptr, 0, 128, 1, 1},
    {"TABLE_TYPE", nullptr, 0, 128, 1, 1},
    {"REMARKS", nullptr, 0, 254, 1, 1},
};
// SQLTablePrivileges result columns. row_tableprivs fills the first five from the reply, then
// writes PRIVILEGE as a word and IS_GRANTABLE as YES or NO.
constexpr catalog_colinfo kTablePrivs[] = {
    {"TABLE_QUALIFIER", "TABLE_CAT", 0, 128, 1, 1},
    {"TABLE_OWNER", "TABLE_SCHEM", 0, 128, 1, 1},
    {"TABLE_NAME", nullptr, 0, 128, 1, 1},
    {"GRANTOR", nullptr, 0, 128, 1, 0},
    {"GRANTEE", nullptr, 0, 128, 1, 1},
    {"PRIVILEGE", nullptr, 0, 128, 1, 1},
    {"IS_GRANTABLE", nullptr, 0, 3, 1, 1},
};
// SQLProcedureColumns result columns, in the order row_proccolumns writes its nineteen values for
// each reply record.
constexpr catalog_colinfo kProcColumns[] = {
    {"PROCEDURE_QUALIFIER", "PROCEDURE_CAT", 0, 128, 1, 1},
    {"PROCEDURE_OWNER", "PROCEDURE_SCHEM", 0, 128, 1, 1},
    {"PROCEDURE_NAME", nullptr, 0, 128, 1, 1},
    {"COLUMN_NAME", nullptr, 0, 128, 1, 1},
    {"COLUMN_TYPE", nullptr, 4, 5, 2, 1},
    {"DATA_TYPE", nullptr, 4, 5, 2, 1},
    {"TYPE_NAME", nullptr, 0, 128, 1, 1},
    {"PRECISION", "COLUMN_SIZE", 6, 10, 4, 1},
    {"LENGTH", "BUFFER_LENGTH", 6, 10, 4, 1},
    {"SCALE", "DECIMAL_DIGITS", 4, 5, 2, 1},
    {"RADIX", "NUM_PREC_RADIX", 4, 5, 2, 1},
    {"NULLABLE", nullptr, 4, 5, 2, 1},
    {"REMARKS", nullptr, 0, 128, 1, 1},
    {"COLUMN_DEF", nullptr, 0, 128, 1, 1},
    {"SQL_DATA_TYPE", nullptr, 4, 5, 2, 1},
    {"SQL_DATETIME_SUB", nullptr, 4, 5, 2, 0},
    {"CHAR_OCTET_LENGTH", nullptr, 6, 10, 4, 1},
    {"ORDINAL_POSITION", nullptr, 6, 10, 4, 0},
    {"IS_NULLABLE", nullptr, 0, 128, 1, 1},
};
// SQLProcedures result columns. row_procedures writes 0 into each of the three NUM_ columns, since
// the reply carries no counts.
constexpr catalog_colinfo kProcedures[] = {
    {"PROCEDURE_QUALIFIER", "PROCEDURE_CAT", 0, 128, 1, 1},
    {"PROCEDURE_OWNER", "PROCEDURE_SCHEM", 0, 128, 1, 1},
    {"PROCEDURE_NAME", nullptr, 0, 128, 1, 1},
    {"NUM_INPUT_PARAMS", nullptr, 4, 5, 2, 1},
    {"NUM_OUTPUT_PARAMS", nullptr, 4, 5, 2, 1},
    {"NUM_RESULT_SETS", nullptr, 4, 5, 2, 1},
    {"REMARKS", nullptr, 0, 128, 1, 1},
    {"PROCEDURE_TYPE", nullptr, 4, 5, 2, 1},
};
// SQLPrimaryKeys result columns: four names, the numeric KEY_SEQ, then PK_NAME, as row_primarykeys
// writes them.
constexpr catalog_colinfo kPrimaryKeys[] = {
    {"TABLE_QUALIFIER", "TABLE_CAT", 0, 128, 1, 1},
    {"TABLE_OWNER", "TABLE_SCHEM", 0, 128, 1, 1},
    {"TABLE_NAME", nullptr, 0, 128, 1, 1},
    {"COLUMN_NAME", nullptr, 0, 128, 1, 1},
    {"KEY_SEQ", nullptr, 4, 5, 2, 1},
    {"PK_NAME", nullptr, 0, 128, 1, 1},
};
// SQLForeignKeys result columns. row_foreignkeys writes the eight name fields, three numbers and
// two key names, then a constant DEFERRABILITY.
constexpr catalog_colinfo kForeignKeys[] = {
    {"PKTABLE_QUALIFIER", "PKTABLE_CAT", 0, 128, 1, 1},
    {"PKTABLE_OWNER", "PKTABLE_SCHEM", 0, 128, 1, 1},
    {"PKTABLE_NAME", nullptr, 0, 128, 1, 1},
    {"PKCOLUMN_NAME", nullptr, 0, 128, 1, 1},
    {"FKTABLE_QUALIFIER", "FKTABLE_CAT", 0, 128, 1, 1},
    {"FKTABLE_OWNER", "FKTABLE_SCHEM", 0, 128, 1, 1},
    {"FKTABLE_NAME", nullptr, 0, 128, 1, 1},
    {"FKCOLUMN_NAME", nullptr, 0, 128, 1, 1},
    {"KEY_SEQ", nullptr, 4, 5, 2, 1},
    {"UPDATE_RULE", nullptr, 4, 5, 2, 1},
    {"DELETE_RULE", nullptr, 4, 5, 2, 1},
    {"FK_NAME", nullptr, 0, 128, 1, 1},
    {"PK_NAME", nullptr, 0, 128, 1, 1},
    {"DEFERRABILITY", nullptr, 4, 5, 2, 1},
};
// SQLColumnPrivileges result columns. row_colprivs writes one row per privilege granted, and
// IS_GRANTABLE is always NULL there.
constexpr catalog_colinfo kColPrivs[] = {
    {"TABLE_QUALIFIER", "TABLE_CAT", 0, 128, 1, 1},
    {"TABLE_OWNER", "TABLE_SCHEM", 0, 128, 1, 1},
    {"TABLE_NAME", nullptr, 0, 128, 1, 1},
    {"COLUMN_NAME", nullptr, 0, 128, 1, 1},
    {"GRANTOR", nullptr, 0, 128, 1, 1},
    {"GRANTEE", nullptr, 0, 128, 1, 1},
    {"PRIVILEGE", nullptr, 0, 128, 1, 1},
    {"IS_GRANTABLE", nullptr, 0, 3, 1, 1},
};
// SQLSpecialColumns result columns. SCOPE comes first, and TYPE_NAME is taken from the server type
// code rather than from reply text.
constexpr catalog_colinfo kSpecialColumns[] = {
    {"SCOPE", nullptr, 4, 5, 2, 1},
    {"COLUMN_NAME", nullptr, 0, 128, 1, 0},
    {"DATA_TYPE", nullptr, 4, 5, 2, 0},
    {"TYPE_NAME", nullptr, 0, 128, 1, 0},
    {"PRECISION", "COLUMN_SIZE", 6, 10, 4, 1},
    {"LENGTH", "BUFFER_LENGTH", 6, 10, 4, 1},
    {"SCALE", "DECIMAL_DIGITS", 4, 5, 2, 1},
    {"PSEUDO_COLUMN", nullptr, 4, 5, 2, 1},
};
// SQLStatistics result columns. row_statistics writes NULL into COLLATION and FILTER_CONDITION,
// and takes TABLE_CAT from the call's qualifier.
constexpr catalog_colinfo kStatistics[] = {
    {"TABLE_QUALIFIER", "TABLE_CAT", 0, 128, 1, 1},
    {"TABLE_OWNER", "TABLE_SCHEM", 0, 128, 1, 1},
    {"TABLE_NAME", nullptr, 0, 128, 1, 0},
    {"NON_UNIQUE", nullptr, 4, 5, 2, 0},
    {"INDEX_QUALIFIER", nullptr, 0, 128, 1, 1},
    {"INDEX_NAME", nullptr, 0, 128, 1, 1},
    {"TYPE", nullptr, 4, 5, 2, 0},
    {"SEQ_IN_INDEX", "ORDINAL_POSITION", 4, 5, 2, 1},
    {"COLUMN_NAME", nullptr, 0, 128, 1, 1},
    {"COLLATION", "ASC_OR_DESC", 0, 1, 1, 1},
    {"CARDINALITY", nullptr, 6, 10, 4, 1},
    {"PAGES", nullptr, 6, 10, 4, 1},
    {"FILTER_CONDITION", nullptr, 0, 128, 1, 1},
};
// Single-column kinds. Their kKinds rows carry no cursor prefix, so open_result never renames the
// cursor for them.
constexpr catalog_colinfo kCatalogs[] = {{"CATALOG", nullptr, 0, 128, 1, 1}};
constexpr catalog_colinfo kSchemas[] = {{"SCHEMA", nullptr, 0, 128, 1, 1}};
constexpr catalog_colinfo kTableTypes[] = {{"TABLE_TYPE", nullptr, 0, 128, 1, 1}};
// SQLGetTypeInfo result columns. Entries pair an older name with an ODBC 3 name where the two
// differ, for example MONEY and FIXED_PREC_SCALE.
constexpr catalog_colinfo kTypeInfo[] = {
    {"TYPE_NAME", nullptr, 0, 128, 1, 0},        {"DATA_TYPE", nullptr, 4, 5, 2, 0},
    {"PRECISION", "COLUMN_SIZE", 6, 10, 4, 1},   {"LITERAL_PREFIX", nullptr, 0, 128, 1, 1},
    {"LITERAL_SUFFIX", nullptr, 0, 128, 1, 1},   {"CREATE_PARAMS", nullptr, 0, 128, 1, 1},
    {"NULLABLE", nullptr, 4, 5, 2, 0},           {"CASE_SENSITIVE", nullptr, 4, 5, 2, 0},
    {"SEARCHABLE", nullptr, 4, 5, 2, 0},         {"UNSIGNED_ATTRIBUTE", nullptr, 4, 5, 2, 1},
    {"MONEY", "FIXED_PREC_SCALE", 4, 5, 2, 0},   {"AUTO_INCREMENT", "AUTO_UNIQUE_VALUE", 4, 5, 2, 1},
    {"LOCAL_TYPE_NAME", nullptr, 0, 128, 1, 1},  {"MINIMUM_SCALE", nullptr, 4, 5, 2, 1},
    {"MAXIMUM_SCALE", nullptr, 4, 5, 2, 1},      {"SQL_DATA_TYPE", nullptr, 4, 5, 2, 0},
    {"SQL_DATETIME_SUB", nullptr, 4, 5, 2, 1},   {"NUM_PREC_RADIX", nullptr, 6, 10, 4, 1},
    {"INTERVAL_PRECISION", nullptr, 6, 5, 2, 1},
};

// Gives an array's element count at compile time, so each kKinds count always matches its column
// table.
template <int32_t N>
constexpr int32_t count_of(const catalog_colinfo (&)[N]) {
  return N;
}

/* What each kind answers with, and the cursor name a statement without one gets. */
struct kind_row {
  int32_t kind;
  // Points at one of the tables above. The table is static, so the pointer stays valid for the
  // whole run.
  const catalog_colinfo* cols;
  int32_t count;
  // nullptr keeps whatever cursor name the statement had; otherwise msdrv_name_cursor receives
  // this prefix.
  const char* cursor_prefix;
};
// One row per catalog kind, searched linearly by find_kind. open_result copies count columns into
// a fixed array of 32, and the widest table here has 19.
constexpr kind_row kKinds[] = {
    {CATALOG_COLUMNS, kColumns, count_of(kColumns), "_COLUMNS_"},
    {CATALOG_TABLES, kTables, count_of(kTables), "_TABLES_"},
    {CATALOG_TABLEPRIVS, kTablePrivs, count_of(kTablePrivs), "_TABPRIV_"},
    {CATALOG_PROCCOLUMNS, kProcColumns, count_of(kProcColumns), "_PROCEDURECOL_"},
    {CATALOG_PROCEDURES, kProcedures, count_of(kProcedures), "_PROCEDURE_"},
    {CATALOG_PRIMARYKEYS, kPrimaryKeys, count_of(kPrimaryKeys), "_PRIMARYKEYS_"},
    {CATALOG_FOREIGNKEYS, kForeignKeys, count_of(kForeignKeys), "_FOREIGNKEYS_"},
    {CATALOG_COLPRIVS, kColPrivs, count_of(kColPrivs), "_COLUMNPIVILEGE_"},
    {CATALOG_SPECIALCOLUMNS, kSpecialColumns, count_of(kSpecialColumns), "_SPECIALCOLUMNS_"},
    {CATALOG_STATISTICS, kStatistics, count_of(kStatistics), "_STATISTICS_"},
    {CATALOG_CATALOGS, kCatalogs, count_of(kCatalogs), nullptr},
    {CATALOG_SCHEMAS, kSchemas, count_of(kSchemas), nullptr},
    {CATALOG_TABLETYPES, kTableTypes, count_of(kTableTypes), nullptr},
    {CATALOG_TYPEINFO, kTypeInfo, count_of(kTypeInfo), "_GETTYPEINFO_"},
};

// Returns the row for a kind, or nullptr for an unknown one. open_result and
// msdrv_catalog_column_info turn that into HY000, and catalog_columns reports a count of 0.
const kind_row* find_kind(int32_t kind) {
  for (const kind_row& k : kKinds)
    if (k.kind == kind) return &k;
  return nullptr;
}

/* An exact schema the application did not give. */
constexpr char kNullSchema[] = "<***NULL***>";

/* ---- name arguments */

int32_t arg_length(const char* text, int32_t length) {
  // A null argument measures 0, so catalog_name then writes an empty text.
  if (!text) return 0;
  // The scan is bounded at CATALOG_NAME_MAX + 1, so an over-long NUL-terminated name measures
  // exactly one past the limit and fails the callers' > CATALOG_NAME_MAX checks without being read
  // to its end.
  if (length == SQL_NTS) return static_cast<int32_t>(strnlen(text, CATALOG_NAME_MAX + 1));
  // Negative lengths other than SQL_NTS measure 0. Otherwise counting stops at the first NUL
  // within length, so "ab" followed by a NUL and three more bytes, with length 6, measures 2.
  return length < 0 ? 0 : static_cast<int32_t>(strnlen(text, static_cast<size_t>(length)));
}

/* Layout markers: what the schema, object and sub-object arguments are. */
enum marker : int8_t { M_NONE = 0, M_EXACT = 1, M_PATTERN = 2 };
// How catalog_init treats each argument. M_NONE leaves its output empty, M_EXACT copies it as a
// name, M_PATTERN translates it as a pattern.
struct layout_row {
  marker schema, object, sub;
};
// Indexed by the layout argument of catalog_init, with callers passing 0 to 7. An exact schema
// given as null becomes kNullSchema, and an exact object is required.
constexpr layout_row kLayouts[] = {
    {M_EXACT, M_EXACT, M_PATTERN},     /* 0 column privileges */
    {M_PATTERN, M_PATTERN, M_PATTERN}, /* 1 columns */
    {M_EXACT, M_NONE, M_NONE},         /* 2 foreign keys, each side */
    {M_EXACT, M_EXACT, M_NONE},        /* 3 primary keys */
    {M_EXACT, M_EXACT, M_NONE},        /* 4 special columns, statistics */
    {M_PATTERN, M_PATTERN, M_NONE},    /* 5 table privileges, procedures */
    {M_PATTERN, M_PATTERN, M_PATTERN}, /* 6 procedure columns */
    {M_PATTERN, M_PATTERN, M_PATTERN}, /* 7 tables (the sub-object is the type list) */
};

// Four NUL-terminated outputs of catalog_init. The request's name pointers refer to these buffers,
// so the buffers must outlive run_request.
struct catalog_names {
  char qualifier[CATALOG_NAME_SIZE];
  char schema[CATALOG_NAME_SIZE];
  char object[CATALOG_NAME_SIZE];
  char sub[CATALOG_NAME_SIZE];
};

// Negative lengths other than SQL_NTS are invalid and give HY090.
int32_t length_bad(int32_t len) { return len < 0 && len != SQL_NTS; }

/* MSDRV_E_NONE or the error index (posted by the caller). */
msdrv_errindex catalog_init(int32_t layout, msdrv_stmt* stmt, const char* cat, int32_t cat_len, const char* schem,
                            int32_t schem_len, const char* obj, int32_t obj_len, const char* sub, int32_t sub_len,
                            catalog_names* out) {
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_ENTRY, "[catalog_init]\n");
  msdrv_dbc* dbc = stmt->dbc;
  msdrv_errindex index = MSDRV_E_NONE;
  // layout is not range-checked; every caller in this file passes a constant from 0 to 7.
  const layout_row& l = kLayouts[layout];
  // Everything starts empty, so an argument the layout ignores, or an exact schema given as "",
  // stays empty. catalog_call reads an empty qualifier or schema as a request for an empty result.
  out->qualifier[0] = out->schema[0] = out->object[0] = out->sub[0] = 0;
  // Checks run in order and the first failure wins: no connection gives 08003, then state refusal,
  // bad length, an embedded NUL, and finally a name longer than CATALOG_NAME_MAX, each of the last
  // three giving HY090.
  if (!dbc || !dbc->session || !dbc->connected)
    index = MSDRV_E_08003;
  else if (const uint32_t refused = msdrv_stmt_refusal(stmt, MSDRV_CALL_CATALOG, MSDRV_SEQ_ALL | MSDRV_SEQ_CURSOR))
    index = msdrv_refusal_index(refused);
  else if (length_bad(cat_len) || length_bad(schem_len) || length_bad(obj_len) || length_bad(sub_len))
    index = MSDRV_E_HY090;
  else if (msdrv_nul_inside(cat, cat_len) || msdrv_nul_inside(schem, schem_len) || msdrv_nul_inside(obj, obj_len) ||
           msdrv_nul_inside(sub, sub_len))
    index = MSDRV_E_HY090;
  else if (arg_length(cat, cat_len) > CATALOG_NAME_MAX || arg_length(schem, schem_len) > CATALOG_NAME_MAX ||
           arg_length(obj, obj_len) > CATALOG_NAME_MAX || arg_length(sub, sub_len) > CATALOG_NAME_MAX)
    index = MSDRV_E_HY090;
  if (!index) {
    // A null catalog or one of length 0 takes the connection's current catalog, and HY090 follows
    // when there is none.
    if (!cat || cat_len == 0) {
      if (!dbc->current_catalog[0])
        index = MSDRV_E_HY090;
      else
        catalog_name(out->qualifier, dbc->current_catalog,
                     static_cast<int32_t>(strnlen(dbc->current_catalog, sizeof dbc->current_catalog - 1)));
    } else if (cat[0] != 0) {
      catalog_name(out->qualifier, cat, cat_len);
    }
  }
  /* With SQL_ATTR_METADATA_ID the pattern arguments are identifiers: matched as they are. */
  auto pattern = stmt->attr.metadata_id ? catalog_identifier : catalog_pattern;
  if (!index) {
    if (l.schema == M_PATTERN)
      pattern(out->schema, schem, schem_len);
    else if (l.schema == M_EXACT) {
      // A null exact schema is sent as the kNullSchema marker, while "" leaves schema empty and so
      // produces an empty result.
      if (!schem)
        memcpy(out->schema, kNullSchema, sizeof kNullSchema);
      else if (schem[0] != 0)
        catalog_name(out->schema, schem, schem_len);
    }
    if (l.object == M_PATTERN)
      pattern(out->object, obj, obj_len);
    else if (l.object == M_EXACT) {
      // An exact object must have text: null, "" or length 0 is HY090.
      if (!obj || obj[0] == 0 || obj_len == 0)
        index = MSDRV_E_HY090;
      else
        catalog_name(out->object, obj, obj_len);
    }
    // For layout 7 the sub-object is the table-type list, always translated as a pattern, so an
    // empty list becomes "*", which table_type_mask reads as every type.
    if (l.sub == M_PATTERN) {
      /* The table-type list is a list, never an identifier. */
      if (layout == 7)
        catalog_pattern(out->sub, sub, sub_len);
      else
        pattern(out->sub, sub, sub_len);
    }
  }
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "qualifier(%s)\n", out->qualifier);
  // index is MSDRV_E_NONE on success; the caller posts any error, since nothing is posted here.
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_EXIT, "[catalog_init]retcode=%d\n", index);
  return index;
}

/* ---- the result */

void set_cursor_name(msdrv_stmt* stmt, const kind_row* k) {
  // Kinds with a nullptr prefix keep the statement's current cursor name.
  if (k->cursor_prefix) msdrv_name_cursor(stmt, k->cursor_prefix);
}

/* A result that could not be built leaves no open cursor behind. */
SQLRETURN drop_result(msdrv_stmt* stmt) {
  // Frees the cache and closes the cursor, so a failed build leaves no half-filled result for
  // fetches.
  msdrv_fmc_free(stmt);
  stmt->cursor.state = MSDRV_CURSOR_CLOSED;
  stmt->exec.last_action = msdrv_result_kind::none;
  stmt->fetch.result_cols = 0;
  // Always SQL_ERROR, so callers can return it directly. No diagnostic is posted here.
  return SQL_ERROR;
}

/* Opens an empty result of a kind: columns described, a fresh cache. */
SQLRETURN open_result(msdrv_stmt* stmt, int32_t kind, int32_t name_cursor) {
  // An unknown kind posts HY000 before any state changes.
  const kind_row* k = find_kind(kind);
  if (!k) return post(stmt, SQL_ERROR, MSDRV_E_HY000);
  if (name_cursor) set_cursor_name(stmt, k);
  // The kind value doubles as the result kind recorded for the statement.
  stmt->exec.last_action = static_cast<msdrv_result_kind>(kind);
  stmt->exec.action = kind;
  // MSDRV_CURSOR_LOCAL marks a result served from the driver's own cache rather than from a server
  // cursor.
  stmt->cursor.state = MSDRV_CURSOR_LOCAL;
  stmt->fetch.result_cols = k->count;
  // Drops SQLGetData state left from an earlier result before new columns are described.
  getdata_free_state(stmt);
  // The IRD is described before the cache is opened; if either step fails, drop_result undoes
  // both.
  if (!msdrv_catalog_column_info(stmt, kind)) return drop_result(stmt);
  fmc_column layout[32];
  // Each cache column gets its server code and length + 1, the same buffer length
  // msdrv_save_ird_field records for the IRD.
  for (int32_t i = 0; i < k->count; i++) layout[i] = {k->cols[i].code, k->cols[i].length + 1, 0, 0};
  if (fetch_open_result(stmt, layout, k->count) != SQL_SUCCESS) return drop_result(stmt);
  // The row count stays 0 until run_request or finish sets it.
  msdrv_set_diagnostic_row_count(stmt, 0, 0);
  return SQL_SUCCESS;
}

/* Writes rows of a result being built. A text longer than its column is cut (once 01004
 * for the call), never failing the call. */
struct row_builder {
  msdrv_stmt* stmt;
  const kind_row* kind;
  int32_t record; /* being built, from 1 */
  int32_t column; /* next, from 1 */
  // Count of complete rows written; put_value raises it after a row's last column.
  int32_t rows;
  // Set once any text was shortened; run_request then posts 01004 a single time for the whole
  // call.
  int32_t cut;
  // Sticky: once set, every later put_value does nothing, and the caller drops the result.
  int32_t failed;
  int32_t odbc_version;
  int32_t ordinal; /* SQLColumns' ORDINAL_POSITION */
  int32_t max_rows;
  // TABLE_CAT for statistics rows, taken from the request rather than the reply.
  const char* qualifier;
};

void put_value(row_builder* b, const char* text, int32_t length) {
  // A failed builder ignores the rest of the row, so one error cannot leave later values in
  // shifted columns.
  if (b->failed) return;
  // A row writer that writes more values than the kind has columns marks the build failed instead
  // of writing past the table.
  if (b->column < 1 || b->column > b->kind->count) {
    b->failed = 1;
    return;
  }
  // Records are numbered from 1: the first value of each row opens record rows + 1.
  if (b->column == 1) b->record = b->rows + 1;
  const catalog_colinfo& col = b->kind->cols[b->column - 1];
  // A negative length with text means the text is NUL-terminated.
  if (text && length < 0) length = static_cast<int32_t>(strlen(text));
  // Text longer than the column is shortened by msdrv_utf8_cut to fit col.length, and cut is
  // recorded instead of failing.
  if (text && length > col.length) {
    length = msdrv_utf8_cut(text, length, col.length);
    b->cut = 1;
  }
  // A null text is stored with the null indicator set and length 0.
  SQLRETURN rc =
      msdrv_fmc_fcache_aval(b->stmt, b->record, 0, b->column, col.code, 0, text ? 0 : 1, text, text ? length : 0);
  // Only SQL_ERROR fails the build; other return codes from the cache are ignored.
  if (rc == SQL_ERROR) b->failed = 1;
  // After the last column the builder wraps to column 1 and counts the row. For kTables' five
  // columns, the fifth value makes rows 1.
  if (b->column == b->kind->count) {
    b->column = 1;
    b->rows++;
  } else {
    b->column++;
  }
}
void put_text(row_builder* b, const char* text, int32_t length = -1) {
  // Unlike put_field, an empty text here is written as NULL.
  put_value(b, text && *text ? text : nullptr, length);
}
void put_null(row_builder* b) { put_value(b, nullptr, 0); }
void put_int(row_builder* b, int64_t v) {
  // 24 bytes hold any int64 in decimal: up to 19 digits, a sign and the NUL.
  char text[24];
  msfmt_buffer(text, sizeof text, "%lld", static_cast<long long>(v));
  put_value(b, text, -1);
}
// A null field is written as NULL; an empty non-null field is written as an empty value.
void put_field(row_builder* b, const codec_catalog_field& f) { put_value(b, f.text, f.text ? f.length : 0); }

/* The SQL description of a server type: 1, or 0 for a code the driver does not know. */
struct sql_desc {
  // Filled by msdrv_esql2odbc_typeinfo; sqltype 0 and -1 sizes mean the mapping set nothing.
  int32_t sqltype, column_size, digits;
  int64_t buffer_length, octet_length;
};
// Resets every output first, so values the mapping leaves unset reach put_opt as -1 and are
// written as NULL. The return value is passed on, and the row writers ignore it.
int32_t describe(row_builder* b, uint32_t code, uint32_t p1, uint32_t p2, uint32_t p4, sql_desc* d) {
  const svtype_desc t = {static_cast<int32_t>(code), static_cast<int32_t>(p1), static_cast<int32_t>(p2),
                         static_cast<int32_t>(p4)};
  d->sqltype = 0;
  d->column_size = -1;
  d->digits = -1;
  d->buffer_length = -1;
  d->octet_length = -1;
  return msdrv_esql2odbc_typeinfo(&t, b->odbc_version, &d->sqltype, &d->column_size, &d->octet_length,
                                  &d->buffer_length, &d->digits, nullptr, nullptr, nullptr, nullptr);
}
// Negative values become NULL, which is how unset sizes and digits from describe appear in the
// result.
void put_opt(row_builder* b, int64_t v) {
  if (v < 0)
    put_null(b);
  else
    put_int(b, v);
}

/* ---- one row writer per kind; f holds the record's fields */

using row_fn = void (*)(row_builder* b, const codec_catalog_field* f);

// The reply's five fields map one-to-one onto kTables.
void row_tables(row_builder* b, const codec_catalog_field* f) {
  for (int32_t i = 0; i < 5; i++) put_field(b, f[i]);
}

// Reply fields 5, 6, 7 and 9 give the server type; field 4 is the TYPE_NAME text, written after
// the derived DATA_TYPE to match the column order.
void row_columns(row_builder* b, const codec_catalog_field* f) {
  for (int32_t i = 0; i < 4; i++) put_field(b, f[i]);
  sql_desc d;
  describe(b, f[5].number, f[6].number, f[7].number, f[9].number, &d);
  put_int(b, d.sqltype);
  put_field(b, f[4]);
  put_opt(b, d.column_size);
  put_opt(b, d.buffer_length);
  put_opt(b, d.digits);
  // A negative radix from sqltype_radix becomes NULL.
  const int32_t radix = sqltype_radix(d.sqltype);
  put_opt(b, radix);
  const char* flag = f[10].text;
  // A single 'y' or 'Y' in field 10 gives 0, a single 'n' or 'N' gives 1, and any other text,
  // including none, gives 2. IS_NULLABLE is later derived from this value.
  const int32_t nullable = flag && (flag[0] == 'y' || flag[0] == 'Y') && f[10].length == 1   ? 0
                           : flag && (flag[0] == 'n' || flag[0] == 'N') && f[10].length == 1 ? 1
                                                                                             : 2;
  put_int(b, nullable);
  /* Remarks "comment|#|default|#|...". */
  const char* rem = f[11].text;
  const int32_t rem_len = rem ? f[11].length : 0;
  // Defaults mean no marker: the whole text is REMARKS and COLUMN_DEF stays NULL.
  int32_t cut = rem_len, def_start = -1, def_end = rem_len;
  // For "note|#|42|#|x": the first marker at 4 sets cut 4 and def_start 7, the second at 9 sets
  // def_end 9, giving REMARKS "note" and COLUMN_DEF "42".
  for (int32_t i = 0; rem && i + 3 <= rem_len; i++)
    if (memcmp(rem + i, "|#|", 3) == 0) {
      if (def_start < 0) {
        cut = i;
        def_start = i + 3;
        // Together with the loop's increment this steps past the whole marker, so "|#||#|" cannot
        // match inside the first marker.
        i += 2;
      } else {
        def_end = i;
        break;
      }
    }
  // A text that begins with the marker has cut 0, so REMARKS is NULL.
  put_value(b, cut > 0 ? rem : nullptr, cut);
  put_value(b, def_start >= 0 && def_end > def_start ? rem + def_start : nullptr,
            def_start >= 0 ? def_end - def_start : 0);
  // SQL_DATA_TYPE repeats DATA_TYPE, and SQL_DATETIME_SUB is always 0 here.
  put_int(b, d.sqltype);
  put_int(b, 0);
  /* CHAR_OCTET_LENGTH: the bytes of a character or binary column (4 per national
   * character), NULL for other types. */
  const int32_t narrow = sqltype_narrow(d.sqltype);
  const bool bytes = narrow == SQL_CHAR || narrow == SQL_VARCHAR || narrow == SQL_LONGVARCHAR || narrow == SQL_BINARY ||
                     narrow == SQL_VARBINARY || narrow == SQL_LONGVARBINARY;
  put_opt(b, bytes ? d.octet_length : -1);
  // ORDINAL_POSITION is 1 for the first row this builder writes and one more for each row after
  // it.
  put_int(b, ++b->ordinal);
  // IS_NULLABLE is "NO" only when NULLABLE was computed as 0, and "YES" for both 1 and 2.
  put_text(b, nullable == 0 ? "NO" : "YES");
}

void row_specialcolumns(row_builder* b, const codec_catalog_field* f) {
  // Reply field 0 is SCOPE and field 7 is PSEUDO_COLUMN, both written as numbers.
  put_int(b, f[0].number);
  put_field(b, f[1]);
  sql_desc d;
  describe(b, f[2].number, f[3].number, f[4].number, f[6].number, &d);
  put_int(b, d.sqltype);
  // TYPE_NAME is looked up from the base of the server type code, not read from the reply.
  put_text(b, msdrv_kvndt2dtname(static_cast<int32_t>(svtype_base_code(static_cast<int32_t>(f[2].number)))));
  put_opt(b, d.column_size);
  put_opt(b, d.buffer_length);
  put_opt(b, d.digits);
  put_int(b, f[7].number);
}

void row_statistics(row_builder* b, const codec_catalog_field* f) {
  // TABLE_CAT comes from the call's qualifier; reply field 0 is not read, and field 9 is skipped
  // as well.
  put_text(b, b->qualifier);
  put_field(b, f[1]);
  put_field(b, f[2]);
  put_int(b, f[3].number);
  put_field(b, f[4]);
  put_field(b, f[5]);
  put_int(b, f[6].number);
  put_int(b, f[7].number);
  put_field(b, f[8]);
  // COLLATION is always NULL, and FILTER_CONDITION after CARDINALITY and PAGES is NULL too.
  put_null(b);
  put_int(b, f[10].number);
  put_int(b, f[11].number);
  put_null(b);
}

int32_t flag_is(const codec_catalog_field& f, char c) {
  // True for a one-character field equal to c or its upper case; c must be a lower-case letter for
  // the c - 'a' + 'A' step to work.
  return f.text && f.length == 1 && (f.text[0] == c || f.text[0] == c - 'a' + 'A');
}

void row_tableprivs(row_builder* b, const codec_catalog_field* f) {
  /* Flags arrive as UPDATE, DELETE, INSERT, SELECT; rows go out as SELECT, INSERT, UPDATE,
   * DELETE. */
  static constexpr struct {
    // Reply field holding one privilege's flag; the order of kOrder fixes the order of output
    // rows.
    int32_t field;
    const char* word;
  } kOrder[] = {{8, "SELECT"}, {7, "INSERT"}, {5, "UPDATE"}, {6, "DELETE"}};
  // One output row per privilege whose flag is 'g' (grantable) or 'y', so a record gives 0 to 4
  // rows. With SELECT "y", INSERT "g" and the others "n", the rows are SELECT/NO and INSERT/YES.
  for (const auto& o : kOrder) {
    const int32_t g = flag_is(f[o.field], 'g');
    if (!g && !flag_is(f[o.field], 'y')) continue;
    // The reply's first five fields fill TABLE_CAT through GRANTEE of every row of this record.
    for (int32_t i = 0; i < 5; i++) put_field(b, f[i]);
    put_text(b, o.word);
    put_text(b, g ? "YES" : "NO");
  }
}

void row_colprivs(row_builder* b, const codec_catalog_field* f) {
  // Reply fields 6 to 9 hold the flags in the order of these words; only 'y' counts, and 'g' is
  // not recognised here.
  static constexpr const char* kWords[] = {"SELECT", "INSERT", "UPDATE", "DELETE"};
  for (int32_t k = 0; k < 4; k++) {
    if (!flag_is(f[6 + k], 'y')) continue;
    // The reply's first six fields fill TABLE_CAT through GRANTEE, and IS_GRANTABLE is written as
    // NULL.
    for (int32_t i = 0; i < 6; i++) put_field(b, f[i]);
    put_text(b, kWords[k]);
    put_null(b);
  }
}

void row_primarykeys(row_builder* b, const codec_catalog_field* f) {
  // Four names, KEY_SEQ as a number, then PK_NAME from field 5.
  for (int32_t i = 0; i < 4; i++) put_field(b, f[i]);
  put_int(b, f[4].number);
  put_field(b, f[5]);
}

void row_foreignkeys(row_builder* b, const codec_catalog_field* f) {
  // Reply fields 0 to 7 are the primary-key and foreign-key names in result order.
  for (int32_t i = 0; i < 8; i++) put_field(b, f[i]);
  /* SQL_CASCADE is 0: every rule is a value, never NULL. */
  put_int(b, f[8].number);
  put_int(b, f[9].number);
  put_int(b, f[10].number);
  put_field(b, f[11]);
  put_field(b, f[12]);
  // Every row reports SQL_NOT_DEFERRABLE, since the reply carries no deferrability.
  put_int(b, SQL_NOT_DEFERRABLE);
}

void row_procedures(row_builder* b, const codec_catalog_field* f) {
  // PROCEDURE_CAT is the connection's current catalog, NULL when empty. Reply field 0 is not read,
  // and field 2 becomes REMARKS.
  put_text(b, b->stmt->dbc->current_catalog);
  put_field(b, f[1]);
  put_field(b, f[3]);
  put_int(b, 0);
  put_int(b, 0);
  put_int(b, 0);
  put_field(b, f[2]);
  const codec_catalog_field& kind = f[4];
  // Only the exact lower-case texts "function" and "procedure" are recognised; anything else is
  // SQL_PT_UNKNOWN.
  const int32_t type = kind.text && kind.length == 8 && memcmp(kind.text, "function", 8) == 0    ? SQL_PT_FUNCTION
                       : kind.text && kind.length == 9 && memcmp(kind.text, "procedure", 9) == 0 ? SQL_PT_PROCEDURE
                                                                                                 : SQL_PT_UNKNOWN;
  put_int(b, type);
}

struct generic_type {
  // Exact text the reply gives as a parameter's generic type.
  const char* generic;
  int32_t code;
  const char* name;
  int32_t p1; /* replaces the first parameter; 0 keeps it */
};
// Generic types with their server codes and result names; an unlisted type is described as CHAR by
// row_proccolumns.
constexpr generic_type kGeneric[] = {
    {"c long", 6, "INTEGER", 0}, {"c short", 4, "SMALLINT", 0},
    {"c float", 9, "FLOAT", 0},  {"c double", 10, "DOUBLE PRECISION", 0},
    {"c char", 0, "CHAR", 1},
};

// Parses an optional '-' and leading digits, stopping at any other character or once nine digits
// are read, so the value fits int32. "-12x" gives -12; null, "" or "abc" give 0.
int32_t field_number(const codec_catalog_field& f) {
  int32_t v = 0, sign = 1, i = 0;
  if (!f.text) return 0;
  if (i < f.length && f.text[i] == '-') sign = -1, i++;
  for (; i < f.length && f.text[i] >= '0' && f.text[i] <= '9' && v < 100000000; i++) v = v * 10 + (f.text[i] - '0');
  return sign * v;
}

void row_proccolumns(row_builder* b, const codec_catalog_field* f) {
  const generic_type* g = nullptr;
  // Compares by exact length and bytes, so "c long" does not match "c longer".
  for (const generic_type& t : kGeneric)
    if (f[6].text && static_cast<size_t>(f[6].length) == strlen(t.generic) &&
        memcmp(f[6].text, t.generic, static_cast<size_t>(f[6].length)) == 0)
      g = &t;
  // An unknown generic type is described as code 0 with first parameter 255 and named CHAR. A
  // known one keeps reply field 7 unless its entry sets p1, as "c char" does with 1.
  const int32_t code = g ? g->code : 0;
  const char* type_name = g ? g->name : "CHAR";
  uint32_t p1 = f[7].number;
  if (!g)
    p1 = 255;
  else if (g->p1)
    p1 = static_cast<uint32_t>(g->p1);
  // The position arrives as text in field 5; a missing or non-numeric text parses as 0.
  const int32_t position = field_number(f[5]);
  /* Position 0 is the value a function returns. */
  int32_t column_type = SQL_RETURN_VALUE;
  if (position >= 1) {
    column_type = flag_is(f[4], 'i')   ? SQL_PARAM_INPUT
                  : flag_is(f[4], 'o') ? SQL_PARAM_OUTPUT
                  : flag_is(f[4], 'x') ? SQL_PARAM_INPUT_OUTPUT
                                       : SQL_PARAM_TYPE_UNKNOWN;
  }
  sql_desc d;
  // Reply fields 8 and 10 complete the description; field 9 is not read.
  describe(b, static_cast<uint32_t>(code), p1, f[8].number, f[10].number, &d);
  put_text(b, b->stmt->dbc->current_catalog);
  put_field(b, f[1]);
  put_field(b, f[2]);
  put_field(b, f[3]);
  put_int(b, column_type);
  put_int(b, d.sqltype);
  put_text(b, type_name);
  put_opt(b, d.column_size);
  put_opt(b, d.buffer_length);
  put_opt(b, d.digits);
  // RADIX is always 10 and NULLABLE always unknown, whatever the type.
  put_int(b, 10);
  put_int(b, SQL_NULLABLE_UNKNOWN);
  // REMARKS comes from field 11; COLUMN_DEF and SQL_DATETIME_SUB are NULL.
  put_field(b, f[11]);
  put_null(b);
  put_int(b, d.sqltype);
  put_null(b);
  // CHAR_OCTET_LENGTH is given only for SQL_VARCHAR and SQL_LONGVARCHAR, as the buffer length;
  // every other type gets NULL.
  if (d.sqltype == SQL_LONGVARCHAR || d.sqltype == SQL_VARCHAR)
    put_opt(b, d.buffer_length);
  else
    put_null(b);
  // ORDINAL_POSITION 0 and IS_NULLABLE "YES" are constants for every row.
  put_int(b, 0);
  put_text(b, "YES");
}

/* ---- the exchange */

struct catalog_request {
  int32_t kind;
  // Request code sent through svreq_exchange_decode.
  uint16_t code;
  const char* layout; /* of a reply record */
  // Writer that turns one decoded record into zero or more result rows.
  row_fn row;
  // Name arguments sent in this order; only the first count entries are read.
  const char* names[CODEC_CATALOG_MAX_NAMES];
  int32_t count;
  const char* qualifier; /* for statistics' TABLE_CAT */
  // The request is still sent and the result opened, but no record is turned into rows.
  int32_t no_rows;       /* SQLSpecialColumns with SQL_ROWVER */
  // Compared with rows written, not records read, so for privilege kinds one record can carry the
  // builder past it.
  int32_t row_limit;     /* 0: none */
};

/* Ends every path after the checks: row count, dynamic function, execution state. */
void finish(msdrv_stmt* stmt, int32_t rows) {
  // The same count is set as both row counts in the diagnostics.
  msdrv_set_diagnostic_row_count(stmt, rows, rows);
  // Looked up only when the statement has a diagnostic area.
  if (stmt->diag)
    stmt->diag->dynfunc_code =
        msdrv_dynfunc_lookup(0, stmt->diag->dynfunc, static_cast<int32_t>(sizeof stmt->diag->dynfunc));
  // Marks the statement executed, whether or not the result holds rows.
  stmt->exec.state = msdrv_exec_state::executed;
}

SQLRETURN rowless_result(msdrv_stmt* stmt, int32_t kind) {
  // Opens an empty result with its cursor named, completes the cache, and finishes with 0 rows
  // even when opening failed.
  SQLRETURN rc = open_result(stmt, kind, 1);
  if (rc == SQL_SUCCESS) msdrv_fmc_complete(stmt);
  finish(stmt, 0);
  return rc;
}

// Order matters: exchange first, then open the result, then write rows. A failed exchange never
// opens a result or touches the old cursor.
SQLRETURN run_request(msdrv_stmt* stmt, const catalog_request* q) {
  msdrv_dbc* dbc = stmt->dbc;
  // Character conversion settings for the connection, used both to encode the names and to decode
  // each record.
  const codec_conv conv = svreq_conv(dbc);
  codec_catalog_args args = {};
  for (int32_t i = 0; i < q->count; i++) args.names[i] = q->names[i];
  args.count = q->count;
  // Non-positive max_rows and query_timeout are sent as 0.
  args.max_rows = static_cast<uint32_t>(stmt->attr.max_rows > 0 ? stmt->attr.max_rows : 0);
  args.timeout = static_cast<uint32_t>(stmt->attr.query_timeout > 0 ? stmt->attr.query_timeout : 0);
  // Posts its own diagnostic when encoding fails: HY001 for memory, HY000 with a conversion text
  // otherwise.
  auto build = [&](msdrv_bytebuf* body) {
    const int32_t enc = codec_catalog_funcs_encode(body, &conv, &args);
    if (enc == CODEC_OK) return true;
    if (enc == CODEC_E_MEMORY)
      post(stmt, SQL_ERROR, MSDRV_E_HY001);
    else
      post(stmt, SQL_ERROR, MSDRV_E_HY000, "Character conversion error");
    return false;
  };
  codec_catalog_reply reply;
  auto decode = [&](wire_reader* r, const codec_conv* c) {
    MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "RBUF SIZE=%d\n", wire_remaining(r));
    return codec_catalog_funcs_decode(r, c, &reply);
  };
  msdrv_errindex index = MSDRV_E_NONE;
  // SVREQ_POST_ERROR lets the exchange post its errors; this switch posts only for an unsent
  // request whose body was built.
  switch (svreq_exchange_decode(dbc, MSDRV_HSTMT, stmt, q->code, build, decode, &reply.status,
                                SVREQ_CODEC_ERRORS | SVREQ_POST_ERROR, &index)) {
    case SVREQ_REPLY_READ:
      break;
    case SVREQ_REPLY_UNSENT:
      // SVREQ_NOT_BUILT means build already posted its error, so nothing more is posted.
      return index == SVREQ_NOT_BUILT ? SQL_ERROR : post(stmt, SQL_ERROR, index);
    default:
      return SQL_ERROR;
  }
  SQLRETURN rc = open_result(stmt, q->kind, 1);
  if (rc != SQL_SUCCESS) return rc;
  // A zeroed builder starts with no rows, no cut and not failed; ordinal also starts at 0.
  row_builder b = {};
  b.stmt = stmt;
  b.kind = find_kind(q->kind);
  b.column = 1;
  // Without an environment, descriptions follow ODBC 3.
  b.odbc_version = dbc->env ? dbc->env->odbc_version : 3;
  b.qualifier = q->qualifier;
  codec_catalog_field fields[CODEC_CATALOG_MAX_FIELDS];
  // Stops at the end of the records, on a failed write, or for SQL_ROWVER before any record is
  // read.
  while (!q->no_rows && !b.failed && wire_remaining(&reply.records) > 0) {
    // Records past the row limit are left undecoded.
    if (q->row_limit > 0 && b.rows >= q->row_limit) break;
    /* A record cut by the reply's end is a broken reply, not the end of the rows. */
    if (codec_catalog_funcs_decode_record(&reply.records, &conv, q->layout, fields) != CODEC_OK) {
      MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "MALFORMED RECORD\n");
      // The half-built result is dropped before the reply is refused, so no partial rows stay
      // fetchable.
      drop_result(stmt);
      return svreq_refuse_reply(MSDRV_HSTMT, stmt, nullptr);
    }
    q->row(&b, fields);
  }
  // A failed write drops the whole result instead of keeping the rows written before it.
  if (b.failed) return drop_result(stmt);
  msdrv_fmc_complete(stmt);
  msdrv_set_diagnostic_row_count(stmt, b.rows, b.rows);
  // Only a shortened text turns success into SQL_SUCCESS_WITH_INFO with 01004.
  if (b.cut) return post(stmt, SQL_SUCCESS_WITH_INFO, MSDRV_E_01004);
  return SQL_SUCCESS;
}

/* The frame of every core: the connection's lock from before the checks to the end. */
SQLRETURN begin(msdrv_stmt* stmt) {
  // Without a connection nothing is locked, so end must not run; callers return this code
  // directly.
  if (!stmt->dbc) return SQL_INVALID_HANDLE;
  // The lock is held until end, across the checks, the exchange and the building of rows.
  msdrv_thread_lock_mutex(stmt->dbc);
  return SQL_SUCCESS;
}

// rows_known is 0 on paths that failed before a result or that already called finish
// (rowless_result), so finish runs once per call.
SQLRETURN end(msdrv_stmt* stmt, const msdrv_trace_scope& trace, SQLRETURN rc, int32_t rows_known) {
  if (rows_known && rc != SQL_ERROR) {
    // On success the row count is the cache's block_end, the rows it holds; a missing cache counts
    // 0.
    const fmc_cache* c = fmc_of(stmt);
    finish(stmt, c && c->block_end > 0 ? c->block_end : 0);
  } else if (rows_known) {
    // A failed request still finishes with 0 rows and an executed state.
    finish(stmt, 0);
  }
  // Released before tracing the exit, on every path that passed begin.
  msdrv_thread_unlock_mutex(stmt->dbc);
  return trace.exit(rc);
}

}  // namespace

/* ------------------------------------------------------------------ shared */

const catalog_colinfo* catalog_columns(int32_t kind, int32_t* count) {
  const kind_row* k = find_kind(kind);
  // count is written even for an unknown kind, as 0, when the caller asked for it.
  if (count) *count = k ? k->count : 0;
  return k ? k->cols : nullptr;
}

// Describes the result columns of a kind in the IRD. On false a diagnostic has been posted and the
// caller drops the result.
bool msdrv_catalog_column_info(msdrv_stmt* stmt, int32_t kind) {
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_ENTRY, "[msdrv_catalog_column_info]\n");
  const kind_row* k = find_kind(kind);
  if (!k) {
    post(stmt, SQL_ERROR, MSDRV_E_HY000);
    return false;
  }
  // Without a connection or environment, column names follow ODBC 3.
  const int32_t version = stmt->dbc && stmt->dbc->env ? stmt->dbc->env->odbc_version : 3;
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "ODBC Version=%d\n", version);
  // A failed IRD setup is posted as HY001.
  if (msdrv_init_desc(stmt, MSDRV_DESC_IRD, kind, k->count) != SQL_SUCCESS) {
    post(stmt, SQL_ERROR, MSDRV_E_HY001);
    return false;
  }
  /* A result with fewer columns than the last one: the IRD shows only these; none keeps the
   * SQL type or sizes of the last result's column in its place. */
  stmt->ird->desc_count = k->count;
  // Only the records this result uses are zeroed; the loop then fills each of them.
  memset(stmt->ird->desc_record, 0, sizeof(msdrv_desc_rec) * static_cast<size_t>(k->count));
  for (int32_t i = 0; i < k->count; i++) {
    const catalog_colinfo& c = k->cols[i];
    // ODBC 3 and later take the newer name where one exists, so version 2 shows TABLE_QUALIFIER
    // where version 3 shows TABLE_CAT.
    const char* name = version >= 3 && c.name3 ? c.name3 : c.name2;
    const msdrv_svtype type = {static_cast<uint32_t>(c.code), static_cast<uint32_t>(c.length),
                               static_cast<uint32_t>(c.width)};
    // Each column is recorded with base table "table", buffer length length + 1 and the table's
    // nullable flag; any failure posts HY000.
    if (msdrv_save_ird_field(stmt, i + 1, name, "table", type, static_cast<uint32_t>(c.length + 1), c.nullable) !=
        MSDRV_DESC_DONE) {
      post(stmt, SQL_ERROR, MSDRV_E_HY000);
      return false;
    }
  }
  return true;
}

int32_t catalog_pattern(char* out, const char* text, int32_t length) {
  // A null, empty or zero-length argument matches everything on the server.
  if (!text || !text[0] || length == 0) {
    memcpy(out, "*", 2);
    return 1;
  }
  const int32_t n = arg_length(text, length);
  // Too long: returns 0 and writes nothing. catalog_init has already rejected such lengths.
  if (n > CATALOG_NAME_MAX) return 0;
  int32_t o = 0;
  for (int32_t i = 0; i < n; i++) {
    const char c = text[i];
    // A backslash and the character after it are copied as a pair, so "a\_b" stays "a\_b" instead
    // of turning '_' into '?'. A trailing lone backslash is copied as itself.
    if (c == '\\' && i + 1 < n) {
      /* An escaped character stays escaped, whatever it is. */
      out[o++] = c;
      out[o++] = text[++i];
    } else if (c == '%') {
      out[o++] = '*';
    } else if (c == '_') {
      out[o++] = '?';
    } else if (c == '*' || c == '?') {
      /* Plain characters in an ODBC pattern, wildcards to the server. */
      out[o++] = '\\';
      out[o++] = c;
    } else {
      out[o++] = c;
    }
  }
  out[o] = 0;
  return 1;
}

// Used under SQL_ATTR_METADATA_ID: every character is literal, and only an empty argument matches
// everything.
int32_t catalog_identifier(char* out, const char* text, int32_t length) {
  if (!text || !text[0] || length == 0) {
    memcpy(out, "*", 2);
    return 1;
  }
  int32_t n = arg_length(text, length);
  if (n > CATALOG_NAME_MAX) return 0;
  /* A quoted identifier loses its quotes. */
  if (n >= 2 && text[0] == '"' && text[n - 1] == '"') {
    text++;
    n -= 2;
  }
  int32_t o = 0;
  for (int32_t i = 0; i < n; i++) {
    // Server wildcards and the escape character are escaped, so "My*Tab" goes out as "My\*Tab".
    if (text[i] == '*' || text[i] == '?' || text[i] == '\\') out[o++] = '\\';
    out[o++] = text[i];
  }
  out[o] = 0;
  return 1;
}

int32_t catalog_name(char* out, const char* text, int32_t length) {
  // Copies the name unchanged; a null text gives "". Too long returns 0 and leaves out untouched.
  const int32_t n = arg_length(text, length);
  if (n > CATALOG_NAME_MAX) return 0;
  if (n) memcpy(out, text, static_cast<size_t>(n));
  out[n] = 0;
  return 1;
}

uint32_t table_type_mask(const char* text) {
  // One bit per known table type; the nine bits together are 511.
  static constexpr struct {
    const char* name;
    uint32_t bit;
  } kTypes[] = {{"VIEW", 0x1},
                {"TABLE", 0x2},
                {"SYSTEM TABLE", 0x4},
                {"SYSTEM 4GL TABLE", 0x8},
                {"SYSTEM GUI TABLE", 0x10},
                {"GLOBAL TEMPORARY", 0x20},
                {"LOCAL TEMPORARY", 0x40},
                {"ALIAS", 0x80},
                {"SYNONYM", 0x100}};
  // No list, an empty list or one starting with '*' (which is what catalog_pattern makes of "" or
  // "%") selects every type.
  if (!text || !text[0] || text[0] == '*') return 511;
  uint32_t mask = 0;
  const char* p = text;
  while (*p == ' ' || *p == '\t') p++;
  // Splits at commas. Each entry is trimmed of blanks on both sides and cut to 63 bytes before it
  // is compared.
  while (*p) {
    const char* e = p;
    while (*e && *e != ',') e++;
    char entry[64];
    int32_t n = static_cast<int32_t>(e - p);
    if (n > 63) n = 63;
    memcpy(entry, p, static_cast<size_t>(n));
    entry[n] = 0;
    while (n > 0 && (entry[n - 1] == ' ' || entry[n - 1] == '\t')) entry[--n] = 0;
    const char* name = entry;
    // An entry ending in a single quote loses its last and first characters, so "'TABLE'" compares
    // as TABLE.
    if (n >= 2 && entry[n - 1] == '\'') {
      entry[n - 1] = 0;
      name = entry + 1;
    }
    // Comparison is exact and case-sensitive; an unknown name adds no bit. "'TABLE','VIEW'" gives
    // 0x3.
    for (const auto& t : kTypes)
      if (strcmp(name, t.name) == 0) mask |= t.bit;
    p = *e ? e + 1 : e;
    while (*p == ' ' || *p == '\t') p++;
  }
  // 0 when no entry named a known type; msdrv_tables then posts HY090.
  return mask;
}

/* ------------------------------------------------------------------ the cores */

namespace {

/* Common path after the checks: an empty result when a qualifier or schema is the
 * zero-length text, else the request. */
SQLRETURN catalog_call(msdrv_stmt* stmt, const char* name, int32_t layout, const char* cat, int32_t cat_len,
                       const char* schem, int32_t schem_len, const char* obj, int32_t obj_len, const char* sub,
                       int32_t sub_len, catalog_request* q, catalog_names* n) {
  // The trace scope is set before the lock, so begin's invalid-handle return is traced as well.
  msdrv_trace_scope trace(stmt, name);
  if (SQLRETURN rc = begin(stmt)) return rc;
  if (msdrv_errindex index = catalog_init(layout, stmt, cat, cat_len, schem, schem_len, obj, obj_len, sub, sub_len, n))
    return end(stmt, trace, post(stmt, SQL_ERROR, index), 0);
  // An empty qualifier or schema, from a "" argument, answers with an empty result without asking
  // the server.
  if (!n->qualifier[0] || !n->schema[0]) return end(stmt, trace, rowless_result(stmt, q->kind), 0);
  // rows_known 1 lets end set the row count from the cache.
  return end(stmt, trace, run_request(stmt, q), 1);
}

}  // namespace

SQLRETURN msdrv_tables(msdrv_stmt* stmt, const char* cat, int32_t cat_len, const char* schem, int32_t schem_len,
                       const char* table, int32_t table_len, const char* types, int32_t types_len) {
  // Lays out catalog_call's steps inline, because two special enumerations must be answered before
  // the request.
  static constexpr char kName[] = "msdrv_tables";
  msdrv_trace_scope trace(stmt, kName);
  if (SQLRETURN rc = begin(stmt)) return rc;
  catalog_names n;
  if (msdrv_errindex index =
          catalog_init(7, stmt, cat, cat_len, schem, schem_len, table, table_len, types, types_len, &n))
    return end(stmt, trace, post(stmt, SQL_ERROR, index), 0);
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "Qualifier(%s)\n", n.qualifier);
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "Owner(%s)\n", n.schema);
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "TableName(%s)\n", n.object);
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "Type(%s)\n", n.sub);
  auto empty = [](const char* t, int32_t len) { return !t || len == 0 || t[0] == 0; };
  /* SQL_ALL_CATALOGS and SQL_ALL_TABLE_TYPES are "%". The catalog argument is an ordinary
   * argument and the type list a list: '*' is a plain character in both, never "all". */
  auto all = [](const char* t, int32_t len) {
    // True only for the single character "%", given with SQL_NTS or length 1.
    return t && (len == SQL_NTS || len == 1) && t[0] == '%' && (len == 1 || t[1] == 0);
  };
  // Catalog enumeration: one row holding only the current catalog, opened without renaming the
  // cursor.
  if (all(cat, cat_len) && empty(schem, schem_len) && empty(table, table_len)) {
    MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_ENTRY, "[tabqualifier]\n");
    SQLRETURN rc = open_result(stmt, CATALOG_TABLES, 0);
    if (rc == SQL_SUCCESS) {
      row_builder b = {};
      b.stmt = stmt;
      b.kind = find_kind(CATALOG_TABLES);
      b.column = 1;
      // An empty current catalog is written as NULL.
      put_text(&b, stmt->dbc->current_catalog);
      for (int32_t i = 0; i < 4; i++) put_null(&b);
      if (b.failed)
        rc = drop_result(stmt);
      else
        msdrv_fmc_complete(stmt);
    }
    return end(stmt, trace, rc, 1);
  }
  // Table-type enumeration: three fixed rows, each with only TABLE_TYPE set.
  if (all(types, types_len) && empty(cat, cat_len) && empty(schem, schem_len) && empty(table, table_len)) {
    MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_ENTRY, "[tabtypelist]\n");
    SQLRETURN rc = open_result(stmt, CATALOG_TABLES, 0);
    if (rc == SQL_SUCCESS) {
      row_builder b = {};
      b.stmt = stmt;
      b.kind = find_kind(CATALOG_TABLES);
      b.column = 1;
      static constexpr const char* kTypes[] = {"TABLE", "VIEW", "SYSTEM TABLE"};
      for (const char* type : kTypes) {
        for (int32_t i = 0; i < 3; i++) put_null(&b);
        put_text(&b, type);
        put_null(&b);
      }
      if (b.failed)
        rc = drop_result(stmt);
      else
        msdrv_fmc_complete(stmt);
    }
    return end(stmt, trace, rc, 1);
  }
  // Checked after the enumerations, which need no qualifier or schema of their own.
  if (!n.qualifier[0] || !n.schema[0]) return end(stmt, trace, rowless_result(stmt, CATALOG_TABLES), 0);
  // n.sub is the type list after pattern translation, so an empty list arrives as "*" and selects
  // every type.
  const uint32_t mask = table_type_mask(n.sub);
  if (!mask) return end(stmt, trace, post(stmt, SQL_ERROR, MSDRV_E_HY090), 0);
  char mask_text[16];
  // The mask is sent as decimal text in place of the type list.
  msfmt_buffer(mask_text, sizeof mask_text, "%u", mask);
  catalog_request q = {CATALOG_TABLES,
                       SVREQ_TABLES,
                       "sssss",
                       row_tables,
                       {n.qualifier, n.schema, n.object, mask_text},
                       4,
                       nullptr,
                       0,
                       0};
  return end(stmt, trace, run_request(stmt, &q), 1);
}

SQLRETURN msdrv_columns(msdrv_stmt* stmt, const char* cat, int32_t cat_len, const char* schem, int32_t schem_len,
                        const char* table, int32_t table_len, const char* column, int32_t column_len) {
  static constexpr char kName[] = "msdrv_columns";
  // Names of more than 32 bytes fail with HY000 before the lock is taken, and so does an explicit
  // length above 32.
  if (table && ((table_len == SQL_NTS && strnlen(table, 33) > 32) || table_len > 32)) {
    msdrv_trace_scope trace(stmt, kName);
    return trace.exit(post(stmt, SQL_ERROR, MSDRV_E_HY000, "Length of table name is greater than 32"));
  }
  catalog_names n;
  // The name pointers refer to n's buffers, which catalog_init fills inside catalog_call before
  // run_request reads them.
  catalog_request q = {CATALOG_COLUMNS,
                       SVREQ_COLUMNS,
                       "ssssswwwwwss",
                       row_columns,
                       {n.qualifier, n.schema, n.object, n.sub},
                       4,
                       nullptr,
                       0,
                       0};
  return catalog_call(stmt, kName, 1, cat, cat_len, schem, schem_len, table, table_len, column, column_len, &q, &n);
}

SQLRETURN msdrv_specialcolumns(msdrv_stmt* stmt, int32_t id_type, const char* cat, int32_t cat_len, const char* schem,
                               int32_t schem_len, const char* table, int32_t table_len, int32_t scope,
                               int32_t nullable) {
  static constexpr char kName[] = "msdrv_specialcolumns";
  (void)scope;
  // Only SQL_NO_NULLS and SQL_NULLABLE are accepted; the choice is sent as "0" or "1" as the
  // fourth name.
  if (nullable != SQL_NO_NULLS && nullable != SQL_NULLABLE) {
    msdrv_trace_scope trace(stmt, kName);
    return trace.exit(post(stmt, SQL_ERROR, MSDRV_E_HY099));
  }
  catalog_names n;
  // With SQL_ROWVER the request is still made, but the result stays empty; max_rows also caps the
  // rows written.
  catalog_request q = {CATALOG_SPECIALCOLUMNS,
                       SVREQ_SPECIAL_COLUMNS,
                       "hswwwwwh",
                       row_specialcolumns,
                       {n.qualifier, n.schema, n.object, nullable == SQL_NO_NULLS ? "0" : "1"},
                       4,
                       nullptr,
                       id_type == SQL_ROWVER,
                       stmt->attr.max_rows > 0 ? stmt->attr.max_rows : 0};
  return catalog_call(stmt, kName, 4, cat, cat_len, schem, schem_len, table, table_len, nullptr, 0, &q, &n);
}

SQLRETURN msdrv_statistics(msdrv_stmt* stmt, const char* cat, int32_t cat_len, const char* schem, int32_t schem_len,
                           const char* table, int32_t table_len, int32_t unique, int32_t accuracy) {
  static constexpr char kName[] = "msdrv_statistics";
  (void)accuracy;
  // Only SQL_INDEX_UNIQUE and SQL_INDEX_ALL are accepted; the choice is sent as "1" or "0".
  if (unique != SQL_INDEX_UNIQUE && unique != SQL_INDEX_ALL) {
    msdrv_trace_scope trace(stmt, kName);
    return trace.exit(post(stmt, SQL_ERROR, MSDRV_E_HY100));
  }
  catalog_names n;
  // The qualifier is passed on so row_statistics can write TABLE_CAT from it.
  catalog_request q = {CATALOG_STATISTICS,
                       SVREQ_STATISTICS,
                       "ssshsshwsswws",
                       row_statistics,
                       {n.qualifier, n.schema, n.object, unique == SQL_INDEX_UNIQUE ? "1" : "0"},
                       4,
                       n.qualifier,
                       0,
                       0};
  return catalog_call(stmt, kName, 4, cat, cat_len, schem, schem_len, table, table_len, nullptr, 0, &q, &n);
}

SQLRETURN msdrv_tableprivs(msdrv_stmt* stmt, const char* cat, int32_t cat_len, const char* schem, int32_t schem_len,
                           const char* table, int32_t table_len) {
  catalog_names n;
  // Layout 5: schema and table are patterns.
  catalog_request q = {CATALOG_TABLEPRIVS,
                       SVREQ_TABLE_PRIVILEGES,
                       "sssssssss",
                       row_tableprivs,
                       {n.qualifier, n.schema, n.object},
                       3,
                       nullptr,
                       0,
                       0};
  return catalog_call(stmt, "msdrv_tableprivs", 5, cat, cat_len, schem, schem_len, table, table_len, nullptr, 0, &q,
                      &n);
}

SQLRETURN msdrv_colprivs(msdrv_stmt* stmt, const char* cat, int32_t cat_len, const char* schem, int32_t schem_len,
                         const char* table, int32_t table_len, const char* column, int32_t column_len) {
  catalog_names n;
  // Layout 0: schema and table exact, column a pattern.
  catalog_request q = {CATALOG_COLPRIVS,
                       SVREQ_COLUMN_PRIVILEGES,
                       "ssssssssss",
                       row_colprivs,
                       {n.qualifier, n.schema, n.object, n.sub},
                       4,
                       nullptr,
                       0,
                       0};
  return catalog_call(stmt, "msdrv_colprivs", 0, cat, cat_len, schem, schem_len, table, table_len, column, column_len,
                      &q, &n);
}

SQLRETURN msdrv_primarykeys(msdrv_stmt* stmt, const char* cat, int32_t cat_len, const char* schem, int32_t schem_len,
                            const char* table, int32_t table_len) {
  catalog_names n;
  // Layout 3: schema and table exact, and the table is required.
  catalog_request q = {CATALOG_PRIMARYKEYS,
                       SVREQ_PRIMARY_KEYS,
                       "ssssws",
                       row_primarykeys,
                       {n.qualifier, n.schema, n.object},
                       3,
                       nullptr,
                       0,
                       0};
  return catalog_call(stmt, "msdrv_primarykeys", 3, cat, cat_len, schem, schem_len, table, table_len, nullptr, 0, &q,
                      &n);
}

SQLRETURN msdrv_foreignkeys(msdrv_stmt* stmt, const char* pk_cat, int32_t pk_cat_len, const char* pk_schem,
                            int32_t pk_schem_len, const char* pk_table, int32_t pk_table_len, const char* fk_cat,
                            int32_t fk_cat_len, const char* fk_schem, int32_t fk_schem_len, const char* fk_table,
                            int32_t fk_table_len) {
  static constexpr char kName[] = "msdrv_foreignkeys";
  msdrv_trace_scope trace(stmt, kName);
  if (SQLRETURN rc = begin(stmt)) return rc;
  // Table names are checked here, because layout 2 leaves the object to the caller.
  if (length_bad(pk_table_len) || length_bad(fk_table_len) || arg_length(pk_table, pk_table_len) > CATALOG_NAME_MAX ||
      arg_length(fk_table, fk_table_len) > CATALOG_NAME_MAX || msdrv_nul_inside(pk_table, pk_table_len) ||
      msdrv_nul_inside(fk_table, fk_table_len))
    return end(stmt, trace, post(stmt, SQL_ERROR, MSDRV_E_HY090), 0);
  catalog_names pk, fk;
  // Each side is checked on its own, so a null catalog on either side takes the current catalog
  // and a null schema becomes kNullSchema.
  if (msdrv_errindex index =
          catalog_init(2, stmt, pk_cat, pk_cat_len, pk_schem, pk_schem_len, nullptr, 0, nullptr, 0, &pk))
    return end(stmt, trace, post(stmt, SQL_ERROR, index), 0);
  if (msdrv_errindex index =
          catalog_init(2, stmt, fk_cat, fk_cat_len, fk_schem, fk_schem_len, nullptr, 0, nullptr, 0, &fk))
    return end(stmt, trace, post(stmt, SQL_ERROR, index), 0);
  // One table name may be empty, but not both.
  if (arg_length(pk_table, pk_table_len) == 0 && arg_length(fk_table, fk_table_len) == 0)
    return end(stmt, trace, post(stmt, SQL_ERROR, MSDRV_E_HY090, "Invalid Table name"), 0);
  // An empty table name leaves that side's object as "".
  catalog_name(pk.object, pk_table, pk_table_len);
  catalog_name(fk.object, fk_table, fk_table_len);
  // Any empty qualifier or schema on either side gives an empty result without a request.
  if (!pk.qualifier[0] || !pk.schema[0] || !fk.qualifier[0] || !fk.schema[0])
    return end(stmt, trace, rowless_result(stmt, CATALOG_FOREIGNKEYS), 0);
  // Six names: the primary-key side first, then the foreign-key side.
  catalog_request q = {CATALOG_FOREIGNKEYS,
                       SVREQ_FOREIGN_KEYS,
                       "sssssssswwwss",
                       row_foreignkeys,
                       {pk.qualifier, pk.schema, pk.object, fk.qualifier, fk.schema, fk.object},
                       6,
                       nullptr,
                       0,
                       0};
  return end(stmt, trace, run_request(stmt, &q), 1);
}

SQLRETURN msdrv_procedures(msdrv_stmt* stmt, const char* cat, int32_t cat_len, const char* schem, int32_t schem_len,
                           const char* proc, int32_t proc_len) {
  catalog_names n;
  // Layout 5: schema and procedure name are patterns.
  catalog_request q = {CATALOG_PROCEDURES,
                       SVREQ_PROCEDURES,
                       "sssss",
                       row_procedures,
                       {n.qualifier, n.schema, n.object},
                       3,
                       nullptr,
                       0,
                       0};
  return catalog_call(stmt, "msdrv_procedures", 5, cat, cat_len, schem, schem_len, proc, proc_len, nullptr, 0, &q, &n);
}

SQLRETURN msdrv_procedurecolums(msdrv_stmt* stmt, const char* cat, int32_t cat_len, const char* schem,
                                int32_t schem_len, const char* proc, int32_t proc_len, const char* column,
                                int32_t column_len) {
  catalog_names n;
  // Layout 6: schema, procedure and column are all patterns.
  catalog_request q = {CATALOG_PROCCOLUMNS,
                       SVREQ_PROCEDURE_COLUMNS,
                       "ssssssswwwws",
                       row_proccolumns,
                       {n.qualifier, n.schema, n.object, n.sub},
                       4,
                       nullptr,
                       0,
                       0};
  return catalog_call(stmt, "msdrv_procedurecolums", 6, cat, cat_len, schem, schem_len, proc, proc_len, column,
                      column_len, &q, &n);
}
