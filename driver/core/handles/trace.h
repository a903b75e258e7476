/* The trace (trace.cpp, tracenames.cpp): the line printer and its macro (trace_line.h),
 * a connection's trace file and level, and the symbolic names of ODBC codes (trace builds
 * only). */
#pragma once

#include "records.h"
#include "trace_line.h"

/* ------------------------------------------------------------------ trace */

/* The kinds of a line, msdrv_trace and MSDRV_TRACE: trace_line.h. */

/* Sets or clears a connection's trace file and level (accepted and ignored without trace
 * output); a level below MSDRV_TRACE_CALLS clears. */
void trace_set_file(msdrv_dbc* dbc, const char* name, int32_t level);
/* MSODBCTRACELOG2STDERR, read once per process; always 0 without trace output. */
int32_t trace_read_stderr_switch(void);
int32_t trace_to_stderr(void);
/* The trace level a handle's entry lines test (0 for environments and descriptors). */
int32_t msdrv_trace_level(const void* h);
/* Traces a core's exit line with its return code (trace build) and hands the code back. */
SQLRETURN msdrv_traced_exit(msdrv_dbc* dbc, const char* name, SQLRETURN rc);

/* A core function's trace frame: the entry line "[name]" (level 2) when built, and through
 * exit() the exit line "[name]RETCODE=n:NAME" with the code handed back. Both lines go to
 * the log of the handle's connection, looked up when each is written. Without trace output
 * it holds nothing and exit() is the code itself. */
struct msdrv_trace_scope {
#if KVN_DRIVER_TRACE
  msdrv_trace_scope(const void* handle, const char* fn) : h(handle), name(fn) {
    msdrv_trace(h, MSDRV_TRACE_FUNCS, MSDRV_TRACE_ENTRY, "[%s]\n", name);
  }
  SQLRETURN exit(SQLRETURN rc) const { return msdrv_traced_exit(msdrv_handle_dbc(h), name, rc); }
#else
  msdrv_trace_scope(const void*, const char*) {}
  SQLRETURN exit(SQLRETURN rc) const { return rc; }
#endif
  msdrv_trace_scope(const msdrv_trace_scope&) = delete;
  msdrv_trace_scope& operator=(const msdrv_trace_scope&) = delete;

#if KVN_DRIVER_TRACE
 private:
  const void* h;
  const char* name;
#endif
};

#if KVN_DRIVER_TRACE
/* One line on the standard error stream, formatted by the runtime (SQLAllocHandle's block). */
void trace_stderr_line(const char* fmt, ...);
const char* msdrv_retcode_name(int32_t rc);
const char* msdrv_handle_type_name(int32_t htype);
const char* msdrv_paramtype_name(int32_t type);
/* The name of a C type, copied into buf (size bytes, cut to fit) when buf is given. */
const char* msdrv_ctype_name(int32_t ctype, char* buf, int32_t size);
const char* msdrv_sqla_name(int32_t action);
/* The same routine under the name the trace's callers look it up by (SQL types and
 * information types: svtype.h, getinfo.h). */
const char* msdrv_get_ctype_name(int32_t ctype, char* buf, int32_t size);
/* Binary search of rows sorted by a leading 32-bit id: the row index, or -1. */
int32_t msdrv_search_id(const void* table, int32_t id, int32_t count, int32_t row_size);
#endif
