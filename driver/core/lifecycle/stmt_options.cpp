/* Where the connection and statement layers meet: what the connection layer asks of its
 * statements (connattr.h, connattr_stmt_ops) answered by the statement layer's attribute
 * table and free-statement core, handed to the connection layer at load. */
#include "connattr.h"
#include "desc.h"
#include "records.h"
#include "stmt.h"
#include "stmtattr.h"

namespace {

int32_t stmt_attr_known(int32_t attr) { return stmtattr_lookup(attr) >= 0 ? 1 : 0; }

SQLRETURN stmt_close_cursor(msdrv_stmt* stmt) { return msdrv_freestmt(stmt, SQL_CLOSE, 0); }

constexpr connattr_stmt_ops kStmtOps = {stmt_attr_known,   msdrv_set_stmtattr,       msdrv_get_stmtattr,
                                        stmt_close_cursor, stmtattr_set_dbc_default, stmtattr_get_dbc_default};

/* Handed over before any entry can run. */
struct stmt_ops_handover {
  stmt_ops_handover() { connattr_set_stmt_ops(&kStmtOps); }
} g_stmt_ops_handover;

}  // namespace
