// Program services: the standard-stream options of a command line, the program name and
// the user's name.
#include <gtest/gtest.h>
#include <pwd.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kvn/msbasic_sys.h"
#include "kvn/msgust.h"
#include "kvn/mssio.h"
#include "rt_fixture.h"

namespace msgust_test {

// A mutable argument vector for the calls that rewrite it.
struct Argv {
  // Copies the strings into store and points ptrs at those copies, so the call under test can drop
  // or reorder entries without touching the caller's vector. ptrs gets a trailing null like a real
  // argv, and argc counts only the strings. store must not grow after this point, because ptrs
  // points into its elements. An Argv must not be copied either, because the copy's argv would
  // still point at the original's ptrs.
  explicit Argv(std::vector<std::string> a) : store(std::move(a)) {
    for (auto& s : store) ptrs.push_back(s.data());
    ptrs.push_back(nullptr);
    argc = static_cast<int32_t>(store.size());
    argv = ptrs.data();
  }
  // Reads back the first argc entries through the argv that the call may have rewritten. It also
  // checks that the vector is still null-terminated right after them.
  std::vector<std::string> left() const {
    std::vector<std::string> v;
    for (int32_t i = 0; i < argc; i++) v.push_back(argv[i]);
    EXPECT_EQ(argv[argc], nullptr);
    return v;
  }
  std::vector<std::string> store;
  std::vector<char*> ptrs;
  int32_t argc;
  char** argv;
};

using Args = std::vector<std::string>;

// The scan starts after argv[0]. Option names match in any letter case. Signed words that are not
// recognised (-x, +MSPROGNAME) are kept and skipped. The first word without a sign ends the scan,
// so later options stay. A -MSPROGNAME value replaces argv[0]. For example,
// {"prog","-y","-MsProgName","p2","z",...} gives {"p2","-y","z",...}. rc is 1 by default. It is 0
// when an option is the last word and so has no value; the option is still removed.
TEST(StdioOptions, OptionsAndTheirValuesAreTakenOut) {
  struct Case {
    Args in, out;
    int32_t rc = 1;
  } cases[] = {
      {{"prog", "-x", "file"}, {"prog", "-x", "file"}},
      {{"prog", "-MSPROGNAME", "other", "-x"}, {"other", "-x"}},
      {{"prog", "-msprogname", "lower"}, {"lower"}},
      {{"prog", "-y", "-MsProgName", "p2", "z", "-MSPROGNAME", "late"}, {"p2", "-y", "z", "-MSPROGNAME", "late"}},
      {{"prog", "+MSPROGNAME", "x"}, {"prog", "+MSPROGNAME", "x"}},  // only the listed signs
      // given last: removed alone, and an error (the stream it named would stay unchanged)
      {{"prog", "-MSPROGNAME"}, {"prog"}, 0},
      {{"prog", "-x", "-MSSTDOUT"}, {"prog", "-x"}, 0},
      {{"prog", "file", "-MSPROGNAME", "x"}, {"prog", "file", "-MSPROGNAME", "x"}},  // the scan stops at file
      {{"prog"}, {"prog"}},
  };
  // Each case builds a fresh Argv because the call rewrites argc and argv in place. The last input
  // word is streamed so a failure names its case.
  for (const Case& c : cases) {
    Argv a(c.in);
    EXPECT_EQ(msgust_stdio(&a.argc, &a.argv), c.rc) << c.in.back();
    EXPECT_EQ(a.left(), c.out);
  }
}

// Each test gets its own started runtime and a temporary directory for the files it names. SetUp
// stops the test when the runtime did not start.
class StdioFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rt_.ok()) << rt_.failure(); }
  std::string path(const char* name) const { return rt_.dir().tmp() + "/" + name; }
  rttest::Started rt_;
};

// -MSSTDOUT and +MSSTDERR name the same path and end up as one stream object. One flush therefore
// writes both lines in the order they were printed. The old content is gone, which shows the file
// was truncated by the output option and not opened again for appending.
TEST_F(StdioFiles, OutputAndErrorShareOneFileTruncatedOnce) {
  std::string out = path("out.txt");
  kvntest::write_file(out, "old content\n");
  mssio_stream* old_out = mssio_get_stdout();
  Argv a({"prog", "-MSSTDOUT", out, "+MSSTDERR", out, "-x", "file"});
  ASSERT_EQ(msgust_stdio(&a.argc, &a.argv), 1);
  EXPECT_EQ(a.left(), (Args{"prog", "-x", "file"}));
  EXPECT_NE(mssio_get_stdout(), old_out);
  EXPECT_EQ(mssio_get_stdout(), mssio_get_stderr());
  mssio_printf("to out\n");
  mssio_eprintf("to err\n");
  mssio_flush(mssio_get_stdout());
  EXPECT_EQ(kvntest::read_file(out), "to out\nto err\n");
}

// A '+' before MSSTDERR keeps the existing content and appends to it. -MSSTDIN opens the file for
// reading, and its path is what mssio_get_stdin_name reports afterwards.
TEST_F(StdioFiles, InputFromAFileAndErrorAppended) {
  std::string in = path("in.txt"), err = path("err.txt");
  kvntest::write_file(in, "line one\n");
  kvntest::write_file(err, "kept\n");
  Argv a({"prog", "-MSSTDIN", in, "+MSSTDERR", err});
  ASSERT_EQ(msgust_stdio(&a.argc, &a.argv), 1);
  EXPECT_EQ(a.left(), (Args{"prog"}));
  char buf[64];
  EXPECT_GT(mssio_readline(mssio_get_stdin(), buf, sizeof buf), 0);
  EXPECT_STREQ(buf, "line one\n");
  mssio_eprintf("more\n");
  mssio_flush(mssio_get_stderr());
  EXPECT_EQ(kvntest::read_file(err), "kept\nmore\n");
  EXPECT_STREQ(mssio_get_stdin_name(), in.c_str());
}

// When a file cannot be opened, the call returns 0 but has still removed every option from the
// vector.
TEST_F(StdioFiles, FileThatCannotBeOpenedFailsAfterTheEarlierOnes) {
  std::string out = path("o2.txt");
  Argv a({"prog", "-MSSTDOUT", out, "-MSSTDIN", "/no/such/input"});
  mssio_stream* old_in = mssio_get_stdin();
  EXPECT_EQ(msgust_stdio(&a.argc, &a.argv), 0);
  EXPECT_EQ(a.left(), (Args{"prog"}));
  EXPECT_EQ(mssio_get_stdin(), old_in);  // input comes first and failed: nothing replaced
  // The second run fails on the error file. The stream already replaced for output keeps its new
  // file, as the name check below shows.
  Argv b({"prog", "-MSSTDOUT", out, "-MSSTDERR", "/no/such/dir/err"});
  EXPECT_EQ(msgust_stdio(&b.argc, &b.argv), 0);
  EXPECT_STREQ(mssio_get_stdout_name(), out.c_str());  // replaced before the failure, and kept
}

// The char16_t entry point takes the same options. The path is widened byte by byte, which gives
// the right text only while the temporary path is plain ASCII. The non-ASCII program name replaces
// argv[0], and the output name is reported back as the narrow path.
TEST_F(StdioFiles, WideVectorsWork) {
  std::string out = path("wide.txt");
  std::u16string prog = u"prog", opt = u"-MsStdOut", name(out.begin(), out.end()), pn = u"-MSPROGNAME",
                 other = u"\u00e9t\u00e9", rest = u"rest";
  std::vector<char16_t*> v = {prog.data(), pn.data(), other.data(), opt.data(), name.data(), rest.data(), nullptr};
  // The count of entries before the trailing null in v.
  int32_t argc = 6;
  char16_t** argv = v.data();
  ASSERT_EQ(msgust_stdio_wchar(&argc, &argv), 1);
  ASSERT_EQ(argc, 2);
  EXPECT_EQ(std::u16string(argv[0]), other);
  EXPECT_EQ(std::u16string(argv[1]), rest);
  EXPECT_EQ(argv[2], nullptr);
  EXPECT_STREQ(mssio_get_stdout_name(), out.c_str());
}

// A freshly started runtime has no program name. Setting one keeps a copy of the text, and setting
// null clears it again; both calls return 1.
TEST_F(StdioFiles, ProgramNameIsKeptPerTask) {
  EXPECT_EQ(msbasic_get_progname(), nullptr);
  std::string name = "/usr/bin/kvnabout";
  EXPECT_EQ(msbasic_set_progname(name.c_str()), 1);
  name[1] = 'X';  // a copy is kept
  EXPECT_STREQ(msbasic_get_progname(), "/usr/bin/kvnabout");
  EXPECT_EQ(msbasic_set_progname(nullptr), 1);
  EXPECT_EQ(msbasic_get_progname(), nullptr);
}

// The expected name comes from the password entry of the effective user, or is "Unknown" when
// there is none. A 2-byte buffer holds the first character and the NUL. A size of 1 or a null
// buffer gives null.
TEST(UserName, NameOrUnknownWithinTheBuffer) {
  struct passwd* pw = getpwuid(geteuid());
  std::string want = pw ? pw->pw_name : "Unknown";
  char buf[256];
  EXPECT_EQ(msgust_user_name_get(buf, sizeof buf), buf);
  EXPECT_EQ(want, buf);
  char two[2];
  EXPECT_EQ(msgust_user_name_get(two, 2), two);
  EXPECT_EQ(std::string(two), want.substr(0, 1));
  EXPECT_EQ(msgust_user_name_get(buf, 1), nullptr);
  EXPECT_EQ(msgust_user_name_get(nullptr, 10), nullptr);
}

}  // namespace msgust_test
