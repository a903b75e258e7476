// A connected statement through unixODBC to the peer, with SQLite open on the peer's
// catalog file: the fixture of the escape, type, fetch and results suites.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "dm_site.h"
#include "kvn_sqlite.h"

namespace dmtest {

class Connected : public testing::TestWithParam<Build> {
 protected:
  // Connects as `user`; `more` is appended to the connection string. The peer starts on the
  // first call with options_.
  void connect(SQLINTEGER version = SQL_OV_ODBC3, const std::string& user = "alice", const std::string& more = "") {
    if (!site_) site_ = std::make_unique<Site>(GetParam().path, "", options_);
    ASSERT_TRUE(site_->ready());
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)(intptr_t)version, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    SQLCHAR out[512];
    SQLSMALLINT outlen = 0;
    const std::string in = "DSN=kvn_dsn;UID=" + user + ";PWD=pw1" + more;
    SQLRETURN rc =
        SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, out, sizeof out, &outlen, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags(SQL_HANDLE_DBC, dbc_);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st_), SQL_SUCCESS);
  }
  void disconnect() {
    if (st_) SQLFreeHandle(SQL_HANDLE_STMT, st_);
    if (dbc_) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    st_ = nullptr, dbc_ = nullptr, env_ = nullptr;
  }
  void TearDown() override {
    disconnect();
    if (db_) sqlite3_close(db_);
  }
  std::string db_file() { return site_->peer().dir().file("data/kvn.sqlite"); }
  sqlite3* db() {
    if (!db_) {
      sqlite3_open(db_file().c_str(), &db_);
      // The peer's last session on the file empties its log when it ends, holding the
      // write lock for that moment: a write waits for it as any writer of a shared file.
      sqlite3_busy_timeout(db_, 60000);
    }
    return db_;
  }
  void sql(const std::string& text) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db(), text.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  }
  // The first column of the first row SQLite gives for a query, as text ("NULL" for NULL).
  std::string sqlite_value(const std::string& query) {
    std::string error;
    kvntest::SqliteRows rows = kvntest::sqlite_read(db(), query, &error);
    if (!error.empty() && rows.empty()) return "(error) " + error;
    if (rows.empty()) return "(no row)";
    return rows[0].empty() ? "NULL" : rows[0][0].value_or("NULL");
  }
  // Rows of a query as SQLite gives them, each column as text ("NULL" for NULL).
  std::vector<std::vector<std::string>> sqlite_cells(const std::string& query) {
    std::string error;
    std::vector<std::vector<std::string>> rows;
    for (const auto& row : kvntest::sqlite_read(db(), query, &error)) {
      std::vector<std::string> r;
      for (const auto& v : row) r.push_back(v.value_or("NULL"));
      rows.push_back(r);
    }
    EXPECT_EQ(error, "") << query;
    return rows;
  }
  // The same rows with their columns joined by '|'.
  std::vector<std::string> sqlite_rows(const std::string& query) {
    std::vector<std::string> rows;
    for (const auto& cells : sqlite_cells(query)) {
      std::string r;
      for (size_t i = 0; i < cells.size(); i++) r += (i ? "|" : "") + cells[i];
      rows.push_back(r);
    }
    return rows;
  }
  // The first row, joined ("" when there is none).
  std::string sqlite_one(const std::string& query) {
    auto rows = sqlite_rows(query);
    return rows.empty() ? "" : rows[0];
  }
  void exec(const std::string& text) {
    SQLRETURN rc = SQLExecDirect(st_, (SQLCHAR*)text.c_str(), SQL_NTS);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << text << "\n" << diags(SQL_HANDLE_STMT, st_);
  }
  // The first column of the first row of an executed statement, as text ("NULL" for NULL);
  // the cursor is closed after.
  std::string first_value() {
    std::string v = "(no row)";
    if (SQLFetch(st_) == SQL_SUCCESS) {
      char buf[512];
      SQLLEN ind = 0;
      SQLRETURN rc = SQLGetData(st_, 1, SQL_C_CHAR, buf, sizeof buf, &ind);
      v = !SQL_SUCCEEDED(rc) ? "(error) " + diags(SQL_HANDLE_STMT, st_) : ind == SQL_NULL_DATA ? "NULL" : buf;
    }
    SQLFreeStmt(st_, SQL_CLOSE);
    return v;
  }
  std::string state() { return diags(SQL_HANDLE_STMT, st_).substr(0, 5); }

  peertest::PeerOptions options_;
  std::unique_ptr<Site> site_;
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  SQLHSTMT st_ = nullptr;
  sqlite3* db_ = nullptr;
};

}  // namespace dmtest
