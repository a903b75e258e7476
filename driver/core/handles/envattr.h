/* Environment attributes (envattr.cpp): SQLSetEnvAttr and SQLGetEnvAttr cores. */
#pragma once

#include "records.h"

SQLRETURN msdrv_set_envattr(msdrv_env* env, int32_t attr, int32_t value, int32_t length);
SQLRETURN msdrv_get_envattr(msdrv_env* env, int32_t attr, void* value, int32_t buflen, SQLINTEGER* lenout);
