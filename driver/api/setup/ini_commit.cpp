/* odbc.ini changed as one commit: the setup's own reader and writer of the file, so that a
 * full disk, a second writer of the kit or a value the file cannot hold never leaves it cut
 * or another data source lost behind a success. Lines it does not change stay as they are. */
#include "ini_commit.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kvn/msfmt.h"
#include "kvn/mssp.h"
#include "commitfile.h"
#include "lockfile.h"

namespace {

/* How long a change waits for another one of the kit on the same file. */
constexpr int32_t kLockSeconds = 10;
/* odbc.ini is a small text: a larger file is refused rather than read into memory. */
constexpr int64_t kMaxFile = 16ll * 1024 * 1024;

void say(setup_ini* f, const char* fmt, const char* a, int err) {
  char text[200];
  const char* why = err ? strerror_r(err, text, sizeof text) : "";
  msfmt_buffer(f->why, sizeof f->why, fmt, a, why);
}

/* ---- growing text */

struct strbuf {
  char* data;
  int64_t size, room;
  bool failed;
};

void sb_add(strbuf* b, const char* s, int64_t n) {
  if (b->failed || n <= 0) return;
  if (b->size + n + 1 > b->room) {
    int64_t room = b->room ? b->room : 4096;
    while (room < b->size + n + 1) room *= 2;
    char* grown = static_cast<char*>(mssp_get(room));
    if (!grown) {
      b->failed = true;
      return;
    }
    if (b->size) memcpy(grown, b->data, static_cast<size_t>(b->size));
    mssp_free(b->data);
    b->data = grown;
    b->room = room;
  }
  memcpy(b->data + b->size, s, static_cast<size_t>(n));
  b->size += n;
  b->data[b->size] = 0;
}

void sb_str(strbuf* b, const char* s) { sb_add(b, s, static_cast<int64_t>(strlen(s))); }

/* The text becomes the buffer's. */
int32_t take(setup_ini* f, strbuf* b) {
  if (b->failed) {
    mssp_free(b->data);
    msfmt_buffer(f->why, sizeof f->why, "The data source file %s cannot be changed: out of memory", f->path);
    return 0;
  }
  if (!b->data) {
    /* Nothing left: an empty file. */
    b->data = static_cast<char*>(mssp_get(1));
    if (b->data) b->data[0] = 0;
  }
  if (!b->data) {
    msfmt_buffer(f->why, sizeof f->why, "The data source file %s cannot be changed: out of memory", f->path);
    return 0;
  }
  mssp_free(f->text);
  f->text = b->data;
  f->size = b->size;
  return 1;
}

/* ---- lines as unixODBC reads them */

bool blank(char c) { return c == ' ' || c == '\t' || c == '\r'; }

struct line {
  int64_t at, end; /* [at, end) with its newline */
  int32_t kind;    /* 0 other, 1 entry header, 2 KEY=value, 3 blank or comment */
  const char* name;
  int32_t name_len; /* the header's name or the key, blanks taken off */
};

line line_at(const char* t, int64_t size, int64_t at) {
  line l{};
  l.at = at;
  const char* nl = static_cast<const char*>(memchr(t + at, '\n', static_cast<size_t>(size - at)));
  l.end = nl ? nl - t + 1 : size;
  int64_t stop = nl ? nl - t : size;
  int64_t p = at;
  while (p < stop && blank(t[p])) p++;
  if (p == stop || t[p] == '#' || t[p] == ';') {
    l.kind = 3;
  } else if (t[p] == '[') {
    l.kind = 1;
    int64_t s = p + 1;
    int64_t e = s;
    while (e < stop && t[e] != ']') e++;
    while (s < e && blank(t[s])) s++;
    while (e > s && blank(t[e - 1])) e--;
    l.name = t + s;
    l.name_len = static_cast<int32_t>(e - s);
  } else {
    const char* eq = static_cast<const char*>(memchr(t + p, '=', static_cast<size_t>(stop - p)));
    if (eq) {
      l.kind = 2;
      int64_t e = eq - t;
      while (e > p && blank(t[e - 1])) e--;
      l.name = t + p;
      l.name_len = static_cast<int32_t>(e - p);
    }
  }
  return l;
}

bool same_name(const line& l, const char* name) {
  const size_t n = strlen(name);
  return static_cast<size_t>(l.name_len) == n && strncasecmp(l.name, name, n) == 0;
}

/* The first entry [section] at or after from: its header line's start, the end of its last
 * line that is not blank or a comment (those before the next header are kept where they
 * stand), and the start of the next header. */
struct span {
  int64_t at, body, content_end, end;
};

bool find_entry(const char* t, int64_t size, const char* section, int64_t from, span* s) {
  bool in = false;
  for (int64_t at = from; at < size;) {
    line l = line_at(t, size, at);
    if (l.kind == 1) {
      if (in) {
        s->end = l.at;
        return true;
      }
      if (same_name(l, section)) {
        in = true;
        s->at = l.at;
        s->body = s->content_end = l.end;
      }
    } else if (in && l.kind != 3) {
      s->content_end = l.end;
    }
    at = l.end;
  }
  if (in) s->end = size;
  return in;
}

void add_pair(strbuf* b, const setup_ini_pair& p) {
  sb_str(b, p.key);
  sb_str(b, "=");
  sb_str(b, p.value);
  sb_str(b, "\n");
}

/* ---- the lock beside the file */

/* Takes the lock of a writer of the file ("<path>.lock", or the file itself in a directory
 * others may write). */
int32_t take_lock(setup_ini* f) {
  kvnlock_failure why{};
  if (kvnlock_take_for(f->path, kLockSeconds * 1000, &why, &f->lock) >= 0) return 1;
  const char* lock = f->lock.name[0] ? f->lock.name : f->path;
  if (why.reason == KVNLOCK_HELD) {
    char text[sizeof f->why];
    msfmt_buffer(text, sizeof text,
                 "The data source file %s is being changed by another program: its lock file %s was held for %d "
                 "seconds",
                 f->path, lock, kLockSeconds);
    msfmt_buffer(f->why, sizeof f->why, "%s", text);
  } else if (why.reason == KVNLOCK_TAKE) {
    say(f, "The lock file %s of the data source file cannot be taken: %s", lock, why.err);
  } else {
    say(f, "The lock file %s of the data source file cannot be opened: %s", lock, why.err);
  }
  return 0;
}

/* path, or the file a symbolic link at it names (the link stays a link). */
int32_t resolve(setup_ini* f, const char* path) {
  f->lock.fd = -1;
  if (!path || !path[0]) {
    msfmt_buffer(f->why, sizeof f->why, "%s", "The installer library names no data source file");
    return 0;
  }
  if (strlen(path) >= sizeof f->path - 32) {
    say(f, "The data source file name %.200s... cannot be used: %s", path, ENAMETOOLONG);
    return 0;
  }
  msfmt_buffer(f->path, sizeof f->path, "%s", path);
  struct stat st;
  if (lstat(path, &st) == 0 && S_ISLNK(st.st_mode)) {
    char real[PATH_MAX];
    if (!realpath(path, real)) {
      say(f, "The data source file %s is a symbolic link that cannot be followed: %s", path, errno);
      return 0;
    }
    msfmt_buffer(f->path, sizeof f->path, "%s", real);
  }
  return 1;
}

int32_t read_file(setup_ini* f) {
  f->text = static_cast<char*>(mssp_get(1));
  if (!f->text) {
    msfmt_buffer(f->why, sizeof f->why, "The data source file %s cannot be read: out of memory", f->path);
    return 0;
  }
  f->text[0] = 0;
  f->size = 0;
  int fd = open(f->path, O_RDONLY | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
  if (fd < 0) {
    if (errno == ENOENT) return 1;
    say(f, "The data source file %s cannot be read: %s", f->path, errno);
    return 0;
  }
  struct stat st;
  if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode) || st.st_size > kMaxFile) {
    close(fd);
    msfmt_buffer(f->why, sizeof f->why, "The data source file %s is %s", f->path,
                 st.st_size > kMaxFile ? "larger than 16 MiB" : "not a regular file");
    return 0;
  }
  f->existed = 1;
  f->mode = st.st_mode & 07777;
  f->uid = st.st_uid;
  f->gid = st.st_gid;
  strbuf b{};
  char block[8192];
  for (;;) {
    ssize_t n = read(fd, block, sizeof block);
    if (n < 0 && errno == EINTR) continue;
    if (n < 0) {
      int err = errno;
      close(fd);
      mssp_free(b.data);
      say(f, "The data source file %s cannot be read: %s", f->path, err);
      return 0;
    }
    if (n == 0) break;
    sb_add(&b, block, n);
    if (b.size > kMaxFile) b.failed = true;
  }
  close(fd);
  return take(f, &b);
}

/* 1 when this user may put a new file in place of the one of stat st; else 0 with why: its
 * owner made it read-only (or this user may not write it), or a new file of this user's
 * would take its owner's place (the owner could be locked out of it). */
int32_t may_replace(setup_ini* f, const struct stat* st) {
  if (!kvncommit_may_change(st)) {
    msfmt_buffer(f->why, sizeof f->why,
                 "The data source file %s cannot be changed: its mode %04o does not let this user write it", f->path,
                 static_cast<unsigned>(st->st_mode & 07777));
    return 0;
  }
  if (kvncommit_owner_kept(st) != KVNCOMMIT_OK) {
    msfmt_buffer(f->why, sizeof f->why,
                 "The data source file %s cannot be changed by this user: it belongs to user %u, and a change writes "
                 "a new file, which would be this user's (only its owner or root can change it)",
                 f->path, static_cast<unsigned>(st->st_uid));
    return 0;
  }
  return 1;
}

}  // namespace

int32_t setup_ini_writable(const char* path, char* why, int32_t size) {
  setup_ini f{};
  bool ok = resolve(&f, path);
  if (ok) {
    struct stat st;
    const bool exists = stat(f.path, &st) == 0;
    char dir[sizeof f.path];
    msfmt_buffer(dir, sizeof dir, "%s", f.path);
    char* slash = strrchr(dir, '/');
    if (slash == dir)
      slash[1] = 0;
    else if (slash)
      *slash = 0;
    else
      msfmt_buffer(dir, sizeof dir, "%s", ".");
    /* A new file takes the name by a rename: the directory must be writable, the file
     * itself too (a file the user may not write is not replaced behind its mode). */
    if (exists && !S_ISREG(st.st_mode)) {
      msfmt_buffer(f.why, sizeof f.why, "The data source file %s cannot be written: it is not a regular file", f.path);
      ok = false;
    } else if (exists && !may_replace(&f, &st)) {
      ok = false;
    } else if (access(dir, W_OK | X_OK) != 0) {
      const int err = errno;
      if (err == EACCES)
        msfmt_buffer(f.why, sizeof f.why,
                     "The data source file %s cannot be changed by this user: a change writes a new file beside it, "
                     "and its directory %s is not writable by this user",
                     f.path, dir);
      else
        say(&f, "The data source file %s cannot be written: %s", f.path, err);
      ok = false;
    }
  }
  if (!ok && why && size > 0) msfmt_buffer(why, size, "%s", f.why);
  return ok ? 1 : 0;
}

int32_t setup_ini_read(setup_ini* f, const char* path) {
  *f = setup_ini{};
  f->lock.fd = -1;
  return resolve(f, path) && read_file(f);
}

int32_t setup_ini_open(setup_ini* f, const char* path) {
  *f = setup_ini{};
  f->lock.fd = -1;
  if (!resolve(f, path)) return 0;
  /* Nothing is made beside what is not a regular file (a directory, a device, a pipe). */
  struct stat st;
  if (lstat(f->path, &st) == 0 && !S_ISREG(st.st_mode)) {
    msfmt_buffer(f->why, sizeof f->why, "The data source file %s is not a regular file", f->path);
    return 0;
  }
  /* A file this user may not change is refused for what it is before its lock is tried
   * (whose making fails for another reason in a directory only others write); the commit
   * looks again under the lock. */
  if (lstat(f->path, &st) == 0 && !may_replace(f, &st)) return 0;
  if (!take_lock(f)) return 0;
  return read_file(f);
}

void setup_ini_close(setup_ini* f) {
  kvnlock_drop(&f->lock);
  if (f->text) {
    explicit_bzero(f->text, static_cast<size_t>(f->size));
    mssp_free(f->text);
  }
  f->text = nullptr;
  f->size = 0;
}

int32_t setup_ini_has(const setup_ini* f, const char* section) {
  span s;
  return f->text && find_entry(f->text, f->size, section, 0, &s) ? 1 : 0;
}

int32_t setup_ini_get(const setup_ini* f, const char* section, const char* key, const char** value, int32_t* len) {
  span s;
  if (!f->text || !find_entry(f->text, f->size, section, 0, &s)) return 0;
  for (int64_t at = s.body; at < s.content_end;) {
    line l = line_at(f->text, f->size, at);
    if (l.kind == 2 && same_name(l, key)) {
      const char* v = static_cast<const char*>(memchr(l.name + l.name_len, '=', static_cast<size_t>(l.end - l.at))) + 1;
      const char* e = f->text + l.end;
      while (v < e && blank(*v)) v++;
      while (e > v && (blank(e[-1]) || e[-1] == '\n')) e--;
      *value = v;
      *len = static_cast<int32_t>(e - v);
      return 1;
    }
    at = l.end;
  }
  return 0;
}

int32_t setup_ini_remove(setup_ini* f, const char* section) {
  span s;
  strbuf b{};
  int64_t from = 0;
  while (find_entry(f->text, f->size, section, from, &s)) {
    sb_add(&b, f->text + from, s.at - from);
    from = s.content_end;
    /* The blank lines that parted it from the next entry go with it (comments stay). */
    while (from < s.end) {
      line l = line_at(f->text, f->size, from);
      int64_t p = l.at;
      while (p < l.end && (blank(f->text[p]) || f->text[p] == '\n')) p++;
      if (p != l.end) break;
      from = l.end;
    }
  }
  sb_add(&b, f->text + from, f->size - from);
  return take(f, &b);
}

int32_t setup_ini_put(setup_ini* f, const char* section, const setup_ini_pair* pairs, int32_t n, int32_t replace) {
  span s;
  strbuf b{};
  const bool found = find_entry(f->text, f->size, section, 0, &s);
  if (!found) {
    sb_add(&b, f->text, f->size);
    /* A new entry after a blank line, as the installer library writes them. */
    if (f->size > 0 && f->text[f->size - 1] != '\n') sb_str(&b, "\n");
    if (f->size > 0 && !(f->size >= 2 && f->text[f->size - 1] == '\n' && f->text[f->size - 2] == '\n'))
      sb_str(&b, "\n");
    sb_str(&b, "[");
    sb_str(&b, section);
    sb_str(&b, "]\n");
    for (int32_t i = 0; i < n; i++)
      if (pairs[i].value) add_pair(&b, pairs[i]);
    return take(f, &b);
  }
  sb_add(&b, f->text, s.body);
  if (replace) {
    for (int32_t i = 0; i < n; i++)
      if (pairs[i].value) add_pair(&b, pairs[i]);
  } else {
    uint8_t done[64] = {};
    if (n > static_cast<int32_t>(sizeof done)) return 0;
    for (int64_t at = s.body; at < s.content_end;) {
      line l = line_at(f->text, f->size, at);
      int32_t hit = -1;
      for (int32_t i = 0; l.kind == 2 && i < n && hit < 0; i++)
        if (same_name(l, pairs[i].key)) hit = i;
      if (hit < 0) {
        sb_add(&b, f->text + l.at, l.end - l.at);
        /* The entry's last line may lack its end when it ends the file. */
        if (l.end == f->size && f->size > 0 && f->text[f->size - 1] != '\n') sb_str(&b, "\n");
      } else if (!done[hit]) {
        done[hit] = 1;
        if (pairs[hit].value) add_pair(&b, pairs[hit]);
      }
      at = l.end;
    }
    for (int32_t i = 0; i < n; i++)
      if (!done[i] && pairs[i].value) add_pair(&b, pairs[i]);
  }
  /* What follows the entry, less any later entry of the same name. */
  int64_t from = s.content_end;
  span dup;
  while (find_entry(f->text, f->size, section, from, &dup)) {
    sb_add(&b, f->text + from, dup.at - from);
    from = dup.content_end;
  }
  sb_add(&b, f->text + from, f->size - from);
  return take(f, &b);
}

int32_t setup_ini_commit(setup_ini* f) {
  struct stat old {};
  if (f->existed) {
    old.st_mode = f->mode;
    old.st_uid = f->uid;
    old.st_gid = f->gid;
    if (!may_replace(f, &old)) return 0;
  }
  if (int err = kvncommit_fits(f->size)) {
    say(f, "The data source file %s cannot be written: %s (the file size limit of this process)", f->path, err);
    return 0;
  }
  char tmp[sizeof f->path + 24];
  int fd = -1;
  for (int32_t tries = 0; tries < 100 && fd < 0; tries++) {
    uint32_t r = 0;
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r))
      r = static_cast<uint32_t>(getpid()) * 2654435761u + static_cast<uint32_t>(tries);
    msfmt_buffer(tmp, sizeof tmp, "%s.tmp.%08x", f->path, r);
    fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    const int err = errno;
    char dir[sizeof f->path];
    msfmt_buffer(dir, sizeof dir, "%s", f->path);
    char* slash = strrchr(dir, '/');
    if (slash) slash[slash == dir ? 1 : 0] = 0;
    if (err == EACCES && slash)
      msfmt_buffer(f->why, sizeof f->why,
                   "The data source file %s cannot be changed by this user: a change writes a new file beside it, and "
                   "its directory %s is not writable by this user",
                   f->path, dir);
    else
      say(f, "The data source file %s cannot be written: %s", f->path, err);
    return 0;
  }
  /* The old file's owner, group and mode, each checked: a file the owner or its group can
   * no longer open would lock them out. */
  int err = 0;
  const int32_t lost = f->existed              ? kvncommit_keep(fd, &old, &err)
                       : fchmod(fd, 0644) == 0 ? KVNCOMMIT_OK
                                               : (err = errno, KVNCOMMIT_MODE);
  if (lost == KVNCOMMIT_GROUP)
    msfmt_buffer(f->why, sizeof f->why,
                 "The data source file %s cannot be changed by this user: its group %u cannot be given to the new file",
                 f->path, f->gid);
  else if (lost != KVNCOMMIT_OK)
    say(f, "The data source file %s cannot be written: its mode cannot be kept: %s", f->path, err);
  sigset_t saved;
  kvncommit_hold_xfsz(&saved);
  for (int64_t at = 0; lost == KVNCOMMIT_OK && !err && at < f->size;) {
    ssize_t w = write(fd, f->text + at, static_cast<size_t>(f->size - at));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) {
      err = w < 0 ? errno : ENOSPC;
      break;
    }
    at += w;
  }
  /* On disk before it takes the name: a half-written file never replaces the old one. */
  if (lost == KVNCOMMIT_OK && !err && fsync(fd) != 0) err = errno;
  kvncommit_release_xfsz(&saved);
  if (close(fd) != 0 && !err) err = errno;
  /* The lock must still be this writer's: one replaced while held lets in a second writer. */
  const bool still = lost != KVNCOMMIT_OK || err || kvnlock_confirm(&f->lock);
  if (lost == KVNCOMMIT_OK && !err && still && rename(tmp, f->path) != 0) err = errno;
  if (lost != KVNCOMMIT_OK || err || !still) {
    unlink(tmp);
    if (!still)
      msfmt_buffer(f->why, sizeof f->why,
                   "The data source file %s was not changed: its lock %s was replaced by another writer meanwhile",
                   f->path, f->lock.name);
    else if (lost == KVNCOMMIT_OK)
      say(f, "The data source file %s cannot be written: %s", f->path, err);
    return 0;
  }
  char dir[sizeof f->path];
  msfmt_buffer(dir, sizeof dir, "%s", f->path);
  char* slash = strrchr(dir, '/');
  if (slash) {
    slash[slash == dir ? 1 : 0] = 0;
    int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_CLOEXEC);
    if (dfd >= 0) {
      fsync(dfd);
      close(dfd);
    }
  }
  return 1;
}
