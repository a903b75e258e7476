// What the end-to-end tests through unixODBC share: the driver builds, a site (the server
// peer, a test installation and unixODBC's private odbcinst.ini and odbc.ini naming the
// driver and a data source "kvn_dsn"), diagnostics as text, and running a program.
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdlib.h>

#include <cstdio>
#include <functional>
#include <memory>
#include <string>

#include "kvn_site.h"
#include "kvntest.h"
#include "peer_harness.hpp"

namespace dmtest {

struct Build {
  const char* name;
  const char* path;
};
inline void PrintTo(const Build& b, std::ostream* os) { *os << b.name; }

inline const Build kBuilds[] = {{"trace", KVN_DRIVER_TRACE_LIB}, {"notrace", KVN_DRIVER_NOTRACE_LIB}};

// The peer, a test installation, and unixODBC's two files naming the driver build and a
// data source "kvn_dsn" for the peer's port (the site of tests/support/kvn_site.h in
// unixODBC's form). driver_lines: more lines of the driver's odbcinst.ini section (e.g.
// "Threading=0\n"); peer: the peer's options (fault switches).
class Site : public kvntest::PeerSite {
 public:
  explicit Site(const std::string& driver, const std::string& driver_lines = "", peertest::PeerOptions peer = {})
      : PeerSite(options(driver, driver_lines, std::move(peer))) {}

 private:
  static kvntest::PeerSiteOptions options(const std::string& driver, const std::string& driver_lines,
                                          peertest::PeerOptions peer) {
    kvntest::PeerSiteOptions o;
    o.peer = std::move(peer);
    o.odbc_driver = driver;
    o.odbc_driver_lines = driver_lines;
    return o;
  }
};

inline std::string diags(SQLSMALLINT type, SQLHANDLE h) {
  std::string s;
  for (SQLSMALLINT i = 1; i < 8; i++) {
    SQLCHAR state[6] = {0}, text[1024] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, i, state, &native, text, sizeof text, &len))) break;
    s += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text) + "\n";
  }
  return s;
}

// An environment set for ODBC 3 and a connection handle on it; the caller frees both.
inline void alloc_env_dbc(SQLHENV* env, SQLHDBC* dbc) {
  SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, env);
  SQLSetEnvAttr(*env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, *env, dbc);
}

inline std::u16string wide(const std::string& s) { return std::u16string(s.begin(), s.end()); }

// The pointer width in bits of the isql on PATH (its ELF class), 0 when none is found.
inline int isql_bits() {
  const char* path = getenv("PATH");
  std::string dirs = path ? path : "/usr/bin";
  size_t at = 0;
  while (at <= dirs.size()) {
    size_t colon = dirs.find(':', at);
    if (colon == std::string::npos) colon = dirs.size();
    std::string file = dirs.substr(at, colon - at) + "/isql";
    if (FILE* f = fopen(file.c_str(), "rb")) {
      unsigned char h[5] = {0};
      size_t n = fread(h, 1, sizeof h, f);
      fclose(f);
      if (n == sizeof h && h[0] == 0x7F && h[1] == 'E' && h[2] == 'L' && h[3] == 'F') return h[4] == 2 ? 64 : 32;
    }
    at = colon + 1;
  }
  return 0;
}

// Debian's clients (isql, python3, perl) are of the machine's width and load only drivers of it;
// a test driving them skips in a build of the other width.
#define KVN_SKIP_UNLESS_NATIVE_CLIENTS() \
  if (dmtest::isql_bits() != 8 * static_cast<int>(sizeof(void*))) GTEST_SKIP() << "clients of another width"

// The sanitizer runtimes this test runs with, for a program that loads a sanitized driver
// without being built with them (isql): "LD_PRELOAD=... " or "".
inline std::string sanitizer_preload() {
  std::string libs;
  for (const char* sym : {"__asan_init", "__ubsan_handle_add_overflow", "__tsan_init"}) {
    void* f = dlsym(RTLD_DEFAULT, sym);
    Dl_info info{};
    if (f && dladdr(f, &info) && info.dli_fname && std::string(info.dli_fname).find(".so") != std::string::npos)
      libs += (libs.empty() ? "" : ":") + std::string(info.dli_fname);
  }
  if (libs.empty()) return "";
  // isql's own leaks are not the driver's.
  return "LD_PRELOAD=" + libs + " ASAN_OPTIONS=detect_leaks=0 ";
}

// Runs a shell command line, its standard error joined to its output; the exit status.
inline int run_command(const std::string& line, std::string* out) {
  out->clear();
  FILE* p = popen((line + " 2>&1").c_str(), "r");
  if (!p) return -1;
  char buf[512];
  size_t n;
  while ((n = fread(buf, 1, sizeof buf, p)) > 0) out->append(buf, n);
  return pclose(p);
}

// The SQLSTATE of a handle's first record ("" when it has none), and its native code.
inline std::string state_of(SQLSMALLINT type, SQLHANDLE h, SQLINTEGER* native = nullptr) {
  SQLCHAR state[6] = {0}, text[512];
  SQLSMALLINT len = 0;
  SQLINTEGER n = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &n, text, sizeof text, &len))) return "";
  if (native) *native = n;
  return reinterpret_cast<char*>(state);
}

// A connection to kvn_dsn as alice through SQLConnect, closed by the destructor; file is
// the peer's SQLite file.
struct Connection {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  std::string file;
  explicit Connection(Site& site, SQLINTEGER version = SQL_OV_ODBC3) : file(site.peer().dir().file("data/kvn.sqlite")) {
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(static_cast<intptr_t>(version)), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLRETURN rc = SQLConnect(dbc, (SQLCHAR*)"kvn_dsn", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diags(SQL_HANDLE_DBC, dbc);
  }
  ~Connection() {
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
  }
  Connection(const Connection&) = delete;
  Connection& operator=(const Connection&) = delete;
  SQLHSTMT stmt() {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    return s;
  }
};

// Runs body on a fresh site of a build in a child process of its own; the test fails when
// the child does.
inline void in_site(const Build& build, const std::function<void(Site&)>& body) {
  auto r = kvntest::run_in_child([&] {
    Site site(build.path);
    if (!site.ready()) return 2;
    body(site);
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

}  // namespace dmtest
