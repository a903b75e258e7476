/* The request layer: the server session of a connection, the growable byte buffer requests
 * are built in, the connection's converter for the codecs (codec_*.h), request and reply
 * strings with their diagnostics, the numbered request/reply exchange and the reply status
 * header. Convention: exchange functions return MSDRV_E_NONE or an error index to post (svreq_call),
 * or 1/0 (the others); string functions return 1, or 0 after posting. */
#pragma once

#include "codec.h"
#include "diag_codes.h"
#include "netclient.h"
#include "records.h"
#include "svcodes.h"
#include "svreq_buf.h"
#include "wire.h"

/* ------------------------------------------------------------------ request codes */

enum svreq_code : uint16_t {
  SVREQ_ECHO = 0,
  SVREQ_PREPARE = 1,
  SVREQ_EXECUTE = 2,
  SVREQ_BULK = 3,
  SVREQ_FETCH_NEXT = 4,
  SVREQ_FETCH_SCROLL = 5,
  SVREQ_LONG_DATA = 6,
  SVREQ_PUT_DATA = 7,
  SVREQ_CONNECT = 8,
  SVREQ_DISCONNECT = 9,
  SVREQ_FREE_STMT = 10,
  SVREQ_TRANSACT = 11,
  SVREQ_CANCEL = 12,
  SVREQ_SET_CATALOG = 13,
  SVREQ_SPECIAL_COLUMNS = 14,
  SVREQ_STATISTICS = 15,
  SVREQ_PRIMARY_KEYS = 16,
  SVREQ_FOREIGN_KEYS = 17,
  SVREQ_COLUMN_PRIVILEGES = 18,
  SVREQ_SET_POSITION = 19,
  SVREQ_TABLES = 21,
  SVREQ_COLUMNS = 22,
  SVREQ_TABLE_PRIVILEGES = 23,
  SVREQ_PROCEDURES = 24,
  SVREQ_PROCEDURE_COLUMNS = 25,
  SVREQ_SERVER_TRACE = 27,
};

/* Reply codes of the server (frame type 2). */
constexpr uint16_t SVREQ_REPLY_ACK = 28;
constexpr uint16_t SVREQ_REPLY_DATA = 29;

struct svreq_code_row {
  int32_t code;
  const char* name;
  int32_t status_header; /* 1: the data reply opens with the status header */
};
/* The request codes, sorted by code (20 and 26 are not used). */
const svreq_code_row* svreq_request_codes(int32_t* count);
/* The row of a code, or NULL. */
const svreq_code_row* svreq_find_code(int32_t code);

/* ------------------------------------------------------------------ session */

constexpr int32_t SVREQ_FAILURE_SIZE = 1024;
constexpr int32_t SVREQ_FIRST_BODY_SIZE = 4096;

/* The server session of a connection; NULL in the connection while it is not connected. */
struct msdrv_request {
  net_client* connection;
  msdrv_bytebuf* body;
  uint32_t next_number;             /* 0 for the connect request; wraps at 32 bits */
  uint8_t number_bytes[4];          /* the number of the frame being sent (queued by reference) */
  int32_t request_wait;             /* seconds bounding each wait for a reply; 0: TIMEOUT_NORMAL */
  int32_t next_query_wait;          /* the query time-out the next request carries (seconds; 0: none) */
  int32_t query_wait;               /* the query time-out of the request last sent, whose replies are
                                    waited for at least that long (SVREQ_QUERY_MARGIN more) */
  int32_t server_wait;              /* seconds the server holds a request without a query time-out
                                    on another session's lock, as it told at connect (0: not
                                    told): such a request is waited for at least so long */
  int32_t reply_pending;            /* an execute sent whose data reply is not yet read (an
                                    asynchronous execution under way) */
  int64_t limit;                    /* netclient_deadline_in time no wait may pass (the login
                                    time-out during a connect); 0: none */
  int64_t reply_due;                /* when the outstanding execute's data reply is late (polled) */
  int32_t out_of_step;              /* a reply timed out or was refused: the network connection is
                                    closed and every later exchange fails at once */
  char failure[SVREQ_FAILURE_SIZE]; /* the error stack of the last network failure */
  /* The close of a result the server has read to its end, queued (svreq_queue_close) to go
   * out right before the next request, whose replies are read after its own. */
  uint8_t close_body[8];
  int32_t close_length;      /* bytes of close_body queued; 0: none */
  int32_t close_outstanding; /* sent, its replies not yet read */
  uint32_t close_number;
  uint8_t close_number_bytes[4];
};

[[nodiscard]] msdrv_request* reqobj_alloc(void);
/* Frees the session; its network connection must be closed first. */
void reqobj_free(msdrv_request* s);
/* The body built so far; the buffer is empty again (the bytes stay valid until the next
 * append). */
uint8_t* reqobj_take(msdrv_request* s, int32_t* length);
void reqobj_reset(msdrv_request* s);
/* The number the last request sent carried. */
static inline uint32_t svreq_last_number(const msdrv_request* s) { return s->next_number - 1u; }

/* ------------------------------------------------------------------ strings */

/* Message ids of the texts posted when a string cannot be converted, and when a character
 * of it has no equivalent in the other codeset. */
constexpr int32_t SVREQ_MSG_BAD_CONVERSION = 19190;
constexpr int32_t SVREQ_MSG_UNMAPPED = 19203;

/* The converter the codecs get for a connection (NULL: none): conversion only while the
 * connection translates, reply strings into its ring of 512 buffers. */
[[nodiscard]] codec_conv svreq_conv(msdrv_dbc* dbc);
/* Posts what a codec result means on the handle (htype MSDRV_HDBC or MSDRV_HSTMT):
 * CODEC_E_CONVERT HY000 with the conversion message (22018 when the text held a character
 * the server's codeset has no equivalent for), CODEC_E_MEMORY HY001, CODEC_E_SHORT
 * (a reply that cannot be read) 08S01 through svreq_refuse_reply. 1 for CODEC_OK (nothing
 * posted), else 0. */
int32_t svreq_post_codec_error(int32_t htype, void* h, int32_t rc);
/* Appends text (length bytes up to a NUL; negative: the whole text) and a NUL to buf,
 * converted to the server codeset when the connection translates and convert is set. The
 * connection is the handle, or the statement's. 1, or 0 after posting a diagnostic. */
[[nodiscard]] int32_t svreq_put_string(int32_t htype, void* h, int32_t convert, const char* text, int32_t length,
                                       msdrv_bytebuf* buf);
/* Takes one NUL-terminated string of a reply at the reader's position: *text is NULL for an
 * empty string, else the text (converted into the ring when dbc translates); *length its
 * byte length before conversion; *converted the length after. 0 when the reply ends
 * before a NUL (the reader is then failed and *text NULL). */
[[nodiscard]] int32_t svreq_get_string(msdrv_dbc* dbc, wire_reader* r, const char** text, int32_t* length,
                                       int32_t* converted);
/* Converts a server string into the next of the connection's 512 ring buffers: the result,
 * valid for the next 511 conversions; NULL with 0 on failure. */
[[nodiscard]] const char* svreq_convert_string(msdrv_dbc* dbc, const char* text, int32_t* converted);
/* The same for a value of the data: a character replaced for want of an equivalent fails it
 * too (NULL), as the translation's own rule says; a value is never changed silently. */
[[nodiscard]] const char* svreq_convert_value(msdrv_dbc* dbc, const char* text, int32_t* converted);

/* ------------------------------------------------------------------ exchange */

/* Every wait for a reply (the acknowledgement, then the data reply) has one deadline:
 * request_wait seconds, else the connection's TIMEOUT_NORMAL, never later than limit. A
 * request that carries a query time-out is waited for at least that time-out and
 * SVREQ_QUERY_MARGIN more, so that the server's own time-out (HYT00) is what ends it. */

/* Seconds beyond a query time-out: the server looks at its clock between steps of the
 * statement and of a lock wait, then writes and sends its reply, on a host that may be
 * loaded; a server that is gone is still found out soon after. */
constexpr int32_t SVREQ_QUERY_MARGIN = 5;

/* Sends a request and waits for its acknowledgement. 1, or 0 (failure text set for a
 * network failure; empty for an unexpected acknowledgement). */
[[nodiscard]] int32_t svreq_send(msdrv_request* s, msnlsmsg_client* client, uint16_t code, const uint8_t* body,
                                 int32_t length, int32_t* ack_status, uint32_t* number);
/* Reads the reply of request number with the expected code; a frame of another number
 * fails. The body lies in the receive buffer until the next read. 1 or 0. */
[[nodiscard]] int32_t svreq_receive(msdrv_request* s, msnlsmsg_client* client, uint16_t expected, uint32_t number,
                                    const uint8_t** body, int32_t* length);
/* Requests sent ahead (a parameter array's executes): the request goes without waiting
 * for its acknowledgement, with the query time-out svreq_set_query_wait gave; *number is
 * the number it carries. Its acknowledgement and data reply are read, in the order sent, by
 * svreq_collect; nothing else is sent or read meanwhile. 1, or 0 with the session out of
 * step (failure text set). */
[[nodiscard]] int32_t svreq_send_ahead(msdrv_request* s, msnlsmsg_client* client, uint16_t code, const uint8_t* body,
                                       int32_t length, uint32_t* number);
/* The acknowledgement and the data reply of request number sent ahead, each waited for by
 * the deadline of one reply: 1 with the body (in the receive buffer until the next read),
 * or 0 with the session out of step. */
[[nodiscard]] int32_t svreq_collect(msdrv_request* s, msnlsmsg_client* client, uint32_t number, const uint8_t** reply,
                                    int32_t* length);
/* Send and receive: MSDRV_E_NONE, or the error index MSDRV_E_08S01. The execute request only sends. While
 * an execute's data reply is still to be read nothing is sent: MSDRV_E_HY010 (the reply is
 * the executing statement's; another request would take its place in the exchange). A failed
 * exchange (a time-out included) puts the session out of step (svreq_out_of_step). */
[[nodiscard]] msdrv_errindex svreq_call(msdrv_request* s, msnlsmsg_client* client, uint16_t code, const uint8_t* body,
                                        int32_t length, const uint8_t** reply, int32_t* reply_length);
/* The data reply of the last request sent: 1 present, 4 nothing yet (poll set), -1 failure
 * (the session is then out of step). Polling ends in a time-out as waiting does: the wait
 * for a reply counts from the execute's acknowledgement. */
[[nodiscard]] int32_t svreq_next_reply(msdrv_request* s, msnlsmsg_client* client, int32_t poll, const uint8_t** reply,
                                       int32_t* length);
/* The receive buffer holding the last reply, for the caller to keep (mssp_free). */
uint8_t* svreq_take_reply_buffer(msdrv_request* s);
/* Opens the session's network connection (the login included), the network client's trace
 * lines going into dbc's trace; 1, or 0 with the reason on the runtime's error stack. */
[[nodiscard]] int32_t svreq_connect(msdrv_request* s, const char* netserver, const char* login, const char* password,
                                    const char* host, int32_t port, msdrv_dbc* dbc);
/* Seconds bounding each wait for a reply from now on (SQL_ATTR_CONNECTION_TIMEOUT); 0 keeps
 * the configured TIMEOUT_NORMAL. */
void svreq_set_request_wait(msdrv_request* s, int32_t seconds);
/* The query time-out (seconds, 0: none) the next request sent carries: the waits for its
 * replies last at least that long and SVREQ_QUERY_MARGIN more. A wait with no limit
 * (TIMEOUT_NORMAL 0, no connection time-out) stays so. */
void svreq_set_query_wait(msdrv_request* s, int32_t seconds);
/* The server's own lock wait (milliseconds, as its connect reply tells it): every request
 * without a query time-out is waited for at least that long and SVREQ_QUERY_MARGIN more, so
 * that the server's answer, not the driver's giving up, ends it. */
void svreq_set_server_wait(msdrv_request* s, int64_t milliseconds);
/* Queues a free-statement request body (a result's close, at most 8 bytes) to go out right
 * before the session's next request, in the same write where that request may go ahead of
 * its replies: its acknowledgement and reply are read first and judged there (an unknown
 * statement is nothing left to close; any other failure, or a reply that does not read, puts
 * the session out of step: the request behind it is told 08S01). An execution (asynchronous,
 * or waiting for data at execution) and put data keep their request alone: the close goes
 * first as its own exchange. A disconnect drops it (the server drops every statement of the
 * session). 1 when queued; 0 (nothing queued) while a close is already queued, an
 * execution's reply is still to be read, or the session is not usable. */
[[nodiscard]] int32_t svreq_queue_close(msdrv_request* s, const uint8_t* body, int32_t length);
/* Closes the network connection: with notice (unless broken) or without. */
void svreq_close(msdrv_request* s, int32_t notice);
/* Records the runtime's error stack as the session's failure text (top first). */
void svreq_set_failure(msdrv_request* s, msnlsmsg_client* client);

/* The one rule after a reply timed out or was refused: the driver no longer knows what the
 * server did with the request, so the network connection is closed without notice (the
 * server ends the session and rolls back what was not committed, so that a later commit
 * cannot make a change permanent the application was told had failed) and every later
 * exchange fails at once with 08S01 until the application disconnects. */
void svreq_out_of_step(msdrv_request* s);
/* 1 while requests can be sent on the session. */
[[nodiscard]] int32_t svreq_usable(const msdrv_request* s);
/* Refuses the reply just read on the handle's connection (htype MSDRV_HDBC or MSDRV_HSTMT):
 * posts 08S01 with text ("Malformed reply of the server" for NULL) and puts the session out
 * of step. SQL_ERROR. */
SQLRETURN svreq_refuse_reply(int32_t htype, void* h, const char* text);

/* Reads the status header (codec_decode_status): the bytes consumed, or -1 (a reply
 * shorter than 9 bytes, or a message without its NUL) with the error flag 0xFFFF. The
 * message becomes the connection's last server message. Every out pointer but dbc may be
 * NULL. */
[[nodiscard]] int32_t svreq_reply_status(msdrv_dbc* dbc, const uint8_t* reply, int32_t length, uint16_t* error_flag,
                                         uint16_t* sqlcode, uint16_t* server_error, uint16_t* data_needed);
