// The stored-password protection: a protected value opens back to its clear text under the
// same user's key, never under another key or after any change; the key file is made once,
// closed to everyone else, and refused when it is not.
#include <fcntl.h>
#include <gtest/gtest.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <thread>
#include <vector>

#include "kvntest.h"
#include "userkey.h"

namespace userkey_test {

// A private configuration directory for the scope: XDG_CONFIG_HOME points at it.
class UserKey : public testing::Test {
 protected:
  // Each test gets a fresh temporary directory, and XDG_CONFIG_HOME points at it, so the key file
  // is created under dir_/kvn/userkey and no test sees another test's key.
  void SetUp() override {
    dir_ = kvntest::make_temp_dir("userkey");
    setenv("XDG_CONFIG_HOME", dir_.c_str(), 1);
  }
  void TearDown() override {
    unsetenv("XDG_CONFIG_HOME");
    kvntest::remove_tree(dir_);
  }
  std::string key_file() const { return dir_ + "/kvn/userkey"; }

  // Sizes the output with kvnkey_marked_size for the clear length, then returns the output read up
  // to its first NUL, so the marked value must come back NUL-terminated.
  std::string protect(const std::string& clear) {
    std::vector<char> out(kvnkey_marked_size(static_cast<uint32_t>(clear.size())));
    EXPECT_EQ(kvnkey_protect(clear.data(), static_cast<uint32_t>(clear.size()), out.data(),
                             static_cast<uint32_t>(out.size())),
              KVNKEY_OK);
    return out.data();
  }
  // len starts at 99 so the checks below prove kvnkey_open wrote it: the clear length on success,
  // 0 on any failure. buf is read as a C string on every outcome, which is why failing cases
  // expect an empty clear text.
  int32_t open(const std::string& marked, std::string* clear) {
    char buf[2048];
    uint32_t len = 99;
    int32_t rc = kvnkey_open(marked.c_str(), buf, sizeof buf, &len);
    *clear = buf;
    if (rc == KVNKEY_OK)
      EXPECT_EQ(len, clear->size());
    else
      EXPECT_EQ(len, 0u);
    return rc;
  }

  std::string dir_;
};

// The cases cover an empty text, one byte, punctuation, 1024 bytes and multibyte UTF-8.
TEST_F(UserKey, ProtectedValueOpensToItsClearText) {
  for (const std::string& clear :
       std::vector<std::string>{"", "a", "s3cret;with=odd{chars}", std::string(1024, 'x'), "pässwörd"}) {
    std::string marked = protect(clear);
    ASSERT_TRUE(kvnkey_is_marked(marked.c_str())) << marked;
    // A short clear text could occur in the encoded output by chance, and find("") always returns
    // 0, so texts of three bytes or fewer search for a control byte instead.
    EXPECT_EQ(marked.find(clear.size() > 3 ? clear : "\x01"), std::string::npos) << "clear text shows through";
    // One odbc.ini value: no separator, comment or quote characters, no blanks.
    EXPECT_EQ(marked.find_first_of(";#\"' \t\r\n[]"), std::string::npos) << marked;
    std::string back;
    EXPECT_EQ(open(marked, &back), KVNKEY_OK);
    EXPECT_EQ(back, clear);
  }
}

// Two seals of the same text differ, so each protect call must mix in fresh bytes.
TEST_F(UserKey, SameClearTextSealsDifferentlyEachTime) { EXPECT_NE(protect("same"), protect("same")); }

// sizeof "DefaultPwd = " is 14 with its NUL, so a 31-byte password must mark to fewer than 241
// bytes.
TEST_F(UserKey, ShortPasswordFitsAnOdbcIniLine) { EXPECT_LT(kvnkey_marked_size(31), 255u - sizeof "DefaultPwd = "); }

TEST_F(UserKey, AnyChangeToTheProtectedValueMakesItNoValue) {
  const std::string marked = protect("hunter2");
  // mark is the prefix length; dropping the four characters that follow it removes part of the
  // nonce. The upper-case case shows that the prefix match is case-sensitive.
  const size_t mark = strlen(KVNKEY_MARK);
  std::vector<std::string> bad = {
      marked.substr(0, marked.size() - 1),               // cut
      marked + "A",                                      // lengthened
      marked.substr(0, mark) + marked.substr(mark + 4),  // nonce bytes lost
      "kvnpw1:",                                         // mark alone
      "kvnpw1:!!!!",                                     // not base64
      "KVNPW1:" + marked.substr(mark),                   // mark in other letters
      marked.substr(mark),                               // unmarked
  };
  // Stepping by 7 touches positions along the whole encoded body. Swapping 'A' and 'B' always
  // changes the character and keeps it inside the base64 alphabet.
  for (size_t i = mark; i < marked.size(); i += 7) {  // one character changed, all along
    std::string t = marked;
    t[i] = t[i] == 'A' ? 'B' : 'A';
    bad.push_back(t);
  }
  for (const std::string& t : bad) {
    // back starts as "x" so the check proves that a failed open clears it.
    std::string back = "x";
    EXPECT_EQ(open(t, &back), KVNKEY_BAD_VALUE) << t;
    EXPECT_EQ(back, "") << t;
  }
}

// After the switch, the second protect creates a separate key. The first value then fails as
// BAD_VALUE rather than NO_KEY, because a key does exist.
TEST_F(UserKey, ValueSealedUnderAnotherUsersKeyDoesNotOpen) {
  const std::string marked = protect("theirs");
  std::string other = kvntest::make_temp_dir("userkey-other");
  setenv("XDG_CONFIG_HOME", other.c_str(), 1);
  (void)protect("mine");  // this configuration gets a key of its own
  std::string back;
  EXPECT_EQ(open(marked, &back), KVNKEY_BAD_VALUE);
  kvntest::remove_tree(other);
}

TEST_F(UserKey, KeyFileIsMadeOnceClosedToOthers) {
  std::string back;
  // Before any protect call, open reports NO_KEY and creates no file.
  EXPECT_EQ(open(KVNKEY_MARK + std::string(56, 'A'), &back), KVNKEY_NO_KEY) << "opening never makes a key";
  EXPECT_NE(access(key_file().c_str(), F_OK), 0);
  const std::string first = protect("one");
  struct stat st;
  // lstat is used so that a link in place of the key file would fail the regular-file check.
  ASSERT_EQ(lstat(key_file().c_str(), &st), 0);
  EXPECT_TRUE(S_ISREG(st.st_mode));
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(st.st_size, 32);
  ASSERT_EQ(stat((dir_ + "/kvn").c_str(), &st), 0);
  // Mask 077 requires every group and other permission bit to be clear.
  EXPECT_EQ(st.st_mode & 077, 0u) << "the key's directory is the user's alone";
  const std::string key = kvntest::read_file(key_file());
  (void)protect("two");
  EXPECT_EQ(kvntest::read_file(key_file()), key) << "an existing key is kept";
  EXPECT_EQ(open(first, &back), KVNKEY_OK);
  EXPECT_EQ(back, "one");
}

TEST_F(UserKey, KeyFileThatIsNotTheUsersAloneIsRefused) {
  const std::string marked = protect("pw");
  struct Case {
    const char* what;
    mode_t mode;
  };
  // Each mode grants at least one group or other bit. Protect is refused as well as open, so a
  // loose key file is not replaced either.
  for (const Case& c :
       {Case{"readable by others", 0644}, Case{"readable by the group", 0640}, Case{"writable by the group", 0620}}) {
    ASSERT_EQ(chmod(key_file().c_str(), c.mode), 0);
    std::string back = "x";
    EXPECT_EQ(open(marked, &back), KVNKEY_REFUSED) << c.what;
    EXPECT_EQ(back, "") << c.what;
    char out[256];
    EXPECT_EQ(kvnkey_protect("pw", 2, out, sizeof out), KVNKEY_REFUSED) << c.what;
  }
  // Restoring 0600 makes open succeed again, so the refusals came from the mode alone.
  ASSERT_EQ(chmod(key_file().c_str(), 0600), 0);
  std::string back;
  EXPECT_EQ(open(marked, &back), KVNKEY_OK);
}

TEST_F(UserKey, KeyFileThroughALinkOrOfAWrongSizeIsRefused) {
  const std::string marked = protect("pw");
  const std::string real = dir_ + "/elsewhere";
  // The rename keeps the real key bytes, so the link is the only difference.
  ASSERT_EQ(rename(key_file().c_str(), real.c_str()), 0);
  ASSERT_EQ(symlink(real.c_str(), key_file().c_str()), 0);
  std::string back;
  EXPECT_EQ(open(marked, &back), KVNKEY_REFUSED) << "a link is never followed";
  ASSERT_EQ(unlink(key_file().c_str()), 0);
  // 31 bytes is one short of the 32 that a made key file holds.
  kvntest::write_file(key_file(), std::string(31, 'k'));
  ASSERT_EQ(chmod(key_file().c_str(), 0600), 0);
  EXPECT_EQ(open(marked, &back), KVNKEY_REFUSED) << "31 bytes";
}

TEST_F(UserKey, SmallOutputBuffersAreRefusedNotOverrun) {
  char out[64];
  memset(out, 'z', sizeof out);
  // With only 20 bytes of room, out[0] becomes NUL and out[20] keeps its 'z', so nothing is
  // written past the stated size.
  EXPECT_EQ(kvnkey_protect("password", 8, out, 20), KVNKEY_NO_ROOM);
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[20], 'z');
  // The clear length alone exceeds the limit, so even a 4096-byte buffer is refused.
  std::string big(KVNKEY_MAX_CLEAR + 1, 'p');
  char huge[4096];
  EXPECT_EQ(kvnkey_protect(big.data(), static_cast<uint32_t>(big.size()), huge, sizeof huge), KVNKEY_NO_ROOM);

  const std::string marked = protect("password");
  memset(out, 'z', sizeof out);
  // A null length pointer is accepted by open.
  EXPECT_EQ(kvnkey_open(marked.c_str(), out, 8, nullptr), KVNKEY_NO_ROOM) << "8 letters and a NUL need 9";
  EXPECT_EQ(out[0], 0);
  EXPECT_EQ(out[8], 'z');
  EXPECT_EQ(kvnkey_open(marked.c_str(), out, 9, nullptr), KVNKEY_OK);
  EXPECT_STREQ(out, "password");
}

// Protect seals three bytes holding a NUL, but open refuses that clear text.
TEST_F(UserKey, ClearTextWithANulIsNoValue) {
  const char clear[] = {'a', 0, 'b'};
  char out[256];
  ASSERT_EQ(kvnkey_protect(clear, 3, out, sizeof out), KVNKEY_OK);
  char back[64];
  EXPECT_EQ(kvnkey_open(out, back, sizeof back, nullptr), KVNKEY_BAD_VALUE);
}

TEST_F(UserKey, KeyLivesUnderTheConfigDirectoryOfTheEnvironment) {
  char path[4096];
  struct Case {
    const char* xdg;  // nullptr: unset
    const char* home;
    std::string expect;
  };
  // An absolute XDG value is used as given. Unset, empty or relative values fall back to
  // HOME/.config.
  const std::vector<Case> cases = {
      {"/x/cfg", "/home/u", "/x/cfg/kvn/userkey"},
      {nullptr, "/home/u", "/home/u/.config/kvn/userkey"},
      {"", "/home/u", "/home/u/.config/kvn/userkey"},
      {"relative/cfg", "/home/u", "/home/u/.config/kvn/userkey"},
  };
  const char* old_home = getenv("HOME");
  std::string saved = old_home ? old_home : "";
  for (const Case& c : cases) {
    if (c.xdg)
      setenv("XDG_CONFIG_HOME", c.xdg, 1);
    else
      unsetenv("XDG_CONFIG_HOME");
    setenv("HOME", c.home, 1);
    EXPECT_EQ(kvnkey_key_path(path, sizeof path), KVNKEY_OK);
    EXPECT_EQ(path, c.expect) << (c.xdg ? c.xdg : "(unset)");
  }
  // Ten bytes is too small for any path here, and the buffer is left as an empty string.
  EXPECT_EQ(kvnkey_key_path(path, 10), KVNKEY_NO_ROOM);
  EXPECT_STREQ(path, "");
  if (old_home)
    setenv("HOME", saved.c_str(), 1);
  else
    unsetenv("HOME");
}

// Eight threads race to create the key in an empty directory. Every sealed value must then open
// under the one key file that remains.
TEST_F(UserKey, ThreadsThatMakeTheKeyAtOnceAgreeOnIt) {
  constexpr int kThreads = 8;
  std::vector<std::string> sealed(kThreads);
  std::vector<std::thread> threads;
  for (int i = 0; i < kThreads; i++)
    threads.emplace_back([&, i] {
      char out[256];
      if (kvnkey_protect("shared", 6, out, sizeof out) == KVNKEY_OK) sealed[i] = out;
    });
  for (auto& t : threads) t.join();
  for (const std::string& s : sealed) {
    std::string back;
    // An empty entry means that thread's protect call failed.
    ASSERT_FALSE(s.empty());
    EXPECT_EQ(open(s, &back), KVNKEY_OK);
    EXPECT_EQ(back, "shared");
  }
}

}  // namespace userkey_test
