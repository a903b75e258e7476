/* The statement's fetch cache: record layout, the block (adopted reply buffers or a block of
 * its own), the row index, local results, value reads with COPIED positions, and the
 * bookkeeping of changed rows. Requests to the server come only through the pager. */
#include "fetch_cache.h"
#include "fetch_shown.h"
#include "svcodes.h"

#include <stdlib.h>
#include <string.h>

#include "kvn/msfmt.h"
#include "kvn/msnlsmsg.h"
#include "kvn/mssp.h"
#include "wire.h"
#include "diag.h"
#include "records.h"
#include "svreq.h"
#include "trace.h"
#include "stmt_state.h"

namespace {

// Value of block_start while no batch has been loaded; msdrv_fmc_init pairs it with block_end -1,
// so the range test in msdrv_fmc_fetch never finds a row in the block and the first fetch goes to
// the pager, while msdrv_fmc_cachein reads it as a block starting at record 1.
constexpr int32_t kNoBlock = 0x7fffffff;

// A record state with the diagnostic index and native code that fmc_abs_cachein pushes when a row
// in that state enters the rowset index.
struct state_diag {
  uint16_t state;
  msdrv_errindex index;
  int32_t native;
};
/* Record states the server reports that become diagnostics when a row is loaded. */
constexpr state_diag kStateDiags[] = {
    {FMC_STATE_LOCKED, MSDRV_E_01S01, 1},
    {FMC_STATE_TIMEOUT, MSDRV_E_HYT00, 2},
    {FMC_STATE_SERVER_DOWN, MSDRV_E_08S01, 2},
};

// fmc_decode_head accepts a record head only when its state is one of these; any other value makes
// the record malformed.
constexpr uint16_t kKnownStates[] = {FMC_STATE_NORMAL,  FMC_STATE_LOCKED,     FMC_STATE_ADDED,   FMC_STATE_DELETED,
                                     FMC_STATE_UPDATED, FMC_STATE_UNREADABLE, FMC_STATE_TIMEOUT, FMC_STATE_SERVER_DOWN};

// Server types held as long values; fmc_is_long_type folds them into a 64-bit set, so each must
// stay below 64.
constexpr int16_t kLongTypes[] = {15, 16, 22, 32, 33, 34};
/* The character kinds, short and long. The server holds every one of them in its codeset
 * (text of each is sent converted), so each is read back converted: a round trip gives back
 * what was sent. */
constexpr int16_t kTextTypes[] = {0, 20, 28, 29, 30, 31};
// Long types whose text converts_text converts as well, next to the short and long kinds in
// kTextTypes.
constexpr int16_t kLongTextTypes[] = {15, 22, 32, 33};

template <typename T, size_t N>
bool in_list(const T (&list)[N], int32_t v) {
  for (T x : list)
    if (x == v) return true;
  return false;
}

/* A value of a server result in the server's codeset that the translating connection
 * converts. Results the driver built (catalog, type info, procedure outputs) already hold
 * the client's text. */
bool converts_text(const msdrv_stmt* stmt, int16_t type) {
  // All conditions must hold: a connection that translates, a result that is not local, and a type
  // from either text list.
  return stmt->dbc && stmt->dbc->translating && stmt->cursor.state != MSDRV_CURSOR_LOCAL &&
         (in_list(kTextTypes, type) || in_list(kLongTextTypes, type));
}

// Writes through a wire_writer bounded to two bytes, so the byte order is the one the wire_reader
// in fmc_decode_head expects.
void put_u16(uint8_t* p, uint16_t v) {
  wire_writer w;
  wire_writer_init(&w, p, 2);
  wire_put_u16(&w, v);
}

void put_u32(uint8_t* p, uint32_t v) {
  wire_writer w;
  wire_writer_init(&w, p, 4);
  wire_put_u32(&w, v);
}

// Maps write_record's codes: -2 (a record number below 1 or past the end) becomes HY000 with its
// message, anything else (-1, no memory) HY001.
SQLRETURN post_write_failure(msdrv_stmt* stmt, int32_t why) {
  if (why == -2) return post(stmt, MSDRV_E_HY000, "Rows of a local result out of order");
  return post(stmt, MSDRV_E_HY001);
}

SQLRETURN post_malformed(msdrv_stmt* stmt) {
  // Traced before posting so a malformed record is visible in a trace even when the caller drops
  // the return code.
  MSDRV_TRACE(stmt, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "MALFORMED RECORD\n");
  return post(stmt, MSDRV_E_HY000, "Invalid record in the fetch cache");
}

// An adopted block is freed through its owner, the receive buffer it points into, never through
// block itself. block_start and block_end are left to the caller.
void drop_block(fmc_cache* c) {
  if (c->owner)
    mssp_free(c->owner);
  else
    mssp_free(c->block);
  c->owner = nullptr;
  c->block = nullptr;
  c->capacity = 0;
  c->used = 0;
}

/* Room for needed bytes in a block of the cache's own. An adopted block is copied out first:
 * it points into its receive buffer and must never be resized. */
int32_t block_reserve(fmc_cache* c, int64_t needed) {
  // Checked before any allocation, so the clamp to FMC_BLOCK_MAX below never yields a capacity
  // smaller than needed.
  if (needed > FMC_BLOCK_MAX) return -1;
  // Fast path only for a block of the cache's own with room; an adopted block always falls through
  // and is copied out, even when it is large enough.
  if (c->block && !c->owner && needed <= c->capacity) return 0;
  int64_t cap;
  if (!c->block) {
    // The first block holds at least two records, or FMC_FIRST_BLOCK bytes when that is more.
    cap = 2 * static_cast<int64_t>(c->record_size);
    if (cap < FMC_FIRST_BLOCK) cap = FMC_FIRST_BLOCK;
  } else {
    // Growth by half the capacity, at least one record: capacity 1000 with records of 300 grows to
    // 1500; capacity 200 with records of 300 grows to 500.
    int64_t step = c->capacity / 2;
    if (step < c->record_size) step = c->record_size;
    cap = c->capacity + step;
  }
  if (cap < needed) cap = needed;
  if (cap > FMC_BLOCK_MAX) cap = FMC_BLOCK_MAX;
  // An adopted block becomes a block of the cache's own: the used bytes are copied into it and the
  // receive buffer is released.
  if (c->owner) {
    uint8_t* own = static_cast<uint8_t*>(mssp_get(cap));
    if (!own) return -1;
    if (c->used > 0) memcpy(own, c->block, static_cast<size_t>(c->used));
    mssp_free(c->owner);
    c->owner = nullptr;
    c->block = own;
    c->capacity = cap;
    return 0;
  }
  void* grown = mssp_reget(c->block, cap);
  if (!grown) {
    /* The failed resize took the old block with it. */
    c->block = nullptr;
    c->capacity = 0;
    c->used = 0;
    // block_end 0 means no record lies in the block, so msdrv_fmc_fetch's range test sends the
    // next fetch to the pager.
    c->block_end = 0;
    return -1;
  }
  c->block = static_cast<uint8_t*>(grown);
  c->capacity = cap;
  return 0;
}

/* Writes the record buffer as record n: an existing record or the one after the last.
 * 0, -1 without memory, -2 for a record that would leave a gap. */
int32_t write_record(fmc_cache* c, int32_t record) {
  // Only an existing record or the one just after the last may be written: with records of 100
  // bytes and 300 used, record 4 (offset 300) appends, record 5 (offset 400) is a gap and gives
  // -2.
  if (record < 1) return -2;
  const int64_t offset = static_cast<int64_t>(record - 1) * c->record_size;
  if (offset > c->used) return -2;
  if (block_reserve(c, offset + c->record_size) != 0) return -1;
  memcpy(c->block + offset, c->record_buffer, static_cast<size_t>(c->record_size));
  // used grows only on an append; overwriting an existing record keeps it.
  if (offset + c->record_size > c->used) c->used = offset + c->record_size;
  return 0;
}

void start_record(fmc_cache* c, int32_t record, uint16_t state) {
  // The whole buffer is zeroed so every column reads as an empty header until it is filled; the
  // head is the state (u16) then the record number as bookmark (u32).
  memset(c->record_buffer, 0, static_cast<size_t>(c->record_size));
  put_u16(c->record_buffer, state);
  put_u32(c->record_buffer + 2, static_cast<uint32_t>(record));
  // build_record names the record the buffer is being built for, so msdrv_fmc_fcache_aval can tell
  // a continuing record from a new one.
  c->build_record = record;
}

void free_cache(fmc_cache* c) {
  // Bulk-text nodes first, with their data, then every buffer the cache owns and the cache itself;
  // the caller must clear stmt->fetch.cache.
  for (fmc_bulk_text* n = c->bulk_texts; n;) {
    fmc_bulk_text* next = n->next;
    mssp_free(n->data);
    mssp_free(n);
    n = next;
  }
  drop_block(c);
  mssp_free(c->long_owner);
  mssp_free(c->joined);
  mssp_free(c->record_buffer);
  mssp_free(c->index);
  mssp_free(c->cols);
  mssp_free(c->plan);
  mssp_free(c->holes);
  mssp_free(c->ahead_owner);
  mssp_free(c);
}

const fmc_slot* slot_of(const fmc_cache* c, int32_t row) {
  // Rows are 1-based within the rows the last fill of the index loaded; slots beyond rows_loaded
  // hold no row.
  if (!c || !c->index || row < 1 || row > c->rows_loaded) return nullptr;
  return &c->index[row - 1];
}

/* The joined-value buffer with room for n bytes, reused between calls. */
uint8_t* joined_room(fmc_cache* c, int64_t n) {
  // Old contents are not kept when the buffer grows (freed, then a new one taken), so callers
  // always fill it afresh; the size doubles, at least to n.
  if (n <= c->joined_capacity && c->joined) return c->joined;
  int64_t cap = c->joined_capacity * 2;
  if (cap < n) cap = n;
  mssp_free(c->joined);
  c->joined = static_cast<uint8_t*>(mssp_get(cap));
  // On a failed allocation the capacity drops to 0 and null is returned, so the next call tries
  // again.
  c->joined_capacity = c->joined ? cap : 0;
  return c->joined;
}

// Caps only from above; a negative value passes through unchanged.
int32_t clamp32(int64_t v) { return v > INT32_MAX ? INT32_MAX : static_cast<int32_t>(v); }

}  // namespace

// 1 for a server type held as a long value (length-checked, possibly partial, possibly paged from
// the server), else 0.
int32_t fmc_is_long_type(int32_t server_type) {
  /* Asked for every value read: the list as a bit set. */
  static constexpr uint64_t kLongSet = [] {
    uint64_t set = 0;
    for (int16_t t : kLongTypes) set |= uint64_t{1} << t;
    return set;
  }();
  // The range test comes first because shifting a 64-bit value by 64 or more is undefined.
  return server_type >= 0 && server_type < 64 && (kLongSet >> server_type & 1) ? 1 : 0;
}

// Long types whose bytes are not text; only for them are checksums and TOTAL still checked on a
// translating connection.
int32_t fmc_is_binary_long_type(int32_t server_type) { return server_type == 16 || server_type == 34; }

/* ------------------------------------------------------------------ life cycle */

int32_t fmc_memory_size(const msdrv_dbc* dbc) {
  // The connection's cache_size in bytes; FMC_DEFAULT_MEMORY when there is no connection or the
  // value is below 1, FMC_MEMORY_MAX at most.
  const int64_t v = dbc ? dbc->stmt_defaults.cache_size : -1;
  if (v < 1) return FMC_DEFAULT_MEMORY;
  return v > FMC_MEMORY_MAX ? FMC_MEMORY_MAX : static_cast<int32_t>(v);
}

SQLRETURN msdrv_fmc_init(msdrv_stmt* stmt, const fmc_column* cols, int32_t count, const fmc_pager* pager) {
  // Any earlier cache is freed first, so a failure below leaves the statement with no cache at
  // all.
  msdrv_fmc_free(stmt);
  stmt->fetch.current_row = 0;
  stmt->fetch.result_rows = 0;
  stmt->fetch.last_result = 0;
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "Colcount=%d\n", count);
  if (count < 1 || !cols) return post(stmt, MSDRV_E_HY000, "No result columns for the fetch cache");
  // Record size is the head plus, per column, its attribute header and data area: columns of 10
  // and 20 bytes give FMC_RECORD_HEADER + 2 * FMC_ATTR_HEADER + 30. Checked after each column, so
  // the sum cannot overflow.
  int64_t size = FMC_RECORD_HEADER;
  for (int32_t i = 0; i < count; i++) {
    if (cols[i].size < 0) return post(stmt, MSDRV_E_HY000, "Invalid column size");
    size += FMC_ATTR_HEADER + static_cast<int64_t>(cols[i].size);
    if (size > FMC_RECORD_MAX) return post(stmt, MSDRV_E_HY000, "Result row too large");
  }
  fmc_cache* c = static_cast<fmc_cache*>(mssp_get(sizeof(fmc_cache)));
  if (!c) return post(stmt, MSDRV_E_HY001);
  memset(c, 0, sizeof *c);
  c->columns = count;
  c->record_size = static_cast<int32_t>(size);
  // One index slot per row of the rowset (SQL_ATTR_ROW_ARRAY_SIZE), at least one.
  c->slots = stmt->attr.row_array_size > 1 ? stmt->attr.row_array_size : 1;
  c->index_start = 1;
  c->block_start = kNoBlock;
  c->block_end = -1;
  c->next_local = -1;
  c->pos = fmc_position_start();
  c->memory_size = fmc_memory_size(stmt->dbc);
  c->cols = static_cast<fmc_colinfo*>(mssp_get(static_cast<int64_t>(count) * sizeof(fmc_colinfo)));
  c->index = static_cast<fmc_slot*>(mssp_get(static_cast<int64_t>(c->slots) * sizeof(fmc_slot)));
  c->record_buffer = static_cast<uint8_t*>(mssp_get(c->record_size));
  if (!c->cols || !c->index || !c->record_buffer) {
    free_cache(c);
    return post(stmt, MSDRV_E_HY001);
  }
  // Offsets follow the same order as the size sum above, so each attribute starts where the
  // previous data area ends and the last ends at record_size.
  uint32_t offset = FMC_RECORD_HEADER;
  for (int32_t i = 0; i < count; i++) {
    c->cols[i] = {offset, cols[i].size, cols[i].server_type, cols[i].precision, cols[i].scale};
    offset += FMC_ATTR_HEADER + static_cast<uint32_t>(cols[i].size);
    // A single long column forces a batch of one row in fmc_batch_size.
    if (fmc_is_long_type(cols[i].server_type)) c->has_long = 1;
  }
  // An empty slot: record 0, bookmark all ones, state 0; fmc_row_position treats such a bookmark
  // as no row.
  for (int32_t i = 0; i < c->slots; i++) c->index[i] = {0, 0xffffffffu, 0};
  memset(c->record_buffer, 0, static_cast<size_t>(c->record_size));
  /* A server result pages through the server; local results never ask it. */
  c->pager = pager;
  stmt->fetch.cache = c;
  return SQL_SUCCESS;
}

int32_t msdrv_fmc_addrec(msdrv_stmt* stmt, int32_t n) {
  fmc_cache* c = fmc_of(stmt);
  // Bounds the grown index so its byte size still fits an int32.
  if (!c || n < 0 || n > INT32_MAX / static_cast<int32_t>(sizeof(fmc_slot)) - c->slots) return -1;
  void* grown = mssp_reget(c->index, static_cast<int64_t>(c->slots + n) * sizeof(fmc_slot));
  if (!grown) {
    // Cleared so freeing the cache does not free the pointer the failed resize already released;
    // the whole cache is then dropped.
    c->index = nullptr; /* gone with the failed resize */
    msdrv_fmc_free(stmt);
    return -1;
  }
  c->index = static_cast<fmc_slot*>(grown);
  // New slots are marked empty just like those msdrv_fmc_init prepares.
  for (int32_t i = c->slots; i < c->slots + n; i++) c->index[i] = {0, 0xffffffffu, 0};
  c->slots += n;
  return 0;
}

void msdrv_fmc_free(msdrv_stmt* stmt) {
  if (!stmt) return;
  /* The result ends: SQLExtendedFetch's status array was given for it alone. */
  stmt->fetch.ext_status = nullptr;
  if (!stmt->fetch.cache) return;
  free_cache(fmc_of(stmt));
  stmt->fetch.cache = nullptr;
}

int32_t msdrv_fmc_create(msdrv_stmt* stmt) {
  // Empties the block ahead of a new batch: with block_end 0 and no rows loaded, no row is in
  // range until the pager saves records.
  fmc_cache* c = fmc_of(stmt);
  if (!c) return -1;
  drop_block(c);
  c->block_end = 0;
  c->build_record = 0;
  c->rows_loaded = 0;
  return 0;
}

// Marks a result built through msdrv_fmc_fcache_aval as whole: no paging, and next_local 0 puts
// the position before the first row, so the next SQLFetch computes record 1.
void msdrv_fmc_complete(msdrv_stmt* stmt) {
  fmc_cache* c = fmc_of(stmt);
  if (!c) return;
  c->complete = 1;
  c->local = 1;
  c->block_start = 1;
  c->next_local = 0;
  c->current_record = 0;
  c->build_record = 0;
}

void fmc_set_pager(msdrv_stmt* stmt, const fmc_pager* pager) {
  if (fmc_cache* c = fmc_of(stmt)) c->pager = pager;
}

void fmc_set_rounder(msdrv_stmt* stmt, fmc_round_fn fn) {
  if (fmc_cache* c = fmc_of(stmt)) c->round_decimal = fn;
}

int32_t fmc_batch_for(const msdrv_stmt* stmt, int64_t record_size, int32_t has_long) {
  // Several rows per request only for read-only, non-sensitive, forward-only cursors without bulk
  // text or long columns: 65536 bytes of memory over records of 1000 bytes gives 65 rows.
  if (stmt->attr.concurrency != SQL_CONCUR_READ_ONLY || stmt->attr.sensitivity == SQL_SENSITIVE ||
      stmt->attr.cursor_type != SQL_CURSOR_FORWARD_ONLY || stmt->fetch.bulk_text || has_long || record_size < 1)
    return 1;
  const int64_t n = fmc_memory_size(stmt->dbc) / record_size;
  return n < 1 ? 1 : n > INT32_MAX ? INT32_MAX : static_cast<int32_t>(n);
}

// The same rule as fmc_batch_for, from the cache's own memory size, record size and long-column
// flag; 0 when there is no cache.
int32_t fmc_batch_size(const msdrv_stmt* stmt) {
  const fmc_cache* c = fmc_of(stmt);
  if (!c) return 0;
  if (stmt->attr.concurrency != SQL_CONCUR_READ_ONLY || stmt->attr.sensitivity == SQL_SENSITIVE ||
      stmt->attr.cursor_type != SQL_CURSOR_FORWARD_ONLY || stmt->fetch.bulk_text || c->has_long)
    return 1;
  const int32_t n = c->memory_size / c->record_size;
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "cache_msize=%ld recsize=%ld\n", c->memory_size,
              c->record_size);
  return n < 1 ? 1 : n;
}

/* ------------------------------------------------------------------ records */

int32_t fmc_record_count(const fmc_cache* c) {
  // Counts whole records only; a trailing partial record is not counted.
  return c && c->block && c->record_size > 0 ? clamp32(c->used / c->record_size) : 0;
}

// Null for a record outside the used bytes. The pointer is into the block and stays valid only
// until the block is dropped, replaced or grown.
uint8_t* fmc_record_at(const fmc_cache* c, int32_t record) {
  if (!c || !c->block || record < 1) return nullptr;
  const int64_t offset = static_cast<int64_t>(record - 1) * c->record_size;
  if (offset + c->record_size > c->used) return nullptr;
  return c->block + offset;
}

// State and bookmark are read even for an unknown state; -1 lets the caller post a malformed
// record.
int32_t fmc_decode_head(const uint8_t* record, uint16_t* state, uint32_t* bookmark) {
  wire_reader r;
  wire_reader_init(&r, record, FMC_RECORD_HEADER);
  wire_get_u16(&r, state);
  wire_get_u32(&r, bookmark);
  return in_list(kKnownStates, *state) ? 0 : -1;
}

// The reader is bounded to this column's header and data area, so a length that points past it
// fails instead of reading the next column.
int32_t fmc_decode_attr(const fmc_cache* c, uint8_t* record, int32_t column, fmc_attr* a) {
  memset(a, 0, sizeof *a);
  if (!c || !record || column < 1 || column > c->columns) return -1;
  const fmc_colinfo& ci = c->cols[column - 1];
  wire_reader r;
  wire_reader_init(&r, record + ci.offset, FMC_ATTR_HEADER + ci.size);
  wire_get_u32(&r, &a->total);
  wire_get_u32(&r, &a->datalen);
  wire_get_u32(&r, &a->copied);
  a->is_long = fmc_is_long_type(ci.server_type);
  const uint8_t* area = nullptr;
  // A long value whose TOTAL is FMC_LONG_NULL is null; its other fields are not checked.
  if (a->is_long && a->total == FMC_LONG_NULL) {
    a->is_null = 1;
    return 0;
  }
  if (!a->is_long) {
    /* The text and its NUL must lie in the data area. */
    if (a->datalen == 0) return 0;
    // The NUL must fit too: a data area of 10 bytes holds at most 9 bytes of text.
    if (a->datalen >= static_cast<uint32_t>(ci.size)) return -1;
    if (!wire_get_bytes(&r, static_cast<int32_t>(a->datalen) + 1, &area) || area[a->datalen] != 0) return -1;
    a->held = static_cast<int32_t>(a->datalen);
  } else if (a->datalen > a->total) {
    /* More bytes held than the value has: no length to believe. */
    return -1;
  } else if (a->datalen == a->total) {
    // A long value held whole must fit its data area.
    if (a->datalen > static_cast<uint32_t>(ci.size)) return -1;
    if (!wire_get_bytes(&r, static_cast<int32_t>(a->datalen), &area)) return -1;
    a->held = static_cast<int32_t>(a->total);
  } else {
    // A partial long value: the area holds the checksum, then as much of the value as fits after
    // it.
    if (a->datalen > static_cast<uint32_t>(ci.size - FMC_CHECKSUM_SIZE) || ci.size < FMC_CHECKSUM_SIZE) return -1;
    if (!wire_get_u32(&r, &a->checksum) || !wire_get_bytes(&r, static_cast<int32_t>(a->datalen), &area)) return -1;
    a->partial = 1;
    a->held = static_cast<int32_t>(a->datalen);
  }
  // The pointer is into the record itself, valid as long as the record is.
  a->data = const_cast<uint8_t*>(area);
  return 0;
}

// COPIED is the third u32 of the attribute header; no bounds checks, so the column must be valid.
void fmc_store_copied(const fmc_cache* c, uint8_t* record, int32_t column, uint32_t copied) {
  put_u32(record + c->cols[column - 1].offset + 8, copied);
}

// Ownership of owner always passes: freed here on bad input, else held until drop_block. With an
// owner the records are adopted, not copied; without one they are copied.
int32_t fmc_save_cache(msdrv_stmt* stmt, const uint8_t* records, int64_t length, uint8_t* owner) {
  fmc_cache* c = fmc_of(stmt);
  if (!c || length < 0 || (length > 0 && !records)) {
    mssp_free(owner);
    return -1;
  }
  drop_block(c);
  // A trailing partial record is dropped: 250 bytes with records of 100 keep 200, and block_end
  // becomes 2.
  const int64_t whole = length / c->record_size * c->record_size;
  if (owner) {
    c->owner = owner;
    c->block = const_cast<uint8_t*>(records);
  } else if (whole > 0) {
    c->block = static_cast<uint8_t*>(mssp_get(whole));
    if (!c->block) return -1;
    memcpy(c->block, records, static_cast<size_t>(whole));
  }
  c->capacity = whole;
  c->used = whole;
  c->block_start = 1;
  c->block_end = clamp32(whole / c->record_size);
  c->build_record = 0;
  // The rowset index no longer matches the block and must be refilled through msdrv_fmc_cachein or
  // fmc_abs_cachein.
  c->rows_loaded = 0;
  /* A server cursor that was read to its end may be positioned again by a scroll. */
  if (!c->local) c->complete = 0;
  return 0;
}

// Takes ownership of the buffer of a long-data reply; the one held before is freed, so a pointer
// handed out from it no longer holds.
void fmc_take_long_data(msdrv_stmt* stmt, uint8_t* owner) {
  fmc_cache* c = fmc_of(stmt);
  if (!c) {
    mssp_free(owner);
    return;
  }
  mssp_free(c->long_owner);
  c->long_owner = owner;
}

/* ------------------------------------------------------------------ row index */

SQLRETURN fmc_abs_cachein(msdrv_stmt* stmt, int32_t from, int32_t* count) {
  // Fills the index from record from on, up to slots rows; deleted records are skipped, and rows
  // whose state carries a diagnostic still enter the index but make the result SQL_ERROR.
  fmc_cache* c = fmc_of(stmt);
  if (count) *count = 0;
  if (!c || !c->index) return SQL_ERROR;
  SQLRETURN rc = SQL_SUCCESS;
  // Positions before the first record start at record 1.
  if (from < 1) from = 1;
  /* SQLFetch's index of one slot, its record a plain row: what the loop below finds, without
   * its walk. */
  if (c->slots == 1) {
    uint16_t state;
    uint32_t bookmark;
    const uint8_t* p = fmc_record_at(c, from);
    if (p && fmc_decode_head(p, &state, &bookmark) == 0 && state == FMC_STATE_NORMAL) {
      c->index[0] = {from, bookmark, state};
      c->index_start = from;
      c->rows_loaded = 1;
      c->current_record = from;
      if (count) *count = 1;
      return SQL_SUCCESS;
    }
  }
  int32_t filled = 0;
  // With 3 slots over records 1 (plain), 2 (deleted), 3 and 4, the rowset holds records 1, 3 and
  // 4.
  for (int32_t rec = from; filled < c->slots; rec++) {
    const uint8_t* p = fmc_record_at(c, rec);
    // The end of the block ends the rowset, which may then be shorter than slots.
    if (!p) break;
    uint16_t state;
    uint32_t bookmark;
    if (fmc_decode_head(p, &state, &bookmark) != 0) {
      rc = post_malformed(stmt);
      break;
    }
    if (state == FMC_STATE_DELETED) continue;
    c->index[filled++] = {rec, bookmark, state};
    /* Most rows are plain: no diagnostic to look up. */
    if (state != FMC_STATE_NORMAL)
      for (const state_diag& d : kStateDiags)
        if (d.state == state) {
          if (state == FMC_STATE_SERVER_DOWN)
            MSDRV_TRACE(stmt, MSDRV_TRACE_CALLS, MSDRV_TRACE_DETAIL, "*** SERVER DOWN ***\n");
          rc = SQL_ERROR;
          push_error(MSDRV_HSTMT, stmt, SQL_ERROR, d.index, d.native, nullptr);
        }
    // Stops before rec++ would overflow.
    if (rec == INT32_MAX) break;
  }
  // Slots past the rows found are marked empty, so an earlier rowset's rows cannot be read through
  // them.
  for (int32_t i = filled; i < c->slots; i++) c->index[i] = {0, 0xffffffffu, 0};
  c->index_start = from;
  c->rows_loaded = filled;
  // The current record is the rowset's first row, or from when nothing was found.
  c->current_record = filled > 0 ? c->index[0].record : from;
  if (count) *count = filled;
  return rc;
}

SQLRETURN msdrv_fmc_cachein(msdrv_stmt* stmt, int32_t* count) {
  fmc_cache* c = fmc_of(stmt);
  if (!c) return SQL_ERROR;
  int32_t n = 0;
  // The current record is turned into a position within the block: with the block starting at
  // record 1 it stays as it is.
  const int32_t start = c->block_start == kNoBlock ? 1 : c->block_start;
  const SQLRETURN rc = fmc_abs_cachein(stmt, c->current_record - start + 1, &n);
  stmt->fetch.rows_processed = n;
  if (count) *count = n;
  return rc;
}

int32_t fmc_row_record(const msdrv_stmt* stmt, int32_t row) {
  const fmc_cache* c = fmc_of(stmt);
  if (!c) return 0;
  // Row 0 stands for the current record, which may lie outside the rowset.
  if (row == 0) return c->current_record;
  const fmc_slot* s = slot_of(c, row);
  return s ? s->record : 0;
}

int64_t fmc_row_position(const msdrv_stmt* stmt, int32_t row) {
  const fmc_cache* c = fmc_of(stmt);
  // Only rows of a server result have positions; -1 for local results and rows outside the rowset.
  if (!c || c->local || row < 1 || row > c->rows_loaded) return -1;
  const uint32_t record = c->index[row - 1].bookmark;
  if (record == 0 || record == 0xffffffffu) return -1;
  // The bookmark is looked up among the holes: 0 when shown_is_hole reports it, else what
  // shown_position gives.
  if (shown_is_hole(c->holes, c->hole_count, record)) return 0;
  return shown_position(c->holes, c->hole_count, record);
}

uint32_t msdrv_fmc_bookmark(const msdrv_stmt* stmt, int32_t row) {
  const fmc_cache* c = fmc_of(stmt);
  // Row 0 is found by searching the rowset for the current record; 0 when the current record is
  // not in it.
  if (row == 0 && c) {
    for (int32_t i = 0; i < c->rows_loaded; i++)
      if (c->index[i].record == c->current_record) return c->index[i].bookmark;
    return 0;
  }
  const fmc_slot* s = slot_of(c, row);
  return s ? s->bookmark : 0;
}

/* ------------------------------------------------------------------ fetching */

SQLRETURN fmc_fetch_count0(msdrv_stmt* stmt) {
  fmc_cache* c = fmc_of(stmt);
  if (!c) return SQL_ERROR;
  // A block of one local row was already shown.
  if (c->block_end == 1 && c->local) return SQL_NO_DATA;
  drop_block(c);
  start_record(c, 1, FMC_STATE_NORMAL);
  const fmc_colinfo& ci = c->cols[0];
  if (ci.size >= 2 && !fmc_is_long_type(ci.server_type)) {
    uint8_t* attr = c->record_buffer + ci.offset;
    put_u32(attr, 1);
    put_u32(attr + 4, 1);
    attr[FMC_ATTR_HEADER] = '0';
  }
  if (write_record(c, 1) != 0) return post(stmt, MSDRV_E_HY001);
  c->build_record = 0;
  c->block_start = 1;
  c->block_end = 1;
  c->complete = 1;
  c->local = 1;
  return SQL_SUCCESS;
}

SQLRETURN msdrv_fmc_fetch(msdrv_stmt* stmt) {
  // A procedure call without result columns has no rows to fetch.
  if (stmt->exec.action == SVACT_PROC_CALL && stmt->fetch.result_cols == 0) return SQL_NO_DATA;
  fmc_cache* c = fmc_of(stmt);
  if (!c) return post(stmt, MSDRV_E_24000);
  int32_t n = 0;
  if (c->local) {
    /* A scroll may have left the position before the first row or after the last. */
    if (c->next_local > c->block_end) return SQL_NO_DATA;
    // next_local 0 means before the first row: the rowset is cleared so the next row computes as
    // record 1.
    if (c->next_local == 0) {
      c->current_record = 0;
      c->rows_loaded = 0;
    }
  }
  /* The next row follows the last row of the rowset before, whatever its size was (the
   * current record is its first row, or the one a positioned call chose); this rowset is
   * the one row. */
  const int32_t next = (c->rows_loaded > 0 ? c->index[c->rows_loaded - 1].record : c->current_record) + 1;
  // SQLFetch shows one row at a time: slots drops to 1, while the index keeps its memory.
  if (c->slots > 1) c->slots = 1;
  if (c->block_start <= next && next <= c->block_end) {
    c->current_record = next;
    const SQLRETURN rc = msdrv_fmc_cachein(stmt, &n);
    // next_local follows the row shown, or moves past the block when nothing was found.
    if (c->local) c->next_local = n > 0 ? c->current_record : c->block_end + 1;
    /* Deleted records at the end of the block leave nothing to show. */
    if (n > 0 || rc == SQL_ERROR) return rc;
    // A result that ends here leaves the position on the block's last record.
    c->current_record = c->block_end;
  }
  /* A batch whose records are all deleted shows nothing: ask for the next one. */
  for (;;) {
    if (c->complete) {
      if (c->local) c->next_local = c->block_end + 1;
      return SQL_NO_DATA;
    }
    // Taken from the cache's sizes before msdrv_fmc_create empties the block.
    const int32_t batch = fmc_batch_size(stmt);
    c->block_start = 1;
    c->current_record = 1;
    msdrv_fmc_create(stmt);
    SQLRETURN rc;
    // This server id gets the one-row local result of fmc_fetch_count0 instead of a server
    // request.
    if (stmt->exec.server_id == MSDRV_SERVER_ID_RAN_AT_PREPARE) {
      rc = fmc_fetch_count0(stmt);
    } else if (c->pager && c->pager->fetch_next) {
      rc = c->pager->fetch_next(stmt, batch);
    } else {
      rc = post(stmt, MSDRV_E_HY000, "No server paging for this result");
    }
    c = fmc_of(stmt); /* the pager may have dropped it on a failure */
    if (!c) return SQL_ERROR;
    // SQL_NO_DATA from the pager ends the result, though records it brought with it are still
    // shown.
    if (rc == SQL_NO_DATA) c->complete = 1;
    if (fmc_record_count(c) < 1) {
      if (rc == SQL_ERROR) return rc;
      c->complete = 1;
      if (rc == SQL_NO_DATA) return SQL_NO_DATA;
      /* A batch of nothing that does not say the result ended is a broken reply, not its end. */
      if (c->pager && c->pager->refuse_reply) return c->pager->refuse_reply(stmt);
      return post(stmt, MSDRV_E_08S01, "Malformed reply of the server");
    }
    // A new batch starts at its first record.
    c->current_record = 1;
    if (msdrv_fmc_cachein(stmt, &n) == SQL_ERROR) return SQL_ERROR;
    if (n > 0) {
      if (c->local) c->next_local = c->current_record;
      return SQL_SUCCESS;
    }
  }
}

// Scrolls a local result whose rows are records 1..block_end in rowsets of slots rows; next_local
// holds the rowset start, 0 before the first row and last + 1 after the last.
SQLRETURN fmc_fetch_scroll_local(msdrv_stmt* stmt, int32_t orientation, int32_t offset, int32_t* count) {
  fmc_cache* c = fmc_of(stmt);
  if (count) *count = 0;
  stmt->fetch.rows_processed = 0;
  if (!c) return post(stmt, MSDRV_E_24000);
  /* Rows of a local result are records 1..block_end (it has no deleted ones). */
  const int64_t last = c->block_end > 0 ? c->block_end : 0;
  const int64_t size = c->slots > 0 ? c->slots : 1;
  const int64_t start = c->next_local < 0 ? 0 : c->next_local;
  // before and after: the position lies before the first row or after the last.
  const bool before = start<1, after = start> last;
  const int64_t off = offset;
  const int64_t mag = off < 0 ? -off : off;
  bool cut = false; /* the rowset was cut at the first row (01S06) */
  /* SQL_FETCH_ABSOLUTE's rowset start, 0 before the first row, last + 1 after the last. */
  auto absolute = [&](int64_t n) -> int64_t {
    if (n < 0) {
      if (mag <= last) return last + n + 1;
      if (mag > size) return 0;
      cut = true;
      return 1;
    }
    return n == 0 ? 0 : n > last ? last + 1 : n;
  };
  int64_t target = 0;
  switch (orientation) {
    case SQL_FETCH_NEXT:
      /* After the last row shown, whatever size the rowset before had. */
      target = before               ? 1
               : after              ? last + 1
               : c->rows_loaded > 0 ? static_cast<int64_t>(c->index[c->rows_loaded - 1].record) + 1
                                    : start + size;
      break;
    case SQL_FETCH_PRIOR:
      // Before the first row or on row 1, PRIOR moves before the first row.
      if (before || start == 1) {
        target = 0;
      } else if (after) {
        /* Fewer rows than a rowset: the first rowset, reached by moving before the first row. */
        target = last < size ? 1 : last - size + 1;
        cut = last < size;
      } else if (start <= size) {
        target = 1;
        cut = true;
      } else {
        target = start - size;
      }
      break;
    case SQL_FETCH_FIRST:
      target = 1;
      break;
    case SQL_FETCH_LAST:
      // With 12 rows and rowsets of 5 the last rowset starts at 8; with 4 rows it starts at 1.
      target = last <= size ? 1 : last - size + 1;
      break;
    case SQL_FETCH_ABSOLUTE:
      target = absolute(off);
      break;
    case SQL_FETCH_RELATIVE:
      // From before the first row a positive offset, or from after the last a negative one, acts
      // as an absolute position.
      if ((before && off > 0) || (after && off < 0)) {
        target = absolute(off);
      } else if (before) {
        target = 0;
      } else if (after) {
        target = last + 1;
      } else if (start + off < 1) {
        if (start > 1 && mag <= size) {
          target = 1;
          cut = true;
        } else {
          target = 0;
        }
      } else {
        target = start + off;
      }
      break;
    case SQL_FETCH_BOOKMARK:
      // The bookmark is the record number itself; out of range it moves before the first row or
      // after the last.
      target = off >= 1 && off <= last ? off : off < 1 ? 0 : last + 1;
      break;
    default:
      return post(stmt, MSDRV_E_HY106);
  }
  // Out of range clears the rowset and returns SQL_NO_DATA, the position kept before or after for
  // the next fetch.
  if (target < 1 || target > last) {
    /* Before the first row SQLFetch starts again at row 1; after the last it stays there. */
    c->next_local = target < 1 ? 0 : static_cast<int32_t>(last + 1);
    c->current_record = target < 1 ? 0 : static_cast<int32_t>(last);
    c->rows_loaded = 0;
    return SQL_NO_DATA;
  }
  int32_t n = 0;
  const SQLRETURN rc = fmc_abs_cachein(stmt, static_cast<int32_t>(target), &n);
  stmt->fetch.rows_processed = n;
  if (count) *count = n;
  if (rc == SQL_ERROR) return rc;
  // The rowset start is kept only on success, so a failed fill leaves next_local as it was.
  c->next_local = static_cast<int32_t>(target);
  if (cut) {
    push_error(MSDRV_HSTMT, stmt, SQL_SUCCESS_WITH_INFO, MSDRV_E_01S06, -1, nullptr);
    return SQL_SUCCESS_WITH_INFO;
  }
  return rc;
}

/* ------------------------------------------------------------------ local results */

SQLRETURN msdrv_fmc_fcache_aval(msdrv_stmt* stmt, int32_t record, int32_t state, int32_t column, int32_t server_type,
                                int32_t total, int32_t is_null, const char* data, int32_t length) {
  // Builds a local result column by column in the record buffer and writes the record once its
  // last column arrives; records must come in order, as write_record refuses a gap.
  fmc_cache* c = fmc_of(stmt);
  if (!c || record < 1) return SQL_ERROR;
  // A locked or timed-out row is a head only, written at once without columns.
  if (state == FMC_STATE_LOCKED || state == FMC_STATE_TIMEOUT) {
    start_record(c, record, static_cast<uint16_t>(state));
    if (const int32_t w = write_record(c, record)) return post_write_failure(stmt, w);
    c->build_record = 0;
    if (record > c->block_end) c->block_end = record;
    return SQL_SUCCESS;
  }
  if (column < 1 || column > c->columns) return post(stmt, MSDRV_E_HY000);
  // Column 1, or a value for another record, starts the record afresh, dropping a record left
  // unfinished.
  if (column == 1 || c->build_record != record) start_record(c, record, static_cast<uint16_t>(state));
  const fmc_colinfo& ci = c->cols[column - 1];
  uint8_t* attr = c->record_buffer + ci.offset;
  // No data is null; length -1 takes strlen; an empty short value becomes null.
  if (!data) is_null = 1;
  if (!is_null && length < 0) length = static_cast<int32_t>(strlen(data));
  if (!is_null && length == 0 && !fmc_is_long_type(ci.server_type)) is_null = 1;
  SQLRETURN rc = SQL_SUCCESS;
  if (is_null) {
    memset(attr, 0, FMC_ATTR_HEADER);
  } else {
    char rounded[128];
    // Short values keep a byte for their NUL: a data area of 10 holds 9 characters.
    const int32_t room = fmc_is_long_type(ci.server_type) ? ci.size : ci.size - 1;
    // A decimal too long for its column is rounded through round_decimal to its precision and
    // scale; a result that does not fit the 128-byte buffer is ignored.
    if (length > room && ci.server_type == FMC_TYPE_DECIMAL && c->round_decimal) {
      const int32_t n = c->round_decimal(data, length, ci.precision, ci.scale, rounded, sizeof rounded);
      if (n >= 0 && n < static_cast<int32_t>(sizeof rounded)) {
        data = rounded;
        length = n;
      }
    }
    // A value too long posts 22001, but the column is stored as null and the record is still
    // written.
    if (length > room) {
      rc = post(stmt, MSDRV_E_22001);
      memset(attr, 0, FMC_ATTR_HEADER);
    } else {
      // TOTAL is the given total when positive, else the length held.
      put_u32(attr, static_cast<uint32_t>(total > 0 ? total : length));
      put_u32(attr + 4, static_cast<uint32_t>(length));
      put_u32(attr + 8, 0);
      memcpy(attr + FMC_ATTR_HEADER, data, static_cast<size_t>(length));
      if (length < ci.size) attr[FMC_ATTR_HEADER + length] = 0;
    }
  }
  (void)server_type; /* the layout's type decides how the value is held */
  // The record reaches the block only with its last column; block_end grows to cover it.
  if (column == c->columns) {
    if (const int32_t w = write_record(c, record)) return post_write_failure(stmt, w);
    c->build_record = 0;
    if (record > c->block_end) c->block_end = record;
  }
  return rc;
}

SQLRETURN fmc_aval_null(msdrv_stmt* stmt, int32_t record, int32_t column) {
  return msdrv_fmc_fcache_aval(stmt, record, FMC_STATE_NORMAL, column, 0, 0, 1, nullptr, 0);
}

// Formatted as decimal text; the widest int64 needs 20 characters and a NUL, within 24.
SQLRETURN fmc_aval_int(msdrv_stmt* stmt, int32_t record, int32_t column, int64_t value) {
  char text[24];
  msfmt_buffer_lim(text, sizeof text, "%lld", static_cast<long long>(value));
  return msdrv_fmc_fcache_aval(stmt, record, FMC_STATE_NORMAL, column, 0, 0, 0, text, -1);
}

// A null text stores a null value.
SQLRETURN fmc_aval_str(msdrv_stmt* stmt, int32_t record, int32_t column, const char* text) {
  return msdrv_fmc_fcache_aval(stmt, record, FMC_STATE_NORMAL, column, 0, 0, text ? 0 : 1, text, -1);
}

/* ------------------------------------------------------------------ reading values */

namespace {

/* The cache record of a rowset row (0: the current record) and its state: 0, 1 when there is
 * none, -1 for a malformed record head (posted). */
int32_t row_record(msdrv_stmt* stmt, const fmc_cache* c, int32_t row, int32_t* record, uint16_t* state) {
  // Row 0 reads the head of the current record itself; a row of the rowset takes the state its
  // slot holds.
  if (row == 0) {
    *record = c->current_record;
    uint32_t bookmark;
    const uint8_t* p = fmc_record_at(c, *record);
    if (!p) return 1;
    if (fmc_decode_head(p, state, &bookmark) != 0) {
      post_malformed(stmt);
      return -1;
    }
    return 0;
  }
  const fmc_slot* s = slot_of(c, row);
  if (!s) return 1;
  *record = s->record;
  *state = s->state;
  return 0;
}

// The 32-bit FNV offset basis and prime of FNV-1a.
constexpr uint32_t kFnvBasis = 2166136261u;
constexpr uint32_t kFnvPrime = 16777619u;

/* Follows a partial long value handed out from its first byte on (length bytes at value
 * position at): once every byte of it went by, their FNV-1a checksum must be the one its
 * record carries. A value put together from replies of another row or column, or changed on
 * the way, is a refused reply, never the value. A value read from the middle on cannot be
 * checked and is not followed. SQL_SUCCESS, or SQL_ERROR after the refusal was posted. */
SQLRETURN follow_long_sum(msdrv_stmt* stmt, fmc_cache* c, int32_t record, int32_t column, const fmc_attr& a, int64_t at,
                          const char* data, int64_t length) {
  fmc_long_sum& s = c->long_sum;
  // A read from byte 0 starts following this value afresh.
  if (at == 0) {
    s = {record, column, a.checksum, 0, kFnvBasis};
  } else if (s.record != record || s.column != column || s.checksum != a.checksum || at > s.bytes) {
    // Following stops (record 0) and the piece passes unchecked.
    s.record = 0;
    return SQL_SUCCESS;
  }
  /* Bytes handed out again (a piece the application did not take whole) count once. */
  for (int64_t i = s.bytes - at; i < length; i++) {
    s.sum ^= static_cast<uint8_t>(data[i]);
    s.sum *= kFnvPrime;
  }
  if (at + length > s.bytes) s.bytes = at + length;
  // The sum is checked only once every byte of TOTAL has gone by.
  if (s.bytes < static_cast<int64_t>(a.total)) return SQL_SUCCESS;
  s.record = 0;
  if (s.sum == a.checksum) return SQL_SUCCESS;
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "LONG DATA CHECKSUM %08x IS NOT %08x\n", s.sum, a.checksum);
  if (c->pager && c->pager->refuse_reply) return c->pager->refuse_reply(stmt);
  return post(stmt, MSDRV_E_08S01, "Malformed reply of the server");
}

}  // namespace

// Hands out the next piece of a value from the cache, the joined buffer or a pager buffer without
// copying; each pointer holds only until the cache or that buffer changes.
SQLRETURN msdrv_fmc_getdata(msdrv_stmt* stmt, int32_t row, int32_t column, int32_t ctype, int32_t max, int32_t* locked,
                            int32_t* is_null, const char** data, int32_t* length, int32_t* total) {
  *locked = 0;
  *is_null = 0;
  *data = nullptr;
  *length = 0;
  *total = 0;
  fmc_cache* c = fmc_of(stmt);
  if (!c || !c->index || column < 1 || column > c->columns || row < 0) return SQL_ERROR;
  int32_t record = 0;
  uint16_t state = 0;
  // No record is SQL_NO_DATA; a malformed head was already posted.
  if (const int32_t found = row_record(stmt, c, row, &record, &state)) return found < 0 ? SQL_ERROR : SQL_NO_DATA;
  // A locked row gives no value; the caller learns why through locked.
  if (state == FMC_STATE_LOCKED) {
    *locked = 1;
    return SQL_NO_DATA;
  }
  if (state == FMC_STATE_DELETED || state == FMC_STATE_TIMEOUT || state == FMC_STATE_SERVER_DOWN) return SQL_NO_DATA;
  uint8_t* rec = fmc_record_at(c, record);
  fmc_attr a;
  if (!rec) return SQL_NO_DATA;
  if (fmc_decode_attr(c, rec, column, &a) != 0) return post_malformed(stmt);
  if (a.is_null) {
    *is_null = 1;
    *total = SQL_NULL_DATA;
    return SQL_SUCCESS;
  }
  const int16_t type = c->cols[column - 1].server_type;
  msdrv_dbc* dbc = stmt->dbc;
  const bool translating = dbc && dbc->translating;
  const bool convert = converts_text(stmt, type) && c->pager && c->pager->convert_text;
  const char* text = reinterpret_cast<const char*>(a.data);
  // A long value's length is its TOTAL; a short one's is the bytes it holds.
  int64_t value_total = a.is_long ? a.total : a.datalen;
  int64_t held = a.held;
  /* A long value held whole converts as a short one; the server converts what it pages. */
  if (convert && held > 0 && (!a.is_long || !a.partial)) {
    int32_t converted = 0;
    const char* t = c->pager->convert_text(dbc, text, &converted);
    /* Never the server's bytes instead, nor a character replaced. */
    if (!t) return post(stmt, MSDRV_E_22018, msnlsmsg_str_real(SVREQ_MSG_UNMAPPED, dbc->msg_client));
    text = t;
    held = converted;
    value_total = converted;
  }
  // A converted long value reports SQL_NO_TOTAL, since its TOTAL counts the server's bytes, not
  // the converted ones.
  const int32_t reported_total = a.is_long && convert ? SQL_NO_TOTAL : clamp32(value_total);
  *total = reported_total;
  // A zero-length SQL_C_CHAR buffer asks only for the total.
  if (max == 0 && ctype == SQL_C_CHAR) return SQL_SUCCESS;
  if (a.is_long && a.total == 0) return SQL_SUCCESS;
  if (value_total < 1) {
    *is_null = 1;
    return SQL_SUCCESS;
  }
  const int64_t copied = a.copied;
  // Once COPIED reaches the end, every byte was handed out.
  if (copied >= value_total) return SQL_NO_DATA;
  const int64_t want = max < 0 ? 0 : max;
  // Short values hand out the whole rest from COPIED; max does not limit it here.
  if (!a.is_long) {
    /* Only the bytes that lie behind the pointer are reported. */
    *data = text + copied;
    *length = clamp32(held - copied);
    return SQL_SUCCESS;
  }
  /* The checksum is over the server's bytes: a text the connection translates cannot be
   * held against it. */
  const bool summed = a.partial && (!translating || fmc_is_binary_long_type(type));
  // Served from the cache when the value is held whole or the request stays in the held prefix:
  // held 100, copied 40, want 50 reaches 90.
  if (!a.partial || copied + want <= held) {
    const int64_t rest = held - copied;
    if (rest <= 0) return SQL_NO_DATA;
    *data = text + copied;
    *length = clamp32(rest < want ? rest : want);
    if (summed) return follow_long_sum(stmt, c, record, column, a, copied, *data, *length);
    return SQL_SUCCESS;
  }
  /* The rest of the value lies with the server. */
  if (!c->pager || !c->pager->long_data) return post(stmt, MSDRV_E_HY000, "No server paging for this result");
  // held 100, copied 80, want 50: the 20 cached bytes are joined with 30 asked from position 101
  // (positions are 1-based), capped at what the value has left.
  const int64_t prefix_rest = copied < held ? held - copied : 0;
  fmc_long_ask ask;
  ask.row = row;
  ask.record = record;
  ask.bookmark = msdrv_fmc_bookmark(stmt, row);
  ask.column = column;
  ask.server_type = type;
  ask.checksum = a.checksum;
  ask.start = static_cast<uint32_t>((prefix_rest > 0 ? held : copied) + 1);
  const int64_t ask_len = prefix_rest > 0 ? want - prefix_rest : want;
  const int64_t left = value_total - (ask.start - 1);
  ask.length = static_cast<uint32_t>(ask_len < left ? ask_len : left);
  const uint8_t* fetched = nullptr;
  int32_t fetched_len = 0;
  const SQLRETURN rc = c->pager->long_data(stmt, &ask, &fetched, &fetched_len);
  if (rc == SQL_ERROR) return rc;
  c = fmc_of(stmt);
  if (!c) return SQL_ERROR;
  // The pager's length is never trusted past what was asked.
  if (rc == SQL_NO_DATA || !fetched) fetched_len = 0;
  if (fetched_len < 0) fetched_len = 0;
  if (static_cast<uint32_t>(fetched_len) > ask.length) fetched_len = static_cast<int32_t>(ask.length);
  /* Bytes were asked for only below TOTAL: a value that ends there is a broken reply, never a
   * shorter value. Positions in a translated text are the client's, not the server's, and
   * cannot be held against TOTAL. */
  if (fetched_len == 0 && ask.length > 0 && (!translating || fmc_is_binary_long_type(type))) {
    MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "LONG DATA ENDS AT %u OF %u\n", ask.start - 1, a.total);
    if (c->pager->refuse_reply) return c->pager->refuse_reply(stmt);
    return post(stmt, MSDRV_E_08S01, "Malformed reply of the server");
  }
  // Without a cached prefix the pager's bytes are handed out directly, pointing into its buffer.
  if (prefix_rest == 0) {
    if (fetched_len == 0) {
      *is_null = 1;
      return SQL_NO_DATA;
    }
    *data = reinterpret_cast<const char*>(fetched);
    *length = fetched_len;
  } else {
    // The cached prefix and the fetched bytes are joined, with a NUL after them.
    uint8_t* j = joined_room(c, prefix_rest + fetched_len + 1);
    if (!j) return post(stmt, MSDRV_E_HY001);
    /* rec may have moved only if the block did, which a long-data reply never touches. */
    memcpy(j, text + copied, static_cast<size_t>(prefix_rest));
    if (fetched_len > 0) memcpy(j + prefix_rest, fetched, static_cast<size_t>(fetched_len));
    j[prefix_rest + fetched_len] = 0;
    *data = reinterpret_cast<const char*>(j);
    *length = clamp32(prefix_rest + fetched_len);
  }
  // The last piece reports its own length as total: TOTAL 150, copied 120, a piece of 30 reaches
  // 150 and reports 30.
  if (copied + *length >= value_total) *total = *length;
  if (summed) return follow_long_sum(stmt, c, record, column, a, copied, *data, *length);
  return SQL_SUCCESS;
}

// 0 with the row's record in record; 1 when the row has no readable record; -1 on a bad call or a
// malformed head.
int32_t fmc_row_view(msdrv_stmt* stmt, int32_t row, const uint8_t** record) {
  *record = nullptr;
  const fmc_cache* c = fmc_of(stmt);
  if (!c || !c->index || row < 0) return -1;
  int32_t n = 0;
  uint16_t state = 0;
  if (const int32_t found = row_record(stmt, c, row, &n, &state)) return found;
  if (state == FMC_STATE_LOCKED || state == FMC_STATE_DELETED || state == FMC_STATE_TIMEOUT ||
      state == FMC_STATE_SERVER_DOWN)
    return 1;
  *record = fmc_record_at(c, n);
  return *record ? 0 : 1;
}

// For an unreadable row, the first column whose COPIED field is non-zero, that value given in
// number; 0 for any other row.
int32_t fmc_unreadable_column(msdrv_stmt* stmt, int32_t row, uint32_t* number) {
  *number = 0;
  const fmc_cache* c = fmc_of(stmt);
  if (!c || !c->index || row < 0) return 0;
  int32_t n = 0;
  uint16_t state = 0;
  if (row_record(stmt, c, row, &n, &state) != 0 || state != FMC_STATE_UNREADABLE) return 0;
  uint8_t* rec = fmc_record_at(c, n);
  for (int32_t column = 1; rec && column <= c->columns; column++) {
    fmc_attr a;
    if (fmc_decode_attr(c, rec, column, &a) == 0 && a.copied != 0) {
      *number = a.copied;
      return column;
    }
  }
  /* No column named: the row fails all the same. */
  return c->columns > 0 ? 1 : 0;
}

// 1 when a short column's text can be used as held, unconverted; 0 for long columns and for
// converted text.
int32_t fmc_text_direct(const msdrv_stmt* stmt, int32_t column) {
  const fmc_cache* c = fmc_of(stmt);
  if (!c || column < 1 || column > c->columns) return 0;
  const int16_t type = c->cols[column - 1].server_type;
  if (fmc_is_long_type(type)) return 0;
  return converts_text(stmt, type) ? 0 : 1;
}

int32_t fmc_text_malformed(msdrv_stmt* stmt) {
  post_malformed(stmt);
  return -1;
}

// Makes a rowset row current and sets COPIED to position for one column, or for every column when
// column is 0; -1 when the row is outside the rowset.
int32_t msdrv_fmc_set_current_pos(msdrv_stmt* stmt, int32_t row, int32_t column, uint32_t position) {
  fmc_cache* c = fmc_of(stmt);
  const fmc_slot* s = slot_of(c, row);
  if (!s) {
    MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "not to cache recno = %ld\n", row);
    return -1;
  }
  if (column < 0 || column > c->columns) return -1;
  uint8_t* rec = fmc_record_at(c, s->record);
  if (!rec) return -1;
  c->current_record = s->record;
  for (int32_t j = column ? column : 1; j <= (column ? column : c->columns); j++) fmc_store_copied(c, rec, j, position);
  return 0;
}

// Moves COPIED to position, or by it when absolute is 0, held within 0..UINT32_MAX: COPIED 40
// moved by -50 gives 0.
SQLRETURN msdrv_fmc_update_copied_pos(msdrv_stmt* stmt, int32_t row, int32_t column, int32_t absolute, int32_t position,
                                      uint32_t* copied) {
  fmc_cache* c = fmc_of(stmt);
  if (!c || !c->index) return SQL_ERROR;
  // A row past the rowset of a result read to its end has no data.
  if (row > c->rows_loaded && c->complete) return SQL_NO_DATA;
  const int32_t record = fmc_row_record(stmt, row);
  uint8_t* rec = fmc_record_at(c, record);
  if (!rec || column < 1 || column > c->columns) return SQL_ERROR;
  fmc_attr a;
  if (fmc_decode_attr(c, rec, column, &a) != 0) return post_malformed(stmt);
  int64_t v = absolute ? position : static_cast<int64_t>(a.copied) + position;
  if (v < 0) v = 0;
  if (v > UINT32_MAX) v = UINT32_MAX;
  fmc_store_copied(c, rec, column, static_cast<uint32_t>(v));
  if (copied) *copied = static_cast<uint32_t>(v);
  return SQL_SUCCESS;
}

/* ------------------------------------------------------------------ changed rows */

SQLRETURN msdrv_fmc_update_cache_rec(msdrv_stmt* stmt, int32_t record, int32_t operation) {
  // Marks a record added, updated or deleted in its head and in the rowset slots naming it; a
  // deleted record stays deleted, and other operations are traced and ignored.
  fmc_cache* c = fmc_of(stmt);
  uint8_t* rec = fmc_record_at(c, record);
  if (!rec) return SQL_NO_DATA;
  uint16_t state;
  uint32_t bookmark;
  if (fmc_decode_head(rec, &state, &bookmark) != 0) return post_malformed(stmt);
  if (state == FMC_STATE_DELETED) return SQL_SUCCESS;
  uint16_t next;
  switch (operation) {
    case SQL_ADD:
      next = FMC_STATE_ADDED;
      break;
    case SQL_UPDATE_BY_BOOKMARK:
      next = FMC_STATE_UPDATED;
      break;
    case SQL_DELETE_BY_BOOKMARK:
      next = FMC_STATE_DELETED;
      break;
    default:
      MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "*** op = %d *** ??\n", operation);
      return SQL_SUCCESS;
  }
  put_u16(rec, next);
  for (int32_t i = 0; i < c->rows_loaded; i++)
    if (c->index[i].record == record) c->index[i].state = next;
  return SQL_SUCCESS;
}

// Finds the bulk-text node named for record and column, or when create is set adds one at the head
// of the list; null without a cache or memory.
fmc_bulk_text* fmc_bulk_text_node(msdrv_stmt* stmt, int32_t record, int32_t column, int32_t create) {
  fmc_cache* c = fmc_of(stmt);
  if (!c) return nullptr;
  char name[FMC_BT_NAME_SIZE];
  msfmt_buffer_lim(name, sizeof name, "ID%d#%d", record, column);
  for (fmc_bulk_text* n = c->bulk_texts; n; n = n->next)
    if (strcmp(n->name, name) == 0) return n;
  if (!create) return nullptr;
  fmc_bulk_text* n = static_cast<fmc_bulk_text*>(mssp_get(sizeof(fmc_bulk_text)));
  if (!n) return nullptr;
  memset(n, 0, sizeof *n);
  memcpy(n->name, name, sizeof name);
  n->next = c->bulk_texts;
  c->bulk_texts = n;
  return n;
}

// put above 0 appends to what the node holds, else replaces it: 10 bytes held, put 1, length 5
// leaves 15. The data always ends with a NUL; on failure the node holds nothing.
int32_t fmc_save_bulk_text(fmc_bulk_text* node, int32_t put, const void* data, int32_t length) {
  if (!node || length < 0 || (length > 0 && !data)) return -1;
  const int64_t keep = put > 0 && node->data ? node->length : 0;
  if (keep + length > INT32_MAX - 1) return -1;
  uint8_t* grown = static_cast<uint8_t*>(mssp_reget(keep ? node->data : nullptr, keep + length + 1));
  if (!keep) mssp_free(node->data);
  node->data = grown;
  if (!grown) {
    node->length = 0;
    return -1;
  }
  if (length > 0) memcpy(grown + keep, data, static_cast<size_t>(length));
  node->length = static_cast<int32_t>(keep + length);
  grown[node->length] = 0;
  return 0;
}

// Hands the node's buffer over to the caller, who then owns it; the node is left empty, so a
// second read fails.
int32_t fmc_read_bulk_text(fmc_bulk_text* node, uint8_t** data, int32_t* length) {
  *data = nullptr;
  *length = 0;
  if (!node || !node->data) return -1;
  *data = node->data;
  *length = node->length;
  node->data = nullptr;
  node->length = 0;
  return 0;
}

namespace {

/* The record a set-position or bulk operation changes: the row's record, or for SQL_ADD the
 * record after the block's last, made as a zeroed record when it does not exist yet. */
int32_t changed_record(msdrv_stmt* stmt, fmc_cache* c, int32_t row, int32_t create) {
  // SQL_ADD works on the record after block_end, written as a zeroed record when create is set and
  // it is missing; other operations take the row's record, 0 when the row is outside the rowset.
  if (stmt->pos.pending == SQL_ADD) {
    const int32_t record = (c->block_end > 0 ? c->block_end : 0) + 1;
    if (!fmc_record_at(c, record) && create) {
      memset(c->record_buffer, 0, static_cast<size_t>(c->record_size));
      if (write_record(c, record) != 0) return -1;
    }
    return record;
  }
  const fmc_slot* s = slot_of(c, row);
  return s ? s->record : 0;
}

}  // namespace

SQLRETURN msdrv_fmc_fcache_upd_aval(msdrv_stmt* stmt, int32_t put, int32_t row, int32_t column, int32_t is_null,
                                    const char* data, int32_t length) {
  // Copies the record into the record buffer, changes one column there and writes it back, marking
  // the record added or updated.
  fmc_cache* c = fmc_of(stmt);
  if (!c || column < 1 || column > c->columns || put < 0) return SQL_ERROR;
  const int32_t record = changed_record(stmt, c, row, 1);
  if (record < 0) return post(stmt, MSDRV_E_HY001);
  uint8_t* rec = fmc_record_at(c, record);
  if (!rec) return SQL_ERROR;
  uint16_t state;
  uint32_t bookmark;
  if (fmc_decode_head(rec, &state, &bookmark) != 0) return post_malformed(stmt);
  if (state == FMC_STATE_DELETED) return SQL_SUCCESS;
  if (!data) is_null = 1;
  if (is_null) length = 0;
  if (length < 0) length = static_cast<int32_t>(strlen(data));
  const fmc_colinfo& ci = c->cols[column - 1];
  const int32_t op = stmt->pos.pending;
  memcpy(c->record_buffer, rec, static_cast<size_t>(c->record_size));
  const uint16_t next = op == SQL_ADD ? FMC_STATE_ADDED : FMC_STATE_UPDATED;
  put_u16(c->record_buffer, next);
  // Only an added record gets its record number as bookmark; an updated one keeps its own.
  if (next != FMC_STATE_UPDATED) put_u32(c->record_buffer + 2, static_cast<uint32_t>(record));
  uint8_t* attr = c->record_buffer + ci.offset;
  uint8_t* area = attr + FMC_ATTR_HEADER;
  // put is the byte count of the pieces before this one, so whole is the value's length so far.
  const int64_t whole = static_cast<int64_t>(put) + length;
  if (whole > UINT32_MAX) return post(stmt, MSDRV_E_22001);
  if (fmc_is_long_type(ci.server_type)) {
    /* The value lives in its bulk-text node; the record holds what fits of it, so that it
     * still reads as a well-formed value. */
    const uint8_t* value = nullptr;
    int32_t value_len = 0;
    // Values for update and add are kept whole in the bulk-text node; any other operation stores
    // only the header.
    if (op == SQL_UPDATE || op == SQL_ADD || op == SQL_UPDATE_BY_BOOKMARK) {
      fmc_bulk_text* node = fmc_bulk_text_node(stmt, row, column, 1);
      if (!node || fmc_save_bulk_text(node, put, data, length) != 0) return post(stmt, MSDRV_E_HY001);
      value = node->data;
      value_len = node->length;
    }
    memset(area, 0, static_cast<size_t>(ci.size));
    put_u32(attr, static_cast<uint32_t>(whole));
    put_u32(attr + 8, 0);
    // A value that fits is copied whole when the node holds it all, and TOTAL becomes that length.
    if (whole <= ci.size) {
      const int32_t n = value && value_len >= whole ? static_cast<int32_t>(whole) : 0;
      if (n > 0) memcpy(area, value, static_cast<size_t>(n));
      put_u32(attr, static_cast<uint32_t>(n));
      put_u32(attr + 4, static_cast<uint32_t>(n));
    } else {
      // Too long to fit: laid out as a partial value, the checksum area left zero and as much of
      // the value as fits after it: an area of 100 with FMC_CHECKSUM_SIZE 4 keeps 96 bytes.
      const int32_t room = ci.size >= FMC_CHECKSUM_SIZE ? ci.size - FMC_CHECKSUM_SIZE : 0;
      const int32_t n = value ? (value_len < room ? value_len : room) : 0;
      if (n > 0) memcpy(area + FMC_CHECKSUM_SIZE, value, static_cast<size_t>(n));
      put_u32(attr + 4, static_cast<uint32_t>(n));
    }
  } else if (is_null) {
    // A null short value: the header and the first data byte are zeroed.
    memset(attr, 0, FMC_ATTR_HEADER + static_cast<size_t>(ci.size > 0 ? 1 : 0));
  } else {
    char rounded[128];
    if (length >= ci.size && ci.server_type == FMC_TYPE_DECIMAL && c->round_decimal) {
      const int32_t n = c->round_decimal(data, length, ci.precision, ci.scale, rounded, sizeof rounded);
      if (n >= 0 && n < static_cast<int32_t>(sizeof rounded)) {
        data = rounded;
        length = n;
      }
    }
    // The text and its NUL must fit, and an empty piece is refused.
    if (length >= ci.size || length == 0) return post(stmt, MSDRV_E_22001);
    /* Each piece replaces the text of the one before; TOTAL counts them all. */
    put_u32(attr, static_cast<uint32_t>(put + length));
    put_u32(attr + 4, static_cast<uint32_t>(length));
    put_u32(attr + 8, 0);
    memcpy(area, data, static_cast<size_t>(length));
    area[length] = 0;
  }
  if (const int32_t w = write_record(c, record)) return post_write_failure(stmt, w);
  // Rowset slots naming the record take its new state.
  for (int32_t i = 0; i < c->rows_loaded; i++)
    if (c->index[i].record == record) c->index[i].state = next;
  return SQL_SUCCESS;
}

// Gives a copy of a changed value that the caller owns; for a long column the bulk-text node's
// buffer is handed over, so a second call for it finds nothing.
SQLRETURN msdrv_fmc_get_cachedata(msdrv_stmt* stmt, int32_t row, int32_t column, int16_t* server_type, int32_t* is_null,
                                  uint8_t** copy, int32_t* length) {
  *server_type = 0;
  *is_null = 1;
  *copy = nullptr;
  *length = 0;
  fmc_cache* c = fmc_of(stmt);
  // Rows are checked against the slots, not against the rows loaded.
  if (!c || row < 1 || row > c->slots) return SQL_NO_DATA;
  if (column < 1 || column > c->columns) return SQL_ERROR;
  const int32_t record = changed_record(stmt, c, row, 0);
  uint8_t* rec = fmc_record_at(c, record);
  if (!rec) return SQL_NO_DATA;
  uint16_t state;
  uint32_t bookmark;
  if (fmc_decode_head(rec, &state, &bookmark) != 0) return post_malformed(stmt);
  *server_type = c->cols[column - 1].server_type;
  // A deleted record reports its column type with a null value.
  if (state == FMC_STATE_DELETED) return SQL_SUCCESS;
  if (fmc_is_long_type(*server_type)) {
    fmc_bulk_text* node = fmc_bulk_text_node(stmt, row, column, 0);
    if (!node) return SQL_ERROR;
    if (fmc_read_bulk_text(node, copy, length) != 0) return SQL_NO_DATA;
    *is_null = *length < 1;
    return SQL_SUCCESS;
  }
  fmc_attr a;
  if (fmc_decode_attr(c, rec, column, &a) != 0) return post_malformed(stmt);
  // An empty value reports null, with no copy made.
  if (a.held < 1) return SQL_SUCCESS;
  *copy = static_cast<uint8_t*>(mssp_get(a.held + 1));
  if (!*copy) return post(stmt, MSDRV_E_HY001);
  memcpy(*copy, a.data, static_cast<size_t>(a.held));
  (*copy)[a.held] = 0;
  *length = a.held;
  *is_null = 0;
  return SQL_SUCCESS;
}
