// The numbering of the rows a scrollable cursor shows, without a server: holes and positions,
// every orientation's rowset over rows shown, the growth of a window whose reply held
// deleted records not known before, and the start a positioned reply must have.
#include <sql.h>
#include <sqlext.h>

#include <gtest/gtest.h>

#include <vector>

#include "fetch_shown.h"

namespace drv_core_fetch_shown_test {

// shown_record turns a 1-based position among rows shown into a record number by stepping over the
// holes, and shown_position turns it back. Position 2 gives record 5 because holes 2, 3 and 4 come
// first. Position 8 lies past the last hole, so all five holes are added: 8 + 5 = 13, and likewise
// 20 gives 25.
TEST(FetchShown, HolesMapPositionsToRecordsAndBack) {
  // Records 1..12 with 2, 3, 4, 7 and 12 deleted: rows shown 1, 5, 6, 8, 9, 10, 11.
  const std::vector<uint32_t> holes = {2, 3, 4, 7, 12};
  // The holes go in as a pointer and a count, listed here in ascending order; the third argument
  // of each call is a position or a record.
  const uint32_t* h = holes.data();
  const int32_t n = static_cast<int32_t>(holes.size());
  const struct {
    int64_t position, record;
  } kRows[] = {{1, 1}, {2, 5}, {3, 6}, {4, 8}, {5, 9}, {6, 10}, {7, 11}, {8, 13}, {20, 25}};
  for (const auto& r : kRows) {
    SCOPED_TRACE(r.position);
    EXPECT_EQ(shown_record(h, n, r.position), r.record);
    EXPECT_EQ(shown_position(h, n, r.record), r.position);
    EXPECT_FALSE(shown_is_hole(h, n, r.record));
  }
  EXPECT_TRUE(shown_is_hole(h, n, 3));
  // shown_holes_through counts the holes at or below a record: none through 0, three (2, 3 and 4)
  // through 4, and all five through 100.
  EXPECT_EQ(shown_holes_through(h, n, 0), 0);
  EXPECT_EQ(shown_holes_through(h, n, 4), 3);
  EXPECT_EQ(shown_holes_through(h, n, 100), 5);
  // A deleted record counts the rows shown before it.
  EXPECT_EQ(shown_position(h, n, 4), 1);
  // Record 12 is a hole with seven rows shown before it (records 1, 5, 6, 8, 9, 10 and 11), so its
  // position is 7.
  EXPECT_EQ(shown_position(h, n, 12), 7);
  // No holes: the position is the record.
  EXPECT_EQ(shown_record(nullptr, 0, 9), 9);
  EXPECT_EQ(shown_position(nullptr, 0, 9), 9);
  // The window that holds rows 2..4 (records 5, 6, 8) and the cap on it.
  EXPECT_EQ(shown_exact_window(h, n, 2, 3, 0), 4);
  // Rows 1..2 are records 1 and 5, so the window spans five records, holes 2, 3 and 4 included.
  EXPECT_EQ(shown_exact_window(h, n, 1, 2, 0), 5);
  // The same window capped at 3 comes back as 3.
  EXPECT_EQ(shown_exact_window(h, n, 1, 2, 3), 3);
}

// Each orientation from a cursor (first position, after, last rows) over total rows shown.
TEST(FetchShown, EveryOrientationNamesItsRowsetInRowsShown) {
  // A total of -1 means the count of rows shown is not known; the cases that need it expect
  // SHOWN_NEED_TOTAL.
  constexpr int64_t kUnknown = -1;
  // before sits at position 0 with the after flag clear, after has that flag set, and at1, at3 and
  // at8 each last showed a rowset of 3.
  const shown_cursor before = {0, 0, 0}, after = {0, 1, 0}, at1 = {1, 0, 3}, at3 = {3, 0, 3}, at8 = {8, 0, 3};
  const shown_cursor shrunk = {5, 0, 1}; /* two rows of a rowset of 3 deleted since */
  const struct {
    const char* name;
    shown_cursor cur;
    int32_t orientation;
    int64_t offset, total, mark;
    shown_place place;
    int64_t start;
    int32_t cut;
  } kCases[] = {
      {"NEXT from before", before, SQL_FETCH_NEXT, 0, 10, 0, SHOWN_ROWS, 1, 0},
      {"NEXT moves by the rows still shown", at3, SQL_FETCH_NEXT, 0, 10, 0, SHOWN_ROWS, 6, 0},
      {"NEXT after rows deleted", shrunk, SQL_FETCH_NEXT, 0, kUnknown, 0, SHOWN_ROWS, 6, 0},
      {"NEXT past the end", at8, SQL_FETCH_NEXT, 0, 10, 0, SHOWN_AFTER, 0, 0},
      {"NEXT total unknown", at8, SQL_FETCH_NEXT, 0, kUnknown, 0, SHOWN_ROWS, 11, 0},
      {"NEXT after the end", after, SQL_FETCH_NEXT, 0, 10, 0, SHOWN_AFTER, 0, 0},
      {"FIRST", at8, SQL_FETCH_FIRST, 0, 10, 0, SHOWN_ROWS, 1, 0},
      {"FIRST of nothing", at8, SQL_FETCH_FIRST, 0, 0, 0, SHOWN_AFTER, 0, 0},
      {"LAST", before, SQL_FETCH_LAST, 0, 10, 0, SHOWN_ROWS, 8, 0},
      {"LAST of fewer rows", before, SQL_FETCH_LAST, 0, 2, 0, SHOWN_ROWS, 1, 0},
      {"LAST needs the total", before, SQL_FETCH_LAST, 0, kUnknown, 0, SHOWN_NEED_TOTAL, 0, 0},
      {"PRIOR from before", before, SQL_FETCH_PRIOR, 0, 10, 0, SHOWN_BEFORE, 0, 0},
      {"PRIOR from the first", at1, SQL_FETCH_PRIOR, 0, 10, 0, SHOWN_BEFORE, 0, 0},
      {"PRIOR within a rowset of the start", at3, SQL_FETCH_PRIOR, 0, 10, 0, SHOWN_ROWS, 1, 1},
      {"PRIOR", at8, SQL_FETCH_PRIOR, 0, 10, 0, SHOWN_ROWS, 5, 0},
      {"PRIOR from after", after, SQL_FETCH_PRIOR, 0, 10, 0, SHOWN_ROWS, 8, 0},
      {"PRIOR from after a whole rowset", after, SQL_FETCH_PRIOR, 0, 3, 0, SHOWN_ROWS, 1, 0},
      {"PRIOR from after fewer rows than a rowset", after, SQL_FETCH_PRIOR, 0, 2, 0, SHOWN_ROWS, 1, 1},
      {"PRIOR from after needs the total", after, SQL_FETCH_PRIOR, 0, kUnknown, 0, SHOWN_NEED_TOTAL, 0, 0},
      {"RELATIVE from before", before, SQL_FETCH_RELATIVE, 2, 10, 0, SHOWN_ROWS, 2, 0},
      {"RELATIVE back from before", before, SQL_FETCH_RELATIVE, -2, 10, 0, SHOWN_BEFORE, 0, 0},
      {"RELATIVE 1 counts from the rowset's first row", at3, SQL_FETCH_RELATIVE, 1, 10, 0, SHOWN_ROWS, 4, 0},
      {"RELATIVE -1", at8, SQL_FETCH_RELATIVE, -1, 10, 0, SHOWN_ROWS, 7, 0},
      {"RELATIVE 0 again", at8, SQL_FETCH_RELATIVE, 0, 10, 0, SHOWN_ROWS, 8, 0},
      {"RELATIVE past the end", at8, SQL_FETCH_RELATIVE, 3, 10, 0, SHOWN_AFTER, 0, 0},
      {"RELATIVE before the start, within a rowset", at3, SQL_FETCH_RELATIVE, -3, 10, 0, SHOWN_ROWS, 1, 1},
      {"RELATIVE before the start, beyond a rowset", at3, SQL_FETCH_RELATIVE, -4, 10, 0, SHOWN_BEFORE, 0, 0},
      {"RELATIVE back from the first", at1, SQL_FETCH_RELATIVE, -1, 10, 0, SHOWN_BEFORE, 0, 0},
      {"RELATIVE back from after", after, SQL_FETCH_RELATIVE, -2, 10, 0, SHOWN_ROWS, 9, 0},
      {"RELATIVE on from after", after, SQL_FETCH_RELATIVE, 1, 10, 0, SHOWN_AFTER, 0, 0},
      {"ABSOLUTE", before, SQL_FETCH_ABSOLUTE, 4, 10, 0, SHOWN_ROWS, 4, 0},
      {"ABSOLUTE 0", at3, SQL_FETCH_ABSOLUTE, 0, 10, 0, SHOWN_BEFORE, 0, 0},
      {"ABSOLUTE past the end", at3, SQL_FETCH_ABSOLUTE, 11, 10, 0, SHOWN_AFTER, 0, 0},
      {"ABSOLUTE -1 is the last row shown", at3, SQL_FETCH_ABSOLUTE, -1, 10, 0, SHOWN_ROWS, 10, 0},
      {"ABSOLUTE -1 needs the total", at3, SQL_FETCH_ABSOLUTE, -1, kUnknown, 0, SHOWN_NEED_TOTAL, 0, 0},
      {"ABSOLUTE before the start, within a rowset", at1, SQL_FETCH_ABSOLUTE, -3, 2, 0, SHOWN_ROWS, 1, 1},
      {"ABSOLUTE before the start, beyond a rowset", at1, SQL_FETCH_ABSOLUTE, -4, 2, 0, SHOWN_BEFORE, 0, 0},
      {"BOOKMARK", before, SQL_FETCH_BOOKMARK, 0, 10, 6, SHOWN_ROWS, 6, 0},
      {"BOOKMARK with an offset", at3, SQL_FETCH_BOOKMARK, -2, 10, 6, SHOWN_ROWS, 4, 0},
      {"BOOKMARK before the start", at3, SQL_FETCH_BOOKMARK, -6, 10, 6, SHOWN_BEFORE, 0, 0},
      {"BOOKMARK past the end", at3, SQL_FETCH_BOOKMARK, 5, 10, 6, SHOWN_AFTER, 0, 0},
  };
  // Every case uses a rowset of 3. From at3, NEXT gives 3 + 3 = 6, and LAST over 10 rows gives 10
  // - 3 + 1 = 8. PRIOR from at3 lands on 0, so the rowset starts at 1 with cut 1. RELATIVE -4 from
  // at3 lands on -1, which is expected as SHOWN_BEFORE.
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // The bookmark cases add the offset to mark 6: -2 gives 4, -6 gives 0 (before), and 5 gives
    // 11, which is past a total of 10.
    const shown_target t = shown_target_of(c.cur, c.orientation, c.offset, 3, c.total, c.mark);
    EXPECT_EQ(t.place, c.place);
    // The start is checked only when rows are named, but the cut is checked in every case.
    if (c.place == SHOWN_ROWS) EXPECT_EQ(t.start, c.start);
    EXPECT_EQ(t.cut, c.cut);
  }
}

// What comes after a reply: shown, asked for again wider, or stopped by a bound.
TEST(FetchShown, AWindowGrowsByTheShareOfDeletionsItDidNotKnow) {
  // Each record takes 100 bytes, and the byte bound cases below are measured against that.
  const int32_t kRecord = 100;
  const struct {
    const char* name;
    shown_window_seen seen;
    shown_window_action action;
    int64_t size;
  } kCases[] = {
      // from, size, got, live, unknown, rowset, record size, exact, requests, bytes
      {"nothing new: shown", {1, 10, 10, 4, 0, 10, kRecord, 10, 1, 1000}, SHOWN_WINDOW_DONE, 10},
      {"a short reply at the end, nothing new", {1, 10, 3, 3, 0, 10, kRecord, 10, 1, 300}, SHOWN_WINDOW_DONE, 10},
      {"every other record deleted: twice the window",
       {1, 100, 100, 50, 50, 100, kRecord, 150, 1, 10000},
       SHOWN_WINDOW_AGAIN,
       300},
      {"one in four deleted", {1, 100, 100, 75, 25, 100, kRecord, 125, 1, 10000}, SHOWN_WINDOW_AGAIN, 166},
      {"none shown: double", {1, 7, 7, 0, 7, 7, kRecord, 7, 1, 700}, SHOWN_WINDOW_AGAIN, 14},
      {"3 live of 3000: at most 64 times",
       {1, 3000, 3000, 3, 2997, 7, kRecord, 3004, 1, 300000},
       SHOWN_WINDOW_AGAIN,
       41943},
      {"never above the window's bytes",
       {1, 40000, 40000, 1, 39999, 7, kRecord, 40006, 2, 4000000},
       SHOWN_WINDOW_AGAIN,
       SHOWN_WINDOW_CAP / kRecord},
      {"one unknown among ten", {1, 10, 10, 9, 1, 10, kRecord, 11, 1, 1000}, SHOWN_WINDOW_AGAIN, 12},
      {"the requests of one fetch",
       {1, 10, 10, 0, 10, 10, kRecord, 10, SHOWN_MAX_REQUESTS, 1000},
       SHOWN_WINDOW_REQUESTS,
       0},
      {"the bytes of one fetch", {1, 10, 10, 0, 10, 10, kRecord, 10, 3, SHOWN_MAX_BYTES}, SHOWN_WINDOW_BYTES, 0},
  };
  for (const auto& c : kCases) {
    SCOPED_TRACE(c.name);
    // When reported records were not known to be deleted, the expected sizes match exact × got /
    // live, rounded down: 150 × 100 / 50 = 300, 125 × 100 / 75 = 166 and 11 × 10 / 9 = 12. A reply
    // with no live rows expects twice the size, 7 to 14. The two widest cases are held down to
    // SHOWN_WINDOW_CAP / kRecord.
    const shown_window_next next = shown_window_after(c.seen);
    EXPECT_EQ(next.action, c.action);
    // Once a request or byte bound stops the fetch, the size is not checked.
    if (c.action != SHOWN_WINDOW_REQUESTS && c.action != SHOWN_WINDOW_BYTES) EXPECT_EQ(next.size, c.size);
  }
}

// shown_reply_start takes the orientation, the offset, the last row and the window. ABSOLUTE 7
// starts at 7. LAST over 20 rows with a window of 5 starts at 20 - 5 + 1 = 16. Over 2 rows the
// start is held at 1, and over 0 rows it is 0. NEXT and ABSOLUTE -1 expect -1.
TEST(FetchShown, APositionedReplyStartsWhereItsRequestPutIt) {
  const struct {
    int32_t orientation;
    int64_t offset, last;
    int32_t window;
    int64_t start;
  } kCases[] = {
      {SQL_FETCH_ABSOLUTE, 7, 0, 3, 7}, {SQL_FETCH_ABSOLUTE, 0, 20, 3, 0},   {SQL_FETCH_LAST, 0, 20, 1, 20},
      {SQL_FETCH_LAST, 0, 20, 5, 16},   {SQL_FETCH_LAST, 0, 2, 5, 1},        {SQL_FETCH_LAST, 0, 0, 5, 0},
      {SQL_FETCH_NEXT, 0, 20, 5, -1},   {SQL_FETCH_ABSOLUTE, -1, 20, 5, -1},
  };
  for (const auto& c : kCases)
    EXPECT_EQ(shown_reply_start(c.orientation, c.offset, c.last, c.window), c.start)
        << c.orientation << " " << c.offset << " " << c.last << " " << c.window;
}

}  // namespace drv_core_fetch_shown_test
