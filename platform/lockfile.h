/* Lock files of the kit's settings writers (odbc.ini, the variable files, the registry
 * hives): a file beside what it guards, held with flock while one writer reads, changes and
 * replaces it. Plain C library, no started runtime needed.
 *
 * The lock file opens only to those who may write what it guards: read and write for each
 * class with a write bit on the guarded file (the owner always), its group the guarded
 * file's. Any other (made by an older kit, or by a umask or group of another writer) is
 * replaced in one step by rename, so that a reader holding it holds nothing that stops a
 * writer. A symbolic link at the lock's name is never followed. The wait is bounded: the
 * lock is polled until the deadline. The descriptor taken is the file at the name when it
 * is held (a lock replaced during the wait is taken again), and is closed on exec. A lock
 * that is not as a taker makes it (a regular file of one link, the writers' mode, made by a
 * writer) is replaced or refused, never changed: a taker changes no file it did not make. */
#pragma once
#include <stdint.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* Why kvnlock_take failed. */
#define KVNLOCK_OK 0
#define KVNLOCK_HELD 1 /* another holder kept it past the deadline */
#define KVNLOCK_OPEN 2 /* the lock file cannot be opened, made or replaced (err says why) */
#define KVNLOCK_TAKE 3 /* flock failed for another reason than a holder (err) */

typedef struct kvnlock_failure {
  int32_t reason;    /* KVNLOCK_* */
  int32_t err;       /* the errno behind it (EWOULDBLOCK for a held lock) */
  int32_t waited_ms; /* how long it was waited for */
} kvnlock_failure;

/* Takes the lock file name (relative to dirfd, or AT_FDCWD) for a writer of guarded (its
 * stat; NULL when it does not exist yet: the lock is then its maker's only), waiting at
 * most wait_ms for another holder. The held descriptor, or -1 with *why filled. */
int kvnlock_take(int dirfd, const char* name, const struct stat* guarded, int32_t wait_ms, kvnlock_failure* why);

/* Releases a lock kvnlock_take gave (the lock file stays for the next writer). */
void kvnlock_release(int fd);

/* 1 when name (relative to dirfd) is still the file fd holds: a writer asks right before it
 * puts its new file in place, since a lock replaced while held lets in a second writer. */
int kvnlock_holds(int dirfd, const char* name, int fd);

/* The lock of a writer of the file at path, as kvnlock_take_for took it. */
typedef struct kvnlock_held {
  int fd;          /* held descriptor, -1 when none */
  int32_t on_file; /* 1: the file itself is held (its directory is shared) */
  char name[4104]; /* what is held: "<path>.lock", or path */
} kvnlock_held;

/* Takes the lock of a writer of the file at path (no symbolic link: the caller resolves
 * it). Beside the file, "<path>.lock" as kvnlock_take takes it; but where others may put
 * names in its directory (sticky, or writable by every user: a lock file planted there by
 * another user could not be removed by the file's writers), the file itself is held with
 * flock, made empty (0644) when missing. The descriptor, or -1 with *why filled. */
int kvnlock_take_for(const char* path, int32_t wait_ms, kvnlock_failure* why, kvnlock_held* held);
/* 1 when the lock is still the one at its name (the file itself: not yet replaced). */
int kvnlock_confirm(const kvnlock_held* held);
void kvnlock_drop(kvnlock_held* held);

#ifdef __cplusplus
}
#endif
