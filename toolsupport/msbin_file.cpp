/* Changing files for a tool: set one NAME=value variable in a variable file (kvnabout's
 * -update_initfile_var), and copy or append one file onto another (the archiver).
 * The update writes a complete new file beside the old one and renames it into place. */
#include "kvn/msbin.h"

#include <errno.h>
#include <limits.h>
#include <signal.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <fcntl.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kvn/mserror.h"
#include "kvn/msfio.h"
#include "kvn/msfmt.h"
#include "kvn/mssp.h"
#include "kvn/mstables.h"
#include "kvn/msvars.h"
#include "commitfile.h"
#include "lockfile.h"

namespace {

constexpr int32_t kBadVariable = 10605;
constexpr int32_t kPathTooLong = 10606;
constexpr int32_t kNoBackupName = 10608;
constexpr int32_t kSameFile = 10614;
constexpr int32_t kBadLink = 10615;
constexpr int32_t kLockTimeout = 10620;
constexpr int32_t kNotWritten = 10621;
constexpr int32_t kTooLarge = 10622;
constexpr int32_t kLineTooLong = 10625;
constexpr int32_t kReadOnly = 10627;
constexpr int32_t kNotOwner = 10628;
constexpr int32_t kGroupNotKept = 10629;
constexpr int32_t kLockReplaced = 10630;
constexpr int32_t kSizeLimit = 10631;
constexpr int32_t kCannotCreate = 16470;
constexpr int32_t kRenameFailed = 16475;
/* How long an update waits for another one on the same file. */
constexpr int32_t kLockSeconds = 30;
/* Room of the temporary and backup names with their terminator. */
constexpr int32_t kNameRoom = 1024;
/* A variable file is a small text; a larger one is refused rather than read into memory,
 * and one the update would make larger is not written: the start's reader refuses it. */
constexpr int64_t kMaxVarFile = MSVARS_FILE_MAX;
constexpr int64_t kCopyBlock = 4096;

bool holds_line_break(const char* s) { return strpbrk(s, "\r\n") != nullptr; }

/* 10622 for path, with the limit: larger than a reader of variable files reads. */
void push_too_large(const char* path) {
  mserror_seterr_os(EFBIG);
  mserror_seterr(kTooLarge, 2);
  mserror_setarg_str(path, 0);
  mserror_setarg(kMaxVarFile, 1);
}

/* The whole file at d (named path) into a heap block (*n bytes); NULL on a read failure or
 * a file too large (10622, naming it). An empty file gives a block of one byte and *n = 0. */
char* read_all(int64_t d, const char* path, int64_t* n) {
  int64_t cap = 4096, len = 0;
  char* buf = static_cast<char*>(mssp_get(cap));
  if (!buf) return nullptr;
  for (;;) {
    if (len == cap) {
      if (cap >= kMaxVarFile) {
        /* A file of exactly the limit is whole once nothing follows it. */
        char extra = 0;
        int64_t more = msfio_read(d, &extra, 1);
        if (more == 0) break;
        mssp_free(buf);
        if (more < 0) return nullptr;
        push_too_large(path);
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

/* Writes to d, or with count only counts the bytes (the size is known before a byte is
 * written). */
bool emit(int64_t d, int64_t* count, const char* p, int64_t n) {
  if (!count) return write_all(d, p, n);
  *count += n;
  return true;
}

/* The name of an entry line as the variable reader reads it: leading white space
 * skipped, the text up to the first '=' (or the line's end) without trailing white space.
 * False for blank and comment lines. */
bool entry_name(const char* line, int64_t len, const char** name, int64_t* nlen) {
  const char* s = line;
  const char* end = line + len;
  while (end > s && (end[-1] == '\n' || end[-1] == '\r')) end--;
  while (s < end && mstables_is_white(static_cast<unsigned char>(*s))) s++;
  if (s == end || *s == '#' || *s == ':') return false;
  const char* eq = static_cast<const char*>(memchr(s, '=', static_cast<size_t>(end - s)));
  const char* e = eq ? eq : end;
  while (e > s && mstables_is_white(static_cast<unsigned char>(e[-1]))) e--;
  *name = s;
  *nlen = e - s;
  return true;
}

/* The first non-white byte of a line ('\n' for a blank one). */
char first_char(const char* line, int64_t len) {
  for (int64_t i = 0; i < len; i++)
    if (!mstables_is_white(static_cast<unsigned char>(line[i]))) return line[i];
  return '\n';
}

/* A line "NAME=\" opens a label block: the "[LABEL] value" lines after it belong to it. */
bool opens_block(const char* line, int64_t len) {
  const char* eq = static_cast<const char*>(memchr(line, '=', static_cast<size_t>(len)));
  if (!eq) return false;
  const char* v = eq + 1;
  const char* end = line + len;
  while (end > v && (end[-1] == '\n' || end[-1] == '\r')) end--;
  if (v == end || *v != '\\') return false;
  for (v++; v < end; v++)
    if (!mstables_is_white(static_cast<unsigned char>(*v))) return false;
  return true;
}

/* Writes the new file (or counts its bytes, count not NULL): every line as it was except the first entry the reader reads as
 * name (blanks around the name as the reader skips them), which becomes name=value (the
 * whole line replaced, however long, and a label block it opened with it); without such
 * an entry name=value is appended, after a line break when the last line had none. */
bool write_updated(int64_t d, int64_t* count, const char* text, int64_t n, const char* name, const char* value) {
  size_t nl = strlen(name);
  bool replaced = false, in_block = false, drop_block = false;
  int64_t at = 0;
  while (at < n) {
    const char* line = text + at;
    const char* eol = static_cast<const char*>(memchr(line, '\n', static_cast<size_t>(n - at)));
    int64_t len = eol ? (eol - line) + 1 : n - at;
    at += len;
    char first = first_char(line, len);
    if (in_block) {
      if (first == '\n' || first == '\r' || first == '#' || first == ':') {
        if (!emit(d, count, line, len)) return false;
        continue;
      }
      if (first == '[') {
        if (!drop_block && !emit(d, count, line, len)) return false;
        continue;
      }
      in_block = drop_block = false;
    }
    const char* entry = nullptr;
    int64_t elen = 0;
    bool is_entry = entry_name(line, len, &entry, &elen);
    if (is_entry) in_block = opens_block(line, len);
    if (!replaced && is_entry && elen == static_cast<int64_t>(nl) && memcmp(entry, name, nl) == 0) {
      replaced = true;
      drop_block = in_block;
      if (!emit(d, count, name, static_cast<int64_t>(nl)) || !emit(d, count, "=", 1) ||
          !emit(d, count, value, static_cast<int64_t>(strlen(value))) || !emit(d, count, "\n", 1))
        return false;
    } else if (!emit(d, count, line, len)) {
      return false;
    }
  }
  if (replaced) return true;
  if (n > 0 && text[n - 1] != '\n' && !emit(d, count, "\n", 1)) return false;
  return emit(d, count, name, static_cast<int64_t>(nl)) && emit(d, count, "=", 1) &&
         emit(d, count, value, static_cast<int64_t>(strlen(value))) && emit(d, count, "\n", 1);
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

/* A heap copy of name without the white space around it; NULL for NULL (and on a failed
 * allocation, with the heap's error). */
char* trimmed_copy(const char* name) {
  if (!name) return nullptr;
  const char* s = name;
  while (*s && mstables_is_white(static_cast<unsigned char>(*s))) s++;
  size_t n = strlen(s);
  while (n > 0 && mstables_is_white(static_cast<unsigned char>(s[n - 1]))) n--;
  char* out = static_cast<char*>(mssp_get(static_cast<int64_t>(n) + 1));
  if (!out) return nullptr;
  memcpy(out, s, n);
  out[n] = 0;
  return out;
}

/* A name the reader would not read back as this entry: empty, with '=' or a line break,
 * or starting like a comment or a label line. */
bool bad_name(const char* name) {
  return !name || !*name || strchr(name, '=') || holds_line_break(name) || *name == '#' || *name == ':' || *name == '[';
}

/* Takes the lock of the variable file ("<path>.lock" beside it, or the file itself in a
 * directory others may write), waiting at most kLockSeconds for another update; the
 * descriptor, or -1 with the error pushed. Only a user who may write the file can hold it. */
int lock_beside(const char* path, kvnlock_held* held) {
  char lock[kNameRoom];
  if (!derived_name(lock, path, ".lock")) return -1;
  kvnlock_failure why{};
  int fd = kvnlock_take_for(path, kLockSeconds * 1000, &why, held);
  if (fd >= 0) return fd;
  mserror_reset();
  mserror_seterr_os(why.err);
  mserror_seterr_1arg_str(why.reason == KVNLOCK_OPEN ? kCannotCreate : kLockTimeout, held->name[0] ? held->name : lock);
  return -1;
}

/* Creates "<path>.tmp.<random>" new (never an existing name, never through a link), mode
 * 0600 until it is complete; its name in out. */
int64_t create_temporary(const char* path, char* out) {
  for (int32_t tries = 0; tries < 100; tries++) {
    uint32_t r = 0;
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r))
      r = static_cast<uint32_t>(getpid()) * 2654435761u + static_cast<uint32_t>(tries);
    char suffix[24];
    msfmt_buffer(suffix, sizeof suffix, ".tmp.%08x", r);
    if (!derived_name(out, path, suffix)) return MSFIO_NONE;
    if (msfio_exists(out) != 0) continue;
    int64_t d = msfio_create(out, 1, 0600, 1);
    if (d != MSFIO_NONE || errno != EEXIST) return d;
    mserror_reset();
  }
  return MSFIO_NONE;
}

/* 1 when this user may put a new file in place of the one of stat st: 0 with the reason
 * pushed when its owner made it read-only (or this user may not write it), or when a new
 * file of this user's would take its owner's place. */
int32_t refuse_change(const char* path, const struct stat* st) {
  if (!kvncommit_may_change(st)) {
    char mode[8];
    msfmt_buffer(mode, sizeof mode, "%04o", static_cast<unsigned>(st->st_mode & 07777));
    mserror_reset();
    mserror_seterr_2arg_str(kReadOnly, path, mode);
    return 0;
  }
  if (kvncommit_owner_kept(st) != KVNCOMMIT_OK) {
    mserror_reset();
    mserror_seterr(kNotOwner, 2);
    mserror_setarg_str(path, 0);
    mserror_setarg(static_cast<int64_t>(st->st_uid), 1);
    return 0;
  }
  return 1;
}

/* The update proper, under the lock of the file. */
int32_t update_file(const char* path, const char* name, const char* value, int32_t keep_backup,
                    const kvnlock_held* held) {
  char tmp[kNameRoom];
  char backup[kNameRoom];
  if (keep_backup && !derived_name(backup, path, ".000")) return 0;

  if (msfio_exists(path) == 0) {
    int64_t made = msfio_create(path, 0, 0644, 1);
    if (made == MSFIO_NONE) return 0;
    fchmod(static_cast<int>(msfio_win_osfd_get(made)), 0644);
    msfio_close(made);
  }
  int64_t in = msfio_open(path, 1, 'r');
  if (in == MSFIO_NONE) return 0;
  struct stat st;
  if (fstat(static_cast<int>(msfio_win_osfd_get(in)), &st) != 0) {
    mserror_reset();
    mserror_seterr_os(errno);
    mserror_seterr_2arg_str(kNotWritten, path, path);
    msfio_close(in);
    return 0;
  }
  if (!refuse_change(path, &st)) {
    msfio_close(in);
    return 0;
  }
  int64_t n = 0;
  char* text = read_all(in, path, &n);
  msfio_close(in);
  if (!text) return 0;
  /* The new size first: beyond what a reader reads, or the file size limit, nothing is
   * written (a write past the limit would raise SIGXFSZ, which ends the process). */
  int64_t size = 0;
  write_updated(MSFIO_NONE, &size, text, n, name, value);
  if (size > kMaxVarFile) {
    mssp_free(text);
    mserror_reset();
    push_too_large(path);
    return 0;
  }
  if (kvncommit_fits(size) != 0) {
    mssp_free(text);
    mserror_reset();
    mserror_seterr_os(EFBIG);
    mserror_seterr(kSizeLimit, 2);
    mserror_setarg_str(path, 0);
    mserror_setarg(size, 1);
    return 0;
  }

  int64_t out = create_temporary(path, tmp);
  if (out == MSFIO_NONE) {
    mssp_free(text);
    return 0;
  }
  int ofd = static_cast<int>(msfio_win_osfd_get(out));
  /* The new file keeps the old one's owner, group and mode, each checked. */
  int err = 0;
  const int32_t lost = kvncommit_keep(ofd, &st, &err);
  /* Every write checked and the data on disk before the new file takes the name: a
   * half-written file never replaces the old one. */
  sigset_t saved;
  kvncommit_hold_xfsz(&saved);
  bool ok = lost == KVNCOMMIT_OK && write_updated(out, nullptr, text, n, name, value) && msfio_sync(out);
  kvncommit_release_xfsz(&saved);
  mssp_free(text);
  if (!msfio_close(out)) ok = false;
  if (lost != KVNCOMMIT_OK) {
    msfio_remove(tmp);
    mserror_reset();
    mserror_seterr_os(err);
    mserror_seterr(lost == KVNCOMMIT_GROUP ? kGroupNotKept : kNotWritten, 2);
    mserror_setarg_str(lost == KVNCOMMIT_GROUP ? path : tmp, 0);
    if (lost == KVNCOMMIT_GROUP)
      mserror_setarg(static_cast<int64_t>(st.st_gid), 1);
    else
      mserror_setarg_str(path, 1);
    return 0;
  }
  if (!ok) {
    msfio_remove(tmp);
    mserror_seterr_2arg_str(kNotWritten, tmp, path);
    return 0;
  }
  /* Still this update's lock: one replaced while held lets in a second update. */
  if (!kvnlock_confirm(held)) {
    msfio_remove(tmp);
    mserror_reset_seterr_2arg_str(kLockReplaced, path, held->name);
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

int32_t update_locked(const char* path, const char* name, const char* given, const char* value, int32_t keep_backup) {
  /* A line break in the value would write a second, unasked-for variable; '=' in the name
   * would match another variable's line. */
  if (bad_name(name) || !value || holds_line_break(value)) {
    mserror_reset_seterr_1arg_str(kBadVariable, given ? given : "");
    return 0;
  }
  /* A line the reader cannot read would stop every start, the mending tool's ordinary
   * ones included. */
  int64_t line = static_cast<int64_t>(strlen(name)) + 1 + static_cast<int64_t>(strlen(value));
  if (line > MSVARS_LINE_MAX) {
    mserror_reset();
    mserror_seterr(kLineTooLong, 3);
    mserror_setarg_str(name, 0);
    mserror_setarg(line, 1);
    mserror_setarg(MSVARS_LINE_MAX, 2);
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
  /* A file this user may not change is refused for what it is before its lock is tried
   * (the lock's making fails for another reason in a directory only others write); it is
   * looked at again under the lock. */
  struct stat st;
  if (stat(path, &st) == 0 && S_ISREG(st.st_mode) && !refuse_change(path, &st)) return 0;
  /* Updates of one file run one after the other: each reads what the last one wrote. */
  kvnlock_held held;
  if (lock_beside(path, &held) < 0) return 0;
  int32_t ok = update_file(path, name, value, keep_backup, &held);
  kvnlock_drop(&held);
  return ok;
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
  /* The name as the reader will read it back: blanks around it are no part of it. */
  char* own = trimmed_copy(name);
  if (name && !own) return 0;
  int32_t ok = update_locked(path, own, name, value, keep_backup);
  mssp_free(own);
  return ok;
}

int32_t msbin_copy_file(const char* to, const char* from) { return copy_or_append(to, from, false); }

int32_t msbin_concat_file(const char* to, const char* from) { return copy_or_append(to, from, true); }

}  // extern "C"
