/* The opening exchange of a connection as bytes: the server's greeting (parsed and
 * checked), the client's login record, and the server's login reply. Pure functions over
 * payloads; the network client reads and writes the frames around them. */
#pragma once
#include "kvn/base.h"

/* Protocol tags of the greeting: each selects a security type (the scrambling method)
 * and the compatibility list that must accept the server's version. */
#define NET_TAG_SECURITY0 0x199D7799u
#define NET_TAG_SECURITY1 0x199D7899u
#define NET_VERSION_LIST_SECURITY0 13
#define NET_VERSION_LIST_SECURITY1 15
/* The login always carries tag 0 and the client's version 10.20.7. */
#define NET_LOGIN_TAG NET_TAG_SECURITY0
#define NET_CLIENT_VERSION 0x0A140007u

#define NET_GREETING_SIZE 60
#define NET_LOGIN_SIZE 160
#define NET_LOGIN_REPLY_SIZE 4
/* A text field: 31 bytes of text and NUL padding, scrambled, then one NUL. */
#define NET_FIELD_SIZE 32
#define NET_FIELD_TEXT 31

/* Message ids of the handshake. */
#define NET_E_LOGIN_REPLY 17155
#define NET_E_GREETING 17156
#define NET_E_VERSION 17157
#define NET_E_PROTOCOL 17169
#define NET_E_WANT_ADMIN 17172
#define NET_E_WANT_SERVICE 17173

typedef struct net_greeting {
  uint32_t tag;
  uint32_t version;
  int32_t security;              /* 0 or 1, from the tag */
  char protocol[NET_FIELD_SIZE]; /* unscrambled, always NUL-terminated within the field */
  uint8_t auth_flag;             /* non-zero: a missing login comes from the user authentication file */
  uint8_t codeset;               /* server codeset id; 0 means the client's */
  uint8_t kind;                  /* 0 service connection, else administration */
} net_greeting;

/* What the login carries; NULL texts travel as empty fields. */
typedef struct net_login {
  uint32_t pid;
  uint32_t thread;
  int32_t security; /* scrambling method of the connection */
  const char* protocol;
  const char* os_user;
  const char* login;
  const char* password;
} net_login;

KVN_BEGIN_DECLS

/* The greeting payload of length bytes: 0 with out filled (the protocol name unscrambled
 * and cut at byte 31 whatever the server sent), or 17156 for a payload that is not 60
 * bytes or a tag that is neither known one. Pushes nothing. */
int32_t handshake_parse_greeting(const uint8_t* payload, int32_t length, net_greeting* out);
/* The checks of a parsed greeting, in this order: the version against the tag's
 * compatibility list (17157), the protocol name against required when one is required
 * (17169), the connection kind against admin (17172 when admin, else 17173). 0 when all
 * hold. Pushes nothing. */
int32_t handshake_check_greeting(const net_greeting* g, const char* required, int32_t admin);
/* Fills a text field: at most 31 bytes of text, NUL padding to 31, the 31 bytes scrambled
 * with method, byte 31 zero. */
void handshake_fill_field(uint8_t* field, const char* text, int32_t method);
/* The 160-byte login payload into out. */
void handshake_build_login(uint8_t* out, const net_login* in);
/* A login reply frame: 1 accepted (*value the session value), 2 refused (*value the id of
 * the message that explains it), or 0 for anything else (17155): another type, another
 * code, or a payload that is not 4 bytes. */
int32_t handshake_parse_login_reply(uint8_t type, uint16_t code, const uint8_t* payload, int32_t length,
                                    uint32_t* value);

KVN_END_DECLS
