// Socket side of one client connection (see conn.hpp): buffered whole-frame
// reads that check the length before sizing anything, and blocking writes.
#include "conn.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kvnpeer {
namespace {
constexpr std::size_t kReadChunk = 4096;
// A buffer grown for one big frame is cut back to this once the frame is taken.
constexpr std::size_t kKeepBytes = 64 * 1024;
}

Conn::~Conn() {
  if (fd_ >= 0) ::close(fd_);
}

ReadStatus Conn::wait_readable(std::optional<Clock::time_point> deadline) {
  for (;;) {
    int timeout = -1;
    if (deadline) {
      auto left = std::chrono::duration_cast<std::chrono::milliseconds>(*deadline - Clock::now()).count();
      if (left <= 0) return ReadStatus::Timeout;
      timeout = static_cast<int>(std::min<long long>(left, 1 << 30));
    }
    pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, timeout);
    if (n < 0) {
      if (errno == EINTR) continue;
      return ReadStatus::Closed;
    }
    if (n == 0) return ReadStatus::Timeout;
    if (fds[1].revents != 0) return ReadStatus::Stopped;
    if (fds[0].revents != 0) return ReadStatus::Frame;
  }
}

ReadStatus Conn::read_frame(Frame& out, std::optional<Clock::time_point> deadline) {
  if (fd_ < 0) return ReadStatus::Closed;
  for (;;) {
    std::uint32_t length = 0;
    if (have_ >= kHeaderSize) {
      FrameHeader h = decode_header(std::span<const std::uint8_t, kHeaderSize>(buf_.data(), kHeaderSize));
      check_frame_length(h.length, max_frame_);  // before anything is sized by it
      length = h.length;
      if (have_ >= length) {
        out.type = h.type;
        out.code = h.code;
        out.payload.assign(buf_.begin() + kHeaderSize, buf_.begin() + length);
        // Bytes of the next frame, when the client coalesced frames, stay.
        std::memmove(buf_.data(), buf_.data() + length, have_ - length);
        have_ -= length;
        if (buf_.size() > kKeepBytes && have_ <= kKeepBytes) {
          std::vector<std::uint8_t> small(buf_.begin(), buf_.begin() + static_cast<std::ptrdiff_t>(have_));
          small.resize(std::max(have_, kReadChunk));
          buf_.swap(small);
        }
        return ReadStatus::Frame;
      }
    }
    ReadStatus w = wait_readable(deadline);
    if (w != ReadStatus::Frame) return w;
    // Room for the next read only: doubling as bytes come, so what is held stays
    // within twice what the client really sent, whatever its header announced.
    std::size_t want = have_ + kReadChunk;
    if (length > want) want = std::min<std::size_t>(length, std::max(want, buf_.size() * 2));
    if (buf_.size() < want) buf_.resize(want);
    ssize_t n = ::recv(fd_, buf_.data() + have_, buf_.size() - have_, 0);
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return ReadStatus::Closed;  // reset and other failures end the session alike
    }
    if (n == 0) return ReadStatus::Closed;
    have_ += static_cast<std::size_t>(n);
  }
}

bool Conn::input_waiting() const {
  if (have_ > 0) return true;
  if (fd_ < 0) return false;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  return ::poll(fds, 2, 0) != 0;
}

void Conn::release_buffer() {
  std::vector<std::uint8_t>().swap(buf_);
  have_ = 0;
}

bool Conn::send_bytes(std::span<const std::uint8_t> bytes) {
  if (fd_ < 0) return false;
  while (!bytes.empty()) {
    // MSG_NOSIGNAL: a client that went away must not kill the server. The send is tried
    // first; only a full socket buffer waits, and the wait also watches for the stop.
    ssize_t sent = ::send(fd_, bytes.data(), bytes.size(), MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      bytes = bytes.subspan(static_cast<std::size_t>(sent));
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
    int n = ::poll(fds, 2, -1);
    if (n < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
  }
  return true;
}

bool Conn::pause(int ms) {
  pollfd fd{stop_fd_, POLLIN, 0};
  auto until = Clock::now() + std::chrono::milliseconds(ms);
  for (;;) {
    auto left = std::chrono::duration_cast<std::chrono::milliseconds>(until - Clock::now()).count();
    if (left <= 0) return true;
    int n = ::poll(&fd, 1, static_cast<int>(left));
    if (n > 0) return false;
    if (n < 0 && errno != EINTR) return false;
  }
}

void Conn::reset() {
  if (fd_ < 0) return;
  linger l{1, 0};  // close with a reset
  ::setsockopt(fd_, SOL_SOCKET, SO_LINGER, &l, sizeof l);
  ::close(fd_);
  fd_ = -1;
}

}  // namespace kvnpeer
