/* The one request/reply exchange of a connection or a statement: the session's body
 * emptied, the request written into it, sent, and its data reply read. The caller holds the
 * connection's lock (msdrv_lock_guard) across the exchange and while it reads the reply,
 * which lies in the session's receive buffer until the next exchange of the connection. A
 * failed exchange (a time-out included) has put the session out of step before it returns
 * (svreq_call, svreq_out_of_step); the caller only posts, and refuses a reply it cannot read
 * (svreq_refuse_reply). */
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
    return SVREQ_NOT_BUILT;
  }
  return svreq_exchange_built(dbc, code, reply, length);
}
