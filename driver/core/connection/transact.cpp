/* Commit and rollback: the cores of SQLEndTran and of the ODBC 2 SQLTransact, the exchange
 * of one connection (request 11) with its open cursors closed first, and the walk over the
 * connections of an environment. */
#include "kvn/mssp.h"
#include "codec_transact.h"
#include "connattr.h"
#include "svcodes.h"
#include "svreq.h"
#include "svreq_exchange.h"
#include "transact.h"
#include "diag.h"
#include "locks.h"
#include "records.h"
#include "trace.h"

namespace {

bool completion_valid(int32_t type) { return type == SQL_COMMIT || type == SQL_ROLLBACK; }

/* The statement from s on (s included) that no drop has claimed, pinned; NULL at the end.
 * The caller holds the statement list. */
msdrv_stmt* pin_from(msdrv_stmt* s) {
  while (s && msdrv_pin_owner(s) < 0) s = s->next;
  return s;
}

/* Closes every open cursor of the connection; the caller holds none of its locks. Each
 * statement is pinned under the statement list (it stays on it) and then locked with no
 * other lock held, so a call in progress on it (which may be waiting for the connection's
 * lock) ends first; its state is read only under its lock. One being dropped is left to its
 * drop. SQL_ERROR (HY010 posted) when a statement with an open cursor waits for data at
 * execution, or when a cursor would not close. */
SQLRETURN close_open_cursors(msdrv_dbc* dbc) {
  msdrv_thread_lock_list(dbc);
  msdrv_stmt* s = pin_from(dbc->first_stmt);
  msdrv_thread_unlock_list(dbc);
  SQLRETURN rc = SQL_SUCCESS;
  while (s) {
    msdrv_thread_lock_mutex(s);
    if (s->cursor.state != MSDRV_CURSOR_CLOSED) {
      if (s->dae.need_data) {
        push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY010, -1, nullptr);
        rc = SQL_ERROR;
      } else {
        connattr_stmt_close_cursor(s);
        if (s->cursor.state != MSDRV_CURSOR_CLOSED) rc = SQL_ERROR;
      }
    }
    msdrv_thread_unlock_mutex(s);
    msdrv_thread_lock_list(dbc);
    msdrv_stmt* next = rc == SQL_ERROR ? nullptr : pin_from(s->next);
    msdrv_thread_unlock_list(dbc);
    msdrv_unpin(s);
    s = next;
  }
  return rc;
}

/* The connections of env not yet in done, one at a time, each pinned (not locked) while it
 * is handled: its commit takes the connection's lock only for its exchange, after the
 * cursors of its statements are closed, so no lock is held while waiting for another. The
 * list is held only to pick the next; a connection being freed or disconnected is waited
 * for with nothing held, then looked for again. */
struct env_walk {
  msdrv_dbc** done = nullptr;
  int32_t count = 0, capacity = 0;

  ~env_walk() { mssp_free(done); }

  bool seen(const msdrv_dbc* d) const {
    for (int32_t i = 0; i < count; i++)
      if (done[i] == d) return true;
    return false;
  }

  /* The next connection, pinned; NULL when every one has been handled (or no memory). */
  msdrv_dbc* next(msdrv_env* env) {
    if (count == capacity) {
      void* grown = mssp_reget(done, static_cast<int64_t>(capacity + 16) * static_cast<int64_t>(sizeof(msdrv_dbc*)));
      if (!grown) {
        done = nullptr;
        return nullptr;
      }
      done = static_cast<msdrv_dbc**>(grown);
      capacity += 16;
    }
    for (;;) {
      msdrv_dbc* got = nullptr;
      msdrv_dbc* claimed = nullptr;
      msdrv_thread_lock_list(env);
      for (msdrv_dbc* d = env->first_dbc; d && !got; d = d->next) {
        if (seen(d)) continue;
        /* On the list the record is live: pinned without a look-up. */
        if (msdrv_pin_owner(d) > 0)
          got = d;
        else if (!claimed)
          claimed = d;
      }
      msdrv_thread_unlock_list(env);
      if (got) {
        done[count++] = got;
        return got;
      }
      if (!claimed) return nullptr;
      msdrv_wait_unclaimed(claimed);
    }
  }
};

/* Every connected connection of env; the result of the last failure, or SQL_SUCCESS.
 * clear_diag: each connection's diagnostics are cleared first (the ODBC 2 form). */
SQLRETURN transact_all(msdrv_env* env, int32_t type, bool clear_diag, bool* failed) {
  SQLRETURN result = SQL_SUCCESS;
  *failed = false;
  env_walk walk;
  while (msdrv_dbc* dbc = walk.next(env)) {
    msdrv_thread_lock_mutex(dbc);
    if (clear_diag) msdrv_free_diagnostic(MSDRV_HDBC, dbc, 0);
    /* A connection that is not connected has nothing to end. */
    const bool connected = dbc->session && dbc->connected;
    msdrv_thread_unlock_mutex(dbc);
    if (connected && transact_dbc(dbc, type) == SQL_ERROR) {
      result = SQL_ERROR;
      *failed = true;
    }
    msdrv_unpin(dbc);
  }
  if (!walk.done) {
    *failed = true;
    return SQL_ERROR;
  }
  return result;
}

void post_on_env(msdrv_env* env, msdrv_errindex index) {
  msdrv_thread_lock_mutex(env);
  post(env, index);
  msdrv_thread_unlock_mutex(env);
}

}  // namespace

SQLRETURN transact_dbc(msdrv_dbc* dbc, int32_t type) {
  static constexpr char kName[] = "transact_dbc";
  msdrv_trace_scope trace(dbc, kName);
  {
    /* The transaction state is written by the connection's statements under its lock. */
    msdrv_lock_guard lock(dbc);
    if (!dbc->session) {
      push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08003, -1, nullptr);
      return trace.exit(SQL_ERROR);
    }
    MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "dbc transact mode=%d\n", dbc->txn_open);
    /* Nothing open needs no server; a session closed out of step cannot say what it ended. */
    if (!dbc->txn_open && svreq_usable(dbc->session)) return trace.exit(SQL_SUCCESS);
  }
  if (!completion_valid(type)) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY012, -1, nullptr);
    return trace.exit(SQL_ERROR);
  }
  if (close_open_cursors(dbc) == SQL_ERROR) return trace.exit(SQL_ERROR);

  msdrv_lock_guard lock(dbc);
  SQLRETURN rc = SQL_SUCCESS;
  const codec_transact_args args = {static_cast<uint16_t>(type)};
  auto build = [&](msdrv_bytebuf* body) {
    if (codec_transact_encode(body, &args) == CODEC_OK) return true;
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
    return false;
  };
  codec_transact_reply decoded{};
  auto decode = [&](wire_reader* r, const codec_conv* conv) { return codec_transact_decode(r, conv, &decoded); };
  msdrv_errindex index = MSDRV_E_NONE;
  /* A reply not read is refused: whether the commit happened is not known, never a success. */
  const svreq_reply_end end = svreq_exchange_decode(dbc, MSDRV_HDBC, dbc, SVREQ_TRANSACT, build, decode,
                                                    &decoded.status, SVREQ_SET_MESSAGE, &index);
  if (end == SVREQ_REPLY_UNSENT) {
    if (index != SVREQ_NOT_BUILT) push_error(MSDRV_HDBC, dbc, SQL_ERROR, index, -1, nullptr);
    rc = SQL_ERROR;
  } else if (end == SVREQ_REPLY_READ && decoded.status.error_flag &&
             (decoded.status.sqlcode == SVSQL_TIMEOUT_OTHER || decoded.status.server_error == SVERR_STILL_OPEN)) {
    /* A lock wait that ran out (HYT00), or a ROLLBACK the server's database refused (HY000):
     * the server keeps the transaction open, and so does the driver, so that a retry
     * reaches the server and a disconnect is refused. */
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, diag_server_index(decoded.status.sqlcode, decoded.status.server_error),
               decoded.status.server_error, dbc_server_message(dbc));
    rc = SQL_ERROR;
  } else {
    /* Any other reply ended the transaction: a refused commit was rolled back (40001). */
    dbc->txn_open = 0;
    dbc->txn_ended = 1;
    if (end != SVREQ_REPLY_READ) {
      rc = SQL_ERROR;
    } else if (decoded.status.error_flag) {
      /* A COMMIT a constraint refused (a deferred key) was rolled back: 40002, as SQLEndTran says. */
      const bool constraint = type == SQL_COMMIT && decoded.status.server_error == SVERR_INTEGRITY;
      push_error(MSDRV_HDBC, dbc, SQL_ERROR,
                 constraint ? MSDRV_E_40002 : diag_server_index(decoded.status.sqlcode, decoded.status.server_error),
                 decoded.status.server_error, dbc_server_message(dbc));
      rc = SQL_ERROR;
    }
  }
  lock.release();
  return trace.exit(rc);
}

SQLRETURN msdrv_endtran(int32_t htype, void* h, int32_t type) {
  const uint32_t tag = msdrv_tag(h);
  if (tag != MSDRV_TAG_ENV && tag != MSDRV_TAG_DBC) return SQL_INVALID_HANDLE;
  if (htype != MSDRV_HENV && htype != MSDRV_HDBC) {
    if (tag == MSDRV_TAG_ENV)
      post_on_env(static_cast<msdrv_env*>(h), MSDRV_E_HY092);
    else
      push_error(MSDRV_HDBC, h, SQL_ERROR, MSDRV_E_HY092, -1, nullptr);
    return SQL_ERROR;
  }
  if (tag != msdrv_tag_of_type(htype)) return SQL_INVALID_HANDLE;
  if (htype == MSDRV_HDBC) {
    msdrv_dbc* dbc = static_cast<msdrv_dbc*>(h);
    if (!completion_valid(type)) {
      push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY012, -1, nullptr);
      return SQL_ERROR;
    }
    return transact_dbc(dbc, type);
  }
  msdrv_env* env = static_cast<msdrv_env*>(h);
  if (!completion_valid(type)) {
    post_on_env(env, MSDRV_E_HY012);
    return SQL_ERROR;
  }
  bool failed = false;
  SQLRETURN rc = transact_all(env, type, false, &failed);
  if (failed) post_on_env(env, MSDRV_E_25S01);
  return rc;
}

SQLRETURN msdrv_transact(msdrv_env* env, msdrv_dbc* dbc, int32_t type) {
  if (env && !dbc) {
    bool failed = false;
    return transact_all(env, type, true, &failed);
  }
  return transact_dbc(dbc, type);
}
