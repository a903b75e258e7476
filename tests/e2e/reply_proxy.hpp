// A loopback proxy between the driver and the server peer that hands every frame on as it
// is, except chosen data replies: the next replies to a given request code are rewritten by
// mutations before the driver sees them (cut, forged, replaced by an earlier reply), held
// back after their acknowledgement, or sent after the next reply. Frames are re-framed, so a cut reply arrives as a whole,
// shorter frame. Used by the hostile-reply suite.
#pragma once

#include <atomic>
#include <cstdint>
#include <functional>
#include <memory>
#include <mutex>
#include <optional>
#include <string>
#include <thread>
#include <vector>

namespace proxytest {

using Bytes = std::vector<std::uint8_t>;

// Rewrites a data reply's body (what follows the request number: the status header and the
// rest); nullopt holds the reply back (the acknowledgement went, the reply never comes).
using Mutation = std::function<std::optional<Bytes>(const Bytes& body)>;

class ReplyProxy {
 public:
  // Listens on a free port of 127.0.0.1 and relays each accepted connection to
  // 127.0.0.1:upstream_port.
  explicit ReplyProxy(std::uint16_t upstream_port);
  ~ReplyProxy();
  ReplyProxy(const ReplyProxy&) = delete;
  ReplyProxy& operator=(const ReplyProxy&) = delete;

  std::uint16_t port() const { return port_; }
  // The replies to the next requests of `code` are mutated in turn: the first by
  // mutations[0], the second by mutations[1], ... (an empty one passes its reply as it is).
  // A new arm replaces what is left of the last.
  void arm(std::uint16_t code, std::vector<Mutation> mutations);
  void arm(std::uint16_t code, Mutation mutation) { arm(code, std::vector<Mutation>{std::move(mutation)}); }
  void disarm();
  // The data reply of the next request of `code` is held and sent after the next data reply
  // of its link: two replies out of order.
  void arm_swap(std::uint16_t code);
  // Whether every mutation of the last arm has been applied.
  bool fired() const;
  // Request frames relayed to the server so far (on every link), counted once the proxy has
  // taken in every byte its clients wrote: a driver may write requests behind one whose reply
  // it has not read yet (a close goes with the next request), and they were sent all the
  // same. Settled means no link has unread bytes or a frame half read for 100 ms on end
  // (the loopback may hand written bytes on a little later under load); at most 10 s.
  int requests() const;

 private:
  struct Link;
  void serve(int client_fd);
  bool relay_requests(Link& link);
  bool relay_replies(Link& link);

  std::uint16_t port_ = 0;
  int listen_fd_ = -1;
  std::atomic<bool> stop_{false};
  std::thread acceptor_;
  mutable std::mutex mu_;
  std::vector<std::thread> workers_;
  // The links being relayed, under mu_ (their request readers' state for requests()).
  std::vector<Link*> links_;
  // The armed mutations, under mu_: those still to meet a request, and those whose request
  // went up, by request number.
  std::uint16_t code_ = 0;
  std::vector<Mutation> waiting_;
  std::vector<std::pair<std::uint32_t, Mutation>> sent_;
  int unapplied_ = 0;
  int requests_ = 0;
  // arm_swap: the code, and the number of the request whose reply is held (0: none yet).
  std::uint16_t swap_code_ = 0;
  std::optional<std::uint32_t> swap_number_;
};

// Status header of a reply body: u16 error flag, u16 sqlcode, u16 server error, u16 data
// needed, a NUL-terminated message. Its size, or 0 when the body is shorter.
std::size_t status_size(const Bytes& body);
std::uint32_t get_u32(const Bytes& b, std::size_t at);
void set_u32(Bytes& b, std::size_t at, std::uint32_t v);
void set_u16(Bytes& b, std::size_t at, std::uint16_t v);

// Mutations shared by the suite.
Mutation cut_by(std::size_t n);  // the last n bytes dropped
Mutation cut_half();             // half of the body kept
// A long-data text reply cut to its first n bytes, still NUL-terminated.
Mutation text_prefix(std::size_t n);
// The u32 `after` bytes behind the status header, replaced by what fn makes of it.
Mutation u32_after_status(std::size_t after, std::function<std::uint32_t(std::uint32_t)> fn);
// The u32 at byte `at` of the body, replaced by what fn makes of it.
Mutation u32_at(std::size_t at, std::function<std::uint32_t(std::uint32_t)> fn);
// The reply held back after its acknowledgement: a server that never answers.
Mutation silence();
// Two mutations for two replies in turn: the first passes as it is and is kept; the second
// is replaced by what fn makes of the kept one and its own (by default: the kept one, a
// replay).
std::pair<Mutation, Mutation> keep_then(std::function<Bytes(const Bytes& kept, const Bytes& body)> fn =
                                            [](const Bytes& kept, const Bytes&) { return kept; });

}  // namespace proxytest
