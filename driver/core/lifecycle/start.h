/* The driver's start (start.cpp): its main for the runtime's init cascade, its init pair,
 * the module handle and path, and the DriverODBCVer lookup in odbcinst.ini. */
#pragma once

#include <stdint.h>

int32_t msdrv_init_main(void);
int32_t msdrv_init_functions(int32_t level);
void drv_set_instance(void* module, const char* path);
void* drv_get_instance(void);
/* The driver library's file path as the loader reported it ("" when unknown). */
const char* drv_module_path(void);
/* The DriverODBCVer of the driver's odbcinst.ini entry, or "03.51". */
const char* msdrv_driver_odbc_version(void);
/* The driver's name in odbcinst.ini. */
constexpr const char MSDRV_DRIVER_NAME[] = "PALLIX ZX-4 CPU Module Database Driver";

/* The attach and detach handler (api/attach.cpp): reasons as msbasic_dllmain's. */
int32_t drv_process_attach(void* module, uint32_t reason, void* reserved);
