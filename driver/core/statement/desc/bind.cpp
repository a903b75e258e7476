/* Column and parameter binding: SQLBindCol into the ARD's records, SQLBindParameter into
 * the APD's and IPD's, and the address and length rules by which execute and fetch read
 * the application's buffers row by row. */
#include <string.h>

#include <initializer_list>

#include "bind.h"
#include "desc.h"
#include "diag.h"
#include "kvn/mssp.h"
#include "records.h"
#include "sequence.h"
#include "svtype.h"
#include "trace.h"

namespace {

struct elem_row {
  int32_t ctype;
  int32_t size; /* 0: the buffer length */
};
constexpr elem_row kElements[] = {
    {SQL_C_CHAR, 0},    {SQL_C_WCHAR, 0},     {SQL_C_BINARY, 0},    {SQL_C_DEFAULT, 0},    {SQL_C_BIT, 1},
    {SQL_C_TINYINT, 1}, {SQL_C_STINYINT, 1},  {SQL_C_UTINYINT, 1},  {SQL_C_SHORT, 2},      {SQL_C_SSHORT, 2},
    {SQL_C_USHORT, 2},  {SQL_C_LONG, 4},      {SQL_C_SLONG, 4},     {SQL_C_ULONG, 4},      {SQL_C_FLOAT, 4},
    {SQL_C_DOUBLE, 8},  {SQL_C_SBIGINT, 8},   {SQL_C_UBIGINT, 8},   {SQL_C_NUMERIC, 19},   {SQL_C_DATE, 6},
    {SQL_C_TIME, 6},    {SQL_C_TYPE_DATE, 6}, {SQL_C_TYPE_TIME, 6}, {SQL_C_TIMESTAMP, 16}, {SQL_C_TYPE_TIMESTAMP, 16},
};

const elem_row* find_elem(int32_t ctype) {
  for (const elem_row& r : kElements)
    if (r.ctype == ctype) return &r;
  return nullptr;
}

/* Grows a descriptor to hold at least count records (capacity only). */
bool grow(msdrv_desc* d, int32_t count) {
  if (count <= d->desc_nrec_alloc && d->desc_record) return true;
  return resize_desc_rec(d, count) != nullptr;
}

void set_types(msdrv_desc_rec* r, int32_t type) {
  r->concise_type = static_cast<int16_t>(type);
  r->type = static_cast<int16_t>(type);
  r->datetime_interval_code = 0;
  if (type == SQL_C_TYPE_DATE || type == SQL_C_TYPE_TIME || type == SQL_C_TYPE_TIMESTAMP) {
    r->type = SQL_DATETIME;
    r->datetime_interval_code = static_cast<int16_t>(type - SQL_C_TYPE_DATE + 1);
  }
}

/* An application record (ARD column or APD parameter) takes the buffer the application bound. */
void bind_app_record(msdrv_desc_rec* r, int32_t number, int32_t ctype, void* data, SQLLEN buflen, SQLLEN* indicator) {
  r->position = number;
  set_types(r, ctype);
  r->data_ptr = data;
  r->octet_length = buflen;
  r->octet_length_ptr = indicator;
  r->indicator_ptr = indicator;
  r->desc_putcount = 0;
  r->desc_need_data = 0;
}

int32_t highest_bound(const msdrv_desc* ard) {
  for (int32_t i = ard->desc_count; i >= 1; i--)
    if (ard->desc_record && ard->desc_record[i - 1].data_ptr) return i;
  return 0;
}

/* Length of a NUL-terminated text within max bytes (max < 0: unbounded). */
SQLLEN text_length(const char* p, SQLLEN max) {
  SQLLEN n = 0;
  while ((max < 0 || n < max) && p[n]) n++;
  return n;
}

SQLLEN wide_length(const char16_t* p, SQLLEN max_bytes) {
  SQLLEN n = 0;
  while ((max_bytes < 0 || (n + 1) * 2 <= max_bytes) && p[n]) n++;
  return n * 2;
}

}  // namespace

int32_t bind_element_size(int32_t ctype) {
  const elem_row* r = find_elem(ctype);
  return r ? r->size : 0;
}

int32_t bind_ctype_known(int32_t ctype) { return find_elem(ctype) != nullptr; }

int32_t bind_highest_column(const msdrv_stmt* stmt) { return stmt->bind.highest_col; }

int32_t msdrv_get_bindcol_offset(msdrv_stmt* stmt, SQLULEN row, int32_t ctype, SQLLEN buflen, SQLLEN bind_type,
                                 void* target, SQLLEN* indicator, void** data_out, SQLLEN** indicator_out) {
  *data_out = nullptr;
  *indicator_out = nullptr;
  const elem_row* e = find_elem(ctype);
  if (!e) return 0;
  msdrv_desc* ard = msdrv_stmt_ard(stmt);
  const SQLLEN offset = ard && ard->desc_bind_offset_ptr ? *ard->desc_bind_offset_ptr : 0;
  const SQLLEN elem = e->size ? e->size : buflen;
  const SQLLEN r = static_cast<SQLLEN>(row);
  if (target) *data_out = static_cast<char*>(target) + offset + r * (bind_type > 0 ? bind_type : elem);
  if (indicator)
    *indicator_out = reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(indicator) + offset +
                                               r * (bind_type > 0 ? bind_type : static_cast<SQLLEN>(sizeof(SQLLEN))));
  return 1;
}

SQLRETURN msdrv_bindcol(msdrv_stmt* s, int32_t column, int32_t ctype, void* target, SQLLEN buflen, SQLLEN* indicator) {
  if (column < 0 || column > 9999) return post(s, MSDRV_E_07009);
  if (column == 0) {
    if (s->attr.use_bookmarks == SQL_UB_OFF) return post(s, MSDRV_E_07006);
    if (target && ctype != SQL_C_BOOKMARK && ctype != SQL_C_VARBOOKMARK) return post(s, MSDRV_E_HY003);
  }
  if (buflen < 0) return post(s, MSDRV_E_HY090);
  if (target && ((ctype == SQL_C_CHAR && buflen < 1) || (ctype == SQL_C_WCHAR && buflen < 2)))
    return post(s, MSDRV_E_HY090);
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_BINDCOL)) return SQL_ERROR;
  msdrv_desc* ard = msdrv_stmt_ard(s);
  if (!ard) return post(s, MSDRV_E_HY001);
  desc_changed(ard);
  if (column == 0) {
    s->bind.bookmark_target = target;
    s->bind.bookmark_indicator = target ? indicator : nullptr;
    s->bind.bookmark_buflen = buflen;
    s->bind.bookmark_ctype = ctype;
    if (!target && s->bind.highest_col == 0) s->bind.highest_col = -1;
    if (target && s->bind.highest_col < 0) s->bind.highest_col = 0;
    return SQL_SUCCESS;
  }
  if (!target) {
    if (column <= ard->desc_count && ard->desc_record) {
      msdrv_desc_rec* r = &ard->desc_record[column - 1];
      r->data_ptr = nullptr;
      r->indicator_ptr = nullptr;
      r->octet_length_ptr = nullptr;
      r->desc_putcount = 0;
      r->desc_need_data = 0;
    }
    ard->desc_count = highest_bound(ard);
    s->bind.highest_col = ard->desc_count > 0 ? ard->desc_count : s->bind.bookmark_target ? 0 : -1;
    return SQL_SUCCESS;
  }
  if (!bind_ctype_known(ctype)) return post(s, MSDRV_E_HY003);
  /* Room for every result column at once, so binding column by column does not grow the
   * records each time; the count follows the highest bound column alone. */
  const int32_t want = column > s->fetch.result_cols ? column : s->fetch.result_cols;
  if (!grow(ard, want)) return post(s, MSDRV_E_HY001);
  for (int32_t i = ard->desc_count; i < column; i++) ard->desc_record[i].position = i + 1;
  bind_app_record(&ard->desc_record[column - 1], column, ctype, target, buflen, indicator);
  if (column > ard->desc_count) ard->desc_count = column;
  if (column > s->bind.highest_col) s->bind.highest_col = column;
  return SQL_SUCCESS;
}

SQLRETURN msdrv_bindparameter(msdrv_stmt* s, int32_t number, int32_t iotype, int32_t ctype, int32_t sqltype,
                              SQLULEN column_size, int32_t digits, void* value, SQLLEN buflen, SQLLEN* indicator) {
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_BINDPARAMETER)) return SQL_ERROR;
  if (number < 1) return post(s, MSDRV_E_07009);
  if (iotype != SQL_PARAM_INPUT && iotype != SQL_PARAM_INPUT_OUTPUT && iotype != SQL_PARAM_OUTPUT)
    return post(s, MSDRV_E_HY105);
  if (sqltype < -11 || sqltype > 93 || (sqltype < -7 && sqltype > -8)) return post(s, MSDRV_E_HY004);
  /* A GUID is an ODBC type the server has no kind for: not implemented, not a bad type. */
  if (sqltype == SQL_GUID) return post(s, MSDRV_E_HYC00);
  /* The buffers are deferred: an application may bind offsets that a bind offset set later
   * makes addresses, so nothing is read through them here; execution checks the indicator. */
  if (!value && !indicator && iotype != SQL_PARAM_OUTPUT) return post(s, MSDRV_E_HY009);
  if (ctype == SQL_C_DEFAULT) {
    ctype = sqltype_default_ctype(sqltype);
    if (ctype == SQL_C_DEFAULT) return post(s, MSDRV_E_HY004);
  }
  if (!bind_ctype_known(ctype) || ctype == SQL_C_DEFAULT) return post(s, MSDRV_E_HY003);
  const int32_t server_sqltype = sqltype_narrow(sqltype);
  bool allowed = true;
  if (iotype != SQL_PARAM_OUTPUT) allowed = allowed && conversion_allowed(server_sqltype, ctype, 0);
  if (iotype != SQL_PARAM_INPUT) allowed = allowed && conversion_allowed(server_sqltype, ctype, 1);
  if (!allowed) return post(s, MSDRV_E_07006);
  msdrv_desc* apd = msdrv_stmt_apd(s);
  msdrv_desc* ipd = s->ipd;
  if (!apd || !ipd) return post(s, MSDRV_E_HY001);
  const int32_t want = number > s->exec.param_count ? number : s->exec.param_count;
  if (!grow(apd, want) || !grow(ipd, want)) return post(s, MSDRV_E_HY001);
  for (msdrv_desc* d : {apd, ipd}) {
    desc_changed(d);
    for (int32_t i = d->desc_count; i < number; i++) d->desc_record[i].position = i + 1;
    if (number > d->desc_count) d->desc_count = number;
  }
  MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "APD COUNT=%d\n", apd->desc_count);
  MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "IPD COUNT=%d\n", ipd->desc_count);
  bind_app_record(&apd->desc_record[number - 1], number, ctype, value, buflen, indicator);
  msdrv_desc_rec* p = &ipd->desc_record[number - 1];
  p->position = number;
  set_types(p, sqltype);
  p->parameter_type = static_cast<int16_t>(iotype);
  p->length = column_size;
  p->precision = static_cast<int16_t>(column_size > 32767 ? 32767 : column_size);
  p->scale = static_cast<int16_t>(digits);
  return SQL_SUCCESS;
}

int32_t bind_param_bound(const msdrv_stmt* s, int32_t number) {
  const msdrv_desc* apd = msdrv_stmt_apd(s);
  if (!apd || number < 1 || number > apd->desc_count || !apd->desc_record) return 0;
  const msdrv_desc_rec* a = &apd->desc_record[number - 1];
  return a->position == number && a->concise_type != 0;
}

void bind_unbind_columns(msdrv_stmt* s) {
  if (msdrv_desc* ard = msdrv_stmt_ard(s)) {
    desc_free_records(ard);
    ard->desc_bind_type = 0;
    ard->desc_count_by_user = 0;
    ard->desc_in_rows_processed = 0;
  }
  s->attr.row_bind_type = 0; /* the attribute mirrors the field */
  s->bind.bookmark_target = nullptr;
  s->bind.bookmark_indicator = nullptr;
  s->bind.highest_col = -1;
}

void bind_reset_params(msdrv_stmt* s) {
  if (msdrv_desc* apd = msdrv_stmt_apd(s)) desc_free_records(apd);
  /* The IPD keeps the server's descriptions: only the application's declarations go. */
  if (s->ipd) desc_changed(s->ipd);
  if (s->ipd && s->ipd->desc_record)
    for (int32_t i = 0; i < s->ipd->desc_count; i++) {
      s->ipd->desc_record[i].concise_type = 0;
      s->ipd->desc_record[i].type = 0;
      s->ipd->desc_record[i].parameter_type = SQL_PARAM_INPUT;
    }
  s->dae.param = 0;
}

namespace {

/* The record pair of a parameter and the row's raw addresses: row-wise rows bind_type
 * bytes apart, column-wise values the element size (the buffer length for character and
 * binary data) and indicators sizeof(SQLLEN) apart; the bind offset applies to both. */
bool param_row(msdrv_stmt* s, int32_t number, SQLULEN row, msdrv_desc_rec** ao, msdrv_desc_rec** po, char** data,
               SQLLEN** ind, msdrv_errindex* why = nullptr) {
  msdrv_desc* apd = msdrv_stmt_apd(s);
  msdrv_desc* ipd = s->ipd;
  if (!apd || !ipd || number < 1 || number > apd->desc_count || number > ipd->desc_count) return false;
  msdrv_desc_rec* a = &apd->desc_record[number - 1];
  *ao = a;
  *po = &ipd->desc_record[number - 1];
  const SQLLEN r = row > 0 ? static_cast<SQLLEN>(row - 1) : 0;
  const SQLLEN offset = apd->desc_bind_offset_ptr ? *apd->desc_bind_offset_ptr : 0;
  const int32_t esize = bind_element_size(a->concise_type);
  const SQLLEN elem = esize ? esize : a->octet_length;
  const SQLLEN bt = apd->desc_bind_type;
  /* A value bound without a buffer length (SQLSetParam's SQL_SETPARAM_VALUE_MAX) has no
   * element size: only the first row of a column-wise array can be found. */
  if (elem < 0 && bt <= 0 && r > 0) {
    if (why) *why = MSDRV_E_HY090;
    return false;
  }
  *data = a->data_ptr ? static_cast<char*>(a->data_ptr) + offset + r * (bt > 0 ? bt : elem) : nullptr;
  SQLLEN* base = a->indicator_ptr ? a->indicator_ptr : a->octet_length_ptr;
  *ind = base ? reinterpret_cast<SQLLEN*>(reinterpret_cast<char*>(base) + offset +
                                          r * (bt > 0 ? bt : static_cast<SQLLEN>(sizeof(SQLLEN))))
              : nullptr;
  return true;
}

}  // namespace

SQLLEN* bind_param_indicator(msdrv_stmt* s, int32_t number, SQLULEN row) {
  msdrv_desc_rec *a = nullptr, *p = nullptr;
  char* data = nullptr;
  SQLLEN* ind = nullptr;
  return param_row(s, number, row, &a, &p, &data, &ind) ? ind : nullptr;
}

int32_t bind_param_value(msdrv_stmt* s, int32_t number, SQLULEN row, const void** out, SQLLEN* length,
                         msdrv_errindex* errindex) {
  *out = nullptr;
  *length = 0;
  *errindex = MSDRV_E_NONE;
  msdrv_desc_rec *a = nullptr, *p = nullptr;
  char* data = nullptr;
  SQLLEN* ind = nullptr;
  msdrv_errindex why = MSDRV_E_HY000;
  if (row < 1 || row > static_cast<SQLULEN>(s->attr.paramset_size > 0 ? s->attr.paramset_size : 1) ||
      !param_row(s, number, row, &a, &p, &data, &ind, &why)) {
    *errindex = why;
    return 0;
  }
  /* An output-only parameter sends no value: its indicator is the driver's to write. */
  if (p->parameter_type == SQL_PARAM_OUTPUT) return 1;
  const int32_t ctype = a->concise_type;
  SQLLEN len = ind ? msdrv_len_get(ind) : SQL_NTS;
  if (len == SQL_NULL_DATA || len == SQL_DEFAULT_PARAM) {
    *length = -1;
    return 1;
  }
  if (len == SQL_DATA_AT_EXEC || len <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
    if (len != SQL_DATA_AT_EXEC && ctype != SQL_C_CHAR && ctype != SQL_C_WCHAR && ctype != SQL_C_BINARY) {
      *errindex = MSDRV_E_HY090;
      return 0;
    }
    *length = -2;
    return 1;
  }
  if (!data) {
    /* An output parameter needs no value; an input one without a buffer has none. */
    if (p->parameter_type == SQL_PARAM_OUTPUT) return 1;
    *length = -1;
    return 1;
  }
  if (len == SQL_NTS) {
    /* A text without a length ends at its NUL, never past the buffer it was bound with. */
    const SQLLEN max = a->octet_length > 0 ? a->octet_length : -1;
    if (ctype == SQL_C_CHAR)
      len = text_length(data, max);
    else if (ctype == SQL_C_WCHAR)
      len = wide_length(reinterpret_cast<const char16_t*>(data), max);
    else if (ctype == SQL_C_BINARY) {
      const int32_t sqltype = p->concise_type;
      (void)sqltype;
      *errindex = MSDRV_E_HY090;
      return 0;
    } else
      len = bind_element_size(ctype);
  } else if (len < 0) {
    *errindex = MSDRV_E_HY090;
    return 0;
  }
  /* A length beyond the buffer the value was bound with is cut to that buffer. */
  if ((ctype == SQL_C_CHAR || ctype == SQL_C_WCHAR || ctype == SQL_C_BINARY) && a->octet_length > 0 &&
      len > a->octet_length)
    len = a->octet_length;
  *out = data;
  *length = len;
  return 1;
}

int32_t msdrv_set_param_status(msdrv_stmt* s, SQLULEN row, SQLRETURN rc) {
  if (msdrv_tag(s) != MSDRV_TAG_STMT) return SQL_INVALID_HANDLE;
  if (row < 1) return -1;
  if (s->attr.paramset_size < 2 || !s->attr.param_status_ptr) return 0;
  SQLUSMALLINT v = static_cast<SQLUSMALLINT>(rc);
  if (rc == SQL_ERROR)
    v = SQL_PARAM_ERROR;
  else if (rc == SQL_SUCCESS || rc == SQL_NO_DATA) /* a row that changed nothing ran well */
    v = SQL_PARAM_SUCCESS;
  else if (rc == SQL_SUCCESS_WITH_INFO)
    v = SQL_PARAM_SUCCESS_WITH_INFO;
  static_cast<SQLUSMALLINT*>(s->attr.param_status_ptr)[row - 1] = v;
  return 0;
}
