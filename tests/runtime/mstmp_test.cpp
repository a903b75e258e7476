// Temporary directory and temporary file names: the directory's settings, the names of a
// record's files, the 48-name limit of a search for a new name, and the removal of a
// record's files (only its own, never through a link) when the record goes.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "kvn/msbasic.h"
#include "kvn/msconn.h"
#include "kvn/mserror.h"
#include "kvn/mstmp.h"
#include "kvn/msnlsmsg.h"
#include "kvn/msvars.h"
#include "rt_fixture.h"

namespace mstmp_test {

bool exists(const std::string& p) {
  struct stat st;
  return lstat(p.c_str(), &st) == 0;
}

void touch(const std::string& p) {
  int fd = open(p.c_str(), O_CREAT | O_EXCL | O_WRONLY | O_CLOEXEC, 0600);
  ASSERT_GE(fd, 0) << p;
  close(fd);
}

std::string name_of(msconn_rec* rec, int32_t counter) {
  char buf[2048];
  EXPECT_EQ(mstmp_file(buf, sizeof buf, counter, rec), 1);
  return buf;
}

class TempFiles : public ::testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rt_.ok()) << rt_.failure(); }
  rttest::Started rt_;
};

TEST_F(TempFiles, DirectoryIsTheFixturesAndCopiesOnlyWhenItFits) {
  const std::string want = rt_.dir().tmp();
  int32_t need = static_cast<int32_t>(want.size()) + 1;
  EXPECT_EQ(msbasic_get_tmpdir_len(), need);
  char buf[1024];
  int32_t len = sizeof buf;
  EXPECT_EQ(msbasic_get_tmpdir(buf, &len), buf);
  EXPECT_EQ(len, need);
  EXPECT_EQ(want, buf);
  len = need - 1;
  strcpy(buf, "untouched");
  EXPECT_EQ(mstmp_get_tmpdir(buf, &len), nullptr);
  EXPECT_EQ(len, need);
  EXPECT_STREQ(buf, "untouched");
  // Longer than kept: refused rather than cut.
  EXPECT_EQ(msbasic_set_tmpdir(("/" + std::string(MSTMP_DIR_MAX, 'd')).c_str()), 0);
  EXPECT_EQ(msbasic_get_tmpdir_len(), need);
}

TEST_F(TempFiles, NamesCarryProcessPostfixRecordAndCounter) {
  msconn_rec* rec = msconn_alloc();
  ASSERT_NE(rec, nullptr);
  char prefix[128];
  ASSERT_EQ(mstmp_file(prefix, sizeof prefix, -1, rec), 1);
  EXPECT_EQ(rec->tmp->used, 0u);  // the prefix alone hands out no name
  char want[128];
  snprintf(want, sizeof want, "KVN_%d_", msbasic_get_init_pid());
  EXPECT_EQ(std::string(prefix).rfind(want, 0), 0u) << prefix;
  // The record's address: as it is on x86-64, in eight digits on x86.
  snprintf(want, sizeof want, sizeof(void*) == 8 ? "_%llx_" : "_%08llx_",
           static_cast<unsigned long long>(reinterpret_cast<uintptr_t>(rec)));
  EXPECT_NE(std::string(prefix).find(want), std::string::npos) << prefix;
  EXPECT_EQ(prefix[strlen(prefix) - 1], '_');

  std::string n5 = name_of(rec, 5);
  EXPECT_EQ(n5, rt_.dir().tmp() + "/" + prefix + "0005");
  EXPECT_EQ(rec->tmp->used, 1u);
  EXPECT_EQ(name_of(rec, 0x12345), rt_.dir().tmp() + "/" + prefix + "2345");  // the low 16 bits

  char small[16];
  EXPECT_EQ(mstmp_file(small, sizeof small, 5, rec), 0);
  EXPECT_STREQ(small, "");
  EXPECT_EQ(mstmp_file(small, sizeof small, 5, nullptr), 0);
  EXPECT_EQ(msconn_free(rec, 1), 1);
}

TEST_F(TempFiles, NewfileSkipsExistingNamesAndGivesUpAfter48) {
  msconn_rec* rec = msconn_alloc();
  ASSERT_NE(rec, nullptr);
  char buf[2048];
  ASSERT_EQ(mstmp_newfile(buf, sizeof buf, rec), 1);
  EXPECT_EQ(std::string(buf), name_of(rec, 16385));  // the counter starts at 16384
  // Every name the next call could try exists: 16386..16432, then 16384 and 16385.
  std::vector<std::string> made;
  for (int32_t c = 16384; c <= 16432; c++) {
    std::string p = name_of(rec, c);
    if (c == 16400) {
      ASSERT_EQ(symlink("/no/such/target", p.c_str()), 0);  // a dangling link counts as a file
    } else {
      touch(p);
    }
    made.push_back(p);
  }
  rec->tmp->counter = 16385;
  mserror_reset();
  EXPECT_EQ(mstmp_newfile(buf, sizeof buf, rec), 0);
  EXPECT_EQ(rttest::stack_text(), "no non-existing tmp files");
  EXPECT_EQ(rec->tmp->counter, 16385u);  // 48 names tried, back where it began
  // 16385 itself is never tried again by a call that starts there: free it, still no name.
  unlink(made[1].c_str());
  EXPECT_EQ(mstmp_newfile(buf, sizeof buf, rec), 0);
  // Free one name the call does try: it is found, wrapping around the cycle.
  unlink(made[0].c_str());
  ASSERT_EQ(mstmp_newfile(buf, sizeof buf, rec), 1);
  EXPECT_EQ(std::string(buf), made[0]);
  EXPECT_EQ(rec->tmp->counter, 16384u);
  // A counter outside the cycle starts the cycle again instead of running forever.
  rec->tmp->counter = 7;
  ASSERT_EQ(mstmp_newfile(buf, sizeof buf, rec), 1);
  EXPECT_EQ(std::string(buf), made[1]);
  EXPECT_EQ(msconn_free(rec, 1), 1);
  for (const std::string& p : made) EXPECT_FALSE(exists(p)) << p;  // all of them went with the record
}

TEST_F(TempFiles, ReleaseRemovesOnlyTheRecordsOwnEntries) {
  msconn_rec* rec = msconn_alloc();
  msconn_rec* other = msconn_alloc();
  ASSERT_NE(rec, nullptr);
  ASSERT_NE(other, nullptr);
  const std::string tmp = rt_.dir().tmp();
  std::string file = name_of(rec, 1), dir = name_of(rec, 2), link = name_of(rec, 3), foreign = name_of(rec, 4);
  std::string others = name_of(other, 1);
  touch(file);
  ASSERT_EQ(mkdir(dir.c_str(), 0700), 0);
  ASSERT_EQ(mkdir((dir + "/sub").c_str(), 0700), 0);
  touch(dir + "/sub/inner");
  // A link with the record's name to a directory outside: the link goes, not what it names.
  std::string outside = kvntest::make_temp_dir("outside");
  touch(outside + "/keep");
  ASSERT_EQ(symlink(outside.c_str(), link.c_str()), 0);
  touch(others);
  touch(tmp + "/unrelated");
  bool root = geteuid() == 0;
  if (root) {
    touch(foreign);
    ASSERT_EQ(lchown(foreign.c_str(), 65534, 65534), 0);  // someone else's file with the prefix
  }
  EXPECT_EQ(msconn_free(rec, 1), 1);
  EXPECT_FALSE(exists(file));
  EXPECT_FALSE(exists(dir));
  EXPECT_FALSE(exists(link));
  EXPECT_TRUE(exists(outside + "/keep"));
  EXPECT_TRUE(exists(others));
  EXPECT_TRUE(exists(tmp + "/unrelated"));
  if (root) EXPECT_TRUE(exists(foreign));
  EXPECT_EQ(msconn_free(other, 1), 1);
  EXPECT_FALSE(exists(others));
  kvntest::remove_tree(outside);
}

TEST_F(TempFiles, RecordThatHandedOutNoNameRemovesNothing) {
  msconn_rec* rec = msconn_alloc();
  char prefix[128];
  ASSERT_EQ(mstmp_file(prefix, sizeof prefix, -1, rec), 1);
  std::string path = rt_.dir().tmp() + "/" + prefix + "0001";
  touch(path);
  EXPECT_EQ(msconn_free(rec, 1), 1);
  EXPECT_TRUE(exists(path));
  unlink(path.c_str());
}

TEST(TempFilesProcess, EndOfTheRuntimeRemovesTheDefaultRecordsFiles) {
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir dir;
    std::string tmp = dir.tmp();
    if (msbasic_init_main(rttest::runtime_main) != 1) return 1;
    msconn_rec* rec = msconn_get_task();
    char a[2048], b[2048], prefix[128];
    if (!mstmp_newfile(a, sizeof a, rec)) return 2;
    int fd = open(a, O_CREAT | O_EXCL | O_WRONLY, 0600);
    close(fd);
    if (!mstmp_newfile(b, sizeof b, rec) || std::string(a) == b) return 3;
    fd = open(b, O_CREAT | O_EXCL | O_WRONLY, 0600);
    close(fd);
    mstmp_file(prefix, sizeof prefix, -1, rec);
    msbasic_end_main(rttest::runtime_main);
    return exists(a) || exists(b) ? 4 : 0;
  });
  EXPECT_EQ(r.exit_code, 0);
}

TEST(TempFilesProcess, DirectoryFallsBackThroughItsVariables) {
  struct Case {
    const char* what;
    const char* msvar;  // MSTMPDIR in the environment (nullptr: unset)
    bool initfile;      // the fixture's init file names MSTMPDIR
    const char* fallback;
    const char* want;  // "<tmp>" for the fixture's directory
  } cases[] = {
      {"init file", nullptr, true, nullptr, "<tmp>"},
      {"environment over the init file", "/", true, nullptr, "/"},
      {"empty MSTMPDIR hides the init file's", "", true, "TMPDIR", "<tmp>/x"},
      {"TMPDIR", nullptr, false, "TMPDIR", "<tmp>"},
      {"TEMP", nullptr, false, "TEMP", "<tmp>"},
      {"TMP", nullptr, false, "TMP", "<tmp>"},
      {"nothing set", nullptr, false, nullptr, "."},
  };
  for (const Case& c : cases) {
    auto r = kvntest::run_in_child([&c] {
      kvntest::InstallDir dir;
      if (!c.initfile) kvntest::write_file(dir.config() + "/initfile.txt", "MSNLSFILE=" + dir.nls() + "\n");
      if (c.msvar) setenv("MSTMPDIR", c.msvar, 1);
      mkdir((dir.tmp() + "/x").c_str(), 0700);
      if (c.fallback) setenv(c.fallback, (dir.tmp() + (c.msvar ? "/x" : "")).c_str(), 1);
      if (msbasic_init_main(rttest::runtime_main) != 1) return 1;
      char buf[1024];
      int32_t len = sizeof buf;
      std::string got = msbasic_get_tmpdir(buf, &len) ? buf : "(none)";
      msbasic_end_main(rttest::runtime_main);
      std::string want = c.want;
      if (want.rfind("<tmp>", 0) == 0) want = dir.tmp() + want.substr(5);
      printf("%s", got.c_str());
      // Forgotten at the end of the runtime.
      if (msbasic_get_tmpdir_len() != -1) return 3;
      return got == want ? 0 : 2;
    });
    EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.out;
  }
}

TEST(TempFilesProcess, NothingIsKeptBeforeTheStart) {
  auto r = kvntest::run_in_child([] {
    if (msbasic_set_tmpdir("/tmp") != 0) return 1;  // no mutex before the start
    int32_t len = 100;
    char buf[100];
    if (msbasic_get_tmpdir(buf, &len) != nullptr || len != -1) return 2;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0);
}

}  // namespace mstmp_test

namespace mstmp_test {

// A start whose temporary directory cannot be used says why: not there, closed to this
// user (named, as a directory stored by another user with its own rights can be), or not
// a directory.
TEST(TempFilesProcess, StartTellsWhyTheDirectoryCannotBeUsed) {
  struct Case {
    const char* what;
    const char* dir;  // under the fixture's tmp directory
    bool as_nobody;
    std::vector<std::string> said;
  } cases[] = {
      {"missing", "/missing", false, {"tmp directory '<tmp>/missing' does not exist"}},
      {"a file", "/file", false, {"tmp directory '<tmp>/file' is not a directory"}},
      {"under a directory closed to the user",
       "/closed/inner",
       true,
       {"tmp directory '<tmp>/closed/inner' cannot be reached by user 'nobody'", "Permission denied"}},
  };
  for (const Case& c : cases) {
    if (c.as_nobody && geteuid() != 0) continue;
    kvntest::InstallDir dir;
    mkdir((dir.tmp() + "/closed").c_str(), 0700);
    mkdir((dir.tmp() + "/closed/inner").c_str(), 0700);
    kvntest::write_file(dir.tmp() + "/file", "x");
    if (c.as_nobody) {
      // The way to the installation is open to others, as it is under a real prefix.
      for (std::string p = dir.path(); p.size() > 4 && p.rfind("/tmp/", 0) == 0; p = p.substr(0, p.rfind('/')))
        chmod(p.c_str(), 0755);
    }
    auto r = kvntest::run_in_child([&c, &dir] {
      setenv("MSTMPDIR", (dir.tmp() + c.dir).c_str(), 1);
      if (c.as_nobody && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
      if (msbasic_init_main(rttest::runtime_main) == 1) return 1;
      msprtmsg_stderr();
      return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << c.what << ": " << r.err;
    for (std::string said : c.said) {
      if (said.find("<tmp>") != std::string::npos) said.replace(said.find("<tmp>"), 5, dir.tmp());
      EXPECT_NE(r.err.find(said), std::string::npos) << c.what << ": " << r.err;
    }
    if (std::string(c.what) != "missing") EXPECT_EQ(r.err.find("does not exist"), std::string::npos) << r.err;
  }
}

}  // namespace mstmp_test
