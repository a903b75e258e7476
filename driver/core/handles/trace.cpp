/* The trace log of a connection (trace builds only): entry, exit and detail lines, indented
 * by call depth, level-1 lines time-stamped; each line appended to the connection's own
 * file "<name>.<handle>" (never through a link) or, with MSODBCTRACELOG2STDERR, to stderr. */
#include <string.h>

#include <atomic>

#include "kvn/msfmt.h"
#include "kvn/msos.h"
#include "kvn/mssp.h"
#include "locks.h"
#include "records.h"
#include "trace.h"
#include "trace_line.h"

int32_t msdrv_trace_level(const void* h) {
  switch (msdrv_tag(h)) {
    case MSDRV_TAG_DBC:
      return static_cast<const msdrv_dbc*>(h)->trace_level;
    case MSDRV_TAG_STMT:
      return static_cast<const msdrv_stmt*>(h)->trace_level;
    default:
      return 0;
  }
}

#if KVN_DRIVER_TRACE

namespace {

std::atomic<int32_t> g_stderr_switch{-1}; /* -1 until read */

/* Output of one line: gathered in a buffer, written in pieces to the descriptor. */
struct line_out {
  int64_t fd;
  int32_t used;
  char buf[1024];
};

void flush(line_out* o) {
  if (o->used > 0) {
    uint32_t done = 0;
    msos_writefile(o->fd, o->buf, static_cast<uint32_t>(o->used), &done);
  }
  o->used = 0;
}

void put(void* ctx, const char* text, int32_t n) {
  line_out* o = static_cast<line_out*>(ctx);
  while (n > 0) {
    if (o->used == static_cast<int32_t>(sizeof o->buf)) flush(o);
    int32_t k = static_cast<int32_t>(sizeof o->buf) - o->used;
    if (k > n) k = n;
    memcpy(o->buf + o->used, text, static_cast<size_t>(k));
    o->used += k;
    text += k;
    n -= k;
  }
}

void put_str(line_out* o, const char* s) { put(o, s, static_cast<int32_t>(strlen(s))); }

void put_fmt(line_out* o, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  msfmt_valist(put, o, fmt, ap);
  va_end(ap);
}

void trace_timestamp(line_out* o) {
  mstime_timeval tv;
  msos_tm tm;
  if (msos_get_timeval(&tv) != 0 || !msos_localtime_r(&tv.sec, &tm)) return;
  put_fmt(o, "[%02d:%02d:%02d.%09d]", tm.tm_hour, tm.tm_min, tm.tm_sec, tv.nsec);
}

void indent(line_out* o, int32_t depth) {
  for (int32_t i = 0; i < depth; i++) put_str(o, "   ");
}

}  // namespace

int32_t trace_read_stderr_switch(void) {
  int32_t v = g_stderr_switch.load(std::memory_order_acquire);
  if (v < 0) {
    char c[2];
    /* Set and not empty: the size needed (or the length) is above 0. */
    v = msos_getenvironmentvariable("MSODBCTRACELOG2STDERR", c, sizeof c) > 0 ? 1 : 0;
    g_stderr_switch.store(v, std::memory_order_release);
  }
  return v;
}

int32_t trace_to_stderr(void) { return g_stderr_switch.load(std::memory_order_acquire) == 1; }

void msdrv_trace(const void* h, msdrv_trace_lvl level, int32_t kind, const char* fmt, ...) {
  msdrv_dbc* dbc = msdrv_handle_dbc(h);
  if (!dbc || dbc->trace_level < level || !fmt) return;
  line_out o;
  o.used = 0;
  bool own = false;
  if (trace_to_stderr()) {
    o.fd = msos_getstdhandle(MSOS_STD_ERROR_HANDLE);
  } else {
    if (!dbc->trace_file) return;
    /* A new log is the user's alone; an existing name that is a link is refused. */
    o.fd = msos_createfile(dbc->trace_file, MSOS_FILE_APPEND_DATA, MSOS_OPEN_ALWAYS, MSOS_FILE_FLAG_NOFOLLOW, 0600);
    own = true;
  }
  if (o.fd < 0) return;
  if (kind == MSDRV_TRACE_ENTRY) {
    if (level == MSDRV_TRACE_CALLS) dbc->trace_depth = -1;
    dbc->trace_depth++;
    indent(&o, dbc->trace_depth);
    put_str(&o, "ENTER {");
    if (level == MSDRV_TRACE_CALLS) trace_timestamp(&o);
  } else if (kind == MSDRV_TRACE_EXIT) {
    indent(&o, dbc->trace_depth);
    if (dbc->trace_depth > -1) dbc->trace_depth--;
    put_str(&o, "EXIT  }");
    if (level == MSDRV_TRACE_CALLS) trace_timestamp(&o);
  } else {
    indent(&o, dbc->trace_depth);
    put_str(&o, "      ");
  }
  va_list ap;
  va_start(ap, fmt);
  msfmt_valist(put, &o, fmt, ap);
  va_end(ap);
  flush(&o);
  if (own) msos_closehandle(o.fd);
}

void trace_stderr_line(const char* fmt, ...) {
  line_out o;
  o.used = 0;
  o.fd = msos_getstdhandle(MSOS_STD_ERROR_HANDLE);
  if (o.fd < 0) return;
  va_list ap;
  va_start(ap, fmt);
  msfmt_valist(put, &o, fmt, ap);
  va_end(ap);
  flush(&o);
}

void trace_set_file(msdrv_dbc* dbc, const char* name, int32_t level) {
  if (!dbc) return;
  if (level < MSDRV_TRACE_CALLS || !name || !*name) {
    mssp_free(dbc->trace_file);
    dbc->trace_file = nullptr;
    dbc->trace_level = MSDRV_TRACE_OFF;
    dbc->trace_depth = -1;
  } else {
    mssp_free(dbc->trace_file);
    int32_t size = static_cast<int32_t>(strlen(name)) + 20;
    dbc->trace_file = static_cast<char*>(mssp_get(size));
    if (dbc->trace_file) {
      /* One file per connection: the low 32 bits of its address in hexadecimal. */
      msfmt_buffer(dbc->trace_file, size, "%s.%x", name, static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dbc)));
      dbc->trace_level = level;
      dbc->trace_depth = -1;
    } else {
      dbc->trace_level = MSDRV_TRACE_OFF;
    }
  }
  msdrv_thread_lock_list(dbc);
  for (msdrv_stmt* s = dbc->first_stmt; s; s = s->next) s->trace_level = dbc->trace_level;
  msdrv_thread_unlock_list(dbc);
}

#else /* builds without trace output: the settings are accepted and ignored */

int32_t trace_read_stderr_switch(void) { return 0; }
int32_t trace_to_stderr(void) { return 0; }
void trace_set_file(msdrv_dbc* dbc, const char* name, int32_t level) {
  (void)dbc;
  (void)name;
  (void)level;
}

#endif

SQLRETURN msdrv_traced_exit(msdrv_dbc* dbc, const char* name, SQLRETURN rc) {
#if KVN_DRIVER_TRACE
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_EXIT, "[%s]RETCODE=%d:%s\n", name, static_cast<int32_t>(rc),
              msdrv_retcode_name(rc));
#else
  (void)dbc;
  (void)name;
#endif
  return rc;
}
