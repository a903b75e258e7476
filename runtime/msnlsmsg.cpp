/* The message catalogue: message ids to text in the user's language. Lookup order is the
 * chosen language's built-in table, the English one, the chosen language's message file,
 * then the English file; a client's language is chosen the same way. Also the formatting
 * of error-stack frames into text. */
#include "kvn/msnlsmsg.h"

#include <errno.h>
#include <fcntl.h>
#include <stdlib.h>
#include <string.h>
#include <strings.h>
#include <unistd.h>

#include "kvn/msbasic_start.h"
#include "kvn/mserror.h"
#include "kvn/msbasic_sys.h"
#include "kvn/msfmt.h"
#include "kvn/msos.h"
#include "kvn/msvars.h"
#include "kvn/mssio.h"
#include "kvn/msnls_builtin.h"
#include "kvn/mssp.h"
#include "kvn/msthread.h"

namespace {
const nls_builtin_messages kNoTexts[] = {{0, nullptr}};
}

extern "C" {

const msnlsmsg_lang_entry msnlsmsgtables_offlang[] = {
    {"english", 0}, {"en", 0},       {"french", 1}, {"fr", 1}, {"chinese", 2}, {"zh_CN", 2},
    {"zh", 2},      {"japanese", 4}, {"ja_JP", 4},  {"ja", 4}, {"primary", 0}, {nullptr, 0},
};

const msnlsmsg_tabmap_entry msnlsmsgtables_tabmap[] = {
    {0, "english", "utf8_en", msnls_builtin_en},
    {1, "french", "utf8_fr", kNoTexts},
    {4, "japanese", "utf8_jp", msnls_builtin_ja},
    {2, "chinese", "utf8_cn", msnls_builtin_zh},
    {0, nullptr, nullptr, nullptr},
};

}  // extern "C"

namespace {

constexpr uint32_t kMagic = 0x199D6699u;
constexpr int32_t kHeaderSize = 1024;
constexpr int32_t kBufSize = 8192;
constexpr int32_t kPrefixMax = 1023;

struct ring_rec {
  char* buf[3];
  uint32_t cap[3];
  uint32_t idx;
};

struct catalogue_state {
  int32_t started;
  int32_t cur_lang, prim_lang;
  const nls_builtin_messages* cur_builtin;
  const nls_builtin_messages* prim_builtin;
  msnlsmsg_file cur_file, prim_file;
  int32_t prim_file_open;
  char prefix[kPrefixMax + 1];
  msthread_mutex file_mutex;
  int32_t debug;
};

catalogue_state g = {0, 0, 0, nullptr, nullptr, {-1, 0, 0, 0}, {-1, 0, 0, 0}, 0, {0}, {}, 0};

uint32_t be32(const unsigned char* p) {
  return (uint32_t{p[0]} << 24) | (uint32_t{p[1]} << 16) | (uint32_t{p[2]} << 8) | uint32_t{p[3]};
}

const msnlsmsg_tabmap_entry* tab_for(int32_t lang) {
  for (const msnlsmsg_tabmap_entry* t = msnlsmsgtables_tabmap; t->name; t++)
    if (t->id == lang) return t;
  return &msnlsmsgtables_tabmap[0];
}

int32_t lookup_name(const char* name, size_t len, int32_t* id) {
  for (const msnlsmsg_lang_entry* e = msnlsmsgtables_offlang; e->name; e++) {
    if (strlen(e->name) == len && strncasecmp(e->name, name, len) == 0) {
      *id = e->id;
      return 1;
    }
  }
  return 0;
}

const char* builtin_search(const nls_builtin_messages* t, int32_t id) {
  if (!t) return nullptr;
  size_t n = 0;
  while (t[n].id != 0) n++;
  size_t lo = 0, hi = n;
  while (lo < hi) {
    size_t mid = (lo + hi) / 2;
    if (t[mid].id == id) return t[mid].text;
    if (t[mid].id < id)
      lo = mid + 1;
    else
      hi = mid;
  }
  return nullptr;
}

ring_rec* ring() {
  void** slots = msbasic_get_thread_wss();
  if (!slots) return nullptr;
  mserror_slot_pair* pair = static_cast<mserror_slot_pair*>(slots[MSBASIC_SLOT_ERROR]);
  return pair ? static_cast<ring_rec*>(pair->ring) : nullptr;
}

/* The message file version must be at least 8.20.0 and no newer in major.minor than 10.20. */
bool version_supported(uint32_t v) { return v >= 0x08140000u && (v >> 16) <= 0x0A14u; }

/* Reads exactly n bytes at the current position; returns bytes read or -1. */
int64_t read_some(int32_t fd, void* buf, int64_t n) {
  for (;;) {
    ssize_t r = read(fd, buf, static_cast<size_t>(n));
    if (r < 0 && errno == EINTR) continue;
    return r;
  }
}

/* Looks id up in an open file; the text goes into out (kBufSize bytes). 1 found, 0 not. */
int32_t file_lookup(const msnlsmsg_file* f, int32_t id, char* out) {
  if (!f || f->fd < 0) {
    mserror_reset_seterr(16204, 0);
    return 0;
  }
  static unsigned char bucket[kBufSize];  // used under the file mutex only
  msthread_mutex_lock(&g.file_mutex);
  int32_t found = 0;
  do {
    uint32_t uid = static_cast<uint32_t>(id);
    int64_t off = kHeaderSize + static_cast<int64_t>(uid % f->bucket_count) * f->bucket_size;
    if (lseek(f->fd, off, SEEK_SET) < 0) {
      mserror_seterr_os(errno);
      mserror_seterr(16205, 0);
      break;
    }
    int64_t r = read_some(f->fd, bucket, f->bucket_size);
    if (r < 0) {
      mserror_seterr_os(errno);
      mserror_seterr(16206, 0);
      break;
    }
    if (r < static_cast<int64_t>(f->bucket_size)) {
      mserror_reset_seterr(16207, 0);
      break;
    }
    int64_t text_off = -1;
    for (uint32_t p = 0; p + 6 <= f->bucket_size; p += 6) {
      uint32_t eid = (uint32_t{bucket[p]} << 8) | bucket[p + 1];
      if (eid == 0) break;
      if (eid == uid) {
        text_off = be32(bucket + p + 2);
        break;
      }
    }
    if (text_off < 0) break;
    if (lseek(f->fd, text_off, SEEK_SET) < 0) {
      mserror_seterr_os(errno);
      mserror_seterr(16209, 0);
      break;
    }
    /* First chunk to the next 1 KiB boundary, then whole KiBs, until a NUL or EOF; a text
     * longer than the buffer is cut (on a character boundary) rather than refused. */
    int64_t used = 0;
    int64_t chunk = 1024 - (text_off % 1024);
    bool ok = false;
    for (;;) {
      if (chunk > kBufSize - 1 - used) chunk = kBufSize - 1 - used;
      if (chunk <= 0) {
        ok = true;
        break;
      }
      int64_t n = read_some(f->fd, out + used, chunk);
      if (n < 0 || (n == 0 && used == 0)) {
        if (n < 0) mserror_seterr_os(errno);
        mserror_seterr(16210, 0);
        break;
      }
      if (memchr(out + used, 0, static_cast<size_t>(n))) {
        ok = true;
        used += n;
        break;
      }
      used += n;
      if (n < chunk) {
        ok = true;
        break;
      }
      chunk = 1024;
    }
    if (!ok) break;
    out[used] = 0;
    /* Never leave a cut UTF-8 sequence at the end. */
    size_t len = strlen(out);
    if (len == static_cast<size_t>(kBufSize - 1)) {
      size_t k = len;
      while (k > 0 && (static_cast<unsigned char>(out[k - 1]) & 0xC0) == 0x80) k--;
      if (k > 0 && static_cast<unsigned char>(out[k - 1]) >= 0xC0) out[k - 1] = 0;
    }
    found = 1;
  } while (false);
  msthread_mutex_unlock(&g.file_mutex);
  return found;
}

void format_int(char* buf, int32_t len, const char* fmt, int64_t v) {
  msfmt_arg a{};
  a.kind = MSFMT_ARG_INT;
  a.i = v;
  msfmt_format_args(buf, len, fmt, &a, 1);
}

thread_local char t_scratch[kBufSize];

}  // namespace

extern "C" {

int32_t msnlsmsg_lang_id(const char* name) {
  int32_t id = 0;
  if (!name || !*name) return 0;
  const char* dot = strchr(name, '.');
  if (dot) {
    if (lookup_name(name, static_cast<size_t>(dot - name), &id)) return id;
    /* Linux locale names such as fr_FR.UTF-8: the language before '_' decides. */
    const char* us = static_cast<const char*>(memchr(name, '_', static_cast<size_t>(dot - name)));
    return (us && lookup_name(name, static_cast<size_t>(us - name), &id)) ? id : 0;
  }
  const char* us = strchr(name, '_');
  if (us) return lookup_name(name, static_cast<size_t>(us - name), &id) ? id : 0;
  return lookup_name(name, strlen(name), &id) ? id : 0;
}

int32_t msnlsmsg_file_open(msnlsmsg_file* f, const char* path) {
  f->fd = -1;
  f->in_memory = 0;
  f->bucket_size = f->bucket_count = 0;
  int fd = open(path, O_RDONLY | O_CLOEXEC);
  if (fd < 0) {
    mserror_seterr_os(errno);
    mserror_seterr_1arg_str(16473, path);
    return 0;
  }
  unsigned char h[kHeaderSize];
  int64_t got = 0;
  while (got < kHeaderSize) {
    int64_t n = read_some(fd, h + got, kHeaderSize - got);
    if (n <= 0) break;
    got += n;
  }
  int32_t err = 0;
  if (got < kHeaderSize)
    err = 16201;
  else if (be32(h) != kMagic)
    err = 16202;
  else if (!version_supported(be32(h + 4)))
    err = 16203;
  else {
    uint32_t size = be32(h + 8), count = be32(h + 12);
    /* A bucket must hold at least one entry and fit the bucket buffer; count 0 would
     * divide by zero. Such a file is not in the proper format. */
    if (count == 0 || size < 6 || size > static_cast<uint32_t>(kBufSize)) err = 16202;
    f->bucket_size = size;
    f->bucket_count = count;
  }
  if (err) {
    close(fd);
    mserror_reset_seterr(err, 0);
    return 0;
  }
  f->fd = fd;
  return 1;
}

void msnlsmsg_file_close(msnlsmsg_file* f) {
  if (f && f->fd >= 0) {
    close(f->fd);
    f->fd = -1;
  }
}

static int32_t open_lang_file(msnlsmsg_file* f, const char* prefix, int32_t lang) {
  char path[kPrefixMax + 64];
  const msnlsmsg_tabmap_entry* t = tab_for(lang);
  size_t pl = strlen(prefix), fl = strlen(t->file_name);
  memcpy(path, prefix, pl);
  memcpy(path + pl, t->file_name, fl + 1);
  return msnlsmsg_file_open(f, path);
}

int32_t msnlsmsg_init(int32_t level, const char* language, const char* prefix) {
  if (level == 1) {
    if (!prefix) prefix = "";
    if (strlen(prefix) > static_cast<size_t>(kPrefixMax)) {
      /* A cut prefix would name another file: refuse it. */
      mserror_reset_seterr_1arg_str(16473, prefix);
      return 0;
    }
    if (!msthread_mutex_init(&g.file_mutex)) return 0;
    strcpy(g.prefix, prefix);
    g.cur_lang = msnlsmsg_lang_id(language);
    g.prim_lang = msnlsmsg_lang_id("primary");
    g.cur_builtin = tab_for(g.cur_lang)->builtin;
    g.prim_builtin = tab_for(g.prim_lang)->builtin;
    g.prim_file_open = 0;
    bool opened = open_lang_file(&g.cur_file, g.prefix, g.cur_lang);
    if (opened && g.prim_lang != g.cur_lang) {
      if (!open_lang_file(&g.prim_file, g.prefix, g.prim_lang)) {
        msnlsmsg_file_close(&g.cur_file);
        opened = false;
      }
      g.prim_file_open = opened;
    }
    if (!opened) {
      /* Later lookups (the start's own failure text) then run as before any start. */
      g.cur_builtin = g.prim_builtin = nullptr;
      msthread_mutex_destroy(&g.file_mutex);
      return 0;
    }
    g.started = 1;
    /* Only once the files are open: a start that fails must print its cause as text. */
    g.debug = msbasic_debug_word("nlsmessage");
    if (language && strcmp(language, "japanese") == 0)
      msos_seterrormsg_lang_to_japanese();
    else
      msos_seterrormsg_lang_to_english();
  }
  void** slots = msbasic_get_thread_wss_only();
  if (!slots) return 0;
  mserror_slot_pair* pair = static_cast<mserror_slot_pair*>(slots[MSBASIC_SLOT_ERROR]);
  if (!pair || pair->ring) return 0;
  ring_rec* r = static_cast<ring_rec*>(mssp_get(sizeof(ring_rec)));
  if (!r) return 0;
  memset(r, 0, sizeof *r);
  pair->ring = r;
  return 1;
}

int32_t msnlsmsg_check_catalogue(const char* language, const char* prefix) {
  if (!prefix) prefix = "";
  if (strlen(prefix) > static_cast<size_t>(kPrefixMax)) {
    mserror_reset_seterr_1arg_str(16473, prefix);
    return 0;
  }
  /* The files the start opens: the language's and, for another language, the primary one. */
  int32_t lang = msnlsmsg_lang_id(language), prim = msnlsmsg_lang_id("primary");
  msnlsmsg_file f;
  if (!open_lang_file(&f, prefix, lang)) return 0;
  msnlsmsg_file_close(&f);
  if (prim != lang) {
    if (!open_lang_file(&f, prefix, prim)) return 0;
    msnlsmsg_file_close(&f);
  }
  return 1;
}

void msnlsmsg_ring_free(void* p) {
  ring_rec* r = static_cast<ring_rec*>(p);
  if (!r) return;
  for (char* b : r->buf) mssp_free(b);
  mssp_free(r);
}

void msnlsmsg_end(int32_t level, int32_t arg) {
  (void)arg;
  void** slots = msbasic_get_thread_wss_only();
  if (slots) {
    mserror_slot_pair* pair = static_cast<mserror_slot_pair*>(slots[MSBASIC_SLOT_ERROR]);
    if (pair) {
      msnlsmsg_ring_free(pair->ring);
      pair->ring = nullptr;
    }
  }
  if (level == 1 && g.started) {
    msnlsmsg_file_close(&g.cur_file);
    if (g.prim_file_open) msnlsmsg_file_close(&g.prim_file);
    g.prim_file_open = 0;
    msthread_mutex_destroy(&g.file_mutex);
    g.cur_builtin = g.prim_builtin = nullptr;
    g.started = 0;
  }
  if (level == 1) g.debug = 0;
}

const char* msnlsmsg_ring_copy(const char* text) {
  ring_rec* r = ring();
  if (!r || !text) return nullptr;
  uint32_t i = r->idx;
  size_t need = strlen(text) + 1;
  if (need > r->cap[i]) {
    uint32_t cap = r->cap[i] + static_cast<uint32_t>(1024 * ((need - r->cap[i] + 1023) / 1024));
    mssp_free(r->buf[i]);
    r->buf[i] = static_cast<char*>(mssp_get(cap));
    r->cap[i] = r->buf[i] ? cap : 0;
    if (!r->buf[i]) return nullptr;
  }
  memcpy(r->buf[i], text, need);
  r->idx = (i + 1) % 3;
  return r->buf[i];
}

const char* msnlsmsg_text(int32_t id, msnlsmsg_client* client) {
  if (g.debug) {
    char buf[64];
    format_int(buf, sizeof buf, "NLS Message %d", id);
    return msnlsmsg_ring_copy(buf);
  }
  const nls_builtin_messages* chosen_tab;
  const msnlsmsg_file* chosen_file;
  if (client) {
    chosen_tab = client->builtin;
    chosen_file = client->file_in_use;
  } else {
    chosen_tab = g.cur_builtin;
    chosen_file = g.started ? &g.cur_file : nullptr;
  }
  if (!chosen_tab && !g.cur_builtin) {
    /* The catalogue has not started in this process: built-in texts only, in the language
     * that the environment (or the environment file) names. */
    const char* l = msvars_getenv("MSLANG");
    if (!l || !*l) l = msvars_getenv("LANG");
    /* A language without its own texts falls back to English, as after the start. */
    const char* t = builtin_search(tab_for(msnlsmsg_lang_id(l))->builtin, id);
    return t ? t : builtin_search(tab_for(msnlsmsg_lang_id("primary"))->builtin, id);
  }
  /* The primary pair: when the process language is the primary one, its current table and
   * file are the primary ones. A client in another language falls back to them too. */
  const nls_builtin_messages* prim_tab = g.prim_builtin ? g.prim_builtin : chosen_tab;
  const msnlsmsg_file* prim_file = g.prim_file_open ? &g.prim_file : (g.started ? &g.cur_file : nullptr);
  const char* t = builtin_search(chosen_tab, id);
  if (!t && prim_tab != chosen_tab) t = builtin_search(prim_tab, id);
  if (t) return t;
  if (file_lookup(chosen_file, id, t_scratch)) return msnlsmsg_ring_copy(t_scratch);
  bool client_is_primary = client && client->lang_id == g.prim_lang;
  if (prim_file && prim_file != chosen_file && !client_is_primary && file_lookup(prim_file, id, t_scratch))
    return msnlsmsg_ring_copy(t_scratch);
  mserror_reset_seterr_1arg(16208, id);
  return nullptr;
}

int32_t msnlsmsg_error_msg(char* buf, int32_t len, msnlsmsg_client* client) {
  if (!buf || len <= 0) return 0;
  buf[0] = 0;
  mserror_frame f;
  if (!mserror_top_frame(&f)) return 0;
  /* The lookup may push or reset: keep that above the frames being formatted, then put
   * the stack back as it was (the pool may have moved, so the frame is read again). */
  int32_t top, pool;
  mserror_stack_save(&top, &pool);
  int32_t old_floor = mserror_cleanup_save();
  const char* text = msnlsmsg_text(f.id, client);
  mserror_cleanup_restore(old_floor);
  mserror_stack_restore(top, pool);
  if (!mserror_top_frame(&f)) return 0;
  if (!text) {
    format_int(buf, len, "no message for error id %d", f.id);
    return 1;
  }
  msfmt_arg args[MSERROR_MAX_ARGS];
  for (int32_t i = 0; i < f.nargs; i++) {
    args[i] = msfmt_arg{};
    if (f.string_bits & (1u << i)) {
      args[i].kind = MSFMT_ARG_STR;
      args[i].p = reinterpret_cast<const char*>(f.args[i]);
    } else {
      args[i].kind = MSFMT_ARG_INT;
      args[i].i = f.args[i];
    }
  }
  msfmt_format_args(buf, len, text, args, f.nargs);
  return 1;
}

int32_t msnlsmsg_error_msg_all(char* buf, int32_t len, msnlsmsg_client* client) {
  if (!buf || len <= 0) return 0;
  buf[0] = 0;
  char sep = client ? client->separator : '\n';
  int32_t top, pool;
  mserror_stack_save(&top, &pool);
  if (!msnlsmsg_error_msg(buf, len, client)) {
    mserror_stack_restore(top, pool);
    return 0;
  }
  int32_t used = static_cast<int32_t>(strlen(buf));
  while (len - used >= 2) {
    mserror_pop();
    if (mserror_geterr_id() == 0) break;
    buf[used++] = sep;
    buf[used] = 0;
    msnlsmsg_error_msg(buf + used, len - used, client);
    used += static_cast<int32_t>(strlen(buf + used));
  }
  mserror_stack_restore(top, pool);
  return 1;
}

const char* msnlsmsg_str_real(int32_t id, msnlsmsg_client* client) {
  const char* t = msnlsmsg_text(id, client);
  if (t) return t;
  char buf[1024];
  if (msnlsmsg_error_msg_all(buf, sizeof buf, client)) {
    const char* r = msnlsmsg_ring_copy(buf);
    if (r) return r;
  }
  return "NLS internal error";
}

const char* msnlsmsg_lang(void) {
  if (!g.started) return nullptr;
  return tab_for(g.cur_lang)->name;
}

msnlsmsg_client* msnlsmsg_init_client(const char* language, char separator) {
  int32_t id;
  if (!language || !lookup_name(language, strlen(language), &id)) return nullptr;
  msnlsmsg_client* c = static_cast<msnlsmsg_client*>(mssp_get(sizeof(msnlsmsg_client)));
  if (!c) return nullptr;
  memset(c, 0, sizeof *c);
  c->separator = separator;
  c->lang_id = id;
  c->builtin = tab_for(id)->builtin;
  if (!open_lang_file(&c->file, g.prefix, id)) {
    mssp_free(c);
    return nullptr;
  }
  c->file_in_use = &c->file;
  return c;
}

void msnlsmsg_end_client(msnlsmsg_client* c) {
  if (!c) return;
  msnlsmsg_file_close(&c->file);
  mssp_free(c);
}

static void print_stack(const char* name) {
  char text[1024];
  if (!msnlsmsg_error_msg_all(text, sizeof text, nullptr)) strcpy(text, "no error information");
  char line[1200];
  msfmt_arg a[2] = {};
  a[0].kind = MSFMT_ARG_STR;
  a[1].kind = MSFMT_ARG_STR;
  int32_t n;
  if (name && *name) {
    a[0].p = name;
    a[1].p = text;
    n = msfmt_format_args(line, sizeof line, "%s: %s\n", a, 2);
  } else {
    a[0].p = text;
    n = msfmt_format_args(line, sizeof line, "%s\n", a, 1);
  }
  if (n > 0) mssio_write_stderr(line, n);
}

static const char* last_component(const char* name) {
  if (!name) return nullptr;
  const char* s = strrchr(name, '/');
  return s ? s + 1 : name;
}

void msprtmsg_stderr(void) { print_stack(last_component(msbasic_get_progname())); }

void msprtmsg_stderr_arg(const char* name) { print_stack(last_component(name)); }

}  // extern "C"
