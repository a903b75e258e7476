/* Codeset ids: the small integers every part of the kit names encodings by, their names,
 * aliases, code pages and character sizes, and the "Locale" codeset of the user's locale.
 * Used by codeset translation, the driver's per-connection translation and the tools. */
#pragma once
#include "base.h"

KVN_BEGIN_DECLS

#define MSCS_UNKNOWN 0
#define MSCS_LOCALE 1
#define MSCS_WCHAR 2
#define MSCS_UTF8 3
#define MSCS_ASCII 4
#define MSCS_LATIN1 5
#define MSCS_EUC_CN 6
#define MSCS_EUC_JP 7
#define MSCS_EUC_KR 8
#define MSCS_SJIS 9
#define MSCS_MAX_ID 9

/* Code page of a codeset that has none. */
#define MSCS_NO_CODEPAGE 0xFFFFFFFFu

/* The codeset the runtime is built for: 3, "UTF8", "utf8". */
KVN_API int32_t msbasic_get_codeset_id(void);
KVN_API const char* msbasic_get_codeset_name(void);
KVN_API const char* msbasic_get_codeset_dirname(void);

/* Id of an alias (case-insensitive); 0 when unknown or NULL. */
KVN_API int32_t mscs_get_id_from_alias(const char* alias);
/* Id of a name of ids 3-9 (case-insensitive); 0 when unknown. The _ex form also knows
 * "Locale" and "Wchar" (ids 1-9). */
KVN_API int32_t mscs_get_id_from_name(const char* name);
KVN_API int32_t mscs_get_id_from_name_ex(const char* name);
/* Name of ids 3-9; NULL for any other id. */
KVN_API const char* mscs_get_name_from_id(int32_t id);
/* Writes the names of ids 3-9 in id order, at most max of them, then a NULL (out holds
 * max + 1 entries); returns out. */
KVN_API const char** mscs_get_codeset_namelist(const char** out, int32_t max);
/* Gives "Locale" the code page of the user's locale (LC_ALL, LC_CTYPE, LANG; read with
 * nl_langinfo_l, the process locale is never changed). Returns the id of ids 3-9 whose
 * code page it equals, else 1; -1 when the system knows nothing of the page. */
KVN_API int32_t mscs_init_locale(void);
/* Warns on the task's standard error stream when standard input is a terminal whose
 * locale code page is known and is not UTF-8 (65001). */
KVN_API void mscs_win32_codepage_chk(void);

/* ---- the kit's own builds only: not exported from kvnbase (see base.h) */
#ifdef KVN_KIT_BUILD

/* Inside the runtime: the row of a codeset id 0-9 (Locale as it stands now); 0 for any
 * other id. page is MSCS_NO_CODEPAGE when the codeset has none. */
int32_t mscs_get_row(int32_t id, uint32_t* page, uint32_t* min, uint32_t* max);
/* Sets (page MSCS_NO_CODEPAGE: clears) the Locale row; tests use it for pages the system
 * does not know. */
void mscs_set_locale_row(uint32_t page, uint32_t min, uint32_t max);
/* Windows code page of a locale codeset name as nl_langinfo gives it; 0 when unknown. */
uint32_t mscs_codepage_of_langinfo(const char* codeset);
#endif /* KVN_KIT_BUILD */

KVN_END_DECLS
