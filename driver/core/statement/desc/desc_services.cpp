/* Descriptor services for the statement engine: making sure a statement's descriptors exist
 * and hold enough records, filling records from the server's descriptions, reading them
 * back for describe, the IRD's row status and bookmarks, rows processed, long-column
 * lengths, and one parameter's value of one row for sending. */
#include <string.h>

#include <utility>

#include "desc.h"
#include "diag.h"
#include "records.h"
#include "svcodes.h"
#include "trace.h"
#include "stmt_state.h"

namespace {

// Used only in trace output; a type outside 1..4 gets a fixed label.
[[maybe_unused]] const char* init_type_name(int32_t type) {
  return type >= 1 && type <= 4 ? desc_type_name(type) : "UNKNOWN(ERROR)";
}

/* The statement's slot for a descriptor type: the explicit one when set (ARD, APD). */
msdrv_desc** desc_slot(msdrv_stmt* s, int32_t type) {
  // An explicit ARD or APD, when set, takes the place of the statement's own one. IRD and IPD are
  // always the statement's own. Any other type has no slot.
  switch (type) {
    case MSDRV_DESC_IRD:
      return &s->ird;
    case MSDRV_DESC_IPD:
      return &s->ipd;
    case MSDRV_DESC_ARD:
      return s->explicit_ard ? &s->explicit_ard : &s->ard;
    case MSDRV_DESC_APD:
      return s->explicit_apd ? &s->explicit_apd : &s->apd;
    default:
      return nullptr;
  }
}

// The descriptor's own connection comes first, then its statement's. When neither leads to an
// environment, SQL_OV_ODBC3 is assumed.
int32_t odbc_version_of(const msdrv_desc* d) {
  const msdrv_dbc* dbc = d->dbc ? d->dbc : d->stmt ? d->stmt->dbc : nullptr;
  return dbc && dbc->env ? dbc->env->odbc_version : SQL_OV_ODBC3;
}

/* Long server types: their values arrive in pieces. */
bool is_long_code(uint32_t code) {
  // For these codes, msdrv_get_descinfo reports the stored length as the column size instead of
  // the precision.
  static constexpr uint32_t kLong[] = {15, 16, 22, 32, 33, 34};
  for (uint32_t c : kLong)
    if (c == code) return true;
  return false;
}

/* The SQL types whose values carry a sign. */
bool sqltype_signed(int32_t sqltype) {
  // Only these types give is_unsigned 0. Text, binary, date-time and every other type give 1.
  switch (sqltype) {
    case SQL_TINYINT:
    case SQL_SMALLINT:
    case SQL_INTEGER:
    case SQL_BIGINT:
    case SQL_NUMERIC:
    case SQL_DECIMAL:
    case SQL_FLOAT:
    case SQL_REAL:
    case SQL_DOUBLE:
      return true;
    default:
      return false;
  }
}

// A missing descriptor is refused. The connection's current catalog is passed on only when it is
// non-empty.
msdrv_desc_result save_into(msdrv_stmt* s, msdrv_desc* d, int32_t pos, const char* colname, const char* table,
                            msdrv_svtype type, uint32_t zsize, int32_t nullable) {
  if (!d) return MSDRV_DESC_REFUSED;
  const char* catalog = s->dbc && s->dbc->current_catalog[0] ? s->dbc->current_catalog : nullptr;
  return save_desc_field(d, pos, colname, table, catalog, type, zsize, nullable);
}

/* The size of one element of a C type in a column-wise bound array; 0 for the types whose
 * size is the buffer length. */
SQLLEN ctype_element_size(int32_t ctype) {
  struct row {
    int32_t ctype;
    int32_t size;
  };
  // SQL_C_NUMERIC is 19 bytes: three one-byte members and a 16-byte value. Types not listed, such
  // as text and binary, give 0.
  static constexpr row kSizes[] = {
      {SQL_C_UTINYINT, 1},   {SQL_C_UBIGINT, 8},
      {SQL_C_STINYINT, 1},   {SQL_C_SBIGINT, 8},
      {SQL_C_ULONG, 4},      {SQL_C_USHORT, 2},
      {SQL_C_SLONG, 4},      {SQL_C_SSHORT, 2},
      {SQL_C_GUID, 16},      {SQL_C_BIT, 1},
      {SQL_C_TINYINT, 1},    {SQL_C_LONG, 4},
      {SQL_C_NUMERIC, 19},   {SQL_C_SHORT, 2},
      {SQL_C_FLOAT, 4},      {SQL_C_DOUBLE, 8},
      {SQL_C_DATE, 6},       {SQL_C_TIME, 6},
      {SQL_C_TIMESTAMP, 16}, {SQL_C_TYPE_DATE, 6},
      {SQL_C_TYPE_TIME, 6},  {SQL_C_TYPE_TIMESTAMP, 16},
  };
  for (const row& r : kSizes)
    if (r.ctype == ctype) return r.size;
  return 0;
}

}  // namespace

// Makes sure the statement's descriptor of this type exists and has at least count records. It
// never shrinks it, then records the action and ties the descriptor to the statement.
// SQL_INVALID_HANDLE comes back without a connection or with a type outside 1..4.
SQLRETURN msdrv_init_desc(msdrv_stmt* s, int32_t type, int32_t action, int32_t count) {
  if (!s->dbc || type < 1 || type > 4) return SQL_INVALID_HANDLE;
  MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "desc_type=%d:%s cmd_act=%d acount=%d\n", type,
              init_type_name(type), action, count);
  msdrv_desc** slot = desc_slot(s, type);
  if (!*slot) {
    msdrv_desc* d = nullptr;
    // A failed allocation returns before the slot is touched, so the slot stays null.
    SQLRETURN rc = msdrv_alloc_descriptor(s->dbc, &d, 1, s, type);
    if (rc != SQL_SUCCESS) return rc;
    *slot = d;
  }
  msdrv_desc* d = *slot;
  /* The callers make the records afresh after this. */
  desc_changed(d);
  if (count > d->desc_count) {
    if (!resize_desc_rec(d, count)) {
      // The diagnostic goes on the statement, since the caller works through it.
      push_error(MSDRV_HSTMT, s, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
      return SQL_ERROR;
    }
    d->desc_count = count;
  }
  d->stmt_action = action;
  d->stmt = s;
  return SQL_SUCCESS;
}

// Without an IRD there is nothing to size, and the call answers false.
bool msdrv_resize_rowdesc(msdrv_stmt* s, SQLULEN rows) {
  if (!s->ird) return false;
  return resize_status_ptr(s->ird, rows);
}

msdrv_desc_result msdrv_save_ird_field(msdrv_stmt* s, int32_t pos, const char* colname, const char* table,
                                       msdrv_svtype type, uint32_t zsize, int32_t nullable) {
  MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "POS=%d COL(%s)BASE(%s)DTTYPE(%d:%d:%d:%d)\n", pos,
              colname ? colname : "", table ? table : "", type.code, type.par1, type.par2, nullable);
  return save_into(s, s->ird, pos, colname, table, type, zsize, nullable);
}

bool desc_save_result_column(msdrv_stmt* s, int32_t pos, const char* colname, const char* table, msdrv_svtype type,
                             uint32_t zsize, int32_t nullable) {
  msdrv_desc_result rc = msdrv_save_ird_field(s, pos, colname, table, type, zsize, nullable);
  // A column whose server type is refused is saved again as text of size 1, so a description is
  // never lost to an unknown type. A position out of range is refused twice and ends in HY000.
  if (rc == MSDRV_DESC_REFUSED) rc = msdrv_save_ird_field(s, pos, colname, table, {SVTYPE_TEXT, 0, 0}, 1, nullable);
  if (rc == MSDRV_DESC_DONE) return true;
  post(s, rc == MSDRV_DESC_NO_MEMORY ? MSDRV_E_HY001 : MSDRV_E_HY000);
  return false;
}

msdrv_desc_result msdrv_save_ipd_field(msdrv_stmt* s, int32_t pos, const char* colname, const char* table,
                                       msdrv_svtype type, uint32_t zsize, int32_t nullable) {
  return save_into(s, s->ipd, pos, colname, table, type, zsize, nullable);
}

// Fills record pos from a server type description. The record must already exist (pos within
// desc_count), and no new records are made here.
msdrv_desc_result save_desc_field(msdrv_desc* d, int32_t pos, const char* colname, const char* table,
                                  const char* catalog, msdrv_svtype type, uint32_t zsize, int32_t nullable) {
  MSDRV_TRACE(d, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "[save_desc_field]\n");
  MSDRV_TRACE(d, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "DESCTYPE=%d:%s\n", d->desc_desc_type,
              desc_type_name(d->desc_desc_type));
  MSDRV_TRACE(d, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "ipos=%d\n", pos);
  MSDRV_TRACE(d, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "kvn_dttype=%d\n", type.code);
  if (pos < 1 || pos > d->desc_count || !d->desc_record) return MSDRV_DESC_REFUSED;
  // Extended codes are reduced to their base code, which is also what the record stores in
  // sv_code.
  if (type.code >= SVTYPE_EXT1000) type.code = desc_server_base_code(type.code);
  msdrv_desc_typeinfo ti;
  memset(&ti, 0, sizeof ti);
  if (!desc_server_typeinfo(type, zsize, odbc_version_of(d), &ti)) {
    MSDRV_TRACE(d, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "msdrv_esql2odbc_typeinfo error\n");
    return MSDRV_DESC_REFUSED;
  }
  const char* type_name = ti.type_name ? ti.type_name : "char";
  /* The pooled names first: a failure leaves the record as it was. */
  char* pooled_table = nullptr;
  char* pooled_catalog = nullptr;
  // Table and catalog are pooled before the record is touched, so a pooling failure returns
  // MSDRV_DESC_NO_MEMORY with the record unchanged.
  if (table && *table && !(pooled_table = desc_pool_string(d, table))) return MSDRV_DESC_NO_MEMORY;
  if (catalog && *catalog && !(pooled_catalog = desc_pool_string(d, catalog))) return MSDRV_DESC_NO_MEMORY;
  // Only row descriptors lose their concise type, data pointer, code and indicator. A parameter
  // record keeps what the application bound.
  const bool row_desc = d->desc_desc_type == MSDRV_DESC_ARD || d->desc_desc_type == MSDRV_DESC_IRD;
  desc_changed(d);
  msdrv_desc_rec* r = &d->desc_record[pos - 1];
  r->position = pos;
  r->desc_need_data = 0;
  r->sv_code = type.code;
  r->sv_par1 = type.par1;
  r->sv_par2 = type.par2;
  r->sv_size = static_cast<uint32_t>(ti.octet_length);
  r->sv_zsize = zsize;
  r->auto_unique = type.code == SVTYPE_SEQUENCE32 || type.code == SVTYPE_SEQUENCE64 ? 1 : 0;
  // Names are cut to 39 bytes, and a null name leaves the record's name empty.
  int32_t n = colname ? msdrv_utf8_cut(colname, static_cast<int32_t>(strlen(colname)), 39) : 0;
  if (n) memcpy(r->name, colname, static_cast<size_t>(n));
  r->name[n] = 0;
  r->base_table_name = pooled_table;
  r->case_sensitive = ti.case_sensitive;
  r->catalog_name = pooled_catalog;
  if (row_desc) {
    r->concise_type = ti.sql_type;
    r->data_ptr = nullptr;
    r->datetime_interval_code = 0;
    r->indicator_ptr = nullptr;
  }
  // Display size and length are filled only while below 1, so values set earlier survive a new
  // description.
  if (r->display_size < 1) r->display_size = ti.display_size;
  r->fixed_prec_scale = type.code == SVTYPE_DOLLAR ? 1 : 0;
  if (r->length < 1) r->length = ti.column_size;
  r->local_type_name = r->type_name = type_name;
  r->radix = 10;
  r->nullable = static_cast<int16_t>(nullable);
  r->octet_length = ti.octet_length;
  r->octet_length_ptr = nullptr;
  r->parameter_type = d->desc_desc_type == MSDRV_DESC_IPD ? SQL_PARAM_INPUT : 0;
  r->precision = ti.precision;
  r->scale = ti.scale;
  r->searchable = ti.searchable;
  r->table_name = pooled_table;
  // A verbose type already set is kept; the server's type fills it only while it is 0.
  if (r->type == 0) r->type = ti.sql_type;
  // SQL_TYPE_TIME (92), for example, gets code 92-91+1 = 2.
  if (ti.sql_type == SQL_TYPE_DATE || ti.sql_type == SQL_TYPE_TIME || ti.sql_type == SQL_TYPE_TIMESTAMP)
    r->datetime_interval_code = static_cast<int16_t>(ti.sql_type - SQL_TYPE_DATE + 1);
  r->unnamed = SQL_NAMED;
  /* Only the numbers carry a sign; every other kind reads as unsigned. */
  r->is_unsigned = sqltype_signed(ti.sql_type) ? 0 : 1;
  r->updatable = SQL_ATTR_READWRITE_UNKNOWN;
  // The schema is cleared on every save, so SQL_DESC_SCHEMA_NAME reads as empty afterwards.
  d->schema[0] = 0;
  return MSDRV_DESC_DONE;
}

int32_t msdrv_get_descinfo_korvane(msdrv_stmt* s, int32_t col, int16_t* code, int16_t* sqltype, uint32_t* size,
                                   uint32_t* par2, uint32_t* zsize, uint32_t* par1) {
  MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "ICOL=%d\n", col);
  // After a procedure call that returned no result set, the values are described by the IPD;
  // otherwise by the IRD.
  msdrv_desc* d = s->exec.last_action == msdrv_result_kind::proc_call && !s->exec.proc_result ? s->ipd : s->ird;
  if (!d) {
    MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "IMP_ROW ERROR\n");
    return -1;
  }
  if (!d->desc_record || d->desc_count < 1) {
    MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "DESC_REC ERROR\n");
    return -1;
  }
  // Only an out-of-range column pushes a diagnostic. The other -1 answers come back silently.
  if (col < 1 || col > d->desc_count) {
    MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "ICOL ERROR icol=%d\n", col);
    push_error(MSDRV_HSTMT, s, SQL_ERROR, MSDRV_E_07009, -1, nullptr);
    return -1;
  }
  msdrv_desc_rec* r = &d->desc_record[col - 1];
  // A record without a verbose type gets one worked out from its saved server type. If that fails,
  // 0 is returned as the SQL type.
  if (r->type == 0) {
    msdrv_desc_typeinfo ti;
    memset(&ti, 0, sizeof ti);
    if (desc_server_typeinfo({r->sv_code, r->sv_par1, r->sv_par2}, r->sv_zsize, odbc_version_of(d), &ti))
      r->type = ti.sql_type;
  }
  if (code) *code = static_cast<int16_t>(r->sv_code);
  if (sqltype) *sqltype = r->type;
  if (size) *size = r->sv_size;
  if (par2) *par2 = r->sv_par2;
  if (zsize) *zsize = r->sv_zsize;
  if (par1) *par1 = r->sv_par1;
  return 0;
}

int32_t msdrv_get_descinfo(msdrv_desc* d, int32_t recno, char* name, int32_t namebuf, int16_t* namelen, char* name2,
                           int32_t name2buf, int16_t* name2len, char* table, int32_t tablebuf, int16_t* tablelen,
                           int16_t* sqltype, SQLULEN* colsize, int16_t* scale, int16_t* nullable, int16_t* code,
                           uint32_t* svsize) {
  // A bad record number posts 07009 on the descriptor and returns -1 with no output written.
  if (recno < 1 || recno > d->desc_count || !d->desc_record) {
    push_error(MSDRV_HDESC, d, SQL_ERROR, MSDRV_E_07009, -1, nullptr);
    return -1;
  }
  const msdrv_desc_rec* r = &d->desc_record[recno - 1];
  // Each text output is cut as in put_text, and its length is always the whole text's, narrowed to
  // int16_t.
  auto copy_text = [](const char* text, char* out, int32_t size, int16_t* lenout) {
    if (!text) text = "";
    int32_t len = static_cast<int32_t>(strlen(text));
    if (out && size > 0) {
      int32_t n = len < size - 1 ? len : msdrv_utf8_cut(text, len, size - 1);
      memcpy(out, text, static_cast<size_t>(n));
      out[n] = 0;
    }
    if (lenout) *lenout = static_cast<int16_t>(len);
  };
  copy_text(r->name, name, namebuf, namelen);
  // The second name output is always empty.
  copy_text("", name2, name2buf, name2len);
  copy_text(r->base_table_name, table, tablebuf, tablelen);
  if (sqltype) *sqltype = r->type;
  /* A date or time kind's precision is its fraction digits; its size is its length. */
  const int16_t t = r->concise_type ? r->concise_type : r->type;
  const bool datetime = t == SQL_TYPE_DATE || t == SQL_TYPE_TIME || t == SQL_TYPE_TIMESTAMP || t == SQL_DATE ||
                        t == SQL_TIME || t == SQL_TIMESTAMP;
  // Long server kinds and date-time kinds report their length as the column size; every other kind
  // reports its precision. For example, a numeric column with precision 10 reports 10.
  if (colsize) *colsize = is_long_code(r->sv_code) || datetime ? r->length : static_cast<SQLULEN>(r->precision);
  if (scale) *scale = r->scale;
  if (nullable) *nullable = r->nullable;
  if (code) *code = static_cast<int16_t>(r->sv_code);
  if (svsize) *svsize = r->sv_size;
  return 0;
}

int32_t msdrv_get_desc_sqltype(msdrv_stmt* s, int32_t col, int16_t* type) {
  msdrv_desc* d = s->ird;
  // -1 comes back silently for a missing IRD or column.
  if (!d || col < 1 || col > d->desc_count || !d->desc_record) return -1;
  if (type) *type = d->desc_record[col - 1].type;
  return 0;
}

/* ------------------------------------------------------------------ row status, bookmarks, counts */

bool msdrv_resize_rowsets(msdrv_stmt* s) {
  // The larger of the two rowset attributes is used, at least 1. With both at 0 the IRD is sized
  // for one row.
  const int32_t a = s->attr.row_array_size, b = s->attr.rowset_size;
  const int32_t rows = a > b ? a : b;
  return msdrv_resize_rowdesc(s, static_cast<SQLULEN>(rows > 0 ? rows : 1));
}

int32_t msdrv_set_bookmark(msdrv_stmt* s, int32_t row, uint32_t value) {
  msdrv_desc* d = s->ird;
  // Rows count from 1 and must lie inside both the array size and the allocated length, so a stale
  // larger size cannot reach past the allocation.
  if (!d || row < 1 || static_cast<SQLULEN>(row) > d->desc_array_size ||
      static_cast<SQLULEN>(row) > d->desc_array_alloc)
    return -1;
  MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "irow=%d bookmark_ptr=%d\n", row, value);
  d->desc_bookmark_ptr[row - 1] = value;
  return 0;
}

int32_t msdrv_get_bookmark(msdrv_stmt* s, int32_t row, uint32_t* value) {
  msdrv_desc* d = s->ird;
  // The same bounds as msdrv_set_bookmark apply, and a null out pointer also gives -1.
  if (!d || !value || row < 1 || static_cast<SQLULEN>(row) > d->desc_array_size ||
      static_cast<SQLULEN>(row) > d->desc_array_alloc)
    return -1;
  *value = d->desc_bookmark_ptr[row - 1];
  MSDRV_TRACE(s, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "irow=%d bookmark_ptr=%d\n", row, *value);
  return 0;
}

/* ------------------------------------------------------------------ parameter values */

void* msdrv_desc_param_data(msdrv_desc* apd, msdrv_desc* ipd, int32_t i, int32_t row, int16_t* ptype, int16_t* ctype,
                            int16_t* sqltype, int16_t* concise, int16_t* code, int16_t* precision, int16_t* scale,
                            SQLLEN* length) {
  // Returns the address of parameter i's value for row (0-based) and fills the type outputs. The
  // application side comes from the APD and the SQL side from the IPD. A null return with *length
  // -99 means a position mismatch.
  MSDRV_TRACE(apd, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "[msdrv_desc_param_data] param=%d row=%d\n", i, row);
  // Either descriptor failing the check posts 07009 on both of them.
  if (apd->desc_desc_type != MSDRV_DESC_APD || ipd->desc_desc_type != MSDRV_DESC_IPD || i < 1 || apd->desc_count < i ||
      ipd->desc_count < i || !apd->desc_record || !ipd->desc_record || row < 0) {
    push_error(MSDRV_HDESC, apd, SQL_ERROR, MSDRV_E_07009, -1, nullptr);
    push_error(MSDRV_HDESC, ipd, SQL_ERROR, MSDRV_E_07009, -1, nullptr);
    return nullptr;
  }
  const msdrv_desc_rec* a = &apd->desc_record[i - 1];
  const msdrv_desc_rec* p = &ipd->desc_record[i - 1];
  // Each record must report position i. The first one that does not gets the diagnostic, and
  // *length becomes -99.
  for (auto [d, r] : {std::pair{apd, a}, std::pair{ipd, p}})
    if (r->position != i) {
      push_error(MSDRV_HDESC, d, SQL_ERROR, MSDRV_E_07009, -1, nullptr);
      if (length) *length = -99;
      return nullptr;
    }
  if (ptype) *ptype = p->parameter_type;
  if (ctype) *ctype = a->type;
  if (sqltype) *sqltype = p->type;
  if (concise) *concise = a->concise_type;
  if (code) *code = static_cast<int16_t>(a->sv_code);
  if (precision) *precision = a->precision;
  if (scale) *scale = a->scale;

  /* Each row's own addresses: the bind offset, then the row's place in the arrays. */
  const SQLLEN offset = apd->desc_bind_offset_ptr ? *apd->desc_bind_offset_ptr : 0;
  // A positive bind type is row-wise binding: every array steps by that struct size. With bind
  // type 24 and row 2, data sits at base + offset + 48. Column-wise, SQL_C_LONG steps by 4 and the
  // length arrays by sizeof(SQLLEN).
  const bool by_row = apd->desc_bind_type > 0;
  // Types without a fixed element size step by the record's octet length.
  SQLLEN elem = ctype_element_size(a->type);
  if (!elem) elem = a->octet_length;
  const SQLLEN data_step = by_row ? apd->desc_bind_type : elem;
  const SQLLEN len_step = by_row ? apd->desc_bind_type : static_cast<SQLLEN>(sizeof(SQLLEN));
  auto at = [&](const void* base, SQLLEN step) -> char* {
    return base ? const_cast<char*>(static_cast<const char*>(base)) + offset + step * row : nullptr;
  };
  char* data = at(a->data_ptr, data_step);
  const SQLLEN* octets = reinterpret_cast<const SQLLEN*>(at(a->octet_length_ptr, len_step));
  const SQLLEN* ind = reinterpret_cast<const SQLLEN*>(at(a->indicator_ptr, len_step));

  // The octet length gives the length, or SQL_NTS when it is absent. The indicator replaces it
  // when it signals NULL or data-at-execution, or when there is no octet length pointer.
  SQLLEN len = octets ? msdrv_len_get(octets) : SQL_NTS;
  const SQLLEN given = ind ? msdrv_len_get(ind) : 0;
  if (ind && (given == SQL_NULL_DATA || given == SQL_DATA_AT_EXEC || given <= SQL_LEN_DATA_AT_EXEC_OFFSET))
    len = given;
  else if (!octets && ind)
    len = given;
  // The result is -1 for NULL and -2 for any data-at-execution form, including
  // SQL_LEN_DATA_AT_EXEC values at or below -100.
  if (len == SQL_NULL_DATA) {
    len = -1;
  } else if (len == SQL_DATA_AT_EXEC || len <= SQL_LEN_DATA_AT_EXEC_OFFSET) {
    len = -2;
  } else if (a->type == SQL_C_CHAR && len == SQL_NTS) {
    /* A text without a length ends at its NUL, never past its buffer. */
    len = 0;
    // The scan stops at the octet length when one is set; only without one can it run to INT32_MAX
    // bytes.
    if (data) {
      SQLLEN max = a->octet_length > 0 ? a->octet_length : INT32_MAX;
      while (len < max && data[len]) len++;
    }
  } else if (len < 0) {
    // Other negative lengths become 0 for text. For other types they become the octet length, or 0
    // when there is none. For example, SQL_C_LONG with SQL_NTS and octet length 4 gives 4.
    len = a->type == SQL_C_CHAR ? 0 : (a->octet_length > 0 ? a->octet_length : 0);
  }
  if (length) *length = len;
  // The address already includes the bind offset and the row step; it is null when no data pointer
  // is bound.
  return data;
}
