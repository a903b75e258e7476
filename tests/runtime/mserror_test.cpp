// The error stack: frames, arguments, resets and floors, save/restore and the pool.
#include <errno.h>
#include <gtest/gtest.h>

#include <string>
#include <vector>

#include "kvn/mserror.h"
#include "kvn/msos.h"
#include "kvn/mssp.h"
#include "rt_fixture.h"

namespace mserror_test {

// Fixture that only needs a started runtime; tests that depend on the stack's starting depth call
// mserror_reset themselves.
class ErrorStack : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rt_.ok()) << rt_.failure(); }
  rttest::Started rt_;
};

// Integer argument i of the top frame; it also expects the read to report 1, so a missing argument
// fails the test instead of quietly giving -1.
int64_t arg(int32_t i) {
  int64_t v = -1;
  EXPECT_EQ(mserror_geterr_arg(&v, i), 1);
  return v;
}

// Asking for 12 arguments gives a frame of 9, all zero. setarg takes the value first and the index
// second, writes index 8 and ignores 9, and geterr_arg refuses index 9. A negative count pushes no
// frame, so 16001 stays on top.
TEST_F(ErrorStack, FrameArgumentsAreCappedAtNineAndNegativeCountPushesNothing) {
  mserror_reset();
  mserror_seterr(16001, 12);
  mserror_frame f;
  ASSERT_EQ(mserror_top_frame(&f), 1);
  EXPECT_EQ(f.nargs, 9);
  for (int i = 0; i < 9; i++) EXPECT_EQ(f.args[i], 0) << "unset argument " << i;
  mserror_setarg(5, 8);
  mserror_setarg(6, 9);  // out of range: ignored
  EXPECT_EQ(arg(8), 5);
  int64_t v;
  EXPECT_EQ(mserror_geterr_arg(&v, 9), 0);
  mserror_seterr(16002, -1);
  EXPECT_EQ(mserror_geterr_id(), 16001);
}

// Strings are copied on push, so changing s later leaves the stored text intact. The 3000-byte
// argument makes the pool grow, and after the pop the first frame's pointer still reads its text,
// so growth must keep earlier strings valid.
TEST_F(ErrorStack, StringArgumentsAreCopiedIntoThePool) {
  mserror_reset();
  std::string s = "path/with/a/long/name";
  mserror_seterr_2arg_str(16475, s.c_str(), "b");
  s[0] = 'X';
  EXPECT_STREQ(reinterpret_cast<const char*>(arg(0)), "path/with/a/long/name");
  EXPECT_STREQ(reinterpret_cast<const char*>(arg(1)), "b");
  // Many strings grow the pool past its first KiB without losing earlier ones.
  std::string big(3000, 'q');
  mserror_seterr_1arg_str(16473, big.c_str());
  EXPECT_EQ(std::string(reinterpret_cast<const char*>(arg(0))), big);
  mserror_pop();
  EXPECT_STREQ(reinterpret_cast<const char*>(arg(0)), "path/with/a/long/name");
}

// Popping the only frame brings both depths from mserror_stack_save back to 0 and the stack
// pointer to null.
TEST_F(ErrorStack, PopOfLastFrameEmptiesThePool) {
  mserror_reset();
  mserror_seterr_1arg_str(16473, "x");
  EXPECT_NE(mserror_geterr_argbuf(), nullptr);
  int32_t top, pool;
  mserror_stack_save(&top, &pool);
  EXPECT_GT(pool, 0);
  mserror_pop();
  mserror_stack_save(&top, &pool);
  EXPECT_EQ(top, 0);
  EXPECT_EQ(pool, 0);
  EXPECT_EQ(mserror_geterr_id(), 0);
  EXPECT_EQ(mserror_geterr_stack(), nullptr);
}

// seterr_os resets first and drops 16001, so the text holds just the message and its OS cause, top
// frame first, one per line.
TEST_F(ErrorStack, OsErrorResetsAndHoldsNumberAndText) {
  mserror_seterr(16001, 0);
  mserror_seterr_os(2);
  mserror_seterr_1arg_str(16473, "/no/such");
  EXPECT_EQ(rttest::stack_text(), "cannot open file '/no/such'\nO/S error 2: No such file or directory");
}

TEST_F(ErrorStack, OsErrorTextComesFromTheOsLayer) {
  // A number the OS has no text for gets the empty text, not the C library's made-up one.
  mserror_seterr_os(99999);
  // The empty text still follows the "O/S error N: " prefix.
  EXPECT_EQ(rttest::stack_text(), "O/S error 99999: ");
  char text[256], os[256];
  mserror_os_text(EACCES, text, sizeof text);
  EXPECT_STREQ(text, msos_geterrormsg(EACCES, os, sizeof os));
  // A buffer of 3 holds two characters and the terminator, so the text is cut to "No".
  mserror_os_text(ENOENT, text, 3);
  EXPECT_STREQ(text, "No");
}

// cleanup_save raises a floor above the current frames and returns the old floor. Frames below it
// are hidden from geterr_id and spared by reset. Restoring the old floor drops the frames pushed
// above it, here 16004, and shows 16002 again.
TEST_F(ErrorStack, CleanupBracketHidesAndDropsInnerFrames) {
  mserror_reset();
  mserror_seterr(16001, 0);
  mserror_seterr(16002, 0);
  int32_t old = mserror_cleanup_save();
  EXPECT_EQ(mserror_geterr_id(), 0);  // below the floor: invisible
  mserror_seterr(16003, 0);
  mserror_reset();  // keeps what lies below the floor
  mserror_seterr(16004, 0);
  EXPECT_EQ(mserror_geterr_id(), 16004);
  mserror_cleanup_restore(old);
  EXPECT_EQ(mserror_geterr_id(), 16002);
  mserror_pop();
  EXPECT_EQ(mserror_geterr_id(), 16001);
}

// stack_save records the frame depth and pool use; restoring after two pops brings both frames
// back, string argument included, so pops must leave the pool bytes in place.
TEST_F(ErrorStack, SaveRestorePutsBackPoppedFrames) {
  mserror_reset();
  mserror_seterr_1arg_str(16473, "a");
  mserror_seterr_1arg(16004, -3);
  int32_t top, pool;
  mserror_stack_save(&top, &pool);
  mserror_pop();
  mserror_pop();
  mserror_stack_restore(top, pool);
  EXPECT_EQ(mserror_geterr_id(), 16004);
  EXPECT_EQ(arg(0), -3);
  mserror_pop();
  EXPECT_STREQ(reinterpret_cast<const char*>(arg(0)), "a");
}

// The reset form drops the earlier 16001. string_bits marks string arguments, one bit each: four
// strings give 0xF and two integers give 0. get_var_slot gives a slot for index 1 and null for 2.
TEST_F(ErrorStack, ShorthandsPushInOrderAndResetFormsReset) {
  mserror_seterr(16001, 0);
  mserror_reset_seterr_4arg_str(16001, "a", "b", "c", "d");
  mserror_frame f;
  ASSERT_EQ(mserror_top_frame(&f), 1);
  EXPECT_EQ(f.nargs, 4);
  EXPECT_EQ(f.string_bits, 0xFu);
  EXPECT_STREQ(reinterpret_cast<const char*>(f.args[3]), "d");
  mserror_pop();
  EXPECT_EQ(mserror_geterr_id(), 0);
  mserror_seterr_2arg(16002, 1, 2);
  ASSERT_EQ(mserror_top_frame(&f), 1);
  EXPECT_EQ(f.string_bits, 0u);
  EXPECT_EQ(f.args[1], 2);
  void** slot = mserror_get_var_slot(1);
  ASSERT_NE(slot, nullptr);
  EXPECT_EQ(mserror_get_var_slot(2), nullptr);
}

// No runtime was started on this thread, so setters do nothing and readers report no frame and no
// argument.
TEST(ErrorStackWithoutRuntime, DoesNothingWhenTheThreadHasNoStack) {
  mserror_seterr(16001, 1);
  mserror_setarg(1, 0);
  EXPECT_EQ(mserror_geterr_id(), 0);
  int64_t v;
  EXPECT_EQ(mserror_geterr_arg(&v, 0), 0);
}

}  // namespace mserror_test

namespace mserror_test {

// At the space limit the stack still grows: a failed allocation reports itself on the
// stack, and that report must never need the limit's permission to be written.
TEST(ErrorStackAtLimit, GrowsPastTheSpaceLimitInsteadOfRecursing) {
  // Runs in a child because it sets MSSPACELIMIT before start-up and exhausts the space. 64 KiB
  // blocks are taken until mssp_get returns null, which must leave 16007 on top. Return codes 1 to
  // 3 name the failed step.
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    setenv("MSSPACELIMIT", "0", 1);
    rttest::Started rt{rttest::UseEnvironment{}};
    if (!rt.ok()) return 1;
    std::vector<void*> held;
    while (void* p = mssp_get(64 * 1024)) held.push_back(p);
    if (mserror_geterr_id() != 16007) return 2;
    // Two hundred 300-byte strings grow the pool by about 60000 bytes after mssp_get has already
    // refused, and every push must still land.
    for (int i = 0; i < 200; i++) mserror_seterr_1arg_str(16473, std::string(300, 'x').c_str());
    if (mserror_geterr_id() != 16473) return 3;
    for (void* p : held) mssp_free(p);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

}  // namespace mserror_test
