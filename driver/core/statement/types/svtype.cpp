/* The server data type table and the rules built on it: descriptions of server columns as
 * ODBC types, which C types each SQL type converts to, and the SQLGetTypeInfo rows.
 * Constant data walked by small routines; nothing here allocates. */
#include "svtype.h"

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <string.h>

#include "trace.h"

namespace {

constexpr int16_t N = -1; /* no type */

/* Indexed by code. The time and timestamp rows report SQL_TIME and SQL_TIMESTAMP under
 * ODBC 2, as every other time kind does. The varying character kinds are SQL_VARCHAR (a
 * column created as the SQL_VARCHAR type is described as that type again), and the large
 * objects are sized as long kinds: their p1 is 0, which is no size. */
constexpr svtype_info kTypes[SVTYPE_COUNT] = {
    {0, "echaracter", 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, 3, 1, SVTYPE_SIZE_CHARACTER},
    {1, nullptr, N, N, N, N, -1, -1, -1, -1, -1, -1, 0, 0, SVTYPE_SIZE_FIXED},
    {2, "tinyint", -6, -6, -6, -6, 3, 1, 1, 4, 0, 3, 2, 0, SVTYPE_SIZE_FIXED},
    {3, nullptr, N, N, N, N, -1, -1, -1, -1, -1, -1, 0, 0, SVTYPE_SIZE_FIXED},
    {4, "smallint", 5, 5, 5, 5, 5, 2, 2, 6, 0, 5, 2, 0, SVTYPE_SIZE_FIXED},
    {5, nullptr, N, N, N, N, -1, -1, -1, -1, -1, -1, 0, 0, SVTYPE_SIZE_FIXED},
    {6, "integer", 4, 4, 4, 4, 10, 4, 4, 11, 0, 10, 2, 0, SVTYPE_SIZE_FIXED},
    {7, "edate", 91, 9, 91, 9, 10, 6, 6, 10, 0, 10, 2, 0, SVTYPE_SIZE_FIXED},
    {8, "dollar", 2, 1, 2, 3, -1, -1, -1, -1, -1, -1, 2, 0, SVTYPE_SIZE_MONEY},
    {9, "real", 7, 7, 7, 7, 7, 4, 4, 13, 0, 7, 2, 0, SVTYPE_SIZE_FIXED},
    {10, "double precision", 8, 8, 8, 8, 15, 8, 8, 22, 0, 15, 2, 0, SVTYPE_SIZE_FIXED},
    {11, "efloat", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, SVTYPE_SIZE_FLOAT},
    {12, nullptr, N, N, N, N, -1, -1, -1, -1, -1, -1, 0, 0, SVTYPE_SIZE_FIXED},
    {13, "float", 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, 0, SVTYPE_SIZE_FLOAT},
    {14, "etime", 93, 11, 93, 11, 26, 16, 16, 19, 6, 26, 2, 0, SVTYPE_SIZE_FIXED},
    {15, "text", 1, 1, -1, -1, -1, -1, -1, -1, -1, -1, 3, 1, SVTYPE_SIZE_LONG},
    {16, "bulk", -2, -2, -4, -4, -1, -1, -1, -1, -1, -1, 0, 1, SVTYPE_SIZE_LONG},
    {17, "decimal", 1, 1, 3, 3, -1, -1, -1, -1, -1, -1, 2, 0, SVTYPE_SIZE_DECIMAL},
    {18, nullptr, N, N, N, N, -1, -1, -1, -1, -1, -1, 0, 0, SVTYPE_SIZE_FIXED},
    {19, "epoch_time", 93, 11, 93, 11, 26, 16, 16, 19, 6, 26, 2, 0, SVTYPE_SIZE_FIXED},
    {20, "nlscharacter", 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, 3, 1, SVTYPE_SIZE_CHARACTER},
    {21, nullptr, N, N, N, N, -1, -1, -1, -1, -1, -1, 0, 0, SVTYPE_SIZE_FIXED},
    {22, "nlstext", 1, 1, -1, -1, -1, -1, -1, -1, -1, -1, 3, 1, SVTYPE_SIZE_LONG},
    /* A truth value: described as a bit, the type an application creates it from. */
    {23, "boolean", -7, -7, -7, -7, 1, 1, 1, 1, 0, 1, 2, 0, SVTYPE_SIZE_FIXED},
    {24, "microtimestamp", 93, 11, 93, 11, 26, 16, 16, 26, 6, 26, 2, 0, SVTYPE_SIZE_FIXED},
    {25, "sequence32", 4, 4, 4, 4, 10, 4, 4, 11, 0, 10, 2, 0, SVTYPE_SIZE_FIXED},
    {26, "bigint", -25, 1, -5, -5, 20, 8, 8, 20, 0, 20, 2, 0, SVTYPE_SIZE_FIXED},
    {27, "sequence64", -25, 1, -5, -5, 20, 8, 8, 20, 0, 20, 2, 0, SVTYPE_SIZE_FIXED},
    {28, "character", 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, 3, 1, SVTYPE_SIZE_CHARACTER},
    {29, "national character", 1, 1, 1, 1, -1, -1, -1, -1, -1, -1, 3, 1, SVTYPE_SIZE_NATIONAL},
    {30, "character varying", 1, 1, 12, 12, -1, -1, -1, -1, -1, -1, 3, 1, SVTYPE_SIZE_CHARACTER},
    {31, "national character varying", 1, 1, 12, 12, -1, -1, -1, -1, -1, -1, 3, 1, SVTYPE_SIZE_NATIONAL},
    {32, "character large object", 1, 1, -1, -1, -1, -1, -1, -1, -1, -1, 3, 1, SVTYPE_SIZE_LONG},
    {33, "national character large object", 1, 1, -1, -1, -1, -1, -1, -1, -1, -1, 3, 1, SVTYPE_SIZE_LONG},
    {34, "binary large object", -2, -2, -4, -4, -1, -1, -1, -1, -1, -1, 0, 1, SVTYPE_SIZE_LONG},
    {35, "date", 91, 9, 91, 9, 10, 6, 6, 10, 0, 10, 2, 0, SVTYPE_SIZE_FIXED},
    {36, "time", 92, 10, 92, 10, 18, 6, 6, 8, 0, 18, 2, 0, SVTYPE_SIZE_FRACTION},
    {37, "timestamp", 93, 11, 93, 11, 29, 16, 16, 19, 9, 29, 2, 0, SVTYPE_SIZE_FRACTION},
};

/* Extended codes to base codes; -1 where the code has none. */
constexpr int8_t kExt1000[] = {0, 6, 17, 10, 37, 2, -1, -1, 16, 26};
constexpr int8_t kExt2000[] = {2, 2, 2, 4, 4, 6, 6, 6, 6, 9, 10, 0, 0, 26, -1};

/* The row that describes a type: base code, and the float kinds resolved by p1. */
const svtype_info* resolve(int32_t code, int32_t p1) {
  int32_t base = svtype_base_code(code);
  if (base < 0) return nullptr;
  if (base == SVTYPE_EFLOAT)
    base = p1 > 6 ? SVTYPE_DOUBLE : SVTYPE_REAL;
  else if (base == SVTYPE_FLOAT)
    base = p1 > 24 ? SVTYPE_DOUBLE : SVTYPE_REAL;
  const svtype_info* r = &kTypes[base];
  return r->name ? r : nullptr;
}

}  // namespace

const svtype_info* svtype_row(int32_t code) { return code >= 0 && code < SVTYPE_COUNT ? &kTypes[code] : nullptr; }

const char* msdrv_kvndt2dtname(int32_t code) {
  const svtype_info* r = svtype_row(code);
  return r ? r->name : nullptr;
}

int32_t svtype_base_code(int32_t code) {
  if (code >= 0 && code < SVTYPE_COUNT) return code;
  if (code >= SVTYPE_EXT1000 && code < SVTYPE_EXT1000 + static_cast<int32_t>(sizeof kExt1000))
    return kExt1000[code - SVTYPE_EXT1000];
  if (code >= SVTYPE_EXT2000 && code < SVTYPE_EXT2000 + static_cast<int32_t>(sizeof kExt2000))
    return kExt2000[code - SVTYPE_EXT2000];
  return -1;
}

int32_t svtype_default_ctype(int32_t code, int32_t p1, int32_t odbc_version) {
  const svtype_info* r = resolve(code, p1);
  if (!r) return -1;
  return odbc_version == 2 ? r->ctype2 : r->ctype3;
}

int32_t svtype_describe(const svtype_desc* type, int32_t odbc_version, int32_t* column_size, int64_t* octet_length,
                        int64_t* buffer_length, int32_t* digits, int32_t* display_size, int32_t* precision,
                        int32_t* searchable, int32_t* case_sensitive) {
  if (!type) return 0;
  const svtype_info* r = resolve(type->code, type->p1);
  if (!r) return 0;
  int32_t size = r->column_size, octet = r->octet_length, buffer = r->buffer_length, display = r->display_size,
          dig = r->digits, prec = r->precision;
  const int32_t p1 = type->p1, p2 = type->p2;
  switch (r->sizer) {
    case SVTYPE_SIZE_CHARACTER:
      /* Sizes in characters; the bytes are those a whole value takes in the application's
       * form: up to 4 UTF-8 bytes (or two UTF-16 units) per character. */
      size = display = prec = p1;
      buffer = octet = p1 > INT32_MAX / 4 ? INT32_MAX : 4 * p1;
      dig = 0;
      break;
    case SVTYPE_SIZE_NATIONAL:
      size = prec = p1;
      /* Up to 4 UTF-8 bytes per character: the bytes a narrow application's buffer needs
       * (applications size their buffers by the octet length or the display size). */
      buffer = octet = display = p1 > INT32_MAX / 4 ? INT32_MAX : 4 * p1;
      dig = 0;
      break;
    case SVTYPE_SIZE_DECIMAL:
      /* A decimal crosses as text: its digits, a sign and a point, and the 0 before the
       * point when every digit is a fraction digit ("-0.12" for DECIMAL(2,2)). */
      size = prec = p1;
      octet = buffer = p1 > INT32_MAX - 3 ? INT32_MAX : p1 + 2 + (p2 > 0 && p2 >= p1 ? 1 : 0);
      display = p1 > INT32_MAX - 3 ? INT32_MAX : p1 + 1 + (p2 > 0 ? 1 : 0) + (p2 > 0 && p2 >= p1 ? 1 : 0);
      dig = p2;
      break;
    case SVTYPE_SIZE_MONEY:
      size = prec = p1 + 2;
      octet = buffer = display = p1 + 4;
      dig = 2;
      break;
    case SVTYPE_SIZE_LONG:
      size = octet = buffer = display = prec = type->p4 ? INT32_MAX : p2;
      dig = 0;
      break;
    case SVTYPE_SIZE_FRACTION:
      if (p1 > 0) display += p1 + 1;
      if (p1 > 0 && p1 <= 9) {
        /* A declared fraction precision is the column's decimal digits; a timestamp's text
         * is then as wide as its digits make it. */
        dig = p1;
        if (r->digits > 0) size = prec = display;
      } else if (dig > 0 && display < size) {
        /* A timestamp's text carries all nine fraction digits: as wide as the column. */
        display = size;
      }
      break;
    default:
      break;
  }
  /* A date or time kind's precision is its fraction digits, not its width. */
  const int32_t sqltype = odbc_version == 2 ? r->sqltype2 : r->sqltype3;
  if (sqltype == SQL_TYPE_DATE || sqltype == SQL_TYPE_TIME || sqltype == SQL_TYPE_TIMESTAMP || sqltype == SQL_DATE ||
      sqltype == SQL_TIME || sqltype == SQL_TIMESTAMP)
    prec = dig;
  if (column_size) *column_size = size;
  if (octet_length) *octet_length = octet;
  if (buffer_length) *buffer_length = buffer;
  if (digits) *digits = dig;
  if (display_size) *display_size = display;
  if (precision) *precision = prec;
  if (searchable) *searchable = r->searchable;
  if (case_sensitive) *case_sensitive = r->case_sensitive;
  return odbc_version == 2 ? r->sqltype2 : r->sqltype3;
}

int32_t msdrv_esql2odbc_typeinfo(const svtype_desc* type, int32_t odbc_version, int32_t* sqltype, int32_t* column_size,
                                 int64_t* octet_length, int64_t* buffer_length, int32_t* digits, int32_t* display_size,
                                 int32_t* precision, int32_t* searchable, int32_t* case_sensitive) {
  int32_t t = svtype_describe(type, odbc_version, column_size, octet_length, buffer_length, digits, display_size,
                              precision, searchable, case_sensitive);
  if (sqltype) *sqltype = t;
  return t != 0;
}

int32_t sqltype_narrow(int32_t sqltype) {
  switch (sqltype) {
    case SQL_WCHAR:
      return SQL_CHAR;
    case SQL_WVARCHAR:
      return SQL_VARCHAR;
    case SQL_WLONGVARCHAR:
      return SQL_LONGVARCHAR;
    default:
      return sqltype;
  }
}

int32_t sqltype_default_ctype(int32_t sqltype) {
  /* Wide data comes from the application as UTF-16. */
  if (sqltype != sqltype_narrow(sqltype)) return SQL_C_WCHAR;
  switch (sqltype) {
    case SQL_BIT:
      return SQL_C_BIT;
    case SQL_TINYINT:
      return SQL_C_TINYINT;
    case SQL_BIGINT:
    case SQL_LONGVARCHAR:
    case SQL_CHAR:
    case SQL_VARCHAR:
      return SQL_C_CHAR;
    case SQL_LONGVARBINARY:
    case SQL_VARBINARY:
    case SQL_BINARY:
      return SQL_C_BINARY;
    case SQL_NUMERIC:
    case SQL_DECIMAL:
      return SQL_C_NUMERIC;
    case SQL_INTEGER:
      return SQL_C_LONG;
    case SQL_SMALLINT:
      return SQL_C_SHORT;
    case SQL_FLOAT:
    case SQL_DOUBLE:
      return SQL_C_DOUBLE;
    case SQL_REAL:
      return SQL_C_FLOAT;
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return SQL_C_DATE;
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return SQL_C_TIME;
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP:
      return SQL_C_TIMESTAMP;
    default:
      return SQL_C_DEFAULT;
  }
}

int32_t sqltype_radix(int32_t sqltype) {
  switch (sqltype) {
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return 10;
    default:
      return -1;
  }
}

namespace {

/* C types the conversions serve, as bits of one mask. */
enum : uint32_t {
  C_CHAR = 1u << 0,
  C_WCHAR = 1u << 1,
  C_BIT = 1u << 2,
  C_TINY = 1u << 3,
  C_SHORT = 1u << 4,
  C_LONG = 1u << 5,
  C_BIG = 1u << 6,
  C_FLOAT = 1u << 7,
  C_DOUBLE = 1u << 8,
  C_NUMERIC = 1u << 9,
  C_BINARY = 1u << 10,
  C_DATE = 1u << 11,
  C_TIME = 1u << 12,
  C_STAMP = 1u << 13,
  C_NUMBERS = C_BIT | C_TINY | C_SHORT | C_LONG | C_BIG | C_FLOAT | C_DOUBLE | C_NUMERIC,
  C_TEXT = C_CHAR | C_WCHAR,
  C_ALL = C_TEXT | C_NUMBERS | C_BINARY | C_DATE | C_TIME | C_STAMP,
};

uint32_t ctype_bit(int32_t ctype) {
  switch (ctype) {
    case SQL_C_CHAR:
      return C_CHAR;
    case SQL_C_WCHAR:
      return C_WCHAR;
    case SQL_C_BIT:
      return C_BIT;
    case SQL_C_TINYINT:
    case SQL_C_STINYINT:
    case SQL_C_UTINYINT:
      return C_TINY;
    case SQL_C_SHORT:
    case SQL_C_SSHORT:
    case SQL_C_USHORT:
      return C_SHORT;
    case SQL_C_LONG:
    case SQL_C_SLONG:
    case SQL_C_ULONG:
      return C_LONG;
    case SQL_C_SBIGINT:
    case SQL_C_UBIGINT:
      return C_BIG;
    case SQL_C_FLOAT:
      return C_FLOAT;
    case SQL_C_DOUBLE:
      return C_DOUBLE;
    case SQL_C_NUMERIC:
      return C_NUMERIC;
    case SQL_C_BINARY:
      return C_BINARY;
    case SQL_C_DATE:
    case SQL_C_TYPE_DATE:
      return C_DATE;
    case SQL_C_TIME:
    case SQL_C_TYPE_TIME:
      return C_TIME;
    case SQL_C_TIMESTAMP:
    case SQL_C_TYPE_TIMESTAMP:
      return C_STAMP;
    default:
      return 0;
  }
}

/* Allowed C types of an SQL type: results, then input parameters. */
struct conversion_rule {
  uint32_t to_app;
  uint32_t from_app;
};

conversion_rule rule_of(int32_t sqltype) {
  switch (sqltype_narrow(sqltype)) {
    case SQL_BIT:
    case SQL_TINYINT:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_INTEGER:
    case SQL_SMALLINT:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE: {
      constexpr uint32_t m = C_TEXT | C_NUMBERS | C_BINARY;
      return {m, m};
    }
    /* Character data given for a binary parameter would be sent as its bytes, not read
     * as hexadecimal, so it is refused there. */
    case SQL_BINARY:
    case SQL_VARBINARY:
    case SQL_LONGVARBINARY:
      return {C_TEXT | C_BINARY, C_BINARY};
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
      return {C_ALL, C_ALL};
    case SQL_DATE:
    case SQL_TYPE_DATE:
      return {C_TEXT | C_BINARY | C_DATE | C_STAMP, C_TEXT | C_BINARY | C_DATE | C_STAMP};
    case SQL_TIME:
    case SQL_TYPE_TIME:
      return {C_TEXT | C_BINARY | C_TIME | C_STAMP, C_TEXT | C_BINARY | C_TIME | C_STAMP};
    case SQL_TIMESTAMP:
    case SQL_TYPE_TIMESTAMP: {
      constexpr uint32_t m = C_TEXT | C_BINARY | C_DATE | C_TIME | C_STAMP;
      return {m, m};
    }
    default:
      return {0, 0};
  }
}

}  // namespace

int32_t conversion_allowed(int32_t sqltype, int32_t ctype, int32_t to_app) {
  conversion_rule r = rule_of(sqltype);
  uint32_t mask = to_app ? r.to_app : r.from_app;
  /* The default C type stands for the SQL type's own, allowed wherever the type is. */
  if (ctype == SQL_C_DEFAULT) return mask != 0;
  return (mask & ctype_bit(ctype)) != 0;
}

/* ------------------------------------------------------------------ SQLGetTypeInfo */

namespace {

constexpr const char* Q = "'";
constexpr const char* BULK = "disp,prim,overflow,ext";
constexpr const char* MAXLEN = "max length";
constexpr const char* PS = "precision, scale";
constexpr int32_t BIG = 2147483647;
/* The longest character column the server keeps as such; a longer one is a long kind. */
constexpr int32_t CHARS = 8000;

/* The date and time rows carry their datetime subcodes (1 date, 2 time, 3 timestamp).
 * Rows of types the server keeps only as another one (fixed and varying binary, numeric
 * other than money, float) are listed under no version: a column made from them would be
 * described as that other type. They stay for the trace's type names. */
constexpr typeinfo_row kTypeInfo[TYPEINFO_ROW_COUNT] = {
    {-7, "SQL_BIT", 1, "boolean", nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, 0, 0, -7, 0, 10, 0, 3, 0, 0},
    {-6, "SQL_TINYINT", 3, "tinyint", nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, 0, 0, -6, 0, 10, 0, 3, 0, 0},
    {-5, "SQL_BIGINT", 19, "bigint", nullptr, nullptr, nullptr, 1, 1, 2, 0, 0, 0, -1, -1, -5, 0, 10, 0, 3, 0, 0},
    {-5, "SQL_BIGINT", 19, "sequence64", nullptr, nullptr, nullptr, 0, 1, 2, 0, 0, 1, 0, 0, -5, 0, 10, 0, 3, 0, 0},
    {-4, "SQL_LONGVARBINARY", BIG, "bulk", nullptr, nullptr, BULK, 1, 1, 0, -1, 0, 0, 0, 0, -4, 0, 0, 0, 3, 0, 0},
    {-3, "SQL_VARBINARY", BIG, "bulk", nullptr, nullptr, BULK, 1, 1, 0, -1, 0, 0, 0, 0, -3, 0, 0, 0, 0, 0, 0},
    {-2, "SQL_BINARY", BIG, "bulk", nullptr, nullptr, BULK, 1, 1, 0, -1, 0, 0, 0, 0, -2, 0, 0, 0, 0, 0, 0},
    {-1, "SQL_LONGVARCHAR", BIG, "clob", Q, Q, MAXLEN, 1, 1, 3, -1, 0, 0, 0, 0, -1, 0, 0, 0, 3, 0, 0},
    {1, "SQL_CHAR", CHARS, "national character", Q, Q, MAXLEN, 1, 1, 3, -1, 0, 0, 0, 0, 1, 0, 0, 0, 3, 0, 0},
    {2, "SQL_NUMERIC", 38, "decimal", nullptr, nullptr, PS, 1, 0, 2, 0, 0, 0, 0, 38, 2, 0, 10, 0, 0, 0, 0},
    {2, "SQL_NUMERIC", 38, "dollar", nullptr, nullptr, PS, 1, 0, 2, 0, 0, 0, 2, 2, 2, 0, 10, 0, 3, 0, 0},
    {3, "SQL_DECIMAL", 38, "decimal", nullptr, nullptr, PS, 1, 0, 2, 0, 0, 0, 0, 38, 3, 0, 10, 0, 3, 0, 0},
    {4, "SQL_INTEGER", 10, "integer", nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, -1, -1, 4, 0, 10, 0, 3, 0, 0},
    {4, "SQL_INTEGER", 10, "sequence32", nullptr, nullptr, nullptr, 0, 0, 2, 0, 0, 1, 0, 0, 4, 0, 10, 0, 3, 0, 0},
    {5, "SQL_SMALLINT", 5, "smallint", nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, -1, -1, 5, 0, 10, 0, 3, 0, 0},
    {6, "SQL_FLOAT", 15, "float", nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, 0, 0, 6, 0, 10, 0, 0, 0, 0},
    {7, "SQL_REAL", 7, "real", nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, 0, 0, 7, 0, 10, 0, 3, 0, 0},
    {7, "SQL_REAL", 7, "real", nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, 0, 0, 7, 0, 10, 0, 3, 0, 0},
    {8, "SQL_DOUBLE", 15, "double precision", nullptr, nullptr, nullptr, 1, 0, 2, 0, 0, 0, 0, 0, 8, 0, 10, 0, 3, 0, 0},
    {9, "SQL_DATE", 10, "date", Q, Q, "type", 1, 0, 2, -1, 0, 0, 0, 0, 9, 1, 0, 0, 1, 0, 0},
    {10, "SQL_TIME", 18, "time", Q, Q, "type", 1, 0, 2, -1, 0, 0, 0, 0, 9, 2, 0, 0, 1, 0, 0},
    {11, "SQL_TIMESTAMP", 29, "timestamp", Q, Q, "type", 1, 0, 2, -1, 0, 0, 6, 6, 9, 3, 0, 0, 1, 0, 93},
    {12, "SQL_VARCHAR", CHARS, "national character varying", Q, Q, MAXLEN, 1, 1, 3, -1, 0, 0, 0, 0, 12, 0, 0, 0, 3, 0,
     0},
    {91, "SQL_TYPE_DATE", 10, "date", Q, Q, "type", 1, 0, 2, -1, 0, 0, 0, 0, 9, 1, 0, 0, 3, 0, 0},
    {92, "SQL_TYPE_TIME", 18, "time", Q, Q, "type", 1, 0, 2, -1, 0, 0, 0, 0, 9, 2, 0, 0, 3, 0, 0},
    {93, "SQL_TYPE_TIMESTAMP", 29, "timestamp", Q, Q, "type", 1, 0, 2, -1, 0, 0, 6, 6, 9, 3, 0, 0, 3, 0, 0},
};

struct typeinfo_column {
  const char* name3;
  const char* name2;
  int16_t sqltype;
};
constexpr typeinfo_column kColumns[TYPEINFO_COLUMNS] = {
    {"TYPE_NAME", "TYPE_NAME", SQL_VARCHAR},
    {"DATA_TYPE", "DATA_TYPE", SQL_SMALLINT},
    {"COLUMN_SIZE", "PRECISION", SQL_INTEGER},
    {"LITERAL_PREFIX", "LITERAL_PREFIX", SQL_VARCHAR},
    {"LITERAL_SUFFIX", "LITERAL_SUFFIX", SQL_VARCHAR},
    {"CREATE_PARAMS", "CREATE_PARAMS", SQL_VARCHAR},
    {"NULLABLE", "NULLABLE", SQL_SMALLINT},
    {"CASE_SENSITIVE", "CASE_SENSITIVE", SQL_SMALLINT},
    {"SEARCHABLE", "SEARCHABLE", SQL_SMALLINT},
    {"UNSIGNED_ATTRIBUTE", "UNSIGNED_ATTRIBUTE", SQL_SMALLINT},
    {"FIXED_PREC_SCALE", "MONEY", SQL_SMALLINT},
    {"AUTO_UNIQUE_VALUE", "AUTO_INCREMENT", SQL_SMALLINT},
    {"LOCAL_TYPE_NAME", "LOCAL_TYPE_NAME", SQL_VARCHAR},
    {"MINIMUM_SCALE", "MINIMUM_SCALE", SQL_SMALLINT},
    {"MAXIMUM_SCALE", "MAXIMUM_SCALE", SQL_SMALLINT},
    {"SQL_DATA_TYPE", "SQL_DATA_TYPE", SQL_SMALLINT},
    {"SQL_DATETIME_SUB", "SQL_DATETIME_SUB", SQL_SMALLINT},
    {"NUM_PREC_RADIX", "NUM_PREC_RADIX", SQL_INTEGER},
    {"INTERVAL_PRECISION", "INTERVAL_PRECISION", SQL_SMALLINT},
};

}  // namespace

const typeinfo_row* typeinfo_table(void) { return kTypeInfo; }

const char* typeinfo_column_name(int32_t col, int32_t odbc_version) {
  if (col < 1 || col > TYPEINFO_COLUMNS) return nullptr;
  return odbc_version == 2 ? kColumns[col - 1].name2 : kColumns[col - 1].name3;
}

int32_t typeinfo_column_sqltype(int32_t col) {
  return col < 1 || col > TYPEINFO_COLUMNS ? 0 : kColumns[col - 1].sqltype;
}

const typeinfo_row* typeinfo_next(int32_t sqltype, int32_t odbc_version, int32_t* pos) {
  if (!pos) return nullptr;
  /* An ODBC 3 application asking for the old date types means the new ones. */
  if (odbc_version != 2) {
    if (sqltype == SQL_DATE)
      sqltype = SQL_TYPE_DATE;
    else if (sqltype == SQL_TIME)
      sqltype = SQL_TYPE_TIME;
    else if (sqltype == SQL_TIMESTAMP)
      sqltype = SQL_TYPE_TIMESTAMP;
  }
  /* No column is described as a wide type (wide text is converted by the driver from the
   * narrow kinds): a wide type has no rows. */
  if (sqltype != sqltype_narrow(sqltype)) {
    *pos = TYPEINFO_ROW_COUNT;
    return nullptr;
  }
  const int32_t flag = odbc_version == 2 ? 1 : 2;
  for (int32_t i = *pos < 0 ? 0 : *pos; i < TYPEINFO_ROW_COUNT; i++) {
    const typeinfo_row* r = &kTypeInfo[i];
    if (sqltype != SQL_ALL_TYPES && sqltype != r->sqltype) continue;
    if (!(r->versions & flag)) continue;
    *pos = i + 1;
    return r;
  }
  *pos = TYPEINFO_ROW_COUNT;
  return nullptr;
}

int32_t typeinfo_get_cell(const typeinfo_row* row, int32_t col, int32_t odbc_version, typeinfo_cell* cell) {
  if (!row || !cell || col < 1 || col > TYPEINFO_COLUMNS) return 0;
  *cell = {0, 0, 0, nullptr};
  auto text = [cell](const char* t) {
    cell->is_text = 1;
    cell->text = t;
    cell->is_null = t == nullptr;
  };
  auto num = [cell](int32_t v) {
    cell->value = v;
    cell->is_null = v == -1;
  };
  switch (col) {
    case 1:
    case 13:
      text(row->type_name);
      break;
    case 2: {
      int32_t dt = odbc_version == 2 ? row->data_type_v2 : row->data_type_v3;
      cell->value = dt ? dt : row->sqltype;
      break;
    }
    case 3:
      num(row->column_size);
      break;
    case 4:
      text(row->literal_prefix);
      break;
    case 5:
      text(row->literal_suffix);
      break;
    case 6:
      text(row->create_params);
      break;
    case 7:
      num(row->nullable);
      break;
    case 8:
      num(row->case_sensitive);
      break;
    case 9:
      num(row->searchable);
      break;
    case 10:
      num(row->unsigned_attribute);
      break;
    case 11:
      num(row->fixed_prec_scale);
      break;
    case 12:
      num(row->auto_unique_value);
      break;
    case 14:
      num(row->minimum_scale);
      break;
    case 15:
      num(row->maximum_scale);
      break;
    case 16:
      cell->value = row->sql_data_type;
      break; /* every row has one, -1 included */
    case 17:
      num(row->sql_datetime_sub);
      break;
    case 18:
      num(row->num_prec_radix);
      break;
    default:
      num(row->interval_precision);
      break;
  }
  return 1;
}

#if KVN_DRIVER_TRACE
const char* msdrv_sqltype_name(int32_t sqltype) {
  const typeinfo_row* rows = typeinfo_table();
  for (int32_t i = 0; i < TYPEINFO_ROW_COUNT; i++)
    if (rows[i].sqltype == sqltype) return rows[i].sqltype_name;
  return nullptr;
}

char* msdrv_sqltype_name_copy(int32_t sqltype, char* buf, int32_t size) {
  if (!buf || size < 1) return nullptr;
  const char* name = sqltype == SQL_ALL_TYPES ? "SQL_ALL_TYPES" : msdrv_sqltype_name(sqltype);
  /* A code no type row names (or a placeholder row) may still be a C type's. */
  if (!name || strcmp(name, "/* */") == 0) name = msdrv_ctype_name(sqltype, nullptr, 0);
  strncpy(buf, name, static_cast<size_t>(size));
  buf[size - 1] = 0;
  return buf;
}

const char* msdrv_get_sqltype_name(int32_t sqltype) { return msdrv_sqltype_name(sqltype); }
#endif
