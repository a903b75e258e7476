/* Path joining and the last component of a path. Used for every path the runtime builds
 * (init file, temporary names, message files) and by the tools. */
#include "kvn/mspath.h"

#include <stdarg.h>
#include <string.h>

namespace {

constexpr char kSep = '/';

void clear(char* out, int32_t size) {
  if (out && size > 0) out[0] = 0;
}

}  // namespace

extern "C" {

int32_t mspath_mkpath(char* out, int32_t size, const char* dir, const char* name) {
  if (!out || size <= 0 || !dir || !name) {
    clear(out, size);
    return 0;
  }
  size_t ld = strlen(dir), ln = strlen(name);
  if (ld + 1 + ln + 1 > static_cast<size_t>(size)) {
    out[0] = 0;
    return 0;
  }
  memmove(out, dir, ld); /* out may be dir */
  out[ld] = kSep;
  memcpy(out + ld + 1, name, ln);
  out[ld + 1 + ln] = 0;
  return 1;
}

int32_t mspath_mkpath_multi(char* out, int32_t size, const char* part, ...) {
  if (!out || size <= 0) return 0;
  /* Measure first, so that a result that does not fit writes nothing but the empty text. */
  va_list ap;
  va_start(ap, part);
  size_t total = 0, n = 0;
  for (const char* p = part; p; p = va_arg(ap, const char*), n++) total += strlen(p);
  va_end(ap);
  if (n > 1) total += n - 1;
  if (total + 1 > static_cast<size_t>(size)) {
    out[0] = 0;
    return 0;
  }
  size_t used = 0;
  va_start(ap, part);
  for (const char* p = part; p; p = va_arg(ap, const char*)) {
    if (used) out[used++] = kSep;
    size_t l = strlen(p);
    memmove(out + used, p, l);
    used += l;
  }
  va_end(ap);
  out[used] = 0;
  return 1;
}

const char* mspath_tailname(const char* path) {
  if (!path) return path;
  const char* tail = path;
  for (const char* p = path; *p; p++)
    if (*p == '/' || *p == '\\' || *p == ':') tail = p + 1;
  return tail;
}

}  // extern "C"
