/* The column plan of a result: what reading each column takes, decided once instead of per
 * value. For bound columns: the server type codes, the C type, the element stride, the
 * room, the long flag, the length limit and the converter; for SQLGetData: each column's
 * server description and what the last C type asked for resolved to. The plan lives with
 * the result's fetch cache (a new result starts without one); its bound part is checked
 * against the descriptors' stamps once per fetch and made again only when one moved. Used
 * by fetch.cpp and getdata.cpp. */
#pragma once

#include "fetch_cache.h"

enum colplan_action : int32_t {
  COLPLAN_SKIP = 0,    /* not bound */
  COLPLAN_COPY = 1,    /* copied */
  COLPLAN_NO_TYPE = 2, /* no description of the column: its lookup posts why */
  COLPLAN_REFUSED = 3, /* no conversion to the C type: 07006 */
};

/* The application's buffers a bound column's copy writes through, as the plan found them. */
struct colplan_key {
  void* data_ptr;
  SQLLEN* indicator_ptr;
  SQLLEN* octet_length_ptr;
};

struct colplan_bound {
  colplan_key key;
  int32_t action;
  int32_t code, sqltype;
  int32_t scale;       /* the IRD's */
  int32_t ctype;       /* the C type written */
  int32_t cache_ctype; /* asked of the cache: wide text is read narrow */
  int32_t stride;      /* of a column-wise array element */
  int32_t room;        /* the buffer length */
  int32_t limit;       /* SQL_ATTR_MAX_LENGTH as it applies, 0 none */
  int32_t max;         /* bytes asked of the cache */
  int32_t is_long;
  int32_t direct; /* read straight from the record (fmc_text_at) */
  int32_t route;  /* cvt_route */
  int32_t app_precision, app_scale;
};

/* SQLGetData's view of a result column. */
struct colplan_column {
  int32_t known; /* described; 0 until first asked */
  uint32_t sv_code, sv_par1;
  int32_t code, sqltype, par1, scale;
  int32_t direct;
  int32_t asked;   /* the C type last asked for (never SQL_ARD_TYPE), 0 none */
  int32_t ctype;   /* what it resolved to */
  int32_t allowed; /* conversion allowed */
  int32_t route;
};

struct colplan {
  /* What the bound part was made from. */
  const msdrv_desc* ard;
  const msdrv_desc* described; /* the descriptor the columns' server types come from */
  const msdrv_desc* ird;
  int32_t ard_count, bind_type, described_count, ird_count, max_length, version, translating;
  uint32_t ard_stamp, described_stamp, ird_stamp; /* the three descriptors' stamps (desc_changed) */
  int32_t bound_valid;                            /* the bound part was made */
  int32_t bound_cap;                              /* entries the bound part holds */
  int32_t columns;                                /* entries of the SQLGetData part */
  const msdrv_desc* gd_described;
  /* colplan_column[columns] then colplan_bound[bound_cap] follow. */
};

static inline colplan_column* colplan_columns(colplan* p) { return reinterpret_cast<colplan_column*>(p + 1); }
static inline colplan_bound* colplan_bounds(colplan* p) {
  return reinterpret_cast<colplan_bound*>(colplan_columns(p) + p->columns);
}

/* The plan of the bound columns for the bindings as they are now, made or renewed when
 * they changed. NULL when the statement has no fetch cache, or without memory (HY001
 * posted). */
colplan* colplan_for_bindings(msdrv_stmt* stmt);
/* Whether p was made for the bindings and descriptors as they are now (what
 * colplan_for_bindings checks): the debug assertion of the copy that reads it. */
#ifndef NDEBUG
bool colplan_bound_is_current(const msdrv_stmt* stmt, const colplan* p);
#endif
/* SQLGetData's plan of a result column (1-based) asked for as ctype (not SQL_ARD_TYPE),
 * or NULL when it has none (the caller takes the general path, which posts any error). */
const colplan_column* colplan_for_getdata(msdrv_stmt* stmt, int32_t column, int32_t ctype);
