/* Configuration variables: the installation directory, the NAME=value variable files
 * (the init file, the environment file and every other configuration file of the kit),
 * their section iterators, and the lookups of variables in the environment and files. */
#pragma once
#include "base.h"
#include "msvars_env.h"

KVN_BEGIN_DECLS

#define MSVARS_TABLE_MAGIC 0x199E1199u
#define MSVARS_OBJ_MAGIC 0x199E2299u
/* Room of the installation directory with its terminator. */
#define MSVARS_PATH_SIZE 1024

/* A section iterator over a table (does not hold a reference to it). */
typedef struct msvars_obj msvars_obj;
/* What the iterator makers return when the allocation fails (NULL means no section). */
#define MSVARS_OBJ_FAILED ((msvars_obj*)(intptr_t)-1)

/* ---- installation directory */

/* Copies path as the explicit installation directory of the next process-level start.
 * 0 for NULL or a path longer than 1023 bytes, else 1. */
KVN_API int32_t msapi_setkorvanepath_kvnlink(const char* path);
/* The settled installation directory, NULL before the start settles it. */
KVN_API const char* msbasic_get_korvanepath(void);
KVN_API void msbasic_set_korvanepath(const char* p);
/* 1 when the installation directory is settled. */
KVN_API int32_t msbasic_korvanepath_is_real(void);
/* Whether a directory read from the registry is also put into the process environment
 * (KORVANEPATH=...) for child processes. Off by default: a library loaded into someone
 * else's program must not change that program's environment under its threads. Tools that
 * start children turn it on before their start. */
KVN_API void msbasic_korvanepath_export(int32_t on);

/* ---- the runtime's own variable files */

/* The init-file table (NULL when not loaded); the environment file's: msvars_env.h. */
KVN_API msvars_table* msbasic_initfile_get_vars(void);
/* The lookup of every configuration variable of the runtime and the driver:
 * msvars_getvar_env on the init-file table. */
KVN_API const char* msbasic_initfile_getvar_env(const char* name);

/* ---- lookups */

/* msvars_getenv (msvars_env.h) first: a non-empty value is the answer, an empty one gives
 * NULL; when the variable is unset, the table is asked (NULL table: NULL). */
KVN_API const char* msvars_getvar_env(msvars_table* table, const char* name);
/* The value of the first entry named name; "" for an entry without value; NULL if absent. */
KVN_API const char* msvars_getvar(msvars_table* table, const char* name);
/* The same among the entries [from, to) (entry numbers from 0; a negative from or to means
 * the table's start or end); *where (when given) receives the entry's number, -1 when
 * absent. */
KVN_API const char* msvars_getvar_limits(msvars_table* table, const char* name, int32_t* where, int32_t from,
                                         int32_t to);
/* The value read as a boolean setting (absent: 0). */
KVN_API int32_t msvars_getvar_boolean(msvars_table* table, const char* name);
typedef void (*msvars_each_fn)(void* arg, const char* name, const char* value);
/* Calls fn for every entry in order ("" as the value of an entry without one). */
KVN_API void msvars_getvar_all(msvars_table* table, msvars_each_fn fn, void* arg);
/* Number of entries (0 for NULL). */
KVN_API int32_t msvars_count(const msvars_table* table);

/* ---- readers: a new table (one reference) or NULL with the file layer's or the heap's
 * messages on the stack. Lines are read whole up to MSVARS_LINE_MAX bytes (without their
 * line break); a longer line fails the read (EOVERFLOW), never cut: one of a file read by
 * name with 16547 naming the file and the line. */
#define MSVARS_LINE_MAX 65535
/* A file read by name larger than this is refused (16548, naming it and the limit; built
 * in, as a start reads before any catalogue); the variable-file update neither reads nor
 * writes a larger one. */
#define MSVARS_FILE_MAX (64ll * 1024 * 1024)
KVN_API msvars_table* msvars_readfile(const char* path);
/* As msvars_readfile, but a line longer than MSVARS_LINE_MAX is left out, as if it were
 * blank: the number of the first such line goes into *long_line (0: none). For the forms
 * that mend a file whose over-long line stops every other reader. */
KVN_API msvars_table* msvars_readfile_skiplong(const char* path, int32_t* long_line);
/* keep 1 also records comment and blank lines, as entries with an empty name and the raw
 * line as value (genbuf writes them back as they were). */
KVN_API msvars_table* msvars_readfile_ex(const char* path, int32_t keep);
/* Only the entries from the first entry named begin to the next entry named end (both
 * included; reading stops there), or every entry except that section. */
KVN_API msvars_table* msvars_readfile_include(const char* path, const char* begin, const char* end);
KVN_API msvars_table* msvars_readfile_exclude(const char* path, const char* begin, const char* end);
/* Parses a NUL-terminated text. */
KVN_API msvars_table* msvars_readbuf(const char* text);
/* Reads an open stream to its end (the stream stays open); keep as in msvars_readfile_ex. */
struct mssio_stream;
KVN_API msvars_table* msvars_read(struct mssio_stream* stream, int32_t keep);
/* The in-memory file set holds nothing here: always NULL. */
KVN_API msvars_table* msvars_readromfile(const char* name);

/* Adds a reference and returns the table. */
KVN_API msvars_table* msvars_reopen(msvars_table* table);
/* Drops a reference, freeing the table at zero. 1 (also for NULL), 0 for a block that is
 * not a table. */
KVN_API int32_t msvars_freevars(msvars_table* table);
/* A new heap text (free with mssp_free) of the entries [from, to) (negative: the table's
 * ends), one line each: name, then '=' and the value when it has one, then LF. *length
 * counts the final NUL. NULL and 0 for no entries or a failed allocation. */
KVN_API char* msvars_genbuf(msvars_table* table, int32_t from, int32_t to, int32_t* length);

/* ---- section iterators */

/* The first section from an entry named begin to the next entry named end at or after it.
 * NULL when there is none, MSVARS_OBJ_FAILED when the allocation fails. */
KVN_API msvars_obj* msvars_getobj_init(msvars_table* table, const char* begin, const char* end);
/* The next section (its begin searched from the current end entry on); when there is none
 * the iterator is freed and NULL returned. */
KVN_API msvars_obj* msvars_getobj_next(msvars_obj* obj);
KVN_API void msvars_getobj_end(msvars_obj* obj);
/* Lookups from the section's begin entry up to, not including, its end entry; the limits
 * form narrows that range to [from, to) as msvars_getvar_limits does. */
KVN_API const char* msvars_getvar_obj(msvars_obj* obj, const char* name);
KVN_API const char* msvars_getvar_obj_limits(msvars_obj* obj, const char* name, int32_t* where, int32_t from,
                                             int32_t to);
/* x a table: as msvars_getobj_init; x an iterator: the first (begin, end) section inside
 * its current section. */
KVN_API msvars_obj* msvars_getobj_obj(void* x, const char* begin, const char* end);
/* The table of an iterator, or x itself when it is a table (NULL otherwise). */
KVN_API msvars_table* msvars_getvars_from_obj(void* x);
/* A table gains a reference (and is returned); an iterator is copied into a new one at
 * the same position (MSVARS_OBJ_FAILED when that allocation fails). */
KVN_API void* msvars_reopen_obj(void* x);
/* An iterator is freed; a table loses a reference. */
KVN_API int32_t msvars_free_obj(void* x);
/* The text of a whole table, or of an iterator's section without its end entry. */
KVN_API char* msvars_genbuf_obj(void* x, int32_t* length);
/* The entry numbers of an iterator's begin and end entries (-1 for a bad iterator). */
KVN_API int32_t msvars_obj_begin(const msvars_obj* obj);
KVN_API int32_t msvars_obj_end(const msvars_obj* obj);

/* ---- the environment snapshot: copies of the process environment taken once */

/* Takes the snapshot, replacing an earlier one. 1, or 0 when memory runs out. */
KVN_API int32_t msvars_envinit(void);
KVN_API void msvars_envend(void);

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* Start step 1 (process level): the environment snapshot. */
int32_t msvars_step_snapshot(int32_t level);
/* Start steps 7, 8 and 9 (process level): the installation directory (16301, 16309), the
 * init file (16302) and the environment file named by MSENVFILE (16519). */
int32_t msvars_step_korvanepath(int32_t level);
int32_t msvars_step_initfile(int32_t level);
int32_t msvars_step_envfile(int32_t level);
/* End (process level): the environment-file and init-file tables are freed and the
 * installation directory forgotten; later, the snapshot is freed. */
void msvars_step_end_files(int32_t level, int32_t arg);
void msvars_step_end_snapshot(int32_t level, int32_t arg);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
