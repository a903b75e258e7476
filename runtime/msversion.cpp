/* Version numbers: the runtime's own version and texts, the text-to-packed conversion and
 * the compatibility lists by kind (message files are kind 12, the server handshake kinds 13
 * and 15). */
#include "kvn/msversion.h"

#include "kvn/mscv.h"
#include "kvn/mserror.h"

namespace {

// One compatibility list. Only the first n slots of v are used, and each list is kept in ascending
// packed order, which both lookups below rely on.
struct compat_list {
  int32_t kind;
  int32_t n;
  msversion_number v[6];
};

constexpr msversion_number V(uint32_t a, uint32_t b, uint32_t c) { return MSVERSION_PACK(a, b, c); }

constexpr compat_list kLists[] = {
    {0, 0, {}},
    {1, 1, {V(7, 21, 0)}},
    {2, 1, {V(7, 0, 0)}},
    {3, 6, {V(6, 1, 7), V(6, 11, 0), V(7, 0, 0), V(8, 40, 0), V(8, 61, 0), V(10, 20, 5)}},
    {4, 3, {V(4, 0, 0), V(7, 0, 0), V(10, 20, 1)}},
    {5, 1, {V(10, 20, 7)}},
    {6, 2, {V(6, 1, 7), V(6, 10, 1)}},
    {7, 1, {V(8, 10, 3)}},
    {8, 1, {V(8, 10, 3)}},
    {9, 1, {V(8, 10, 3)}},
    {10, 1, {V(6, 1, 7)}},
    {11, 2, {V(6, 2, 0), V(6, 4, 0)}},
    {12, 1, {V(8, 20, 0)}},
    {13, 1, {V(8, 62, 0)}},
    {14, 1, {V(8, 50, 0)}},
    {15, 1, {V(10, 20, 7)}},
};

// Linear search. An unknown kind gets the empty kind-0 list, so msversion_supported returns 0 for
// it and msversion_check returns 3, unless the version is newer than the runtime.
const compat_list* list_of(int32_t kind) {
  for (const compat_list& l : kLists)
    if (l.kind == kind) return &l;
  return &kLists[0];
}

// Only the bits above the low 16 are compared, so a version that differs from the runtime in those
// low bits alone is never newer.
bool newer_than_runtime(msversion_number v) { return (v >> 16) > (msversion_dbms >> 16); }

/* One number as the runtime's integer parser reads it; NULL when there is none. */
const char* number(const char* p, int32_t* out) { return mscv_xi(out, p); }

}  // namespace

extern "C" {

const int32_t msversion_ver_major = 10;
const int32_t msversion_ver_minor = 20;
const int32_t msversion_ver_revision = 7;
const uint32_t msversion_dbms = 0x0A140007u;
const char msversion_version[] = "KORVANE V10.20";
const char msversion_version_w_revision[] = "KORVANE V10.20";
const char msmarker_kvnbase[] = "10.20-H.342 UTF8 " __DATE__ " " __TIME__;
const char msversion_company_name[] = "Brastow Software";
const char msversion_copyright[] = "Copyright (c) Brastow Software. All rights reserved.";
const char msversion_email[] = "support@brastow.example";
const char msversion_package_name[] = "Korvane Client Kit";
const char msversion_website[] = "https://www.brastow.example/korvane";

// Reads "major[.minor[.rev | blanks r rev]]". For example, "8.20 r3" gives 8, 20, 3; "8.20.1"
// gives 8, 20, 1; and "8" gives 8, 0, 0. Text with no leading number yields 0.
msversion_number msversion_convert(const char* text) {
  if (!text) return 0;
  /* The parser pushes its complaints; a version text that stops early is no error here. */
  int32_t top, pool;
  // The error stack and cleanup floor are saved here and put back before returning, so the parse
  // leaves no trace on either.
  mserror_stack_save(&top, &pool);
  int32_t floor = mserror_cleanup_save();
  int32_t major = 0, minor = 0, rev = 0;
  const char* p = number(text, &major);
  msversion_number result = 0;
  if (p) {
    if (*p == '.') {
      const char* q = number(p + 1, &minor);
      if (q) {
        p = q;
        const char* r = nullptr;
        if (*p == '.') {
          r = p + 1;
        } else if (*p == ' ' || *p == '\t') {
          const char* s = p;
          while (*s == ' ' || *s == '\t') s++;
          if (*s == 'r') r = s + 1;
        }
        // A revision that cannot be read after '.' or 'r' falls back to 0 instead of failing the
        // conversion.
        if (r && !number(r, &rev)) rev = 0;
      } else {
        minor = 0;
      }
    }
    result = MSVERSION_PACK(major, minor, rev);
  }
  mserror_cleanup_restore(floor);
  mserror_stack_restore(top, pool);
  return result;
}

// Returns -1 for a version newer than the runtime, else how many listed versions are at or below
// it; kind 3 with 8.50.0 passes 6.1.7, 6.11.0, 7.0.0 and 8.40.0, giving 4.
int32_t msversion_supported(int32_t kind, msversion_number version) {
  if (newer_than_runtime(version)) return -1;
  const compat_list* l = list_of(kind);
  int32_t n = 0;
  while (n < l->n && l->v[n] <= version) n++;
  return n;
}

// Returns 0 when newer than the runtime, 3 below the first listed version or for an empty list, 2
// below the last, else 1; kind 4 with 7.0.0 gives 2.
int32_t msversion_check(int32_t kind, msversion_number version) {
  if (newer_than_runtime(version)) return 0;
  const compat_list* l = list_of(kind);
  if (l->n == 0 || version < l->v[0]) return 3;
  if (version < l->v[l->n - 1]) return 2;
  return 1;
}

}  // extern "C"
