/* Connection strings: splitting KEY=value pairs, finding a key's value, storing a whole
 * string into the attribute set, building the output connection strings and the connection
 * information sent to the server, and masking passwords for the trace log. */
#include <string.h>
#include <strings.h>

#include "dsn_config.h"
#include "kvn/mssp.h"

namespace {

bool is_blank(char c) { return c == ' ' || c == '\t'; }

/* Where the trace mask looks for a password key: also after a blank or a tab, wider than a
 * reader's pairs, so that the log masks more rather than show one. */
bool at_key_start(const char* string, const char* p) { return p == string || p[-1] == ';' || is_blank(p[-1]); }

/* When p holds key (any case), blanks and '=': the position after the '=', else NULL. */
const char* match_key(const char* p, const char* key, size_t key_len) {
  if (strncasecmp(p, key, key_len) != 0) return nullptr;
  p += key_len;
  while (is_blank(*p)) p++;
  return *p == '=' ? p + 1 : nullptr;
}

/* A value in braces at v (blanks before it allowed): the position after its closing
 * brace, or NULL when v holds none or the braces never close. Inside, "}}" stands for
 * one '}', and ';' and '=' are plain characters. */
const char* braced_end(const char* v) {
  while (is_blank(*v)) v++;
  if (*v != '{') return nullptr;
  for (const char* p = v + 1; *p; p++) {
    if (*p != '}') continue;
    if (p[1] == '}') {
      p++;
      continue;
    }
    return p + 1;
  }
  return nullptr;
}

/* Copies the braced value at v (braced_end is not NULL) without its braces and with "}}"
 * read as '}', at most size - 1 bytes and a NUL. */
void copy_braced(const char* v, char* buf, int32_t size) {
  while (is_blank(*v)) v++;
  int32_t n = 0;
  for (const char* p = v + 1; *p; p++) {
    if (*p == '}') {
      if (p[1] != '}') break;
      p++;
    }
    if (n < size - 1) buf[n++] = *p;
  }
  buf[n] = 0;
}

/* Words that make a key name a password, wherever they stand in it (PWD, Password,
 * DefaultPwd, OldPassword, Passwd...): the trace masks more rather than show one. */
constexpr const char* kSecretWords[] = {"pwd", "passw"};
/* Whole key names that name a password without those words. */
constexpr const char* kSecretNames[] = {"pw", "pass"};

bool contains_word(const char* key, size_t n, const char* word) {
  const size_t w = strlen(word);
  for (size_t i = 0; i + w <= n; i++)
    if (strncasecmp(key + i, word, w) == 0) return true;
  return false;
}

/* When a key that names a password starts at p (blanks allowed before its '='): the
 * position after the '=', else NULL. */
const char* secret_key_end(const char* p) {
  const char* eq = p;
  while (*eq && *eq != '=' && *eq != ';') eq++;
  if (*eq != '=') return nullptr;
  const char* kend = eq;
  while (kend > p && is_blank(kend[-1])) kend--;
  const size_t n = static_cast<size_t>(kend - p);
  if (n == 0) return nullptr;
  for (const char* w : kSecretWords)
    if (contains_word(p, n, w)) return eq + 1;
  for (const char* k : kSecretNames)
    if (strlen(k) == n && strncasecmp(p, k, n) == 0) return eq + 1;
  return nullptr;
}

/* The end of a value at v read the widest way: past its closing brace or closing quote when
 * it opens with one that closes, else v itself (the caller goes on to the ';'). */
const char* value_end(const char* v) {
  if (const char* end = braced_end(v)) return end;
  const char* q = v;
  while (is_blank(*q)) q++;
  if (*q == '\'' || *q == '"') {
    if (const char* close = strchr(q + 1, *q)) return close + 1;
  }
  return v;
}

/* Appends text to buf at *used when it fits whole; a string is never cut inside a pair. */
struct builder {
  char* buf;
  int32_t size;
  int32_t used;
  /* braced: a value with a character the syntax gives a meaning (or a blank) goes in
   * braces, '}' doubled, so that a reader of the string gets it back whole. */
  bool append_pair(const char* key, const char* value, bool braced = false) {
    size_t kl = strlen(key), vl = strlen(value);
    const bool wrap = braced && strpbrk(value, "[]{}(),;?*=!@ \t") != nullptr;
    size_t extra = 0;
    if (wrap) {
      extra = 2;
      for (const char* p = value; *p; p++) extra += *p == '}';
    }
    if (static_cast<int64_t>(used) + static_cast<int64_t>(kl + vl + extra) + 2 > size - 1) return false;
    memcpy(buf + used, key, kl);
    used += static_cast<int32_t>(kl);
    buf[used++] = '=';
    if (wrap) {
      buf[used++] = '{';
      for (const char* p = value; *p; p++) {
        buf[used++] = *p;
        if (*p == '}') buf[used++] = '}';
      }
      buf[used++] = '}';
    } else {
      memcpy(buf + used, value, vl);
      used += static_cast<int32_t>(vl);
    }
    buf[used++] = ';';
    buf[used] = 0;
    return true;
  }
};

}  // namespace

const char* conn_attrs_kv_get(const char* string, const char* key, char* buf, int32_t size) {
  if (!string || !key || !*key || !buf || size < 1) return nullptr;
  size_t key_len = strnlen(key, MSDRV_KV_KEY_MAX);
  /* Pair by pair: a key starts only at the string's start or after a ';' (blanks before it
   * allowed), never after a blank inside another value. */
  const char* p = string;
  while (*p) {
    const char* k = p;
    while (is_blank(*k)) k++;
    const char* after = match_key(k, key, key_len);
    if (after) {
      if (braced_end(after)) {
        copy_braced(after, buf, size);
        return buf;
      }
      int32_t kl = 0, vl = 0;
      const char* v = nullptr;
      if (conn_attrs_kv_extract(k, &kl, &v, &vl)) {
        int32_t n = vl < size - 1 ? vl : size - 1;
        memcpy(buf, v, static_cast<size_t>(n));
        buf[n] = 0;
        return buf;
      }
    }
    /* To the next pair: a braced value is passed over whole, nothing inside it is a key. */
    const char* q = k;
    while (*q && *q != '=' && *q != ';') q++;
    if (*q == '=') {
      if (const char* end = braced_end(q + 1)) q = end;
      while (*q && *q != ';') q++;
    }
    p = *q ? q + 1 : q;
  }
  return nullptr;
}

int32_t conn_attrs_parse_connstr(msdrv_conn_attrs* set, const char* string) {
  if (!set || !string) return 0;
  /* No value is longer than the string it comes from. */
  int64_t size = static_cast<int64_t>(strlen(string)) + 1;
  char* buf = static_cast<char*>(mssp_get(size));
  if (!buf) return 0;
  int32_t count = 0;
  const msdrv_key_row* keys = conn_attrs_key_table(&count);
  int32_t ok = 1;
  for (int32_t i = 0; i < count; i++)
    if (conn_attrs_kv_get(string, keys[i].name, buf, static_cast<int32_t>(size)) &&
        !conn_attrs_store_configured(set, i, buf) && i != MSDRV_KEY_DEFAULTPWD)
      ok = 0;
  /* The buffer held a password a moment ago. */
  explicit_bzero(buf, static_cast<size_t>(size));
  mssp_free(buf);
  return ok;
}

int32_t conn_attrs_build_output_string(msdrv_conn_attrs* set, int32_t mode) {
  if (!set) return 0;
  char out[MSDRV_OUTSTR_SIZE];
  builder b{out, sizeof out, 0};
  out[0] = 0;
  const uint32_t flag = mode == 1 ? MSDRV_KW_OUT1 : MSDRV_KW_OUT0;
  const char* dsn = conn_attrs_get_value(set, MSDRV_KEY_DSN);
  int32_t count = 0;
  const msdrv_keyword_row* rows = conn_attrs_keyword_table(&count);
  for (int32_t i = 0; i < count; i++) {
    const msdrv_keyword_row& r = rows[i];
    if (!(r.flags & flag)) continue;
    if (r.key == MSDRV_KEY_DSN && (mode == 1 || !dsn || !*dsn)) continue;
    if (mode != 1 && !conn_attrs_given(set, r.key)) continue;
    /* A save file is written to disk, and a string handed back is shown and logged by
     * applications: the password stays out of both. */
    if (mode != 0 && r.key == MSDRV_KEY_PWD) continue;
    /* A save file's string (unixODBC writes the file DSN from it) holds what was set: an
     * empty trace pair read back by a later connect would switch a trace off. */
    if (mode == 1 && (r.key == MSDRV_KEY_TRACEFILE || r.key == MSDRV_KEY_TRACELEVEL) && !conn_attrs_given(set, r.key))
      continue;
    char value[MSDRV_OUTSTR_VALUE_MAX + 1];
    conn_attrs_get(set, r.key, value, sizeof value);
    if (mode == 1 && !value[0]) continue;
    if (!b.append_pair(r.keyword, value, true)) break;
  }
  int32_t ok = conn_attrs_store(set, MSDRV_KEY_DSNSTR, out, 1);
  explicit_bzero(out, sizeof out);
  return ok;
}

int32_t conn_attrs_build_file_dsn(const msdrv_conn_attrs* set, char* buf, int32_t size) {
  if (!buf || size < 1) return 0;
  buf[0] = 0;
  static constexpr char kHead[] = "[ODBC]\n";
  if (!set || size <= static_cast<int32_t>(sizeof kHead)) return 0;
  memcpy(buf, kHead, sizeof kHead);
  int32_t used = static_cast<int32_t>(sizeof kHead - 1);
  int32_t count = 0;
  const msdrv_keyword_row* rows = conn_attrs_keyword_table(&count);
  for (int32_t i = 0; i < count; i++) {
    const msdrv_keyword_row& r = rows[i];
    /* What a connect with a save file hands back, less the password and the save file. */
    if (!(r.flags & MSDRV_KW_OUT1) || r.key == MSDRV_KEY_PWD || r.key == MSDRV_KEY_SAVEFILE) continue;
    /* Only what was set: an empty trace pair read back would switch a trace off. */
    if ((r.key == MSDRV_KEY_TRACEFILE || r.key == MSDRV_KEY_TRACELEVEL) && !conn_attrs_given(set, r.key)) continue;
    char value[1024];
    conn_attrs_get(set, r.key, value, sizeof value);
    /* One line each: a value never starts another. */
    value[strcspn(value, "\r\n")] = 0;
    if (!value[0]) continue;
    const int32_t kl = static_cast<int32_t>(strlen(r.keyword)), vl = static_cast<int32_t>(strlen(value));
    if (used + kl + vl + 2 > size - 1) return 0;
    memcpy(buf + used, r.keyword, static_cast<size_t>(kl));
    used += kl;
    buf[used++] = '=';
    memcpy(buf + used, value, static_cast<size_t>(vl));
    used += vl;
    buf[used++] = '\n';
    buf[used] = 0;
  }
  return used;
}

int32_t conn_attrs_build_connect_info(const msdrv_conn_attrs* set, char* buf, int32_t size) {
  if (!buf || size < 1) return 0;
  buf[0] = 0;
  builder b{buf, size, 0};
  int32_t count = 0;
  const msdrv_keyword_row* rows = conn_attrs_keyword_table(&count);
  for (int32_t i = 0; i < count; i++) {
    if (!(rows[i].flags & MSDRV_KW_SEND)) continue;
    char value[1024];
    conn_attrs_get(set, rows[i].key, value, sizeof value);
    if (!b.append_pair(rows[i].keyword, value)) return 0;
  }
  return 1;
}

char* conn_attrs_mask_secrets(const char* string, char* buf, int32_t size) {
  if (!buf || size < 1) return buf;
  buf[0] = 0;
  if (!string) return buf;
  int32_t used = 0;
  auto put = [&](const char* s, size_t n) {
    size_t room = static_cast<size_t>(size - 1 - used);
    if (n > room) n = room;
    memcpy(buf + used, s, n);
    used += static_cast<int32_t>(n);
  };
  const char* p = string;
  while (*p) {
    const char* after = at_key_start(string, p) ? secret_key_end(p) : nullptr;
    if (!after) {
      put(p, 1);
      p++;
      continue;
    }
    /* The key as written, then the mask in place of everything up to the pair's end: a
     * braced value's end, or a quoted value's closing quote, may lie past a ';' (the driver
     * reads neither form that way, but another reader of the same string may). */
    put(p, static_cast<size_t>(after - p));
    put(MSDRV_SECRET_MASK, sizeof MSDRV_SECRET_MASK - 1);
    p = value_end(after);
    while (*p && *p != ';') p++;
  }
  buf[used] = 0;
  return buf;
}
