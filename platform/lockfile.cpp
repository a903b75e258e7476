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

bool too_open(const struct stat* st, const struct stat* guarded, mode_t mode) {
  return !S_ISREG(st->st_mode) || (st->st_mode & 0666 & ~wanted_mode(st, guarded, mode)) != 0;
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

int failed(kvnlock_failure* why, int32_t reason, int err, int64_t start) {
  if (why) {
    why->reason = reason;
    why->err = err;
    int64_t waited = now_ms() - start;
    why->waited_ms = waited > INT32_MAX ? INT32_MAX : static_cast<int32_t>(waited);
  }
  return -1;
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
    const bool wide = fd >= 0 && (fstat(fd, &own) != 0 || too_open(&own, guarded, mode));
    /* One open to more than the writers, or one this user cannot open in a directory it
     * may write: replaced (twice at most, another writer may be at it too). */
    if ((wide || err == EACCES) && replaced < 2) {
      if (fd >= 0) close(fd);
      replaced++;
      if (make_lock(dirfd, name, mode, guarded, true)) continue;
      err = errno;
      fd = -1;
    }
    if (fd < 0) return failed(why, KVNLOCK_OPEN, err, start);
    /* Narrower than the writers' (made by an older kit or another umask): opened to them.
     * Never the other way: a reader already in would stay in. */
    const mode_t want = wanted_mode(&own, guarded, mode);
    if (!wide && own.st_uid == geteuid() && (own.st_mode & 0666) != want) fchmod(fd, want);
    if (flock(fd, LOCK_EX | LOCK_NB) == 0) {
      /* Replaced while it was waited for: the one at the name is the lock. */
      struct stat held, named;
      if (fstat(fd, &held) == 0 && fstatat(dirfd, name, &named, AT_SYMLINK_NOFOLLOW) == 0 &&
          held.st_dev == named.st_dev && held.st_ino == named.st_ino) {
        if (why) *why = kvnlock_failure{KVNLOCK_OK, 0, 0};
        return fd;
      }
      err = EWOULDBLOCK;
    } else {
      err = errno;
    }
    close(fd);
    if (err != EWOULDBLOCK && err != EINTR) return failed(why, KVNLOCK_TAKE, err, start);
    const int64_t left = wait_ms - (now_ms() - start);
    if (left <= 0) return failed(why, KVNLOCK_HELD, EWOULDBLOCK, start);
    const int64_t pause_ms = left < kPollMs ? left : kPollMs;
    struct timespec pause = {0, static_cast<long>(pause_ms * 1000000)};
    nanosleep(&pause, nullptr);
  }
}

void kvnlock_release(int fd) {
  if (fd >= 0) close(fd);
}

}  // extern "C"
