/* Prepare and execute: the prepare exchange and the descriptions it brings, one execution
 * of one row of the parameter set (sent, polled when asynchronous, and its reply read),
 * parameter sets, SQLExecDirect, SQLNumParams, SQLDescribeParam, SQLSetScrollOptions,
 * SQLMoreResults, SQLNumResultCols, SQLRowCount and the free-statement request. */
#include <stdio.h>
#include <string.h>

#include "bind.h"
#include "codec_execute.h"
#include "codec_fetch.h"
#include "codec_transact.h"
#include "desc.h"
#include "diag.h"
#include "execute.h"
#include "fetch.h"
#include "fetch_cache.h"
#include "kvn/mssp.h"
#include "locks.h"
#include "records.h"
#include "sequence.h"
#include "svreq.h"
#include "svreq_exchange.h"
#include "svtype.h"
#include "trace.h"
#include "stmt_state.h"

/* A server statement's outcome is its action code taken as a result kind. */
static_assert(static_cast<int32_t>(msdrv_result_kind::query) == SVACT_SELECT &&
              static_cast<int32_t>(msdrv_result_kind::update) == SVACT_UPDATE &&
              static_cast<int32_t>(msdrv_result_kind::insert) == SVACT_INSERT &&
              static_cast<int32_t>(msdrv_result_kind::remove) == SVACT_DELETE &&
              static_cast<int32_t>(msdrv_result_kind::proc_call) == SVACT_PROC_CALL);

namespace {

/* A failed exchange: 08S01 with the session's failure text. */
/* index: what svreq_call returned; a refusal (HY010) is no network failure. */
SQLRETURN post_network(msdrv_stmt* s, msdrv_errindex index = MSDRV_E_08S01) {
  if (index != MSDRV_E_08S01) {
    push_error(MSDRV_HSTMT, s, SQL_ERROR, index, -1, nullptr);
    return SQL_ERROR;
  }
  const char* failure = s->dbc->session && s->dbc->session->failure[0] ? s->dbc->session->failure : nullptr;
  push_error(MSDRV_HSTMT, s, SQL_ERROR, MSDRV_E_08S01, -1, failure);
  s->dbc->last_status = MSDRV_E_08S01;
  return SQL_ERROR;
}

/* Copies an application text: the given length, stopping early at a NUL; SQL_NTS to the
 * NUL. NULL (posted) for a bad text or no memory. */
char* copy_text(msdrv_stmt* s, const char* text, int32_t length, int32_t* out_length) {
  /* ODBC's states for a missing text and a bad length; a counted text with a NUL inside is
   * refused rather than run cut short at the NUL. */
  if (!text) {
    post(s, SQL_ERROR, MSDRV_E_HY009);
    return nullptr;
  }
  if ((length != SQL_NTS && length < 1) || msdrv_nul_inside(text, length)) {
    post(s, SQL_ERROR, MSDRV_E_HY090);
    return nullptr;
  }
  if (!*text) {
    post(s, SQL_ERROR, MSDRV_E_HY024);
    return nullptr;
  }
  const size_t n = length == SQL_NTS ? strlen(text) : strnlen(text, static_cast<size_t>(length));
  if (n == 0 || n > INT32_MAX - 1) {
    post(s, SQL_ERROR, MSDRV_E_HY024);
    return nullptr;
  }
  char* copy = static_cast<char*>(mssp_get(static_cast<int64_t>(n) + 1));
  if (!copy) {
    post(s, SQL_ERROR, MSDRV_E_HY001);
    return nullptr;
  }
  memcpy(copy, text, n);
  copy[n] = 0;
  *out_length = static_cast<int32_t>(n);
  return copy;
}

/* Forgets the server statement after the server dropped it (a refused prepare drops the
 * statement it replaced). */
void forget_statement(msdrv_stmt* s) {
  mssp_free(s->exec.sql_text);
  s->exec.sql_text = nullptr;
  s->exec.server_id = MSDRV_SERVER_ID_NONE;
  s->exec.state = msdrv_exec_state::none;
  s->exec.param_count = -1;
  s->fetch.result_cols = 0;
  s->exec.input_param_count = 0;
}

/* Zeroes records [0, count) of a descriptor and makes count its record count. */
bool fresh_records(msdrv_stmt* s, int32_t type, int32_t action, int32_t count) {
  if (msdrv_init_desc(s, type, action, count) != SQL_SUCCESS) return false;
  msdrv_desc* d = type == MSDRV_DESC_IRD ? s->ird : s->ipd;
  if (count > 0) memset(d->desc_record, 0, sizeof(msdrv_desc_rec) * static_cast<size_t>(count));
  for (int32_t i = 0; i < count; i++) d->desc_record[i].position = i + 1;
  d->desc_count = count;
  return true;
}

/* Whether another statement of the connection holds the server statement id. */
bool server_id_taken(msdrv_stmt* s, int32_t id) {
  msdrv_list_guard list(s->dbc);
  for (msdrv_stmt* o = s->dbc->first_stmt; o; o = o->next)
    if (o != s && o->exec.server_id == id) return true;
  return false;
}

/* The prepare exchange; takes the heap text (freed unless kept). */
SQLRETURN xprepare(msdrv_stmt* s, char* text, int32_t length) {
  msdrv_dbc* dbc = s->dbc;
  /* Refusals before the exchange keep the text the statement was prepared with. */
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_PREPARE, MSDRV_SEQ_CURSOR_OPEN)) {
    mssp_free(text);
    return SQL_ERROR;
  }
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_PREPARE, MSDRV_SEQ_NEED_DATA)) {
    mssp_free(text);
    return SQL_ERROR;
  }
  if (!dbc->session) {
    mssp_free(text);
    return post(s, SQL_ERROR, MSDRV_E_08003);
  }
  msdrv_name_cursor(s, MSDRV_CURSOR_PREFIX);
  msdrv_lock_guard lock(dbc);
  const codec_conv conv = svreq_conv(dbc);
  const codec_prepare_args args = {static_cast<uint16_t>(s->exec.direct),
                                   static_cast<uint32_t>(s->exec.server_id),
                                   s->cursor.name,
                                   static_cast<uint32_t>(s->attr.cursor_type),
                                   static_cast<uint32_t>(s->attr.concurrency),
                                   static_cast<uint16_t>(dbc->async_enable),
                                   static_cast<uint32_t>(dbc->txn_isolation),
                                   static_cast<uint32_t>(s->attr.query_timeout),
                                   text,
                                   length};
  auto build = [&](msdrv_bytebuf* body) {
    return svreq_post_codec_error(MSDRV_HSTMT, s, codec_execute_encode_prepare(body, &conv, &args)) != 0;
  };
  codec_prepare_reply head;
  wire_reader r = {}; /* the parameters and columns follow the head */
  auto decode = [&](wire_reader* reader, const codec_conv* c) {
    const int32_t crc = codec_execute_decode_prepare(reader, c, &head);
    r = *reader;
    return crc;
  };
  msdrv_errindex index = MSDRV_E_NONE;
  if (const svreq_reply_end end =
          svreq_exchange_decode(dbc, MSDRV_HSTMT, s, SVREQ_PREPARE, build, decode, nullptr, 0, &index)) {
    mssp_free(text);
    if (end == SVREQ_REPLY_UNSENT) return index == SVREQ_NOT_BUILT ? SQL_ERROR : post_network(s, index);
    forget_statement(s);
    return SQL_ERROR;
  }
  s->exec.stmt_name[0] = 0;
  if (head.parse_status < 0 || head.param_count < 0 || head.column_count < 0 || head.stmt_id == MSDRV_SERVER_ID_NONE) {
    mssp_free(text);
    forget_statement(s);
    /* A lock wait or the query time-out that ran out is no fault of the text: told as an
     * execution tells it. Nothing is kept, so the same text is prepared again. */
    if (head.parse_status == SVPARSE_LOCK_WAIT || head.parse_status == SVPARSE_TIMEOUT)
      push_server_error(MSDRV_HSTMT, s, SQL_ERROR, MSDRV_E_HYT00,
                        head.parse_status == SVPARSE_LOCK_WAIT ? SVERR_LOCK_WAIT : SVERR_TIMEOUT, head.message);
    else
      push_server_error(MSDRV_HSTMT, s, SQL_ERROR, MSDRV_E_42000, -1, head.message);
    return SQL_ERROR;
  }
  /* One server statement serves one statement: a reply naming another's would make two
   * statements share a cursor. */
  if (msdrv_has_server_stmt(head.stmt_id) && server_id_taken(s, head.stmt_id)) {
    mssp_free(text);
    forget_statement(s);
    return svreq_refuse_reply(MSDRV_HSTMT, s, "Malformed prepare reply: the statement id of another statement");
  }
  mssp_free(s->exec.sql_text);
  s->exec.sql_text = text;
  s->exec.server_id = head.stmt_id;
  s->exec.action = head.action;
  s->exec.updatable = head.update_mode;
  s->exec.input_param_count = 0;
  s->exec.param_count = head.param_count;
  s->fetch.result_cols = head.column_count;
  s->exec.proc_result = 0;
  s->fetch.bulk_text = 0;
  mssp_free(s->exec.param_desc);
  s->exec.param_desc = nullptr;
  if (head.param_count > 0) {
    s->exec.param_desc = static_cast<msdrv_param_desc*>(
        mssp_get(static_cast<int64_t>(head.param_count) * static_cast<int64_t>(sizeof(msdrv_param_desc))));
    if (!s->exec.param_desc || msdrv_init_desc(s, MSDRV_DESC_IPD, head.action, head.param_count) != SQL_SUCCESS) {
      forget_statement(s);
      lock.release();
      return post(s, SQL_ERROR, MSDRV_E_HY001);
    }
    for (int32_t i = 1; i <= head.param_count; i++) {
      codec_item_desc d;
      memset(&d, 0, sizeof d);
      if (head.stmt_id == MSDRV_SERVER_ID_RAN_AT_PREPARE) {
        d.code = SVTYPE_EXT2000;
        d.p1 = 20;
        d.iotype = SQL_PARAM_INPUT;
      } else if (codec_execute_decode_param(&r, &conv, &d) != CODEC_OK) {
        forget_statement(s);
        lock.release();
        return svreq_refuse_reply(MSDRV_HSTMT, s, nullptr);
      }
      if (d.iotype == SQL_PARAM_INPUT || d.iotype == SQL_PARAM_INPUT_OUTPUT) s->exec.input_param_count++;
      if (d.code == SVTYPE_EXT_RESULT_SET && head.action == SVACT_PROC_CALL) s->exec.proc_result = 1;
      s->exec.param_desc[i - 1] = {d.code, d.p1, d.p2, d.p4, d.size, d.iotype, d.nullable};
      /* A parameter the application declared keeps its declaration. */
      if (!bind_param_bound(s, i) && d.code != SVTYPE_EXT_RESULT_SET) {
        /* A type the driver does not know leaves the record undescribed; no memory fails. */
        if (msdrv_save_ipd_field(s, i, d.name, d.table, {d.code, d.p1, d.p2}, d.p4, d.nullable) ==
            MSDRV_DESC_NO_MEMORY) {
          forget_statement(s);
          lock.release();
          return post(s, SQL_ERROR, MSDRV_E_HY001);
        }
        s->ipd->desc_record[i - 1].parameter_type =
            static_cast<int16_t>(d.iotype == SQL_PARAM_INPUT_OUTPUT ? SQL_PARAM_INPUT_OUTPUT
                                 : d.iotype == SQL_PARAM_OUTPUT     ? SQL_PARAM_OUTPUT
                                                                    : SQL_PARAM_INPUT);
      }
    }
  }
  if (head.column_count > 0) {
    if (!fresh_records(s, MSDRV_DESC_IRD, head.action, head.column_count)) {
      forget_statement(s);
      lock.release();
      return post(s, SQL_ERROR, MSDRV_E_HY001);
    }
    bool ok = codec_execute_skip_string(&r) == CODEC_OK;
    for (int32_t j = 1; ok && j <= head.column_count; j++) {
      codec_item_desc d;
      ok = codec_execute_decode_column(&r, &conv, &d) == CODEC_OK;
      if (!ok) break;
      if (!desc_save_result_column(s, j, d.name, d.table, {d.code, d.p1, d.p2}, d.p4, d.nullable)) {
        forget_statement(s);
        return SQL_ERROR;
      }
      /* The record area of this column in the server's fetch records. */
      s->ird->desc_record[j - 1].sv_size = d.size;
      if (svtype_is_long(d.code)) s->fetch.bulk_text = 1;
    }
    if (!ok) {
      forget_statement(s);
      lock.release();
      return svreq_refuse_reply(MSDRV_HSTMT, s, nullptr);
    }
  } else if (s->ird) {
    s->ird->desc_count = 0;
    desc_changed(s->ird);
  }
  if (head.action == SVACT_SELECT) s->exec.last_action = msdrv_result_kind::prepared_query;
  if (head.action == SVACT_PROC_CALL) s->exec.last_action = msdrv_result_kind::proc_call;
  s->exec.state = msdrv_exec_state::prepared;
  s->exec.canceled = 0;
  return SQL_SUCCESS;
}

/* Checks and sends the execute request of one row. With ahead, the request goes without
 * waiting for its acknowledgement (svreq_send_ahead), *ahead is its number and *ahead_bytes
 * its body's length; a request
 * not sent for want of the connection is posted as 08S01 with the session out of step. */
SQLRETURN exec_stmt(msdrv_stmt* s, SQLULEN row, uint32_t* ahead = nullptr, int32_t* ahead_bytes = nullptr) {
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_EXECUTE_ROW, MSDRV_SEQ_CURSOR_OPEN)) return SQL_ERROR;
  if (msdrv_stmt_refusal(s, MSDRV_CALL_EXECUTE_ROW, MSDRV_SEQ_NEED_DATA)) {
    MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "[exec_stmt]ERROR NEED DATA\n");
    return post(s, SQL_ERROR, MSDRV_E_HY010);
  }
  SQLRETURN rc = SQL_SUCCESS;
  const int32_t count = s->exec.param_count > 0 ? s->exec.param_count : 0;
  int32_t bound = 0;
  for (int32_t i = 1; i <= count; i++) bound += bind_param_bound(s, i);
  if (bound < s->exec.input_param_count) return post(s, SQL_ERROR, MSDRV_E_07002);
  int32_t cursor_type = s->attr.cursor_type;
  if (s->fetch.bulk_text && s->exec.action == SVACT_SELECT) {
    MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "HAS BULK CURSOR to DYNAMIC\n");
    cursor_type = SQL_CURSOR_DYNAMIC;
  }
  msdrv_dbc* dbc = s->dbc;
  const codec_conv conv = svreq_conv(dbc);
  const codec_execute_args args = {s->cursor.name,
                                   static_cast<uint32_t>(s->exec.server_id),
                                   static_cast<uint32_t>(cursor_type),
                                   static_cast<uint32_t>(s->attr.concurrency),
                                   static_cast<uint16_t>(s->exec.action),
                                   static_cast<uint32_t>(count),
                                   static_cast<uint32_t>(s->attr.max_rows > 0 ? s->attr.max_rows : 0),
                                   static_cast<uint32_t>(s->attr.query_timeout > 0 ? s->attr.query_timeout : 0)};
  auto build = [&](msdrv_bytebuf* body) {
    if (!svreq_post_codec_error(MSDRV_HSTMT, s, codec_execute_encode_execute(body, &conv, &args))) {
      rc = SQL_ERROR;
      return false;
    }
    rc = send_param_data(s, row, count);
    return rc != SQL_ERROR;
  };
  /* The execute's data reply is read later (svreq_next_reply). */
  svreq_set_query_wait(dbc->session, s->attr.query_timeout);
  if (ahead) {
    msdrv_request* session = dbc->session;
    reqobj_reset(session);
    if (!build(session->body)) {
      reqobj_reset(session);
      session->next_query_wait = 0;
      return SQL_ERROR;
    }
    int32_t n = 0;
    const uint8_t* body = reqobj_take(session, &n);
    if (ahead_bytes) *ahead_bytes = n;
    if (!svreq_send_ahead(session, dbc->msg_client, SVREQ_EXECUTE, body, n, ahead)) return post_network(s);
    return rc;
  }
  if (const msdrv_errindex index = svreq_exchange(dbc, SVREQ_EXECUTE, build, nullptr, nullptr))
    return index == SVREQ_NOT_BUILT ? SQL_ERROR : post_network(s, index);
  return rc;
}

/* Reads an execute reply (or the final reply of data at execution). */
SQLRETURN read_execute_reply(msdrv_stmt* s, const uint8_t* reply, int32_t length, SQLRETURN sent_rc) {
  msdrv_dbc* dbc = s->dbc;
  s->exec.lock_flag = 0;
  s->fetch.result_cols = s->exec.action == SVACT_SELECT ? s->fetch.result_cols : 0;
  exec_reply er = {};
  auto decode = [&](wire_reader* r, const codec_conv* c) { return exec_decode_reply(r, c, &er); };
  if (svreq_decode_reply(dbc, MSDRV_HSTMT, s, reply, length, decode, &er.head.status, SVREQ_SET_MESSAGE)) {
    s->exec.state = msdrv_exec_state::prepared;
    return SQL_ERROR;
  }
  if (er.head.status.data_needed && !er.head.status.error_flag) {
    /* Data can be needed only for a parameter bound for data at execution. */
    if (!dataexec_next_param(s, 0)) {
      MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "DELAY WITHOUT DATA AT EXECUTION\n");
      s->exec.state = msdrv_exec_state::prepared;
      return svreq_refuse_reply(MSDRV_HSTMT, s, nullptr);
    }
    MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "DELAY\n");
    s->dae.need_data = 1;
    s->dae.param = 0;
    s->exec.state = msdrv_exec_state::executed;
    return SQL_NEED_DATA;
  }
  s->exec.state = msdrv_exec_state::prepared;
  if (er.head.status.error_flag) {
    MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "RESULT ERROR\n");
    push_error(MSDRV_HSTMT, s, SQL_ERROR, diag_server_index(er.head.status.sqlcode, er.head.status.server_error),
               er.head.status.server_error, dbc_server_message(dbc));
    s->last_rc = SQL_ERROR;
    s->exec.row_count = 0;
    s->exec.pos_counted = 0;
    s->exec.last_action = static_cast<msdrv_result_kind>(s->exec.action);
    return SQL_ERROR;
  }
  if (er.crc != CODEC_OK) return svreq_refuse_reply(MSDRV_HSTMT, s, nullptr);
  msdrv_take_reply_cursor_name(s, er.head.cursor_name, er.head.cursor_name_length);
  SQLRETURN rc = exec_handle_result(s, &er.rest, er.head.lock_flag, er.head.row_count, er.head.column_count,
                                    er.head.status.server_error, 0);
  if (rc == SQL_SUCCESS && sent_rc == SQL_SUCCESS_WITH_INFO) rc = SQL_SUCCESS_WITH_INFO;
  s->last_rc = rc;
  dbc->last_status = 0;
  return rc;
}

/* The count of records a query's first fetch will ask for, where that request may go right
 * behind the execute's without waiting for its reply (0: it may not): a synchronous query on
 * a server statement, no value at execution, nothing else outstanding, a result read in
 * batches (fetch_ahead_count), and no manual-commit transaction that may hold work
 * (work_open): a fetch that failed so as to end the transaction would end it before the
 * application could hear of it, and a commit asked for before the first fetch would report
 * work the server rolled back as committed. */
uint32_t lookup_ahead(msdrv_stmt* s, bool work_open) {
  const msdrv_request* session = s->dbc->session;
  if (work_open || s->attr.async_enable == SQL_ASYNC_ENABLE_ON || !session || session->reply_pending ||
      !svreq_usable(session) || s->exec.action != SVACT_SELECT || !msdrv_has_server_stmt(s->exec.server_id) ||
      s->cursor.state != MSDRV_CURSOR_CLOSED || s->dae.need_data || dataexec_next_param(s, 0) != 0)
    return 0;
  return fetch_ahead_count(s);
}

/* One execution of a query with its first fetch request sent right behind it (count records):
 * the execute's reply is read and judged as drv_execute judges it, then the fetch's reply is
 * read and kept for the first fetch, or dropped where the execute opened no result
 * (fetch_ahead_keep). The same frames as one request at a time, so that a server answering
 * each in turn serves them unchanged; one round trip instead of two. */
SQLRETURN run_lookup(msdrv_stmt* s, SQLULEN row, uint32_t count) {
  msdrv_dbc* dbc = s->dbc;
  uint32_t execute = 0;
  SQLRETURN rc = exec_stmt(s, row, &execute);
  if (rc == SQL_ERROR) return rc;
  s->exec.state = msdrv_exec_state::async_wait;
  msdrv_request* session = dbc->session;
  const codec_fetch_next_args args = {static_cast<uint32_t>(s->exec.server_id), count};
  uint32_t fetch = 0;
  reqobj_reset(session);
  /* Without the fetch request (no memory for it) the first fetch asks for itself. */
  bool fetch_sent = codec_fetch_encode_next(session->body, &args) == CODEC_OK;
  if (fetch_sent) {
    svreq_set_query_wait(session, s->attr.query_timeout);
    int32_t n = 0;
    const uint8_t* body = reqobj_take(session, &n);
    fetch_sent = svreq_send_ahead(session, dbc->msg_client, SVREQ_FETCH_NEXT, body, n, &fetch) != 0;
  }
  reqobj_reset(session);
  const uint8_t* reply = nullptr;
  int32_t length = 0;
  if (!svreq_collect(session, dbc->msg_client, execute, &reply, &length)) {
    /* Neither reply came: the connection is closed, the execution's outcome unknown. */
    s->exec.state = msdrv_exec_state::prepared;
    return post_network(s);
  }
  rc = read_execute_reply(s, reply, length, rc);
  if (fetch_sent) {
    const int32_t got = svreq_usable(session) ? svreq_collect(session, dbc->msg_client, fetch, &reply, &length) : 0;
    fetch_ahead_keep(s, count, got, reply, length);
  }
  return rc;
}

/* One execution of row (1-based), or one poll of the one outstanding. */
SQLRETURN drv_execute(msdrv_stmt* s, SQLULEN row) {
  msdrv_dbc* dbc = s->dbc;
  if (!dbc->session) return post(s, SQL_ERROR, MSDRV_E_08003);
  msdrv_thread_lock_mutex(dbc);
  const bool work_open = !dbc->autocommit && dbc->txn_open;
  if (!dbc->autocommit) dbc->txn_open = 1;
  dbc->txn_ended = 0;
  s->exec.canceled = 0;
  SQLRETURN rc = SQL_SUCCESS;
  bool collect = false;
  switch (s->exec.state) {
    case msdrv_exec_state::none:
      /* Nothing prepared: the table refuses it in this state, and posts HY010. */
      (void)msdrv_stmt_may_run(s, MSDRV_CALL_EXECUTE_ROW, MSDRV_SEQ_UNPREPARED);
      dbc->last_status = MSDRV_E_HY010;
      rc = SQL_ERROR;
      break;
    case msdrv_exec_state::prepared:
    case msdrv_exec_state::executed:
      if (s->exec.server_id == MSDRV_SERVER_ID_RAN_AT_PREPARE) {
        /* The server ran it at prepare: nothing to send, and no result to open. */
        s->exec.state = msdrv_exec_state::executed;
        s->exec.last_action = static_cast<msdrv_result_kind>(s->exec.action);
        /* Only statements without a row count run at prepare: none is available. */
        s->exec.row_count = -1;
        s->exec.pos_counted = 0;
        s->fetch.result_cols = 0;
        msdrv_set_diagnostic_row_count(s, 0, 0);
        break;
      }
      /* Only an execution sent and not yet answered (ASYNC_WAIT) has a reply to wait for; a
       * result the driver built itself (catalog, type information) has none coming. */
      if (!msdrv_stmt_may_run(s, MSDRV_CALL_EXECUTE_ROW, MSDRV_SEQ_NO_SERVER_STMT)) {
        rc = SQL_ERROR;
        break;
      }
      if (s->ird) s->ird->desc_in_rows_processed = 0;
      if (const uint32_t ahead = lookup_ahead(s, work_open)) {
        rc = run_lookup(s, row, ahead);
        break;
      }
      rc = exec_stmt(s, row);
      collect = rc != SQL_ERROR;
      if (collect) s->exec.state = msdrv_exec_state::async_wait;
      break;
    case msdrv_exec_state::async_wait:
      collect = true;
      break;
    default:
      rc = SQL_ERROR;
  }
  if (collect) {
    const uint8_t* reply = nullptr;
    int32_t length = 0;
    const int32_t got = svreq_next_reply(dbc->session, dbc->msg_client,
                                         s->attr.async_enable == SQL_ASYNC_ENABLE_ON ? 1 : 0, &reply, &length);
    if (got == 4) {
      s->exec.state = msdrv_exec_state::async_wait;
      rc = SQL_STILL_EXECUTING;
    } else if (got != 1) {
      /* The session is closed: no reply will come to wait for. */
      s->exec.state = msdrv_exec_state::prepared;
      rc = post_network(s);
    } else {
      rc = read_execute_reply(s, reply, length, rc);
    }
  }
  msdrv_thread_unlock_mutex(dbc);
  return rc;
}

/* The bookkeeping of one row run: the set's counts and the row's status. */
void count_row(msdrv_stmt* s, SQLULEN row, SQLRETURN rc) {
  if (rc == SQL_ERROR)
    s->exec.set_failed++;
  else
    s->exec.set_done++;
  if (rc == SQL_SUCCESS_WITH_INFO) s->exec.set_info++;
  if (rc != SQL_ERROR &&
      (s->exec.action == SVACT_UPDATE || s->exec.action == SVACT_INSERT || s->exec.action == SVACT_DELETE))
    s->exec.set_total += s->exec.row_count;
  msdrv_set_param_status(s, row, rc);
}

/* Rows of a set sent ahead of their replies: at most this many, and this many request
 * bytes, are outstanding at once, so that neither side's socket buffers fill with what the
 * other has not read yet (the replies of a window stay far below any receive buffer). */
constexpr int32_t kAheadRows = 64;
constexpr int32_t kAheadBytes = 64 * 1024;

/* Whether the rows [from, last] can go ahead of their replies: a synchronous execution of a
 * change (no cursor comes of a row, no output row), prepared on the server, no row needing
 * data at execution, nothing else outstanding on the connection. Anything else runs one
 * row at a time, as each row's own checks say. */
bool rows_go_ahead(msdrv_stmt* s, SQLULEN from, SQLULEN last, const SQLUSMALLINT* ops) {
  if (last <= from || s->attr.async_enable == SQL_ASYNC_ENABLE_ON || !s->dbc->session ||
      s->dbc->session->reply_pending || !svreq_usable(s->dbc->session))
    return false;
  if (s->exec.action != SVACT_INSERT && s->exec.action != SVACT_UPDATE && s->exec.action != SVACT_DELETE) return false;
  if (!msdrv_has_server_stmt(s->exec.server_id) || s->cursor.state != MSDRV_CURSOR_CLOSED || s->dae.need_data ||
      (s->exec.state != msdrv_exec_state::prepared && s->exec.state != msdrv_exec_state::executed))
    return false;
  const int32_t keep = s->exec.set_row;
  bool plain = true;
  for (SQLULEN row = from; plain && row <= last; row++) {
    if (ops && ops[row - 1] == SQL_PARAM_IGNORE) continue;
    s->exec.set_row = static_cast<int32_t>(row);
    plain = dataexec_next_param(s, 0) == 0;
  }
  s->exec.set_row = keep;
  return plain;
}

/* One row of a set sent ahead: its number, or not sent (its outcome known already). */
struct ahead_row {
  SQLULEN row;
  uint32_t number;
  int32_t bytes;
  SQLRETURN rc; /* sent: the send's result (a conversion warning); else the row's outcome */
  bool sent;
};

/* The rows [from, last] of a set sent ahead of their replies (rows_go_ahead), each reply
 * read in order and judged as a row run alone would judge it. Rows that ran are counted
 * and their statuses set; *last_rc is the last one's result. The row where the set stopped
 * comes back: the row whose failure ended the transaction (the rows after it, sent and run
 * in the transaction the server began next, are rolled back with it and not counted), the
 * last row outstanding when the connection was lost (each row sent but not answered is a
 * failure of unknown outcome, 08S01), else last. */
SQLULEN run_ahead(msdrv_stmt* s, SQLULEN from, SQLULEN last, const SQLUSMALLINT* ops, SQLUSMALLINT* status,
                  SQLRETURN* last_rc, bool* rolled_back) {
  msdrv_dbc* dbc = s->dbc;
  msdrv_thread_lock_mutex(dbc);
  if (!dbc->autocommit) dbc->txn_open = 1;
  dbc->txn_ended = 0;
  s->exec.canceled = 0;
  if (s->ird) s->ird->desc_in_rows_processed = 0;
  const uint32_t first_diag = msdrv_diag_count(MSDRV_HSTMT, s);
  ahead_row window[kAheadRows];
  int32_t head = 0, count = 0, bytes = 0;
  SQLULEN next = from, stop = last;
  bool lost = false, ended = false;
  while (next <= last || count > 0) {
    /* Once half the window is answered it is filled again: rows leave in bursts, which the
     * server reads and answers together. */
    const bool refill = count <= kAheadRows / 2;
    while (refill && !lost && !ended && next <= last && count < kAheadRows && (count == 0 || bytes < kAheadBytes)) {
      const SQLULEN row = next++;
      s->exec.set_row = static_cast<int32_t>(row);
      if (ops && ops[row - 1] == SQL_PARAM_IGNORE) {
        if (status) status[row - 1] = SQL_PARAM_UNUSED;
        continue;
      }
      const uint32_t d = msdrv_diag_count(MSDRV_HSTMT, s);
      ahead_row& e = window[(head + count++) % kAheadRows];
      e = {row, 0, 0, SQL_SUCCESS, false};
      e.rc = exec_stmt(s, row, &e.number, &e.bytes);
      msdrv_diag_stamp_row(MSDRV_HSTMT, s, d, static_cast<int32_t>(row), nullptr);
      if (e.rc == SQL_ERROR) {
        /* Not sent: a value that did not convert, or the connection gone (the row then
         * failed with 08S01, and nothing more is sent). */
        lost = !svreq_usable(dbc->session);
        e.bytes = 0;
        continue;
      }
      e.sent = true;
      bytes += e.bytes;
    }
    if (count == 0) break;
    ahead_row e = window[head];
    head = (head + 1) % kAheadRows;
    count--;
    bytes -= e.bytes;
    s->exec.set_row = static_cast<int32_t>(e.row);
    const uint32_t d = msdrv_diag_count(MSDRV_HSTMT, s);
    SQLRETURN rc = e.rc;
    if (e.sent && lost) {
      push_error(MSDRV_HSTMT, s, SQL_ERROR, MSDRV_E_08S01, -1,
                 "the connection was lost before the reply to this row: whether it was applied is not known");
      rc = SQL_ERROR;
    } else if (e.sent) {
      const uint8_t* reply = nullptr;
      int32_t length = 0;
      if (!svreq_collect(dbc->session, dbc->msg_client, e.number, &reply, &length)) {
        rc = post_network(s);
        s->exec.state = msdrv_exec_state::prepared;
      } else {
        rc = read_execute_reply(s, reply, length, e.rc);
      }
      lost = !svreq_usable(dbc->session);
      ended = dbc->txn_ended != 0;
    }
    msdrv_diag_stamp_row(MSDRV_HSTMT, s, d, static_cast<int32_t>(e.row), nullptr);
    count_row(s, e.row, rc);
    *last_rc = rc;
    stop = e.row;
    if (ended) {
      *rolled_back = true;
      /* The replies of the rows after it are read and dropped: the session stays in step. */
      while (count > 0 && !lost) {
        const ahead_row& later = window[head];
        head = (head + 1) % kAheadRows;
        count--;
        const uint8_t* reply = nullptr;
        int32_t length = 0;
        if (later.sent && !svreq_collect(dbc->session, dbc->msg_client, later.number, &reply, &length)) lost = true;
      }
      count = 0;
    }
  }
  if (*rolled_back && !lost) {
    /* Rows sent after the one that ended the transaction ran in a new one; it is rolled back
     * so that none of them is committed later. */
    const codec_transact_args args = {SQL_ROLLBACK};
    auto build = [&](msdrv_bytebuf* body) { return codec_transact_encode(body, &args) == CODEC_OK; };
    codec_transact_reply reply = {};
    auto decode = [&](wire_reader* r, const codec_conv* c) { return codec_transact_decode(r, c, &reply); };
    msdrv_errindex index = MSDRV_E_NONE;
    const svreq_reply_end end = svreq_exchange_decode(dbc, MSDRV_HSTMT, s, SVREQ_TRANSACT, build, decode, &reply.status,
                                                      SVREQ_KEEP_MALFORMED, &index);
    if (end != SVREQ_REPLY_READ || reply.status.error_flag) {
      /* The server ends the session without a commit: what the later rows did goes too. */
      svreq_out_of_step(dbc->session);
      push_error(MSDRV_HSTMT, s, SQL_ERROR, MSDRV_E_08S01, -1, nullptr);
    }
    dbc->txn_open = 0;
    dbc->txn_ended = 1;
  }
  /* Records in row order, as rows run one at a time give them; none of rows not counted. */
  msdrv_diag_stamp_row(MSDRV_HSTMT, s, first_diag, static_cast<int32_t>(stop), nullptr);
  msdrv_diag_order_rows(MSDRV_HSTMT, s, first_diag, static_cast<int32_t>(stop));
  msdrv_thread_unlock_mutex(dbc);
  return stop;
}

/* Runs the rows of a parameter set from the statement's next row on; a row that needs data
 * or is still executing stops the set there, to be taken up by the next call. A row that
 * changed nothing (SQL_NO_DATA) is done, not failed. A row whose exchange failed (08S01)
 * ends the set: the connection gave no answer, and the rows after it are not sent. A row
 * whose failure ended the server's transaction (40001) ends it too: running on would begin
 * a transaction the application does not know of. Rows of changes go ahead of their
 * replies (run_ahead), with the outcomes rows run one at a time give. */
SQLRETURN run_rows(msdrv_stmt* s, SQLULEN last) {
  SQLRETURN rc = SQL_SUCCESS;
  const bool array = s->attr.paramset_size > 1 && last > 1;
  /* Sets the application marked SQL_PARAM_IGNORE are neither sent nor counted. */
  const msdrv_desc* apd = msdrv_stmt_apd(s);
  const SQLUSMALLINT* ops = array && apd ? apd->desc_us_array_status_ptr : nullptr;
  SQLUSMALLINT* status = array ? static_cast<SQLUSMALLINT*>(s->attr.param_status_ptr) : nullptr;
  SQLULEN row = static_cast<SQLULEN>(s->exec.set_row);
  bool rolled_back = false;
  if (array && rows_go_ahead(s, row, last, ops)) {
    row = run_ahead(s, row, last, ops, status, &rc, &rolled_back);
  } else {
    for (; row <= last; row++) {
      s->exec.set_row = static_cast<int32_t>(row);
      if (ops && ops[row - 1] == SQL_PARAM_IGNORE) {
        if (status) status[row - 1] = SQL_PARAM_UNUSED;
        continue;
      }
      const uint32_t first_diag = msdrv_diag_count(MSDRV_HSTMT, s);
      rc = drv_execute(s, row);
      if (rc == SQL_STILL_EXECUTING || rc == SQL_NEED_DATA) return rc;
      const bool lost =
          array && msdrv_diag_stamp_row(MSDRV_HSTMT, s, first_diag, static_cast<int32_t>(row), "08S01") != 0;
      count_row(s, row, rc);
      if (lost && rc == SQL_ERROR) break;
      if (array && rc == SQL_ERROR && s->dbc->txn_ended) {
        rolled_back = true;
        break;
      }
      /* A later row must not open a cursor over the result of an earlier one. */
      if (row < last && s->cursor.state != MSDRV_CURSOR_CLOSED && rc != SQL_ERROR) break;
    }
  }
  /* Rows not run are marked so. */
  if (status)
    for (SQLULEN r = row + 1; r <= last; r++) status[r - 1] = SQL_PARAM_UNUSED;
  s->exec.set_row = 0;
  /* Every set that ran counts, failed ones too: an application reads the statuses of the
   * sets processed, and a failed set left out of them would pass for no failure at all. */
  const int32_t rows = s->exec.set_done + s->exec.set_failed;
  if (s->attr.params_processed_ptr) *static_cast<SQLULEN*>(s->attr.params_processed_ptr) = static_cast<SQLULEN>(rows);
  if (rows > 1 && s->exec.set_total > 0) {
    const int32_t total = s->exec.set_total > INT32_MAX ? INT32_MAX : static_cast<int32_t>(s->exec.set_total);
    s->exec.row_count = total;
    msdrv_set_diagnostic_row_count(s, 0, total);
  }
  /* The transaction the rows ran in is gone, the rows before that one's with it. */
  if (rolled_back) return SQL_ERROR;
  if (rows > 1) {
    if (s->exec.set_done == 0) return SQL_ERROR;
    if (s->exec.set_failed > 0 || s->exec.set_info > 0) return SQL_SUCCESS_WITH_INFO;
    /* Nothing changed is SQL_NO_DATA only when no row changed anything. */
    if (rc == SQL_NO_DATA && s->exec.set_total > 0) return SQL_SUCCESS;
  }
  return rc;
}

void start_rows(msdrv_stmt* s) {
  if (s->exec.set_row > 0 &&
      (s->exec.state == msdrv_exec_state::async_wait || s->exec.state == msdrv_exec_state::executed))
    return;
  s->exec.set_row = 1;
  s->exec.set_failed = s->exec.set_info = s->exec.set_done = s->exec.set_total = 0;
}

}  // namespace

int32_t exec_decode_reply(wire_reader* r, const codec_conv* conv, exec_reply* out) {
  out->crc = codec_execute_decode_execute(r, conv, &out->head);
  out->rest = *r;
  return out->head.status.error_flag == CODEC_STATUS_MALFORMED ? CODEC_E_SHORT : CODEC_OK;
}

SQLRETURN exec_open_cache(msdrv_stmt* s) {
  const int32_t n = s->fetch.result_cols;
  if (n < 1 || !s->ird || s->ird->desc_count < n) return post(s, SQL_ERROR, MSDRV_E_HY000);
  fmc_column* cols =
      static_cast<fmc_column*>(mssp_get(static_cast<int64_t>(n) * static_cast<int64_t>(sizeof(fmc_column))));
  if (!cols) return post(s, SQL_ERROR, MSDRV_E_HY001);
  for (int32_t j = 0; j < n; j++) {
    const msdrv_desc_rec* r = &s->ird->desc_record[j];
    cols[j] = {static_cast<int16_t>(r->sv_code), static_cast<int32_t>(r->sv_size), r->precision, r->scale};
  }
  SQLRETURN rc = fetch_open_result(s, cols, n);
  mssp_free(cols);
  return rc;
}

SQLRETURN exec_handle_result(msdrv_stmt* s, wire_reader* r, uint16_t lock_flag, uint32_t row_count, uint32_t columns,
                             uint16_t server_error, int32_t final_data) {
  (void)final_data;
  SQLRETURN rc = SQL_SUCCESS;
  s->last_rc = 0;
  s->exec.pos_counted = 0;
  s->exec.last_action = static_cast<msdrv_result_kind>(s->exec.action);
  s->exec.lock_flag = s->exec.action == SVACT_PROC_CALL ? 0 : lock_flag;
  const int32_t count = row_count > INT32_MAX ? INT32_MAX : static_cast<int32_t>(row_count);
  /* A statement changes at most INT32_MAX rows: a larger count is no count at all. */
  if (row_count > INT32_MAX && s->exec.action != SVACT_SELECT) {
    s->exec.row_count = 0;
    s->exec.pos_counted = 0;
    return svreq_refuse_reply(MSDRV_HSTMT, s, "Malformed execute reply: row count out of range");
  }
  switch (s->exec.action) {
    case SVACT_SELECT:
      if (s->exec.lock_flag) rc = post(s, SQL_SUCCESS_WITH_INFO, MSDRV_E_01000);
      msdrv_set_diagnostic_row_count(s, count, -1);
      s->exec.row_count = -1;
      /* The reply's count can only name columns already described; the described count stays. */
      if (columns > 0 && (!s->ird || s->ird->desc_count < 0 || columns > static_cast<uint32_t>(s->ird->desc_count)))
        return post(s, SQL_ERROR, MSDRV_E_HY000);
      if (columns > 0) s->fetch.result_cols = static_cast<int32_t>(columns);
      if (s->fetch.result_cols > 0) {
        SQLRETURN crc = exec_open_cache(s);
        if (crc == SQL_ERROR) return crc;
        s->cursor.state = MSDRV_CURSOR_SERVER;
        s->cursor.txn_lost = msdrv_txn_lost(s->dbc);
      }
      break;
    case SVACT_UPDATE:
    case SVACT_DELETE:
      s->exec.row_count = count;
      msdrv_set_diagnostic_row_count(s, 0, count);
      /* Nothing changed: SQL_NO_DATA for an ODBC 3 application, 01S03 for an ODBC 2 one. */
      if (count == 0) {
        if (s->dbc && s->dbc->env && s->dbc->env->odbc_version == SQL_OV_ODBC2)
          rc = post(s, SQL_SUCCESS_WITH_INFO, MSDRV_E_01S03);
        else
          rc = SQL_NO_DATA;
      }
      /* Many rows changed by a searched statement is plain success: the warning of several
       * rows belongs to positioned operations, which change one. */
      break;
    case SVACT_INSERT:
      s->exec.row_count = count;
      msdrv_set_diagnostic_row_count(s, 0, count);
      if (server_error) {
        push_error(MSDRV_HSTMT, s, SQL_ERROR, MSDRV_E_01001, 1, nullptr);
        s->last_rc = -1;
        return SQL_ERROR;
      }
      break;
    case SVACT_PROC_CALL:
      s->exec.row_count = count;
      msdrv_set_diagnostic_row_count(s, 0, count);
      if (columns == 0) break;
      rc = s->exec.proc_result ? proc_result_set(s, r, columns) : proc_output_row(s, r, columns);
      break;
    default:
      /* Definitions and the like change no rows: their count is not available (-1). */
      s->exec.row_count = count > 0 ? count : -1;
      msdrv_set_diagnostic_row_count(s, 0, count);
      break;
  }
  if (rc == SQL_SUCCESS && s->exec.lock_flag) rc = SQL_SUCCESS_WITH_INFO;
  return rc;
}

SQLRETURN msdrv_prepare(msdrv_stmt* s, const char* text, int32_t length) {
  msdrv_set_diagnostic_row_count(s, 0, 0);
  s->exec.row_count = 0;
  s->exec.pos_counted = 0;
  /* The execution still outstanding is the statement's; a prepare would overtake it. */
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_PREPARE, MSDRV_SEQ_AWAITING_REPLY)) return SQL_ERROR;
  s->exec.direct = 0;
  int32_t n = 0;
  char* copy = copy_text(s, text, length, &n);
  if (!copy) return SQL_ERROR;
  if (s->exec.state == msdrv_exec_state::prepared && s->exec.sql_text && strcmp(s->exec.sql_text, copy) == 0 &&
      s->cursor.state == MSDRV_CURSOR_CLOSED && !s->dae.need_data) {
    MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "PREPARED SKIP PREPARE\n");
    mssp_free(copy);
    return SQL_SUCCESS;
  }
  return xprepare(s, copy, n);
}

SQLRETURN msdrv_execute(msdrv_stmt* s) {
  if (msdrv_tag(s->dbc) != MSDRV_TAG_DBC) return SQL_INVALID_HANDLE;
  /* An execution waiting for data has no reply coming: only SQLParamData goes on. */
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_EXECUTE)) return SQL_ERROR;
  if (s->attr.paramset_size < 1) return SQL_SUCCESS;
  start_rows(s);
  return run_rows(s, static_cast<SQLULEN>(s->attr.paramset_size));
}

SQLRETURN msdrv_execdirect(msdrv_stmt* s, const char* text, int32_t length) {
  if (msdrv_tag(s->dbc) != MSDRV_TAG_DBC) return SQL_INVALID_HANDLE;
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_EXECDIRECT)) return SQL_ERROR;
  if (s->exec.state != msdrv_exec_state::async_wait) {
    msdrv_set_diagnostic_row_count(s, 0, 0);
    s->exec.row_count = 0;
    s->exec.pos_counted = 0;
    s->exec.direct = 1;
    int32_t n = 0;
    char* copy = copy_text(s, text, length, &n);
    if (!copy) return SQL_ERROR;
    SQLRETURN rc = xprepare(s, copy, n);
    if (rc != SQL_SUCCESS && rc != SQL_SUCCESS_WITH_INFO) return rc;
    s->exec.set_row = 0;
  } else {
    MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "EXECWAIT SKIP PREPARE\n");
  }
  start_rows(s);
  /* Every row of the parameter set when the statement has markers (running the first alone
   * would drop the others while reporting success); a statement without markers runs once. A
   * failure stays a failure. */
  const SQLULEN last =
      s->exec.param_count > 0 && s->attr.paramset_size > 1 ? static_cast<SQLULEN>(s->attr.paramset_size) : 1;
  return run_rows(s, last);
}

SQLRETURN msdrv_numparams(msdrv_stmt* s, SQLSMALLINT* count) {
  if (count) *count = 0;
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_NUMPARAMS)) return SQL_ERROR;
  if (count) *count = static_cast<SQLSMALLINT>(s->exec.param_count > 0 ? s->exec.param_count : 0);
  return SQL_SUCCESS;
}

SQLRETURN msdrv_descparam(msdrv_stmt* s, int32_t number, SQLSMALLINT* sqltype, SQLULEN* size, SQLSMALLINT* digits,
                          SQLSMALLINT* nullable) {
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_DESCRIBEPARAM, MSDRV_SEQ_NOT_PREPARED)) return SQL_ERROR;
  if (s->exec.canceled) return post(s, SQL_ERROR, MSDRV_E_HY008);
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_DESCRIBEPARAM, MSDRV_SEQ_NEED_DATA)) return SQL_ERROR;
  const int32_t odbc = s->dbc->env ? s->dbc->env->odbc_version : SQL_OV_ODBC3;
  if (number < 1 || number > s->exec.param_count || !s->exec.param_desc)
    return post(s, SQL_ERROR, odbc == SQL_OV_ODBC2 ? MSDRV_E_HY093 : MSDRV_E_07009);
  const msdrv_param_desc* d = &s->exec.param_desc[number - 1];
  const svtype_desc t = {svtype_base_code(static_cast<int32_t>(d->code)), static_cast<int32_t>(d->p1),
                         static_cast<int32_t>(d->p2), static_cast<int32_t>(d->p4)};
  int32_t colsize = 0, dig = 0;
  int32_t type = svtype_describe(&t, odbc == SQL_OV_ODBC2 ? 2 : 3, &colsize, nullptr, nullptr, &dig, nullptr, nullptr,
                                 nullptr, nullptr);
  if (!type) type = SQL_VARCHAR, colsize = 255;
  if (sqltype) *sqltype = static_cast<SQLSMALLINT>(type);
  if (size) *size = colsize < 0 ? 0 : static_cast<SQLULEN>(colsize);
  if (digits) *digits = static_cast<SQLSMALLINT>(dig);
  if (nullable)
    *nullable = static_cast<SQLSMALLINT>(d->nullable == 0   ? SQL_NO_NULLS
                                         : d->nullable == 1 ? SQL_NULLABLE
                                                            : SQL_NULLABLE_UNKNOWN);
  return SQL_SUCCESS;
}

SQLRETURN msdrv_setscrollopt(msdrv_stmt* s, int32_t concurrency, SQLLEN keyset, int32_t rowset) {
  if (concurrency < 1 || concurrency > 4) return post(s, SQL_ERROR, MSDRV_E_22003);
  s->attr.concurrency = concurrency;
  bool substituted = false;
  if (keyset >= -3 && keyset <= 0) {
    s->attr.cursor_type = static_cast<int32_t>(-keyset);
    /* No dynamic cursor: a keyset cursor instead, as SQL_ATTR_CURSOR_TYPE gives. */
    substituted = s->attr.cursor_type == SQL_CURSOR_DYNAMIC;
    if (substituted) s->attr.cursor_type = SQL_CURSOR_KEYSET_DRIVEN;
  } else if (keyset < rowset) {
    return post(s, SQL_ERROR, MSDRV_E_22003);
  }
  /* The rowset of SQLExtendedFetch (SQL_ROWSET_SIZE); the per-row arrays first: without the
   * memory for them the rowset size stays. */
  const int32_t before = s->attr.rowset_size;
  s->attr.rowset_size = rowset > 0 ? rowset : 1;
  if (!msdrv_resize_rowsets(s)) {
    s->attr.rowset_size = before;
    return post(s, SQL_ERROR, MSDRV_E_HY001);
  }
  return substituted ? post(s, SQL_SUCCESS_WITH_INFO, MSDRV_E_01S02) : SQL_SUCCESS;
}

SQLRETURN msdrv_numrescols(msdrv_stmt* s, SQLSMALLINT* count) {
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_NUMRESULTCOLS)) return SQL_ERROR;
  if (count) *count = static_cast<SQLSMALLINT>(s->exec.state == msdrv_exec_state::none ? 0 : s->fetch.result_cols);
  return SQL_SUCCESS;
}

SQLRETURN msdrv_rowcount(msdrv_stmt* s, SQLLEN* count) {
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_ROWCOUNT)) {
    if (count) *count = 0;
    return SQL_ERROR;
  }
  /* A failed execution left no count (0); a failed call of another kind changes nothing. */
  const msdrv_result_kind a = s->exec.last_action;
  int32_t n = s->exec.row_count;
  /* On a result the count is a positioned or bulk operation's, when one ran since. */
  if (msdrv_result_readable(a) && !s->exec.pos_counted) n = -1;
  if (count) *count = n;
  return SQL_SUCCESS;
}

bool exec_defer_close(msdrv_stmt* s) {
  msdrv_dbc* dbc = s->dbc;
  const fmc_cache* c = fmc_of(s);
  if (!dbc || !dbc->session || !c || !c->server_done || c->local || c->pager != fetch_server_pager() ||
      !msdrv_has_server_stmt(s->exec.server_id) || s->cursor.state != MSDRV_CURSOR_SERVER ||
      s->attr.async_enable == SQL_ASYNC_ENABLE_ON || s->exec.state == msdrv_exec_state::async_wait || s->dae.need_data)
    return false;
  /* At the read-committed levels the server ends a transaction that only read once no result
   * is open: a close left waiting would keep that read. In autocommit, and in a serializable
   * transaction (which keeps what it read until it ends), a finished result holds nothing. */
  if (!dbc->autocommit && dbc->txn_isolation != SQL_TXN_SERIALIZABLE) return false;
  msdrv_lock_guard lock(dbc);
  msdrv_request* session = dbc->session;
  const codec_free_stmt_args args = {static_cast<uint32_t>(s->exec.server_id), 0};
  reqobj_reset(session);
  bool queued = false;
  if (codec_execute_encode_free_stmt(session->body, &args) == CODEC_OK) {
    int32_t n = 0;
    const uint8_t* body = reqobj_take(session, &n);
    queued = svreq_queue_close(session, body, n) != 0;
  }
  reqobj_reset(session);
  if (queued) MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "CLOSE GOES WITH THE NEXT REQUEST\n");
  return queued;
}

SQLRETURN exec_free_server_stmt(msdrv_stmt* s, int32_t drop) {
  msdrv_dbc* dbc = s->dbc;
  if (!msdrv_has_server_stmt(s->exec.server_id) || !dbc || !dbc->session) return SQL_SUCCESS;
  msdrv_lock_guard lock(dbc);
  const codec_free_stmt_args args = {static_cast<uint32_t>(s->exec.server_id), static_cast<uint16_t>(drop ? 1 : 0)};
  SQLRETURN rc = SQL_SUCCESS;
  auto build = [&](msdrv_bytebuf* body) {
    return svreq_post_codec_error(MSDRV_HSTMT, s, codec_execute_encode_free_stmt(body, &args)) != 0;
  };
  codec_status st;
  auto decode = [&](wire_reader* r, const codec_conv* c) { return codec_execute_decode_status(r, c, &st); };
  msdrv_errindex index = MSDRV_E_NONE;
  switch (svreq_exchange_decode(dbc, MSDRV_HSTMT, s, SVREQ_FREE_STMT, build, decode, &st, SVREQ_SET_MESSAGE, &index)) {
    case SVREQ_REPLY_UNSENT:
      rc = index == SVREQ_NOT_BUILT ? SQL_ERROR : post_network(s, index);
      break;
    case SVREQ_REPLY_READ:
      /* An unknown id means the server no longer holds it: nothing left to free. */
      if (st.error_flag && st.server_error != SVERR_NO_STATEMENT) {
        push_error(MSDRV_HSTMT, s, SQL_ERROR, MSDRV_E_HY000, st.server_error, dbc_server_message(dbc));
        rc = SQL_ERROR;
      }
      break;
    default:
      rc = SQL_ERROR;
      break;
  }
  if (drop) s->exec.server_id = MSDRV_SERVER_ID_NONE;
  return rc;
}
