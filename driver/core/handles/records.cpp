/* The handle records' ground: the static fallback records handed out when the runtime
 * cannot start or memory runs out, their lock and the start-up text, and what any layer
 * asks of a handle (its type tag, whether it is static, its task, its connection). */
#include <string.h>

#include "kvn/mssp.h"
#include "records.h"

int32_t drv_connection_pooling = 0;

namespace {

/* Static fallback records; shared by every thread that gets one and never locked. What
 * they hold that can change (the diagnostic area, the start-up text) is guarded by
 * g_static_lock. */
msdrv_env g_static_env = {MSDRV_TAG_ENV, 0, 1, 0, 0, 0, 0, 3, 1, 0, {}, nullptr, nullptr, nullptr, {}, {}, {}};
msdrv_dbc g_static_dbc;   /* never handed out: see msdrv_allocconnect */
msdrv_desc g_static_desc; /* tagged below */
char* g_startup_text;     /* 1024-byte heap block, or NULL */
msthread_mutex g_static_lock = MSTHREAD_MUTEX_INITIALIZER;

struct static_dbc_init {
  static_dbc_init() {
    g_static_dbc.tag = MSDRV_TAG_DBC;
    g_static_dbc.diag = msdrv_static_area();
    g_static_dbc.is_static = 1;
    g_static_dbc.odbc_level = MSDRV_DEFAULT_ODBC_LEVEL;
    g_static_dbc.trace_depth = -1;
    strcpy(g_static_dbc.odbc_version_text, MSDRV_DEFAULT_ODBC_VERSION);
    g_static_desc.tag = MSDRV_TAG_DESC;
    g_static_desc.is_static = 1;
  }
} g_static_dbc_init;

int32_t (*g_main)(void);

}  // namespace

/* ------------------------------------------------------------------ handle helpers */

msdrv_dbc* msdrv_handle_dbc(const void* h) {
  switch (msdrv_tag(h)) {
    case MSDRV_TAG_DBC:
      return const_cast<msdrv_dbc*>(static_cast<const msdrv_dbc*>(h));
    case MSDRV_TAG_STMT:
      return static_cast<const msdrv_stmt*>(h)->dbc;
    case MSDRV_TAG_DESC: {
      const msdrv_desc* d = static_cast<const msdrv_desc*>(h);
      if (d->dbc) return d->dbc;
      return d->stmt ? d->stmt->dbc : nullptr;
    }
    default:
      return nullptr;
  }
}

msdrv_env* msdrv_static_env(void) { return &g_static_env; }
msdrv_dbc* msdrv_static_dbc(void) { return &g_static_dbc; }
msdrv_desc* msdrv_static_desc(void) { return &g_static_desc; }
void msdrv_static_lock(void) { msthread_mutex_lock_raw(&g_static_lock); }
void msdrv_static_unlock(void) { msthread_mutex_unlock_raw(&g_static_lock); }
const char* msdrv_startup_text(void) { return g_startup_text; }

void msdrv_set_startup_text(char* block) {
  mssp_free(g_startup_text);
  g_startup_text = block;
}

/* ------------------------------------------------------------------ the driver's main */

void msdrv_set_main(int32_t (*main)(void)) { g_main = main; }
int32_t (*msdrv_main(void))(void) { return g_main; }
