/* The in-memory dialog host: modal dialogs built from templates (controls with ids, texts
 * and states), driven by dialog procedures with window messages, shown through a presenter
 * that tests script. Used by the driver's login, prompt, setup and message dialogs. Without a
 * presenter nothing can be shown: kvndlg_run gives -1 and a message box 0. Plain C, no heap
 * beyond malloc of one dialog record; not reentrant across threads while a dialog is open. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

#define KVNDLG_API __attribute__((visibility("default")))

/* Messages and notification codes, in the shapes window procedures know. */
#define KVNDLG_WM_INITDIALOG 0x0110u
#define KVNDLG_WM_COMMAND 0x0111u
#define KVNDLG_BN_CLICKED 0u
#define KVNDLG_CBN_SELCHANGE 1u
#define KVNDLG_EN_CHANGE 0x0300u
#define KVNDLG_MAKEWPARAM(id, code) ((uintptr_t)(((uint32_t)(code) << 16) | ((uint32_t)(id)&0xFFFFu)))
#define KVNDLG_LOWORD(w) ((int32_t)((uintptr_t)(w)&0xFFFFu))
#define KVNDLG_HIWORD(w) ((uint32_t)(((uintptr_t)(w) >> 16) & 0xFFFFu))

/* End codes and button ids. */
#define KVNDLG_IDOK 1
#define KVNDLG_IDCANCEL 2
#define KVNDLG_IDYES 6
#define KVNDLG_IDNO 7

/* Message box flags (the button set and the icon). */
#define KVNDLG_MB_OK 0x0u
#define KVNDLG_MB_YESNOCANCEL 0x3u
#define KVNDLG_MB_ICONERROR 0x10u
#define KVNDLG_MB_ICONQUESTION 0x20u
#define KVNDLG_MB_ICONEXCLAMATION 0x30u
#define KVNDLG_MB_ICONINFORMATION 0x40u
#define KVNDLG_MB_TOPMOST 0x40000u

/* Control kinds. */
#define KVNDLG_LABEL 1
#define KVNDLG_EDIT 2
#define KVNDLG_BUTTON 3
#define KVNDLG_GROUP 4
#define KVNDLG_LIST 5 /* drop-down list */
#define KVNDLG_ICON 6

/* Control styles. */
#define KVNDLG_S_HIDDEN 0x1u
#define KVNDLG_S_DISABLED 0x2u
#define KVNDLG_S_PASSWORD 0x4u
#define KVNDLG_S_DEFAULT 0x8u
#define KVNDLG_S_RIGHT 0x10u

#define KVNDLG_TEXT_MAX 2048 /* a control's text, the NUL included */
#define KVNDLG_MAX_CONTROLS 48
#define KVNDLG_LIST_MAX 8
#define KVNDLG_LIST_ITEM 16

/* Pixels per 4 horizontal and per 8 vertical dialog units (the font's base units). */
#define KVNDLG_BASE_X 6
#define KVNDLG_BASE_Y 13

typedef struct kvndlg_rect {
  int32_t x, y, w, h;
} kvndlg_rect;

/* One control of a template; positions in dialog units. */
typedef struct kvndlg_item {
  int32_t id;
  int32_t kind;
  const char* text;
  int16_t x, y, w, h;
  uint32_t style;
} kvndlg_item;

typedef struct kvndlg_template {
  int32_t resource;
  int32_t language; /* 1033 English, 1041 Japanese */
  int32_t extended;
  const char* caption;
  const char* font;
  int32_t font_size;
  int16_t w, h;
  const kvndlg_item* items;
  int32_t count;
} kvndlg_template;

typedef struct kvndlg_control {
  int32_t id;
  int32_t kind;
  uint32_t style;
  int32_t enabled;
  int32_t visible;
  kvndlg_rect rect; /* pixels, relative to the dialog */
  int32_t limit;    /* most characters a user may type; 0 none */
  char text[KVNDLG_TEXT_MAX];
  char items[KVNDLG_LIST_MAX][KVNDLG_LIST_ITEM];
  int32_t item_count;
  int32_t selected; /* -1 none */
} kvndlg_control;

typedef struct kvndlg_dialog kvndlg_dialog;
typedef intptr_t (*kvndlg_proc)(kvndlg_dialog* dlg, uint32_t msg, uintptr_t wparam, intptr_t lparam);

struct kvndlg_dialog {
  const kvndlg_template* tpl;
  kvndlg_dialog* parent; /* NULL when the owner is not a dialog of this host */
  kvndlg_proc proc;
  char caption[256];
  kvndlg_rect rect; /* pixels, screen coordinates */
  intptr_t user_data;
  int32_t ended;
  intptr_t end_code;
  int32_t focus; /* control id, 0 none */
  int32_t count;
  kvndlg_control controls[KVNDLG_MAX_CONTROLS];
};

/* What shows dialogs and message boxes. present drives the open dialog with kvndlg_type,
 * kvndlg_choose and kvndlg_click; when it returns with the dialog still open the host closes
 * it as the window's close box does (IDCANCEL). message_box gives the button pressed (0: not
 * shown); save_file gives nonzero with the chosen full name in name; choose_translator
 * (the installer's translator chooser) gives nonzero with a name, a library path and an
 * option. A NULL member cannot be shown. */
typedef struct kvndlg_presenter {
  void* ctx;
  void (*present)(void* ctx, kvndlg_dialog* dlg);
  int32_t (*message_box)(void* ctx, const char* text, const char* caption, uint32_t flags);
  int32_t (*save_file)(void* ctx, const char* title, const char* folder, char* name, int32_t size);
  int32_t (*choose_translator)(void* ctx, char* name, int32_t name_size, char* path, int32_t path_size,
                               uint32_t* option);
} kvndlg_presenter;

/* Installs the presenter (NULL: none, headless); process-wide. */
KVNDLG_API void kvndlg_set_presenter(const kvndlg_presenter* presenter);
KVNDLG_API const kvndlg_presenter* kvndlg_get_presenter(void);

/* Runs a modal dialog: WM_INITDIALOG with param, then the presenter. The end code, or -1 when
 * it cannot be shown (no presenter, no memory, a template too large). parent is the owner
 * window (a host dialog or anything else). */
intptr_t kvndlg_run(const kvndlg_template* tpl, void* parent, kvndlg_proc proc, intptr_t param);
int32_t kvndlg_message_box(void* parent, const char* text, const char* caption, uint32_t flags);
int32_t kvndlg_save_file(void* parent, const char* title, const char* folder, char* name, int32_t size);
int32_t kvndlg_choose_translator(void* parent, char* name, int32_t name_size, char* path, int32_t path_size,
                                 uint32_t* option);

/* ---- for dialog procedures */
kvndlg_control* kvndlg_item_find(kvndlg_dialog* dlg, int32_t id);
/* The text into buf (cut to size, NUL ended); its length, 0 for an unknown id. */
int32_t kvndlg_get_text(kvndlg_dialog* dlg, int32_t id, char* buf, int32_t size);
/* Sets a text as the program does: no change notification. */
void kvndlg_set_text(kvndlg_dialog* dlg, int32_t id, const char* text);
void kvndlg_set_limit(kvndlg_dialog* dlg, int32_t id, int32_t chars);
void kvndlg_enable(kvndlg_dialog* dlg, int32_t id, int32_t on);
void kvndlg_show(kvndlg_dialog* dlg, int32_t id, int32_t on);
int32_t kvndlg_is_enabled(kvndlg_dialog* dlg, int32_t id);
void kvndlg_list_reset(kvndlg_dialog* dlg, int32_t id);
void kvndlg_list_add(kvndlg_dialog* dlg, int32_t id, const char* text);
void kvndlg_list_select(kvndlg_dialog* dlg, int32_t id, int32_t index);
int32_t kvndlg_list_selected(kvndlg_dialog* dlg, int32_t id);
void kvndlg_set_caption(kvndlg_dialog* dlg, const char* caption);
void kvndlg_set_focus(kvndlg_dialog* dlg, int32_t id);
void kvndlg_end(kvndlg_dialog* dlg, intptr_t code);
/* Dialog units to pixels. */
void kvndlg_map_rect(kvndlg_rect* r);
/* Moves and sizes the dialog (pixels, screen) or a control (pixels, dialog). */
void kvndlg_move(kvndlg_dialog* dlg, int32_t x, int32_t y, int32_t w, int32_t h);
void kvndlg_move_item(kvndlg_dialog* dlg, int32_t id, int32_t x, int32_t y, int32_t w, int32_t h);
/* The owner's client area in screen pixels: a host dialog's rectangle, else the desktop. */
kvndlg_rect kvndlg_owner_rect(kvndlg_dialog* dlg);
kvndlg_rect kvndlg_desktop(void);
KVNDLG_API void kvndlg_set_desktop(int32_t w, int32_t h);

/* ---- for presenters: what a user can do. Each refuses (0) a control that is unknown,
 * hidden, disabled, outside the dialog's current height, or of the wrong kind. */
KVNDLG_API int32_t kvndlg_type(kvndlg_dialog* dlg, int32_t id, const char* text);
KVNDLG_API int32_t kvndlg_choose(kvndlg_dialog* dlg, int32_t id, int32_t index);
KVNDLG_API int32_t kvndlg_click(kvndlg_dialog* dlg, int32_t id);
KVNDLG_API int32_t kvndlg_reachable(kvndlg_dialog* dlg, int32_t id);
KVNDLG_API const char* kvndlg_text(kvndlg_dialog* dlg, int32_t id);

#ifdef __cplusplus
}
#endif
