// Frame codec of the server peer: header encoding, the length-checked reader and
// the big-endian writer declared in wire.hpp.
#include "wire.hpp"

#include <cstring>

namespace kvnpeer {

// Throws before any cursor move, so a failed read leaves the reader where it was; comparing `n`
// with `remaining()` rather than `pos_ + n` with the size cannot overflow.
void ByteReader::need(std::size_t n, const char* what) const {
  if (n > remaining())
    throw WireError(std::string("short data: ") + what + " needs " + std::to_string(n) + " bytes, " +
                    std::to_string(remaining()) + " left");
}

std::uint8_t ByteReader::u8() {
  need(1, "u8");
  return data_[pos_++];
}

std::uint16_t ByteReader::u16() {
  need(2, "u16");
  // Big-endian: the bytes 0x01 0x02 give 0x0102 = 258; each byte is promoted to int before the
  // shift.
  std::uint16_t v = static_cast<std::uint16_t>(data_[pos_] << 8 | data_[pos_ + 1]);
  pos_ += 2;
  return v;
}

std::uint32_t ByteReader::u32() {
  need(4, "u32");
  // Each byte is widened to 32 bits before shifting, so a first byte of 0x80 or more shifted by 24
  // stays within an unsigned value instead of a signed int.
  std::uint32_t v = std::uint32_t{data_[pos_]} << 24 | std::uint32_t{data_[pos_ + 1]} << 16 |
                    std::uint32_t{data_[pos_ + 2]} << 8 | std::uint32_t{data_[pos_ + 3]};
  pos_ += 4;
  return v;
}

std::span<const std::uint8_t> ByteReader::bytes(std::size_t n) {
  need(n, "bytes");
  // The result views the received bytes without copying them, so it is valid only while that
  // buffer lives.
  auto s = data_.subspan(pos_, n);
  pos_ += n;
  return s;
}

std::string_view ByteReader::text_nul() {
  auto r = rest();
  // The NUL is searched for only in the unread part; when none is there the cursor does not move.
  const void* nul = std::memchr(r.data(), 0, r.size());
  if (nul == nullptr) throw WireError("text without NUL terminator");
  std::size_t n = static_cast<const std::uint8_t*>(nul) - r.data();
  // The cursor steps past the NUL, but the returned text excludes it: a NUL as the first byte
  // gives an empty text and moves the cursor by one.
  pos_ += n + 1;
  return {reinterpret_cast<const char*>(r.data()), n};
}

ByteWriter& ByteWriter::u8(std::uint8_t v) {
  out_.push_back(v);
  return *this;
}

ByteWriter& ByteWriter::u16(std::uint16_t v) {
  const std::uint8_t b[2] = {static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  out_.insert(out_.end(), b, b + 2);
  return *this;
}

ByteWriter& ByteWriter::u32(std::uint32_t v) {
  const std::uint8_t b[4] = {static_cast<std::uint8_t>(v >> 24), static_cast<std::uint8_t>(v >> 16),
                             static_cast<std::uint8_t>(v >> 8), static_cast<std::uint8_t>(v)};
  out_.insert(out_.end(), b, b + 4);
  return *this;
}

void ByteWriter::set_u32(std::size_t at, std::uint32_t v) {
  // Out-of-range positions are ignored silently; `at + 4` is never computed, so a huge `at` cannot
  // wrap around.
  if (at > out_.size() || out_.size() - at < 4) return;
  // k = 0 writes the top byte (v >> 24), so the bytes come out in the same big-endian order as
  // u32().
  for (int k = 0; k < 4; ++k) out_[at + static_cast<std::size_t>(k)] = static_cast<std::uint8_t>(v >> (24 - 8 * k));
}

ByteWriter& ByteWriter::bytes(std::span<const std::uint8_t> b) {
  out_.insert(out_.end(), b.begin(), b.end());
  return *this;
}

ByteWriter& ByteWriter::text(std::string_view s) {
  out_.insert(out_.end(), s.begin(), s.end());
  return *this;
}

ByteWriter& ByteWriter::text_nul(std::string_view s) {
  text(s);
  out_.push_back(0);
  return *this;
}

ByteWriter& ByteWriter::zeros(std::size_t n) {
  out_.insert(out_.end(), n, 0);
  return *this;
}

std::uint8_t* ByteWriter::grow(std::size_t n) {
  const std::size_t at = out_.size();
  // The resize zero-fills the new bytes; a later write may reallocate and make the returned
  // pointer invalid.
  out_.resize(at + n);
  return out_.data() + at;
}

// The fixed eight-byte extent means none of these reads can throw: u32 length, u8 type, one
// reserved byte, u16 code.
FrameHeader decode_header(std::span<const std::uint8_t, kHeaderSize> bytes) {
  ByteReader r{bytes};
  FrameHeader h;
  h.length = r.u32();
  h.type = r.u8();
  r.u8();  // reserved, not checked on receipt
  h.code = r.u16();
  return h;
}

void check_frame_length(std::uint32_t length, std::uint32_t cap) {
  // The length counts the header itself, so a value under eight cannot describe any frame.
  if (length < kHeaderSize) throw WireError("frame length " + std::to_string(length) + " below the header size");
  if (length > cap) throw WireError("frame length " + std::to_string(length) + " above the cap " + std::to_string(cap));
}

std::vector<std::uint8_t> encode_frame(const Frame& f) {
  std::vector<std::uint8_t> out;
  out.reserve(kHeaderSize + f.payload.size());
  append_frame(out, f);
  return out;
}

void append_frame(std::vector<std::uint8_t>& out, const Frame& f) {
  // A 10-byte payload gives length 18.
  const std::uint32_t length = static_cast<std::uint32_t>(f.payload.size() + kHeaderSize);
  const std::uint8_t header[kHeaderSize] = {static_cast<std::uint8_t>(length >> 24),
                                            static_cast<std::uint8_t>(length >> 16),
                                            static_cast<std::uint8_t>(length >> 8),
                                            static_cast<std::uint8_t>(length),
                                            f.type,
                                            0,
                                            static_cast<std::uint8_t>(f.code >> 8),
                                            static_cast<std::uint8_t>(f.code)};
  out.insert(out.end(), header, header + kHeaderSize);
  out.insert(out.end(), f.payload.begin(), f.payload.end());
}

// The payload is the four-byte number followed by the body: a 3-byte body gives a 7-byte payload
// and a frame length of 15.
Frame request_frame(std::uint16_t code, std::uint32_t number, std::span<const std::uint8_t> body) {
  ByteWriter w;
  w.u32(number).bytes(body);
  return Frame{kTypeRequest, code, w.take()};
}

std::string to_hex(std::span<const std::uint8_t> bytes) {
  static constexpr char digits[] = "0123456789abcdef";
  std::string s;
  s.reserve(bytes.size() * 2);
  for (std::uint8_t b : bytes) {
    // The high nibble comes first and digits are lowercase: the byte 0xAB gives "ab".
    s.push_back(digits[b >> 4]);
    s.push_back(digits[b & 15]);
  }
  return s;
}

}  // namespace kvnpeer
