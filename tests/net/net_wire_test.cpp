// The wire cursor, the frame codec and the handshake parsers, as pure functions: every
// getter stops at the end, header lengths are checked against both limits, and greetings
// and login replies are judged by the tables the connection relies on.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "handshake.h"
#include "kvn/msversion.h"
#include "net_frame.h"
#include "wire.h"

namespace net_wire_test {

using Bytes = std::vector<uint8_t>;

// Appends v as four bytes, most significant first: 0x01020304 becomes 01 02 03 04, the order the
// frame header test below expects on the wire.
void put32(Bytes& b, uint32_t v) {
  for (int s = 24; s >= 0; s -= 8) b.push_back(static_cast<uint8_t>(v >> s));
}

// Turns hex into bytes two digits at a time. A trailing odd digit is dropped, and a pair that is
// not hex makes std::stoul throw.
Bytes from_hex(const std::string& hex) {
  Bytes b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoul(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// "tolk" as the greeting's name field under each method (tests/vectors/scramble.txt).
const Bytes kTolk0 = from_hex("4a3f44591b3855728facc9e603203d5a7794b1ceeb0825425f7c99b6d3f00d");
// Carries the same name as kTolk0 under the other scrambling method. The two differ, so which one
// a greeting or login record holds shows the method used.
const Bytes kTolk1 = from_hex("320879fd0790e540ed41c740de8c8f2b33e624d709880f52d8626751195164");

// Nine bytes: the u32, the u8 and "hi" with its NUL take eight, leaving 'x'. The string length
// excludes the NUL. A u16 with one byte left fails and zeroes its output. After that failure the
// reader reports no bytes remaining, though 'x' was never read.
TEST(WireReader, GettersStopAtTheEndAndStayFailed) {
  const uint8_t bytes[] = {0x12, 0x34, 0x56, 0x78, 0x9a, 'h', 'i', 0, 'x'};
  wire_reader r;
  wire_reader_init(&r, bytes, sizeof bytes);
  uint32_t u32;
  uint16_t u16;
  uint8_t u8;
  const char* s;
  int32_t n;
  ASSERT_TRUE(wire_get_u32(&r, &u32));
  EXPECT_EQ(u32, 0x12345678u);
  ASSERT_TRUE(wire_get_u8(&r, &u8));
  EXPECT_EQ(u8, 0x9a);
  ASSERT_TRUE(wire_get_string(&r, &s, &n));
  EXPECT_EQ(std::string(s), "hi");
  EXPECT_EQ(n, 2);
  EXPECT_EQ(wire_remaining(&r), 1);
  EXPECT_FALSE(wire_get_u16(&r, &u16)) << "one byte left";
  EXPECT_EQ(u16, 0);
  EXPECT_FALSE(wire_get_u8(&r, &u8)) << "a failed reader stays failed";
  EXPECT_EQ(wire_remaining(&r), 0);
}

// With no NUL before the end the string getter fails and clears the pointer, and it accepts a null
// length pointer. A reader over null data has nothing remaining whatever size it was given, so
// skipping even one byte fails.
TEST(WireReader, StringWithoutNulBeforeTheEndFails) {
  const uint8_t bytes[] = {'a', 'b', 'c'};
  wire_reader r;
  wire_reader_init(&r, bytes, sizeof bytes);
  const char* s = "x";
  EXPECT_FALSE(wire_get_string(&r, &s, nullptr));
  EXPECT_EQ(s, nullptr);
  wire_reader_init(&r, nullptr, 5);
  EXPECT_EQ(wire_remaining(&r), 0) << "no data is no bytes, whatever the size";
  EXPECT_FALSE(wire_skip(&r, 1));
}

// A count below zero, one above the four bytes there, and INT32_MAX all fail. The output pointer
// starts at real data, so its clearing to null is visible.
TEST(WireReader, NegativeOrOversizedCountsFail) {
  const uint8_t bytes[4] = {};
  for (int32_t n : {-1, 5, INT32_MAX}) {
    wire_reader r;
    wire_reader_init(&r, bytes, sizeof bytes);
    const uint8_t* p = bytes;
    EXPECT_FALSE(wire_get_bytes(&r, n, &p)) << n;
    EXPECT_EQ(p, nullptr);
  }
}

// The u32 and the first u16 fill six of the seven bytes. The second u16 needs two with one left,
// so it fails without writing half of itself. The u8 would fit but fails because the writer stays
// failed. The 0xEE fill shows the last byte untouched.
TEST(WireWriter, PutsThatDoNotFitWriteNothing) {
  uint8_t buf[7];
  memset(buf, 0xEE, sizeof buf);
  wire_writer w;
  wire_writer_init(&w, buf, sizeof buf);
  EXPECT_TRUE(wire_put_u32(&w, 0x01020304));
  EXPECT_TRUE(wire_put_u16(&w, 0x0506));
  EXPECT_FALSE(wire_put_u16(&w, 0x0708));
  EXPECT_FALSE(wire_put_u8(&w, 9)) << "a failed writer stays failed";
  EXPECT_EQ(Bytes(buf, buf + 7), (Bytes{1, 2, 3, 4, 5, 6, 0xEE}));
}

// Each header is a 4-byte big-endian length, a type byte, a reserved byte and a 2-byte big-endian
// code. The length counts the 8-byte header itself, so 0 to 7 are too short. Anything past
// NET_FRAME_MAX_LENGTH is too long, including values with the top bit set. Every field is filled
// in even when an error id is returned, as the checks after the id show.
TEST(FrameCodec, HeaderLengthsAreCheckedAgainstBothLimits) {
  struct Case {
    uint32_t length;
    int32_t id;
  };
  const Case cases[] = {
      {0, NET_E_FRAME_LENGTH},
      {7, NET_E_FRAME_LENGTH},
      {8, 0},
      {1032, 0},
      {NET_FRAME_MAX_LENGTH, 0},
      {NET_FRAME_MAX_LENGTH + 1u, NET_E_FRAME_TOO_LONG},
      {0x7FFFFFFFu, NET_E_FRAME_TOO_LONG},
      {0xFFFFFFFFu, NET_E_FRAME_TOO_LONG},
  };
  for (const Case& c : cases) {
    Bytes b;
    put32(b, c.length);
    b.insert(b.end(), {2, 0x55, 0x01, 0x02});
    net_frame_header h;
    EXPECT_EQ(net_frame_decode_header(b.data(), &h), c.id) << c.length;
    EXPECT_EQ(h.length, c.length);
    EXPECT_EQ(h.type, 2) << "the reserved byte is not checked";
    EXPECT_EQ(h.code, 0x0102);
  }
}

// The length given is the payload's, and the encoder adds the header's 8: 10 becomes 18 and 0
// becomes 8. MAX - 7 would total MAX + 1 and is refused. 2^32 is refused rather than wrapped into
// the 4-byte field.
TEST(FrameCodec, EncodesLengthWithHeaderAndRefusesWhatCannotTravel) {
  uint8_t h[8];
  ASSERT_EQ(net_frame_encode_header(h, 10, 2, 8), 0);
  EXPECT_EQ(Bytes(h, h + 8), (Bytes{0, 0, 0, 18, 2, 0, 0, 8}));
  ASSERT_EQ(net_frame_encode_header(h, 0, 1, 15), 0);
  EXPECT_EQ(Bytes(h, h + 8), (Bytes{0, 0, 0, 8, 1, 0, 0, 15}));
  EXPECT_EQ(net_frame_encode_header(h, -1, 2, 0), NET_E_FRAME_LENGTH);
  EXPECT_EQ(net_frame_encode_header(h, NET_FRAME_MAX_LENGTH - 7, 2, 0), NET_E_FRAME_TOO_LONG);
  EXPECT_EQ(net_frame_encode_header(h, int64_t{1} << 32, 2, 0), NET_E_FRAME_TOO_LONG) << "no wrap to a small length";
}

// The defaults build a greeting that parses and passes the check for required protocol tolk:
// security-0 tag, version 10.20.7 and the name scrambled by method 0. Each test changes only the
// fields it is about.
struct GreetingSpec {
  uint32_t tag = NET_TAG_SECURITY0;
  uint32_t version = MSVERSION_PACK(10, 20, 7);
  Bytes name = kTolk0;
  uint8_t byte31 = 0;
  uint8_t auth = 0, codeset = 3, kind = 0;
  int extra = 0;  // bytes added (positive) or removed (negative) at the end
};

// Lays out tag, version, 31 name bytes, byte 31, a 0x77 byte, auth flag, codeset, kind and 16
// bytes of 0x66. That is 60 bytes, the only size the parser takes, as the 59- and 61-byte rows
// show.
Bytes greeting(const GreetingSpec& g) {
  Bytes b;
  put32(b, g.tag);
  put32(b, g.version);
  b.insert(b.end(), g.name.begin(), g.name.end());
  b.push_back(g.byte31);
  b.insert(b.end(), {0x77, g.auth, g.codeset, g.kind});
  b.insert(b.end(), 16, 0x66);
  if (g.extra > 0) b.insert(b.end(), static_cast<size_t>(g.extra), 0);
  // A negative extra must not exceed the 60 bytes built, since the size_t subtraction feeds
  // resize.
  if (g.extra < 0) b.resize(b.size() - static_cast<size_t>(-g.extra));
  return b;
}

// Among these rows parsing refuses only the wrong sizes and the unknown tag. Version, protocol and
// kind are judged later by the check, against the required protocol (null skips that comparison)
// and the admin flag. Under tag 0 the rows accept 8.62.0 and refuse 8.61.0. They refuse the newer
// minor 10.21.0, and under tag 1 they refuse 10.20.6.
TEST(Greeting, ParseAndCheckFollowTheGreetingTable) {
  struct Case {
    const char* what;
    GreetingSpec g;
    const char* required;
    int32_t admin;
    int32_t parse_id;
    int32_t check_id;
    int32_t security;
  };
  GreetingSpec ok;
  GreetingSpec sec1;
  sec1.tag = NET_TAG_SECURITY1;
  sec1.name = kTolk1;
  // Copies a spec and applies one change, so each row differs from ok or sec1 only in what its
  // lambda sets.
  auto with = [](GreetingSpec g, auto f) {
    f(g);
    return g;
  };
  const Case cases[] = {
      {"security 0", ok, "tolk", 0, 0, 0, 0},
      {"security 1", sec1, "tolk", 0, 0, 0, 1},
      {"no protocol required", with(ok, [](GreetingSpec& g) { g.name = Bytes(31, 0x41); }), nullptr, 0, 0, 0, 0},
      {"59 bytes", with(ok, [](GreetingSpec& g) { g.extra = -1; }), "tolk", 0, NET_E_GREETING, -1, 0},
      {"61 bytes", with(ok, [](GreetingSpec& g) { g.extra = 1; }), "tolk", 0, NET_E_GREETING, -1, 0},
      {"unknown tag", with(ok, [](GreetingSpec& g) { g.tag = 0x199D7999; }), "tolk", 0, NET_E_GREETING, -1, 0},
      {"old version under tag 0", with(ok, [](GreetingSpec& g) { g.version = MSVERSION_PACK(8, 61, 0); }), "tolk", 0, 0,
       NET_E_VERSION, 0},
      {"oldest version under tag 0", with(ok, [](GreetingSpec& g) { g.version = MSVERSION_PACK(8, 62, 0); }), "tolk", 0,
       0, 0, 0},
      {"old version under tag 1", with(sec1, [](GreetingSpec& g) { g.version = MSVERSION_PACK(10, 20, 6); }), "tolk", 0,
       0, NET_E_VERSION, 1},
      {"newer minor version", with(ok, [](GreetingSpec& g) { g.version = MSVERSION_PACK(10, 21, 0); }), "tolk", 0, 0,
       NET_E_VERSION, 0},
      {"name scrambled with the other method", with(ok, [](GreetingSpec& g) { g.name = kTolk1; }), "tolk", 0, 0,
       NET_E_PROTOCOL, 0},
      {"byte 31 is not NUL", with(ok, [](GreetingSpec& g) { g.byte31 = 'Z'; }), "tolk", 0, 0, 0, 0},
      {"administration kind, service asked", with(ok, [](GreetingSpec& g) { g.kind = 1; }), "tolk", 0, 0,
       NET_E_WANT_SERVICE, 0},
      {"any non-zero kind is administration", with(ok, [](GreetingSpec& g) { g.kind = 9; }), "tolk", 1, 0, 0, 0},
      {"service kind, administration asked", ok, "tolk", 1, 0, NET_E_WANT_ADMIN, 0},
  };
  for (const Case& c : cases) {
    Bytes p = greeting(c.g);
    net_greeting out;
    ASSERT_EQ(handshake_parse_greeting(p.data(), static_cast<int32_t>(p.size()), &out), c.parse_id) << c.what;
    // Rows whose parse fails skip the check, so their check_id of -1 is never compared.
    if (c.parse_id) continue;
    EXPECT_EQ(out.security, c.security) << c.what;
    EXPECT_EQ(handshake_check_greeting(&out, c.required, c.admin), c.check_id) << c.what;
  }
}

// The name field holds 31 scrambled characters with no NUL, and byte 31 is 'Z'. The parsed
// protocol still ends after 31 characters, so its terminator never depends on what the server put
// in byte 31.
TEST(Greeting, ProtocolNameIsCutAtByte31WhateverTheServerSent) {
  // 31 letters scrambled (no NUL anywhere in the field), and a non-NUL byte 31.
  Bytes name = from_hex("b2d7fc21466b90b5daff24496e93b8dd02274c7196bbe0052a4f1a3f6489ae");
  GreetingSpec g;
  g.name = name;
  g.byte31 = 'Z';
  Bytes p = greeting(g);
  net_greeting out;
  ASSERT_EQ(handshake_parse_greeting(p.data(), static_cast<int32_t>(p.size()), &out), 0);
  EXPECT_EQ(std::string(out.protocol), "abcdefghijklmnopqrstuvwxyz01234");
  EXPECT_EQ(handshake_check_greeting(&out, "tolk", 0), NET_E_PROTOCOL);
}

// Codeset 200 comes back as 200, so the byte is not read as a signed char.
TEST(Greeting, CarriesAuthenticationFlagCodesetAndKind) {
  GreetingSpec g;
  g.auth = 1;
  g.codeset = 200;
  g.kind = 0;
  Bytes p = greeting(g);
  net_greeting out;
  ASSERT_EQ(handshake_parse_greeting(p.data(), static_cast<int32_t>(p.size()), &out), 0);
  EXPECT_EQ(out.auth_flag, 1);
  EXPECT_EQ(out.codeset, 200);
  EXPECT_EQ(out.version, MSVERSION_PACK(10, 20, 7));
}

// The header is tag, version, 4242 and 7, each big-endian. Fields of 31 bytes start at 16, 48, 80
// and 112, each followed by a NUL, and from 144 the record ends in 16 zero bytes. The 0xEE fill
// means the checked zeros were written by the builder.
TEST(Login, RecordHoldsTagVersionIdsAndScrambledFields) {
  net_login in = {4242, 7, 0, "tolk", "tester", "alice", "s3cret!"};
  uint8_t rec[NET_LOGIN_SIZE];
  memset(rec, 0xEE, sizeof rec);
  handshake_build_login(rec, &in);
  Bytes b(rec, rec + sizeof rec);
  Bytes head;
  put32(head, 0x199D7799);
  put32(head, 0x0A140007);
  put32(head, 4242);
  put32(head, 7);
  EXPECT_EQ(Bytes(b.begin(), b.begin() + 16), head);
  EXPECT_EQ(Bytes(b.begin() + 16, b.begin() + 47), kTolk0);
  EXPECT_EQ(Bytes(b.begin() + 80, b.begin() + 111),
            from_hex("b2272c19463855728facc9e603203d5a7794b1ceeb0825425f7c99b6d3f00d"));
  EXPECT_EQ(Bytes(b.begin() + 112, b.begin() + 143),
            from_hex("425dfc9146db5e728facc9e603203d5a7794b1ceeb0825425f7c99b6d3f00d"));
  for (int off : {47, 79, 111, 143}) EXPECT_EQ(b[off], 0) << "byte 31 of the field at " << off - 31;
  EXPECT_EQ(Bytes(b.begin() + 144, b.end()), Bytes(16, 0));
}

// Security 1 leaves the tag at the value the security-0 record uses, but the fields switch to
// method 1: the name matches kTolk1.
TEST(Login, TagStaysZeroUnderSecurityOneButFieldsUseMethodOne) {
  net_login in = {1, 2, 1, "tolk", "", "alice", ""};
  uint8_t rec[NET_LOGIN_SIZE];
  handshake_build_login(rec, &in);
  EXPECT_EQ(Bytes(rec, rec + 4), (Bytes{0x19, 0x9D, 0x77, 0x99}));
  EXPECT_EQ(Bytes(rec + 16, rec + 47), kTolk1);
  EXPECT_EQ(Bytes(rec + 80, rec + 111), from_hex("18fcf2e44fa2ee52368b6cf4cb037cdec8306d2ab2db589c7d1794e744fdc1"));
  EXPECT_EQ(Bytes(rec + 112, rec + 143), from_hex("da547c7bd644bff5c0dfa19bb578678a2e963a5d4c0f2923e504cf0580ee49"))
      << "an empty password is a scrambled run of NUL bytes";
}

// Only type 1 with code 1 or 2 and exactly four payload bytes returns the code, with the bytes as
// a big-endian value: 00 00 43 06 is 17158. Every other row returns 0 and sets the value to 0
// rather than leaving 12345.
TEST(LoginReply, OnlyFourBytesOfCodeOneOrTwoInASessionFrameCount) {
  struct Case {
    uint8_t type;
    uint16_t code;
    Bytes payload;
    int32_t result;
    uint32_t value;
  };
  const Case cases[] = {
      {1, 1, {0, 0, 0, 9}, 1, 9}, {1, 2, {0, 0, 0x43, 0x06}, 2, 17158},
      {1, 3, {0, 0, 0, 1}, 0, 0}, {2, 1, {0, 0, 0, 1}, 0, 0},
      {1, 1, {0, 0, 1}, 0, 0},    {1, 1, {0, 0, 0, 1, 0}, 0, 0},
      {1, 1, {}, 0, 0},
  };
  for (const Case& c : cases) {
    uint32_t value = 12345;
    EXPECT_EQ(
        handshake_parse_login_reply(c.type, c.code, c.payload.data(), static_cast<int32_t>(c.payload.size()), &value),
        c.result)
        << int(c.type) << "/" << c.code << "/" << c.payload.size();
    EXPECT_EQ(value, c.value);
  }
}

}  // namespace net_wire_test
