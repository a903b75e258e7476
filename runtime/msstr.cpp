/* UTF-8 aware string routines: white space, searches, lengths in bytes, characters and
 * display columns (the formatter measures its fields with these), bounded copies, boolean
 * settings and the login-name and password checks of the connect dialogs. */
#include "kvn/msstr.h"

#include <string.h>

#include "kvn/mstables.h"

namespace {

// Maps a first byte to its UTF-8 sequence length: C0–DF gives 2, E0–EF gives 3, F0–F7 gives 4, and
// every other byte gives 1, including continuation bytes and F8–FF. For example, 0xE2 gives 3.
int32_t lead_len(unsigned char c) {
  return c >= 0xC0 && c <= 0xDF ? 2 : c >= 0xE0 && c <= 0xEF ? 3 : c >= 0xF0 && c <= 0xF7 ? 4 : 1;
}

/* t matches at s for its whole length (NUL-terminated both); lower: ASCII case folded. */
bool match_at(const char* s, const char* t, bool lower) {
  for (; *t; s++, t++) {
    unsigned char a = static_cast<unsigned char>(*s), b = static_cast<unsigned char>(*t);
    if (!a) return false;
    // With lower, both bytes are compared through mstables_char_lc. Otherwise the bytes must be
    // identical.
    if (lower ? mstables_char_lc[a] != mstables_char_lc[b] : a != b) return false;
  }
  return true;
}

const char* index_of(const char* s, const char* t, bool lower) {
  if (!s || !t) return nullptr;
  // An empty pattern matches at the very start.
  if (!*t) return s;
  // Steps by whole characters, so a match can only begin on a character boundary, never inside a
  // multi-byte sequence.
  for (; *s; s += msstr_char_len(s))
    if (match_at(s, t, lower)) return s;
  return nullptr;
}

/* Checks a whole string against a character class; multi-byte sequences must be whole. */
int32_t check_chars(const char* s, bool (*allowed)(unsigned char)) {
  if (!s) return 0;
  const unsigned char* p = reinterpret_cast<const unsigned char*>(s);
  while (*p) {
    if (*p < 0x80) {
      if (!allowed(*p)) return 0;
      p++;
      continue;
    }
    int32_t n = lead_len(*p);
    if (n == 1) return 0; /* a continuation byte or F8-FF cannot start a character */
    for (int32_t i = 1; i < n; i++)
      if ((p[i] & 0xC0) != 0x80) return 0; /* also stops at the NUL */
    p += n;
  }
  return 1;
}

bool login_char(unsigned char c) {
  if ((c >= '0' && c <= '9') || (c >= 'A' && c <= 'Z') || (c >= 'a' && c <= 'z')) return true;
  // The c != 0 test is needed because strchr would find the set's terminating NUL.
  return c != 0 && strchr(" !$&'()-.@^_`{}~", c) != nullptr;
}

// Only bytes below 0x80 reach this test. A well-formed multi-byte character passes without it.
bool passwd_char(unsigned char c) { return c >= 0x20 && c <= 0x7E; }

}  // namespace

extern "C" {

// A sequence cut short by the NUL counts only the bytes before it. For example, "\xE2\x82" gives
// 2, so callers that step by this length never pass the terminator.
int32_t msstr_char_len(const char* s) {
  int32_t n = lead_len(static_cast<unsigned char>(*s));
  for (int32_t i = 1; i < n; i++)
    if (s[i] == 0) return i;
  return n;
}

int32_t msstr_char_disp(const char* s, int32_t* nbytes) {
  unsigned char c = static_cast<unsigned char>(*s);
  *nbytes = msstr_char_len(s);
  // Every multi-byte character takes two columns.
  if (c >= 0x80) return 2;
  if (c >= 0x20 && c < 0x7F) return 1;
  if (c >= '\t' && c <= '\r') return 1; /* white space */
  // Backspace gives -1, taking back a column. For example, "ab\b" measures 1.
  if (c == 0x08) return -1;
  return 0;
}

int32_t msstr_length_disp(const char* s) {
  int32_t w = 0, n;
  for (; *s; s += n) w += msstr_char_disp(s, &n);
  return w;
}

int32_t msstr_nlength_disp(const char* s, int32_t max) {
  int32_t w = 0, n;
  // max limits the byte offset where a character may start. A character starting before max is
  // counted whole.
  for (int32_t i = 0; i < max && s[i]; i += n) w += msstr_char_disp(s + i, &n);
  return w;
}

const char* msstr_head(const char* s) {
  if (!s) return s;
  while (*s && mstables_is_white(static_cast<unsigned char>(*s))) s++;
  return s;
}

const char* msstr_tail(const char* s) {
  if (!s) return s;
  // All-white or empty input leaves end at s. Otherwise it points just past the last non-white
  // byte.
  const char* end = s;
  for (const char* p = s; *p; p++)
    if (!mstables_is_white(static_cast<unsigned char>(*p))) end = p + 1;
  /* A multi-byte character is never white: end is past its last byte already. */
  return end;
}

int32_t msstr_qspace(const char* s) { return !s || *msstr_head(s) == 0; }

int32_t msstr_headeq(const char* s, const char* prefix) {
  if (!s || !prefix || !*s || !*prefix) return 0;
  return strncmp(s, prefix, strlen(prefix)) == 0;
}

const char* msstr_index(const char* s, const char* t) { return index_of(s, t, false); }

const char* msstr_dindex(const char* s, const char* t) { return index_of(s, t, true); }

const char* msstr_rindex(const char* s, const char* t, int32_t n) {
  if (!s || !t || n < 1 || !*t) return nullptr;
  size_t ls = strlen(s), lt = strlen(t);
  if (lt > ls) return nullptr;
  // Walks byte offsets downward from ls-lt to 0, counting overlapping matches. For example, "aaa"
  // with "aa" and n=2 matches at offset 1, then at 0, and returns s.
  for (size_t i = ls - lt + 1; i-- > 0;)
    if (memcmp(s + i, t, lt) == 0 && --n == 0) return s + i;
  return nullptr;
}

int32_t msstr_nlength(const char* s, int32_t max) {
  if (!s || max <= 0) return 0;
  return static_cast<int32_t>(strnlen(s, static_cast<size_t>(max)));
}

int32_t msstr_length_ch(const char* s) {
  int32_t n = 0;
  if (!s) return 0;
  for (; *s; s += msstr_char_len(s)) n++;
  return n;
}

int32_t msstr_nlength_ch(const char* s, int32_t max) {
  int32_t n = 0;
  if (!s) return 0;
  for (int32_t i = 0; i < max && s[i]; i += msstr_char_len(s + i)) n++;
  return n;
}

// Stops after copying a NUL or after n bytes. The result is one past the NUL when one was copied;
// otherwise it is dst+n with no terminator written.
char* msstr_ncopy(char* dst, const char* src, int32_t n) {
  if (n <= 0 || !dst || !src) return dst;
  int32_t i = 0;
  while (i < n) {
    char c = src[i];
    dst[i++] = c;
    if (!c) break;
  }
  return dst + i;
}

// Copies only whole characters whose bytes fit in max, then always writes a NUL at dst[i], so dst
// needs max+1 bytes. For example, "aé" with max 2 yields "a" and returns dst+1. A null src yields
// an empty string.
char* msstr_ncopy_ch(char* dst, const char* src, int32_t max) {
  int32_t i = 0;
  if (!dst) return dst;
  while (src && src[i]) {
    int32_t n = msstr_char_len(src + i);
    if (i + n > max) break;
    memcpy(dst + i, src + i, static_cast<size_t>(n));
    i += n;
  }
  dst[i] = 0;
  return dst + i;
}

int32_t msstr_parse_str_boolean(const char* s) {
  static constexpr const char* kFalse[] = {"n", "no", "off", "false"};
  if (msstr_qspace(s)) return 0;
  for (const char* f : kFalse)
    if (strlen(f) == strlen(s) && msstr_dindex(s, f) == s) return 0;
  return 1;
}

int32_t msstr_check_login(const char* s) {
  // Space is allowed inside a login name but not as its first character.
  if (s && *s == ' ') return 0;
  return check_chars(s, login_char);
}

int32_t msstr_check_passwd(const char* s) { return check_chars(s, passwd_char); }

}  // extern "C"
