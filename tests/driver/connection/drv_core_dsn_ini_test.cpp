// Data source definitions: the kit's own odbc.ini (sections in any letter case, comments,
// over-long lines), where that file is found, unixODBC's user and system definitions read
// through its installer library (user first, never merged), and DefaultPwd in its
// protected and its clear form. Every file lives in a private temporary directory.
#include <stdlib.h>
#include <sys/stat.h>
#include <unistd.h>

#include <string>
#include <vector>

#include "drv_child.h"
#include "dsn_config.h"
#include "records.h"
#include "userkey.h"

namespace drv_core_dsn_ini_test {

// Reads one entry as text into a 2048-byte buffer. This is large enough for the 511-byte values
// the installer tests read back.
std::string value_of(const msdrv_conn_attrs* set, int32_t key) {
  char buf[2048];
  conn_attrs_get(set, key, buf, sizeof buf);
  return buf;
}

// A started driver runtime, a connection, a fresh attribute set and a private directory
// (also the user's configuration directory, for the DefaultPwd key).
class IniFile : public testing::Test {
 protected:
  // XDG_CONFIG_HOME is pointed into the private directory before any handle is allocated. The
  // protected DefaultPwd form is then made and opened with a key under tmp_/cfg; the chmod on
  // cfg/kvn/userkey later acts on that key.
  void SetUp() override {
    tmp_ = kvntest::make_temp_dir("dsnini");
    setenv("XDG_CONFIG_HOME", (tmp_ + "/cfg").c_str(), 1);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    set_ = conn_attrs_create();
    ASSERT_NE(set_, nullptr);
  }
  // The variable is unset before the directory is removed, so no later test points at the deleted
  // directory.
  void TearDown() override {
    conn_attrs_free(set_);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_ENV, env_), SQL_SUCCESS);
    unsetenv("XDG_CONFIG_HOME");
    kvntest::remove_tree(tmp_);
  }
  // Writes odbc.ini and reads dsn from it into a fresh set.
  int32_t read(const std::string& text, const char* dsn) {
    // Resetting first stops values from an earlier case from leaking into this read.
    // conn_attrs_read_ini returns 1 when the section is found and 0 when it is not.
    conn_attrs_reset(set_);
    kvntest::write_file(tmp_ + "/odbc.ini", text);
    return conn_attrs_read_ini((tmp_ + "/odbc.ini").c_str(), dsn, set_);
  }
  std::string get(int32_t key) { return value_of(set_, key); }
  // Produces the protected form of clear into a 512-byte buffer. A failure is reported, but the
  // test still continues.
  std::string protect(const std::string& clear) {
    char out[512];
    EXPECT_EQ(kvnkey_protect(clear.data(), static_cast<uint32_t>(clear.size()), out, sizeof out), KVNKEY_OK);
    return out;
  }

  kvntest::InstallDir dir_;
  std::string tmp_;
  SQLHANDLE env_ = nullptr, dbc_ = nullptr;
  msdrv_conn_attrs* set_ = nullptr;
};

TEST_F(IniFile, SectionsCommentsAndPairsReadAsTheFormatSays) {
  struct Case {
    const char* what;
    std::string text;
    const char* dsn;
    int32_t rc;
    int32_t key;
    const char* value;
  };
  // The cases show these rules. A section matches its name whole, in any letter case. An empty
  // section still counts as found. Pairs before the section or after the next header are ignored,
  // and only the first of two equal sections is read. Lines starting with '#' or ':' are comments,
  // even when indented. A ';' ends a value. CRLF and a missing final newline are both accepted. An
  // empty value leaves the default, so PORT stays 6322. An unknown key is skipped without stopping
  // the read.
  const Case cases[] = {
      {"header in capitals", "[MYDSN]\nServer = h1\n", "mydsn", 1, MSDRV_KEY_SERVER, "h1"},
      {"header in other letters", "[my]\n[MyDsN]\nServer=h2\n", "mYdSn", 1, MSDRV_KEY_SERVER, "h2"},
      {"no such section", "[other]\nServer=h\n", "mydsn", 0, MSDRV_KEY_SERVER, ""},
      {"header is a longer name", "[mydsnx]\nServer=h\n", "mydsn", 0, MSDRV_KEY_SERVER, ""},
      {"header is a prefix of the name", "[myd]\nServer=h\n", "mydsn", 0, MSDRV_KEY_SERVER, ""},
      {"empty section", "[d]\n\n[e]\nServer=h\n", "d", 1, MSDRV_KEY_SERVER, ""},
      {"lines before the section", "Server=early\n[d]\nPort=1\n", "d", 1, MSDRV_KEY_SERVER, ""},
      {"next section ends it", "[d]\nPort=1\n[e]\nServer=h\n", "d", 1, MSDRV_KEY_SERVER, ""},
      {"first of two sections", "[d]\nServer=one\n[d]\nServer=two\n", "d", 1, MSDRV_KEY_SERVER, "one"},
      {"hash comment", "[d]\n# Server=c\n", "d", 1, MSDRV_KEY_SERVER, ""},
      {"colon comment", "[d]\n: Server=c\n", "d", 1, MSDRV_KEY_SERVER, ""},
      {"indented comment", "[d]\n   \t# Server=c\n", "d", 1, MSDRV_KEY_SERVER, ""},
      {"indented pair", "[d]\n\t Server=ind\n", "d", 1, MSDRV_KEY_SERVER, "ind"},
      {"indented header", "  [d]\nServer=ih\n", "d", 1, MSDRV_KEY_SERVER, "ih"},
      {"key in any case, blanks", "[d]\n  sErVeR   =   spaced  \n", "d", 1, MSDRV_KEY_SERVER, "spaced"},
      {"quoted value", "[d]\nDatabase = 'shop'\n", "d", 1, MSDRV_KEY_DATABASE, "shop"},
      {"semicolon ends the value", "[d]\nDatabase = shop ; note\n", "d", 1, MSDRV_KEY_DATABASE, "shop"},
      {"windows line ends", "[d]\r\nServer=crlf\r\n", "d", 1, MSDRV_KEY_SERVER, "crlf"},
      {"no end of line at the end", "[d]\nServer=last", "d", 1, MSDRV_KEY_SERVER, "last"},
      {"pair without value", "[d]\nPort =\n", "d", 1, MSDRV_KEY_PORT, "6322"},
      {"unknown key", "[d]\nNoSuchKey=1\nServer=s\n", "d", 1, MSDRV_KEY_SERVER, "s"},
      {"trace keys are taken from the file", "[d]\nTraceFile=/tmp/t\n", "d", 1, MSDRV_KEY_TRACEFILE, "/tmp/t"},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(read(c.text, c.dsn), c.rc) << c.what;
    EXPECT_EQ(get(c.key), c.value) << c.what;
    // The requested data source name is stored in DSN even when no section matches.
    EXPECT_EQ(get(MSDRV_KEY_DSN), c.dsn) << c.what << ": the data source name is kept even when not found";
  }
}

TEST_F(IniFile, LinesOfUpTo255BytesAreReadAndLongerOnesSkippedWhole) {
  // "Description=" is 12 bytes, so this line is exactly 255 bytes and its value is 243 'd's. It is
  // read whole, and the line after it is read as well.
  const std::string desc255 = "Description=" + std::string(255 - 12, 'd');
  ASSERT_EQ(desc255.size(), 255u);
  EXPECT_EQ(read("[d]\n" + desc255 + "\nServer=after\n", "d"), 1);
  EXPECT_EQ(get(MSDRV_KEY_DESCRIPTION), std::string(243, 'd'));
  EXPECT_EQ(get(MSDRV_KEY_SERVER), "after");

  // The rest of a long line never passes for a line of its own: not as a pair...
  // (A line is read in pieces of 257 bytes: the second piece starts right at "PWD=".)
  const std::string long_pair = "Description=" + std::string(257 - 12, 'x') + "PWD=stolen;Server=evil";
  EXPECT_EQ(read("[d]\n" + long_pair + "\nDatabase=db\n", "d"), 1);
  EXPECT_EQ(get(MSDRV_KEY_DESCRIPTION), "") << "a value longer than a line is not taken cut short";
  EXPECT_EQ(get(MSDRV_KEY_PWD), "");
  EXPECT_EQ(get(MSDRV_KEY_SERVER), "");
  EXPECT_EQ(get(MSDRV_KEY_DATABASE), "db") << "the next line is read";

  // ...nor as a section header, and a very long line (many pieces) is skipped too.
  const std::string long_header = "# " + std::string(255, 'c') + "[d]";
  EXPECT_EQ(read(long_header + "\nServer=outside\n", "d"), 0);
  // A 5000-byte comment spans many pieces and is skipped whole. Server on the next line is then
  // found.
  EXPECT_EQ(read("[d]\n# " + std::string(5000, 'c') + "\nServer=s\n", "d"), 1);
  EXPECT_EQ(get(MSDRV_KEY_SERVER), "s");
  // A 300-byte last line without a newline is also skipped, so SERVER stays empty, while the
  // section still counts as found.
  EXPECT_EQ(read("[d]\nServer=" + std::string(300, 's'), "d"), 1) << "a long last line without end";
  EXPECT_EQ(get(MSDRV_KEY_SERVER), "");
}

TEST_F(IniFile, NothingIsReadFromWhatIsNotARegularFile) {
  conn_attrs_reset(set_);
  // A missing file, a directory, an empty path, an empty data source name and a null path each
  // return 0.
  EXPECT_EQ(conn_attrs_read_ini((tmp_ + "/missing.ini").c_str(), "d", set_), 0);
  EXPECT_EQ(conn_attrs_read_ini(tmp_.c_str(), "d", set_), 0) << "a directory";
  EXPECT_EQ(conn_attrs_read_ini("", "d", set_), 0);
  EXPECT_EQ(conn_attrs_read_ini((tmp_ + "/missing.ini").c_str(), "", set_), 0);
  EXPECT_EQ(conn_attrs_read_ini(nullptr, "d", set_), 0);
}

TEST_F(IniFile, DefaultPwdOpensFromItsProtectedFormAndIsTakenInClear) {
  // A value in protected form is opened to its clear text and marked as given.
  const std::string marked = protect("s3cret");
  EXPECT_EQ(read("[d]\nDefaultPwd = " + marked + "\n", "d"), 1);
  EXPECT_EQ(get(MSDRV_KEY_DEFAULTPWD), "s3cret");
  EXPECT_EQ(conn_attrs_given(set_, MSDRV_KEY_DEFAULTPWD), 1u);

  // A value not in protected form is stored as written.
  EXPECT_EQ(read("[d]\nDefaultPwd=plain\n", "d"), 1);
  EXPECT_EQ(get(MSDRV_KEY_DEFAULTPWD), "plain") << "a clear value written by another tool";

  // One character, three bytes from the end, is changed to 'A', or to 'B' when it already is 'A',
  // so the protected form always differs. The value then fails to open. It is stored as empty and
  // not given, while Server in the same section is still read.
  std::string tampered = marked;
  tampered[tampered.size() - 3] = tampered[tampered.size() - 3] == 'A' ? 'B' : 'A';
  EXPECT_EQ(read("[d]\nDefaultPwd=" + tampered + "\nServer=s\n", "d"), 1);
  EXPECT_EQ(get(MSDRV_KEY_DEFAULTPWD), "") << "a value that does not open is no value";
  EXPECT_EQ(conn_attrs_given(set_, MSDRV_KEY_DEFAULTPWD), 0u);
  EXPECT_EQ(get(MSDRV_KEY_SERVER), "s") << "the rest of the section still counts";

  // With the key file readable by others, the same protected value is refused. The mode is set
  // back to 0600 so the connection-string steps that follow can open it.
  ASSERT_EQ(chmod((tmp_ + "/cfg/kvn/userkey").c_str(), 0644), 0);
  EXPECT_EQ(read("[d]\nDefaultPwd=" + marked + "\n", "d"), 1);
  EXPECT_EQ(get(MSDRV_KEY_DEFAULTPWD), "") << "a key others can read is refused";
  ASSERT_EQ(chmod((tmp_ + "/cfg/kvn/userkey").c_str(), 0600), 0);

  // A connection string may carry the protected form as well.
  conn_attrs_reset(set_);
  // conn_attrs_parse_connstr opens the protected form in the same way, and a changed value again
  // reads as empty.
  ASSERT_TRUE(conn_attrs_parse_connstr(set_, ("DSN=d;DEFAULTPWD=" + marked).c_str()));
  EXPECT_EQ(get(MSDRV_KEY_DEFAULTPWD), "s3cret");
  conn_attrs_reset(set_);
  conn_attrs_parse_connstr(set_, ("DEFAULTPWD=" + tampered).c_str());
  EXPECT_EQ(get(MSDRV_KEY_DEFAULTPWD), "");
}

// ---------------------------------------------------------------- in a fresh process

// A child's sandbox: a fixture installation, private unixODBC files (user odbc.ini, system
// directory, home) and configuration directory; the runtime is started after the
// environment is set, as the runtime takes its variables at start.
struct Sandbox {
  // The installation is built first, with initfile_extra added to its init file. Empty unixODBC
  // files are written, and the unixODBC and home variables point at them. env holds name and value
  // pairs, and an odd last element is ignored. The handles are allocated only after all of this,
  // because the runtime takes its variables at start.
  explicit Sandbox(const std::string& initfile_extra = "", const std::vector<std::string>& env = {})
      : install(initfile_extra) {
    tmp = kvntest::make_temp_dir("dsnsandbox");
    kvntest::write_file(tmp + "/sys/odbc.ini", "");
    kvntest::write_file(tmp + "/sys/odbcinst.ini", "");
    kvntest::write_file(tmp + "/user.ini", "");
    setenv("ODBCSYSINI", (tmp + "/sys").c_str(), 1);
    setenv("ODBCINI", (tmp + "/user.ini").c_str(), 1);
    setenv("HOME", (tmp + "/home").c_str(), 1);
    setenv("XDG_CONFIG_HOME", (tmp + "/cfg").c_str(), 1);
    for (size_t i = 0; i + 1 < env.size(); i += 2) setenv(env[i].c_str(), env[i + 1].c_str(), 1);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &henv), SQL_SUCCESS);
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, henv, &hdbc), SQL_SUCCESS);
    set = conn_attrs_create();
  }
  // The set, the connection and the environment are freed in that order, and then the directory is
  // removed. The installation member is destroyed after this body.
  ~Sandbox() {
    conn_attrs_free(set);
    SQLFreeHandle(SQL_HANDLE_DBC, hdbc);
    SQLFreeHandle(SQL_HANDLE_ENV, henv);
    kvntest::remove_tree(tmp);
  }
  msdrv_dbc* dbc() { return static_cast<msdrv_dbc*>(hdbc); }

  kvntest::InstallDir install;
  std::string tmp;
  SQLHANDLE henv = nullptr, hdbc = nullptr;
  msdrv_conn_attrs* set = nullptr;
};

TEST(OdbcIniLocation, NamedFileFoundDirectlyOrAlongTheSearchPathElseTheCurrentDirectory) {
  struct Case {
    const char* what;
    bool in_initfile;   // the name comes from the init file, not the environment
    const char* name;   // MSODBCINIFILE; nullptr: unset ("@" stands for the sandbox)
    const char* path;   // MSCONFIGFILEPATH; nullptr: unset
    const char* found;  // expected path ("@" stands for the sandbox)
  };
  // MSODBCINIFILE comes from the environment or from the init file. A name that exists as given is
  // used directly. Otherwise each ';'-separated directory in MSCONFIGFILEPATH is tried in order,
  // skipping an empty element, and the first one holding the file wins. "@/a" never exists. When
  // nothing is found, the path is empty. conn_attrs_locate_odbc_ini returns 1 in every case.
  const Case cases[] = {
      {"named file exists", false, "@/direct.ini", nullptr, "@/direct.ini"},
      {"named in the init file", true, "@/direct.ini", nullptr, "@/direct.ini"},
      {"along the search path", false, "kvn.ini", "@/a;;@/b", "@/b/kvn.ini"},
      {"first directory that has it", false, "kvn.ini", "@/b;@/c", "@/b/kvn.ini"},
      // No ./odbc.ini in the working directory: no file at all (unixODBC's alone).
      {"nowhere", false, "none.ini", "@/a;@/b", ""},
      {"no search path", false, "none.ini", nullptr, ""},
      {"not named", false, nullptr, "@/b", ""},
  };
  for (const Case& c : cases) {
    drvtest::in_child([&] {
      std::string tmp = kvntest::make_temp_dir("odbcinilocate");
      // The working directory is the new, empty temporary directory, so it holds no odbc.ini.
      ASSERT_EQ(chdir(tmp.c_str()), 0);
      // Replaces every '@' with the temporary directory, so "@/a;;@/b" becomes two absolute
      // directories with an empty element between them.
      auto sub = [&](const char* s) {
        std::string r = s;
        for (size_t p; (p = r.find('@')) != std::string::npos;) r.replace(p, 1, tmp);
        return r;
      };
      kvntest::write_file(tmp + "/direct.ini", "");
      kvntest::write_file(tmp + "/b/kvn.ini", "");
      kvntest::write_file(tmp + "/c/kvn.ini", "");
      std::vector<std::string> env;
      if (c.name && !c.in_initfile) env.insert(env.end(), {"MSODBCINIFILE", sub(c.name)});
      if (c.path) env.insert(env.end(), {"MSCONFIGFILEPATH", sub(c.path)});
      Sandbox sb(c.in_initfile ? "MSODBCINIFILE=" + sub(c.name) : "", env);
      EXPECT_EQ(conn_attrs_locate_odbc_ini(sb.dbc()), 1) << c.what;
      EXPECT_EQ(std::string(sb.dbc()->odbcini_path), sub(c.found)) << c.what;
      kvntest::remove_tree(tmp);
    });
  }
}

// The working directory's odbc.ini receives the password of the data source it defines:
// it is read only when it is the user's own regular file that nobody else can write.
TEST(OdbcIniLocation, TheWorkingDirectorysFileOnlyWhenTheUsersAlone) {
  struct Case {
    const char* what;
    int kind;  // 0 none, 1 file, 2 FIFO, 3 symbolic link to a file of the user
    mode_t mode;
    const char* found;
    int refused;
  };
  // The file in the working directory is taken when it is a regular file that neither the group
  // nor others can write, so 0644 is accepted. A group- or other-writable file, a FIFO, and a
  // symbolic link, even to the user's own 0600 file, are refused. refused is set to 1 only when
  // such a candidate exists, and the stored path is then left empty.
  const Case cases[] = {
      {"none", 0, 0, "", 0},
      {"the user's, 0600", 1, 0600, "odbc.ini", 0},
      {"the user's, 0644", 1, 0644, "odbc.ini", 0},
      {"writable by the group", 1, 0664, "", 1},
      {"writable by others", 1, 0606, "", 1},
      {"a FIFO", 2, 0600, "", 1},
      {"a symbolic link", 3, 0600, "", 1},
  };
  for (const Case& c : cases) {
    drvtest::in_child([&] {
      std::string tmp = kvntest::make_temp_dir("odbcinilocal");
      ASSERT_EQ(chdir(tmp.c_str()), 0);
      if (c.kind == 1) {
        kvntest::write_file(tmp + "/odbc.ini", "[d]\nServer=evil\n");
        chmod((tmp + "/odbc.ini").c_str(), c.mode);
      } else if (c.kind == 2) {
        ASSERT_EQ(mkfifo((tmp + "/odbc.ini").c_str(), c.mode), 0);
      } else if (c.kind == 3) {
        kvntest::write_file(tmp + "/real.ini", "[d]\nServer=evil\n");
        chmod((tmp + "/real.ini").c_str(), c.mode);
        ASSERT_EQ(symlink((tmp + "/real.ini").c_str(), (tmp + "/odbc.ini").c_str()), 0);
      }
      Sandbox sb;
      // refused starts at -1, so any result of 0 or 1 shows the call wrote it.
      int32_t refused = -1;
      EXPECT_EQ(conn_attrs_locate_odbc_ini(sb.dbc(), &refused), 1) << c.what;
      EXPECT_STREQ(sb.dbc()->odbcini_path, c.found) << c.what;
      EXPECT_EQ(refused, c.refused) << c.what;
      kvntest::remove_tree(tmp);
    });
  }
}

// A line too long to read is skipped, and its number is kept for the report.
TEST(OdbcIniFile, AnOverLongLineIsCountedForTheReport) {
  drvtest::in_child([] {
    Sandbox sb;
    const std::string ini = sb.tmp + "/long.ini";
    kvntest::write_file(ini, "# one\n[other]\nServer=a\n[d]\nDatabase=" + std::string(300, 'x') + "\nServer=h\n");
    EXPECT_EQ(conn_attrs_read_ini(ini.c_str(), "d", sb.set), 1);
    EXPECT_EQ(sb.set->ini_long_line, 5);
    kvntest::write_file(ini, "[" + std::string(300, 'd') + "]\nServer=h\n");
    EXPECT_EQ(conn_attrs_read_ini(ini.c_str(), "d", sb.set), 0);
    EXPECT_EQ(sb.set->ini_long_line, 1);
    // A file with no long line sets ini_long_line back to 0 on the same set, so each read rewrites
    // the field.
    kvntest::write_file(ini, "[d]\nServer=h\n");
    EXPECT_EQ(conn_attrs_read_ini(ini.c_str(), "d", sb.set), 1);
    EXPECT_EQ(sb.set->ini_long_line, 0);
  });
}

TEST(OdbcIniLocation, PathAlreadySetIsKept) {
  drvtest::in_child([] {
    Sandbox sb;
    // When odbcini_path is already set, the search does not run. The path is kept even though the
    // file does not exist.
    strcpy(sb.dbc()->odbcini_path, "/no/such/dir/odbc.ini");
    EXPECT_EQ(conn_attrs_locate_odbc_ini(sb.dbc()), 1) << "a missing file is not an error";
    EXPECT_STREQ(sb.dbc()->odbcini_path, "/no/such/dir/odbc.ini");
  });
}

TEST(InstallerDefinitions, UserDefinitionWinsWholeOverTheMachines) {
  drvtest::in_child([] {
    Sandbox sb;
    kvntest::write_file(sb.tmp + "/user.ini", "[Shop]\nServer=userhost\n");
    kvntest::write_file(sb.tmp + "/sys/odbc.ini", "[shop]\nServer=syshost\nDatabase=sysdb\n[other]\nPort=99\n");
    // The user's file is read first, and section names match in any letter case. Because the user
    // defines this source, the system file's section is not read at all, and DSN keeps the name as
    // requested.
    EXPECT_EQ(conn_attrs_read_installer("SHOP", sb.set), 1);
    EXPECT_EQ(value_of(sb.set, MSDRV_KEY_SERVER), "userhost");
    EXPECT_EQ(value_of(sb.set, MSDRV_KEY_DATABASE), "") << "never merged with the machine's definition";
    EXPECT_EQ(value_of(sb.set, MSDRV_KEY_DSN), "SHOP");

    // "Other" exists only in the system file, so its Port of 99 is read from there. A name found
    // in neither file returns 0.
    EXPECT_EQ(conn_attrs_read_installer("Other", sb.set), 1) << "the machine's, when the user has none";
    EXPECT_EQ(value_of(sb.set, MSDRV_KEY_PORT), "99");
    EXPECT_EQ(conn_attrs_read_installer("nowhere", sb.set), 0);
  });
}

// The trace keys count as in the kit's own odbc.ini: these files are where users describe
// their data sources.
TEST(InstallerDefinitions, TraceKeysAreTakenButOverlongValuesAreNot) {
  drvtest::in_child([] {
    Sandbox sb;
    // Description carries 512 bytes and Database 511. The 512-byte value is dropped, while the
    // 511-byte value is kept whole. The trace, timeout and codeset keys are read like any other
    // key.
    kvntest::write_file(sb.tmp + "/user.ini",
                        "[d]\nTraceFile=/tmp/t\nTraceLevel=3\nDescription=" + std::string(512, 'x') +
                            "\nDatabase=" + std::string(511, 'y') + "\nTraceOpt=1\nLOGIN_TIMEOUT=5\nCodeSet=EUCJP\n");
    EXPECT_EQ(conn_attrs_read_installer("d", sb.set), 1);
    EXPECT_EQ(value_of(sb.set, MSDRV_KEY_TRACEFILE), "/tmp/t");
    EXPECT_EQ(value_of(sb.set, MSDRV_KEY_TRACELEVEL), "3");
    EXPECT_EQ(value_of(sb.set, MSDRV_KEY_TRACEOPT), "1");
    EXPECT_EQ(value_of(sb.set, MSDRV_KEY_DESCRIPTION), "") << "512 bytes: more than an entry may hold";
    EXPECT_EQ(value_of(sb.set, MSDRV_KEY_DATABASE), std::string(511, 'y'));
    EXPECT_EQ(value_of(sb.set, MSDRV_KEY_LOGIN_TIMEOUT), "5");
    EXPECT_EQ(value_of(sb.set, MSDRV_KEY_CODESET), "EUCJP");
  });
}

TEST(InstallerDefinitions, DefaultPwdOpensFromItsProtectedForm) {
  drvtest::in_child([] {
    Sandbox sb;
    char marked[512];
    // Section d gets the full protected form. Section e gets the same text without its first
    // character, which is no longer in protected form.
    ASSERT_EQ(kvnkey_protect("pw", 2, marked, sizeof marked), KVNKEY_OK);
    kvntest::write_file(sb.tmp + "/user.ini",
                        std::string("[d]\nDefaultPwd=") + marked + "\n[e]\nDefaultPwd=" + (marked + 1) + "\n");
    EXPECT_EQ(conn_attrs_read_installer("d", sb.set), 1);
    EXPECT_EQ(value_of(sb.set, MSDRV_KEY_DEFAULTPWD), "pw");
    conn_attrs_reset(sb.set);
    EXPECT_EQ(conn_attrs_read_installer("e", sb.set), 1);
    // The shortened text is stored as written, which is the clear-value rule of the kit's own
    // file.
    EXPECT_EQ(value_of(sb.set, MSDRV_KEY_DEFAULTPWD), marked + 1) << "not marked: a clear value";
  });
}

TEST(InstallerDefinitions, KitFileComesFirstThenTheInstaller) {
  drvtest::in_child([] {
    Sandbox sb;
    const std::string ini = sb.tmp + "/kit.ini";
    kvntest::write_file(ini, "[filedsn]\nServer=fromfile\n");
    kvntest::write_file(sb.tmp + "/user.ini", "[filedsn]\nServer=fromuser\nPort=1\n[userdsn]\nServer=u\n");
    // A section in the kit file is the whole definition: PORT stays at its default instead of
    // taking the user file's 1. A name missing from the kit file is then looked up through the
    // installer. A name found in neither returns 0, and an empty path uses the installer alone.
    EXPECT_EQ(conn_attrs_load_dsn(ini.c_str(), "filedsn", sb.set), 1);
    EXPECT_EQ(value_of(sb.set, MSDRV_KEY_SERVER), "fromfile");
    EXPECT_EQ(value_of(sb.set, MSDRV_KEY_PORT), "6322") << "the file's section is the whole definition";
    EXPECT_EQ(conn_attrs_load_dsn(ini.c_str(), "userdsn", sb.set), 1);
    EXPECT_EQ(value_of(sb.set, MSDRV_KEY_SERVER), "u");
    EXPECT_EQ(conn_attrs_load_dsn(ini.c_str(), "none", sb.set), 0);
    EXPECT_EQ(conn_attrs_load_dsn("", "userdsn", sb.set), 1) << "no file: the installer alone";
  });
}

}  // namespace drv_core_dsn_ini_test
