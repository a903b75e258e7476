/* Wide conversion slots (slots.cpp): a handle's buffers for the UTF-8 form of wide
 * arguments and results, and the conversions between UTF-16 and UTF-8. */
#pragma once

#include "records.h"

/* ------------------------------------------------------------------ wide conversion slots */

int32_t mshdl_cvtWcharToUTF8(int32_t htype, void* h, const char16_t* text, int32_t len, char** out, int32_t* lenout,
                             int32_t slot);
SQLRETURN mshdl_cvtUTF8ToWchar(int32_t htype, void* h, const char* text, int32_t len, char16_t* out, int32_t outlen,
                               int32_t* lenout);
int32_t mshdl_cvtgetu8buf(int32_t htype, void* h, int32_t chars, char** scratch, int32_t* size, int32_t slot);
int32_t mshdl_free_buffers(int32_t htype, void* h, int32_t all);
int32_t mshdl_wchar_to_utf8(const char16_t* text, int32_t len, char* buf, int32_t size);
int32_t mshdl_utf8_to_wchar(const char* text, int32_t len, char16_t* buf, int32_t size);
/* mshdl_cvtUTF8ToWchar without posting: the diagnostic functions convert their own
 * results and must not add records to the area they read. */
SQLRETURN mshdl_utf8_to_wide_out(const char* text, int32_t len, char16_t* out, int32_t outlen, int32_t* lenout);
