// The catalog request codec as tables: the body of each name count with maximum rows and
// time-out, the converter refusing a name, and reply records read by their layouts, also
// cut short or without a NUL, never past the reply's end.
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "codec_catalog_funcs.h"
#include "drv_codec_support.h"
#include "svreq.h"

namespace drv_core_codec_catalog_funcs_test {

using codectest::B;

std::string encode(const codec_catalog_args& a, const codec_conv* conv = nullptr) {
  return codectest::encoded([&](msdrv_bytebuf* b) { return codec_catalog_funcs_encode(b, conv, &a); });
}

int32_t refuse_bang(void*, int32_t, const char* text, int32_t length, const char** out, int32_t* out_length) {
  if (std::string(text, static_cast<size_t>(length)).find('!') != std::string::npos) return 0;
  *out = text;
  *out_length = length;
  return 1;
}

TEST(CatalogFuncsCodec, BodiesCarryNamesRowsAndTimeOut) {
  struct Case {
    codec_catalog_args args;
    std::string bytes;
  };
  const Case cases[] = {
      {{{"kvn", "*", "emp"}, 3, 0, 0}, B("kvn\0*\0emp\0\0\0\0\0\0\0\0\0")},
      {{{"kvn", nullptr, "", "3"}, 4, 5, 30},
       B("kvn\0\0\0"
         "3\0\0\0\0\x05\0\0\0\x1e")},
      {{{"a", "b", "c", "d", "e", "f"}, 6, 0x01020304, 1}, B("a\0b\0c\0d\0e\0f\0\x01\x02\x03\x04\0\0\0\x01")},
      {{{}, 7, 0, 0}, "<rc 2>"},
  };
  for (const Case& c : cases) EXPECT_EQ(encode(c.args), c.bytes);
  const codec_conv conv = {refuse_bang, nullptr};
  EXPECT_EQ(encode({{"kvn", "bad!"}, 2, 0, 0}, &conv), "<rc " + std::to_string(CODEC_E_CONVERT) + ">");
}

TEST(CatalogFuncsCodec, RecordsByLayoutStopAtTheReplyEnd) {
  const std::string header = B("\0\0\0\0\0\0\0\0\0");
  // Two primary-key records ("ssssws"), then a third cut in its key sequence.
  const std::string rec1 = B("kvn\0main\0emp\0id\0\0\0\0\x01\0");
  const std::string rec2 = B("kvn\0main\0emp\0x\0\0\0\0\x02pk\0");
  const std::string reply = header + rec1 + rec2 + B("kvn\0main\0emp\0y\0\0\0");
  wire_reader r;
  wire_reader_init(&r, reply.data(), static_cast<int32_t>(reply.size()));
  codec_catalog_reply out;
  ASSERT_EQ(codec_catalog_funcs_decode(&r, nullptr, &out), CODEC_OK);
  EXPECT_EQ(out.status.error_flag, 0);
  codec_catalog_field f[CODEC_CATALOG_MAX_FIELDS];
  ASSERT_EQ(codec_catalog_funcs_decode_record(&out.records, nullptr, "ssssws", f), CODEC_OK);
  EXPECT_EQ(std::string(f[3].text, f[3].length), "id");
  EXPECT_EQ(f[4].number, 1u);
  EXPECT_EQ(f[5].text, nullptr) << "an empty string reads as none";
  ASSERT_EQ(codec_catalog_funcs_decode_record(&out.records, nullptr, "ssssws", f), CODEC_OK);
  EXPECT_EQ(f[4].number, 2u);
  EXPECT_EQ(std::string(f[5].text, f[5].length), "pk");
  EXPECT_EQ(codec_catalog_funcs_decode_record(&out.records, nullptr, "ssssws", f), CODEC_E_SHORT);
  EXPECT_EQ(wire_remaining(&out.records), 0);

  // u16 fields, a string without its NUL, an unknown layout character and a layout too long.
  struct Case {
    std::string record;
    const char* layout;
    int32_t rc;
  };
  const Case cases[] = {
      {B("\0\x02id\0\0\0\0\x06\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\0\x01"), "hswwwwwh", CODEC_OK},
      {B("abc"), "s", CODEC_E_SHORT},
      {B("\0"), "h", CODEC_E_SHORT},
      {B("a\0"), "x", CODEC_E_SHORT},
      {B("a\0"), "sssssssssssssssss", CODEC_E_SHORT},
  };
  for (const Case& c : cases) {
    wire_reader rr;
    wire_reader_init(&rr, c.record.data(), static_cast<int32_t>(c.record.size()));
    EXPECT_EQ(codec_catalog_funcs_decode_record(&rr, nullptr, c.layout, f), c.rc) << c.layout;
  }
  // A header too short to believe.
  const std::string bad = B("\0\0\0");
  wire_reader_init(&r, bad.data(), static_cast<int32_t>(bad.size()));
  EXPECT_EQ(codec_catalog_funcs_decode(&r, nullptr, &out), CODEC_E_SHORT);
  EXPECT_EQ(wire_remaining(&out.records), 0);
}

}  // namespace drv_core_codec_catalog_funcs_test
