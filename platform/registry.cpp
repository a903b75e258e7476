/* Registry stand-in: typed values under nested keys kept in one text file per hive,
 * replaced atomically on every change. Used by the runtime's msos_reg* calls and kvnroot,
 * which runs no runtime start: this file uses only the C library (malloc, no exceptions). */
#include "registry.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <stdio.h>
#include <stdlib.h>
#include <string.h>
#include <sys/random.h>
#include <sys/stat.h>
#include <unistd.h>

#include "commitfile.h"
#include "lockfile.h"

namespace {

constexpr uint32_t kKeyMagic = 0x6B766E72u;  // "kvnr"
constexpr int64_t kMaxHiveFile = 16 * 1024 * 1024;
constexpr size_t kMaxPath = 32767;
constexpr const char* kHeader = "KVNREG 1";
constexpr const char* kHiveName = "hive";
constexpr const char* kLockName = "lock";
constexpr const char* kDamagedName = "hive.damaged";
/* How long a writer waits for another one's lock before it gives up. */
constexpr int kLockSeconds = 30;

struct reg_value {
  int32_t key;
  uint32_t type;
  char* name;
  unsigned char* data;
  uint32_t len;
};

struct reg_hive {
  char** keys;
  int32_t nkeys, ckeys;
  reg_value* vals;
  int32_t nvals, cvals;
};

}  // namespace

struct kvnreg_key {
  uint32_t magic;
  int32_t user;
  uint32_t access;
  char* path;
};

namespace {

/* A resolved handle: a root or an opened key. */
struct key_view {
  int32_t user;
  uint32_t access;
  const char* path;
};

struct errno_status {
  int err;
  int32_t status;
};
constexpr errno_status kErrnoStatus[] = {
    {ENOENT, KVNREG_NOT_FOUND},     {ENOTDIR, KVNREG_NOT_FOUND},
    {EACCES, KVNREG_ACCESS_DENIED}, {EPERM, KVNREG_ACCESS_DENIED},
    {EROFS, KVNREG_ACCESS_DENIED},  {ELOOP, KVNREG_ACCESS_DENIED},
    {ENOMEM, KVNREG_NO_MEMORY},     {ENOSPC, KVNREG_DISK_FULL},
    {EDQUOT, KVNREG_DISK_FULL},     {ENAMETOOLONG, KVNREG_INVALID_PARAMETER},
};

int32_t status_of(int err) {
  for (const errno_status& e : kErrnoStatus)
    if (e.err == err) return e.status;
  return KVNREG_IO_FAILED;
}

char* dup_n(const char* s, size_t n) {
  char* d = static_cast<char*>(malloc(n + 1));
  if (!d) return nullptr;
  memcpy(d, s, n);
  d[n] = 0;
  return d;
}

char* join3(const char* a, const char* sep, const char* b) {
  size_t la = strlen(a), ls = strlen(sep), lb = strlen(b);
  char* d = static_cast<char*>(malloc(la + ls + lb + 1));
  if (!d) return nullptr;
  memcpy(d, a, la);
  memcpy(d + la, sep, ls);
  memcpy(d + la + ls, b, lb + 1);
  return d;
}

int lower(unsigned char c) { return c >= 'A' && c <= 'Z' ? c + 32 : c; }

bool same_name(const char* a, const char* b) {
  for (;; a++, b++) {
    if (lower(static_cast<unsigned char>(*a)) != lower(static_cast<unsigned char>(*b))) return false;
    if (!*a) return true;
  }
}

/* Well-formed UTF-8 (no overlong forms, surrogates or values above U+10FFFF). */
bool utf8_ok(const char* text) {
  const unsigned char* s = reinterpret_cast<const unsigned char*>(text);
  while (*s) {
    unsigned char b = *s++;
    if (b < 0x80) continue;
    int trail;
    unsigned char lo = 0x80, hi = 0xBF;
    if (b >= 0xC2 && b <= 0xDF)
      trail = 1;
    else if (b == 0xE0)
      trail = 2, lo = 0xA0;
    else if (b == 0xED)
      trail = 2, hi = 0x9F;
    else if (b >= 0xE1 && b <= 0xEF)
      trail = 2;
    else if (b == 0xF0)
      trail = 3, lo = 0x90;
    else if (b >= 0xF1 && b <= 0xF3)
      trail = 3;
    else if (b == 0xF4)
      trail = 3, hi = 0x8F;
    else
      return false;
    for (int k = 0; k < trail; k++, s++) {
      if (*s < lo || *s > hi) return false;
      lo = 0x80, hi = 0xBF;
    }
  }
  return true;
}

/* ------------------------------------------------------------------ hive locations */

/* The hive directory (malloc), or NULL with *status set. */
char* hive_dir(int32_t user, int32_t* status) {
  *status = KVNREG_NOT_FOUND;
  const char* root = getenv("KVN_REGISTRY_ROOT");
  char* d = nullptr;
  if (root && *root) {
    d = join3(root, "/", user ? "user" : "machine");
  } else if (!user) {
    d = dup_n("/etc/kvn/registry", 17);
  } else {
    const char* xdg = getenv("XDG_CONFIG_HOME");
    if (xdg && xdg[0] == '/') {  // relative values are ignored, as the XDG rules say
      d = join3(xdg, "/", "kvn/registry");
    } else {
      const char* home = getenv("HOME");
      char pwbuf[4096];
      struct passwd pw, *res = nullptr;
      if ((!home || !*home) && getpwuid_r(geteuid(), &pw, pwbuf, sizeof pwbuf, &res) == 0 && res) home = res->pw_dir;
      if (!home || !*home) return nullptr;
      d = join3(home, "/", ".config/kvn/registry");
    }
  }
  if (!d) *status = KVNREG_NO_MEMORY;
  return d;
}

/* Creates the missing directories of path (mode for the new ones). */
int32_t make_dirs(char* path, mode_t mode) {
  size_t n = strlen(path);
  for (size_t i = 1; i <= n; i++) {
    if (path[i] != '/' && path[i] != 0) continue;
    char c = path[i];
    path[i] = 0;
    int rc = mkdir(path, mode);
    int err = errno;
    /* The mode asked for, whatever the umask: a machine hive made under umask 077 would
     * be closed to every other user. */
    if (rc == 0 && chmod(path, mode) != 0) err = errno, rc = -1;
    path[i] = c;
    if (rc != 0 && err != EEXIST) return status_of(err);
  }
  return KVNREG_OK;
}

/* ------------------------------------------------------------------ the hive in memory */

void hive_free(reg_hive* h) {
  for (int32_t i = 0; i < h->nkeys; i++) free(h->keys[i]);
  for (int32_t i = 0; i < h->nvals; i++) {
    free(h->vals[i].name);
    free(h->vals[i].data);
  }
  free(h->keys);
  free(h->vals);
  memset(h, 0, sizeof *h);
}

int32_t find_key(const reg_hive* h, const char* path) {
  for (int32_t i = 0; i < h->nkeys; i++)
    if (same_name(h->keys[i], path)) return i;
  return -1;
}

int32_t find_value(const reg_hive* h, int32_t key, const char* name) {
  for (int32_t i = 0; i < h->nvals; i++)
    if (h->vals[i].key == key && same_name(h->vals[i].name, name)) return i;
  return -1;
}

/* Appends a key; takes ownership of path. */
int32_t add_key(reg_hive* h, char* path) {
  if (!path) return KVNREG_NO_MEMORY;
  if (h->nkeys == h->ckeys) {
    int32_t c = h->ckeys ? h->ckeys * 2 : 16;
    char** k = static_cast<char**>(realloc(h->keys, static_cast<size_t>(c) * sizeof(char*)));
    if (!k) {
      free(path);
      return KVNREG_NO_MEMORY;
    }
    h->keys = k;
    h->ckeys = c;
  }
  h->keys[h->nkeys++] = path;
  return KVNREG_OK;
}

/* Appends a value; takes ownership of name and data. */
int32_t add_value(reg_hive* h, int32_t key, uint32_t type, char* name, unsigned char* data, uint32_t len) {
  if (!name || (len && !data)) {
    free(name);
    free(data);
    return KVNREG_NO_MEMORY;
  }
  if (h->nvals == h->cvals) {
    int32_t c = h->cvals ? h->cvals * 2 : 16;
    reg_value* v = static_cast<reg_value*>(realloc(h->vals, static_cast<size_t>(c) * sizeof(reg_value)));
    if (!v) {
      free(name);
      free(data);
      return KVNREG_NO_MEMORY;
    }
    h->vals = v;
    h->cvals = c;
  }
  h->vals[h->nvals++] = reg_value{key, type, name, data, len};
  return KVNREG_OK;
}

void remove_value(reg_hive* h, int32_t i) {
  free(h->vals[i].name);
  free(h->vals[i].data);
  memmove(h->vals + i, h->vals + i + 1, static_cast<size_t>(h->nvals - i - 1) * sizeof(reg_value));
  h->nvals--;
}

/* ------------------------------------------------------------------ file format */

int hexval(char c) {
  if (c >= '0' && c <= '9') return c - '0';
  if (c >= 'A' && c <= 'F') return c - 'A' + 10;
  if (c >= 'a' && c <= 'f') return c - 'a' + 10;
  return -1;
}

/* Reads a ':'-led escaped field from *p up to a blank or the line end; the result is
 * malloc'd and NUL-terminated, its byte length in *len. NULL when malformed. */
unsigned char* read_field(const char** p, const char* end, uint32_t* len) {
  const char* s = *p;
  if (s >= end || *s != ':') return nullptr;
  s++;
  const char* e = s;
  while (e < end && *e != ' ') e++;
  unsigned char* out = static_cast<unsigned char*>(malloc(static_cast<size_t>(e - s) + 1));
  if (!out) return nullptr;
  uint32_t n = 0;
  for (const char* q = s; q < e; q++) {
    if (*q != '%') {
      out[n++] = static_cast<unsigned char>(*q);
      continue;
    }
    int hi = e - q >= 3 ? hexval(q[1]) : -1, lo = e - q >= 3 ? hexval(q[2]) : -1;
    if (hi < 0 || lo < 0) {
      free(out);
      return nullptr;
    }
    out[n++] = static_cast<unsigned char>(hi * 16 + lo);
    q += 2;
  }
  out[n] = 0;
  *len = n;
  *p = e;
  return out;
}

int32_t parse_line(reg_hive* h, const char* s, const char* end) {
  uint32_t len;
  if (end - s >= 2 && s[0] == 'K' && s[1] == ' ') {
    s += 2;
    unsigned char* path = read_field(&s, end, &len);
    if (!path || s != end || strlen(reinterpret_cast<char*>(path)) != len) {
      free(path);
      return KVNREG_INVALID_DATA;
    }
    return add_key(h, reinterpret_cast<char*>(path));
  }
  if (end - s >= 2 && s[0] == 'V' && s[1] == ' ') {
    if (h->nkeys == 0) return KVNREG_INVALID_DATA;
    s += 2;
    uint64_t type = 0;
    const char* d = s;
    while (s < end && *s >= '0' && *s <= '9' && type <= 0xFFFFFFFFu)
      type = type * 10 + static_cast<uint64_t>(*s++ - '0');
    if (s == d || type > 0xFFFFFFFFu || s >= end || *s != ' ') return KVNREG_INVALID_DATA;
    s++;
    uint32_t nlen, dlen;
    unsigned char* name = read_field(&s, end, &nlen);
    if (!name) return KVNREG_INVALID_DATA;
    unsigned char* data = nullptr;
    if (s < end && *s == ' ') {
      s++;
      data = read_field(&s, end, &dlen);
    }
    if (!data || s != end || strlen(reinterpret_cast<char*>(name)) != nlen) {
      free(name);
      free(data);
      return KVNREG_INVALID_DATA;
    }
    return add_value(h, h->nkeys - 1, static_cast<uint32_t>(type), reinterpret_cast<char*>(name), data, dlen);
  }
  return KVNREG_INVALID_DATA;
}

int32_t parse_hive(reg_hive* h, const char* buf, int64_t n) {
  const char* end = buf + n;
  const char* s = buf;
  bool first = true;
  while (s < end) {
    const char* e = static_cast<const char*>(memchr(s, '\n', static_cast<size_t>(end - s)));
    if (!e) e = end;
    if (first) {
      if (static_cast<size_t>(e - s) != strlen(kHeader) || memcmp(s, kHeader, strlen(kHeader)) != 0)
        return KVNREG_INVALID_DATA;
      first = false;
    } else if (e > s) {
      int32_t st = parse_line(h, s, e);
      if (st != KVNREG_OK) return st;
    }
    s = e + 1;
  }
  return first && n > 0 ? KVNREG_INVALID_DATA : KVNREG_OK;
}

/* Reads and parses the hive file of an open descriptor. */
int32_t load_fd(int fd, reg_hive* h) {
  struct stat st;
  if (fstat(fd, &st) != 0) return status_of(errno);
  if (!S_ISREG(st.st_mode) || st.st_size > kMaxHiveFile) return KVNREG_INVALID_DATA;
  size_t cap = static_cast<size_t>(st.st_size) + 1, n = 0;
  char* buf = static_cast<char*>(malloc(cap));
  if (!buf) return KVNREG_NO_MEMORY;
  for (;;) {
    if (n == cap) {  // the file grew under us: it is replaced whole, never appended to
      free(buf);
      return KVNREG_INVALID_DATA;
    }
    ssize_t r = read(fd, buf + n, cap - n);
    if (r < 0 && errno == EINTR) continue;
    if (r < 0) {
      int err = errno;
      free(buf);
      return status_of(err);
    }
    if (r == 0) break;
    n += static_cast<size_t>(r);
  }
  int32_t st2 = parse_hive(h, buf, static_cast<int64_t>(n));
  free(buf);
  if (st2 != KVNREG_OK) hive_free(h);
  return st2;
}

/* Loads a hive for reading: a missing directory or file is an empty hive. */
int32_t load_for_read(int32_t user, reg_hive* h) {
  int32_t st;
  char* dir = hive_dir(user, &st);
  if (!dir) return st == KVNREG_NOT_FOUND ? KVNREG_OK : st;
  char* file = join3(dir, "/", kHiveName);
  free(dir);
  if (!file) return KVNREG_NO_MEMORY;
  int fd = open(file, O_RDONLY | O_CLOEXEC);
  int err = errno;
  free(file);
  if (fd < 0) return err == ENOENT || err == ENOTDIR ? KVNREG_OK : status_of(err);
  st = load_fd(fd, h);
  close(fd);
  return st;
}

void put_escaped(char* out, size_t* n, const unsigned char* s, uint32_t len) {
  static const char kHex[] = "0123456789ABCDEF";
  out[(*n)++] = ':';
  for (uint32_t i = 0; i < len; i++) {
    unsigned char c = s[i];
    if (c <= 0x20 || c == 0x7F || c == '%') {
      out[(*n)++] = '%';
      out[(*n)++] = kHex[c >> 4];
      out[(*n)++] = kHex[c & 15];
    } else {
      out[(*n)++] = static_cast<char>(c);
    }
  }
}

/* The file text of a hive (malloc), its length in *len. */
char* serialize(const reg_hive* h, size_t* len) {
  size_t need = strlen(kHeader) + 1;
  for (int32_t i = 0; i < h->nkeys; i++) need += 4 + 3 * strlen(h->keys[i]);
  for (int32_t i = 0; i < h->nvals; i++)
    need += 20 + 3 * strlen(h->vals[i].name) + 3 * static_cast<size_t>(h->vals[i].len);
  char* out = static_cast<char*>(malloc(need));
  if (!out) return nullptr;
  size_t n = strlen(kHeader);
  memcpy(out, kHeader, n);
  out[n++] = '\n';
  for (int32_t k = 0; k < h->nkeys; k++) {
    out[n++] = 'K';
    out[n++] = ' ';
    put_escaped(out, &n, reinterpret_cast<const unsigned char*>(h->keys[k]), static_cast<uint32_t>(strlen(h->keys[k])));
    out[n++] = '\n';
    for (int32_t i = 0; i < h->nvals; i++) {
      const reg_value& v = h->vals[i];
      if (v.key != k) continue;
      n += static_cast<size_t>(snprintf(out + n, 14, "V %u ", v.type));
      put_escaped(out, &n, reinterpret_cast<const unsigned char*>(v.name), static_cast<uint32_t>(strlen(v.name)));
      out[n++] = ' ';
      put_escaped(out, &n, v.data, v.len);
      out[n++] = '\n';
    }
  }
  *len = n;
  return out;
}

int32_t write_all(int fd, const char* buf, size_t len) {
  while (len > 0) {
    ssize_t w = write(fd, buf, len);
    if (w < 0 && errno == EINTR) continue;
    if (w < 0) return status_of(errno);
    buf += w;
    len -= static_cast<size_t>(w);
  }
  return KVNREG_OK;
}

/* Writes the hive as a new file in the directory and renames it over the old one (old: its
 * stat, whose owner, group and mode the new one keeps; NULL for a new hive of mode), while
 * the lock lfd is still the one at its name. */
int32_t write_atomic(int dfd, const reg_hive* h, mode_t mode, const struct stat* old, int lfd) {
  if (old && !kvncommit_may_change(old)) return KVNREG_ACCESS_DENIED;
  if (old && kvncommit_owner_kept(old) != KVNCOMMIT_OK) return KVNREG_ACCESS_DENIED;
  size_t len;
  char* text = serialize(h, &len);
  if (!text) return KVNREG_NO_MEMORY;
  /* A hive the reader would refuse is never written: every later call would fail on it. */
  if (len > static_cast<size_t>(kMaxHiveFile)) {
    free(text);
    return KVNREG_QUOTA_LIMIT;
  }
  /* Beyond the file size limit nothing is written: the write would raise SIGXFSZ. */
  if (kvncommit_fits(static_cast<int64_t>(len)) != 0) {
    free(text);
    return KVNREG_DISK_FULL;
  }
  char tmp[64];
  int fd = -1;
  for (int tries = 0; tries < 100 && fd < 0; tries++) {
    uint64_t r = 0;
    if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r))
      r = (static_cast<uint64_t>(getpid()) << 20) ^ static_cast<uint64_t>(tries);
    snprintf(tmp, sizeof tmp, ".hive.%016llx", static_cast<unsigned long long>(r));
    fd = openat(dfd, tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, mode);
    if (fd < 0 && errno != EEXIST) break;
  }
  if (fd < 0) {
    int err = errno;
    free(text);
    return status_of(err);
  }
  int err = 0;
  int32_t st = old ? (kvncommit_keep(fd, old, &err) == KVNCOMMIT_OK ? KVNREG_OK : KVNREG_ACCESS_DENIED)
                   : (fchmod(fd, mode) == 0 ? KVNREG_OK : status_of(errno));
  sigset_t saved;
  kvncommit_hold_xfsz(&saved);
  if (st == KVNREG_OK) st = write_all(fd, text, len);
  if (st == KVNREG_OK && fsync(fd) != 0) st = status_of(errno);
  kvncommit_release_xfsz(&saved);
  if (close(fd) != 0 && st == KVNREG_OK) st = status_of(errno);
  free(text);
  /* A lock replaced while held lets in a second writer: this one gives way. */
  if (st == KVNREG_OK && !kvnlock_holds(dfd, kLockName, lfd)) st = KVNREG_LOCK_TIMEOUT;
  /* rename replaces the name itself: a symbolic link planted there is not followed */
  if (st == KVNREG_OK && renameat(dfd, tmp, dfd, kHiveName) != 0) st = status_of(errno);
  if (st != KVNREG_OK) {
    unlinkat(dfd, tmp, 0);
    return st;
  }
  fsync(dfd);
  return KVNREG_OK;
}

/* Takes the hive directory's lock (open only to those who may write the directory, and so
 * the hive), waiting at most kLockSeconds for another writer: the descriptor, or -1 with
 * *status set (KVNREG_LOCK_TIMEOUT when the wait ran out). */
int take_lock(int dfd, int32_t* status) {
  struct stat dir;
  if (fstat(dfd, &dir) != 0) {
    *status = status_of(errno);
    return -1;
  }
  kvnlock_failure why{};
  int fd = kvnlock_take(dfd, kLockName, &dir, kLockSeconds * 1000, &why);
  if (fd < 0) *status = why.reason == KVNLOCK_HELD ? KVNREG_LOCK_TIMEOUT : status_of(why.err);
  return fd;
}

/* A change: applies itself to the hive; sets *changed when the file must be written. */
typedef int32_t (*hive_change)(reg_hive* h, void* ctx, bool* changed);

/* Read-modify-write of a hive under its lock. */
int32_t modify(int32_t user, hive_change change, void* ctx) {
  int32_t st;
  char* dir = hive_dir(user, &st);
  if (!dir) return st;
  mode_t mode = user ? 0600 : 0644;
  st = make_dirs(dir, user ? 0700 : 0755);
  int dfd = st == KVNREG_OK ? open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC) : -1;
  /* a link (or any non-directory) in the hive directory's place is refused */
  if (st == KVNREG_OK && dfd < 0) st = errno == ENOTDIR ? KVNREG_ACCESS_DENIED : status_of(errno);
  free(dir);
  if (st != KVNREG_OK) return st;
  int lfd = take_lock(dfd, &st);
  if (lfd < 0) {
    close(dfd);
    return st;
  }
  reg_hive h{};
  struct stat old {};
  bool existed = false;
  int fd = openat(dfd, kHiveName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    existed = fstat(fd, &old) == 0;
    st = existed ? load_fd(fd, &h) : status_of(errno);
    close(fd);
  } else if (errno != ENOENT) {
    st = status_of(errno);
  }
  bool changed = false;
  if (st == KVNREG_OK) st = change(&h, ctx, &changed);
  if (st == KVNREG_OK && changed) st = write_atomic(dfd, &h, mode, existed ? &old : nullptr, lfd);
  hive_free(&h);
  kvnlock_release(lfd);
  close(dfd);
  return st;
}

/* Under the hive's lock: a hive file that cannot be read as a hive is renamed to
 * "hive.damaged" (replacing an older one), so that the next change writes a new hive.
 * *moved tells whether it was. */
int32_t set_aside(int32_t user, bool* moved) {
  *moved = false;
  int32_t st;
  char* dir = hive_dir(user, &st);
  if (!dir) return st;
  int dfd = open(dir, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  st = dfd < 0 ? (errno == ENOENT ? KVNREG_OK : status_of(errno)) : KVNREG_OK;
  free(dir);
  if (dfd < 0) return st;
  int lfd = take_lock(dfd, &st);
  if (lfd < 0) {
    close(dfd);
    return st;
  }
  int fd = openat(dfd, kHiveName, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd >= 0) {
    reg_hive h{};
    st = load_fd(fd, &h);
    close(fd);
    hive_free(&h);
    if (st == KVNREG_INVALID_DATA) {
      st = renameat(dfd, kHiveName, dfd, kDamagedName) == 0 ? KVNREG_OK : status_of(errno);
      *moved = st == KVNREG_OK;
    }
  } else {
    st = errno == ENOENT ? KVNREG_OK : status_of(errno);
  }
  kvnlock_release(lfd);
  close(dfd);
  return st;
}

/* ------------------------------------------------------------------ handles and names */

int32_t view_of(kvnreg_key* key, key_view* v) {
  if (key == KVNREG_ROOT_CURRENT_USER || key == KVNREG_ROOT_LOCAL_MACHINE) {
    *v = key_view{key == KVNREG_ROOT_CURRENT_USER ? 1 : 0, KVNREG_ALL_ACCESS, ""};
    return KVNREG_OK;
  }
  if (!key || key->magic != kKeyMagic) return KVNREG_INVALID_HANDLE;
  *v = key_view{key->user, key->access, key->path};
  return KVNREG_OK;
}

/* base + '\' + subkey as a clean key path (malloc) in *out. Names are separated by one
 * '\'; one trailing '\' is allowed; empty names are refused. */
int32_t join_path(const char* base, const char* sub, char** out) {
  *out = nullptr;
  if (!sub) sub = "";
  if (!utf8_ok(sub)) return KVNREG_INVALID_DATA;
  size_t ls = strlen(sub), lb = strlen(base);
  if (ls > 0 && sub[ls - 1] == '\\') ls--;
  if (ls + lb + 1 > kMaxPath) return KVNREG_INVALID_PARAMETER;
  for (size_t i = 0; i < ls; i++)
    if (sub[i] == '\\' && (i == 0 || sub[i - 1] == '\\')) return KVNREG_INVALID_PARAMETER;
  if (ls > 0 && sub[0] == '\\') return KVNREG_INVALID_PARAMETER;
  char* p = static_cast<char*>(malloc(lb + ls + 2));
  if (!p) return KVNREG_NO_MEMORY;
  memcpy(p, base, lb);
  size_t n = lb;
  if (lb && ls) p[n++] = '\\';
  memcpy(p + n, sub, ls);
  p[n + ls] = 0;
  *out = p;
  return KVNREG_OK;
}

int32_t new_handle(int32_t user, uint32_t access, char* path, kvnreg_key** out) {
  kvnreg_key* k = static_cast<kvnreg_key*>(malloc(sizeof(kvnreg_key)));
  if (!k) {
    free(path);
    return KVNREG_NO_MEMORY;
  }
  *k = kvnreg_key{kKeyMagic, user, access, path};
  *out = k;
  return KVNREG_OK;
}

/* Whether a key exists (the hive's root always does). */
int32_t key_exists(int32_t user, const char* path, bool* exists) {
  *exists = true;
  if (!*path) return KVNREG_OK;
  reg_hive h{};
  int32_t st = load_for_read(user, &h);
  if (st == KVNREG_OK) *exists = find_key(&h, path) >= 0;
  hive_free(&h);
  return st;
}

/* ------------------------------------------------------------------ changes */

struct create_ctx {
  const char* path;
  bool created;
};

int32_t change_create(reg_hive* h, void* vctx, bool* changed) {
  create_ctx* c = static_cast<create_ctx*>(vctx);
  /* the key and every key above it */
  for (size_t i = 0;; i++) {
    if (c->path[i] != '\\' && c->path[i] != 0) continue;
    char* prefix = dup_n(c->path, i);
    if (!prefix) return KVNREG_NO_MEMORY;
    if (find_key(h, prefix) >= 0) {
      free(prefix);
    } else {
      int32_t st = add_key(h, prefix);
      if (st != KVNREG_OK) return st;
      *changed = true;
      if (!c->path[i]) c->created = true;
    }
    if (!c->path[i]) break;
  }
  return KVNREG_OK;
}

struct set_ctx {
  const char* path;
  const char* name;
  uint32_t type;
  const void* data;
  uint32_t size;
};

int32_t ensure_root(reg_hive* h, const char* path, int32_t* key) {
  *key = find_key(h, path);
  if (*key >= 0) return KVNREG_OK;
  if (*path) return KVNREG_NOT_FOUND;  // deleted since it was opened
  char* root = dup_n("", 0);
  int32_t st = add_key(h, root);
  *key = h->nkeys - 1;
  return st;
}

int32_t change_set(reg_hive* h, void* vctx, bool* changed) {
  set_ctx* c = static_cast<set_ctx*>(vctx);
  int32_t key;
  int32_t st = ensure_root(h, c->path, &key);
  if (st != KVNREG_OK) return st;
  unsigned char* data = static_cast<unsigned char*>(malloc(c->size ? c->size : 1));
  if (!data) return KVNREG_NO_MEMORY;
  if (c->size) memcpy(data, c->data, c->size);
  int32_t i = find_value(h, key, c->name);
  if (i >= 0) {
    free(h->vals[i].data);
    h->vals[i].data = data;
    h->vals[i].len = c->size;
    h->vals[i].type = c->type;
  } else {
    st = add_value(h, key, c->type, dup_n(c->name, strlen(c->name)), data, c->size);
    if (st != KVNREG_OK) return st;
  }
  *changed = true;
  return KVNREG_OK;
}

struct delete_ctx {
  const char* path;
  const char* name;
};

int32_t change_delete_value(reg_hive* h, void* vctx, bool* changed) {
  delete_ctx* c = static_cast<delete_ctx*>(vctx);
  int32_t key = find_key(h, c->path);
  int32_t i = key >= 0 ? find_value(h, key, c->name) : -1;
  if (i < 0) return KVNREG_NOT_FOUND;
  remove_value(h, i);
  *changed = true;
  return KVNREG_OK;
}

int32_t change_delete_key(reg_hive* h, void* vctx, bool* changed) {
  delete_ctx* c = static_cast<delete_ctx*>(vctx);
  int32_t key = find_key(h, c->path);
  if (key < 0) return KVNREG_NOT_FOUND;
  size_t lp = strlen(c->path);
  for (int32_t i = 0; i < h->nkeys; i++) {
    const char* k = h->keys[i];
    if (strlen(k) > lp && k[lp] == '\\' && strncasecmp(k, c->path, lp) == 0) return KVNREG_ACCESS_DENIED;
  }
  for (int32_t i = h->nvals - 1; i >= 0; i--)
    if (h->vals[i].key == key) remove_value(h, i);
  for (int32_t i = 0; i < h->nvals; i++)
    if (h->vals[i].key > key) h->vals[i].key--;
  free(h->keys[key]);
  memmove(h->keys + key, h->keys + key + 1, static_cast<size_t>(h->nkeys - key - 1) * sizeof(char*));
  h->nkeys--;
  *changed = true;
  return KVNREG_OK;
}

/* What opening or creating a subkey starts with: *out cleared, the parent's view, the
 * subkey's path (the caller frees it when the result is KVNREG_OK) and whether the key exists. */
int32_t subkey_of(kvnreg_key* parent, const char* subkey, kvnreg_key** out, key_view* v, char** path, bool* exists) {
  if (!out) return KVNREG_INVALID_PARAMETER;
  *out = nullptr;
  int32_t st = view_of(parent, v);
  if (st != KVNREG_OK) return st;
  st = join_path(v->path, subkey, path);
  if (st != KVNREG_OK) return st;
  st = key_exists(v->user, *path, exists);
  if (st != KVNREG_OK) free(*path);
  return st;
}

}  // namespace

extern "C" {

int32_t kvnreg_open(kvnreg_key* parent, const char* subkey, uint32_t access, kvnreg_key** out) {
  key_view v;
  char* path;
  bool exists;
  int32_t st = subkey_of(parent, subkey, out, &v, &path, &exists);
  if (st != KVNREG_OK) return st;
  if (!exists) {
    free(path);
    return KVNREG_NOT_FOUND;
  }
  return new_handle(v.user, access, path, out);
}

int32_t kvnreg_create(kvnreg_key* parent, const char* subkey, uint32_t access, kvnreg_key** out,
                      uint32_t* disposition) {
  key_view v;
  char* path;
  bool exists;
  int32_t st = subkey_of(parent, subkey, out, &v, &path, &exists);
  if (st != KVNREG_OK) return st;
  create_ctx c{path, false};
  /* an existing key needs no write (and no write permission on the hive) */
  if (!exists) {
    st = (v.access & KVNREG_CREATE_SUB_KEY) ? modify(v.user, change_create, &c) : KVNREG_ACCESS_DENIED;
  }
  if (st != KVNREG_OK) {
    free(path);
    return st;
  }
  if (disposition) *disposition = c.created ? KVNREG_CREATED_NEW_KEY : KVNREG_OPENED_EXISTING_KEY;
  return new_handle(v.user, access, path, out);
}

int32_t kvnreg_close(kvnreg_key* key) {
  if (key == KVNREG_ROOT_CURRENT_USER || key == KVNREG_ROOT_LOCAL_MACHINE) return KVNREG_OK;
  if (!key || key->magic != kKeyMagic) return KVNREG_INVALID_HANDLE;
  key->magic = 0;
  free(key->path);
  free(key);
  return KVNREG_OK;
}

int32_t kvnreg_get_value(kvnreg_key* key, const char* name, uint32_t* type, void* data, uint32_t* size) {
  key_view v;
  int32_t st = view_of(key, &v);
  if (st != KVNREG_OK) return st;
  if (data && !size) return KVNREG_INVALID_PARAMETER;
  if (!name) name = "";
  if (!utf8_ok(name)) return KVNREG_INVALID_DATA;
  reg_hive h{};
  st = load_for_read(v.user, &h);
  if (st == KVNREG_OK) {
    int32_t k = find_key(&h, v.path);
    int32_t i = k >= 0 ? find_value(&h, k, name) : -1;
    if (i < 0) {
      st = KVNREG_NOT_FOUND;
    } else {
      const reg_value& val = h.vals[i];
      if (type) *type = val.type;
      if (data && val.len > *size) {
        st = KVNREG_MORE_DATA;
      } else if (data) {
        memcpy(data, val.data, val.len);
      }
      if (size) *size = val.len;
    }
  }
  hive_free(&h);
  return st;
}

int32_t kvnreg_set_value(kvnreg_key* key, const char* name, uint32_t type, const void* data, uint32_t size) {
  key_view v;
  int32_t st = view_of(key, &v);
  if (st != KVNREG_OK) return st;
  if (!(v.access & KVNREG_SET_VALUE)) return KVNREG_ACCESS_DENIED;
  if (!name) name = "";
  if (!utf8_ok(name)) return KVNREG_INVALID_DATA;
  if (size > KVNREG_MAX_VALUE || (size && !data)) return KVNREG_INVALID_PARAMETER;
  set_ctx c{v.path, name, type, data, size};
  return modify(v.user, change_set, &c);
}

int32_t kvnreg_delete_value(kvnreg_key* key, const char* name) {
  key_view v;
  int32_t st = view_of(key, &v);
  if (st != KVNREG_OK) return st;
  if (!(v.access & KVNREG_SET_VALUE)) return KVNREG_ACCESS_DENIED;
  if (!name) name = "";
  if (!utf8_ok(name)) return KVNREG_INVALID_DATA;
  delete_ctx c{v.path, name};
  return modify(v.user, change_delete_value, &c);
}

int32_t kvnreg_delete_key(kvnreg_key* parent, const char* subkey) {
  key_view v;
  int32_t st = view_of(parent, &v);
  if (st != KVNREG_OK) return st;
  if (!subkey || !*subkey) return KVNREG_INVALID_PARAMETER;
  char* path;
  st = join_path(v.path, subkey, &path);
  if (st != KVNREG_OK) return st;
  delete_ctx c{path, nullptr};
  st = modify(v.user, change_delete_key, &c);
  free(path);
  return st;
}

int32_t kvnreg_flush(kvnreg_key* key) {
  key_view v;
  return view_of(key, &v);
}

int32_t kvnreg_set_aside_damaged(int32_t user, int32_t* moved) {
  bool m = false;
  int32_t st = set_aside(user ? 1 : 0, &m);
  if (moved) *moved = m ? 1 : 0;
  return st;
}

int32_t kvnreg_hive_dir(int32_t user, char* buf, uint32_t size) {
  int32_t st;
  char* d = hive_dir(user ? 1 : 0, &st);
  if (!d) return st;
  size_t n = strlen(d);
  st = KVNREG_OK;
  if (!buf || n + 1 > size)
    st = KVNREG_MORE_DATA;
  else
    memcpy(buf, d, n + 1);
  free(d);
  return st;
}

}  // extern "C"
