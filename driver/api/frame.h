/* The entry frame: the one piece of code every exported ODBC function runs around its core.
 * Handle check (against the set of live handles), task prolog, entry trace, lock, clearing
 * of the diagnostics, the core, the release of large conversion slots, unlock, exit trace;
 * flags leave steps out. */
#pragma once

#include "diag.h"
#include "kvn/mstask_prolog.h"
#include "locks.h"
#include "records.h"
#include "slots.h"
#include "start.h"
#include "trace.h"
#include "trace_args.h"

/* Steps an entry leaves out, or checks it adds. */
enum msdrv_frame_flags : uint32_t {
  FRAME_CORE_CHECKS_KIND = 1u << 0, /* only refuse what is no live handle; the core checks its kind */
  FRAME_NO_PROLOG = 1u << 1,
  FRAME_NO_TRACE = 1u << 2,
  FRAME_NO_LOCK = 1u << 3,
  FRAME_NO_CLEAR = 1u << 4,
  FRAME_REFUSE_STATIC = 1u << 5, /* the static fallback connection is an invalid handle here */
  FRAME_WIDE = 1u << 6,          /* release conversion slots above the kept size after the core */
  FRAME_CORE_UNLOCKED = 1u << 7, /* the lock covers the clearing only: the core locks what it walks */
  FRAME_TRACE_VIA_DBC = 1u << 8, /* trace through the statement's connection, taken before the core
                                    (the core may free the statement) */
  FRAME_CORE_FREES = 1u << 9,    /* the core takes over the pin on the handle: it frees the record
                                    or gives the pin back */
  FRAME_NO_OWNER = 1u << 10,     /* the core reads only the handle itself (its diagnostics): no
                                    pin on its connection, no wait for its disconnect */
};

/* Pins a handle the application passed and, for a statement or descriptor, the connection
 * it works through, so that no free or disconnect runs under the call. The tag of the
 * handle, or 0 when it is not live (nothing pinned). The connection's record stays while
 * the handle is pinned (it frees its statements and descriptors first, waiting for their
 * pins), so it is not looked up. With units, the handle's pin holds the connection itself
 * (*units what to give back; no owner): a claimer of the connection looks for such calls.
 * Without, the connection gets a pin of its own, *owner (NULL: none). While the connection
 * is claimed the handle's pin is given up and the wait happens holding nothing: a claimer
 * may be waiting for the handle's pins to go. */
inline uint32_t msdrv_pin_call(void* h, msdrv_dbc** owner, uint32_t* units = nullptr) {
  *owner = nullptr;
  for (;;) {
    uint32_t u = 1;
    const uint32_t tag = units ? msdrv_pin_entry(h, &u) : msdrv_pin(h);
    if (units) *units = u;
    if (!tag || (tag != MSDRV_TAG_STMT && tag != MSDRV_TAG_DESC)) return tag;
    msdrv_dbc* dbc = tag == MSDRV_TAG_STMT ? static_cast<msdrv_stmt*>(h)->dbc : msdrv_handle_dbc(h);
    if (!dbc) return tag;
    if (units ? !msdrv_conn_claimed(dbc) : msdrv_pin_owner(dbc) > 0) {
      if (!units) *owner = dbc;
      return tag;
    }
    msdrv_unpin(h, u);
    /* Only the registry is asked about dbc from here: its record may go meanwhile. */
    msdrv_wait_unclaimed(dbc);
  }
}

/* Whether a statement's trace writes lines at level (never without trace output): the
 * frame's statement paths below leave out only calls that would write nothing. */
inline bool msdrv_frame_traces(const msdrv_stmt* s, int32_t level) {
#if KVN_DRIVER_TRACE
  return s->dbc && s->dbc->trace_level >= level;
#else
  (void)s;
  (void)level;
  return false;
#endif
}

/* Writes an entry's argument lines; called only while the handle's trace level is above 0. */
struct msdrv_no_args {
  void operator()() const {}
};

/* Runs core() for the entry name on handle h of type htype (the kind the entry takes).
 * args() writes the argument lines after the entry line; after() writes lines that show the
 * core's outputs, after the large slots are released and before the unlock. */
template <typename Core, typename Args = msdrv_no_args, typename After = msdrv_no_args>
SQLRETURN msdrv_entry(const char* name, int32_t htype, void* h, uint32_t flags, Core&& core, Args&& args = Args{},
                      After&& after = After{}) {
  (void)name;
  /* A freed or foreign pointer is refused from the set of live handles, before anything
   * reads the record it points to; a live one is pinned for the call, so that no other
   * thread frees it meanwhile. */
  msdrv_dbc* owner = nullptr;
  /* A core that takes over the pin gives back a plain one: it gets a pin on the connection. */
  uint32_t units = 1;
  const uint32_t tag = (flags & FRAME_NO_OWNER)     ? msdrv_pin(h)
                       : (flags & FRAME_CORE_FREES) ? msdrv_pin_call(h, &owner)
                                                    : msdrv_pin_call(h, &owner, &units);
  if (!tag) return SQL_INVALID_HANDLE;
  msdrv_pin_hold pin(h, units);
  msdrv_pin_hold owner_pin(owner);
  if (!(flags & FRAME_CORE_CHECKS_KIND) && tag != msdrv_tag_of_type(htype)) return SQL_INVALID_HANDLE;
  if ((flags & FRAME_REFUSE_STATIC) && tag == MSDRV_TAG_DBC && msdrv_is_static(h)) return SQL_INVALID_HANDLE;
  if (!(flags & FRAME_NO_PROLOG)) {
    mstask_rec* task = msdrv_handle_task(h);
    if (task && !mstask_api_prolog_inline(task, msdrv_init_main)) return SQL_ERROR;
  }
#if KVN_DRIVER_TRACE
  const bool traced = !(flags & FRAME_NO_TRACE);
  const void* th = (flags & FRAME_TRACE_VIA_DBC) ? static_cast<const void*>(msdrv_handle_dbc(h)) : h;
  if (traced && msdrv_trace_level(th) > MSDRV_TRACE_OFF) {
    trace_entry_line(th, name);
    args();
  }
#else
  (void)args;
  (void)after;
#endif
  /* A statement (never a static record) is locked and cleared without the look-ups by tag,
   * and an area with nothing in it is not cleared, when no trace line would show either. */
  msdrv_stmt* const stmt = htype == MSDRV_HSTMT && tag == MSDRV_TAG_STMT &&
                                   !msdrv_frame_traces(static_cast<msdrv_stmt*>(h), MSDRV_TRACE_FUNCS)
                               ? static_cast<msdrv_stmt*>(h)
                               : nullptr;
  /* A statement's own descriptor is read and changed by the statement's calls: a call on it
   * takes the statement's lock first (the lock order of locks.h; no trace line). */
  msdrv_stmt* const desc_owner = !(flags & FRAME_NO_LOCK) && tag == MSDRV_TAG_DESC ? msdrv_desc_owner(h) : nullptr;
  if (!(flags & FRAME_NO_LOCK)) {
    if (desc_owner) msthread_mutex_lock(&desc_owner->mutex);
    if (stmt)
      msthread_mutex_enter(&stmt->mutex);
    else
      msdrv_thread_lock_mutex(h);
  }
  if (!(flags & FRAME_NO_CLEAR) && !(stmt && msdrv_diag_area_clear(stmt->diag))) msdrv_free_diagnostic(htype, h, 0);
  const bool unlock_first = (flags & FRAME_CORE_UNLOCKED) && !(flags & FRAME_NO_LOCK);
  if (unlock_first) {
    msdrv_thread_unlock_mutex(h);
    if (desc_owner) msthread_mutex_unlock(&desc_owner->mutex);
  }
  /* A statement's call holds the descriptors it shares with other statements for its whole
   * run: their records are not reallocated under it by a call on the descriptor. */
  msdrv_stmt_descs shared;
  if (!(flags & FRAME_NO_LOCK) && !unlock_first && tag == MSDRV_TAG_STMT) shared.take(static_cast<msdrv_stmt*>(h));
  /* A core that frees the handle has the pin: nothing here reads the record after it. */
  if (flags & FRAME_CORE_FREES) pin.h = nullptr;
  SQLRETURN rc = core();
  if (flags & FRAME_WIDE) mshdl_free_buffers(htype, h, 0);
#if KVN_DRIVER_TRACE
  if (traced && msdrv_trace_level(th) > MSDRV_TRACE_OFF) after();
#endif
  shared.release();
  if (!(flags & FRAME_NO_LOCK) && !unlock_first) {
    if (stmt)
      msthread_mutex_leave(&stmt->mutex);
    else
      msdrv_thread_unlock_mutex(h);
    if (desc_owner) msthread_mutex_unlock(&desc_owner->mutex);
  }
#if KVN_DRIVER_TRACE
  if (traced && msdrv_trace_level(th) > MSDRV_TRACE_OFF) trace_exit_line(th, name, rc);
#endif
  return rc;
}

/* SQLFreeHandle and SQLFreeEnv: the handle must be live and of the type given; it is pinned
 * (with its connection) and handed to msdrv_freehandle, which frees it or refuses while
 * another call runs on it. */
inline SQLRETURN msdrv_free_entry(int32_t htype, void* h, SQLRETURN (*freehandle)(int32_t, void*)) {
  if (!h) return SQL_INVALID_HANDLE;
  const uint32_t tag = msdrv_tag_of_type(htype);
  if (!tag) return SQL_INVALID_HANDLE;
  msdrv_dbc* owner = nullptr;
  const uint32_t live = msdrv_pin_call(h, &owner);
  if (!live) return SQL_INVALID_HANDLE;
  msdrv_pin_hold owner_pin(owner);
  if (live != tag) {
    msdrv_unpin(h);
    return SQL_INVALID_HANDLE;
  }
  return freehandle(htype, h);
}

/* A numeric output that ODBC types SQLLEN but a core fills as a 32-bit integer: the core
 * gets the low half of the application's value and the entry stores the result back
 * sign-extended, so -1 stays -1 in all 64 bits. A NULL output stays NULL for the core. */
struct msdrv_widened {
  SQLLEN* app;
  int32_t value;
  explicit msdrv_widened(SQLLEN* p) : app(p), value(p ? static_cast<int32_t>(*p) : 0) {}
  int32_t* core() { return app ? &value : nullptr; }
  void store() const {
    if (app) *app = static_cast<SQLLEN>(value);
  }
};

/* W entries: the core's UTF-8 output in a scratch slot (size bytes) into the application's
 * UTF-16 buffer of outlen units, posting 01004 for a cut and HY000 for text that does not
 * convert. Reads the text to its terminator and never past the scratch; *count is the
 * converted text's length in UTF-16 units (surrogate pairs count two). */
inline SQLRETURN msdrv_wide_out(int32_t htype, void* h, const char* scratch, int32_t size, SQLWCHAR* out,
                                int32_t outlen, int32_t* count) {
  *count = 0;
  if (!scratch || size < 1) return SQL_SUCCESS;
  int32_t bytes = 0;
  while (bytes < size - 1 && scratch[bytes]) bytes++;
  if (bytes == 0) {
    /* An empty text: a terminator when there is room for one, never into a zero-length buffer. */
    if (out && outlen > 0) out[0] = 0;
    return SQL_SUCCESS;
  }
  return mshdl_cvtUTF8ToWchar(htype, h, scratch, bytes + 1, reinterpret_cast<char16_t*>(out), out ? outlen : 0, count);
}

/* The result of a W entry from its core's code and an output conversion's: a failed
 * conversion fails the call, a cut one turns success into success with information. */
inline SQLRETURN msdrv_wide_combine(SQLRETURN core, SQLRETURN conversion) {
  if (conversion == SQL_ERROR) return SQL_ERROR;
  if (conversion == SQL_SUCCESS_WITH_INFO && core == SQL_SUCCESS) return SQL_SUCCESS_WITH_INFO;
  return core;
}

/* Exported ODBC entries: C linkage, default visibility. */
#define MSDRV_EXPORT extern "C" __attribute__((visibility("default")))
