/* The descriptor record and its records: what a statement's four descriptors and the
 * application's explicit descriptors hold. records.h includes it, so every core sees the
 * same layout; the functions on it are in desc.h. Under records.h: the other handle
 * records it points to are only declared here. */
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <stdint.h>

#include "kvn/mstask.h"
#include "kvn/msthread.h"

#include "slots_base.h"

struct msdrv_diag_area;
struct msdrv_dbc;
struct msdrv_stmt;

/* One record: a result column (IRD, ARD) or a parameter (IPD, APD), record n at index n - 1.
 * Lengths and the pointer targets are of the widths ODBC gives them (SQLLEN, SQLULEN). */
struct msdrv_desc_rec {
  int32_t position; /* the record's number; another value marks a missing record */
  int32_t auto_unique;
  char name[40];         /* SQL_DESC_NAME, label and base column name */
  char* base_table_name; /* pooled */
  int32_t case_sensitive;
  char* catalog_name; /* pooled */
  int16_t concise_type;
  void* data_ptr;
  int32_t desc_putcount;
  int16_t datetime_interval_code;
  int32_t datetime_interval_precision;
  SQLLEN display_size;
  int16_t fixed_prec_scale;
  SQLLEN* indicator_ptr;
  SQLULEN length;
  const char* local_type_name; /* constant names of the server type table */
  int16_t nullable;
  int32_t radix;
  SQLLEN octet_length;
  SQLLEN* octet_length_ptr;
  int16_t parameter_type;
  int16_t precision, scale, searchable;
  char* table_name; /* pooled */
  int16_t type;
  const char* type_name;
  int16_t unnamed, is_unsigned, updatable;
  uint32_t desc_need_data;
  /* The server's description: type code, its two parameters, the server size and the
   * server's zero-size value. */
  uint32_t sv_code, sv_par1, sv_par2, sv_size, sv_zsize;
};

struct msdrv_desc {
  uint32_t tag;
  uint32_t pins;
  uint32_t is_static;
  int32_t last_rc; /* laststatus */
  msdrv_diag_area* diag;
  msdrv_dbc* dbc;
  msdrv_stmt* stmt;       /* the statement served; NULL for an explicit one set on none */
  msdrv_desc* linked;     /* explicit ARD or APD: the statement's IRD or IPD */
  int32_t desc_desc_type; /* MSDRV_DESC_IRD..APD; 0 for an explicit one set on none */
  int32_t stmt_action;    /* the action the records were made for; -1 none */
  int32_t modified;       /* set by SQLSetDescRec and SQLCopyDesc */
  uint32_t stamp;         /* new on every change of the records or the count (desc_changed) */
  char schema[32];
  uint16_t desc_alloc_type;           /* SQL_DESC_ALLOC_AUTO or SQL_DESC_ALLOC_USER */
  SQLULEN desc_array_size;            /* SQL_DESC_ARRAY_SIZE as set */
  SQLULEN desc_array_alloc;           /* entries of the two per-row arrays (never below the size) */
  uint16_t* desc_in_array_status_ptr; /* the driver's row status per row */
  SQLUSMALLINT* desc_us_array_status_ptr;
  SQLLEN* desc_bind_offset_ptr;
  int32_t desc_bind_type;
  int32_t desc_count;
  int32_t desc_count_by_user;
  uint32_t* desc_bookmark_ptr; /* bookmark of each row of the rowset */
  int32_t desc_in_rows_processed;
  SQLULEN* desc_us_rows_processed_ptr;
  msdrv_desc_rec* desc_record;
  int32_t desc_nrec_alloc; /* records the array holds (desc_count or more) */
  uint32_t desc_npool_item, desc_npool_max;
  char** desc_pool;
  mstask_rec* task;
  mshdl_slot slots[1];
  msthread_mutex mutex;
  msdrv_desc* next_explicit; /* the connection's list of explicit descriptors */
};
