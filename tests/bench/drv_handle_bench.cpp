// Benchmark of the handle check every entry makes (not a test; CTest does not run it): the
// look-up in the set of live handles with few and with many handles live, and whole entry
// calls through the frame beside it: SQLGetConnectAttr on a connection, and SQLGetStmtAttr on
// a statement, which pins its connection too. Usage: kvn_handle_bench [calls]
#include <time.h>

#include <cstdio>
#include <cstdlib>
#include <vector>

#include "kvntest.h"
#include "records.h"

namespace {

// The thread's own CPU time: a busy machine does not inflate it.
double cpu_ns() {
  timespec t{};
  clock_gettime(CLOCK_THREAD_CPUTIME_ID, &t);
  return static_cast<double>(t.tv_sec) * 1e9 + static_cast<double>(t.tv_nsec);
}

template <typename F>
double ns_per_call(int n, F&& f) {
  const double t0 = cpu_ns();
  for (int i = 0; i < n; i++) f();
  return (cpu_ns() - t0) / n;
}

}  // namespace

int main(int argc, char** argv) {
  const int n = argc > 1 ? std::atoi(argv[1]) : 2000000;
  if (n <= 0) return 2;
  kvntest::InstallDir dir;
  SQLHANDLE env = nullptr, dbc = nullptr;
  if (SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env) != SQL_SUCCESS ||
      SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) != SQL_SUCCESS) {
    std::fprintf(stderr, "cannot allocate the handles\n");
    return 1;
  }
  volatile uint32_t sink = 0;
  const double few = ns_per_call(n, [&] { sink = sink + msdrv_live_tag(dbc); });
  // Stand-ins for many live statements.
  std::vector<uint64_t> others(100000);
  for (uint64_t& x : others) msdrv_registry_add(&x);
  const double many = ns_per_call(n, [&] { sink = sink + msdrv_live_tag(dbc); });
  const double plain = ns_per_call(n, [&] { sink = sink + msdrv_tag(dbc); });
  SQLUINTEGER value = 0;
  const double entry =
      ns_per_call(n, [&] { SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &value, sizeof value, nullptr); });
  // A statement needs a session: a stand-in pointer, never used by this attribute.
  static_cast<msdrv_dbc*>(dbc)->session = reinterpret_cast<msdrv_request*>(&value);
  SQLHANDLE stmt = nullptr;
  double stmt_entry = 0;
  SQLULEN size = 0;
  if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt) == SQL_SUCCESS) {
    stmt_entry = ns_per_call(n, [&] { SQLGetStmtAttr(stmt, SQL_ATTR_ROW_ARRAY_SIZE, &size, sizeof size, nullptr); });
    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
  }
  static_cast<msdrv_dbc*>(dbc)->session = nullptr;
  for (uint64_t& x : others) msdrv_registry_remove(&x);
  std::printf(
      "tag read: %.1f ns\nlive check, 2 handles: %.1f ns\nlive check, 100002 handles: %.1f ns\n"
      "SQLGetConnectAttr: %.1f ns\nSQLGetStmtAttr: %.1f ns\n",
      plain, few, many, entry, stmt_entry);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return 0;
}
