/* Per-connection codeset translation between the client codeset (key codeset) and the
 * server codeset (key server_codeset) that request and reply strings go through. Set up at
 * connect and when the codeset attribute changes, switched off at disconnect. */
#include <string.h>
#include <strings.h>

#include "dsn_config.h"
#include "kvn/mscs.h"
#include "kvn/mserror.h"
#include "records.h"
#include "trace.h"
#include "translation.h"

namespace {

constexpr int32_t kNameMax = 127;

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

int32_t msdrv_set_odbc_translation(msdrv_dbc* dbc) {
  MSDRV_TRACE(dbc, 2, MSDRV_TRACE_ENTRY, "[msdrv_set_odbc_translation]\n");
  char client[kNameMax + 1], server[kNameMax + 1];
  conn_attrs_get(dbc->attrs, MSDRV_KEY_CODESET, client, sizeof client);
  conn_attrs_get(dbc->attrs, MSDRV_KEY_SERVER_CODESET, server, sizeof server);
  if (strcasecmp(client, server) != 0) {
    MSDRV_TRACE(dbc, 2, MSDRV_TRACE_DETAIL, "S/C Code Conversion ON(%s:%s)\n", server, client);
    const int32_t from = mscs_get_id_from_alias(client);
    const int32_t to = mscs_get_id_from_alias(server);
    mscstrans_trans t;
    mscstrans_init_trans(&t);
    /* A name the runtime does not know, or a pair it cannot translate, leaves the
     * connection untranslated; the opening's messages are not the application's. */
    int32_t top = 0, pool = 0;
    mserror_stack_save(&top, &pool);
    const int32_t opened = from > 0 && to > 0 && mscstrans_open_trans(from, to, &t);
    mserror_stack_restore(top, pool);
    if (opened) {
      MSDRV_TRACE(dbc, 2, MSDRV_TRACE_DETAIL, "TRANSLATE CLIENT(%s) SERVER(%s)\n", client, server);
      translation_install(dbc, &t);
      dbc->translating = 1;
    } else {
      translation_reset(dbc);
    }
  } else {
    MSDRV_TRACE(dbc, 2, MSDRV_TRACE_DETAIL, "S/C Code Conversion OFF\n");
    translation_reset(dbc);
  }
  MSDRV_TRACE(dbc, 2, MSDRV_TRACE_EXIT, "[msdrv_set_odbc_translation]\n");
  return 1;
}
