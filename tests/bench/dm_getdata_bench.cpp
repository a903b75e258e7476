// Benchmark of reading a large result value by value (not a test; CTest does not run it):
// the table of kvn_fetch_bench read with SQLFetch and one SQLGetData per value, as
// scripting clients read, beside bound columns at rowset 1, through this kit's driver and
// the peer and through the SQLite ODBC driver on the same file, in one run. Prints rows/s,
// client and peer CPU per row and the ratios.
// Usage: kvn_getdata_bench [rows] [driver library or ""] [kit: leave the SQLite ODBC driver out]
// [runs: the comparison repeated, with the median of the ratios]
// KVN_BENCH_CACHE_SIZE sets the data source's cache_size, as for kvn_fetch_bench.
#include <sql.h>
#include <sqlext.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dm_bench_site.h"
#include "kvntest.h"

namespace {

using kvnbench::cpu_seconds;
using kvnbench::diag;

struct Result {
  double rows_per_s = 0;
  long rows = 0;
  double client_us = 0, peer_us = 0;  // CPU per row
};

// One read of the whole table, by SQLGetData or with bound columns (rowset 1).
bool read_all(const std::string& connect, bool get_data, const std::string& peer_pid, Result* out) {
  kvnbench::Odbc odbc;
  if (!odbc.connect(connect)) return false;
  SQLHSTMT st = nullptr;
  SQLAllocHandle(SQL_HANDLE_STMT, odbc.dbc, &st);
  SQLINTEGER i = 0;
  SQLBIGINT b = 0;
  double d = 0;
  SQLCHAR s[24];
  SQLLEN ind[4];
  const double cpu0 = cpu_seconds("self"), peer0 = peer_pid.empty() ? 0 : cpu_seconds(peer_pid);
  const auto t0 = std::chrono::steady_clock::now();
  if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT i, b, d, s FROM t", SQL_NTS))) {
    std::fprintf(stderr, "execute: %s\n", diag(SQL_HANDLE_STMT, st).c_str());
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return false;
  }
  if (!get_data) {
    SQLBindCol(st, 1, SQL_C_SLONG, &i, 0, &ind[0]);
    SQLBindCol(st, 2, SQL_C_SBIGINT, &b, 0, &ind[1]);
    SQLBindCol(st, 3, SQL_C_DOUBLE, &d, 0, &ind[2]);
    SQLBindCol(st, 4, SQL_C_CHAR, s, sizeof s, &ind[3]);
  }
  long rows = 0;
  long long check = 0;
  bool ok = true;
  SQLRETURN rc;
  while ((rc = SQLFetch(st)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    if (get_data) {
      ok &= SQL_SUCCEEDED(SQLGetData(st, 1, SQL_C_SLONG, &i, 0, &ind[0]));
      ok &= SQL_SUCCEEDED(SQLGetData(st, 2, SQL_C_SBIGINT, &b, 0, &ind[1]));
      ok &= SQL_SUCCEEDED(SQLGetData(st, 3, SQL_C_DOUBLE, &d, 0, &ind[2]));
      ok &= SQL_SUCCEEDED(SQLGetData(st, 4, SQL_C_CHAR, s, sizeof s, &ind[3]));
    }
    ++rows;
    check += i + (b != 0) + (d > 0) + s[0];
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (rc != SQL_NO_DATA) std::fprintf(stderr, "fetch: %s\n", diag(SQL_HANDLE_STMT, st).c_str());
  if (!ok) std::fprintf(stderr, "get data failed on %s\n", connect.c_str());
  out->rows = rows;
  out->rows_per_s = rows / secs;
  out->client_us = rows ? (cpu_seconds("self") - cpu0) * 1e6 / rows : 0;
  out->peer_us = rows && !peer_pid.empty() ? (cpu_seconds(peer_pid) - peer0) * 1e6 / rows : 0;
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return ok && check != 0 && rc == SQL_NO_DATA;
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const std::string driver = argc > 2 && *argv[2] ? argv[2] : KVN_DRIVER_LIB;
  const bool only_kit = argc > 3 && std::string(argv[3]) == "kit";
  const char* cache = getenv("KVN_BENCH_CACHE_SIZE");
  const std::string cache_line = cache && *cache ? std::string("cache_size=") + cache + "\n" : "";
  kvntest::InstallDir install;
  kvnbench::Site site("getdatabench");
  kvnbench::make_fetch_table(site.data_file, rows);
  kvnbench::Peer peer(site.dir);
  if (!peer.ok()) return 2;
  site.configure(driver, peer.port(), 0, cache_line);
  const std::string peer_pid = peer.pid();
  std::printf("%ld rows (int, bigint, double, varchar(20)), rowset 1, through unixODBC\n", rows);
  std::printf("%-34s %10s %9s %12s %10s\n", "", "rows/s", "rows", "client us/row", "peer us/row");
  // Runs above 1: the whole comparison again, and the median of the kit's ratios.
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
  std::vector<double> ratios;
  bool ok = true;
  for (int run = 0; run < runs; run++) {
    Result r[2][2];  // [kit, lite][get data, bound]
    for (int g = 0; g < 2; g++) {
      ok &= read_all(kvnbench::kKitConnect, g == 0, peer_pid, &r[0][g]);
      if (!only_kit) ok &= read_all(kvnbench::kLiteConnect, g == 0, "", &r[1][g]);
    }
    for (int w = 0; w < (only_kit ? 1 : 2); w++)
      for (int g = 0; g < 2; g++) {
        const std::string name =
            std::string(w == 0 ? "kit driver + peer" : "SQLite ODBC driver") + (g == 0 ? ", SQLGetData" : ", bound");
        std::printf("%-34s %10.0f %9ld %12.3f %10.3f\n", name.c_str(), r[w][g].rows_per_s, r[w][g].rows,
                    r[w][g].client_us, r[w][g].peer_us);
      }
    ratios.push_back(r[0][1].rows_per_s / r[0][0].rows_per_s);
    std::printf("SQLGetData against bound, kit: %.2fx the time\n", ratios.back());
    if (!only_kit)
      std::printf("SQLGetData, kit against the SQLite ODBC driver: %.2fx the rate\n",
                  r[0][0].rows_per_s / r[1][0].rows_per_s);
  }
  if (runs > 1)
    std::printf("over %d runs: SQLGetData against bound median %.2fx (%.2f-%.2fx)\n", runs, kvnbench::median(ratios),
                *std::min_element(ratios.begin(), ratios.end()), *std::max_element(ratios.begin(), ratios.end()));
  return ok ? 0 : 1;
}
