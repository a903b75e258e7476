// Shared parts of the per-request benchmarks: peer process, unixODBC configuration, CPU
// readings, percentiles, the raw loopback floors and the request count of an operation.
#include "dm_bench_site.h"

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/resource.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <cstring>
#include <fstream>
#include <iterator>
#include <map>
#include <sstream>
#include <thread>

#include <sqlite3.h>

#include "kvntest.h"

// Passed to posix_spawn, so the peer starts with this process's environment.
extern char** environ;

namespace kvnbench {

// Registered as the [SQLite3] driver by Site::configure, so the [lite] DSN reaches the data file
// through ODBC.
const char* const kSqliteDriver = "/usr/lib/x86_64-linux-gnu/odbc/libsqlite3odbc.so";

namespace {

using Clock = std::chrono::steady_clock;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

// Loops until exactly n bytes have arrived. An error or the peer's close (recv returning 0) gives
// false, even after part of the message has arrived.
bool read_all(int fd, char* buf, size_t n) {
  while (n > 0) {
    ssize_t r = recv(fd, buf, n, 0);
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// MSG_NOSIGNAL turns a send to a closed peer into an error return instead of a SIGPIPE that would
// end the process.
bool write_all(int fd, const char* buf, size_t n) {
  while (n > 0) {
    ssize_t r = send(fd, buf, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// Size of every request and every answer in the raw floors.
constexpr size_t kPing = 64;

// A loopback listener on a free port; its address in *a.
int listen_any(sockaddr_in* a) {
  int listener = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  *a = sockaddr_in{};
  a->sin_family = AF_INET;
  a->sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof *a;
  int one = 1;
  setsockopt(listener, SOL_SOCKET, SO_REUSEADDR, &one, sizeof one);
  // sin_port is still 0 from the value-initialisation, so bind picks a free port, and getsockname
  // below writes that port back into *a.
  bind(listener, reinterpret_cast<sockaddr*>(a), sizeof *a);
  // The backlog lets raw_connects queue connections while the child is still busy with the
  // previous one.
  listen(listener, 64);
  getsockname(listener, reinterpret_cast<sockaddr*>(a), &len);
  return listener;
}

int connect_to(const sockaddr_in& a) {
  int fd = socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (connect(fd, reinterpret_cast<const sockaddr*>(&a), sizeof a) != 0) {
    close(fd);
    return -1;
  }
  int one = 1;
  // Without TCP_NODELAY, Nagle's algorithm could hold back the small 64-byte messages and inflate
  // the measured round trips.
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  return fd;
}

// The server side of the raw floors, in a child process: for each connection a greeting
// when asked, then 64-byte answers to 64-byte requests until the client closes.
pid_t serve(int listener, int connections, bool greet) {
  // Flushes stdio first so output still buffered in the parent is not written a second time by the
  // child.
  std::fflush(nullptr);
  pid_t pid = fork();
  if (pid != 0) return pid;
  for (int k = 0; k < connections; k++) {
    int fd = accept(listener, nullptr, nullptr);
    // The child leaves through _exit so it does not run the parent's atexit handlers or flush its
    // inherited stdio buffers.
    if (fd < 0) _exit(1);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char buf[kPing] = {};
    if (greet && !write_all(fd, buf, kPing)) _exit(1);
    // Echoes each request back in the same buffer. The loop ends when the client closes (read_all
    // fails) or a send fails.
    while (read_all(fd, buf, kPing) && write_all(fd, buf, kPing)) {
    }
    close(fd);
  }
  _exit(0);
}

}  // namespace

// "self" reads user plus system time through getrusage. Any other value is a process id whose
// /proc stat line is parsed.
double cpu_seconds(const std::string& pid) {
  if (pid == "self") {
    rusage u{};
    getrusage(RUSAGE_SELF, &u);
    return u.ru_utime.tv_sec + u.ru_utime.tv_usec / 1e6 + u.ru_stime.tv_sec + u.ru_stime.tv_usec / 1e6;
  }
  std::ifstream f("/proc/" + pid + "/stat");
  std::string text((std::istreambuf_iterator<char>(f)), std::istreambuf_iterator<char>());
  // The command name in parentheses may itself hold spaces or ')', so the last ')' marks its end.
  // Skipping ") " leaves field 3 as the first token.
  const size_t paren = text.rfind(')');
  // A missing or unreadable stat file leaves text empty, and the result is 0.
  if (paren == std::string::npos || paren + 2 > text.size()) return 0;
  std::istringstream in(text.substr(paren + 2));
  std::string field;
  double ticks = 0;
  // Fields 14 and 15 of the line: user and system time in clock ticks.
  for (int k = 3; k <= 15 && in >> field; k++)
    if (k == 14 || k == 15) ticks += std::atof(field.c_str());
  // Example: 250 ticks at 100 ticks per second gives 2.5 seconds.
  return ticks / static_cast<double>(sysconf(_SC_CLK_TCK));
}

// Takes v by value so sorting leaves the caller's samples alone. Indexes round down: for 10
// samples p50 is v[5], and p90 and p99 are both v[9]. With no samples, a default-constructed
// Percentiles is returned.
Percentiles percentiles(std::vector<double> v) {
  Percentiles p;
  if (v.empty()) return p;
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  p.p50 = v[v.size() / 2];
  p.p90 = v[v.size() * 9 / 10];
  p.p99 = v[v.size() * 99 / 100];
  p.mean = sum / static_cast<double>(v.size());
  return p;
}

// For an even count this is the upper middle value: 4 samples give v[2].
double median(std::vector<double> v) {
  if (v.empty()) return 0;
  std::sort(v.begin(), v.end());
  return v[v.size() / 2];
}

std::string peer_program() {
  const char* p = getenv("KVN_BENCH_PEER");
  // An unset or empty KVN_BENCH_PEER falls back to KVNPEER_PATH.
  return p && *p ? p : KVNPEER_PATH;
}

Peer::Peer(const std::string& dir, const std::string& log) {
  const std::string program = peer_program();
  // The object's address in the name keeps two Peers sharing one dir from reading each other's
  // file. The unlink clears a stale file from an earlier run.
  const std::string port_file = dir + "/port" + std::to_string(reinterpret_cast<uintptr_t>(this));
  unlink(port_file.c_str());
  std::vector<std::string> args = {program,  "--port",      "0",       "--port-file", port_file,
                                   "--data", dir + "/data", "--users", dir + "/users"};
  if (!log.empty()) args.insert(args.end(), {"--log", log});
  std::vector<char*> argv;
  for (auto& a : args) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t fa;
  posix_spawn_file_actions_init(&fa);
  posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
  // On failure pid_ = -1, which skips the wait below and makes stop() a no-op.
  if (posix_spawn(&pid_, program.c_str(), &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
  posix_spawn_file_actions_destroy(&fa);
  // Polls every 5 ms, up to 1000 times (about 5 s), until the file holds a number. On timeout
  // port_ stays 0.
  for (int i = 0; i < 1000 && pid_ > 0 && port_ == 0; i++) {
    std::ifstream f(port_file);
    int p = 0;
    if (f >> p)
      port_ = p;
    else
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
  unlink(port_file.c_str());
}

Peer::~Peer() { stop(); }

// Sends SIGTERM and reaps the child. Resetting pid_ makes a second call, such as the destructor's
// after an explicit stop, return at once.
void Peer::stop() {
  if (pid_ <= 0) return;
  kill(pid_, SIGTERM);
  int status = 0;
  waitpid(pid_, &status, 0);
  pid_ = -1;
}

Site::Site(const std::string& tag) {
  dir = kvntest::make_temp_dir(tag);
  mkdir((dir + "/data").c_str(), 0700);
  data_file = dir + "/data/kvn.sqlite";
  kvntest::write_file(dir + "/users", "alice:pw1\n");
  chmod((dir + "/users").c_str(), 0600);
}

Site::~Site() { kvntest::remove_tree(dir); }

// kvn_lines are spliced into the [kvn] section just before [kvncal] starts, so each must be a
// newline-terminated key=value line.
void Site::configure(const std::string& driver, int port, int calibration_port, const std::string& kvn_lines) const {
  kvntest::use_odbc_files(dir, "[KVN]\nDriver=" + driver + "\n[SQLite3]\nDriver=" + kSqliteDriver + "\n",
                          "[kvn]\nDriver=KVN\nServer=127.0.0.1\nPort=" + std::to_string(port) + "\nDatabase=kvn\n" +
                              kvn_lines +
                              "[kvncal]\nDriver=KVN\nServer=127.0.0.1\nPort=" + std::to_string(calibration_port) +
                              "\nDatabase=kvn\n[lite]\nDriver=SQLite3\nDatabase=" + data_file + "\n");
}

// Fills t with rows 1..rows through a recursive CTE, with journalling off. b goes past 32 bits:
// row 2 is (2, 6000000014, 0.5, 'name 2'). Errors are only printed. An existing table t makes
// CREATE fail.
void make_fetch_table(const std::string& file, long rows) {
  sqlite3* db = nullptr;
  sqlite3_open(file.c_str(), &db);
  const std::string sql =
      "PRAGMA journal_mode=OFF; CREATE TABLE t (i INTEGER, b BIGINT, d DOUBLE, s VARCHAR(20));"
      "WITH RECURSIVE c(n) AS (SELECT 1 UNION ALL SELECT n + 1 FROM c WHERE n < " +
      std::to_string(rows) + ") INSERT INTO t SELECT n, n * 3000000007, n * 0.25, 'name ' || n FROM c;";
  char* err = nullptr;
  if (sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &err) != SQLITE_OK) std::fprintf(stderr, "sqlite: %s\n", err);
  sqlite3_free(err);
  sqlite3_close(db);
}

namespace {

// One pass of SQLite stepping the fetch query in this process, reading every value natively.
double raw_step_once(const std::string& file) {
  sqlite3* db = nullptr;
  sqlite3_stmt* st = nullptr;
  sqlite3_open_v2(file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr);
  // The clock starts after the open, so the prepare is timed but opening the file is not.
  const auto t0 = Clock::now();
  sqlite3_prepare_v2(db, "SELECT i, b, d, s FROM t", -1, &st, nullptr);
  long rows = 0;
  long long check = 0;
  char text[24];
  while (sqlite3_step(st) == SQLITE_ROW) {
    // The checksum makes every value be read, and a zero checksum (empty table, failed open)
    // yields a rate of 0.
    check +=
        sqlite3_column_int(st, 0) + sqlite3_column_int64(st, 1) + static_cast<long long>(sqlite3_column_double(st, 2));
    const unsigned char* s = sqlite3_column_text(st, 3);
    const int n = sqlite3_column_bytes(st, 3);
    // Copies the text with its terminator, capped at 24 bytes, as a bound character buffer would
    // receive it.
    if (s != nullptr) std::memcpy(text, s, static_cast<size_t>(std::min(n + 1, static_cast<int>(sizeof text))));
    ++rows;
  }
  const double secs = std::chrono::duration<double>(Clock::now() - t0).count();
  sqlite3_finalize(st);
  sqlite3_close(db);
  return check != 0 ? rows / secs : 0;
}

}  // namespace

// The best of three passes: a single pass moved by a factor of two with the file's first
// read and with other work on the machine, which made every ratio to it unsteady.
double raw_step_rate(const std::string& file) {
  double best = 0;
  for (int k = 0; k < 3; k++) best = std::max(best, raw_step_once(file));
  return best;
}

// Reads only the first diagnostic record and returns its SQLSTATE, a space, then the message.
std::string diag(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {0}, text[512] = {0};
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len);
  return std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text);
}

bool Odbc::connect(const std::string& text) {
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
  // The ODBC version has to be set on the environment before the connection handle is allocated
  // from it.
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  if (SQL_SUCCEEDED(
          SQLDriverConnect(dbc, nullptr, (SQLCHAR*)text.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT)))
    return true;
  std::fprintf(stderr, "connect %s: %s\n", text.c_str(), diag(SQL_HANDLE_DBC, dbc).c_str());
  // dbc is freed and nulled so the destructor skips SQLDisconnect. env is left for the destructor
  // to free.
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  dbc = nullptr;
  return false;
}

Odbc::~Odbc() {
  if (dbc) {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  }
  if (env) SQLFreeHandle(SQL_HANDLE_ENV, env);
}

std::vector<double> ping_pong(int rounds) {
  sockaddr_in a{};
  int listener = listen_any(&a);
  pid_t server = serve(listener, 1, false);
  int fd = connect_to(a);
  // The forked server holds its own copy of the listener, so closing this one after connecting is
  // harmless.
  close(listener);
  std::vector<double> times;
  char buf[kPing] = {};
  // Starts at -rounds/10 so the first tenth are warm-up and go unrecorded: rounds = 1000 gives 100
  // warm-up rounds. A broken exchange ends the run with fewer samples.
  for (int i = -rounds / 10; fd >= 0 && i < rounds; i++) {
    auto t0 = Clock::now();
    if (!write_all(fd, buf, kPing) || !read_all(fd, buf, kPing)) break;
    if (i >= 0) times.push_back(micros(Clock::now() - t0));
  }
  if (fd >= 0) close(fd);
  int status = 0;
  // Closing fd gives the child end-of-file, which lets it exit before this wait.
  waitpid(server, &status, 0);
  return times;
}

std::vector<double> raw_connects(int count, int round_trips) {
  sockaddr_in a{};
  int listener = listen_any(&a);
  const int warm = count / 10;
  pid_t server = serve(listener, count + warm, true);
  std::vector<double> times;
  char buf[kPing] = {};
  // Each sample covers the connect, the greeting, round_trips exchanges and the close.
  for (int i = -warm; i < count; i++) {
    auto t0 = Clock::now();
    int fd = connect_to(a);
    bool ok = fd >= 0 && read_all(fd, buf, kPing);
    for (int k = 0; ok && k < round_trips; k++) ok = write_all(fd, buf, kPing) && read_all(fd, buf, kPing);
    if (fd >= 0) close(fd);
    if (!ok) break;
    if (i >= 0) times.push_back(micros(Clock::now() - t0));
  }
  close(listener);
  // If the loop broke early, the child may still be waiting in accept for connections that never
  // come, so it is killed before being reaped.
  kill(server, SIGTERM);
  int status = 0;
  waitpid(server, &status, 0);
  return times;
}

std::vector<int> requests_per_session(const std::string& log_file) {
  std::map<long, int> counts;
  std::ifstream f(log_file);
  std::string line;
  while (std::getline(f, line)) {
    // F <ms> <session> <dir> <type> <code> ...
    std::istringstream in(line);
    std::string kind, ms, dir;
    long session = 0;
    int type = 0, code = 0;
    if (!(in >> kind >> ms >> session >> dir >> type >> code) || kind != "F" || dir != "in") continue;
    // Counts per session only incoming frames of type 2, or of type 1 with code 14. The std::map
    // orders the result by ascending session number.
    if (type == 2 || (type == 1 && code == 14)) counts[session]++;
  }
  std::vector<int> out;
  for (const auto& [s, n] : counts) out.push_back(n);
  return out;
}

double requests_per_operation(Peer& calibration, const std::string& log_file,
                              const std::function<bool(SQLHDBC, int)>& session, int few, int many) {
  // The calibration peer must be fresh: its log has to hold exactly the two sessions run here.
  if (!calibration.ok()) return -1;
  for (int n : {few, many}) {
    Odbc o;
    if (!o.connect(kCalibrationConnect) || !session(o.dbc, n)) return -1;
  }
  // The peer is stopped before its log is read.
  calibration.stop();
  std::vector<int> counts = requests_per_session(log_file);
  if (counts.size() != 2 || many == few) return -1;
  // The difference cancels the fixed per-session cost. Example: few = 10 gives 25 requests and
  // many = 110 gives 225, so (225 - 25) / 100 = 2 requests per operation.
  return static_cast<double>(counts[1] - counts[0]) / (many - few);
}

}  // namespace kvnbench
