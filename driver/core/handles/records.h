/* The handle records every layer of the driver shares: type tags and defaults, the
 * environment, connection, statement and descriptor records (the connection's extension in
 * conn_ext.h, the descriptor in desc_record.h) with their diagnostic areas, what any layer
 * asks of a handle, the static fallback records, the live-handle set and the task count.
 * The ground floor of the driver; the layer's other headers each declare one module. */
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdarg.h>
#include <stddef.h>
#include <stdint.h>
#include <string.h>

#include <atomic>

#include "kvn/base.h"
#include "kvn/mscstrans.h"
#include "kvn/msnlsmsg.h"
#include "kvn/mstask.h"
#include "kvn/msthread.h"

#include "conn_ext.h"
#include "desc_record.h"
#include "diag_codes.h"
#include "slots_base.h"
#include "svcodes.h"

#ifndef KVN_DRIVER_TRACE
#define KVN_DRIVER_TRACE 1
#endif

/* ------------------------------------------------------------------ handle model */

/* Type tags, the first 32-bit word of every handle record; the second is its pin word. */
constexpr uint32_t MSDRV_TAG_ENV = 0x1001;
constexpr uint32_t MSDRV_TAG_DBC = 0x1002;
constexpr uint32_t MSDRV_TAG_STMT = 0x1003;
constexpr uint32_t MSDRV_TAG_DESC = 0x1004;

/* Defaults, each defined once: the ODBC version and level a connection reports before its
 * data source says otherwise, the network server name, the port of a data source without
 * one and the fetch cache's size (as the key table's texts and, where code needs them, as
 * numbers). */
constexpr char MSDRV_DEFAULT_ODBC_VERSION[] = "03.51";
constexpr char MSDRV_DEFAULT_ODBC_LEVEL_TEXT[] = "2";
constexpr char MSDRV_DEFAULT_NETSERVER[] = "kvntolk";
constexpr char MSDRV_DEFAULT_PORT_TEXT[] = "6322";
constexpr char MSDRV_DEFAULT_CACHE_SIZE_TEXT[] = "65536";
constexpr int32_t msdrv_digits_value(const char* s, int32_t v = 0) {
  return *s ? msdrv_digits_value(s + 1, v * 10 + (*s - '0')) : v;
}
constexpr int32_t MSDRV_DEFAULT_PORT = msdrv_digits_value(MSDRV_DEFAULT_PORT_TEXT);
constexpr int32_t MSDRV_DEFAULT_ODBC_LEVEL = msdrv_digits_value(MSDRV_DEFAULT_ODBC_LEVEL_TEXT);
constexpr int32_t MSDRV_DEFAULT_CACHE_SIZE = msdrv_digits_value(MSDRV_DEFAULT_CACHE_SIZE_TEXT);
/* The isolation level a connection asks for until the application sets one. */
constexpr int32_t MSDRV_DEFAULT_TXN_ISOLATION = SQL_TXN_SERIALIZABLE;

/* Trace levels: a line is written when the connection's level is at least the line's. */
enum msdrv_trace_lvl : int32_t {
  MSDRV_TRACE_OFF = 0,
  MSDRV_TRACE_CALLS = 1,  /* exported functions: entry, arguments, exit */
  MSDRV_TRACE_FUNCS = 2,  /* driver functions and handle locks */
  MSDRV_TRACE_STEPS = 3,  /* internal steps */
  MSDRV_TRACE_VALUES = 4, /* each row and value moved; above the levels the dialogs offer */
};

/* Handle type numbers of SQLAllocHandle. */
constexpr int32_t MSDRV_HENV = SQL_HANDLE_ENV;
constexpr int32_t MSDRV_HDBC = SQL_HANDLE_DBC;
constexpr int32_t MSDRV_HSTMT = SQL_HANDLE_STMT;
constexpr int32_t MSDRV_HDESC = SQL_HANDLE_DESC;

struct msdrv_diag_rec {
  msdrv_errindex error_index;
  char class_origin[9];
  int32_t column;
  char connection_name[24];
  int32_t translate;
  char* text; /* heap, or NULL */
  int32_t native;
  int32_t row;
  char server_name[28];
  char sqlstate[6];
  char subclass_origin[9];
};

struct msdrv_diag_area {
  uint32_t is_static;
  uint32_t read_counter; /* records already returned by SQLError */
  int32_t odbc_version;  /* picks the SQLSTATE table */
  int32_t cursor_row_count;
  char dynfunc[36];
  int32_t dynfunc_code;
  uint32_t count;
  uint16_t retcode;
  int32_t row_count;
  msdrv_diag_rec* recs;
  uint32_t capacity; /* records the array has room for: it grows by doubling */
};

struct msdrv_dbc;
struct msdrv_stmt;
struct msdrv_desc;

/* What a connection's data source sets for its statements, kept current by the connection
 * layer whenever its attribute set changes (dsn_attrs.cpp), so that statements read it from
 * the record: the MaxRows and QueryTimeout limits (0 unset, never negative) and the fetch
 * cache size in bytes (below 1: unset, or not a positive number). */
struct msdrv_stmt_defaults {
  int32_t max_rows;
  int32_t query_timeout;
  int64_t cache_size;
};

struct msdrv_env {
  uint32_t tag;
  uint32_t pins; /* calls in progress and the claim: see msdrv_pin */
  uint32_t is_static;
  uint32_t open_count;
  uint32_t pooling_in_use; /* 1: connection pooling is on (SQL_ATTR_CONNECTION_POOLING not SQL_CP_OFF) */
  int32_t pooling;
  int32_t cp_match;
  int32_t odbc_version;
  int32_t output_nts;
  int32_t last_rc;
  mscstrans_trans trans; /* the identity at allocation; sizes the records' text buffers */
  msdrv_diag_area* diag;
  msdrv_dbc* first_dbc;
  mstask_rec* task; /* NULL in the static fallback */
  mshdl_slot slots[2];
  msthread_mutex mutex;
  msthread_mutex list_mutex; /* guards the connection list */
};

struct msdrv_dbc {
  uint32_t tag;
  uint32_t pins;
  uint32_t is_static;
  uint32_t init_conn_marker;
  msdrv_diag_area* diag;
  msdrv_env* env;
  msdrv_stmt* first_stmt;
  msdrv_desc* first_desc;        /* explicit descriptors, under the statement-list mutex */
  struct msdrv_request* session; /* the server session (svreq.h); NULL while not connected */
  uint32_t translating, local_mode, connected, last_status, last_exec_state;
  uint16_t comm_version, server_word2;
  uint32_t cursor_serial; /* the number the last generated cursor name took */
  int32_t odbc_level;
  char odbc_version_text[30];
  char server_version_text[30];
  char odbcini_path[1024];
  int32_t odbcini_file_flag;
  msdrv_conn_attrs* attrs;           /* the data source attribute set (dsn_config.h) */
  msdrv_conn_ext ext;                /* connection attributes without a field above */
  msdrv_stmt_defaults stmt_defaults; /* mirrors attrs: what statements take from the data source */
  char current_catalog[1024];
  char current_catalog2[1024];
  int32_t access_mode, async_enable, auto_ipd, autocommit, metadata_id, odbc_cursors, packet_size, quiet_mode,
      translate_option;
  mscstrans_trans trans;       /* the connection's codeset translation */
  mscstrans_strbuf ring[512];  /* reply strings converted for the application */
  mscstrans_strbuf ring_extra; /* the request side: the string being appended */
  int32_t ring_index;          /* the ring buffer used last */
  int32_t txn_isolation, txn_open, txn_ended;
  uint32_t txn_lost; /* transactions the server rolled back by itself, as its replies told
                        (svreq_follow_transaction); read by statements without the connection's
                        lock: msdrv_txn_lost */
  char last_server_message[256];
  msnlsmsg_client* msg_client;
  mshdl_slot slots[3];
  char* trace_file;                 /* heap; NULL when tracing is off */
  int32_t trace_level, trace_depth; /* the level: msdrv_trace_lvl, or any number above */
  msdrv_dbc* next;
  mstask_rec* task;
  int32_t last_rc;
  msthread_mutex mutex;
  msthread_mutex list_mutex; /* guards the statement list */
};

/* The statement record's parts, each owned by one module of the statement layer (the folders
 * under core/statement); the handle's own fields stay in msdrv_stmt itself. */

/* The fetch cache (statement/cache/fetch_cache.h); only the cache code looks inside. */
struct fmc_cache;

/* The statement's states, named in stmt_state.h (core/statement/state, the bottom of the
 * statement layer): the record holds them by their widths alone, so only the statement layer
 * and those above it name their values. */
enum class msdrv_exec_state : int32_t;
enum class msfetch_kind : int32_t;
enum class msdrv_result_kind : int32_t;
enum class mspos_dae_kind : int32_t;

/* Prepare and execute: exec/ (catalog/ for the results it builds locally). */
struct msdrv_stmt_exec {
  char* sql_text;
  int32_t direct;
  msdrv_result_kind last_action;
  int32_t action;
  int32_t updatable;
  msdrv_exec_state state;
  int32_t proc_result;
  char stmt_name[32];
  int32_t server_id; /* the server's statement id, or MSDRV_SERVER_ID_* (msdrv_has_server_stmt) */
  int32_t param_count;
  uint8_t* literal_buf;
  uint32_t literal_size;
  int32_t input_param_count; /* markers the server describes as input or input/output */
  int32_t canceled, lock_flag;
  int32_t row_count;                   /* rows the last execution changed; SQLRowCount */
  int32_t pos_counted;                 /* row_count is the last positioned or bulk operation's */
  struct msdrv_param_desc* param_desc; /* the server's description of each marker */
  /* A parameter set in progress: the next row, and the counts of the rows done. */
  int32_t set_row, set_failed, set_info, set_done;
  int64_t set_total; /* rows changed by the set's rows: many rows may add past 32 bits */
};

/* Parameters waiting for data at execution: exec/dataexec.cpp (position/cancel.cpp ends it). */
struct msdrv_stmt_dae {
  int32_t need_data;
  int32_t param; /* parameter waiting for data at execution, 0 none */
  int32_t put_count, null_sent;
  /* The start of a character a piece ended inside (a high surrogate, or UTF-8 bytes under a
   * translation): sent in front of the next piece. */
  uint8_t carry[4];
  int32_t carry_len;
};

enum msdrv_cursor_state : int32_t {
  MSDRV_CURSOR_CLOSED = 0,
  MSDRV_CURSOR_SERVER = 1, /* open on a server result */
  MSDRV_CURSOR_LOCAL = 2,  /* open on a result the driver built (catalog, type info, procedure outputs) */
};

/* The cursor's name and state: opened where a result starts, closed by stmt.cpp and cancel. */
struct msdrv_stmt_cursor {
  char name[36];
  msdrv_cursor_state state;
  uint32_t txn_lost; /* the connection's txn_lost when a server cursor opened */
};

/* The result and the place in it: fetch/ (exec/ describes the result when it opens). */
struct msdrv_stmt_fetch {
  msfetch_kind last_kind;
  int32_t last_orientation, last_result;
  int32_t bulk_text, result_cols;
  fmc_cache* cache;
  int32_t current_row;  /* result row number of the rowset's first row; 0 before the first */
  int32_t result_rows;  /* rows of the result once the server knows them, else 0 */
  void* getdata_states; /* per-column SQLGetData read states, NULL when none */
  int32_t rows_processed;
  int32_t rowset; /* rows a rowset of the last fetch function holds (its own size); 0 none */
  /* SQLExtendedFetch's own arrays: written during its call (ext_call) and, the status array,
   * by positioned operations on its rowset until the cursor closes. They never replace the
   * statement's row status and rows-fetched attributes, which stay the application's. */
  SQLUSMALLINT* ext_status;
  SQLULEN* ext_rows;
  int32_t ext_call;
  /* Set by SQLCancel before it waits for the statement's call, read by a running fetch
   * between its requests (msdrv_shared_get): the fetch stops with HY008. */
  int32_t cancel_asked;
};

/* Column binding beside the ARD (the bookmark column, the highest bound): desc/bind.cpp. */
struct msdrv_stmt_bind {
  int32_t highest_col;
  void* bookmark_target; /* column 0 bound by SQLBindCol */
  SQLLEN* bookmark_indicator;
  SQLLEN bookmark_buflen;
  int32_t bookmark_ctype;
};

/* A value put by SQLPutData for one bound column of one row. */
struct msdrv_pos_piece {
  int32_t row, column;
  int32_t is_null;
  uint8_t* data; /* the application's bytes, in its C type */
  int32_t length, capacity;
};

/* The operation that returned SQL_NEED_DATA, and what was put for it so far. */
struct msdrv_pos_dae {
  mspos_dae_kind kind;
  int32_t operation; /* SQL_UPDATE or SQL_ADD; SQL_ADD or SQL_UPDATE_BY_BOOKMARK for bulk */
  int32_t row;       /* SQLSetPos row (0: the rowset) */
  int32_t lock;
  int32_t cur_row, cur_column; /* the value SQLPutData adds to; 0 none */
  int32_t resuming;            /* SQLParamData is running the operation again */
  int32_t count, capacity;
  msdrv_pos_piece* pieces;
};

/* Positioned and bulk operations: position/ (setpos*, bulk, cancel). */
struct msdrv_stmt_pos {
  int32_t pending;
  int32_t row; /* rowset row SQLSetPos made current (1-based), while active */
  int32_t active;
  int32_t lock;              /* lock type of the last SQLSetPos */
  struct msdrv_pos_dae* dae; /* an operation waiting for data at execution, NULL none */
};

/* The statement attributes: stmtattr.cpp (and the ODBC 2 options set on the connection). */
struct msdrv_stmt_attr {
  int32_t async_enable, concurrency, scrollable, sensitivity, cursor_type, enable_auto_ipd;
  void* fetch_bookmark_ptr;
  int32_t keyset_size, max_length, max_rows_limit, max_rows, metadata_id, noscan, param_bind_type;
  void* param_status_ptr;
  void* params_processed_ptr;
  int32_t paramset_size, query_timeout_limit, query_timeout, row_array_size;
  int32_t rowset_size; /* SQL_ROWSET_SIZE: SQLExtendedFetch's rowset, apart from the row array size */
  void* row_bind_offset_ptr;
  int32_t row_bind_type, use_bookmarks;
  int32_t variable_bookmarks; /* SQL_ATTR_USE_BOOKMARKS was SQL_UB_VARIABLE (stored as 2 either way) */
  int32_t retrieve_data;      /* SQL_ATTR_RETRIEVE_DATA: SQL_RD_ON or SQL_RD_OFF */
  int32_t simulate_cursor;    /* SQL_ATTR_SIMULATE_CURSOR as set (SQL_SC_UNIQUE at first) */
};

struct msdrv_stmt {
  uint32_t tag;
  uint32_t pins;
  msdrv_diag_area* diag;
  msdrv_dbc* dbc;
  int32_t last_rc;
  msdrv_desc *explicit_apd, *explicit_ard;
  msdrv_desc *apd, *ard, *ipd, *ird;
  mshdl_slot slots[6];
  int32_t trace_level; /* copy of the connection's */
  msdrv_stmt_exec exec;
  msdrv_stmt_dae dae;
  msdrv_stmt_cursor cursor;
  msdrv_stmt_fetch fetch;
  msdrv_stmt_bind bind;
  msdrv_stmt_pos pos;
  msdrv_stmt_attr attr;
  msdrv_stmt* next;
  msthread_mutex mutex;
};

/* The connection's count of transactions the server rolled back by itself: written under the
 * connection's lock by the statement whose reply told it, read by any statement under its own. */
inline uint32_t msdrv_txn_lost(const msdrv_dbc* dbc) { return __atomic_load_n(&dbc->txn_lost, __ATOMIC_ACQUIRE); }
inline void msdrv_count_txn_lost(msdrv_dbc* dbc) { __atomic_add_fetch(&dbc->txn_lost, 1u, __ATOMIC_RELEASE); }

static_assert(offsetof(msdrv_env, pins) == 4 && offsetof(msdrv_dbc, pins) == 4 && offsetof(msdrv_stmt, pins) == 4 &&
                  offsetof(msdrv_desc, pins) == 4,
              "every record's pin word follows its tag");

/* The tag of a record the driver knows to be live, 0 for NULL. */
static inline uint32_t msdrv_tag(const void* h) { return h ? *static_cast<const uint32_t*>(h) : 0u; }
/* The tag of a handle the application passed: 0 for NULL and for any pointer that is not a
 * live handle of this driver (freed, or never one), told from the set of live handles
 * without reading the pointed-to memory. Every entry checks its handles through this. */
uint32_t msdrv_live_tag(const void* h);
/* The set of live handles (registry.cpp): add is 1, or 0 without memory (the handle must
 * then not be handed out); remove comes before the record's memory is freed. The static
 * fallback records are live without being entered. */
int32_t msdrv_registry_add(const void* h);
void msdrv_registry_remove(const void* h);
int32_t msdrv_registry_has(const void* h);
/* Calls in progress pin their handles, and whatever frees a record or ends a connection's
 * session claims it first, so that nothing is freed under a running call. A claim succeeds
 * only when no call but the claimer's own (own pins) holds the handle; while it lasts, new
 * pins wait (msdrv_pin) or are refused (msdrv_try_pin). The count and the claim live in the
 * record's pin word, changed only by atomic exchanges; a handle the application passed is
 * first found in the set of live handles, whose lock keeps the record from going while its
 * word is changed. The static fallback records are never freed: they count pins that no
 * claim looks at.
 * msdrv_pin: the tag of a live handle, pinned, waiting while it is claimed; 0 for one that
 * is not (or no longer) live. msdrv_try_pin: 1 pinned, 0 not live, -1 claimed. */
uint32_t msdrv_pin(const void* h);
int32_t msdrv_try_pin(const void* h);

/* The pin word: the pins, the calls among them that hold a statement's or descriptor's
 * connection through it (each counts in both fields), and the claim. A claim is the word
 * MSDRV_PIN_CLAIMED alone. */
constexpr uint32_t MSDRV_PIN_COUNT = 0x00007fffu;
constexpr uint32_t MSDRV_PIN_CALL = 0x00008000u; /* one call holding the connection */
constexpr uint32_t MSDRV_PIN_CALLS = 0x7fff8000u;
constexpr uint32_t MSDRV_PIN_CLAIMED = 0x80000000u;

/* msdrv_pin for an entry's own handle: a statement or descriptor is pinned as a call that
 * holds its connection (units 1 + MSDRV_PIN_CALL, given back by msdrv_unpin with the same
 * units), any other handle with a plain pin. *units what was added. */
uint32_t msdrv_pin_entry(const void* h, uint32_t* units);

/* The pin word of a record known to be live: the second word of every record. */
inline std::atomic_ref<uint32_t> msdrv_pin_word(const void* h) {
  return std::atomic_ref<uint32_t>(*(static_cast<uint32_t*>(const_cast<void*>(h)) + 1));
}

/* Pins a record reached through a handle the caller holds pinned (a statement's or a
 * descriptor's connection), which cannot go meanwhile: no look-up. 1 pinned, -1 claimed. */
inline int32_t msdrv_pin_owner(const void* h) {
  std::atomic_ref<uint32_t> word = msdrv_pin_word(h);
  uint32_t v = word.load(std::memory_order_relaxed);
  if (msthread_one_thread()) {
    if (v & MSDRV_PIN_CLAIMED) return -1;
    word.store(v + 1, std::memory_order_relaxed);
    return 1;
  }
  do {
    if (v & MSDRV_PIN_CLAIMED) return -1;
  } while (!word.compare_exchange_weak(v, v + 1, std::memory_order_acquire, std::memory_order_relaxed));
  return 1;
}

/* Gives back a pin the caller holds: the record cannot go before this, so it is not looked
 * up again. Within a claim the claimer's own pins are taken into it: nothing to give back. */
inline void msdrv_unpin(const void* h, uint32_t units = 1) {
  if (!h) return;
  std::atomic_ref<uint32_t> word = msdrv_pin_word(h);
  uint32_t v = word.load(std::memory_order_relaxed);
  if (msthread_one_thread()) {
    if (v & MSDRV_PIN_COUNT) word.store(v - units, std::memory_order_relaxed);
    return;
  }
  do {
    if (!(v & MSDRV_PIN_COUNT)) return;
  } while (!word.compare_exchange_weak(v, v - units, std::memory_order_release, std::memory_order_relaxed));
}
/* Whether a connection is claimed, read by a call whose statement or descriptor holds it
 * (msdrv_pin_entry): the pin came first and the claimer looks at the calls after its claim,
 * so one of the two sees the other. */
inline bool msdrv_conn_claimed(const msdrv_dbc* dbc) {
  return (msdrv_pin_word(dbc).load(std::memory_order_seq_cst) & MSDRV_PIN_CLAIMED) != 0;
}
/* A pin given back when the scope ends, unless handed on (h set to NULL); NULL holds none. */
struct msdrv_pin_hold {
  const void* h;
  uint32_t units = 1;
  explicit msdrv_pin_hold(const void* p, uint32_t u = 1) : h(p), units(u) {}
  ~msdrv_pin_hold() {
    if (h) msdrv_unpin(h, units);
  }
  msdrv_pin_hold(const msdrv_pin_hold&) = delete;
  msdrv_pin_hold& operator=(const msdrv_pin_hold&) = delete;
};
/* An integer attribute value passed in the pointer fits a 32-bit field, unsigned or
 * sign-extended: one that does not is refused, not read by its low half. */
inline bool msdrv_int32_fits(const void* value) {
  const int64_t raw = static_cast<int64_t>(reinterpret_cast<intptr_t>(value));
  return raw <= static_cast<int64_t>(UINT32_MAX) && raw >= static_cast<int64_t>(INT32_MIN);
}
/* msdrv_claim: 1 claimed (the own pins are taken into the claim), 0 held by another call.
 * msdrv_unclaim gives the claim back as the claimer's own pins. */
int32_t msdrv_claim(const void* h, uint32_t own);
void msdrv_unclaim(const void* h, uint32_t own);
/* Returns once h is not claimed (or no longer live); reads the record only while the set
 * holds it, so h may go meanwhile. */
void msdrv_wait_unclaimed(const void* h);
/* The tag handle type n (1-4) carries, 0 for another number: the tags follow the numbers. */
inline uint32_t msdrv_tag_of_type(int32_t htype) {
  static_assert(MSDRV_TAG_ENV == 0x1000 + MSDRV_HENV && MSDRV_TAG_DBC == 0x1000 + MSDRV_HDBC &&
                MSDRV_TAG_STMT == 0x1000 + MSDRV_HSTMT && MSDRV_TAG_DESC == 0x1000 + MSDRV_HDESC);
  return htype >= MSDRV_HENV && htype <= MSDRV_HDESC ? 0x1000u + static_cast<uint32_t>(htype) : 0u;
}
/* 1 for the static fallback environment, connection or descriptor (every entry asks, when
 * it clears the diagnostics). */
inline int32_t msdrv_is_static(const void* h) {
  switch (msdrv_tag(h)) {
    case MSDRV_TAG_ENV:
      return static_cast<const msdrv_env*>(h)->is_static != 0;
    case MSDRV_TAG_DBC:
      return static_cast<const msdrv_dbc*>(h)->is_static != 0;
    case MSDRV_TAG_DESC:
      return static_cast<const msdrv_desc*>(h)->is_static != 0;
    default:
      return 0;
  }
}
/* The runtime task of a handle (the statement's connection's for a statement). Inline:
 * every entry asks. */
inline mstask_rec* msdrv_handle_task(const void* h) {
  switch (msdrv_tag(h)) {
    case MSDRV_TAG_ENV:
      return static_cast<const msdrv_env*>(h)->task;
    case MSDRV_TAG_DBC:
      return static_cast<const msdrv_dbc*>(h)->task;
    case MSDRV_TAG_STMT: {
      const msdrv_dbc* dbc = static_cast<const msdrv_stmt*>(h)->dbc;
      return dbc ? dbc->task : nullptr;
    }
    case MSDRV_TAG_DESC:
      return static_cast<const msdrv_desc*>(h)->task;
    default:
      return nullptr;
  }
}
/* The statement an implicit descriptor belongs to, for its whole life; NULL for an explicit
 * or the static one. h is a descriptor. */
inline msdrv_stmt* msdrv_desc_owner(const void* h) {
  const msdrv_desc* d = static_cast<const msdrv_desc*>(h);
  return !d->is_static && d->desc_alloc_type == SQL_DESC_ALLOC_AUTO ? d->stmt : nullptr;
}
/* The connection a handle traces through and takes its message language from. */
msdrv_dbc* msdrv_handle_dbc(const void* h);

/* ------------------------------------------------------------------ handles */

extern int32_t drv_connection_pooling;

/* Lengths and indicators live in the application's rows, which a row-wise bind type that is
 * not a multiple of 8 leaves unaligned: they are read and written bytewise. */
inline SQLLEN msdrv_len_get(const SQLLEN* p) {
  SQLLEN v;
  memcpy(&v, p, sizeof v);
  return v;
}
inline void msdrv_len_set(SQLLEN* p, SQLLEN v) { memcpy(p, &v, sizeof v); }

/* An integer attribute read by the application: SQLULEN wide unless the buffer length asks
 * for 4 or 2 bytes. Returns the width written. */
inline int32_t msdrv_put_attr_int(void* value, int32_t buflen, int64_t v) {
  if (buflen == 4 || buflen == SQL_IS_INTEGER || buflen == SQL_IS_UINTEGER) {
    const int32_t x = static_cast<int32_t>(v);
    memcpy(value, &x, 4);
    return 4;
  }
  if (buflen == 2 || buflen == SQL_IS_SMALLINT || buflen == SQL_IS_USMALLINT) {
    const int16_t x = static_cast<int16_t>(v);
    memcpy(value, &x, 2);
    return 2;
  }
  const SQLLEN x = static_cast<SQLLEN>(v);
  memcpy(value, &x, sizeof x);
  return static_cast<int32_t>(sizeof x);
}

/* Words that one thread changes while others read them under no common lock (the pooling
 * default, an environment's pooling_in_use): each access is one whole atomic word. */
template <class T>
inline T msdrv_shared_get(T& word) {
  return std::atomic_ref<T>(word).load(std::memory_order_relaxed);
}
template <class T>
inline void msdrv_shared_set(T& word, T value) {
  std::atomic_ref<T>(word).store(value, std::memory_order_relaxed);
}

/* The static fallback records. */
msdrv_env* msdrv_static_env(void);
msdrv_dbc* msdrv_static_dbc(void);
msdrv_desc* msdrv_static_desc(void);
/* The lock of the static fallback records, their diagnostic area and the start-up text. */
void msdrv_static_lock(void);
void msdrv_static_unlock(void);
/* The text of the failed start (NULL when none); read and set under the static lock. The
 * set takes a heap block (or NULL) and frees the text it replaces. */
const char* msdrv_startup_text(void);
void msdrv_set_startup_text(char* block);
/* The diagnostic area the static fallback handles share. */
msdrv_diag_area* msdrv_static_area(void);

/* The count of live environments of a task: adds delta and returns the new count, or -1
 * when the count cannot be kept. */
int32_t drv_task_env_add(mstask_rec* task, int32_t delta);

/* The driver's main for the runtime's init cascade (lifecycle/start.cpp sets it at load):
 * what the handles layer hands the runtime's task prolog. */
void msdrv_set_main(int32_t (*main)(void));
int32_t (*msdrv_main(void))(void);
