/* The runtime's OS layer: thin wrappers that let the rest of the kit speak UTF-8 to the
 * system (processes, environment, files, time, libraries, error texts, registry, code
 * pages, random numbers). They report only through results and errno; mseos.h adds
 * numbered errors. All of them work without a runtime start (kvnroot relies on that). */
#pragma once
#include "base.h"
#ifndef __cplusplus
#include <uchar.h>
#endif

KVN_BEGIN_DECLS

/* ------------------------------------------------------------------ program arguments */

typedef int32_t (*msos_main_fn)(int32_t argc, char** argv);

/* Converts UTF-16 program arguments to UTF-8 (each at most 1000000 bytes) and returns
 * main(argc, argv); 199 without calling main when an argument cannot be converted. */
KVN_API int32_t msos_wmain_wrapper(int32_t argc, char16_t** wargv, msos_main_fn main_fn);

/* ------------------------------------------------------------------ processes */

/* Descriptors of this layer are the system's file descriptors, widened to 64 bits. */
#define MSOS_INVALID_HANDLE ((int64_t)-1)

/* Starts program with the argument vector argv (passed unchanged: no shell, no command
 * line). A name without '/' is searched along PATH. handles, when given, holds the
 * descriptors for the child's standard input, output and error (-1 keeps the parent's).
 * With wait: the child's exit code (128 + signal number when a signal ended it); without:
 * the child's process id (reap it with msos_waitpid). -1 on failure with errno set.
 * show and quote have no meaning here and are ignored. */
KVN_API int32_t msos_spawnvp_ex(const char* program, char* const* argv, int32_t wait, const int64_t* handles,
                                int32_t show, int32_t quote);
KVN_API int32_t msos_spawnvp_wait(const char* program, char* const* argv);
KVN_API int32_t msos_spawnvp_nowait(const char* program, char* const* argv);
KVN_API int32_t msos_spawnvp_io(const char* program, char* const* argv, int32_t wait, const int64_t* handles);
/* Starts program as msos_spawnvp_ex without wait does, but as a grandchild: a short-lived
 * child starts it and exits at once, so the program belongs to init (or the nearest
 * subreaper), which reaps it. Nothing to reap, no signal handler: the library lives inside
 * applications. 0 once it started, -1 on failure with errno set (a failed exec included). */
KVN_API int32_t msos_spawnvp_detached(const char* program, char* const* argv, const int64_t* handles);
/* Waits for a child started without wait: 1 and *code (as above) when it has ended,
 * 0 when nohang is set and it still runs, -1 on failure. */
KVN_API int32_t msos_waitpid(int32_t pid, int32_t* code, int32_t nohang);
/* The Windows command line of argv (for messages and echoes), in a block freed with
 * mssp_free; quote 1 quotes every argument by the Windows C runtime's argument rules. */
KVN_API char* msos_win32_make_cmdline(char* const* argv, int32_t quote);
/* The C library's system(): runs a command line through the shell. */
KVN_API int32_t msos_system(const char* command);
KVN_API int32_t msos_getpid(void);
/* Ends the process (strategy 0: C streams flushed) or, with the thread exit strategy set,
 * only the calling thread. */
KVN_API __attribute__((noreturn)) void msos_exit(int32_t code);
KVN_API __attribute__((noreturn)) void msos_exit_thread(int32_t code);
/* Ends the process at once with code 99. */
KVN_API __attribute__((noreturn)) void msos_abort(void);
KVN_API void msos_set_thread_exit_strategy(int32_t flag);

typedef void (*msos_sighandler)(int);
/* signal() for 2, 4, 8, 11 and 15 (same meaning on every system); any other number is
 * refused: NULL, nothing installed. */
KVN_API msos_sighandler msos_signal(int32_t sig, msos_sighandler handler);

/* ------------------------------------------------------------------ environment, directory, user */

/* 0 when unset; when value and NUL fit in size: copied, its length returned; otherwise
 * nothing copied and the size needed (with the NUL) returned. */
KVN_API uint32_t msos_getenvironmentvariable(const char* name, char* buffer, uint32_t size);
/* Sets, or with value NULL deletes; nonzero on success. */
KVN_API int32_t msos_setenvironmentvariable(const char* name, const char* value);
/* "NAME=value": 0, or -1 without '=' or on failure. */
KVN_API int32_t msos_putenv(const char* text);
/* Expands %NAME% references (names as set, case-sensitive; an unknown reference stays as
 * written). Returns the expanded length with its NUL, copying when buffer is given and it
 * fits; 0 on failure. */
KVN_API uint32_t msos_expandenvironmentstrings(const char* text, char* buffer, uint32_t size);
KVN_API char* msos_getcwd(char* buffer, uint32_t size);
KVN_API int32_t msos_chdir(const char* path);
/* The effective user's name; *size receives its length with the NUL; 1 when copied. */
KVN_API int32_t msos_getusername(char* buffer, uint32_t* size);

/* ------------------------------------------------------------------ files and directories */

/* Access bits, dispositions and flags of msos_createfile (the Windows values). */
#define MSOS_GENERIC_READ 0x80000000u
#define MSOS_GENERIC_WRITE 0x40000000u
#define MSOS_FILE_APPEND_DATA 0x00000004u
#define MSOS_CREATE_NEW 1u
#define MSOS_CREATE_ALWAYS 2u
#define MSOS_OPEN_EXISTING 3u
#define MSOS_OPEN_ALWAYS 4u
#define MSOS_TRUNCATE_EXISTING 5u
#define MSOS_FILE_FLAG_WRITE_THROUGH 0x80000000u
#define MSOS_FILE_FLAG_DELETE_ON_CLOSE 0x04000000u /* the name goes at once; the data at the last close */
#define MSOS_FILE_FLAG_NOFOLLOW 0x00200000u        /* refuse a symbolic link as the last name */

/* Opens or creates path ("nul" in any case is the null device). mode gives the permission
 * bits of a created file (0: 0666 before the umask). Directories are refused. The result
 * is close-on-exec; -1 on failure. */
KVN_API int64_t msos_createfile(const char* path, uint32_t access, uint32_t disposition, uint32_t flags, uint32_t mode);
/* 1 or 0; *done receives the count also on failure. A write goes on until all n bytes
 * are written or an error stops it. */
KVN_API int32_t msos_readfile(int64_t handle, void* buffer, uint32_t n, uint32_t* done);
KVN_API int32_t msos_writefile(int64_t handle, const void* buffer, uint32_t n, uint32_t* done);
KVN_API int32_t msos_closehandle(int64_t handle);

#define MSOS_FILE_TYPE_UNKNOWN 0u
#define MSOS_FILE_TYPE_DISK 1u
#define MSOS_FILE_TYPE_CHAR 2u
#define MSOS_FILE_TYPE_PIPE 3u
KVN_API uint32_t msos_getfiletype(int64_t handle);
KVN_API int32_t msos_flushfilebuffers(int64_t handle);
/* Cuts the file at its current position; 1 or 0. */
KVN_API int32_t msos_setendoffile(int64_t handle);
/* method 0 from the start, 1 from the current position, 2 from the end: the new 64-bit
 * position, or -1. */
KVN_API int64_t msos_setfilepointer(int64_t handle, int64_t offset, int32_t method);

/* Byte-range locks on the open file description (two opens of one file conflict; a child
 * sharing the description shares the lock). length must be positive. 1 or 0. */
#define MSOS_LOCKFILE_FAIL_IMMEDIATELY 1u
#define MSOS_LOCKFILE_EXCLUSIVE_LOCK 2u
KVN_API int32_t msos_lockfileex(int64_t handle, uint32_t flags, int64_t offset, int64_t length);
KVN_API int32_t msos_unlockfileex(int64_t handle, int64_t offset, int64_t length);

/* A pipe, both ends close-on-exec; 1 or 0. */
KVN_API int32_t msos_createpipe(int64_t* read_end, int64_t* write_end);
/* Standard handles by the Windows numbers (the values as unsigned 32-bit words). */
#define MSOS_STD_INPUT_HANDLE ((uint32_t)-10)
#define MSOS_STD_OUTPUT_HANDLE ((uint32_t)-11)
#define MSOS_STD_ERROR_HANDLE ((uint32_t)-12)
KVN_API int64_t msos_getstdhandle(uint32_t which);
/* Makes the standard descriptor a copy of handle (the caller may close handle); 1 or 0. */
KVN_API int32_t msos_setstdhandle(uint32_t which, int64_t handle);
#define MSOS_HANDLE_FLAG_INHERIT 1u
/* Sets (flags bit set) or clears the inheritance of the descriptor; 1 or 0. */
KVN_API int32_t msos_sethandleinformation(int64_t handle, uint32_t mask, uint32_t flags);

/* 0 or -1. A new directory gets 0777 before the umask. msos_rename never replaces an
 * existing target. */
KVN_API int32_t msos_mkdir(const char* path);
KVN_API int32_t msos_rmdir(const char* path);
KVN_API int32_t msos_unlink(const char* path);
KVN_API int32_t msos_rename(const char* from, const char* to);

#define MSOS_FILE_ATTRIBUTE_READONLY 0x00000001u
#define MSOS_FILE_ATTRIBUTE_DIRECTORY 0x00000010u
#define MSOS_FILE_ATTRIBUTE_NORMAL 0x00000080u
#define MSOS_FILE_ATTRIBUTE_REPARSE_POINT 0x00000400u /* a symbolic link */
#define MSOS_INVALID_FILE_ATTRIBUTES 0xFFFFFFFFu
KVN_API uint32_t msos_getfileattributes(const char* path);

/* Directory listing by a pattern ("dir/name*.?xt"; '*' and '?' only, case-sensitive). */
typedef struct msos_find_data {
  uint32_t attributes;
  int64_t size;
  int64_t mtime; /* seconds since 1970 */
  char name[256];
} msos_find_data;
typedef struct msos_find_rec* msos_find_handle;
/* NULL with errno ENOENT when nothing matches. */
KVN_API msos_find_handle msos_findfirstfile(const char* pattern, msos_find_data* data);
KVN_API int32_t msos_findnextfile(msos_find_handle h, msos_find_data* data);
KVN_API int32_t msos_findclose(msos_find_handle h);

/* The absolute form of path (joined to the current directory, "." and ".." resolved by
 * name). Fits with its NUL: copied, length returned, *file_part at the last name (NULL
 * when the path ends in '/'); otherwise the size needed with the NUL; 0 on failure. */
KVN_API uint32_t msos_getfullpathname(const char* path, uint32_t size, char* buffer, char** file_part);
/* Looks for file in the ':'-separated directories of path (PATH when NULL), adding
 * extension when the name has none; a file name with '/' is tried alone. Results as
 * msos_getfullpathname; 0 when not found. */
KVN_API uint32_t msos_searchpath(const char* path, const char* file, const char* extension, uint32_t size, char* buffer,
                                 char** file_part);

/* ------------------------------------------------------------------ registry (platform/registry.h) */

typedef struct msos_hkey_rec* msos_hkey;
#define MSOS_HKEY_CURRENT_USER ((msos_hkey)(uintptr_t)0x80000001u)
#define MSOS_HKEY_LOCAL_MACHINE ((msos_hkey)(uintptr_t)0x80000002u)
#define MSOS_REG_SZ 1u
#define MSOS_REG_EXPAND_SZ 2u
#define MSOS_REG_BINARY 3u
#define MSOS_REG_DWORD 4u
#define MSOS_REG_MULTI_SZ 7u
#define MSOS_KEY_QUERY_VALUE 0x0001u
#define MSOS_KEY_SET_VALUE 0x0002u
#define MSOS_KEY_READ 0x20019u
#define MSOS_KEY_WRITE 0x20006u
#define MSOS_KEY_ALL_ACCESS 0xF003Fu

/* Results are Windows status codes: 0, 2 not found, 5 access denied, 6 bad handle,
 * 13 invalid data (a name that is not UTF-8), 87 bad parameter, 234 more data. */
KVN_API int32_t msos_regcreatekeyex(msos_hkey key, const char* subkey, uint32_t reserved, const char* cls,
                                    uint32_t options, uint32_t access, const void* security, msos_hkey* result,
                                    uint32_t* disposition);
KVN_API int32_t msos_regopenkeyex(msos_hkey key, const char* subkey, uint32_t options, uint32_t access,
                                  msos_hkey* result);
/* String types come back as UTF-8 with a NUL (the first string of a multi-string); *size
 * is that length with the NUL. Too small: *size gets the need and the result is 234 when
 * data is given, 0 when data is NULL. Other types come back as stored. */
KVN_API int32_t msos_regqueryvalueex(msos_hkey key, const char* name, uint32_t* reserved, uint32_t* type, uint8_t* data,
                                     uint32_t* size);
/* String types store their UTF-8 text up to the first NUL within size (ill-formed bytes
 * become U+FFFD); a multi-string is stored as given; other types as given. */
KVN_API int32_t msos_regsetvalueex(msos_hkey key, const char* name, uint32_t reserved, uint32_t type,
                                   const uint8_t* data, uint32_t size);
KVN_API int32_t msos_regclosekey(msos_hkey key);
KVN_API int32_t msos_regflushkey(msos_hkey key);

/* ------------------------------------------------------------------ errors and system texts */

/* The calling thread's last OS error (errno). */
KVN_API int32_t msos_geterror(void);
KVN_API int32_t msos_getlasterror(void);
/* The system text of an OS error number in the error-text language. With buffer: at most
 * size-1 bytes (never a cut character) and a NUL, the buffer returned; without: a new
 * text to free with msos_freeerrormsg. 0 or an unknown number: "" (NULL without buffer). */
KVN_API char* msos_geterrormsg(int32_t code, char* buffer, uint32_t size);
KVN_API char* msos_strerror_r(int32_t code, char* buffer, uint32_t size);
KVN_API void msos_freeerrormsg(char* text);
/* Japanese falls back to English where the system has no Japanese texts. */
KVN_API void msos_seterrormsg_lang_to_english(void);
KVN_API void msos_seterrormsg_lang_to_japanese(void);

/* ------------------------------------------------------------------ dynamic libraries */

/* dlopen(RTLD_NOW | RTLD_LOCAL); NULL on failure (text in msos_dlerror). */
KVN_API void* msos_dlopen(const char* path);
/* Stores the address (or NULL) in *function; NULL on success, else the error text. */
KVN_API const char* msos_dlsym(void* module, const char* name, void** function);
/* The calling thread's last loader error text, kept until its next loader error; "" when
 * there was none. */
KVN_API const char* msos_dlerror(void);
/* 1 or 0. */
KVN_API int32_t msos_dlclose(void* module);

/* ------------------------------------------------------------------ time */

/* The time value of the clock and of the time module (mstime.h): seconds since
 * 1970-01-01 00:00 UTC and nanoseconds. */
typedef struct mstime_timeval {
  int64_t sec;
  int32_t nsec;
} mstime_timeval;

/* Broken-down time, the C library's nine fields in its order. */
typedef struct msos_tm {
  int32_t tm_sec, tm_min, tm_hour, tm_mday, tm_mon, tm_year, tm_wday, tm_yday, tm_isdst;
} msos_tm;

KVN_API int64_t msos_time(void);
/* The current UTC (or local) time; 0, or -1 when the clock fails. */
KVN_API int32_t msos_get_timeval(mstime_timeval* tv);
KVN_API int32_t msos_get_local_timeval(mstime_timeval* tv);
/* Local time minus UTC now, in seconds. */
KVN_API int32_t msos_get_gmtoff(void);
KVN_API msos_tm* msos_gmtime_r(const int64_t* t, msos_tm* out);
KVN_API msos_tm* msos_localtime_r(const int64_t* t, msos_tm* out);
/* The 26-byte local time text "Www Mmm dd hh:mm:ss yyyy\n" into buffer (26 bytes);
 * NULL when the year does not have four digits or the time cannot be converted. */
KVN_API char* msos_ctime_r(const int64_t* t, char* buffer);
KVN_API void msos_sleep(int32_t seconds);
/* Sleeps whole milliseconds of seconds; a positive time below 1 ms yields the processor;
 * 0 or less does nothing. */
KVN_API void msos_sleep_ex(double seconds);
KVN_API void msos_relinquish_process(void);
KVN_API void msos_relinquish_thread(void);

/* ------------------------------------------------------------------ code pages (iconv) */

/* HRESULT-style results of the code-page calls. */
#define MSOS_S_OK 0
#define MSOS_S_FALSE 1
#define MSOS_E_FAIL ((int32_t)0x80004005u)

/* Code pages known: 1200 UTF-16LE, 65001 UTF-8, 1252, 932, 936, 51932 (EUC-JP), 51949
 * (EUC-KR). S_OK when text converts from src to dst, S_FALSE otherwise. */
KVN_API int32_t msos_IsConvertINetStringAvailable(uint32_t src, uint32_t dst);
/* Converts *in_size bytes (-1 or NULL: up to the NUL) from page src to page dst. out NULL
 * (or out_size NULL) only measures. On return *in_size holds the bytes consumed (whole
 * characters) and *out_size the bytes produced; conversion stops early when out is full.
 * Unmappable characters become '?', ill-formed input '?' (U+FFFD towards UTF-16/UTF-8).
 * mode is accepted for its shape and left 0. S_OK, or E_FAIL for an unknown page. */
KVN_API int32_t msos_ConvertINetString(uint32_t* mode, uint32_t src, uint32_t dst, const char* in, int32_t* in_size,
                                       char* out, int32_t* out_size);
/* The same from page cp to UTF-16; *out_size counts UTF-16 units. */
KVN_API int32_t msos_ConvertINetMultiByteToUnicode(uint32_t* mode, uint32_t cp, const char* in, int32_t* in_size,
                                                   char16_t* out, int32_t* out_size);
/* The same from UTF-16 (*in_size in units) to page cp. */
KVN_API int32_t msos_ConvertINetUnicodeToMultiByte(uint32_t* mode, uint32_t cp, const char16_t* in, int32_t* in_size,
                                                   char* out, int32_t* out_size);
/* The largest character of a code page in bytes; 1, or 0 for an unknown page. */
KVN_API int32_t msos_GetCPInfo(uint32_t cp, int32_t* max_char_size);
/* The process's ANSI code page: 65001 (UTF-8). */
KVN_API uint32_t msos_GetACP(void);

/* ------------------------------------------------------------------ random numbers */

/* Checks the system's random source once; nonzero when it works. */
KVN_API int32_t msos_rand_init(void);
KVN_API int32_t msos_rand_end(void);
/* No seeding: 1 when the source works. */
KVN_API int32_t msos_rand_set_seed(void);
/* A random non-negative 32-bit number; 2074984175 when the source fails. */
KVN_API int32_t msos_rand_get_pos_int(void);

/* ------------------------------------------------------------------ small services */

/* A key for the file (its device and name) with the low 8 bits of id in bits 24-30;
 * -1 when the file's status cannot be read. */
KVN_API int32_t msos_ftok(const char* path, int32_t id);
/* Reads a password from the terminal without echo; NULL when size < 2 or no terminal. */
KVN_API char* msos_getpass(const char* prompt, char* buffer, uint32_t size);
KVN_API int32_t msos_interlockedexchange(int32_t* target, int32_t value);
/* Interlocked increment and decrement, returning the new value. */
KVN_API uint32_t msos_atomic_inc(uint32_t* value);
KVN_API uint32_t msos_atomic_dec(uint32_t* value);
KVN_API uint32_t msos_GetCurrentThreadId(void);
/* The C library's heap, outside the accounted heap. */
KVN_API void* msos_malloc(size_t size);
KVN_API void* msos_realloc(void* block, size_t size);
KVN_API void msos_free(void* block);

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* Inside the runtime: the error-text language, 0 the process's locale, 1 English, 2 Japanese. */
int32_t msos_geterrormsg_lang(void);
/* Inside the runtime: the password reader over given descriptors (tests use pipes). */
char* msos_getpass_fd(int32_t in_fd, int32_t prompt_fd, int32_t echo_fd, const char* prompt, char* buffer,
                      uint32_t size);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
