/* What the connect functions share, on the floor below them: the connection's message client,
 * the connect record and its round trip through the attribute set, the opening of a
 * driver-connect or browse-connect call, and the end of a browse dialogue. Connect, disconnect,
 * driver-connect and browse-connect call it; it calls none of them. */
#pragma once

#include "dsn_config.h"
#include "records.h"

/* Message ids of the connect functions' own texts in the message catalogue. */
constexpr int32_t CONNECT_MSG_NO_ODBC_INI = 19174, CONNECT_MSG_NO_SERVER = 19175, CONNECT_MSG_NO_LOGIN = 19176,
                  CONNECT_MSG_NO_HOST_NAME = 19177, CONNECT_MSG_NO_CATALOG = 19181, CONNECT_MSG_BAD_PORT = 19184,
                  CONNECT_MSG_WARNINGS_DROPPED = 19185, CONNECT_MSG_INI_LONG_LINE = 19186,
                  CONNECT_MSG_INI_NOT_TRUSTED = 19187, CONNECT_MSG_PENDING_CATALOG = 19194,
                  CONNECT_MSG_KEY_MISSING = 19195, CONNECT_MSG_KEY_REFUSED = 19196, CONNECT_MSG_KEY_BAD_VALUE = 19197,
                  CONNECT_MSG_KEY_FAILED = 19198, CONNECT_MSG_LOGIN_TIMEOUT = 19199, CONNECT_MSG_SAVE_FAILED = 19200,
                  CONNECT_MSG_TOO_LONG = 19201, CONNECT_MSG_IS_LINK = 19202, CONNECT_MSG_DSN_NOT_FOUND = 19214,
                  CONNECT_MSG_DSN_INI_NOT_FILE = 19215, CONNECT_MSG_DSN_NOT_FOUND_DM = 19216;

/* The login field of the handshake carries 31 bytes: a longer login would reach the server
 * in two different forms, so every connect function refuses it. The password is held to the
 * same length. */
constexpr int32_t CONNECT_LOGIN_MAX = 31;
constexpr int32_t CONNECT_PASSWORD_MAX = 31;

/* The connect record that SQLDriverConnect and SQLBrowseConnect fill from a connection string
 * and a data source (and that a prompt dialog edits). */
struct msdrv_connect_rec {
  char save_file[1025];
  char driver[257];
  char dsn[257];
  char description[128];
  char server[129];
  char port[33];
  char login[33];
  char password[32];
  char database[1025];
  char language[33];
  char codeset[33];
  char default_login[33];
  char default_password[32];
  char translation_name[65];
  char translation_dll[1025];
  char translation_option[13];
  char trace_file[1025];
  int32_t trace_level;
  int32_t odbc_major;
  int32_t odbc_minor;
  int32_t odbc_level;
  int32_t cache_size;
  int32_t btree_cache_size;
  int32_t file_cache_size;
  int32_t file_cache;
};

void init_connect_record(msdrv_connect_rec* rec);

/* The connection's message client lives from a connect to the disconnect or the connect's
 * failure. Starting one ends the one before. */
void dconn_start_message_client(msdrv_dbc* dbc, const char* language);
void dconn_end_message_client(msdrv_dbc* dbc);

/* Posts HY090 naming a value longer than its field ("login (UID)") and the limit. */
void dconn_post_too_long(msdrv_dbc* dbc, const char* field, int32_t limit);
/* Posts IM002 naming the data source dsn that was not found and where it was looked for:
 * the kit's odbc.ini (named as not a regular file when it is none), then unixODBC's. */
void dconn_post_dsn_not_found(msdrv_dbc* dbc, const char* dsn);
/* Starts the connection's trace when a file and a level of at least 1 are named. */
void dconn_start_trace(msdrv_dbc* dbc, const char* file, int32_t level);
/* Locates the odbc.ini file the connect reads (conn_attrs_locate_odbc_ini): false when it
 * cannot be (nothing posted). A ./odbc.ini passed over as untrusted posts 01000 and sets
 * *warned. */
bool dconn_locate_odbc_ini(msdrv_dbc* dbc, bool* warned);

/* Puts the keys a connection string or a data source fills back to their defaults. */
void dconn_forget_source(msdrv_conn_attrs* set);
/* A key's value into a record field; false (field empty) when it does not fit. */
bool dconn_take_field(const msdrv_conn_attrs* set, int32_t key, char* field, size_t size);

/* The keys SQLConnect and the connect record (driver-connect, browse-connect) read alike from
 * the attribute set: where the server is, the catalog to start in, the trace. The record's
 * fields are their limits. */
struct dconn_source_keys {
  char server[sizeof(msdrv_connect_rec::server)];
  char port[sizeof(msdrv_connect_rec::port)]; /* empty: the default port (connect_port_number) */
  char database[sizeof(msdrv_connect_rec::database)];
  char trace_file[sizeof(msdrv_connect_rec::trace_file)];
  int32_t trace_level;
  bool trace_named; /* dconn_trace_named: the connect sets the trace to these, level 0 off */
  bool warned;      /* 01000 posted: the trace file was longer than its field */
};
/* Reads them in that order, starting nothing: false after posting HY090 naming the first of
 * the server, port and database that is longer than its field (cut, it would name another).
 * A trace file longer than its field is never cut (the trace would go to another file): it
 * reads as none, with the warning 01000 naming it and its limit. The trace level is held
 * within 32 bits. */
bool dconn_read_source_keys(msdrv_dbc* dbc, const msdrv_conn_attrs* set, dconn_source_keys* keys);
void dconn_store_number(msdrv_conn_attrs* set, int32_t key, int32_t v);
/* The record into the set, as a save file or a prompt's result records it. */
void dconn_store_record(msdrv_conn_attrs* set, const msdrv_connect_rec* rec);
/* The record from the set; false when a value that reaches the server does not fit. Sets
 * *warned when it posted a warning (dconn_read_source_keys). */
bool dconn_fill_record(msdrv_dbc* dbc, msdrv_connect_rec* rec, bool* warned);
/* SAVEFILE, or SAVEFILEDSN over it, taken into the record's save file; false after posting
 * HY090 for a name longer than the field. */
bool dconn_take_save_file(msdrv_dbc* dbc, const msdrv_conn_attrs* set, msdrv_connect_rec* rec);
/* Whether the attribute set names the trace (TraceFile or TraceLevel given by the string,
 * the data source or the environment): only then does a connect change it. */
bool dconn_trace_named(const msdrv_conn_attrs* set);

/* The language and code set the application set before connecting: read by dconn_open_call
 * before the connection string and the data source are, stored back over the data source's. */
struct dconn_app_locale {
  char language[MSDRV_OUTSTR_VALUE_MAX + 1];
  char codeset[MSDRV_OUTSTR_VALUE_MAX + 1];
  uint32_t language_given;
  uint32_t codeset_given;
};
void dconn_store_app_locale(msdrv_conn_attrs* set, const dconn_app_locale* loc);

/* One driver-connect or browse-connect call: what dconn_open_call gathers. Whichever way the
 * call ends, the record's passwords are cleared and the copy of the string is dropped. */
struct dconn_call {
  msdrv_conn_attrs* set = nullptr;
  dconn_app_locale locale;
  msdrv_connect_rec rec;
  char* connstr = nullptr; /* the application's string, terminated, until dconn_drop_connstr */
  int64_t connstr_size = 0;
  bool warned = false; /* a warning is already posted */
  ~dconn_call();
};
/* The opening both connect forms share: the record set to its defaults, a connected
 * connection refused (08002, nothing changes), the attribute set found (HY001 without
 * memory), the application's locale read and the message client started in its language;
 * then the odbc.ini located (08001), the arguments checked (HY090) and the string copied
 * (HY001). 1 ready; 0 refused with nothing changed; -1 failed once the message client
 * started, for the caller to end its call. Both refusals are posted on the connection. */
int32_t dconn_open_call(msdrv_dbc* dbc, const char* in, int32_t in_len, int32_t out_size, dconn_call* call);
/* Clears and frees the call's copy of the string (nothing when it has none). */
void dconn_drop_connstr(dconn_call* call);

/* Copies an output connection string into the application's buffer (truncation 01004, a
 * negative size HY090, both as warnings); *out_len the whole length. */
SQLRETURN msdrv_return_connstr(msdrv_dbc* dbc, const char* text, char* out, int32_t out_size, int32_t* out_len);

/* Ends a browse-connect dialogue: its attributes forgotten, its message client ended. A
 * failed browse call and SQLDisconnect both end it. */
void msdrv_end_browse(msdrv_dbc* dbc);
