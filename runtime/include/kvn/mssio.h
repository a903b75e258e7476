/* Buffered streams of the runtime: a descriptor with a 512-byte line buffer, a direction
 * and a mutex, on a per-task list so that the task's end closes what it left open. Each
 * task has standard input, output and error streams; formatted output uses msfmt. */
#pragma once
#include "base.h"
#include "mshandle.h"
#include <stdarg.h>

KVN_BEGIN_DECLS

#define MSSIO_BUFSIZE 512

typedef struct mssio_stream mssio_stream;

/* A task's streams, mssio_task_streams, are laid out with the task's workspace
 * (mshandle.h). */

/* ---- opening and closing. Need the task's stream record (a started runtime). */

/* mode: 'r' input; 'w' output, truncating; 'a' output appending at the end (made when
 * missing); 'e' output through a read-and-append descriptor (made when missing). Another
 * letter fails with 16254. */
KVN_API mssio_stream* mssio_open(const char* path, char mode);
KVN_API mssio_stream* mssio_open_ex(const char* path, int32_t binary, char mode);
/* [0] input on the read end, [1] output on the write end, both binary. */
KVN_API int32_t mssio_pipe(mssio_stream* s[2]);
KVN_API int32_t mssio_close(mssio_stream* s);
/* Takes the stream off its list, flushes it when flush is set, frees it and closes its
 * descriptor. When the flush fails: 0, the stream stays (off the list, open, its data
 * kept) and a later call tries again. */
KVN_API int32_t mssio_close_ex(mssio_stream* s, int32_t flush);
/* Takes the stream off its task's list only. */
KVN_API int32_t mssio_detach(mssio_stream* s);

/* ---- data. Every read first writes out the task's pending output. */

/* Bytes read (n unless the end came first), 0 for NULL or n < 1, -1 on failure (16252 on
 * an output stream). */
KVN_API int64_t mssio_read(mssio_stream* s, void* buffer, int64_t n);
/* Bytes stored up to and including the first LF (or terminator), at most size; a NUL
 * follows when fewer than size were stored. 0 at the end of the file, -1 on failure. */
KVN_API int32_t mssio_readline(mssio_stream* s, char* buffer, int32_t size);
KVN_API int32_t mssio_readline_ex(mssio_stream* s, char* buffer, int32_t size, int32_t terminator);
/* The caller's bytes accepted, 0 for NULL, -1 on failure (16253 on an input stream).
 * A chunk with a LF that fits the buffer goes out at once; text without LF is gathered
 * up to 512 bytes; larger chunks bypass the buffer. Bytes once accepted are never
 * dropped by a failed write: they stay buffered for the next flush. */
KVN_API int64_t mssio_write(mssio_stream* s, const void* buffer, int64_t n);
/* Writes out buffered output; NULL or a clean stream gives 1. */
KVN_API int32_t mssio_flush(mssio_stream* s);

/* Formatted output through the runtime's formatter: 1 when every piece was accepted
 * whole, else 0 (the rest is still offered). A NULL stream prints nothing and gives 1; a
 * NULL format prints "(NILFORMAT)". printf and eprintf use the task's standard output
 * and error streams. */
KVN_API int32_t mssio_printf(const char* fmt, ...);
KVN_API int32_t mssio_eprintf(const char* fmt, ...);
KVN_API int32_t mssio_fprintf(mssio_stream* s, const char* fmt, ...);
KVN_API int32_t mssio_printf_valist(const char* fmt, va_list ap);
KVN_API int32_t mssio_eprintf_valist(const char* fmt, va_list ap);
KVN_API int32_t mssio_fprintf_valist(mssio_stream* s, const char* fmt, va_list ap);

/* ---- position and buffer */

/* To a file position (-1: the end); the new position or -1. An input stream moves within
 * its buffer when the target lies in what is buffered. */
KVN_API int64_t mssio_seek(mssio_stream* s, int64_t position);
/* The logical position in file bytes (a LF read from CR LF counts two); -1 on failure. */
KVN_API int64_t mssio_tell(mssio_stream* s);
KVN_API int64_t mssio_size(mssio_stream* s);
/* Give a buffer, take it away (16251 for unread input), or drop its contents. */
KVN_API int32_t mssio_buf_on(mssio_stream* s);
KVN_API int32_t mssio_buf_off(mssio_stream* s);
KVN_API int32_t mssio_buf_reset(mssio_stream* s);
KVN_API int32_t mssio_setbinary(mssio_stream* s, int32_t binary);
KVN_API int32_t mssio_isatty(mssio_stream* s);
KVN_API int32_t mssio_remove(const char* path);

/* ---- the task's standard streams */

KVN_API mssio_stream* mssio_get_stdin(void);
KVN_API mssio_stream* mssio_get_stdout(void);
KVN_API mssio_stream* mssio_get_stderr(void);
KVN_API const char* mssio_get_stdin_name(void);
KVN_API const char* mssio_get_stdout_name(void);
KVN_API const char* mssio_get_stderr_name(void);
/* Replaces the task's stream (the previous one is neither closed nor flushed) and records
 * a copy of name. */
KVN_API int32_t mssio_set_stdin_ex(mssio_stream* s, const char* name);
KVN_API int32_t mssio_set_stdout_ex(mssio_stream* s, const char* name);
KVN_API int32_t mssio_set_stderr_ex(mssio_stream* s, const char* name);
/* Makes the descriptors of the three standard streams the process's descriptors 0, 1 and
 * 2, so that children inherit them. */
KVN_API int32_t mssio_stdio(void);

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* The calling thread's task's stream record, or NULL before its start. */
mssio_task_streams* mssio_task_streams_get(void);
/* Writes text to the task's standard error stream; without one (no task started), to the
 * current standard error descriptor, else to descriptor 2. 1 when all of it went. */
int32_t mssio_write_stderr(const char* text, int64_t n);

/* Steps of the runtime's own start and end: the task's list and standard streams (levels
 * 1 and 2), the standard streams moved to the standard descriptors as they stand once the
 * environment file was applied (level 1), and the close of the task's streams, with arg
 * as the flush flag (levels 1 and 2). */
int32_t mssio_step_init(int32_t level);
int32_t mssio_step_std_repoint(int32_t level);
void mssio_step_end(int32_t level, int32_t arg);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
