/* Connect without prompting: SQLConnect's core (arguments, data source, current catalog),
 * the road to a server session every connect function takes (network connection, connect
 * request, the reply's settings, the finish from a connect record) and the ODBC version
 * negotiation. */
#include <errno.h>
#include <string.h>
#include <strings.h>

#include "codec_session.h"
#include "connattr.h"
#include "connect.h"
#include "dconn.h"
#include "diag.h"
#include "disconnect.h"
#include "kvn/mserror.h"
#include "kvn/msfmt.h"
#include "kvn/msnethost.h"
#include "kvn/msnlsmsg.h"
#include "kvn/msos.h"
#include "locks.h"
#include "records.h"
#include "svreq.h"
#include "trace.h"
#include "translation.h"
#include "userkey.h"

namespace {

/* A connect reply keeps at most this many of its warning lines as diagnostics. */
constexpr int32_t kReplyWarningsMax = 200;

constexpr int32_t kDsnMax = 256;
constexpr int32_t kLoginMax = CONNECT_LOGIN_MAX;
constexpr int32_t kPasswordMax = CONNECT_PASSWORD_MAX;
constexpr int32_t kHostNameSize = 128;
constexpr int32_t kNetServerMax = 63;
constexpr int32_t kTextSize = 1024;
constexpr char kWarningLine[] = "--WARNING--";
constexpr char kErrorLine[] = "--ERROR--";
/* The server's lock wait (svreq_set_server_wait); a server that does not tell it is waited
 * for as the connection's time-outs say. */
constexpr char kLockWaitLine[] = "server_lock_wait_ms=";

/* The digits of a lock wait line: milliseconds, 0 for anything else (up to 10 days). */
int64_t lock_wait_ms(const char* text) {
  int64_t v = 0;
  for (; *text >= '0' && *text <= '9'; text++)
    if ((v = v * 10 + (*text - '0')) > 864000000) return 0;
  return *text ? 0 : v;
}

const char* msg_text(msdrv_dbc* dbc, int32_t id) { return msnlsmsg_str_real(id, dbc->msg_client); }

/* SQLConnect's trace says which message client it started. */
void start_message_client(msdrv_dbc* dbc, const char* language) {
  dconn_start_message_client(dbc, language);
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "Change Message (%s)=%d\n", language,
              dbc->msg_client ? 1 : 0);
}

bool starts_with(const char* s, int32_t n, const char* prefix) {
  const int32_t p = static_cast<int32_t>(strlen(prefix));
  return n >= p && memcmp(s, prefix, static_cast<size_t>(p)) == 0;
}

/* An argument of SQLConnect into out (size bytes): SQL_NTS up to nts_max (cut when not
 * strict_nts), 1..max taken (up to a NUL), 0 empty. -1 for any other length or, with
 * strict_nts, an SQL_NTS text longer than max. */
int32_t take_argument(const char* text, int32_t len, char* out, int32_t max, int32_t nts_max, bool strict_nts) {
  out[0] = 0;
  if (!text || len == 0) return 0;
  int32_t n = 0;
  if (len == SQL_NTS) {
    n = static_cast<int32_t>(strnlen(text, static_cast<size_t>(nts_max) + 1));
    if (n > nts_max) {
      if (strict_nts) return -1;
      n = nts_max;
    }
  } else if (len >= 1 && len <= max) {
    n = static_cast<int32_t>(strnlen(text, static_cast<size_t>(len)));
  } else {
    return -1;
  }
  memcpy(out, text, static_cast<size_t>(n));
  out[n] = 0;
  return n;
}

/* Closes and frees the session of a failed connect. */
void drop_session(msdrv_dbc* dbc, msdrv_request* s, bool counted) {
  svreq_close(s, 1);
  reqobj_free(s);
  dbc->session = nullptr;
  dbc->connected = 0;
  if (counted && dbc->env) {
    msdrv_thread_lock_mutex(dbc->env);
    if (dbc->env->open_count > 0) dbc->env->open_count--;
    msdrv_thread_unlock_mutex(dbc->env);
  }
}

/* Reads a number text of the form digits[.digits]; false when it is none. */
bool read_version(const char* text, double* out) {
  const char* p = text;
  while (*p == ' ') p++;
  if (*p < '0' || *p > '9') return false;
  double v = 0;
  for (; *p >= '0' && *p <= '9'; p++) v = v * 10 + (*p - '0');
  if (*p == '.') {
    double scale = 0.1;
    for (p++; *p >= '0' && *p <= '9'; p++, scale /= 10) v += (*p - '0') * scale;
  }
  *out = v;
  return true;
}

/* The settings lines of the connect reply: warnings, errors and settings. The result: -1
 * when an error line came, 1 when a warning did, else 0. */
int32_t apply_reply_lines(msdrv_dbc* dbc, wire_reader* r) {
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "[SERVER MESSAGE or CONFIG MESSAGE]\n");
  bool warned = false, failed = false;
  int32_t records = 0, dropped = 0;
  const codec_conv conv = svreq_conv(dbc);
  const char* line = nullptr;
  int32_t n = 0;
  while (codec_next_line(r, &conv, &line, &n)) {
    /* A reply of many lines must not turn into as many records: past the cap they are
     * counted, and one record says how many went. */
    const bool error_line = starts_with(line, n, kErrorLine);
    if (error_line || starts_with(line, n, kWarningLine)) {
      if (records < kReplyWarningsMax) {
        records++;
        const int32_t skip =
            error_line ? static_cast<int32_t>(sizeof kErrorLine - 1) : static_cast<int32_t>(sizeof kWarningLine - 1);
        char text[kTextSize];
        msdrv_clean_server_text(line + skip, n - skip, text, sizeof text);
        if (error_line)
          push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08001, -1, text);
        else
          push_error(MSDRV_HDBC, dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_01000, -1, text);
      } else {
        dropped++;
      }
      if (error_line) {
        failed = true;
        continue;
      }
      warned = true;
    }
    MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "    [VALUE]%s\n", line);
    if (starts_with(line, n, kLockWaitLine)) {
      svreq_set_server_wait(dbc->session, lock_wait_ms(line + sizeof kLockWaitLine - 1));
      continue;
    }
    conn_attrs_apply_line(dbc, line);
  }
  if (dropped > 0) {
    char text[kTextSize];
    msfmt_buffer(text, sizeof text, msg_text(dbc, CONNECT_MSG_WARNINGS_DROPPED), dropped);
    push_error(MSDRV_HDBC, dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_01000, -1, text);
  }
  return failed ? -1 : warned ? 1 : 0;
}

/* No lock but the caller's connection is held while the network is waited on: a stalled
 * server stalls only its own connection. The environment is locked for its count. */
int32_t open_session_unlocked(msdrv_dbc* dbc, const char* server, int32_t port, const char* login,
                              const char* password) {
  msdrv_env* env = dbc->env;
  char host_name[kHostNameSize];
  if (!msnethost_get_local_hostname(host_name, sizeof host_name)) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08001, -1, msg_text(dbc, CONNECT_MSG_NO_HOST_NAME));
    return -1;
  }
  msdrv_request* s = reqobj_alloc();
  if (!s) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08001, -1, nullptr);
    return -1;
  }
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "UID(%s)SERVER(%s)PORT(%d)\n", login, server, port);
  char netserver[kNetServerMax + 1];
  conn_attrs_get(dbc->attrs, MSDRV_KEY_NETSERVERNAME, netserver, sizeof netserver);
  if (!netserver[0]) memcpy(netserver, MSDRV_DEFAULT_NETSERVER, sizeof MSDRV_DEFAULT_NETSERVER);
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "NETSVNAME (%s)\n", netserver);
  conn_attrs_store(dbc->attrs, MSDRV_KEY_CLIENT, "ODBC", 1);
  char info[MSDRV_OUTSTR_SIZE];
  info[0] = 0;
  conn_attrs_build_connect_info(dbc->attrs, info, sizeof info);

  dbc->session = s;
  if (!connect_encode_request(dbc, login, dbc->async_enable, info)) {
    dbc->session = nullptr;
    reqobj_free(s);
    return -1;
  }
  int32_t body_len = 0;
  const uint8_t* body = reqobj_take(s, &body_len);
  const uint8_t* reply = nullptr;
  int32_t reply_len = 0;
  /* The login time-out, when set, bounds the whole connect; the connection time-out each
   * later wait for a reply. */
  const int64_t login_wait = conn_attrs_get_number(dbc->attrs, MSDRV_KEY_LOGIN_TIMEOUT);
  const int64_t request_wait = conn_attrs_get_number(dbc->attrs, MSDRV_KEY_CONNECT_TIMEOUT);
  s->limit = login_wait > 0 && login_wait <= INT32_MAX ? netclient_deadline_in(static_cast<int32_t>(login_wait)) : 0;
  svreq_set_request_wait(s, request_wait > 0 && request_wait <= INT32_MAX ? static_cast<int32_t>(request_wait) : 0);
  bool opened = svreq_connect(s, netserver, login, password, server, port, dbc) != 0;
  char text[kTextSize];
  text[0] = 0;
  if (!opened) {
    if (!msnlsmsg_error_msg_all(text, sizeof text, dbc->msg_client)) text[0] = 0;
  } else {
    int32_t ack = 0;
    uint32_t number = 0;
    /* A negative acknowledgement (as a signed 16-bit number) refuses the connect. */
    bool ok = svreq_send(s, dbc->msg_client, SVREQ_CONNECT, body, body_len, &ack, &number) &&
              static_cast<int16_t>(static_cast<uint16_t>(ack)) >= 0 &&
              svreq_receive(s, dbc->msg_client, SVREQ_REPLY_DATA, number, &reply, &reply_len);
    if (!ok) memcpy(text, s->failure, sizeof text);
    opened = ok;
  }
  if (!opened) {
    MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "ERROR %s %s %d:%s\n", login, server, port, text);
    const bool reached = s->connection != nullptr;
    if (s->limit && netclient_deadline_passed(s->limit)) {
      /* The application's login time-out ran out: HYT00, with the cause beside it. */
      char expired[kTextSize];
      msfmt_buffer(expired, sizeof expired, msg_text(dbc, CONNECT_MSG_LOGIN_TIMEOUT), static_cast<int32_t>(login_wait));
      push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HYT00, -1, expired);
    }
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08001, -1, reached ? nullptr : text);
    drop_session(dbc, s, false);
    return -1;
  }
  wire_reader r;
  wire_reader_init(&r, reply, reply_len);
  const codec_conv conv = svreq_conv(dbc);
  codec_connect_reply decoded;
  const int32_t rc = codec_session_decode_connect(&r, &conv, &decoded);
  if (rc == CODEC_OK && decoded.refused) {
    msdrv_clean_server_text(decoded.message, decoded.message_length, text, sizeof text);
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08001, -1, text);
    drop_session(dbc, s, false);
    return -1;
  }
  if (rc != CODEC_OK) {
    /* Empty, or too short for its version text and words: no connect reply. */
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08S01, -1, nullptr);
    drop_session(dbc, s, false);
    return -1;
  }
  s->limit = 0;
  dbc->connected = 1;
  if (env) {
    msdrv_thread_lock_mutex(env);
    env->open_count++;
    msdrv_thread_unlock_mutex(env);
  }

  const char* version = decoded.version;
  int32_t vn = version ? msdrv_utf8_cut(version, decoded.version_length, sizeof dbc->server_version_text - 1) : 0;
  if (vn) memcpy(dbc->server_version_text, version, static_cast<size_t>(vn));
  dbc->server_version_text[vn] = 0;
  dbc->comm_version = decoded.comm_version;
  dbc->server_word2 = decoded.word2;
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "RDBMS VERSION=(%s)\n", dbc->server_version_text);
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "comm_ver=(%d)\n",
              static_cast<int32_t>(decoded.comm_version));
  const int32_t lines = apply_reply_lines(dbc, &decoded.lines);
  if (lines < 0) {
    drop_session(dbc, s, true);
    return -1;
  }
  /* A packet size the application set before connecting stays. */
  if (!dbc->ext.packet_size_set)
    dbc->packet_size = static_cast<int32_t>(conn_attrs_get_number(dbc->attrs, MSDRV_KEY_PACKET_SIZE));
  if (!msdrv_set_odbc_translation(dbc)) {
    drop_session(dbc, s, true);
    return -1;
  }
  connect_negotiate_odbc_version(dbc);
  return lines;
}

/* After the session opened: enters the catalog set before the connect
 * (SQL_ATTR_CURRENT_CATALOG), else the data source's database. SQL_ERROR, posted, when
 * either cannot be entered; the caller disconnects. */
SQLRETURN enter_catalog(msdrv_dbc* dbc, const char* database, bool database_may_fail) {
  const bool pending = dbc->ext.pending_catalog[0] != 0;
  char name[sizeof dbc->ext.pending_catalog];
  const char* from = pending ? dbc->ext.pending_catalog : database;
  const size_t n = strnlen(from, sizeof name - 1);
  memcpy(name, from, n);
  name[n] = 0;
  dbc->last_status = 0;
  int32_t flag = 0;
  const uint32_t records = msdrv_diag_count(MSDRV_HDBC, dbc);
  if (msdrv_set_conattr(dbc, SQL_ATTR_CURRENT_CATALOG, name, SQL_NTS, &flag, 0) != SQL_ERROR) {
    memcpy(dbc->current_catalog, name, n + 1);
    memcpy(dbc->current_catalog2, name, n + 1);
    /* Used: a later connect of the handle starts in its data source's database again. */
    dbc->ext.pending_catalog[0] = 0;
    return SQL_SUCCESS;
  }
  /* A failed or refused exchange closed the session and said why. */
  if (!svreq_usable(dbc->session)) return SQL_ERROR;
  if (!pending && database_may_fail) {
    /* Connected in no catalog: a warning naming the database and the server's reason, in
     * place of the refusal's 3D000, an error record under a success. */
    char warning[kTextSize];
    if (dbc->last_server_message[0])
      msfmt_buffer(warning, sizeof warning, "%s: %s: %s", msg_text(dbc, CONNECT_MSG_NO_CATALOG), name,
                   dbc->last_server_message);
    else
      msfmt_buffer(warning, sizeof warning, "%s: %s", msg_text(dbc, CONNECT_MSG_NO_CATALOG), name);
    msdrv_diag_drop_from(MSDRV_HDBC, dbc, records);
    push_error(MSDRV_HDBC, dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_01000, -1, warning);
    return SQL_SUCCESS_WITH_INFO;
  }
  /* The server refused the name: a session left in no catalog would fail later, far from
   * the cause, so the connect fails here and says which catalog. */
  char text[kTextSize];
  if (pending)
    msfmt_buffer(text, sizeof text, msg_text(dbc, CONNECT_MSG_PENDING_CATALOG), name);
  else
    msfmt_buffer(text, sizeof text, "%s: %s", msg_text(dbc, CONNECT_MSG_NO_CATALOG), name);
  push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08001, -1, text);
  return SQL_ERROR;
}

/* Writes the connection's file DSN to path; false after posting 01S09 with the cause. */
bool save_file_dsn(msdrv_dbc* dbc, const char* path) {
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "SAVE FILE DSN %s\n", path);
  char text[MSDRV_OUTSTR_SIZE];
  const int32_t n = conn_attrs_build_file_dsn(dbc->attrs, text, sizeof text);
  int32_t top = 0, pool = 0;
  mserror_stack_save(&top, &pool);
  bool ok = false;
  bool is_link = false;
  if (n > 0) {
    /* Never written through a symbolic link planted at the name: the file it names may be
     * anyone's. O_NOFOLLOW refuses it at the open itself, with no window between a check
     * and the write. */
    const int64_t fd = msos_createfile(path, MSOS_GENERIC_WRITE, MSOS_CREATE_ALWAYS, MSOS_FILE_FLAG_NOFOLLOW, 0666);
    if (fd < 0) {
      is_link = errno == ELOOP;
      if (!is_link) {
        mserror_seterr_os(errno);
        mserror_seterr_1arg_str(16470, path);
      }
    } else {
      ok = true;
      for (int32_t at = 0; ok && at < n;) {
        uint32_t done = 0;
        ok = msos_writefile(fd, text + at, static_cast<uint32_t>(n - at), &done) && done > 0;
        at += static_cast<int32_t>(done);
      }
      if (!ok) mserror_seterr_os(errno);
      if (msos_closehandle(fd) == 0 && ok) {
        ok = false;
        mserror_seterr_os(errno);
      }
    }
  }
  if (!ok) {
    char cause[kTextSize], message[kTextSize + MSDRV_OUTSTR_VALUE_MAX * 5];
    if (is_link)
      msfmt_buffer(cause, sizeof cause, "%s", msg_text(dbc, CONNECT_MSG_IS_LINK));
    else if (!msnlsmsg_error_msg_all(cause, sizeof cause, dbc->msg_client))
      cause[0] = 0;
    msfmt_buffer(message, sizeof message, msg_text(dbc, CONNECT_MSG_SAVE_FAILED), path);
    if (cause[0]) msfmt_buffer(message + strlen(message), sizeof message - strlen(message), ": %s", cause);
    push_error(MSDRV_HDBC, dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_01S09, -1, message);
  }
  mserror_stack_restore(top, pool);
  return ok;
}

}  // namespace

int32_t connect_port_number(const char* text) {
  if (!text) return MSDRV_DEFAULT_PORT;
  while (*text == ' ' || *text == '\t') text++;
  if (!*text) return MSDRV_DEFAULT_PORT;
  /* Digits only, 1-65535: a masked or defaulted number would reach another server. */
  int32_t v = 0;
  const char* p = text;
  for (; *p >= '0' && *p <= '9'; p++) {
    v = v * 10 + (*p - '0');
    if (v > 65535) return -1;
  }
  while (*p == ' ' || *p == '\t') p++;
  if (*p || p == text || v == 0) return -1;
  return v;
}

int32_t connect_encode_request(msdrv_dbc* dbc, const char* login, int32_t async, const char* info) {
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "[connect_encode_request]\n");
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "USER(%s)\n", login);
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "ASYNC(%d)\n", async);
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "CSTR(%s)\n", info);
  msdrv_request* s = dbc->session;
  reqobj_reset(s);
  const codec_conv conv = svreq_conv(dbc);
  /* The connection identifier is the handle's address, cut to 32 bits. */
  const codec_connect_args args = {login, static_cast<uint16_t>(async),
                                   static_cast<uint32_t>(reinterpret_cast<uintptr_t>(dbc)), info};
  return svreq_post_codec_error(MSDRV_HDBC, dbc, codec_session_encode_connect(s->body, &conv, &args));
}

void connect_negotiate_odbc_version(msdrv_dbc* dbc) {
  char level[32];
  conn_attrs_get(dbc->attrs, MSDRV_KEY_ODBCLEVEL, level, sizeof level);
  double v = 0;
  if (read_version(level, &v)) dbc->odbc_level = static_cast<int32_t>(v);
  char version[20];
  conn_attrs_get(dbc->attrs, MSDRV_KEY_ODBCVERSION, version, sizeof version);
  memcpy(dbc->odbc_version_text, version, strlen(version) + 1);
  if (read_version(version, &v) && v < 3.0 && dbc->env) {
    /* The environment's own diagnostics follow it, as they do SQL_ATTR_ODBC_VERSION. */
    msdrv_thread_lock_mutex(dbc->env);
    dbc->env->odbc_version = SQL_OV_ODBC2;
    if (dbc->env->diag) dbc->env->diag->odbc_version = SQL_OV_ODBC2;
    msdrv_thread_unlock_mutex(dbc->env);
  }
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "ODBC Ver(Env:%s Client:%s) LEVEL=%d\n",
              dbc->env && dbc->env->odbc_version == SQL_OV_ODBC2 ? "SQL_OV_ODBC2" : "SQL_OV_ODBC3",
              dbc->odbc_version_text, dbc->odbc_level);
}

int32_t connect_open_session(msdrv_dbc* dbc, const char* server, const char* port, const char* login,
                             const char* password) {
  static constexpr char kName[] = "connect_open_session";
  msdrv_trace_scope trace(dbc, kName);
  if (!server || !*server) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08001, -1, msg_text(dbc, CONNECT_MSG_NO_SERVER));
    return trace.exit(SQL_ERROR);
  }
  if (!login || !*login) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08001, -1, msg_text(dbc, CONNECT_MSG_NO_LOGIN));
    return trace.exit(SQL_ERROR);
  }
  const int32_t number = connect_port_number(port);
  if (number < 0) {
    char text[kTextSize];
    msfmt_buffer(text, sizeof text, msg_text(dbc, CONNECT_MSG_BAD_PORT), port);
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08001, -1, text);
    return trace.exit(SQL_ERROR);
  }
  const int32_t result = open_session_unlocked(dbc, server, number, login, password ? password : "");
  trace.exit(result < 0 ? SQL_ERROR : result > 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS);
  return result;
}

SQLRETURN msdrv_connect(msdrv_dbc* dbc, const char* dsn, int32_t dsn_len, const char* uid, int32_t uid_len,
                        const char* pwd, int32_t pwd_len) {
  static constexpr char kName[] = "msdrv_connect";
  msdrv_trace_scope trace(dbc, kName);
  const int32_t init_len = static_cast<int32_t>(sizeof MSDRV_INIT_CONNECTION - 1);
  if (dsn && (dsn_len == SQL_NTS || dsn_len == init_len) &&
      strncmp(dsn, MSDRV_INIT_CONNECTION, static_cast<size_t>(init_len) + (dsn_len == SQL_NTS ? 1 : 0)) == 0) {
    dbc->init_conn_marker = 1;
    return trace.exit(SQL_SUCCESS);
  }
  /* A connected connection keeps its message client: the refusal changes nothing. */
  if (dbc->session) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08002, -1, nullptr);
    return trace.exit(SQL_ERROR);
  }
  msdrv_conn_attrs* set = conn_attrs_of(dbc);
  if (!set) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
    return trace.exit(SQL_ERROR);
  }
  char language[kTextSize], codeset[kTextSize];
  uint32_t language_given = 0, codeset_given = 0;
  conn_attrs_get_ex(set, MSDRV_KEY_LANGUAGE, language, sizeof language, &language_given);
  conn_attrs_get_ex(set, MSDRV_KEY_CODESET, codeset, sizeof codeset, &codeset_given);
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "1)LANGUAGE=%s(%d) CODESET=%s(%d)\n", language,
              static_cast<int32_t>(language_given), codeset, static_cast<int32_t>(codeset_given));
  start_message_client(dbc, language);

  /* From here on every failure ends the message client it started. */
  auto fail = [&](msdrv_errindex index, const char* text) {
    if (index != MSDRV_E_POSTED) push_error(MSDRV_HDBC, dbc, SQL_ERROR, index, -1, text);
    dconn_end_message_client(dbc);
    return trace.exit(SQL_ERROR);
  };
  bool warned = false;
  if (!dconn_locate_odbc_ini(dbc, &warned)) return fail(MSDRV_E_08001, msg_text(dbc, CONNECT_MSG_NO_ODBC_INI));

  char name[kDsnMax + 1], login[kLoginMax + 1], password[kPasswordMax + 1];
  /* A negative length other than SQL_NTS is a bad argument (HY090), not the default data
   * source: connecting to another source than the one named would hide the mistake. */
  if (dsn && dsn_len < 0 && dsn_len != SQL_NTS) return fail(MSDRV_E_HY090, nullptr);
  if (!dsn || dsn_len == 0) {
    memcpy(name, "DEFAULT", sizeof "DEFAULT");
  } else if (take_argument(dsn, dsn_len, name, kDsnMax, kDsnMax, false) < 0) {
    return fail(MSDRV_E_HY090, nullptr);
  }
  /* A length past the limit names the field; any other bad length is a plain HY090. */
  if (take_argument(uid, uid_len, login, kLoginMax, kLoginMax, true) < 0) {
    if (uid_len != SQL_NTS && uid_len < 0) return fail(MSDRV_E_HY090, nullptr);
    dconn_post_too_long(dbc, "login (UID)", kLoginMax);
    return fail(MSDRV_E_POSTED, nullptr);
  }
  if (!pwd) pwd_len = 0;
  if (take_argument(pwd, pwd_len, password, kPasswordMax, kPasswordMax, true) < 0) {
    if (pwd_len != SQL_NTS && pwd_len < 0) return fail(MSDRV_E_HY090, nullptr);
    dconn_post_too_long(dbc, "password (PWD)", kPasswordMax);
    return fail(MSDRV_E_POSTED, nullptr);
  }
  /* The password lives in this frame only as long as needed. */
  struct wipe {
    char* p;
    ~wipe() { explicit_bzero(p, kPasswordMax + 1); }
  } wipe_password{password};

  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "ODBC.INI=%s DSN(%s)\n", dbc->odbcini_path, name);
  if (!conn_attrs_load_dsn(dbc->odbcini_path, name, set)) {
    MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "ERROR CONFIG\n");
    /* A data source missed because of a line the reader skipped says which line. */
    char text[kTextSize];
    text[0] = 0;
    if (set->ini_long_line > 0)
      msfmt_buffer(text, sizeof text, msg_text(dbc, CONNECT_MSG_INI_LONG_LINE), set->ini_long_line, dbc->odbcini_path,
                   MSDRV_INI_LINE_MAX);
    conn_attrs_free(set);
    dbc->attrs = nullptr;
    /* Otherwise the message names the data source and where it was looked for. */
    if (!text[0]) {
      dconn_post_dsn_not_found(dbc, name);
      return fail(MSDRV_E_POSTED, nullptr);
    }
    return fail(MSDRV_E_IM002, text);
  }

  /* Read as driver-connect reads them; the data source's trace starts at once. */
  dconn_source_keys keys;
  if (!dconn_read_source_keys(dbc, set, &keys)) return fail(MSDRV_E_POSTED, nullptr);
  dconn_start_trace(dbc, keys.trace_file, keys.trace_level);
  if (keys.warned) warned = true;

  /* What the application set before the connect wins over the data source. */
  if (language_given) conn_attrs_store(set, MSDRV_KEY_LANGUAGE, language, 1);
  if (codeset_given) conn_attrs_store(set, MSDRV_KEY_CODESET, codeset, 1);
  char language2[kTextSize];
  conn_attrs_get(set, MSDRV_KEY_LANGUAGE, language2, sizeof language2);
  conn_attrs_get(set, MSDRV_KEY_CODESET, codeset, sizeof codeset);
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "2)LANGUAGE=%s CODESET=%s\n", language2, codeset);
  if (strcasecmp(language, language2) != 0) start_message_client(dbc, language2);

  if (!keys.server[0]) {
    MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "ERROR SERVER\n");
    return fail(MSDRV_E_IM002, nullptr);
  }
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "SERVER=%s PORT=%s USER=%s DB=%s\n", keys.server, keys.port,
              login, keys.database);

  connect_finish_args finish = {};
  finish.server = keys.server;
  finish.port = keys.port;
  finish.login = login;
  finish.password = password;
  finish.database = keys.database;
  finish.dsn = name;
  /* Once connected the trace is the one the data source names, as driver-connect's is. */
  finish.trace_file = keys.trace_file;
  finish.trace_level = keys.trace_level;
  finish.trace_named = keys.trace_named;
  finish.warned = warned;
  finish.database_may_fail = true;
  const SQLRETURN rc = connect_finish(dbc, &finish);
  return rc == SQL_ERROR ? fail(MSDRV_E_POSTED, nullptr) : trace.exit(rc);
}

SQLRETURN connect_finish(msdrv_dbc* dbc, const connect_finish_args* a) {
  msdrv_conn_attrs* set = dbc->attrs;
  if (a->trace_file && a->trace_file[0] && a->trace_level >= MSDRV_TRACE_CALLS) {
    conn_attrs_store(set, MSDRV_KEY_TRACEFILE, a->trace_file, 1);
    dconn_store_number(set, MSDRV_KEY_TRACELEVEL, a->trace_level);
    dconn_start_trace(dbc, a->trace_file, a->trace_level);
  }
  if (a->output_string)
    MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "CALL CONNECT HOST(%s)SERVICE(%s)USER(%s:%s)DB(%s)\n",
                a->server, a->port, a->login, MSDRV_SECRET_MASK, a->database);
  dbc->current_catalog[0] = 0;
  dbc->current_catalog2[0] = 0;
  /* A session without a catalog to start in is not opened, and a login longer than the
   * handshake carries (a default's or a dialog's too) is refused. */
  if (!a->database || !a->database[0]) {
    MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "ERROR DATABASE\n");
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08001, -1, nullptr);
    return SQL_ERROR;
  }
  if (!a->login || strlen(a->login) > static_cast<size_t>(CONNECT_LOGIN_MAX)) {
    dconn_post_too_long(dbc, "login (UID)", CONNECT_LOGIN_MAX);
    return SQL_ERROR;
  }
  /* A default password the data source holds but that cannot be opened is said so, rather
   * than sent empty for the server to refuse. */
  const char* password = a->password ? a->password : "";
  if (a->check_default_password && !password[0] && !connect_check_default_password(dbc)) return SQL_ERROR;

  const int32_t connected = connect_open_session(dbc, a->server, a->port, a->login, password);
  if (connected < 0) return SQL_ERROR;
  SQLRETURN rc = connected > 0 || a->warned ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  if (a->store_source) {
    conn_attrs_store(set, MSDRV_KEY_SERVER, a->server, 1);
    conn_attrs_store(set, MSDRV_KEY_PORT, a->port, 1);
    conn_attrs_store(set, MSDRV_KEY_DATABASE, a->database, 1);
    conn_attrs_store(set, MSDRV_KEY_DESCRIPTION, a->description, 1);
  }
  conn_attrs_store(set, MSDRV_KEY_DSN, a->dsn, 1);
  conn_attrs_store(set, MSDRV_KEY_UID, a->login, 1);
  /* The login is sent: the password is not kept (nothing reconnects with it). */
  conn_attrs_forget_passwords(set);
  /* Only trace settings the string or the data source names change the trace: one started
   * otherwise (MSODBCTRACELOG2STDERR, an earlier connect) goes on. */
  if (a->trace_named) {
    const char* file = a->trace_file ? a->trace_file : "";
    conn_attrs_store(set, MSDRV_KEY_TRACEFILE, file, 1);
    dconn_store_number(set, MSDRV_KEY_TRACELEVEL, a->trace_level);
    trace_set_file(dbc, file, a->trace_level);
  }
  /* The string is built before the catalog is entered, whose reply may carry server
   * settings of the same keys; the caller hands it back after, so that a failure leaves the
   * application's buffer empty. A save file's string never carries the password either
   * (mode 1). */
  const bool save = a->save_file && a->save_file[0];
  if (a->output_string) conn_attrs_build_output_string(set, save ? 1 : 2);
  const SQLRETURN crc = enter_catalog(dbc, a->database, a->database_may_fail);
  if (crc == SQL_ERROR) {
    msdrv_disconnect(dbc, 0);
    return SQL_ERROR;
  }
  if (crc != SQL_SUCCESS) rc = SQL_SUCCESS_WITH_INFO;
  /* Saved once connected: a file DSN names what works. Not saved is 01S09, connected all
   * the same, as ODBC defines for SAVEFILE. */
  if (save && !save_file_dsn(dbc, a->save_file)) rc = SQL_SUCCESS_WITH_INFO;
  return rc;
}

SQLRETURN connect_finish_record(msdrv_dbc* dbc, const msdrv_connect_rec* rec, bool browse, bool trace_named,
                                bool warned) {
  connect_finish_args finish = {};
  finish.server = rec->server;
  finish.port = rec->port;
  finish.login = rec->login;
  finish.password = rec->password;
  finish.database = rec->database;
  finish.dsn = rec->dsn;
  /* Browse-connect's dialogue keeps the server, port and database it gathered. */
  finish.store_source = !browse;
  finish.description = rec->description;
  finish.check_default_password = true;
  finish.trace_file = rec->trace_file;
  finish.trace_level = rec->trace_level;
  finish.trace_named = trace_named;
  finish.output_string = true;
  finish.save_file = rec->save_file;
  finish.warned = warned;
  return connect_finish(dbc, &finish);
}

bool connect_check_default_password(msdrv_dbc* dbc) {
  const int32_t status = dbc->attrs ? dbc->attrs->default_pwd_status : 0;
  if (status == KVNKEY_OK) return true;
  char path[kTextSize];
  if (kvnkey_key_path(path, sizeof path) != KVNKEY_OK)
    memcpy(path, "(no home directory)", sizeof "(no home directory)");
  const int32_t id = status == KVNKEY_NO_KEY      ? CONNECT_MSG_KEY_MISSING
                     : status == KVNKEY_REFUSED   ? CONNECT_MSG_KEY_REFUSED
                     : status == KVNKEY_BAD_VALUE ? CONNECT_MSG_KEY_BAD_VALUE
                                                  : CONNECT_MSG_KEY_FAILED;
  char text[kTextSize];
  msfmt_buffer(text, sizeof text, msg_text(dbc, id), path);
  push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08001, -1, text);
  return false;
}
