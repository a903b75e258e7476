/* The states of a statement that its record holds and the statement layer's folders set and
 * read: execution, the last fetch, what the last action left, the server statement and who
 * waits for data at execution. Scoped, so that a field takes only its names; the record
 * (handles/records.h) declares the enumerations by these underlying types alone, which keep
 * its layout. Includes nothing of the driver. */
#pragma once

#include <stdint.h>

/* Where a statement's execution stands (exec.state). A zeroed record is none. */
enum class msdrv_exec_state : int32_t {
  none = 0,       /* nothing prepared */
  prepared = 2,   /* prepared, or back there once an execution's outcome is read */
  executed = 3,   /* ran: a result the driver built, a statement run at prepare, or an
                   * execution waiting for data at execution */
  async_wait = 4, /* an execution sent whose reply is still to be read */
};

/* The fetch function that made the current rowset (fetch.last_kind), none before the first
 * fetch of a result. The others are the fetch kinds the long data request carries. */
enum class msfetch_kind : int32_t {
  none = -1,
  fetch = 0,    /* SQLFetch */
  extended = 1, /* SQLExtendedFetch */
  scroll = 2,   /* SQLFetchScroll */
};

/* What the statement's last action left (exec.last_action): nothing, a server statement's
 * outcome (the server's action codes, SVACT_* in svcodes.h, all below 21; execute.cpp holds
 * them equal), a prepared query that has not run, or a result the driver built itself (the
 * catalog functions, type information). */
enum class msdrv_result_kind : int32_t {
  none = -1,
  query = 0,  /* SVACT_SELECT */
  update = 1, /* SVACT_UPDATE */
  insert = 2, /* SVACT_INSERT */
  remove = 3, /* SVACT_DELETE */
  prepared_query = 14,
  proc_call = 19, /* SVACT_PROC_CALL */
  columns = 101,
  tables = 102,
  tableprivs = 103,
  proccolumns = 104,
  procedures = 105,
  primarykeys = 106,
  foreignkeys = 107,
  colprivs = 108,
  specialcolumns = 109,
  statistics = 110,
  catalogs = 111,
  schemas = 112,
  tabletypes = 113,
  typeinfo = 201,
};

/* A statement's server id (exec.server_id) when it has none (nothing prepared, or dropped),
 * and when the server ran it at prepare and keeps nothing more of it. */
constexpr int32_t MSDRV_SERVER_ID_NONE = -1;
constexpr int32_t MSDRV_SERVER_ID_RAN_AT_PREPARE = -2;
/* Whether a server id names a statement the server keeps: the ids it gives are 0 or more,
 * the driver's own marks below. */
constexpr bool msdrv_has_server_stmt(int32_t server_id) { return server_id >= 0; }

/* Which positioned operation waits for data at execution (pos.dae->kind). */
enum class mspos_dae_kind : int32_t {
  setpos = 1, /* SQLSetPos */
  bulk = 2,   /* SQLBulkOperations */
};
