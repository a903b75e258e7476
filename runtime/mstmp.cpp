/* The temporary directory and temporary file names. Names carry the process, its start
 * time and the connection record, so that a record's files can be found and removed when
 * the record ends without touching anyone else's. Used by connection records and by the
 * tools that run programs. */
#include "kvn/mstmp.h"

#include <errno.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include "kvn/msbasic_start.h"
#include "kvn/mserror.h"
#include "kvn/msfio.h"
#include "kvn/msfmt.h"
#include "kvn/msgust.h"
#include "kvn/msos.h"
#include "kvn/mspath.h"
#include "kvn/msthread.h"
#include "kvn/msvars.h"

namespace {

struct tmp_state {
  msthread_mutex mutex;
  int32_t mutex_made;
  int32_t have_dir;
  char dir[MSTMP_DIR_MAX + 1];
  uint32_t postfix;
};
tmp_state g = {};

/* Formats the record's name prefix (counter < 0) or the name of file counter. */
bool name_of(char* out, int32_t size, int32_t counter, const msconn_rec* record) {
  msfmt_arg a[4] = {};
  a[0].kind = MSFMT_ARG_INT;
  a[0].i = msbasic_get_init_pid();
  a[1].kind = MSFMT_ARG_INT;
  a[1].i = g.postfix & 0xFFFF;
  a[2].kind = MSFMT_ARG_INT;
  a[2].i = static_cast<int64_t>(reinterpret_cast<uintptr_t>(record));
  a[3].kind = MSFMT_ARG_INT;
  a[3].i = counter & 0xFFFF;
#if UINTPTR_MAX > 0xFFFFFFFFu
  const char* fmt = counter < 0 ? "KVN_%d_%04x_%llx_" : "KVN_%d_%04x_%llx_%04x";
#else
  const char* fmt = counter < 0 ? "KVN_%d_%04x_%08lx_" : "KVN_%d_%04x_%08lx_%04x";
#endif
  int32_t n = msfmt_format_args(out, size, fmt, a, counter < 0 ? 3 : 4);
  /* A cut name would be another file's name. */
  return n > 0 && n < size - 1;
}

bool own_entry(const char* path) {
  struct stat st;
  return lstat(path, &st) == 0 && st.st_uid == geteuid();
}

}  // namespace

extern "C" {

int32_t msbasic_set_tmpdir(const char* dir) {
  if (!g.mutex_made || !dir) return 0;
  size_t n = strlen(dir);
  if (n > MSTMP_DIR_MAX) return 0;
  msthread_mutex_lock(&g.mutex);
  memcpy(g.dir, dir, n + 1);
  g.have_dir = 1;
  msthread_mutex_unlock(&g.mutex);
  return 1;
}

char* msbasic_get_tmpdir(char* buf, int32_t* len) {
  if (!len) return nullptr;
  if (!g.mutex_made) {
    *len = -1;
    return nullptr;
  }
  char* result = nullptr;
  msthread_mutex_lock(&g.mutex);
  if (!g.have_dir) {
    *len = -1;
  } else {
    int32_t need = static_cast<int32_t>(strlen(g.dir)) + 1;
    if (buf && need <= *len) {
      memcpy(buf, g.dir, static_cast<size_t>(need));
      result = buf;
    }
    *len = need;
  }
  msthread_mutex_unlock(&g.mutex);
  return result;
}

char* mstmp_get_tmpdir(char* buf, int32_t* len) { return msbasic_get_tmpdir(buf, len); }

int32_t msbasic_get_tmpdir_len(void) {
  int32_t len = 0;
  msbasic_get_tmpdir(nullptr, &len);
  return len;
}

void mstmp_set_tmpfile_postfix_value(uint32_t v) { g.postfix = v & 0xFFFF; }

int32_t mstmp_file(char* buf, int32_t size, int32_t counter, msconn_rec* record) {
  if (!buf || size <= 0 || !record || !record->tmp) return 0;
  buf[0] = 0;
  if (counter < 0) return name_of(buf, size, -1, record) ? 1 : 0;
  char dir[MSTMP_DIR_MAX + 1], name[MSTMP_NAME_MAX + 1];
  int32_t len = sizeof dir;
  if (!msbasic_get_tmpdir(dir, &len) || !name_of(name, sizeof name, counter, record) ||
      !mspath_mkpath(buf, size, dir, name))
    return 0;
  record->tmp->used = 1;
  return 1;
}

int32_t mstmp_newfile(char* buf, int32_t size, msconn_rec* record) {
  if (!buf || size <= 0 || !record || !record->tmp) return 0;
  mstmp_conn_state* st = record->tmp;
  /* A counter outside the cycle would never come back to itself: start the cycle again. */
  if (st->counter < MSCONN_TMP_FIRST || st->counter > MSCONN_TMP_LAST) st->counter = MSCONN_TMP_FIRST;
  const uint32_t start = st->counter;
  for (;;) {
    st->counter = st->counter >= MSCONN_TMP_LAST ? MSCONN_TMP_FIRST : st->counter + 1;
    if (st->counter == start) {
      mserror_reset_seterr(16351, 0);
      return 0;
    }
    if (!mstmp_file(buf, size, static_cast<int32_t>(st->counter), record)) return 0;
    struct stat sb;
    if (lstat(buf, &sb) == 0) continue;
    if (errno != ENOENT) {
      mserror_seterr_os(errno);
      mserror_seterr_1arg_str(16485, buf);
      return 0;
    }
    return 1;
  }
}

void mstmp_remove_files(msconn_rec* record) {
  if (!record || !record->tmp || !record->tmp->used) return;
  char prefix[MSTMP_NAME_MAX + 2], dir[MSTMP_DIR_MAX + 1], name[256], path[MSTMP_DIR_MAX + 260];
  int32_t len = sizeof dir;
  if (!name_of(prefix, MSTMP_NAME_MAX, -1, record) || !msbasic_get_tmpdir(dir, &len)) return;
  /* Whatever fails here fails quietly: the record goes in any case. */
  int32_t floor = mserror_cleanup_save();
  size_t lp = strlen(prefix);
  prefix[lp] = '*';
  prefix[lp + 1] = 0;
  msfio_dirlist* list = msfio_opendir(dir, prefix);
  while (list && msfio_readdir(list, name, sizeof name) && name[0]) {
    if (strncmp(name, prefix, lp) != 0) continue;
    if (mspath_mkpath(path, sizeof path, dir, name) && own_entry(path)) msfio_dir_rm_all(path);
  }
  if (list) msfio_closedir(list);
  mserror_cleanup_restore(floor);
}

int32_t mstmp_step_postfix(int32_t) {
  int64_t now = msos_time();
  mstmp_set_tmpfile_postfix_value(static_cast<uint32_t>(now < 0 ? 0 : now));
  return 1;
}

/* The directory the start uses for a configured MSTMPDIR value: the value, else TMPDIR,
 * TEMP or TMP, else the working directory. */
static const char* tmpdir_of(const char* dir) {
  static constexpr const char* kFallbacks[] = {"TMPDIR", "TEMP", "TMP"};
  for (const char* v : kFallbacks) {
    if (dir && *dir) break;
    dir = msvars_getenv(v);
  }
  return dir && *dir ? dir : ".";
}

int32_t mstmp_step_tmpdir(int32_t) {
  if (!g.mutex_made) {
    if (!msthread_mutex_init(&g.mutex)) return 0;
    g.mutex_made = 1;
  }
  const char* dir = tmpdir_of(msbasic_initfile_getvar_env("MSTMPDIR"));
  if (!mstmp_check_tmpdir(dir)) {
    /* A start that repairs settings goes on without a temporary directory. */
    if (!msbasic_repair_start()) return 0;
    mserror_reset();
    return 1;
  }
  return msbasic_set_tmpdir(dir);
}

int32_t mstmp_check_tmpdir(const char* configured) {
  const char* dir = tmpdir_of(configured);
  if (strlen(dir) > MSTMP_DIR_MAX) {
    mserror_reset();
    mserror_seterr_os(ENAMETOOLONG);
    mserror_seterr_1arg_str(16522, dir);
    return 0;
  }
  /* Judged with this process's rights: a directory closed to this user is told apart from
   * one that is not there, and the message names the user it is closed to. */
  struct stat st;
  if (stat(dir, &st) != 0) {
    int32_t err = errno;
    mserror_reset();
    if (err == EACCES || err == EPERM) {
      char user[64];
      mserror_seterr_os(err);
      mserror_seterr_2arg_str(16545, dir, msgust_user_name_get(user, sizeof user));
    } else {
      mserror_seterr_1arg_str(16522, dir);
    }
    return 0;
  }
  if (!S_ISDIR(st.st_mode)) {
    mserror_reset_seterr_1arg_str(16546, dir);
    return 0;
  }
  return 1;
}

void mstmp_step_end(int32_t, int32_t) {
  if (!g.mutex_made) return;
  g.have_dir = 0;
  g.dir[0] = 0;
  msthread_mutex_destroy(&g.mutex);
  g.mutex_made = 0;
}

}  // extern "C"
