/* Commit and rollback: the cores of SQLEndTran and of the ODBC 2 SQLTransact, the exchange
 * of one connection (request 11) with its open cursors closed first, and the walk over the
 * connections of an environment. */
#include "kvn/msos.h"
#include "kvn/mssp.h"
#include "codec_transact.h"
#include "connattr.h"
#include "svreq.h"
#include "svreq_exchange.h"
#include "transact.h"
#include "diag.h"
#include "locks.h"
#include "records.h"
#include "trace.h"

namespace {

bool completion_valid(int32_t type) { return type == SQL_COMMIT || type == SQL_ROLLBACK; }

/* Closes every open cursor of the connection. A statement another thread holds is only
 * noted: the walk starts again until a whole walk meets no open cursor. SQL_ERROR (HY010
 * posted) when a statement with an open cursor waits for data at execution. */
SQLRETURN close_open_cursors(msdrv_dbc* dbc) {
  for (;;) {
    bool busy = false;
    msdrv_stmt* closing = nullptr;
    msdrv_thread_lock_list(dbc);
    for (msdrv_stmt* s = dbc->first_stmt; s; s = s->next) {
      if (s->cursor.state == MSDRV_CURSOR_CLOSED) continue;
      if (s->dae.need_data) {
        msdrv_thread_unlock_list(dbc);
        push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY010, -1, nullptr);
        return SQL_ERROR;
      }
      int32_t taken = 0;
      msdrv_thread_trylock_mutex(s, &taken);
      if (taken) {
        closing = s;
        break;
      }
      busy = true;
    }
    msdrv_thread_unlock_list(dbc);
    if (closing) {
      connattr_stmt_close_cursor(closing);
      /* A cursor that would not close would be met again and again. */
      const bool stuck = closing->cursor.state != MSDRV_CURSOR_CLOSED;
      msdrv_thread_unlock_mutex(closing);
      if (stuck) return SQL_ERROR;
      continue;
    }
    if (!busy) return SQL_SUCCESS;
    msos_relinquish_thread();
  }
}

/* The connections of env not yet in done, one at a time, each locked while it is handled;
 * the list is held only to pick the next. A connection another thread holds is tried again
 * after the others, so no list lock is ever held while waiting for a connection. */
struct env_walk {
  msdrv_dbc** done = nullptr;
  int32_t count = 0, capacity = 0;

  ~env_walk() { mssp_free(done); }

  bool seen(const msdrv_dbc* d) const {
    for (int32_t i = 0; i < count; i++)
      if (done[i] == d) return true;
    return false;
  }

  /* The next connection, locked; NULL when every one has been handled (or no memory). */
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
      bool busy = false;
      msdrv_dbc* got = nullptr;
      msdrv_thread_lock_list(env);
      for (msdrv_dbc* d = env->first_dbc; d && !got; d = d->next) {
        if (seen(d)) continue;
        int32_t taken = 0;
        msdrv_thread_trylock_mutex(d, &taken);
        if (taken)
          got = d;
        else
          busy = true;
      }
      msdrv_thread_unlock_list(env);
      if (got) {
        done[count++] = got;
        return got;
      }
      if (!busy) return nullptr;
      msos_relinquish_thread();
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
    if (clear_diag) msdrv_free_diagnostic(MSDRV_HDBC, dbc, 0);
    /* A connection that is not connected has nothing to end. */
    if (dbc->session && dbc->connected) {
      SQLRETURN rc = transact_dbc(dbc, type);
      if (rc == SQL_ERROR) {
        result = rc;
        *failed = true;
      }
    }
    msdrv_thread_unlock_mutex(dbc);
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
  if (!dbc->session) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08003, -1, nullptr);
    return trace.exit(SQL_ERROR);
  }
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "dbc transact mode=%d\n", dbc->txn_open);
  /* Nothing open needs no server; a session closed out of step cannot say what it ended. */
  if (!dbc->txn_open && svreq_usable(dbc->session)) return trace.exit(SQL_SUCCESS);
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
                                                    &decoded.status, SVREQ_POST_ERROR, &index);
  if (end == SVREQ_REPLY_UNSENT) {
    if (index != SVREQ_NOT_BUILT) push_error(MSDRV_HDBC, dbc, SQL_ERROR, index, -1, nullptr);
    rc = SQL_ERROR;
  } else {
    /* The server ended the transaction either way: a refused commit leaves none open. */
    dbc->txn_open = 0;
    dbc->txn_ended = 1;
    if (end != SVREQ_REPLY_READ) rc = SQL_ERROR;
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
