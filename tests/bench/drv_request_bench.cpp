// Benchmark of the driver's connection path (not a test; CTest does not run it): N connects
// and disconnects through SQLConnect/SQLDisconnect to the server peer, then the round trip
// of one request (the echo that tests SQL_ATTR_CONNECTION_DEAD) through the driver against
// a raw TCP ping-pong of the same bytes on loopback, in the same run. Prints both and the
// ratio. Usage: kvn_driver_bench [connects] [round trips]
#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstdio>
#include <cstdlib>
#include <fstream>
#include <sstream>
#include <string>
#include <thread>
#include <vector>

#include "kvntest.h"
#include "connattr.h"
#include "records.h"
#include "svreq.h"

extern char** environ;

namespace {

using Clock = std::chrono::steady_clock;

// The echo exchange on the wire: request header, number and "Hello\0"; then the
// acknowledgement (header, number, status) and the data reply (header, number, an empty
// status header), each written by the server on its own.
constexpr size_t kRequestBytes = 8 + 4 + 6;
constexpr size_t kAckBytes = 8 + 4 + 2;
constexpr size_t kReplyBytes = 8 + 4 + 9;

double micros(Clock::duration d) { return std::chrono::duration<double, std::micro>(d).count(); }

struct Stats {
  double median, p90, mean;
};

Stats stats(std::vector<double> v) {
  std::sort(v.begin(), v.end());
  double sum = 0;
  for (double x : v) sum += x;
  return {v[v.size() / 2], v[v.size() * 9 / 10], sum / static_cast<double>(v.size())};
}

// kvnpeer on a free port of 127.0.0.1, stopped by the destructor.
class PeerProcess {
 public:
  explicit PeerProcess(const std::string& dir) {
    std::ofstream(dir + "/users") << "bench:bench-pw\n";
    ::chmod((dir + "/users").c_str(), 0600);
    ::mkdir((dir + "/data").c_str(), 0700);
    std::vector<std::string> args = {KVNPEER_PATH, "--port",      "0",       "--port-file", dir + "/port",
                                     "--data",     dir + "/data", "--users", dir + "/users"};
    std::vector<char*> argv;
    for (auto& a : args) argv.push_back(a.data());
    argv.push_back(nullptr);
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 1, "/dev/null", O_WRONLY, 0);
    if (posix_spawn(&pid_, KVNPEER_PATH, &fa, nullptr, argv.data(), environ) != 0) pid_ = -1;
    posix_spawn_file_actions_destroy(&fa);
    for (int i = 0; i < 400 && pid_ > 0 && port_ == 0; i++) {
      std::ifstream f(dir + "/port");
      int p = 0;
      if (f >> p)
        port_ = p;
      else
        std::this_thread::sleep_for(std::chrono::milliseconds(5));
    }
  }
  ~PeerProcess() {
    if (pid_ <= 0) return;
    kill(pid_, SIGTERM);
    int status = 0;
    waitpid(pid_, &status, 0);
  }
  int port() const { return port_; }

 private:
  pid_t pid_ = -1;
  int port_ = 0;
};

bool read_all(int fd, char* buf, size_t n) {
  while (n > 0) {
    ssize_t r = recv(fd, buf, n, 0);
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

bool write_all(int fd, const char* buf, size_t n) {
  while (n > 0) {
    ssize_t r = send(fd, buf, n, MSG_NOSIGNAL);
    if (r <= 0) return false;
    buf += r;
    n -= static_cast<size_t>(r);
  }
  return true;
}

// The raw ping-pong: a loopback server in a process of its own, as the peer is, that answers
// each request of the echo's size with the acknowledgement's and the data reply's bytes in
// two writes, as the peer does.
std::vector<double> raw_ping_pong(int rounds) {
  int listener = socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  bind(listener, reinterpret_cast<sockaddr*>(&a), sizeof a);
  listen(listener, 1);
  getsockname(listener, reinterpret_cast<sockaddr*>(&a), &len);
  fflush(nullptr);
  pid_t server = fork();
  if (server == 0) {
    int fd = accept(listener, nullptr, nullptr);
    int one = 1;
    setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
    char in[kRequestBytes], ack[kAckBytes] = {}, reply[kReplyBytes] = {};
    while (read_all(fd, in, sizeof in) && write_all(fd, ack, sizeof ack) && write_all(fd, reply, sizeof reply)) {
    }
    _exit(0);
  }
  int fd = socket(AF_INET, SOCK_STREAM, 0);
  connect(fd, reinterpret_cast<sockaddr*>(&a), sizeof a);
  int one = 1;
  setsockopt(fd, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
  char out[kRequestBytes] = {}, back[kAckBytes + kReplyBytes];
  std::vector<double> times;
  for (int i = -rounds / 10; i < rounds; i++) {
    auto t0 = Clock::now();
    if (!write_all(fd, out, sizeof out) || !read_all(fd, back, sizeof back)) break;
    if (i >= 0) times.push_back(micros(Clock::now() - t0));
  }
  close(fd);
  close(listener);
  int status = 0;
  if (server > 0) waitpid(server, &status, 0);
  return times;
}

}  // namespace

int main(int argc, char** argv) {
  const int connects = argc > 1 ? std::max(1, atoi(argv[1])) : 200;
  const int rounds = argc > 2 ? std::max(10, atoi(argv[2])) : 20000;
  std::string dir = kvntest::make_temp_dir("bench");
  int result = 1;
  {
    PeerProcess peer(dir);
    if (peer.port() == 0) {
      fprintf(stderr, "kvnpeer did not start\n");
      return 1;
    }
    std::ofstream(dir + "/odbc.ini") << "[bench]\nServer=127.0.0.1\nPort=" << peer.port() << "\nDatabase=kvn\n";
    kvntest::InstallDir install("MSODBCINIFILE=" + dir + "/odbc.ini\n");
    SQLHANDLE env = nullptr, h = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &h);
    auto connect = [&] {
      return SQLConnect(h, (SQLCHAR*)"bench", SQL_NTS, (SQLCHAR*)"bench", SQL_NTS, (SQLCHAR*)"bench-pw", SQL_NTS);
    };

    std::vector<double> cycle;
    bool ok = true;
    for (int i = 0; i < connects && ok; i++) {
      auto t0 = Clock::now();
      ok = connect() == SQL_SUCCESS && SQLDisconnect(h) == SQL_SUCCESS;
      cycle.push_back(micros(Clock::now() - t0));
    }
    if (!ok) {
      fprintf(stderr, "connect or disconnect failed\n");
    } else if (connect() != SQL_SUCCESS) {
      fprintf(stderr, "connect failed\n");
    } else {
      msdrv_dbc* dbc = static_cast<msdrv_dbc*>(h);
      std::vector<double> echo;
      for (int i = -rounds / 10; i < rounds && ok; i++) {
        auto t0 = Clock::now();
        ok = msdrv_echo(dbc, "Hello") == 1;
        if (i >= 0) echo.push_back(micros(Clock::now() - t0));
      }
      SQLDisconnect(h);
      std::vector<double> raw = raw_ping_pong(rounds);
      if (ok && raw.size() == static_cast<size_t>(rounds)) {
        Stats c = stats(cycle), e = stats(echo), r = stats(raw);
        printf("connect + disconnect: %d cycles, median %.1f us, p90 %.1f us\n", connects, c.median, c.p90);
        printf(
            "request round trip through the driver (echo, %zu+%zu+%zu bytes): median %.2f us, p90 %.2f us, mean %.2f "
            "us\n",
            kRequestBytes, kAckBytes, kReplyBytes, e.median, e.p90, e.mean);
        printf(
            "raw TCP ping-pong of the same bytes on loopback:            median %.2f us, p90 %.2f us, mean %.2f us\n",
            r.median, r.p90, r.mean);
        printf("ratio driver / raw (median): %.2fx (goal: within 1.5x)\n", e.median / r.median);
        result = 0;
      } else {
        fprintf(stderr, "a round trip failed\n");
      }
    }
    SQLFreeHandle(SQL_HANDLE_DBC, h);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  kvntest::remove_tree(dir);
  return result;
}
