/* What every request codec shares: the codeset converter passed in, the result codes, the
 * string and settings-line readers and the reply status header. Codecs take no connection
 * record and post no diagnostic; the cores call them and post. Used by codec_*.cpp. */
#pragma once

#include "kvn/base.h"
#include "wire.h"

struct msdrv_bytebuf;

/* Codec results: 0 or one of these, never a diagnostic. */
constexpr int32_t CODEC_OK = 0;
constexpr int32_t CODEC_E_MEMORY = 1;  /* the byte buffer could not grow */
constexpr int32_t CODEC_E_CONVERT = 2; /* a request string the converter refused */
constexpr int32_t CODEC_E_SHORT = 3;   /* a reply that ends before its fields do */

/* Directions of a conversion. */
constexpr int32_t CODEC_TO_SERVER = 0;
constexpr int32_t CODEC_TO_CLIENT = 1;

/* Converts length bytes of text (no NUL needed) in one direction: 1 with *out and
 * *out_length set (the result stays valid as the converter's owner says), or 0. */
typedef int32_t (*codec_convert_fn)(void* context, int32_t direction, const char* text, int32_t length,
                                    const char** out, int32_t* out_length);

/* The small converter a codec gets: NULL, or fn NULL, passes text through unchanged. */
struct codec_conv {
  codec_convert_fn fn;
  void* context;
};

/* Appends text (length bytes up to a NUL; negative: the whole text; NULL or empty: nothing)
 * and a NUL, converted to the server codeset. CODEC_OK, CODEC_E_CONVERT or CODEC_E_MEMORY. */
[[nodiscard]] int32_t codec_put_string(msdrv_bytebuf* b, const codec_conv* conv, const char* text, int32_t length);
[[nodiscard]] int32_t codec_put_u16(msdrv_bytebuf* b, uint16_t v);
[[nodiscard]] int32_t codec_put_u32(msdrv_bytebuf* b, uint32_t v);

/* One NUL-terminated reply string: 0 when the reply ends before its NUL (the reader is
 * failed). Else 1 with *text NULL for an empty string or a failed conversion, otherwise the
 * converted text; *length is its byte length before conversion, *converted after. */
[[nodiscard]] int32_t codec_get_string(wire_reader* r, const codec_conv* conv, const char** text, int32_t* length,
                                       int32_t* converted);

/* The next settings line of a reply (NUL-terminated strings to the end): 1 with the line,
 * or 0 at the end. Empty lines and lines the converter refuses are skipped; an unterminated
 * tail is no line. */
[[nodiscard]] int32_t codec_next_line(wire_reader* r, const codec_conv* conv, const char** line, int32_t* length);

/* The status header that opens most data replies: four u16 then a message string. */
struct codec_status {
  uint16_t error_flag;
  uint16_t sqlcode;
  uint16_t server_error;
  uint16_t data_needed;
  const char* message; /* NULL when empty */
  int32_t message_length;
};
constexpr int32_t CODEC_STATUS_FIXED_SIZE = 8;
/* The error flag of a failed request that also ended the connection's manual-commit
 * transaction: the server's database rolled it back (any non-zero flag is a failure). */
constexpr uint16_t CODEC_STATUS_ROLLED_BACK = 2;
/* The error flag of a header too short to believe. */
constexpr uint16_t CODEC_STATUS_MALFORMED = 0xFFFF;

/* CODEC_OK, or CODEC_E_SHORT with the record zeroed and its error flag 0xFFFF. */
[[nodiscard]] int32_t codec_decode_status(wire_reader* r, const codec_conv* conv, codec_status* out);
/* The reply's remaining bytes as a reader of their own (lines or records read later); r is
 * left at its end. */
void codec_take_rest(wire_reader* r, wire_reader* rest);
