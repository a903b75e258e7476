/* Wide conversion slots: each handle keeps a few UTF-8 buffers for the wide entries, which
 * convert UTF-16 arguments into them and UTF-8 results back into the application's UTF-16
 * buffers. The conversion itself is the OS layer's (ill-formed input becomes U+FFFD). */
#include <string.h>

#include "kvn/mssp.h"
#include "kvn/win32.h"
#include "diag.h"
#include "slots.h"
#include "slots_base.h"
#include "trace.h"
#include "records.h"

namespace {

struct slot_set {
  mshdl_slot* slots;
  int32_t count;
};

/* The slots of a handle of type htype; none when the tag does not match the type. */
slot_set slots_of(int32_t htype, void* h) {
  uint32_t tag = msdrv_tag(h);
  if (!tag || tag != msdrv_tag_of_type(htype)) return {nullptr, 0};
  switch (tag) {
    case MSDRV_TAG_ENV:
      return {static_cast<msdrv_env*>(h)->slots, 2};
    case MSDRV_TAG_DBC:
      return {static_cast<msdrv_dbc*>(h)->slots, 3};
    case MSDRV_TAG_STMT:
      return {static_cast<msdrv_stmt*>(h)->slots, 6};
    default:
      return {static_cast<msdrv_desc*>(h)->slots, 1};
  }
}

/* Gives a slot at least size bytes; its old contents are not kept. */
bool grow_slot(mshdl_slot* s, int64_t size) {
  if (s->size >= size) return true;
  mssp_free(s->buffer);
  s->buffer = static_cast<uint8_t*>(mssp_get(size));
  s->size = s->buffer ? static_cast<uint32_t>(size) : 0;
  return s->buffer != nullptr;
}

constexpr bool is_high_surrogate(char16_t c) { return c >= 0xD800 && c <= 0xDBFF; }

#if KVN_DRIVER_TRACE
/* The trace lines of the slot routines go only to connections and statements. */
const char* trace_suffix(int32_t htype) {
  return htype == MSDRV_HDBC ? "DBC" : htype == MSDRV_HSTMT ? "STMT" : nullptr;
}
void trace_entry(int32_t htype, void* h, const char* name) {
  if (const char* sfx = trace_suffix(htype))
    msdrv_trace(h, MSDRV_TRACE_FUNCS, MSDRV_TRACE_ENTRY, "[%s-%s]\n", name, sfx);
}
void trace_exit(int32_t htype, void* h, const char* name, int32_t rc) {
  if (const char* sfx = trace_suffix(htype))
    msdrv_trace(h, MSDRV_TRACE_FUNCS, MSDRV_TRACE_EXIT, "[%s-%s]RETCODE=%d:%s\n", name, sfx, rc,
                msdrv_retcode_name(rc));
}
#define SLOT_TRACE_ENTRY(t, h, n) trace_entry((t), (h), (n))
#define SLOT_TRACE_EXIT(t, h, n, rc) trace_exit((t), (h), (n), (rc))
#else
#define SLOT_TRACE_ENTRY(t, h, n) ((void)0)
#define SLOT_TRACE_EXIT(t, h, n, rc) ((void)0)
#endif

int32_t fail(int32_t htype, void* h, msdrv_errindex index, const char* name) {
  push_error(htype, h, SQL_ERROR, index, -1, nullptr);
  SLOT_TRACE_EXIT(htype, h, name, -1);
  return -1;
}

}  // namespace

int32_t mshdl_wchar_to_utf8(const char16_t* text, int32_t len, char* buf, int32_t size) {
  if (!text || len == 0 || len < -1 || (buf && size < 1)) return 0;
  int64_t units = len < 0 ? win32_wcslen(text) + 1 : len; /* -1: with the terminator */
  int64_t r = win32_utf16_to_utf8(text, units, buf, buf ? size : 0);
  if (r < 0) return -1;
  return r > INT32_MAX ? 0 : static_cast<int32_t>(r);
}

int32_t mshdl_utf8_to_wchar(const char* text, int32_t len, char16_t* buf, int32_t size) {
  if (!text || len == 0 || len < -1 || (buf && size < 1)) return 0;
  int64_t bytes = len < 0 ? static_cast<int64_t>(strlen(text)) + 1 : len;
  int64_t r = win32_utf8_to_utf16(text, bytes, buf, buf ? size : 0);
  if (r < 0) return -1;
  return r > INT32_MAX ? 0 : static_cast<int32_t>(r);
}

int32_t mshdl_cvtWcharToUTF8(int32_t htype, void* h, const char16_t* text, int32_t len, char** out, int32_t* lenout,
                             int32_t slot) {
  static constexpr char kName[] = "mshdl_cvtWcharToUTF8";
  slot_set set = slots_of(htype, h);
  if (!set.slots) return -1;
  SLOT_TRACE_ENTRY(htype, h, kName);
  if (slot < 0 || slot >= set.count) return fail(htype, h, MSDRV_E_HY000, kName);
  if (!text || len == 0) {
    *out = nullptr;
    *lenout = 0;
    SLOT_TRACE_EXIT(htype, h, kName, 0);
    return 0;
  }
  if (len != SQL_NTS && len < 1) return fail(htype, h, MSDRV_E_HY090, kName);
  int64_t units = len == SQL_NTS ? win32_wcslen(text) : len;
  /* Up to 3 bytes per unit and a NUL must fit the 32-bit sizes of the slot. */
  if (units > (INT32_MAX - 1) / 3) return fail(htype, h, MSDRV_E_HY090, kName);
  mshdl_slot* s = &set.slots[slot];
  int32_t n = units ? mshdl_wchar_to_utf8(text, static_cast<int32_t>(units), nullptr, 0) : 0;
  if (units && n < 1) return fail(htype, h, MSDRV_E_HY090, kName);
  if (!grow_slot(s, static_cast<int64_t>(n) + 1)) return fail(htype, h, MSDRV_E_HY001, kName);
  int32_t written = 0;
  if (n) {
    written = mshdl_wchar_to_utf8(text, static_cast<int32_t>(units), reinterpret_cast<char*>(s->buffer), n);
    if (written < 1) return fail(htype, h, MSDRV_E_HY090, kName);
  }
  s->buffer[written] = 0;
  *out = reinterpret_cast<char*>(s->buffer);
  *lenout = len == SQL_NTS ? SQL_NTS : written;
  SLOT_TRACE_EXIT(htype, h, kName, 0);
  return 0;
}

SQLRETURN mshdl_utf8_to_wide_out(const char* text, int32_t len, char16_t* out, int32_t outlen, int32_t* lenout) {
  int32_t c = mshdl_utf8_to_wchar(text, len, nullptr, 0);
  if (c < 1) return SQL_ERROR;
  SQLRETURN rc = SQL_SUCCESS;
  if (out && outlen > 0) {
    int32_t r = mshdl_utf8_to_wchar(text, len, out, outlen);
    if (r < 1 && r != -1) return SQL_ERROR;
    if (outlen < c) {
      out[outlen - 1] = 0;
      /* A cut never leaves half of a surrogate pair at the end. */
      if (outlen >= 2 && is_high_surrogate(out[outlen - 2])) out[outlen - 2] = 0;
      rc = SQL_SUCCESS_WITH_INFO;
    }
  }
  if (lenout) *lenout = c - 1;
  return rc;
}

SQLRETURN mshdl_cvtUTF8ToWchar(int32_t htype, void* h, const char* text, int32_t len, char16_t* out, int32_t outlen,
                               int32_t* lenout) {
  [[maybe_unused]] static constexpr char kName[] = "mshdl_cvtUTF8ToWchar";
  SLOT_TRACE_ENTRY(htype, h, kName);
  SQLRETURN rc = mshdl_utf8_to_wide_out(text, len, out, outlen, lenout);
  if (rc == SQL_ERROR) push_error(htype, h, SQL_ERROR, MSDRV_E_HY000, -1, nullptr);
  if (rc == SQL_SUCCESS_WITH_INFO) push_error(htype, h, SQL_SUCCESS_WITH_INFO, MSDRV_E_01004, -1, nullptr);
  SLOT_TRACE_EXIT(htype, h, kName, rc);
  return rc;
}

int32_t mshdl_cvtgetu8buf(int32_t htype, void* h, int32_t chars, char** scratch, int32_t* size, int32_t slot) {
  static constexpr char kName[] = "mshdl_cvtgetu8buf";
  slot_set set = slots_of(htype, h);
  if (!set.slots) return -1;
  SLOT_TRACE_ENTRY(htype, h, kName);
  if (slot < 0 || slot >= set.count) return fail(htype, h, MSDRV_E_HY000, kName);
  if (chars < 0) return fail(htype, h, MSDRV_E_HY090, kName);
  /* 3 bytes per UTF-16 unit and a NUL: 2 per unit would cut CJK text, whose units take 3. */
  int64_t need = static_cast<int64_t>(chars) * 3 + 1;
  if (need < MSHDL_KEEP_SIZE) need = MSHDL_KEEP_SIZE;
  if (need > INT32_MAX) return fail(htype, h, MSDRV_E_HY090, kName);
  mshdl_slot* s = &set.slots[slot];
  if (!grow_slot(s, need)) return fail(htype, h, MSDRV_E_HY001, kName);
  *scratch = reinterpret_cast<char*>(s->buffer);
  *size = static_cast<int32_t>(need);
  SLOT_TRACE_EXIT(htype, h, kName, 0);
  return 0;
}

int32_t mshdl_free_buffers(int32_t htype, void* h, int32_t all) {
  slot_set set = slots_of(htype, h);
  if (!set.slots) return -1;
  for (int32_t i = 0; i < set.count; i++) {
    mshdl_slot* s = &set.slots[i];
    if (all || s->size > MSHDL_KEEP_SIZE) {
      mssp_free(s->buffer);
      s->buffer = nullptr;
      s->size = 0;
    }
  }
  return 0;
}
