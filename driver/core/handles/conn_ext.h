/* What the connection record holds for the data source and connection attribute modules:
 * the attribute set (dsn_config.h) and the connection attributes that have no field of
 * their own in msdrv_dbc (connattr.cpp). Kept apart so records.h needs one include. */
#pragma once

#include <stdint.h>

struct msdrv_conn_attrs;
struct msdrv_dbc;

struct msdrv_conn_ext {
  void* quiet_window;          /* SQL_ATTR_QUIET_MODE: the application's window handle, whole */
  int32_t disconnect_behavior; /* SQL_ATTR_DISCONNECT_BEHAVIOR */
  int32_t browsing;            /* a browse-connect dialogue awaits its next call */
  /* ODBC 2 statement options set on the connection that later statements start with
   * (SQL_ATTR_MAX_LENGTH; SQL_ATTR_RETRIEVE_DATA kept as "off" so 0 is the default). */
  int32_t stmt_max_length, stmt_retrieve_off;
  /* SQL_ATTR_CURRENT_CATALOG set before connecting: the catalog the next session starts in
   * (empty: the data source's database). */
  char pending_catalog[1024];
  /* SQL_ATTR_PACKET_SIZE set by the application: the data source's value does not replace it. */
  int32_t packet_size_set;
};

/* Frees what a connection holds here (the attribute set, its passwords wiped); the
 * connection's release calls it. */
void msdrv_conn_ext_release(msdrv_dbc* dbc);
