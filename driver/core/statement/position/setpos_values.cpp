/* What SQLSetPos and SQLBulkOperations share: the row values they send, read from the
 * application's bound columns (or from what SQLPutData gave for them), its bookmarks, the
 * pending data at execution, and the installing of refreshed or fetched records. */
#include <string.h>

#include "bind.h"
#include "codec_position.h"
#include "desc.h"
#include "diag.h"
#include "fetch.h"
#include "kvn/mssp.h"
#include "literal.h"
#include "position.h"
#include "records.h"
#include "svreq.h"
#include "trace.h"
#include "stmt_state.h"

namespace {

// Cap on the total bytes SQLPutData may gather for one value. pos_putdata tests it as length >
// kMaxPut - p->length, so the sum of the pieces is never formed in int32_t before the check and
// cannot overflow.
constexpr int32_t kMaxPut = 64 * 1024 * 1024;

// A length means the data comes later when it is SQL_DATA_AT_EXEC, or anything at or below
// SQL_LEN_DATA_AT_EXEC_OFFSET. That covers every SQL_LEN_DATA_AT_EXEC(n); for example, n = 10
// gives -110.
bool is_at_exec(SQLLEN v) { return v == SQL_DATA_AT_EXEC || v <= SQL_LEN_DATA_AT_EXEC_OFFSET; }

// Only these three C types carry a length of their own. Every other type has a fixed element size,
// which pos_putdata and put_row_values use instead.
bool variable_ctype(int32_t ctype) { return ctype == SQL_C_CHAR || ctype == SQL_C_WCHAR || ctype == SQL_C_BINARY; }

/* A bound column's record, or NULL when the column is not bound. */
msdrv_desc_rec* bound(msdrv_stmt* s, int32_t column) {
  // The bookmark column 0 is never returned here. A column past the descriptor's records or past
  // the result's columns also counts as unbound.
  msdrv_desc* ard = msdrv_stmt_ard(s);
  if (!ard || !ard->desc_record || column < 1 || column > ard->desc_count || column > s->fetch.result_cols)
    return nullptr;
  msdrv_desc_rec* r = &ard->desc_record[column - 1];
  return r->data_ptr ? r : nullptr;
}

/* The element, length and indicator addresses of a bound column in row (1-based). */
void addresses(msdrv_stmt* s, const msdrv_desc_rec* a, int32_t row, void** data, SQLLEN** length, SQLLEN** ind) {
  msdrv_desc* ard = msdrv_stmt_ard(s);
  const SQLLEN bind_type = ard ? static_cast<SQLLEN>(ard->desc_bind_type) : 0;
  // Converts the 1-based row to the 0-based index the offset helper takes. A row of zero or below
  // falls back to the first row.
  const SQLULEN r = row > 0 ? static_cast<SQLULEN>(row - 1) : 0;
  msdrv_get_bindcol_offset(s, r, a->concise_type, a->octet_length, bind_type, a->data_ptr, a->octet_length_ptr, data,
                           length);
  void* unused = nullptr;
  // This second call passes no data pointer and keeps only the indicator address, because the
  // indicator and the octet-length pointer may be different buffers.
  msdrv_get_bindcol_offset(s, r, a->concise_type, a->octet_length, bind_type, nullptr, a->indicator_ptr, &unused, ind);
}

// Linear search by (row, column). pos_putdata adds a piece only after this search misses, so each
// pair has at most one piece.
msdrv_pos_piece* find_piece(msdrv_stmt* s, int32_t row, int32_t column) {
  msdrv_pos_dae* d = s->pos.dae;
  if (!d) return nullptr;
  for (int32_t i = 0; i < d->count; i++)
    if (d->pieces[i].row == row && d->pieces[i].column == column) return &d->pieces[i];
  return nullptr;
}

// Expects s->pos.dae to exist already. Capacity grows 4, 8, 16 and so on. If the allocation fails,
// the old array stays as it was.
msdrv_pos_piece* add_piece(msdrv_stmt* s, int32_t row, int32_t column) {
  msdrv_pos_dae* d = s->pos.dae;
  if (d->count == d->capacity) {
    const int32_t cap = d->capacity ? d->capacity * 2 : 4;
    auto* p = static_cast<msdrv_pos_piece*>(mssp_get(sizeof(msdrv_pos_piece) * static_cast<size_t>(cap)));
    if (!p) return nullptr;
    if (d->count) memcpy(p, d->pieces, sizeof(msdrv_pos_piece) * static_cast<size_t>(d->count));
    mssp_free(d->pieces);
    d->pieces = p;
    d->capacity = cap;
  }
  msdrv_pos_piece* p = &d->pieces[d->count++];
  // Zeroing leaves a new piece with no buffer, a length of 0 and not NULL, until SQLPutData fills
  // it.
  memset(p, 0, sizeof *p);
  p->row = row;
  p->column = column;
  return p;
}

/* The length a bound value says it has: its octet length, else its indicator. */
SQLLEN said_length(const SQLLEN* length, const SQLLEN* ind, bool* given) {
  *given = true;
  // A NULL indicator outweighs any octet length. When both pointers are set and the value is not
  // NULL, the octet length wins.
  if (ind && msdrv_len_get(ind) == SQL_NULL_DATA) return SQL_NULL_DATA;
  if (length) return *length;
  if (ind) return msdrv_len_get(ind);
  *given = false;
  return SQL_NTS;
}

/* Bytes of a NUL-terminated character or wide value within its buffer. */
SQLLEN measured(int32_t ctype, const void* data, SQLLEN buflen) {
  // Wide text is walked in 2-byte units until a zero pair, and never past buflen. With buflen 5 it
  // checks offsets 0 and 2 only, so a trailing odd byte is never counted.
  if (ctype == SQL_C_WCHAR) {
    const auto* w = static_cast<const uint8_t*>(data);
    SQLLEN n = 0;
    while (n + 1 < buflen && (w[n] || w[n + 1])) n += 2;
    return n;
  }
  // Narrow text ends at its first NUL, or fills the whole buffer when it has none.
  const void* nul = memchr(data, 0, static_cast<size_t>(buflen));
  return nul ? static_cast<const char*>(nul) - static_cast<const char*>(data) : buflen;
}

}  // namespace

/* ------------------------------------------------------------------ pending data at execution */

int32_t pos_dae_pending(const msdrv_stmt* s) { return s->pos.dae != nullptr; }

// Frees each piece's bytes, then the array, then the record. Clearing the pointer makes
// pos_dae_pending report 0 and ends any resumption.
void pos_dae_free(msdrv_stmt* s) {
  msdrv_pos_dae* d = s->pos.dae;
  if (!d) return;
  for (int32_t i = 0; i < d->count; i++) mssp_free(d->pieces[i].data);
  mssp_free(d->pieces);
  mssp_free(d);
  s->pos.dae = nullptr;
}

bool pos_row_ignored(const msdrv_stmt* s, int32_t row) {
  const msdrv_desc* ard = msdrv_stmt_ard(s);
  const SQLUSMALLINT* ops = ard ? ard->desc_us_array_status_ptr : nullptr;
  // The row operation array is 0-based while rows are 1-based. Without an array, no row is
  // ignored.
  return ops && row >= 1 && ops[row - 1] == SQL_ROW_IGNORE;
}

// Scans row by row and, within a row, column by column. It reports the first at-exec column that
// has no piece yet, so SQLParamData asks for values in that order. It returns 0 once every such
// column has been given.
int32_t pos_missing_value(msdrv_stmt* s, int32_t first, int32_t last, bool skip_ignored, int32_t* row,
                          int32_t* column) {
  for (int32_t r = first; r <= last; r++) {
    if (skip_ignored && pos_row_ignored(s, r)) continue;
    for (int32_t c = 1; c <= s->fetch.result_cols; c++) {
      const msdrv_desc_rec* a = bound(s, c);
      if (!a) continue;
      void* data;
      SQLLEN *len, *ind;
      addresses(s, a, r, &data, &len, &ind);
      bool given;
      if (!is_at_exec(said_length(len, ind, &given)) || !given) continue;
      if (find_piece(s, r, c)) continue;
      *row = r;
      *column = c;
      return 1;
    }
  }
  return 0;
}

SQLRETURN pos_wait_for_data(msdrv_stmt* s, mspos_dae_kind kind, int32_t operation, int32_t row, int32_t lock,
                            int32_t value_row, int32_t value_column) {
  // The record is created zeroed on the first wait only. Later waits of the same operation reuse
  // it, so pieces already gathered are kept.
  if (!s->pos.dae) {
    s->pos.dae = static_cast<msdrv_pos_dae*>(mssp_get(sizeof(msdrv_pos_dae)));
    if (!s->pos.dae) return post(s, MSDRV_E_HY001);
    memset(s->pos.dae, 0, sizeof *s->pos.dae);
  }
  msdrv_pos_dae* d = s->pos.dae;
  // Stores what SQLParamData must call again (kind, operation, row, lock) and which value is asked
  // for now.
  d->kind = kind;
  d->operation = operation;
  d->row = row;
  d->lock = lock;
  d->cur_row = value_row;
  d->cur_column = value_column;
  /* Every other call of the statement is out of sequence until the data has come. */
  s->dae.need_data = 1;
  MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "NEED DATA REC#%d ATTR#%d\n", value_row, value_column);
  return SQL_NEED_DATA;
}

// Answers SQLParamData for a positioned or bulk operation. Without a waiting value this is HY010.
SQLRETURN pos_paramdata(msdrv_stmt* s, void** value) {
  msdrv_pos_dae* d = s->pos.dae;
  if (!d || !d->cur_column) return post(s, MSDRV_E_HY010);
  const msdrv_desc_rec* a = bound(s, d->cur_column);
  const msdrv_pos_piece* p = find_piece(s, d->cur_row, d->cur_column);
  SQLRETURN rc;
  if (a && p && a->concise_type == SQL_C_BINARY && !p->is_null) {
    /* SQL_LEN_DATA_AT_EXEC(n) of a binary column asks for n bytes before it is complete. */
    void* data;
    SQLLEN *len, *ind;
    addresses(s, a, d->cur_row, &data, &len, &ind);
    bool given;
    const SQLLEN said = said_length(len, ind, &given);
    // The said length is OFFSET - n, so OFFSET - said gives back n. For example, with
    // SQL_LEN_DATA_AT_EXEC(10) and 4 bytes put, 10 > 4, so the same column is asked for again.
    if (said <= SQL_LEN_DATA_AT_EXEC_OFFSET && SQL_LEN_DATA_AT_EXEC_OFFSET - said > p->length) {
      if (value) *value = a->data_ptr;
      return SQL_NEED_DATA;
    }
  }
  // While this flag is set, the sequence check does not refuse SQLSetPos or SQLBulkOperations for
  // the need-data state they themselves left. The rerun then calls pos_missing_value again and
  // either waits for the next value or finishes.
  d->resuming = 1;
  if (d->kind == mspos_dae_kind::setpos)
    rc = msdrv_setpos(s, d->row, d->operation, d->lock);
  else
    rc = msdrv_bulkoperations(s, d->operation);
  // The rerun may have freed the pending record, so it is tested again here before it is touched.
  if (s->pos.dae) s->pos.dae->resuming = 0;
  // The token handed back is the row address of the next asked column, or null when that column is
  // no longer bound.
  if (rc == SQL_NEED_DATA && s->pos.dae && value) {
    const msdrv_desc_rec* next = bound(s, s->pos.dae->cur_column);
    void* data = nullptr;
    SQLLEN *len, *ind;
    if (next) addresses(s, next, s->pos.dae->cur_row, &data, &len, &ind);
    *value = data;
  }
  return rc;
}

SQLRETURN pos_putdata(msdrv_stmt* s, const void* data, SQLLEN length) {
  msdrv_pos_dae* d = s->pos.dae;
  if (!d || !d->cur_column) return post(s, MSDRV_E_HY010);
  const msdrv_desc_rec* a = bound(s, d->cur_column);
  if (!a) return post(s, MSDRV_E_HY010);
  // A null pointer is allowed only with a length of 0 or SQL_NULL_DATA.
  if (!data && length != 0 && length != SQL_NULL_DATA) return post(s, MSDRV_E_HY009);
  const int32_t ctype = a->concise_type;
  if (length == SQL_NTS) {
    /* Binary data has no terminator: its length is always given. */
    if (ctype == SQL_C_BINARY) return post(s, MSDRV_E_HY090);
    // Wide text under SQL_NTS is measured with no real buffer limit, up to its zero pair. Narrow
    // text uses strlen.
    length = ctype == SQL_C_WCHAR ? measured(ctype, data, INT32_MAX)
                                  : static_cast<SQLLEN>(strlen(static_cast<const char*>(data)));
  } else if (length < 0 && length != SQL_NULL_DATA) {
    return post(s, MSDRV_E_HY090);
  }
  // For a fixed-size type, the length given is replaced by the type's element size whenever
  // bind_element_size knows that size.
  if (length >= 0 && !variable_ctype(ctype)) {
    const int32_t size = bind_element_size(ctype);
    if (size > 0) length = size;
  }
  msdrv_pos_piece* p = find_piece(s, d->cur_row, d->cur_column);
  // Once a value is NULL it takes no more pieces, and a NULL cannot follow data already put. Both
  // cases give HY020.
  if (p && (p->is_null || (length == SQL_NULL_DATA))) return post(s, MSDRV_E_HY020);
  if (!p && !(p = add_piece(s, d->cur_row, d->cur_column))) return post(s, MSDRV_E_HY001);
  if (length == SQL_NULL_DATA) {
    p->is_null = 1;
    return SQL_SUCCESS;
  }
  // Refuses growth past kMaxPut with HY001, the same code an allocation failure gets.
  if (length > kMaxPut - p->length) return post(s, MSDRV_E_HY001);
  const int32_t want = p->length + static_cast<int32_t>(length);
  if (want > p->capacity) {
    // Grows to exactly the needed size, with a minimum of 64. For example, puts of 10 and then 100
    // bytes give a capacity of 64 and then 110.
    const int32_t cap = want < 64 ? 64 : want;
    auto* grown = static_cast<uint8_t*>(mssp_get(static_cast<size_t>(cap)));
    if (!grown) return post(s, MSDRV_E_HY001);
    if (p->length) memcpy(grown, p->data, static_cast<size_t>(p->length));
    mssp_free(p->data);
    p->data = grown;
    p->capacity = cap;
  }
  // A zero-length put still creates the piece, which then counts as given: an empty value, not a
  // NULL one.
  if (length > 0) memcpy(p->data + p->length, data, static_cast<size_t>(length));
  p->length = want;
  return SQL_SUCCESS;
}

/* ------------------------------------------------------------------ row values */

int32_t pos_value_columns(msdrv_stmt* s, uint32_t** cols) {
  *cols = nullptr;
  // Counts the bound columns first, then fills an array of that many column numbers from mssp_get.
  // It returns 0 with cols null when none is bound, and -1 when the allocation fails.
  int32_t n = 0;
  for (int32_t c = 1; c <= s->fetch.result_cols; c++)
    if (bound(s, c)) n++;
  if (n == 0) return 0;
  *cols = static_cast<uint32_t*>(mssp_get(sizeof(uint32_t) * static_cast<size_t>(n)));
  if (!*cols) return -1;
  n = 0;
  for (int32_t c = 1; c <= s->fetch.result_cols; c++)
    if (bound(s, c)) (*cols)[n++] = static_cast<uint32_t>(c);
  return n;
}

namespace {

/* One row's values (see pos_put_rows). */
SQLRETURN put_row_values(msdrv_stmt* s, int32_t row, const uint32_t* cols, int32_t ncols) {
  msdrv_dbc* dbc = s->dbc;
  // The connection's conversion settings, passed to every value this row encodes.
  const codec_conv conv = svreq_conv(dbc);
  SQLRETURN result = SQL_SUCCESS;
  for (int32_t i = 0; i < ncols; i++) {
    const int32_t column = static_cast<int32_t>(cols[i]);
    const msdrv_desc_rec* a = bound(s, column);
    if (!a) continue;
    const msdrv_desc_rec* ird = s->ird && column <= s->ird->desc_count ? &s->ird->desc_record[column - 1] : nullptr;
    // When the implementation descriptor has no record or no type for the column, the value is
    // converted as SQL_VARCHAR.
    const int32_t sqltype = ird && ird->concise_type ? ird->concise_type : SQL_VARCHAR;
    void* data;
    SQLLEN *lenp, *ind;
    addresses(s, a, row, &data, &lenp, &ind);
    bool given;
    SQLLEN length = said_length(lenp, ind, &given);
    codec_row_value v = {static_cast<uint32_t>(column), 0, 0, 0, nullptr, 0};
    const void* value = data;
    // An at-exec value is sent from its gathered piece. A missing piece gives HY010.
    if (is_at_exec(length)) {
      const msdrv_pos_piece* p = find_piece(s, row, column);
      if (!p) return post(s, MSDRV_E_HY010);
      // A piece filled only by zero-length puts has no buffer. It sends an empty value.
      value = p->data ? p->data : reinterpret_cast<const uint8_t*>("");
      length = p->is_null ? SQL_NULL_DATA : p->length;
    } else if (length != SQL_NULL_DATA && variable_ctype(a->concise_type)) {
      /* Never read past the buffer: a text is measured within it, binary data is as long
       * as its length says (at most the buffer), never up to a NUL. */
      if (length == SQL_NTS || !given) {
        // SQL_NTS on binary data is HY090. Binary data with neither a length nor an indicator is
        // taken as the whole octet length.
        if (a->concise_type == SQL_C_BINARY && given) return post(s, MSDRV_E_HY090);
        length = a->concise_type == SQL_C_BINARY ? a->octet_length : measured(a->concise_type, data, a->octet_length);
      } else if (length < 0) {
        return post(s, MSDRV_E_HY090);
      } else if (length > a->octet_length) {
        // A length larger than the bound buffer is clamped to the buffer.
        length = a->octet_length;
      }
    }
    if (length == SQL_NULL_DATA) {
      v.is_null = 1;
    } else {
      /* A value beyond what a request can carry is refused, not sent cut. */
      if (length > INT32_MAX) return post(s, MSDRV_E_HY090);
      int32_t len = static_cast<int32_t>(length);
      // Fixed-size types hand SQL_NTS to the converter as their length.
      if (!variable_ctype(a->concise_type) && !is_at_exec(length)) len = SQL_NTS;
      uint16_t code = 0;
      msdrv_errindex index = MSDRV_E_NONE;
      /* The column's precision and scale bound a decimal target. */
      const char* literal = msdrv_cvt2str_sized(s, a->concise_type, sqltype, ird ? ird->precision : 0,
                                                ird ? ird->scale : 0, value, &code, &len, &index);
      // A conversion that yields no literal fails the row. An HY001 index is returned without
      // pushing a record here.
      if (!literal && index) {
        if (index != MSDRV_E_HY001) push_error_at(MSDRV_HSTMT, s, SQL_ERROR, row, column, index, -1, nullptr, 0);
        return SQL_ERROR;
      }
      // A literal that comes with an index is still sent. The warning is stamped with the row and
      // column, and the result becomes SQL_SUCCESS_WITH_INFO.
      if (index) {
        push_error_at(MSDRV_HSTMT, s, SQL_SUCCESS_WITH_INFO, row, column, index, -1, nullptr, 0);
        result = SQL_SUCCESS_WITH_INFO;
      }
      /* An empty text is a value, not NULL. */
      v.code = code;
      v.binary = code == SVTYPE_BULK || code == SVTYPE_BLOB;
      v.data = literal ? literal : "";
      v.length = literal ? len : 0;
    }
    // Appends the value to the session's request body. A codec failure is posted and ends the row.
    const int32_t rc = codec_position_encode_value(dbc->session->body, &conv, &v);
    if (rc != CODEC_OK) {
      svreq_post_codec_error(MSDRV_HSTMT, s, rc);
      return SQL_ERROR;
    }
  }
  return result;
}

}  // namespace

SQLRETURN pos_put_rows(msdrv_stmt* s, int32_t first, int32_t last, const uint32_t* cols, int32_t ncols) {
  SQLRETURN rc = SQL_SUCCESS;
  // Stops at the first row that fails. A warning from any row survives in rc unless a later error
  // replaces it.
  for (int32_t r = first; rc != SQL_ERROR && r <= last; r++) {
    const SQLRETURN vr = put_row_values(s, r, cols, ncols);
    if (vr == SQL_ERROR)
      rc = SQL_ERROR;
    else if (vr == SQL_SUCCESS_WITH_INFO)
      rc = vr;
  }
  return rc;
}

/* ------------------------------------------------------------------ bookmarks */

namespace {

/* Row (1-based) addresses of bound column 0: a bookmark is the platform's BOOKMARK (a
 * variable-length bookmark's element is its buffer length). */
void bookmark_addresses(msdrv_stmt* s, int32_t row, char** data, SQLLEN** ind) {
  msdrv_desc* ard = msdrv_stmt_ard(s);
  const SQLLEN bind_type = ard ? static_cast<SQLLEN>(ard->desc_bind_type) : 0;
  // The bind offset is added to both the bookmark and its indicator. The row stride is the bind
  // type for row-wise binding. Otherwise it is the element size, with sizeof(SQLLEN) for the
  // indicator; for example, row 3 with a 4-byte element lies at offset + 8.
  const SQLLEN offset = ard && ard->desc_bind_offset_ptr ? *ard->desc_bind_offset_ptr : 0;
  const SQLLEN element = fetch_bookmark_element(s);
  const SQLLEN r = row > 0 ? row - 1 : 0;
  *data = static_cast<char*>(s->bind.bookmark_target) + offset + r * (bind_type > 0 ? bind_type : element);
  *ind = s->bind.bookmark_indicator
             ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(s->bind.bookmark_indicator) + offset +
                                         r * (bind_type > 0 ? bind_type : static_cast<SQLLEN>(sizeof(SQLLEN))))
             : nullptr;
}

}  // namespace

int32_t pos_get_bookmark(msdrv_stmt* s, int32_t row, uint32_t* bookmark) {
  *bookmark = 0xFFFFFFFFu;
  // With no bookmark bound, or a variable-length bookmark buffer under 4 bytes, it returns 0 and
  // the bookmark stays 0xFFFFFFFFu.
  if (!s->bind.bookmark_target || (s->bind.bookmark_ctype == SQL_C_VARBOOKMARK && s->bind.bookmark_buflen < 4))
    return 0;
  char* p;
  SQLLEN* ind;
  bookmark_addresses(s, row, &p, &ind);
  *bookmark = fetch_read_bookmark(p, s->bind.bookmark_ctype == SQL_C_VARBOOKMARK);
  MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "bookmark = %ld\n", static_cast<long>(*bookmark));
  return 1;
}

/* ------------------------------------------------------------------ records from the server */

SQLRETURN pos_install_rows(msdrv_stmt* s, const uint8_t* records, int32_t length, int32_t expected, int32_t* rows) {
  *rows = 0;
  fmc_cache* c = fmc_of(s);
  // Without a fetch cache there is no cursor to install into, so this gives 24000.
  if (!c) return post(s, MSDRV_E_24000);
  /* Whole records only: a cut reply is a broken one, not fewer rows. */
  if (length > 0 && length % c->record_size != 0) return svreq_refuse_reply(MSDRV_HSTMT, s, nullptr);
  const int32_t n = length > 0 ? length / c->record_size : 0;
  /* One record per row asked for: no more (past the bound arrays), no fewer (a smaller
   * rowset told as success). */
  if (n != expected) return svreq_refuse_reply(MSDRV_HSTMT, s, nullptr);
  // The rows are about to be replaced, so any SQLGetData progress on the old row is dropped first.
  getdata_free_state(s);
  msdrv_fmc_create(s);
  if (n > 0 && fmc_save_cache(s, records, static_cast<int64_t>(n) * c->record_size, nullptr) != 0)
    return post(s, MSDRV_E_HY001);
  // Adds slots when the reply holds more records than the cache has rows.
  if (n > c->slots && msdrv_fmc_addrec(s, n - c->slots) != 0) return post(s, MSDRV_E_HY001);
  // Creating the cache and adding records may replace it, so the pointer is read again.
  c = fmc_of(s);
  /* Row i shows record i, deleted or not, so that rows keep their places. */
  for (int32_t i = 0; i < c->slots; i++) {
    uint16_t state = 0;
    uint32_t bookmark = 0xFFFFFFFFu;
    // Slots past the reply get record 0, state 0 and the bookmark 0xFFFFFFFFu.
    const uint8_t* p = i < n ? fmc_record_at(c, i + 1) : nullptr;
    if (p && fmc_decode_head(p, &state, &bookmark) != 0) return post(s, MSDRV_E_HY000);
    c->index[i] = {p ? i + 1 : 0, bookmark, state};
  }
  // The cache is set to begin at record 1, with n rows loaded and the current record at 1.
  c->index_start = 1;
  c->rows_loaded = n;
  c->current_record = 1;
  SQLRETURN result = SQL_SUCCESS;
  msdrv_clear_ird_row_status(s);
  for (int32_t r = 1; r <= n; r++) {
    // A deleted record fills no bound buffers. Its row reports no row.
    if (c->index[r - 1].state == FMC_STATE_DELETED) {
      /* Known at once for every position, deleted by whom it may be. */
      fetch_note_deleted(s, c->index[r - 1].bookmark);
      msdrv_set_ird_row_status(s, r, MSPOS_ROW_NOROW);
      continue;
    }
    // Copies record r into the bound buffers. Any outcome other than success or a warning marks
    // the row as an error.
    const SQLRETURN rr = process_binded_column(s, r);
    msdrv_set_ird_row_status(s, r,
                             rr == SQL_SUCCESS || rr == SQL_SUCCESS_WITH_INFO ? MSPOS_ROW_SUCCESS : MSPOS_ROW_ERROR);
    // An error outweighs a warning, and a warning outweighs success.
    if (rr == SQL_ERROR)
      result = SQL_ERROR;
    else if (rr == SQL_SUCCESS_WITH_INFO && result == SQL_SUCCESS)
      result = rr;
  }
  msdrv_set_row_processd_number(s, n);
  *rows = n;
  return result;
}

// Stores the server's message on the connection before posting it. The result is always SQL_ERROR.
SQLRETURN pos_post_server(msdrv_stmt* s, uint16_t server_error, const char* message) {
  if (s->dbc) dbc_set_server_message(s->dbc, message);
  push_server_error(MSDRV_HSTMT, s, SQL_ERROR, diag_server_index(0, server_error), server_error, message);
  return SQL_ERROR;
}

SQLRETURN pos_change_each_row(msdrv_stmt* s, int32_t first, int32_t last, bool whole_rowset, uint16_t done_status,
                              pos_row_fn change, void* context) {
  // Row statuses are cleared only when the whole rowset is acted on. A single row leaves the other
  // rows' statuses alone.
  if (whole_rowset) msdrv_clear_ird_row_status(s);
  int32_t changed_rows = 0, tried_rows = 0;
  bool broken = false, warned = false;
  for (int32_t r = first; r <= last; r++) {
    /* A row the application marked SQL_ROW_IGNORE is not sent and shows no row. */
    if (whole_rowset && pos_row_ignored(s, r)) {
      msdrv_set_ird_row_status(s, r, MSPOS_ROW_NOROW);
      continue;
    }
    tried_rows++;
    // After a broken row, the rows left are marked as errors without being sent.
    if (broken) {
      msdrv_set_ird_row_status(s, r, MSPOS_ROW_ERROR);
      continue;
    }
    // Diagnostics posted by change are stamped with row r, counting from the number of records
    // that existed before the call.
    const uint32_t before = msdrv_diag_count(MSDRV_HSTMT, s);
    const pos_row_done done = change(s, r, context, &warned);
    msdrv_diag_stamp_row(MSDRV_HSTMT, s, before, r, nullptr);
    if (done.broken) broken = true;
    msdrv_set_ird_row_status(s, r, done.changed ? done_status : MSPOS_ROW_ERROR);
    if (done.changed) changed_rows++;
  }
  msdrv_set_diagnostic_row_count(s, s->diag ? s->diag->cursor_row_count : 0, changed_rows);
  s->exec.row_count = changed_rows;
  s->exec.pos_counted = 1;
  // A range whose rows were all ignored succeeds with nothing changed.
  if (tried_rows == 0) return SQL_SUCCESS;
  if (broken || changed_rows == 0) return SQL_ERROR;
  // For example, 3 rows tried and 2 changed give SQL_SUCCESS_WITH_INFO. All 3 changed give
  // SQL_SUCCESS, unless a warning was raised along the way.
  return changed_rows < tried_rows || warned ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}
