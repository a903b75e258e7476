// The driver's setup entry through unixODBC's installer: SQLConfigDataSource loads the driver
// named as Setup= in a private odbcinst.ini and calls its ConfigDSN without a window, which
// writes odbc.ini through the installer library. The written definition is then used by the
// Driver Manager to connect to the server peer with the stored default login.
#include <odbcinst.h>
#include <signal.h>
#include <sys/file.h>
#include <sys/resource.h>
#include <sys/stat.h>
#include <sys/wait.h>
#include <unistd.h>

#include <fcntl.h>
#include <functional>
#include <map>
#include <filesystem>
#include <string>
#include <vector>

#include "dm_site.h"

namespace dm_configdsn_test {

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
  std::string install_dir() const { return install_->path(); }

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

// Connects to a data source with the Driver Manager without a login (the stored default
// one), or with what more names.
std::string connect_with_defaults(const std::string& dsn, const std::string& more = "") {
  SQLHENV env = nullptr;
  SQLHDBC dbc = nullptr;
  SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env);
  SQLSetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  SQLAllocHandle(SQL_HANDLE_DBC, env, &dbc);
  std::string in = "DSN=" + dsn + ";" + more;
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

// ---- every change checked against the files before and after

// The entries of an odbc.ini text by name (lower case), each its lines from the header to the
// next header; the text before the first header under "".
std::map<std::string, std::string> entries_of(const std::string& ini) {
  std::map<std::string, std::string> out;
  std::string name;
  size_t at = 0;
  while (at < ini.size()) {
    size_t nl = ini.find('\n', at);
    size_t end = nl == std::string::npos ? ini.size() : nl + 1;
    std::string line = ini.substr(at, end - at);
    if (!line.empty() && line[0] == '[') {
      name = line.substr(1, line.find(']') - 1);
      for (auto& c : name) c = static_cast<char>(tolower(static_cast<unsigned char>(c)));
    }
    out[name] += line;
    at = end;
  }
  return out;
}

// Blank lines between entries are no part of either.
std::string trimmed(std::string s) {
  while (!s.empty() && s.back() == '\n') s.pop_back();
  return s + "\n";
}

const char kUserIni[] =
    "# the user's data sources\n"
    "[keep1]\nDriver=KVN Test Driver\nServer=10.0.0.1\n; a comment inside\nColour=blue\n\n"
    "[target]\nDriver=KVN Test Driver\nServer=10.0.0.2\nPort=6000\nDatabase=kvn\nThreading=2\n\n"
    "[keep2]\nDriver=KVN Test Driver\nDescription=last entry\n";
const char kSystemIni[] = "[sysonly]\nDriver=KVN Test Driver\nServer=10.0.0.9\nDatabase=kvn\n";

struct Change {
  const char* what;
  WORD request;
  std::vector<std::string> attrs;
  bool ok;
  // On success: the file changed ('u' or 's'), the entry and its expected keys ("<none>" for
  // absent; "" | "<none>" as "<empty>"); every other entry and the other file unchanged.
  char file;
  const char* dsn;
  std::vector<std::pair<std::string, std::string>> expect;
  // On failure: the reason SQLInstallerError gives; both files unchanged.
  const char* reason;
};

// The value a key has in the entry, where an empty value and no value count alike.
bool matches(const std::string& ini, const std::string& dsn, const std::string& key, const std::string& want) {
  const std::string got = entry(ini, dsn, key);
  if (want == "<empty>") return got == "" || got == "<none>";
  return got == want;
}

void check_change(SetupSite& site, const Change& c) {
  SCOPED_TRACE(c.what);
  kvntest::write_file(site.dir() + "/user.ini", kUserIni);
  kvntest::write_file(site.dir() + "/odbc.ini", kSystemIni);
  const std::string user_before = site.user_ini(), system_before = site.system_ini();
  const bool ok = config(c.request, attrs(c.attrs));
  const std::string errors = installer_errors();
  const std::string user_after = site.user_ini(), system_after = site.system_ini();
  EXPECT_EQ(ok, c.ok) << errors << user_after;
  if (!c.ok) {
    EXPECT_NE(errors.find(c.reason), std::string::npos) << errors;
    EXPECT_EQ(user_after, user_before);
    EXPECT_EQ(system_after, system_before);
    return;
  }
  const std::string& before = c.file == 'u' ? user_before : system_before;
  const std::string& after = c.file == 'u' ? user_after : system_after;
  EXPECT_EQ(c.file == 'u' ? system_after : user_after, c.file == 'u' ? system_before : user_before);
  for (const auto& [key, want] : c.expect) EXPECT_TRUE(matches(after, c.dsn, key, want)) << key << "\n" << after;
  auto old_entries = entries_of(before), new_entries = entries_of(after);
  std::string dsn = c.dsn;
  for (auto& ch : dsn) ch = static_cast<char>(tolower(static_cast<unsigned char>(ch)));
  old_entries.erase(dsn);
  new_entries.erase(dsn);
  for (auto& [name, text] : old_entries) text = trimmed(text);
  for (auto& [name, text] : new_entries) text = trimmed(text);
  EXPECT_EQ(new_entries, old_entries) << after;
  EXPECT_EQ(after.find("__Korvane_testing_dsn__"), std::string::npos) << after;
}

TEST_P(ConfigDataSource, EachChangeIsMadeAsAskedOrRefusedWithTheFileUnchanged) {
  const std::string port = site_->port();
  const std::string long_value(600, 'd');
  const Change kChanges[] = {
      {"add a user data source",
       ODBC_ADD_DSN,
       {"DSN=fresh", "Server=127.0.0.1", "Port=" + port, "Database=kvn"},
       true,
       'u',
       "fresh",
       {{"Server", "127.0.0.1"}, {"Port", port}, {"Database", "kvn"}},
       ""},
      {"change one key",
       ODBC_CONFIG_DSN,
       {"DSN=target", "Server=127.0.0.9"},
       true,
       'u',
       "target",
       {{"Server", "127.0.0.9"}, {"Port", "6000"}, {"Threading", "2"}, {"Driver", "KVN Test Driver"}},
       ""},
      {"an empty Port is no 0",
       ODBC_CONFIG_DSN,
       {"DSN=target", "Port="},
       true,
       'u',
       "target",
       {{"Port", "<empty>"}, {"Server", "10.0.0.2"}},
       ""},
      {"an empty TraceLevel is no 0",
       ODBC_CONFIG_DSN,
       {"DSN=target", "TraceLevel="},
       true,
       'u',
       "target",
       {{"TraceLevel", "<empty>"}},
       ""},
      {"add with an empty Port",
       ODBC_ADD_DSN,
       {"DSN=fresh", "Server=127.0.0.1", "Port=", "Database=kvn"},
       true,
       'u',
       "fresh",
       {{"Port", "<empty>"}, {"Server", "127.0.0.1"}},
       ""},
      {"a value of 511 bytes is kept whole",
       ODBC_CONFIG_DSN,
       {"DSN=target", "Description=" + std::string(511, 'd')},
       true,
       'u',
       "target",
       {{"Description", std::string(511, 'd')}},
       ""},
      {"remove",
       ODBC_REMOVE_DSN,
       {"DSN=target"},
       true,
       'u',
       "target",
       {{"Driver", "<none>"}, {"Server", "<none>"}},
       ""},
      {"add a system data source",
       ODBC_ADD_SYS_DSN,
       {"DSN=sys2", "Server=127.0.0.1", "Database=kvn"},
       true,
       's',
       "sys2",
       {{"Server", "127.0.0.1"}},
       ""},
      {"change a system data source",
       ODBC_CONFIG_SYS_DSN,
       {"DSN=sysonly", "Server=127.0.0.8"},
       true,
       's',
       "sysonly",
       {{"Server", "127.0.0.8"}, {"Database", "kvn"}},
       ""},
      {"remove a system data source",
       ODBC_REMOVE_SYS_DSN,
       {"DSN=sysonly"},
       true,
       's',
       "sysonly",
       {{"Server", "<none>"}},
       ""},
      // Refused, the files as they were.
      {"a value of 600 bytes",
       ODBC_CONFIG_DSN,
       {"DSN=target", "Description=" + long_value},
       false,
       'u',
       "",
       {},
       "Description is longer than its limit of 511 bytes"},
      {"a value of 1000 bytes added",
       ODBC_ADD_DSN,
       {"DSN=fresh", "Server=" + std::string(1000, 's')},
       false,
       'u',
       "",
       {},
       "Server is longer than its limit of 511 bytes"},
      {"a value of 2000 bytes",
       ODBC_ADD_DSN,
       {"DSN=fresh", "Database=" + std::string(2000, 'b')},
       false,
       'u',
       "",
       {},
       "Database is longer than its limit"},
      {"a line break injecting a key",
       ODBC_CONFIG_DSN,
       {"DSN=target", "Description=x\nTraceFile=/tmp/evil"},
       false,
       'u',
       "",
       {},
       "Description holds a control character"},
      {"a second Driver= line",
       ODBC_ADD_DSN,
       {"DSN=fresh", "Server=127.0.0.1\r\nDriver=/tmp/evil.so"},
       false,
       'u',
       "",
       {},
       "Server holds a control character"},
      {"a port that is no number",
       ODBC_CONFIG_DSN,
       {"DSN=target", "Port=abc"},
       false,
       'u',
       "",
       {},
       "Port is not a port number"},
      {"a port out of range",
       ODBC_ADD_DSN,
       {"DSN=fresh", "Server=127.0.0.1", "Port=70000"},
       false,
       'u',
       "",
       {},
       "Port is not a port number"},
      {"a user's change of a system data source",
       ODBC_CONFIG_DSN,
       {"DSN=sysonly", "Description=mine"},
       false,
       'u',
       "",
       {},
       "is defined in the system data source file"},
      {"a user's removal of a system data source",
       ODBC_REMOVE_DSN,
       {"DSN=sysonly"},
       false,
       'u',
       "",
       {},
       "is defined in the system data source file"},
      {"removing what is not defined", ODBC_REMOVE_DSN, {"DSN=ghost"}, false, 'u', "", {}, "ghost is not defined"},
      {"a name with a blank at its start",
       ODBC_ADD_DSN,
       {"DSN= lead", "Server=127.0.0.1"},
       false,
       'u',
       "",
       {},
       "begins or ends with a blank"},
      {"unixODBC's own section",
       ODBC_ADD_DSN,
       {"DSN=ODBC Data Sources", "Server=127.0.0.1"},
       false,
       'u',
       "",
       {},
       "unixODBC's own section"},
      {"a name longer than SQL_MAX_DSN_LENGTH",
       ODBC_ADD_DSN,
       {"DSN=" + std::string(40, 'n'), "Server=127.0.0.1"},
       false,
       'u',
       "",
       {},
       "SQL_MAX_DSN_LENGTH"},
      {"a name with a bracket", ODBC_ADD_DSN, {"DSN=a]b", "Server=127.0.0.1"}, false, 'u', "", {}, "'['"},
  };
  for (const auto& c : kChanges) check_change(*site_, c);

  // A password that cannot be sealed names the data source and the key file's fault.
  check_change(*site_, {"seal a password",
                        ODBC_CONFIG_DSN,
                        {"DSN=target", "DefaultPwd=pw2"},
                        true,
                        'u',
                        "target",
                        {{"Server", "10.0.0.2"}},
                        ""});
  chmod((site_->dir() + "/home/kvn/userkey").c_str(), 0644);
  check_change(*site_, {"a key file others can read",
                        ODBC_CONFIG_DSN,
                        {"DSN=target", "DefaultPwd=pw3"},
                        false,
                        'u',
                        "",
                        {},
                        "DefaultPwd of data source target cannot be stored"});
  check_change(
      *site_,
      {"the fault named", ODBC_CONFIG_DSN, {"DSN=target", "DefaultPwd=pw3"}, false, 'u', "", {}, "readable by others"});
}

// Files written by hand keep their layout: only the lines of the change differ.
TEST_P(ConfigDataSource, AHandWrittenFileKeepsItsLayout) {
  const struct {
    const char* what;
    std::string before;
    WORD request;
    std::vector<std::string> attrs;
    std::string after;
  } kCases[] = {
      {"no line end at the end", "[a]\nServer=1", ODBC_CONFIG_DSN, {"DSN=a", "Server=2"}, "[a]\nServer=2\n"},
      {"blanks and a comment",
       "[ a ]\nServer = 1\n# kept\n",
       ODBC_CONFIG_DSN,
       {"DSN=a", "Server=2"},
       "[ a ]\nServer=2\n# kept\n"},
      {"a key added at the entry's end",
       "[a]\nServer=1\n\n[b]\nX=1\n",
       ODBC_CONFIG_DSN,
       {"DSN=a", "Description=d"},
       "[a]\nServer=1\nDescription=d\n\n[b]\nX=1\n"},
      {"any letter case",
       "[Target]\nSERVER=1\nColour=blue\n",
       ODBC_CONFIG_DSN,
       {"DSN=target", "Server=2"},
       "[Target]\nServer=2\nColour=blue\n"},
      {"a second entry of the name goes",
       "[a]\nServer=1\n[A]\nServer=3\n",
       ODBC_CONFIG_DSN,
       {"DSN=a", "Server=2"},
       "[a]\nServer=2\n"},
      {"removal between two",
       "[a]\nX=1\n\n[b]\nY=1\n\n[c]\nZ=1\n",
       ODBC_REMOVE_DSN,
       {"DSN=b"},
       "[a]\nX=1\n\n[c]\nZ=1\n"},
      {"removal of the last", "# head\n[a]\nX=1\n\n[b]\nY=1\n", ODBC_REMOVE_DSN, {"DSN=b"}, "# head\n[a]\nX=1\n\n"},
  };
  const std::string path = site_->dir() + "/user.ini";
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.what);
    kvntest::write_file(path, c.before);
    EXPECT_TRUE(config(c.request, attrs(c.attrs))) << installer_errors();
    EXPECT_EQ(site_->user_ini(), c.after);
  }
  // A symbolic link at the name stays a link: the file it names is the one replaced.
  const std::string real = site_->dir() + "/real.ini";
  kvntest::write_file(real, "[a]\nServer=1\n");
  unlink(path.c_str());
  ASSERT_EQ(symlink(real.c_str(), path.c_str()), 0);
  EXPECT_TRUE(config(ODBC_CONFIG_DSN, attrs({"DSN=a", "Server=2"}))) << installer_errors();
  struct stat st;
  ASSERT_EQ(lstat(path.c_str(), &st), 0);
  EXPECT_TRUE(S_ISLNK(st.st_mode));
  EXPECT_EQ(kvntest::read_file(real), "[a]\nServer=2\n");
}

// A full disk (a file size limit below the new file, in a child): the change fails naming the
// file and why, odbc.ini is as it was, and the caller lives on.
TEST_P(ConfigDataSource, AFullDiskLeavesTheFileAsItWas) {
  std::string big;
  for (int i = 0; i < 40; i++)
    big += "[ds" + std::to_string(i) + "]\nDriver=KVN Test Driver\nServer=10.0.0." + std::to_string(i) +
           "\nDatabase=kvn\n\n";
  const std::string path = site_->dir() + "/user.ini";
  const struct {
    WORD request;
    std::vector<std::string> attrs;
  } kCases[] = {{ODBC_ADD_DSN, {"DSN=fresh", "Server=127.0.0.1", "Database=kvn"}},
                {ODBC_CONFIG_DSN, {"DSN=ds3", "Description=" + std::string(300, 'd')}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.attrs[0]);
    kvntest::write_file(path, big);
    // SIGXFSZ at its default, which ends the process: the change must never raise it.
    auto r = kvntest::run_in_child([&] {
      signal(SIGXFSZ, SIG_DFL);
      struct rlimit old, lim;
      getrlimit(RLIMIT_FSIZE, &old);
      lim = old;
      lim.rlim_cur = big.size() + 16;
      setrlimit(RLIMIT_FSIZE, &lim);
      const bool ok = config(c.request, attrs(c.attrs));
      setrlimit(RLIMIT_FSIZE, &old);
      const std::string errors = installer_errors();
      printf("%s\n%s", ok ? "TRUE" : "FALSE", errors.c_str());
      return 0;
    });
    EXPECT_EQ(r.exit_code, 0) << r.out << r.err << " signal " << r.signal;
    EXPECT_EQ(r.out.rfind("FALSE\n", 0), 0u) << r.out;
    EXPECT_NE(r.out.find(path), std::string::npos) << r.out;
    EXPECT_NE(r.out.find("File too large"), std::string::npos) << r.out;
    EXPECT_EQ(site_->user_ini(), big);
    // No temporary file is left beside it.
    EXPECT_EQ(system(("ls " + site_->dir() + " | grep -q tmp").c_str()) == 0, false);
  }
}

// Two installers of the kit at once: each change is one commit under the lock beside the
// file, so every data source either writes is there and none of the others is lost.
TEST_P(ConfigDataSource, TwoWritersAtOnceLoseNothing) {
  kvntest::write_file(site_->dir() + "/user.ini", kUserIni);
  constexpr int kWriters = 3, kEach = 12;
  std::vector<pid_t> pids;
  fflush(stdout);
  fflush(stderr);
  for (int w = 0; w < kWriters; w++) {
    pid_t pid = fork();
    if (pid == 0) {
      int failed = 0;
      for (int i = 0; i < kEach; i++) {
        const std::string dsn = "w" + std::to_string(w) + "_" + std::to_string(i);
        failed += !config(ODBC_ADD_DSN, attrs({"DSN=" + dsn, "Server=127.0.0.1", "Database=kvn"}));
        failed += !config(ODBC_CONFIG_DSN, attrs({"DSN=" + dsn, "Description=" + dsn}));
      }
      _exit(failed);
    }
    pids.push_back(pid);
  }
  for (pid_t pid : pids) {
    int status = 0;
    waitpid(pid, &status, 0);
    EXPECT_TRUE(WIFEXITED(status) && WEXITSTATUS(status) == 0) << status;
  }
  const std::string ini = site_->user_ini();
  for (int w = 0; w < kWriters; w++)
    for (int i = 0; i < kEach; i++) {
      const std::string dsn = "w" + std::to_string(w) + "_" + std::to_string(i);
      EXPECT_EQ(entry(ini, dsn, "Description"), dsn) << ini;
      EXPECT_EQ(entry(ini, dsn, "Server"), "127.0.0.1");
    }
  auto before = entries_of(kUserIni), after = entries_of(ini);
  for (const auto& [name, text] : before) EXPECT_EQ(trimmed(after[name]), trimmed(text)) << name;
  EXPECT_EQ(ini.find("__Korvane_testing_dsn__"), std::string::npos);
}

// A file its owner made read-only is changed by no request (root's neither): a change and a
// removal are refused like an add, naming the file and why, and it stays as it was.
TEST_P(ConfigDataSource, AReadOnlyFileIsNotChanged) {
  const std::string path = site_->dir() + "/user.ini";
  const std::string before =
      "[r1]\nDriver=KVN Test Driver\nServer=127.0.0.1\nPort=" + site_->port() + "\nDatabase=kvn\nDefaultUID=alice\n";
  kvntest::write_file(path, before);
  ASSERT_EQ(chmod(path.c_str(), 0444), 0);
  const struct {
    WORD request;
    std::vector<std::string> attrs;
  } kCases[] = {{ODBC_ADD_DSN, {"DSN=r2", "Server=127.0.0.1", "Database=kvn"}},
                {ODBC_CONFIG_DSN, {"DSN=r1", "Description=changed"}},
                {ODBC_REMOVE_DSN, {"DSN=r1"}}};
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.attrs[0] + " " + std::to_string(c.request));
    EXPECT_FALSE(config(c.request, attrs(c.attrs)));
    const std::string errors = installer_errors();
    EXPECT_NE(errors.find(path + " cannot be changed: its mode 0444 does not let this user write it"),
              std::string::npos)
        << errors;
    EXPECT_EQ(site_->user_ini(), before);
    EXPECT_EQ(kvntest::mode_of(path), "0444");
  }
  EXPECT_EQ(connect_with_defaults("r1", "PWD=pw1;"), "connected");
}

// An empty login and password given in the connection string take the data source's
// default login and password, as when none is given.
TEST_P(ConfigDataSource, AnEmptyLoginTakesTheDefaults) {
  ASSERT_TRUE(config(ODBC_ADD_DSN, attrs({"DSN=dflt", "Server=127.0.0.1", "Port=" + site_->port(), "Database=kvn",
                                          "DefaultUID=alice", "DefaultPwd=pw1"})))
      << installer_errors();
  for (const char* more : {"", "UID=;PWD=;", "UID=;", "PWD=;"}) {
    SCOPED_TRACE(more);
    EXPECT_EQ(connect_with_defaults("dflt", more), "connected");
  }
  EXPECT_EQ(connect_with_defaults("dflt", "UID=alice;PWD=wrong;").rfind("failed", 0), 0u);
}

// What the Driver Manager reads of odbc.ini after a change is the change: the setup empties
// the Driver Manager's read cache after each commit (it writes the file itself), so a read
// in the same process never gives the value from before.
TEST_P(ConfigDataSource, TheDriverManagersReadsSeeEveryChange) {
  ASSERT_TRUE(config(ODBC_ADD_DSN, attrs({"DSN=cached", "Server=127.0.0.1", "Database=kvn", "Description=v0"})))
      << installer_errors();
  for (int i = 1; i <= 3; i++) {
    char value[64] = {0};
    SQLGetPrivateProfileString("cached", "Description", "", value, sizeof value, "odbc.ini");
    EXPECT_EQ(std::string(value), "v" + std::to_string(i - 1));
    ASSERT_TRUE(config(ODBC_CONFIG_DSN, attrs({"DSN=cached", "Description=v" + std::to_string(i)})))
        << installer_errors();
    SQLGetPrivateProfileString("cached", "Description", "", value, sizeof value, "odbc.ini");
    EXPECT_EQ(std::string(value), "v" + std::to_string(i)) << "a read after the change gave the value before it";
  }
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

// The lock beside odbc.ini is open only to the file's writers (one made open to all is
// replaced), and a change that cannot take it in time fails naming it, the file unchanged.
TEST(ConfigDataSourceLock, TheLockIsTheWritersOnlyAndItsWaitIsBounded) {
  SetupSite site(KVN_DRIVER_NOTRACE_LIB);
  ASSERT_TRUE(site.ready());
  const std::string ini = site.dir() + "/user.ini", lock = ini + ".lock";
  kvntest::write_file(ini, kUserIni);
  chmod(ini.c_str(), 0644);
  kvntest::write_file(lock, "");
  chmod(lock.c_str(), 0666);
  ASSERT_TRUE(config(ODBC_ADD_DSN, attrs({"DSN=a1", "Server=127.0.0.1", "Database=kvn"}))) << installer_errors();
  struct stat st;
  ASSERT_EQ(stat(lock.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0600u);
  ASSERT_EQ(stat(ini.c_str(), &st), 0);
  EXPECT_EQ(st.st_mode & 0777, 0644u);

  const std::string before = site.user_ini();
  const int fd = open(lock.c_str(), O_RDWR | O_CLOEXEC);
  ASSERT_GE(fd, 0);
  ASSERT_EQ(flock(fd, LOCK_EX), 0);
  EXPECT_FALSE(config(ODBC_ADD_DSN, attrs({"DSN=a2", "Server=127.0.0.1", "Database=kvn"})));
  const std::string errors = installer_errors();
  close(fd);
  EXPECT_NE(errors.find("its lock file " + lock + " was held for"), std::string::npos) << errors;
  EXPECT_EQ(site.user_ini(), before);
}

// Users sharing one odbc.ini (its owner, a member of its group, root, an outsider): a change
// keeps the file's owner, group and mode or is refused saying why, and afterwards the owner
// still changes it and every user who may read it still connects with it. In a sticky
// directory an outsider's planted lock file stops nobody.
class SharedDataSource : public testing::Test {
 protected:
  void SetUp() override {
    if (geteuid() != 0) GTEST_SKIP() << "not root: cannot act as other users";
    site_ = std::make_unique<SetupSite>(KVN_DRIVER_NOTRACE_LIB);
    ASSERT_TRUE(site_->ready());
    // The build tree may lie where other users cannot enter (a clone in a private home):
    // every user loads a copy of the driver from the site.
    const std::string lib = site_->dir() + "/" + std::filesystem::path(KVN_DRIVER_NOTRACE_LIB).filename().string();
    std::error_code copied;
    ASSERT_TRUE(std::filesystem::copy_file(KVN_DRIVER_NOTRACE_LIB, lib, copied)) << copied.message();
    ASSERT_EQ(chmod(lib.c_str(), 0755), 0);
    kvntest::write_file(site_->dir() + "/odbcinst.ini", "[KVN Test Driver]\nDriver=" + lib + "\nSetup=" + lib + "\n");
    kvntest::open_the_way(site_->dir());
    kvntest::open_the_way(site_->install_dir());
    chmod((site_->install_dir() + "/tmp").c_str(), 01777);
    // Each user's own configuration home (the stored password's key lives there).
    home_ = site_->dir() + "/homes";
    mkdir(home_.c_str(), 01777);
  }
  // ConfigDSN as u with ODBCINI at ini: "TRUE" or "FALSE" and the installer's errors.
  std::string config_as(const kvntest::TestUser& u, const std::string& ini, WORD request,
                        const std::vector<std::string>& a) {
    auto r = kvntest::run_as(u, [&] {
      setenv("ODBCINI", ini.c_str(), 1);
      setenv("XDG_CONFIG_HOME", (home_ + "/" + u.name).c_str(), 1);
      const bool ok = config(request, attrs(a));
      printf("%s %s", ok ? "TRUE" : "FALSE", ok ? "" : installer_errors().c_str());
      return 0;
    });
    return r.exit_code == 0 ? r.out : "child " + std::to_string(r.exit_code) + " " + r.err;
  }
  std::string connect_as(const kvntest::TestUser& u, const std::string& ini, const std::string& dsn) {
    auto r = kvntest::run_as(u, [&] {
      setenv("ODBCINI", ini.c_str(), 1);
      printf("%s", connect_with_defaults(dsn, "UID=alice;PWD=pw1;").c_str());
      return 0;
    });
    return r.exit_code == 0 ? r.out : "child " + std::to_string(r.exit_code) + " " + r.err;
  }
  void expect_owned(const std::string& path, unsigned gid, mode_t mode) {
    struct stat st {};
    ASSERT_EQ(stat(path.c_str(), &st), 0);
    EXPECT_EQ(st.st_uid, kvntest::kOwner.uid);
    EXPECT_EQ(st.st_gid, gid);
    EXPECT_EQ(st.st_mode & 07777, mode);
  }
  std::unique_ptr<SetupSite> site_;
  std::string home_;
};

TEST_F(SharedDataSource, AChangeNeverTakesTheFileFromItsOwnerOrGroup) {
  using kvntest::kMember;
  using kvntest::kOwner;
  using kvntest::kSharedGroup;
  const kvntest::TestUser root{"root", 0, 0, {0}};
  const std::string dir = site_->dir() + "/shared", ini = dir + "/odbc.ini";
  ASSERT_EQ(mkdir(dir.c_str(), 0770), 0);
  ASSERT_EQ(chown(dir.c_str(), kOwner.uid, kSharedGroup), 0);
  ASSERT_EQ(chmod(dir.c_str(), 0770), 0);
  const std::string before =
      "[s1]\nDriver=KVN Test Driver\nServer=127.0.0.1\nPort=" + site_->port() + "\nDatabase=kvn\n";
  kvntest::write_file(ini, before);
  ASSERT_EQ(chown(ini.c_str(), kOwner.uid, kSharedGroup), 0);
  ASSERT_EQ(chmod(ini.c_str(), 0660), 0);

  // A member's change would make the file the member's: refused, saying so.
  for (WORD request : {ODBC_CONFIG_DSN, ODBC_REMOVE_DSN, ODBC_ADD_DSN}) {
    const std::string said = config_as(kMember, ini, request, {"DSN=s1", "Description=member"});
    EXPECT_EQ(said.rfind("FALSE", 0), 0u) << said;
    EXPECT_NE(said.find(ini + " cannot be changed by this user: it belongs to user 60701"), std::string::npos) << said;
    EXPECT_EQ(kvntest::read_file(ini), before);
    expect_owned(ini, kSharedGroup, 0660);
  }
  // The owner and root change it; it stays the owner's, its group's, of its mode.
  for (const kvntest::TestUser* u : {&kOwner, &root}) {
    SCOPED_TRACE(u->name);
    const std::string said = config_as(*u, ini, ODBC_CONFIG_DSN, {"DSN=s1", std::string("Description=") + u->name});
    EXPECT_EQ(said, "TRUE ") << said;
    EXPECT_EQ(entry(kvntest::read_file(ini), "s1", "Description"), u->name);
    expect_owned(ini, kSharedGroup, 0660);
  }
  // Every user who may read it still connects with it.
  for (const kvntest::TestUser* u : {&kOwner, &kMember, &root}) EXPECT_EQ(connect_as(*u, ini, "s1"), "connected");
}

TEST_F(SharedDataSource, ALockPlantedInAStickyDirectoryStopsNobody) {
  using kvntest::kOutsider;
  using kvntest::kOwner;
  const std::string dir = site_->dir() + "/sticky", ini = dir + "/app.ini";
  ASSERT_EQ(mkdir(dir.c_str(), 01777), 0);
  ASSERT_EQ(chmod(dir.c_str(), 01777), 0);
  // An outsider's empty lock file where the kit's lock file would be, held by it.
  auto planted = kvntest::run_as(kOutsider, [&] {
    int fd = open((ini + ".lock").c_str(), O_RDWR | O_CREAT | O_EXCL, 0600);
    return fd >= 0 && fchmod(fd, 0644) == 0 ? 0 : 1;
  });
  ASSERT_EQ(planted.exit_code, 0) << planted.err;
  const std::string port = "Port=" + site_->port();
  EXPECT_EQ(config_as(kOwner, ini, ODBC_ADD_DSN, {"DSN=a1", "Server=127.0.0.1", port, "Database=kvn"}), "TRUE ");
  EXPECT_EQ(config_as(kOwner, ini, ODBC_CONFIG_DSN, {"DSN=a1", "Description=mine"}), "TRUE ");
  expect_owned(ini, kOwner.gid, 0644);
  EXPECT_EQ(entry(kvntest::read_file(ini), "a1", "Description"), "mine");
  // The outsider may read it but not change it: refused, saying why; the owner still changes it.
  const std::string said = config_as(kOutsider, ini, ODBC_CONFIG_DSN, {"DSN=a1", "Description=outsider"});
  EXPECT_EQ(said.rfind("FALSE", 0), 0u) << said;
  EXPECT_EQ(connect_as(kOutsider, ini, "a1"), "connected");
  EXPECT_EQ(config_as(kOwner, ini, ODBC_REMOVE_DSN, {"DSN=a1"}), "TRUE ");
  EXPECT_EQ(entry(kvntest::read_file(ini), "a1", "Description"), "<none>");
}

}  // namespace dm_configdsn_test
