// Frame codec of the server peer: the 8-byte big-endian frame header, one
// length-checked reader and one writer. Every other part of the peer reads and
// writes the wire only through these; nothing here knows about sessions.
#pragma once

#include <algorithm>
#include <cstddef>
#include <cstdint>
#include <span>
#include <stdexcept>
#include <string>
#include <string_view>
#include <vector>

namespace kvnpeer {

inline constexpr std::size_t kHeaderSize = 8;

// Frame types.
inline constexpr std::uint8_t kTypeSession = 1;
inline constexpr std::uint8_t kTypeRequest = 2;

// Session-control codes (type 1) and request-layer reply codes (type 2).
inline constexpr std::uint16_t kCodeLoginAccepted = 1;
inline constexpr std::uint16_t kCodeLoginRefused = 2;
inline constexpr std::uint16_t kCodeServerNotice = 4;
inline constexpr std::uint16_t kCodeNoService = 12;
inline constexpr std::uint16_t kCodeGreeting = 13;
inline constexpr std::uint16_t kCodeLogin = 14;
inline constexpr std::uint16_t kCodeCloseNotice = 15;
inline constexpr std::uint16_t kCodeAck = 28;
inline constexpr std::uint16_t kCodeData = 29;

// Thrown when bytes from the client do not form what they claim to be.
struct WireError : std::runtime_error {
  using std::runtime_error::runtime_error;
};

// Cursor over received bytes; every read checks what is left and throws
// WireError at the end instead of reading past it.
class ByteReader {
 public:
  explicit ByteReader(std::span<const std::uint8_t> bytes) : data_(bytes) {}

  std::uint8_t u8();
  std::uint16_t u16();
  std::uint32_t u32();
  std::span<const std::uint8_t> bytes(std::size_t n);
  // A NUL-terminated text; the NUL must lie inside the data.
  std::string_view text_nul();

  std::size_t remaining() const { return data_.size() - pos_; }
  std::span<const std::uint8_t> rest() const { return data_.subspan(pos_); }

 private:
  void need(std::size_t n, const char* what) const;
  std::span<const std::uint8_t> data_;
  std::size_t pos_ = 0;
};

// Bytes a fresh writer has room for (a status header and a few fields).
inline constexpr std::size_t kSmallReply = 64;

// Big-endian writer into a growing byte vector.
class ByteWriter {
 public:
  // Room for a small reply from the start: most replies never grow the storage again.
  ByteWriter() { out_.reserve(kSmallReply); }
  // Writes into the storage of a vector given back for reuse (its bytes go, its capacity stays).
  explicit ByteWriter(std::vector<std::uint8_t> storage) : out_(std::move(storage)) { out_.clear(); }
  ByteWriter& u8(std::uint8_t v);
  ByteWriter& u16(std::uint16_t v);
  ByteWriter& u32(std::uint32_t v);
  ByteWriter& bytes(std::span<const std::uint8_t> b);
  ByteWriter& text(std::string_view s);      // without NUL
  ByteWriter& text_nul(std::string_view s);  // with NUL
  ByteWriter& zeros(std::size_t n);
  // n zero bytes appended in place; the pointer holds until the next write.
  std::uint8_t* grow(std::size_t n);
  void truncate(std::size_t size) { out_.resize(std::min(size, out_.size())); }
  void reserve(std::size_t n) { out_.reserve(n); }
  // Overwrites four bytes already written at `at`.
  void set_u32(std::size_t at, std::uint32_t v);

  std::size_t size() const { return out_.size(); }
  const std::vector<std::uint8_t>& data() const { return out_; }
  std::vector<std::uint8_t> take() { return std::move(out_); }
  // Goes on writing behind the bytes given.
  void adopt(std::vector<std::uint8_t> bytes) { out_ = std::move(bytes); }

 private:
  std::vector<std::uint8_t> out_;
};

struct Frame {
  std::uint8_t type = 0;
  std::uint16_t code = 0;
  std::vector<std::uint8_t> payload;
};

struct FrameHeader {
  std::uint32_t length = 0;  // header included
  std::uint8_t type = 0;
  std::uint16_t code = 0;
};

FrameHeader decode_header(std::span<const std::uint8_t, kHeaderSize> bytes);

// Throws WireError unless 8 <= length <= cap.
void check_frame_length(std::uint32_t length, std::uint32_t cap);

// Header and payload as one byte string, ready to send.
std::vector<std::uint8_t> encode_frame(const Frame& f);
// Header and payload appended to out.
void append_frame(std::vector<std::uint8_t>& out, const Frame& f);

// A request-layer frame: u32 request number, then the body.
Frame request_frame(std::uint16_t code, std::uint32_t number, std::span<const std::uint8_t> body);

std::string to_hex(std::span<const std::uint8_t> bytes);

}  // namespace kvnpeer
