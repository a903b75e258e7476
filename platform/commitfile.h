/* What every settings writer checks when it puts a new file in place of an old one (odbc.ini,
 * the variable files, the registry hives): the new file keeps the old one's owner, group and
 * mode, or the change is refused with the reason; a file its owner made read-only is not
 * changed; a write the file size limit would stop is refused before it is made. Plain C
 * library, no started runtime needed.
 *
 * The size limit: the process's RLIMIT_FSIZE is compared with the size to write before any
 * byte is written, so the write never meets the limit and SIGXFSZ is never raised (its
 * default ends the process). The application's own handling of SIGXFSZ is left as it was:
 * a library's signal disposition is the whole process's. Only the writing thread holds the
 * signal back (pthread_sigmask) while it writes, in case the limit is lowered meanwhile, and
 * takes a pending one before it lets it through again. */
#pragma once
#include <signal.h>
#include <stdint.h>
#include <sys/stat.h>

#ifdef __cplusplus
extern "C" {
#endif

/* What kvncommit_keep could not keep. */
#define KVNCOMMIT_OK 0
#define KVNCOMMIT_OWNER 1 /* this user is neither the owner nor root: a new file would be its own */
#define KVNCOMMIT_GROUP 2 /* the group cannot be given (err says why) */
#define KVNCOMMIT_MODE 3  /* the mode cannot be given (err says why) */

/* KVNCOMMIT_OWNER when this user cannot give a new file old's owner (not its owner, not
 * root), before anything is written; else KVNCOMMIT_OK. */
int32_t kvncommit_owner_kept(const struct stat* old);
/* Gives fd (the new file) old's owner and group (together, else the group alone when this
 * user is the owner) and its mode, each checked: KVNCOMMIT_OK, or what could not be kept
 * with the errno in *err. */
int32_t kvncommit_keep(int fd, const struct stat* old, int* err);
/* 1 when old's mode lets this user write it (root: when anyone may); a file its owner made
 * read-only is changed by no writer. */
int32_t kvncommit_may_change(const struct stat* old);
/* 0 when size bytes fit under this process's file size limit, else EFBIG. */
int kvncommit_fits(int64_t size);
/* Holds SIGXFSZ back in this thread while it writes (*saved: the mask before). */
void kvncommit_hold_xfsz(sigset_t* saved);
/* Takes a SIGXFSZ raised while held (the write that raised it failed with EFBIG) and
 * restores the thread's mask. */
void kvncommit_release_xfsz(const sigset_t* saved);

#ifdef __cplusplus
}
#endif
