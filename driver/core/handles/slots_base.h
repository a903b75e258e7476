/* The part of the wide conversion slots (slots.cpp) that modules under slots.h need: the
 * slot every handle record holds (records.h, desc_record.h) and the conversions that post
 * nothing, with which the diagnostics convert their own results. */
#pragma once

#include <sql.h>
#include <stdint.h>

/* A handle's buffer for the UTF-8 form of one wide argument or result. */
struct mshdl_slot {
  uint8_t* buffer;
  uint32_t size;
};

/* Slots kept between calls up to this size; larger ones go after each call. */
constexpr uint32_t MSHDL_KEEP_SIZE = 4096;

int32_t mshdl_wchar_to_utf8(const char16_t* text, int32_t len, char* buf, int32_t size);
int32_t mshdl_utf8_to_wchar(const char* text, int32_t len, char16_t* buf, int32_t size);
/* mshdl_cvtUTF8ToWchar without posting: the diagnostic functions convert their own
 * results and must not add records to the area they read. */
SQLRETURN mshdl_utf8_to_wide_out(const char* text, int32_t len, char16_t* out, int32_t outlen, int32_t* lenout);
