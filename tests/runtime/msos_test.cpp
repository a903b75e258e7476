// The OS layer: spawning a helper child, environment and %NAME% expansion, paths, files,
// locks, listings, error texts, libraries, time, random numbers, registry calls and code
// pages through iconv.
#include "kvn/msos.h"

#include <errno.h>
#include <fcntl.h>
#include <gtest/gtest.h>
#include <signal.h>
#include <stdlib.h>
#include <sys/stat.h>
#include <time.h>
#include <unistd.h>

#include <algorithm>
#include <chrono>
#include <filesystem>
#include <set>
#include <string>
#include <vector>

#include "kvn/msosfileio.h"
#include "kvn/mssp.h"
#include "kvntest.h"

namespace fs = std::filesystem;

namespace msos_test {

#ifndef KVN_SPAWN_CHILD
#error "KVN_SPAWN_CHILD names the helper child (tests/platform)"
#endif
// The helper program's path, fixed at build time. Its first argument picks what it does: exit,
// kill, args, cat or env.
const char* const kChild = KVN_SPAWN_CHILD;

// A scratch directory removed at the end of each test.
class TempDir {
 public:
  // Each TempDir gets a fresh directory, and the destructor removes the whole tree even when a
  // failed assertion returns from the test early.
  TempDir() : path_(kvntest::make_temp_dir("msos")) {}
  ~TempDir() { kvntest::remove_tree(path_); }
  const std::string& path() const { return path_; }
  // Joins with a single '/' and returns a plain string, without normalising the path.
  std::string operator/(const std::string& name) const { return path_ + "/" + name; }

 private:
  std::string path_;
};

// Restores an environment variable at the end of the scope.
class EnvGuard {
 public:
  // Records whether the variable was set and its old value. The guard must therefore be made
  // before the test changes the variable.
  explicit EnvGuard(const char* name) : name_(name) {
    const char* v = getenv(name);
    had_ = v != nullptr;
    if (v) old_ = v;
  }
  // Puts the old value back, or removes the variable when it was unset at construction.
  ~EnvGuard() { had_ ? setenv(name_.c_str(), old_.c_str(), 1) : unsetenv(name_.c_str()); }

 private:
  std::string name_, old_;
  bool had_;
};

// Reads everything from a descriptor until end of file.
std::string drain(int64_t fd) {
  // Stops on a failed read or a zero-byte read, which is end of file. For a pipe, every write end
  // must already be closed, or the last read waits forever.
  std::string out;
  char buf[4096];
  uint32_t n;
  while (msos_readfile(fd, buf, sizeof buf, &n) && n > 0) out.append(buf, n);
  return out;
}

// The pointers point into the strings of args, so args must outlive the result and must not be
// resized. The vector ends with a null like a real argv.
std::vector<char*> argv_of(std::vector<std::string>& args) {
  std::vector<char*> v;
  for (auto& a : args) v.push_back(a.data());
  v.push_back(nullptr);
  return v;
}

// ------------------------------------------------------------------ processes

TEST(Spawn, WaitingReturnsTheChildsExitCode) {
  // Exit codes from 0 to 255 come back unchanged from the waiting spawn.
  for (int code : {0, 3, 42, 255}) {
    std::vector<std::string> args = {kChild, "exit", std::to_string(code)};
    auto argv = argv_of(args);
    EXPECT_EQ(msos_spawnvp_wait(kChild, argv.data()), code);
  }
  std::vector<std::string> args = {kChild, "kill"};
  auto argv = argv_of(args);
  EXPECT_EQ(msos_spawnvp_wait(kChild, argv.data()), 128 + SIGKILL) << "a signal's end is 128 + its number";
}

// Quotes, backslashes, $, *, ;, |, &, backquotes, an empty word and UTF-8 all arrive exactly as
// given, which a shell would not allow. The handles array gives the child's input, output and
// error; only the output is a pipe here. Mode 1 waits and returns the exit code, 0 here.
TEST(Spawn, ArgumentsReachTheChildUnchangedWithoutAShell) {
  int64_t r, w;
  ASSERT_EQ(msos_createpipe(&r, &w), 1);
  std::vector<std::string> args = {kChild,  "args", "two words", "",     "quote\"inside",           "back\\slash\\",
                                   "$HOME", "*",    "a;b|c&d",   "`id`", "\xE6\x97\xA5\xE6\x9C\xAC"};
  auto argv = argv_of(args);
  const int64_t handles[3] = {-1, w, -1};
  EXPECT_EQ(msos_spawnvp_io(kChild, argv.data(), 1, handles), 0);
  // The parent closes its write end so that drain sees end of file once the child exits.
  msos_closehandle(w);
  std::string out = drain(r);
  msos_closehandle(r);
  std::string expected;
  // The helper writes each argument after its first ("args") followed by a NUL.
  for (size_t i = 2; i < args.size(); i++) expected += args[i] + std::string(1, '\0');
  EXPECT_EQ(out, expected);
}

TEST(Spawn, RedirectedStandardInputAndOutput) {
  int64_t in_r, in_w, out_r, out_w;
  ASSERT_EQ(msos_createpipe(&in_r, &in_w), 1);
  ASSERT_EQ(msos_createpipe(&out_r, &out_w), 1);
  const std::string text = "first line\nsecond\0line\n";
  uint32_t n;
  // The small text is written in full before the child starts, so the write does not wait for a
  // reader. Closing the write end then lets cat see end of file.
  ASSERT_EQ(msos_writefile(in_w, text.data(), static_cast<uint32_t>(text.size()), &n), 1);
  msos_closehandle(in_w);
  std::vector<std::string> args = {kChild, "cat"};
  auto argv = argv_of(args);
  const int64_t handles[3] = {in_r, out_w, -1};
  // Mode 0 returns the child's process id at once, without waiting.
  int32_t pid = msos_spawnvp_io(kChild, argv.data(), 0, handles);
  ASSERT_GT(pid, 0);
  // The parent must close its copies of the child's ends; with out_w still open here, drain would
  // never see end of file.
  msos_closehandle(in_r);
  msos_closehandle(out_w);
  EXPECT_EQ(drain(out_r), text);
  msos_closehandle(out_r);
  int32_t code = -1;
  EXPECT_EQ(msos_waitpid(pid, &code, 0), 1);
  EXPECT_EQ(code, 0);
}

// A missing program returns -1 with errno ENOENT, whether given as a bare name or a full path. A
// null program also gives -1. So does a handle that is not an open descriptor.
TEST(Spawn, MissingProgramFailsWithNoChild) {
  std::vector<std::string> args = {"kvn-no-such-program"};
  auto argv = argv_of(args);
  EXPECT_EQ(msos_spawnvp_wait("kvn-no-such-program", argv.data()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(msos_spawnvp_nowait("/nonexistent/dir/prog", argv.data()), -1);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(msos_spawnvp_wait(nullptr, argv.data()), -1);
  const int64_t bad[3] = {-1, 12345, -1};
  EXPECT_EQ(msos_spawnvp_io(kChild, argv.data(), 1, bad), -1) << "a descriptor that is not open";
}

// Entries that do not exist are skipped and the remaining PATH entries are searched in order. Once
// the helper's directory is gone from PATH, the bare name is not found.
TEST(Spawn, BareNameIsSearchedAlongPath) {
  EnvGuard path("PATH");
  std::string dir = fs::path(kChild).parent_path().string();
  std::string name = fs::path(kChild).filename().string();
  setenv("PATH", ("/nonexistent:" + dir).c_str(), 1);
  std::vector<std::string> args = {name, "exit", "7"};
  auto argv = argv_of(args);
  EXPECT_EQ(msos_spawnvp_wait(name.c_str(), argv.data()), 7);
  setenv("PATH", "/nonexistent", 1);
  EXPECT_EQ(msos_spawnvp_wait(name.c_str(), argv.data()), -1) << "no search of the current directory";
}

// A second wait on the same process id fails because the child was already reaped by the first.
TEST(Spawn, NoWaitGivesAProcessIdToReap) {
  std::vector<std::string> args = {kChild, "exit", "9"};
  auto argv = argv_of(args);
  int32_t pid = msos_spawnvp_nowait(kChild, argv.data());
  ASSERT_GT(pid, 0);
  EXPECT_NE(pid, msos_getpid());
  int32_t code = -1;
  EXPECT_EQ(msos_waitpid(pid, &code, 0), 1);
  EXPECT_EQ(code, 9);
  EXPECT_EQ(msos_waitpid(pid, &code, 1), -1) << "reaped once";
}

// A variable set through the layer changes the process environment that the child inherits. The
// helper prints its value with no line end.
TEST(Spawn, ChildSeesTheEnvironmentSetThroughTheLayer) {
  EnvGuard g("KVN_T_SPAWN");
  ASSERT_NE(msos_setenvironmentvariable("KVN_T_SPAWN", "from parent"), 0);
  int64_t r, w;
  ASSERT_EQ(msos_createpipe(&r, &w), 1);
  std::vector<std::string> args = {kChild, "env", "KVN_T_SPAWN"};
  auto argv = argv_of(args);
  const int64_t handles[3] = {-1, w, -1};
  EXPECT_EQ(msos_spawnvp_io(kChild, argv.data(), 1, handles), 0);
  msos_closehandle(w);
  EXPECT_EQ(drain(r), "from parent");
  msos_closehandle(r);
}

// With quote 1, every argument but a first one ending in ".bat" (any case, longer than four bytes)
// goes in double quotes. Inner quotes are preceded by a backslash. Backslashes are doubled only
// before a quote, including the closing one, so "f\g" is unchanged. For example, h, two
// backslashes, a quote and i becomes h, four backslashes, \", i. Quote 0 joins with spaces. An
// empty vector gives "".
TEST(CommandLine, QuotesByTheWindowsArgumentRules) {
  struct Case {
    std::vector<std::string> args;
    int quote;
    std::string expected;
  } cases[] = {
      {{"prog", "a b"}, 1, R"("prog" "a b")"},
      {{"prog", "c\"d"}, 1, R"("prog" "c\"d")"},
      {{"prog", "e\\"}, 1, R"("prog" "e\\")"},
      {{"prog", "f\\g"}, 1, R"("prog" "f\g")"},
      {{"prog", "h\\\\\"i"}, 1, R"("prog" "h\\\\\"i")"},
      {{"prog", ""}, 1, R"("prog" "")"},
      {{"x.bat", "a b"}, 1, R"(x.bat "a b")"},
      {{"X.BAT"}, 1, "X.BAT"},
      {{".bat"}, 1, R"(".bat")"},  // four bytes: not a batch name
      {{"prog", "a b", "c"}, 0, "prog a b c"},
      {{}, 1, ""},
  };
  for (auto& c : cases) {
    auto argv = argv_of(c.args);
    char* line = msos_win32_make_cmdline(argv.data(), c.quote);
    ASSERT_NE(line, nullptr);
    EXPECT_EQ(std::string(line), c.expected);
    // The line is allocated by the call and released through mssp_free.
    mssp_free(line);
  }
}

// An empty handler whose address serves as a recognisable value.
void on_signal(int) {}

// Numbers 2, 4, 8, 11 and 15 are accepted: setting returns the previous handler, and restoring it
// returns on_signal. The other numbers give null.
TEST(Signals, OnlyNumbersWithTheSameMeaningPassThrough) {
  for (int sig : {2, 4, 8, 11, 15}) {
    msos_sighandler old = msos_signal(sig, on_signal);
    EXPECT_NE(old, SIG_ERR) << sig;
    EXPECT_EQ(msos_signal(sig, old), on_signal) << sig;
  }
  for (int sig : {0, 1, 6, 9, 21, 22, 64}) EXPECT_EQ(msos_signal(sig, on_signal), nullptr) << sig;
  // SIGTTIN still has its default action, so the refused 21 never reached the system's signal
  // call.
  EXPECT_EQ(signal(SIGTTIN, SIG_DFL), SIG_DFL) << "21 did not reach SIGTTIN";
}

// Each wide argument becomes UTF-8, and the lone surrogate U+D800 becomes U+FFFD (EF BF BD). main
// receives a null-terminated argv, and its return value 5 is passed through.
TEST(ProgramArguments, WideArgumentsBecomeUtf8) {
  // Static so that the capture-free lambda below can reach it.
  static std::vector<std::string> seen;
  seen.clear();
  auto main_fn = [](int32_t argc, char** argv) -> int32_t {
    for (int32_t i = 0; i < argc; i++) seen.push_back(argv[i]);
    return argv[argc] == nullptr ? 5 : 6;
  };
  std::u16string a0 = u"kvnroot", a1 = u"/opt/\u65E5", a2 = u"bad\xD800";
  char16_t* wargv[] = {a0.data(), a1.data(), a2.data(), nullptr};
  EXPECT_EQ(msos_wmain_wrapper(3, wargv, main_fn), 5);
  EXPECT_EQ(seen, (std::vector<std::string>{"kvnroot", "/opt/\xE6\x97\xA5", "bad\xEF\xBF\xBD"}));
}

// The limit includes the NUL: 1000000 one-byte characters need 1000001 bytes and give 199 without
// calling main, while 999999 fit. A negative count also gives 199.
TEST(ProgramArguments, AnArgumentOverTheLimitGives199WithoutCallingMain) {
  static int calls;
  calls = 0;
  auto main_fn = [](int32_t, char**) -> int32_t { return ++calls; };
  std::u16string big(1000000, u'x');  // its UTF-8 with the NUL is one byte too many
  std::u16string ok(999999, u'x');
  char16_t* too_long[] = {big.data(), nullptr};
  char16_t* fits[] = {ok.data(), nullptr};
  EXPECT_EQ(msos_wmain_wrapper(1, too_long, main_fn), 199);
  EXPECT_EQ(calls, 0);
  EXPECT_EQ(msos_wmain_wrapper(1, fits, main_fn), 1);
  EXPECT_EQ(msos_wmain_wrapper(-1, fits, main_fn), 199);
}

// ------------------------------------------------------------------ environment

TEST(Environment, GetSizingFollowsTheWindowsRule) {
  EnvGuard g("KVN_T_VAR");
  setenv("KVN_T_VAR", "value", 1);
  char buf[16];
  struct Case {
    uint32_t size;
    uint32_t expected;
    const char* contents;  // what the buffer holds afterwards
  } cases[] = {
      {16, 5, "value"},
      {6, 5, "value"},            // exact fit with the NUL
      {5, 6, "XXXXXXXXXXXXXXX"},  // one byte too small: the size needed, buffer untouched
      {0, 6, "XXXXXXXXXXXXXXX"},
  };
  for (const Case& c : cases) {
    // The buffer is filled with 'X' and terminated so that any write by the call shows up.
    memset(buf, 'X', sizeof buf - 1);
    buf[sizeof buf - 1] = 0;
    EXPECT_EQ(msos_getenvironmentvariable("KVN_T_VAR", buf, c.size), c.expected) << c.size;
    EXPECT_STREQ(buf, c.contents) << c.size;
  }
  EXPECT_EQ(msos_getenvironmentvariable("KVN_T_VAR", nullptr, 0), 6u);
  EXPECT_EQ(msos_getenvironmentvariable("KVN_T_UNSET_VAR", buf, sizeof buf), 0u);
  setenv("KVN_T_VAR", "", 1);
  buf[0] = 'X';
  // An empty value returns 0 like an unset one, but still writes the NUL.
  EXPECT_EQ(msos_getenvironmentvariable("KVN_T_VAR", buf, 1), 0u);
  EXPECT_EQ(buf[0], 0) << "an empty value is copied";
}

// msos_putenv splits at the first '=' only and accepts an empty value. It refuses a text without
// '=', an empty name and null with -1. msos_setenvironmentvariable returns nonzero on success,
// deletes the variable when the value is null, and refuses a name containing '='.
TEST(Environment, SetPutAndDelete) {
  EnvGuard g("KVN_T_PUT");
  EXPECT_EQ(msos_putenv("KVN_T_PUT=a=b"), 0);
  EXPECT_STREQ(getenv("KVN_T_PUT"), "a=b") << "split at the first '='";
  EXPECT_EQ(msos_putenv("KVN_T_PUT="), 0);
  EXPECT_STREQ(getenv("KVN_T_PUT"), "");
  EXPECT_EQ(msos_putenv("KVN_T_PUT"), -1);
  EXPECT_EQ(msos_putenv("=x"), -1);
  EXPECT_EQ(msos_putenv(nullptr), -1);
  EXPECT_NE(msos_setenvironmentvariable("KVN_T_PUT", "v"), 0);
  EXPECT_STREQ(getenv("KVN_T_PUT"), "v");
  EXPECT_NE(msos_setenvironmentvariable("KVN_T_PUT", nullptr), 0);
  EXPECT_EQ(getenv("KVN_T_PUT"), nullptr);
  EXPECT_EQ(msos_setenvironmentvariable("A=B", "v"), 0);
}

// A %NAME% whose variable is set, even to "", is replaced by its value. One whose variable is
// unset is left as written, and its closing '%' can open the next reference: "%KVN_T_U%KVN_T_A%"
// gives "%KVN_T_Ualpha". A lone or unclosed '%' stays. The return counts the NUL, and a null
// buffer of size 0 gives the same count.
TEST(Environment, ExpandsPercentReferences) {
  EnvGuard a("KVN_T_A"), b("KVN_T_B"), u("KVN_T_U");
  setenv("KVN_T_A", "alpha", 1);
  setenv("KVN_T_B", "", 1);
  unsetenv("KVN_T_U");
  struct Case {
    const char* in;
    const char* out;
  } cases[] = {
      {"x%KVN_T_A%y", "xalphay"},
      {"%KVN_T_A%%KVN_T_A%", "alphaalpha"},
      {"%KVN_T_B%", ""},
      {"%KVN_T_U%", "%KVN_T_U%"},
      {"%KVN_T_U%KVN_T_A%", "%KVN_T_Ualpha"},  // the unknown reference's closing '%' opens the next
      {"100%", "100%"},
      {"%%", "%%"},
      {"%KVN_T_A", "%KVN_T_A"},
      {"%kvn_t_a%", "%kvn_t_a%"},  // names are case-sensitive here
      {"", ""},
  };
  for (const Case& c : cases) {
    char buf[64];
    uint32_t n = msos_expandenvironmentstrings(c.in, buf, sizeof buf);
    EXPECT_EQ(n, strlen(c.out) + 1) << c.in;
    EXPECT_STREQ(buf, c.out) << c.in;
    EXPECT_EQ(msos_expandenvironmentstrings(c.in, nullptr, 0), n) << c.in;
  }
  char small[4] = {'X', 'X', 'X', 0};
  // "alpha" needs 6 bytes with the NUL, which is more than 4. The call returns 6 and copies
  // nothing.
  EXPECT_EQ(msos_expandenvironmentstrings("%KVN_T_A%", small, sizeof small), 6u);
  EXPECT_STREQ(small, "XXX") << "nothing copied when it does not fit";
  EXPECT_EQ(msos_expandenvironmentstrings(nullptr, small, sizeof small), 0u);
}

// msos_getcwd reports the canonical path, so it is compared with fs::canonical in case the
// temporary directory sits under a link. A 2-byte buffer gives null. The old directory is restored
// because the current directory is shared by every later test in the process.
TEST(Environment, CurrentDirectoryAndUserName) {
  TempDir t;
  char old[4096];
  ASSERT_NE(msos_getcwd(old, sizeof old), nullptr);
  ASSERT_EQ(msos_chdir(t.path().c_str()), 0);
  char buf[4096];
  EXPECT_STREQ(msos_getcwd(buf, sizeof buf), fs::canonical(t.path()).c_str());
  EXPECT_EQ(msos_getcwd(buf, 2), nullptr);
  EXPECT_EQ(msos_chdir("/nonexistent/dir"), -1);
  ASSERT_EQ(msos_chdir(old), 0);

  // size is both input and output: on success it becomes the name's length plus the NUL. On a
  // too-small buffer the call returns 0, stores the size needed and leaves the buffer alone.
  uint32_t size = sizeof buf;
  ASSERT_EQ(msos_getusername(buf, &size), 1);
  EXPECT_EQ(size, strlen(buf) + 1);
  uint32_t small = 1;
  char tiny[1] = {'X'};
  EXPECT_EQ(msos_getusername(tiny, &small), 0);
  EXPECT_EQ(small, size) << "the size needed with the NUL";
  EXPECT_EQ(tiny[0], 'X');
}

// ------------------------------------------------------------------ paths

TEST(Paths, FullPathResolvesNamesWithoutTouchingTheDisk) {
  // The path is worked out as text alone. "." and ".." are resolved, ".." at the root stays at the
  // root, repeated slashes merge, and relative names are joined to the current directory. "no
  // such/.." therefore gives the current directory without checking that anything exists. The
  // return is the length without the NUL. part starts at 1 so a call that never writes it is
  // caught.
  char cwd[4096];
  ASSERT_NE(getcwd(cwd, sizeof cwd), nullptr);
  std::string c = cwd;
  std::string last = fs::path(c).filename().string();
  struct Case {
    const char* in;
    std::string out;
    const char* file_part;  // nullptr: none
  } cases[] = {
      {"/a/b/c", "/a/b/c", "c"},
      {"/a/./b/../c", "/a/c", "c"},
      {"/../../x", "/x", "x"},
      {"//a//b", "/a/b", "b"},
      {"/a/b/", "/a/b/", nullptr},
      {"/", "/", nullptr},
      {"rel/x.txt", c + "/rel/x.txt", "x.txt"},
      {".", c, last.c_str()},
      {"no such/..", c, last.c_str()},
  };
  for (const Case& k : cases) {
    char buf[4096];
    char* part = reinterpret_cast<char*>(1);
    uint32_t n = msos_getfullpathname(k.in, sizeof buf, buf, &part);
    EXPECT_EQ(n, k.out.size()) << k.in;
    EXPECT_EQ(std::string(buf), k.out) << k.in;
    // part points just after the last '/', and is null when the result ends with '/'.
    if (k.file_part) {
      ASSERT_NE(part, nullptr) << k.in;
      EXPECT_STREQ(part, k.file_part) << k.in;
      EXPECT_TRUE(part >= buf && part < buf + n) << "points into the buffer";
    } else {
      EXPECT_EQ(part, nullptr) << k.in;
    }
  }
  // "/abcd" needs 6 bytes with the NUL, more than 4, so the size needed comes back and the buffer
  // is unchanged. An empty or null name gives 0.
  char small[4] = "XX";
  EXPECT_EQ(msos_getfullpathname("/abcd", sizeof small, small, nullptr), 6u);
  EXPECT_STREQ(small, "XX");
  EXPECT_EQ(msos_getfullpathname("", 10, small, nullptr), 0u);
  EXPECT_EQ(msos_getfullpathname(nullptr, 10, small, nullptr), 0u);
}

// The list is split at ':', entries that do not exist are skipped, and the first directory holding
// a regular file wins. The extension is added only to a name without one. "tool" finds b/tool.sh,
// while "tool.sh" never tries a/tool.sh.sh. "plain" with ".sh" looks only for plain.sh, and the
// directory dirname.sh does not count.
TEST(Paths, SearchPathAddsTheExtensionOnlyToBareNames) {
  TempDir a, b;
  kvntest::write_file(b / "tool.sh", "");
  kvntest::write_file(b / "plain", "");
  kvntest::write_file(a / "tool.sh.sh", "");
  fs::create_directories(a / "dirname.sh");
  std::string list = "/nonexistent:" + a.path() + ":" + b.path();
  struct Case {
    const char* file;
    const char* ext;
    std::string found;  // "" when not found
  } cases[] = {
      {"tool", ".sh", b / "tool.sh"},  {"tool.sh", ".sh", b / "tool.sh"},  // has an extension already: nothing added
      {"plain", nullptr, b / "plain"}, {"plain", ".sh", ""},
      {"dirname", ".sh", ""},  // directories are not files
      {"missing", nullptr, ""},
  };
  for (const Case& c : cases) {
    char buf[4096];
    char* part = nullptr;
    uint32_t n = msos_searchpath(list.c_str(), c.file, c.ext, sizeof buf, buf, &part);
    if (c.found.empty()) {
      EXPECT_EQ(n, 0u) << c.file;
      continue;
    }
    EXPECT_EQ(n, c.found.size()) << c.file;
    EXPECT_EQ(std::string(buf), c.found) << c.file;
    EXPECT_STREQ(part, fs::path(c.found).filename().c_str());
  }
  EnvGuard g("PATH");
  setenv("PATH", b.path().c_str(), 1);
  char buf[4096];
  // A null list searches PATH, and a name containing '/' is tried on its own without the list. A
  // too-small buffer returns the size needed with the NUL.
  EXPECT_GT(msos_searchpath(nullptr, "plain", nullptr, sizeof buf, buf, nullptr), 0u) << "PATH by default";
  std::string direct = b / "plain";
  EXPECT_EQ(msos_searchpath("/nonexistent", direct.c_str(), nullptr, sizeof buf, buf, nullptr), direct.size())
      << "a name with '/' is tried alone";
  char small[4];
  EXPECT_EQ(msos_searchpath(nullptr, "plain", nullptr, sizeof small, small, nullptr), direct.size() + 1);
}

// ------------------------------------------------------------------ files

TEST(Files, DispositionsOpenCreateAndTruncate) {
  TempDir t;
  std::string f = t / "f";
  // Closes any handle it opened but keeps errno from the open, so the checks after it still see
  // the open's failure.
  auto open_with = [&](uint32_t disp, uint32_t access = MSOS_GENERIC_READ | MSOS_GENERIC_WRITE) {
    int64_t h = msos_createfile(f.c_str(), access, disp, 0, 0);
    int err = errno;
    if (h >= 0) msos_closehandle(h);
    errno = err;
    return h >= 0;
  };
  // OPEN_EXISTING and TRUNCATE_EXISTING fail on a missing file, with ENOENT for the first.
  // CREATE_NEW fails with EEXIST once the file exists. OPEN_ALWAYS and OPEN_EXISTING keep the
  // content. CREATE_ALWAYS truncates. TRUNCATE_EXISTING also needs write access. An unknown
  // disposition gives EINVAL.
  EXPECT_FALSE(open_with(MSOS_OPEN_EXISTING));
  EXPECT_EQ(errno, ENOENT);
  EXPECT_FALSE(open_with(MSOS_TRUNCATE_EXISTING));
  EXPECT_TRUE(open_with(MSOS_CREATE_NEW));
  EXPECT_FALSE(open_with(MSOS_CREATE_NEW));
  EXPECT_EQ(errno, EEXIST);
  kvntest::write_file(f, "content");
  EXPECT_TRUE(open_with(MSOS_OPEN_ALWAYS));
  EXPECT_EQ(kvntest::read_file(f), "content");
  EXPECT_TRUE(open_with(MSOS_OPEN_EXISTING));
  EXPECT_EQ(kvntest::read_file(f), "content");
  EXPECT_TRUE(open_with(MSOS_CREATE_ALWAYS));
  EXPECT_EQ(kvntest::read_file(f), "");
  kvntest::write_file(f, "content");
  EXPECT_FALSE(open_with(MSOS_TRUNCATE_EXISTING, MSOS_GENERIC_READ)) << "truncation needs write access";
  EXPECT_TRUE(open_with(MSOS_TRUNCATE_EXISTING));
  EXPECT_EQ(kvntest::read_file(f), "");
  EXPECT_FALSE(open_with(99));
  EXPECT_EQ(errno, EINVAL);
}

// New descriptors are close-on-exec, and the last argument is the new file's mode. Setting the
// inherit flag clears FD_CLOEXEC, and a value of 0 under the same mask sets it again. On a closed
// handle the call returns 0 with EBADF.
TEST(Files, DescriptorsAreCloseOnExecAndCreatedWithTheGivenMode) {
  TempDir t;
  std::string f = t / "private";
  int64_t h = msos_createfile(f.c_str(), MSOS_GENERIC_WRITE, MSOS_CREATE_NEW, 0, 0600);
  ASSERT_GE(h, 0);
  EXPECT_TRUE(fcntl(static_cast<int>(h), F_GETFD) & FD_CLOEXEC);
  struct stat st;
  ASSERT_EQ(stat(f.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  EXPECT_EQ(msos_sethandleinformation(h, MSOS_HANDLE_FLAG_INHERIT, MSOS_HANDLE_FLAG_INHERIT), 1);
  EXPECT_FALSE(fcntl(static_cast<int>(h), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(msos_sethandleinformation(h, MSOS_HANDLE_FLAG_INHERIT, 0), 1);
  EXPECT_TRUE(fcntl(static_cast<int>(h), F_GETFD) & FD_CLOEXEC);
  EXPECT_EQ(msos_getfiletype(h), MSOS_FILE_TYPE_DISK);
  msos_closehandle(h);
  EXPECT_EQ(msos_sethandleinformation(h, MSOS_HANDLE_FLAG_INHERIT, 0), 0);
  EXPECT_EQ(errno, EBADF);
}

// "nul" in any letter case opens the null device, a character device that accepts writes. Opening
// a directory fails with EISDIR. MSOS_FILE_FLAG_NOFOLLOW refuses a symbolic link, which is
// followed without the flag.
TEST(Files, SpecialNamesLinksAndDirectories) {
  TempDir t;
  int64_t h = msos_createfile("NuL", MSOS_GENERIC_WRITE, MSOS_OPEN_EXISTING, 0, 0);
  ASSERT_GE(h, 0) << "nul is the null device";
  EXPECT_EQ(msos_getfiletype(h), MSOS_FILE_TYPE_CHAR);
  uint32_t n;
  EXPECT_EQ(msos_writefile(h, "abc", 3, &n), 1);
  msos_closehandle(h);

  EXPECT_EQ(msos_createfile(t.path().c_str(), MSOS_GENERIC_READ, MSOS_OPEN_EXISTING, 0, 0), -1);
  EXPECT_EQ(errno, EISDIR);

  kvntest::write_file(t / "target", "x");
  fs::create_symlink(t / "target", t / "link");
  std::string link = t / "link";
  EXPECT_EQ(msos_createfile(link.c_str(), MSOS_GENERIC_READ, MSOS_OPEN_EXISTING, MSOS_FILE_FLAG_NOFOLLOW, 0), -1);
  h = msos_createfile(link.c_str(), MSOS_GENERIC_READ, MSOS_OPEN_EXISTING, 0, 0);
  EXPECT_GE(h, 0);
  msos_closehandle(h);

  // With delete-on-close, the name is already gone right after creation, while the data stays
  // readable through the handle.
  std::string gone = t / "gone";
  h = msos_createfile(gone.c_str(), MSOS_GENERIC_READ | MSOS_GENERIC_WRITE, MSOS_CREATE_NEW,
                      MSOS_FILE_FLAG_DELETE_ON_CLOSE, 0600);
  ASSERT_GE(h, 0);
  EXPECT_FALSE(fs::exists(gone));
  ASSERT_EQ(msos_writefile(h, "data", 4, &n), 1);
  ASSERT_EQ(msos_setfilepointer(h, 0, 0), 0);
  char buf[8];
  ASSERT_EQ(msos_readfile(h, buf, sizeof buf, &n), 1);
  EXPECT_EQ(std::string(buf, n), "data") << "the data lives until the last close";
  msos_closehandle(h);
}

// The counters are reset first and then tallied: two creates (f and /dev/full), two writes, 5
// bytes written, three reads, 4 bytes read. The three reads are "ello", the end-of-file read and
// the read on handle -1. The failed calls count as calls but add no bytes.
TEST(Files, ReadWriteCountersAndFailuresThatReportThemselves) {
  TempDir t;
  std::string f = t / "f";
  msosfileio_stat_reset();
  int64_t h = msos_createfile(f.c_str(), MSOS_GENERIC_READ | MSOS_GENERIC_WRITE, MSOS_CREATE_NEW, 0, 0);
  ASSERT_GE(h, 0);
  uint32_t n = 99;
  ASSERT_EQ(msos_writefile(h, "hello", 5, &n), 1);
  EXPECT_EQ(n, 5u);
  // Method 0 seeks from the start and returns the new position, here 1.
  ASSERT_EQ(msos_setfilepointer(h, 1, 0), 1);
  char buf[8];
  ASSERT_EQ(msos_readfile(h, buf, sizeof buf, &n), 1);
  EXPECT_EQ(std::string(buf, n), "ello");
  ASSERT_EQ(msos_readfile(h, buf, sizeof buf, &n), 1);
  EXPECT_EQ(n, 0u) << "end of file";
  msos_closehandle(h);
  // A failed write reports failure and its count, and counts the call but no bytes.
  int64_t full = msos_createfile("/dev/full", MSOS_GENERIC_WRITE, MSOS_OPEN_EXISTING, 0, 0);
  ASSERT_GE(full, 0);
  n = 99;
  EXPECT_EQ(msos_writefile(full, "xyz", 3, &n), 0);
  EXPECT_EQ(errno, ENOSPC);
  EXPECT_EQ(n, 0u);
  msos_closehandle(full);
  n = 99;
  EXPECT_EQ(msos_readfile(-1, buf, 1, &n), 0);
  EXPECT_EQ(n, 0u);
  msosfileio_stat st;
  ASSERT_EQ(msosfileio_stat_get(&st), 0);
  EXPECT_EQ(st.creates, 2u);
  EXPECT_EQ(st.writes, 2u);
  EXPECT_EQ(st.bytes_written, 5u);
  EXPECT_EQ(st.reads, 3u);
  EXPECT_EQ(st.bytes_read, 4u);
  EXPECT_EQ(msosfileio_stat_get(nullptr), -1);
  EXPECT_EQ(msosfileio_stat_reset(), 0);
  ASSERT_EQ(msosfileio_stat_get(&st), 0);
  EXPECT_EQ(st.reads + st.writes + st.creates + st.bytes_read + st.bytes_written, 0u);
}

// Positions are 64 bits wide. Method 0 is from the start, 1 from the current position and 2 from
// the end. Setting the end at 5 GiB + 7 extends the file to that size. A negative absolute
// position or method 3 gives -1.
TEST(Files, PositionsAndSizesBeyondFourGigabytes) {
  TempDir t;
  std::string f = t / "sparse";
  int64_t h = msos_createfile(f.c_str(), MSOS_GENERIC_READ | MSOS_GENERIC_WRITE, MSOS_CREATE_NEW, 0, 0);
  ASSERT_GE(h, 0);
  const int64_t far = 5LL * 1024 * 1024 * 1024 + 7;
  EXPECT_EQ(msos_setfilepointer(h, far, 0), far);
  EXPECT_EQ(msos_setendoffile(h), 1);
  EXPECT_EQ(msos_setfilepointer(h, 0, 2), far);
  EXPECT_EQ(msos_setfilepointer(h, -7, 1), far - 7);
  EXPECT_EQ(static_cast<int64_t>(fs::file_size(f)), far);
  EXPECT_EQ(msos_setfilepointer(h, -1, 0), -1);
  EXPECT_EQ(msos_setfilepointer(h, 0, 3), -1);
  msos_closehandle(h);
}

// Locks belong to each open, so a range locked through a conflicts with b. FAIL_IMMEDIATELY makes
// a blocked request return 0 instead of waiting. The exclusive range at 100 covers 100 to 109, so
// 105 and a shared lock at 109 fail while 110 to 119 is free. A zero length gives EINVAL, and
// INT64_MAX with length 2 runs past the largest offset and is refused.
TEST(Files, LocksConflictBetweenTwoOpensOfOneFile) {
  TempDir t;
  std::string f = t / "locked";
  int64_t a = msos_createfile(f.c_str(), MSOS_GENERIC_READ | MSOS_GENERIC_WRITE, MSOS_CREATE_NEW, 0, 0);
  int64_t b = msos_createfile(f.c_str(), MSOS_GENERIC_READ | MSOS_GENERIC_WRITE, MSOS_OPEN_EXISTING, 0, 0);
  ASSERT_GE(a, 0);
  ASSERT_GE(b, 0);
  const uint32_t now = MSOS_LOCKFILE_FAIL_IMMEDIATELY, excl = now | MSOS_LOCKFILE_EXCLUSIVE_LOCK;
  const int64_t high = 6LL * 1024 * 1024 * 1024;
  ASSERT_EQ(msos_lockfileex(a, excl, 100, 10), 1);
  ASSERT_EQ(msos_lockfileex(a, excl, high, 1), 1);
  EXPECT_EQ(msos_lockfileex(b, excl, 105, 1), 0);
  EXPECT_EQ(msos_lockfileex(b, now, 109, 5), 0) << "shared against exclusive";
  EXPECT_EQ(msos_lockfileex(b, excl, high, 1), 0) << "a range above 4 GiB is its own";
  EXPECT_EQ(msos_lockfileex(b, excl, 110, 10), 1) << "the next range is free";
  EXPECT_EQ(msos_unlockfileex(a, 100, 10), 1);
  EXPECT_EQ(msos_lockfileex(b, excl, 100, 10), 1);
  EXPECT_EQ(msos_lockfileex(a, excl, 0, 0), 0) << "an empty range is refused";
  EXPECT_EQ(errno, EINVAL);
  EXPECT_EQ(msos_lockfileex(a, excl, INT64_MAX, 2), 0);
  msos_closehandle(a);
  msos_closehandle(b);
}

// The input and error handles map to descriptors 0 and 2, and an unknown kind gives -1.
TEST(Files, StandardHandles) {
  EXPECT_EQ(msos_getstdhandle(MSOS_STD_INPUT_HANDLE), 0);
  EXPECT_EQ(msos_getstdhandle(MSOS_STD_ERROR_HANDLE), 2);
  EXPECT_EQ(msos_getstdhandle(7), -1);
  // Redirect standard error into a pipe for a moment.
  int saved = dup(2);
  int64_t r, w;
  ASSERT_EQ(msos_createpipe(&r, &w), 1);
  // The pipe is duplicated onto descriptor 2, so closing w afterwards leaves descriptor 2 writing
  // into the pipe. A negative handle is refused with 0.
  ASSERT_EQ(msos_setstdhandle(MSOS_STD_ERROR_HANDLE, w), 1);
  msos_closehandle(w);
  ASSERT_EQ(write(2, "to pipe", 7), 7);
  dup2(saved, 2);
  close(saved);
  char buf[16];
  uint32_t n;
  ASSERT_EQ(msos_readfile(r, buf, sizeof buf, &n), 1);
  EXPECT_EQ(std::string(buf, n), "to pipe");
  msos_closehandle(r);
  EXPECT_EQ(msos_setstdhandle(MSOS_STD_ERROR_HANDLE, -5), 0);
}

// Rename refuses an existing target with EEXIST and leaves it unchanged, and fails on a missing
// source. A second mkdir of the same name fails, and unlinking a missing file gives ENOENT.
TEST(Files, RenameNeverReplacesAndDirectoriesComeAndGo) {
  TempDir t;
  std::string a = t / "a", b = t / "b", c = t / "c", d = t / "d";
  kvntest::write_file(a, "A");
  kvntest::write_file(b, "B");
  EXPECT_EQ(msos_rename(a.c_str(), b.c_str()), -1);
  EXPECT_EQ(errno, EEXIST);
  EXPECT_EQ(kvntest::read_file(b), "B");
  EXPECT_EQ(msos_rename(a.c_str(), c.c_str()), 0);
  EXPECT_EQ(kvntest::read_file(c), "A");
  EXPECT_EQ(msos_rename(a.c_str(), c.c_str()), -1);
  EXPECT_EQ(msos_mkdir(d.c_str()), 0);
  EXPECT_EQ(msos_mkdir(d.c_str()), -1);
  EXPECT_EQ(msos_rmdir(d.c_str()), 0);
  EXPECT_EQ(msos_unlink(c.c_str()), 0);
  EXPECT_EQ(msos_unlink(c.c_str()), -1);
  EXPECT_EQ(errno, ENOENT);
}

// A file with mode 0444 reads as READONLY. A symbolic link adds REPARSE_POINT to its target's
// attributes, and a dangling link is REPARSE_POINT alone. A missing path gives
// INVALID_FILE_ATTRIBUTES, and msos_getlasterror then reports ENOENT.
TEST(Files, AttributesOfEntries) {
  TempDir t;
  kvntest::write_file(t / "file", "x");
  kvntest::write_file(t / "ro", "x");
  chmod((t / "ro").c_str(), 0444);
  fs::create_directories(t / "dir");
  fs::create_symlink(t / "dir", t / "dirlink");
  fs::create_symlink(t / "none", t / "dangling");
  struct Case {
    std::string path;
    uint32_t attributes;
  } cases[] = {
      {t / "file", MSOS_FILE_ATTRIBUTE_NORMAL},
      {t / "ro", MSOS_FILE_ATTRIBUTE_READONLY},
      {t / "dir", MSOS_FILE_ATTRIBUTE_DIRECTORY},
      {t / "dirlink", MSOS_FILE_ATTRIBUTE_DIRECTORY | MSOS_FILE_ATTRIBUTE_REPARSE_POINT},
      {t / "dangling", MSOS_FILE_ATTRIBUTE_REPARSE_POINT},
      {t / "missing", MSOS_INVALID_FILE_ATTRIBUTES},
  };
  for (const Case& c : cases) EXPECT_EQ(msos_getfileattributes(c.path.c_str()), c.attributes) << c.path;
  msos_getfileattributes((t / "missing").c_str());
  EXPECT_EQ(msos_getlasterror(), ENOENT);
}

TEST(Files, ListingByPattern) {
  TempDir t;
  for (const char* n : {"a.txt", "b.txt", "c.log", ".hidden", "[x].txt"}) kvntest::write_file(t / n, "12");
  fs::create_directories(t / "sub");
  // msos_findclose is reached only when msos_findfirstfile returned a handle. The listing ends
  // when msos_findnextfile returns false with errno ENOENT.
  auto list = [&](const std::string& pattern) {
    std::set<std::string> names;
    msos_find_data d;
    msos_find_handle h = msos_findfirstfile(pattern.c_str(), &d);
    if (!h) return names;
    do {
      names.insert(d.name);
      if (std::string(d.name) == "a.txt") {
        EXPECT_EQ(d.size, 2);
        EXPECT_EQ(d.attributes, MSOS_FILE_ATTRIBUTE_NORMAL);
      }
      if (std::string(d.name) == "sub") EXPECT_EQ(d.attributes, MSOS_FILE_ATTRIBUTE_DIRECTORY);
    } while (msos_findnextfile(h, &d));
    EXPECT_EQ(errno, ENOENT) << "the end of the listing";
    EXPECT_EQ(msos_findclose(h), 1);
    return names;
  };
  using S = std::set<std::string>;
  // '*' and '?' are wildcards and brackets are ordinary characters. "*.*" matches every entry:
  // ".", "..", names with no dot such as "sub", and names starting with '.'.
  EXPECT_EQ(list(t / "*.txt"), (S{"a.txt", "b.txt", "[x].txt"}));
  EXPECT_EQ(list(t / "?.log"), (S{"c.log"}));
  EXPECT_EQ(list(t / "[x].txt"), (S{"[x].txt"})) << "brackets are plain characters";
  EXPECT_EQ(list(t / "*.*"), (S{".", "..", "a.txt", "b.txt", "c.log", ".hidden", "[x].txt", "sub"}));
  EXPECT_EQ(list(t / "*.none"), S{});
  msos_find_data d;
  // msos_findfirstfile returns null in three cases: no entry matches (errno ENOENT), the pattern
  // is only a directory with a trailing '/', or the directory is missing.
  EXPECT_EQ(msos_findfirstfile((t / "*.none").c_str(), &d), nullptr);
  EXPECT_EQ(errno, ENOENT);
  EXPECT_EQ(msos_findfirstfile((t.path() + "/").c_str(), &d), nullptr);
  EXPECT_EQ(msos_findfirstfile("/nonexistent/*", &d), nullptr);
}

// ------------------------------------------------------------------ error texts and libraries

TEST(ErrorTexts, SystemTextsWithoutLineEnds) {
  // System texts come back without a line end. 0 and unknown numbers give "", and the text is cut
  // to size - 1 bytes. A null buffer with size 0 returns an allocated copy, freed with
  // msos_freeerrormsg, but for 0 it returns null.
  char buf[128];
  EXPECT_STREQ(msos_geterrormsg(ENOENT, buf, sizeof buf), "No such file or directory");
  EXPECT_STREQ(msos_geterrormsg(0, buf, sizeof buf), "");
  EXPECT_STREQ(msos_geterrormsg(99999, buf, sizeof buf), "") << "unknown numbers give no text";
  EXPECT_EQ(msos_geterrormsg(0, nullptr, 0), nullptr);
  EXPECT_STREQ(msos_geterrormsg(ENOENT, buf, 3), "No") << "cut to size - 1 bytes";
  EXPECT_STREQ(msos_strerror_r(EACCES, buf, sizeof buf), "Permission denied");
  char* owned = msos_geterrormsg(EEXIST, nullptr, 0);
  ASSERT_NE(owned, nullptr);
  EXPECT_STREQ(owned, "File exists");
  msos_freeerrormsg(owned);
  // The language setting is process-wide state, so English is set again before the last check and
  // for later tests.
  msos_seterrormsg_lang_to_japanese();  // falls back to English without Japanese texts
  EXPECT_NE(std::string(msos_geterrormsg(ENOENT, buf, sizeof buf)), "");
  msos_seterrormsg_lang_to_english();
  EXPECT_STREQ(msos_geterrormsg(ENOENT, buf, sizeof buf), "No such file or directory");
}

// A load failure's text names the path and stays the same until the next loader error. A null name
// never opens the main program. msos_dlsym returns null on success and stores the symbol. On
// failure it returns a text naming the symbol and stores null. fn starts at 1 so an unwritten
// result shows. msos_dlclose of null gives 0.
TEST(Libraries, LoadLookUpAndReportErrors) {
  EXPECT_EQ(msos_dlopen("/nonexistent/libnothing.so"), nullptr);
  std::string first = msos_dlerror();
  EXPECT_NE(first.find("libnothing"), std::string::npos) << first;
  EXPECT_EQ(std::string(msos_dlerror()), first) << "kept until the next loader error";
  EXPECT_EQ(msos_dlopen(nullptr), nullptr) << "never the main program";
  void* lib = msos_dlopen("libm.so.6");
  ASSERT_NE(lib, nullptr) << msos_dlerror();
  void* fn = reinterpret_cast<void*>(1);
  EXPECT_EQ(msos_dlsym(lib, "cos", &fn), nullptr);
  ASSERT_NE(fn, nullptr);
  EXPECT_DOUBLE_EQ(reinterpret_cast<double (*)(double)>(fn)(0.0), 1.0);
  const char* err = msos_dlsym(lib, "kvn_no_such_symbol", &fn);
  ASSERT_NE(err, nullptr);
  EXPECT_NE(std::string(err).find("kvn_no_such_symbol"), std::string::npos);
  EXPECT_EQ(fn, nullptr);
  EXPECT_EQ(msos_dlclose(lib), 1);
  EXPECT_EQ(msos_dlclose(nullptr), 0);
}

// ------------------------------------------------------------------ time

class TimeZone : public ::testing::Test {
 protected:
  // tzset makes the C library read TZ again after the change.
  void use(const char* tz) {
    setenv("TZ", tz, 1);
    tzset();
  }
  void TearDown() override { tzset(); }
  // Made with the fixture, before any test calls use, so the original TZ is saved.
  EnvGuard tz_{"TZ"};
};

// JST-9 is nine hours east of UTC in the POSIX TZ form. The offset must therefore be 32400
// seconds, and local minus UTC within one second, since the two readings are taken apart.
TEST_F(TimeZone, ClockReadingsAgreeWithTheSystem) {
  use("JST-9");
  // time() reads the kernel's coarse clock, which may still show the last second
  // while the fine clock has passed it: compare against the fine clock on both sides.
  auto now = [] {
    timespec ts{};
    clock_gettime(CLOCK_REALTIME, &ts);
    return static_cast<int64_t>(ts.tv_sec);
  };
  int64_t before = now();
  int64_t t = msos_time();
  EXPECT_GE(t, before);
  EXPECT_LE(t, now());
  mstime_timeval utc, local;
  ASSERT_EQ(msos_get_timeval(&utc), 0);
  ASSERT_EQ(msos_get_local_timeval(&local), 0);
  EXPECT_GE(utc.nsec, 0);
  EXPECT_LT(utc.nsec, 1000000000);
  EXPECT_EQ(msos_get_gmtoff(), 9 * 3600);
  EXPECT_NEAR(static_cast<double>(local.sec - utc.sec), 9 * 3600, 1);
  EXPECT_EQ(msos_get_timeval(nullptr), -1);
}

// UTC0 makes local time equal UTC, so the day of the year must match. tm_year counts from 1900
// (138 is 2038), tm_mon from 0, and tm_wday from Sunday. The cases are 2^31 and 2^33, just past
// and well past the 32-bit limit, and one day before the epoch. The ctime text is 24 characters, a
// line end and the NUL, which is exactly 26 bytes.
TEST_F(TimeZone, BrokenDownTimesAndCtimePastTheYear2038) {
  use("UTC0");
  struct Case {
    int64_t t;
    int year, mon, mday, hour, wday;
    const char* text;
  } cases[] = {
      {0, 70, 0, 1, 0, 4, "Thu Jan  1 00:00:00 1970\n"},
      {2147483648LL, 138, 0, 19, 3, 2, "Tue Jan 19 03:14:08 2038\n"},
      {8589934592LL, 342, 2, 16, 12, 3, "Wed Mar 16 12:56:32 2242\n"},
      {-86400, 69, 11, 31, 0, 3, "Wed Dec 31 00:00:00 1969\n"},
  };
  for (const Case& c : cases) {
    msos_tm tm;
    ASSERT_EQ(msos_gmtime_r(&c.t, &tm), &tm) << c.t;
    EXPECT_EQ(tm.tm_year, c.year);
    EXPECT_EQ(tm.tm_mon, c.mon);
    EXPECT_EQ(tm.tm_mday, c.mday);
    EXPECT_EQ(tm.tm_hour, c.hour);
    EXPECT_EQ(tm.tm_wday, c.wday);
    msos_tm lt;
    ASSERT_NE(msos_localtime_r(&c.t, &lt), nullptr);
    EXPECT_EQ(lt.tm_yday, tm.tm_yday);
    char text[26];
    ASSERT_EQ(msos_ctime_r(&c.t, text), text) << c.t;
    EXPECT_EQ(std::string(text), c.text);
  }
  const int64_t year_10000 = 253402300800LL, year_999 = -30610224001LL;
  char text[26] = "untouched";
  // A year outside four digits does not fit the fixed layout, so the call returns null and leaves
  // the buffer untouched.
  EXPECT_EQ(msos_ctime_r(&year_10000, text), nullptr) << "five year digits do not fit 26 bytes";
  EXPECT_EQ(msos_ctime_r(&year_999, text), nullptr);
  EXPECT_STREQ(text, "untouched");
  use("JST-9");
  msos_tm lt;
  const int64_t zero = 0;
  ASSERT_NE(msos_localtime_r(&zero, &lt), nullptr);
  // At the epoch, local time under JST-9 shows hour 9.
  EXPECT_EQ(lt.tm_hour, 9);
}

TEST(Sleep, WholeMillisecondsAndNothingForZero) {
  using clk = std::chrono::steady_clock;
  auto t0 = clk::now();
  // 0.0509 seconds must sleep at least 50 ms.
  msos_sleep_ex(0.0509);
  auto slept = std::chrono::duration_cast<std::chrono::microseconds>(clk::now() - t0).count();
  EXPECT_GE(slept, 50000);
  t0 = clk::now();
  // Zero, a negative time, one microsecond and a thread yield together must stay far under a
  // second.
  msos_sleep_ex(0);
  msos_sleep_ex(-3);
  msos_sleep_ex(0.000001);
  msos_relinquish_thread();
  slept = std::chrono::duration_cast<std::chrono::microseconds>(clk::now() - t0).count();
  // Far below a second (what a zero rounded up to a whole second would take), with room for
  // a loaded or emulated machine where even a yield can wait a few scheduler slices.
  EXPECT_LT(slept, 900000);
  t0 = clk::now();
  // Giving up the process must take at least one millisecond.
  msos_relinquish_process();
  EXPECT_GE(std::chrono::duration_cast<std::chrono::microseconds>(clk::now() - t0).count(), 1000);
}

// ------------------------------------------------------------------ random numbers and small services

TEST(Random, NonNegativeNumbersFromTheSystemSource) {
  // After init, 200 draws are non-negative and nearly all distinct, which is expected from a
  // system source. After msos_rand_end, the draw returns a fixed number and seeding fails. Init is
  // called again at the end for later tests.
  ASSERT_NE(msos_rand_init(), 0);
  EXPECT_EQ(msos_rand_set_seed(), 1);
  std::set<int32_t> seen;
  for (int i = 0; i < 200; i++) {
    int32_t v = msos_rand_get_pos_int();
    EXPECT_GE(v, 0);
    seen.insert(v);
  }
  EXPECT_GT(seen.size(), 190u);
  EXPECT_EQ(msos_rand_end(), 1);
  EXPECT_EQ(msos_rand_get_pos_int(), 2074984175) << "no source: the fixed number";
  EXPECT_EQ(msos_rand_set_seed(), 0);
  msos_rand_init();
}

TEST(FileKey, DependsOnFileAndIdAndKeepsBit31Clear) {
  TempDir t;
  kvntest::write_file(t / "one", "");
  kvntest::write_file(t / "two", "");
  std::string one = t / "one", two = t / "two";
  int32_t k1 = msos_ftok(one.c_str(), 1);
  EXPECT_EQ(msos_ftok(one.c_str(), 1), k1);
  EXPECT_NE(msos_ftok(two.c_str(), 1), k1);
  // The id affects only bits 24 to 30: the low 24 bits stay the same for ids 1 and 2, and 0x7F
  // appears whole in bits 24 to 30.
  EXPECT_EQ(msos_ftok(one.c_str(), 2) & 0x00FFFFFF, k1 & 0x00FFFFFF);
  EXPECT_EQ((msos_ftok(one.c_str(), 0x7F) >> 24) & 0x7F, 0x7F);
  // Even with id 0xFF, bit 31 is cleared, so the key stays non-negative. A missing file gives -1.
  EXPECT_GE(msos_ftok(one.c_str(), 0xFF), 0) << "bit 31 cleared";
  EXPECT_EQ(msos_ftok((t / "missing").c_str(), 1), -1);
  // The sum of the name's bytes: "/" alone gives 47 * 47 * 2 plus the device.
  struct stat st;
  ASSERT_EQ(stat("/", &st), 0);
  EXPECT_EQ(msos_ftok("/", 0), static_cast<int32_t>((47 * 47 * 2 + st.st_dev) & 0xFFFFFF));
}

// Reads keys from the input descriptor and writes the prompt to its own descriptor. Each kept key
// echoes '*', and Enter (\n or \r) echoes a line end and ends input. DEL (0x7f) echoes a line end
// and discards what was typed. Keys past size - 1 are dropped without echo. End of input before
// Enter gives null.
TEST(Password, KeysWithoutEchoAndStartingOver) {
  struct Case {
    std::string keys;
    uint32_t size;
    const char* result;  // nullptr: no password
    std::string echo;
  } cases[] = {
      {"secret\n", 16, "secret", "******\n"},
      {"ab\x7f"
       "cd\r",
       16, "cd", "**\n**\n"},           // backspace discards what was typed
      {"abcdef\n", 4, "abc", "***\n"},  // at most size - 1 characters
      {"abc", 16, nullptr, "***\n"},    // no Enter before the end: nothing
      {"\n", 16, "", "\n"},
  };
  for (const Case& c : cases) {
    int in[2], prompt[2], echo[2];
    ASSERT_EQ(pipe(in), 0);
    ASSERT_EQ(pipe(prompt), 0);
    ASSERT_EQ(pipe(echo), 0);
    // The keys are written before the call, and the write end is closed so the call meets end of
    // input after them.
    ASSERT_EQ(write(in[1], c.keys.data(), c.keys.size()), static_cast<ssize_t>(c.keys.size()));
    close(in[1]);
    char buf[16];
    char* r = msos_getpass_fd(in[0], prompt[1], echo[1], "pw: ", buf, c.size);
    // The write ends are closed before draining, or drain would wait on them.
    close(prompt[1]);
    close(echo[1]);
    if (c.result) {
      ASSERT_EQ(r, buf);
      EXPECT_STREQ(buf, c.result);
    } else {
      EXPECT_EQ(r, nullptr);
    }
    EXPECT_EQ(drain(echo[0]), c.echo) << c.keys;
    std::string prompts = drain(prompt[0]);
    EXPECT_EQ(prompts.substr(0, 4), "pw: ");
    close(in[0]);
    close(prompt[0]);
    close(echo[0]);
  }
  char buf[1];
  // A 1-byte buffer with no prompt or echo descriptors gives null.
  EXPECT_EQ(msos_getpass_fd(0, -1, -1, "", buf, 1), nullptr);
}

TEST(SmallServices, AtomicsAndThreadIds) {
  uint32_t v = 0;
  // Increment and decrement return the new value, and decrementing 0 wraps to 0xFFFFFFFF. The
  // exchange returns the old value.
  EXPECT_EQ(msos_atomic_inc(&v), 1u);
  EXPECT_EQ(msos_atomic_dec(&v), 0u);
  EXPECT_EQ(msos_atomic_dec(&v), 0xFFFFFFFFu);
  int32_t x = 5;
  EXPECT_EQ(msos_interlockedexchange(&x, 9), 5);
  EXPECT_EQ(x, 9);
  EXPECT_EQ(msos_GetCurrentThreadId(), static_cast<uint32_t>(gettid()));
  EXPECT_EQ(msos_GetACP(), 65001u);
}

// ------------------------------------------------------------------ registry calls

class RegistryCalls : public ::testing::Test {
 protected:
  // Registry calls in these tests keep their data under this test's temporary directory. dir_ is
  // built before SetUp runs, so its path is ready here.
  void SetUp() override { setenv("KVN_REGISTRY_ROOT", dir_.path().c_str(), 1); }
  void TearDown() override { unsetenv("KVN_REGISTRY_ROOT"); }
  TempDir dir_;
};

// A newly created key reports disposition 1. A query with null data fills in only the type and the
// size, which includes the NUL here. Value names match in any letter case. A buffer one byte short
// returns 234 and the size needed. A missing name gives 2, a name with an invalid UTF-8 byte gives
// 13, and a write through a key opened for reading gives 5.
TEST_F(RegistryCalls, StringValuesComeBackWithTheirNulAndSize) {
  msos_hkey k = nullptr;
  uint32_t disp = 0;
  const char* key = "Software\\BRASTOW\\QRzTKV-HOLDX\\App\\v10.20-H (UTF8)";
  ASSERT_EQ(msos_regcreatekeyex(MSOS_HKEY_LOCAL_MACHINE, key, 0, nullptr, 0, MSOS_KEY_ALL_ACCESS, nullptr, &k, &disp),
            0);
  EXPECT_EQ(disp, 1u);
  const char value[] = "/opt/kvn\\";
  ASSERT_EQ(msos_regsetvalueex(k, "KORVANEPATH", 0, MSOS_REG_SZ, reinterpret_cast<const uint8_t*>(value), sizeof value),
            0);
  EXPECT_EQ(msos_regflushkey(k), 0);
  EXPECT_EQ(msos_regclosekey(k), 0);

  ASSERT_EQ(msos_regopenkeyex(MSOS_HKEY_LOCAL_MACHINE, key, 0, MSOS_KEY_READ, &k), 0);
  uint32_t type = 0, size = 0;
  EXPECT_EQ(msos_regqueryvalueex(k, "KORVANEPATH", nullptr, &type, nullptr, &size), 0) << "no data: just the size";
  EXPECT_EQ(size, sizeof value);
  EXPECT_EQ(type, MSOS_REG_SZ);
  uint8_t buf[64];
  size = sizeof value - 1;
  EXPECT_EQ(msos_regqueryvalueex(k, "korvanepath", nullptr, &type, buf, &size), 234);
  EXPECT_EQ(size, sizeof value);
  size = sizeof buf;
  ASSERT_EQ(msos_regqueryvalueex(k, "KORVANEPATH", nullptr, &type, buf, &size), 0);
  EXPECT_STREQ(reinterpret_cast<char*>(buf), value);
  EXPECT_EQ(size, sizeof value);
  EXPECT_EQ(msos_regqueryvalueex(k, "Missing", nullptr, &type, buf, &size), 2);
  EXPECT_EQ(msos_regqueryvalueex(k, "bad\xFF", nullptr, &type, buf, &size), 13);
  EXPECT_EQ(msos_regsetvalueex(k, "x", 0, MSOS_REG_SZ, reinterpret_cast<const uint8_t*>("x"), 2), 5)
      << "opened for reading only";
  msos_regclosekey(k);
  // The same path under another root is a different key: it gives 2 and leaves k null.
  EXPECT_EQ(msos_regopenkeyex(MSOS_HKEY_CURRENT_USER, key, 0, MSOS_KEY_READ, &k), 2);
  EXPECT_EQ(k, nullptr);
}

// String types return the text up to the first NUL, plus one NUL. A missing NUL is added without
// reading past the stored size. An ill-formed byte becomes U+FFFD. Only the first string of a
// multi-string comes back. Binary values come back byte for byte. The disposition pointer may be
// null.
TEST_F(RegistryCalls, StringTypesAreCutAtTheirNulAndCleanedOtherTypesKeptWhole) {
  msos_hkey k = nullptr;
  ASSERT_EQ(msos_regcreatekeyex(MSOS_HKEY_CURRENT_USER, "Software\\T", 0, nullptr, 0, MSOS_KEY_ALL_ACCESS, nullptr, &k,
                                nullptr),
            0);
  struct Case {
    const char* name;
    uint32_t type;
    std::string stored;  // what is set, with its size
    std::string back;    // what comes back, NUL included for string types
  } cases[] = {
      {"sz", MSOS_REG_SZ, std::string("abc\0", 4), std::string("abc\0", 4)},
      {"no nul", MSOS_REG_SZ, "abc", std::string("abc\0", 4)},  // never read past size
      {"inner nul", MSOS_REG_EXPAND_SZ, std::string("ab\0cd\0", 6), std::string("ab\0", 3)},
      {"ill-formed", MSOS_REG_SZ, std::string("a\xC0z\0", 4), std::string("a\xEF\xBF\xBDz\0", 6)},
      {"empty", MSOS_REG_SZ, "", std::string("\0", 1)},
      {"multi", MSOS_REG_MULTI_SZ, std::string("one\0two\0\0", 9), std::string("one\0", 4)},
      {"binary", MSOS_REG_BINARY, std::string("a\0\xC0", 3), std::string("a\0\xC0", 3)},
  };
  for (const Case& c : cases) {
    ASSERT_EQ(msos_regsetvalueex(k, c.name, 0, c.type, reinterpret_cast<const uint8_t*>(c.stored.data()),
                                 static_cast<uint32_t>(c.stored.size())),
              0)
        << c.name;
    uint8_t buf[32];
    uint32_t size = sizeof buf, type = 0;
    ASSERT_EQ(msos_regqueryvalueex(k, c.name, nullptr, &type, buf, &size), 0) << c.name;
    EXPECT_EQ(std::string(reinterpret_cast<char*>(buf), size), c.back) << c.name;
    EXPECT_EQ(type, c.type);
  }
  msos_regclosekey(k);
}

// ------------------------------------------------------------------ code pages

// "日本語テキスト" and its encodings.
const std::string kJapaneseUtf8 =
    "\xE6\x97\xA5\xE6\x9C\xAC\xE8\xAA\x9E\xE3\x83\x86\xE3\x82\xAD\xE3\x82\xB9\xE3\x83\x88";
const std::string kJapaneseSjis = "\x93\xFA\x96\x7B\x8C\xEA\x83\x65\x83\x4C\x83\x58\x83\x67";
const std::string kJapaneseEuc = "\xC6\xFC\xCB\xDC\xB8\xEC\xA5\xC6\xA5\xAD\xA5\xB9\xA5\xC8";

// The first call with a null output only measures, storing the byte count in out_size. The mode
// word starts at 7 and must read 0 afterwards. in_size is set again because each call writes back
// how many input bytes it used. On failure, the code goes to hr and the result is "<failed>".
std::string convert(uint32_t from, uint32_t to, const std::string& in, int32_t* hr = nullptr) {
  uint32_t mode = 7;
  int32_t in_size = static_cast<int32_t>(in.size()), out_size = 0;
  int32_t r = msos_ConvertINetString(&mode, from, to, in.data(), &in_size, nullptr, &out_size);
  if (hr) *hr = r;
  if (r != MSOS_S_OK) return "<failed>";
  EXPECT_EQ(mode, 0u);
  std::string out(static_cast<size_t>(out_size), '\0');
  in_size = static_cast<int32_t>(in.size());
  EXPECT_EQ(msos_ConvertINetString(&mode, from, to, in.data(), &in_size, out.data(), &out_size), MSOS_S_OK);
  EXPECT_EQ(in_size, static_cast<int32_t>(in.size())) << "all consumed";
  out.resize(static_cast<size_t>(out_size));
  return out;
}

// Each pair converts in both directions. A single byte in page 932 becomes two bytes in 51932.
// Page 1200 output is UTF-16 with the low byte of each unit first, and a character beyond the BMP
// becomes a surrogate pair. 65001 to itself still replaces an ill-formed byte with U+FFFD.
TEST(CodePages, JapaneseTextThroughShiftJisAndEucJp) {
  struct Case {
    uint32_t from, to;
    std::string in, out;
  } cases[] = {
      {65001, 932, kJapaneseUtf8, kJapaneseSjis},
      {932, 65001, kJapaneseSjis, kJapaneseUtf8},
      {65001, 51932, kJapaneseUtf8, kJapaneseEuc},
      {51932, 932, kJapaneseEuc, kJapaneseSjis},
      {932, 51932, "\xB1", "\x8E\xB1"},  // half-width katakana
      {65001, 1252, "caf\xC3\xA9 \xE2\x82\xAC", "caf\xE9 \x80"},
      {1252, 65001, "\xE9\x80", "\xC3\xA9\xE2\x82\xAC"},
      {65001, 936, "\xE4\xB8\xAD", "\xD6\xD0"},    // 中
      {65001, 51949, "\xED\x95\x9C", "\xC7\xD1"},  // 한
      {65001, 65001, "a\xC0z", "a\xEF\xBF\xBDz"},
      {65001, 1200, "A\xF0\x9F\x98\x80", std::string("A\0\x3D\xD8\x00\xDE", 6)},
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.from, c.to, c.in), c.out) << c.from << "->" << c.to;
}

// A character the target page lacks becomes one '?', even one that needs a surrogate pair.
// Ill-formed input becomes U+FFFD when the target is Unicode and '?' otherwise. A lead byte cut
// off at the end and a lone surrogate also give U+FFFD, and conversion continues after each.
TEST(CodePages, UnmappableBecomesQuestionMarkAndIllFormedGoesOn) {
  struct Case {
    uint32_t from, to;
    std::string in, out;
  } cases[] = {
      {65001, 932,
       "a\xE2\x82\xAC"
       "b",
       "a?b"},                                // no euro sign in Shift_JIS
      {65001, 932, "\xF0\x9F\x98\x80", "?"},  // one '?' for a character outside the BMP
      {65001, 1252, "\xE6\x97\xA5", "?"},
      {932, 65001,
       "a\x80"
       "b",
       "a\xEF\xBF\xBD"
       "b"},                                   // a byte that is no character
      {932, 65001, "a\x93", "a\xEF\xBF\xBD"},  // a lead byte cut at the end
      {932, 1252,
       "\x93\xFA"
       "x",
       "?x"},
      {65001, 51932, "\xC0", "?"},  // ill-formed towards a non-Unicode page
      {1200, 65001,
       std::string("\x00\xD8"
                   "A\0",
                   4),
       "\xEF\xBF\xBD"
       "A"},  // lone surrogate
  };
  for (const Case& c : cases) EXPECT_EQ(convert(c.from, c.to, c.in), c.out) << c.from << "->" << c.to;
}

// Five output bytes hold only two whole 2-byte characters, so the third is not started. in_size
// then reports the 6 input bytes of those two characters. The mode pointer may be null.
TEST(CodePages, AFullOutputStopsAtACharacterBoundary) {
  int32_t in_size = static_cast<int32_t>(kJapaneseUtf8.size()), out_size = 5;
  char out[8];
  ASSERT_EQ(msos_ConvertINetString(nullptr, 65001, 932, kJapaneseUtf8.data(), &in_size, out, &out_size), MSOS_S_OK);
  EXPECT_EQ(out_size, 4) << "two whole characters";
  EXPECT_EQ(in_size, 6) << "the bytes of those two characters";
  EXPECT_EQ(std::string(out, 4), kJapaneseSjis.substr(0, 4));
  // An in_size of -1 reads up to the NUL and reports the bytes used without it.
  in_size = -1;
  out_size = 100;
  char all[100];
  ASSERT_EQ(msos_ConvertINetString(nullptr, 65001, 932, kJapaneseUtf8.c_str(), &in_size, all, &out_size), MSOS_S_OK);
  EXPECT_EQ(in_size, static_cast<int32_t>(kJapaneseUtf8.size())) << "-1: up to the NUL";
  EXPECT_EQ(out_size, static_cast<int32_t>(kJapaneseSjis.size()));
}

// Sizes on the wide side count UTF-16 units: the seven characters give 7 units, measured first
// with a null output.
TEST(CodePages, WideSidesCountUtf16Units) {
  int32_t in_size = static_cast<int32_t>(kJapaneseSjis.size()), out_size = 0;
  ASSERT_EQ(msos_ConvertINetMultiByteToUnicode(nullptr, 932, kJapaneseSjis.data(), &in_size, nullptr, &out_size),
            MSOS_S_OK);
  EXPECT_EQ(out_size, 7);
  char16_t wide[16];
  out_size = 16;
  ASSERT_EQ(msos_ConvertINetMultiByteToUnicode(nullptr, 932, kJapaneseSjis.data(), &in_size, wide, &out_size),
            MSOS_S_OK);
  ASSERT_EQ(out_size, 7);
  EXPECT_EQ(std::u16string(wide, 7), u"\u65E5\u672C\u8A9E\u30C6\u30AD\u30B9\u30C8");
  char back[32];
  int32_t units = 7, bytes = sizeof back;
  ASSERT_EQ(msos_ConvertINetUnicodeToMultiByte(nullptr, 51932, wide, &units, back, &bytes), MSOS_S_OK);
  EXPECT_EQ(units, 7);
  EXPECT_EQ(std::string(back, static_cast<size_t>(bytes)), kJapaneseEuc);
  const char16_t pair[] = {0xD83D, 0xDE00, 0};
  // A surrogate pair needs four bytes in 65001, and with only three available nothing is
  // converted, not even half of the pair.
  units = -1;
  bytes = 3;
  ASSERT_EQ(msos_ConvertINetUnicodeToMultiByte(nullptr, 65001, pair, &units, back, &bytes), MSOS_S_OK);
  EXPECT_EQ(units, 0) << "a pair is never split: four bytes do not fit in three";
  EXPECT_EQ(bytes, 0);
}

// An unknown page is S_FALSE for availability and E_FAIL for a conversion. msos_GetCPInfo stores
// the largest byte count for one character and returns 1, or returns 0 for a page it does not
// handle.
TEST(CodePages, AvailabilityAndUnknownPages) {
  EXPECT_EQ(msos_IsConvertINetStringAvailable(65001, 932), MSOS_S_OK);
  EXPECT_EQ(msos_IsConvertINetStringAvailable(1200, 51949), MSOS_S_OK);
  EXPECT_EQ(msos_IsConvertINetStringAvailable(932, 12345), MSOS_S_FALSE);
  int32_t hr = 0;
  convert(12345, 65001, "x", &hr);
  EXPECT_EQ(hr, MSOS_E_FAIL);
  struct Case {
    uint32_t cp;
    int32_t max;
  } cases[] = {{65001, 4}, {1252, 1}, {932, 2}, {936, 2}, {51932, 3}, {51949, 2}, {1200, 4}};
  for (const Case& c : cases) {
    int32_t max = 0;
    EXPECT_EQ(msos_GetCPInfo(c.cp, &max), 1);
    EXPECT_EQ(max, c.max) << c.cp;
  }
  EXPECT_EQ(msos_GetCPInfo(437, nullptr), 0);
}

}  // namespace msos_test
