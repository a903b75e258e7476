/* The trace-file actions of the setup dialog and the driver-connect prompt: Purge Trace File
 * (empty the file, then offer to delete the per-connection files the trace log writes beside
 * it, named "<file>.<hex>") and Browse (the save-file dialog for a trace file name). */
#include <stdlib.h>
#include <string.h>

#include "dlg.h"
#include "kvn/msfio.h"
#include "kvn/msfmt.h"
#include "kvn/msnlsmsg.h"
#include "kvn/mspath.h"
#include "kvn/mssio.h"
#include "kvn/mssp.h"
#include "kvn/mstmp.h"

namespace {

constexpr int32_t kPathMax = 1024;

/* The directory part of path (without the last '/'; "." when there is none). */
void directory_of(const char* path, char* out, int32_t size) {
  const char* slash = strrchr(path, '/');
  if (!slash) {
    msfmt_buffer(out, size, "%s", ".");
    return;
  }
  int32_t n = static_cast<int32_t>(slash - path);
  if (n == 0) n = 1; /* the root */
  if (n > size - 1) n = size - 1;
  memcpy(out, path, static_cast<size_t>(n));
  out[n] = 0;
}

/* A name the trace log gives a connection's file: base, '.', and 32 bits in lower-case
 * hexadecimal without leading zeros. */
bool is_trace_sibling(const char* name, const char* base, size_t base_len) {
  if (strncmp(name, base, base_len) != 0 || name[base_len] != '.') return false;
  const char* hex = name + base_len + 1;
  const size_t n = strlen(hex);
  if (n < 1 || n > 8 || (hex[0] == '0' && n > 1)) return false;
  for (size_t i = 0; i < n; i++)
    if (!((hex[i] >= '0' && hex[i] <= '9') || (hex[i] >= 'a' && hex[i] <= 'f'))) return false;
  return true;
}

int compare_names(const void* a, const void* b) {
  return strcmp(*static_cast<char* const*>(a), *static_cast<char* const*>(b));
}

/* The sibling names in the file's directory, sorted; *count of them. NULL when there are
 * none or no memory (then nothing is offered). The caller frees the block. */
char** list_siblings(const char* path, const char* dir, int32_t* count) {
  *count = 0;
  const char* slash = strrchr(path, '/');
  const char* base = slash ? slash + 1 : path;
  const size_t base_len = strlen(base);
  if (!base_len) return nullptr;
  char name[kPathMax];
  int32_t found = 0;
  for (int pass = 0; pass < 2; pass++) {
    msfio_dirlist* list = msfio_opendir(dir, nullptr);
    if (!list) return nullptr;
    char** names = nullptr;
    char* store = nullptr;
    if (pass == 1) {
      const int64_t room = static_cast<int64_t>(found) * static_cast<int64_t>(sizeof(char*) + base_len + 10);
      names = static_cast<char**>(mssp_get(room));
      if (!names) {
        msfio_closedir(list);
        return nullptr;
      }
      store = reinterpret_cast<char*>(names + found);
    }
    int32_t n = 0;
    while (msfio_readdir(list, name, sizeof name) && name[0]) {
      if (!is_trace_sibling(name, base, base_len)) continue;
      if (pass == 0) {
        found++;
        continue;
      }
      if (n >= found) break; /* the directory grew between the passes */
      const size_t len = strlen(name) + 1;
      memcpy(store, name, len);
      names[n++] = store;
      store += len;
    }
    msfio_closedir(list);
    if (pass == 0 && !found) return nullptr;
    if (pass == 1) {
      qsort(names, static_cast<size_t>(n), sizeof(char*), compare_names);
      *count = n;
      return names;
    }
  }
  return nullptr;
}

}  // namespace

int32_t purge_trace_file(void* window, void* instance, const char* path) {
  (void)instance;
  if (!path || !*path) return 0;
  const char* caption = dlg_string(13);
  const int32_t kind = msfio_exists(path);
  if (kind == 1) {
    dlg_message(window, caption, KVNDLG_MB_ICONERROR | KVNDLG_MB_TOPMOST, dlg_string(11), path);
    return 0;
  }
  if (kind == 2 && dlg_message(window, caption, KVNDLG_MB_YESNOCANCEL | KVNDLG_MB_ICONQUESTION, dlg_string(12), path) !=
                       KVNDLG_IDYES)
    return 1;
  if (!msfio_remove(path)) {
    dlg_message(window, caption, KVNDLG_MB_ICONERROR, dlg_string(14), path);
    return 0;
  }
  mssio_stream* s = mssio_open(path, 'a');
  if (!s) {
    char text[1024];
    if (!msnlsmsg_error_msg_all(text, sizeof text, nullptr)) text[0] = 0;
    kvndlg_message_box(window, text, caption, KVNDLG_MB_ICONERROR);
    return 0;
  }
  mssio_close(s);

  char dir[kPathMax];
  directory_of(path, dir, sizeof dir);
  int32_t count = 0;
  char** names = list_siblings(path, dir, &count);
  bool all = false;
  for (int32_t i = 0; i < count; i++) {
    char sibling[kPathMax * 2];
    msfmt_buffer(sibling, sizeof sibling, "%s/%s", dir, names[i]);
    if (msfio_exists(sibling) != 2) continue;
    if (!all) {
      char text[1024];
      msfmt_buffer_lim(text, sizeof text, dlg_string(12), sibling);
      const int32_t answer = ask_yes_no_all(window, text, caption);
      if (answer == KVNDLG_IDCANCEL) {
        mssp_free(names);
        return 1;
      }
      if (answer == KVNDLG_IDNO) continue;
      if (answer == ID_ALL) all = true;
    }
    (void)msfio_remove(sibling);
  }
  mssp_free(names);
  dlg_message(window, caption, KVNDLG_MB_ICONINFORMATION | KVNDLG_MB_TOPMOST, dlg_string(15), path);
  return 1;
}

int32_t browse_trace_file(void* window, void* instance, char* buffer, int32_t size) {
  (void)instance;
  if (!buffer || size < 2) return 0;
  char folder[kPathMax];
  if (buffer[0]) {
    if (strchr(buffer, '/')) {
      directory_of(buffer, folder, sizeof folder);
    } else {
      folder[0] = 0;
    }
    const char* tail = mspath_tailname(buffer);
    memmove(buffer, tail, strlen(tail) + 1);
  } else {
    int32_t len = sizeof folder;
    if (!mstmp_get_tmpdir(folder, &len)) folder[0] = 0;
    msfmt_buffer(buffer, size, "%s", "trace.log");
  }
  return kvndlg_save_file(window, dlg_string(16), folder, buffer, size);
}
