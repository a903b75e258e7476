// Benchmark of a prepared primary-key lookup (not a test; CTest does not run it): SQLExecute
// + SQLFetch + SQLCloseCursor of "SELECT name, qty, price FROM t WHERE id = ?" on a table of
// 100,000 rows, through unixODBC, this kit's driver and the server peer against the SQLite
// ODBC driver on the same file, alternating, in one run. Prints microseconds per lookup
// (p50/p90/p99), CPU microseconds per lookup of this process and of the peer, the requests a
// lookup sends (counted in a logged calibration run) and the floor: that many round trips of
// a raw 64-byte TCP ping-pong on loopback, measured in the same run.
// Usage: kvn_lookup_bench [lookups] [driver library or ""] [repetitions]
// (KVN_BENCH_PEER names another peer program, to compare two builds).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dm_bench_site.h"
#include "kvntest.h"

using namespace kvnbench;

namespace {

constexpr int kRows = 100000;

struct Run {
  Percentiles us;
  double client_cpu_us = 0, peer_cpu_us = 0;
  bool ok = false;
};

void make_table(const std::string& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  const std::string sql =
      "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER, price DOUBLE);"
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " +
      std::to_string(kRows) + ") INSERT INTO t SELECT n, 'part ' || n, n % 97, n * 0.25 FROM c;";
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) std::fprintf(stderr, "sqlite: %s\n", err);
  sqlite3_close(db);
}

// The lookups on one connection; with a peer pid, its CPU too.
struct Lookups {
  SQLHSTMT st = nullptr;
  SQLINTEGER id = 0, qty = 0;
  SQLCHAR name[48] = {};
  double price = 0;
  SQLLEN ind[4] = {};
  unsigned seed = 12345;

  bool prepare(SQLHDBC dbc) {
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    if (!SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)"SELECT name, qty, price FROM t WHERE id = ?", SQL_NTS))) {
      std::fprintf(stderr, "prepare: %s\n", diag(SQL_HANDLE_STMT, st).c_str());
      return false;
    }
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &ind[0]);
    SQLBindCol(st, 1, SQL_C_CHAR, name, sizeof name, &ind[1]);
    SQLBindCol(st, 2, SQL_C_SLONG, &qty, 0, &ind[2]);
    SQLBindCol(st, 3, SQL_C_DOUBLE, &price, 0, &ind[3]);
    return true;
  }
  bool one() {
    seed = seed * 1103515245u + 12345u;
    id = static_cast<SQLINTEGER>((seed >> 8) % kRows) + 1;
    if (!SQL_SUCCEEDED(SQLExecute(st))) {
      std::fprintf(stderr, "execute: %s\n", diag(SQL_HANDLE_STMT, st).c_str());
      return false;
    }
    if (!SQL_SUCCEEDED(SQLFetch(st)) || qty != id % 97) {
      std::fprintf(stderr, "fetch: %s\n", diag(SQL_HANDLE_STMT, st).c_str());
      return false;
    }
    return SQL_SUCCEEDED(SQLCloseCursor(st));
  }
  ~Lookups() {
    if (st) SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
};

Run run(const char* connect, int count, const std::string& peer_pid) {
  Run r;
  Odbc o;
  if (!o.connect(connect)) return r;
  Lookups l;
  if (!l.prepare(o.dbc)) return r;
  for (int i = 0; i < count / 10; i++)
    if (!l.one()) return r;
  std::vector<double> times;
  times.reserve(static_cast<size_t>(count));
  const double cpu0 = cpu_seconds("self"), peer0 = peer_pid.empty() ? 0 : cpu_seconds(peer_pid);
  for (int i = 0; i < count; i++) {
    auto t0 = std::chrono::steady_clock::now();
    if (!l.one()) return r;
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  r.client_cpu_us = (cpu_seconds("self") - cpu0) * 1e6 / count;
  r.peer_cpu_us = peer_pid.empty() ? 0 : (cpu_seconds(peer_pid) - peer0) * 1e6 / count;
  r.us = percentiles(times);
  r.ok = true;
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(100, std::atoi(argv[1])) : 20000;
  const std::string driver = argc > 2 && *argv[2] ? argv[2] : KVN_DRIVER_LIB;
  const int reps = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  kvntest::InstallDir install;
  Site site("lookupbench");
  make_table(site.data_file);

  Peer peer(site.dir);
  Peer logged(site.dir, site.dir + "/calibration.log");
  site.configure(driver, peer.port(), logged.port());
  const double requests = requests_per_operation(
      logged, site.dir + "/calibration.log",
      [](SQLHDBC dbc, int n) {
        Lookups l;
        if (!l.prepare(dbc)) return false;
        for (int i = 0; i < n; i++)
          if (!l.one()) return false;
        return true;
      },
      10, 110);
  if (!peer.ok() || requests <= 0) {
    std::fprintf(stderr, "the peer did not start, or the calibration failed\n");
    return 2;
  }

  std::printf("prepared primary-key lookup (SQLExecute + SQLFetch + SQLCloseCursor) on %d rows, %d lookups a run\n",
              kRows, count);
  std::printf("requests per lookup through the kit: %.2f\n", requests);
  std::printf("%-22s %8s %8s %8s %12s %10s\n", "", "p50 us", "p90 us", "p99 us", "client CPU us", "peer CPU us");
  std::vector<double> kit50, lite50, ping50, kitcpu, peercpu, ratio;
  bool ok = true;
  for (int k = 0; k < reps && ok; k++) {
    const Run kit = run(kKitConnect, count, peer.pid());
    const Run lite = run(kLiteConnect, count, "");
    const Percentiles ping = percentiles(ping_pong(count));
    ok = kit.ok && lite.ok && ping.p50 > 0;
    if (!ok) break;
    const double floor = requests * ping.p50;
    std::printf("%-22s %8.1f %8.1f %8.1f %12.1f %10.1f\n", ("kit driver + peer #" + std::to_string(k + 1)).c_str(),
                kit.us.p50, kit.us.p90, kit.us.p99, kit.client_cpu_us, kit.peer_cpu_us);
    std::printf("%-22s %8.1f %8.1f %8.1f %12.1f %10s\n", "SQLite ODBC driver", lite.us.p50, lite.us.p90, lite.us.p99,
                lite.client_cpu_us, "-");
    std::printf("%-22s %8.1f %8.1f %8.1f   floor %.1f us = %.2f x 64-byte ping-pong; kit / floor %.2fx\n",
                "raw TCP ping-pong", ping.p50, ping.p90, ping.p99, floor, requests, kit.us.p50 / floor);
    kit50.push_back(kit.us.p50);
    lite50.push_back(lite.us.p50);
    ping50.push_back(ping.p50);
    kitcpu.push_back(kit.client_cpu_us);
    peercpu.push_back(kit.peer_cpu_us);
    ratio.push_back(kit.us.p50 / floor);
  }
  if (ok) {
    auto best = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
    std::printf(
        "over %d runs, best / median of the p50s: kit %.1f / %.1f us, SQLite ODBC driver %.1f / %.1f us, "
        "ping-pong %.1f / %.1f us\n",
        reps, best(kit50), median(kit50), best(lite50), median(lite50), best(ping50), median(ping50));
    std::printf(
        "kit / floor (same run): best %.2fx, median %.2fx (goal: within 1.3x); CPU per lookup: client %.1f us, "
        "peer %.1f us (medians)\n",
        best(ratio), median(ratio), median(kitcpu), median(peercpu));
  }
  return ok ? 0 : 1;
}
