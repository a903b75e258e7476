// Version numbers: the text form, packing, and the compatibility lists.
#include <gtest/gtest.h>

#include <string>

#include "kvn/mserror.h"
#include "kvn/msversion.h"
#include "rt_fixture.h"

namespace msversion_test {

TEST(Versions, RuntimeVersionData) {
  EXPECT_EQ(msversion_dbms, 0x0A140007u);
  EXPECT_EQ(MSVERSION_PACK(msversion_ver_major, msversion_ver_minor, msversion_ver_revision), msversion_dbms);
  EXPECT_STREQ(msversion_version, "KORVANE V10.20");
  EXPECT_EQ(std::string(msmarker_kvnbase).rfind("10.20-H.342 UTF8 ", 0), 0u);
}

TEST(Versions, ConvertTextForms) {
  struct Case {
    const char* text;
    uint32_t v;
  } cases[] = {
      {"10.20.7", 0x0A140007u},
      {"10.20 r7", 0x0A140007u},
      {"10.20  r7", 0x0A140007u},
      {"10.20", 0x0A140000u},
      {"10", 0x0A000000u},
      {"8.20.0", 0x08140000u},
      {"0x0A.0x14.0x7", 0x0A140007u},
      {"10.20r7", 0x0A140000u},  // the revision needs '.' or a blank before 'r'
      {"10.20 7", 0x0A140000u},
      {"10.x", 0x0A000000u},
      {"x.1", 0},
      {"", 0},
      {"10.300.70000", MSVERSION_PACK(10, 300 & 0xFF, 70000 & 0xFFFF)},  // fields never spill over
  };
  for (const Case& c : cases) EXPECT_EQ(msversion_convert(c.text), c.v) << c.text;
  EXPECT_EQ(msversion_convert(nullptr), 0u);
}

TEST(Versions, ConvertLeavesTheErrorStackAsItWas) {
  rttest::Started rt;
  ASSERT_TRUE(rt.ok()) << rt.failure();
  mserror_reset();
  mserror_seterr_1arg_str(16473, "kept");
  EXPECT_EQ(msversion_convert("x"), 0u);
  EXPECT_EQ(msversion_convert("10.y"), 0x0A000000u);
  EXPECT_EQ(rttest::stack_text(), "cannot open file 'kept'");
}

TEST(Versions, SupportedCountsListEntriesUpToTheVersion) {
  struct Case {
    int32_t kind;
    uint32_t v;
    int32_t supported, check;
  } cases[] = {
      {12, 0x08140000u, 1, 1},
      {12, 0x08130000u, 0, 3},   // 8.19: older than the list
      {12, 0x0A150000u, -1, 0},  // 10.21: newer than the runtime
      {12, 0x0A14FFFFu, 1, 1},   // the runtime's major.minor with any revision
      {3, MSVERSION_PACK(7, 0, 0), 3, 2},
      {3, MSVERSION_PACK(6, 11, 5), 2, 2},
      {3, MSVERSION_PACK(10, 20, 5), 6, 1},
      {3, MSVERSION_PACK(6, 1, 6), 0, 3},
      {0, MSVERSION_PACK(5, 0, 0), 0, 3},  // kind 0 has no entries
      {15, MSVERSION_PACK(10, 20, 6), 0, 3},
      {15, MSVERSION_PACK(10, 20, 7), 1, 1},
      {11, MSVERSION_PACK(6, 3, 0), 1, 2},
      {99, MSVERSION_PACK(6, 3, 0), 0, 3},  // an unknown kind is an empty list
  };
  for (const Case& c : cases) {
    EXPECT_EQ(msversion_supported(c.kind, c.v), c.supported) << c.kind << " " << std::hex << c.v;
    EXPECT_EQ(msversion_check(c.kind, c.v), c.check) << c.kind << " " << std::hex << c.v;
  }
}

}  // namespace msversion_test
