/* The argument lines of the traced entries (trace builds): one routine writes every line
 * from the entry's row table, the symbolic names of the codes entries show, and the entry
 * and exit lines with the few names and formats that differ. Used through trace_args.h. */
#include "stmtattr.h"
#include "trace_args.h"

#include <string.h>

#include "connattr.h"
#include "desc.h"
#include "dsn_config.h"
#include "getinfo.h"
#include "idtable.h"
#include "svtype.h"
#include "kvn/msfmt.h"
#include "kvn/mssp.h"
#include "slots.h"
#include "trace.h"

#if KVN_DRIVER_TRACE

namespace {

// One symbolic name for one code; each table below is looked up by id_table_find, which needs its
// rows in ascending order of code.
struct code_name {
  int32_t code;
  const char* name;
};

constexpr code_name kParamIo[] = {
    {0, "SQL_PARAM_TYPE_UNKNOWN"}, {1, "SQL_PARAM_INPUT"},  {2, "SQL_PARAM_INPUT_OUTPUT"},
    {3, "SQL_RESULT_COL"},         {4, "SQL_PARAM_OUTPUT"}, {5, "SQL_RETURN_VALUE"},
};
constexpr code_name kFreeStmt[] = {{0, "SQL_CLOSE"}, {1, "SQL_DROP"}, {2, "SQL_UNBIND"}, {3, "SQL_RESET_PARAMS"}};
constexpr code_name kCompletion[] = {{0, "SQL_COMMIT"}, {1, "SQL_ROLLBACK"}};
constexpr code_name kBulk[] = {
    {4, "SQL_ADD"}, {5, "SQL_UPDATE_BY_BOOKMARK"}, {6, "SQL_DELETE_BY_BOOKMARK"}, {7, "SQL_FETCH_BY_BOOKMARK"}};
constexpr code_name kFetch[] = {
    {1, "SQL_FETCH_NEXT"},     {2, "SQL_FETCH_FIRST"},    {3, "SQL_FETCH_LAST"},     {4, "SQL_FETCH_PRIOR"},
    {5, "SQL_FETCH_ABSOLUTE"}, {6, "SQL_FETCH_RELATIVE"}, {8, "SQL_FETCH_BOOKMARK"},
};
constexpr code_name kSetPosOp[] = {
    {0, "SQL_POSITION"}, {1, "SQL_REFRESH"}, {2, "SQL_UPDATE"}, {3, "SQL_DELETE"}, {4, "SQL_ADD"}};
constexpr code_name kLock[] = {{0, "SQL_LOCK_NO_CHANGE"}, {1, "SQL_LOCK_EXCLUSIVE"}, {2, "SQL_LOCK_UNLOCK"}};
constexpr code_name kSpecColType[] = {{1, "SQL_BEST_ROWID"}, {2, "SQL_ROWVER"}};
constexpr code_name kScope[] = {{0, "SQL_SCOPE_CURROW"}, {1, "SQL_SCOPE_TRANSACTION"}, {2, "SQL_SCOPE_SESSION"}};
constexpr code_name kNullable[] = {{0, "SQL_NO_NULLS"}, {1, "SQL_NULLABLE"}};
constexpr code_name kUnique[] = {{0, "SQL_INDEX_UNIQUE"}, {1, "SQL_INDEX_ALL"}};
// Negative codes are listed from -8 up to -3 so the table stays in ascending order.
constexpr code_name kSize[] = {{-8, "SQL_IS_SMALLINT"}, {-7, "SQL_IS_USMALLINT"}, {-6, "SQL_IS_INTEGER"},
                               {-5, "SQL_IS_UINTEGER"}, {-4, "SQL_IS_POINTER"},   {-3, "SQL_NTS"}};
constexpr code_name kDriverCompletion[] = {{0, "SQL_DRIVER_NOPROMPT"},
                                           {1, "SQL_DRIVER_COMPLETE"},
                                           {2, "SQL_DRIVER_PROMPT"},
                                           {3, "SQL_DRIVER_COMPLETE_REQUIRED"}};
constexpr code_name kHandleType[] = {
    {1, "SQL_HANDLE_ENV"}, {2, "SQL_HANDLE_DBC"}, {3, "SQL_HANDLE_STMT"}, {4, "SQL_HANDLE_DESC"}};

// A table row added out of order fails the build here rather than making a lookup miss at run
// time.
static_assert(id_table_sorted(kParamIo, &code_name::code) && id_table_sorted(kFreeStmt, &code_name::code) &&
                  id_table_sorted(kCompletion, &code_name::code) && id_table_sorted(kBulk, &code_name::code) &&
                  id_table_sorted(kFetch, &code_name::code) && id_table_sorted(kSetPosOp, &code_name::code) &&
                  id_table_sorted(kLock, &code_name::code) && id_table_sorted(kSpecColType, &code_name::code) &&
                  id_table_sorted(kScope, &code_name::code) && id_table_sorted(kNullable, &code_name::code) &&
                  id_table_sorted(kUnique, &code_name::code) && id_table_sorted(kSize, &code_name::code) &&
                  id_table_sorted(kDriverCompletion, &code_name::code) &&
                  id_table_sorted(kHandleType, &code_name::code),
              "searched by code");

template <int32_t N>
const char* name_of(const code_name (&rows)[N], int64_t code, const char* other) {
  // Rejects a code outside the 32-bit range instead of truncating it: without this, 0x100000001
  // would be cut to 1 and shown with the name of 1.
  if (code < INT32_MIN || code > INT32_MAX) return other;
  // A code with no row gives a null result, which becomes the table's fallback text.
  const code_name* r = id_table_find(rows, static_cast<int32_t>(code));
  return r ? r->name : other;
}

/* Entries whose entry or exit line differs from "[name]" and "[name]RETCODE=%d:%s". */
struct line_names {
  const char* entry;    /* the name the entry passes */
  const char* enter_as; /* the name of its entry line */
  const char* exit_as;  /* the name of its exit line */
  const char* exit_format;
};
constexpr char kExit[] = "[%s]RETCODE=%d:%s\n";
// SQLStatisticsW enters as "[SQLStatistics]" but exits as "[SQLStatisticsW]RETCODE=...";
// SQLExecDirectW does the reverse. SQLCloseCursor writes RETURN instead of RETCODE, and
// SQLNumParams puts a blank after the colon.
constexpr line_names kLineNames[] = {
    {"SQLStatisticsW", "SQLStatistics", "SQLStatisticsW", kExit},
    {"SQLDriverConnectW", "SQLDriverConnect", "SQLDriverConnectW", kExit},
    {"SQLExecDirectW", "SQLExecDirectW", "SQLExecDirect", kExit},
    {"SQLSetConnectAttrW", "SQLSetConnectAttr", "SQLSetConnectAttr", kExit},
    {"SQLGetCursorNameW", "SQLGetCursorName", "SQLGetCursorName", kExit},
    {"SQLCloseCursor", "SQLCloseCursor", "SQLCloseCursor", "[%s]RETURN=%d:%s\n"},
    {"SQLNumParams", "SQLNumParams", "SQLNumParams", "[%s]RETCODE=%d: %s\n"},
};

// Exact, case-sensitive match by linear search; a null result makes the caller use the entry's own
// name and kExit.
const line_names* line_names_of(const char* name) {
  for (const line_names& r : kLineNames)
    if (strcmp(r.entry, name) == 0) return &r;
  return nullptr;
}

/* Most of an input text a line shows; the rest is left out. */
constexpr int32_t kTextMax = 65535;

/* A terminated copy of an input text in the accounted heap: the whole text when len is
 * SQL_NTS, else at most len bytes (a counted text need not be terminated, and is never read
 * past its length). NULL for no text or no memory. */
char* copy_text(const char* text, int64_t len) {
  if (!text) return nullptr;
  // With SQL_NTS the text is read up to its terminator but no further than kTextMax bytes. With a
  // positive len, at most min(len, kTextMax) bytes are read, stopping early at a NUL; for example,
  // len 10 over "abc" gives n = 3. Zero or any other negative len gives an empty copy.
  size_t n = len == SQL_NTS ? strnlen(text, kTextMax)
             : len > 0      ? strnlen(text, static_cast<size_t>(len < kTextMax ? len : kTextMax))
                            : 0;
  // One byte more than n, for the terminator.
  char* c = static_cast<char*>(mssp_get(static_cast<int64_t>(n) + 1));
  if (!c) return nullptr;
  memcpy(c, text, n);
  c[n] = 0;
  return c;
}

/* The UTF-8 form of a wide input text, read as copy_text reads a narrow one. */
char* copy_wide(const void* text, int64_t len) {
  if (!text) return nullptr;
  const char16_t* w = static_cast<const char16_t*>(text);
  // Counts UTF-16 units up to the first zero unit or the same limits copy_text uses.
  int64_t units = 0;
  if (len == SQL_NTS) {
    while (units < kTextMax && w[units]) units++;
  } else if (len > 0) {
    const int64_t max = len < kTextMax ? len : kTextMax;
    while (units < max && w[units]) units++;
  }
  // Three bytes per unit cover any UTF-8 result: a single unit needs at most 3 bytes, and a
  // surrogate pair needs 4 for 2 units. At the 65535-unit limit this is 196606 bytes, which still
  // fits an int32.
  const int32_t size = static_cast<int32_t>(units) * 3 + 1;
  char* c = static_cast<char*>(mssp_get(size));
  if (!c) return nullptr;
  // Passes size - 1 to keep room for the terminator; a result of 0 or below leaves an empty text.
  int32_t n = units ? mshdl_wchar_to_utf8(w, static_cast<int32_t>(units), c, size - 1) : 0;
  c[n > 0 ? n : 0] = 0;
  return c;
}

/* Frees a copy after wiping it: it may hold a password. */
void drop_copy(char* c) {
  if (!c) return;
  // explicit_bzero is used because the compiler cannot drop it as a dead store before the free;
  // the wipe runs up to the terminator.
  explicit_bzero(c, strlen(c));
  mssp_free(c);
}

// The format attribute lets the compiler check each call's arguments against fmt, which is
// parameter 3, with the variable arguments starting at 4.
void line(const void* h, const trace_arg_row& r, const char* fmt, ...) __attribute__((format(printf, 3, 4)));

/* "<label>: " then the value as fmt writes it, then the row's tail. */
void line(const void* h, const trace_arg_row& r, const char* fmt, ...) {
  // Only numbers, addresses and code names go through this 512-byte buffer; texts use text_line,
  // so they are not cut to this size.
  char value[512];
  va_list ap;
  va_start(ap, fmt);
  msfmt_buffer_lim_valist(value, sizeof value, fmt, ap);
  va_end(ap);
  msdrv_trace(h, MSDRV_TRACE_CALLS, MSDRV_TRACE_DETAIL, "%-*s: %s%s\n", static_cast<int32_t>(r.pad), r.label, value,
              r.tail ? r.tail : "");
}

/* A text line: too long for the value buffer, written in one piece. */
void text_line(const void* h, const trace_arg_row& r, const char* text) {
  // A null text is written as "NULL", so callers pass nullptr to mean no argument at all.
  msdrv_trace(h, MSDRV_TRACE_CALLS, MSDRV_TRACE_DETAIL, "%-*s: %s%s\n", static_cast<int32_t>(r.pad), r.label,
              text ? text : "NULL", r.tail ? r.tail : "");
}

// Widens the address to 64 bits to match the %016llx format on every pointer size.
uint64_t addr(const void* p) { return static_cast<uint64_t>(reinterpret_cast<uintptr_t>(p)); }

}  // namespace

// The external name functions get the code cut to 32 bits, while the local tables go through
// name_of, which checks the full range first. Only the ctype, sqltype and field names write into
// buf, which must hold 64 bytes. TN_NONE gives an empty name.
const char* trace_code_name(trace_names names, int64_t code, char* buf) {
  const int32_t c = static_cast<int32_t>(code);
  switch (names) {
    case TN_CTYPE:
      return msdrv_ctype_name(c, buf, 64);
    case TN_SQLTYPE:
      return msdrv_sqltype_name_copy(c, buf, 64);
    case TN_INFO:
      return msdrv_info_name(c);
    case TN_FIELD:
      return desc_field_name(c, buf);
    case TN_STMTATTR:
      return stmtattr_name(c);
    case TN_CONNATTR:
      return connattr_name(c);
    case TN_PARAM_IO:
      return name_of(kParamIo, code, "UNKNOWN PARAM OPT");
    case TN_FREESTMT:
      return name_of(kFreeStmt, code, "UNKNOWN FREESTMT OPT");
    case TN_COMPLETION:
      return name_of(kCompletion, code, "UNKNOWN TRANSACT OPTION");
    case TN_BULK:
      return name_of(kBulk, code, "UNKNOWN BULK OPERATION OPTION");
    case TN_FETCH:
      return name_of(kFetch, code, "UNKNOWN FETCH OPTION");
    case TN_SETPOS_ROW:
      // A row number of 0 stands for every row of the rowset; any other value names one row.
      return code == 0 ? "ALL REC" : "ONE REC";
    case TN_SETPOS_OP:
      return name_of(kSetPosOp, code, "UNKNOWN SETPOS OPTION");
    case TN_LOCK:
      return name_of(kLock, code, "UNKNOWN LOCK OPTION");
    case TN_SPECCOL_TYPE:
      return name_of(kSpecColType, code, "UNKNOWN SPECCOL TYPE OPTION");
    case TN_SPECCOL_SCOPE:
      return name_of(kScope, code, "UNKNOWN SPECCOL SCOPE OPTION");
    case TN_NULLABLE:
      return name_of(kNullable, code, "UNKNOWN NULLABLE OPTION");
    case TN_UNIQUE:
      return name_of(kUnique, code, "UNKNOWN INDEX OPTION");
    case TN_SIZE:
      return name_of(kSize, code, "UNKNOWN (SIZE SPECIFIED)");
    case TN_DRIVER_COMPLETION:
      return name_of(kDriverCompletion, code, "UNKNOWN DRIVER CONNECT OPTION");
    case TN_TEXT_LENGTH:
      return code == SQL_NTS ? "SQL_NTS" : "SIZE";
    case TN_HANDLE_TYPE:
      return name_of(kHandleType, code, "UNKNOWN HANDLE OPTION");
    case TN_NONE:
      break;
  }
  return "";
}

const char* trace_masked_connstr(const char* text, int32_t len, char* buf, int32_t size) {
  // When no copy is made (a null text or no memory), a null text returns the literal "NULL" and a
  // real text returns an empty buf.
  char* copy = copy_text(text, len);
  if (!copy) {
    if (buf && size > 0) buf[0] = 0;
    return text ? buf : "NULL";
  }
  // The masked form goes into buf; the unmasked copy is then wiped, because it may hold a
  // password.
  conn_attrs_mask_secrets(copy, buf, size);
  drop_copy(copy);
  return buf;
}

void trace_arg_lines(const void* h, const trace_arg_row* rows, const trace_value* values, int32_t n) {
  for (int32_t k = 0; k < n; k++) {
    /* The level may have been lowered meanwhile: each line asks again. */
    if (msdrv_trace_level(h) <= MSDRV_TRACE_OFF) return;
    const trace_arg_row& r = rows[k];
    const trace_value& v = values[k];
    /* The length argument of a text is the next one. */
    const int64_t next = k + 1 < n ? values[k + 1].i : SQL_NTS;
    char names[64];
    switch (r.show) {
      case TA_PTR:
        line(h, r, "0x%016llx", static_cast<unsigned long long>(addr(v.p)));
        break;
      case TA_PTR_P:
        line(h, r, "%p", v.p);
        break;
      case TA_INT:
        line(h, r, "%d", static_cast<int32_t>(v.i));
        break;
      case TA_LEN:
        line(h, r, "%lld", static_cast<long long>(v.i));
        break;
      case TA_STR:
      case TA_STR_NTS:
      case TA_WSTR:
      case TA_WSTR_NTS: {
        // The _NTS forms ignore the following argument and read to the terminator.
        const int64_t len = r.show == TA_STR || r.show == TA_WSTR ? next : SQL_NTS;
        char* c = r.show == TA_STR || r.show == TA_STR_NTS ? copy_text(static_cast<const char*>(v.p), len)
                                                           : copy_wide(v.p, len);
        // Without a copy, a real pointer shows as an empty text (no memory), and a null pointer
        // shows as NULL.
        text_line(h, r, c ? c : v.p ? "" : nullptr);
        drop_copy(c);
        break;
      }
      case TA_SECRET:
        // The pointer is only tested, never read, so no password byte reaches the trace; the
        // narrow form shows seven asterisks and the wide form eight.
        text_line(h, r, v.p ? "*******" : nullptr);
        break;
      case TA_WSECRET:
        text_line(h, r, v.p ? "********" : nullptr);
        break;
      case TA_CONNSTR:
      case TA_WCONNSTR: {
        if (!v.p) {
          text_line(h, r, nullptr);
          break;
        }
        char* c = r.show == TA_CONNSTR ? copy_text(static_cast<const char*>(v.p), next) : copy_wide(v.p, next);
        // A string whose copy failed shows as empty; masked starts terminated for that case.
        char masked[2048];
        masked[0] = 0;
        if (c) conn_attrs_mask_secrets(c, masked, sizeof masked);
        drop_copy(c);
        text_line(h, r, masked);
        break;
      }
      case TA_CODE:
        // names is the 64-byte buffer trace_code_name needs for the tables that copy their names.
        line(h, r, "%lld <%s>", static_cast<long long>(v.i), trace_code_name(r.names, v.i, names));
        break;
      case TA_CODE_PAREN:
        line(h, r, "%lld (%s)", static_cast<long long>(v.i), trace_code_name(r.names, v.i, names));
        break;
      case TA_PLEN_VALUE: {
        SQLLEN value = 0;
        // memcpy reads the pointed-to value without assuming it is aligned; a null pointer shows
        // as 0.
        if (v.p) memcpy(&value, v.p, sizeof value);
        line(h, r, "0x%016llx (%lld)", static_cast<unsigned long long>(addr(v.p)), static_cast<long long>(value));
        break;
      }
      case TA_HIDDEN:
        break;
      case TA_PSWORD_VALUE: {
        // -1 is what a null pointer shows, since no value can be read.
        SQLSMALLINT value = -1;
        if (v.p) memcpy(&value, v.p, sizeof value);
        line(h, r, "0x%016llx (%d)", static_cast<unsigned long long>(addr(v.p)), static_cast<int32_t>(value));
        break;
      }
    }
  }
}

void trace_entry_line(const void* h, const char* name) {
  const line_names* r = line_names_of(name);
  msdrv_trace(h, MSDRV_TRACE_CALLS, MSDRV_TRACE_ENTRY, "[%s]\n", r ? r->enter_as : name);
}

// An exit format from the table takes the same three arguments as kExit: the name, the return code
// and its symbolic name.
void trace_exit_line(const void* h, const char* name, SQLRETURN rc) {
  const line_names* r = line_names_of(name);
  msdrv_trace(h, MSDRV_TRACE_CALLS, MSDRV_TRACE_EXIT, r ? r->exit_format : kExit, r ? r->exit_as : name,
              static_cast<int32_t>(rc), msdrv_retcode_name(rc));
}

#endif
