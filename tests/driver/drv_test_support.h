// Test support for the driver's export-level tests: loads one build of the driver library
// with dlopen and binds its ODBC entries, reads diagnostics back, and runs a case in a fresh
// child process (the driver's runtime start is process-wide and cannot be undone).
#pragma once

#include <dlfcn.h>
#include <gtest/gtest.h>
#include <sql.h>
#include <sqlext.h>
#include <sqlucode.h>
#include <stdlib.h>

#include <functional>
#include <string>
#include <vector>

#include "drv_child.h"
#include "kvntest.h"

namespace drvtest {

struct Build {
  const char* name;
  const char* path;
};

inline const std::vector<Build>& builds() {
  static const std::vector<Build> b = {{"trace", KVN_DRIVER_TRACE_LIB}, {"notrace", KVN_DRIVER_NOTRACE_LIB}};
  return b;
}

inline void PrintTo(const Build& b, std::ostream* os) { *os << b.name; }

inline std::string build_name(const testing::TestParamInfo<Build>& info) { return info.param.name; }

constexpr char kPrefix[] = "[DRAVOLT][ODBC LIB/DLL] ";

// One loaded build of the driver and its entries.
struct Driver {
  void* lib = nullptr;
  SQLRETURN (*AllocHandle)(SQLSMALLINT, SQLHANDLE, SQLHANDLE*) = nullptr;
  SQLRETURN (*FreeHandle)(SQLSMALLINT, SQLHANDLE) = nullptr;
  SQLRETURN (*SetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
  SQLRETURN (*GetEnvAttr)(SQLHENV, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) = nullptr;
  SQLRETURN(*GetDiagRec)
  (SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLCHAR*, SQLINTEGER*, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*) = nullptr;
  SQLRETURN(*GetDiagRecW)
  (SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*) = nullptr;
  SQLRETURN(*GetDiagField)
  (SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*) = nullptr;
  SQLRETURN(*GetDiagFieldW)
  (SQLSMALLINT, SQLHANDLE, SQLSMALLINT, SQLSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*) = nullptr;

  explicit Driver(const std::string& path, int mode = RTLD_NOW | RTLD_LOCAL) {
    lib = dlopen(path.c_str(), mode);
    if (!lib) {
      ADD_FAILURE() << "dlopen " << path << ": " << dlerror();
      return;
    }
    bind(AllocHandle, "SQLAllocHandle");
    bind(FreeHandle, "SQLFreeHandle");
    bind(SetEnvAttr, "SQLSetEnvAttr");
    bind(GetEnvAttr, "SQLGetEnvAttr");
    bind(GetDiagRec, "SQLGetDiagRec");
    bind(GetDiagRecW, "SQLGetDiagRecW");
    bind(GetDiagField, "SQLGetDiagField");
    bind(GetDiagFieldW, "SQLGetDiagFieldW");
  }
  bool ok() const { return lib && AllocHandle && FreeHandle && GetDiagRecW && GetDiagFieldW; }
  void* sym(const char* name) const { return lib ? dlsym(lib, name) : nullptr; }
  template <typename F>
  void bind(F*& f, const char* name) {
    f = reinterpret_cast<F*>(dlsym(lib, name));
    if (!f) ADD_FAILURE() << "missing export " << name;
  }
};

struct Diag {
  SQLRETURN rc = 0;
  std::string state;
  SQLINTEGER native = 0;
  std::string text;
  SQLSMALLINT len = 0;
};

inline Diag diag_rec(const Driver& d, SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec = 1, SQLSMALLINT buflen = 1024) {
  Diag r;
  SQLCHAR state[6] = {0};
  std::vector<SQLCHAR> text(buflen > 0 ? buflen : 1, 0);
  r.rc = d.GetDiagRec(type, h, rec, state, &r.native, text.data(), buflen, &r.len);
  r.state.assign(reinterpret_cast<char*>(state), strnlen(reinterpret_cast<char*>(state), 5));
  r.text = reinterpret_cast<char*>(text.data());
  return r;
}

inline SQLINTEGER diag_count(const Driver& d, SQLSMALLINT type, SQLHANDLE h) {
  SQLINTEGER n = -99;
  SQLSMALLINT len = 0;
  if (d.GetDiagField(type, h, 0, SQL_DIAG_NUMBER, &n, 0, &len) != SQL_SUCCESS) return -1;
  return n;
}

// A Driver with the two connection entries every connecting test calls: SQLDisconnect and
// SQLGetConnectAttr (for ConnApp::catalog()).
struct ConnectingDriver : Driver {
  SQLRETURN (*Disconnect)(SQLHDBC) = nullptr;
  SQLRETURN (*GetConnectAttr)(SQLHDBC, SQLINTEGER, SQLPOINTER, SQLINTEGER, SQLINTEGER*) = nullptr;

  explicit ConnectingDriver(const std::string& path) : Driver(path) {
    if (!lib) return;
    bind(Disconnect, "SQLDisconnect");
    bind(GetConnectAttr, "SQLGetConnectAttr");
  }
};

// A ConnectingDriver with every way of connecting: SQLConnect, SQLDriverConnect and
// SQLBrowseConnect, narrow and wide.
struct LoginDriver : ConnectingDriver {
  SQLRETURN (*Connect)(SQLHDBC, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) = nullptr;
  SQLRETURN (*ConnectW)(SQLHDBC, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT) = nullptr;
  SQLRETURN(*DriverConnect)
  (SQLHDBC, SQLHWND, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT) = nullptr;
  SQLRETURN(*DriverConnectW)
  (SQLHDBC, SQLHWND, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*, SQLUSMALLINT) = nullptr;
  SQLRETURN (*BrowseConnect)(SQLHDBC, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*) = nullptr;
  SQLRETURN (*BrowseConnectW)(SQLHDBC, SQLWCHAR*, SQLSMALLINT, SQLWCHAR*, SQLSMALLINT, SQLSMALLINT*) = nullptr;

  explicit LoginDriver(const std::string& path) : ConnectingDriver(path) {
    if (!lib) return;
    bind(Connect, "SQLConnect");
    bind(ConnectW, "SQLConnectW");
    bind(DriverConnect, "SQLDriverConnect");
    bind(DriverConnectW, "SQLDriverConnectW");
    bind(BrowseConnect, "SQLBrowseConnect");
    bind(BrowseConnectW, "SQLBrowseConnectW");
  }
};

// An environment (ODBC 3) and a connection of one loaded build; D is a ConnectingDriver
// that binds the entries the test calls beside.
template <class D>
struct ConnApp {
  D d;
  SQLHANDLE env = nullptr, dbc = nullptr;

  explicit ConnApp(const char* path) : d(path) {
    if (!d.ok()) return;
    EXPECT_EQ(d.AllocHandle(SQL_HANDLE_ENV, nullptr, &env), SQL_SUCCESS);
    d.SetEnvAttr(env, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    EXPECT_EQ(d.AllocHandle(SQL_HANDLE_DBC, env, &dbc), SQL_SUCCESS);
  }
  ~ConnApp() {
    if (dbc) d.FreeHandle(SQL_HANDLE_DBC, dbc);
    if (env) d.FreeHandle(SQL_HANDLE_ENV, env);
  }
  ConnApp(const ConnApp&) = delete;
  ConnApp& operator=(const ConnApp&) = delete;
  Diag diag(SQLSMALLINT rec = 1) { return diag_rec(d, SQL_HANDLE_DBC, dbc, rec); }
  // Every record of the connection, a line each, for failure messages.
  std::string all_diags() {
    std::string s;
    for (SQLSMALLINT i = 1; i < 10; i++) {
      Diag r = diag(i);
      if (r.rc != SQL_SUCCESS && r.rc != SQL_SUCCESS_WITH_INFO) break;
      s += r.state + " " + r.text + "\n";
    }
    return s;
  }
  std::string catalog() {
    char buf[256] = {0};
    SQLINTEGER len = 0;
    if (!SQL_SUCCEEDED(d.GetConnectAttr(dbc, SQL_ATTR_CURRENT_CATALOG, buf, sizeof buf, &len))) return "<error>";
    return buf;
  }
};

inline std::u16string u16(const SQLWCHAR* w) {
  std::u16string s;
  while (w && *w) s.push_back(static_cast<char16_t>(*w++));
  return s;
}

// A process that finds no installation directory: the runtime's variables unset and the
// registry an empty directory. Returns that directory (remove it afterwards).
inline std::string clear_installation() {
  for (const auto& v : kvntest::kRuntimeVariables) unsetenv(v.c_str());
  std::string reg = kvntest::make_temp_dir("noreg");
  setenv("KVN_REGISTRY_ROOT", reg.c_str(), 1);
  setenv("LANG", "C.UTF-8", 1);
  return reg;
}

}  // namespace drvtest
