/* Routines the driver's dialogs share: centring over the owner, formatted message boxes,
 * the Yes/No/All layout, the setup template's collapsed height and its trace controls. */
#include <stdarg.h>
#include <string.h>

#include "dlg.h"
#include "kvn/msfmt.h"

// The dialog is first centred on the owner's rectangle, then pushed back inside the desktop on the
// right and bottom. For example, an owner at {100,100,400,300} and a 200x100 dialog give left
// 100+(400-200)/2=200 and top 100+(300-100)/2=200.
void center_window(kvndlg_dialog* dlg) {
  if (!dlg) return;
  const kvndlg_rect owner = kvndlg_owner_rect(dlg);
  const kvndlg_rect desk = kvndlg_desktop();
  const int32_t w = dlg->rect.w, h = dlg->rect.h;
  int32_t left = owner.x + (owner.w - w) / 2;
  int32_t top = owner.y + (owner.h - h) / 2;
  if (top + h > desk.y + desk.h) top = desk.y + desk.h - h;
  if (left + w > desk.x + desk.w) left = desk.x + desk.w - w;
  // These zero clamps come after the desktop clamps, so a dialog larger than the desktop keeps its
  // top-left corner at 0 instead of going off screen.
  if (left < 0) left = 0;
  if (top < 0) top = 0;
  kvndlg_move(dlg, left, top, w, h);
}

// The formatted text is limited to the 1024-byte stack buffer, so longer output is cut by the
// formatter rather than overrunning it.
int32_t dlg_message(void* owner, const char* caption, uint32_t flags, const char* fmt, ...) {
  char text[1024];
  va_list ap;
  va_start(ap, fmt);
  msfmt_buffer_lim_valist(text, sizeof text, fmt, ap);
  va_end(ap);
  return kvndlg_message_box(owner, text, caption, flags);
}

// A null text counts as blank, like an empty one.
bool dlg_non_blank(const char* text) {
  for (; text && *text; text++)
    if (*text != ' ' && *text != '\t' && *text != '\n') return true;
  return false;
}

// Only spaces are skipped around the number, not tabs. An empty field fails the first digit test.
bool dlg_read_kb(kvndlg_dialog* dlg, int32_t id, uint64_t max_bytes, uint64_t* bytes) {
  const char* t = kvndlg_text(dlg, id);
  while (*t == ' ') t++;
  if (*t < '0' || *t > '9') return false;
  uint64_t v = 0;
  for (; *t >= '0' && *t <= '9'; t++) {
    v = v * 10 + static_cast<uint64_t>(*t - '0');
    // The check runs after every digit against max_bytes/1024, so v*1024 can never exceed
    // max_bytes. With 0x7FFFFFFF the limit is 2097151 KB, and "2097152" is refused.
    if (v > max_bytes / 1024) return false;
  }
  while (*t == ' ') t++;
  if (*t) return false;
  *bytes = v * 1024;
  return true;
}

// Width and height come from the longest line and the line count, at 4 units per character and 12
// per line.
dlg_yna_layout dlg_yes_no_all_layout(const char* text) {
  int32_t lines = 1, longest = 0, chars = 0;
  for (const char* p = text ? text : ""; *p; p++) {
    if (*p == '\n') {
      lines++;
      chars = 0;
      continue;
    }
    // Only UTF-8 lead bytes are counted, because continuation bytes (10xxxxxx) are skipped. A
    // two-byte character therefore widens the line by one.
    if ((static_cast<unsigned char>(*p) & 0xC0u) != 0x80u && ++chars > longest) longest = chars;
  }
  const int32_t w = 4 * longest, h = 12 * lines;
  const int32_t H = h > 20 ? h : 20;
  const int32_t W = w + 42 > 230 ? w + 42 : 230;
  dlg_yna_layout l{};
  l.dialog = {0, 0, W + 24, H + 60};
  l.text = {42, 12, w, h};
  const int32_t row = H + 24;
  l.yes = {W - 206, row, 50, 14};
  l.no = {W - 150, row, 50, 14};
  l.all = {W - 94, row, 50, 14};
  l.cancel = {W - 38, row, 50, 14};
  return l;
}

// For the setup templates this is 142+46=188. Without a Tracing group the full height is kept, and
// a null template gives 0.
int32_t dlg_collapsed_height(const kvndlg_template* tpl) {
  if (!tpl) return 0;
  for (int32_t i = 0; i < tpl->count; i++) {
    const kvndlg_item& it = tpl->items[i];
    /* The height less the room below the Tracing group: the group's bottom. */
    if (it.id == ID_TRACE_GROUP) return it.y + it.h;
  }
  return tpl->h;
}

void dlg_trace_controls(kvndlg_dialog* dlg, int32_t enable, int32_t* level_was_empty) {
  const bool has_file = dlg_non_blank(kvndlg_text(dlg, ID_TRACE_FILE));
  kvndlg_enable(dlg, ID_PURGE, enable && has_file);
  kvndlg_enable(dlg, ID_TRACE_LEVEL, enable && has_file);
  if (has_file) {
    // Level 1 is preselected only when the file was previously empty and nothing above level 0 is
    // chosen. Clearing the flag afterwards keeps the user's later choice.
    if (*level_was_empty && kvndlg_list_selected(dlg, ID_TRACE_LEVEL) <= 0) kvndlg_list_select(dlg, ID_TRACE_LEVEL, 1);
    *level_was_empty = 0;
  } else {
    kvndlg_list_select(dlg, ID_TRACE_LEVEL, 0);
    *level_was_empty = 1;
  }
}
