/* The environment as the start left it: the environment file's table and the lookup of a
 * variable there or in the process environment. Apart from msvars.h so that the file
 * layer, which the variable files are read through, can ask it. */
#pragma once
#include "base.h"

KVN_BEGIN_DECLS

/* A variable table, shared by reference count; read-only once read. */
typedef struct msvars_table msvars_table;

/* The environment-file table (NULL when not loaded). */
KVN_API msvars_table* msvars_envfile_get_vars(void);

/* With an environment file loaded: the value of its first entry named name (exact; "" for
 * an entry without value), the process environment not consulted. Otherwise the
 * environment snapshot, name compared case-insensitively. NULL when unset. */
KVN_API const char* msvars_getenv(const char* name);

KVN_END_DECLS
