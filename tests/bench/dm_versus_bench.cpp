// Benchmark against another server and its ODBC driver (not a test; CTest does not run it):
// the same three operations through unixODBC with this kit's driver and the peer, and with
// the connection string in KVN_BENCH_OTHER (scripts/bench-pg sets one for a private
// PostgreSQL cluster and its driver), alternating each repetition, in one run:
//   array insert   INSERT INTO ins VALUES (?, ?, ?, ?), SQL_ATTR_PARAMSET_SIZE 1000, column
//                  arrays of an integer, a varchar(40), an integer and a double, one commit
//   typed insert   INSERT INTO typed VALUES (?, ?, ?, ?), the same arrays of an integer, a
//                  DECIMAL(38,2) from its text, a DATE and a VARCHAR(40)
//   lookup         SQLExecute + SQLFetch + SQLCloseCursor of SELECT name, qty, price FROM t
//                  WHERE id = ? on 100,000 rows, p50 and p99
// Prints each figure per repetition, the medians and the kit / other ratios.
// Usage: kvn_versus_bench [rows] [lookups] [repetitions]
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

constexpr int kBatch = 1000;
constexpr int kTableRows = 100000;

// Runs one statement on a throwaway statement handle. SQL_NO_DATA also counts as success, which
// ODBC returns for a searched DELETE that matched no rows, as on an empty table. With quiet set, a
// failure is not printed.
bool direct(SQLHDBC dbc, const std::string& text, bool quiet = false) {
  SQLHSTMT st = nullptr;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  const SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)text.c_str(), SQL_NTS);
  const bool ok = SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA;
  if (!ok && !quiet) std::fprintf(stderr, "%s: %s\n", text.c_str(), diag(SQL_HANDLE_STMT, st).c_str());
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return ok;
}

bool commit(SQLHDBC dbc) { return SQL_SUCCEEDED(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT)); }

// The tables, made through the connection itself (each server's own types).
bool make_tables(SQLHDBC dbc) {
  // Each table is dropped first, and the failure when it does not exist yet is ignored, so every
  // start sees empty tables with the types below.
  for (const char* t : {"ins", "typed", "t"}) direct(dbc, std::string("DROP TABLE ") + t, true);
  return direct(dbc, "CREATE TABLE ins (id INTEGER, name VARCHAR(40), qty INTEGER, price DOUBLE PRECISION)") &&
         direct(dbc, "CREATE TABLE typed (id INTEGER, amount DECIMAL(38,2), day DATE, note VARCHAR(40))") &&
         direct(dbc, "CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(40), qty INTEGER, price DOUBLE PRECISION)");
}

// Rows 1..kTableRows of t, inserted as arrays.
bool fill_lookup_table(SQLHDBC dbc) {
  // The 100,000 rows go in as one transaction, committed at the end; autocommit is turned back on
  // afterwards because the same connection is closed right after.
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  SQLHSTMT st = nullptr;
  SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
  std::vector<SQLINTEGER> id(kBatch), qty(kBatch);
  std::vector<double> price(kBatch);
  std::vector<SQLCHAR> name(kBatch * 41);
  std::vector<SQLLEN> nts(kBatch, SQL_NTS);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kBatch)), 0);
  // Fixed-size integers and doubles need no indicator arrays; only the null-terminated names do.
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, id.data(), 0, nullptr);
  SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name.data(), 41, nts.data());
  SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, qty.data(), 0, nullptr);
  SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, price.data(), 0, nullptr);
  bool ok = SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)"INSERT INTO t VALUES (?, ?, ?, ?)", SQL_NTS));
  for (int b = 0; ok && b < kTableRows / kBatch; b++) {
    for (int i = 0; i < kBatch; i++) {
      // Batch b, row i gets n = b * 1000 + i + 1, so the table holds ids 1 to 100,000 with qty = n
      // % 97, the value lookups() checks against.
      const int n = b * kBatch + i + 1;
      id[i] = n;
      qty[i] = n % 97;
      price[i] = n * 0.25;
      std::snprintf(reinterpret_cast<char*>(&name[static_cast<size_t>(i) * 41]), 41, "part %d", n);
    }
    ok = SQL_SUCCEEDED(SQLExecute(st));
  }
  if (!ok) std::fprintf(stderr, "fill: %s\n", diag(SQL_HANDLE_STMT, st).c_str());
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  ok = ok && commit(dbc);
  SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_ON), 0);
  return ok;
}

// Rows per second of `rows` rows inserted in arrays of kBatch, manual commit, one commit.
double array_insert(const char* connect, int rows, bool typed) {
  Odbc o;
  if (!o.connect(connect)) return 0;
  // The DELETE runs while autocommit is still on, so it is committed before the timed inserts and
  // cannot join their transaction.
  direct(o.dbc, typed ? "DELETE FROM typed" : "DELETE FROM ins");
  SQLSetConnectAttr(o.dbc, SQL_ATTR_AUTOCOMMIT, reinterpret_cast<SQLPOINTER>(SQL_AUTOCOMMIT_OFF), 0);
  SQLHSTMT st = nullptr;
  SQLAllocHandle(SQL_HANDLE_STMT, o.dbc, &st);
  std::vector<SQLINTEGER> id(kBatch), qty(kBatch);
  std::vector<double> price(kBatch);
  // The amount strings are laid out at a stride of 48 bytes, matching BufferLength 48 in the typed
  // binding of column 2.
  std::vector<SQLCHAR> name(kBatch * 41), amount(kBatch * 48);
  std::vector<SQL_DATE_STRUCT> day(kBatch);
  // Two separate SQL_NTS arrays, because in the typed layout both the amount and the note are
  // strings with their own indicators.
  std::vector<SQLLEN> nts(kBatch, SQL_NTS), nts2(kBatch, SQL_NTS);
  SQLULEN processed = 0;
  SQLSetStmtAttr(st, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(kBatch)), 0);
  SQLSetStmtAttr(st, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0);
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, id.data(), 0, nullptr);
  if (typed) {
    // The decimal goes over as text with precision 38 and scale 2, so each driver has to parse it
    // into its own DECIMAL(38,2).
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_DECIMAL, 38, 2, amount.data(), 48, nts.data());
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_TYPE_DATE, 10, 0, day.data(), 0, nullptr);
    SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name.data(), 41, nts2.data());
  } else {
    SQLBindParameter(st, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name.data(), 41, nts.data());
    SQLBindParameter(st, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, qty.data(), 0, nullptr);
    SQLBindParameter(st, 4, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, price.data(), 0, nullptr);
  }
  const char* text = typed ? "INSERT INTO typed VALUES (?, ?, ?, ?)" : "INSERT INTO ins VALUES (?, ?, ?, ?)";
  if (!SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)text, SQL_NTS))) {
    std::fprintf(stderr, "prepare: %s\n", diag(SQL_HANDLE_STMT, st).c_str());
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return 0;
  }
  // The clock starts after the prepare, so a rate counts the filling of the arrays, the executions
  // and the commit.
  const auto t0 = std::chrono::steady_clock::now();
  int next = 0;
  for (int b = 0; b < rows / kBatch; b++) {
    for (int i = 0; i < kBatch; i++) {
      const int n = ++next;
      id[i] = n;
      qty[i] = n % 97;
      price[i] = n * 0.25;
      std::snprintf(reinterpret_cast<char*>(&name[static_cast<size_t>(i) * 41]), 41, "part %d", n);
      // Example: n = 7 gives "1234567890123456789012347.07". With n up to 20,000 there are at most
      // 29 digits before the point, well within 38 digits with scale 2.
      std::snprintf(reinterpret_cast<char*>(&amount[static_cast<size_t>(i) * 48]), 48,
                    "123456789012345678901234%d.%02d", n, n % 100);
      // Example: n = 7 gives year 2007, month 8 and day 8; keeping the day at 28 or below makes
      // every month valid.
      day[i] = {static_cast<SQLSMALLINT>(2000 + n % 25), static_cast<SQLUSMALLINT>(1 + n % 12),
                static_cast<SQLUSMALLINT>(1 + n % 28)};
    }
    if (!SQL_SUCCEEDED(SQLExecute(st)) || processed != kBatch) {
      std::fprintf(stderr, "execute: %s\n", diag(SQL_HANDLE_STMT, st).c_str());
      SQLFreeHandle(SQL_HANDLE_STMT, st);
      return 0;
    }
  }
  const bool ok = commit(o.dbc);
  const double secs = std::chrono::duration<double>(std::chrono::steady_clock::now() - t0).count();
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  // next equals the rows actually inserted, a whole number of batches; 0 tells main() the run
  // failed.
  return ok ? next / secs : 0;
}

// Lookups: microseconds of each (empty on failure).
std::vector<double> lookups(const char* connect, int count) {
  std::vector<double> times;
  Odbc o;
  if (!o.connect(connect)) return times;
  SQLHSTMT st = nullptr;
  SQLAllocHandle(SQL_HANDLE_STMT, o.dbc, &st);
  SQLINTEGER id = 0, qty = 0;
  SQLCHAR name[48] = {};
  double price = 0;
  SQLLEN ind[4] = {};
  if (!SQL_SUCCEEDED(SQLPrepare(st, (SQLCHAR*)"SELECT name, qty, price FROM t WHERE id = ?", SQL_NTS))) {
    std::fprintf(stderr, "prepare: %s\n", diag(SQL_HANDLE_STMT, st).c_str());
    SQLFreeHandle(SQL_HANDLE_STMT, st);
    return times;
  }
  SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, &ind[0]);
  SQLBindCol(st, 1, SQL_C_CHAR, name, sizeof name, &ind[1]);
  SQLBindCol(st, 2, SQL_C_SLONG, &qty, 0, &ind[2]);
  SQLBindCol(st, 3, SQL_C_DOUBLE, &price, 0, &ind[3]);
  unsigned seed = 12345;
  // Runs count plus a tenth extra lookups; for example 5000 gives 5500, of which the first 500 are
  // not timed.
  for (int i = 0; i < count + count / 10; i++) {
    // A linear congruential generator with a fixed seed, so every system looks up the same id
    // sequence; after dropping the low 8 bits, the id falls in 1 to kTableRows.
    seed = seed * 1103515245u + 12345u;
    id = static_cast<SQLINTEGER>((seed >> 8) % kTableRows) + 1;
    const auto t0 = std::chrono::steady_clock::now();
    // The qty check confirms that the fetched row is the one asked for, since fill_lookup_table()
    // stored id % 97.
    if (!SQL_SUCCEEDED(SQLExecute(st)) || !SQL_SUCCEEDED(SQLFetch(st)) || qty != id % 97 ||
        !SQL_SUCCEEDED(SQLCloseCursor(st))) {
      std::fprintf(stderr, "lookup: %s\n", diag(SQL_HANDLE_STMT, st).c_str());
      // On any failure the times are dropped, so the caller gets an empty vector instead of a
      // partial sample.
      times.clear();
      break;
    }
    /* The first tenth warms up. */
    if (i >= count / 10)
      times.push_back(std::chrono::duration<double, std::micro>(std::chrono::steady_clock::now() - t0).count());
  }
  SQLFreeHandle(SQL_HANDLE_STMT, st);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  // Rows are rounded to whole batches, with at least one batch, as in the insert benchmark; the
  // default is 20,000.
  const int rows = argc > 1 ? std::max(kBatch, std::atoi(argv[1]) / kBatch * kBatch) : 20000;
  const int count = argc > 2 ? std::max(100, std::atoi(argv[2])) : 5000;
  const int reps = argc > 3 ? std::max(1, std::atoi(argv[3])) : 5;
  const char* other = std::getenv("KVN_BENCH_OTHER");
  const std::string other_name = std::getenv("KVN_BENCH_OTHER_NAME") ? std::getenv("KVN_BENCH_OTHER_NAME") : "other";
  kvntest::InstallDir install;
  Site site("versusbench");
  {
    sqlite3* db = nullptr;
    sqlite3_open(site.data_file.c_str(), &db);
    sqlite3_close(db);
  }
  Peer peer(site.dir);
  // configure() takes two peer ports; this benchmark needs no logged calibration peer, so a second
  // plain peer fills that slot.
  Peer unused(site.dir);
  site.configure(KVN_DRIVER_LIB, peer.port(), unused.port());
  // The kit is always entry 0 and the other system, when set, entry 1; the ratios and the "kit"
  // labels rely on that order.
  std::vector<const char*> systems = {kKitConnect};
  if (other && *other) systems.push_back(other);
  // Each system gets its tables and the 100,000 lookup rows through its own connection before any
  // timing starts.
  for (const char* c : systems) {
    Odbc o;
    if (!o.connect(c) || !make_tables(o.dbc) || !fill_lookup_table(o.dbc)) {
      // This compares the pointer, which works because entry 0 is the kKitConnect constant itself.
      std::fprintf(stderr, "setting up %s failed\n", c == kKitConnect ? "the kit" : other_name.c_str());
      return 2;
    }
  }
  std::printf("%d rows an insert run in arrays of %d, %d lookups a run, %d repetitions, systems alternating\n", rows,
              kBatch, count, reps);
  std::printf("%-10s %4s %14s %14s %10s %10s\n", "system", "rep", "insert rows/s", "typed rows/s", "lookup p50",
              "lookup p99");
  struct Figures {
    std::vector<double> insert, typed, p50, p99;
  };
  std::vector<Figures> figures(systems.size());
  // In each repetition, each system runs its array insert, typed insert and lookups before the
  // next system does, so the systems alternate.
  for (int k = 0; k < reps; k++)
    for (size_t i = 0; i < systems.size(); i++) {
      Figures& f = figures[i];
      const double ins = array_insert(systems[i], rows, false);
      const double typed = array_insert(systems[i], rows, true);
      const Percentiles lk = percentiles(lookups(systems[i], count));
      // One failed figure ends the program with 1, before any medians are printed.
      if (ins <= 0 || typed <= 0 || lk.p50 <= 0) return 1;
      f.insert.push_back(ins);
      f.typed.push_back(typed);
      f.p50.push_back(lk.p50);
      f.p99.push_back(lk.p99);
      std::printf("%-10s %4d %14.0f %14.0f %8.1fus %8.1fus\n", i == 0 ? "kit" : other_name.c_str(), k + 1, ins, typed,
                  lk.p50, lk.p99);
    }
  for (size_t i = 0; i < systems.size(); i++)
    std::printf("%-10s median %14.0f %14.0f %8.1fus %8.1fus\n", i == 0 ? "kit" : other_name.c_str(),
                median(figures[i].insert), median(figures[i].typed), median(figures[i].p50), median(figures[i].p99));
  // For inserts, the kit is better above 1x; for lookups, a lower p50 is better, so the kit is
  // better below 1x.
  if (systems.size() > 1)
    std::printf(
        "kit / %s: array insert %.2fx (goal >= 1.5), typed insert %.2fx (goal >= 1), lookup p50 %.2fx (goal <= 1)\n",
        other_name.c_str(), median(figures[0].insert) / median(figures[1].insert),
        median(figures[0].typed) / median(figures[1].typed), median(figures[0].p50) / median(figures[1].p50));
  return 0;
}
