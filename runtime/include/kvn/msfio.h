/* File descriptors of the runtime: files, pipes and the standard handles as small records
 * around a system descriptor, with a text or binary mode, whole-file locks, listings,
 * removal and the redirection of the standard streams. The buffered streams sit on top. */
#pragma once
#include "base.h"

KVN_BEGIN_DECLS

/* A descriptor is the address of its record widened to 64 bits; MSFIO_NONE (-1) is no
 * descriptor and what every opening function returns on failure. */
#define MSFIO_NONE ((int64_t)-1)

/* The record behind a descriptor (system descriptor, mode, a byte held back by a text
 * read); private to the layer. */
typedef struct msfio_des msfio_des;

/* 0 at load and never written by the kit; an application that sets it to 1 gets ordinary
 * files from msfio_create_tmp. */
KVN_API extern int32_t msrte_type;

/* ---- opening and closing. Paths are UTF-8; "nul" in any case is the null device.
 * Every descriptor is close-on-exec. */

/* Opens an existing file. mode: 'r' read, 'w' write at the start without truncating,
 * 'a' write positioned once at the end, 'u' read and write, 'e' read and append,
 * 'l' append only; another letter fails with 16126. Failure: OS cause, 16473. */
KVN_API int64_t msfio_open(const char* path, int32_t binary, char mode);
KVN_API int64_t msfio_open_writethrough(const char* path, int32_t binary, char mode);
/* Creates a file for reading and writing: truncating an existing one when exclusive is 0,
 * failing when it exists otherwise. perms are the permission bits of a new file before
 * the umask (0: 0666). Failure: OS cause, 16470. */
KVN_API int64_t msfio_create(const char* path, int32_t binary, uint32_t perms, int32_t exclusive);
KVN_API int64_t msfio_create_abs_perms(const char* path, int32_t binary, uint32_t perms, int32_t exclusive);
KVN_API int64_t msfio_create_abs_perms_writethrough(const char* path, int32_t binary, uint32_t perms,
                                                    int32_t exclusive);
/* A temporary file: mode 0600 whatever perms say, never through a symbolic link, and its
 * name removed at once so the data go with the last close (an ordinary file when
 * msrte_type is 1). */
KVN_API int64_t msfio_create_tmp(const char* path, int32_t binary, uint32_t perms, int32_t exclusive);
/* Closes and frees; the standard descriptors are left open (1). 0 when the close failed
 * (16469; the record is freed all the same). */
KVN_API int32_t msfio_close(int64_t d);

/* ---- data */

/* Count read (0 at the end of the file) or -1 (16116). A text read fills the request as
 * far as the data allow, dropping the CR of each CR LF, also across read boundaries. */
KVN_API int64_t msfio_read(int64_t d, void* buffer, int64_t n);
/* Count of the caller's bytes written, or -1 (OS cause, 16478). A write that stops part
 * way returns the smaller count with 16125 on the stack. Text mode adds no CR. */
KVN_API int64_t msfio_write(int64_t d, const void* buffer, int64_t n);
/* To position from the start, or to the end for -1: the new position or -1 (16472). */
KVN_API int64_t msfio_seek(int64_t d, int64_t position);
KVN_API int64_t msfio_seek_relative(int64_t d, int64_t distance);
KVN_API int64_t msfio_tell(int64_t d);
/* Pushes the file's data to the device (16480). */
KVN_API int32_t msfio_sync(int64_t d);
/* Sets the length, keeping the current position (16472, 16536). */
KVN_API int32_t msfio_ftruncate(int64_t d, uint64_t size);

/* ---- status; any pointer may be NULL. type: 'r' disk file, 'c' character device,
 * 'p' pipe or socket, 'o' other. Times in seconds since 1970 UTC. perms is always 7. */
KVN_API int32_t msfio_fstat(int64_t d, char* type, int64_t* size, int64_t* atime, int64_t* mtime, int32_t* perms);
KVN_API int32_t msfio_stat(const char* path, char* type, int64_t* size, int64_t* atime, int64_t* mtime, int32_t* perms);
/* 0 missing, 1 directory, 2 anything else. */
KVN_API int32_t msfio_exists(const char* path);

/* ---- names and directories */

/* A missing file counts as removed (1); "nul" is refused (0). Failure: OS cause, 16477. */
KVN_API int32_t msfio_remove(const char* path);
/* Never replaces an existing target. Failure: OS cause, 16475. */
KVN_API int32_t msfio_rename(const char* from, const char* to);
KVN_API int32_t msfio_move_file(const char* from, const char* to);
KVN_API int32_t msfio_mkdir(const char* path);
KVN_API int32_t msfio_mkdir_abs_perms(const char* path);
KVN_API int32_t msfio_rmdir(const char* path);
/* 1 when path is a directory; else 16137 or 16136 with name. */
KVN_API int32_t msfio_dir_exists(const char* path, const char* name);
/* 1 when nothing exists at path; else 16135 or 16137 with name. */
KVN_API int32_t msfio_dir_exists_not(const char* path, const char* name);
/* The absolute form of path, which must be an existing directory, in buffer; 16114. */
KVN_API int32_t msfio_abs_dir(const char* path, char* buffer, int32_t size);

typedef struct msfio_dirlist msfio_dirlist;
/* Lists the entries of directory matching pattern ('*' and '?'; NULL for all, "." and ".."
 * included). NULL on failure (16129). */
KVN_API msfio_dirlist* msfio_opendir(const char* directory, const char* pattern);
/* The next name in buffer (at most size-1 bytes, never a cut character, and a NUL); an
 * empty name at the end. 0 on failure (16130). */
KVN_API int32_t msfio_readdir(msfio_dirlist* list, char* buffer, int32_t size);
KVN_API int32_t msfio_closedir(msfio_dirlist* list);
/* Removes a file, or a directory with everything below it; a symbolic link is removed,
 * never followed. The first failure stops the walk (0). */
KVN_API int32_t msfio_dir_rm_all(const char* path);
/* Removes the matching entries of one directory (not "." and ".."); no descent. */
KVN_API int32_t msfio_dir_rm_files(const char* directory, const char* pattern);

/* ---- descriptors */

/* A new descriptor on a duplicate, same mode, close-on-exec; -1 on failure. */
KVN_API int64_t msfio_dup(int64_t d);
/* [0] read end, [1] write end, both binary. */
KVN_API int32_t msfio_pipe(int64_t d[2]);
/* The whole-file lock: the one byte at 2^63-2, beyond any data, so ordinary reads and
 * writes of others are never blocked. Held by the open file (two opens of one file
 * exclude each other). wait 0 fails at once when another holder has it (16113). */
KVN_API int32_t msfio_lock(int64_t d, int32_t wait);
KVN_API int32_t msfio_unlock(int64_t d);
/* Lets (on) or stops (0) children inheriting the descriptor (16134). */
KVN_API int32_t msfio_inherit_set(int64_t d, int32_t on);

/* The current standard descriptors (-1 before the runtime's start). */
KVN_API int64_t msfio_get_stdin(void);
KVN_API int64_t msfio_get_stdout(void);
KVN_API int64_t msfio_get_stderr(void);
/* Makes d[0..2] the process's descriptors 0, 1 and 2 (for children), skipping entries
 * that are -1 or that stream's initial descriptor. */
KVN_API int32_t msfio_stdio(const int64_t d[3]);

/* Wraps a system descriptor (-1 when the record cannot be had). */
KVN_API int64_t msfio_win_mkdes(int64_t handle, int32_t binary);
KVN_API int64_t msfio_win_osfd_get(int64_t d);
KVN_API int32_t msfio_win_setbinary(int64_t d, int32_t binary);
/* Frees the record without closing its system descriptor (0 for a standard record). */
KVN_API int32_t msfio_win_free_des(int64_t d);

/* Class of the OS cause under the top frame: 1 access denied, 2 exists, 3 cancelled,
 * 4 not found, 0 other. The stack is left as it was. */
KVN_API int32_t msfio_get_kvn_oserr(void);
KVN_API int32_t msfio_maxfd_get(void);
KVN_API void msfio_maxfd_set(void);
KVN_API int32_t msfio_chktruncate(int64_t d);
KVN_API int32_t msfio_fndelay(int64_t d);
KVN_API int32_t msfio_fnfs(int64_t d);
KVN_API int32_t msfio_isatty(int64_t d);

/* The read-only in-memory file set holds nothing here: every lookup reports not found. */
KVN_API int32_t msromf_open(const char* path, void** file);
KVN_API int32_t msromf_close(void* file);
KVN_API int32_t msromf_exists(const char* path);
KVN_API int64_t msromf_read(void* file, void* buffer, int64_t n);
KVN_API int64_t msromf_readline(void* file, char* buffer, int32_t size);
KVN_API int64_t msromf_seek(void* file, int64_t position);

/* Whether the standard redirection from MSSTDIN, MSSTDOUT and MSSTDERR could open value as
 * standard stream i (0 input, 1 output, 2 error), judged without opening it (an output file
 * is neither made nor emptied): 1, or 0 with the error its open would give. Judged with
 * this process's rights. */
KVN_API int32_t msfio_check_std_value(int32_t i, const char* value);

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* A read that also marks, one bit per byte delivered (bit i%8 of marks[i/8]), each LF
 * that stood for a CR LF in the file; marks may be NULL. The stream layer keeps file
 * positions exact with it. */
int64_t msfio_read_marked(int64_t d, void* buffer, int64_t n, uint8_t* marks);

/* The standard redirection from MSSTDIN, MSSTDOUT and MSSTDERR: 1, or 0 with the open's
 * messages. */
int32_t msfio_std_redirection(void);

/* Steps of the runtime's own start and end: the descriptor layer (level 1: the standard
 * descriptors and the first redirection), the redirection again once an environment file
 * is in use, and the layer's end (level 1: redirected descriptors closed, records freed). */
int32_t msfio_step_init(int32_t level);
int32_t msfio_step_redirect_envfile(int32_t level);
void msfio_step_end(int32_t level, int32_t arg);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
