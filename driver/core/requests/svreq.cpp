/* The numbered request/reply exchange over a connection's network client: send with the
 * next number, wait for its acknowledgement, then its data reply, refusing frames of other
 * numbers; opening and closing the session; the session record. */
#include <stdint.h>
#include <stdio.h>
#include <string.h>

#include "kvn/mserror.h"
#include "kvn/msnlsmsg.h"
#include "kvn/mssp.h"
#include "codec.h"
#include "idtable.h"
#include "svcodes.h"
#include "svreq.h"
#include "diag_codes.h"
#include "records.h"
#include "trace.h"

namespace {

constexpr svreq_code_row kCodes[] = {
    {SVREQ_ECHO, "echo", 0},
    {SVREQ_PREPARE, "prepare", 0},
    {SVREQ_EXECUTE, "execute", 1},
    {SVREQ_BULK, "bulk operation", 1},
    {SVREQ_FETCH_NEXT, "fetch next records", 1},
    {SVREQ_FETCH_SCROLL, "fetch scroll", 1},
    {SVREQ_LONG_DATA, "long data", 1},
    {SVREQ_PUT_DATA, "put data", 1},
    {SVREQ_CONNECT, "connect", 0},
    {SVREQ_DISCONNECT, "disconnect", 0},
    {SVREQ_FREE_STMT, "free statement", 1},
    {SVREQ_TRANSACT, "commit or rollback", 1},
    {SVREQ_CANCEL, "cancel", 1},
    {SVREQ_SET_CATALOG, "set catalog", 1},
    {SVREQ_SPECIAL_COLUMNS, "special columns", 1},
    {SVREQ_STATISTICS, "statistics", 1},
    {SVREQ_PRIMARY_KEYS, "primary keys", 1},
    {SVREQ_FOREIGN_KEYS, "foreign keys", 1},
    {SVREQ_COLUMN_PRIVILEGES, "column privileges", 1},
    {SVREQ_SET_POSITION, "set position", 1},
    {SVREQ_TABLES, "tables", 1},
    {SVREQ_COLUMNS, "columns", 1},
    {SVREQ_TABLE_PRIVILEGES, "table privileges", 1},
    {SVREQ_PROCEDURES, "procedures", 1},
    {SVREQ_PROCEDURE_COLUMNS, "procedure columns", 1},
    {SVREQ_SERVER_TRACE, "server trace", 0},
};
constexpr int32_t kCodeCount = static_cast<int32_t>(sizeof kCodes / sizeof kCodes[0]);
static_assert(kCodeCount == 26, "codes 0-27 less 20 and 26");

static_assert(id_table_sorted(kCodes, &svreq_code_row::code), "the table is searched by code");

/* The number of a request-layer frame, and what follows it; 0 for a frame too short to
 * carry one. */
int32_t split_number(const uint8_t* payload, int32_t length, uint32_t* number, wire_reader* rest) {
  wire_reader_init(rest, payload, length);
  return wire_get_u32(rest, number);
}

/* An exchange on a session closed out of step: 0 at once, with the reason as failure text. */
int32_t closed(msdrv_request* s) {
  if (s->out_of_step) {
    static constexpr char kClosed[] = "Connection closed: an earlier reply of the server timed out or was refused";
    memcpy(s->failure, kClosed, sizeof kClosed);
  }
  return 0;
}

/* The deadline of one wait for a reply from now (0: none). */
int64_t wait_deadline(const msdrv_request* s) {
  int32_t seconds = s->request_wait > 0 ? s->request_wait : netclient_frame_wait(s->connection);
  /* The connection's time-out bounds the other requests; a query's own time-out bounds its
   * execution, which the server ends itself. */
  if (seconds > 0 && s->query_wait > 0) {
    const int64_t query = static_cast<int64_t>(s->query_wait) + SVREQ_QUERY_MARGIN;
    if (query > seconds) seconds = query < INT32_MAX ? static_cast<int32_t>(query) : INT32_MAX;
  }
  return netclient_earlier(netclient_deadline_in(seconds), s->limit);
}

/* The deadline of one wait for a reply, set on the connection. */
void begin_wait(msdrv_request* s) { netclient_set_deadline(s->connection, wait_deadline(s)); }

/* Reads the type-2 frame that carries number: a frame without a number or with another one
 * fails (0), as a read failure does (-1 with the failure text). Every late reply closes the
 * session, so another number can only be a garbled or forged frame. */
int32_t read_numbered(msdrv_request* s, msnlsmsg_client* client, uint32_t number, uint16_t* code, wire_reader* rest) {
  begin_wait(s);
  struct end_wait {
    net_client* c;
    ~end_wait() { netclient_set_deadline(c, 0); }
  } ending{s->connection};
  uint8_t* payload = nullptr;
  int32_t length = 0;
  if (netclient_receive(s->connection, code, &payload, &length) != 1) {
    svreq_set_failure(s, client);
    return -1;
  }
  uint32_t got = 0;
  if (!split_number(payload, length, &got, rest) || got != number) return 0;
  return 1;
}

/* Sends the close queued (svreq_queue_close) ahead of the request about to go; its replies
 * are read before that request's (read_close). 1, or 0 with the failure text set. */
int32_t send_close(msdrv_request* s, msnlsmsg_client* client) {
  if (!s->close_length) return 1;
  const int32_t length = s->close_length;
  s->close_length = 0;
  const uint32_t n = s->next_number++;
  s->close_number = n;
  for (int32_t i = 0; i < 4; i++) s->close_number_bytes[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  if (!netclient_queue(s->connection, s->close_body, length) ||
      !netclient_queue(s->connection, s->close_number_bytes, 4) || !netclient_send(s->connection, SVREQ_FREE_STMT)) {
    svreq_set_failure(s, client);
    return 0;
  }
  s->close_outstanding = 1;
  return 1;
}

/* Reads and judges the replies of a close sent ahead, before anything after it is read. The
 * application was told the result closed, and requests already went behind it: a close the
 * server refused leaves open what the application believes closed, so the session is ended
 * (the server then closes every result and rolls back what was not committed) and the
 * request behind it is told 08S01 with the server's number. An unknown statement has nothing
 * left to close. 1, or 0 with the failure text set. */
int32_t read_close(msdrv_request* s, msnlsmsg_client* client) {
  if (!s->close_outstanding) return 1;
  s->close_outstanding = 0;
  uint16_t got = 0;
  wire_reader rest;
  uint16_t ack = 0;
  const uint8_t* body = nullptr;
  int32_t length = 0;
  if (read_numbered(s, client, s->close_number, &got, &rest) != 1 || got != SVREQ_REPLY_ACK ||
      !wire_get_u16(&rest, &ack) || !svreq_receive(s, client, SVREQ_REPLY_DATA, s->close_number, &body, &length))
    return 0;
  wire_reader r;
  wire_reader_init(&r, body, length);
  codec_status st;
  if (codec_decode_status(&r, nullptr, &st) != CODEC_OK) {
    static constexpr char kMalformed[] = "Malformed reply of the server to the close of a result";
    memcpy(s->failure, kMalformed, sizeof kMalformed);
    return 0;
  }
  if (st.error_flag == 0 || (st.error_flag == 1 && st.server_error == SVERR_NO_STATEMENT)) return 1;
  snprintf(s->failure, SVREQ_FAILURE_SIZE, "The server did not close a result the application closed (error %u, %u)",
           static_cast<unsigned>(st.error_flag), static_cast<unsigned>(st.server_error));
  return 0;
}

#if KVN_DRIVER_TRACE
/* The network client's trace lines, into the connection's trace. */
void trace_client_line(void* context, const char* text) {
  MSDRV_TRACE(static_cast<msdrv_dbc*>(context), MSDRV_TRACE_CALLS, MSDRV_TRACE_DETAIL, "%s", text);
}
#endif

}  // namespace

const svreq_code_row* svreq_request_codes(int32_t* count) {
  if (count) *count = kCodeCount;
  return kCodes;
}

const svreq_code_row* svreq_find_code(int32_t code) { return id_table_find(kCodes, code); }

void svreq_set_failure(msdrv_request* s, msnlsmsg_client* client) {
  if (!msnlsmsg_error_msg_all(s->failure, SVREQ_FAILURE_SIZE, client)) s->failure[0] = 0;
  s->failure[SVREQ_FAILURE_SIZE - 1] = 0;
}

int32_t svreq_send(msdrv_request* s, msnlsmsg_client* client, uint16_t code, const uint8_t* body, int32_t length,
                   int32_t* ack_status, uint32_t* number) {
  if (!s->connection) return closed(s);
  s->failure[0] = 0;
  if (!send_close(s, client)) return 0;
  const uint32_t n = s->next_number++;
  if (number) *number = n;
  s->number_bytes[0] = static_cast<uint8_t>(n >> 24);
  s->number_bytes[1] = static_cast<uint8_t>(n >> 16);
  s->number_bytes[2] = static_cast<uint8_t>(n >> 8);
  s->number_bytes[3] = static_cast<uint8_t>(n);
  /* Chunks go out in the reverse order of queueing: the number precedes the body. */
  if ((length > 0 && !netclient_queue(s->connection, body, length)) ||
      !netclient_queue(s->connection, s->number_bytes, 4) || !netclient_send(s->connection, code)) {
    svreq_set_failure(s, client);
    return 0;
  }
  uint16_t got = 0;
  wire_reader rest;
  if (!read_close(s, client) || read_numbered(s, client, n, &got, &rest) != 1) return 0;
  uint16_t status = 0;
  if (got != SVREQ_REPLY_ACK || !wire_get_u16(&rest, &status)) return 0;
  if (ack_status) *ack_status = status;
  return 1;
}

int32_t svreq_receive(msdrv_request* s, msnlsmsg_client* client, uint16_t expected, uint32_t number,
                      const uint8_t** body, int32_t* length) {
  *body = nullptr;
  *length = 0;
  uint16_t got = 0;
  wire_reader rest;
  if (read_numbered(s, client, number, &got, &rest) != 1 || got != expected) return 0;
  *length = wire_remaining(&rest);
  wire_get_bytes(&rest, *length, body);
  return 1;
}

int32_t svreq_send_ahead(msdrv_request* s, msnlsmsg_client* client, uint16_t code, const uint8_t* body, int32_t length,
                         uint32_t* number) {
  if (!s->connection) return closed(s);
  if (s->reply_pending) return 0;
  /* Waited for as svreq_call waits: at least the server's own lock wait. */
  s->query_wait = s->next_query_wait > 0 ? s->next_query_wait : s->server_wait;
  s->next_query_wait = 0;
  s->failure[0] = 0;
  if (!send_close(s, client)) {
    svreq_out_of_step(s);
    return 0;
  }
  const uint32_t n = s->next_number++;
  *number = n;
  for (int32_t i = 0; i < 4; i++) s->number_bytes[i] = static_cast<uint8_t>(n >> (24 - 8 * i));
  if ((length > 0 && !netclient_queue(s->connection, body, length)) ||
      !netclient_queue(s->connection, s->number_bytes, 4) || !netclient_send(s->connection, code)) {
    svreq_set_failure(s, client);
    svreq_out_of_step(s);
    return 0;
  }
  return 1;
}

int32_t svreq_collect(msdrv_request* s, msnlsmsg_client* client, uint32_t number, const uint8_t** reply,
                      int32_t* length) {
  *reply = nullptr;
  *length = 0;
  if (!s->connection) return closed(s);
  uint16_t got = 0;
  wire_reader rest;
  uint16_t status = 0;
  if (!read_close(s, client) || read_numbered(s, client, number, &got, &rest) != 1 || got != SVREQ_REPLY_ACK ||
      !wire_get_u16(&rest, &status) || !svreq_receive(s, client, SVREQ_REPLY_DATA, number, reply, length)) {
    svreq_out_of_step(s);
    return 0;
  }
  return 1;
}

msdrv_errindex svreq_call(msdrv_request* s, msnlsmsg_client* client, uint16_t code, const uint8_t* body, int32_t length,
                          const uint8_t** reply, int32_t* reply_length) {
  const uint8_t* r = nullptr;
  int32_t rl = 0;
  uint32_t number = 0;
  if (reply) *reply = nullptr;
  if (reply_length) *reply_length = 0;
  if (s->reply_pending) return MSDRV_E_HY010;
  /* The server drops every statement of a session that ends: a queued close has nothing
   * left to do. */
  if (code == SVREQ_DISCONNECT) s->close_length = 0;
  /* The execute's reply, read later, is waited for as its request was; a request without a
   * query time-out may wait for a lock on the server as long as the server's lock wait. */
  s->query_wait = s->next_query_wait > 0 ? s->next_query_wait : s->server_wait;
  s->next_query_wait = 0;
  /* An execution and its data at execution go alone: a queued close is answered first. */
  int32_t ok = code != SVREQ_EXECUTE && code != SVREQ_PUT_DATA ? 1
               : s->connection                                 ? send_close(s, client) && read_close(s, client)
                                                               : closed(s);
  if (ok) ok = svreq_send(s, client, code, body, length, nullptr, &number);
  if (ok && code == SVREQ_EXECUTE) {
    s->reply_pending = 1;
    s->reply_due = wait_deadline(s);
  }
  /* The execute request's data reply is collected later, by svreq_next_reply. */
  if (ok && code != SVREQ_EXECUTE) ok = svreq_receive(s, client, SVREQ_REPLY_DATA, number, &r, &rl);
  if (!ok) {
    svreq_out_of_step(s);
    return MSDRV_E_08S01;
  }
  if (reply) *reply = r;
  if (reply_length) *reply_length = rl;
  return MSDRV_E_NONE;
}

int32_t svreq_next_reply(msdrv_request* s, msnlsmsg_client* client, int32_t poll, const uint8_t** reply,
                         int32_t* length) {
  *reply = nullptr;
  *length = 0;
  if (!s->connection) return closed(s) - 1;
  s->failure[0] = 0;
  if (poll == 1) {
    const int32_t ready = netclient_poll(s->connection);
    /* A server that acknowledged and never answers is as late as one waited for. */
    if (ready == 0 && !(s->reply_due && netclient_now() >= s->reply_due)) return 4;
    if (ready <= 0) {
      if (ready == 0) mserror_reset_seterr(NET_E_TIMEOUT, 0);
      svreq_set_failure(s, client);
      svreq_out_of_step(s);
      return -1;
    }
  }
  s->reply_pending = 0;
  uint16_t got = 0;
  wire_reader rest;
  if (read_numbered(s, client, svreq_last_number(s), &got, &rest) != 1 || got != SVREQ_REPLY_DATA) {
    svreq_out_of_step(s);
    return -1;
  }
  *length = wire_remaining(&rest);
  wire_get_bytes(&rest, *length, reply);
  return 1;
}

uint8_t* svreq_take_reply_buffer(msdrv_request* s) {
  return s->connection ? netclient_take_recv_buffer(s->connection) : nullptr;
}

int32_t svreq_connect(msdrv_request* s, const char* netserver, const char* login, const char* password,
                      const char* host, int32_t port, msdrv_dbc* dbc) {
#if KVN_DRIVER_TRACE
  const netclient_trace trace = {trace_client_line, dbc};
  const netclient_trace* t = dbc ? &trace : nullptr;
#else
  (void)dbc;
  const netclient_trace* t = nullptr;
#endif
  s->connection = netclient_open(netserver, "tolk", login, password, host, 0, port, 0, 0, t, s->limit);
  s->next_number = 0;
  s->reply_pending = 0;
  return s->connection ? 1 : 0;
}

void svreq_set_request_wait(msdrv_request* s, int32_t seconds) {
  if (s) s->request_wait = seconds > 0 ? seconds : 0;
}

void svreq_set_server_wait(msdrv_request* s, int64_t milliseconds) {
  if (!s) return;
  const int64_t seconds = milliseconds > 0 ? (milliseconds + 999) / 1000 : 0;
  s->server_wait = seconds < INT32_MAX - SVREQ_QUERY_MARGIN ? static_cast<int32_t>(seconds) : 0;
}

void svreq_set_query_wait(msdrv_request* s, int32_t seconds) {
  if (s) s->next_query_wait = seconds > 0 ? seconds : 0;
}

void svreq_out_of_step(msdrv_request* s) {
  if (!s) return;
  s->reply_pending = 0;
  s->reply_due = 0;
  s->close_length = 0;
  s->close_outstanding = 0;
  if (!s->connection) return;
  s->out_of_step = 1;
  /* No close notice: a session closed mid-exchange is one the server must roll back. */
  svreq_close(s, 0);
}

int32_t svreq_usable(const msdrv_request* s) { return s && s->connection ? 1 : 0; }

void svreq_close(msdrv_request* s, int32_t notice) {
  if (!s || !s->connection) return;
  /* The runtime's error stack keeps what the caller reported; a failed close adds nothing
   * the application could act on. */
  int32_t top = 0, pool = 0;
  mserror_stack_save(&top, &pool);
  if (notice)
    netclient_close(s->connection);
  else
    netclient_free(s->connection);
  mserror_stack_restore(top, pool);
  s->connection = nullptr;
  s->close_length = 0;
  s->close_outstanding = 0;
}

int32_t svreq_queue_close(msdrv_request* s, const uint8_t* body, int32_t length) {
  if (!s || !s->connection || s->reply_pending || s->close_length || s->close_outstanding || length < 1 ||
      length > static_cast<int32_t>(sizeof s->close_body))
    return 0;
  memcpy(s->close_body, body, static_cast<size_t>(length));
  s->close_length = length;
  return 1;
}

/* ------------------------------------------------------------------ session */

msdrv_request* reqobj_alloc(void) {
  msdrv_request* s = static_cast<msdrv_request*>(mssp_get(sizeof(msdrv_request)));
  if (!s) return nullptr;
  memset(s, 0, sizeof *s);
  s->body = dbuf_create(SVREQ_FIRST_BODY_SIZE);
  if (!s->body) {
    mssp_free(s);
    return nullptr;
  }
  return s;
}

void reqobj_free(msdrv_request* s) {
  if (!s) return;
  dbuf_free(s->body);
  mssp_free(s);
}

uint8_t* reqobj_take(msdrv_request* s, int32_t* length) {
  uint8_t* data = nullptr;
  dbuf_get(s->body, &data, length);
  dbuf_truncate(s->body, 0);
  return data;
}

void reqobj_reset(msdrv_request* s) { dbuf_truncate(s->body, 0); }
