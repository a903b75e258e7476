/* Exported entries for handles and environment attributes: SQLAllocHandle, SQLFreeHandle,
 * SQLSetEnvAttr and SQLGetEnvAttr. The Driver Manager calls these first when it loads the
 * driver; the cores are in driver/core/lifecycle/alloc.cpp and driver/core/handles/envattr.cpp. */
#include <string.h>

#include "alloc.h"
#include "envattr.h"
#include "frame.h"
#include "records.h"
#include "trace.h"

MSDRV_EXPORT SQLRETURN SQL_API SQLAllocHandle(SQLSMALLINT HandleType, SQLHANDLE InputHandle, SQLHANDLE* OutputHandle) {
#if KVN_DRIVER_TRACE
  /* An allocation may have no connection to trace to yet: it has its own stderr block. */
  const bool to_stderr = trace_read_stderr_switch() != 0;
  if (to_stderr) {
    trace_stderr_line("ENTER {[SQLAllocHandle]\n");
    trace_stderr_line("HandleType   : %d\n", static_cast<int32_t>(HandleType));
    trace_stderr_line("InputHandle  : %p\n", InputHandle);
    trace_stderr_line("OutputHandle : %p\n", static_cast<void*>(OutputHandle));
  }
#endif
  SQLRETURN rc = msdrv_allochandle(HandleType, InputHandle, OutputHandle);
#if KVN_DRIVER_TRACE
  if (to_stderr)
    trace_stderr_line("EXIT  }[SQLAllocHandle]RETCODE=%d:%s\n", static_cast<int32_t>(rc), msdrv_retcode_name(rc));
#endif
  return rc;
}

MSDRV_EXPORT SQLRETURN SQL_API SQLFreeHandle(SQLSMALLINT HandleType, SQLHANDLE Handle) {
  return msdrv_free_entry(HandleType, Handle, msdrv_freehandle);
}

MSDRV_EXPORT SQLRETURN SQL_API SQLSetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                             SQLINTEGER StringLength) {
  /* Integer attributes arrive in the pointer itself. */
  const int32_t value = static_cast<int32_t>(reinterpret_cast<intptr_t>(Value));
  if (!EnvironmentHandle) {
    /* Without an environment only the process-wide pooling default can be set. */
    if (Attribute != SQL_ATTR_CONNECTION_POOLING) return SQL_INVALID_HANDLE;
    if (value < static_cast<int32_t>(SQL_CP_OFF) || value > static_cast<int32_t>(SQL_CP_ONE_PER_HENV)) return SQL_ERROR;
    msdrv_shared_set(drv_connection_pooling, value);
    return SQL_SUCCESS;
  }
  return msdrv_entry("SQLSetEnvAttr", MSDRV_HENV, EnvironmentHandle, FRAME_NO_TRACE, [&] {
    return msdrv_set_envattr(static_cast<msdrv_env*>(EnvironmentHandle), Attribute, value, StringLength);
  });
}

MSDRV_EXPORT SQLRETURN SQL_API SQLGetEnvAttr(SQLHENV EnvironmentHandle, SQLINTEGER Attribute, SQLPOINTER Value,
                                             SQLINTEGER BufferLength, SQLINTEGER* StringLength) {
  if (!EnvironmentHandle) {
    if (Attribute != SQL_ATTR_CONNECTION_POOLING) return SQL_INVALID_HANDLE;
    if (!Value && !StringLength) return SQL_ERROR;
    if (Value) {
      SQLINTEGER v = msdrv_shared_get(drv_connection_pooling);
      memcpy(Value, &v, sizeof v);
    }
    if (StringLength) *StringLength = SQL_IS_INTEGER;
    return SQL_SUCCESS;
  }
  return msdrv_entry("SQLGetEnvAttr", MSDRV_HENV, EnvironmentHandle, FRAME_NO_TRACE, [&] {
    return msdrv_get_envattr(static_cast<msdrv_env*>(EnvironmentHandle), Attribute, Value, BufferLength, StringLength);
  });
}
