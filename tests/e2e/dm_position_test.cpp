// Positioned and bulk operations and cancel through unixODBC against the server peer:
// SQLSetPos and SQLBulkOperations update, delete, add, refresh and fetch rows (each change
// checked by a fresh SELECT on the peer's SQLite file), fetch by bookmark, a positioned
// UPDATE through WHERE CURRENT OF, data at execution of both operations, SQLCancel, and
// the refusals of the three functions.
#include <sqlite3.h>

#include <cstring>
#include <optional>
#include <utility>
#include <vector>

#include "dm_site.h"
#include "kvn_sqlite.h"

namespace dm_position_test {

using namespace dmtest;
using Opt = std::optional<std::string>;
using Rows = std::vector<std::vector<Opt>>;

// Wraps a C string as a present value, so expected rows can write S("20") for a stored text and
// std::nullopt for an SQL NULL.
Opt S(const char* s) { return std::string(s); }

// Reads the peer's SQLite file directly through kvntest::sqlite_read rather than through the
// driver under test, so each check sees what the file holds and not what the cursor buffers say; a
// NULL column comes back as std::nullopt.
Rows file_rows(const std::string& file, const std::string& sql) { return kvntest::sqlite_read(file, sql); }

// A connection to kvn_dsn with a table t of four rows.
struct Session : Connection {
  // The four rows go into a new table in insertion order, so SQLite gives them rowids 1 to 4 equal
  // to their ids; the tests rely on this when they select "WHERE rowid = 2" after changing an id.
  explicit Session(Site& site, SQLINTEGER version = SQL_OV_ODBC3) : Connection(site, version) {
    run("CREATE TABLE t (id INTEGER, name VARCHAR(20), data BLOB)");
    run("INSERT INTO t VALUES (1, 'one', NULL), (2, 'two', NULL), (3, 'three', NULL), (4, 'four', NULL)");
  }
  // Each statement runs on its own handle, freed at once, so it never disturbs a cursor a test
  // holds open on another handle. SQL_NO_DATA is accepted because a searched UPDATE or DELETE that
  // matches no row returns it. A failure is only recorded, and the test goes on.
  void run(const std::string& sql) {
    SQLHSTMT s = stmt();
    SQLRETURN rc = SQLExecDirect(s, (SQLCHAR*)sql.c_str(), SQL_NTS);
    EXPECT_TRUE(SQL_SUCCEEDED(rc) || rc == SQL_NO_DATA) << sql << "\n" << diags(SQL_HANDLE_STMT, s);
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  }
  // Looks up the Session's own SQLite file, so a check made while a cursor is open still reads the
  // file and not the rowset.
  Rows rows(const std::string& sql) { return file_rows(file, sql); }
};

// An integer attribute travels by value in the pointer argument, so it is cast rather than passed
// by address. A failed ASSERT returns only from this helper, marks the test failed and leaves the
// caller running.
void set_attr(SQLHSTMT s, SQLINTEGER attr, SQLULEN v) {
  ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(s, attr, reinterpret_cast<SQLPOINTER>(v), 0)))
      << attr << ": " << diags(SQL_HANDLE_STMT, s);
}

// A keyset cursor over t opened for change, rowset of n rows, with id, name and data bound
// column-wise.
struct Cursor {
  // Owned by the Cursor and freed in its destructor, which also closes the cursor.
  SQLHSTMT s;
  // Every column array has four entries, so a rowset size n above 4 would let the driver write
  // past them; the tests use 2 or 3.
  SQLINTEGER id[4] = {};
  SQLLEN id_ind[4] = {};
  // 21 bytes leave room for the 20 characters of VARCHAR(20) plus the terminating NUL, and sizeof
  // name[0] is the per-row buffer length handed to SQLBindCol.
  char name[4][21] = {};
  SQLLEN name_ind[4] = {};
  // Binary bytes carry no terminator: the length of each row's value lives in data_ind, which also
  // takes SQL_NULL_DATA or a data-at-execution marker.
  unsigned char data[4][8] = {};
  SQLLEN data_ind[4] = {};
  // Written by each fetch and again by SQLSetPos and SQLBulkOperations, one entry per rowset row.
  SQLUSMALLINT status[4] = {};
  // Set by each fetch to the number of rows actually placed in the rowset, which can be fewer than
  // n at the end of the result.
  SQLULEN fetched = 0;

  // Cursor type, concurrency and rowset size are set before SQLExecDirect because they shape the
  // cursor it opens; the columns are bound after execution, which still precedes the first fetch.
  Cursor(Session& db, SQLULEN n, const char* sql = "SELECT id, name, data FROM t ORDER BY id FOR UPDATE",
         SQLULEN cursor = SQL_CURSOR_KEYSET_DRIVEN, SQLULEN concurrency = SQL_CONCUR_LOCK)
      : s(db.stmt()) {
    set_attr(s, SQL_ATTR_CURSOR_TYPE, cursor);
    set_attr(s, SQL_ATTR_CONCURRENCY, concurrency);
    set_attr(s, SQL_ATTR_ROW_ARRAY_SIZE, n);
    // Pointer attributes are given the array's address directly; the return codes are not checked
    // here.
    SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    SQLSetStmtAttr(s, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0);
    // A failed open is only recorded, so the object is still built and a refusal case can go on to
    // read its diagnostics.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sql, SQL_NTS))) << diags(SQL_HANDLE_STMT, s);
    SQLBindCol(s, 1, SQL_C_SLONG, id, 0, id_ind);
    SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name[0], name_ind);
    SQLBindCol(s, 3, SQL_C_BINARY, data, sizeof data[0], data_ind);
  }
  // Frees the statement, so each Cursor built in a loop starts from a fresh handle.
  ~Cursor() { SQLFreeHandle(SQL_HANDLE_STMT, s); }
};

// Each test runs once for every Build listed in kBuilds.
class Position : public testing::TestWithParam<Build> {};

TEST_P(Position, SetPosUpdatesDeletesAddsAndRefreshesRowsOfTheFile) {
  in_site(GetParam(), [](Site& site) {
    Session db(site);
    // A rowset of 3 over four rows: the first fetch brings ids 1, 2 and 3 into buffer entries 0 to
    // 2.
    Cursor c(db, 3);
    ASSERT_EQ(SQLFetchScroll(c.s, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
    ASSERT_EQ(c.fetched, 3u);

    // Row 2: a number, an empty text (a value, not NULL) and bytes measured by their length.
    c.id[1] = 20;
    // A first byte of NUL with SQL_NTS gives a text of length 0, which the file must store as ''
    // and not as NULL.
    c.name[1][0] = 0;
    c.name_ind[1] = SQL_NTS;
    // The embedded NUL is kept because the length 3 comes from the indicator and not from a
    // terminator: hex(data) reads 61 00 62.
    std::memcpy(c.data[1], "a\0b", 3);
    c.data_ind[1] = 3;
    // SQLSetPos counts rows of the rowset from 1, so row 2 takes buffer entry 1 and its status
    // lands in status[1]; this rowset began at id 1, so row 2 is rowid 2.
    ASSERT_EQ(SQLSetPos(c.s, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
    EXPECT_EQ(c.status[1], SQL_ROW_UPDATED);
    // The row is found by rowid because its id is now 20.
    EXPECT_EQ(db.rows("SELECT id, name, hex(data) FROM t WHERE rowid = 2"), (Rows{{S("20"), S(""), S("610062")}}));
    // Row 3: an indicator of SQL_NULL_DATA makes the value NULL.
    c.name_ind[2] = SQL_NULL_DATA;
    // id[2] still holds 3 from the fetch, so the update writes 3 back and only name and data
    // become NULL.
    c.data_ind[2] = SQL_NULL_DATA;
    ASSERT_EQ(SQLSetPos(c.s, 3, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
    EXPECT_EQ(db.rows("SELECT id, name, data FROM t WHERE rowid = 3"), (Rows{{S("3"), std::nullopt, std::nullopt}}));
    // Row 1 goes.
    ASSERT_EQ(SQLSetPos(c.s, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
    // Only the status of the deleted row changes; status[1] keeps SQL_ROW_UPDATED from the update
    // above.
    EXPECT_EQ(c.status[0], SQL_ROW_DELETED);
    EXPECT_TRUE(db.rows("SELECT * FROM t WHERE id = 1").empty());
    // Only the return code of SQLRowCount is checked here, not the count.
    SQLLEN count = 0;
    EXPECT_EQ(SQLRowCount(c.s, &count), SQL_SUCCESS);

    // A rowset refresh reads the rows again into the bound buffers.
    db.run("UPDATE t SET name = 'other' WHERE rowid = 3");
    // The buffer is spoiled on purpose, so only the refresh can bring back the stored id 20.
    c.id[1] = 999;
    // Row 0 means the whole rowset; SQL_SUCCEEDED is used because the rowset holds a deleted row
    // and the call may come back with information.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(c.s, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE))) << diags(SQL_HANDLE_STMT, c.s);
    EXPECT_EQ(c.status[0], SQL_ROW_NOROW) << "deleted";
    EXPECT_EQ(c.id[1], 20);
    // The name was changed by another statement after the fetch, and the refresh still picks it
    // up.
    EXPECT_STREQ(c.name[2], "other");
    // A single-row refresh too.
    c.id[2] = 0;
    // Row 3 alone is read again, restoring the zeroed id[2] to 3.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLSetPos(c.s, 3, SQL_REFRESH, SQL_LOCK_NO_CHANGE))) << diags(SQL_HANDLE_STMT, c.s);
    EXPECT_EQ(c.id[2], 3);

    // Row 1's buffers hold a new row to add.
    c.id[0] = 7;
    // The row number only says which buffers to read: SQL_ADD inserts a new row from entry 0 and
    // leaves the deleted row where it was.
    std::strcpy(c.name[0], "seven");
    c.name_ind[0] = SQL_NTS;
    c.data_ind[0] = SQL_NULL_DATA;
    // data_ind[0] is SQL_NULL_DATA, so the new row's data is NULL.
    ASSERT_EQ(SQLSetPos(c.s, 1, SQL_ADD, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
    EXPECT_EQ(db.rows("SELECT id, name, data FROM t WHERE id = 7"), (Rows{{S("7"), S("seven"), std::nullopt}}));

    // Positioning leaves the cursor open.
    ASSERT_EQ(SQLSetPos(c.s, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
    // The rowset keeps the order of the rows when the cursor opened: sorted by their current ids
    // the first row would be 3, but the test expects the row whose id is now 20.
    EXPECT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(c.s, SQL_FETCH_FIRST, 0))) << diags(SQL_HANDLE_STMT, c.s);
    // The server reports row 1 deleted: the rowset begins with row 2.
    EXPECT_EQ(c.id[0], 20);
  });
}

TEST_P(Position, BulkOperationsAndFetchByBookmark) {
  in_site(GetParam(), [](Site& site) {
    Session db(site);
    SQLHSTMT s = db.stmt();
    // Bookmarks are switched on before execution, and SQL_UB_VARIABLE is the mode that lets column
    // 0 be bound as SQL_C_VARBOOKMARK.
    set_attr(s, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
    set_attr(s, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
    set_attr(s, SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
    // A rowset of 2, so every bookmark and value array has two entries.
    set_attr(s, SQL_ATTR_ROW_ARRAY_SIZE, 2);
    SQLUSMALLINT status[2] = {};
    SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT id, name FROM t ORDER BY id FOR UPDATE", SQL_NTS)))
        << diags(SQL_HANDLE_STMT, s);
    // Each bookmark is held as a 4-byte unsigned integer, and sizeof mark[0] tells the driver so
    // when column 0 is bound.
    SQLUINTEGER mark[2] = {};
    SQLLEN mark_ind[2] = {};
    SQLINTEGER id[2] = {};
    SQLLEN id_ind[2] = {};
    char name[2][21] = {};
    SQLLEN name_ind[2] = {};
    ASSERT_EQ(SQLBindCol(s, 0, SQL_C_VARBOOKMARK, mark, sizeof mark[0], mark_ind), SQL_SUCCESS)
        << diags(SQL_HANDLE_STMT, s);
    SQLBindCol(s, 1, SQL_C_SLONG, id, 0, id_ind);
    SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name[0], name_ind);
    ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s);
    // The bookmarks of the first rowset equal the row positions 1 and 2, which is why the rest of
    // the test names rows by plain numbers.
    EXPECT_EQ(mark[0], 1u);
    EXPECT_EQ(mark[1], 2u);

    // Fetch by bookmark: the rowset that starts at row 3.
    SQLUINTEGER third = 3;
    // The attribute points at the bookmark value; with offset 0 the rowset starts exactly at that
    // row, giving ids 3 and 4.
    SQLSetStmtAttr(s, SQL_ATTR_FETCH_BOOKMARK_PTR, &third, 0);
    ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_BOOKMARK, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s);
    EXPECT_EQ(id[0], 3);
    EXPECT_EQ(id[1], 4);

    // Update rows 4 and 2 by their bookmarks.
    mark[0] = 4;
    // The rows to change come from the bookmark column and not from the rowset position: the
    // rowset shows rows 3 and 4, yet rows 4 and 2 are updated, in that order.
    mark[1] = 2;
    id[0] = 40;
    std::strcpy(name[0], "FOUR");
    id[1] = 20;
    // An empty string with SQL_NTS stores '' in row 2, as the check below shows.
    std::strcpy(name[1], "");
    name_ind[0] = name_ind[1] = SQL_NTS;
    ASSERT_EQ(SQLBulkOperations(s, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s);
    // status[0] belongs to the first bookmark in the array, row 4.
    EXPECT_EQ(status[0], SQL_ROW_UPDATED);
    // Ordered by rowid because two ids changed; the other rows are untouched.
    EXPECT_EQ(db.rows("SELECT id, name FROM t ORDER BY rowid"),
              (Rows{{S("1"), S("one")}, {S("20"), S("")}, {S("3"), S("three")}, {S("40"), S("FOUR")}}));

    // Fetch rows 4 and 1 by their bookmarks into the bound buffers.
    mark[0] = 4;
    // The bound buffers are filled in the order of the bookmarks given, so entry 0 receives row 4
    // (40, "FOUR") and entry 1 receives row 1.
    mark[1] = 1;
    ASSERT_EQ(SQLBulkOperations(s, SQL_FETCH_BY_BOOKMARK), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s);
    EXPECT_EQ(id[0], 40);
    EXPECT_STREQ(name[0], "FOUR");
    EXPECT_EQ(id[1], 1);

    // Delete rows 1 and 3 by their bookmarks.
    mark[0] = 1;
    mark[1] = 3;
    // Only rows 2 and 4 survive, now with ids 20 and 40.
    ASSERT_EQ(SQLBulkOperations(s, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s);
    EXPECT_EQ(status[1], SQL_ROW_DELETED);
    EXPECT_EQ(db.rows("SELECT id FROM t ORDER BY rowid"), (Rows{{S("20")}, {S("40")}}));

    // Add two rows, one with a NULL name.
    id[0] = 8;
    // SQL_ADD reads the two rowset entries; name_ind[1] as SQL_NULL_DATA makes the second new
    // row's name NULL.
    std::strcpy(name[0], "eight");
    name_ind[0] = SQL_NTS;
    id[1] = 9;
    name_ind[1] = SQL_NULL_DATA;
    ASSERT_EQ(SQLBulkOperations(s, SQL_ADD), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s);
    EXPECT_EQ(status[0], SQL_ROW_ADDED);
    // The filter id > 7 also matches the surviving rows 20 and 40, so four rows come back.
    EXPECT_EQ(db.rows("SELECT id, name FROM t WHERE id > 7 ORDER BY id"),
              (Rows{{S("8"), S("eight")}, {S("9"), std::nullopt}, {S("20"), S("")}, {S("40"), S("FOUR")}}));
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  });
}

TEST_P(Position, PositionedUpdateAndDeleteWhereCurrentOf) {
  in_site(GetParam(), [](Site& site) {
    Session db(site);
    SQLHSTMT q = db.stmt();
    // Only the concurrency is set; the cursor type stays at its default.
    set_attr(q, SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
    // The name is set before execution so the positioned statements on the second handle can name
    // this cursor as C1.
    ASSERT_EQ(SQLSetCursorName(q, (SQLCHAR*)"C1", SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, q);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(q, (SQLCHAR*)"SELECT id, name FROM t ORDER BY id FOR UPDATE", SQL_NTS)))
        << diags(SQL_HANDLE_STMT, q);
    // The first fetch places the cursor on id 1, the row the UPDATE below targets.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(q))) << diags(SQL_HANDLE_STMT, q);
    // The positioned statements run on a second handle of the same connection while q keeps its
    // cursor open.
    SQLHSTMT u = db.stmt();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(u, (SQLCHAR*)"UPDATE t SET name = 'first' WHERE CURRENT OF C1", SQL_NTS)))
        << diags(SQL_HANDLE_STMT, u);
    SQLLEN count = 0;
    EXPECT_EQ(SQLRowCount(u, &count), SQL_SUCCESS);
    // Exactly one row, the current one, is changed.
    EXPECT_EQ(count, 1);
    EXPECT_EQ(db.rows("SELECT name FROM t WHERE id = 1"), (Rows{{S("first")}}));
    // The cursor moves to id 2, which the DELETE then removes.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(q))) << diags(SQL_HANDLE_STMT, q);
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(u, (SQLCHAR*)"DELETE FROM t WHERE CURRENT OF C1", SQL_NTS)))
        << diags(SQL_HANDLE_STMT, u);
    EXPECT_EQ(db.rows("SELECT id FROM t ORDER BY id"), (Rows{{S("1")}, {S("3")}, {S("4")}}));
    // A name no cursor has is refused by the server, and nothing changes.
    SQLRETURN rc = SQLExecDirect(u, (SQLCHAR*)"DELETE FROM t WHERE CURRENT OF NOSUCH", SQL_NTS);
    EXPECT_EQ(rc, SQL_ERROR);
    SQLINTEGER native = 0;
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, u, &native), "HY000");
    // The native error code is checked exactly as well as the SQLSTATE.
    EXPECT_EQ(native, 9215);
    // Three rows remain, the same as before the refused DELETE.
    EXPECT_EQ(db.rows("SELECT count(*) FROM t"), (Rows{{S("3")}}));
    SQLFreeHandle(SQL_HANDLE_STMT, u);
    SQLFreeHandle(SQL_HANDLE_STMT, q);
  });
}

TEST_P(Position, DataAtExecutionOfSetPosAndBulkAddResumesThroughParamData) {
  in_site(GetParam(), [](Site& site) {
    Session db(site);
    // A rowset of 2 over t gives buffer entries for ids 1 and 2.
    Cursor c(db, 2);
    ASSERT_EQ(SQLFetchScroll(c.s, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
    // The name of row 2 comes in two pieces, the data as binary bytes with a NUL.
    c.name_ind[1] = SQL_DATA_AT_EXEC;
    // SQL_LEN_DATA_AT_EXEC(3) announces a length of 3 bytes for the data column, while the name's
    // plain SQL_DATA_AT_EXEC announces none.
    c.data_ind[1] = SQL_LEN_DATA_AT_EXEC(3);
    // The update itself returns SQL_NEED_DATA; nothing is written until every data-at-execution
    // column has been supplied.
    ASSERT_EQ(SQLSetPos(c.s, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA) << diags(SQL_HANDLE_STMT, c.s);
    SQLPOINTER which = nullptr;
    ASSERT_EQ(SQLParamData(c.s, &which), SQL_NEED_DATA) << diags(SQL_HANDLE_STMT, c.s);
    // SQLParamData names the column it wants by the address of that row's bound buffer: entry 1 of
    // name.
    EXPECT_EQ(which, static_cast<SQLPOINTER>(c.name[1]));
    // The pieces are appended: "pi" with an explicit length of 2, then "eces" up to its NUL,
    // giving "pieces".
    EXPECT_EQ(SQLPutData(c.s, (SQLPOINTER) "pi", 2), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
    EXPECT_EQ(SQLPutData(c.s, (SQLPOINTER) "eces", SQL_NTS), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
    ASSERT_EQ(SQLParamData(c.s, &which), SQL_NEED_DATA) << diags(SQL_HANDLE_STMT, c.s);
    // Once the name is complete, the next request is for row 2's data buffer.
    EXPECT_EQ(which, static_cast<SQLPOINTER>(c.data[1]));
    // An explicit length of 2 keeps the trailing NUL as a byte of the value.
    EXPECT_EQ(SQLPutData(c.s, (SQLPOINTER) "x\0", 2), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
    // Only 2 of the 3 announced bytes have come, so the driver asks again instead of finishing.
    EXPECT_EQ(SQLParamData(c.s, &which), SQL_NEED_DATA) << "3 bytes were announced";
    EXPECT_EQ(SQLPutData(c.s, (SQLPOINTER) "y", 1), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
    // The last byte completes the value, so the update runs: 'x', NUL, 'y' reads back as 780079.
    ASSERT_EQ(SQLParamData(c.s, &which), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
    EXPECT_EQ(db.rows("SELECT name, hex(data) FROM t WHERE rowid = 2"), (Rows{{S("pieces"), S("780079")}}));

    // A NULL piece; then an operation given up by SQLCancel changes nothing.
    c.data_ind[1] = SQL_NULL_DATA;
    // name_ind[1] is still SQL_DATA_AT_EXEC, so the name is asked for again, while the data is now
    // NULL.
    ASSERT_EQ(SQLSetPos(c.s, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA);
    ASSERT_EQ(SQLParamData(c.s, &which), SQL_NEED_DATA);
    // A piece sent as SQL_NULL_DATA makes the whole value NULL.
    EXPECT_EQ(SQLPutData(c.s, nullptr, SQL_NULL_DATA), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
    ASSERT_EQ(SQLParamData(c.s, &which), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
    EXPECT_EQ(db.rows("SELECT name FROM t WHERE rowid = 2"), (Rows{{std::nullopt}}));
    // A third update stops waiting for the name, and SQLCancel then ends it.
    ASSERT_EQ(SQLSetPos(c.s, 2, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_NEED_DATA);
    EXPECT_EQ(SQLCancel(c.s), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
    // After the cancel no operation waits for data, so SQLPutData is out of sequence and fails
    // with HY010.
    EXPECT_EQ(SQLPutData(c.s, (SQLPOINTER) "late", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, c.s), "HY010");
    // The name is still the NULL of the completed update: the cancelled one wrote nothing.
    EXPECT_EQ(db.rows("SELECT name FROM t WHERE rowid = 2"), (Rows{{std::nullopt}}));

    // Bulk add with a value at execution.
    c.name_ind[1] = SQL_NTS;
    // Both rows get a NULL data value, and only row 1's name is supplied at execution.
    c.data_ind[0] = c.data_ind[1] = SQL_NULL_DATA;
    c.id[0] = 5;
    std::strcpy(c.name[0], "five");
    c.name_ind[0] = SQL_DATA_AT_EXEC;
    c.id[1] = 6;
    std::strcpy(c.name[1], "six");
    // A bulk add of both rowset entries waits first for the one value at execution.
    ASSERT_EQ(SQLBulkOperations(c.s, SQL_ADD), SQL_NEED_DATA) << diags(SQL_HANDLE_STMT, c.s);
    ASSERT_EQ(SQLParamData(c.s, &which), SQL_NEED_DATA) << diags(SQL_HANDLE_STMT, c.s);
    // The sent text replaces the "five" left in the buffer, which is not read while its indicator
    // is SQL_DATA_AT_EXEC.
    EXPECT_EQ(SQLPutData(c.s, (SQLPOINTER) "FIVE", SQL_NTS), SQL_SUCCESS);
    // With the single piece given, both rows are inserted: 5 with "FIVE" and 6 with "six" from its
    // buffer.
    ASSERT_EQ(SQLParamData(c.s, &which), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
    EXPECT_EQ(db.rows("SELECT id, name FROM t WHERE id > 4 ORDER BY id"),
              (Rows{{S("5"), S("FIVE")}, {S("6"), S("six")}}));
  });
}

TEST_P(Position, CancelEndsDataAtExecutionAndIsRefusedOnAnAsynchronousConnection) {
  in_site(GetParam(), [](Site& site) {
    Session db(site);
    SQLHSTMT s = db.stmt();
    // One parameter, the name; the id is fixed in the text.
    ASSERT_EQ(SQLPrepare(s, (SQLCHAR*)"INSERT INTO t (id, name) VALUES (9, ?)", SQL_NTS), SQL_SUCCESS);
    // The indicator asks for the value at execution, so SQLExecute stops with SQL_NEED_DATA
    // instead of inserting.
    SQLLEN ind = SQL_DATA_AT_EXEC;
    char token[] = "name";
    ASSERT_EQ(SQLBindParameter(s, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 20, 0, token, 0, &ind), SQL_SUCCESS);
    ASSERT_EQ(SQLExecute(s), SQL_NEED_DATA) << diags(SQL_HANDLE_STMT, s);
    EXPECT_EQ(SQLCancel(s), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s);
    // The cancel ended the execution, so a later piece is out of sequence: HY010.
    EXPECT_EQ(SQLPutData(s, (SQLPOINTER) "x", SQL_NTS), SQL_ERROR);
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, s), "HY010");
    // No row with id 9 was written.
    EXPECT_TRUE(db.rows("SELECT * FROM t WHERE id = 9").empty());
    // Nothing waits: cancel has nothing to do.
    EXPECT_EQ(SQLCancel(s), SQL_SUCCESS);

    // The connection's asynchronous mode refuses it.
    if (SQL_SUCCEEDED(SQLSetConnectAttr(db.dbc, SQL_ATTR_ASYNC_ENABLE, (SQLPOINTER)SQL_ASYNC_ENABLE_ON, 0))) {
      // With asynchronous mode on for the connection, the cancel on the statement is refused with
      // HY018.
      EXPECT_EQ(SQLCancel(s), SQL_ERROR);
      EXPECT_EQ(state_of(SQL_HANDLE_STMT, s), "HY018");
    } else {
      // The failure is recorded, but the handle below is still freed.
      ADD_FAILURE() << "asynchronous mode: " << diags(SQL_HANDLE_DBC, db.dbc);
    }
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  });
}

TEST_P(Position, CancelInAnOdbc2EnvironmentClosesTheResultOnTheServer) {
  in_site(GetParam(), [](Site& site) {
    // The connection is made in an ODBC 2 environment, whose SQLCancel on a statement that is
    // neither running nor waiting for data closes its cursor.
    Session db(site, SQL_OV_ODBC2);
    SQLHSTMT s = db.stmt();
    ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)"SELECT id FROM t", SQL_NTS)));
    // One row is fetched, so the result is still open when the cancel comes.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(s)));
    EXPECT_EQ(SQLCancel(s), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s);
    // Passes once the peer's log shows a line of kind 'N' holding "canceled statement".
    EXPECT_TRUE(peertest::wait_for_log(site.peer(), [](const peertest::LogLine& l) {
      return l.kind == 'N' && l.text.find("canceled statement") != std::string::npos;
    }));
    // The result is gone after the cancel, so a further fetch fails.
    EXPECT_EQ(SQLFetch(s), SQL_ERROR) << "no result after the cancel";
    SQLFreeHandle(SQL_HANDLE_STMT, s);
  });
}

TEST_P(Position, RefusalsOfSetPosAndBulkOperations) {
  in_site(GetParam(), [](Site& site) {
    Session db(site);
    // A second table with one row lets the join case join t with u.
    db.run("CREATE TABLE u (x INTEGER)");
    db.run("INSERT INTO u VALUES (1)");
    // call picks the function (0 SQLSetPos, 1 SQLBulkOperations); row matters only for SQLSetPos;
    // native 0 means the native code is not checked.
    struct Case {
      const char* what;
      const char* sql;
      SQLULEN cursor, concurrency;
      bool fetch;
      int call;  // 0 SQLSetPos, 1 SQLBulkOperations
      SQLSETPOSIROW row;
      SQLUSMALLINT op;
      const char* state;
      SQLINTEGER native;
    };
    // The usual query opened for change; the cases vary the cursor type, concurrency, fetch and
    // operation around it.
    const char* sel = "SELECT id, name, data FROM t ORDER BY id FOR UPDATE";
    const Case cases[] = {
        {"update before any fetch", sel, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, false, 0, 1, SQL_UPDATE, "24000",
         0},
        {"update of a read-only cursor", "SELECT id, name, data FROM t", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_READ_ONLY,
         true, 0, 1, SQL_UPDATE, "HY092", 0},
        {"forward-only cursor", sel, SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_LOCK, true, 0, 1, SQL_REFRESH, "HY109", 0},
        // A forward-only cursor only moves within its rowset, even when open for change.
        {"update on a forward-only cursor", sel, SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_LOCK, true, 0, 1, SQL_UPDATE,
         "HY109", 0},
        {"delete on a forward-only cursor", sel, SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_LOCK, true, 0, 1, SQL_DELETE,
         "HY109", 0},
        {"add on a forward-only cursor", sel, SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_LOCK, true, 0, 1, SQL_ADD, "HY109",
         0},
        {"the whole rowset of a forward-only cursor", sel, SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_LOCK, true, 0, 0,
         SQL_POSITION, "HY109", 0},
        {"row beyond the rowset", sel, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, true, 0, 4, SQL_DELETE, "HY107", 0},
        {"update of a join", "SELECT t.id, u.x, t.data FROM t, u FOR UPDATE", SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK,
         true, 0, 1, SQL_UPDATE, "HY000", 9213},
        {"bulk on a forward-only cursor", sel, SQL_CURSOR_FORWARD_ONLY, SQL_CONCUR_LOCK, true, 1, 0, SQL_ADD, "HYC00",
         0},
        {"bulk on a static cursor", sel, SQL_CURSOR_STATIC, SQL_CONCUR_LOCK, true, 1, 0, SQL_ADD, "HYC00", 0},
        {"bulk update before any fetch", sel, SQL_CURSOR_KEYSET_DRIVEN, SQL_CONCUR_LOCK, false, 1, 0,
         SQL_UPDATE_BY_BOOKMARK, "HY010", 0},
        {"bulk add on a read-only cursor", "SELECT id, name, data FROM t", SQL_CURSOR_KEYSET_DRIVEN,
         SQL_CONCUR_READ_ONLY, true, 1, 0, SQL_ADD, "HY092", 0},
    };
    // Each case builds its own Cursor with a rowset of 3; it is destroyed at the end of the pass,
    // freeing its handle before the next case.
    for (const Case& k : cases) {
      Cursor c(db, 3, k.sql, k.cursor, k.concurrency);
      // SQL_FETCH_NEXT on a fresh cursor fetches the first rowset; cases with fetch false call the
      // operation on a cursor that has not fetched.
      if (k.fetch)
        ASSERT_TRUE(SQL_SUCCEEDED(SQLFetchScroll(c.s, SQL_FETCH_NEXT, 0))) << k.what << diags(SQL_HANDLE_STMT, c.s);
      const SQLRETURN rc = k.call == 0 ? SQLSetPos(c.s, k.row, k.op, SQL_LOCK_NO_CHANGE) : SQLBulkOperations(c.s, k.op);
      EXPECT_EQ(rc, SQL_ERROR) << k.what;
      SQLINTEGER native = 0;
      EXPECT_EQ(state_of(SQL_HANDLE_STMT, c.s, &native), k.state) << k.what << ": " << diags(SQL_HANDLE_STMT, c.s);
      // Only the cases that give a native code are checked for it; row 4 beyond a rowset of 3, for
      // instance, is checked by SQLSTATE alone.
      if (k.native) EXPECT_EQ(native, k.native) << k.what;
    }
    // No refusal changed a row.
    EXPECT_EQ(db.rows("SELECT group_concat(id || name) FROM t"), (Rows{{S("1one,2two,3three,4four")}}));
    // A deleted row deleted again changes nothing: 01S03.
    Cursor c(db, 2);
    ASSERT_EQ(SQLFetchScroll(c.s, SQL_FETCH_FIRST, 0), SQL_SUCCESS);
    ASSERT_EQ(SQLSetPos(c.s, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
    // Row 1 is already deleted, so deleting it again changes no row and fails.
    EXPECT_EQ(SQLSetPos(c.s, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    // unixODBC may show 01S03 by its ODBC 2 name 01001; the text tells them apart.
    const std::string state = state_of(SQL_HANDLE_STMT, c.s);
    EXPECT_TRUE(state == "01S03" || state == "01001") << diags(SQL_HANDLE_STMT, c.s);
    // The message text is checked because the SQLSTATE alone may show either name.
    EXPECT_NE(diags(SQL_HANDLE_STMT, c.s).find("No rows updated or deleted"), std::string::npos)
        << diags(SQL_HANDLE_STMT, c.s);
    // Results the driver builds itself.
    SQLHSTMT ti = db.stmt();
    // A type-information result, built by the driver and not read from a table.
    ASSERT_TRUE(SQL_SUCCEEDED(SQLGetTypeInfo(ti, SQL_ALL_TYPES)));
    ASSERT_TRUE(SQL_SUCCEEDED(SQLFetch(ti)));
    // Positioning within that result is refused with HY010.
    EXPECT_EQ(SQLSetPos(ti, 1, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_ERROR);
    EXPECT_EQ(state_of(SQL_HANDLE_STMT, ti), "HY010");
    SQLFreeHandle(SQL_HANDLE_STMT, ti);
  });
}

// The row numbers of the statement's diagnostics that carry one, by SQLSTATE.
std::vector<std::pair<std::string, SQLLEN>> row_diags(SQLHSTMT s) {
  // One pair per diagnostic record: its SQLSTATE and the row number it carries.
  std::vector<std::pair<std::string, SQLLEN>> out;
  // Records are read from 1 up, stopping at the first record SQLGetDiagRec cannot return, so at
  // most 19 are collected.
  for (SQLSMALLINT i = 1; i < 20; i++) {
    SQLCHAR state[6] = {0};
    SQLINTEGER native = 0;
    SQLSMALLINT len = 0;
    // A null message buffer of length 0 fetches only the SQLSTATE and native code; len takes the
    // message length and is not used.
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, s, i, state, &native, nullptr, 0, &len))) break;
    SQLLEN row = 0;
    // The return code is not checked; row keeps 0 if the field cannot be read.
    SQLGetDiagField(SQL_HANDLE_STMT, s, i, SQL_DIAG_ROW_NUMBER, &row, 0, nullptr);
    // The zeroed 6-byte buffer holds the five SQLSTATE characters and a terminating NUL, so it
    // reads as a C string.
    out.emplace_back(reinterpret_cast<char*>(state), row);
  }
  return out;
}

// True when any record carries this row number, counted from 1 within the rowset.
bool has_row_diag(SQLHSTMT s, SQLLEN row) {
  for (const auto& d : row_diags(s))
    if (d.second == row) return true;
  return false;
}

// Rowset changes where some rows fail on the server: a duplicate key, a row another statement
// deleted meanwhile. Each row's status tells what the server did with it (changed, or
// SQL_ROW_ERROR with a diagnostic carrying its row number), the call returns
// SQL_SUCCESS_WITH_INFO when some rows changed and SQL_ERROR when none did, and SQLRowCount
// is the number of rows the file shows changed.
TEST_P(Position, RowStatusesTellWhichRowsTheServerChanged) {
  in_site(GetParam(), [](Site& site) {
    Session db(site);
    // UNIQUE on name makes a row whose name is already taken fail on the server.
    db.run("CREATE TABLE u (id INTEGER, name VARCHAR(20) UNIQUE, data BLOB)");
    db.run("INSERT INTO u (id, name) VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd'), (5, 'e')");
    const char* sel = "SELECT id, name, data FROM u ORDER BY id FOR UPDATE";
    // Starts at -1, so a count SQLRowCount never wrote cannot pass for 0, 1 or 2.
    SQLLEN count = -1;

    // SQLBulkOperations SQL_ADD: the second row's name is taken.
    {
      SQLHSTMT s = db.stmt();
      set_attr(s, SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
      set_attr(s, SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_KEYSET_DRIVEN);
      set_attr(s, SQL_ATTR_CONCURRENCY, SQL_CONCUR_LOCK);
      // A rowset of 3 with bookmarks, so each bulk call below acts on three rows.
      set_attr(s, SQL_ATTR_ROW_ARRAY_SIZE, 3);
      SQLUSMALLINT status[3] = {};
      SQLSetStmtAttr(s, SQL_ATTR_ROW_STATUS_PTR, status, 0);
      ASSERT_TRUE(SQL_SUCCEEDED(SQLExecDirect(s, (SQLCHAR*)sel, SQL_NTS))) << diags(SQL_HANDLE_STMT, s);
      SQLUINTEGER mark[3] = {};
      SQLLEN mark_ind[3] = {};
      SQLINTEGER id[3] = {};
      SQLLEN id_ind[3] = {};
      char name[3][21] = {};
      // name_ind starts as SQL_NTS for every row; it is set again before each operation.
      SQLLEN name_ind[3] = {SQL_NTS, SQL_NTS, SQL_NTS};
      SQLBindCol(s, 0, SQL_C_VARBOOKMARK, mark, sizeof mark[0], mark_ind);
      SQLBindCol(s, 1, SQL_C_SLONG, id, 0, id_ind);
      SQLBindCol(s, 2, SQL_C_CHAR, name, sizeof name[0], name_ind);
      ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s);

      id[0] = 10, id[1] = 11, id[2] = 12;
      std::strcpy(name[0], "x");
      // "a" is the name of row 1, so the second new row breaks the UNIQUE constraint and fails
      // alone.
      std::strcpy(name[1], "a");
      std::strcpy(name[2], "z");
      name_ind[0] = name_ind[1] = name_ind[2] = SQL_NTS;
      // Some rows changed and one did not, so the call returns SQL_SUCCESS_WITH_INFO.
      EXPECT_EQ(SQLBulkOperations(s, SQL_ADD), SQL_SUCCESS_WITH_INFO) << diags(SQL_HANDLE_STMT, s);
      EXPECT_EQ(status[0], SQL_ROW_ADDED);
      EXPECT_EQ(status[1], SQL_ROW_ERROR);
      EXPECT_EQ(status[2], SQL_ROW_ADDED);
      // The diagnostic names row 2 of the rowset and no other.
      EXPECT_TRUE(has_row_diag(s, 2)) << diags(SQL_HANDLE_STMT, s);
      EXPECT_FALSE(has_row_diag(s, 1));
      EXPECT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
      // Two rows added: the count shows rows changed, not rows tried.
      EXPECT_EQ(count, 2);
      EXPECT_EQ(db.rows("SELECT id, name FROM u WHERE id >= 10 ORDER BY id"),
                (Rows{{S("10"), S("x")}, {S("12"), S("z")}}));

      // SQL_UPDATE_BY_BOOKMARK of rows 1, 2 and 3: row 2 went meanwhile, row 3 takes a name in
      // use.
      ASSERT_EQ(SQLFetchScroll(s, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s);
      // Another statement removes row 2 after the fetch, so the cursor's bookmark for it now names
      // a missing row.
      db.run("DELETE FROM u WHERE id = 2");
      // The fetch just above wrote bookmarks 1, 2 and 3 into mark, so these values go to those
      // three rows.
      id[0] = 100, id[1] = 200, id[2] = 300;
      std::strcpy(name[0], "A");
      std::strcpy(name[1], "B");
      // "d" is the name of row 4, so row 3 fails on the UNIQUE constraint while row 1 changes.
      std::strcpy(name[2], "d");
      name_ind[0] = name_ind[1] = name_ind[2] = SQL_NTS;
      EXPECT_EQ(SQLBulkOperations(s, SQL_UPDATE_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO) << diags(SQL_HANDLE_STMT, s);
      EXPECT_EQ(status[0], SQL_ROW_UPDATED);
      EXPECT_EQ(status[1], SQL_ROW_ERROR);
      EXPECT_EQ(status[2], SQL_ROW_ERROR);
      EXPECT_TRUE(has_row_diag(s, 2)) << diags(SQL_HANDLE_STMT, s);
      EXPECT_TRUE(has_row_diag(s, 3)) << diags(SQL_HANDLE_STMT, s);
      EXPECT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
      EXPECT_EQ(count, 1);
      // The rows added earlier (10, 12) are left out; only row 1 shows the new values.
      EXPECT_EQ(db.rows("SELECT id, name FROM u WHERE id NOT IN (10, 12) ORDER BY rowid"),
                (Rows{{S("100"), S("A")}, {S("3"), S("c")}, {S("4"), S("d")}, {S("5"), S("e")}}));

      // SQL_DELETE_BY_BOOKMARK of rows 1, 2 and 4: row 2 is gone already.
      mark[0] = 1, mark[1] = 2, mark[2] = 4;
      // Bookmark 4 names the row still called "d"; row 2 is gone, so only rows 1 and 4 are
      // deleted.
      EXPECT_EQ(SQLBulkOperations(s, SQL_DELETE_BY_BOOKMARK), SQL_SUCCESS_WITH_INFO) << diags(SQL_HANDLE_STMT, s);
      EXPECT_EQ(status[0], SQL_ROW_DELETED);
      EXPECT_EQ(status[1], SQL_ROW_ERROR);
      EXPECT_EQ(status[2], SQL_ROW_DELETED);
      EXPECT_TRUE(has_row_diag(s, 2)) << diags(SQL_HANDLE_STMT, s);
      EXPECT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
      EXPECT_EQ(count, 2);
      // Of the first five rows only 3 and 5 remain.
      EXPECT_EQ(db.rows("SELECT id FROM u WHERE id NOT IN (10, 12) ORDER BY rowid"), (Rows{{S("3")}, {S("5")}}));

      // No row changes: an error.
      mark[0] = 1, mark[1] = 2, mark[2] = 4;
      // All three rows are gone now, so no row changes and the call fails outright.
      EXPECT_EQ(SQLBulkOperations(s, SQL_DELETE_BY_BOOKMARK), SQL_ERROR);
      for (int r = 0; r < 3; r++) EXPECT_EQ(status[r], SQL_ROW_ERROR) << r;
      EXPECT_EQ(SQLRowCount(s, &count), SQL_SUCCESS);
      // Zero rows changed: the count is 0 even though the call failed.
      EXPECT_EQ(count, 0);
      SQLFreeHandle(SQL_HANDLE_STMT, s);
    }

    // SQLSetPos over the whole rowset: the same rules.
    db.run("DELETE FROM u");
    // The table is refilled, and the new rows again get ids 1 to 4 for a rowset of ids 1 to 3.
    db.run("INSERT INTO u (id, name) VALUES (1, 'a'), (2, 'b'), (3, 'c'), (4, 'd')");
    {
      Cursor c(db, 3, sel);
      ASSERT_EQ(SQLFetchScroll(c.s, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
      // Removed after the fetch, so row 2 of the rowset names a missing row.
      db.run("DELETE FROM u WHERE id = 2");
      c.id[0] = 10, c.id[1] = 20, c.id[2] = 30;
      std::strcpy(c.name[0], "A");
      std::strcpy(c.name[1], "B");
      std::strcpy(c.name[2], "C");
      c.name_ind[0] = c.name_ind[1] = c.name_ind[2] = SQL_NTS;
      // Row 0 applies the update to every row of the rowset, with the same outcome rules as the
      // bulk calls.
      EXPECT_EQ(SQLSetPos(c.s, 0, SQL_UPDATE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO)
          << diags(SQL_HANDLE_STMT, c.s);
      EXPECT_EQ(c.status[0], SQL_ROW_UPDATED);
      EXPECT_EQ(c.status[1], SQL_ROW_ERROR);
      EXPECT_EQ(c.status[2], SQL_ROW_UPDATED);
      EXPECT_TRUE(has_row_diag(c.s, 2)) << diags(SQL_HANDLE_STMT, c.s);
      EXPECT_EQ(SQLRowCount(c.s, &count), SQL_SUCCESS);
      EXPECT_EQ(count, 2);
      // Rows 1 and 3 now have ids 10 and 30; id 4 was outside the rowset.
      EXPECT_EQ(db.rows("SELECT id, name FROM u ORDER BY rowid"),
                (Rows{{S("10"), S("A")}, {S("30"), S("C")}, {S("4"), S("d")}}));

      // Row 3 goes meanwhile: deleting the rowset deletes row 1 alone (row 2 is gone too).
      db.run("DELETE FROM u WHERE id = 30");
      // Row 3 (now id 30) is removed by another statement just before, so of the three rowset rows
      // only row 1 is deleted.
      EXPECT_EQ(SQLSetPos(c.s, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS_WITH_INFO)
          << diags(SQL_HANDLE_STMT, c.s);
      EXPECT_EQ(c.status[0], SQL_ROW_DELETED);
      EXPECT_EQ(c.status[1], SQL_ROW_ERROR);
      EXPECT_EQ(c.status[2], SQL_ROW_ERROR);
      EXPECT_TRUE(has_row_diag(c.s, 3)) << diags(SQL_HANDLE_STMT, c.s);
      EXPECT_EQ(SQLRowCount(c.s, &count), SQL_SUCCESS);
      EXPECT_EQ(count, 1);
      // Only id 4, which the rowset never held, is left.
      EXPECT_EQ(db.rows("SELECT id FROM u ORDER BY rowid"), (Rows{{S("4")}}));
    }
    {
      // Every row changes: SQL_SUCCESS, no diagnostic.
      db.run("INSERT INTO u (id, name) VALUES (5, 'e'), (6, 'f')");
      // The table now holds exactly ids 4, 5 and 6, so one rowset of 3 covers every row.
      Cursor c(db, 3, sel);
      ASSERT_EQ(SQLFetchScroll(c.s, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
      ASSERT_EQ(c.fetched, 3u);
      EXPECT_EQ(SQLSetPos(c.s, 0, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, c.s);
      for (int r = 0; r < 3; r++) EXPECT_EQ(c.status[r], SQL_ROW_DELETED) << r;
      EXPECT_EQ(SQLRowCount(c.s, &count), SQL_SUCCESS);
      // All three rows were deleted, so the count is 3 and the call returns plain SQL_SUCCESS.
      EXPECT_EQ(count, 3);
      EXPECT_TRUE(db.rows("SELECT id FROM u").empty());
    }
  });
}

// Each instance is named after its Build's name, so a failing run shows which build it used.
INSTANTIATE_TEST_SUITE_P(Builds, Position, testing::ValuesIn(kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace dm_position_test
