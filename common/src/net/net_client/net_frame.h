/* The one frame codec of the network client: the 8-byte header that opens every message
 * on the wire in both directions (u32 length with the header, u8 type, a reserved byte,
 * u16 code), the frame types and session-control codes, and the length limits. */
#pragma once
#include "kvn/base.h"

#define NET_FRAME_HEADER_SIZE 8
/* Largest frame accepted or sent, header included. A longer length read off the wire is a
 * protocol error, never an allocation of its size. */
#define NET_FRAME_MAX_LENGTH (64 * 1024 * 1024)

/* Frame types. */
#define NET_TYPE_SESSION 1
#define NET_TYPE_REQUEST 2

/* Session-control codes (type 1). */
#define NET_CODE_LOGIN_ACCEPTED 1
#define NET_CODE_LOGIN_REFUSED 2
#define NET_CODE_ABORT 4       /* server to client at any time: ends the current read */
#define NET_CODE_NO_SERVICE 12 /* instead of a greeting */
#define NET_CODE_GREETING 13
#define NET_CODE_LOGIN 14
#define NET_CODE_CLOSE 15

/* Message ids of the codec. */
#define NET_E_FRAME_LENGTH 17204   /* below the header's size (or a negative chunk) */
#define NET_E_FRAME_TOO_LONG 17208 /* above NET_FRAME_MAX_LENGTH */

typedef struct net_frame_header {
  uint32_t length; /* the whole frame, header included */
  uint8_t type;
  uint16_t code;
} net_frame_header;

KVN_BEGIN_DECLS

/* Decodes the 8 bytes at bytes: 0, or the message id of a bad length (17204 below 8,
 * 17208 above the limit; the fields are filled all the same). Pushes nothing. */
int32_t net_frame_decode_header(const uint8_t* bytes, net_frame_header* out);
/* Writes the header of a frame with payload_length bytes after it into out (8 bytes):
 * 0, or 17204 / 17208 when the length is negative or the frame would pass the limit
 * (nothing written). Pushes nothing. */
int32_t net_frame_encode_header(uint8_t* out, int64_t payload_length, uint8_t type, uint16_t code);

KVN_END_DECLS
