/* The requests connection attributes cause, as the request layer sends them: set catalog
 * (request 13) with the settings of its reply, server trace (request 27), the echo that
 * tests a connection, and the codeset translation the codeset attribute changes. */
#include "connattr.h"
#include "svreq.h"
#include "translation.h"

namespace {

/* The reply's strings after the status header, converted to the client codeset into the
 * session's body buffer (free again once the call is over). 0 without memory. */
int32_t convert_lines(msdrv_dbc* dbc, const uint8_t* lines, int32_t len, const uint8_t** out, int32_t* out_len) {
  msdrv_request* s = dbc->session;
  reqobj_reset(s);
  wire_reader r;
  wire_reader_init(&r, lines, len);
  const uint8_t nul = 0;
  while (wire_remaining(&r) > 0) {
    const char* text = nullptr;
    int32_t n = 0, converted = 0;
    /* An unterminated tail is not a line: the reply ends inside it. */
    if (!reply_get_string(dbc, &r, &text, &n, &converted)) break;
    if (!text) continue;
    if (!dbuf_append(s->body, text, converted) || !dbuf_append(s->body, &nul, 1)) return 0;
  }
  uint8_t* data = nullptr;
  dbuf_get(s->body, &data, out_len);
  *out = data;
  return 1;
}

}  // namespace

int32_t connattr_send_set_catalog(msdrv_dbc* dbc, const char* name, int32_t len, int32_t autocommit,
                                  uint32_t* error_flag, const uint8_t** lines, int32_t* lines_len) {
  *error_flag = 0;
  *lines = nullptr;
  *lines_len = 0;
  msdrv_request* s = dbc->session;
  if (!s) return MSDRV_E_08S01;
  reqobj_reset(s);
  if (!req_put_string(MSDRV_HDBC, dbc, 1, name, len, s->body)) return MSDRV_E_HY000;
  if (!dbuf_append_u16(s->body, static_cast<uint16_t>(autocommit))) return MSDRV_E_HY001;
  int32_t length = 0;
  const uint8_t* body = reqobj_take(s, &length);
  const uint8_t* reply = nullptr;
  int32_t reply_length = 0;
  if (int32_t index = svreq_call(s, dbc->msg_client, SVREQ_SET_CATALOG, body, length, &reply, &reply_length))
    return index;
  MSDRV_TRACE(dbc, 2, MSDRV_TRACE_DETAIL, "rbuf=%p rlen=%d\n", static_cast<const void*>(reply), reply_length);
  uint16_t error = 0;
  const int32_t used = parse_reply_status(dbc, reply, reply_length, &error, nullptr, nullptr, nullptr);
  *error_flag = error;
  if (used < 0 || error) return 0;
  if (dbc->translating) {
    if (!convert_lines(dbc, reply + used, reply_length - used, lines, lines_len)) return MSDRV_E_HY001;
  } else {
    *lines = reply + used;
    *lines_len = reply_length - used;
  }
  return 0;
}

int32_t connattr_send_server_trace(msdrv_dbc* dbc, int32_t level, const char* file) {
  msdrv_request* s = dbc->session;
  if (!s) return MSDRV_E_08S01;
  reqobj_reset(s);
  if (!dbuf_append_u16(s->body, static_cast<uint16_t>(level))) return MSDRV_E_HY001;
  if (!req_put_string(MSDRV_HDBC, dbc, 1, file, -1, s->body)) return MSDRV_E_HY000;
  int32_t length = 0;
  const uint8_t* body = reqobj_take(s, &length);
  /* The reply carries nothing the driver reads. */
  return svreq_call(s, dbc->msg_client, SVREQ_SERVER_TRACE, body, length, nullptr, nullptr);
}

int32_t connattr_echo(msdrv_dbc* dbc, const char* text) { return msdrv_echo(dbc, text); }

void connattr_translation_reset(msdrv_dbc* dbc) { translation_reset(dbc); }

void connattr_translation_setup(msdrv_dbc* dbc) { msdrv_set_odbc_translation(dbc); }
