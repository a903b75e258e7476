/* Per-connection codeset translation (translation.cpp): set up from the attribute set at
 * connect and when the codeset attribute changes, reset to the identity, switched off at
 * disconnect. Request and reply strings (svreq_strings.cpp) go through it. */
#pragma once

#include "diag_codes.h"
#include "records.h"

/* From keys codeset and server_codeset: the identity when they name the same codeset (any
 * letter case) or the server names none, else the translation between them. 1; or 0 after
 * posting error_index with the cause (a codeset the runtime does not know, or the plug-in it
 * could not open, by file) when the translation cannot be had; the connection's translation
 * is then as it was. */
int32_t translation_open(msdrv_dbc* dbc, msdrv_errindex error_index);
/* translation_open at connect: a refusal is 08001. */
int32_t msdrv_set_odbc_translation(msdrv_dbc* dbc);
/* Closes the translation (and its plug-in), clears the record and the translating flag. */
void translation_off(msdrv_dbc* dbc);
/* Installs a copy of t (NULL: the identity) after closing the current one. */
void translation_install(msdrv_dbc* dbc, const mscstrans_trans* t);
/* The runtime's identity translation; not translating. */
void translation_reset(msdrv_dbc* dbc);
/* Closes an environment's translation when it holds a plug-in. */
void env_translation_close(msdrv_env* env);
