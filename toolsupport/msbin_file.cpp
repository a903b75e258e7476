/* Changing files for a tool: set one NAME=value variable in a variable file (kvnabout's
 * -update_initfile_var), and copy or append one file onto another (the archiver).
 * The update writes a complete new file beside the old one and renames it into place. */
#include "kvn/msbin.h"

#include <errno.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>

#include "kvn/mserror.h"
#include "kvn/msfio.h"
#include "kvn/msfmt.h"
#include "kvn/mssp.h"

namespace {

constexpr int32_t kBadVariable = 10605;
constexpr int32_t kPathTooLong = 10606;
constexpr int32_t kNoBackupName = 10608;
constexpr int32_t kSameFile = 10614;
constexpr int32_t kBadLink = 10615;
constexpr int32_t kRenameFailed = 16475;
/* Room of the temporary and backup names with their terminator. */
constexpr int32_t kNameRoom = 1024;
/* A variable file is a small text; a larger one is refused rather than read into memory. */
constexpr int64_t kMaxVarFile = 64ll * 1024 * 1024;
constexpr int64_t kCopyBlock = 4096;

bool holds_line_break(const char* s) { return strpbrk(s, "\r\n") != nullptr; }

/* The whole file at d into a heap block (*n bytes); NULL on a read failure or a file too
 * large (16474 then). An empty file gives a block of one byte and *n = 0. */
char* read_all(int64_t d, int64_t* n) {
  int64_t cap = 4096, len = 0;
  char* buf = static_cast<char*>(mssp_get(cap));
  if (!buf) return nullptr;
  for (;;) {
    if (len == cap) {
      if (cap >= kMaxVarFile) {
        mssp_free(buf);
        mserror_seterr_os(EFBIG);
        mserror_seterr(16474, 0);
        return nullptr;
      }
      cap *= 2;
      buf = static_cast<char*>(mssp_reget(buf, cap));
      if (!buf) return nullptr;
    }
    int64_t got = msfio_read(d, buf + len, cap - len);
    if (got < 0) {
      mssp_free(buf);
      return nullptr;
    }
    if (got == 0) break;
    len += got;
  }
  *n = len;
  return buf;
}

bool write_all(int64_t d, const char* p, int64_t n) { return n == 0 || msfio_write(d, p, n) == n; }

/* Writes the new file: every line as it was except the first that starts with name=,
 * which becomes name=value (the whole line replaced, however long); without such a line
 * name=value is appended, after a line break when the last line had none. */
bool write_updated(int64_t d, const char* text, int64_t n, const char* name, const char* value) {
  size_t nl = strlen(name);
  bool replaced = false;
  int64_t at = 0;
  while (at < n) {
    const char* line = text + at;
    const char* eol = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(n - at)));
    int64_t len = eol ? (eol - line) + 1 : n - at;
    bool match = !replaced && static_cast<size_t>(len) > nl && memcmp(line, name, nl) == 0 && line[nl] == '=';
    if (match) {
      replaced = true;
      if (!write_all(d, name, static_cast<int64_t>(nl)) || !write_all(d, "=", 1) ||
          !write_all(d, value, static_cast<int64_t>(strlen(value))) || !write_all(d, "\n", 1))
        return false;
    } else if (!write_all(d, line, len)) {
      return false;
    }
    at += len;
  }
  if (replaced) return true;
  if (n > 0 && text[n - 1] != '\n' && !write_all(d, "\n", 1)) return false;
  return write_all(d, name, static_cast<int64_t>(nl)) && write_all(d, "=", 1) &&
         write_all(d, value, static_cast<int64_t>(strlen(value))) && write_all(d, "\n", 1);
}

/* "<path><suffix>" into out, or 0 with 10606 when it does not fit: never a cut name, which
 * could equal the file itself. */
int32_t derived_name(char* out, const char* path, const char* suffix) {
  size_t need = strlen(path) + strlen(suffix) + 1;
  if (need > static_cast<size_t>(kNameRoom)) {
    mserror_reset();
    mserror_seterr_os(ENAMETOOLONG);
    mserror_seterr_1arg_str(kPathTooLong, path);
    return 0;
  }
  msfmt_buffer(out, kNameRoom, "%s%s", path, suffix);
  return 1;
}

/* rename(2), which replaces the target in one step. */
int32_t replace_file(const char* from, const char* to) {
  if (rename(from, to) == 0) return 1;
  mserror_seterr_os(errno);
  mserror_seterr_2arg_str(kRenameFailed, from, to);
  return 0;
}

/* 1 when both names reach the same file (another name, a hard or a symbolic link). */
bool same_file(int64_t src, const char* to) {
  struct stat a, b;
  if (fstat(static_cast<int>(msfio_win_osfd_get(src)), &a) != 0 || stat(to, &b) != 0) return false;
  return a.st_dev == b.st_dev && a.st_ino == b.st_ino;
}

int32_t copy_or_append(const char* to, const char* from, bool append) {
  if (!to || !from) return 0;
  int64_t src = msfio_open(from, 1, 'r');
  if (src == MSFIO_NONE) return 0;
  /* Opening the target would empty (or endlessly grow) the source itself. */
  if (same_file(src, to)) {
    msfio_close(src);
    mserror_reset_seterr_2arg_str(kSameFile, from, to);
    return 0;
  }
  int64_t dst = MSFIO_NONE;
  if (append) {
    dst = msfio_open(to, 1, 'a');
    if (dst == MSFIO_NONE) {
      mserror_reset();
      dst = msfio_create(to, 1, 0, 1);
    }
  } else {
    dst = msfio_create(to, 1, 0, 0);
  }
  if (dst == MSFIO_NONE) {
    msfio_close(src);
    return 0;
  }
  char* buf = static_cast<char*>(mssp_get(kCopyBlock));
  int32_t ok = buf ? 1 : 0;
  while (ok) {
    int64_t got = msfio_read(src, buf, kCopyBlock);
    if (got == 0) break;
    if (got < 0 || msfio_write(dst, buf, got) != got) ok = 0;
  }
  mssp_free(buf);
  if (!msfio_close(dst)) ok = 0;
  msfio_close(src);
  return ok;
}

}  // namespace

extern "C" {

int32_t msbin_update_varfile(const char* path, const char* name, const char* value, int32_t keep_backup) {
  if (!path || !*path) {
    mserror_reset_seterr_1arg_str(kPathTooLong, "");
    return 0;
  }
  /* A line break in the value would write a second, unasked-for variable; '=' in the name
   * would match another variable's line. */
  if (!name || !*name || strchr(name, '=') || holds_line_break(name) || !value || holds_line_break(value)) {
    mserror_reset_seterr_1arg_str(kBadVariable, name ? name : "");
    return 0;
  }
  /* A symbolic link stays a link: the file it names is the one updated, its new version
   * written beside it. */
  char target[PATH_MAX];
  struct stat lst;
  if (lstat(path, &lst) == 0 && S_ISLNK(lst.st_mode)) {
    if (!realpath(path, target)) {
      mserror_reset();
      mserror_seterr_os(errno);
      mserror_seterr_1arg_str(kBadLink, path);
      return 0;
    }
    path = target;
  }
  char tmp[kNameRoom];
  char backup[kNameRoom];
  if (!derived_name(tmp, path, ".tmp") || (keep_backup && !derived_name(backup, path, ".000"))) return 0;

  if (msfio_exists(path) == 0) {
    int64_t made = msfio_create(path, 0, 0, 1);
    if (made == MSFIO_NONE) return 0;
    msfio_close(made);
  }
  int64_t in = msfio_open(path, 1, 'r');
  if (in == MSFIO_NONE) return 0;
  struct stat st;
  mode_t mode = fstat(static_cast<int>(msfio_win_osfd_get(in)), &st) == 0 ? (st.st_mode & 07777) : 0644;
  int64_t n = 0;
  char* text = read_all(in, &n);
  msfio_close(in);
  if (!text) return 0;

  /* A temporary name left by an earlier failed run is replaced, never followed. */
  msfio_remove(tmp);
  int64_t out = msfio_create(tmp, 1, 0600, 1);
  if (out == MSFIO_NONE) {
    mssp_free(text);
    return 0;
  }
  fchmod(static_cast<int>(msfio_win_osfd_get(out)), mode);
  bool ok = write_updated(out, text, n, name, value) && msfio_sync(out);
  mssp_free(text);
  if (!msfio_close(out)) ok = false;
  if (!ok) {
    int32_t old = mserror_cleanup_save();
    msfio_remove(tmp);
    mserror_cleanup_restore(old);
    return 0;
  }

  if (keep_backup) {
    int32_t number = 0;
    for (; number < 1000; number++) {
      msfmt_buffer(backup, kNameRoom, "%s.%03d", path, number);
      if (msfio_exists(backup) == 0) break;
    }
    if (number == 1000) {
      msfio_remove(tmp);
      mserror_reset_seterr_1arg_str(kNoBackupName, path);
      return 0;
    }
    if (!msfio_rename(path, backup)) {
      int32_t old = mserror_cleanup_save();
      msfio_remove(tmp);
      mserror_cleanup_restore(old);
      return 0;
    }
    if (!replace_file(tmp, path)) {
      /* Put the old file back under its own name. */
      rename(backup, path);
      int32_t old = mserror_cleanup_save();
      msfio_remove(tmp);
      mserror_cleanup_restore(old);
      return 0;
    }
    return 1;
  }
  if (!replace_file(tmp, path)) {
    int32_t old = mserror_cleanup_save();
    msfio_remove(tmp);
    mserror_cleanup_restore(old);
    return 0;
  }
  return 1;
}

int32_t msbin_copy_file(const char* to, const char* from) { return copy_or_append(to, from, false); }

int32_t msbin_concat_file(const char* to, const char* from) { return copy_or_append(to, from, true); }

}  // extern "C"
