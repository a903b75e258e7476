// The fetch and long-data codecs as tables: each encoder against the body the server reads,
// each reply decoder against replies written out by hand (records, errors that end after
// the header, cut counts, a text without its NUL).
#include <gtest/gtest.h>

#include <string>

#include "codec_fetch.h"
#include "codec_longdata.h"
#include "drv_codec_support.h"
#include "svreq.h"

namespace drv_core_codec_fetch_test {

using codectest::B;
using codectest::encoded;

// Each header is eight bytes of numbers followed by a NUL-ended message.
const std::string kOk = B("\0\0\0\0\0\0\0\0\0");               // status header, empty message
const std::string kEnd = B("\0\0\0\x64\0\0\0\0\0");            // sqlcode 100
const std::string kFailed = B("\0\x01\0\0\x23\xd3\0\0bad\0");  // error 9171, "bad"

// 313 goes out as 00 00 01 39, SQL_FETCH_ABSOLUTE as 00 05, and -3 in two's complement as ff ff ff
// fd.
TEST(FetchCodec, RequestBodies) {
  const codec_fetch_next_args next = {7, 313};
  EXPECT_EQ(encoded([&](msdrv_bytebuf* b) { return codec_fetch_encode_next(b, &next); }), B("\0\0\0\x07\0\0\x01\x39"));
  codec_fetch_scroll_args s = {7, SQL_FETCH_ABSOLUTE, 2, -3, 10, 3, 1, 2, 0};
  EXPECT_EQ(encoded([&](msdrv_bytebuf* b) { return codec_fetch_encode_scroll(b, &s); }),
            B("\0\0\0\x07\0\x05\0\x02\xff\xff\xff\xfd\0\0\0\x0a\0\0\0\x03\0\0\0\x01\0\0\0\x02\0\0\0\x01\0\0\0\x02"
              "\0\0\0\0"));
  // 0xdeadbeef stays in big-endian order, 501 becomes 01 f5 and 1000 becomes 03 e8.
  const codec_longdata_args l = {7, 2, 41, 3, 0xdeadbeef, 501, 1000};
  EXPECT_EQ(encoded([&](msdrv_bytebuf* b) { return codec_longdata_encode(b, &l); }),
            B("\0\0\0\x07\0\x02\0\0\0\x29\0\x03\xde\xad\xbe\xef\0\0\x01\xf5\0\0\x03\xe8"));
}

TEST(FetchCodec, FetchRepliesRecordsErrorsAndCuts) {
  struct Case {
    std::string reply;
    int32_t rc;
    uint16_t error_flag, sqlcode;
    uint32_t first, count;
    std::string records;
  } cases[] = {
      {kOk + B("\0\0\0\x05\0\0\0\x02") + "RECORDS", CODEC_OK, 0, 0, 5, 2, "RECORDS"},
      {kEnd + B("\0\0\0\x09\0\0\0\0"), CODEC_OK, 0, 100, 9, 0, ""},
      // A failure ends after its header; nothing else is read.
      {kFailed, CODEC_OK, 1, 0, 0, 0, ""},
      {kOk + B("\0\0\0\x05\0\0"), CODEC_E_SHORT, 0, 0, 0, 0, ""},
      {kOk, CODEC_E_SHORT, 0, 0, 0, 0, ""},
      {B("\0\0\0\0\0\0\0\0no nul"), CODEC_E_SHORT, CODEC_STATUS_MALFORMED, 0, 0, 0, ""},
      {B("\0\0"), CODEC_E_SHORT, CODEC_STATUS_MALFORMED, 0, 0, 0, ""},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply.size());
    // Every reply is fed to both the next and the scroll decoders, which must agree on each case.
    for (int scroll = 0; scroll < 2; scroll++) {
      wire_reader r;
      wire_reader_init(&r, k.reply.data(), static_cast<int32_t>(k.reply.size()));
      uint32_t a = 0, b = 0;
      const uint8_t* records = nullptr;
      int32_t length = 0;
      codec_status st;
      int32_t rc;
      if (scroll) {
        codec_fetch_scroll_reply out;
        rc = codec_fetch_decode_scroll(&r, nullptr, &out);
        // The scroll reply's current and last record are checked against the same columns as the
        // next reply's first row and count.
        st = out.status, a = out.current_record, b = out.last_record, records = out.records, length = out.length;
      } else {
        codec_fetch_next_reply out;
        rc = codec_fetch_decode_next(&r, nullptr, &out);
        st = out.status, a = out.first_row, b = out.count, records = out.records, length = out.length;
      }
      EXPECT_EQ(rc, k.rc);
      EXPECT_EQ(st.error_flag, k.error_flag);
      // After a short header the error flag is already CODEC_STATUS_MALFORMED, so only it is
      // compared before skipping the remaining checks.
      if (rc != CODEC_OK) continue;
      EXPECT_EQ(st.sqlcode, k.sqlcode);
      EXPECT_EQ(a, k.first);
      EXPECT_EQ(b, k.count);
      // A null records pointer counts as an empty string.
      EXPECT_EQ(std::string(reinterpret_cast<const char*>(records ? records : (const uint8_t*)""),
                            static_cast<size_t>(length)),
                k.records);
      // Whatever was decoded, the reader's position must never pass the reply's size.
      EXPECT_LE(r.pos, r.size);
    }
  }
  // The server's message of a failure comes through the converter.
  wire_reader r;
  // A null converter passes the failure message through unchanged, so "bad" arrives as sent.
  wire_reader_init(&r, kFailed.data(), static_cast<int32_t>(kFailed.size()));
  codec_fetch_next_reply out;
  ASSERT_EQ(codec_fetch_decode_next(&r, nullptr, &out), CODEC_OK);
  EXPECT_EQ(out.status.server_error, 9171);
  EXPECT_EQ(std::string(out.status.message, static_cast<size_t>(out.status.message_length)), "bad");
}

TEST(FetchCodec, LongDataRepliesTextAndBinary) {
  struct Case {
    std::string reply;
    int32_t is_text;
    int32_t rc;
    std::string data;  // "<null>" when no data
  } cases[] = {
      {kOk + B("hello\0"), 1, CODEC_OK, "hello"},
      {kOk + B("he\0llo"), 0, CODEC_OK, B("he\0llo")},
      {kOk + B("\0"), 1, CODEC_OK, "<null>"},  // an empty text is no data
      {kOk, 1, CODEC_OK, "<null>"},            // a NULL value: the header alone
      {kEnd, 0, CODEC_OK, "<null>"},
      {kOk + "unterminated", 1, CODEC_E_SHORT, "<null>"},
      {kFailed, 1, CODEC_OK, "<null>"},
      {B("\0\0\0"), 1, CODEC_E_SHORT, "<null>"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.reply.size());
    wire_reader r;
    wire_reader_init(&r, k.reply.data(), static_cast<int32_t>(k.reply.size()));
    codec_longdata_reply out;
    EXPECT_EQ(codec_longdata_decode(&r, nullptr, k.is_text, &out), k.rc);
    EXPECT_EQ(out.data ? std::string(reinterpret_cast<const char*>(out.data), static_cast<size_t>(out.length))
                       : std::string("<null>"),
              k.data);
  }
}

}  // namespace drv_core_codec_fetch_test
