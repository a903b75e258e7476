/* Running programs for a tool: any program by path with its standard input and output
 * redirected to files, the database's programs in the exec directory under the tool's
 * program name, and the turning of a child's exit status into an error. Programs always
 * run from an argument vector (posix_spawn), never through a shell. A program started
 * without waiting runs detached (msos_spawnvp_detached): init reaps it, so no zombie is
 * left in the application and no process-wide signal handler is needed. */
#include "kvn/msbin.h"

#include <errno.h>
#include <string.h>

#include "kvn/msbasic.h"
#include "kvn/msbasic_sys.h"
#include "kvn/mserror.h"
#include "kvn/mseos.h"
#include "kvn/msfio.h"
#include "kvn/msnlsmsg.h"
#include "kvn/mspath.h"
#include "kvn/mssio.h"
#include "kvn/msvars.h"
#include "kvn/msos.h"

namespace {

constexpr int32_t kStartFailed = 10604;
constexpr int32_t kNoProgram = 10607;
constexpr int32_t kTooManyArgs = 10678;
constexpr int32_t kNotPlainName = 10617;
constexpr int32_t kExecFailed = 16463;
constexpr int32_t kPathRoom = 1024;

/* A child's argument vector being filled: bounded, so that a long caller's list is an
 * error (10678), never a write past its end. */
struct argvec {
  char* v[MSBIN_ARGV_MAX];
  int32_t n = 0;
  bool full = false;

  void add(const char* s) {
    if (n >= MSBIN_ARGV_MAX - 1) {
      full = true;
      return;
    }
    v[n++] = const_cast<char*>(s);
    v[n] = nullptr;
  }
  /* The caller's arguments from element 1 up to its NULL. */
  void add_tail(char* const* argv) {
    if (!argv || !argv[0]) return;
    for (int32_t i = 1; argv[i] && !full; i++) add(argv[i]);
  }
  /* 1 when everything fitted, else 0 with 10678 alone on the stack. */
  int32_t check() const {
    if (!full) return 1;
    mserror_reset_seterr(kTooManyArgs, 0);
    return 0;
  }
};

int32_t exec_path(char* out, const char* name) {
  /* Only the exec directory's own programs: a name with a directory part could reach any. */
  if (name && (strchr(name, '/') || strcmp(name, ".") == 0 || strcmp(name, "..") == 0)) {
    mserror_reset_seterr_1arg_str(kNotPlainName, name);
    return 0;
  }
  const char* root = msbasic_get_korvanepath();
  if (!root || !name || !*name || !mspath_mkpath_multi(out, kPathRoom, root, "rdbms", "exec", name, nullptr)) {
    mserror_reset_seterr(kNoProgram, 0);
    return 0;
  }
  return 1;
}

/* Output the tool has buffered goes out before a child writes to the same place. */
void flush_task_streams() {
  mssio_flush(mssio_get_stdout());
  mssio_flush(mssio_get_stderr());
}

}  // namespace

extern "C" {

int32_t msbin_sys_spawn_io(const char* program, char* const* argv, const char* in_path, const char* out_path,
                           int32_t wait, int32_t* status) {
  if (!program || !*program) {
    mserror_reset_seterr(kNoProgram, 0);
    return 0;
  }
  int64_t slots[3] = {-1, -1, -1};
  int64_t in = MSFIO_NONE, out = MSFIO_NONE;
  if (in_path) {
    in = msfio_open(in_path, 0, 'r');
    if (in == MSFIO_NONE) return 0;
    if (!msfio_inherit_set(in, 1)) {
      msfio_close(in);
      return 0;
    }
    slots[0] = msfio_win_osfd_get(in);
  }
  if (out_path) {
    out = msfio_create(out_path, 0, 0, 0);
    if (out == MSFIO_NONE || !msfio_inherit_set(out, 1)) {
      if (out != MSFIO_NONE) msfio_close(out);
      if (in != MSFIO_NONE) msfio_close(in);
      return 0;
    }
    slots[1] = msfio_win_osfd_get(out);
  }
  flush_task_streams();
  int32_t rc = wait ? msos_spawnvp_io(program, argv, 1, slots) : msos_spawnvp_detached(program, argv, slots);
  int32_t result = 1;
  if (rc < 0) {
    mserror_reset_seterr_1arg_str(kStartFailed, program);
    result = 0;
  } else if (status) {
    *status = wait ? rc : 0;
  }
  if (out != MSFIO_NONE) msfio_close(out);
  if (in != MSFIO_NONE) msfio_close(in);
  return result;
}

int32_t msbin_korvane_spawn_ex(const char* name, char* const* argv, int32_t* status, int32_t wait) {
  char path[kPathRoom];
  if (!exec_path(path, name)) return 0;
  const char* progname = msbasic_get_progname();
  argvec child;
  child.add(name);
  child.add("-MSPROGNAME");
  child.add(progname ? progname : "");
  child.add_tail(argv);
  if (!child.check()) return 0;
  return msbin_sys_spawn_io(path, child.v, nullptr, nullptr, wait, status);
}

int32_t msbin_korvane_spawn(const char* name, char* const* argv, int32_t* status) {
  return msbin_korvane_spawn_ex(name, argv, status, 1);
}

int32_t msbin_korvane_spawn_nowait(const char* name, char* const* argv, int32_t* status) {
  return msbin_korvane_spawn_ex(name, argv, status, 0);
}

int32_t msbin_sys_exec_run(const char* program, char* const* argv, int32_t wait, int32_t* status) {
  flush_task_streams();
  int32_t rc = 0;
  if (wait) {
    rc = mseos_spawnvp_wait(program, argv);
  } else if (msos_spawnvp_detached(program, argv, nullptr) != 0) {
    mserror_seterr_os(errno);
    mserror_seterr_1arg_str(kExecFailed, program ? program : "");
    rc = -1;
  }
  if (rc == -1) return 0;
  if (status) *status = wait ? rc : 0;
  return 1;
}

void msbin_sys_exec(const char* program, char* const* argv) {
  if (!program || !*program) {
    mserror_reset_seterr(kNoProgram, 0);
    msprtmsg_stderr();
    return;
  }
  int32_t code = 0;
  if (msbin_sys_exec_run(program, argv, 1, &code)) {
    msbasic_end_main(msbin_init_cascade);
    msos_exit(code);
  }
  mserror_reset_seterr_1arg_str(kStartFailed, program);
  msprtmsg_stderr();
}

void msbin_korvane_exec(const char* name, const char* extra, char* const* argv) {
  char path[kPathRoom];
  if (!exec_path(path, name)) {
    msprtmsg_stderr();
    return;
  }
  const char* progname = msbasic_get_progname();
  argvec child;
  child.add(name);
  child.add("-MSPROGNAME");
  child.add(progname ? progname : "");
  if (const char* f = mssio_get_stdin_name()) {
    child.add("-MSSTDIN");
    child.add(f);
  }
  if (const char* f = mssio_get_stdout_name()) {
    child.add("+MSSTDOUT");
    child.add(f);
  }
  if (const char* f = mssio_get_stderr_name()) {
    child.add("+MSSTDERR");
    child.add(f);
  }
  if (extra) child.add(extra);
  child.add_tail(argv);
  if (!child.check()) {
    msprtmsg_stderr();
    return;
  }
  msbin_sys_exec(path, child.v);
}

int32_t msbin_error_child(int32_t spawned, int32_t status, int32_t msgid, const char* program) {
  if (!spawned) return 0;
  if (status == 0) return 1;
  if (msgid == -1) return 0;
  mserror_reset_seterr_1arg_str(msgid, program ? program : "");
  return 0;
}

}  // extern "C"
