/* Driver-connect: the connect record that SQLDriverConnect fills from a connection string and
 * a data source (and that a prompt dialog edits), its core, and the hooks through which a
 * dialog module offers its prompts. Called by the entries with the connection locked. */
#pragma once

#include "dsn_config.h"
#include "records.h"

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

/* Results of a dialog: the user cancelled, or it could not be shown (0 and -1); anything
 * else is OK. */
constexpr int32_t MSDRV_DIALOG_CANCELLED = 2;

/* The prompts a dialog module offers. Without them (none registered, or a NULL member) no
 * dialog can be shown, and a connect that needs one fails with IM008. */
struct msdrv_connect_dialogs {
  int32_t (*connect_dialog)(void* window, msdrv_connect_rec* rec);
  int32_t (*login_dialog)(void* window, char* login, int32_t login_size, char* password, int32_t password_size);
  /* NULL, or whether the dialogs can be shown now (a module that shows them only with a
   * presenter counts as none without one). */
  int32_t (*available)(void);
};
/* Registers the prompts (NULL: none); process-wide. */
void msdrv_set_connect_dialogs(const msdrv_connect_dialogs* dialogs);

void init_connect_record(msdrv_connect_rec* rec);

/* SQLDriverConnect's core. out_size and *out_len in bytes. */
SQLRETURN msdrv_driverconnect(msdrv_dbc* dbc, void* window, const char* in, int32_t in_len, char* out, int32_t out_size,
                              int32_t* out_len, int32_t completion);

/* Copies an output connection string into the application's buffer (truncation 01004, a
 * negative size HY090, both as warnings); *out_len the whole length. */
SQLRETURN msdrv_return_connstr(msdrv_dbc* dbc, const char* text, char* out, int32_t out_size, int32_t* out_len);

/* SQLBrowseConnect's core (browseconnect.cpp). The attribute set carries the dialogue from
 * call to call; SQLDisconnect ends it. */
SQLRETURN msdrv_browseconnect(msdrv_dbc* dbc, const char* in, int32_t in_len, char* out, int32_t out_size,
                              int32_t* out_len);
/* Ends a browse-connect dialogue: its attributes forgotten, its message client ended. */
void msdrv_end_browse(msdrv_dbc* dbc);

/* ---- shared by driver-connect and browse-connect */
struct msdrv_conn_attrs;
void dconn_start_message_client(msdrv_dbc* dbc, const char* language);
void dconn_end_message_client(msdrv_dbc* dbc);
/* Puts the keys a connection string or a data source fills back to their defaults. */
void dconn_forget_source(msdrv_conn_attrs* set);
/* A key's value into a record field; false (field empty) when it does not fit. */
bool dconn_take_field(const msdrv_conn_attrs* set, int32_t key, char* field, size_t size);
void dconn_store_number(msdrv_conn_attrs* set, int32_t key, int32_t v);
/* The record into the set, as a save file or a prompt's result records it. */
void dconn_store_record(msdrv_conn_attrs* set, const msdrv_connect_rec* rec);
/* The record from the set; false when a value that reaches the server does not fit. */
bool dconn_fill_record(msdrv_dbc* dbc, msdrv_connect_rec* rec);
/* Clears the record's passwords when a connect call ends, whichever way it ends. */
struct dconn_record_wipe {
  msdrv_connect_rec* rec;
  ~dconn_record_wipe();
};
/* The language and code set the application set before connecting: read by dconn_open_call
 * before the connection string and the data source are, stored back over the data source's. */
struct dconn_app_locale {
  char language[MSDRV_OUTSTR_VALUE_MAX + 1];
  char codeset[MSDRV_OUTSTR_VALUE_MAX + 1];
  uint32_t language_given;
  uint32_t codeset_given;
};
/* The opening both connect forms share: the record set to its defaults, a connected
 * connection refused (08002, nothing changes), the attribute set found (HY001 without
 * memory), the application's locale read and the message client started in its language.
 * False after posting the refusal on the connection. */
bool dconn_open_call(msdrv_dbc* dbc, msdrv_conn_attrs** set, dconn_app_locale* loc, msdrv_connect_rec* rec);
void dconn_store_app_locale(msdrv_conn_attrs* set, const dconn_app_locale* loc);
/* SAVEFILE, or SAVEFILEDSN over it, taken into the record's save file. */
void dconn_take_save_file(msdrv_dbc* dbc, const msdrv_conn_attrs* set, msdrv_connect_rec* rec);
/* Whether the attribute set names the trace (TraceFile or TraceLevel given by the string,
 * the data source or the environment): only then does a connect change it. */
bool dconn_trace_named(const msdrv_conn_attrs* set);
/* The connect driver-connect and browse-connect end in once the record is complete:
 * connect_finish with the record (browse keeps its own server, port and database keys).
 * warned: a warning is already posted. SQL_ERROR after posting, nothing connected; else
 * SQL_SUCCESS or SQL_SUCCESS_WITH_INFO. */
SQLRETURN dconn_connect(msdrv_dbc* dbc, const msdrv_connect_rec* rec, bool browse, bool trace_named, bool warned);
/* A terminated heap copy of a connection string (*size bytes, for wiping); NULL without
 * memory. */
char* dconn_copy_connstr(const char* in, int32_t in_len, int64_t* size);
