/* Descriptor records: allocation and freeing, the string pool, growing the records and the
 * per-row arrays, and the lifecycle that ties descriptors to statements and connections
 * (implicit ones live with their statement, explicit ones with their connection). */
#include <string.h>

#include <atomic>
#include <initializer_list>

#include "desc.h"
#include "diag.h"
#include "kvn/msos.h"
#include "kvn/mssp.h"
#include "locks.h"
#include "records.h"
#include "slots.h"
#include "trace.h"

namespace {

/* Stamps are unique across descriptors: one freed and another made at its address differ. */
std::atomic<uint32_t> g_last_stamp{0};

/* A new block of count elements of size bytes holding the old block's used elements, the
 * rest zeroed; the old block is freed only on success. */
void* grow_block(void* old, int64_t used, int64_t count, int64_t size) {
  void* block = mssp_get(count * size);
  if (!block) return nullptr;
  memset(block, 0, static_cast<size_t>(count * size));
  if (old && used > 0) memcpy(block, old, static_cast<size_t>(used * size));
  mssp_free(old);
  return block;
}

void free_pool(msdrv_desc* d) {
  for (uint32_t i = 0; i < d->desc_npool_item; i++) mssp_free(d->desc_pool[i]);
  mssp_free(d->desc_pool);
  d->desc_pool = nullptr;
  d->desc_npool_item = d->desc_npool_max = 0;
}

/* Is d on the connection's list of explicit descriptors? The caller holds the list. */
bool on_explicit_list(const msdrv_dbc* dbc, const void* d) {
  for (const msdrv_desc* p = dbc->first_desc; p; p = p->next_explicit)
    if (p == d) return true;
  return false;
}

/* After stmt stops using the explicit descriptor d: d serves another statement that still
 * uses it, or none. The caller holds the connection's statement list; stmt is off it or
 * no longer points at d. */
void repoint_explicit(msdrv_desc* d, const msdrv_stmt* stmt) {
  if (!d || d->stmt != stmt) return;
  d->stmt = nullptr;
  d->linked = nullptr;
  for (msdrv_stmt* s = d->dbc ? d->dbc->first_stmt : nullptr; s; s = s->next) {
    if (s == stmt) continue;
    if (s->explicit_ard == d) {
      d->stmt = s;
      d->linked = s->ird;
      return;
    }
    if (s->explicit_apd == d) {
      d->stmt = s;
      d->linked = s->ipd;
      return;
    }
  }
}

}  // namespace

const char* desc_type_name(int32_t type) {
  static constexpr const char* kNames[] = {"UNKNOWN", "IRD", "ARD", "IPD", "APD"};
  return type >= 1 && type <= 4 ? kNames[type] : kNames[0];
}

namespace {

SQLRETURN alloc_descriptor(msdrv_dbc* dbc, msdrv_desc** out, int32_t automatic, msdrv_stmt* stmt, int32_t type) {
  if (!out) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY009, -1, nullptr);
    return SQL_ERROR;
  }
  *out = nullptr;
  /* The static connection is never handed out; a descriptor on it would have no task. */
  if (dbc->is_static) return SQL_ERROR;
  msdrv_desc* d = static_cast<msdrv_desc*>(mssp_get(sizeof(msdrv_desc)));
  if (!d) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
    return SQL_ERROR;
  }
  memset(d, 0, sizeof *d);
  d->tag = MSDRV_TAG_DESC;
  d->dbc = dbc;
  d->stmt = stmt;
  desc_changed(d);
  d->task = dbc->task;
  bool ok = msdrv_thread_init_mutex(d) != 0;
  if (ok && !msdrv_init_diagnostic(MSDRV_HDESC, d, 0)) {
    msdrv_thread_destroy_mutex(d);
    ok = false;
  }
  if (ok) {
    d->desc_desc_type = type;
    d->stmt_action = -1;
    d->desc_alloc_type = automatic ? SQL_DESC_ALLOC_AUTO : SQL_DESC_ALLOC_USER;
    if (!resize_status_ptr(d, 1)) {
      msdrv_free_diagnostic(MSDRV_HDESC, d, 1);
      msdrv_thread_destroy_mutex(d);
      ok = false;
    }
  }
  if (ok && !msdrv_registry_add(d)) {
    msdrv_free_diagnostic(MSDRV_HDESC, d, 1);
    msdrv_thread_destroy_mutex(d);
    ok = false;
  }
  if (!ok) {
    mssp_free(d->desc_in_array_status_ptr);
    mssp_free(d->desc_bookmark_ptr);
    d->tag = 0;
    mssp_free(d);
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
    return SQL_ERROR;
  }
  if (!automatic) {
    msdrv_thread_lock_list(dbc);
    d->next_explicit = dbc->first_desc;
    dbc->first_desc = d;
    msdrv_thread_unlock_list(dbc);
  }
  *out = d;
  return SQL_SUCCESS;
}

}  // namespace

SQLRETURN msdrv_alloc_descriptor(msdrv_dbc* dbc, msdrv_desc** out, int32_t automatic, msdrv_stmt* stmt, int32_t type) {
  if (msdrv_tag(dbc) != MSDRV_TAG_DBC) return SQL_INVALID_HANDLE;
  /* Entry and exit at one level, on every return: the trace's depth stays balanced. */
  MSDRV_TRACE(dbc, MSDRV_TRACE_STEPS, MSDRV_TRACE_ENTRY, "[msdrv_alloc_descriptor]\n");
  MSDRV_TRACE(dbc, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "DESC_TYPE=%d:%s auto=%d\n", type, desc_type_name(type),
              automatic);
  const SQLRETURN rc = alloc_descriptor(dbc, out, automatic, stmt, type);
  MSDRV_TRACE(dbc, MSDRV_TRACE_STEPS, MSDRV_TRACE_EXIT, "[msdrv_alloc_descriptor]RETCODE=%d:%s\n",
              static_cast<int32_t>(rc), msdrv_retcode_name(rc));
  return rc;
}

SQLRETURN msdrv_freedesc(msdrv_desc* d, int32_t internal) {
  if (msdrv_tag(d) != MSDRV_TAG_DESC) return SQL_INVALID_HANDLE;
  msdrv_trace_scope trace(d, "msdrv_freedesc");
  MSDRV_TRACE(d, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "DESCTYPE=%d:%s\n", d->desc_desc_type,
              desc_type_name(d->desc_desc_type));
  /* A statement's own descriptor goes with the statement's drop, which holds its claim: no
   * call can reach it (a call on it takes the statement first), and its lock, taken here after
   * the connection's, would only stand against the lock order. */
  const bool with_stmt = internal && d->desc_alloc_type == SQL_DESC_ALLOC_AUTO;
  if (!with_stmt) msdrv_thread_lock_mutex(d);
  if (!internal && d->desc_alloc_type == SQL_DESC_ALLOC_AUTO) {
    push_error(MSDRV_HDESC, d, SQL_ERROR, MSDRV_E_HY017, -1, nullptr);
    msdrv_thread_unlock_mutex(d);
    return trace.exit(SQL_ERROR);
  }
  msdrv_dbc* dbc = d->dbc;
  if (d->desc_alloc_type == SQL_DESC_ALLOC_USER && dbc) {
    msdrv_thread_lock_list(dbc);
    /* A call in progress on a statement that uses it may be reading it: refused. */
    auto uses = [d](const msdrv_stmt* s) { return s->explicit_ard == d || s->explicit_apd == d; };
    msdrv_stmt* held = nullptr;
    for (msdrv_stmt* s = dbc->first_stmt; s && !held; s = s->next)
      if (uses(s) && !msdrv_claim(s, 0)) held = s;
    if (held) {
      for (msdrv_stmt* s = dbc->first_stmt; s != held; s = s->next)
        if (uses(s)) msdrv_unclaim(s, 0);
      msdrv_thread_unlock_list(dbc);
      push_error(MSDRV_HDESC, d, SQL_ERROR, MSDRV_E_HY010, -1, nullptr);
      msdrv_thread_unlock_mutex(d);
      return trace.exit(SQL_ERROR);
    }
    for (msdrv_desc** p = &dbc->first_desc; *p; p = &(*p)->next_explicit)
      if (*p == d) {
        *p = d->next_explicit;
        break;
      }
    /* Every statement that uses it goes back to its own descriptor: none keeps a pointer. */
    for (msdrv_stmt* s = dbc->first_stmt; s; s = s->next) {
      if (!uses(s)) continue;
      if (s->explicit_ard == d) s->explicit_ard = nullptr;
      if (s->explicit_apd == d) s->explicit_apd = nullptr;
      msdrv_unclaim(s, 0);
    }
    msdrv_thread_unlock_list(dbc);
  }
  (void)trace.exit(SQL_SUCCESS);
  msdrv_free_diagnostic(MSDRV_HDESC, d, 1);
  mssp_free(d->desc_in_array_status_ptr);
  mssp_free(d->desc_bookmark_ptr);
  d->desc_in_array_status_ptr = nullptr;
  d->desc_bookmark_ptr = nullptr;
  desc_free_records(d);
  free_pool(d);
  mshdl_free_buffers(MSDRV_HDESC, d, 1);
  if (!with_stmt) msdrv_thread_unlock_mutex(d);
  msdrv_thread_destroy_mutex(d);
  if (!d->is_static) {
    msdrv_registry_remove(d);
    d->tag = 0;
    mssp_free(d);
  }
  return SQL_SUCCESS;
}

char* desc_pool_string(msdrv_desc* d, const char* text) {
  if (!text || !*text) return nullptr;
  for (uint32_t i = 0; i < d->desc_npool_item; i++)
    if (strcmp(d->desc_pool[i], text) == 0) return d->desc_pool[i];
  if (d->desc_npool_item == d->desc_npool_max) {
    uint32_t max = d->desc_npool_max ? d->desc_npool_max * 2 : 8;
    void* pool = grow_block(d->desc_pool, d->desc_npool_item, max, sizeof(char*));
    if (!pool) return nullptr;
    d->desc_pool = static_cast<char**>(pool);
    d->desc_npool_max = max;
  }
  size_t len = strlen(text);
  char* copy = static_cast<char*>(mssp_get(static_cast<int64_t>(len) + 1));
  if (!copy) return nullptr;
  memcpy(copy, text, len + 1);
  d->desc_pool[d->desc_npool_item++] = copy;
  return copy;
}

msdrv_desc_rec* resize_desc_rec(msdrv_desc* d, int32_t count) {
  if (count < 1) return nullptr;
  desc_changed(d);
  if (count > d->desc_nrec_alloc) {
    /* Grown by half again at least: records bound one by one are copied a bounded number of
     * times, not once per record. */
    const int64_t half_again = static_cast<int64_t>(d->desc_nrec_alloc) + d->desc_nrec_alloc / 2;
    const int64_t most = INT32_MAX / static_cast<int64_t>(sizeof(msdrv_desc_rec));
    const int32_t room = half_again > count && half_again <= most ? static_cast<int32_t>(half_again) : count;
    void* recs = grow_block(d->desc_record, d->desc_nrec_alloc, room, sizeof(msdrv_desc_rec));
    if (!recs) return nullptr;
    d->desc_record = static_cast<msdrv_desc_rec*>(recs);
    d->desc_nrec_alloc = room;
  }
  /* Records beyond the count are fresh: their number marks them present. */
  for (int32_t i = d->desc_count; i < count; i++) {
    msdrv_desc_rec* r = &d->desc_record[i];
    if (r->position != i + 1) {
      memset(r, 0, sizeof *r);
      r->position = i + 1;
    }
  }
  return d->desc_record;
}

void desc_changed(msdrv_desc* d) { d->stamp = g_last_stamp.fetch_add(1, std::memory_order_relaxed) + 1; }

void desc_free_records(msdrv_desc* d) {
  desc_changed(d);
  mssp_free(d->desc_record);
  d->desc_record = nullptr;
  d->desc_nrec_alloc = 0;
  d->desc_count = 0;
}

bool resize_status_ptr(msdrv_desc* d, SQLULEN rows) {
  MSDRV_TRACE(d, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "[resize_status_ptr]\n");
  if (rows > d->desc_array_alloc) {
    /* Both arrays or neither: the old ones stay until both new ones exist. */
    if (rows > static_cast<SQLULEN>(INT32_MAX)) return false;
    void* status = mssp_get(static_cast<int64_t>(rows) * 2);
    void* marks = status ? mssp_get(static_cast<int64_t>(rows) * 4) : nullptr;
    if (!marks) {
      mssp_free(status);
      return false;
    }
    memset(status, 0, static_cast<size_t>(rows) * 2);
    memset(marks, 0, static_cast<size_t>(rows) * 4);
    mssp_free(d->desc_in_array_status_ptr);
    mssp_free(d->desc_bookmark_ptr);
    d->desc_in_array_status_ptr = static_cast<uint16_t*>(status);
    d->desc_bookmark_ptr = static_cast<uint32_t*>(marks);
    d->desc_array_alloc = rows;
  }
  d->desc_array_size = rows;
  return true;
}

/* ------------------------------------------------------------------ statements and connections */

SQLRETURN msdrv_stmt_alloc_descriptors(msdrv_stmt* stmt) {
  struct slot {
    msdrv_desc* msdrv_stmt::*field;
    int32_t type;
  };
  static constexpr slot kOrder[] = {{&msdrv_stmt::ard, MSDRV_DESC_ARD},
                                    {&msdrv_stmt::apd, MSDRV_DESC_APD},
                                    {&msdrv_stmt::ird, MSDRV_DESC_IRD},
                                    {&msdrv_stmt::ipd, MSDRV_DESC_IPD}};
  for (const slot& s : kOrder) {
    msdrv_desc* d = nullptr;
    SQLRETURN rc = msdrv_alloc_descriptor(stmt->dbc, &d, 1, stmt, s.type);
    if (rc != SQL_SUCCESS) {
      msdrv_stmt_free_descriptors(stmt);
      return rc;
    }
    stmt->*s.field = d;
  }
  return SQL_SUCCESS;
}

void msdrv_stmt_free_descriptors(msdrv_stmt* stmt) {
  msdrv_dbc* dbc = stmt->dbc;
  if (dbc) {
    /* A call on either descriptor reads the statement it serves: repointed under their locks,
     * which the caller holds (msdrv_freestmt takes them before the connection's). */
    msdrv_thread_lock_list(dbc);
    msdrv_desc* ard = stmt->explicit_ard;
    msdrv_desc* apd = stmt->explicit_apd;
    stmt->explicit_ard = stmt->explicit_apd = nullptr;
    repoint_explicit(ard, stmt);
    repoint_explicit(apd, stmt);
    msdrv_thread_unlock_list(dbc);
  }
  for (msdrv_desc* msdrv_stmt::*f : {&msdrv_stmt::ard, &msdrv_stmt::apd, &msdrv_stmt::ird, &msdrv_stmt::ipd}) {
    if (stmt->*f) msdrv_freedesc(stmt->*f, 1);
    stmt->*f = nullptr;
  }
}

void msdrv_free_explicit_descs(msdrv_dbc* dbc) {
  /* The connection is claimed: a descriptor or statement still pinned is held by a call on
   * its way out (refused for its connection), tried again after a yield. */
  for (;;) {
    /* Claimed under the list lock, as a descriptor freed meanwhile leaves the list first. */
    msdrv_thread_lock_list(dbc);
    msdrv_desc* d = dbc->first_desc;
    const bool claimed = d && msdrv_claim(d, 0);
    msdrv_thread_unlock_list(dbc);
    if (!d) break;
    if (claimed) {
      if (msdrv_freedesc(d, 0) == SQL_SUCCESS) continue;
      /* The refusal (HY010) is this loop's own: not one more record per retry. */
      msdrv_thread_lock_mutex(d);
      msdrv_free_diagnostic(MSDRV_HDESC, d, 0);
      msdrv_thread_unlock_mutex(d);
      msdrv_unclaim(d, 0);
    }
    msos_relinquish_thread();
  }
}

SQLRETURN msdrv_stmt_set_app_desc(msdrv_stmt* stmt, int32_t attr, void* value) {
  const bool row = attr == SQL_ATTR_APP_ROW_DESC;
  msdrv_desc* own = row ? stmt->ard : stmt->apd;
  msdrv_desc*& slot = row ? stmt->explicit_ard : stmt->explicit_apd;
  msdrv_dbc* dbc = stmt->dbc;
  msdrv_thread_lock_list(dbc);
  msdrv_desc* old = slot;
  SQLRETURN rc = SQL_SUCCESS;
  if (!value || value == own) {
    /* NULL or the statement's own descriptor: back to the implicit one. */
    slot = nullptr;
    repoint_explicit(old, stmt);
  } else if (!on_explicit_list(dbc, value)) {
    /* Only a live explicit descriptor of this connection is ever looked into: an implicit
     * one (this or another statement's), a freed one or any other value is refused. */
    rc = SQL_ERROR;
  } else {
    msdrv_desc* d = static_cast<msdrv_desc*>(value);
    slot = d;
    if (old != d) repoint_explicit(old, stmt);
    d->stmt = stmt;
    d->desc_desc_type = row ? MSDRV_DESC_ARD : MSDRV_DESC_APD;
    d->linked = row ? stmt->ird : stmt->ipd;
  }
  msdrv_thread_unlock_list(dbc);
  if (rc != SQL_SUCCESS) push_error(MSDRV_HSTMT, stmt, SQL_ERROR, MSDRV_E_HY017, -1, nullptr);
  return rc;
}
