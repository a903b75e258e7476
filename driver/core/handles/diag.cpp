/* Diagnostics: every handle's area of records, posted by error index (which picks the
 * SQLSTATE of the environment's ODBC version and a catalogue text), and the readers behind
 * SQLGetDiagRec and SQLGetDiagField. Used by every core and by the entry points. */
#include <string.h>

#include "diag.h"
#include "diag_tables.h"
#include "idtable.h"
#include "kvn/mserror.h"
#include "kvn/msfmt.h"
#include "kvn/mssp.h"
#include "records.h"
#include "slots_base.h"
#include "svcodes.h"
#include "trace.h"

namespace {

/* The one area and record that every static fallback handle shares. */
msdrv_diag_rec g_static_rec;
// Every static fallback handle points at this one area, and it starts out holding g_static_rec as
// its record array. msdrv_init_diagnostic resets its header fields each time a static handle is
// set up.
msdrv_diag_area g_static_area = {1, 0, 3, 0, {0}, -1, 0, 0, 0, &g_static_rec, 1};

// The body msdrv_get_diag_rec reports for a record whose text is null or empty, for example after
// heap_copy or the message buffer could not be allocated.
constexpr char kGeneralError[] = "General error";
// Copied into every posted record. SQL_DIAG_CONNECTION_NAME and SQL_DIAG_SERVER_NAME report these
// except on an environment handle, which gets an empty string.
constexpr char kConnectionName[] = "KORVANE ODBC CONNECTION";
constexpr char kServerName[] = "KORVANE CONNECTIVITY SERVER";
// Size of the local buffer msdrv_get_diag_rec builds the prefix and body in: at most 1023 bytes of
// text plus the NUL, cut on a character boundary.
constexpr int32_t kRecordTextMax = 1024; /* prefix and text as SQLGetDiagRec builds them */

/* Holds the static lock while a static fallback handle's area is used. */
struct static_guard {
  // Remembers whether the constructor took the lock, so the destructor releases only a lock it
  // took.
  bool on;
  explicit static_guard(const void* h) : on(msdrv_is_static(h) != 0) {
    if (on) msdrv_static_lock();
  }
  ~static_guard() {
    if (on) msdrv_static_unlock();
  }
};

/* The area field of a handle of type htype; NULL when the tag does not match. */
msdrv_diag_area** area_slot(int32_t htype, void* h) {
  // A zero tag or a tag that is not htype's yields NULL. Any other matching tag falls to the
  // default case and is read as a descriptor.
  uint32_t tag = msdrv_tag(h);
  if (!tag || tag != msdrv_tag_of_type(htype)) return nullptr;
  switch (tag) {
    case MSDRV_TAG_ENV:
      return &static_cast<msdrv_env*>(h)->diag;
    case MSDRV_TAG_DBC:
      return &static_cast<msdrv_dbc*>(h)->diag;
    case MSDRV_TAG_STMT:
      return &static_cast<msdrv_stmt*>(h)->diag;
    default:
      return &static_cast<msdrv_desc*>(h)->diag;
  }
}

// Uses the same tag check as area_slot, so push_diagnostic refuses to post on a handle whose type
// does not match htype.
int32_t* last_rc_slot(int32_t htype, void* h) {
  uint32_t tag = msdrv_tag(h);
  if (!tag || tag != msdrv_tag_of_type(htype)) return nullptr;
  switch (tag) {
    case MSDRV_TAG_ENV:
      return &static_cast<msdrv_env*>(h)->last_rc;
    case MSDRV_TAG_DBC:
      return &static_cast<msdrv_dbc*>(h)->last_rc;
    case MSDRV_TAG_STMT:
      return &static_cast<msdrv_stmt*>(h)->last_rc;
    default:
      return &static_cast<msdrv_desc*>(h)->last_rc;
  }
}

/* The ODBC version a new area takes: its environment's, 2 for a descriptor without one. */
int32_t version_for(void* h) {
  // Trace of the order: an environment answers for itself. Any handle whose connection has an
  // environment takes that environment's version. A descriptor, or a handle with no connection,
  // gets 2. Only a non-descriptor whose connection has no environment falls back to the static
  // environment's version.
  if (msdrv_tag(h) == MSDRV_TAG_ENV) return static_cast<msdrv_env*>(h)->odbc_version;
  msdrv_dbc* dbc = msdrv_handle_dbc(h);
  if (dbc && dbc->env) return dbc->env->odbc_version;
  if (msdrv_tag(h) == MSDRV_TAG_DESC || !dbc) return 2;
  return msdrv_static_env()->odbc_version;
}

/* The environment of a handle (its connection's for the others), or NULL. */
msdrv_env* env_of(void* h) {
  if (msdrv_tag(h) == MSDRV_TAG_ENV) return static_cast<msdrv_env*>(h);
  msdrv_dbc* dbc = msdrv_handle_dbc(h);
  return dbc ? dbc->env : nullptr;
}

// NULL when no environment is reachable; msdrv_get_diag_rec then copies the record text
// untranslated.
mscstrans_trans* record_translation(void* h) {
  msdrv_env* env = env_of(h);
  return env ? &env->trans : nullptr;
}

/* The message buffer of a record: the environment's forward ratio x 512, plus 2. */
int32_t text_capacity(void* h) {
  // A missing environment or a ratio below 1.0 counts as 1.0, so the result is never below
  // MSDRV_DIAG_TEXT_MAX + 2. That covers the MSDRV_DIAG_TEXT_MAX + 1 bytes push_diagnostic writes
  // at most. Example with 512: ratio 1.5 gives 768 + 2 = 770.
  msdrv_env* env = env_of(h);
  double ratio = env && env->trans.forward_ratio >= 1.0 ? env->trans.forward_ratio : 1.0;
  return static_cast<int32_t>(ratio * MSDRV_DIAG_TEXT_MAX) + 2;
}

// Frees each record's text. An own area also frees its array and zeroes its capacity, so the next
// append_record starts again at 4 records.
void clear_records(msdrv_diag_area* a) {
  if (a->recs)
    for (uint32_t i = 0; i < a->count; i++) {
      mssp_free(a->recs[i].text);
      a->recs[i].text = nullptr;
    }
  // A static area's array is g_static_rec, not heap memory, so it is kept and must not be freed.
  if (!a->is_static) {
    mssp_free(a->recs);
    a->recs = nullptr;
    a->capacity = 0;
  }
  a->count = 0;
}

/* A new record at the end of the area. The array doubles when full (a post costs O(1) on
 * average), by copying, so that no memory for more records never loses the records
 * already posted. */
msdrv_diag_rec* append_record(msdrv_diag_area* a) {
  // A static area holds a single record that each post overwrites: the previous text is freed and
  // count stays 1.
  if (a->is_static) {
    mssp_free(g_static_rec.text);
    g_static_rec.text = nullptr;
    a->recs = &g_static_rec;
    a->count = 1;
    return &g_static_rec;
  }
  // With no array (after clear_records) a leftover capacity would skip the allocation below.
  if (!a->recs) a->capacity = 0;
  if (a->count >= a->capacity) {
    // The capacity grows 4, 8, 16 and so on.
    const uint32_t cap = a->capacity ? a->capacity * 2 : 4;
    // Refuses when the doubled capacity wraps in 32 bits or the byte size would pass 0x7FFFFFFF.
    // The NULL result leaves the area and its records as they were.
    if (cap <= a->capacity || cap > 0x7FFFFFFFu / sizeof(msdrv_diag_rec)) return nullptr;
    msdrv_diag_rec* recs =
        static_cast<msdrv_diag_rec*>(mssp_get(static_cast<int64_t>(cap) * static_cast<int64_t>(sizeof *recs)));
    if (!recs) return nullptr;
    // The old records are copied before the old array is freed. A failed allocation above returns
    // before touching a->recs, so no posted record is lost.
    if (a->count) memcpy(recs, a->recs, a->count * sizeof *recs);
    mssp_free(a->recs);
    a->recs = recs;
    a->capacity = cap;
  }
  // The record comes back uninitialised; push_diagnostic zeroes it before filling it.
  return &a->recs[a->count++];
}

/* A fixed text into a record field: the field is sized for the longest text at compile time. */
template <size_t N, size_t M>
void set_field(char (&field)[N], const char (&text)[M]) {
  // M counts the literal's NUL, so the memcpy below also writes the terminator.
  static_assert(M <= N, "the field holds the text and its NUL");
  memcpy(field, text, M);
}

// Allocates len + 1 bytes and terminates them. A NULL result leaves the record's text NULL, which
// readers show as kGeneralError.
char* heap_copy(const char* text, int32_t len) {
  char* c = static_cast<char*>(mssp_get(len + 1));
  if (!c) return nullptr;
  memcpy(c, text, static_cast<size_t>(len));
  c[len] = 0;
  return c;
}

// memcpy stores through the application's buffer whatever its alignment.
void put_i16(void* out, int16_t v) { memcpy(out, &v, sizeof v); }
void put_i32(void* out, int32_t v) { memcpy(out, &v, sizeof v); }
/* SQLLEN outputs take the whole width of the application's SQLLEN. */
void put_len(void* out, int64_t v) {
  // Where SQLLEN is 32 bits the value is narrowed to that width.
  SQLLEN l = static_cast<SQLLEN>(v);
  memcpy(out, &l, sizeof l);
}

#if KVN_DRIVER_TRACE
// Used only by trace lines.
const char* version_name(int32_t v) { return v == 2 ? "SQL_OV_ODBC2" : v == 3 ? "SQL_OV_ODBC3" : "UNKNOWN"; }
#endif

/* ---- SQLGetDiagField's fields ---- */

enum field_kind : uint8_t { F_I16, F_I32, F_LEN, F_STR };

struct diag_field_row {
  int32_t id;
  uint8_t header; /* a header field (any record number) */
  uint8_t kind;
  uint8_t stmt_only; /* statement handles only; SQL_ERROR on others */
};

// Must stay sorted by id: the static_assert below checks it and id_table_find searches it. The
// three negative SQL_DIAG_* identifiers therefore come first. A new field goes in at the place of
// its id.
constexpr diag_field_row kDiagFields[] = {
    {SQL_DIAG_CURSOR_ROW_COUNT, 1, F_LEN, 1},
    {SQL_DIAG_ROW_NUMBER, 0, F_LEN, 1},
    {SQL_DIAG_COLUMN_NUMBER, 0, F_I32, 1},
    {SQL_DIAG_RETURNCODE, 1, F_I16, 0},
    {SQL_DIAG_NUMBER, 1, F_I32, 0},
    {SQL_DIAG_ROW_COUNT, 1, F_LEN, 1},
    {SQL_DIAG_SQLSTATE, 0, F_STR, 0},
    {SQL_DIAG_NATIVE, 0, F_I32, 0},
    {SQL_DIAG_MESSAGE_TEXT, 0, F_STR, 0},
    {SQL_DIAG_DYNAMIC_FUNCTION, 1, F_STR, 1},
    {SQL_DIAG_CLASS_ORIGIN, 0, F_STR, 0},
    {SQL_DIAG_SUBCLASS_ORIGIN, 0, F_STR, 0},
    {SQL_DIAG_CONNECTION_NAME, 0, F_STR, 0},
    {SQL_DIAG_SERVER_NAME, 0, F_STR, 0},
    {SQL_DIAG_DYNAMIC_FUNCTION_CODE, 1, F_I32, 1},
};

static_assert(id_table_sorted(kDiagFields, &diag_field_row::id), "searched by id");

// NULL for an identifier not in the table; msdrv_get_diag_field turns that into SQL_ERROR.
const diag_field_row* find_field(int32_t id) { return id_table_find(kDiagFields, id); }

/* Writes a zero of the field's width (a field without data). */
void put_zero(const diag_field_row* f, void* value, int32_t buflen, int32_t wide) {
  // Used when the handle has no area. A string field gets an empty string only when the buffer
  // holds the terminator: 2 bytes wide, 1 byte narrow.
  if (!value || !f) return;
  switch (f->kind) {
    case F_I16:
      put_i16(value, 0);
      break;
    case F_I32:
      put_i32(value, 0);
      break;
    case F_LEN:
      put_len(value, 0);
      break;
    default:
      if (wide && buflen >= 2)
        put_i16(value, 0);
      else if (!wide && buflen >= 1)
        *static_cast<char*>(value) = 0;
  }
}

/* A text field into the application's buffer. null_out_info: the result without a value
 * buffer is SQL_SUCCESS_WITH_INFO (record fields), else it says whether the text fits. */
SQLRETURN put_text(const char* s, void* value, int32_t buflen, SQLSMALLINT* lenout, bool null_out_info, int32_t wide) {
  // A negative length is refused before anything is written.
  if (buflen < 0) return SQL_ERROR;
  int32_t len = static_cast<int32_t>(strlen(s));
  if (!wide) {
    if (value && buflen > 0) {
      // Copies at most buflen - 1 bytes, never ending inside a character. lenout still gets the
      // whole length. Example: "HY000" into buflen 4 writes "HY0", reports 5 and returns
      // SQL_SUCCESS_WITH_INFO.
      int32_t n = msdrv_utf8_cut(s, len, buflen - 1);
      memcpy(value, s, static_cast<size_t>(n));
      static_cast<char*>(value)[n] = 0;
    }
    if (lenout) *lenout = static_cast<SQLSMALLINT>(len);
    bool cut = len + 1 > buflen;
    // With no buffer, null_out_info forces SQL_SUCCESS_WITH_INFO. Otherwise the result depends on
    // whether the text would have fit buflen.
    return (value ? cut : (null_out_info || cut)) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
  }
  // Counts UTF-16 units including the terminator. A conversion that yields none is SQL_ERROR.
  int32_t units = mshdl_utf8_to_wchar(s, len + 1, nullptr, 0); /* with the terminator */
  if (units < 1) return SQL_ERROR;
  int32_t count = units - 1;
  // Writes at most buflen / 2 units, and only when the buffer holds at least one unit.
  if (value && buflen >= 2) mshdl_utf8_to_wide_out(s, len + 1, static_cast<char16_t*>(value), buflen / 2, &count);
  /* The whole length in bytes, as the narrow form reports the whole length. */
  if (lenout) *lenout = static_cast<SQLSMALLINT>((units - 1) * 2);
  // Compared in bytes. Example: 5 characters plus the terminator are 6 units, or 12 bytes, so
  // buflen 10 is cut and returns SQL_SUCCESS_WITH_INFO.
  bool cut = static_cast<int64_t>(units) * 2 > buflen;
  return (value ? cut : (null_out_info || cut)) ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

}  // namespace

/* ------------------------------------------------------------------ tables */

const msdrv_sqlstate_row* diag_lookup(msdrv_errindex index, int32_t odbc_version) {
  // Any version other than 2 uses the ODBC 3 table. A negative or too-large index falls back to
  // the table's first row rather than reading past it.
  const msdrv_sqlstate_row* t = odbc_version == 2 ? kDiagOdbc2 : kDiagOdbc3;
  int32_t n = odbc_version == 2 ? kDiagOdbc2Count : kDiagOdbc3Count;
  return index >= 0 && index < n ? &t[index] : &t[0];
}

const char* diag_sqlstate(msdrv_errindex index, int32_t odbc_version) {
  return diag_lookup(index, odbc_version)->sqlstate;
}

const char* diag_message(msdrv_errindex index, int32_t odbc_version, msnlsmsg_client* client) {
  const msdrv_sqlstate_row* r = diag_lookup(index, odbc_version);
  /* A missing text pushes its own error: keep it off the frames the caller may still read. */
  int32_t top, pool;
  // The error stack and cleanup floor are saved first and restored after the lookup, whatever
  // msnlsmsg_text pushed.
  mserror_stack_save(&top, &pool);
  int32_t floor = mserror_cleanup_save();
  const char* t = msnlsmsg_text(r->message_id, client);
  mserror_cleanup_restore(floor);
  mserror_stack_restore(top, pool);
  return t;
}

// Returns 1 only when a NUL is followed by a non-NUL byte within len, so trailing NUL padding
// passes. Example: "ab\0\0" with len 4 gives 0; "a\0b" with len 3 gives 1.
int32_t msdrv_nul_inside(const char* text, int64_t len) {
  if (!text || len <= 0) return 0;
  const void* nul = memchr(text, 0, static_cast<size_t>(len));
  if (!nul) return 0;
  for (const char* p = static_cast<const char*>(nul); p < text + len; p++)
    if (*p) return 1;
  return 0;
}

// Returns a byte count no greater than max that does not split a UTF-8 sequence. It backs up over
// at most 3 continuation bytes. Example: "aé" is 61 C3 A9; with max 2, text[2] is the continuation
// A9, so 1 is returned.
int32_t msdrv_utf8_cut(const char* text, int32_t len, int32_t max) {
  if (max < 0) return 0;
  if (len <= max) return len;
  int32_t n = max;
  /* text[n] is the first byte left out: back up over the character it continues. */
  for (int32_t k = 0; k < 3 && n > 0 && (static_cast<unsigned char>(text[n]) & 0xC0) == 0x80; k++) n--;
  return n;
}

/* ------------------------------------------------------------------ areas */

int32_t msdrv_init_diagnostic(int32_t htype, void* h, int32_t is_static) {
  MSDRV_TRACE(h, MSDRV_TRACE_STEPS, MSDRV_TRACE_ENTRY, "[msdrv_init_diagnostic]\n");
  // Static handles share g_static_area, so setting one up is done under the static lock.
  static_guard g(h);
  msdrv_diag_area** slot = area_slot(htype, h);
  msdrv_diag_area* a = nullptr;
  if (slot) {
    // Clearing the shared area also drops whatever was posted for any other static handle.
    if (is_static) {
      a = &g_static_area;
      clear_records(a);
    } else {
      // An own area is freed before its replacement is allocated. A pointer to the static area is
      // only dropped.
      if (*slot && !(*slot)->is_static) {
        clear_records(*slot);
        mssp_free(*slot);
      }
      *slot = nullptr;
      a = static_cast<msdrv_diag_area*>(mssp_get(sizeof(msdrv_diag_area)));
      if (a) memset(a, 0, sizeof *a);
    }
  }
  // Reached on a tag mismatch or a failed allocation. The slot is then left as it was on a
  // mismatch, or NULL after a failed allocation.
  if (!a) {
    MSDRV_TRACE(h, MSDRV_TRACE_STEPS, MSDRV_TRACE_EXIT, "[msdrv_init_diagnostic]RETCODE=%s\n", "ERROR");
    return 0;
  }
  a->is_static = is_static ? 1 : 0;
  a->read_counter = 0;
  a->cursor_row_count = 0;
  a->dynfunc[0] = 0;
  // -1 is what SQL_DIAG_DYNAMIC_FUNCTION_CODE reads until something sets it.
  a->dynfunc_code = -1;
  a->count = 0;
  a->retcode = 0;
  a->row_count = 0;
  a->recs = is_static ? &g_static_rec : nullptr;
  // push_diagnostic uses this value to choose the SQLSTATE table for each post.
  a->odbc_version = version_for(h);
  *slot = a;
  // A static handle's area holds one HY000 record with the startup text from the moment it is set
  // up.
  if (is_static) push_error(htype, h, SQL_ERROR, MSDRV_E_HY000, -1, msdrv_startup_text());
  MSDRV_TRACE(h, MSDRV_TRACE_STEPS, MSDRV_TRACE_EXIT, "[msdrv_init_diagnostic]RETCODE=%s\n", "SUCCESS");
  return 1;
}

void msdrv_free_diagnostic(int32_t htype, void* h, int32_t free_area) {
#if KVN_DRIVER_TRACE
  if (htype != MSDRV_HENV) {
    /* Detail lines only: the function writes no exit line to balance an entry. */
    MSDRV_TRACE(h, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "[msdrv_free_diagnostic]\n");
    MSDRV_TRACE(h, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "SQLSMALLINT : %d <%s>\n", htype,
                msdrv_handle_type_name(htype));
    MSDRV_TRACE(h, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "SQLHANDLE   : 0x%016llx\n",
                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)));
    MSDRV_TRACE(h, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "BOOL        : %d\n", free_area);
  }
#endif
  /* Every entry clears: an area of its own that holds nothing costs a look, no more (the
   * static records share theirs, read only under the static lock). */
  if (!free_area && !msdrv_is_static(h)) {
    msdrv_diag_area** own = area_slot(htype, h);
    if (msdrv_diag_area_clear(own ? *own : nullptr)) return;
  }
  mstask_rec* task = msdrv_handle_task(h);
  // A refused prolog leaves the records in place.
  if (task && !mstask_api_prolog(task, msdrv_main())) return;
  static_guard g(h);
  msdrv_diag_area** slot = area_slot(htype, h);
  if (!slot || !*slot) return;
  msdrv_diag_area* a = *slot;
  clear_records(a);
  // On free the slot is emptied; g_static_area is a global and is never passed to mssp_free.
  if (free_area) {
    if (!a->is_static) mssp_free(a);
    *slot = nullptr;
  } else {
    // Resetting read_counter makes msdrv_error_next start again from record 1.
    a->read_counter = 0;
    a->retcode = 0;
  }
}

/* ------------------------------------------------------------------ posting */

int32_t push_diagnostic(int32_t htype, void* h, int32_t rc, int32_t row, int32_t column, msdrv_errindex index,
                        int32_t prefix, int32_t native, const char* text, int32_t translate) {
  if (!h) return 0;
  static_guard g(h);
  // last_rc is set before the area is checked, so it takes rc even when nothing can be posted.
  int32_t* last_rc = last_rc_slot(htype, h);
  if (!last_rc) return 0;
  *last_rc = rc;
  msdrv_diag_area** slot = area_slot(htype, h);
  // Not NULL here: area_slot applies the same tag check last_rc_slot just passed.
  msdrv_diag_area* a = *slot;
#if KVN_DRIVER_TRACE
  if (htype != MSDRV_HENV) {
    MSDRV_TRACE(h, MSDRV_TRACE_STEPS, MSDRV_TRACE_ENTRY, "[push_diagnostic]\n");
    MSDRV_TRACE(h, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "SQLSMALLINT : %d <%s>\n", htype,
                msdrv_handle_type_name(htype));
    MSDRV_TRACE(h, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "SQLHANDLE   : 0x%016llx\n",
                static_cast<uint64_t>(reinterpret_cast<uintptr_t>(h)));
    MSDRV_TRACE(h, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "int         : %d\n", index);
    MSDRV_TRACE(h, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "int         : %d\n", native);
    MSDRV_TRACE(h, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "char*       : %s\n", text ? text : "<NO MESSAGE>");
    MSDRV_TRACE(h, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "ODBC_VERSION=%s\n", version_name(a ? a->odbc_version : 0));
  }
#endif
  if (!a) {
    MSDRV_TRACE(h, MSDRV_TRACE_STEPS, MSDRV_TRACE_EXIT, "[push_diagnostic]RETCODE=%d:%s\n", 0, "FAIL");
    return 0;
  }
  // The header keeps the most recent post's return code, narrowed to 16 bits.
  a->retcode = static_cast<uint16_t>(rc);
  msdrv_diag_rec* r = append_record(a);
  if (!r) {
    MSDRV_TRACE(h, MSDRV_TRACE_STEPS, MSDRV_TRACE_EXIT, "[push_diagnostic]RETCODE=%d:%s\n", 0, "FAIL");
    return 0;
  }
  // Zeroing leaves text NULL and row and column 0 unless set below.
  memset(r, 0, sizeof *r);
  r->error_index = index;
  r->row = row;
  r->column = column;
  r->native = native;
  r->translate = translate;
  set_field(r->class_origin, "ISO 9075");
  set_field(r->subclass_origin, "ISO 9075");
  set_field(r->connection_name, kConnectionName);
  set_field(r->server_name, kServerName);
  set_field(r->sqlstate, "00000");
  // A SQL_SUCCESS post keeps state "00000" and gets no text.
  if (rc != SQL_SUCCESS) {
    const char* state = diag_sqlstate(index, a->odbc_version);
    // The state is cut to the field's size less its NUL.
    const size_t sn = strnlen(state, sizeof r->sqlstate - 1);
    memcpy(r->sqlstate, state, sn);
    r->sqlstate[sn] = 0;
    // States of class IM, in any letter case, take "ODBC 3.0" as both origins instead of "ISO
    // 9075".
    if ((r->sqlstate[0] == 'I' || r->sqlstate[0] == 'i') && (r->sqlstate[1] == 'M' || r->sqlstate[1] == 'm')) {
      set_field(r->class_origin, "ODBC 3.0");
      set_field(r->subclass_origin, "ODBC 3.0");
    }
    msdrv_dbc* dbc = msdrv_handle_dbc(h);
    msnlsmsg_client* client = dbc ? dbc->msg_client : nullptr;
    // With prefix, the text becomes the catalogue message, then ';', then the caller's text, each
    // cut on a character boundary. Example with 512: "General error" takes 13 bytes, used becomes
    // 14, and at most 498 bytes of the text follow.
    if (text && *text) {
      int32_t cap = text_capacity(h);
      char* buf = static_cast<char*>(mssp_get(cap));
      // A failed allocation posts the record with no text, which readers show as kGeneralError.
      if (buf) {
        int32_t used = 0;
        const char* std = prefix ? diag_message(index, a->odbc_version, client) : nullptr;
        if (std) {
          used = msdrv_utf8_cut(std, static_cast<int32_t>(strlen(std)), MSDRV_DIAG_TEXT_MAX - 1);
          memcpy(buf, std, static_cast<size_t>(used));
          buf[used++] = ';';
        }
        int32_t n = msdrv_utf8_cut(text, static_cast<int32_t>(strlen(text)), MSDRV_DIAG_TEXT_MAX - used);
        memcpy(buf + used, text, static_cast<size_t>(n));
        buf[used + n] = 0;
        r->text = buf;
      }
    } else {
      // With no caller text the catalogue text alone is copied. A NULL catalogue text leaves the
      // record without text.
      const char* std = diag_message(index, a->odbc_version, client);
      if (std) r->text = heap_copy(std, static_cast<int32_t>(strlen(std)));
    }
  }
  MSDRV_TRACE(h, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "diag_number:%d\n", static_cast<int32_t>(a->count));
  MSDRV_TRACE(h, MSDRV_TRACE_STEPS, MSDRV_TRACE_EXIT, "[push_diagnostic]RETCODE=%d:%s\n", 1, "SUCCESS");
  return 1;
}

int32_t push_error(int32_t htype, void* h, int32_t rc, msdrv_errindex index, int32_t native, const char* text) {
  // Row and column 0, read back as -2; no catalogue prefix; the text is marked for translation.
  return push_diagnostic(htype, h, rc, 0, 0, index, 0, native, text, 1);
}

int32_t push_error_at(int32_t htype, void* h, int32_t rc, int32_t row, int32_t column, msdrv_errindex index,
                      int32_t native, const char* text, int32_t translate) {
  return push_diagnostic(htype, h, rc, row, column, index, 0, native, text, translate);
}

// 0 for a mismatched handle or one without an area.
uint32_t msdrv_diag_count(int32_t htype, void* h) {
  msdrv_diag_area** slot = area_slot(htype, h);
  return slot && *slot ? (*slot)->count : 0;
}

// Frees the texts of records from index from onward and shortens the area to from records. A from
// at or past count changes nothing, and a static area is left alone.
void msdrv_diag_drop_from(int32_t htype, void* h, uint32_t from) {
  msdrv_diag_area** slot = area_slot(htype, h);
  if (!slot || !*slot || (*slot)->is_static) return;
  msdrv_diag_area* a = *slot;
  for (uint32_t i = from; i < a->count; i++) {
    mssp_free(a->recs[i].text);
    a->recs[i].text = nullptr;
  }
  if (from < a->count) a->count = from;
}

// Worked example: rows posted as 3, 1, 5, 1 with last_row 4. Row 5 is dropped, leaving 3, 1, 1,
// which sorts to 1, 1, 3 with the two row-1 records in posted order. A last_row of 0 or less drops
// nothing, and records before from are never touched.
void msdrv_diag_order_rows(int32_t htype, void* h, uint32_t from, int32_t last_row) {
  msdrv_diag_area** slot = area_slot(htype, h);
  if (!slot || !*slot || (*slot)->is_static) return;
  msdrv_diag_area* a = *slot;
  /* Records past last_row go first (their texts freed), then a stable insertion sort: the
   * records of one row keep the order they were posted in. */
  uint32_t kept = from;
  for (uint32_t i = from; i < a->count; i++) {
    if (last_row > 0 && a->recs[i].row > last_row) {
      mssp_free(a->recs[i].text);
      continue;
    }
    // Each record moves down with its text pointer, so no text is copied or freed twice.
    a->recs[kept++] = a->recs[i];
  }
  if (kept < a->count) a->count = kept;
  for (uint32_t i = from + 1; i < a->count; i++) {
    const msdrv_diag_rec r = a->recs[i];
    uint32_t j = i;
    for (; j > from && a->recs[j - 1].row > r.row; j--) a->recs[j] = a->recs[j - 1];
    a->recs[j] = r;
  }
}

// Gives row to each record from index from on that has none (row 0 or less). Returns 1 when any of
// them has exactly the given state. A NULL state only stamps and returns 0.
int32_t msdrv_diag_stamp_row(int32_t htype, void* h, uint32_t from, int32_t row, const char* state) {
  msdrv_diag_area** slot = area_slot(htype, h);
  if (!slot || !*slot) return 0;
  msdrv_diag_area* a = *slot;
  int32_t found = 0;
  for (uint32_t i = from; i < a->count; i++) {
    if (a->recs[i].row <= 0) a->recs[i].row = row;
    if (state && strcmp(a->recs[i].sqlstate, state) == 0) found = 1;
  }
  return found;
}

int32_t push_error_prefixed(int32_t htype, void* h, int32_t rc, msdrv_errindex index, int32_t native, const char* text,
                            int32_t prefix) {
  return push_diagnostic(htype, h, rc, 0, 0, index, prefix, native, text, 1);
}

/* ------------------------------------------------------------------ reading */

SQLRETURN msdrv_get_diag_rec(int32_t htype, void* h, int32_t recno, char* sqlstate, SQLINTEGER* native, char* text,
                             int32_t buflen, SQLSMALLINT* textlen, int32_t* translate) {
  // A record number below 1 or a negative length is SQL_ERROR before the handle is even checked.
  if (recno < 1 || buflen < 0) return SQL_ERROR;
  if (translate) *translate = 0;
  uint32_t tag = msdrv_tag(h);
  if (!tag || tag != msdrv_tag_of_type(htype)) return SQL_INVALID_HANDLE;
  mstask_rec* task = msdrv_handle_task(h);
  if (task && !mstask_api_prolog(task, msdrv_main())) return SQL_ERROR;
  static_guard g(h);
  // Not NULL: the tag check above is the one area_slot applies.
  msdrv_diag_area* a = *area_slot(htype, h);
  // Past the last record, or with no area, the outputs are set to an empty record and SQL_NO_DATA
  // is returned.
  if (!a || static_cast<uint32_t>(recno) > a->count) {
    if (sqlstate) memcpy(sqlstate, "00000", 6);
    if (text && buflen > 0) text[0] = 0;
    if (textlen) *textlen = 0;
    if (native) *native = 0;
    return SQL_NO_DATA;
  }
  const msdrv_diag_rec* r = &a->recs[recno - 1];
  // Copies the five characters and their NUL.
  if (sqlstate) memcpy(sqlstate, r->sqlstate, 6);
  if (native) *native = r->native;
  if (translate) *translate = r->translate;
  char full[kRecordTextMax];
  const char* body = r->text && *r->text ? r->text : kGeneralError;
  // MSDRV_DIAG_PREFIX is counted without its NUL; room keeps one byte for the terminator.
  int32_t plen = static_cast<int32_t>(sizeof MSDRV_DIAG_PREFIX - 1);
  memcpy(full, MSDRV_DIAG_PREFIX, static_cast<size_t>(plen));
  int32_t room = kRecordTextMax - 1 - plen;
  int32_t blen;
  mscstrans_trans* trans = record_translation(h);
  // Only records marked translate that have their own text are converted, and only when the
  // environment's translation has a forward direction. The kGeneralError fallback is copied as it
  // is.
  if (r->translate && r->text && *r->text && trans && trans->forward) {
    /* The environment translates the driver's own texts (never the server's). */
    int32_t status = 0;
    if (!mscstrans_cs1_cs2(trans, 0, body, static_cast<int32_t>(strlen(body)), full + plen, room, &blen, &status))
      return SQL_ERROR;
    // Brings the translated length within room, ending on a character boundary.
    blen = msdrv_utf8_cut(full + plen, blen, room);
  } else {
    blen = msdrv_utf8_cut(body, static_cast<int32_t>(strlen(body)), room);
    memcpy(full + plen, body, static_cast<size_t>(blen));
  }
  int32_t len = plen + blen;
  full[len] = 0;
  if (text && buflen > 0) {
    // Example: a 40-byte full text into buflen 20 writes 19 bytes and the NUL. textlen reports 40
    // and the result is SQL_SUCCESS_WITH_INFO.
    int32_t n = msdrv_utf8_cut(full, len, buflen - 1);
    memcpy(text, full, static_cast<size_t>(n));
    text[n] = 0;
  }
  if (textlen) *textlen = static_cast<SQLSMALLINT>(len);
  // Measured against buflen even with no text buffer, so buflen 0 always yields
  // SQL_SUCCESS_WITH_INFO.
  return len + 1 > buflen ? SQL_SUCCESS_WITH_INFO : SQL_SUCCESS;
}

SQLRETURN msdrv_get_diag_field(int32_t htype, void* h, int32_t recno, int32_t field, void* value, int32_t buflen,
                               SQLSMALLINT* lenout, int32_t wide) {
  uint32_t tag = msdrv_tag(h);
  if (!tag || tag != msdrv_tag_of_type(htype)) {
    if (lenout) *lenout = 0;
    return SQL_INVALID_HANDLE;
  }
  mstask_rec* task = msdrv_handle_task(h);
  if (task && !mstask_api_prolog(task, msdrv_main())) return SQL_ERROR;
  static_guard g(h);
  msdrv_diag_area* a = *area_slot(htype, h);
  const diag_field_row* f = find_field(field);
  if (!f) {
    /* An identifier the driver does not know is the application's error. */
    if (lenout) *lenout = 0;
    return SQL_ERROR;
  }
  // With no area the field's zero is written and SQL_NO_DATA is returned, before the
  // statement-only check.
  if (!a) {
    put_zero(f, value, buflen, wide);
    return SQL_NO_DATA;
  }
  // Row counts, row and column numbers and the dynamic function fields are refused on any handle
  // other than a statement.
  if (f->stmt_only && htype != MSDRV_HSTMT) return SQL_ERROR;
  const msdrv_diag_rec* r = nullptr;
  // Header fields ignore recno. Record fields need 1 through count.
  if (!f->header) {
    if (recno < 1) return SQL_ERROR;
    if (static_cast<uint32_t>(recno) > a->count) return SQL_NO_DATA;
    r = &a->recs[recno - 1];
  }
  bool is_env = htype == MSDRV_HENV;
  switch (field) {
    case SQL_DIAG_RETURNCODE:
      if (value) put_i16(value, static_cast<int16_t>(a->retcode));
      if (lenout) *lenout = 2;
      return SQL_SUCCESS;
    case SQL_DIAG_NUMBER:
      if (value) put_i32(value, static_cast<int32_t>(a->count));
      if (lenout) *lenout = 4;
      return SQL_SUCCESS;
    case SQL_DIAG_ROW_COUNT:
    case SQL_DIAG_CURSOR_ROW_COUNT:
      if (value) put_len(value, field == SQL_DIAG_ROW_COUNT ? a->row_count : a->cursor_row_count);
      if (lenout) *lenout = sizeof(SQLLEN);
      return SQL_SUCCESS;
    case SQL_DIAG_DYNAMIC_FUNCTION:
      return put_text(a->dynfunc, value, buflen, lenout, false, wide);
    case SQL_DIAG_DYNAMIC_FUNCTION_CODE:
      if (value) put_i32(value, a->dynfunc_code);
      if (lenout) *lenout = 4;
      return SQL_SUCCESS;
    case SQL_DIAG_SQLSTATE:
      // Record string fields pass null_out_info, so a call without a buffer returns
      // SQL_SUCCESS_WITH_INFO.
      return put_text(r->sqlstate, value, buflen, lenout, true, wide);
    case SQL_DIAG_NATIVE:
      if (value) put_i32(value, r->native);
      if (lenout) *lenout = 4;
      return SQL_SUCCESS;
    case SQL_DIAG_MESSAGE_TEXT:
      // A record without text reports an empty string instead of kGeneralError.
      if (!r->text || !*r->text) return put_text("", value, buflen, lenout, false, wide);
      return put_text(r->text, value, buflen, lenout, true, wide);
    case SQL_DIAG_CLASS_ORIGIN:
    case SQL_DIAG_SUBCLASS_ORIGIN:
      return put_text(r->class_origin, value, buflen, lenout, true, wide);
    case SQL_DIAG_CONNECTION_NAME:
      // An environment handle reports empty connection and server names.
      return put_text(is_env ? "" : r->connection_name, value, buflen, lenout, true, wide);
    case SQL_DIAG_SERVER_NAME:
      return put_text(is_env ? "" : r->server_name, value, buflen, lenout, true, wide);
    case SQL_DIAG_ROW_NUMBER:
      // A row number of 0 or less is reported as -2.
      if (value) put_len(value, r->row > 0 ? r->row : -2);
      if (lenout) *lenout = sizeof(SQLLEN);
      return SQL_SUCCESS;
    case SQL_DIAG_COLUMN_NUMBER:
      // Unlike the other numeric fields, the column number needs a buffer.
      if (!value) return SQL_ERROR;
      put_i32(value, r->column > 0 ? r->column : -2);
      if (lenout) *lenout = 4;
      return SQL_SUCCESS;
    default:
      return SQL_SUCCESS;
  }
}

/* ------------------------------------------------------------------ header and server text */

void msdrv_set_diagnostic_row_count(msdrv_stmt* stmt, int32_t cursor_row_count, int32_t row_count) {
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "cursor_row_count = %d\n", cursor_row_count);
  MSDRV_TRACE(stmt, MSDRV_TRACE_STEPS, MSDRV_TRACE_DETAIL, "row_count = %d\n", row_count);
  // The trace lines run before this check. The values are what SQL_DIAG_CURSOR_ROW_COUNT and
  // SQL_DIAG_ROW_COUNT later read.
  if (!stmt || !stmt->diag) return;
  stmt->diag->cursor_row_count = cursor_row_count;
  stmt->diag->row_count = row_count;
}

// NULL empties the stored message. Otherwise at most 65536 input bytes are scanned and the cleaned
// text is cut to MSDRV_SERVER_MESSAGE_MAX bytes plus its NUL.
void dbc_set_server_message(msdrv_dbc* dbc, const char* text) {
  if (!dbc) return;
  if (!text) {
    dbc->last_server_message[0] = 0;
    return;
  }
  msdrv_clean_server_text(text, static_cast<int32_t>(strnlen(text, 65536)), dbc->last_server_message,
                          MSDRV_SERVER_MESSAGE_MAX + 1);
}

namespace {
/* Server error numbers that carry their own SQLSTATE. */
struct server_state_row {
  int32_t number;
  msdrv_errindex index;
};
// Must stay sorted by number: the static_assert checks it and id_table_find searches it.
constexpr server_state_row kServerStates[] = {
    {9105, MSDRV_E_40001}, /* a COMMIT failed and the transaction was rolled back */
    {9216, MSDRV_E_HYT00}, /* a lock wait ran out */
    {9217, MSDRV_E_40001}, /* a serialization failure: the transaction was rolled back */
    {9221, MSDRV_E_22018}, /* not of the column's type */
    {9222, MSDRV_E_22007}, /* not a valid date or time */
    {9223, MSDRV_E_22008}, /* a date/time part the column has no room for */
    {9224, MSDRV_E_22003}, /* a number beyond the column's type or precision */
    {9225, MSDRV_E_22001}, /* text longer than the column */
    {9226, MSDRV_E_23000}, /* an integrity constraint */
};
static_assert(id_table_sorted(kServerStates, &server_state_row::number));
}  // namespace

// Either timeout sqlcode means HYT00 whatever the server error is. Otherwise the table decides,
// and HY000 covers any number not in it. Example: 9224 gives 22003; a number not listed gives
// HY000.
msdrv_errindex diag_server_index(uint16_t sqlcode, uint16_t server_error) {
  if (sqlcode == SVSQL_TIMEOUT || sqlcode == SVSQL_TIMEOUT_OTHER) return MSDRV_E_HYT00;
  const server_state_row* row = id_table_find(kServerStates, server_error);
  return row ? row->index : MSDRV_E_HY000;
}

// A NULL text leaves clean empty, so the record takes the catalogue message alone.
int32_t push_server_error(int32_t htype, void* h, int32_t rc, msdrv_errindex index, int32_t native, const char* text) {
  char clean[MSDRV_DIAG_TEXT_MAX + 1];
  clean[0] = 0;
  if (text) msdrv_clean_server_text(text, static_cast<int32_t>(strnlen(text, 65536)), clean, sizeof clean);
  return push_error(htype, h, rc, index, native, clean);
}

// Keeps well-formed UTF-8, writes a space for control bytes and DEL, and a '?' for each byte that
// starts no valid sequence. It stops at a NUL, at len, or when the next piece would not fit, and
// returns the bytes written.
int32_t msdrv_clean_server_text(const char* text, int32_t len, char* out, int32_t size) {
  if (!out || size < 1) return 0;
  int32_t o = 0;
  const uint8_t* p = reinterpret_cast<const uint8_t*>(text ? text : "");
  int32_t i = 0;
  while (i < len && p[i]) {
    const uint8_t b = p[i];
    int32_t need = 0; /* continuation bytes of a well-formed sequence */
    // C0, C1, F5 through FF and stray continuation bytes leave need at 0, so they count as
    // malformed.
    if (b >= 0xC2 && b <= 0xDF)
      need = 1;
    else if (b >= 0xE0 && b <= 0xEF)
      need = 2;
    else if (b >= 0xF0 && b <= 0xF4)
      need = 3;
    bool ok = b < 0x80 || need > 0;
    // Each continuation byte must lie within len and have the form 10xxxxxx.
    for (int32_t k = 1; ok && k <= need; k++) ok = i + k < len && (p[i + k] & 0xC0) == 0x80;
    // These checks refuse overlong forms after E0 and F0, surrogates after ED, and code points
    // past U+10FFFF after F4.
    if (ok && need == 2) ok = !(b == 0xE0 && p[i + 1] < 0xA0) && !(b == 0xED && p[i + 1] >= 0xA0);
    if (ok && need == 3) ok = !(b == 0xF0 && p[i + 1] < 0x90) && !(b == 0xF4 && p[i + 1] >= 0x90);
    // A malformed byte consumes only itself. Example: 41 C3 28 becomes "A?(", because 28 is not a
    // continuation byte.
    const int32_t take = ok ? need + 1 : 1;
    // A sequence is written whole or not at all, so the output never ends inside a character.
    if (o + take > size - 1) break;
    if (!ok)
      out[o++] = '?';
    else if (b < 0x20 || b == 0x7F)
      out[o++] = ' ';
    else
      for (int32_t k = 0; k < take; k++) out[o++] = static_cast<char>(p[i + k]);
    i += take;
  }
  out[o] = 0;
  return o;
}

// Reads records one after another through read_counter. Descriptor handles are refused.
SQLRETURN msdrv_error_next(int32_t htype, void* h, char* sqlstate, SQLINTEGER* native, char* text, int32_t buflen,
                           SQLSMALLINT* textlen, int32_t* translate) {
  if (htype != MSDRV_HENV && htype != MSDRV_HDBC && htype != MSDRV_HSTMT) return SQL_INVALID_HANDLE;
  uint32_t tag = msdrv_tag(h);
  if (!tag || tag != msdrv_tag_of_type(htype)) return SQL_INVALID_HANDLE;
  msdrv_diag_area* a = *area_slot(htype, h);
  if (!a) return SQL_NO_DATA;
  // Any result but SQL_ERROR advances the counter, SQL_NO_DATA included.
  const SQLRETURN rc = msdrv_get_diag_rec(htype, h, static_cast<int32_t>(a->read_counter) + 1, sqlstate, native, text,
                                          buflen, textlen, translate);
  if (rc != SQL_ERROR) {
    static_guard g(h);
    // Static handles share the area, so the counter is changed under the static lock.
    a->read_counter++;
  }
  return rc;
}

// A NULL connection yields an empty string, never NULL.
const char* dbc_server_message(const msdrv_dbc* dbc) { return dbc ? dbc->last_server_message : ""; }

msdrv_diag_area* msdrv_static_area(void) { return &g_static_area; }
