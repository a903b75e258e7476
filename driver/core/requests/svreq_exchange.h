/* The one request/reply exchange of a connection or a statement: the session's body
 * emptied, the request written into it, sent, and its data reply read. The caller holds the
 * connection's lock (msdrv_lock_guard) across the exchange and while it reads the reply,
 * which lies in the session's receive buffer until the next exchange of the connection. A
 * failed exchange (a time-out included) has put the session out of step before it returns
 * (svreq_call, svreq_out_of_step); the caller only posts. Its reply is read through
 * svreq_exchange_decode / svreq_decode_reply, which refuse a reply that cannot be read
 * (svreq_refuse_reply) and post a server's error the one way. */
#pragma once

#include "diag_codes.h"
#include "records.h"
#include "svreq.h"

/* The exchange sent nothing: the builder could not write the request and posted why. */
constexpr msdrv_errindex SVREQ_NOT_BUILT = MSDRV_E_POSTED;

/* Sends the request written in the session's body as code and reads its data reply into
 * *reply and *length (either may be NULL; the execute's reply is read later, by
 * svreq_next_reply). MSDRV_E_NONE; MSDRV_E_08S01 without a session or when the exchange failed (the
 * session is then out of step); MSDRV_E_HY010 while an execution's reply is still to be read
 * (nothing sent). Nothing is posted. */
[[nodiscard]] msdrv_errindex svreq_exchange_built(msdrv_dbc* dbc, uint16_t code, const uint8_t** reply,
                                                  int32_t* length);

/* One exchange: the session's body emptied, build(body) writing the request (true; false
 * when it cannot, after posting why: SVREQ_NOT_BUILT, the body emptied, nothing sent), then
 * svreq_exchange_built. No session: MSDRV_E_08S01 before anything is built. */
template <typename Build>
[[nodiscard]] msdrv_errindex svreq_exchange(msdrv_dbc* dbc, uint16_t code, Build&& build, const uint8_t** reply,
                                            int32_t* length) {
  if (reply) *reply = nullptr;
  if (length) *length = 0;
  msdrv_request* s = dbc ? dbc->session : nullptr;
  if (!s) return MSDRV_E_08S01;
  reqobj_reset(s);
  if (!build(s->body)) {
    reqobj_reset(s);
    s->next_query_wait = 0;
    return SVREQ_NOT_BUILT;
  }
  return svreq_exchange_built(dbc, code, reply, length);
}

/* ------------------------------------------------------------------ reply */

/* What became of a reply read by svreq_decode_reply or svreq_exchange_decode. */
enum svreq_reply_end : int32_t {
  SVREQ_REPLY_READ = 0,         /* decoded; an error flag is the caller's unless SVREQ_POST_ERROR */
  SVREQ_REPLY_UNSENT = 1,       /* the exchange failed: *index says why, not posted */
  SVREQ_REPLY_MALFORMED = 2,    /* did not decode: posted (unless SVREQ_KEEP_MALFORMED) */
  SVREQ_REPLY_SERVER_ERROR = 3, /* decoded with the error flag, posted (SVREQ_POST_ERROR) */
};

/* How a reply is judged; 0: a reply that does not decode is refused, nothing else posted. */
/* The status's message becomes the connection's last server message. */
constexpr uint32_t SVREQ_SET_MESSAGE = 1;
/* The message set, and a status with the error flag posted: HY000, SQL_ERROR, the server's
 * number and message. */
constexpr uint32_t SVREQ_POST_ERROR = 2 | SVREQ_SET_MESSAGE;
/* A decode failure posted as its codec result says (svreq_post_codec_error: a conversion or
 * memory failure as such, else refused). */
constexpr uint32_t SVREQ_CODEC_ERRORS = 4;
/* A decode failure posted by nobody: the caller's to post. */
constexpr uint32_t SVREQ_KEEP_MALFORMED = 8;

/* Judges a decode result crc of a reply on the handle (htype MSDRV_HDBC or MSDRV_HSTMT) of
 * dbc by options; status is the decoded reply's (NULL without SVREQ_SET_MESSAGE). */
[[nodiscard]] svreq_reply_end svreq_judge_reply(msdrv_dbc* dbc, int32_t htype, void* h, int32_t crc,
                                                const codec_status* status, uint32_t options);

/* The one reader of what a reply says of the server's transaction; every reply of a request
 * whose row in the code table has a status header is read here (svreq_read_reply calls it),
 * whatever its caller decodes. Error flag 2 (CODEC_STATUS_ROLLED_BACK): the failed request
 * ended the connection's manual-commit transaction on the server, so the driver holds none
 * (txn_open 0, txn_ended 1) and, on a statement, posts 40001 before the request's own error;
 * the connection's requests (commit, set catalog) post their own one error. Any other reply
 * of a request that may write (execute, bulk, set position, put data) in manual commit leaves
 * the server's transaction holding work: txn_open 1, so a later commit is sent. A reply too
 * short for its header tells nothing (it is refused by its decoder). True when the reply said
 * the transaction ended. The caller holds the connection's lock. */
bool svreq_follow_transaction(msdrv_dbc* dbc, int32_t htype, void* h, uint16_t code, const uint8_t* reply,
                              int32_t length);
/* The 40001 a statement hears when its request's reply ended the transaction (posted by
 * svreq_follow_transaction, or later by the fetch that judges a reply read ahead). */
void svreq_post_rolled_back(void* stmt);

/* Reads a reply of request code already received: decode(&reader, &conv) over
 * reply[0, length) with the connection's converter, returning a codec result; a reply that
 * decoded goes through svreq_follow_transaction; then svreq_judge_reply. */
template <typename Decode>
[[nodiscard]] svreq_reply_end svreq_read_reply(msdrv_dbc* dbc, int32_t htype, void* h, uint16_t code,
                                               const uint8_t* reply, int32_t length, Decode&& decode,
                                               const codec_status* status, uint32_t options) {
  wire_reader r;
  wire_reader_init(&r, reply, length);
  const codec_conv conv = svreq_conv(dbc);
  const int32_t crc = decode(&r, &conv);
  if (crc == CODEC_OK) svreq_follow_transaction(dbc, htype, h, code, reply, length);
  return svreq_judge_reply(dbc, htype, h, crc, status, options);
}

/* Reads an execute reply (the execute's, or the last put data's) already received:
 * svreq_read_reply of SVREQ_EXECUTE. */
template <typename Decode>
[[nodiscard]] svreq_reply_end svreq_decode_reply(msdrv_dbc* dbc, int32_t htype, void* h, const uint8_t* reply,
                                                 int32_t length, Decode&& decode, const codec_status* status,
                                                 uint32_t options) {
  return svreq_read_reply(dbc, htype, h, SVREQ_EXECUTE, reply, length, decode, status, options);
}

/* One exchange and its reply read: svreq_exchange, then svreq_read_reply. A failed
 * exchange is SVREQ_REPLY_UNSENT with its index in *index (SVREQ_NOT_BUILT: the builder
 * posted), nothing posted; else *index is MSDRV_E_NONE. */
template <typename Build, typename Decode>
[[nodiscard]] svreq_reply_end svreq_exchange_decode(msdrv_dbc* dbc, int32_t htype, void* h, uint16_t code,
                                                    Build&& build, Decode&& decode, const codec_status* status,
                                                    uint32_t options, msdrv_errindex* index) {
  const uint8_t* reply = nullptr;
  int32_t length = 0;
  /* A statement's requests run under its query time-out on the server (a cancel or a free
   * does not run it). */
  if (htype == MSDRV_HSTMT && h && dbc && code != SVREQ_CANCEL && code != SVREQ_FREE_STMT)
    svreq_set_query_wait(dbc->session, static_cast<const msdrv_stmt*>(h)->attr.query_timeout);
  *index = svreq_exchange(dbc, code, build, &reply, &length);
  if (*index != MSDRV_E_NONE) return SVREQ_REPLY_UNSENT;
  return svreq_read_reply(dbc, htype, h, code, reply, length, decode, status, options);
}
