/* Request strings and reply strings: a string appended to a request body in the server
 * codeset, a string taken from a reply in place (or converted to the client codeset into
 * the connection's ring of 512 buffers, so that it outlives the next 511 conversions). */
#include <string.h>

#include "kvn/mscstrans.h"
#include "kvn/msnlsmsg.h"
#include "svreq.h"

namespace {

constexpr int32_t kRingSize = 512;
constexpr int32_t kMsgBadConversion = 19190;

msdrv_dbc* dbc_of(int32_t htype, void* h) {
  if (htype == MSDRV_HSTMT) return h ? static_cast<msdrv_stmt*>(h)->dbc : nullptr;
  return static_cast<msdrv_dbc*>(h);
}

/* The bytes of text a request carries: up to a NUL, at most length when it is positive. */
int32_t text_bytes(const char* text, int32_t length) {
  if (length < 0) return static_cast<int32_t>(strlen(text));
  return static_cast<int32_t>(strnlen(text, static_cast<size_t>(length)));
}

}  // namespace

int32_t req_put_string(int32_t htype, void* h, int32_t convert, const char* text, int32_t length, msdrv_bytebuf* buf) {
  msdrv_dbc* dbc = dbc_of(htype, h);
  const uint8_t nul = 0;
  int32_t ok = 1;
  if (!text || !*text || length == 0) {
    ok = dbuf_append(buf, &nul, 1);
  } else {
    const int32_t n = text_bytes(text, length);
    if (dbc && dbc->translating && convert && n > 0) {
      int32_t status = 0;
      mscstrans_strbuf* out = &dbc->ring_extra;
      if (!mscstrans_cs1_cs2_str_ex(&dbc->trans, 0, text, n, out, &status) ||
          (status & MSCSTRANS_TRANS_BAD_INPUT)) {
        push_error(htype, h, SQL_ERROR, MSDRV_E_HY000, -1, msnlsmsg_str_real(kMsgBadConversion, dbc->msg_client));
        return 0;
      }
      ok = dbuf_append(buf, out->result, static_cast<int32_t>(out->length)) && dbuf_append(buf, &nul, 1);
    } else {
      ok = dbuf_append(buf, text, n) && dbuf_append(buf, &nul, 1);
    }
  }
  if (!ok) push_error(htype, h, SQL_ERROR, MSDRV_E_HY001, -1, nullptr);
  return ok;
}

int32_t reply_get_string(msdrv_dbc* dbc, wire_reader* r, const char** text, int32_t* length, int32_t* converted) {
  const char* s = nullptr;
  int32_t n = 0;
  *text = nullptr;
  if (length) *length = 0;
  if (converted) *converted = 0;
  if (!wire_get_string(r, &s, &n)) return 0;
  if (length) *length = n;
  if (n == 0) return 1;
  if (dbc && dbc->translating) {
    int32_t c = 0;
    *text = reply_convert_string(dbc, s, &c);
    if (converted) *converted = c;
  } else {
    *text = s;
    if (converted) *converted = n;
  }
  return 1;
}

const char* reply_convert_string(msdrv_dbc* dbc, const char* text, int32_t* converted) {
  dbc->ring_index = dbc->ring_index >= kRingSize - 1 ? 0 : dbc->ring_index + 1;
  mscstrans_strbuf* b = &dbc->ring[dbc->ring_index];
  int32_t status = 0;
  if (!text || !mscstrans_cs1_cs2_str_ex(&dbc->trans, 1, text, -1, b, &status)) {
    if (dbc->ring_index > 0) dbc->ring_index--;
    if (converted) *converted = 0;
    return nullptr;
  }
  if (converted) *converted = static_cast<int32_t>(b->length);
  return b->result;
}
