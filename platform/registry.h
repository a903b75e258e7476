/* Registry stand-in: a small file-backed store of typed values under nested key names,
 * answering with the Windows status codes. The runtime's msos_reg* calls and kvnroot use
 * it; it needs no started runtime (plain C heap). Names compare case-insensitively (ASCII).
 *
 * Hives: the machine hive in /etc/kvn/registry, the user hive in
 * ${XDG_CONFIG_HOME:-$HOME/.config}/kvn/registry; with KVN_REGISTRY_ROOT set (non-empty)
 * they are <root>/machine and <root>/user. Each hive directory holds one text file "hive"
 * (format below) and a lock file "lock" that only the hive's writers can open (a reader
 * could otherwise hold it). Writers take the lock (waiting 30 s at most), read the file afresh,
 * write a new one beside it and rename it into place, so a reader sees either the old or
 * the new file whole; the hive directory and the hive file are never followed through a
 * symbolic link when writing.
 *
 * File format, one item a line: "KVNREG 1", then "K :<key path>" for each key, each
 * followed by its values as "V <type> :<name> :<data>". Fields are percent-escaped: bytes
 * up to space, DEL and '%' are written %XX. Key paths join their names with '\'. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

typedef struct kvnreg_key kvnreg_key;

/* The two roots; they need no close. */
#define KVNREG_ROOT_CURRENT_USER ((kvnreg_key*)(uintptr_t)0x80000001u)
#define KVNREG_ROOT_LOCAL_MACHINE ((kvnreg_key*)(uintptr_t)0x80000002u)

/* Status codes (the Windows values). */
#define KVNREG_OK 0
#define KVNREG_NOT_FOUND 2     /* key or value absent, or no hive location */
#define KVNREG_ACCESS_DENIED 5 /* no permission, read-only key, symbolic link, key with subkeys */
#define KVNREG_INVALID_HANDLE 6
#define KVNREG_NO_MEMORY 8
#define KVNREG_INVALID_DATA 13 /* a name that is not UTF-8, a damaged hive file */
#define KVNREG_DISK_FULL 112
#define KVNREG_INVALID_PARAMETER 87
#define KVNREG_MORE_DATA 234
#define KVNREG_IO_FAILED 1016
#define KVNREG_QUOTA_LIMIT 613   /* the change would make the hive file larger than a reader reads */
#define KVNREG_LOCK_TIMEOUT 1460 /* another writer held the hive's lock past the wait (30 s) */

/* Value types (the Windows values); any 32-bit type is stored as given. */
#define KVNREG_NONE 0u
#define KVNREG_SZ 1u
#define KVNREG_EXPAND_SZ 2u
#define KVNREG_BINARY 3u
#define KVNREG_DWORD 4u
#define KVNREG_MULTI_SZ 7u
#define KVNREG_QWORD 11u

/* Access bits of a key handle (the Windows values). */
#define KVNREG_QUERY_VALUE 0x0001u
#define KVNREG_SET_VALUE 0x0002u
#define KVNREG_CREATE_SUB_KEY 0x0004u
#define KVNREG_READ 0x20019u
#define KVNREG_WRITE 0x20006u
#define KVNREG_ALL_ACCESS 0xF003Fu

/* Dispositions of kvnreg_create. */
#define KVNREG_CREATED_NEW_KEY 1u
#define KVNREG_OPENED_EXISTING_KEY 2u

/* Largest value accepted, in bytes. */
#define KVNREG_MAX_VALUE 1048576u

/* Opens an existing key (subkey NULL or "" opens parent itself). */
int32_t kvnreg_open(kvnreg_key* parent, const char* subkey, uint32_t access, kvnreg_key** out);
/* Opens a key, creating it and the keys above it when missing (needs CREATE_SUB_KEY on parent). */
int32_t kvnreg_create(kvnreg_key* parent, const char* subkey, uint32_t access, kvnreg_key** out, uint32_t* disposition);
int32_t kvnreg_close(kvnreg_key* key);
/* Reads a value (name NULL or "" is the key's default value). *size in: room in data;
 * out: the stored length. data NULL asks for the length (0). Too little room: 234. */
int32_t kvnreg_get_value(kvnreg_key* key, const char* name, uint32_t* type, void* data, uint32_t* size);
/* Stores size bytes of data as the value, replacing any earlier one. */
int32_t kvnreg_set_value(kvnreg_key* key, const char* name, uint32_t type, const void* data, uint32_t size);
int32_t kvnreg_delete_value(kvnreg_key* key, const char* name);
/* Removes a key without subkeys, with its values. */
int32_t kvnreg_delete_key(kvnreg_key* parent, const char* subkey);
/* Every change is on disk when its call returns: nothing to do. */
int32_t kvnreg_flush(kvnreg_key* key);
/* A hive file that cannot be read as a hive (13 from every call) is renamed to
 * "hive.damaged" in its directory, so that the next change starts a new hive; *moved is 1
 * when it was, 0 when the file was sound or missing. 0, or the status of the failure. */
int32_t kvnreg_set_aside_damaged(int32_t user, int32_t* moved);
/* The hive's directory (user 1: user hive) into buf; 0, 2 when none, 234 when buf is short. */
int32_t kvnreg_hive_dir(int32_t user, char* buf, uint32_t size);

#ifdef __cplusplus
}
#endif
