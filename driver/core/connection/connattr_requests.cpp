/* The server requests connection attributes cause: set catalog (with the autocommit mode,
 * applying the settings its reply carries), server trace, and the echo that tests a
 * connection. Bodies and replies go through the request codecs (codec_session,
 * codec_catalog_change); this file posts the diagnostics. */
#include <string.h>

#include "codec_catalog_change.h"
#include "codec_session.h"
#include "connattr.h"
#include "diag.h"
#include "records.h"
#include "svcodes.h"
#include "svreq.h"
#include "svreq_exchange.h"
#include "trace.h"
#include "translation.h"

namespace {

constexpr char kDefaultEcho[] = "Hello";

/* A failed exchange's error: a network failure (08S01) carries its cause, the network
 * client's reason, on its own record. */
void post_exchange_error(msdrv_dbc* dbc, msdrv_errindex index) {
  const msdrv_request* s = dbc->session;
  const char* cause = index == MSDRV_E_08S01 && s && s->failure[0] ? s->failure : nullptr;
  push_error(MSDRV_HDBC, dbc, SQL_ERROR, index, -1, cause);
}

int32_t apply_lines(msdrv_dbc* dbc, wire_reader* r, const codec_conv* conv) {
  int32_t applied = 0;
  const char* line = nullptr;
  while (codec_next_line(r, conv, &line, nullptr)) {
    MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "  [VALUE]%s\n", line);
    applied += conn_attrs_apply_line(dbc, line);
  }
  return applied;
}

/* Request 13: MSDRV_E_NONE, the error index to post (a refused name is posted already), or
 * MSDRV_E_POSTED for a reply refused (posted already). On MSDRV_E_NONE,
 * *error_flag is the header's flag and reply holds the settings lines. */
msdrv_errindex send_set_catalog(msdrv_dbc* dbc, const char* name, int32_t len, int32_t autocommit, uint32_t* error_flag,
                                codec_set_catalog_reply* reply) {
  *error_flag = 0;
  wire_reader_init(&reply->lines, nullptr, 0);
  const codec_conv conv = svreq_conv(dbc);
  const codec_set_catalog_args args = {name, len, static_cast<uint16_t>(autocommit)};
  msdrv_errindex unbuilt = MSDRV_E_HY001;
  auto build = [&](msdrv_bytebuf* body) {
    const int32_t rc = codec_catalog_change_encode(body, &conv, &args);
    if (rc == CODEC_E_CONVERT) {
      /* The codeset refused the name: said so, then the failed call. */
      svreq_post_codec_error(MSDRV_HDBC, dbc, rc);
      unbuilt = MSDRV_E_HY000;
    }
    return rc == CODEC_OK;
  };
  auto decode = [&](wire_reader* r, const codec_conv* c) {
    MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "rbuf=%p rlen=%d\n", static_cast<const void*>(r->data),
                wire_remaining(r));
    return codec_catalog_change_decode(r, c, reply);
  };
  msdrv_errindex index = MSDRV_E_NONE;
  switch (svreq_exchange_decode(dbc, MSDRV_HDBC, dbc, SVREQ_SET_CATALOG, build, decode, &reply->status,
                                SVREQ_SET_MESSAGE, &index)) {
    case SVREQ_REPLY_UNSENT:
      return index == SVREQ_NOT_BUILT ? unbuilt : index;
    case SVREQ_REPLY_READ:
      *error_flag = reply->status.error_flag;
      return MSDRV_E_NONE;
    default:
      return MSDRV_E_POSTED;
  }
}

}  // namespace

SQLRETURN connattr_set_catalog(msdrv_dbc* dbc, const char* name, int32_t autocommit) {
  static constexpr char kName[] = "connattr_set_catalog";
  msdrv_trace_scope trace(dbc, kName);
  if (!dbc->session) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08S01, -1, nullptr);
    return trace.exit(SQL_ERROR);
  }
  if (!name) name = "";
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "set db to=(%s)\n", name);
  int32_t len = static_cast<int32_t>(strlen(name));
  /* A name in a matched pair of quotes goes without them; any other quote is part of the
   * name. */
  if (len >= 2 && (name[0] == '\'' || name[0] == '"') && name[len - 1] == name[0]) {
    name++;
    len -= 2;
  }
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "after quote db=%.*s:%d\n", len, name, len);
  uint32_t error_flag = 0;
  codec_set_catalog_reply reply;
  const msdrv_errindex index = send_set_catalog(dbc, name, len, autocommit, &error_flag, &reply);
  if (index != MSDRV_E_NONE) {
    if (index != MSDRV_E_POSTED) post_exchange_error(dbc, index);
    return trace.exit(SQL_ERROR);
  }
  if (error_flag) {
    /* The commit of a switch to autocommit: a lock wait that ran out keeps the transaction
     * open (HYT00); a rollback ended it (40001), unless the rollback was refused too (9106,
     * still open). The mode stays as it was either way. */
    const uint16_t number = reply.status.server_error;
    const msdrv_errindex index = diag_server_index(reply.status.sqlcode, number);
    if (number == SVERR_ROLLED_BACK) dbc->txn_open = 0;
    if (index == MSDRV_E_HYT00 || number == SVERR_ROLLED_BACK || number == SVERR_STILL_OPEN)
      push_error(MSDRV_HDBC, dbc, SQL_ERROR, index, number, dbc_server_message(dbc));
    else
      push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_3D000, -1, dbc_server_message(dbc));
    return trace.exit(SQL_ERROR);
  }
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "[DATABASE MESSAGE]---\n");
  const codec_conv conv = svreq_conv(dbc);
  apply_lines(dbc, &reply.lines, &conv);
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "[DATABASE MESSAGE]---\n");
  return trace.exit(SQL_SUCCESS);
}

SQLRETURN connattr_set_server_trace(msdrv_dbc* dbc, int32_t level, const char* file) {
  static constexpr char kName[] = "connattr_set_server_trace";
  msdrv_trace_scope trace(dbc, kName);
  const codec_conv conv = svreq_conv(dbc);
  const codec_server_trace_args args = {static_cast<uint16_t>(level), file ? file : ""};
  msdrv_errindex unbuilt = MSDRV_E_HY001;
  auto build = [&](msdrv_bytebuf* body) {
    const int32_t rc = codec_session_encode_server_trace(body, &conv, &args);
    if (rc == CODEC_E_CONVERT) {
      /* The codeset refused the file name: said so, then the failed call. */
      svreq_post_codec_error(MSDRV_HDBC, dbc, rc);
      unbuilt = MSDRV_E_HY000;
    }
    return rc == CODEC_OK;
  };
  /* The reply carries nothing the driver reads. */
  msdrv_errindex index = svreq_exchange(dbc, SVREQ_SERVER_TRACE, build, nullptr, nullptr);
  if (index == SVREQ_NOT_BUILT) index = unbuilt;
  if (index != MSDRV_E_NONE) {
    post_exchange_error(dbc, index);
    return trace.exit(SQL_ERROR);
  }
  return trace.exit(SQL_SUCCESS);
}

int32_t connattr_apply_reply_lines(msdrv_dbc* dbc, const uint8_t* lines, int32_t len) {
  wire_reader r;
  wire_reader_init(&r, lines, len);
  return apply_lines(dbc, &r, nullptr);
}

int32_t msdrv_echo(msdrv_dbc* dbc, const char* text) {
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_ENTRY, "[msdrv_echo]\n");
  int32_t alive = 0;
  msdrv_request* s = dbc->session;
  if (s) {
    if (!text || !*text) text = kDefaultEcho;
    MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "message=%s\n", text);
    /* The echo posts no diagnostic: a text the codeset refuses goes as it is. */
    const codec_conv conv = svreq_conv(dbc);
    auto build = [&](msdrv_bytebuf* body) {
      int32_t rc = codec_session_encode_echo(body, &conv, text);
      if (rc == CODEC_E_CONVERT) rc = codec_session_encode_echo(body, nullptr, text);
      return rc == CODEC_OK;
    };
    /* A session with an execution under way is in use, not dead; the echo would take the
     * execution's place in the exchange and is not sent (HY010). */
    const msdrv_errindex index = svreq_exchange(dbc, SVREQ_ECHO, build, nullptr, nullptr);
    alive = index == MSDRV_E_NONE || index == MSDRV_E_HY010;
  }
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_EXIT, "[msdrv_echo]retcode=%d %s\n", alive, alive ? "TRUE" : "FALSE");
  return alive;
}

void connattr_translation_reset(msdrv_dbc* dbc) { translation_reset(dbc); }

int32_t connattr_translation_setup(msdrv_dbc* dbc) { return translation_open(dbc, MSDRV_E_HY024); }
