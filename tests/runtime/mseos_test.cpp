// OS calls with numbered errors: each failure leaves the OS cause (16151) under the call's
// own message; readfile replaces the stack; kill always fails; successes push nothing.
#include "kvn/mseos.h"

#include <errno.h>
#include <gtest/gtest.h>

#include <functional>
#include <string>

#include "kvn/mserror.h"
#include "kvn/msos.h"
#include "rt_fixture.h"

namespace mseos_test {

// Fixture: each test gets a started runtime, failing set-up when it did not start, and a fresh
// temporary directory that TearDown removes with everything in it.
class Reporting : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rt_.ok()) << rt_.failure();
    dir_ = kvntest::make_temp_dir("mseos");
  }
  void TearDown() override { kvntest::remove_tree(dir_); }
  std::string path(const char* name) const { return dir_ + "/" + name; }
  rttest::Started rt_;
  std::string dir_;
};

std::string str_arg(int32_t i) {
  int64_t v = 0;
  if (mserror_geterr_arg(&v, i) != 1) return "<none>";
  return reinterpret_cast<const char*>(v);
}

// Reads argument i of the top frame as an integer; the return of mserror_geterr_arg is ignored, so
// the result stays -1 unless the call writes it.
int64_t int_arg(int32_t i) {
  int64_t v = -1;
  mserror_geterr_arg(&v, i);
  return v;
}

// Every case starts from a stack holding one unrelated frame (16001) and checks the two frames the
// failing call leaves. Its own message is on top with its path arguments, and below it is 16151
// carrying the errno. Since 16001 is gone afterwards, the OS cause must reset the stack before it
// is pushed.
TEST_F(Reporting, FailuresPushTheOsCauseThenTheirMessage) {
  // file and other exist and missing does not. So mkdir on file, rename onto other and create-new
  // on file hit EEXIST; rmdir, unlink and open on missing hit ENOENT; create-always on the
  // directory itself hits EISDIR.
  std::string file = path("file"), missing = path("missing"), other = path("other");
  kvntest::write_file(file, "x");
  kvntest::write_file(other, "y");
  // Writes to /dev/full fail with ENOSPC, which gives the write case a certain failure; plain is a
  // read handle used only for the seek case.
  int64_t full = msos_createfile("/dev/full", MSOS_GENERIC_WRITE, MSOS_OPEN_EXISTING, 0, 0);
  int64_t plain = msos_createfile(file.c_str(), MSOS_GENERIC_READ, MSOS_OPEN_EXISTING, 0, 0);
  ASSERT_GE(full, 0);
  ASSERT_GE(plain, 0);
  // Null-terminated argument vector naming a program the spawn cases expect not to find, so each
  // spawn form fails with ENOENT.
  char* const argv[] = {const_cast<char*>("kvn-no-such-program"), nullptr};
  // n receives the count of the failing write; bigmem free is handed n's address, which no bigmem
  // alloc returned, and fails with EINVAL.
  uint32_t n;
  // what labels failures, fails runs the call and says whether it returned its failure value, id
  // is the expected top message and oserr the errno expected in the 16151 frame below it.
  struct Case {
    const char* what;
    std::function<bool()> fails;
    int32_t id;
    int32_t oserr;
    std::string arg0;  // "" when the message has no string argument
    std::string arg1;
  } cases[] = {
      {"mkdir", [&] { return mseos_mkdir(file.c_str()) == -1; }, 16489, EEXIST, file, ""},
      {"rmdir", [&] { return mseos_rmdir(missing.c_str()) == -1; }, 16490, ENOENT, missing, ""},
      {"unlink", [&] { return mseos_unlink(missing.c_str()) == -1; }, 16477, ENOENT, missing, ""},
      {"rename", [&] { return mseos_rename(file.c_str(), other.c_str()) == -1; }, 16475, EEXIST, file, other},
      {"create new", [&] { return mseos_createfile(file.c_str(), MSOS_GENERIC_WRITE, MSOS_CREATE_NEW, 0, 0) == -1; },
       16470, EEXIST, file, ""},
      {"create always",
       [&] { return mseos_createfile(dir_.c_str(), MSOS_GENERIC_WRITE, MSOS_CREATE_ALWAYS, 0, 0) == -1; }, 16470,
       EISDIR, dir_, ""},
      {"open", [&] { return mseos_createfile(missing.c_str(), MSOS_GENERIC_READ, MSOS_OPEN_EXISTING, 0, 0) == -1; },
       16473, ENOENT, missing, ""},
      {"write", [&] { return mseos_writefile(full, "abc", 3, &n) == 0; }, 16478, ENOSPC, "", ""},
      {"seek", [&] { return mseos_setfilepointer(plain, -1, 0) == -1; }, 16472, EINVAL, "", ""},
      {"end of file", [&] { return mseos_setendoffile(-1) == 0; }, 16536, EBADF, "", ""},
      {"close", [&] { return mseos_closehandle(-1) == 0; }, 16469, EBADF, "", ""},
      {"handle information", [&] { return mseos_set_handleinformation(-1, 1, 0) == 0; }, 16493, EBADF, "", ""},
      {"spawn", [&] { return mseos_spawnvp_wait(argv[0], argv) == -1; }, 16463, ENOENT, argv[0], ""},
      {"spawn nowait", [&] { return mseos_spawnvp_nowait(argv[0], argv) == -1; }, 16463, ENOENT, argv[0], ""},
      {"spawn io", [&] { return mseos_spawnvp_io(argv[0], argv, 1, nullptr) == -1; }, 16463, ENOENT, argv[0], ""},
      {"bigmem free", [&] { return mseos_bigmem_free(&n) == 0; }, 16511, EINVAL, "", ""},
      {"bigmem alloc", [&] { return mseos_bigmem_alloc(0) == nullptr; }, 16500, EINVAL, "", ""},
  };
  for (const Case& c : cases) {
    mserror_reset();
    mserror_seterr(16001, 0);  // an earlier frame: the OS cause resets the stack first
    // ASSERT stops at the first case that unexpectedly succeeds, because the pops that follow
    // would then read the wrong frames.
    ASSERT_TRUE(c.fails()) << c.what;
    EXPECT_EQ(mserror_geterr_id(), c.id) << c.what;
    if (!c.arg0.empty()) EXPECT_EQ(str_arg(0), c.arg0) << c.what;
    if (!c.arg1.empty()) EXPECT_EQ(str_arg(1), c.arg1) << c.what;
    // Popping the message frame exposes the OS cause beneath it.
    mserror_pop();
    EXPECT_EQ(mserror_geterr_id(), 16151) << c.what;
    EXPECT_EQ(int_arg(0), c.oserr) << c.what;
    mserror_pop();
    EXPECT_EQ(mserror_geterr_id(), 0) << c.what << ": the OS cause is the bottom frame";
  }
  msos_closehandle(full);
  msos_closehandle(plain);
}

// Renders the whole stack as text: the message names the program, and the ENOENT text from the C
// library appears through the OS-cause frame.
TEST_F(Reporting, MissingProgramReadsAsAWholeMessage) {
  mserror_reset();
  char* const argv[] = {const_cast<char*>("kvn-no-such-program"), nullptr};
  EXPECT_EQ(mseos_spawnvp_ex(argv[0], argv, 1, nullptr, 0, 1), -1);
  std::string text = rttest::stack_text();
  EXPECT_NE(text.find("cannot execv program 'kvn-no-such-program'"), std::string::npos) << text;
  EXPECT_NE(text.find("No such file or directory"), std::string::npos) << text;
}

// Bad standard-handle arguments (kind 7, descriptor -3) leave only the 16151 frame with no message
// above it; getstdhandle reports failure with -1 but setstdhandle with 0.
TEST_F(Reporting, StandardHandleFailuresPushOnlyTheOsCause) {
  mserror_reset();
  EXPECT_EQ(mseos_getstdhandle(7), -1);
  EXPECT_EQ(mserror_geterr_id(), 16151);
  mserror_reset();
  EXPECT_EQ(mseos_setstdhandle(MSOS_STD_OUTPUT_HANDLE, -3), 0);
  EXPECT_EQ(mserror_geterr_id(), 16151);
  EXPECT_EQ(int_arg(0), EBADF);
}

// readfile resets the stack and leaves the single frame 16516 with no OS cause beneath it; the
// count preset to 7 is set to 0 on failure.
TEST_F(Reporting, ReadFailureReplacesTheStackWithOneMessage) {
  mserror_reset();
  mserror_seterr(16001, 0);
  char buf[4];
  uint32_t n = 7;
  EXPECT_EQ(mseos_readfile(-1, buf, sizeof buf, &n), 0);
  EXPECT_EQ(n, 0u);
  EXPECT_EQ(mserror_geterr_id(), 16516);
  mserror_pop();
  EXPECT_EQ(mserror_geterr_id(), 0);
}

// The 16468 frame holds the signal as argument 0 and the pid as argument 1; popping it empties the
// stack, so kill also dropped the 16001 pushed before it.
TEST_F(Reporting, KillAlwaysFailsAndSendsNothing) {
  mserror_reset();
  mserror_seterr(16001, 0);
  EXPECT_EQ(mseos_kill(msos_getpid(), 15), -1);  // the test lives on: nothing was sent
  EXPECT_EQ(mserror_geterr_id(), 16468);
  EXPECT_EQ(int_arg(0), 15);
  EXPECT_EQ(int_arg(1), msos_getpid());
  mserror_pop();
  EXPECT_EQ(mserror_geterr_id(), 0);
}

// Each call below succeeds, and the 16001 frame set first is still on top at the end, so no
// success pushed a frame or reset the stack.
TEST_F(Reporting, SuccessesLeaveTheStackAlone) {
  mserror_reset();
  mserror_seterr(16001, 0);
  std::string d = path("d"), f = path("f");
  EXPECT_EQ(mseos_mkdir(d.c_str()), 0);
  EXPECT_EQ(mseos_rmdir(d.c_str()), 0);
  // CREATE_NEW needs f not to exist; mode 0600 lets the creator read and write it.
  int64_t h = mseos_createfile(f.c_str(), MSOS_GENERIC_READ | MSOS_GENERIC_WRITE, MSOS_CREATE_NEW, 0, 0600);
  ASSERT_GE(h, 0);
  uint32_t n;
  EXPECT_EQ(mseos_writefile(h, "abc", 3, &n), 1);
  // On success, setfilepointer, setendoffile, set_handleinformation and closehandle return 1,
  // while mkdir, rmdir and unlink return 0.
  EXPECT_EQ(mseos_setfilepointer(h, 1, 0), 1);
  EXPECT_EQ(mseos_setendoffile(h), 1);
  EXPECT_EQ(mseos_set_handleinformation(h, 1, 1), 1);
  EXPECT_EQ(mseos_closehandle(h), 1);
  EXPECT_EQ(mseos_unlink(f.c_str()), 0);
  void* big = mseos_bigmem_alloc(100000);
  ASSERT_NE(big, nullptr);
  // Big blocks come back aligned to 4096 bytes; writing the last of the 100000 requested bytes
  // checks that the whole size is usable.
  EXPECT_EQ(reinterpret_cast<uintptr_t>(big) % 4096, 0u);
  static_cast<char*>(big)[99999] = 1;
  EXPECT_EQ(mseos_bigmem_free(big), 1);
  void* p = mseos_malloc(10);
  ASSERT_NE(p, nullptr);
  // The grown block is then released through msos_free.
  p = mseos_realloc(p, 100);
  ASSERT_NE(p, nullptr);
  msos_free(p);
  EXPECT_EQ(mserror_geterr_id(), 16001);
}

}  // namespace mseos_test
