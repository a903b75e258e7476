// Lock files of the settings writers: taken and released, a bounded wait for another holder,
// open only to the guarded file's writers (a wider one replaced in one step), never through
// a symbolic link, the one at the name taken when it is replaced during the wait.
#include "lockfile.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdio.h>
#include <string.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <chrono>
#include <filesystem>
#include <functional>
#include <string>
#include <thread>
#include <vector>

#include "kvntest.h"

namespace lockfile_test {

class LockFile : public ::testing::Test {
 public:
  void SetUp() override {
    dir_ = kvntest::make_temp_dir("lockfile");
    data_ = dir_ + "/data";
    lock_ = data_ + ".lock";
  }
  void TearDown() override {
    for (int fd : held_) close(fd);
    kvntest::remove_tree(dir_);
  }
  // A second open file description of the lock file (made when missing) holding it.
  int hold(int how = LOCK_EX, int flags = O_RDWR) {
    int fd = open(lock_.c_str(), flags | O_CREAT | O_CLOEXEC, 0600);
    if (fd >= 0 && flock(fd, how | LOCK_NB) != 0) {
      close(fd);
      fd = -1;
    }
    if (fd >= 0) held_.push_back(fd);
    return fd;
  }
  struct stat data_stat() const {
    struct stat st {};
    EXPECT_EQ(stat(data_.c_str(), &st), 0);
    return st;
  }

  std::string dir_, data_, lock_;
  std::vector<int> held_;
};

ino_t inode_of(int fd) {
  struct stat st {};
  fstat(fd, &st);
  return st.st_ino;
}

ino_t inode_of(const std::string& path) {
  struct stat st {};
  lstat(path.c_str(), &st);
  return st.st_ino;
}

// Another open file description cannot take it while it is held, and can once released;
// the descriptor is not passed to programs this one starts.
TEST_F(LockFile, TakenAndReleased) {
  kvnlock_failure why{};
  int fd = kvnlock_take(AT_FDCWD, lock_.c_str(), nullptr, 1000, &why);
  ASSERT_GE(fd, 0) << why.reason << " " << strerror(why.err);
  EXPECT_EQ(why.reason, KVNLOCK_OK);
  EXPECT_NE(fcntl(fd, F_GETFD) & FD_CLOEXEC, 0);
  EXPECT_EQ(inode_of(fd), inode_of(lock_));
  EXPECT_LT(hold(), 0);
  kvnlock_release(fd);
  EXPECT_GE(hold(), 0);
}

// What the lock file is after it is taken, by what stood at its name and the guarded file.
TEST_F(LockFile, OpensOnlyToTheWritersOfTheGuardedFile) {
  struct Case {
    const char* what;
    int data_mode;       // -1: no guarded file yet
    int old_lock_mode;   // -1: no lock file yet
    bool reader_holds;   // a reader holds the old lock file through a read-only descriptor
    bool old_stays;      // the old lock file is the one taken
    const char* expect;  // the lock file's mode after
  } cases[] = {
      {"new lock, no file yet", -1, -1, false, false, "0600"},
      {"new lock, file of its owner", 0644, -1, false, false, "0600"},
      {"new lock, file of its group", 0664, -1, false, false, "0660"},
      {"new lock, file of everyone", 0666, -1, false, false, "0666"},
      {"new lock, file nobody writes", 0444, -1, false, false, "0600"},
      {"older kit's lock, held by a reader", 0644, 0644, true, false, "0600"},
      {"lock open to all, no file yet", -1, 0666, false, false, "0600"},
      {"lock of the writers", 0664, 0660, false, true, "0660"},
      {"narrower lock of this user (replaced, never changed)", 0664, 0600, false, false, "0660"},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(data_.c_str());
    unlink(lock_.c_str());
    if (c.data_mode >= 0) {
      kvntest::write_file(data_, "x");
      ASSERT_EQ(chmod(data_.c_str(), static_cast<mode_t>(c.data_mode)), 0);
    }
    ino_t old = 0;
    if (c.old_lock_mode >= 0) {
      kvntest::write_file(lock_, "");
      ASSERT_EQ(chmod(lock_.c_str(), static_cast<mode_t>(c.old_lock_mode)), 0);
      old = inode_of(lock_);
      if (c.reader_holds) ASSERT_GE(hold(LOCK_SH, O_RDONLY), 0);
    }
    struct stat st {};
    const bool have = c.data_mode >= 0 && stat(data_.c_str(), &st) == 0;
    kvnlock_failure why{};
    int fd = kvnlock_take(AT_FDCWD, lock_.c_str(), have ? &st : nullptr, 10000, &why);
    ASSERT_GE(fd, 0) << why.reason << " " << strerror(why.err);
    EXPECT_EQ(kvntest::mode_of(lock_), c.expect);
    EXPECT_EQ(inode_of(fd), inode_of(lock_));
    if (old) EXPECT_EQ(inode_of(fd) == old, c.old_stays);
    kvnlock_release(fd);
  }
  // Nothing else is left beside the file (the temporary names of the lock's making).
  int entries = 0;
  for (const auto& e : std::filesystem::directory_iterator(dir_)) {
    entries++;
    EXPECT_TRUE(e.path() == data_ || e.path() == lock_) << e.path();
  }
  EXPECT_EQ(entries, 2);
}

// A lock file of the writers' mode whose group is not the guarded file's lets in that
// group's members, who need not be writers: replaced, the new one of the file's group.
TEST_F(LockFile, ALockOfAnotherGroupIsReplaced) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot give the lock file another group";
  kvntest::write_file(data_, "x");
  ASSERT_EQ(chown(data_.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(data_.c_str(), 0664), 0);
  kvntest::write_file(lock_, "");
  ASSERT_EQ(chown(lock_.c_str(), 0, 65534), 0);
  ASSERT_EQ(chmod(lock_.c_str(), 0660), 0);
  ASSERT_GE(hold(LOCK_SH, O_RDONLY), 0);
  struct stat data = data_stat();
  kvnlock_failure why{};
  int fd = kvnlock_take(AT_FDCWD, lock_.c_str(), &data, 10000, &why);
  ASSERT_GE(fd, 0) << why.reason << " " << strerror(why.err);
  struct stat st {};
  ASSERT_EQ(stat(lock_.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(kvntest::mode_of(lock_), "0660");
  kvnlock_release(fd);
}

// Why a lock is not taken: each failure says so, within a bounded time.
TEST_F(LockFile, FailuresSayWhy) {
  struct Case {
    const char* what;
    std::function<void(LockFile*)> setup;
    int32_t wait_ms;
    int32_t reason;
    int err;
  } cases[] = {
      {"held by another holder past the deadline", [](LockFile* t) { ASSERT_GE(t->hold(), 0); }, 200, KVNLOCK_HELD,
       EWOULDBLOCK},
      {"held, no wait at all", [](LockFile* t) { ASSERT_GE(t->hold(), 0); }, 0, KVNLOCK_HELD, EWOULDBLOCK},
      {"a symbolic link at the name",
       [](LockFile* t) { ASSERT_EQ(symlink((t->dir_ + "/elsewhere").c_str(), t->lock_.c_str()), 0); }, 1000,
       KVNLOCK_OPEN, ELOOP},
      {"a directory at the name", [](LockFile* t) { ASSERT_EQ(mkdir(t->lock_.c_str(), 0700), 0); }, 1000, KVNLOCK_OPEN,
       EISDIR},
      {"no directory", [](LockFile* t) { t->lock_ = t->dir_ + "/none/data.lock"; }, 1000, KVNLOCK_OPEN, ENOENT},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    for (int fd : held_) close(fd);
    held_.clear();
    lock_ = data_ + ".lock";
    std::filesystem::remove_all(lock_);
    c.setup(this);
    if (HasFatalFailure()) return;
    kvnlock_failure why{};
    const auto start = std::chrono::steady_clock::now();
    int fd = kvnlock_take(AT_FDCWD, lock_.c_str(), nullptr, c.wait_ms, &why);
    const auto took = std::chrono::steady_clock::now() - start;
    EXPECT_EQ(fd, -1);
    if (fd >= 0) kvnlock_release(fd);
    EXPECT_EQ(why.reason, c.reason);
    EXPECT_EQ(why.err, c.err) << strerror(why.err);
    EXPECT_GE(why.waited_ms, c.reason == KVNLOCK_HELD ? c.wait_ms : 0);
    EXPECT_LT(took, std::chrono::seconds(30));
  }
  // The link was not followed: nothing was made where it pointed.
  EXPECT_FALSE(std::filesystem::exists(dir_ + "/elsewhere"));
}

// A lock file replaced by another writer while this one waits (the old one still held by
// whoever held it): the one at the name is taken, not the old one.
TEST_F(LockFile, AReplacedLockIsTakenAgain) {
  kvntest::write_file(lock_, "");
  ASSERT_EQ(chmod(lock_.c_str(), 0600), 0);
  ASSERT_GE(hold(), 0);
  const ino_t old = inode_of(lock_);
  int fd = -1;
  kvnlock_failure why{};
  std::thread waiter([&] { fd = kvnlock_take(AT_FDCWD, lock_.c_str(), nullptr, 30000, &why); });
  std::this_thread::sleep_for(std::chrono::milliseconds(50));  // most likely waiting by now
  const std::string fresh = dir_ + "/fresh";
  kvntest::write_file(fresh, "");
  ASSERT_EQ(chmod(fresh.c_str(), 0600), 0);
  ASSERT_EQ(rename(fresh.c_str(), lock_.c_str()), 0);
  waiter.join();
  ASSERT_GE(fd, 0) << why.reason << " " << strerror(why.err);
  EXPECT_NE(inode_of(fd), old);
  EXPECT_EQ(inode_of(fd), inode_of(lock_));
  EXPECT_LT(hold(), 0);  // the lock at the name is the one held
  kvnlock_release(fd);
}

// A user who cannot write the directory cannot make the lock file, and is told so.
TEST_F(LockFile, ADirectoryNotWritableIsTheReason) {
  ASSERT_EQ(chmod(dir_.c_str(), geteuid() == 0 ? 0755 : 0555), 0);
  kvntest::ChildResult r = kvntest::run_in_child([&] {
    if (geteuid() == 0 && (setgid(65534) != 0 || setuid(65534) != 0)) return 10;
    kvnlock_failure why{};
    int fd = kvnlock_take(AT_FDCWD, lock_.c_str(), nullptr, 1000, &why);
    if (fd >= 0) return 11;
    fprintf(stderr, "reason %d err %d", why.reason, why.err);
    return why.reason == KVNLOCK_OPEN && why.err == EACCES ? 0 : 12;
  });
  chmod(dir_.c_str(), 0700);
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_FALSE(std::filesystem::exists(lock_));
}

// A lock replaced while it is held (by a writer that took it for one not as made) is no
// longer this writer's: kvnlock_holds says so, and a writer asks right before it puts its
// new file in place. The same for a file held as its own lock, once replaced.
TEST_F(LockFile, ALockReplacedWhileHeldIsNoLongerHeld) {
  kvntest::write_file(data_, "x");
  struct stat data = data_stat();
  kvnlock_failure why{};
  int fd = kvnlock_take(AT_FDCWD, lock_.c_str(), &data, 1000, &why);
  ASSERT_GE(fd, 0) << why.reason << " " << strerror(why.err);
  EXPECT_EQ(kvnlock_holds(AT_FDCWD, lock_.c_str(), fd), 1);
  const std::string fresh = dir_ + "/fresh";
  kvntest::write_file(fresh, "");
  ASSERT_EQ(rename(fresh.c_str(), lock_.c_str()), 0);
  EXPECT_EQ(kvnlock_holds(AT_FDCWD, lock_.c_str(), fd), 0);
  kvnlock_release(fd);

  ASSERT_EQ(chmod(dir_.c_str(), 01777), 0);
  kvnlock_held held;
  ASSERT_GE(kvnlock_take_for(data_.c_str(), 1000, &why, &held), 0) << why.reason << " " << strerror(why.err);
  EXPECT_EQ(held.on_file, 1);
  EXPECT_EQ(held.name, data_);
  EXPECT_EQ(kvnlock_confirm(&held), 1);
  kvntest::write_file(fresh, "y");
  ASSERT_EQ(rename(fresh.c_str(), data_.c_str()), 0);
  EXPECT_EQ(kvnlock_confirm(&held), 0);
  kvnlock_drop(&held);
  chmod(dir_.c_str(), 0700);
}

// Where others may put names beside the file (a sticky directory, one everyone writes), the
// file itself is the lock: a lock file another user planted there (which the file's
// writers could not remove) is not looked at, a writer waits for another writer on the
// file, a missing file is made empty to be held, and a replaced file is taken again.
TEST_F(LockFile, InADirectoryOthersWriteTheFileItselfIsHeld) {
  for (mode_t dir_mode : {01777, 0777, 01770}) {
    SCOPED_TRACE(std::to_string(dir_mode));
    ASSERT_EQ(chmod(dir_.c_str(), dir_mode), 0);
    unlink(data_.c_str());
    unlink(lock_.c_str());
    kvnlock_held held;
    kvnlock_failure why{};
    ASSERT_GE(kvnlock_take_for(data_.c_str(), 1000, &why, &held), 0) << why.reason << " " << strerror(why.err);
    EXPECT_EQ(kvntest::mode_of(data_), "0644");
    EXPECT_EQ(kvntest::read_file(data_), "");
    kvnlock_held second;
    EXPECT_LT(kvnlock_take_for(data_.c_str(), 50, &why, &second), 0);
    EXPECT_EQ(why.reason, KVNLOCK_HELD);
    kvnlock_drop(&held);
    // A planted lock file, held by whoever planted it: no obstacle.
    kvntest::write_file(lock_, "");
    ASSERT_GE(hold(), 0);
    ASSERT_GE(kvnlock_take_for(data_.c_str(), 1000, &why, &held), 0) << why.reason << " " << strerror(why.err);
    kvnlock_drop(&held);
    for (int fd : held_) close(fd);
    held_.clear();
  }
  // A plain directory of its owner: the lock file beside it.
  ASSERT_EQ(chmod(dir_.c_str(), 0700), 0);
  kvnlock_held held;
  kvnlock_failure why{};
  ASSERT_GE(kvnlock_take_for(data_.c_str(), 1000, &why, &held), 0);
  EXPECT_EQ(held.on_file, 0);
  EXPECT_EQ(held.name, lock_);
  EXPECT_LT(hold(), 0);
  kvnlock_drop(&held);
}

// Root taking a lock for a user's file changes no file it did not make: whatever stands at
// the lock's name that a taker did not make (a hard link to root's own file, a file of an
// outsider, a file of another mode) is replaced in one step, its mode and owner left as
// they were.
TEST_F(LockFile, RootChangesNoFileItDidNotMake) {
  if (geteuid() != 0) GTEST_SKIP() << "not root";
  kvntest::write_file(data_, "x");
  ASSERT_EQ(chown(data_.c_str(), kvntest::kOwner.uid, kvntest::kOwner.gid), 0);
  ASSERT_EQ(chmod(data_.c_str(), 0620), 0);
  const std::string secret = dir_ + "/secret";
  struct Case {
    const char* what;
    unsigned uid;
    mode_t mode;
    bool hard_link;
  } cases[] = {
      {"a hard link to a root file of mode 0600", 0, 0600, true},
      {"an outsider's file of mode 0600", kvntest::kOutsider.uid, 0600, false},
      {"an owner's file of another mode", kvntest::kOwner.uid, 0640, false},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    unlink(lock_.c_str());
    kvntest::write_file(secret, "kept");
    ASSERT_EQ(chown(secret.c_str(), c.uid, c.uid), 0);
    ASSERT_EQ(chmod(secret.c_str(), c.mode), 0);
    if (c.hard_link)
      ASSERT_EQ(link(secret.c_str(), lock_.c_str()), 0);
    else
      ASSERT_EQ(rename(secret.c_str(), lock_.c_str()), 0);
    const std::string planted = c.hard_link ? secret : lock_;
    const ino_t ino = inode_of(planted);
    struct stat data = data_stat();
    kvnlock_failure why{};
    int fd = kvnlock_take(AT_FDCWD, lock_.c_str(), &data, 1000, &why);
    ASSERT_GE(fd, 0) << why.reason << " " << strerror(why.err);
    EXPECT_NE(inode_of(fd), ino);
    struct stat st {};
    ASSERT_EQ(fstat(fd, &st), 0);
    EXPECT_EQ(st.st_nlink, 1u);
    EXPECT_EQ(st.st_uid, kvntest::kOwner.uid);
    EXPECT_EQ(st.st_gid, kvntest::kOwner.gid);
    EXPECT_EQ(st.st_mode & 07777, 0660u);
    kvnlock_release(fd);
    if (c.hard_link) {
      EXPECT_EQ(kvntest::mode_of(secret), "0600");
      struct stat sec {};
      ASSERT_EQ(stat(secret.c_str(), &sec), 0);
      EXPECT_EQ(sec.st_uid, 0u);
    }
    unlink(secret.c_str());
  }
}

}  // namespace lockfile_test
