// A Unicode application through unixODBC: Japanese text (and a character outside the Basic
// Multilingual Plane) sent with the W entries, stored by the server, read back as UTF-16 and
// as UTF-8, with the column's Japanese name from SQLDescribeColW; the stored text checked in
// the server's own database.
#include <sqlite3.h>

#include <string>

#include "dm_site.h"

namespace dm_unicode_test {

using namespace dmtest;

// What the server's database holds in the one row of the table.
std::string stored(const std::string& db_file) {
  sqlite3* db = nullptr;
  std::string v = "<none>";
  if (sqlite3_open_v2(db_file.c_str(), &db, SQLITE_OPEN_READONLY, nullptr) == SQLITE_OK) {
    sqlite3_stmt* st = nullptr;
    if (sqlite3_prepare_v2(db, "SELECT b FROM jp", -1, &st, nullptr) == SQLITE_OK && sqlite3_step(st) == SQLITE_ROW)
      v = reinterpret_cast<const char*>(sqlite3_column_text(st, 0));
    sqlite3_finalize(st);
  }
  sqlite3_close(db);
  return v;
}

class DriverManagerUnicode : public testing::TestWithParam<Build> {};

TEST_P(DriverManagerUnicode, JapaneseTextRoundTripsThroughTheServer) {
  auto r = kvntest::run_in_child([&] {
    Site site(GetParam().path);
    if (!site.ready()) return 2;
    SQLHENV env = nullptr;
    SQLHDBC dbc = nullptr;
    SQLHSTMT stmt = nullptr;
    alloc_env_dbc(&env, &dbc);
    std::u16string in = u"DSN=kvn_dsn;UID=alice;PWD=pw1";
    SQLWCHAR out[256];
    SQLSMALLINT out_len = 0;
    // The input string is null-terminated (SQL_NTS), while the 256 given for the output is counted
    // in SQLWCHAR characters, not bytes.
    SQLRETURN rc =
        SQLDriverConnectW(dbc, nullptr, (SQLWCHAR*)in.c_str(), SQL_NTS, out, 256, &out_len, SQL_DRIVER_NOPROMPT);
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diags(SQL_HANDLE_DBC, dbc);
    if (!SQL_SUCCEEDED(rc)) return 1;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc, &stmt), SQL_SUCCESS);

    // The last character lies outside the Basic Multilingual Plane, so it takes a surrogate pair
    // in UTF-16 and four bytes in UTF-8; the fourteen others take one unit and three bytes each.
    const std::u16string text = u"こんにちは、世界。漢字とカナ\U0001F5FE";
    const std::string text8 = "こんにちは、世界。漢字とカナ\xF0\x9F\x97\xBE";
    std::u16string create = u"CREATE TABLE jp (a INTEGER, b VARCHAR(64))";
    std::u16string insert = u"INSERT INTO jp VALUES (1, '" + text + u"')";
    std::u16string select = u"SELECT b AS 名前 FROM jp";
    EXPECT_EQ(SQLExecDirectW(stmt, (SQLWCHAR*)create.c_str(), SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, stmt);
    // A counted text: the length in UTF-16 units, the pair counting two.
    EXPECT_EQ(SQLExecDirectW(stmt, (SQLWCHAR*)insert.c_str(), static_cast<SQLINTEGER>(insert.size())), SQL_SUCCESS)
        << diags(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(SQLExecDirectW(stmt, (SQLWCHAR*)select.c_str(), SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, stmt);

    SQLWCHAR name[16];
    SQLSMALLINT name_len = 0, type = 0, digits = 0, nullable = 0;
    SQLULEN size = 0;
    // The name buffer's length and name_len both count characters, so the two-character alias
    // reports 2 even though it takes 4 bytes.
    EXPECT_EQ(SQLDescribeColW(stmt, 1, name, 16, &name_len, &type, &size, &digits, &nullable), SQL_SUCCESS);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"名前");
    EXPECT_EQ(name_len, 2);

    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, stmt);
    SQLWCHAR got[64];
    SQLLEN ind = 0;
    // The buffer length here is in bytes (64 SQLWCHAR), and ind comes back in bytes: 14 units plus
    // the pair make 16 units, so ind is 32.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_WCHAR, got, sizeof got, &ind))) << diags(SQL_HANDLE_STMT, stmt);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(got)), text);
    EXPECT_EQ(ind, static_cast<SQLLEN>(text.size() * sizeof(SQLWCHAR)));
    // The cursor must be closed before the same statement handle can execute again.
    SQLCloseCursor(stmt);
    EXPECT_EQ(SQLExecDirectW(stmt, (SQLWCHAR*)select.c_str(), SQL_NTS), SQL_SUCCESS);
    EXPECT_EQ(SQLFetch(stmt), SQL_SUCCESS);
    char got8[128] = {0};
    // Read as SQL_C_CHAR, the text arrives as UTF-8: 14 × 3 + 4 = 46 bytes, well inside the
    // 128-byte buffer.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLGetData(stmt, 1, SQL_C_CHAR, got8, sizeof got8, &ind)));
    EXPECT_EQ(std::string(got8), text8);
    SQLCloseCursor(stmt);
    // The server's SQLite file is opened read-only after the cursor is closed.
    EXPECT_EQ(stored(site.peer().dir().file("data/kvn.sqlite")), text8) << "as the server's database holds it";

    SQLFreeHandle(SQL_HANDLE_STMT, stmt);
    SQLDisconnect(dbc);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc);
    SQLFreeHandle(SQL_HANDLE_ENV, env);
    // Returns 0 only when no expectation failed; the parent requires exit code 0, so a site that
    // isn't ready (2) also fails the test.
    return testing::Test::HasFailure() ? 1 : 0;
  });
  EXPECT_EQ(r.exit_code, 0) << r.out << r.err;
}

// Each instance is named after its build rather than numbered.
INSTANTIATE_TEST_SUITE_P(Builds, DriverManagerUnicode, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace dm_unicode_test
