/* The temporary directory and the names of temporary files of connection records:
 * "KVN_<pid>_<postfix>_<record>_<n>" in the directory from MSTMPDIR, TMPDIR, TEMP or TMP.
 * The files are created by their users (O_EXCL, 0600) and removed with their record. */
#pragma once
#include "base.h"
#include "msconn.h"

KVN_BEGIN_DECLS

/* Longest temporary directory kept, and longest file name made. */
#define MSTMP_DIR_MAX 992
#define MSTMP_NAME_MAX 64

/* Stores the temporary directory. 0 before the directory's mutex exists, or for a
 * directory longer than MSTMP_DIR_MAX bytes (never cut into another path). */
KVN_API int32_t msbasic_set_tmpdir(const char* dir);
/* Copies the directory into buf when its length with the terminator is at most *len and
 * returns buf; NULL otherwise. *len receives that length, -1 when none is set. */
KVN_API char* msbasic_get_tmpdir(char* buf, int32_t* len);
KVN_API char* mstmp_get_tmpdir(char* buf, int32_t* len);
/* That length with the terminator, or -1. */
KVN_API int32_t msbasic_get_tmpdir_len(void);
/* The 16-bit postfix of every name (the process's start time in seconds). */
KVN_API void mstmp_set_tmpfile_postfix_value(uint32_t v);
/* Counter >= 0: the path of temporary file number counter of record into buf, and the
 * record marked as owning temporary files. Counter < 0: only the name prefix shared by all
 * of the record's files, without a directory. 1, or 0 when there is no directory or the
 * result does not fit. */
KVN_API int32_t mstmp_file(char* buf, int32_t size, int32_t counter, msconn_rec* record);
/* The next path of record for which nothing exists yet (not even a dangling link). 0 with
 * 16351 when all 48 other names exist, or with the OS cause and 16485 when the test fails. */
KVN_API int32_t mstmp_newfile(char* buf, int32_t size, msconn_rec* record);

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* Inside the runtime: mstmp_remove_files, which a record's release calls, is declared with
 * the record (msconn.h). */

/* Start step 1 (the postfix) and step 15 (the directory, 16522), and the end of the
 * directory. */
int32_t mstmp_step_postfix(int32_t level);
int32_t mstmp_step_tmpdir(int32_t level);
/* 1 when the start accepts a configured MSTMPDIR value (empty: TMPDIR, TEMP, TMP, then
 * "."), else 0 with 16522. */
int32_t mstmp_check_tmpdir(const char* configured);
void mstmp_step_end(int32_t level, int32_t arg);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
