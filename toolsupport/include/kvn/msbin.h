/* The tool-support layer of kvnbase (msbin_*): the start cascade of console tools with the
 * per-task options table, command-line option helpers, NAME=value file update, file copy,
 * running programs, the compile and link driver, the archiver and environment lookups. */
#pragma once
#include "kvn/base.h"

KVN_BEGIN_DECLS

/* ---- start cascade and options table */

/* The per-task block whose address stands in word 0 of the task's application workspace. */
typedef struct msbin_task_block {
  void* options; /* the task's options table (msvars_table*), or NULL */
  void* reserved[3];
} msbin_task_block;

/* The main function a tool passes to msbasic_init_main and msbasic_end_main. */
KVN_API int32_t msbin_init_cascade(void);
KVN_API int32_t msbin_start(int32_t level);
KVN_API void msbin_end(int32_t level, int32_t arg);

/* The value in the current task's options table ("" for NAME=), NULL when absent. */
KVN_API const char* msbin_optfile_getvar(const char* name);
/* Replaces the task's options table by the file at path: 1, or 0 with 10601. */
KVN_API int32_t msbin_optfile_switch_file(const char* path);
/* The options file of the target (NULL or "" for the native one) into out; 0 with an empty
 * out when it does not fit. */
KVN_API int32_t msbin_get_effective_options_filename(const char* target, char* out, int32_t size);

/* Command-line helpers: help text of a message id for "-help"; the no-argument check;
 * 10603 and 10602 left alone on the error stack. */
KVN_API int32_t msbin_option_help(int32_t argc, char** argv, int32_t msgid, int32_t* result);
KVN_API int32_t msbin_option_noarg(int32_t argc, char** argv, int32_t msgid, int32_t* result);
KVN_API void msbin_option_invnargs(void);
KVN_API void msbin_option_invoption(const char* option);

/* Build-host conventions (the Unix forms on Linux; msbin_set_xtarget sets them again for a
 * Unix-style cross target). */
KVN_API extern char msbin_ext_exec[8];
KVN_API extern char msbin_ext_lib[8];
KVN_API extern char msbin_ext_obj[8];
KVN_API extern char msbin_ext_src[8];
KVN_API extern char msbin_cc_include[8];
KVN_API extern char msbin_cc_output[8];
/* The current cross target (at most 32 characters), "" for none. */
KVN_API extern char msbin_xtarget[33];

/* ---- variable-file update and file copying */

/* Sets name=value in the variable file at path (created when missing); keep_backup keeps
 * the old file as path.000 .. path.999. 1, or 0 with the file unchanged. */
KVN_API int32_t msbin_update_varfile(const char* path, const char* name, const char* value, int32_t keep_backup);
KVN_API int32_t msbin_copy_file(const char* to, const char* from);
KVN_API int32_t msbin_concat_file(const char* to, const char* from);

/* ---- running programs */

/* Arguments of a child's vector that a caller may pass on (2048 entries with the leading
 * ones and the NULL); more report 10678. */
#define MSBIN_ARGV_MAX 2048

/* Runs program with argv (element 0 the child's name), standard input from in_path and
 * output to out_path when given. 1 started (with wait: and ended; *status its exit code,
 * without wait 0), 0 failed (10607 no program, 10604 start failure, file errors). */
KVN_API int32_t msbin_sys_spawn_io(const char* program, char* const* argv, const char* in_path, const char* out_path,
                                   int32_t wait, int32_t* status);
/* A program of the exec directory (rdbms/exec under the installation directory), given
 * -MSPROGNAME and the tool's program name before the caller's arguments from argv[1]. */
KVN_API int32_t msbin_korvane_spawn(const char* name, char* const* argv, int32_t* status);
KVN_API int32_t msbin_korvane_spawn_nowait(const char* name, char* const* argv, int32_t* status);
KVN_API int32_t msbin_korvane_spawn_ex(const char* name, char* const* argv, int32_t* status, int32_t wait);
/* Runs the program and ends the tool with its exit code; returns only when it cannot
 * start (the error stack printed on standard error). */
KVN_API void msbin_sys_exec(const char* program, char* const* argv);
KVN_API int32_t msbin_sys_exec_run(const char* program, char* const* argv, int32_t wait, int32_t* status);
KVN_API void msbin_korvane_exec(const char* name, const char* extra, char* const* argv);
/* 1 when the spawn succeeded and the child exited with 0; otherwise 0, with msgid and the
 * program pushed alone for a nonzero exit (msgid -1: nothing pushed). */
KVN_API int32_t msbin_error_child(int32_t spawned, int32_t status, int32_t msgid, const char* program);

/* ---- compile and link driver */

/* Compiles and links a program against the kit: argv[1] may name the program kind
 * ("-ODBC", "-CXX", ...), driver options follow, then the compiler's own arguments.
 * 1 built (or printed with -echoline/-listline), 0 with the error stack set. */
KVN_API int32_t msbin_korvane_comp(int32_t argc, char** argv, int32_t* status);
/* Builds the system's own programs; argv[0] is the mode "cc", "cc_lib" or "cc_lib1". */
KVN_API int32_t msbin_sysbin_comp(char** argv);
KVN_API void msbin_sysbin_set_pic_options(int32_t flag);
/* Finds the cross target ("-xtarget NAME" or MS_XTARGET) into target and switches the
 * options table to its file once per process. 1 (target or none), 0 failure. */
KVN_API int32_t msbin_setup_cross_development(int32_t argc, char** argv, char* target, int32_t size);
KVN_API void msbin_set_xtarget(const char* name);
/* 1 for a target name that may select a file: plain, at most 32 characters. */
KVN_API int32_t msbin_xtarget_name_ok(const char* name);

/* ---- archiver, ranlib and command echo */

/* op 'a' add, 'r' replace (creating the library), 'e' extract (all members without a
 * list); with echo the commands are printed instead of run. */
KVN_API int32_t msbin_arlib(int32_t op, const char* library, char* const* members, int32_t echo, int32_t* status);
KVN_API int32_t msbin_ranlib(const char* library, int32_t* status);
/* Prints the command: layout 0 one line (arguments quoted), layout 1 one per line. */
KVN_API int32_t msbin_echoline(char* const* argv, int32_t layout, int32_t* status);
/* Appends a blank (or a newline) and the quoted argument to the text in buf of size bytes:
 * 1, or 0 with 10679 and buf unchanged when it does not fit. */
KVN_API int32_t msbin_cat_arg(char* buf, int32_t size, const char* arg, int32_t newline);

/* ---- development environment, Java, messages, windows, description files */

KVN_API int32_t msbin_get_java_program(char* buf, int32_t size);
KVN_API int32_t msbin_get_javac_program(char* buf, int32_t size);
KVN_API int32_t msbin_win32_get_java_program(char* buf, int32_t size, int32_t kind);
/* Looks for name in the ':'-separated directories of list: 1 with the full path. */
KVN_API int32_t msbin_util_get_program_from_path(const char* list, const char* name, char* buf, int32_t size);
KVN_API void msbin_win32_set_dev_env(void);
/* The error stack on standard error (the Linux form of the message box). */
KVN_API void msbin_win32_show_msgbox_stderr(void);
/* Console windows are not managed on Linux: these do nothing. */
KVN_API void msbin_win32_minimize_window(const char* title);
KVN_API void msbin_win32_restore_window(const char* title);
/* Brings a database directory's description file up to this kit's version: 3 already
 * current, 2 or 1 updated, 0 failed, too old or newer than the kit. The three buffers
 * receive the DFC, block size and validate-size texts (each MSBIN_TABZERO_FIELD bytes). */
#define MSBIN_TABZERO_FIELD 256
KVN_API int32_t msbin_upd_tabzero(const char* dbdir, char* dfc, char* blocksize, char* validate);

KVN_END_DECLS
