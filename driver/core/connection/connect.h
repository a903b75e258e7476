/* Connect and disconnect without prompting: the cores of SQLConnect and SQLDisconnect, the
 * road every connect function takes to open a server session (connect.cpp), and the close
 * of a session (disconnect.cpp). Called with the connection handle locked. */
#pragma once

#include "records.h"

/* The data source name "KVN_INIT_CONNECTION" marks the initialisation connection: no
 * session, and its disconnect succeeds at once. */
constexpr const char MSDRV_INIT_CONNECTION[] = "KVN_INIT_CONNECTION";

/* Message ids of the connect functions' own texts in the message catalogue. */
constexpr int32_t CONNECT_MSG_NO_ODBC_INI = 19174, CONNECT_MSG_NO_SERVER = 19175, CONNECT_MSG_NO_LOGIN = 19176,
                  CONNECT_MSG_NO_HOST_NAME = 19177, CONNECT_MSG_NO_CATALOG = 19181, CONNECT_MSG_BAD_PORT = 19184,
                  CONNECT_MSG_WARNINGS_DROPPED = 19185, CONNECT_MSG_INI_LONG_LINE = 19186,
                  CONNECT_MSG_INI_NOT_TRUSTED = 19187, CONNECT_MSG_PENDING_CATALOG = 19194,
                  CONNECT_MSG_KEY_MISSING = 19195, CONNECT_MSG_KEY_REFUSED = 19196, CONNECT_MSG_KEY_BAD_VALUE = 19197,
                  CONNECT_MSG_KEY_FAILED = 19198, CONNECT_MSG_LOGIN_TIMEOUT = 19199, CONNECT_MSG_SAVE_FAILED = 19200,
                  CONNECT_MSG_TOO_LONG = 19201, CONNECT_MSG_IS_LINK = 19202;

/* The login field of the handshake carries 31 bytes: a longer login would reach the server
 * in two different forms, so every connect function refuses it. The password is held to the
 * same length. */
constexpr int32_t CONNECT_LOGIN_MAX = 31;
constexpr int32_t CONNECT_PASSWORD_MAX = 31;

/* Posts HY090 naming a value longer than its field ("login (UID)") and the limit. */
void connect_post_too_long(msdrv_dbc* dbc, const char* field, int32_t limit);

SQLRETURN msdrv_connect(msdrv_dbc* dbc, const char* dsn, int32_t dsn_len, const char* uid, int32_t uid_len,
                        const char* pwd, int32_t pwd_len);
/* internal 1: the environment is being freed (its handle is not locked, and an open
 * transaction does not refuse). */
SQLRETURN msdrv_disconnect(msdrv_dbc* dbc, int32_t internal);
/* Opens the session and applies the connect reply: 0, 1 (warnings posted) or -1. */
int32_t connect_open_session(msdrv_dbc* dbc, const char* server, const char* port, const char* login,
                             const char* password);
/* Writes the connect request's body (codec_session) into the session's buffer; 1, or 0
 * after posting. */
int32_t connect_encode_request(msdrv_dbc* dbc, const char* login, int32_t async, const char* info);
/* Keys odbclevel and odbcversion into the connection; an ODBC version below 3.0 makes the
 * whole environment an ODBC 2 one. */
void connect_negotiate_odbc_version(msdrv_dbc* dbc);
/* The port of a data source's Port text: its leading decimal digits (low 16 bits), or the
 * default port when it does not begin with a digit or reads 0. */
int32_t connect_port_number(const char* text);
/* Locates the odbc.ini file the connect reads (conn_attrs_locate_odbc_ini): false when it
 * cannot be (nothing posted). A ./odbc.ini passed over as untrusted posts 01000 and sets
 * *warned. */
bool connect_locate_odbc_ini(msdrv_dbc* dbc, bool* warned);
/* Starts the connection's trace when a file and a level of at least 1 are named. */
void connect_start_trace(msdrv_dbc* dbc, const char* file, int32_t level);
/* What sets the finish of one connect function apart from another's once its arguments,
 * data source and prompts have given the server, login and database. */
struct connect_finish_args {
  const char* server;
  const char* port; /* text; missing or empty: the default port */
  const char* login;
  const char* password;
  const char* database; /* the data source's; a catalog set before the connect wins */
  const char* dsn;      /* kept as the connection's data source name */
  /* Driver-connect: the server, port, database and description become the set's keys
   * (browse-connect's dialogue and SQLConnect's data source hold them already). */
  bool store_source;
  const char* description;
  /* Driver-connect and browse-connect fill an empty password from DefaultPwd: one that is
   * set but cannot be opened is said so. SQLConnect takes its password from its arguments. */
  bool check_default_password;
  /* The trace the record names, started before the session opens (NULL: none, as SQLConnect
   * started its data source's already); with trace_named it also becomes the set's keys and
   * the connection's trace once connected, level 0 switching it off. */
  const char* trace_file;
  int32_t trace_level;
  bool trace_named;
  /* Driver-connect and browse-connect: the "CALL CONNECT" trace line and the output string
   * (mode 1 with a save file, else 2), built before the catalog is entered. */
  bool output_string;
  const char* save_file; /* NULL or empty: none; else written once connected (01S09 if not) */
  bool warned;           /* a warning is already posted: at least SQL_SUCCESS_WITH_INFO */
  /* SQLConnect: a data source database the server refuses is a warning (01000) and the
   * connection stays, in no catalog; the other two fail and disconnect. */
  bool database_may_fail;
};
/* The end every connect function takes: an empty database (08001) or a login longer than the
 * handshake carries (HY090) refused, the session opened, the keys of what connected stored
 * and the password forgotten, the catalog entered (the one set before the connect, else the
 * database), then the save file. A catalog that cannot be entered, refused by the server or
 * lost with the exchange, fails the connect and nothing stays connected, except the data
 * source's database refused under database_may_fail. SQL_ERROR after
 * posting; else SQL_SUCCESS or SQL_SUCCESS_WITH_INFO. */
SQLRETURN connect_finish(msdrv_dbc* dbc, const connect_finish_args* a);
/* A data source's DefaultPwd that was set but could not be opened (the key file's state,
 * conn_attrs_default_pwd_status): false after posting 08001 naming the key file and why. */
bool connect_check_default_password(msdrv_dbc* dbc);
