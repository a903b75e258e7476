// The argument trace of a whole session against the peer, through each build's exports: the
// trace build writes every entry's lines to the connection's log at the data source's level,
// with every password masked (SQLConnect, SQLConnectW, connection strings with braces and
// ';' in the value, output strings) and counted statement texts read within their length;
// the build without trace output writes nothing for the same session. Also the ODBC 2
// entries as an application that loads the driver itself calls them.
#include <dirent.h>

#include <string>
#include <vector>

#include "drv_peer_site.h"
#include "drv_test_support.h"

namespace drv_api_argtrace_test {

using drvtest::Build;
using drvtest::Driver;
using drvtest::in_child;
using drvtest::PeerSite;

// Any entry by name.
template <typename F>
F* entry(const Driver& d, const char* name) {
  // Looks the export up by name in the loaded build and casts it to F. The caller must name an F
  // that matches the export's signature, because the cast cannot check it.
  F* f = reinterpret_cast<F*>(d.sym(name));
  // A missing export records a non-fatal failure and still returns null. Each caller therefore
  // checks the pointers itself: run_session asserts on all of them together, and the Odbc2 test
  // checks HasFailure.
  if (!f) ADD_FAILURE() << "missing export " << name;
  return f;
}

using ConnectFn = SQLRETURN(SQLHDBC, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT);
using ConnectWFn = SQLRETURN(SQLHDBC, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT);
using DisconnectFn = SQLRETURN(SQLHDBC);
using DriverConnectFn = SQLRETURN(SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                  SQLUSMALLINT);
using DriverConnectWFn = SQLRETURN(SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*,
                                   SQLUSMALLINT);
using ExecDirectFn = SQLRETURN(SQLHSTMT, SQLCHAR*, SQLINTEGER);
using PrepareFn = SQLRETURN(SQLHSTMT, SQLCHAR*, SQLINTEGER);
using ExecuteFn = SQLRETURN(SQLHSTMT);
using FetchFn = SQLRETURN(SQLHSTMT);
using GetDataFn = SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*);
using FreeStmtFn = SQLRETURN(SQLHSTMT, SQLUSMALLINT);
using GetTypeInfoFn = SQLRETURN(SQLHSTMT, SQLSMALLINT);
using SetConnectAttrFn = SQLRETURN(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER);
using GetConnectAttrFn = SQLRETURN(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*);

// Every file of a directory, one text.
std::string files_of(const std::string& dir, int* count) {
  // Joins the bytes of every file into one string, in the order readdir returns the entries. If
  // the directory cannot be opened, both the text and the count stay empty.
  std::string all;
  *count = 0;
  if (DIR* d = opendir(dir.c_str())) {
    while (dirent* e = readdir(d)) {
      // Skips '.', '..' and any other name starting with a dot, so these are neither counted nor
      // read.
      if (e->d_name[0] == '.') continue;
      (*count)++;
      // Each counted entry is read as a file. The tests compare the count with 0 or 1 log files.
      all += kvntest::read_file(dir + "/" + e->d_name);
    }
    closedir(d);
  }
  return all;
}

// Parameterised over the builds from drvtest::builds(); each test takes the build's path and name
// from GetParam().
class SessionTrace : public testing::TestWithParam<Build> {};

// True only for the build named "trace". GetParam() is the static accessor here, so this works
// only while a SessionTrace test is running.
bool traces() { return std::string(testing::TestWithParam<Build>::GetParam().name) == "trace"; }

// One session that touches every place a password can appear.
void run_session(const Driver& d) {
  // Every entry is taken from the loaded build by name rather than through Driver's own calls, so
  // each call goes through that build's exported, possibly tracing, function.
  auto connect = entry<ConnectFn>(d, "SQLConnect");
  auto connect_w = entry<ConnectWFn>(d, "SQLConnectW");
  auto disconnect = entry<DisconnectFn>(d, "SQLDisconnect");
  auto driver_connect = entry<DriverConnectFn>(d, "SQLDriverConnect");
  auto driver_connect_w = entry<DriverConnectWFn>(d, "SQLDriverConnectW");
  auto exec_direct = entry<ExecDirectFn>(d, "SQLExecDirect");
  auto prepare = entry<PrepareFn>(d, "SQLPrepare");
  auto execute = entry<ExecuteFn>(d, "SQLExecute");
  auto fetch = entry<FetchFn>(d, "SQLFetch");
  auto get_data = entry<GetDataFn>(d, "SQLGetData");
  auto free_stmt = entry<FreeStmtFn>(d, "SQLFreeStmt");
  // Stops before any handle exists if an export is missing; entry has already named it.
  ASSERT_TRUE(connect && connect_w && disconnect && driver_connect && driver_connect_w && exec_direct && prepare &&
              execute && fetch && get_data && free_stmt);

  SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
  ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
  d.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  ASSERT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  // The first connect turns the data source's trace on; the second is traced.
  ASSERT_EQ(connect(dbc, (SQLCHAR*)"kvnpeer", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS),
            SQL_SUCCESS);
  ASSERT_EQ(disconnect(dbc), SQL_SUCCESS);
  // The password is given with the explicit length 3 instead of SQL_NTS. The level 1 log is
  // expected to show "SWORD : 3" for it while the password itself is masked.
  ASSERT_EQ(connect(dbc, (SQLCHAR*)"kvnpeer", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", 3), SQL_SUCCESS);

  ASSERT_EQ(d.AllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
  // Creates the table that the later insert, select and catalog calls use.
  EXPECT_EQ(exec_direct(stmt, (SQLCHAR*)"CREATE TABLE tr (a INTEGER, b VARCHAR(20))", SQL_NTS), SQL_SUCCESS);
  // A counted text followed by bytes that are not part of it.
  std::string insert = "INSERT INTO tr VALUES (1, 'one')GARBAGE";
  // Length 32 covers exactly "INSERT INTO tr VALUES (1, 'one')" (6+1+4+1+2+1+6+1+3+1+6 = 32), so
  // the trailing GARBAGE must never be read. The log is expected to show this text with "32
  // <SIZE>" and no GARBAGE.
  EXPECT_EQ(exec_direct(stmt, (SQLCHAR*)insert.data(), 32), SQL_SUCCESS);
  // Given with SQL_NTS, which the log is expected to name as "-3 <SQL_NTS>".
  EXPECT_EQ(prepare(stmt, (SQLCHAR*)"SELECT a, b FROM tr", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(execute(stmt), SQL_SUCCESS);
  EXPECT_EQ(fetch(stmt), SQL_SUCCESS);
  char b[32] = {0};
  SQLLEN ind = 0;
  // Column 2 is b. The 32-byte buffer holds "one" and its terminator, and SQL_C_CHAR is expected
  // in the log as "1 <SQL_C_CHAR>".
  EXPECT_EQ(get_data(stmt, 2, SQL_C_CHAR, b, sizeof b, &ind), SQL_SUCCESS);
  EXPECT_STREQ(b, "one");
  // Codes with their names; the calls' outcomes do not matter here, their lines do.
  auto set_pos = entry<SQLRETURN(SQLHSTMT, SQLSETPOSIROW, SQLUSMALLINT, SQLUSMALLINT)>(d, "SQLSetPos");
  auto ext_fetch = entry<SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLLEN, SQLULEN*, SQLUSMALLINT*)>(d, "SQLExtendedFetch");
  auto cancel = entry<SQLRETURN(SQLHSTMT)>(d, "SQLCancel");
  auto tables = entry<SQLRETURN(SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                SQLSMALLINT)>(d, "SQLTables");
  auto special = entry<SQLRETURN(SQLHSTMT, SQLUSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
                                 SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT)>(d, "SQLSpecialColumns");
  auto statistics_w = entry<SQLRETURN(SQLHSTMT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT,
                                      SQLUSMALLINT, SQLUSMALLINT)>(d, "SQLStatisticsW");
  auto get_info = entry<SQLRETURN(SQLHDBC, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*)>(d, "SQLGetInfo");
  // As with the first group, every pointer is checked before any of them is called.
  ASSERT_TRUE(set_pos && ext_fetch && cancel && tables && special && statistics_w && get_info);
  // Row 0 is expected in the log as "0 <ALL REC>". SQL_POSITION and SQL_LOCK_NO_CHANGE are each
  // printed as 0 with their names.
  set_pos(stmt, 0, SQL_POSITION, SQL_LOCK_NO_CHANGE);
  SQLULEN fetched = 0;
  SQLUSMALLINT status[1];
  // Orientation 7 is expected to be logged as "7 <UNKNOWN FETCH OPTION>", so a code without a name
  // still gets its line. status has room for the one row.
  ext_fetch(stmt, 7, 0, &fetched, status);
  cancel(stmt);
  // Closing the cursor before each catalog call leaves the statement free for the next call,
  // whatever the previous one returned.
  free_stmt(stmt, SQL_CLOSE);
  std::string table_arg = "trXYZ";
  // The table name is counted as 2 bytes of "trXYZ". The log is expected to show "tr" followed by
  // "SWORD : 2" and then TABLE.
  tables(stmt, nullptr, 0, nullptr, 0, (SQLCHAR*)table_arg.data(), 2, (SQLCHAR*)"TABLE", SQL_NTS);
  free_stmt(stmt, SQL_CLOSE);
  // Expected in the log as "1 <SQL_BEST_ROWID>", then "0 <SQL_SCOPE_CURROW>" and "1
  // <SQL_NULLABLE>" on consecutive lines.
  special(stmt, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, (SQLCHAR*)"tr", SQL_NTS, SQL_SCOPE_CURROW, SQL_NULLABLE);
  free_stmt(stmt, SQL_CLOSE);
  std::u16string wtable = u"tr";
  // The wide table name with SQL_NTS is expected to be logged as "tr" under SQLWCHAR*.
  // SQL_INDEX_ALL is printed as "1 <SQL_INDEX_ALL>" and SQL_QUICK as a bare 0.
  statistics_w(stmt, nullptr, 0, nullptr, 0, (SQLWCHAR*)wtable.data(), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
  free_stmt(stmt, SQL_CLOSE);
  char info[64];
  SQLSMALLINT info_len = 0;
  // A connection-level call in the middle of the statement calls, expected in the log as "2
  // <SQL_DATA_SOURCE_NAME>".
  get_info(dbc, SQL_DATA_SOURCE_NAME, info, sizeof info, &info_len);
  // SQL_DROP frees the statement; its line is "1 <SQL_DROP>" and it must succeed.
  EXPECT_EQ(free_stmt(stmt, SQL_DROP), SQL_SUCCESS);
  // Leaves the handle unconnected so the connection-string forms below can reuse it.
  ASSERT_EQ(disconnect(dbc), SQL_SUCCESS);

  // Connection strings: a braced password, then one with ';' and braces in its value.
  SQLCHAR out[512];
  SQLSMALLINT out_len = 0;
  // The braced value {pw1} must be masked whole: the log is expected to show PWD=******** for both
  // the input and output strings.
  EXPECT_EQ(driver_connect(dbc, nullptr, (SQLCHAR*)"DSN=kvnpeer;UID=alice;PWD={pw1}", SQL_NTS, out, sizeof out,
                           &out_len, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS);
  EXPECT_EQ(disconnect(dbc), SQL_SUCCESS);
  // Inside braces "}}" stands for one "}", so this password is se;cr}et, and the ';' inside it
  // does not end the value. The log must mask it and the DefaultPwd value alike, and neither
  // "se;cr" nor "cr}et" may appear. The call is expected to fail; only its lines are checked.
  EXPECT_EQ(driver_connect(dbc, nullptr, (SQLCHAR*)"DSN=kvnpeer;UID=alice;PWD={se;cr}}et};DefaultPwd=dflt9", SQL_NTS,
                           out, sizeof out, &out_len, SQL_DRIVER_NOPROMPT),
            SQL_ERROR);
  // The wide forms: the connection string's password, in and out, and the connect's.
  std::u16string wide_in = u"DSN=kvnpeer;UID=alice;PWD={pw1}";
  SQLWCHAR wide_out[512];
  // The output length is given as 512, the element count of wide_out.
  EXPECT_EQ(
      driver_connect_w(dbc, nullptr, (SQLWCHAR*)wide_in.data(), SQL_NTS, wide_out, 512, &out_len, SQL_DRIVER_NOPROMPT),
      SQL_SUCCESS);
  EXPECT_EQ(disconnect(dbc), SQL_SUCCESS);
  std::u16string dsn = u"kvnpeer", uid = u"alice", pwd = u"pw1";
  // SQLConnectW's password is expected masked as ********, while its data source name is logged as
  // kvnpeer.
  EXPECT_EQ(
      connect_w(dbc, (SQLWCHAR*)dsn.data(), SQL_NTS, (SQLWCHAR*)uid.data(), SQL_NTS, (SQLWCHAR*)pwd.data(), SQL_NTS),
      SQL_SUCCESS);
  EXPECT_EQ(disconnect(dbc), SQL_SUCCESS);
  EXPECT_EQ(d.FreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
  EXPECT_EQ(d.FreeHandle(SQL_HANDLE_ENV, env), SQL_SUCCESS);
}

TEST_P(SessionTrace, EveryEntryTracedAndNoPasswordWritten) {
  in_child([&] {
    const std::string logs = kvntest::make_temp_dir("trclog");
    // The trace file lives in a fresh temporary directory, so every file that appears there
    // belongs to this session.
    PeerSite site({.extra_dsn_lines = "TraceFile=" + logs + "/odbc.trc\nTraceLevel=1\n"});
    ASSERT_TRUE(site.ready());
    Driver d(GetParam().path);
    ASSERT_TRUE(d.ok());
    run_session(d);
    int files = 0;
    const std::string log = files_of(logs, &files);
    // The directory is removed before any check, since the log text is already in memory.
    kvntest::remove_tree(logs);
    // For the build without trace output, the same data source settings must leave the directory
    // empty.
    if (!traces()) {
      EXPECT_EQ(files, 0) << "a build without trace output writes no log:\n" << log;
      return;
    }
    // One connection handle is used throughout, so the trace build is expected to write a single
    // log file.
    EXPECT_EQ(files, 1) << "one connection, one log";
    // Both the raw and the decoded parts of the braced password are searched for, besides pw1 and
    // the DefaultPwd value.
    for (const char* secret : {"pw1", "se;cr", "cr}et", "dflt9"})
      EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
    // Each fragment must occur somewhere in the log. Fragments spanning several lines also pin the
    // order of adjacent argument lines, for example the table name before its length 2 and before
    // TABLE.
    for (const char* line : {
             "[SQLConnect]\n",
             "      UCHAR*         : *******\n",
             "      SWORD          : 3\n",
             "[SQLConnect]RETCODE=0:SQL_SUCCESS\n",
             "[SQLConnectW]\n",
             "      SQLWCHAR*      : ********\n",
             "      SQLWCHAR*      : kvnpeer\n",
             "[SQLExecDirect]\n",
             "      SQLCHAR*       : INSERT INTO tr VALUES (1, 'one')\n",
             "      SQLINTEGER     : 32 <SIZE>\n",
             "      SQLINTEGER     : -3 <SQL_NTS>\n",
             "      UCHAR*: SELECT a, b FROM tr\n",
             "[SQLFetch]RETCODE=0:SQL_SUCCESS\n",
             "      SWORD          : 1 <SQL_C_CHAR>\n",
             "      UWORD          : 1 <SQL_DROP>\n",
             "[SQLFreeStmt]RETCODE=0:SQL_SUCCESS\n",
             "[SQLDriverConnect]\n",
             "      UCHAR*         : DSN=kvnpeer;UID=alice;PWD=********\n",
             "      UCHAR*         : DSN=kvnpeer;UID=alice;PWD=********;DefaultPwd=********\n",
             "      OPTION         : 0 <SQL_DRIVER_NOPROMPT>)\n",
             "      szConnStrOut   : ",
             "      pcbConnStrOut* : ",
             "[SQLDisconnect]RETCODE=0:SQL_SUCCESS\n",
             "      SQLWCHAR*      : DSN=kvnpeer;UID=alice;PWD=********\n",
             "      SQLSETPOSIROW  : 0 <ALL REC>\n",
             "      UWORD          : 0 <SQL_POSITION>\n",
             "      UWORD          : 0 <SQL_LOCK_NO_CHANGE>\n",
             "      UWORD          : 7 <UNKNOWN FETCH OPTION>\n",
             "[SQLCancel]\n",
             "      UCHAR*         : tr\n      SWORD          : 2\n      UCHAR*         : TABLE\n",
             "      UWORD          : 1 <SQL_BEST_ROWID>\n",
             "      UWORD          : 0 <SQL_SCOPE_CURROW>\n      UWORD          : 1 <SQL_NULLABLE>\n",
             "[SQLStatistics]\n",
             "      SQLWCHAR*      : tr\n",
             "      SWORD          : 1 <SQL_INDEX_ALL>\n      SWORD          : 0\n",
             "[SQLStatisticsW]RETCODE=",
             "      UWORD          : 2 <SQL_DATA_SOURCE_NAME>\n",
             "[SQLDriverConnectW]RETCODE=0:SQL_SUCCESS\n",
         })
      EXPECT_NE(log.find(line), std::string::npos) << line << "\nnot in:\n" << log;
    EXPECT_EQ(log.find("GARBAGE"), std::string::npos) << "a counted text is read within its length";
    // At level 1 only the exported entries write lines. The "[msdrv_" lines of inner functions
    // appear at higher levels, as the next test checks.
    EXPECT_EQ(log.find("[msdrv_"), std::string::npos) << "level 1 writes the entries' lines only";
  });
}

TEST_P(SessionTrace, HigherLevelsAddTheDriverFunctionsAndStillNoPassword) {
  // Each level runs in its own child with its own peer and log directory, and SCOPED_TRACE tags
  // any failure with the level.
  for (const char* level : {"2", "3"}) {
    SCOPED_TRACE(level);
    in_child([&] {
      const std::string logs = kvntest::make_temp_dir("trclog");
      PeerSite site({.extra_dsn_lines = "TraceFile=" + logs + "/odbc.trc\nTraceLevel=" + level + "\n"});
      ASSERT_TRUE(site.ready());
      Driver d(GetParam().path);
      ASSERT_TRUE(d.ok());
      run_session(d);
      int files = 0;
      const std::string log = files_of(logs, &files);
      kvntest::remove_tree(logs);
      if (!traces()) {
        EXPECT_EQ(files, 0);
        return;
      }
      // Only the presence of inner-function lines is checked here, plus the same four secrets; the
      // entry lines of level 1 are not checked again.
      EXPECT_NE(log.find("[msdrv_"), std::string::npos);
      for (const char* secret : {"pw1", "se;cr", "cr}et", "dflt9"})
        EXPECT_EQ(log.find(secret), std::string::npos) << secret << " in:\n" << log;
    });
  }
}

TEST_P(SessionTrace, AnEnvironmentOfSqlAllocEnvNeverReadsTheStderrSwitch) {
  const std::string path = GetParam().path;
  // The lambda's return value becomes the child's exit code and its standard error is captured.
  // Each failing step has its own code: 2 for a missing export, 3 to 6 for the calls in order.
  auto r = kvntest::run_in_child([&] {
    kvntest::InstallDir dir;
    // The switch is set before the driver is loaded, so any read of it at load time or in the ODBC
    // 2 entries would show up as output on standard error.
    setenv("MSODBCTRACELOG2STDERR", "1", 1);
    Driver d(path);
    // Only the ODBC 2 allocation and free entries are called; SQLAllocHandle is never called in
    // this child.
    auto alloc_env = reinterpret_cast<SQLRETURN (*)(SQLHENV*)>(d.sym("SQLAllocEnv_deprecated"));
    auto alloc_dbc = reinterpret_cast<SQLRETURN (*)(SQLHENV, SQLHDBC*)>(d.sym("SQLAllocConnect_deprecated"));
    auto free_dbc = reinterpret_cast<SQLRETURN (*)(SQLHDBC)>(d.sym("SQLFreeConnect_deprecated"));
    auto free_env = reinterpret_cast<SQLRETURN (*)(SQLHENV)>(d.sym("SQLFreeEnv_deprecated"));
    if (!alloc_env || !alloc_dbc || !free_dbc || !free_env) return 2;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    if (alloc_env(&env) != SQL_SUCCESS) return 3;
    if (alloc_dbc(env, &dbc) != SQL_SUCCESS) return 4;
    if (free_dbc(dbc) != SQL_SUCCESS) return 5;
    if (free_env(env) != SQL_SUCCESS) return 6;
    return 0;
  });
  ASSERT_EQ(r.exit_code, 0) << r.err;
  EXPECT_EQ(r.err, "") << "nothing goes to standard error before an SQLAllocHandle read the switch";
}

// Each build yields one instance of every SessionTrace test, named by drvtest::build_name.
INSTANTIATE_TEST_SUITE_P(Builds, SessionTrace, testing::ValuesIn(drvtest::builds()), drvtest::build_name);

class Odbc2 : public testing::TestWithParam<Build> {};

using AllocEnvFn = SQLRETURN(SQLHENV*);
using AllocConnectFn = SQLRETURN(SQLHENV, SQLHDBC*);
using AllocStmtFn = SQLRETURN(SQLHDBC, SQLHSTMT*);
using ErrorFn = SQLRETURN(SQLHENV, SQLHDBC, SQLHSTMT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*);
using TransactFn = SQLRETURN(SQLHENV, SQLHDBC, SQLUSMALLINT);
using SetConnectOptionFn = SQLRETURN(SQLHDBC, SQLUSMALLINT, SQLULEN);
using FreeConnectFn = SQLRETURN(SQLHDBC);

// The DATA_TYPE of SQLGetTypeInfo's first row for a type code.
SQLSMALLINT first_data_type(const Driver& d, SQLHSTMT stmt, SQLSMALLINT type) {
  auto get_type_info = entry<GetTypeInfoFn>(d, "SQLGetTypeInfo");
  auto fetch = entry<FetchFn>(d, "SQLFetch");
  auto get_data = entry<GetDataFn>(d, "SQLGetData");
  auto free_stmt = entry<FreeStmtFn>(d, "SQLFreeStmt");
  // Stays -1 when SQLGetTypeInfo or the first SQLFetch does not succeed, so a failed lookup makes
  // the caller's comparison fail.
  SQLSMALLINT v = -1;
  if (get_type_info(stmt, type) == SQL_SUCCESS && fetch(stmt) == SQL_SUCCESS)
    get_data(stmt, 2, SQL_C_SSHORT, &v, sizeof v, nullptr);
  // Closing the cursor lets the same statement handle serve the next lookup.
  free_stmt(stmt, SQL_CLOSE);
  return v;
}

TEST_P(Odbc2, AnOdbc2ApplicationWorksThroughTheSuffixedEntries) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    Driver d(GetParam().path);
    ASSERT_TRUE(d.ok());
    auto alloc_env = entry<AllocEnvFn>(d, "SQLAllocEnv_deprecated");
    auto alloc_connect = entry<AllocConnectFn>(d, "SQLAllocConnect_deprecated");
    auto alloc_stmt = entry<AllocStmtFn>(d, "SQLAllocStmt_deprecated");
    auto error = entry<ErrorFn>(d, "SQLError_deprecated");
    auto transact = entry<TransactFn>(d, "SQLTransact_deprecated");
    auto set_option = entry<SetConnectOptionFn>(d, "SQLSetConnectOption_deprecated");
    auto free_connect = entry<FreeConnectFn>(d, "SQLFreeConnect_deprecated");
    auto free_env = entry<FreeConnectFn>(d, "SQLFreeEnv_deprecated");
    auto connect = entry<ConnectFn>(d, "SQLConnect");
    auto disconnect = entry<DisconnectFn>(d, "SQLDisconnect");
    auto get_attr = entry<GetConnectAttrFn>(d, "SQLGetConnectAttr");
    auto set_attr = entry<SetConnectAttrFn>(d, "SQLSetConnectAttr");
    // entry() only adds failures, so this stops the test if any export above was missing.
    ASSERT_FALSE(::testing::Test::HasFailure());

    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    // An environment made by SQLAllocEnv reports ODBC 2 as its version without any SetEnvAttr
    // call.
    ASSERT_EQ(alloc_env(&env), SQL_SUCCESS);
    SQLINTEGER version = 0;
    EXPECT_EQ(d.GetEnvAttr(env, SQL_ATTR_ODBC_VERSION, &version, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(version, SQL_OV_ODBC2);
    ASSERT_EQ(alloc_connect(env, &dbc), SQL_SUCCESS);
    // A statement cannot be allocated on a connection that is not yet connected.
    EXPECT_EQ(alloc_stmt(dbc, &stmt), SQL_ERROR) << "not connected";
    ASSERT_EQ(connect(dbc, (SQLCHAR*)"kvnpeer", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS),
              SQL_SUCCESS);
    ASSERT_EQ(alloc_stmt(dbc, &stmt), SQL_SUCCESS);
    // A statement handle passed where a connection belongs is refused as an invalid handle, with
    // no error record.
    EXPECT_EQ(alloc_stmt(stmt, &stmt), SQL_INVALID_HANDLE) << "a statement is no connection";

    // Under ODBC 2 the date code asks for the ODBC 2 type.
    EXPECT_EQ(first_data_type(d, stmt, SQL_DATE), SQL_DATE);

    // SQLError reads the records one after the other and does not clear them.
    EXPECT_EQ(set_attr(dbc, 4321, nullptr, 0), SQL_ERROR);
    SQLCHAR state[6] = {0}, text[256];
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    // With env and dbc given and no statement, SQLError reads the connection's record and reports
    // its state in the ODBC 2 form.
    EXPECT_EQ(error(env, dbc, nullptr, state, &native, text, sizeof text, &len), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(state), "S1092") << "the ODBC 2 state";
    // The second call finds no further record.
    EXPECT_EQ(error(env, dbc, nullptr, state, &native, text, sizeof text, &len), SQL_NO_DATA);
    EXPECT_EQ(error(nullptr, nullptr, nullptr, state, &native, text, sizeof text, &len), SQL_INVALID_HANDLE);

    // The ODBC 2 name of the current catalog, and the string option read to its end.
    EXPECT_EQ(set_option(dbc, 65000, reinterpret_cast<SQLULEN>("sales")), SQL_SUCCESS);
    char catalog[64] = {0};
    SQLINTEGER clen = 0;
    EXPECT_EQ(get_attr(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog, &clen), SQL_SUCCESS);
    EXPECT_STREQ(catalog, "sales");

    // A commit for the whole environment, then a rollback for the one connection; neither has a
    // transaction open.
    EXPECT_EQ(transact(env, nullptr, SQL_COMMIT), SQL_SUCCESS);
    EXPECT_EQ(transact(nullptr, dbc, SQL_ROLLBACK), SQL_SUCCESS);
    // With neither handle given there is nothing to end, so both calls with null or wrong-kind
    // handles return SQL_INVALID_HANDLE.
    EXPECT_EQ(transact(nullptr, nullptr, SQL_COMMIT), SQL_INVALID_HANDLE);
    EXPECT_EQ(transact(env, stmt, SQL_COMMIT), SQL_INVALID_HANDLE) << "a statement is no connection";
    // A connected connection cannot be freed; the same call succeeds after the disconnect.
    EXPECT_EQ(free_connect(dbc), SQL_ERROR) << "still connected";
    EXPECT_EQ(disconnect(dbc), SQL_SUCCESS);
    EXPECT_EQ(free_connect(dbc), SQL_SUCCESS);
    EXPECT_EQ(free_env(env), SQL_SUCCESS);
  });
}

TEST_P(Odbc2, AnOdbc3EnvironmentMapsTheOdbc2DateCodes) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    Driver d(GetParam().path);
    auto connect = entry<ConnectFn>(d, "SQLConnect");
    auto disconnect = entry<DisconnectFn>(d, "SQLDisconnect");
    ASSERT_TRUE(d.ok() && connect && disconnect);
    SQLHANDLE env = nullptr, dbc = nullptr, stmt = nullptr;
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    d.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
    ASSERT_EQ(connect(dbc, (SQLCHAR*)"kvnpeer", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS),
              SQL_SUCCESS);
    ASSERT_EQ(d.AllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);
    // Under ODBC 3 the ODBC 2 codes SQL_DATE (9) and SQL_TIMESTAMP (11) come back as SQL_TYPE_DATE
    // (91) and SQL_TYPE_TIMESTAMP (93), while an ODBC 3 code such as SQL_TYPE_TIME comes back as
    // given.
    EXPECT_EQ(first_data_type(d, stmt, SQL_DATE), SQL_TYPE_DATE);
    EXPECT_EQ(first_data_type(d, stmt, SQL_TIMESTAMP), SQL_TYPE_TIMESTAMP);
    EXPECT_EQ(first_data_type(d, stmt, SQL_TYPE_TIME), SQL_TYPE_TIME);
    EXPECT_EQ(d.FreeHandle(SQL_HANDLE_STMT, stmt), SQL_SUCCESS);
    EXPECT_EQ(disconnect(dbc), SQL_SUCCESS);
    d.FreeHandle(SQL_HANDLE_DBC, dbc);
    d.FreeHandle(SQL_HANDLE_ENV, env);
  });
}

INSTANTIATE_TEST_SUITE_P(Builds, Odbc2, testing::ValuesIn(drvtest::builds()), drvtest::build_name);

}  // namespace drv_api_argtrace_test
