/* Static libraries and command echo for the tool layer: adding, replacing and extracting
 * members with "ar" (the host and Unix-style targets) or with the library manager "lib"
 * (other targets), indexing with ranlib, and printing a command instead of running it. */
#include <errno.h>
#include <stdio.h>
#include <string.h>
#include <sys/random.h>

#include "kvn/mserror.h"
#include "kvn/msfio.h"
#include "kvn/msfmt.h"
#include "kvn/mspath.h"
#include "kvn/mssio.h"
#include "kvn/mssp.h"
#include "kvn/msvars.h"
#include "msbin_int.h"

namespace {

// Error id pushed by msbin_cat_arg and extract_one when an argument or member name does not fit in
// its buffer; the text is refused, never cut.
constexpr int32_t kTooLong = 10679;
constexpr int32_t kPathRoom = 1024;
constexpr int32_t kRenameFailed = 16475;
constexpr int32_t kBadOperation = 10610;
constexpr int32_t kNoLibrary = 10611;
constexpr int32_t kProgramNotFound = 10613;
/* A member listing of "lib /list" is read whole up to this size. */
constexpr int64_t kMaxListing = 1024 * 1024;

// An empty prefix matches every string, because strncmp over zero characters reports equality.
bool starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

/* The host and the Unix-style targets use "ar"; the others the library manager "lib". */
bool unix_style() {
  const char* t = msbin_xtarget;
  // An empty msbin_xtarget means no cross target, so the host's "ar" is used. "nto-ppc" must match
  // exactly, while "vxworks" or "linux-arm" match by prefix.
  return !t[0] || strcmp(t, "nto-ppc") == 0 || starts_with(t, "vx") || starts_with(t, "linux");
}

// The command is checked before anything else, and a failed check returns 0. With echo the command
// is printed, never run, and msbin_echoline sets *status to 0. Otherwise the call waits for the
// child and sends its output to out_path when one is given.
int32_t run(msbin_cmd* c, int32_t echo, int32_t* status, const char* out_path = nullptr) {
  if (!msbin_cmd_check(c)) return 0;
  if (echo) {
    msbin_echoline(c->argv, 0, status);
    return 1;
  }
  return msbin_sys_spawn_io(c->argv[0], c->argv, nullptr, out_path, 1, status);
}

void add_members(msbin_cmd* c, char* const* members) {
  // members may be NULL, which adds nothing; otherwise the list ends at its first NULL entry.
  for (int32_t i = 0; members && members[i]; i++) msbin_cmd_add(c, members[i]);
}

int32_t ar_unix(int32_t op, const char* library, char* const* members, int32_t echo, int32_t* status) {
  const char* ar = msbin_opt("MSSYS_ARLIB");
  const char* dir = msbin_opt("MSSYS_ARLIBPATH");
  // The directory goes to msbin_path_prepend only when both a custom archiver and its directory
  // are configured; the plain "ar" gets no directory.
  if (ar && *ar && dir && *dir) msbin_path_prepend(dir);
  msbin_cmd* c = static_cast<msbin_cmd*>(mssp_get(sizeof(msbin_cmd)));
  if (!c) return 0;
  msbin_cmd_init(c);
  msbin_cmd_add(c, ar && *ar ? ar : "ar");
  // 'a' maps to ar's "q" (append without looking for existing members), 'e' to "x" (extract) and
  // 'r' to "r" (replace or add, creating the archive if needed).
  msbin_cmd_add(c, op == 'a' ? "q" : op == 'e' ? "x" : "r");
  msbin_cmd_add(c, library);
  add_members(c, members);
  int32_t rc = run(c, echo, status);
  mssp_free(c);
  return rc;
}

/* A new, empty file of our own beside the library, for the library manager to work on;
 * never a name a user may have ("tmplib.lib"). */
int32_t fresh_temp(char* out, const char* library) {
  char dir[kPathRoom];
  const char* tail = mspath_tailname(library);
  // tail points just past the directory part, so "out/libk.lib" gives dir "out/". A bare
  // "libk.lib" gives an empty dir, and the temp file lands in the working directory.
  size_t dl = static_cast<size_t>(tail - library);
  if (dl >= sizeof dir) return 0;
  memcpy(dir, library, dl);
  dir[dl] = 0;
  for (int32_t attempt = 0; attempt < 100; attempt++) {
    uint32_t r = 0;
    // If getrandom cannot fill all four bytes, the name is built from a value derived from the
    // attempt number instead.
    if (getrandom(&r, sizeof r, 0) != sizeof r) r = static_cast<uint32_t>(attempt * 2654435761u);
    msfmt_buffer(out, kPathRoom, "%skvnar%08x%s", dir, r, msbin_ext_lib);
    int64_t d = msfio_create(out, 1, 0600, 1);
    if (d != MSFIO_NONE) {
      msfio_close(d);
      mserror_reset();
      return 1;
    }
    // Only a failure with kvn OS error 2 tries another name, up to 100 attempts in all; any other
    // failure gives up at once.
    if (msfio_get_kvn_oserr() != 2) return 0;
  }
  return 0;
}

int32_t replace_file(const char* from, const char* to) {
  // rename puts tmp in the library's place in one step, so readers see either the old library or
  // the complete new one.
  if (rename(from, to) == 0) return 1;
  mserror_seterr_os(errno);
  mserror_seterr_2arg_str(kRenameFailed, from, to);
  return 0;
}

// The error state is saved and restored around the removal, so a failed removal cannot overwrite
// the error the caller is about to report.
void remove_quietly(const char* path) {
  int32_t old = mserror_cleanup_save();
  msfio_remove(path);
  mserror_cleanup_restore(old);
}

int32_t extract_one(const char* member, const char* library, int32_t echo, int32_t* status) {
  msbin_cmd* c = static_cast<msbin_cmd*>(mssp_get(sizeof(msbin_cmd)));
  if (!c) return 0;
  char arg[kPathRoom + 16];
  msfmt_buffer(arg, sizeof arg, "/EXTRACT:%s", member);
  msbin_cmd_init(c);
  msbin_cmd_add(c, "lib");
  msbin_cmd_add(c, "/NOLOGO");
  msbin_cmd_add(c, arg);
  msbin_cmd_add(c, library);
  // "/EXTRACT:" takes 9 of the 16 spare bytes in arg. A name of kPathRoom or more characters is
  // therefore refused before anything is run, so a cut-off name is never passed to lib.
  int32_t rc = strlen(member) < kPathRoom ? run(c, echo, status) : (mserror_reset_seterr(kTooLong, 0), 0);
  mssp_free(c);
  return rc;
}

/* Extracts every member that "lib /list" names (the whole listing, one name a line). */
int32_t extract_all(const char* library, const char* tmp, int32_t echo, int32_t* status) {
  msbin_cmd* c = static_cast<msbin_cmd*>(mssp_get(sizeof(msbin_cmd)));
  if (!c) return 0;
  msbin_cmd_init(c);
  msbin_cmd_add(c, "lib");
  msbin_cmd_add(c, "/nologo");
  msbin_cmd_add(c, "/list");
  msbin_cmd_add(c, library);
  // lib's listing is written into tmp. Under echo the command is only printed, so there is no
  // listing to read.
  int32_t rc = run(c, echo, status, tmp);
  mssp_free(c);
  if (!rc || echo) return rc;
  int64_t d = msfio_open(tmp, 1, 'r');
  if (d == MSFIO_NONE) return 0;
  char* text = static_cast<char*>(mssp_get(kMaxListing + 1));
  int64_t n = 0;
  if (text) {
    for (;;) {
      // Each read asks only for the space still left, so the listing stops at kMaxListing bytes;
      // the extra byte allocated holds the terminator.
      int64_t got = msfio_read(d, text + n, kMaxListing - n);
      if (got <= 0) break;
      n += got;
    }
  }
  msfio_close(d);
  if (!text) return 0;
  text[n] = 0;
  rc = 1;
  // Blank lines are skipped and a trailing carriage return is dropped, so "a.obj\r\nb.obj\n"
  // extracts "a.obj" and then "b.obj". The loop stops at the first extraction that fails.
  for (char* line = text; *line && rc;) {
    char* eol = strchr(line, '\n');
    if (eol) *eol = 0;
    size_t len = strlen(line);
    if (len && line[len - 1] == '\r') line[--len] = 0;
    if (len) rc = extract_one(line, library, echo, status);
    if (!eol) break;
    line = eol + 1;
  }
  mssp_free(text);
  return rc;
}

int32_t ar_lib(int32_t op, const char* library, char* const* members, int32_t echo, int32_t* status) {
  char tmp[kPathRoom];
  // Named members are extracted one at a time without a temp file; the result returned is that of
  // the last member.
  if (op == 'e' && members && members[0]) {
    int32_t rc = 1;
    for (int32_t i = 0; members[i]; i++) rc = extract_one(members[i], library, echo, status);
    return rc;
  }
  if (!fresh_temp(tmp, library)) return 0;
  if (op == 'e') {
    int32_t rc = extract_all(library, tmp, echo, status);
    remove_quietly(tmp);
    return rc;
  }
  msbin_cmd* c = static_cast<msbin_cmd*>(mssp_get(sizeof(msbin_cmd)));
  if (!c) {
    remove_quietly(tmp);
    return 0;
  }
  msbin_cmd_init(c);
  msbin_cmd_add(c, "lib");
  msbin_cmd_add(c, "/NOLOGO");
  // The library counts as present only when msfio_exists returns 2.
  bool existing = msfio_exists(library) == 2;
  // With 'a', or with an existing library, lib works on tmp, which is either a copy of the library
  // or the fresh empty file. An 'r' with no library has lib write a new one to tmp through /OUT.
  if (op == 'a' || existing) {
    if (existing && !msbin_copy_file(tmp, library)) {
      mssp_free(c);
      remove_quietly(tmp);
      return 0;
    }
    msbin_cmd_add(c, tmp);
  } else {
    char out[kPathRoom + 8];
    msfmt_buffer(out, sizeof out, "/OUT:%s", tmp);
    msbin_cmd_add(c, out);
  }
  add_members(c, members);
  int32_t rc = run(c, echo, status);
  mssp_free(c);
  /* The library is replaced only by a complete new one. */
  if (!rc || (status && *status != 0) || echo) {
    remove_quietly(tmp);
    return rc;
  }
  if (!replace_file(tmp, library)) {
    remove_quietly(tmp);
    return 0;
  }
  return rc;
}

}  // namespace

extern "C" {

int32_t msbin_cat_arg(char* buf, int32_t size, const char* arg, int32_t newline) {
  if (!buf || size < 1) return 0;
  if (!arg) arg = "";
  size_t len = strlen(buf);
  // Space needed is the separator plus two quotes plus the argument, where each '"' takes two
  // bytes, and the check adds one more for the terminator. For example, appending ab"c to an empty
  // buffer gives ` "ab\"c"`: 8 characters, which needs size 9, while size 8 fails with kTooLong.
  size_t need = 1 + 2;
  for (const char* p = arg; *p; p++) need += *p == '"' ? 2 : 1;
  if (len + need + 1 > static_cast<size_t>(size)) {
    mserror_reset_seterr(kTooLong, 0);
    return 0;
  }
  char* w = buf + len;
  *w++ = newline ? '\n' : ' ';
  *w++ = '"';
  for (const char* p = arg; *p; p++) {
    if (*p == '"') *w++ = '\\';
    *w++ = *p;
  }
  *w++ = '"';
  *w = 0;
  return 1;
}

int32_t msbin_echoline(char* const* argv, int32_t layout, int32_t* status) {
  if (status) *status = 0;
  if (!argv || !argv[0]) return 0;
  // Layout 1 prints each argument bare, without quoting, on its own line after the program name.
  if (layout) {
    mssio_printf("%s", argv[0]);
    for (int32_t i = 1; argv[i]; i++) mssio_printf("%c%s", '\n', argv[i]);
    mssio_printf("\n");
    return 1;
  }
  /* One argument at a time, so that no command is too long to be shown. */
  int32_t ok = mssio_printf("%s", argv[0]);
  for (int32_t i = 1; argv[i]; i++) {
    // 2·len+4 is the worst case for msbin_cat_arg: every character a quote, plus the blank, the
    // two quotes and the terminator.
    int64_t room = static_cast<int64_t>(strlen(argv[i])) * 2 + 4;
    char* piece = static_cast<char*>(mssp_get(room));
    if (!piece) return 0;
    piece[0] = 0;
    if (!msbin_cat_arg(piece, static_cast<int32_t>(room), argv[i], 0) || !mssio_printf("%s", piece)) ok = 0;
    mssp_free(piece);
  }
  if (!mssio_printf("\n")) ok = 0;
  return ok;
}

int32_t msbin_arlib(int32_t op, const char* library, char* const* members, int32_t echo, int32_t* status) {
  int32_t dummy = 0;
  if (!status) status = &dummy;
  if (op != 'a' && op != 'r' && op != 'e') {
    char letter[16];
    // A printable op is shown as its character; any other op is shown as the hex of its low byte,
    // so op 10 is reported as "\x0a".
    if (op > ' ' && op < 127)
      msfmt_buffer(letter, sizeof letter, "%c", static_cast<int32_t>(op));
    else
      msfmt_buffer(letter, sizeof letter, "\\x%02x", static_cast<int32_t>(op & 0xff));
    mserror_reset_seterr_1arg_str(kBadOperation, letter);
    return 0;
  }
  if (!library || !*library) {
    mserror_reset_seterr_1arg_str(kNoLibrary, "");
    return 0;
  }
  // Both paths report their result through status, which is never NULL here because it falls back
  // to the local dummy.
  return unix_style() ? ar_unix(op, library, members, echo, status) : ar_lib(op, library, members, echo, status);
}

int32_t msbin_ranlib(const char* library, int32_t* status) {
  if (!library || msfio_exists(library) != 2) {
    mserror_reset_seterr_1arg_str(kNoLibrary, library ? library : "");
    return 0;
  }
  const char* prog = msbin_opt("MSSYS_RANLIB");
  // If no ranlib is configured, the call succeeds without running anything.
  if (!prog || !*prog) return 1;
  char found[kPathRoom];
  bool have = false;
  if (strchr(prog, '/')) {
    /* A path names the program itself: no directory or search path applies. */
    have = strlen(prog) < sizeof found && msfio_exists(prog) == 2;
    if (have) strcpy(found, prog);
  } else {
    const char* dir = msbin_opt("MSSYS_RANLIBPATH");
    // The program is looked for first in the MSSYS_RANLIBPATH directory and then along PATH.
    have = dir && *dir && mspath_mkpath(found, sizeof found, dir, prog) && msfio_exists(found) == 2;
    if (!have) have = msbin_util_get_program_from_path(msvars_getenv("PATH"), prog, found, sizeof found) == 1;
  }
  /* A configured ranlib that is missing leaves an unindexed library: an error, not a skip. */
  if (!have) {
    mserror_reset_seterr_1arg_str(kProgramNotFound, prog);
    return 0;
  }
  char* argv[] = {found, const_cast<char*>(library), nullptr};
  int32_t dummy = 0;
  // ranlib is given the library as its only argument, and the call waits for it to finish.
  return msbin_sys_spawn_io(found, argv, nullptr, nullptr, 1, status ? status : &dummy);
}

}  // extern "C"
