// Frame log of the server peer: one line per frame seen or sent and one per
// notable event, in the format peer/README.md documents, for tests to parse.
// Shared by all session threads. Lines are gathered in a buffer and written in
// whole lines by a flusher thread every flush interval, when the buffer fills,
// at the end of each session and when the server stops, so that logging costs
// no system call per frame; an interval of 0 writes each line at once. The
// file is rotated to <path>.1 when it would pass its size cap.
#pragma once

#include <chrono>
#include <condition_variable>
#include <cstdint>
#include <mutex>
#include <span>
#include <string>
#include <string_view>
#include <thread>

namespace kvnpeer {

struct Frame;

class FrameLog {
 public:
  FrameLog() = default;
  ~FrameLog();
  FrameLog(const FrameLog&) = delete;
  FrameLog& operator=(const FrameLog&) = delete;

  // Opens (appends to) the file; false with errno set when it cannot. flush_ms 0
  // writes every line at once; above 0 lines wait at most that long in the buffer.
  bool open(const std::string& path, std::size_t body_max, std::uint64_t max_bytes, unsigned flush_ms = 0);

  // dir is "in" (received by the peer) or "out" (sent by the peer).
  void frame(std::uint64_t session, std::string_view dir, const Frame& f);
  bool enabled() const { return enabled_; }
  void note(std::uint64_t session, std::string_view text);
  // Writes the buffered lines now.
  void flush();

 private:
  void write_line(std::string_view line);
  // Under the mutex: writes the buffer to the file.
  void write_buffer();
  // Under the mutex: moves the full file to <path>.1 and starts an empty one.
  void rotate();
  void run_flusher();
  int fd_ = -1;           // under the mutex once sessions run: rotate() replaces it
  bool enabled_ = false;  // set by open() before any session starts, then only read
  std::string path_;
  std::uint64_t max_bytes_ = 0;
  std::uint64_t size_ = 0;  // of the file, the buffered lines included
  std::size_t body_max_ = 65536;
  std::chrono::milliseconds flush_every_{0};
  std::string buffer_;  // whole lines not written yet
  bool stopping_ = false;
  std::mutex mutex_;
  std::condition_variable wake_;
  std::thread flusher_;
  std::chrono::steady_clock::time_point start_ = std::chrono::steady_clock::now();
};

// Printable form of bytes from the wire: printable ASCII as is, the rest \xHH.
std::string escape_text(std::string_view s);

}  // namespace kvnpeer
