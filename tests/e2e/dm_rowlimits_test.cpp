// The two statement attributes that shape what a fetch hands over, through unixODBC against
// the peer: SQL_ATTR_MAX_LENGTH cuts character and binary values silently (bound columns,
// SQLGetData in pieces, long values paged from the server), and SQL_ATTR_RETRIEVE_DATA
// SQL_RD_OFF moves the cursor without filling bound buffers. Both as statement attributes
// and as ODBC 2 options a connection passes to its statements. Expected values come from
// SQLite on the peer's file.
#include <sqlite3.h>

#include <cstring>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace dm_rowlimits_test {

using dmtest::Build;
using dmtest::diags;

// What a value cut to n bytes is: text before the first character that does not fit whole.
std::string cut_text(const std::string& s, size_t n) {
  if (s.size() <= n) return s;
  while (n > 0 && (static_cast<unsigned char>(s[n]) & 0xC0) == 0x80) n--;
  return s.substr(0, n);
}

std::u16string utf16(const std::string& s) {
  std::u16string out;
  for (size_t i = 0; i < s.size();) {
    unsigned char c = static_cast<unsigned char>(s[i]);
    uint32_t cp = c;
    int extra = c >= 0xF0 ? 3 : c >= 0xE0 ? 2 : c >= 0xC0 ? 1 : 0;
    if (extra) cp = c & (0x3F >> extra);
    for (int k = 1; k <= extra && i + k < s.size(); k++) cp = (cp << 6) | (s[i + k] & 0x3F);
    i += 1 + extra;
    if (cp > 0xFFFF) {
      cp -= 0x10000;
      out += static_cast<char16_t>(0xD800 + (cp >> 10));
      out += static_cast<char16_t>(0xDC00 + (cp & 0x3FF));
    } else {
      out += static_cast<char16_t>(cp);
    }
  }
  return out;
}

class RowLimits : public dmtest::Connected {
 protected:
  // Table lim: id, a varchar, a text (long), a blob (long binary) and an integer.
  void make_table() {
    sql("CREATE TABLE lim (id INTEGER PRIMARY KEY, v VARCHAR(40), t TEXT, b BLOB, n INTEGER)");
    sql("INSERT INTO lim VALUES (1, 'abcdefghij', 'klmnopqrstuvwxyz', x'00010203040506070809', 1234567890)");
    sql("INSERT INTO lim VALUES (2, 'ab', 'c', x'01', 7)");
    sql("INSERT INTO lim VALUES (3, '\xE3\x81\x82\xE3\x81\x84\xE3\x81\x86\xE3\x81\x88', "
        "'\xC3\xA9\xC3\xA9\xC3\xA9\xC3\xA9', NULL, NULL)");
    sql("INSERT INTO lim VALUES (4, NULL, 'q', x'ff', 0)");
  }
  // SQLite's bytes of a column of row id (text, or the blob's bytes).
  std::string file_bytes(const char* column, int id) {
    std::string out;
    sqlite3_stmt* s = nullptr;
    const std::string q = std::string("SELECT ") + column + " FROM lim WHERE id = " + std::to_string(id);
    EXPECT_EQ(sqlite3_prepare_v2(db(), q.c_str(), -1, &s, nullptr), SQLITE_OK);
    if (sqlite3_step(s) == SQLITE_ROW && sqlite3_column_type(s, 0) != SQLITE_NULL) {
      const void* p = sqlite3_column_blob(s, 0);
      const int n = sqlite3_column_bytes(s, 0);
      if (n > 0) out.assign(static_cast<const char*>(p), static_cast<size_t>(n));
    } else {
      out = "(null)";
    }
    sqlite3_finalize(s);
    return out;
  }
  void set(SQLINTEGER attr, SQLULEN v, SQLRETURN want = SQL_SUCCESS) {
    EXPECT_EQ(SQLSetStmtAttr(st_, attr, (SQLPOINTER)v, 0), want) << diags(SQL_HANDLE_STMT, st_);
  }
  SQLULEN get(SQLHSTMT s, SQLINTEGER attr) {
    SQLULEN v = 12345;
    EXPECT_EQ(SQLGetStmtAttr(s, attr, &v, 0, nullptr), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, s);
    return v;
  }
  void open(const std::string& text) {
    SQLFreeStmt(st_, SQL_CLOSE);
    SQLFreeStmt(st_, SQL_UNBIND);
    exec(text);
  }
};

// Bound columns: character and binary values come cut to the limit, the length is the cut
// length and no 01004 is posted; a number is not cut, not even read as text; a multi-byte
// character is never split. A buffer smaller than the limit truncates as always (01004,
// the cut length). 0 lifts the limit.
TEST_P(RowLimits, MaxLengthCutsBoundCharacterAndBinaryValuesSilently) {
  connect();
  make_table();
  EXPECT_EQ(get(st_, SQL_ATTR_MAX_LENGTH), 0u) << "no limit by default";
  for (SQLULEN limit : {SQLULEN(0), SQLULEN(5), SQLULEN(1)}) {
    SCOPED_TRACE("limit " + std::to_string(limit));
    set(SQL_ATTR_MAX_LENGTH, limit);
    EXPECT_EQ(get(st_, SQL_ATTR_MAX_LENGTH), limit);
    open("SELECT id, v, t, b, n FROM lim ORDER BY id");
    SQLINTEGER id = 0;
    char v[64], t[64], n[64];
    unsigned char b[64];
    SQLLEN id_ind, v_ind, t_ind, b_ind, n_ind;
    SQLBindCol(st_, 1, SQL_C_SLONG, &id, 0, &id_ind);
    SQLBindCol(st_, 2, SQL_C_CHAR, v, sizeof v, &v_ind);
    SQLBindCol(st_, 3, SQL_C_CHAR, t, sizeof t, &t_ind);
    SQLBindCol(st_, 4, SQL_C_BINARY, b, sizeof b, &b_ind);
    SQLBindCol(st_, 5, SQL_C_CHAR, n, sizeof n, &n_ind);
    for (int row = 1; row <= 4; row++) {
      SCOPED_TRACE("row " + std::to_string(row));
      ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
      ASSERT_EQ(id, row);
      struct Col {
        const char* name;
        const void* got;
        SQLLEN ind;
      } cols[] = {{"v", v, v_ind}, {"t", t, t_ind}, {"b", b, b_ind}};
      for (const Col& c : cols) {
        SCOPED_TRACE(c.name);
        const std::string whole = file_bytes(c.name, row);
        if (whole == "(null)") {
          EXPECT_EQ(c.ind, SQL_NULL_DATA);
          continue;
        }
        const std::string want = limit ? cut_text(whole, limit) : whole;
        ASSERT_EQ(c.ind, static_cast<SQLLEN>(want.size()));
        EXPECT_EQ(std::string(static_cast<const char*>(c.got), want.size()), want);
      }
      const std::string number = file_bytes("n", row);
      if (number == "(null)")
        EXPECT_EQ(n_ind, SQL_NULL_DATA);
      else
        EXPECT_STREQ(n, number.c_str()) << "a number is not cut";
    }
    EXPECT_EQ(SQLFetch(st_), SQL_NO_DATA);
  }

  // A buffer smaller than the limit: the buffer's truncation, with the cut length.
  set(SQL_ATTR_MAX_LENGTH, 8);
  open("SELECT v FROM lim WHERE id = 1");
  char small[4];
  SQLLEN small_ind = 0;
  SQLBindCol(st_, 1, SQL_C_CHAR, small, sizeof small, &small_ind);
  ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(state(), "01004");
  EXPECT_STREQ(small, "abc");
  EXPECT_EQ(small_ind, 8);

  // A value cut to nothing: a multi-byte first character that does not fit is an empty value.
  set(SQL_ATTR_MAX_LENGTH, 2);
  open("SELECT v FROM lim WHERE id = 3");
  char empty[8] = "zzz";
  SQLLEN empty_ind = 99;
  SQLBindCol(st_, 1, SQL_C_CHAR, empty, sizeof empty, &empty_ind);
  ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(empty_ind, 0);
  EXPECT_STREQ(empty, "");
}

// SQLGetData: the cut value in character, wide and binary form, handed out in pieces that
// add up to the cut length; the pieces end with SQL_NO_DATA.
TEST_P(RowLimits, MaxLengthCutsSqlGetDataInEveryForm) {
  connect();
  make_table();
  set(SQL_ATTR_MAX_LENGTH, 7);
  for (int row : {1, 3}) {
    SCOPED_TRACE("row " + std::to_string(row));
    open("SELECT v, t, b FROM lim WHERE id = " + std::to_string(row));
    ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS);
    // The text in wide form: the cut is made on the value, then widened.
    SQLWCHAR w[64];
    SQLLEN w_ind = 0;
    ASSERT_EQ(SQLGetData(st_, 1, SQL_C_WCHAR, w, sizeof w, &w_ind), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    const std::u16string want_w = utf16(cut_text(file_bytes("v", row), 7));
    ASSERT_EQ(w_ind, static_cast<SQLLEN>(want_w.size() * 2));
    EXPECT_EQ(std::u16string(reinterpret_cast<const char16_t*>(w), want_w.size()), want_w);
    // The long text in pieces of at most 3 bytes.
    const std::string want_t = cut_text(file_bytes("t", row), 7);
    std::string got;
    std::vector<SQLLEN> inds;
    char piece[4];
    SQLLEN ind = 0;
    SQLRETURN rc;
    while ((rc = SQLGetData(st_, 2, SQL_C_CHAR, piece, sizeof piece, &ind)) != SQL_NO_DATA) {
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags(SQL_HANDLE_STMT, st_);
      inds.push_back(ind);
      got += piece;
      ASSERT_LT(inds.size(), 10u);
    }
    EXPECT_EQ(got, want_t);
    ASSERT_FALSE(inds.empty());
    EXPECT_EQ(inds[0], static_cast<SQLLEN>(want_t.size())) << "the first piece tells the cut length";
    // The blob as bytes.
    const std::string whole_b = file_bytes("b", row);
    unsigned char b[64];
    SQLLEN b_ind = 0;
    ASSERT_EQ(SQLGetData(st_, 3, SQL_C_BINARY, b, sizeof b, &b_ind), SQL_SUCCESS);
    if (whole_b == "(null)") {
      EXPECT_EQ(b_ind, SQL_NULL_DATA);
    } else {
      ASSERT_EQ(b_ind, 7);
      EXPECT_EQ(std::string(reinterpret_cast<char*>(b), 7), whole_b.substr(0, 7));
    }
  }
}

// A long value larger than what a fetched record holds: the driver asks the server for the
// rest only up to the limit, bound or through SQLGetData, and the bytes are the file's.
TEST_P(RowLimits, MaxLengthCutsLongValuesPagedFromTheServer) {
  connect();
  sql("CREATE TABLE big (id INTEGER PRIMARY KEY, t TEXT, b BLOB)");
  std::string text;
  for (int i = 0; text.size() < 200000; i++) text += std::to_string(i) + ",";
  sql("INSERT INTO big VALUES (1, '" + text + "', randomblob(150000))");
  const std::string file_t = sqlite_value("SELECT t FROM big");
  ASSERT_EQ(file_t, text);
  std::string file_b;
  {
    sqlite3_stmt* s = nullptr;
    ASSERT_EQ(sqlite3_prepare_v2(db(), "SELECT b FROM big", -1, &s, nullptr), SQLITE_OK);
    ASSERT_EQ(sqlite3_step(s), SQLITE_ROW);
    file_b.assign(static_cast<const char*>(sqlite3_column_blob(s, 0)), 150000);
    sqlite3_finalize(s);
  }
  constexpr SQLULEN kLimit = 100001;
  set(SQL_ATTR_MAX_LENGTH, kLimit);
  std::vector<char> t(300000), b(300000);
  SQLLEN t_ind = 0, b_ind = 0;
  open("SELECT t, b FROM big");
  SQLBindCol(st_, 1, SQL_C_CHAR, t.data(), static_cast<SQLLEN>(t.size()), &t_ind);
  SQLBindCol(st_, 2, SQL_C_BINARY, b.data(), static_cast<SQLLEN>(b.size()), &b_ind);
  ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(t_ind, static_cast<SQLLEN>(kLimit));
  EXPECT_EQ(std::string(t.data()), file_t.substr(0, kLimit));
  EXPECT_EQ(b_ind, static_cast<SQLLEN>(kLimit));
  EXPECT_EQ(std::string(b.data(), kLimit), file_b.substr(0, kLimit));

  open("SELECT t, b FROM big");
  ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS);
  ASSERT_EQ(SQLGetData(st_, 1, SQL_C_CHAR, t.data(), static_cast<SQLLEN>(t.size()), &t_ind), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(t_ind, static_cast<SQLLEN>(kLimit));
  EXPECT_EQ(std::string(t.data()), file_t.substr(0, kLimit));
  ASSERT_EQ(SQLGetData(st_, 2, SQL_C_BINARY, b.data(), static_cast<SQLLEN>(b.size()), &b_ind), SQL_SUCCESS);
  EXPECT_EQ(b_ind, static_cast<SQLLEN>(kLimit));
  EXPECT_EQ(std::string(b.data(), kLimit), file_b.substr(0, kLimit));
}

// SQL_RD_OFF: SQLFetchScroll and SQLFetch move the cursor and set the row statuses and the
// rows fetched, but leave the bound data buffers as they were (the bookmark is still written);
// SQLGetData still reads the current row. SQL_RD_ON fills them again.
TEST_P(RowLimits, RetrieveDataOffMovesTheCursorWithoutFillingBuffers) {
  connect();
  make_table();
  EXPECT_EQ(get(st_, SQL_ATTR_RETRIEVE_DATA), static_cast<SQLULEN>(SQL_RD_ON));
  set(SQL_ATTR_RETRIEVE_DATA, 2, SQL_ERROR);
  EXPECT_EQ(state(), "HY024");
  set(SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF);
  EXPECT_EQ(get(st_, SQL_ATTR_RETRIEVE_DATA), static_cast<SQLULEN>(SQL_RD_OFF));

  set(SQL_ATTR_CURSOR_TYPE, SQL_CURSOR_STATIC);
  set(SQL_ATTR_USE_BOOKMARKS, SQL_UB_VARIABLE);
  constexpr int kRowset = 3;
  SQLUSMALLINT status[kRowset];
  SQLULEN fetched = 0;
  set(SQL_ATTR_ROW_ARRAY_SIZE, kRowset);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  exec("SELECT id, v, t FROM lim ORDER BY id");
  SQLUINTEGER mark[kRowset];
  SQLLEN mark_ind[kRowset];
  SQLINTEGER id[kRowset];
  SQLLEN id_ind[kRowset];
  char v[kRowset][16];
  SQLLEN v_ind[kRowset];
  auto poison = [&] {
    for (int r = 0; r < kRowset; r++) {
      mark[r] = 777;
      id[r] = -1;
      id_ind[r] = v_ind[r] = -77;
      strcpy(v[r], "untouched");
      status[r] = 999;
    }
    fetched = 99;
  };
  ASSERT_EQ(SQLBindCol(st_, 0, SQL_C_VARBOOKMARK, mark, sizeof mark[0], mark_ind), SQL_SUCCESS);
  SQLBindCol(st_, 1, SQL_C_SLONG, id, 0, id_ind);
  SQLBindCol(st_, 2, SQL_C_CHAR, v, sizeof v[0], v_ind);

  poison();
  ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_NEXT, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(fetched, 3u);
  for (int r = 0; r < kRowset; r++) {
    SCOPED_TRACE(r);
    EXPECT_EQ(status[r], SQL_ROW_SUCCESS);
    EXPECT_EQ(id[r], -1);
    EXPECT_EQ(id_ind[r], -77);
    EXPECT_STREQ(v[r], "untouched");
    EXPECT_EQ(mark[r], static_cast<SQLUINTEGER>(r + 1)) << "the bookmark tells which row is there";
  }
  // The rowset's second row, read by SQLGetData from an unbound column.
  ASSERT_EQ(SQLSetPos(st_, 2, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  char t[32];
  SQLLEN t_ind = 0;
  ASSERT_EQ(SQLGetData(st_, 3, SQL_C_CHAR, t, sizeof t, &t_ind), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(std::string(t), sqlite_value("SELECT t FROM lim WHERE id = 2"));

  // The last rowset: one row, the others without a row.
  poison();
  ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_ABSOLUTE, 4), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(fetched, 1u);
  EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(status[1], SQL_ROW_NOROW);
  EXPECT_EQ(id[0], -1);
  EXPECT_STREQ(v[0], "untouched");

  // Back on: the same orientation fills the buffers with the file's rows.
  set(SQL_ATTR_RETRIEVE_DATA, SQL_RD_ON);
  poison();
  ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_FIRST, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  const auto rows = sqlite_cells("SELECT id, v FROM lim ORDER BY id LIMIT 3");
  for (int r = 0; r < kRowset; r++) {
    EXPECT_EQ(std::to_string(id[r]), rows[r][0]);
    EXPECT_EQ(std::string(v[r]), rows[r][1]);
  }

  // SQLFetch of one row at a time, forward only, on a statement of its own.
  SQLFreeHandle(SQL_HANDLE_STMT, st_);
  st_ = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st_), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  set(SQL_ATTR_RETRIEVE_DATA, SQL_RD_OFF);
  exec("SELECT id, v FROM lim ORDER BY id");
  SQLBindCol(st_, 1, SQL_C_SLONG, id, 0, id_ind);
  int seen = 0;
  for (;;) {
    id[0] = -1;
    SQLRETURN rc = SQLFetch(st_);
    if (rc == SQL_NO_DATA) break;
    ASSERT_EQ(rc, SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    seen++;
    EXPECT_EQ(id[0], -1);
    EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
    char got[16];
    SQLLEN got_ind = 0;
    ASSERT_EQ(SQLGetData(st_, 2, SQL_C_CHAR, got, sizeof got, &got_ind), SQL_SUCCESS);
    const std::string want = sqlite_value("SELECT v FROM lim WHERE id = " + std::to_string(seen));
    EXPECT_EQ(got_ind == SQL_NULL_DATA ? std::string("NULL") : std::string(got), want);
  }
  EXPECT_EQ(seen, 4);
}

// ODBC 2: the two options set on a connection reach its statements, those allocated before
// and those allocated after, and read back on the connection.
TEST_P(RowLimits, Odbc2ConnectionOptionsAreDefaultsOfLaterStatements) {
  connect(SQL_OV_ODBC2);
  make_table();
  ASSERT_EQ(SQLSetConnectOption(dbc_, SQL_MAX_LENGTH, 3), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
  ASSERT_EQ(SQLSetConnectOption(dbc_, SQL_RETRIEVE_DATA, SQL_RD_OFF), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
  SQLHSTMT later = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &later), SQL_SUCCESS);
  for (SQLHSTMT s : {st_, later}) {
    EXPECT_EQ(get(s, SQL_ATTR_MAX_LENGTH), 3u);
    EXPECT_EQ(get(s, SQL_ATTR_RETRIEVE_DATA), static_cast<SQLULEN>(SQL_RD_OFF));
  }
  SQLULEN kept = 0;
  EXPECT_EQ(SQLGetConnectOption(dbc_, SQL_MAX_LENGTH, &kept), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(kept, 3u);
  EXPECT_EQ(SQLSetConnectOption(dbc_, SQL_RETRIEVE_DATA, 7), SQL_ERROR);

  // The later statement cuts what SQLGetData reads.
  ASSERT_EQ(SQLExecDirect(later, (SQLCHAR*)"SELECT v FROM lim WHERE id = 1", SQL_NTS), SQL_SUCCESS)
      << diags(SQL_HANDLE_STMT, later);
  ASSERT_EQ(SQLFetch(later), SQL_SUCCESS);
  char v[16];
  SQLLEN ind = 0;
  ASSERT_EQ(SQLGetData(later, 1, SQL_C_CHAR, v, sizeof v, &ind), SQL_SUCCESS);
  EXPECT_EQ(std::string(v), cut_text(file_bytes("v", 1), 3));
  EXPECT_EQ(ind, 3);
  SQLFreeHandle(SQL_HANDLE_STMT, later);
}

// A statement option read on a connection without statements comes from what the
// connection keeps, written at the width the buffer length asks for and no wider.
TEST_P(RowLimits, ConnectionOptionIsReadAtTheWidthAsked) {
  connect(SQL_OV_ODBC2);
  ASSERT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, st_), SQL_SUCCESS);
  st_ = nullptr;
  ASSERT_EQ(SQLSetConnectOption(dbc_, SQL_MAX_LENGTH, 3), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
  struct {
    SQLUINTEGER value;
    SQLUINTEGER after;
  } four = {0, 0xA5A5A5A5u};
  SQLINTEGER len = 0;
  ASSERT_EQ(SQLGetConnectAttr(dbc_, SQL_ATTR_MAX_LENGTH, &four.value, SQL_IS_UINTEGER, &len), SQL_SUCCESS)
      << diags(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(four.value, 3u);
  EXPECT_EQ(four.after, 0xA5A5A5A5u);
  SQLULEN whole = 0;
  EXPECT_EQ(SQLGetConnectOption(dbc_, SQL_MAX_LENGTH, &whole), SQL_SUCCESS) << diags(SQL_HANDLE_DBC, dbc_);
  EXPECT_EQ(whole, 3u);
}

INSTANTIATE_TEST_SUITE_P(Builds, RowLimits, testing::ValuesIn(dmtest::kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace dm_rowlimits_test
