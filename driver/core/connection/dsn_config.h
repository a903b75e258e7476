/* The data source attribute set of a connection: 44 named keys with text values, filled from
 * defaults, an odbc.ini file or unixODBC's data source definitions, connection strings and
 * the server's settings; read by connect, the connection attributes and the setup. */
#pragma once

#include <stdint.h>

struct msdrv_dbc;
struct msdrv_stmt_defaults;

/* Key ids: the rows of the key table, sorted by name. */
enum msdrv_key : int32_t {
  MSDRV_KEY_CACHE_BTSIZE = 0,
  MSDRV_KEY_CACHE_FSIZE = 1,
  MSDRV_KEY_CACHE_SIZE = 2,
  MSDRV_KEY_CASESENSITIVE = 3,
  MSDRV_KEY_CLIENT = 4,
  MSDRV_KEY_CODESET = 5,
  MSDRV_KEY_CONNECT_TIMEOUT = 6,
  MSDRV_KEY_DATABASE = 7,
  MSDRV_KEY_DEFAULTHOME = 8,
  MSDRV_KEY_DEFAULTPWD = 9,
  MSDRV_KEY_DEFAULTUID = 10,
  MSDRV_KEY_DESCRIPTION = 11,
  MSDRV_KEY_DRIVER = 12,
  MSDRV_KEY_DRIVER_NAME = 13,
  MSDRV_KEY_DRIVER_VERSION = 14,
  MSDRV_KEY_DSN = 15,
  MSDRV_KEY_DSNSTR = 16,
  MSDRV_KEY_FILE_CACHE = 17,
  MSDRV_KEY_FILEDSN = 18,
  MSDRV_KEY_LANGUAGE = 19,
  MSDRV_KEY_LOGIN_TIMEOUT = 20,
  MSDRV_KEY_MAX_ROWS = 21,
  MSDRV_KEY_NETSERVERNAME = 22,
  MSDRV_KEY_ODBCLEVEL = 23,
  MSDRV_KEY_ODBCVERSION = 24,
  MSDRV_KEY_PACKET_SIZE = 25,
  MSDRV_KEY_PORT = 26,
  MSDRV_KEY_PWD = 27,
  MSDRV_KEY_QUERY_TIMEOUT = 28,
  MSDRV_KEY_QUOTED_IDENTIFIER = 29,
  MSDRV_KEY_SAVEFILE = 30,
  MSDRV_KEY_SAVEFILEDSN = 31,
  MSDRV_KEY_SERVER = 32,
  MSDRV_KEY_SERVER_CODESET = 33,
  MSDRV_KEY_SERVER_LANGUAGE = 34,
  MSDRV_KEY_SERVER_MSG_CODESET = 35,
  MSDRV_KEY_SERVER_MSG_LANGUAGE = 36,
  MSDRV_KEY_TRACEFILE = 37,
  MSDRV_KEY_TRACELEVEL = 38,
  MSDRV_KEY_TRACEOPT = 39,
  MSDRV_KEY_TRANSLATIONDLL = 40,
  MSDRV_KEY_TRANSLATIONNAME = 41,
  MSDRV_KEY_TRANSLATIONOPTION = 42,
  MSDRV_KEY_UID = 43,
  MSDRV_KEY_COUNT = 44,
};

/* Kinds of key: a number reads "0" when it has no value. */
constexpr int32_t MSDRV_KEYKIND_NUMBER = 1;
constexpr int32_t MSDRV_KEYKIND_TEXT = 2;

struct msdrv_key_row {
  const char* name; /* lower case */
  int32_t kind;
  const char* default_value; /* NULL: no value */
  /* 0 for the keys a server setting line may never set: file paths and credentials. */
  uint32_t server_may_set;
};

/* Flags of a connection keyword. */
constexpr uint32_t MSDRV_KW_SEND = 1u;  /* sent to the server in the connection information */
constexpr uint32_t MSDRV_KW_OUT0 = 2u;  /* output string of a connect without save file */
constexpr uint32_t MSDRV_KW_OUT1 = 4u;  /* output string of a connect with a save file */
constexpr uint32_t MSDRV_KW_WRITE = 8u; /* written to a data source entry by the setup */

struct msdrv_keyword_row {
  const char* keyword; /* upper case */
  const char* entry;   /* spelling in data source entries */
  int32_t key;
  uint32_t flags;
};

constexpr int32_t MSDRV_KEY_NAME_SIZE = 32;

struct msdrv_conn_attr {
  char name[MSDRV_KEY_NAME_SIZE];
  char* value;    /* heap copy, or NULL for none */
  uint32_t given; /* 1: from a definition, a connection string, the environment or the driver */
};

struct msdrv_conn_attrs {
  msdrv_conn_attr entries[MSDRV_KEY_COUNT];
  msdrv_stmt_defaults* mirror; /* the connection's copy of the statement defaults, or NULL */
  int32_t ini_long_line;       /* the first line over MSDRV_INI_LINE_MAX of the last odbc.ini read; 0 none */
  int32_t default_pwd_status;  /* why a sealed DefaultPwd read could not be opened (KVNKEY_*); 0 none */
};

/* Sizes the callers' buffers follow. */
constexpr int32_t MSDRV_OUTSTR_SIZE = 4096;     /* an output connection string */
constexpr int32_t MSDRV_OUTSTR_VALUE_MAX = 255; /* one value in it */
constexpr int32_t MSDRV_INI_LINE_MAX = 255;     /* one odbc.ini line, without its end */
constexpr int32_t MSDRV_DSN_VALUE_MAX = 511;    /* one value of an installer entry */
constexpr int32_t MSDRV_KV_KEY_MAX = 253;       /* a key looked for in a connection string */

/* ---- tables (dsn_keys.cpp) */
const msdrv_key_row* conn_attrs_key_table(int32_t* count);
const msdrv_keyword_row* conn_attrs_keyword_table(int32_t* count);
/* Rows flagged for a data source entry. */
int32_t conn_attrs_count_ini_keys(void);
/* A key's default as a number (the table's digits; 0 for a key without one): the one home
 * of the defaults the connect record and the setup start from. */
int32_t conn_attrs_default_number(int32_t key);
/* The key id of a name (any letter case), or -1. */
int32_t conn_attrs_find_key(const char* name);
/* The key id of the first len bytes of name (any letter case), or -1. */
int32_t conn_attrs_find_key_n(const char* name, int32_t len);
/* Splits the pair at pos: the key's length (before any blanks and the '='), and the value
 * with blanks, a trailing newline and one pair of matching quotes removed. 0 when pos holds
 * no '=' before the pair's end. */
int32_t conn_attrs_kv_extract(const char* pos, int32_t* key_len, const char** value, int32_t* value_len);

/* ---- the set (dsn_attrs.cpp) */
msdrv_conn_attrs* conn_attrs_create(void);
void conn_attrs_free(msdrv_conn_attrs* set);
void conn_attrs_set_defaults(msdrv_conn_attrs* set);
void conn_attrs_reset(msdrv_conn_attrs* set);
/* The stored value (NULL for none); NULL for a NULL set or an unknown key. */
const char* conn_attrs_get_value(const msdrv_conn_attrs* set, int32_t key);
int32_t conn_attrs_get(const msdrv_conn_attrs* set, int32_t key, char* buf, int32_t size);
int32_t conn_attrs_get_ex(const msdrv_conn_attrs* set, int32_t key, char* buf, int32_t size, uint32_t* given);
/* A number key as a whole decimal number; text that is not one reads as 0. */
int64_t conn_attrs_get_number(const msdrv_conn_attrs* set, int32_t key);
/* The same held at the nearest 32-bit value, never its low bits (4294967297 is no 1). */
int32_t conn_attrs_get_int32(const msdrv_conn_attrs* set, int32_t key);
uint32_t conn_attrs_given(const msdrv_conn_attrs* set, int32_t key);
int32_t conn_attrs_store(msdrv_conn_attrs* set, int32_t key, const char* value, uint32_t given);
/* conn_attrs_store of the first len bytes of value. */
int32_t conn_attrs_store_n(msdrv_conn_attrs* set, int32_t key, const char* value, int32_t len, uint32_t given);
int32_t conn_attrs_set(msdrv_conn_attrs* set, int32_t key, const char* value);
int32_t conn_attrs_set_named(msdrv_conn_attrs* set, const char* name, const char* value, uint32_t given);
int32_t conn_attrs_set_by_name(msdrv_conn_attrs* set, const char* name, const char* value);
/* A value read from a data source definition or a connection string (given): a DefaultPwd
 * in its protected form is opened first, and one that does not open stores nothing. */
int32_t conn_attrs_store_configured(msdrv_conn_attrs* set, int32_t key, const char* value);
/* Wipes and drops the password and the default password, keeping their given flags: once
 * the login is sent nothing needs them, and the connection keeps no clear copy. */
void conn_attrs_forget_passwords(msdrv_conn_attrs* set);
/* The connection's set, made with its defaults when it has none; NULL without memory. */
msdrv_conn_attrs* conn_attrs_of(msdrv_dbc* dbc);
/* One KEY=VALUE line of the server (given 0); 1 when a value was stored. */
int32_t conn_attrs_apply_line(void* handle, const char* line);

/* ---- connection strings (dsn_connstr.cpp) */
const char* conn_attrs_kv_get(const char* string, const char* key, char* buf, int32_t size);
int32_t conn_attrs_parse_connstr(msdrv_conn_attrs* set, const char* string);
/* mode 0: a connect without save file; 1: with one; 2: as 0 for the application's output
 * buffer. Modes 1 and 2 never carry the password. */
int32_t conn_attrs_build_output_string(msdrv_conn_attrs* set, int32_t mode);
int32_t conn_attrs_build_connect_info(const msdrv_conn_attrs* set, char* buf, int32_t size);
/* A file DSN of the set: "[ODBC]" and one KEYWORD=value line for each keyword of a save
 * file's output string but the password and the save file. The bytes written, or 0 when
 * it does not fit. */
int32_t conn_attrs_build_file_dsn(const msdrv_conn_attrs* set, char* buf, int32_t size);
/* A copy of a connection string for the trace log, with every password value masked. */
char* conn_attrs_mask_secrets(const char* string, char* buf, int32_t size);
constexpr const char MSDRV_SECRET_MASK[] = "********";

/* ---- data source definitions (dsn_ini.cpp, dsn_installer.cpp) */
/* The data source's section of the file at path into set: 1 when found. A line too long
 * to read is skipped; the first one's number is kept in set->ini_long_line. */
int32_t conn_attrs_read_ini(const char* path, const char* dsn, msdrv_conn_attrs* set);
/* unixODBC's data sources: the user's definition, else the machine's, never merged. */
int32_t conn_attrs_read_installer(const char* dsn, msdrv_conn_attrs* set);
/* The file first; the installer's definitions when the file has no section for dsn. */
int32_t conn_attrs_load_dsn(const char* ini_path, const char* dsn, msdrv_conn_attrs* set);
/* Fills the connection's odbc.ini path once (MSODBCINIFILE through cfgfile_locate, else
 * "odbc.ini" of the working directory when it is a regular file owned by the user and
 * writable by nobody else; else none, and *refused, when given, is set for an odbc.ini
 * that was there but not trusted); 0 only when the existence of a path already set cannot
 * be determined. The error stack is left as it was. */
int32_t conn_attrs_locate_odbc_ini(msdrv_dbc* dbc, int32_t* refused = nullptr);
