/* The OS layer's registry calls over the registry stand-in (platform/registry.h): string
 * values travel as UTF-8 with the Windows sizing rules of the query. Used by the
 * installation-directory lookup, data-source reading and kvnroot (without a start). */
#include <errno.h>
#include <string.h>

#include "kvn/msos.h"
#include "kvn/mssp.h"
#include "kvn/win32.h"
#include "registry.h"

namespace {

kvnreg_key* key_of(msos_hkey k) { return reinterpret_cast<kvnreg_key*>(k); }

bool is_string_type(uint32_t type) {
  return type == MSOS_REG_SZ || type == MSOS_REG_EXPAND_SZ || type == MSOS_REG_MULTI_SZ;
}

/* The stored bytes of a value in a new block (one spare byte), or a status. The value
 * may change between asking its length and reading it: asked again then. */
int32_t read_stored(msos_hkey key, const char* name, uint32_t* type, char** bytes, uint32_t* len) {
  *bytes = nullptr;
  for (int tries = 0; tries < 8; tries++) {
    uint32_t n = 0;
    int32_t st = kvnreg_get_value(key_of(key), name, type, nullptr, &n);
    if (st != KVNREG_OK) return st;
    char* b = static_cast<char*>(mssp_get(static_cast<int64_t>(n) + 1));
    if (!b) return KVNREG_NO_MEMORY;
    uint32_t got = n;
    st = kvnreg_get_value(key_of(key), name, type, b, &got);
    if (st == KVNREG_OK) {
      *bytes = b;
      *len = got;
      return KVNREG_OK;
    }
    mssp_free(b);
    if (st != KVNREG_MORE_DATA) return st;
  }
  return KVNREG_MORE_DATA;
}

}  // namespace

extern "C" {

int32_t msos_regcreatekeyex(msos_hkey key, const char* subkey, uint32_t reserved, const char* cls, uint32_t options,
                            uint32_t access, const void* security, msos_hkey* result, uint32_t* disposition) {
  (void)reserved, (void)cls, (void)options, (void)security;
  if (!result) return KVNREG_INVALID_PARAMETER;
  kvnreg_key* out = nullptr;
  int32_t st = kvnreg_create(key_of(key), subkey, access, &out, disposition);
  *result = reinterpret_cast<msos_hkey>(out);
  return st;
}

int32_t msos_regopenkeyex(msos_hkey key, const char* subkey, uint32_t options, uint32_t access, msos_hkey* result) {
  (void)options;
  if (!result) return KVNREG_INVALID_PARAMETER;
  kvnreg_key* out = nullptr;
  int32_t st = kvnreg_open(key_of(key), subkey, access, &out);
  *result = reinterpret_cast<msos_hkey>(out);
  return st;
}

int32_t msos_regqueryvalueex(msos_hkey key, const char* name, uint32_t* reserved, uint32_t* type, uint8_t* data,
                             uint32_t* size) {
  (void)reserved;
  if (data && !size) return KVNREG_INVALID_PARAMETER;
  uint32_t t = 0, n = 0;
  int32_t st = kvnreg_get_value(key_of(key), name, &t, nullptr, &n);
  if (st != KVNREG_OK) return st;
  if (!is_string_type(t)) return kvnreg_get_value(key_of(key), name, type, data, size);

  char* stored;
  st = read_stored(key, name, &t, &stored, &n);
  if (st != KVNREG_OK) return st;
  if (type) *type = t;
  /* the text up to its first NUL: all of a string, the first string of a multi-string */
  int64_t len = static_cast<int64_t>(strnlen(stored, n));
  int64_t out_len = win32_utf8_sanitize(stored, len, nullptr, 0);
  char* text = static_cast<char*>(mssp_get(out_len + 1));
  if (text) {
    win32_utf8_sanitize(stored, len, text, out_len);
  } else {
    out_len = 0;  // no room to convert: an empty string, as the conversion failure gives
  }
  mssp_free(stored);
  uint32_t need = static_cast<uint32_t>(out_len + 1);
  st = KVNREG_OK;
  if (data && need > *size) {
    st = KVNREG_MORE_DATA;
  } else if (data) {
    if (out_len) memcpy(data, text, static_cast<size_t>(out_len));
    data[out_len] = 0;
  }
  if (size) *size = need;
  mssp_free(text);
  return st;
}

int32_t msos_regsetvalueex(msos_hkey key, const char* name, uint32_t reserved, uint32_t type, const uint8_t* data,
                           uint32_t size) {
  (void)reserved;
  if (!data && size) return KVNREG_INVALID_PARAMETER;
  if (type != MSOS_REG_SZ && type != MSOS_REG_EXPAND_SZ) return kvnreg_set_value(key_of(key), name, type, data, size);
  /* the text up to its NUL, never read past size; stored without a NUL */
  const char* text = reinterpret_cast<const char*>(data);
  int64_t len = data ? static_cast<int64_t>(strnlen(text, size)) : 0;
  if (win32_utf8_valid(text, len)) return kvnreg_set_value(key_of(key), name, type, data, static_cast<uint32_t>(len));
  int64_t out_len = win32_utf8_sanitize(text, len, nullptr, 0);
  if (out_len > KVNREG_MAX_VALUE) return KVNREG_INVALID_PARAMETER;
  char* clean = static_cast<char*>(mssp_get(out_len));
  if (!clean) return KVNREG_NO_MEMORY;
  win32_utf8_sanitize(text, len, clean, out_len);
  int32_t st = kvnreg_set_value(key_of(key), name, type, clean, static_cast<uint32_t>(out_len));
  mssp_free(clean);
  return st;
}

int32_t msos_regclosekey(msos_hkey key) { return kvnreg_close(key_of(key)); }

int32_t msos_regflushkey(msos_hkey key) { return kvnreg_flush(key_of(key)); }

}  // extern "C"
