/* The one request/reply exchange of the connection and statement requests. */
#include "svreq_exchange.h"

msdrv_errindex svreq_exchange_built(msdrv_dbc* dbc, uint16_t code, const uint8_t** reply, int32_t* length) {
  if (reply) *reply = nullptr;
  if (length) *length = 0;
  msdrv_request* s = dbc ? dbc->session : nullptr;
  if (!s) return MSDRV_E_08S01;
  int32_t n = 0;
  const uint8_t* body = reqobj_take(s, &n);
  return svreq_call(s, dbc->msg_client, code, body, n, reply, length);
}
