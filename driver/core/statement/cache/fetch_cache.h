/* The fetch cache of a statement: fixed-size records in the server's record format, a row
 * index mapping the rows of the current rowset to records, results the driver builds itself
 * (catalog functions, type information), and the entry through which received fetch replies
 * become the block without a copy. Used by fetch, SQLGetData, catalog and positioned code. */
#pragma once

#include "records.h"

/* ------------------------------------------------------------------ record format
 * A record: u16 state, u32 record pointer (the row's bookmark), then per column u32 TOTAL,
 * u32 DATALEN, u32 COPIED and the column's data area (its size from the layout), all
 * big-endian. Non-long values are NUL-terminated text; long values are held whole when
 * DATALEN = TOTAL, else as a u32 checksum followed by the first DATALEN bytes (a DATALEN
 * above TOTAL is a malformed record). */

constexpr uint16_t FMC_STATE_NORMAL = 0;
constexpr uint16_t FMC_STATE_LOCKED = 1;
constexpr uint16_t FMC_STATE_ADDED = 2;
constexpr uint16_t FMC_STATE_DELETED = 3;
constexpr uint16_t FMC_STATE_UPDATED = 4;
/* A row holding a value its column cannot carry: that column's COPIED field holds the server
 * error number. The row fails alone (SQL_ROW_ERROR); the rows around it are read. */
constexpr uint16_t FMC_STATE_UNREADABLE = 5;
constexpr uint16_t FMC_STATE_TIMEOUT = 101;
constexpr uint16_t FMC_STATE_SERVER_DOWN = 102;

constexpr int32_t FMC_RECORD_HEADER = 6;
constexpr int32_t FMC_ATTR_HEADER = 12;
constexpr int32_t FMC_CHECKSUM_SIZE = 4;
/* TOTAL of a NULL long value. */
constexpr uint32_t FMC_LONG_NULL = 0xFFFFFFFFu;

/* Bytes wanted for a block of records when cache_size is not a positive number. */
constexpr int32_t FMC_DEFAULT_MEMORY = MSDRV_DEFAULT_CACHE_SIZE;
/* cache_size is taken up to this: it bounds what one forward batch holds. */
constexpr int32_t FMC_MEMORY_MAX = 16 * 1024 * 1024;
/* Layouts whose records would be larger are refused (a record must fit a reply frame). */
constexpr int32_t FMC_RECORD_MAX = 64 * 1024 * 1024;
/* A block of the cache's own never grows past this. */
constexpr int64_t FMC_BLOCK_MAX = 0x7fff0000;
/* First block of a local result: at least this, two records, or what the record needs. */
constexpr int32_t FMC_FIRST_BLOCK = 65536;
/* A bulk-text node's name "ID<record>#<column>" with two 32-bit numbers and its NUL. */
constexpr int32_t FMC_BT_NAME_SIZE = 32;

/* Server type codes the cache looks at. */
constexpr int16_t FMC_TYPE_DECIMAL = 17;

/* 1 for the long kinds (15, 16, 22, 32, 33, 34), whose values may be held in part. */
int32_t fmc_is_long_type(int32_t server_type);
/* 1 for the binary long kinds (16, 34). */
int32_t fmc_is_binary_long_type(int32_t server_type);

/* One result column as the cache lays it out: its server type, its data area size (the
 * ZSIZE of its description, or what a local result's builder declares) and the two size
 * parameters a decimal text is rounded with. */
struct fmc_column {
  int16_t server_type;
  int32_t size;
  int32_t precision;
  int32_t scale;
};

/* A column's place in a record. */
struct fmc_colinfo {
  uint32_t offset; /* of its TOTAL field */
  int32_t size;
  int16_t server_type;
  int32_t precision, scale;
};

/* One attribute of a record, decoded and checked against the record's bytes. */
struct fmc_attr {
  uint32_t total, datalen, copied;
  uint8_t* data;     /* the text, the whole long value, or the prefix of a partial one */
  int32_t held;      /* bytes of the value at data (text length without its NUL) */
  uint32_t checksum; /* of a partial long value */
  int32_t is_long, partial;
  int32_t is_null; /* a long value whose TOTAL is 0xFFFFFFFF */
};

/* A rowset row: the record it shows (rows skip deleted records, so the two differ). */
struct fmc_slot {
  int32_t record;
  uint32_t bookmark;
  uint16_t state;
};

/* A long value put by the application for a set-position or bulk operation. */
struct fmc_bulk_text {
  fmc_bulk_text* next;
  uint8_t* data;
  int32_t length;
  char name[FMC_BT_NAME_SIZE];
};

/* What a long-data exchange needs to name the rest of a value. */
struct fmc_long_ask {
  int32_t row;       /* rowset row (0: the current record) */
  int32_t record;    /* cache record number */
  uint32_t bookmark; /* the record pointer of that record */
  int32_t column;
  int16_t server_type;
  uint32_t checksum;
  uint32_t start;  /* 1-based byte position in the value */
  uint32_t length; /* bytes wanted */
};

/* Paging with the server plugs in here; the cache never builds requests itself.
 * fetch_next: asks for up to count next records and installs the reply with fmc_save_cache
 *   (owner = the taken receive buffer). SQL_SUCCESS, SQL_NO_DATA at the end of the result,
 *   SQL_ERROR after posting.
 * long_data: asks for part of a long value, hands its receive buffer to fmc_take_long_data
 *   and gives the bytes (*data, *length, at most ask->length). SQL_SUCCESS (length 0: no
 *   more data), SQL_NO_DATA, or SQL_ERROR after posting. */
struct fmc_pager {
  SQLRETURN (*fetch_next)(msdrv_stmt* stmt, int32_t count);
  SQLRETURN (*long_data)(msdrv_stmt* stmt, const fmc_long_ask* ask, const uint8_t** data, int32_t* length);
  /* A server string of a character kind into the connection's codeset while it translates:
   * the converted text and its length, or NULL when it cannot be converted whole (the value
   * fails with 22018). NULL function: no conversion. */
  const char* (*convert_text)(msdrv_dbc* dbc, const char* text, int32_t* converted);
  /* A reply that cannot be believed: posts 08S01 and drops what the pager talks to. NULL:
   * 08S01 is posted alone. SQL_ERROR. */
  SQLRETURN (*refuse_reply)(msdrv_stmt* stmt);
};

/* Rounds a decimal text to fit size - 1 bytes with the column's precision and scale: the
 * new length (text rewritten in out), or -1 when it cannot be made to fit. */
typedef int32_t (*fmc_round_fn)(const char* text, int32_t length, int32_t precision, int32_t scale, char* out,
                                int32_t out_size);

/* A partial long value followed as it is handed out from its first byte: which value, how
 * many of its bytes went by, and their FNV-1a checksum so far (record 0: none). */
struct fmc_long_sum {
  int32_t record, column;
  uint32_t checksum; /* the one the record carries */
  int64_t bytes;
  uint32_t sum;
};

/* Where a server cursor stands, as the replies told it: one value, set whole where the cursor
 * moves (fetch_page.cpp), so that no field of it is left from an earlier place. */
struct fmc_position {
  uint32_t server_next; /* row number the server's next batch starts at; 0: not known */
  /* Records of the result the server told last (0: not known), and the highest record known
   * to exist: a keyset-driven or static result keeps its records, so no later reply may tell
   * fewer. */
  uint32_t scroll_last;
  uint32_t known_records;
  /* Where the rowset stands in rows shown (fetch_shown.h): the records of its first and last
   * rows, its first row's position (0 before the first row), after the last row, the rows it
   * showed, and whether it was cut at the first row (01S06). */
  uint32_t shown_first_record, shown_last_record;
  int64_t shown_first;
  int32_t shown_after;
  int32_t shown_rows;
  int32_t shown_cut;
};

/* Before the first row of a result: what the server's next batch and rowset count from. */
inline fmc_position fmc_position_start() {
  fmc_position p{};
  p.server_next = 1;
  return p;
}

/* The control block, owned by the statement (msdrv_stmt_fetch::cache). */
struct fmc_cache {
  int32_t memory_size; /* bytes wanted for a batch of records */
  int32_t slots;       /* rows the index holds */
  int32_t columns;
  int32_t record_size;
  int32_t has_long;       /* a column of a long kind */
  int32_t index_start;    /* record the index was loaded from */
  int32_t rows_loaded;    /* slots filled by the last load */
  int32_t current_record; /* record of the current row */
  int32_t block_start;    /* first record number of the block (0x7fffffff: none yet) */
  int32_t block_end;      /* last record in the block; -1 at creation */
  int32_t next_local;     /* first record of a local result's rowset: 0 before the first row,
                             past block_end after the last; -1 not yet read */
  int32_t complete;       /* no further records come from the server */
  fmc_position pos;       /* where the server cursor stands (one value, fmc_position_start) */
  /* A scrollable cursor's rows shown (fetch_shown.h): the records it knows deleted, ascending
   * (heap). */
  uint32_t* holes;
  int32_t hole_count, hole_room;
  int32_t local;          /* the rows were built by the driver: nothing to page */
  int32_t build_record;   /* record being built in the record buffer, 0 none */
  uint8_t* owner;         /* adopted receive buffer holding the block, or NULL */
  uint8_t* block;         /* records back to back; interior pointer while adopted */
  int64_t capacity, used; /* bytes of the block */
  fmc_colinfo* cols;
  fmc_slot* index;
  fmc_bulk_text* bulk_texts;
  uint8_t* long_owner; /* receive buffer of the last long-data reply */
  uint8_t* joined;     /* prefix joined with fetched bytes of a long value */
  int64_t joined_capacity;
  uint8_t* record_buffer; /* one record being built */
  fmc_long_sum long_sum;
  const fmc_pager* pager;
  fmc_round_fn round_decimal;
  void* plan; /* the result's column plan (colplan.h), freed with the cache */
  /* The first fetch-next batch, asked for behind the execute request (fetch_ahead.cpp): its
   * reply is read with the execute's and waits here for the first fetch. */
  uint8_t* ahead_owner;       /* receive buffer holding the reply, or NULL */
  const uint8_t* ahead_reply; /* the reply's body inside it */
  int32_t ahead_length;
  uint32_t ahead_count;     /* records it asked for */
  int32_t ahead_state;      /* FMC_AHEAD_* */
  uint32_t ahead_lost_mark; /* the connection's lost-transaction count before its reply ended
                               the transaction; the cursor learns it at the first fetch */
  int32_t ahead_ended;      /* its reply ended the transaction */
  /* The server has read its result to the end (a fetch-next batch short of what was asked,
   * neither cut by the reply budget nor stopped by max rows): its statement holds nothing
   * more, so the result's close may go with the next request (exec_defer_close). */
  int32_t server_done;
  int32_t max_rows; /* SQL_ATTR_MAX_ROWS the execute sent (0: none) */
};

/* What waits of a first batch asked for behind the execute. */
constexpr int32_t FMC_AHEAD_NONE = 0;
constexpr int32_t FMC_AHEAD_REPLY = 1; /* the reply, to judge at the first fetch */
constexpr int32_t FMC_AHEAD_LOST = 2;  /* the connection failed before its reply came */

static inline fmc_cache* fmc_of(const msdrv_stmt* stmt) { return stmt->fetch.cache; }

/* ------------------------------------------------------------------ life cycle */

/* Frees any cache and makes a fresh one for count columns laid out as given; the row index
 * holds max(row array size, 1) rows. SQL_SUCCESS, or SQL_ERROR (HY001 posted for memory; a
 * layout without columns or with records above FMC_RECORD_MAX posts HY000). The pager is
 * the caller's (fetch_open_result hands in the server's; NULL: none yet, fmc_set_pager). */
SQLRETURN msdrv_fmc_init(msdrv_stmt* stmt, const fmc_column* cols, int32_t count, const fmc_pager* pager = nullptr);
/* Grows the row index by n rows (new rows: no record, bookmark 0xffffffff). 0, or -1 after
 * which the cache is gone. */
int32_t msdrv_fmc_addrec(msdrv_stmt* stmt, int32_t n);
void msdrv_fmc_free(msdrv_stmt* stmt);
/* Drops the block (and the adopted buffer); the layout and index stay. 0, -1 without cache. */
int32_t msdrv_fmc_create(msdrv_stmt* stmt);
/* Ends a local result: complete, and read from its first record. */
void msdrv_fmc_complete(msdrv_stmt* stmt);
/* Where paging and decimal rounding come from (NULL: none). */
void fmc_set_pager(msdrv_stmt* stmt, const fmc_pager* pager);
void fmc_set_rounder(msdrv_stmt* stmt, fmc_round_fn fn);

/* Records per fetch-next request: memory size / record size for a read-only, forward-only,
 * not sensitive cursor without long columns, else 1 (never below 1). 0 without a cache. */
int32_t fmc_batch_size(const msdrv_stmt* stmt);
/* The same for a result not opened yet, from its record size and whether a column is long:
 * what fmc_batch_size will say once the cache holds it (no trace line). */
int32_t fmc_batch_for(const msdrv_stmt* stmt, int64_t record_size, int32_t has_long);
/* The memory size a connection's cache_size asks for (FMC_DEFAULT_MEMORY when it is not a
 * positive number, at most FMC_MEMORY_MAX). */
int32_t fmc_memory_size(const msdrv_dbc* dbc);

/* ------------------------------------------------------------------ records */

/* Record n (1-based) when it lies wholly within the block, else NULL. */
uint8_t* fmc_record_at(const fmc_cache* c, int32_t record);
/* Records in the block. */
int32_t fmc_record_count(const fmc_cache* c);
/* The header of a record; -1 for a state outside the known ones. */
int32_t fmc_decode_head(const uint8_t* record, uint16_t* state, uint32_t* bookmark);
/* Column (1-based) of a record, every length checked against the data area: 0, or -1 for a
 * malformed attribute (nothing read beyond the record). */
int32_t fmc_decode_attr(const fmc_cache* c, uint8_t* record, int32_t column, fmc_attr* out);
/* Rewrites the COPIED field of a column in place. */
void fmc_store_copied(const fmc_cache* c, uint8_t* record, int32_t column, uint32_t copied);

/* Installs length bytes of records as the block: adopting owner's buffer (records lie inside
 * it, freed with the block) or, without owner, copying them. Only whole records count;
 * block start 1, block end the record count. 0, or -1 (owner freed all the same). */
int32_t fmc_save_cache(msdrv_stmt* stmt, const uint8_t* records, int64_t length, uint8_t* owner);
/* Keeps the receive buffer of a long-data reply (freeing the previous one). */
void fmc_take_long_data(msdrv_stmt* stmt, uint8_t* owner);

/* ------------------------------------------------------------------ row index */

/* Loads the index from record number from: deleted records are skipped and take no row;
 * locked, time-out and server-down records take their rows and post 01S01, HYT00 and 08S01
 * (SQL_ERROR); a malformed header posts HY000 (SQL_ERROR). *count: rows filled. The current
 * record becomes the first row's record. */
SQLRETURN fmc_abs_cachein(msdrv_stmt* stmt, int32_t from, int32_t* count);
/* The same from the current record, and the statement's rows processed := count. */
SQLRETURN msdrv_fmc_cachein(msdrv_stmt* stmt, int32_t* count);
/* The record a rowset row shows (row 0: the current record); 0 when none. */
int32_t fmc_row_record(const msdrv_stmt* stmt, int32_t row);
/* The bookmark (record pointer) of a rowset row; 0 when none. */
uint32_t msdrv_fmc_bookmark(const msdrv_stmt* stmt, int32_t row);
/* The position of a rowset row (1-based) in the rows a scrollable server cursor shows
 * (fetch_shown.h): 0 for a row it deleted since, -1 for a cursor that does not count so (a
 * local result) or a row outside the rowset. */
int64_t fmc_row_position(const msdrv_stmt* stmt, int32_t row);

/* ------------------------------------------------------------------ fetching */

/* The next row for SQLFetch: from the block, else a batch through the pager (a statement
 * the server ran at prepare, id -2, gets its one local row). SQL_SUCCESS, SQL_NO_DATA,
 * SQL_ERROR. */
SQLRETURN msdrv_fmc_fetch(msdrv_stmt* stmt);
/* The one-row result "0" of a statement executed at prepare. */
SQLRETURN fmc_fetch_count0(msdrv_stmt* stmt);
/* The rowset of a local result an orientation names (offset: the row number for
 * SQL_FETCH_BOOKMARK, the bookmark's added in), by the rules of a scrollable cursor over
 * all of its rows; a rowset cut at the first row posts 01S06 (SQL_SUCCESS_WITH_INFO). */
SQLRETURN fmc_fetch_scroll_local(msdrv_stmt* stmt, int32_t orientation, int32_t offset, int32_t* count);

/* ------------------------------------------------------------------ local results */

/* One value of a row being built: columns are given in order 1..n and the record is
 * written after column n. State 1 or 101 writes a state-only record at once. A non-long
 * text longer than size - 1 (after rounding a decimal) posts 22001. */
SQLRETURN msdrv_fmc_fcache_aval(msdrv_stmt* stmt, int32_t record, int32_t state, int32_t column, int32_t server_type,
                                int32_t total, int32_t is_null, const char* data, int32_t length);
SQLRETURN fmc_aval_null(msdrv_stmt* stmt, int32_t record, int32_t column);
SQLRETURN fmc_aval_int(msdrv_stmt* stmt, int32_t record, int32_t column, int64_t value);
/* NULL or empty text: NULL. */
SQLRETURN fmc_aval_str(msdrv_stmt* stmt, int32_t record, int32_t column, const char* text);

/* ------------------------------------------------------------------ reading values */

/* A value of a rowset row (0: the current record), from COPIED on. *data points into the
 * cache (valid until the block or the row changes), *length the bytes there (at most max
 * for long values), *total the whole length (SQL_NO_TOTAL for long texts of a server result on a
 * translating connection). A NULL value sets *is_null; a locked row *locked (SQL_NO_DATA).
 * max 0 with SQL_C_CHAR asks for the total only. The rest of a long value beyond the record
 * comes through the pager. A malformed record posts HY000 (SQL_ERROR). */
SQLRETURN msdrv_fmc_getdata(msdrv_stmt* stmt, int32_t row, int32_t column, int32_t ctype, int32_t max, int32_t* locked,
                            int32_t* is_null, const char** data, int32_t* length, int32_t* total);
/* The same reads for a whole row at once, for paths that read many of its columns. The
 * record a rowset row shows (row 0: the current record): 0 with *record; 1 when the row
 * holds no values (locked, deleted, not in the block: every column reads as SQL_NO_DATA);
 * -1 for a malformed record header (HY000 posted) or no row index (nothing posted). */
int32_t fmc_row_view(msdrv_stmt* stmt, int32_t row, const uint8_t** record);
/* For a rowset row (0: the current record) the server could not write: the column it could
 * not carry, with the server's error number in *number; 0 for any other row. */
int32_t fmc_unreadable_column(msdrv_stmt* stmt, int32_t row, uint32_t* number);
/* 1 when msdrv_fmc_getdata gives a column's values as they lie in the record: neither long
 * nor text a translating connection converts. fmc_text_at reads those. */
int32_t fmc_text_direct(const msdrv_stmt* stmt, int32_t column);
/* Posts HY000 for a malformed attribute fmc_text_at met; -1. */
int32_t fmc_text_malformed(msdrv_stmt* stmt);
/* The text of such a column of a record from COPIED on, as msdrv_fmc_getdata gives it: 0
 * with *data and *length; 1 for NULL, 2 for a value read to its end (SQL_NO_DATA); -1 for
 * a malformed attribute (HY000 posted). *total: the whole text's length. Inline: every bound
 * read and SQLGetData of such a column runs it; only the post is out of line. */
inline int32_t fmc_text_at(msdrv_stmt* stmt, const uint8_t* record, int32_t column, const char** data, int32_t* length,
                           int32_t* total) {
  *total = 0;
  const fmc_colinfo& ci = fmc_of(stmt)->cols[column - 1];
  const uint8_t* p = record + ci.offset;
  /* fmc_decode_attr's checks of a text: it and its NUL lie in the data area. */
  const uint32_t datalen =
      static_cast<uint32_t>(p[4]) << 24 | static_cast<uint32_t>(p[5]) << 16 | static_cast<uint32_t>(p[6]) << 8 | p[7];
  if (datalen == 0) return 1;
  if (datalen >= static_cast<uint32_t>(ci.size) || p[FMC_ATTR_HEADER + datalen] != 0) return fmc_text_malformed(stmt);
  *total = static_cast<int32_t>(datalen);
  const uint32_t copied =
      static_cast<uint32_t>(p[8]) << 24 | static_cast<uint32_t>(p[9]) << 16 | static_cast<uint32_t>(p[10]) << 8 | p[11];
  if (copied >= datalen) return 2;
  *data = reinterpret_cast<const char*>(p + FMC_ATTR_HEADER + copied);
  *length = static_cast<int32_t>(datalen - copied);
  return 0;
}
/* Makes a rowset row (1..rows) current and sets COPIED of a column (0: all) to position.
 * 0 or -1. */
int32_t msdrv_fmc_set_current_pos(msdrv_stmt* stmt, int32_t row, int32_t column, uint32_t position);
/* COPIED := position (absolute) or COPIED + position; *copied gets the new value. */
SQLRETURN msdrv_fmc_update_copied_pos(msdrv_stmt* stmt, int32_t row, int32_t column, int32_t absolute, int32_t position,
                                      uint32_t* copied);

/* ------------------------------------------------------------------ changed rows */

/* Marks a record added (bulk operation 4, SQL_ADD), updated (5) or deleted (6); a deleted
 * record stays deleted. SQL_NO_DATA for a record outside the block. */
SQLRETURN msdrv_fmc_update_cache_rec(msdrv_stmt* stmt, int32_t record, int32_t operation);
/* A piece of a value put for the statement's pending set-position or bulk operation
 * (SQL_ADD: the record after the block's last, made when absent; else the rowset row's
 * record), put being the bytes put before it. Long values go to the bulk-text node of
 * (row, column) and the record keeps what fits of them; a non-long piece replaces the text
 * (22001 when it does not fit, or is empty). A deleted record is left alone. */
SQLRETURN msdrv_fmc_fcache_upd_aval(msdrv_stmt* stmt, int32_t put, int32_t row, int32_t column, int32_t is_null,
                                    const char* data, int32_t length);
/* A heap copy (mssp_free) of a cached value for sending, NUL after it: non-long values from
 * the record, long values taken from their bulk-text node (read once). SQL_NO_DATA for a
 * row outside the rowset or a node without data; a deleted record gives NULL. */
SQLRETURN msdrv_fmc_get_cachedata(msdrv_stmt* stmt, int32_t row, int32_t column, int16_t* server_type, int32_t* is_null,
                                  uint8_t** copy, int32_t* length);
/* The bulk-text node of (row, column), made when absent; NULL without memory. */
fmc_bulk_text* fmc_bulk_text_node(msdrv_stmt* stmt, int32_t record, int32_t column, int32_t create);
/* Replaces (put == 0) or extends a node's data. 0 or -1. */
int32_t fmc_save_bulk_text(fmc_bulk_text* node, int32_t put, const void* data, int32_t length);
/* Hands out a node's data (the caller frees it with mssp_free) and empties the node. */
int32_t fmc_read_bulk_text(fmc_bulk_text* node, uint8_t** data, int32_t* length);
