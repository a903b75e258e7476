/* Connect without prompting: SQLConnect's core and the road every connect function takes to
 * open a server session and enter its catalog. Above the shared pieces (dconn.h) and the
 * disconnect (disconnect.h), below driver-connect and browse-connect. Called with the
 * connection handle locked. */
#pragma once

#include "dconn.h"
#include "records.h"

/* The data source name "KVN_INIT_CONNECTION" marks the initialisation connection: no
 * session, and its disconnect succeeds at once. */
constexpr const char MSDRV_INIT_CONNECTION[] = "KVN_INIT_CONNECTION";

SQLRETURN msdrv_connect(msdrv_dbc* dbc, const char* dsn, int32_t dsn_len, const char* uid, int32_t uid_len,
                        const char* pwd, int32_t pwd_len);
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
  /* The trace the record or data source names, started before the session opens (NULL:
   * none); with trace_named it also becomes the set's keys and the connection's trace once
   * connected, level 0 switching it off. */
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
/* The finish driver-connect and browse-connect take once the record is complete:
 * connect_finish with the record (browse keeps its own server, port and database keys).
 * warned: a warning is already posted. SQL_ERROR after posting, nothing connected; else
 * SQL_SUCCESS or SQL_SUCCESS_WITH_INFO. */
SQLRETURN connect_finish_record(msdrv_dbc* dbc, const msdrv_connect_rec* rec, bool browse, bool trace_named,
                                bool warned);
/* A data source's DefaultPwd that was set but could not be opened (the key file's state,
 * conn_attrs_default_pwd_status): false after posting 08001 naming the key file and why. */
bool connect_check_default_password(msdrv_dbc* dbc);
