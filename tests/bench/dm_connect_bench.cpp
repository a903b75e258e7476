// Benchmark of connect + disconnect (not a test; CTest does not run it): SQLDriverConnect and
// SQLDisconnect on one environment through unixODBC, with this kit's driver and the server
// peer and with the SQLite ODBC driver on the same file, alternating, in one run. Prints
// milliseconds per cycle (p50/p90/p99), CPU microseconds per cycle of this process and of the
// peer, the requests a session sends (login included, counted in a logged calibration run)
// and the floor: a raw loopback TCP connect with a 64-byte greeting, that many 64-byte round
// trips and a close, measured in the same run.
// With a number of commits, the kit's connects are measured again after that many small
// commits through the kit (an aged file), with the size of the file's -wal before and after.
// Usage: kvn_connect_bench [cycles] [driver library or ""] [repetitions] [commits]
// (KVN_BENCH_PEER names another peer program, to compare two builds).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cmath>
#include <cstdio>
#include <cstdlib>
#include <string>
#include <vector>

#include "dm_bench_site.h"
#include "kvntest.h"

using namespace kvnbench;

namespace {

struct Run {
  Percentiles ms;
  double client_cpu_us = 0, peer_cpu_us = 0;
  bool ok = false;
};

bool cycle(SQLHENV env, const char* text) {
  SQLHDBC dbc = nullptr;
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  bool ok =
      SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
  if (!ok) std::fprintf(stderr, "connect %s: %s\n", text, diag(SQL_HANDLE_DBC, dbc).c_str());
  ok = ok && SQL_SUCCEEDED(SQLDisconnect(dbc));
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  return ok;
}

Run run(const char* text, int count, const std::string& peer_pid) {
  Run r;
  SQLHENV env = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  bool ok = true;
  for (int i = 0; i < count / 10 && ok; i++) ok = cycle(env, text);
  std::vector<double> times;
  const double cpu0 = cpu_seconds("self"), peer0 = peer_pid.empty() ? 0 : cpu_seconds(peer_pid);
  for (int i = 0; i < count && ok; i++) {
    auto t0 = std::chrono::steady_clock::now();
    ok = cycle(env, text);
    times.push_back(std::chrono::duration<double, std::milli>(std::chrono::steady_clock::now() - t0).count());
  }
  r.client_cpu_us = (cpu_seconds("self") - cpu0) * 1e6 / count;
  r.peer_cpu_us = peer_pid.empty() ? 0 : (cpu_seconds(peer_pid) - peer0) * 1e6 / count;
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  r.ms = percentiles(times);
  r.ok = ok;
  return r;
}

// Small commits through the kit on one connection, autocommit.
bool commit_many(int commits) {
  SQLHENV env = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLHDBC dbc = nullptr;
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  bool ok = SQL_SUCCEEDED(
      SQLDriverConnect(dbc, nullptr, (SQLCHAR*)kKitConnect, SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
  SQLHSTMT st = nullptr;
  if (ok) SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  for (int i = 0; i < commits && ok; i++) {
    ok = SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"INSERT INTO t (name) VALUES ('a small row')", SQL_NTS));
    if (!ok) std::fprintf(stderr, "commit %d: %s\n", i, diag(SQL_HANDLE_STMT, st).c_str());
  }
  if (st != nullptr) SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return ok;
}

long file_size(const std::string& path) {
  FILE* f = std::fopen(path.c_str(), "rb");
  if (f == nullptr) return 0;
  std::fseek(f, 0, SEEK_END);
  const long n = std::ftell(f);
  std::fclose(f);
  return n;
}

}  // namespace

int main(int argc, char** argv) {
  const int count = argc > 1 ? std::max(10, std::atoi(argv[1])) : 500;
  const std::string driver = argc > 2 && *argv[2] ? argv[2] : KVN_DRIVER_LIB;
  const int reps = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const int commits = argc > 4 ? std::max(0, std::atoi(argv[4])) : 0;
  kvntest::InstallDir install;
  Site site("connectbench");
  {
    sqlite3* db = nullptr;
    sqlite3_open(site.data_file.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(40))", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  // Requests of a whole session: one session with nothing in it, counted in the log.
  Peer peer(site.dir);
  const std::string log = site.dir + "/calibration.log";
  Peer logged(site.dir, log);
  site.configure(driver, peer.port(), logged.port());
  double requests = -1;
  if (logged.ok()) {
    SQLHENV env = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    const bool ok = cycle(env, kCalibrationConnect);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    logged.stop();
    std::vector<int> counts = requests_per_session(log);
    if (ok && counts.size() == 1) requests = counts[0];
  }
  if (!peer.ok() || requests <= 0) {
    std::fprintf(stderr, "the peer did not start, or the calibration failed\n");
    return 2;
  }
  const int round_trips = static_cast<int>(std::lround(requests));

  std::printf("connect + disconnect (SQLDriverConnect, SQLDisconnect), %d cycles a run\n", count);
  std::printf("requests per session through the kit (login included): %d\n", round_trips);
  std::printf("%-22s %8s %8s %8s %14s %12s\n", "", "p50 ms", "p90 ms", "p99 ms", "client CPU us", "peer CPU us");
  std::vector<double> kit50, lite50, floor50, kitcpu, peercpu;
  bool ok = true;
  for (int k = 0; k < reps && ok; k++) {
    const Run kit = run(kKitConnect, count, peer.pid());
    const Run lite = run(kLiteConnect, count, "");
    const Percentiles raw = percentiles(raw_connects(count, round_trips));
    ok = kit.ok && lite.ok && raw.p50 > 0;
    if (!ok) break;
    std::printf("%-22s %8.3f %8.3f %8.3f %14.0f %12.0f\n", ("kit driver + peer #" + std::to_string(k + 1)).c_str(),
                kit.ms.p50, kit.ms.p90, kit.ms.p99, kit.client_cpu_us, kit.peer_cpu_us);
    std::printf("%-22s %8.3f %8.3f %8.3f %14.0f %12s\n", "SQLite ODBC driver", lite.ms.p50, lite.ms.p90, lite.ms.p99,
                lite.client_cpu_us, "-");
    std::printf("%-22s %8.3f %8.3f %8.3f   (TCP connect, greeting, %d round trips, close)\n", "raw TCP floor",
                raw.p50 / 1000, raw.p90 / 1000, raw.p99 / 1000, round_trips);
    kit50.push_back(kit.ms.p50);
    lite50.push_back(lite.ms.p50);
    floor50.push_back(raw.p50 / 1000);
    kitcpu.push_back(kit.client_cpu_us);
    peercpu.push_back(kit.peer_cpu_us);
  }
  if (ok) {
    auto best = [](std::vector<double> v) { return *std::min_element(v.begin(), v.end()); };
    std::printf(
        "over %d runs, best / median of the p50s: kit %.3f / %.3f ms, SQLite ODBC driver %.3f / %.3f ms, "
        "raw floor %.3f / %.3f ms\n",
        reps, best(kit50), median(kit50), best(lite50), median(lite50), best(floor50), median(floor50));
    std::printf("CPU per cycle (medians): client %.0f us, peer %.0f us\n", median(kitcpu), median(peercpu));
  }
  if (ok && commits > 0) {
    // The same file aged: the kit alone (the SQLite ODBC driver's close would empty the log).
    const std::string wal = site.data_file + "-wal";
    ok = commit_many(commits);
    std::printf("after %d commits: -wal %ld bytes\n", commits, file_size(wal));
    std::vector<double> aged50, agedcpu;
    for (int k = 0; k < reps && ok; k++) {
      const Run kit = run(kKitConnect, count, peer.pid());
      ok = kit.ok;
      if (!ok) break;
      std::printf("%-22s %8.3f %8.3f %8.3f %14.0f %12.0f\n", ("aged file #" + std::to_string(k + 1)).c_str(),
                  kit.ms.p50, kit.ms.p90, kit.ms.p99, kit.client_cpu_us, kit.peer_cpu_us);
      aged50.push_back(kit.ms.p50);
      agedcpu.push_back(kit.peer_cpu_us);
    }
    if (ok)
      std::printf("aged file: median p50 %.3f ms, median peer CPU %.0f us; -wal %ld bytes at the end\n", median(aged50),
                  median(agedcpu), file_size(wal));
  }
  return ok ? 0 : 1;
}
