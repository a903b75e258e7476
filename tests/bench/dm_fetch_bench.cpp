// Benchmark of reading a large result (not a test; CTest does not run it): a table of
// 1,000,000 rows (int, bigint, double, varchar(20)) fetched through unixODBC with bound
// columns at rowset 1 and rowset 100, through this kit's driver and the server peer and
// through the SQLite ODBC driver on the same SQLite file, in one run. Prints rows/s of each,
// the ratios, and the peak resident size of this process and of the peer for each read.
// Usage: kvn_fetch_bench [rows] [driver library or ""] [kit: leave the SQLite ODBC driver out |
// sweep: the kit alone at cache_size 64 KiB to 1 MiB, each against the default] [runs]
// With runs above 1 every figure is measured that many times, interleaved, and the medians of
// the ratios are printed (a single read of 200,000 rows lasts a tenth of a second: one run
// says little).
// with KVN_BENCH_CACHE_SIZE=N setting the data source's cache_size and KVN_BENCH_PEER naming
// another peer program (to compare two builds of it).
#include <sql.h>
#include <sqlext.h>
#include <sqlite3.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <string>
#include <vector>

#include "dm_bench_site.h"
#include "kvntest.h"

namespace {

using kvnbench::cpu_seconds;
using kvnbench::diag;

// Peak resident size in KiB of a process ("self" or a pid), from /proc.
long peak_kib(const std::string& pid) {
  std::ifstream f("/proc/" + pid + "/status");
  std::string line;
  while (std::getline(f, line))
    if (line.rfind("VmHWM:", 0) == 0) return std::strtol(line.c_str() + 6, nullptr, 10);
  return -1;
}

// Starts counting the peak anew (Linux: 5 to clear_refs resets VmHWM).
void reset_peak(const std::string& pid) {
  std::ofstream f("/proc/" + pid + "/clear_refs");
  f << "5";
}

struct Result {
  double rows_per_s = 0;
  long rows = 0;
  long client_kib = 0, peer_kib = -1;
  double client_cpu = 0, peer_cpu = 0, wall = 0;
};

// One read of the whole table through a data source at a rowset size.
bool read_all(const std::string& connect, int rowset, const std::string& peer_pid, Result* out) {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT st = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (!SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)connect.c_str(), SQL_NTS, nullptr, 0, nullptr,
                                      SQL_DRIVER_NOPROMPT))) {
    std::fprintf(stderr, "connect %s: %s\n", connect.c_str(), diag(SQL_HANDLE_DBC, dbc).c_str());
    return false;
  }
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  std::vector<SQLINTEGER> i(rowset);
  std::vector<SQLBIGINT> b(rowset);
  std::vector<double> d(rowset);
  std::vector<SQLCHAR> s(static_cast<size_t>(rowset) * 24);
  std::vector<SQLLEN> ind(static_cast<size_t>(rowset) * 4);
  SQLULEN fetched = 0;
  SQLSetStmtAttr(st, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(intptr_t)rowset, 0);
  SQLSetStmtAttr(st, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  reset_peak("self");
  if (!peer_pid.empty()) reset_peak(peer_pid);
  const double cpu0 = cpu_seconds("self"), peer0 = peer_pid.empty() ? 0 : cpu_seconds(peer_pid);
  const auto t0 = std::chrono::steady_clock::now();
  if (!SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT i, b, d, s FROM t", SQL_NTS))) {
    std::fprintf(stderr, "execute: %s\n", diag(SQL_HANDLE_STMT, st).c_str());
    return false;
  }
  SQLBindCol(st, 1, SQL_C_SLONG, i.data(), 0, &ind[0]);
  SQLBindCol(st, 2, SQL_C_SBIGINT, b.data(), 0, &ind[rowset]);
  SQLBindCol(st, 3, SQL_C_DOUBLE, d.data(), 0, &ind[2 * rowset]);
  SQLBindCol(st, 4, SQL_C_CHAR, s.data(), 24, &ind[3 * rowset]);
  long rows = 0;
  long long check = 0;
  SQLRETURN rc;
  while ((rc = SQLFetch(st)) == SQL_SUCCESS || rc == SQL_SUCCESS_WITH_INFO) {
    rows += static_cast<long>(fetched);
    check += i[0];
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  if (rc != SQL_NO_DATA) std::fprintf(stderr, "fetch: %s\n", diag(SQL_HANDLE_STMT, st).c_str());
  out->rows = rows;
  out->rows_per_s = rows / secs;
  out->wall = secs;
  out->client_cpu = cpu_seconds("self") - cpu0;
  out->peer_cpu = peer_pid.empty() ? 0 : cpu_seconds(peer_pid) - peer0;
  out->client_kib = peak_kib("self");
  out->peer_kib = peer_pid.empty() ? -1 : peak_kib(peer_pid);
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return check != 0 && rc == SQL_NO_DATA;
}

// Cache sizes of the sweep, the default first.
constexpr long kSweep[] = {65536, 131072, 262144, 524288, 1048576};
constexpr int kSweepSizes = static_cast<int>(sizeof kSweep / sizeof kSweep[0]);

double low(const std::vector<double>& v) { return *std::min_element(v.begin(), v.end()); }
double high(const std::vector<double>& v) { return *std::max_element(v.begin(), v.end()); }

// Each cache size at rowsets 1 and 100, kit only, against the default read in the same
// round. The sizes take turns in a rotated order each round, so that a slower stretch of
// the machine does not fall on one size every time.
bool sweep(const std::string& peer_pid, int runs) {
  std::printf("%-30s %10s %8s %17s %8s %9s\n", "cache_size (median of runs)", "rows/s", "vs 64K", "vs 64K low-high",
              "peer s", "peer KiB");
  bool ok = true;
  for (int rowset : {1, 100}) {
    std::vector<double> rate[kSweepSizes], ratio[kSweepSizes], peer_cpu[kSweepSizes];
    long peer_kib[kSweepSizes] = {};
    for (int run = 0; run < runs; run++) {
      double got[kSweepSizes] = {};
      for (int k = 0; k < kSweepSizes; k++) {
        const int at = (k + run) % kSweepSizes;
        Result r;
        ok &= read_all(std::string(kvnbench::kKitConnect) + ";cache_size=" + std::to_string(kSweep[at]), rowset,
                       peer_pid, &r);
        got[at] = r.rows_per_s;
        rate[at].push_back(r.rows_per_s);
        peer_cpu[at].push_back(r.peer_cpu);
        peer_kib[at] = std::max(peer_kib[at], r.peer_kib);
      }
      for (int at = 0; at < kSweepSizes; at++) ratio[at].push_back(got[at] / got[0]);
    }
    for (int at = 0; at < kSweepSizes; at++) {
      const std::string name = std::to_string(kSweep[at] / 1024) + " KiB, rowset " + std::to_string(rowset);
      char spread[40];
      std::snprintf(spread, sizeof spread, "%.2f-%.2fx", low(ratio[at]), high(ratio[at]));
      std::printf("%-30s %10.0f %7.2fx %17s %8.2f %9ld\n", name.c_str(), kvnbench::median(rate[at]),
                  kvnbench::median(ratio[at]), spread, kvnbench::median(peer_cpu[at]), peer_kib[at]);
    }
  }
  return ok;
}

}  // namespace

int main(int argc, char** argv) {
  const long rows = argc > 1 ? std::atol(argv[1]) : 1000000;
  const std::string driver = argc > 2 && *argv[2] ? argv[2] : KVN_DRIVER_LIB;
  const std::string mode = argc > 3 ? argv[3] : "";
  const bool only_kit = mode == "kit";  // for profiling the kit alone
  // KVN_BENCH_CACHE_SIZE: the data source's cache_size (bytes a fetch batch holds).
  const char* cache = getenv("KVN_BENCH_CACHE_SIZE");
  const std::string cache_line = cache && *cache ? std::string("cache_size=") + cache + "\n" : "";
  kvntest::InstallDir install;
  kvnbench::Site site("fetchbench");
  kvnbench::make_fetch_table(site.data_file, rows);
  // The peer (KVN_BENCH_PEER or this build's), without a frame log.
  kvnbench::Peer peer(site.dir);
  if (!peer.ok()) return 2;
  site.configure(driver, peer.port(), 0, cache_line);
  const std::string peer_pid = peer.pid();
  const int runs = argc > 4 ? std::max(1, std::atoi(argv[4])) : 1;
  std::printf("%ld rows (int, bigint, double, varchar(20)), bound columns, through unixODBC\n", rows);
  if (mode == "sweep") return sweep(peer_pid, runs > 1 ? runs : 3) ? 0 : 1;
  std::printf("%-30s %10s %9s %11s %9s %7s %9s %8s\n", "", "rows/s", "rows", "client KiB", "peer KiB", "wall s",
              "client s", "peer s");
  const int rowsets[2] = {1, 100};
  std::vector<double> to_raw[2], to_lite[2];
  bool ok = true;
  for (int run = 0; run < runs; run++) {
    Result r[2][2];
    for (int k = 0; k < 2; k++) {
      ok &= read_all("DSN=kvn;UID=alice;PWD=pw1", rowsets[k], peer_pid, &r[0][k]);
      if (!only_kit) ok &= read_all("DSN=lite", rowsets[k], "", &r[1][k]);
      for (int w = 0; w < (only_kit ? 1 : 2); w++) {
        const std::string name =
            std::string(w == 0 ? "kit driver + peer" : "SQLite ODBC driver") + ", rowset " + std::to_string(rowsets[k]);
        std::printf("%-30s %10.0f %9ld %11ld %9ld %7.2f %9.2f %8.2f\n", name.c_str(), r[w][k].rows_per_s, r[w][k].rows,
                    r[w][k].client_kib, r[w][k].peer_kib, r[w][k].wall, r[w][k].client_cpu, r[w][k].peer_cpu);
      }
    }
    // The floor: SQLite stepping the same query in this process, in the same run.
    const double raw = kvnbench::raw_step_rate(site.data_file);
    std::printf("%-30s %10.0f\n", "raw SQLite stepping", raw);
    for (int k = 0; k < 2; k++) {
      to_raw[k].push_back(r[0][k].rows_per_s / raw);
      if (only_kit) {
        std::printf("ratio at rowset %d: %.2fx raw stepping\n", rowsets[k], to_raw[k].back());
        continue;
      }
      to_lite[k].push_back(r[0][k].rows_per_s / r[1][k].rows_per_s);
      std::printf("ratio at rowset %d: %.2fx the SQLite ODBC driver, %.2fx raw stepping\n", rowsets[k],
                  to_lite[k].back(), to_raw[k].back());
    }
  }
  if (runs > 1)
    for (int k = 0; k < 2; k++) {
      char lite[64] = "";
      if (!only_kit)
        std::snprintf(lite, sizeof lite, ", the SQLite ODBC driver median %.2fx", kvnbench::median(to_lite[k]));
      std::printf("over %d runs at rowset %d: raw stepping median %.2fx (%.2f-%.2fx)%s\n", runs, rowsets[k],
                  kvnbench::median(to_raw[k]), low(to_raw[k]), high(to_raw[k]), lite);
    }
  return ok ? 0 : 1;
}
