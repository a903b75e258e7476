/* The driver-connect prompt: the setup template (107) with its own procedure, editing a
 * working copy of the connect record that OK hands back whole and Cancel drops. Plugged into
 * driver-connect with the login dialog; both show only when a presenter is installed. */
#include <stdlib.h>
#include <string.h>

#include "dconn.h"
#include "dlg.h"
#include "driverconnect.h"
#include "kvn/msfmt.h"
#include "kvn/msos.h"
#include "kvn/mssp.h"

namespace {

// The state is allocated per run by show_connect_dialog and reached through dlg->user_data. The
// caller's record is written only on OK.
struct prompt_state {
  msdrv_connect_rec* caller;
  msdrv_connect_rec work;
  // collapsed_h is mapped from dialog units to pixels in init_dialog. full_h is the created
  // dialog's height.
  int32_t collapsed_h; /* pixels */
  int32_t full_h;
  int32_t expanded;
  int32_t level_was_empty;
};

prompt_state* state_of(kvndlg_dialog* dlg) { return reinterpret_cast<prompt_state*>(dlg->user_data); }

// The text is cut to size-1 bytes, then backs up over UTF-8 continuation bytes so no character is
// split. For size 4 and "abé" (a b C3 A9), n goes from 3 to 2 and "ab" is kept.
void put_cut(char* dst, size_t size, const char* src) {
  size_t n = strnlen(src, size - 1);
  if (src[n])
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0u) == 0x80u) n--;
  memmove(dst, src, n);
  dst[n] = 0;
}

// The value is shown in whole KB, truncated, so 1536 bytes appears as "1".
void show_kb(kvndlg_dialog* dlg, int32_t id, int32_t bytes) {
  char text[24];
  msfmt_buffer(text, sizeof text, "%d", static_cast<int32_t>(bytes / 1024));
  kvndlg_set_text(dlg, id, text);
}

/* A field's whole unsigned number times 1024 into *out; text that is not one, or a size
 * beyond the field, keeps the value. */
void read_kb(kvndlg_dialog* dlg, int32_t id, int32_t* out) {
  uint64_t bytes = 0;
  // The limit keeps the byte count within int32_t.
  if (dlg_read_kb(dlg, id, 0x7FFFFFFFull, &bytes)) *out = static_cast<int32_t>(bytes);
}

// Description and password may be blank; these five fields may not.
bool required_filled(kvndlg_dialog* dlg) {
  for (int32_t id : {ID_DATABASE, ID_DSN, ID_UID, ID_SERVER, ID_PORT})
    if (!dlg_non_blank(kvndlg_text(dlg, id))) return false;
  return true;
}

void set_expanded(kvndlg_dialog* dlg, prompt_state* st, int32_t on) {
  st->expanded = on;
  // String 4 labels the button while expanded and string 3 while collapsed.
  kvndlg_set_text(dlg, ID_ADVANCED, dlg_string(on ? 4 : 3));
  for (int32_t id : {ID_CACHE_SIZE, ID_BTREE_SIZE, ID_FILE_CACHE, ID_SELECT}) kvndlg_enable(dlg, id, on);
  dlg_trace_controls(dlg, on, &st->level_was_empty);
  // Login and password stay enabled in both states.
  kvndlg_enable(dlg, ID_UID, 1);
  kvndlg_enable(dlg, ID_PWD, 1);
  kvndlg_move(dlg, dlg->rect.x, dlg->rect.y, dlg->rect.w, on ? st->full_h : st->collapsed_h);
}

void init_dialog(kvndlg_dialog* dlg, prompt_state* st) {
  // Editing a copy means Cancel leaves the caller's record untouched.
  st->work = *st->caller;
  msdrv_connect_rec& w = st->work;
  st->full_h = dlg->rect.h;
  // The collapsed height is in dialog units and is converted to pixels here; the zero width is not
  // used.
  kvndlg_rect r = {0, 0, 0, dlg_collapsed_height(dlg->tpl)};
  kvndlg_map_rect(&r);
  st->collapsed_h = r.h;
  st->expanded = 0;
  kvndlg_move(dlg, dlg->rect.x, dlg->rect.y, dlg->rect.w, st->collapsed_h);

  for (int32_t id : {ID_CACHE_SIZE, ID_BTREE_SIZE, ID_FILE_CACHE, ID_SELECT}) kvndlg_enable(dlg, id, 0);
  st->level_was_empty = 0;
  // This runs before the fields are filled, while the trace file edit is still empty. The flag is
  // set again from the record below.
  dlg_trace_controls(dlg, 0, &st->level_was_empty);
  center_window(dlg);
  kvndlg_enable(dlg, ID_SERVER, 1);
  kvndlg_enable(dlg, ID_PORT, 1);

  kvndlg_set_text(dlg, ID_DSN, w.dsn);
  kvndlg_set_text(dlg, ID_DESCRIPTION, w.description);
  kvndlg_set_text(dlg, ID_SERVER, w.server);
  kvndlg_set_text(dlg, ID_PORT, w.port);
  kvndlg_set_text(dlg, ID_DATABASE, w.database);
  if (!w.login[0]) {
    uint32_t size = sizeof w.login;
    // An empty login is filled with the OS user name, or left empty if that fails.
    if (!msos_getusername(w.login, &size)) w.login[0] = 0;
  }
  kvndlg_set_text(dlg, ID_UID, w.login);
  kvndlg_set_text(dlg, ID_PWD, w.password);
  kvndlg_list_reset(dlg, ID_TRACE_LEVEL);
  // List index equals trace level, so levels outside 0..3 are reset to 0 before being selected.
  for (const char* level : {"0", "1", "2", "3"}) kvndlg_list_add(dlg, ID_TRACE_LEVEL, level);
  if (w.trace_level < 0 || w.trace_level > 3) w.trace_level = 0;
  kvndlg_list_select(dlg, ID_TRACE_LEVEL, w.trace_level);
  kvndlg_set_text(dlg, ID_TRACE_FILE, w.trace_file);
  st->level_was_empty = w.trace_file[0] ? 0 : 1;
  kvndlg_set_text(dlg, ID_TRANSLATION_NAME, w.translation_name);
  kvndlg_set_text(dlg, ID_TRANSLATION_OPTION, w.translation_option);
  show_kb(dlg, ID_FILE_CACHE, w.file_cache_size);
  show_kb(dlg, ID_CACHE_SIZE, w.cache_size);
  show_kb(dlg, ID_BTREE_SIZE, w.btree_cache_size);

  // These texts replace the setup template's captions in English whatever dlg_language returns.
  kvndlg_set_caption(dlg, "Korvane ODBC Driver Connect");
  kvndlg_set_text(dlg, ID_UID_LABEL, "Login");
  kvndlg_set_text(dlg, ID_PWD_LABEL, "Password");
  kvndlg_set_text(dlg, ID_AUTH_GROUP, "Connection Authorization");
  // The data source name is shown but cannot be edited, and Test is not offered.
  kvndlg_enable(dlg, ID_DSN, 0);
  kvndlg_enable(dlg, ID_TEST, 0);
  /* OK is offered only for a record that can connect. */
  kvndlg_enable(dlg, KVNDLG_IDOK, required_filled(dlg));
}

// Each edit is copied back with UTF-8-safe cutting, then the whole working copy replaces the
// caller's record.
void take_ok(kvndlg_dialog* dlg, prompt_state* st) {
  msdrv_connect_rec& w = st->work;
  put_cut(w.dsn, sizeof w.dsn, kvndlg_text(dlg, ID_DSN));
  put_cut(w.description, sizeof w.description, kvndlg_text(dlg, ID_DESCRIPTION));
  put_cut(w.server, sizeof w.server, kvndlg_text(dlg, ID_SERVER));
  put_cut(w.port, sizeof w.port, kvndlg_text(dlg, ID_PORT));
  put_cut(w.database, sizeof w.database, kvndlg_text(dlg, ID_DATABASE));
  put_cut(w.login, sizeof w.login, kvndlg_text(dlg, ID_UID));
  put_cut(w.password, sizeof w.password, kvndlg_text(dlg, ID_PWD));
  put_cut(w.trace_file, sizeof w.trace_file, kvndlg_text(dlg, ID_TRACE_FILE));
  const int32_t level = kvndlg_list_selected(dlg, ID_TRACE_LEVEL);
  // No selection (a negative index) counts as level 0.
  w.trace_level = level < 0 ? 0 : level;
  put_cut(w.translation_name, sizeof w.translation_name, kvndlg_text(dlg, ID_TRANSLATION_NAME));
  put_cut(w.translation_option, sizeof w.translation_option, kvndlg_text(dlg, ID_TRANSLATION_OPTION));
  /* The prompt offers no ODBC version or level: the record's defaults. */
  msdrv_connect_rec defaults;
  init_connect_record(&defaults);
  w.odbc_major = defaults.odbc_major;
  w.odbc_minor = defaults.odbc_minor;
  w.odbc_level = defaults.odbc_level;
  // Sizes that are not valid numbers keep the working copy's value, which came from the caller.
  read_kb(dlg, ID_FILE_CACHE, &w.file_cache_size);
  read_kb(dlg, ID_CACHE_SIZE, &w.cache_size);
  read_kb(dlg, ID_BTREE_SIZE, &w.btree_cache_size);
  *st->caller = w;
}

// A returned path of at least two characters counts as a choice. Anything else clears the name,
// option and stored translator path.
void choose_translator(kvndlg_dialog* dlg, prompt_state* st) {
  char name[128], path[1024];
  uint32_t option = 0;
  if (!kvndlg_choose_translator(dlg, name, sizeof name, path, sizeof path, &option)) return;
  if (strlen(path) >= 2) {
    kvndlg_set_text(dlg, ID_TRANSLATION_NAME, name);
    // The translator path has no edit; it lives only in the working copy until OK.
    put_cut(st->work.translation_dll, sizeof st->work.translation_dll, path);
    char text[16];
    msfmt_buffer(text, sizeof text, "%u", option);
    kvndlg_set_text(dlg, ID_TRANSLATION_OPTION, text);
  } else {
    kvndlg_set_text(dlg, ID_TRANSLATION_NAME, "");
    kvndlg_set_text(dlg, ID_TRANSLATION_OPTION, "");
    st->work.translation_dll[0] = 0;
  }
}

intptr_t prompt_proc(kvndlg_dialog* dlg, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  if (msg == KVNDLG_WM_INITDIALOG) {
    // The state pointer must be stored before init_dialog, which reads it through state_of.
    dlg->user_data = lparam;
    init_dialog(dlg, state_of(dlg));
    return 1;
  }
  if (msg != KVNDLG_WM_COMMAND) return 0;
  prompt_state* st = state_of(dlg);
  const int32_t id = KVNDLG_LOWORD(wparam);
  const uint32_t code = KVNDLG_HIWORD(wparam);
  switch (id) {
    case ID_SERVER:
    case ID_PORT:
    case ID_DSN:
    case ID_DATABASE:
    case ID_UID:
      // Only edit changes re-check OK; other notifications from these controls are still reported
      // handled.
      if (code == KVNDLG_EN_CHANGE) kvndlg_enable(dlg, KVNDLG_IDOK, required_filled(dlg));
      return 1;
    case ID_TRACE_FILE:
      if (code == KVNDLG_EN_CHANGE) dlg_trace_controls(dlg, 1, &st->level_was_empty);
      return 1;
    case ID_ADVANCED:
      set_expanded(dlg, st, !st->expanded);
      return 1;
    case ID_SELECT:
      choose_translator(dlg, st);
      return 1;
    case ID_BROWSE: {
      char name[1024];
      kvndlg_get_text(dlg, ID_TRACE_FILE, name, sizeof name);
      if (browse_trace_file(dlg, nullptr, name, sizeof name)) {
        kvndlg_set_text(dlg, ID_TRACE_FILE, name);
        dlg_trace_controls(dlg, 1, &st->level_was_empty);
      }
      return 1;
    }
    case ID_PURGE:
      // Purge uses the edit's current text, so the file named need not have been confirmed with
      // OK.
      put_cut(st->work.trace_file, sizeof st->work.trace_file, kvndlg_text(dlg, ID_TRACE_FILE));
      if (st->work.trace_file[0]) purge_trace_file(dlg, nullptr, st->work.trace_file);
      return 1;
    case KVNDLG_IDCANCEL:
      kvndlg_end(dlg, KVNDLG_IDCANCEL);
      return 1;
    case KVNDLG_IDOK:
      // take_ok runs before the dialog ends, so the caller is updated only on OK.
      take_ok(dlg, st);
      kvndlg_end(dlg, KVNDLG_IDOK);
      return 1;
    default:
      return 0;
  }
}

int32_t dialogs_available(void) {
  const kvndlg_presenter* p = kvndlg_get_presenter();
  // Dialogs count as available only when a presenter with a present function is installed.
  return p && p->present ? 1 : 0;
}

const msdrv_connect_dialogs kConnectDialogs = {show_connect_dialog, login_dialog_show, dialogs_available};

// Registration runs at library load, before driver-connect can ask for the dialogs.
__attribute__((constructor)) void register_at_load() { dlg_register_connect_dialogs(); }

}  // namespace

// This returns -1 for a null record or a failed allocation, otherwise the dialog's end code.
int32_t show_connect_dialog(void* parent, msdrv_connect_rec* rec) {
  if (!rec) return -1;
  prompt_state* st = static_cast<prompt_state*>(mssp_get(sizeof(prompt_state)));
  if (!st) return -1;
  memset(st, 0, sizeof *st);
  st->caller = rec;
  const intptr_t r = kvndlg_run(dlg_template(DLG_SETUP), parent, prompt_proc, reinterpret_cast<intptr_t>(st));
  /* The working copy held the password. */
  volatile unsigned char* v = reinterpret_cast<volatile unsigned char*>(st);
  // Writing through volatile keeps the zeroing from being dropped as a dead store before the
  // memory is freed.
  for (size_t i = 0; i < sizeof *st; i++) v[i] = 0;
  mssp_free(st);
  return static_cast<int32_t>(r);
}

void dlg_register_connect_dialogs(void) { msdrv_set_connect_dialogs(&kConnectDialogs); }
