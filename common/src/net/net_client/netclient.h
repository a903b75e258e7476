/* The driver's network client: the server and user authentication configuration read once
 * per process, and connections to a database server (greeting, login, framed messages,
 * close notice). The request layer is its one user once a connection is open. */
#pragma once
#include "kvn/base.h"
#include "kvn/mscstrans.h"
#include "kvn/msvars.h"
#include "net_channel.h"
#include "net_frame.h"

/* ------------------------------------------------------------------ message ids */

/* Configuration: a missing key / a bad value (value text and server name; a missing key
 * has the server name alone). */
#define NETCFG_E_NO_SERVER 17101
#define NETCFG_E_NO_TYPE 17102
#define NETCFG_E_NO_HOST 17103
#define NETCFG_E_PROTOCOL_DIFFERS 17106
#define NETCFG_E_BAD_TIMEOUT_OPEN_INIT 17107
#define NETCFG_E_NO_TIMEOUT_OPEN_INIT 17108
#define NETCFG_E_NO_TIMEOUT_NORMAL 17109
#define NETCFG_E_BAD_TIMEOUT_NORMAL 17110
#define NETCFG_E_BAD_MAX_SEND 17115
#define NETCFG_E_BAD_MAX_RECV 17117
#define NETCFG_E_NO_TYPE_BLOCK 17119 /* type, server name */
#define NETCFG_E_NO_PORT_ADMIN 17122
#define NETCFG_E_NO_PORT_SERVICE 17123
#define NETCFG_E_BAD_PORT_ADMIN 17124
#define NETCFG_E_BAD_PORT_SERVICE 17125
#define NETCFG_E_BAD_SNDBUF 17128
#define NETCFG_E_BAD_RCVBUF 17129
#define NETCFG_E_NO_TIMEOUT_OPEN_REPLY 17144
#define NETCFG_E_BAD_TIMEOUT_OPEN_REPLY 17145
#define NETCFG_E_NO_PROTOCOL 17170
/* The user authentication file can be read by group or others (its path). */
#define NETCFG_E_USERAUTH_OPEN 17174
/* A configuration variable is unset or empty (its name); a file cannot be found (its
 * name). */
#define NETCFG_E_VARIABLE 18007
#define NETCFG_E_FILE 18008
/* A configuration file that is not a regular file (its path). */
#define NETCFG_E_NOT_REGULAR 17175

/* Connections. */
#define NETCLIENT_E_CLOSE 17151 /* display name */
#define NETCLIENT_E_QUEUE 17152 /* display name */
#define NETCLIENT_E_OPEN 17153  /* server name */
#define NETCLIENT_E_NO_REPLY 17154
#define NETCLIENT_E_NO_SERVICE 17160
#define NETCLIENT_E_RECEIVE 17162    /* display name */
#define NETCLIENT_E_FRAME_TYPE 17163 /* display name */
#define NETCLIENT_E_SEND 17164       /* display name */
#define NETCLIENT_E_ABORTED 17165    /* display name */
#define NETCLIENT_E_NO_TRANSLATION 17166
#define NETCLIENT_E_OS_USER 17167
#define NETCLIENT_E_LOGIN_NAME 17168
#define NETCLIENT_E_NO_GREETING 17171

/* ------------------------------------------------------------------ configuration */

/* The settings of one server. The texts point into the loaded files and stay valid while
 * they are loaded; optional sizes are -1 when not set. */
typedef struct net_server_settings {
  const char* name;
  const char* protocol;
  const char* host;
  int32_t port_admin;
  int32_t port_service;
  int32_t timeout_open_init;
  int32_t timeout_open_reply;
  int32_t timeout_normal;
  int32_t client_sndbuf_size;
  int32_t client_rcvbuf_size;
  int32_t client_max_send_size;
  int32_t client_max_recv_size;
} net_server_settings;

/* A server lookup in progress: the server block and the block of its type. */
typedef struct netclient_lookup_ctx {
  msvars_obj* server;
  msvars_obj* type;
  const char* name;
} netclient_lookup_ctx;

/* Buffer sizes of the login name and password taken from the user authentication file. */
#define NETCLIENT_LOGIN_SIZE 32
#define NETCLIENT_PASSWORD_SIZE 128
/* Room of a located path, and of a server or display name with its NUL. */
#define NETCLIENT_PATH_SIZE 1024
#define NETCLIENT_NAME_SIZE 1024

KVN_BEGIN_DECLS

/* The path of the file named by the variable (directly, else along MSCONFIGFILEPATH) in
 * buffer; buffer, or NULL with 18007 / 18008 on the stack. */
char* cfgfile_locate(const char* variable, char* buffer, int32_t size);
/* Locates and reads the file named by the variable: a new table or NULL. */
msvars_table* cfgfile_read(const char* variable);

/* The server file and the server-type file, counted by reference: 1 or 0. */
int32_t netclient_config_load(void);
void netclient_config_release(void);
/* The user authentication file (optional: an unset variable loads no table). 1 or 0. */
int32_t netclient_userauth_load(void);
void netclient_userauth_release(void);

/* The settings of the server named name; required, when given, must equal its protocol.
 * 1, or 0 with the reason on the stack (nothing stays allocated). */
int32_t netclient_server_settings(net_server_settings* out, const char* name, const char* required);
/* The server block named name and the block of its type (17101, 17102, 17119). */
int32_t netclient_find_server(netclient_lookup_ctx* ctx, const char* name);
/* A text key, from the server block else the type block; an empty server entry counts as
 * missing. Missing: NULL, with missing_id pushed unless it is 0 (optional key). A failing
 * lookup ends the context itself. */
const char* netclient_lookup(netclient_lookup_ctx* ctx, const char* key, int32_t missing_id);
/* An integer key: 1 with *out, or 0 (missing_id, or bad_id for a value the decimal
 * conversion rejects or that is negative). missing_id 0: a missing key gives -1 and 1. */
int32_t netclient_lookup_int(netclient_lookup_ctx* ctx, const char* key, int32_t missing_id, int32_t bad_id,
                             int32_t* out);
void netclient_lookup_end(netclient_lookup_ctx* ctx);

/* Login and password for the server from the user authentication file, each cut to its
 * buffer. 1 (both possibly empty: no file, no block for the server), or 0 when an
 * iterator cannot be made. An empty LOGIN gives the operating-system user's name. */
int32_t netclient_userauth_lookup(const char* server, char* login, int32_t login_size, char* password,
                                  int32_t password_size);

/* ------------------------------------------------------------------ connections */

typedef struct net_client {
  char* display_name; /* "server@host:port" and its shorter forms; heap */
  net_channel* channel;
  int32_t broken;        /* a protocol-level read failure happened: no close notice */
  uint32_t session;      /* from the login reply */
  int32_t security;      /* 0 or 1, from the greeting's tag */
  int32_t translating;   /* trans is open */
  mscstrans_trans trans; /* client codeset to server codeset */
  struct net_client* next;
} net_client;

/* Where the client's trace lines go: line(context, text) for each line (text ends in a
 * newline). The caller (the driver) supplies it; the client knows nothing of its owner. */
typedef struct netclient_trace {
  void (*line)(void* context, const char* text);
  void* context;
} netclient_trace;

/* Opens a connection to the server named server: settings from the server file, host and
 * port the caller's when given (admin_port for an administration connection, else
 * service_port), greeting, login, login reply. The TCP connect and the greeting are
 * bounded by TIMEOUT_OPEN_INIT (greeting_wait > 0 replaces it), the login reply by
 * TIMEOUT_OPEN_REPLY, and all of it by deadline when not 0 (netclient_deadline_in).
 * trace, when not NULL, receives the details of a refused greeting (never the
 * application's standard error). The open connection, or NULL with 17153 on top of the
 * reason. */
net_client* netclient_open(const char* server, const char* protocol, const char* login, const char* password,
                           const char* host, int32_t admin_port, int32_t service_port, int32_t greeting_wait,
                           int32_t admin, const netclient_trace* trace, int64_t deadline);
/* A deadline seconds from now on the client's clock (0 for seconds <= 0: none). */
int64_t netclient_deadline_in(int32_t seconds);
/* The client's clock now, to hold against a deadline. */
int64_t netclient_now(void);
/* The earlier of two deadlines, 0 meaning none. */
int64_t netclient_earlier(int64_t a, int64_t b);
/* 1 when a deadline (not 0) has passed on the client's clock. */
int32_t netclient_deadline_passed(int64_t deadline);
/* Bounds the caller's whole wait for the frames that follow (0 removes the bound). */
void netclient_set_deadline(net_client* client, int64_t deadline);
/* The seconds the connection waits for one frame (TIMEOUT_NORMAL once open; 0: no limit). */
int32_t netclient_frame_wait(const net_client* client);
/* Close notice (unless broken), then release with the socket closed. 1, or 0 with 17151;
 * the connection is gone in either case. */
int32_t netclient_close(net_client* client);
/* Release without a close notice, socket closed. */
int32_t netclient_free(net_client* client);
/* Unlinks and frees the connection, closing its socket when close_flag is set. 1 when
 * every step succeeded; 0 and still listed when the list lock cannot be taken. */
int32_t netclient_release(net_client* client, int32_t close_flag);
/* A TCP connection to host and port (the connect bounded by deadline, 0: none) wrapped as
 * a listed connection record; NULL. */
net_client* netclient_alloc(const char* host, int32_t port, int64_t deadline);

/* Queues a chunk for the next frame (by reference); 1, or 0 with 17152. */
int32_t netclient_queue(net_client* client, const void* data, int32_t length);
/* Writes the queued chunks as one frame; 1, or 0 with 17164. */
int32_t netclient_send_frame(net_client* client, uint8_t type, uint16_t code);
int32_t netclient_send(net_client* client, uint16_t code);
/* One frame: 1, 0 on time-out (17162 over 17202), -1 on failure (17162 over the reason;
 * a protocol failure, a close or a frame cut off by its deadline marks the connection
 * broken, and a broken one fails every later send and receive; a type-1 code-4 frame gives
 * 17165). The payload stays valid until the next read. */
int32_t netclient_receive_frame(net_client* client, uint8_t* type, uint16_t* code, uint8_t** payload, int32_t* length,
                                int32_t expected);
/* One type-2 frame: as netclient_receive_frame; a frame of another type gives -1 with
 * 17163. */
int32_t netclient_receive(net_client* client, uint16_t* code, uint8_t** payload, int32_t* length);
/* 1 when a frame has begun to arrive, 0 when nothing has, -1 on failure; never waits. */
int32_t netclient_poll(net_client* client);
/* The receive buffer holding the last frame, for the caller to keep and mssp_free. */
uint8_t* netclient_take_recv_buffer(net_client* client);

/* ------------------------------------------------------------------ start and end */

/* Registers the runtime's own pair, then the network client's, in the calling main. */
void netclient_register(void);
/* Process level: configuration, user authentication, the connection list. */
int32_t netclient_start(int32_t level);
/* Process level: releases every listed connection (no close notice; sockets closed when
 * close_flag is set), then the tables. */
void netclient_end(int32_t level, int32_t close_flag);

/* The list of open connections (inside the network client). */
int32_t netclient_list_init(void);
void netclient_list_destroy(void);
int32_t netclient_list_link(net_client* client);
int32_t netclient_list_unlink(net_client* client);
/* Releases every listed connection; for the end routine. */
void netclient_list_release_all(int32_t close_flag);

KVN_END_DECLS
