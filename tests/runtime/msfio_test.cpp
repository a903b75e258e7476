// File descriptors: text-mode reads across read boundaries, writes, open and create modes,
// permissions, 64-bit positions, locks between two descriptors, listings and removal,
// and the redirection of the standard descriptors (in child processes).
#include <gtest/gtest.h>

#include <signal.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <unistd.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <thread>
#include <vector>

#include "kvn/mserror.h"
#include "kvn/msfio.h"
#include "rt_fixture.h"

namespace msfio_test {

namespace fs = std::filesystem;

// Fixture: started runtime plus a temporary directory that is removed after each test.
class Files : public ::testing::Test {
 protected:
  void SetUp() override {
    ASSERT_TRUE(rt_.ok()) << rt_.failure();
    dir_ = kvntest::make_temp_dir("msfio");
  }
  void TearDown() override { kvntest::remove_tree(dir_); }
  std::string path(const std::string& name) const { return dir_ + "/" + name; }

  rttest::Started rt_;
  std::string dir_;
};

// Concatenates reads until msfio_read returns 0 or a negative value, so an error ends the text
// early instead of failing here.
std::string read_all(int64_t d) {
  std::string out;
  char buf[4096];
  for (;;) {
    int64_t n = msfio_read(d, buf, sizeof buf);
    if (n <= 0) break;
    out.append(buf, static_cast<size_t>(n));
  }
  return out;
}

// ---------------------------------------------------------------- text-mode reads

struct TextReadCase {
  const char* name;
  std::string file;
  std::vector<int> sizes;             // one read per size, then reads to the end
  std::vector<std::string> per_read;  // what each sized read delivers
  std::string rest;                   // what the reads to the end deliver
};

// Each case writes the file, opens it in text mode, makes the listed sized reads and then reads to
// the end. A CR at the end of a read cannot be settled without the next byte. That byte is read
// ahead and held: "a\rxb" read with size 2 gives "a\r" and leaves "xb". A held CR followed by LF
// still collapses: "a\r\r\nb" gives "a\r", then "\nb".
TEST_F(Files, TextReadDropsTheCrOfCrLfAlsoAcrossReadBoundaries) {
  const TextReadCase cases[] = {
      {"pairs in one read", "a\r\nb\r\n", {100}, {"a\nb\n"}, ""},
      {"request ends between CR and LF", "a\r\nb", {2}, {"a\n"}, "b"},
      {"byte after a final CR is held", "a\rxb", {2}, {"a\r"}, "xb"},
      {"held CR pairs with the next LF", "a\r\r\nb", {2}, {"a\r"}, "\nb"},
      {"lone CR before a pair settled ahead", "ab\r\r\ncd", {4}, {"ab\r\n"}, "cd"},
      {"shortened full read reads on", "x\r\ny\r\nz", {4}, {"x\ny\n"}, "z"},
      {"lone CR at the end of the file", "a\r", {10}, {"a\r"}, ""},
      {"one byte at a time", "a\r\nb\r\n", {1, 1, 1, 1}, {"a", "\n", "b", "\n"}, ""},
      {"CR CR LF in one read", "a\r\r\nb", {100}, {"a\r\nb"}, ""},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    kvntest::write_file(path("t"), c.file);
    // Second argument 0 selects text mode; 1 would be binary.
    int64_t d = msfio_open(path("t").c_str(), 0, 'r');
    ASSERT_NE(d, MSFIO_NONE);
    for (size_t i = 0; i < c.sizes.size(); i++) {
      std::string buf(static_cast<size_t>(c.sizes[i]), '\0');
      // When dropping CRs shortens a read, it reads on to fill the request: 4 bytes asked of
      // "x\r\ny\r\nz" give "x\ny\n", not "x\ny".
      int64_t n = msfio_read(d, buf.data(), c.sizes[i]);
      ASSERT_GE(n, 0);
      EXPECT_EQ(buf.substr(0, static_cast<size_t>(n)), c.per_read[i]) << "read " << i;
    }
    EXPECT_EQ(read_all(d), c.rest);
    EXPECT_EQ(msfio_close(d), 1);
  }
}

// 300 lines of 0 to 6 letters each; every fifth line has an extra CR before its CR LF, so CR CR LF
// runs occur too. Sizes from 1 to 4096 put the pairs on every offset within a read.
TEST_F(Files, TextReadOfAWholeFileMatchesWhateverTheReadSize) {
  // Pairs falling on every possible boundary of every read size give one and the same text.
  std::string file, want;
  for (int i = 0; i < 300; i++) {
    std::string line = std::string(static_cast<size_t>(i % 7), 'a' + i % 26);
    file += line + (i % 5 == 0 ? "\r" : "") + "\r\n";
    want += line + (i % 5 == 0 ? "\r" : "") + "\n";
  }
  kvntest::write_file(path("t"), file);
  for (int size : {1, 2, 3, 5, 7, 64, 511, 512, 4096}) {
    int64_t d = msfio_open(path("t").c_str(), 0, 'r');
    ASSERT_NE(d, MSFIO_NONE);
    std::string got, buf(static_cast<size_t>(size), '\0');
    int64_t n;
    while ((n = msfio_read(d, buf.data(), size)) > 0) got.append(buf.data(), static_cast<size_t>(n));
    // The loop must end at a clean 0, not at an error.
    EXPECT_EQ(n, 0);
    EXPECT_EQ(got, want) << "read size " << size;
    msfio_close(d);
  }
}

// Mode 1 reads the same kind of content untouched, the final CR included.
TEST_F(Files, BinaryReadKeepsEveryByte) {
  kvntest::write_file(path("b"), "a\r\nb\r");
  int64_t d = msfio_open(path("b").c_str(), 1, 'r');
  ASSERT_NE(d, MSFIO_NONE);
  EXPECT_EQ(read_all(d), "a\r\nb\r");
  msfio_close(d);
}

// After the 2-byte read of "a\rxb" the x is already held, yet tell reports 2, the bytes delivered.
TEST_F(Files, PositionCountsAHeldByteAsNotRead) {
  kvntest::write_file(path("t"), "a\rxb");
  int64_t d = msfio_open(path("t").c_str(), 0, 'r');
  char buf[2];
  ASSERT_EQ(msfio_read(d, buf, 2), 2);
  EXPECT_EQ(msfio_tell(d), 2);
  // A seek forgets the held byte: reading starts where the seek put it.
  EXPECT_EQ(msfio_seek(d, 1), 1);
  EXPECT_EQ(read_all(d), "\rxb");
  msfio_close(d);
}

// ---------------------------------------------------------------- writes

TEST_F(Files, TextWriteStoresTheBytesAsGiven) {
  struct Case {
    const char* name;
    std::string data;
  };
  std::string big;
  // 9000 bytes with an LF at every 97th position, so one write spans more than one staging area.
  for (int i = 0; i < 9000; i++) big += (i % 97 == 0) ? '\n' : static_cast<char>('a' + i % 26);
  const Case cases[] = {
      {"LF gets no CR", "a\nb\r\nc"},
      {"lone CR kept", "x\ry\r"},
      {"longer than one staging area", big},
      {"empty", ""},
  };
  // In both modes the file holds exactly the bytes given: text mode adds no CR before LF.
  for (int binary : {0, 1}) {
    for (const auto& c : cases) {
      SCOPED_TRACE(std::string(c.name) + (binary ? " binary" : " text"));
      // A last argument of 0 makes the create truncate the "w" left by the previous case.
      int64_t d = msfio_create(path("w").c_str(), binary, 0600, 0);
      ASSERT_NE(d, MSFIO_NONE);
      EXPECT_EQ(msfio_write(d, c.data.data(), static_cast<int64_t>(c.data.size())),
                static_cast<int64_t>(c.data.size()));
      EXPECT_EQ(msfio_close(d), 1);
      EXPECT_EQ(kvntest::read_file(path("w")), c.data);
    }
  }
}

// Runs in a child because the file-size limit and the SIGXFSZ disposition apply to the whole
// process. Ignoring SIGXFSZ turns an oversized write into an error instead of ending the process.
// With the limit at 100 bytes, a 150-byte write stores 100, returns 100 and pushes 16125. The next
// write stores nothing and returns -1 with 16478.
TEST_F(Files, PartialWriteReportsTheCountAndThenTheFailure) {
  std::string file = path("limited");
  auto r = kvntest::run_in_child([&] {
    kvntest::InstallDir inst;
    // This child starts the runtime itself and ends it before returning; codes in the 90s mark
    // set-up failures.
    if (!msbasic_init_main(rttest::runtime_main)) return 91;
    signal(SIGXFSZ, SIG_IGN);
    rlimit lim{100, RLIM_INFINITY};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 90;
    int64_t d = msfio_create(file.c_str(), 0, 0600, 0);
    if (d == MSFIO_NONE) return 92;
    std::string data(150, 'p');
    if (msfio_write(d, data.data(), 150) != 100) return 1;
    if (mserror_geterr_id() != 16125) return 2;
    if (msfio_write(d, data.data(), 10) != -1) return 3;
    if (mserror_geterr_id() != 16478) return 4;
    msfio_close(d);
    msbasic_end_main(rttest::runtime_main);
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(kvntest::read_file(file), std::string(100, 'p'));
}

// ---------------------------------------------------------------- opening and creating

TEST_F(Files, OpenModesPlaceReadsAndWrites) {
  struct Case {
    char mode;
    bool can_read;
    std::string after_write;  // "0123456789" after writing "AB" (empty: write refused)
  };
  // "AB" is written right after opening, then one byte is read after reopening. 'w' and 'u' write
  // from the start without truncating; 'a', 'e' and 'l' write at the end; 'r' refuses writes. Only
  // 'r', 'u' and 'e' can read.
  const Case cases[] = {
      {'r', true, ""},           {'w', false, "AB23456789"},  {'a', false, "0123456789AB"},
      {'u', true, "AB23456789"}, {'e', true, "0123456789AB"}, {'l', false, "0123456789AB"},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string("mode ") + c.mode);
    kvntest::write_file(path("m"), "0123456789");
    int64_t d = msfio_open(path("m").c_str(), 1, c.mode);
    ASSERT_NE(d, MSFIO_NONE);
    EXPECT_EQ(msfio_write(d, "AB", 2), c.after_write.empty() ? -1 : 2);
    msfio_close(d);
    // A refused write leaves the original ten bytes.
    EXPECT_EQ(kvntest::read_file(path("m")), c.after_write.empty() ? "0123456789" : c.after_write);
    d = msfio_open(path("m").c_str(), 1, c.mode);
    char b;
    EXPECT_EQ(msfio_read(d, &b, 1) == 1, c.can_read);
    msfio_close(d);
  }
}

// An unknown mode 'x' gives 16126. A missing file opened with 'w' gives 16473, and
// msfio_get_kvn_oserr reports its cause as class 4 without touching the stack. A directory cannot
// be opened for reading.
TEST_F(Files, OpenAndCreateFailuresCarryTheirMessages) {
  mserror_reset();
  EXPECT_EQ(msfio_open(path("m").c_str(), 0, 'x'), MSFIO_NONE);
  EXPECT_EQ(mserror_geterr_id(), 16126);
  EXPECT_EQ(msfio_open(path("missing").c_str(), 0, 'w'), MSFIO_NONE);
  EXPECT_EQ(mserror_geterr_id(), 16473);
  EXPECT_EQ(msfio_get_kvn_oserr(), 4);
  EXPECT_EQ(mserror_geterr_id(), 16473) << "the class lookup leaves the stack as it was";
  EXPECT_EQ(msfio_open(dir_.c_str(), 0, 'r'), MSFIO_NONE) << "a directory is no file";

  kvntest::write_file(path("old"), "keep me");
  // A last argument of 1 makes the create exclusive: an existing file fails with 16470, class 2,
  // and keeps its contents.
  EXPECT_EQ(msfio_create(path("old").c_str(), 0, 0600, 1), MSFIO_NONE);
  EXPECT_EQ(mserror_geterr_id(), 16470);
  EXPECT_EQ(msfio_get_kvn_oserr(), 2);
  EXPECT_EQ(kvntest::read_file(path("old")), "keep me");
  int64_t d = msfio_create(path("old").c_str(), 0, 0600, 0);
  ASSERT_NE(d, MSFIO_NONE);
  msfio_close(d);
  EXPECT_EQ(kvntest::read_file(path("old")), "") << "create without exclusive truncates";
}

TEST_F(Files, CreatedFilesGetThePermissionsAsked) {
  // With the umask cleared, the mode bits reach the file unmasked; permission 0 gets the default
  // 0666.
  mode_t old = umask(0);
  struct Case {
    uint32_t perms;
    mode_t want;
  };
  const Case cases[] = {{0600, 0600}, {0640, 0640}, {0644, 0644}, {0, 0666}};
  for (const auto& c : cases) {
    std::string p = path("perm" + std::to_string(c.perms));
    int64_t d = msfio_create(p.c_str(), 0, c.perms, 1);
    ASSERT_NE(d, MSFIO_NONE);
    msfio_close(d);
    struct stat st;
    ASSERT_EQ(stat(p.c_str(), &st), 0);
    EXPECT_EQ(st.st_mode & 0777, c.want) << std::oct << c.perms;
  }
  umask(old);
}

// The first temporary file loses its name at once: exists reports 0 while the descriptor still
// writes, seeks and reads. It is 0600 although 0666 was asked and the umask is clear. With
// msrte_type at 1 the name stays and the mode is still 0600; the global is set back to 0 right
// after the call.
TEST_F(Files, TemporaryFilesAreTheOwnersAloneAndGoAwayWithTheirName) {
  mode_t old = umask(0);
  int64_t d = msfio_create_tmp(path("tmp1").c_str(), 1, 0666, 1);
  ASSERT_NE(d, MSFIO_NONE);
  EXPECT_EQ(msfio_exists(path("tmp1").c_str()), 0) << "the name is gone at once";
  EXPECT_EQ(msfio_write(d, "data", 4), 4);
  EXPECT_EQ(msfio_seek(d, 0), 0);
  char buf[4];
  EXPECT_EQ(msfio_read(d, buf, 4), 4);
  struct stat st;
  // msfio_win_osfd_get gives the OS descriptor behind d so that fstat can read its mode.
  ASSERT_EQ(fstat(static_cast<int>(msfio_win_osfd_get(d)), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  msfio_close(d);

  msrte_type = 1;
  d = msfio_create_tmp(path("tmp2").c_str(), 1, 0666, 1);
  msrte_type = 0;
  ASSERT_NE(d, MSFIO_NONE);
  msfio_close(d);
  ASSERT_EQ(stat(path("tmp2").c_str(), &st), 0) << "an ordinary file stays";
  EXPECT_EQ(st.st_mode & 0777, 0600u);

  // Never through a symbolic link planted at the name.
  kvntest::write_file(path("target"), "precious");
  fs::create_symlink(path("target"), path("link"));
  // create_tmp refuses a name that is a symbolic link and leaves the link's target as it was.
  EXPECT_EQ(msfio_create_tmp(path("link").c_str(), 1, 0600, 0), MSFIO_NONE);
  EXPECT_EQ(kvntest::read_file(path("target")), "precious");
  umask(old);
}

// ---------------------------------------------------------------- positions

TEST_F(Files, PositionsBeyondFourGibAreKeptWhole) {
  // Offsets past 4 GiB show that no position is cut to 32 bits. The file is sparse, so only a few
  // bytes are stored, and the test is skipped where seeking or writing that far fails.
  const int64_t five_gib = int64_t{5} << 30, six_gib = int64_t{6} << 30;
  int64_t d = msfio_create(path("sparse").c_str(), 1, 0600, 0);
  ASSERT_NE(d, MSFIO_NONE);
  if (msfio_seek(d, five_gib) != five_gib || msfio_write(d, "end", 3) != 3) {
    msfio_close(d);
    GTEST_SKIP() << "no sparse file of 5 GiB here: " << rttest::stack_text();
  }
  EXPECT_EQ(msfio_tell(d), five_gib + 3);
  // Seeking to -1 moves to the end and returns it, 5 GiB + 3; a relative -3 from there returns 5
  // GiB.
  EXPECT_EQ(msfio_seek(d, -1), five_gib + 3);
  EXPECT_EQ(msfio_seek_relative(d, -3), five_gib);
  char buf[3];
  EXPECT_EQ(msfio_read(d, buf, 3), 3);
  EXPECT_EQ(std::string(buf, 3), "end");
  int64_t size = 0;
  char type = 0;
  // fstat fills only the outputs with non-null pointers; 'r' marks a regular file.
  EXPECT_EQ(msfio_fstat(d, &type, &size, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(type, 'r');
  EXPECT_EQ(size, five_gib + 3);
  // Truncation keeps the position.
  EXPECT_EQ(msfio_ftruncate(d, static_cast<uint64_t>(six_gib)), 1);
  EXPECT_EQ(msfio_tell(d), five_gib + 3);
  EXPECT_EQ(msfio_fstat(d, nullptr, &size, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(size, six_gib);
  EXPECT_EQ(msfio_ftruncate(d, 10), 1);
  EXPECT_EQ(msfio_tell(d), five_gib + 3);
  msfio_close(d);
  EXPECT_EQ(fs::file_size(path("sparse")), 10u);
}

// -2 is no valid absolute position, unlike -1 for the end, and gives 16472; a relative move before
// the start also fails.
TEST_F(Files, BadSeeksFail) {
  int64_t d = msfio_create(path("s").c_str(), 1, 0600, 0);
  mserror_reset();
  EXPECT_EQ(msfio_seek(d, -2), -1);
  EXPECT_EQ(mserror_geterr_id(), 16472);
  EXPECT_EQ(msfio_seek_relative(d, -1), -1);
  msfio_close(d);
}

// ---------------------------------------------------------------- locks

TEST_F(Files, WholeFileLockExcludesASecondDescriptorButNotItsData) {
  // Both descriptors open the same 10-byte file with mode 'u'.
  kvntest::write_file(path("l"), "0123456789");
  int64_t a = msfio_open(path("l").c_str(), 1, 'u');
  int64_t b = msfio_open(path("l").c_str(), 1, 'u');
  ASSERT_NE(a, MSFIO_NONE);
  ASSERT_NE(b, MSFIO_NONE);
  // A second argument of 0 asks without waiting. The lock held through a makes b's attempt fail at
  // once with 16113, so two descriptors in one process exclude each other.
  EXPECT_EQ(msfio_lock(a, 0), 1);
  mserror_reset();
  EXPECT_EQ(msfio_lock(b, 0), 0);
  EXPECT_EQ(mserror_geterr_id(), 16113);
  // The locked byte lies beyond any data: the other descriptor reads and writes freely.
  char buf[4];
  EXPECT_EQ(msfio_read(b, buf, 4), 4);
  EXPECT_EQ(msfio_write(b, "WX", 2), 2);
  EXPECT_EQ(msfio_unlock(a), 1);
  EXPECT_EQ(msfio_lock(b, 0), 1);

  // A waiting lock is granted once the holder lets go.
  std::atomic<int> got{-1};
  // got starts at -1 so the main thread can tell the waiter has not returned; lock(a, 1) waits
  // until b unlocks.
  std::thread waiter([&] { got = msfio_lock(a, 1); });
  std::this_thread::sleep_for(std::chrono::milliseconds(100));
  EXPECT_EQ(got.load(), -1) << "still waiting";
  EXPECT_EQ(msfio_unlock(b), 1);
  waiter.join();
  EXPECT_EQ(got.load(), 1);
  EXPECT_EQ(msfio_unlock(a), 1);
  msfio_close(a);
  msfio_close(b);
}

// ---------------------------------------------------------------- status and names

TEST_F(Files, ExistenceAndStatusOfEachKindOfName) {
  kvntest::write_file(path("f"), "12345");
  struct Case {
    std::string name;
    int exists;
    int stat_ok;
    char type;
    int64_t size;
  };
  // exists gives 2 for a file, 1 for a directory and 0 for nothing; stat fails for the directory
  // and the missing name. "nul" and "NUL" both count as a character device of size 0. Every
  // successful stat reports permission value 7.
  const Case cases[] = {
      {path("f"), 2, 1, 'r', 5}, {dir_, 1, 0, 0, 0},    {path("missing"), 0, 0, 0, 0},
      {"nul", 2, 1, 'c', 0},     {"NUL", 2, 1, 'c', 0},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.name);
    EXPECT_EQ(msfio_exists(c.name.c_str()), c.exists);
    char type = 0;
    int64_t size = -1;
    int32_t perms = 0;
    EXPECT_EQ(msfio_stat(c.name.c_str(), &type, &size, nullptr, nullptr, &perms), c.stat_ok);
    if (c.stat_ok) {
      EXPECT_EQ(type, c.type);
      EXPECT_EQ(size, c.size);
      EXPECT_EQ(perms, 7);
    }
  }
  int64_t p[2];
  // The read end of a pipe reports type 'p'.
  ASSERT_EQ(msfio_pipe(p), 1);
  char type = 0;
  EXPECT_EQ(msfio_fstat(p[0], &type, nullptr, nullptr, nullptr, nullptr), 1);
  EXPECT_EQ(type, 'p');
  msfio_close(p[0]);
  msfio_close(p[1]);
}

TEST_F(Files, RemoveRenameAndDirectoryChecks) {
  mserror_reset();
  // Removing a missing name succeeds, but removing "NUL" fails.
  EXPECT_EQ(msfio_remove(path("missing").c_str()), 1);
  EXPECT_EQ(msfio_remove("NUL"), 0);
  kvntest::write_file(path("a"), "A");
  kvntest::write_file(path("b"), "B");
  // rename never replaces an existing target (16475) and refuses "nul" as a target; move_file then
  // moves a to the free name c.
  EXPECT_EQ(msfio_rename(path("a").c_str(), path("b").c_str()), 0) << "never replaces";
  EXPECT_EQ(mserror_geterr_id(), 16475);
  EXPECT_EQ(msfio_rename(path("a").c_str(), "nul"), 0);
  EXPECT_EQ(msfio_move_file(path("a").c_str(), path("c").c_str()), 1);
  EXPECT_EQ(kvntest::read_file(path("c")), "A");
  EXPECT_EQ(msfio_remove(path("c").c_str()), 1);
  EXPECT_EQ(msfio_exists(path("c").c_str()), 0);

  EXPECT_EQ(msfio_mkdir(path("d").c_str()), 1);
  EXPECT_EQ(msfio_mkdir(path("d").c_str()), 0);
  EXPECT_EQ(mserror_geterr_id(), 16489);
  // exists_id and exists_not_id are the ids left after dir_exists and dir_exists_not, with 0
  // meaning none was pushed. For a directory only dir_exists succeeds; for a plain file both fail
  // with 16137; for a missing name only dir_exists_not succeeds.
  struct Check {
    std::string p;
    int exists, exists_not, exists_id, exists_not_id;
  };
  const Check checks[] = {
      {path("d"), 1, 0, 0, 16135},
      {path("b"), 0, 0, 16137, 16137},
      {path("none"), 0, 1, 16136, 0},
  };
  for (const auto& c : checks) {
    SCOPED_TRACE(c.p);
    mserror_reset();
    EXPECT_EQ(msfio_dir_exists(c.p.c_str(), "NAME"), c.exists);
    EXPECT_EQ(mserror_geterr_id(), c.exists_id);
    mserror_reset();
    EXPECT_EQ(msfio_dir_exists_not(c.p.c_str(), "NAME"), c.exists_not);
    EXPECT_EQ(mserror_geterr_id(), c.exists_not_id);
  }
  char abs[1024];
  std::string rel = fs::relative(path("d"), fs::current_path()).string();
  // abs_dir turns a relative directory name into its absolute form; a file gives 16114, and a
  // 4-byte buffer is too small for the result.
  EXPECT_EQ(msfio_abs_dir(rel.c_str(), abs, sizeof abs), 1);
  EXPECT_EQ(fs::path(abs), fs::weakly_canonical(path("d")));
  EXPECT_EQ(msfio_abs_dir(path("b").c_str(), abs, sizeof abs), 0);
  EXPECT_EQ(mserror_geterr_id(), 16114);
  EXPECT_EQ(msfio_abs_dir(path("d").c_str(), abs, 4), 0) << "does not fit";
  EXPECT_EQ(msfio_rmdir(path("d").c_str()), 1);
  // Removing a directory a second time fails with 16490.
  EXPECT_EQ(msfio_rmdir(path("d").c_str()), 0);
  EXPECT_EQ(mserror_geterr_id(), 16490);
}

// ---------------------------------------------------------------- listings and removal

std::set<std::string> list(const std::string& dir, const char* pattern, bool* ok) {
  // Collects names until readdir stops returning 1 or gives an empty name. ok becomes true only
  // when opendir succeeds, so an empty set with ok false means the directory could not be opened.
  std::set<std::string> names;
  *ok = false;
  msfio_dirlist* l = msfio_opendir(dir.c_str(), pattern);
  if (!l) return names;
  char name[256];
  while (msfio_readdir(l, name, sizeof name) == 1 && name[0]) names.insert(name);
  msfio_closedir(l);
  *ok = true;
  return names;
}

// With no pattern or with "*.*", every entry matches, including "." and ".." and names without a
// dot. "?" stands for one character, and a trailing slash on the directory changes nothing. A
// missing directory fails with 16129.
TEST_F(Files, ListingsMatchTheirPatterns) {
  for (const char* f : {"a.txt", "b.txt", "c.log", "noext"}) kvntest::write_file(path(f), "x");
  fs::create_directory(path("empty"));
  struct Case {
    std::string dir;
    const char* pattern;
    std::set<std::string> want;
  };
  const Case cases[] = {
      {dir_, nullptr, {".", "..", "a.txt", "b.txt", "c.log", "noext", "empty"}},
      {dir_, "*.*", {".", "..", "a.txt", "b.txt", "c.log", "noext", "empty"}},
      {dir_, "*.txt", {"a.txt", "b.txt"}},
      {dir_, "?.log", {"c.log"}},
      {dir_, "zzz*", {}},
      {dir_ + "/", "no*", {"noext"}},
      {path("empty"), "*.txt", {}},
  };
  for (const auto& c : cases) {
    SCOPED_TRACE(c.pattern ? c.pattern : "(all)");
    bool ok;
    EXPECT_EQ(list(c.dir, c.pattern, &ok), c.want);
    EXPECT_TRUE(ok);
  }
  mserror_reset();
  EXPECT_EQ(msfio_opendir(path("missing").c_str(), nullptr), nullptr);
  EXPECT_EQ(mserror_geterr_id(), 16129);
}

TEST_F(Files, ListedNamesAreNeverCutInsideACharacter) {
  // The name is two 2-byte sequences. A 4-byte buffer holds 3 bytes plus the terminator, so
  // readdir returns only the first whole sequence rather than a cut second one.
  kvntest::write_file(path("\xC3\xA9\xC3\xA9"), "x");
  msfio_dirlist* l = msfio_opendir(dir_.c_str(), "\xC3\xA9*");
  ASSERT_NE(l, nullptr);
  char name[4];
  ASSERT_EQ(msfio_readdir(l, name, sizeof name), 1);
  EXPECT_STREQ(name, "\xC3\xA9");
  msfio_closedir(l);
}

// The tree holds nested files, an empty directory, and a directory link and a file link that both
// point outside it. rm_all removes the links themselves and leaves the outside file untouched.
TEST_F(Files, RecursiveRemovalTakesLinksAwayWithoutFollowingThem) {
  std::string outside = kvntest::make_temp_dir("msfio-outside");
  kvntest::write_file(outside + "/keep", "k");
  kvntest::write_file(path("tree/a/b/c.txt"), "c");
  kvntest::write_file(path("tree/a/d.txt"), "d");
  fs::create_directories(path("tree/e"));
  fs::create_directory_symlink(outside, path("tree/a/link"));
  fs::create_symlink(outside + "/keep", path("tree/filelink"));
  EXPECT_EQ(msfio_dir_rm_all(path("tree").c_str()), 1) << rttest::stack_text();
  EXPECT_FALSE(fs::exists(path("tree")));
  EXPECT_EQ(kvntest::read_file(outside + "/keep"), "k");

  // A link named as the top is removed as a link.
  fs::create_directory_symlink(outside, path("toplink"));
  // A link given as the top is removed as a link and its target is not emptied; a missing name
  // counts as success.
  EXPECT_EQ(msfio_dir_rm_all(path("toplink").c_str()), 1);
  EXPECT_FALSE(fs::is_symlink(path("toplink")));
  EXPECT_TRUE(fs::exists(outside + "/keep"));
  EXPECT_EQ(msfio_dir_rm_all(path("missing").c_str()), 1);
  kvntest::remove_tree(outside);
}

TEST_F(Files, RemovingMatchingFilesLeavesTheOthers) {
  for (const char* f : {"x1.tmp", "x2.tmp", "keep.txt"}) kvntest::write_file(path("r/") + f, "x");
  // Only names matching "*.tmp" go; the listing then holds keep.txt and the two dot entries.
  EXPECT_EQ(msfio_dir_rm_files(path("r").c_str(), "*.tmp"), 1);
  bool ok;
  EXPECT_EQ(list(path("r"), "*", &ok), (std::set<std::string>{".", "..", "keep.txt"}));
}

// ---------------------------------------------------------------- descriptors

TEST_F(Files, PipeDupAndTheStandardDescriptors) {
  int64_t p[2];
  ASSERT_EQ(msfio_pipe(p), 1);
  // Pipe ends pass CR LF through unchanged.
  EXPECT_EQ(msfio_write(p[1], "a\r\nb", 4), 4);
  char buf[8];
  EXPECT_EQ(msfio_read(p[0], buf, 8), 4);
  EXPECT_EQ(std::string(buf, 4), "a\r\nb") << "pipe ends are binary";
  int64_t w2 = msfio_dup(p[1]);
  ASSERT_NE(w2, MSFIO_NONE);
  // The duplicate keeps the pipe open after the original write end is closed; closing the
  // duplicate gives end of file, a read of 0.
  msfio_close(p[1]);
  EXPECT_EQ(msfio_write(w2, "z", 1), 1);
  EXPECT_EQ(msfio_read(p[0], buf, 8), 1);
  msfio_close(w2);
  EXPECT_EQ(msfio_read(p[0], buf, 8), 0);
  msfio_close(p[0]);

  EXPECT_NE(msfio_get_stdout(), MSFIO_NONE);
  // Closing standard output returns 1, yet the descriptor still accepts the zero-length write that
  // follows; free_des on standard error returns 0.
  EXPECT_EQ(msfio_close(msfio_get_stdout()), 1);
  EXPECT_EQ(msfio_win_free_des(msfio_get_stderr()), 0);
  EXPECT_EQ(msfio_write(msfio_get_stdout(), "", 0), 0);
  EXPECT_EQ(msfio_inherit_set(msfio_get_stdout(), 1), 1);
}

// ---------------------------------------------------------------- standard redirection

struct Redirect {
  const char* name;
  std::string in, out, err;  // values; "@" stands for the file's path
  std::string before;        // file content before the start
  int check;                 // which checks run in the child
};

// Runs inside a child. It sets MSSTDIN, MSSTDOUT and MSSTDERR from the case, with "@" replaced by
// the file path, then starts the runtime so the variables take effect, and then runs the check
// chosen by c.check. Any nonzero return names the failing step.
int redirected_child(const std::string& file, const Redirect& c) {
  kvntest::InstallDir inst;
  auto val = [&](const std::string& v) {
    std::string r = v;
    size_t at = r.find('@');
    if (at != std::string::npos) r.replace(at, 1, file);
    return r;
  };
  if (!c.in.empty()) setenv("MSSTDIN", val(c.in).c_str(), 1);
  if (!c.out.empty()) setenv("MSSTDOUT", val(c.out).c_str(), 1);
  if (!c.err.empty()) setenv("MSSTDERR", val(c.err).c_str(), 1);
  if (!msbasic_init_main(rttest::runtime_main)) return 10;
  int64_t out = msfio_get_stdout(), err = msfio_get_stderr();
  switch (c.check) {
    case 1:  // shared append
      if (out != err) return 1;
      if (msfio_write(out, "out\n", 4) != 4 || msfio_write(err, "err\n", 4) != 4) return 2;
      break;
    case 2:  // separate descriptors
      if (out == err) return 1;
      break;
    case 3: {  // standard input from the file, text mode
      char buf[64];
      int64_t n = msfio_read(msfio_get_stdin(), buf, sizeof buf);
      // The file "l1\r\nx" read in text mode gives the 4 bytes "l1\nx".
      if (n != 4 || std::string(buf, 4) != "l1\nx") return 1;
      break;
    }
    case 4:  // closing standard output leaves it usable; children see it as descriptor 1
      if (msfio_close(out) != 1 || msfio_write(out, "A\n", 2) != 2) return 1;
      {
        // msfio_stdio places out as descriptor 1, so the plain write to 1 lands in the same file
        // after "A\n".
        const int64_t d[3] = {MSFIO_NONE, out, MSFIO_NONE};
        if (msfio_stdio(d) != 1 || write(1, "B\n", 2) != 2) return 2;
      }
      break;
  }
  msbasic_end_main(rttest::runtime_main);
  return 0;
}

// Each case gets a fresh directory and file. Both outputs set to "+@" share one descriptor that
// appends after "old\n". A plain "@" for standard error truncates through its own descriptor, so
// "old" must vanish, in whatever order the writes land. Standard output set to "@" truncates
// before "A\n" and "B\n".
TEST(StdRedirection, VariablesChooseTheFilesAndTheirSharing) {
  const Redirect cases[] = {
      {"both appending through one descriptor", "", "+@", "+@", "old\n", 1},
      {"error without plus has its own truncating descriptor", "", "+@", "@", "old\n", 2},
      {"input from a file", "@", "", "", "l1\r\nx", 3},
      {"output truncates; closing it is refused", "", "@", "", "old\n", 4},
  };
  const std::string want[] = {"old\nout\nerr\n", "", "l1\r\nx", "A\nB\n"};
  for (size_t i = 0; i < std::size(cases); i++) {
    SCOPED_TRACE(cases[i].name);
    std::string dir = kvntest::make_temp_dir("msfio-std");
    std::string file = dir + "/std.txt";
    kvntest::write_file(file, cases[i].before);
    auto r = kvntest::run_in_child([&] { return redirected_child(file, cases[i]); });
    EXPECT_EQ(r.exit_code, 0) << r.err;
    std::string got = kvntest::read_file(file);
    // Check 2 only asserts that the old content is gone.
    if (cases[i].check == 2)
      EXPECT_EQ(got.find("old"), std::string::npos) << got;
    else
      EXPECT_EQ(got, want[i]);
    kvntest::remove_tree(dir);
  }
}

TEST(StdRedirection, UnredirectedOutputReachesTheProcessStreams) {
  // Without the variables, output reaches the child's own stdout and stderr. stderr is searched
  // rather than compared, and after msbasic_end_main the standard output descriptor is MSFIO_NONE.
  auto r = kvntest::run_in_child([] {
    kvntest::InstallDir inst;
    if (!msbasic_init_main(rttest::runtime_main)) return 10;
    if (msfio_write(msfio_get_stdout(), "to stdout\n", 10) != 10) return 1;
    if (msfio_write(msfio_get_stderr(), "to stderr\n", 10) != 10) return 2;
    msbasic_end_main(rttest::runtime_main);
    return msfio_get_stdout() == MSFIO_NONE ? 0 : 3;
  });
  EXPECT_EQ(r.exit_code, 0);
  EXPECT_EQ(r.out, "to stdout\n");
  EXPECT_NE(r.err.find("to stderr\n"), std::string::npos);
}

TEST(StdRedirection, AFileThatCannotBeMadeFailsTheStart) {
  std::string dir = kvntest::make_temp_dir("msfio-std");
  // MSSTDOUT names a file inside a directory that does not exist, so start-up must fail with 16470
  // on top.
  auto r = kvntest::run_in_child([&] {
    kvntest::InstallDir inst;
    setenv("MSSTDOUT", (dir + "/no/such/dir/out").c_str(), 1);
    if (msbasic_init_main(rttest::runtime_main)) return 1;
    return mserror_geterr_id() == 16470 ? 0 : 2;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  kvntest::remove_tree(dir);
}

}  // namespace msfio_test
