/* The rows a scrollable server cursor shows: it leaves out the records it knows deleted (its
 * holes), so every position counts rows shown. Pure functions over the sorted hole list, the
 * positioning rules of each orientation over rows shown, and the growth of a window whose reply
 * held deleted records the driver had not known. Used by fetch_page.cpp; table-tested alone. */
#pragma once

#include <stdint.h>

/* ------------------------------------------------------------------ holes */

/* Holes are record pointers (1-based), ascending and distinct. The count of them at or below
 * record. */
int64_t shown_holes_through(const uint32_t* holes, int32_t count, int64_t record);
/* Whether record is a hole. */
bool shown_is_hole(const uint32_t* holes, int32_t count, int64_t record);
/* The rows shown up to and including record (a live record's own position). */
int64_t shown_position(const uint32_t* holes, int32_t count, int64_t record);
/* The record that shows row position (>= 1): the position-th record that is no hole. */
int64_t shown_record(const uint32_t* holes, int32_t count, int64_t position);

/* ------------------------------------------------------------------ positioning */

/* Where a fetch leaves the cursor: on rows from a position, before the first row, after the
 * last, or unknown until the number of rows shown is known. */
enum shown_place : int32_t { SHOWN_ROWS = 0, SHOWN_BEFORE = 1, SHOWN_AFTER = 2, SHOWN_NEED_TOTAL = 3 };

/* The cursor before a fetch, in rows shown: first is the position of its rowset's first row
 * (0 before the first row), after says it is after the last; last_rows is what SQL_FETCH_NEXT
 * moves by, the rows of the last rowset still shown (the next rowset starts after its last). */
struct shown_cursor {
  int64_t first;
  int32_t after;
  int32_t last_rows;
};

/* The rowset an orientation names: its place, its first row's position (SHOWN_ROWS) and
 * whether it was cut at the first row (01S06). */
struct shown_target {
  shown_place place;
  int64_t start;
  int32_t cut;
};

/* The rowset of orientation and offset (SQL_FETCH_*) for a rowset of rowset rows, by the
 * positioning rules of a scrollable cursor over rows shown. total is the number of rows shown,
 * -1 when not known (SHOWN_NEED_TOTAL where it is needed); mark the position of the row a
 * bookmark names (SQL_FETCH_BOOKMARK). */
shown_target shown_target_of(const shown_cursor& cursor, int32_t orientation, int64_t offset, int32_t rowset,
                             int64_t total, int64_t mark);

/* ------------------------------------------------------------------ window growth */

/* A reply to a window of size records from record from: got records came, live of them rows
 * shown, unknown of them deleted records the driver learned of only now. exact is the size
 * that covers the rowset by what is known now; requests and bytes count this fetch's work so
 * far (this reply included). */
struct shown_window_seen {
  int64_t from, size;
  int32_t got, live, unknown;
  int32_t rowset, record_size;
  int64_t exact;
  int32_t requests;
  int64_t bytes;
};

enum shown_window_action : int32_t {
  SHOWN_WINDOW_DONE = 0,     /* the reply holds the rowset as known: show it */
  SHOWN_WINDOW_AGAIN = 1,    /* ask for size records from the rowset's first record again */
  SHOWN_WINDOW_REQUESTS = 2, /* too many requests for one rowset: stop with an error */
  SHOWN_WINDOW_BYTES = 3,    /* too many bytes for one rowset: stop with an error */
};

struct shown_window_next {
  shown_window_action action;
  int64_t size;
};

/* Bounds of one rowset's fetch, and of one window (a reply's records). */
constexpr int32_t SHOWN_MAX_REQUESTS = 32;
constexpr int64_t SHOWN_MAX_BYTES = int64_t{16} << 20;
constexpr int64_t SHOWN_WINDOW_CAP = int64_t{4} << 20;

/* The next request for a rowset: done when the reply taught nothing new (every deleted record
 * in it was known, so the window was the one the known holes call for); else again, the exact
 * window widened by the share of unknown deletions seen (size / live records of this reply,
 * at most 64 times), at most SHOWN_WINDOW_CAP bytes, at least exact; stopped by the bounds. */
shown_window_next shown_window_after(const shown_window_seen& seen);

/* The window that covers the rows from position start to start + rows - 1 by the known holes,
 * from the record that shows start; at most limit records (0: none) and at least 1. */
int64_t shown_exact_window(const uint32_t* holes, int32_t count, int64_t start, int32_t rows, int64_t limit);

/* ------------------------------------------------------------------ replies */

/* The record the reply to a positioned request must start at: the record asked for
 * (SQL_FETCH_ABSOLUTE from record offset >= 0), or the last window of window records before
 * the end the reply reports (SQL_FETCH_LAST, last records); 0 when no record can come, -1 for
 * a request the pager never sends. */
int64_t shown_reply_start(int32_t orientation, int64_t offset, int64_t last, int32_t window);
