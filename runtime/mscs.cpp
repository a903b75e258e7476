/* Codeset ids, names, aliases, code pages and character sizes, and the "Locale" codeset
 * taken from the user's locale. Used by codeset translation (mscstrans), the driver's
 * per-connection translation and the tools that list codesets. */
#include "kvn/mscs.h"

#include <langinfo.h>
#include <locale.h>
#include <unistd.h>

#include <atomic>

#include "kvn/msos.h"
#include "kvn/mssio.h"
#include "kvn/mstables.h"

namespace {

struct codeset_row {
  const char* name;
  uint32_t page;
  uint32_t min, max;
};

/* Indexed by id. EUC-JP takes up to 3 bytes a character (JIS X 0212/0213 plane 2 behind
 * 8F), so its maximum is 3: buffers sized by it must hold those sequences. */
constexpr codeset_row kCodesets[] = {
    {"Unknown", MSCS_NO_CODEPAGE, 0, 0},
    {"Locale", MSCS_NO_CODEPAGE, 0, 0},
    {"Wchar", 1200, 2, 2},
    {"UTF8", 65001, 1, 4},
    {"ASCII", MSCS_NO_CODEPAGE, 1, 1},
    {"LATIN1", 1252, 1, 1},
    {"EUC_CN", 936, 1, 2},
    {"EUC_JP", 51932, 1, 3},
    {"EUC_KR", 51949, 1, 2},
    {"SJIS", 932, 1, 2},
};
static_assert(sizeof kCodesets / sizeof kCodesets[0] == MSCS_MAX_ID + 1);

struct alias_row {
  const char* alias;
  int32_t id;
};

/* Searched in this order. */
constexpr alias_row kAliases[] = {
    {"LATIN1", 5}, {"EUC_JP", 7},    {"SJIS", 9},      {"UTF8", 3},         {"EUC_CN", 6},
    {"EUC_KR", 8}, {"ISO8859_1", 5}, {"ISO8859-1", 5}, {"ISO-8859-1", 5},   {"EUC-CN", 6},
    {"EUCCN", 6},  {"EUC-JP", 7},    {"EUCJP", 7},     {"EUC_JP_LINUX", 7}, {"EUC-KR", 8},
    {"EUCKR", 8},  {"SHIFT-JIS", 9}, {"SHIFT_JIS", 9}, {"UTF-8", 3},
};

/* Locale codeset names as nl_langinfo(CODESET) gives them, to Windows code pages. */
struct langinfo_row {
  const char* codeset;
  uint32_t page;
};
constexpr uint32_t kAsciiPage = 20127;
constexpr langinfo_row kLangPages[] = {
    {"UTF-8", 65001},      {"ANSI_X3.4-1968", kAsciiPage},
    {"ISO-8859-1", 1252},  {"CP1252", 1252},
    {"EUC-JP", 51932},     {"EUC-JP-MS", 51932},
    {"SHIFT_JIS", 932},    {"SJIS", 932},
    {"CP932", 932},        {"GB2312", 936},
    {"GBK", 936},          {"CP936", 936},
    {"EUC-KR", 51949},     {"ISO-8859-15", 28605},
    {"ISO-8859-2", 28592}, {"KOI8-R", 20866},
    {"CP1251", 1251},      {"BIG5", 950},
    {"GB18030", 54936},
};

/* Locale's row: page in the low 32 bits, min in bits 32-39, max in 40-47, so that a reader
 * on another thread always sees one whole row. */
std::atomic<uint64_t> g_locale_row{MSCS_NO_CODEPAGE};

uint64_t pack_row(uint32_t page, uint32_t min, uint32_t max) {
  return page | (static_cast<uint64_t>(min & 0xFF) << 32) | (static_cast<uint64_t>(max & 0xFF) << 40);
}

bool same_name(const char* a, const char* b) {
  for (; *a && *b; a++, b++)
    if (mstables_char_lc[static_cast<unsigned char>(*a)] != mstables_char_lc[static_cast<unsigned char>(*b)])
      return false;
  return *a == *b;
}

int32_t id_by_name(const char* name, int32_t first) {
  if (!name) return 0;
  for (int32_t id = first; id <= MSCS_MAX_ID; id++)
    if (same_name(name, kCodesets[id].name)) return id;
  return 0;
}

/* The code page of the user's locale; 0 when it names none we know. The C locale names
 * no setting at all (its ASCII is a part of every page), so it gives the process page. */
uint32_t user_locale_page() {
  locale_t loc = newlocale(LC_CTYPE_MASK, "", static_cast<locale_t>(0));
  if (loc == static_cast<locale_t>(0)) return msos_GetACP();
  const char* cs = nl_langinfo_l(CODESET, loc);
  uint32_t page = cs && *cs ? mscs_codepage_of_langinfo(cs) : msos_GetACP();
  freelocale(loc);
  return page == kAsciiPage ? msos_GetACP() : page;
}

}  // namespace

extern "C" {

int32_t msbasic_get_codeset_id(void) { return MSCS_UTF8; }
const char* msbasic_get_codeset_name(void) { return "UTF8"; }
const char* msbasic_get_codeset_dirname(void) { return "utf8"; }

int32_t mscs_get_id_from_alias(const char* alias) {
  if (!alias) return 0;
  for (const alias_row& r : kAliases)
    if (same_name(alias, r.alias)) return r.id;
  return 0;
}

int32_t mscs_get_id_from_name(const char* name) { return id_by_name(name, MSCS_UTF8); }

int32_t mscs_get_id_from_name_ex(const char* name) { return id_by_name(name, MSCS_LOCALE); }

const char* mscs_get_name_from_id(int32_t id) {
  return id >= MSCS_UTF8 && id <= MSCS_MAX_ID ? kCodesets[id].name : nullptr;
}

const char** mscs_get_codeset_namelist(const char** out, int32_t max) {
  if (!out) return out;
  int32_t n = 0;
  for (int32_t id = MSCS_UTF8; id <= MSCS_MAX_ID && n < max; id++) out[n++] = kCodesets[id].name;
  out[n] = nullptr;
  return out;
}

int32_t mscs_get_row(int32_t id, uint32_t* page, uint32_t* min, uint32_t* max) {
  if (id < 0 || id > MSCS_MAX_ID) return 0;
  uint32_t p = kCodesets[id].page, lo = kCodesets[id].min, hi = kCodesets[id].max;
  if (id == MSCS_LOCALE) {
    uint64_t row = g_locale_row.load(std::memory_order_acquire);
    p = static_cast<uint32_t>(row);
    lo = static_cast<uint32_t>(row >> 32) & 0xFF;
    hi = static_cast<uint32_t>(row >> 40) & 0xFF;
  }
  if (page) *page = p;
  if (min) *min = lo;
  if (max) *max = hi;
  return 1;
}

void mscs_set_locale_row(uint32_t page, uint32_t min, uint32_t max) {
  g_locale_row.store(page == MSCS_NO_CODEPAGE ? MSCS_NO_CODEPAGE : pack_row(page, min, max), std::memory_order_release);
}

uint32_t mscs_codepage_of_langinfo(const char* codeset) {
  if (!codeset) return 0;
  for (const langinfo_row& r : kLangPages)
    if (same_name(codeset, r.codeset)) return r.page;
  return 0;
}

int32_t mscs_init_locale(void) {
  uint32_t page = user_locale_page();
  if (page == 0) return -1; /* a codeset no code page stands for */
  for (int32_t id = MSCS_UTF8; id <= MSCS_MAX_ID; id++) {
    if (kCodesets[id].page == page) {
      mscs_set_locale_row(page, kCodesets[id].min, kCodesets[id].max);
      return id;
    }
  }
  int32_t max = 0;
  if (!msos_GetCPInfo(page, &max) || max < 1) return -1;
  mscs_set_locale_row(page, 1, static_cast<uint32_t>(max));
  return MSCS_LOCALE;
}

void mscs_win32_codepage_chk(void) {
  if (!isatty(0)) return;
  uint32_t page = user_locale_page();
  if (page == 0 || page == 65001) return;
  mssio_eprintf("*** Warning *** Incorrect code page %d, please use UTF-8 codepage %d\n", static_cast<int32_t>(page),
                65001);
  mssio_stream* err = mssio_get_stderr();
  if (err) mssio_flush(err);
}

}  // extern "C"
