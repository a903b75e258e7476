/* Driver-connect: SQLDriverConnect's core and the hooks through which a dialog module offers
 * its prompts. The connect record it fills (and a dialog edits) is dconn.h's. Called by the
 * entries with the connection locked. */
#pragma once

#include "dconn.h"
#include "records.h"

/* Results of a dialog: the user cancelled, or it could not be shown (0 and -1); anything
 * else is OK. */
constexpr int32_t MSDRV_DIALOG_CANCELLED = 2;

/* The prompts a dialog module offers. Without them (none registered, or a NULL member) no
 * dialog can be shown, and a connect that needs one fails with IM008. */
struct msdrv_connect_dialogs {
  int32_t (*connect_dialog)(void* window, msdrv_connect_rec* rec);
  int32_t (*login_dialog)(void* window, char* login, int32_t login_size, char* password, int32_t password_size);
  /* NULL, or whether the dialogs can be shown now (a module that shows them only with a
   * presenter counts as none without one). */
  int32_t (*available)(void);
};
/* Registers the prompts (NULL: none); process-wide. */
void msdrv_set_connect_dialogs(const msdrv_connect_dialogs* dialogs);

/* SQLDriverConnect's core. out_size and *out_len in bytes. */
SQLRETURN msdrv_driverconnect(msdrv_dbc* dbc, void* window, const char* in, int32_t in_len, char* out, int32_t out_size,
                              int32_t* out_len, int32_t completion);
