/* The in-memory dialog host behind the driver's dialogs: a dialog record made from a
 * template, messages to its procedure, and the presenter that stands for the screen.
 * C library only; one malloc per open dialog. */
#include "dialog_host.h"

#include <stdlib.h>
#include <string.h>

namespace {

// Read and written only through the atomic builtins (release on set, acquire on get), so a
// presenter installed on one thread is seen whole on another; null means nothing can be shown.
const kvndlg_presenter* g_presenter = nullptr;
// The owner rectangle for dialogs whose parent is not a host dialog; only positive sizes replace
// it.
kvndlg_rect g_desktop = {0, 0, 1280, 1024};

// Copies at most size-1 bytes and always ends with a NUL when size is nonzero; a null src gives
// "". On a cut, continuation bytes are stepped back over, e.g. size 4 and "ab" followed by 0xC3
// 0xA9: n=3, src[3] is 0xA9, so n drops to 2 and "ab" is kept.
void copy_text(char* dst, size_t size, const char* src) {
  if (!size) return;
  size_t n = src ? strnlen(src, size - 1) : 0;
  /* Never end inside a UTF-8 sequence. */
  if (src && n == size - 1 && src[n]) {
    while (n > 0 && (static_cast<unsigned char>(src[n]) & 0xC0u) == 0x80u) n--;
  }
  if (n) memcpy(dst, src, n);
  dst[n] = 0;
}

bool is_host_dialog(void* window);

/* Open dialogs, innermost last: how an owner handle is known as one of ours. */
constexpr int kMaxOpen = 8;
// A stack of open dialogs: kvndlg_run pushes before WM_INITDIALOG and pops after the end, so
// nesting is at most kMaxOpen deep and must unwind innermost first.
kvndlg_dialog* g_open[kMaxOpen];
int g_open_count = 0;

// Only compares pointers, so a foreign owner handle is never dereferenced.
bool is_host_dialog(void* window) {
  for (int i = 0; i < g_open_count; i++)
    if (g_open[i] == window) return true;
  return false;
}

}  // namespace

extern "C" {

void kvndlg_set_presenter(const kvndlg_presenter* presenter) {
  __atomic_store_n(&g_presenter, presenter, __ATOMIC_RELEASE);
}

const kvndlg_presenter* kvndlg_get_presenter(void) { return __atomic_load_n(&g_presenter, __ATOMIC_ACQUIRE); }

void kvndlg_set_desktop(int32_t w, int32_t h) {
  if (w > 0 && h > 0) g_desktop = {0, 0, w, h};
}

kvndlg_rect kvndlg_desktop(void) { return g_desktop; }

// Integer division truncates, e.g. w 50 becomes 50*6/4=75 and h 100 becomes 1300/8=162.
void kvndlg_map_rect(kvndlg_rect* r) {
  if (!r) return;
  r->x = r->x * KVNDLG_BASE_X / 4;
  r->w = r->w * KVNDLG_BASE_X / 4;
  r->y = r->y * KVNDLG_BASE_Y / 8;
  r->h = r->h * KVNDLG_BASE_Y / 8;
}

intptr_t kvndlg_run(const kvndlg_template* tpl, void* parent, kvndlg_proc proc, intptr_t param) {
  const kvndlg_presenter* p = kvndlg_get_presenter();
  // Everything is checked before allocating, so a refusal leaves no record and g_open untouched; a
  // count of 0 to KVNDLG_MAX_CONTROLS is accepted.
  if (!p || !p->present || !tpl || !proc || tpl->count > KVNDLG_MAX_CONTROLS || tpl->count < 0 ||
      g_open_count >= kMaxOpen)
    return -1;
  // calloc zeroes the unused controls, focus, limit, ended and user_data.
  kvndlg_dialog* dlg = static_cast<kvndlg_dialog*>(calloc(1, sizeof(kvndlg_dialog)));
  if (!dlg) return -1;
  dlg->tpl = tpl;
  // Kept only when it is one of ours, so kvndlg_owner_rect may read its rect.
  dlg->parent = is_host_dialog(parent) ? static_cast<kvndlg_dialog*>(parent) : nullptr;
  dlg->proc = proc;
  copy_text(dlg->caption, sizeof dlg->caption, tpl->caption);
  dlg->rect = {0, 0, tpl->w, tpl->h};
  kvndlg_map_rect(&dlg->rect);
  dlg->count = tpl->count;
  for (int32_t i = 0; i < tpl->count; i++) {
    const kvndlg_item& it = tpl->items[i];
    kvndlg_control& c = dlg->controls[i];
    c.id = it.id;
    c.kind = it.kind;
    c.style = it.style;
    c.enabled = (it.style & KVNDLG_S_DISABLED) ? 0 : 1;
    c.visible = (it.style & KVNDLG_S_HIDDEN) ? 0 : 1;
    c.rect = {it.x, it.y, it.w, it.h};
    kvndlg_map_rect(&c.rect);
    c.selected = -1;
    copy_text(c.text, sizeof c.text, it.text);
  }
  // Pushed before the procedure runs, so a dialog it opens from WM_INITDIALOG sees this one as its
  // host parent.
  g_open[g_open_count++] = dlg;
  // The return value is ignored; a procedure that ends the dialog here skips the presenter.
  dlg->proc(dlg, KVNDLG_WM_INITDIALOG, 0, param);
  if (!dlg->ended) p->present(p->ctx, dlg);
  /* A presenter that leaves the dialog open has closed its window. */
  if (!dlg->ended) dlg->proc(dlg, KVNDLG_WM_COMMAND, KVNDLG_MAKEWPARAM(KVNDLG_IDCANCEL, KVNDLG_BN_CLICKED), 0);
  // Covers a procedure that does not end on IDCANCEL, so end_code is always set.
  if (!dlg->ended) kvndlg_end(dlg, KVNDLG_IDCANCEL);
  const intptr_t code = dlg->end_code;
  g_open_count--;
  /* The password edits held secrets. */
  volatile unsigned char* v = reinterpret_cast<volatile unsigned char*>(dlg);
  // Volatile stores keep the wipe from being dropped before free.
  for (size_t i = 0; i < sizeof(kvndlg_dialog); i++) v[i] = 0;
  free(dlg);
  return code;
}

int32_t kvndlg_message_box(void* parent, const char* text, const char* caption, uint32_t flags) {
  (void)parent;
  const kvndlg_presenter* p = kvndlg_get_presenter();
  // 0 means the box was not shown.
  if (!p || !p->message_box) return 0;
  return p->message_box(p->ctx, text ? text : "", caption ? caption : "", flags);
}

int32_t kvndlg_save_file(void* parent, const char* title, const char* folder, char* name, int32_t size) {
  (void)parent;
  const kvndlg_presenter* p = kvndlg_get_presenter();
  if (!p || !p->save_file || !name || size < 1) return 0;
  return p->save_file(p->ctx, title ? title : "", folder ? folder : "", name, size);
}

int32_t kvndlg_choose_translator(void* parent, char* name, int32_t name_size, char* path, int32_t path_size,
                                 uint32_t* option) {
  (void)parent;
  const kvndlg_presenter* p = kvndlg_get_presenter();
  if (!p || !p->choose_translator || !name || !path || name_size < 1 || path_size < 1 || !option) return 0;
  // Cleared first so a presenter that writes nothing leaves empty outputs.
  name[0] = 0;
  path[0] = 0;
  *option = 0;
  const int32_t r = p->choose_translator(p->ctx, name, name_size, path, path_size, option);
  // Forces a NUL in case the presenter filled a buffer to its end.
  name[name_size - 1] = 0;
  path[path_size - 1] = 0;
  return r;
}

// Linear search; with duplicate ids the first control wins; null dlg gives null.
kvndlg_control* kvndlg_item_find(kvndlg_dialog* dlg, int32_t id) {
  if (!dlg) return nullptr;
  for (int32_t i = 0; i < dlg->count; i++)
    if (dlg->controls[i].id == id) return &dlg->controls[i];
  return nullptr;
}

// An unknown id copies "" and gives 0; the length is in bytes, not characters.
int32_t kvndlg_get_text(kvndlg_dialog* dlg, int32_t id, char* buf, int32_t size) {
  kvndlg_control* c = kvndlg_item_find(dlg, id);
  if (!buf || size < 1) return 0;
  copy_text(buf, static_cast<size_t>(size), c ? c->text : "");
  return static_cast<int32_t>(strlen(buf));
}

const char* kvndlg_text(kvndlg_dialog* dlg, int32_t id) {
  kvndlg_control* c = kvndlg_item_find(dlg, id);
  // Points into the dialog record, which kvndlg_run frees when the dialog ends.
  return c ? c->text : "";
}

void kvndlg_set_text(kvndlg_dialog* dlg, int32_t id, const char* text) {
  kvndlg_control* c = kvndlg_item_find(dlg, id);
  if (c) copy_text(c->text, sizeof c->text, text);
}

void kvndlg_set_limit(kvndlg_dialog* dlg, int32_t id, int32_t chars) {
  kvndlg_control* c = kvndlg_item_find(dlg, id);
  // Negative becomes 0, no limit; the limit is applied only by kvndlg_type, not kvndlg_set_text.
  if (c) c->limit = chars > 0 ? chars : 0;
}

void kvndlg_enable(kvndlg_dialog* dlg, int32_t id, int32_t on) {
  kvndlg_control* c = kvndlg_item_find(dlg, id);
  if (c) c->enabled = on ? 1 : 0;
}

void kvndlg_show(kvndlg_dialog* dlg, int32_t id, int32_t on) {
  kvndlg_control* c = kvndlg_item_find(dlg, id);
  if (c) c->visible = on ? 1 : 0;
}

int32_t kvndlg_is_enabled(kvndlg_dialog* dlg, int32_t id) {
  kvndlg_control* c = kvndlg_item_find(dlg, id);
  return c ? c->enabled : 0;
}

void kvndlg_list_reset(kvndlg_dialog* dlg, int32_t id) {
  kvndlg_control* c = kvndlg_item_find(dlg, id);
  if (!c) return;
  c->item_count = 0;
  c->selected = -1;
  // A list's text mirrors its selection, so it is cleared with it.
  c->text[0] = 0;
}

void kvndlg_list_add(kvndlg_dialog* dlg, int32_t id, const char* text) {
  kvndlg_control* c = kvndlg_item_find(dlg, id);
  // Items past KVNDLG_LIST_MAX are dropped; each is cut to 15 bytes.
  if (!c || c->item_count >= KVNDLG_LIST_MAX) return;
  copy_text(c->items[c->item_count++], KVNDLG_LIST_ITEM, text);
}

void kvndlg_list_select(kvndlg_dialog* dlg, int32_t id, int32_t index) {
  kvndlg_control* c = kvndlg_item_find(dlg, id);
  if (!c) return;
  // An index out of range clears both the selection and the text.
  if (index < 0 || index >= c->item_count) {
    c->selected = -1;
    c->text[0] = 0;
    return;
  }
  c->selected = index;
  copy_text(c->text, sizeof c->text, c->items[index]);
}

int32_t kvndlg_list_selected(kvndlg_dialog* dlg, int32_t id) {
  kvndlg_control* c = kvndlg_item_find(dlg, id);
  return c ? c->selected : -1;
}

void kvndlg_set_caption(kvndlg_dialog* dlg, const char* caption) {
  if (dlg) copy_text(dlg->caption, sizeof dlg->caption, caption);
}

void kvndlg_set_focus(kvndlg_dialog* dlg, int32_t id) {
  // An unknown id leaves the focus as it was.
  if (dlg && kvndlg_item_find(dlg, id)) dlg->focus = id;
}

void kvndlg_end(kvndlg_dialog* dlg, intptr_t code) {
  // The first end wins; later codes are ignored.
  if (!dlg || dlg->ended) return;
  dlg->ended = 1;
  dlg->end_code = code;
}

void kvndlg_move(kvndlg_dialog* dlg, int32_t x, int32_t y, int32_t w, int32_t h) {
  // Pixels as given, no unit mapping; negative sizes become 0.
  if (dlg) dlg->rect = {x, y, w < 0 ? 0 : w, h < 0 ? 0 : h};
}

void kvndlg_move_item(kvndlg_dialog* dlg, int32_t id, int32_t x, int32_t y, int32_t w, int32_t h) {
  kvndlg_control* c = kvndlg_item_find(dlg, id);
  if (c) c->rect = {x, y, w < 0 ? 0 : w, h < 0 ? 0 : h};
}

kvndlg_rect kvndlg_owner_rect(kvndlg_dialog* dlg) {
  if (dlg && dlg->parent) return dlg->parent->rect;
  return g_desktop;
}

int32_t kvndlg_reachable(kvndlg_dialog* dlg, int32_t id) {
  kvndlg_control* c = kvndlg_item_find(dlg, id);
  // E.g. a control at y 170 in a dialog 162 high gives 0.
  if (!dlg || dlg->ended || !c || !c->visible || !c->enabled) return 0;
  /* Controls below the dialog's current height cannot be reached. */
  return c->rect.y < dlg->rect.h ? 1 : 0;
}

int32_t kvndlg_type(kvndlg_dialog* dlg, int32_t id, const char* text) {
  if (!kvndlg_reachable(dlg, id)) return 0;
  kvndlg_control* c = kvndlg_item_find(dlg, id);
  if (c->kind != KVNDLG_EDIT) return 0;
  copy_text(c->text, sizeof c->text, text);
  // Characters are counted at non-continuation bytes; with limit 3 and "abcd", chars reaches 4 at
  // i=3, so the text is cut to "abc".
  if (c->limit > 0) {
    /* The limit counts characters. */
    int32_t chars = 0;
    size_t i = 0;
    for (; c->text[i]; i++) {
      if ((static_cast<unsigned char>(c->text[i]) & 0xC0u) != 0x80u && ++chars > c->limit) break;
    }
    c->text[i] = 0;
  }
  dlg->focus = id;
  // Sent even when the text did not change.
  dlg->proc(dlg, KVNDLG_WM_COMMAND, KVNDLG_MAKEWPARAM(id, KVNDLG_EN_CHANGE), 0);
  return 1;
}

int32_t kvndlg_choose(kvndlg_dialog* dlg, int32_t id, int32_t index) {
  if (!kvndlg_reachable(dlg, id)) return 0;
  kvndlg_control* c = kvndlg_item_find(dlg, id);
  if (c->kind != KVNDLG_LIST || index < 0 || index >= c->item_count) return 0;
  kvndlg_list_select(dlg, id, index);
  // The selection and text are set before the procedure hears of it, so it may read them.
  dlg->proc(dlg, KVNDLG_WM_COMMAND, KVNDLG_MAKEWPARAM(id, KVNDLG_CBN_SELCHANGE), 0);
  return 1;
}

int32_t kvndlg_click(kvndlg_dialog* dlg, int32_t id) {
  if (!kvndlg_reachable(dlg, id)) return 0;
  if (kvndlg_item_find(dlg, id)->kind != KVNDLG_BUTTON) return 0;
  // Only notifies; ending the dialog is left to the procedure.
  dlg->proc(dlg, KVNDLG_WM_COMMAND, KVNDLG_MAKEWPARAM(id, KVNDLG_BN_CLICKED), 0);
  return 1;
}

}  // extern "C"
