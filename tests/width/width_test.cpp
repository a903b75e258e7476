// Cross-width results: an x86 application through the x86 Driver Manager and kvnlink32t/
// kvnlink32 must see what an x86-64 application sees through kvnlink64t/kvnlink64, from the
// same server peer. Both runs are kvn_odbc_probe (its case table is the place to add cases);
// their transcripts are compared case by case.
#include <gtest/gtest.h>
#include <fcntl.h>
#include <spawn.h>
#include <sql.h>
#include <sqlite3.h>
#include <signal.h>
#include <sys/wait.h>
#include <unistd.h>

#include <cstdlib>
#include <cstring>
#include <map>
#include <memory>
#include <string>
#include <vector>

#include "kvntest.h"
#include "peer_harness.hpp"

extern char** environ;

namespace width_test {

// This program and its probe are the x86 side.
static_assert(sizeof(void*) == 4 && sizeof(SQLLEN) == 4, "the cross-width test belongs to the x86 tree");

struct Side {
  const char* name;
  const char* probe;
  const char* trace_lib;
  const char* plain_lib;
  const char* stage;  // empty: this build's
};
const Side kX86 = {"x86", KVN_PROBE, KVN_DRIVER_TRACE_LIB, KVN_DRIVER_NOTRACE_LIB, ""};
const Side kNative = {"x86-64", KVN_NATIVE_PROBE, KVN_NATIVE_DRIVER_TRACE_LIB, KVN_NATIVE_DRIVER_NOTRACE_LIB,
                      KVN_NATIVE_STAGE_DIR};

constexpr int kProbeWaitMs = 120000;

// The data sources, one per driver build, with the same names on both sides.
const char* const kDataSources[] = {"kvn_trace", "kvn_plain"};

// One side's installation directory and unixODBC files; the probe runs with exactly these.
class SideSite {
 public:
  SideSite(const Side& side, uint16_t port) : side_(side), odbc_(kvntest::make_temp_dir("odbc")) {
    // A private ODBCSYSINI keeps InstallDir from setting up its own.
    setenv("ODBCSYSINI", odbc_.c_str(), 1);
    install_ = std::make_unique<kvntest::InstallDir>("", side.stage);
    kvntest::write_file(odbc_ + "/odbcinst.ini", std::string("[KVN trace]\nDriver=") + side.trace_lib +
                                                     "\n[KVN plain]\nDriver=" + side.plain_lib + "\n");
    std::string ini;
    for (const char* dsn : kDataSources) {
      ini += std::string("[") + dsn + "]\nDriver=" + (std::strcmp(dsn, "kvn_trace") == 0 ? "KVN trace" : "KVN plain") +
             "\nServer=127.0.0.1\nPort=" + std::to_string(port) + "\nDatabase=kvn\n";
    }
    kvntest::write_file(odbc_ + "/odbc.ini", ini);
    unsetenv("ODBCSYSINI");
  }
  ~SideSite() { kvntest::remove_tree(odbc_); }

  // The probe's environment: the test's, less everything the runtime or unixODBC reads,
  // plus this side's installation and files.
  std::vector<std::string> environment() const {
    std::vector<std::string> env;
    for (char** e = environ; *e; e++) {
      std::string v = *e;
      std::string name = v.substr(0, v.find('='));
      bool drop = name.rfind("ODBC", 0) == 0;
      for (const auto& r : kvntest::kRuntimeVariables) drop = drop || name == r;
      if (!drop) env.push_back(v);
    }
    for (std::string v : {"KORVANEPATH_FROM_ENV=1", "LANG=C.UTF-8", "ODBCINSTINI=odbcinst.ini"}) env.push_back(v);
    env.push_back("KORVANEPATH=" + install_->path());
    env.push_back("MSNLSFILE=" + install_->nls());
    env.push_back("ODBCSYSINI=" + odbc_);
    env.push_back("ODBCINI=" + odbc_ + "/odbc.ini");
    return env;
  }

  struct Run {
    int status = -1;
    std::string out, err;
  };
  Run probe(const std::vector<std::string>& args) const {
    Run r;
    std::string dir = kvntest::make_temp_dir("probe");
    posix_spawn_file_actions_t fa;
    posix_spawn_file_actions_init(&fa);
    posix_spawn_file_actions_addopen(&fa, 0, "/dev/null", O_RDONLY, 0);
    posix_spawn_file_actions_addopen(&fa, 1, (dir + "/out").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    posix_spawn_file_actions_addopen(&fa, 2, (dir + "/err").c_str(), O_WRONLY | O_CREAT | O_TRUNC, 0600);
    // The x86 probe is this build's program (emulated where the tests are); the other is native.
    std::vector<std::string> argv_s =
        &side_ == &kX86 ? kvntest::program_command(side_.probe) : std::vector<std::string>{side_.probe};
    argv_s.insert(argv_s.end(), args.begin(), args.end());
    std::vector<char*> argv, envp;
    for (auto& a : argv_s) argv.push_back(a.data());
    argv.push_back(nullptr);
    std::vector<std::string> env = environment();
    for (auto& e : env) envp.push_back(e.data());
    envp.push_back(nullptr);
    pid_t pid = -1;
    if (posix_spawn(&pid, argv[0], &fa, nullptr, argv.data(), envp.data()) == 0) {
      // Bounded: a probe that hangs is killed and reported, not waited for.
      int status = 0;
      pid_t done = 0;
      for (int waited_ms = 0; (done = waitpid(pid, &status, WNOHANG)) == 0 && waited_ms < kProbeWaitMs; waited_ms += 20)
        usleep(20 * 1000);
      if (done == 0) {
        kill(pid, SIGKILL);
        waitpid(pid, &status, 0);
        r.err += "probe killed after " + std::to_string(kProbeWaitMs / 1000) + " s\n";
      }
      r.status = done == pid && WIFEXITED(status) ? WEXITSTATUS(status) : -1;
    }
    posix_spawn_file_actions_destroy(&fa);
    r.out = kvntest::read_file(dir + "/out");
    r.err += kvntest::read_file(dir + "/err");
    kvntest::remove_tree(dir);
    return r;
  }

 private:
  const Side& side_;
  std::string odbc_;
  std::unique_ptr<kvntest::InstallDir> install_;
};

std::vector<std::string> lines(const std::string& text) {
  std::vector<std::string> v;
  size_t at = 0;
  while (at < text.size()) {
    size_t nl = text.find('\n', at);
    if (nl == std::string::npos) nl = text.size();
    v.push_back(text.substr(at, nl - at));
    at = nl + 1;
  }
  return v;
}

// Transcript lines by case, in order.
std::map<std::string, std::vector<std::string>> by_case(const std::string& transcript) {
  std::map<std::string, std::vector<std::string>> m;
  for (const auto& l : lines(transcript)) {
    size_t colon = l.find(": ");
    m[colon == std::string::npos ? "?" : l.substr(0, colon)].push_back(l);
  }
  return m;
}

class CrossWidth : public testing::TestWithParam<const char*> {
 protected:
  static void SetUpTestSuite() {
    peer_ = new peertest::Peer();
    if (!peer_->started()) return;
    // The catalog the attribute case switches to exists beforehand, as on a real server.
    sqlite3* db = nullptr;
    sqlite3_open(peer_->dir().file("data/sales.sqlite").c_str(), &db);
    sqlite3_close(db);
  }
  static void TearDownTestSuite() {
    delete peer_;
    peer_ = nullptr;
  }
  static peertest::Peer* peer_;
};
peertest::Peer* CrossWidth::peer_ = nullptr;

// Both probes carry the same case table: a stale native tree would compare less.
TEST_F(CrossWidth, BothProbesKnowTheSameCases) {
  ASSERT_TRUE(peer_->started());
  SideSite x86(kX86, peer_->port()), native(kNative, peer_->port());
  auto a = x86.probe({"--list"}), b = native.probe({"--list"});
  ASSERT_EQ(a.status, 0) << a.err;
  ASSERT_EQ(b.status, 0) << b.err;
  EXPECT_FALSE(a.out.empty());
  EXPECT_EQ(a.out, b.out);
}

TEST_P(CrossWidth, X86ApplicationGetsTheSameResultsAsX8664) {
  ASSERT_TRUE(peer_->started());
  const std::string dsn = GetParam();
  SideSite x86(kX86, peer_->port()), native(kNative, peer_->port());
  auto a = x86.probe({dsn, "alice", "pw1"});
  auto b = native.probe({dsn, "alice", "pw1"});
  ASSERT_EQ(a.status, 0) << a.out << a.err;
  ASSERT_EQ(b.status, 0) << b.out << b.err;
  // Not two transcripts of the same failure: both sides reached the server.
  for (const auto* r : {&a, &b})
    EXPECT_NE(r->out.find("connect: SQLConnect SQL_SUCCESS\n"), std::string::npos) << r->out;

  auto ca = by_case(a.out), cb = by_case(b.out);
  for (const auto& [name, want] : cb) {
    SCOPED_TRACE("case " + name);
    auto it = ca.find(name);
    ASSERT_NE(it, ca.end());
    const auto& got = it->second;
    for (size_t i = 0; i < std::max(got.size(), want.size()); i++) {
      EXPECT_EQ(i < got.size() ? got[i] : "(none)", i < want.size() ? want[i] : "(none)") << "line " << i;
    }
  }
  EXPECT_EQ(ca.size(), cb.size());
}

INSTANTIATE_TEST_SUITE_P(Builds, CrossWidth, testing::ValuesIn(kDataSources),
                         [](const testing::TestParamInfo<const char*>& i) { return std::string(i.param); });

}  // namespace width_test
