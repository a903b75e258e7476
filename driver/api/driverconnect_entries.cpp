/* Exported SQLDriverConnect and SQLBrowseConnect (with their A and W forms): the entry frame
 * around the cores in driver/core/connection/driverconnect.cpp and browseconnect.cpp. Traced connection
 * strings show every password masked; the wide forms convert through the connection's
 * slots and wipe the input's password after. */
#include <string.h>

#include "browseconnect.h"
#include "driverconnect.h"
#include "dsn_config.h"
#include "frame.h"
#include "records.h"
#include "slots.h"

namespace {

/* Conversion slot of a connection used by SQLDriverConnectW for the input string. */
constexpr int32_t kSlotIn = 0;

// The input string uses TA_CONNSTR and its length the TN_SIZE code table. The output buffer is
// only a pointer here, because kDriverConnectOut traces its contents after the core.
constexpr trace_arg_row kDriverConnectArgs[] = {
    {"HDBC", TA_PTR},   {"HWND", TA_PTR},  {"UCHAR*", TA_CONNSTR}, {"SWORD", TA_CODE, TN_SIZE},
    {"UCHAR*", TA_PTR}, {"SWORD", TA_INT}, {"SWORD*", TA_PTR},     {"OPTION", TA_CODE, TN_DRIVER_COMPLETION, ")"},
};
// Same rows as the narrow table, with the input shown through TA_WCONNSTR.
constexpr trace_arg_row kDriverConnectWArgs[] = {
    {"HDBC", TA_PTR},           {"HWND", TA_PTR},
    {"SQLWCHAR*", TA_WCONNSTR}, {"SWORD", TA_CODE, TN_SIZE},
    {"SQLWCHAR*", TA_PTR},      {"SWORD", TA_INT},
    {"SWORD*", TA_PTR},         {"OPTION", TA_CODE, TN_DRIVER_COMPLETION, ")"},
};
/* After the core: the output string, read within the buffer's length, and its length. */
constexpr trace_arg_row kDriverConnectOut[] = {
    {"szConnStrOut", TA_CONNSTR}, {"", TA_HIDDEN}, {"pcbConnStrOut*", TA_INT}};
// Wide counterpart of kDriverConnectOut. The TA_HIDDEN row with an empty name stands for the
// buffer-size argument in both tables.
constexpr trace_arg_row kDriverConnectWOut[] = {
    {"szConnStrOut", TA_WCONNSTR}, {"", TA_HIDDEN}, {"pcbConnStrOut*", TA_INT}};
// Browse connect has no output table, so its entries pass only the input trace lambda.
constexpr trace_arg_row kBrowseConnectArgs[] = {
    {"HDBC", TA_PTR},     {"SQLCHAR*", TA_CONNSTR}, {"SQLSMALLINT", TA_INT},
    {"SQLCHAR*", TA_PTR}, {"SQLSMALLINT", TA_INT},  {"SQLSMALLINT*", TA_PTR},
};
// Same rows as kBrowseConnectArgs, with wide labels and TA_WCONNSTR for the input.
constexpr trace_arg_row kBrowseConnectWArgs[] = {
    {"HDBC", TA_PTR},      {"SQLWCHAR*", TA_WCONNSTR}, {"SQLSMALLINT", TA_INT},
    {"SQLWCHAR*", TA_PTR}, {"SQLSMALLINT", TA_INT},    {"SQLSMALLINT*", TA_PTR},
};

// Lets the output trace pass a length whether or not the application gave pcbConnStrOut, using 0
// when the pointer is null.
SQLSMALLINT value_of(const SQLSMALLINT* p) { return p ? *p : 0; }

// Shared by SQLDriverConnect and SQLDriverConnectA. It passes msdrv_entry a third lambda that
// traces the output string and its length after the core.
SQLRETURN driverconnect_narrow(const char* name, SQLHDBC h, SQLHWND window, SQLCHAR* in, SQLSMALLINT in_len,
                               SQLCHAR* out, SQLSMALLINT out_size, SQLSMALLINT* out_len, SQLUSMALLINT completion) {
  const char* text = reinterpret_cast<const char*>(in);
  return msdrv_entry(
      name, MSDRV_HDBC, h, FRAME_REFUSE_STATIC,
      [&] {
        // The core reports the length as 32-bit; it is narrowed for the application's SQLSMALLINT.
        int32_t n = 0;
        SQLRETURN rc = msdrv_driverconnect(static_cast<msdrv_dbc*>(h), window, text, in_len,
                                           reinterpret_cast<char*>(out), out_size, &n, completion);
        /* An output string is at most MSDRV_OUTSTR_SIZE - 1 bytes: it fits. */
        if (out_len) *out_len = static_cast<SQLSMALLINT>(n);
        // The length is written whatever rc is, and rc is returned as the core gave it.
        return rc;
      },
      [&] { msdrv_trace_args(h, kDriverConnectArgs, h, window, in, in_len, out, out_size, out_len, completion); },
      [&] { msdrv_trace_args(h, kDriverConnectOut, out, out_size, value_of(out_len)); });
}

// Shared by SQLBrowseConnect and SQLBrowseConnectA. It has the same shape as driverconnect_narrow
// but no output trace.
SQLRETURN browseconnect_narrow(const char* name, SQLHDBC h, SQLCHAR* in, SQLSMALLINT in_len, SQLCHAR* out,
                               SQLSMALLINT out_size, SQLSMALLINT* out_len) {
  const char* text = reinterpret_cast<const char*>(in);
  return msdrv_entry(
      name, MSDRV_HDBC, h, FRAME_REFUSE_STATIC,
      [&] {
        int32_t n = 0;
        SQLRETURN rc =
            msdrv_browseconnect(static_cast<msdrv_dbc*>(h), text, in_len, reinterpret_cast<char*>(out), out_size, &n);
        if (out_len) *out_len = static_cast<SQLSMALLINT>(n);
        return rc;
      },
      [&] { msdrv_trace_args(h, kBrowseConnectArgs, h, in, in_len, out, out_size, out_len); });
}

/* The wide form of both cores: the input through slot kSlotIn, the UTF-8 output of the core
 * into the application's UTF-16 buffer (size and length in units). */
template <typename Core>
SQLRETURN wide_connect(void* h, SQLWCHAR* in_w, SQLSMALLINT in_len_w, SQLWCHAR* out_w, SQLSMALLINT out_size_w,
                       SQLSMALLINT* out_len_w, Core&& core) {
  // in stays null unless the conversion produces text; in_len carries either the application's
  // length or the converted one.
  char* in = nullptr;
  int32_t in_len = 0;
  // The null pointer goes on with the application's length untouched.
  if (!in_w) {
    in_len = in_len_w; /* the core refuses the missing string */
  } else if (mshdl_cvtWcharToUTF8(MSDRV_HDBC, h, reinterpret_cast<const char16_t*>(in_w), in_len_w, &in, &in_len,
                                  kSlotIn) != 0) {
    return SQL_ERROR;
  } else if (!in) {
    in = const_cast<char*>(""); /* an empty wide string is an empty string */
    // SQL_NTS makes the core measure the substituted literal by its terminator.
    in_len = SQL_NTS;
  }
  /* The core writes into a buffer that holds any output string whole. */
  char buf[MSDRV_OUTSTR_SIZE];
  // Keeps buf a terminated string even if the core writes nothing.
  buf[0] = 0;
  int32_t n = 0;
  // A negative size sends the core a null buffer and that same negative size. For example, -1
  // gives core(in, in_len, nullptr, -1, &n), so the core's own length check decides.
  const bool negative = out_size_w < 0;
  // Otherwise the core always gets the full local buffer rather than the application's size.
  // Cutting to out_size_w happens only in the UTF-16 conversion.
  SQLRETURN rc =
      core(in, in_len, negative ? nullptr : buf, negative ? out_size_w : static_cast<int32_t>(sizeof buf), &n);
  /* The slot stays with the handle: the password does not. */
  if (in && *in) explicit_bzero(in, strlen(in));
  // SQL_NEED_DATA also carries an output string, so it counts as having text, like success and
  // info.
  const bool has_text = SQL_SUCCEEDED(rc) || rc == SQL_NEED_DATA;
  // No conversion runs on these paths. On failure, a buffer with room gets a terminator and the
  // length is 0. With a negative size, the core's unconverted n is reported.
  if (!has_text || negative) {
    if (!has_text && out_w && out_size_w > 0) out_w[0] = 0;
    if (out_len_w) *out_len_w = has_text ? static_cast<SQLSMALLINT>(n) : 0;
    return rc;
  }
  int32_t units = 0;
  // -1 marks buf as terminated. A null out_w is given size 0 and units still receives the length.
  const SQLRETURN crc =
      mshdl_cvtUTF8ToWchar(MSDRV_HDBC, h, buf, -1, reinterpret_cast<char16_t*>(out_w), out_w ? out_size_w : 0, &units);
  // The UTF-8 copy of the output string is wiped once converted.
  explicit_bzero(buf, sizeof buf);
  if (crc == SQL_ERROR) return crc;
  // On a conversion error the length was not written; otherwise it is the UTF-16 unit count.
  if (out_len_w) *out_len_w = static_cast<SQLSMALLINT>(units);
  /* A cut string asks for data all the same. */
  return crc == SQL_SUCCESS_WITH_INFO && rc != SQL_NEED_DATA ? static_cast<SQLRETURN>(SQL_SUCCESS_WITH_INFO) : rc;
}

}  // namespace

// Goes through driverconnect_narrow with the exported name for the frame and trace.
MSDRV_EXPORT SQLRETURN SQL_API SQLDriverConnect(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn,
                                                SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
                                                SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,
                                                SQLUSMALLINT fDriverCompletion) {
  return driverconnect_narrow("SQLDriverConnect", hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax,
                              pcbConnStrOut, fDriverCompletion);
}

// Passes "SQLDriverConnect" as its name, so the A form traces exactly like the plain one.
MSDRV_EXPORT SQLRETURN SQL_API SQLDriverConnectA(SQLHDBC hdbc, SQLHWND hwnd, SQLCHAR* szConnStrIn,
                                                 SQLSMALLINT cbConnStrIn, SQLCHAR* szConnStrOut,
                                                 SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,
                                                 SQLUSMALLINT fDriverCompletion) {
  return driverconnect_narrow("SQLDriverConnect", hdbc, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax,
                              pcbConnStrOut, fDriverCompletion);
}

// The wide path is wide_connect inside the frame, with a core lambda that adds hwnd and
// fDriverCompletion to the driver-connect core.
MSDRV_EXPORT SQLRETURN SQL_API SQLDriverConnectW(SQLHDBC hdbc, SQLHWND hwnd, SQLWCHAR* szConnStrIn,
                                                 SQLSMALLINT cbConnStrIn, SQLWCHAR* szConnStrOut,
                                                 SQLSMALLINT cbConnStrOutMax, SQLSMALLINT* pcbConnStrOut,
                                                 SQLUSMALLINT fDriverCompletion) {
  void* h = hdbc;
  return msdrv_entry(
      "SQLDriverConnectW", MSDRV_HDBC, h, FRAME_REFUSE_STATIC | FRAME_WIDE,
      [&] {
        // The application's wide buffers and sizes go to wide_connect, which handles conversion,
        // wiping and the length.
        return wide_connect(h, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax, pcbConnStrOut,
                            [&](const char* in, int32_t in_len, char* out, int32_t out_size, int32_t* out_len) {
                              return msdrv_driverconnect(static_cast<msdrv_dbc*>(h), hwnd, in, in_len, out, out_size,
                                                         out_len, fDriverCompletion);
                            });
      },
      [&] {
        // Traces the input. The third lambda traces szConnStrOut as wide text, bounded by
        // cbConnStrOutMax.
        msdrv_trace_args(h, kDriverConnectWArgs, h, hwnd, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax,
                         pcbConnStrOut, fDriverCompletion);
      },
      [&] { msdrv_trace_args(h, kDriverConnectWOut, szConnStrOut, cbConnStrOutMax, value_of(pcbConnStrOut)); });
}

// Goes through browseconnect_narrow with the exported name.
MSDRV_EXPORT SQLRETURN SQL_API SQLBrowseConnect(SQLHDBC hdbc, SQLCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn,
                                                SQLCHAR* szConnStrOut, SQLSMALLINT cbConnStrOutMax,
                                                SQLSMALLINT* pcbConnStrOut) {
  return browseconnect_narrow("SQLBrowseConnect", hdbc, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax,
                              pcbConnStrOut);
}

// Uses the name "SQLBrowseConnect", matching the plain form's trace.
MSDRV_EXPORT SQLRETURN SQL_API SQLBrowseConnectA(SQLHDBC hdbc, SQLCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn,
                                                 SQLCHAR* szConnStrOut, SQLSMALLINT cbConnStrOutMax,
                                                 SQLSMALLINT* pcbConnStrOut) {
  return browseconnect_narrow("SQLBrowseConnect", hdbc, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax,
                              pcbConnStrOut);
}

// Same as SQLDriverConnectW but with the browse-connect core and no output trace lambda.
MSDRV_EXPORT SQLRETURN SQL_API SQLBrowseConnectW(SQLHDBC hdbc, SQLWCHAR* szConnStrIn, SQLSMALLINT cbConnStrIn,
                                                 SQLWCHAR* szConnStrOut, SQLSMALLINT cbConnStrOutMax,
                                                 SQLSMALLINT* pcbConnStrOut) {
  void* h = hdbc;
  return msdrv_entry(
      "SQLBrowseConnectW", MSDRV_HDBC, h, FRAME_REFUSE_STATIC | FRAME_WIDE,
      [&] {
        return wide_connect(h, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax, pcbConnStrOut,
                            [&](const char* in, int32_t in_len, char* out, int32_t out_size, int32_t* out_len) {
                              return msdrv_browseconnect(static_cast<msdrv_dbc*>(h), in, in_len, out, out_size,
                                                         out_len);
                            });
      },
      [&] {
        msdrv_trace_args(h, kBrowseConnectWArgs, h, szConnStrIn, cbConnStrIn, szConnStrOut, cbConnStrOutMax,
                         pcbConnStrOut);
      });
}
