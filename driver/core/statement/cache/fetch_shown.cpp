/* The numbering of the rows a scrollable server cursor shows and the growth of its windows:
 * pure functions (no statement, no server), so that each rule is one table of cases. Used by
 * the server pager's rowsets (fetch_page.cpp). */
#include "fetch_shown.h"

#include <sql.h>
#include <sqlext.h>

/* ------------------------------------------------------------------ holes */

int64_t shown_holes_through(const uint32_t* holes, int32_t count, int64_t record) {
  /* The first hole above record, by halving. */
  int32_t lo = 0, hi = count;
  while (lo < hi) {
    const int32_t mid = lo + (hi - lo) / 2;
    if (static_cast<int64_t>(holes[mid]) <= record)
      lo = mid + 1;
    else
      hi = mid;
  }
  return lo;
}

bool shown_is_hole(const uint32_t* holes, int32_t count, int64_t record) {
  const int64_t at = shown_holes_through(holes, count, record);
  return at > 0 && static_cast<int64_t>(holes[at - 1]) == record;
}

int64_t shown_position(const uint32_t* holes, int32_t count, int64_t record) {
  return record - shown_holes_through(holes, count, record);
}

int64_t shown_record(const uint32_t* holes, int32_t count, int64_t position) {
  /* Each hole at or below the record found so far pushes it one further. */
  int64_t record = position;
  for (int32_t i = 0; i < count && static_cast<int64_t>(holes[i]) <= record; i++) record++;
  return record;
}

/* ------------------------------------------------------------------ positioning */

namespace {

shown_target rows_at(int64_t start) { return {SHOWN_ROWS, start, 0}; }
constexpr shown_target kBefore = {SHOWN_BEFORE, 0, 0};
constexpr shown_target kAfter = {SHOWN_AFTER, 0, 0};
constexpr shown_target kNeedTotal = {SHOWN_NEED_TOTAL, 0, 0};
constexpr shown_target kFirstCut = {SHOWN_ROWS, 1, 1};

/* A rowset reaching to before the first row: the first rowset, cut (01S06), when the rows it
 * moved back by fit one rowset; before the start when they do not. */
shown_target before_first(int64_t back, int32_t rowset) { return back > rowset ? kBefore : kFirstCut; }

/* A start that may lie past the last row shown (total known or not). */
shown_target forward_to(int64_t start, int64_t total) { return total >= 0 && start > total ? kAfter : rows_at(start); }

}  // namespace

shown_target shown_target_of(const shown_cursor& cur, int32_t orientation, int64_t offset, int32_t rowset,
                             int64_t total, int64_t mark) {
  if (rowset < 1) rowset = 1;
  const bool before = !cur.after && cur.first < 1;
  const int64_t mag = offset < 0 ? -offset : offset;
  switch (orientation) {
    case SQL_FETCH_NEXT:
      if (cur.after) return kAfter;
      if (before) return forward_to(1, total);
      return forward_to(cur.first + (cur.last_rows > 0 ? cur.last_rows : 0), total);
    case SQL_FETCH_FIRST:
      return forward_to(1, total);
    case SQL_FETCH_LAST:
      if (total < 0) return kNeedTotal;
      if (total == 0) return kBefore;
      return rows_at(total > rowset ? total - rowset + 1 : 1);
    case SQL_FETCH_PRIOR:
      if (cur.after) {
        if (total < 0) return kNeedTotal;
        if (total == 0) return kBefore;
        /* Fewer rows than a rowset: the first rowset, reached by moving before the first row. */
        return total >= rowset ? rows_at(total - rowset + 1) : kFirstCut;
      }
      if (before || cur.first == 1) return kBefore;
      if (cur.first <= rowset) return kFirstCut;
      return rows_at(cur.first - rowset);
    case SQL_FETCH_RELATIVE:
      if (before) return offset > 0 ? forward_to(offset, total) : kBefore;
      if (cur.after) {
        if (offset >= 0) return kAfter;
        if (total < 0) return kNeedTotal;
        if (mag <= total) return rows_at(total - mag + 1);
        return before_first(mag, rowset);
      }
      if (cur.first + offset >= 1) return forward_to(cur.first + offset, total);
      if (cur.first == 1) return kBefore;
      return before_first(mag, rowset);
    case SQL_FETCH_ABSOLUTE:
      if (offset == 0) return kBefore;
      if (offset > 0) return forward_to(offset, total);
      if (total < 0) return kNeedTotal;
      if (mag <= total) return rows_at(total - mag + 1);
      return before_first(mag, rowset);
    case SQL_FETCH_BOOKMARK: {
      const int64_t start = mark + offset;
      return start < 1 ? kBefore : forward_to(start, total);
    }
    default:
      return kBefore;
  }
}

/* ------------------------------------------------------------------ window growth */

shown_window_next shown_window_after(const shown_window_seen& s) {
  if (s.unknown <= 0) return {SHOWN_WINDOW_DONE, s.size};
  if (s.requests >= SHOWN_MAX_REQUESTS) return {SHOWN_WINDOW_REQUESTS, 0};
  if (s.bytes >= SHOWN_MAX_BYTES) return {SHOWN_WINDOW_BYTES, 0};
  /* Deletions the driver did not know are likely as dense past the window as in it: widen
   * by the reply's share of records to rows shown. */
  const int64_t got = s.got > 0 ? s.got : 1;
  const int64_t live = s.live > 0 ? s.live : 0;
  int64_t ratio_num = got, ratio_den = live > 0 ? live : 1;
  if (live == 0) ratio_num = 2; /* nothing shown yet: double */
  if (ratio_num > 64 * ratio_den) ratio_num = 64 * ratio_den;
  const int64_t exact = s.exact > 0 ? s.exact : 1;
  int64_t size = exact > INT64_MAX / 64 ? exact : exact * ratio_num / ratio_den;
  if (size < exact) size = exact;
  const int64_t record = s.record_size > 0 ? s.record_size : 1;
  const int64_t cap = SHOWN_WINDOW_CAP / record > 0 ? SHOWN_WINDOW_CAP / record : 1;
  if (size > cap) size = cap;
  if (size > INT32_MAX) size = INT32_MAX;
  return {SHOWN_WINDOW_AGAIN, size};
}

int64_t shown_exact_window(const uint32_t* holes, int32_t count, int64_t start, int32_t rows, int64_t limit) {
  const int64_t first = shown_record(holes, count, start);
  const int64_t last = shown_record(holes, count, start + (rows > 0 ? rows : 1) - 1);
  int64_t size = last - first + 1;
  if (limit > 0 && size > limit) size = limit;
  return size < 1 ? 1 : size;
}

/* ------------------------------------------------------------------ replies */

int64_t shown_reply_start(int32_t orientation, int64_t offset, int64_t last, int32_t window) {
  const int64_t size = window > 0 ? window : 1;
  switch (orientation) {
    case SQL_FETCH_ABSOLUTE:
      return offset >= 0 ? offset : -1;
    case SQL_FETCH_LAST:
      return last <= 0 ? 0 : last > size ? last - size + 1 : 1;
    default:
      return -1;
  }
}
