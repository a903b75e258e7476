// Parameter arrays, rowsets and bookmarks as applications drive them through unixODBC against
// the server peer: sets and rows the application marks ignored, the sets processed, bookmarks
// of the platform's BOOKMARK width, the two rowset sizes of ODBC 2 and 3, a refresh of a static
// cursor, SQLMoreResults at the end of a result and the ODBC 2 SQLSetParam. Every change is
// checked in the peer's SQLite file.
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace dm_arrays_test {

using dmtest::Build;
using dmtest::diags;
using Strings = std::vector<std::string>;

class Arrays : public dmtest::Connected {
 protected:
  void set(SQLINTEGER attr, SQLULEN v) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(st_, attr, reinterpret_cast<SQLPOINTER>(v), 0)))
        << attr << ": " << diags(SQL_HANDLE_STMT, st_);
  }
  void set_ptr(SQLINTEGER attr, void* p) {
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(st_, attr, p, 0))) << attr << ": " << diags(SQL_HANDLE_STMT, st_);
  }
  // A fresh statement: every attribute at its default, nothing bound or prepared.
  void reset() {
    SQLFreeHandle(SQL_HANDLE_STMT, st_);
    st_ = nullptr;
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st_), SQL_SUCCESS);
  }
  // Table t with rows 1..n: id and name "n<id>".
  void make_rows(int n) {
    sql("CREATE TABLE IF NOT EXISTS t (id INTEGER PRIMARY KEY, name VARCHAR(20))");
    sql("DELETE FROM t");
    sql("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + std::to_string(n) +
        ") INSERT INTO t SELECT i, 'n' || i FROM c");
  }
  // A keyset cursor over t opened for change with its rowset size.
  void open_keyset(SQLULEN rows, SQLULEN use_bookmarks = SQL_UB_OFF) {
    set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
    set(SQL_ATTR_USE_BOOKMARKS, use_bookmarks);
    set(SQL_ATTR_ROW_ARRAY_SIZE, rows);
    exec("SELECT id, name FROM t ORDER BY id FOR UPDATE");
  }
  std::string ids() {
    std::string s;
    for (const std::string& r : sqlite_rows("SELECT id FROM t ORDER BY id")) s += (s.empty() ? "" : ",") + r;
    return s;
  }
};

// ------------------------------------------------------------------ parameter sets

// Parameter sets marked SQL_PARAM_IGNORE are not sent and show SQL_PARAM_UNUSED; the sets
// processed are every set that ran, failed ones included, so that an application reading the
// statuses of the processed sets meets the failed one.
TEST_P(Arrays, IgnoredParameterSetsAreNotSentAndFailedSetsCountAsProcessed) {
  connect();
  constexpr SQLUSMALLINT P = SQL_PARAM_PROCEED, I = SQL_PARAM_IGNORE;
  constexpr SQLUSMALLINT OK = SQL_PARAM_SUCCESS, ERR = SQL_PARAM_ERROR, NONE = SQL_PARAM_UNUSED;
  struct Case {
    const char* what;
    std::vector<SQLUSMALLINT> ops;  // empty: no operation array
    const char* existing;           // keys already in the table
    SQLRETURN rc;
    std::vector<SQLUSMALLINT> status;
    SQLULEN processed;
    const char* file;
  } cases[] = {
      {"every other set ignored", {P, I, P, I}, "", SQL_SUCCESS, {OK, NONE, OK, NONE}, 2, "1,3"},
      {"the first sets ignored", {I, I, P, P}, "", SQL_SUCCESS, {NONE, NONE, OK, OK}, 2, "3,4"},
      {"every set ignored", {I, I, I, I}, "", SQL_SUCCESS, {NONE, NONE, NONE, NONE}, 0, ""},
      {"the last set fails", {}, "4", SQL_SUCCESS_WITH_INFO, {OK, OK, OK, ERR}, 4, "1,2,3,4"},
      {"a failed set between ignored ones", {I, P, I, P}, "2", SQL_SUCCESS_WITH_INFO, {NONE, ERR, NONE, OK}, 2, "2,4"},
      {"the one set that runs fails", {I, P, I, I}, "2", SQL_ERROR, {NONE, ERR, NONE, NONE}, 1, "2"},
  };
  for (int direct = 0; direct < 2; direct++)
    for (const Case& k : cases) {
      SCOPED_TRACE(std::string(direct ? "SQLExecDirect: " : "SQLExecute: ") + k.what);
      reset();
      sql("CREATE TABLE IF NOT EXISTS p (id INTEGER PRIMARY KEY, v VARCHAR(10))");
      sql("DELETE FROM p");
      for (const char* e = k.existing; *e; e++) sql(std::string("INSERT INTO p VALUES (") + *e + ", 'old')");
      SQLINTEGER id[4] = {1, 2, 3, 4};
      char v[4][4] = {"a", "b", "c", "d"};
      SQLLEN v_ind[4] = {SQL_NTS, SQL_NTS, SQL_NTS, SQL_NTS};
      SQLUSMALLINT ops[4] = {};
      SQLUSMALLINT status[4] = {99, 99, 99, 99};
      SQLULEN processed = 99;
      for (size_t i = 0; i < k.ops.size(); i++) ops[i] = k.ops[i];
      set(SQL_ATTR_PARAMSET_SIZE, 4);
      set_ptr(SQL_ATTR_PARAM_STATUS_PTR, status);
      set_ptr(SQL_ATTR_PARAMS_PROCESSED_PTR, &processed);
      set_ptr(SQL_ATTR_PARAM_OPERATION_PTR, k.ops.empty() ? nullptr : ops);
      ASSERT_EQ(SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, id, 0, nullptr), SQL_SUCCESS);
      ASSERT_EQ(SQLBindParameter(st_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, v, 4, v_ind), SQL_SUCCESS);
      const char* insert = "INSERT INTO p VALUES (?, ?)";
      SQLRETURN rc;
      if (direct) {
        rc = SQLExecDirect(st_, (SQLCHAR*)insert, SQL_NTS);
      } else {
        ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)insert, SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
        rc = SQLExecute(st_);
      }
      EXPECT_EQ(rc, k.rc) << diags(SQL_HANDLE_STMT, st_);
      EXPECT_EQ(std::vector<SQLUSMALLINT>(status, status + 4), k.status);
      EXPECT_EQ(processed, k.processed);
      std::string file;
      for (const std::string& r : sqlite_rows("SELECT id FROM p ORDER BY id")) file += (file.empty() ? "" : ",") + r;
      EXPECT_EQ(file, k.file);
      // Only the sets sent reached the table: an ignored set left no value behind.
      EXPECT_EQ(sqlite_one("SELECT count(*) FROM p WHERE v IN ('a', 'c') AND id NOT IN (1, 3)"), "0");
    }
  reset();
}

// ------------------------------------------------------------------ rows ignored

// SQLSetPos over the rowset and SQLBulkOperations leave out the rows SQL_ATTR_ROW_OPERATION_PTR
// marks SQL_ROW_IGNORE: nothing is sent for them, their buffers stay, their status is
// SQL_ROW_NOROW.
TEST_P(Arrays, IgnoredRowsAreLeftOutOfSetPosAndBulkOperations) {
  connect();
  constexpr SQLUSMALLINT P = SQL_ROW_PROCEED, I = SQL_ROW_IGNORE;
  constexpr SQLUSMALLINT NOROW = SQL_ROW_NOROW;
  struct Case {
    const char* what;
    int call;  // 0 SQLSetPos(0, op), 1 SQLBulkOperations(op)
    SQLUSMALLINT op;
    SQLUSMALLINT ops[3];
    SQLRETURN rc;
    SQLUSMALLINT status[3];
    const char* file;  // ids, then names of rows 1..3 as the file has them
  } cases[] = {
      {"SQLSetPos delete", 0, SQL_DELETE, {I, P, I}, SQL_SUCCESS, {NOROW, SQL_ROW_DELETED, NOROW}, "1,3,4,5,6|n1,n3"},
      {"SQLSetPos update",
       0,
       SQL_UPDATE,
       {P, I, P},
       SQL_SUCCESS,
       {SQL_ROW_UPDATED, NOROW, SQL_ROW_UPDATED},
       "1,2,3,4,5,6|X1,n2,X3"},
      {"SQLSetPos every row ignored",
       0,
       SQL_DELETE,
       {I, I, I},
       SQL_SUCCESS,
       {NOROW, NOROW, NOROW},
       "1,2,3,4,5,6|n1,n2,n3"},
      {"delete by bookmark",
       1,
       SQL_DELETE_BY_BOOKMARK,
       {I, P, I},
       SQL_SUCCESS,
       {NOROW, SQL_ROW_DELETED, NOROW},
       "1,3,4,5,6|n1,n3"},
      {"update by bookmark",
       1,
       SQL_UPDATE_BY_BOOKMARK,
       {I, I, P},
       SQL_SUCCESS,
       {NOROW, NOROW, SQL_ROW_UPDATED},
       "1,2,3,4,5,6|n1,n2,X3"},
      {"add", 1, SQL_ADD, {P, I, I}, SQL_SUCCESS, {SQL_ROW_ADDED, NOROW, NOROW}, "1,2,3,4,5,6,11|n1,n2,n3"},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(k.what);
    reset();
    make_rows(6);
    open_keyset(3, SQL_UB_VARIABLE);
    SQLUINTEGER mark[3];
    SQLLEN mark_ind[3];
    SQLINTEGER id[3];
    SQLLEN id_ind[3];
    char name[3][21];
    SQLLEN name_ind[3];
    SQLUSMALLINT status[3] = {};
    SQLUSMALLINT ops[3] = {P, P, P};
    set_ptr(SQL_ATTR_ROW_STATUS_PTR, status);
    ASSERT_EQ(SQLBindCol(st_, 0, SQL_C_VARBOOKMARK, mark, sizeof mark[0], mark_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, id, 0, id_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(st_, 2, SQL_C_CHAR, name, sizeof name[0], name_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    for (int r = 0; r < 3; r++) {
      // New values for the rows changed; an ignored row's would make them show.
      id[r] = k.op == SQL_ADD ? 11 + r : r + 1;
      snprintf(name[r], sizeof name[r], "X%d", r + 1);
      name_ind[r] = SQL_NTS;
    }
    std::memcpy(ops, k.ops, sizeof ops);
    set_ptr(SQL_ATTR_ROW_OPERATION_PTR, ops);
    const SQLRETURN rc = k.call == 0 ? SQLSetPos(st_, 0, k.op, SQL_LOCK_NO_CHANGE) : SQLBulkOperations(st_, k.op);
    EXPECT_EQ(rc, k.rc) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(std::vector<SQLUSMALLINT>(status, status + 3), std::vector<SQLUSMALLINT>(k.status, k.status + 3));
    std::string names;
    for (const std::string& r : sqlite_rows("SELECT name FROM t WHERE id <= 3 ORDER BY id"))
      names += (names.empty() ? "" : ",") + r;
    EXPECT_EQ(ids() + "|" + names, k.file);
  }

  // A rowset refresh and a fetch by bookmark leave an ignored row's buffers as they are.
  for (int fetch = 0; fetch < 2; fetch++) {
    SCOPED_TRACE(fetch ? "fetch by bookmark" : "refresh");
    reset();
    make_rows(6);
    open_keyset(3, SQL_UB_VARIABLE);
    SQLUINTEGER mark[3];
    SQLLEN mark_ind[3];
    SQLINTEGER id[3];
    SQLLEN id_ind[3];
    char name[3][21];
    SQLLEN name_ind[3];
    SQLUSMALLINT status[3] = {};
    SQLUSMALLINT ops[3] = {P, I, P};
    set_ptr(SQL_ATTR_ROW_STATUS_PTR, status);
    ASSERT_EQ(SQLBindCol(st_, 0, SQL_C_VARBOOKMARK, mark, sizeof mark[0], mark_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, id, 0, id_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(st_, 2, SQL_C_CHAR, name, sizeof name[0], name_ind), SQL_SUCCESS);
    ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    set_ptr(SQL_ATTR_ROW_OPERATION_PTR, ops);
    sql("UPDATE t SET name = 'new' || id");
    if (fetch) {
      mark[0] = 5, mark[1] = 6, mark[2] = 4;
      EXPECT_EQ(SQLBulkOperations(st_, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
      EXPECT_EQ(id[0], 5);
      EXPECT_EQ(id[2], 4);
      EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    } else {
      EXPECT_EQ(SQLSetPos(st_, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
      EXPECT_STREQ(name[0], "new1");
      EXPECT_STREQ(name[2], "new3");
      EXPECT_EQ(status[0], SQL_ROW_UPDATED) << "changed since it was fetched";
    }
    EXPECT_EQ(id[1], 2) << "an ignored row's buffer is not filled";
    EXPECT_STREQ(name[1], "n2") << "an ignored row's buffer is not filled";
    EXPECT_EQ(status[1], NOROW);
  }
  reset();
}

// ------------------------------------------------------------------ bookmarks

// A bookmark bound as SQL_C_BOOKMARK is the platform's BOOKMARK (8 bytes on 64-bit unixODBC, 4
// on i386), written whole by the fetch and read whole by the operations that take bookmarks:
// bulk operations by bookmark and SQLFetchScroll(SQL_FETCH_BOOKMARK). Column-wise and row-wise.
TEST_P(Arrays, BookmarksAreThePlatformsBookmarkWidthBothWays) {
  connect();
  struct RowWise {
    BOOKMARK mark;
    SQLLEN mark_ind;
    SQLINTEGER id;
    SQLLEN id_ind;
  };
  for (int row_wise = 0; row_wise < 2; row_wise++) {
    SCOPED_TRACE(row_wise ? "row-wise" : "column-wise");
    reset();
    make_rows(7);
    // Every byte of the buffers set, so that a bookmark written in part shows.
    BOOKMARK mark[3];
    SQLLEN mark_ind[3];
    SQLINTEGER id[3];
    SQLLEN id_ind[3];
    RowWise rows[3];
    std::memset(mark, 0xAA, sizeof mark);
    std::memset(rows, 0xAA, sizeof rows);
    SQLUSMALLINT status[3] = {};
    open_keyset(3, SQL_UB_ON);
    set_ptr(SQL_ATTR_ROW_STATUS_PTR, status);
    if (row_wise) {
      set(SQL_ATTR_ROW_BIND_TYPE, sizeof(RowWise));
      ASSERT_EQ(SQLBindCol(st_, 0, SQL_C_BOOKMARK, &rows[0].mark, sizeof(BOOKMARK), &rows[0].mark_ind), SQL_SUCCESS)
          << diags(SQL_HANDLE_STMT, st_);
      ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].id_ind), SQL_SUCCESS);
    } else {
      ASSERT_EQ(SQLBindCol(st_, 0, SQL_C_BOOKMARK, mark, sizeof mark[0], mark_ind), SQL_SUCCESS)
          << diags(SQL_HANDLE_STMT, st_);
      ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, id, 0, id_ind), SQL_SUCCESS);
    }
    auto m = [&](int r) -> BOOKMARK& { return row_wise ? rows[r].mark : mark[r]; };
    auto mi = [&](int r) { return row_wise ? rows[r].mark_ind : mark_ind[r]; };
    auto got_id = [&](int r) { return row_wise ? rows[r].id : id[r]; };

    ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    for (int r = 0; r < 3; r++) {
      EXPECT_EQ(m(r), static_cast<BOOKMARK>(4 + r)) << "row " << r + 1;
      EXPECT_EQ(mi(r), static_cast<SQLLEN>(sizeof(BOOKMARK))) << "row " << r + 1;
      EXPECT_EQ(got_id(r), 4 + r);
    }

    // SQL_FETCH_BOOKMARK reads a whole BOOKMARK at SQL_ATTR_FETCH_BOOKMARK_PTR.
    BOOKMARK where = 2;
    set_ptr(SQL_ATTR_FETCH_BOOKMARK_PTR, &where);
    ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_BOOKMARK, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(got_id(0), 2);
    EXPECT_EQ(m(0), static_cast<BOOKMARK>(2));
    ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_BOOKMARK, 3), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(got_id(0), 5);
    if (sizeof(BOOKMARK) > 4) {
      // A value wider than any row's bookmark names no row.
      std::memset(&where, 0xAA, sizeof where);
      EXPECT_EQ(SQLFetchScroll(st_, SQL_FETCH_BOOKMARK, 0), SQL_ERROR);
      EXPECT_EQ(state(), "HY111") << diags(SQL_HANDLE_STMT, st_);
    }

    // Bulk operations read the bookmarks whole: rows 1, 3 and 5 go, 7 is fetched.
    m(0) = 1, m(1) = 3, m(2) = 5;
    ASSERT_EQ(SQLBulkOperations(st_, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(ids(), "2,4,6,7");
    m(0) = 7, m(1) = 2, m(2) = 6;
    ASSERT_EQ(SQLBulkOperations(st_, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(got_id(0), 7);
    EXPECT_EQ(got_id(1), 2);
    EXPECT_EQ(got_id(2), 6);
    SQLSetStmtAttr(st_, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)SQL_BIND_BY_COLUMN, 0);
    SQLSetStmtAttr(st_, SQL_ATTR_FETCH_BOOKMARK_PTR, nullptr, 0);
  }

  // Variable bookmarks are four bytes, column 0 bound or not: SQL_FETCH_BOOKMARK reads no
  // further than the bookmark.
  reset();
  make_rows(7);
  open_keyset(1, SQL_UB_VARIABLE);
  SQLINTEGER id = 0;
  SQLLEN id_ind = 0;
  ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, &id, 0, &id_ind), SQL_SUCCESS);
  struct {
    SQLUINTEGER mark;
    SQLUINTEGER after;
  } where = {5, 0xAAAAAAAAu};
  set_ptr(SQL_ATTR_FETCH_BOOKMARK_PTR, &where.mark);
  ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_BOOKMARK, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(id, 5);
  SQLSetStmtAttr(st_, SQL_ATTR_FETCH_BOOKMARK_PTR, nullptr, 0);
  reset();
}

// ------------------------------------------------------------------ rowset sizes

// SQL_ROWSET_SIZE (SQLExtendedFetch's) and SQL_ATTR_ROW_ARRAY_SIZE (SQLFetch's and
// SQLFetchScroll's) are two sizes: each fetch uses its own, and SQLSetPos row numbers count in
// the rowset of the fetch that made it.
TEST_P(Arrays, RowsetSizeAndRowArraySizeAreApart) {
  for (const SQLINTEGER version : {SQL_OV_ODBC3, SQL_OV_ODBC2}) {
    SCOPED_TRACE(version == SQL_OV_ODBC3 ? "ODBC 3" : "ODBC 2");
    disconnect();
    connect(version);
    make_rows(7);
    set(SQL_ROWSET_SIZE, 2);
    SQLULEN got = 0;
    ASSERT_EQ(SQLGetStmtAttr(st_, SQL_ROWSET_SIZE, &got, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(got, 2u);
    ASSERT_EQ(SQLGetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, &got, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(got, 1u);

    // SQLFetch with one-row buffers reads every row, one at a time.
    exec("SELECT id FROM t ORDER BY id");
    SQLINTEGER one[2] = {0, -1};
    SQLLEN one_ind[2] = {0, 0};
    ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, one, 0, one_ind), SQL_SUCCESS);
    std::vector<int> read;
    while (SQLFetch(st_) == SQL_SUCCESS) read.push_back(one[0]);
    EXPECT_EQ(read, (std::vector<int>{1, 2, 3, 4, 5, 6, 7}));
    EXPECT_EQ(one[1], -1) << "nothing written past a one-row buffer";
    SQLFreeStmt(st_, SQL_CLOSE);
    SQLFreeStmt(st_, SQL_UNBIND);

    // SQLExtendedFetch takes rowsets of 2 (SQL_ROWSET_SIZE) on a scrollable cursor, while
    // SQLFetchScroll on another result takes rowsets of SQL_ATTR_ROW_ARRAY_SIZE.
    set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    set(SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
    exec("SELECT id, name FROM t ORDER BY id FOR UPDATE");
    SQLINTEGER id[3] = {0, 0, -1};
    SQLLEN id_ind[3];
    ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, id, 0, id_ind), SQL_SUCCESS);
    SQLULEN rows = 0;
    SQLUSMALLINT status[3] = {99, 99, 99};
    std::vector<int> firsts;
    SQLRETURN rc;
    while ((rc = SQLExtendedFetch(st_, SQL_FETCH_NEXT, 0, &rows, status)) == SQL_SUCCESS) {
      firsts.push_back(id[0]);
      EXPECT_EQ(rows, firsts.size() < 4 ? 2u : 1u);
      if (firsts.size() == 2) {
        EXPECT_EQ(id[1], 4);
        EXPECT_EQ(status[1], SQL_ROW_SUCCESS);
        // Row 2 of this rowset of 2, beyond SQL_ATTR_ROW_ARRAY_SIZE, is a row to change.
        EXPECT_EQ(SQLSetPos(st_, 2, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
        EXPECT_EQ(status[1], SQL_ROW_DELETED);
        EXPECT_EQ(SQLSetPos(st_, 3, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(state(), version == SQL_OV_ODBC3 ? "HY107" : "S1107") << "row 3 lies beyond the rowset";
      }
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(firsts, (std::vector<int>{1, 3, 5, 7}));
    EXPECT_EQ(id[2], -1) << "nothing written past the rowset";
    EXPECT_EQ(ids(), "1,2,3,5,6,7");
    SQLFreeStmt(st_, SQL_CLOSE);

    if (version == SQL_OV_ODBC3) {
      set(SQL_ATTR_ROW_ARRAY_SIZE, 3);
      SQLULEN fetched = 0;
      set_ptr(SQL_ATTR_ROWS_FETCHED_PTR, &fetched);
      exec("SELECT id, name FROM t ORDER BY id FOR UPDATE");
      ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
      EXPECT_EQ(fetched, 3u);
      EXPECT_EQ(id[2], 3);
      ASSERT_EQ(SQLGetStmtAttr(st_, SQL_ROWSET_SIZE, &got, 0, nullptr), SQL_SUCCESS);
      EXPECT_EQ(got, 2u);
      SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, nullptr, 0);
    }
  }
}

// ------------------------------------------------------------------ static refresh

// SQLSetPos(SQL_REFRESH) on a static cursor fills the bound buffers again from the rows the
// cursor holds: after a fetch with SQL_RD_OFF has left them alone, and for one row or all.
TEST_P(Arrays, RefreshOfAStaticCursorFillsTheBuffersAgain) {
  connect();
  make_rows(5);
  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
  set(SQL_ATTR_ROW_ARRAY_SIZE, 3);
  SQLUSMALLINT status[3] = {99, 99, 99};
  set_ptr(SQL_ATTR_ROW_STATUS_PTR, status);
  exec("SELECT id, name FROM t ORDER BY id");
  SQLINTEGER id[3];
  SQLLEN id_ind[3];
  char name[3][8];
  SQLLEN name_ind[3];
  ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, id, 0, id_ind), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(st_, 2, SQL_C_CHAR, name, sizeof name[0], name_ind), SQL_SUCCESS);
  auto clear = [&] {
    for (int r = 0; r < 3; r++) id[r] = -1, std::strcpy(name[r], "-");
  };
  struct Step {
    SQLSETPOSIROW row;
    std::vector<int> ids;
    Strings names;
  } steps[] = {
      {0, {3, 4, 5}, {"n3", "n4", "n5"}},
      {2, {-1, 4, -1}, {"-", "n4", "-"}},
      {0, {3, 4, 5}, {"n3", "n4", "n5"}},
  };
  set(SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF);
  clear();
  ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_ABSOLUTE, 3), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(id[0], -1) << "SQL_RD_OFF leaves the buffers";
  set(SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON);
  for (const Step& s : steps) {
    SCOPED_TRACE("row " + std::to_string(s.row));
    clear();
    EXPECT_EQ(SQLSetPos(st_, s.row, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(std::vector<int>(id, id + 3), s.ids);
    EXPECT_EQ((Strings{name[0], name[1], name[2]}), s.names);
    EXPECT_EQ(status[1], SQL_ROW_SUCCESS);
  }
  // The refreshed row is the current one for SQLGetData (of a column not bound).
  ASSERT_EQ(SQLBindCol(st_, 2, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLSetPos(st_, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  char text[8] = {};
  SQLLEN len = 0;
  EXPECT_EQ(SQLGetData(st_, 2, SQL_C_CHAR, text, sizeof text, &len), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_STREQ(text, "n4");
}

// ------------------------------------------------------------------ SQLMoreResults

// SQLMoreResults with no further result closes the cursor, on the server too: the statement
// runs again at once, without SQLFreeStmt(SQL_CLOSE).
TEST_P(Arrays, MoreResultsAtTheEndClosesTheCursor) {
  connect();
  make_rows(3);
  ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)"SELECT id FROM t WHERE id >= ? ORDER BY id", SQL_NTS), SQL_SUCCESS);
  SQLINTEGER from = 2;
  ASSERT_EQ(SQLBindParameter(st_, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &from, 0, nullptr), SQL_SUCCESS);
  for (int round = 0; round < 3; round++) {
    SCOPED_TRACE("round " + std::to_string(round));
    ASSERT_EQ(SQLExecute(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    // Read in part (round 0), to the end (round 1) or not at all (round 2).
    if (round == 0) ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS);
    if (round == 1)
      while (SQLFetch(st_) == SQL_SUCCESS) {
      }
    EXPECT_EQ(SQLMoreResults(st_), SQL_NO_DATA) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(SQLFetch(st_), SQL_ERROR) << "no result is open";
  }
  // A statement without a result has nothing more either, and stays usable.
  exec("UPDATE t SET name = 'm' WHERE id = 1");
  EXPECT_EQ(SQLMoreResults(st_), SQL_NO_DATA);
  exec("SELECT name FROM t WHERE id = 1");
  EXPECT_EQ(first_value(), "m");
  EXPECT_EQ(sqlite_one("SELECT name FROM t WHERE id = 1"), "m");
}

// ------------------------------------------------------------------ SQLSetParam

// SQLSetParam of an ODBC 2 application reaches the driver through unixODBC as
// SQLBindParameter(SQL_PARAM_INPUT_OUTPUT, BufferLength SQL_SETPARAM_VALUE_MAX): an input
// parameter whose text ends at its NUL. Other negative buffer lengths stay refused.
TEST_P(Arrays, SetParamOfAnOdbc2ApplicationBindsAnInputParameter) {
  connect(SQL_OV_ODBC2);
  sql("CREATE TABLE sp (id INTEGER, v VARCHAR(20), d DOUBLE)");
  SQLINTEGER id = 7;
  char v[] = "seven";
  SQLLEN v_len = SQL_NTS;
  double d = 2.5;
  ASSERT_EQ(SQLPrepare(st_, (SQLCHAR*)"INSERT INTO sp VALUES (?, ?, ?)", SQL_NTS), SQL_SUCCESS);
  ASSERT_EQ(SQLSetParam(st_, 1, SQL_C_SLONG, SQL_INTEGER, 0, 0, &id, nullptr), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, st_);
  ASSERT_EQ(SQLSetParam(st_, 2, SQL_C_CHAR, SQL_VARCHAR, 20, 0, v, &v_len), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  ASSERT_EQ(SQLBindParameter(st_, 3, SQL_PARAM_INPUT_OUTPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &d,
                             SQL_SETPARAM_VALUE_MAX, nullptr),
            SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, st_);
  ASSERT_EQ(SQLExecute(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  id = 8, std::strcpy(v, "eight"), d = -1;
  ASSERT_EQ(SQLExecute(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(sqlite_rows("SELECT id, v, d FROM sp ORDER BY id"), (Strings{"7|seven|2.5", "8|eight|-1.0"}));
  EXPECT_EQ(d, -1) << "an input parameter's buffer is not written";

  // Any other negative buffer length is still refused.
  for (const SQLLEN bad : {SQLLEN{-2}, SQLLEN{-100}}) {
    EXPECT_EQ(SQLBindParameter(st_, 3, SQL_PARAM_INPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &d, bad, nullptr), SQL_ERROR);
    EXPECT_EQ(state(), "S1090") << "HY090 by its ODBC 2 name";
  }
  EXPECT_EQ(
      SQLBindParameter(st_, 3, SQL_PARAM_OUTPUT, SQL_C_DOUBLE, SQL_DOUBLE, 15, 0, &d, SQL_SETPARAM_VALUE_MAX, nullptr),
      SQL_ERROR)
      << "an output parameter needs its buffer length";
  EXPECT_EQ(state(), "S1090");
}

INSTANTIATE_TEST_SUITE_P(Builds, Arrays, testing::ValuesIn(dmtest::kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace dm_arrays_test
