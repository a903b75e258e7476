// The opening of a core test against the server peer: the site (drv_peer_site.h) and an
// ODBC 3 environment of the driver linked into the test, with a connection when asked for.
#pragma once

#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <memory>

#include "drv_peer_site.h"

namespace drvtest {

// A failure here is fatal to the caller through ASSERT_NO_FATAL_FAILURE.
inline void open_peer_env(std::unique_ptr<PeerSite>* site, const PeerSiteOptions& o, SQLHANDLE* env,
                          SQLHANDLE* dbc = nullptr) {
  *site = std::make_unique<PeerSite>(o);
  ASSERT_TRUE((*site)->ready());
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, env), SQL_SUCCESS);
  SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  if (dbc) ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, *env, dbc), SQL_SUCCESS);
}

}  // namespace drvtest
