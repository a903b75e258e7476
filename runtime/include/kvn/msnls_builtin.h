/* Built-in message tables of the runtime's catalogue: the runtime's own texts (ids
 * 16001-16831) in English, Japanese and Chinese, generated at build time by
 * runtime/nls/nlsgen.cpp from the .msg sources. Read by the catalogue's text lookup only. */
#ifndef KVN_MSNLS_BUILTIN_H
#define KVN_MSNLS_BUILTIN_H

#ifdef __cplusplus
#include <cstdint>
extern "C" {
#else
#include <stdint.h>
#endif

/* One built-in text; a table is sorted by id and ended by {0, NULL}. Texts are UTF-8. */
typedef struct nls_builtin_messages {
  int64_t id;
  const char* text;
} nls_builtin_messages;

/* The range the built-in tables cover; other ids come from the message files only. */
enum { MSNLS_BUILTIN_FIRST_ID = 16001, MSNLS_BUILTIN_LAST_ID = 16831 };

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* Counts exclude the terminating entry: 187, 185 and 168. */
extern const nls_builtin_messages msnls_builtin_en[];
extern const int32_t msnls_builtin_en_count;
extern const nls_builtin_messages msnls_builtin_ja[];
extern const int32_t msnls_builtin_ja_count;
extern const nls_builtin_messages msnls_builtin_zh[];
extern const int32_t msnls_builtin_zh_count;
#endif /* KVN_KIT_BUILD */

#ifdef __cplusplus
}
#endif

#endif
