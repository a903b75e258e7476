/* Open codeset translations: opening by the rules of the two kinds (OS code pages, or a
 * plug-in that toc.so names), one conversion call, string conversion into a growable
 * buffer, and the formatter's Wchar -> UTF8 translation. Used by the formatter, the driver's
 * per-connection translation and the network client's login fields. */
#include "kvn/mscstrans.h"

#include <math.h>
#include <string.h>

#include "kvn/mscs.h"
#include "kvn/mserror.h"
#include "kvn/msfmt.h"
#include "kvn/msos.h"
#include "kvn/mssp.h"
#include "kvn/msvars.h"

namespace {

constexpr uint32_t kUtf16Page = 1200;
constexpr uint32_t kUtf8Page = 65001;
constexpr const char* kTranslateSubdir = "/nls/translate";
constexpr const char* kUnknownError = "Unknown Error";

constexpr mscstrans_trans kIdentity = {
    MSCSTRANS_MAGIC, MSCSTRANS_KIND_PLUGIN, 0, 0, 0, 0, nullptr, nullptr, nullptr, 1.0, 1.0, 1, 1, 1, 1};

bool has_magic(const mscstrans_trans* t) { return t && t->magic == MSCSTRANS_MAGIC; }

bool page_known(uint32_t page) { return page != 0 && page != MSCS_NO_CODEPAGE; }

void clear_record(mscstrans_trans* t) {
  memset(t, 0, sizeof *t);
  t->magic = MSCSTRANS_MAGIC;
}

/* No function for either direction and nothing to change: equal ids, or equal code pages
 * (what opening gives for them). A record whose open failed has neither. */
bool is_identity(const mscstrans_trans* t) {
  return t->kind == MSCSTRANS_KIND_PLUGIN && !t->forward && !t->backward &&
         (t->from_id == t->to_id || (page_known(t->from_cp) && t->from_cp == t->to_cp));
}

/* The installation directory as the runtime's start settled it. */
const char* installation_dir() {
  const char* p = msbasic_get_korvanepath();
  return p && *p ? p : nullptr;
}

/* dir + "/" + name in a heap block; NULL when memory runs out (the heap has pushed). */
char* join(const char* dir, const char* sep, const char* name) {
  size_t a = strlen(dir), b = strlen(sep), c = strlen(name);
  char* p = static_cast<char*>(mssp_get(static_cast<int64_t>(a + b + c + 1)));
  if (!p) return nullptr;
  memcpy(p, dir, a);
  memcpy(p + a, sep, b);
  memcpy(p + a + b, name, c + 1);
  return p;
}

/* A library name from toc.so is used only as a plain file of the translate directory. */
bool plain_file_name(const char* name) {
  if (!name || !*name) return false;
  if (strchr(name, '/') || strchr(name, '\\') || strstr(name, "..")) return false;
  return true;
}

void* load_library(const char* path) {
  void* h = msos_dlopen(path);
  if (!h) {
    const char* e = msos_dlerror();
    mserror_reset_seterr_2arg_str(16530, path, e && *e ? e : kUnknownError);
  }
  return h;
}

void* find_symbol(void* library, const char* name) {
  void* fn = nullptr;
  const char* e = msos_dlsym(library, name, &fn);
  if (e || !fn) {
    mserror_reset_seterr_2arg_str(16531, name, e && *e ? e : kUnknownError);
    return nullptr;
  }
  return fn;
}

/* Minimum and maximum bytes a character of a code page takes. */
bool page_sizes(uint32_t page, uint32_t* min, uint32_t* max) {
  if (page == kUtf16Page) {
    *min = *max = 2;
    return true;
  }
  int32_t m = 0;
  if (!msos_GetCPInfo(page, &m) || m < 1) {
    int32_t e = msos_geterror();
    mserror_seterr_os(e ? e : 22 /* EINVAL */);
    mserror_seterr_1arg(16529, static_cast<int64_t>(page));
    return false;
  }
  *min = 1;
  *max = static_cast<uint32_t>(m);
  return true;
}

int32_t open_os(int32_t from, int32_t to, mscstrans_trans* t) {
  const int32_t ids[2] = {from, to};
  for (int32_t id : ids) {
    if (id < MSCS_LOCALE || id > MSCS_MAX_ID) {
      mserror_reset_seterr_1arg(16525, id);
      return 0;
    }
  }
  uint32_t pf = MSCS_NO_CODEPAGE, pt = MSCS_NO_CODEPAGE;
  mscs_get_row(from, &pf, nullptr, nullptr);
  mscs_get_row(to, &pt, nullptr, nullptr);
  if (!page_known(pf) || !page_known(pt)) return 0;
  if (pf == pt) {
    *t = kIdentity;
    t->from_id = static_cast<uint32_t>(from);
    t->to_id = static_cast<uint32_t>(to);
    t->from_cp = pf;
    t->to_cp = pt;
    return 1;
  }
  const uint32_t dirs[2][2] = {{pf, pt}, {pt, pf}};
  for (const auto& d : dirs) {
    if (msos_IsConvertINetStringAvailable(d[0], d[1]) != MSOS_S_OK) {
      mserror_reset_seterr(16528, 2);
      mserror_setarg(d[0], 0);
      mserror_setarg(d[1], 1);
      return 0;
    }
  }
  uint32_t fmin, fmax, tmin, tmax;
  if (!page_sizes(pf, &fmin, &fmax) || !page_sizes(pt, &tmin, &tmax)) return 0;
  t->kind = MSCSTRANS_KIND_OS;
  t->from_cp = pf;
  t->to_cp = pt;
  t->from_min = fmin;
  t->from_max = fmax;
  t->to_min = tmin;
  t->to_max = tmax;
  t->forward_ratio = static_cast<double>(tmax) / fmin;
  t->backward_ratio = static_cast<double>(fmax) / tmin;
  return 1;
}

/* The plug-in kind: toc.so names the file and functions; toc.so is released before
 * returning in every case, after the plug-in is loaded (its strings live in toc.so). */
int32_t open_plugin(int32_t from, int32_t to, mscstrans_trans* t) {
  char* dir = mscstrans_translate_dir();
  if (!dir) return 0;
  int32_t ok = 0;
  void* toc = nullptr;
  void* plugin = nullptr;
  char* path = join(dir, "/", MSTRANS_TOC_FILE);
  if (path) toc = load_library(path);
  mssp_free(path);
  path = nullptr;
  if (toc) {
    mstrans_find_cvset_fn find = reinterpret_cast<mstrans_find_cvset_fn>(find_symbol(toc, MSTRANS_FIND_CVSET));
    mstrans_cvset rec;
    memset(&rec, 0, sizeof rec);
    if (!find) {
      /* 16531 pushed */
    } else if (!find(from, to, &rec)) {
      mserror_reset_seterr(16532, 0);
    } else if (!plain_file_name(rec.file_name)) {
      mserror_reset_seterr_2arg_str(16530, rec.file_name ? rec.file_name : "",
                                    "not a plain file name of the translate directory");
    } else if ((path = join(dir, "/", rec.file_name)) != nullptr && (plugin = load_library(path)) != nullptr) {
      void* fwd = rec.forward_name ? find_symbol(plugin, rec.forward_name) : nullptr;
      void* bwd = (rec.forward_name && !fwd) || !rec.backward_name ? nullptr : find_symbol(plugin, rec.backward_name);
      if ((rec.forward_name && !fwd) || (rec.backward_name && !bwd)) {
        msos_dlclose(plugin);
      } else {
        t->kind = MSCSTRANS_KIND_PLUGIN;
        t->library = plugin;
        t->forward = reinterpret_cast<mstrans_fn>(fwd);
        t->backward = reinterpret_cast<mstrans_fn>(bwd);
        t->forward_ratio = rec.forward_ratio;
        t->backward_ratio = rec.backward_ratio;
        t->from_min = rec.from_min;
        t->to_min = rec.to_min;
        t->from_max = rec.from_max;
        t->to_max = rec.to_max;
        ok = 1;
      }
    }
    mssp_free(path);
    msos_dlclose(toc);
  }
  mssp_free(dir);
  return ok;
}

/* The OS kind's conversion over the code-page calls (direction 1 swaps the pages). A
 * failing call leaves status untouched. */
int32_t os_convert(const mscstrans_trans* t, int32_t direction, const void* src, int32_t srclen, void* dst,
                   int32_t dstsize, int32_t* produced, int32_t* status) {
  uint32_t sp = direction ? t->to_cp : t->from_cp;
  uint32_t dp = direction ? t->from_cp : t->to_cp;
  uint32_t mode = 0;
  int32_t hr, consumed, made;
  if (sp == kUtf16Page) {
    int32_t units = srclen / 2, out = dstsize;
    hr = msos_ConvertINetUnicodeToMultiByte(&mode, dp, static_cast<const char16_t*>(src), &units,
                                            static_cast<char*>(dst), &out);
    consumed = units * 2;
    made = out;
  } else if (dp == kUtf16Page) {
    int32_t in = srclen, units = dstsize / 2;
    hr = msos_ConvertINetMultiByteToUnicode(&mode, sp, static_cast<const char*>(src), &in, static_cast<char16_t*>(dst),
                                            &units);
    consumed = in;
    made = units * 2;
  } else {
    int32_t in = srclen, out = dstsize;
    hr = msos_ConvertINetString(&mode, sp, dp, static_cast<const char*>(src), &in, static_cast<char*>(dst), &out);
    consumed = in;
    made = out;
  }
  if (hr != MSOS_S_OK) return 0;
  *produced = made < 0 ? 0 : (made > dstsize ? dstsize : made);
  if (consumed >= srclen) {
    *status = 0;
    return 1;
  }
  *status = MSCSTRANS_TRANS_INPUT_LEFT;
  return 0;
}

/* Bytes of a terminated source up to and including its terminator (a 0 byte, or a 0 unit
 * for a source of 2-byte characters), never reading past limit; *terminated tells whether
 * the terminator lies within. */
int64_t source_length(const uint8_t* src, int64_t limit, bool units, bool* terminated) {
  int64_t i = 0;
  if (!units) {
    while (i < limit && src[i]) i++;
    *terminated = i < limit;
    return *terminated ? i + 1 : limit;
  }
  while (i + 2 <= limit && (src[i] || src[i + 1])) i += 2;
  *terminated = i + 2 <= limit;
  return *terminated ? i + 2 : limit;
}

/* Status bits with which a string conversion still counts as done: a replaced character
 * converts with its replacement (the request layer shows a reply string with '?' rather
 * than losing the whole value). */
bool converted(int32_t result, int32_t status) { return result || status == MSCSTRANS_TRANS_UNMAPPED; }

mscstrans_trans g_fmt_trans;

}  // namespace

extern "C" {

int32_t mscstrans_init_trans(mscstrans_trans* t) {
  if (!t) return 0;
  clear_record(t);
  return 1;
}

void mscstrans_set_default_trans(mscstrans_trans* t) {
  if (t) *t = kIdentity;
}

char* mscstrans_translate_dir(void) {
  const char* root = installation_dir();
  return root ? join(root, kTranslateSubdir, "") : nullptr;
}

int32_t mscstrans_open_trans(int32_t from, int32_t to, mscstrans_trans* t) {
  if (!has_magic(t)) return 0;
  /* Opening over an open plug-in translation would leave its library loaded. */
  if (t->kind == MSCSTRANS_KIND_PLUGIN && t->library) msos_dlclose(t->library);
  clear_record(t);
  t->from_id = static_cast<uint32_t>(from);
  t->to_id = static_cast<uint32_t>(to);

  if (from == to) {
    /* No function; the sizes of the codeset so that strings of it are measured right. */
    uint32_t page, lo = 0, hi = 0;
    if (!mscs_get_row(from, &page, &lo, &hi) || lo == 0) lo = hi = 1;
    t->forward_ratio = t->backward_ratio = 1.0;
    t->from_min = t->to_min = lo;
    t->from_max = t->to_max = hi;
    return 1;
  }
  if (from == MSCS_LOCALE || to == MSCS_LOCALE) return open_os(from, to, t);

  bool os_first = (from == MSCS_WCHAR && to >= MSCS_LATIN1 && to <= MSCS_MAX_ID) ||
                  (to == MSCS_WCHAR && from >= MSCS_LATIN1 && from <= MSCS_MAX_ID);
  if (os_first) {
    if (open_os(from, to, t)) return 1;
    clear_record(t);
    t->from_id = static_cast<uint32_t>(from);
    t->to_id = static_cast<uint32_t>(to);
  }
  return open_plugin(from, to, t);
}

void mscstrans_close_trans(mscstrans_trans* t) {
  if (!has_magic(t)) return;
  if (t->kind == MSCSTRANS_KIND_PLUGIN && t->library) msos_dlclose(t->library);
  clear_record(t);
}

int32_t mscstrans_cs1_cs2(mscstrans_trans* t, int32_t direction, const void* src, int32_t srclen, void* dst,
                          int32_t dstsize, int32_t* produced, int32_t* status) {
  int32_t scratch_produced, scratch_status;
  if (!produced) produced = &scratch_produced;
  if (!status) status = &scratch_status;
  *produced = 0;
  if (!has_magic(t) || (direction != 0 && direction != 1) || srclen < 0 || dstsize < 0 ||
      (srclen > 0 && (!src || !dst))) {
    *status = 0;
    return 0;
  }
  if (src && src == dst) {
    *status = MSCSTRANS_TRANS_SAME_BUFFER;
    return 0;
  }
  /* A plug-in reads srclen 0 as "no limit": nothing to convert is simply done. */
  if (srclen == 0) {
    *status = 0;
    return 1;
  }
  if (t->kind == MSCSTRANS_KIND_OS) return os_convert(t, direction, src, srclen, dst, dstsize, produced, status);

  mstrans_fn fn = direction ? t->backward : t->forward;
  if (!fn) {
    if (!is_identity(t)) {
      *status = 0; /* no function for this direction: refused, nothing converted */
      return 0;
    }
    int32_t n = srclen < dstsize ? srclen : dstsize;
    memmove(dst, src, static_cast<size_t>(n));
    *produced = n;
    *status = n < srclen ? MSCSTRANS_TRANS_INPUT_LEFT : 0;
    return n == srclen;
  }
  int32_t consumed = 0;
  int32_t made = 0;
  int32_t r =
      fn(static_cast<const uint8_t*>(src), srclen, static_cast<uint8_t*>(dst), dstsize, &consumed, &made, status);
  *produced = made < 0 ? 0 : (made > dstsize ? dstsize : made);
  return r != 0;
}

void mscstrans_strbuf_init(mscstrans_strbuf* b) {
  if (b) memset(b, 0, sizeof *b);
}

void mscstrans_strbuf_destroy(mscstrans_strbuf* b) {
  if (!b) return;
  mssp_free(b->alloc);
  memset(b, 0, sizeof *b);
}

int32_t mscstrans_cs1_cs2_str_ex(mscstrans_trans* t, int32_t direction, const void* src, int32_t srclen,
                                 mscstrans_strbuf* b, int32_t* status) {
  int32_t scratch_status = 0;
  if (!status) status = &scratch_status;
  *status = 0;
  if (!has_magic(t) || !b || !src || (direction != 0 && direction != 1) || srclen < -1) return 0;
  const uint8_t* s = static_cast<const uint8_t*>(src);
  /* The buffer may be resized below: a source inside it would be freed under our feet. */
  if (b->alloc && s >= reinterpret_cast<const uint8_t*>(b->alloc) &&
      s < reinterpret_cast<const uint8_t*>(b->alloc) + b->capacity) {
    *status = MSCSTRANS_TRANS_SAME_BUFFER;
    return 0;
  }

  uint32_t src_min = direction ? t->to_min : t->from_min;
  uint32_t target_id = direction ? t->from_id : t->to_id;
  uint32_t target_cp = direction ? t->from_cp : t->to_cp;
  bool wide_target = target_id == MSCS_WCHAR || target_cp == kUtf16Page;
  int32_t term = wide_target ? 2 : 1;

  bool terminated = false;
  int64_t limit = srclen == -1 ? INT32_MAX : srclen;
  int64_t len = source_length(s, limit, src_min >= 2, &terminated);

  double ratio = direction ? t->backward_ratio : t->forward_ratio;
  double need = (static_cast<double>(len) + 2.0) * ratio;
  if (!(need >= term)) need = term; /* also a ratio that is not a number */
  if (need > static_cast<double>(INT32_MAX)) return 0;
  uint32_t needed = static_cast<uint32_t>(need);

  bool keep = b->alloc && b->capacity >= needed && b->capacity - needed <= 1024;
  if (!keep) {
    b->alloc = static_cast<char*>(mssp_reget(b->alloc, needed));
    b->result = nullptr;
    b->length = 0;
    if (!b->alloc) {
      b->capacity = 0;
      return 0;
    }
    b->capacity = needed;
  }

  /* The converter gets the room actually left: the terminator is reserved. */
  int32_t room = static_cast<int32_t>(b->capacity) - term;
  int32_t produced = 0;
  int32_t r = mscstrans_cs1_cs2(t, direction, s, static_cast<int32_t>(len), b->alloc, room, &produced, status);
  if (!converted(r, *status)) {
    b->result = nullptr;
    b->length = 0;
    return 0;
  }

  uint8_t* out = reinterpret_cast<uint8_t*>(b->alloc);
  for (int32_t i = 0; i < term; i++) out[produced + i] = 0;
  uint8_t* res = out;
  int32_t n = produced;
  if (t->kind == MSCSTRANS_KIND_OS) {
    /* By the page, so that a Locale on the UTF-8 page loses its mark too. */
    if (target_cp == kUtf8Page && n >= 3 && res[0] == 0xEF && res[1] == 0xBB && res[2] == 0xBF) {
      res += 3;
      n -= 3;
    } else if (wide_target && n >= 2 && res[0] == 0xFF && res[1] == 0xFE) {
      res += 2;
      n -= 2;
    }
  }
  /* The converted terminator of the source is not part of the length. */
  if (terminated && n >= term && res[n - 1] == 0 && res[n - term] == 0) n -= term;
  b->result = reinterpret_cast<char*>(res);
  b->length = static_cast<uint32_t>(n);
  return 1;
}

int32_t mscstrans_get_translist(int32_t codeset, int32_t* out, int32_t max) {
  char* dir = mscstrans_translate_dir();
  if (!dir) return 0;
  char* path = join(dir, "/", MSTRANS_TOC_FILE);
  mssp_free(dir);
  if (!path) return 0;
  void* toc = msos_dlopen(path);
  mssp_free(path);
  if (!toc) return 0;
  int32_t n = 0;
  void* sym = nullptr;
  if (!msos_dlsym(toc, MSTRANS_GET_TRLIST, &sym) && sym) {
    int32_t count = 0;
    const mstrans_cvset* list = reinterpret_cast<mstrans_get_trlist_fn>(sym)(&count);
    for (int32_t i = 0; list && i < count; i++) {
      int32_t other;
      if (list[i].from_id == codeset)
        other = list[i].to_id;
      else if (list[i].to_id == codeset)
        other = list[i].from_id;
      else
        continue;
      if (out) {
        if (n >= max) break;
        out[n] = other;
      }
      n++;
    }
  }
  msos_dlclose(toc);
  return n;
}

/* ---- the formatter's translation ---- */

void* mscstrans_fmt_wide_open(void) {
  /* Formatting never reports: an open failure must neither show nor wipe the caller's
   * pending error frames. */
  int32_t floor = mserror_cleanup_save();
  mscstrans_init_trans(&g_fmt_trans);
  int32_t ok = mscstrans_open_trans(MSCS_WCHAR, MSCS_UTF8, &g_fmt_trans);
  mserror_cleanup_restore(floor);
  return ok ? &g_fmt_trans : nullptr;
}

int32_t mscstrans_fmt_wide_convert(void* t, const char16_t* src, int32_t nunits, char* out, int32_t size) {
  if (!t || nunits < 0 || size < 0 || (nunits > 0 && !src) || nunits > INT32_MAX / 2) return -1;
  int32_t produced = 0, status = 0;
  int32_t r = mscstrans_cs1_cs2(static_cast<mscstrans_trans*>(t), 0, src, nunits * 2, out, size, &produced, &status);
  /* A full output ends the text at a whole character; a replaced character is shown. */
  if (r || (status != 0 && (status & ~(MSCSTRANS_TRANS_INPUT_LEFT | MSCSTRANS_TRANS_UNMAPPED)) == 0)) return produced;
  return -1;
}

void mscstrans_fmt_wide_close(void* t) { mscstrans_close_trans(static_cast<mscstrans_trans*>(t)); }

}  // extern "C"
