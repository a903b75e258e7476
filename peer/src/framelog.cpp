// Frame log writer: formats frame and note lines and appends them to the log
// buffer (or, with no flush interval, to the file) under a mutex; a flusher
// thread writes the buffer out on its timer. Rotates the file at its cap and
// masks the login's password field.
#include "framelog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <charconv>

#include "wire.hpp"

namespace kvnpeer {
namespace {

// The password field of a login body; the scrambling is invertible, so its
// bytes are as good as the password and never reach the log.
constexpr std::size_t kPasswordAt = 112;
constexpr std::size_t kPasswordSize = 32;

constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW;

// A buffer that reaches this is written at once, whatever the timer says.
constexpr std::size_t kBufferLimit = 256 * 1024;

void append_number(std::string& s, std::uint64_t v) {
  char digits[24];
  auto [end, ec] = std::to_chars(digits, digits + sizeof digits, v);
  s.append(digits, end);
}

void append_hex(std::string& s, std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  const std::size_t at = s.size();
  s.resize(at + 2 * bytes.size());
  char* out = s.data() + at;
  for (std::uint8_t b : bytes) {
    *out++ = digits[b >> 4];
    *out++ = digits[b & 15];
  }
}

void write_all(int fd, std::string_view rest) {
  while (!rest.empty()) {
    ssize_t n = ::write(fd, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a failing log must not take the server down
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
}

}  // namespace

FrameLog::~FrameLog() {
  {
    std::lock_guard lock(mutex_);
    stopping_ = true;
  }
  wake_.notify_all();
  if (flusher_.joinable()) flusher_.join();
  std::lock_guard lock(mutex_);
  if (fd_ >= 0) {
    write_buffer();
    ::close(fd_);
  }
}

bool FrameLog::open(const std::string& path, std::size_t body_max, std::uint64_t max_bytes, unsigned flush_ms) {
  body_max_ = body_max;
  max_bytes_ = max_bytes;
  path_ = path;
  // The log may hold login fields; keep it private and never follow a link.
  fd_ = ::open(path.c_str(), kOpenFlags, 0600);
  if (fd_ < 0) return false;
  enabled_ = true;
  struct stat st {};
  size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  flush_every_ = std::chrono::milliseconds(flush_ms);
  if (flush_ms > 0) {
    buffer_.reserve(kBufferLimit);
    flusher_ = std::thread([this] { run_flusher(); });
  }
  return true;
}

void FrameLog::run_flusher() {
  std::unique_lock lock(mutex_);
  while (!stopping_) {
    wake_.wait_for(lock, flush_every_);
    write_buffer();
  }
}

void FrameLog::flush() {
  if (!enabled_) return;
  std::lock_guard lock(mutex_);
  write_buffer();
}

void FrameLog::write_buffer() {
  if (buffer_.empty()) return;
  write_all(fd_, buffer_);
  buffer_.clear();
}

void FrameLog::rotate() {
  std::string old = path_ + ".1";
  if (::rename(path_.c_str(), old.c_str()) != 0) return;  // keep appending; better than losing lines
  // A new name: never reuse whatever someone may have put there meanwhile.
  int fd = ::open(path_.c_str(), kOpenFlags | O_EXCL, 0600);
  if (fd < 0) return;
  ::close(fd_);
  fd_ = fd;
  size_ = 0;
}

void FrameLog::frame(std::uint64_t session, std::string_view dir, const Frame& f) {
  if (!enabled_) return;
  std::span<const std::uint8_t> body = f.payload;
  bool numbered = false;
  std::uint32_t number = 0;
  // Request-layer frames show their number apart from the body.
  if (f.type == kTypeRequest && body.size() >= 4) {
    ByteReader r{body};
    number = r.u32();
    numbered = true;
    body = r.rest();
  }
  const std::size_t shown = std::min(body.size(), body_max_);
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  std::string line;
  line.reserve(64 + 2 * shown);
  line += "F ";
  append_number(line, static_cast<std::uint64_t>(ms.count()));
  line += ' ';
  append_number(line, session);
  line += ' ';
  line += dir;
  line += ' ';
  append_number(line, f.type);
  line += ' ';
  append_number(line, f.code);
  line += ' ';
  if (numbered)
    append_number(line, number);
  else
    line += '-';
  line += ' ';
  append_number(line, body.size());
  line += ' ';
  if (body.empty()) {
    line += '-';
  } else {
    const std::size_t hex_at = line.size();
    append_hex(line, body.first(shown));
    if (f.type == kTypeSession && f.code == kCodeLogin && shown > kPasswordAt) {
      std::size_t n = std::min(kPasswordSize, shown - kPasswordAt);
      line.replace(hex_at + 2 * kPasswordAt, 2 * n, std::string(2 * n, '*'));
    }
    if (body.size() > body_max_) line += "...";
  }
  line += '\n';
  write_line(line);
}

void FrameLog::note(std::uint64_t session, std::string_view text) {
  if (!enabled_) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  write_line("N " + std::to_string(ms.count()) + " " + std::to_string(session) + " " + escape_text(text) + "\n");
}

void FrameLog::write_line(std::string_view line) {
  std::lock_guard lock(mutex_);
  if (size_ > 0 && size_ + line.size() > max_bytes_) {
    write_buffer();  // the lines before it belong to the file being moved away
    rotate();
  }
  size_ += line.size();
  if (flush_every_.count() == 0) {
    write_all(fd_, line);  // each line in one write call
    return;
  }
  buffer_.append(line);
  if (buffer_.size() >= kBufferLimit) write_buffer();
}

std::string escape_text(std::string_view s) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string out;
  for (unsigned char c : s) {
    if (c >= 0x20 && c < 0x7F && c != '\\') {
      out.push_back(static_cast<char>(c));
    } else {
      out += "\\x";
      out.push_back(digits[c >> 4]);
      out.push_back(digits[c & 15]);
    }
  }
  return out;
}

}  // namespace kvnpeer
