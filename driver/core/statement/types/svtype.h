/* Server data types: the table of the server's 38 type codes (names, SQL and default C
 * types, sizes), the SQL-to-C conversion rules and the rows SQLGetTypeInfo reports.
 * Used by descriptors, binding, the fetch cache and both value conversions. */
#pragma once

#include <sqltypes.h>
#include <stdint.h>

#include "svcodes.h"

/* A column or parameter type as the server describes it: the code and two parameters
 * (declared length, or precision and scale), and a fourth word that marks long values
 * of unknown size. */
struct svtype_desc {
  int32_t code;
  int32_t p1;
  int32_t p2;
  int32_t p4;
};

/* How a row's sizes follow from the type parameters. */
enum svtype_sizer : int32_t {
  SVTYPE_SIZE_FIXED = 0,
  SVTYPE_SIZE_CHARACTER,
  SVTYPE_SIZE_NATIONAL,
  SVTYPE_SIZE_DECIMAL,
  SVTYPE_SIZE_MONEY,
  SVTYPE_SIZE_LONG,
  SVTYPE_SIZE_FRACTION,
  SVTYPE_SIZE_FLOAT, /* resolved to "real" or "double precision" by p1 */
};

struct svtype_info {
  int32_t code;
  const char* name; /* NULL: the code is not used */
  int16_t ctype3, ctype2, sqltype3, sqltype2;
  int32_t column_size, octet_length, buffer_length, display_size, digits, precision;
  uint16_t searchable, case_sensitive;
  svtype_sizer sizer;
};

constexpr int32_t SVTYPE_COUNT = 38;
/* The codes by name: svcodes.h. */

/* 1 for the character kinds, whose values the connection's translation converts. */
inline bool svtype_is_character(uint32_t code) {
  return code == SVTYPE_CHARACTER || code == SVTYPE_TEXT || code == SVTYPE_NLSCHARACTER || code == SVTYPE_NLSTEXT ||
         (code >= SVTYPE_SQL_CHARACTER && code <= SVTYPE_NCLOB);
}
/* 1 for the long kinds (text, bulk, large objects): their values come piece by piece. */
inline bool svtype_is_long(uint32_t code) {
  return code == SVTYPE_TEXT || code == SVTYPE_BULK || code == SVTYPE_NLSTEXT ||
         (code >= SVTYPE_CLOB && code <= SVTYPE_BLOB);
}

/* The row of a code 0-37, NULL for any other. */
const svtype_info* svtype_row(int32_t code);
/* The type name of a code 0 to 37; NULL for other codes and for unused rows. */
const char* msdrv_kvndt2dtname(int32_t code);
/* The base code of an extended code (1000-1009, 2000-2014); a code 0-37 is its own base;
 * -1 for any other. */
int32_t svtype_base_code(int32_t code);
/* The default C type of a server type (extended codes mapped, 11 and 13 resolved by p1);
 * -1 for an unknown or unused code. odbc_version is 2 or 3. */
int32_t svtype_default_ctype(int32_t code, int32_t p1, int32_t odbc_version);
/* The SQL type of a server type and its sizes; 0 for an unknown or unused code (the
 * outputs are then left alone). NULL outputs are skipped. */
int32_t svtype_describe(const svtype_desc* type, int32_t odbc_version, int32_t* column_size, int64_t* octet_length,
                        int64_t* buffer_length, int32_t* digits, int32_t* display_size, int32_t* precision,
                        int32_t* searchable, int32_t* case_sensitive);
/* svtype_describe with the SQL type through sqltype; 1 when it is not 0, else 0. */
int32_t msdrv_esql2odbc_typeinfo(const svtype_desc* type, int32_t odbc_version, int32_t* sqltype, int32_t* column_size,
                                 int64_t* octet_length, int64_t* buffer_length, int32_t* digits, int32_t* display_size,
                                 int32_t* precision, int32_t* searchable, int32_t* case_sensitive);

/* The C type an SQL type converts to by default; 99 (SQL_C_DEFAULT) for none. */
int32_t sqltype_default_ctype(int32_t sqltype);
/* 10 for the numeric SQL types, -1 for the others. */
int32_t sqltype_radix(int32_t sqltype);
/* The character SQL type a wide one is served as (the others as they are): the server
 * keeps all text as UTF-8. */
int32_t sqltype_narrow(int32_t sqltype);
/* 1 when a value of sqltype may be converted to (to_app 1: results and output
 * parameters) or from (to_app 0: input parameters) C type ctype, else 0. */
int32_t conversion_allowed(int32_t sqltype, int32_t ctype, int32_t to_app);

/* ------------------------------------------------------------------ SQLGetTypeInfo */

/* One row of SQLGetTypeInfo; -1 in an integer column is reported as NULL. */
struct typeinfo_row {
  int32_t sqltype;
  const char* sqltype_name; /* for the trace */
  int32_t column_size;
  const char* type_name;
  const char* literal_prefix; /* NULL: none */
  const char* literal_suffix;
  const char* create_params;
  int32_t nullable, case_sensitive, searchable, unsigned_attribute, fixed_prec_scale, auto_unique_value;
  int32_t minimum_scale, maximum_scale, sql_data_type, sql_datetime_sub, num_prec_radix, interval_precision;
  int32_t versions;     /* 1: listed under ODBC 2, 2: under ODBC 3 */
  int32_t data_type_v2; /* DATA_TYPE reported under ODBC 2; 0: sqltype */
  int32_t data_type_v3; /* the same under ODBC 3 */
};

/* The result has 19 columns. */
constexpr int32_t TYPEINFO_COLUMNS = 19;
constexpr int32_t TYPEINFO_ROW_COUNT = 26;
/* The table in its order (TYPEINFO_ROW_COUNT rows). */
const typeinfo_row* typeinfo_table(void);
#if KVN_DRIVER_TRACE
/* Trace names of SQL types: the name of an SQL type's first type-information row, or NULL;
 * msdrv_get_sqltype_name is the same under the name the trace's callers look it up by. */
const char* msdrv_sqltype_name(int32_t sqltype);
const char* msdrv_get_sqltype_name(int32_t sqltype);
/* Into buf (size bytes, always terminated): "SQL_ALL_TYPES" for 0, the SQL type's name, or
 * else its C type name; NULL for no buffer. */
char* msdrv_sqltype_name_copy(int32_t sqltype, char* buf, int32_t size);
#endif
/* The column name of result column col (1-19) under an ODBC version; NULL outside. */
const char* typeinfo_column_name(int32_t col, int32_t odbc_version);
/* The SQL type of result column col (1-19): SQL_VARCHAR or SQL_SMALLINT/SQL_INTEGER. */
int32_t typeinfo_column_sqltype(int32_t col);

/* The next row SQLGetTypeInfo reports for sqltype (SQL_ALL_TYPES: every row) under an
 * ODBC version, starting at *pos (0 for the first); NULL when no more. *pos moves on. */
const typeinfo_row* typeinfo_next(int32_t sqltype, int32_t odbc_version, int32_t* pos);

/* One cell of a SQLGetTypeInfo row. */
struct typeinfo_cell {
  int32_t is_null;
  int32_t is_text;
  int32_t value;    /* integer columns */
  const char* text; /* text columns */
};
/* Cell col (1-19) of row under an ODBC version; 0 for a column outside 1-19, else 1. */
int32_t typeinfo_get_cell(const typeinfo_row* row, int32_t col, int32_t odbc_version, typeinfo_cell* cell);

/* ------------------------------------------------------------------ descriptor records (describe_svtype.cpp) */

/* The server's description of a column or parameter. */
struct msdrv_svtype {
  uint32_t code, par1, par2;
};

/* The server type information a descriptor record is filled from. */
struct msdrv_desc_typeinfo {
  int16_t sql_type;
  SQLULEN column_size;
  SQLLEN octet_length;
  int16_t digits;
  SQLLEN display_size;
  int16_t precision, scale;
  int16_t searchable, case_sensitive;
  const char* type_name; /* NULL when the code has none */
};
/* 1 and *out filled when the type is known (extended codes mapped), else 0. */
int32_t desc_server_typeinfo(msdrv_svtype type, uint32_t zsize, int32_t odbc_version, msdrv_desc_typeinfo* out);
/* The base code of an extended server code, the code itself when it is none. */
uint32_t desc_server_base_code(uint32_t code);
