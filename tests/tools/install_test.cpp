// The installation end to end: cmake --install into a temporary prefix, kvnroot registers
// it in a temporary registry, odbcinst registers the installed driver, and then kvnabout
// and an ODBC application through unixODBC start with no variable naming the directory.
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>

#include <errno.h>
#include <fcntl.h>
#include <grp.h>
#include <sys/stat.h>
#include <unistd.h>

#include <filesystem>
#include <string>

#include "kvntest.h"
#include "peer_harness.hpp"
#include "tools_run.h"

namespace fs = std::filesystem;

namespace {

std::string diags(SQLSMALLINT type, SQLHANDLE h) {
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

class Installed : public ::testing::Test {
 protected:
  void SetUp() override {
    for (const auto& v : kvntest::kRuntimeVariables) unsetenv(v.c_str());
    work_ = kvntest::make_temp_dir("kit-install");
    prefix_ = work_ + "/kit";
    setenv("KVN_REGISTRY_ROOT", (work_ + "/registry").c_str(), 1);
    kvntest::ChildResult r = toolstest::run(KVN_CMAKE, {"--install", KVN_BUILD_DIR, "--prefix", prefix_});
    ASSERT_EQ(r.exit_code, 0) << r.out << r.err;
  }
  void TearDown() override {
    unsetenv("KVN_REGISTRY_ROOT");
    kvntest::remove_tree(work_);
  }
  std::string work_, prefix_;
};

TEST_F(Installed, LaysOutTheDirectoryTheRuntimeReads) {
  for (const char* f :
       {"bin/kvnabout", "bin/kvnroot", "lib/libkvnbase.so", "lib/libkvnlink64.so", "lib/libkvnlink64t.so",
        "config/initfile.txt", "config/options", "config/netserver.cfg", "config/netinternal.cfg",
        "config/internal/internal", "nls/utf8_en", "nls/utf8_jp", "nls/utf8_cn", "nls/translate/toc.so",
        "nls/translate/xlat_unicode.so", "include/kvn/msbin.h", "tmp"})
    EXPECT_TRUE(fs::exists(prefix_ + "/" + f)) << f;
  std::string initfile = kvntest::read_file(prefix_ + "/config/initfile.txt");
  EXPECT_NE(initfile.find("MSNLSFILE=" + prefix_ + "/nls/\n"), std::string::npos) << initfile;
}

TEST_F(Installed, RegisteredDirectoryServesTheToolsAndTheDriver) {
  kvntest::ChildResult before = toolstest::run(prefix_ + "/bin/kvnabout", {"-path"});
  EXPECT_EQ(before.exit_code, 1);

  kvntest::ChildResult reg = toolstest::run(prefix_ + "/bin/kvnroot", {prefix_});
  ASSERT_EQ(reg.exit_code, 0) << reg.err;
  kvntest::ChildResult path = toolstest::run(prefix_ + "/bin/kvnabout", {"-path"});
  EXPECT_EQ(path.exit_code, 0) << path.err;
  EXPECT_EQ(path.out, prefix_ + "\n");
  kvntest::ChildResult build = toolstest::run(prefix_ + "/bin/kvnabout", {"-build"});
  EXPECT_EQ(build.exit_code, 0) << build.err;
  EXPECT_NE(build.out.find("pkvnbase:\tkvnbase 10.20-H."), std::string::npos) << build.out;

  // The driver as a system administrator registers it, and a data source for the peer.
  std::string odbc = work_ + "/odbc";
  fs::create_directories(odbc);
  kvntest::write_file(odbc + "/driver.tmpl",
                      "[KVN Driver]\nDescription=Korvane ODBC driver\nDriver=" + prefix_ + "/lib/libkvnlink64.so\n");
  setenv("ODBCSYSINI", odbc.c_str(), 1);
  setenv("ODBCINSTINI", "odbcinst.ini", 1);
  setenv("ODBCINI", (odbc + "/odbc.ini").c_str(), 1);
  kvntest::ChildResult inst = toolstest::run("/usr/bin/odbcinst", {"-i", "-d", "-f", odbc + "/driver.tmpl"});
  ASSERT_EQ(inst.exit_code, 0) << inst.out << inst.err;
  EXPECT_NE(kvntest::read_file(odbc + "/odbcinst.ini").find(prefix_ + "/lib/libkvnlink64.so"), std::string::npos);

  peertest::Peer peer;
  ASSERT_TRUE(peer.started());
  kvntest::write_file(odbc + "/odbc.ini", "[kvn_dsn]\nDriver=KVN Driver\nServer=127.0.0.1\nPort=" +
                                              std::to_string(peer.port()) + "\nDatabase=kvn\n");
  kvntest::ChildResult app = kvntest::run_in_child([] {
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env);
    SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
    SQLRETURN rc = SQLConnect(dbc, (SQLCHAR*)"kvn_dsn", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) {
      fprintf(stderr, "%s", diags(SQL_HANDLE_DBC, dbc).c_str());
      return 1;
    }
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    return 0;
  });
  EXPECT_EQ(app.exit_code, 0) << app.err;
  unsetenv("ODBCSYSINI");
  unsetenv("ODBCINSTINI");
  unsetenv("ODBCINI");
}

// A second installation into the same prefix replaces the kit's programs and libraries but
// no file under config/ that is already there: an administrator's changes stay.
TEST_F(Installed, SecondInstallKeepsEveryConfigurationFile) {
  const char* files[] = {"config/options",           "config/internal/internal", "config/internal/pkvnbase",
                         "config/internal/pkvnlink", "config/initfile.txt",      "config/netserver.cfg",
                         "config/netinternal.cfg"};
  for (const char* f : files) {
    std::string path = prefix_ + "/" + f;
    kvntest::write_file(path, kvntest::read_file(path) + "# kept by the administrator\nLOCAL_" + "LINE=1\n");
  }
  fs::remove(prefix_ + "/bin/kvnabout");
  kvntest::ChildResult again = toolstest::run(KVN_CMAKE, {"--install", KVN_BUILD_DIR, "--prefix", prefix_});
  ASSERT_EQ(again.exit_code, 0) << again.out << again.err;
  for (const char* f : files)
    EXPECT_NE(kvntest::read_file(prefix_ + "/" + f).find("# kept by the administrator\nLOCAL_LINE=1\n"),
              std::string::npos)
        << f;
  EXPECT_TRUE(fs::exists(prefix_ + "/bin/kvnabout"));
  // A file removed from config/ comes back.
  fs::remove(prefix_ + "/config/options");
  kvntest::ChildResult third = toolstest::run(KVN_CMAKE, {"--install", KVN_BUILD_DIR, "--prefix", prefix_});
  ASSERT_EQ(third.exit_code, 0) << third.out << third.err;
  EXPECT_NE(kvntest::read_file(prefix_ + "/config/options").find("MSSYS_CCOMPILER=gcc"), std::string::npos);
}

// tmp/ is shared by every user as /tmp is: world-writable and sticky, so a user's programs
// create their temporary files there and no user removes another's.
TEST_F(Installed, TmpIsASharedTemporaryDirectory) {
  struct stat st;
  ASSERT_EQ(stat((prefix_ + "/tmp").c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 07777, 01777u);
  if (geteuid() != 0) GTEST_SKIP() << "not root: cannot switch to another user to try tmp/ as one";
  // The way down to tmp/ must be open to others, as it is under a real prefix.
  ASSERT_EQ(chmod(work_.c_str(), 0755), 0);
  ASSERT_EQ(chmod(prefix_.c_str(), 0755), 0);
  std::string root_file = prefix_ + "/tmp/owned-by-root";
  kvntest::write_file(root_file, "r");
  std::string user_file = prefix_ + "/tmp/made-by-nobody";
  kvntest::ChildResult r = kvntest::run_in_child([&] {
    const uid_t nobody = 65534;
    if (setgroups(0, nullptr) != 0 || setgid(nobody) != 0 || setuid(nobody) != 0) return 10;
    if (geteuid() != nobody) return 11;
    int fd = open(user_file.c_str(), O_CREAT | O_EXCL | O_WRONLY, 0600);
    if (fd < 0) return 12;
    if (write(fd, "n", 1) != 1) return 13;
    close(fd);
    // The sticky bit: another user's file stays.
    if (unlink(root_file.c_str()) == 0 || errno != EPERM) return 14;
    return 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.err;
  EXPECT_TRUE(fs::exists(user_file));
  EXPECT_TRUE(fs::exists(root_file));
}

}  // namespace
