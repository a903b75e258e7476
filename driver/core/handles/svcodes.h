/* Codes of the server protocol that the driver's layers test or send: the statement action
 * of a prepare reply, the SQL code of a reply's status header and the data type codes of
 * column and parameter descriptions. Plain constants, no dependencies, so that any layer
 * may name them; svtype.h holds what each type code means. */
#pragma once

#include <stdint.h>

/* Statement actions (prepare reply). The statement's last_action holds them among the
 * driver's own kinds of result (msdrv_result_kind, records.h), all above the server's codes. */
constexpr int32_t SVACT_SELECT = 0, SVACT_UPDATE = 1, SVACT_INSERT = 2, SVACT_DELETE = 3, SVACT_PROC_CALL = 19;

/* SQL codes of the status header. */
constexpr uint16_t SVSQL_NOT_FOUND = 100;     /* no (more) data */
constexpr uint16_t SVSQL_TIMEOUT = 101;       /* the query time-out passed */
constexpr uint16_t SVSQL_TIMEOUT_OTHER = 102; /* a lock wait ran out: read as a time-out too */

/* Server error numbers the transaction requests act on. */
constexpr uint16_t SVERR_NO_STATEMENT = 9201;  /* no statement of that id: nothing left to free */
constexpr uint16_t SVERR_ROLLED_BACK = 9105;   /* a COMMIT failed and the server rolled the transaction back */
constexpr uint16_t SVERR_STILL_OPEN = 9106;    /* the server's ROLLBACK was refused: the transaction is still open */
constexpr uint16_t SVERR_INTEGRITY = 9226;     /* a constraint; of a COMMIT: refused, the transaction rolled back */
constexpr uint16_t SVERR_SERIALIZATION = 9217; /* another session committed since the transaction read */

/* Parse status of a refused prepare: the text (-1), a lock wait that ran out (-2, as
 * 9216), the query time-out (-3, as 9211). */
constexpr int16_t SVPARSE_LOCK_WAIT = -2, SVPARSE_TIMEOUT = -3;
constexpr int32_t SVERR_LOCK_WAIT = 9216, SVERR_TIMEOUT = 9211;

/* Data type codes: base codes 0-37 (the ones the driver names), then the extended
 * families 1000-1009 and 2000-2014 that map onto them. */
constexpr int32_t SVTYPE_CHARACTER = 0, SVTYPE_TINYINT = 2, SVTYPE_SMALLINT = 4, SVTYPE_INTEGER = 6, SVTYPE_EDATE = 7,
                  SVTYPE_DOLLAR = 8, SVTYPE_REAL = 9, SVTYPE_DOUBLE = 10, SVTYPE_EFLOAT = 11, SVTYPE_FLOAT = 13,
                  SVTYPE_ETIME = 14, SVTYPE_TEXT = 15, SVTYPE_BULK = 16, SVTYPE_DECIMAL = 17, SVTYPE_EPOCH_TIME = 19,
                  SVTYPE_NLSCHARACTER = 20, SVTYPE_NLSTEXT = 22, SVTYPE_MICROTIMESTAMP = 24, SVTYPE_SEQUENCE32 = 25,
                  SVTYPE_BIGINT = 26, SVTYPE_SEQUENCE64 = 27, SVTYPE_SQL_CHARACTER = 28, SVTYPE_NATIONAL_CHARACTER = 29,
                  SVTYPE_VARCHAR = 30, SVTYPE_NATIONAL_VARCHAR = 31, SVTYPE_CLOB = 32, SVTYPE_NCLOB = 33,
                  SVTYPE_BLOB = 34, SVTYPE_DATE = 35, SVTYPE_TIME = 36, SVTYPE_TIMESTAMP = 37;
constexpr int32_t SVTYPE_EXT1000 = 1000, SVTYPE_EXT_BULK = 1008, SVTYPE_EXT2000 = 2000;
/* The last parameter a result-set procedure describes: the result, not a value. */
constexpr int32_t SVTYPE_EXT_RESULT_SET = 2014;
