/* Codec of the statement requests: prepare (1), execute (2) with its parameter records,
 * put data (7) and free statement (10). Called by the execute, data-at-execution and
 * statement cores (driver/core/statement/exec/: execute.cpp, params.cpp, dataexec.cpp,
 * procresult.cpp). */
#pragma once

#include "codec.h"

struct codec_prepare_args {
  uint16_t exec_direct;
  uint32_t stmt_id; /* -1: none */
  const char* cursor_name;
  uint32_t cursor_type, concurrency;
  uint16_t async_enable;
  uint32_t isolation, query_timeout;
  const char* sql;
  int32_t sql_length; /* negative: to the NUL */
};

struct codec_prepare_reply {
  int32_t stmt_id;      /* -2 ran at prepare, -1 refused */
  int16_t parse_status; /* negative: refused */
  uint16_t action, update_mode;
  int16_t param_count, column_count;
  const char* message; /* refusals only; NULL when empty */
  int32_t message_length;
};

/* One parameter or column description (a column has no function name). A parameter's
 * iotype, here and in a parameter record, is ODBC's number: SQL_PARAM_INPUT (1),
 * SQL_PARAM_INPUT_OUTPUT (2) or SQL_PARAM_OUTPUT (4). */
struct codec_item_desc {
  const char* table; /* NULL when empty; valid until the converter's ring wraps */
  const char* name;
  const char* function;
  uint16_t function_type, iotype;
  uint32_t code, p1, p2, p3, p4, size;
  uint16_t nullable;
};

struct codec_execute_args {
  const char* cursor_name;
  uint32_t stmt_id, cursor_type, concurrency;
  uint16_t action;
  uint32_t record_count, max_rows, query_timeout;
};

/* Value flags of a parameter record. */
constexpr uint16_t CODEC_PARAM_VALUE = 0, CODEC_PARAM_NULL = 1, CODEC_PARAM_AT_EXEC = 2;

struct codec_param_record {
  uint16_t value_flag, iotype, code, number;
  const void* data; /* NULL: no value */
  int32_t length;
};

struct codec_execute_reply {
  codec_status status;
  /* Only when neither the error flag nor the data-needed flag is set: */
  uint16_t lock_flag, module;
  uint32_t row_count, column_count;
  const char* cursor_name; /* NULL when empty */
  int32_t cursor_name_length;
};

/* Piece kinds of put data. */
constexpr uint16_t CODEC_PIECE_DATA = 0, CODEC_PIECE_NULL = 1, CODEC_PIECE_END = 3;
constexpr uint16_t CODEC_NO_CODE = 0xFFFF;

struct codec_put_data_args {
  uint32_t stmt_id;
  uint16_t kind, code, number;
  const void* data;
  int32_t length;
};

struct codec_free_stmt_args {
  uint32_t stmt_id;
  uint16_t drop;
};

/* 1 for the codes whose values travel as raw bytes (16, 34, 1008), else 0. */
[[nodiscard]] int32_t codec_execute_raw_code(uint32_t code);

[[nodiscard]] int32_t codec_execute_encode_prepare(msdrv_bytebuf* b, const codec_conv* conv,
                                                   const codec_prepare_args* a);
/* The fixed head and, for a refusal, its message. The descriptions follow. */
[[nodiscard]] int32_t codec_execute_decode_prepare(wire_reader* r, const codec_conv* conv, codec_prepare_reply* out);
[[nodiscard]] int32_t codec_execute_decode_param(wire_reader* r, const codec_conv* conv, codec_item_desc* out);
[[nodiscard]] int32_t codec_execute_decode_column(wire_reader* r, const codec_conv* conv, codec_item_desc* out);
/* The cursor name string before the columns (read and dropped). */
[[nodiscard]] int32_t codec_execute_skip_string(wire_reader* r);

[[nodiscard]] int32_t codec_execute_encode_execute(msdrv_bytebuf* b, const codec_conv* conv,
                                                   const codec_execute_args* a);
/* Character codes are converted (convert set), raw codes carry their bytes as they are,
 * other codes go as text up to the length or a NUL. */
[[nodiscard]] int32_t codec_execute_encode_param(msdrv_bytebuf* b, const codec_conv* conv, int32_t convert,
                                                 const codec_param_record* p);
/* The status header, then the execute reply header when the reply carries one. */
[[nodiscard]] int32_t codec_execute_decode_execute(wire_reader* r, const codec_conv* conv, codec_execute_reply* out);
/* One value of a procedure's output row: its type code and text (NULL when empty). */
[[nodiscard]] int32_t codec_execute_decode_output(wire_reader* r, const codec_conv* conv, uint16_t* code,
                                                  const char** text, int32_t* length);

[[nodiscard]] int32_t codec_execute_encode_put_data(msdrv_bytebuf* b, const codec_conv* conv, int32_t convert,
                                                    const codec_put_data_args* a);
[[nodiscard]] int32_t codec_execute_encode_free_stmt(msdrv_bytebuf* b, const codec_free_stmt_args* a);
/* The status header of put data (a non-final piece) and free statement replies. */
[[nodiscard]] int32_t codec_execute_decode_status(wire_reader* r, const codec_conv* conv, codec_status* out);
