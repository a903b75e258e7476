/* Exported entries for connecting and transactions: SQLConnect (with its A and W forms),
 * SQLDisconnect and SQLEndTran, each the entry frame around its core in
 * core/connection/connect.cpp, disconnect.cpp and transact.cpp. The password never reaches
 * a trace line. */
#include <string.h>

#include "alloc.h"
#include "connect.h"
#include "dsn_config.h"
#include "transact.h"
#include "frame.h"
#include "records.h"
#include "slots.h"

namespace {

/* Conversion slots of a connection used by SQLConnectW. */
constexpr int32_t kSlotDsn = 0;
constexpr int32_t kSlotUid = 1;
constexpr int32_t kSlotPwd = 2;

constexpr trace_arg_row kConnectArgs[] = {
    {"HDBC", TA_PTR},  {"UCHAR*", TA_STR},    {"SWORD", TA_INT}, {"UCHAR*", TA_STR},
    {"SWORD", TA_INT}, {"UCHAR*", TA_SECRET}, {"SWORD", TA_INT},
};
constexpr trace_arg_row kConnectWArgs[] = {
    {"HDBC", TA_PTR},  {"SQLWCHAR*", TA_WSTR},    {"SWORD", TA_INT}, {"SQLWCHAR*", TA_WSTR},
    {"SWORD", TA_INT}, {"SQLWCHAR*", TA_WSECRET}, {"SWORD", TA_INT},
};
constexpr trace_arg_row kDisconnectArgs[] = {{"HDBC", TA_PTR}};
constexpr trace_arg_row kEndTranArgs[] = {
    {"SQLSMALLINT", TA_CODE, TN_HANDLE_TYPE}, {"SQLHANDLE", TA_PTR}, {"SQLSMALLINT", TA_CODE, TN_COMPLETION}};

SQLRETURN connect_narrow(SQLHDBC h, SQLCHAR* dsn, SQLSMALLINT dsn_len, SQLCHAR* uid, SQLSMALLINT uid_len, SQLCHAR* pwd,
                         SQLSMALLINT pwd_len) {
  const char* d = reinterpret_cast<const char*>(dsn);
  const char* u = reinterpret_cast<const char*>(uid);
  return msdrv_entry(
      "SQLConnect", MSDRV_HDBC, h, FRAME_REFUSE_STATIC,
      [&] {
        return msdrv_connect(static_cast<msdrv_dbc*>(h), d, dsn_len, u, uid_len, reinterpret_cast<const char*>(pwd),
                             pwd_len);
      },
      [&] { msdrv_trace_args(h, kConnectArgs, h, dsn, dsn_len, uid, uid_len, pwd, pwd_len); });
}

}  // namespace

MSDRV_EXPORT SQLRETURN SQL_API SQLConnect(SQLHDBC ConnectionHandle, SQLCHAR* ServerName, SQLSMALLINT NameLength1,
                                          SQLCHAR* UserName, SQLSMALLINT NameLength2, SQLCHAR* Authentication,
                                          SQLSMALLINT NameLength3) {
  return connect_narrow(ConnectionHandle, ServerName, NameLength1, UserName, NameLength2, Authentication, NameLength3);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLConnectA(SQLHDBC ConnectionHandle, SQLCHAR* ServerName, SQLSMALLINT NameLength1,
                                           SQLCHAR* UserName, SQLSMALLINT NameLength2, SQLCHAR* Authentication,
                                           SQLSMALLINT NameLength3) {
  return connect_narrow(ConnectionHandle, ServerName, NameLength1, UserName, NameLength2, Authentication, NameLength3);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLConnectW(SQLHDBC ConnectionHandle, SQLWCHAR* ServerName, SQLSMALLINT NameLength1,
                                           SQLWCHAR* UserName, SQLSMALLINT NameLength2, SQLWCHAR* Authentication,
                                           SQLSMALLINT NameLength3) {
  void* h = ConnectionHandle;
  return msdrv_entry(
      "SQLConnectW", MSDRV_HDBC, h, FRAME_REFUSE_STATIC | FRAME_WIDE,
      [&] {
        char *dsn = nullptr, *uid = nullptr, *pwd = nullptr;
        int32_t dsn_len = 0, uid_len = 0, pwd_len = 0;
        auto in = [&](const SQLWCHAR* w, SQLSMALLINT len, char** out, int32_t* out_len, int32_t slot) {
          return mshdl_cvtWcharToUTF8(MSDRV_HDBC, h, reinterpret_cast<const char16_t*>(w), len, out, out_len, slot);
        };
        if (in(ServerName, NameLength1, &dsn, &dsn_len, kSlotDsn) != 0 ||
            in(UserName, NameLength2, &uid, &uid_len, kSlotUid) != 0 ||
            in(Authentication, NameLength3, &pwd, &pwd_len, kSlotPwd) != 0)
          return static_cast<SQLRETURN>(SQL_ERROR);
        /* A NULL or empty wide text converts to no text, which the core reads as length 0. */
        SQLRETURN rc = msdrv_connect(static_cast<msdrv_dbc*>(h), dsn, dsn ? dsn_len : 0, uid, uid ? uid_len : 0, pwd,
                                     pwd ? pwd_len : 0);
        /* The slot stays with the handle: the password does not. */
        if (pwd) explicit_bzero(pwd, strlen(pwd));
        return rc;
      },
      [&] {
        msdrv_trace_args(h, kConnectWArgs, h, ServerName, NameLength1, UserName, NameLength2, Authentication,
                         NameLength3);
      });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLDisconnect(SQLHDBC ConnectionHandle) {
  void* h = ConnectionHandle;
  return msdrv_entry(
      "SQLDisconnect", MSDRV_HDBC, h, FRAME_REFUSE_STATIC | FRAME_NO_LOCK | FRAME_NO_CLEAR,
      [&] { return msdrv_disconnect_dbc(static_cast<msdrv_dbc*>(h), 0); },
      [&] { msdrv_trace_args(h, kDisconnectArgs, h); });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLEndTran(SQLSMALLINT HandleType, SQLHANDLE Handle, SQLSMALLINT CompletionType) {
  /* Only an environment or a connection of the kind named (the frame checks the kind). An
   * environment's trace level is 0: only a connection's call is traced. */
  if (HandleType != SQL_HANDLE_ENV && HandleType != SQL_HANDLE_DBC) return SQL_INVALID_HANDLE;
  return msdrv_entry(
      "SQLEndTran", HandleType, Handle, FRAME_CORE_UNLOCKED,
      [&] { return msdrv_endtran(HandleType, Handle, CompletionType); },
      [&] { msdrv_trace_args(Handle, kEndTranArgs, HandleType, Handle, CompletionType); });
}
