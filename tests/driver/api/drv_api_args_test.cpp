// Bad arguments from an application that calls the driver's exports itself (no Driver
// Manager in between to catch them), narrow and wide: the states ODBC gives them (HY009,
// HY090, 34000, 3C000), refused before anything reaches the server or connects; counted
// names and texts holding a NUL; '*' in arguments that are no patterns; cursor names as
// ODBC identifiers, one name whatever their case; generated cursor names that carry no
// address. One table of cases, each on a fresh statement of one connection.
#include <string.h>

#include <functional>
#include <string>
#include <vector>

#include "drv_peer_site.h"
#include "drv_test_support.h"

namespace drv_api_args_test {

using drvtest::Build;
using drvtest::in_child;
using drvtest::PeerSite;

using W = SQLWCHAR;

// Holds a function pointer for each statement-level export the cases below call, on top of the
// entry points LoginDriver already has. Every pointer starts null and stays null unless the
// constructor binds it, so a missing symbol or an unloaded library shows up as a null call rather
// than as a wrong one.
struct ArgDriver : drvtest::LoginDriver {
  SQLRETURN (*ExecDirect)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = nullptr;
  SQLRETURN (*ExecDirectW)(SQLHSTMT, W*, SQLINTEGER) = nullptr;
  SQLRETURN (*Prepare)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = nullptr;
  SQLRETURN (*PrepareW)(SQLHSTMT, W*, SQLINTEGER) = nullptr;
  SQLRETURN (*Execute)(SQLHSTMT) = nullptr;
  SQLRETURN (*Fetch)(SQLHSTMT) = nullptr;
  SQLRETURN (*GetData)(SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLPOINTER, SQLLEN, SQLLEN*) = nullptr;
  SQLRETURN (*ParamData)(SQLHSTMT, SQLPOINTER*) = nullptr;
  SQLRETURN (*PutData)(SQLHSTMT, SQLPOINTER, SQLLEN) = nullptr;
  SQLRETURN(*BindParameter)
  (SQLHSTMT, SQLUSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLSMALLINT, SQLULEN, SQLSMALLINT, SQLPOINTER, SQLLEN,
   SQLLEN*) = nullptr;
  SQLRETURN(*ColAttribute)
  (SQLHSTMT, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*, SQLLEN*) = nullptr;
  SQLRETURN(*ColAttributeW)
  (SQLHSTMT, SQLUSMALLINT, SQLUSMALLINT, SQLPOINTER, SQLSMALLINT, SQLSMALLINT*, SQLLEN*) = nullptr;
  SQLRETURN(*Tables)
  (SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) = nullptr;
  SQLRETURN (*TablesW)(SQLHSTMT, W*, SQLSMALLINT, W*, SQLSMALLINT, W*, SQLSMALLINT, W*, SQLSMALLINT) = nullptr;
  SQLRETURN(*Columns)
  (SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) = nullptr;
  SQLRETURN (*ColumnsW)(SQLHSTMT, W*, SQLSMALLINT, W*, SQLSMALLINT, W*, SQLSMALLINT, W*, SQLSMALLINT) = nullptr;
  SQLRETURN (*PrimaryKeys)(SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) = nullptr;
  SQLRETURN(*ForeignKeys)
  (SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*,
   SQLSMALLINT, SQLCHAR*, SQLSMALLINT) = nullptr;
  SQLRETURN(*Statistics)
  (SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLUSMALLINT, SQLUSMALLINT) = nullptr;
  SQLRETURN (*Procedures)(SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) = nullptr;
  SQLRETURN (*SetCursorName)(SQLHSTMT, SQLCHAR*, SQLSMALLINT) = nullptr;
  SQLRETURN (*SetCursorNameW)(SQLHSTMT, W*, SQLSMALLINT) = nullptr;
  SQLRETURN (*GetCursorName)(SQLHSTMT, SQLCHAR*, SQLSMALLINT, SQLSMALLINT*) = nullptr;
  SQLRETURN (*GetTypeInfo)(SQLHSTMT, SQLSMALLINT) = nullptr;
  SQLRETURN (*Cancel)(SQLHSTMT) = nullptr;

  // Each pointer is filled through the base's bind with its exported ODBC name. When lib is null
  // the constructor returns at once, and every pointer keeps its null default.
  explicit ArgDriver(const std::string& path) : LoginDriver(path) {
    if (!lib) return;
    bind(ExecDirect, "SQLExecDirect");
    bind(ExecDirectW, "SQLExecDirectW");
    bind(Prepare, "SQLPrepare");
    bind(PrepareW, "SQLPrepareW");
    bind(Execute, "SQLExecute");
    bind(Fetch, "SQLFetch");
    bind(GetData, "SQLGetData");
    bind(ParamData, "SQLParamData");
    bind(PutData, "SQLPutData");
    bind(BindParameter, "SQLBindParameter");
    bind(ColAttribute, "SQLColAttribute");
    bind(ColAttributeW, "SQLColAttributeW");
    bind(Tables, "SQLTables");
    bind(TablesW, "SQLTablesW");
    bind(Columns, "SQLColumns");
    bind(ColumnsW, "SQLColumnsW");
    bind(PrimaryKeys, "SQLPrimaryKeys");
    bind(ForeignKeys, "SQLForeignKeys");
    bind(Statistics, "SQLStatistics");
    bind(Procedures, "SQLProcedures");
    bind(SetCursorName, "SQLSetCursorName");
    bind(SetCursorNameW, "SQLSetCursorNameW");
    bind(GetCursorName, "SQLGetCursorName");
    bind(GetTypeInfo, "SQLGetTypeInfo");
    bind(Cancel, "SQLCancel");
  }
};

// The application side of every test: d is the loaded ArgDriver and dbc the connection handle,
// both from ConnApp. The tests call the driver's functions through d, so no Driver Manager sits in
// front to check arguments.
struct App : drvtest::ConnApp<ArgDriver> {
  using ConnApp::ConnApp;
  // Logs in to the kvnpeer data source as alice with pw1 and returns the raw SQLRETURN, so a test
  // can assert on it and print all_diags.
  SQLRETURN connect() {
    return d.Connect(dbc, (SQLCHAR*)"kvnpeer", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS);
  }
  // Uses EXPECT, not ASSERT, so a failed allocation is recorded but the method still returns; the
  // caller then gets the nullptr it started with.
  SQLHANDLE stmt() {
    SQLHANDLE s = nullptr;
    EXPECT_EQ(d.AllocHandle(SQL_HANDLE_STMT, dbc, &s), SQL_SUCCESS);
    return s;
  }
  // Returns only the SQLSTATE field of the record drvtest::diag_rec reads for the handle. The
  // tests compare that field against the five-character states in their tables.
  std::string state(SQLSMALLINT type, SQLHANDLE h) { return drvtest::diag_rec(d, type, h).state; }
  // Rows a result has, fetched to its end.
  int rows(SQLHANDLE s) {
    // Counts every fetch that SQL_SUCCEEDED accepts, warnings included. It stops at SQL_NO_DATA or
    // at an error, so an error partway through a result reads as a smaller count.
    int n = 0;
    while (SQL_SUCCEEDED(d.Fetch(s))) n++;
    return n;
  }
  std::string text(SQLHANDLE s, int column) {
    // The buffer is zeroed and GetData writes a NUL-terminated SQL_C_CHAR value of at most 255
    // bytes. The result is the text up to the first NUL, "<null>" for SQL_NULL_DATA, or "<error>"
    // when GetData fails.
    char buf[256] = {0};
    SQLLEN ind = 0;
    if (!SQL_SUCCEEDED(d.GetData(s, static_cast<SQLUSMALLINT>(column), SQL_C_CHAR, buf, sizeof buf, &ind)))
      return "<error>";
    return ind == SQL_NULL_DATA ? "<null>" : buf;
  }
};

// UTF-16 of an ASCII text, NULs kept (the size of the literal, its terminator dropped).
template <size_t N>
std::u16string u(const char (&s)[N]) {
  // N counts the literal's terminator, and the loop stops one short of it, so only that final NUL
  // is dropped. For example, u("t\0x") has N = 4 and yields the three units 't', 0, 'x', which is
  // why the cases pass 3 as its length.
  std::u16string out;
  for (size_t i = 0; i + 1 < N; i++) out.push_back(static_cast<char16_t>(s[i]));
  return out;
}
// Points into s's own buffer, so the pointer stays valid only while that string lives and is not
// resized. This is why the wide cases keep their strings as locals for the whole call.
W* w(std::u16string& s) { return reinterpret_cast<W*>(s.data()); }
// Casts away const only to fit the SQLCHAR* parameters of the narrow ODBC calls. The cases pass
// string literals here.
SQLCHAR* c(const char* s) { return reinterpret_cast<SQLCHAR*>(const_cast<char*>(s)); }

// One row of the table: name labels failures through SCOPED_TRACE, call runs on a fresh statement,
// and rc is the expected return code. The state is checked only when it is non-empty.
struct Case {
  const char* name;
  std::function<SQLRETURN(App&, SQLHANDLE)> call;
  SQLRETURN rc;
  const char* state;  // "" when no diagnostic is expected
};

// Parameterised over drvtest::Build; GetParam().path names the driver library that App loads.
class Args : public testing::TestWithParam<Build> {};

TEST_P(Args, BadArgumentsGetTheirOdbcStates) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    ASSERT_EQ(app.connect(), SQL_SUCCESS) << app.all_diags();
    {
      // Table t with two rows gives the insert, describe and catalog cases something real to act
      // on. This statement is freed before the loop, so no case inherits its state.
      SQLHANDLE s = app.stmt();
      ASSERT_EQ(app.d.ExecDirect(s, c("CREATE TABLE t (id INTEGER PRIMARY KEY, v VARCHAR(20))"), SQL_NTS), SQL_SUCCESS);
      ASSERT_EQ(app.d.ExecDirect(s, c("INSERT INTO t VALUES (1, 'a'), (2, 'b')"), SQL_NTS), SQL_SUCCESS);
      app.d.FreeHandle(SQL_HANDLE_STMT, s);
    }
    // select1 backs the wide statement-text cases and is captured by reference, so it must outlive
    // the table.
    std::u16string select1 = u("SELECT 1"), empty;
    // The array holds 11 chars: the 8 of "SELECT 1", two explicit NULs and the terminator. Length
    // 10 makes the counted text end in two NULs, and the driver accepts such trailing padding.
    char pad_sql[] = "SELECT 1\0\0";  // NULs after the text: a fixed buffer's padding
    // value, ind and name are shared by the lambdas through reference captures, and they live
    // until the loop ends.
    SQLINTEGER value = 5;
    SQLLEN ind = 0;
    char name[64];
    // Texts and names come in two kinds. A NUL followed by more characters inside the counted
    // length is refused with HY090: for example, "SELECT 1\0; DELETE FROM t" is 8 + 1 + 15 = 24
    // chars. NULs only at the end of the count, as in pad_sql or "t\0\0" with length 3, are
    // accepted as padding.
    const Case cases[] = {
        // Statement texts (SQLExecDirect and SQLPrepare, narrow and wide).
        {"ExecDirect NULL text", [](App& a, SQLHANDLE s) { return a.d.ExecDirect(s, nullptr, SQL_NTS); }, SQL_ERROR,
         "HY009"},
        {"ExecDirect length -5", [](App& a, SQLHANDLE s) { return a.d.ExecDirect(s, c("SELECT 1"), -5); }, SQL_ERROR,
         "HY090"},
        {"ExecDirect length 0", [](App& a, SQLHANDLE s) { return a.d.ExecDirect(s, c("SELECT 1"), 0); }, SQL_ERROR,
         "HY090"},
        {"ExecDirect NUL inside the counted text",
         [](App& a, SQLHANDLE s) { return a.d.ExecDirect(s, c("SELECT 1\0; DELETE FROM t"), 24); }, SQL_ERROR, "HY090"},
        {"ExecDirect NULs after the counted text",
         [&](App& a, SQLHANDLE s) { return a.d.ExecDirect(s, c(pad_sql), 10); }, SQL_SUCCESS, ""},
        {"Prepare NULL text", [](App& a, SQLHANDLE s) { return a.d.Prepare(s, nullptr, 8); }, SQL_ERROR, "HY009"},
        {"Prepare length -7", [](App& a, SQLHANDLE s) { return a.d.Prepare(s, c("SELECT 1"), -7); }, SQL_ERROR,
         "HY090"},
        {"ExecDirectW NULL text", [](App& a, SQLHANDLE s) { return a.d.ExecDirectW(s, nullptr, SQL_NTS); }, SQL_ERROR,
         "HY009"},
        {"ExecDirectW length -5", [&](App& a, SQLHANDLE s) { return a.d.ExecDirectW(s, w(select1), -5); }, SQL_ERROR,
         "HY090"},
        {"ExecDirectW length 0", [&](App& a, SQLHANDLE s) { return a.d.ExecDirectW(s, w(select1), 0); }, SQL_ERROR,
         "HY090"},
        {"PrepareW length -2", [&](App& a, SQLHANDLE s) { return a.d.PrepareW(s, w(select1), -2); }, SQL_ERROR,
         "HY090"},
        // Data at execution: a piece without data.
        {"PutData NULL with length 5",
         [&](App& a, SQLHANDLE s) {
           // SQL_DATA_AT_EXEC in the indicator defers the parameter's value. The buffer pointer
           // (SQLPOINTER)1 is only the token ParamData hands back, and is never read as data.
           ind = SQL_DATA_AT_EXEC;
           EXPECT_EQ(a.d.BindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, (SQLPOINTER)1, 0, &ind),
                     SQL_SUCCESS);
           // The statement is now waiting for data. ParamData returns SQL_NEED_DATA because one
           // piece is still owed, so the PutData below is the call under test.
           EXPECT_EQ(a.d.ExecDirect(s, c("INSERT INTO t (v) VALUES (?)"), SQL_NTS), SQL_NEED_DATA);
           SQLPOINTER token = nullptr;
           EXPECT_EQ(a.d.ParamData(s, &token), SQL_NEED_DATA);
           // A null data pointer with a positive length is refused with HY009. The statement stays
           // in its wait until the loop's Cancel.
           return a.d.PutData(s, nullptr, 5);
         },
         SQL_ERROR, "HY009"},
        // -1 is SQL_SETPARAM_VALUE_MAX, SQLSetParam's binding; any other negative length is refused.
        {"BindParameter buffer length -2",
         [&](App& a, SQLHANDLE s) {
           return a.d.BindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_LONG, SQL_INTEGER, 0, 0, &value, -2, &ind);
         },
         SQL_ERROR, "HY090"},
        {"ColAttribute buffer length -5 for a name",
         [&](App& a, SQLHANDLE s) {
           // The prepare gives the statement a column 1 to describe. SQL_DESC_NAME is a character
           // attribute, so the negative buffer length applies to it and is refused.
           EXPECT_EQ(a.d.Prepare(s, c("SELECT id FROM t"), SQL_NTS), SQL_SUCCESS);
           SQLSMALLINT len = 0;
           return a.d.ColAttribute(s, 1, SQL_DESC_NAME, name, -5, &len, nullptr);
         },
         SQL_ERROR, "HY090"},
        {"ColAttributeW buffer length -4 for a name",
         [&](App& a, SQLHANDLE s) {
           EXPECT_EQ(a.d.Prepare(s, c("SELECT id FROM t"), SQL_NTS), SQL_SUCCESS);
           SQLSMALLINT len = 0;
           // The wide call reuses the narrow char buffer name; the case only checks that the
           // length -4 is refused before anything is written.
           return a.d.ColAttributeW(s, 1, SQL_DESC_NAME, name, -4, &len, nullptr);
         },
         SQL_ERROR, "HY090"},
        // Catalog functions: negative lengths, NULs inside counted names.
        {"Tables length -5",
         [](App& a, SQLHANDLE s) { return a.d.Tables(s, nullptr, 0, nullptr, 0, c("t"), -5, nullptr, 0); }, SQL_ERROR,
         "HY090"},
        {"TablesW length -5",
         [&](App& a, SQLHANDLE s) {
           // t is a local of the lambda, which keeps w(t) valid through the TablesW call.
           std::u16string t = u("t");
           return a.d.TablesW(s, nullptr, 0, nullptr, 0, w(t), -5, nullptr, 0);
         },
         SQL_ERROR, "HY090"},
        {"Columns table \"t\\0x\" of length 3",
         [](App& a, SQLHANDLE s) { return a.d.Columns(s, nullptr, 0, nullptr, 0, c("t\0x"), 3, nullptr, 0); },
         SQL_ERROR, "HY090"},
        {"ColumnsW table \"t\\0x\" of length 3",
         [](App& a, SQLHANDLE s) {
           // u keeps the inner NUL, so the three units 't', 0, 'x' are all within the count of 3.
           std::u16string t = u("t\0x");
           return a.d.ColumnsW(s, nullptr, 0, nullptr, 0, w(t), 3, nullptr, 0);
         },
         SQL_ERROR, "HY090"},
        {"Columns column \"i\\0d\" of length 3",
         [](App& a, SQLHANDLE s) { return a.d.Columns(s, nullptr, 0, nullptr, 0, c("t"), SQL_NTS, c("i\0d"), 3); },
         SQL_ERROR, "HY090"},
        {"PrimaryKeys schema with a NUL inside",
         [](App& a, SQLHANDLE s) { return a.d.PrimaryKeys(s, nullptr, 0, c("m\0n"), 3, c("t"), SQL_NTS); }, SQL_ERROR,
         "HY090"},
        {"Statistics catalog with a NUL inside",
         [](App& a, SQLHANDLE s) {
           // "kvn\0x" counts 5: three letters, the NUL, then 'x'. The NUL therefore sits inside
           // the counted catalog name.
           return a.d.Statistics(s, c("kvn\0x"), 5, nullptr, 0, c("t"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
         },
         SQL_ERROR, "HY090"},
        {"ForeignKeys table with a NUL inside",
         [](App& a, SQLHANDLE s) {
           // The third name pair is the primary-key table, given as "t\0u" with length 3.
           return a.d.ForeignKeys(s, nullptr, 0, nullptr, 0, c("t\0u"), 3, nullptr, 0, nullptr, 0, nullptr, 0);
         },
         SQL_ERROR, "HY090"},
        {"Procedures name with a NUL inside",
         [](App& a, SQLHANDLE s) { return a.d.Procedures(s, nullptr, 0, nullptr, 0, c("p\0%"), 3); }, SQL_ERROR,
         "HY090"},
        {"Columns table \"t\" with padding NULs",
         [](App& a, SQLHANDLE s) { return a.d.Columns(s, nullptr, 0, nullptr, 0, c("t\0\0"), 3, nullptr, 0); },
         SQL_SUCCESS, ""},
        // Cursor names: ODBC identifiers, without the reserved prefixes.
        {"SetCursorName SQL_CUR prefix",
         [](App& a, SQLHANDLE s) { return a.d.SetCursorName(s, c("SQL_CUR1"), SQL_NTS); }, SQL_ERROR, "34000"},
        {"SetCursorName SQLCUR prefix, lower case",
         [](App& a, SQLHANDLE s) { return a.d.SetCursorName(s, c("sqlcurX"), SQL_NTS); }, SQL_ERROR, "34000"},
        {"SetCursorName with ';'", [](App& a, SQLHANDLE s) { return a.d.SetCursorName(s, c("a;b"), SQL_NTS); },
         SQL_ERROR, "34000"},
        {"SetCursorName with a quote", [](App& a, SQLHANDLE s) { return a.d.SetCursorName(s, c("a'b"), SQL_NTS); },
         SQL_ERROR, "34000"},
        {"SetCursorName with a blank", [](App& a, SQLHANDLE s) { return a.d.SetCursorName(s, c("a b"), SQL_NTS); },
         SQL_ERROR, "34000"},
        {"SetCursorName starting with a digit",
         [](App& a, SQLHANDLE s) { return a.d.SetCursorName(s, c("1abc"), SQL_NTS); }, SQL_ERROR, "34000"},
        {"SetCursorName with a NUL inside", [](App& a, SQLHANDLE s) { return a.d.SetCursorName(s, c("C\0X"), 3); },
         SQL_ERROR, "HY090"},
        {"SetCursorNameW SQL_CUR prefix",
         [](App& a, SQLHANDLE s) {
           // The wide entry applies the same reserved-prefix rule as the narrow one and reports
           // the same 34000.
           std::u16string n = u("SQL_CURw");
           return a.d.SetCursorNameW(s, w(n), SQL_NTS);
         },
         SQL_ERROR, "34000"},
        {"SetCursorName identifier",
         [](App& a, SQLHANDLE s) { return a.d.SetCursorName(s, c("my_Cursor_2"), SQL_NTS); }, SQL_SUCCESS, ""},
        {"SetCursorName SQL alone is no reserved prefix",
         [](App& a, SQLHANDLE s) { return a.d.SetCursorName(s, c("SQLC"), SQL_NTS); }, SQL_SUCCESS, ""},
    };
    // Each case gets its own statement. requests_seen(8) is read before and after the call and
    // must not change, and this holds for the cases that succeed as well as for the refused ones.
    for (const Case& k : cases) {
      SCOPED_TRACE(k.name);
      SQLHANDLE s = app.stmt();
      const int connects = site.requests_seen(8);
      // On a wrong return code, the statement's state is streamed into the failure message.
      EXPECT_EQ(k.call(app, s), k.rc) << app.state(SQL_HANDLE_STMT, s);
      // The state is compared only when Case.state is non-empty, so the success rows skip this
      // check.
      if (*k.state) EXPECT_EQ(app.state(SQL_HANDLE_STMT, s), k.state);
      EXPECT_EQ(site.requests_seen(8), connects);
      // Without Cancel, the PutData case would leave its statement still needing data. ODBC
      // refuses to free such a statement, and the FreeHandle expectation below would then fail.
      app.d.Cancel(s);  // ends a wait for data at execution
      EXPECT_EQ(app.d.FreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    }
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
  });
}

// Connect arguments: refused before a session is opened, so nothing connects behind an
// error.
TEST_P(Args, ConnectArgumentsAreRefusedBeforeConnecting) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    SQLCHAR out[256];
    SQLSMALLINT len = 0;
    // The wide strings must outlive the lambdas in cases, which capture them by reference.
    std::u16string win = u("DSN=kvnpeer;UID=alice;PWD=pw1"), dsn = u("kvnpeer"), uid = u("alice"), pwd = u("pw1");
    W wout[256];
    const struct {
      const char* name;
      std::function<SQLRETURN()> call;
    } cases[] = {
        {"Connect data source length -5",
         [&] { return app.d.Connect(app.dbc, c("kvnpeer"), -5, c("alice"), SQL_NTS, c("pw1"), SQL_NTS); }},
        {"ConnectW data source length -5",
         [&] { return app.d.ConnectW(app.dbc, w(dsn), -5, w(uid), SQL_NTS, w(pwd), SQL_NTS); }},
        {"DriverConnect output size -3",
         [&] {
           // The connection string itself is valid; only the output buffer length -3 is refused.
           return app.d.DriverConnect(app.dbc, nullptr, c("DSN=kvnpeer;UID=alice;PWD=pw1"), SQL_NTS, out, -3, &len,
                                      SQL_DRIVER_NOPROMPT);
         }},
        {"DriverConnectW output size -1",
         [&] { return app.d.DriverConnectW(app.dbc, nullptr, w(win), SQL_NTS, wout, -1, &len, SQL_DRIVER_NOPROMPT); }},
        {"BrowseConnect output size -2",
         [&] { return app.d.BrowseConnect(app.dbc, c("DSN=kvnpeer;UID=alice;PWD=pw1"), SQL_NTS, out, -2, &len); }},
    };
    // Every case must fail with HY090 on the connection. The Disconnect that follows must also
    // fail, which shows no session was left open behind the error.
    for (const auto& k : cases) {
      SCOPED_TRACE(k.name);
      EXPECT_EQ(k.call(), SQL_ERROR);
      EXPECT_EQ(app.state(SQL_HANDLE_DBC, app.dbc), "HY090");
      EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_ERROR) << "not connected";
    }
    // Across all five refusals, the site's count stays at 0.
    EXPECT_EQ(site.requests_seen(8), 0);
    // The same handle connects once the arguments are right.
    ASSERT_EQ(app.connect(), SQL_SUCCESS) << app.all_diags();
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
  });
}

// SQL_ALL_CATALOGS is "%": '*' in the catalog argument is a name like any other, which
// names no catalog; "%" lists the one there is. The same for the table types.
TEST_P(Args, OnlyPercentEnumeratesCatalogsAndTableTypes) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    ASSERT_EQ(app.connect(), SQL_SUCCESS) << app.all_diags();
    SQLHANDLE s = app.stmt();
    // The table must exist so that there is something to list; this check reads the catalog name
    // in column 1 of each result.
    ASSERT_EQ(app.d.ExecDirect(s, c("CREATE TABLE t (id INTEGER)"), SQL_NTS), SQL_SUCCESS);
    app.d.FreeHandle(SQL_HANDLE_STMT, s);

    s = app.stmt();
    // Under ODBC's rule, a catalog of "%" with empty schema and table names lists the catalogs,
    // here a single row reading "kvn".
    ASSERT_EQ(app.d.Tables(s, c("%"), SQL_NTS, c(""), 0, c(""), 0, nullptr, 0), SQL_SUCCESS);
    ASSERT_EQ(app.d.Fetch(s), SQL_SUCCESS);
    EXPECT_EQ(app.text(s, 1), "kvn");
    EXPECT_EQ(app.d.Fetch(s), SQL_NO_DATA);
    app.d.FreeHandle(SQL_HANDLE_STMT, s);

    s = app.stmt();
    // '*' in the same position returns SQL_SUCCESS with no rows; it is taken as a literal catalog
    // name.
    ASSERT_EQ(app.d.Tables(s, c("*"), SQL_NTS, c(""), 0, c(""), 0, nullptr, 0), SQL_SUCCESS)
        << app.state(SQL_HANDLE_STMT, s);
    EXPECT_EQ(app.rows(s), 0) << "no catalog is named '*'";
    app.d.FreeHandle(SQL_HANDLE_STMT, s);

    s = app.stmt();
    // Even with "%" as the table pattern, a catalog of '*' matches nothing.
    ASSERT_EQ(app.d.Tables(s, c("*"), SQL_NTS, nullptr, 0, c("%"), SQL_NTS, nullptr, 0), SQL_SUCCESS);
    EXPECT_EQ(app.rows(s), 0) << "'*' is no wildcard for the catalog";
    app.d.FreeHandle(SQL_HANDLE_STMT, s);

    s = app.stmt();
    // "%" as the only argument, in the table-type slot, lists the three types.
    ASSERT_EQ(app.d.Tables(s, nullptr, 0, nullptr, 0, nullptr, 0, c("%"), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(app.rows(s), 3) << "TABLE, VIEW, SYSTEM TABLE";
    app.d.FreeHandle(SQL_HANDLE_STMT, s);

    s = app.stmt();
    // Unlike the catalog, a table type of '*' is refused outright with HY090.
    EXPECT_EQ(app.d.Tables(s, nullptr, 0, nullptr, 0, nullptr, 0, c("*"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(app.state(SQL_HANDLE_STMT, s), "HY090") << "'*' names no table type";
    app.d.FreeHandle(SQL_HANDLE_STMT, s);
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
  });
}

// Cursor names are one name whatever the case of their letters (3C000 for the second), and
// the names the driver makes up count on from 1 per connection: no address in them.
TEST_P(Args, CursorNamesIgnoreCaseAndGeneratedOnesCarryNoAddress) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    App app(GetParam().path);
    ASSERT_EQ(app.connect(), SQL_SUCCESS) << app.all_diags();
    // a and b test name clashes; g and t are left unnamed so that the driver makes up their names.
    SQLHANDLE a = app.stmt(), b = app.stmt(), g = app.stmt(), t = app.stmt();
    EXPECT_EQ(app.d.SetCursorName(a, c("CUR"), SQL_NTS), SQL_SUCCESS);
    // "cur" differs from a's "CUR" only in case, so it clashes and gets 3C000. The wide "Cur"
    // below clashes the same way.
    EXPECT_EQ(app.d.SetCursorName(b, c("cur"), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(app.state(SQL_HANDLE_STMT, b), "3C000");
    std::u16string wname = u("Cur");
    EXPECT_EQ(app.d.SetCursorNameW(b, w(wname), SQL_NTS), SQL_ERROR);
    EXPECT_EQ(app.state(SQL_HANDLE_STMT, b), "3C000");
    EXPECT_EQ(app.d.SetCursorName(b, c("CURX"), SQL_NTS), SQL_SUCCESS) << "a longer name is another name";
    // The only clash for "cUr" is with a's own "CUR", and a may take it.
    EXPECT_EQ(app.d.SetCursorName(a, c("cUr"), SQL_NTS), SQL_SUCCESS) << "a statement may rename itself";

    // Generated names: the prefix and a small number, never the handle's address.
    auto name_of = [&](SQLHANDLE s) {
      char buf[64] = {0};
      SQLSMALLINT len = 0;
      // A 64-byte buffer holds any generated name; the returned string stops at the first NUL.
      EXPECT_TRUE(SQL_SUCCEEDED(app.d.GetCursorName(s, c(buf), sizeof buf, &len)));
      return std::string(buf);
    };
    // The prepare gives g a statement before its name is read. The name checked below is whatever
    // the driver made up, since g never had one set.
    ASSERT_EQ(app.d.Prepare(g, c("SELECT 1"), SQL_NTS), SQL_SUCCESS);
    const std::string generated = name_of(g);
    ASSERT_EQ(generated.rfind("KORVANE_CURSOR_", 0), 0u) << generated;
    // The number after the 15-character prefix is parsed as hex and must fall from 1 to 15.
    const unsigned long number = strtoul(generated.c_str() + 15, nullptr, 16);
    EXPECT_GE(number, 1u);
    EXPECT_LT(number, 16u) << generated;
    char address[32];
    // The handle's address is formatted as lowercase hex without a prefix, and that text must not
    // appear anywhere in the generated name.
    snprintf(address, sizeof address, "%lx", static_cast<unsigned long>(reinterpret_cast<uintptr_t>(g)));
    EXPECT_EQ(generated.find(address), std::string::npos);
    // A catalog result and the type information are named the same way.
    ASSERT_EQ(app.d.GetTypeInfo(t, SQL_ALL_TYPES), SQL_SUCCESS);
    const std::string typeinfo = name_of(t);
    // The type information result takes the 13-character "_GETTYPEINFO_" prefix, so its number is
    // parsed from offset 13.
    EXPECT_EQ(typeinfo.rfind("_GETTYPEINFO_", 0), 0u) << typeinfo;
    EXPECT_LT(strtoul(typeinfo.c_str() + 13, nullptr, 16), 16u) << typeinfo;
    // The server is told the generated name: the prepare request's body carries it.
    std::string hex;
    // Each byte of the name becomes two lowercase hex digits, for example 'K' becomes "4b". The
    // search below can only match if the peer's log shows request bodies in that form.
    for (unsigned char ch : generated) {
      char two[3];
      snprintf(two, sizeof two, "%02x", ch);
      hex += two;
    }
    EXPECT_NE(site.peer().log_text().find(hex), std::string::npos) << generated;
    // All four statements are freed before disconnecting.
    for (SQLHANDLE s : {a, b, g, t}) app.d.FreeHandle(SQL_HANDLE_STMT, s);
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
  });
}

// Every test runs once per build returned by drvtest::builds(), and build_name labels each run.
INSTANTIATE_TEST_SUITE_P(Builds, Args, testing::ValuesIn(drvtest::builds()), drvtest::build_name);

}  // namespace drv_api_args_test
