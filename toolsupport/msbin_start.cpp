/* Tool start cascade: the init/end pair a console tool registers with the runtime, the
 * per-task options table read from config/options, and the command-line option helpers.
 * Used by kvnabout and by the compile driver and archiver that read the options table. */
#include "kvn/msbin.h"

#include <errno.h>
#include <string.h>

#include "kvn/msbasic.h"
#include "kvn/msbasic_start.h"
#include "kvn/mserror.h"
#include "kvn/msnlsmsg.h"
#include "kvn/mspath.h"
#include "kvn/mssio.h"
#include "kvn/mssp.h"
#include "kvn/mstask.h"
#include "kvn/msvars.h"

extern "C" {

/* The build host is Linux: its conventions are the Unix ones from the start. */
char msbin_ext_exec[8] = "";
char msbin_ext_lib[8] = ".a";
char msbin_ext_obj[8] = ".o";
char msbin_ext_src[8] = ".c";
char msbin_cc_include[8] = "-I";
char msbin_cc_output[8] = "-o";
char msbin_xtarget[33] = "";

}  // extern "C"

namespace {

constexpr int32_t kOptionsFileMissing = 10601;
constexpr int32_t kUnknownOption = 10602;
constexpr int32_t kWriteFailed = 10619;
constexpr int32_t kWrongArgCount = 10603;
constexpr int32_t kPathRoom = 1024;

/* Word 0 of the task's application workspace, or NULL when the task has none. */
void** block_slot() {
  void** ws = static_cast<void**>(mstask_api_get_task_application_ws());
  return ws;
}

msbin_task_block* task_block() {
  void** ws = block_slot();
  return ws ? static_cast<msbin_task_block*>(ws[0]) : nullptr;
}

/* Stores a freshly read table (or NULL) as the task's options table: 1, or 0 with 10601. */
int32_t install_table(msbin_task_block* b, msvars_table* t) {
  b->options = t;
  if (!t) {
    mserror_seterr(kOptionsFileMissing, 0);
    return 0;
  }
  return 1;
}

}  // namespace

extern "C" {

int32_t msbin_init_cascade(void) {
  msbasic_init_cascade();
  msbasic_init_end_register(msbin_start, msbin_end);
  return 1;
}

int32_t msbin_start(int32_t level) {
  if (level == 3) return 1;
  void** ws = block_slot();
  if (!ws) {
    mserror_reset_seterr(kOptionsFileMissing, 0);
    return 0;
  }
  if (!ws[0]) {
    ws[0] = mssp_get(sizeof(msbin_task_block));
    if (!ws[0]) return 0;
    memset(ws[0], 0, sizeof(msbin_task_block));
  }
  char path[kPathRoom];
  const char* root = msbasic_get_korvanepath();
  if (root && mspath_mkpath_multi(path, sizeof path, root, "config", "options", nullptr) &&
      msbin_optfile_switch_file(path))
    return 1;
  if (!root) mserror_seterr(kOptionsFileMissing, 0);
  /* The in-memory file set holds no files here, so this attempt always fails; it is kept so
   * the stack reads as the tool's users know it (10601 twice). */
  msbin_task_block* b = static_cast<msbin_task_block*>(ws[0]);
  msvars_freevars(static_cast<msvars_table*>(b->options));
  b->options = nullptr;
  mspath_mkpath_multi(path, sizeof path, "config", "options", nullptr);
  if (install_table(b, msvars_readromfile(path))) {
    mserror_reset();
    return 1;
  }
  /* The forms that mend the init file need no options: a missing or unreadable options
   * file must not keep them from starting. */
  if (msbasic_repair_start()) {
    mserror_reset();
    return 1;
  }
  return 0;
}

void msbin_end(int32_t level, int32_t) {
  void** ws = block_slot();
  if (!ws || level == 3 || !ws[0]) return;
  msbin_task_block* b = static_cast<msbin_task_block*>(ws[0]);
  if (b->options) msvars_freevars(static_cast<msvars_table*>(b->options));
  mssp_free(b);
  ws[0] = nullptr;
}

const char* msbin_optfile_getvar(const char* name) {
  msbin_task_block* b = task_block();
  if (!b || !b->options || !name) return nullptr;
  return msvars_getvar(static_cast<msvars_table*>(b->options), name);
}

int32_t msbin_optfile_switch_file(const char* path) {
  msbin_task_block* b = task_block();
  if (!b) {
    mserror_reset_seterr(kOptionsFileMissing, 0);
    return 0;
  }
  if (b->options) msvars_freevars(static_cast<msvars_table*>(b->options));
  b->options = nullptr;
  return install_table(b, path ? msvars_readfile(path) : nullptr);
}

int32_t msbin_get_effective_options_filename(const char* target, char* out, int32_t size) {
  if (!out || size < 1) return 0;
  const char* root = msbasic_get_korvanepath();
  if (!root) {
    out[0] = 0;
    return 0;
  }
  if (target && *target) return mspath_mkpath_multi(out, size, root, "config", "xcfg", target, nullptr);
  return mspath_mkpath_multi(out, size, root, "config", "options", nullptr);
}

int32_t msbin_option_help(int32_t argc, char** argv, int32_t msgid, int32_t* result) {
  if (argc < 2 || !argv || !argv[1] || strcmp(argv[1], "-help") != 0) return 0;
  /* The lookup that reports a missing text (16208) instead of giving a placeholder. */
  const char* text = msnlsmsg_text(msgid, nullptr);
  int32_t rc = 0;
  if (text) {
    /* Help that never reached its reader is a failure like any other output. */
    if (!mssio_printf("%s\n", text) || !mssio_flush(mssio_get_stdout())) {
      if (mserror_geterr_id() == 0) mserror_seterr_os(EIO);
      mserror_seterr(kWriteFailed, 0);
      msprtmsg_stderr();
      rc = 1;
    }
  } else {
    msprtmsg_stderr();
    rc = 1;
  }
  if (result) *result = rc;
  return 1;
}

int32_t msbin_option_noarg(int32_t argc, char** argv, int32_t msgid, int32_t* result) {
  if (argc == 1) {
    msbin_option_invnargs();
    msprtmsg_stderr();
    if (result) *result = 1;
    return 1;
  }
  return msbin_option_help(argc, argv, msgid, result);
}

void msbin_option_invnargs(void) { mserror_reset_seterr(kWrongArgCount, 0); }

void msbin_option_invoption(const char* option) { mserror_reset_seterr_1arg_str(kUnknownOption, option ? option : ""); }

}  // extern "C"
