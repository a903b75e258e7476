/* The message catalogue: message ids to text in the user's language, from the built-in
 * tables and the language's message file; formatting of error-stack frames. */
#pragma once
#include "base.h"

KVN_BEGIN_DECLS

typedef struct msnlsmsg_lang_entry {
  const char* name;
  int32_t id;
} msnlsmsg_lang_entry;

struct nls_builtin_messages;

typedef struct msnlsmsg_tabmap_entry {
  int32_t id;
  const char* name;
  const char* file_name;
  const struct nls_builtin_messages* builtin;
} msnlsmsg_tabmap_entry;

/* An open message file. */
typedef struct msnlsmsg_file {
  int32_t fd;
  uint32_t in_memory;
  uint32_t bucket_size;
  uint32_t bucket_count;
} msnlsmsg_file;

typedef struct msnlsmsg_client {
  char separator;
  msnlsmsg_file file;
  const struct nls_builtin_messages* builtin;
  msnlsmsg_file* file_in_use;
  int32_t lang_id;
} msnlsmsg_client;

KVN_API extern const msnlsmsg_lang_entry msnlsmsgtables_offlang[];
KVN_API extern const msnlsmsg_tabmap_entry msnlsmsgtables_tabmap[];

KVN_API const char* msnlsmsg_str_real(int32_t id, msnlsmsg_client* client);
KVN_API int32_t msnlsmsg_error_msg(char* buf, int32_t len, msnlsmsg_client* client);
KVN_API int32_t msnlsmsg_error_msg_all(char* buf, int32_t len, msnlsmsg_client* client);
KVN_API const char* msnlsmsg_lang(void);
KVN_API msnlsmsg_client* msnlsmsg_init_client(const char* language, char separator);
KVN_API void msnlsmsg_end_client(msnlsmsg_client* client);
KVN_API void msprtmsg_stderr(void);
KVN_API void msprtmsg_stderr_arg(const char* name);

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* Inside the runtime. */
/* Language name to id by the catalogue's start rules (dots and underscores). */
int32_t msnlsmsg_lang_id(const char* name);
/* Text lookup: built-in text or a copy in the ring; NULL (16208 pushed) when none. */
const char* msnlsmsg_text(int32_t id, msnlsmsg_client* client);
/* Copy a text into the thread's message ring; NULL when out of memory. */
const char* msnlsmsg_ring_copy(const char* text);
/* Catalogue start and end at a level of the runtime's own init; ring made per thread. */
int32_t msnlsmsg_init(int32_t level, const char* language, const char* prefix);
/* 1 when the start would open the catalogue files of language under prefix, else 0 with
 * the file layer's error. */
int32_t msnlsmsg_check_catalogue(const char* language, const char* prefix);
void msnlsmsg_end(int32_t level, int32_t arg);
/* Ring creation/release for the slot pair. */
void msnlsmsg_ring_free(void* ring);
/* Open and check a message file (for tests and clients). */
int32_t msnlsmsg_file_open(msnlsmsg_file* f, const char* path);
void msnlsmsg_file_close(msnlsmsg_file* f);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
