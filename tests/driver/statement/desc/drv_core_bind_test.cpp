// Column and parameter binding on a connection marked connected (no server needed): the
// refusals of SQLBindCol and SQLBindParameter, the records they fill, the row addresses of
// bound arrays, the values parameters are sent with, unbinding and the parameter status.
#include <string.h>

#include <string>
#include <vector>

#include "bind.h"
#include "desc.h"
#include "diag_codes.h"
#include "drv_child.h"
#include "execute.h"
#include "records.h"

namespace drv_core_bind_test {

// Unlike the literal suite, each test gets its own environment, connection and statement from
// SetUp, so settings such as the paramset size never carry over between tests.
class Binding : public testing::Test {
 protected:
  void SetUp() override {
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_ENV, nullptr, &env_), SQL_SUCCESS);
    // Under ODBC the environment's version must be set before a connection is allocated from it;
    // the return code is not checked.
    SQLSetEnvAttr(env_, SQL_ATTR_ODBC_VERSION, reinterpret_cast<SQLPOINTER>(SQL_OV_ODBC3), 0);
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DBC, env_, &dbc_), SQL_SUCCESS);
    static_cast<msdrv_dbc*>(dbc_)->session = reinterpret_cast<msdrv_request*>(this);  // stands for a session
    ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &h_), SQL_SUCCESS);
  }
  // Frees in reverse order of SetUp, clearing the session before the connection handle.
  void TearDown() override {
    SQLFreeHandle(SQL_HANDLE_STMT, h_);
    static_cast<msdrv_dbc*>(dbc_)->session = nullptr;
    SQLFreeHandle(SQL_HANDLE_DBC, dbc_);
    SQLFreeHandle(SQL_HANDLE_ENV, env_);
  }
  // The tests set driver fields through this pointer directly, such as attr.use_bookmarks,
  // dae.need_data and fetch.result_cols.
  msdrv_stmt* s() { return static_cast<msdrv_stmt*>(h_); }
  // Returns the SQLSTATE of the first diagnostic record, or "" when SQLGetDiagRec finds none.
  // Since ODBC calls clear a handle's diagnostics, "" after a success case means nothing was
  // posted. Five characters and a NUL fit st.
  std::string state() {
    SQLCHAR st[6] = {0};
    SQLSMALLINT len = 0;
    if (!SQL_SUCCEEDED(SQLGetDiagRec(SQL_HANDLE_STMT, h_, 1, st, nullptr, nullptr, 0, &len))) return "";
    return reinterpret_cast<char*>(st);
  }

  // A member, so it is built before SetUp and destroyed after TearDown for each test.
  kvntest::InstallDir dir_;
  SQLHANDLE env_ = nullptr, dbc_ = nullptr, h_ = nullptr;
};

// The cases run in order on one statement, so a successful bind stays in place for the cases after
// it. Column 9999 is accepted and 10000 refused. A null target with length 0 unbinds rather than
// failing HY090.
TEST_F(Binding, BindColRefusals) {
  char buf[16];
  SQLINTEGER n = 0;
  SQLLEN ind = 0;
  struct Case {
    const char* what;
    SQLUSMALLINT col;
    SQLSMALLINT ctype;
    void* target;
    SQLLEN buflen;
    int use_bookmarks;
    int need_data;
    SQLRETURN rc;
    const char* state;
  } cases[] = {
      {"column 10000", 10000, SQL_C_CHAR, buf, 16, 0, 0, SQL_ERROR, "07009"},
      {"column 9999", 9999, SQL_C_CHAR, buf, 16, 0, 0, SQL_SUCCESS, ""},
      {"bookmark without bookmarks", 0, SQL_C_VARBOOKMARK, buf, 16, 0, 0, SQL_ERROR, "07006"},
      {"bookmark as a long", 0, SQL_C_LONG, &n, 4, 1, 0, SQL_ERROR, "HY003"},
      {"bookmark", 0, SQL_C_VARBOOKMARK, buf, 16, 1, 0, SQL_SUCCESS, ""},
      {"negative length", 1, SQL_C_LONG, &n, -1, 0, 0, SQL_ERROR, "HY090"},
      {"text buffer of 0", 1, SQL_C_CHAR, buf, 0, 0, 0, SQL_ERROR, "HY090"},
      {"wide buffer of 1", 1, SQL_C_WCHAR, buf, 1, 0, 0, SQL_ERROR, "HY090"},
      {"text buffer of 0 unbinds", 1, SQL_C_CHAR, nullptr, 0, 0, 0, SQL_SUCCESS, ""},
      {"a type that cannot be bound", 1, SQL_C_GUID, buf, 16, 0, 0, SQL_ERROR, "HY003"},
      {"waiting for data", 1, SQL_C_LONG, &n, 4, 0, 1, SQL_ERROR, "HY010"},
  };
  for (const Case& c : cases) {
    // Variable bookmarks make column 0 bindable, but only as SQL_C_VARBOOKMARK: SQL_C_LONG there
    // gives HY003.
    s()->attr.use_bookmarks = c.use_bookmarks ? SQL_UB_VARIABLE : SQL_UB_OFF;
    s()->dae.need_data = c.need_data;
    EXPECT_EQ(SQLBindCol(h_, c.col, c.ctype, c.target, c.buflen, &ind), c.rc) << c.what;
    EXPECT_EQ(state(), c.state) << c.what;
    // Cleared after every case, so only the case that sets it sees a statement waiting for data.
    s()->dae.need_data = 0;
  }
}

// With 10 result columns, binding column 3 allots room for all 10 but counts only 3 records.
// Column 12 lies beyond the result and is still accepted. Unbinding it drops the highest bound
// column back to 3, and SQL_UNBIND gives -1 and a count of 0.
TEST_F(Binding, TheHighestBoundColumnIsKeptApartFromTheCapacity) {
  SQLINTEGER v[13];
  s()->fetch.result_cols = 10;
  ASSERT_EQ(SQLBindCol(h_, 3, SQL_C_SLONG, &v[3], 4, nullptr), SQL_SUCCESS);
  msdrv_desc* ard = msdrv_stmt_ard(s());
  EXPECT_GE(ard->desc_nrec_alloc, 10) << "room for every result column";
  EXPECT_EQ(ard->desc_count, 3);
  EXPECT_EQ(bind_highest_column(s()), 3);
  ASSERT_EQ(SQLBindCol(h_, 12, SQL_C_SLONG, &v[12], 4, nullptr), SQL_SUCCESS);
  EXPECT_EQ(bind_highest_column(s()), 12);
  ASSERT_EQ(SQLBindCol(h_, 12, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(bind_highest_column(s()), 3) << "unbinding the highest falls back to the next bound";
  EXPECT_EQ(ard->desc_count, 3);
  // Records are zero-based, so column 3 is desc_record[2].
  EXPECT_EQ(ard->desc_record[2].data_ptr, &v[3]);
  ASSERT_EQ(SQLFreeStmt(h_, SQL_UNBIND), SQL_SUCCESS);
  EXPECT_EQ(bind_highest_column(s()), -1);
  EXPECT_EQ(msdrv_stmt_ard(s())->desc_count, 0);
}

// Binding parameters or columns 1..N one by one moves the records a few times, not N times:
// the descriptors grow by half again at least, and every bound record keeps what it was given.
TEST_F(Binding, RecordsBoundOneByOneGrowGeometrically) {
  // Binding 4000 records one at a time. moves counts how often desc_record changed address. Growth
  // of half again from one record takes about 21 steps to pass 4000, since 1.5^21 is about 4988,
  // and a reallocation may grow in place without moving, so 40 leaves room.
  constexpr int kCount = 4000;
  std::vector<SQLINTEGER> values(kCount);
  std::vector<SQLLEN> ind(kCount, 4);
  // Parameters first, then columns, on the same statement: the APD and the ARD are checked
  // separately.
  for (const bool columns : {false, true}) {
    SCOPED_TRACE(columns ? "SQLBindCol" : "SQLBindParameter");
    msdrv_desc* d = columns ? msdrv_stmt_ard(s()) : msdrv_stmt_apd(s());
    int moves = 0;
    const void* last = nullptr;
    for (int i = 1; i <= kCount; i++) {
      SQLRETURN rc = columns ? SQLBindCol(h_, static_cast<SQLUSMALLINT>(i), SQL_C_SLONG, &values[i - 1], 4, &ind[i - 1])
                             : SQLBindParameter(h_, static_cast<SQLUSMALLINT>(i), SQL_PARAM_INPUT, SQL_C_SLONG,
                                                SQL_INTEGER, 0, 0, &values[i - 1], 4, &ind[i - 1]);
      ASSERT_EQ(rc, SQL_SUCCESS) << i;
      // Counts a move only when the record array's address differs from the one last seen.
      if (d->desc_record != last) moves++, last = d->desc_record;
    }
    EXPECT_EQ(d->desc_count, kCount);
    EXPECT_LT(moves, 40);
    for (int i = 1; i <= kCount; i++) {
      // Record i - 1 holds number i and the buffer it was given, so no record was lost while the
      // array moved.
      ASSERT_EQ(d->desc_record[i - 1].position, i);
      ASSERT_EQ(d->desc_record[i - 1].data_ptr, &values[i - 1]);
    }
    // SQLBindParameter also fills the IPD with the SQL type, so its count and last record follow
    // the APD's.
    if (!columns) {
      EXPECT_EQ(s()->ipd->desc_count, kCount);
      EXPECT_EQ(s()->ipd->desc_record[kCount - 1].concise_type, SQL_INTEGER);
    }
  }
}

// msdrv_get_bindcol_offset takes a zero-based row. Column-wise, rows step by the C type's size for
// SQL_C_SLONG (row 2 is 2×4 = 8 bytes in), but by buflen for text and SQL_C_DEFAULT (row 3 of 11
// bytes is 33). Row-wise, data and indicator both step by the bind type's stride: row 2 of 13 is
// 26.
TEST_F(Binding, RowAddressesOfBoundColumns) {
  char base[1024];
  SQLLEN inds[8];
  SQLLEN offset = 0;
  struct Case {
    const char* what;
    SQLSMALLINT ctype;
    SQLLEN buflen, bind_type;
    SQLULEN row;
    SQLLEN want_data, want_ind;
  } cases[] = {
      {"column-wise long", SQL_C_SLONG, 0, 0, 2, 8, 2 * static_cast<SQLLEN>(sizeof(SQLLEN))},
      {"column-wise text", SQL_C_CHAR, 11, 0, 3, 33, 3 * static_cast<SQLLEN>(sizeof(SQLLEN))},
      {"column-wise default", SQL_C_DEFAULT, 7, 0, 2, 14, 2 * static_cast<SQLLEN>(sizeof(SQLLEN))},
      {"row-wise odd stride", SQL_C_SLONG, 0, 13, 2, 26, 26},
      {"row-wise text", SQL_C_CHAR, 5, 21, 1, 21, 21},
  };
  for (const Case& c : cases) {
    void* data = nullptr;
    SQLLEN* ind = nullptr;
    ASSERT_EQ(msdrv_get_bindcol_offset(s(), c.row, c.ctype, c.buflen, c.bind_type, base, inds, &data, &ind), 1)
        << c.what;
    EXPECT_EQ(static_cast<char*>(data) - base, c.want_data) << c.what;
    EXPECT_EQ(reinterpret_cast<char*>(ind) - reinterpret_cast<char*>(inds), c.want_ind) << c.what;
  }
  // The bind offset moves both; a NULL base gives no address.
  ASSERT_EQ(SQLSetStmtAttr(h_, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  offset = 100;
  void* data = nullptr;
  SQLLEN* ind = nullptr;
  ASSERT_EQ(msdrv_get_bindcol_offset(s(), 1, SQL_C_SLONG, 0, 0, base, nullptr, &data, &ind), 1);
  EXPECT_EQ(static_cast<char*>(data) - base, 104);
  EXPECT_EQ(ind, nullptr);
  // SQL_C_GUID gives no address and a return of 0.
  EXPECT_EQ(msdrv_get_bindcol_offset(s(), 1, SQL_C_GUID, 0, 0, base, inds, &data, &ind), 0);
  EXPECT_EQ(data, nullptr);
}

// The cases bind parameter 1 in turn, so each success replaces the last binding. The final case
// leaves SQL_C_DEFAULT in the APD, resolved from SQL_INTEGER. A NULL value is accepted only with
// an indicator of SQL_NULL_DATA; without either, HY009 is returned.
TEST_F(Binding, BindParameterRefusals) {
  SQLINTEGER v = 1;
  SQL_DATE_STRUCT date = {2024, 1, 5};
  SQLLEN ind = 0;
  struct Case {
    const char* what;
    SQLUSMALLINT number;
    SQLSMALLINT iotype, ctype, sqltype;
    void* value;
    SQLLEN* ind;
    SQLLEN ind_value;
    int need_data;
    SQLRETURN rc;
    const char* state;
  } cases[] = {
      {"waiting for data", 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, &v, nullptr, 0, 1, SQL_ERROR, "HY010"},
      {"number 0", 0, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, &v, nullptr, 0, 0, SQL_ERROR, "07009"},
      {"iotype 3", 1, 3, SQL_C_SLONG, SQL_INTEGER, &v, nullptr, 0, 0, SQL_ERROR, "HY105"},
      {"SQL type 200", 1, SQL_PARAM_INPUT, SQL_C_SLONG, 200, &v, nullptr, 0, 0, SQL_ERROR, "HY004"},
      {"input without value", 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, nullptr, nullptr, 0, 0, SQL_ERROR, "HY009"},
      {"NULL input", 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, nullptr, &ind, SQL_NULL_DATA, 0, SQL_SUCCESS, ""},
      {"output without buffers", 1, SQL_PARAM_OUTPUT, SQL_C_SLONG, SQL_INTEGER, nullptr, nullptr, 0, 0, SQL_SUCCESS,
       ""},
      {"date into an integer", 1, SQL_PARAM_INPUT, SQL_C_TYPE_DATE, SQL_INTEGER, &date, nullptr, 0, 0, SQL_ERROR,
       "07006"},
      // The buffers are deferred: a bad indicator is refused at execution, not read here, and
      // offsets that a bind offset set later turns into addresses are taken as they are.
      {"indicator -4", 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, &v, &ind, -4, 0, SQL_SUCCESS, ""},
      {"offsets", 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, reinterpret_cast<void*>(0x10),
       reinterpret_cast<SQLLEN*>(0x18), 0, 0, SQL_SUCCESS, ""},
      {"offsets without value", 1, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, nullptr, reinterpret_cast<SQLLEN*>(0x18),
       0, 0, SQL_SUCCESS, ""},
      {"length at execution", 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_LONGVARCHAR, &v, &ind, SQL_LEN_DATA_AT_EXEC(0), 0,
       SQL_SUCCESS, ""},
      {"default C type", 1, SQL_PARAM_INPUT, SQL_C_DEFAULT, SQL_INTEGER, &v, nullptr, 0, 0, SQL_SUCCESS, ""},
  };
  for (const Case& c : cases) {
    s()->dae.need_data = c.need_data;
    // The shared indicator is loaded only for the cases that point to it.
    if (c.ind == &ind) ind = c.ind_value;
    // Column size 10, decimal digits 0 and buffer length 0 are the same for every case.
    EXPECT_EQ(SQLBindParameter(h_, c.number, c.iotype, c.ctype, c.sqltype, 10, 0, c.value, 0, c.ind), c.rc) << c.what;
    EXPECT_EQ(state(), c.state) << c.what;
    s()->dae.need_data = 0;
  }
  // The binding went into the APD (C type) and the IPD (SQL type, iotype).
  EXPECT_EQ(msdrv_stmt_apd(s())->desc_record[0].concise_type, SQL_C_LONG) << "SQL_C_DEFAULT resolved";
  EXPECT_EQ(s()->ipd->desc_record[0].concise_type, SQL_INTEGER);
  // bind_param_bound is 1 for a bound number. Binding 3 while 2 is unbound leaves the gap, and
  // SQL_RESET_PARAMS clears every binding.
  ASSERT_EQ(SQLBindParameter(h_, 3, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &v, 0, nullptr), SQL_SUCCESS);
  EXPECT_EQ(bind_param_bound(s(), 3), 1);
  EXPECT_EQ(bind_param_bound(s(), 2), 0) << "a gap stays unbound";
  ASSERT_EQ(SQLFreeStmt(h_, SQL_RESET_PARAMS), SQL_SUCCESS);
  EXPECT_EQ(bind_param_bound(s(), 1), 0);
  EXPECT_EQ(bind_param_bound(s(), 3), 0);
}

// bind_param_value takes a one-based row, unlike the zero-based row of msdrv_get_bindcol_offset,
// and returns 1 with the value's address and length, or 0 with err set. Row 1 with SQL_NTS is
// measured as 1, and row 2 takes its length 2 from the indicator even though its text is five
// bytes. Row 3, SQL_NULL_DATA, gives no address and a length of -1.
TEST_F(Binding, ParameterValuesOfEachRow) {
  // Column-wise texts are one buffer length apart whatever their indicators say.
  char texts[3][10] = {"a", "bbbbb", "cc"};
  SQLLEN inds[3] = {SQL_NTS, 2, SQL_NULL_DATA};
  // Three rows in the set, so rows 1 to 3 can be read.
  ASSERT_EQ(SQLSetStmtAttr(h_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLBindParameter(h_, 1, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, texts, 10, inds), SQL_SUCCESS);
  struct Want {
    SQLULEN row;
    const void* data;
    SQLLEN length;
  } want[] = {{1, texts[0], 1}, {2, texts[1], 2}, {3, nullptr, -1}};
  for (const Want& w : want) {
    const void* data = nullptr;
    SQLLEN length = 0;
    msdrv_errindex err = MSDRV_E_NONE;
    ASSERT_EQ(bind_param_value(s(), 1, w.row, &data, &length, &err), 1) << w.row;
    EXPECT_EQ(data, w.data) << w.row;
    EXPECT_EQ(length, w.length) << w.row;
  }
  // A text without a NUL in its buffer ends with the buffer.
  char full[4] = {'w', 'x', 'y', 'z'};
  SQLLEN nts = SQL_NTS;
  // Back to one row, which is why row 2 of parameter 2 is refused further on.
  ASSERT_EQ(SQLSetStmtAttr(h_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)1, 0), SQL_SUCCESS);
  // The four bytes have no NUL, so SQL_NTS measures up to the buffer length of 4.
  ASSERT_EQ(SQLBindParameter(h_, 2, SQL_PARAM_INPUT, SQL_C_CHAR, SQL_VARCHAR, 10, 0, full, 4, &nts), SQL_SUCCESS);
  const void* data = nullptr;
  SQLLEN length = 0;
  msdrv_errindex err = MSDRV_E_NONE;
  ASSERT_EQ(bind_param_value(s(), 2, 1, &data, &length, &err), 1);
  EXPECT_EQ(length, 4);
  // Binary data needs a length; a row beyond the set is refused.
  unsigned char bytes[2] = {1, 2};
  // The bind succeeds; the refusal of SQL_NTS for binary data comes only when the value is read.
  ASSERT_EQ(SQLBindParameter(h_, 3, SQL_PARAM_INPUT, SQL_C_BINARY, SQL_VARBINARY, 2, 0, bytes, 2, &nts), SQL_SUCCESS);
  EXPECT_EQ(bind_param_value(s(), 3, 1, &data, &length, &err), 0);
  EXPECT_EQ(err, MSDRV_E_HY090);
  EXPECT_EQ(bind_param_value(s(), 2, 2, &data, &length, &err), 0);
  EXPECT_EQ(err, MSDRV_E_HY000);
  // Length at execution is for character and binary data only.
  SQLINTEGER n = 0;
  SQLLEN later = SQL_LEN_DATA_AT_EXEC(4);
  ASSERT_EQ(SQLBindParameter(h_, 4, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, &later), SQL_SUCCESS);
  EXPECT_EQ(bind_param_value(s(), 4, 1, &data, &length, &err), 0);
  EXPECT_EQ(err, MSDRV_E_HY090);
  // A bad indicator, taken at binding, is refused when the value is read.
  SQLLEN bad = -4;
  ASSERT_EQ(SQLBindParameter(h_, 5, SQL_PARAM_INPUT, SQL_C_SLONG, SQL_INTEGER, 0, 0, &n, 0, &bad), SQL_SUCCESS);
  // err still holds HY090 from the previous read, so it is reset to show that this call wrote it.
  err = MSDRV_E_NONE;
  EXPECT_EQ(bind_param_value(s(), 5, 1, &data, &length, &err), 0);
  EXPECT_EQ(err, MSDRV_E_HY090);
}

// Status is written only for sets of two or more rows. Rows are one-based, so row 0 returns -1,
// and each return code maps to its SQL_PARAM_* counterpart. A connection handle passed as a
// statement gives SQL_INVALID_HANDLE.
TEST_F(Binding, ParameterStatusIsWrittenForSetsOfTwoOrMore) {
  SQLUSMALLINT status[3] = {9, 9, 9};
  ASSERT_EQ(SQLSetStmtAttr(h_, SQL_ATTR_PARAM_STATUS_PTR, status, 0), SQL_SUCCESS);
  EXPECT_EQ(msdrv_set_param_status(s(), 1, SQL_ERROR), 0);
  EXPECT_EQ(status[0], 9) << "a set of one row has no status array";
  ASSERT_EQ(SQLSetStmtAttr(h_, SQL_ATTR_PARAMSET_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
  EXPECT_EQ(msdrv_set_param_status(s(), 1, SQL_SUCCESS), 0);
  EXPECT_EQ(msdrv_set_param_status(s(), 2, SQL_ERROR), 0);
  EXPECT_EQ(msdrv_set_param_status(s(), 3, SQL_SUCCESS_WITH_INFO), 0);
  EXPECT_EQ(msdrv_set_param_status(s(), 0, SQL_SUCCESS), -1);
  EXPECT_EQ(status[0], SQL_PARAM_SUCCESS);
  EXPECT_EQ(status[1], SQL_PARAM_ERROR);
  EXPECT_EQ(status[2], SQL_PARAM_SUCCESS_WITH_INFO);
  EXPECT_EQ(msdrv_set_param_status(reinterpret_cast<msdrv_stmt*>(dbc_), 1, SQL_SUCCESS), SQL_INVALID_HANDLE);
}

}  // namespace drv_core_bind_test

namespace drv_core_bind_test {

// Statement calls that need no server: scroll options, more results, counts before prepare.
TEST_F(Binding, ScrollOptionsMoreResultsAndCountsBeforePrepare) {
  // No dynamic cursor: a keyset cursor stands in, said with 01S02.
  EXPECT_EQ(SQLSetScrollOptions(h_, SQL_CONCUR_LOCK, SQL_SCROLL_DYNAMIC, 10), SQL_SUCCESS_WITH_INFO);
  // The requested concurrency is kept, while the cursor type becomes keyset-driven.
  EXPECT_EQ(s()->attr.concurrency, SQL_CONCUR_LOCK);
  EXPECT_EQ(s()->attr.cursor_type, SQL_CURSOR_KEYSET_DRIVEN);
  // The rowset of SQLExtendedFetch; SQLFetch and SQLFetchScroll keep theirs.
  EXPECT_EQ(s()->attr.rowset_size, 10);
  EXPECT_EQ(s()->attr.row_array_size, 1);
  // A keyset argument of 5, below the rowset of 10, is refused with 22003.
  EXPECT_EQ(SQLSetScrollOptions(h_, SQL_CONCUR_LOCK, 5, 10), SQL_ERROR) << "a keyset smaller than the rowset";
  EXPECT_EQ(state(), "22003");
  // A concurrency argument of 5 is refused with the same state.
  EXPECT_EQ(SQLSetScrollOptions(h_, 5, SQL_SCROLL_STATIC, 1), SQL_ERROR);
  EXPECT_EQ(state(), "22003");
  // With nothing executed there is no further result, so the call returns SQL_NO_DATA.
  EXPECT_EQ(SQLMoreResults(h_), SQL_NO_DATA);
  SQLSMALLINT n = 7;
  // It fails HY010 with nothing prepared, yet still writes 0 to n, which started at 7, while
  // SQLNumResultCols succeeds with 0.
  EXPECT_EQ(SQLNumParams(h_, &n), SQL_ERROR);
  EXPECT_EQ(state(), "HY010");
  EXPECT_EQ(n, 0);
  EXPECT_EQ(SQLNumResultCols(h_, &n), SQL_SUCCESS);
  EXPECT_EQ(n, 0);
  EXPECT_EQ(SQLExecute(h_), SQL_ERROR) << "nothing prepared";
  EXPECT_EQ(state(), "HY010");
  // While waiting for data, both calls fail; the flag is cleared afterwards so later calls run
  // normally.
  s()->dae.need_data = 1;
  EXPECT_EQ(SQLMoreResults(h_), SQL_ERROR);
  EXPECT_EQ(SQLNumResultCols(h_, &n), SQL_ERROR);
  s()->dae.need_data = 0;
  // ODBC's states: no text HY009, a bad length HY090; an empty text stays HY024.
  EXPECT_EQ(SQLPrepare(h_, (SQLCHAR*)"", SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state(), "HY024");
  EXPECT_EQ(SQLPrepare(h_, nullptr, SQL_NTS), SQL_ERROR);
  EXPECT_EQ(state(), "HY009");
  // A negative length other than SQL_NTS is refused before the text is read.
  EXPECT_EQ(SQLPrepare(h_, (SQLCHAR*)"SELECT 1", -5), SQL_ERROR);
  EXPECT_EQ(state(), "HY090");
}

}  // namespace drv_core_bind_test
