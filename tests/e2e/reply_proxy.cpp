// The relaying proxy of the hostile-reply suite: frames in both directions, the request
// numbers of the armed request code noted on the way up, their data replies mutated on the
// way down.
#include "reply_proxy.hpp"

#include <arpa/inet.h>
#include <netinet/in.h>
#include <netinet/tcp.h>
#include <poll.h>
#include <sys/ioctl.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <cstring>

namespace proxytest {
namespace {

// Type 2 frames are counted and matched on the way up; on the way down, frames of this same type
// with code kDataReply are the ones treated as data replies.
constexpr std::uint8_t kTypeRequest = 2;
constexpr std::uint16_t kDataReply = 29;
// Any header length above 64 MiB makes read_frame fail, which ends that direction of the link.
constexpr std::uint32_t kMaxFrame = 64u << 20;

// Big-endian read of four bytes: {0, 0, 1, 2} gives 258.
std::uint32_t be32(const std::uint8_t* p) {
  return (std::uint32_t{p[0]} << 24) | (std::uint32_t{p[1]} << 16) | (std::uint32_t{p[2]} << 8) | p[3];
}

// Reads exactly n bytes, polling so that the stop flag is seen; false at a close or the stop.
bool read_exact(int fd, std::uint8_t* p, std::size_t n, const std::atomic<bool>& stop) {
  while (n > 0) {
    if (stop) return false;
    pollfd pf = {fd, POLLIN, 0};
    // The 50 ms poll bounds how long a set stop flag can go unseen; recv is called only once bytes
    // are ready.
    const int r = poll(&pf, 1, 50);
    if (r < 0) return false;
    if (r == 0) continue;
    const ssize_t got = ::recv(fd, p, n, 0);
    // Zero is an orderly close by the peer and a negative value is an error; both end the read.
    if (got <= 0) return false;
    p += got;
    n -= static_cast<std::size_t>(got);
  }
  return true;
}

bool write_all(int fd, const std::uint8_t* p, std::size_t n) {
  while (n > 0) {
    // MSG_NOSIGNAL makes a send to a closed peer return an error rather than raise SIGPIPE and
    // kill the test process.
    const ssize_t w = ::send(fd, p, n, MSG_NOSIGNAL);
    if (w <= 0) return false;
    p += w;
    n -= static_cast<std::size_t>(w);
  }
  return true;
}

// Header layout: bytes 0-3 are the big-endian total length including these 8 bytes, byte 4 is the
// type, and bytes 6-7 are the big-endian code; byte 5 is passed on untouched.
struct Frame {
  std::uint8_t header[8];
  Bytes payload;
  std::uint8_t type() const { return header[4]; }
  std::uint16_t code() const { return static_cast<std::uint16_t>((header[6] << 8) | header[7]); }
};

bool read_frame(int fd, Frame& f, const std::atomic<bool>& stop) {
  if (!read_exact(fd, f.header, 8, stop)) return false;
  const std::uint32_t len = be32(f.header);
  // A length below 8 would wrap in len - 8. Length 8 gives an empty payload.
  if (len < 8 || len > kMaxFrame) return false;
  // The Frame is reused across reads, so resize both grows and shrinks the payload to this frame's
  // size.
  f.payload.resize(len - 8);
  return read_exact(fd, f.payload.data(), f.payload.size(), stop);
}

bool write_frame(int fd, Frame& f) {
  // The length is recomputed from the current payload, so a mutated body is re-framed. A 100-byte
  // payload cut by 10 goes out with header length 98.
  const auto len = static_cast<std::uint32_t>(f.payload.size() + 8);
  f.header[0] = static_cast<std::uint8_t>(len >> 24);
  f.header[1] = static_cast<std::uint8_t>(len >> 16);
  f.header[2] = static_cast<std::uint8_t>(len >> 8);
  f.header[3] = static_cast<std::uint8_t>(len);
  // Header and payload are joined into one buffer so that a single write_all sends the frame.
  Bytes all(f.header, f.header + 8);
  all.insert(all.end(), f.payload.begin(), f.payload.end());
  return write_all(fd, all.data(), all.size());
}

}  // namespace

// A Link lives on its worker's stack and is shared with that worker's up_thread; links_ holds a
// pointer to it only while both relays may run.
struct ReplyProxy::Link {
  int client = -1;
  int server = -1;
  // The request reader has bytes of a frame it has not yet counted.
  std::atomic<bool> busy{false};
};

ReplyProxy::ReplyProxy(std::uint16_t upstream_port) {
  listen_fd_ = ::socket(AF_INET, SOCK_STREAM, 0);
  sockaddr_in a{};
  a.sin_family = AF_INET;
  a.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
  socklen_t len = sizeof a;
  // The address has port 0, so bind takes a free port, which getsockname then reads back. On any
  // failure the constructor returns with port_ 0 and no acceptor thread.
  if (listen_fd_ < 0 || ::bind(listen_fd_, reinterpret_cast<sockaddr*>(&a), sizeof a) != 0 ||
      ::listen(listen_fd_, 16) != 0 || ::getsockname(listen_fd_, reinterpret_cast<sockaddr*>(&a), &len) != 0)
    return;
  port_ = ntohs(a.sin_port);
  acceptor_ = std::thread([this, upstream_port] {
    while (!stop_) {
      pollfd pf = {listen_fd_, POLLIN, 0};
      // The poll timeout lets the loop see stop_ within 50 ms.
      if (poll(&pf, 1, 50) <= 0) continue;
      const int c = ::accept(listen_fd_, nullptr, nullptr);
      if (c < 0) continue;
      // workers_ is grown under mu_ because the destructor swaps it out under the same lock.
      std::lock_guard<std::mutex> lock(mu_);
      workers_.emplace_back([this, c, upstream_port] {
        const int s = ::socket(AF_INET, SOCK_STREAM, 0);
        sockaddr_in up{};
        up.sin_family = AF_INET;
        up.sin_addr.s_addr = htonl(INADDR_LOOPBACK);
        up.sin_port = htons(upstream_port);
        // If the upstream connect fails, the client socket is closed without any relaying.
        if (s >= 0 && ::connect(s, reinterpret_cast<sockaddr*>(&up), sizeof up) == 0) {
          const int one = 1;
          // Nagle is turned off on both sockets so small frames pass on at once.
          setsockopt(s, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          setsockopt(c, IPPROTO_TCP, TCP_NODELAY, &one, sizeof one);
          Link link;
          link.client = c;
          link.server = s;
          {
            std::lock_guard<std::mutex> lock(mu_);
            // Registered before either relay starts, so requests() sees the link's reader from its
            // first frame.
            links_.push_back(&link);
          }
          // Requests go up on a thread of their own; replies come down here. Either side
          // closing ends both.
          std::thread up_thread([this, &link] {
            relay_requests(link);
            ::shutdown(link.client, SHUT_RDWR);
            ::shutdown(link.server, SHUT_RDWR);
          });
          relay_replies(link);
          ::shutdown(link.client, SHUT_RDWR);
          ::shutdown(link.server, SHUT_RDWR);
          // up_thread holds link by reference, so it must finish before the Link leaves scope and
          // is unregistered.
          up_thread.join();
          std::lock_guard<std::mutex> lock(mu_);
          links_.erase(std::find(links_.begin(), links_.end(), &link));
        }
        if (s >= 0) ::close(s);
        ::close(c);
      });
    }
  });
}

ReplyProxy::~ReplyProxy() {
  // stop_ is set first: the acceptor and every poll loop see it within 50 ms.
  stop_ = true;
  // The acceptor is joined before workers_ is swapped out, so no worker can be added after the
  // swap.
  if (acceptor_.joinable()) acceptor_.join();
  std::vector<std::thread> workers;
  {
    std::lock_guard<std::mutex> lock(mu_);
    workers.swap(workers_);
  }
  for (std::thread& t : workers) t.join();
  if (listen_fd_ >= 0) ::close(listen_fd_);
}

void ReplyProxy::arm(std::uint16_t code, std::vector<Mutation> mutations) {
  std::lock_guard<std::mutex> lock(mu_);
  code_ = code;
  sent_.clear();
  unapplied_ = 0;
  // Only non-empty mutations count toward fired(): {cut_half(), {}, silence()} gives 2.
  for (const Mutation& m : mutations)
    if (m) unapplied_++;
  // Taken from the back as requests go up.
  waiting_.assign(mutations.rbegin(), mutations.rend());
}

// unapplied_, code_ and requests_ are left as they are, so fired() keeps its last answer.
void ReplyProxy::disarm() {
  std::lock_guard<std::mutex> lock(mu_);
  waiting_.clear();
  sent_.clear();
  swap_code_ = 0;
  swap_number_.reset();
}

void ReplyProxy::arm_swap(std::uint16_t code) {
  std::lock_guard<std::mutex> lock(mu_);
  swap_code_ = code;
  swap_number_.reset();
  // fired() stays false until relay_replies holds the matching reply; waiting_ and sent_ are
  // untouched.
  unapplied_ = 1;
}

bool ReplyProxy::fired() const {
  std::lock_guard<std::mutex> lock(mu_);
  return unapplied_ == 0;
}

int ReplyProxy::requests() const {
  using clock = std::chrono::steady_clock;
  const auto until = clock::now() + std::chrono::seconds(10);
  auto quiet_since = clock::now();
  // The loop polls every 5 ms. It returns once no link has shown unread or half-read bytes for 100
  // ms, or when 10 s have passed, even if still unsettled.
  for (;;) {
    {
      std::lock_guard<std::mutex> lock(mu_);
      bool settled = true;
      for (const Link* link : links_) {
        // Unread bytes first, then the reader: bytes it took in meanwhile are counted or busy.
        int unread = 0;
        // FIONREAD on the client socket counts bytes the driver wrote that relay_requests has not
        // yet taken in.
        if (ioctl(link->client, FIONREAD, &unread) == 0 && unread > 0) settled = false;
        if (link->busy) settled = false;
      }
      const auto now = clock::now();
      if (!settled) quiet_since = now;
      if (now - quiet_since >= std::chrono::milliseconds(100) || now >= until) return requests_;
    }
    std::this_thread::sleep_for(std::chrono::milliseconds(5));
  }
}

bool ReplyProxy::relay_requests(Link& link) {
  Frame f;
  for (;;) {
    // Waits for a frame's first bytes before it counts as being read.
    pollfd pf = {link.client, POLLIN, 0};
    // busy is set only once bytes are waiting, so an idle link never blocks requests() from
    // settling.
    const int r = poll(&pf, 1, 50);
    if (stop_ || r < 0) return false;
    if (r == 0) continue;
    link.busy = true;
    const bool got = read_frame(link.client, f, stop_);
    // The first 4 payload bytes are the request number; shorter frames and other types are
    // forwarded without being counted.
    if (got && f.type() == kTypeRequest && f.payload.size() >= 4) {
      std::lock_guard<std::mutex> lock(mu_);
      requests_++;
      // Only the first request of swap_code_ is recorded; later ones pass normally.
      if (swap_code_ != 0 && !swap_number_ && f.code() == swap_code_) swap_number_ = be32(f.payload.data());
      if (!waiting_.empty() && f.code() == code_) {
        // arm stored the mutations reversed, so the back holds the earliest one still unused.
        Mutation m = std::move(waiting_.back());
        waiting_.pop_back();
        // An empty mutation is used up by its request but not recorded, so its reply passes
        // unchanged.
        if (m) sent_.emplace_back(be32(f.payload.data()), std::move(m));
      }
    }
    // Only once counted: requests() never sees the reader idle with a frame it has not counted.
    link.busy = false;
    // A frame that failed to read is never forwarded; the caller then shuts down both sockets.
    if (!got || !write_frame(link.server, f)) return false;
  }
}

bool ReplyProxy::relay_replies(Link& link) {
  Frame f;
  std::optional<Frame> held;  // arm_swap's reply, until the next data reply has gone
  while (read_frame(link.server, f, stop_)) {
    if (f.type() == kTypeRequest && f.code() == kDataReply && f.payload.size() >= 4) {
      std::unique_lock<std::mutex> lock(mu_);
      const std::uint32_t number = be32(f.payload.data());
      // The swapped reply is kept rather than written, and fired() turns true at this point.
      if (swap_number_ && *swap_number_ == number && !held) {
        held = f;
        unapplied_ = 0;
        continue;
      }
      if (held) {
        swap_code_ = 0;
        swap_number_.reset();
        // mu_ is released before writing, so a slow client does not block the other link threads.
        lock.unlock();
        // The later reply goes out first, then the held one. Clearing swap_code_ limits each
        // arm_swap to one swap.
        if (!write_frame(link.client, f) || !write_frame(link.client, *held)) return false;
        held.reset();
        continue;
      }
      // sent_ is shared by all links, so a reply is matched only by its request number.
      auto it = std::find_if(sent_.begin(), sent_.end(), [number](const auto& e) { return e.first == number; });
      if (it != sent_.end()) {
        // The mutation sees the body after the 4-byte request number.
        const Bytes body(f.payload.begin() + 4, f.payload.end());
        const std::optional<Bytes> changed = it->second(body);
        sent_.erase(it);
        unapplied_--;
        // A held-back reply is dropped without being sent.
        if (!changed) continue;  // held back
        // The request number is kept, and only the body is replaced.
        f.payload.resize(4);
        f.payload.insert(f.payload.end(), changed->begin(), changed->end());
      }
    }
    if (!write_frame(link.client, f)) return false;
  }
  return false;
}

std::size_t status_size(const Bytes& body) {
  // The first 8 bytes are fixed, and the message's NUL is searched from byte 8 on. With "ab\0" at
  // byte 8 the size is 11; with no NUL it is 0.
  if (body.size() < 9) return 0;
  const auto* nul = static_cast<const std::uint8_t*>(std::memchr(body.data() + 8, 0, body.size() - 8));
  return nul ? static_cast<std::size_t>(nul - body.data()) + 1 : 0;
}

// A read past the end gives 0, and set_u32 below then does nothing.
std::uint32_t get_u32(const Bytes& b, std::size_t at) { return at + 4 <= b.size() ? be32(b.data() + at) : 0; }

void set_u32(Bytes& b, std::size_t at, std::uint32_t v) {
  if (at + 4 > b.size()) return;
  for (int i = 0; i < 4; i++) b[at + i] = static_cast<std::uint8_t>(v >> (24 - 8 * i));
}

void set_u16(Bytes& b, std::size_t at, std::uint16_t v) {
  if (at + 2 > b.size()) return;
  b[at] = static_cast<std::uint8_t>(v >> 8);
  b[at + 1] = static_cast<std::uint8_t>(v);
}

Mutation cut_by(std::size_t n) {
  // std::min means a cut longer than the body gives an empty body.
  return
      [n](const Bytes& body) { return Bytes(body.begin(), body.end() - static_cast<long>(std::min(n, body.size()))); };
}

Mutation cut_half() {
  // Odd sizes round down: a 9-byte body keeps 4.
  return [](const Bytes& body) { return Bytes(body.begin(), body.begin() + static_cast<long>(body.size() / 2)); };
}

Mutation text_prefix(std::size_t n) {
  return [n](const Bytes& body) {
    const std::size_t at = status_size(body);
    // Keeps the status header plus n bytes, then adds a NUL. With a status size of 11 and n of 5,
    // 16 bytes are kept and 17 are returned. If there is no status, the count starts at 0.
    Bytes b(body.begin(), body.begin() + static_cast<long>(std::min(body.size(), at + n)));
    b.push_back(0);
    return b;
  };
}

Mutation u32_after_status(std::size_t after, std::function<std::uint32_t(std::uint32_t)> fn) {
  return [after, fn](const Bytes& body) {
    Bytes b = body;
    // With no status header (size 0), the offset is just `after`.
    const std::size_t at = status_size(b) + after;
    set_u32(b, at, fn(get_u32(b, at)));
    return b;
  };
}

Mutation u32_at(std::size_t at, std::function<std::uint32_t(std::uint32_t)> fn) {
  return [at, fn](const Bytes& body) {
    Bytes b = body;
    set_u32(b, at, fn(get_u32(b, at)));
    return b;
  };
}

Mutation silence() {
  return [](const Bytes&) { return std::optional<Bytes>(); };
}

std::pair<Mutation, Mutation> keep_then(std::function<Bytes(const Bytes& kept, const Bytes& body)> fn) {
  // Both lambdas share the kept body through the shared_ptr. `then` sees an empty body if `keep`
  // has not run first.
  auto kept = std::make_shared<Bytes>();
  Mutation keep = [kept](const Bytes& body) {
    *kept = body;
    return body;
  };
  Mutation then = [kept, fn](const Bytes& body) { return fn(*kept, body); };
  return {keep, then};
}

}  // namespace proxytest
