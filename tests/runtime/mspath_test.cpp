// Path joining: bounded results that are never cut, and the last component of a path.
#include <gtest/gtest.h>

#include <string.h>

#include <string>

#include "kvn/mspath.h"

namespace mspath_test {

// Each join either writes the whole path with its NUL and returns 1, or returns 0 and leaves an
// empty string. So size 9, one byte short of the 10 needed, must also clear the "junk" already in
// buf, and a caller never sees a cut path.
TEST(Paths, MkpathFitsExactlyOrLeavesAnEmptyResult) {
  char buf[32];
  // "/k" + "/" + "config" + NUL needs 10 bytes.
  EXPECT_EQ(mspath_mkpath(buf, 10, "/k", "config"), 1);
  EXPECT_STREQ(buf, "/k/config");
  strcpy(buf, "junk");
  EXPECT_EQ(mspath_mkpath(buf, 9, "/k", "config"), 0);
  EXPECT_STREQ(buf, "");
  // An empty directory still gets the separator, giving "/x", while a null directory is refused
  // with 0 and an empty result.
  EXPECT_EQ(mspath_mkpath(buf, sizeof buf, "", "x"), 1);
  EXPECT_STREQ(buf, "/x");
  EXPECT_EQ(mspath_mkpath(buf, sizeof buf, nullptr, "x"), 0);
  EXPECT_STREQ(buf, "");
  // With size 0 there is no room even for the NUL, so the call can only report 0.
  EXPECT_EQ(mspath_mkpath(buf, 0, "a", "b"), 0);
}

// Directory and result are the same buffer here, so the expected "/opt/kvn/nls" shows the
// directory text is read correctly even though the output goes over it.
TEST(Paths, MkpathMayWriteOverItsDirectory) {
  char buf[32] = "/opt/kvn";
  EXPECT_EQ(mspath_mkpath(buf, sizeof buf, buf, "nls"), 1);
  EXPECT_STREQ(buf, "/opt/kvn/nls");
}

// The part list ends at the first null pointer. An empty part still adds its separator ("a//b").
// Size 26 holds the 25 characters plus NUL exactly, while 25 fails and clears the buffer. Three
// null parts give success with an empty string, which needs only the one NUL byte.
TEST(Paths, MkpathMultiJoinsEveryPart) {
  struct Case {
    const char* a;
    const char* b;
    const char* c;
    int32_t size;
    int32_t ok;
    const char* out;
  } cases[] = {
      {"a", "", "b", 32, 1, "a//b"},
      {"/root", "config", "initfile.txt", 32, 1, "/root/config/initfile.txt"},
      {"/root", "config", "initfile.txt", 26, 1, "/root/config/initfile.txt"},
      {"/root", "config", "initfile.txt", 25, 0, ""},
      {"only", nullptr, nullptr, 5, 1, "only"},
      {nullptr, nullptr, nullptr, 1, 1, ""},
  };
  for (const Case& c : cases) {
    char buf[64];
    strcpy(buf, "junk");
    EXPECT_EQ(mspath_mkpath_multi(buf, c.size, c.a, c.b, c.c, nullptr), c.ok) << c.size;
    EXPECT_STREQ(buf, c.out);
  }
}

// Both '/' and '\\' end a component, and so does ':' ("C:" gives ""). A trailing separator leaves
// an empty tail, and a null path returns null rather than a string.
TEST(Paths, TailnameAfterTheLastSeparator) {
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"/usr/lib/kvn/prog", "prog"},         {"prog", "prog"}, {"dir/", ""}, {"C:", ""},
      {"C:\\dir/sub\\prog.exe", "prog.exe"}, {"", ""},
  };
  for (const Case& c : cases) EXPECT_STREQ(mspath_tailname(c.in), c.out) << c.in;
  EXPECT_EQ(mspath_tailname(nullptr), nullptr);
}

}  // namespace mspath_test
