/* The Yes/No/All/Cancel dialog (resource 108) that the trace-file purge asks with: laid out
 * anew for each text, centred, ended by the button pressed. */
#include "dlg.h"

namespace {

struct yna_args {
  const char* text;
  const char* caption;
};

void place(kvndlg_dialog* dlg, int32_t id, kvndlg_rect r) {
  kvndlg_map_rect(&r);
  kvndlg_move_item(dlg, id, r.x, r.y, r.w, r.h);
}

intptr_t yna_proc(kvndlg_dialog* dlg, uint32_t msg, uintptr_t wparam, intptr_t lparam) {
  if (msg == KVNDLG_WM_INITDIALOG) {
    const yna_args* a = reinterpret_cast<const yna_args*>(lparam);
    const dlg_yna_layout l = dlg_yes_no_all_layout(a->text);
    kvndlg_rect d = l.dialog;
    kvndlg_map_rect(&d);
    kvndlg_move(dlg, 0, 0, d.w, d.h);
    place(dlg, ID_YNA_TEXT, l.text);
    place(dlg, KVNDLG_IDYES, l.yes);
    place(dlg, KVNDLG_IDNO, l.no);
    place(dlg, ID_ALL, l.all);
    place(dlg, KVNDLG_IDCANCEL, l.cancel);
    center_window(dlg);
    kvndlg_set_caption(dlg, a->caption);
    kvndlg_set_text(dlg, ID_YNA_TEXT, a->text);
    kvndlg_set_text(dlg, ID_YNA_ICON, "question");
    return 1;
  }
  if (msg != KVNDLG_WM_COMMAND) return 0;
  const int32_t id = KVNDLG_LOWORD(wparam);
  if (id == KVNDLG_IDYES || id == KVNDLG_IDNO || id == ID_ALL || id == KVNDLG_IDCANCEL) {
    kvndlg_end(dlg, id);
    return 1;
  }
  return 0;
}

}  // namespace

int32_t ask_yes_no_all(void* window, const char* text, const char* caption) {
  yna_args a = {text ? text : "", caption ? caption : ""};
  const intptr_t r = kvndlg_run(dlg_template(DLG_YESNOALL), window, yna_proc, reinterpret_cast<intptr_t>(&a));
  /* A dialog that cannot be shown answers as Cancel: nothing is removed unasked. */
  if (r != KVNDLG_IDYES && r != KVNDLG_IDNO && r != ID_ALL) return KVNDLG_IDCANCEL;
  return static_cast<int32_t>(r);
}
