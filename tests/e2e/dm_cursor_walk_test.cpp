// Scrollable cursors (keyset-driven and static) over rows they deleted, walked at random and
// held step by step against a plain model: the list of rows not deleted, the position as the
// rows shown. Every orientation, rowset sizes changed between fetches (grown past the end
// too), bookmarks, positions, refreshes, updates and deletes through SQLSetPos, rows added
// through SQLBulkOperations (they join the end of a keyset-driven cursor's rows), and rows
// another connection deletes, which the cursor shows until an UPDATE or REFRESH reply tells
// it; every change is checked against the rows SQLite holds in the peer's file. A fixed list
// of seeds makes each walk the same every run.
#include <sqlite3.h>

#include <algorithm>
#include <cstdio>
#include <random>
#include <string>
#include <vector>

#include "dm_fixture.h"

namespace dm_cursor_walk_test {

using dmtest::diags;

constexpr int kMaxRowset = 6;
// Deletions by another connection in the walk. (Keyset-driven, seed 70 deletes the highest
// rowid elsewhere, then adds rows: SQLite would give the new row that rowid again.)
constexpr bool kOthersDelete = true;

// The cursor as the model sees it: the ids of the rowset shown (empty before the first row
// or after the last), and which of the two it is then.
struct Model {
  std::vector<int> live;           // ids not deleted, ascending (an id is its row's record number)
  std::vector<std::string> value;  // v of each id (index id)
  std::vector<int> rowset;         // ids of the rowset last fetched
  bool after = false;
  std::vector<int> others;  // ids another connection deleted that the cursor still shows
  int records = 0;          // records of the result: rows read at execution and rows added

  bool gone_elsewhere(int id) const { return std::find(others.begin(), others.end(), id) != others.end(); }
  // The cursor learned that a row another connection deleted is gone.
  void learned(int id) {
    others.erase(std::find(others.begin(), others.end(), id));
    live.erase(std::find(live.begin(), live.end(), id));
  }

  // Rows shown before id (a live id's position is this + 1).
  int64_t below(int id) const { return std::lower_bound(live.begin(), live.end(), id) - live.begin(); }
  int64_t through(int id) const { return std::upper_bound(live.begin(), live.end(), id) - live.begin(); }
  bool alive(int id) const { return std::binary_search(live.begin(), live.end(), id); }
  int64_t total() const { return static_cast<int64_t>(live.size()); }
  // The rowset's first position (its first row's, or the row after it when that was deleted).
  int64_t first() const { return rowset.empty() ? 0 : below(rowset.front()) + 1; }
};

// The rowset an orientation names in the model: the first position (0 before the start, -1
// after the end) and whether the rowset was cut at the first row (01S06). ODBC's positioning
// table over the rows shown.
struct Target {
  int64_t start;
  bool cut;
};

Target target(const Model& m, SQLSMALLINT orientation, int64_t offset, int64_t rowset, int64_t mark_pos) {
  const int64_t total = m.total();
  const bool before = !m.after && m.rowset.empty();
  const int64_t cur = m.first();
  auto at = [&](int64_t s) { return s > total ? Target{-1, false} : Target{s, false}; };
  auto back = [&](int64_t mag) { return mag > rowset ? Target{0, false} : Target{1, true}; };
  auto last_rowset = [&]() {
    return total == 0 ? Target{0, false} : Target{total > rowset ? total - rowset + 1 : 1, false};
  };
  switch (orientation) {
    case SQL_FETCH_NEXT:
      if (m.after) return {-1, false};
      if (before) return at(1);
      return at(m.through(m.rowset.back()) + 1);
    case SQL_FETCH_FIRST:
      return at(1);
    case SQL_FETCH_LAST:
      return last_rowset();
    case SQL_FETCH_PRIOR:
      // From after the end over fewer rows than a rowset: the first rowset, cut (01S06).
      if (m.after) return total != 0 && total < rowset ? Target{1, true} : last_rowset();
      if (before || cur == 1) return {0, false};
      if (cur <= rowset) return {1, true};
      return {cur - rowset, false};
    case SQL_FETCH_RELATIVE:
      if (before) return offset > 0 ? at(offset) : Target{0, false};
      if (m.after) {
        if (offset >= 0) return {-1, false};
        if (-offset <= total) return {total + offset + 1, false};
        return back(-offset);
      }
      if (cur + offset >= 1) return at(cur + offset);
      if (cur == 1) return {0, false};
      return back(-offset);
    case SQL_FETCH_ABSOLUTE:
      if (offset == 0) return {0, false};
      if (offset > 0) return at(offset);
      if (-offset <= total) return {total + offset + 1, false};
      return back(-offset);
    case SQL_FETCH_BOOKMARK:
      return mark_pos + offset < 1 ? Target{0, false} : at(mark_pos + offset);
  }
  return {0, false};
}

class CursorWalk : public dmtest::Connected {
 protected:
  // The table of n rows and the model over it.
  void make_table(int n, Model& m) {
    sql("DROP TABLE IF EXISTS t");
    sql("CREATE TABLE t (id INTEGER, v VARCHAR(20))");
    sql("WITH RECURSIVE c(i) AS (SELECT 1 UNION ALL SELECT i + 1 FROM c WHERE i < " + std::to_string(n) +
        ") INSERT INTO t SELECT i, 'r' || i FROM c");
    m = Model{};
    m.records = n;
    m.value.assign(static_cast<size_t>(n) + 1, "");
    for (int i = 1; i <= n; i++) {
      m.live.push_back(i);
      m.value[static_cast<size_t>(i)] = "r" + std::to_string(i);
    }
  }
  // The ids the pattern deletes before the walk: none, the first, the last, a run longer than
  // any rowset, every other row, all but one.
  static std::vector<int> pattern(int kind, int n, std::mt19937& rng) {
    std::vector<int> gone;
    switch (kind) {
      case 1:
        gone = {1};
        break;
      case 2:
        gone = {n};
        break;
      case 3: {
        const int from = 2 + static_cast<int>(rng() % static_cast<unsigned>(n - 2 * kMaxRowset - 2));
        for (int i = from; i < from + 2 * kMaxRowset + 1; i++) gone.push_back(i);
        break;
      }
      case 4:
        for (int i = 2; i <= n; i += 2) gone.push_back(i);
        break;
      case 5: {
        const int keep = 1 + static_cast<int>(rng() % static_cast<unsigned>(n));
        for (int i = 1; i <= n; i++)
          if (i != keep) gone.push_back(i);
        break;
      }
      default:
        break;
    }
    return gone;
  }
  // What SQLite holds, and what the model says it holds.
  std::vector<std::string> table() { return sqlite_rows("SELECT id, v FROM t ORDER BY id"); }
  static std::vector<std::string> expected(const Model& m) {
    std::vector<std::string> rows;
    for (int id : m.live)
      if (!m.gone_elsewhere(id)) rows.push_back(std::to_string(id) + "|" + m.value[static_cast<size_t>(id)]);
    return rows;
  }
  SQLULEN row_number() {
    SQLULEN n = 99999;
    EXPECT_EQ(SQLGetStmtAttr(st_, SQL_ATTR_ROW_NUMBER, &n, 0, nullptr), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    return n;
  }

  // One walk: the failures it met (a walk stops at its first).
  void walk(SQLULEN cursor, unsigned seed, int steps);
  // Rows a walk adds at most (each SQL_ADD adds a rowset of them).
  static constexpr int kMaxAdded = 4 * kMaxRowset;
};

void CursorWalk::walk(SQLULEN cursor, unsigned seed, int steps) {
  std::mt19937 rng(seed);
  const int n = 3 * kMaxRowset + 8 + static_cast<int>(rng() % 12u);
  const int kind = static_cast<int>(seed % 6u);
  Model m;
  make_table(n, m);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_CURSOR_TYPE, (SQLPOINTER)cursor, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_CONCURRENCY, (SQLPOINTER)SQL_CONCUR_LOCK, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_USE_BOOKMARKS, (SQLPOINTER)SQL_UB_VARIABLE, 0), SQL_SUCCESS);
  SQLULEN fetched = 0;
  SQLUSMALLINT status[kMaxRowset];
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROWS_FETCHED_PTR, &fetched, 0), SQL_SUCCESS);
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_STATUS_PTR, status, 0), SQL_SUCCESS);
  exec("SELECT id, v FROM t ORDER BY id FOR UPDATE");
  SQLINTEGER id[kMaxRowset];
  SQLLEN id_ind[kMaxRowset];
  char v[kMaxRowset][24];
  SQLLEN v_ind[kMaxRowset];
  uint32_t marks[kMaxRowset];
  SQLLEN mark_ind[kMaxRowset];
  ASSERT_EQ(SQLBindCol(st_, 0, SQL_C_VARBOOKMARK, marks, sizeof marks[0], mark_ind), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(st_, 1, SQL_C_SLONG, id, 0, id_ind), SQL_SUCCESS);
  ASSERT_EQ(SQLBindCol(st_, 2, SQL_C_CHAR, v, sizeof v[0], v_ind), SQL_SUCCESS);
  uint32_t mark = 0;
  ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_FETCH_BOOKMARK_PTR, &mark, 0), SQL_SUCCESS);
  int64_t rowset = 1;
  auto set_rowset = [&](int64_t r) {
    rowset = r;
    ASSERT_EQ(SQLSetStmtAttr(st_, SQL_ATTR_ROW_ARRAY_SIZE, (SQLPOINTER)(intptr_t)r, 0), SQL_SUCCESS);
  };

  // A fetch, held against the model; the rowset it shows becomes the model's.
  auto fetch = [&](SQLSMALLINT orientation, int64_t offset, int64_t mark_pos) {
    SCOPED_TRACE(testing::Message() << "fetch " << orientation << " " << offset << " rowset " << rowset << " from "
                                    << m.first() << (m.after ? " after" : "") << " of " << m.total());
    const Target t = target(m, orientation, offset, rowset, mark_pos);
    for (int64_t i = 0; i < rowset; i++) id[i] = -1;
    const SQLRETURN rc = SQLFetchScroll(st_, orientation, static_cast<SQLLEN>(offset));
    // No rows there (an empty result's "first rowset" included): before or after them.
    if (t.start <= 0 || t.start > m.total()) {
      ASSERT_EQ(rc, SQL_NO_DATA) << diags(SQL_HANDLE_STMT, st_);
      m.rowset.clear();
      m.after = t.start != 0;
      return;
    }
    ASSERT_EQ(rc, t.cut ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
    const int64_t rows = std::min(rowset, m.total() - t.start + 1);
    ASSERT_EQ(fetched, static_cast<SQLULEN>(rows));
    m.rowset.assign(m.live.begin() + (t.start - 1), m.live.begin() + (t.start - 1 + rows));
    m.after = false;
    for (int64_t i = 0; i < rows; i++) {
      const int want = m.rowset[static_cast<size_t>(i)];
      ASSERT_EQ(id[i], want) << "row " << i + 1;
      EXPECT_EQ(std::string(v[i]), m.value[static_cast<size_t>(want)]) << "id " << want;
      EXPECT_EQ(marks[i], static_cast<uint32_t>(want)) << "the bookmark is the row's record";
      EXPECT_EQ(status[i], SQL_ROW_SUCCESS);
    }
    // A rowset cut by the end: its other rows are no rows, whatever the last one showed.
    for (int64_t i = rows; i < rowset; i++) EXPECT_EQ(status[i], SQL_ROW_NOROW) << "row " << i + 1 << " past the end";
    EXPECT_EQ(row_number(), static_cast<SQLULEN>(t.start));
  };

  // The deletion pattern, through the cursor, one row at a time from the last (each then
  // still at its own position).
  {
    set_rowset(1);
    std::vector<int> gone = pattern(kind, n, rng);
    std::reverse(gone.begin(), gone.end());
    for (int g : gone) {
      ASSERT_NO_FATAL_FAILURE(fetch(SQL_FETCH_ABSOLUTE, m.below(g) + 1, 0));
      ASSERT_EQ(SQLSetPos(st_, 1, SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
      m.live.erase(std::find(m.live.begin(), m.live.end(), g));
    }
    ASSERT_EQ(table(), expected(m));
  }

  for (int step = 0; step < steps; step++) {
    SCOPED_TRACE(testing::Message() << "step " << step);
    const unsigned what = rng() % 100u;
    if (what < 12) {
      set_rowset(1 + static_cast<int64_t>(rng() % kMaxRowset));
      continue;
    }
    if (what < 16) {
      // Another connection deletes a row the cursor shows, at or near its rowset.
      if (!kOthersDelete) continue;
      std::vector<int> candidates;
      for (int id_shown : m.live)
        if (!m.gone_elsewhere(id_shown)) candidates.push_back(id_shown);
      if (candidates.size() < 2) continue;
      int victim = candidates[rng() % candidates.size()];
      if (!m.rowset.empty() && rng() % 2u == 0) {
        const int near = m.rowset[rng() % m.rowset.size()];
        if (!m.gone_elsewhere(near) && m.alive(near)) victim = near;
      }
      SCOPED_TRACE(testing::Message() << "another connection deletes id " << victim);
      ASSERT_NO_FATAL_FAILURE(sql("DELETE FROM t WHERE id = " + std::to_string(victim)));
      m.others.push_back(victim);
      ASSERT_EQ(table(), expected(m));
      continue;
    }
    if (what < 20) {
      // A rowset of rows added through the cursor (a keyset-driven one: a static cursor takes
      // no bulk operations); they join the end of its rows with records of their own.
      if (cursor != SQL_CURSOR_KEYSET_DRIVEN || m.records + rowset > n + kMaxAdded) continue;
      SCOPED_TRACE(testing::Message() << "add " << rowset << " rows");
      for (int64_t i = 0; i < rowset; i++) {
        const int added = m.records + 1 + static_cast<int>(i);
        id[i] = added;
        id_ind[i] = sizeof(SQLINTEGER);
        const std::string text = "a" + std::to_string(step) + "_" + std::to_string(i);
        snprintf(v[i], sizeof v[i], "%s", text.c_str());
        v_ind[i] = SQL_NTS;
      }
      ASSERT_EQ(SQLBulkOperations(st_, SQL_ADD), SQL_SUCCESS) << diags(SQL_HANDLE_STMT, st_);
      for (int64_t i = 0; i < rowset; i++) {
        EXPECT_EQ(status[i], SQL_ROW_ADDED) << "added row " << i + 1;
        const int added = ++m.records;
        m.value.resize(static_cast<size_t>(added) + 1);
        m.value[static_cast<size_t>(added)] = v[i];
        m.live.push_back(added);
      }
      ASSERT_EQ(table(), expected(m)) << "the rows added are the rows sent";
      continue;
    }
    const int64_t size = static_cast<int64_t>(m.rowset.size());
    if (what < 64 || size == 0) {
      static const SQLSMALLINT kOrientations[] = {SQL_FETCH_NEXT,     SQL_FETCH_NEXT,     SQL_FETCH_PRIOR,
                                                  SQL_FETCH_FIRST,    SQL_FETCH_LAST,     SQL_FETCH_ABSOLUTE,
                                                  SQL_FETCH_RELATIVE, SQL_FETCH_RELATIVE, SQL_FETCH_BOOKMARK};
      const SQLSMALLINT o = kOrientations[rng() % std::size(kOrientations)];
      int64_t offset = static_cast<int64_t>(rng() % 9u) - 4;
      if (o == SQL_FETCH_ABSOLUTE)
        offset = static_cast<int64_t>(rng() % static_cast<unsigned>(2 * m.total() + 5)) - m.total() - 2;
      if (o == SQL_FETCH_BOOKMARK) {
        // Any row's bookmark, deleted or not: a deleted row's names no row.
        const int target_id = 1 + static_cast<int>(rng() % static_cast<unsigned>(m.records));
        mark = static_cast<uint32_t>(target_id);
        if (!m.alive(target_id)) {
          SCOPED_TRACE(testing::Message() << "bookmark of deleted row " << target_id);
          ASSERT_EQ(SQLFetchScroll(st_, SQL_FETCH_BOOKMARK, static_cast<SQLLEN>(offset)), SQL_ERROR);
          ASSERT_EQ(state(), "HY109");
          continue;
        }
        ASSERT_NO_FATAL_FAILURE(fetch(o, offset, m.below(target_id) + 1));
        continue;
      }
      ASSERT_NO_FATAL_FAILURE(fetch(o, offset, 0));
      continue;
    }
    // A positioned operation on a row of the rowset (row 0: all of it).
    const int64_t row = 1 + static_cast<int64_t>(rng() % static_cast<unsigned>(size));
    const int target_id = m.rowset[static_cast<size_t>(row - 1)];
    if (what < 72) {
      SCOPED_TRACE(testing::Message() << "position on row " << row);
      ASSERT_EQ(SQLSetPos(st_, static_cast<SQLSETPOSIROW>(row), SQL_POSITION, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
          << diags(SQL_HANDLE_STMT, st_);
      EXPECT_EQ(row_number(), m.alive(target_id) ? static_cast<SQLULEN>(m.below(target_id) + 1) : 0u);
    } else if (what < 80) {
      const bool whole = rng() % 2u == 0;
      SCOPED_TRACE(testing::Message() << "refresh " << (whole ? 0 : row));
      for (int64_t i = 0; i < size; i++) v[i][0] = 0;
      const SQLRETURN rc = SQLSetPos(st_, whole ? 0 : static_cast<SQLSETPOSIROW>(row), SQL_REFRESH, SQL_LOCK_NO_CHANGE);
      ASSERT_TRUE(SQL_SUCCEEDED(rc)) << diags(SQL_HANDLE_STMT, st_);
      for (int64_t i = whole ? 0 : row - 1; i < (whole ? size : row); i++) {
        const int want = m.rowset[static_cast<size_t>(i)];
        if (!m.alive(want)) continue;
        // A keyset-driven cursor's refresh reads the row again and finds it gone; a static
        // cursor's shows what it read.
        if (m.gone_elsewhere(want) && cursor == SQL_CURSOR_KEYSET_DRIVEN) {
          m.learned(want);
          continue;
        }
        EXPECT_EQ(id[i], want) << "refreshed row " << i + 1;
        EXPECT_EQ(std::string(v[i]), m.value[static_cast<size_t>(want)]) << "refreshed row " << i + 1;
      }
    } else if (what < 92) {
      // An update of one row, or of the whole rowset when no row of it is deleted.
      const bool whole =
          rng() % 3u == 0 && std::all_of(m.rowset.begin(), m.rowset.end(), [&](int i) { return m.alive(i); });
      if (!whole && !m.alive(target_id)) continue;
      SCOPED_TRACE(testing::Message() << "update " << (whole ? 0 : row));
      for (int64_t i = 0; i < size; i++) {
        if (!whole && i != row - 1) continue;
        const std::string text = "u" + std::to_string(step) + "_" + std::to_string(i);
        snprintf(v[i], sizeof v[i], "%s", text.c_str());
        v_ind[i] = SQL_NTS;
        // The id sent is the row's own (the buffers may hold rows added since the fetch).
        id[i] = m.rowset[static_cast<size_t>(i)];
        id_ind[i] = sizeof(SQLINTEGER);
        m.value[static_cast<size_t>(m.rowset[static_cast<size_t>(i)])] = text;
      }
      // Rows another connection deleted change nothing (01S03): the update tells the cursor
      // they are gone.
      int64_t vanished = 0, tried = 0;
      for (int64_t i = 0; i < size; i++) {
        if (!whole && i != row - 1) continue;
        tried++;
        if (m.gone_elsewhere(m.rowset[static_cast<size_t>(i)])) vanished++;
      }
      const SQLRETURN want_rc = vanished == 0 ? SQL_SUCCESS : vanished < tried ? SQL_SUCCESS_WITH_INFO : SQL_ERROR;
      ASSERT_EQ(SQLSetPos(st_, whole ? 0 : static_cast<SQLSETPOSIROW>(row), SQL_UPDATE, SQL_LOCK_NO_CHANGE), want_rc)
          << diags(SQL_HANDLE_STMT, st_);
      for (int64_t i = 0; i < size; i++) {
        const int changed = m.rowset[static_cast<size_t>(i)];
        if ((whole || i == row - 1) && m.gone_elsewhere(changed)) {
          if (i < rowset) EXPECT_NE(status[i], SQL_ROW_UPDATED) << "row " << i + 1 << " deleted elsewhere";
          m.learned(changed);
        }
      }
      ASSERT_EQ(table(), expected(m)) << "the rows changed are the rows shown";
    } else {
      if (!m.alive(target_id) || m.gone_elsewhere(target_id)) continue;
      SCOPED_TRACE(testing::Message() << "delete row " << row << " (id " << target_id << ")");
      ASSERT_EQ(SQLSetPos(st_, static_cast<SQLSETPOSIROW>(row), SQL_DELETE, SQL_LOCK_NO_CHANGE), SQL_SUCCESS)
          << diags(SQL_HANDLE_STMT, st_);
      // (The status array holds the rows of the size set now, which may have shrunk.)
      if (row <= rowset) EXPECT_EQ(status[row - 1], SQL_ROW_DELETED);
      m.live.erase(std::find(m.live.begin(), m.live.end(), target_id));
      ASSERT_EQ(table(), expected(m)) << "the row deleted is the row shown";
    }
  }
  // A fresh statement for the next walk.
  SQLFreeHandle(SQL_HANDLE_STMT, st_);
  st_ = nullptr;
  ASSERT_EQ(SQLAllocHandle(SQL_HANDLE_STMT, dbc_, &st_), SQL_SUCCESS);
}

// A few thousand steps over both cursor kinds: each seed gives its deletion pattern (seed % 6),
// its table size and its walk.
TEST_P(CursorWalk, EveryStepAgreesWithTheModelAndSqlite) {
  connect();
  const unsigned kSeeds[] = {11, 22, 31, 46, 53, 64, 70, 87, 92, 105, 118, 123};
  for (SQLULEN cursor : {SQL_CURSOR_KEYSET_DRIVEN, SQL_CURSOR_STATIC})
    for (unsigned seed : kSeeds) {
      SCOPED_TRACE(testing::Message() << "cursor " << cursor << " seed " << seed);
      walk(cursor, seed, 150);
      if (HasFatalFailure()) return;
    }
}

INSTANTIATE_TEST_SUITE_P(Builds, CursorWalk, testing::ValuesIn(dmtest::kBuilds),
                         [](const testing::TestParamInfo<dmtest::Build>& i) { return std::string(i.param.name); });

}  // namespace dm_cursor_walk_test
