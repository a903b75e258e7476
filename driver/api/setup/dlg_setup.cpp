/* The setup dialog's procedure (template 107, exported as ConfigDlgProc): fills the fields
 * from the attribute string or the stored data source, collapses and expands, and on OK or
 * Test puts the fields into the attribute set and writes the data source or tests it. */
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "dlg.h"
#include "dsn_config.h"
#include "kvn/msfmt.h"
#include "userkey.h"

namespace {

// Size of the buffer each field value is read into; `fill` writes into the caller's buffer, so
// `value` in `init_dialog` must be at least this long.
constexpr int32_t kField = 1024;

// Reads back the pointer that `init_dialog` stored in `user_data`, so it is meaningful only after
// `KVNDLG_WM_INITDIALOG` has been handled.
setup_context* ctx_of(kvndlg_dialog* dlg) { return reinterpret_cast<setup_context*>(dlg->user_data); }

// Data source name, database, server and port must each be non-blank; the result gates Test and
// OK, both at start and after each edit of these four fields.
bool required_filled(kvndlg_dialog* dlg) {
  for (int32_t id : {ID_DSN, ID_DATABASE, ID_SERVER, ID_PORT})
    if (!dlg_non_blank(kvndlg_text(dlg, id))) return false;
  return true;
}

/* A field's value: from the attributes when they named the key, else the stored entry; then
 * into the set. */
void fill(kvndlg_dialog* dlg, setup_context* ctx, int32_t id, int32_t key, const char* entry, const char* dflt,
          char* value) {
  setup_state* st = setup_globals();
  // `named[key]` tells whether the attribute string gave this key. Either way the chosen value
  // goes back into the set, so the set matches what the dialog shows.
  if (st->named[key])
    conn_attrs_get(st->attrs, key, value, kField);
  else
    setup_read_stored(ctx->dsn, entry, dflt, value, kField);
  conn_attrs_store(st->attrs, key, value, 1);
  // An id of 0 only stores the value and leaves it in `value`, for callers that adjust it before
  // showing it.
  if (id) kvndlg_set_text(dlg, id, value);
}

/* An entry not stored shows the key table's default. */
void show_kb(kvndlg_dialog* dlg, setup_context* ctx, int32_t id, int32_t key, const char* entry) {
  setup_state* st = setup_globals();
  char value[kField];
  // Unlike `fill`, this leaves the set unchanged; `store_kb` writes the bytes later.
  if (st->named[key])
    conn_attrs_get(st->attrs, key, value, sizeof value);
  else
    setup_read_stored(ctx->dsn, entry, conn_attrs_key_table(nullptr)[key].default_value, value, sizeof value);
  char text[24];
  // Bytes are shown as whole KB by integer division. For example, "1048576" shows 1024, "1500"
  // shows 1, and text with no leading digits shows 0.
  msfmt_buffer(text, sizeof text, "%lld", static_cast<long long>(strtoll(value, nullptr, 10) / 1024));
  kvndlg_set_text(dlg, id, text);
}

void init_dialog(kvndlg_dialog* dlg, setup_context* ctx) {
  setup_state* st = setup_globals();
  // Full height and width are taken before the move below shrinks the dialog, because
  // `set_expanded` restores to `full_h`.
  st->full_h = dlg->rect.h;
  st->width = dlg->rect.w;
  // The collapsed height comes from the template in dialog units and is mapped to the same units
  // as `rect`.
  kvndlg_rect r = {0, 0, 0, dlg_collapsed_height(dlg->tpl)};
  kvndlg_map_rect(&r);
  st->collapsed_h = r.h;
  st->expanded = 0;
  kvndlg_move(dlg, dlg->rect.x, dlg->rect.y, st->width, st->collapsed_h);
  // The flag is cleared before the trace controls are disabled, and set again below if the trace
  // level turns out to be empty.
  st->level_was_empty = 0;
  dlg_trace_controls(dlg, 0, &st->level_was_empty);
  // Every later command reaches the context through this pointer.
  dlg->user_data = reinterpret_cast<intptr_t>(ctx);
  center_window(dlg);
  kvndlg_enable(dlg, ID_SERVER, 1);
  kvndlg_enable(dlg, ID_PORT, 1);

  // When adding, `old_dsn` stays empty, so `press_ok` never removes an entry for a new data
  // source.
  msfmt_buffer(st->old_dsn, sizeof st->old_dsn, "%s", ctx->adding ? "" : ctx->dsn);
  kvndlg_set_text(dlg, ID_DSN, ctx->dsn);
  char value[kField];
  fill(dlg, ctx, ID_DESCRIPTION, MSDRV_KEY_DESCRIPTION, "DESCRIPTION", "", value);
  fill(dlg, ctx, ID_SERVER, MSDRV_KEY_SERVER, "SERVER", "", value);
  fill(dlg, ctx, 0, MSDRV_KEY_PORT, "PORT", dlg_string(20), value);
  // A port given as empty, whether stored or in the attributes, falls back to default string 20
  // and is stored again, so the set never keeps an empty port.
  if (!value[0]) {
    msfmt_buffer(value, sizeof value, "%s", dlg_string(20));
    conn_attrs_store(st->attrs, MSDRV_KEY_PORT, value, 1);
  }
  kvndlg_set_text(dlg, ID_PORT, value);
  fill(dlg, ctx, ID_DATABASE, MSDRV_KEY_DATABASE, "DATABASE", "", value);
  fill(dlg, ctx, ID_UID, MSDRV_KEY_DEFAULTUID, "DEFAULTUID", "", value);
  fill(dlg, ctx, ID_PWD, MSDRV_KEY_DEFAULTPWD, "DEFAULTPWD", "", value);
  // The password read by the previous `fill` is wiped before the buffer is reused.
  kvnkey_wipe(value, sizeof value);
  fill(dlg, ctx, 0, MSDRV_KEY_TRACELEVEL, "TRACELEVEL", "", value);
  int32_t level = 0;
  // With no trace level, level stays 0 and the flag records that. Text with no leading digits also
  // gives 0.
  if (!value[0]) {
    st->level_was_empty = 1;
  } else {
    level = static_cast<int32_t>(strtol(value, nullptr, 10));
  }
  /* The trace file is always the stored one. */
  setup_read_stored(ctx->dsn, "TRACEFILE", "", value, sizeof value);
  conn_attrs_store(st->attrs, MSDRV_KEY_TRACEFILE, value, 1);
  kvndlg_set_text(dlg, ID_TRACE_FILE, value);
  fill(dlg, ctx, ID_TRANSLATION_NAME, MSDRV_KEY_TRANSLATIONNAME, "TRANSLATIONNAME", "", value);
  fill(dlg, ctx, 0, MSDRV_KEY_TRANSLATIONDLL, "TRANSLATIONDLL", "", value);
  // No control shows the translator path, so it is kept in the state until `take_fields` stores
  // it.
  msfmt_buffer(st->translator_path, sizeof st->translator_path, "%s", value);
  fill(dlg, ctx, ID_TRANSLATION_OPTION, MSDRV_KEY_TRANSLATIONOPTION, "TranslationOption", "", value);
  show_kb(dlg, ctx, ID_FILE_CACHE, MSDRV_KEY_CACHE_FSIZE, "CACHE_FSIZE");
  show_kb(dlg, ctx, ID_CACHE_SIZE, MSDRV_KEY_CACHE_SIZE, "CACHE_SIZE");
  show_kb(dlg, ctx, ID_BTREE_SIZE, MSDRV_KEY_CACHE_BTSIZE, "CACHE_BTSIZE");
  kvndlg_show(dlg, ID_DATABASE_BUTTON, 0);
  kvndlg_show(dlg, ID_DATABASE_LABEL, 1);

  // The default data source's name cannot be edited; any other name is limited to 255 characters.
  if (ctx->default_dsn) {
    kvndlg_enable(dlg, ID_DSN, 0);
    kvndlg_enable(dlg, ID_DSN_LABEL, 0);
  } else {
    kvndlg_set_limit(dlg, ID_DSN, 255);
  }
  kvndlg_list_reset(dlg, ID_TRACE_LEVEL);
  for (const char* l : {"0", "1", "2", "3"}) kvndlg_list_add(dlg, ID_TRACE_LEVEL, l);
  // Levels outside 0 to 3 select the first item. For example, a stored "7" selects "0".
  kvndlg_list_select(dlg, ID_TRACE_LEVEL, level >= 0 && level <= 3 ? level : 0);
  const bool filled = required_filled(dlg);
  kvndlg_enable(dlg, ID_TEST, filled);
  /* OK is offered only for a definition that has what a connect needs. */
  kvndlg_enable(dlg, KVNDLG_IDOK, filled);

  // Without permission, the editable fields and OK are disabled, while Test stays as set above.
  if (!st->permission) {
    for (int32_t id : std::initializer_list<int32_t>{ID_UID, ID_PWD, ID_SERVER, ID_PORT, ID_PURGE, ID_TRACE_LEVEL,
                                                     ID_BROWSE, ID_CACHE_SIZE, ID_BTREE_SIZE, ID_FILE_CACHE,
                                                     ID_DATABASE, ID_DESCRIPTION, ID_DSN, ID_TRACE_FILE, KVNDLG_IDOK})
      kvndlg_enable(dlg, id, 0);
  }
}

void set_expanded(kvndlg_dialog* dlg, int32_t on) {
  setup_state* st = setup_globals();
  st->expanded = on;
  kvndlg_set_text(dlg, ID_ADVANCED, dlg_string(on ? 4 : 3));
  // Translator and trace controls are usable only when the dialog is expanded and the user has
  // permission.
  const int32_t enable = on && st->permission;
  dlg_trace_controls(dlg, enable, &st->level_was_empty);
  kvndlg_enable(dlg, ID_SELECT, enable);
  kvndlg_enable(dlg, ID_UID, 1);
  kvndlg_enable(dlg, ID_PWD, 1);
  // Only the height changes, between the two heights recorded in `init_dialog`; the current width
  // is kept.
  kvndlg_move(dlg, dlg->rect.x, dlg->rect.y, dlg->rect.w, on ? st->full_h : st->collapsed_h);
}

void choose_translator(kvndlg_dialog* dlg) {
  setup_state* st = setup_globals();
  char name[128], path[512];
  uint32_t option = 0;
  // A cancelled chooser returns here and leaves all three translator values as they were.
  if (!kvndlg_choose_translator(dlg, name, sizeof name, path, sizeof path, &option)) return;
  // A path of fewer than two characters counts as no translator, and the name, option and path are
  // all cleared.
  if (strlen(path) >= 2) {
    kvndlg_set_text(dlg, ID_TRANSLATION_NAME, name);
    msfmt_buffer(st->translator_path, sizeof st->translator_path, "%s", path);
    char text[16];
    msfmt_buffer(text, sizeof text, "%u", option);
    kvndlg_set_text(dlg, ID_TRANSLATION_OPTION, text);
  } else {
    kvndlg_set_text(dlg, ID_TRANSLATION_NAME, "");
    kvndlg_set_text(dlg, ID_TRANSLATION_OPTION, "");
    st->translator_path[0] = 0;
  }
}

/* A cache field in KB as bytes into the set; text that is not a whole number keeps the value
 * the set has. */
void store_kb(kvndlg_dialog* dlg, int32_t id, int32_t key) {
  uint64_t bytes = 0;
  // On success, the byte count is stored as decimal text. For example, 2097152 is stored as
  // "2097152".
  if (!dlg_read_kb(dlg, id, 0xFFFFFFFFull, &bytes)) return;
  char text[24];
  msfmt_buffer(text, sizeof text, "%llu", static_cast<unsigned long long>(bytes));
  conn_attrs_store(setup_globals()->attrs, key, text, 1);
}

void take_fields(kvndlg_dialog* dlg, setup_context* ctx) {
  msdrv_conn_attrs* a = setup_globals()->attrs;
  setup_state* st = setup_globals();
  // The name is taken only for a data source that is not the default one. `ctx->dsn` is updated
  // here, so the write and the rename check in `press_ok` see the edited name.
  if (!ctx->default_dsn) {
    conn_attrs_store(a, MSDRV_KEY_DSN, kvndlg_text(dlg, ID_DSN), 1);
    msfmt_buffer(ctx->dsn, sizeof ctx->dsn, "%s", kvndlg_text(dlg, ID_DSN));
  }
  static constexpr struct {
    int32_t id, key;
  } kFields[] = {{ID_DESCRIPTION, MSDRV_KEY_DESCRIPTION},
                 {ID_SERVER, MSDRV_KEY_SERVER},
                 {ID_PORT, MSDRV_KEY_PORT},
                 {ID_DATABASE, MSDRV_KEY_DATABASE},
                 {ID_UID, MSDRV_KEY_DEFAULTUID},
                 {ID_PWD, MSDRV_KEY_DEFAULTPWD},
                 {ID_TRACE_FILE, MSDRV_KEY_TRACEFILE},
                 {ID_TRANSLATION_NAME, MSDRV_KEY_TRANSLATIONNAME},
                 {ID_TRANSLATION_OPTION, MSDRV_KEY_TRANSLATIONOPTION}};
  for (const auto& f : kFields) conn_attrs_store(a, f.key, kvndlg_text(dlg, f.id), 1);
  conn_attrs_store(a, MSDRV_KEY_DRIVER, st->module_path, 1);
  // The trace level is the selected list item's text, one of "0" to "3".
  conn_attrs_store(a, MSDRV_KEY_TRACELEVEL, kvndlg_text(dlg, ID_TRACE_LEVEL), 1);
  conn_attrs_store(a, MSDRV_KEY_TRANSLATIONDLL, st->translator_path, 1);
  const msdrv_key_row* keys = conn_attrs_key_table(nullptr);
  // The ODBC level and version are always reset to the key table's defaults, whatever the
  // attributes gave.
  conn_attrs_store(a, MSDRV_KEY_ODBCLEVEL, keys[MSDRV_KEY_ODBCLEVEL].default_value, 1);
  conn_attrs_store(a, MSDRV_KEY_ODBCVERSION, keys[MSDRV_KEY_ODBCVERSION].default_value, 1);
  store_kb(dlg, ID_FILE_CACHE, MSDRV_KEY_CACHE_FSIZE);
  store_kb(dlg, ID_CACHE_SIZE, MSDRV_KEY_CACHE_SIZE);
  store_kb(dlg, ID_BTREE_SIZE, MSDRV_KEY_CACHE_BTSIZE);
}

void press_ok(kvndlg_dialog* dlg, setup_context* ctx) {
  setup_state* st = setup_globals();
  // Fields must be in the set before the write, which reads them from there.
  take_fields(dlg, ctx);
  if (!setup_write_dsn(dlg, ctx, 1)) {
    /* The failure was shown; the caller learns it too. */
    kvndlg_end(dlg, KVNDLG_IDCANCEL);
    return;
  }
  /* A renamed data source leaves no entry under its old name. */
  if (st->old_dsn[0] && strcasecmp(st->old_dsn, ctx->dsn) != 0) setup_remove_dsn(st->old_dsn);
  kvndlg_end(dlg, KVNDLG_IDOK);
}

void press_test(kvndlg_dialog* dlg, setup_context* ctx) {
  // Testing also stores the fields and may change `ctx->dsn`, even if the dialog is later
  // cancelled.
  take_fields(dlg, ctx);
  char login[64], password[64];
  kvndlg_get_text(dlg, ID_UID, login, sizeof login);
  kvndlg_get_text(dlg, ID_PWD, password, sizeof password);
  setup_connection_test(dlg, ctx, login, password);
  // Only the password copy is wiped; the login is left as it is.
  kvnkey_wipe(password, sizeof password);
}

}  // namespace

intptr_t setup_dialog_proc(kvndlg_dialog* dlg, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  if (msg == KVNDLG_WM_INITDIALOG) {
    // For this message, `lparam` carries the setup context; returning 1 marks the message as
    // handled.
    init_dialog(dlg, reinterpret_cast<setup_context*>(lparam));
    return 1;
  }
  // Other messages return 0 so that default handling applies.
  if (msg != KVNDLG_WM_COMMAND) return 0;
  setup_context* ctx = ctx_of(dlg);
  setup_state* st = setup_globals();
  const int32_t id = KVNDLG_LOWORD(wparam);
  const uint32_t code = KVNDLG_HIWORD(wparam);
  switch (id) {
    case ID_DSN:
    case ID_DATABASE:
    case ID_SERVER:
    case ID_PORT:
      // Only text changes re-check the required fields. OK also needs permission, while Test does
      // not.
      if (code == KVNDLG_EN_CHANGE) {
        const bool filled = required_filled(dlg);
        kvndlg_enable(dlg, KVNDLG_IDOK, filled && st->permission);
        kvndlg_enable(dlg, ID_TEST, filled);
      }
      break;
    case ID_TRACE_FILE:
      if (code == KVNDLG_EN_CHANGE) dlg_trace_controls(dlg, 1, &st->level_was_empty);
      break;
    case ID_ADVANCED:
      set_expanded(dlg, !st->expanded);
      break;
    case ID_SELECT:
      choose_translator(dlg);
      break;
    case ID_BROWSE: {
      char name[512];
      kvndlg_get_text(dlg, ID_TRACE_FILE, name, sizeof name);
      // The browse starts from the current name, and the field changes only when a name is chosen.
      if (browse_trace_file(dlg, nullptr, name, sizeof name)) {
        kvndlg_set_text(dlg, ID_TRACE_FILE, name);
        dlg_trace_controls(dlg, 1, &st->level_was_empty);
      }
      break;
    }
    case ID_PURGE: {
      char name[kField];
      kvndlg_get_text(dlg, ID_TRACE_FILE, name, sizeof name);
      // An empty trace file name makes Purge do nothing.
      if (name[0]) purge_trace_file(dlg, nullptr, name);
      break;
    }
    case KVNDLG_IDCANCEL:
      kvndlg_end(dlg, KVNDLG_IDCANCEL);
      break;
    case KVNDLG_IDOK:
      press_ok(dlg, ctx);
      break;
    case ID_TEST:
      press_test(dlg, ctx);
      break;
    default:
      break;
  }
  // Every command, including an unknown id, is reported as handled.
  return 1;
}
