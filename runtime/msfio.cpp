/* File descriptors of the runtime (msfio_): records around system descriptors with a text
 * or binary mode, whole-file locks, listings and removal, and the process's standard
 * descriptors with their redirection. The buffered streams (mssio_) are built on this. */
#include "kvn/msfio.h"

#include <dirent.h>
#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kvn/msbasic_start.h"
#include "kvn/mseos.h"
#include "kvn/mserror.h"
#include "kvn/msos.h"
#include "kvn/mssp.h"
#include "kvn/msvars_env.h"

int32_t msrte_type = 0;

struct msfio_des {
  int64_t handle;    /* the system descriptor */
  uint8_t binary;    /* 1 binary, 0 text */
  uint8_t pending;   /* a text read holds one byte back after a final CR */
  uint8_t lookahead; /* that byte */
  uint8_t std_role;  /* one of the roles below */
  msfio_des* next_retired;
};

struct msfio_dirlist {
  msos_find_handle find; /* NULL for an existing directory with nothing to list */
  msos_find_data data;   /* the entry found first, until it is delivered */
  uint32_t first_pending;
};

namespace {

/* Standard records are never closed by msfio_close. A redirected record that a later
 * redirection replaces is closed but kept (retired) until the process end, because the
 * task's standard streams still point at it until the start moves them. */
enum : uint8_t { kRoleNone = 0, kRoleInitial = 1, kRoleRedirected = 2, kRoleRetired = 3 };

constexpr int64_t kMaxIo = int64_t{1} << 30;    // one system read or write at most
constexpr int64_t kLockOffset = INT64_MAX - 1;  // 2^63 - 2: beyond any data
constexpr int32_t kPathMax = 1024;              // joined listing and child paths
constexpr uint32_t kUserFilePerms = 0666;       // before the umask
constexpr uint32_t kOwnFilePerms = 0600;        // temporary files of the kit

struct open_mode {
  char letter;
  uint32_t access;
  bool to_end; /* positioned at the end once after opening */
};
constexpr open_mode kOpenModes[] = {
    {'r', MSOS_GENERIC_READ, false},
    {'w', MSOS_GENERIC_WRITE, false},
    {'a', MSOS_GENERIC_WRITE, true},
    {'u', MSOS_GENERIC_READ | MSOS_GENERIC_WRITE, false},
    {'e', MSOS_GENERIC_READ | MSOS_FILE_APPEND_DATA, false},
    {'l', MSOS_FILE_APPEND_DATA, false},
};

/* OS error numbers by the class msfio_get_kvn_oserr reports. */
struct oserr_class {
  int32_t err;
  int32_t cls;
};
constexpr oserr_class kOsErrClasses[] = {{EACCES, 1}, {EPERM, 1}, {EEXIST, 2}, {ECANCELED, 3}, {ENOENT, 4}};

constexpr uint32_t kStdWhich[3] = {MSOS_STD_INPUT_HANDLE, MSOS_STD_OUTPUT_HANDLE, MSOS_STD_ERROR_HANDLE};
constexpr const char* kStdVars[3] = {"MSSTDIN", "MSSTDOUT", "MSSTDERR"};

struct std_state {
  int64_t initial[3];
  int64_t current[3];
  msfio_des* retired;
};
/* Changed only by the process-level start and end, under the init/end lock. */
std_state g_std = {{MSFIO_NONE, MSFIO_NONE, MSFIO_NONE}, {MSFIO_NONE, MSFIO_NONE, MSFIO_NONE}, nullptr};

msfio_des* rec(int64_t d) {
  return (d == MSFIO_NONE || d == 0) ? nullptr : reinterpret_cast<msfio_des*>(static_cast<intptr_t>(d));
}
int64_t value(msfio_des* r) { return static_cast<int64_t>(reinterpret_cast<intptr_t>(r)); }

const char* str(const char* s) { return s ? s : ""; }

void os_fail(int32_t err, int32_t id) {
  mserror_seterr_os(err);
  mserror_seterr(id, 0);
}
void os_fail_str(int32_t err, int32_t id, const char* s) {
  mserror_seterr_os(err);
  mserror_seterr_1arg_str(id, str(s));
}

bool is_nul(const char* path) { return path && strcasecmp(path, "nul") == 0; }

int64_t make_des(int64_t handle, int32_t binary, uint8_t role) {
  msfio_des* r = static_cast<msfio_des*>(mssp_get(sizeof(msfio_des)));
  if (!r) return MSFIO_NONE;
  memset(r, 0, sizeof *r);
  r->handle = handle;
  r->binary = binary ? 1 : 0;
  r->std_role = role;
  return value(r);
}

/* Wraps a fresh system descriptor; closes it when the record cannot be had. */
int64_t wrap_new(int64_t handle, int32_t binary) {
  int64_t d = make_des(handle, binary, kRoleNone);
  if (d == MSFIO_NONE) msos_closehandle(handle);
  return d;
}

int64_t open_file(const char* path, int32_t binary, char mode, uint32_t flags) {
  const open_mode* m = nullptr;
  for (const open_mode& row : kOpenModes)
    if (row.letter == mode) m = &row;
  if (!m) {
    mserror_reset_seterr(16126, 0);
    return MSFIO_NONE;
  }
  int64_t h = msos_createfile(path, m->access, MSOS_OPEN_EXISTING, flags, 0);
  if (h < 0) {
    os_fail_str(errno, 16473, path);
    return MSFIO_NONE;
  }
  if (m->to_end && msos_setfilepointer(h, 0, 2) < 0) {
    int32_t err = errno;
    msos_closehandle(h);
    os_fail(err, 16472);
    return MSFIO_NONE;
  }
  return wrap_new(h, binary);
}

int64_t create_file(const char* path, int32_t binary, uint32_t perms, int32_t exclusive, uint32_t flags) {
  uint32_t disposition = exclusive ? MSOS_CREATE_NEW : MSOS_CREATE_ALWAYS;
  int64_t h = msos_createfile(path, MSOS_GENERIC_READ | MSOS_GENERIC_WRITE, disposition, flags, perms);
  if (h < 0) {
    os_fail_str(errno, 16470, path);
    return MSFIO_NONE;
  }
  return wrap_new(h, binary);
}

/* ---- reading */

bool os_read(int64_t handle, uint8_t* buffer, int64_t n, int64_t* got) {
  uint32_t done = 0;
  int32_t ok = msos_readfile(handle, buffer, static_cast<uint32_t>(n < kMaxIo ? n : kMaxIo), &done);
  *got = done;
  return ok != 0;
}

void read_failed() {
  msos_sleep_ex(1e-6);
  mserror_reset_seterr(16116, 0);
}

void set_mark(uint8_t* marks, int64_t i, bool on) {
  if (!marks) return;
  uint8_t bit = static_cast<uint8_t>(1u << (i & 7));
  if (on)
    marks[i >> 3] |= bit;
  else
    marks[i >> 3] &= static_cast<uint8_t>(~bit);
}

/* One pass: a held byte first, then one system read; in text mode a final CR is settled
 * by reading one byte ahead, and each CR LF becomes LF. *full tells whether the system
 * read filled the request. Marks are set from index base on. */
int64_t raw_read(msfio_des* r, uint8_t* buf, int64_t n, uint8_t* marks, int64_t base, bool* full) {
  *full = false;
  int64_t have = 0;
  if (r->pending) {
    buf[0] = r->lookahead;
    r->pending = 0;
    have = 1;
  }
  int64_t got = 0;
  if (n - have > 0 && !os_read(r->handle, buf + have, n - have, &got)) {
    if (have) r->pending = 1; /* the held byte stays for the next try */
    read_failed();
    return -1;
  }
  int64_t len = have + got;
  *full = len == n;
  if (r->binary) {
    for (int64_t i = 0; i < len; i++) set_mark(marks, base + i, false);
    return len;
  }
  /* The CR of the last byte turned into LF by the byte ahead is no CR LF pair within the
   * data: a CR before it stays, exactly as when the three bytes arrive in one read. */
  bool tail_lf = false;
  if (len > 0 && buf[len - 1] == '\r') {
    uint8_t c = 0;
    int64_t g = 0;
    if (os_read(r->handle, &c, 1, &g) && g == 1) {
      if (c == '\n') {
        buf[len - 1] = '\n';
        tail_lf = true;
      } else {
        r->pending = 1;
        r->lookahead = c;
      }
    }
  }
  int64_t o = 0;
  bool crlf_next = false;
  for (int64_t i = 0; i < len; i++) {
    uint8_t b = buf[i];
    if (b == '\r' && i + 1 < len && buf[i + 1] == '\n' && !(tail_lf && i + 1 == len - 1)) {
      crlf_next = true;
      continue;
    }
    set_mark(marks, base + o, crlf_next || (tail_lf && i == len - 1));
    crlf_next = false;
    buf[o++] = b;
  }
  return o;
}

/* ---- standard descriptors */

/* The one reader of MSSTDIN, MSSTDOUT and MSSTDERR: the environment file's value once one
 * is loaded, else the process environment as the start found it. NULL when unset or empty. */
const char* std_var(const char* name) {
  const char* v = msvars_getenv(name);
  return (v && *v) ? v : nullptr;
}

void retire(int64_t d) {
  msfio_des* r = rec(d);
  if (!r) return;
  msos_closehandle(r->handle);
  r->handle = -1;
  r->std_role = kRoleRetired;
  r->next_retired = g_std.retired;
  g_std.retired = r;
}

/* Puts standard stream i back on its initial descriptor, closing a redirected one (but not
 * standard error's when it shares standard output's). */
void std_reset(int32_t i) {
  int64_t cur = g_std.current[i];
  if (cur == g_std.initial[i]) return;
  g_std.current[i] = g_std.initial[i];
  if (i == 1 && g_std.current[2] == cur) g_std.current[2] = g_std.initial[2];
  if (i == 2 && g_std.current[1] == cur) return;
  retire(cur);
}

/* A standard output or error file: "+name" appends (made when missing), else truncates. */
int64_t std_open_out(const char* v) {
  if (v[0] != '+') return create_file(v, 0, kUserFilePerms, 0, 0);
  int32_t top, pool;
  mserror_stack_save(&top, &pool);
  int64_t d = open_file(v + 1, 0, 'a', 0);
  if (d != MSFIO_NONE) return d;
  mserror_stack_restore(top, pool);
  return create_file(v + 1, 0, kUserFilePerms, 1, 0);
}

void close_and_free(int64_t d) {
  msfio_des* r = rec(d);
  if (!r) return;
  if (r->handle >= 0) msos_closehandle(r->handle);
  mssp_free(r);
}

/* Copies name into buffer, at most size-1 bytes and never a cut UTF-8 character. */
void copy_name(const char* name, char* buffer, int32_t size) {
  size_t n = strlen(name);
  if (n > static_cast<size_t>(size - 1)) {
    n = static_cast<size_t>(size - 1);
    while (n > 0 && (static_cast<unsigned char>(name[n]) & 0xC0) == 0x80) n--;
  }
  memcpy(buffer, name, n);
  buffer[n] = 0;
}

/* dir and name joined with '/' into out (kPathMax bytes); false when it does not fit. */
bool join(const char* dir, const char* name, char* out) {
  size_t dl = strlen(dir), nl = strlen(name);
  bool sep = dl > 0 && dir[dl - 1] != '/';
  if (dl + (sep ? 1 : 0) + nl + 1 > static_cast<size_t>(kPathMax)) return false;
  memcpy(out, dir, dl);
  if (sep) out[dl++] = '/';
  memcpy(out + dl, name, nl + 1);
  return true;
}

bool dot_name(const char* n) { return n[0] == '.' && (n[1] == 0 || (n[1] == '.' && n[2] == 0)); }

/* Removes everything inside the open directory dfd, whose path (for messages) is in path
 * with length len (room for kPathMax bytes). Entries are taken by name relative to dfd and
 * never through a symbolic link, so a link is removed and its target left alone. Takes
 * ownership of dfd. */
bool rm_contents(int dfd, char* path, size_t len) {
  DIR* dir = fdopendir(dfd);
  if (!dir) {
    int32_t err = errno;
    close(dfd);
    os_fail_str(err, 16129, path);
    return false;
  }
  bool ok = true;
  for (;;) {
    errno = 0;
    struct dirent* e = readdir(dir);
    if (!e) {
      if (errno) {
        os_fail(errno, 16130);
        ok = false;
      }
      break;
    }
    if (dot_name(e->d_name)) continue;
    size_t nl = strlen(e->d_name);
    if (len + 1 + nl + 1 > static_cast<size_t>(kPathMax)) {
      path[len] = 0;
      os_fail_str(ENAMETOOLONG, 16477, path);
      ok = false;
      break;
    }
    path[len] = '/';
    memcpy(path + len + 1, e->d_name, nl + 1);
    struct stat st;
    if (fstatat(dirfd(dir), e->d_name, &st, AT_SYMLINK_NOFOLLOW) != 0) {
      if (errno == ENOENT) continue;
      os_fail_str(errno, 16477, path);
      ok = false;
      break;
    }
    if (S_ISDIR(st.st_mode)) {
      int cfd = openat(dirfd(dir), e->d_name, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
      if (cfd < 0) {
        os_fail_str(errno, 16129, path);
        ok = false;
        break;
      }
      if (!rm_contents(cfd, path, len + 1 + nl)) {
        ok = false;
        break;
      }
      path[len + 1 + nl] = 0;
      if (unlinkat(dirfd(dir), e->d_name, AT_REMOVEDIR) != 0) {
        os_fail_str(errno, 16490, path);
        ok = false;
        break;
      }
    } else if (unlinkat(dirfd(dir), e->d_name, 0) != 0 && errno != ENOENT) {
      os_fail_str(errno, 16477, path);
      ok = false;
      break;
    }
  }
  path[len] = 0;
  closedir(dir);
  return ok;
}

}  // namespace

extern "C" {

/* ---- opening and closing */

int64_t msfio_open(const char* path, int32_t binary, char mode) { return open_file(path, binary, mode, 0); }

int64_t msfio_open_writethrough(const char* path, int32_t binary, char mode) {
  return open_file(path, binary, mode, MSOS_FILE_FLAG_WRITE_THROUGH);
}

int64_t msfio_create(const char* path, int32_t binary, uint32_t perms, int32_t exclusive) {
  return create_file(path, binary, perms, exclusive, 0);
}

int64_t msfio_create_abs_perms(const char* path, int32_t binary, uint32_t perms, int32_t exclusive) {
  return create_file(path, binary, perms, exclusive, 0);
}

int64_t msfio_create_abs_perms_writethrough(const char* path, int32_t binary, uint32_t perms, int32_t exclusive) {
  return create_file(path, binary, perms, exclusive, MSOS_FILE_FLAG_WRITE_THROUGH);
}

int64_t msfio_create_tmp(const char* path, int32_t binary, uint32_t perms, int32_t exclusive) {
  (void)perms; /* the kit's own file: owner only */
  uint32_t flags = MSOS_FILE_FLAG_NOFOLLOW;
  if (msrte_type != 1) flags |= MSOS_FILE_FLAG_DELETE_ON_CLOSE;
  return create_file(path, binary, kOwnFilePerms, exclusive, flags);
}

int32_t msfio_close(int64_t d) {
  msfio_des* r = rec(d);
  if (!r) {
    os_fail(EBADF, 16469);
    return 0;
  }
  if (r->std_role != kRoleNone) return 1;
  int32_t ok = msos_closehandle(r->handle);
  int32_t err = errno;
  mssp_free(r);
  if (!ok) {
    os_fail(err, 16469);
    return 0;
  }
  return 1;
}

/* ---- data */

int64_t msfio_read_marked(int64_t d, void* buffer, int64_t n, uint8_t* marks) {
  msfio_des* r = rec(d);
  if (!r || (!buffer && n > 0)) {
    os_fail(r ? EINVAL : EBADF, 16474);
    return -1;
  }
  if (n <= 0) return 0;
  uint8_t* buf = static_cast<uint8_t*>(buffer);
  int32_t top, pool;
  mserror_stack_save(&top, &pool);
  int64_t total = 0;
  for (;;) {
    bool full = false;
    int64_t k = raw_read(r, buf + total, n - total, marks, total, &full);
    if (k < 0) {
      if (total == 0) return -1;
      /* what the earlier passes delivered is not lost: the next read meets the failure */
      mserror_stack_restore(top, pool);
      return total;
    }
    total += k;
    /* in text mode a full pass shortened by dropped CRs reads on into the room left */
    if (r->binary || !full || k == 0 || total >= n) break;
  }
  return total;
}

int64_t msfio_read(int64_t d, void* buffer, int64_t n) { return msfio_read_marked(d, buffer, n, nullptr); }

int64_t msfio_write(int64_t d, const void* buffer, int64_t n) {
  msfio_des* r = rec(d);
  if (!r || (!buffer && n > 0)) {
    os_fail(r ? EINVAL : EBADF, 16478);
    return -1;
  }
  /* Text mode writes the bytes as they are: lines end with LF alone on this system. */
  const uint8_t* p = static_cast<const uint8_t*>(buffer);
  int64_t total = 0;
  while (total < n) {
    int64_t chunk = n - total < kMaxIo ? n - total : kMaxIo;
    uint32_t done = 0;
    int32_t ok = msos_writefile(r->handle, p + total, static_cast<uint32_t>(chunk), &done);
    total += done;
    if (ok && done == chunk) continue;
    int32_t err = ok ? EIO : errno;
    if (total == 0) {
      os_fail(err, 16478);
      return -1;
    }
    os_fail(err, 16125);
    return total;
  }
  return total;
}

int64_t msfio_seek(int64_t d, int64_t position) {
  msfio_des* r = rec(d);
  if (!r || position < -1) {
    os_fail(r ? EINVAL : EBADF, 16472);
    return -1;
  }
  int64_t p = position == -1 ? msos_setfilepointer(r->handle, 0, 2) : msos_setfilepointer(r->handle, position, 0);
  if (p < 0) {
    os_fail(errno, 16472);
    return -1;
  }
  r->pending = 0;
  return p;
}

int64_t msfio_tell(int64_t d) {
  msfio_des* r = rec(d);
  if (!r) {
    os_fail(EBADF, 16472);
    return -1;
  }
  int64_t p = msos_setfilepointer(r->handle, 0, 1);
  if (p < 0) {
    os_fail(errno, 16472);
    return -1;
  }
  return p - r->pending; /* a byte held back is not read yet */
}

int64_t msfio_seek_relative(int64_t d, int64_t distance) {
  int64_t cur = msfio_tell(d);
  if (cur < 0) return -1;
  if ((distance > 0 && cur > INT64_MAX - distance) || cur + distance < 0) {
    os_fail(EINVAL, 16472);
    return -1;
  }
  return msfio_seek(d, cur + distance);
}

int32_t msfio_sync(int64_t d) {
  msfio_des* r = rec(d);
  if (!r || !msos_flushfilebuffers(r->handle)) {
    os_fail(r ? errno : EBADF, 16480);
    return 0;
  }
  return 1;
}

int32_t msfio_ftruncate(int64_t d, uint64_t size) {
  msfio_des* r = rec(d);
  if (!r || size > static_cast<uint64_t>(INT64_MAX)) {
    os_fail(r ? EINVAL : EBADF, 16472);
    return 0;
  }
  int64_t saved = msos_setfilepointer(r->handle, 0, 1);
  if (saved < 0 || msos_setfilepointer(r->handle, static_cast<int64_t>(size), 0) < 0) {
    os_fail(errno, 16472);
    return 0;
  }
  if (!msos_setendoffile(r->handle)) {
    os_fail(errno, 16536);
    int32_t top, pool;
    mserror_stack_save(&top, &pool);
    msos_setfilepointer(r->handle, saved, 0);
    mserror_stack_restore(top, pool);
    return 0;
  }
  if (msos_setfilepointer(r->handle, saved, 0) < 0) {
    os_fail(errno, 16472);
    return 0;
  }
  return 1;
}

/* ---- status */

int32_t msfio_fstat(int64_t d, char* type, int64_t* size, int64_t* atime, int64_t* mtime, int32_t* perms) {
  msfio_des* r = rec(d);
  struct stat st;
  if (!r || r->handle < 0 || r->handle > INT32_MAX || fstat(static_cast<int>(r->handle), &st) != 0) {
    os_fail(r && r->handle >= 0 ? errno : EBADF, 16483);
    return 0;
  }
  if (type) {
    if (S_ISREG(st.st_mode) || S_ISBLK(st.st_mode))
      *type = 'r';
    else if (S_ISCHR(st.st_mode))
      *type = 'c';
    else if (S_ISFIFO(st.st_mode) || S_ISSOCK(st.st_mode))
      *type = 'p';
    else
      *type = 'o';
  }
  if (size) *size = static_cast<int64_t>(st.st_size);
  if (atime) *atime = static_cast<int64_t>(st.st_atim.tv_sec);
  if (mtime) *mtime = static_cast<int64_t>(st.st_mtim.tv_sec);
  if (perms) *perms = 7;
  return 1;
}

int32_t msfio_stat(const char* path, char* type, int64_t* size, int64_t* atime, int64_t* mtime, int32_t* perms) {
  if (is_nul(path)) {
    if (type) *type = 'c';
    if (size) *size = 0;
    if (atime) *atime = 0;
    if (mtime) *mtime = 0;
    if (perms) *perms = 7;
    return 1;
  }
  int64_t d = msfio_open(path, 1, 'r');
  if (d == MSFIO_NONE) return 0;
  int32_t ok = msfio_fstat(d, type, size, atime, mtime, perms);
  msfio_close(d);
  return ok;
}

int32_t msfio_exists(const char* path) {
  if (is_nul(path)) return 2;
  uint32_t a = msos_getfileattributes(path);
  if (a == MSOS_INVALID_FILE_ATTRIBUTES) return 0;
  return (a & MSOS_FILE_ATTRIBUTE_DIRECTORY) ? 1 : 2;
}

/* ---- names and directories */

int32_t msfio_remove(const char* path) {
  if (is_nul(path)) {
    mserror_reset_seterr_1arg_str(16477, path);
    return 0;
  }
  if (msos_unlink(path) == 0 || errno == ENOENT) return 1;
  os_fail_str(errno, 16477, path);
  return 0;
}

int32_t msfio_rename(const char* from, const char* to) {
  if (is_nul(from) || is_nul(to)) {
    mserror_reset_seterr_2arg_str(16475, str(from), str(to));
    return 0;
  }
  if (msos_rename(from, to) == 0) return 1;
  mserror_seterr_os(errno);
  mserror_seterr_2arg_str(16475, str(from), str(to));
  return 0;
}

int32_t msfio_move_file(const char* from, const char* to) { return msfio_rename(from, to); }

int32_t msfio_mkdir(const char* path) {
  if (msos_mkdir(path) == 0) return 1;
  os_fail_str(errno, 16489, path);
  return 0;
}

int32_t msfio_mkdir_abs_perms(const char* path) { return msfio_mkdir(path); }

int32_t msfio_rmdir(const char* path) {
  if (msos_rmdir(path) == 0) return 1;
  os_fail_str(errno, 16490, path);
  return 0;
}

int32_t msfio_dir_exists(const char* path, const char* name) {
  int32_t e = msfio_exists(path);
  if (e == 1) return 1;
  mserror_reset_seterr_1arg_str(e == 2 ? 16137 : 16136, str(name));
  return 0;
}

int32_t msfio_dir_exists_not(const char* path, const char* name) {
  int32_t e = msfio_exists(path);
  if (e == 0) return 1;
  mserror_reset_seterr_1arg_str(e == 1 ? 16135 : 16137, str(name));
  return 0;
}

int32_t msfio_abs_dir(const char* path, char* buffer, int32_t size) {
  if (!path || !buffer || size < 1) {
    os_fail_str(EINVAL, 16114, path);
    return 0;
  }
  char* file_part = nullptr;
  uint32_t n = msos_getfullpathname(path, static_cast<uint32_t>(size), buffer, &file_part);
  if (n == 0) {
    os_fail_str(errno, 16114, path);
    return 0;
  }
  if (n >= static_cast<uint32_t>(size)) {
    mserror_reset_seterr_1arg_str(16114, path);
    return 0;
  }
  if (!msfio_dir_exists(buffer, path)) {
    mserror_seterr_1arg_str(16114, path);
    return 0;
  }
  return 1;
}

msfio_dirlist* msfio_opendir(const char* directory, const char* pattern) {
  char joined[kPathMax];
  if (!directory || !join(directory, pattern ? pattern : "*", joined)) {
    os_fail_str(directory ? ENAMETOOLONG : EINVAL, 16129, directory);
    return nullptr;
  }
  msfio_dirlist* list = static_cast<msfio_dirlist*>(mssp_get(sizeof(msfio_dirlist)));
  if (!list) return nullptr;
  memset(list, 0, sizeof *list);
  list->find = msos_findfirstfile(joined, &list->data);
  if (list->find) {
    list->first_pending = 1;
    return list;
  }
  int32_t err = errno;
  if (err == ENOENT && msfio_exists(directory) == 1) return list; /* nothing matches */
  mssp_free(list);
  os_fail_str(err, 16129, directory);
  return nullptr;
}

int32_t msfio_readdir(msfio_dirlist* list, char* buffer, int32_t size) {
  if (!list || !buffer || size < 1) {
    os_fail(EINVAL, 16130);
    return 0;
  }
  if (!list->find) {
    buffer[0] = 0;
    return 1;
  }
  if (list->first_pending) {
    list->first_pending = 0;
  } else if (!msos_findnextfile(list->find, &list->data)) {
    if (errno == ENOENT) {
      buffer[0] = 0;
      return 1;
    }
    os_fail(errno, 16130);
    return 0;
  }
  copy_name(list->data.name, buffer, size);
  return 1;
}

int32_t msfio_closedir(msfio_dirlist* list) {
  if (!list) return 0;
  if (list->find) msos_findclose(list->find);
  mssp_free(list);
  return 1;
}

int32_t msfio_dir_rm_all(const char* path) {
  struct stat st;
  if (!path || lstat(path, &st) != 0) {
    if (path && errno == ENOENT) return 1;
    os_fail_str(path ? errno : EINVAL, 16477, path);
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) return msfio_remove(path);
  char buf[kPathMax];
  size_t len = strlen(path);
  if (len >= static_cast<size_t>(kPathMax)) {
    os_fail_str(ENAMETOOLONG, 16490, path);
    return 0;
  }
  memcpy(buf, path, len + 1);
  while (len > 1 && buf[len - 1] == '/') buf[--len] = 0;
  int dfd = open(path, O_RDONLY | O_DIRECTORY | O_NOFOLLOW | O_CLOEXEC);
  if (dfd < 0) {
    os_fail_str(errno, 16129, path);
    return 0;
  }
  if (!rm_contents(dfd, buf, len)) return 0;
  return msfio_rmdir(path);
}

int32_t msfio_dir_rm_files(const char* directory, const char* pattern) {
  msfio_dirlist* list = msfio_opendir(directory, pattern);
  if (!list) return 0;
  char name[256], child[kPathMax];
  int32_t ok = 0;
  for (;;) {
    if (!msfio_readdir(list, name, sizeof name)) break;
    if (!name[0]) {
      ok = 1;
      break;
    }
    if (dot_name(name)) continue;
    if (!join(directory, name, child)) {
      os_fail_str(ENAMETOOLONG, 16477, name);
      break;
    }
    if (!msfio_remove(child)) break;
  }
  msfio_closedir(list);
  return ok;
}

/* ---- descriptors */

int64_t msfio_dup(int64_t d) {
  msfio_des* r = rec(d);
  if (!r || r->handle < 0 || r->handle > INT32_MAX) return MSFIO_NONE;
  int h = fcntl(static_cast<int>(r->handle), F_DUPFD_CLOEXEC, 0);
  if (h < 0) return MSFIO_NONE;
  return wrap_new(h, r->binary);
}

int32_t msfio_pipe(int64_t d[2]) {
  int64_t rd = -1, wr = -1;
  if (!d || !msos_createpipe(&rd, &wr)) {
    os_fail(d ? errno : EINVAL, 16486);
    return 0;
  }
  d[0] = wrap_new(rd, 1);
  d[1] = wrap_new(wr, 1);
  if (d[0] == MSFIO_NONE || d[1] == MSFIO_NONE) {
    msfio_close(d[0]);
    msfio_close(d[1]);
    d[0] = d[1] = MSFIO_NONE;
    return 0;
  }
  return 1;
}

int32_t msfio_lock(int64_t d, int32_t wait) {
  msfio_des* r = rec(d);
  uint32_t flags = MSOS_LOCKFILE_EXCLUSIVE_LOCK | (wait ? 0u : MSOS_LOCKFILE_FAIL_IMMEDIATELY);
  if (!r || !msos_lockfileex(r->handle, flags, kLockOffset, 1)) {
    os_fail(r ? errno : EBADF, 16113);
    return 0;
  }
  return 1;
}

int32_t msfio_unlock(int64_t d) {
  msfio_des* r = rec(d);
  if (!r || !msos_unlockfileex(r->handle, kLockOffset, 1)) {
    os_fail(r ? errno : EBADF, 16123);
    return 0;
  }
  return 1;
}

int32_t msfio_inherit_set(int64_t d, int32_t on) {
  msfio_des* r = rec(d);
  if (!r) return 1; /* no handle to pass on: nothing to change */
  if (mseos_set_handleinformation(r->handle, MSOS_HANDLE_FLAG_INHERIT, on ? MSOS_HANDLE_FLAG_INHERIT : 0)) return 1;
  if (mserror_geterr_id() == 16493) return 1; /* a handle that cannot be passed on */
  mserror_seterr(16134, 0);
  return 0;
}

int64_t msfio_get_stdin(void) { return g_std.current[0]; }
int64_t msfio_get_stdout(void) { return g_std.current[1]; }
int64_t msfio_get_stderr(void) { return g_std.current[2]; }

int32_t msfio_stdio(const int64_t d[3]) {
  if (!d) return 0;
  for (int32_t i = 0; i < 3; i++) {
    if (d[i] == MSFIO_NONE || d[i] == g_std.initial[i]) continue;
    msfio_des* r = rec(d[i]);
    if (!r || !msos_setstdhandle(kStdWhich[i], r->handle)) {
      mserror_seterr_os(r ? errno : EBADF);
      return 0;
    }
  }
  return 1;
}

int64_t msfio_win_mkdes(int64_t handle, int32_t binary) { return make_des(handle, binary, kRoleNone); }

int64_t msfio_win_osfd_get(int64_t d) {
  msfio_des* r = rec(d);
  return r ? r->handle : -1;
}

int32_t msfio_win_setbinary(int64_t d, int32_t binary) {
  msfio_des* r = rec(d);
  if (!r) return 0;
  r->binary = binary ? 1 : 0;
  return 1;
}

int32_t msfio_win_free_des(int64_t d) {
  msfio_des* r = rec(d);
  if (!r || r->std_role != kRoleNone) return 0;
  mssp_free(r);
  return 1;
}

int32_t msfio_get_kvn_oserr(void) {
  int32_t top, pool;
  mserror_stack_save(&top, &pool);
  mserror_pop();
  mserror_frame f;
  int32_t cls = 0;
  if (mserror_top_frame(&f) && f.id == 16151 && f.nargs >= 1)
    for (const oserr_class& c : kOsErrClasses)
      if (f.args[0] == c.err) cls = c.cls;
  mserror_stack_restore(top, pool);
  return cls;
}

int32_t msfio_maxfd_get(void) { return 2048; }
void msfio_maxfd_set(void) {}
int32_t msfio_chktruncate(int64_t) { return 1; }
int32_t msfio_fndelay(int64_t) { return 1; }
int32_t msfio_fnfs(int64_t) { return 1; }
int32_t msfio_isatty(int64_t) { return 0; }

int32_t msromf_open(const char*, void**) { return 0; }
int32_t msromf_close(void*) { return 0; }
int32_t msromf_exists(const char*) { return 0; }
int64_t msromf_read(void*, void*, int64_t) { return -1; }
int64_t msromf_readline(void*, char*, int32_t) { return -1; }
int64_t msromf_seek(void*, int64_t) { return -1; }

/* ---- standard descriptors and the runtime's start and end */

int32_t msfio_std_redirection(void) {
  const char* in = std_var(kStdVars[0]);
  if (in) {
    std_reset(0);
    int64_t d = msfio_open(in, 0, 'r');
    if (d == MSFIO_NONE) return 0;
    rec(d)->std_role = kRoleRedirected;
    g_std.current[0] = d;
  }
  const char* out = std_var(kStdVars[1]);
  if (out) {
    std_reset(1);
    int64_t d = std_open_out(out);
    if (d == MSFIO_NONE) return 0;
    rec(d)->std_role = kRoleRedirected;
    g_std.current[1] = d;
  }
  const char* err = std_var(kStdVars[2]);
  if (err) {
    std_reset(2);
    if (out && strcmp(out, err) == 0) {
      g_std.current[2] = g_std.current[1];
    } else {
      int64_t d = std_open_out(err);
      if (d == MSFIO_NONE) return 0;
      rec(d)->std_role = kRoleRedirected;
      g_std.current[2] = d;
    }
  }
  return 1;
}

int32_t msfio_step_init(int32_t level) {
  if (level != 1) return 1;
  /* The initial records hold copies of descriptors 0, 1 and 2, so that making a redirected
   * file the process's standard handle for children (msfio_stdio) never changes where the
   * initial records write. */
  for (int32_t i = 0; i < 3; i++) {
    int64_t h = msos_getstdhandle(kStdWhich[i]);
    int fd = h >= 0 ? fcntl(static_cast<int>(h), F_DUPFD_CLOEXEC, 3) : -1;
    int64_t d = make_des(fd, 0, kRoleInitial);
    if (d == MSFIO_NONE) {
      if (fd >= 0) close(fd);
      return 0;
    }
    g_std.initial[i] = g_std.current[i] = d;
  }
  return msfio_std_redirection();
}

int32_t msfio_check_std_value(int32_t i, const char* value) {
  if (!value || !*value) return 1;
  bool out = i != 0;
  const char* path = out && value[0] == '+' ? value + 1 : value;
  const int32_t id = out ? 16470 : 16473;
  if (is_nul(path)) return 1;
  struct stat st;
  if (stat(path, &st) == 0) {
    if (S_ISDIR(st.st_mode)) {
      os_fail_str(EISDIR, id, path);
      return 0;
    }
    /* The open's own access: an output file truncated is read and written, one appended
     * to only written. */
    int want = !out ? R_OK : value[0] == '+' ? W_OK : R_OK | W_OK;
    if (faccessat(AT_FDCWD, path, want, AT_EACCESS) != 0) {
      os_fail_str(errno, id, path);
      return 0;
    }
    return 1;
  }
  if (errno != ENOENT || !out) {
    os_fail_str(errno, id, path);
    return 0;
  }
  /* A new output file: its directory must take it. */
  size_t n = strlen(path);
  const char* slash = static_cast<const char*>(memrchr(path, '/', n));
  char dir[kPathMax];
  if (!slash) {
    memcpy(dir, ".", 2);
  } else if (slash == path) {
    memcpy(dir, "/", 2);
  } else if (static_cast<size_t>(slash - path) < sizeof dir) {
    memcpy(dir, path, static_cast<size_t>(slash - path));
    dir[slash - path] = 0;
  } else {
    os_fail_str(ENAMETOOLONG, id, path);
    return 0;
  }
  if (stat(dir, &st) != 0) {
    os_fail_str(errno, id, path);
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) {
    os_fail_str(ENOTDIR, id, path);
    return 0;
  }
  if (faccessat(AT_FDCWD, dir, W_OK | X_OK, AT_EACCESS) != 0) {
    os_fail_str(errno, id, path);
    return 0;
  }
  return 1;
}

int32_t msfio_step_redirect_envfile(int32_t level) {
  if (level != 1 || !msvars_envfile_get_vars()) return 1;
  if (msfio_std_redirection()) return 1;
  /* A start that repairs settings keeps the streams it has, so that its reader sees why. */
  if (!msbasic_repair_start()) return 0;
  mserror_reset();
  return 1;
}

void msfio_step_end(int32_t level, int32_t arg) {
  (void)arg;
  if (level != 1) return;
  int64_t* cur = g_std.current;
  const int64_t* ini = g_std.initial;
  if (cur[2] != ini[2] && cur[2] != cur[1]) close_and_free(cur[2]);
  if (cur[1] != ini[1]) close_and_free(cur[1]);
  if (cur[0] != ini[0]) close_and_free(cur[0]);
  for (msfio_des* r = g_std.retired; r;) {
    msfio_des* next = r->next_retired;
    mssp_free(r);
    r = next;
  }
  g_std.retired = nullptr;
  for (int32_t i = 0; i < 3; i++) {
    close_and_free(ini[i]); /* our copy of the process's descriptor, not the descriptor */
    g_std.initial[i] = g_std.current[i] = MSFIO_NONE;
  }
}

}  // extern "C"
