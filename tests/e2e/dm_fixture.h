// A connected statement through unixODBC to the peer, with SQLite open on the peer's
// catalog file: the fixture of the escape and type suites.
#pragma once

#include <sqlite3.h>

#include <memory>
#include <string>
#include <vector>

#include "dm_site.h"

namespace dmtest {

class Connected : public testing::TestWithParam<Build> {
 protected:
  void connect(SQLINTEGER version = SQL_OV_ODBC3) {
    if (!site_) site_ = std::make_unique<Site>(GetParam().path);
    ASSERT_TRUE(site_->ready());
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, SQL_NULL_HANDLE, &env_), SQL_SUCCESS);
    ASSERT_EQ(SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, (SQLPOINTER)(intptr_t)version, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    SQLRETURN rc = SQLDriverConnect(dbc_, nullptr, (SQLCHAR*)"DSN=kvn_dsn;UID=alice;PWD=pw1", SQL_NTS, nullptr, 0,
                                    nullptr, SQL_DRIVER_NOPROMPT);
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags(SQL_HANDLE_DBC, dbc_);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st_), SQL_SUCCESS);
  }
  void TearDown() override {
    if (st_) SQLFreeHandle(SQL_HANDLE_STMT, st_);
    if (dbc_) {
      SQLDisconnect(dbc_);
      SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    }
    if (env_) SQLFreeHandle(SQL_HANDLE_ENV, env_);
    if (db_) sqlite3_close(db_);
  }
  std::string db_file() { return site_->peer().dir().file("data/kvn.sqlite"); }
  sqlite3* db() {
    if (!db_) sqlite3_open(db_file().c_str(), &db_);
    return db_;
  }
  void sql(const std::string& text) {
    char* err = nullptr;
    ASSERT_EQ(sqlite3_exec(db(), text.c_str(), nullptr, nullptr, &err), SQLITE_OK) << (err ? err : "");
  }
  // The first column of the first row SQLite gives for a query, as text ("NULL" for NULL).
  std::string sqlite_value(const std::string& query) {
    std::string v = "(no row)";
    sqlite3_stmt* s = nullptr;
    if (sqlite3_prepare_v2(db(), query.c_str(), -1, &s, nullptr) != SQLITE_OK) return std::string("(error) ") + sqlite3_errmsg(db());
    if (sqlite3_step(s) == SQLITE_ROW) {
      const unsigned char* t = sqlite3_column_text(s, 0);
      v = t ? reinterpret_cast<const char*>(t) : "NULL";
    }
    sqlite3_finalize(s);
    return v;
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

  std::unique_ptr<Site> site_;
  SQLHENV env_ = nullptr;
  SQLHDBC dbc_ = nullptr;
  SQLHSTMT st_ = nullptr;
  sqlite3* db_ = nullptr;
};

}  // namespace dmtest
