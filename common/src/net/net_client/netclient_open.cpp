/* Opening a connection: the server's settings, the TCP connection, the greeting and its
 * checks, the login with its scrambled fields and the login reply, with the time-outs of
 * the server entry. A greeting the client refuses is described through the caller's trace
 * callback (netclient_trace), never on the application's standard error. */
#include <string.h>

#include "handshake.h"
#include "kvn/msbasic.h"
#include "kvn/mscs.h"
#include "kvn/mscstrans.h"
#include "kvn/mserror.h"
#include "kvn/msfmt.h"
#include "kvn/msgust.h"
#include "kvn/mssp.h"
#include "kvn/msthread.h"
#include "netclient.h"

namespace {

/* Smallest max send or receive size once set. */
constexpr int32_t kMinPieceSize = 1024;

/* A server-controlled text made safe for a log line: printable ASCII stays, every other
 * byte (and the backslash) becomes \xHH. */
void escape_text(const char* in, char* out, int32_t size) {
  int32_t pos = 0;
  for (; *in && pos < size - 5; in++) {
    uint8_t b = static_cast<uint8_t>(*in);
    if (b >= 0x20 && b < 0x7F && b != '\\')
      out[pos++] = static_cast<char>(b);
    else
      pos = static_cast<int32_t>(msfmt_buffer(out + pos, 5, "\\x%02x", b) - out);
  }
  out[pos] = 0;
}

void trace_refused_protocol(const netclient_trace* trace, const net_greeting* g) {
  if (!trace || !trace->line) return;
  char shown[NET_FIELD_SIZE * 4 + 1];
  escape_text(g->protocol, shown, sizeof shown);
  char line[NET_FIELD_SIZE * 4 + 64];
  msfmt_buffer(line, sizeof line, "[netclient_open]security_type=%d\n", static_cast<int32_t>(g->security));
  trace->line(trace->context, line);
  msfmt_buffer(line, sizeof line, "[netclient_open]server protocol='%s'\n", shown);
  trace->line(trace->context, line);
}

void copy_name(char* dst, int32_t size, const char* src) {
  size_t n = src ? strnlen(src, static_cast<size_t>(size - 1)) : 0;
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

/* The caller's text converted to the server codeset when the connection translates; the
 * text itself otherwise. NULL after a failed conversion. */
const char* to_server(net_client* c, const char* text, mscstrans_strbuf* buf) {
  if (!c->translating) return text;
  int32_t status = 0;
  if (!mscstrans_cs1_cs2_str_ex(&c->trans, 0, text, -1, buf, &status)) return nullptr;
  return buf->result;
}

struct open_args {
  const char* server;
  const char* protocol;
  const char* login;
  const char* password;
  int32_t greeting_wait;
  int32_t admin;
  const netclient_trace* trace;
};

/* Reads and checks the greeting (steps that set the security type and translation). */
bool greet(net_client* c, const net_server_settings* s, const open_args* a, net_greeting* g) {
  net_channel_set_wait(c->channel, a->greeting_wait > 0 ? a->greeting_wait : s->timeout_open_init);
  uint8_t type;
  uint16_t code;
  uint8_t* payload;
  int32_t length;
  int32_t r = netclient_receive_frame(c, &type, &code, &payload, &length, -1);
  if (r == 0) {
    mserror_reset_seterr(NETCLIENT_E_NO_GREETING, 0);
    return false;
  }
  if (r < 0) return false;
  if (type == NET_TYPE_SESSION && code == NET_CODE_NO_SERVICE && length == 0) {
    mserror_reset_seterr(NETCLIENT_E_NO_SERVICE, 0);
    return false;
  }
  int32_t id = NET_E_GREETING;
  if (type == NET_TYPE_SESSION && code == NET_CODE_GREETING) id = handshake_parse_greeting(payload, length, g);
  if (!id) {
    c->security = g->security;
    id = handshake_check_greeting(g, a->protocol, a->admin);
    if (id == NET_E_PROTOCOL) trace_refused_protocol(a->trace, g);
  }
  if (id) {
    mserror_reset_seterr(id, 0);
    return false;
  }
  const int32_t client_cs = msbasic_get_codeset_id();
  if (g->codeset != 0 && g->codeset != client_cs) {
    if (!mscstrans_open_trans(client_cs, g->codeset, &c->trans)) {
      mserror_seterr(NETCLIENT_E_NO_TRANSLATION, 0);
      return false;
    }
    c->translating = 1;
  }
  return true;
}

/* Builds and sends the login record. */
bool log_in(net_client* c, const net_greeting* g, const open_args* a) {
  char os_user[NET_FIELD_SIZE];
  if (!msgust_user_name_get(os_user, sizeof os_user)) os_user[0] = 0;
  char file_login[NETCLIENT_LOGIN_SIZE];
  char file_password[NETCLIENT_PASSWORD_SIZE];
  const char* login = nullptr;
  const char* password = nullptr;
  if (a->login && *a->login) {
    login = a->login;
    password = a->password ? a->password : "";
  } else if (g->auth_flag) {
    if (!netclient_userauth_lookup(a->server, file_login, sizeof file_login, file_password, sizeof file_password))
      return false;
    if (file_login[0]) {
      login = file_login;
      password = file_password;
    }
  }
  mscstrans_strbuf user_buf, login_buf;
  mscstrans_strbuf_init(&user_buf);
  mscstrans_strbuf_init(&login_buf);
  bool ok = false;
  const char* user_field = to_server(c, os_user, &user_buf);
  const char* login_field = user_field ? to_server(c, login ? login : os_user, &login_buf) : nullptr;
  if (!user_field) {
    mserror_seterr(NETCLIENT_E_OS_USER, 0);
  } else if (!login_field) {
    mserror_seterr(NETCLIENT_E_LOGIN_NAME, 0);
  } else {
    net_login in;
    in.pid = static_cast<uint32_t>(msbasic_get_init_pid());
    in.thread = static_cast<uint32_t>(msthread_id_get());
    in.security = c->security;
    in.protocol = a->protocol;
    in.os_user = user_field;
    in.login = login_field;
    in.password = password;
    uint8_t record[NET_LOGIN_SIZE];
    handshake_build_login(record, &in);
    ok = netclient_queue(c, record, sizeof record) && netclient_send_frame(c, NET_TYPE_SESSION, NET_CODE_LOGIN);
    /* The scrambled password is not protected (the method is no secret): once sent, no
     * copy of it stays behind, neither here nor in the channel's gather buffer. */
    explicit_bzero(record, sizeof record);
    net_channel_wipe_sent(c->channel);
  }
  explicit_bzero(file_password, sizeof file_password);
  mscstrans_strbuf_destroy(&user_buf);
  mscstrans_strbuf_destroy(&login_buf);
  return ok;
}

/* Reads the login reply; an accepted login switches the channel to its normal settings. */
bool await_reply(net_client* c, const net_server_settings* s) {
  net_channel_set_wait(c->channel, s->timeout_open_reply);
  uint8_t type;
  uint16_t code;
  uint8_t* payload;
  int32_t length;
  int32_t r = netclient_receive_frame(c, &type, &code, &payload, &length, NET_LOGIN_REPLY_SIZE);
  if (r == 0) {
    mserror_reset_seterr(NETCLIENT_E_NO_REPLY, 0);
    return false;
  }
  if (r < 0) return false;
  uint32_t value = 0;
  int32_t kind = handshake_parse_login_reply(type, code, payload, length, &value);
  if (kind == NET_CODE_LOGIN_REFUSED) {
    /* The server names the reason by a message id of the catalogue. */
    mserror_reset_seterr(static_cast<int32_t>(value), 0);
    return false;
  }
  if (kind != NET_CODE_LOGIN_ACCEPTED) {
    mserror_reset_seterr(NET_E_LOGIN_REPLY, 0);
    return false;
  }
  c->session = value;
  net_channel_set_wait(c->channel, s->timeout_normal);
  auto piece = [](int32_t v) { return v > 0 ? (v < kMinPieceSize ? kMinPieceSize : v) : 0; };
  net_channel_set_max_sizes(c->channel, piece(s->client_max_send_size), piece(s->client_max_recv_size));
  return true;
}

net_client* failed_open(const char* server) {
  mserror_seterr_1arg_str(NETCLIENT_E_OPEN, server);
  return nullptr;
}

}  // namespace

net_client* netclient_open(const char* server, const char* protocol, const char* login, const char* password,
                           const char* host, int32_t admin_port, int32_t service_port, int32_t greeting_wait,
                           int32_t admin, const netclient_trace* trace, int64_t deadline) {
  char name[NETCLIENT_NAME_SIZE];
  copy_name(name, sizeof name, server);
  net_server_settings s;
  if (!netclient_server_settings(&s, name, protocol)) return failed_open(name);

  const bool own_host = host && *host;
  const int32_t own_port = admin ? admin_port : service_port;
  const char* to_host = own_host ? host : s.host;
  const int32_t to_port = own_port ? own_port : (admin ? s.port_admin : s.port_service);
  char shown[NETCLIENT_NAME_SIZE];
  if (own_host && own_port)
    msfmt_buffer(shown, sizeof shown, "%s@%s:%d", name, host, own_port);
  else if (own_host)
    msfmt_buffer(shown, sizeof shown, "%s@%s", name, host);
  else if (own_port)
    msfmt_buffer(shown, sizeof shown, "%s:%d", name, own_port);
  else
    copy_name(shown, sizeof shown, name);

  const int32_t init_wait = greeting_wait > 0 ? greeting_wait : s.timeout_open_init;
  net_client* c = netclient_alloc(to_host, to_port, netclient_earlier(netclient_deadline_in(init_wait), deadline));
  if (!c) return failed_open(name);
  /* The caller's bound covers the greeting and the login reply as a whole. */
  net_channel_set_deadline(c->channel, deadline);
  bool ok = net_channel_set_socket_buffers(c->channel, s.client_sndbuf_size, s.client_rcvbuf_size);
  if (ok) {
    int32_t n = static_cast<int32_t>(strlen(shown)) + 1;
    c->display_name = static_cast<char*>(mssp_get(n));
    ok = c->display_name != nullptr;
    if (ok) memcpy(c->display_name, shown, static_cast<size_t>(n));
  }
  open_args a = {name, protocol, login, password, greeting_wait, admin, trace};
  net_greeting g;
  ok = ok && greet(c, &s, &a, &g) && log_in(c, &g, &a) && await_reply(c, &s);
  if (!ok) {
    int32_t old = mserror_cleanup_save();
    netclient_release(c, 1);
    mserror_cleanup_restore(old);
    return failed_open(name);
  }
  net_channel_set_deadline(c->channel, 0);
  return c;
}
