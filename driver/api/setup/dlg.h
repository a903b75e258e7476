/* The driver's dialogs on the in-memory dialog host: resources (templates and strings in
 * English and Japanese), the login, yes/no/all, trace-file and driver-connect prompt dialogs,
 * and the data source setup dialog. Used by driver-connect and the setup exports. */
#pragma once

#include <stdint.h>

#include <initializer_list>

#include "dialog_host.h"

struct msdrv_connect_rec;
struct msdrv_conn_attrs;

/* Control ids shared by the setup dialog and the driver-connect prompt. */
enum dlg_id : int32_t {
  DLG_LOGIN = 101,
  DLG_SETUP = 107,
  DLG_YESNOALL = 108,
  ID_SERVER = 1000,
  ID_PORT = 1001,
  ID_LOGIN_NAME = 1003,
  ID_LOGIN_PASSWORD = 1004,
  ID_LOGIN_LABEL = 1006,
  ID_PASSWORD_LABEL = 1007,
  ID_TEST = 1009,
  ID_YNA_TEXT = 1010,
  ID_ALL = 1011,
  ID_YNA_ICON = 1012,
  ID_ADVANCED = 1022,
  ID_DSN = 1026,
  ID_DESCRIPTION = 1027,
  ID_DATABASE = 1030,
  ID_UID = 1032,
  ID_PWD = 1033,
  ID_TRANSLATION_NAME = 1035,
  ID_TRANSLATION_OPTION = 1036,
  ID_SELECT = 1037,
  ID_HIDDEN_1038 = 1038,
  ID_TRACE_FILE = 1040,
  ID_AUTH_GROUP = 1041,
  ID_DSN_LABEL = 1042,
  ID_TRACE_GROUP = 1043,
  ID_UID_LABEL = 1044,
  ID_PWD_LABEL = 1045,
  ID_DATABASE_LABEL = 1046,
  ID_DATABASE_BUTTON = 1047,
  ID_BROWSE = 1067,
  ID_CACHE_SIZE = 1074,
  ID_BTREE_SIZE = 1075,
  ID_FILE_CACHE = 1076,
  ID_TRACE_LEVEL = 1078,
  ID_PURGE = 1079,
};

/* ---- resources (dlg_resources.cpp) */
constexpr int32_t DLG_LANG_ENGLISH = 1033;
constexpr int32_t DLG_LANG_JAPANESE = 1041;
/* The user's language as the locale variables name it: Japanese for "ja...", else English. */
int32_t dlg_language(void);
/* A dialog template of the user's language (English when there is none); NULL unknown. */
const kvndlg_template* dlg_template(int32_t resource);
const kvndlg_template* dlg_template_lang(int32_t resource, int32_t language);
/* A string of the string table, in the user's language; "" for an unknown id. */
const char* dlg_string(int32_t id);
const char* dlg_string_lang(int32_t id, int32_t language);

/* ---- shared routines (dlg_common.cpp) */
/* Centres a dialog over its owner's client area, kept on the desktop. */
void center_window(kvndlg_dialog* dlg);
/* A string-table text formatted with one or more texts (the runtime's formatter, at most
 * 1023 bytes) shown in a message box; the button pressed, 0 when not shown. */
int32_t dlg_message(void* owner, const char* caption, uint32_t flags, const char* fmt, ...);
/* Whether a text holds a character other than blank, tab and newline. */
bool dlg_non_blank(const char* text);
/* A cache-size field: a whole unsigned number of KB (blanks around it) as bytes into *bytes,
 * at most max_bytes; false, *bytes untouched, for any other text. */
bool dlg_read_kb(kvndlg_dialog* dlg, int32_t id, uint64_t max_bytes, uint64_t* bytes);
/* The Yes/No/All layout for a text, in dialog units. */
struct dlg_yna_layout {
  kvndlg_rect dialog;
  kvndlg_rect text;
  kvndlg_rect yes, no, all, cancel;
};
dlg_yna_layout dlg_yes_no_all_layout(const char* text);
/* The collapsed height of the setup template: its height less the distance from the Tracing
 * group's bottom to the dialog's bottom (dialog units). */
int32_t dlg_collapsed_height(const kvndlg_template* tpl);

/* ---- dialogs */
int32_t login_dialog_show(void* parent, char* login, int32_t login_size, char* password, int32_t password_size);
int32_t ask_yes_no_all(void* window, const char* text, const char* caption);
int32_t purge_trace_file(void* window, void* instance, const char* path);
int32_t browse_trace_file(void* window, void* instance, char* buffer, int32_t size);
int32_t show_connect_dialog(void* parent, msdrv_connect_rec* rec);
/* The trace controls of dialog 107 (Purge, Level) by the Trace File text; the level-was-empty
 * flag is the caller's. */
void dlg_trace_controls(kvndlg_dialog* dlg, int32_t enable, int32_t* level_was_empty);
/* Plugs the login and prompt dialogs into driver-connect (they show only with a presenter). */
void dlg_register_connect_dialogs(void);

/* ---- the data source setup (configdsn.cpp, dlg_setup.cpp) */
constexpr char SETUP_TEST_DSN[] = "__Korvane_testing_dsn__";
constexpr int32_t SETUP_KEY_COUNT = 44; /* the keys of the attribute set */

/* One ConfigDSN call's context. */
struct setup_context {
  void* parent;
  char dsn[256];
  char driver[1024];
  uint32_t dsn_given;
  uint32_t adding;
  uint32_t default_dsn;
};

/* The setup's process-wide state: one ConfigDSN at a time. */
struct setup_state {
  msdrv_conn_attrs* attrs;
  uint8_t named[SETUP_KEY_COUNT]; /* keys the attribute string named */
  int32_t permission;
  char module_path[1024];
  const char* error_title;
  char translator_path[512];
  char old_dsn[256]; /* the name the dialog opened with, to remove after a rename */
  /* A stored DefaultPwd that could not be opened here (another user's key, a refused key
   * file): written back unchanged while no new password is given, never lost. */
  char kept_sealed[512];
  int32_t collapsed_h, full_h, width;
  int32_t expanded;
  int32_t level_was_empty;
};
setup_state* setup_globals(void);
/* Writes the context's data source from the attribute set in place of its entry, as one
 * commit of odbc.ini; with a window every value, else the non-empty ones. A failure leaves
 * the file as it was (its reason shown when show_errors). */
int32_t setup_write_dsn(void* window, setup_context* ctx, int32_t show_errors);
/* Removes a data source's entry if there is one (a clean-up: a failure is not reported). */
void setup_remove_dsn(const char* dsn);
/* A stored value of the data source (DefaultPwd opened from its protected form) into buf;
 * dflt when there is none. */
void setup_read_stored(const char* dsn, const char* entry, const char* dflt, char* buf, int32_t size);
void setup_connection_test(kvndlg_dialog* dlg, setup_context* ctx, const char* login, const char* password);
intptr_t setup_dialog_proc(kvndlg_dialog* dlg, uint32_t msg, uintptr_t wparam, intptr_t lparam);
