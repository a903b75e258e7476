// What SQLGetInfo says the driver does, done through unixODBC against the peer: one table
// with a row per advertised bit, value or "Y" answer, each performing the action and
// expecting it to work. A bit the driver advertises without a row fails the test; what it
// does not advertise is not run, or is run by a row that checks what happens instead. The
// answers that describe the database server's SQL dialect are listed as such: the peer, over
// SQLite, does not speak every form they name. (The scalar function masks have their own
// table in dm_escape_test.cpp.)
#include <algorithm>
#include <cstdio>
#include <cstring>
#include <functional>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace dm_getinfo_truth_test {

using dmtest::diags;

// A login of 31 bytes, the longest the driver takes.
const std::string kLongUser(31, 'u');

class Truth : public dmtest::Connected {
 protected:
  // The peer reads options_ only when connect() first builds the Site, so the users have to be in
  // place here, before the test body calls connect(). There is one entry per line: alice and the
  // 31-byte login take pw1, as the connection strings below use it, and bob has nothing after the
  // colon.
  void SetUp() override { options_.users = "alice:pw1\nbob:\n" + kLongUser + ":pw1\n"; }
  // The teardown order matters. extra_ also holds the statements made on other() connections, so
  // every statement is freed before any of those connections is disconnected and freed. The base
  // TearDown runs last because it frees env_, the environment every extra connection was allocated
  // under.
  void TearDown() override {
    for (SQLHSTMT s : extra_) SQLFreeHandle(SQL_HANDLE_STMT, s);
    extra_.clear();
    for (SQLHDBC c : others_) {
      SQLDisconnect(c);
      SQLFreeHandle(SQL_HANDLE_DBC, c);
    }
    others_.clear();
    // This frees the main statement, connection and environment, then closes the SQLite handle on
    // the catalog file.
    Connected::TearDown();
  }

 public:
  using dmtest::Connected::sql;
  // A statement of its own, freed at the end.
  SQLHSTMT stmt() {
    // EXPECT rather than ASSERT: a failed allocation records a failure, and the caller still gets
    // whatever handle is left in s.
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &s), SQL_SUCCESS);
    // Recorded so that reset() or TearDown frees it. No other code here frees statements with
    // SQLFreeHandle, so each call adds one handle that lives until then.
    extra_.push_back(s);
    return s;
  }
  // Every statement of the rows before freed (their cursors closed), and the rows of tr
  // restored through the driver: (1, 'x'), (2, 'y'), (3, 'z').
  void reset() {
    // Freeing every earlier statement first means no cursor from an earlier row is still open on
    // tr when the DELETE and INSERT run. It covers the statements made by stmt_on() as well,
    // because they share this list.
    for (SQLHSTMT s : extra_) SQLFreeHandle(SQL_HANDLE_STMT, s);
    extra_.clear();
    // The rows are restored through the driver, not through the SQLite handle, so the change goes
    // through the peer. Each statement gets a fresh handle from run().
    run("DELETE FROM tr");
    run("INSERT INTO tr VALUES (1, 'x'), (2, 'y'), (3, 'z')");
  }
  // A statement run on a statement of its own.
  void run(const char* text) {
    SQLHSTMT s = stmt();
    const SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)text, SQL_NTS);
    // SQL_NO_DATA is accepted because an ODBC 3 searched UPDATE or DELETE that matches no row
    // returns it, as this DELETE does when tr is already empty.
    EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << text << diags(SQL_HANDLE_STMT, s);
  }
  // These read the catalog file directly through SQLite, so a check sees what the peer stored
  // rather than what the driver reports. They are public so the free functions below, which take a
  // Truth&, can reach the fixture's protected helpers.
  std::string file_one(const std::string& q) { return sqlite_one(q); }
  std::vector<std::string> file_rows(const std::string& q) { return sqlite_rows(q); }
  SQLHDBC dbc() { return dbc_; }
  SQLHENV env() { return env_; }
  // A second connection to the same catalog, freed at the end.
  SQLHDBC other() {
    SQLHDBC c = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &c), SQL_SUCCESS);
    const SQLRETURN rc = SQLDriverConnect(c, nullptr, (SQLCHAR*)"DSN=kvn_dsn;UID=alice;PWD=pw1", SQL_NTS, nullptr, 0,
                                          nullptr, SQL_DRIVER_NOPROMPT);
    // The handle is kept even when the connect fails, so TearDown still disconnects and frees it.
    EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diags(SQL_HANDLE_DBC, c);
    others_.push_back(c);
    return c;
  }
  // A statement of its own on a connection of other().
  SQLHSTMT stmt_on(SQLHDBC c) {
    SQLHSTMT s = nullptr;
    EXPECT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, c, &s), SQL_SUCCESS);
    // This goes on the same list as stmt(), which is why TearDown frees these statements before it
    // disconnects the connection they belong to.
    extra_.push_back(s);
    return s;
  }

 private:
  std::vector<SQLHSTMT> extra_;
  std::vector<SQLHDBC> others_;
};

// True for SQL_SUCCESS and SQL_SUCCESS_WITH_INFO alike, so a call that returns 01S02 or a
// truncation warning still counts as working.
bool ok(SQLRETURN rc) { return SQL_SUCCEEDED(rc); }

// A fatal assertion returns from the function or lambda it sits in, not from the test. A failing
// call ends the helper, and the test goes on to its next row. h must be a statement handle,
// because the diagnostics are read as SQL_HANDLE_STMT.
#define RUN(h, call) ASSERT_TRUE(ok(call)) << #call << "\n" << diags(SQL_HANDLE_STMT, h)

// An integer attribute travels in the pointer argument, as ODBC passes it. The call must return
// exactly SQL_SUCCESS, so a value the driver substitutes (SQL_SUCCESS_WITH_INFO, 01S02) fails
// here. That is why dynamic_is_keyset calls SQLSetStmtAttr itself.
void set(SQLHSTMT s, SQLINTEGER attr, SQLULEN v) {
  ASSERT_EQ(SQLSetStmtAttr(s, attr, reinterpret_cast<SQLPOINTER>(v), 0), SQL_SUCCESS)
      << attr << "=" << v << " " << diags(SQL_HANDLE_STMT, s);
}

// Reads column col of the current row as character data into a 255-character buffer plus
// terminator. SQL_NULL_DATA becomes the text "NULL", so NULL and a stored "NULL" compare alike. A
// failed read returns "(error) " followed by the diagnostics, so any comparison against it fails
// and shows why.
std::string text_of(SQLHSTMT s, SQLUSMALLINT col) {
  char buf[256] = {0};
  SQLLEN ind = 0;
  const SQLRETURN rc = SQLGetData(s, col, SQL_C_CHAR, buf, sizeof buf, &ind);
  if (!ok(rc)) return "(error) " + diags(SQL_HANDLE_STMT, s);
  return ind == SQL_NULL_DATA ? "NULL" : buf;
}

// The rows of a text run as a batch of results: each result's first column or row count.
std::vector<std::string> batch_results(Truth& t, const char* text) {
  // The loop reads one result per pass and moves on while SQLMoreResults returns SQL_SUCCESS;
  // SQL_NO_DATA, SQL_SUCCESS_WITH_INFO or an error ends it. For example, "SELECT 1; SELECT 2"
  // yields {"1", "2"}, and after reset() "DELETE FROM tr WHERE id = 1; DELETE FROM tr" yields
  // {"count 1", "count 2"}.
  std::vector<std::string> out;
  SQLHSTMT s = t.stmt();
  EXPECT_TRUE(ok(SQLExecDirect(s, (SQLCHAR*)text, SQL_NTS))) << diags(SQL_HANDLE_STMT, s);
  do {
    SQLSMALLINT cols = 0;
    // A result with columns has its rows read, each row giving its first column. A result without
    // columns is taken as a statement's row count.
    SQLNumResultCols(s, &cols);
    if (cols > 0) {
      while (SQLFetch(s) == SQL_SUCCESS) out.push_back(text_of(s, 1));
    } else {
      // -1 stays in place if SQLRowCount fails, so the row reads "count -1" and the expected list
      // no longer matches.
      SQLLEN n = -1;
      SQLRowCount(s, &n);
      out.push_back("count " + std::to_string(n));
    }
  } while (SQLMoreResults(s) == SQL_SUCCESS);
  return out;
}

// A positioned change through a cursor of the given type: the first row is fetched and
// changed WHERE CURRENT OF the cursor's name.
void positioned(Truth& t, const char* change, SQLULEN cursor, const char* query = "SELECT id, v FROM tr ORDER BY id") {
  // reset() makes the first row by id (1, 'x'), the row every caller checks. The change runs on a
  // second statement of the same connection while q's cursor stands on that row. Both handles stay
  // allocated until the next reset() or TearDown.
  t.reset();
  SQLHSTMT q = t.stmt();
  set(q, SQL_ATTR_CURSOR_TYPE, cursor);
  // The name has to be set before the cursor opens, and the change text refers to it by this exact
  // spelling.
  RUN(q, SQLSetCursorName(q, (SQLCHAR*)"TRUTH_C", SQL_NTS));
  RUN(q, SQLExecDirect(q, (SQLCHAR*)query, SQL_NTS));
  RUN(q, SQLFetch(q));
  SQLHSTMT u = t.stmt();
  RUN(u, SQLExecDirect(u, (SQLCHAR*)change, SQL_NTS));
  SQLLEN n = 0;
  EXPECT_EQ(SQLRowCount(u, &n), SQL_SUCCESS);
  // Exactly one row: the change touched only the row under the cursor, not every row of tr.
  EXPECT_EQ(n, 1);
  // q's cursor is closed so it is not still open on tr when the caller reads the file.
  SQLFreeStmt(q, SQL_CLOSE);
}

void positioned_update(Truth& t, SQLULEN cursor) {
  positioned(t, "UPDATE tr SET v = 'changed' WHERE CURRENT OF TRUTH_C", cursor);
  EXPECT_EQ(t.file_one("SELECT v FROM tr WHERE id = 1"), "changed");
}
void positioned_delete(Truth& t, SQLULEN cursor) {
  positioned(t, "DELETE FROM tr WHERE CURRENT OF TRUTH_C", cursor);
  EXPECT_EQ(t.file_one("SELECT count(*) FROM tr WHERE id = 1"), "0");
}
// Forward-only by default, which is how the SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1 and
// SQL_POSITIONED_STATEMENTS rows call it. The query itself carries FOR UPDATE.
void select_for_update(Truth& t, SQLULEN cursor = SQL_CURSOR_FORWARD_ONLY) {
  positioned(t, "UPDATE tr SET v = 'locked' WHERE CURRENT OF TRUTH_C", cursor,
             "SELECT id, v FROM tr ORDER BY id FOR UPDATE");
  EXPECT_EQ(t.file_one("SELECT v FROM tr WHERE id = 1"), "locked");
}

// A scrollable cursor of the type over tr; its last row is the last of the file.
void scroll(Truth& t, SQLULEN cursor, SQLULEN keyset = 0) {
  // With a keyset size given, the SQL_SO_MIXED row asks for 2. That sits between the default
  // rowset of 1 row and the 3-row result, so the cursor is keyset-driven within 2 rows.
  t.reset();
  SQLHSTMT s = t.stmt();
  set(s, SQL_ATTR_CURSOR_TYPE, cursor);
  // A keyset size of 0 means no call, leaving the driver's own default in place.
  if (keyset) set(s, SQL_ATTR_KEYSET_SIZE, keyset);
  SQLULEN got = 0;
  EXPECT_EQ(SQLGetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, &got, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(got, cursor) << "the type is kept, not changed";
  RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id FROM tr ORDER BY id", SQL_NTS));
  // A forward-only cursor is only asked to fetch forward: its first row must be id 1.
  if (cursor == SQL_CURSOR_FORWARD_ONLY) {
    RUN(s, SQLFetchScroll(s, SQL_FETCH_NEXT, 0));
    EXPECT_EQ(text_of(s, 1), "1");
    return;
  }
  // LAST lands on id 3 and ABSOLUTE 2 goes back to id 2, which a non-scrollable cursor could not
  // do.
  RUN(s, SQLFetchScroll(s, SQL_FETCH_LAST, 0));
  EXPECT_EQ(text_of(s, 1), "3");
  RUN(s, SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 2));
  EXPECT_EQ(text_of(s, 1), "2");
}

// No dynamic cursor: one asked for is a keyset cursor, said with 01S02, and sees no row
// another statement adds after it opened.
void dynamic_is_keyset(Truth& t, SQLUINTEGER) {
  // The SQLUINTEGER argument is unused, since the same action serves several rows. SQLSetStmtAttr
  // is called directly because SQL_SUCCESS_WITH_INFO is the expected result here, and set() would
  // fail on it.
  t.reset();
  SQLHSTMT s = t.stmt();
  EXPECT_EQ(SQLSetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_DYNAMIC, 0), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(diags(SQL_HANDLE_STMT, s).substr(0, 5), "01S02");
  SQLULEN got = 0;
  EXPECT_EQ(SQLGetStmtAttr(s, SQL_ATTR_CURSOR_TYPE, &got, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(got, static_cast<SQLULEN>(SQL_CURSOR_KEYSET_DRIVEN));
  RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id FROM tr ORDER BY id", SQL_NTS));
  RUN(s, SQLFetchScroll(s, SQL_FETCH_LAST, 0));
  // A fresh statement of the same connection adds id 4 while s is open and already at its end.
  t.run("INSERT INTO tr VALUES (4, 'w')");
  // FIRST then LAST makes the cursor seek its end again. A keyset fixed when the cursor opened
  // still ends at id 3, although row 4 is now in the table.
  RUN(s, SQLFetchScroll(s, SQL_FETCH_FIRST, 0));
  RUN(s, SQLFetchScroll(s, SQL_FETCH_LAST, 0));
  EXPECT_EQ(text_of(s, 1), "3");
}

// A cursor of the type open for change over tr with a rowset of 2 rows, id and v bound (and
// variable bookmarks in column 0 when asked), the first rowset fetched.
struct Rowset {
  // Each array has two slots, matching SQL_ATTR_ROW_ARRAY_SIZE 2; slot 0 is SQLSetPos row 1 and
  // slot 1 is row 2. v holds up to 15 characters plus the terminator. Bookmarks are read into
  // 4-byte values; bulk() expects 1 and 2 for the first two rows.
  SQLHSTMT s;
  SQLUINTEGER mark[2] = {};
  SQLLEN mark_ind[2] = {};
  SQLINTEGER id[2] = {};
  SQLLEN id_ind[2] = {};
  char v[2][16] = {};
  SQLLEN v_ind[2] = {};
  SQLUSMALLINT status[2] = {};
  // The comma expression runs t.reset() before t.stmt() inside the initializer. tr is therefore
  // back to three rows, and earlier statements are freed, before s exists. SQL_CONCUR_LOCK is what
  // lets SQLSetPos and SQLBulkOperations change rows through this cursor.
  explicit Rowset(Truth& t, SQLULEN cursor = SQL_CURSOR_KEYSET_DRIVEN, bool marks = false) : s((t.reset(), t.stmt())) {
    set(s, SQL_ATTR_CURSOR_TYPE, cursor);
    set(s, SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
    set(s, SQL_ATTR_ROW_ARRAY_SIZE, 2);
    if (marks) set(s, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
    // The status array lives in this object. The statement writes into it on each fetch and
    // SQLSetPos call while the Rowset is in scope. This call's result is not checked.
    SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    EXPECT_TRUE(ok(SQLExecDirect(s, (SQLCHAR*)"SELECT id, v FROM tr ORDER BY id", SQL_NTS)))
        << diags(SQL_HANDLE_STMT, s);
    // The columns are bound after the execute and before the first fetch. The bookmark column,
    // column 0, is bound only when asked, with a buffer length of one 4-byte element per row.
    if (marks) SQLBindCol(s, 0, SQL_C_VARBOOKMARK, mark, sizeof mark[0], mark_ind);
    SQLBindCol(s, 1, SQL_C_SLONG, id, 0, id_ind);
    SQLBindCol(s, 2, SQL_C_CHAR, v, sizeof v[0], v_ind);
    // The first rowset puts (1, 'x') in slot 0 and (2, 'y') in slot 1.
    EXPECT_TRUE(ok(SQLFetchScroll(s, SQL_FETCH_FIRST, 0))) << diags(SQL_HANDLE_STMT, s);
  }
};

void pos_operation(Truth& t, SQLUSMALLINT op, SQLUSMALLINT lock = SQL_LOCK_NO_CHANGE,
                   SQLULEN cursor = SQL_CURSOR_KEYSET_DRIVEN) {
  Rowset r(t, cursor);
  switch (op) {
    case SQL_POSITION:
      // SQL_UNBIND comes first, so column 2 of row 2 is read by SQLGetData rather than through the
      // bound array. For the first rowset that value is 'y'.
      SQLFreeStmt(r.s, SQL_UNBIND);
      RUN(r.s, SQLSetPos(r.s, 2, SQL_POSITION, lock));
      EXPECT_EQ(text_of(r.s, 2), "y");
      break;
    case SQL_REFRESH:
      // Another statement's change: a keyset cursor reads it, a static one keeps its rows.
      t.run("UPDATE tr SET v = 'fresh' WHERE id = 1");
      RUN(r.s, SQLSetPos(r.s, 1, SQL_REFRESH, lock));
      EXPECT_STREQ(r.v[0], cursor == SQL_CURSOR_STATIC ? "x" : "fresh");
      break;
    case SQL_UPDATE:
      // SQL_UPDATE sends row 2's bound buffers: id stays 2 and v becomes "new". With SQL_NTS the
      // driver measures the text up to its terminator.
      strcpy(r.v[1], "new");
      r.v_ind[1] = SQL_NTS;
      RUN(r.s, SQLSetPos(r.s, 2, SQL_UPDATE, lock));
      EXPECT_EQ(r.status[1], SQL_ROW_UPDATED);
      EXPECT_EQ(t.file_one("SELECT v FROM tr WHERE id = 2"), "new");
      // SQLGetData reads what the row now holds, not what it held before.
      SQLFreeStmt(r.s, SQL_UNBIND);
      // The bound arrays are unbound and row 2 is positioned again, so SQLGetData reads the
      // updated value from the cursor and not from the buffer just sent.
      RUN(r.s, SQLSetPos(r.s, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE));
      EXPECT_EQ(text_of(r.s, 2), t.file_one("SELECT v FROM tr WHERE id = 2"));
      break;
    case SQL_DELETE:
      // This deletes rowset row 1 (id 1). Its status slot is marked and the file's count drops
      // from 3 to 2.
      RUN(r.s, SQLSetPos(r.s, 1, SQL_DELETE, lock));
      EXPECT_EQ(r.status[0], SQL_ROW_DELETED);
      EXPECT_EQ(t.file_one("SELECT count(*) FROM tr"), "2");
      break;
    case SQL_ADD:
      // SQL_ADD takes the new row from rowset row 1's buffers, giving id 9 and 'added', in place
      // of what the fetch left there.
      r.id[0] = 9;
      strcpy(r.v[0], "added");
      r.v_ind[0] = SQL_NTS;
      RUN(r.s, SQLSetPos(r.s, 1, SQL_ADD, lock));
      EXPECT_EQ(t.file_one("SELECT v FROM tr WHERE id = 9"), "added");
      break;
  }
}

// SQLBulkOperations on a cursor of the type, by the bookmarks of the first rowset (rows 1
// and 2).
void bulk(Truth& t, SQLULEN cursor, SQLUSMALLINT op) {
  // The bookmarks are expected to equal the row positions, 1 and 2. UPDATE_BY_BOOKMARK rewrites
  // rows 1 and 2 and leaves z in row 3. DELETE_BY_BOOKMARK leaves only id 3. FETCH_BY_BOOKMARK
  // fills the slots in the order of the bookmark array, 3 and then 1, not in row order.
  Rowset r(t, cursor, true);
  EXPECT_EQ(r.mark[0], 1u);
  EXPECT_EQ(r.mark[1], 2u);
  switch (op) {
    case SQL_ADD:
      // SQL_ADD inserts every row of the rowset buffers, giving ids 8 and 9. The check joins the v
      // of ids above 7 in the order the inner query gives them.
      r.id[0] = 8, r.id[1] = 9;
      strcpy(r.v[0], "eight"), strcpy(r.v[1], "nine");
      r.v_ind[0] = r.v_ind[1] = SQL_NTS;
      RUN(r.s, SQLBulkOperations(r.s, SQL_ADD));
      EXPECT_EQ(t.file_one("SELECT group_concat(v) FROM (SELECT v FROM tr WHERE id > 7 ORDER BY id)"), "eight,nine");
      break;
    case SQL_UPDATE_BY_BOOKMARK:
      strcpy(r.v[0], "b1"), strcpy(r.v[1], "b2");
      r.v_ind[0] = r.v_ind[1] = SQL_NTS;
      RUN(r.s, SQLBulkOperations(r.s, SQL_UPDATE_BY_BOOKMARK));
      EXPECT_EQ(t.file_one("SELECT group_concat(v) FROM (SELECT v FROM tr ORDER BY id)"), "b1,b2,z");
      break;
    case SQL_DELETE_BY_BOOKMARK:
      RUN(r.s, SQLBulkOperations(r.s, SQL_DELETE_BY_BOOKMARK));
      EXPECT_EQ(t.file_one("SELECT group_concat(id) FROM tr"), "3");
      break;
    case SQL_FETCH_BY_BOOKMARK:
      // The slots are overwritten with bookmarks for rows 3 and 1, so the fetch must bring row 3
      // into slot 0 and row 1 into slot 1.
      r.mark[0] = 3, r.mark[1] = 1;
      RUN(r.s, SQLBulkOperations(r.s, SQL_FETCH_BY_BOOKMARK));
      EXPECT_EQ(r.id[0], 3);
      EXPECT_STREQ(r.v[0], "z");
      EXPECT_EQ(r.id[1], 1);
      break;
  }
}

// A bulk operation on a cursor that does not claim it: HYC00, nothing changed.
void bulk_refused(Truth& t, SQLULEN cursor, SQLUSMALLINT op) {
  // The check reads the whole table as id and v joined per row. "1x,2y,3z" is exactly the state
  // reset() left, so the refused call changed nothing.
  Rowset r(t, cursor, true);
  EXPECT_EQ(SQLBulkOperations(r.s, op), SQL_ERROR);
  EXPECT_EQ(diags(SQL_HANDLE_STMT, r.s).substr(0, 5), "HYC00");
  EXPECT_EQ(t.file_one("SELECT group_concat(id || v) FROM (SELECT id, v FROM tr ORDER BY id)"), "1x,2y,3z");
}

// What a cursor of the type sees of its own changes when it fetches the rows again.
void sensitivity(Truth& t, SQLULEN cursor, SQLUINTEGER change) {
  // Every change here is made through the cursor itself with SQLSetPos and then looked for by
  // fetching again. With a rowset of 2, FETCH_LAST over rows 1, 2, 3 and 9 is rows 3 and 9, which
  // puts 9 in slot 1.
  Rowset r(t, cursor);
  if (change == SQL_CA2_SENSITIVITY_ADDITIONS) {
    r.id[0] = 9;
    strcpy(r.v[0], "added");
    r.v_ind[0] = SQL_NTS;
    RUN(r.s, SQLSetPos(r.s, 1, SQL_ADD, SQL_LOCK_NO_CHANGE));
    RUN(r.s, SQLFetchScroll(r.s, SQL_FETCH_LAST, 0));
    EXPECT_EQ(r.id[1], 9) << "the added row ends the result";
    EXPECT_STREQ(r.v[1], "added");
  } else if (change == SQL_CA2_SENSITIVITY_DELETIONS) {
    // Gone from the result, leaving no hole.
    RUN(r.s, SQLSetPos(r.s, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE));
    RUN(r.s, SQLFetchScroll(r.s, SQL_FETCH_FIRST, 0));
    EXPECT_EQ(r.id[0], 2);
  } else {
    strcpy(r.v[0], "upd");
    r.v_ind[0] = SQL_NTS;
    RUN(r.s, SQLSetPos(r.s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
    // v[0] is cleared so the "upd" checked below can only come from the refetch, not from the
    // buffer the update was sent from.
    r.v[0][0] = 0;
    RUN(r.s, SQLFetchScroll(r.s, SQL_FETCH_FIRST, 0));
    EXPECT_STREQ(r.v[0], "upd");
  }
}

// A result of 3 rows through a cursor of the type, read with the bit's call.
void movement(Truth& t, SQLULEN cursor, SQLUINTEGER bit) {
  t.reset();
  SQLHSTMT s = t.stmt();
  set(s, SQL_ATTR_CURSOR_TYPE, cursor);
  SQLUINTEGER mark = 0;
  SQLLEN mark_ind = 0;
  if (bit == SQL_CA1_BOOKMARK) {
    set(s, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
    SQLBindCol(s, 0, SQL_C_VARBOOKMARK, &mark, sizeof mark, &mark_ind);
  }
  RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id FROM tr ORDER BY id", SQL_NTS));
  switch (bit) {
    case SQL_CA1_NEXT:
      RUN(s, SQLFetchScroll(s, SQL_FETCH_NEXT, 0));
      RUN(s, SQLFetchScroll(s, SQL_FETCH_NEXT, 0));
      EXPECT_EQ(text_of(s, 1), "2");
      break;
    case SQL_CA1_ABSOLUTE:
      RUN(s, SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 3));
      EXPECT_EQ(text_of(s, 1), "3");
      RUN(s, SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, -3));
      EXPECT_EQ(text_of(s, 1), "1");
      break;
    case SQL_CA1_RELATIVE:
      RUN(s, SQLFetchScroll(s, SQL_FETCH_NEXT, 0));
      RUN(s, SQLFetchScroll(s, SQL_FETCH_RELATIVE, 2));
      EXPECT_EQ(text_of(s, 1), "3");
      RUN(s, SQLFetchScroll(s, SQL_FETCH_RELATIVE, -1));
      EXPECT_EQ(text_of(s, 1), "2");
      break;
    case SQL_CA1_BOOKMARK: {
      RUN(s, SQLFetchScroll(s, SQL_FETCH_ABSOLUTE, 2));
      // The bookmark of row 2 is copied, because the next fetch overwrites mark.
      const SQLUINTEGER second = mark;
      RUN(s, SQLFetchScroll(s, SQL_FETCH_LAST, 0));
      SQLSetStmtAttr(s, SQL_ATTR_FETCH_BOOKMARK_PTR, (SQLPOINTER)&second, 0);
      RUN(s, SQLFetchScroll(s, SQL_FETCH_BOOKMARK, 0));
      EXPECT_EQ(text_of(s, 1), "2");
      // The fetch-bookmark attribute holds the address of second, a local of this block, so it is
      // cleared before the block ends.
      SQLSetStmtAttr(s, SQL_ATTR_FETCH_BOOKMARK_PTR, nullptr, 0);
      break;
    }
  }
}

// One bit of a cursor type's SQL_*_CURSOR_ATTRIBUTES1, performed on a cursor of the type.
void ca1(Truth& t, SQLULEN cursor, SQLUINTEGER bit) {
  // Maps one ATTRIBUTES1 bit to an action on the given cursor type. LOCK_NO_CHANGE and
  // POS_POSITION share the same action, a positioning with no lock change. Every bit in
  // cursor_claims' kCa1 has a case, so the default fires only for a bit that list does not name.
  switch (bit) {
    case SQL_CA1_NEXT:
    case SQL_CA1_ABSOLUTE:
    case SQL_CA1_RELATIVE:
    case SQL_CA1_BOOKMARK:
      movement(t, cursor, bit);
      break;
    case SQL_CA1_LOCK_NO_CHANGE:
    case SQL_CA1_POS_POSITION:
      pos_operation(t, SQL_POSITION, SQL_LOCK_NO_CHANGE, cursor);
      break;
    case SQL_CA1_LOCK_EXCLUSIVE:
      pos_operation(t, SQL_POSITION, SQL_LOCK_EXCLUSIVE, cursor);
      break;
    case SQL_CA1_LOCK_UNLOCK:
      pos_operation(t, SQL_POSITION, SQL_LOCK_UNLOCK, cursor);
      break;
    case SQL_CA1_POS_UPDATE:
      pos_operation(t, SQL_UPDATE, SQL_LOCK_NO_CHANGE, cursor);
      break;
    case SQL_CA1_POS_DELETE:
      pos_operation(t, SQL_DELETE, SQL_LOCK_NO_CHANGE, cursor);
      break;
    case SQL_CA1_POS_REFRESH:
      pos_operation(t, SQL_REFRESH, SQL_LOCK_NO_CHANGE, cursor);
      break;
    case SQL_CA1_POSITIONED_UPDATE:
      positioned_update(t, cursor);
      break;
    case SQL_CA1_POSITIONED_DELETE:
      positioned_delete(t, cursor);
      break;
    case SQL_CA1_SELECT_FOR_UPDATE:
      select_for_update(t, cursor);
      break;
    case SQL_CA1_BULK_ADD:
      bulk(t, cursor, SQL_ADD);
      break;
    case SQL_CA1_BULK_UPDATE_BY_BOOKMARK:
      bulk(t, cursor, SQL_UPDATE_BY_BOOKMARK);
      break;
    case SQL_CA1_BULK_DELETE_BY_BOOKMARK:
      bulk(t, cursor, SQL_DELETE_BY_BOOKMARK);
      break;
    case SQL_CA1_BULK_FETCH_BY_BOOKMARK:
      bulk(t, cursor, SQL_FETCH_BY_BOOKMARK);
      break;
    default:
      ADD_FAILURE() << "no action for bit 0x" << std::hex << bit;
  }
}

// The rows of a query through a cursor of the type, counted.
int rows_of(SQLHSTMT s) {
  // A row counts while the fetch succeeds, warnings included. The loop stops at SQL_NO_DATA or at
  // an error.
  int n = 0;
  while (ok(SQLFetch(s))) n++;
  return n;
}

// One bit of a cursor type's SQL_*_CURSOR_ATTRIBUTES2, performed on a cursor of the type.
void ca2(Truth& t, SQLULEN cursor, SQLUINTEGER bit) {
  // One reset() serves every branch. Branches that change tr, like the positioned update, call
  // reset() again through their helpers.
  t.reset();
  switch (bit) {
    case SQL_CA2_READ_ONLY_CONCURRENCY:
    case SQL_CA2_LOCK_CONCURRENCY: {
      // Lock concurrency must allow a positioned UPDATE through the named cursor. Read-only
      // concurrency must refuse a SQLSetPos update with HY092 and leave 'x' in the file. Either
      // way, the value set must also read back unchanged.
      const SQLULEN concurrency = bit == SQL_CA2_LOCK_CONCURRENCY ? SQL_CONCUR_LOCK : SQL_CONCUR_READ_ONLY;
      SQLHSTMT s = t.stmt();
      set(s, SQL_ATTR_CURSOR_TYPE, cursor);
      set(s, SQL_ATTR_CONCURRENCY, concurrency);
      SQLULEN got = 0;
      EXPECT_EQ(SQLGetStmtAttr(s, SQL_ATTR_CONCURRENCY, &got, 0, nullptr), SQL_SUCCESS);
      EXPECT_EQ(got, concurrency);
      RUN(s, SQLSetCursorName(s, (SQLCHAR*)"TRUTH_C", SQL_NTS));
      RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id, v FROM tr ORDER BY id", SQL_NTS));
      RUN(s, SQLFetch(s));
      if (bit == SQL_CA2_LOCK_CONCURRENCY) {
        SQLHSTMT u = t.stmt();
        RUN(u, SQLExecDirect(u, (SQLCHAR*)"UPDATE tr SET v = 'c' WHERE CURRENT OF TRUTH_C", SQL_NTS));
        EXPECT_EQ(t.file_one("SELECT v FROM tr WHERE id = 1"), "c");
      } else {
        // A read-only cursor's rows are not changed through it.
        EXPECT_EQ(SQLSetPos(s, 1, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
        EXPECT_EQ(diags(SQL_HANDLE_STMT, s).substr(0, 5), "HY092");
        EXPECT_EQ(t.file_one("SELECT v FROM tr WHERE id = 1"), "x");
      }
      break;
    }
    case SQL_CA2_SENSITIVITY_ADDITIONS:
    case SQL_CA2_SENSITIVITY_DELETIONS:
    case SQL_CA2_SENSITIVITY_UPDATES:
      sensitivity(t, cursor, bit);
      break;
    case SQL_CA2_MAX_ROWS_SELECT: {
      SQLHSTMT s = t.stmt();
      set(s, SQL_ATTR_CURSOR_TYPE, cursor);
      set(s, SQL_ATTR_MAX_ROWS, 2);
      // With 3 rows in tr and a limit of 2, only 2 rows may be fetched.
      RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id FROM tr", SQL_NTS));
      EXPECT_EQ(rows_of(s), 2);
      break;
    }
    case SQL_CA2_MAX_ROWS_CATALOG: {
      // With tr_more made, the pattern "tr%" matches at least two tables, tr and tr_more. Only
      // then does a count of 1 show the limit was applied to the catalog result. The table is
      // dropped afterwards so later rows do not see it.
      t.run("CREATE TABLE tr_more (x INTEGER)");
      SQLHSTMT s = t.stmt();
      set(s, SQL_ATTR_CURSOR_TYPE, cursor);
      set(s, SQL_ATTR_MAX_ROWS, 1);
      RUN(s, SQLTables(s, nullptr, 0, nullptr, 0, (SQLCHAR*)"tr%", SQL_NTS, nullptr, 0));
      EXPECT_EQ(rows_of(s), 1);
      t.run("DROP TABLE tr_more");
      break;
    }
    case SQL_CA2_CRC_EXACT:
    case SQL_CA2_CRC_APPROXIMATE: {
      // The cursor row count is there; an approximate one is at least the rows read so far.
      SQLHSTMT s = t.stmt();
      set(s, SQL_ATTR_CURSOR_TYPE, cursor);
      RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id FROM tr", SQL_NTS));
      RUN(s, SQLFetch(s));
      SQLLEN count = -1;
      // Record 0 is the diagnostic header, where SQL_DIAG_CURSOR_ROW_COUNT lives. It is read after
      // one fetch, so an approximate count has seen at least that row.
      EXPECT_EQ(SQLGetDiagField(SQL_HANDLE_STMT, s, 0, SQL_DIAG_CURSOR_ROW_COUNT, &count, 0, nullptr), SQL_SUCCESS);
      if (bit == SQL_CA2_CRC_EXACT)
        EXPECT_EQ(count, 3);
      else
        EXPECT_TRUE(count >= 1 && count <= 3) << count;
      break;
    }
    case SQL_CA2_SIMULATE_NON_UNIQUE:
    case SQL_CA2_SIMULATE_TRY_UNIQUE:
    case SQL_CA2_SIMULATE_UNIQUE: {
      // Each CA2 simulate bit is paired with its SQL_ATTR_SIMULATE_CURSOR value. The statement s
      // only proves the value is accepted with SQL_SUCCESS: positioned_update's reset() frees it,
      // and the update runs on fresh statements.
      const SQLULEN simulate = bit == SQL_CA2_SIMULATE_NON_UNIQUE   ? SQL_SC_NON_UNIQUE
                               : bit == SQL_CA2_SIMULATE_TRY_UNIQUE ? SQL_SC_TRY_UNIQUE
                                                                    : SQL_SC_UNIQUE;
      // Positioned statements are the server's own, not simulated: the setting is taken
      // and a positioned change changes the one row the cursor is on.
      SQLHSTMT s = t.stmt();
      set(s, SQL_ATTR_CURSOR_TYPE, cursor);
      set(s, SQL_ATTR_SIMULATE_CURSOR, simulate);
      positioned_update(t, cursor);
      break;
    }
    default:
      ADD_FAILURE() << "no action for bit 0x" << std::hex << bit;
  }
}

// What applications do where SQL_GD_BLOCK is claimed: a rowset of rows on the default
// (forward-only) cursor, then each row positioned and every column read with SQLGetData.
void getdata_block(Truth& t) {
  // A rowset of 3 on a 3-row result: one SQLFetch takes all rows. Each row is then positioned and
  // read, giving "1|x", "2|y", "3|z", the same text sqlite_rows joins from the file.
  t.reset();
  SQLHSTMT s = t.stmt();
  set(s, SQL_ATTR_ROW_ARRAY_SIZE, 3);
  SQLULEN fetched = 0;
  // The pointer to the local fetched is set without a check. The statement writes the row count
  // there on each fetch while this function runs.
  SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
  RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id, v FROM tr ORDER BY id", SQL_NTS));
  RUN(s, SQLFetch(s));
  ASSERT_EQ(fetched, 3u);
  std::vector<std::string> got;
  // Rowset rows are numbered from 1, so the loop covers 1 to fetched.
  for (SQLSETPOSIROW row = 1; row <= fetched; row++) {
    RUN(s, SQLSetPos(s, row, SQL_POSITION, SQL_LOCK_NO_CHANGE));
    got.push_back(text_of(s, 1) + "|" + text_of(s, 2));
  }
  EXPECT_EQ(got, t.file_rows("SELECT id, v FROM tr ORDER BY id"));
  // Moving is all a forward-only cursor does with SQLSetPos (this one is read-only too:
  // its changes are refused as such).
  const struct {
    SQLUSMALLINT op, lock;
    const char* state;
  } refused[] = {{SQL_REFRESH, SQL_LOCK_NO_CHANGE, "HY109"},
                 {SQL_POSITION, SQL_LOCK_EXCLUSIVE, "HY109"},
                 {SQL_UPDATE, SQL_LOCK_NO_CHANGE, "HY092"},
                 {SQL_DELETE, SQL_LOCK_NO_CHANGE, "HY092"}};
  // Each refused call must return SQL_ERROR with its own SQLSTATE. The count check after the loop
  // confirms none of them changed the table.
  for (const auto& r : refused) {
    EXPECT_EQ(SQLSetPos(s, 1, r.op, r.lock), SQL_ERROR) << r.op;
    EXPECT_EQ(diags(SQL_HANDLE_STMT, s).substr(0, 5), r.state) << r.op;
  }
  EXPECT_EQ(t.file_one("SELECT count(*) FROM tr"), "3");
  // The rowset holds rows 1 to 3, so row 4 lies outside it.
  EXPECT_EQ(SQLSetPos(s, 4, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR) << "beyond the rowset";
  EXPECT_EQ(diags(SQL_HANDLE_STMT, s).substr(0, 5), "HY107");
  // The first fetch already took all three rows, so the next one has none.
  EXPECT_EQ(SQLFetch(s), SQL_NO_DATA);
}

// Only the three SQL_GD bits in the table reach this function. Any other bit runs the query and
// checks nothing.
void getdata(Truth& t, SQLUINTEGER bit) {
  if (bit == SQL_GD_BLOCK) return getdata_block(t);
  t.reset();
  SQLHSTMT s = t.stmt();
  RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id, v FROM tr ORDER BY id", SQL_NTS));
  char text[16] = {0};
  SQLLEN ind[2] = {};
  switch (bit) {
    case SQL_GD_ANY_COLUMN:  // an unbound column before a bound one
      // Column 2 is bound and column 1 is read with SQLGetData after the fetch.
      SQLBindCol(s, 2, SQL_C_CHAR, text, sizeof text, ind);
      RUN(s, SQLFetch(s));
      EXPECT_EQ(text_of(s, 1), "1");
      break;
    case SQL_GD_ANY_ORDER:
      // Reading column 2 before column 1 goes backwards through the row.
      RUN(s, SQLFetch(s));
      EXPECT_EQ(text_of(s, 2), "x");
      EXPECT_EQ(text_of(s, 1), "1");
      break;
  }
}

// SQLExtendedFetch (ODBC 2's SQL_FETCH_DIRECTION) on a static cursor of one-row rowsets.
void extended(Truth& t, SQLUINTEGER bit) {
  // A static cursor with the default rowset of one row, so every SQLExtendedFetch must report
  // exactly 1 row fetched. Bookmarks are switched on only for the bookmark bit.
  t.reset();
  SQLHSTMT s = t.stmt();
  set(s, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
  if (bit == SQL_FD_FETCH_BOOKMARK) set(s, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
  RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id FROM tr ORDER BY id", SQL_NTS));
  SQLINTEGER id = 0;
  SQLLEN ind = 0;
  SQLBindCol(s, 1, SQL_C_SLONG, &id, 0, &ind);
  SQLULEN rows = 0;
  SQLUSMALLINT status[1] = {};
  // id is zeroed before each fetch, so the value checked came from that fetch. RUN inside the
  // lambda returns only from the lambda, so the EXPECT after a failed fetch still runs.
  auto fetch = [&](SQLUSMALLINT orientation, SQLLEN offset) {
    id = 0;
    RUN(s, SQLExtendedFetch(s, orientation, offset, &rows, status));
    EXPECT_EQ(rows, 1u);
  };
  switch (bit) {
    case SQL_FD_FETCH_NEXT:
      fetch(SQL_FETCH_NEXT, 0);
      fetch(SQL_FETCH_NEXT, 0);
      EXPECT_EQ(id, 2);
      break;
    case SQL_FD_FETCH_FIRST:
      fetch(SQL_FETCH_LAST, 0);
      fetch(SQL_FETCH_FIRST, 0);
      EXPECT_EQ(id, 1);
      break;
    case SQL_FD_FETCH_LAST:
      fetch(SQL_FETCH_LAST, 0);
      EXPECT_EQ(id, 3);
      break;
    case SQL_FD_FETCH_PRIOR:
      fetch(SQL_FETCH_LAST, 0);
      fetch(SQL_FETCH_PRIOR, 0);
      EXPECT_EQ(id, 2);
      break;
    case SQL_FD_FETCH_ABSOLUTE:
      fetch(SQL_FETCH_ABSOLUTE, 2);
      EXPECT_EQ(id, 2);
      break;
    case SQL_FD_FETCH_RELATIVE:
      fetch(SQL_FETCH_FIRST, 0);
      fetch(SQL_FETCH_RELATIVE, 2);
      EXPECT_EQ(id, 3);
      break;
    case SQL_FD_FETCH_BOOKMARK:
      // ODBC 2's bookmark is the offset itself.
      fetch(SQL_FETCH_LAST, 0);
      fetch(SQL_FETCH_BOOKMARK, 2);
      EXPECT_EQ(id, 2);
      break;
  }
}

// A bookmark taken from row 2 still names row 2 after what the bit names happened.
void bookmark_persists(Truth& t, SQLUINTEGER bit) {
  // Autocommit is turned off before the Rowset opens, so the commit below ends the transaction the
  // cursor was opened in.
  if (bit == SQL_BP_TRANSACTION)
    ASSERT_EQ(SQLSetConnectAttr(t.dbc(), SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
  Rowset r(t, SQL_CURSOR_KEYSET_DRIVEN, true);
  // The bookmark of rowset row 2 is copied, because later fetches rewrite r.mark.
  const SQLUINTEGER second = r.mark[1];
  switch (bit) {
    case SQL_BP_DELETE:
      RUN(r.s, SQLSetPos(r.s, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE));
      break;
    case SQL_BP_UPDATE:
      strcpy(r.v[1], "upd");
      r.v_ind[1] = SQL_NTS;
      RUN(r.s, SQLSetPos(r.s, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE));
      break;
    case SQL_BP_SCROLL:
      RUN(r.s, SQLFetchScroll(r.s, SQL_FETCH_LAST, 0));
      break;
    case SQL_BP_TRANSACTION:
      // The commit closes the cursor; the statement runs again and the bookmark still holds.
      EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, t.dbc(), SQL_COMMIT), SQL_SUCCESS);
      SQLFreeStmt(r.s, SQL_CLOSE);
      RUN(r.s, SQLExecDirect(r.s, (SQLCHAR*)"SELECT id, v FROM tr ORDER BY id", SQL_NTS));
      RUN(r.s, SQLFetchScroll(r.s, SQL_FETCH_NEXT, 0));
      break;
  }
  // Fetching by bookmark with a rowset of 2 starts at the bookmarked row, so slot 0 must hold id
  // 2. Its v is "upd" only after the update case.
  SQLSetStmtAttr(r.s, SQL_ATTR_FETCH_BOOKMARK_PTR, (SQLPOINTER)&second, 0);
  RUN(r.s, SQLFetchScroll(r.s, SQL_FETCH_BOOKMARK, 0));
  EXPECT_EQ(r.id[0], 2);
  EXPECT_STREQ(r.v[0], bit == SQL_BP_UPDATE ? "upd" : "y");
  if (bit == SQL_BP_DELETE) {
    // Not claimed: the bookmark of a row deleted names no row, never the row after it.
    RUN(r.s, SQLSetPos(r.s, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE));
    EXPECT_EQ(SQLFetchScroll(r.s, SQL_FETCH_BOOKMARK, 0), SQL_ERROR);
    EXPECT_EQ(diags(SQL_HANDLE_STMT, r.s).substr(0, 5), "HY109");
  }
  SQLSetStmtAttr(r.s, SQL_ATTR_FETCH_BOOKMARK_PTR, nullptr, 0);
  // For the transaction case, the cursor is closed, the work committed, and autocommit turned back
  // on, so later rows run with autocommit as connect() left it.
  if (bit == SQL_BP_TRANSACTION) {
    SQLFreeStmt(r.s, SQL_CLOSE);
    SQLEndTran(SQL_HANDLE_DBC, t.dbc(), SQL_COMMIT);
    EXPECT_EQ(SQLSetConnectAttr(t.dbc(), SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0), SQL_SUCCESS);
  }
}

// What a transaction's end does to an open cursor (SQL_CB_CLOSE: closed, the prepared
// statement kept); end is SQL_COMMIT or SQL_ROLLBACK.
void cursor_at_end(Truth& t, SQLUINTEGER behavior, SQLSMALLINT end) {
  // Every row reaching here asserts the answer is SQL_CB_CLOSE, because the steps below expect
  // that behavior. The statement is prepared once and executed twice with no second SQLPrepare,
  // which shows the prepared statement survived the transaction's end.
  ASSERT_EQ(behavior, static_cast<SQLUINTEGER>(SQL_CB_CLOSE)) << "the rows below perform SQL_CB_CLOSE";
  t.reset();
  ASSERT_EQ(SQLSetConnectAttr(t.dbc(), SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
  SQLHSTMT s = t.stmt();
  RUN(s, SQLPrepare(s, (SQLCHAR*)"SELECT id FROM tr ORDER BY id", SQL_NTS));
  RUN(s, SQLExecute(s));
  RUN(s, SQLFetch(s));
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, t.dbc(), end), SQL_SUCCESS);
  // Any result other than success counts, such as an invalid cursor state or SQL_NO_DATA.
  EXPECT_FALSE(ok(SQLFetch(s))) << "the cursor is closed";
  RUN(s, SQLExecute(s));
  RUN(s, SQLFetch(s));
  EXPECT_EQ(text_of(s, 1), "1");
  SQLFreeStmt(s, SQL_CLOSE);
  // The close and commit end the transaction before autocommit is switched back on for later rows.
  SQLEndTran(SQL_HANDLE_DBC, t.dbc(), SQL_COMMIT);
  EXPECT_EQ(SQLSetConnectAttr(t.dbc(), SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0), SQL_SUCCESS);
}

// A transaction at an isolation level: set, read back, and a change rolled back is not
// stored while a second connection's own transaction reads the rows committed.
void isolation(Truth& t, SQLUINTEGER level, bool set_level) {
  // The level is set only for the SQL_TXN_ISOLATION_OPTION rows. Otherwise it must be what a new
  // connection already reads back. The SQL_MULTIPLE_ACTIVE_TXN row passes SQL_TXN_SERIALIZABLE
  // unset, so it also requires that as the default.
  t.reset();
  SQLHDBC c = t.other();
  if (set_level)
    ASSERT_EQ(SQLSetConnectAttr(c, SQL_ATTR_TXN_ISOLATION, (SQLPOINTER)(uintptr_t)level, 0), SQL_SUCCESS)
        << diags(SQL_HANDLE_DBC, c);
  SQLUINTEGER got = 0;
  EXPECT_EQ(SQLGetConnectAttr(c, SQL_ATTR_TXN_ISOLATION, &got, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(got, level);
  // With both connections' autocommit off, c's INSERT of id 50 stays uncommitted while the main
  // connection reads and commits. c keeps autocommit off until TearDown disconnects it.
  ASSERT_EQ(SQLSetConnectAttr(c, SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetConnectAttr(t.dbc(), SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
  SQLHSTMT w = t.stmt_on(c);
  RUN(w, SQLExecDirect(w, (SQLCHAR*)"INSERT INTO tr VALUES (50, 'gone')", SQL_NTS));
  // Another connection's transaction is active at the same time.
  SQLHSTMT r = t.stmt();
  RUN(r, SQLExecDirect(r, (SQLCHAR*)"SELECT count(*) FROM tr WHERE id <= 3", SQL_NTS));
  RUN(r, SQLFetch(r));
  EXPECT_EQ(text_of(r, 1), "3");
  SQLFreeStmt(r, SQL_CLOSE);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, t.dbc(), SQL_COMMIT), SQL_SUCCESS);
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, c, SQL_ROLLBACK), SQL_SUCCESS);
  // The rollback on c must leave no row 50 in the file.
  EXPECT_EQ(t.file_one("SELECT count(*) FROM tr WHERE id = 50"), "0");
  EXPECT_EQ(SQLSetConnectAttr(t.dbc(), SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0), SQL_SUCCESS);
}

// {fn CONVERT(column, SQL_CHAR)} of a column of the kind the answer names: a character
// result with the text SQLite makes of the value. The server keeps FLOAT as double and
// VARBINARY as a binary long kind: those columns are what such values are stored in.
void convert_to_char(Truth& t, const char* column) {
  // Several rows share cvt, so it is made only once per test. The existence check reads the file,
  // and the table is created through the driver. Its single row holds one sample value per column.
  if (t.file_one("SELECT count(*) FROM sqlite_master WHERE name = 'cvt'") == "0") {
    t.run(
        "CREATE TABLE cvt (c_char CHAR(6), c_date DATE, c_dec DECIMAL(10,2), c_double DOUBLE PRECISION, "
        "c_float FLOAT, c_int INTEGER, c_text TEXT, c_num NUMERIC(8,3), c_real REAL, c_small SMALLINT, c_time TIME, "
        "c_stamp TIMESTAMP, c_tiny TINYINT, c_varbin VARBINARY, c_vchar VARCHAR(8), c_blob BLOB, c_big BIGINT, "
        "c_bit BIT, c_nchar NCHAR(4), c_nvchar NVARCHAR(8), c_ntext NTEXT)");
    t.run(
        "INSERT INTO cvt VALUES ('ab', '2024-02-29', 12.5, 2.25, 0.5, 42, 'long text', 3.125, 1.5, 7, '13:45:30', "
        "'2024-02-29 13:45:30', 3, X'6869', 'vc', X'6F6B', 9000000000, 1, 'nc', 'nvc', 'ntext')");
  }
  SQLHSTMT s = t.stmt();
  // The driver result must be a character type, and its text must equal what SQLite gives for
  // CAST(column AS TEXT) on the same row of the file.
  const std::string q = std::string("SELECT {fn CONVERT(") + column + ", SQL_CHAR)} FROM cvt";
  RUN(s, SQLExecDirect(s, (SQLCHAR*)q.c_str(), SQL_NTS));
  SQLSMALLINT type = 0;
  RUN(s, SQLDescribeCol(s, 1, nullptr, 0, nullptr, &type, nullptr, nullptr, nullptr));
  EXPECT_TRUE(type == SQL_CHAR || type == SQL_VARCHAR || type == SQL_LONGVARCHAR) << type;
  RUN(s, SQLFetch(s));
  EXPECT_EQ(text_of(s, 1), t.file_one(std::string("SELECT CAST(") + column + " AS TEXT) FROM cvt"));
}

// Three parameter sets run "WHERE id <= ?" with 1, 2 and 3, updating 1, 2 and 3 rows in turn.
// Without batches, one count of 6 comes back and no further result. Otherwise each set has its own
// result: 1 first, then 2 after SQLMoreResults.
void param_array_counts(Truth& t, SQLUINTEGER value) {
  t.reset();
  SQLHSTMT s = t.stmt();
  SQLINTEGER ids[3] = {1, 2, 3};
  SQLULEN done = 0;
  set(s, SQL_ATTR_PARAMSET_SIZE, 3);
  SQLSetStmtAttr(s, SQL_ATTR_PARAMS_PROCESSED_PTR, &done, 0);
  RUN(s, SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, ids, 0, nullptr));
  RUN(s, SQLExecDirect(s, (SQLCHAR*)"UPDATE tr SET v = 'p' WHERE id <= ?", SQL_NTS));
  EXPECT_EQ(done, 3u);
  SQLLEN n = 0;
  EXPECT_EQ(SQLRowCount(s, &n), SQL_SUCCESS);
  if (value == SQL_PARC_NO_BATCH) {
    EXPECT_EQ(n, 1 + 2 + 3) << "one count, summed over the sets";
    EXPECT_EQ(SQLMoreResults(s), SQL_NO_DATA);
  } else {
    EXPECT_EQ(n, 1) << "the first set's count";
    ASSERT_EQ(SQLMoreResults(s), SQL_SUCCESS);
    EXPECT_EQ(SQLRowCount(s, &n), SQL_SUCCESS);
    EXPECT_EQ(n, 2);
  }
}

void cursor_name_length(Truth& t, SQLUINTEGER value) {
  SQLHSTMT s = t.stmt();
  // The name is exactly the advertised length, for example 18 'C's for an answer of 18. It must
  // come back whole through a 128-byte buffer.
  const std::string name(value, 'C');
  RUN(s, SQLSetCursorName(s, (SQLCHAR*)name.c_str(), SQL_NTS));
  char back[128] = {0};
  SQLSMALLINT len = 0;
  RUN(s, SQLGetCursorName(s, (SQLCHAR*)back, sizeof back, &len));
  EXPECT_EQ(std::string(back), name);
}

void user_name_length(Truth& t, SQLUINTEGER value) {
  // The advertised length must be 31, the login SetUp gave the peer. The connection is made and
  // freed here, not through other(), because it logs in as that user and not as alice.
  ASSERT_EQ(value, kLongUser.size()) << "the peer knows a user of the length advertised";
  SQLHDBC c = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, t.env(), &c), SQL_SUCCESS);
  const std::string in = "DSN=kvn_dsn;UID=" + kLongUser + ";PWD=pw1";
  const SQLRETURN rc =
      SQLDriverConnect(c, nullptr, (SQLCHAR*)in.c_str(), SQL_NTS, nullptr, 0, nullptr, SQL_DRIVER_NOPROMPT);
  EXPECT_TRUE(ok(rc)) << diags(SQL_HANDLE_DBC, c);
  char user[64] = {0};
  SQLSMALLINT len = 0;
  if (ok(rc)) {
    EXPECT_EQ(SQLGetInfo(c, SQL_USER_NAME, user, sizeof user, &len), SQL_SUCCESS);
    EXPECT_EQ(std::string(user), kLongUser);
    SQLDisconnect(c);
  }
  SQLFreeHandle(SQL_HANDLE_DBC, c);
}

// A table and a column of the name length advertised, made and read back.
void name_length(Truth& t, SQLUINTEGER value, bool table) {
  // The name is exactly the advertised length and ends in '1': an answer of 4 gives "ttt1" as a
  // table or "ccc1" as a column. The column case uses a table named after the length, such as
  // names_4. The tables made here stay in the catalog.
  const std::string name = std::string(value - 1, table ? 't' : 'c') + "1";
  SQLHSTMT s = t.stmt();
  const std::string create = table ? "CREATE TABLE " + name + " (c INTEGER)"
                                   : "CREATE TABLE names_" + std::to_string(value) + " (" + name + " INTEGER)";
  RUN(s, SQLExecDirect(s, (SQLCHAR*)create.c_str(), SQL_NTS));
  const std::string q = table ? "SELECT c FROM " + name : "SELECT " + name + " FROM names_" + std::to_string(value);
  RUN(s, SQLExecDirect(s, (SQLCHAR*)q.c_str(), SQL_NTS));
  char col[128] = {0};
  SQLSMALLINT len = 0, type = 0, digits = 0, nullable = 0;
  SQLULEN size = 0;
  RUN(s, SQLDescribeCol(s, 1, (SQLCHAR*)col, sizeof col, &len, &type, &size, &digits, &nullable));
  // Only the column name is compared. For a table name, success means the SELECT ran against the
  // long name.
  if (!table) EXPECT_EQ(std::string(col), name);
  SQLFreeStmt(s, SQL_CLOSE);
}

// A CREATE TABLE and an INSERT in one transaction are both rolled back. Neither may reach the
// file, which is what SQL_TC_ALL claims. Autocommit is restored afterwards.
void transactions(Truth& t) {
  t.reset();
  ASSERT_EQ(SQLSetConnectAttr(t.dbc(), SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_OFF, 0), SQL_SUCCESS);
  SQLHSTMT s = t.stmt();
  RUN(s, SQLExecDirect(s, (SQLCHAR*)"CREATE TABLE txn_made (x INTEGER)", SQL_NTS));
  RUN(s, SQLExecDirect(s, (SQLCHAR*)"INSERT INTO tr VALUES (50, 'gone')", SQL_NTS));
  EXPECT_EQ(SQLEndTran(SQL_HANDLE_DBC, t.dbc(), SQL_ROLLBACK), SQL_SUCCESS);
  EXPECT_EQ(t.file_one("SELECT count(*) FROM tr WHERE id = 50"), "0");
  EXPECT_EQ(t.file_one("SELECT count(*) FROM sqlite_master WHERE name = 'txn_made'"), "0");
  EXPECT_EQ(SQLSetConnectAttr(t.dbc(), SQL_ATTR_AUTOCOMMIT, (SQLPOINTER)SQL_AUTOCOMMIT_ON, 0), SQL_SUCCESS);
}

void async_statement(Truth& t) {
  t.reset();
  SQLHSTMT s = t.stmt();
  set(s, SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_ON);
  SQLRETURN rc;
  // The same call is repeated while it returns SQL_STILL_EXECUTING, up to 100000 times. RUN then
  // requires the final result to be a success.
  int polls = 0;
  while ((rc = SQLExecDirect(s, (SQLCHAR*)"SELECT count(*) FROM tr", SQL_NTS)) == SQL_STILL_EXECUTING && polls < 100000)
    polls++;
  RUN(s, rc);
  RUN(s, SQLFetch(s));
  EXPECT_EQ(text_of(s, 1), "3");
  // The setting is the connection's: later statements run as before.
  SQLFreeStmt(s, SQL_CLOSE);
  set(s, SQL_ATTR_ASYNC_ENABLE, SQL_ASYNC_ENABLE_OFF);
}

// MASK: the row runs when its bit is claimed; ABSENT: when it is not (what happens instead);
// VALUE16, VALUE32, YES: the answer given to the row; SERVER: the answer describes the
// database server's SQL, which the peer over SQLite does not speak whole: asked, not run.
enum Kind { MASK, ABSENT, VALUE16, VALUE32, YES, SERVER };

// A row of the table. act receives the row's bit for MASK and ABSENT rows, or the answer for the
// other kinds. It is null only in SERVER rows, which are never run.
struct Claim {
  SQLUSMALLINT info;
  const char* info_name;
  Kind kind;
  SQLUINTEGER bit;  // MASK, ABSENT: the bit; others unused
  std::function<void(Truth&, SQLUINTEGER)> act;
};

// Expands to the constant and its spelling, filling two neighboring fields at once, such as info
// and info_name.
#define ID(x) x, #x

// Built once and kept. Rows may share an info, but the test reads each answer in the form the
// first such row's kind names. All rows of one info must therefore agree: MASK, ABSENT and VALUE32
// read 32 bits, VALUE16 reads 16, and YES reads a string.
const std::vector<Claim>& claims() {
  static const std::vector<Claim> kClaims = {
      // Batches: two statements in one text, each with its result.
      {ID(SQL_BATCH_SUPPORT), MASK, SQL_BS_SELECT_EXPLICIT,
       [](Truth& t, SQLUINTEGER) {
         EXPECT_EQ(batch_results(t, "SELECT 1; SELECT 2"), (std::vector<std::string>{"1", "2"}));
       }},
      {ID(SQL_BATCH_SUPPORT), MASK, SQL_BS_ROW_COUNT_EXPLICIT,
       [](Truth& t, SQLUINTEGER) {
         t.reset();
         // After reset(), the first UPDATE matches id 1 alone and the second matches all three
         // rows, so the counts are 1 and 3.
         EXPECT_EQ(batch_results(t, "UPDATE tr SET v = v WHERE id = 1; UPDATE tr SET v = v"),
                   (std::vector<std::string>{"count 1", "count 3"}));
       }},
      {ID(SQL_BATCH_ROW_COUNT), MASK, SQL_BRC_EXPLICIT,
       [](Truth& t, SQLUINTEGER) {
         t.reset();
         // The first DELETE removes id 1, and the second removes the two rows left.
         EXPECT_EQ(batch_results(t, "DELETE FROM tr WHERE id = 1; DELETE FROM tr"),
                   (std::vector<std::string>{"count 1", "count 2"}));
       }},
      {ID(SQL_MULT_RESULT_SETS), YES, 0,
       [](Truth& t, SQLUINTEGER) {
         EXPECT_EQ(batch_results(t, "SELECT 'a'; SELECT 'b'"), (std::vector<std::string>{"a", "b"}));
       }},
      {ID(SQL_PARAM_ARRAY_ROW_COUNTS), VALUE32, 0, param_array_counts},

      // Forward-only cursors.
      {ID(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1), MASK, SQL_CA1_NEXT,
       [](Truth& t, SQLUINTEGER) { scroll(t, SQL_CURSOR_FORWARD_ONLY); }},
      {ID(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1), MASK, SQL_CA1_POSITIONED_UPDATE,
       [](Truth& t, SQLUINTEGER) { positioned_update(t, SQL_CURSOR_FORWARD_ONLY); }},
      {ID(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1), MASK, SQL_CA1_POSITIONED_DELETE,
       [](Truth& t, SQLUINTEGER) { positioned_delete(t, SQL_CURSOR_FORWARD_ONLY); }},
      {ID(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES1), MASK, SQL_CA1_SELECT_FOR_UPDATE,
       [](Truth& t, SQLUINTEGER) { select_for_update(t); }},
      {ID(SQL_POSITIONED_STATEMENTS), MASK, SQL_PS_POSITIONED_DELETE,
       [](Truth& t, SQLUINTEGER) { positioned_delete(t, SQL_CURSOR_KEYSET_DRIVEN); }},
      {ID(SQL_POSITIONED_STATEMENTS), MASK, SQL_PS_POSITIONED_UPDATE,
       [](Truth& t, SQLUINTEGER) { positioned_update(t, SQL_CURSOR_STATIC); }},
      {ID(SQL_POSITIONED_STATEMENTS), MASK, SQL_PS_SELECT_FOR_UPDATE,
       [](Truth& t, SQLUINTEGER) { select_for_update(t); }},
      {ID(SQL_MAX_CURSOR_NAME_LEN), VALUE16, 0, cursor_name_length},

      // Scrolling, concurrency, SQLSetPos and SQLGetData.
      {ID(SQL_SCROLL_OPTIONS), MASK, SQL_SO_FORWARD_ONLY,
       [](Truth& t, SQLUINTEGER) { scroll(t, SQL_CURSOR_FORWARD_ONLY); }},
      {ID(SQL_SCROLL_OPTIONS), MASK, SQL_SO_KEYSET_DRIVEN,
       [](Truth& t, SQLUINTEGER) { scroll(t, SQL_CURSOR_KEYSET_DRIVEN); }},
      {ID(SQL_SCROLL_OPTIONS), ABSENT, SQL_SO_DYNAMIC, dynamic_is_keyset},
      {ID(SQL_SCROLL_OPTIONS), MASK, SQL_SO_MIXED,
       [](Truth& t, SQLUINTEGER) { scroll(t, SQL_CURSOR_KEYSET_DRIVEN, 2); }},
      {ID(SQL_SCROLL_OPTIONS), MASK, SQL_SO_STATIC, [](Truth& t, SQLUINTEGER) { scroll(t, SQL_CURSOR_STATIC); }},
      {ID(SQL_SCROLL_CONCURRENCY), MASK, SQL_SCCO_READ_ONLY,
       [](Truth& t, SQLUINTEGER) {
         // Read-only concurrency on a static cursor: both attributes must be taken with
         // SQL_SUCCESS, and the cursor must jump to its last row.
         SQLHSTMT s = t.stmt();
         set(s, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
         set(s, SQL_ATTR_CONCURRENCY, SQL_CONCUR_READ_ONLY);
         RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id FROM tr", SQL_NTS));
         RUN(s, SQLFetchScroll(s, SQL_FETCH_LAST, 0));
       }},
      {ID(SQL_SCROLL_CONCURRENCY), MASK, SQL_SCCO_LOCK, [](Truth& t, SQLUINTEGER) { pos_operation(t, SQL_UPDATE); }},
      {ID(SQL_POS_OPERATIONS), MASK, SQL_POS_POSITION, [](Truth& t, SQLUINTEGER) { pos_operation(t, SQL_POSITION); }},
      {ID(SQL_POS_OPERATIONS), MASK, SQL_POS_REFRESH, [](Truth& t, SQLUINTEGER) { pos_operation(t, SQL_REFRESH); }},
      {ID(SQL_POS_OPERATIONS), MASK, SQL_POS_UPDATE, [](Truth& t, SQLUINTEGER) { pos_operation(t, SQL_UPDATE); }},
      {ID(SQL_POS_OPERATIONS), MASK, SQL_POS_DELETE, [](Truth& t, SQLUINTEGER) { pos_operation(t, SQL_DELETE); }},
      {ID(SQL_POS_OPERATIONS), MASK, SQL_POS_ADD, [](Truth& t, SQLUINTEGER) { pos_operation(t, SQL_ADD); }},
      {ID(SQL_LOCK_TYPES), MASK, SQL_LCK_NO_CHANGE,
       [](Truth& t, SQLUINTEGER) { pos_operation(t, SQL_POSITION, SQL_LOCK_NO_CHANGE); }},
      {ID(SQL_LOCK_TYPES), MASK, SQL_LCK_EXCLUSIVE,
       [](Truth& t, SQLUINTEGER) { pos_operation(t, SQL_POSITION, SQL_LOCK_EXCLUSIVE); }},
      {ID(SQL_LOCK_TYPES), MASK, SQL_LCK_UNLOCK,
       [](Truth& t, SQLUINTEGER) { pos_operation(t, SQL_POSITION, SQL_LOCK_UNLOCK); }},
      {ID(SQL_GETDATA_EXTENSIONS), MASK, SQL_GD_ANY_COLUMN, [](Truth& t, SQLUINTEGER b) { getdata(t, b); }},
      {ID(SQL_GETDATA_EXTENSIONS), MASK, SQL_GD_ANY_ORDER, [](Truth& t, SQLUINTEGER b) { getdata(t, b); }},
      {ID(SQL_GETDATA_EXTENSIONS), MASK, SQL_GD_BLOCK, [](Truth& t, SQLUINTEGER b) { getdata(t, b); }},
      {ID(SQL_ROW_UPDATES), YES, 0,
       [](Truth& t, SQLUINTEGER) {
         // A keyset cursor tells a row another statement changed since it was fetched.
         Rowset r(t);
         // Another statement changes row 2 after the rowset was fetched. Refreshing rowset row 2
         // must mark it SQL_ROW_UPDATED and bring 'other' into v[1].
         t.run("UPDATE tr SET v = 'other' WHERE id = 2");
         RUN(r.s, SQLSetPos(r.s, 2, SQL_REFRESH, SQL_LOCK_NO_CHANGE));
         EXPECT_EQ(r.status[1], SQL_ROW_UPDATED);
         EXPECT_STREQ(r.v[1], "other");
       }},
      {ID(SQL_FETCH_DIRECTION), MASK, SQL_FD_FETCH_NEXT, extended},
      {ID(SQL_FETCH_DIRECTION), MASK, SQL_FD_FETCH_FIRST, extended},
      {ID(SQL_FETCH_DIRECTION), MASK, SQL_FD_FETCH_LAST, extended},
      {ID(SQL_FETCH_DIRECTION), MASK, SQL_FD_FETCH_PRIOR, extended},
      {ID(SQL_FETCH_DIRECTION), MASK, SQL_FD_FETCH_ABSOLUTE, extended},
      {ID(SQL_FETCH_DIRECTION), MASK, SQL_FD_FETCH_RELATIVE, extended},
      {ID(SQL_FETCH_DIRECTION), MASK, SQL_FD_FETCH_BOOKMARK, extended},
      {ID(SQL_CURSOR_SENSITIVITY), VALUE32, 0,
       [](Truth& t, SQLUINTEGER v) {
         // What a new statement's cursor is.
         SQLHSTMT s = t.stmt();
         // 99 is none of the sensitivity values, so a call that writes nothing cannot match the
         // answer.
         SQLULEN got = 99;
         EXPECT_EQ(SQLGetStmtAttr(s, SQL_ATTR_CURSOR_SENSITIVITY, &got, 0, nullptr), SQL_SUCCESS);
         EXPECT_EQ(got, v);
       }},
      {ID(SQL_MAX_CONCURRENT_ACTIVITIES), VALUE16, 0,
       [](Truth& t, SQLUINTEGER v) {
         // No limit: several statements of one connection read their results side by side.
         ASSERT_EQ(v, 0u);
         // All four statements open their cursors before any is fetched, so four results of one
         // connection are pending together.
         t.reset();
         std::vector<SQLHSTMT> open;
         for (int i = 0; i < 4; i++) {
           open.push_back(t.stmt());
           RUN(open.back(), SQLExecDirect(open.back(), (SQLCHAR*)"SELECT id FROM tr ORDER BY id", SQL_NTS));
         }
         for (SQLHSTMT s : open) RUN(s, SQLFetch(s));
         for (SQLHSTMT s : open) EXPECT_EQ(text_of(s, 1), "1");
       }},

      // Bookmarks.
      {ID(SQL_BOOKMARK_PERSISTENCE), ABSENT, SQL_BP_DELETE, bookmark_persists},
      {ID(SQL_BOOKMARK_PERSISTENCE), MASK, SQL_BP_UPDATE, bookmark_persists},
      {ID(SQL_BOOKMARK_PERSISTENCE), MASK, SQL_BP_SCROLL, bookmark_persists},
      {ID(SQL_BOOKMARK_PERSISTENCE), MASK, SQL_BP_TRANSACTION, bookmark_persists},

      // Transactions and isolation.
      {ID(SQL_CURSOR_COMMIT_BEHAVIOR), VALUE16, 0, [](Truth& t, SQLUINTEGER v) { cursor_at_end(t, v, SQL_COMMIT); }},
      {ID(SQL_CURSOR_ROLLBACK_BEHAVIOR), VALUE16, 0,
       [](Truth& t, SQLUINTEGER v) { cursor_at_end(t, v, SQL_ROLLBACK); }},
      {ID(SQL_MULTIPLE_ACTIVE_TXN), YES, 0,
       [](Truth& t, SQLUINTEGER) { isolation(t, SQL_TXN_SERIALIZABLE, false); }},
      {ID(SQL_DEFAULT_TXN_ISOLATION), VALUE32, 0, [](Truth& t, SQLUINTEGER v) { isolation(t, v, false); }},
      {ID(SQL_TXN_ISOLATION_OPTION), MASK, SQL_TXN_READ_UNCOMMITTED, [](Truth& t, SQLUINTEGER b) { isolation(t, b, true); }},
      {ID(SQL_TXN_ISOLATION_OPTION), MASK, SQL_TXN_READ_COMMITTED, [](Truth& t, SQLUINTEGER b) { isolation(t, b, true); }},
      {ID(SQL_TXN_ISOLATION_OPTION), MASK, SQL_TXN_REPEATABLE_READ, [](Truth& t, SQLUINTEGER b) { isolation(t, b, true); }},
      {ID(SQL_TXN_ISOLATION_OPTION), MASK, SQL_TXN_SERIALIZABLE, [](Truth& t, SQLUINTEGER b) { isolation(t, b, true); }},

      // Conversions: a value of each kind the answers name into character data.
      {ID(SQL_CONVERT_CHAR), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_char"); }},
      {ID(SQL_CONVERT_DATE), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_date"); }},
      {ID(SQL_CONVERT_DECIMAL), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_dec"); }},
      {ID(SQL_CONVERT_DOUBLE), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_double"); }},
      {ID(SQL_CONVERT_FLOAT), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_float"); }},
      {ID(SQL_CONVERT_INTEGER), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_int"); }},
      {ID(SQL_CONVERT_LONGVARCHAR), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_text"); }},
      {ID(SQL_CONVERT_NUMERIC), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_num"); }},
      {ID(SQL_CONVERT_REAL), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_real"); }},
      {ID(SQL_CONVERT_SMALLINT), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_small"); }},
      {ID(SQL_CONVERT_TIME), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_time"); }},
      {ID(SQL_CONVERT_TIMESTAMP), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_stamp"); }},
      {ID(SQL_CONVERT_TINYINT), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_tiny"); }},
      {ID(SQL_CONVERT_VARBINARY), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_varbin"); }},
      {ID(SQL_CONVERT_VARCHAR), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_vchar"); }},
      {ID(SQL_CONVERT_LONGVARBINARY), MASK, SQL_CVT_CHAR,
       [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_blob"); }},
      {ID(SQL_CONVERT_BIGINT), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_big"); }},
      {ID(SQL_CONVERT_BIT), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_bit"); }},
      {ID(SQL_CONVERT_BINARY), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_varbin"); }},
      {ID(SQL_CONVERT_WCHAR), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_nchar"); }},
      {ID(SQL_CONVERT_WVARCHAR), MASK, SQL_CVT_CHAR, [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_nvchar"); }},
      {ID(SQL_CONVERT_WLONGVARCHAR), MASK, SQL_CVT_CHAR,
       [](Truth& t, SQLUINTEGER) { convert_to_char(t, "c_ntext"); }},
      {ID(SQL_CONVERT_INTERVAL_DAY_TIME), MASK, SQL_CVT_CHAR, [](Truth&, SQLUINTEGER) { ADD_FAILURE() << "no interval"; }},
      {ID(SQL_CONVERT_INTERVAL_YEAR_MONTH), MASK, SQL_CVT_CHAR,
       [](Truth&, SQLUINTEGER) { ADD_FAILURE() << "no interval"; }},

      // Conversion, names, logins, transactions, asynchronous execution, SQL.
      {ID(SQL_CONVERT_FUNCTIONS), MASK, SQL_FN_CVT_CONVERT,
       [](Truth& t, SQLUINTEGER) {
         // The string '12' becomes an integer, so adding 1 gives 13.
         SQLHSTMT s = t.stmt();
         RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT {fn CONVERT('12', SQL_INTEGER)} + 1", SQL_NTS));
         RUN(s, SQLFetch(s));
         EXPECT_EQ(text_of(s, 1), "13");
       }},
      {ID(SQL_MAX_USER_NAME_LEN), VALUE16, 0, user_name_length},
      {ID(SQL_MAX_COLUMN_NAME_LEN), VALUE16, 0, [](Truth& t, SQLUINTEGER v) { name_length(t, v, false); }},
      {ID(SQL_MAX_TABLE_NAME_LEN), VALUE16, 0, [](Truth& t, SQLUINTEGER v) { name_length(t, v, true); }},
      {ID(SQL_TXN_CAPABLE), VALUE16, 0,
       [](Truth& t, SQLUINTEGER v) {
         ASSERT_EQ(v, static_cast<SQLUINTEGER>(SQL_TC_ALL));
         transactions(t);
       }},
      {ID(SQL_ASYNC_MODE), VALUE32, 0,
       [](Truth& t, SQLUINTEGER v) {
         ASSERT_NE(v, static_cast<SQLUINTEGER>(SQL_AM_NONE));
         async_statement(t);
       }},
      {ID(SQL_PROCEDURES), YES, 0,
       [](Truth& t, SQLUINTEGER) {
         SQLHSTMT s = t.stmt();
         RUN(s, SQLExecDirect(s, (SQLCHAR*)"{call count_to(2)}", SQL_NTS));
         RUN(s, SQLFetch(s));
         EXPECT_EQ(text_of(s, 1), "1");
       }},
      {ID(SQL_COLUMN_ALIAS), YES, 0,
       [](Truth& t, SQLUINTEGER) {
         SQLHSTMT s = t.stmt();
         RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id AS alias_name FROM tr", SQL_NTS));
         char name[32] = {0};
         SQLSMALLINT len = 0;
         RUN(s, SQLColAttribute(s, 1, SQL_DESC_NAME, name, sizeof name, &len, nullptr));
         EXPECT_STREQ(name, "alias_name");
       }},
      {ID(SQL_EXPRESSIONS_IN_ORDERBY), YES, 0,
       [](Truth& t, SQLUINTEGER) {
         t.reset();
         SQLHSTMT s = t.stmt();
         // Ordering by 0 - id sorts the keys -3, -2, -1, so the first row is id 3.
         RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT id FROM tr ORDER BY 0 - id", SQL_NTS));
         RUN(s, SQLFetch(s));
         EXPECT_EQ(text_of(s, 1), "3");
       }},
      {ID(SQL_LIKE_ESCAPE_CLAUSE), YES, 0,
       [](Truth& t, SQLUINTEGER) {
         SQLHSTMT s = t.stmt();
         // With '!' as the escape, the '_' in the pattern matches only an underscore. The
         // predicate does not depend on the row, so count(*) is every row of tr: 3 as reset()
         // leaves it.
         RUN(s, SQLExecDirect(s, (SQLCHAR*)"SELECT count(*) FROM tr WHERE 'a_b' LIKE 'a!_b' {escape '!'}", SQL_NTS));
         RUN(s, SQLFetch(s));
         EXPECT_EQ(text_of(s, 1), "3");
       }},
      {ID(SQL_DESCRIBE_PARAMETER), YES, 0,
       [](Truth& t, SQLUINTEGER) {
         SQLHSTMT s = t.stmt();
         RUN(s, SQLPrepare(s, (SQLCHAR*)"SELECT v FROM tr WHERE id = ?", SQL_NTS));
         SQLSMALLINT type = 0, digits = 0, nullable = 0;
         SQLULEN size = 0;
         // The parameter stands for id, declared INTEGER, so it must be described as SQL_INTEGER.
         RUN(s, SQLDescribeParam(s, 1, &type, &size, &digits, &nullable));
         EXPECT_EQ(type, SQL_INTEGER);
       }},
  };
  return kClaims;
}

// The cursor attribute answers, a row per bit of each cursor type, and the dialect answers.
std::vector<Claim> cursor_claims() {
  // For the static and keyset types, each CA1 bit becomes a MASK row, each bulk bit also becomes
  // an ABSENT row, and each CA2 bit becomes a MASK row. For a bulk bit, exactly one of its two
  // rows runs: bulk() when the bit is claimed, bulk_refused() when it is not.
  std::vector<Claim> out;
  const struct {
    SQLUSMALLINT info1;
    const char* name1;
    SQLUSMALLINT info2;
    const char* name2;
    SQLULEN cursor;
  } kinds[] = {
      {ID(SQL_STATIC_CURSOR_ATTRIBUTES1), ID(SQL_STATIC_CURSOR_ATTRIBUTES2), SQL_CURSOR_STATIC},
      {ID(SQL_KEYSET_CURSOR_ATTRIBUTES1), ID(SQL_KEYSET_CURSOR_ATTRIBUTES2), SQL_CURSOR_KEYSET_DRIVEN},
  };
  const SQLUINTEGER kCa1[] = {SQL_CA1_NEXT,
                              SQL_CA1_ABSOLUTE,
                              SQL_CA1_RELATIVE,
                              SQL_CA1_BOOKMARK,
                              SQL_CA1_LOCK_NO_CHANGE,
                              SQL_CA1_LOCK_EXCLUSIVE,
                              SQL_CA1_LOCK_UNLOCK,
                              SQL_CA1_POS_POSITION,
                              SQL_CA1_POS_UPDATE,
                              SQL_CA1_POS_DELETE,
                              SQL_CA1_POS_REFRESH,
                              SQL_CA1_POSITIONED_UPDATE,
                              SQL_CA1_POSITIONED_DELETE,
                              SQL_CA1_SELECT_FOR_UPDATE,
                              SQL_CA1_BULK_ADD,
                              SQL_CA1_BULK_UPDATE_BY_BOOKMARK,
                              SQL_CA1_BULK_DELETE_BY_BOOKMARK,
                              SQL_CA1_BULK_FETCH_BY_BOOKMARK};
  const SQLUINTEGER kCa2[] = {SQL_CA2_READ_ONLY_CONCURRENCY, SQL_CA2_LOCK_CONCURRENCY,    SQL_CA2_SENSITIVITY_ADDITIONS,
                              SQL_CA2_SENSITIVITY_DELETIONS, SQL_CA2_SENSITIVITY_UPDATES, SQL_CA2_MAX_ROWS_SELECT,
                              SQL_CA2_MAX_ROWS_CATALOG,      SQL_CA2_CRC_EXACT,           SQL_CA2_CRC_APPROXIMATE,
                              SQL_CA2_SIMULATE_NON_UNIQUE,   SQL_CA2_SIMULATE_TRY_UNIQUE, SQL_CA2_SIMULATE_UNIQUE};
  const struct {
    SQLUINTEGER bit;
    SQLUSMALLINT op;
  } kBulk[] = {{SQL_CA1_BULK_ADD, SQL_ADD},
               {SQL_CA1_BULK_UPDATE_BY_BOOKMARK, SQL_UPDATE_BY_BOOKMARK},
               {SQL_CA1_BULK_DELETE_BY_BOOKMARK, SQL_DELETE_BY_BOOKMARK},
               {SQL_CA1_BULK_FETCH_BY_BOOKMARK, SQL_FETCH_BY_BOOKMARK}};
  for (const auto& k : kinds) {
    // The cursor type is copied to a local, because the lambdas are kept in a static table after
    // this function's arrays are gone.
    const SQLULEN cursor = k.cursor;
    for (SQLUINTEGER bit : kCa1)
      out.push_back({k.info1, k.name1, MASK, bit, [cursor](Truth& t, SQLUINTEGER b) { ca1(t, cursor, b); }});
    // Bulk operations a cursor does not claim are refused, not half done.
    for (const auto& b : kBulk) {
      // op is copied for the same reason as cursor: the lambda outlives the kBulk array.
      const SQLUSMALLINT op = b.op;
      out.push_back(
          {k.info1, k.name1, ABSENT, b.bit, [cursor, op](Truth& t, SQLUINTEGER) { bulk_refused(t, cursor, op); }});
    }
    for (SQLUINTEGER bit : kCa2)
      out.push_back({k.info2, k.name2, MASK, bit, [cursor](Truth& t, SQLUINTEGER b) { ca2(t, cursor, b); }});
  }
  // Forward-only cursors get CA2 rows only. Their ATTRIBUTES1 rows are in claims(), so any other
  // ATTRIBUTES1 bit the driver claims for them fails the coverage check.
  for (SQLUINTEGER bit : kCa2)
    out.push_back({ID(SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2), MASK, bit,
                   [](Truth& t, SQLUINTEGER b) { ca2(t, SQL_CURSOR_FORWARD_ONLY, b); }});
  // No dynamic cursor is claimed: one asked for is a keyset cursor.
  out.push_back({ID(SQL_DYNAMIC_CURSOR_ATTRIBUTES1), ABSENT, SQL_CA1_NEXT, dynamic_is_keyset});
  // Like the ATTRIBUTES1 row above it, this runs dynamic_is_keyset only while the dynamic cursor
  // does not claim the bit.
  out.push_back({ID(SQL_DYNAMIC_CURSOR_ATTRIBUTES2), ABSENT, SQL_CA2_SENSITIVITY_ADDITIONS, dynamic_is_keyset});
  // The static cursor's own changes, as SQL_STATIC_SENSITIVITY says it sees them.
  const struct {
    SQLUINTEGER ss, ca2;
  } kSensitivity[] = {{SQL_SS_ADDITIONS, SQL_CA2_SENSITIVITY_ADDITIONS},
                      {SQL_SS_DELETIONS, SQL_CA2_SENSITIVITY_DELETIONS},
                      {SQL_SS_UPDATES, SQL_CA2_SENSITIVITY_UPDATES}};
  // Each static-sensitivity bit is paired with the CA2 change that sensitivity() performs on a
  // static cursor.
  for (const auto& k : kSensitivity) {
    const SQLUINTEGER change = k.ca2;
    out.push_back({ID(SQL_STATIC_SENSITIVITY), MASK, k.ss,
                   [change](Truth& t, SQLUINTEGER) { sensitivity(t, SQL_CURSOR_STATIC, change); }});
  }
  // Answers about the server's SQL, not performed here.
  for (const auto& [info, name] : std::vector<std::pair<SQLUSMALLINT, const char*>>{
           {ID(SQL_SQL92_PREDICATES)},
           {ID(SQL_SQL92_DATETIME_FUNCTIONS)},
           {ID(SQL_SQL92_NUMERIC_VALUE_FUNCTIONS)},
           {ID(SQL_SQL92_STRING_FUNCTIONS)},
           {ID(SQL_SQL92_VALUE_EXPRESSIONS)},
           {ID(SQL_SQL92_RELATIONAL_JOIN_OPERATORS)},
           {ID(SQL_SQL92_ROW_VALUE_CONSTRUCTOR)},
           {ID(SQL_SQL92_FOREIGN_KEY_DELETE_RULE)},
           {ID(SQL_SQL92_FOREIGN_KEY_UPDATE_RULE)},
           {ID(SQL_SQL92_GRANT)},
           {ID(SQL_SQL92_REVOKE)},
           {ID(SQL_CREATE_ASSERTION)},
           {ID(SQL_CREATE_CHARACTER_SET)},
           {ID(SQL_CREATE_COLLATION)},
           {ID(SQL_CREATE_DOMAIN)},
           {ID(SQL_CREATE_SCHEMA)},
           {ID(SQL_CREATE_TABLE)},
           {ID(SQL_CREATE_TRANSLATION)},
           {ID(SQL_CREATE_VIEW)},
           {ID(SQL_ALTER_DOMAIN)},
           {ID(SQL_ALTER_TABLE)},
           {ID(SQL_DROP_ASSERTION)},
           {ID(SQL_DROP_CHARACTER_SET)},
           {ID(SQL_DROP_COLLATION)},
           {ID(SQL_DROP_DOMAIN)},
           {ID(SQL_DROP_SCHEMA)},
           {ID(SQL_DROP_TABLE)},
           {ID(SQL_DROP_TRANSLATION)},
           {ID(SQL_DROP_VIEW)},
           {ID(SQL_INFO_SCHEMA_VIEWS)},
           {ID(SQL_CATALOG_USAGE)},
           {ID(SQL_SCHEMA_USAGE)},
           {ID(SQL_NULL_COLLATION)},
           {ID(SQL_IDENTIFIER_CASE)},
           {ID(SQL_QUOTED_IDENTIFIER_CASE)},
       })
    out.push_back({info, name, SERVER, 0, nullptr});
  // Besides the cursor rows, the dialect answers are added as SERVER rows with no action.
  return out;
}

const std::vector<Claim>& all_claims() {
  // claims() rows come first. Each cursor_claims() call builds a new vector, so its rows are moved
  // rather than copied.
  static const std::vector<Claim> kAll = [] {
    std::vector<Claim> v = claims();
    for (Claim& c : cursor_claims()) v.push_back(std::move(c));
    return v;
  }();
  return kAll;
}

// An empty subclass gives the parameterized suite its own name over the Truth fixture.
class GetInfoTruth : public Truth {};

// Every answer the table covers, asked once; every advertised bit, value or "Y" performed.
TEST_P(GetInfoTruth, EveryAdvertisedCapabilityWorks) {
  // connect() starts the peer with the users SetUp set. tr is then made in the catalog file
  // through SQLite; the busy timeout of db() makes this write wait out the peer's hold on the
  // file.
  connect();
  sql("CREATE TABLE tr (id INTEGER PRIMARY KEY, v VARCHAR(16))");
  // Each distinct info, in the order its first row appears, so each is asked once.
  std::vector<SQLUSMALLINT> ids;
  for (const Claim& c : all_claims())
    if (std::find(ids.begin(), ids.end(), c.info) == ids.end()) ids.push_back(c.info);
  for (SQLUSMALLINT id : ids) {
    const Claim* first = nullptr;
    for (const Claim& c : all_claims())
      if (c.info == id && !first) first = &c;
    SCOPED_TRACE(first->info_name);
    SQLUINTEGER answer = 0;
    // A dialect answer must only be given. Its form may be a string or a mask, and a 4096-byte
    // buffer takes either.
    if (first->kind == SERVER) {
      // Answered, whatever its form; what it names is the server's to do.
      char any[4096] = {0};
      EXPECT_TRUE(ok(SQLGetInfo(dbc_, id, any, sizeof any, nullptr))) << diags(SQL_HANDLE_DBC, dbc_);
      continue;
    }
    if (first->kind == YES) {
      char yn[4] = {0};
      ASSERT_EQ(SQLGetInfo(dbc_, id, yn, sizeof yn, nullptr), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
      // A YES answer counts as 1 when its text starts with 'Y', and 0 otherwise.
      answer = yn[0] == 'Y';
    } else if (first->kind == VALUE16) {
      SQLUSMALLINT v = 0;
      ASSERT_EQ(SQLGetInfo(dbc_, id, &v, sizeof v, nullptr), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
      answer = v;
    } else {
      // MASK, ABSENT and VALUE32 answers are read as 32 bits.
      ASSERT_EQ(SQLGetInfo(dbc_, id, &answer, sizeof answer, nullptr), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
    }
    // Every bit set in a mask answer needs a MASK row with that info and bit; an ABSENT row does
    // not count. For example, SQL_SO_DYNAMIC set in SQL_SCROLL_OPTIONS would fail, because only an
    // ABSENT row names it.
    if (first->kind == MASK || first->kind == ABSENT) {
      for (int b = 0; b < 32; b++) {
        const SQLUINTEGER bit = 1u << b;
        if (!(answer & bit)) continue;
        bool covered = false;
        for (const Claim& c : all_claims()) covered = covered || (c.info == id && c.kind == MASK && c.bit == bit);
        EXPECT_TRUE(covered) << "bit 0x" << std::hex << bit << " is advertised and no row performs it";
      }
    }
    for (const Claim& c : all_claims()) {
      if (c.info != id) continue;
      // A MASK row runs when its bit is set, an ABSENT row when it is clear, and a YES row when
      // the answer is 'Y'. VALUE16 and VALUE32 rows always run.
      const bool run = c.kind == MASK     ? (answer & c.bit) != 0
                       : c.kind == ABSENT ? (answer & c.bit) == 0
                       : c.kind == YES    ? answer != 0
                                          : true;
      if (!run) continue;
      const bool bitwise = c.kind == MASK || c.kind == ABSENT;
      // The trace reads, for example, "bit 0x10", "not claimed: bit 0x10" or "value 3".
      SCOPED_TRACE(bitwise ? (c.kind == ABSENT ? "not claimed: bit 0x" : "bit 0x") +
                                 [&] {
                                   char hex[16];
                                   snprintf(hex, sizeof hex, "%x", c.bit);
                                   return std::string(hex);
                                 }()
                           : "value " + std::to_string(answer));
      // Bitwise rows get their own bit, and the other kinds get the answer.
      // SQL_MAX_CURSOR_NAME_LEN's value, for instance, becomes the name length cursor_name_length
      // tries.
      c.act(*this, bitwise ? c.bit : answer);
    }
  }
}

// SQL_ATTR_MAX_ROWS bounds what the cursor attributes say it bounds, under every cursor
// type: a query's result when MAX_ROWS_SELECT is claimed; an INSERT, UPDATE or DELETE only
// when their bits are claimed, else they change every row they name.
TEST_P(GetInfoTruth, MaxRowsBoundsWhatTheCursorAttributesSay) {
  connect();
  sql("CREATE TABLE tr (id INTEGER PRIMARY KEY, v VARCHAR(16))");
  // The forward-only, static and keyset ATTRIBUTES2 answers are each read as a 32-bit mask and
  // checked on a cursor of their own type.
  const struct {
    SQLUSMALLINT info;
    SQLULEN cursor;
  } kinds[] = {{SQL_FORWARD_ONLY_CURSOR_ATTRIBUTES2, SQL_CURSOR_FORWARD_ONLY},
               {SQL_STATIC_CURSOR_ATTRIBUTES2, SQL_CURSOR_STATIC},
               {SQL_KEYSET_CURSOR_ATTRIBUTES2, SQL_CURSOR_KEYSET_DRIVEN}};
  for (const auto& k : kinds) {
    SCOPED_TRACE(k.info);
    SQLUINTEGER mask = 0;
    ASSERT_EQ(SQLGetInfo(dbc_, k.info, &mask, sizeof mask, nullptr), SQL_SUCCESS);
    const struct {
      SQLUINTEGER bit;
      const char* text;
      // The DELETE expects 6 unbounded: the 3 rows reset() put back plus the 3 the INSERT copied
      // as ids 11 to 13. Each case runs on the table the case before left.
      SQLLEN unbounded;  // rows changed or read without the limit
    } cases[] = {{SQL_CA2_MAX_ROWS_SELECT, "SELECT id FROM tr", 3},
                 {SQL_CA2_MAX_ROWS_UPDATE, "UPDATE tr SET v = 'm'", 3},
                 {SQL_CA2_MAX_ROWS_INSERT, "INSERT INTO tr SELECT id + 10, v FROM tr", 3},
                 {SQL_CA2_MAX_ROWS_DELETE, "DELETE FROM tr", 6}};
    // The reset happens once per cursor type, not once per case, which is why the cases build on
    // one another.
    reset();
    for (const auto& c : cases) {
      SCOPED_TRACE(c.text);
      SQLHSTMT s = stmt();
      set(s, SQL_ATTR_CURSOR_TYPE, k.cursor);
      set(s, SQL_ATTR_MAX_ROWS, 1);
      RUN(s, SQLExecDirect(s, (SQLCHAR*)c.text, SQL_NTS));
      SQLLEN n = 0;
      SQLSMALLINT cols = 0;
      // A result with columns is counted by fetching. A change is counted by SQLRowCount.
      SQLNumResultCols(s, &cols);
      if (cols > 0)
        while (SQLFetch(s) == SQL_SUCCESS) n++;
      else
        SQLRowCount(s, &n);
      // With MAX_ROWS 1, a claimed bit must limit the statement to one row. An unclaimed one must
      // read or change every row it names.
      EXPECT_EQ(n, (mask & c.bit) ? 1 : c.unbounded);
      SQLFreeStmt(s, SQL_CLOSE);
    }
  }
}

// One instantiation per entry of dmtest::kBuilds. connect() starts the Site from the entry's path.
INSTANTIATE_TEST_SUITE_P(Builds, GetInfoTruth, testing::ValuesIn(dmtest::kBuilds));

}  // namespace dm_getinfo_truth_test
