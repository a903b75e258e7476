// The W entries on a connection marked connected (no server): texts with SQL_NTS and with
// explicit lengths, characters outside the Basic Multilingual Plane counted as two units,
// cut outputs with 01004 and the whole length, a cut that never splits a surrogate pair,
// an empty or zero-length output buffer never written past, lengths refused before the
// core, and conversion slots above 4096 bytes released after each call.
#include <string.h>

#include <string>

#include "diag.h"
#include "drv_child.h"
#include "records.h"
#include "stmt_state.h"

extern "C" {
SQLRETURN SQL_API SQLErrorW_deprecated(SQLHENV, SQLHDBC, SQLHSTMT, SQLWCHAR*, SQLINTEGER*, SQLWCHAR*, SQLSMALLINT,
                                       SQLSMALLINT*);
}

namespace drv_core_wide_test {

std::u16string repeat(const std::u16string& s, int n) {
  std::u16string r;
  for (int i = 0; i < n; i++) r += s;
  return r;
}

SQLWCHAR* w(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

class Wide : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    dbc()->session = reinterpret_cast<msdrv_request*>(this);  // stands for a server session
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }
  void TearDown() override {
    SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    dbc()->session = nullptr;
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  msdrv_dbc* dbc() const { return static_cast<msdrv_dbc*>(dbc_); }
  msdrv_stmt* stmt() const { return static_cast<msdrv_stmt*>(stmt_); }
  std::string state(SQLSMALLINT type, SQLHANDLE h, SQLSMALLINT rec = 1) {
    SQLCHAR s[6] = {0};
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, rec, s, nullptr, nullptr, 0, &len))) return "";
    return reinterpret_cast<char*>(s);
  }

  kvntest::InstallDir dir_;
  SQLHANDLE env_ = nullptr, dbc_ = nullptr, stmt_ = nullptr;
};

TEST_F(Wide, NativeSqlCountsUnitsAndCutsWithinTheBuffer) {
  const std::u16string face = u"\U0001F600";  // two UTF-16 units
  struct Case {
    const char* what;
    std::u16string in;
    SQLINTEGER in_len;  // SQL_NTS or units
    SQLINTEGER buflen;  // units
    SQLRETURN rc;
    std::u16string out;   // what the buffer holds
    SQLINTEGER reported;  // the length written back
  };
  const Case cases[] = {
      {"terminated", u"select 名前 from t", SQL_NTS, 64, SQL_SUCCESS, u"select 名前 from t", 16},
      {"counted: the units given, not to the terminator", u"select 1xyz", 8, 64, SQL_SUCCESS, u"select 1", 8},
      {"outside the basic plane: two units each", u"a" + face + u"b", SQL_NTS, 64, SQL_SUCCESS, u"a" + face + u"b", 4},
      {"cut: buffer less one and a terminator", repeat(u"x", 40), SQL_NTS, 10, SQL_SUCCESS_WITH_INFO, repeat(u"x", 9),
       40},
      {"a cut never leaves half a pair", u"abc" + face, SQL_NTS, 5, SQL_SUCCESS_WITH_INFO, u"abc", 5},
      {"an empty text", u"", SQL_NTS, 4, SQL_SUCCESS, u"", 0},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(c.what);
    std::u16string in = c.in;
    in.push_back(u'Z');  // past a counted text: never read
    if (c.in_len == SQL_NTS) in.back() = 0;
    SQLWCHAR out[80];
    for (auto& u : out) u = 0x7777;
    SQLINTEGER len = -1;
    EXPECT_EQ(SQLNativeSqlW(dbc_, w(in), c.in_len, out, c.buflen, &len), c.rc);
    EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)), c.out);
    EXPECT_EQ(len, c.reported);
    EXPECT_EQ(out[c.buflen], 0x7777) << "nothing past the buffer";
    if (c.rc == SQL_SUCCESS_WITH_INFO) EXPECT_EQ(state(SQL_HANDLE_DBC, dbc_), "01004");
  }
}

TEST_F(Wide, ZeroLengthAndMissingBuffersAreNeverWritten) {
  std::u16string in = u"select 1";
  SQLWCHAR out[4] = {0x7777, 0x7777, 0x7777, 0x7777};
  SQLINTEGER len = -1;
  EXPECT_EQ(SQLNativeSqlW(dbc_, w(in), SQL_NTS, out, 0, &len), SQL_SUCCESS);
  EXPECT_EQ(len, 8);
  EXPECT_EQ(out[0], 0x7777);
  EXPECT_EQ(SQLNativeSqlW(dbc_, w(in), SQL_NTS, nullptr, 20, &len), SQL_SUCCESS);
  EXPECT_EQ(len, 8);
  // The cursor name: its length without a buffer, and the short buffer cut.
  std::u16string name = u"CURSOR_NAME_17_CH";
  ASSERT_EQ(name.size(), 17u);
  ASSERT_EQ(SQLSetCursorNameW(stmt_, w(name), SQL_NTS), SQL_SUCCESS);
  SQLSMALLINT n = 0;
  EXPECT_EQ(SQLGetCursorNameW(stmt_, nullptr, 0, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 17);
  SQLWCHAR five[6];
  for (auto& u : five) u = 0x7777;
  EXPECT_EQ(SQLGetCursorNameW(stmt_, five, 5, &n), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(five)), u"CURS");
  EXPECT_EQ(n, 17);
  EXPECT_EQ(five[5], 0x7777);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt_), "01004");
}

TEST_F(Wide, BadLengthsAreRefusedBeforeTheCore) {
  std::u16string in = u"select 1";
  SQLWCHAR out[8];
  SQLINTEGER len = 0;
  EXPECT_EQ(SQLNativeSqlW(dbc_, w(in), -5, out, 8, &len), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DBC, dbc_), "HY090");
  EXPECT_EQ(SQLNativeSqlW(dbc_, w(in), SQL_NTS, out, -1, &len), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_DBC, dbc_), "HY090");
  SQLSMALLINT n = 0;
  EXPECT_EQ(SQLDescribeColW(stmt_, 1, reinterpret_cast<SQLWCHAR*>(out), -1, &n, nullptr, nullptr, nullptr, nullptr),
            SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt_), "HY090");
  EXPECT_EQ(SQLGetCursorNameW(stmt_, reinterpret_cast<SQLWCHAR*>(out), -1, &n), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt_), "HY090");
  // A wide text that is not UTF-16 (a lone low surrogate in the middle converts to U+FFFD,
  // so a negative length is the input fault left).
  EXPECT_EQ(SQLPrepareW(stmt_, w(in), -7), SQL_ERROR);
  EXPECT_EQ(state(SQL_HANDLE_STMT, stmt_), "HY090");
  EXPECT_EQ(stmt()->exec.sql_text, nullptr) << "the core was not called";
}

TEST_F(Wide, SlotsAboveTheKeptSizeAreReleasedAfterEachCall) {
  // 3000 Japanese characters take 9000 UTF-8 bytes: the input slot and the output scratch
  // both grow past 4096 bytes during the call.
  std::u16string big = repeat(u"日", 3000);
  std::u16string out(3001, u'\0');
  SQLINTEGER len = 0;
  ASSERT_EQ(SQLNativeSqlW(dbc_, w(big), SQL_NTS, w(out), 3001, &len), SQL_SUCCESS);
  EXPECT_EQ(len, 3000);
  EXPECT_EQ(out.substr(0, 3000), big);
  for (const mshdl_slot& s : dbc()->slots) EXPECT_LE(s.size, MSHDL_KEEP_SIZE) << "released";
  // Short texts leave their slots for the next call.
  std::u16string small = u"select 1";
  ASSERT_EQ(SQLNativeSqlW(dbc_, w(small), SQL_NTS, w(out), 20, &len), SQL_SUCCESS);
  EXPECT_NE(dbc()->slots[0].buffer, nullptr) << "kept";
  EXPECT_EQ(dbc()->slots[1].size, MSHDL_KEEP_SIZE) << "an output scratch is never smaller";
  // A statement's input slot likewise.
  stmt()->exec.state =
      msdrv_exec_state::async_wait;  // an execution outstanding: the prepare is refused after the conversion
  EXPECT_EQ(SQLPrepareW(stmt_, w(big), SQL_NTS), SQL_ERROR);
  stmt()->exec.state = msdrv_exec_state::none;
  for (const mshdl_slot& s : stmt()->slots) EXPECT_LE(s.size, MSHDL_KEEP_SIZE);
}

TEST_F(Wide, ErrorWReadsTheRecordsOneAfterTheOther) {
  push_error(MSDRV_HDBC, dbc_, SQL_ERROR, MSDRV_E_HY000, 7, "first");
  push_error(MSDRV_HDBC, dbc_, SQL_ERROR, MSDRV_E_HY000, 8, "second");
  SQLWCHAR st[6], msg[256];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  // A statement handle of another kind given as the statement is passed over.
  ASSERT_EQ(SQLErrorW_deprecated(env_, dbc_, dbc_, st, &native, msg, 256, &len), SQL_SUCCESS);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(st)), u"HY000");
  EXPECT_NE(std::u16string(reinterpret_cast<char16_t*>(msg)).find(u"first"), std::u16string::npos);
  EXPECT_EQ(native, 7);
  // A short buffer: cut, with the whole length.
  SQLWCHAR small[4];
  ASSERT_EQ(SQLErrorW_deprecated(nullptr, dbc_, nullptr, st, &native, small, 4, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(small)).size(), 3u);
  EXPECT_GT(len, 6);
  EXPECT_EQ(SQLErrorW_deprecated(nullptr, dbc_, nullptr, st, &native, msg, 256, &len), SQL_NO_DATA);
  EXPECT_EQ(SQLErrorW_deprecated(nullptr, nullptr, nullptr, st, &native, msg, 256, &len), SQL_INVALID_HANDLE);
}

}  // namespace drv_core_wide_test
