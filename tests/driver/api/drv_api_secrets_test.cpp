// Where a password may be left behind, through each build's exports against the peer: after
// every connect function (narrow and wide, the browse dialogue too) no clear copy of the
// password and none of its scrambled login form is anywhere in the process's writable
// memory outside the stack; and the trace masks the value of every key that names a
// password (Password, DefaultPassword, Passwd... in any case and spacing) in connection
// strings going in and coming out.
#include <dirent.h>
#include <fcntl.h>
#include <pthread.h>
#include <sys/mman.h>
#include <string.h>
#include <unistd.h>

#include <algorithm>

#include <fstream>
#include <functional>
#include <random>
#include <string>
#include <vector>

#include "drv_peer_site.h"
#include "drv_test_support.h"
#include "scramble.h"

namespace drv_api_secrets_test {

using drvtest::Build;
using drvtest::in_child;
using drvtest::PeerSite;
using drvtest::PeerSiteOptions;

struct SecretDriver : drvtest::LoginDriver {
  SQLRETURN (*ExecDirect)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = nullptr;

  explicit SecretDriver(const std::string& path) : LoginDriver(path) {
    if (!lib) return;
    bind(ExecDirect, "SQLExecDirect");
  }
};
using App = drvtest::ConnApp<SecretDriver>;

// The login the peer takes with any password (--fault-logins): the password is the test's
// own, made at run time, so that no other copy of it exists in the process.
constexpr char kLogin[] = "fault_coalesce_frames";
constexpr int kPwLen = 20;

// A password and the forms it may be left in, all in the caller's stack frame.
struct Secret {
  char clear[kPwLen + 1];
  uint8_t scrambled[2][31];  // the login field under each method: the first kPwLen bytes count
  explicit Secret(unsigned seed) {
    std::mt19937 rng(seed);
    static constexpr char kChars[] = "ABCDEFGHJKLMNPQRSTUVWXYZabcdefghjkmnpqrstuvwxyz23456789";
    for (int i = 0; i < kPwLen; i++) clear[i] = kChars[rng() % (sizeof kChars - 1)];
    clear[kPwLen] = 0;
    for (int m = 0; m < 2; m++) {
      memset(scrambled[m], 0, sizeof scrambled[m]);
      memcpy(scrambled[m], clear, kPwLen);
      login_scramble(m, scrambled[m], 31);
    }
  }
  ~Secret() { explicit_bzero(this, sizeof *this); }
};

// Every writable private mapping of the process but the stack: the C heap, the mappings the
// allocators take, the libraries' data. Read through /proc/self/mem into a buffer on the
// stack, so that a sanitizer's poisoned bytes are read as any others and nothing faults;
// mappings past a gigabyte are a sanitizer's shadow, not data. Places where a needle is
// found, as text.
std::string places_of(const void* needle, size_t n) {
  std::string found;
  std::vector<std::pair<uint64_t, uint64_t>> regions;
  {
    std::ifstream maps("/proc/self/maps");
    std::string line;
    while (std::getline(maps, line)) {
      unsigned long long lo = 0, hi = 0;
      char perms[8] = {0};
      if (sscanf(line.c_str(), "%llx-%llx %7s", &lo, &hi, perms) != 3) continue;
      if (perms[0] != 'r' || perms[1] != 'w' || perms[3] != 'p') continue;
      if (line.find("[stack") != std::string::npos || line.find("[vvar") != std::string::npos) continue;
      if (hi - lo > (1ull << 30)) continue;
      regions.emplace_back(lo, hi);
    }
  }
  const int fd = open("/proc/self/mem", O_RDONLY);
  if (fd < 0) return "cannot read /proc/self/mem";
  // Pages never touched hold nothing; a sanitizer reserves hundreds of megabytes of them, and
  // reading one through /proc/self/mem makes the kernel map it. The page map says which pages
  // are in memory or swapped out: only runs of those are read.
  const int pages = open("/proc/self/pagemap", O_RDONLY);
  if (pages < 0) {
    close(fd);
    return "cannot read /proc/self/pagemap";
  }
  const uint64_t page = static_cast<uint64_t>(sysconf(_SC_PAGESIZE));
  std::vector<std::pair<uint64_t, uint64_t>> runs;
  for (const auto& [lo, hi] : regions) {
    uint64_t entries[512];
    uint64_t run_lo = 0;
    bool in_run = false;
    for (uint64_t at = lo; at < hi;) {
      const uint64_t count = std::min<uint64_t>(512, (hi - at) / page);
      const ssize_t got = pread(pages, entries, count * 8, static_cast<off_t>(at / page * 8));
      if (got <= 0) break;
      for (uint64_t i = 0; i < static_cast<uint64_t>(got) / 8; i++, at += page) {
        const bool used = (entries[i] >> 62) != 0;  // present (bit 63) or swapped (bit 62)
        if (used && !in_run) run_lo = at;
        if (!used && in_run) runs.emplace_back(run_lo, at);
        in_run = used;
      }
    }
    if (in_run) runs.emplace_back(run_lo, hi);
  }
  close(pages);
  char buf[64 * 1024];
  for (const auto& [lo, hi] : runs) {
    uint64_t at = lo;
    while (at < hi) {
      const size_t want = static_cast<size_t>(std::min<uint64_t>(sizeof buf, hi - at));
      const ssize_t got = pread(fd, buf, want, static_cast<off_t>(at));
      if (got < static_cast<ssize_t>(n)) break;
      for (char* p = buf; p + n <= buf + got;) {
        char* hit = static_cast<char*>(memmem(p, static_cast<size_t>(buf + got - p), needle, n));
        if (!hit) break;
        found += "  at " + std::to_string(at + static_cast<uint64_t>(hit - buf)) + "\n";
        p = hit + 1;
      }
      // The next read overlaps by n - 1 bytes: a copy across two reads is still seen.
      at += static_cast<uint64_t>(got) - (static_cast<uint64_t>(got) == want && at + want < hi ? n - 1 : 0);
      if (static_cast<size_t>(got) < want) break;
    }
  }
  explicit_bzero(buf, sizeof buf);
  close(fd);
  return found;
}

// The clear and scrambled forms of the password anywhere outside the stack.
void expect_no_copy(const Secret& s, const char* when) {
  EXPECT_EQ(places_of(s.clear, kPwLen), "") << "clear password " << when;
  for (int m = 0; m < 2; m++) EXPECT_EQ(places_of(s.scrambled[m], kPwLen), "") << "scrambled (" << m << ") " << when;
}

// A text into a stack buffer of UTF-16 units, terminated.
template <size_t N>
void to_units(const char* text, SQLWCHAR (&out)[N]) {
  size_t i = 0;
  for (; text[i] && i + 1 < N; i++) out[i] = static_cast<SQLWCHAR>(static_cast<unsigned char>(text[i]));
  out[i] = 0;
}

enum class Way { Connect, ConnectW, DriverConnect, DriverConnectW, Browse, BrowseW };

struct WayCase {
  const char* name;
  Way way;
};

class Secrets : public testing::TestWithParam<Build> {};

TEST_P(Secrets, NoCopyOfThePasswordOutlivesTheLogin) {
  const WayCase ways[] = {{"SQLConnect", Way::Connect},
                          {"SQLConnectW", Way::ConnectW},
                          {"SQLDriverConnect", Way::DriverConnect},
                          {"SQLDriverConnectW", Way::DriverConnectW},
                          {"SQLBrowseConnect", Way::Browse},
                          {"SQLBrowseConnectW", Way::BrowseW}};
  for (const char* security : {"0", "1"})
    for (const WayCase& w : ways) {
      SCOPED_TRACE(std::string(w.name) + " security " + security);
      in_child([&] {
        const std::string logs = kvntest::make_temp_dir("seclog");
        PeerSite site({.peer_args = {"--fault-logins", "--security", security},
                       .extra_dsn_lines = "TraceFile=" + logs + "/odbc.trc\nTraceLevel=3\n"});
        ASSERT_TRUE(site.ready());
        App app(GetParam().path);
        Secret s(static_cast<unsigned>(w.way) * 7 + static_cast<unsigned>(security[0]));
        char in[256];
        SQLWCHAR win[256];
        SQLCHAR out[512];
        SQLWCHAR wout[512];
        SQLSMALLINT len = 0;
        SQLRETURN rc = SQL_ERROR;
        switch (w.way) {
          case Way::Connect:
            rc = app.d.Connect(app.dbc, (SQLCHAR*)"kvnpeer", SQL_NTS, (SQLCHAR*)kLogin, SQL_NTS, (SQLCHAR*)s.clear,
                               SQL_NTS);
            break;
          case Way::ConnectW: {
            SQLWCHAR dsn[16], uid[32], pwd[32];
            to_units("kvnpeer", dsn);
            to_units(kLogin, uid);
            to_units(s.clear, pwd);
            rc = app.d.ConnectW(app.dbc, dsn, SQL_NTS, uid, SQL_NTS, pwd, SQL_NTS);
            explicit_bzero(pwd, sizeof pwd);
            break;
          }
          case Way::DriverConnect:
            snprintf(in, sizeof in, "DSN=kvnpeer;UID=%s;PWD={%s}", kLogin, s.clear);
            rc = app.d.DriverConnect(app.dbc, nullptr, (SQLCHAR*)in, SQL_NTS, out, sizeof out, &len,
                                     SQL_DRIVER_NOPROMPT);
            break;
          case Way::DriverConnectW:
            snprintf(in, sizeof in, "DSN=kvnpeer;UID=%s;PWD=%s", kLogin, s.clear);
            to_units(in, win);
            rc = app.d.DriverConnectW(app.dbc, nullptr, win, SQL_NTS, wout, 512, &len, SQL_DRIVER_NOPROMPT);
            break;
          case Way::Browse:
            // The dialogue keeps the data source between its calls; the password comes last.
            EXPECT_EQ(app.d.BrowseConnect(app.dbc, (SQLCHAR*)"DSN=kvnpeer", SQL_NTS, out, sizeof out, &len),
                      SQL_NEED_DATA);
            snprintf(in, sizeof in, "UID=%s;PWD=%s", kLogin, s.clear);
            rc = app.d.BrowseConnect(app.dbc, (SQLCHAR*)in, SQL_NTS, out, sizeof out, &len);
            break;
          case Way::BrowseW:
            to_units("DSN=kvnpeer", win);
            EXPECT_EQ(app.d.BrowseConnectW(app.dbc, win, SQL_NTS, wout, 512, &len), SQL_NEED_DATA);
            snprintf(in, sizeof in, "UID=%s;PWD=%s", kLogin, s.clear);
            to_units(in, win);
            rc = app.d.BrowseConnectW(app.dbc, win, SQL_NTS, wout, 512, &len);
            break;
        }
        explicit_bzero(in, sizeof in);
        explicit_bzero(win, sizeof win);
        ASSERT_TRUE(SQL_SUCCEEDED(rc)) << app.all_diags();
        // Traffic after the login: the buffers the login went through are reused.
        SQLHANDLE stmt = nullptr;
        ASSERT_EQ(app.d.AllocHandle(SQL_HANDLE_STMT, app.dbc, &stmt), SQL_SUCCESS);
        EXPECT_EQ(app.d.ExecDirect(stmt, (SQLCHAR*)"SELECT 1", SQL_NTS), SQL_SUCCESS);
        EXPECT_EQ(app.d.FreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
        expect_no_copy(s, "while connected");
        EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
        expect_no_copy(s, "after the disconnect");
        kvntest::remove_tree(logs);
      });
    }
}

// Runs fn on a thread whose stack is a mapping of the test's own, still mapped when fn has
// returned: what the driver's frames left on that stack is then scanned like any other
// memory by places_of.
void on_own_stack(const std::function<void()>& fn) {
  constexpr size_t kStack = 1 << 20;
  void* stack = mmap(nullptr, kStack, PROT_READ | PROT_WRITE, MAP_PRIVATE | MAP_ANONYMOUS, -1, 0);
  ASSERT_NE(stack, MAP_FAILED);
  pthread_attr_t attr;
  pthread_attr_init(&attr);
  pthread_attr_setstack(&attr, stack, kStack);
  pthread_t t;
  auto run = [](void* p) -> void* {
    (*static_cast<const std::function<void()>*>(p))();
    return nullptr;
  };
  ASSERT_EQ(pthread_create(&t, &attr, run, const_cast<std::function<void()>*>(&fn)), 0);
  pthread_join(t, nullptr);
  pthread_attr_destroy(&attr);
  // Left mapped until the process ends: the scan that follows reads it.
}

// The stack of the thread that connected: the driver's frames keep no clear password nor
// its scrambled form once the connect function has returned.
TEST_P(Secrets, NoCopyOfThePasswordStaysOnTheStack) {
  const WayCase ways[] = {{"SQLConnect", Way::Connect},
                          {"SQLConnectW", Way::ConnectW},
                          {"SQLDriverConnect", Way::DriverConnect},
                          {"SQLDriverConnectW", Way::DriverConnectW}};
  for (const WayCase& w : ways) {
    SCOPED_TRACE(w.name);
    in_child([&] {
      PeerSite site({.peer_args = {"--fault-logins", "--security", "1"}});
      ASSERT_TRUE(site.ready());
      App app(GetParam().path);
      Secret s(static_cast<unsigned>(w.way) * 11 + 5);
      SQLRETURN rc = SQL_ERROR;
      on_own_stack([&] {
        char in[256];
        SQLWCHAR win[256], dsn[16], uid[32], pwd[32];
        SQLCHAR out[512];
        SQLWCHAR wout[512];
        SQLSMALLINT len = 0;
        switch (w.way) {
          case Way::Connect:
            rc = app.d.Connect(app.dbc, (SQLCHAR*)"kvnpeer", SQL_NTS, (SQLCHAR*)kLogin, SQL_NTS, (SQLCHAR*)s.clear,
                               SQL_NTS);
            break;
          case Way::ConnectW:
            to_units("kvnpeer", dsn);
            to_units(kLogin, uid);
            to_units(s.clear, pwd);
            rc = app.d.ConnectW(app.dbc, dsn, SQL_NTS, uid, SQL_NTS, pwd, SQL_NTS);
            break;
          case Way::DriverConnect:
            snprintf(in, sizeof in, "DSN=kvnpeer;UID=%s;PWD={%s}", kLogin, s.clear);
            rc = app.d.DriverConnect(app.dbc, nullptr, (SQLCHAR*)in, SQL_NTS, out, sizeof out, &len,
                                     SQL_DRIVER_NOPROMPT);
            break;
          default:
            snprintf(in, sizeof in, "DSN=kvnpeer;UID=%s;PWD=%s", kLogin, s.clear);
            to_units(in, win);
            rc = app.d.DriverConnectW(app.dbc, nullptr, win, SQL_NTS, wout, 512, &len, SQL_DRIVER_NOPROMPT);
            break;
        }
        // The test's own copies go; what is left on this stack is the driver's.
        explicit_bzero(in, sizeof in);
        explicit_bzero(win, sizeof win);
        explicit_bzero(pwd, sizeof pwd);
      });
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << app.all_diags();
      expect_no_copy(s, "on the stack of the connect");
      EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
    });
  }
}

// The value of every key that names a password, as an application may spell it, is masked
// on the narrow and the wide lines, in and out; other values stay readable.
TEST_P(Secrets, TraceMasksEveryKeyThatNamesAPassword) {
  if (std::string(GetParam().name) != "trace") GTEST_SKIP() << "no trace output in this build";
  in_child([&] {
    const std::string logs = kvntest::make_temp_dir("seclog");
    PeerSite site({.extra_dsn_lines = "TraceFile=" + logs + "/odbc.trc\nTraceLevel=3\n"});
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    // The first connect turns the data source's trace on.
    ASSERT_TRUE(SQL_SUCCEEDED(
        app.d.Connect(app.dbc, (SQLCHAR*)"kvnpeer", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS)));
    ASSERT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
    const std::string tail = ";Password=zq1secret; password = zq2secret ;DefaultPassword={zq3;secret};Passwd='zq4;x'";
    const std::string narrow = "DSN=kvnpeer;UID=alice;PWD=pw1" + tail;
    SQLCHAR out[512];
    SQLSMALLINT len = 0;
    EXPECT_TRUE(SQL_SUCCEEDED(app.d.DriverConnect(app.dbc, nullptr, (SQLCHAR*)narrow.c_str(), SQL_NTS, out, sizeof out,
                                                  &len, SQL_DRIVER_NOPROMPT)))
        << app.all_diags();
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
    std::u16string wide;
    for (char c : "DSN=kvnpeer;UID=alice;PWD=pw1;PASSWORD=zq5secret") wide.push_back(static_cast<char16_t>(c));
    wide.pop_back();
    SQLWCHAR wout[512];
    EXPECT_TRUE(SQL_SUCCEEDED(
        app.d.DriverConnectW(app.dbc, nullptr, (SQLWCHAR*)wide.c_str(), SQL_NTS, wout, 512, &len, SQL_DRIVER_NOPROMPT)))
        << app.all_diags();
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
    EXPECT_EQ(app.d.BrowseConnect(app.dbc, (SQLCHAR*)"DSN=kvnpeer;UID=alice;Pwd=pw1;password=zq6secret", SQL_NTS, out,
                                  sizeof out, &len),
              SQL_SUCCESS)
        << app.all_diags();
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
    // The log file's name carries the connection: read every file there.
    std::string log;
    if (DIR* dir = opendir(logs.c_str())) {
      while (dirent* e = readdir(dir))
        if (e->d_name[0] != '.') log += kvntest::read_file(logs + "/" + e->d_name);
      closedir(dir);
    }
    ASSERT_FALSE(log.empty());
    kvntest::remove_tree(logs);
    for (const char* secret : {"pw1", "zq1", "zq2", "zq3", "secret}", "zq4", "zq5", "zq6"})
      EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
    for (const char* shown : {"Password=********", " password =********", "DefaultPassword=********", "Passwd=********",
                              "PASSWORD=********", "password=********", "UID=alice"})
      EXPECT_NE(log.find(shown), std::string::npos) << shown << " not in:\n" << log;
  });
}

INSTANTIATE_TEST_SUITE_P(Builds, Secrets, testing::ValuesIn(drvtest::builds()), drvtest::build_name);

}  // namespace drv_api_secrets_test
