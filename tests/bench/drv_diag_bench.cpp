// Benchmark of posting diagnostics (not a test; CTest does not run it): N records on one
// connection handle, then 4N, with the time per record of each, so that a cost growing with
// the number already posted shows as a ratio well above 1. Usage: kvn_diag_bench [records]
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>

#include "diag.h"
#include "kvntest.h"
#include "records.h"

namespace {

using Clock = std::chrono::steady_clock;

// Seconds to post n records on a fresh area of dbc.
double post(msdrv_dbc* dbc, int n) {
  msdrv_free_diagnostic(MSDRV_HDBC, dbc, 0);
  const auto t0 = Clock::now();
  for (int i = 0; i < n; i++) push_error(MSDRV_HDBC, dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_01000, i, "a warning line");
  return std::chrono::duration<double>(Clock::now() - t0).count();
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 20000;
  if (n <= 0) return 2;
  kvntest::InstallDir dir;
  SQLHANDLE env = nullptr, dbc = nullptr;
  if (SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env) != SQL_SUCCESS ||
      SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) {
    std::fprintf(stderr, "cannot allocate the handles\n");
    return 1;
  }
  auto* d = static_cast<msdrv_dbc*>(dbc);
  const double small = post(d, n);
  const double large = post(d, 4 * n);
  const double per_small = small / n * 1e9, per_large = large / (4.0 * n) * 1e9;
  std::printf("%d records: %.1f ns each\n%d records: %.1f ns each\nratio: %.2f\n", n, per_small, 4 * n, per_large,
              per_large / per_small);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
