// The tool start cascade: the options table of a task, a failed start without an options
// file, the per-level behaviour of msbin_start, and the command-line option helpers.
#include <gtest/gtest.h>

#include <string>

#include "kvn/msbasic.h"
#include "kvn/msbasic_sys.h"
#include "kvn/msbin.h"
#include "kvn/msvars.h"
#include "kvn/mstask.h"
#include "ts_fixture.h"

namespace msbin_start_test {

TEST(ToolStart, ReadsTheOptionsTableOfTheTask) {
  tstest::Started s;
  ASSERT_TRUE(s.ok()) << s.failure();
  // A key with an empty value and a key with no value both read as "". A missing key gives
  // nullptr, so callers must test for null before using the text.
  ASSERT_NE(msbin_optfile_getvar("MSSYS_CCOMPILER"), nullptr);
  EXPECT_STREQ(msbin_optfile_getvar("MSSYS_CCOMPILER"), "gcc");
  EXPECT_STREQ(msbin_optfile_getvar("MSSYS_EMPTY"), "");
  EXPECT_STREQ(msbin_optfile_getvar("MSSYS_NOVALUE"), "");
  EXPECT_EQ(msbin_optfile_getvar("MSSYS_ABSENT"), nullptr);
  // Once the task has started, word 0 holds its block.
  ASSERT_NE(s.ws()[0], nullptr);
}

TEST(ToolStart, MissingOptionsFileFailsWithTwoFramesOf10601) {
  kvntest::ChildResult r = kvntest::run_in_child([] {
    // The install directory has no config/options file, so the start must fail.
    kvntest::InstallDir dir;  // no config/options
    tstest::ToolTask task;
    if (task.start()) return 10;
    std::vector<int32_t> ids = tstest::stack_ids();
    // At least three frames are required, with 10601 on the top two.
    if (ids.size() < 3 || ids[0] != 10601 || ids[1] != 10601) return 11;
    // The open failure of the file stands under them.
    return task.failure().find("options") != std::string::npos ? 0 : 12;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

TEST(ToolStart, ThreadLevelTouchesNeitherBlockNorFile) {
  tstest::Started s;
  ASSERT_TRUE(s.ok()) << s.failure();
  void* block = s.ws()[0];
  // The options file is removed before level 3 runs. The call still succeeds, keeps the same block
  // and still answers gcc, so this level neither reads the file nor reallocates.
  kvntest::remove_tree(s.dir().config() + "/options");
  EXPECT_EQ(msbin_start(3), 1);
  EXPECT_EQ(s.ws()[0], block);
  EXPECT_STREQ(msbin_optfile_getvar("MSSYS_CCOMPILER"), "gcc");
}

TEST(ToolStart, TaskLevelAgainKeepsTheBlockAndRereadsTheFile) {
  tstest::Started s;
  ASSERT_TRUE(s.ok()) << s.failure();
  void* block = s.ws()[0];
  // Level 2 rereads the file, so clang replaces gcc while the block stays the same.
  kvntest::write_file(s.dir().config() + "/options", "MSSYS_CCOMPILER=clang\n");
  EXPECT_EQ(msbin_start(2), 1);
  EXPECT_EQ(s.ws()[0], block);
  EXPECT_STREQ(msbin_optfile_getvar("MSSYS_CCOMPILER"), "clang");
}

TEST(ToolStart, FailedSwitchLeavesNoTable) {
  tstest::Started s;
  ASSERT_TRUE(s.ok()) << s.failure();
  // A failed switch leaves error 10601 and no table at all. Lookups then give nullptr instead of
  // the old gcc, and a later successful switch loads the new file.
  EXPECT_EQ(msbin_optfile_switch_file((s.dir().config() + "/absent").c_str()), 0);
  EXPECT_EQ(mserror_geterr_id(), 10601);
  EXPECT_EQ(msbin_optfile_getvar("MSSYS_CCOMPILER"), nullptr);
  kvntest::write_file(s.dir().config() + "/other", "MSSYS_CCOMPILER=cc\n");
  EXPECT_EQ(msbin_optfile_switch_file((s.dir().config() + "/other").c_str()), 1);
  EXPECT_STREQ(msbin_optfile_getvar("MSSYS_CCOMPILER"), "cc");
}

TEST(ToolStart, EffectiveOptionsFileNames) {
  tstest::Started s;
  ASSERT_TRUE(s.ok()) << s.failure();
  char out[1024];
  const std::string root = s.dir().path();
  struct Case {
    const char* target;
    std::string want;
  } cases[] = {{nullptr, root + "/config/options"},
               {"", root + "/config/options"},
               {"linux-arm", root + "/config/xcfg/linux-arm"}};
  for (const Case& c : cases) {
    // A null target and an empty target both give config/options. A named target gives
    // config/xcfg/<target>.
    EXPECT_EQ(msbin_get_effective_options_filename(c.target, out, sizeof out), 1);
    EXPECT_EQ(std::string(out), c.want);
  }
  // The buffer starts as "x" so the test can show it is overwritten. An 8-byte buffer is too small
  // for the path, so the call returns 0 and leaves an empty string rather than a cut-off path.
  char small[8] = "x";
  EXPECT_EQ(msbin_get_effective_options_filename(nullptr, small, sizeof small), 0);
  EXPECT_STREQ(small, "");
}

TEST(ToolStart, EndFreesTheBlockAndClearsTheWord) {
  kvntest::ChildResult r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    kvntest::write_file(dir.config() + "/options", "A=1\n");
    void** ws = nullptr;
    {
      tstest::ToolTask task;
      if (!task.start()) return 10;
      ws = task.ws();
      if (!ws[0]) return 11;
      // Ending with msbin_init_cascade must free the block and clear word 0, seen through the same
      // pointer.
      msbasic_end_main(msbin_init_cascade);
      if (ws[0]) return 12;
      // A second start in the same process must succeed after the end.
      if (!task.start()) return 13;
    }
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// {arguments, handled, result code, text on standard output, text on standard error}
struct HelpCase {
  std::vector<std::string> args;
  // This is the message printed as help. The rows show the raw text of 10603 and 10602, with the
  // %s left unfilled, on standard output.
  int32_t msgid;
  bool noarg;  // msbin_option_noarg instead of msbin_option_help
  int handled;
  int code;
  std::string out;
  std::string err_part;
};

TEST(ToolOptions, HelpAndNoArgumentTable) {
  const HelpCase cases[] = {
      {{"tool"}, 10603, false, 0, -1, "", ""},
      {{"tool", "-help"}, 10603, false, 1, 0, "wrong number of arguments\n", ""},
      {{"tool", "-help", "more", "args"}, 10603, false, 1, 0, "wrong number of arguments\n", ""},
      {{"tool", "-helpme"}, 10603, false, 0, -1, "", ""},
      {{"tool", "-HELP"}, 10603, false, 0, -1, "", ""},
      {{"tool", "-help"}, 10999, false, 1, 1, "", "tool"},
      {{"tool"}, 10603, true, 1, 1, "", "tool: wrong number of arguments"},
      {{"tool", "x"}, 10603, true, 0, -1, "", ""},
      {{"tool", "-help"}, 10602, true, 1, 0, "unknown option '%s'\n", ""},
  };
  for (const HelpCase& c : cases) {
    kvntest::ChildResult r = kvntest::run_in_child([&c] {
      tstest::Started s;
      if (!s.ok()) return 90;
      // The name is set so the standard-error rows can look for "tool".
      msbasic_set_progname("/usr/bin/tool");
      std::vector<char*> argv;
      for (const std::string& a : c.args) argv.push_back(const_cast<char*>(a.c_str()));
      argv.push_back(nullptr);
      int32_t code = -1;
      int32_t argc = static_cast<int32_t>(c.args.size());
      int handled = c.noarg ? msbin_option_noarg(argc, argv.data(), c.msgid, &code)
                            : msbin_option_help(argc, argv.data(), c.msgid, &code);
      // Both results are packed into one exit code. For example, handled 1 with code 0 gives 11,
      // and an untouched code of -1 contributes 0.
      return handled * 10 + (code + 1);
    });
    std::string what = c.args.size() > 1 ? c.args[1] : "(none)";
    EXPECT_EQ(r.exit_code, c.handled * 10 + c.code + 1) << what << " " << r.err;
    EXPECT_EQ(r.out, c.out) << what;
    // An empty err_part is always found, so rows with "" do not check standard error.
    EXPECT_NE(r.err.find(c.err_part), std::string::npos) << what << ": " << r.err;
  }
}

TEST(ToolOptions, InvalidOptionAndCountStandAlone) {
  tstest::Started s;
  ASSERT_TRUE(s.ok()) << s.failure();
  // Seeds a known frame, so the test can show that each helper replaces the stack rather than
  // adding to it.
  mserror_seterr(16473, 0);
  msbin_option_invoption("-bogus");
  EXPECT_EQ(tstest::stack_ids(), std::vector<int32_t>{10602});
  // The unknown option is quoted exactly as it was given.
  EXPECT_EQ(tstest::stack_text(), "unknown option '-bogus'");
  msbin_option_invnargs();
  EXPECT_EQ(tstest::stack_ids(), std::vector<int32_t>{10603});
}

}  // namespace msbin_start_test
