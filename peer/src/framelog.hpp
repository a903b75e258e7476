// Frame log of the server peer: one line per frame seen or sent and one per
// notable event, in the format peer/README.md documents, for tests to parse.
// Shared by all session threads; each line goes out in one write call, and the
// file is rotated to <path>.1 when it would pass its size cap.
#pragma once

#include <chrono>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>

namespace kvnpeer {

struct Frame;

class FrameLog {
 public:
  FrameLog() = default;
  ~FrameLog();
  FrameLog(const FrameLog&) = delete;
  FrameLog& operator=(const FrameLog&) = delete;

  // Opens (appends to) the file; false with errno set when it cannot.
  bool open(const std::string& path, std::size_t body_max, std::uint64_t max_bytes);

  // dir is "in" (received by the peer) or "out" (sent by the peer).
  void frame(std::uint64_t session, std::string_view dir, const Frame& f);
  void note(std::uint64_t session, std::string_view text);

 private:
  void write_line(std::string line);
  // Under the mutex: moves the full file to <path>.1 and starts an empty one.
  void rotate();
  int fd_ = -1;  // under the mutex once sessions run: rotate() replaces it
  bool enabled_ = false;  // set by open() before any session starts, then only read
  std::string path_;
  std::uint64_t max_bytes_ = 0;
  std::uint64_t size_ = 0;
  std::size_t body_max_ = 65536;
  std::mutex mutex_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Printable form of bytes from the wire: printable ASCII as is, the rest \xHH.
std::string escape_text(std::string_view s);

}  // namespace kvnpeer
