// Test harness of the server peer: process start and stop, the raw-socket
// client, login and greeting helpers, and the frame-log parser.
#include "peer_harness.hpp"

#include <gtest/gtest.h>

#include <arpa/inet.h>
#include <fcntl.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <signal.h>
#include <spawn.h>
#include <sys/socket.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstdlib>
#include <cstring>
#include <filesystem>
#include <fstream>
#include <sstream>

#include "scramble.hpp"

// Passed to posix_spawn so the peer inherits the test's environment.
extern char** environ;

namespace peertest {
namespace {

using Clock = std::chrono::steady_clock;
constexpr int kStartWaitMs = kHangGuardMs;  // generous: sanitizer builds start slowly
constexpr int kStopWaitMs = kHangGuardMs;

// An interrupted nanosleep is not resumed, so the sleep can be shorter; callers only poll with it.
void sleep_ms(int ms) {
  struct timespec ts {
    ms / 1000, (ms % 1000) * 1'000'000L
  };
  nanosleep(&ts, nullptr);
}

// A missing or unreadable file yields an empty string, which Peer's start loop treats as not yet
// written.
std::string read_file(const std::string& path) {
  std::ifstream in(path, std::ios::binary);
  std::stringstream s;
  s << in.rdbuf();
  return s.str();
}

// argv points into program and copy, which must outlive posix_spawn. stdout and stderr go to
// truncated files created with mode 0600. Returns -1 if the spawn fails.
pid_t spawn(const std::vector<std::string>& args, const std::string& out, const std::string& err) {
  std::vector<char*> argv;
  std::string program = KVNPEER_PATH;
  argv.push_back(program.data());
  std::vector<std::string> copy = args;
  for (auto& a : copy) argv.push_back(a.data());
  argv.push_back(nullptr);
  posix_spawn_file_actions_t actions;
  posix_spawn_file_actions_init(&actions);
  posix_spawn_file_actions_addopen(&actions, 1, out.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  posix_spawn_file_actions_addopen(&actions, 2, err.c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
  pid_t pid = -1;
  if (posix_spawn(&pid, program.c_str(), &actions, nullptr, argv.data(), environ) != 0) pid = -1;
  posix_spawn_file_actions_destroy(&actions);
  return pid;
}

// Waits for the process (bounded); the exit code, or -1.
int wait_exit(pid_t pid, int timeout_ms) {
  auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    int status = 0;
    pid_t r = waitpid(pid, &status, WNOHANG);
    // Only a normal exit gives its code; death by signal gives -1.
    if (r == pid) return WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    if (r < 0) return -1;
    // On timeout the process is killed and reaped, so no zombie is left.
    if (Clock::now() >= until) {
      kill(pid, SIGKILL);
      waitpid(pid, &status, 0);
      return -1;
    }
    sleep_ms(5);
  }
}

}  // namespace

// Big-endian read; requires at + 4 <= b.size().
std::uint32_t be32(std::span<const std::uint8_t> b, std::size_t at) {
  return std::uint32_t{b[at]} << 24 | std::uint32_t{b[at + 1]} << 16 | std::uint32_t{b[at + 2]} << 8 | b[at + 3];
}

std::uint16_t be16(std::span<const std::uint8_t> b, std::size_t at) {
  return static_cast<std::uint16_t>(b[at] << 8 | b[at + 1]);
}

// Most significant byte first: 0x0102 gives 00 00 01 02.
void put32(Bytes& b, std::uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<std::uint8_t>(v >> s));
}

void put16(Bytes& b, std::uint16_t v) {
  b.push_back(static_cast<std::uint8_t>(v >> 8));
  b.push_back(static_cast<std::uint8_t>(v));
}

Bytes frame_bytes(std::uint8_t type, std::uint16_t code, std::span<const std::uint8_t> payload) {
  Bytes b;
  // The length counts the 8-byte header too, so a 4-byte payload gives 12.
  put32(b, static_cast<std::uint32_t>(payload.size() + 8));
  b.push_back(type);
  b.push_back(0);
  put16(b, code);
  b.insert(b.end(), payload.begin(), payload.end());
  return b;
}

// A request is a type-2 frame whose payload starts with the 4-byte number.
Bytes request_bytes(std::uint16_t code, std::uint32_t number, std::span<const std::uint8_t> body) {
  Bytes p;
  put32(p, number);
  p.insert(p.end(), body.begin(), body.end());
  return frame_bytes(2, code, p);
}

Bytes from_hex(std::string_view hex) {
  Bytes b;
  // "-" stands for an empty field. An odd trailing digit is ignored, and stoul throws on a non-hex
  // pair.
  if (hex == "-") return b;
  for (std::size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<std::uint8_t>(std::stoul(std::string(hex.substr(i, 2)), nullptr, 16)));
  return b;
}

TempDir::TempDir() {
  const char* base = std::getenv("TMPDIR");
  std::string tmpl = std::string(base && *base ? base : "/tmp") + "/kvnpeer-test-XXXXXX";
  // mkdtemp fills in the X's. On failure path_ stays empty and Peer starts nothing.
  if (mkdtemp(tmpl.data()) != nullptr) path_ = tmpl;
}

TempDir::~TempDir() {
  std::error_code ec;
  if (!path_.empty()) std::filesystem::remove_all(path_, ec);  // does not follow links
}

void TempDir::write(const std::string& name, const std::string& text, unsigned mode) const {
  std::string p = file(name);
  // The mode given to open applies only to a new file, so fchmod below sets it on an existing one
  // too.
  int fd = ::open(p.c_str(), O_WRONLY | O_CREAT | O_TRUNC | O_CLOEXEC, mode);
  if (fd < 0) return;
  if (::write(fd, text.data(), text.size()) < 0) { /* the test sees the peer's complaint */
  }
  ::fchmod(fd, mode);
  ::close(fd);
}

Peer::Peer(PeerOptions options) {
  if (dir_.path().empty()) return;
  // Written even when empty, since --users always names this file.
  dir_.write("users", options.users);
  ::mkdir(dir_.file("data").c_str(), 0700);
  // Port 0 lets the system choose a port; the peer writes it to the port file, which the loop
  // below polls.
  std::vector<std::string> args = {"--port", "0", "--data", dir_.file("data"), "--users", dir_.file("users"), "--log",
                                   dir_.file("log"), "--port-file", dir_.file("port"),
                                   // Tests read the log while the peer runs: every line at once
                                   // (a test's own --log-flush-ms comes later and wins).
                                   "--log-flush-ms", "0"};
  if (!options.faults.empty()) {
    dir_.write("faults", options.faults);
    args.insert(args.end(), {"--faults", dir_.file("faults")});
  }
  // Test arguments come last, so they override the defaults above.
  args.insert(args.end(), options.args.begin(), options.args.end());
  pid_ = spawn(args, dir_.file("stdout"), dir_.file("stderr"));
  if (pid_ < 0) return;
  auto until = Clock::now() + std::chrono::milliseconds(kStartWaitMs);
  while (Clock::now() < until) {
    std::string text = read_file(dir_.file("port"));
    if (!text.empty()) {
      port_ = static_cast<std::uint16_t>(std::stoul(text));
      return;
    }
    int status = 0;
    // The peer exited before writing its port; pid_ -1 makes the destructor skip stop.
    if (waitpid(pid_, &status, WNOHANG) == pid_) {
      pid_ = -1;
      return;
    }
    sleep_ms(5);
  }
}

Peer::~Peer() {
  if (pid_ <= 0) return;
  // Every test ends with a clean stop: a crash, a sanitizer report or a hang
  // in the peer fails the test that caused it.
  int code = stop(SIGTERM);
  if (code != 0) ADD_FAILURE() << "kvnpeer did not stop cleanly (exit " << code << "):\n" << stderr_text();
}

// Sends the signal, then waits at most kStopWaitMs; a killed or signalled peer gives -1. Clearing
// pid_ keeps the destructor from stopping it again.
int Peer::stop(int signal_number) {
  if (pid_ <= 0) return -1;
  kill(pid_, signal_number);
  int code = wait_exit(pid_, kStopWaitMs);
  pid_ = -1;
  return code;
}

bool Peer::running() {
  if (pid_ <= 0) return false;
  int status = 0;
  // Reaps a peer that has exited, so later calls and the destructor see it as gone.
  if (waitpid(pid_, &status, WNOHANG) == pid_) {
    pid_ = -1;
    return false;
  }
  return true;
}

std::string Peer::log_text() const { return read_file(dir_.file("log")); }
std::string Peer::stderr_text() const { return read_file(dir_.file("stderr")); }

// For runs that end by themselves: args are used as given, with none of Peer's defaults. The
// temporary directory is removed on return, after stderr has been read.
int run_peer_to_end(const std::vector<std::string>& args, std::string* stderr_text) {
  TempDir out;
  pid_t pid = spawn(args, out.file("stdout"), out.file("stderr"));
  if (pid < 0) return -1;
  int code = wait_exit(pid, kStopWaitMs);
  if (stderr_text) *stderr_text = read_file(out.file("stderr"));
  return code;
}

Client::Client(std::uint16_t port) {
  fd_ = ::socket(AF_INET, SOCK_STREAM | SOCK_CLOEXEC, 0);
  if (fd_ < 0) return;
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_port = htons(port);
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  if (::connect(fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0) {
    ::close(fd_);
    fd_ = -1;
    return;
  }
  // Small frames go out at once instead of waiting to be merged.
  int one = 1;
  ::setsockopt(fd_, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
}

Client::~Client() { close(); }

void Client::close() {
  if (fd_ >= 0) ::close(fd_);
  fd_ = -1;
}

bool Client::send(std::span<const std::uint8_t> bytes) {
  while (fd_ >= 0 && !bytes.empty()) {
    // MSG_NOSIGNAL turns a write to a closed peer into an error instead of SIGPIPE; partial sends
    // loop until every byte is out.
    ssize_t n = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    bytes = bytes.subspan(static_cast<std::size_t>(n));
  }
  return fd_ >= 0;
}

bool Client::send_frame(std::uint8_t type, std::uint16_t code, std::span<const std::uint8_t> payload) {
  // Counted before sending, whether or not the send succeeds; observe relies on this count.
  frames_sent_++;
  return send(frame_bytes(type, code, payload));
}

bool Client::send_request(std::uint16_t code, std::uint32_t number, std::span<const std::uint8_t> body) {
  frames_sent_++;
  return send(request_bytes(code, number, body));
}

Got Client::read_frame(RFrame& f, int timeout_ms) {
  auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    // A whole frame already buffered is returned without waiting, so frames from one recv come out
    // one per call. Example: 68 bytes pending whose length field says 68 give one frame and leave
    // nothing.
    if (pending_.size() >= 8) {
      std::uint32_t len = be32(pending_, 0);
      if (len >= 8 && pending_.size() >= len) {
        f.type = pending_[4];
        f.code = be16(pending_, 6);
        f.payload.assign(pending_.begin() + 8, pending_.begin() + len);
        pending_.erase(pending_.begin(), pending_.begin() + len);
        return Got::Frame;
      }
      if (len < 8) return Got::Closed;  // the peer never sends such a header
    }
    if (fd_ < 0) return Got::Closed;
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    // The deadline covers the whole call, not each poll.
    if (left <= 0) return Got::Timeout;
    pollfd p{fd_, POLLIN, 0};
    int r = ::poll(&p, 1, static_cast<int>(left));
    if (r < 0 && errno == EINTR) continue;
    // A poll error is reported as Closed.
    if (r <= 0) return r == 0 ? Got::Timeout : Got::Closed;
    std::uint8_t buf[65536];
    ssize_t n = ::recv(fd_, buf, sizeof buf, 0);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0) return Got::Closed;  // end of stream or reset
    // Each recv's size is recorded for first_read checks.
    reads_.push_back(static_cast<std::size_t>(n));
    pending_.insert(pending_.end(), buf, buf + n);
  }
}

// Frames that arrive meanwhile are read and discarded; only a close within the time gives true.
bool Client::closed_within(int timeout_ms) {
  RFrame f;
  auto until = Clock::now() + std::chrono::milliseconds(timeout_ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return false;
    Got g = read_frame(f, static_cast<int>(left));
    if (g == Got::Closed) return true;
    if (g == Got::Timeout) return false;
  }
}

Bytes login_payload(const LoginFields& f) {
  // The payload is tag, version, two fixed values, four 32-byte fields and 16 tail bytes: 160
  // bytes.
  Bytes b;
  put32(b, f.tag);
  put32(b, f.version);
  put32(b, 4242);  // process id
  put32(b, 7);     // thread id
  auto field = [&](const std::string& text, std::uint8_t byte31) {
    std::uint8_t raw[32] = {};
    // Text beyond 31 bytes is cut and the rest is NUL-padded. Only those 31 bytes are scrambled;
    // byte 31 is set afterwards, unscrambled.
    std::memcpy(raw, text.data(), std::min<std::size_t>(text.size(), 31));
    kvnpeer::scramble(f.method, std::span(raw, 31));
    raw[31] = byte31;
    b.insert(b.end(), raw, raw + 32);
  };
  field(f.protocol, 0);
  field(f.os_user, 0);
  field(f.user, 0);
  field(f.password, f.password_byte31);
  b.insert(b.end(), 16, f.tail_byte);
  return b;
}

Greeting parse_greeting(const Bytes& p) {
  Greeting g;
  // A payload under 60 bytes gives a default Greeting, whose empty name_field greeting_name
  // rejects.
  if (p.size() < 60) return g;
  g.tag = be32(p, 0);
  g.version = be32(p, 4);
  g.name_field.assign(p.begin() + 8, p.begin() + 40);
  g.auth_flag = p[41];
  g.codeset = p[42];
  g.kind = p[43];
  // The tail is byte 40 followed by bytes 44 to 59.
  g.tail.push_back(p[40]);
  g.tail.insert(g.tail.end(), p.begin() + 44, p.begin() + 60);
  return g;
}

std::string greeting_name(const Greeting& g, int method) {
  if (g.name_field.size() != 32) return {};
  Bytes raw(g.name_field.begin(), g.name_field.begin() + 31);
  // The name ends at the first NUL, or takes all 31 bytes when there is none.
  kvnpeer::unscramble(method, raw);
  auto nul = std::find(raw.begin(), raw.end(), 0);
  return std::string(raw.begin(), nul);
}

std::optional<RFrame> log_in(Client& c, LoginFields fields) {
  RFrame g;
  // Any failing step gives nullopt. A reply with any code is returned, and the caller judges it.
  if (c.read_frame(g) != Got::Frame || g.code != 13) return std::nullopt;
  if (!c.send_frame(1, 14, login_payload(fields))) return std::nullopt;
  RFrame reply;
  if (c.read_frame(reply) != Got::Frame) return std::nullopt;
  return reply;
}

bool logged_in(Client& c, int method, const std::string& user, const std::string& password) {
  LoginFields f;
  f.method = method;
  f.user = user;
  f.password = password;
  auto reply = log_in(c, f);
  // Accepted means a type-1, code-1 reply with a 4-byte session value.
  return reply && reply->type == 1 && reply->code == 1 && reply->payload.size() == 4;
}

std::vector<LogLine> parse_log(const std::string& text) {
  std::vector<LogLine> lines;
  std::istringstream in(text);
  std::string line;
  while (std::getline(in, line)) {
    std::istringstream s(line);
    LogLine l;
    std::string kind;
    // Each line starts with kind, milliseconds and session. F lines add dir, type, code, number
    // ("-" for none), length and hex; N lines keep the rest as text. Other kinds are skipped.
    s >> kind >> l.ms >> l.session;
    if (kind == "F") {
      std::string number;
      l.kind = 'F';
      s >> l.dir >> l.type >> l.code >> number >> l.length >> l.hex;
      if (number != "-") l.number = static_cast<std::uint32_t>(std::stoul(number));
    } else if (kind == "N") {
      l.kind = 'N';
      std::getline(s >> std::ws, l.text);
    } else {
      continue;
    }
    lines.push_back(std::move(l));
  }
  return lines;
}

Talk::Talk(Peer& peer, const std::string& user, const std::string& pwd) : c_(peer.port()) {
  ok_ = logged_in(c_, 0, user, pwd);
}

// Numbers run up from number_. Any failure, a wrong code or a mismatched number returns empty,
// which looks the same as an empty body.
Bytes Talk::call(std::uint16_t code, const Bytes& body) {
  std::uint32_t n = number_++;
  if (!c_.send_request(code, n, body)) return {};
  RFrame ack, data;
  if (c_.read_frame(ack) != Got::Frame || c_.read_frame(data) != Got::Frame) return {};
  if (ack.code != 28 || data.code != 29 || data.payload.size() < 4 || be32(data.payload, 0) != n) return {};
  return Bytes(data.payload.begin() + 4, data.payload.end());
}

std::pair<int, int> Talk::status(std::uint16_t code, const Bytes& body) {
  Bytes r = call(code, body);
  // The two values are the 16-bit fields at offsets 0 and 4 of the body; a body under 9 bytes
  // gives {-1, -1}.
  if (r.size() < 9) return {-1, -1};
  return {be16(r, 0), be16(r, 4)};
}

}  // namespace peertest
