/* odbc.ini as the setup changes it: read whole under a lock file beside it, one data source
 * entry changed in memory (every other line kept as it stands), and written back as one
 * commit (a temporary file in the same directory, fsync, rename). Used by ConfigDSN. */
#pragma once

#include <stdint.h>

#include "lockfile.h"

struct setup_ini {
  char path[4096];   /* the file changed: a symbolic link's target */
  kvnlock_held lock; /* fd -1 when not locked (a file only read) */
  char* text;        /* the content, NUL-ended */
  int64_t size;
  int32_t existed;
  uint32_t mode, uid, gid; /* of the existing file */
  char why[768];           /* why the last call failed, naming the file */
};

/* One KEY=value line of an entry; a NULL value removes the key. */
struct setup_ini_pair {
  const char* key;
  const char* value;
};

/* Why this user cannot replace the file at path (no permission on it or its directory, a
 * missing directory, not a regular file) into why; 1 when it can. Nothing is written. */
int32_t setup_ini_writable(const char* path, char* why, int32_t size);
/* Takes the lock beside path (a bounded wait) and reads the file (a missing one is empty);
 * 0 with why. setup_ini_close ends it either way. */
int32_t setup_ini_open(setup_ini* f, const char* path);
/* Reads the file without a lock, for a look only. */
int32_t setup_ini_read(setup_ini* f, const char* path);
void setup_ini_close(setup_ini* f);
/* 1 when an entry [section] exists (any letter case). */
int32_t setup_ini_has(const setup_ini* f, const char* section);
/* A key's value of the entry (pointer into the text and length, blanks around it taken off
 * as unixODBC reads it); 0 when absent. */
int32_t setup_ini_get(const setup_ini* f, const char* section, const char* key, const char** value, int32_t* len);
/* In memory. replace: the entry becomes exactly the pairs (added at the end when new);
 * else each pair replaces the key's line where it stands, or is added at the entry's end.
 * A later entry of the same name goes with its lines (the Driver Manager reads only the
 * first: it was never in use). 0 without memory. */
int32_t setup_ini_put(setup_ini* f, const char* section, const setup_ini_pair* pairs, int32_t n, int32_t replace);
/* In memory: every entry of that name goes; 0 without memory. */
int32_t setup_ini_remove(setup_ini* f, const char* section);
/* Writes the content in place of the file in one step, keeping its owner, group and mode;
 * 0 with why, the file as it was: a file this user may not write (one its owner made
 * read-only), one whose owner or group the new file could not keep, a file size limit
 * below the new size, a full disk, a lock no longer held. */
int32_t setup_ini_commit(setup_ini* f);
