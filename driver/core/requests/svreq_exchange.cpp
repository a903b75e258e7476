/* The one request/reply exchange of the connection and statement requests. */
#include "svreq_exchange.h"

#include "diag.h"
#include "svcodes.h"

msdrv_errindex svreq_exchange_built(msdrv_dbc* dbc, uint16_t code, const uint8_t** reply, int32_t* length) {
  if (reply) *reply = nullptr;
  if (length) *length = 0;
  msdrv_request* s = dbc ? dbc->session : nullptr;
  if (!s) return MSDRV_E_08S01;
  int32_t n = 0;
  const uint8_t* body = reqobj_take(s, &n);
  return svreq_call(s, dbc->msg_client, code, body, n, reply, length);
}

svreq_reply_end svreq_judge_reply(msdrv_dbc* dbc, int32_t htype, void* h, int32_t crc, const codec_status* status,
                                  uint32_t options) {
  if (crc != CODEC_OK) {
    if (options & SVREQ_KEEP_MALFORMED) return SVREQ_REPLY_MALFORMED;
    if (options & SVREQ_CODEC_ERRORS)
      svreq_post_codec_error(htype, h, crc);
    else
      svreq_refuse_reply(htype, h, nullptr);
    return SVREQ_REPLY_MALFORMED;
  }
  if (!status || !(options & SVREQ_SET_MESSAGE)) return SVREQ_REPLY_READ;
  dbc_set_server_message(dbc, status->message);
  if ((options & SVREQ_POST_ERROR) != SVREQ_POST_ERROR || !status->error_flag) return SVREQ_REPLY_READ;
  push_error(htype, h, SQL_ERROR, MSDRV_E_HY000, status->server_error, dbc_server_message(dbc));
  return SVREQ_REPLY_SERVER_ERROR;
}

bool svreq_follow_transaction(msdrv_dbc* dbc, int32_t htype, void* h, uint16_t code, const uint8_t* reply,
                              int32_t length) {
  const svreq_code_row* row = svreq_find_code(code);
  if (!dbc || !row || !row->status_header) return false;
  wire_reader r;
  wire_reader_init(&r, reply, length);
  codec_status status;
  if (codec_decode_status(&r, nullptr, &status) != CODEC_OK) return false;
  if (status.error_flag != CODEC_STATUS_ROLLED_BACK) {
    const bool writes =
        code == SVREQ_EXECUTE || code == SVREQ_BULK || code == SVREQ_SET_POSITION || code == SVREQ_PUT_DATA;
    if (writes && !dbc->autocommit) dbc->txn_open = 1;
    return false;
  }
  /* The request's failure ended the transaction on the server: it is over here too, and the
   * application is told, so that no later commit claims the work that is gone. */
  dbc->txn_open = 0;
  dbc->txn_ended = 1;
  /* A rollback closes the connection's cursors (SQL_CB_CLOSE): each finds out at its next call. */
  msdrv_count_txn_lost(dbc);
  if (htype == MSDRV_HSTMT) svreq_post_rolled_back(h);
  return true;
}

void svreq_post_rolled_back(void* stmt) {
  push_error(MSDRV_HSTMT, stmt, SQL_ERROR, MSDRV_E_40001, SVERR_ROLLED_BACK,
             "the statement failed and the server rolled back the transaction");
}
