/* The server file and the server-type file: loaded once per process, and the lookup of a
 * server's settings in its block, with the defaults of its type block. The tables are
 * written only by the start and end routines; lookups read them without a lock. */
#include <string.h>

#include "kvn/mscv.h"
#include "kvn/mserror.h"
#include "kvn/msvars.h"
#include "netclient.h"

namespace {

msvars_table* g_servers;
msvars_table* g_types;
int32_t g_refs;

constexpr char kServerBegin[] = "MSNETSERVER";
constexpr char kServerEnd[] = "MSNETSERVEREND";
constexpr char kTypeBegin[] = "MSNETTYPE";
constexpr char kTypeEnd[] = "MSNETTYPEEND";

/* The integer keys of a server, in lookup order, with their messages (0: optional). */
struct int_key {
  const char* key;
  int32_t missing_id;
  int32_t bad_id;
  int32_t net_server_settings::*field;
};

constexpr int_key kPortKeys[] = {
    {"PORT_ADMIN", NETCFG_E_NO_PORT_ADMIN, NETCFG_E_BAD_PORT_ADMIN, &net_server_settings::port_admin},
    {"PORT_SERVICE", NETCFG_E_NO_PORT_SERVICE, NETCFG_E_BAD_PORT_SERVICE, &net_server_settings::port_service},
};

constexpr int_key kLaterKeys[] = {
    {"TIMEOUT_OPEN_INIT", NETCFG_E_NO_TIMEOUT_OPEN_INIT, NETCFG_E_BAD_TIMEOUT_OPEN_INIT,
     &net_server_settings::timeout_open_init},
    {"TIMEOUT_OPEN_REPLY", NETCFG_E_NO_TIMEOUT_OPEN_REPLY, NETCFG_E_BAD_TIMEOUT_OPEN_REPLY,
     &net_server_settings::timeout_open_reply},
    {"TIMEOUT_NORMAL", NETCFG_E_NO_TIMEOUT_NORMAL, NETCFG_E_BAD_TIMEOUT_NORMAL, &net_server_settings::timeout_normal},
    {"CLIENT_SNDBUF_SIZE", 0, NETCFG_E_BAD_SNDBUF, &net_server_settings::client_sndbuf_size},
    {"CLIENT_RCVBUF_SIZE", 0, NETCFG_E_BAD_RCVBUF, &net_server_settings::client_rcvbuf_size},
    {"CLIENT_MAX_SEND_SIZE", 0, NETCFG_E_BAD_MAX_SEND, &net_server_settings::client_max_send_size},
    {"CLIENT_MAX_RECV_SIZE", 0, NETCFG_E_BAD_MAX_RECV, &net_server_settings::client_max_recv_size},
};

void end_obj(msvars_obj** obj) {
  if (*obj) msvars_getobj_end(*obj);
  *obj = nullptr;
}

/* The first block from begin to end whose key equals value, or NULL; *failed is set when
 * an iterator cannot be made (the heap's message is on the stack). */
msvars_obj* find_block(msvars_table* table, const char* begin, const char* end, const char* key, const char* value,
                       bool* failed) {
  *failed = false;
  msvars_obj* obj = table ? msvars_getobj_init(table, begin, end) : nullptr;
  if (obj == MSVARS_OBJ_FAILED) {
    *failed = true;
    return nullptr;
  }
  while (obj) {
    const char* v = msvars_getvar_obj(obj, key);
    if (v && strcmp(v, value) == 0) return obj;
    obj = msvars_getobj_next(obj);
  }
  return nullptr;
}

}  // namespace

int32_t netclient_config_load(void) {
  if (g_refs > 0) {
    g_refs++;
    return 1;
  }
  msvars_table* servers = cfgfile_read("MSNETSERVERCONFIGFILE");
  if (!servers) return 0;
  msvars_table* types = cfgfile_read("MSNETINTERNALFILE");
  if (!types) {
    int32_t old = mserror_cleanup_save();
    msvars_freevars(servers);
    mserror_cleanup_restore(old);
    return 0;
  }
  g_servers = servers;
  g_types = types;
  g_refs = 1;
  return 1;
}

void netclient_config_release(void) {
  if (g_refs <= 0) return;
  if (--g_refs > 0) return;
  msvars_freevars(g_servers);
  msvars_freevars(g_types);
  g_servers = nullptr;
  g_types = nullptr;
}

int32_t netclient_find_server(netclient_lookup_ctx* ctx, const char* name) {
  ctx->server = nullptr;
  ctx->type = nullptr;
  ctx->name = name ? name : "";
  bool failed;
  ctx->server = find_block(g_servers, kServerBegin, kServerEnd, "NAME", ctx->name, &failed);
  if (failed) return 0;
  if (!ctx->server) {
    mserror_reset_seterr_1arg_str(NETCFG_E_NO_SERVER, ctx->name);
    return 0;
  }
  /* The type is the server block's own: it has no default. */
  const char* type = msvars_getvar_obj(ctx->server, "TYPE");
  if (!type || !*type) {
    netclient_lookup_end(ctx);
    mserror_reset_seterr_1arg_str(NETCFG_E_NO_TYPE, ctx->name);
    return 0;
  }
  ctx->type = find_block(g_types, kTypeBegin, kTypeEnd, "TYPE", type, &failed);
  if (failed) {
    netclient_lookup_end(ctx);
    return 0;
  }
  if (!ctx->type) {
    mserror_reset_seterr_2arg_str(NETCFG_E_NO_TYPE_BLOCK, type, ctx->name);
    netclient_lookup_end(ctx);
    return 0;
  }
  return 1;
}

const char* netclient_lookup(netclient_lookup_ctx* ctx, const char* key, int32_t missing_id) {
  /* An entry in the server block hides the type's, also when it is empty. */
  const char* v = ctx->server ? msvars_getvar_obj(ctx->server, key) : nullptr;
  if (!v && ctx->type) v = msvars_getvar_obj(ctx->type, key);
  if (v && *v) return v;
  if (missing_id) {
    mserror_reset_seterr_1arg_str(missing_id, ctx->name);
    netclient_lookup_end(ctx);
  }
  return nullptr;
}

int32_t netclient_lookup_int(netclient_lookup_ctx* ctx, const char* key, int32_t missing_id, int32_t bad_id,
                             int32_t* out) {
  *out = -1;
  const char* v = netclient_lookup(ctx, key, missing_id);
  if (!v) return missing_id ? 0 : 1;
  int32_t n = 0;
  if (!mscv_al(&n, v) || n < 0) {
    mserror_reset_seterr_2arg_str(bad_id, v, ctx->name);
    netclient_lookup_end(ctx);
    return 0;
  }
  *out = n;
  return 1;
}

void netclient_lookup_end(netclient_lookup_ctx* ctx) {
  end_obj(&ctx->server);
  end_obj(&ctx->type);
}

int32_t netclient_server_settings(net_server_settings* out, const char* name, const char* required) {
  memset(out, 0, sizeof *out);
  netclient_lookup_ctx ctx;
  if (!netclient_find_server(&ctx, name)) return 0;
  out->name = msvars_getvar_obj(ctx.server, "NAME");
  if (!(out->protocol = netclient_lookup(&ctx, "PROTOCOL", NETCFG_E_NO_PROTOCOL))) return 0;
  if (!(out->host = netclient_lookup(&ctx, "HOST", NETCFG_E_NO_HOST))) return 0;
  for (const int_key& k : kPortKeys)
    if (!netclient_lookup_int(&ctx, k.key, k.missing_id, k.bad_id, &(out->*k.field))) return 0;
  if (required && strcmp(out->protocol, required) != 0) {
    mserror_reset_seterr_2arg_str(NETCFG_E_PROTOCOL_DIFFERS, out->protocol, ctx.name);
    netclient_lookup_end(&ctx);
    return 0;
  }
  for (const int_key& k : kLaterKeys)
    if (!netclient_lookup_int(&ctx, k.key, k.missing_id, k.bad_id, &(out->*k.field))) return 0;
  netclient_lookup_end(&ctx);
  return 1;
}
