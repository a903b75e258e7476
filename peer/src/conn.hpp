// One client connection of the peer: whole-frame reads from a buffered socket
// (bounded by the frame cap the session sets for its phase, woken by the server's
// stop signal), the head of a request above the cap with the rest of it dropped,
// and plain, split or reset writes. Used by the session.
#pragma once

#include <atomic>
#include <chrono>
#include <cstdint>
#include <memory>
#include <mutex>
#include <optional>
#include <span>
#include <vector>

#include "wire.hpp"

namespace kvnpeer {

// TooLong: a request frame above the cap, once refusing them is on; the frame holds
// its type, code and the first bytes of its payload (the request number and what
// follows it); the rest of the frame has been read and dropped.
enum class ReadStatus { Frame, Timeout, Closed, Stopped, TooLong };

// The sockets of the live sessions. A session waits for its next request in a plain
// blocking recv, with no poll beside it; the server's stop shuts the reading side of
// every socket here, which wakes that recv at once. A socket leaves the list (under
// the lock) before it is closed, so a stop never shuts a number already reused.
struct LiveSockets {
  std::mutex lock;
  std::vector<int> fds;
  std::atomic<bool> stopped{false};
};
// Adds a session's socket; false when the server stops already.
bool live_sockets_add(LiveSockets& live, int fd);
// Marks the stop and shuts the reading side of every socket listed.
void live_sockets_stop(LiveSockets& live);

class Conn {
 public:
  using Clock = std::chrono::steady_clock;

  // `live` lists fd (see live_sockets_add); without it every read waits in a poll
  // that also watches stop_fd.
  Conn(int fd, int stop_fd, std::uint32_t max_frame, LiveSockets* live = nullptr)
      : fd_(fd), stop_fd_(stop_fd), max_frame_(max_frame), live_(live) {}
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Reads one whole frame. Throws WireError when the header is malformed
  // (length below 8 or above the cap); the session then ends. The buffer grows
  // with the bytes that arrive, never ahead of them by what a header announces.
  // The payload is copied into out.payload, whose storage is reused from frame to frame.
  ReadStatus read_frame(Frame& out, std::optional<Clock::time_point> deadline);
  // The largest frame accepted from now on, header included.
  void set_frame_cap(std::uint32_t cap) { max_frame_ = cap; }
  // From now on a request frame above the cap gives TooLong instead of ending the
  // session, as long as its bytes keep coming (a second without any ends it all the same).
  void refuse_long_requests() { refuse_long_ = true; }
  // Length, header included, of the frame the last TooLong stood for.
  std::uint32_t refused_length() const { return refused_length_; }
  // True when a whole frame with a sound header is already buffered: reading it waits for
  // nothing.
  bool frame_ready() const;
  // From now on a read takes no byte beyond the frame it reads (a server that reads its
  // requests one at a time).
  void read_exactly() { exact_ = true; }
  // True when bytes of a request (or the server's stop) are already there.
  bool input_waiting() const;
  // Gives the receive buffer back (the session is over).
  void release_buffer();

  // Writes all bytes; false when the client is gone or the server stops.
  bool send_bytes(std::span<const std::uint8_t> bytes);
  // Writes `head` then `tail` as one stream, in as few calls as the socket takes.
  bool send_two(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail);
  // Waits ms milliseconds; false when the server stops meanwhile.
  bool pause(int ms);
  // Aborts the connection with a reset instead of an orderly close.
  void reset();

 private:
  // Waits for the socket to be readable; Frame means readable.
  ReadStatus wait_readable(std::optional<Clock::time_point> deadline);
  // Makes room for `want` bytes, keeping the bytes held; the new room is not zeroed.
  void reserve(std::size_t want);
  void reallocate(std::size_t size);  // to exactly size bytes, keeping what is held
  // Receives once into the free room; Frame when bytes came.
  ReadStatus receive_some(std::optional<Clock::time_point> deadline, std::size_t most = SIZE_MAX);
  // Drops what is left of a refused frame; Frame when it is all gone.
  ReadStatus drop_rest();
  // Takes the socket off the live list and closes it.
  void close_fd();
  int fd_;
  int stop_fd_;
  std::uint32_t max_frame_;
  LiveSockets* live_;
  bool refuse_long_ = false;
  bool exact_ = false;
  std::uint32_t refused_length_ = 0;
  std::uint64_t drop_ = 0;  // bytes of a refused frame still to come
  std::unique_ptr<std::uint8_t[]> buf_;
  std::size_t cap_ = 0;
  std::size_t have_ = 0;
};

}  // namespace kvnpeer
