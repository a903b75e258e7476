// Test harness of the server peer: starts kvnpeer on port 0 in a temporary
// directory, talks to it over a raw socket (not the kit's network client) and
// reads its frame log. Shared by the peer's test files.
#pragma once

#include <sys/types.h>

#include <chrono>
#include <ctime>
#include <cstdint>
#include <optional>
#include <span>
#include <string>
#include <utility>
#include <vector>

namespace peertest {

using Bytes = std::vector<std::uint8_t>;

inline constexpr std::uint32_t kTag0 = 0x199D7799;
inline constexpr std::uint32_t kTag1 = 0x199D7899;
inline constexpr std::uint32_t kClientVersion = 0x0A140007;
inline constexpr std::uint32_t kRefuseId = 17158;
inline constexpr std::uint32_t kBadLoginId = 17159;

constexpr std::uint32_t version(std::uint32_t major, std::uint32_t minor, std::uint32_t rev) {
  return major << 24 | minor << 16 | rev;
}

std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at);
std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at);
void put32(Bytes& b, std::uint32_t v);
void put16(Bytes& b, std::uint16_t v);
Bytes frame_bytes(std::uint8_t type, std::uint16_t code, std::span<const std::uint8_t> payload);
Bytes request_bytes(std::uint16_t code, std::uint32_t number, std::span<const std::uint8_t> body);
Bytes from_hex(std::string_view hex);

class TempDir {
 public:
  TempDir();
  ~TempDir();
  const std::string& path() const { return path_; }
  std::string file(const std::string& name) const { return path_ + "/" + name; }
  void write(const std::string& name, const std::string& text, unsigned mode = 0600) const;

 private:
  std::string path_;
};

struct PeerOptions {
  std::vector<std::string> args;            // beyond --port 0, --data, --users, --log, --port-file, --log-flush-ms 0
  std::string users = "alice:pw1\nbob:\n";  // user list text
  std::string faults;                       // faults file text; empty: no --faults
};

// One kvnpeer process; stopped (SIGTERM) by the destructor.
class Peer {
 public:
  explicit Peer(PeerOptions options = {});
  ~Peer();
  Peer(const Peer&) = delete;
  Peer& operator=(const Peer&) = delete;

  bool started() const { return port_ != 0; }
  std::uint16_t port() const { return port_; }
  pid_t pid() const { return pid_; }
  const TempDir& dir() const { return dir_; }
  // Sends the signal and waits (bounded); the exit code, or -1 if it did not
  // exit normally in time.
  int stop(int signal_number);
  bool running();
  std::string log_text() const;
  std::string stderr_text() const;

 private:
  TempDir dir_;
  pid_t pid_ = -1;
  std::uint16_t port_ = 0;
};

// Runs kvnpeer with the given arguments to its end (bounded); exit code or -1.
int run_peer_to_end(const std::vector<std::string>& args, std::string* stderr_text);

struct RFrame {
  std::uint8_t type = 0;
  std::uint16_t code = 0;
  Bytes payload;
};

enum class Got { Frame, Timeout, Closed };

// How long a test waits for something that is sure to come (a frame, a close, a log line):
// only a guard against a hang, so long enough for a sanitized build on a loaded machine, and
// below the 120 s CTest gives a peer or network test, so that a hang fails with its message.
// A wait that expects nothing to come is short and says so where it stands.
inline constexpr int kHangGuardMs = 60000;

// Raw-socket client on 127.0.0.1.
class Client {
 public:
  explicit Client(std::uint16_t port);
  ~Client();
  Client(const Client&) = delete;
  Client& operator=(const Client&) = delete;

  bool connected() const { return fd_ >= 0; }
  bool send(std::span<const std::uint8_t> bytes);
  bool send_frame(std::uint8_t type, std::uint16_t code, std::span<const std::uint8_t> payload);
  bool send_request(std::uint16_t code, std::uint32_t number, std::span<const std::uint8_t> body);
  // Whole frames sent so far (send_frame and send_request).
  int frames_sent() const { return frames_sent_; }
  Got read_frame(RFrame& f, int timeout_ms = kHangGuardMs);
  // True when the peer closes (orderly or by reset) within the time.
  bool closed_within(int timeout_ms);
  void close();

  std::size_t pending() const { return pending_.size(); }
  const std::vector<std::size_t>& reads() const { return reads_; }
  void clear_reads() { reads_.clear(); }

 private:
  int fd_ = -1;
  int frames_sent_ = 0;
  Bytes pending_;
  std::vector<std::size_t> reads_;  // size of every recv, to see splitting
};

struct LoginFields {
  std::uint32_t tag = kTag0;
  std::uint32_t version = kClientVersion;
  std::string protocol = "tolk";
  std::string os_user = "tester";
  std::string user = "alice";
  std::string password = "pw1";
  int method = 0;              // scrambling method used for the fields
  std::uint8_t tail_byte = 0;  // written into the last 16 bytes
  std::uint8_t password_byte31 = 0;
};

Bytes login_payload(const LoginFields& f);

struct Greeting {
  std::uint32_t tag = 0;
  std::uint32_t version = 0;
  Bytes name_field;  // 32 bytes as sent
  std::uint8_t auth_flag = 0, codeset = 0, kind = 0;
  Bytes tail;  // bytes 40 and 44-59
};
Greeting parse_greeting(const Bytes& payload);  // payload of 60 bytes
// The name field's 31 bytes unscrambled with the method, cut at the first NUL.
std::string greeting_name(const Greeting& g, int method);

// Reads the greeting and logs in; the login reply frame, or nullopt.
std::optional<RFrame> log_in(Client& c, LoginFields fields);
// Connects and logs in as alice; asserts through the return value.
bool logged_in(Client& c, int method = 0, const std::string& user = "alice", const std::string& password = "pw1");

// A logged-in client that numbers its requests from 0 and returns each data
// reply's body (after the number); empty when the exchange fails.
class Talk {
 public:
  explicit Talk(Peer& peer, const std::string& user = "alice", const std::string& pwd = "pw1");
  bool ok() const { return ok_; }
  Bytes call(std::uint16_t code, const Bytes& body);
  // Error flag and server error number of a status header reply.
  std::pair<int, int> status(std::uint16_t code, const Bytes& body);

 private:
  Client c_;
  bool ok_ = false;
  std::uint32_t number_ = 0;
};

struct LogLine {
  char kind = 0;  // 'F' frame, 'N' note
  long ms = 0;
  std::uint64_t session = 0;
  std::string dir;  // "in" / "out"
  int type = 0, code = 0;
  std::optional<std::uint32_t> number;
  std::size_t length = 0;
  std::string hex;   // "-" when empty
  std::string text;  // note text
};
std::vector<LogLine> parse_log(const std::string& text);

// Polls the log until some line satisfies the predicate (bounded).
template <class Pred>
bool wait_for_log(const Peer& peer, Pred pred, int timeout_ms = kHangGuardMs) {
  auto until = std::chrono::steady_clock::now() + std::chrono::milliseconds(timeout_ms);
  do {
    for (const auto& l : parse_log(peer.log_text()))
      if (pred(l)) return true;
    struct timespec ts {
      0, 10'000'000
    };
    nanosleep(&ts, nullptr);
  } while (std::chrono::steady_clock::now() < until);
  return false;
}

}  // namespace peertest
