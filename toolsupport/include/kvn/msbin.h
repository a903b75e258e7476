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

/* Build-host conventions, switched to the Unix forms by msbin_set_xtarget. */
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
KVN_API int32_t msbin_sys_spawn_io(const char* program, char* const* argv, const char* in_path,
                                   const char* out_path, int32_t wait, int32_t* status);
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

KVN_END_DECLS
