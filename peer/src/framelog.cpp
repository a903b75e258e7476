// Frame log writer: formats frame and note lines and appends them to the log
// file under a mutex, one write call per line; rotates the file at its cap and
// masks the login's password field.
#include "framelog.hpp"

#include <fcntl.h>
#include <sys/stat.h>
#include <unistd.h>

#include <cerrno>

#include "wire.hpp"

namespace kvnpeer {
namespace {

// The password field of a login body; the scrambling is invertible, so its
// bytes are as good as the password and never reach the log.
constexpr std::size_t kPasswordAt = 112;
constexpr std::size_t kPasswordSize = 32;

constexpr int kOpenFlags = O_WRONLY | O_CREAT | O_APPEND | O_CLOEXEC | O_NOFOLLOW;

}  // namespace

FrameLog::~FrameLog() {
  if (fd_ >= 0) ::close(fd_);
}

bool FrameLog::open(const std::string& path, std::size_t body_max, std::uint64_t max_bytes) {
  body_max_ = body_max;
  max_bytes_ = max_bytes;
  path_ = path;
  // The log may hold login fields; keep it private and never follow a link.
  fd_ = ::open(path.c_str(), kOpenFlags, 0600);
  if (fd_ < 0) return false;
  enabled_ = true;
  struct stat st{};
  size_ = ::fstat(fd_, &st) == 0 ? static_cast<std::uint64_t>(st.st_size) : 0;
  return true;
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
  std::string number = "-";
  // Request-layer frames show their number apart from the body.
  if (f.type == kTypeRequest && body.size() >= 4) {
    ByteReader r{body};
    number = std::to_string(r.u32());
    body = r.rest();
  }
  std::string hex = "-";
  if (!body.empty()) {
    std::size_t shown = std::min(body.size(), body_max_);
    hex = to_hex(body.first(shown));
    if (f.type == kTypeSession && f.code == kCodeLogin && shown > kPasswordAt) {
      std::size_t n = std::min(kPasswordSize, shown - kPasswordAt);
      hex.replace(2 * kPasswordAt, 2 * n, std::string(2 * n, '*'));
    }
    if (body.size() > body_max_) hex += "...";
  }
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  write_line("F " + std::to_string(ms.count()) + " " + std::to_string(session) + " " + std::string(dir) +
             " " + std::to_string(f.type) + " " + std::to_string(f.code) + " " + number + " " +
             std::to_string(body.size()) + " " + hex + "\n");
}

void FrameLog::note(std::uint64_t session, std::string_view text) {
  if (!enabled_) return;
  auto ms = std::chrono::duration_cast<std::chrono::milliseconds>(std::chrono::steady_clock::now() - start_);
  write_line("N " + std::to_string(ms.count()) + " " + std::to_string(session) + " " + escape_text(text) +
             "\n");
}

void FrameLog::write_line(std::string line) {
  std::lock_guard lock(mutex_);
  if (size_ > 0 && size_ + line.size() > max_bytes_) rotate();
  size_ += line.size();
  std::string_view rest = line;
  while (!rest.empty()) {
    ssize_t n = ::write(fd_, rest.data(), rest.size());
    if (n < 0) {
      if (errno == EINTR) continue;
      return;  // a failing log must not take the server down
    }
    rest.remove_prefix(static_cast<std::size_t>(n));
  }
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
