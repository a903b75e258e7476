// Applications calling the driver from many threads through unixODBC: a connection per
// thread, and threads sharing one environment. Each scenario runs in a fresh process
// against the peer and checks what every thread read back and what the peer saw, so a
// request sent on the wrong session or an attribute read from another handle shows.
// Statement rows run prepared statements with bound parameters and columns in many
// threads and compare every table with what SQLite reads from the peer's files; others
// cancel from a second thread and end a connection while another thread polls. The race
// cases run two threads on shared handles (a descriptor two statements use, an environment
// committed while a connection of it fetches), through unixODBC and straight into the
// driver; the process-end cases return from main with a thread inside the driver.
// Run under ThreadSanitizer by scripts/test; new scenarios are rows of kScenarios.
#include <dlfcn.h>
#include <sqlite3.h>
#include <unistd.h>

#include <array>
#include <atomic>
#include <chrono>
#include <cstdio>
#include <map>
#include <mutex>
#include <set>
#include <string>
#include <thread>
#include <type_traits>
#include <vector>

#include "dm_site.h"
#include "kvn_sqlite.h"

namespace dm_threads_test {

using dmtest::Build;
using dmtest::diags;
using dmtest::kBuilds;
using dmtest::Site;

// What the threads found wrong; gtest's assertions are kept to the main thread.
class Faults {
 public:
  void add(int thread, const std::string& what) {
    std::lock_guard<std::mutex> g(m_);
    if (list_.size() < 40) list_.push_back("thread " + std::to_string(thread) + ": " + what);
  }
  std::string text() {
    std::lock_guard<std::mutex> g(m_);
    std::string s;
    for (const auto& f : list_) s += f + "\n";
    return s;
  }

 private:
  std::mutex m_;
  std::vector<std::string> list_;
};

// Shared by the threads of one scenario.
// Two threads working on one statement or connection in turn (cancel, asynchronous rows):
// each side advances step and waits for the other's.
struct Pair {
  std::atomic<SQLHDBC> dbc{nullptr};
  std::atomic<SQLHSTMT> stmt{nullptr};
  std::atomic<int> step{0};
  std::atomic<bool> gone{false};  // one side gave up: the other stops waiting
};

// Marks the pair given up when a side leaves before setting ok, so the other stops waiting.
struct GiveUp {
  Pair& p;
  bool ok = false;
  ~GiveUp() {
    if (!ok) p.gone = true;
  }
};

struct Shared {
  std::string data;  // the peer's catalog directory
  std::array<Pair, 8> pairs;
  SQLHENV env = nullptr;  // the shared environment, for scenarios that share one
  SQLHDBC dbc = nullptr;  // the shared connection, connected, for scenarios that share one
  int rounds = 0;
  Faults faults;
  std::atomic<int> commits{0};  // commits that reported success
  std::mutex live_mutex;
  std::set<SQLHSTMT> live;  // statements allocated and not yet freed, of every thread
};

#define CHECK_RC(cond, what, type, h)                                       \
  do {                                                                      \
    if (!(cond)) {                                                          \
      run.faults.add(index, std::string(what) + ": " + diags((type), (h))); \
      return false;                                                         \
    }                                                                       \
  } while (0)

SQLHENV new_env() {
  SQLHENV env = nullptr;
  if (SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env) != SQL_SUCCESS) return nullptr;
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  return env;
}

std::string catalog_of(int index) { return "t" + std::to_string(index); }

// On a connected handle: switch to the thread's own catalog, turn autocommit off, set the
// isolation level, and read all three back; then commit.
bool use_connection(Shared& run, int index, SQLHDBC dbc) {
  std::string cat = catalog_of(index);
  CHECK_RC(SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)cat.c_str(), SQL_NTS)),
           "set catalog", SQL_HANDLE_DBC, dbc);
  CHECK_RC(SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0)),
           "autocommit off", SQL_HANDLE_DBC, dbc);
  // Values differ between threads, so one read from another thread's handle shows.
  SQLUINTEGER iso = index % 2 ? SQL_TXN_SERIALIZABLE : SQL_TXN_READ_COMMITTED;
  CHECK_RC(SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)(uintptr_t)iso, 0)),
           "set isolation", SQL_HANDLE_DBC, dbc);

  char got[64] = {0};
  SQLINTEGER len = 0;
  CHECK_RC(SQL_SUCCEEDED(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, got, sizeof got, &len)), "get catalog",
           SQL_HANDLE_DBC, dbc);
  if (cat != got || len != static_cast<SQLINTEGER>(cat.size()))
    run.faults.add(index, "catalog read back as '" + std::string(got) + "' length " + std::to_string(len));
  SQLUINTEGER ac = 99, iso_got = 0, dead = 99;
  CHECK_RC(SQLGetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, &ac, 0, nullptr) == SQL_SUCCESS, "get autocommit",
           SQL_HANDLE_DBC, dbc);
  CHECK_RC(SQLGetConnectAttr(dbc, SQL_ATTR_TXN_ISOLATION, &iso_got, 0, nullptr) == SQL_SUCCESS, "get isolation",
           SQL_HANDLE_DBC, dbc);
  CHECK_RC(SQLGetConnectAttr(dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr) == SQL_SUCCESS, "get dead",
           SQL_HANDLE_DBC, dbc);
  if (ac != SQL_AUTOCOMMIT_OFF) run.faults.add(index, "autocommit read back as " + std::to_string(ac));
  if (iso_got != iso) run.faults.add(index, "isolation read back as " + std::to_string(iso_got));
  if (dead != SQL_CD_FALSE) run.faults.add(index, "connection reads as dead");

  CHECK_RC(SQLEndTran(SQL_HANDLE_DBC, dbc, SQL_COMMIT) == SQL_SUCCESS, "commit", SQL_HANDLE_DBC, dbc);
  run.commits++;
  return true;
}

bool connect(Shared& run, int index, SQLHDBC dbc) {
  CHECK_RC(SQL_SUCCEEDED(
               SQLConnect(dbc, (SQLCHAR*)"kvn_dsn", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS)),
           "connect", SQL_HANDLE_DBC, dbc);
  return true;
}

// A thread with its own environment and connection: connect, use, disconnect, each round.
bool own_connection(Shared& run, int index) {
  SQLHENV env = new_env();
  if (!env) {
    run.faults.add(index, "no environment");
    return false;
  }
  SQLHDBC dbc = nullptr;
  bool ok = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS;
  if (!ok) run.faults.add(index, "no connection handle: " + diags(SQL_HANDLE_ENV, env));
  for (int r = 0; ok && r < run.rounds; r++) {
    ok = connect(run, index, dbc);
    if (!ok) break;
    ok = use_connection(run, index, dbc);
    if (SQLDisconnect(dbc) != SQL_SUCCESS) {
      run.faults.add(index, "disconnect: " + diags(SQL_HANDLE_DBC, dbc));
      ok = false;
    }
  }
  if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  if (SQLFreeHandle(SQL_HANDLE_ENV, env) != SQL_SUCCESS) {
    run.faults.add(index, "environment not freed");
    ok = false;
  }
  return ok;
}

// Threads sharing the run's environment: allocate a connection, set and read back a
// login timeout of their own, connect, allocate statements, free them (all of them, or
// leave them to the disconnect on odd rounds), disconnect, free the connection.
bool shared_environment(Shared& run, int index) {
  constexpr int kStatements = 4;
  for (int r = 0; r < run.rounds; r++) {
    SQLHDBC dbc = nullptr;
    CHECK_RC(SQLAllocHandle(SQL_HANDLE_DBC, run.env, &dbc) == SQL_SUCCESS, "no connection handle", SQL_HANDLE_ENV,
             run.env);
    SQLUINTEGER timeout = static_cast<SQLUINTEGER>(100 + index * 10 + r), got = 0;
    bool ok = SQLSetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, (SQLPOINTER)(uintptr_t)timeout, 0) == SQL_SUCCESS &&
              SQLGetConnectAttr(dbc, SQL_ATTR_LOGIN_TIMEOUT, &got, 0, nullptr) == SQL_SUCCESS;
    if (!ok || got != timeout)
      run.faults.add(index, "login timeout " + std::to_string(timeout) + " read back as " + std::to_string(got));
    ok = connect(run, index, dbc);
    if (ok) {
      SQLHSTMT stmts[kStatements] = {};
      std::set<SQLHSTMT> seen;
      for (auto& s : stmts) {
        if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s) != SQL_SUCCESS || !s) {
          run.faults.add(index, "no statement handle: " + diags(SQL_HANDLE_DBC, dbc));
          s = nullptr;
          ok = false;
        } else if (!seen.insert(s).second) {
          run.faults.add(index, "statement handle given twice");
          ok = false;
        }
      }
      if (ok) ok = use_connection(run, index, dbc);
      if (r % 2 == 0)
        for (auto s : stmts)
          if (s && SQLFreeHandle(SQL_HANDLE_STMT, s) != SQL_SUCCESS) {
            run.faults.add(index, "statement not freed: " + diags(SQL_HANDLE_STMT, s));
            ok = false;
          }
      if (SQLDisconnect(dbc) != SQL_SUCCESS) {
        run.faults.add(index, "disconnect: " + diags(SQL_HANDLE_DBC, dbc));
        ok = false;
      }
    }
    if (SQLFreeHandle(SQL_HANDLE_DBC, dbc) != SQL_SUCCESS) {
      run.faults.add(index, "connection not freed: " + diags(SQL_HANDLE_DBC, dbc));
      ok = false;
    }
    if (!ok) return false;
  }
  return true;
}

// Threads sharing the run's one connection: allocate statements, each one a handle no
// other live statement has; ask whether the connection is alive (a round trip to the server
// on the shared session) and read its autocommit mode; free the statements.
bool shared_connection(Shared& run, int index) {
  constexpr int kStatements = 3;
  for (int r = 0; r < run.rounds; r++) {
    SQLHSTMT stmts[kStatements] = {};
    bool ok = true;
    for (auto& s : stmts) {
      if (SQLAllocHandle(SQL_HANDLE_STMT, run.dbc, &s) != SQL_SUCCESS || !s) {
        run.faults.add(index, "no statement handle: " + diags(SQL_HANDLE_DBC, run.dbc));
        s = nullptr;
        ok = false;
        continue;
      }
      std::lock_guard<std::mutex> g(run.live_mutex);
      if (!run.live.insert(s).second) {
        run.faults.add(index, "statement handle live in another thread");
        ok = false;
      }
    }
    SQLUINTEGER dead = 99, ac = 99;
    if (SQLGetConnectAttr(run.dbc, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr) != SQL_SUCCESS || dead != SQL_CD_FALSE)
      run.faults.add(index, "connection reads as dead: " + diags(SQL_HANDLE_DBC, run.dbc));
    if (SQLGetConnectAttr(run.dbc, SQL_ATTR_AUTOCOMMIT, &ac, 0, nullptr) != SQL_SUCCESS || ac != SQL_AUTOCOMMIT_ON)
      run.faults.add(index, "autocommit read back as " + std::to_string(ac));
    for (auto s : stmts) {
      if (!s) continue;
      {
        std::lock_guard<std::mutex> g(run.live_mutex);
        run.live.erase(s);
      }
      if (SQLFreeHandle(SQL_HANDLE_STMT, s) != SQL_SUCCESS) {
        run.faults.add(index, "statement not freed: " + diags(SQL_HANDLE_STMT, s));
        ok = false;
      }
    }
    if (!ok) return false;
  }
  return true;
}

// ---------------------------------------------------------------- statements

// The rows a thread writes in a round: ids round * 100 + k, names and amounts of the thread's
// own, so a row landing in another thread's table shows. Amounts are quarters: exact in binary.
constexpr int kRowsPerRound = 12;
constexpr int kGhostId = 99;  // a row of every round inserted and rolled back

struct Row {
  int id = 0;
  std::string name;
  double amount = 0;
};

Row row_of(int index, int round, int k) {
  const int id = round * 100 + k;
  return {id, "w" + std::to_string(index) + "-" + std::to_string(id), index * 1000.0 + id * 0.25};
}
double bump_of(int index) { return 0.5 + index; }  // added to the even rows by an update
std::string table_of(int index) { return "w" + std::to_string(index); }

// What the thread's table holds after rounds rounds: its rows, the even ones bumped.
std::vector<Row> expected_rows(int index, int rounds) {
  std::vector<Row> rows;
  for (int r = 0; r < rounds; r++)
    for (int k = 0; k < kRowsPerRound; k++) {
      Row w = row_of(index, r, k);
      if (k % 2 == 0) w.amount += bump_of(index);
      rows.push_back(w);
    }
  return rows;
}

std::string row_text(const Row& w) {
  char amount[40];
  snprintf(amount, sizeof amount, "%.2f", w.amount);
  return std::to_string(w.id) + "|" + w.name + "|" + amount;
}

// "" when the rows are the same, else the first difference.
std::string compare_rows(const std::vector<Row>& got, const std::vector<Row>& want) {
  for (size_t i = 0; i < got.size() && i < want.size(); i++)
    if (got[i].id != want[i].id || got[i].name != want[i].name || got[i].amount != want[i].amount)
      return "row " + std::to_string(i) + " is " + row_text(got[i]) + ", not " + row_text(want[i]);
  if (got.size() != want.size()) return std::to_string(got.size()) + " rows, not " + std::to_string(want.size());
  return "";
}

// The table as SQLite reads it from the catalog file, by id.
std::vector<Row> sqlite_rows(const std::string& file, const std::string& table, std::string* error) {
  std::vector<Row> rows;
  *error = kvntest::sqlite_query(file, "SELECT id, name, amount FROM " + table + " ORDER BY id", [&](sqlite3_stmt* st) {
    const unsigned char* name = sqlite3_column_text(st, 1);
    rows.push_back(
        {sqlite3_column_int(st, 0), name ? reinterpret_cast<const char*>(name) : "~", sqlite3_column_double(st, 2)});
  });
  return rows;
}

// A statement handle freed when it goes out of scope, unless released.
struct Stmt {
  SQLHSTMT h = nullptr;
  Stmt() = default;
  Stmt(const Stmt&) = delete;
  Stmt& operator=(const Stmt&) = delete;
  ~Stmt() {
    if (h) SQLFreeHandle(SQL_HANDLE_STMT, h);
  }
};

bool alloc_stmt(Shared& run, int index, SQLHDBC dbc, Stmt& st) {
  CHECK_RC(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st.h) == SQL_SUCCESS && st.h, "no statement handle", SQL_HANDLE_DBC,
           dbc);
  return true;
}

bool direct(Shared& run, int index, SQLHDBC dbc, const std::string& sql) {
  Stmt st;
  if (!alloc_stmt(run, index, dbc, st)) return false;
  CHECK_RC(SQL_SUCCEEDED(SQLExecDirect(st.h, (SQLCHAR*)sql.c_str(), SQL_NTS)), sql, SQL_HANDLE_STMT, st.h);
  return true;
}

bool end_tran(Shared& run, int index, SQLHDBC dbc, SQLSMALLINT how) {
  CHECK_RC(SQLEndTran(SQL_HANDLE_DBC, dbc, how) == SQL_SUCCESS, how == SQL_COMMIT ? "commit" : "rollback",
           SQL_HANDLE_DBC, dbc);
  if (how == SQL_COMMIT) run.commits++;
  return true;
}

// Inserts the round's rows (or its ghost row) through one prepared statement and bound
// parameters, one execution a row, each changing one row.
bool insert_rows(Shared& run, int index, SQLHDBC dbc, int round, bool ghost) {
  Stmt st;
  if (!alloc_stmt(run, index, dbc, st)) return false;
  const std::string sql = "INSERT INTO " + table_of(index) + " (id, name, amount) VALUES (?, ?, ?)";
  SQLINTEGER id = 0;
  char name[41] = {0};
  SQLLEN name_ind = SQL_NTS;
  double amount = 0;
  CHECK_RC(SQLPrepare(st.h, (SQLCHAR*)sql.c_str(), SQL_NTS) == SQL_SUCCESS, "prepare insert", SQL_HANDLE_STMT, st.h);
  CHECK_RC(SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr) == SQL_SUCCESS &&
               SQLBindParameter(st.h, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 40, 0, name, sizeof name,
                                &name_ind) == SQL_SUCCESS &&
               SQLBindParameter(st.h, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &amount, 0, nullptr) ==
                   SQL_SUCCESS,
           "bind insert parameters", SQL_HANDLE_STMT, st.h);
  for (int k = 0; k < (ghost ? 1 : kRowsPerRound); k++) {
    const Row w = ghost ? Row{round * 100 + kGhostId, "ghost", -1} : row_of(index, round, k);
    id = w.id;
    snprintf(name, sizeof name, "%s", w.name.c_str());
    amount = w.amount;
    CHECK_RC(SQLExecute(st.h) == SQL_SUCCESS, "insert " + std::to_string(w.id), SQL_HANDLE_STMT, st.h);
    SQLLEN count = -5;
    if (SQLRowCount(st.h, &count) != SQL_SUCCESS || count != 1)
      run.faults.add(index, "insert " + std::to_string(w.id) + " changed " + std::to_string(count) + " rows");
  }
  return true;
}

// Bumps the round's even rows by the thread's amount: prepared once, parameters bound.
bool update_rows(Shared& run, int index, SQLHDBC dbc, int round) {
  Stmt st;
  if (!alloc_stmt(run, index, dbc, st)) return false;
  const std::string sql = "UPDATE " + table_of(index) + " SET amount = amount + ? WHERE id = ?";
  double bump = bump_of(index);
  SQLINTEGER id = 0;
  CHECK_RC(
      SQLPrepare(st.h, (SQLCHAR*)sql.c_str(), SQL_NTS) == SQL_SUCCESS &&
          SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 0, 0, &bump, 0, nullptr) ==
              SQL_SUCCESS &&
          SQLBindParameter(st.h, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr) == SQL_SUCCESS,
      "prepare update", SQL_HANDLE_STMT, st.h);
  for (int k = 0; k < kRowsPerRound; k += 2) {
    id = round * 100 + k;
    CHECK_RC(SQLExecute(st.h) == SQL_SUCCESS, "update " + std::to_string(id), SQL_HANDLE_STMT, st.h);
    SQLLEN count = -5;
    if (SQLRowCount(st.h, &count) != SQL_SUCCESS || count != 1)
      run.faults.add(index, "update " + std::to_string(id) + " changed " + std::to_string(count) + " rows");
  }
  return true;
}

// Reads the thread's table through its session (ids from a bound parameter on, columns
// bound) and compares it with what the thread has committed.
bool check_table(Shared& run, int index, SQLHDBC dbc, const std::vector<Row>& want) {
  Stmt st;
  if (!alloc_stmt(run, index, dbc, st)) return false;
  const std::string sql = "SELECT id, name, amount FROM " + table_of(index) + " WHERE id >= ? ORDER BY id";
  SQLINTEGER from = 0, id = 0;
  char name[41] = {0};
  double amount = 0;
  SQLLEN id_ind = 0, name_ind = 0, amount_ind = 0;
  CHECK_RC(SQLPrepare(st.h, (SQLCHAR*)sql.c_str(), SQL_NTS) == SQL_SUCCESS &&
               SQLBindParameter(st.h, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &from, 0, nullptr) ==
                   SQL_SUCCESS &&
               SQLBindCol(st.h, 1, SQL_C_SLONG, &id, 0, &id_ind) == SQL_SUCCESS &&
               SQLBindCol(st.h, 2, SQL_C_CHAR, name, sizeof name, &name_ind) == SQL_SUCCESS &&
               SQLBindCol(st.h, 3, SQL_C_DOUBLE, &amount, 0, &amount_ind) == SQL_SUCCESS,
           "prepare select", SQL_HANDLE_STMT, st.h);
  CHECK_RC(SQLExecute(st.h) == SQL_SUCCESS, "select", SQL_HANDLE_STMT, st.h);
  std::vector<Row> got;
  SQLRETURN rc = SQL_SUCCESS;
  while (got.size() <= want.size() && (rc = SQLFetch(st.h)) == SQL_SUCCESS)
    got.push_back({id_ind == SQL_NULL_DATA ? -1 : id, name_ind == SQL_NULL_DATA ? "~" : name,
                   amount_ind == SQL_NULL_DATA ? -1 : amount});
  CHECK_RC(rc == SQL_NO_DATA || rc == SQL_SUCCESS, "fetch", SQL_HANDLE_STMT, st.h);
  const std::string diff = compare_rows(got, want);
  if (!diff.empty()) run.faults.add(index, "read back: " + diff);
  CHECK_RC(SQLCloseCursor(st.h) == SQL_SUCCESS, "close cursor", SQL_HANDLE_STMT, st.h);
  return diff.empty();
}

// One round on a connected handle: insert, roll back a ghost row, update, and read back;
// commit after each step when autocommit is off.
bool statement_round(Shared& run, int index, SQLHDBC dbc, int round, bool manual, std::vector<Row>& committed) {
  if (!insert_rows(run, index, dbc, round, false)) return false;
  if (manual) {
    if (!end_tran(run, index, dbc, SQL_COMMIT)) return false;
    if (!insert_rows(run, index, dbc, round, true) || !end_tran(run, index, dbc, SQL_ROLLBACK)) return false;
  }
  if (!update_rows(run, index, dbc, round)) return false;
  if (manual && !end_tran(run, index, dbc, SQL_COMMIT)) return false;
  const std::vector<Row> mine = expected_rows(index, round + 1);
  committed.assign(mine.begin(), mine.end());
  if (!check_table(run, index, dbc, committed)) return false;
  return !manual || end_tran(run, index, dbc, SQL_COMMIT);
}

bool create_table(Shared& run, int index, SQLHDBC dbc) {
  return direct(
      run, index, dbc,
      "CREATE TABLE " + table_of(index) + " (id INTEGER PRIMARY KEY, name VARCHAR(40) NOT NULL, amount DOUBLE)");
}

// A thread with its own environment and connection, in its own catalog and table, with
// autocommit off: every round's rows committed, its ghost row rolled back.
bool statements_per_connection(Shared& run, int index) {
  SQLHENV env = new_env();
  if (!env) {
    run.faults.add(index, "no environment");
    return false;
  }
  SQLHDBC dbc = nullptr;
  bool ok = SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS && connect(run, index, dbc);
  const std::string cat = catalog_of(index);
  ok = ok && SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)cat.c_str(), SQL_NTS)) &&
       SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
  if (!ok) run.faults.add(index, "connection not set up: " + diags(SQL_HANDLE_DBC, dbc));
  ok = ok && create_table(run, index, dbc) && end_tran(run, index, dbc, SQL_COMMIT);
  std::vector<Row> committed;
  for (int r = 0; ok && r < run.rounds; r++) ok = statement_round(run, index, dbc, r, true, committed);
  if (dbc && SQLDisconnect(dbc) != SQL_SUCCESS && ok) {
    run.faults.add(index, "disconnect: " + diags(SQL_HANDLE_DBC, dbc));
    ok = false;
  }
  if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return ok;
}

// Threads sharing the run's environment, a new connection every round (autocommit on):
// statements allocated and freed around the executions, one left open to the disconnect
// on odd rounds.
bool shared_environment_statements(Shared& run, int index) {
  std::vector<Row> committed;
  for (int r = 0; r < run.rounds; r++) {
    SQLHDBC dbc = nullptr;
    CHECK_RC(SQLAllocHandle(SQL_HANDLE_DBC, run.env, &dbc) == SQL_SUCCESS, "no connection handle", SQL_HANDLE_ENV,
             run.env);
    const std::string cat = catalog_of(index);
    bool ok = connect(run, index, dbc);
    if (ok && !SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER)cat.c_str(), SQL_NTS))) {
      run.faults.add(index, "set catalog: " + diags(SQL_HANDLE_DBC, dbc));
      ok = false;
    }
    if (ok) {
      SQLHSTMT idle = nullptr;  // prepared, never executed
      if (SQLAllocHandle(SQL_HANDLE_STMT, dbc, &idle) != SQL_SUCCESS ||
          SQLPrepare(idle, (SQLCHAR*)"SELECT 1", SQL_NTS) != SQL_SUCCESS) {
        run.faults.add(index, "idle statement: " + diags(SQL_HANDLE_DBC, dbc));
        ok = false;
      }
      ok = ok && (r > 0 || create_table(run, index, dbc));
      ok = ok && statement_round(run, index, dbc, r, false, committed);
      if (idle && r % 2 == 0 && SQLFreeHandle(SQL_HANDLE_STMT, idle) != SQL_SUCCESS) {
        run.faults.add(index, "statement not freed");
        ok = false;
      }
      if (SQLDisconnect(dbc) != SQL_SUCCESS) {
        run.faults.add(index, "disconnect: " + diags(SQL_HANDLE_DBC, dbc));
        ok = false;
      }
    }
    if (SQLFreeHandle(SQL_HANDLE_DBC, dbc) != SQL_SUCCESS) {
      run.faults.add(index, "connection not freed");
      ok = false;
    }
    if (!ok) return false;
  }
  return true;
}

// Threads sharing the run's one connection (autocommit on), each with a table of its own in
// the connection's catalog: their statements' requests interleave on the one session, and
// each round a thread sets the connection's request time-out (long enough to change nothing)
// while the others' exchanges wait under it.
bool shared_connection_statements(Shared& run, int index) {
  if (!create_table(run, index, run.dbc)) return false;
  std::vector<Row> committed;
  for (int r = 0; r < run.rounds; r++) {
    CHECK_RC(
        SQLSetConnectAttr(run.dbc, SQL_ATTR_CONNECTION_TIMEOUT, (SQLPOINTER)(uintptr_t)(60 + index), 0) == SQL_SUCCESS,
        "set request time-out", SQL_HANDLE_DBC, run.dbc);
    if (!statement_round(run, index, run.dbc, r, false, committed)) return false;
  }
  return true;
}

// ---------------------------------------------------------------- slow statements

// A statement the peer needs a while for: SQLite counting to n.
std::string counting_to(long long n) {
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(n) +
         ") SELECT count(*) FROM c";
}
constexpr long long kShortCount = 2000000;    // done in a fraction of a second
constexpr long long kLongCount = 2000000000;  // ended by the statement's time-out
constexpr int kTimeoutSeconds = 1;

// Waits until the pair's step reaches at least want; false when the other side gave up
// or a minute passed.
bool wait_step(Pair& p, int want) {
  const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
  while (p.step.load() < want) {
    if (p.gone.load() || std::chrono::steady_clock::now() > end) return false;
    std::this_thread::sleep_for(std::chrono::milliseconds(1));
  }
  return true;
}

std::string state_of(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLCHAR text[512];
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len))) return "";
  return reinterpret_cast<char*>(state);
}

// The statement's result, a count, fetched as a number and compared; then the cursor closed.
bool check_count(Shared& run, int index, SQLHSTMT st, long long want) {
  SQLBIGINT n = -1;
  SQLLEN ind = 0;
  CHECK_RC(SQLFetch(st) == SQL_SUCCESS && SQLGetData(st, 1, SQL_C_SBIGINT, &n, 0, &ind) == SQL_SUCCESS, "fetch count",
           SQL_HANDLE_STMT, st);
  if (n != want) run.faults.add(index, "counted " + std::to_string(n) + ", not " + std::to_string(want));
  CHECK_RC(SQLCloseCursor(st) == SQL_SUCCESS, "close cursor", SQL_HANDLE_STMT, st);
  return n == want;
}

// After an execution, cancelled or not, the statement and its session still answer in step.
bool still_answers(Shared& run, int index, SQLHSTMT st) {
  CHECK_RC(SQLExecDirect(st, (SQLCHAR*)"SELECT 6 * 7", SQL_NTS) == SQL_SUCCESS, "statement after the slow one",
           SQL_HANDLE_STMT, st);
  return check_count(run, index, st, 42);
}

// Pairs of threads: the even one runs slow statements on a connection of its own (one
// round counting to the end, the next ended by its time-out); the odd one calls SQLCancel
// on that statement while it runs. A statement is not interrupted by a cancel (the server
// serves a session's requests in order): the cancel returns when the execution has ended,
// which either counted to the end or reports its time-out; the statement goes on working.
bool cancel_pair(Shared& run, int index) {
  Pair& p = run.pairs[index / 2];
  GiveUp give_up{p};
  if (index % 2) {
    for (int r = 0; r < run.rounds; r++) {
      if (!wait_step(p, 3 * r + 1)) return false;
      // A moment for the execution to reach the peer.
      std::this_thread::sleep_for(std::chrono::milliseconds(50));
      SQLHSTMT st = p.stmt.load();
      const SQLRETURN rc = SQLCancel(st);
      if (!SQL_SUCCEEDED(rc))
        run.faults.add(index, "cancel returned " + std::to_string(rc) + ": " + diags(SQL_HANDLE_STMT, st));
      p.step = 3 * r + 2;
      if (!wait_step(p, 3 * r + 3)) return false;
    }
    give_up.ok = true;
    return true;
  }
  SQLHENV env = new_env();
  SQLHDBC dbc = nullptr;
  Stmt st;
  bool ok = env && SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS && connect(run, index, dbc) &&
            alloc_stmt(run, index, dbc, st) &&
            SQLSetStmtAttr(st.h, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)(uintptr_t)kTimeoutSeconds, 0) == SQL_SUCCESS;
  if (ok) p.stmt = st.h;
  for (int r = 0; ok && r < run.rounds; r++) {
    const long long n = r % 2 ? kLongCount : kShortCount;
    const std::string sql = counting_to(n);
    p.step = 3 * r + 1;
    const SQLRETURN rc = SQLExecDirect(st.h, (SQLCHAR*)sql.c_str(), SQL_NTS);
    // The cancel returns once the execution has ended, and leaves its diagnostics alone.
    ok = wait_step(p, 3 * r + 2);
    const std::string state = state_of(SQL_HANDLE_STMT, st.h);
    if (rc == SQL_SUCCESS) {
      // unixODBC's own record of the statement may take the cancel as the cursor's close
      // when the cancel returns just as the execution succeeds: its refusal of the fetch
      // (HY010) is that record's, and the cursor is closed as it wants.
      SQLBIGINT count = -1;
      SQLLEN ind = 0;
      const SQLRETURN frc = SQLFetch(st.h);
      if (frc == SQL_ERROR && state_of(SQL_HANDLE_STMT, st.h) == "HY010" &&
          diags(SQL_HANDLE_STMT, st.h).find("[Driver Manager]") != std::string::npos) {
        ok = ok && SQLFreeStmt(st.h, SQL_CLOSE) == SQL_SUCCESS;
      } else if (frc != SQL_SUCCESS || SQLGetData(st.h, 1, SQL_C_SBIGINT, &count, 0, &ind) != SQL_SUCCESS ||
                 count != n || SQLCloseCursor(st.h) != SQL_SUCCESS) {
        run.faults.add(
            index, "count " + std::to_string(count) + " of " + std::to_string(n) + ": " + diags(SQL_HANDLE_STMT, st.h));
        ok = false;
      }
    } else if (rc != SQL_ERROR || (state != "HYT00" && state != "HY008")) {
      run.faults.add(index, "slow statement returned " + std::to_string(rc) + ": " + diags(SQL_HANDLE_STMT, st.h));
      ok = false;
    }
    ok = ok && still_answers(run, index, st.h);
    p.step = 3 * r + 3;
  }
  p.stmt = nullptr;
  if (st.h) SQLFreeHandle(SQL_HANDLE_STMT, st.h);
  st.h = nullptr;
  if (dbc && SQLDisconnect(dbc) != SQL_SUCCESS && ok) {
    run.faults.add(index, "disconnect: " + diags(SQL_HANDLE_DBC, dbc));
    ok = false;
  }
  if (dbc) SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  give_up.ok = ok;
  return ok;
}

// Pairs of threads on one connection (autocommit off): the even one executes a slow
// statement asynchronously and polls it; while it polls, the odd one tries to end the
// connection (SQLDisconnect, SQLFreeHandle) and to run a statement of its own on it.
// Each attempt is refused with a clear error and leaves the polled execution to end as it
// would have; the poll ends, no thread hangs. Then the odd one disconnects and frees.
bool async_pair(Shared& run, int index) {
  Pair& p = run.pairs[index / 2];
  GiveUp give_up{p};
  if (index % 2) {
    bool ok = true;
    for (int r = 0; ok && r < run.rounds; r++) {
      if (!wait_step(p, 3 * r + 1)) return false;
      SQLHDBC dbc = p.dbc.load();
      // Refused while the execution runs (HY010), or for the transaction it opened (25000).
      SQLRETURN rc = SQLDisconnect(dbc);
      const std::string state = state_of(SQL_HANDLE_DBC, dbc);
      if (rc != SQL_ERROR || (state != "HY010" && state != "25000"))
        run.faults.add(index,
                       "disconnect while polled returned " + std::to_string(rc) + ": " + diags(SQL_HANDLE_DBC, dbc));
      rc = SQLFreeHandle(SQL_HANDLE_DBC, dbc);
      if (rc != SQL_ERROR || state_of(SQL_HANDLE_DBC, dbc) != "HY010")
        run.faults.add(index, "free while polled returned " + std::to_string(rc) + ": " + diags(SQL_HANDLE_DBC, dbc));
      // Another statement on the connection while the execution may be under way: refused
      // (HY010), or run once the execution has ended (asynchronously, as the connection is).
      Stmt other;
      if (alloc_stmt(run, index, dbc, other)) {
        rc = SQLExecDirect(other.h, (SQLCHAR*)"SELECT 5", SQL_NTS);
        for (int polls = 0; rc == SQL_STILL_EXECUTING && polls < 30000; polls++) {
          std::this_thread::sleep_for(std::chrono::milliseconds(2));
          rc = SQLExecDirect(other.h, (SQLCHAR*)"SELECT 5", SQL_NTS);
        }
        if (rc == SQL_SUCCESS)
          ok = check_count(run, index, other.h, 5);
        else if (rc != SQL_ERROR || state_of(SQL_HANDLE_STMT, other.h) != "HY010")
          run.faults.add(index,
                         "other statement returned " + std::to_string(rc) + ": " + diags(SQL_HANDLE_STMT, other.h));
      }
      p.step = 3 * r + 2;
      if (!wait_step(p, 3 * r + 3)) return false;
    }
    SQLHDBC dbc = p.dbc.load();
    if (SQLDisconnect(dbc) != SQL_SUCCESS) {
      run.faults.add(index, "disconnect: " + diags(SQL_HANDLE_DBC, dbc));
      ok = false;
    }
    if (SQLFreeHandle(SQL_HANDLE_DBC, dbc) != SQL_SUCCESS) {
      run.faults.add(index, "connection not freed");
      ok = false;
    }
    p.step = 3 * run.rounds + 1;
    give_up.ok = ok;
    return ok;
  }
  SQLHENV env = new_env();
  SQLHDBC dbc = nullptr;
  bool ok = env && SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc) == SQL_SUCCESS && connect(run, index, dbc);
  ok = ok && SQL_SUCCEEDED(SQLSetConnectAttr(dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0));
  if (ok) p.dbc = dbc;
  for (int r = 0; ok && r < run.rounds; r++) {
    Stmt st;
    ok = alloc_stmt(run, index, dbc, st);
    ok = ok && SQLSetStmtAttr(st.h, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0) == SQL_SUCCESS &&
         SQLSetStmtAttr(st.h, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)(uintptr_t)kTimeoutSeconds, 0) == SQL_SUCCESS;
    if (!ok) break;
    const long long n = r % 2 ? kLongCount : kShortCount;
    const std::string sql = counting_to(n);
    SQLRETURN rc = SQLExecDirect(st.h, (SQLCHAR*)sql.c_str(), SQL_NTS);
    p.step = 3 * r + 1;
    const auto end = std::chrono::steady_clock::now() + std::chrono::seconds(60);
    int polls = 0;
    while (rc == SQL_STILL_EXECUTING && std::chrono::steady_clock::now() < end) {
      std::this_thread::sleep_for(std::chrono::milliseconds(2));
      rc = SQLExecDirect(st.h, (SQLCHAR*)sql.c_str(), SQL_NTS);
      polls++;
    }
    if (rc == SQL_STILL_EXECUTING) {
      run.faults.add(index, "still executing after a minute of polls");
      ok = false;
    } else if (rc == SQL_SUCCESS) {
      ok = check_count(run, index, st.h, n);
    } else if (rc != SQL_ERROR || state_of(SQL_HANDLE_STMT, st.h) != "HYT00") {
      run.faults.add(index, "polled statement returned " + std::to_string(rc) + " after " + std::to_string(polls) +
                                " polls: " + diags(SQL_HANDLE_STMT, st.h));
      ok = false;
    }
    ok = wait_step(p, 3 * r + 2) && ok;
    if (ok) {
      SQLSetStmtAttr(st.h, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_OFF, 0);
      ok = still_answers(run, index, st.h) && end_tran(run, index, dbc, SQL_ROLLBACK);
    }
    // The statement is freed before the odd thread may end the connection.
    SQLFreeHandle(SQL_HANDLE_STMT, st.h);
    st.h = nullptr;
    p.step = 3 * r + 3;
  }
  // The odd thread ends the connection.
  ok = wait_step(p, 3 * run.rounds + 1) && ok;
  if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
  give_up.ok = ok;
  return ok;
}

enum class Sharing { Nothing, Environment, Connection };

struct Scenario;
// What a scenario checks after its threads have ended: "" or the problems.
using CheckFn = std::string (*)(peertest::Peer&, Shared&, const Scenario&);

struct Scenario {
  const char* name;
  int threads;
  int rounds;
  Sharing sharing;
  bool (*body)(Shared&, int);
  CheckFn check;
  int sessions_per_thread_round;  // sessions the peer sees: 0 one a thread, -1 one a pair
};
void PrintTo(const Scenario& s, std::ostream* os) { *os << s.name; }

std::string check_connections(peertest::Peer& peer, Shared& run, const Scenario& sc);
std::string check_tables(peertest::Peer& peer, Shared& run, const Scenario& sc);
std::string check_sessions(peertest::Peer& peer, Shared& run, const Scenario& sc);

const Scenario kScenarios[] = {
    {"ConnectionPerThread", 16, 20, Sharing::Nothing, own_connection, check_connections, 1},
    {"SharedEnvironment", 8, 20, Sharing::Environment, shared_environment, check_connections, 1},
    {"SharedConnection", 8, 20, Sharing::Connection, shared_connection, check_connections, 1},
    {"StatementsPerThread", 16, 4, Sharing::Nothing, statements_per_connection, check_tables, 0},
    {"StatementsSharedEnvironment", 8, 6, Sharing::Environment, shared_environment_statements, check_tables, 1},
    {"StatementsSharedConnection", 8, 6, Sharing::Connection, shared_connection_statements, check_tables, 1},
    {"CancelFromAnotherThread", 4, 4, Sharing::Nothing, cancel_pair, check_sessions, -1},
    {"AsyncPollWhileEndingConnection", 4, 4, Sharing::Nothing, async_pair, check_sessions, -1},
};

int sessions_of(const Scenario& sc) {
  if (sc.sharing == Sharing::Connection) return 1;
  if (sc.sessions_per_thread_round < 0) return sc.threads / 2;
  if (sc.sessions_per_thread_round == 0) return sc.threads;
  return sc.threads * sc.rounds;
}

// Every session closed, and no request number twice on one (requests of one session
// interleaved by two threads would repeat or lose a number).
std::string session_problems(peertest::Peer& peer, int sessions) {
  // The peer notes the close of the last sessions a moment after the disconnects return.
  peertest::wait_for_log(
      peer,
      [&, closes = 0](const peertest::LogLine& l) mutable {
        return l.kind == 'N' && l.text == "close notice" && ++closes >= sessions;
      },
      10000);
  std::map<std::uint64_t, std::set<std::uint32_t>> numbers;
  int closes = 0;
  std::string problems;
  for (const auto& l : peertest::parse_log(peer.log_text())) {
    if (l.kind == 'F' && l.dir == "in" && l.type == 2 && l.number && !numbers[l.session].insert(*l.number).second)
      problems += "session " + std::to_string(l.session) + " request number " + std::to_string(*l.number) + " twice\n";
    if (l.kind == 'N' && l.text == "close notice") closes++;
  }
  if (closes != sessions)
    problems += "close notices: " + std::to_string(closes) + " of " + std::to_string(sessions) + "\n";
  return problems;
}

std::string check_sessions(peertest::Peer& peer, Shared&, const Scenario& sc) {
  return session_problems(peer, sessions_of(sc));
}

// Every thread's table, as SQLite reads it from the thread's catalog file, holds the rows
// the thread committed and nothing it rolled back.
std::string check_tables(peertest::Peer& peer, Shared& run, const Scenario& sc) {
  std::string problems = session_problems(peer, sessions_of(sc));
  for (int i = 0; i < sc.threads; i++) {
    std::string error;
    // Threads sharing a connection share its catalog, the data source's.
    const std::string file = run.data + "/" + (sc.sharing == Sharing::Connection ? "kvn" : catalog_of(i)) + ".sqlite";
    const auto rows = sqlite_rows(file, table_of(i), &error);
    const std::string diff = error.empty() ? compare_rows(rows, expected_rows(i, sc.rounds)) : error;
    if (!diff.empty()) problems += table_of(i) + " in SQLite: " + diff + "\n";
  }
  return problems;
}

// What the peer saw: every session closed; no request number twice on one session; one
// alive check a thread and round; and where threads have sessions of their own, each
// session names only its thread's catalog and every switch to autocommit off arrived.
std::string check_peer_log(peertest::Peer& peer, const Scenario& sc) {
  const bool own_sessions = sc.sharing != Sharing::Connection;
  const int sessions = own_sessions ? sc.threads * sc.rounds : 1;
  // The peer notes the close of the last sessions a moment after the disconnects return.
  peertest::wait_for_log(
      peer,
      [&, closes = 0](const peertest::LogLine& l) mutable {
        return l.kind == 'N' && l.text == "close notice" && ++closes >= sessions;
      },
      10000);
  std::map<std::uint64_t, std::set<std::string>> catalogs;   // session -> the threads' catalogs it named
  std::map<std::string, int> manual;                         // catalog -> "autocommit off" notes
  std::map<std::uint64_t, std::set<std::uint32_t>> numbers;  // session -> request numbers
  int closes = 0, echoes = 0;
  std::string problems;
  for (const auto& l : peertest::parse_log(peer.log_text())) {
    if (l.kind == 'F' && l.dir == "in" && l.type == 2 && l.number) {
      // Requests of one session interleaved by two threads would repeat or lose a number.
      if (!numbers[l.session].insert(*l.number).second)
        problems +=
            "session " + std::to_string(l.session) + " request number " + std::to_string(*l.number) + " twice\n";
      echoes += l.code == 0;
    }
    if (l.kind != 'N') continue;
    if (l.text == "close notice") closes++;
    const std::string prefix = "catalog t";
    if (l.text.rfind(prefix, 0) != 0) continue;
    std::string cat = l.text.substr(prefix.size() - 1, l.text.find(' ', prefix.size()) - prefix.size() + 1);
    catalogs[l.session].insert(cat);
    if (l.text.ends_with(" autocommit off")) manual[cat]++;
  }
  if (numbers.empty()) problems += "no numbered request in the log\n";
  // Every thread asks whether its connection is alive once a round.
  if (echoes != sc.threads * sc.rounds)
    problems += "alive checks: " + std::to_string(echoes) + " of " + std::to_string(sc.threads * sc.rounds) + "\n";
  if (closes != sessions)
    problems += "close notices: " + std::to_string(closes) + " of " + std::to_string(sessions) + "\n";
  if (!own_sessions) return problems;
  if (static_cast<int>(catalogs.size()) != sessions)
    problems += "sessions that named a catalog: " + std::to_string(catalogs.size()) + "\n";
  for (const auto& [session, names] : catalogs)
    if (names.size() != 1) problems += "session " + std::to_string(session) + " named several catalogs\n";
  for (int i = 0; i < sc.threads; i++)
    if (manual[catalog_of(i)] != sc.rounds)
      problems += catalog_of(i) + " autocommit off: " + std::to_string(manual[catalog_of(i)]) + "\n";
  return problems;
}

std::string check_connections(peertest::Peer& peer, Shared& run, const Scenario& sc) {
  std::string problems;
  if (sc.sharing != Sharing::Connection && run.commits.load() != sc.threads * sc.rounds)
    problems += "commits: " + std::to_string(run.commits.load()) + "\n";
  return problems + check_peer_log(peer, sc);
}

// How much unixODBC serialises the calls: its default, or nothing ("Threading=0": the
// driver's own locks are all there is between the threads).
struct Serialising {
  const char* name;
  const char* driver_lines;
};
void PrintTo(const Serialising& s, std::ostream* os) { *os << s.name; }
const Serialising kSerialising[] = {{"ManagerLocks", ""}, {"DriverLocksOnly", "Threading=0\n"}};

class DriverManagerThreads : public testing::TestWithParam<std::tuple<Scenario, Build, Serialising>> {};

TEST_P(DriverManagerThreads, EveryThreadSeesItsOwnHandlesAndThePeerEveryRequest) {
  const Scenario& sc = std::get<0>(GetParam());
  const Build& build = std::get<1>(GetParam());
  auto r = kvntest::run_in_child([&] {
    Site site(build.path, std::get<2>(GetParam()).driver_lines);
    if (!site.ready()) return 2;
    // One catalog per thread ("t0", "t1", ...): an empty file is an empty database.
    for (int i = 0; i < sc.threads; i++)
      kvntest::write_file(site.peer().dir().file("data") + "/" + catalog_of(i) + ".sqlite", "");
    Shared run;
    run.rounds = sc.rounds;
    run.data = site.peer().dir().file("data");
    if (sc.sharing != Sharing::Nothing) {
      run.env = new_env();
      if (!run.env) return 3;
    }
    if (sc.sharing == Sharing::Connection) {
      if (SQLAllocHandle(SQL_HANDLE_DBC, run.env, &run.dbc) != SQL_SUCCESS) return 4;
      if (!connect(run, -1, run.dbc)) return 5;
    }
    // A thread that hangs ends the child, with what the threads had found, after three minutes.
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 1800 && !finished.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (finished.load()) return;
      fprintf(stderr, "%s: threads still running after three minutes\n%s", sc.name, run.faults.text().c_str());
      fflush(stderr);
      _exit(70);
    });
    std::atomic<int> failed{0};
    std::vector<std::thread> threads;
    for (int i = 0; i < sc.threads; i++)
      threads.emplace_back([&, i] {
        if (!sc.body(run, i)) failed++;
      });
    for (auto& t : threads) t.join();
    finished = true;
    watchdog.join();
    if (run.dbc) {
      EXPECT_EQ(SQLDisconnect(run.dbc), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, run.dbc);
      EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, run.dbc), SQL_SUCCESS);
    }
    if (run.env) EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, run.env), SQL_SUCCESS);
    EXPECT_EQ(failed.load(), 0) << run.faults.text();
    EXPECT_EQ(run.faults.text(), "");
    EXPECT_EQ(sc.check(site.peer(), run, sc), "") << site.peer().stderr_text();
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Scenarios, DriverManagerThreads,
                         testing::Combine(testing::ValuesIn(kScenarios), testing::ValuesIn(kBuilds),
                                          testing::ValuesIn(kSerialising)),
                         [](const testing::TestParamInfo<std::tuple<Scenario, Build, Serialising>>& i) {
                           return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name + "_" +
                                  std::get<2>(i.param).name;
                         });

// ---------------------------------------------------------------- races

// The calls of the race cases, through unixODBC (its own serialising off) or straight into
// the driver loaded with dlopen, as an application that links a driver does.
enum class Path { Manager, Direct };

struct Api {
  SQLRETURN (*AllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
  SQLRETURN (*FreeHandle)(SQLSMALLINT, SQLHANDLE) = nullptr;
  SQLRETURN (*SetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
  SQLRETURN (*SetConnectAttr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
  SQLRETURN (*Connect)(SQLHDBC, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) = nullptr;
  SQLRETURN (*Disconnect)(SQLHDBC) = nullptr;
  SQLRETURN (*SetStmtAttr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
  SQLRETURN (*ExecDirect)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = nullptr;
  SQLRETURN (*Fetch)(SQLHSTMT) = nullptr;
  SQLRETURN (*BindCol)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
  SQLRETURN (*FreeStmt)(SQLHSTMT, SQLUSMALLINT) = nullptr;
  SQLRETURN (*SetDescField)(SQLHDESC, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLINTEGER) = nullptr;
  SQLRETURN (*EndTran)(SQLSMALLINT, SQLHANDLE, SQLSMALLINT) = nullptr;
  SQLRETURN (*Transact)(SQLHENV, SQLHDBC, SQLUSMALLINT) = nullptr;
  SQLRETURN(*GetDiagRec)
  (SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*) = nullptr;

  // Every function bound; false when the driver cannot be loaded or lacks one.
  bool load(Path path, const char* driver) {
    void* lib = path == Path::Direct ? dlopen(driver, RTLD_NOW | RTLD_LOCAL) : nullptr;
    if (path == Path::Direct && !lib) return false;
    bool ok = true;
    auto bind = [&](auto& fn, auto manager, const char* name) {
      fn = path == Path::Direct ? reinterpret_cast<std::remove_reference_t<decltype(fn)>>(dlsym(lib, name)) : manager;
      ok = ok && fn;
    };
    bind(AllocHandle, &::SQLAllocHandle, "SQLAllocHandle");
    bind(FreeHandle, &::SQLFreeHandle, "SQLFreeHandle");
    bind(SetEnvAttr, &::SQLSetEnvAttr, "SQLSetEnvAttr");
    bind(SetConnectAttr, &::SQLSetConnectAttr, "SQLSetConnectAttr");
    bind(Connect, &::SQLConnect, "SQLConnect");
    bind(Disconnect, &::SQLDisconnect, "SQLDisconnect");
    bind(SetStmtAttr, &::SQLSetStmtAttr, "SQLSetStmtAttr");
    bind(ExecDirect, &::SQLExecDirect, "SQLExecDirect");
    bind(Fetch, &::SQLFetch, "SQLFetch");
    bind(BindCol, &::SQLBindCol, "SQLBindCol");
    bind(FreeStmt, &::SQLFreeStmt, "SQLFreeStmt");
    bind(SetDescField, &::SQLSetDescField, "SQLSetDescField");
    bind(EndTran, &::SQLEndTran, "SQLEndTran");
    // The driver exports ODBC 2's SQLTransact under this name (unixODBC maps it to SQLEndTran).
    bind(Transact, &::SQLTransact, "SQLTransact_deprecated");
    bind(GetDiagRec, &::SQLGetDiagRec, "SQLGetDiagRec");
    return ok;
  }

  std::string state(SQLSMALLINT type, SQLHANDLE h) const {
    SQLCHAR st[6] = {0}, text[512];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(GetDiagRec(type, h, 1, st, &native, text, sizeof text, &len))) return "";
    return reinterpret_cast<char*>(st) + std::string(" ") + reinterpret_cast<char*>(text);
  }

  // An ODBC 3 environment and a connection to kvn_dsn on it; false when either fails.
  bool open(SQLHENV* env, SQLHDBC* dbc) const {
    *env = *dbc = nullptr;
    if (AllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env) != SQL_SUCCESS) return false;
    SetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    return AllocHandle(SQL_HANDLE_DBC, *env, dbc) == SQL_SUCCESS &&
           SQL_SUCCEEDED(
               Connect(*dbc, (SQLCHAR*)"kvn_dsn", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS));
  }
};

// The numbers 1 to n, one a row.
std::string numbers_to(int n) {
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(n) +
         ") SELECT x FROM c";
}
constexpr int kRaceRows = 300;
constexpr int kRaceRounds = 60;

// What the two threads of a race case share.
struct Race {
  const Api* api = nullptr;
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT fetching = nullptr;  // the statement the first thread fetches through
  SQLHSTMT other = nullptr;     // a second statement, where the case needs one
  SQLHDESC desc = nullptr;      // the explicit descriptor both statements use
  SQLINTEGER value = 0;         // the bound column
  SQLLEN ind = 0;
  std::atomic<bool> done{false};
  std::atomic<int> changes{0};
  Faults faults;
};

// The first thread: rounds of the numbers fetched through the bound column. A row either
// arrives whole (the column bound at the time) or without a value (unbound at the time);
// a transaction end may close the cursor (HY010, 24000), never anything else.
void fetch_rounds(Race& race, bool closed_by_commit) {
  const Api& api = *race.api;
  const std::string sql = numbers_to(kRaceRows);
  for (int r = 0; r < kRaceRounds; r++) {
    if (api.ExecDirect(race.fetching, (SQLCHAR*)sql.c_str(), SQL_NTS) != SQL_SUCCESS) {
      race.faults.add(0, "execute: " + api.state(SQL_HANDLE_STMT, race.fetching));
      break;
    }
    int k = 0;
    SQLRETURN rc = SQL_SUCCESS;
    for (;;) {
      race.value = -1;
      rc = api.Fetch(race.fetching);
      if (rc != SQL_SUCCESS) break;
      k++;
      if (race.value != -1 && race.value != k)
        race.faults.add(0, "row " + std::to_string(k) + " read as " + std::to_string(race.value));
    }
    if (rc == SQL_NO_DATA) {
      if (k != kRaceRows) race.faults.add(0, std::to_string(k) + " rows, not " + std::to_string(kRaceRows));
    } else {
      const std::string st = api.state(SQL_HANDLE_STMT, race.fetching);
      if (!closed_by_commit || rc != SQL_ERROR || (st.rfind("HY010", 0) != 0 && st.rfind("24000", 0) != 0))
        race.faults.add(0, "fetch returned " + std::to_string(rc) + ": " + st);
    }
    api.FreeStmt(race.fetching, SQL_CLOSE);
  }
  race.done = true;
}

// The second thread of the descriptor case: the shared descriptor's records freed (count 0)
// and made anew by a binding through the other statement, and grown, while the first fetches.
void change_descriptor(Race& race) {
  const Api& api = *race.api;
  while (!race.done.load()) {
    const SQLRETURN a = api.SetDescField(race.desc, 0, SQL_DESC_COUNT, (SQLPOINTER)0, 0);
    const SQLRETURN b = api.BindCol(race.other, 1, SQL_C_SLONG, &race.value, 0, &race.ind);
    const SQLRETURN c = api.SetDescField(race.desc, 0, SQL_DESC_COUNT, (SQLPOINTER)40, 0);
    if (a != SQL_SUCCESS || b != SQL_SUCCESS || c != SQL_SUCCESS) {
      race.faults.add(
          1, "descriptor change: " + api.state(SQL_HANDLE_DESC, race.desc) + api.state(SQL_HANDLE_STMT, race.other));
      return;
    }
    race.changes++;
  }
}

// The second thread of the environment cases: commits of the whole environment while the
// first fetches on its manual-commit connection; each one succeeds.
void commit_environment(Race& race, bool odbc2) {
  const Api& api = *race.api;
  while (!race.done.load()) {
    const SQLRETURN rc =
        odbc2 ? api.Transact(race.env, SQL_NULL_HDBC, SQL_COMMIT) : api.EndTran(SQL_HANDLE_ENV, race.env, SQL_COMMIT);
    if (rc != SQL_SUCCESS) {
      race.faults.add(1, "environment commit returned " + std::to_string(rc) + ": " +
                             api.state(SQL_HANDLE_ENV, race.env) + api.state(SQL_HANDLE_DBC, race.dbc));
      return;
    }
    race.changes++;
  }
}

enum class RaceKind { SharedDescriptor, EndTranEnvironment, TransactEnvironment };

struct RaceCase {
  const char* name;
  RaceKind kind;
};
void PrintTo(const RaceCase& c, std::ostream* os) { *os << c.name; }

const RaceCase kRaceCases[] = {
    // Two statements bound through one explicit descriptor; its count changed while the
    // other statement fetches through it.
    {"SharedDescriptorChangedWhileFetching", RaceKind::SharedDescriptor},
    // SQLEndTran and ODBC 2's SQLTransact on the environment beside a fetch.
    {"EndTranEnvironmentBesideFetch", RaceKind::EndTranEnvironment},
    {"TransactEnvironmentBesideFetch", RaceKind::TransactEnvironment},
};

struct PathCase {
  const char* name;
  Path path;
};
void PrintTo(const PathCase& p, std::ostream* os) { *os << p.name; }
const PathCase kPaths[] = {{"DriverManager", Path::Manager}, {"Direct", Path::Direct}};

class Races : public testing::TestWithParam<std::tuple<RaceCase, Build, PathCase>> {};

TEST_P(Races, BothThreadsEndAndEveryRowIsRight) {
  const RaceCase& c = std::get<0>(GetParam());
  const Build& build = std::get<1>(GetParam());
  const Path path = std::get<2>(GetParam()).path;
  auto r = kvntest::run_in_child([&] {
    Site site(build.path, "Threading=0\n");
    if (!site.ready()) return 2;
    Api api;
    if (!api.load(path, build.path)) return 3;
    Race race;
    race.api = &api;
    if (!api.open(&race.env, &race.dbc)) return 4;
    if (api.AllocHandle(SQL_HANDLE_STMT, race.dbc, &race.fetching) != SQL_SUCCESS) return 5;
    if (c.kind == RaceKind::SharedDescriptor) {
      if (api.AllocHandle(SQL_HANDLE_STMT, race.dbc, &race.other) != SQL_SUCCESS ||
          api.AllocHandle(SQL_HANDLE_DESC, race.dbc, &race.desc) != SQL_SUCCESS)
        return 6;
      for (SQLHSTMT s : {race.fetching, race.other})
        if (api.SetStmtAttr(s, SQL_ATTR_APP_ROW_DESC, race.desc, 0) != SQL_SUCCESS) return 7;
      if (api.BindCol(race.fetching, 1, SQL_C_SLONG, &race.value, 0, &race.ind) != SQL_SUCCESS) return 8;
    } else if (api.SetConnectAttr(race.dbc, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0) != SQL_SUCCESS) {
      return 9;
    }
    // A thread that never returns (a live-lock, a deadlock) ends the child after two minutes.
    std::atomic<bool> finished{false};
    std::thread watchdog([&] {
      for (int i = 0; i < 1200 && !finished.load(); i++) std::this_thread::sleep_for(std::chrono::milliseconds(100));
      if (finished.load()) return;
      fprintf(stderr, "%s: threads still running after two minutes\n%s", c.name, race.faults.text().c_str());
      fflush(stderr);
      _exit(70);
    });
    std::thread second([&] {
      if (c.kind == RaceKind::SharedDescriptor)
        change_descriptor(race);
      else
        commit_environment(race, c.kind == RaceKind::TransactEnvironment);
    });
    fetch_rounds(race, c.kind != RaceKind::SharedDescriptor);
    second.join();
    finished = true;
    watchdog.join();
    EXPECT_EQ(race.faults.text(), "");
    EXPECT_GT(race.changes.load(), 0) << "the second thread changed nothing";
    if (race.other) EXPECT_EQ(api.FreeHandle(SQL_HANDLE_STMT, race.other), SQL_SUCCESS);
    EXPECT_EQ(api.FreeHandle(SQL_HANDLE_STMT, race.fetching), SQL_SUCCESS);
    if (race.desc) EXPECT_EQ(api.FreeHandle(SQL_HANDLE_DESC, race.desc), SQL_SUCCESS);
    if (c.kind != RaceKind::SharedDescriptor) api.EndTran(SQL_HANDLE_DBC, race.dbc, SQL_ROLLBACK);
    EXPECT_EQ(api.Disconnect(race.dbc), SQL_SUCCESS) << api.state(SQL_HANDLE_DBC, race.dbc);
    EXPECT_EQ(api.FreeHandle(SQL_HANDLE_DBC, race.dbc), SQL_SUCCESS);
    EXPECT_EQ(api.FreeHandle(SQL_HANDLE_ENV, race.env), SQL_SUCCESS);
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << "signal " << r.signal << "\n" << r.out << r.err;
}

INSTANTIATE_TEST_SUITE_P(Cases, Races,
                         testing::Combine(testing::ValuesIn(kRaceCases), testing::ValuesIn(kBuilds),
                                          testing::ValuesIn(kPaths)),
                         [](const testing::TestParamInfo<std::tuple<RaceCase, Build, PathCase>>& i) {
                           return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name + "_" +
                                  std::get<2>(i.param).name;
                         });

// ---------------------------------------------------------------- process end

// A process whose main returns while another thread is inside the driver: the worker loops
// over executions (and fetches) and never stops; main returns once it has seen two rounds.
// The end of the process runs the libraries' unload hooks beside the worker's calls; every
// exit is clean. Many runs make it likely that the worker is inside a call at that moment;
// a run passes however the two threads meet.
enum class Loop { ExecDirect, Fetch };

struct ExitCase {
  const char* name;
  Loop loop;
};
void PrintTo(const ExitCase& c, std::ostream* os) { *os << c.name; }
const ExitCase kExitCases[] = {{"WorkerInExecDirect", Loop::ExecDirect}, {"WorkerInFetch", Loop::Fetch}};

class ProcessEnd : public testing::TestWithParam<std::tuple<ExitCase, Build, PathCase>> {};

TEST_P(ProcessEnd, ExitsCleanlyWithAThreadInsideTheDriver) {
  const ExitCase& c = std::get<0>(GetParam());
  const Build& build = std::get<1>(GetParam());
  const Path path = std::get<2>(GetParam()).path;
  Site site(build.path);
  ASSERT_TRUE(site.ready());
  constexpr int kRuns = 20;
  for (int run = 0; run < kRuns; run++) {
    auto r = kvntest::run_in_child([&] {
      // Left to the process end on purpose: the worker never stops.
      Api* api = new Api;
      if (!api->load(path, build.path)) return 3;
      SQLHENV env = nullptr;
      SQLHDBC dbc = nullptr;
      SQLHSTMT st = nullptr;
      if (!api->open(&env, &dbc) || api->AllocHandle(SQL_HANDLE_STMT, dbc, &st) != SQL_SUCCESS) return 4;
      auto* rounds = new std::atomic<int>{0};
      const std::string sql = c.loop == Loop::Fetch ? numbers_to(2000) : "SELECT 1";
      std::thread([api, st, rounds, sql, loop = c.loop] {
        for (;;) {
          api->ExecDirect(st, (SQLCHAR*)sql.c_str(), SQL_NTS);
          if (loop == Loop::Fetch)
            while (api->Fetch(st) == SQL_SUCCESS) {
            }
          api->FreeStmt(st, SQL_CLOSE);
          rounds->fetch_add(1);
        }
      }).detach();
      for (int i = 0; i < 6000 && rounds->load() < 2; i++) std::this_thread::sleep_for(std::chrono::milliseconds(10));
      return rounds->load() >= 2 ? 0 : 5;
    });
    ASSERT_EQ(r.exit_code, 0) << "run " << run << ": signal " << r.signal << "\n" << r.out << r.err;
    EXPECT_EQ(r.err.find("double free"), std::string::npos) << "run " << run << ": " << r.err;
  }
}

INSTANTIATE_TEST_SUITE_P(Cases, ProcessEnd,
                         testing::Combine(testing::ValuesIn(kExitCases), testing::ValuesIn(kBuilds),
                                          testing::ValuesIn(kPaths)),
                         [](const testing::TestParamInfo<std::tuple<ExitCase, Build, PathCase>>& i) {
                           return std::string(std::get<0>(i.param).name) + "_" + std::get<1>(i.param).name + "_" +
                                  std::get<2>(i.param).name;
                         });

}  // namespace dm_threads_test
