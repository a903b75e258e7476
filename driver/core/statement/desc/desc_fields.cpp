/* Descriptor fields and records: the cores of SQLGetDescField, SQLSetDescField,
 * SQLGetDescRec and SQLSetDescRec (narrow and wide). One table says, for every field id,
 * where its value lives, the width it is written with and which descriptor types refuse it. */
#include <stddef.h>
#include <string.h>

#include "desc.h"
#include "diag.h"
#include "idtable.h"
#include "records.h"
#include "sequence.h"
#include "slots.h"
#include "trace.h"

namespace {

/* Refusal masks: one bit per descriptor type. An explicit descriptor set on no statement
 * is an application descriptor: it answers as an ARD or an APD would. */
constexpr uint8_t M_IRD = 1u << MSDRV_DESC_IRD, M_ARD = 1u << MSDRV_DESC_ARD, M_IPD = 1u << MSDRV_DESC_IPD,
                  M_APD = 1u << MSDRV_DESC_APD;
// M_APP also stands in for any descriptor whose type lies outside 1..4: type_bit returns it for
// such a type, and refused_for tests only these two bits for one.
constexpr uint8_t M_APP = M_ARD | M_APD, M_IMP = M_IRD | M_IPD, M_ALL = M_APP | M_IMP;
// A field whose get_refused is M_NOT_IRD can be read from an IRD alone; every other type, an
// unassigned explicit descriptor included, gets HY091.
constexpr uint8_t M_NOT_IRD = M_ALL & ~M_IRD, M_NOT_IPD = M_ALL & ~M_IPD, M_NOT_IPD_ONLY = M_NOT_IPD;

/* Where a field's value lives. */
enum field_store : uint8_t {
  ST_I16,    /* int16_t member */
  ST_I32,    /* int32_t member */
  ST_U16,    /* uint16_t member */
  ST_LEN,    /* SQLLEN member */
  ST_ULEN,   /* SQLULEN member */
  ST_PTR,    /* pointer member */
  ST_NAME,   /* the record's inline name */
  ST_TEXT,   /* const char* member (pooled or a constant name) */
  ST_SCHEMA, /* the descriptor's schema text */
  ST_QUOTE,  /* the literal prefix and suffix: "'" for quoted kinds, else empty */
};

/* What setting a field does beyond storing it. */
enum field_set : uint8_t {
  SET_STORE,      /* stored as given */
  SET_READONLY,   /* refused (HY091) for every type */
  SET_COUNT,      /* records grown or dropped */
  SET_ARRAY_SIZE, /* per-row arrays resized before the size is stored */
  SET_TYPE,       /* SQL_DESC_TYPE: the concise type follows */
  SET_CONCISE,    /* SQL_DESC_CONCISE_TYPE: the type and the interval code follow */
  SET_CODE,       /* SQL_DESC_DATETIME_INTERVAL_CODE: the concise type follows */
  SET_NAME,       /* the inline name, from a text */
};

// One row per field id. get_refused and set_refused are masks built from the M_* bits, and the
// row's own bit decides the answer. kFields must stay in ascending id order because find_field
// searches it by id.
struct field_row {
  int32_t id;
  const char* name;
  uint8_t header; /* 1: a header field, the record number is not looked at */
  uint8_t store;
  uint16_t offset; /* in msdrv_desc (header) or msdrv_desc_rec */
  int8_t width;    /* the default width of a number, in bytes */
  // Bits of the types that SQLGetDescField answers with HY091, except for the copied-name case in
  // msdrv_get_descfield_value.
  uint8_t get_refused;
  uint8_t set_refused; /* HY091 */
  uint8_t set;
};

// Expands to the header, store and offset members in row order, so a row using HDR or REC goes on
// with width, get_refused, set_refused and set.
#define HDR(m, st) 1, st, offsetof(msdrv_desc, m)
#define REC(m, st) 0, st, offsetof(msdrv_desc_rec, m)
// Length fields read back at the full SQLLEN width of this build unless the buffer length asks for
// less.
constexpr int8_t kLen = static_cast<int8_t>(sizeof(SQLLEN));

// Several ids share one place. SQL_COLUMN_COUNT and SQL_DESC_COUNT both read desc_count. The four
// ST_NAME rows (SQL_COLUMN_NAME, SQL_DESC_LABEL, SQL_DESC_BASE_COLUMN_NAME, SQL_DESC_NAME) all
// read the record's inline name. ST_NAME, ST_SCHEMA and ST_QUOTE rows carry offset 0 and width 0
// because their values never go through the offset or put_number. A SET_READONLY row is refused by
// set_descfield whatever its set_refused mask says.
constexpr field_row kFields[] = {
    {SQL_COLUMN_COUNT, "SQL_COLUMN_COUNT", 1, ST_I32, offsetof(msdrv_desc, desc_count), 2, 0, M_IRD, SET_COUNT},
    {SQL_COLUMN_NAME, "SQL_COLUMN_NAME", 0, ST_NAME, 0, 0, 0, M_ALL, SET_READONLY},
    {SQL_DESC_CONCISE_TYPE, "SQL_DESC_CONCISE_TYPE", REC(concise_type, ST_I16), 2, 0, 0, SET_CONCISE},
    {SQL_COLUMN_LENGTH, "SQL_COLUMN_LENGTH", REC(length, ST_ULEN), kLen, 0, 0, SET_STORE},
    {SQL_COLUMN_PRECISION, "SQL_COLUMN_PRECISION", REC(precision, ST_I16), 2, 0, 0, SET_STORE},
    {SQL_COLUMN_SCALE, "SQL_COLUMN_SCALE", REC(scale, ST_I16), 2, 0, 0, SET_STORE},
    {SQL_DESC_DISPLAY_SIZE, "SQL_DESC_DISPLAY_SIZE", REC(display_size, ST_LEN), kLen, M_NOT_IRD, M_ALL, SET_READONLY},
    {SQL_COLUMN_NULLABLE, "SQL_COLUMN_NULLABLE", REC(nullable, ST_I16), 2, M_APP, M_ALL, SET_READONLY},
    {SQL_DESC_UNSIGNED, "SQL_DESC_UNSIGNED", REC(is_unsigned, ST_I16), 2, M_APP, M_ALL, SET_READONLY},
    {SQL_DESC_FIXED_PREC_SCALE, "SQL_DESC_FIXED_PREC_SCALE", REC(fixed_prec_scale, ST_I16), 2, M_APP, M_ALL,
     SET_READONLY},
    {SQL_DESC_UPDATABLE, "SQL_DESC_UPDATABLE", REC(updatable, ST_I16), 2, M_NOT_IRD, M_ALL, SET_READONLY},
    {SQL_DESC_AUTO_UNIQUE_VALUE, "SQL_DESC_AUTO_UNIQUE_VALUE", REC(auto_unique, ST_I32), 4, 0, M_ALL, SET_READONLY},
    {SQL_DESC_CASE_SENSITIVE, "SQL_DESC_CASE_SENSITIVE", REC(case_sensitive, ST_I32), 4, 0, M_ALL, SET_READONLY},
    {SQL_DESC_SEARCHABLE, "SQL_DESC_SEARCHABLE", REC(searchable, ST_I16), 2, M_NOT_IRD, M_ALL, SET_READONLY},
    {SQL_DESC_TYPE_NAME, "SQL_DESC_TYPE_NAME", REC(type_name, ST_TEXT), 0, M_APP, M_ALL, SET_READONLY},
    {SQL_DESC_TABLE_NAME, "SQL_DESC_TABLE_NAME", REC(table_name, ST_TEXT), 0, M_NOT_IRD, M_ALL, SET_READONLY},
    {SQL_DESC_SCHEMA_NAME, "SQL_DESC_SCHEMA_NAME", 0, ST_SCHEMA, 0, 0, M_NOT_IRD, M_ALL, SET_READONLY},
    {SQL_DESC_CATALOG_NAME, "SQL_DESC_CATALOG_NAME", REC(catalog_name, ST_TEXT), 0, 0, M_ALL, SET_READONLY},
    {SQL_DESC_LABEL, "SQL_DESC_LABEL", 0, ST_NAME, 0, 0, 0, M_ALL, SET_READONLY},
    {SQL_DESC_ARRAY_SIZE, "SQL_DESC_ARRAY_SIZE", HDR(desc_array_size, ST_ULEN), kLen, M_IMP, M_IMP, SET_ARRAY_SIZE},
    {SQL_DESC_ARRAY_STATUS_PTR, "SQL_DESC_ARRAY_STATUS_PTR", HDR(desc_us_array_status_ptr, ST_PTR), 0, 0, 0, SET_STORE},
    {SQL_DESC_BASE_COLUMN_NAME, "SQL_DESC_BASE_COLUMN_NAME", 0, ST_NAME, 0, 0, 0, M_ALL, SET_READONLY},
    {SQL_DESC_BASE_TABLE_NAME, "SQL_DESC_BASE_TABLE_NAME", REC(base_table_name, ST_TEXT), 0, 0, M_ALL, SET_READONLY},
    {SQL_DESC_BIND_OFFSET_PTR, "SQL_DESC_BIND_OFFSET_PTR", HDR(desc_bind_offset_ptr, ST_PTR), 0, M_IMP, M_IMP,
     SET_STORE},
    {SQL_DESC_BIND_TYPE, "SQL_DESC_BIND_TYPE", HDR(desc_bind_type, ST_I32), 4, 0, M_IMP, SET_STORE},
    {SQL_DESC_DATETIME_INTERVAL_PRECISION, "SQL_DESC_DATETIME_INTERVAL_PRECISION",
     REC(datetime_interval_precision, ST_I32), 4, 0, 0, SET_STORE},
    {SQL_DESC_LITERAL_PREFIX, "SQL_DESC_LITERAL_PREFIX", 0, ST_QUOTE, 0, 0, M_NOT_IRD, M_ALL, SET_READONLY},
    {SQL_DESC_LITERAL_SUFFIX, "SQL_DESC_LITERAL_SUFFIX", 0, ST_QUOTE, 0, 0, M_NOT_IRD, M_ALL, SET_READONLY},
    {SQL_DESC_LOCAL_TYPE_NAME, "SQL_DESC_LOCAL_TYPE_NAME", REC(local_type_name, ST_TEXT), 0, M_APP, M_ALL,
     SET_READONLY},
    {SQL_DESC_NUM_PREC_RADIX, "SQL_DESC_NUM_PREC_RADIX", REC(radix, ST_I32), 4, 0, 0, SET_STORE},
    {SQL_DESC_PARAMETER_TYPE, "SQL_DESC_PARAMETER_TYPE", REC(parameter_type, ST_I16), 2, M_NOT_IPD, M_NOT_IPD_ONLY,
     SET_STORE},
    {SQL_DESC_ROWS_PROCESSED_PTR, "SQL_DESC_ROWS_PROCESSED_PTR", HDR(desc_us_rows_processed_ptr, ST_PTR), 0, 0, 0,
     SET_STORE},
    {SQL_DESC_COUNT, "SQL_DESC_COUNT", 1, ST_I32, offsetof(msdrv_desc, desc_count), 2, 0, M_IRD, SET_COUNT},
    {SQL_DESC_TYPE, "SQL_DESC_TYPE", REC(type, ST_I16), 2, 0, 0, SET_TYPE},
    {SQL_DESC_LENGTH, "SQL_DESC_LENGTH", REC(length, ST_ULEN), kLen, 0, 0, SET_STORE},
    {SQL_DESC_OCTET_LENGTH_PTR, "SQL_DESC_OCTET_LENGTH_PTR", REC(octet_length_ptr, ST_PTR), 0, M_IMP, M_IMP, SET_STORE},
    {SQL_DESC_PRECISION, "SQL_DESC_PRECISION", REC(precision, ST_I16), 2, 0, 0, SET_STORE},
    {SQL_DESC_SCALE, "SQL_DESC_SCALE", REC(scale, ST_I16), 2, 0, 0, SET_STORE},
    {SQL_DESC_DATETIME_INTERVAL_CODE, "SQL_DESC_DATETIME_INTERVAL_CODE", REC(datetime_interval_code, ST_I16), 2, 0, 0,
     SET_CODE},
    {SQL_DESC_NULLABLE, "SQL_DESC_NULLABLE", REC(nullable, ST_I16), 2, M_APP, M_ALL, SET_READONLY},
    {SQL_DESC_INDICATOR_PTR, "SQL_DESC_INDICATOR_PTR", REC(indicator_ptr, ST_PTR), 0, M_IMP, M_IMP, SET_STORE},
    {SQL_DESC_DATA_PTR, "SQL_DESC_DATA_PTR", REC(data_ptr, ST_PTR), 0, M_IMP, M_IMP, SET_STORE},
    {SQL_DESC_NAME, "SQL_DESC_NAME", 0, ST_NAME, 0, 0, M_APP, M_NOT_IPD_ONLY, SET_NAME},
    {SQL_DESC_UNNAMED, "SQL_DESC_UNNAMED", REC(unnamed, ST_I16), 2, M_APP, M_NOT_IPD_ONLY, SET_STORE},
    {SQL_DESC_OCTET_LENGTH, "SQL_DESC_OCTET_LENGTH", REC(octet_length, ST_LEN), kLen, 0, 0, SET_STORE},
    {SQL_DESC_ALLOC_TYPE, "SQL_DESC_ALLOC_TYPE", HDR(desc_alloc_type, ST_U16), 2, 0, M_ALL, SET_READONLY},
};
#undef HDR
#undef REC

// Inserting a row out of id order stops the build instead of letting lookups miss silently.
static_assert(id_table_sorted(kFields, &field_row::id), "the field table is searched by id");

// Callers treat a null result as an unknown field and answer 07009.
const field_row* find_field(int32_t id) { return id_table_find(kFields, id); }

// Maps a type to its one-bit mask. A type of 0, or any value outside 1..4, counts as both
// application types at once.
uint8_t type_bit(int32_t type) { return type >= 1 && type <= 4 ? static_cast<uint8_t>(1u << type) : M_APP; }
// For example, the mask M_IMP with type 0 is not refused, because M_IMP holds neither application
// bit, while M_APP with type 0 is refused.
bool refused_for(uint8_t mask, int32_t type) {
  /* An unassigned explicit descriptor is refused what either application type is. */
  return type >= 1 && type <= 4 ? (mask & type_bit(type)) != 0 : (mask & M_APP) != 0;
}

// Reads the member at its stored width through memcpy, so the member's alignment does not matter,
// and widens it to int64_t. ST_I32 and any store not named here take the 32-bit default.
int64_t read_number(const void* base, uint8_t store) {
  switch (store) {
    case ST_I16: {
      int16_t v;
      memcpy(&v, base, sizeof v);
      return v;
    }
    case ST_U16: {
      uint16_t v;
      memcpy(&v, base, sizeof v);
      return v;
    }
    case ST_LEN: {
      SQLLEN v;
      memcpy(&v, base, sizeof v);
      return v;
    }
    case ST_ULEN: {
      SQLULEN v;
      memcpy(&v, base, sizeof v);
      return static_cast<int64_t>(v);
    }
    default: {
      int32_t v;
      memcpy(&v, base, sizeof v);
      return v;
    }
  }
}

// Narrows the caller's value to the member's width without a range check. For example, 70000
// written to an ST_I16 member keeps only its low 16 bits and becomes 4464. ST_PTR keeps the whole
// value as an address.
void write_member(void* base, uint8_t store, intptr_t v) {
  switch (store) {
    case ST_I16: {
      int16_t x = static_cast<int16_t>(v);
      memcpy(base, &x, sizeof x);
      break;
    }
    case ST_U16: {
      uint16_t x = static_cast<uint16_t>(v);
      memcpy(base, &x, sizeof x);
      break;
    }
    case ST_LEN: {
      SQLLEN x = static_cast<SQLLEN>(v);
      memcpy(base, &x, sizeof x);
      break;
    }
    case ST_ULEN: {
      SQLULEN x = static_cast<SQLULEN>(v);
      memcpy(base, &x, sizeof x);
      break;
    }
    case ST_PTR: {
      void* p = reinterpret_cast<void*>(v);
      memcpy(base, &p, sizeof p);
      break;
    }
    default: {
      int32_t x = static_cast<int32_t>(v);
      memcpy(base, &x, sizeof x);
      break;
    }
  }
}

/* The value writer: the buffer length picks the width (0 and SQL_IS_POINTER the field's
 * own; 2 and the small-integer codes 16 bits; 4 and the integer codes 32 bits; 8 the full
 * SQLLEN width). A buffer shorter than the width written is refused, never overrun. */
SQLRETURN put_number(msdrv_desc* d, void* out, int64_t v, int32_t def, int32_t buflen, SQLINTEGER* lenout) {
  // The chosen width w is the number of bytes written, whatever the field's own width is. For
  // example, SQL_DESC_PRECISION (def 2) read with buflen 8 writes 8 bytes.
  int32_t w;
  switch (buflen) {
    case 0:
    case SQL_IS_POINTER:
    case SQL_NTS:
      w = def;
      break;
    case 2:
    case SQL_IS_SMALLINT:
    case SQL_IS_USMALLINT:
      w = 2;
      break;
    case 4:
    case SQL_IS_INTEGER:
    case SQL_IS_UINTEGER:
      w = 4;
      break;
    case 8:
      w = 8;
      break;
    default:
      // Any other length takes the field's width if it is larger than that width, else it is
      // refused. For example, buflen 16 with def 2 writes 2 bytes, while buflen 3 with def 4, or
      // buflen -1, gives w 0.
      w = buflen > def ? def : 0;
      break;
  }
  // The refusal comes before out is touched, so a too-short buffer is left as it was.
  if (!w) return post(d, SQL_ERROR, MSDRV_E_HY090);
  if (w == 2) {
    int16_t x = static_cast<int16_t>(v);
    memcpy(out, &x, 2);
  } else if (w == 4) {
    int32_t x = static_cast<int32_t>(v);
    memcpy(out, &x, 4);
  } else {
    int64_t x = v;
    memcpy(out, &x, 8);
  }
  // The length out is the number of bytes written, not the field's natural size.
  if (lenout) *lenout = w;
  return SQL_SUCCESS;
}

// Writes the pointer value itself, at full pointer width; buflen is not consulted.
SQLRETURN put_pointer(void* out, const void* p, SQLINTEGER* lenout) {
  memcpy(out, &p, sizeof p);
  if (lenout) *lenout = static_cast<SQLINTEGER>(sizeof p);
  return SQL_SUCCESS;
}

/* A text into the application's buffer: narrow cut with a NUL; wide in UTF-16 (lengths in
 * bytes). The length out is the whole text's. */
SQLRETURN put_text(msdrv_desc* d, const char* text, void* out, int32_t buflen, SQLINTEGER* lenout, int32_t wide) {
  // A null text reads as an empty one, so a record without a pooled name returns "" with length 0.
  if (!text) text = "";
  int32_t len = static_cast<int32_t>(strlen(text));
  if (!wide) {
    SQLRETURN rc = SQL_SUCCESS;
    if (buflen > 0) {
      // When the text does not fit in buflen-1 bytes, msdrv_utf8_cut picks how many of them stay.
      // For example, a 6-byte text with buflen 4 copies at most 3 bytes, adds a NUL after them,
      // sets 01004 and reports a length of 6.
      int32_t n = len < buflen - 1 ? len : msdrv_utf8_cut(text, len, buflen - 1);
      memcpy(out, text, static_cast<size_t>(n));
      static_cast<char*>(out)[n] = 0;
      if (n < len) rc = SQL_SUCCESS_WITH_INFO;
    } else if (len > 0 || buflen == 0) {
      rc = len > 0 ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
    }
    if (rc == SQL_SUCCESS_WITH_INFO) push_error(MSDRV_HDESC, d, rc, MSDRV_E_01004, -1, nullptr);
    if (lenout) *lenout = len;
    return rc;
  }
  int32_t chars = 0;
  // The conversion includes the terminating NUL (len + 1), and the capacity is given in UTF-16
  // units: buflen 10 allows 5 units.
  SQLRETURN rc = mshdl_cvtUTF8ToWchar(MSDRV_HDESC, d, text, len + 1, static_cast<char16_t*>(out),
                                      buflen > 0 ? buflen / 2 : 0, &chars);
  if (rc == SQL_ERROR) return rc;
  // A 1-byte buffer holds no UTF-16 unit, so truncation is flagged here whenever there was
  // something to convert.
  if (buflen > 0 && buflen < 2 && chars > 0) rc = post(d, SQL_SUCCESS_WITH_INFO, MSDRV_E_01004);
  if (lenout) *lenout = chars * 2;
  return rc;
}

// Compiled only with tracing on; it logs the record's name, or <NONAME> when it is empty, along
// with the concise type.
void trace_record([[maybe_unused]] msdrv_desc* d, [[maybe_unused]] const msdrv_desc_rec* r) {
#if KVN_DRIVER_TRACE
  char buf[64];
  if (r->name[0])
    MSDRV_TRACE(d, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "BASE_COL_NAME (%s) %d:%s\n", r->name, r->concise_type,
                msdrv_ctype_name(r->concise_type, buf, sizeof buf));
  else
    MSDRV_TRACE(d, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "BASE_COL_NAME <NONAME> %d:%s\n", r->concise_type,
                msdrv_ctype_name(r->concise_type, buf, sizeof buf));
#endif
}

/* The statement fields that mirror a header field of the statement's current ARD or APD. */
void mirror_to_stmt(msdrv_desc* d, int32_t field) {
  // The statement attributes are updated only when this descriptor is the one the statement uses
  // now as its ARD or APD. A descriptor set on no statement changes nothing.
  msdrv_stmt* s = d->stmt;
  if (!s) return;
  const bool ard = msdrv_stmt_ard(s) == d, apd = msdrv_stmt_apd(s) == d;
  if (!ard && !apd) return;
  switch (field) {
    case SQL_DESC_ARRAY_SIZE:
      if (ard)
        s->attr.row_array_size = static_cast<int32_t>(d->desc_array_size);
      else
        s->attr.paramset_size = static_cast<int32_t>(d->desc_array_size);
      break;
    case SQL_DESC_BIND_TYPE:
      if (ard)
        s->attr.row_bind_type = d->desc_bind_type;
      else
        s->attr.param_bind_type = d->desc_bind_type;
      break;
    case SQL_DESC_BIND_OFFSET_PTR:
      // Only the row side has a bind-offset attribute here, so an APD's offset pointer stays in
      // the descriptor alone.
      if (ard) s->attr.row_bind_offset_ptr = d->desc_bind_offset_ptr;
      break;
    default:
      break;
  }
}

// The ODBC datetime concise codes are consecutive (91 to 93), and so are the interval ones (101 to
// 113). set_type_fields relies on this to turn a code into an offset.
bool is_datetime_concise(int32_t t) { return t >= SQL_TYPE_DATE && t <= SQL_TYPE_TIMESTAMP; }
bool is_interval_concise(int32_t t) { return t >= SQL_INTERVAL_YEAR && t <= SQL_INTERVAL_MINUTE_TO_SECOND; }

/* SQL_DESC_TYPE, SQL_DESC_CONCISE_TYPE and the interval code kept consistent. */
void set_type_fields(msdrv_desc_rec* r, uint8_t how, int32_t v) {
  // The two ways of naming a type are kept in step. For example, concise SQL_TYPE_TIMESTAMP (93)
  // sets type SQL_DATETIME and code 93-91+1 = 3.
  switch (how) {
    case SET_TYPE:
      r->type = static_cast<int16_t>(v);
      // Setting SQL_DATETIME or SQL_INTERVAL keeps the existing code. With code 2, the concise
      // type becomes 91-1+2 = 92. With code 0 the concise type is left as it was until a code
      // arrives.
      if (v == SQL_DATETIME) {
        if (r->datetime_interval_code)
          r->concise_type = static_cast<int16_t>(SQL_TYPE_DATE - 1 + r->datetime_interval_code);
      } else if (v == SQL_INTERVAL) {
        if (r->datetime_interval_code)
          r->concise_type = static_cast<int16_t>(SQL_INTERVAL_YEAR - 1 + r->datetime_interval_code);
      } else {
        // Any non-datetime, non-interval type is its own concise type and clears the code.
        r->concise_type = static_cast<int16_t>(v);
        r->datetime_interval_code = 0;
      }
      break;
    case SET_CONCISE:
      r->concise_type = static_cast<int16_t>(v);
      if (is_datetime_concise(v)) {
        r->type = SQL_DATETIME;
        r->datetime_interval_code = static_cast<int16_t>(v - SQL_TYPE_DATE + 1);
      } else if (is_interval_concise(v)) {
        r->type = SQL_INTERVAL;
        r->datetime_interval_code = static_cast<int16_t>(v - SQL_INTERVAL_YEAR + 1);
      } else {
        r->type = static_cast<int16_t>(v);
        r->datetime_interval_code = 0;
      }
      break;
    // A code alone moves the concise type only when the type is already SQL_DATETIME or
    // SQL_INTERVAL. For example, type SQL_INTERVAL with code 3 gives 101-1+3 = 103. Under any
    // other type, only the code is stored.
    default: /* SET_CODE */
      r->datetime_interval_code = static_cast<int16_t>(v);
      if (r->type == SQL_DATETIME)
        r->concise_type = static_cast<int16_t>(SQL_TYPE_DATE - 1 + v);
      else if (r->type == SQL_INTERVAL)
        r->concise_type = static_cast<int16_t>(SQL_INTERVAL_YEAR - 1 + v);
      break;
  }
}

// True when the owning statement refuses MSDRV_CALL_SET_DESC in its current state; callers then
// answer HY010 and change nothing. A descriptor with no statement never waits.
bool waits_for_reply(const msdrv_desc* d) { return d->stmt && msdrv_stmt_refusal(d->stmt, MSDRV_CALL_SET_DESC); }

}  // namespace

#if KVN_DRIVER_TRACE
// buf is unused; an id missing from kFields gets a fixed label.
const char* desc_field_name(int32_t field, char* buf) {
  (void)buf;
  const field_row* f = find_field(field);
  return f ? f->name : "UNKNOWN DESC ID(ERROR)";
}
#endif

/* ------------------------------------------------------------------ SQLGetDescField */

SQLRETURN msdrv_get_descfield(msdrv_desc* d, int32_t recno, int32_t field, void* value, int32_t buflen,
                              SQLINTEGER* lenout, int32_t wide) {
  MSDRV_TRACE(d, MSDRV_TRACE_FUNCS, MSDRV_TRACE_ENTRY, "[msdrv_get_descfield]\n");
  MSDRV_TRACE(d, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "DESCTYPE=%d:%s\n", d->desc_desc_type,
              desc_type_name(d->desc_desc_type));
  // Negative lengths are accepted only from SQL_IS_SMALLINT (-8) to SQL_NTS (-3). So -1, -2 and -9
  // are refused here, before any field lookup.
  if (buflen < 0 && (buflen > SQL_NTS || buflen < SQL_IS_SMALLINT)) return post(d, SQL_ERROR, MSDRV_E_HY090);
  if (!value) return post(d, SQL_ERROR, MSDRV_E_01000);
  // msdrv_get_descfield_value repeats neither check, so a direct caller must pass a non-null
  // buffer and a length it accepts.
  return msdrv_get_descfield_value(d, recno, field, value, buflen, lenout, wide);
}

namespace {

/* Character and date-time literals are quoted; numbers and binary data take no quote. */
const char* literal_quote(const msdrv_desc_rec* r) {
  // The concise type is preferred, and the verbose type is used only when the concise type is 0.
  switch (r->concise_type ? r->concise_type : r->type) {
    case SQL_CHAR:
    case SQL_VARCHAR:
    case SQL_LONGVARCHAR:
    case SQL_WCHAR:
    case SQL_WVARCHAR:
    case SQL_WLONGVARCHAR:
    case SQL_DATE:
    case SQL_TIME:
    case SQL_TIMESTAMP:
    case SQL_TYPE_DATE:
    case SQL_TYPE_TIME:
    case SQL_TYPE_TIMESTAMP:
      return "'";
    default:
      return "";
  }
}

}  // namespace

// Looks up the row, applies the read refusal, then answers from the header or from record recno by
// the row's store. Unknown ids give 07009, and refused types give HY091.
SQLRETURN msdrv_get_descfield_value(msdrv_desc* d, int32_t recno, int32_t field, void* value, int32_t buflen,
                                    SQLINTEGER* lenout, int32_t wide) {
  const field_row* f = find_field(field);
  if (!f) return post(d, SQL_ERROR, MSDRV_E_07009);
  /* An explicit descriptor may hold the names of a row descriptor copied into it. */
  const bool copied_name =
      d->desc_alloc_type == SQL_DESC_ALLOC_USER && (field == SQL_DESC_NAME || field == SQL_DESC_UNNAMED);
  if (!copied_name && refused_for(f->get_refused, d->desc_desc_type)) return post(d, SQL_ERROR, MSDRV_E_HY091);
  const uint8_t store = f->store;
  // Header fields ignore recno entirely, so a header field can be read even on a descriptor with
  // no records.
  if (f->header) {
    const char* base = reinterpret_cast<const char*>(d) + f->offset;
    if (store == ST_PTR) {
      const void* p;
      memcpy(&p, base, sizeof p);
      return put_pointer(value, p, lenout);
    }
    return put_number(d, value, read_number(base, store), f->width, buflen, lenout);
  }
  // The schema belongs to the descriptor, not to a record, so it is answered before the
  // record-number check, for any recno.
  if (store == ST_SCHEMA) return put_text(d, d->schema, value, buflen, lenout, wide);
  // A record number out of range, or a descriptor with no records, answers SQL_NO_DATA and posts
  // no diagnostic.
  if (recno < 1 || recno > d->desc_count || !d->desc_record) return SQL_NO_DATA;
  const msdrv_desc_rec* r = &d->desc_record[recno - 1];
  trace_record(d, r);
  const char* base = reinterpret_cast<const char*>(r) + f->offset;
  switch (store) {
    case ST_NAME:
      return put_text(d, r->name, value, buflen, lenout, wide);
    case ST_QUOTE:
      // Prefix and suffix are the same quote, so the two fields answer alike.
      return put_text(d, literal_quote(r), value, buflen, lenout, wide);
    case ST_TEXT: {
      const char* t;
      memcpy(&t, base, sizeof t);
      return put_text(d, t, value, buflen, lenout, wide);
    }
    case ST_PTR: {
      const void* p;
      memcpy(&p, base, sizeof p);
      return put_pointer(value, p, lenout);
    }
    default:
      // Numeric record fields take the row's width when buflen is 0. For example,
      // SQL_DESC_PRECISION then writes 2 bytes.
      return put_number(d, value, read_number(base, store), f->width, buflen, lenout);
  }
}

/* ------------------------------------------------------------------ SQLSetDescField */

SQLRETURN msdrv_set_descfield(msdrv_desc* d, int32_t recno, int32_t field, void* value, int32_t buflen, int32_t wide) {
  // The scope logs entry and exit. trace.exit records the code returned.
  msdrv_trace_scope trace(d, "msdrv_set_descfield");
  MSDRV_TRACE(d, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "DESCTYPE=%d:%s FieldIdentifier=%d\n", d->desc_desc_type,
              desc_type_name(d->desc_desc_type), field);
  SQLRETURN rc;
  if (waits_for_reply(d))
    rc = post(d, SQL_ERROR, MSDRV_E_HY010);
  else
    rc = set_descfield(d, recno, field, value, buflen, wide);
  return trace.exit(rc);
}

// Checks run in order: unknown id (07009), a record field on an IRD (HY016), then a read-only or
// refused field (HY091). desc_changed runs after these and before any value check, so a later
// HY024 or HY001 follows it.
SQLRETURN set_descfield(msdrv_desc* d, int32_t recno, int32_t field, void* value, int32_t buflen, int32_t wide) {
  MSDRV_TRACE(d, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "[set_descfield]\n");
  const field_row* f = find_field(field);
  if (!f) return post(d, SQL_ERROR, MSDRV_E_07009);
  const int32_t type = d->desc_desc_type;
  /* An implementation row descriptor takes only the application's two header pointers. */
  if (type == MSDRV_DESC_IRD && !f->header) return post(d, SQL_ERROR, MSDRV_E_HY016);
  if (f->set == SET_READONLY || refused_for(f->set_refused, type)) return post(d, SQL_ERROR, MSDRV_E_HY091);
  // The value pointer itself carries integer values; only pointer fields and SQL_DESC_NAME treat
  // it as an address.
  const intptr_t v = reinterpret_cast<intptr_t>(value);
  const uint8_t store = f->store;
  desc_changed(d);

  if (f->header) {
    char* base = reinterpret_cast<char*>(d) + f->offset;
    switch (f->set) {
      case SET_COUNT: {
        // The count must lie in 0..INT16_MAX, the same bound a record number has.
        if (v < 0 || v > INT16_MAX) return post(d, SQL_ERROR, MSDRV_E_HY024);
        int32_t n = static_cast<int32_t>(v);
        // Shrinking to 4 from 6 zeroes records 5 and 6 but keeps their memory. Growing beyond the
        // current count calls resize_desc_rec first and sets the count only after it succeeds.
        if (n == 0) {
          desc_free_records(d); /* unbinds every record */
        } else if (n > d->desc_count) {
          if (!resize_desc_rec(d, n)) return post(d, SQL_ERROR, MSDRV_E_HY001);
          d->desc_count = n;
        } else {
          /* Records beyond the count are gone: a later growth makes them anew. */
          memset(&d->desc_record[n], 0, sizeof(msdrv_desc_rec) * static_cast<size_t>(d->desc_count - n));
          d->desc_count = n;
        }
        // The count the application chose is kept apart from desc_count.
        d->desc_count_by_user = d->desc_count;
        return SQL_SUCCESS;
      }
      case SET_ARRAY_SIZE: {
        // A negative value converts to a very large SQLULEN, so it is capped rather than refused.
        // For example, -1 stores the limit and returns 01S02. Only 0 gives HY024.
        SQLULEN rows = static_cast<SQLULEN>(v);
        if (rows < 1) return post(d, SQL_ERROR, MSDRV_E_HY024);
        /* A rowset or a parameter set is bounded as the statement attribute is. */
        const bool params = type == MSDRV_DESC_APD || type == MSDRV_DESC_IPD;
        // APD and IPD are bounded by the parameter-set limit. ARD, IRD and an unassigned
        // descriptor are bounded by the rowset limit.
        const SQLULEN limit = static_cast<SQLULEN>(params ? MSDRV_PARAMSET_MAX : MSDRV_ROWSET_MAX);
        const bool capped = rows > limit;
        if (capped) rows = limit;
        // mirror_to_stmt reads desc_array_size, so it must run after the resize; when the resize
        // fails, the statement is not touched.
        if (!resize_status_ptr(d, rows)) return post(d, SQL_ERROR, MSDRV_E_HY001);
        mirror_to_stmt(d, field);
        return capped ? post(d, SQL_SUCCESS_WITH_INFO, MSDRV_E_01S02) : SQL_SUCCESS;
      }
      default:
        // The remaining header fields (status pointer, rows-processed pointer, bind type, bind
        // offset pointer) are written at the member width and then mirrored.
        write_member(base, store, v);
        mirror_to_stmt(d, field);
        return SQL_SUCCESS;
    }
  }

  // Record 0 and numbers above INT16_MAX are refused before any record is made.
  if (recno < 1 || recno > INT16_MAX) return post(d, SQL_ERROR, MSDRV_E_07009);
  /* The name of an IPD record arrives as text; read it before anything changes. */
  const char* text = nullptr;
  int32_t text_len = 0;
  // The name is taken in before the record is grown, so a bad length leaves the descriptor as it
  // was. A null value sets an empty name, and a narrow SQL_NTS is measured with strlen.
  if (f->set == SET_NAME) {
    if (!value) {
      text = "";
    } else if (!wide) {
      text = static_cast<const char*>(value);
      text_len = buflen == SQL_NTS ? static_cast<int32_t>(strlen(text)) : buflen;
      if (text_len < 0) return post(d, SQL_ERROR, MSDRV_E_HY090);
    } else {
      // A wide length comes in bytes and is halved into UTF-16 units: buflen 10 is 5 units. A
      // negative value other than SQL_NTS gives HY090.
      int32_t units = buflen == SQL_NTS ? SQL_NTS : buflen / 2;
      if (units < 0 && units != SQL_NTS) return post(d, SQL_ERROR, MSDRV_E_HY090);
      char* utf8 = nullptr;
      if (units == 0) {
        text = "";
      } else {
        if (mshdl_cvtWcharToUTF8(MSDRV_HDESC, d, static_cast<const char16_t*>(value), units, &utf8, &text_len, 0) != 0)
          return SQL_ERROR;
        text = utf8;
        if (text_len == SQL_NTS) text_len = static_cast<int32_t>(strlen(text));
      }
    }
  }
  // Setting a field of record 5 on a descriptor with 2 records grows it to 5, and the count
  // follows only if the growth succeeded.
  if (recno > d->desc_count) {
    /* A record beyond the count is made, and takes the value at once. */
    if (!resize_desc_rec(d, recno)) return post(d, SQL_ERROR, MSDRV_E_HY001);
    d->desc_count = recno;
  }
  msdrv_desc_rec* r = &d->desc_record[recno - 1];
  // A record whose stored position differs from its slot number is refused with 07009.
  if (r->position != recno) return post(d, SQL_ERROR, MSDRV_E_07009);
  trace_record(d, r);
  switch (f->set) {
    case SET_TYPE:
    case SET_CONCISE:
    case SET_CODE:
      set_type_fields(r, f->set, static_cast<int32_t>(v));
      break;
    case SET_NAME: {
      // The name is cut to the inline buffer less one byte. An empty result marks the record
      // SQL_UNNAMED, anything else SQL_NAMED.
      int32_t n = msdrv_utf8_cut(text, text_len, static_cast<int32_t>(sizeof r->name) - 1);
      memcpy(r->name, text, static_cast<size_t>(n));
      r->name[n] = 0;
      r->unnamed = n ? SQL_NAMED : SQL_UNNAMED;
      break;
    }
    default:
      write_member(reinterpret_cast<char*>(r) + f->offset, store, v);
      break;
  }
  /* Any other field than the three deferred pointers changes what the buffer holds: the
   * record is unbound until its data pointer is set again. */
  if (store != ST_PTR && (type == MSDRV_DESC_ARD || type == MSDRV_DESC_APD || type == 0)) r->data_ptr = nullptr;
  return SQL_SUCCESS;
}

/* ------------------------------------------------------------------ SQLGetDescRec, SQLSetDescRec */

SQLRETURN msdrv_get_descrec(msdrv_desc* d, int32_t recno, void* name, int32_t buflen, SQLSMALLINT* namelen,
                            SQLSMALLINT* type, SQLSMALLINT* subtype, SQLLEN* length, SQLSMALLINT* precision,
                            SQLSMALLINT* scale, SQLSMALLINT* nullable, int32_t wide) {
  // Fills each non-null output from record recno. The name goes through the same cut as put_text,
  // and the rest are copied member by member.
  msdrv_trace_scope trace(d, "msdrv_get_descrec");
  MSDRV_TRACE(d, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "DESCTYPE=%d:%s\n", d->desc_desc_type,
              desc_type_name(d->desc_desc_type));
  if (buflen < 0) return trace.exit(post(d, SQL_ERROR, MSDRV_E_HY090));
  if (recno < 0) return trace.exit(post(d, SQL_ERROR, MSDRV_E_07009));
  // Record 0 is the bookmark column. An IPD always refuses it, and an IRD refuses it unless its
  // statement uses bookmarks. The other types answer SQL_NO_DATA.
  if (recno == 0) {
    /* No record backs the bookmark column. */
    const bool refused = d->desc_desc_type == MSDRV_DESC_IPD ||
                         (d->desc_desc_type == MSDRV_DESC_IRD && (!d->stmt || !d->stmt->attr.use_bookmarks));
    return trace.exit(refused ? post(d, SQL_ERROR, MSDRV_E_07009) : SQL_NO_DATA);
  }
  // A record past the count answers SQL_NO_DATA without a diagnostic.
  if (recno > d->desc_count || !d->desc_record) return trace.exit(SQL_NO_DATA);
  const msdrv_desc_rec* r = &d->desc_record[recno - 1];
  SQLRETURN rc = SQL_SUCCESS;
  const int32_t len = static_cast<int32_t>(strlen(r->name));
  if (!wide) {
    if (name && buflen > 0) {
      int32_t n = len < buflen - 1 ? len : msdrv_utf8_cut(r->name, len, buflen - 1);
      memcpy(name, r->name, static_cast<size_t>(n));
      static_cast<char*>(name)[n] = 0;
      // namelen still receives the whole name's length, so the caller can size a larger buffer.
      if (n < len) rc = post(d, SQL_SUCCESS_WITH_INFO, MSDRV_E_01004);
    }
    if (namelen) *namelen = static_cast<SQLSMALLINT>(len);
  } else {
    int32_t chars = 0;
    // buflen is handed to the converter as given, where put_text halves it. namelen receives the
    // converter's character count.
    rc =
        mshdl_cvtUTF8ToWchar(MSDRV_HDESC, d, r->name, len + 1, static_cast<char16_t*>(name), name ? buflen : 0, &chars);
    if (rc == SQL_ERROR) return trace.exit(rc);
    if (namelen) *namelen = static_cast<SQLSMALLINT>(chars);
  }
  if (type) *type = r->type;
  // The subtype is the datetime or interval code, and length is the octet length, not
  // SQL_DESC_LENGTH.
  if (subtype) *subtype = r->datetime_interval_code;
  if (length) *length = r->octet_length;
  if (precision) *precision = r->precision;
  if (scale) *scale = r->scale;
  if (nullable) *nullable = r->nullable;
  return trace.exit(rc);
}

SQLRETURN msdrv_set_descrec(msdrv_desc* d, int32_t recno, int32_t type, int32_t subtype, SQLLEN length,
                            int32_t precision, int32_t scale, void* data, SQLLEN* octet_length_ptr,
                            SQLLEN* indicator_ptr) {
  msdrv_trace_scope trace(d, "msdrv_set_descrec");
  MSDRV_TRACE(d, MSDRV_TRACE_FUNCS, MSDRV_TRACE_DETAIL, "DESCTYPE=%d:%s\n", d->desc_desc_type,
              desc_type_name(d->desc_desc_type));
  /* Record 0 (the bookmark column) has no record behind it on any descriptor. */
  if (recno < 0 || recno > INT16_MAX) return trace.exit(post(d, SQL_ERROR, MSDRV_E_07009));
  // An IRD is refused before the record-0 check, so it answers HY016 even for record 0.
  if (d->desc_desc_type == MSDRV_DESC_IRD) return trace.exit(post(d, SQL_ERROR, MSDRV_E_HY016));
  if (recno == 0) return trace.exit(post(d, SQL_ERROR, MSDRV_E_07009));
  if (waits_for_reply(d)) return trace.exit(post(d, SQL_ERROR, MSDRV_E_HY010));
  desc_changed(d);
  // A record number past the count grows the descriptor, as set_descfield does.
  if (recno > d->desc_count) {
    if (!resize_desc_rec(d, recno)) return trace.exit(post(d, SQL_ERROR, MSDRV_E_HY001));
    d->desc_count = recno;
  }
  msdrv_desc_rec* r = &d->desc_record[recno - 1];
  if (r->position != recno) return trace.exit(post(d, SQL_ERROR, MSDRV_E_07009));
  // The type goes first and then the code, so the concise type follows both. For example, type
  // SQL_DATETIME (9) with subtype 1 gives concise 91. For any other type the subtype is ignored.
  set_type_fields(r, SET_TYPE, type);
  if (type == SQL_DATETIME || type == SQL_INTERVAL) set_type_fields(r, SET_CODE, subtype);
  r->octet_length = length;
  r->precision = static_cast<int16_t>(precision);
  r->scale = static_cast<int16_t>(scale);
  // All three pointers are stored as given, and data_ptr is not cleared as it is in set_descfield.
  r->data_ptr = data;
  r->octet_length_ptr = octet_length_ptr;
  r->indicator_ptr = indicator_ptr;
  d->modified = 1;
  return trace.exit(SQL_SUCCESS);
}
