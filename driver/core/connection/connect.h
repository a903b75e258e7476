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
                  CONNECT_MSG_KEY_FAILED = 19198, CONNECT_MSG_LOGIN_TIMEOUT = 19199, CONNECT_MSG_SAVE_FAILED = 19200;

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
/* After the session opened: enters the catalog set before the connect
 * (SQL_ATTR_CURRENT_CATALOG), else the data source's database. SQL_ERROR, posted, when the
 * application's catalog cannot be entered, or the database cannot and database_may_fail is
 * false; with database_may_fail such a failure is 01000 and SQL_SUCCESS_WITH_INFO. The
 * caller disconnects after SQL_ERROR. */
SQLRETURN connect_enter_catalog(msdrv_dbc* dbc, const char* database, bool database_may_fail);
/* A data source's DefaultPwd that was set but could not be opened (the key file's state,
 * conn_attrs_default_pwd_status): false after posting 08001 naming the key file and why. */
bool connect_check_default_password(msdrv_dbc* dbc);
