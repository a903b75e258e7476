/* The catalog functions: their cores, the fixed result-column tables (also used by type
 * information) and the translations of their name arguments. Called by the catalog entries;
 * results are built in the statement's fetch cache and read like any result. */
#pragma once

#include "records.h"
#include "stmt_state.h"

/* Result kinds (msdrv_result_kind) as the numbers the statement action holds while the
 * result is open. */
constexpr int32_t catalog_code(msdrv_result_kind k) { return static_cast<int32_t>(k); }
constexpr int32_t CATALOG_COLUMNS = catalog_code(msdrv_result_kind::columns);
constexpr int32_t CATALOG_TABLES = catalog_code(msdrv_result_kind::tables);
constexpr int32_t CATALOG_TABLEPRIVS = catalog_code(msdrv_result_kind::tableprivs);
constexpr int32_t CATALOG_PROCCOLUMNS = catalog_code(msdrv_result_kind::proccolumns);
constexpr int32_t CATALOG_PROCEDURES = catalog_code(msdrv_result_kind::procedures);
constexpr int32_t CATALOG_PRIMARYKEYS = catalog_code(msdrv_result_kind::primarykeys);
constexpr int32_t CATALOG_FOREIGNKEYS = catalog_code(msdrv_result_kind::foreignkeys);
constexpr int32_t CATALOG_COLPRIVS = catalog_code(msdrv_result_kind::colprivs);
constexpr int32_t CATALOG_SPECIALCOLUMNS = catalog_code(msdrv_result_kind::specialcolumns);
constexpr int32_t CATALOG_STATISTICS = catalog_code(msdrv_result_kind::statistics);
constexpr int32_t CATALOG_CATALOGS = catalog_code(msdrv_result_kind::catalogs);
constexpr int32_t CATALOG_SCHEMAS = catalog_code(msdrv_result_kind::schemas);
constexpr int32_t CATALOG_TABLETYPES = catalog_code(msdrv_result_kind::tabletypes);
constexpr int32_t CATALOG_TYPEINFO = catalog_code(msdrv_result_kind::typeinfo);

/* One result column: names by ODBC version, server type code, length, element width,
 * nullable. */
struct catalog_colinfo {
  const char* name2;
  const char* name3; /* NULL: as name2 */
  int16_t code;
  int32_t length;
  int32_t width;
  int32_t nullable;
};

/* The columns of a kind (NULL for an unknown kind). */
const catalog_colinfo* catalog_columns(int32_t kind, int32_t* count);
/* Describes a kind's columns into the IRD; false after posting. */
[[nodiscard]] bool msdrv_catalog_column_info(msdrv_stmt* stmt, int32_t kind);

/* Longest name argument, in bytes; a longer one is refused with HY090. */
constexpr int32_t CATALOG_NAME_MAX = 1024;
/* A translated name: every character may gain an escape. */
constexpr int32_t CATALOG_NAME_SIZE = 2 * CATALOG_NAME_MAX + 1;

/* Search pattern to the server's form ('%' -> '*', '_' -> '?', escapes kept; a literal '*'
 * or '?' escaped): 1, or 0 when it does not fit. NULL, empty or length 0 gives "*". */
int32_t catalog_pattern(char* out, const char* text, int32_t length);
/* A pattern argument under SQL_ATTR_METADATA_ID: an identifier (quotes removed), its
 * wildcard characters escaped; NULL or empty gives "*". 1, or 0 when it does not fit. */
int32_t catalog_identifier(char* out, const char* text, int32_t length);
/* An exact name, copied as it is: 1, or 0 when it does not fit. */
int32_t catalog_name(char* out, const char* text, int32_t length);
/* The table-type list as a bit set (0: names no known type). */
uint32_t table_type_mask(const char* text);

SQLRETURN msdrv_tables(msdrv_stmt* stmt, const char* cat, int32_t cat_len, const char* schem, int32_t schem_len,
                       const char* table, int32_t table_len, const char* types, int32_t types_len);
SQLRETURN msdrv_columns(msdrv_stmt* stmt, const char* cat, int32_t cat_len, const char* schem, int32_t schem_len,
                        const char* table, int32_t table_len, const char* column, int32_t column_len);
SQLRETURN msdrv_specialcolumns(msdrv_stmt* stmt, int32_t id_type, const char* cat, int32_t cat_len, const char* schem,
                               int32_t schem_len, const char* table, int32_t table_len, int32_t scope,
                               int32_t nullable);
SQLRETURN msdrv_statistics(msdrv_stmt* stmt, const char* cat, int32_t cat_len, const char* schem, int32_t schem_len,
                           const char* table, int32_t table_len, int32_t unique, int32_t accuracy);
SQLRETURN msdrv_tableprivs(msdrv_stmt* stmt, const char* cat, int32_t cat_len, const char* schem, int32_t schem_len,
                           const char* table, int32_t table_len);
SQLRETURN msdrv_colprivs(msdrv_stmt* stmt, const char* cat, int32_t cat_len, const char* schem, int32_t schem_len,
                         const char* table, int32_t table_len, const char* column, int32_t column_len);
SQLRETURN msdrv_primarykeys(msdrv_stmt* stmt, const char* cat, int32_t cat_len, const char* schem, int32_t schem_len,
                            const char* table, int32_t table_len);
SQLRETURN msdrv_foreignkeys(msdrv_stmt* stmt, const char* pk_cat, int32_t pk_cat_len, const char* pk_schem,
                            int32_t pk_schem_len, const char* pk_table, int32_t pk_table_len, const char* fk_cat,
                            int32_t fk_cat_len, const char* fk_schem, int32_t fk_schem_len, const char* fk_table,
                            int32_t fk_table_len);
SQLRETURN msdrv_procedures(msdrv_stmt* stmt, const char* cat, int32_t cat_len, const char* schem, int32_t schem_len,
                           const char* proc, int32_t proc_len);
SQLRETURN msdrv_procedurecolums(msdrv_stmt* stmt, const char* cat, int32_t cat_len, const char* schem,
                                int32_t schem_len, const char* proc, int32_t proc_len, const char* column,
                                int32_t column_len);

/* ------------------------------------------------------------------ SQLGetTypeInfo (typeinfo.cpp) */

SQLRETURN msdrv_gettypeinfo(msdrv_stmt* stmt, int32_t sqltype);
