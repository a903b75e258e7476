// The statement requests' codec as tables of {record, bytes}: prepare, execute with its
// parameter records, put data and free statement against the bytes the server reads, and
// the prepare and execute replies written out by hand, whole and cut short.
#include <gtest/gtest.h>

#include <string>

#include "codec_execute.h"
#include "drv_codec_support.h"
#include "svreq.h"

namespace drv_core_codec_execute_test {

using codectest::B;
using codectest::encoded;

// Doubles every byte toward the server (so converted lengths differ from the original).
struct Doubler {
  // Holds the doubled bytes. The pointer fn hands back points into this string and stays valid
  // only until the next call on the same Doubler.
  std::string out;
  // The direction argument is ignored, and the function always accepts, returning 1.
  static int32_t fn(void* ctx, int32_t, const char* text, int32_t length, const char** out, int32_t* out_length) {
    Doubler* self = static_cast<Doubler*>(ctx);
    self->out.clear();
    // For example, "ab" with length 2 becomes "aabb" with length 4.
    for (int32_t i = 0; i < length; i++) self->out.append(2, text[i]);
    *out = self->out.c_str();
    *out_length = static_cast<int32_t>(self->out.size());
    return 1;
  }
};

// Numbers go out big-endian: 1 as 00 01, 0xFFFFFFFF as ff ff ff ff, 30 as 00 00 00 1e. The cursor
// name and the SQL each end in a NUL, and a length of -1 sends the SQL up to its NUL.
TEST(ExecuteCodec, PrepareExecuteFreeStatementBytes) {
  const codec_prepare_args p = {1, 0xFFFFFFFFu, "C1", 0, 1, 0, 2, 30, "SELECT 1", -1};
  EXPECT_EQ(encoded([&](msdrv_bytebuf* b) { return codec_execute_encode_prepare(b, nullptr, &p); }),
            B("\0\x01\0\xff\xff\xff\xff"
              "C1\0\0\0\0\0\0\0\0\x01\0\0\0\0\0\x02\0\0\0\x1e"
              "SELECT 1\0"));
  // A length of 8 takes "SELECT 1" out of "SELECT 12". A NUL is still added after it.
  const codec_prepare_args cut = {0, 7, "", 0, 1, 0, 2, 0, "SELECT 12", 8};
  EXPECT_EQ(encoded([&](msdrv_bytebuf* b) { return codec_execute_encode_prepare(b, nullptr, &cut); }).substr(26),
            B("SELECT 1\0"))
      << "the given length, not the NUL";
  const codec_execute_args e = {"", 5, 2, 1, 0, 2, 0, 3};
  EXPECT_EQ(encoded([&](msdrv_bytebuf* b) { return codec_execute_encode_execute(b, nullptr, &e); }),
            B("\0\0\0\0\x05\0\0\0\x02\0\0\0\x01\0\0\0\0\0\x02\0\0\0\0\0\0\0\x03"));
  const codec_free_stmt_args f = {0x0102, 1};
  // The statement id 0x0102 is written as four bytes (00 00 01 02) and the option 1 as two bytes
  // (00 01).
  EXPECT_EQ(encoded([&](msdrv_bytebuf* b) { return codec_execute_encode_free_stmt(b, &f); }), B("\0\0\x01\x02\0\x01"));
}

TEST(ExecuteCodec, ParameterRecordsAndPieces) {
  struct Case {
    const char* what;
    codec_param_record rec;
    bool convert;
    std::string bytes;
  };
  const char bin[] = {'a', 0, 'b'};
  // A record is null flag, two 16-bit fields, the parameter number, a 32-bit length, then the
  // value. Text stops at its first NUL ("ab\0cd" sends length 2) and gets a trailing NUL. Type
  // codes 16 and 34 go out raw for their full length with no trailing NUL. A null or output record
  // sends length 0 and one NUL. Converted text carries the converted length (2 becomes 4).
  const Case cases[] = {
      {"value",
       {0, 1, 6, 1, "42", 2},
       false,
       B("\0\0\0\x01\0\x06\0\x01\0\0\0\x02"
         "42\0")},
      {"text cut at its NUL",
       {0, 1, 0, 2, "ab\0cd", 5},
       false,
       B("\0\0\0\x01\0\0\0\x02\0\0\0\x02"
         "ab\0")},
      {"binary keeps its NUL",
       {0, 1, 16, 3, bin, 3},
       false,
       B("\0\0\0\x01\0\x10\0\x03\0\0\0\x03"
         "a\0b")},
      {"NULL carries no value", {1, 1, 0, 4, "x", 1}, false, B("\0\x01\0\x01\0\0\0\x04\0\0\0\0\0")},
      {"output", {0, 4, 0, 5, nullptr, 0}, false, B("\0\0\0\x04\0\0\0\x05\0\0\0\0\0")},
      {"converted text: its converted length",
       {0, 1, 0, 1, "ab", 2},
       true,
       B("\0\0\0\x01\0\0\0\x01\0\0\0\x04"
         "aabb\0")},
      {"binary is never converted",
       {0, 1, 34, 1, "ab", 2},
       true,
       B("\0\0\0\x01\0\x22\0\x01\0\0\0\x02"
         "ab")},
  };
  // A fresh Doubler per case. The converter is always passed, but only the convert flag decides
  // whether the encoder uses it.
  for (const Case& k : cases) {
    Doubler d;
    const codec_conv conv = {Doubler::fn, &d};
    EXPECT_EQ(
        encoded([&](msdrv_bytebuf* b) { return codec_execute_encode_param(b, &conv, k.convert ? 1 : 0, &k.rec); }),
        k.bytes)
        << k.what;
  }
  // CODEC_NO_CODE goes out as ff ff, and the end piece carries a zero length followed by a single
  // NUL.
  const codec_put_data_args end = {9, CODEC_PIECE_END, CODEC_NO_CODE, 2, nullptr, 0};
  EXPECT_EQ(encoded([&](msdrv_bytebuf* b) { return codec_execute_encode_put_data(b, nullptr, 0, &end); }),
            B("\0\0\0\x09\0\x03\xff\xff\0\x02\0\0\0\0\0\0\0\0\0"));
  // A data piece carries its length (00 00 00 03) before the bytes "hel" and their NUL.
  const codec_put_data_args piece = {9, CODEC_PIECE_DATA, 0, 1, "hel", 3};
  EXPECT_EQ(encoded([&](msdrv_bytebuf* b) { return codec_execute_encode_put_data(b, nullptr, 0, &piece); }),
            B("\0\0\0\x09\0\0\0\0\0\x01\0\0\0\0\0\0\0\x03hel\0"));
}

TEST(ExecuteCodec, PrepareReplies) {
  struct Case {
    std::string reply;
    int32_t rc;
    int32_t id;
    int16_t params, columns;
    std::string message;
  };
  // A reply is a 32-bit statement id followed by counts. A failed prepare has id -1 and ends in a
  // NUL-terminated message. The same failure without its NUL, or a good reply missing its last
  // byte, is short.
  const Case cases[] = {
      {B("\0\0\0\x03\0\0\0\0\0\0\0\x01\0\x02"), CODEC_OK, 3, 1, 2, ""},
      {B("\xff\xff\xff\xff\xff\xff\0\0\0\0\0\0\0\0near x\0"), CODEC_OK, -1, 0, 0, "near x"},
      {B("\xff\xff\xff\xff\xff\xff\0\0\0\0\0\0\0\0near x"), CODEC_E_SHORT, -1, 0, 0, ""},
      {B("\0\0\0\x03\0\0\0\0\0\0\0\x01\0"), CODEC_E_SHORT, 0, 0, 0, ""},
  };
  for (const Case& k : cases) {
    wire_reader r;
    wire_reader_init(&r, k.reply.data(), static_cast<int32_t>(k.reply.size()));
    codec_prepare_reply out;
    EXPECT_EQ(codec_execute_decode_prepare(&r, nullptr, &out), k.rc) << k.reply.size();
    // The output fields are only meaningful after CODEC_OK.
    if (k.rc != CODEC_OK) continue;
    EXPECT_EQ(out.stmt_id, k.id);
    EXPECT_EQ(out.param_count, k.params);
    EXPECT_EQ(out.column_count, k.columns);
    // A null message pointer stands for no message, so it is compared with "".
    EXPECT_EQ(out.message ? std::string(out.message, out.message_length) : "", k.message);
  }
  // Descriptions: a column entry whole, then one that ends early.
  const std::string col = B("name\0t\0\0\0\0\0\0\x1e\0\0\0\x14\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x51\0\x01");
  wire_reader r;
  wire_reader_init(&r, col.data(), static_cast<int32_t>(col.size()));
  codec_item_desc d;
  ASSERT_EQ(codec_execute_decode_column(&r, nullptr, &d), CODEC_OK);
  EXPECT_STREQ(d.name, "name");
  EXPECT_EQ(d.code, 30u);
  EXPECT_EQ(d.p1, 20u);
  EXPECT_EQ(d.size, 81u);
  EXPECT_EQ(d.nullable, 1);
  // Dropping only the final byte of the nullable flag is enough to make the decode short.
  wire_reader_init(&r, col.data(), static_cast<int32_t>(col.size()) - 1);
  EXPECT_EQ(codec_execute_decode_column(&r, nullptr, &d), CODEC_E_SHORT);
}

TEST(ExecuteCodec, ExecuteReplies) {
  struct Case {
    std::string reply;
    int32_t rc;
    uint16_t error, data_needed;
    uint32_t rows, columns;
    std::string cursor;
  };
  // A good reply carries a 32-bit row count and a NUL-ended cursor name. A reply asking for data
  // stops after its header. A failure stops after its message. Cut cases: the fourth loses the
  // cursor name, and the fifth is a header without its message NUL.
  const Case cases[] = {
      {B("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x03\0\0\0\0C9\0"), CODEC_OK, 0, 0, 3, 0, "C9"},
      {B("\0\0\0\0\0\0\0\x01\0"), CODEC_OK, 0, 1, 0, 0, ""},
      {B("\0\x01\0\x65\x23\xf3\0\0time-out\0"), CODEC_OK, 1, 0, 0, 0, ""},
      {B("\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x03\0\0\0"), CODEC_E_SHORT, 0, 0, 3, 0, ""},
      {B("\0\0\0\0\0\0\0\0"), CODEC_E_SHORT, 0xFFFF, 0, 0, 0, ""},
  };
  for (const Case& k : cases) {
    wire_reader r;
    wire_reader_init(&r, k.reply.data(), static_cast<int32_t>(k.reply.size()));
    codec_execute_reply out;
    EXPECT_EQ(codec_execute_decode_execute(&r, nullptr, &out), k.rc) << k.reply.size();
    // The status is compared even when decoding fails. A header cut before its message leaves
    // error_flag at 0xFFFF, while a cut later keeps the flags already read.
    EXPECT_EQ(out.status.error_flag, k.error);
    EXPECT_EQ(out.status.data_needed, k.data_needed);
    if (k.rc != CODEC_OK) continue;
    EXPECT_EQ(out.row_count, k.rows);
    EXPECT_EQ(out.cursor_name ? std::string(out.cursor_name) : "", k.cursor);
  }
  // Each output is a 16-bit code followed by NUL-ended text: code 0x1a (26) with "42", then code
  // 0x0f with empty text.
  const std::string row =
      B("\0\x1a"
        "42\0\0\x0f\0");
  wire_reader r;
  wire_reader_init(&r, row.data(), static_cast<int32_t>(row.size()));
  uint16_t code = 0;
  const char* text = nullptr;
  int32_t length = 0;
  ASSERT_EQ(codec_execute_decode_output(&r, nullptr, &code, &text, &length), CODEC_OK);
  EXPECT_EQ(code, 26);
  EXPECT_EQ(std::string(text, length), "42");
  ASSERT_EQ(codec_execute_decode_output(&r, nullptr, &code, &text, &length), CODEC_OK);
  // An empty text is reported as a null pointer.
  EXPECT_EQ(text, nullptr) << "empty is NULL";
  // With no bytes left, a third read must report short.
  EXPECT_EQ(codec_execute_decode_output(&r, nullptr, &code, &text, &length), CODEC_E_SHORT);
}

}  // namespace drv_core_codec_execute_test
