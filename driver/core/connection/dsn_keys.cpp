/* The key table of the data source attribute set (44 keys, sorted by name, with their kinds
 * and defaults) and the connection keyword table (the order of every string built from the
 * set), as data; the lookup of a key by name; and the split of one KEY=value pair, which the
 * connection strings, odbc.ini lines and the server's settings share. Calls no other dsn_ file. */
#include <strings.h>

#include "dsn_config.h"
#include "records.h"

namespace {

// Short aliases so that each row of the key table fits on one line; the kind is the second field
// of a row.
constexpr int32_t N = MSDRV_KEYKIND_NUMBER;
constexpr int32_t T = MSDRV_KEYKIND_TEXT;

/* Defaults that depend on the process (language, driver version, codeset, file cache) are
 * filled by conn_attrs_set_defaults. A server setting never sets a file path (the trace and
 * save files, library and home paths) or a credential, server or port. */
constexpr msdrv_key_row kKeys[] = {
    {"cache_btsize", N, "131072", 1},
    {"cache_fsize", N, "131072", 1},
    {"cache_size", N, MSDRV_DEFAULT_CACHE_SIZE_TEXT, 1},
    {"casesensitive", N, "1", 1},
    {"client", T, nullptr, 1},
    {"codeset", T, nullptr, 1},
    {"connect_timeout", N, "0", 1},
    {"database", T, nullptr, 1},
    {"defaulthome", T, ".", 0},
    {"defaultpwd", T, nullptr, 0},
    {"defaultuid", T, "nobody", 0},
    {"description", T, nullptr, 1},
    {"driver", T, nullptr, 0},
    {"driver_name", T, nullptr, 1},
    {"driver_version", T, nullptr, 1},
    {"dsn", T, nullptr, 1},
    {"dsnstr", T, nullptr, 0},
    {"file_cache", N, "1", 1},
    {"filedsn", T, nullptr, 0},
    {"language", T, nullptr, 1},
    {"login_timeout", N, "0", 1},
    {"max_rows", N, "0", 1},
    {"netservername", T, MSDRV_DEFAULT_NETSERVER, 1},
    {"odbclevel", T, MSDRV_DEFAULT_ODBC_LEVEL_TEXT, 1},
    {"odbcversion", T, MSDRV_DEFAULT_ODBC_VERSION, 1},
    {"packet_size", N, "4096", 1},
    {"port", N, MSDRV_DEFAULT_PORT_TEXT, 0},
    {"pwd", T, nullptr, 0},
    {"query_timeout", N, "0", 1},
    {"quoted_identifier", N, "0", 1},
    {"savefile", T, nullptr, 0},
    {"savefiledsn", T, nullptr, 0},
    {"server", T, nullptr, 0},
    {"server_codeset", T, nullptr, 1},
    {"server_language", T, nullptr, 1},
    {"server_msg_codeset", T, nullptr, 1},
    {"server_msg_language", T, nullptr, 1},
    {"tracefile", T, nullptr, 0},
    {"tracelevel", N, "0", 1},
    {"traceopt", N, "0", 1},
    {"translationdll", T, nullptr, 0},
    {"translationname", T, nullptr, 1},
    {"translationoption", N, "0", 1},
    {"uid", T, nullptr, 0},
};
// The row index is the key number that conn_attrs_find_key_n returns and conn_attrs_default_number
// takes, so the table must hold exactly MSDRV_KEY_COUNT rows.
static_assert(sizeof kKeys / sizeof kKeys[0] == MSDRV_KEY_COUNT, "the key table holds exactly 44 rows");

// Checked at compile time: each name must sort strictly after the one before it by unsigned bytes,
// so a duplicate name also fails. A name that is a prefix of the next, such as "dsn" before
// "dsnstr", passes because its terminating 0 sorts first.
constexpr bool names_sorted() {
  for (int32_t i = 1; i < MSDRV_KEY_COUNT; i++) {
    const char *a = kKeys[i - 1].name, *b = kKeys[i].name;
    while (*a && *a == *b) a++, b++;
    if (static_cast<unsigned char>(*a) >= static_cast<unsigned char>(*b)) return false;
  }
  return true;
}
// The sort is bytewise on lower-case names, which matches compare_n folding only the caller's side
// to lower case.
static_assert(names_sorted(), "the binary search needs the names in order");

constexpr uint32_t S = MSDRV_KW_SEND, O0 = MSDRV_KW_OUT0, O1 = MSDRV_KW_OUT1, W = MSDRV_KW_WRITE;

constexpr msdrv_keyword_row kKeywords[] = {
    {"DSN", "DSN", MSDRV_KEY_DSN, O0},
    {"DESCRIPTION", "Description", MSDRV_KEY_DESCRIPTION, O1 | W},
    {"DRIVER", "Driver", MSDRV_KEY_DRIVER, O0 | O1 | W},
    {"DRIVER_NAME", "Driver_Name", MSDRV_KEY_DRIVER_NAME, O0},
    {"SERVER", "Server", MSDRV_KEY_SERVER, O0 | O1 | W},
    {"PORT", "Port", MSDRV_KEY_PORT, O0 | O1 | W},
    {"UID", "UID", MSDRV_KEY_UID, O0 | O1},
    {"PWD", "PWD", MSDRV_KEY_PWD, O0 | O1},
    {"DATABASE", "Database", MSDRV_KEY_DATABASE, O0 | O1 | W},
    {"LANGUAGE", "Language", MSDRV_KEY_LANGUAGE, S | O0 | O1},
    {"CODESET", "CodeSet", MSDRV_KEY_CODESET, O0 | W},
    {"LOGIN_TIMEOUT", "LoginTimeout", MSDRV_KEY_LOGIN_TIMEOUT, O0},
    {"QUERY_TIMEOUT", "QueryTimeout", MSDRV_KEY_QUERY_TIMEOUT, O0},
    {"MAX_ROWS", "MAX_ROWS", MSDRV_KEY_MAX_ROWS, O0},
    {"TRACEFILE", "TraceFile", MSDRV_KEY_TRACEFILE, O1 | W},
    {"TRACELEVEL", "TraceLevel", MSDRV_KEY_TRACELEVEL, O1 | W},
    {"TRACEOPT", "TraceOpt", MSDRV_KEY_TRACEOPT, O0},
    {"TRANSLATIONDLL", "TranslationDLL", MSDRV_KEY_TRANSLATIONDLL, O0 | O1 | W},
    {"TRANSLATIONNAME", "TranslationName", MSDRV_KEY_TRANSLATIONNAME, O0 | O1 | W},
    {"TRANSLATIONOPTION", "TranslationOption", MSDRV_KEY_TRANSLATIONOPTION, O0 | O1 | W},
    {"SAVEFILE", "SaveFile", MSDRV_KEY_SAVEFILE, O0 | O1},
    {"CONNECT_TIMEOUT", "Connect_Timeout", MSDRV_KEY_CONNECT_TIMEOUT, O0},
    {"DEFAULTHOME", "DefaultHome", MSDRV_KEY_DEFAULTHOME, W},
    {"DEFAULTPWD", "DefaultPwd", MSDRV_KEY_DEFAULTPWD, W},
    {"DEFAULTUID", "DefaultUID", MSDRV_KEY_DEFAULTUID, W},
    {"ODBCLEVEL", "ODBCLEVEL", MSDRV_KEY_ODBCLEVEL, O0 | O1 | W},
    {"ODBCVERSION", "ODBCVERSION", MSDRV_KEY_ODBCVERSION, O0 | O1 | W},
    {"FILE_CACHE", "FILE_CACHE", MSDRV_KEY_FILE_CACHE, O1 | W},
    {"CACHE_SIZE", "CACHE_SIZE", MSDRV_KEY_CACHE_SIZE, O1 | W},
    {"CACHE_BTSIZE", "CACHE_BTSIZE", MSDRV_KEY_CACHE_BTSIZE, O1 | W},
    {"CACHE_FSIZE", "CACHE_FSIZE", MSDRV_KEY_CACHE_FSIZE, O1 | W},
    {"PACKET_SIZE", "PACKET_SIZE", MSDRV_KEY_PACKET_SIZE, W},
    {"CLIENT", "CLIENT", MSDRV_KEY_CLIENT, S},
    {"DRIVER_VERSION", "DRIVER_VERSION", MSDRV_KEY_DRIVER_VERSION, S},
    {"NETSERVERNAME", "NetServerName", MSDRV_KEY_NETSERVERNAME, O1 | W},
};
// Derived from the array, so adding a keyword row needs no count kept by hand.
constexpr int32_t kKeywordCount = static_cast<int32_t>(sizeof kKeywords / sizeof kKeywords[0]);

// Counts the rows with the W bit; conn_attrs_count_ini_keys reports the same number, and the
// assertion below fails when a row gains or loses W.
constexpr int32_t count_write_rows() {
  int32_t n = 0;
  for (const msdrv_keyword_row& r : kKeywords) n += (r.flags & W) ? 1 : 0;
  return n;
}
static_assert(count_write_rows() == 22, "a data source entry has 22 values");

/* Compares the first len bytes of a (any case) with the whole of the lower-case name b. */
int32_t compare_n(const char* a, int32_t len, const char* b) {
  for (int32_t i = 0; i < len; i++, b++) {
    int32_t ca = static_cast<unsigned char>(a[i]);
    if (ca >= 'A' && ca <= 'Z') ca += 'a' - 'A';
    int32_t cb = static_cast<unsigned char>(*b);
    if (ca != cb) return ca - cb;
  }
  return *b ? -1 : 0;
}

// Only space and tab end a key; values are also trimmed of CR and LF, which an odbc.ini line may
// carry.
bool is_blank(char c) { return c == ' ' || c == '\t'; }
bool is_space(char c) { return c == ' ' || c == '\t' || c == '\r' || c == '\n'; }

}  // namespace

// Both tables are static and live for the whole process, and count may be null.
const msdrv_key_row* conn_attrs_key_table(int32_t* count) {
  if (count) *count = MSDRV_KEY_COUNT;
  return kKeys;
}

const msdrv_keyword_row* conn_attrs_keyword_table(int32_t* count) {
  if (count) *count = kKeywordCount;
  return kKeywords;
}

int32_t conn_attrs_count_ini_keys(void) { return count_write_rows(); }

// Reads the leading decimal digits of the default and stops at the first other byte. For example,
// "131072" gives 131072, while a text default such as "." gives 0. A key out of range or without a
// default also gives 0.
int32_t conn_attrs_default_number(int32_t key) {
  if (key < 0 || key >= MSDRV_KEY_COUNT || !kKeys[key].default_value) return 0;
  int32_t v = 0;
  for (const char* p = kKeys[key].default_value; *p >= '0' && *p <= '9'; p++) v = v * 10 + (*p - '0');
  return v;
}

int32_t conn_attrs_find_key_n(const char* name, int32_t len) {
  // Rejecting len >= MSDRV_KEY_NAME_SIZE means any name that is found fits, with its terminator,
  // in a buffer of MSDRV_KEY_NAME_SIZE bytes.
  if (!name || len < 1 || len >= MSDRV_KEY_NAME_SIZE) return -1;
  int32_t lo = 0, hi = MSDRV_KEY_COUNT - 1;
  while (lo <= hi) {
    int32_t mid = lo + (hi - lo) / 2;
    // Binary search over the sorted table, ignoring case on the caller's side; it returns the row
    // index or -1.
    int32_t c = compare_n(name, len, kKeys[mid].name);
    if (c == 0) return mid;
    if (c > 0)
      lo = mid + 1;
    else
      hi = mid - 1;
  }
  return -1;
}

int32_t conn_attrs_find_key(const char* name) {
  if (!name) return -1;
  int32_t len = 0;
  while (len < MSDRV_KEY_NAME_SIZE && name[len]) len++;
  return conn_attrs_find_key_n(name, len);
}

// Splits one pair starting at pos and returns 0 when a ';' or the end comes before any '='. The
// key keeps its leading blanks; only the blanks before '=' are cut. The value ends at ';' or NUL,
// so it cannot hold a ';'. It points into the input and is not terminated.
int32_t conn_attrs_kv_extract(const char* pos, int32_t* key_len, const char** value, int32_t* value_len) {
  if (!pos || !key_len || !value || !value_len) return 0;
  const char* eq = pos;
  while (*eq && *eq != '=' && *eq != ';') eq++;
  if (*eq != '=') return 0;
  const char* kend = eq;
  while (kend > pos && is_blank(kend[-1])) kend--;
  *key_len = static_cast<int32_t>(kend - pos);
  const char* v = eq + 1;
  const char* end = v;
  while (*end && *end != ';') end++;
  while (v < end && is_space(*v)) v++;
  while (end > v && is_space(end[-1])) end--;
  // One matching pair of quotes is removed and inner quotes are kept. For example, "Server = 'db1'
  // ;" gives value db1 with value_len 3, while 'abc" keeps both quotes.
  if (end - v >= 2 && (*v == '\'' || *v == '"') && end[-1] == *v) {
    v++;
    end--;
  } else if (end - v == 1 && (*v == '\'' || *v == '"')) {
    end = v; /* one quote alone is an empty value */
  }
  *value = v;
  *value_len = static_cast<int32_t>(end - v);
  return 1;
}
