/* Data at execution (SQLParamData, SQLPutData: each piece sent at once as a put-data
 * request, the end mark's reply being the execution's outcome) and cursor names
 * (SQLSetCursorName, SQLGetCursorName). */
#include <stdio.h>
#include <string.h>

#include "bind.h"
#include "codec_execute.h"
#include "desc.h"
#include "kvn/mscs.h"
#include "kvn/mssp.h"
#include "kvn/win32.h"
#include "execute.h"
#include "position.h"
#include "literal.h"
#include "sequence.h"
#include "svreq.h"
#include "svreq_exchange.h"
#include "svtype.h"
#include "diag.h"
#include "locks.h"
#include "records.h"
#include "stmt_state.h"

namespace {

bool at_exec(const SQLLEN* ind) {
  if (!ind) return false;
  const SQLLEN v = msdrv_len_get(ind);
  return v == SQL_DATA_AT_EXEC || v <= SQL_LEN_DATA_AT_EXEC_OFFSET;
}

}  // namespace

int32_t dataexec_next_param(msdrv_stmt* s, int32_t after) {
  const int32_t count = s->exec.param_count > 0 ? s->exec.param_count : 0;
  const SQLULEN row = static_cast<SQLULEN>(s->exec.set_row > 0 ? s->exec.set_row : 1);
  for (int32_t i = after + 1; i <= count; i++)
    if (bind_param_bound(s, i) && at_exec(bind_param_indicator(s, i, row))) return i;
  return 0;
}

namespace {

/* The builder of one put-data request of the statement's current parameter. */
auto piece_build(msdrv_stmt* s, const codec_put_data_args& args) {
  return [s, &args](msdrv_bytebuf* body) {
    const codec_conv conv = svreq_conv(s->dbc);
    return svreq_post_codec_error(
               MSDRV_HSTMT, s, codec_execute_encode_put_data(body, &conv, svtype_is_character(args.code), &args)) != 0;
  };
}

/* A put-data exchange that failed: 08S01 with the session's own account of it. */
SQLRETURN post_piece_unsent(msdrv_stmt* s, msdrv_errindex index) {
  if (index == SVREQ_NOT_BUILT) return SQL_ERROR;
  const msdrv_request* session = s->dbc->session;
  push_error(MSDRV_HSTMT, s, SQL_ERROR, MSDRV_E_08S01, -1, session->failure[0] ? session->failure : nullptr);
  return SQL_ERROR;
}

/* Sends one piece and reads the status of its reply: a piece the server refused gave the
 * execution up. rc is the result so far. */
SQLRETURN send_piece(msdrv_stmt* s, uint16_t kind, uint16_t code, const void* data, int32_t length, SQLRETURN rc) {
  const codec_put_data_args args = {static_cast<uint32_t>(s->exec.server_id), kind, code,
                                    static_cast<uint16_t>(s->dae.param),      data, length};
  codec_status st;
  auto decode = [&](wire_reader* r, const codec_conv* c) { return codec_execute_decode_status(r, c, &st); };
  msdrv_errindex index = MSDRV_E_NONE;
  switch (svreq_exchange_decode(s->dbc, MSDRV_HSTMT, s, SVREQ_PUT_DATA, piece_build(s, args), decode, &st,
                                SVREQ_POST_ERROR, &index)) {
    case SVREQ_REPLY_READ:
      return rc;
    case SVREQ_REPLY_UNSENT:
      return post_piece_unsent(s, index);
    case SVREQ_REPLY_SERVER_ERROR:
      s->dae.need_data = 0;
      s->dae.param = 0;
      s->exec.state = msdrv_exec_state::prepared;
      return SQL_ERROR;
    default:
      return SQL_ERROR;
  }
}

/* Converts one piece of the current parameter (length in bytes, or SQL_NTS), sends it and
 * reads the reply. A conversion warning makes the result SQL_SUCCESS_WITH_INFO. *converted
 * (when given) tells whether the conversion succeeded. */
SQLRETURN put_piece(msdrv_stmt* s, const void* data, int32_t length, bool* converted = nullptr) {
  const msdrv_desc_rec* a = &msdrv_stmt_apd(s)->desc_record[s->dae.param - 1];
  const msdrv_desc_rec* p = &s->ipd->desc_record[s->dae.param - 1];
  const int32_t sqltype = p->concise_type ? p->concise_type : SQL_VARCHAR;
  int32_t len = length;
  uint16_t code = 0;
  msdrv_errindex index = MSDRV_E_NONE;
  const char* literal =
      msdrv_cvt2str_sized(s, a->concise_type, sqltype, p->precision, p->scale, data, &code, &len, &index);
  if (converted) *converted = literal != nullptr;
  if (!literal) {
    if (index != MSDRV_E_HY001) push_error(MSDRV_HSTMT, s, SQL_ERROR, index ? index : MSDRV_E_HY000, -1, nullptr);
    return SQL_ERROR;
  }
  SQLRETURN rc = SQL_SUCCESS;
  if (index) {
    push_error(MSDRV_HSTMT, s, SQL_SUCCESS_WITH_INFO, index, -1, nullptr);
    rc = SQL_SUCCESS_WITH_INFO;
  }
  return send_piece(s, CODEC_PIECE_DATA, code, literal, len, rc);
}

/* The C type of the current parameter, SQL_C_DEFAULT resolved, and its SQL type. */
int32_t piece_ctype(msdrv_stmt* s, int32_t* sqltype) {
  const msdrv_desc_rec* a = &msdrv_stmt_apd(s)->desc_record[s->dae.param - 1];
  const msdrv_desc_rec* p = &s->ipd->desc_record[s->dae.param - 1];
  *sqltype = p->concise_type ? p->concise_type : SQL_VARCHAR;
  return a->concise_type == SQL_C_DEFAULT ? sqltype_default_ctype(*sqltype) : a->concise_type;
}

/* Whether the pieces of the current parameter may end inside a character that the next
 * piece finishes: wide text, and UTF-8 text that the connection translates, for a target
 * that takes pieces. */
bool carries(const msdrv_stmt* s, int32_t ctype, int32_t sqltype) {
  if (!cvt_pieces_allowed(ctype, sqltype)) return false;
  if (ctype == SQL_C_WCHAR) return true;
  const int32_t t = sqltype_narrow(sqltype);
  const bool binary = t == SQL_BINARY || t == SQL_VARBINARY || t == SQL_LONGVARBINARY;
  return ctype == SQL_C_CHAR && !binary && s->dbc->translating && s->dbc->trans.from_id == MSCS_UTF8;
}

/* Bytes at the end of text (n bytes) that begin a character without finishing it: for wide
 * text an odd byte, and a high surrogate before it. */
int32_t unfinished_tail(int32_t ctype, const uint8_t* text, int32_t n) {
  if (ctype == SQL_C_WCHAR) {
    const int32_t odd = n & 1;
    if (n - odd < 2) return odd;
    char16_t last;
    memcpy(&last, text + n - odd - 2, 2);
    return odd + (last >= 0xD800 && last <= 0xDBFF ? 2 : 0);
  }
  /* The last lead byte within a sequence's length, and how many bytes its sequence needs. */
  for (int32_t back = 1; back <= 3 && back <= n; back++) {
    const uint8_t b = text[n - back];
    if ((b & 0xC0) == 0x80) continue;
    const int32_t need = b >= 0xF0 && b <= 0xF4 ? 4 : b >= 0xE0 ? 3 : b >= 0xC2 && b < 0xE0 ? 2 : 1;
    return need > back ? back : 0;
  }
  return 0;
}

/* A piece of text whose last character may be unfinished: what the previous piece held back
 * goes in front, and an unfinished end is held back for the next piece. */
SQLRETURN put_text_piece(msdrv_stmt* s, int32_t ctype, const void* data, SQLLEN length) {
  const bool wide = ctype == SQL_C_WCHAR;
  int64_t bytes = length;
  if (length == SQL_NTS)
    bytes = wide ? 2 * win32_wcslen(static_cast<const char16_t*>(data))
                 : static_cast<int64_t>(strlen(static_cast<const char*>(data)));
  const int64_t total = bytes + s->dae.carry_len;
  if (total > INT32_MAX - 4) return post(s, SQL_ERROR, MSDRV_E_HY090);
  if (s->dae.carry_len == 0) {
    /* Nothing carried (the usual case): the piece goes as it is, a large one not copied. */
    const uint8_t* in = static_cast<const uint8_t*>(data);
    const int32_t keep = unfinished_tail(ctype, in, static_cast<int32_t>(bytes));
    const int32_t send = static_cast<int32_t>(bytes) - keep;
    const SQLRETURN rc = send > 0 ? put_piece(s, in, send) : SQL_SUCCESS;
    if (rc != SQL_ERROR) {
      memcpy(s->dae.carry, in + send, static_cast<size_t>(keep));
      s->dae.carry_len = keep;
    }
    return rc;
  }
  uint8_t* joined = static_cast<uint8_t*>(mssp_get(total + 2));
  if (!joined) return post(s, SQL_ERROR, MSDRV_E_HY001);
  memcpy(joined, s->dae.carry, static_cast<size_t>(s->dae.carry_len));
  if (bytes > 0) memcpy(joined + s->dae.carry_len, data, static_cast<size_t>(bytes));
  const int32_t keep = unfinished_tail(ctype, joined, static_cast<int32_t>(total));
  const int32_t send = static_cast<int32_t>(total) - keep;
  SQLRETURN rc = SQL_SUCCESS;
  if (send > 0) rc = put_piece(s, joined, send);
  if (rc != SQL_ERROR) {
    memcpy(s->dae.carry, joined + send, static_cast<size_t>(keep));
    s->dae.carry_len = keep;
  }
  mssp_free(joined);
  return rc;
}

/* Names the parameter that now needs data. */
SQLRETURN name_param(msdrv_stmt* s, int32_t number, void** value) {
  s->dae.param = number;
  s->dae.put_count = 0;
  s->dae.null_sent = 0;
  s->dae.carry_len = 0;
  const msdrv_desc_rec* a = &msdrv_stmt_apd(s)->desc_record[number - 1];
  if (value) *value = a->data_ptr;
  return SQL_NEED_DATA;
}

SQLRETURN paramdata(msdrv_stmt* s, void** value) {
  msdrv_dbc* dbc = s->dbc;
  if (!dbc || !dbc->session) return post(s, SQL_ERROR, MSDRV_E_08003);
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_PARAMDATA, MSDRV_SEQ_NO_DATA_WAIT)) return SQL_ERROR;
  if (!s->dae.param) {
    const int32_t first = dataexec_next_param(s, 0);
    if (!first) return post(s, SQL_ERROR, MSDRV_E_HY000);
    return name_param(s, first, value);
  }
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_PARAMDATA, MSDRV_SEQ_NOTHING_PUT)) return SQL_ERROR;
  msdrv_lock_guard lock(dbc);
  if (s->dae.carry_len > 0) {
    /* A character the pieces never finished: sent as it is (the conversion says what it
     * becomes). */
    const int32_t n = s->dae.carry_len;
    s->dae.carry_len = 0;
    uint8_t rest[4];
    memcpy(rest, s->dae.carry, sizeof rest);
    /* Half a wide unit, or a high surrogate no piece completed, is no character. */
    int32_t sqltype = 0;
    const bool local = piece_ctype(s, &sqltype) == SQL_C_WCHAR;
    if (local) push_error(MSDRV_HSTMT, s, SQL_ERROR, MSDRV_E_22018, -1, nullptr);
    bool converted = true;
    if (local || put_piece(s, rest, n, &converted) == SQL_ERROR) {
      /* The server still waits for the end of this execution: it is given up there too. */
      if (local || !converted) pos_send_cancel(s);
      return SQL_ERROR;
    }
  }
  const codec_put_data_args args = {static_cast<uint32_t>(s->exec.server_id), CODEC_PIECE_END, CODEC_NO_CODE,
                                    static_cast<uint16_t>(s->dae.param),      nullptr,         0};
  /* The end's reply is the execution's. */
  exec_reply er = {};
  auto decode = [&](wire_reader* r, const codec_conv* c) { return exec_decode_reply(r, c, &er); };
  msdrv_errindex index = MSDRV_E_NONE;
  const svreq_reply_end end = svreq_exchange_decode(dbc, MSDRV_HSTMT, s, SVREQ_PUT_DATA, piece_build(s, args), decode,
                                                    &er.head.status, SVREQ_SET_MESSAGE, &index);
  if (end == SVREQ_REPLY_UNSENT) return post_piece_unsent(s, index);
  if (end != SVREQ_REPLY_READ) {
    lock.release();
    return SQL_ERROR;
  }
  if (er.head.status.error_flag) {
    /* The server gave the execution up: no execute reply header follows. */
    push_error(MSDRV_HSTMT, s, SQL_ERROR, diag_server_index(er.head.status.sqlcode, er.head.status.server_error),
               er.head.status.server_error, dbc_server_message(dbc));
    s->dae.param = 0;
    s->exec.state = msdrv_exec_state::prepared;
    s->last_rc = SQL_ERROR;
    return SQL_ERROR;
  }
  if (er.head.status.data_needed) {
    const int32_t next = dataexec_next_param(s, s->dae.param);
    lock.release();
    if (!next) return post(s, SQL_ERROR, MSDRV_E_HY000);
    return name_param(s, next, value);
  }
  s->dae.param = 0;
  s->dae.need_data = 0;
  s->exec.state = msdrv_exec_state::prepared;
  if (er.crc != CODEC_OK) {
    lock.release();
    return svreq_refuse_reply(MSDRV_HSTMT, s, nullptr);
  }
  msdrv_take_reply_cursor_name(s, er.head.cursor_name, er.head.cursor_name_length);
  const SQLRETURN rc = exec_handle_result(s, &er.rest, er.head.lock_flag, er.head.row_count, er.head.column_count,
                                          er.head.status.server_error, 1);
  s->last_rc = rc;
  return rc;
}

}  // namespace

SQLRETURN msdrv_paramdata(msdrv_stmt* s, void** value) {
  /* A positioned or bulk operation waiting for data takes the pieces itself. */
  if (pos_dae_pending(s)) return pos_paramdata(s, value);
  SQLRETURN rc = paramdata(s, value);
  if (rc == SQL_ERROR) {
    s->dae.need_data = 0;
    s->dae.param = 0;
    if (s->exec.state == msdrv_exec_state::executed) s->exec.state = msdrv_exec_state::prepared;
  }
  return rc;
}

namespace {

/* A failed SQLPutData ends the execution waiting for data, as the Driver Manager's state
 * says it has: the server gives it up too (nothing stored), and the statement runs again. A
 * piece the server refused has ended it there already. */
void end_data_wait(msdrv_stmt* s) {
  const bool waiting = s->dae.need_data != 0;
  s->dae.need_data = 0;
  s->dae.param = 0;
  s->dae.put_count = 0;
  s->dae.null_sent = 0;
  s->dae.carry_len = 0;
  if (s->exec.state == msdrv_exec_state::executed) s->exec.state = msdrv_exec_state::prepared;
  msdrv_dbc* dbc = s->dbc;
  if (!waiting || !dbc || !dbc->session || !svreq_usable(dbc->session) || !msdrv_has_server_stmt(s->exec.server_id))
    return;
  msdrv_thread_lock_mutex(dbc);
  pos_send_cancel(s);
  msdrv_thread_unlock_mutex(dbc);
}

SQLRETURN putdata(msdrv_stmt* s, const void* data, SQLLEN length) {
  if (!data && length != 0 && length != SQL_NULL_DATA && length != SQL_DEFAULT_PARAM)
    return post(s, SQL_ERROR, MSDRV_E_HY009);
  if ((length < 0 && length != SQL_NTS && length != SQL_NULL_DATA) || length > INT32_MAX)
    return post(s, SQL_ERROR, MSDRV_E_HY090);
  if ((length == SQL_NULL_DATA && s->dae.put_count > 0) || s->dae.null_sent) return post(s, SQL_ERROR, MSDRV_E_HY020);
  msdrv_dbc* dbc = s->dbc;
  if (!dbc || !dbc->session) return post(s, SQL_ERROR, MSDRV_E_08003);
  int32_t sqltype = 0;
  const int32_t ctype = piece_ctype(s, &sqltype);
  /* Only character and binary data for a character or binary target come in pieces: a
   * second number would be joined to the first as text. */
  if (s->dae.put_count > 0 && length != SQL_NULL_DATA && !cvt_pieces_allowed(ctype, sqltype))
    return post(s, SQL_ERROR, MSDRV_E_HY019);
  msdrv_thread_lock_mutex(dbc);
  SQLRETURN rc = SQL_SUCCESS;
  if (length == SQL_NULL_DATA) {
    rc = send_piece(s, CODEC_PIECE_NULL, CODEC_NO_CODE, nullptr, 0, rc);
    if (rc != SQL_ERROR) s->dae.null_sent = 1;
  } else if (length == 0 && (ctype == SQL_C_CHAR || ctype == SQL_C_WCHAR)) {
    rc = send_piece(s, CODEC_PIECE_DATA, CODEC_NO_CODE, nullptr, 0, rc);
  } else if (carries(s, ctype, sqltype)) {
    rc = put_text_piece(s, ctype, data, length);
  } else {
    rc = put_piece(s, data, static_cast<int32_t>(length));
  }
  if (rc != SQL_ERROR) s->dae.put_count++;
  msdrv_thread_unlock_mutex(dbc);
  return rc;
}

}  // namespace

SQLRETURN msdrv_putdata(msdrv_stmt* s, const void* data, SQLLEN length) {
  if (msdrv_tag(s) != MSDRV_TAG_STMT) return SQL_INVALID_HANDLE;
  if (pos_dae_pending(s)) {
    /* The positioned or bulk operation ends with the failed piece: nothing was sent. */
    const SQLRETURN rc = pos_putdata(s, data, length);
    if (rc == SQL_ERROR) {
      pos_dae_free(s);
      s->dae.need_data = 0;
    }
    return rc;
  }
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_PUTDATA)) return SQL_ERROR;
  const SQLRETURN rc = putdata(s, data, length);
  if (rc == SQL_ERROR) end_data_wait(s);
  return rc;
}

namespace {

/* ASCII letters and the bytes of other characters: what an identifier may begin with. */
bool name_letter(uint8_t c) { return (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z') || c >= 0x80; }
uint8_t fold(uint8_t c) { return c >= 'a' && c <= 'z' ? static_cast<uint8_t>(c - 'a' + 'A') : c; }

/* Two cursor names are the same name when they differ only in the case of ASCII letters: the
 * server resolves WHERE CURRENT OF that way. Not strcasecmp: the application's locale must
 * not change which names collide. */
bool same_cursor_name(const char* a, const char* b, int32_t n) {
  if (strlen(a) != static_cast<size_t>(n)) return false;
  for (int32_t i = 0; i < n; i++)
    if (fold(static_cast<uint8_t>(a[i])) != fold(static_cast<uint8_t>(b[i]))) return false;
  return true;
}

/* An ODBC identifier (a letter, then letters, digits and underscores) that does not take the
 * prefixes SQLCUR and SQL_CUR the Driver Manager keeps for its own names. A name holding
 * ';', quotes or blanks would read differently in WHERE CURRENT OF. */
bool valid_cursor_name(const char* name, int32_t n) {
  if (!name_letter(static_cast<uint8_t>(name[0]))) return false;
  for (int32_t i = 1; i < n; i++) {
    const uint8_t c = static_cast<uint8_t>(name[i]);
    if (!name_letter(c) && !(c >= '0' && c <= '9') && c != '_') return false;
  }
  for (const char* reserved : {"SQLCUR", "SQL_CUR"}) {
    const int32_t r = static_cast<int32_t>(strlen(reserved));
    int32_t i = 0;
    while (i < r && i < n && fold(static_cast<uint8_t>(name[i])) == static_cast<uint8_t>(reserved[i])) i++;
    if (i == r) return false;
  }
  return true;
}

}  // namespace

SQLRETURN msdrv_setcursorname(msdrv_stmt* s, const char* name, int32_t length) {
  msdrv_dbc* dbc = s->dbc;
  if (msdrv_tag(dbc) != MSDRV_TAG_DBC) return SQL_INVALID_HANDLE;
  if (!name || !*name) return post(s, SQL_ERROR, MSDRV_E_HY009);
  int32_t n = length == SQL_NTS ? static_cast<int32_t>(strnlen(name, 4096)) : length;
  if (n < 1) return post(s, SQL_ERROR, MSDRV_E_HY090);
  if (n > 31) return post(s, SQL_ERROR, MSDRV_E_34000);
  /* A counted name holding a NUL would name another cursor than the one given. */
  if (msdrv_nul_inside(name, n)) return post(s, SQL_ERROR, MSDRV_E_HY090);
  n = static_cast<int32_t>(strnlen(name, static_cast<size_t>(n)));
  if (!valid_cursor_name(name, n)) return post(s, SQL_ERROR, MSDRV_E_34000);
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_SET_CURSOR_NAME)) return SQL_ERROR;
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_SET_CURSOR_NAME, MSDRV_SEQ_CURSOR_OPEN)) return SQL_ERROR;
  msdrv_list_guard list(dbc);
  for (msdrv_stmt* o = dbc->first_stmt; o; o = o->next) /* Names are equal only whole: C1 and C1X are two cursors. */
    if (o != s && same_cursor_name(o->cursor.name, name, n)) {
      list.release();
      return post(s, SQL_ERROR, MSDRV_E_3C000);
    }
  memcpy(s->cursor.name, name, static_cast<size_t>(n));
  s->cursor.name[n] = 0;
  return SQL_SUCCESS;
}

void msdrv_take_reply_cursor_name(msdrv_stmt* s, const char* name, int32_t length) {
  if (!name || length < 1) return;
  const int32_t n = static_cast<int32_t>(strnlen(name, static_cast<size_t>(length)));
  /* The name the statement has, in the server's spelling or not, stays as it is. */
  if (s->cursor.name[0] && same_cursor_name(s->cursor.name, name, n)) return;
  /* A name SQLSetCursorName would refuse, or one another statement has, is not taken: the
   * statement keeps the name it has (an application may already hold it). */
  if (n > 31 || !valid_cursor_name(name, n)) return;
  msdrv_dbc* dbc = s->dbc;
  if (dbc) {
    msdrv_list_guard list(dbc);
    for (msdrv_stmt* o = dbc->first_stmt; o; o = o->next)
      if (o != s && same_cursor_name(o->cursor.name, name, n)) return;
  }
  memcpy(s->cursor.name, name, static_cast<size_t>(n));
  s->cursor.name[n] = 0;
}

void msdrv_name_cursor(msdrv_stmt* s, const char* prefix) {
  if (s->cursor.name[0]) return;
  msdrv_dbc* dbc = s->dbc;
  if (!dbc) {
    snprintf(s->cursor.name, sizeof s->cursor.name, "%s0", prefix);
    return;
  }
  msdrv_thread_lock_list(dbc);
  /* A number whose name an application already gave another statement is passed over. */
  for (bool taken = true; taken;) {
    snprintf(s->cursor.name, sizeof s->cursor.name, "%s%x", prefix, ++dbc->cursor_serial);
    taken = false;
    for (msdrv_stmt* o = dbc->first_stmt; o && !taken; o = o->next)
      taken = o != s && same_cursor_name(o->cursor.name, s->cursor.name, static_cast<int32_t>(strlen(s->cursor.name)));
  }
  msdrv_thread_unlock_list(dbc);
}

SQLRETURN msdrv_getcursorname(msdrv_stmt* s, char* buffer, int32_t buflen, SQLSMALLINT* length) {
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_GET_CURSOR_NAME)) return SQL_ERROR;
  if (!s->cursor.name[0]) {
    /* A statement not yet prepared is named the way prepare would name it. */
    if (s->exec.state != msdrv_exec_state::none) return post(s, SQL_ERROR, MSDRV_E_HY015);
    msdrv_name_cursor(s, MSDRV_CURSOR_PREFIX);
  }
  if (buflen < 0) return post(s, SQL_ERROR, MSDRV_E_HY090);
  int32_t outlen = 0;
  SQLRETURN rc = exec_copy_out(MSDRV_HSTMT, s, s->cursor.name, buffer, buflen, &outlen);
  if (length) *length = static_cast<SQLSMALLINT>(outlen);
  return rc;
}
