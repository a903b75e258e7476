/* The settings writers' checks around putting a new file in place of an old one: owner,
 * group and mode kept or the change refused, read-only files left alone, the file size
 * limit met before writing instead of by a signal. */
#include "commitfile.h"

#include <errno.h>
#include <pthread.h>
#include <sys/resource.h>
#include <time.h>
#include <unistd.h>

namespace {

/* 1 when this process is a member of group gid. */
bool in_group(gid_t gid) {
  if (getegid() == gid) return true;
  gid_t groups[256];
  int n = getgroups(256, groups);
  for (int i = 0; i < n; i++)
    if (groups[i] == gid) return true;
  return false;
}

}  // namespace

extern "C" {

int32_t kvncommit_owner_kept(const struct stat* old) {
  const uid_t me = geteuid();
  return me == 0 || me == old->st_uid ? KVNCOMMIT_OK : KVNCOMMIT_OWNER;
}

int32_t kvncommit_keep(int fd, const struct stat* old, int* err) {
  *err = 0;
  if (kvncommit_owner_kept(old) != KVNCOMMIT_OK) {
    *err = EPERM;
    return KVNCOMMIT_OWNER;
  }
  /* Owner and group together; this user is the owner (or root), so the group alone is
   * what may still fail (an owner outside the file's group). */
  if (fchown(fd, old->st_uid, old->st_gid) != 0 && fchown(fd, static_cast<uid_t>(-1), old->st_gid) != 0) {
    *err = errno;
    return KVNCOMMIT_GROUP;
  }
  struct stat now;
  if (fstat(fd, &now) != 0) {
    *err = errno;
    return KVNCOMMIT_GROUP;
  }
  if (now.st_uid != old->st_uid) {
    *err = EPERM;
    return KVNCOMMIT_OWNER;
  }
  if (now.st_gid != old->st_gid) {
    *err = EPERM;
    return KVNCOMMIT_GROUP;
  }
  if (fchmod(fd, old->st_mode & 07777) != 0) {
    *err = errno;
    return KVNCOMMIT_MODE;
  }
  return KVNCOMMIT_OK;
}

int32_t kvncommit_may_change(const struct stat* old) {
  const mode_t m = old->st_mode;
  const uid_t me = geteuid();
  if (me == 0) return (m & 0222) != 0;
  if (me == old->st_uid) return (m & 0200) != 0;
  if (in_group(old->st_gid)) return (m & 0020) != 0;
  return (m & 0002) != 0;
}

int kvncommit_fits(int64_t size) {
  struct rlimit lim;
  if (getrlimit(RLIMIT_FSIZE, &lim) != 0 || lim.rlim_cur == RLIM_INFINITY) return 0;
  return size >= 0 && static_cast<uint64_t>(size) <= static_cast<uint64_t>(lim.rlim_cur) ? 0 : EFBIG;
}

void kvncommit_hold_xfsz(sigset_t* saved) {
  sigset_t xfsz;
  sigemptyset(&xfsz);
  sigaddset(&xfsz, SIGXFSZ);
  pthread_sigmask(SIG_BLOCK, &xfsz, saved);
}

void kvncommit_release_xfsz(const sigset_t* saved) {
  sigset_t xfsz, pending;
  sigemptyset(&xfsz);
  sigaddset(&xfsz, SIGXFSZ);
  /* One held back by this thread's write is this thread's: taken, it ends nothing. One the
   * thread held back before (blocked in *saved) stays the application's. */
  if (!sigismember(saved, SIGXFSZ) && sigpending(&pending) == 0 && sigismember(&pending, SIGXFSZ)) {
    const struct timespec now = {0, 0};
    while (sigtimedwait(&xfsz, nullptr, &now) == SIGXFSZ) {
    }
  }
  pthread_sigmask(SIG_SETMASK, saved, nullptr);
}

}  // extern "C"
