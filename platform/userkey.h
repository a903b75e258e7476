/* Per-user protection of a stored secret (a data source's default password): authenticated
 * encryption under a 32-byte key that only this user can read, kept in
 * ${XDG_CONFIG_HOME:-$HOME/.config}/kvn/userkey. The protected form is a marked text (a fixed
 * prefix and URL-safe base64 without padding) that fits one odbc.ini line. Plain C heap-free
 * code: callers pass their buffers; nothing needs a started runtime. */
#pragma once
#include <stdint.h>

#ifdef __cplusplus
extern "C" {
#endif

/* The prefix that marks a protected value. */
#define KVNKEY_MARK "kvnpw1:"

/* Status codes. */
#define KVNKEY_OK 0
#define KVNKEY_NO_KEY 2     /* no key file (opening never creates one) */
#define KVNKEY_REFUSED 5    /* key file readable by others, not ours, a link, or of a wrong size */
#define KVNKEY_BAD_VALUE 13 /* not marked, damaged, tampered with, or sealed under another key */
#define KVNKEY_NO_ROOM 234  /* the output buffer is too small, or the input too long */
#define KVNKEY_FAILED 1016  /* no home directory, an I/O failure, or no crypto library */

/* Longest clear text protect accepts, in bytes. */
#define KVNKEY_MAX_CLEAR 1024u

/* The key file's path into out. */
int32_t kvnkey_key_path(char* out, uint32_t size);
/* 1 when text carries the mark of a protected value. */
int32_t kvnkey_is_marked(const char* text);
/* Bytes protect needs for a clear text of len bytes, the NUL included. */
uint32_t kvnkey_marked_size(uint32_t len);
/* Seals len bytes of clear into out as a marked text; makes the key file when there is none. */
int32_t kvnkey_protect(const char* clear, uint32_t len, char* out, uint32_t size);
/* Opens a marked text into out (NUL-terminated; *len the clear length when len is not NULL).
 * A clear text holding a NUL is a bad value. On any failure out holds an empty text. */
int32_t kvnkey_open(const char* marked, char* out, uint32_t size, uint32_t* len);
/* Overwrites n bytes in a way the compiler keeps. */
void kvnkey_wipe(void* p, uint32_t n);

#ifdef __cplusplus
}
#endif
