/* Packed version numbers ((major & 127) << 24 | minor << 16 | revision), their text form,
 * the compatibility lists of message files and server handshakes, and the version texts
 * of the runtime. */
#pragma once
#include "base.h"

KVN_BEGIN_DECLS

typedef uint32_t msversion_number;

#define MSVERSION_PACK(major, minor, rev) \
  ((((uint32_t)(major)&127u) << 24) | (((uint32_t)(minor)&0xFFu) << 16) | ((uint32_t)(rev)&0xFFFFu))

KVN_API extern const int32_t msversion_ver_major;
KVN_API extern const int32_t msversion_ver_minor;
KVN_API extern const int32_t msversion_ver_revision;
KVN_API extern const uint32_t msversion_dbms;
KVN_API extern const char msversion_version[];
KVN_API extern const char msversion_version_w_revision[];
KVN_API extern const char msmarker_kvnbase[];
KVN_API extern const char msversion_company_name[];
KVN_API extern const char msversion_copyright[];
KVN_API extern const char msversion_email[];
KVN_API extern const char msversion_package_name[];
KVN_API extern const char msversion_website[];

/* "major.minor", optionally followed by '.' or by blanks and 'r', then the revision
 * ("10.20.7", "10.20 r7"); numbers decimal or 0x hexadecimal, missing parts 0. Returns the
 * packed value (minor cut to 8 bits, revision to 16), or 0 when no major number is found.
 * The error stack is left as it was. */
KVN_API msversion_number msversion_convert(const char* text);
/* -1 when version's major.minor is newer than the runtime's; otherwise the number of
 * entries of the kind's compatibility list not greater than version, counted up to the
 * first greater entry (0: older than every entry). Unknown kinds have an empty list. */
KVN_API int32_t msversion_supported(int32_t kind, msversion_number version);
/* 0 newer than the runtime; 3 empty list or older than its first entry; 2 below its last
 * entry; 1 at or above its last entry. */
KVN_API int32_t msversion_check(int32_t kind, msversion_number version);

KVN_END_DECLS
