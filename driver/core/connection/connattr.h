/* Connection attributes: the cores of SQLSetConnectAttr and SQLGetConnectAttr (and of their
 * ODBC 2 forms), the table of the 26 attributes, and the two server requests an attribute
 * causes. Attribute values live in the connection record or in its attribute set. */
#pragma once

#include "dsn_config.h"
#include "records.h"

/* Value kinds of an attribute (the argument trace prints by them). */
constexpr int32_t MSDRV_CA_INT = 1;  /* a 32-bit integer */
constexpr int32_t MSDRV_CA_TEXT = 2; /* a text (UTF-16 through the W entries) */
constexpr int32_t MSDRV_CA_HWND = 3; /* a window handle, pointer-wide */

/* Driver-specific attributes. */
constexpr int32_t MSDRV_ATTR_INIFILE = 1001;
constexpr int32_t MSDRV_ATTR_LANGUAGE = 1002;
constexpr int32_t MSDRV_ATTR_CODESET = 1003;
constexpr int32_t MSDRV_ATTR_TRACE_OPTION = 1004;
constexpr int32_t MSDRV_ATTR_FILE_CACHE_OPTION = 1005;

/* One call of a core, handed to the attribute's handler. */
struct msdrv_connattr_call {
  msdrv_dbc* dbc;
  int32_t attr;
  void* value;        /* set: the application's value; get: its buffer */
  int32_t length;     /* set: the text's length (bytes, SQL_NTS); get: the buffer's length */
  int32_t raw_length; /* set: the length as the application gave it (bytes, also for W) */
  int32_t wide;
  int32_t odbc2;
  const char* text;   /* set: the value as UTF-8 text, NULL when the application gave none */
  SQLINTEGER* lenout; /* get */
};

typedef SQLRETURN (*msdrv_connattr_fn)(msdrv_connattr_call* call);

struct msdrv_connattr_row {
  int32_t id;
  const char* name;
  int32_t kind;
  msdrv_connattr_fn set;
  msdrv_connattr_fn get;
};

/* The table, sorted by id. */
const msdrv_connattr_row* connattr_table(int32_t* count);
/* An attribute's name, "UNKNOWN(ERROR)" for an id not in the table. */
const char* connattr_name(int32_t id);

/* flag is set to 0. With wide the text values come in UTF-16 (lengths in bytes). */
SQLRETURN msdrv_set_conattr(msdrv_dbc* dbc, int32_t attr, void* value, int32_t length, int32_t* flag, int32_t wide);
/* odbc2: the ODBC 2 form (the buffer counts as 32767 bytes). With wide the text attributes
 * are returned in UTF-16, their lengths in bytes. */
SQLRETURN msdrv_get_conattr(msdrv_dbc* dbc, int32_t odbc2, int32_t attr, void* value, int32_t buflen,
                            SQLINTEGER* lenout, int32_t wide);

/* Whether a statement of the connection waits for data at execution. */
[[nodiscard]] bool connattr_check_delayed_params(msdrv_dbc* dbc);

/* ---- the server requests attributes cause (connattr_requests.cpp) */

/* Sets the server's current catalog (request 13) with the autocommit mode; applies the
 * settings of the reply. SQL_SUCCESS, or SQL_ERROR with 08S01 or 3D000 posted. */
SQLRETURN connattr_set_catalog(msdrv_dbc* dbc, const char* name, int32_t autocommit);
/* Tells the server the trace level and file (request 27). */
SQLRETURN connattr_set_server_trace(msdrv_dbc* dbc, int32_t level, const char* file);
/* Applies the NUL-terminated KEY=VALUE strings of a reply's len bytes; an unterminated last
 * string is left alone (never read past the reply). Returns the lines applied. */
int32_t connattr_apply_reply_lines(msdrv_dbc* dbc, const uint8_t* lines, int32_t len);
/* The echo request: 1 when the connection answered, 0 otherwise (no diagnostic). */
int32_t msdrv_echo(msdrv_dbc* dbc, const char* text);

/* ---- filled in by the layers that own them: the codeset translation, and what is asked of
 * the connection's statements (handed in from above, lifecycle/stmt_options.cpp) */

/* Codeset translation: back to the identity, and set up from keys 5 and 33 (1, or 0 after
 * posting HY024 with the cause: the translation is then as it was). */
void connattr_translation_reset(msdrv_dbc* dbc);
int32_t connattr_translation_setup(msdrv_dbc* dbc);
/* What the connection layer asks of its statements, which the statement layer answers: the
 * layer above both hands it in at load (connattr_set_stmt_ops). known: 1 for an ODBC 2
 * statement option, which a connection passes on to its statements; set and get: of one
 * statement; close_cursor: SQLFreeStmt(SQL_CLOSE) of a statement the caller holds locked;
 * default_set and default_get: the options later statements start with, kept on the
 * connection. */
struct connattr_stmt_ops {
  int32_t (*known)(int32_t attr);
  SQLRETURN (*set)(msdrv_stmt* stmt, int32_t attr, void* value, int32_t length);
  SQLRETURN (*get)(msdrv_stmt* stmt, int32_t attr, void* value, int32_t buflen, SQLINTEGER* lenout);
  SQLRETURN (*close_cursor)(msdrv_stmt* stmt);
  SQLRETURN (*default_set)(msdrv_dbc* dbc, int32_t attr, void* value);
  int32_t (*default_get)(const msdrv_dbc* dbc, int32_t attr, SQLULEN* value);
};
void connattr_set_stmt_ops(const connattr_stmt_ops* ops);
/* Through the ops handed in; without them no option is a statement's and a cursor cannot
 * be closed (SQL_ERROR). */
int32_t connattr_stmt_attr_known(int32_t attr);
SQLRETURN connattr_stmt_attr_set(msdrv_stmt* stmt, int32_t attr, void* value, int32_t length);
SQLRETURN connattr_stmt_attr_get(msdrv_stmt* stmt, int32_t attr, void* value, int32_t buflen, SQLINTEGER* lenout);
SQLRETURN connattr_stmt_close_cursor(msdrv_stmt* stmt);
/* The options later statements start with: kept on the connection (SQL_SUCCESS for an
 * option that is not kept), and read back (1, or 0 for an option that is not kept). */
SQLRETURN connattr_stmt_attr_default(msdrv_dbc* dbc, int32_t attr, void* value);
int32_t connattr_stmt_attr_default_get(const msdrv_dbc* dbc, int32_t attr, SQLULEN* value);
