// Registry stand-in: hive locations, Windows status codes, typed values, the file format,
// atomic replacement, symbolic links and concurrent writers.
#include "registry.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/resource.h>
#include <sys/file.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>
#include <thread>
#include <vector>

#include "kvntest.h"

namespace fs = std::filesystem;

namespace registry_test {

class Registry : public ::testing::Test {
 protected:
  void SetUp() override {
    root_ = kvntest::make_temp_dir("registry");
    setenv("KVN_REGISTRY_ROOT", root_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("KVN_REGISTRY_ROOT");
    kvntest::remove_tree(root_);
  }
  std::string hive_file(bool user = false) const { return root_ + (user ? "/user/hive" : "/machine/hive"); }

  // Creates a key under the machine root with all access.
  kvnreg_key* make_key(const char* path) {
    kvnreg_key* k = nullptr;
    EXPECT_EQ(kvnreg_create(KVNREG_ROOT_LOCAL_MACHINE, path, KVNREG_ALL_ACCESS, &k, nullptr), KVNREG_OK);
    return k;
  }

  std::string root_;
};

std::string get_string(kvnreg_key* k, const char* name, uint32_t* type = nullptr) {
  char buf[256];
  uint32_t size = sizeof buf;
  if (kvnreg_get_value(k, name, type, buf, &size) != KVNREG_OK) return "<missing>";
  return std::string(buf, size);
}

TEST(RegistryHive, LocationsFollowTheRootVariableThenXdgThenHome) {
  struct Case {
    const char* root;
    const char* xdg;
    const char* home;
    int user;
    const char* expected;
  } cases[] = {
      {"/r", "/x", "/h", 0, "/r/machine"},
      {"/r", "/x", "/h", 1, "/r/user"},
      {nullptr, "/x", "/h", 0, "/etc/kvn/registry"},
      {nullptr, "/x", "/h", 1, "/x/kvn/registry"},
      {nullptr, nullptr, "/h", 1, "/h/.config/kvn/registry"},
      {nullptr, "relative", "/h", 1, "/h/.config/kvn/registry"},  // relative XDG values are ignored
      {"", "", "/h", 1, "/h/.config/kvn/registry"},               // empty counts as unset
  };
  const char* old_home = getenv("HOME");
  std::string saved_home = old_home ? old_home : "";
  for (const Case& c : cases) {
    auto set = [](const char* n, const char* v) { v ? setenv(n, v, 1) : unsetenv(n); };
    set("KVN_REGISTRY_ROOT", c.root);
    set("XDG_CONFIG_HOME", c.xdg);
    set("HOME", c.home);
    char buf[256];
    ASSERT_EQ(kvnreg_hive_dir(c.user, buf, sizeof buf), KVNREG_OK);
    EXPECT_STREQ(buf, c.expected) << (c.root ? c.root : "-") << " " << (c.xdg ? c.xdg : "-");
  }
  char small[4];
  EXPECT_EQ(kvnreg_hive_dir(0, small, sizeof small), KVNREG_MORE_DATA);
  unsetenv("KVN_REGISTRY_ROOT");
  unsetenv("XDG_CONFIG_HOME");
  if (old_home) setenv("HOME", saved_home.c_str(), 1);
}

TEST_F(Registry, TypedValuesRoundTripExactly) {
  kvnreg_key* k = make_key("Software\\Test");
  const std::string binary("a\0b %20\n\r\xff\x7f ", 12);
  const uint32_t dword = 0x01020304;
  struct Case {
    const char* name;
    uint32_t type;
    std::string data;
  } cases[] = {
      {"Path", KVNREG_SZ, "C:/kit dir/100%"},
      {"Expand", KVNREG_EXPAND_SZ, "%HOME%/x"},
      {"Bytes", KVNREG_BINARY, binary},
      {"Number", KVNREG_DWORD, std::string(reinterpret_cast<const char*>(&dword), 4)},
      {"Multi", KVNREG_MULTI_SZ, std::string("one\0two\0\0", 9)},
      {"Empty", KVNREG_SZ, ""},
      {"", KVNREG_SZ, "default value"},
      {"Name with blanks and \xe6\x97\xa5", 12345u, "any type is kept"},
  };
  for (const Case& c : cases)
    ASSERT_EQ(kvnreg_set_value(k, c.name, c.type, c.data.data(), static_cast<uint32_t>(c.data.size())), KVNREG_OK)
        << c.name;
  kvnreg_close(k);
  // A fresh handle reads what the file holds.
  ASSERT_EQ(kvnreg_open(KVNREG_ROOT_LOCAL_MACHINE, "software\\TEST", KVNREG_READ, &k), KVNREG_OK);
  for (const Case& c : cases) {
    uint32_t type = 0;
    EXPECT_EQ(get_string(k, c.name, &type), c.data) << c.name;
    EXPECT_EQ(type, c.type) << c.name;
  }
  kvnreg_close(k);
}

TEST_F(Registry, NamesCompareWithoutCaseAndReplacingChangesTheType) {
  kvnreg_key* k = make_key("Software\\Case");
  ASSERT_EQ(kvnreg_set_value(k, "KorvanePath", KVNREG_SZ, "a", 1), KVNREG_OK);
  ASSERT_EQ(kvnreg_set_value(k, "KORVANEPATH", KVNREG_BINARY, "bb", 2), KVNREG_OK);
  uint32_t type;
  EXPECT_EQ(get_string(k, "korvanepath", &type), "bb");
  EXPECT_EQ(type, KVNREG_BINARY);
  kvnreg_close(k);
  EXPECT_EQ(kvntest::read_file(hive_file()), "KVNREG 1\nK :Software\nK :Software\\Case\nV 3 :KorvanePath :bb\n");
}

TEST_F(Registry, FileFormatEscapesBlanksPercentAndControlBytes) {
  kvnreg_key* k = make_key("Software\\A B (UTF8)");
  ASSERT_EQ(kvnreg_set_value(k, "V", KVNREG_SZ, "x y%\n", 5), KVNREG_OK);
  kvnreg_close(k);
  EXPECT_EQ(kvntest::read_file(hive_file()),
            "KVNREG 1\nK :Software\nK :Software\\A%20B%20(UTF8)\nV 1 :V :x%20y%25%0A\n");
}

TEST_F(Registry, StatusCodesOfTheFailures) {
  kvnreg_key* rw = make_key("Software\\S\\Child");
  kvnreg_key* ro = nullptr;
  ASSERT_EQ(kvnreg_open(KVNREG_ROOT_LOCAL_MACHINE, "Software\\S", KVNREG_READ, &ro), KVNREG_OK);
  ASSERT_EQ(kvnreg_set_value(rw, "v", KVNREG_SZ, "12345", 5), KVNREG_OK);
  kvnreg_key* out = nullptr;
  char buf[8];
  uint32_t small = 4;
  struct Case {
    const char* what;
    int32_t got;
    int32_t expected;
  } cases[] = {
      {"open missing key", kvnreg_open(KVNREG_ROOT_LOCAL_MACHINE, "Software\\Nope", KVNREG_READ, &out), 2},
      {"missing key in the other hive", kvnreg_open(KVNREG_ROOT_CURRENT_USER, "Software\\S", KVNREG_READ, &out), 2},
      {"query missing value", kvnreg_get_value(rw, "nope", nullptr, buf, &small), 2},
      {"set through a read-only key", kvnreg_set_value(ro, "v", KVNREG_SZ, "x", 1), 5},
      {"create under a read-only key", kvnreg_create(ro, "New", KVNREG_ALL_ACCESS, &out, nullptr), 5},
      {"delete a key with subkeys", kvnreg_delete_key(KVNREG_ROOT_LOCAL_MACHINE, "Software\\S"), 5},
      {"value name not UTF-8", kvnreg_get_value(rw, "bad\xc0\xaf", nullptr, nullptr, &small), 13},
      {"key name not UTF-8", kvnreg_open(KVNREG_ROOT_LOCAL_MACHINE, "Software\\\xed\xa0\x80", KVNREG_READ, &out), 13},
      {"buffer too small", kvnreg_get_value(rw, "v", nullptr, buf, &small), 234},
      {"no handle", kvnreg_get_value(nullptr, "v", nullptr, nullptr, &small), 6},
      {"empty name inside a path", kvnreg_open(KVNREG_ROOT_LOCAL_MACHINE, "Software\\\\S", KVNREG_READ, &out), 87},
      {"leading separator", kvnreg_open(KVNREG_ROOT_LOCAL_MACHINE, "\\Software", KVNREG_READ, &out), 87},
      {"data without a size", kvnreg_get_value(rw, "v", nullptr, buf, nullptr), 87},
      {"value too large", kvnreg_set_value(rw, "v", KVNREG_BINARY, buf, KVNREG_MAX_VALUE + 1), 87},
  };
  for (const Case& c : cases) EXPECT_EQ(c.got, c.expected) << c.what;
  EXPECT_EQ(small, 5u) << "a too small buffer learns the size needed";
  uint32_t size = 0;
  EXPECT_EQ(kvnreg_get_value(rw, "v", nullptr, nullptr, &size), KVNREG_OK) << "no buffer: just the size";
  EXPECT_EQ(size, 5u);
  EXPECT_EQ(kvnreg_open(KVNREG_ROOT_LOCAL_MACHINE, "Software\\S\\", KVNREG_READ, &out), KVNREG_OK)
      << "one trailing separator is accepted";
  kvnreg_close(out);
  kvnreg_close(rw);
  kvnreg_close(ro);
}

TEST_F(Registry, CreateReportsItsDispositionAndMakesTheKeysAbove) {
  uint32_t disp = 0;
  kvnreg_key* k = nullptr;
  ASSERT_EQ(kvnreg_create(KVNREG_ROOT_CURRENT_USER, "A\\B\\C", KVNREG_ALL_ACCESS, &k, &disp), KVNREG_OK);
  EXPECT_EQ(disp, KVNREG_CREATED_NEW_KEY);
  kvnreg_close(k);
  ASSERT_EQ(kvnreg_create(KVNREG_ROOT_CURRENT_USER, "a\\b\\c", KVNREG_ALL_ACCESS, &k, &disp), KVNREG_OK);
  EXPECT_EQ(disp, KVNREG_OPENED_EXISTING_KEY);
  kvnreg_close(k);
  ASSERT_EQ(kvnreg_open(KVNREG_ROOT_CURRENT_USER, "A\\B", KVNREG_READ, &k), KVNREG_OK);
  // An existing key opens through create even without the right to create below it.
  kvnreg_key* again = nullptr;
  EXPECT_EQ(kvnreg_create(k, "C", KVNREG_READ, &again, &disp), KVNREG_OK);
  EXPECT_EQ(disp, KVNREG_OPENED_EXISTING_KEY);
  kvnreg_close(again);
  kvnreg_close(k);
  EXPECT_FALSE(fs::exists(hive_file(false))) << "the user's keys stay out of the machine hive";
}

TEST_F(Registry, DeletingValuesAndKeys) {
  kvnreg_key* k = make_key("Software\\D");
  ASSERT_EQ(kvnreg_set_value(k, "a", KVNREG_SZ, "1", 1), KVNREG_OK);
  ASSERT_EQ(kvnreg_set_value(k, "b", KVNREG_SZ, "2", 1), KVNREG_OK);
  EXPECT_EQ(kvnreg_delete_value(k, "A"), KVNREG_OK);
  EXPECT_EQ(kvnreg_delete_value(k, "a"), KVNREG_NOT_FOUND);
  EXPECT_EQ(get_string(k, "b"), "2");
  EXPECT_EQ(kvnreg_delete_key(KVNREG_ROOT_LOCAL_MACHINE, "Software\\D"), KVNREG_OK);
  EXPECT_EQ(kvnreg_delete_key(KVNREG_ROOT_LOCAL_MACHINE, "Software\\D"), KVNREG_NOT_FOUND);
  // The handle outlives its key: writes through it find nothing.
  EXPECT_EQ(kvnreg_set_value(k, "c", KVNREG_SZ, "3", 1), KVNREG_NOT_FOUND);
  EXPECT_EQ(get_string(k, "b"), "<missing>");
  kvnreg_close(k);
  EXPECT_EQ(kvntest::read_file(hive_file()), "KVNREG 1\nK :Software\n");
}

TEST_F(Registry, WritesReplaceTheFileWholeAndLeaveNoTemporaryFiles) {
  kvnreg_key* k = make_key("Software\\Atomic");
  ASSERT_EQ(kvnreg_set_value(k, "v", KVNREG_SZ, "old", 3), KVNREG_OK);
  struct stat before, after;
  ASSERT_EQ(stat(hive_file().c_str(), &before), 0);
  FILE* reader = fopen(hive_file().c_str(), "rb");
  ASSERT_NE(reader, nullptr);
  ASSERT_EQ(kvnreg_set_value(k, "v", KVNREG_SZ, "new", 3), KVNREG_OK);
  ASSERT_EQ(stat(hive_file().c_str(), &after), 0);
  EXPECT_NE(before.st_ino, after.st_ino) << "a new file is renamed into place";
  char text[256] = {};
  size_t n = fread(text, 1, sizeof text - 1, reader);
  fclose(reader);
  EXPECT_NE(std::string(text, n).find(":old"), std::string::npos) << "an open reader keeps the old file whole";
  EXPECT_EQ(get_string(k, "v"), "new");
  EXPECT_EQ(after.st_mode & 0777, 0644u) << "the machine hive is readable by every user";
  for (const auto& e : fs::directory_iterator(root_ + "/machine"))
    EXPECT_TRUE(e.path().filename() == "hive" || e.path().filename() == "lock") << e.path();
  // Opening an existing key writes nothing.
  kvnreg_key* again = make_key("Software\\Atomic");
  struct stat third;
  ASSERT_EQ(stat(hive_file().c_str(), &third), 0);
  EXPECT_EQ(third.st_ino, after.st_ino);
  kvnreg_close(again);
  kvnreg_close(k);
}

TEST_F(Registry, TheUserHiveIsPrivate) {
  kvnreg_key* k = nullptr;
  ASSERT_EQ(kvnreg_create(KVNREG_ROOT_CURRENT_USER, "Software", KVNREG_ALL_ACCESS, &k, nullptr), KVNREG_OK);
  ASSERT_EQ(kvnreg_set_value(k, "secret", KVNREG_SZ, "x", 1), KVNREG_OK);
  kvnreg_close(k);
  struct stat st;
  ASSERT_EQ(stat(hive_file(true).c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat((root_ + "/user").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0700u);
}

TEST_F(Registry, WritersNeverFollowSymbolicLinks) {
  // The hive file a link to another file: refused, the other file unchanged.
  std::string victim = root_ + "/victim";
  kvntest::write_file(victim, "KVNREG 1\n");
  fs::create_directories(root_ + "/machine");
  fs::create_symlink(victim, hive_file());
  kvnreg_key* k = nullptr;
  EXPECT_EQ(kvnreg_create(KVNREG_ROOT_LOCAL_MACHINE, "Software", KVNREG_ALL_ACCESS, &k, nullptr), KVNREG_ACCESS_DENIED);
  EXPECT_EQ(kvntest::read_file(victim), "KVNREG 1\n");
  // The hive directory a link: refused too, nothing written where it points.
  kvntest::remove_tree(root_ + "/machine");
  std::string elsewhere = kvntest::make_temp_dir("registry-elsewhere");
  fs::create_directory_symlink(elsewhere, root_ + "/machine");
  EXPECT_EQ(kvnreg_create(KVNREG_ROOT_LOCAL_MACHINE, "Software", KVNREG_ALL_ACCESS, &k, nullptr), KVNREG_ACCESS_DENIED);
  EXPECT_TRUE(fs::is_empty(elsewhere));
  kvntest::remove_tree(elsewhere);
}

TEST_F(Registry, DamagedHiveFilesAreInvalidData) {
  const char* files[] = {
      "not a hive\n",
      "KVNREG 1\nV 1 :a :b\n",          // a value before any key
      "KVNREG 1\nK :A\nV x :a :b\n",    // a type that is no number
      "KVNREG 1\nK :A\nV 1 :a :%G0\n",  // a bad escape
      "KVNREG 1\nK :A\nV 1 :a\n",       // no data field
      "KVNREG 1\nK :A\nX\n",            // an unknown line
      "KVNREG 1\nK :A%00B\n",           // a NUL inside a name
  };
  for (const char* text : files) {
    kvntest::write_file(hive_file(), text);
    kvnreg_key* k = nullptr;
    EXPECT_EQ(kvnreg_open(KVNREG_ROOT_LOCAL_MACHINE, "A", KVNREG_READ, &k), KVNREG_INVALID_DATA) << text;
    EXPECT_EQ(kvnreg_create(KVNREG_ROOT_LOCAL_MACHINE, "B", KVNREG_ALL_ACCESS, &k, nullptr), KVNREG_INVALID_DATA)
        << "a damaged hive is not overwritten: " << text;
    EXPECT_EQ(kvntest::read_file(hive_file()), text);
    // Set aside on request (kvnroot's repair): the next change starts a new hive.
    int32_t moved = -1;
    EXPECT_EQ(kvnreg_set_aside_damaged(0, &moved), KVNREG_OK) << text;
    EXPECT_EQ(moved, 1) << text;
    EXPECT_EQ(kvntest::read_file(hive_file() + ".damaged"), text);
    ASSERT_EQ(kvnreg_create(KVNREG_ROOT_LOCAL_MACHINE, "B", KVNREG_ALL_ACCESS, &k, nullptr), KVNREG_OK) << text;
    kvnreg_close(k);
    unlink(hive_file().c_str());
  }
  // A sound hive, and a missing one, are left alone.
  kvnreg_key* k = make_key("A");
  kvnreg_close(k);
  std::string sound = kvntest::read_file(hive_file());
  int32_t moved = -1;
  EXPECT_EQ(kvnreg_set_aside_damaged(0, &moved), KVNREG_OK);
  EXPECT_EQ(moved, 0);
  EXPECT_EQ(kvntest::read_file(hive_file()), sound);
  EXPECT_EQ(kvnreg_set_aside_damaged(1, &moved), KVNREG_OK);
  EXPECT_EQ(moved, 0);
}

TEST_F(Registry, ConcurrentWritersLoseNoValue) {
  kvnreg_key* k = make_key("Software\\Busy");
  constexpr int kThreads = 4, kEach = 15;
  std::vector<std::thread> threads;
  for (int t = 0; t < kThreads; t++) {
    threads.emplace_back([k, t] {
      for (int i = 0; i < kEach; i++) {
        std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
        EXPECT_EQ(kvnreg_set_value(k, name.c_str(), KVNREG_SZ, name.data(), static_cast<uint32_t>(name.size())),
                  KVNREG_OK);
      }
    });
  }
  for (auto& th : threads) th.join();
  for (int t = 0; t < kThreads; t++)
    for (int i = 0; i < kEach; i++) {
      std::string name = "v" + std::to_string(t) + "_" + std::to_string(i);
      EXPECT_EQ(get_string(k, name.c_str()), name);
    }
  kvnreg_close(k);
}

TEST_F(Registry, RootsNeedNoCloseAndBadHandlesAreRefused) {
  EXPECT_EQ(kvnreg_close(KVNREG_ROOT_LOCAL_MACHINE), KVNREG_OK);
  EXPECT_EQ(kvnreg_close(nullptr), KVNREG_INVALID_HANDLE);
  EXPECT_EQ(kvnreg_flush(KVNREG_ROOT_CURRENT_USER), KVNREG_OK);
  // Values may sit on a hive's root key itself.
  ASSERT_EQ(kvnreg_set_value(KVNREG_ROOT_LOCAL_MACHINE, "top", KVNREG_SZ, "t", 1), KVNREG_OK);
  EXPECT_EQ(get_string(KVNREG_ROOT_LOCAL_MACHINE, "TOP"), "t");
}

// The lock file opens only to the hive's writers: a reader who could open it could hold it
// and stop every writer. A lock file of an older kit, open to every reader, is replaced.
TEST_F(Registry, TheLockFileOpensOnlyToTheWriters) {
  struct Case {
    const char* what;
    const char* old_lock_mode;  // nullptr: no lock file before the write
  } cases[] = {{"new", nullptr}, {"older kit's", "0644"}, {"open to all", "0666"}, {"narrower", "0400"}};
  for (const Case& c : cases) {
    kvntest::remove_tree(root_ + "/machine");
    std::string lock = root_ + "/machine/lock";
    if (c.old_lock_mode) {
      fs::create_directories(root_ + "/machine");
      ASSERT_EQ(chmod((root_ + "/machine").c_str(), 0755), 0);
      kvntest::write_file(lock, "");
      ASSERT_EQ(chmod(lock.c_str(), static_cast<mode_t>(strtol(c.old_lock_mode, nullptr, 8))), 0);
    }
    kvnreg_key* k = make_key("Software\\Lock");
    ASSERT_EQ(kvnreg_set_value(k, "v", KVNREG_SZ, "x", 1), KVNREG_OK) << c.what;
    kvnreg_close(k);
    EXPECT_EQ(kvntest::mode_of(lock), "0600") << c.what;
    EXPECT_EQ(kvntest::mode_of(hive_file()), "0644") << c.what;
    for (const auto& e : fs::directory_iterator(root_ + "/machine"))
      EXPECT_TRUE(e.path().filename() == "hive" || e.path().filename() == "lock") << c.what << ": " << e.path();
  }
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot try the lock file as another user";
  ASSERT_EQ(chmod(root_.c_str(), 0755), 0);
  std::string lock = root_ + "/machine/lock";
  kvntest::ChildResult r = kvntest::run_in_child([&] {
    if (setgid(65534) != 0 || setuid(65534) != 0) return 10;
    if (open(hive_file().c_str(), O_RDONLY) < 0) return 11;  // the hive itself stays readable
    int fd = open(lock.c_str(), O_RDONLY);
    return fd < 0 && errno == EACCES ? 0 : 12;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
}

// A group-writable hive directory's lock opens to the directory's group alone: one of
// another group (the group of the writer who made it) lets that group's members, who need
// not be writers, hold it. It is replaced, and the change is not kept waiting.
TEST_F(Registry, ALockOfAnotherGroupIsReplacedNotWaitedFor) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot give the lock file another group";
  const std::string dir = root_ + "/machine", lock = dir + "/lock";
  fs::create_directories(dir);
  ASSERT_EQ(chown(dir.c_str(), 0, 0), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0775), 0);
  kvntest::write_file(lock, "");
  ASSERT_EQ(chown(lock.c_str(), 0, 65534), 0);
  ASSERT_EQ(chmod(lock.c_str(), 0660), 0);
  const int reader = open(lock.c_str(), O_RDONLY | O_CLOEXEC);  // as a member of that group may
  ASSERT_GE(reader, 0);
  ASSERT_EQ(flock(reader, LOCK_SH | LOCK_NB), 0);
  kvnreg_key* k = make_key("Software\\Group");
  if (k) EXPECT_EQ(kvnreg_set_value(k, "v", KVNREG_SZ, "x", 1), KVNREG_OK);
  kvnreg_close(k);
  close(reader);
  struct stat st;
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_gid, 0u);
  EXPECT_EQ(kvntest::mode_of(lock), "0660");
}

// A change that would make the hive file larger than a reader reads is refused, and the
// hive stays as it was and readable: otherwise every later call would find it damaged.
TEST_F(Registry, ChangeBeyondWhatAReaderReadsIsRefused) {
#if defined(__SANITIZE_THREAD__)
  // One thread rewriting a hive of up to 16 MiB sixteen times: nothing for the thread checker
  // to see, and its instrumented byte loops take minutes (past the test time-out on a loaded
  // machine). The other trees run it.
  GTEST_SKIP() << "single-threaded file work: left to the trees without the thread checker";
#endif
  kvnreg_key* k = make_key("Software\\Big");
  std::string value(KVNREG_MAX_VALUE, 'v');
  int32_t st = KVNREG_OK;
  int n = 0;
  for (; n < 40 && st == KVNREG_OK; n++)
    st = kvnreg_set_value(k, ("v" + std::to_string(n)).c_str(), KVNREG_BINARY, value.data(),
                          static_cast<uint32_t>(value.size()));
  EXPECT_EQ(st, KVNREG_QUOTA_LIMIT);
  EXPECT_EQ(n, 16);  // 15 values of 1 MiB and the file's lines fit in the 16 MiB a reader takes
  std::string before = kvntest::read_file(hive_file());
  EXPECT_LE(before.size(), 16u * 1024 * 1024);
  uint32_t type = 0, size = 0;
  EXPECT_EQ(kvnreg_get_value(k, "v14", &type, nullptr, &size), KVNREG_OK);
  EXPECT_EQ(size, KVNREG_MAX_VALUE);
  EXPECT_EQ(kvnreg_get_value(k, "v15", &type, nullptr, &size), KVNREG_NOT_FOUND);
  EXPECT_EQ(kvnreg_delete_value(k, "v0"), KVNREG_OK);
  EXPECT_EQ(kvnreg_get_value(k, "v1", &type, nullptr, &size), KVNREG_OK);
  kvnreg_close(k);
}

// A file size limit below the new hive refuses the change before a byte is written (disk
// full, 112): the caller's process lives on with SIGXFSZ at its default, which would end
// it; the hive is as it was and no temporary file is left.
TEST_F(Registry, AFileSizeLimitRefusesTheChangeAndKillsNothing) {
  kvnreg_key* k = make_key("Software\\Limit");
  ASSERT_EQ(kvnreg_set_value(k, "small", KVNREG_SZ, "x", 1), KVNREG_OK);
  const std::string before = kvntest::read_file(hive_file());
  const std::string value(4096, 'v');
  kvntest::ChildResult r = kvntest::run_in_child([&] {
    signal(SIGXFSZ, SIG_DFL);
    struct rlimit lim = {1024, 1024};
    if (setrlimit(RLIMIT_FSIZE, &lim) != 0) return 10;
    return kvnreg_set_value(k, "big", KVNREG_BINARY, value.data(), static_cast<uint32_t>(value.size())) ==
                   KVNREG_DISK_FULL
               ? 0
               : 11;
  });
  EXPECT_EQ(r.exit_code, 0) << "signal " << r.signal;
  EXPECT_EQ(kvntest::read_file(hive_file()), before);
  for (const auto& e : fs::directory_iterator(root_ + "/machine"))
    EXPECT_TRUE(e.path().filename() == "hive" || e.path().filename() == "lock") << e.path();
  kvnreg_close(k);
}

// A change keeps the hive file's owner, group and mode (root's change of a hive its group
// shares leaves it the group's); a user who is not its owner is refused (a new file would be
// that user's), and the hive stays as it was and readable to them.
TEST_F(Registry, AChangeKeepsTheHivesOwnerGroupAndMode) {
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot act as other users";
  kvnreg_key* k = make_key("Software\\Shared");
  ASSERT_EQ(kvnreg_set_value(k, "v", KVNREG_SZ, "1", 1), KVNREG_OK);
  const std::string dir = root_ + "/machine";
  ASSERT_EQ(chown(dir.c_str(), 0, kvntest::kSharedGroup), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0775), 0);
  ASSERT_EQ(chown(hive_file().c_str(), 0, kvntest::kSharedGroup), 0);
  ASSERT_EQ(chmod(hive_file().c_str(), 0664), 0);
  ASSERT_EQ(kvnreg_set_value(k, "v", KVNREG_SZ, "2", 1), KVNREG_OK);
  struct stat st {};
  ASSERT_EQ(stat(hive_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, kvntest::kSharedGroup);
  EXPECT_EQ(st.st_mode & 07777, 0664u);
  kvntest::open_the_way(root_);
  const std::string before = kvntest::read_file(hive_file());
  kvntest::ChildResult r = kvntest::run_as(kvntest::kMember, [&] {
    kvnreg_key* mine = nullptr;
    if (kvnreg_open(KVNREG_ROOT_LOCAL_MACHINE, "Software\\Shared", KVNREG_ALL_ACCESS, &mine) != KVNREG_OK) return 11;
    const int32_t status = kvnreg_set_value(mine, "v", KVNREG_SZ, "3", 1);
    kvnreg_close(mine);
    return status == KVNREG_ACCESS_DENIED ? 0 : 12;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(kvntest::read_file(hive_file()), before);
  ASSERT_EQ(stat(hive_file().c_str(), &st), 0);
  EXPECT_EQ(st.st_uid, 0u);
  EXPECT_EQ(st.st_gid, kvntest::kSharedGroup);
  EXPECT_EQ(get_string(k, "v"), "2");
  kvnreg_close(k);
}

}  // namespace registry_test
