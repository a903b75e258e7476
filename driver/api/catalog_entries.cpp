/* Exported entries of the ten catalog functions with their A and W forms, each the entry
 * frame around its core in driver/core/statement/catalog/catalog.cpp; the W forms convert
 * their name arguments into the statement's conversion slots (one slot per argument). */
#include "catalog.h"
#include "frame.h"
#include "records.h"
#include "slots.h"

namespace {

/* The code arguments beside the names: SQLSpecialColumns' identifier type (before the
 * names), scope and nullable; SQLStatistics' unique and accuracy. */
enum catalog_kind { kPlain, kSpecialColumns, kStatistics };
// Holds the code arguments a catalog function takes beside its names, so trace_names can print
// them in the same order the function takes them.
struct catalog_codes {
  // Selects which entries of code trace_names reads: none for kPlain, all three for
  // kSpecialColumns, and the first two for kStatistics.
  catalog_kind kind;
  // For kSpecialColumns the entries are identifier type, scope and nullable; for kStatistics they
  // are unique and reserved. Entries not given by the brace initialiser stay zero.
  int32_t code[3];
};

// Trace rows are split into small groups so trace_names can build one call's trace in pieces: the
// handle first, then two rows per name, with code rows inserted where the function has them.
constexpr trace_arg_row kHandleRow[] = {{"HSTMT", TA_PTR}};
// A narrow name and its length. The length is traced as the plain integer the application passed,
// not as the converted length.
constexpr trace_arg_row kNameRows[] = {{"UCHAR*", TA_STR}, {"SWORD", TA_INT}};
// The wide counterpart of kNameRows, selected when trace_names is called with wide set.
constexpr trace_arg_row kWideNameRows[] = {{"SQLWCHAR*", TA_WSTR}, {"SWORD", TA_INT}};
// The identifier type of SQLSpecialColumns, printed through its own code table.
constexpr trace_arg_row kIdentifierRow[] = {{"UWORD", TA_CODE, TN_SPECCOL_TYPE}};
// The scope and nullable arguments of SQLSpecialColumns, each printed through its own code table.
constexpr trace_arg_row kScopeRows[] = {{"UWORD", TA_CODE, TN_SPECCOL_SCOPE}, {"UWORD", TA_CODE, TN_NULLABLE}};
// SQLStatistics' unique argument, printed through a code table, followed by its last argument as a
// plain integer.
constexpr trace_arg_row kUniqueRows[] = {{"SWORD", TA_CODE, TN_UNIQUE}, {"SWORD", TA_INT}};

/* HSTMT, then each name and its length, with the codes where the function has them. */
void trace_names(void* h, int32_t wide, const void* const* names, const SQLSMALLINT* lens, int32_t count,
                 const catalog_codes& codes) {
  // Every catalog function's trace starts with the handle row.
  msdrv_trace_args(h, kHandleRow, h);
  // SQLSpecialColumns is the only function here with a code before its names, so its identifier
  // type is printed at this point to keep call order.
  if (codes.kind == kSpecialColumns) msdrv_trace_args(h, kIdentifierRow, codes.code[0]);
  // Both names and lens must hold at least count entries; the callers pass local arrays sized
  // exactly to count.
  for (int32_t i = 0; i < count; i++) {
    // The wide flag only chooses the row set; the pointers are handed on uninterpreted, so when it
    // is set they must point at SQLWCHAR text.
    if (wide)
      msdrv_trace_args(h, kWideNameRows, names[i], lens[i]);
    else
      msdrv_trace_args(h, kNameRows, names[i], lens[i]);
  }
  // Example: SQLSpecialColumns traces the handle, the identifier type, three name pairs, then
  // scope and nullable, ten rows in all.
  if (codes.kind == kSpecialColumns) msdrv_trace_args(h, kScopeRows, codes.code[1], codes.code[2]);
  // Example: SQLStatistics traces the handle, three name pairs, then unique and reserved, nine
  // rows in all; code[2] is never read.
  if (codes.kind == kStatistics) msdrv_trace_args(h, kUniqueRows, codes.code[0], codes.code[1]);
}

/* The UTF-8 forms of up to six wide names: 0, or -1 after posting. */
struct narrow_names {
  // Indexed by argument position, so SQLForeignKeys, with six names, fills every entry; count must
  // never exceed the array size.
  char* text[6];
  // Byte length of each converted name; the core receives this in place of the application's
  // length.
  int32_t len[6];
};
// Converts the names in order and stops at the first failure, so entries after the failing name
// keep their zeroed values. The index i is passed as the slot number, giving each argument its own
// slot.
int32_t convert_names(void* h, const SQLWCHAR* const* names, const SQLSMALLINT* lens, int32_t count,
                      narrow_names* out) {
  // A nonzero result from the converter ends the loop; the -1 returned is the only failure signal
  // wide_entry checks.
  for (int32_t i = 0; i < count; i++)
    if (mshdl_cvtWcharToUTF8(MSDRV_HSTMT, h, reinterpret_cast<const char16_t*>(names[i]), lens[i], &out->text[i],
                             &out->len[i], i) != 0)
      return -1;
  return 0;
}

// Narrow path: the core lambda is handed to msdrv_entry unchanged with flag 0u. The trace lambda
// captures the argument arrays by reference; these live in the calling entry's frame for the whole
// msdrv_entry call.
template <typename Core>
SQLRETURN narrow_entry(const char* name, SQLHSTMT h, const void* const* names, const SQLSMALLINT* lens, int32_t count,
                       Core&& core, const catalog_codes& codes = catalog_codes{kPlain, {}}) {
  return msdrv_entry(name, MSDRV_HSTMT, h, 0u, core, [&] { trace_names(h, 0, names, lens, count, codes); });
}

// Wide path: FRAME_WIDE marks the call as a W form, and the names are converted inside the work
// lambda, so a failed conversion comes back through msdrv_entry like any core result.
template <typename Core>
SQLRETURN wide_entry(const char* name, SQLHSTMT h, const SQLWCHAR* const* names, const SQLSMALLINT* lens, int32_t count,
                     Core&& core, const catalog_codes& codes = catalog_codes{kPlain, {}}) {
  return msdrv_entry(
      name, MSDRV_HSTMT, h, FRAME_WIDE,
      [&] {
        // Zeroed before conversion so that entries past count stay null with length zero.
        narrow_names n = {};
        // On a failed conversion this returns SQL_ERROR without calling the core; the cast gives
        // both returns the single SQLRETURN type the lambda deduces.
        if (convert_names(h, names, lens, count, &n) != 0) return static_cast<SQLRETURN>(SQL_ERROR);
        // The core receives only UTF-8 text and byte lengths, so each catalog core has a single
        // narrow signature that both the plain and the W entries call.
        return core(n);
      },
      [&] { trace_names(h, 1, reinterpret_cast<const void* const*>(names), lens, count, codes); });
}

}  // namespace

// The names and lens arrays are used only for tracing; the core receives the same pointers cast to
// char text, with the application's lengths unchanged.
MSDRV_EXPORT SQLRETURN SQL_API SQLColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                          SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                          SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
  // The order must match lens and the order of the core's parameters: catalog, schema, table,
  // column.
  const void* names[] = {CatalogName, SchemaName, TableName, ColumnName};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3, NameLength4};
  // Four names and no code arguments, so the default kPlain codes apply.
  return narrow_entry("SQLColumns", StatementHandle, names, lens, 4, [&] {
    return msdrv_columns(static_cast<msdrv_stmt*>(StatementHandle), reinterpret_cast<const char*>(CatalogName),
                         NameLength1, reinterpret_cast<const char*>(SchemaName), NameLength2,
                         reinterpret_cast<const char*>(TableName), NameLength3,
                         reinterpret_cast<const char*>(ColumnName), NameLength4);
  });
}

// The A form forwards to the unsuffixed entry, so it runs inside that entry's frame and its trace
// carries the name SQLColumns.
MSDRV_EXPORT SQLRETURN SQL_API SQLColumnsA(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                           SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                           SQLSMALLINT NameLength3, SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
  return SQLColumns(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2, TableName, NameLength3,
                    ColumnName, NameLength4);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLColumnsW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                                           SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                                           SQLSMALLINT NameLength3, SQLWCHAR* ColumnName, SQLSMALLINT NameLength4) {
  const SQLWCHAR* names[] = {CatalogName, SchemaName, TableName, ColumnName};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3, NameLength4};
  // Converted names keep the positions of names: n.text[0] is the catalog name and n.text[3] the
  // column name.
  return wide_entry("SQLColumnsW", StatementHandle, names, lens, 4, [&](const narrow_names& n) {
    return msdrv_columns(static_cast<msdrv_stmt*>(StatementHandle), n.text[0], n.len[0], n.text[1], n.len[1], n.text[2],
                         n.len[2], n.text[3], n.len[3]);
  });
}

// Same shape as SQLColumns, with the table type list as the fourth name.
MSDRV_EXPORT SQLRETURN SQL_API SQLTables(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                         SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                         SQLSMALLINT NameLength3, SQLCHAR* TableType, SQLSMALLINT NameLength4) {
  const void* names[] = {CatalogName, SchemaName, TableName, TableType};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3, NameLength4};
  return narrow_entry("SQLTables", StatementHandle, names, lens, 4, [&] {
    return msdrv_tables(static_cast<msdrv_stmt*>(StatementHandle), reinterpret_cast<const char*>(CatalogName),
                        NameLength1, reinterpret_cast<const char*>(SchemaName), NameLength2,
                        reinterpret_cast<const char*>(TableName), NameLength3, reinterpret_cast<const char*>(TableType),
                        NameLength4);
  });
}

// Forwarded, so the call is traced as SQLTables.
MSDRV_EXPORT SQLRETURN SQL_API SQLTablesA(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                          SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                          SQLSMALLINT NameLength3, SQLCHAR* TableType, SQLSMALLINT NameLength4) {
  return SQLTables(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2, TableName, NameLength3,
                   TableType, NameLength4);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLTablesW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                                          SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                                          SQLSMALLINT NameLength3, SQLWCHAR* TableType, SQLSMALLINT NameLength4) {
  const SQLWCHAR* names[] = {CatalogName, SchemaName, TableName, TableType};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3, NameLength4};
  // The converted table type list reaches the core as n.text[3], with its byte length n.len[3].
  return wide_entry("SQLTablesW", StatementHandle, names, lens, 4, [&](const narrow_names& n) {
    return msdrv_tables(static_cast<msdrv_stmt*>(StatementHandle), n.text[0], n.len[0], n.text[1], n.len[1], n.text[2],
                        n.len[2], n.text[3], n.len[3]);
  });
}

// IdentifierType comes before the names and Scope and Nullable come after them; the core takes all
// three directly, and the codes copy them only for the trace.
MSDRV_EXPORT SQLRETURN SQL_API SQLSpecialColumns(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType,
                                                 SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                                 SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3,
                                                 SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
  // Only the three names go in this array; the three codes travel separately in catalog_codes.
  const void* names[] = {CatalogName, SchemaName, TableName};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3};
  // Example: the codes {IdentifierType, Scope, Nullable} fill code[0] through code[2]; trace_names
  // prints code[0] before the name pairs and the other two after them.
  return narrow_entry(
      "SQLSpecialColumns", StatementHandle, names, lens, 3,
      [&] {
        return msdrv_specialcolumns(static_cast<msdrv_stmt*>(StatementHandle), IdentifierType,
                                    reinterpret_cast<const char*>(CatalogName), NameLength1,
                                    reinterpret_cast<const char*>(SchemaName), NameLength2,
                                    reinterpret_cast<const char*>(TableName), NameLength3, Scope, Nullable);
      },
      catalog_codes{kSpecialColumns, {IdentifierType, Scope, Nullable}});
}

// Forwarded, so the call is traced as SQLSpecialColumns.
MSDRV_EXPORT SQLRETURN SQL_API SQLSpecialColumnsA(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType,
                                                  SQLCHAR* CatalogName, SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                                  SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3,
                                                  SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
  return SQLSpecialColumns(StatementHandle, IdentifierType, CatalogName, NameLength1, SchemaName, NameLength2,
                           TableName, NameLength3, Scope, Nullable);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLSpecialColumnsW(SQLHSTMT StatementHandle, SQLUSMALLINT IdentifierType,
                                                  SQLWCHAR* CatalogName, SQLSMALLINT NameLength1, SQLWCHAR* SchemaName,
                                                  SQLSMALLINT NameLength2, SQLWCHAR* TableName, SQLSMALLINT NameLength3,
                                                  SQLUSMALLINT Scope, SQLUSMALLINT Nullable) {
  const SQLWCHAR* names[] = {CatalogName, SchemaName, TableName};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3};
  // Only the three names are converted; the three codes pass to the core and the trace exactly as
  // the application gave them.
  return wide_entry(
      "SQLSpecialColumnsW", StatementHandle, names, lens, 3,
      [&](const narrow_names& n) {
        return msdrv_specialcolumns(static_cast<msdrv_stmt*>(StatementHandle), IdentifierType, n.text[0], n.len[0],
                                    n.text[1], n.len[1], n.text[2], n.len[2], Scope, Nullable);
      },
      catalog_codes{kSpecialColumns, {IdentifierType, Scope, Nullable}});
}

// Unique and Reserved are passed to the core unchanged, and the trace prints them after the three
// name pairs.
MSDRV_EXPORT SQLRETURN SQL_API SQLStatistics(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                             SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                             SQLSMALLINT NameLength3, SQLUSMALLINT Unique, SQLUSMALLINT Reserved) {
  const void* names[] = {CatalogName, SchemaName, TableName};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3};
  // The kStatistics codes fill two entries; code[2] stays zero and is not printed.
  return narrow_entry(
      "SQLStatistics", StatementHandle, names, lens, 3,
      [&] {
        return msdrv_statistics(static_cast<msdrv_stmt*>(StatementHandle), reinterpret_cast<const char*>(CatalogName),
                                NameLength1, reinterpret_cast<const char*>(SchemaName), NameLength2,
                                reinterpret_cast<const char*>(TableName), NameLength3, Unique, Reserved);
      },
      catalog_codes{kStatistics, {Unique, Reserved}});
}

// Forwarded, so the call is traced as SQLStatistics.
MSDRV_EXPORT SQLRETURN SQL_API SQLStatisticsA(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                              SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                              SQLSMALLINT NameLength3, SQLUSMALLINT Unique, SQLUSMALLINT Reserved) {
  return SQLStatistics(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2, TableName, NameLength3,
                       Unique, Reserved);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLStatisticsW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                                              SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                                              SQLSMALLINT NameLength3, SQLUSMALLINT Unique, SQLUSMALLINT Reserved) {
  const SQLWCHAR* names[] = {CatalogName, SchemaName, TableName};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3};
  // Wide form: the three names are converted, while Unique and Reserved go to the core as given.
  return wide_entry(
      "SQLStatisticsW", StatementHandle, names, lens, 3,
      [&](const narrow_names& n) {
        return msdrv_statistics(static_cast<msdrv_stmt*>(StatementHandle), n.text[0], n.len[0], n.text[1], n.len[1],
                                n.text[2], n.len[2], Unique, Reserved);
      },
      catalog_codes{kStatistics, {Unique, Reserved}});
}

// Three names and no code arguments, so kPlain applies.
MSDRV_EXPORT SQLRETURN SQL_API SQLTablePrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                                  SQLSMALLINT NameLength1, SQLCHAR* SchemaName, SQLSMALLINT NameLength2,
                                                  SQLCHAR* TableName, SQLSMALLINT NameLength3) {
  const void* names[] = {CatalogName, SchemaName, TableName};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3};
  return narrow_entry("SQLTablePrivileges", StatementHandle, names, lens, 3, [&] {
    return msdrv_tableprivs(static_cast<msdrv_stmt*>(StatementHandle), reinterpret_cast<const char*>(CatalogName),
                            NameLength1, reinterpret_cast<const char*>(SchemaName), NameLength2,
                            reinterpret_cast<const char*>(TableName), NameLength3);
  });
}

// Forwarded, so the call is traced as SQLTablePrivileges.
MSDRV_EXPORT SQLRETURN SQL_API SQLTablePrivilegesA(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                                   SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                                   SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                                   SQLSMALLINT NameLength3) {
  return SQLTablePrivileges(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2, TableName, NameLength3);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLTablePrivilegesW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName,
                                                   SQLSMALLINT NameLength1, SQLWCHAR* SchemaName,
                                                   SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                                                   SQLSMALLINT NameLength3) {
  const SQLWCHAR* names[] = {CatalogName, SchemaName, TableName};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3};
  // Converted catalog, schema and table names are passed in slots 0 to 2.
  return wide_entry("SQLTablePrivilegesW", StatementHandle, names, lens, 3, [&](const narrow_names& n) {
    return msdrv_tableprivs(static_cast<msdrv_stmt*>(StatementHandle), n.text[0], n.len[0], n.text[1], n.len[1],
                            n.text[2], n.len[2]);
  });
}

// Four names like SQLColumns, passed to the column privilege core.
MSDRV_EXPORT SQLRETURN SQL_API SQLColumnPrivileges(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                                   SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                                   SQLSMALLINT NameLength2, SQLCHAR* TableName, SQLSMALLINT NameLength3,
                                                   SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
  const void* names[] = {CatalogName, SchemaName, TableName, ColumnName};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3, NameLength4};
  return narrow_entry("SQLColumnPrivileges", StatementHandle, names, lens, 4, [&] {
    return msdrv_colprivs(static_cast<msdrv_stmt*>(StatementHandle), reinterpret_cast<const char*>(CatalogName),
                          NameLength1, reinterpret_cast<const char*>(SchemaName), NameLength2,
                          reinterpret_cast<const char*>(TableName), NameLength3,
                          reinterpret_cast<const char*>(ColumnName), NameLength4);
  });
}

// Forwarded, so the call is traced as SQLColumnPrivileges.
MSDRV_EXPORT SQLRETURN SQL_API SQLColumnPrivilegesA(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                                    SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                                    SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                                    SQLSMALLINT NameLength3, SQLCHAR* ColumnName,
                                                    SQLSMALLINT NameLength4) {
  return SQLColumnPrivileges(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2, TableName, NameLength3,
                             ColumnName, NameLength4);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLColumnPrivilegesW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName,
                                                    SQLSMALLINT NameLength1, SQLWCHAR* SchemaName,
                                                    SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                                                    SQLSMALLINT NameLength3, SQLWCHAR* ColumnName,
                                                    SQLSMALLINT NameLength4) {
  const SQLWCHAR* names[] = {CatalogName, SchemaName, TableName, ColumnName};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3, NameLength4};
  // The four converted names go to the core in argument order, filling slots 0 to 3.
  return wide_entry("SQLColumnPrivilegesW", StatementHandle, names, lens, 4, [&](const narrow_names& n) {
    return msdrv_colprivs(static_cast<msdrv_stmt*>(StatementHandle), n.text[0], n.len[0], n.text[1], n.len[1],
                          n.text[2], n.len[2], n.text[3], n.len[3]);
  });
}

// Three names identifying the table; there are no code arguments.
MSDRV_EXPORT SQLRETURN SQL_API SQLPrimaryKeys(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                              SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                              SQLSMALLINT NameLength3) {
  const void* names[] = {CatalogName, SchemaName, TableName};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3};
  return narrow_entry("SQLPrimaryKeys", StatementHandle, names, lens, 3, [&] {
    return msdrv_primarykeys(static_cast<msdrv_stmt*>(StatementHandle), reinterpret_cast<const char*>(CatalogName),
                             NameLength1, reinterpret_cast<const char*>(SchemaName), NameLength2,
                             reinterpret_cast<const char*>(TableName), NameLength3);
  });
}

// Forwarded, so the call is traced as SQLPrimaryKeys.
MSDRV_EXPORT SQLRETURN SQL_API SQLPrimaryKeysA(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                               SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* TableName,
                                               SQLSMALLINT NameLength3) {
  return SQLPrimaryKeys(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2, TableName, NameLength3);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLPrimaryKeysW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                                               SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* TableName,
                                               SQLSMALLINT NameLength3) {
  const SQLWCHAR* names[] = {CatalogName, SchemaName, TableName};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3};
  // Three converted names in slots 0 to 2.
  return wide_entry("SQLPrimaryKeysW", StatementHandle, names, lens, 3, [&](const narrow_names& n) {
    return msdrv_primarykeys(static_cast<msdrv_stmt*>(StatementHandle), n.text[0], n.len[0], n.text[1], n.len[1],
                             n.text[2], n.len[2]);
  });
}

// Six names, the most of any entry here: three for the primary-key table, then three for the
// foreign-key table.
MSDRV_EXPORT SQLRETURN SQL_API SQLForeignKeys(SQLHSTMT StatementHandle, SQLCHAR* PKCatalogName, SQLSMALLINT NameLength1,
                                              SQLCHAR* PKSchemaName, SQLSMALLINT NameLength2, SQLCHAR* PKTableName,
                                              SQLSMALLINT NameLength3, SQLCHAR* FKCatalogName, SQLSMALLINT NameLength4,
                                              SQLCHAR* FKSchemaName, SQLSMALLINT NameLength5, SQLCHAR* FKTableName,
                                              SQLSMALLINT NameLength6) {
  // The primary-key names take positions 0 to 2 and the foreign-key names positions 3 to 5,
  // matching the core's parameter order.
  const void* names[] = {PKCatalogName, PKSchemaName, PKTableName, FKCatalogName, FKSchemaName, FKTableName};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3, NameLength4, NameLength5, NameLength6};
  return narrow_entry("SQLForeignKeys", StatementHandle, names, lens, 6, [&] {
    return msdrv_foreignkeys(static_cast<msdrv_stmt*>(StatementHandle), reinterpret_cast<const char*>(PKCatalogName),
                             NameLength1, reinterpret_cast<const char*>(PKSchemaName), NameLength2,
                             reinterpret_cast<const char*>(PKTableName), NameLength3,
                             reinterpret_cast<const char*>(FKCatalogName), NameLength4,
                             reinterpret_cast<const char*>(FKSchemaName), NameLength5,
                             reinterpret_cast<const char*>(FKTableName), NameLength6);
  });
}

// Forwarded, so the call is traced as SQLForeignKeys.
MSDRV_EXPORT SQLRETURN SQL_API SQLForeignKeysA(SQLHSTMT StatementHandle, SQLCHAR* PKCatalogName,
                                               SQLSMALLINT NameLength1, SQLCHAR* PKSchemaName, SQLSMALLINT NameLength2,
                                               SQLCHAR* PKTableName, SQLSMALLINT NameLength3, SQLCHAR* FKCatalogName,
                                               SQLSMALLINT NameLength4, SQLCHAR* FKSchemaName, SQLSMALLINT NameLength5,
                                               SQLCHAR* FKTableName, SQLSMALLINT NameLength6) {
  return SQLForeignKeys(StatementHandle, PKCatalogName, NameLength1, PKSchemaName, NameLength2, PKTableName,
                        NameLength3, FKCatalogName, NameLength4, FKSchemaName, NameLength5, FKTableName, NameLength6);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLForeignKeysW(SQLHSTMT StatementHandle, SQLWCHAR* PKCatalogName,
                                               SQLSMALLINT NameLength1, SQLWCHAR* PKSchemaName, SQLSMALLINT NameLength2,
                                               SQLWCHAR* PKTableName, SQLSMALLINT NameLength3, SQLWCHAR* FKCatalogName,
                                               SQLSMALLINT NameLength4, SQLWCHAR* FKSchemaName, SQLSMALLINT NameLength5,
                                               SQLWCHAR* FKTableName, SQLSMALLINT NameLength6) {
  const SQLWCHAR* names[] = {PKCatalogName, PKSchemaName, PKTableName, FKCatalogName, FKSchemaName, FKTableName};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3, NameLength4, NameLength5, NameLength6};
  // Fills all six entries of narrow_names; convert_names writes indices 0 through 5 in that order.
  return wide_entry("SQLForeignKeysW", StatementHandle, names, lens, 6, [&](const narrow_names& n) {
    return msdrv_foreignkeys(static_cast<msdrv_stmt*>(StatementHandle), n.text[0], n.len[0], n.text[1], n.len[1],
                             n.text[2], n.len[2], n.text[3], n.len[3], n.text[4], n.len[4], n.text[5], n.len[5]);
  });
}

// Three names, with the procedure name in third place; no code arguments.
MSDRV_EXPORT SQLRETURN SQL_API SQLProcedures(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                             SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* ProcName,
                                             SQLSMALLINT NameLength3) {
  const void* names[] = {CatalogName, SchemaName, ProcName};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3};
  return narrow_entry("SQLProcedures", StatementHandle, names, lens, 3, [&] {
    return msdrv_procedures(static_cast<msdrv_stmt*>(StatementHandle), reinterpret_cast<const char*>(CatalogName),
                            NameLength1, reinterpret_cast<const char*>(SchemaName), NameLength2,
                            reinterpret_cast<const char*>(ProcName), NameLength3);
  });
}

// Forwarded, so the call is traced as SQLProcedures.
MSDRV_EXPORT SQLRETURN SQL_API SQLProceduresA(SQLHSTMT StatementHandle, SQLCHAR* CatalogName, SQLSMALLINT NameLength1,
                                              SQLCHAR* SchemaName, SQLSMALLINT NameLength2, SQLCHAR* ProcName,
                                              SQLSMALLINT NameLength3) {
  return SQLProcedures(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2, ProcName, NameLength3);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLProceduresW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName, SQLSMALLINT NameLength1,
                                              SQLWCHAR* SchemaName, SQLSMALLINT NameLength2, SQLWCHAR* ProcName,
                                              SQLSMALLINT NameLength3) {
  const SQLWCHAR* names[] = {CatalogName, SchemaName, ProcName};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3};
  // Converted names go in slots 0 to 2, with the procedure name as n.text[2].
  return wide_entry("SQLProceduresW", StatementHandle, names, lens, 3, [&](const narrow_names& n) {
    return msdrv_procedures(static_cast<msdrv_stmt*>(StatementHandle), n.text[0], n.len[0], n.text[1], n.len[1],
                            n.text[2], n.len[2]);
  });
}

// Four names, with the procedure name third and the column name fourth, passed to
// msdrv_procedurecolums.
MSDRV_EXPORT SQLRETURN SQL_API SQLProcedureColumns(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                                   SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                                   SQLSMALLINT NameLength2, SQLCHAR* ProcName, SQLSMALLINT NameLength3,
                                                   SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
  const void* names[] = {CatalogName, SchemaName, ProcName, ColumnName};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3, NameLength4};
  return narrow_entry("SQLProcedureColumns", StatementHandle, names, lens, 4, [&] {
    return msdrv_procedurecolums(static_cast<msdrv_stmt*>(StatementHandle), reinterpret_cast<const char*>(CatalogName),
                                 NameLength1, reinterpret_cast<const char*>(SchemaName), NameLength2,
                                 reinterpret_cast<const char*>(ProcName), NameLength3,
                                 reinterpret_cast<const char*>(ColumnName), NameLength4);
  });
}

// Forwarded, so the call is traced as SQLProcedureColumns.
MSDRV_EXPORT SQLRETURN SQL_API SQLProcedureColumnsA(SQLHSTMT StatementHandle, SQLCHAR* CatalogName,
                                                    SQLSMALLINT NameLength1, SQLCHAR* SchemaName,
                                                    SQLSMALLINT NameLength2, SQLCHAR* ProcName, SQLSMALLINT NameLength3,
                                                    SQLCHAR* ColumnName, SQLSMALLINT NameLength4) {
  return SQLProcedureColumns(StatementHandle, CatalogName, NameLength1, SchemaName, NameLength2, ProcName, NameLength3,
                             ColumnName, NameLength4);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLProcedureColumnsW(SQLHSTMT StatementHandle, SQLWCHAR* CatalogName,
                                                    SQLSMALLINT NameLength1, SQLWCHAR* SchemaName,
                                                    SQLSMALLINT NameLength2, SQLWCHAR* ProcName,
                                                    SQLSMALLINT NameLength3, SQLWCHAR* ColumnName,
                                                    SQLSMALLINT NameLength4) {
  const SQLWCHAR* names[] = {CatalogName, SchemaName, ProcName, ColumnName};
  const SQLSMALLINT lens[] = {NameLength1, NameLength2, NameLength3, NameLength4};
  // Four converted names in argument order, so the column name is n.text[3].
  return wide_entry("SQLProcedureColumnsW", StatementHandle, names, lens, 4, [&](const narrow_names& n) {
    return msdrv_procedurecolums(static_cast<msdrv_stmt*>(StatementHandle), n.text[0], n.len[0], n.text[1], n.len[1],
                                 n.text[2], n.len[2], n.text[3], n.len[3]);
  });
}
