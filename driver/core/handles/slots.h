/* Wide conversion slots (slots.cpp): a handle's buffers for the UTF-8 form of wide
 * arguments and results, and the conversions between UTF-16 and UTF-8. */
#pragma once

#include "records.h"
#include "slots_base.h"

/* ------------------------------------------------------------------ wide conversion slots */

int32_t mshdl_cvtWcharToUTF8(int32_t htype, void* h, const char16_t* text, int32_t len, char** out, int32_t* lenout,
                             int32_t slot);
SQLRETURN mshdl_cvtUTF8ToWchar(int32_t htype, void* h, const char* text, int32_t len, char16_t* out, int32_t outlen,
                               int32_t* lenout);
int32_t mshdl_cvtgetu8buf(int32_t htype, void* h, int32_t chars, char** scratch, int32_t* size, int32_t slot);
int32_t mshdl_free_buffers(int32_t htype, void* h, int32_t all);
/* The slot itself and the conversions that post nothing: slots_base.h. */
