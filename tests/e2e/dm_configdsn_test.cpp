// The driver's setup entry through unixODBC's installer: SQLConfigDataSource loads the driver
// named as Setup= in a private odbcinst.ini and calls its ConfigDSN without a window, which
// writes odbc.ini through the installer library. The written definition is then used by the
// Driver Manager to connect to the server peer with the stored default login.
#include <odbcinst.h>
#include <sys/stat.h>
#include <unistd.h>

#include <functional>
#include <string>
#include <vector>

#include "dm_site.h"

namespace {

using dmtest::Build;

// The peer, a test installation, an odbcinst.ini naming the build as Driver and Setup, empty
// user and system odbc.ini files, and a private configuration home for the user key.
class SetupSite {
 public:
  explicit SetupSite(const std::string& driver) : dir_(kvntest::make_temp_dir("setup")) {
    if (!peer_.started()) return;
    install_ = std::make_unique<kvntest::InstallDir>();
    kvntest::write_file(dir_ + "/odbcinst.ini", "[KVN Test Driver]\nDriver=" + driver + "\nSetup=" + driver + "\n");
    kvntest::write_file(dir_ + "/odbc.ini", "");
    kvntest::write_file(dir_ + "/user.ini", "");
    setenv("ODBCSYSINI", dir_.c_str(), 1);
    setenv("ODBCINSTINI", "odbcinst.ini", 1);
    setenv("ODBCINI", (dir_ + "/user.ini").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (dir_ + "/home").c_str(), 1);
  }
  ~SetupSite() {
    unsetenv("XDG_CONFIG_HOME");
    kvntest::remove_tree(dir_);
  }
  bool ready() const { return install_ != nullptr; }
  std::string port() { return std::to_string(peer_.port()); }
  std::string user_ini() const { return kvntest::read_file(dir_ + "/user.ini"); }
  std::string system_ini() const { return kvntest::read_file(dir_ + "/odbc.ini"); }
  const std::string& dir() const { return dir_; }

 private:
  std::string dir_;
  peertest::Peer peer_;
  std::unique_ptr<kvntest::InstallDir> install_;
};

// KEY=value strings, each ended by a NUL, the list by an empty one.
std::string attrs(const std::vector<std::string>& pairs) {
  std::string s;
  for (const auto& p : pairs) s += p + '\0';
  return s + '\0';
}

// The value of an entry in the section of an odbc.ini text; "<none>" when absent.
std::string entry(const std::string& ini, const std::string& section, const std::string& key) {
  size_t at = ini.find("[" + section + "]");
  if (at == std::string::npos) return "<none>";
  size_t end = ini.find("\n[", at + 1);
  std::string body = ini.substr(at, end == std::string::npos ? std::string::npos : end - at);
  size_t k = 0;
  while ((k = body.find("\n" + key, k)) != std::string::npos) {
    size_t eq = body.find('=', k);
    size_t nl = body.find('\n', k + 1);
    std::string name = body.substr(k + 1, eq - k - 1);
    while (!name.empty() && name.back() == ' ') name.pop_back();
    if (name == key) {
      std::string v = body.substr(eq + 1, nl == std::string::npos ? std::string::npos : nl - eq - 1);
      while (!v.empty() && v.front() == ' ') v.erase(0, 1);
      return v;
    }
    k++;
  }
  return "<none>";
}

bool config(WORD request, const std::string& a) {
  return SQLConfigDataSource(nullptr, request, "KVN Test Driver", a.c_str()) != 0;
}

// Connects to a data source with the Driver Manager without a login: the stored default one.
std::string connect_with_defaults(const std::string& dsn) {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string in = "DSN=" + dsn + ";";
  SQLCHAR out[1024];
  SQLSMALLINT len = 0;
  SQLRETURN rc =
      SQLDriverConnect(dbc, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &len, SQL_DRIVER_NOPROMPT);
  std::string result = SQL_SUCCEEDED(rc) ? "connected" : "failed: " + dmtest::diags(SQL_HANDLE_DBC, dbc);
  if (SQL_SUCCEEDED(rc)) SQLDisconnect(dbc);
  SQLFreeHandle(SQL_HANDLE_DBC, dbc);
  SQLFreeHandle(SQL_HANDLE_ENV, env);
  return result;
}

class ConfigDataSource : public testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    site_ = std::make_unique<SetupSite>(GetParam().path);
    ASSERT_TRUE(site_->ready());
  }
  std::unique_ptr<SetupSite> site_;
};

TEST_P(ConfigDataSource, AddChangeAndRemoveThroughTheInstaller) {
  ASSERT_TRUE(config(ODBC_ADD_DSN, attrs({"DSN=made", "Server=127.0.0.1", "Port=" + site_->port(), "Database=kvn",
                                          "DefaultUID=alice", "DefaultPwd=pw1"})));
  std::string ini = site_->user_ini();
  EXPECT_EQ(entry(ini, "made", "Server"), "127.0.0.1") << ini;
  EXPECT_EQ(entry(ini, "made", "Database"), "kvn");
  EXPECT_EQ(entry(ini, "made", "DefaultUID"), "alice");
  // The driver's defaults are written too.
  EXPECT_EQ(entry(ini, "made", "CACHE_SIZE"), "65536");
  EXPECT_EQ(entry(ini, "made", "CACHE_BTSIZE"), "131072");
  EXPECT_EQ(entry(ini, "made", "CodeSet"), "UTF8");
  // Without a window empty values are not written.
  EXPECT_EQ(entry(ini, "made", "Description"), "<none>");
  EXPECT_EQ(entry(ini, "made", "TranslationDLL"), "<none>");
  // The default password only in its protected form.
  const std::string sealed = entry(ini, "made", "DefaultPwd");
  EXPECT_EQ(sealed.rfind("kvnpw1:", 0), 0u) << sealed;
  EXPECT_EQ(ini.find("=pw1"), std::string::npos) << ini;
  // The probe's entry is gone, and the system file untouched.
  EXPECT_EQ(ini.find("__Korvane_testing_dsn__"), std::string::npos) << ini;
  EXPECT_EQ(site_->system_ini().find("[made]"), std::string::npos);
  EXPECT_EQ(connect_with_defaults("made"), "connected");

  // A change keeps what it does not name, and seals the password again only once.
  ASSERT_TRUE(config(ODBC_CONFIG_DSN, attrs({"DSN=made", "Description=changed"})));
  ini = site_->user_ini();
  EXPECT_EQ(entry(ini, "made", "Description"), "changed") << ini;
  EXPECT_EQ(entry(ini, "made", "Database"), "kvn");
  EXPECT_EQ(entry(ini, "made", "Port"), site_->port());
  EXPECT_EQ(entry(ini, "made", "DefaultPwd").rfind("kvnpw1:", 0), 0u);
  EXPECT_EQ(connect_with_defaults("made"), "connected");

  ASSERT_TRUE(config(ODBC_REMOVE_DSN, attrs({"DSN=made"})));
  EXPECT_EQ(site_->user_ini().find("[made]"), std::string::npos);
  EXPECT_NE(connect_with_defaults("made"), "connected");
}

TEST_P(ConfigDataSource, SystemDataSourceGoesToTheSystemFile) {
  ASSERT_TRUE(config(ODBC_ADD_SYS_DSN, attrs({"DSN=sys1", "Server=127.0.0.1", "Port=" + site_->port(), "Database=kvn",
                                              "DefaultUID=bob"})));
  EXPECT_EQ(entry(site_->system_ini(), "sys1", "Database"), "kvn") << site_->system_ini();
  EXPECT_EQ(site_->user_ini().find("[sys1]"), std::string::npos);
  EXPECT_EQ(connect_with_defaults("sys1"), "connected");
  ASSERT_TRUE(config(ODBC_REMOVE_SYS_DSN, attrs({"DSN=sys1"})));
  EXPECT_EQ(site_->system_ini().find("[sys1]"), std::string::npos);
}

TEST_P(ConfigDataSource, BadAttributesAndRemovingWithoutANameChangeNothing) {
  ASSERT_TRUE(config(ODBC_ADD_DSN, attrs({"DSN=keep", "Server=127.0.0.1", "Database=kvn"})));
  const std::string before = site_->user_ini();
  // Each failure says why through SQLInstallerError, naming a key but never a value.
  const struct {
    WORD request;
    std::string attrs;
    DWORD code;
    const char* reason;
  } kCases[] = {
      {ODBC_ADD_DSN, attrs({"DSN=other", "Server"}), ODBC_ERROR_INVALID_KEYWORD_VALUE, "Server is not KEY=value"},
      {ODBC_ADD_DSN, attrs({"DSN=other", "Colour=blue"}), ODBC_ERROR_INVALID_KEYWORD_VALUE, "key Colour is not known"},
      {ODBC_ADD_DSN, attrs({"DSN=other", "SERVER_MSG_LANGUAGE_X=1"}), ODBC_ERROR_INVALID_KEYWORD_VALUE,
       "key SERVER_MSG_LANGUAGE_X is not known"},
      {ODBC_REMOVE_DSN, attrs({"Server=127.0.0.1"}), ODBC_ERROR_INVALID_DSN, "data source to remove"},
      {ODBC_ADD_DSN, attrs({"Server=127.0.0.1"}), ODBC_ERROR_INVALID_DSN, "No DSN= attribute"},
      // The handshake carries 31 bytes of a login or password: a longer default is refused
      // here, never stored to be sent empty.
      {ODBC_ADD_DSN, attrs({"DSN=other", "DefaultPwd=" + std::string(32, 'p')}), ODBC_ERROR_INVALID_KEYWORD_VALUE,
       "DefaultPwd is longer than its limit of 31 bytes"},
      {ODBC_ADD_DSN, attrs({"DSN=other", "DefaultUID=" + std::string(32, 'u')}), ODBC_ERROR_INVALID_KEYWORD_VALUE,
       "DefaultUID is longer than its limit of 31 bytes"},
      {ODBC_CONFIG_DSN, attrs({"DSN=keep", "DefaultPwd=" + std::string(40, 'p')}), ODBC_ERROR_INVALID_KEYWORD_VALUE,
       "DefaultPwd is longer than its limit of 31 bytes"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.reason);
    EXPECT_FALSE(config(c.request, c.attrs));
    std::string all;
    bool found = false;
    for (WORD i = 1; i <= 8; i++) {
      DWORD code = 0;
      char msg[512] = {0};
      WORD len = 0;
      if (SQLInstallerError(i, &code, msg, sizeof msg, &len) != SQL_SUCCESS) break;
      all += std::to_string(code) + " " + msg + "\n";
      found = found || (code == c.code && std::string(msg).find(c.reason) != std::string::npos);
    }
    EXPECT_TRUE(found) << all;
    EXPECT_EQ(all.find("blue"), std::string::npos) << all;
  }
  EXPECT_EQ(site_->user_ini(), before);
}

// A stored DefaultPwd whose key file cannot be used is named at the connect, with the key
// file and why, instead of an empty password the server refuses.
TEST_P(ConfigDataSource, ADefaultPasswordThatCannotBeOpenedIsNamedAtTheConnect) {
  ASSERT_TRUE(config(ODBC_ADD_DSN, attrs({"DSN=sealed", "Server=127.0.0.1", "Port=" + site_->port(), "Database=kvn",
                                          "DefaultUID=alice", "DefaultPwd=pw1"})));
  ASSERT_EQ(connect_with_defaults("sealed"), "connected");
  const std::string key = site_->dir() + "/home/kvn/userkey";
  const std::string kept = kvntest::read_file(key);
  ASSERT_FALSE(kept.empty());
  const struct {
    const char* what;
    std::function<void()> spoil;
    const char* reason;
  } kCases[] = {
      {"readable by others", [&] { chmod(key.c_str(), 0644); }, "readable by others"},
      {"a link",
       [&] {
         rename(key.c_str(), (key + ".real").c_str());
         symlink((key + ".real").c_str(), key.c_str());
       },
       "is a link"},
      {"missing", [&] { unlink(key.c_str()); }, "there is no key file"},
      {"another key",
       [&] {
         std::string other = kept;
         other[0] ^= 1;
         kvntest::write_file(key, other);
         chmod(key.c_str(), 0600);
       },
       "sealed under another key"},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    unlink(key.c_str());
    unlink((key + ".real").c_str());
    kvntest::write_file(key, kept);
    chmod(key.c_str(), 0600);
    c.spoil();
    const std::string result = connect_with_defaults("sealed");
    EXPECT_EQ(result.rfind("failed: 08001 ", 0), 0u) << result;
    EXPECT_NE(result.find(key), std::string::npos) << result;
    EXPECT_NE(result.find(c.reason), std::string::npos) << result;
    EXPECT_EQ(result.find("login refused"), std::string::npos) << "no empty password was sent: " << result;
  }
}

// The installer's records of the last call, one line each: "<code> <message>".
std::string installer_errors() {
  std::string all;
  for (WORD i = 1; i <= 8; i++) {
    DWORD code = 0;
    char msg[512] = {0};
    WORD len = 0;
    if (SQLInstallerError(i, &code, msg, sizeof msg, &len) != SQL_SUCCESS) break;
    all += std::to_string(code) + " " + msg + "\n";
  }
  return all;
}

// A silent change writes what it names and keeps every other line of the entry: the Driver
// Manager's own keys, keys the kit does not know, the driver's name, and no default the
// entry did not hold.
TEST_P(ConfigDataSource, AChangeKeepsWhatItDoesNotName) {
  const std::string port = site_->port();
  kvntest::write_file(site_->dir() + "/user.ini", "[hand]\nDriver=KVN Test Driver\nServer=10.0.0.1\nPort=" + port +
                                                      "\nDatabase=kvn\nDMConnAttr=[1041]\\\\10\nThreading=2\n"
                                                      "Colour=blue\n");
  ASSERT_TRUE(config(ODBC_CONFIG_DSN, attrs({"DSN=hand", "Server=127.0.0.1"}))) << installer_errors();
  const std::string ini = site_->user_ini();
  const struct {
    const char* key;
    std::string value;
  } kExpect[] = {
      {"Server", "127.0.0.1"}, {"Driver", "KVN Test Driver"},  {"Port", port},
      {"Database", "kvn"},     {"DMConnAttr", "[1041]\\\\10"}, {"Threading", "2"},
      {"Colour", "blue"},      {"DefaultUID", "<none>"},       {"CACHE_SIZE", "<none>"},
  };
  for (const auto& e : kExpect) EXPECT_EQ(entry(ini, "hand", e.key), e.value) << e.key << "\n" << ini;
}

// A stored default login or password longer than the handshake carries fails the connect and
// names the field and its limit; an empty password is never sent in its place.
TEST_P(ConfigDataSource, AnOverLongStoredDefaultIsNamedAtTheConnect) {
  const std::string head = "Driver=KVN Test Driver\nServer=127.0.0.1\nPort=" + site_->port() + "\nDatabase=kvn\n";
  kvntest::write_file(site_->dir() + "/user.ini",
                      "[longpwd]\n" + head + "DefaultUID=alice\nDefaultPwd=" + std::string(32, 'p') + "\n" +
                          "[longuid]\n" + head + "DefaultUID=" + std::string(32, 'u') + "\nDefaultPwd=pw1\n");
  const struct {
    const char* dsn;
    const char* field;
  } kCases[] = {{"longpwd", "default password (DefaultPwd) is longer than its limit of 31 bytes"},
                {"longuid", "default login (DefaultUID) is longer than its limit of 31 bytes"}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.dsn);
    const std::string result = connect_with_defaults(c.dsn);
    EXPECT_EQ(result.rfind("failed: HY090 ", 0), 0u) << result;
    EXPECT_NE(result.find(c.field), std::string::npos) << result;
    EXPECT_EQ(result.find("pppp"), std::string::npos) << result;
  }
}

// Without a file it can write, ConfigDSN names the odbc.ini and the system's reason.
TEST_P(ConfigDataSource, AnUnwritableDataSourceFileIsNamed) {
  const std::string missing = site_->dir() + "/no-such-dir/user.ini";
  setenv("ODBCINI", missing.c_str(), 1);
  EXPECT_FALSE(config(ODBC_ADD_DSN, attrs({"DSN=w", "Server=127.0.0.1", "Database=kvn"})));
  const std::string errors = installer_errors();
  setenv("ODBCINI", (site_->dir() + "/user.ini").c_str(), 1);
  EXPECT_NE(errors.find(missing), std::string::npos) << errors;
  EXPECT_NE(errors.find("No such file or directory"), std::string::npos) << errors;
}

// A start that fails inside ConfigDSN (no installation where KORVANEPATH points) says why and
// is ended: once the path is mended, ConfigDSN and the connect work in the same process.
TEST_P(ConfigDataSource, AFailedStartSaysWhyAndLeavesNothingBehind) {
  const std::string good = getenv("KORVANEPATH") ? getenv("KORVANEPATH") : "";
  setenv("KORVANEPATH", (site_->dir() + "/nowhere").c_str(), 1);
  EXPECT_FALSE(config(ODBC_ADD_DSN, attrs({"DSN=late", "Server=127.0.0.1", "Database=kvn"})));
  const std::string errors = installer_errors();
  setenv("KORVANEPATH", good.c_str(), 1);
  EXPECT_NE(errors.find("The driver's runtime cannot start"), std::string::npos) << errors;
  EXPECT_NE(errors.find("nowhere"), std::string::npos) << errors;
  ASSERT_TRUE(config(ODBC_ADD_DSN, attrs({"DSN=late", "Server=127.0.0.1", "Port=" + site_->port(), "Database=kvn",
                                          "DefaultUID=alice", "DefaultPwd=pw1"})))
      << installer_errors();
  EXPECT_EQ(connect_with_defaults("late"), "connected");
}

TEST_P(ConfigDataSource, ConfigDriverAcceptsEveryRequest) {
  void* lib = dlopen(GetParam().path, RTLD_NOW | RTLD_LOCAL);
  ASSERT_NE(lib, nullptr);
  auto fn = reinterpret_cast<BOOL (*)(HWND, WORD, LPCSTR, LPCSTR, LPSTR, WORD, WORD*)>(dlsym(lib, "ConfigDriver"));
  ASSERT_NE(fn, nullptr);
  for (WORD r : std::vector<WORD>{ODBC_INSTALL_DRIVER, ODBC_REMOVE_DRIVER, ODBC_CONFIG_DRIVER, 77}) {
    char msg[16] = "x";
    WORD out = 9;
    EXPECT_TRUE(fn(nullptr, r, "KVN Test Driver", "", msg, sizeof msg, &out));
  }
  EXPECT_NE(dlsym(lib, "ConfigDSN"), nullptr);
  EXPECT_NE(dlsym(lib, "ConfigDlgProc"), nullptr);
  dlclose(lib);
}

INSTANTIATE_TEST_SUITE_P(Builds, ConfigDataSource, testing::ValuesIn(dmtest::kBuilds),
                         [](const auto& info) { return std::string(info.param.name); });

// The trace build reads the trace pair of the environment; a silent add does not copy it into
// the data source.
TEST(ConfigDataSourceTrace, EnvironmentTraceIsNotWrittenIntoTheDataSource) {
  SetupSite site(KVN_DRIVER_TRACE_LIB);
  ASSERT_TRUE(site.ready());
  setenv("KVNODRV_TRACEFILE", (site.dir() + "/envtrace").c_str(), 1);
  setenv("KVNODRV_TRACELEVEL", "2", 1);
  EXPECT_TRUE(config(ODBC_ADD_DSN, attrs({"DSN=t1", "Server=127.0.0.1", "Database=kvn"})));
  EXPECT_TRUE(config(ODBC_ADD_DSN,
                     attrs({"DSN=t2", "Server=127.0.0.1", "Database=kvn", "TraceFile=/tmp/own", "TraceLevel=1"})));
  unsetenv("KVNODRV_TRACEFILE");
  unsetenv("KVNODRV_TRACELEVEL");
  const std::string ini = site.user_ini();
  EXPECT_EQ(entry(ini, "t1", "TraceFile"), "<none>") << ini;
  EXPECT_EQ(entry(ini, "t1", "TraceLevel"), "<none>");
  EXPECT_EQ(entry(ini, "t2", "TraceFile"), "/tmp/own");
  EXPECT_EQ(entry(ini, "t2", "TraceLevel"), "1");
}

}  // namespace
