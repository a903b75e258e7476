// The positioned family's codecs as tables: the set-position, bulk and cancel bodies and
// the row values against the bytes the server reads, and the replies (counts, records,
// single-row refresh) against replies written out by hand, cut short among them.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <string>
#include <vector>

#include "codec_position.h"
#include "drv_codec_support.h"
#include "svreq_buf.h"

namespace drv_core_codec_position_test {

using codectest::B;
using codectest::encoded;

// Upper-cases toward the server; refuses a text holding '!'.
int32_t upper(void*, int32_t, const char* text, int32_t length, const char** out, int32_t* out_length) {
  // The static buffer is shared by every call. The text handed back is valid only until the next
  // conversion.
  static std::string buf;
  buf.assign(text, static_cast<size_t>(length));
  // Returning 0 refuses the text; the encoder then reports it as "<rc 2>".
  if (buf.find('!') != std::string::npos) return 0;
  for (char& c : buf) c = static_cast<char>(toupper(c));
  *out = buf.c_str();
  *out_length = static_cast<int32_t>(buf.size());
  return 1;
}

TEST(PositionCodec, SetPositionBulkAndCancelBodies) {
  const uint32_t cols[] = {1, 3};
  // The id goes out in 32 bits, SQL_UPDATE (2) and SQL_LOCK_EXCLUSIVE (1) in 16 bits each, then
  // the column count 2, columns 1 and 3, and finally 00 01 and 00 00 00 02.
  const codec_setpos_args sp = {7, SQL_UPDATE, SQL_LOCK_EXCLUSIVE, 2, cols, 1, 2};
  EXPECT_EQ(encoded([&](msdrv_bytebuf* b) { return codec_position_encode_setpos(b, &sp); }),
            B("\0\0\0\x07\0\x02\0\x01\0\0\0\x02\0\0\0\x01\0\0\0\x03\0\x01\0\0\0\x02"));
  // With no columns the count is zero and nothing else is listed before the trailing fields.
  const codec_setpos_args none = {1, SQL_REFRESH, 0, 0, nullptr, 0, 5};
  EXPECT_EQ(encoded([&](msdrv_bytebuf* b) { return codec_position_encode_setpos(b, &none); }),
            B("\0\0\0\x01\0\x01\0\0\0\0\0\0\0\0\0\0\0\x05"));
  // 0xFFFFFFFE shows bookmarks go out as unsigned 32-bit values after the count (2) and the zero
  // field.
  const uint32_t marks[] = {4, 0xFFFFFFFEu};
  const codec_bulk_args bk = {9, SQL_DELETE_BY_BOOKMARK, 2, 0, marks};
  EXPECT_EQ(encoded([&](msdrv_bytebuf* b) { return codec_position_encode_bulk(b, &bk); }),
            B("\0\0\0\x09\0\x06\0\0\0\x02\0\0\0\0\0\0\0\x04\xff\xff\xff\xfe"));
  EXPECT_EQ(encoded([&](msdrv_bytebuf* b) { return codec_position_encode_cancel(b, 0x01020304u); }),
            B("\x01\x02\x03\x04"));
}

TEST(PositionCodec, RowValues) {
  const codec_conv conv = {upper, nullptr};
  struct Case {
    const char* what;
    codec_row_value v;
    bool convert;
    std::string bytes;
  };
  // Each value starts with a 32-bit column and a 16-bit type. Text is followed by ff ff ff fd, the
  // text up to its length, and a NUL. NULL is followed by ff ff ff ff and a NUL. Binary is
  // followed by its real length and raw bytes with no NUL. Conversion applies only to text, and a
  // refused conversion yields "<rc 2>".
  const Case cases[] = {
      {"text",
       {2, 30, 0, 0, "abc", 3},
       false,
       B("\0\0\0\x02\0\x1e\xff\xff\xff\xfd"
         "abc\0")},
      {"text up to its length",
       {2, 30, 0, 0, "abcdef", 2},
       false,
       B("\0\0\0\x02\0\x1e\xff\xff\xff\xfd"
         "ab\0")},
      {"empty text is a value", {1, 30, 0, 0, "", 0}, false, B("\0\0\0\x01\0\x1e\xff\xff\xff\xfd\0")},
      {"NULL", {3, 6, 1, 0, nullptr, 0}, false, B("\0\0\0\x03\0\x06\xff\xff\xff\xff\0")},
      {"binary keeps its NUL",
       {4, 34, 0, 1, "a\0b", 3},
       false,
       B("\0\0\0\x04\0\x22\0\0\0\x03"
         "a\0b")},
      {"empty binary", {4, 16, 0, 1, "", 0}, false, B("\0\0\0\x04\0\x10\0\0\0\0")},
      {"binary is never converted",
       {4, 34, 0, 1, "ab", 2},
       true,
       B("\0\0\0\x04\0\x22\0\0\0\x02"
         "ab")},
      {"text is converted",
       {5, 15, 0, 0, "xy", 2},
       true,
       B("\0\0\0\x05\0\x0f\xff\xff\xff\xfd"
         "XY\0")},
      {"refused conversion", {5, 15, 0, 0, "x!", 2}, true, "<rc 2>"},
  };
  // The converter is handed over only for cases marked convert.
  for (const Case& k : cases)
    EXPECT_EQ(
        encoded([&](msdrv_bytebuf* b) { return codec_position_encode_value(b, k.convert ? &conv : nullptr, &k.v); }),
        k.bytes)
        << k.what;
}

TEST(PositionCodec, CountAndRecordReplies) {
  struct Case {
    const char* what;
    std::string reply;
    int32_t rc;
    uint16_t error;
    int32_t has_count;
    uint32_t count;
  };
  // A count reply is the status header plus an optional 32-bit count. The header alone leaves
  // has_count 0. A refusal stops after its message. Two count bytes, or a message without its NUL,
  // are short.
  const Case cases[] = {
      {"count", B("\0\0\0\0\0\0\0\0\0\0\0\0\x03"), CODEC_OK, 0, 1, 3},
      {"header alone", B("\0\0\0\0\0\0\0\0\0"), CODEC_OK, 0, 0, 0},
      {"refusal", B("\0\x01\0\0\x23\xfd\0\0no\0"), CODEC_OK, 1, 0, 0},
      {"count cut", B("\0\0\0\0\0\0\0\0\0\0\0"), CODEC_E_SHORT, 0, 0, 0},
      {"message without NUL", B("\0\0\0\0\0\0\0\0ab"), CODEC_E_SHORT, CODEC_STATUS_MALFORMED, 0, 0},
      {"empty", "", CODEC_E_SHORT, CODEC_STATUS_MALFORMED, 0, 0},
  };
  for (const Case& k : cases) {
    wire_reader r;
    wire_reader_init(&r, reinterpret_cast<const uint8_t*>(k.reply.data()), static_cast<int32_t>(k.reply.size()));
    codec_count_reply out;
    EXPECT_EQ(codec_position_decode_count(&r, nullptr, &out), k.rc) << k.what;
    EXPECT_EQ(out.status.error_flag, k.error) << k.what;
    EXPECT_EQ(out.has_count, k.has_count) << k.what;
    EXPECT_EQ(out.count, k.count) << k.what;
  }
  // Records are everything after the header, whose message is "x". The six trailing bytes come
  // back raw, without being parsed.
  const std::string rec =
      B("\0\0\0\0\0\0\0\0x\0"
        "\0\x03\0\0\0\x07");
  wire_reader r;
  wire_reader_init(&r, reinterpret_cast<const uint8_t*>(rec.data()), static_cast<int32_t>(rec.size()));
  codec_records_reply out;
  ASSERT_EQ(codec_position_decode_records(&r, nullptr, &out), CODEC_OK);
  EXPECT_EQ(out.length, 6);
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(out.records), 6), B("\0\x03\0\0\0\x07"));
}

TEST(PositionCodec, SingleRowRefresh) {
  // State 117, pointer 5, a text column, a long column of 300 bytes, a NULL long column.
  const std::string reply = B("\0\0\0\0\0\0\0\0\0\0\x75\0\0\0\x05hello\0\0\0\x01\x2c\xff\xff\xff\xff");
  wire_reader r;
  wire_reader_init(&r, reinterpret_cast<const uint8_t*>(reply.data()), static_cast<int32_t>(reply.size()));
  codec_refresh_reply h;
  ASSERT_EQ(codec_position_decode_refresh(&r, nullptr, &h), CODEC_OK);
  EXPECT_EQ(h.has_row, 1);
  EXPECT_EQ(h.state, 117);
  EXPECT_EQ(h.pointer, 5u);
  codec_refresh_value v;
  // The third argument picks the shape: 0 reads NUL-ended text, 1 reads a 32-bit long length.
  ASSERT_EQ(codec_position_decode_refresh_value(&r, nullptr, 0, &v), CODEC_OK);
  EXPECT_EQ(std::string(v.text, static_cast<size_t>(v.length)), "hello");
  ASSERT_EQ(codec_position_decode_refresh_value(&r, nullptr, 1, &v), CODEC_OK);
  EXPECT_EQ(v.total, 300u);
  EXPECT_EQ(v.is_null, 0);
  ASSERT_EQ(codec_position_decode_refresh_value(&r, nullptr, 1, &v), CODEC_OK);
  EXPECT_EQ(v.is_null, 1);
  EXPECT_EQ(codec_position_decode_refresh_value(&r, nullptr, 0, &v), CODEC_E_SHORT) << "nothing left";
  // Cut in the head, in a text, in a length.
  for (size_t n : {size_t{11}, size_t{17}, size_t{25}}) {
    const std::string cut = reply.substr(0, n);
    wire_reader c;
    wire_reader_init(&c, reinterpret_cast<const uint8_t*>(cut.data()), static_cast<int32_t>(cut.size()));
    codec_refresh_reply ch;
    int32_t rc = codec_position_decode_refresh(&c, nullptr, &ch);
    for (int32_t col = 0; rc == CODEC_OK && col < 3; col++)
      rc = codec_position_decode_refresh_value(&c, nullptr, col > 0, &v);
    EXPECT_EQ(rc, CODEC_E_SHORT) << "cut at " << n;
  }
}

}  // namespace drv_core_codec_position_test
