/* Request strings and reply strings of a connection: the converter the codecs get (client
 * codeset to server codeset through the connection's translation, server strings into the
 * connection's ring of 512 buffers, so that each outlives the next 511 conversions), and
 * the diagnostics a codec result means. */
#include <string.h>

#include "diag.h"
#include "kvn/mscstrans.h"
#include "kvn/msnlsmsg.h"
#include "locks.h"
#include "records.h"
#include "svreq.h"

namespace {

constexpr int32_t kRingSize = 512;

/* Set by the last conversion to the server that failed on a replaced character, for the
 * diagnostic posted right after it on the same thread. */
thread_local bool t_replaced;

msdrv_dbc* dbc_of(int32_t htype, void* h) {
  if (htype == MSDRV_HSTMT) return h ? static_cast<msdrv_stmt*>(h)->dbc : nullptr;
  return static_cast<msdrv_dbc*>(h);
}

/* The connection's converter; passes text through while the connection does not translate. */
int32_t convert_for_dbc(void* context, int32_t direction, const char* text, int32_t length, const char** out,
                        int32_t* out_length) {
  msdrv_dbc* dbc = static_cast<msdrv_dbc*>(context);
  if (!dbc || !dbc->translating) {
    *out = text;
    *out_length = length;
    return 1;
  }
  if (direction == CODEC_TO_CLIENT) {
    /* Reply strings are NUL-terminated where they lie. */
    *out = svreq_convert_string(dbc, text, out_length);
    return *out != nullptr;
  }
  int32_t status = 0;
  mscstrans_strbuf* b = &dbc->ring_extra;
  /* A character the server's codeset lacks would be stored as a replacement: refused. */
  t_replaced = false;
  const bool ok = mscstrans_cs1_cs2_str_ex(&dbc->trans, 0, text, length, b, &status) != 0;
  if (!ok || (status & (MSCSTRANS_TRANS_BAD_INPUT | MSCSTRANS_TRANS_UNMAPPED))) {
    t_replaced = ok && (status & MSCSTRANS_TRANS_UNMAPPED) && !(status & MSCSTRANS_TRANS_BAD_INPUT);
    return 0;
  }
  *out = b->result;
  *out_length = static_cast<int32_t>(b->length);
  return 1;
}

}  // namespace

codec_conv svreq_conv(msdrv_dbc* dbc) {
  codec_conv c = {dbc ? convert_for_dbc : nullptr, dbc};
  return c;
}

int32_t svreq_post_codec_error(int32_t htype, void* h, int32_t rc) {
  if (rc == CODEC_OK) return 1;
  msdrv_dbc* dbc = dbc_of(htype, h);
  const bool replaced = t_replaced;
  t_replaced = false;
  if (rc == CODEC_E_CONVERT && replaced)
    push_error(htype, h, SQL_ERROR, MSDRV_E_22018, -1,
               msnlsmsg_str_real(SVREQ_MSG_UNMAPPED, dbc ? dbc->msg_client : nullptr));
  else if (rc == CODEC_E_CONVERT)
    push_error(htype, h, SQL_ERROR, MSDRV_E_HY000, -1,
               msnlsmsg_str_real(SVREQ_MSG_BAD_CONVERSION, dbc ? dbc->msg_client : nullptr));
  else if (rc == CODEC_E_MEMORY)
    push_error(htype, h, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
  else
    svreq_refuse_reply(htype, h, nullptr);
  return 0;
}

SQLRETURN svreq_refuse_reply(int32_t htype, void* h, const char* text) {
  if (!text) text = "Malformed reply of the server";
  push_error(htype, h, SQL_ERROR, MSDRV_E_08S01, -1, text);
  if (msdrv_dbc* dbc = dbc_of(htype, h)) {
    /* Some callers read the reply after letting the connection go. */
    msdrv_lock_guard lock(dbc);
    svreq_out_of_step(dbc->session);
    dbc->last_status = MSDRV_E_08S01;
  }
  return SQL_ERROR;
}

int32_t svreq_put_string(int32_t htype, void* h, int32_t convert, const char* text, int32_t length,
                         msdrv_bytebuf* buf) {
  const codec_conv conv = svreq_conv(convert ? dbc_of(htype, h) : nullptr);
  return svreq_post_codec_error(htype, h, codec_put_string(buf, &conv, text, length));
}

int32_t svreq_get_string(msdrv_dbc* dbc, wire_reader* r, const char** text, int32_t* length, int32_t* converted) {
  const codec_conv conv = svreq_conv(dbc);
  return codec_get_string(r, &conv, text, length, converted);
}

namespace {

const char* convert_reply(msdrv_dbc* dbc, const char* text, int32_t* converted, bool strict) {
  dbc->ring_index = dbc->ring_index >= kRingSize - 1 ? 0 : dbc->ring_index + 1;
  mscstrans_strbuf* b = &dbc->ring[dbc->ring_index];
  int32_t status = 0;
  if (!text || !mscstrans_cs1_cs2_str_ex(&dbc->trans, 1, text, -1, b, &status) ||
      (strict && (status & MSCSTRANS_TRANS_UNMAPPED))) {
    if (dbc->ring_index > 0) dbc->ring_index--;
    if (converted) *converted = 0;
    return nullptr;
  }
  if (converted) *converted = static_cast<int32_t>(b->length);
  return b->result;
}

}  // namespace

/* Reply strings of the server (names, messages) keep a replaced character: a message with a
 * '?' says more than none. */
const char* svreq_convert_string(msdrv_dbc* dbc, const char* text, int32_t* converted) {
  return convert_reply(dbc, text, converted, false);
}

const char* svreq_convert_value(msdrv_dbc* dbc, const char* text, int32_t* converted) {
  return convert_reply(dbc, text, converted, true);
}

int32_t svreq_reply_status(msdrv_dbc* dbc, const uint8_t* reply, int32_t length, uint16_t* error_flag,
                           uint16_t* sqlcode, uint16_t* server_error, uint16_t* data_needed) {
  wire_reader r;
  wire_reader_init(&r, reply, length);
  const codec_conv conv = svreq_conv(dbc);
  codec_status st;
  const int32_t rc = codec_decode_status(&r, &conv, &st);
  if (error_flag) *error_flag = st.error_flag;
  if (sqlcode) *sqlcode = st.sqlcode;
  if (server_error) *server_error = st.server_error;
  if (data_needed) *data_needed = st.data_needed;
  if (rc != CODEC_OK) return -1;
  dbc_set_server_message(dbc, st.message);
  return r.pos;
}
