/* Procedure call results: an output row (one value per output or input/output marker)
 * copied into the bound output parameters, or kept as a one-row local result when none is
 * bound; or the description of a result set opened as a query's. */
#include <string.h>

#include "bind.h"
#include "codec_execute.h"
#include "convert_out.h"
#include "desc.h"
#include "diag.h"
#include "execute.h"
#include "fetch_cache.h"
#include "kvn/mssp.h"
#include "records.h"
#include "slots.h"
#include "svreq.h"
#include "svtype.h"

namespace {

bool is_output(uint16_t iotype) { return iotype == SQL_PARAM_INPUT_OUTPUT || iotype == SQL_PARAM_OUTPUT; }

/* Copies one output value into the parameter it belongs to. */
SQLRETURN copy_to_param(msdrv_stmt* s, int32_t number, const msdrv_param_desc* d, const char* text, int32_t length) {
  const msdrv_desc_rec* a = &msdrv_stmt_apd(s)->desc_record[number - 1];
  void* target = a->data_ptr;
  SQLLEN* ind = a->indicator_ptr ? a->indicator_ptr : a->octet_length_ptr;
  if (!text || length < 1) {
    if (ind) msdrv_len_set(ind, SQL_NULL_DATA);
    return SQL_SUCCESS;
  }
  const int32_t buflen = a->octet_length > INT32_MAX ? INT32_MAX : static_cast<int32_t>(a->octet_length);
  int32_t out_length = 0, used = 0;
  msdrv_errindex errindex = MSDRV_E_NONE;
  SQLRETURN rc = SQL_SUCCESS;
  if (target) {
    /* SQL_C_NUMERIC takes the APD's precision and scale, as a column takes the ARD's. */
    const bool numeric = a->concise_type == SQL_C_NUMERIC;
    rc = msdrv_copy_value_to_user(s, target, a->concise_type, buflen, numeric ? a->precision : 0,
                                  numeric ? a->scale : 0, &out_length, &used, &errindex, text, length,
                                  static_cast<int32_t>(d->code), static_cast<int32_t>(d->p2), length);
    if (errindex)
      push_error(MSDRV_HSTMT, s, rc == SQL_ERROR ? SQL_ERROR : SQL_SUCCESS_WITH_INFO, errindex, -1, nullptr);
  } else if (a->concise_type == SQL_C_WCHAR) {
    const int32_t units = mshdl_utf8_to_wchar(text, length, nullptr, 0);
    out_length = units > 0 ? units * 2 : 0;
  } else {
    out_length = length;
  }
  if (ind && rc != SQL_ERROR) msdrv_len_set(ind, out_length);
  return rc;
}

}  // namespace

SQLRETURN proc_output_row(msdrv_stmt* s, wire_reader* r, uint32_t columns) {
  const codec_conv conv = svreq_conv(s->dbc);
  /* The k-th value belongs to the k-th output or input/output marker. */
  int32_t outputs[256];
  int32_t n = 0;
  for (int32_t i = 1; i <= s->exec.param_count && n < 256 && s->exec.param_desc; i++)
    if (is_output(s->exec.param_desc[i - 1].iotype)) outputs[n++] = i;
  if (static_cast<int32_t>(columns) != n) return svreq_refuse_reply(MSDRV_HSTMT, s, nullptr);
  bool any_bound = false;
  for (int32_t k = 0; k < n; k++) {
    const int32_t p = outputs[k];
    if (bind_param_bound(s, p) && s->ipd->desc_record[p - 1].parameter_type != SQL_PARAM_INPUT) any_bound = true;
  }
  /* The values as a one-row local result, typed and sized by their markers. */
  if (!s->ird || msdrv_init_desc(s, MSDRV_DESC_IRD, SVACT_PROC_CALL, n) != SQL_SUCCESS)
    return post(s, SQL_ERROR, MSDRV_E_HY001);
  memset(s->ird->desc_record, 0, sizeof(msdrv_desc_rec) * static_cast<size_t>(n));
  s->ird->desc_count = n;
  for (int32_t k = 0; k < n; k++) {
    const msdrv_param_desc* d = &s->exec.param_desc[outputs[k] - 1];
    s->ird->desc_record[k].position = k + 1;
    if (!desc_save_result_column(s, k + 1, nullptr, nullptr, {d->code, d->p1, d->p2}, d->p4, 1)) return SQL_ERROR;
    s->ird->desc_record[k].sv_size = d->size;
  }
  s->fetch.result_cols = n;
  s->exec.proc_result = 0;
  SQLRETURN rc = exec_open_cache(s);
  if (rc == SQL_ERROR) return rc;
  s->cursor.state = MSDRV_CURSOR_LOCAL;
  for (int32_t k = 0; k < n; k++) {
    uint16_t code = 0;
    const char* text = nullptr;
    int32_t length = 0;
    if (codec_execute_decode_output(r, &conv, &code, &text, &length) != CODEC_OK) {
      msdrv_fmc_free(s);
      s->cursor.state = MSDRV_CURSOR_CLOSED;
      return svreq_refuse_reply(MSDRV_HSTMT, s, nullptr);
    }
    SQLRETURN vrc = fmc_aval_str(s, 1, k + 1, text);
    if (vrc == SQL_ERROR) rc = vrc;
    if (any_bound) {
      const int32_t p = outputs[k];
      if (bind_param_bound(s, p) && s->ipd->desc_record[p - 1].parameter_type != SQL_PARAM_INPUT) {
        SQLRETURN crc = copy_to_param(s, p, &s->exec.param_desc[p - 1], text, length);
        if (crc != SQL_SUCCESS) rc = crc;
      }
    }
  }
  msdrv_fmc_complete(s);
  if (any_bound) {
    /* The values went to the parameters: the row is not offered to fetch. */
    msdrv_fmc_free(s);
    s->cursor.state = MSDRV_CURSOR_CLOSED;
  }
  return rc;
}

SQLRETURN proc_result_set(msdrv_stmt* s, wire_reader* r, uint32_t columns) {
  const codec_conv conv = svreq_conv(s->dbc);
  const int32_t n = columns > 4096 ? 4096 : static_cast<int32_t>(columns);
  if (msdrv_init_desc(s, MSDRV_DESC_IRD, SVACT_PROC_CALL, n) != SQL_SUCCESS) return post(s, SQL_ERROR, MSDRV_E_HY001);
  memset(s->ird->desc_record, 0, sizeof(msdrv_desc_rec) * static_cast<size_t>(n));
  s->ird->desc_count = n;
  for (int32_t j = 1; j <= n; j++) {
    codec_item_desc d;
    if (codec_execute_decode_column(r, &conv, &d) != CODEC_OK) return svreq_refuse_reply(MSDRV_HSTMT, s, nullptr);
    s->ird->desc_record[j - 1].position = j;
    if (!desc_save_result_column(s, j, d.name, d.table, {d.code, d.p1, d.p2}, d.p4, d.nullable)) return SQL_ERROR;
    s->ird->desc_record[j - 1].sv_size = d.size;
    if (svtype_is_long(d.code)) s->fetch.bulk_text = 1;
  }
  s->fetch.result_cols = n;
  SQLRETURN rc = exec_open_cache(s);
  if (rc == SQL_ERROR) return rc;
  s->cursor.state = MSDRV_CURSOR_SERVER;
  s->cursor.txn_lost = msdrv_txn_lost(s->dbc);
  return rc;
}
