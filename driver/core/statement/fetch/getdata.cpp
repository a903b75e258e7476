/* SQLGetData: one column of the current row into the application's buffer, in pieces when
 * the buffer is too small. Each column keeps a read state for the current row: the value in
 * the form the application asked for, and how much of it was handed out. Long values and
 * converted forms are copies the state owns, so reading another column in between (which
 * may replace the cache's long-data buffer) never leaves a state pointing at freed memory. */
#include <string.h>

#include "colplan.h"
#include "convert_out.h"
#include "desc.h"
#include "diag.h"
#include "fetch.h"
#include "fetch_sizes.h"
#include "kvn/mssp.h"
#include "records.h"
#include "sequence.h"
#include "slots.h"
#include "svtype.h"
#include "trace.h"

namespace {

enum gd_kind : int32_t {
  GD_NOT_STARTED = -1,
  GD_DONE = 0,
  GD_NULL = 1,
  GD_PIECES = 2,    /* handed out piece by piece */
  GD_CONVERT = 3,   /* converted as a whole (text of a number or date) */
  GD_CONVERT_C = 4, /* converted as a whole into a C type */
};

enum gd_encoding : int32_t {
  GD_RAW = 0,
  GD_UTF16 = 1,
  GD_HEX_WIDE = 2,
  GD_HEX = 3,
};

/* Pieces end on whole characters, as a bound column's cut value does. */
enum gd_unit : int32_t {
  GD_ANY_BYTE = 0,
  GD_UTF8_CHAR = 1,
  GD_UTF16_CHAR = 2, /* a surrogate pair stays together */
};

struct gd_state {
  uint8_t* buffer; /* owned copy, or NULL when next points into the cache */
  const uint8_t* next;
  int32_t remaining;
  int32_t ctype;
  int32_t kind;
  int32_t unit; /* where a piece may end: a gd_unit */
};

/* A column's plan as last looked up: good while the result's plan is the same block and
 * the entry still answers the C type asked for. */
struct gd_plan {
  const colplan_column* column;
  const void* home; /* the cache's plan it lies in */
  int32_t direct;   /* a gd_direct */
};

/* What getdata_direct may read of a column as planned, decided when the plan is looked up. */
enum gd_direct : int32_t {
  GD_DIRECT_NONE = 0,
  GD_DIRECT_TEXT = 1,   /* character data as SQL_C_CHAR, when no length limit applies */
  GD_DIRECT_NUMBER = 2, /* along the entry's route */
};

/* The current row's record as the first read of the row found it: good while the cache, its
 * block and the position are the ones it was found in. */
struct gd_row {
  const fmc_cache* cache;
  const uint8_t* block;
  int64_t used;
  int32_t number;
  const uint8_t* at; /* NULL: not found for this row */
};

struct gd_states {
  int32_t count;
  gd_row row;
  gd_plan* plans;  /* count entries after col[] */
  gd_state col[1]; /* count entries */
};

constexpr int32_t kWholeValue = 0x7fffffff;

constexpr int16_t kCharacterKinds[] = {0, 15, 20, 22, 28, 29, 30, 31, 32, 33};

bool is_character_kind(int32_t code) {
  static constexpr uint64_t kSet = [] {
    uint64_t set = 0;
    for (int16_t k : kCharacterKinds) set |= uint64_t{1} << k;
    return set;
  }();
  return code >= 0 && code < 64 && (kSet >> code & 1);
}

/* The read states of the result, made on the first read; NULL without memory. */
gd_states* states_of(msdrv_stmt* stmt) {
  gd_states* s = static_cast<gd_states*>(stmt->fetch.getdata_states);
  if (s) return s;
  const int32_t n = stmt->fetch.result_cols > 0 ? stmt->fetch.result_cols : 1;
  s = static_cast<gd_states*>(mssp_get(sizeof(gd_states) + static_cast<int64_t>(n) * sizeof(gd_state) +
                                       static_cast<int64_t>(n) * sizeof(gd_plan)));
  if (!s) return nullptr;
  s->count = n;
  s->row = {nullptr, nullptr, 0, 0, nullptr};
  s->plans = reinterpret_cast<gd_plan*>(&s->col[n]);
  for (int32_t i = 0; i < n; i++) {
    s->col[i] = {nullptr, nullptr, 0, 0, GD_NOT_STARTED, 0};
    s->plans[i] = {nullptr, nullptr, GD_DIRECT_NONE};
  }
  stmt->fetch.getdata_states = s;
  return s;
}

gd_state* state_at(gd_states* s, int32_t column) {
  return s && column >= 1 && column <= s->count ? &s->col[column - 1] : nullptr;
}

int32_t direct_of(const colplan_column* e) {
  if (!e || !e->allowed || !e->direct) return GD_DIRECT_NONE;
  if (e->ctype == SQL_C_CHAR && is_character_kind(e->code)) return GD_DIRECT_TEXT;
  return e->route != CVT_ROUTE_GENERAL ? GD_DIRECT_NUMBER : GD_DIRECT_NONE;
}

/* SQLGetData's plan of a column, as colplan_for_getdata gives it, and *direct what
 * getdata_direct may read of it. The entry found is kept: the result's description stays as
 * it is while its read states live (a new result or a closed cursor frees them), so only
 * another C type or a moved plan asks again. */
const colplan_column* plan_of(msdrv_stmt* stmt, gd_states* s, int32_t column, int32_t ctype, int32_t* direct) {
  const fmc_cache* c = fmc_of(stmt);
  gd_plan* kept = s && c && column >= 1 && column <= s->count ? &s->plans[column - 1] : nullptr;
  if (kept && kept->column && kept->home == c->plan && kept->column->known && kept->column->asked == ctype) {
    *direct = kept->direct;
    return kept->column;
  }
  const colplan_column* e = colplan_for_getdata(stmt, column, ctype);
  /* Without a read state a column is not read directly. */
  *direct = kept ? direct_of(e) : GD_DIRECT_NONE;
  if (kept) *kept = {e, e ? fmc_of(stmt)->plan : nullptr, *direct};
  return e;
}

/* The lookup behind row_view, kept out of its line. */
[[gnu::noinline]] int32_t row_find(msdrv_stmt* stmt, gd_states* s, const uint8_t** record) {
  const int32_t view = fmc_row_view(stmt, 0, record);
  if (!s) return view;
  /* A record found means a cache to find it in. */
  if (const fmc_cache* c = fmc_of(stmt); view == 0)
    s->row = {c, c->block, c->used, c->current_record, *record};
  else
    s->row.at = nullptr;
  return view;
}

/* The current row's record, as fmc_row_view gives it for row 0, found once per row. Its state
 * is read again each time: a positioned or bulk change marks a record in place. A malformed
 * or missing record is looked up every time, so each read posts what it finds. */
inline int32_t row_view(msdrv_stmt* stmt, gd_states* s, const uint8_t** record) {
  const fmc_cache* c = fmc_of(stmt);
  if (s && s->row.at && s->row.cache == c && c->block == s->row.block && c->used == s->row.used &&
      c->current_record == s->row.number) {
    const uint16_t state = static_cast<uint16_t>(s->row.at[0] << 8 | s->row.at[1]);
    if (state == FMC_STATE_NORMAL || state == FMC_STATE_ADDED || state == FMC_STATE_UPDATED) {
      *record = s->row.at;
      return 0;
    }
  }
  return row_find(stmt, s, record);
}

/* Kind and encoding of a server type read as a C type; false when SQLGetData has no form.
 * Character and binary data go as binary in pieces; numbers and dates whole, as a bound
 * column gets them. */
bool conv_mode(int32_t code, int32_t ctype, int32_t* kind, int32_t* encoding) {
  *kind = GD_PIECES;
  *encoding = GD_RAW;
  const bool binary = fmc_is_binary_long_type(code);
  if (ctype == SQL_C_CHAR || ctype == SQL_C_WCHAR) {
    if (is_character_kind(code)) {
      if (ctype == SQL_C_WCHAR) *encoding = GD_UTF16;
    } else if (binary) {
      *encoding = ctype == SQL_C_CHAR ? GD_HEX : GD_HEX_WIDE;
    } else {
      *kind = GD_CONVERT;
    }
    return true;
  }
  if (ctype == SQL_C_BINARY && (binary || is_character_kind(code))) return true;
  *kind = GD_CONVERT_C;
  return true;
}

/* The whole value of a long column: piece after piece from the cache (the server sends
 * what the record does not hold), gathered in a buffer of its own; with a limit above 0 no
 * more than that many bytes are asked for. */
SQLRETURN gather_long(msdrv_stmt* stmt, int32_t column, int32_t ctype, int32_t limit, uint8_t** out,
                      int32_t* out_length, int32_t* is_null) {
  *out = nullptr;
  *out_length = 0;
  *is_null = 0;
  uint8_t* buf = nullptr;
  int64_t have = 0, cap = 0;
  SQLRETURN result = SQL_SUCCESS;
  msdrv_fmc_update_copied_pos(stmt, 0, column, 1, 0, nullptr);
  for (;;) {
    int32_t locked = 0, null = 0, length = 0, total = 0;
    const char* data = nullptr;
    const int32_t want = limit > 0 ? limit - static_cast<int32_t>(have) : kWholeValue;
    const SQLRETURN rc = msdrv_fmc_getdata(stmt, 0, column, ctype, want, &locked, &null, &data, &length, &total);
    if (rc == SQL_ERROR) {
      result = SQL_ERROR;
      break;
    }
    if (rc == SQL_NO_DATA || !data || length <= 0) {
      if (have == 0 && null) *is_null = 1;
      break;
    }
    if (have + length > INT32_MAX - 2) {
      push_error(MSDRV_HSTMT, stmt, SQL_ERROR, MSDRV_E_HY001, -1, "Long value too large");
      result = SQL_ERROR;
      break;
    }
    if (have + length + 2 > cap) {
      int64_t want = cap ? cap * 2 : 4096;
      while (want < have + length + 2) want *= 2;
      if (want > INT32_MAX) want = INT32_MAX;
      uint8_t* grown = static_cast<uint8_t*>(mssp_reget(buf, want));
      if (!grown) {
        push_error(MSDRV_HSTMT, stmt, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
        result = SQL_ERROR;
        break;
      }
      buf = grown;
      cap = want;
    }
    memcpy(buf + have, data, static_cast<size_t>(length));
    have += length;
    uint32_t copied = 0;
    if (msdrv_fmc_update_copied_pos(stmt, 0, column, 0, length, &copied) != SQL_SUCCESS) break;
    if (total > 0 && copied >= static_cast<uint32_t>(total)) break;
    if (limit > 0 && have >= limit) break;
  }
  msdrv_fmc_update_copied_pos(stmt, 0, column, 1, 0, nullptr);
  if (result == SQL_ERROR) {
    mssp_free(buf);
    return result;
  }
  if (!buf && !*is_null) {
    /* An empty long value. */
    buf = static_cast<uint8_t*>(mssp_get(2));
    if (!buf) {
      push_error(MSDRV_HSTMT, stmt, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
      return SQL_ERROR;
    }
  }
  if (buf) buf[have] = 0;
  *out = buf;
  *out_length = static_cast<int32_t>(have);
  return SQL_SUCCESS;
}

/* Builds the state from the value's bytes (source owned by the caller unless take). 0 for
 * no memory or text that is not UTF-8. */
int32_t state_init(gd_state* st, const uint8_t* source, int32_t length, int32_t ctype, int32_t kind, int32_t encoding,
                   uint8_t* owned) {
  st->ctype = ctype;
  st->kind = kind;
  st->buffer = nullptr;
  if (encoding == GD_RAW) {
    st->buffer = owned;
    st->next = source;
    st->remaining = length;
    return 1;
  }
  int64_t size = 0;
  if (encoding == GD_UTF16) {
    const int32_t units =
        length > 0 ? mshdl_utf8_to_wchar(reinterpret_cast<const char*>(source), length, nullptr, 0) : 0;
    if (units < 0) {
      mssp_free(owned);
      return 0;
    }
    size = static_cast<int64_t>(units) * 2;
  } else {
    size = static_cast<int64_t>(length) * (encoding == GD_HEX_WIDE ? 4 : 2);
  }
  if (size > INT32_MAX - 4) {
    mssp_free(owned);
    return 0;
  }
  uint8_t* buf = static_cast<uint8_t*>(mssp_get(size + 4));
  if (!buf) {
    mssp_free(owned);
    return 0;
  }
  if (encoding == GD_UTF16) {
    if (size > 0)
      mshdl_utf8_to_wchar(reinterpret_cast<const char*>(source), length, reinterpret_cast<char16_t*>(buf),
                          static_cast<int32_t>(size / 2));
    buf[size] = buf[size + 1] = 0;
  } else if (encoding == GD_HEX_WIDE) {
    bytes_to_hex_wide(reinterpret_cast<char16_t*>(buf), source, length);
  } else {
    bytes_to_hex(reinterpret_cast<char*>(buf), source, length);
  }
  mssp_free(owned);
  st->buffer = buf;
  st->next = buf;
  st->remaining = static_cast<int32_t>(size);
  return 1;
}

void advance(gd_state* st, int32_t n) {
  st->next += n;
  st->remaining -= n;
  if (st->remaining < 1) st->kind = GD_DONE;
}

/* The first call for a column of the current row: take the value (cut to the statement's
 * maximum length) and build the state. */
SQLRETURN first_piece(msdrv_stmt* stmt, gd_states* s, const colplan_column* planned, gd_state* st, int32_t column,
                      int32_t code, int32_t sqltype, int32_t ctype) {
  /* A row the server could not write has no value to give. */
  if (fetch_unreadable_row(stmt, 0) != SQL_SUCCESS) return SQL_ERROR;
  const int32_t cache_ctype = ctype == SQL_C_WCHAR ? SQL_C_CHAR : ctype;
  const int32_t limit = fetch_max_length(stmt, sqltype, ctype);
  int32_t kind = 0, encoding = 0;
  const bool has_form = conv_mode(code, ctype, &kind, &encoding);
  const uint8_t* source = nullptr;
  uint8_t* owned = nullptr;
  int32_t length = 0, is_null = 0;
  if (fmc_is_long_type(code)) {
    /* A byte past the limit tells whether a character is cut. */
    if (gather_long(stmt, column, cache_ctype, limit > 0 && limit < kWholeValue ? limit + 1 : 0, &owned, &length,
                    &is_null) == SQL_ERROR)
      return SQL_ERROR;
    source = owned;
    fetch_cut_value(limit, sqltype, reinterpret_cast<const char*>(source), &length, nullptr);
  } else {
    int32_t locked = 0, total = 0;
    const char* data = nullptr;
    if (planned && planned->direct && !(stmt->dbc && stmt->dbc->translating)) {
      /* Text as it lies in the record: read there, as msdrv_fmc_getdata would give it (a row
       * without values, NULL or a value read to its end read as NULL). */
      const uint8_t* record = nullptr;
      const int32_t view = row_view(stmt, s, &record);
      if (view < 0) return SQL_ERROR;
      const int32_t got = view > 0 ? 1 : fmc_text_at(stmt, record, column, &data, &length, &total);
      if (got < 0) return SQL_ERROR;
      if (got > 0) is_null = 1;
    } else {
      const SQLRETURN rc =
          msdrv_fmc_getdata(stmt, 0, column, cache_ctype, kWholeValue, &locked, &is_null, &data, &length, &total);
      if (rc == SQL_ERROR) return SQL_ERROR;
      if (rc == SQL_NO_DATA) is_null = 1;
    }
    source = reinterpret_cast<const uint8_t*>(data);
    if (!source) length = 0;
    if (!is_null) fetch_cut_value(limit, sqltype, data, &length, nullptr);
    /* A value the cache converted lives in a ring the next conversions reuse. */
    const fmc_cache* c = fmc_of(stmt);
    const bool in_block = source && c->block && source >= c->block && source < c->block + c->used;
    if (source && !in_block && encoding == GD_RAW) {
      owned = static_cast<uint8_t*>(mssp_get(static_cast<int64_t>(length) + 1));
      if (!owned) return SQL_ERROR;
      memcpy(owned, source, static_cast<size_t>(length));
      owned[length] = 0;
      source = owned;
    }
  }
  if (is_null) {
    mssp_free(owned);
    st->ctype = ctype;
    st->kind = GD_NULL;
    st->remaining = 0;
    return SQL_SUCCESS;
  }
  if (!has_form) {
    mssp_free(owned);
    push_error(MSDRV_HSTMT, stmt, SQL_ERROR, MSDRV_E_HY000, -1, "No conversion of this column to binary data");
    return SQL_ERROR;
  }
  if (!state_init(st, source, length, ctype, kind, encoding, owned)) {
    push_error(MSDRV_HSTMT, stmt, SQL_ERROR, MSDRV_E_HY000, -1, "The value cannot be read in this form");
    return SQL_ERROR;
  }
  st->unit = GD_ANY_BYTE;
  if (encoding == GD_UTF16)
    st->unit = GD_UTF16_CHAR;
  else if (ctype == SQL_C_CHAR && is_character_kind(code))
    st->unit = GD_UTF8_CHAR;
  return SQL_SUCCESS;
}

/* The next part of a value held in the application's form; a buffer holding no character
 * gets the whole length and 01004. */
SQLRETURN next_piece(msdrv_stmt* stmt, gd_state* st, int32_t ctype, void* target, int32_t buflen, SQLLEN* length) {
  const int32_t before = st->remaining;
  if (buflen == 0) {
    *length = before;
    push_error(MSDRV_HSTMT, stmt, SQL_SUCCESS_WITH_INFO, MSDRV_E_01004, -1, nullptr);
    return SQL_SUCCESS_WITH_INFO;
  }
  int32_t room = buflen;
  int32_t nul = 0;
  if (ctype == SQL_C_CHAR) {
    room = buflen - 1;
    nul = 1;
  } else if (ctype == SQL_C_WCHAR) {
    room = (buflen & ~1) - 2;
    nul = 2;
  }
  if (room < 1 && before > 0) {
    /* No room for a character: the terminator where it fits, the whole length, and the
     * value stays for the next call. */
    if (nul && buflen >= nul) memset(target, 0, static_cast<size_t>(nul));
    *length = before;
    push_error(MSDRV_HSTMT, stmt, SQL_SUCCESS_WITH_INFO, MSDRV_E_01004, -1, nullptr);
    return SQL_SUCCESS_WITH_INFO;
  }
  if (room < 0) room = 0;
  const int32_t fits = before < room ? before : room;
  int32_t n = fits;
  if (n < before) {
    if (st->unit == GD_UTF8_CHAR) {
      n = msdrv_utf8_cut(reinterpret_cast<const char*>(st->next), before, n);
    } else if (st->unit == GD_UTF16_CHAR && n >= 2) {
      char16_t last;
      memcpy(&last, st->next + n - 2, sizeof last);
      if (last >= 0xD800 && last <= 0xDBFF) n -= 2;
    }
    /* A character longer than the buffer goes out in parts: the reader must move on. */
    if (n <= 0) n = fits;
  }
  if (n > 0) memcpy(target, st->next, static_cast<size_t>(n));
  if (nul && buflen >= nul) memset(static_cast<char*>(target) + n, 0, static_cast<size_t>(nul));
  advance(st, n);
  *length = before;
  if (before > room) {
    push_error(MSDRV_HSTMT, stmt, SQL_SUCCESS_WITH_INFO, MSDRV_E_01004, -1, nullptr);
    return SQL_SUCCESS_WITH_INFO;
  }
  return SQL_SUCCESS;
}

/* The bytes of the text in a character buffer, its terminator left out. */
int32_t text_bytes(const void* target, int32_t ctype, int32_t buflen) {
  if (!target || buflen <= 0) return 0;
  if (ctype == SQL_C_CHAR) return static_cast<int32_t>(strnlen(static_cast<const char*>(target), buflen));
  const uint8_t* p = static_cast<const uint8_t*>(target);
  int32_t n = 0;
  while (n + 1 < buflen && (p[n] || p[n + 1])) n += 2;
  return n;
}

/* Converts the whole value of a GD_CONVERT state into character form (SQL_C_CHAR or
 * SQL_C_WCHAR) and makes the state hand it out in pieces from the start; false when it
 * cannot (the caller keeps the cut conversion). */
bool convert_to_pieces(msdrv_stmt* stmt, gd_state* st, int32_t ctype, int32_t code, int32_t scale) {
  if (ctype != SQL_C_CHAR && ctype != SQL_C_WCHAR) return false;
  if (st->remaining > (INT32_MAX - 1024) / 8) return false;
  const int32_t cap = st->remaining * 8 + 1024;
  uint8_t* buf = static_cast<uint8_t*>(mssp_get(cap));
  if (!buf) return false;
  int32_t n = 0, used = 0;
  msdrv_errindex errindex = MSDRV_E_NONE;
  const SQLRETURN rc =
      msdrv_copy_data_to_user(stmt, buf, ctype, cap, &n, &used, &errindex, reinterpret_cast<const char*>(st->next),
                              st->remaining, code, scale, st->remaining);
  if (rc != SQL_SUCCESS || errindex || n < 0 || n >= cap - 1) {
    mssp_free(buf);
    return false;
  }
  mssp_free(st->buffer);
  st->buffer = buf;
  st->next = buf;
  st->remaining = n;
  st->kind = n > 0 ? GD_PIECES : GD_DONE;
  st->unit = ctype == SQL_C_WCHAR ? GD_UTF16_CHAR : GD_UTF8_CHAR;
  return true;
}

/* A fixed-size number, or a text that fits the buffer whole, read on the first call for its
 * column along the column plan (direct: what plan_of found it may read): 1 when done (*out
 * set), 0 when the general path reads it, -1 for a malformed record (posted). Only untraced
 * reads take it (a traced one has no plan): the converter traces each value. */
int32_t getdata_direct(msdrv_stmt* stmt, gd_states* s, const colplan_column* p, int32_t direct, int32_t column,
                       void* target, int32_t buflen, SQLLEN* out) {
  if (direct == GD_DIRECT_NONE || (stmt->dbc && stmt->dbc->translating)) return 0;
  /* Text as SQL_C_CHAR without a length limit: what the general path hands out in one piece. */
  const bool text = direct == GD_DIRECT_TEXT;
  if (text && stmt->attr.max_length > 0) return 0;
  gd_state* st = state_at(s, column);
  if (st && st->kind != GD_NOT_STARTED) return 0;
  const uint8_t* record = nullptr;
  const int32_t view = row_view(stmt, s, &record);
  if (view != 0) return view < 0 ? -1 : 0;
  const char* data = nullptr;
  int32_t length = 0, total = 0, written = 0;
  const int32_t got = fmc_text_at(stmt, record, column, &data, &length, &total);
  if (got != 0) return got < 0 ? -1 : 0;
  if (text) {
    if (!st || length > buflen - 1) return 0;
    /* The record holds the text's NUL after it: a short one goes with it in two words. */
    if (const int32_t with_nul = length + 1; with_nul >= 8 && with_nul <= 16) {
      uint64_t head, tail;
      memcpy(&head, data, sizeof head);
      memcpy(&tail, data + with_nul - 8, sizeof tail);
      memcpy(target, &head, sizeof head);
      memcpy(static_cast<char*>(target) + with_nul - 8, &tail, sizeof tail);
    } else {
      memcpy(target, data, static_cast<size_t>(length));
      static_cast<char*>(target)[length] = 0;
    }
    written = length;
  } else if (!st || !cvt_copy_direct(p->route, target, data, length, &written)) {
    return 0;
  }
  /* As a value converted whole: delivered, not delivered again. */
  *st = {nullptr, nullptr, 0, p->ctype, GD_DONE, GD_ANY_BYTE};
  if (out) *out = written;
  return 1;
}

SQLRETURN getdata_general(msdrv_stmt* stmt, gd_states* s, const colplan_column* planned, int32_t column, int32_t ctype,
                          void* target, int32_t buflen, SQLLEN* out);

SQLRETURN getdata(msdrv_stmt* stmt, int32_t column, int32_t ctype, void* target, int32_t buflen, SQLLEN* out) {
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "[getdata]\n");
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "fCType = %d\n", ctype);
  /* The plan holds the column's description; a traced read looks it up, as the trace shows. */
  gd_states* s = states_of(stmt);
  int32_t direct = GD_DIRECT_NONE;
  const colplan_column* planned =
      stmt->trace_level < MSDRV_TRACE_STEPS ? plan_of(stmt, s, column, ctype, &direct) : nullptr;
  if (const int32_t done = getdata_direct(stmt, s, planned, direct, column, target, buflen, out))
    return done > 0 ? SQL_SUCCESS : SQL_ERROR;
  return getdata_general(stmt, s, planned, column, ctype, target, buflen, out);
}

/* A read the column plan does not finish: the value's state, its conversion and its pieces.
 * Out of line, so that a direct read does not pay for its frame. */
[[gnu::noinline]] SQLRETURN getdata_general(msdrv_stmt* stmt, gd_states* s, const colplan_column* planned,
                                            int32_t column, int32_t ctype, void* target, int32_t buflen, SQLLEN* out) {
  int16_t code = 0, sqltype = 0;
  uint32_t par1 = 0;
  int32_t scale = 0;
  if (planned) {
    code = static_cast<int16_t>(planned->code);
    sqltype = static_cast<int16_t>(planned->sqltype);
    par1 = static_cast<uint32_t>(planned->par1);
    scale = planned->scale;
  } else {
    if (msdrv_get_descinfo_korvane(stmt, column, &code, &sqltype, nullptr, nullptr, nullptr, &par1) != 0)
      return SQL_ERROR;
    scale = stmt->ird && column <= stmt->ird->desc_count ? stmt->ird->desc_record[column - 1].scale : 0;
  }
  const int32_t version = stmt->dbc && stmt->dbc->env && stmt->dbc->env->odbc_version == 2 ? 2 : 3;
  /* SQL_C_NUMERIC takes its precision and scale from the application row descriptor only
   * when the application asks for that record's type; otherwise the value keeps its own. */
  int32_t app_precision = 0, app_scale = 0;
  if (ctype == SQL_ARD_TYPE) {
    msdrv_desc* ard = msdrv_stmt_ard(stmt);
    const msdrv_desc_rec* r =
        ard && column <= ard->desc_count && ard->desc_record ? &ard->desc_record[column - 1] : nullptr;
    ctype = r ? r->concise_type : SQL_C_DEFAULT;
    if (r) app_precision = r->precision, app_scale = r->scale;
    MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "new fCType = %d\n", ctype);
  }
  if (planned) ctype = planned->ctype;
  if (ctype == SQL_C_DEFAULT) ctype = svtype_default_ctype(code, static_cast<int32_t>(par1), version);
  if (planned ? !planned->allowed : !conversion_allowed(sqltype, ctype == SQL_C_WCHAR ? SQL_C_CHAR : ctype, 1)) {
    MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "ERROR Conversion type\n");
    push_error(MSDRV_HSTMT, stmt, SQL_ERROR, MSDRV_E_07006, -1, nullptr);
    return SQL_ERROR;
  }
  gd_state* st = state_at(s, column);
  if (!st) {
    push_error(MSDRV_HSTMT, stmt, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
    return SQL_ERROR;
  }
  if (st->kind != GD_NOT_STARTED && st->ctype != ctype && st->kind != GD_DONE && st->kind != GD_NULL) {
    /* Another C type for the same value: start over in the new form. */
    mssp_free(st->buffer);
    *st = {nullptr, nullptr, 0, 0, GD_NOT_STARTED, 0};
  }
  if (st->kind == GD_NOT_STARTED && first_piece(stmt, s, planned, st, column, code, sqltype, ctype) == SQL_ERROR)
    return SQL_ERROR;
  SQLLEN length = 0;
  SQLRETURN rc = SQL_SUCCESS;
  switch (st->kind) {
    case GD_DONE:
      length = 0;
      rc = SQL_NO_DATA;
      break;
    case GD_NULL:
      /* NULL with nowhere to say so, as for a bound column. */
      if (!out) {
        push_error(MSDRV_HSTMT, stmt, SQL_ERROR, MSDRV_E_22002, -1, nullptr);
        return SQL_ERROR;
      }
      length = SQL_NULL_DATA;
      break;
    case GD_CONVERT:
    case GD_CONVERT_C: {
      int32_t n = 0, used = 0;
      msdrv_errindex errindex = MSDRV_E_NONE;
      /* An empty value (not NULL) has no bytes behind it. */
      const char* value = st->next ? reinterpret_cast<const char*>(st->next) : "";
      rc = msdrv_copy_value_to_user(stmt, target, ctype, buflen, app_precision, app_scale, &n, &used, &errindex, value,
                                    st->remaining, code, scale, st->remaining);
      length = n;
      /* Text of a number or date cut by the buffer goes on in pieces like any text, not the same
       * cut text again on every call. */
      if (errindex == MSDRV_E_01004 && st->kind == GD_CONVERT && convert_to_pieces(stmt, st, ctype, code, scale)) {
        /* The first piece is the cut the conversion made, as a bound column gets it. */
        const int32_t got = text_bytes(target, ctype, buflen);
        if (got > 0 && got < st->remaining && memcmp(target, st->next, static_cast<size_t>(got)) == 0) {
          length = st->remaining;
          advance(st, got);
          push_error(MSDRV_HSTMT, stmt, SQL_SUCCESS_WITH_INFO, MSDRV_E_01004, -1, nullptr);
          rc = SQL_SUCCESS_WITH_INFO;
          break;
        }
        /* A cut in the exponent form ("1.23e-300") is no head of the whole text: the answer
         * stays the one a bound column gets, and the value counts as delivered. */
        if (got > 0) {
          advance(st, st->remaining);
          push_error(MSDRV_HSTMT, stmt, SQL_SUCCESS_WITH_INFO, MSDRV_E_01004, -1, nullptr);
          rc = SQL_SUCCESS_WITH_INFO;
          break;
        }
        rc = next_piece(stmt, st, ctype, target, buflen, &length);
        if (rc == SQL_ERROR) return SQL_ERROR;
        break;
      }
      if (errindex) push_error(MSDRV_HSTMT, stmt, rc, errindex, -1, nullptr);
      /* A value delivered whole is not delivered again. */
      if (SQL_SUCCEEDED(rc) && errindex != MSDRV_E_01004) advance(st, st->remaining);
      break;
    }
    case GD_PIECES:
      rc = next_piece(stmt, st, ctype, target, buflen, &length);
      if (rc == SQL_ERROR) return SQL_ERROR;
      break;
    default:
      push_error(MSDRV_HSTMT, stmt, SQL_ERROR, MSDRV_E_HY000, -1, nullptr);
      return SQL_ERROR;
  }
  if (out) *out = length;
  return rc;
}

}  // namespace

void getdata_reset_state(msdrv_stmt* stmt) {
  gd_states* s = static_cast<gd_states*>(stmt->fetch.getdata_states);
  if (!s) return;
  /* A row change keeps the array of a result read by SQLGetData, not its values. */
  if (s->count != (stmt->fetch.result_cols > 0 ? stmt->fetch.result_cols : 1)) {
    getdata_free_state(stmt);
    return;
  }
  /* Runs for every row: most columns own no copy, so most need no call to the heap. */
  for (int32_t i = 0; i < s->count; i++) {
    if (s->col[i].buffer) mssp_free(s->col[i].buffer);
    s->col[i] = {nullptr, nullptr, 0, 0, GD_NOT_STARTED, 0};
  }
  /* The next row is found again; the columns' plans stay with the result. */
  s->row.at = nullptr;
}

void getdata_free_state(msdrv_stmt* stmt) {
  gd_states* s = static_cast<gd_states*>(stmt->fetch.getdata_states);
  if (!s) return;
  for (int32_t i = 0; i < s->count; i++) mssp_free(s->col[i].buffer);
  mssp_free(s);
  stmt->fetch.getdata_states = nullptr;
}

SQLRETURN msdrv_getdata(msdrv_stmt* stmt, int32_t column, int32_t ctype, void* target, SQLLEN buflen, SQLLEN* length) {
  static constexpr char kName[] = "msdrv_getdata";
  msdrv_trace_scope trace(stmt, kName);
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "icol=%d fCType=%d\n", column, ctype);
  msdrv_errindex index = MSDRV_E_NONE;
  if (const uint32_t refused = msdrv_getdata_refusal(stmt))
    index = msdrv_refusal_index(refused);
  else if (column < 1 || column > stmt->fetch.result_cols)
    index = MSDRV_E_07009;
  else if (!target)
    index = MSDRV_E_HY009;
  else if (buflen < 0)
    index = MSDRV_E_HY090;
  else if (const msdrv_desc* ard = msdrv_stmt_ard(stmt);
           ard && column <= ard->desc_count && ard->desc_record && ard->desc_record[column - 1].data_ptr)
    index = MSDRV_E_HY010;
  if (index) {
    push_error(MSDRV_HSTMT, stmt, SQL_ERROR, index, -1, nullptr);
    return trace.exit(SQL_ERROR);
  }
  const int32_t b = buflen > INT32_MAX ? INT32_MAX : static_cast<int32_t>(buflen);
  return trace.exit(getdata(stmt, column, ctype, target, b, length));
}
