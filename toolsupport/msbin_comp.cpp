/* The compile and link driver of the tool layer: reads a front end's command line (program
 * kind, driver options, the compiler's own arguments), picks compiler, options and
 * libraries from the options file, and runs the one command from an argument vector or
 * prints it (-echoline, -listline). Also the cross-target switch and the small driver for
 * the system's own programs. */
#include <string.h>

#include "kvn/msbasic.h"
#include "kvn/mserror.h"
#include "kvn/msfio.h"
#include "kvn/msfmt.h"
#include "kvn/mspath.h"
#include "kvn/mssio.h"
#include "kvn/mssp.h"
#include "kvn/msvars.h"
#include "msbin_int.h"

namespace {

// Error codes raised through mserror. kPathRoom is the size of every path buffer in comp_state and
// of join's output.
constexpr int32_t kOptionsFileMissing = 10601;
constexpr int32_t kWrongArgCount = 10603;
constexpr int32_t kChildFailed = 10612;
constexpr int32_t kKindMismatch = 10659;
constexpr int32_t kNeedsArgument = 10660;
constexpr int32_t kNoTargetDir = 10661;
constexpr int32_t kBadTargetName = 10662;
constexpr int32_t kPathTooLong = 10606;
constexpr int32_t kNotInstalled = 10618;
constexpr int32_t kPathRoom = 1024;

/* Program kinds: bits 1 C, 2 C++, 8 ODBC, 16 BCS, 256 precompiled. */
struct kind_row {
  // The first-argument spelling that selects this row.
  const char* arg;
  // Combined kind bits; for example, 26 = 16 + 8 + 2 is BCS C++ over ODBC, and 257 is precompiled
  // C.
  int32_t kind;
  bool no_main;     /* no main-entry library */
  bool odbc_plain;  /* database libraries and shared-library mode off */
  bool export_opts; /* export options in shared-library mode */
};
// parse compares only argv[1] against this table. With no match, kDefaultKind (plain C) applies
// and argv[1] is left to the option loop. -PCC and -PSMCC share kind 257 and differ only in
// no_main.
constexpr kind_row kKinds[] = {
    {"-ODBC", 9, true, true, false},        {"-ODBCXX", 10, true, true, false},  {"-ODBCBCS", 25, true, false, false},
    {"-ODBCBCSXX", 26, true, false, false}, {"-PCC", 257, true, false, true},    {"-PC++", 258, true, false, true},
    {"-PSMCC", 257, false, false, true},    {"-ESQL", 257, false, false, false}, {"-CXX", 2, false, false, false},
};
constexpr kind_row kDefaultKind = {nullptr, 1, false, false, true};

// Maps a kind, with the 256 bit cleared, to the options-file variable names of the compiler, its
// directory, its options and its system libraries.
struct compiler_row {
  int32_t kinds[3];
  const char* compiler;
  const char* dir;
  const char* options;
  const char* syslib;
};
// select_compiler takes the row whose kinds hold the kind. A kind without a row, such as 16 alone,
// gets no compiler.
constexpr compiler_row kCompilers[] = {
    {{1, 9, 25}, "MSSYS_CCOMPILER", "MSSYS_CCOMPILERPATH", "MSSYS_CCOMPILEROPTIONS", "MSSYS_CCOMPILERSYSLIB"},
    {{2, 10, 26}, "MSSYS_CXXCOMPILER", "MSSYS_CXXCOMPILERPATH", "MSSYS_CXXCOMPILEROPTIONS", "MSSYS_CXXCOMPILERSYSLIB"},
};

// Targets treated as wince by is_wince. Any other non-empty target counts as a plain cross target
// (cross_plain in parse_option).
constexpr const char* kWinCeTargets[] = {"wince_arm",  "wince_emu",  "wm5_arm",   "wm6-arm",
                                         "wince5-arm", "wince6-arm", "wince6-sh4"};

/* The kit's ODBC driver (the client library of programs of the ODBC kinds on cross targets)
 * and the library names of the database groups, which are not part of this kit. */
constexpr const char* kOdbcClient = "kvnlink64";

// All state of one driver run. It is heap-allocated and zeroed by msbin_korvane_comp, so every
// flag starts false and every pointer null. It is filled in this order: paths and target, then
// parse, then the library lists, then cmd.
struct comp_state {
  char root[kPathRoom];
  char base[kPathRoom];
  // 32 characters plus a terminator, the length msbin_xtarget_name_ok allows.
  char target[33];
  char rdbms_lib[kPathRoom];
  char common_lib[kPathRoom];
  char shlib_dir[kPathRoom];
  bool has_target;
  int32_t kind;
  bool no_main, db_off, shlib, export_opts, encryption;
  bool basiclib, basicnetlib, basicshlib, cryptlib, deprecated, echo, list, korvanewarn, small;
  bool guiconsole, readline, traceable, loadpsmapi, srclib, usenetstub, utilapi, devcc, srcinc;
  const char* heap_model;
  const char* main_lib;
  const char* compiler;
  const char* compiler_dir;
  const char* syslib;
  // copts holds compiler options, linkopts link-only options, and front and db the marked library
  // items built by front_libs and db_libs. enc holds the encryption libraries, which db_libs
  // appends to db.
  msbin_list copts, linkopts, front, db, enc;
  int32_t first_arg; /* the compiler's own arguments start here */
  msbin_cmd cmd;
};

bool is_wince(const char* t) {
  for (const char* w : kWinCeTargets)
    if (strcmp(t, w) == 0) return true;
  return false;
}

bool starts_with(const char* s, const char* prefix) { return strncmp(s, prefix, strlen(prefix)) == 0; }

// msfio_exists returns 1 for a directory; 2 is tested elsewhere for a file.
bool is_dir(const char* path) { return msfio_exists(path) == 1; }

// Builds a path from a and up to three more parts into out (kPathRoom bytes). On failure it raises
// kPathTooLong naming a and returns 0.
int32_t join(char* out, const char* a, const char* b, const char* c = nullptr, const char* d = nullptr) {
  if (mspath_mkpath_multi(out, kPathRoom, a, b, c, d, nullptr)) return 1;
  mserror_reset_seterr_1arg_str(kPathTooLong, a);
  return 0;
}

// Without -src_lib, rdbms/lib is used when it exists and rdbms/src_lib otherwise, and common
// follows the same choice. -footprint=small adds "/small" to the rdbms directory only, when it
// fits; the 7 counts "/small" and the terminator. It runs twice: before parsing, so shlib_dir
// exists for the shared-library test, and after, since -src_lib and -footprint=small change the
// result.
void set_lib_dirs(comp_state* st) {
  const char* lib = st->srclib ? "src_lib" : "lib";
  join(st->rdbms_lib, st->base, "rdbms", lib);
  if (!st->srclib && !is_dir(st->rdbms_lib)) {
    lib = "src_lib";
    join(st->rdbms_lib, st->base, "rdbms", lib);
  }
  if (st->small && strlen(st->rdbms_lib) + 7 < sizeof st->rdbms_lib) strcat(st->rdbms_lib, "/small");
  join(st->common_lib, st->base, "common", lib);
  /* The installation lays its shared libraries out in "lib". */
  join(st->shlib_dir, st->base, "lib");
}

/* "<option><dir>/<a>[/<b>]" as one list item. */
void add_include(msbin_list* l, const char* dir, const char* a, const char* b = nullptr) {
  char path[kPathRoom];
  char item[kPathRoom + 8];
  if (!mspath_mkpath_multi(path, sizeof path, dir, a, b, nullptr)) {
    // A path that does not fit sets the list's error to the same value as kTooLong in
    // msbin_cmd.cpp, so build_and_run refuses the run.
    l->error = 10679;
    return;
  }
  msfmt_buffer(item, sizeof item, "%s%s", msbin_cc_include, path);
  msbin_list_add(l, item);
}

// Clearing the 256 bit makes 257 use the C row. Returns 0 and leaves compiler unset when the kind
// has no row or the options file lacks the compiler name. MS_C_COMPILER, when non-empty, overrides
// the options file. copts is rebuilt from scratch on every call.
int32_t select_compiler(comp_state* st, int32_t kind) {
  int32_t k = kind & ~256;
  const compiler_row* row = nullptr;
  for (const compiler_row& r : kCompilers)
    for (int32_t x : r.kinds)
      if (x == k) row = &r;
  if (!row) return 0;
  const char* cc = msbin_opt(row->compiler);
  if (!cc) return 0;
  const char* env_cc = msvars_getenv("MS_C_COMPILER");
  st->compiler = env_cc && *env_cc ? env_cc : cc;
  st->compiler_dir = msbin_opt(row->dir);
  const char* options = st->korvanewarn ? msbin_opt("MSSYS_DEVCCOMPILEROPTIONS") : msbin_opt(row->options);
  msbin_list_init(&st->copts);
  msbin_list_add_blanks(&st->copts, options);
  msbin_list_add_blanks(&st->copts, msbin_opt("MSSYS_CCOPTIONS"));
  // Non-ODBC kinds get base/include. On a cross target every kind also gets root/include, and ODBC
  // kinds get root/include/odbc as well. Native ODBC builds get none of these.
  bool odbc = k == 9 || k == 10 || k == 25 || k == 26;
  if (!odbc || st->has_target) {
    add_include(&st->copts, st->base, "include");
    if (st->has_target) add_include(&st->copts, st->root, "include");
  }
  if (odbc && st->has_target) add_include(&st->copts, st->root, "include", "odbc");
  st->syslib = msbin_opt(row->syslib);
  return 1;
}

// Active with -devcc or a non-empty MSCC_USE_TESTOPTIONS. C kinds (no 2 bit) take the test C
// options, falling back to the dev C options when those are unset or empty; C++ kinds take the
// test C++ options. It runs after option parsing so that -devcc is seen.
void test_options(comp_state* st) {
  const char* env = msvars_getenv("MSCC_USE_TESTOPTIONS");
  if (!st->devcc && !(env && *env)) return;
  if ((st->kind & ~256 & 2) == 0) {
    const char* t = msbin_opt("MSSYS_TESTCCOMPILEROPTIONS");
    msbin_list_add_blanks(&st->copts, t && *t ? t : msbin_opt("MSSYS_DEVCCOMPILEROPTIONS"));
  } else {
    msbin_list_add_blanks(&st->copts, msbin_opt("MSSYS_TESTCXXCOMPILEROPTIONS"));
  }
}

/* One driver option at argv[i]: the number of arguments it uses, 0 when it is none of the
 * driver's (the compiler's arguments begin there), -1 after an error. */
int32_t parse_option(comp_state* st, int32_t argc, char** argv, int32_t i) {
  const char* a = argv[i];
  const char* next = i + 1 < argc ? argv[i + 1] : nullptr;
  // A cross target that is not in the wince list.
  bool cross_plain = st->has_target && !is_wince(st->target);
  struct flag_row {
    const char* name;
    bool comp_state::*flag;
  };
  // Plain switches, each setting one bool member through a pointer-to-member and using one
  // argument. Two spellings map to list and two to srclib.
  static constexpr flag_row kFlags[] = {
      {"-basiclib", &comp_state::basiclib},     {"-basicnetlib", &comp_state::basicnetlib},
      {"-cryptlib", &comp_state::cryptlib},     {"-basicshlib", &comp_state::basicshlib},
      {"-deprecated", &comp_state::deprecated}, {"-devcc", &comp_state::devcc},
      {"-echoline", &comp_state::echo},         {"-footprint=small", &comp_state::small},
      {"-guiconsole", &comp_state::guiconsole}, {"-listline", &comp_state::list},
      {"-listlines", &comp_state::list},        {"-readlinelib", &comp_state::readline},
      {"-traceable", &comp_state::traceable},   {"-src_lib", &comp_state::srclib},
      {"-srclib", &comp_state::srclib},         {"-usenetstub", &comp_state::usenetstub},
      {"-srcinc", &comp_state::srcinc},
  };
  for (const flag_row& f : kFlags)
    if (strcmp(a, f.name) == 0) {
      st->*f.flag = true;
      return 1;
    }
  // Heap-model switches. The second column names the library ^kvn<model> that db_libs adds. A
  // later switch overrides an earlier one and the MSSPMODEL setting.
  static constexpr const char* kHeap[][2] = {
      {"-sptrash", "spdebug"}, {"-spdebug", "spdebug"}, {"-spefence", "spefence"}, {"-sprad", "sprad"},
      {"-usemalloc", "spstd"}, {"-spmalloc", "spstd"},  {"-spstd", "spstd"}};
  for (const auto& h : kHeap)
    if (strcmp(a, h[0]) == 0) {
      st->heap_model = h[1];
      return 1;
    }
  // -c_compiler is allowed for plain or precompiled C (1, 257), and -c++_compiler only for plain
  // C++ (2). a[2] is '+' only in the C++ spelling. Both take the next argument as the compiler.
  if (strcmp(a, "-c_compiler") == 0 || strcmp(a, "-c++_compiler") == 0) {
    bool cxx = a[2] == '+';
    bool fits = cxx ? st->kind == 2 : (st->kind == 1 || st->kind == 257);
    if (!fits) {
      mserror_reset_seterr_1arg_str(kKindMismatch, a);
      return -1;
    }
    if (!next) {
      mserror_reset_seterr_1arg_str(kNeedsArgument, a);
      return -1;
    }
    st->compiler = next;
    return 2;
  }
  // Selecting again rebuilds copts with the warning-compiler options, so options added before this
  // switch, such as those of -static, are dropped.
  if (strcmp(a, "-korvanewarn") == 0) {
    st->korvanewarn = true;
    select_compiler(st, st->kind);
    return 1;
  }
  // -linker without a value counts as a lone switch. For C kinds the value replaces the compiler
  // and the link-only options are emptied; other kinds skip the value.
  if (strcmp(a, "-linker") == 0) {
    if (!next) return 1;
    if (st->kind == 1 || st->kind == 257) {
      st->compiler = next;
      msbin_list_init(&st->linkopts);
    }
    return 2;
  }
  if (strcmp(a, "-nokorvanelib") == 0) {
    st->db_off = true;
    return 1;
  }
  // Accepted and ignored.
  if (strcmp(a, "-noglobmain") == 0 || strcmp(a, "-mthread") == 0 || strcmp(a, "-mthreads") == 0) return 1;
  if (strcmp(a, "-noshlib") == 0) {
    /* Linux builds like a Unix cross target: -noshlib links statically. */
    st->shlib = st->has_target && is_wince(st->target);
    return 1;
  }
  // The '^' mark makes msbin_cmd_add_libs place the library in the rdbms library directory.
  // db_libs uses it only for kinds whose row allows a main library.
  if (strcmp(a, "-globmain") == 0) {
    st->main_lib = st->kind == 2 ? "^cxxmain" : "^globmain";
    return 1;
  }
  if (strcmp(a, "-usedriver") == 0 || strcmp(a, "-useshlib") == 0) {
    st->db_off = true;
    st->shlib = true;
    return 1;
  }
  // Left false on wince targets; parse clears it again in shared-library mode.
  if (strcmp(a, "-loadpsmapi") == 0) {
    st->loadpsmapi = !st->has_target || cross_plain;
    return 1;
  }
  // The static-link option is added only on plain cross targets; elsewhere -static is accepted and
  // ignored.
  if (strcmp(a, "-static") == 0) {
    if (cross_plain) msbin_list_add_blanks(&st->copts, msbin_opt("MSSYS_CCSTATICLINK_OPT"));
    return 1;
  }
  if (strcmp(a, "-utilapi") == 0) {
    st->utilapi = st->cryptlib = true;
    return 1;
  }
  // The target was already read by msbin_setup_cross_development, so here its value is just
  // skipped.
  if (strcmp(a, "-xtarget") == 0) return next ? 2 : 1;
  // An unknown option ends driver parsing and is left to the compiler.
  return 0;
}

// Only argv[1] can be a kind switch. Driver options are consumed while arguments start with '-'
// and are recognised; the first other argument starts the compiler's arguments, and at least one
// must remain or kWrongArgCount is raised. For "cc -CXX -echoline x.cpp -o x", kind is 2, echo is
// set and first_arg is 3.
int32_t parse(comp_state* st, int32_t argc, char** argv) {
  st->encryption = msbin_value_on(msbin_opt("MSFEATURE_ENCRYPTION"));
  const kind_row* kr = &kDefaultKind;
  int32_t i = 1;
  if (argc > 1)
    for (const kind_row& r : kKinds)
      if (strcmp(argv[1], r.arg) == 0) {
        kr = &r;
        i = 2;
      }
  st->kind = kr->kind;
  st->no_main = kr->no_main;
  st->export_opts = kr->export_opts;
  // ODBC C and C++ kinds turn database libraries and shared-library mode off before the options,
  // so -useshlib can still turn shared mode back on.
  if (kr->odbc_plain) {
    st->db_off = true;
    st->shlib = false;
  }
  msbin_list_init(&st->linkopts);
  // Export options follow shlib as it stands before the options; a later -noshlib does not remove
  // them.
  if (st->shlib && st->export_opts) msbin_list_add_blanks(&st->linkopts, msbin_opt("MSSYS_CCEXPORTSYM_OPT"));
  select_compiler(st, st->kind);
  while (i < argc && argv[i][0] == '-') {
    int32_t used = parse_option(st, argc, argv, i);
    if (used < 0) return 0;
    if (used == 0) break;
    i += used;
  }
  test_options(st);
  if (st->srcinc) {
    add_include(&st->copts, st->root, "common", "include");
    add_include(&st->copts, st->root, "rdbms/src", "include");
  }
  if (i >= argc) {
    mserror_reset_seterr(kWrongArgCount, 0);
    return 0;
  }
  st->first_arg = i;
  // -loadpsmapi has no effect in shared-library mode.
  if (st->shlib) st->loadpsmapi = false;
  set_lib_dirs(st);
  return 1;
}

// Kind-specific client libraries placed before the database libraries. ODBC kinds 9 and 10 use the
// system driver manager natively, two system libraries on two wince targets, the kit's client from
// shlib_dir on other wince targets, and -L/-l on plain cross targets, with a 't' suffix under
// -traceable. BCS kinds use marked libraries; precompiled kinds outside shared mode get ^kvnpcrt.
void front_libs(comp_state* st) {
  msbin_list* l = &st->front;
  msbin_list_init(l);
  int32_t k = st->kind;
  char item[kPathRoom + 8];
  if (k == 9 || k == 10) {
    if (!st->has_target) {
      msbin_list_add(l, "-lodbc"); /* unixODBC's Driver Manager */
    } else if (strcmp(st->target, "wince_arm") == 0 || strcmp(st->target, "wince_emu") == 0) {
      // The '|' makes these two separate arguments.
      msbin_list_add(l, "/D_WINDOWS|odbc32.lib");
    } else if (is_wince(st->target)) {
      msfmt_buffer(item, sizeof item, "%s/%s%s", st->shlib_dir, kOdbcClient, msbin_ext_lib);
      msbin_list_add(l, item);
      msbin_list_add(l, "/D_WINDOWS|user32.lib");
    } else {
      const char* dir = st->shlib ? st->shlib_dir : st->rdbms_lib;
      if (st->deprecated) {
        msfmt_buffer(item, sizeof item, "%s/%s%s", dir, "kvnodbcdep", msbin_ext_lib);
        msbin_list_add(l, item);
      }
      msfmt_buffer(item, sizeof item, "-L%s", dir);
      msbin_list_add(l, item);
      msfmt_buffer(item, sizeof item, "-l%s%s", kOdbcClient, st->traceable ? "t" : "");
      msbin_list_add(l, item);
    }
  } else if (k == 25 || k == 26) {
    msbin_list_add(l, "^kvnodbcbcs|^kvnbcs");
  } else if ((k & 256) && !st->shlib) {
    msbin_list_add(l, "^kvnpcrt");
  }
}

// Adds nothing when database libraries are off. In shared mode it links the shared base library
// with an rpath to shlib_dir and stops there. Otherwise it adds the forced-load object, the core
// libraries by mark (narrowed by -basiclib or -basicnetlib), then util, heap-model and encryption
// libraries.
void db_libs(comp_state* st) {
  msbin_list* l = &st->db;
  msbin_list_init(l);
  if (st->db_off) return;
  char item[kPathRoom + 16];
  if (!st->no_main && st->main_lib) msbin_list_add(l, st->main_lib);
  if (st->shlib) {
    msfmt_buffer(item, sizeof item, "-L%s", st->shlib_dir);
    msbin_list_add(l, item);
    msfmt_buffer(item, sizeof item, "-Wl,-rpath,%s", st->shlib_dir);
    msbin_list_add(l, item);
    msbin_list_add(l, "-lkvnbase");
    return;
  }
  if (st->loadpsmapi) {
    msfmt_buffer(item, sizeof item, "%s/psmforceload%s", st->rdbms_lib, msbin_ext_obj);
    msbin_list_add(l, item);
  }
  // -basiclib wins over -basicnetlib when both are given.
  const char* core = st->basiclib ? "^kvnbase" : st->basicnetlib ? "^kvnnet|^kvnbase" : "^kvnclient|^kvnnet|^kvnbase";
  msbin_list_add(l, core);
  if (st->utilapi) msbin_list_add(l, "^kvnutil");
  if (st->heap_model) {
    msfmt_buffer(item, sizeof item, "^kvn%s", st->heap_model);
    msbin_list_add(l, item);
  }
  // enc.text may be empty, in which case msbin_list_add ignores it.
  if (st->encryption) msbin_list_add(l, st->enc.text);
  // When MSSYS_DUPLICATELIB is on, the same core group is listed again at the end.
  if (msbin_value_on(msbin_opt("MSSYS_DUPLICATELIB"))) msbin_list_add(l, core);
}

/* Only options select a compile-only run: an absolute path such as "/c/src/x.c" is a file. */
bool compile_only(int32_t argc, char** argv, int32_t from) {
  for (int32_t i = from; i < argc; i++) {
    const char* a = argv[i];
    if (a[0] != '-') continue;
    // -c, -P and -E select a compile-only run, except options starting -EH. Any option starting
    // with these letters counts, for example -Pfoo.
    if (a[1] == 'c' || a[1] == 'P' || (a[1] == 'E' && a[2] != 'H')) return true;
  }
  return false;
}

// Appends an options-file library list straight to cmd, expanding marks; an unset variable adds
// nothing. A value longer than MSBIN_LIST_ROOM - 1 is cut.
void add_opt_libs(comp_state* st, const char* name) {
  char bars[MSBIN_LIST_ROOM];
  const char* v = msbin_opt(name);
  if (!v) return;
  msbin_blanks_to_bars(bars, sizeof bars, v);
  msbin_cmd_add_libs(&st->cmd, bars, st->rdbms_lib, st->common_lib);
}

/* The static archives and objects of the kit's library directories that the command
 * names must be there: the kit installs its libraries shared only, so static links, the
 * database groups and -globmain are refused by name before anything runs. */
bool under(const char* path, const char* dir) {
  // True only for a path inside dir: "/k/lib/x.a" is under "/k/lib" but "/k/lib2/x.a" is not. An
  // empty dir matches nothing.
  size_t n = strlen(dir);
  return n && strncmp(path, dir, n) == 0 && path[n] == '/';
}

// Checks every argument after the compiler name, including the user's own. Any path inside the
// rdbms or common library directory that is not an existing file stops the run with kNotInstalled
// naming it.
int32_t archives_present(comp_state* st) {
  const msbin_cmd* c = &st->cmd;
  for (int32_t i = 1; i < c->argc; i++) {
    const char* a = c->argv[i];
    if ((under(a, st->rdbms_lib) || under(a, st->common_lib)) && msfio_exists(a) != 2) {
      mserror_reset_seterr_1arg_str(kNotInstalled, a);
      return 0;
    }
  }
  return 1;
}

// The command is built in this order: compiler, copts, thread options, link options (when
// linking), the user's arguments, then, when linking, the library groups and system libraries, and
// last MSCC_EXTRASYSLIBS. A list error from the earlier steps is raised before anything is added.
// Echo and list modes skip the archive check and the PATH change, so a command prints even where
// the static libraries are absent.
int32_t build_and_run(comp_state* st, int32_t argc, char** argv, int32_t* status) {
  msbin_cmd* c = &st->cmd;
  msbin_cmd_init(c);
  if (!st->compiler) {
    // With no compiler found, the error is a failed child with an empty name.
    mserror_reset_seterr_1arg_str(kChildFailed, "");
    return 0;
  }
  msbin_list* lists[] = {&st->copts, &st->linkopts, &st->front, &st->db};
  for (msbin_list* l : lists)
    if (l->error) {
      mserror_reset_seterr(l->error, 0);
      return 0;
    }
  msbin_cmd_add(c, st->compiler);
  msbin_cmd_add_list(c, st->copts.text);
  char bars[MSBIN_LIST_ROOM];
  msbin_blanks_to_bars(bars, sizeof bars, msbin_opt("MSSYS_CCMTHREAD_OPT"));
  msbin_cmd_add_list(c, bars);
  bool link = !compile_only(argc, argv, st->first_arg);
  if (link) msbin_cmd_add_list(c, st->linkopts.text);
  // The user's arguments go in unchanged and in order, after the link options and before the
  // libraries.
  for (int32_t i = st->first_arg; i < argc; i++) msbin_cmd_add(c, argv[i]);
  if (link) {
    int32_t k = st->kind;
    bool odbc = k == 9 || k == 10;
    // Database libraries go in unless switched off; BCS kinds always take this branch. ODBC kinds
    // 9 and 10 with database libraries off get only their front libraries and the network, timer
    // and dl libraries.
    if (!st->db_off || k == 25 || k == 26) {
      msbin_cmd_add_libs(c, st->front.text, st->rdbms_lib, st->common_lib);
      msbin_cmd_add_libs(c, st->db.text, st->rdbms_lib, st->common_lib);
      if (st->readline) add_opt_libs(st, "MSSYS_READLINELIB");
      add_opt_libs(st, "MSSYS_MATHLIB");
      if (st->usenetstub)
        msbin_cmd_add_libs(c, "^mshost", st->rdbms_lib, st->common_lib);
      else
        add_opt_libs(st, "MSSYS_NETLIB");
      add_opt_libs(st, "MSSYS_TIMERLIB");
      add_opt_libs(st, "MSSYS_DLLIB");
      if (st->cryptlib) add_opt_libs(st, "MSSYS_CRYPTLIB");
    } else if (odbc) {
      msbin_cmd_add_libs(c, st->front.text, st->rdbms_lib, st->common_lib);
      if (st->usenetstub)
        msbin_cmd_add_libs(c, "^mshost", st->rdbms_lib, st->common_lib);
      else
        add_opt_libs(st, "MSSYS_NETLIB");
      add_opt_libs(st, "MSSYS_TIMERLIB");
      add_opt_libs(st, "MSSYS_DLLIB");
    }
    // The compiler row's system libraries and the thread libraries are added in every linking case
    // except a non-ODBC kind with database libraries off.
    if (!st->db_off || odbc || k == 25 || k == 26) {
      msbin_blanks_to_bars(bars, sizeof bars, st->syslib);
      msbin_cmd_add_libs(c, bars, st->rdbms_lib, st->common_lib);
      add_opt_libs(st, "MSSYS_MTHREADLIB");
    }
  }
  // Added even to compile-only runs. A warning goes to standard error unless
  // MSCC_EXTRASYSLIBS_WARNING is "off". The value's items are separated by '|', not blanks.
  const char* extra = msvars_getenv("MSCC_EXTRASYSLIBS");
  if (extra && *extra) {
    const char* warn = msvars_getenv("MSCC_EXTRASYSLIBS_WARNING");
    if (!warn || strcmp(warn, "off") != 0) mssio_eprintf("Warning: MSCC_EXTRASYSLIBS is set to '%s'\n", extra);
    msbin_cmd_add_list(c, extra);
  }
  // Any overflow in the adds above stops the run here, before anything runs or prints.
  if (!msbin_cmd_check(c)) return 0;
  if (!st->echo && !st->list) {
    if (!archives_present(st)) return 0;
    // PATH gains the compiler's directory before the spawn, so a bare compiler name can be found
    // there.
    msbin_path_prepend(st->compiler_dir);
  }
  return msbin_run_or_echo(st->compiler, c->argv, st->echo, st->list, status, kChildFailed);
}

// Set once the options file has been switched to a cross-target file; later setups keep that file
// even when another target is named.
uint32_t g_xcfg_switched = 0;
// Whether msbin_sysbin_comp adds the PIC options; on unless msbin_sysbin_set_pic_options turns it
// off.
int32_t g_sysbin_pic = 1;

}  // namespace

extern "C" {

// Accepts a plain name of 1 to 32 characters with no '/', no ".." and not ".". So "linux-x64"
// passes, while "a/b", "x..y" and "." fail.
int32_t msbin_xtarget_name_ok(const char* name) {
  if (!name || !*name || strlen(name) > 32 || strchr(name, '/') || strstr(name, "..")) return 0;
  return strcmp(name, ".") != 0;
}

// Copies at most 32 bytes of the name to msbin_xtarget. For "nto-ppc" and names starting "linux"
// or "vx", it also sets Unix file extensions and the "-I" and "-o" compiler flags; other names
// leave those settings as they were.
void msbin_set_xtarget(const char* name) {
  if (!name) name = "";
  /* At most 32 bytes of the name (a counted loop: strnlen over the empty fallback draws a
   * false overread warning from the unoptimised build). */
  size_t n = 0;
  while (n < 32 && name[n]) n++;
  memcpy(msbin_xtarget, name, n);
  msbin_xtarget[n] = 0;
  if (strcmp(name, "nto-ppc") == 0 || starts_with(name, "linux") || starts_with(name, "vx")) {
    strcpy(msbin_ext_exec, "");
    strcpy(msbin_ext_lib, ".a");
    strcpy(msbin_ext_obj, ".o");
    strcpy(msbin_ext_src, ".c");
    strcpy(msbin_cc_include, "-I");
    strcpy(msbin_cc_output, "-o");
  }
}

// The target comes from the first -xtarget value, or else from MS_XTARGET; with neither, target is
// empty and the result is 1. A named target must pass msbin_xtarget_name_ok. The options file is
// then switched to root/config/xcfg/<target> at most once per process.
int32_t msbin_setup_cross_development(int32_t argc, char** argv, char* target, int32_t size) {
  if (!target || size < 1) return 0;
  target[0] = 0;
  for (int32_t i = 1; i < argc; i++) {
    if (strcmp(argv[i], "-xtarget") != 0) continue;
    if (i + 1 >= argc) {
      mserror_reset_seterr(kWrongArgCount, 0);
      return 0;
    }
    msfmt_buffer(target, size, "%s", argv[i + 1]);
    break;
  }
  if (!target[0]) {
    const char* env = msvars_getenv("MS_XTARGET");
    if (!env || !*env) return 1;
    msfmt_buffer(target, size, "%s", env);
  }
  /* The name selects a file and a directory: it must be a plain name. */
  if (!msbin_xtarget_name_ok(target)) {
    mserror_reset_seterr_1arg_str(kBadTargetName, target);
    target[0] = 0;
    return 0;
  }
  if (g_xcfg_switched) return 1;
  char path[kPathRoom];
  const char* root = msbasic_get_korvanepath();
  if (!root || !mspath_mkpath_multi(path, sizeof path, root, "config", "xcfg", target, nullptr)) {
    mserror_reset_seterr(kOptionsFileMissing, 0);
    return 0;
  }
  if (!msbin_optfile_switch_file(path)) return 0;
  g_xcfg_switched = 1;
  return 1;
}

// Runs one driver invocation. Returns 1 on success or on a printed command, and 0 with the error
// stack set; status receives the child's exit status. A target already set by msbin_set_xtarget
// wins over -xtarget and MS_XTARGET. The do/while(false) lets each failure break out to the single
// free of st.
int32_t msbin_korvane_comp(int32_t argc, char** argv, int32_t* status) {
  int32_t dummy = 0;
  if (!status) status = &dummy;
  *status = 0;
  comp_state* st = static_cast<comp_state*>(mssp_get(sizeof(comp_state)));
  if (!st) return 0;
  memset(st, 0, sizeof *st);
  int32_t result = 0;
  const char* root = msbasic_get_korvanepath();
  do {
    if (!root || strlen(root) >= sizeof st->root) {
      mserror_reset_seterr_1arg_str(kPathTooLong, root ? root : "");
      break;
    }
    strcpy(st->root, root);
    if (msbin_xtarget[0]) {
      strcpy(st->target, msbin_xtarget);
    } else if (!msbin_setup_cross_development(argc, argv, st->target, sizeof st->target)) {
      break;
    }
    st->has_target = st->target[0] != 0;
    if (st->has_target) {
      if (!msbin_xtarget_name_ok(st->target)) {
        mserror_reset_seterr_1arg_str(kBadTargetName, st->target);
        break;
      }
      // A cross target needs root/xtarget/<target> to exist. That directory becomes base for the
      // include and library directories.
      if (!join(st->base, st->root, "xtarget", st->target)) break;
      if (!is_dir(st->base)) {
        mserror_reset_seterr_1arg_str(kNoTargetDir, st->base);
        break;
      }
      msbin_set_xtarget(st->target);
    } else {
      strcpy(st->base, st->root);
    }
    // enc is built before parse so that db_libs can append it.
    msbin_list_init(&st->enc);
    msbin_list_add_blanks(&st->enc, msbin_opt("MSSYS_ENCRYPTION_LIB"));
    set_lib_dirs(st);
    // Shared-library mode starts on only when MSFEATURE_SHLIB is on and the lib directory exists;
    // the kind rows and options may change it later.
    st->shlib = msbin_value_on(msbin_opt("MSFEATURE_SHLIB")) && is_dir(st->shlib_dir);
    // MSSPMODEL comes from the environment, or else from the init file. Only the four known models
    // are taken, and heap_model points at the table's own string.
    const char* model = msvars_getenv("MSSPMODEL");
    if (!model) model = msbasic_initfile_getvar_env("MSSPMODEL");
    static constexpr const char* kModels[] = {"spstd", "sprad", "spdebug", "spefence"};
    for (const char* m : kModels)
      if (model && strcmp(model, m) == 0) st->heap_model = m;
    if (!parse(st, argc, argv)) break;
    front_libs(st);
    db_libs(st);
    result = build_and_run(st, argc, argv, status);
  } while (false);
  mssp_free(st);
  return result;
}

void msbin_sysbin_set_pic_options(int32_t flag) { g_sysbin_pic = flag; }

// argv[0] picks the mode. "cc" uses the C compiler variables. "cc_lib" and "cc_lib1" use the
// dev-compiler variables and add -I for root/rdbms/src and base/include, and "cc_lib1" also adds
// MSSYS_CCOPTIONS. Any other name returns 0 without an error.
int32_t msbin_sysbin_comp(char** argv) {
  if (!argv || !argv[0]) return 0;
  int32_t mode = strcmp(argv[0], "cc") == 0        ? 0
                 : strcmp(argv[0], "cc_lib") == 0  ? 1
                 : strcmp(argv[0], "cc_lib1") == 0 ? 2
                                                   : -1;
  if (mode < 0) return 0;
  const char* root = msbasic_get_korvanepath();
  if (!root) return 0;
  char base[kPathRoom];
  if (msbin_xtarget[0]) {
    if (!msbin_xtarget_name_ok(msbin_xtarget)) {
      mserror_reset_seterr_1arg_str(kBadTargetName, msbin_xtarget);
      return 0;
    }
    if (!join(base, root, "xtarget", msbin_xtarget)) return 0;
    if (!is_dir(base)) {
      mserror_reset_seterr_1arg_str(kNoTargetDir, base);
      return 0;
    }
  } else if (strlen(root) < sizeof base) {
    strcpy(base, root);
  } else {
    return 0;
  }
  const char* env_cc = msvars_getenv("MS_C_COMPILER");
  const char* prefix = mode == 0 ? "MSSYS_CCOMPILER" : "MSSYS_DEVCCOMPILER";
  char name[64];
  msfmt_buffer(name, sizeof name, "%s", prefix);
  const char* cc = env_cc && *env_cc ? env_cc : msbin_opt(name);
  msfmt_buffer(name, sizeof name, "%sPATH", prefix);
  const char* dir = msbin_opt(name);
  msfmt_buffer(name, sizeof name, "%sOPTIONS", prefix);
  const char* options = msbin_opt(name);
  msfmt_buffer(name, sizeof name, "%sSYSLIB", prefix);
  const char* syslib = msbin_opt(name);
  if (!cc || !*cc) {
    mserror_reset_seterr_1arg_str(kChildFailed, prefix);
    return 0;
  }
  bool list = false, compile = false;
  // An argument containing "-c" anywhere marks a compile-only run, which leaves out the system
  // libraries.
  for (int32_t i = 1; argv[i]; i++) {
    if (strcmp(argv[i], "-listlines") == 0) list = true;
    if (strstr(argv[i], "-c")) compile = true;
  }
  msbin_cmd* c = static_cast<msbin_cmd*>(mssp_get(sizeof(msbin_cmd)));
  if (!c) return 0;
  msbin_cmd_init(c);
  char bars[MSBIN_LIST_ROOM];
  msbin_cmd_add(c, cc);
  msbin_blanks_to_bars(bars, sizeof bars, options);
  msbin_cmd_add_list(c, bars);
  if (g_sysbin_pic) {
    msbin_blanks_to_bars(bars, sizeof bars, msbin_opt("MSSYS_CCOMPILER_PIC_OPTIONS"));
    msbin_cmd_add_list(c, bars);
  }
  if (mode > 0) {
    char path[kPathRoom], item[kPathRoom + 4];
    if (mspath_mkpath_multi(path, sizeof path, root, "rdbms", "src", nullptr)) {
      msfmt_buffer(item, sizeof item, "-I%s", path);
      msbin_cmd_add(c, item);
    }
    if (mspath_mkpath(path, sizeof path, base, "include")) {
      msfmt_buffer(item, sizeof item, "-I%s", path);
      msbin_cmd_add(c, item);
    }
  }
  if (mode == 2) {
    msbin_blanks_to_bars(bars, sizeof bars, msbin_opt("MSSYS_CCOPTIONS"));
    msbin_cmd_add_list(c, bars);
  }
  // Each user argument is split at blanks, so one argument holding "a b" becomes two; -listlines
  // itself is not passed on.
  for (int32_t i = 1; argv[i]; i++)
    if (strcmp(argv[i], "-listlines") != 0) {
      msbin_blanks_to_bars(bars, sizeof bars, argv[i]);
      msbin_cmd_add_list(c, bars);
    }
  if (!compile) {
    msbin_blanks_to_bars(bars, sizeof bars, syslib);
    msbin_cmd_add_list(c, bars);
  }
  int32_t result = 0;
  if (msbin_cmd_check(c)) {
    // -listlines prints each argument on its own line instead of running.
    if (list) {
      for (int32_t i = 0; i < c->argc; i++) mssio_printf("%s\n", c->argv[i]);
      result = 1;
    } else {
      msbin_path_prepend(dir);
      int32_t status = 0;
      int32_t ran = msbin_sys_spawn_io(cc, c->argv, nullptr, nullptr, 1, &status);
      result = msbin_error_child(ran, status, kChildFailed, cc);
    }
  }
  mssp_free(c);
  return result;
}

}  // extern "C"
