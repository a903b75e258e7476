/* kvnabout: prints facts about the installed kit (version, build stamps, platform,
 * codeset, installation directory, user, network interfaces, configuration variables)
 * and sets a variable in config/initfile.txt. Starts the runtime through the tool cascade. */
#include <errno.h>
#include <stdarg.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>

#include "kvn/msbasic.h"
#include "kvn/msbasic_sys.h"
#include "kvn/msbin.h"
#include "kvn/mscs.h"
#include "kvn/mscv.h"
#include "kvn/mserror.h"
#include "kvn/msfio.h"
#include "kvn/msfmt.h"
#include "kvn/msgust.h"
#include "kvn/msnethost.h"
#include "kvn/msnlsmsg.h"
#include "kvn/msos.h"
#include "kvn/mspath.h"
#include "kvn/mssio.h"
#include "kvn/mssp.h"
#include "kvn/msstr.h"
#include "kvn/mstask.h"
#include "kvn/msvars.h"
#include "kvn/msversion.h"

namespace {

constexpr int32_t kHelpText = 10434;
constexpr int32_t kLabelPath = 10559;
constexpr int32_t kLabelCodeset = 10595;
constexpr int32_t kNotSet = 10609;
constexpr int32_t kValueRefused = 10616;
constexpr int32_t kLineLeftOut = 10626;
constexpr int32_t kWriteFailed = 10619;
constexpr int32_t kHiddenByEnv = 10623;
constexpr int32_t kHiddenByEnvFile = 10624;
constexpr int32_t kPathRoom = 1024;
constexpr int32_t kEnvRoom = 32768;

/* Facts of the platform this build runs on (Linux, 32- or 64-bit). */
constexpr bool kWide = sizeof(void*) == 8;
constexpr const char* kSysId = kWide ? "linux64" : "linux32";
constexpr const char* kPortMacros[] = {
    "SYS_OS_LINUX",
    kWide ? "SYS_OS_LINUX64" : "SYS_OS_LINUX32",
    "SYS_FAC_FILE_64",
    "SYS_FAC_LONG_LONG",
    "SYS_FAC_POSIX_THREAD_SAME_PID",
    "SYS_OPT_SHARED_MEMORY",
    "SYS_FAC_MMAP",
    "MSINT64_NATIVE",
    "FEATURE_VEXIL_INDEX2_RSTREE",
    "FEATURE_REPLICATION",
};

/* Set once a piece of output could not be written: the tool then fails. */
bool g_write_failed = false;

/* Standard output through the task's stream, failures remembered. */
int32_t say(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int32_t ok = mssio_printf_valist(fmt, ap);
  va_end(ap);
  if (!ok) g_write_failed = true;
  return ok;
}

char revision_letter() { return static_cast<char>('A' + msversion_ver_revision); }

const char* root_dir() { return msbasic_get_korvanepath(); }

/* A non-empty value or NULL. */
const char* nonempty(const char* v) { return v && *v ? v : nullptr; }

/* A value of the build description: the environment's where it sets one that is not
 * empty, else the file's (a variable set empty hides nothing). */
const char* described(msvars_table* internal, const char* name) {
  if (const char* v = nonempty(msvars_getenv(name))) return v;
  return internal ? msvars_getvar(internal, name) : nullptr;
}

/* ---- options; each returns nonzero on success */

struct call {
  int32_t argc;
  char** argv;
  msvars_table* internal;
};

int32_t opt_brand(const call&) { return say("qorly\n"), 1; }

/* Names of the build stamp files, sorted so the listing reads the same on every system. */
int32_t print_stamps() {
  char dir[kPathRoom];
  const char* root = root_dir();
  if (!root || !mspath_mkpath_multi(dir, sizeof dir, root, "config", "internal", nullptr)) return 1;
  msfio_dirlist* list = msfio_opendir(dir, "p*");
  if (!list) return 1;
  typedef char name_t[32];
  name_t* names = nullptr;
  int32_t n = 0, cap = 0;
  for (;;) {
    name_t name;
    if (!msfio_readdir(list, name, sizeof name) || !name[0]) break;
    if (n == cap) {
      cap = cap ? cap * 2 : 16;
      names = static_cast<name_t*>(mssp_reget(names, static_cast<int64_t>(cap) * sizeof(name_t)));
      if (!names) break;
    }
    memcpy(names[n++], name, sizeof name);
  }
  msfio_closedir(list);
  if (!names) return 1;
  qsort(names, static_cast<size_t>(n), sizeof(name_t),
        [](const void* a, const void* b) { return strcmp(static_cast<const char*>(a), static_cast<const char*>(b)); });
  for (int32_t i = 0; i < n; i++) {
    char path[kPathRoom];
    char line[71] = "";
    if (mspath_mkpath(path, sizeof path, dir, names[i])) {
      int32_t top = 0, pool = 0;
      mserror_stack_save(&top, &pool);
      if (mssio_stream* s = mssio_open(path, 'r')) {
        int32_t got = mssio_readline(s, line, 70);
        line[got > 0 ? (got < 70 ? got : 70) : 0] = 0;
        if (char* nl = strchr(line, '\n')) *nl = 0;
        mssio_close(s);
      }
      mserror_stack_restore(top, pool);
    }
    say("%s:\t%s\n", names[i], line);
  }
  mssp_free(names);
  return 1;
}

int32_t opt_build(const call& c) {
  /* A build description without a build number shows an empty one. */
  const char* build = described(c.internal, "BUILD_NUM");
  say("%d.%02d-%c.%s\n", msversion_ver_major, msversion_ver_minor, revision_letter(), build ? build : "");
  return print_stamps();
}

int32_t opt_winbuild(const call& c) {
  const char* build = described(c.internal, "BUILD_NUM");
  int32_t number = 0;
  if (!build || !mscv_ai(&number, build)) number = 0;
  /* Summed in 64 bits: a build number near the top of its range must not wrap. */
  const int64_t field = static_cast<int64_t>(msversion_ver_revision) * 1000 + number;
  say("%d.%02d.%lld.0\n", msversion_ver_major, msversion_ver_minor, field);
  return 1;
}

int32_t initfile_path(char* out) {
  const char* root = root_dir();
  if (!root || !mspath_mkpath_multi(out, kPathRoom, root, "config", "initfile.txt", nullptr)) {
    mserror_reset_seterr_1arg_str(10606, root ? root : "");
    return 0;
  }
  return 1;
}

int32_t opt_show_initfile_var(const call& c) {
  if (c.argc != 3) {
    msbin_option_invnargs();
    return 0;
  }
  const char* name = c.argv[2];
  char path[kPathRoom];
  msvars_table* t = nullptr;
  /* A line too long to read is left out here, as in the start of this form, and told. */
  int32_t long_line = 0;
  if (msbasic_korvanepath_is_real() && initfile_path(path)) t = msvars_readfile_skiplong(path, &long_line);
  if (!t) t = msvars_readromfile("config/initfile.txt");
  if (!t) return 0;
  const char* v = *name ? msvars_getvar_env(t, name) : nullptr;
  if (v) {
    say("%s\n", v);
  } else {
    /* Set empty in the environment (or the environment file), a name hides the init
     * file's value: "not set" alone would send the user to the file, where it is set. */
    const char* raw = *name ? msvars_getenv(name) : nullptr;
    const char* hidden = raw && !*raw ? msvars_getvar(t, name) : nullptr;
    if (hidden)
      mserror_reset_seterr_2arg_str(msvars_envfile_get_vars() ? kHiddenByEnvFile : kHiddenByEnv, name, hidden);
    else if (long_line > 0) {
      /* The name may be the one on the line left out: said under the answer. */
      mserror_reset();
      mserror_seterr(kLineLeftOut, 3);
      mserror_setarg(long_line, 0);
      mserror_setarg_str(path, 1);
      mserror_setarg(MSVARS_LINE_MAX, 2);
      mserror_seterr_1arg_str(kNotSet, name);
    } else {
      mserror_reset_seterr_1arg_str(kNotSet, name);
    }
  }
  msvars_freevars(t);
  return v != nullptr;
}

/* Updates the same file that -show_initfile_var reads. */
int32_t opt_update_initfile_var(const call& c) {
  if (c.argc != 4) {
    msbin_option_invnargs();
    return 0;
  }
  char path[kPathRoom];
  if (!initfile_path(path)) return 0;
  /* Checked under the name the start will read: the reader drops blanks around it. */
  char name[kPathRoom];
  const char* s = msstr_head(c.argv[2]);
  size_t n = static_cast<size_t>(msstr_tail(s) - s);
  if (n >= sizeof name) {
    mserror_reset_seterr_1arg_str(10605, c.argv[2]);
    return 0;
  }
  memcpy(name, s, n);
  name[n] = 0;
  /* A value the start refuses would stop every later start, this tool's included. */
  if (!msbasic_check_initfile_value(name, c.argv[3])) {
    mserror_seterr_2arg_str(kValueRefused, c.argv[3], name);
    return 0;
  }
  return msbin_update_varfile(path, name, c.argv[3], 0);
}

int32_t opt_cipher(const call&) { return say("none\n"), 1; }
int32_t opt_codeset(const call&) { return say("%s\n", msbasic_get_codeset_name()), 1; }
int32_t opt_copyright(const call&) { return say("%s\n", msversion_copyright), 1; }
int32_t opt_korvane_version(const call&) {
  say("%s V%d.%02d\n", msversion_package_name, msversion_ver_major, msversion_ver_minor);
  return 1;
}
int32_t opt_vexil(const call&) { return say("%s\n", "rstree"), 1; }
int32_t opt_getuname(const call&) {
  char name[32];
  say("%s\n", msgust_user_name_get(name, sizeof name));
  return 1;
}
int32_t opt_lang(const call&) { return say("%s\n", msbasic_get_codeset_name()), 1; }
int32_t opt_langid(const call&) { return say("%s\n", msbasic_get_codeset_dirname()), 1; }
int32_t opt_list_port_macros(const call&) {
  for (const char* m : kPortMacros) say("%s\n", m);
  return 1;
}

int32_t opt_netinterface(const call&) {
  msnethost_netdev devs[32];
  int32_t n = msnethost_get_netdev_info(devs, 32);
  if (n <= 0) return 1;
  say("%-30s\t%18s\t%s\n", "Device Name", "IP address", "Mac Address");
  for (int32_t i = 0; i < n; i++) {
    const uint8_t* a = reinterpret_cast<const uint8_t*>(&devs[i].ipaddr);
    char ip[32];
    msfmt_buffer(ip, sizeof ip, "%d.%d.%d.%d", a[0], a[1], a[2], a[3]);
    const uint8_t* h = devs[i].hwaddr;
    say("%-30s\t%18s\t%02X:%02X:%02X:%02X:%02X:%02X\n", devs[i].description, ip, h[0], h[1], h[2], h[3], h[4], h[5]);
  }
  return 1;
}

int32_t opt_path(const call&) {
  const char* root = root_dir();
  if (!root) return 0;
  say("%s\n", root);
  return 1;
}
int32_t opt_revision(const call&) { return say("%c\n", revision_letter()), 1; }
int32_t opt_revision_number(const call&) { return say("%d\n", msversion_ver_revision), 1; }
int32_t opt_sizeoflong(const call&) { return say("%d\n", static_cast<int32_t>(sizeof(long))), 1; }
int32_t opt_sysid(const call&) { return say("%s\n", kSysId), 1; }
int32_t opt_system(const call& c) {
  if (!c.internal) return 1;
  const char* platform = nonempty(described(c.internal, "PLATFORM"));
  const char* os = nonempty(described(c.internal, "OPERATING_SYSTEM"));
  if (platform && os) say("for %s running %s\n", platform, os);
  return 1;
}
int32_t opt_version(const call&) { return say("%d.%02d\n", msversion_ver_major, msversion_ver_minor), 1; }
int32_t opt_xversion(const call&) {
  return say("%d.%02d-%c\n", msversion_ver_major, msversion_ver_minor, revision_letter()), 1;
}

struct option_row {
  const char* name;
  int32_t (*run)(const call&);
  bool any_args; /* false: the option must stand alone */
};

/* "-help" is handled before this table; the next five take any number of arguments. */
constexpr option_row kOptions[] = {
    {"-brand", opt_brand, true},
    {"-build", opt_build, true},
    {"-winbuild", opt_winbuild, true},
    {"-show_initfile_var", opt_show_initfile_var, true},
    {"-update_initfile_var", opt_update_initfile_var, true},
    {"-cipher", opt_cipher, false},
    {"-codeset", opt_codeset, false},
    {"-copyright", opt_copyright, false},
    {"-korvane_version", opt_korvane_version, false},
    {"-vexil", opt_vexil, false},
    {"-getuname", opt_getuname, false},
    {"-lang", opt_lang, false},
    {"-langid", opt_langid, false},
    {"-list_port_macros", opt_list_port_macros, false},
    {"-netinterface", opt_netinterface, false},
    {"-path", opt_path, false},
    {"-revision", opt_revision, false},
    {"-revision_number", opt_revision_number, false},
    {"-sizeoflong", opt_sizeoflong, false},
    {"-sysid", opt_sysid, false},
    {"-system", opt_system, false},
    {"-version", opt_version, false},
    {"-xversion", opt_xversion, false},
};

constexpr const char* kCommentVars[] = {"COMMENT1", "COMMENT2", "COMMENT3"};
constexpr const char* kPortCodeVars[] = {"PORTCODE_DOCS", "PORTCODE_JDBC", "PORTCODE_ODBC", "PORTCODE_RDBM"};

void print_banner(msvars_table* internal) {
  say("  %s V%d.%02d %s\n  %s\n", msversion_package_name, msversion_ver_major, msversion_ver_minor, "",
      msversion_copyright);
  if (internal) {
    const char* platform = nonempty(msvars_getvar(internal, "PLATFORM"));
    const char* os = nonempty(msvars_getvar(internal, "OPERATING_SYSTEM"));
    if (platform && os) say("for %s running %s\n", platform, os);
    for (const char* k : kCommentVars)
      if (const char* v = nonempty(msvars_getvar(internal, k))) say("%s\n", v);
  }
  say("[%s]\n", kSysId);
  if (internal) {
    for (const char* k : kPortCodeVars)
      if (const char* v = nonempty(msvars_getvar(internal, k))) say("Port Code %s\n", v);
  }
  say("%s: ", msnlsmsg_str_real(kLabelPath, nullptr));
  if (const char* root = root_dir()) say("%s\n", root);
  say("%s: %s\n", msnlsmsg_str_real(kLabelCodeset, nullptr), msbasic_get_codeset_name());
}

msvars_table* read_internal() {
  msvars_table* t = nullptr;
  char path[kPathRoom];
  const char* root = root_dir();
  if (msbasic_korvanepath_is_real() && root &&
      mspath_mkpath_multi(path, sizeof path, root, "config", "internal", "internal", nullptr))
    t = msvars_readfile(path);
  if (!t && msromf_exists("config/internal/internal")) t = msvars_readromfile("config/internal/internal");
  return t;
}

int32_t dispatch_option(int32_t argc, char** argv) {
  int32_t rc = 0;
  if (msbin_option_help(argc, argv, kHelpText, &rc)) return rc;
  msvars_table* internal = read_internal();
  int32_t ok = 0;
  if (argc < 2) {
    print_banner(internal);
    ok = 1;
  } else {
    const option_row* row = nullptr;
    for (const option_row& r : kOptions)
      if (strcmp(argv[1], r.name) == 0) {
        row = &r;
        break;
      }
    if (!row) {
      msbin_option_invoption(argv[1]);
    } else if (!row->any_args && argc != 2) {
      msbin_option_invnargs();
    } else {
      ok = row->run(call{argc, argv, internal});
    }
  }
  msvars_freevars(internal);
  /* Output that never arrived is a failure, whatever the option did. */
  if (ok && (!mssio_flush(mssio_get_stdout()) || g_write_failed)) {
    if (mserror_geterr_id() == 0) mserror_seterr_os(EIO);
    mserror_seterr(kWriteFailed, 0);
    ok = 0;
  }
  if (ok) return 0;
  msprtmsg_stderr();
  return 1;
}

/* Puts the kit's bin directory in front of PATH for programs the tool may start. */
void add_bin_to_path() {
  const char* root = root_dir();
  if (!root) return;
  char* path = static_cast<char*>(mssp_get(kEnvRoom));
  char* old = static_cast<char*>(mssp_get(kEnvRoom));
  if (path && old && mspath_mkpath(path, kEnvRoom, root, "bin")) {
    uint32_t n = msos_getenvironmentvariable("PATH", old, kEnvRoom);
    /* A prefix that does not fit leaves PATH as it was. */
    if (n == 0 || (n < static_cast<uint32_t>(kEnvRoom) && strlen(path) + 1 + n < static_cast<size_t>(kEnvRoom))) {
      if (n) {
        strcat(path, ":");
        strcat(path, old);
      }
      msos_setenvironmentvariable("PATH", path);
    }
  }
  mssp_free(path);
  mssp_free(old);
}

/* The option proper: the first argument after the stream and program-name options that
 * the start takes off the front (each with its value); NULL when none is left. */
const char* option_proper(int32_t argc, char** argv) {
  static constexpr const char* kStdio[] = {"-MSPROGNAME", "-MSSTDIN",  "-MSSTDOUT",
                                           "+MSSTDOUT",   "-MSSTDERR", "+MSSTDERR"};
  for (int32_t i = 1; i < argc; i++) {
    const char* a = argv[i];
    if (a[0] != '-' && a[0] != '+') return a;
    bool stdio = false;
    for (const char* o : kStdio) stdio = stdio || strcasecmp(a, o) == 0;
    if (!stdio) return a;
    i++;
  }
  return nullptr;
}

int32_t vers_main(int32_t argc, char** argv) {
  void* saved = mstask_get_ptr();
  if (saved && !mstask_set_ptr(nullptr)) return 1;
  mstask_rec task;
  memset(&task, 0, sizeof task);
  void* ws[5] = {nullptr, nullptr, nullptr, nullptr, nullptr};
  if (!mstask_init_set_task_internal(&task) || !mstask_api_set_task_application_ws(ws)) {
    mstask_set_ptr(saved);
    return 1;
  }
  int32_t status = 1;
  /* The options that read and mend config/initfile.txt start even when a setting there is
   * bad, so that a user can put it right. */
  if (const char* option = option_proper(argc, argv);
      option && (strcmp(option, "-update_initfile_var") == 0 || strcmp(option, "-show_initfile_var") == 0))
    msbasic_set_repair_start(1);
  if (msbasic_init_main(msbin_init_cascade) && msgust_stdio(&argc, &argv)) {
    msbasic_set_progname(argv[0]);
    add_bin_to_path();
    status = dispatch_option(argc, argv);
  } else {
    msbasic_set_progname(argv[0]);
    msprtmsg_stderr();
    status = 1;
  }
  msbasic_end_main(msbin_init_cascade);
  msbasic_check_end_task();
  mstask_set_ptr(saved);
  return status;
}

}  // namespace

int main(int argc, char** argv) { return vers_main(argc, argv); }
