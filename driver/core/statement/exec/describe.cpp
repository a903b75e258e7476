/* Column description: SQLDescribeCol and SQLColAttribute read the IRD records a prepare
 * or an execution filled; SQLNativeSql hands the text back unchanged. Every text goes into
 * the application's buffer within the length it gave. */
#include <string.h>

#include "desc.h"
#include "diag.h"
#include "execute.h"
#include "records.h"
#include "sequence.h"
#include "slots.h"

namespace {

/* 1 when the statement has a result whose columns can be described. */
bool describable(const msdrv_stmt* s) {
  // Beyond at least one counted column and an IRD, the statement must have run or prepared a
  // select or a procedure call, or its last result kind must pass msdrv_result_readable.
  if (s->fetch.result_cols < 1 || !s->ird) return false;
  return s->exec.action == SVACT_SELECT || s->exec.action == SVACT_PROC_CALL ||
         msdrv_result_readable(s->exec.last_action);
}

}  // namespace

// outlen always gets the whole length in bytes, truncated or not; a null text counts as empty, and
// a missing buffer or a buflen of zero or less only reports that length.
SQLRETURN exec_copy_out(int32_t htype, void* h, const char* text, char* out, int32_t buflen, int32_t* outlen) {
  if (!text) text = "";
  const int32_t len = static_cast<int32_t>(strlen(text));
  if (outlen) *outlen = len;
  if (!out || buflen <= 0) return SQL_SUCCESS;
  // len < buflen leaves room for the NUL: "abc" with buflen 4 copies all four bytes, terminator
  // included.
  if (len < buflen) {
    memcpy(out, text, static_cast<size_t>(len) + 1);
    return SQL_SUCCESS;
  }
  // The text does not fit: for "abcdef" (6) and buflen 4 at most 3 bytes go, where msdrv_utf8_cut
  // places the cut, then a NUL, 01004 and SQL_SUCCESS_WITH_INFO, with outlen still 6.
  const int32_t n = msdrv_utf8_cut(text, len, buflen - 1);
  memcpy(out, text, static_cast<size_t>(n));
  out[n] = 0;
  push_error(htype, h, SQL_SUCCESS_WITH_INFO, MSDRV_E_01004, -1, nullptr);
  return SQL_SUCCESS_WITH_INFO;
}

SQLRETURN msdrv_describecol(msdrv_stmt* s, int32_t column, char* name, int32_t buflen, SQLSMALLINT* namelen,
                            SQLSMALLINT* sqltype, SQLULEN* size, SQLSMALLINT* digits, SQLSMALLINT* nullable) {
  // The checks run in this order: sequence state, cancel (HY008), no describable result (07005),
  // column out of range (07009), negative buflen (HY090).
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_DESCRIBECOL)) return SQL_ERROR;
  if (s->exec.canceled) return post(s, SQL_ERROR, MSDRV_E_HY008);
  if (!describable(s)) return post(s, SQL_ERROR, MSDRV_E_07005);
  // The column must lie within both the result's count and the IRD's records; 0 and any number
  // past either are refused.
  if (column < 1 || column > s->fetch.result_cols || column > s->ird->desc_count)
    return post(s, SQL_ERROR, MSDRV_E_07009);
  if (buflen < 0) return post(s, SQL_ERROR, MSDRV_E_HY090);
  int16_t type = 0, scale = 0, null = 0, code = 0;
  SQLULEN colsize = 0;
  uint32_t svsize = 0;
  // This supplies the SQL type, column size, scale and nullability; a nonzero return is reported
  // as a bad column.
  if (msdrv_get_descinfo(s->ird, column, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, &type, &colsize,
                         &scale, &null, &code, &svsize) != 0)
    return post(s, SQL_ERROR, MSDRV_E_07009);
  const msdrv_desc_rec* r = &s->ird->desc_record[column - 1];
  int32_t len = 0;
  // A truncated name gives SQL_SUCCESS_WITH_INFO as rc, but every other output below is still
  // filled.
  SQLRETURN rc = exec_copy_out(MSDRV_HSTMT, s, r->name, name, buflen, &len);
  if (namelen) *namelen = static_cast<SQLSMALLINT>(len);
  // The record's concise type wins when it is nonzero; otherwise the type from msdrv_get_descinfo
  // is used.
  if (sqltype) *sqltype = r->concise_type ? r->concise_type : type;
  if (size) *size = colsize;
  if (digits) *digits = scale;
  if (nullable) *nullable = null;
  return rc;
}

SQLRETURN msdrv_colattribute(msdrv_stmt* s, int32_t column, int32_t field, void* buffer, int32_t buflen,
                             SQLSMALLINT* length, SQLLEN* number, int32_t wide) {
  if (msdrv_tag(s->dbc) != MSDRV_TAG_DBC) return SQL_INVALID_HANDLE;
  if (!msdrv_stmt_may_run(s, MSDRV_CALL_COLATTRIBUTE)) return SQL_ERROR;
  if (!describable(s)) return post(s, SQL_ERROR, MSDRV_E_07005);
  // The count fields are answered before the column check, so any column number, 0 included, gets
  // the result's column count.
  if (field == SQL_DESC_COUNT || field == SQL_COLUMN_COUNT) {
    if (number) *number = s->fetch.result_cols;
    return SQL_SUCCESS;
  }
  // Field 1212 answers 0 for every column, also before the column check.
  if (field == 1212) {
    if (number) *number = 0;
    return SQL_SUCCESS;
  }
  if (column < 1 || column > s->fetch.result_cols || column > s->ird->desc_count)
    return post(s, SQL_ERROR, MSDRV_E_07009);
  const msdrv_desc_rec* r = &s->ird->desc_record[column - 1];
  bool numeric = true;
  SQLLEN v = 0;
  const char* text = nullptr;
  // The text fields read from the descriptor land here, cut to fit and NUL-ended.
  char scratch[1024];
  switch (field) {
    case SQL_DESC_CONCISE_TYPE:
      v = r->concise_type;
      break;
    case SQL_DESC_TYPE:
      v = r->type;
      break;
    case SQL_COLUMN_LENGTH:
    case SQL_DESC_OCTET_LENGTH:
      v = r->octet_length;
      break;
    case SQL_DESC_LENGTH:
      v = static_cast<SQLLEN>(r->length);
      break;
    case SQL_COLUMN_PRECISION: {
      /* ODBC 2's precision is the column size, as SQLDescribeCol gives it (a long
       * column's whole size does not fit the descriptor's precision). */
      int16_t type = 0, scale = 0, null = 0, code = 0;
      SQLULEN colsize = 0;
      uint32_t svsize = 0;
      if (msdrv_get_descinfo(s->ird, column, nullptr, 0, nullptr, nullptr, 0, nullptr, nullptr, 0, nullptr, &type,
                             &colsize, &scale, &null, &code, &svsize) != 0)
        return post(s, SQL_ERROR, MSDRV_E_07009);
      // The clamp keeps a huge size within range: a colsize of 3,000,000,000 gives INT32_MAX.
      v = colsize > static_cast<SQLULEN>(INT32_MAX) ? INT32_MAX : static_cast<SQLLEN>(colsize);
      break;
    }
    case SQL_DESC_PRECISION:
      v = r->precision;
      break;
    case SQL_COLUMN_SCALE:
    case SQL_DESC_SCALE:
      v = r->scale;
      break;
    case SQL_DESC_DISPLAY_SIZE:
      v = r->display_size;
      break;
    case SQL_COLUMN_NULLABLE:
    case SQL_DESC_NULLABLE:
      v = r->nullable;
      break;
    case SQL_DESC_UNSIGNED:
      v = r->is_unsigned;
      break;
    case SQL_DESC_FIXED_PREC_SCALE:
      v = r->fixed_prec_scale;
      break;
    case SQL_DESC_UPDATABLE:
      v = r->updatable;
      break;
    case SQL_DESC_AUTO_UNIQUE_VALUE:
      v = r->auto_unique;
      break;
    case SQL_DESC_CASE_SENSITIVE:
      v = r->case_sensitive;
      break;
    case SQL_DESC_SEARCHABLE:
      v = r->searchable;
      break;
    case SQL_DESC_NUM_PREC_RADIX:
      v = r->radix;
      break;
    case SQL_DESC_UNNAMED:
      // An empty name makes the column SQL_UNNAMED.
      v = r->name[0] ? SQL_NAMED : SQL_UNNAMED;
      break;
    case SQL_COLUMN_NAME:
    case SQL_DESC_NAME:
    case SQL_DESC_LABEL:
    // These four fields all give the record's one name.
    case SQL_DESC_BASE_COLUMN_NAME:
      numeric = false;
      text = r->name;
      break;
    case SQL_DESC_CATALOG_NAME:
      numeric = false;
      // The catalog is the connection's current one, the same for every column.
      text = s->dbc->current_catalog;
      break;
    case SQL_DESC_TYPE_NAME:
    case SQL_DESC_TABLE_NAME:
    case SQL_DESC_BASE_TABLE_NAME:
    case SQL_DESC_SCHEMA_NAME:
    case SQL_DESC_LITERAL_PREFIX:
    case SQL_DESC_LITERAL_SUFFIX:
    case SQL_DESC_LOCAL_TYPE_NAME: {
      numeric = false;
      SQLINTEGER got = 0;
      scratch[0] = 0;
      // Only SQL_ERROR is refused, posted as HY091; the forced last byte below keeps a filled
      // scratch buffer NUL-ended.
      if (msdrv_get_descfield_value(s->ird, column, field, scratch, sizeof scratch, &got, 0) == SQL_ERROR)
        return post(s, SQL_ERROR, MSDRV_E_HY091);
      scratch[sizeof scratch - 1] = 0;
      text = scratch;
      break;
    }
    default:
      return post(s, SQL_ERROR, MSDRV_E_HY091);
  }
  // Numeric fields ignore buffer and buflen and set only number.
  if (numeric) {
    if (number) *number = v;
    return SQL_SUCCESS;
  }
  // buflen is checked only for text fields; SQL_NTS passes, and since it is negative, no text is
  // copied and only the length comes back.
  if (buflen < 0 && buflen != SQL_NTS) return post(s, SQL_ERROR, MSDRV_E_HY090);
  if (!text) text = "";
  if (!wide) {
    int32_t len = 0;
    SQLRETURN rc = exec_copy_out(MSDRV_HSTMT, s, text, static_cast<char*>(buffer), buflen, &len);
    if (length) *length = static_cast<SQLSMALLINT>(len);
    return rc;
  }
  /* Wide: UTF-16 units within buflen bytes, the terminator included. */
  const int32_t units_room = buflen > 0 ? buflen / 2 : 0;
  int32_t units = 0;
  SQLRETURN rc = SQL_SUCCESS;
  // An empty text writes only a terminator when there is room, and its length stays 0.
  if (!*text) {
    if (buffer && units_room > 0) static_cast<char16_t*>(buffer)[0] = 0;
  } else {
    // The length passed is strlen + 1, so the terminator is converted too; with no room the buffer
    // is passed as null.
    rc = mshdl_utf8_to_wide_out(text, static_cast<int32_t>(strlen(text)) + 1,
                                units_room > 0 ? static_cast<char16_t*>(buffer) : nullptr, units_room, &units);
    if (rc == SQL_ERROR) return post(s, SQL_ERROR, MSDRV_E_HY000);
    if (rc == SQL_SUCCESS_WITH_INFO) push_error(MSDRV_HSTMT, s, SQL_SUCCESS_WITH_INFO, MSDRV_E_01004, -1, nullptr);
  }
  // length is given in bytes, two for each unit.
  if (length) *length = static_cast<SQLSMALLINT>(units * 2);
  return rc;
}

SQLRETURN msdrv_nativesql(msdrv_dbc* dbc, const char* text, int32_t length, char* out, int32_t buflen,
                          SQLINTEGER* outlen) {
  // NativeSql posts on the connection handle: no session is 08003, a null text HY009, a bad length
  // HY090.
  if (!dbc->session) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_08003, -1, nullptr);
    return SQL_ERROR;
  }
  if (!text) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY009, -1, nullptr);
    return SQL_ERROR;
  }
  // SQL_NTS measures to the NUL; any other negative length is refused below.
  const int32_t n = length == SQL_NTS ? static_cast<int32_t>(strlen(text)) : length;
  if (n < 0 || (length != SQL_NTS && length < 0)) {
    push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY090, -1, nullptr);
    return SQL_ERROR;
  }
  // strnlen stops at a NUL inside a counted text: a length of 10 with a NUL at index 4 gives len
  // 4.
  const int32_t len = static_cast<int32_t>(strnlen(text, static_cast<size_t>(n)));
  if (outlen) *outlen = len;
  if (!out || buflen <= 0) {
    // A null buffer always succeeds with the length alone, as does a buflen of 0; only a real
    // buffer with a negative buflen is HY090.
    if (out && buflen < 0) {
      push_error(MSDRV_HDBC, dbc, SQL_ERROR, MSDRV_E_HY090, -1, nullptr);
      return SQL_ERROR;
    }
    return SQL_SUCCESS;
  }
  if (len < buflen) {
    memcpy(out, text, static_cast<size_t>(len));
    out[len] = 0;
    return SQL_SUCCESS;
  }
  // Truncation works as in exec_copy_out, but the 01004 warning goes on the connection handle.
  const int32_t c = msdrv_utf8_cut(text, len, buflen - 1);
  memcpy(out, text, static_cast<size_t>(c));
  out[c] = 0;
  push_error(MSDRV_HDBC, dbc, SQL_SUCCESS_WITH_INFO, MSDRV_E_01004, -1, nullptr);
  return SQL_SUCCESS_WITH_INFO;
}
