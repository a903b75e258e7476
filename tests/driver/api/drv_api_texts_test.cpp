// Server texts on their way into diagnostics, through each build's exports against the peer:
// an error text holding control characters and bytes that are not UTF-8 (SQLite repeats a
// bad JSON path in its message) reaches SQLGetDiagRec cleaned on every path that posts
// one: a fetch, an execute, a prepare refusal. The driver is called directly so that the
// bytes the application gets are the driver's own, with no Driver Manager converting them.
#include <sqlite3.h>
#include <string.h>

#include <string>

#include "drv_peer_site.h"
#include "drv_test_support.h"

namespace drv_api_texts_test {

using drvtest::Build;
using drvtest::in_child;
using drvtest::PeerSite;

struct TextDriver : drvtest::ConnectingDriver {
  SQLRETURN (*Connect)(SQLHDBC, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT, SQLCHAR*, SQLSMALLINT) = nullptr;
  SQLRETURN (*ExecDirect)(SQLHSTMT, SQLCHAR*, SQLINTEGER) = nullptr;
  SQLRETURN (*Fetch)(SQLHSTMT) = nullptr;
  SQLRETURN (*SetStmtAttr)(SQLHSTMT, SQLINTEGER, SQLPOINTER, SQLINTEGER) = nullptr;
  explicit TextDriver(const std::string& path) : ConnectingDriver(path) {
    if (!lib) return;
    bind(Connect, "SQLConnect");
    bind(ExecDirect, "SQLExecDirect");
    bind(Fetch, "SQLFetch");
    bind(SetStmtAttr, "SQLSetStmtAttr");
  }
};
using App = drvtest::ConnApp<TextDriver>;

// What a text made fit for a message may not hold: C0 controls, DEL, bytes that are not
// well-formed UTF-8. Empty when clean, else what was found.
std::string unclean(const std::string& t) {
  for (size_t i = 0; i < t.size();) {
    const auto b = static_cast<unsigned char>(t[i]);
    if (b < 0x20 || b == 0x7F) return "control byte at " + std::to_string(i);
    size_t need = b < 0x80                 ? 0
                  : b >= 0xC2 && b <= 0xDF ? 1
                  : b >= 0xE0 && b <= 0xEF ? 2
                  : b >= 0xF0 && b <= 0xF4 ? 3
                                           : 9;
    if (need == 9) return "bad lead byte at " + std::to_string(i);
    for (size_t k = 1; k <= need; k++)
      if (i + k >= t.size() || (static_cast<unsigned char>(t[i + k]) & 0xC0) != 0x80)
        return "cut sequence at " + std::to_string(i);
    i += need + 1;
  }
  return "";
}

// The peer's file, written beside the server as another program would.
void run_sql(const std::string& file, const std::string& sql) {
  sqlite3* db = nullptr;
  ASSERT_EQ(sqlite3_open(file.c_str(), &db), SQLITE_OK);
  char* msg = nullptr;
  EXPECT_EQ(sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg), SQLITE_OK) << (msg ? msg : "");
  sqlite3_free(msg);
  sqlite3_close(db);
}

class ServerTexts : public testing::TestWithParam<Build> {};

TEST_P(ServerTexts, ReachDiagnosticsCleanedOnEveryPath) {
  in_child([&] {
    PeerSite site;
    ASSERT_TRUE(site.ready());
    // Row 1 or row 300 holds a JSON path of ESC [31m, 0xFF, 0xFE: SQLite's error repeats it.
    run_sql(site.catalog_file("kvn"),
            "CREATE TABLE early (id INTEGER, p TEXT); CREATE TABLE late (id INTEGER, p TEXT);"
            "INSERT INTO early VALUES (1, CAST(X'1b5b33316dfffe' AS TEXT));"
            "WITH RECURSIVE n(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM n WHERE i < 299) "
            "INSERT INTO late SELECT i, '$.a' FROM n;"
            "INSERT INTO late VALUES (300, CAST(X'1b5b33316dfffe' AS TEXT));");
    App app(GetParam().path);
    ASSERT_EQ(
        app.d.Connect(app.dbc, (SQLCHAR*)"kvnpeer", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS),
        SQL_SUCCESS)
        << app.all_diags();
    struct Case {
      const char* name;
      const char* sql;
      SQLULEN rowset;
    };
    for (const Case& k :
         {Case{"first row", "SELECT json_extract('{\"a\":1}', p) FROM early", 1},
          Case{"row 300, fetched later", "SELECT json_extract('{\"a\":1}', p) FROM late ORDER BY id", 1},
          Case{"row 300, in a rowset", "SELECT json_extract('{\"a\":1}', p) FROM late ORDER BY id", 50},
          Case{"prepare refused", "SELECT \x1b[31m\xff\xfe FROM early", 1}}) {
      SCOPED_TRACE(k.name);
      SQLHANDLE s = nullptr;
      ASSERT_EQ(app.d.AllocHandle(SQL_HANDLE_STMT, app.dbc, &s), SQL_SUCCESS);
      app.d.SetStmtAttr(s, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(k.rowset), 0);
      SQLRETURN rc = app.d.ExecDirect(s, (SQLCHAR*)k.sql, SQL_NTS);
      int fetched = 0;
      while (SQL_SUCCEEDED(rc)) {
        rc = app.d.Fetch(s);
        if (SQL_SUCCEEDED(rc)) fetched++;
        ASSERT_LT(fetched, 400) << "the bad row never failed";
      }
      ASSERT_EQ(rc, SQL_ERROR);
      const drvtest::Diag d = drvtest::diag_rec(app.d, SQL_HANDLE_STMT, s);
      EXPECT_EQ(unclean(d.text), "") << d.text;
      if (strstr(k.sql, "json"))
        EXPECT_NE(d.text.find('?'), std::string::npos) << "the bytes that are not UTF-8 show as '?': " << d.text;
      EXPECT_EQ(app.d.FreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
    }
    EXPECT_EQ(app.d.Disconnect(app.dbc), SQL_SUCCESS);
  });
}

INSTANTIATE_TEST_SUITE_P(Builds, ServerTexts, testing::ValuesIn(drvtest::builds()), drvtest::build_name);

}  // namespace drv_api_texts_test
