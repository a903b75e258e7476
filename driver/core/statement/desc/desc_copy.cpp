/* SQLCopyDesc's core: the target becomes a copy of the source's header and records, keeps
 * its own connection, statement, type and allocation type, and gets its own copies of the
 * pooled names. Used by the SQLCopyDesc entry; takes both descriptors' locks. */
#include <string.h>

#include "desc.h"
#include "diag.h"
#include "kvn/mssp.h"
#include "locks.h"
#include "records.h"
#include "trace.h"
#include "stmt_state.h"

namespace {

/* The statements of implicit descriptors first (by address, untraced), then the
 * descriptors (by address): the lock order of locks.h, so a copy and a call on either
 * statement cannot deadlock, nor two copies in opposite directions. */
void lock_owners(msdrv_desc* a, msdrv_desc* b, bool take) {
  // Owners are looked up for both descriptors; either may come back NULL, and NULL sorts first as
  // address 0.
  msdrv_stmt* sa = msdrv_desc_owner(a);
  msdrv_stmt* sb = msdrv_desc_owner(b);
  // Both statements are ordered by address, so every thread that locks the same two statements
  // takes them in the same order.
  if (reinterpret_cast<uintptr_t>(sa) > reinterpret_cast<uintptr_t>(sb)) {
    msdrv_stmt* t = sa;
    sa = sb;
    sb = t;
  }
  if (take) {
    if (sa) msthread_mutex_lock(&sa->mutex);
    // When both descriptors belong to one statement (its ARD and APD, say), sa equals sb and its
    // mutex is locked only once.
    if (sb && sb != sa) msthread_mutex_lock(&sb->mutex);
  } else {
    // Release runs in the reverse order of the take.
    if (sb && sb != sa) msthread_mutex_unlock(&sb->mutex);
    if (sa) msthread_mutex_unlock(&sa->mutex);
  }
}

void lock_pair(msdrv_desc* a, msdrv_desc* b) {
  lock_owners(a, b, true);
  // The descriptors are ordered by address after their owners. When src and dst are the same
  // descriptor, it is locked once.
  if (reinterpret_cast<uintptr_t>(a) > reinterpret_cast<uintptr_t>(b)) {
    msdrv_desc* t = a;
    a = b;
    b = t;
  }
  msdrv_thread_lock_mutex(a);
  if (b != a) msdrv_thread_lock_mutex(b);
}

void unlock_pair(msdrv_desc* a, msdrv_desc* b) {
  if (reinterpret_cast<uintptr_t>(a) > reinterpret_cast<uintptr_t>(b)) {
    msdrv_desc* t = a;
    a = b;
    b = t;
  }
  // The descriptors are released before their owners, the reverse of lock_pair; the order is
  // recomputed from the addresses, so the arguments may come in either order.
  if (b != a) msdrv_thread_unlock_mutex(b);
  msdrv_thread_unlock_mutex(a);
  lock_owners(a, b, false);
}

/* A pooled name of the source as a copy in the target's new pool (in pool, its used and
 * max counts). */
bool repool(char** field, char*** pool, uint32_t* used, uint32_t* max) {
  // A NULL name stays NULL and adds nothing to the pool.
  if (!*field) return true;
  // Linear search for an equal text. Three records naming the same table share one pooled copy.
  for (uint32_t i = 0; i < *used; i++)
    if (strcmp((*pool)[i], *field) == 0) {
      *field = (*pool)[i];
      return true;
    }
  // The pool is full: its capacity doubles, starting at 8 (0, then 8, then 16). The entries are
  // moved over before the old array is freed.
  if (*used == *max) {
    uint32_t n = *max ? *max * 2 : 8;
    // The size is computed in 64 bits, so the count times the pointer size cannot wrap.
    char** p = static_cast<char**>(mssp_get(static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(char*))));
    if (!p) return false;
    if (*used) memcpy(p, *pool, sizeof(char*) * *used);
    mssp_free(*pool);
    *pool = p;
    *max = n;
  }
  // The copy includes the terminating NUL.
  size_t len = strlen(*field);
  char* copy = static_cast<char*>(mssp_get(static_cast<int64_t>(len) + 1));
  if (!copy) return false;
  memcpy(copy, *field, len + 1);
  (*pool)[(*used)++] = copy;
  *field = copy;
  // On any false return, the pool built so far is still consistent, so the caller can free it with
  // free_strings.
  return true;
}

// Frees the used copies, then the array itself.
void free_strings(char** pool, uint32_t used) {
  for (uint32_t i = 0; i < used; i++) mssp_free(pool[i]);
  mssp_free(pool);
}

#if KVN_DRIVER_TRACE
/* Both headers side by side (pointers printed whole, not as 32-bit numbers). */
void trace_headers(const msdrv_desc* s, const msdrv_desc* t) {
  MSDRV_TRACE(t, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "(Source Descriptor\tTarget Descriptor)\n");
  MSDRV_TRACE(t, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "laststatus=(%d %d)\n", s->last_rc, t->last_rc);
  MSDRV_TRACE(t, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "desc_desc_type=(%d %d)\n", s->desc_desc_type,
              t->desc_desc_type);
  MSDRV_TRACE(t, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "desc_alloc_type=(%d %d)\n", s->desc_alloc_type,
              t->desc_alloc_type);
  MSDRV_TRACE(t, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "desc_array_size=(%lld %lld)\n",
              static_cast<long long>(s->desc_array_size), static_cast<long long>(t->desc_array_size));
  MSDRV_TRACE(t, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "desc_in_array_status_ptr=(%p %p)\n",
              static_cast<const void*>(s->desc_in_array_status_ptr),
              static_cast<const void*>(t->desc_in_array_status_ptr));
  MSDRV_TRACE(t, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "desc_us_array_status_ptr=(%p %p)\n",
              static_cast<const void*>(s->desc_us_array_status_ptr),
              static_cast<const void*>(t->desc_us_array_status_ptr));
  MSDRV_TRACE(t, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "desc_bind_offset_ptr=(%p %p)\n",
              static_cast<const void*>(s->desc_bind_offset_ptr), static_cast<const void*>(t->desc_bind_offset_ptr));
  MSDRV_TRACE(t, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "desc_bind_type=(%d %d)\n", s->desc_bind_type,
              t->desc_bind_type);
  MSDRV_TRACE(t, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "desc_count=(%d %d)\n", s->desc_count, t->desc_count);
  MSDRV_TRACE(t, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "desc_count_by_user=(%d %d)\n", s->desc_count_by_user,
              t->desc_count_by_user);
  MSDRV_TRACE(t, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "desc_bookmark_ptr=(%p %p)\n",
              static_cast<const void*>(s->desc_bookmark_ptr), static_cast<const void*>(t->desc_bookmark_ptr));
  MSDRV_TRACE(t, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "desc_in_rows_processed=(%d %d)\n", s->desc_in_rows_processed,
              t->desc_in_rows_processed);
  MSDRV_TRACE(t, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "desc_us_rows_processed_ptr=(%p %p)\n",
              static_cast<const void*>(s->desc_us_rows_processed_ptr),
              static_cast<const void*>(t->desc_us_rows_processed_ptr));
  MSDRV_TRACE(t, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "desc_record=(%p %p)\n",
              static_cast<const void*>(s->desc_record), static_cast<const void*>(t->desc_record));
  MSDRV_TRACE(t, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "desc_npool_item=(%d %d)\n", s->desc_npool_item,
              t->desc_npool_item);
  MSDRV_TRACE(t, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "desc_npool_max=(%d %d)\n", s->desc_npool_max,
              t->desc_npool_max);
  MSDRV_TRACE(t, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "desc_pool=(%p %p)\n", static_cast<const void*>(s->desc_pool),
              static_cast<const void*>(t->desc_pool));
}
#endif

SQLRETURN copy_locked(msdrv_desc* src, msdrv_desc* dst) {
  // The target check comes first, so copying an IRD onto itself still fails with HY016.
  if (dst->desc_desc_type == MSDRV_DESC_IRD) {
    MSDRV_TRACE(dst, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "Target Descriptor is IRD\n");
    push_error(MSDRV_HDESC, dst, SQL_ERROR, MSDRV_E_HY016, -1, nullptr);
    return SQL_ERROR;
  }
  // An IRD is only a valid source while its statement is prepared or executed; otherwise, or
  // without a statement, HY007 is posted on the target.
  if (src->desc_desc_type == MSDRV_DESC_IRD && (!src->stmt || (src->stmt->exec.state != msdrv_exec_state::prepared &&
                                                               src->stmt->exec.state != msdrv_exec_state::executed))) {
    MSDRV_TRACE(dst, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "Source desc type is NOT IRD\n");
    push_error(MSDRV_HDESC, dst, SQL_ERROR, MSDRV_E_HY007, -1, nullptr);
    return SQL_ERROR;
  }
  // Copying a descriptor onto itself changes nothing once the checks have passed.
  if (src == dst) return SQL_SUCCESS;
  /* Everything new is made before anything of the target changes. */
  const int32_t count = src->desc_count > 0 && src->desc_record ? src->desc_count : 0;
  msdrv_desc_rec* recs = nullptr;
  char** pool = nullptr;
  uint32_t used = 0, max = 0;
  bool ok = true;
  if (count) {
    recs = static_cast<msdrv_desc_rec*>(mssp_get(static_cast<int64_t>(count) * static_cast<int64_t>(sizeof *recs)));
    ok = recs != nullptr;
    // Each field of every record is copied as it stands, pointers included. Only the three name
    // fields below are then pointed at the target's own pool.
    if (ok) memcpy(recs, src->desc_record, sizeof *recs * static_cast<size_t>(count));
    // The loop stops at the first failed allocation, because ok is part of its condition.
    for (int32_t i = 0; ok && i < count; i++)
      ok = repool(&recs[i].base_table_name, &pool, &used, &max) && repool(&recs[i].catalog_name, &pool, &used, &max) &&
           repool(&recs[i].table_name, &pool, &used, &max);
  }
  // This is the last allocation. It grows the target's per-row arrays to the source's array size,
  // and on failure it leaves the old arrays and size in place.
  if (ok) ok = resize_status_ptr(dst, src->desc_array_size);
  // On failure, the target is left untouched: only the new records and pooled copies are freed,
  // and HY001 goes on the target.
  if (!ok) {
    mssp_free(recs);
    free_strings(pool, used);
    push_error(MSDRV_HDESC, dst, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
    return SQL_ERROR;
  }
  // The old records are freed first, then the old pool strings their names pointed into.
  desc_free_records(dst);
  for (uint32_t i = 0; i < dst->desc_npool_item; i++) mssp_free(dst->desc_pool[i]);
  mssp_free(dst->desc_pool);
  dst->desc_record = recs;
  // The new record array holds exactly count records.
  dst->desc_nrec_alloc = count;
  dst->desc_count = count;
  dst->desc_count_by_user = src->desc_count_by_user;
  dst->desc_pool = pool;
  dst->desc_npool_item = used;
  dst->desc_npool_max = max;
  memcpy(dst->schema, src->schema, sizeof dst->schema);
  dst->stmt_action = src->stmt_action;
  // The application's pointers are shared, not duplicated: both descriptors now write to the same
  // application status array, offset and rows-processed variable.
  dst->desc_us_array_status_ptr = src->desc_us_array_status_ptr;
  dst->desc_bind_offset_ptr = src->desc_bind_offset_ptr;
  dst->desc_bind_type = src->desc_bind_type;
  dst->desc_us_rows_processed_ptr = src->desc_us_rows_processed_ptr;
  dst->desc_in_rows_processed = src->desc_in_rows_processed;
  // Rows are bounded by the source's allocated arrays. With array size 10 and 8 allocated, 8 rows
  // are copied. The target holds at least 10 after resize_status_ptr, so the copy fits.
  const SQLULEN rows = src->desc_array_size < src->desc_array_alloc ? src->desc_array_size : src->desc_array_alloc;
  if (rows) {
    // 2 bytes per row status (the uint16_t values) and 4 per bookmark.
    memcpy(dst->desc_in_array_status_ptr, src->desc_in_array_status_ptr, static_cast<size_t>(rows) * 2);
    memcpy(dst->desc_bookmark_ptr, src->desc_bookmark_ptr, static_cast<size_t>(rows) * 4);
  }
  dst->modified = 1;
  // The new stamp makes anything built from the old records, such as the fetch's column plan, be
  // built again.
  desc_changed(dst);
  return SQL_SUCCESS;
}

}  // namespace

SQLRETURN msdrv_copy_desc(msdrv_desc* src, msdrv_desc* dst) {
  // Tags are checked before any lock is taken; a bad handle posts nothing.
  if (msdrv_tag(src) != MSDRV_TAG_DESC || msdrv_tag(dst) != MSDRV_TAG_DESC) return SQL_INVALID_HANDLE;
  MSDRV_TRACE(dst, MSDRV_TRACE_FUNCS, MSDRV_TRACE_ENTRY, "[msdrv_copy_desc]\n");
  lock_pair(src, dst);
  // Diagnostics are cleared only on the target, where this call's errors go; it happens under the
  // locks.
  msdrv_free_diagnostic(MSDRV_HDESC, dst, 0);
#if KVN_DRIVER_TRACE
  trace_headers(src, dst);
#endif
  // copy_locked returns on every path without unlocking, so the unlock after it covers both errors
  // and success.
  SQLRETURN rc = copy_locked(src, dst);
  unlock_pair(src, dst);
  MSDRV_TRACE(dst, MSDRV_TRACE_FUNCS, MSDRV_TRACE_EXIT, "[msdrv_copy_desc]RETCORD=%d:%s\n", static_cast<int32_t>(rc),
              msdrv_retcode_name(rc));
  return rc;
}
