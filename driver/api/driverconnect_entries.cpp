/* Exported SQLDriverConnect (with its A and W forms): the entry frame around the core in
 * core/driverconnect.cpp. Traced connection strings show every password masked; the wide
 * form converts through the connection's slots and wipes the input's password after. */
#include <string.h>

#include "../core/driverconnect.h"
#include "../core/dsn_config.h"
#include "frame.h"

namespace {

/* Conversion slot of a connection used by SQLDriverConnectW for the input string. */
constexpr int32_t kSlotIn = 0;

#if KVN_DRIVER_TRACE
/* Room for the traced copy of a connection string. */
constexpr int32_t kTraceTextSize = 1024;

void trace_driverconnect_args(void* h, SQLHWND window, const char* in, int32_t in_len, const void* out,
                              int32_t out_size, const void* out_len, int32_t completion, bool wide) {
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "HDBC           : %p\n", h);
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "SQLHWND        : %p\n", static_cast<void*>(window));
  if (wide || !in) {
    MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "%s: %p\n", wide ? "SQLWCHAR*      " : "SQLCHAR*       ",
                static_cast<const void*>(in));
  } else {
    /* A counted string need not be terminated: trace a terminated copy, masked. */
    char copy[kTraceTextSize], masked[kTraceTextSize];
    size_t n = in_len == SQL_NTS ? strnlen(in, sizeof copy - 1)
                                 : strnlen(in, in_len > 0 ? static_cast<size_t>(in_len) : 0);
    if (n > sizeof copy - 1) n = sizeof copy - 1;
    memcpy(copy, in, n);
    copy[n] = 0;
    MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "SQLCHAR*       : %s\n", conn_attrs_mask_secrets(copy, masked, sizeof masked));
    memset(copy, 0, sizeof copy);
  }
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "SQLSMALLINT    : %d\n", in_len);
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "%s: %p\n", wide ? "SQLWCHAR*      " : "SQLCHAR*       ", out);
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "SQLSMALLINT    : %d\n", out_size);
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "SQLSMALLINT*   : %p\n", out_len);
  MSDRV_TRACE(h, 1, MSDRV_TRACE_DETAIL, "SQLUSMALLINT   : %d\n", completion);
}
#else
void trace_driverconnect_args(void*, SQLHWND, const char*, int32_t, const void*, int32_t, const void*, int32_t, bool) {}
#endif

SQLRETURN driverconnect_narrow(const char* name, SQLHDBC h, SQLHWND window, SQLCHAR* in, SQLSMALLINT in_len,
                               SQLCHAR* out, SQLSMALLINT out_size, SQLSMALLINT* out_len, SQLUSMALLINT completion) {
  const char* text = reinterpret_cast<const char*>(in);
  return msdrv_entry(
      name, MSDRV_HDBC, h, FRAME_REFUSE_STATIC,
      [&] {
        int32_t n = 0;
        SQLRETURN rc = msdrv_driverconnect(static_cast<msdrv_dbc*>(h), window, text, in_len,
                                           reinterpret_cast<char*>(out), out_size, &n, completion);
        /* An output string is at most MSDRV_OUTSTR_SIZE - 1 bytes: it fits. */
        if (out_len) *out_len = static_cast<SQLSMALLINT>(n);
        return rc;
      },
      [&] { trace_driverconnect_args(h, window, text, in_len, out, out_size, out_len, completion, false); });
}

}  // namespace

MSDRV_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn,
                                                SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
                                                SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,
                                                SQLUSMALLINT fDriverCompletion) {
  return driverconnect_narrow("SQLDriverConnect", hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax,
                              pcbConnStrOut, fDriverCompletion);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLDriverConnectA(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn,
                                                 SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
                                                 SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,
                                                 SQLUSMALLINT fDriverCompletion) {
  return driverconnect_narrow("SQLDriverConnectA", hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut,
                              cbConnStrOutMax, pcbConnStrOut, fDriverCompletion);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC hdbc, SQLHWND hwnd, SQLWCHAR* szConnStrIn,
                                                 SQLSMALLINT cbConnStrIn, SQLWCHAR* szConnStrOut,
                                                 SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,
                                                 SQLUSMALLINT fDriverCompletion) {
  void* h = hdbc;
  return msdrv_entry(
      "SQLDriverConnectW", MSDRV_HDBC, h, FRAME_REFUSE_STATIC | FRAME_WIDE,
      [&] {
        char* in = nullptr;
        int32_t in_len = 0;
        if (!szConnStrIn) {
          in_len = cbConnStrIn; /* the core refuses the missing string */
        } else if (mshdl_cvtWcharToUTF8(MSDRV_HDBC, h, reinterpret_cast<const char16_t*>(szConnStrIn), cbConnStrIn,
                                        &in, &in_len, kSlotIn) != 0) {
          return static_cast<SQLRETURN>(SQL_ERROR);
        } else if (!in) {
          in = const_cast<char*>(""); /* an empty wide string is an empty string */
          in_len = SQL_NTS;
        }
        /* The core writes UTF-8 into a buffer that holds any output string whole; the
         * application's size counts UTF-16 units and is applied in the conversion. */
        char buf[MSDRV_OUTSTR_SIZE];
        buf[0] = 0;
        int32_t n = 0;
        const bool negative = cbConnStrOutMax < 0;
        SQLRETURN rc = msdrv_driverconnect(static_cast<msdrv_dbc*>(h), hwnd, in, in_len, negative ? nullptr : buf,
                                           negative ? cbConnStrOutMax : static_cast<int32_t>(sizeof buf), &n,
                                           fDriverCompletion);
        /* The slot stays with the handle: the password does not. */
        if (in && *in) memset(in, 0, strlen(in));
        if (!SQL_SUCCEEDED(rc) || negative) {
          if (!SQL_SUCCEEDED(rc) && szConnStrOut && cbConnStrOutMax > 0) szConnStrOut[0] = 0;
          if (pcbConnStrOut) *pcbConnStrOut = SQL_SUCCEEDED(rc) ? static_cast<SQLSMALLINT>(n) : 0;
          return rc;
        }
        int32_t units = 0;
        const SQLRETURN crc = mshdl_cvtUTF8ToWchar(MSDRV_HDBC, h, buf, -1, reinterpret_cast<char16_t*>(szConnStrOut),
                                                   szConnStrOut ? cbConnStrOutMax : 0, &units);
        memset(buf, 0, sizeof buf);
        if (crc == SQL_ERROR) return crc;
        if (pcbConnStrOut) *pcbConnStrOut = static_cast<SQLSMALLINT>(units);
        return crc == SQL_SUCCESS_WITH_INFO ? static_cast<SQLRETURN>(SQL_SUCCESS_WITH_INFO) : rc;
      },
      [&] {
        trace_driverconnect_args(h, hwnd, reinterpret_cast<const char*>(szConnStrIn), cbConnStrIn, szConnStrOut,
                                 cbConnStrOutMax, pcbConnStrOut, fDriverCompletion, true);
      });
}
