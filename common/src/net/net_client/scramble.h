/* Login-field scrambling: the two length-preserving byte transforms that hide the text
 * fields of the greeting and the login from a casual look at a packet dump. Obfuscation,
 * not security (no key); the method is chosen by the greeting's tag. */
#pragma once
#include "kvn/base.h"

KVN_BEGIN_DECLS

/* n bytes at bytes, in place. Methods 0 and 1; any other number uses method 0. */
void login_scramble(int32_t method, uint8_t* bytes, int32_t n);
void login_unscramble(int32_t method, uint8_t* bytes, int32_t n);

KVN_END_DECLS
