/* Codecs of the session requests: connect (8), disconnect (9), echo (0) and server trace
 * (27). Encoders write a request body into a byte buffer; decoders read a data reply into
 * a typed record. Called by the connection cores (connect.cpp, disconnect.cpp, echo). */
#pragma once

#include "codec.h"

/* ------------------------------------------------------------------ connect (8) */

struct codec_connect_args {
  const char* login;
  uint16_t async;     /* the connection's async mode */
  uint32_t client_id; /* identifies the connection to the server */
  const char* info;   /* the connect information text (key=value;...) */
};

struct codec_connect_reply {
  int32_t refused;     /* 1: an "ERROR=" reply; message holds its text */
  const char* message; /* refused: the text after "ERROR=", not NUL-terminated */
  int32_t message_length;
  const char* version;    /* the server's version text (NULL when empty) */
  int32_t version_length; /* its bytes after conversion */
  uint16_t comm_version;
  uint16_t word2;
  wire_reader lines; /* the settings lines that follow (codec_next_line) */
};

/* Body: login, u16 async, u16 10, u16 20, u16 1, u32 client id, info. */
[[nodiscard]] int32_t codec_session_encode_connect(msdrv_bytebuf* b, const codec_conv* conv,
                                                   const codec_connect_args* a);
/* CODEC_OK, or CODEC_E_SHORT for an empty reply or one too short for its version text and
 * two words. */
[[nodiscard]] int32_t codec_session_decode_connect(wire_reader* r, const codec_conv* conv, codec_connect_reply* out);

/* ------------------------------------------------------------------ disconnect (9) */

struct codec_disconnect_reply {
  uint16_t status;
};

/* The body is empty. */
[[nodiscard]] int32_t codec_session_encode_disconnect(msdrv_bytebuf* b);
/* CODEC_OK, or CODEC_E_SHORT without the u16 status. */
[[nodiscard]] int32_t codec_session_decode_disconnect(wire_reader* r, codec_disconnect_reply* out);

/* ------------------------------------------------------------------ echo (0) */

/* Body: the text (NUL-terminated). The reply carries nothing the driver reads. */
[[nodiscard]] int32_t codec_session_encode_echo(msdrv_bytebuf* b, const codec_conv* conv, const char* text);

/* ------------------------------------------------------------------ server trace (27) */

struct codec_server_trace_args {
  uint16_t level;
  const char* file;
};

/* Body: u16 level, file name. The reply carries nothing the driver reads. */
[[nodiscard]] int32_t codec_session_encode_server_trace(msdrv_bytebuf* b, const codec_conv* conv,
                                                        const codec_server_trace_args* a);
