/* Per-connection codeset translation between the client codeset (key codeset) and the
 * server codeset (key server_codeset) that request and reply strings go through. Set up at
 * connect and when the codeset attribute changes, switched off at disconnect. A translation
 * that cannot be opened is refused, never replaced by the identity. */
#include <string.h>
#include <strings.h>

#include "diag.h"
#include "dsn_config.h"
#include "kvn/mscs.h"
#include "kvn/mserror.h"
#include "kvn/msfmt.h"
#include "kvn/msnlsmsg.h"
#include "records.h"
#include "trace.h"
#include "translation.h"

namespace {

constexpr int32_t kNameMax = 127;
constexpr int32_t kTextSize = 1024;
/* Message ids of the refusals. */
constexpr int32_t kMsgNoTranslation = 19192, kMsgUnknownCodeset = 19193;

void close_if_plugin(mscstrans_trans* t) {
  if (t->library) mscstrans_close_trans(t);
}

}  // namespace

void translation_reset(msdrv_dbc* dbc) {
  close_if_plugin(&dbc->trans);
  mscstrans_init_trans(&dbc->trans);
  mscstrans_set_default_trans(&dbc->trans);
  dbc->translating = 0;
}

void translation_install(msdrv_dbc* dbc, const mscstrans_trans* t) {
  close_if_plugin(&dbc->trans);
  if (t) {
    dbc->trans = *t;
  } else {
    mscstrans_init_trans(&dbc->trans);
    mscstrans_set_default_trans(&dbc->trans);
  }
}

void translation_off(msdrv_dbc* dbc) {
  close_if_plugin(&dbc->trans);
  memset(&dbc->trans, 0, sizeof dbc->trans);
  mscstrans_init_trans(&dbc->trans);
  dbc->translating = 0;
}

void env_translation_close(msdrv_env* env) { close_if_plugin(&env->trans); }

int32_t translation_open(msdrv_dbc* dbc, msdrv_errindex error_index) {
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_ENTRY, "[msdrv_set_odbc_translation]\n");
  char client[kNameMax + 1], server[kNameMax + 1];
  conn_attrs_get(dbc->attrs, MSDRV_KEY_CODESET, client, sizeof client);
  conn_attrs_get(dbc->attrs, MSDRV_KEY_SERVER_CODESET, server, sizeof server);
  int32_t result = 1;
  /* A server that names no codeset is taken at the application's. */
  if (server[0] && strcasecmp(client, server) != 0) {
    MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "S/C Code Conversion ON(%s:%s)\n", server, client);
    const int32_t from = mscs_get_id_from_alias(client);
    const int32_t to = mscs_get_id_from_alias(server);
    mscstrans_trans t;
    mscstrans_init_trans(&t);
    /* An untranslated connection would store the application's bytes as the server's
     * codeset: a translation that cannot be had is refused with its cause, which the
     * runtime's error stack holds (the plug-in file looked for). */
    int32_t top = 0, pool = 0;
    mserror_stack_save(&top, &pool);
    char text[kTextSize];
    text[0] = 0;
    int32_t opened = 0;
    if (from <= 0 || to <= 0) {
      msfmt_buffer(text, sizeof text, msnlsmsg_str_real(kMsgUnknownCodeset, dbc->msg_client),
                   from <= 0 ? client : server);
    } else if (!(opened = mscstrans_open_trans(from, to, &t))) {
      char cause[kTextSize];
      if (!msnlsmsg_error_msg_all(cause, sizeof cause, dbc->msg_client)) cause[0] = 0;
      msfmt_buffer(text, sizeof text, msnlsmsg_str_real(kMsgNoTranslation, dbc->msg_client), client, server, cause);
    }
    mserror_stack_restore(top, pool);
    if (opened) {
      MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "TRANSLATE CLIENT(%s) SERVER(%s)\n", client, server);
      translation_install(dbc, &t);
      dbc->translating = 1;
    } else {
      MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "NO TRANSLATION %s\n", text);
      push_error(MSDRV_HDBC, dbc, SQL_ERROR, error_index, -1, text);
      result = 0;
    }
  } else {
    MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "S/C Code Conversion OFF\n");
    translation_reset(dbc);
  }
  MSDRV_TRACE(dbc, MSDRV_TRACE_FUNCS, MSDRV_TRACE_EXIT, "[msdrv_set_odbc_translation]\n");
  return result;
}

int32_t msdrv_set_odbc_translation(msdrv_dbc* dbc) { return translation_open(dbc, MSDRV_E_08001); }
