// Benchmark of large values going to the server (not a test; CTest does not run it): a
// statement of N MB whose text is one literal, run with SQLExecDirect, and a value of N MB
// sent as data at execution in pieces of a given size, each through unixODBC to the server
// peer. Prints seconds, MB/s and the CPU seconds of this process and of the peer, so that the
// driver's part can be told from the server's and the network's.
// Usage: kvn_bigtext_bench [MB] [piece KiB] [driver library or ""]
#include <sql.h>
#include <sqlext.h>
#include <unistd.h>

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

struct Timing {
  double wall = 0, client = 0, peer = 0;
};

class Clock {
 public:
  explicit Clock(const std::string& peer) : peer_(peer), c0_(cpu_seconds("self")), p0_(cpu_seconds(peer)) {}
  Timing stop() const {
    return {std::chrono::duration<double>(std::chrono::steady_clock::now() - t0_).count(), cpu_seconds("self") - c0_,
            cpu_seconds(peer_) - p0_};
  }

 private:
  std::string peer_;
  std::chrono::steady_clock::time_point t0_ = std::chrono::steady_clock::now();
  double c0_, p0_;
};

void report(const char* what, double mb, const Timing& t) {
  std::printf("%-44s %8.2f s %8.1f MB/s   client %6.2f s   peer %6.2f s\n", what, t.wall, mb / t.wall, t.client,
              t.peer);
}

}  // namespace

int main(int argc, char** argv) {
  const long mb = argc > 1 ? std::atol(argv[1]) : 10;
  const long piece_kib = argc > 2 ? std::atol(argv[2]) : 64;
  const std::string driver = argc > 3 && *argv[3] ? argv[3] : KVN_DRIVER_LIB;
  kvntest::InstallDir install;
  kvnbench::Site site("textbench");
  kvnbench::Peer peer_process(site.dir);
  if (!peer_process.ok()) return 2;
  site.configure(driver, peer_process.port(), 0);
  const std::string peer = peer_process.pid();

  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLHSTMT st = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)SQL_OV_ODBC3, 0);
  // Each part on a connection of its own: a value above the server's frame cap fails its
  // part without taking the other one with it.
  auto connect = [&] {
    if (st) SQLFreeHandle(SQL_HANDLE_STMT, st);
    if (dbc) {
      SQLDisconnect(dbc);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    }
    st = nullptr;
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    const bool up = SQL_SUCCEEDED(SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=kvn;UID=alice;PWD=pw1", SQL_NTS,
                                                   nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT));
    if (!up) std::fprintf(stderr, "connect: %s\n", diag(SQL_HANDLE_DBC, dbc).c_str());
    SQLAllocHandle(SQL_HANDLE_STMT, dbc, &st);
    return up;
  };
  bool ok = connect();
  ok = ok && SQL_SUCCEEDED(SQLExecDirect(st, (SQLCHAR*)"CREATE TABLE big (id INTEGER, txt TEXT)", SQL_NTS));

  const size_t bytes = static_cast<size_t>(mb) << 20;
  std::string value(bytes, 'x');
  for (size_t i = 0; i < bytes; i += 61) value[i] = static_cast<char>('a' + i % 26);
  std::printf("%ld MB values through unixODBC to the peer on loopback\n", mb);

  // One statement whose text is the value as a literal.
  const std::string sql = "INSERT INTO big VALUES (1, '" + value + "')";
  {
    Clock c(peer);
    const SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)sql.c_str(), static_cast<SQLINTEGER>(sql.size()));
    const Timing t = c.stop();
    if (!SQL_SUCCEEDED(rc)) std::fprintf(stderr, "statement: %s\n", diag(SQL_HANDLE_STMT, st).c_str());
    ok = ok && SQL_SUCCEEDED(rc);
    report("statement of one literal (SQLExecDirect)", static_cast<double>(mb), t);
  }

  // The same value as data at execution.
  if (connect()) {
    SQLLEN at_exec = SQL_LEN_DATA_AT_EXEC(static_cast<SQLLEN>(bytes));
    SQLBindParameter(st, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, bytes, 0, (SQLPOINTER)1, 0, &at_exec);
    Clock c(peer);
    SQLRETURN rc = SQLExecDirect(st, (SQLCHAR*)"INSERT INTO big VALUES (2, ?)", SQL_NTS);
    SQLPOINTER token = nullptr;
    const size_t piece = static_cast<size_t>(piece_kib) << 10;
    while (rc == SQL_NEED_DATA && (rc = SQLParamData(st, &token)) == SQL_NEED_DATA)
      for (size_t at = 0; at < bytes && rc == SQL_NEED_DATA; at += piece) {
        // A refused piece ends the execution: its diagnostic is the one to show.
        const SQLRETURN put = SQLPutData(st, value.data() + at, static_cast<SQLLEN>(std::min(piece, bytes - at)));
        if (!SQL_SUCCEEDED(put)) rc = put;
      }
    const Timing t = c.stop();
    if (!SQL_SUCCEEDED(rc)) std::fprintf(stderr, "data at execution: %s\n", diag(SQL_HANDLE_STMT, st).c_str());
    ok = ok && SQL_SUCCEEDED(rc);
    const std::string what = "data at execution, " + std::to_string(piece_kib) + " KiB pieces";
    report(what.c_str(), static_cast<double>(mb), t);
  } else {
    ok = false;
  }

  SQLFreeHandle(SQL_HANDLE_STMT, st);
  SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return ok ? 0 : 1;
}
