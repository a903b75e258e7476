/* Allocation and freeing of every handle: environments and connections (linking, freeing
 * what a connection owns, falling back to the static records of handles/records.cpp when
 * the runtime cannot start or memory runs out), SQLAllocHandle's and SQLFreeHandle's
 * dispatch, dropping a statement, and disconnecting with the explicit descriptors that end
 * with the session. Statement records themselves are made in statement/stmt.cpp. */
#include <string.h>

#include "kvn/msbasic.h"
#include "kvn/msfmt.h"
#include "kvn/msnlsmsg.h"
#include "kvn/msos.h"
#include "kvn/mssp.h"
#include "alloc.h"
#include "disconnect.h"
#include "idtable.h"
#include "desc.h"
#include "execute.h"
#include "diag.h"
#include "locks.h"
#include "records.h"
#include "slots.h"
#include "trace.h"
#include "start.h"
#include "stmt.h"
#include "stmt_state.h"

namespace {

constexpr int32_t kStartupTextSize = 1024;

/* Keeps the whole error stack of a failed start as the start-up text. A later failure that
 * finds the stack empty (another thread, or a start refused outright) keeps the older text. */
void keep_startup_text() {
  char text[kStartupTextSize];
  if (!msnlsmsg_error_msg_all(text, sizeof text, nullptr)) text[0] = 0;
  if (!text[0]) return;
  char* block = static_cast<char*>(mssp_get(kStartupTextSize));
  if (!block) return;
  memcpy(block, text, sizeof text);
  msdrv_static_lock();
  msdrv_set_startup_text(block);
  msdrv_static_unlock();
}

void fill_env(msdrv_env* env, int32_t odbc_version) {
  env->tag = MSDRV_TAG_ENV;
  env->open_count = 0;
  env->first_dbc = nullptr;
  mscstrans_init_trans(&env->trans);
  mscstrans_set_default_trans(&env->trans);
  env->pooling = msdrv_shared_get(drv_connection_pooling);
  env->pooling_in_use = env->pooling != SQL_CP_OFF ? 1 : 0;
  env->cp_match = 0;
  env->odbc_version = odbc_version;
  env->output_nts = 1;
}

/* Takes a connection off its environment's list; 0 when it was not on it. */
int32_t unlink_dbc(msdrv_env* env, msdrv_dbc* dbc) {
  int32_t found = 0;
  msdrv_thread_lock_list(env);
  for (msdrv_dbc** p = &env->first_dbc; *p; p = &(*p)->next)
    if (*p == dbc) {
      *p = dbc->next;
      found = 1;
      break;
    }
  msdrv_thread_unlock_list(env);
  return found;
}

/* Whether a call holds the connection through one of its statements or descriptors (their
 * pins count such calls apart). Asked right after the connection is claimed: a call pins
 * first and then looks at the claim, so a call this misses sees the claim and steps back. */
bool conn_calls_running(msdrv_dbc* dbc) {
  auto calls = [](const void* h) {
    return h && (msdrv_pin_word(h).load(std::memory_order_seq_cst) & MSDRV_PIN_CALLS) != 0;
  };
  bool running = false;
  msdrv_thread_lock_list(dbc);
  for (msdrv_stmt* s = dbc->first_stmt; s && !running; s = s->next)
    running = calls(s) || calls(s->ard) || calls(s->apd) || calls(s->ird) || calls(s->ipd);
  for (msdrv_desc* d = dbc->first_desc; d && !running; d = d->next_explicit) running = calls(d);
  msdrv_thread_unlock_list(dbc);
  return running;
}

/* Claims a connection (see msdrv_claim) while no call holds it, through it or one of its
 * statements and descriptors. */
bool claim_dbc(msdrv_dbc* dbc, uint32_t own) {
  if (!msdrv_claim(dbc, own)) return false;
  if (!conn_calls_running(dbc)) return true;
  msdrv_unclaim(dbc, own);
  return false;
}

/* Claims a statement and its implicit descriptors (calls on those read the statement), with
 * own pins on the statement; false, holding nothing, when a call holds one of them. */
bool claim_stmt(msdrv_stmt* stmt, uint32_t own) {
  if (!msdrv_claim(stmt, own)) return false;
  msdrv_desc* const descs[] = {stmt->ard, stmt->apd, stmt->ird, stmt->ipd};
  for (size_t i = 0; i < sizeof descs / sizeof descs[0]; i++) {
    if (!descs[i] || msdrv_claim(descs[i], 0)) continue;
    while (i-- > 0)
      if (descs[i]) msdrv_unclaim(descs[i], 0);
    msdrv_unclaim(stmt, own);
    return false;
  }
  return true;
}

void unclaim_stmt(msdrv_stmt* stmt, uint32_t own) {
  for (msdrv_desc* d : {stmt->ard, stmt->apd, stmt->ird, stmt->ipd})
    if (d) msdrv_unclaim(d, 0);
  msdrv_unclaim(stmt, own);
}

/* Drops every statement of a connection that the caller has claimed: no call holds the
 * connection, so a statement still pinned is one whose call is on its way out (refused for
 * its connection); it is tried again after the list has been released, yielding in between. */
void drop_all_statements(msdrv_dbc* dbc) {
  msdrv_thread_lock_list(dbc);
  while (dbc->first_stmt) {
    msdrv_stmt* stmt = dbc->first_stmt;
    const bool claimed = claim_stmt(stmt, 0);
    int32_t taken = 0;
    if (claimed) msdrv_thread_trylock_mutex(stmt, &taken);
    if (claimed && !taken) unclaim_stmt(stmt, 0);
    if (taken) dbc->first_stmt = stmt->next;
    msdrv_thread_unlock_list(dbc);
    if (taken) {
      /* The connection goes away: no data will come for a statement that waits for it,
       * and a refused drop would leave what the statement holds behind. */
      stmt->dae.need_data = 0;
      if (stmt->exec.state == msdrv_exec_state::async_wait) stmt->exec.state = msdrv_exec_state::executed;
      msdrv_freestmt(stmt, SQL_DROP, 0);
      msdrv_thread_unlock_mutex(stmt);
      msdrv_thread_destroy_mutex(stmt);
      msdrv_registry_remove(stmt);
      stmt->tag = 0;
      mssp_free(stmt);
    } else {
      msos_relinquish_thread();
    }
    msdrv_thread_lock_list(dbc);
  }
  msdrv_thread_unlock_list(dbc);
}

/* Frees what a connection owns and the record; it is on no list any more. */
void release_dbc(msdrv_dbc* dbc) {
  drop_all_statements(dbc);
  msdrv_free_explicit_descs(dbc);
  msdrv_thread_lock_mutex(dbc);
  msdrv_free_diagnostic(MSDRV_HDBC, dbc, 1);
  for (mscstrans_strbuf& b : dbc->ring) mscstrans_strbuf_destroy(&b);
  mscstrans_strbuf_destroy(&dbc->ring_extra);
  if (dbc->trans.library) mscstrans_close_trans(&dbc->trans);
  if (dbc->msg_client) msnlsmsg_end_client(dbc->msg_client);
  dbc->msg_client = nullptr;
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_EXIT, "[msdrv_freeconnect]RETCODE=%d:%s\n", 0, "SQL_SUCCESS");
  msdrv_thread_unlock_mutex(dbc);
  msdrv_thread_destroy_mutex(dbc);
  mssp_free(dbc->trace_file);
  dbc->trace_file = nullptr;
  msdrv_conn_ext_release(dbc);
  mshdl_free_buffers(MSDRV_HDBC, dbc, 1);
  /* Out of the live set before the memory goes: a stale handle is refused unread. */
  msdrv_registry_remove(dbc);
  dbc->tag = 0;
  mssp_free(dbc);
}

/* msdrv_freeconnect once the connection is claimed; holds_lock NULL or pointing to 0: the
 * caller does not hold the connection's mutex. SQL_SUCCESS: the record is gone. */
SQLRETURN free_claimed_dbc(msdrv_dbc* dbc, const int32_t* holds_lock) {
  msdrv_trace_scope trace(dbc, "msdrv_freeconnect");
  msdrv_lock_guard lock(dbc, !(holds_lock && *holds_lock));
  msdrv_env* env = dbc->env;
  /* The exit line comes before the unlock. */
  auto refuse = [&](SQLRETURN rc, msdrv_errindex index) {
    if (index != MSDRV_E_NONE) push_error(MSDRV_HDBC, dbc, SQL_ERROR, index, -1, nullptr);
    return trace.exit(rc);
  };
  if (!env || msdrv_tag(env) != MSDRV_TAG_ENV) return refuse(SQL_INVALID_HANDLE, MSDRV_E_NONE);
  if (dbc->session) return refuse(SQL_ERROR, MSDRV_E_HY010);
  if (!unlink_dbc(env, dbc)) return refuse(SQL_ERROR, MSDRV_E_HY000);
  lock.release();
  release_dbc(dbc);
  return SQL_SUCCESS;
}

}  // namespace

/* ------------------------------------------------------------------ environments */

SQLRETURN msdrv_allocenv(void** out, int32_t odbc_version) {
  if (!out) return SQL_ERROR; /* nowhere to hand a handle to */
  msdrv_env* env = nullptr;
  if (!mstask_api_prolog(nullptr, msdrv_init_main)) {
    keep_startup_text();
  } else {
    env = static_cast<msdrv_env*>(mssp_get(sizeof(msdrv_env)));
    if (env) {
      memset(env, 0, sizeof *env);
      env->task = mstask_api_get_task();
      if (!env->task || drv_task_env_add(env->task, 1) < 0) {
        mssp_free(env);
        env = nullptr;
      }
    }
  }
  if (env) {
    fill_env(env, odbc_version);
    bool made = msdrv_init_diagnostic(MSDRV_HENV, env, 0) != 0;
    if (made && !msdrv_thread_init_mutex(env)) {
      msdrv_free_diagnostic(MSDRV_HENV, env, 1);
      made = false;
    }
    if (made && !msdrv_registry_add(env)) {
      msdrv_thread_destroy_mutex(env);
      msdrv_free_diagnostic(MSDRV_HENV, env, 1);
      made = false;
    }
    if (!made) {
      /* The count raised above goes back with the record, or the task's runtime would
       * never end. */
      drv_task_env_add(env->task, -1);
      mssp_free(env);
      env = nullptr;
    }
  }
  if (!env) {
    msdrv_static_lock();
    env = msdrv_static_env();
    fill_env(env, odbc_version);
    env->task = nullptr;
    msdrv_init_diagnostic(MSDRV_HENV, env, 1);
    msdrv_static_unlock();
  }
  *out = env;
  return SQL_SUCCESS;
}

int32_t msdrv_freeenv(msdrv_env* env, uint32_t own) {
  if (env->is_static) {
    msdrv_static_lock();
    msdrv_free_diagnostic(MSDRV_HENV, env, 1);
    msdrv_set_startup_text(nullptr);
    mshdl_free_buffers(MSDRV_HENV, env, 1);
    msdrv_static_unlock();
    /* End the driver's main only when no environment of this thread's task still uses the
     * runtime: a fallback handed out for want of memory must not end it under them. */
    mstask_rec* task = mstask_api_get_task();
    if (drv_task_env_add(task, 0) <= 0 && !mstask_api_end()) msbasic_end_main(msdrv_init_main);
    return 0;
  }
  if (env->task && !mstask_api_prolog(env->task, msdrv_init_main)) return -1;
  /* No other call may run on the environment, nor on a connection that goes with it. */
  auto refuse = [&](bool claimed) {
    if (claimed) msdrv_unclaim(env, own);
    msdrv_thread_lock_mutex(env);
    push_error(MSDRV_HENV, env, SQL_ERROR, MSDRV_E_HY010, -1, nullptr);
    msdrv_thread_unlock_mutex(env);
    return -1;
  };
  if (!msdrv_claim(env, own)) return refuse(false);
  /* Every connection goes with its environment, so none is left pointing at it. */
  for (;;) {
    /* Claimed under the list lock: a connection freed meanwhile leaves the list first. */
    msdrv_thread_lock_list(env);
    msdrv_dbc* dbc = env->first_dbc;
    bool claimed = dbc && msdrv_claim(dbc, 0);
    msdrv_thread_unlock_list(env);
    if (!dbc) break;
    /* Claimed, it stays on the list: its calls are looked at outside the list's lock. */
    if (claimed && conn_calls_running(dbc)) {
      msdrv_unclaim(dbc, 0);
      claimed = false;
    }
    if (!claimed) return refuse(true);
    /* A connected connection is disconnected first (forced: an open transaction is rolled
     * back by the server, and the environment's lock is not taken). */
    if (dbc->session) {
      msdrv_thread_lock_mutex(dbc);
      msdrv_disconnect_dbc(dbc, 1);
      msdrv_thread_unlock_mutex(dbc);
    }
    if (free_claimed_dbc(dbc, nullptr) != SQL_SUCCESS) {
      msdrv_unclaim(dbc, 0);
      return refuse(true);
    }
  }
  msdrv_thread_lock_mutex(env);
  msdrv_free_diagnostic(MSDRV_HENV, env, 1);
  if (env->trans.library) mscstrans_close_trans(&env->trans);
  mshdl_free_buffers(MSDRV_HENV, env, 1);
  msdrv_thread_unlock_mutex(env);
  msdrv_thread_destroy_mutex(env);
  mstask_rec* task = env->task;
  msdrv_registry_remove(env);
  env->tag = 0;
  mssp_free(env);
  int32_t left = drv_task_env_add(task, -1);
  if (left == 0 && !mstask_api_end()) return -2;
  return 0;
}

/* ------------------------------------------------------------------ connections */

SQLRETURN msdrv_allocconnect(msdrv_env* env, void** out) {
  if (!out) {
    push_error(MSDRV_HENV, env, SQL_ERROR, MSDRV_E_HY009, -1, nullptr);
    return SQL_ERROR;
  }
  if (env->odbc_version == 0) {
    push_error(MSDRV_HENV, env, SQL_ERROR, MSDRV_E_HY010, -1, nullptr);
    return SQL_ERROR;
  }
  if (env->is_static) {
    /* A failed allocation hands out no handle (SQL_NULL_HDBC): a Driver Manager keeps any
     * handle it is given and uses it after it has unloaded the driver. */
    *out = nullptr;
    msdrv_static_lock();
    push_error(MSDRV_HENV, env, SQL_ERROR, MSDRV_E_HY000, -1, msdrv_startup_text());
    msdrv_static_unlock();
    return SQL_ERROR;
  }
  msdrv_dbc* dbc = static_cast<msdrv_dbc*>(mssp_get(sizeof(msdrv_dbc)));
  if (!dbc) {
    *out = nullptr;
    push_error(MSDRV_HENV, env, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
    return SQL_ERROR;
  }
  memset(dbc, 0, sizeof *dbc);
  dbc->tag = MSDRV_TAG_DBC;
  dbc->env = env;
  dbc->next = nullptr;
  if (!msdrv_init_diagnostic(MSDRV_HDBC, dbc, 0)) {
    mssp_free(dbc);
    *out = nullptr;
    push_error(MSDRV_HENV, env, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
    return SQL_ERROR;
  }
  dbc->trace_level = trace_to_stderr() ? MSDRV_TRACE_STEPS : MSDRV_TRACE_OFF;
  dbc->trace_depth = -1;
  dbc->odbc_level = MSDRV_DEFAULT_ODBC_LEVEL;
  memcpy(dbc->odbc_version_text, MSDRV_DEFAULT_ODBC_VERSION, sizeof MSDRV_DEFAULT_ODBC_VERSION);
  dbc->access_mode = 0;
  dbc->async_enable = 0;
  dbc->auto_ipd = 1;
  dbc->autocommit = 1;
  dbc->odbc_cursors = 2;
  dbc->txn_isolation = MSDRV_DEFAULT_TXN_ISOLATION;
  dbc->translate_option = 0;
  mscstrans_init_trans(&dbc->trans);
  mscstrans_set_default_trans(&dbc->trans);
  for (mscstrans_strbuf& b : dbc->ring) mscstrans_strbuf_init(&b);
  mscstrans_strbuf_init(&dbc->ring_extra);
  if (!msdrv_thread_init_mutex(dbc)) {
    msdrv_free_diagnostic(MSDRV_HDBC, dbc, 1);
    mssp_free(dbc);
    *out = nullptr;
    push_error(MSDRV_HENV, env, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
    return SQL_ERROR;
  }
  if (!msdrv_registry_add(dbc)) {
    msdrv_thread_destroy_mutex(dbc);
    msdrv_free_diagnostic(MSDRV_HDBC, dbc, 1);
    mssp_free(dbc);
    *out = nullptr;
    push_error(MSDRV_HENV, env, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
    return SQL_ERROR;
  }
  msdrv_thread_lock_list(env);
  dbc->next = env->first_dbc;
  env->first_dbc = dbc;
  msdrv_thread_unlock_list(env);
  dbc->task = env->task;
  *out = dbc;
  return SQL_SUCCESS;
}

SQLRETURN msdrv_freeconnect(msdrv_dbc* dbc, int32_t caller_holds_lock, uint32_t own) {
  /* No call but the caller's own may run on the connection or any of its statements. */
  if (!claim_dbc(dbc, own)) {
    msdrv_lock_guard lock(dbc, !caller_holds_lock);
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY010, -1, nullptr);
    return SQL_ERROR;
  }
  const SQLRETURN rc = free_claimed_dbc(dbc, &caller_holds_lock);
  if (rc != SQL_SUCCESS) msdrv_unclaim(dbc, own);
  return rc;
}

SQLRETURN msdrv_disconnect_dbc(msdrv_dbc* dbc, int32_t internal) {
  if (internal) {
    const SQLRETURN rc = msdrv_disconnect(dbc, internal);
    if (rc != SQL_ERROR && !dbc->session) msdrv_free_explicit_descs(dbc);
    return rc;
  }
  /* The session goes only while no other call runs on the connection, its statements or
   * its descriptors (they pin it); they wait or are refused until it has gone. Decided
   * before the lock, which a call in progress may hold for its whole exchange. */
  const bool claimed = claim_dbc(dbc, 1);
  msdrv_lock_guard lock(dbc);
  msdrv_free_diagnostic(MSDRV_HDBC, dbc, 0);
  if (!claimed) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY010, -1, nullptr);
    return SQL_ERROR;
  }
  const SQLRETURN rc = msdrv_disconnect(dbc, internal);
  const bool ended = rc != SQL_ERROR && !dbc->session;
  lock.release();
  /* Descriptors the application allocated on the connection end with its session; freed
   * after the connection's lock, which comes after a descriptor's in the lock order (the
   * claim keeps every call away meanwhile). */
  if (ended) msdrv_free_explicit_descs(dbc);
  /* So do its statements, as ODBC says: an application that calls the driver straight,
   * without a Driver Manager to free them, would otherwise keep statements of a session
   * that is gone. Still claimed: no call runs on any of them. */
  if (ended) drop_all_statements(dbc);
  msdrv_unclaim(dbc, 1);
  return rc;
}

/* ------------------------------------------------------------------ SQLAllocHandle, SQLFreeHandle */

SQLRETURN msdrv_allochandle(int32_t htype, void* input, void** out) {
  if (htype != MSDRV_HENV && htype != MSDRV_HDBC && htype != MSDRV_HSTMT && htype != MSDRV_HDESC)
    return SQL_INVALID_HANDLE;
  /* Held while the new handle is linked to it: not freed or disconnected meanwhile. */
  const uint32_t tag = msdrv_pin(htype == MSDRV_HENV ? nullptr : input);
  msdrv_pin_hold pin(tag ? input : nullptr);
  switch (htype) {
    case MSDRV_HENV:
      return msdrv_allocenv(out, 3);
    case MSDRV_HDBC: {
      if (tag != MSDRV_TAG_ENV) return SQL_INVALID_HANDLE;
      msdrv_env* env = static_cast<msdrv_env*>(input);
      if (env->task && !mstask_api_prolog(env->task, msdrv_init_main)) return SQL_ERROR;
      msdrv_thread_lock_mutex(env);
      SQLRETURN rc = msdrv_allocconnect(env, out);
      msdrv_thread_unlock_mutex(env);
      return rc;
    }
    case MSDRV_HSTMT: {
      if (tag != MSDRV_TAG_DBC) return SQL_INVALID_HANDLE;
      msdrv_dbc* dbc = static_cast<msdrv_dbc*>(input);
      if (dbc->task && !mstask_api_prolog(dbc->task, msdrv_init_main)) return SQL_ERROR;
      MSDRV_TRACE(dbc, MSDRV_TRACE_CALLS, MSDRV_TRACE_ENTRY, "[SQLAllocHandle]\n");
      MSDRV_TRACE(dbc, MSDRV_TRACE_CALLS, MSDRV_TRACE_DETAIL, "SQLSMALLINT    : %d (SQL_HANDLE_STMT)\n", 3);
      MSDRV_TRACE(dbc, MSDRV_TRACE_CALLS, MSDRV_TRACE_DETAIL, "HDBC           : %p\n", input);
      MSDRV_TRACE(dbc, MSDRV_TRACE_CALLS, MSDRV_TRACE_DETAIL, "SQLHANDLE*     : %p\n", static_cast<void*>(out));
      msdrv_thread_lock_mutex(dbc);
      SQLRETURN rc = msdrv_allocstmt(dbc, out);
      msdrv_thread_unlock_mutex(dbc);
#if KVN_DRIVER_TRACE
      MSDRV_TRACE(dbc, MSDRV_TRACE_CALLS, MSDRV_TRACE_EXIT, "[SQLAllocHandle]RETCODE=%d:%s\n", rc,
                  msdrv_retcode_name(rc));
#endif
      return rc;
    }
    case MSDRV_HDESC: {
      if (tag != MSDRV_TAG_DBC) return SQL_INVALID_HANDLE;
      msdrv_dbc* dbc = static_cast<msdrv_dbc*>(input);
      if (dbc->task && !mstask_api_prolog(dbc->task, msdrv_init_main)) return SQL_ERROR;
      msdrv_thread_lock_mutex(dbc);
      SQLRETURN rc = SQL_ERROR;
      /* An explicit descriptor belongs to a connected connection; disconnecting frees it. */
      if (!dbc->session)
        push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08003, -1, nullptr);
      else
        rc = msdrv_alloc_descriptor(dbc, reinterpret_cast<msdrv_desc**>(out), 0, nullptr, 0);
      msdrv_thread_unlock_mutex(dbc);
      return rc;
    }
    default:
      return SQL_INVALID_HANDLE;
  }
}

namespace {

/* Drops a statement under its lock (the diagnostics cleared first when asked) and frees
 * its record after the unlock; the record is gone unless the result is SQL_ERROR. The caller
 * holds one pin on it, which goes with the record or is given back. */
SQLRETURN stmt_drop(msdrv_stmt* stmt, int32_t clear) {
  /* Another call on the statement or on one of its descriptors: refused, never waited for
   * (that call may be waiting on this thread's application). */
  if (!claim_stmt(stmt, 1)) {
    msdrv_thread_lock_mutex(stmt);
    msdrv_free_diagnostic(MSDRV_HSTMT, stmt, 0);
    push_error(MSDRV_HSTMT, stmt, SQL_ERROR, MSDRV_E_HY010, -1, nullptr);
    msdrv_thread_unlock_mutex(stmt);
    msdrv_unpin(stmt);
    return SQL_ERROR;
  }
  msdrv_thread_lock_mutex(stmt);
  if (clear) msdrv_free_diagnostic(MSDRV_HSTMT, stmt, 0);
  SQLRETURN rc = msdrv_freestmt(stmt, SQL_DROP, 1);
  msdrv_thread_unlock_mutex(stmt);
  if (rc != SQL_ERROR) {
    msdrv_thread_destroy_mutex(stmt);
    msdrv_registry_remove(stmt);
    stmt->tag = 0;
    mssp_free(stmt);
  } else {
    unclaim_stmt(stmt, 1);
    msdrv_unpin(stmt);
  }
  return rc;
}

}  // namespace

SQLRETURN msdrv_drop_stmt(msdrv_stmt* stmt) { return stmt_drop(stmt, 1); }

SQLRETURN msdrv_freehandle(int32_t htype, void* h) {
  mstask_rec* task = msdrv_handle_task(h);
  /* The caller's pin goes with a freed record; kept otherwise, and given back here. */
  auto keep = [h](SQLRETURN rc) {
    msdrv_unpin(h);
    return rc;
  };
  switch (htype) {
    case MSDRV_HENV: {
      if (task && !mstask_api_prolog(task, msdrv_init_main)) return keep(SQL_ERROR);
      const int32_t r = msdrv_freeenv(static_cast<msdrv_env*>(h), 1);
      if (r == -1) msdrv_unpin(h);
      return r == 0 ? SQL_SUCCESS : SQL_ERROR;
    }
    case MSDRV_HDBC: {
      if (task && !mstask_api_prolog(task, msdrv_init_main)) return keep(SQL_ERROR);
      const SQLRETURN rc = msdrv_freeconnect(static_cast<msdrv_dbc*>(h), 0, 1);
      return rc == SQL_SUCCESS ? rc : keep(rc);
    }
    case MSDRV_HSTMT: {
      if (task && !mstask_api_prolog(task, msdrv_init_main)) return keep(SQL_ERROR);
      msdrv_stmt* stmt = static_cast<msdrv_stmt*>(h);
      [[maybe_unused]] msdrv_dbc* dbc = stmt->dbc;
      MSDRV_TRACE(dbc, MSDRV_TRACE_CALLS, MSDRV_TRACE_ENTRY, "[SQLFreeHandle]\n");
      MSDRV_TRACE(dbc, MSDRV_TRACE_CALLS, MSDRV_TRACE_DETAIL, "SQLSMALLINT    : %d (SQL_HANDLE_STMT)\n", 3);
      MSDRV_TRACE(dbc, MSDRV_TRACE_CALLS, MSDRV_TRACE_DETAIL, "SQLHANDLE      : %p\n", h);
      SQLRETURN rc = stmt_drop(stmt, 0);
#if KVN_DRIVER_TRACE
      MSDRV_TRACE(dbc, MSDRV_TRACE_CALLS, MSDRV_TRACE_EXIT, "[SQLFreeHandle]RETCODE=%d:%s\n", rc,
                  msdrv_retcode_name(rc));
#endif
      return rc;
    }
    case MSDRV_HDESC: {
      if (task && !mstask_api_prolog(task, msdrv_init_main)) return keep(SQL_ERROR);
      msdrv_desc* d = static_cast<msdrv_desc*>(h);
      /* Another call on the descriptor: refused, never waited for. */
      if (!msdrv_claim(d, 1)) {
        msdrv_thread_lock_mutex(d);
        msdrv_free_diagnostic(MSDRV_HDESC, d, 0);
        push_error(MSDRV_HDESC, d, SQL_ERROR, MSDRV_E_HY010, -1, nullptr);
        msdrv_thread_unlock_mutex(d);
        return keep(SQL_ERROR);
      }
      const SQLRETURN rc = msdrv_freedesc(d, 0);
      if (rc == SQL_SUCCESS) return rc;
      msdrv_unclaim(d, 1);
      return keep(rc);
    }
    default:
      return keep(SQL_INVALID_HANDLE);
  }
}
