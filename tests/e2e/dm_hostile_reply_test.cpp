// Hostile replies through unixODBC: a proxy in front of the server peer rewrites one chosen
// reply (cut by a byte or in half, a record count changed, a long value ended early, a record
// whose lengths disagree, a need-data flag nobody asked for, an earlier reply replayed, rows
// or a statement id forged, a reply never sent after its acknowledgement) and the
// application's call must end in an error with its SQLSTATE or in the very result SQLite
// gives, never in a shorter success. Each case first runs untouched through the proxy, then
// with the reply mutated. A request whose reply timed out or was refused closes the
// session: nothing it changed is ever committed, and every later call fails at once.
#include <sqlite3.h>

#include <algorithm>
#include <atomic>
#include <chrono>
#include <cstring>
#include <functional>
#include <optional>
#include <string>
#include <thread>
#include <vector>

#include "dm_site.h"
#include "dm_sqlite.h"
#include "reply_proxy.hpp"

namespace dm_hostile_reply_test {

using dmtest::Build;
using dmtest::diags;
using dmtest::Site;
using proxytest::Bytes;
using proxytest::Mutation;

constexpr std::uint16_t kPrepare = 1;
constexpr std::uint16_t kExecute = 2;
constexpr std::uint16_t kBulk = 3;
constexpr std::uint16_t kPutData = 7;
constexpr std::uint16_t kFetchNext = 4;
constexpr std::uint16_t kFetchScroll = 5;
constexpr std::uint16_t kLongData = 6;
constexpr std::uint16_t kStatistics = 15;
constexpr std::uint16_t kPrimaryKeys = 16;
constexpr std::uint16_t kForeignKeys = 17;
constexpr std::uint16_t kSpecialColumns = 14;
constexpr std::uint16_t kSetPosition = 19;
constexpr std::uint16_t kTables = 21;
constexpr std::uint16_t kColumns = 22;
constexpr std::uint16_t kFreeStatement = 10;

// What a call sequence ended with: the last return code, the SQLSTATE of its first
// diagnostic, and the rows (or value) delivered before it.
struct Outcome {
  SQLRETURN rc = SQL_SUCCESS;
  std::string state;
  std::vector<std::string> rows;
};

std::string state_of(SQLSMALLINT type, SQLHANDLE h) {
  SQLCHAR state[6] = {0}, text[512];
  SQLINTEGER native = 0;
  SQLSMALLINT len = 0;
  if (!SQL_SUCCEEDED(SQLGetDiagRec(type, h, 1, state, &native, text, sizeof text, &len))) return "";
  return reinterpret_cast<char*>(state);
}

std::string long_text() {
  std::string s;
  for (int i = 0; i < 5400; i++) s += static_cast<char>('a' + i % 26);
  return s;
}

std::string long_bytes_hex() {
  std::string s;
  const char* digits = "0123456789ABCDEF";
  for (int i = 0; i < 5000; i++) {
    s += digits[(i * 7 + 3) % 256 >> 4];
    s += digits[(i * 7 + 3) % 16];
  }
  return s;
}

// Mutations named for the case tables.
Mutation count_to(std::function<std::uint32_t(std::uint32_t)> fn) {
  // The fetch-next reply: status header, u32 first row, u32 record count, records.
  return proxytest::u32_after_status(4, std::move(fn));
}
// The first record's first column: u16 state, u32 record pointer, then u32 TOTAL.
Mutation first_total_to(std::uint32_t total) {
  return proxytest::u32_after_status(8 + 6, [total](std::uint32_t) { return total; });
}
// A reply of the status header alone, or with one more byte: no value after it.
Mutation status_only(std::uint16_t sqlcode, bool with_nul) {
  return [sqlcode, with_nul](const Bytes&) {
    Bytes b(9, 0);
    proxytest::set_u16(b, 2, sqlcode);
    if (with_nul) b.push_back(0);
    return b;
  };
}
Mutation data_needed() {
  return [](const Bytes& body) {
    Bytes b = body;
    proxytest::set_u16(b, 6, 1);
    return b;
  };
}

// The reply's sqlcode set to NOT_FOUND (100), its records kept.
Mutation not_found_with_records() {
  return [](const Bytes& body) {
    Bytes b = body;
    proxytest::set_u16(b, 2, 100);
    return b;
  };
}
// A fetch reply kept to its status header and two numbers (first row and count, or current
// and last record), the count 0: no record, yet no NOT_FOUND.
Mutation no_records_ok() {
  return [](const Bytes& body) {
    const std::size_t head = proxytest::status_size(body);
    Bytes b(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(head + 8));
    proxytest::set_u32(b, head + 4, 0);
    return b;
  };
}
// A fetch reply kept to its status header and two numbers, the count 0 and the status's
// sqlcode 0: no record, and no end either (in place of the reply that said NOT_FOUND).
Mutation end_unsaid() {
  return [](const Bytes& body) {
    const std::size_t head = proxytest::status_size(body);
    if (body.size() < head + 8) return body;
    Bytes b(body.begin(), body.begin() + static_cast<std::ptrdiff_t>(head + 8));
    proxytest::set_u32(b, head + 4, 0);
    proxytest::set_u16(b, 2, 0);
    return b;
  };
}
// A rowset refresh of 3 rows answered with its last record once more, or without it.
Mutation refresh_records(int more) {
  return [more](const Bytes& body) {
    const std::size_t head = proxytest::status_size(body);
    const std::size_t record = (body.size() - head) / 3;
    Bytes b = body;
    if (more > 0)
      b.insert(b.end(), body.end() - static_cast<std::ptrdiff_t>(record), body.end());
    else
      b.resize(body.size() - record);
    return b;
  };
}

// One mutation of a reply (or a sequence, one reply after the other) and what it must give.
struct Case {
  std::string name;
  std::uint16_t code;               // the request whose replies are mutated
  std::vector<Mutation> mutations;  // one reply after the other
  const char* state;                // the error expected; nullptr: the untouched result
};

class HostileReply : public testing::TestWithParam<Build> {
 protected:
  void SetUp() override {
    // A server that does not tell its lock wait: the connection's time-out alone bounds each
    // wait, so that a server slower than it can be met.
    peertest::PeerOptions o;
    o.args = {"--fault", "untold_lock_wait"};
    site_ = std::make_unique<Site>(GetParam().path, "", o);
    ASSERT_TRUE(site_->ready());
    db_ = site_->peer().dir().file("data/kvn.sqlite");
    std::string rows = "INSERT INTO t VALUES ";
    for (int i = 1; i <= 10; i++)
      rows += (i > 1 ? ",(" : "(") + std::to_string(i) + ",'name" + std::to_string(i) + "')";
    ASSERT_EQ(run_sql("CREATE TABLE t (id INTEGER PRIMARY KEY, name VARCHAR(20));" + rows +
                      ";CREATE INDEX t_name ON t(name);"
                      "CREATE TABLE child (id INTEGER PRIMARY KEY, tid INTEGER REFERENCES t(id));"
                      "CREATE TABLE big (id INTEGER, txt TEXT, bin BLOB);"
                      "INSERT INTO big VALUES (1, '" +
                      long_text() + "', x'" + long_bytes_hex() + "'), (2, 'hello world', x'0102');"),
              "");
    proxy_ = std::make_unique<proxytest::ReplyProxy>(site_->peer().port());
    ASSERT_NE(proxy_->port(), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
  }
  void TearDown() override {
    disconnect();
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    proxy_.reset();
  }

  std::string run_sql(const std::string& sql) {
    sqlite3* db = nullptr;
    std::string err;
    if (sqlite3_open(db_.c_str(), &db) != SQLITE_OK) err = "open failed";
    char* msg = nullptr;
    if (err.empty() && sqlite3_exec(db, sql.c_str(), nullptr, nullptr, &msg) != SQLITE_OK) err = msg ? msg : "?";
    sqlite3_free(msg);
    sqlite3_close(db);
    return err;
  }

  bool connect() {
    disconnect();
    SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_);
    // The data source's server, reached through the proxy.
    const std::string in = "DSN=kvn_dsn;Port=" + std::to_string(proxy_->port()) + ";UID=alice;PWD=pw1" + extra_;
    SQLCHAR out[512];
    SQLSMALLINT outlen = 0;
    if (!SQL_SUCCEEDED(SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &outlen,
                                        SQL_DRIVER_NOPROMPT))) {
      ADD_FAILURE() << diags(SQL_HANDLE_DBC, dbc_);
      return false;
    }
    return SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st_) == SQL_SUCCESS;
  }
  void disconnect() {
    if (st_) SQLFreeHandle(SQL_HANDLE_STMT, st_);
    st_ = nullptr;
    if (dbc_) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    dbc_ = nullptr;
  }

  Outcome failed(SQLRETURN rc, Outcome o = {}) {
    o.rc = rc;
    o.state = state_of(SQL_HANDLE_STMT, st_);
    return o;
  }

  // Every row of a query, SQLFetch by SQLFetch, columns read with SQLGetData.
  Outcome fetch_rows(const std::string& sql) {
    Outcome o;
    SQLRETURN rc = SQLExecDirect(st_, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return failed(rc);
    SQLSMALLINT cols = 0;
    SQLNumResultCols(st_, &cols);
    while (SQL_SUCCEEDED(rc = SQLFetch(st_))) {
      std::string row;
      for (SQLUSMALLINT c = 1; c <= cols; c++) {
        char buf[64] = {0};
        SQLLEN ind = 0;
        SQLRETURN g = SQLGetData(st_, c, SQL_C_CHAR, buf, sizeof buf, &ind);
        if (!SQL_SUCCEEDED(g)) return failed(g, o);
        row += (c > 1 ? "|" : "") + std::string(ind == SQL_NULL_DATA ? "~" : buf);
      }
      o.rows.push_back(row);
    }
    return rc == SQL_NO_DATA ? o : failed(rc, o);
  }

  // Every rowset of `size` rows of a query: the first by `first`, the rest by SQL_FETCH_NEXT,
  // columns 1 and 2 bound.
  Outcome fetch_rowsets(const std::string& sql, SQLULEN cursor, SQLSMALLINT first, SQLULEN size) {
    Outcome o;
    SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(cursor), 0);
    SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(size), 0);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    std::vector<SQLINTEGER> ids(size);
    std::vector<char> names(size * 24);
    std::vector<SQLLEN> id_ind(size), name_ind(size);
    SQLBindCol(st_, 1, SQL_C_SLONG, ids.data(), 0, id_ind.data());
    SQLBindCol(st_, 2, SQL_C_CHAR, names.data(), 24, name_ind.data());
    SQLRETURN rc = SQLExecDirect(st_, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return failed(rc);
    for (SQLSMALLINT orientation = first; SQL_SUCCEEDED(rc = SQLFetchScroll(st_, orientation, 0));
         orientation = SQL_FETCH_NEXT) {
      for (SQLULEN i = 0; i < fetched; i++) o.rows.push_back(std::to_string(ids[i]) + "|" + &names[i * 24]);
    }
    if (rc != SQL_NO_DATA) o = failed(rc, o);
    SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    return o;
  }

  // The first rowset of 3 of a keyset-driven cursor, read again by a rowset refresh.
  Outcome refreshed_rowset(const std::string& sql) {
    Outcome o;
    SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
    SQLSetStmtAttr(st_, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0);
    SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    SQLINTEGER ids[3] = {};
    char names[3][24] = {};
    SQLLEN id_ind[3] = {}, name_ind[3] = {};
    SQLBindCol(st_, 1, SQL_C_SLONG, ids, 0, id_ind);
    SQLBindCol(st_, 2, SQL_C_CHAR, names, sizeof names[0], name_ind);
    SQLRETURN rc = SQLExecDirect(st_, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return failed(rc);
    if (!SQL_SUCCEEDED(rc = SQLFetchScroll(st_, SQL_FETCH_FIRST, 0))) return failed(rc);
    for (int i = 0; i < 3; i++) ids[i] = 0, names[i][0] = 0;
    if (!SQL_SUCCEEDED(rc = SQLSetPos(st_, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE))) return failed(rc);
    for (int i = 0; i < 3; i++)
      if (ids[i]) o.rows.push_back(std::to_string(ids[i]) + "|" + names[i]);
    return o;
  }

  // One value read with SQLGetData in pieces of `piece` bytes (a text's NUL included).
  Outcome long_value(const std::string& sql, SQLSMALLINT ctype, SQLLEN piece) {
    Outcome o;
    SQLRETURN rc = SQLExecDirect(st_, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return failed(rc);
    if (!SQL_SUCCEEDED(rc = SQLFetch(st_))) return failed(rc);
    std::string value;
    std::vector<char> buf(static_cast<size_t>(piece));
    SQLLEN ind = 0;
    while (SQL_SUCCEEDED(rc = SQLGetData(st_, 1, ctype, buf.data(), piece, &ind))) {
      const SQLLEN room = ctype == SQL_C_CHAR ? piece - 1 : piece;
      const SQLLEN n = ind == SQL_NO_TOTAL || ind > room ? room : ind;
      if (ctype == SQL_C_CHAR)
        value += buf.data();
      else
        value.append(buf.data(), static_cast<size_t>(n));
    }
    if (rc != SQL_NO_DATA) return failed(rc, o);
    if (ctype == SQL_C_BINARY) {
      std::string hex;
      const char* digits = "0123456789ABCDEF";
      for (unsigned char c : value) hex += {digits[c >> 4], digits[c & 15]};
      value = hex;
    }
    o.rows.push_back(value);
    return o;
  }

  // A long column bound, read by SQLFetch.
  Outcome long_bound(const std::string& sql) {
    Outcome o;
    std::vector<char> buf(8192);
    SQLLEN ind = 0;
    SQLBindCol(st_, 1, SQL_C_CHAR, buf.data(), static_cast<SQLLEN>(buf.size()), &ind);
    SQLRETURN rc = SQLExecDirect(st_, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return failed(rc);
    while (SQL_SUCCEEDED(rc = SQLFetch(st_))) o.rows.push_back(buf.data());
    return rc == SQL_NO_DATA ? o : failed(rc, o);
  }

  Outcome direct(const std::string& sql) {
    const SQLRETURN rc = SQLExecDirect(st_, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (rc != SQL_SUCCESS) return failed(rc);
    Outcome o;
    SQLCloseCursor(st_);
    return o;
  }

  // Rows of a catalog result, column `col` of each.
  Outcome catalog(const std::function<SQLRETURN(SQLHSTMT)>& call, SQLUSMALLINT col) {
    Outcome o;
    SQLRETURN rc = call(st_);
    if (!SQL_SUCCEEDED(rc)) return failed(rc);
    while (SQL_SUCCEEDED(rc = SQLFetch(st_))) {
      char buf[128] = {0};
      SQLLEN ind = 0;
      SQLGetData(st_, col, SQL_C_CHAR, buf, sizeof buf, &ind);
      o.rows.push_back(ind == SQL_NULL_DATA ? "~" : buf);
    }
    return rc == SQL_NO_DATA ? o : failed(rc, o);
  }

  // Runs the operation untouched (it must give `expected`), then once per case with the reply
  // mutated, each on a fresh connection.
  void run_cases(const std::string& what, const std::function<Outcome()>& op, const std::vector<std::string>& expected,
                 const std::vector<Case>& cases) {
    ASSERT_FALSE(expected.empty());
    ASSERT_TRUE(connect());
    const Outcome plain = op();
    ASSERT_EQ(plain.rc, SQL_SUCCESS) << what << diags(SQL_HANDLE_STMT, st_);
    ASSERT_EQ(plain.rows, expected) << what;
    for (const Case& k : cases) {
      SCOPED_TRACE(what + ": " + k.name);
      ASSERT_TRUE(connect());
      proxy_->arm(k.code, k.mutations);
      const Outcome got = op();
      EXPECT_TRUE(proxy_->fired()) << "the reply was not met";
      proxy_->disarm();
      if (k.state) {
        EXPECT_EQ(got.rc, SQL_ERROR) << got.rows.size() << " rows";
        EXPECT_EQ(got.state, k.state) << diags(SQL_HANDLE_STMT, st_);
      } else {
        EXPECT_EQ(got.rc, SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
        EXPECT_EQ(got.rows, expected);
      }
    }
    disconnect();
  }

  std::vector<std::string> sqlite(const std::string& sql) { return dmtest::sqlite_rows(db_, sql); }

  // Rowsets of 3 of a static cursor, one per (orientation, offset) step, columns 1 and 2
  // bound.
  Outcome scrolls(const std::string& sql, const std::vector<std::pair<SQLSMALLINT, SQLLEN>>& steps) {
    Outcome o;
    SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    SQLULEN fetched = 0;
    SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    SQLINTEGER ids[3] = {};
    char names[3][24] = {};
    SQLLEN id_ind[3] = {}, name_ind[3] = {};
    SQLBindCol(st_, 1, SQL_C_SLONG, ids, 0, id_ind);
    SQLBindCol(st_, 2, SQL_C_CHAR, names, sizeof names[0], name_ind);
    SQLRETURN rc = SQLExecDirect(st_, (SQLCHAR*)sql.c_str(), SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return failed(rc);
    for (const auto& [orientation, offset] : steps) {
      if (!SQL_SUCCEEDED(rc = SQLFetchScroll(st_, orientation, offset))) {
        o = failed(rc, o);
        break;
      }
      for (SQLULEN i = 0; i < fetched; i++) o.rows.push_back(std::to_string(ids[i]) + "|" + names[i]);
    }
    SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    return o;
  }

  // Manual commit, and one second for each reply.
  void manual_commit_short_waits() {
    ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_CONNECTION_TIMEOUT, (SQLPOINTER)1, 0), SQL_SUCCESS);
  }

  // Whether every session the peer accepted has ended (bounded wait).
  bool sessions_ended() {
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(20);
    do {
      int open = 0;
      for (const auto& l : peertest::parse_log(site_->peer().log_text())) {
        if (l.kind == 'N' && l.text.rfind("session accepted", 0) == 0) open++;
        if (l.kind == 'N' && l.text == "session ends") open--;
      }
      if (open == 0) return true;
      std::this_thread::sleep_for(std::chrono::milliseconds(20));
    } while (std::chrono::steady_clock::now() < until);
    return false;
  }

  // After a call failed with 08S01: the connection sends nothing more, COMMIT and another
  // statement fail at once with 08S01, the disconnect completes with 01002 and the handles
  // go. release() runs before waiting for the server's session to end.
  void expect_out_of_step(const std::function<void()>& release = [] {}) {
    const int sent = proxy_->requests();
    EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT), SQL_ERROR);
    EXPECT_EQ(state_of(SQL_HANDLE_DBC, dbc_), "08S01") << diags(SQL_HANDLE_DBC, dbc_);
    SQLHSTMT other = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &other), SQL_SUCCESS);
    EXPECT_EQ(SQLExecDirect(other, (SQLCHAR*)"SELECT id FROM t", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, other), "08S01");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
    EXPECT_EQ(proxy_->requests(), sent) << "a request went to the server after the failure";
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, st_), SQL_SUCCESS);
    st_ = nullptr;
    EXPECT_EQ(SQLDisconnect(dbc_), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(state_of(SQL_HANDLE_DBC, dbc_), "01002");
    EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DBC, dbc_), SQL_SUCCESS);
    dbc_ = nullptr;
    release();
    EXPECT_TRUE(sessions_ended()) << site_->peer().log_text();
  }

  // Rows 1-3 of t through a keyset-driven rowset of 3, renamed "changed" by one SQLSetPos
  // update (or, bulk, three rows 101-103 added by SQLBulkOperations).
  SQLRETURN change_rowset(bool bulk) {
    SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_KEYSET_DRIVEN), 0);
    SQLSetStmtAttr(st_, SQL_ATTR_CONCURRENCY, reinterpret_cast<SQLPOINTER>(SQL_CONCUR_LOCK), 0);
    SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(3), 0);
    SQLSetStmtAttr(st_, SQL_ATTR_ROW_STATUS_PTR, row_status_, 0);
    SQLBindCol(st_, 1, SQL_C_SLONG, ids_, 0, id_ind_);
    SQLBindCol(st_, 2, SQL_C_CHAR, names_, sizeof names_[0], name_ind_);
    SQLRETURN rc = SQLExecDirect(st_, (SQLCHAR*)"SELECT id, name FROM t ORDER BY id FOR UPDATE", SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return rc;
    if (!SQL_SUCCEEDED(rc = SQLFetchScroll(st_, SQL_FETCH_FIRST, 0))) return rc;
    for (int i = 0; i < 3; i++) {
      if (bulk) ids_[i] = 101 + i;
      std::strcpy(names_[i], "changed");
      name_ind_[i] = SQL_NTS;
    }
    return bulk ? SQLBulkOperations(st_, SQL_ADD) : SQLSetPos(st_, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE);
  }

  // A text of `size` bytes into big as row 3, sent by SQLPutData in pieces of 64 KiB: the
  // number of put-data requests it takes (the pieces and the end).
  static constexpr int kPieces = 4;
  SQLRETURN insert_at_execution() {
    SQLLEN at_exec = SQL_LEN_DATA_AT_EXEC(kPieces * 65536);
    SQLRETURN rc = SQLPrepare(st_, (SQLCHAR*)"INSERT INTO big VALUES (3, ?, NULL)", SQL_NTS);
    if (!SQL_SUCCEEDED(rc)) return rc;
    SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, kPieces * 65536, 0,
                     reinterpret_cast<SQLPOINTER>(1), 0, &at_exec);
    if ((rc = SQLExecute(st_)) != SQL_NEED_DATA) return rc;
    SQLPOINTER token = nullptr;
    if ((rc = SQLParamData(st_, &token)) != SQL_NEED_DATA) return rc;
    const std::string piece(65536, 'p');
    for (int i = 0; i < kPieces; i++)
      if (!SQL_SUCCEEDED(rc = SQLPutData(st_, (SQLPOINTER)piece.data(), static_cast<SQLLEN>(piece.size())))) return rc;
    return SQLParamData(st_, &token);
  }

  std::string extra_;  // more attributes of the connection string
  SQLINTEGER ids_[3] = {};
  char names_[3][24] = {};
  SQLLEN id_ind_[3] = {}, name_ind_[3] = {};
  SQLUSMALLINT row_status_[3] = {};

  std::unique_ptr<Site> site_;
  std::unique_ptr<proxytest::ReplyProxy> proxy_;
  std::string db_;
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  SQLHSTMT st_ = nullptr;
};

// The records of a fetch reply and the count it gives must agree.
std::vector<Case> record_cases(std::uint16_t code) {
  std::vector<Case> cases = {
      {"cut by one byte", code, {proxytest::cut_by(1)}, "08S01"},
      {"cut in half", code, {proxytest::cut_half()}, "08S01"},
      // The end of the result is NOT_FOUND exactly when no record comes.
      {"records with NOT_FOUND", code, {not_found_with_records()}, "08S01"},
      {"no record without NOT_FOUND", code, {no_records_ok()}, "08S01"},
  };
  if (code == kFetchNext) {
    cases.push_back({"count 0", code, {count_to([](std::uint32_t) { return 0u; })}, "08S01"});
    cases.push_back({"count - 1", code, {count_to([](std::uint32_t n) { return n - 1; })}, "08S01"});
    cases.push_back({"count + 1", code, {count_to([](std::uint32_t n) { return n + 1; })}, "08S01"});
    cases.push_back({"count 0xFFFFFFFF", code, {count_to([](std::uint32_t) { return 0xFFFFFFFFu; })}, "08S01"});
    // Only NOT_FOUND ends the result: the reply that ends it, stripped of it, is a broken one
    // and never the end of the rows read so far.
    cases.push_back({"the end without NOT_FOUND", code, {nullptr, end_unsaid()}, "08S01"});
  }
  return cases;
}

TEST_P(HostileReply, FetchRepliesThatDisagreeWithThemselvesAreErrors) {
  const std::string q = "SELECT id, name FROM t ORDER BY id";
  const std::vector<std::string> all = sqlite(q);
  ASSERT_EQ(all.size(), 10u);
  run_cases(
      "SQLFetch", [&] { return fetch_rows(q); }, all, record_cases(kFetchNext));
  // Rowsets of a forward-only cursor come from fetch-next batches.
  run_cases(
      "forward rowsets of 3", [&] { return fetch_rowsets(q, SQL_CURSOR_FORWARD_ONLY, SQL_FETCH_NEXT, 3); }, all,
      record_cases(kFetchNext));
  // A static cursor's rowsets are positioned by the server.
  run_cases(
      "static rowsets of 3 from FIRST", [&] { return fetch_rowsets(q, SQL_CURSOR_STATIC, SQL_FETCH_FIRST, 3); }, all,
      record_cases(kFetchScroll));
}

// A prepared lookup's execute and first fetch go out together, their replies read in turn.
// Replies out of order (the fetch's data reply before the execute's) are refused: 08S01 and
// the session closed. A fetch reply that gives rows for an execute that failed (the
// execute's reply forged into a failure, or a failed execute whose fetch reply is an earlier
// one replayed) is read and dropped: the call tells the execute's own error alone, no row of
// it is shown, and the next lookup of the statement gives SQLite's rows.
TEST_P(HostileReply, ALookupsExecuteAndFetchRepliesKeepTheirOrderAndMeaning) {
  const char* query = "SELECT id, CAST(abs(?) AS INTEGER) FROM t WHERE id = 1";
  SQLBIGINT value = 0;
  auto prepare = [&] {
    ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)query, SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    ASSERT_EQ(SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SBIGINT, SQL_BIGINT, 0, 0, &value, 0, nullptr),
              SQL_SUCCESS);
  };
  // abs() of the smallest integer fails in SQLite at the query's first row, so at execute.
  auto lookup = [&](SQLBIGINT v, SQLINTEGER* records = nullptr) {
    value = v;
    Outcome o;
    SQLRETURN rc = SQLExecute(st_);
    if (records) SQLGetDiagField(SQL_HANDLE_STMT, st_, 0, SQL_DIAG_NUMBER, records, 0, nullptr);
    if (!SQL_SUCCEEDED(rc)) return failed(rc);
    while (SQL_SUCCEEDED(rc = SQLFetch(st_))) {
      char a[32] = {0}, b[32] = {0};
      SQLLEN ia = 0, ib = 0;
      SQLGetData(st_, 1, SQL_C_CHAR, a, sizeof a, &ia);
      SQLGetData(st_, 2, SQL_C_CHAR, b, sizeof b, &ib);
      o.rows.push_back(std::string(a) + "|" + b);
    }
    o = rc == SQL_NO_DATA ? o : failed(rc, o);
    SQLCloseCursor(st_);
    return o;
  };
  const SQLBIGINT kSmallest = INT64_MIN;
  ASSERT_EQ(sqlite("SELECT id, abs(7) FROM t WHERE id = 1"), std::vector<std::string>{"1|7"});

  {
    SCOPED_TRACE("the fetch reply before the execute's");
    ASSERT_TRUE(connect());
    // A driver that waited for the execute's reply before sending the fetch would wait for
    // the held reply: a second ends that wait.
    ASSERT_EQ(SQLSetConnectAttr(dbc_, SQL_ATTR_CONNECTION_TIMEOUT, (SQLPOINTER)1, 0), SQL_SUCCESS);
    prepare();
    EXPECT_EQ(lookup(5).rows, std::vector<std::string>{"1|5"});
    proxy_->arm_swap(kExecute);
    const Outcome o = lookup(6);
    EXPECT_TRUE(proxy_->fired());
    proxy_->disarm();
    EXPECT_EQ(o.rc, SQL_ERROR);
    EXPECT_EQ(o.state, "08S01");
    EXPECT_TRUE(o.rows.empty());
    expect_out_of_step();
  }

  // The execute's reply failed with a status of the server's own (or forged so); what the
  // failed call tells, untouched.
  Bytes forged(9, 0);
  proxytest::set_u16(forged, 0, 1);
  proxytest::set_u16(forged, 4, 9999);
  auto [keep, replay] = proxytest::keep_then();
  struct Lie {
    const char* name;
    std::uint16_t code;
    std::vector<Mutation> mutations;
    SQLBIGINT failing;  // the value of the lookup that fails
  } lies[] = {
      {"an execute reply forged into a failure, its fetch reply giving rows",
       kExecute,
       {nullptr, [forged](const Bytes&) { return std::optional<Bytes>(forged); }},
       6},
      // The lookup of 5 asks twice (its row, then the end).
      {"a failed execute whose fetch reply is an earlier one replayed", kFetchNext, {keep, nullptr, replay}, kSmallest},
  };
  for (const Lie& k : lies) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(connect());
    prepare();
    proxy_->arm(k.code, k.mutations);
    EXPECT_EQ(lookup(5).rows, std::vector<std::string>{"1|5"});
    SQLINTEGER records = 0;
    const Outcome o = lookup(k.failing, &records);
    EXPECT_TRUE(proxy_->fired()) << "the reply was not met";
    proxy_->disarm();
    EXPECT_EQ(o.rc, SQL_ERROR);
    EXPECT_EQ(o.state, "HY000") << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(records, 1) << "the execute's error alone";
    EXPECT_TRUE(o.rows.empty());
    const Outcome next = lookup(7);
    EXPECT_EQ(next.rc, SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(next.rows, sqlite("SELECT id, abs(7) FROM t WHERE id = 1"));
  }
  disconnect();
}

// The close of a lookup's result read to its end goes with the next request, and its reply is
// read and judged before that request's. A close the server did not do (a failure of its own,
// one saying the transaction was rolled back) or a reply that does not read ends the session:
// the application was told the result closed and requests already went behind it, so the
// call that reads it tells 08S01 (its outcome unknown), naming the failure. An unknown
// statement has nothing left to close: the next lookup goes on.
TEST_P(HostileReply, ACloseSentWithTheNextRequestIsJudgedBeforeIt) {
  auto status = [](std::uint16_t flag, std::uint16_t number) {
    Bytes b(9, 0);
    proxytest::set_u16(b, 0, flag);
    proxytest::set_u16(b, 4, number);
    return [b](const Bytes&) { return std::optional<Bytes>(b); };
  };
  // The close's reply mutated; whether the call tells the server's refusal (its number), not
  // a reply that does not read.
  const std::vector<std::pair<Case, bool>> cases = {
      {{"a failure of the server's own", kFreeStatement, {status(1, 9999)}, "08S01"}, true},
      {{"the transaction said rolled back", kFreeStatement, {status(2, 9105)}, "08S01"}, true},
      {{"cut to one byte", kFreeStatement, {proxytest::cut_by(8)}, "08S01"}, false},
      {{"cut by one byte", kFreeStatement, {proxytest::cut_by(1)}, "08S01"}, false},
      {{"an unknown statement", kFreeStatement, {status(1, 9201)}, nullptr}, false},
  };
  SQLINTEGER id = 0;
  char name[32] = {0};
  SQLLEN ind = 0;
  // The lookup as the benchmark makes it: one SQLFetch of a one-row result, then the close.
  auto lookup = [&](SQLINTEGER key) {
    id = key;
    Outcome o;
    SQLRETURN rc = SQLExecute(st_);
    if (rc != SQL_SUCCESS) return failed(rc);
    if ((rc = SQLFetch(st_)) != SQL_SUCCESS) return failed(rc);
    o.rows.push_back(std::to_string(key) + "|" + name);
    o.rc = SQLCloseCursor(st_);
    return o;
  };
  for (const auto& [c, refused] : cases) {
    SCOPED_TRACE(c.name);
    ASSERT_TRUE(connect());
    ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)"SELECT name FROM t WHERE id = ?", SQL_NTS), SQL_SUCCESS);
    SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, 0, nullptr);
    SQLBindCol(st_, 1, SQL_C_CHAR, name, sizeof name, &ind);
    proxy_->arm(c.code, c.mutations);
    const Outcome first = lookup(2);
    EXPECT_EQ(first.rc, SQL_SUCCESS) << "the close is told done: " << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(first.rows, sqlite("SELECT 2, name FROM t WHERE id = 2"));
    const Outcome next = lookup(3);
    EXPECT_TRUE(proxy_->fired()) << "the close's reply was not met";
    proxy_->disarm();
    if (!c.state) {
      EXPECT_EQ(next.rc, SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
      EXPECT_EQ(next.rows, sqlite("SELECT 3, name FROM t WHERE id = 3"));
      disconnect();
      continue;
    }
    EXPECT_EQ(next.rc, SQL_ERROR);
    EXPECT_EQ(next.state, c.state) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_TRUE(next.rows.empty());
    if (refused)
      EXPECT_NE(diags(SQL_HANDLE_STMT, st_).find("did not close"), std::string::npos) << diags(SQL_HANDLE_STMT, st_);
    expect_out_of_step();
  }
}

// A rowset refresh's records must be whole too, and one per row asked for: one more would be
// written past the application's bound arrays, one fewer read as a smaller rowset.
TEST_P(HostileReply, CutRefreshRepliesAreErrors) {
  const std::string q = "SELECT id, name FROM t ORDER BY id";
  std::vector<std::string> first = sqlite(q);
  first.resize(3);
  run_cases("SQLSetPos refresh", [&] { return refreshed_rowset(q + " FOR UPDATE"); }, first,
            {{"cut by one byte", kSetPosition, {proxytest::cut_by(1)}, "08S01"},
             {"cut in half", kSetPosition, {proxytest::cut_half()}, "08S01"},
             {"a record more", kSetPosition, {refresh_records(1)}, "08S01"},
             {"a record fewer", kSetPosition, {refresh_records(-1)}, "08S01"}});
}

// A long value that ends before its TOTAL is an error, however the end is told; a reply cut
// but still well formed only moves the next request's start.
TEST_P(HostileReply, LongValuesEndOnlyAtTheirTotal) {
  const std::vector<Case> text_cases = {
      {"empty reply", kLongData, {status_only(0, false)}, "08S01"},
      {"empty text", kLongData, {status_only(0, true)}, "08S01"},
      {"not found", kLongData, {status_only(100, false)}, "08S01"},
      {"cut by one byte", kLongData, {proxytest::cut_by(1)}, "08S01"},
      // A short piece is no end: the next request asks for the rest, which is empty here.
      {"short piece, then empty", kLongData, {proxytest::text_prefix(100), status_only(0, true)}, "08S01"},
      {"short piece, then not found", kLongData, {proxytest::text_prefix(100), status_only(100, false)}, "08S01"},
      {"short piece", kLongData, {proxytest::text_prefix(100)}, nullptr},
  };
  const std::string text_q = "SELECT txt FROM big WHERE id = 1";
  run_cases(
      "text whole", [&] { return long_value(text_q, SQL_C_CHAR, 8192); }, sqlite(text_q), text_cases);
  run_cases(
      "text in pieces", [&] { return long_value(text_q, SQL_C_CHAR, 1000); }, sqlite(text_q), text_cases);
  run_cases("text bound", [&] { return long_bound(text_q); }, sqlite(text_q),
            {{"empty reply", kLongData, {status_only(0, false)}, "08S01"}});

  const std::string bin_q = "SELECT bin FROM big WHERE id = 1";
  run_cases("binary", [&] { return long_value(bin_q, SQL_C_BINARY, 8192); },
            sqlite("SELECT hex(bin) FROM big WHERE id = 1"),
            {{"empty reply", kLongData, {status_only(0, false)}, "08S01"},
             {"not found", kLongData, {status_only(100, false)}, "08S01"},
             {"cut in half, then empty", kLongData, {proxytest::cut_half(), status_only(0, false)}, "08S01"},
             {"cut in half", kLongData, {proxytest::cut_half()}, nullptr}});
}

// A long value is checked whole against the checksum its record carries: bytes changed on
// the way, or a reply of another row or of another part of the value, are refused replies,
// never the value.
TEST_P(HostileReply, LongValuesMatchTheChecksumOfTheirRecord) {
  // Row 3 holds a text of row 1's length, in capitals.
  std::string upper = long_text();
  for (char& ch : upper) ch = static_cast<char>(ch - 'a' + 'A');
  ASSERT_EQ(run_sql("INSERT INTO big VALUES (3, '" + upper + "', x'0102')"), "");
  const auto flip = [](std::size_t at) -> Mutation {
    return [at](const Bytes& body) {
      Bytes b = body;
      const std::size_t i = proxytest::status_size(b) + at;
      if (i < b.size()) b[i] ^= 1;
      return b;
    };
  };
  const std::string text_q = "SELECT txt FROM big WHERE id = 1";
  run_cases("text in pieces", [&] { return long_value(text_q, SQL_C_CHAR, 1000); }, sqlite(text_q),
            {{"a byte flipped", kLongData, {flip(100)}, "08S01"}});
  run_cases("text bound", [&] { return long_bound(text_q); }, sqlite(text_q),
            {{"a byte flipped", kLongData, {flip(4000)}, "08S01"}});
  const std::string bin_q = "SELECT bin FROM big WHERE id = 1";
  run_cases("binary", [&] { return long_value(bin_q, SQL_C_BINARY, 8192); },
            sqlite("SELECT hex(bin) FROM big WHERE id = 1"), {{"a byte flipped", kLongData, {flip(200)}, "08S01"}});
  // Row 1's reply given for row 3: the same length, another value.
  const std::string rows_q = "SELECT txt FROM big WHERE id IN (1, 3) ORDER BY id";
  auto [keep_row, replay_row] = proxytest::keep_then();
  run_cases("two rows bound", [&] { return long_bound(rows_q); }, sqlite(rows_q),
            {{"row 1's value for row 3", kLongData, {keep_row, replay_row}, "08S01"}});
}

// A long value held whole whose TOTAL is below its DATALEN has no length to believe.
TEST_P(HostileReply, LongRecordWithTotalBelowItsLengthIsAnError) {
  for (int id : {1, 2}) {
    const std::string q = "SELECT txt FROM big WHERE id = " + std::to_string(id);
    run_cases(
        "SQLGetData of row " + std::to_string(id), [&] { return long_value(q, SQL_C_CHAR, 8192); }, sqlite(q),
        {{"TOTAL 1", kFetchNext, {first_total_to(1)}, "HY000"}, {"TOTAL 0", kFetchNext, {first_total_to(0)}, "HY000"}});
    run_cases("bound column of row " + std::to_string(id), [&] { return long_bound(q); }, sqlite(q),
              {{"TOTAL 1", kFetchNext, {first_total_to(1)}, "HY000"}});
  }
}

// Data can be needed only for a parameter bound for data at execution.
TEST_P(HostileReply, NeedDataWithoutDataAtExecutionIsRefused) {
  const std::vector<Case> cases = {{"need-data flag", kExecute, {data_needed()}, "08S01"}};
  for (const char* sql : {"UPDATE t SET name = name WHERE id = 1", "SELECT id FROM t"}) {
    ASSERT_TRUE(connect());
    EXPECT_EQ(direct(sql).rc, SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(sql) + ": " + k.name);
      ASSERT_TRUE(connect());
      proxy_->arm(k.code, k.mutations);
      const Outcome got = direct(sql);
      EXPECT_TRUE(proxy_->fired());
      EXPECT_EQ(got.rc, SQL_ERROR);
      EXPECT_EQ(got.state, k.state) << diags(SQL_HANDLE_STMT, st_);
    }
  }
  disconnect();
}

// A catalog reply cut short never reads as fewer rows.
TEST_P(HostileReply, CutCatalogRepliesAreErrors) {
  struct Call {
    const char* name;
    std::uint16_t code;
    std::function<SQLRETURN(SQLHSTMT)> call;
    SQLUSMALLINT col;
    std::vector<std::string> expected;
  };
  auto text = [](const char* s) { return (SQLCHAR*)s; };
  const Call calls[] = {
      {"SQLTables", kTables,
       [&](SQLHSTMT s) { return SQLTables(s, nullptr, 0, nullptr, 0, nullptr, 0, text("TABLE"), SQL_NTS); }, 3,
       sqlite("SELECT name FROM sqlite_master WHERE type = 'table' ORDER BY name")},
      {"SQLColumns", kColumns,
       [&](SQLHSTMT s) { return SQLColumns(s, nullptr, 0, nullptr, 0, text("big"), SQL_NTS, nullptr, 0); }, 4,
       sqlite("SELECT name FROM pragma_table_info('big') ORDER BY cid")},
      {"SQLPrimaryKeys",
       kPrimaryKeys,
       [&](SQLHSTMT s) { return SQLPrimaryKeys(s, nullptr, 0, nullptr, 0, text("t"), SQL_NTS); },
       4,
       {"id"}},
      {"SQLForeignKeys",
       kForeignKeys,
       [&](SQLHSTMT s) {
         return SQLForeignKeys(s, nullptr, 0, nullptr, 0, text("t"), SQL_NTS, nullptr, 0, nullptr, 0, nullptr, 0);
       },
       8,
       {"tid"}},
      {"SQLStatistics",
       kStatistics,
       [&](SQLHSTMT s) {
         return SQLStatistics(s, nullptr, 0, nullptr, 0, text("t"), SQL_NTS, SQL_INDEX_ALL, SQL_QUICK);
       },
       6,
       {"t_name"}},
      {"SQLSpecialColumns",
       kSpecialColumns,
       [&](SQLHSTMT s) {
         return SQLSpecialColumns(s, SQL_BEST_ROWID, nullptr, 0, nullptr, 0, text("t"), SQL_NTS, SQL_SCOPE_SESSION,
                                  SQL_NULLABLE);
       },
       2,
       {"id"}},
  };
  for (const Call& c : calls)
    run_cases(c.name, [&] { return catalog(c.call, c.col); }, c.expected,
              {{"cut by one byte", c.code, {proxytest::cut_by(1)}, "08S01"},
               {"cut in half", c.code, {proxytest::cut_half()}, "08S01"}});
}

// ------------------------------------------------------------------ replies for other requests

// A fetch-next reply: status header, u32 first row, u32 count, records; a record opens with a
// u16 state and its row's number (u32).
constexpr std::size_t kFirstRow = 0, kFirstRecordRow = 8 + 2;

Mutation first_row_to(std::uint32_t row) {
  return proxytest::u32_after_status(kFirstRow, [row](std::uint32_t) { return row; });
}
// A batch of one row said to be the next row's: both numbers moved on by one.
Mutation batch_moved_on() {
  return [](const Bytes& body) {
    Bytes b = body;
    const std::size_t at = proxytest::status_size(b);
    proxytest::set_u32(b, at + kFirstRow, proxytest::get_u32(b, at + kFirstRow) + 1);
    proxytest::set_u32(b, at + kFirstRecordRow, proxytest::get_u32(b, at + kFirstRecordRow) + 1);
    return b;
  };
}
std::vector<Mutation> seq(std::initializer_list<Mutation> l) { return l; }
std::vector<Mutation> replay_second() {
  auto [keep, replay] = proxytest::keep_then();
  return {keep, replay};
}

// A batch or rowset must be the rows asked for: a reply replayed from an earlier request, or
// one forged to name other rows, ends the result with 08S01, never a duplicated or lost row.
TEST_P(HostileReply, FetchRepliesMustBeTheRowsAskedFor) {
  const std::string q = "SELECT id, name FROM t ORDER BY id";
  const std::vector<std::string> all = sqlite(q);
  ASSERT_EQ(all.size(), 10u);
  // One record a batch: every SQLFetch asks the server.
  extra_ = ";CACHE_SIZE=1";
  run_cases(
      "SQLFetch in batches of one", [&] { return fetch_rows(q); }, all,
      {{"the first batch again", kFetchNext, replay_second(), "08S01"},
       {"a batch moved on by a row", kFetchNext, seq({nullptr, batch_moved_on()}), "08S01"},
       {"a record of another row", kFetchNext,
        seq({nullptr, proxytest::u32_after_status(kFirstRecordRow, [](std::uint32_t n) { return n + 1; })}), "08S01"},
       {"a batch from row 0", kFetchNext, seq({first_row_to(0)}), "08S01"}});
  extra_.clear();
  run_cases("SQLFetch in one batch", [&] { return fetch_rows(q); }, all,
            {{"a batch from row 2", kFetchNext, {first_row_to(2)}, "08S01"}});

  // FIRST, NEXT, ABSOLUTE 5 of rowsets of 3.
  std::vector<std::string> scrolled(all.begin(), all.begin() + 6);
  scrolled.insert(scrolled.end(), all.begin() + 4, all.begin() + 7);
  auto [keep, replay] = proxytest::keep_then();
  run_cases("FIRST, NEXT, ABSOLUTE 5",
            [&] {
              return scrolls(q, {{SQL_FETCH_FIRST, 0}, {SQL_FETCH_NEXT, 0}, {SQL_FETCH_ABSOLUTE, 5}});
            },
            scrolled,
            {{"NEXT answered with the first rowset", kFetchScroll, replay_second(), "08S01"},
             {"ABSOLUTE 5 answered with the next rowset", kFetchScroll, seq({nullptr, keep, replay}), "08S01"},
             {"NEXT said to start at row 5", kFetchScroll, seq({nullptr, first_row_to(5)}), "08S01"},
             {"ABSOLUTE 5 said to start at row 1", kFetchScroll, seq({nullptr, nullptr, first_row_to(1)}), "08S01"}});

  // Rowsets that count from the end or from the current rowset: FIRST, NEXT, LAST, PRIOR,
  // RELATIVE -2, ABSOLUTE -4 (rows 1, 4, 8, 5, 3, 7), each answered once with another's reply.
  std::vector<std::string> moved;
  for (int first : {1, 4, 8, 5, 3, 7}) moved.insert(moved.end(), all.begin() + first - 1, all.begin() + first + 2);
  const auto replay_at = [](std::size_t from, std::size_t to) {
    auto [keep, replay] = proxytest::keep_then();
    std::vector<Mutation> m(to + 1);
    m[from] = keep;
    m[to] = replay;
    return m;
  };
  run_cases("FIRST, NEXT, LAST, PRIOR, RELATIVE -2, ABSOLUTE -4",
            [&] {
              return scrolls(q, {{SQL_FETCH_FIRST, 0},
                                 {SQL_FETCH_NEXT, 0},
                                 {SQL_FETCH_LAST, 0},
                                 {SQL_FETCH_PRIOR, 0},
                                 {SQL_FETCH_RELATIVE, -2},
                                 {SQL_FETCH_ABSOLUTE, -4}});
            },
            moved,
            {{"LAST answered with the first rowset", kFetchScroll, replay_at(0, 2), "08S01"},
             {"PRIOR answered with the next rowset", kFetchScroll, replay_at(1, 3), "08S01"},
             {"RELATIVE -2 answered with the first rowset", kFetchScroll, replay_at(0, 4), "08S01"},
             {"ABSOLUTE -4 answered with the last rowset", kFetchScroll, replay_at(2, 5), "08S01"}});
}

// A scroll reply: status header, u32 current record, u32 last record, records.
Mutation last_record_to(std::uint32_t last) {
  return proxytest::u32_after_status(4, [last](std::uint32_t) { return last; });
}

// A scroll reply's last record is checked against its own records and against what earlier
// replies told of the result: a forged end never hides rows that exist (NEXT, ABSOLUTE) nor
// places a rowset counted from the end (LAST, ABSOLUTE -1) wrongly; the result ends with 08S01.
TEST_P(HostileReply, ForgedLastRecordsAreRefused) {
  const std::string q = "SELECT id, name FROM t ORDER BY id";
  const std::vector<std::string> all = sqlite(q);
  ASSERT_EQ(all.size(), 10u);
  const auto rows = [&](std::initializer_list<int> firsts) {
    std::vector<std::string> out;
    for (int first : firsts) out.insert(out.end(), all.begin() + first - 1, all.begin() + std::min(first + 2, 10));
    return out;
  };
  run_cases(
      "FIRST, NEXT, NEXT, NEXT",
      [&] {
        return scrolls(q, {{SQL_FETCH_FIRST, 0}, {SQL_FETCH_NEXT, 0}, {SQL_FETCH_NEXT, 0}, {SQL_FETCH_NEXT, 0}});
      },
      rows({1, 4, 7, 10}),
      {{"the first rowset says the result ends with it", kFetchScroll, {last_record_to(3)}, "08S01"},
       {"the second rowset says the result ends a row after it", kFetchScroll, seq({nullptr, last_record_to(7)}),
        "08S01"},
       {"the second rowset says the result ends within it", kFetchScroll, seq({nullptr, last_record_to(5)}), "08S01"}});
  run_cases("FIRST, ABSOLUTE 7",
            [&] {
              return scrolls(q, {{SQL_FETCH_FIRST, 0}, {SQL_FETCH_ABSOLUTE, 7}});
            },
            rows({1, 7}),
            {{"the first rowset says the result ends at row 5", kFetchScroll, {last_record_to(5)}, "08S01"}});
  run_cases("FIRST, LAST",
            [&] {
              return scrolls(q, {{SQL_FETCH_FIRST, 0}, {SQL_FETCH_LAST, 0}});
            },
            rows({1, 8}),
            {{"the first rowset says the result ends at row 5", kFetchScroll, {last_record_to(5)}, "08S01"}});
  run_cases("FIRST, ABSOLUTE -1",
            [&] {
              return scrolls(q, {{SQL_FETCH_FIRST, 0}, {SQL_FETCH_ABSOLUTE, -1}});
            },
            {all[0], all[1], all[2], all[9]},
            {{"the first rowset says the result ends at row 5", kFetchScroll, {last_record_to(5)}, "08S01"}});
  // The end told (LAST: the total, then the last rowset), then a reply telling another one.
  run_cases("FIRST, LAST, FIRST, NEXT",
            [&] {
              return scrolls(q, {{SQL_FETCH_FIRST, 0}, {SQL_FETCH_LAST, 0}, {SQL_FETCH_FIRST, 0}, {SQL_FETCH_NEXT, 0}});
            },
            rows({1, 8, 1, 4}),
            {{"a later rowset says the result ends sooner", kFetchScroll,
              seq({nullptr, nullptr, nullptr, nullptr, last_record_to(9)}), "08S01"},
             {"a later rowset says the result ends later", kFetchScroll,
              seq({nullptr, nullptr, nullptr, nullptr, last_record_to(11)}), "08S01"}});
}

// A prepare reply naming the server statement another statement holds (a replay of that
// statement's reply, or its id forged into the right reply) is refused: two statements never
// share one server cursor.
TEST_P(HostileReply, APrepareReplyNamingAnotherStatementsCursorIsRefused) {
  auto [keep, with_first_id] = proxytest::keep_then([](const Bytes& kept, const Bytes& body) {
    Bytes b = body;
    std::copy(kept.begin(), kept.begin() + 4, b.begin());  // the reply opens with the u32 id
    return b;
  });
  const std::vector<std::pair<std::string, std::vector<Mutation>>> cases = {{"replayed", replay_second()},
                                                                            {"id forged", {keep, with_first_id}}};
  for (const auto& [name, mutations] : cases) {
    SCOPED_TRACE(name);
    ASSERT_TRUE(connect());
    SQLHSTMT second = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &second), SQL_SUCCESS);
    proxy_->arm(kPrepare, mutations);
    ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)"SELECT id FROM t", SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(SQLPrepare(second, (SQLCHAR*)"SELECT name FROM t", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, second), "08S01") << diags(SQL_HANDLE_STMT, second);
    EXPECT_TRUE(proxy_->fired());
    // The connection is out of step from then on.
    EXPECT_EQ(SQLExecute(st_), SQL_ERROR);
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, st_), "08S01");
    SQLFreeHandle(SQL_HANDLE_STMT, second);
    proxy_->disarm();
  }
  disconnect();
}

// A one-row change whose reply counts more rows is that row's conflict (01001); the counts
// never pass the rows sent.
TEST_P(HostileReply, OneRowChangesCountingMoreRowsAreConflicts) {
  for (const bool bulk : {false, true}) {
    for (const std::uint32_t count : {2u, 0x80000000u, 0xFFFFFFFFu}) {
      SCOPED_TRACE(std::string(bulk ? "SQLBulkOperations add" : "SQLSetPos update") + ", count " +
                   std::to_string(count));
      ASSERT_TRUE(connect());
      run_sql("DELETE FROM t WHERE id > 100; UPDATE t SET name = 'name' || id");
      const Mutation m = proxytest::u32_after_status(0, [count](std::uint32_t) { return count; });
      proxy_->arm(bulk ? kBulk : kSetPosition, {m, m, m});
      EXPECT_EQ(change_rowset(bulk), SQL_SUCCESS_WITH_INFO) << diags(SQL_HANDLE_STMT, st_);
      EXPECT_TRUE(proxy_->fired());
      proxy_->disarm();
      EXPECT_EQ(state_of(SQL_HANDLE_STMT, st_), "01001") << diags(SQL_HANDLE_STMT, st_);
      SQLLEN rows = 0;
      EXPECT_EQ(SQLRowCount(st_, &rows), SQL_SUCCESS);
      EXPECT_EQ(rows, 3);
      for (int i = 0; i < 3; i++) EXPECT_EQ(row_status_[i], bulk ? SQL_ROW_ADDED : SQL_ROW_UPDATED) << "row " << i;
    }
  }
  disconnect();
}

// An execute reply's cursor name is taken only under the rules SQLSetCursorName applies: a
// name another statement has (in any case) or that is no cursor name leaves the statement
// the name it had.
TEST_P(HostileReply, CursorNamesOfExecuteRepliesFollowTheCursorNameRules) {
  auto name_to = [](std::string name) -> Mutation {
    return [name](const Bytes& body) {
      // Status header, u16 lock, u16 module, u32 rows, u32 columns, the name and its NUL.
      const std::size_t at = proxytest::status_size(body) + 12;
      auto nul = std::find(body.begin() + static_cast<long>(at), body.end(), 0);
      Bytes b(body.begin(), body.begin() + static_cast<long>(at));
      b.insert(b.end(), name.begin(), name.end());
      b.insert(b.end(), nul, body.end());
      return b;
    };
  };
  const struct {
    const char* name;
    const char* given;
    bool taken;
  } cases[] = {
      {"another statement's", "C_ONE", false},
      {"another statement's in lower case", "c_one", false},
      {"not an identifier", "a b;--", false},
      {"the Driver Manager's prefix", "SQLCUR9", false},
      {"too long", "N234567890123456789012345678901234", false},
      {"a new valid name", "FRESH_NAME", true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(connect());
    SQLHSTMT named = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &named), SQL_SUCCESS);
    ASSERT_EQ(SQLSetCursorName(named, (SQLCHAR*)"C_ONE", SQL_NTS), SQL_SUCCESS);
    SQLCHAR before[64] = {}, after[64] = {};
    SQLSMALLINT len = 0;
    ASSERT_EQ(SQLGetCursorName(st_, before, sizeof before, &len), SQL_SUCCESS);
    proxy_->arm(kExecute, name_to(k.given));
    EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"SELECT id FROM t", SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_TRUE(proxy_->fired());
    proxy_->disarm();
    ASSERT_EQ(SQLGetCursorName(st_, after, sizeof after, &len), SQL_SUCCESS);
    EXPECT_STREQ(reinterpret_cast<char*>(after), k.taken ? k.given : reinterpret_cast<char*>(before));
    SQLFreeHandle(SQL_HANDLE_STMT, named);
  }
  disconnect();
}

// ------------------------------------------------------------------ a failure is never committed

// A request whose reply never comes (the server acknowledged it) or is refused: the call
// fails with 08S01, the session is closed, and nothing the transaction changed reaches the
// file, however the application goes on.
TEST_P(HostileReply, AFailedRequestIsNeverCommittedLater) {
  const std::string update = "UPDATE t SET name = 'changed' WHERE id = 1";
  auto direct_update = [&] { return SQLExecDirect(st_, (SQLCHAR*)update.c_str(), SQL_NTS); };
  auto async_update = [&] {
    SQLSetStmtAttr(st_, SQL_ATTR_ASYNC_ENABLE, reinterpret_cast<SQLPOINTER>(SQL_ASYNC_ENABLE_ON), 0);
    SQLRETURN rc;
    // Bounded: a driver that polls forever fails here instead of hanging the suite.
    const auto until = std::chrono::steady_clock::now() + std::chrono::seconds(30);
    while ((rc = direct_update()) == SQL_STILL_EXECUTING && std::chrono::steady_clock::now() < until)
      std::this_thread::sleep_for(std::chrono::milliseconds(5));
    return rc;
  };
  // A parameter array of 100 rows: its rows go ahead of their replies, and the 30th reply is
  // the one that fails; the rows before it were applied in the transaction the session loses.
  std::vector<SQLINTEGER> array_ids(100);
  auto array_insert = [&] {
    for (int i = 0; i < 100; i++) array_ids[i] = 1001 + i;
    SQLSetStmtAttr(st_, SQL_ATTR_PARAMSET_SIZE, reinterpret_cast<SQLPOINTER>(static_cast<SQLULEN>(100)), 0);
    SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, array_ids.data(), 0, nullptr);
    return SQLExecDirect(st_, (SQLCHAR*)"INSERT INTO t VALUES (?, 'arr')", SQL_NTS);
  };
  std::vector<Mutation> row30_silent(29, nullptr), row30_cut(29, nullptr);
  row30_silent.push_back(proxytest::silence());
  row30_cut.push_back(proxytest::cut_half());
  std::vector<Mutation> pieces_then_silence(kPieces, nullptr), pieces_then_status_only(kPieces, nullptr);
  pieces_then_silence.push_back(proxytest::silence());
  pieces_then_status_only.push_back(status_only(0, false));
  const struct {
    const char* name;
    std::uint16_t code;
    std::vector<Mutation> mutations;
    std::function<SQLRETURN()> op;
    std::string check;  // a query of the file that must read the same before and after
  } cases[] = {
      {"UPDATE, no reply", kExecute, {proxytest::silence()}, direct_update, "SELECT name FROM t WHERE id = 1"},
      {"UPDATE, reply cut", kExecute, {proxytest::cut_half()}, direct_update, "SELECT name FROM t WHERE id = 1"},
      {"UPDATE, row count forged",
       kExecute,
       {proxytest::u32_after_status(4, [](std::uint32_t) { return 0x80000001u; })},
       direct_update,
       "SELECT name FROM t WHERE id = 1"},
      {"asynchronous UPDATE, no reply",
       kExecute,
       {proxytest::silence()},
       async_update,
       "SELECT name FROM t WHERE id = 1"},
      {"SQLSetPos update, no reply for row 2", kSetPosition, seq({nullptr, proxytest::silence()}),
       [&] { return change_rowset(false); }, "SELECT name FROM t WHERE id <= 3 ORDER BY id"},
      {"SQLSetPos update, reply for row 2 cut", kSetPosition, seq({nullptr, proxytest::cut_by(1)}),
       [&] { return change_rowset(false); }, "SELECT name FROM t WHERE id <= 3 ORDER BY id"},
      {"SQLBulkOperations add, no reply for row 2", kBulk, seq({nullptr, proxytest::silence()}),
       [&] { return change_rowset(true); }, "SELECT count(*) FROM t"},
      {"SQLBulkOperations add, reply for row 2 cut", kBulk, seq({nullptr, proxytest::cut_by(1)}),
       [&] { return change_rowset(true); }, "SELECT count(*) FROM t"},
      {"parameter array, no reply for row 30", kExecute, row30_silent, array_insert, "SELECT count(*) FROM t"},
      {"parameter array, reply for row 30 cut", kExecute, row30_cut, array_insert, "SELECT count(*) FROM t"},
      {"data at execution, no reply to its end", kPutData, pieces_then_silence, [&] { return insert_at_execution(); },
       "SELECT count(*) FROM big"},
      {"data at execution, its end's reply cut", kPutData, pieces_then_status_only,
       [&] { return insert_at_execution(); }, "SELECT count(*) FROM big"},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    const std::vector<std::string> before = sqlite(k.check);
    ASSERT_TRUE(connect());
    manual_commit_short_waits();
    proxy_->arm(k.code, k.mutations);
    // An array whose first rows were answered has rows that ran: a failure among them is a
    // warning of the call, the rows' statuses tell which (tests/e2e/dm_batch_test.cpp).
    const bool array = std::string(k.name).rfind("parameter array", 0) == 0;
    EXPECT_EQ(k.op(), array ? SQL_SUCCESS_WITH_INFO : SQL_ERROR);
    EXPECT_TRUE(proxy_->fired());
    proxy_->disarm();
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, st_), "08S01") << diags(SQL_HANDLE_STMT, st_);
    expect_out_of_step();
    EXPECT_EQ(sqlite(k.check), before) << "the change was committed";
  }
}

// Every kind of request goes through the one exchange: a reply that never comes after its
// acknowledgement fails the call with 08S01 (a warning for the cancel, which still ends the
// statement on this side) and closes the session, whatever the request was.
TEST_P(HostileReply, ATimedOutReplyOfEveryRequestKindClosesTheSession) {
  constexpr std::uint16_t kFreeStmt = 10, kTransact = 11, kCancel = 12, kSetCatalog = 13;
  SQLLEN at_exec = SQL_DATA_AT_EXEC;
  auto select = [&](const char* sql) { return SQLExecDirect(st_, (SQLCHAR*)sql, SQL_NTS); };
  const struct {
    const char* name;
    std::uint16_t code;
    std::function<SQLRETURN()> op;  // runs up to the request whose reply is silenced
    SQLRETURN rc;
    bool on_connection;  // the diagnostic is the connection's, not the statement's
  } cases[] = {
      {"prepare", kPrepare, [&] { return SQLPrepare(st_, (SQLCHAR*)"SELECT id FROM t", SQL_NTS); }, SQL_ERROR, false},
      {"fetch next", kFetchNext,
       [&] {
         SQLRETURN rc = select("SELECT id FROM t");
         return SQL_SUCCEEDED(rc) ? SQLFetch(st_) : rc;
       },
       SQL_ERROR, false},
      {"fetch scroll", kFetchScroll,
       [&] {
         SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
         SQLRETURN rc = select("SELECT id FROM t");
         return SQL_SUCCEEDED(rc) ? SQLFetchScroll(st_, SQL_FETCH_FIRST, 0) : rc;
       },
       SQL_ERROR, false},
      {"long data", kLongData,
       [&] {
         SQLRETURN rc = select("SELECT txt FROM big WHERE id = 1");
         if (SQL_SUCCEEDED(rc)) rc = SQLFetch(st_);
         char buf[64];
         SQLLEN ind = 0;
         return SQL_SUCCEEDED(rc) ? SQLGetData(st_, 1, SQL_C_CHAR, buf, sizeof buf, &ind) : rc;
       },
       SQL_ERROR, false},
      {"free statement", kFreeStmt,
       [&] {
         SQLRETURN rc = select("SELECT id FROM t");
         return SQL_SUCCEEDED(rc) ? SQLFreeStmt(st_, SQL_CLOSE) : rc;
       },
       SQL_ERROR, false},
      {"catalog", kTables, [&] { return SQLTables(st_, nullptr, 0, nullptr, 0, (SQLCHAR*)"t", SQL_NTS, nullptr, 0); },
       SQL_ERROR, false},
      {"cancel", kCancel,
       [&] {
         SQLRETURN rc = SQLPrepare(st_, (SQLCHAR*)"INSERT INTO t VALUES (50, ?)", SQL_NTS);
         if (SQL_SUCCEEDED(rc))
           rc = SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0,
                                 reinterpret_cast<SQLPOINTER>(1), 0, &at_exec);
         if (SQL_SUCCEEDED(rc)) rc = SQLExecute(st_);
         return rc == SQL_NEED_DATA ? SQLCancel(st_) : SQL_INVALID_HANDLE;
       },
       SQL_SUCCESS_WITH_INFO, false},
      {"commit", kTransact,
       [&] {
         SQLRETURN rc = select("UPDATE t SET name = 'changed' WHERE id = 1");
         return SQL_SUCCEEDED(rc) ? SQLEndTran(SQL_HANDLE_DBC, dbc_, SQL_COMMIT) : rc;
       },
       SQL_ERROR, true},
      {"set catalog", kSetCatalog,
       [&] { return SQLSetConnectAttr(dbc_, SQL_ATTR_CURRENT_CATALOG, (SQLPOINTER) "kvn", SQL_NTS); }, SQL_ERROR, true},
  };
  for (const auto& k : cases) {
    SCOPED_TRACE(k.name);
    ASSERT_TRUE(connect());
    manual_commit_short_waits();
    proxy_->arm(k.code, {proxytest::silence()});
    EXPECT_EQ(k.op(), k.rc);
    EXPECT_TRUE(proxy_->fired()) << "the request was not sent";
    proxy_->disarm();
    if (k.on_connection) EXPECT_EQ(state_of(SQL_HANDLE_DBC, dbc_), "08S01") << diags(SQL_HANDLE_DBC, dbc_);
    // The network client's reason is on the 08S01 record itself.
    if (k.code == kSetCatalog)
      EXPECT_NE(diags(SQL_HANDLE_DBC, dbc_).find("time-out waiting for a frame"), std::string::npos)
          << diags(SQL_HANDLE_DBC, dbc_);
    if (!k.on_connection) EXPECT_EQ(state_of(SQL_HANDLE_STMT, st_), "08S01") << diags(SQL_HANDLE_STMT, st_);
    expect_out_of_step();
  }
}

// A slow server: another connection holds SQLite's write lock longer than the connection
// waits for a reply. The UPDATE times out (08S01); the server still makes the change once the
// lock is free, and must roll it back, since the session is gone: the COMMIT the application
// tries next fails at once and the row stays as it was in the file.
TEST_P(HostileReply, AChangeThatTimedOutOnASlowServerIsRolledBack) {
  ASSERT_TRUE(connect());
  manual_commit_short_waits();
  const std::vector<std::string> before = sqlite("SELECT name FROM t WHERE id = 2");
  sqlite3* holder = nullptr;
  ASSERT_EQ(sqlite3_open(db_.c_str(), &holder), SQLITE_OK);
  ASSERT_EQ(sqlite3_exec(holder, "BEGIN IMMEDIATE", nullptr, nullptr, nullptr), SQLITE_OK);
  EXPECT_EQ(SQLExecDirect(st_, (SQLCHAR*)"UPDATE t SET name = 'slow' WHERE id = 2", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state_of(SQL_HANDLE_STMT, st_), "08S01") << diags(SQL_HANDLE_STMT, st_);
  expect_out_of_step([&] {
    // The lock goes while the server still waits for it (its wait is 5 s).
    sqlite3_exec(holder, "ROLLBACK", nullptr, nullptr, nullptr);
    sqlite3_close(holder);
  });
  EXPECT_EQ(sqlite("SELECT name FROM t WHERE id = 2"), before) << "the change was committed";
  EXPECT_NE(site_->peer().log_text().find("rolled back what the session left open"), std::string::npos)
      << "the server made the change and rolled it back";
}

// A server that answers every window of a scrollable cursor with deleted records only (the
// rows exist; the replies say each was deleted) never holds a fetch: it ends in an error,
// by the bound on one fetch's requests and bytes, by the statement's time-out when the replies
// come slowly, or by SQLCancel from another thread; never in SQL_SUCCESS or without end.
TEST_P(HostileReply, DeletedRecordsWithoutEndEndTheFetchInAnError) {
  // Wide records (a declared width of 4000) over many rows: the bounds come before the end.
  ASSERT_EQ(run_sql("CREATE TABLE h (id INTEGER, pad VARCHAR(4000));"
                    "WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 20000) "
                    "INSERT INTO h SELECT i, 'p' FROM c;"),
            "");
  ASSERT_TRUE(connect());
  // The record size, from an untouched reply of a rowset of 3.
  std::atomic<std::size_t> record{0};
  const std::string q = "SELECT id, pad FROM h ORDER BY id";
  proxy_->arm(kFetchScroll, [&](const Bytes& body) -> std::optional<Bytes> {
    record = (body.size() - proxytest::status_size(body) - 8) / 3;
    return body;
  });
  ASSERT_EQ(scrolls(q, {{SQL_FETCH_FIRST, 0}}).rc, SQL_SUCCESS);
  ASSERT_GT(record.load(), 0u);
  disconnect();
  // Every record of a reply marked deleted (state 3, the first u16 of the record), each
  // reply held back by delay first.
  std::atomic<int> replies{0};
  std::function<void()> before_reply;
  auto all_deleted = [&](const Bytes& body) -> std::optional<Bytes> {
    ++replies;
    if (before_reply) before_reply();
    Bytes b = body;
    const std::size_t head = proxytest::status_size(b) + 8;
    for (std::size_t at = head; record > 0 && at + record.load() <= b.size(); at += record.load())
      proxytest::set_u16(b, at, 3);
    return b;
  };
  auto fetch = [&](SQLULEN timeout) {
    EXPECT_TRUE(connect());
    SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, reinterpret_cast<SQLPOINTER>(SQL_CURSOR_STATIC), 0);
    SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, reinterpret_cast<SQLPOINTER>(5), 0);
    SQLSetStmtAttr(st_, SQL_ATTR_QUERY_TIMEOUT, reinterpret_cast<SQLPOINTER>(timeout), 0);
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(st_, (SQLCHAR*)q.c_str(), SQL_NTS))) << diags(SQL_HANDLE_STMT, st_);
    replies = 0;
    proxy_->arm(kFetchScroll, std::vector<Mutation>(1000, all_deleted));
    const auto start = std::chrono::steady_clock::now();
    Outcome o = failed(SQLFetchScroll(st_, SQL_FETCH_FIRST, 0));
    o.rows.push_back(std::to_string(
        std::chrono::duration_cast<std::chrono::seconds>(std::chrono::steady_clock::now() - start).count()));
    proxy_->disarm();
    return o;
  };

  // At full speed: the bound on one fetch's requests and bytes.
  Outcome o = fetch(0);
  EXPECT_EQ(o.rc, SQL_ERROR);
  EXPECT_EQ(o.state, "HY000");
  EXPECT_LE(replies.load(), 40) << "requests of one fetch are bounded";
  disconnect();

  // Slow replies (a quarter second each, so that 40 of them take 10 s): the time-out of 1 s.
  before_reply = [] { std::this_thread::sleep_for(std::chrono::milliseconds(250)); };
  o = fetch(1);
  EXPECT_EQ(o.rc, SQL_ERROR);
  EXPECT_EQ(o.state, "HYT00");
  EXPECT_LE(std::stoi(o.rows.back()), 30) << "a generous bound on the time-out of 1 s";
  EXPECT_LT(replies.load(), 20);
  disconnect();

  // No time-out: SQLCancel from another thread, called while the second reply is held.
  std::atomic<bool> asked{false};
  std::thread canceler;
  SQLHSTMT* stmt = &st_;
  before_reply = [&] {
    if (replies == 2) {
      canceler = std::thread([&asked, stmt] {
        asked = true;
        SQLCancel(*stmt);
      });
      while (!asked) std::this_thread::yield();
    }
    // Each later reply waits a little: the cancel, already called, has the time to be seen.
    if (replies >= 2) std::this_thread::sleep_for(std::chrono::milliseconds(100));
  };
  o = fetch(0);
  if (canceler.joinable()) canceler.join();
  EXPECT_EQ(o.rc, SQL_ERROR);
  EXPECT_EQ(o.state, "HY008");
  // Within the request bound: how soon the cancel is seen depends on the machine's load.
  EXPECT_LE(replies.load(), 40);
}

INSTANTIATE_TEST_SUITE_P(Builds, HostileReply, testing::ValuesIn(dmtest::kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace dm_hostile_reply_test
