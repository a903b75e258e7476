// Benchmark of lock waits (not a test; CTest does not run it): W writer threads, each on its
// own connection in manual commit, insert one row and commit, T times each, while R reader
// threads read the table in manual commit (committing only every tenth read), through
// unixODBC, this kit's driver and the server peer. Prints how the transactions ended
// (committed, HYT00 at the insert or at the commit, other states), the percentiles and the
// longest time of one transaction (insert + commit, failed ones included), and checks the
// file: every acknowledged row is there and no row is there that was not acknowledged.
// A writer whose insert or commit fails rolls back and goes on.
// Usage: kvn_writers_bench [writers] [transactions per writer] [readers] [driver library or ""]
// (KVN_BENCH_PEER names another peer program, to compare two builds).
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <utility>
#include <vector>

#include "dm_bench_site.h"
#include "kvntest.h"

using namespace kvnbench;

namespace {

using Clock = std::chrono::steady_clock;

std::string state_of(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {0}, text[256] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len))) return "?";
  return std::string(reinterpret_cast<char*>(state)) + "/" + std::to_string(native);
}

struct Tally {
  std::mutex m;
  std::vector<double> ms;               // each transaction, failed ones included
  std::map<std::string, int> outcomes;  // "committed", "insert HYT00/9216", ...
  std::set<std::pair<int, int>> acknowledged;
  void add(double t, const std::string& what, int writer, int n, bool ok) {
    std::lock_guard<std::mutex> g(m);
    ms.push_back(t);
    outcomes[what]++;
    if (ok) acknowledged.insert({writer, n});
  }
};

void writer(int w, int count, Tally& tally) {
  Odbc c;
  if (!c.connect(kKitConnect)) {
    tally.add(0, "connect failed", w, 0, false);
    return;
  }
  SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
  SQLHSTMT st = nullptr;
  SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &st);
  SQLINTEGER who = w, n = 0;
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &who, 0, nullptr);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, nullptr);
  SQLPrepare(st, (SQLCHAR*)"INSERT INTO w VALUES (?, ?)", SQL_NTS);
  for (int i = 0; i < count; i++) {
    n = i;
    const auto start = Clock::now();
    std::string what = "committed";
    bool ok = false;
    if (!SQL_SUCCEEDED(SQLExecute(st))) {
      what = "insert " + state_of(SQL_HANDLE_STMT, st);
    } else if (!SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT))) {
      what = "commit " + state_of(SQL_HANDLE_DBC, c.dbc);
    } else {
      ok = true;
    }
    if (!ok) SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_ROLLBACK);
    tally.add(std::chrono::duration<double, std::milli>(Clock::now() - start).count(), what, w, i, ok);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_ROLLBACK);
  SQLDisconnect(c.dbc);
}

void reader(const std::atomic<bool>& done, std::atomic<long>& reads, std::atomic<long>& failed) {
  Odbc c;
  if (!c.connect(kKitConnect)) return;
  SQLSetConnectAttr(c.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0);
  SQLHSTMT st = nullptr;
  SQLAllocHandle(SQL_HANDLE_STMT, c.dbc, &st);
  for (long k = 0; !done.load(); k++) {
    if (SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"SELECT count(*) FROM w", SQL_NTS)) && SQLFetch(st) == SQL_SUCCESS)
      reads++;
    else
      failed++;
    SQLCloseCursor(st);
    if (k % 10 == 9) SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_COMMIT);
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLEndTran(SQL_HANDLE_DBC, c.dbc, SQL_ROLLBACK);
  SQLDisconnect(c.dbc);
}

}  // namespace

int main(int argc, char** argv) {
  const int writers = argc > 1 ? std::max(1, std::atoi(argv[1])) : 8;
  const int count = argc > 2 ? std::max(1, std::atoi(argv[2])) : 200;
  const int readers = argc > 3 ? std::max(0, std::atoi(argv[3])) : 2;
  const std::string driver = argc > 4 && *argv[4] ? argv[4] : KVN_DRIVER_LIB;
  kvntest::InstallDir install;
  Site site("writersbench");
  {
    sqlite3* db = nullptr;
    sqlite3_open(site.data_file.c_str(), &db);
    sqlite3_exec(db, "CREATE TABLE w (writer INTEGER, n INTEGER)", nullptr, nullptr, nullptr);
    sqlite3_close(db);
  }
  Peer peer(site.dir);
  if (!peer.ok()) {
    std::fprintf(stderr, "the peer did not start\n");
    return 2;
  }
  site.configure(driver, peer.port(), peer.port());

  Tally tally;
  std::atomic<bool> done{false};
  std::atomic<long> reads{0}, read_failures{0};
  const auto start = Clock::now();
  std::vector<std::thread> rs, ws;
  for (int r = 0; r < readers; r++) rs.emplace_back(reader, std::cref(done), std::ref(reads), std::ref(read_failures));
  for (int w = 0; w < writers; w++) ws.emplace_back(writer, w, count, std::ref(tally));
  for (auto& t : ws) t.join();
  done = true;
  for (auto& t : rs) t.join();
  const double wall = std::chrono::duration<double>(Clock::now() - start).count();
  peer.stop();

  // What the file holds against what was acknowledged.
  std::set<std::pair<int, int>> in_file;
  {
    sqlite3* db = nullptr;
    sqlite3_open(site.data_file.c_str(), &db);
    sqlite3_stmt* q = nullptr;
    sqlite3_prepare_v2(db, "SELECT writer, n FROM w", -1, &q, nullptr);
    while (sqlite3_step(q) == SQLITE_ROW) in_file.insert({sqlite3_column_int(q, 0), sqlite3_column_int(q, 1)});
    sqlite3_finalize(q);
    sqlite3_close(db);
  }
  int lost = 0, unacknowledged = 0;
  for (const auto& a : tally.acknowledged) lost += in_file.count(a) == 0;
  for (const auto& f : in_file) unacknowledged += tally.acknowledged.count(f) == 0;

  std::printf("%d writers x %d transactions (insert + commit), %d readers in manual commit, %.1f s\n", writers, count,
              readers, wall);
  for (const auto& [what, n] : tally.outcomes) std::printf("  %-28s %6d\n", what.c_str(), n);
  const Percentiles p = percentiles(tally.ms);
  const double longest = tally.ms.empty() ? 0 : *std::max_element(tally.ms.begin(), tally.ms.end());
  std::printf("  transaction ms: p50 %.1f  p90 %.1f  p99 %.1f  max %.1f\n", p.p50, p.p90, p.p99, longest);
  std::printf("  reads %ld, failed reads %ld\n", reads.load(), read_failures.load());
  std::printf("  acknowledged rows missing from the file: %d; rows in the file never acknowledged: %d\n", lost,
              unacknowledged);
  return lost == 0 && unacknowledged == 0 ? 0 : 1;
}
