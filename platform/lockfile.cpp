/* Lock files of the kit's settings writers: taken with a bounded wait, open only to the
 * writers of what they guard, never through a symbolic link. Used by the registry store,
 * the data source setup (odbc.ini) and the tools' variable-file update. */
#include "lockfile.h"

#include <errno.h>
#include <fcntl.h>
#include <limits.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/random.h>
#include <time.h>
#include <unistd.h>

namespace {

/* How often a held lock is tried again. */
constexpr int64_t kPollMs = 10;

int64_t now_ms() {
  struct timespec t;
  clock_gettime(CLOCK_MONOTONIC, &t);
  return static_cast<int64_t>(t.tv_sec) * 1000 + t.tv_nsec / 1000000;
}

/* Read and write for each class that may write the guarded file, and for the owner (who
 * made it, a writer): nothing for the others. A lock a reader could open, a reader could
 * hold (flock asks for no write access) and stop every writer. */
mode_t writers_mode(const struct stat* guarded) {
  if (!guarded) return 0600;
  mode_t w = guarded->st_mode & 0222;
  return (w | (w << 1) | 0600) & 0666;
}

/* The mode the lock file st should have: the writers' mode, less the group's access when
 * its group is not the guarded file's (that group's members need not be writers). */
mode_t wanted_mode(const struct stat* st, const struct stat* guarded, mode_t mode) {
  return guarded && st->st_gid != guarded->st_gid ? mode & ~static_cast<mode_t>(0060) : mode;
}

/* A lock a taker made and nobody changed since: a regular file of one link (a hard link to
 * another file is someone else's file), exactly the writers' mode, made by a user who may
 * write the guarded file (its owner, root, a member of its writing group, anyone where
 * everyone writes it). Anything else is replaced, never changed: a taker changes no file it
 * did not make. */
bool as_made(const struct stat* st, const struct stat* guarded, mode_t mode) {
  if (!S_ISREG(st->st_mode) || st->st_nlink != 1 || (st->st_mode & 07777) != wanted_mode(st, guarded, mode))
    return false;
  if (st->st_uid == 0) return true;
  if (!guarded) return st->st_uid == geteuid();
  return st->st_uid == guarded->st_uid || (guarded->st_mode & 0002) != 0 ||
         ((guarded->st_mode & 0020) != 0 && st->st_gid == guarded->st_gid);
}

/* Gives the new lock file fd the guarded file's owner and group where this user may give
 * them; its mode, less the group's access when the group cannot be given. */
mode_t owned_by_writers(int fd, const struct stat* guarded, mode_t mode) {
  if (guarded && fchown(fd, guarded->st_uid, guarded->st_gid) != 0 &&
      fchown(fd, static_cast<uid_t>(-1), guarded->st_gid) != 0)
    return mode & ~static_cast<mode_t>(0060);
  return mode;
}

/* Where the file system has no hard links: made at its name, then given its owner and
 * mode (a writer that opens it in between may find it narrower, and replace it). */
bool make_in_place(int dirfd, const char* name, mode_t mode, const struct stat* guarded) {
  int fd = openat(dirfd, name, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  fchmod(fd, owned_by_writers(fd, guarded, mode));
  close(fd);
  return true;
}

/* Makes a lock file complete (owner, group and mode of the guarded file's writers) under a
 * temporary name beside name, then gives it the name in one step: by rename over a lock
 * that must go (whoever holds the old one holds nothing), or by link where there is none
 * (EEXIST when another writer made one first). True, or false with errno set. */
bool make_lock(int dirfd, const char* name, mode_t mode, const struct stat* guarded, bool replace) {
  char tmp[PATH_MAX + 32];
  const char* slash = strrchr(name, '/');
  const int dir_len = slash ? static_cast<int>(slash - name + 1) : 0;
  uint64_t r = 0;
  if (getrandom(&r, sizeof r, GRND_NONBLOCK) != static_cast<ssize_t>(sizeof r))
    r = (static_cast<uint64_t>(getpid()) << 32) ^ static_cast<uint64_t>(now_ms());
  int n =
      snprintf(tmp, sizeof tmp, "%.*s.%s.%016llx", dir_len, name, name + dir_len, static_cast<unsigned long long>(r));
  if (n < 0 || n >= static_cast<int>(sizeof tmp)) {
    errno = ENAMETOOLONG;
    return false;
  }
  int fd = openat(dirfd, tmp, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return false;
  bool ok = fchmod(fd, owned_by_writers(fd, guarded, mode)) == 0;
  if (ok) ok = replace ? renameat(dirfd, tmp, dirfd, name) == 0 : linkat(dirfd, tmp, dirfd, name, 0) == 0;
  int err = errno;
  close(fd);
  if (!ok || !replace) unlinkat(dirfd, tmp, 0);
  if (!ok && !replace && (err == EPERM || err == EOPNOTSUPP)) return make_in_place(dirfd, name, mode, guarded);
  errno = err;
  return ok;
}

/* True when others may put names in the directory of path (sticky, or writable by every
 * user); its stat in *dir. A directory that cannot be read is taken as not shared: the lock
 * file's making then says why. */
bool shared_directory(const char* path, struct stat* dir) {
  char d[PATH_MAX];
  const char* slash = strrchr(path, '/');
  if (!slash) {
    d[0] = '.';
    d[1] = 0;
  } else {
    size_t len = slash == path ? 1 : static_cast<size_t>(slash - path);
    if (len >= sizeof d) return false;
    memcpy(d, path, len);
    d[len] = 0;
  }
  return stat(d, dir) == 0 && (dir->st_mode & (S_ISVTX | S_IWOTH)) != 0;
}

int failed(kvnlock_failure* why, int32_t reason, int err, int64_t start) {
  if (why) {
    why->reason = reason;
    why->err = err;
    int64_t waited = now_ms() - start;
    why->waited_ms = waited > INT32_MAX ? INT32_MAX : static_cast<int32_t>(waited);
  }
  return -1;
}

enum class try_end { held, again, failed };

/* One try at the lock on fd, which must still be the file at the name: held (why says OK),
 * or fd closed and either a pause taken (again) or the wait over (failed, why says so). */
try_end hold_or_pause(int fd, int dirfd, const char* name, int64_t start, int32_t wait_ms, kvnlock_failure* why) {
  int err = EWOULDBLOCK;
  if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
    if (kvnlock_holds(dirfd, name, fd)) {
      if (why) *why = kvnlock_failure{KVNLOCK_OK, 0, 0};
      return try_end::held;
    }
  } else {
    err = errno;
  }
  close(fd);
  if (err != EWOULDBLOCK && err != EINTR) {
    failed(why, KVNLOCK_TAKE, err, start);
    return try_end::failed;
  }
  const int64_t left = wait_ms - (now_ms() - start);
  if (left <= 0) {
    failed(why, KVNLOCK_HELD, EWOULDBLOCK, start);
    return try_end::failed;
  }
  const int64_t pause_ms = left < kPollMs ? left : kPollMs;
  struct timespec pause = {0, static_cast<long>(pause_ms * 1000000)};
  nanosleep(&pause, nullptr);
  return try_end::again;
}

}  // namespace

extern "C" {

int kvnlock_take(int dirfd, const char* name, const struct stat* guarded, int32_t wait_ms, kvnlock_failure* why) {
  const int64_t start = now_ms();
  const mode_t mode = writers_mode(guarded);
  if (!name || !*name) return failed(why, KVNLOCK_OPEN, EINVAL, start);
  int replaced = 0;
  for (;;) {
    int fd = openat(dirfd, name, O_RDWR | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY);
    int err = fd < 0 ? errno : 0;
    if (fd < 0 && err == ENOENT) {
      /* Made whole before it has the name: no writer ever sees it wider or narrower. */
      if (make_lock(dirfd, name, mode, guarded, false) || errno == EEXIST) {
        if (now_ms() - start <= wait_ms) continue;
        return failed(why, KVNLOCK_HELD, EWOULDBLOCK, start);
      }
      return failed(why, KVNLOCK_OPEN, errno, start);
    }
    struct stat own = {};
    const bool foreign = fd >= 0 && (fstat(fd, &own) != 0 || !as_made(&own, guarded, mode));
    /* One not as a taker makes it (open to more than the writers, narrower, a link to
     * another file, made by someone who cannot write the file), or one this user cannot
     * open in a directory it may write: replaced (twice at most, another writer may be at
     * it too). */
    if ((foreign || err == EACCES) && replaced < 2) {
      if (fd >= 0) close(fd);
      replaced++;
      if (make_lock(dirfd, name, mode, guarded, true)) continue;
      err = errno;
      fd = -1;
    }
    if (fd < 0) return failed(why, KVNLOCK_OPEN, err, start);
    /* Still not as made after two replacements (another writer keeps making its own):
     * refused rather than used or changed. */
    if (foreign) {
      close(fd);
      return failed(why, KVNLOCK_OPEN, EPERM, start);
    }
    /* Replaced while it was waited for: the one at the name is the lock. */
    const try_end end = hold_or_pause(fd, dirfd, name, start, wait_ms, why);
    if (end != try_end::again) return end == try_end::held ? fd : -1;
  }
}

void kvnlock_release(int fd) {
  if (fd >= 0) close(fd);
}

int kvnlock_holds(int dirfd, const char* name, int fd) {
  struct stat held, named;
  return fd >= 0 && fstat(fd, &held) == 0 && fstatat(dirfd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
                 held.st_dev == named.st_dev && held.st_ino == named.st_ino
             ? 1
             : 0;
}

int kvnlock_take_for(const char* path, int32_t wait_ms, kvnlock_failure* why, kvnlock_held* held) {
  const int64_t start = now_ms();
  held->fd = -1;
  held->on_file = 0;
  held->name[0] = 0;
  const size_t n = path ? strlen(path) : 0;
  if (n == 0) return failed(why, KVNLOCK_OPEN, EINVAL, start);
  if (n + sizeof ".lock" > sizeof held->name) return failed(why, KVNLOCK_OPEN, ENAMETOOLONG, start);
  struct stat dir;
  if (!shared_directory(path, &dir)) {
    memcpy(held->name, path, n);
    memcpy(held->name + n, ".lock", sizeof ".lock");
    struct stat st;
    held->fd = kvnlock_take(AT_FDCWD, held->name, stat(path, &st) == 0 ? &st : nullptr, wait_ms, why);
    return held->fd;
  }
  /* Others may put names beside the file: a lock file there could be anyone's, one its
   * writers cannot remove. The file itself is the lock (no one else can replace it there). */
  memcpy(held->name, path, n + 1);
  held->on_file = 1;
  for (;;) {
    int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY | O_NONBLOCK);
    if (fd < 0 && errno == ENOENT) {
      /* A new file: made empty, of its default mode, so that there is something to hold. */
      fd = open(path, O_RDWR | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC | O_NOCTTY, 0600);
      if (fd < 0 && errno == EEXIST) continue;
      if (fd >= 0 && fchmod(fd, 0644) != 0) {
        const int err = errno;
        close(fd);
        unlink(path);
        return failed(why, KVNLOCK_OPEN, err, start);
      }
    }
    if (fd < 0) return failed(why, KVNLOCK_OPEN, errno, start);
    struct stat st;
    if (fstat(fd, &st) != 0 || !S_ISREG(st.st_mode)) {
      close(fd);
      return failed(why, KVNLOCK_OPEN, EPERM, start);
    }
    /* Replaced by the writer before: the file at the name is the lock. */
    const try_end end = hold_or_pause(fd, AT_FDCWD, path, start, wait_ms, why);
    if (end == try_end::held) held->fd = fd;
    if (end != try_end::again) return held->fd;
  }
}

int kvnlock_confirm(const kvnlock_held* held) { return kvnlock_holds(AT_FDCWD, held->name, held->fd); }

void kvnlock_drop(kvnlock_held* held) {
  kvnlock_release(held->fd);
  held->fd = -1;
}

}  // extern "C"
