// The data source keys both connect forms read alike (dconn_read_source_keys): Server, Port,
// Database, TraceFile and TraceLevel. Each case connects once by SQLConnect and once by
// SQLDriverConnect naming the same data source; the two must come out the same (return code,
// diagnostic, catalog, trace) and as the case says. A change to one form's reading alone fails.
#include <gtest/gtest.h>
#include <limits.h>
#include <stdlib.h>

#include <memory>
#include <ostream>
#include <string>

#include "connattr.h"
#include "drv_core_peer.h"
#include "kvn/msvars.h"
#include "records.h"

namespace drv_core_connect_keys_test {

using drvtest::PeerSite;

// What one connect left: its outcome, then what the connection holds.
struct Seen {
  SQLRETURN rc = SQL_ERROR;
  std::string state, text;
  std::string catalog;
  int32_t trace_level = 0;
  std::string trace_file;    // without the connection's own suffix
  std::string trace_option;  // what the trace option attribute reads once connected

  bool operator==(const Seen&) const = default;
};

std::ostream& operator<<(std::ostream& os, const Seen& s) {
  return os << "rc " << s.rc << " [" << s.state << "] " << s.text << " catalog '" << s.catalog << "' trace "
            << s.trace_level << " '" << s.trace_file << "' option '" << s.trace_option << "'";
}

class SourceKeys : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_NO_FATAL_FAILURE(drvtest::open_peer_env(&site_, {}, &env_));
    dir_ = kvntest::make_temp_dir("srckeys");
  }
  void TearDown() override {
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    kvntest::remove_tree(dir_);
  }

  // The data source "keys" holds these lines, beside the site's own.
  void define(const std::string& lines) {
    kvntest::write_file(site_->odbc_ini(),
                        "[kvnpeer]\nServer=127.0.0.1\nPort=" + port() + "\nDatabase=kvn\n[keys]\n" + lines);
  }

  // One connect of a fresh connection to "keys", then its disconnect. running: a trace at
  // level 3 into running.trc is set on the connection first.
  Seen connect(bool driver_connect, bool running = false) {
    SQLHDBC dbc = nullptr;
    Seen s;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc), SQL_SUCCESS);
    if (running) {
      const std::string option = "03;" + dir_ + "/running.trc";
      EXPECT_EQ(SQLSetConnectAttr(dbc, MSDRV_ATTR_TRACE_OPTION, (SQLPOINTER)option.c_str(), SQL_NTS), SQL_SUCCESS);
    }
    if (driver_connect) {
      SQLCHAR out[1024];
      SQLSMALLINT len = 0;
      s.rc = SQLDriverConnect(dbc, nullptr, (SQLCHAR*)"DSN=keys;UID=alice;PWD=pw1", SQL_NTS, out, sizeof out, &len,
                              SQL_DRIVER_NOPROMPT);
    } else {
      s.rc = SQLConnect(dbc, (SQLCHAR*)"keys", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS);
    }
    SQLCHAR state[6] = {0}, text[600] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT n = 0;
    if (SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_DBC, dbc, 1, state, &native, text, sizeof text, &n))) {
      s.state = reinterpret_cast<char*>(state);
      s.text = reinterpret_cast<char*>(text);
    }
    const msdrv_dbc* d = static_cast<msdrv_dbc*>(dbc);
    s.trace_level = d->trace_level;
    if (d->trace_file) s.trace_file.assign(d->trace_file, std::string(d->trace_file).rfind('.'));
    if (SQL_SUCCEEDED(s.rc)) {
      char catalog[64] = {0};
      SQLINTEGER clen = 0;
      EXPECT_EQ(SQLGetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, catalog, sizeof catalog, &clen), SQL_SUCCESS);
      s.catalog = catalog;
      char option[1100] = {0};
      EXPECT_EQ(SQLGetConnectAttr(dbc, MSDRV_ATTR_TRACE_OPTION, option, sizeof option, &clen), SQL_SUCCESS);
      s.trace_option = option;
      EXPECT_EQ(SQLDisconnect(dbc), SQL_SUCCESS);
    }
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc), SQL_SUCCESS);
    return s;
  }

  std::string port() { return std::to_string(site_->peer().port()); }

  std::unique_ptr<PeerSite> site_;
  SQLHANDLE env_ = nullptr;
  std::string dir_;
};

TEST_F(SourceKeys, BothConnectFormsReadTheDataSourceAlike) {
  const std::string where = "Server=127.0.0.1\nPort=" + port() + "\n";
  const std::string trace = "TraceFile=" + dir_ + "/keys.trc\n";
  // A name of 129 bytes: two labels of 64, which no resolver looks up.
  const std::string long_server = std::string(64, 'a') + "." + std::string(64, 'b');
  const auto padded_port = [&](size_t width) { return std::string(width - port().size(), '0') + port(); };
  struct Case {
    const char* what;
    std::string lines;
    SQLRETURN rc;
    const char* state;
    std::string text;  // a part of the first diagnostic's text
    const char* catalog;
    int32_t trace_level;
    bool running = false;          // a trace runs before the connect (into running.trc)
    const char* option = nullptr;  // the trace option read once connected; nullptr: not checked
  };
  // Not here, since the two forms differ on purpose: a missing server (SQLConnect's IM002,
  // driver-connect's completion) and a database the server refuses (SQLConnect connects in
  // no catalog). A database longer than its field cannot come from a data source line.
  const Case cases[] = {
      {"server, port and database", where + "Database=kvn\n", SQL_SUCCESS, "", "", "kvn", 0},
      {"another database", where + "Database=sales\n", SQL_SUCCESS, "", "", "sales", 0},
      {"no database", where, SQL_ERROR, "08001", "", "", 0},
      {"a server longer than its field", "Server=" + long_server + "\nPort=" + port() + "\nDatabase=kvn\n", SQL_ERROR,
       "HY090", "server (SERVER) is longer than its limit of 128 bytes", "", 0},
      {"a port that is no number", "Server=127.0.0.1\nPort=12ab\nDatabase=kvn\n", SQL_ERROR, "08001", "12ab", "", 0},
      {"a port as long as its field", "Server=127.0.0.1\nPort=" + padded_port(32) + "\nDatabase=kvn\n", SQL_SUCCESS, "",
       "", "kvn", 0},
      {"a port longer than its field", "Server=127.0.0.1\nPort=" + padded_port(33) + "\nDatabase=kvn\n", SQL_ERROR,
       "HY090", "port (PORT) is longer than its limit of 32 bytes", "", 0},
      {"a trace file and level", where + "Database=kvn\n" + trace + "TraceLevel=3\n", SQL_SUCCESS, "", "", "kvn", 3},
      {"trace level 0", where + "Database=kvn\n" + trace + "TraceLevel=0\n", SQL_SUCCESS, "", "", "kvn", 0},
      {"a trace level past 32 bits", where + "Database=kvn\n" + trace + "TraceLevel=4294967297\n", SQL_SUCCESS, "", "",
       "kvn", INT32_MAX},
      {"a trace level below 32 bits", where + "Database=kvn\n" + trace + "TraceLevel=-4294967295\n", SQL_SUCCESS, "",
       "", "kvn", 0},
      // The level a connection reports is the one it holds (wider than the option's two
      // columns: "**"), never a number's low bits.
      {"a trace level past 32 bits without a file", where + "Database=kvn\nTraceLevel=4294967297\n", SQL_SUCCESS, "",
       "", "kvn", 0, false, "**;"},
      {"a trace level below 32 bits without a file", where + "Database=kvn\nTraceLevel=-4294967295\n", SQL_SUCCESS, "",
       "", "kvn", 0, false, "**;"},
      // Level 0 is no trace: a trace running before the connect stops; without trace keys it
      // goes on.
      {"trace level 0 over a running trace", where + "Database=kvn\n" + trace + "TraceLevel=0\n", SQL_SUCCESS, "", "",
       "kvn", 0, true},
      {"no trace keys over a running trace", where + "Database=kvn\n", SQL_SUCCESS, "", "", "kvn", 3, true},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    define(k.lines);
    const Seen by_connect = connect(false, k.running);
    const Seen by_driver_connect = connect(true, k.running);
    EXPECT_EQ(by_connect, by_driver_connect);
    EXPECT_EQ(by_connect.rc, k.rc) << by_connect;
    EXPECT_EQ(by_connect.state, k.state) << by_connect;
    EXPECT_NE(by_connect.text.find(k.text), std::string::npos) << by_connect;
    EXPECT_EQ(by_connect.catalog, k.catalog);
    EXPECT_EQ(by_connect.trace_level, k.trace_level);
    EXPECT_EQ(by_connect.trace_file, !k.trace_level ? "" : dir_ + (k.running ? "/running.trc" : "/keys.trc"));
    if (k.option) EXPECT_EQ(by_connect.trace_option, k.option);
  }
}

// A trace file longer than the 1024 bytes the connection keeps (here from the environment,
// which both forms read under the data source's keys) is never cut: a cut name would trace
// into another file. The connect goes on without a trace and says why.
TEST_F(SourceKeys, ATraceFileLongerThanItsFieldTracesNothing) {
  define("Server=127.0.0.1\nPort=" + port() + "\nDatabase=kvn\n");
  for (const size_t length : {size_t{1024}, size_t{1025}}) {
    SCOPED_TRACE(length);
    std::string file = dir_ + "/";
    file += std::string(length - file.size(), 'x');
    // The runtime reads a snapshot of the environment: taken again after each change.
    setenv("KVNODRV_TRACEFILE", file.c_str(), 1);
    setenv("KVNODRV_TRACELEVEL", "3", 1);
    ASSERT_EQ(msvars_envinit(), 1);
    const Seen by_connect = connect(false);
    const Seen by_driver_connect = connect(true);
    unsetenv("KVNODRV_TRACEFILE");
    unsetenv("KVNODRV_TRACELEVEL");
    ASSERT_EQ(msvars_envinit(), 1);
    EXPECT_EQ(by_connect, by_driver_connect);
    EXPECT_EQ(by_connect.catalog, "kvn");
    if (length == 1024) {
      // As long as its field: taken whole (the file itself cannot be made, its name is too
      // long for a directory entry).
      EXPECT_EQ(by_connect.rc, SQL_SUCCESS) << by_connect;
      EXPECT_EQ(by_connect.trace_level, 3);
      EXPECT_EQ(by_connect.trace_file, file);
    } else {
      EXPECT_EQ(by_connect.rc, SQL_SUCCESS_WITH_INFO) << by_connect;
      EXPECT_EQ(by_connect.state, "01000");
      EXPECT_NE(by_connect.text.find("trace file (TraceFile) is longer than its limit of 1024 bytes"),
                std::string::npos)
          << by_connect;
      EXPECT_EQ(by_connect.trace_level, 0);
      EXPECT_EQ(by_connect.trace_file, "");
      EXPECT_EQ(by_connect.trace_option, "03;") << "the connection's keys name no other file";
    }
  }
}

}  // namespace drv_core_connect_keys_test
