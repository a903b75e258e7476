/* The argument lines of the traced entries: each entry describes its arguments once, as a
 * constexpr table of rows (label, how the value is shown, which names go beside a code), and
 * writes them with one call, msdrv_trace_args(handle, table, arguments...). Used by every
 * entry file of driver/api; nothing here formats at trace level 0 or in builds without trace. */
#pragma once

#include <sql.h>
#include <stdint.h>

#include <type_traits>

/* How one argument is shown. */
enum trace_show : uint8_t {
  TA_PTR,          /* handle, pointer or output buffer: its address, 16 hex digits */
  TA_PTR_P,        /* an address as %p */
  TA_INT,          /* a 16- or 32-bit integer */
  TA_LEN,          /* SQLLEN or SQLULEN */
  TA_STR,          /* narrow input text; its length is the next argument */
  TA_WSTR,         /* wide input text; its length is the next argument */
  TA_STR_NTS,      /* narrow input text without a length argument */
  TA_WSTR_NTS,     /* wide input text without a length argument */
  TA_SECRET,       /* a password: masked, never read */
  TA_WSECRET,      /* a wide password */
  TA_CONNSTR,      /* connection string, the values of its passwords masked; length next */
  TA_WCONNSTR,     /* the same, wide */
  TA_CODE,         /* "%d <name>" */
  TA_CODE_PAREN,   /* "%d (name)" */
  TA_PLEN_VALUE,   /* SQLLEN*: address and the value it points to (0 for NULL) */
  TA_PSWORD_VALUE, /* SQLSMALLINT*: address and the value it points to (-1 for NULL) */
  TA_HIDDEN        /* no line: the length of the text before it */
};

/* The name tables a code is shown with. */
enum trace_names : uint8_t {
  TN_NONE,
  TN_CTYPE,
  TN_SQLTYPE,
  TN_INFO,
  TN_FIELD,
  TN_STMTATTR,
  TN_CONNATTR,
  TN_PARAM_IO,
  TN_FREESTMT,
  TN_COMPLETION,
  TN_BULK,
  TN_FETCH,
  TN_SETPOS_ROW,
  TN_SETPOS_OP,
  TN_LOCK,
  TN_SPECCOL_TYPE,
  TN_SPECCOL_SCOPE,
  TN_NULLABLE,
  TN_UNIQUE,
  TN_SIZE,
  TN_DRIVER_COMPLETION,
  TN_TEXT_LENGTH,
  TN_HANDLE_TYPE,
};

/* One argument line: "<label><blanks>: <value><tail>\n". */
struct trace_arg_row {
  const char* label;
  trace_show show;
  trace_names names = TN_NONE;
  const char* tail = nullptr; /* fixed text after the value, e.g. " <COLUMN SIZE>" */
  uint8_t pad = 15;           /* the label is left-justified to this width */
};

/* One argument's value as the line writer reads it. */
struct trace_value {
  int64_t i;
  const void* p;
};

template <typename T>
constexpr trace_value trace_value_of(T v) {
  if constexpr (std::is_pointer_v<T> || std::is_null_pointer_v<T>) {
    return trace_value{0, reinterpret_cast<const void*>(v)};
  } else {
    return trace_value{static_cast<int64_t>(v), nullptr};
  }
}

#if KVN_DRIVER_TRACE
/* Writes n argument lines of rows through h's trace (level 1, detail lines). */
void trace_arg_lines(const void* h, const trace_arg_row* rows, const trace_value* values, int32_t n);
/* The entry and exit lines of an entry; a few entries write another name or format there. */
void trace_entry_line(const void* h, const char* name);
void trace_exit_line(const void* h, const char* name, SQLRETURN rc);
/* The symbolic name of a code in one of the tables (buf: 64 bytes for the copying ones). */
const char* trace_code_name(trace_names names, int64_t code, char* buf);
/* A connection string with its password values masked, read within its length (SQL_NTS:
 * to its terminator), into buf (size bytes, always terminated). */
const char* trace_masked_connstr(const char* text, int32_t len, char* buf, int32_t size);
#endif

/* The argument lines of one call: the table must have one row per argument. */
template <int32_t N, typename... A>
inline void msdrv_trace_args(const void* h, const trace_arg_row (&rows)[N], A... args) {
  static_assert(N == sizeof...(A), "one row per argument");
#if KVN_DRIVER_TRACE
  const trace_value values[N] = {trace_value_of(args)...};
  trace_arg_lines(h, rows, values, N);
#else
  (void)h;
  (void)rows;
  ((void)args, ...);
#endif
}
