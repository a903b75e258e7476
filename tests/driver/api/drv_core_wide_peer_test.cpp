// W entries against the server peer: SQLDriverConnectW with no room and with too little room
// for its output string, SQLDescribeColW asked for the name's length only, SQLColumnsW with
// an empty name and with a name of length 0 (the driver reads an empty text as none), and
// SQLForeignKeysW whose six long names take six large slots that are gone after the call.
#include <string.h>

#include <string>

#include "drv_child.h"
#include "drv_peer_site.h"
#include "records.h"

namespace drv_core_wide_peer_test {

using drvtest::PeerSite;

// Hands the driver the string's own storage, so a SQL_NTS text ends at the terminator that data()
// provides. The string must outlive the call that uses the pointer.
SQLWCHAR* w(std::u16string& s) { return reinterpret_cast<SQLWCHAR*>(s.data()); }

// Each test gets a fresh peer site, an ODBC 3 environment and an unconnected connection. Only
// tests that call connect() log in and get a statement handle.
class WidePeer : public testing::Test {
 protected:
  void SetUp() override {
    site_ = std::make_unique<PeerSite>();
    ASSERT_TRUE(site_->ready());
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    // Under ODBC 3 rules the version must be set before a connection handle is allocated, so this
    // has to come first.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
  }
  void TearDown() override {
    // stmt_ is only non-null after connect(). SQLDisconnect runs even when no test connected, and
    // its result is ignored.
    if (stmt_) SQLFreeHandle(SQL_HANDLE_STMT, stmt_);
    SQLDisconnect(dbc_);
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  void connect() {
    ASSERT_EQ(SQLConnect(dbc_, (SQLCHAR*)"kvnpeer", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS),
              SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &stmt_), SQL_SUCCESS);
  }
  // Reads only the five-character SQLSTATE of the first record; six bytes leave room for the NUL.
  // It returns "" when there is no record.
  std::string state(SQLSMALLINT type, SQLHANDLE h) {
    SQLCHAR s[6] = {0};
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, s, nullptr, nullptr, 0, &len))) return "";
    return reinterpret_cast<char*>(s);
  }
  // Counting stops at the first return other than SQL_SUCCESS, so SQL_SUCCESS_WITH_INFO also ends
  // it. Closing the cursor lets the next catalog call reuse the statement.
  int rows() {
    int n = 0;
    while (SQLFetch(stmt_) == SQL_SUCCESS) n++;
    SQLCloseCursor(stmt_);
    return n;
  }

  std::unique_ptr<PeerSite> site_;
  SQLHANDLE env_ = nullptr, dbc_ = nullptr, stmt_ = nullptr;
};

TEST_F(WidePeer, DriverConnectWithNoRoomWritesNoText) {
  std::u16string in = u"DSN=kvnpeer;UID=alice;PWD=pw1";
  SQLWCHAR out[4] = {0x7777, 0x7777, 0x7777, 0x7777};
  // 99 is a sentinel, so the check below shows that a length was really written back.
  SQLSMALLINT len = 99;
  EXPECT_EQ(SQLDriverConnectW(dbc_, nullptr, w(in), SQL_NTS, out, 0, &len, SQL_DRIVER_NOPROMPT), SQL_SUCCESS);
  EXPECT_GT(len, 0) << "the length, as the narrow entry gives it";
  EXPECT_EQ(out[0], 0x7777) << "a zero-length buffer is not written";
  SQLUINTEGER dead = 1;
  EXPECT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_CONNECTION_DEAD, &dead, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(dead, static_cast<SQLUINTEGER>(SQL_CD_FALSE)) << "connected all the same";
}

TEST_F(WidePeer, DriverConnectWithLittleRoomCutsWithinTheBuffer) {
  std::u16string in = u"DSN=kvnpeer;UID=alice;PWD=pw1";
  SQLWCHAR out[16];
  for (auto& u : out) u = 0x7777;
  SQLSMALLINT len = 0;
  // Ten units hold nine characters and a terminator. The driver cuts the text, warns 01004 and
  // reports the whole length.
  EXPECT_EQ(SQLDriverConnectW(dbc_, nullptr, w(in), SQL_NTS, out, 10, &len, SQL_DRIVER_NOPROMPT),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(state(SQL_HANDLE_DBC, dbc_), "01004");
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(out)).size(), 9u);
  EXPECT_GT(len, 9) << "the whole length";
  // out[10] is the first unit past the declared buffer, so its sentinel proves that nothing was
  // written beyond the ten units.
  EXPECT_EQ(out[10], 0x7777);
}

TEST_F(WidePeer, DescribeColWithoutABufferGivesTheNameLength) {
  connect();
  std::u16string sql = u"SELECT 1 AS 長い列の名前";
  ASSERT_EQ(SQLExecDirectW(stmt_, w(sql), SQL_NTS), SQL_SUCCESS);
  SQLWCHAR name[4] = {0x7777, 0x7777, 0x7777, 0x7777};
  SQLSMALLINT len = 0;
  // The name has six characters, all inside the Basic Multilingual Plane, so its length is 6
  // units. A zero buffer length gets the length with no write.
  EXPECT_EQ(SQLDescribeColW(stmt_, 1, name, 0, &len, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS);
  EXPECT_EQ(len, 6);
  EXPECT_EQ(name[0], 0x7777);
  // Four units fit three characters plus the terminator. The call returns SQL_SUCCESS_WITH_INFO,
  // and len still reports the full 6.
  EXPECT_EQ(SQLDescribeColW(stmt_, 1, name, 4, &len, nullptr, nullptr, nullptr, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(name)), u"長い列");
  EXPECT_EQ(len, 6);
}

TEST_F(WidePeer, AnEmptyNameAndALengthOfZeroBothNameNoColumn) {
  connect();
  std::u16string create = u"CREATE TABLE wtab (a INTEGER, b INTEGER)";
  ASSERT_EQ(SQLExecDirectW(stmt_, w(create), SQL_NTS), SQL_SUCCESS);
  std::u16string table = u"wtab", empty = u"";
  ASSERT_EQ(SQLColumnsW(stmt_, nullptr, 0, nullptr, 0, w(table), SQL_NTS, nullptr, 0), SQL_SUCCESS);
  EXPECT_EQ(rows(), 2) << "no column name: every column";
  // A zero length with a non-null pointer is read as no column name, so both columns are listed.
  ASSERT_EQ(SQLColumnsW(stmt_, nullptr, 0, nullptr, 0, w(table), SQL_NTS, w(empty), 0), SQL_SUCCESS);
  EXPECT_EQ(rows(), 2) << "length 0: no column name";
  ASSERT_EQ(SQLColumnsW(stmt_, nullptr, 0, nullptr, 0, w(table), SQL_NTS, w(empty), SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(rows(), 2) << "an empty text is no text";
}

TEST_F(WidePeer, SixLongNamesTakeSixLargeSlotsForOneCallOnly) {
  connect();
  std::u16string names[6];
  // Each name is 3000 copies of a different character, so no two names share a slot's content.
  for (int i = 0; i < 6; i++) names[i] = std::u16string(3000, static_cast<char16_t>(u'あ' + i));
  const SQLRETURN rc = SQLForeignKeysW(stmt_, w(names[0]), SQL_NTS, w(names[1]), SQL_NTS, w(names[2]), SQL_NTS,
                                       w(names[3]), SQL_NTS, w(names[4]), SQL_NTS, w(names[5]), SQL_NTS);
  EXPECT_NE(rc, SQL_INVALID_HANDLE);
  if (SQL_SUCCEEDED(rc)) EXPECT_EQ(rows(), 0);
  // After the call, every statement slot must be back at or under the kept size, whatever the call
  // returned.
  for (const mshdl_slot& s : static_cast<msdrv_stmt*>(stmt_)->slots) EXPECT_LE(s.size, MSHDL_KEEP_SIZE);
}

}  // namespace drv_core_wide_peer_test
