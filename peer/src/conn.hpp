// One client connection of the peer: whole-frame reads from a buffered socket
// (bounded by the frame cap the session sets for its phase, woken by the server's
// stop signal) and plain, split or reset writes. Used by the session.
#pragma once

#include <chrono>
#include <cstdint>
#include <optional>
#include <span>
#include <vector>

#include "wire.hpp"

namespace kvnpeer {

enum class ReadStatus { Frame, Timeout, Closed, Stopped };

class Conn {
 public:
  using Clock = std::chrono::steady_clock;

  Conn(int fd, int stop_fd, std::uint32_t max_frame) : fd_(fd), stop_fd_(stop_fd), max_frame_(max_frame) {}
  ~Conn();
  Conn(const Conn&) = delete;
  Conn& operator=(const Conn&) = delete;

  // Reads one whole frame. Throws WireError when the header is malformed
  // (length below 8 or above the cap); the session then ends. The buffer grows
  // with the bytes that arrive, never ahead of them by what a header announces.
  ReadStatus read_frame(Frame& out, std::optional<Clock::time_point> deadline);
  // The largest frame accepted from now on, header included.
  void set_frame_cap(std::uint32_t cap) { max_frame_ = cap; }
  // True when bytes of a request (or the server's stop) are already there.
  bool input_waiting() const;
  // Gives the receive buffer back (the session is over).
  void release_buffer();

  // Writes all bytes; false when the client is gone or the server stops.
  bool send_bytes(std::span<const std::uint8_t> bytes);
  // Waits ms milliseconds; false when the server stops meanwhile.
  bool pause(int ms);
  // Aborts the connection with a reset instead of an orderly close.
  void reset();

 private:
  // Waits for the socket to be readable; Frame means readable.
  ReadStatus wait_readable(std::optional<Clock::time_point> deadline);
  int fd_;
  int stop_fd_;
  std::uint32_t max_frame_;
  std::vector<std::uint8_t> buf_;
  std::size_t have_ = 0;
};

}  // namespace kvnpeer
