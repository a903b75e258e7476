// Socket side of one client connection (see conn.hpp): buffered whole-frame
// reads that check the length before sizing anything, keep their buffer through
// a run of large frames and never zero it, and blocking writes.
#include "conn.hpp"

#include <poll.h>
#include <sys/socket.h>
#include <sys/uio.h>
#include <unistd.h>

#include <algorithm>
#include <cerrno>
#include <cstring>

namespace kvnpeer {
namespace {
// Room for one read: a batch of requests sent together comes in a few reads.
constexpr std::size_t kReadChunk = 16 * 1024;
// A buffer grown for one big frame is cut back to this once the frame is taken.
constexpr std::size_t kKeepBytes = 64 * 1024;
// Payload bytes kept of a request above the cap: its number and the fields after it.
constexpr std::size_t kRefusedHead = 16;
// The rest of a refused frame is read and dropped in pieces of this size.
constexpr std::size_t kDropChunk = 64 * 1024;
// A refused frame whose bytes stop coming for this long ends the session.
constexpr auto kDropGap = std::chrono::seconds(1);
}

bool live_sockets_add(LiveSockets& live, int fd) {
  std::lock_guard<std::mutex> hold(live.lock);
  if (live.stopped.load()) return false;
  live.fds.push_back(fd);
  return true;
}

void live_sockets_stop(LiveSockets& live) {
  std::lock_guard<std::mutex> hold(live.lock);
  // Set first: a session woken by the shutdown tells it from a client's close by this.
  live.stopped.store(true);
  // Only the reading side: a reply being written still goes out, as it did before.
  for (int fd : live.fds) ::shutdown(fd, SHUT_RD);
}

Conn::~Conn() { close_fd(); }

void Conn::close_fd() {
  if (fd_ < 0) return;
  if (live_ != nullptr) {
    std::lock_guard<std::mutex> hold(live_->lock);
    auto& fds = live_->fds;
    auto it = std::find(fds.begin(), fds.end(), fd_);
    if (it != fds.end()) fds.erase(it);
  }
  ::close(fd_);
  fd_ = -1;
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

void Conn::reserve(std::size_t want) {
  if (cap_ < want) reallocate(want);
}

void Conn::reallocate(std::size_t size) {
  auto fresh = std::make_unique_for_overwrite<std::uint8_t[]>(size);
  if (have_ > 0) std::memcpy(fresh.get(), buf_.get(), have_);
  buf_ = std::move(fresh);
  cap_ = size;
}

ReadStatus Conn::receive_some(std::optional<Clock::time_point> deadline, std::size_t most) {
  // A read without a deadline is one blocking recv; the stop wakes it (live_sockets_stop).
  const bool plain = live_ != nullptr && !deadline;
  for (;;) {
    if (plain) {
      if (live_->stopped.load()) return ReadStatus::Stopped;
    } else {
      ReadStatus w = wait_readable(deadline);
      if (w != ReadStatus::Frame) return w;
    }
    ssize_t n = ::recv(fd_, buf_.get() + have_, std::min(cap_ - have_, most), 0);
    // A stop outranks what came with it, as in the poll that watches both.
    if (plain && live_->stopped.load()) return ReadStatus::Stopped;
    if (n < 0) {
      if (errno == EINTR || errno == EAGAIN) continue;
      return ReadStatus::Closed;  // reset and other failures end the session alike
    }
    if (n == 0) return ReadStatus::Closed;
    have_ += static_cast<std::size_t>(n);
    return ReadStatus::Frame;
  }
}

ReadStatus Conn::drop_rest() {
  reserve(kDropChunk);
  while (drop_ > 0) {
    if (have_ == 0) {
      ReadStatus r = receive_some(Clock::now() + kDropGap);
      if (r == ReadStatus::Timeout)
        throw WireError("the rest of a frame of " + std::to_string(refused_length_) + " bytes above the cap " +
                        std::to_string(max_frame_) + " did not come");
      if (r != ReadStatus::Frame) return r;
    }
    const std::size_t gone = static_cast<std::size_t>(std::min<std::uint64_t>(drop_, have_));
    std::memmove(buf_.get(), buf_.get() + gone, have_ - gone);
    have_ -= gone;
    drop_ -= gone;
  }
  return ReadStatus::Frame;
}

ReadStatus Conn::read_frame(Frame& out, std::optional<Clock::time_point> deadline) {
  if (fd_ < 0) return ReadStatus::Closed;
  for (;;) {
    std::uint32_t length = 0;
    if (have_ >= kHeaderSize) {
      FrameHeader h = decode_header(std::span<const std::uint8_t, kHeaderSize>(buf_.get(), kHeaderSize));
      const bool refuse = refuse_long_ && h.type == kTypeRequest && h.length > max_frame_;
      if (!refuse) check_frame_length(h.length, max_frame_);  // before anything is sized by it
      length = h.length;
      if (refuse) {
        // Only the head is kept; it comes with the header unless the client stalls.
        const std::size_t head = std::min<std::size_t>(kRefusedHead, length - kHeaderSize);
        if (have_ < kHeaderSize + head) {
          reserve(kHeaderSize + head);
          ReadStatus r = receive_some(Clock::now() + kDropGap);
          if (r == ReadStatus::Timeout)
            throw WireError("the head of a frame of " + std::to_string(length) + " bytes above the cap " +
                            std::to_string(max_frame_) + " did not come");
          if (r != ReadStatus::Frame) return r;
          continue;
        }
        out.type = h.type;
        out.code = h.code;
        out.payload.assign(buf_.get() + kHeaderSize, buf_.get() + kHeaderSize + head);
        refused_length_ = length;
        drop_ = length;
        // The whole frame goes before the refusal: the client reads its answer only once
        // it has sent everything.
        ReadStatus r = drop_rest();
        return r == ReadStatus::Frame ? ReadStatus::TooLong : r;
      }
      if (have_ >= length) {
        const std::size_t payload = length - kHeaderSize;
        // Storage kept from a large frame goes once a small one follows.
        if (out.payload.capacity() > kKeepBytes && payload <= kKeepBytes) std::vector<std::uint8_t>().swap(out.payload);
        out.type = h.type;
        out.code = h.code;
        out.payload.assign(buf_.get() + kHeaderSize, buf_.get() + length);
        // Bytes of the next frame, when the client coalesced frames, stay.
        std::memmove(buf_.get(), buf_.get() + length, have_ - length);
        have_ -= length;
        // A run of large frames (pieces of a long value) keeps the buffer; the first
        // small frame after them gives it back.
        if (cap_ > kKeepBytes && payload <= kKeepBytes && have_ <= kKeepBytes) reallocate(std::max(have_, kReadChunk));
        return ReadStatus::Frame;
      }
    }
    // Room for the next read only: doubling as bytes come, so what is held stays
    // within twice what the client really sent, whatever its header announced.
    std::size_t want = have_ + kReadChunk;
    if (length > want) want = std::min<std::size_t>(length, std::max(want, cap_ * 2));
    reserve(want);
    // Reading exactly: the header, then the rest of this frame, nothing of the next.
    std::size_t most = cap_;
    if (exact_) most = have_ < kHeaderSize ? kHeaderSize - have_ : length - have_;
    ReadStatus r = receive_some(deadline, most);
    if (r != ReadStatus::Frame) return r;
  }
}

bool Conn::frame_ready() const {
  if (have_ < kHeaderSize) return false;
  FrameHeader h = decode_header(std::span<const std::uint8_t, kHeaderSize>(buf_.get(), kHeaderSize));
  return h.length >= kHeaderSize && h.length <= max_frame_ && have_ >= h.length;
}

bool Conn::input_waiting() const {
  if (have_ > 0) return true;
  if (fd_ < 0) return false;
  pollfd fds[2] = {{fd_, POLLIN, 0}, {stop_fd_, POLLIN, 0}};
  return ::poll(fds, 2, 0) != 0;
}

void Conn::release_buffer() {
  buf_.reset();
  cap_ = 0;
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

bool Conn::send_two(std::span<const std::uint8_t> head, std::span<const std::uint8_t> tail) {
  if (fd_ < 0) return false;
  // Two pieces gathered by the kernel: a large reply is not copied behind its header first.
  while (!head.empty() && !tail.empty()) {
    iovec parts[2] = {{const_cast<std::uint8_t*>(head.data()), head.size()},
                      {const_cast<std::uint8_t*>(tail.data()), tail.size()}};
    msghdr msg{};
    msg.msg_iov = parts;
    msg.msg_iovlen = 2;
    ssize_t sent = ::sendmsg(fd_, &msg, MSG_NOSIGNAL | MSG_DONTWAIT);
    if (sent >= 0) {
      auto n = static_cast<std::size_t>(sent);
      const std::size_t from_head = std::min(n, head.size());
      head = head.subspan(from_head);
      tail = tail.subspan(n - from_head);
      continue;
    }
    if (errno == EINTR) continue;
    if (errno != EAGAIN && errno != EWOULDBLOCK) return false;
    pollfd fds[2] = {{fd_, POLLOUT, 0}, {stop_fd_, POLLIN, 0}};
    int r = ::poll(fds, 2, -1);
    if (r < 0) {
      if (errno == EINTR) continue;
      return false;
    }
    if (fds[1].revents != 0) return false;
  }
  return send_bytes(head) && send_bytes(tail);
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
  close_fd();
}

}  // namespace kvnpeer
