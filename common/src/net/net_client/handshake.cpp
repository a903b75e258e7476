/* Greeting, login and login reply, laid out and read through the wire cursor. The
 * protocol name of a greeting is server-controlled: it is forced to end at byte 31 before
 * anything compares or prints it. */
#include "handshake.h"

#include <string.h>

#include "kvn/msversion.h"
#include "net_frame.h"
#include "scramble.h"
#include "wire.h"

// Fields are read in wire order: tag, version, a 32-byte name field, one unused byte, then auth
// flag, codeset and kind. out is zeroed first, so a rejected payload leaves no stale fields.
int32_t handshake_parse_greeting(const uint8_t* payload, int32_t length, net_greeting* out) {
  memset(out, 0, sizeof *out);
  if (length != NET_GREETING_SIZE) return NET_E_GREETING;
  wire_reader r;
  wire_reader_init(&r, payload, length);
  const uint8_t* name;
  uint8_t unused;
  wire_get_u32(&r, &out->tag);
  wire_get_u32(&r, &out->version);
  wire_get_bytes(&r, NET_FIELD_SIZE, &name);
  wire_get_u8(&r, &unused);
  wire_get_u8(&r, &out->auth_flag);
  wire_get_u8(&r, &out->codeset);
  wire_get_u8(&r, &out->kind);
  // The reader's failed flag covers every get above, so one check after all the reads is enough.
  if (r.failed) return NET_E_GREETING;
  if (out->tag == NET_TAG_SECURITY0)
    out->security = 0;
  else if (out->tag == NET_TAG_SECURITY1)
    out->security = 1;
  else
    return NET_E_GREETING;
  // Only the 31 text bytes are copied and unscrambled, using the security the tag chose. Byte 31
  // is then forced to NUL, so strcmp and printing stop inside the field.
  memcpy(out->protocol, name, NET_FIELD_TEXT);
  login_unscramble(out->security, reinterpret_cast<uint8_t*>(out->protocol), NET_FIELD_TEXT);
  out->protocol[NET_FIELD_TEXT] = 0;
  return 0;
}

int32_t handshake_check_greeting(const net_greeting* g, const char* required, int32_t admin) {
  int32_t list = g->security == 1 ? NET_VERSION_LIST_SECURITY1 : NET_VERSION_LIST_SECURITY0;
  if (msversion_supported(list, g->version) != 1) return NET_E_VERSION;
  if (required && strcmp(g->protocol, required) != 0) return NET_E_PROTOCOL;
  // Any non-zero kind byte counts as administration. For example, kind 7 with admin 0 gives 1
  // against 0, so the result is 17173.
  int32_t kind = g->kind ? 1 : 0;
  if (kind != (admin ? 1 : 0)) return admin ? NET_E_WANT_ADMIN : NET_E_WANT_SERVICE;
  return 0;
}

void handshake_fill_field(uint8_t* field, const char* text, int32_t method) {
  memset(field, 0, NET_FIELD_SIZE);
  // strnlen caps the copy at 31 bytes, so a longer text is cut. The memset supplies the NUL
  // padding that is scrambled with it.
  if (text) memcpy(field, text, strnlen(text, NET_FIELD_TEXT));
  login_scramble(method, field, NET_FIELD_TEXT);
  field[NET_FIELD_TEXT] = 0;
}

void handshake_build_login(uint8_t* out, const net_login* in) {
  wire_writer w;
  wire_writer_init(&w, out, NET_LOGIN_SIZE);
  wire_put_u32(&w, NET_LOGIN_TAG);
  wire_put_u32(&w, NET_CLIENT_VERSION);
  wire_put_u32(&w, in->pid);
  wire_put_u32(&w, in->thread);
  // The four text fields follow the four 32-bit words in this order. A failed reserve skips a
  // field rather than writing past out.
  const char* fields[] = {in->protocol, in->os_user, in->login, in->password};
  for (const char* text : fields) {
    uint8_t* field = wire_reserve(&w, NET_FIELD_SIZE);
    if (field) handshake_fill_field(field, text, in->security);
  }
  // The rest up to 160 bytes is zero-filled.
  wire_put_zeros(&w, NET_LOGIN_SIZE - w.pos);
}

int32_t handshake_parse_login_reply(uint8_t type, uint16_t code, const uint8_t* payload, int32_t length,
                                    uint32_t* value) {
  *value = 0;
  if (type != NET_TYPE_SESSION || (code != NET_CODE_LOGIN_ACCEPTED && code != NET_CODE_LOGIN_REFUSED)) return 0;
  if (length != NET_LOGIN_REPLY_SIZE) return 0;
  wire_reader r;
  wire_reader_init(&r, payload, length);
  // The frame's own code becomes the result, so the caller tells accepted from refused by it.
  if (!wire_get_u32(&r, value)) return 0;
  return code;
}
