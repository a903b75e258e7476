// A server peer and everything a connect to it needs, in the driver's own form (the site of
// tests/support/kvn_site.h): the data sources "kvnpeer" and "kvnpeer_nodb" for the peer's
// port in an odbc.ini the test installation's init file names, and a second catalog "sales".
#pragma once

#include "kvn_site.h"

namespace drvtest {

using PeerSiteOptions = kvntest::PeerSiteOptions;
using PeerSite = kvntest::PeerSite;

}  // namespace drvtest
