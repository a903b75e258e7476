// Results reaching applications through unixODBC: SQLGetTypeInfo under ODBC 2 and 3, SQLFetch
// with bound columns (column-wise and row-wise, offsets, status arrays), every scroll
// orientation, SQLGetData in pieces for character, wide and binary data (long values the
// server sends in parts included), the batches SQLFetch asks the peer for, and results
// through isql and pyodbc, each checked against what SQLite holds in the same file.
#include <sqlite3.h>

#include <cstring>
#include <functional>
#include <memory>
#include <algorithm>
#include <vector>

#include "dm_fixture.h"

namespace dm_fetch_test {

using dmtest::Build;
using dmtest::diags;

class Fetch : public dmtest::Connected {
 protected:
  // Fetch-next requests (code 4) the peer received, and their record counts.
  std::vector<uint32_t> fetch_next_counts() {
    std::vector<uint32_t> v;
    for (const auto& l : peertest::parse_log(site_->peer().log_text()))
      if (l.kind == 'F' && l.dir == "in" && l.code == 4 && l.hex.size() >= 16)
        v.push_back(static_cast<uint32_t>(std::stoul(l.hex.substr(8, 8), nullptr, 16)));
    return v;
  }
  // A table "t" of n rows: id, a bigint, a double, a text.
  void make_numbers(int n) {
    sql("CREATE TABLE t (id INTEGER, big BIGINT, d DOUBLE, name VARCHAR(20))");
    sql("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + std::to_string(n) +
        ") INSERT INTO t SELECT i, i * 4000000000, i / 4.0, CASE WHEN i % 5 = 0 THEN NULL ELSE 'row ' || i END "
        "FROM c");
  }
};

// ------------------------------------------------------------------ SQLGetTypeInfo

TEST_P(Fetch, TypeInfoListsTheTableByOdbcVersion) {
  struct Case {
    SQLINTEGER version;
    SQLSMALLINT type;
    int rows;
    const char* first_name;
    int first_data_type;
  } cases[] = {
      {SQL_OV_ODBC3, SQL_ALL_TYPES, 19, "boolean", -7},
      {SQL_OV_ODBC2, SQL_ALL_TYPES, 22, "boolean", -7},
      {SQL_OV_ODBC3, SQL_TYPE_DATE, 1, "date", 91},
      {SQL_OV_ODBC3, SQL_DATE, 1, "date", 91},
      {SQL_OV_ODBC2, SQL_DATE, 1, "date", 9},
      {SQL_OV_ODBC3, SQL_REAL, 2, "real", 7},
      {SQL_OV_ODBC3, SQL_BIT, 1, "boolean", -7},
      {SQL_OV_ODBC3, SQL_NUMERIC, 1, "dollar", 2},
      // Types the server keeps only as another one are not offered.
      {SQL_OV_ODBC3, SQL_VARBINARY, 0, "", 0},
      {SQL_OV_ODBC3, SQL_BINARY, 0, "", 0},
      {SQL_OV_ODBC3, SQL_FLOAT, 0, "", 0},
  };
  for (const Case& k : cases) {
    SCOPED_TRACE(std::to_string(k.version) + "/" + std::to_string(k.type));
    disconnect();
    connect(k.version);
    ASSERT_EQ(SQLGetTypeInfo(st_, k.type), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    SQLSMALLINT cols = 0;
    EXPECT_EQ(SQLNumResultCols(st_, &cols), SQL_SUCCESS);
    EXPECT_EQ(cols, 19);
    // Name bound, DATA_TYPE read with SQLGetData, the rest skipped.
    SQLCHAR name[64];
    SQLLEN name_len = 0;
    ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_CHAR, name, sizeof name, &name_len), SQL_SUCCESS);
    int rows = 0;
    SQLRETURN rc;
    while ((rc = SQLFetch(st_)) == SQL_SUCCESS) {
      SQLSMALLINT data_type = 0;
      SQLLEN ind = 0;
      EXPECT_EQ(SQLGetData(st_, 2, SQL_C_SSHORT, &data_type, 0, &ind), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
      if (rows == 0) {
        EXPECT_STREQ(reinterpret_cast<char*>(name), k.first_name);
        EXPECT_EQ(name_len, static_cast<SQLLEN>(strlen(k.first_name)));
        EXPECT_EQ(data_type, k.first_data_type);
      }
      // A value delivered whole is not delivered again.
      EXPECT_EQ(SQLGetData(st_, 2, SQL_C_SSHORT, &data_type, 0, &ind), SQL_NO_DATA);
      rows++;
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(rows, k.rows);
    // A second call while the result is open is refused.
    EXPECT_EQ(SQLGetTypeInfo(st_, SQL_ALL_TYPES), SQL_ERROR);
    EXPECT_EQ(state(), "24000");
    EXPECT_EQ(SQLFreeStmt(st_, SQL_CLOSE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  }
}

TEST_P(Fetch, TypeInfoNullColumnsAndRowsets) {
  connect();
  SQLULEN fetched = 0;
  SQLUSMALLINT status[5];
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)5, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLGetTypeInfo(st_, SQL_ALL_TYPES), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  SQLINTEGER size[5];
  SQLLEN size_ind[5];
  SQLCHAR prefix[5][8];
  SQLLEN prefix_ind[5];
  ASSERT_EQ(SQLBindCol(st_, 3, SQL_C_SLONG, size, 0, size_ind), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(st_, 4, SQL_C_CHAR, prefix, 8, prefix_ind), SQL_SUCCESS);
  int total = 0;
  std::vector<std::string> prefixes;
  SQLRETURN rc;
  while ((rc = SQLFetch(st_)) == SQL_SUCCESS) {
    ASSERT_GE(fetched, 1u);
    ASSERT_LE(fetched, 5u);
    for (SQLULEN i = 0; i < fetched; i++) {
      EXPECT_EQ(status[i], SQL_ROW_SUCCESS);
      prefixes.push_back(prefix_ind[i] == SQL_NULL_DATA ? "NULL" : reinterpret_cast<char*>(prefix[i]));
      EXPECT_NE(size_ind[i], SQL_NULL_DATA);
    }
    total += static_cast<int>(fetched);
  }
  EXPECT_EQ(rc, SQL_NO_DATA);
  EXPECT_EQ(total, 19);
  EXPECT_EQ(prefixes[0], "NULL");  // boolean has no literal prefix
  EXPECT_EQ(prefixes[5], "'");     // clob
}

// ------------------------------------------------------------------ bound columns

TEST_P(Fetch, ColumnWiseBindingWithOffsetsAndStatusAgreesWithSqlite) {
  connect();
  make_numbers(1000);
  const auto expect = sqlite_cells("SELECT id, big, d, name FROM t");
  constexpr int kRows = 7;
  SQLULEN fetched = 0;
  SQLUSMALLINT status[kRows];
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(intptr_t)kRows, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  // The buffers sit one element in: the bind offset moves every address.
  SQLINTEGER id[kRows + 1];
  SQLBIGINT big[kRows + 1];
  double d[kRows + 1];
  SQLCHAR name[kRows + 1][24];
  SQLLEN ind[4][kRows + 1];
  SQLLEN offset = 0;
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
  exec("SELECT id, big, d, name FROM t");
  ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, id, 0, ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(st_, 2, SQL_C_SBIGINT, big, 0, ind[1]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(st_, 3, SQL_C_DOUBLE, d, 0, ind[2]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(st_, 4, SQL_C_CHAR, name, 24, ind[3]), SQL_SUCCESS);
  size_t seen = 0;
  SQLRETURN rc;
  for (int round = 0; (rc = SQLFetch(st_)) == SQL_SUCCESS; round++) {
    ASSERT_EQ(fetched, static_cast<SQLULEN>(seen + kRows <= expect.size() ? kRows : expect.size() - seen));
    for (SQLULEN i = 0; i < fetched; i++) {
      const auto& e = expect[seen + i];
      EXPECT_EQ(status[i], SQL_ROW_SUCCESS);
      EXPECT_EQ(std::to_string(id[i]), e[0]);
      EXPECT_EQ(std::to_string(big[i]), e[1]);
      EXPECT_DOUBLE_EQ(d[i], std::stod(e[2]));
      EXPECT_EQ(ind[3][i] == SQL_NULL_DATA ? std::string("NULL") : std::string(reinterpret_cast<char*>(name[i])), e[3]);
    }
    for (SQLULEN i = fetched; i < kRows; i++) EXPECT_EQ(status[i], SQL_ROW_NOROW);
    seen += fetched;
    if (round == 1) {
      // A smaller rowset from here on, then the full one again.
      ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)2, 0), SQL_SUCCESS);
      ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS);
      ASSERT_EQ(fetched, 2u);
      EXPECT_EQ(std::to_string(id[0]), expect[seen][0]);
      EXPECT_EQ(std::to_string(id[1]), expect[seen + 1][0]);
      seen += 2;
      ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(intptr_t)kRows, 0), SQL_SUCCESS);
    }
    if (round == 3) {
      // From here the rows land one element further in.
      SQLINTEGER* shifted = id + 1;
      offset = reinterpret_cast<char*>(shifted) - reinterpret_cast<char*>(id);
      ASSERT_EQ(SQLBindCol(st_, 2, SQL_C_SBIGINT, reinterpret_cast<char*>(big) + 8 - offset, 0,
                           reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(ind[1]) + sizeof(SQLLEN) - offset)),
                SQL_SUCCESS);
      break;
    }
  }
  ASSERT_EQ(rc, SQL_SUCCESS);
  // With the offset: id lands in id[1..], big (rebound to compensate) in big[1..].
  ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(std::to_string(id[1]), expect[seen][0]);
  EXPECT_EQ(std::to_string(big[1]), expect[seen][1]);
  EXPECT_EQ(SQLCloseCursor(st_), SQL_SUCCESS);
}

TEST_P(Fetch, RowWiseBindingAndSqlFetchBatches) {
  connect();
  make_numbers(2500);
  const auto expect = sqlite_cells("SELECT id, name FROM t");
  struct Row {
    SQLINTEGER id;
    SQLLEN id_ind;
    SQLCHAR name[24];
    SQLLEN name_ind;
  } rows[10];
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)10, 0), SQL_SUCCESS);
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  exec("SELECT id, name FROM t");
  ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, &rows[0].id, 0, &rows[0].id_ind), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(st_, 2, SQL_C_CHAR, rows[0].name, 24, &rows[0].name_ind), SQL_SUCCESS);
  size_t seen = 0;
  while (SQLFetch(st_) == SQL_SUCCESS) {
    for (SQLULEN i = 0; i < fetched; i++) {
      EXPECT_EQ(std::to_string(rows[i].id), expect[seen + i][0]);
      EXPECT_EQ(rows[i].name_ind == SQL_NULL_DATA ? std::string("NULL") : std::string((char*)rows[i].name),
                expect[seen + i][1]);
    }
    seen += fetched;
  }
  EXPECT_EQ(seen, expect.size());
  // Records of 6 + (12 + 21) + (12 + 81) = 132 bytes: 496 fit the cache's 65536 bytes, so
  // each request asks for 490 (whole rowsets of 10).
  const auto counts = fetch_next_counts();
  ASSERT_FALSE(counts.empty());
  for (uint32_t c : counts) EXPECT_EQ(c, 490u);
  EXPECT_EQ(counts.size(), 7u);  // 5 full batches, 50 rows, and the one that finds the end
}

// Each step changes the bindings between two fetches of one result the way an application
// may (another C type, another buffer, a descriptor field or record, the bind type, the
// array size, the bind offset); the next rowset must follow the change, every value as
// SQLite holds it.
TEST_P(Fetch, BindingsChangedBetweenFetchesTakeEffectAtTheNextFetch) {
  connect();
  make_numbers(60);
  const auto expect = sqlite_cells("SELECT id, big, d, name FROM t");
  // Column-wise arrays in two sets, and row-wise rows.
  struct Set {
    SQLINTEGER id[5];
    SQLBIGINT big[5];
    double d[5];
    SQLCHAR name[5][24];
    SQLCHAR text[5][32];
    SQLLEN ind[4][5];
  } a{}, b{};
  struct Row {
    SQLCHAR id[12];
    SQLLEN id_ind;
    SQLINTEGER d;
    SQLLEN d_ind;
  } rows[5]{};
  SQLLEN offset = 0;
  SQLHDESC ard = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(st_, SQL_ATTR_APP_ROW_DESC, &ard, 0, nullptr), SQL_SUCCESS);
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)5, 0), SQL_SUCCESS);
  exec("SELECT id, big, d, name FROM t");
  auto bind_all = [&](Set& s) {
    ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, s.id, 0, s.ind[0]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(st_, 2, SQL_C_SBIGINT, s.big, 0, s.ind[1]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(st_, 3, SQL_C_DOUBLE, s.d, 0, s.ind[2]), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(st_, 4, SQL_C_CHAR, s.name, 24, s.ind[3]), SQL_SUCCESS);
  };
  bind_all(a);
  const auto text_of = [](const SQLCHAR* p, SQLLEN ind) {
    return ind == SQL_NULL_DATA ? std::string("NULL") : std::string(reinterpret_cast<const char*>(p));
  };
  // A change, then how rowset row i must read (want: SQLite's row).
  struct Step {
    const char* what;
    std::function<void()> change;
    std::function<void(SQLULEN i, const std::vector<std::string>& want)> check;
  };
  const std::vector<Step> steps = {
      {"as bound first", [] {},
       [&](SQLULEN i, const std::vector<std::string>& want) {
         EXPECT_EQ(std::to_string(a.id[i]), want[0]);
         EXPECT_EQ(std::to_string(a.big[i]), want[1]);
         EXPECT_EQ(a.d[i], std::stod(want[2]));
         EXPECT_EQ(text_of(a.name[i], a.ind[3][i]), want[3]);
       }},
      {"column 1 rebound as text",
       [&] { ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_CHAR, a.text, 32, a.ind[0]), SQL_SUCCESS); },
       [&](SQLULEN i, const std::vector<std::string>& want) {
         EXPECT_EQ(text_of(a.text[i], a.ind[0][i]), want[0]);
         EXPECT_EQ(a.ind[0][i], static_cast<SQLLEN>(want[0].size()));
         EXPECT_EQ(a.id[i], 0);
         EXPECT_EQ(std::to_string(a.big[i]), want[1]);
       }},
      {"column 1 a number again, column 2 pointed elsewhere by its descriptor field",
       [&] {
         ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, a.id, 0, a.ind[0]), SQL_SUCCESS);
         ASSERT_EQ(SQLSetDescField(ard, 2, SQL_DESC_DATA_PTR, b.big, 0), SQL_SUCCESS) << diags(SQL_HANDLE_DESC, ard);
       },
       [&](SQLULEN i, const std::vector<std::string>& want) {
         EXPECT_EQ(std::to_string(a.id[i]), want[0]);
         EXPECT_EQ(a.text[i][0], 0);
         EXPECT_EQ(std::to_string(b.big[i]), want[1]);
         EXPECT_EQ(a.big[i], 0);
         EXPECT_EQ(text_of(a.name[i], a.ind[3][i]), want[3]);
       }},
      {"column 3 made text by its descriptor record, column 4 unbound",
       [&] {
         ASSERT_EQ(SQLSetDescRec(ard, 3, SQL_C_CHAR, 0, 32, 0, 0, a.text, a.ind[2], a.ind[2]), SQL_SUCCESS)
             << diags(SQL_HANDLE_DESC, ard);
         ASSERT_EQ(SQLBindCol(st_, 4, SQL_C_CHAR, nullptr, 0, nullptr), SQL_SUCCESS);
       },
       [&](SQLULEN i, const std::vector<std::string>& want) {
         EXPECT_EQ(std::to_string(a.id[i]), want[0]);
         EXPECT_EQ(std::stod(text_of(a.text[i], a.ind[2][i])), std::stod(want[2]));
         EXPECT_EQ(a.d[i], 0);
         EXPECT_EQ(a.name[i][0], 0) << "column 4 not written";
       }},
      {"every column bound again to other arrays, three rows a rowset",
       [&] {
         ASSERT_EQ(SQLFreeStmt(st_, SQL_UNBIND), SQL_SUCCESS);
         bind_all(b);
         ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
       },
       [&](SQLULEN i, const std::vector<std::string>& want) {
         EXPECT_EQ(fetched, 3u);
         EXPECT_EQ(std::to_string(b.id[i]), want[0]);
         EXPECT_EQ(std::to_string(b.big[i]), want[1]);
         EXPECT_EQ(b.d[i], std::stod(want[2]));
         EXPECT_EQ(text_of(b.name[i], b.ind[3][i]), want[3]);
         EXPECT_EQ(a.id[i], 0);
       }},
      {"a bind offset, set after binding",
       [&] {
         ASSERT_EQ(SQLFreeStmt(st_, SQL_UNBIND), SQL_SUCCESS);
         ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, b.id + 1, 0, nullptr), SQL_SUCCESS);
         ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_BIND_OFFSET_PTR, &offset, 0), SQL_SUCCESS);
         offset = -static_cast<SQLLEN>(sizeof(SQLINTEGER));
       },
       [&](SQLULEN i, const std::vector<std::string>& want) {
         EXPECT_EQ(std::to_string(b.id[i]), want[0]);
         EXPECT_EQ(b.big[i], 0);
       }},
      {"row-wise rows, column 3 as an integer",
       [&] {
         offset = 0;
         ASSERT_EQ(SQLFreeStmt(st_, SQL_UNBIND), SQL_SUCCESS);
         ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_BIND_TYPE, (SQLPOINTER)sizeof(Row), 0), SQL_SUCCESS);
         ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_CHAR, rows[0].id, 12, &rows[0].id_ind), SQL_SUCCESS);
         ASSERT_EQ(SQLBindCol(st_, 3, SQL_C_SLONG, &rows[0].d, 0, &rows[0].d_ind), SQL_SUCCESS);
       },
       [&](SQLULEN i, const std::vector<std::string>& want) {
         EXPECT_EQ(text_of(rows[i].id, rows[i].id_ind), want[0]);
         EXPECT_EQ(rows[i].d, static_cast<SQLINTEGER>(std::stod(want[2])));
         EXPECT_EQ(b.id[i], 0);
       }},
  };
  size_t seen = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    a = Set{};
    b = Set{};
    for (Row& r : rows) r = Row{};
    const SQLRETURN rc = SQLFetch(st_);
    // A double cut to an integer says so.
    ASSERT_TRUE(rc == SQL_SUCCESS || (rc == SQL_SUCCESS_WITH_INFO && state() == "01S07"))
        << rc << diags(SQL_HANDLE_STMT, st_);
    ASSERT_GT(fetched, 0u);
    for (SQLULEN i = 0; i < fetched; i++) {
      SCOPED_TRACE(i);
      step.check(i, expect[seen + i]);
    }
    seen += fetched;
  }
}

// SQLFetch row by row while the row descriptor changes by other calls than SQLBindCol on the
// fetching statement: an explicit descriptor set, its field set, a column bound through
// another statement sharing it, a copy into it, its count lowered, the statement's own one
// set back, SQL_ATTR_MAX_LENGTH set. Each next row must follow the change.
TEST_P(Fetch, RowDescriptorChangedBetweenSingleRowFetchesTakesEffect) {
  connect();
  make_numbers(12);
  const auto expect = sqlite_cells("SELECT id, name FROM t");
  SQLINTEGER id = 0, id2 = 0;
  SQLCHAR name[24], name2[24];
  SQLLEN ind[2] = {0, 0};
  SQLHDESC own = nullptr, mine = nullptr;
  SQLHSTMT other = nullptr;
  ASSERT_EQ(SQLGetStmtAttr(st_, SQL_ATTR_APP_ROW_DESC, &own, 0, nullptr), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_DESC, dbc_, &mine), SQL_SUCCESS);
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &other), SQL_SUCCESS);
  exec("SELECT id, name FROM t");
  ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, &id, 0, &ind[0]), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(st_, 2, SQL_C_CHAR, name, sizeof name, &ind[1]), SQL_SUCCESS);
  const auto text_of = [&](const SQLCHAR* p) {
    return ind[1] == SQL_NULL_DATA ? std::string("NULL") : std::string(reinterpret_cast<const char*>(p));
  };
  struct Step {
    const char* what;
    std::function<void()> change;
    SQLINTEGER* id_at;  // where column 1 must land
    SQLCHAR* name_at;   // where column 2 must land; NULL: nowhere
    size_t limit;       // column 2 cut to this many bytes, 0 none
  };
  const Step steps[] = {
      {"as bound", [] {}, &id, name, 0},
      {"an explicit descriptor copied from the own one, then set",
       [&] {
         ASSERT_EQ(SQLCopyDesc(own, mine), SQL_SUCCESS) << diags(SQL_HANDLE_DESC, mine);
         ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_APP_ROW_DESC, mine, 0), SQL_SUCCESS);
       },
       &id, name, 0},
      {"its data pointer of column 1 set",
       [&] { ASSERT_EQ(SQLSetDescField(mine, 1, SQL_DESC_DATA_PTR, &id2, 0), SQL_SUCCESS); }, &id2, name, 0},
      {"column 2 bound through another statement sharing it",
       [&] {
         ASSERT_EQ(SQLSetStmtAttr(other, SQL_ATTR_APP_ROW_DESC, mine, 0), SQL_SUCCESS);
         ASSERT_EQ(SQLBindCol(other, 2, SQL_C_CHAR, name2, sizeof name2, &ind[1]), SQL_SUCCESS);
       },
       &id2, name2, 0},
      {"the own descriptor copied into it",
       [&] { ASSERT_EQ(SQLCopyDesc(own, mine), SQL_SUCCESS) << diags(SQL_HANDLE_DESC, mine); }, &id, name, 0},
      {"its count lowered to one",
       [&] { ASSERT_EQ(SQLSetDescField(mine, 0, SQL_DESC_COUNT, (SQLPOINTER)1, 0), SQL_SUCCESS); }, &id, nullptr, 0},
      {"the own descriptor set back",
       [&] { ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_APP_ROW_DESC, nullptr, 0), SQL_SUCCESS); }, &id, name, 0},
      {"SQL_ATTR_MAX_LENGTH set",
       [&] {
         ASSERT_TRUE(SQL_SUCCEEDED(SQLSetStmtAttr(st_, SQL_ATTR_MAX_LENGTH, (SQLPOINTER)3, 0)))
             << diags(SQL_HANDLE_STMT, st_);
       },
       &id, name, 3},
  };
  size_t row = 0;
  for (const Step& step : steps) {
    SCOPED_TRACE(step.what);
    step.change();
    id = id2 = 0;
    memset(name, 0, sizeof name);
    memset(name2, 0, sizeof name2);
    ind[0] = ind[1] = 99;
    ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    const std::vector<std::string>& want = expect[row++];
    EXPECT_EQ(std::to_string(*step.id_at), want[0]);
    EXPECT_EQ(step.id_at == &id ? id2 : id, 0) << "the other buffer of column 1 not written";
    if (!step.name_at) {
      EXPECT_EQ(name[0] + name2[0], 0) << "column 2 not written";
      EXPECT_EQ(ind[1], 99);
      continue;
    }
    const std::string text = text_of(step.name_at);
    EXPECT_EQ(text, step.limit && text != "NULL" ? want[1].substr(0, step.limit) : want[1]);
    EXPECT_EQ((step.name_at == name ? name2 : name)[0], 0) << "the other buffer of column 2 not written";
  }
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_STMT, other), SQL_SUCCESS);
  EXPECT_EQ(SQLFreeHandle(SQL_HANDLE_DESC, mine), SQL_SUCCESS);
}

// SQLGetData and bound columns on one result: a column unbound between fetches is read by
// SQLGetData, in another C type on the next row, NULL and out-of-range values included; a
// column bound again is copied by the fetch and refused to SQLGetData.
TEST_P(Fetch, GetDataAfterBindingsChangeReadsTheCurrentRow) {
  connect();
  make_numbers(12);
  const auto expect = sqlite_cells("SELECT id, big, d, name FROM t");
  exec("SELECT id, big, d, name FROM t");
  SQLINTEGER id = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS);
  for (size_t r = 0; r < expect.size(); r++) {
    SCOPED_TRACE(r);
    id = 0;
    ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    const bool bound = r < 2 || r >= 8;
    EXPECT_EQ(id, bound ? std::stoi(expect[r][0]) : 0);
    SQLLEN len = 0;
    if (bound) {
      SQLINTEGER v = 0;
      EXPECT_EQ(SQLGetData(st_, 1, SQL_C_SLONG, &v, 0, &len), SQL_ERROR) << "a bound column";
    } else if (r % 2 == 0) {
      SQLINTEGER v = 0;
      ASSERT_EQ(SQLGetData(st_, 1, SQL_C_SLONG, &v, 0, &len), SQL_SUCCESS);
      EXPECT_EQ(std::to_string(v), expect[r][0]);
      EXPECT_EQ(len, static_cast<SQLLEN>(sizeof v));
      EXPECT_EQ(SQLGetData(st_, 1, SQL_C_SLONG, &v, 0, &len), SQL_NO_DATA) << "read once";
    } else {
      char text[16] = {};
      ASSERT_EQ(SQLGetData(st_, 1, SQL_C_CHAR, text, sizeof text, &len), SQL_SUCCESS);
      EXPECT_EQ(std::string(text), expect[r][0]);
    }
    // The bigint as a 32-bit integer is out of range; as a default C type, and a double.
    SQLINTEGER small = 7;
    EXPECT_EQ(SQLGetData(st_, 2, SQL_C_SLONG, &small, 0, &len), SQL_ERROR);
    EXPECT_EQ(state(), "22003");
    EXPECT_EQ(small, 7) << "nothing written";
    SQLBIGINT big = 0;
    ASSERT_EQ(SQLGetData(st_, 2, SQL_C_DEFAULT, &big, sizeof big, &len), SQL_SUCCESS);
    EXPECT_EQ(std::to_string(big), expect[r][1]);
    double d = 0;
    ASSERT_EQ(SQLGetData(st_, 3, SQL_C_DOUBLE, &d, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(d, std::stod(expect[r][2]));
    // The text column as a number: NULL, or text that is no number.
    SQLINTEGER n = 0;
    const SQLRETURN rc = SQLGetData(st_, 4, SQL_C_SLONG, &n, 0, &len);
    if (expect[r][3] == "NULL") {
      EXPECT_EQ(rc, SQL_SUCCESS);
      EXPECT_EQ(len, SQL_NULL_DATA);
    } else {
      EXPECT_EQ(rc, SQL_ERROR);
      EXPECT_EQ(state(), "22018");
    }
    if (r == 1) ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
    if (r == 7) ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS);
  }
  EXPECT_EQ(SQLFetch(st_), SQL_NO_DATA);
}

TEST_P(Fetch, SingleRowFetchAsksForWholeBatchesAndRowNumberFollows) {
  connect();
  make_numbers(300);
  exec("SELECT id FROM t");
  SQLINTEGER id = 0;
  SQLLEN ind = 0;
  ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, &id, 0, &ind), SQL_SUCCESS);
  for (int i = 1; i <= 300; i++) {
    ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << i;
    ASSERT_EQ(id, i);
    SQLULEN rowno = 0;
    ASSERT_EQ(SQLGetStmtAttr(st_, SQL_ATTR_ROW_NUMBER, &rowno, 0, nullptr), SQL_SUCCESS);
    ASSERT_EQ(rowno, static_cast<SQLULEN>(i));
  }
  EXPECT_EQ(SQLFetch(st_), SQL_NO_DATA);
  SQLULEN rowno = 0;
  EXPECT_EQ(SQLGetStmtAttr(st_, SQL_ATTR_ROW_NUMBER, &rowno, 0, nullptr), SQL_ERROR) << "no current row";
  // 6 + 33 = 39-byte records: 1680 a request, so one batch and the end.
  const auto counts = fetch_next_counts();
  ASSERT_EQ(counts.size(), 2u);
  EXPECT_EQ(counts[0], 65536u / 39u);
}

TEST_P(Fetch, ARowThatFailsConversionIsMarkedAndTheOthersAreCopied) {
  connect();
  sql("CREATE TABLE c (v VARCHAR(10))");
  sql("INSERT INTO c VALUES ('1'), ('x2'), ('3')");
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
  SQLUSMALLINT status[3] = {9, 9, 9};
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  exec("SELECT v FROM c");
  SQLINTEGER v[3] = {0, 0, 0};
  SQLLEN ind[3];
  ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, v, 0, ind), SQL_SUCCESS);
  EXPECT_EQ(SQLFetch(st_), SQL_ERROR);
  EXPECT_EQ(state(), "22018");
  EXPECT_EQ(status[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(status[1], SQL_ROW_ERROR);
  EXPECT_EQ(status[2], SQL_ROW_SUCCESS);
  EXPECT_EQ(v[0], 1);
  EXPECT_EQ(v[2], 3);
}

TEST_P(Fetch, AFetchTheServerFailsIsAnErrorNotTheEndOfTheResult) {
  connect();
  // SQLite keeps the longer text; the peer refuses to cut it into its column.
  sql("CREATE TABLE f (id INTEGER, v VARCHAR(3))");
  sql("INSERT INTO f VALUES (1, 'abc'), (2, 'abcdefghijklmnopqrstuvwxyz')");  // its area holds 12 bytes
  exec("SELECT id, v FROM f");
  // The row before it is delivered; that row fails alone, naming its column.
  EXPECT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  SQLRETURN rc = SQLFetch(st_);
  EXPECT_EQ(rc, SQL_ERROR);
  const std::string d = diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(d.substr(0, 5), "22003") << d;
  EXPECT_NE(d.find("(v)"), std::string::npos) << d;
  // The result ends after it.
  EXPECT_EQ(SQLFetch(st_), SQL_NO_DATA);
}

TEST_P(Fetch, OdbcTwoFetchesOneRowAndExtendedFetchTakesRowsets) {
  connect(SQL_OV_ODBC2);
  make_numbers(25);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ROWSET_SIZE, (SQLPOINTER)10, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  exec("SELECT id FROM t");
  SQLINTEGER id[10];
  SQLLEN ind[10];
  ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, id, 0, ind), SQL_SUCCESS);
  SQLULEN rows = 0;
  SQLUSMALLINT status[10];
  std::vector<int> firsts;
  SQLRETURN rc;
  while ((rc = SQLExtendedFetch(st_, SQL_FETCH_NEXT, 0, &rows, status)) == SQL_SUCCESS) {
    firsts.push_back(id[0]);
    EXPECT_EQ(rows, firsts.size() < 3 ? 10u : 5u);
  }
  EXPECT_EQ(rc, SQL_NO_DATA) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(firsts, (std::vector<int>{1, 11, 21}));
  ASSERT_EQ(SQLFreeStmt(st_, SQL_CLOSE), SQL_SUCCESS);
  // SQLFetch under ODBC 2 reads one row even with a rowset size of 10.
  exec("SELECT id FROM t");
  id[1] = -1;
  ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(id[0], 1);
  EXPECT_EQ(id[1], -1);
}

TEST_P(Fetch, ARowsetThatABatchCutLeavesOpenIsJoinedWithTheNextBatch) {
  // Records of 6 + 33 + 8013 bytes: a 16 MiB cache asks for 2079 (whole rowsets of 7), the
  // peer's 8 MiB replies hold 1041, so rowset 149 starts in one batch and ends in the next.
  connect(SQL_OV_ODBC3, "alice", ";CACHE_SIZE=16777216");
  sql("CREATE TABLE w (id INTEGER, v VARCHAR(2000))");
  sql("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 2200) "
      "INSERT INTO w SELECT i, 'v' || i FROM c");
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)7, 0), SQL_SUCCESS);
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  exec("SELECT id, v FROM w");
  SQLINTEGER id[7];
  SQLLEN ind[7];
  SQLCHAR v[7][16];
  SQLLEN vind[7];
  ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, id, 0, ind), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(st_, 2, SQL_C_CHAR, v, 16, vind), SQL_SUCCESS);
  int next = 1;
  SQLRETURN rc;
  while ((rc = SQLFetch(st_)) == SQL_SUCCESS) {
    for (SQLULEN i = 0; i < fetched; i++, next++) {
      ASSERT_EQ(id[i], next);
      ASSERT_EQ(std::string(reinterpret_cast<char*>(v[i])), "v" + std::to_string(next));
    }
  }
  EXPECT_EQ(rc, SQL_NO_DATA) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(next, 2201);
  const auto counts = fetch_next_counts();
  ASSERT_GE(counts.size(), 2u);
  EXPECT_EQ(counts[0], 2079u);
}

// ------------------------------------------------------------------ rowset sizes

// However the rowset size changes between fetches, and whichever fetch function asks, each
// rowset starts after the last row of the one before: every row comes once and in order.
TEST_P(Fetch, ChangedRowsetSizesContinueAfterTheLastRowReturned) {
  constexpr int kRows = 2000;
  enum How { kFetch, kScroll, kExtended };
  struct Step {
    How how;
    SQLULEN size;
  };
  struct Case {
    const char* name;
    SQLINTEGER version;
    SQLULEN cursor;
    std::vector<Step> steps;  // repeated until the end of the result
  } cases[] = {
      {"100 then 1", SQL_OV_ODBC3, SQL_CURSOR_FORWARD_ONLY, {{kFetch, 100}, {kFetch, 1}}},
      {"scroll 100 then fetch 1", SQL_OV_ODBC3, SQL_CURSOR_FORWARD_ONLY, {{kScroll, 100}, {kFetch, 1}}},
      {"7 then 1", SQL_OV_ODBC3, SQL_CURSOR_FORWARD_ONLY, {{kFetch, 7}, {kFetch, 1}, {kFetch, 1}}},
      {"growing",
       SQL_OV_ODBC3,
       SQL_CURSOR_FORWARD_ONLY,
       {{kFetch, 1}, {kFetch, 2}, {kScroll, 3}, {kFetch, 5}, {kScroll, 8}, {kFetch, 13}}},
      {"shrinking",
       SQL_OV_ODBC3,
       SQL_CURSOR_FORWARD_ONLY,
       {{kFetch, 13}, {kScroll, 8}, {kFetch, 5}, {kScroll, 3}, {kFetch, 2}, {kFetch, 1}}},
      {"static 100 then 1", SQL_OV_ODBC3, SQL_CURSOR_STATIC, {{kFetch, 100}, {kFetch, 1}, {kScroll, 1}}},
      {"static 7 then 1", SQL_OV_ODBC3, SQL_CURSOR_STATIC, {{kScroll, 7}, {kFetch, 1}, {kScroll, 3}}},
      {"extended 10, 1, 3", SQL_OV_ODBC2, SQL_CURSOR_FORWARD_ONLY, {{kExtended, 10}, {kExtended, 1}, {kExtended, 3}}},
      {"static extended 10, 1, 3", SQL_OV_ODBC2, SQL_CURSOR_STATIC, {{kExtended, 10}, {kExtended, 1}, {kExtended, 3}}},
  };
  connect();
  make_numbers(kRows);
  const std::vector<std::string> expected = sqlite_rows("SELECT id FROM t");
  ASSERT_EQ(expected.size(), static_cast<size_t>(kRows));
  for (const Case& k : cases) {
    SCOPED_TRACE(k.name);
    disconnect();
    connect(k.version);
    ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)k.cursor, 0), SQL_SUCCESS);
    SQLULEN fetched = 0;
    ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
    exec("SELECT id FROM t");
    SQLINTEGER id[100];
    SQLLEN ind[100];
    ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, id, 0, ind), SQL_SUCCESS);
    std::vector<std::string> seen;
    SQLRETURN rc = SQL_SUCCESS;
    for (size_t i = 0; rc == SQL_SUCCESS && seen.size() <= expected.size(); i++) {
      const Step& s = k.steps[i % k.steps.size()];
      SQLULEN rows = 0;
      SQLUSMALLINT status[100];
      if (s.how == kExtended) {
        ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ROWSET_SIZE, (SQLPOINTER)s.size, 0), SQL_SUCCESS);
        rc = SQLExtendedFetch(st_, SQL_FETCH_NEXT, 0, &rows, status);
      } else {
        ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)s.size, 0), SQL_SUCCESS);
        fetched = 0;
        rc = s.how == kFetch ? SQLFetch(st_) : SQLFetchScroll(st_, SQL_FETCH_NEXT, 0);
        rows = fetched;
      }
      if (rc != SQL_SUCCESS) break;
      ASSERT_GE(rows, 1u);
      ASSERT_LE(rows, s.size);
      for (SQLULEN r = 0; r < rows; r++) seen.push_back(std::to_string(id[r]));
    }
    EXPECT_EQ(rc, SQL_NO_DATA) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(seen, expected);
  }
}

// Rows the cursor deleted leave no holes in a scrollable cursor: a rowset whose rows take in
// deleted ones is filled with the rows that follow it (for SQL_FETCH_LAST and
// SQL_FETCH_PRIOR, that precede it), so every rowset is whole but where the result ends, and
// walking either way shows every remaining row once, as SQLite has them.
TEST_P(Fetch, RowsetsOverRowsTheCursorDeletedAreWhole) {
  // Single rows, short runs, a run longer than any rowset, the first and the last row.
  const int gone[] = {1, 3, 4, 8, 9, 10, 12, 13, 14, 15, 16, 17, 18, 19, 20, 21, 22, 23, 27, 40};
  connect();
  for (SQLULEN cursor : {SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_STATIC}) {
    for (SQLULEN size : {1, 3, 4, 10}) {
      SCOPED_TRACE(testing::Message() << "cursor " << cursor << ", rowset " << size);
      disconnect();
      connect();
      sql("DROP TABLE IF EXISTS t");
      make_numbers(40);
      ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursor, 0), SQL_SUCCESS);
      ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0), SQL_SUCCESS);
      SQLULEN fetched = 0;
      ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
      exec("SELECT id FROM t ORDER BY id FOR UPDATE");
      SQLINTEGER id[10];
      SQLLEN ind[10];
      ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, id, 0, ind), SQL_SUCCESS);
      // Deleted through the cursor, one row at a time (ABSOLUTE counts the rows still shown:
      // each row is as many places further up as rows before it went).
      ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)1, 0), SQL_SUCCESS);
      int done = 0;
      for (int g : gone) {
        ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_ABSOLUTE, g - done++), SQL_SUCCESS) << g << diags(SQL_HANDLE_STMT, st_);
        ASSERT_EQ(id[0], g);
        ASSERT_EQ(SQLSetPos(st_, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
      }
      const std::vector<std::string> live = sqlite_rows("SELECT id FROM t ORDER BY id");
      ASSERT_EQ(live.size(), 40u - std::size(gone));
      ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)size, 0), SQL_SUCCESS);
      auto rowset = [&](SQLSMALLINT orientation, SQLLEN offset, std::vector<std::string>& out) {
        fetched = 0;
        const SQLRETURN rc = SQLFetchScroll(st_, orientation, offset);
        out.clear();
        if (SQL_SUCCEEDED(rc))
          for (SQLULEN r = 0; r < fetched; r++) out.push_back(std::to_string(id[r]));
        return rc;
      };
      // Forward: FIRST, then NEXT to the end.
      std::vector<std::string> seen, rows;
      SQLRETURN rc = rowset(SQL_FETCH_FIRST, 0, rows);
      while (rc == SQL_SUCCESS && seen.size() <= live.size()) {
        seen.insert(seen.end(), rows.begin(), rows.end());
        if (seen.size() < live.size()) EXPECT_EQ(rows.size(), size) << "a short rowset before the end";
        rc = rowset(SQL_FETCH_NEXT, 0, rows);
      }
      EXPECT_EQ(rc, SQL_NO_DATA) << diags(SQL_HANDLE_STMT, st_);
      EXPECT_EQ(seen, live);
      // Backward: LAST, then PRIOR to the start; each rowset the `size` rows before the last
      // one's first (the first rowset when fewer are left, with 01S06).
      rc = rowset(SQL_FETCH_LAST, 0, rows);
      size_t first = live.size() - size;
      bool cut = false;
      while (SQL_SUCCEEDED(rc)) {
        EXPECT_EQ(rc, cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
        ASSERT_EQ(rows, std::vector<std::string>(live.begin() + static_cast<std::ptrdiff_t>(first),
                                                 live.begin() + static_cast<std::ptrdiff_t>(first + size)));
        if (first == 0) break;
        cut = first < size;
        first = first > size ? first - size : 0;
        rc = rowset(SQL_FETCH_PRIOR, 0, rows);
      }
      EXPECT_TRUE(SQL_SUCCEEDED(rc)) << diags(SQL_HANDLE_STMT, st_);
      EXPECT_EQ(rowset(SQL_FETCH_PRIOR, 0, rows), SQL_NO_DATA);
      SQLFreeStmt(st_, SQL_CLOSE);
    }
  }
}

// SQLExtendedFetch's row count and status array are its call's own: the statement's
// SQL_ATTR_ROWS_FETCHED_PTR and SQL_ATTR_ROW_STATUS_PTR stay as the application set them and
// are never written by it; SQLSetPos fills the status array of the last SQLExtendedFetch on
// the cursor. Arrays freed after their call are never written again (AddressSanitizer sees
// a write into them).
TEST_P(Fetch, ExtendedFetchArraysBelongToItsCall) {
  connect();
  make_numbers(20);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ROWSET_SIZE, (SQLPOINTER)4, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
  SQLULEN attr_rows = 777;
  SQLUSMALLINT attr_status[4] = {99, 99, 99, 99};
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, &attr_rows, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_STATUS_PTR, attr_status, 0), SQL_SUCCESS);
  SQLINTEGER id[4];
  SQLLEN ind[4];
  ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, id, 0, ind), SQL_SUCCESS);
  auto attrs_untouched = [&] {
    EXPECT_EQ(attr_rows, 777u);
    for (SQLUSMALLINT v : attr_status) EXPECT_EQ(v, 99);
  };
  struct Step {
    SQLUSMALLINT orientation;
    SQLLEN offset;
    SQLRETURN rc;
    int first;  // id of the first row
    SQLULEN rows;
  } steps[] = {
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 4},
      {SQL_FETCH_ABSOLUTE, 18, SQL_SUCCESS, 18, 3},
      {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0},
      {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, 4},
  };
  exec("SELECT id FROM t ORDER BY id");
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.orientation) + " " + std::to_string(s.offset));
    // Arrays of this call alone, gone after it.
    auto rows = std::make_unique<SQLULEN>(555);
    auto status = std::make_unique<SQLUSMALLINT[]>(4);
    for (int i = 0; i < 4; i++) status[i] = 88;
    ASSERT_EQ(SQLExtendedFetch(st_, s.orientation, s.offset, rows.get(), status.get()), s.rc)
        << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(*rows, s.rows);
    if (s.rc == SQL_SUCCESS) {
      EXPECT_EQ(id[0], s.first);
      for (SQLULEN i = 0; i < 4; i++) EXPECT_EQ(status[i], i < s.rows ? SQL_ROW_SUCCESS : SQL_ROW_NOROW) << i;
    }
    attrs_untouched();
  }
  // SQLSetPos reports through the status array of the last SQLExtendedFetch.
  std::vector<SQLUSMALLINT> status(4, 88);
  SQLULEN rows = 0;
  ASSERT_EQ(SQLExtendedFetch(st_, SQL_FETCH_ABSOLUTE, 5, &rows, status.data()), SQL_SUCCESS);
  std::fill(status.begin(), status.end(), 88);
  ASSERT_EQ(SQLSetPos(st_, 0, SQL_REFRESH, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  for (SQLUSMALLINT v : status) EXPECT_EQ(v, SQL_ROW_SUCCESS);
  attrs_untouched();
  // The arrays freed, the next fetch writes only the statement's own.
  {
    auto gone_rows = std::make_unique<SQLULEN>(0);
    auto gone_status = std::make_unique<SQLUSMALLINT[]>(4);
    ASSERT_EQ(SQLExtendedFetch(st_, SQL_FETCH_FIRST, 0, gone_rows.get(), gone_status.get()), SQL_SUCCESS);
  }
  EXPECT_EQ(SQLFetchScroll(st_, SQL_FETCH_NEXT, 0), SQL_ERROR) << "kinds of fetch do not mix on one cursor";
  ASSERT_EQ(SQLCloseCursor(st_), SQL_SUCCESS);
  exec("SELECT id FROM t ORDER BY id");
  ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_LAST, 0), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(id[0], 18);
  EXPECT_EQ(attr_rows, 3u);
  EXPECT_EQ(attr_status[0], SQL_ROW_SUCCESS);
  EXPECT_EQ(attr_status[2], SQL_ROW_SUCCESS);
  EXPECT_EQ(attr_status[3], 99) << "beyond the rowset";
}

// ------------------------------------------------------------------ scrolling

TEST_P(Fetch, EveryScrollOrientationOnAStaticCursor) {
  connect();
  make_numbers(20);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
  SQLULEN fetched = 0;
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  exec("SELECT id FROM t ORDER BY id");
  SQLINTEGER id[3];
  SQLLEN ind[3];
  ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, id, 0, ind), SQL_SUCCESS);
  SQLINTEGER mark = 11;
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_FETCH_BOOKMARK_PTR, &mark, 0), SQL_SUCCESS);
  // Column 0 carries each row's bookmark, here its row number.
  uint32_t marks[3];
  SQLLEN mark_ind[3];
  ASSERT_EQ(SQLBindCol(st_, 0, SQL_C_VARBOOKMARK, marks, 4, mark_ind), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  struct Step {
    SQLSMALLINT orientation;
    SQLLEN offset;
    SQLRETURN rc;
    int first;  // id of the first row, 0 none
    SQLULEN rows;
  } steps[] = {
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 1, 3},
      {SQL_FETCH_NEXT, 0, SQL_SUCCESS, 4, 3},
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 1, 3},
      {SQL_FETCH_LAST, 0, SQL_SUCCESS, 18, 3},
      {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0},
      {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, 3},
      {SQL_FETCH_ABSOLUTE, 10, SQL_SUCCESS, 10, 3},
      {SQL_FETCH_RELATIVE, -2, SQL_SUCCESS, 8, 3},
      {SQL_FETCH_ABSOLUTE, -1, SQL_SUCCESS, 20, 1},
      {SQL_FETCH_BOOKMARK, 2, SQL_SUCCESS, 13, 3},
      {SQL_FETCH_ABSOLUTE, 19, SQL_SUCCESS, 19, 2},
      {SQL_FETCH_NEXT, 0, SQL_NO_DATA, 0, 0},
      // Read to its end, the cursor still moves back.
      {SQL_FETCH_PRIOR, 0, SQL_SUCCESS, 18, 3},
      {SQL_FETCH_ABSOLUTE, 2, SQL_SUCCESS, 2, 3},
      {SQL_FETCH_FIRST, 0, SQL_SUCCESS, 1, 3},
      {SQL_FETCH_ABSOLUTE, 30, SQL_NO_DATA, 0, 0},
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.orientation) + " " + std::to_string(s.offset));
    id[0] = 0;
    ASSERT_EQ(SQLFetchScroll(st_, s.orientation, s.offset), s.rc) << diags(SQL_HANDLE_STMT, st_);
    if (s.rc == SQL_NO_DATA) continue;
    EXPECT_EQ(id[0], s.first);
    EXPECT_EQ(marks[0], static_cast<uint32_t>(s.first));
    EXPECT_EQ(mark_ind[0], 4);
    EXPECT_EQ(fetched, s.rows);
    SQLULEN rowno = 0;
    EXPECT_EQ(SQLGetStmtAttr(st_, SQL_ATTR_ROW_NUMBER, &rowno, 0, nullptr), SQL_SUCCESS);
    EXPECT_EQ(rowno, static_cast<SQLULEN>(s.first));
  }
}

TEST_P(Fetch, ForwardOnlyRefusesScrollingAndFetchKindsDoNotMix) {
  connect();
  make_numbers(5);
  exec("SELECT id FROM t");
  EXPECT_EQ(SQLFetchScroll(st_, SQL_FETCH_FIRST, 0), SQL_ERROR);
  EXPECT_EQ(state(), "HY106");
  EXPECT_EQ(SQLFetchScroll(st_, SQL_FETCH_BOOKMARK, 0), SQL_ERROR);
  EXPECT_EQ(state(), "HY106");
  EXPECT_EQ(SQLFetchScroll(st_, SQL_FETCH_NEXT, 0), SQL_SUCCESS);
  // SQLExtendedFetch after SQLFetchScroll is refused by the driver.
  SQLULEN rows = 0;
  SQLUSMALLINT status[1];
  EXPECT_EQ(SQLExtendedFetch(st_, SQL_FETCH_NEXT, 0, &rows, status), SQL_ERROR);
  EXPECT_EQ(SQLCloseCursor(st_), SQL_SUCCESS);
  // Nothing open: the Driver Manager refuses before the driver is asked.
  EXPECT_EQ(SQLFetch(st_), SQL_ERROR);
  SQLINTEGER v;
  EXPECT_EQ(SQLGetData(st_, 1, SQL_C_SLONG, &v, 0, nullptr), SQL_ERROR);
}

// A fetch refused for a column bound beyond the result (07009) reads no row: once the
// binding is gone the next fetch reads the row the refused one would have, by every fetch
// call and rowset size.
TEST_P(Fetch, AFetchRefusedForABindingBeyondTheResultReadsNoRow) {
  connect();
  make_numbers(5);
  const struct {
    const char* call;
    SQLULEN rowset;
  } cases[] = {{"SQLFetch", 1}, {"SQLFetch", 2}, {"SQLFetchScroll", 1}, {"SQLFetchScroll", 2}};
  for (const auto& c : cases) {
    SCOPED_TRACE(std::string(c.call) + " rowset " + std::to_string(c.rowset));
    ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)c.rowset, 0), SQL_SUCCESS);
    exec("SELECT id, name FROM t ORDER BY id");
    auto fetch = [&] {
      return std::string(c.call) == "SQLFetch" ? SQLFetch(st_) : SQLFetchScroll(st_, SQL_FETCH_NEXT, 0);
    };
    SQLINTEGER ids[2] = {}, extra[2] = {};
    SQLLEN ind[2] = {}, extra_ind[2] = {};
    ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, ids, 0, ind), SQL_SUCCESS);
    ASSERT_EQ(SQLBindCol(st_, 3, SQL_C_SLONG, extra, 0, extra_ind), SQL_SUCCESS);
    EXPECT_EQ(fetch(), SQL_ERROR);
    EXPECT_EQ(state(), "07009");
    ASSERT_EQ(SQLBindCol(st_, 3, SQL_C_SLONG, nullptr, 0, nullptr), SQL_SUCCESS);
    ASSERT_TRUE(SQL_SUCCEEDED(fetch())) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(std::to_string(ids[0]), sqlite_value("SELECT min(id) FROM t"));
    SQLFreeStmt(st_, SQL_UNBIND);
    SQLFreeStmt(st_, SQL_CLOSE);
  }
}

// ------------------------------------------------------------------ SQLGetData

TEST_P(Fetch, GetDataInPiecesForCharacterWideAndBinary) {
  connect();
  sql("CREATE TABLE g (id INTEGER, v VARCHAR(20), w NVARCHAR(20), b BLOB, n INTEGER, big TEXT)");
  std::string long_text;
  for (int i = 0; i < 3000; i++) long_text += static_cast<char>('a' + i % 26);
  sql("INSERT INTO g VALUES (1, 'abcdefghij', 'caf\xc3\xa9s', x'0A0B0C', NULL, '" + long_text + "')");
  exec("SELECT id, v, w, b, n, big FROM g");
  ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  // Character, 4 bytes a piece: 3 + NUL, lengths 10, 7, 4, then 1.
  char buf[8];
  SQLLEN len = 0;
  std::string got;
  for (SQLLEN want : {10, 7, 4}) {
    ASSERT_EQ(SQLGetData(st_, 2, SQL_C_CHAR, buf, 4, &len), SQL_SUCCESS_WITH_INFO);
    EXPECT_EQ(len, want);
    EXPECT_EQ(state(), "01004");
    got += buf;
  }
  ASSERT_EQ(SQLGetData(st_, 2, SQL_C_CHAR, buf, 4, &len), SQL_SUCCESS);
  EXPECT_EQ(len, 1);
  got += buf;
  EXPECT_EQ(got, "abcdefghij");
  EXPECT_EQ(SQLGetData(st_, 2, SQL_C_CHAR, buf, 4, &len), SQL_NO_DATA);
  // Wide, 8 bytes a piece: 3 characters and a NUL.
  SQLWCHAR wbuf[4];
  std::u16string wide;
  SQLRETURN rc;
  std::vector<SQLLEN> lengths;
  while ((rc = SQLGetData(st_, 3, SQL_C_WCHAR, wbuf, sizeof wbuf, &len)) != SQL_NO_DATA) {
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags(SQL_HANDLE_STMT, st_);
    lengths.push_back(len);
    wide += reinterpret_cast<char16_t*>(wbuf);
  }
  EXPECT_EQ(wide, u"caf\u00e9s");
  EXPECT_EQ(lengths, (std::vector<SQLLEN>{10, 4}));
  // Binary as hexadecimal text, 5 bytes a piece: two bytes' digits, then the third's.
  ASSERT_EQ(SQLGetData(st_, 4, SQL_C_CHAR, buf, 5, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(len, 6);
  EXPECT_STREQ(buf, "0A0B");
  ASSERT_EQ(SQLGetData(st_, 4, SQL_C_CHAR, buf, 5, &len), SQL_SUCCESS);
  EXPECT_EQ(len, 2);
  EXPECT_STREQ(buf, "0C");
  // NULL on every call.
  SQLINTEGER n = 7;
  for (int i = 0; i < 2; i++) {
    ASSERT_EQ(SQLGetData(st_, 5, SQL_C_SLONG, &n, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(len, SQL_NULL_DATA);
  }
  // Buffer length 0: the whole length with 01004; 1 leaves room for the NUL alone, and says
  // so the same way.
  ASSERT_EQ(SQLGetData(st_, 6, SQL_C_CHAR, buf, 0, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(len, 3000);
  buf[0] = 'x';
  ASSERT_EQ(SQLGetData(st_, 6, SQL_C_CHAR, buf, 1, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(state(), "01004");
  EXPECT_EQ(len, 3000);
  EXPECT_EQ(buf[0], 0);
  // Column 0, a column past the end.
  EXPECT_EQ(SQLGetData(st_, 0, SQL_C_CHAR, buf, 8, &len), SQL_ERROR);
  EXPECT_EQ(state(), "07009");
  EXPECT_EQ(SQLGetData(st_, 7, SQL_C_CHAR, buf, 8, &len), SQL_ERROR);
  EXPECT_EQ(state(), "07009");
  // Binary from an integer is its text, as a bound column gets it. A number read whole is not
  // read again, in any form.
  SQLINTEGER one = 0;
  ASSERT_EQ(SQLGetData(st_, 1, SQL_C_BINARY, buf, 8, &len), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  EXPECT_EQ(len, 1);
  EXPECT_EQ(buf[0], '1');
  EXPECT_EQ(SQLGetData(st_, 1, SQL_C_CHAR, buf, sizeof buf, &len), SQL_NO_DATA);
  EXPECT_EQ(SQLGetData(st_, 1, SQL_C_SLONG, &one, 0, &len), SQL_NO_DATA);
}

// A text read by SQLGetData in every form a buffer allows, each on a fresh row: one that fits
// comes whole and only once; a smaller buffer, none at all, another C type or a length limit
// take their own ways, and a NULL stays NULL.
TEST_P(Fetch, GetDataOfATextByBufferFormAndLimit) {
  connect();
  make_numbers(12);
  struct Call {
    SQLRETURN rc;
    SQLLEN len;
    const char* bytes;  // what the buffer starts with (NULL: not looked at)
  };
  struct Case {
    int id;
    SQLSMALLINT ctype;
    SQLLEN buflen, second_buflen;
    SQLULEN max_length;
    Call first, second;
  } cases[] = {
      {12, SQL_C_CHAR, 7, 7, 0, {SQL_SUCCESS, 6, "row 12"}, {SQL_NO_DATA, 0, nullptr}},
      {12, SQL_C_DEFAULT, 7, 7, 0, {SQL_SUCCESS, 6, "row 12"}, {SQL_NO_DATA, 0, nullptr}},
      {12, SQL_C_CHAR, 6, 6, 0, {SQL_SUCCESS_WITH_INFO, 6, "row 1"}, {SQL_SUCCESS, 1, "2"}},
      {12, SQL_C_CHAR, 1, 7, 0, {SQL_SUCCESS_WITH_INFO, 6, ""}, {SQL_SUCCESS, 6, "row 12"}},
      {12, SQL_C_CHAR, 0, 7, 0, {SQL_SUCCESS_WITH_INFO, 6, nullptr}, {SQL_SUCCESS, 6, "row 12"}},
      {12, SQL_C_CHAR, 7, 7, 3, {SQL_SUCCESS, 3, "row"}, {SQL_NO_DATA, 0, nullptr}},
      {12, SQL_C_BINARY, 6, 6, 0, {SQL_SUCCESS, 6, "row 12"}, {SQL_NO_DATA, 0, nullptr}},
      {12, SQL_C_WCHAR, 14, 14, 0, {SQL_SUCCESS, 12, nullptr}, {SQL_NO_DATA, 0, nullptr}},
      {10, SQL_C_CHAR, 7, 7, 0, {SQL_SUCCESS, SQL_NULL_DATA, nullptr}, {SQL_SUCCESS, SQL_NULL_DATA, nullptr}},
  };
  for (const Case& c : cases) {
    SCOPED_TRACE(std::to_string(c.ctype) + " " + std::to_string(c.buflen) + " limit " + std::to_string(c.max_length));
    SQLFreeStmt(st_, SQL_CLOSE);
    ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_MAX_LENGTH, (SQLPOINTER)c.max_length, 0), SQL_SUCCESS);
    exec("SELECT id, name FROM t WHERE id = " + std::to_string(c.id));
    ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    const Call* want[] = {&c.first, &c.second};
    for (int i = 0; i < 2; i++) {
      SCOPED_TRACE(i);
      char buf[16];
      std::memset(buf, 'x', sizeof buf);
      SQLLEN len = -7;
      const SQLRETURN rc = SQLGetData(st_, 2, c.ctype, buf, i ? c.second_buflen : c.buflen, &len);
      EXPECT_EQ(rc, want[i]->rc) << diags(SQL_HANDLE_STMT, st_);
      if (rc == SQL_SUCCESS_WITH_INFO) EXPECT_EQ(state(), "01004");
      if (rc == SQL_NO_DATA) continue;
      EXPECT_EQ(len, want[i]->len);
      if (want[i]->bytes) EXPECT_EQ(std::string(buf, std::strlen(want[i]->bytes)), want[i]->bytes);
      if (want[i]->bytes && c.ctype != SQL_C_BINARY) EXPECT_EQ(buf[std::strlen(want[i]->bytes)], 0) << "terminated";
      if (c.ctype == SQL_C_WCHAR) EXPECT_EQ(std::u16string(reinterpret_cast<char16_t*>(buf)), u"row 12");
    }
    // The id after the text, in the row the fetch moved to.
    SQLINTEGER id = 0;
    SQLLEN len = 0;
    ASSERT_EQ(SQLGetData(st_, 1, SQL_C_SLONG, &id, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(id, c.id);
  }
}

// A text SQLGetData reads straight from the record goes at every short length (a few of them
// copied by whole words) into a buffer of just its size: the text and its terminator, and no
// byte past the buffer.
TEST_P(Fetch, GetDataOfShortTextsStaysWithinABufferOfTheirSize) {
  connect();
  sql("CREATE TABLE w (id INTEGER, s VARCHAR(30))");
  sql("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < 24) INSERT INTO w SELECT i, "
      "substr('abcdefghijklmnopqrstuvwxyz', 1, i) FROM c");
  exec("SELECT id, s FROM w ORDER BY id");
  const std::string letters = "abcdefghijklmnopqrstuvwxyz";
  for (int n = 1; n <= 24; n++) {
    SCOPED_TRACE(n);
    ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    std::vector<char> buf(static_cast<size_t>(n) + 1 + 8, '#');
    SQLLEN len = -7;
    ASSERT_EQ(SQLGetData(st_, 2, SQL_C_CHAR, buf.data(), n + 1, &len), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(len, n);
    EXPECT_EQ(std::string(buf.data(), static_cast<size_t>(n)), letters.substr(0, static_cast<size_t>(n)));
    EXPECT_EQ(buf[static_cast<size_t>(n)], 0);
    EXPECT_EQ(std::string(buf.data() + n + 1, 8), std::string(8, '#'));
  }
}

// SQLGetData reads the row the cursor is on: the first row of each rowset a scroll fetches,
// then each row SQLSetPos moves to, back and forth, every column read once per visit.
TEST_P(Fetch, GetDataFollowsScrollsAndPositionsWithinARowset) {
  connect();
  make_numbers(20);
  const auto expect = sqlite_cells("SELECT id, big, d, name FROM t ORDER BY id");
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)SQL_CURSOR_STATIC, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)3, 0), SQL_SUCCESS);
  exec("SELECT id, big, d, name FROM t ORDER BY id");
  struct Step {
    SQLSMALLINT orientation;
    SQLLEN offset;
    int first;                        // id of the rowset's first row
    std::vector<SQLSETPOSIROW> rows;  // rows visited after the first (SQLSetPos)
  } steps[] = {
      {SQL_FETCH_NEXT, 0, 1, {3, 2, 1}}, {SQL_FETCH_NEXT, 0, 4, {2}},        {SQL_FETCH_ABSOLUTE, 9, 9, {3, 3, 1}},
      {SQL_FETCH_PRIOR, 0, 6, {}},       {SQL_FETCH_LAST, 0, 18, {2, 1, 3}}, {SQL_FETCH_RELATIVE, -8, 10, {1, 2}},
      {SQL_FETCH_FIRST, 0, 1, {2}},
  };
  auto read_row = [&](int id) {
    SCOPED_TRACE("id " + std::to_string(id));
    const auto& want = expect[static_cast<size_t>(id - 1)];
    SQLINTEGER i = 0;
    SQLBIGINT b = 0;
    double d = 0;
    char name[21] = {};
    SQLLEN len = 0;
    ASSERT_EQ(SQLGetData(st_, 1, SQL_C_SLONG, &i, 0, &len), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    EXPECT_EQ(std::to_string(i), want[0]);
    ASSERT_EQ(SQLGetData(st_, 2, SQL_C_SBIGINT, &b, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(std::to_string(b), want[1]);
    ASSERT_EQ(SQLGetData(st_, 3, SQL_C_DOUBLE, &d, 0, &len), SQL_SUCCESS);
    EXPECT_EQ(d, std::stod(want[2]));
    ASSERT_EQ(SQLGetData(st_, 4, SQL_C_CHAR, name, sizeof name, &len), SQL_SUCCESS);
    if (want[3] == "NULL") {
      EXPECT_EQ(len, SQL_NULL_DATA);
    } else {
      EXPECT_EQ(name, want[3]);
      EXPECT_EQ(len, static_cast<SQLLEN>(want[3].size()));
      EXPECT_EQ(SQLGetData(st_, 4, SQL_C_CHAR, name, sizeof name, &len), SQL_NO_DATA) << "read once";
    }
    EXPECT_EQ(SQLGetData(st_, 1, SQL_C_SLONG, &i, 0, &len), SQL_NO_DATA) << "read once";
  };
  for (const Step& s : steps) {
    SCOPED_TRACE(std::to_string(s.orientation) + " " + std::to_string(s.offset));
    ASSERT_EQ(SQLFetchScroll(st_, s.orientation, s.offset), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    read_row(s.first);
    for (SQLSETPOSIROW r : s.rows) {
      ASSERT_EQ(SQLSetPos(st_, r, SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
      read_row(s.first + static_cast<int>(r) - 1);
    }
  }
}

TEST_P(Fetch, LongValuesComeFromTheServerAndStayValidAcrossColumns) {
  connect();
  sql("CREATE TABLE l (a TEXT, b BLOB, c TEXT)");
  std::string ta, tc, bb;
  for (int i = 0; i < 20000; i++) ta += static_cast<char>('A' + i % 26);
  for (int i = 0; i < 9000; i++) tc += static_cast<char>('0' + i % 10);
  for (int i = 0; i < 70000; i++) bb += "0123456789ABCDEF"[(i * 7 + i / 16) % 16];
  sql("INSERT INTO l VALUES ('" + ta + "', x'" + bb + "', '" + tc + "')");
  sql("INSERT INTO l VALUES (NULL, NULL, '')");
  exec("SELECT a, b, c FROM l");
  ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
  // The first piece of a, then all of b and c, then the rest of a.
  std::vector<char> buf(1001);
  SQLLEN len = 0;
  ASSERT_EQ(SQLGetData(st_, 1, SQL_C_CHAR, buf.data(), 1001, &len), SQL_SUCCESS_WITH_INFO);
  EXPECT_EQ(len, 20000);
  std::string a(buf.data());
  std::string b;
  std::vector<unsigned char> bin(4096);
  SQLRETURN rc;
  while ((rc = SQLGetData(st_, 2, SQL_C_BINARY, bin.data(), 4096, &len)) != SQL_NO_DATA) {
    ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags(SQL_HANDLE_STMT, st_);
    b.append(reinterpret_cast<char*>(bin.data()), static_cast<size_t>(len < 4096 ? len : 4096));
  }
  std::string c;
  while ((rc = SQLGetData(st_, 3, SQL_C_CHAR, buf.data(), 1001, &len)) != SQL_NO_DATA) {
    ASSERT_TRUE(SQL_SUCCEEDED(rc));
    c += buf.data();
  }
  while ((rc = SQLGetData(st_, 1, SQL_C_CHAR, buf.data(), 1001, &len)) != SQL_NO_DATA) {
    ASSERT_TRUE(SQL_SUCCEEDED(rc));
    a += buf.data();
  }
  EXPECT_EQ(a, ta);
  EXPECT_EQ(c, tc);
  ASSERT_EQ(b.size(), 35000u);
  std::string hex;
  for (unsigned char ch : b) {
    hex += "0123456789ABCDEF"[ch >> 4];
    hex += "0123456789ABCDEF"[ch & 15];
  }
  EXPECT_EQ(hex, bb);
  // Second row: NULL long values and an empty text.
  ASSERT_EQ(SQLFetch(st_), SQL_SUCCESS);
  EXPECT_EQ(SQLGetData(st_, 1, SQL_C_CHAR, buf.data(), 10, &len), SQL_SUCCESS);
  EXPECT_EQ(len, SQL_NULL_DATA);
  EXPECT_EQ(SQLGetData(st_, 2, SQL_C_BINARY, buf.data(), 10, &len), SQL_SUCCESS);
  EXPECT_EQ(len, SQL_NULL_DATA);
  EXPECT_EQ(SQLGetData(st_, 3, SQL_C_CHAR, buf.data(), 10, &len), SQL_SUCCESS);
  EXPECT_EQ(len, 0);
  EXPECT_EQ(SQLFetch(st_), SQL_NO_DATA);
}

// ------------------------------------------------------------------ tools

TEST_P(Fetch, IsqlShowsTheRowsSqliteHolds) {
  KVN_SKIP_UNLESS_NATIVE_CLIENTS();
  connect();
  make_numbers(12);
  std::string out;
  const std::string line =
      "echo 'SELECT id, name FROM t WHERE id > 8' | " + dmtest::sanitizer_preload() + "isql -b kvn_dsn alice pw1";
  ASSERT_EQ(dmtest::run_command(line, &out), 0) << out;
  for (const auto& r : sqlite_cells("SELECT id, name FROM t WHERE id > 8")) {
    EXPECT_NE(out.find(r[0]), std::string::npos) << out;
    if (r[1] != "NULL") EXPECT_NE(out.find(r[1]), std::string::npos) << out;
  }
}

TEST_P(Fetch, PyodbcFetchesWhatSqliteHolds) {
  KVN_SKIP_UNLESS_NATIVE_CLIENTS();
  connect();
  sql("CREATE TABLE p (id INTEGER, name VARCHAR(40), amount DOUBLE, note TEXT)");
  sql("INSERT INTO p VALUES (1, 'plain', 1.5, NULL), (2, 'gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac', -2.25, 'x'),"
      " (3, NULL, 1e10, 'longer note')");
  const std::string script = site_->peer().dir().file("p.py");
  kvntest::write_file(script,
                      "import pyodbc\n"
                      "c = pyodbc.connect('DSN=kvn_dsn;UID=alice;PWD=pw1', autocommit=True)\n"
                      "cur = c.cursor()\n"
                      "for r in cur.execute('SELECT id, name, amount, note FROM p ORDER BY id').fetchall():\n"
                      "    print(repr(tuple(r)))\n"
                      "print(repr(cur.execute('SELECT name FROM p WHERE id = ?', 2).fetchone()[0]))\n"
                      "print(len(cur.execute('SELECT id FROM p WHERE amount > ?', 0.0).fetchall()))\n");
  std::string out;
  ASSERT_EQ(dmtest::run_command(dmtest::sanitizer_preload() + "/usr/bin/python3 " + script, &out), 0) << out;
  EXPECT_EQ(out,
            "(1, 'plain', 1.5, None)\n"
            "(2, 'gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac', -2.25, 'x')\n"
            "(3, None, 10000000000.0, 'longer note')\n"
            "'gr\xc3\xbc\xc3\x9f \xe6\x97\xa5\xe6\x9c\xac'\n"
            "2\n");
}

INSTANTIATE_TEST_SUITE_P(Builds, Fetch, testing::ValuesIn(dmtest::kBuilds),
                         [](const testing::TestParamInfo<Build>& i) { return std::string(i.param.name); });

}  // namespace dm_fetch_test
