// The request codecs as tables of {record, bytes}: each encoder against the bytes the
// server expects, each reply decoder against replies written out by hand (well-formed,
// cut short, without a NUL), and the converter passed in, not taken from a connection.
#include <string>
#include <vector>

#include "codec_catalog_change.h"
#include "codec_session.h"
#include "codec_transact.h"
#include "drv_codec_support.h"
#include <gtest/gtest.h>
#include "svreq.h"

namespace drv_core_codec_test {

using codectest::B;
using codectest::encoded;

// A converter that upper-cases toward the server, lower-cases toward the client and
// refuses any text holding '!'.
struct CaseConv {
  // Owns the converted text. The pointer handed back stays valid until the next call on the same
  // object.
  std::string out;
  static int32_t fn(void* ctx, int32_t direction, const char* text, int32_t length, const char** out,
                    int32_t* out_length) {
    CaseConv* self = static_cast<CaseConv*>(ctx);
    self->out.assign(text, static_cast<size_t>(length));
    // The check runs before any case change, so a '!' refuses the text in either direction.
    if (self->out.find('!') != std::string::npos) return 0;
    for (char& c : self->out)
      c = direction == CODEC_TO_SERVER ? static_cast<char>(toupper(c)) : static_cast<char>(tolower(c));
    *out = self->out.c_str();
    *out_length = static_cast<int32_t>(self->out.size());
    return 1;
  }
};

TEST(SessionCodec, ConnectRequestBytes) {
  struct Case {
    codec_connect_args args;
    bool convert;
    std::string bytes;
  };
  // A request is the login with its NUL, then the 16-bit flag, then the fixed bytes 00 0a 00 14 00
  // 01, then the 32-bit value, then the options with their NUL. A null login or null options
  // becomes a lone NUL. Conversion upper-cases both strings, and '!' makes the encoder return "<rc
  // 2>".
  const Case cases[] = {
      {{"alice", 0, 0x01020304u, "CLIENT=ODBC;"},
       false,
       B("alice\0\0\0\0\x0a\0\x14\0\x01\x01\x02\x03\x04"
         "CLIENT=ODBC;\0")},
      {{"bob", 1, 0xFFFFFFFFu, ""}, false, B("bob\0\0\x01\0\x0a\0\x14\0\x01\xff\xff\xff\xff\0")},
      {{nullptr, 0, 0, nullptr}, false, B("\0\0\0\0\x0a\0\x14\0\x01\0\0\0\0\0")},
      {{"ann", 0, 0, "x=y"}, true, B("ANN\0\0\0\0\x0a\0\x14\0\x01\0\0\0\0X=Y\0")},
      {{"ann!", 0, 0, "x"}, true, "<rc 2>"},
  };
  for (const Case& k : cases) {
    // A fresh converter per case keeps one case's buffer from affecting another.
    CaseConv cc;
    const codec_conv conv = {CaseConv::fn, &cc};
    EXPECT_EQ(encoded([&](msdrv_bytebuf* b) {
                return codec_session_encode_connect(b, k.convert ? &conv : nullptr, &k.args);
              }),
              k.bytes)
        << (k.args.login ? k.args.login : "(null)");
  }
}

TEST(SessionCodec, ConnectReplies) {
  struct Case {
    std::string reply;
    int32_t rc, refused;
    std::string message_or_version;
    uint16_t comm_version, word2;
    std::vector<std::string> lines;
  };
  // After the version come two 16-bit words, then lines. An empty line is skipped and an
  // unterminated tail ("tail") is not a line. A reply starting "ERROR=" is a refusal whose message
  // runs to a NUL or to the end, but "ERROR=" alone is short. Words cut short, or a version
  // without its NUL, are also short.
  const Case cases[] = {
      {B("9.1\0\0\x07\0\x02KEY=1\0\0WARN\0tail"), CODEC_OK, 0, "9.1", 7, 2, {"KEY=1", "WARN"}},
      {B("\0\0\x01\0\x02"), CODEC_OK, 0, "", 1, 2, {}},
      {"ERROR=no such user", CODEC_OK, 1, "no such user", 0, 0, {}},
      {B("ERROR=cut\0after"), CODEC_OK, 1, "cut", 0, 0, {}},
      {"ERROR=", CODEC_E_SHORT, 0, "", 0, 0, {}},  // too short for a refusal: no version NUL
      {"", CODEC_E_SHORT, 0, "", 0, 0, {}},
      {B("9.1\0\0\x07\0"), CODEC_E_SHORT, 0, "", 0, 0, {}},
      {"9.1 without a NUL", CODEC_E_SHORT, 0, "", 0, 0, {}},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(testing::PrintToString(k.reply));
    wire_reader r;
    wire_reader_init(&r, k.reply.data(), static_cast<int32_t>(k.reply.size()));
    codec_connect_reply out;
    // ASSERT stops the whole test at the first wrong return code, because the later fields are
    // meaningless after one.
    ASSERT_EQ(codec_session_decode_connect(&r, nullptr, &out), k.rc);
    if (k.rc != CODEC_OK) continue;
    EXPECT_EQ(out.refused, k.refused);
    if (k.refused) {
      EXPECT_EQ(std::string(out.message, out.message_length), k.message_or_version);
      continue;
    }
    // An empty version may come back as a null pointer, so it is compared with "".
    EXPECT_EQ(out.version ? std::string(out.version, out.version_length) : "", k.message_or_version);
    EXPECT_EQ(out.comm_version, k.comm_version);
    EXPECT_EQ(out.word2, k.word2);
    std::vector<std::string> lines;
    const char* line = nullptr;
    int32_t n = 0;
    while (codec_next_line(&out.lines, nullptr, &line, &n)) lines.emplace_back(line, n);
    EXPECT_EQ(lines, k.lines);
  }
}

TEST(SessionCodec, ConvertedReplyStringsAndRefusedLinesAreSkipped) {
  // The converter lower-cases toward the client, so "V9" reads as "v9". The line "BAD!" is refused
  // and skipped without failing the decode.
  const std::string reply = B("V9\0\0\x01\0\x02KEY=A\0BAD!\0NEXT=B\0");
  wire_reader r;
  wire_reader_init(&r, reply.data(), static_cast<int32_t>(reply.size()));
  CaseConv cc;
  const codec_conv conv = {CaseConv::fn, &cc};
  codec_connect_reply out;
  ASSERT_EQ(codec_session_decode_connect(&r, &conv, &out), CODEC_OK);
  EXPECT_EQ(std::string(out.version, out.version_length), "v9");
  std::vector<std::string> lines;
  const char* line = nullptr;
  while (codec_next_line(&out.lines, &conv, &line, nullptr)) lines.emplace_back(line);
  EXPECT_EQ(lines, (std::vector<std::string>{"key=a", "next=b"}));
}

TEST(SessionCodec, DisconnectEchoAndServerTrace) {
  // A disconnect carries no body. The trace request is a 16-bit level followed by the path and its
  // NUL.
  EXPECT_EQ(encoded([](msdrv_bytebuf* b) { return codec_session_encode_disconnect(b); }), "");
  EXPECT_EQ(encoded([](msdrv_bytebuf* b) { return codec_session_encode_echo(b, nullptr, "Hello"); }), B("Hello\0"));
  const codec_server_trace_args trace = {3, "/tmp/t.log"};
  EXPECT_EQ(encoded([&](msdrv_bytebuf* b) { return codec_session_encode_server_trace(b, nullptr, &trace); }),
            B("\0\x03/tmp/t.log\0"));
  struct Case {
    std::string reply;
    int32_t rc;
    uint16_t status;
  };
  // The status is the first two bytes, and extra bytes are ignored. Fewer than two bytes is short
  // and leaves status untouched.
  for (const Case& k : {Case{B("\0\0"), CODEC_OK, 0}, Case{B("\x12\x34xx"), CODEC_OK, 0x1234},
                        Case{B("\0"), CODEC_E_SHORT, 0}, Case{"", CODEC_E_SHORT, 0}}) {
    wire_reader r;
    wire_reader_init(&r, k.reply.data(), static_cast<int32_t>(k.reply.size()));
    // Zero-filled so short replies can be checked for a status of 0.
    codec_disconnect_reply out = {};
    EXPECT_EQ(codec_session_decode_disconnect(&r, &out), k.rc) << k.reply.size();
    EXPECT_EQ(out.status, k.status);
  }
}

TEST(TransactCodec, CompletionTypeAndStatusHeader) {
  struct Enc {
    uint16_t completion;
    std::string bytes;
  };
  for (const Enc& k : {Enc{0, B("\0\0")}, Enc{1, B("\0\x01")}}) {
    const codec_transact_args a = {k.completion};
    EXPECT_EQ(encoded([&](msdrv_bytebuf* b) { return codec_transact_encode(b, &a); }), k.bytes);
  }
  struct Dec {
    std::string reply;
    int32_t rc;
    uint16_t error, server_error;
    std::string message;
  };
  // The 9-byte header carries the error flag, 0x2329 (9001) in the server-error field, and a
  // NUL-ended message. Eight bytes, or a message without its NUL, is short and sets the error flag
  // to 0xFFFF.
  const Dec cases[] = {
      {B("\0\0\0\0\0\0\0\0\0"), CODEC_OK, 0, 0, ""},
      {B("\0\x01\0\0\x23\x29\0\0deadlock\0"), CODEC_OK, 1, 9001, "deadlock"},
      {B("\0\0\0\0\0\0\0\0"), CODEC_E_SHORT, 0xFFFF, 0, ""},
      {B("\0\x01\0\0\0\0\0\0open"), CODEC_E_SHORT, 0xFFFF, 0, ""},
  };
  for (const Dec& k : cases) {
    wire_reader r;
    wire_reader_init(&r, k.reply.data(), static_cast<int32_t>(k.reply.size()));
    codec_transact_reply out;
    EXPECT_EQ(codec_transact_decode(&r, nullptr, &out), k.rc) << k.reply.size();
    EXPECT_EQ(out.status.error_flag, k.error);
    EXPECT_EQ(out.status.server_error, k.server_error);
    EXPECT_EQ(out.status.message ? std::string(out.status.message, out.status.message_length) : "", k.message);
  }
}

TEST(CatalogChangeCodec, NameModeAndSettingsLines) {
  struct Enc {
    codec_set_catalog_args args;
    std::string bytes;
  };
  // The name is followed by a 16-bit mode. A length of -1 sends the whole name, 2 sends "sh", and
  // 0 or a null name sends only the NUL.
  const Enc enc[] = {
      {{"shop", -1, 1}, B("shop\0\0\x01")},
      {{"shop", 2, 0}, B("sh\0\0\0")},
      {{"shop", 0, 1}, B("\0\0\x01")},
      {{nullptr, -1, 0}, B("\0\0\0")},
  };
  for (const Enc& k : enc)
    EXPECT_EQ(encoded([&](msdrv_bytebuf* b) { return codec_catalog_change_encode(b, nullptr, &k.args); }), k.bytes);

  struct Dec {
    std::string reply;
    int32_t rc;
    uint16_t error;
    std::vector<std::string> lines;
  };
  const std::string header = B("\0\0\0\0\0\0\0\0\0");
  // Lines stop at an empty line or at an unterminated tail, so "B=2" is lost in the second case. A
  // failure carries no lines, and a 4-byte header is short.
  const Dec dec[] = {
      {header + B("A=1\0B=2\0"), CODEC_OK, 0, {"A=1", "B=2"}},
      {header + B("A=1\0\0B=2"), CODEC_OK, 0, {"A=1"}},  // an unterminated tail is no line
      {B("\0\x01\0\0\0\0\0\0no\0"), CODEC_OK, 1, {}},
      {B("\0\0\0\0"), CODEC_E_SHORT, 0xFFFF, {}},
  };
  for (const Dec& k : dec) {
    wire_reader r;
    wire_reader_init(&r, k.reply.data(), static_cast<int32_t>(k.reply.size()));
    codec_set_catalog_reply out;
    EXPECT_EQ(codec_catalog_change_decode(&r, nullptr, &out), k.rc);
    EXPECT_EQ(out.status.error_flag, k.error);
    std::vector<std::string> lines;
    const char* line = nullptr;
    while (codec_next_line(&out.lines, nullptr, &line, nullptr)) lines.emplace_back(line);
    EXPECT_EQ(lines, k.lines);
  }
}

}  // namespace drv_core_codec_test
