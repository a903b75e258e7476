/* Command composition for the compile driver and the archiver: a bounded argument vector
 * with its text pool, '|'-separated lists of options-file values, library marks, and the
 * run-or-print step. Too many or too long arguments are errors, never overflows. */
#include "msbin_int.h"

#include <string.h>

#include "kvn/mserror.h"
#include "kvn/msos.h"
#include "kvn/mssp.h"

namespace {

// Error codes stored in the command's sticky error field and raised later by msbin_cmd_check.
constexpr int32_t kTooManyArgs = 10678;
constexpr int32_t kTooLong = 10679;

bool is_blank(char ch) { return ch == ' ' || ch == '\t' || ch == '\n' || ch == '\v' || ch == '\f' || ch == '\r'; }

// Appends n bytes as one argument. The bytes are copied into the pool with a terminator, and argv
// gets a pointer to that copy, so the caller's text need not outlive the call. Once error is set,
// every later add does nothing, so the first failure is the one reported. argv is terminated with
// a null after each add; when argc reaches MSBIN_CMD_MAX_ARGS this writes
// argv[MSBIN_CMD_MAX_ARGS].
void add_text(msbin_cmd* c, const char* text, size_t n) {
  if (c->error) return;
  if (c->argc >= MSBIN_CMD_MAX_ARGS) {
    c->error = kTooManyArgs;
    return;
  }
  // The +1 counts the terminator. For example, with 10 pool bytes left a 9-byte item fits exactly
  // and a 10-byte item sets kTooLong.
  if (n + 1 > static_cast<size_t>(MSBIN_CMD_POOL - c->used)) {
    c->error = kTooLong;
    return;
  }
  char* at = c->pool + c->used;
  memcpy(at, text, n);
  at[n] = 0;
  c->used += static_cast<int32_t>(n + 1);
  c->argv[c->argc++] = at;
  c->argv[c->argc] = nullptr;
}

/* Calls fn(item, length) for every non-empty item of a '|' list. */
template <typename F>
void each_item(const char* list, F fn) {
  if (!list) return;
  const char* p = list;
  // Items are not terminated: fn gets a pointer into list and a length. For "a||bc|", fn sees
  // ("a", 1) and ("bc", 2), and the empty items are skipped.
  while (*p) {
    const char* bar = strchr(p, '|');
    size_t n = bar ? static_cast<size_t>(bar - p) : strlen(p);
    if (n) fn(p, n);
    if (!bar) break;
    p = bar + 1;
  }
}

}  // namespace

// Must run before any add: it resets the count, the pool use and the sticky error.
void msbin_cmd_init(msbin_cmd* c) {
  c->argc = 0;
  c->argv[0] = nullptr;
  c->used = 0;
  c->error = 0;
}

void msbin_cmd_add(msbin_cmd* c, const char* text) {
  if (text) add_text(c, text, strlen(text));
}

// Each non-empty item of the '|' list becomes its own argument.
void msbin_cmd_add_list(msbin_cmd* c, const char* list) {
  each_item(list, [c](const char* p, size_t n) { add_text(c, p, n); });
}

// Items starting with '^', '<' or '#' are library marks. The mark is replaced by a directory ('^'
// gives rdbms_lib, the others common_lib), then a '/' is added and msbin_ext_lib is appended.
// Other items pass unchanged. For "^kvnbase" with rdbms_lib "/k/rdbms/lib" and extension ".a", the
// argument is "/k/rdbms/lib/kvnbase.a".
void msbin_cmd_add_libs(msbin_cmd* c, const char* list, const char* rdbms_lib, const char* common_lib) {
  each_item(list, [&](const char* p, size_t n) {
    if (p[0] != '^' && p[0] != '<' && p[0] != '#') {
      add_text(c, p, n);
      return;
    }
    const char* dir = p[0] == '^' ? rdbms_lib : common_lib;
    char item[1024];
    size_t dl = strlen(dir), el = strlen(msbin_ext_lib);
    // The room check counts the directory, the slash, the name without its mark, the extension and
    // the terminator. An overlong item sets kTooLong without overwriting an earlier error.
    if (dl + 1 + (n - 1) + el + 1 > sizeof item) {
      if (!c->error) c->error = kTooLong;
      return;
    }
    memcpy(item, dir, dl);
    item[dl] = '/';
    memcpy(item + dl + 1, p + 1, n - 1);
    // dl + n equals dl + 1 + (n - 1), the end of the copied name; copying el + 1 bytes brings the
    // extension's terminator along.
    memcpy(item + dl + n, msbin_ext_lib, el + 1);
    add_text(c, item, strlen(item));
  });
}

// Returns 1 when every add succeeded; otherwise raises the stored error code and returns 0.
int32_t msbin_cmd_check(const msbin_cmd* c) {
  if (!c->error) return 1;
  mserror_reset_seterr(c->error, 0);
  return 0;
}

void msbin_list_init(msbin_list* l) {
  l->text[0] = 0;
  l->len = 0;
  l->error = 0;
}

// Null or empty items, and any item after a failure, are ignored. Items are joined with '|' and
// text stays terminated. An item that does not fit sets kTooLong and leaves text as it was.
void msbin_list_add(msbin_list* l, const char* item) {
  if (!item || !*item || l->error) return;
  size_t n = strlen(item);
  size_t sep = l->len ? 1 : 0;
  // For example, with len 5, adding "abc" needs 5 + 1 + 3 + 1 = 10 bytes of MSBIN_LIST_ROOM.
  if (l->len + sep + n + 1 > static_cast<size_t>(MSBIN_LIST_ROOM)) {
    l->error = kTooLong;
    return;
  }
  if (sep) l->text[l->len++] = '|';
  memcpy(l->text + l->len, item, n + 1);
  l->len += static_cast<int32_t>(n);
}

// Like msbin_list_add, but each blank inside value becomes '|', so a blank-separated option string
// turns into separate items. Runs of blanks give empty items, which each_item skips later.
void msbin_list_add_blanks(msbin_list* l, const char* value) {
  if (!value || !*value || l->error) return;
  size_t n = strlen(value);
  size_t sep = l->len ? 1 : 0;
  if (l->len + sep + n + 1 > static_cast<size_t>(MSBIN_LIST_ROOM)) {
    l->error = kTooLong;
    return;
  }
  if (sep) l->text[l->len++] = '|';
  // i runs up to n so the terminator is copied too.
  for (size_t i = 0; i <= n; i++) l->text[l->len + i] = is_blank(value[i]) ? '|' : value[i];
  l->len += static_cast<int32_t>(n);
}

// Copies text into out with blanks turned into '|', cut to size - 1 characters; a null text gives
// an empty string.
void msbin_blanks_to_bars(char* out, int32_t size, const char* text) {
  if (!out || size < 1) return;
  int32_t i = 0;
  for (; text && text[i] && i < size - 1; i++) out[i] = is_blank(text[i]) ? '|' : text[i];
  out[i] = 0;
}

const char* msbin_opt(const char* name) { return msbin_optfile_getvar(name); }

// On means non-null, non-empty and not exactly "no"; so "No" or "0" count as on.
int32_t msbin_value_on(const char* v) { return v && *v && strcmp(v, "no") != 0; }

// Puts dir in front of PATH, separated by ':'. The first query asks only for the size. room adds
// the directory, the ':' and a terminator to that size. If the allocation fails, PATH stays
// unchanged.
void msbin_path_prepend(const char* dir) {
  if (!dir || !*dir) return;
  uint32_t need = msos_getenvironmentvariable("PATH", nullptr, 0);
  int64_t room = static_cast<int64_t>(strlen(dir)) + 2 + need;
  char* text = static_cast<char*>(mssp_get(room));
  if (!text) return;
  strcpy(text, dir);
  if (need) {
    strcat(text, ":");
    msos_getenvironmentvariable("PATH", text + strlen(text), need);
  }
  msos_setenvironmentvariable("PATH", text);
  mssp_free(text);
}

// echo takes priority over list. Both print argv with msbin_echoline (flag 0 or 1) instead of
// running, and return 1. Otherwise the program is spawned, and msbin_error_child turns the spawn
// result and exit status into the return value, using msgid for its error.
int32_t msbin_run_or_echo(const char* program, char* const* argv, int32_t echo, int32_t list, int32_t* status,
                          int32_t msgid) {
  int32_t dummy = 0;
  if (!status) status = &dummy;
  if (echo) {
    msbin_echoline(argv, 0, status);
    return 1;
  }
  if (list) {
    msbin_echoline(argv, 1, status);
    return 1;
  }
  int32_t ran = msbin_sys_spawn_io(program, argv, nullptr, nullptr, 1, status);
  return msbin_error_child(ran, *status, msgid, program);
}
