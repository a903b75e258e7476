/* Per-user protection of a stored secret: libsodium's secretbox (XSalsa20-Poly1305) under a
 * key file of the user's own. Used by the driver to open a data source's DefaultPwd and by
 * the data source setup to write one; never leaves a key or a clear text in a buffer it owns. */
#include "userkey.h"

#include <errno.h>
#include <fcntl.h>
#include <pwd.h>
#include <sodium.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

namespace {

constexpr uint32_t kKeyBytes = crypto_secretbox_KEYBYTES;
constexpr uint32_t kNonceBytes = crypto_secretbox_NONCEBYTES;
constexpr uint32_t kMacBytes = crypto_secretbox_MACBYTES;
constexpr uint32_t kMarkLen = sizeof(KVNKEY_MARK) - 1;
constexpr int kVariant = sodium_base64_VARIANT_URLSAFE_NO_PADDING;
constexpr uint32_t kMaxSealed = kNonceBytes + kMacBytes + KVNKEY_MAX_CLEAR;
constexpr uint32_t kPathMax = 4096;

static_assert(kKeyBytes == 32, "the key file holds 32 bytes");

/* Copies a then b into out (a may be out itself); 0 when they do not fit. */
bool join(char* out, uint32_t size, const char* a, const char* b) {
  size_t la = strlen(a), lb = strlen(b);
  if (la + lb + 1 > size) return false;
  memmove(out, a, la);
  memmove(out + la, b, lb + 1);
  return true;
}

/* The user's configuration directory: XDG_CONFIG_HOME when absolute, else ~/.config. */
int32_t config_dir(char* out, uint32_t size) {
  const char* xdg = getenv("XDG_CONFIG_HOME");
  if (xdg && xdg[0] == '/') return join(out, size, xdg, "") ? KVNKEY_OK : KVNKEY_NO_ROOM;
  const char* home = getenv("HOME");
  char pwbuf[4096];
  struct passwd pw, *found = nullptr;
  if (!home || !*home) {
    if (getpwuid_r(geteuid(), &pw, pwbuf, sizeof pwbuf, &found) != 0 || !found || !pw.pw_dir || !*pw.pw_dir)
      return KVNKEY_FAILED;
    home = pw.pw_dir;
  }
  return join(out, size, home, "/.config") ? KVNKEY_OK : KVNKEY_NO_ROOM;
}

/* Reads the key; refuses a file that is not a regular file of ours, of 32 bytes, closed to
 * everyone else (a key others can read or replace protects nothing). */
int32_t read_key(const char* path, uint8_t* key) {
  int fd = open(path, O_RDONLY | O_NOFOLLOW | O_CLOEXEC);
  if (fd < 0) {
    if (errno == ENOENT) return KVNKEY_NO_KEY;
    return errno == ELOOP ? KVNKEY_REFUSED : KVNKEY_FAILED;
  }
  struct stat st;
  int32_t rc = KVNKEY_OK;
  if (fstat(fd, &st) != 0)
    rc = KVNKEY_FAILED;
  else if (!S_ISREG(st.st_mode) || st.st_uid != geteuid() || (st.st_mode & 077) != 0 || st.st_size != kKeyBytes)
    rc = KVNKEY_REFUSED;
  uint32_t got = 0;
  while (rc == KVNKEY_OK && got < kKeyBytes) {
    ssize_t n = read(fd, key + got, kKeyBytes - got);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      rc = KVNKEY_FAILED;
    else
      got += static_cast<uint32_t>(n);
  }
  close(fd);
  if (rc != KVNKEY_OK) sodium_memzero(key, kKeyBytes);
  return rc;
}

bool make_dir(const char* path) { return mkdir(path, 0700) == 0 || errno == EEXIST; }

/* Makes the key file whole or not at all: a new temporary file (O_EXCL, 0600) gets the key
 * and is then linked to the key's name, which fails when another process was first. */
int32_t create_key(const char* dir, const char* path) {
  char parent[kPathMax];
  if (config_dir(parent, sizeof parent) != KVNKEY_OK || !make_dir(parent) || !make_dir(dir)) return KVNKEY_FAILED;
  char tmp[kPathMax];
  char suffix[24];
  uint8_t rnd[8];
  randombytes_buf(rnd, sizeof rnd);
  sodium_bin2hex(suffix, sizeof suffix, rnd, sizeof rnd);
  if (!join(tmp, sizeof tmp, dir, "/.userkey.") || !join(tmp, sizeof tmp, tmp, suffix)) return KVNKEY_NO_ROOM;
  int fd = open(tmp, O_WRONLY | O_CREAT | O_EXCL | O_NOFOLLOW | O_CLOEXEC, 0600);
  if (fd < 0) return KVNKEY_FAILED;
  uint8_t key[kKeyBytes];
  crypto_secretbox_keygen(key);
  uint32_t put = 0;
  bool ok = true;
  while (ok && put < kKeyBytes) {
    ssize_t n = write(fd, key + put, kKeyBytes - put);
    if (n < 0 && errno == EINTR) continue;
    if (n <= 0)
      ok = false;
    else
      put += static_cast<uint32_t>(n);
  }
  sodium_memzero(key, sizeof key);
  if (ok && fsync(fd) != 0) ok = false;
  if (close(fd) != 0) ok = false;
  if (ok && link(tmp, path) != 0 && errno != EEXIST) ok = false;
  unlink(tmp);
  return ok ? KVNKEY_OK : KVNKEY_FAILED;
}

int32_t load_key(uint8_t* key, bool create) {
  char dir[kPathMax], path[kPathMax];
  int32_t rc = config_dir(dir, sizeof dir);
  if (rc != KVNKEY_OK) return rc;
  if (!join(dir, sizeof dir, dir, "/kvn") || !join(path, sizeof path, dir, "/userkey")) return KVNKEY_NO_ROOM;
  rc = read_key(path, key);
  if (rc != KVNKEY_NO_KEY || !create) return rc;
  rc = create_key(dir, path);
  return rc == KVNKEY_OK ? read_key(path, key) : rc;
}

}  // namespace

int32_t kvnkey_key_path(char* out, uint32_t size) {
  if (!out || size < 1) return KVNKEY_NO_ROOM;
  out[0] = 0;
  int32_t rc = config_dir(out, size);
  if (rc == KVNKEY_OK && !join(out, size, out, "/kvn/userkey")) rc = KVNKEY_NO_ROOM;
  if (rc != KVNKEY_OK) out[0] = 0;
  return rc;
}

int32_t kvnkey_is_marked(const char* text) { return text && strncmp(text, KVNKEY_MARK, kMarkLen) == 0; }

uint32_t kvnkey_marked_size(uint32_t len) {
  return kMarkLen + static_cast<uint32_t>(sodium_base64_ENCODED_LEN(kNonceBytes + kMacBytes + len, kVariant));
}

int32_t kvnkey_protect(const char* clear, uint32_t len, char* out, uint32_t size) {
  if (out && size) out[0] = 0;
  if (!clear || !out || len > KVNKEY_MAX_CLEAR) return KVNKEY_NO_ROOM;
  if (size < kvnkey_marked_size(len)) return KVNKEY_NO_ROOM;
  if (sodium_init() < 0) return KVNKEY_FAILED;
  uint8_t key[kKeyBytes];
  int32_t rc = load_key(key, true);
  if (rc != KVNKEY_OK) return rc;
  uint8_t sealed[kMaxSealed];
  randombytes_buf(sealed, kNonceBytes);
  crypto_secretbox_easy(sealed + kNonceBytes, reinterpret_cast<const uint8_t*>(clear), len, sealed, key);
  sodium_memzero(key, sizeof key);
  memcpy(out, KVNKEY_MARK, kMarkLen);
  sodium_bin2base64(out + kMarkLen, size - kMarkLen, sealed, kNonceBytes + kMacBytes + len, kVariant);
  return KVNKEY_OK;
}

int32_t kvnkey_open(const char* marked, char* out, uint32_t size, uint32_t* len) {
  if (len) *len = 0;
  if (out && size) out[0] = 0;
  if (!out || size < 1) return KVNKEY_NO_ROOM;
  if (!kvnkey_is_marked(marked)) return KVNKEY_BAD_VALUE;
  if (sodium_init() < 0) return KVNKEY_FAILED;
  const char* b64 = marked + kMarkLen;
  uint8_t sealed[kMaxSealed];
  size_t n = 0;
  const char* end = nullptr;
  /* Strict: the whole text must decode, nothing ignored, nothing left over. */
  if (sodium_base642bin(sealed, sizeof sealed, b64, strlen(b64), nullptr, &n, &end, kVariant) != 0 || *end != 0 ||
      n < kNonceBytes + kMacBytes)
    return KVNKEY_BAD_VALUE;
  uint32_t clear_len = static_cast<uint32_t>(n - kNonceBytes - kMacBytes);
  if (clear_len + 1 > size) return KVNKEY_NO_ROOM;
  uint8_t key[kKeyBytes];
  int32_t rc = load_key(key, false);
  if (rc != KVNKEY_OK) return rc;
  uint8_t clear[KVNKEY_MAX_CLEAR + 1];
  int opened = crypto_secretbox_open_easy(clear, sealed + kNonceBytes, n - kNonceBytes, sealed, key);
  sodium_memzero(key, sizeof key);
  if (opened != 0 || memchr(clear, 0, clear_len)) {
    sodium_memzero(clear, sizeof clear);
    return KVNKEY_BAD_VALUE;
  }
  memcpy(out, clear, clear_len);
  out[clear_len] = 0;
  sodium_memzero(clear, sizeof clear);
  if (len) *len = clear_len;
  return KVNKEY_OK;
}

void kvnkey_wipe(void* p, uint32_t n) {
  if (p && n) sodium_memzero(p, n);
}
