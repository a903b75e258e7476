// Prepare and execute against the server peer through the driver's own entries: what goes
// on the wire (the peer's frame log), what the application gets back, and what SQLite holds
// afterwards in the catalog file.
#include <sqlite3.h>
#include <string.h>
#include <time.h>

#include <chrono>
#include <string>
#include <vector>

#include "drv_child.h"
#include "drv_peer_site.h"
#include "execute.h"
#include "kvn_sqlite.h"
#include "records.h"
#include "svreq.h"
#include "stmt_state.h"

using drvtest::PeerSite;
using drvtest::PeerSiteOptions;

namespace drv_core_exec_test {

// One parameter record of an execute request as the peer received it.
struct WireParam {
  // Each field holds one 16-bit value read from the record; params_of overwrites all four, with -1
  // where the body ended before that field.
  int flag = -1, iotype = -1, code = -1, number = -1;
  // The value bytes, kept empty for a record that carries no value, such as a NULL input or an
  // output parameter.
  std::string data;
  // Defaulted equality compares all five fields, so EXPECT_EQ can match a whole record against an
  // expected brace list.
  bool operator==(const WireParam&) const = default;
};
// googletest finds this overload, so a failed comparison prints a record as
// {flag,iotype,code,number,"data"} instead of raw bytes.
void PrintTo(const WireParam& p, std::ostream* os) {
  *os << "{" << p.flag << "," << p.iotype << "," << p.code << "," << p.number << ",\"" << p.data << "\"}";
}

// Turns each pair of hex digits into one byte: "0a1B" gives {0x0a, 0x1b}. A lone trailing digit is
// dropped because the loop needs two characters.
std::vector<uint8_t> unhex(const std::string& hex) {
  std::vector<uint8_t> b;
  for (size_t i = 0; i + 1 < hex.size(); i += 2)
    b.push_back(static_cast<uint8_t>(std::stoi(hex.substr(i, 2), nullptr, 16)));
  return b;
}

// The parameter records of an execute request body.
std::vector<WireParam> params_of(const std::string& hex) {
  // The body arrives from the peer's log as hex text; it is decoded once and then read front to
  // back through the cursor 'at', which all three readers share.
  const std::vector<uint8_t> b = unhex(hex);
  size_t at = 0;
  // Reads a big-endian 16-bit value. The cursor advances even past the end, where the result is -1
  // and later reads keep failing.
  auto u16 = [&] {
    at += 2;
    return at <= b.size() ? (b[at - 2] << 8 | b[at - 1]) : -1;
  };
  // Reads a big-endian 32-bit value, or 0 past the end. A truncated count therefore yields no
  // records.
  auto u32 = [&] {
    at += 4;
    return at <= b.size() ? static_cast<uint32_t>(b[at - 4] << 24 | b[at - 3] << 16 | b[at - 2] << 8 | b[at - 1]) : 0u;
  };
  // Reads bytes up to a NUL and steps over the NUL. At the body's end it stops without one,
  // leaving the cursor one past the end.
  auto str = [&] {
    std::string s;
    while (at < b.size() && b[at]) s += static_cast<char>(b[at++]);
    at++;
    return s;
  };
  // Skips the request header: a NUL-ended string, three 32-bit values and one 16-bit value come
  // before the record count.
  str();
  for (int i = 0; i < 3; i++) u32();
  u16();
  // Only the record count is kept from the header; the two 32-bit values after it are skipped.
  const uint32_t count = u32();
  u32();
  u32();
  std::vector<WireParam> out;
  // Stops at the announced count or at the body's end, whichever comes first, so a short body
  // gives a shorter vector that the size assertions catch.
  for (uint32_t i = 0; i < count && at < b.size(); i++) {
    WireParam p;
    p.flag = u16();
    p.iotype = u16();
    p.code = u16();
    p.number = u16();
    const uint32_t len = u32();
    // Codes 16 and 34 carry exactly len bytes, so embedded NULs survive; the binary parameter
    // "a\0b" comes out with length 3. Every other code is read as a NUL-ended string, and len goes
    // unused.
    if (p.code == 16 || p.code == 34) {
      p.data.assign(reinterpret_cast<const char*>(b.data() + at), len);
      at += len;
    } else {
      // For example, an integer 7 read here gives the record {0, 1, 6, 1, "7"}.
      p.data = str();
    }
    out.push_back(p);
  }
  return out;
}

// Rows of a query on a catalog file, columns joined by '|', NULL as "~".
std::vector<std::string> sqlite_rows(const std::string& file, const std::string& sql) {
  // Reads the catalog file through SQLite itself rather than through the driver, so the result
  // shows what the server really stored.
  return kvntest::sqlite_joined(kvntest::sqlite_read(file, sql), "~");
}

// A statement running long enough to be seen running (SQLite counts through a recursion).
std::string slow_query(int rows) {
  // slow_query(3) gives "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x <
  // 3) SELECT count(*) FROM c", which returns 3. Its running time grows with rows.
  return "WITH RECURSIVE c(x) AS (SELECT 1 UNION ALL SELECT x + 1 FROM c WHERE x < " + std::to_string(rows) +
         ") SELECT count(*) FROM c";
}

// Each test gets a fresh peer installation and one connected statement, stmt_. Helpers read
// diagnostics, peer frames and catalog rows so tests can check all three sides.
class Exec : public testing::Test {
 protected:
  // Starts a peer with default options; reopen swaps in one with fault options.
  void SetUp() override { open({}); }
  // The ASSERTs return early from open on failure, leaving later handles null, which TearDown
  // tolerates.
  void open(const PeerSiteOptions& options) {
    site_ = std::make_unique<PeerSite>(options);
    ASSERT_TRUE(site_->ready());
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    // The ODBC version must be set on the environment before a connection handle can be allocated
    // from it.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    ASSERT_EQ(SQLConnect(dbc_, (SQLCHAR*)"kvnpeer", SQL_NTS, (SQLCHAR*)"alice", SQL_NTS, (SQLCHAR*)"pw1", SQL_NTS),
              SQL_SUCCESS);
    // new_stmt records the handle, so TearDown frees it.
    stmt_ = new_stmt();
  }
  // reopen calls this before the framework does, so it must also run on already-released handles.
  void TearDown() override {
    // Statements go first, before their connection is disconnected and freed.
    for (SQLHANDLE s : stmts_) SQLFreeHandle(SQL_HANDLE_STMT, s);
    stmts_.clear();
    if (dbc_) {
      // Clears the driver's own open-transaction flag directly before SQLDisconnect, whatever
      // state the test left the connection in (the commit test leaves autocommit off).
      static_cast<msdrv_dbc*>(dbc_)->txn_open = 0;
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    // Nulling the handles and clearing stmts_ makes the framework's later TearDown after a reopen
    // free nothing twice.
    stmt_ = dbc_ = env_ = nullptr;
  }
  // Connects again, to a peer started with these options.
  void reopen(const PeerSiteOptions& options) {
    TearDown();
    site_.reset();  // its installation goes before the next one is made
    open(options);
  }
  // Every handle made here is freed in TearDown. A test that frees one itself must pop it from
  // stmts_ first, as the close-and-drop test does.
  SQLHANDLE new_stmt() {
    SQLHANDLE s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    stmts_.push_back(s);
    return s;
  }
  // Exposes the driver's internal statement record so tests can check state the ODBC API does not
  // report; with no argument it is stmt_.
  msdrv_stmt* st(SQLHANDLE s = nullptr) { return static_cast<msdrv_stmt*>(s ? s : stmt_); }
  SQLRETURN direct(const std::string& sql, SQLHANDLE s = nullptr) {
    return SQLExecDirect(s ? s : stmt_, (SQLCHAR*)sql.c_str(), SQL_NTS);
  }
  // Gathers diagnostic records 1 through 7 as "STATE text" lines, stopping at the first record
  // SQLGetDiagRec does not return.
  std::string diags(SQLHANDLE s = nullptr, SQLSMALLINT type = SQL_HANDLE_STMT) {
    std::string out;
    for (SQLSMALLINT i = 1; i < 8; i++) {
      SQLCHAR state[6] = {0}, text[600] = {0};
      SQLINTEGER native = 0;
      SQLSMALLINT len = 0;
      if (!SQL_SUCCEEDED(SQLGetDiagRec(type, s ? s : stmt_, i, state, &native, text, sizeof text, &len))) break;
      out += std::string(reinterpret_cast<char*>(state)) + " " + reinterpret_cast<char*>(text) + "\n";
    }
    return out;
  }
  // The first record's SQLSTATE. With no diagnostics d is empty, find gives npos, and the result
  // is "", which the row-count cases rely on.
  std::string state(SQLHANDLE s = nullptr, SQLSMALLINT type = SQL_HANDLE_STMT) {
    std::string d = diags(s, type);
    return d.substr(0, d.find(' '));
  }
  // Request bodies, as hex, of incoming frames of type 2 carrying the given request code, in the
  // order the peer logged them. The list grows across the test, so callers compare against a size
  // taken earlier.
  std::vector<std::string> bodies(int code) {
    std::vector<std::string> v;
    for (const auto& l : peertest::parse_log(site_->peer().log_text()))
      if (l.kind == 'F' && l.dir == "in" && l.type == 2 && l.code == code) v.push_back(l.hex);
    return v;
  }
  // Counts come from the site, so tests take a baseline first and compare differences.
  int seen(int code) { return site_->requests_seen(code); }
  std::vector<std::string> rows(const std::string& sql) { return sqlite_rows(site_->catalog_file("kvn"), sql); }
  // Closes stmt_'s cursor while keeping its prepared statement.
  void close() { ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS) << diags(); }

  std::unique_ptr<PeerSite> site_;
  SQLHANDLE env_ = nullptr, dbc_ = nullptr, stmt_ = nullptr;
  std::vector<SQLHANDLE> stmts_;
};

// Parameters bound by address are read at each SQLExecute, so changing id and name between
// executions sends new values without binding again.
TEST_F(Exec, PreparedOnceExecutedManyTimesSendsOnePrepare) {
  ASSERT_EQ(direct("CREATE TABLE parts (id INTEGER, name VARCHAR(20))"), SQL_SUCCESS) << diags();
  // Baseline taken after CREATE, so only the prepares below are counted.
  const int prepares = seen(SVREQ_PREPARE);
  SQLINTEGER id = 0;
  char name[21] = {0};
  SQLLEN name_ind = SQL_NTS;
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"INSERT INTO parts VALUES (?, ?)", SQL_NTS), SQL_SUCCESS) << diags();
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, name, sizeof name, &name_ind),
            SQL_SUCCESS);
  for (int i = 1; i <= 3; i++) {
    id = i;
    snprintf(name, sizeof name, "part%d", i);
    ASSERT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << diags();
    SQLLEN count = 0;
    EXPECT_EQ(SQLRowCount(stmt_, &count), SQL_SUCCESS);
    EXPECT_EQ(count, 1);
  }
  // The same text again is not sent; another text is.
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"INSERT INTO parts VALUES (?, ?)", SQL_NTS), SQL_SUCCESS);
  // Three executions and a repeated prepare of the same text cost one prepare request in all.
  EXPECT_EQ(seen(SVREQ_PREPARE), prepares + 1);
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"DELETE FROM parts WHERE id = ?", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(seen(SVREQ_PREPARE), prepares + 2);
  EXPECT_EQ(rows("SELECT id, name FROM parts ORDER BY id"),
            (std::vector<std::string>{"1|part1", "2|part2", "3|part3"}));
  // After the DELETE was prepared, the statement has one marker, so describing parameter 2 fails
  // with 07009.
  SQLSMALLINT n = -1;
  EXPECT_EQ(SQLNumParams(stmt_, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 1);
  SQLSMALLINT type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  EXPECT_EQ(SQLDescribeParam(stmt_, 1, &type, &size, &digits, &nullable), SQL_SUCCESS) << diags();
  EXPECT_EQ(type, SQL_INTEGER) << "described by the column it is compared with";
  EXPECT_EQ(SQLDescribeParam(stmt_, 2, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(state(), "07009");
}

// A refused statement leaves nothing prepared, and errors from the server reach the application
// with their state and text.
TEST_F(Exec, RefusedStatementsAndRefusedPreparesKeepNothingStale) {
  EXPECT_EQ(direct("SELEC 1"), SQL_ERROR);
  const std::string d = diags();
  EXPECT_EQ(d.substr(0, 5), "42000");
  EXPECT_NE(d.find("syntax error"), std::string::npos) << d;
  // The syntax error left no prepared statement behind, so execution is out of sequence.
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR) << "nothing prepared is left";
  EXPECT_EQ(state(), "HY010");
  // A prepare refused for the open cursor keeps the text the server still holds.
  ASSERT_EQ(direct("SELECT 1 AS a"), SQL_SUCCESS) << diags();
  const int prepares = seen(SVREQ_PREPARE);
  // Refused with 24000 because the cursor from "SELECT 1 AS a" is still open.
  EXPECT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"SELECT 2 AS b", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state(), "24000");
  close();
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"SELECT 2 AS b", SQL_NTS), SQL_SUCCESS) << diags();
  EXPECT_EQ(seen(SVREQ_PREPARE), prepares + 1) << "not skipped: the server held the first statement";
  char name[8] = {0};
  SQLSMALLINT len = 0;
  ASSERT_EQ(SQLDescribeCol(stmt_, 1, (SQLCHAR*)name, sizeof name, &len, nullptr, nullptr, nullptr, nullptr),
            SQL_SUCCESS);
  EXPECT_STREQ(name, "b");
  // Execution errors carry the server's number and text, and SQLExecDirect never hides them.
  ASSERT_EQ(direct("CREATE TABLE u (k INTEGER PRIMARY KEY)"), SQL_SUCCESS) << diags();
  ASSERT_EQ(direct("INSERT INTO u VALUES (1)"), SQL_SUCCESS) << diags();
  // Four parameter sets with no parameters bound still run as one insert; the duplicate key must
  // surface as the server's error rather than be folded into a summary.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)4, 0), SQL_SUCCESS);
  EXPECT_EQ(direct("INSERT INTO u VALUES (1)"), SQL_ERROR);
  EXPECT_EQ(state(), "23000") << "the server's integrity error";
  EXPECT_NE(diags().find("UNIQUE"), std::string::npos) << diags();
}

// Each case runs on the same table in order. The totals build up: all quantities gain 10, then b
// goes, leaving a|11 and c|13.
TEST_F(Exec, UpdateAndDeleteReportTheirRowCounts) {
  ASSERT_EQ(direct("CREATE TABLE stock (name TEXT, qty INTEGER)"), SQL_SUCCESS);
  ASSERT_EQ(direct("INSERT INTO stock VALUES ('a', 1), ('b', 2), ('c', 3)"), SQL_SUCCESS) << diags();
  struct Case {
    const char* sql;
    SQLRETURN rc;
    const char* state;
    SQLLEN count;
  } cases[] = {
      {"UPDATE stock SET qty = 0 WHERE name = 'none'", SQL_NO_DATA, "", 0},
      {"UPDATE stock SET qty = qty + 10", SQL_SUCCESS, "", 3},
      {"DELETE FROM stock WHERE name = 'b'", SQL_SUCCESS, "", 1},
  };
  for (const Case& c : cases) {
    EXPECT_EQ(direct(c.sql), c.rc) << c.sql << diags();
    EXPECT_EQ(state(), c.state) << c.sql;
    // Preset to -99 so a count left unwritten cannot pass.
    SQLLEN count = -99;
    EXPECT_EQ(SQLRowCount(stmt_, &count), SQL_SUCCESS);
    EXPECT_EQ(count, c.count) << c.sql;
  }
  EXPECT_EQ(rows("SELECT name, qty FROM stock ORDER BY name"), (std::vector<std::string>{"a|11", "c|13"}));
  ASSERT_EQ(direct("SELECT name FROM stock"), SQL_SUCCESS);
  SQLLEN count = 0;
  EXPECT_EQ(SQLRowCount(stmt_, &count), SQL_SUCCESS);
  EXPECT_EQ(count, -1) << "a query's count is not known";
  SQLSMALLINT cols = 0;
  EXPECT_EQ(SQLNumResultCols(stmt_, &cols), SQL_SUCCESS);
  EXPECT_EQ(cols, 1);
  // The query produced a single result, so there is no next one.
  EXPECT_EQ(SQLMoreResults(stmt_), SQL_NO_DATA);
}

// Reads the last execute request's body back from the peer's log and checks each parameter record
// field by field.
TEST_F(Exec, ParameterRecordsOnTheWire) {
  ASSERT_EQ(direct("CREATE TABLE t (i INTEGER, s VARCHAR(20), b BLOB)"), SQL_SUCCESS);
  SQLINTEGER i = 7;
  char s[8] = "ignored";
  // With SQL_NULL_DATA the text "ignored" must not be sent; the record carries flag 1, code 0 and
  // no data.
  SQLLEN s_ind = SQL_NULL_DATA;
  const char blob[3] = {'a', 0, 'b'};
  SQLLEN blob_len = 3;
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &i, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, s, sizeof s, &s_ind),
            SQL_SUCCESS);
  ASSERT_EQ(
      SQLBindParameter(stmt_, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_LONGVARBINARY, 3, 0, (void*)blob, 3, &blob_len),
      SQL_SUCCESS);
  // Binding before SQLExecDirect is enough; there is no separate prepare.
  ASSERT_EQ(direct("INSERT INTO t VALUES (?, ?, ?)"), SQL_SUCCESS) << diags();
  std::vector<std::string> b = bodies(SVREQ_EXECUTE);
  ASSERT_FALSE(b.empty());
  const std::vector<WireParam> got = params_of(b.back());
  ASSERT_EQ(got.size(), 3u);
  EXPECT_EQ(got[0], (WireParam{0, 1, 6, 1, "7"}));
  EXPECT_EQ(got[1], (WireParam{1, 1, 0, 2, ""})) << "NULL: no value, no code";
  EXPECT_EQ(got[2], (WireParam{0, 1, 16, 3, std::string("a\0b", 3)})) << "binary data keeps its NUL";
  // The catalog shows NULL as "~" and keeps all three blob bytes, including the middle 0.
  EXPECT_EQ(rows("SELECT i, s, length(b), hex(b) FROM t"), (std::vector<std::string>{"7|~|3|610062"}));
  // A character value is cut at its first NUL.
  char text[6] = {'x', 'y', 0, 'z', 0, 0};
  // The length covers "xy", the NUL and "z", but only "xy" reaches the server.
  SQLLEN text_len = 4;
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, text, sizeof text, &text_len),
            SQL_SUCCESS);
  ASSERT_EQ(direct("INSERT INTO t (s) VALUES (?)"), SQL_SUCCESS) << diags();
  EXPECT_EQ(params_of(bodies(SVREQ_EXECUTE).back()), (std::vector<WireParam>{{0, 1, 0, 1, "xy"}}))
      << "text travels as character";
  // An output parameter: a record without a value.
  SQLINTEGER a = 2, c = 3;
  SQLBIGINT total = 0;
  SQLLEN total_ind = 0;
  // Clears bindings from the previous inserts so the procedure call sees exactly three parameters.
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &a, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &c, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_OUTPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &total, 0, &total_ind),
            SQL_SUCCESS);
  ASSERT_EQ(direct("{call add_numbers(?, ?, ?)}"), SQL_SUCCESS) << diags();
  // The third record has iotype 4 and no value; the sum 2 + 3 comes back into total.
  EXPECT_EQ(params_of(bodies(SVREQ_EXECUTE).back())[2], (WireParam{0, 4, 0, 3, ""}));
  EXPECT_EQ(total, 5);
}

// One SQLExecute over three parameter sets sends one execute request per set. Status and processed
// count report each set.
TEST_F(Exec, ParameterArraysColumnAndRowWiseWithRowStatus) {
  ASSERT_EQ(direct("CREATE TABLE a (k INTEGER PRIMARY KEY, s VARCHAR(8))"), SQL_SUCCESS);
  // Column-wise: texts one buffer length apart, indicators one SQLLEN apart.
  SQLINTEGER keys[3] = {1, 2, 1};
  char texts[3][5] = {"one", "two", "dup"};
  // Set 2 has an explicit length of 3; sets 1 and 3 end at their NUL.
  SQLLEN inds[3] = {SQL_NTS, 3, SQL_NTS};
  // Preset to 9 so a status the driver never wrote would show.
  SQLUSMALLINT status[3] = {9, 9, 9};
  SQLULEN processed = 0;
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAMS_PROCESSED_PTR, &processed, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, keys, 0, nullptr), SQL_SUCCESS);
  // Buffer length 5 is the column-wise stride: set i's text starts at texts + 5 * i.
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, texts, 5, inds), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"INSERT INTO a VALUES (?, ?)", SQL_NTS), SQL_SUCCESS);
  const size_t before = bodies(SVREQ_EXECUTE).size();
  EXPECT_EQ(SQLExecute(stmt_), SQL_SUCCESS_WITH_INFO) << "row 3 repeats a key";
  const std::vector<std::string> b = bodies(SVREQ_EXECUTE);
  // One request per parameter set; b[before + 1] is set 2.
  ASSERT_EQ(b.size(), before + 3);
  EXPECT_EQ(params_of(b[before + 1]), (std::vector<WireParam>{{0, 1, 6, 1, "2"}, {0, 1, 0, 2, "two"}}));
  EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
  EXPECT_EQ(status[1], SQL_PARAM_SUCCESS);
  EXPECT_EQ(status[2], SQL_PARAM_ERROR);
  EXPECT_EQ(processed, 3u) << "the failed row is processed too";
  EXPECT_EQ(rows("SELECT k, s FROM a ORDER BY k"), (std::vector<std::string>{"1|one", "2|two"}));
  // Row-wise: rows exactly the bind type apart, however odd it is.
#pragma pack(push, 1)
  struct Row {
    SQLINTEGER k;
    char s[5];
    SQLLEN ind;
  };
#pragma pack(pop)
  // Packed, Row is 4 + 5 + 8 = 17 bytes, so the driver must step exactly 17 bytes per set rather
  // than a rounded stride.
  static_assert(sizeof(Row) % 8 != 0, "a stride that is no multiple of 8");
  Row r[3] = {{10, "ten", SQL_NTS}, {11, "elev", 4}, {12, "", SQL_NULL_DATA}};
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  // The status and processed pointers and the set size of 3 stay in force after SQL_RESET_PARAMS;
  // only the bindings are cleared.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &r[0].k, 0, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 8, 0, r[0].s, 5, &r[0].ind),
            SQL_SUCCESS);
  const size_t row_wise = bodies(SVREQ_EXECUTE).size();
  EXPECT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << diags();
  EXPECT_EQ(processed, 3u);
  const std::vector<std::string> rb = bodies(SVREQ_EXECUTE);
  ASSERT_EQ(rb.size(), row_wise + 3);
  EXPECT_EQ(params_of(rb[row_wise + 1]), (std::vector<WireParam>{{0, 1, 6, 1, "11"}, {0, 1, 0, 2, "elev"}}));
  // The third set's SQL_NULL_DATA gives flag 1 and an empty value.
  EXPECT_EQ(params_of(rb[row_wise + 2]), (std::vector<WireParam>{{0, 1, 6, 1, "12"}, {1, 1, 0, 2, ""}}));
  EXPECT_EQ(rows("SELECT k, s FROM a WHERE k >= 10 ORDER BY k"),
            (std::vector<std::string>{"10|ten", "11|elev", "12|~"}));
  // Every row failing is a failure; every row was processed.
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(processed, 3u);
  // Column-wise wide texts an odd buffer length apart: every other one at an odd address,
  // read bytewise all the same.
  alignas(8) unsigned char wide[3 * 7] = {};
  const char16_t* words[] = {u"ab", u"\u00e9t\u00e9", u"xyz"};
  // Copies only the code units, without a terminator, into 7-byte slots; the lengths in wlens say
  // where each value ends.
  for (int i = 0; i < 3; i++) memcpy(wide + 7 * i, words[i], std::char_traits<char16_t>::length(words[i]) * 2);
  SQLINTEGER wkeys[3] = {20, 21, 22};
  // Byte counts: "ab" is 2 units of 2 bytes, so 4; the other two have 3 units, so 6, which fits in
  // a 7-byte slot.
  SQLLEN wlens[3] = {4, 6, 6};
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  // The row-wise bind type set above is put back to column-wise, so wide + 7 * i is read with the
  // buffer length as stride.
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_PARAM_BIND_TYPE, (SQLPOINTER)SQL_PARAM_BIND_BY_COLUMN, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, wkeys, 0, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_WVARCHAR, 8, 0, wide, 7, wlens), SQL_SUCCESS);
  EXPECT_EQ(SQLExecute(stmt_), SQL_SUCCESS) << diags();
  EXPECT_EQ(rows("SELECT k, s FROM a WHERE k >= 20 ORDER BY k"),
            (std::vector<std::string>{"20|ab", "21|\u00e9t\u00e9", "22|xyz"}));
}

// Values are supplied after SQLExecute through SQLParamData and SQLPutData. The tests check how
// pieces join, what ends an execution, and how the server's copy is cancelled.
TEST_F(Exec, DataAtExecutionInPieces) {
  ASSERT_EQ(direct("CREATE TABLE notes (a TEXT, b TEXT)"), SQL_SUCCESS);
  // SQL_LEN_DATA_AT_EXEC(5) announces 5 bytes for the second parameter; the first gives no length.
  SQLLEN at_exec[2] = {SQL_DATA_AT_EXEC, SQL_LEN_DATA_AT_EXEC(5)};
  // With data at execution, the buffer pointer is only a token that SQLParamData hands back to say
  // which parameter it wants; it is never read.
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0, (void*)1, 0, &at_exec[0]),
            SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, 100, 0, (void*)2, 0, &at_exec[1]),
            SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"INSERT INTO notes VALUES (?, ?)", SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA) << diags();
  SQLPOINTER token = nullptr;
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR) << "other calls wait for the data";
  EXPECT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, (void*)1);
  EXPECT_EQ(SQLPutData(stmt_, (SQLPOINTER) "hel", SQL_NTS), SQL_SUCCESS) << diags();
  // Length 2 takes "lo" of "lo!", so the first value becomes "hello".
  EXPECT_EQ(SQLPutData(stmt_, (SQLPOINTER) "lo!", 2), SQL_SUCCESS) << diags();
  // A NULL piece after a value has already been sent is refused with HY020.
  EXPECT_EQ(SQLPutData(stmt_, nullptr, SQL_NULL_DATA), SQL_ERROR);
  EXPECT_EQ(state(), "HY020");
  // The failed piece ended the execution (the server gave it up: nothing stored); the
  // statement runs again at once.
  EXPECT_EQ(seen(SVREQ_CANCEL), 1);
  EXPECT_EQ(rows("SELECT count(*) FROM notes"), (std::vector<std::string>{"0"}));
  ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA) << diags();
  EXPECT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, (void*)1);
  EXPECT_EQ(SQLPutData(stmt_, (SQLPOINTER) "hel", SQL_NTS), SQL_SUCCESS) << diags();
  EXPECT_EQ(SQLPutData(stmt_, (SQLPOINTER) "lo!", 2), SQL_SUCCESS) << diags();
  // Token 2 asks for the second parameter once the first is complete.
  EXPECT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  EXPECT_EQ(token, (void*)2);
  EXPECT_EQ(SQLPutData(stmt_, (SQLPOINTER) "world", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLParamData(stmt_, &token), SQL_SUCCESS) << diags();
  EXPECT_EQ(seen(SVREQ_PUT_DATA), 7) << "two pieces given up, then three pieces and two end marks";
  EXPECT_EQ(rows("SELECT a, b FROM notes"), (std::vector<std::string>{"hello|world"}));
  // Naming a parameter and asking again without a piece is out of order; the execution ends.
  ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA);
  // The first call names parameter 1; calling again without a SQLPutData is out of order.
  EXPECT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  EXPECT_EQ(SQLParamData(stmt_, &token), SQL_ERROR);
  EXPECT_EQ(state(), "HY010");
  // A new execution starts over; the server gives up the one left waiting.
  ASSERT_EQ(SQLExecute(stmt_), SQL_NEED_DATA);
  // Each SQLParamData names the next parameter, and each piece is its whole value.
  for (const char* piece : {"again", "too"}) {
    ASSERT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
    ASSERT_EQ(SQLPutData(stmt_, (SQLPOINTER)piece, SQL_NTS), SQL_SUCCESS);
  }
  EXPECT_EQ(SQLParamData(stmt_, &token), SQL_SUCCESS) << diags();
  EXPECT_EQ(rows("SELECT a, b FROM notes ORDER BY a"), (std::vector<std::string>{"again|too", "hello|world"}));
  // The final reply of an execution the server refuses is an error; nothing after it is read.
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  ASSERT_EQ(direct("CREATE TABLE keys (k TEXT PRIMARY KEY)"), SQL_SUCCESS);
  ASSERT_EQ(direct("INSERT INTO keys VALUES ('taken')"), SQL_SUCCESS);
  // at_exec[0] still holds SQL_DATA_AT_EXEC, so the key is also supplied at execution.
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, (void*)3, 0, &at_exec[0]),
            SQL_SUCCESS);
  ASSERT_EQ(direct("INSERT INTO keys VALUES (?)"), SQL_NEED_DATA);
  EXPECT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
  EXPECT_EQ(SQLPutData(stmt_, (SQLPOINTER) "taken", SQL_NTS), SQL_SUCCESS);
  // The value "taken" is already a key, so the last SQLParamData, which sends the end mark,
  // returns the server's failure.
  EXPECT_EQ(SQLParamData(stmt_, &token), SQL_ERROR);
  EXPECT_EQ(state(), "23000") << "the server's integrity error";
  EXPECT_NE(diags().find("UNIQUE"), std::string::npos) << diags();
  // The driver's need-data flag is cleared, so the statement no longer waits for data.
  EXPECT_EQ(st()->dae.need_data, 0);
  EXPECT_EQ(direct("SELECT count(*) FROM keys"), SQL_SUCCESS) << "the statement is usable again" << diags();
  // A wide value ending on half a unit fails at SQLParamData before its end mark: the
  // execution the server holds is cancelled, nothing stored.
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_CLOSE), SQL_SUCCESS);
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_WCHAR, SQL_VARCHAR, 10, 0, (void*)4, 0, &at_exec[0]),
            SQL_SUCCESS);
  // The high half of a surrogate pair with nothing after it.
  const char16_t lone[] = u"k\xD83D";
  // Run twice: the second round shows that the statement recovers from the failure and fails the
  // same way again.
  for (int round = 0; round < 2; round++) {
    // Three bytes are the whole unit 'k' plus one byte of the next unit, so the value ends on half
    // a unit.
    const SQLLEN bytes = 3;
    const int cancels = seen(SVREQ_CANCEL);
    ASSERT_EQ(direct("INSERT INTO keys VALUES (?)"), SQL_NEED_DATA);
    EXPECT_EQ(SQLParamData(stmt_, &token), SQL_NEED_DATA);
    EXPECT_EQ(SQLPutData(stmt_, (SQLPOINTER)lone, bytes), SQL_SUCCESS) << diags();
    EXPECT_EQ(SQLParamData(stmt_, &token), SQL_ERROR);
    EXPECT_EQ(state(), "22018");
    EXPECT_EQ(seen(SVREQ_CANCEL), cancels + 1);
    EXPECT_EQ(st()->dae.need_data, 0);
  }
  // Neither round stored anything; only 'taken' is in the table.
  EXPECT_EQ(rows("SELECT count(*) FROM keys"), (std::vector<std::string>{"1"}));
}

// With asynchronous execution on, each repeated call with the same text polls the execution
// already running rather than starting another.
TEST_F(Exec, AsynchronousExecutionPollsOneExecuteUntilTheStatementEnds) {
  // The peer holds the execute until the test lets it run: seen running on any machine.
  reopen({.peer_args = {"--fault", "hold_execute"}});
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0), SQL_SUCCESS) << diags();
  const std::string sql = "SELECT 42";
  // Baseline taken after reopen, so the one execute of this test can be counted.
  const int executes = seen(SVREQ_EXECUTE);
  SQLRETURN rc = direct(sql);
  ASSERT_EQ(rc, SQL_STILL_EXECUTING) << diags();
  // Confirms that the peer received the execute and is holding it, so the polls below really
  // happen while it runs.
  ASSERT_TRUE(site_->log_has("switch hold_execute: request"));
  for (int polls = 0; polls < 3; polls++) {
    rc = direct(sql);
    ASSERT_EQ(rc, SQL_STILL_EXECUTING) << "still held" << diags();
  }
  // Writing this file lets the held execute run.
  site_->peer().dir().write("data/release", "");
  // Polled until it ends; the guard (polls of at least 1 ms each) only stops a hang.
  for (int polls = 0; rc == SQL_STILL_EXECUTING && polls < 60000; polls++) {
    struct timespec ts {
      0, 1'000'000
    };
    nanosleep(&ts, nullptr);
    rc = direct(sql);
  }
  EXPECT_EQ(rc, SQL_SUCCESS) << diags();
  // Polling is local to the driver; it never sends another execute.
  EXPECT_EQ(seen(SVREQ_EXECUTE), executes + 1) << "one execute, however many polls";
  SQLSMALLINT cols = 0;
  EXPECT_EQ(SQLNumResultCols(stmt_, &cols), SQL_SUCCESS);
  EXPECT_EQ(cols, 1);
  SQLINTEGER v = 0;
  ASSERT_EQ(SQLFetch(stmt_), SQL_SUCCESS) << diags();
  EXPECT_EQ(SQLGetData(stmt_, 1, SQL_C_SLONG, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(v, 42);
}

// SQLExecute must refuse at once when the statement's result was built by the driver, and must not
// send or wait for anything.
TEST_F(Exec, ExecuteOnALocalResultWaitsForNothing) {
  // As a catalog function leaves a statement: a result built by the driver, no server id.
  st()->exec.state = msdrv_exec_state::executed;
  st()->exec.server_id = MSDRV_SERVER_ID_NONE;
  const auto start = std::chrono::steady_clock::now();
  EXPECT_EQ(SQLExecute(stmt_), SQL_ERROR);
  EXPECT_EQ(state(), "HY010");
  // A wait for a reply would last the installation's 120 s frame time-out.
  EXPECT_LT(std::chrono::steady_clock::now() - start, std::chrono::seconds(60)) << "no reply was waited for";
  EXPECT_EQ(seen(SVREQ_EXECUTE), 0);
  // A statement the server ran at prepare sends nothing either and opens no cursor.
  ASSERT_EQ(direct("CREATE TABLE x (n INTEGER)"), SQL_SUCCESS);
  // CREATE ran at prepare, so its statement record carries this marker instead of a server id.
  EXPECT_EQ(st()->exec.server_id, MSDRV_SERVER_ID_RAN_AT_PREPARE);
  EXPECT_EQ(SQLExecute(stmt_), SQL_SUCCESS);
  EXPECT_EQ(seen(SVREQ_EXECUTE), 0);
  EXPECT_EQ(st()->cursor.state, 0);
}

// With a one-second time-out, counting 200 million rows takes long enough for the driver to give
// up.
TEST_F(Exec, QueryTimeOutIsHYT00) {
  ASSERT_EQ(SQLSetStmtAttr(stmt_, SQL_ATTR_QUERY_TIMEOUT, (SQLPOINTER)1, 0), SQL_SUCCESS) << diags();
  EXPECT_EQ(direct(slow_query(200000000)), SQL_ERROR);
  EXPECT_EQ(state(), "HYT00") << diags();
}

// Cursor names are unique per connection, must be short enough, cannot change while a cursor is
// open, and are cut to the caller's buffer.
TEST_F(Exec, CursorNames) {
  SQLHANDLE other = new_stmt();
  EXPECT_EQ(SQLSetCursorName(other, (SQLCHAR*)"C1X", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLSetCursorName(stmt_, (SQLCHAR*)"C1", SQL_NTS), SQL_SUCCESS) << "C1 and C1X are two names";
  // "C1X" already names the other statement.
  EXPECT_EQ(SQLSetCursorName(stmt_, (SQLCHAR*)"C1X", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state(), "3C000");
  // A 32-character name is refused as too long.
  EXPECT_EQ(SQLSetCursorName(stmt_, (SQLCHAR*)std::string(32, 'n').c_str(), SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state(), "34000");
  EXPECT_EQ(SQLSetCursorName(stmt_, (SQLCHAR*)"ORDERS_1", SQL_NTS), SQL_SUCCESS);
  char buf[5] = {0};
  SQLSMALLINT len = 0;
  // A 5-byte buffer holds four characters and the NUL, and truncation gives 01004.
  EXPECT_EQ(SQLGetCursorName(stmt_, (SQLCHAR*)buf, sizeof buf, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(buf, "ORDE");
  EXPECT_EQ(state(), "01004");
  ASSERT_EQ(direct("SELECT 1"), SQL_SUCCESS);
  // The SELECT left a cursor open, so the name is locked.
  EXPECT_EQ(SQLSetCursorName(stmt_, (SQLCHAR*)"C2", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state(), "24000");
  char name[40] = {0};
  EXPECT_EQ(SQLGetCursorName(stmt_, (SQLCHAR*)name, sizeof name, &len), SQL_SUCCESS);
  EXPECT_STREQ(name, "ORDERS_1") << "sent with the prepare and kept";
  EXPECT_EQ(SQLGetCursorName(other, (SQLCHAR*)name, sizeof name, &len), SQL_SUCCESS);
  EXPECT_STREQ(name, "C1X");
}

// Each output parameter is converted to the C type it was bound with, and NULL input passes
// through as NULL output.
TEST_F(Exec, ProcedureOutputsAreTypedByTheirParameters) {
  struct Case {
    const char* x;
    SQLLEN x_ind;
    SQLLEN want_ind;
    SQLBIGINT want;
  } cases[] = {{"40", SQL_NTS, 8, 42}, {"", SQL_NULL_DATA, SQL_NULL_DATA, 0}};
  for (const Case& c : cases) {
    SQLINTEGER b = 2;
    SQLBIGINT total = 0;
    SQLLEN total_ind = 0, x_ind = c.x_ind;
    ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_INTEGER, 0, 0, (void*)c.x, 0, &x_ind),
              SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt_, 2, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &b, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_OUTPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &total, 0, &total_ind),
              SQL_SUCCESS);
    ASSERT_EQ(direct("{call add_numbers(?, ?, ?)}"), SQL_SUCCESS) << diags();
    EXPECT_EQ(total_ind, c.want_ind) << c.x;
    EXPECT_EQ(total, c.want) << c.x;
  }
  // Two outputs of different types, one cut to its buffer.
  char upper[4] = {0};
  SQLINTEGER length = 0;
  SQLLEN upper_ind = 0, length_ind = 0;
  ASSERT_EQ(SQLFreeStmt(stmt_, SQL_RESET_PARAMS), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 200, 0, (void*)"hello", 0, nullptr),
            SQL_SUCCESS);
  ASSERT_EQ(
      SQLBindParameter(stmt_, 2, SQL_PARAM_OUTPUT, SQL_C_CHAR, SQL_VARCHAR, 200, 0, upper, sizeof upper, &upper_ind),
      SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(stmt_, 3, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &length, 0, &length_ind),
            SQL_SUCCESS);
  EXPECT_EQ(direct("{call describe_text(?, ?, ?)}"), SQL_SUCCESS_WITH_INFO) << diags();
  EXPECT_STREQ(upper, "HEL");
  // The indicator reports the full length 5, not the 3 characters stored.
  EXPECT_EQ(upper_ind, 5);
  EXPECT_EQ(length, 5);
  // For a fixed-size output the indicator is the size of SQLINTEGER, 4.
  EXPECT_EQ(length_ind, 4);
  SQLSMALLINT cols = -1;
  EXPECT_EQ(SQLNumResultCols(stmt_, &cols), SQL_SUCCESS);
  EXPECT_EQ(st()->cursor.state, 0) << "the values went to the parameters";
}

// Column metadata comes from a prepared statement before it runs, with truncation and refusals for
// bad column numbers and for statements with no result.
TEST_F(Exec, ColumnDescriptionAndItsRefusals) {
  ASSERT_EQ(direct("CREATE TABLE customer (customer_name VARCHAR(30) NOT NULL, note TEXT)"), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"SELECT customer_name, note FROM customer", SQL_NTS), SQL_SUCCESS);
  char name[64] = {0};
  SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  ASSERT_EQ(SQLDescribeCol(stmt_, 1, (SQLCHAR*)name, sizeof name, &len, &type, &size, &digits, &nullable), SQL_SUCCESS)
      << diags();
  EXPECT_STREQ(name, "customer_name");
  // Size 30 comes from VARCHAR(30), and NOT NULL gives SQL_NO_NULLS.
  EXPECT_EQ(size, 30u);
  EXPECT_EQ(nullable, SQL_NO_NULLS);
  ASSERT_EQ(SQLDescribeCol(stmt_, 2, (SQLCHAR*)name, 5, &len, &type, &size, &digits, &nullable), SQL_SUCCESS);
  EXPECT_STREQ(name, "note") << "four bytes and the NUL fit";
  EXPECT_EQ(type, SQL_LONGVARCHAR);
  ASSERT_EQ(SQLDescribeCol(stmt_, 1, (SQLCHAR*)name, 5, &len, &type, &size, &digits, &nullable), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(name, "cust");
  // The name "customer_name" is 13 characters; only four fit in the 5-byte buffer, but len reports
  // all 13.
  EXPECT_EQ(len, 13);
  // Column 0 and column 3 both lie outside the two result columns.
  for (SQLUSMALLINT col : {0, 3}) {
    EXPECT_EQ(SQLDescribeCol(stmt_, col, (SQLCHAR*)name, sizeof name, &len, &type, &size, &digits, &nullable),
              SQL_ERROR);
    EXPECT_EQ(state(), "07009") << col;
  }
  SQLLEN number = 0;
  EXPECT_EQ(SQLColAttribute(stmt_, 2, SQL_DESC_CONCISE_TYPE, nullptr, 0, nullptr, &number), SQL_SUCCESS);
  EXPECT_EQ(number, SQL_LONGVARCHAR) << "-1 in all bits";
  // A 4-byte buffer gives "cus" and the NUL.
  EXPECT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_NAME, name, 4, &len, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(name, "cus");
  EXPECT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_BASE_TABLE_NAME, name, sizeof name, &len, nullptr), SQL_SUCCESS)
      << diags();
  EXPECT_STREQ(name, "customer");
  EXPECT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_TYPE_NAME, name, sizeof name, &len, nullptr), SQL_SUCCESS) << diags();
  EXPECT_STREQ(name, "character varying");
  // A field identifier the driver does not accept gives HY091.
  EXPECT_EQ(SQLColAttribute(stmt_, 1, 19, name, sizeof name, &len, &number), SQL_ERROR);
  EXPECT_EQ(state(), "HY091");
  EXPECT_EQ(SQLColAttribute(stmt_, 1, SQL_DESC_COUNT, nullptr, 0, nullptr, &number), SQL_SUCCESS);
  EXPECT_EQ(number, 2);
  SQLWCHAR wide[8] = {0};
  // sizeof wide is 16 bytes, eight units: "custome" plus the NUL, so wide[6] is 'e'.
  EXPECT_EQ(SQLColAttributeW(stmt_, 1, SQL_DESC_NAME, wide, sizeof wide, &len, nullptr), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(wide[6], u'e') << "seven units and the NUL";
  EXPECT_EQ(wide[7], 0);
  // The INSERT has no result columns, so describing any column gives 07005.
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"INSERT INTO customer VALUES ('x', 'y')", SQL_NTS), SQL_SUCCESS);
  EXPECT_EQ(SQLDescribeCol(stmt_, 1, (SQLCHAR*)name, sizeof name, &len, &type, &size, &digits, &nullable), SQL_ERROR);
  EXPECT_EQ(state(), "07005");
  // SQLNativeSql: the text as it is, within the buffer.
  char out[10] = {0};
  SQLINTEGER outlen = 0;
  EXPECT_EQ(SQLNativeSql(dbc_, (SQLCHAR*)"SELECT 12345678901234", SQL_NTS, (SQLCHAR*)out, sizeof out, &outlen),
            SQL_SUCCESS_WITH_INFO);
  EXPECT_STREQ(out, "SELECT 12");
  EXPECT_EQ(state(dbc_, SQL_HANDLE_DBC), "01004");
}

// A reply naming more result columns than were described is refused, and the
// statement keeps the described count rather than the server's.
TEST_F(Exec, ExecuteReplyColumnCountBeyondTheDescriptionIsRefused) {
  ASSERT_EQ(direct("CREATE TABLE pair (a INTEGER, b INTEGER)"), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"SELECT a, b FROM pair", SQL_NTS), SQL_SUCCESS) << diags();
  // Each count is above the two columns described, including values with the top bit set. An empty
  // reader supplies no column data.
  for (uint32_t columns : {3u, 30000u, 0x80000000u, 0xffffffffu}) {
    wire_reader r;
    wire_reader_init(&r, "", 0);
    // Called directly with a made-up reply; the fifth argument is the reply's column count.
    EXPECT_EQ(exec_handle_result(st(), &r, 0, 0, columns, 0, 0), SQL_ERROR) << columns;
    EXPECT_EQ(state(), "HY000") << columns;
    SQLSMALLINT n = -1;
    ASSERT_EQ(SQLNumResultCols(stmt_, &n), SQL_SUCCESS);
    // The refused reply leaves the count from the description.
    EXPECT_EQ(n, 2) << columns;
  }
}

// A row count no statement can have (above INT32_MAX, 0xFFFFFFFF among them) is a malformed
// reply, not a count to add to a parameter set's total.
TEST_F(Exec, ExecuteReplyRowCountBeyondAnyStatementIsRefused) {
  ASSERT_EQ(direct("CREATE TABLE counted (a INTEGER)"), SQL_SUCCESS);
  ASSERT_EQ(SQLPrepare(stmt_, (SQLCHAR*)"INSERT INTO counted VALUES (1)", SQL_NTS), SQL_SUCCESS) << diags();
  // The fourth argument is the reply's row count; every value here is above INT32_MAX.
  for (uint32_t count : {0x80000000u, 0xfffffffeu, 0xffffffffu}) {
    wire_reader r;
    wire_reader_init(&r, "", 0);
    EXPECT_EQ(exec_handle_result(st(), &r, 0, count, 0, 0, 0), SQL_ERROR) << count;
    EXPECT_EQ(state(), "08S01") << count;
    SQLLEN n = -5;
    ASSERT_EQ(SQLRowCount(stmt_, &n), SQL_SUCCESS);
    // A refused count is not added, so the statement's count stays 0.
    EXPECT_EQ(n, 0) << count;
  }
  wire_reader r;
  wire_reader_init(&r, "", 0);
  // INT32_MAX itself is the largest count accepted.
  EXPECT_EQ(exec_handle_result(st(), &r, 0, 0x7fffffffu, 0, 0, 0), SQL_SUCCESS);
}

// Closing a cursor and freeing a handle each send a free request for the server statement. A
// commit first closes open cursors, then sends the transaction request.
TEST_F(Exec, CloseAndDropFreeTheServerStatementAndCommitClosesCursorsFirst) {
  ASSERT_EQ(direct("CREATE TABLE log (n INTEGER)"), SQL_SUCCESS);
  ASSERT_EQ(direct("SELECT n FROM log"), SQL_SUCCESS);
  const uint32_t id = static_cast<uint32_t>(st()->exec.server_id);
  ASSERT_TRUE(msdrv_has_server_stmt(st()->exec.server_id));
  close();
  SQLHANDLE s = new_stmt();
  ASSERT_EQ(direct("SELECT n FROM log", s), SQL_SUCCESS);
  const uint32_t id2 = static_cast<uint32_t>(st(s)->exec.server_id);
  // Removed from stmts_ because it is freed here and TearDown must not free it again.
  stmts_.pop_back();
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, s), SQL_SUCCESS);
  char want1[16], want2[16];
  // Expected bodies are the id as 8 hex digits followed by 0000 for a close and 0001 for a drop;
  // an id of 5 closed gives "000000050000".
  snprintf(want1, sizeof want1, "%08X0000", id);
  snprintf(want2, sizeof want2, "%08X0001", id2);
  EXPECT_EQ(bodies(SVREQ_FREE_STMT), (std::vector<std::string>{want1, want2}));
  // Manual commit: an insert rolled back, then one committed, the file read each time; the
  // open cursor is closed (request 10) before the transaction request.
  ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
  // With autocommit off, the insert is not in the file until a commit.
  ASSERT_EQ(direct("INSERT INTO log VALUES (1)"), SQL_SUCCESS) << diags();
  EXPECT_EQ(rows("SELECT count(*) FROM log"), (std::vector<std::string>{"0"}));
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(rows("SELECT count(*) FROM log"), (std::vector<std::string>{"0"}));
  ASSERT_EQ(direct("INSERT INTO log VALUES (2)"), SQL_SUCCESS) << diags();
  SQLHANDLE reader = new_stmt();
  ASSERT_EQ(direct("SELECT n FROM log", reader), SQL_SUCCESS);
  // Baseline taken while reader's cursor is open, so the commit's free request is counted.
  const size_t frees = bodies(SVREQ_FREE_STMT).size();
  ASSERT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(rows("SELECT n FROM log"), (std::vector<std::string>{"2"}));
  EXPECT_EQ(bodies(SVREQ_FREE_STMT).size(), frees + 1);
  // The commit closed reader's cursor in the driver as well as on the server.
  EXPECT_EQ(st(reader)->cursor.state, 0);
  std::vector<int> order;
  for (const auto& l : peertest::parse_log(site_->peer().log_text()))
    if (l.kind == 'F' && l.dir == "in" && l.type == 2 && (l.code == SVREQ_FREE_STMT || l.code == SVREQ_TRANSACT))
      order.push_back(l.code);
  // Only the relative order of the last two matters: the cursor's free request came before the
  // transaction request.
  ASSERT_GE(order.size(), 2u);
  EXPECT_EQ(order[order.size() - 2], SVREQ_FREE_STMT);
  EXPECT_EQ(order.back(), SVREQ_TRANSACT);
}

}  // namespace drv_core_exec_test
