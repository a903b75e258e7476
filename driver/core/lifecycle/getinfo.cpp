/* SQLGetInfo and SQLGetFunctions: the sorted information table with the ids computed from
 * the connection, the ODBC 2 and ODBC 3 function lists and the ODBC 3 bitmap that the
 * driver's start builds. Called by the info entries under the connection's lock. */
#include "getinfo.h"
#include "getinfo_bitmap.h"

#include <string.h>

#include "dconn.h"
#include "dsn_config.h"
#include "idtable.h"
#include "kvn/msfmt.h"
#include "start.h"
#include "diag.h"
#include "records.h"
#include "slots.h"
#include "trace.h"
#include "version.h"

namespace {

// Short aliases for the getinfo_kind values so that each row of kInfo fits on one line; a row
// marked S is answered by special_value, and that row's own number and text are then ignored.
constexpr int16_t S = GETINFO_SPECIAL, U16 = GETINFO_U16, U32 = GETINFO_U32, M = GETINFO_MASK, P = GETINFO_POINTER,
                  T = GETINFO_STRING;

/* 303 words, one text. */
constexpr char kKeywords[] =
    "ADD,ALIAS,ALL,ALLOCATE,ALTER,AND,ANY,ARE,ARRAY,AS,ASC,ASCENDING,ASSERTION,AT,ATTR,ATTRIBUTE,"
    "BEFORE,BETWEEN,BINARY,BIT,BLOB,BOOLEAN,BOTH,BREADTH,BTREE,BY,BYPASS,BYPASS_LOCK,CALL,CANCEL,"
    "CASCADE,CASE,CENTER,CENTRE,CHANGE,CHAR,CHARACTER,CHECK,CHECKSUM,CLOB,COLLATE,COLLATION,COLUMN,"
    "COMMENT,COMMIT,COMPARISON,CONCAT,CONNECT,CONNECTION,CONSTRAINT,CONSTRAINTS,CONSTRUCTOR,CONVERT,"
    "CORRESPONDING,COUNT,CREATE,CROSS,CUBE,CURRENT,CURRENT_DATE,CURRENT_PATH,CURRENT_ROLE,"
    "CURRENT_USER,CYCLE,DATA,DATABASE,DAY,DB,DEC,DECIMAL,DECODE,DEFAULT,DEFERRABLE,DEFERRED,DELETE,"
    "DESC,DESCENDING,DIAGNOSTICS,DIRECT_FROM,DIRECT_INTO,DIRECT_ONTO,DISABLE,DISPLAY,DISTINCT,DO,"
    "DOMAIN,DOUBLE,DROP,DUMP,ECHO,EDIT,ELSE,ELSEIF,EMPTY,EMPTY_STRING,ENABLE,ENCRYPTED,END,EQUALS,"
    "ESCAPE,EVERY,EXCEPT,EXCEPTION,EXCL,EXCLUSIVE,EXISTS,EXIT,FALSE,FLOAT,FOR,FOREIGN,FREE,FROM,FULL,"
    "GENERIC,GLOBAL,GRANT,GROUP,GROUPING,HANDLE,HANDLER,HAVING,HELP,HIDDEN,HOLD,HOUR,IN,INCL,INCLUDE,"
    "INCLUSIVE,INDEX,INITIALLY,INNER,INSERT,INT,INTEGER,INTERSECT,INTERVAL,INTO,IS,ISOLATION,ITERATE,"
    "JOIN,LARGE,LATERAL,LEADING,LEAVE,LEFT,LEFTRIGHT,LIKE,LIST,LOCAL,LOCALTIME,LOCALTIMESTAMP,LOCATE,"
    "LOCATOR,LOCK,MINUS,MINUTE,MODIFIES,MODIFY,MODULE,MONTH,NAMES,NATIONAL,NATURAL,NCHAR,NCLOB,"
    "NEXTVAL,NO,NONE,NONGROUP,NOT,NULL,NUMERIC,OBJECT,OF,OJ,ON,ONLY,ONTO,OPTION,OPTIONS,OR,ORDER,"
    "ORDINALITY,OUTER,OUTPUT,PAD,PARAMETERS,PARTIAL,PATH,PRESERVE,PRIMARY,PRINT,PRIOR,PRIV,PRIVILEGE,"
    "PURGE,RANGE,RC,READ,READS,REAL,RECALL,RECURSIVE,REF,REFER,REFERENCE,REFERENCES,REFERENCING,"
    "REFERENTIAL,REFRESH,RENAME,REPLICATE,REPLICATION,REPORT,RESET,RESIGNAL,RESTRICT,REVOKE,RIGHT,"
    "ROLE,ROLLBACK,ROLLUP,ROUTINE,ROWS,RSTARTREE,RUN,SAVEPOINT,SCHEMA,SEARCH,SECOND,SELECT,SEQUENCE,"
    "SESSION,SESSION_USER,SET,SHOW,SIGNAL,SMALLINT,SOME,SORT,SPECIFIC,SPECIFICTYPE,SQL_TSI_DAY,"
    "SQL_TSI_FRAC_SECOND,SQL_TSI_HOUR,SQL_TSI_MINUTE,SQL_TSI_MONTH,SQL_TSI_QUARTER,SQL_TSI_SECOND,"
    "SQL_TSI_WEEK,SQL_TSI_YEAR,START,STATEMENT,STATIC,STOP,STORE,STRUCTURE,SYSTEM_USER,TABLE,THAN,"
    "THEN,TIME,TIMESERIES,TIMESTAMP,TIMEZONE_HOUR,TIMEZONE_MINUTE,TO,TRAILING,TRANSACTION,"
    "TRANSLATION,TREAT,TRIGGER,TRUE,TYPE,UNDER,UNION,UNIQUE,UNKNOWN,UNSET,UNTIL,UPDATE,USER,USING,"
    "VALUE,VALUES,VARCHAR,VARYING,VIEW,WEEK,WHEN,WHERE,WHILE,WIDTH,WITH,WITHOUT,WORK,WRAPMARGIN,"
    "WRITE,YEAR,ZONE";

/* One row per id; where ODBC 2 and ODBC 3 name an id differently, both names are kept.
 * Each answer claims only what the driver and server do: no batches or second results,
 * SQLSetPos on a forward-only cursor only to move within its rowset, a row limit that
 * bounds results alone, no dynamic cursor (a keyset one stands in), no bulk operations on a
 * static cursor, no cursor row count. */
constexpr getinfo_row kInfo[] = {
    {0, "SQL_ACTIVE_CONNECTIONS", "SQL_MAX_DRIVER_CONNECTIONS", U16, 0, nullptr},
    {1, "SQL_ACTIVE_STATEMENTS", "SQL_MAX_CONCURRENT_ACTIVITIES", U16, 0, nullptr},
    {2, "SQL_DATA_SOURCE_NAME", nullptr, S, 0, nullptr},
    {3, "SQL_DRIVER_HDBC", nullptr, S, 0, nullptr},
    {4, "SQL_DRIVER_HENV", nullptr, S, 0, nullptr},
    {5, "SQL_DRIVER_HSTMT", nullptr, P, 0, nullptr},
    {6, "SQL_DRIVER_NAME", nullptr, S, 0, nullptr},
    {7, "SQL_DRIVER_VER", nullptr, S, 0, nullptr},
    {8, "SQL_FETCH_DIRECTION", nullptr, S, 0, nullptr},
    {9, "SQL_ODBC_API_CONFORMANCE", nullptr, S, 0, nullptr},
    {10, "SQL_ODBC_VER", nullptr, S, 0, nullptr},
    {11, "SQL_ROW_UPDATES", nullptr, T, 0, "Y"},
    {12, "SQL_ODBC_SAG_CLI_CONFORMANCE", nullptr, U16, 0, nullptr},
    {13, "SQL_SERVER_NAME", nullptr, S, 0, nullptr},
    {14, "SQL_SEARCH_PATTERN_ESCAPE", nullptr, T, 0, "\\"},
    {15, "SQL_ODBC_SQL_CONFORMANCE", nullptr, U16, 1, nullptr},
    {16, "SQL_DATABASE_NAME", nullptr, S, 0, nullptr},
    {17, "SQL_DBMS_NAME", nullptr, T, 0, "Korvane RDBMS"},
    {18, "SQL_DBMS_VER", nullptr, S, 0, nullptr},
    {19, "SQL_ACCESSIBLE_TABLES", nullptr, T, 0, "N"},
    {20, "SQL_ACCESSIBLE_PROCEDURES", nullptr, T, 0, "N"},
    {21, "SQL_PROCEDURES", nullptr, T, 0, "Y"},
    {22, "SQL_CONCAT_NULL_BEHAVIOR", nullptr, U16, 0, nullptr},
    {23, "SQL_CURSOR_COMMIT_BEHAVIOR", nullptr, U16, 1, nullptr},
    {24, "SQL_CURSOR_ROLLBACK_BEHAVIOR", nullptr, U16, 1, nullptr},
    {25, "SQL_DATA_SOURCE_READ_ONLY", nullptr, T, 0, "N"},
    {26, "SQL_DEFAULT_TXN_ISOLATION", nullptr, U32, 8, nullptr},
    {27, "SQL_EXPRESSIONS_IN_ORDERBY", nullptr, T, 0, "Y"},
    {28, "SQL_IDENTIFIER_CASE", nullptr, U16, 4, nullptr},
    {29, "SQL_IDENTIFIER_QUOTE_CHAR", nullptr, S, 0, nullptr},
    {30, "SQL_MAX_COLUMN_NAME_LEN", nullptr, U16, 32, nullptr},
    {31, "SQL_MAX_CURSOR_NAME_LEN", nullptr, U16, 31, nullptr},
    {32, "SQL_MAX_SCHEMA_NAME_LEN", nullptr, U16, 1024, nullptr},
    {33, "SQL_MAX_PROCEDURE_NAME_LEN", nullptr, U16, 32, nullptr},
    {34, "SQL_MAX_CATALOG_NAME_LEN", nullptr, U16, 1024, nullptr},
    {35, "SQL_MAX_TABLE_NAME_LEN", nullptr, U16, 32, nullptr},
    {36, "SQL_MULT_RESULT_SETS", nullptr, T, 0, "N"},
    {37, "SQL_MULTIPLE_ACTIVE_TXN", nullptr, T, 0, "Y"},
    {38, "SQL_OUTER_JOINS", nullptr, T, 0, "P"},
    {39, "SQL_OWNER_TERM", "SQL_SCHEMA_TERM", T, 0, "creator"},
    {40, "SQL_PROCEDURE_TERM", nullptr, T, 0, "module"},
    {41, "SQL_CATALOG_NAME_SEPARATOR", "SQL_QUALIFIER_NAME_SEPARATOR", T, 0, "."},
    {42, "SQL_CATALOG_TERM", "SQL_QUALIFIER_TERM", T, 0, "database"},
    {43, "SQL_SCROLL_CONCURRENCY", nullptr, M, 0x3, nullptr},
    {44, "SQL_SCROLL_OPTIONS", nullptr, M, 0x1b, nullptr},
    {45, "SQL_TABLE_TERM", nullptr, T, 0, "table"},
    {46, "SQL_TXN_CAPABLE", nullptr, U16, 2, nullptr},
    {47, "SQL_USER_NAME", nullptr, S, 0, nullptr},
    {48, "SQL_CONVERT_FUNCTIONS", nullptr, M, 0x1, nullptr},
    {49, "SQL_NUMERIC_FUNCTIONS", nullptr, M, 0xffffff, nullptr},
    {50, "SQL_STRING_FUNCTIONS", nullptr, M, 0xffffff, nullptr},
    {51, "SQL_SYSTEM_FUNCTIONS", nullptr, M, 0x3, nullptr},
    {52, "SQL_TIMEDATE_FUNCTIONS", nullptr, M, 0x1fffff, nullptr},
    {53, "SQL_CONVERT_BIGINT", nullptr, M, 0x0, nullptr},
    {54, "SQL_CONVERT_BINARY", nullptr, M, 0x0, nullptr},
    {55, "SQL_CONVERT_BIT", nullptr, M, 0x0, nullptr},
    {56, "SQL_CONVERT_CHAR", nullptr, M, 0x1, nullptr},
    {57, "SQL_CONVERT_DATE", nullptr, M, 0x1, nullptr},
    {58, "SQL_CONVERT_DECIMAL", nullptr, M, 0x1, nullptr},
    {59, "SQL_CONVERT_DOUBLE", nullptr, M, 0x1, nullptr},
    {60, "SQL_CONVERT_FLOAT", nullptr, M, 0x1, nullptr},
    {61, "SQL_CONVERT_INTEGER", nullptr, M, 0x1, nullptr},
    {62, "SQL_CONVERT_LONGVARCHAR", nullptr, M, 0x1, nullptr},
    {63, "SQL_CONVERT_NUMERIC", nullptr, M, 0x1, nullptr},
    {64, "SQL_CONVERT_REAL", nullptr, M, 0x1, nullptr},
    {65, "SQL_CONVERT_SMALLINT", nullptr, M, 0x1, nullptr},
    {66, "SQL_CONVERT_TIME", nullptr, M, 0x1, nullptr},
    {67, "SQL_CONVERT_TIMESTAMP", nullptr, M, 0x1, nullptr},
    {68, "SQL_CONVERT_TINYINT", nullptr, M, 0x1, nullptr},
    {69, "SQL_CONVERT_VARBINARY", nullptr, M, 0x1, nullptr},
    {70, "SQL_CONVERT_VARCHAR", nullptr, M, 0x1, nullptr},
    {71, "SQL_CONVERT_LONGVARBINARY", nullptr, M, 0x1, nullptr},
    {72, "SQL_TXN_ISOLATION_OPTION", nullptr, M, 0xb, nullptr},
    {73, "SQL_INTEGRITY", nullptr, T, 0, "Y"},
    {74, "SQL_CORRELATION_NAME", nullptr, U16, 2, nullptr},
    {75, "SQL_NON_NULLABLE_COLUMNS", nullptr, U16, 1, nullptr},
    {76, "SQL_DRIVER_HLIB", nullptr, P, 0, nullptr},
    {77, "SQL_DRIVER_ODBC_VER", nullptr, S, 0, nullptr},
    {78, "SQL_LOCK_TYPES", nullptr, M, 0x7, nullptr},
    {79, "SQL_POS_OPERATIONS", nullptr, S, 0, nullptr},
    {80, "SQL_POSITIONED_STATEMENTS", nullptr, M, 0x7, nullptr},
    {81, "SQL_GETDATA_EXTENSIONS", nullptr, M, 0x7, nullptr},
    {82, "SQL_BOOKMARK_PERSISTENCE", nullptr, M, 0x58, nullptr},
    {83, "SQL_STATIC_SENSITIVITY", nullptr, U32, 7, nullptr},
    {84, "SQL_FILE_USAGE", nullptr, U16, 0, nullptr},
    {85, "SQL_NULL_COLLATION", nullptr, U16, 2, nullptr},
    {86, "SQL_ALTER_TABLE", nullptr, M, 0x102b, nullptr},
    {87, "SQL_COLUMN_ALIAS", nullptr, T, 0, "Y"},
    {88, "SQL_GROUP_BY", nullptr, U16, 4, nullptr},
    {89, "SQL_KEYWORDS", nullptr, T, 0, kKeywords},
    {90, "SQL_ORDER_BY_COLUMNS_IN_SELECT", nullptr, T, 0, "Y"},
    {91, "SQL_OWNER_USAGE", "SQL_SCHEMA_USAGE", U32, 29, nullptr},
    {92, "SQL_CATALOG_USAGE", "SQL_QUALIFIER_USAGE", M, 0x1d, nullptr},
    {93, "SQL_QUOTED_IDENTIFIER_CASE", nullptr, U16, 3, nullptr},
    {94, "SQL_SPECIAL_CHARACTERS", nullptr, T, 0, ".\\"},
    {95, "SQL_SUBQUERIES", nullptr, M, 0x1f, nullptr},
    {96, "SQL_UNION", nullptr, M, 0x3, nullptr},
    {97, "SQL_MAX_COLUMNS_IN_GROUP_BY", nullptr, U16, 0, nullptr},
    {98, "SQL_MAX_COLUMNS_IN_INDEX", nullptr, U16, 0, nullptr},
    {99, "SQL_MAX_COLUMNS_IN_ORDER_BY", nullptr, U16, 0, nullptr},
    {100, "SQL_MAX_COLUMNS_IN_SELECT", nullptr, U16, 0, nullptr},
    {101, "SQL_MAX_COLUMNS_IN_TABLE", nullptr, U16, 0, nullptr},
    {102, "SQL_MAX_INDEX_SIZE", nullptr, U32, 0, nullptr},
    {103, "SQL_MAX_ROW_SIZE_INCLUDES_LONG", nullptr, T, 0, "Y"},
    {104, "SQL_MAX_ROW_SIZE", nullptr, U32, 0, nullptr},
    {105, "SQL_MAX_STATEMENT_LEN", nullptr, U32, 0, nullptr},
    {106, "SQL_MAX_TABLES_IN_SELECT", nullptr, U16, 0, nullptr},
    {107, "SQL_MAX_USER_NAME_LEN", nullptr, U16, CONNECT_LOGIN_MAX, nullptr},
    {108, "SQL_MAX_CHAR_LITERAL_LEN", nullptr, U32, 65535, nullptr},
    {109, "SQL_TIMEDATE_ADD_INTERVALS", nullptr, M, 0x17f, nullptr},
    {110, "SQL_TIMEDATE_DIFF_INTERVALS", nullptr, M, 0x17f, nullptr},
    {111, "SQL_NEED_LONG_DATA_LEN", nullptr, T, 0, "Y"},
    {112, "SQL_MAX_BINARY_LITERAL_LEN", nullptr, U32, 65535, nullptr},
    {113, "SQL_LIKE_ESCAPE_CLAUSE", nullptr, T, 0, "Y"},
    {114, "SQL_CATALOG_LOCATION", "SQL_QUALIFIER_LOCATION", U16, 1, nullptr},
    {115, "SQL_OJ_CAPABILITIES", nullptr, M, 0x77, nullptr},
    {116, "SQL_ACTIVE_ENVIRONMENTS", nullptr, U16, 0, nullptr},
    {117, "SQL_ALTER_DOMAIN", nullptr, M, 0x0, nullptr},
    {118, "SQL_SQL_CONFORMANCE", nullptr, U32, 1, nullptr},
    {119, "SQL_DATETIME_LITERALS", nullptr, M, 0x7, nullptr},
    {120, "SQL_BATCH_ROW_COUNT", nullptr, M, 0x0, nullptr},
    {121, "SQL_BATCH_SUPPORT", nullptr, M, 0x0, nullptr},
    {122, "SQL_CONVERT_WCHAR", nullptr, M, 0x0, nullptr},
    {123, "SQL_CONVERT_INTERVAL_DAY_TIME", nullptr, M, 0x0, nullptr},
    {124, "SQL_CONVERT_INTERVAL_YEAR_MONTH", nullptr, M, 0x0, nullptr},
    {125, "SQL_CONVERT_WLONGVARCHAR", nullptr, M, 0x0, nullptr},
    {126, "SQL_CONVERT_WVARCHAR", nullptr, M, 0x0, nullptr},
    {127, "SQL_CREATE_ASSERTION", nullptr, M, 0x0, nullptr},
    {128, "SQL_CREATE_CHARACTER_SET", nullptr, M, 0x0, nullptr},
    {129, "SQL_CREATE_COLLATION", nullptr, M, 0x0, nullptr},
    {130, "SQL_CREATE_DOMAIN", nullptr, U32, 0, nullptr},
    {131, "SQL_CREATE_SCHEMA", nullptr, U32, 0, nullptr},
    {132, "SQL_CREATE_TABLE", nullptr, M, 0x1367, nullptr},
    {133, "SQL_CREATE_TRANSLATION", nullptr, M, 0x0, nullptr},
    {134, "SQL_CREATE_VIEW", nullptr, M, 0x3, nullptr},
    {135, "SQL_DRIVER_HDESC", nullptr, P, 0, nullptr},
    {136, "SQL_DROP_ASSERTION", nullptr, M, 0x0, nullptr},
    {137, "SQL_DROP_CHARACTER_SET", nullptr, M, 0x0, nullptr},
    {138, "SQL_DROP_COLLATION", nullptr, M, 0x0, nullptr},
    {139, "SQL_DROP_DOMAIN", nullptr, M, 0x0, nullptr},
    {140, "SQL_DROP_SCHEMA", nullptr, M, 0x0, nullptr},
    {141, "SQL_DROP_TABLE", nullptr, M, 0x3, nullptr},
    {142, "SQL_DROP_TRANSLATION", nullptr, M, 0x0, nullptr},
    {143, "SQL_DROP_VIEW", nullptr, M, 0x3, nullptr},
    {144, "SQL_DYNAMIC_CURSOR_ATTRIBUTES1", nullptr, M, 0x0, nullptr},
    {145, "SQL_DYNAMIC_CURSOR_ATTRIBUTES2", nullptr, M, 0x0, nullptr},
    {146, "SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1", nullptr, M, 0xe001, nullptr},
    {147, "SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2", nullptr, M, 0x8883, nullptr},
    {148, "SQL_INDEX_KEYWORDS", nullptr, M, 0x0, nullptr},
    {149, "SQL_INFO_SCHEMA_VIEWS", nullptr, M, 0x418064, nullptr},
    {150, "SQL_KEYSET_CURSOR_ATTRIBUTES1", nullptr, M, 0xfffcf, nullptr},
    {151, "SQL_KEYSET_CURSOR_ATTRIBUTES2", nullptr, M, 0x88f3, nullptr},
    {152, "SQL_ODBC_INTERFACE_CONFORMANCE", nullptr, S, 0, nullptr},
    {153, "SQL_PARAM_ARRAY_ROW_COUNTS", nullptr, U32, 2, nullptr},
    {154, "SQL_PARAM_ARRAY_SELECTS", nullptr, U32, 3, nullptr},
    {155, "SQL_SQL92_DATETIME_FUNCTIONS", nullptr, M, 0x7, nullptr},
    {156, "SQL_SQL92_FOREIGN_KEY_DELETE_RULE", nullptr, M, 0x2, nullptr},
    {157, "SQL_SQL92_FOREIGN_KEY_UPDATE_RULE", nullptr, M, 0x2, nullptr},
    {158, "SQL_SQL92_GRANT", nullptr, M, 0x1ff0, nullptr},
    {159, "SQL_SQL92_NUMERIC_VALUE_FUNCTIONS", nullptr, M, 0x3f, nullptr},
    {160, "SQL_SQL92_PREDICATES", nullptr, M, 0x3fff, nullptr},
    {161, "SQL_SQL92_RELATIONAL_JOIN_OPERATORS", nullptr, M, 0x3ff, nullptr},
    {162, "SQL_SQL92_REVOKE", nullptr, M, 0x7f92, nullptr},
    {163, "SQL_SQL92_ROW_VALUE_CONSTRUCTOR", nullptr, M, 0xf, nullptr},
    {164, "SQL_SQL92_STRING_FUNCTIONS", nullptr, M, 0xef, nullptr},
    {165, "SQL_SQL92_VALUE_EXPRESSIONS", nullptr, M, 0xf, nullptr},
    {166, "SQL_STANDARD_CLI_CONFORMANCE", nullptr, M, 0x3, nullptr},
    {167, "SQL_STATIC_CURSOR_ATTRIBUTES1", nullptr, M, 0xffcf, nullptr},
    {168, "SQL_STATIC_CURSOR_ATTRIBUTES2", nullptr, M, 0x88f3, nullptr},
    {169, "SQL_AGGREGATE_FUNCTIONS", nullptr, M, 0x40, nullptr},
    {170, "SQL_DDL_INDEX", nullptr, M, 0x3, nullptr},
    {171, "SQL_DM_VER", nullptr, S, 0, nullptr},
    {172, "SQL_INSERT_STATEMENT", nullptr, M, 0x7, nullptr},
    {1002, "KORVANE_OPT_LANGUAGE", nullptr, T, 0, ""},
    {1003, "KORVANE_OPT_CODESET", nullptr, T, 0, ""},
    {1750, "SQL_DTC_TRANSITION_COST", nullptr, S, 0, nullptr},
    {10000, "SQL_XOPEN_CLI_YEAR", nullptr, T, 0, "1996"},
    {10001, "SQL_CURSOR_SENSITIVITY", nullptr, U32, 0, nullptr},
    {10002, "SQL_DESCRIBE_PARAMETER", nullptr, T, 0, "Y"},
    {10003, "SQL_CATALOG_NAME", nullptr, T, 0, "Y"},
    {10004, "SQL_COLLATION_SEQ", nullptr, T, 0, "ISO 8859-1"},
    {10005, "SQL_MAX_IDENTIFIER_LEN", nullptr, U16, 1024, nullptr},
    {10021, "SQL_ASYNC_MODE", nullptr, U32, 1, nullptr},
    {10022, "SQL_MAX_ASYNC_CONCURRENT_STATEMENTS", nullptr, U32, 0, nullptr},
};
// Checked at compile time, so a row added out of id order breaks the build instead of making
// lookups miss; getinfo_find hands this table to id_table_find.
static_assert(id_table_sorted(kInfo, &getinfo_row::id), "searched by id");
// The row count is pinned here, so adding or removing a row means updating this number too; the
// second figure counts names, which is the 184 rows plus the 8 rows that carry a name2.
static_assert(sizeof kInfo / sizeof kInfo[0] == 184, "184 ids, 192 names");

/* The id an old name stands for. */
constexpr int32_t kOjCapabilitiesOld = 65003;

/* ODBC 2 list: entry n for function id n. */
constexpr int32_t kOdbc2Count = 100;
// Ids 0 to 23 and 40 to 72 are reported as supported in the ODBC 2 answers; for example 30 gives
// false, 45 gives true, and 24 and 73 give false even though kOdbc3 marks them.
constexpr bool odbc2_supported(int32_t id) { return (id >= 0 && id <= 23) || (id >= 40 && id <= 72); }

// One entry of the ODBC 3 function list: a function id, and 1 when build_odbc3_function_bitmap
// should set its bit or 0 when the id is listed but its bit stays clear.
struct function_pair {
  uint16_t id;
  uint16_t supported;
};
// The bitmap's source; only pairs with supported 1 set a bit, so 57, 71 and 1017 stay 0. An id
// selects word id >> 4, so every id must stay below kBitmapWords * 16.
constexpr function_pair kOdbc3[] = {
    {1, 1},    {2, 1},    {3, 1},    {4, 1},    {5, 1},    {6, 1},    {7, 1},    {8, 1},    {9, 1},    {10, 1},
    {11, 1},   {12, 1},   {13, 1},   {14, 1},   {15, 1},   {16, 1},   {17, 1},   {18, 1},   {19, 1},   {20, 1},
    {21, 1},   {22, 1},   {23, 1},   {24, 1},   {40, 1},   {41, 1},   {42, 1},   {43, 1},   {44, 1},   {45, 1},
    {46, 1},   {47, 1},   {48, 1},   {49, 1},   {50, 1},   {51, 1},   {52, 1},   {53, 1},   {54, 1},   {55, 1},
    {56, 1},   {57, 0},   {58, 1},   {59, 1},   {60, 1},   {61, 1},   {62, 1},   {63, 1},   {64, 1},   {65, 1},
    {66, 1},   {67, 1},   {68, 1},   {69, 1},   {70, 1},   {71, 0},   {72, 1},   {73, 1},   {1001, 1}, {1002, 1},
    {1003, 1}, {1004, 1}, {1005, 1}, {1006, 1}, {1007, 1}, {1008, 1}, {1009, 1}, {1010, 1}, {1011, 1}, {1012, 1},
    {1014, 1}, {1016, 1}, {1017, 0}, {1018, 1}, {1019, 1}, {1020, 1}, {1021, 1},
};
// Pinned count: a pair added or removed needs this number changed as well.
static_assert(sizeof kOdbc3 / sizeof kOdbc3[0] == 77, "77 pairs");

// The bitmap's size in 16-bit words; msdrv_getfunctions copies out exactly this many.
constexpr int32_t kBitmapWords = SQL_API_ODBC3_ALL_FUNCTIONS_SIZE;
// Zero until build_odbc3_function_bitmap runs; after that it is only read, with no lock, by
// msdrv_getfunctions and odbc3_function_bitmap.
uint16_t g_bitmap[kBitmapWords];

/* What one answer writes: a number of a size, or a text. */
struct info_value {
  // A getinfo_kind; it decides whether msdrv_getinfo writes text or a number and, for a number,
  // the width put_number writes.
  int16_t kind;
  // 64 bits so that GETINFO_POINTER answers can carry a handle's address as well as the table's
  // 32-bit numbers.
  uint64_t number;
  const char* text;
  // The default -1 lets msdrv_getinfo measure the text with strlen; only SQL_DATA_SOURCE_NAME sets
  // an explicit cut length.
  int32_t length = -1; /* of the text; -1: up to its NUL */
};

// Gives 1 when the connection's odbc_level is below 2; several computed answers and the ODBC 2
// function list then report less.
int32_t odbc_level_below_2(const msdrv_dbc* dbc) { return dbc->odbc_level < 2; }

const char* attr_text(const msdrv_dbc* dbc, int32_t key) {
  // A missing attribute becomes "" rather than NULL, so callers can index [0] or call strlen
  // without a check.
  const char* v = conn_attrs_get_value(dbc->attrs, key);
  return v ? v : "";
}

/* The last component of the driver module's path. */
const char* module_name() {
  const char* p = drv_module_path();
  // For example "a/b/drv.so" gives "drv.so"; a path with no '/' is returned whole, and before
  // drv_set_instance has run the path is empty, so the name is "".
  const char* slash = strrchr(p, '/');
  return slash ? slash + 1 : p;
}

/* The value of a computed id; text buffers live in scratch (64 bytes) or the connection. */
info_value special_value(msdrv_dbc* dbc, int32_t id, char* scratch) {
  // The default is the empty string, so a row marked special that the switch does not handle
  // answers "" as text.
  info_value v = {GETINFO_STRING, 0, "", -1};
  const int32_t low = odbc_level_below_2(dbc);
  switch (id) {
    case SQL_DATA_SOURCE_NAME: {
      /* At most 255 bytes, cut at a character. */
      const char* dsn = attr_text(dbc, MSDRV_KEY_DSN);
      v.text = dsn;
      // The cut length travels in v.length so that msdrv_getinfo uses it instead of strlen; a
      // 300-byte name answers at most 255 bytes.
      v.length = msdrv_utf8_cut(dsn, static_cast<int32_t>(strlen(dsn)), 255);
      break;
    }
    case SQL_DRIVER_HDBC:
      // Handles are answered as pointer-sized numbers, which put_number writes as sizeof(SQLULEN)
      // bytes.
      v = {P, reinterpret_cast<uintptr_t>(dbc), nullptr, -1};
      break;
    case SQL_DRIVER_HENV:
      v = {P, reinterpret_cast<uintptr_t>(dbc->env), nullptr, -1};
      break;
    case SQL_DRIVER_NAME:
      v.text = module_name();
      break;
    case SQL_DRIVER_VER:
      // The text is formatted into the caller's 64-byte scratch, which must stay alive until
      // msdrv_getinfo has copied the answer out.
      v.text = msdrv_verstr(scratch, 1);
      break;
    case SQL_FETCH_DIRECTION:
      // The answer depends on the connection's level, through low.
      v = {U32, low ? 1u : 191u, nullptr, -1};
      break;
    case SQL_ODBC_API_CONFORMANCE:
      v = {U16, low ? 1u : 2u, nullptr, -1};
      break;
    case SQL_ODBC_VER:
    case SQL_DRIVER_ODBC_VER:
      // Formatted into a buffer owned by the connection, not into scratch; "%02d.%02d" with 3 and
      // 51 gives "03.51", and both ids answer the same text.
      msfmt_buffer(dbc->odbc_version_text, sizeof dbc->odbc_version_text, "%02d.%02d", 3, 51);
      v.text = dbc->odbc_version_text;
      break;
    case SQL_SERVER_NAME:
      v.text = attr_text(dbc, MSDRV_KEY_SERVER);
      break;
    case SQL_DATABASE_NAME:
      // Answers whatever catalog text the connection currently holds; the pointer stays valid only
      // while that buffer is unchanged.
      v.text = dbc->current_catalog;
      break;
    case SQL_DBMS_VER:
      v.text = dbc->server_version_text;
      break;
    case SQL_IDENTIFIER_QUOTE_CHAR:
      // A double quote only when the connection is connected and the quoted-identifier attribute
      // starts with '1'; otherwise, before connecting for instance, a single space.
      v.text = dbc->connected && attr_text(dbc, MSDRV_KEY_QUOTED_IDENTIFIER)[0] == '1' ? "\"" : " ";
      break;
    case SQL_USER_NAME:
      v.text = attr_text(dbc, MSDRV_KEY_UID);
      break;
    case SQL_POS_OPERATIONS:
      v = {U32, low ? 0u : 31u, nullptr, -1};
      break;
    case SQL_ODBC_INTERFACE_CONFORMANCE:
      v = {U32, low ? 2u : 3u, nullptr, -1};
      break;
    case SQL_DM_VER:
      // The same formatter as SQL_DRIVER_VER, but fed the connection's comm_version instead of 1.
      v.text = msdrv_verstr(scratch, dbc->comm_version);
      break;
    case SQL_DTC_TRANSITION_COST:
      MSDRV_TRACE(dbc, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "SQL_DTC_TRANSITION_COST\n");
      // Asking for this id has a side effect: on an environment that is not static it clears
      // pooling_in_use before answering 0.
      if (dbc->env && !dbc->env->is_static) msdrv_shared_set(dbc->env->pooling_in_use, 0u);
      v = {U32, 0, nullptr, -1};
      break;
    default:
      break;
  }
  return v;
}

/* Narrow text: cut to the buffer with 01004; the length out is always the whole length. */
SQLRETURN put_narrow(msdrv_dbc* dbc, const char* text, int32_t n, void* value, int32_t buflen, SQLSMALLINT* lenout) {
  // A negative length other than SQL_NTS is refused with HY090 before anything is written or
  // measured.
  if (buflen < 0 && buflen != SQL_NTS) return post(dbc, SQL_ERROR, MSDRV_E_HY090);
  /* SQL_NTS says nothing about the buffer's size: nothing is written. */
  const int32_t room = buflen < 0 ? 0 : buflen;
  SQLRETURN rc = SQL_SUCCESS;
  int32_t copy = n;
  // The text needs n bytes plus its terminator. For example, n 10 with buflen 8 gives room 8:
  // 01004 is posted, copy is cut to at most 7 bytes, the NUL goes at copy, and lenout still
  // reports 10.
  if (n + 1 > room) {
    rc = post(dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_01004);
    copy = room > 0 ? msdrv_utf8_cut(text, n, room - 1) : 0;
  }
  // Nothing is written when value is null or room is 0, although 01004 may already have been
  // posted above.
  if (value && room >= 1) {
    memcpy(value, text, static_cast<size_t>(copy));
    static_cast<char*>(value)[copy] = 0;
  }
  // lenout is 16 bits, so a longer text reports INT16_MAX rather than wrapping.
  if (lenout) *lenout = static_cast<SQLSMALLINT>(n > INT16_MAX ? INT16_MAX : n);
  return rc;
}

/* UTF-16 text: buflen bytes hold buflen / 2 units with the terminator; the length out is the
 * whole text's in bytes. */
SQLRETURN put_wide(msdrv_dbc* dbc, const char* text, int32_t n, void* value, int32_t buflen, SQLSMALLINT* lenout) {
  if (buflen < 0 && buflen != SQL_NTS) return post(dbc, SQL_ERROR, MSDRV_E_HY090);
  const int32_t units_room = buflen < 0 ? 0 : buflen / 2;
  // Passing n + 1 with no output counts the UTF-16 units of the text and its NUL; a count below 1
  // means the conversion failed, and HY000 is returned.
  int32_t units = mshdl_utf8_to_wchar(text, n + 1, nullptr, 0);
  if (units < 1) return post(dbc, SQL_ERROR, MSDRV_E_HY000);
  units -= 1;
  SQLRETURN rc = SQL_SUCCESS;
  // With room, the conversion call fills the buffer and its result becomes the return code; this
  // branch posts no 01004 of its own, so any truncation report comes from mshdl_cvtUTF8ToWchar.
  if (value && units_room >= 1) {
    int32_t ignored = 0;
    rc = mshdl_cvtUTF8ToWchar(MSDRV_HDBC, dbc, text, n + 1, static_cast<char16_t*>(value), units_room, &ignored);
    if (rc == SQL_ERROR) return rc;
  } else if (units + 1 > units_room) {
    rc = post(dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_01004);
  }
  // Units of the whole text, excluding the terminator, in bytes; for example "Y" is one unit and
  // reports 2.
  const int32_t bytes = units * 2;
  if (lenout) *lenout = static_cast<SQLSMALLINT>(bytes > INT16_MAX ? INT16_MAX : bytes);
  return rc;
}

SQLRETURN put_number(msdrv_dbc* dbc, const info_value& v, void* value, SQLSMALLINT* lenout) {
  // The width follows the kind: 2 bytes for U16, sizeof(SQLULEN) for POINTER, and 4 for U32, MASK
  // and any other kind. The caller's buffer length is never checked, so value must hold size
  // bytes.
  int32_t size = 4;
  if (v.kind == GETINFO_U16)
    size = 2;
  else if (v.kind == GETINFO_POINTER)
    size = static_cast<int32_t>(sizeof(SQLULEN));
  // With no buffer, the width is still reported and the answer is SQL_SUCCESS_WITH_INFO with 01004
  // rather than an error.
  if (!value) {
    if (lenout) *lenout = static_cast<SQLSMALLINT>(size);
    return post(dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_01004);
  }
  // Each case copies from a local of the exact width, which truncates number to that width and
  // makes no alignment assumption about value.
  if (size == 2) {
    const uint16_t u = static_cast<uint16_t>(v.number);
    memcpy(value, &u, sizeof u);
  } else if (v.kind == GETINFO_POINTER) {
    const SQLULEN u = static_cast<SQLULEN>(v.number);
    memcpy(value, &u, sizeof u);
  } else {
    const uint32_t u = static_cast<uint32_t>(v.number);
    memcpy(value, &u, sizeof u);
  }
  if (lenout) *lenout = static_cast<SQLSMALLINT>(size);
  return SQL_SUCCESS;
}

}  // namespace

const getinfo_row* getinfo_table(int32_t* count) {
  // count may be null when only the table pointer is wanted.
  if (count) *count = static_cast<int32_t>(sizeof kInfo / sizeof kInfo[0]);
  return kInfo;
}

// Null for an id that has no row.
const getinfo_row* getinfo_find(int32_t id) { return id_table_find(kInfo, id); }

const char* msdrv_info_name(int32_t id) {
  const getinfo_row* r = getinfo_find(id);
  // Reports the row's first name, never name2.
  return r ? r->name : "UNKNOWN(ERROR)";
}

#if KVN_DRIVER_TRACE
// Exists only in trace builds, as a second name for msdrv_info_name.
const char* msdrv_get_info_name(int32_t id) { return msdrv_info_name(id); }
#endif

// Maps the old id, finds the row, lets special_value compute it if needed, then writes it as text
// (narrow or UTF-16) or as a number; an unknown id is HY096.
SQLRETURN msdrv_getinfo(msdrv_dbc* dbc, int32_t id, void* value, int32_t buflen, SQLSMALLINT* lenout, int32_t wide) {
  msdrv_trace_scope trace(dbc, "msdrv_getinfo");
  // The table carries only the current id, so 65003 is renamed before the lookup; otherwise it
  // would fail with HY096.
  if (id == kOjCapabilitiesOld) id = SQL_OJ_CAPABILITIES;
  const getinfo_row* row = getinfo_find(id);
  if (!row) return trace.exit(post(dbc, SQL_ERROR, MSDRV_E_HY096));
  // Any computed text may point into this buffer, which lasts until return, after the put
  // functions have copied it out.
  char scratch[64];
  // A table row is used as it stands, with number widened to 64 bits and its text measured by
  // strlen.
  info_value v = {row->kind, row->number, row->text, -1};
  if (row->kind == GETINFO_SPECIAL) v = special_value(dbc, id, scratch);
  SQLRETURN rc;
  if (v.kind == GETINFO_STRING) {
    // Uses the cut length when special_value set one; otherwise the text's length up to its NUL.
    const int32_t n = v.length >= 0 ? v.length : static_cast<int32_t>(strlen(v.text));
    MSDRV_TRACE(dbc, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "INFO_STRING:%s\n", v.text);
    rc = wide ? put_wide(dbc, v.text, n, value, buflen, lenout) : put_narrow(dbc, v.text, n, value, buflen, lenout);
  } else {
    MSDRV_TRACE(dbc, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "INFO_UINT_VAL:%llu\n",
                static_cast<unsigned long long>(v.number));
    rc = put_number(dbc, v, value, lenout);
  }
  return trace.exit(rc);
}

void build_odbc3_function_bitmap(void) {
  // Built in a local and copied in one step, so g_bitmap goes straight from all zeros to complete.
  // For example, id 1005 sets word 62 (1005 >> 4), bit 13 (1005 & 15).
  uint16_t words[kBitmapWords] = {};
  for (const function_pair& p : kOdbc3)
    if (p.supported) words[p.id >> 4] = static_cast<uint16_t>(words[p.id >> 4] | (1u << (p.id & 0xf)));
  memcpy(g_bitmap, words, sizeof words);
}

// Points at the process-wide words; they read as zeros until the bitmap is built.
const uint16_t* odbc3_function_bitmap(void) { return g_bitmap; }

SQLRETURN msdrv_getfunctions(msdrv_dbc* dbc, int32_t id, SQLUSMALLINT* supported) {
  msdrv_trace_scope trace(dbc, "msdrv_getfunctions");
  SQLRETURN rc = SQL_SUCCESS;
  // A null output pointer is answered SQL_ERROR with 01000 posted, and nothing is written.
  if (!supported) {
    rc = post(dbc, SQL_ERROR, MSDRV_E_01000);
  } else if (id == SQL_API_ALL_FUNCTIONS) {
    MSDRV_TRACE(dbc, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "fFunction:SQL_API_ALL_FUNCTIONS\n");
    const int32_t low = odbc_level_below_2(dbc);
    // Fills kOdbc2Count entries, so the caller's array must hold 100 of them. Below level 2, ids
    // 55 to 71 are cleared; for example id 60 is 1 at level 2 and 0 below it.
    for (int32_t i = 0; i < kOdbc2Count; i++)
      supported[i] = static_cast<SQLUSMALLINT>(odbc2_supported(i) && !(low && i >= 55 && i <= 71));
  } else if (id == SQL_API_ODBC3_ALL_FUNCTIONS) {
    MSDRV_TRACE(dbc, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "fFunction:SQL_API_ODBC3_ALL_FUNCTIONS %d\n",
                static_cast<int32_t>(sizeof g_bitmap));
    // Copies all kBitmapWords words, so the caller's array must be that long; before the bitmap is
    // built the copy is all zeros.
    memcpy(supported, g_bitmap, sizeof g_bitmap);
  } else if (id >= 1 && id <= 249) {
    MSDRV_TRACE(dbc, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "fFunction=%d\n", id);
    *supported = static_cast<SQLUSMALLINT>(id < kOdbc2Count && odbc2_supported(id));
  } else {
    // Reached for 0, negative ids and anything above 249 other than the two all-functions ids.
    rc = post(dbc, SQL_ERROR, MSDRV_E_HY095);
  }
  return trace.exit(rc);
}
