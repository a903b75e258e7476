/* SQLGetInfo and SQLGetFunctions: the information table, the function lists and the
 * process-wide ODBC 3 function bitmap. Used by the info entries; the driver's start builds
 * the bitmap (getinfo_bitmap.h). */
#pragma once

#include "getinfo_bitmap.h"
#include "records.h"

/* Kinds of an information row. */
enum getinfo_kind : int16_t {
  GETINFO_STRING = 0,
  GETINFO_U16 = 2,
  GETINFO_MASK = 3,
  GETINFO_U32 = 5,
  GETINFO_POINTER = 9,   /* a handle or SQLULEN: sizeof(SQLULEN) bytes */
  GETINFO_SPECIAL = 100, /* computed from the connection */
};

struct getinfo_row {
  int32_t id;
  const char* name;
  const char* name2; /* the id's other name (ODBC 2 or 3), or NULL */
  int16_t kind;
  uint32_t number;
  const char* text;
};

/* The table, sorted by id, and its row count. */
const getinfo_row* getinfo_table(int32_t* count);
/* The row of an id, or NULL. */
const getinfo_row* getinfo_find(int32_t id);
/* The trace name of an id, "UNKNOWN(ERROR)" for one not in the table. */
const char* msdrv_info_name(int32_t id);
#if KVN_DRIVER_TRACE
/* The same under the name the trace's callers look it up by. */
const char* msdrv_get_info_name(int32_t id);
#endif

/* Length out is 16 bits as SQLGetInfo has it; wide 1 answers strings in UTF-16. */
SQLRETURN msdrv_getinfo(msdrv_dbc* dbc, int32_t id, void* value, int32_t buflen, SQLSMALLINT* lenout, int32_t wide);
SQLRETURN msdrv_getfunctions(msdrv_dbc* dbc, int32_t id, SQLUSMALLINT* supported);

/* The SQL_API_ODBC3_ALL_FUNCTIONS bitmap: getinfo_bitmap.h. */
