// The network client's configuration: locating a file through its variable and
// MSCONFIGFILEPATH, the server lookup with its type defaults and every key's missing and
// bad-value message (one table), the user authentication file, and the start that reads
// them once per process.
#include <gtest/gtest.h>
#include <pwd.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <map>
#include <string>
#include <vector>

#include "kvn/msbasic.h"
#include "kvn/mserror.h"
#include "kvn/mssp.h"
#include "netclient.h"
#include "rt_fixture.h"

namespace net_config_test {

// One error-stack entry as the tests compare it: its id and the string form of each argument.
// Equality needs both, so a table row fails on a wrong id, a wrong argument or an extra one.
struct Frame {
  int32_t id;
  std::vector<std::string> args;
  bool operator==(const Frame& o) const { return id == o.id && args == o.args; }
};

// Prints the id followed by each argument in quotes, so a gtest mismatch shows which entry and
// which argument differed.
std::ostream& operator<<(std::ostream& os, const Frame& f) {
  os << f.id;
  for (const auto& a : f.args) os << " '" << a << "'";
  return os;
}

// The whole stack, top first, with string arguments; empties it.
std::vector<Frame> take_stack() {
  // Reads the top id and its arguments, then pops, and repeats until the id is 0. The cap of 20
  // entries bounds the loop whatever the stack holds.
  std::vector<Frame> v;
  for (int i = 0; i < 20 && mserror_geterr_id() != 0; i++) {
    Frame f{mserror_geterr_id(), {}};
    int64_t a = 0;
    // Arguments are read by index until mserror_geterr_arg stops returning 1, at most nine per
    // entry.
    for (int32_t k = 0; k < 9 && mserror_geterr_arg(&a, k) == 1; k++)
      f.args.push_back(a ? reinterpret_cast<const char*>(a) : "");
    v.push_back(f);
    mserror_pop();
  }
  return v;
}

// Name of the effective user, or "Unknown" when getpwuid finds no entry. The LookupTable test
// expects it as the login of a block whose LOGIN is empty.
std::string os_user() {
  passwd* pw = getpwuid(geteuid());
  return pw ? pw->pw_name : "Unknown";
}

// ------------------------------------------------------------------ locating files

TEST(Locate, VariableThenSearchPathTable) {
  // Each row sets the two variables, creates files, and expects either a located path or the exact
  // error stack.
  struct Case {
    const char* what;
    std::string value;               // of KVNT_CFGFILE; "<unset>" leaves it unset
    std::string search;              // of MSCONFIGFILEPATH; "<unset>" leaves it unset
    std::vector<std::string> files;  // created, relative to the case directory
    std::string expected;            // path relative to the case directory, or "" on failure
    std::vector<Frame> stack;        // on failure
  };
  // An '@' in a value or search path stands for the case's temporary directory and is expanded
  // below. A relative name such as "x.cfg" can only be found through MSCONFIGFILEPATH.
  const Case cases[] = {
      {"unset variable", "<unset>", "<unset>", {}, "", {{18007, {"KVNT_CFGFILE"}}}},
      {"empty variable", "", "<unset>", {}, "", {{18007, {"KVNT_CFGFILE"}}}},
      {"named file exists", "@/a/x.cfg", "<unset>", {"a/x.cfg"}, "a/x.cfg", {}},
      {"not found, no search path", "x.cfg", "<unset>", {}, "", {{18008, {"x.cfg"}}, {18007, {"MSCONFIGFILEPATH"}}}},
      {"empty element skipped, second directory holds it", "x.cfg", "@/d1;;@/d2", {"d2/x.cfg"}, "d2/x.cfg", {}},
      {"first directory that holds it wins", "x.cfg", "@/d1;@/d2", {"d1/x.cfg", "d2/x.cfg"}, "d1/x.cfg", {}},
      {"trailing separator", "x.cfg", "@/d1;", {"d1/x.cfg"}, "d1/x.cfg", {}},
      {"found nowhere", "x.cfg", "@/d1;@/d2", {}, "", {{18008, {"x.cfg"}}}},
      {"only separators", "x.cfg", ";;", {}, "", {{18008, {"x.cfg"}}}},
      {"a directory is not the file", "x.cfg", "@/d1;@/d2", {"d1/x.cfg/", "d2/x.cfg"}, "d2/x.cfg", {}},
  };
  // Every case gets a fresh install directory and temporary directory, so files made for one row
  // cannot satisfy the next.
  for (const Case& c : cases) {
    kvntest::InstallDir dir;
    std::string base = kvntest::make_temp_dir("locate");
    // Replaces every '@' with base. With base B, "@/d1;;@/d2" becomes "B/d1;;B/d2".
    auto expand = [&](std::string s) {
      for (size_t p; (p = s.find('@')) != std::string::npos;) s.replace(p, 1, base);
      return s;
    };
    for (const std::string& f : c.files) {
      // An entry ending in '/' is made a directory rather than a file. This lets the last row put
      // a directory named x.cfg ahead of the real file.
      if (f.back() == '/')
        std::filesystem::create_directories(base + "/" + f);
      else
        kvntest::write_file(base + "/" + f, "A=1\n");
    }
    // Both variables are set before the runtime is started in environment mode.
    if (c.value != "<unset>") setenv("KVNT_CFGFILE", expand(c.value).c_str(), 1);
    if (c.search != "<unset>") setenv("MSCONFIGFILEPATH", expand(c.search).c_str(), 1);
    {
      rttest::Started rt{rttest::UseEnvironment{}};
      ASSERT_TRUE(rt.ok()) << rt.failure();
      char buf[NETCLIENT_PATH_SIZE];
      // An entry is pushed before the call. The failure stacks in the table do not contain it, and
      // the success check below wants an empty stack, so the lookup must drop it.
      mserror_seterr(1, 0);
      char* got = cfgfile_locate("KVNT_CFGFILE", buf, sizeof buf);
      if (c.expected.empty()) {
        EXPECT_EQ(got, nullptr) << c.what;
        EXPECT_EQ(take_stack(), c.stack) << c.what;
      } else {
        // On success the returned pointer is the caller's buffer itself. ASSERT stops the case
        // before buf is read when it is not.
        ASSERT_EQ(got, buf) << c.what << ": " << rttest::stack_text();
        EXPECT_EQ(std::string(buf), base + "/" + c.expected) << c.what;
        // The empty-stack check is made only for rows that set a search path.
        if (c.search != "<unset>") EXPECT_EQ(mserror_geterr_id(), 0) << c.what << ": the stack is emptied";
      }
    }
    // Both variables are unset so the next row starts from the "<unset>" state its fields assume.
    unsetenv("KVNT_CFGFILE");
    unsetenv("MSCONFIGFILEPATH");
    kvntest::remove_tree(base);
  }
}

// A FIFO or a device would block the start or never end: only regular files are read.
TEST(Locate, OnlyARegularFileIsTaken) {
  // "fifo" is a marker: a FIFO is created in the temporary directory. The other two device nodes
  // are used as they are.
  for (const char* special : {"fifo", "/dev/zero", "/dev/null"}) {
    kvntest::InstallDir dir;
    std::string base = kvntest::make_temp_dir("locatespecial");
    std::string path = special;
    if (path == "fifo") {
      path = base + "/x.cfg";
      ASSERT_EQ(mkfifo(path.c_str(), 0600), 0);
    }
    setenv("KVNT_CFGFILE", path.c_str(), 1);
    {
      rttest::Started rt{rttest::UseEnvironment{}};
      ASSERT_TRUE(rt.ok()) << rt.failure();
      char buf[NETCLIENT_PATH_SIZE];
      EXPECT_EQ(cfgfile_locate("KVNT_CFGFILE", buf, sizeof buf), nullptr) << special;
      // The expected stack has two frames, both carrying the path: 18008 on top and
      // NETCFG_E_NOT_REGULAR beneath it.
      EXPECT_EQ(take_stack(), (std::vector<Frame>{{18008, {path}}, {NETCFG_E_NOT_REGULAR, {path}}})) << special;
      // cfgfile_read on the same variable must return null as well, without opening the FIFO in a
      // way that would hang the test.
      EXPECT_EQ(cfgfile_read("KVNT_CFGFILE"), nullptr) << special << ": no read that would block";
    }
    unsetenv("KVNT_CFGFILE");
    // For the device rows only the temporary directory is removed; the device paths are never
    // touched.
    kvntest::remove_tree(base);
  }
}

// The file exists, but its full path is longer than the buffer. The lookup must fail with the same
// top id as a file found nowhere, rather than write a truncated path.
TEST(Locate, PathThatDoesNotFitTheBufferIsNotCut) {
  std::string base = kvntest::make_temp_dir("locate");
  kvntest::InstallDir dir;
  kvntest::write_file(base + "/x.cfg", "A=1\n");
  setenv("KVNT_CFGFILE", (base + "/x.cfg").c_str(), 1);
  {
    rttest::Started rt{rttest::UseEnvironment{}};
    ASSERT_TRUE(rt.ok()) << rt.failure();
    char small[8];
    EXPECT_EQ(cfgfile_locate("KVNT_CFGFILE", small, sizeof small), nullptr);
    EXPECT_EQ(mserror_geterr_id(), 18008);
  }
  unsetenv("KVNT_CFGFILE");
  kvntest::remove_tree(base);
}

// ------------------------------------------------------------------ server lookup

using Lines = std::vector<std::pair<std::string, std::string>>;

std::string block(const char* begin, const char* end, const Lines& lines) {
  std::string s = std::string(begin) + "\n";
  for (const auto& [k, v] : lines) s += v == "<none>" ? k + "\n" : k + "=" + v + "\n";
  return s + end + "\n";
}

// Replaces (or, with "<drop>", removes) keys of a block's lines; new keys are appended.
Lines edit(Lines lines, const std::map<std::string, std::string>& changes) {
  // Changes are applied in std::map key order. Each change touches every line with that key,
  // duplicates included.
  for (const auto& [k, v] : changes) {
    bool found = false;
    for (auto it = lines.begin(); it != lines.end();) {
      if (it->first == k) {
        found = true;
        if (v == "<drop>") {
          it = lines.erase(it);
          // erase already returned the next element, so the increment is skipped.
          continue;
        }
        it->second = v;
      }
      ++it;
    }
    // A "<drop>" for a key that is absent changes nothing. For example, edit(kServer,
    // {{"HOST","<drop>"},{"CLIENT_SNDBUF_SIZE","0"}}) removes HOST and appends
    // CLIENT_SNDBUF_SIZE=0.
    if (!found && v != "<drop>") lines.push_back({k, v});
  }
  return lines;
}

// A complete server block. Each number differs, so the settings test can tell which source every
// field came from.
const Lines kServer = {{"NAME", "s1"},
                       {"TYPE", "t1"},
                       {"HOST", "h1"},
                       {"PORT_ADMIN", "1"},
                       {"PORT_SERVICE", "2"},
                       {"TIMEOUT_OPEN_INIT", "3"},
                       {"TIMEOUT_OPEN_REPLY", "4"},
                       {"TIMEOUT_NORMAL", "5"}};
// The type named by kServer's TYPE. It alone supplies PROTOCOL, and it gives fallback values for
// HOST and TIMEOUT_NORMAL.
const Lines kType = {{"TYPE", "t1"}, {"PROTOCOL", "tolk"}, {"HOST", "typehost"}, {"TIMEOUT_NORMAL", "50"}};

// Each test gets its own started runtime. write replaces both configuration files in that
// runtime's install directory; the tests then load and release.
class Lookup : public testing::Test {
 protected:
  void SetUp() override { ASSERT_TRUE(rt_.ok()) << rt_.failure(); }
  void write(const std::string& servers, const std::string& types) {
    kvntest::write_file(rt_.dir().netserver_cfg(), servers);
    kvntest::write_file(rt_.dir().netinternal_cfg(), types);
  }
  rttest::Started rt_;
};

TEST_F(Lookup, EveryKeysMissingAndBadValueTable) {
  // A null required protocol is accepted by the lookup, as LoadIsCounted shows. The rows whose
  // failure comes earlier leave it null.
  struct Case {
    const char* what;
    std::map<std::string, std::string> server;  // changes to the server block
    std::map<std::string, std::string> type;    // changes to the type block
    const char* name;
    const char* required;
    std::vector<Frame> stack;  // empty: success
  };
  // Only the first failure is reported. The "keys are checked in order" row expects the PORT_ADMIN
  // id alone, although TIMEOUT_NORMAL is also bad.
  const Case cases[] = {
      {"complete", {}, {}, "s1", "tolk", {}},
      {"no block of that name", {}, {}, "s2", nullptr, {{17101, {"s2"}}}},
      {"names compare case-sensitively", {}, {}, "S1", nullptr, {{17101, {"S1"}}}},
      {"TYPE missing", {{"TYPE", "<drop>"}}, {}, "s1", nullptr, {{17102, {"s1"}}}},
      {"TYPE empty", {{"TYPE", ""}}, {}, "s1", nullptr, {{17102, {"s1"}}}},
      {"no block of that type", {{"TYPE", "t9"}}, {}, "s1", nullptr, {{17119, {"t9", "s1"}}}},
      {"PROTOCOL missing", {}, {{"PROTOCOL", "<drop>"}}, "s1", nullptr, {{17170, {"s1"}}}},
      {"HOST missing everywhere", {{"HOST", "<drop>"}}, {{"HOST", "<drop>"}}, "s1", nullptr, {{17103, {"s1"}}}},
      {"HOST empty in the server block hides the type's", {{"HOST", ""}}, {}, "s1", nullptr, {{17103, {"s1"}}}},
      {"PORT_ADMIN missing", {{"PORT_ADMIN", "<drop>"}}, {}, "s1", nullptr, {{17122, {"s1"}}}},
      {"PORT_ADMIN not a number", {{"PORT_ADMIN", "x"}}, {}, "s1", nullptr, {{17124, {"x", "s1"}}}},
      {"PORT_ADMIN negative", {{"PORT_ADMIN", "-1"}}, {}, "s1", nullptr, {{17124, {"-1", "s1"}}}},
      {"PORT_SERVICE missing", {{"PORT_SERVICE", "<drop>"}}, {}, "s1", nullptr, {{17123, {"s1"}}}},
      {"PORT_SERVICE trailing letters", {{"PORT_SERVICE", "12ab"}}, {}, "s1", nullptr, {{17125, {"12ab", "s1"}}}},
      {"PORT_SERVICE negative", {{"PORT_SERVICE", "-5"}}, {}, "s1", nullptr, {{17125, {"-5", "s1"}}}},
      {"PORT_SERVICE too large",
       {{"PORT_SERVICE", "99999999999"}},
       {},
       "s1",
       nullptr,
       {{17125, {"99999999999", "s1"}}}},
      {"protocol differs from the required one", {}, {}, "s1", "other", {{17106, {"tolk", "s1"}}}},
      {"TIMEOUT_OPEN_INIT missing", {{"TIMEOUT_OPEN_INIT", "<drop>"}}, {}, "s1", nullptr, {{17108, {"s1"}}}},
      {"TIMEOUT_OPEN_INIT bad", {{"TIMEOUT_OPEN_INIT", "soon"}}, {}, "s1", nullptr, {{17107, {"soon", "s1"}}}},
      {"TIMEOUT_OPEN_REPLY missing", {{"TIMEOUT_OPEN_REPLY", "<drop>"}}, {}, "s1", nullptr, {{17144, {"s1"}}}},
      {"TIMEOUT_OPEN_REPLY bad", {{"TIMEOUT_OPEN_REPLY", "-3"}}, {}, "s1", nullptr, {{17145, {"-3", "s1"}}}},
      {"TIMEOUT_NORMAL empty in the server block hides the type's",
       {{"TIMEOUT_NORMAL", ""}},
       {},
       "s1",
       nullptr,
       {{17109, {"s1"}}}},
      {"TIMEOUT_NORMAL bad", {{"TIMEOUT_NORMAL", "1.5"}}, {}, "s1", nullptr, {{17110, {"1.5", "s1"}}}},
      {"CLIENT_SNDBUF_SIZE bad", {{"CLIENT_SNDBUF_SIZE", "big"}}, {}, "s1", nullptr, {{17128, {"big", "s1"}}}},
      {"CLIENT_RCVBUF_SIZE bad", {}, {{"CLIENT_RCVBUF_SIZE", "-2"}}, "s1", nullptr, {{17129, {"-2", "s1"}}}},
      {"CLIENT_MAX_SEND_SIZE bad", {{"CLIENT_MAX_SEND_SIZE", "1k"}}, {}, "s1", nullptr, {{17115, {"1k", "s1"}}}},
      {"CLIENT_MAX_RECV_SIZE bad", {{"CLIENT_MAX_RECV_SIZE", "x"}}, {}, "s1", nullptr, {{17117, {"x", "s1"}}}},
      {"keys are checked in order",
       {{"PORT_ADMIN", "<drop>"}, {"TIMEOUT_NORMAL", "bad"}},
       {},
       "s1",
       nullptr,
       {{17122, {"s1"}}}},
      {"the protocol is compared before the time-outs",
       {{"TIMEOUT_OPEN_INIT", "bad"}},
       {},
       "s1",
       "other",
       {{17106, {"tolk", "s1"}}}},
  };
  // The error stack makes its arrays at first use: make them before counting blocks.
  mserror_seterr_1arg_str(1, "warm up");
  // The reset drops the warm-up entry, so each row starts with an empty stack while the arrays
  // stay made.
  mserror_reset();
  for (const Case& c : cases) {
    // Each row rewrites both files and loads them afresh; the release at the end of the row pairs
    // with this load.
    write(block("MSNETSERVER", "MSNETSERVEREND", edit(kServer, c.server)),
          block("MSNETTYPE", "MSNETTYPEEND", edit(kType, c.type)));
    ASSERT_TRUE(netclient_config_load()) << c.what << ": " << rttest::stack_text();
    // The statistic read with mssp_get_spstat(3) is taken after the load. Comparing it after the
    // lookup shows the lookup keeps no blocks, on failure as well as success.
    int64_t blocks = mssp_get_spstat(3);
    net_server_settings s;
    // The pushed entry is absent from every expected failure stack, so a failing lookup replaces
    // what was on the stack.
    mserror_seterr(1, 0);
    int32_t ok = netclient_server_settings(&s, c.name, c.required);
    EXPECT_EQ(mssp_get_spstat(3), blocks) << c.what << ": the lookup leaves nothing allocated";
    if (c.stack.empty()) {
      EXPECT_EQ(ok, 1) << c.what << ": " << rttest::stack_text();
    } else {
      EXPECT_EQ(ok, 0) << c.what;
      EXPECT_EQ(take_stack(), c.stack) << c.what;
    }
    mserror_reset();
    netclient_config_release();
  }
}

TEST_F(Lookup, SettingsComeFromTheServerBlockElseItsType) {
  // Two blocks are named s1. The first has no HOST and sets the send buffer to 0; the second has
  // HOST "second". The type adds CLIENT_MAX_SEND_SIZE.
  write(block("MSNETSERVER", "MSNETSERVEREND", edit(kServer, {{"HOST", "<drop>"}, {"CLIENT_SNDBUF_SIZE", "0"}})) +
            block("MSNETSERVER", "MSNETSERVEREND", edit(kServer, {{"HOST", "second"}})),
        block("MSNETTYPE", "MSNETTYPEEND", edit(kType, {{"CLIENT_MAX_SEND_SIZE", "100"}})));
  ASSERT_TRUE(netclient_config_load()) << rttest::stack_text();
  net_server_settings s;
  ASSERT_TRUE(netclient_server_settings(&s, "s1", "tolk")) << rttest::stack_text();
  EXPECT_STREQ(s.name, "s1");
  EXPECT_STREQ(s.protocol, "tolk");
  EXPECT_STREQ(s.host, "typehost") << "the first block of the name is used; its HOST comes from the type";
  EXPECT_EQ(s.port_admin, 1);
  EXPECT_EQ(s.port_service, 2);
  EXPECT_EQ(s.timeout_open_init, 3);
  EXPECT_EQ(s.timeout_open_reply, 4);
  EXPECT_EQ(s.timeout_normal, 5) << "the server's own value beats the type's";
  // An explicit 0 is kept and is told apart from an unset size.
  EXPECT_EQ(s.client_sndbuf_size, 0);
  EXPECT_EQ(s.client_rcvbuf_size, -1) << "an optional size not set reads -1";
  EXPECT_EQ(s.client_max_send_size, 100);
  EXPECT_EQ(s.client_max_recv_size, -1);
  netclient_config_release();
}

TEST_F(Lookup, EmptyOrBlocklessFilesFindNoServer) {
  struct Case {
    std::string servers, types;
    int32_t id;
  };
  // The rows are: an empty server file; a server file whose only key stands outside any block; and
  // a server block whose type file is empty.
  const Case cases[] = {
      {"", block("MSNETTYPE", "MSNETTYPEEND", kType), 17101},
      {"# nothing\nNAME=s1\n", block("MSNETTYPE", "MSNETTYPEEND", kType), 17101},
      {block("MSNETSERVER", "MSNETSERVEREND", kServer), "", 17119},
  };
  for (const Case& c : cases) {
    write(c.servers, c.types);
    // Loading succeeds even with empty or blockless files; the failure shows only at lookup.
    ASSERT_TRUE(netclient_config_load());
    net_server_settings s;
    EXPECT_FALSE(netclient_server_settings(&s, "s1", nullptr));
    EXPECT_EQ(mserror_geterr_id(), c.id);
    netclient_config_release();
  }
}

TEST_F(Lookup, LoadIsCountedAndAFailedLoadKeepsNothing) {
  write(block("MSNETSERVER", "MSNETSERVEREND", kServer), block("MSNETTYPE", "MSNETTYPEEND", kType));
  // Loads are counted: after two loads, one release leaves the tables usable.
  ASSERT_TRUE(netclient_config_load());
  ASSERT_TRUE(netclient_config_load());
  netclient_config_release();
  net_server_settings s;
  EXPECT_TRUE(netclient_server_settings(&s, "s1", nullptr)) << "one load is still held";
  netclient_config_release();
  EXPECT_FALSE(netclient_server_settings(&s, "s1", nullptr));
  EXPECT_EQ(mserror_geterr_id(), 17101) << "nothing loaded";

  // The statistic is taken before a load that fails on the second file.
  int64_t blocks = mssp_get_spstat(3);
  // Removing the type file lets the server file be read first and then makes the load fail.
  unlink(rt_.dir().netinternal_cfg().c_str());
  EXPECT_FALSE(netclient_config_load());
  auto stack = take_stack();
  ASSERT_FALSE(stack.empty());
  // stack[0] is the top entry, so the type file's error sits above anything pushed earlier.
  EXPECT_EQ(stack[0].id, 18008) << "the reason of the second file stays on top";
  EXPECT_EQ(mssp_get_spstat(3), blocks) << "the server table read first is freed again";
}

// ------------------------------------------------------------------ user authentication file

class UserAuth : public testing::Test {
 protected:
  void SetUp() override { tmp_ = kvntest::make_temp_dir("userauth"); }
  void TearDown() override { kvntest::remove_tree(tmp_); }
  // chmod after writing sets the exact mode, since chmod is not masked by the umask as file
  // creation is.
  std::string write(const std::string& text, mode_t mode) {
    std::string path = tmp_ + "/userauth.cfg";
    kvntest::write_file(path, text);
    chmod(path.c_str(), mode);
    return path;
  }
  std::string tmp_;
};

// Four blocks: s1 complete; s2 with an empty LOGIN; s3 with a 40-byte LOGIN and no PASSWORD; and a
// second s1 block that must lose to the first.
const char kAuthFile[] =
    "MSUSERAUTH\nSERVER=s1\nLOGIN=alice\nPASSWORD=pw1\nMSUSERAUTHEND\n"
    "MSUSERAUTH\nSERVER=s2\nLOGIN=\nPASSWORD=pw2\nMSUSERAUTHEND\n"
    "MSUSERAUTH\nSERVER=s3\nLOGIN=a-name-of-forty-bytes-xxxxxxxxxxxxxxxxxx\nMSUSERAUTHEND\n"
    "MSUSERAUTH\nSERVER=s1\nLOGIN=second\nMSUSERAUTHEND\n";

TEST_F(UserAuth, LookupTable) {
  std::string path = write(kAuthFile, 0600);
  // The runtime is started with configuration text that names the authentication file.
  rttest::Started rt("MSUSERAUTHCONFIGFILE=" + path + "\n");
  ASSERT_TRUE(rt.ok()) << rt.failure();
  ASSERT_TRUE(netclient_userauth_load()) << rttest::stack_text();
  struct Case {
    const char* server;
    std::string login, password;
  };
  // s2 falls back to the process user's name. s3 comes back as the first 31 bytes of its name with
  // an empty password. An unknown server still succeeds with both strings empty.
  const Case cases[] = {
      {"s1", "alice", "pw1"},
      {"s2", os_user(), "pw2"},
      {"s3", "a-name-of-forty-bytes-xxxxxxxxx", ""},
      {"none", "", ""},
  };
  for (const Case& c : cases) {
    char login[NETCLIENT_LOGIN_SIZE], password[NETCLIENT_PASSWORD_SIZE];
    // Both buffers are filled with 'z', so an expected empty or short value matches only if the
    // lookup wrote a terminated string.
    memset(login, 'z', sizeof login);
    memset(password, 'z', sizeof password);
    ASSERT_TRUE(netclient_userauth_lookup(c.server, login, sizeof login, password, sizeof password));
    EXPECT_EQ(std::string(login), c.login) << c.server;
    EXPECT_EQ(std::string(password), c.password) << c.server;
  }
  netclient_userauth_release();
}

TEST_F(UserAuth, FileOthersCanReadIsRefused) {
  // Each refused mode lets group or others read (0640, 0604, 0644). The accepted modes include
  // 0620, so only read bits by others cause refusal.
  for (mode_t mode : {0640, 0604, 0644}) {
    std::string path = write(kAuthFile, mode);
    rttest::Started rt("MSUSERAUTHCONFIGFILE=" + path + "\n");
    ASSERT_TRUE(rt.ok()) << rt.failure();
    EXPECT_FALSE(netclient_userauth_load()) << std::oct << mode;
    // The refusal is a single frame with id 17174 and the path as its argument.
    EXPECT_EQ(take_stack(), (std::vector<Frame>{{17174, {path}}})) << std::oct << mode;
  }
  for (mode_t mode : {0600, 0400, 0620}) {
    std::string path = write(kAuthFile, mode);
    rttest::Started rt("MSUSERAUTHCONFIGFILE=" + path + "\n");
    ASSERT_TRUE(rt.ok()) << rt.failure();
    EXPECT_TRUE(netclient_userauth_load()) << std::oct << mode << ": " << rttest::stack_text();
    // Every successful load is released before the next mode's runtime starts.
    netclient_userauth_release();
  }
}

TEST_F(UserAuth, UnsetVariableLoadsNothingAndLooksUpEmpty) {
  // No configuration text: the authentication variable is unset, the load succeeds, nothing is
  // pushed, and the lookup clears the prefilled buffers.
  rttest::Started rt;
  ASSERT_TRUE(rt.ok()) << rt.failure();
  ASSERT_TRUE(netclient_userauth_load());
  EXPECT_EQ(mserror_geterr_id(), 0);
  char login[32] = "x", password[128] = "y";
  EXPECT_TRUE(netclient_userauth_lookup("s1", login, sizeof login, password, sizeof password));
  EXPECT_STREQ(login, "");
  EXPECT_STREQ(password, "");
}

// ------------------------------------------------------------------ the start

int32_t net_main(void) {
  netclient_register();
  return 1;
}

TEST(Start, UserAuthenticationFileUnsetStartsMissingFails) {
  auto run = [](const std::string& extra) {
    // Each start runs in a child process, because the files are read once per process and each
    // variant needs a fresh start.
    return kvntest::run_in_child([&] {
      kvntest::InstallDir dir(extra);
      if (msbasic_init_main(net_main) == 1) {
        msbasic_end_main(net_main);
        return 0;
      }
      // Exit code 18 marks a failed start whose top id is 18008, and 1 marks any other failure.
      // The second run therefore checks the reason too.
      return mserror_geterr_id() == 18008 ? 18 : 1;
    });
  };
  EXPECT_EQ(run("").exit_code, 0);
  EXPECT_EQ(run("MSUSERAUTHCONFIGFILE=/nonexistent/userauth.cfg\n").exit_code, 18);
}

TEST(Start, FilesAreReadOncePerProcess) {
  kvntest::InstallDir dir;
  ASSERT_EQ(msbasic_init_main(net_main), 1) << rttest::stack_text();
  // The server file is emptied after the start. The lookup still succeeds with the host from the
  // contents the start read, which the default install directory provides.
  kvntest::write_file(dir.netserver_cfg(), "");
  net_server_settings s;
  EXPECT_TRUE(netclient_server_settings(&s, "kvntolk", "tolk")) << rttest::stack_text();
  EXPECT_STREQ(s.host, "127.0.0.1");
  msbasic_end_main(net_main);
}

}  // namespace net_config_test
