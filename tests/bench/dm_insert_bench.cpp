// Benchmark of an array insert (not a test; CTest does not run it): "INSERT INTO ins VALUES
// (?, ?, ?, ?)" prepared once and executed with SQL_ATTR_PARAMSET_SIZE 1000 (column-wise
// arrays of an integer, a varchar(40), an integer and a double), manual commit with one
// commit at the end, through unixODBC, this kit's driver and the server peer against the
// SQLite ODBC driver on the same file, alternating, in one run. Prints rows/s, CPU
// microseconds per row of this process and of the peer, the requests a 1000-row execution
// sends (counted in a logged calibration run) and their floor in raw 64-byte TCP round trips
// on loopback, measured in the same run.
// Usage: kvn_insert_bench [rows] [driver library or ""] [repetitions]
// (KVN_BENCH_PEER names another peer program, to compare two builds).
#include <sqlite3.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <string>
#include <vector>

#include "dm_bench_site.h"
#include "kvntest.h"

using namespace kvnbench;

namespace {

// Rows per SQLExecute: the paramset size, the length of every bound array, and the unit that run()
// and main() round the row count to.
constexpr int kBatch = 1000;

// Result of one run; every field stays zero and ok stays false when any step fails, so a failed
// run prints nothing and stops the repetitions.
struct Run {
  double rows_per_s = 0, client_cpu_us = 0, peer_cpu_us = 0, batch_us = 0;
  bool ok = false;
};

// Runs the statements in text on a fresh SQLite connection to the file and closes it again, so it
// holds no lock between calls; the 5-second busy timeout lets it wait out a lock held by the peer
// or the other driver instead of failing at once.
bool sql(const std::string& file, const std::string& text) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_busy_timeout(db, 5000);
  char* err = nullptr;
  const bool ok = sqlite3_exec(db, text.c_str(), nullptr, nullptr, &err) == SQLITE_OK;
  if (!ok) std::fprintf(stderr, "sqlite: %s\n", err);
  sqlite3_free(err);
  sqlite3_close(db);
  return ok;
}

// Counts the rows of ins straight through SQLite, outside ODBC, to check what a run's commit
// really left in the file; it returns -1 when the prepare or step fails.
long count_rows(const std::string& file) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  sqlite3_stmt* st = nullptr;
  long n = -1;
  if (sqlite3_prepare_v2(db, "SELECT count(*) FROM ins", -1, &st, nullptr) == SQLITE_OK &&
      sqlite3_step(st) == SQLITE_ROW)
    n = sqlite3_column_int64(st, 0);
  sqlite3_finalize(st);
  sqlite3_close(db);
  return n;
}

// Column-wise parameter arrays of one batch and the statement that sends them.
struct Inserts {
  // Statement handle owned by this object and freed by the destructor; prepare() must run before
  // batch().
  SQLHSTMT st = nullptr;
  std::vector<SQLINTEGER> id, qty;
  std::vector<SQLCHAR> name;
  std::vector<double> price;
  std::vector<SQLLEN> ind_id, ind_name, ind_qty, ind_price;
  // Filled by the driver through SQL_ATTR_PARAMS_PROCESSED_PTR with the number of parameter sets
  // the last execution handled.
  SQLULEN processed = 0;
  // Last id handed out; it keeps growing across batches, so ids stay distinct within one Inserts
  // object and restart at 1 in the next.
  int next = 0;

  bool prepare(SQLHDBC dbc) {
    id.resize(kBatch);
    qty.resize(kBatch);
    // Names sit 41 bytes apart (40 characters plus the terminator), matching the BufferLength of
    // 41 in the binding of column 2, which is the stride the driver uses to find each row's string
    // in column-wise binding.
    name.resize(kBatch * 41);
    price.resize(kBatch);
    ind_id.assign(kBatch, 0);
    ind_qty.assign(kBatch, 0);
    ind_price.assign(kBatch, 0);
    // Names are null-terminated (SQL_NTS); the other columns are fixed-size C types, so their
    // indicators only need to be non-negative.
    ind_name.assign(kBatch, SQL_NTS);
    // Turns autocommit off so the batches form one transaction that the caller ends with commit().
    SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    if (!SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)"INSERT INTO ins VALUES (?, ?, ?, ?)", SQL_NTS))) {
      std::fprintf(stderr, "prepare: %s\n", diag(SQL_HANDLE_STMT, st).c_str());
      return false;
    }
    SQLSetStmtAttr(st, SQL_ATTR_PARAM_BIND_TYPE, reinterpret_cast<SQLPOINTER>(SQL_PARAM_BIND_BY_COLUMN), 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kBatch)), 0);
    SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, id.data(), 0, ind_id.data());
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name.data(), 41, ind_name.data());
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, qty.data(), 0, ind_qty.data());
    SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, price.data(), 0, ind_price.data());
    return true;
  }
  bool batch() {
    for (int i = 0; i < kBatch; i++) {
      const int n = ++next;
      id[i] = n;
      qty[i] = n % 97;
      price[i] = n * 0.25;
      // Example: n = 1234 writes "part 1234" at offset i * 41; snprintf truncates to 40
      // characters, which the varchar(40) column accepts.
      std::snprintf(reinterpret_cast<char*>(&name[static_cast<size_t>(i) * 41]), 41, "part %d", n);
    }
    // A success code is not enough: the processed count must show that all 1000 parameter sets
    // ran.
    if (!SQL_SUCCEEDED(SQLExecute(st)) || processed != kBatch) {
      std::fprintf(stderr, "execute: %s\n", diag(SQL_HANDLE_STMT, st).c_str());
      return false;
    }
    return true;
  }
  ~Inserts() {
    if (st) SQLFreeHandle(SQL_HANDLE_STMT, st);
  }
};

bool commit(SQLHDBC dbc) { return SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)); }

// Empties the table, connects, prepares, times rows / kBatch executions one by one and then the
// single commit; the rate counts the commit but not the setup, and the CPU figures cover the same
// span.
Run run(const std::string& file, const char* connect, int rows, const std::string& peer_pid) {
  Run r;
  if (!sql(file, "DELETE FROM ins")) return r;
  Odbc o;
  if (!o.connect(connect)) return r;
  Inserts ins;
  if (!ins.prepare(o.dbc)) return r;
  // main() has already rounded rows to a multiple of kBatch, so no rows are lost here; for example
  // 2500 on the command line becomes 2000, or 2 batches.
  const int batches = rows / kBatch;
  std::vector<double> times;
  // The peer's CPU is read only when a pid is given; the SQLite ODBC driver runs in this process,
  // so its run passes an empty pid and reports peer CPU as 0.
  const double cpu0 = cpu_seconds("self"), peer0 = peer_pid.empty() ? 0 : cpu_seconds(peer_pid);
  const auto t0 = std::chrono::steady_clock::now();
  for (int b = 0; b < batches; b++) {
    auto b0 = std::chrono::steady_clock::now();
    if (!ins.batch()) return r;
    times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - b0).count());
  }
  if (!commit(o.dbc)) {
    std::fprintf(stderr, "commit: %s\n", diag(SQL_HANDLE_DBC, o.dbc).c_str());
    return r;
  }
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  const int done = batches * kBatch;
  r.rows_per_s = done / secs;
  r.batch_us = median(times);
  r.client_cpu_us = (cpu_seconds("self") - cpu0) * 1e6 / done;
  r.peer_cpu_us = peer_pid.empty() ? 0 : (cpu_seconds(peer_pid) - peer0) * 1e6 / done;
  // The run counts only if the file holds exactly the inserted rows after the commit, which
  // catches rows lost or left over from the DELETE.
  r.ok = count_rows(file) == done;
  if (!r.ok) std::fprintf(stderr, "%s: %ld rows in the table, %d inserted\n", connect, count_rows(file), done);
  return r;
}

}  // namespace

int main(int argc, char** argv) {
  // Row count, rounded down to whole batches and never less than one batch: "500" becomes 1000 and
  // "2500" becomes 2000.
  const int rows = argc > 1 ? std::max(kBatch, std::atoi(argv[1]) / kBatch * kBatch) : 100000;
  // An empty second argument keeps the built-in driver library, so repetitions can be given
  // without naming a driver.
  const std::string driver = argc > 2 && *argv[2] ? argv[2] : KVN_DRIVER_LIB;
  const int reps = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  kvntest::InstallDir install;
  Site site("insertbench");
  if (!sql(site.data_file, "CREATE TABLE ins (id INTEGER, name VARCHAR(40), qty INTEGER, price DOUBLE)")) return 2;

  // Requests of one 1000-row execution: sessions of 1 and 3 batches, each committed.
  Peer peer(site.dir);
  // A second peer that writes its requests to calibration.log, used only for counting requests;
  // the timed kit runs go through the first peer.
  Peer logged(site.dir, site.dir + "/calibration.log");
  site.configure(driver, peer.port(), logged.port());
  const double requests = requests_per_operation(
      logged, site.dir + "/calibration.log",
      [](SQLHDBC dbc, int n) {
        // Each calibration session builds its own Inserts, so its ids start again at 1.
        Inserts ins;
        if (!ins.prepare(dbc)) return false;
        for (int i = 0; i < n; i++)
          if (!ins.batch()) return false;
        return commit(dbc);
      },
      1, 3);
  // Exit code 2 marks a setup failure, 1 a failed or inconsistent run, and 0 success.
  if (!peer.ok() || requests <= 0) {
    std::fprintf(stderr, "the peer did not start, or the calibration failed\n");
    return 2;
  }

  std::printf("array insert, %d rows a run in executions of %d (SQL_ATTR_PARAMSET_SIZE), committed at the end\n", rows,
              kBatch);
  std::printf("requests per %d-row execution through the kit: %.2f\n", kBatch, requests);
  std::printf("%-22s %10s %14s %15s %13s\n", "", "rows/s", "execution us", "client CPU us/row", "peer CPU us/row");
  std::vector<double> kit_rate, lite_rate, kitcpu, peercpu, lite_cpu, ping50;
  bool ok = true;
  // The kit and the SQLite ODBC driver alternate on the same file within each repetition, so drift
  // in the machine affects both; the first failure ends the loop and skips the summary.
  for (int k = 0; k < reps && ok; k++) {
    const Run kit = run(site.data_file, kKitConnect, rows, peer.pid());
    const Run lite = run(site.data_file, kLiteConnect, rows, "");
    // The ping-pong is measured again in every repetition, so each floor uses a round trip from
    // the same moment as the runs it is compared with.
    const Percentiles ping = percentiles(ping_pong(5000));
    ok = kit.ok && lite.ok && ping.p50 > 0;
    if (!ok) break;
    std::printf("%-22s %10.0f %14.0f %15.2f %13.2f\n", ("kit driver + peer #" + std::to_string(k + 1)).c_str(),
                kit.rows_per_s, kit.batch_us, kit.client_cpu_us, kit.peer_cpu_us);
    std::printf("%-22s %10.0f %14.0f %15.2f %13s\n", "SQLite ODBC driver", lite.rows_per_s, lite.batch_us,
                lite.client_cpu_us, "-");
    std::printf("%-22s round trip p50 %.1f us: floor of an execution %.1f us\n", "raw TCP ping-pong", ping.p50,
                requests * ping.p50);
    kit_rate.push_back(kit.rows_per_s);
    lite_rate.push_back(lite.rows_per_s);
    kitcpu.push_back(kit.client_cpu_us);
    peercpu.push_back(kit.peer_cpu_us);
    lite_cpu.push_back(lite.client_cpu_us);
    ping50.push_back(ping.p50);
  }
  if (ok) {
    // For rates, higher is better, so the best repetition is the maximum.
    auto best = [](std::vector<double> v) { return *std::max_element(v.begin(), v.end()); };
    std::printf(
        "over %d runs, best / median rows/s: kit %.0f / %.0f, SQLite ODBC driver %.0f / %.0f; ratio of the "
        "medians %.2fx\n",
        reps, best(kit_rate), median(kit_rate), best(lite_rate), median(lite_rate),
        median(kit_rate) / median(lite_rate));
    std::printf("CPU per row (medians): kit client %.2f us, peer %.2f us; SQLite ODBC driver %.2f us\n", median(kitcpu),
                median(peercpu), median(lite_cpu));
  }
  return ok ? 0 : 1;
}
