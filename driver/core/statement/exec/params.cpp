/* Sending parameter values: one record per parameter of one row of the parameter set,
 * appended to the execute request after its header. Values travel as the server's literal
 * texts (raw bytes for the binary codes), converted from the bound C type. A value that
 * cannot cross unchanged fails the row before anything is sent; a cut fraction makes the
 * row's result SQL_SUCCESS_WITH_INFO. */
#include "bind.h"
#include "codec_execute.h"
#include "desc.h"
#include "diag.h"
#include "execute.h"
#include "literal.h"
#include "records.h"
#include "svreq.h"
#include "svtype.h"
#include "trace.h"

namespace {

int32_t append(msdrv_stmt* s, const codec_param_record* rec) {
  msdrv_dbc* dbc = s->dbc;
  const codec_conv conv = svreq_conv(dbc);
  const int32_t rc = codec_execute_encode_param(dbc->session->body, &conv, svtype_is_character(rec->code), rec);
  if (rc != CODEC_OK) {
    svreq_post_codec_error(MSDRV_HSTMT, s, rc);
    return 0;
  }
  return 1;
}

}  // namespace

SQLRETURN send_param_data(msdrv_stmt* s, SQLULEN row, int32_t count) {
  if (!s->dbc || !s->dbc->session) return SQL_ERROR;
  msdrv_desc* ipd = s->ipd;
  SQLRETURN result = SQL_SUCCESS;
  for (int32_t i = 1; i <= count; i++) {
    const msdrv_param_desc* sd = s->exec.param_desc && i <= s->exec.param_count ? &s->exec.param_desc[i - 1] : nullptr;
    codec_param_record rec = {CODEC_PARAM_VALUE, SQL_PARAM_INPUT, 0, static_cast<uint16_t>(i), nullptr, 0};
    if (!bind_param_bound(s, i)) {
      /* An output marker the application did not bind still gets its (empty) record. */
      if (sd && sd->iotype == SQL_PARAM_OUTPUT) {
        rec.iotype = SQL_PARAM_OUTPUT;
        if (!append(s, &rec)) return SQL_ERROR;
        continue;
      }
      push_error(MSDRV_HSTMT, s, SQL_ERROR, MSDRV_E_07001, -1, nullptr);
      return SQL_ERROR;
    }
    const msdrv_desc_rec* a = &msdrv_stmt_apd(s)->desc_record[i - 1];
    const msdrv_desc_rec* p = &ipd->desc_record[i - 1];
    rec.iotype = static_cast<uint16_t>(p->parameter_type ? p->parameter_type : SQL_PARAM_INPUT);
    const void* data = nullptr;
    SQLLEN length = 0;
    msdrv_errindex errindex = MSDRV_E_NONE;
    if (!bind_param_value(s, i, row, &data, &length, &errindex)) {
      push_error(MSDRV_HSTMT, s, SQL_ERROR, errindex, -1, nullptr);
      return SQL_ERROR;
    }
    if (length == -2) {
      MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "DELAY OR NULL SKIP DATA\n");
      rec.value_flag = CODEC_PARAM_AT_EXEC;
    } else if (length == -1) {
      rec.value_flag = CODEC_PARAM_NULL;
    } else if (rec.iotype != SQL_PARAM_OUTPUT && data) {
      /* The declared SQL type of the IPD; a record the application never declared takes
       * the type the server described. */
      int32_t sqltype = p->concise_type;
      if (!sqltype) sqltype = SQL_VARCHAR;
      /* A value beyond what a request can carry is refused, not sent cut. */
      if (length > INT32_MAX) {
        push_error(MSDRV_HSTMT, s, SQL_ERROR, MSDRV_E_HY090, -1, nullptr);
        return SQL_ERROR;
      }
      int32_t len = static_cast<int32_t>(length);
      uint16_t code = 0;
      msdrv_errindex index = MSDRV_E_NONE;
      /* The declared precision and scale bound a decimal target. */
      const char* literal =
          msdrv_cvt2str_sized(s, a->concise_type, sqltype, p->precision, p->scale, data, &code, &len, &index);
      if (!literal && index) {
        if (index != MSDRV_E_HY001) push_error(MSDRV_HSTMT, s, SQL_ERROR, index, -1, nullptr);
        return SQL_ERROR;
      }
      if (index) {
        MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "CONVERTION WARN\n");
        push_error(MSDRV_HSTMT, s, SQL_SUCCESS_WITH_INFO, index, -1, nullptr);
        /* A value changed on its way is never a plain success. */
        result = SQL_SUCCESS_WITH_INFO;
      }
      rec.code = code;
      if (literal && len > 0) {
        rec.data = literal;
        rec.length = len;
      }
    }
    if (!append(s, &rec)) return SQL_ERROR;
  }
  return result;
}
