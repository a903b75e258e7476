/* The driver's own records and the functions its modules share: handles and their locks,
 * diagnostic areas, wide conversion slots, the trace printer and the start routines.
 * Private to the driver library; applications see only the exported ODBC entries.
 * Return conventions of the handles, connection and statement layers: a core answering an
 * ODBC call returns SQLRETURN with its diagnostics posted; an internal helper returns 1 on
 * success and 0 after posting, unless its declaration says otherwise. The request layer's
 * conventions are in svreq.h and codec.h; docs/ARCHITECTURE.md has the whole picture. */
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdarg.h>
#include <stdint.h>
#include <string.h>

#include <atomic>

#include "kvn/base.h"
#include "kvn/mscstrans.h"
#include "kvn/msnlsmsg.h"
#include "kvn/mstask.h"
#include "kvn/msthread.h"

#include "conn_ext.h"
#include "diag_codes.h"

#ifndef KVN_DRIVER_TRACE
#define KVN_DRIVER_TRACE 1
#endif

/* ------------------------------------------------------------------ handle model */

/* Type tags, the first 32-bit word of every handle record. */
constexpr uint32_t MSDRV_TAG_ENV = 0x1001;
constexpr uint32_t MSDRV_TAG_DBC = 0x1002;
constexpr uint32_t MSDRV_TAG_STMT = 0x1003;
constexpr uint32_t MSDRV_TAG_DESC = 0x1004;

/* Defaults, each defined once: the ODBC version a connection reports before its data
 * source says otherwise, the network server name and the port of a data source without
 * one (the port as the key table's text and as a number). */
constexpr char MSDRV_DEFAULT_ODBC_VERSION[] = "03.51";
constexpr char MSDRV_DEFAULT_NETSERVER[] = "kvntolk";
constexpr char MSDRV_DEFAULT_PORT_TEXT[] = "6322";
constexpr int32_t msdrv_digits_value(const char* s, int32_t v = 0) {
  return *s ? msdrv_digits_value(s + 1, v * 10 + (*s - '0')) : v;
}
constexpr int32_t MSDRV_DEFAULT_PORT = msdrv_digits_value(MSDRV_DEFAULT_PORT_TEXT);

/* Handle type numbers of SQLAllocHandle. */
constexpr int32_t MSDRV_HENV = SQL_HANDLE_ENV;
constexpr int32_t MSDRV_HDBC = SQL_HANDLE_DBC;
constexpr int32_t MSDRV_HSTMT = SQL_HANDLE_STMT;
constexpr int32_t MSDRV_HDESC = SQL_HANDLE_DESC;

/* A handle's buffer for the UTF-8 form of one wide argument or result. */
struct mshdl_slot {
  uint8_t* buffer;
  uint32_t size;
};

/* Slots kept between calls up to this size; larger ones go after each call. */
constexpr uint32_t MSHDL_KEEP_SIZE = 4096;

struct msdrv_diag_rec {
  int32_t error_index;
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

struct msdrv_env {
  uint32_t tag;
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
  uint32_t is_static;
  uint32_t init_conn_marker;
  msdrv_diag_area* diag;
  msdrv_env* env;
  msdrv_stmt* first_stmt;
  msdrv_desc* first_desc; /* explicit descriptors, under the statement-list mutex */
  struct msdrv_request* session; /* the server session (svreq.h); NULL while not connected */
  uint32_t translating, local_mode, connected, last_status, last_exec_state;
  uint16_t comm_version, server_word2;
  uint32_t cursor_serial; /* the number the last generated cursor name took */
  int32_t odbc_level;
  char odbc_version_text[30];
  char server_version_text[30];
  char odbcini_path[1024];
  int32_t odbcini_file_flag;
  msdrv_conn_attrs* attrs; /* the data source attribute set (dsn_config.h) */
  msdrv_conn_ext ext;       /* connection attributes without a field above */
  char current_catalog[1024];
  char current_catalog2[1024];
  int32_t access_mode, async_enable, auto_ipd, autocommit, metadata_id, odbc_cursors, packet_size, quiet_mode,
      translate_option;
  mscstrans_trans trans; /* the connection's codeset translation */
  mscstrans_strbuf ring[512]; /* reply strings converted for the application */
  mscstrans_strbuf ring_extra; /* the request side: the string being appended */
  int32_t ring_index;           /* the ring buffer used last */
  int32_t txn_isolation, txn_open, txn_ended;
  char last_server_message[256];
  msnlsmsg_client* msg_client;
  mshdl_slot slots[3];
  char* trace_file; /* heap; NULL when tracing is off */
  int32_t trace_level, trace_depth;
  msdrv_dbc* next;
  mstask_rec* task;
  int32_t last_rc;
  msthread_mutex mutex;
  msthread_mutex list_mutex; /* guards the statement list */
};

struct msdrv_stmt {
  uint32_t tag;
  msdrv_diag_area* diag;
  msdrv_dbc* dbc;
  char* sql_text;
  int32_t exec_direct;
  int32_t last_rc;
  int32_t last_action, stmt_action;
  int32_t updatable;
  int32_t last_fetch_kind, last_fetch_orientation, last_fetch_result;
  int32_t exec_state;
  int32_t proc_result;
  char cursor_name[36];
  int32_t cursor_state;
  char stmt_name[32];
  int32_t server_stmt_id;
  int32_t async_enable, concurrency, scrollable, sensitivity, cursor_type, enable_auto_ipd;
  void* fetch_bookmark_ptr;
  msdrv_desc *explicit_apd, *explicit_ard;
  msdrv_desc *apd, *ard, *ipd, *ird;
  int32_t keyset_size, max_length, max_rows_limit, max_rows, metadata_id, noscan, param_bind_type;
  void* param_status_ptr;
  void* params_processed_ptr;
  int32_t paramset_size, query_timeout_limit, query_timeout, row_array_size;
  void* row_bind_offset_ptr;
  int32_t row_bind_type, rows_processed, use_bookmarks, param_count;
  int32_t need_data, bulk_text, result_cols, highest_bound_col;
  void* fetch_cache;
  int32_t pending_setpos;
  uint8_t* literal_buf;
  uint32_t literal_size;
  /* fetch and SQLGetData (fetch.cpp, getdata.cpp) */
  int32_t current_row;   /* result row number of the rowset's first row; 0 before the first */
  int32_t setpos_row;    /* rowset row SQLSetPos made current (1-based), while setpos_active */
  int32_t setpos_active;
  int32_t result_rows;   /* rows of the result once the server knows them, else 0 */
  void* getdata_states;  /* per-column SQLGetData read states, NULL when none */
  mshdl_slot slots[6];
  int32_t trace_level; /* copy of the connection's */
  /* Binding, prepare and execute (statement/bind*, execute*, dataexec*). */
  int32_t input_param_count; /* markers the server describes as input or input/output */
  int32_t canceled, lock_flag;
  int32_t row_count;  /* rows the last execution changed; SQLRowCount */
  int32_t pos_counted; /* row_count is the last positioned or bulk operation's */
  int32_t dae_param;  /* parameter waiting for data at execution, 0 none */
  int32_t dae_put_count, dae_null_sent;
  struct msdrv_param_desc* param_desc; /* the server's description of each marker */
  void* bookmark_target; /* column 0 bound by SQLBindCol */
  SQLLEN* bookmark_indicator;
  SQLLEN bookmark_buflen;
  int32_t bookmark_ctype;
  /* A parameter set in progress: the next row, and the counts of the rows done. */
  int32_t exec_row, exec_failed, exec_info, exec_done;
  int64_t exec_total; /* rows changed by the set's rows: many rows may add past 32 bits */
  /* Positioned and bulk operations (statement/setpos*, bulk*, cancel*). */
  int32_t setpos_lock;          /* lock type of the last SQLSetPos */
  struct msdrv_pos_dae* pos_dae; /* an operation waiting for data at execution, NULL none */
  msdrv_stmt* next;
  msthread_mutex mutex;
};

/* Descriptors: the record and its records (core/statement). */
#include "desc_record.h"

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
/* The tag handle type n (1-4) carries, 0 for another number. */
uint32_t msdrv_tag_of_type(int32_t htype);
/* 1 for the static fallback environment, connection or descriptor. */
int32_t msdrv_is_static(const void* h);
/* The runtime task of a handle (the statement's connection's for a statement). */
mstask_rec* msdrv_handle_task(const void* h);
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

SQLRETURN msdrv_allocenv(void** out, int32_t odbc_version);
int32_t msdrv_freeenv(msdrv_env* env);
SQLRETURN msdrv_allochandle(int32_t htype, void* input, void** out);
SQLRETURN msdrv_freehandle(int32_t htype, void* h);
SQLRETURN msdrv_allocconnect(msdrv_env* env, void** out);
SQLRETURN msdrv_freeconnect(msdrv_dbc* dbc, int32_t caller_holds_lock);
SQLRETURN msdrv_allocstmt(msdrv_dbc* dbc, void** out);
int32_t msdrv_init_stmt(msdrv_stmt* stmt);
SQLRETURN msdrv_freestmt(msdrv_stmt* stmt, int32_t option, int32_t close_cursor);
/* SQLFreeStmt(SQL_DROP): clears and drops the statement under its lock, then frees the
 * record; the statement is gone unless the result is SQL_ERROR. */
SQLRETURN msdrv_drop_stmt(msdrv_stmt* stmt);

/* The static fallback records. */
msdrv_env* msdrv_static_env(void);
msdrv_dbc* msdrv_static_dbc(void);
msdrv_desc* msdrv_static_desc(void);
/* The lock of the static fallback records, their diagnostic area and the start-up text. */
void msdrv_static_lock(void);
void msdrv_static_unlock(void);
/* The text of the failed start (NULL when none); read under the static lock. */
const char* msdrv_startup_text(void);
/* The diagnostic area the static fallback handles share. */
msdrv_diag_area* msdrv_static_area(void);

/* The count of live environments of a task: adds delta and returns the new count, or -1
 * when the count cannot be kept. */
int32_t drv_task_env_add(mstask_rec* task, int32_t delta);

SQLRETURN msdrv_set_envattr(msdrv_env* env, int32_t attr, int32_t value, int32_t length);
SQLRETURN msdrv_get_envattr(msdrv_env* env, int32_t attr, void* value, int32_t buflen, SQLINTEGER* lenout);

/* Locks: each takes any handle and looks at its tag; NULL or an unknown tag does nothing.
 * The static fallback records are never locked. */
int32_t msdrv_thread_init_mutex(void* h);
void msdrv_thread_destroy_mutex(void* h);
void msdrv_thread_lock_mutex(void* h);
void msdrv_thread_trylock_mutex(void* h, int32_t* taken);
void msdrv_thread_unlock_mutex(void* h);
void msdrv_thread_lock_list(void* h);
void msdrv_thread_unlock_list(void* h);

/* ------------------------------------------------------------------ diagnostics */

/* Error indexes (MSDRV_E_*): diag_codes.h. */

/* The prefix of every text SQLGetDiagRec and SQLError return. */
constexpr const char MSDRV_DIAG_PREFIX[] = "[DRAVOLT][ODBC LIB/DLL] ";
/* Longest text a record keeps, in bytes (cut at a character boundary). */
constexpr int32_t MSDRV_DIAG_TEXT_MAX = 512;
/* Longest last server message of a connection, in bytes. */
constexpr int32_t MSDRV_SERVER_MESSAGE_MAX = 255;

int32_t msdrv_init_diagnostic(int32_t htype, void* h, int32_t is_static);
void msdrv_free_diagnostic(int32_t htype, void* h, int32_t free_area);
int32_t push_diagnostic(int32_t htype, void* h, int32_t rc, int32_t row, int32_t column, int32_t index,
                        int32_t prefix, int32_t native, const char* text, int32_t translate);
int32_t push_error(int32_t htype, void* h, int32_t rc, int32_t index, int32_t native, const char* text);
int32_t push_error_at(int32_t htype, void* h, int32_t rc, int32_t row, int32_t column, int32_t index,
                      int32_t native, const char* text, int32_t translate);
/* Records of a handle's diagnostic area (0 without one). */
uint32_t msdrv_diag_count(int32_t htype, void* h);
/* Gives records from index from (0-based) on without a row number the row number row; 1
 * when one of them has the SQLSTATE state. */
int32_t msdrv_diag_stamp_row(int32_t htype, void* h, uint32_t from, int32_t row, const char* state);
int32_t push_error_prefixed(int32_t htype, void* h, int32_t rc, int32_t index, int32_t native, const char* text,
                            int32_t prefix);

/* Posting by error index, no native code, text NULL for the index's standard text:
 * post(h, rc, index[, text]) gives back rc, so a refusal reads
 * `return post(s, SQL_ERROR, MSDRV_E_HY010);`; post(h, index[, text]) posts an error. */
inline int32_t msdrv_htype_of(const msdrv_env*) { return MSDRV_HENV; }
inline int32_t msdrv_htype_of(const msdrv_dbc*) { return MSDRV_HDBC; }
inline int32_t msdrv_htype_of(const msdrv_stmt*) { return MSDRV_HSTMT; }
inline int32_t msdrv_htype_of(const msdrv_desc*) { return MSDRV_HDESC; }
template <class H>
inline SQLRETURN post(H* h, SQLRETURN rc, int32_t index, const char* text = nullptr) {
  push_error(msdrv_htype_of(h), h, rc, index, -1, text);
  return rc;
}
template <class H>
inline SQLRETURN post(H* h, int32_t index, const char* text = nullptr) {
  return post(h, SQL_ERROR, index, text);
}

struct msdrv_sqlstate_row {
  int32_t index;
  char sqlstate[6];
  int32_t message_id;
};
const msdrv_sqlstate_row* diag_lookup(int32_t index, int32_t odbc_version);
const char* diag_sqlstate(int32_t index, int32_t odbc_version);
/* The standard text of an index in the client's language (NULL client: the default);
 * NULL when the catalogue has none. The thread's error stack is left as it was. */
const char* diag_message(int32_t index, int32_t odbc_version, msnlsmsg_client* client);

SQLRETURN msdrv_get_diag_rec(int32_t htype, void* h, int32_t recno, char* sqlstate, SQLINTEGER* native, char* text,
                             int32_t buflen, SQLSMALLINT* textlen, int32_t* translate);
SQLRETURN msdrv_get_diag_field(int32_t htype, void* h, int32_t recno, int32_t field, void* value, int32_t buflen,
                               SQLSMALLINT* lenout, int32_t wide);
void msdrv_set_diagnostic_row_count(msdrv_stmt* stmt, int32_t cursor_row_count, int32_t row_count);
/* The core of SQLError (environment, connection or statement): the record after the ones
 * already read, as msdrv_get_diag_rec gives it; every answer but SQL_ERROR counts as read. */
SQLRETURN msdrv_error_next(int32_t htype, void* h, char* sqlstate, SQLINTEGER* native, char* text, int32_t buflen,
                           SQLSMALLINT* textlen, int32_t* translate);
/* The dynamic function of a statement from its action (-2 counts as 0) and its updatable
 * flag; 1 when the statement has an area. */
int32_t msdrv_set_diagnostic_func(msdrv_stmt* stmt, int32_t action, int32_t update);
/* The dynamic function of a catalog result: "SELECT CURSOR". */
int32_t msdrv_set_diagnostic_func_catalog(msdrv_stmt* stmt);
/* A server's text made fit for a message: C0 controls and DEL become a blank, bytes that
 * are not well-formed UTF-8 become '?'. At most size - 1 bytes and a NUL; the length. */
int32_t msdrv_clean_server_text(const char* text, int32_t len, char* out, int32_t size);
void dbc_set_server_message(msdrv_dbc* dbc, const char* text);
/* Posts a diagnostic whose text came from the server, through msdrv_clean_server_text.
 * Every path that shows a server's text (execute, fetch, catalog, position, cancel,
 * transact, connect) posts it this way, or cleans it as the connection's last server
 * message (dbc_set_server_message) and posts that. */
int32_t push_server_error(int32_t htype, void* h, int32_t rc, int32_t index, int32_t native, const char* text);
const char* dbc_server_message(const msdrv_dbc* dbc);

/* The longest prefix of text[0..len) that fits in max bytes without cutting a UTF-8
 * character; returns its length. */
int32_t msdrv_utf8_cut(const char* text, int32_t len, int32_t max);
/* 1 when a counted text (len > 0 bytes) holds a NUL with another byte after it: the text
 * the application counted is not the text a terminator ends, and reading either would act
 * on something it did not mean ("t\0x" answering for "t"). NULs after the last other byte
 * are padding of a fixed buffer and pass. 0 for SQL_NTS and other lengths. */
int32_t msdrv_nul_inside(const char* text, int64_t len);

/* ------------------------------------------------------------------ wide conversion slots */

int32_t mshdl_cvtWcharToUTF8(int32_t htype, void* h, const char16_t* text, int32_t len, char** out,
                             int32_t* lenout, int32_t slot);
SQLRETURN mshdl_cvtUTF8ToWchar(int32_t htype, void* h, const char* text, int32_t len, char16_t* out,
                               int32_t outlen, int32_t* lenout);
int32_t mshdl_cvtgetu8buf(int32_t htype, void* h, int32_t chars, char** scratch, int32_t* size, int32_t slot);
int32_t mshdl_free_buffers(int32_t htype, void* h, int32_t all);
int32_t mshdl_wchar_to_utf8(const char16_t* text, int32_t len, char* buf, int32_t size);
int32_t mshdl_utf8_to_wchar(const char* text, int32_t len, char16_t* buf, int32_t size);
/* mshdl_cvtUTF8ToWchar without posting: the diagnostic functions convert their own
 * results and must not add records to the area they read. */
SQLRETURN mshdl_utf8_to_wide_out(const char* text, int32_t len, char16_t* out, int32_t outlen, int32_t* lenout);

/* ------------------------------------------------------------------ trace */

/* Kinds of a trace line. */
constexpr int32_t MSDRV_TRACE_ENTRY = 0;
constexpr int32_t MSDRV_TRACE_EXIT = 1;
constexpr int32_t MSDRV_TRACE_DETAIL = 2;

#if KVN_DRIVER_TRACE
/* Formats with the runtime's formatter (its 'l' is 32 bits, "ll" 64 bits). */
void msdrv_trace(const void* h, int32_t level, int32_t kind, const char* fmt, ...);
#define MSDRV_TRACE(h, level, kind, ...) msdrv_trace((h), (level), (kind), __VA_ARGS__)
#else
#define MSDRV_TRACE(h, level, kind, ...) ((void)0)
#endif

/* Sets or clears a connection's trace file and level (accepted and ignored without trace
 * output). */
void trace_set_file(msdrv_dbc* dbc, const char* name, int32_t level);
/* MSODBCTRACELOG2STDERR, read once per process; always 0 without trace output. */
int32_t trace_read_stderr_switch(void);
int32_t trace_to_stderr(void);
/* The trace level a handle's entry lines test (0 for environments and descriptors). */
int32_t msdrv_trace_level(const void* h);
/* Traces a core's exit line with its return code (trace build) and hands the code back. */
SQLRETURN msdrv_traced_exit(msdrv_dbc* dbc, const char* name, SQLRETURN rc);

#if KVN_DRIVER_TRACE
/* One line on the standard error stream, formatted by the runtime (SQLAllocHandle's block). */
void trace_stderr_line(const char* fmt, ...);
const char* msdrv_retcode_name(int32_t rc);
const char* msdrv_handle_type_name(int32_t htype);
const char* msdrv_paramtype_name(int32_t type);
/* The name of a C type, copied into buf (size bytes, cut to fit) when buf is given. */
const char* msdrv_ctype_name(int32_t ctype, char* buf, int32_t size);
const char* msdrv_sqla_name(int32_t action);
/* The name of an SQL type's first type-information row, or NULL. */
const char* msdrv_sqltype_name(int32_t sqltype);
/* Into buf (size bytes, always terminated): "SQL_ALL_TYPES" for 0, the SQL type's name, or
 * else its C type name; NULL for no buffer. */
char* msdrv_sqltype_name_copy(int32_t sqltype, char* buf, int32_t size);
/* The same routines under the names the trace's callers look them up by. */
const char* msdrv_get_ctype_name(int32_t ctype, char* buf, int32_t size);
const char* msdrv_get_sqltype_name(int32_t sqltype);
const char* msdrv_get_info_name(int32_t id);
/* Binary search of rows sorted by a leading 32-bit id: the row index, or -1. */
int32_t msdrv_search_id(const void* table, int32_t id, int32_t count, int32_t row_size);
#endif

/* ------------------------------------------------------------------ start */

int32_t msdrv_init_main(void);
int32_t msdrv_init_functions(int32_t level);
void drv_set_instance(void* module, const char* path);
void* drv_get_instance(void);
/* The driver library's file path as the loader reported it ("" when unknown). */
const char* drv_module_path(void);
/* The DriverODBCVer of the driver's odbcinst.ini entry, or "03.51". */
const char* msdrv_driver_odbc_version(void);
/* Statement action to dynamic-function text (copied into text, size bytes, cut to fit) and
 * code. */
int32_t msdrv_dynfunc_lookup(int32_t action, char* text, int32_t size);
/* The driver's name in odbcinst.ini. */
constexpr const char MSDRV_DRIVER_NAME[] = "PALLIX ZX-4 CPU Module Database Driver";

/* The attach and detach handler: reasons as msbasic_dllmain's. */
int32_t drv_process_attach(void* module, uint32_t reason, void* reserved);

KVN_BEGIN_DECLS
/* The version text "10.20 r01" of release 1; buf must hold 24 bytes. */
KVN_API char* msdrv_verstr(char* buf, int32_t release);
KVN_END_DECLS
