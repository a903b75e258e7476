// Shared parts of the per-request benchmarks (lookup, array insert, connect; not tests):
// the server peer on a data directory, unixODBC's configuration with a data source of this
// kit ("kvn") and one of the SQLite ODBC driver ("lite") on the same SQLite file, CPU time
// of this process and of the peer, percentiles, the raw TCP ping-pong that is the floor of a
// round trip, and the count of requests an operation sends (from a logged calibration run).
#pragma once

#include <sql.h>
#include <sqlext.h>
#include <sys/types.h>

#include <functional>
#include <string>
#include <vector>

namespace kvnbench {

// Seconds of CPU (user + system) a process used so far: "self" or a pid.
double cpu_seconds(const std::string& pid);

struct Percentiles {
  double p50 = 0, p90 = 0, p99 = 0, mean = 0;
};
Percentiles percentiles(std::vector<double> v);
double median(std::vector<double> v);

// The SQLite ODBC driver of Debian's libsqliteodbc.
extern const char* const kSqliteDriver;

// The peer program: KVN_BENCH_PEER when set, else this build's.
std::string peer_program();

// A peer on a free port of 127.0.0.1 serving dir/data with the user alice (pw1); with a
// log path it keeps a frame log there. Stopped with SIGTERM by stop() or the destructor.
class Peer {
 public:
  Peer(const std::string& dir, const std::string& log = "");
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;
  bool ok() const { return port_ > 0; }
  int port() const { return port_; }
  std::string pid() const { return std::to_string(pid_); }
  void stop();

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

// The benchmark's directory: data/kvn.sqlite (made by the caller), the user list, and
// unixODBC's files naming the data sources kvn (this kit's driver, library given) and lite.
struct Site {
  std::string dir;
  std::string data_file;  // dir/data/kvn.sqlite
  explicit Site(const std::string& tag);
  ~Site();
  // Writes odbcinst.ini and odbc.ini for the peer's port and the calibration peer's (the
  // data source kvncal), and points unixODBC at them. Written once: unixODBC keeps what it
  // read of the files. kvn_lines are added to the kvn data source (as "cache_size=N\n").
  void configure(const std::string& driver, int port, int calibration_port, const std::string& kvn_lines = "") const;
};

// The table t of the fetch benchmarks in a new SQLite file: rows rows of (i INTEGER,
// b BIGINT, d DOUBLE, s VARCHAR(20)) = (n, n * 3000000007, n * 0.25, 'name ' || n).
void make_fetch_table(const std::string& file, long rows);
// Rows per second of stepping through SELECT i, b, d, s FROM t in this process with SQLite
// itself, reading every value as a bound reader would want it (the floor of a fetch); the best
// of three passes.
double raw_step_rate(const std::string& file);

// Connection strings of the two data sources.
inline const char* kKitConnect = "DSN=kvn;UID=alice;PWD=pw1";
inline const char* kLiteConnect = "DSN=lite";
inline const char* kCalibrationConnect = "DSN=kvncal;UID=alice;PWD=pw1";

// An environment and one connection through unixODBC.
struct Odbc {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  bool connect(const std::string& text);
  ~Odbc();
};
std::string diag(SQLSMALLINT type, SQLHANDLE h);

// Round trips of a raw 64-byte ping-pong over loopback TCP with TCP_NODELAY, the server a
// process of its own (as the peer is): microseconds of each.
std::vector<double> ping_pong(int rounds);
// Raw loopback connects: TCP connect, a 64-byte greeting from the server, round_trips
// 64-byte ping-pongs and a close; microseconds of each.
std::vector<double> raw_connects(int count, int round_trips);

// Requests a session sends to the peer: type-2 frames and the login, by session serial,
// read from a peer's frame log (the peer stopped first, so the log is whole).
std::vector<int> requests_per_session(const std::string& log_file);

// Requests one operation sends: the calibration peer (a frame log at log_file, on the same
// file) serves two sessions through the kit's driver, one doing `few` operations, one doing
// `many`; the difference of their requests over many - few. The peer is stopped.
double requests_per_operation(Peer& calibration, const std::string& log_file,
                              const std::function<bool(SQLHDBC, int)>& session, int few, int many);

}  // namespace kvnbench
