/* Configuration variables: the NAME=value file format shared by every configuration file of
 * the kit (comments, quoting with $NAME expansion, label blocks chosen by platform), the
 * tables and section iterators made from them, the environment snapshot and the
 * environment file that replaces it, and the installation directory with its init file.
 * Used by the runtime's start, the message catalogue, the driver's network configuration
 * and the tools. */
#include "kvn/msvars.h"

#include <errno.h>
#include <string.h>
#include <strings.h>
#include <sys/stat.h>

#include "kvn/msbasic_start.h"
#include "kvn/mserror.h"
#include "kvn/msfio.h"
#include "kvn/msfmt.h"
#include "kvn/msos.h"
#include "kvn/mssio.h"
#include "kvn/mspath.h"
#include "kvn/mssp.h"
#include "kvn/msstr.h"
#include "kvn/mstables.h"
#include "kvn/msthread.h"
#include "kvn/msversion.h"
#include "registry.h"

extern char** environ;

struct msvars_table {
  uint32_t magic;
  uint32_t refs;
  uint32_t* index; /* pairs {name offset, value offset}; value offset 0: no value */
  int32_t index_used;
  int32_t index_cap;
  char* pool; /* byte 0 unused, so that no value sits at offset 0 */
  int32_t pool_used;
  int32_t pool_cap;
  msthread_mutex mutex; /* guards refs only: tables are read-only once read */
};

struct msvars_obj {
  uint32_t magic;
  msvars_table* table;
  int32_t begin; /* entry numbers of the section's begin and end entries */
  int32_t end;
  char* begin_name; /* copies, kept in the same allocation */
  char* end_name;
};

namespace {

constexpr int32_t kIndexStep = 20;
constexpr int32_t kPoolStep = 1024;
constexpr int32_t kChunk = 4096;
/* Room of the longest line read with its terminator; a longer one fails the read rather
 * than being cut (or is skipped whole by the mending reader). */
constexpr int32_t kMaxLine = MSVARS_LINE_MAX + 1;
/* The refusals of a file read by name, with texts built in: a start reads the init file and
 * MSENVFILE before any catalogue is loaded. */
constexpr int32_t kTooLargeToRead = 16548;
constexpr int32_t kLineTooLongAt = 16547;
constexpr int32_t kRegistryRoom = 1031;

/* ------------------------------------------------------------------ process-wide state */

struct vars_state {
  char explicit_dir[MSVARS_PATH_SIZE]; /* set by the application */
  char root_buf[MSVARS_PATH_SIZE];
  const char* root; /* the settled installation directory */
  int32_t export_root;
  msvars_table* initfile;
  msvars_table* envfile;
  char** env; /* the snapshot: one block, pointer array then strings */
};
vars_state g = {};

/* ------------------------------------------------------------------ tables */

int32_t nentries(const msvars_table* t) { return t->index_used / 2; }
const char* name_at(const msvars_table* t, int32_t i) { return t->pool + t->index[2 * i]; }
const char* value_at(const msvars_table* t, int32_t i) {
  uint32_t off = t->index[2 * i + 1];
  return off ? t->pool + off : "";
}
bool has_value(const msvars_table* t, int32_t i) { return t->index[2 * i + 1] != 0; }

bool is_table(const void* x) { return x && *static_cast<const uint32_t*>(x) == MSVARS_TABLE_MAGIC; }
bool is_obj(const void* x) { return x && *static_cast<const uint32_t*>(x) == MSVARS_OBJ_MAGIC; }

msvars_table* table_new() {
  msvars_table* t = static_cast<msvars_table*>(mssp_get(sizeof(msvars_table)));
  if (!t) return nullptr;
  memset(t, 0, sizeof *t);
  t->pool = static_cast<char*>(mssp_get(kPoolStep));
  if (!t->pool || !msthread_mutex_init(&t->mutex)) {
    mssp_free(t->pool);
    mssp_free(t);
    return nullptr;
  }
  t->magic = MSVARS_TABLE_MAGIC;
  t->refs = 1;
  t->pool[0] = 0;
  t->pool_used = 1;
  t->pool_cap = kPoolStep;
  return t;
}

void table_free(msvars_table* t) {
  if (!t) return;
  msthread_mutex_destroy(&t->mutex);
  mssp_free(t->index);
  mssp_free(t->pool);
  t->magic = 0;
  mssp_free(t);
}

/* Room for n more bytes in the pool; false (pool lost) when the allocation fails. */
bool pool_reserve(msvars_table* t, int64_t n) {
  if (!t->pool) return false;
  int64_t need = static_cast<int64_t>(t->pool_used) + n;
  if (need <= t->pool_cap) return true;
  int64_t cap = t->pool_cap + kPoolStep * ((need - t->pool_cap + kPoolStep - 1) / kPoolStep);
  if (cap > INT32_MAX / 2) {
    mserror_reset_seterr_1arg(16004, cap);
    return false;
  }
  t->pool = static_cast<char*>(mssp_reget(t->pool, cap));
  if (!t->pool) {
    t->pool_cap = t->pool_used = 0;
    return false;
  }
  t->pool_cap = static_cast<int32_t>(cap);
  return true;
}

bool pool_put(msvars_table* t, const char* s, int64_t n) {
  if (!pool_reserve(t, n)) return false;
  memcpy(t->pool + t->pool_used, s, static_cast<size_t>(n));
  t->pool_used += static_cast<int32_t>(n);
  return true;
}

bool index_add(msvars_table* t, uint32_t name_off, uint32_t value_off) {
  if (t->index_used + 2 > t->index_cap) {
    t->index = static_cast<uint32_t*>(mssp_reget(t->index, static_cast<int64_t>(t->index_cap + kIndexStep) * 4));
    if (!t->index) {
      t->index_cap = t->index_used = 0;
      return false;
    }
    t->index_cap += kIndexStep;
  }
  t->index[t->index_used++] = name_off;
  t->index[t->index_used++] = value_off;
  return true;
}

int32_t find(const msvars_table* t, const char* name, int32_t from, int32_t to) {
  if (!t || !name) return -1;
  int32_t n = nentries(t);
  if (from < 0) from = 0;
  if (to < 0 || to > n) to = n;
  for (int32_t i = from; i < to; i++)
    if (strcmp(name_at(t, i), name) == 0) return i;
  return -1;
}

/* ------------------------------------------------------------------ environment snapshot */

const char* snapshot_lookup(const char* name) {
  size_t n = strlen(name);
  for (char** e = g.env; e && *e; e++)
    if (strncasecmp(*e, name, n) == 0 && (*e)[n] == '=') return *e + n + 1;
  return nullptr;
}

/* ------------------------------------------------------------------ the parser */

bool name_start(unsigned char c) { return (mstables_char_type[c] & (MSTABLES_UPPER | MSTABLES_LOWER)) != 0; }
bool name_char(unsigned char c) {
  return (mstables_char_type[c] & (MSTABLES_UPPER | MSTABLES_LOWER | MSTABLES_DIGIT)) != 0;
}
bool white(char c) { return mstables_is_white(static_cast<unsigned char>(c)); }

/* The value of $NAME in a quoted value. */
const char* expansion_of(const char* name) {
  const char* v = msvars_getenv(name);
  if (!v && strcmp(name, "KORVANEPATH") == 0) v = g.root;
  return v;
}

/* Copies s[0..n) into the pool, expanding it. */
bool put_expanded(msvars_table* t, const char* s, int32_t n) {
  char name[256];
  for (int32_t i = 0; i < n;) {
    char c = s[i];
    if (c == '\\' && i + 1 < n) {
      if (!pool_put(t, s + i + 1, 1)) return false;
      i += 2;
      continue;
    }
    if (c != '$' || i + 1 >= n || (s[i + 1] != '{' && !name_start(static_cast<unsigned char>(s[i + 1])))) {
      if (!pool_put(t, s + i, 1)) return false;
      i++;
      continue;
    }
    int32_t b, e, next;
    if (s[i + 1] == '{') {
      b = i + 2;
      e = b;
      while (e < n && s[e] != '}') e++;
      next = e < n ? e + 1 : n; /* without '}' the rest is the name */
    } else {
      b = i + 1;
      e = b + 1;
      while (e < n && name_char(static_cast<unsigned char>(s[e]))) e++;
      next = e;
    }
    /* A longer name than any variable can have expands to nothing, as an unset one does. */
    if (e - b < static_cast<int32_t>(sizeof name)) {
      memcpy(name, s + b, static_cast<size_t>(e - b));
      name[e - b] = 0;
      const char* v = expansion_of(name);
      if (v && !pool_put(t, v, static_cast<int64_t>(strlen(v)))) return false;
    }
    i = next;
  }
  return true;
}

enum filter_mode { kAll = 0, kInclude = 1, kExclude = 2 };

struct parser {
  msvars_table* t;
  int32_t keep;
  int32_t mode;
  const char* begin;
  const char* end;
  int32_t phase; /* 0 before the section, 1 inside it, 2 after it */
  bool stop;
  /* An open label block: the entry's name and the best label's value text so far. */
  bool in_block;
  char* block_name;
  char* block_value;
  int32_t block_rank;
};

/* Whether an entry named name goes into the table, by the include/exclude filter. */
bool wanted(parser* p, const char* name) {
  if (p->mode == kAll) return true;
  bool take;
  if (p->phase == 0) {
    if (strcmp(name, p->begin) != 0) return p->mode == kExclude;
    p->phase = 1;
  }
  if (p->phase == 1) {
    take = p->mode == kInclude;
    /* The end is searched from the begin entry on: equal names end at the begin entry. */
    if (strcmp(name, p->end) == 0) {
      p->phase = 2;
      if (p->mode == kInclude) p->stop = true;
    }
    return take;
  }
  return p->mode == kExclude;
}

/* Adds an entry; value is the text after '=' (NULL: no '='), read by the value rules. */
bool add_entry(parser* p, const char* name, int32_t nlen, const char* value) {
  msvars_table* t = p->t;
  /* The filter compares a terminated copy of the name: put it in the pool first. */
  int32_t name_off = t->pool_used;
  if (!pool_put(t, name, nlen) || !pool_put(t, "", 1)) return false;
  if (!wanted(p, t->pool + name_off)) {
    t->pool_used = name_off;
    return true;
  }
  uint32_t value_off = 0;
  if (value) {
    const char* v = msstr_head(value);
    const char* ve = msstr_tail(v);
    int32_t vlen = static_cast<int32_t>(ve - v);
    char q = vlen > 0 ? v[0] : 0;
    if (vlen >= 2 && (q == '"' || q == '\'') && v[vlen - 1] == q) {
      if (vlen > 2) {
        value_off = static_cast<uint32_t>(t->pool_used);
        if (!put_expanded(t, v + 1, vlen - 2) || !pool_put(t, "", 1)) return false;
      }
    } else if (vlen > 0) {
      value_off = static_cast<uint32_t>(t->pool_used);
      if (!pool_put(t, v, vlen) || !pool_put(t, "", 1)) return false;
    }
  }
  return index_add(t, static_cast<uint32_t>(name_off), value_off);
}

/* A comment or blank line kept as an entry with an empty name and the raw line. */
bool add_raw(parser* p, const char* line) {
  msvars_table* t = p->t;
  int32_t name_off = t->pool_used;
  if (!pool_put(t, "", 1)) return false;
  uint32_t value_off = 0;
  if (*line) {
    value_off = static_cast<uint32_t>(t->pool_used);
    if (!pool_put(t, line, static_cast<int64_t>(strlen(line)) + 1)) return false;
  }
  return index_add(t, static_cast<uint32_t>(name_off), value_off);
}

char* heap_copy(const char* s, int32_t n) {
  char* c = static_cast<char*>(mssp_get(n + 1));
  if (!c) return nullptr;
  memcpy(c, s, static_cast<size_t>(n));
  c[n] = 0;
  return c;
}

bool close_block(parser* p) {
  if (!p->in_block) return true;
  p->in_block = false;
  bool ok = add_entry(p, p->block_name, static_cast<int32_t>(strlen(p->block_name)), p->block_value);
  mssp_free(p->block_name);
  mssp_free(p->block_value);
  p->block_name = p->block_value = nullptr;
  return ok;
}

/* One label line "[LABEL] value" of an open block. */
bool block_line(parser* p, const char* s) {
  const char* close = strchr(s + 1, ']');
  if (!close) return true;
  size_t len = static_cast<size_t>(close - (s + 1));
  for (int32_t r = 0; mstables_syslabels[r] && r < p->block_rank; r++) {
    if (strlen(mstables_syslabels[r]) == len && memcmp(mstables_syslabels[r], s + 1, len) == 0) {
      char* v = heap_copy(close + 1, static_cast<int32_t>(strlen(close + 1)));
      if (!v) return false;
      mssp_free(p->block_value);
      p->block_value = v;
      p->block_rank = r;
      break;
    }
  }
  return true;
}

/* Reads one line (without its LF). */
bool parse_line(parser* p, char* line) {
  const char* s = msstr_head(line);
  bool blank = *s == 0, comment = *s == '#' || *s == ':';
  if (p->in_block) {
    if (blank || comment) return true;
    if (*s == '[') return block_line(p, s);
    if (!close_block(p)) return false;
    if (p->stop) return true;
  }
  if (blank || comment) return p->keep ? add_raw(p, line) : true;
  const char* eq = s;
  while (*eq && *eq != '=') eq += msstr_char_len(eq);
  int32_t nlen = static_cast<int32_t>(msstr_tail(s) - s);
  if (*eq == '=') nlen = static_cast<int32_t>(eq - s);
  while (nlen > 0 && white(s[nlen - 1])) nlen--;
  if (*eq != '=') return add_entry(p, s, nlen, nullptr);
  const char* v = eq + 1;
  if (v[0] == '\\' && *msstr_head(v + 1) == 0) {
    p->block_name = heap_copy(s, nlen);
    if (!p->block_name) return false;
    p->in_block = true;
    p->block_value = nullptr;
    p->block_rank = INT32_MAX;
    return true;
  }
  return add_entry(p, s, nlen, v);
}

/* ------------------------------------------------------------------ line sources
 * Files are read through the descriptor layer, so that the readers work before the
 * runtime's start too (tools and tests read configuration files without one). */

typedef int64_t (*read_fn)(void* ctx, char* buf, int64_t n);

struct line_reader {
  read_fn read;
  void* ctx;
  char chunk[kChunk];
  int32_t len, pos;
  char* line;
  int32_t line_cap;
  bool skip_long;    /* an over-long line is read as a blank one */
  int32_t number;    /* lines read so far */
  int32_t long_line; /* the first over-long line skipped (0: none) */
  const char* name;  /* the file read, named by the refusal of an over-long line (NULL: none) */
};

/* 1 with a terminated line in r->line, 0 at the end of the input, -1 on failure. */
int32_t next_line(line_reader* r) {
  int32_t used = 0;
  bool any = false, dropping = false;
  for (;;) {
    if (r->pos == r->len) {
      int64_t n = r->read(r->ctx, r->chunk, kChunk);
      if (n < 0) return -1;
      if (n == 0) {
        if (!any) return 0;
        break;
      }
      r->len = static_cast<int32_t>(n);
      r->pos = 0;
    }
    any = true;
    char* lf = static_cast<char*>(memchr(r->chunk + r->pos, '\n', static_cast<size_t>(r->len - r->pos)));
    int32_t take = lf ? static_cast<int32_t>(lf - (r->chunk + r->pos)) : r->len - r->pos;
    if (dropping || used + take + 1 > kMaxLine) {
      if (!r->skip_long) {
        mserror_seterr_os(EOVERFLOW);
        if (!r->name) {
          mserror_seterr(16474, 0);
          return -1;
        }
        /* A hand-made line is mended where the message points. */
        mserror_seterr(kLineTooLongAt, 3);
        mserror_setarg(r->number + 1, 0);
        mserror_setarg_str(r->name, 1);
        mserror_setarg(MSVARS_LINE_MAX, 2);
        return -1;
      }
      /* The whole line, up to and including its LF, is dropped with what was read. */
      if (!r->long_line) r->long_line = r->number + 1;
      dropping = true;
      used = 0;
      r->pos += take;
      if (lf) {
        r->pos++;
        break;
      }
      continue;
    }
    if (used + take + 1 > r->line_cap) {
      int32_t cap = (used + take + 1 + kChunk - 1) / kChunk * kChunk;
      r->line = static_cast<char*>(mssp_reget(r->line, cap));
      if (!r->line) {
        r->line_cap = 0;
        return -1;
      }
      r->line_cap = cap;
    }
    memcpy(r->line + used, r->chunk + r->pos, static_cast<size_t>(take));
    used += take;
    r->pos += take;
    if (lf) {
      r->pos++;
      break;
    }
  }
  if (!r->line) {
    r->line = static_cast<char*>(mssp_get(kChunk));
    if (!r->line) return -1;
    r->line_cap = kChunk;
  }
  r->line[used] = 0;
  r->number++;
  return 1;
}

msvars_table* parse(read_fn read, void* ctx, int32_t keep, int32_t mode, const char* begin, const char* end,
                    int32_t* long_line = nullptr, const char* name = nullptr) {
  msvars_table* t = table_new();
  if (!t) return nullptr;
  parser p = {};
  p.t = t;
  p.keep = keep;
  p.mode = mode;
  p.begin = begin ? begin : "";
  p.end = end ? end : "";
  line_reader* r = static_cast<line_reader*>(mssp_get(sizeof(line_reader)));
  bool ok = r != nullptr;
  if (r) {
    memset(r, 0, sizeof *r);
    r->read = read;
    r->ctx = ctx;
    r->skip_long = long_line != nullptr;
    r->name = name;
    while (ok && !p.stop) {
      int32_t got = next_line(r);
      if (got < 0) ok = false;
      if (got <= 0) break;
      ok = parse_line(&p, r->line);
    }
    if (ok) ok = close_block(&p);
    if (long_line) *long_line = r->long_line;
    mssp_free(r->line);
    mssp_free(r);
  }
  mssp_free(p.block_name);
  mssp_free(p.block_value);
  if (!ok || !t->pool) {
    table_free(t);
    return nullptr;
  }
  return t;
}

struct text_source {
  const char* p;
  size_t left;
};

int64_t read_text(void* ctx, char* buf, int64_t n) {
  text_source* s = static_cast<text_source*>(ctx);
  size_t k = s->left < static_cast<size_t>(n) ? s->left : static_cast<size_t>(n);
  memcpy(buf, s->p, k);
  s->p += k;
  s->left -= k;
  return static_cast<int64_t>(k);
}

/* A file read by its name: its descriptor, the name and how much of it was read. */
struct file_source {
  int64_t d;
  const char* path;
  int64_t total;
};

/* Stops past MSVARS_FILE_MAX bytes, naming the file and the limit as the variable-file
 * update does: a file the update refuses to read is refused here too. */
int64_t read_file(void* ctx, char* buf, int64_t n) {
  file_source* f = static_cast<file_source*>(ctx);
  int64_t got = msfio_read(f->d, buf, n);
  if (got > 0) f->total += got;
  if (f->total > MSVARS_FILE_MAX) {
    mserror_seterr_os(EFBIG);
    mserror_seterr(kTooLargeToRead, 2);
    mserror_setarg_str(f->path, 0);
    mserror_setarg(MSVARS_FILE_MAX, 1);
    return -1;
  }
  return got;
}

int64_t read_stream(void* ctx, char* buf, int64_t n) { return mssio_read(static_cast<mssio_stream*>(ctx), buf, n); }

msvars_table* read_path(const char* path, int32_t keep, int32_t mode, const char* begin, const char* end,
                        int32_t* long_line = nullptr) {
  if (!path) return nullptr;
  int64_t d = msfio_open(path, 0, 'r');
  if (d == MSFIO_NONE) return nullptr;
  file_source f = {d, path, 0};
  msvars_table* t = parse(read_file, &f, keep, mode, begin, end, long_line, path);
  msfio_close(d);
  return t;
}

/* ------------------------------------------------------------------ iterators */

msvars_obj* obj_new(msvars_table* t, int32_t b, int32_t e, const char* bname, const char* ename) {
  size_t lb = strlen(bname) + 1, le = strlen(ename) + 1;
  msvars_obj* o = static_cast<msvars_obj*>(mssp_get(static_cast<int64_t>(sizeof(msvars_obj) + lb + le)));
  if (!o) return MSVARS_OBJ_FAILED;
  o->magic = MSVARS_OBJ_MAGIC;
  o->table = t;
  o->begin = b;
  o->end = e;
  o->begin_name = reinterpret_cast<char*>(o + 1);
  o->end_name = o->begin_name + lb;
  memcpy(o->begin_name, bname, lb);
  memcpy(o->end_name, ename, le);
  return o;
}

/* The first section [begin entry, end entry] with its begin in [from, to). */
bool section(const msvars_table* t, const char* bname, const char* ename, int32_t from, int32_t to, int32_t* b,
             int32_t* e) {
  int32_t bi = find(t, bname, from, to);
  if (bi < 0) return false;
  int32_t ei = find(t, ename, bi, to);
  if (ei < 0) return false;
  *b = bi;
  *e = ei;
  return true;
}

char* genbuf_range(const msvars_table* t, int32_t from, int32_t to, int32_t* length) {
  if (length) *length = 0;
  if (!t) return nullptr;
  int32_t n = nentries(t);
  if (from < 0) from = 0;
  if (to < 0 || to > n) to = n;
  if (from >= to) return nullptr;
  int64_t size = 1;
  for (int32_t i = from; i < to; i++) {
    size += static_cast<int64_t>(strlen(name_at(t, i))) + 1;
    if (has_value(t, i)) size += static_cast<int64_t>(strlen(value_at(t, i))) + (*name_at(t, i) ? 1 : 0);
  }
  if (size > INT32_MAX) return nullptr;
  char* out = static_cast<char*>(mssp_get(size));
  if (!out) return nullptr;
  char* w = out;
  for (int32_t i = from; i < to; i++) {
    const char* name = name_at(t, i);
    size_t ln = strlen(name);
    memcpy(w, name, ln);
    w += ln;
    if (has_value(t, i)) {
      if (ln) *w++ = '='; /* a kept comment line is written back as it was */
      const char* v = value_at(t, i);
      size_t lv = strlen(v);
      memcpy(w, v, lv);
      w += lv;
    }
    *w++ = '\n';
  }
  *w = 0;
  if (length) *length = static_cast<int32_t>(size);
  return out;
}

/* ------------------------------------------------------------------ installation directory */

bool copy_root(const char* v) {
  size_t n = strlen(v);
  if (n >= sizeof g.root_buf) return false;
  memcpy(g.root_buf, v, n + 1);
  g.root = g.root_buf;
  return true;
}

/* A registry file that is not a registry reads as no key at all: "not set" would send the
 * user to store a value that kvnroot then could not write. -1 with 16313. */
int32_t registry_damaged(const char* key) {
  char dir[kRegistryRoom];
  if (kvnreg_hive_dir(0, dir, sizeof dir - 5) == KVNREG_OK)
    strcat(dir, "/hive");
  else
    msfmt_buffer(dir, sizeof dir, "%s", key);
  mserror_reset_seterr_1arg_str(16313, dir);
  return -1;
}

/* The directory that kvnroot wrote to the machine's registry; 1, or 0 with 16306-16308. */
int32_t korvanepath_registry_key(char* out, int32_t size) {
  char key[256];
  msfmt_buffer(key, sizeof key, "%s\\%s\\v%d.%d-%c (%s)", "Software\\BRASTOW", "QRzTKV-HOLDX\\App", msversion_ver_major,
               msversion_ver_minor, 'A' + msversion_ver_revision, "UTF8");
  msos_hkey h = nullptr;
  int32_t opened = msos_regopenkeyex(MSOS_HKEY_LOCAL_MACHINE, key, 0, MSOS_KEY_QUERY_VALUE, &h);
  if (opened == KVNREG_ACCESS_DENIED) {
    /* The registry is there but closed to this user (an installation made under a strict
     * umask): "not set" would send the user to store it again. */
    char dir[kRegistryRoom];
    if (kvnreg_hive_dir(0, dir, sizeof dir) != KVNREG_OK) msfmt_buffer(dir, sizeof dir, "%s", key);
    mserror_reset();
    mserror_seterr_os(EACCES);
    mserror_seterr_1arg_str(16312, dir);
    return -1;
  }
  if (opened == KVNREG_INVALID_DATA) return registry_damaged(key);
  if (opened != 0) {
    mserror_reset_seterr_1arg_str(16306, key);
    return 0;
  }
  char data[kRegistryRoom + 1];
  uint32_t type = 0, len = kRegistryRoom;
  int32_t rc = msos_regqueryvalueex(h, "KORVANEPATH", nullptr, &type, reinterpret_cast<uint8_t*>(data), &len);
  msos_regclosekey(h);
  if (rc == KVNREG_INVALID_DATA) return registry_damaged(key);
  if (rc != 0) {
    mserror_reset_seterr_2arg_str(16307, "KORVANEPATH", key);
    return 0;
  }
  if (type != MSOS_REG_SZ) {
    mserror_reset_seterr_1arg_str(16308, "KORVANEPATH");
    return 0;
  }
  data[len < static_cast<uint32_t>(kRegistryRoom) ? len : kRegistryRoom] = 0;
  size_t n = strlen(data);
  if (n > 1 && (data[n - 1] == '/' || data[n - 1] == '\\')) data[--n] = 0;
  /* A value that does not fit is refused, never cut into another directory. */
  if (n + 1 > static_cast<size_t>(size)) {
    mserror_seterr_os(ENAMETOOLONG);
    mserror_seterr_2arg_str(16307, "KORVANEPATH", key);
    return 0;
  }
  if (g.export_root && n) msos_setenvironmentvariable("KORVANEPATH", data);
  memcpy(out, data, n + 1);
  return 1;
}

}  // namespace

extern "C" {

/* ------------------------------------------------------------------ installation directory */

int32_t msapi_setkorvanepath_kvnlink(const char* path) {
  if (!path) return 0;
  size_t n = strlen(path);
  if (n >= sizeof g.explicit_dir) return 0;
  memcpy(g.explicit_dir, path, n + 1);
  return 1;
}

const char* msbasic_get_korvanepath(void) { return g.root; }
void msbasic_set_korvanepath(const char* p) { g.root = p; }
int32_t msbasic_korvanepath_is_real(void) { return g.root != nullptr; }
void msbasic_korvanepath_export(int32_t on) { g.export_root = on != 0; }

msvars_table* msbasic_initfile_get_vars(void) { return g.initfile; }
msvars_table* msvars_envfile_get_vars(void) { return g.envfile; }

const char* msbasic_initfile_getvar_env(const char* name) { return msvars_getvar_env(g.initfile, name); }

int32_t msvars_step_korvanepath(int32_t) {
  g.root = nullptr;
  if (g.explicit_dir[0]) {
    copy_root(g.explicit_dir); /* fits: the setter checked its length */
    return 1;
  }
  const char* from_env = msvars_getenv("KORVANEPATH_FROM_ENV");
  if (from_env && *from_env) {
    const char* v = msvars_getenv("KORVANEPATH");
    if (!v || !*v) {
      mserror_reset_seterr(16301, 0);
      return 0;
    }
    if (!copy_root(v)) {
      /* Set, but longer than a path may be: saying "not set" would send the user looking
       * for the wrong fault. */
      mserror_reset_seterr_1arg(16311, MSVARS_PATH_SIZE - 1);
      return 0;
    }
    return 1;
  }
  int32_t got = korvanepath_registry_key(g.root_buf, sizeof g.root_buf);
  if (got < 0) return 0; /* cannot be read: its own message */
  if (!got || !g.root_buf[0]) {
    mserror_reset_seterr(16309, 0);
    return 0;
  }
  g.root = g.root_buf;
  return 1;
}

int32_t msvars_step_initfile(int32_t) {
  char path[MSVARS_PATH_SIZE];
  if (!g.root || !mspath_mkpath_multi(path, sizeof path, g.root, "config", "initfile.txt", nullptr)) {
    mserror_seterr_os(ENAMETOOLONG);
    mserror_seterr(16302, 0);
    return 0;
  }
  /* A start that mends the file gets past a line too long to read (the update replaces it). */
  int32_t long_line = 0;
  msvars_table* t = msbasic_repair_start() ? msvars_readfile_skiplong(path, &long_line) : msvars_readfile(path);
  if (!t) {
    mserror_seterr(16302, 0);
    return 0;
  }
  g.initfile = t;
  return 1;
}

int32_t msvars_step_envfile(int32_t) {
  const char* name = msbasic_initfile_getvar_env("MSENVFILE");
  struct stat st;
  if (!name || !*name || stat(name, &st) != 0 || !S_ISREG(st.st_mode)) return 1;
  msvars_table* t = msvars_readfile(name);
  if (!t && msbasic_repair_start()) {
    /* The tool that mends the init file starts without it, so that MSENVFILE can be
     * pointed elsewhere. */
    mserror_reset();
    return 1;
  }
  if (!t) {
    mserror_seterr(16519, 0);
    return 0;
  }
  g.envfile = t;
  return 1;
}

void msvars_step_end_files(int32_t, int32_t) {
  msvars_freevars(g.envfile);
  msvars_freevars(g.initfile);
  g.envfile = g.initfile = nullptr;
  g.root = nullptr;
}

int32_t msvars_step_snapshot(int32_t) { return msvars_envinit(); }
void msvars_step_end_snapshot(int32_t, int32_t) { msvars_envend(); }

/* ------------------------------------------------------------------ environment */

int32_t msvars_envinit(void) {
  msthread_mutex_lock(msthread_initend_lock());
  msvars_envend();
  int64_t n = 0, bytes = 0;
  for (char** e = environ; e && *e; e++, n++) bytes += static_cast<int64_t>(strlen(*e)) + 1;
  /* The strings are already UTF-8 here: the copy only freezes them. */
  char** block = static_cast<char**>(mssp_get((n + 1) * static_cast<int64_t>(sizeof(char*)) + bytes));
  if (block) {
    char* s = reinterpret_cast<char*>(block + n + 1);
    for (int64_t i = 0; i < n; i++) {
      size_t l = strlen(environ[i]) + 1;
      memcpy(s, environ[i], l);
      block[i] = s;
      s += l;
    }
    block[n] = nullptr;
  }
  g.env = block;
  msthread_mutex_unlock(msthread_initend_lock());
  return block != nullptr;
}

void msvars_envend(void) {
  msthread_mutex_lock(msthread_initend_lock());
  mssp_free(g.env);
  g.env = nullptr;
  msthread_mutex_unlock(msthread_initend_lock());
}

const char* msvars_getenv(const char* name) {
  if (!name) return nullptr;
  if (g.envfile) return msvars_getvar(g.envfile, name);
  if (!g.env) {
    msthread_mutex_lock(msthread_initend_lock());
    if (!g.env) msvars_envinit();
    msthread_mutex_unlock(msthread_initend_lock());
  }
  return snapshot_lookup(name);
}

/* ------------------------------------------------------------------ lookups */

const char* msvars_getvar_env(msvars_table* table, const char* name) {
  const char* v = msvars_getenv(name);
  if (v) return *v ? v : nullptr;
  return table ? msvars_getvar(table, name) : nullptr;
}

const char* msvars_getvar(msvars_table* table, const char* name) {
  return msvars_getvar_limits(table, name, nullptr, -1, -1);
}

const char* msvars_getvar_limits(msvars_table* table, const char* name, int32_t* where, int32_t from, int32_t to) {
  int32_t i = is_table(table) ? find(table, name, from, to) : -1;
  if (where) *where = i;
  return i < 0 ? nullptr : value_at(table, i);
}

int32_t msvars_getvar_boolean(msvars_table* table, const char* name) {
  return msstr_parse_str_boolean(msvars_getvar(table, name));
}

void msvars_getvar_all(msvars_table* table, msvars_each_fn fn, void* arg) {
  if (!is_table(table) || !fn) return;
  for (int32_t i = 0; i < nentries(table); i++) fn(arg, name_at(table, i), value_at(table, i));
}

int32_t msvars_count(const msvars_table* table) { return is_table(table) ? nentries(table) : 0; }

/* ------------------------------------------------------------------ readers */

msvars_table* msvars_readfile(const char* path) { return read_path(path, 0, kAll, nullptr, nullptr); }

msvars_table* msvars_readfile_skiplong(const char* path, int32_t* long_line) {
  int32_t skipped = 0;
  msvars_table* t = read_path(path, 0, kAll, nullptr, nullptr, &skipped);
  if (long_line) *long_line = skipped;
  return t;
}

msvars_table* msvars_readfile_ex(const char* path, int32_t keep) {
  return read_path(path, keep, kAll, nullptr, nullptr);
}

msvars_table* msvars_readfile_include(const char* path, const char* begin, const char* end) {
  if (!begin || !end) return nullptr;
  return read_path(path, 0, kInclude, begin, end);
}

msvars_table* msvars_readfile_exclude(const char* path, const char* begin, const char* end) {
  if (!begin || !end) return nullptr;
  return read_path(path, 0, kExclude, begin, end);
}

msvars_table* msvars_readbuf(const char* text) {
  if (!text) return nullptr;
  text_source s = {text, strlen(text)};
  return parse(read_text, &s, 0, kAll, nullptr, nullptr);
}

msvars_table* msvars_read(mssio_stream* stream, int32_t keep) {
  if (!stream) return nullptr;
  return parse(read_stream, stream, keep, kAll, nullptr, nullptr);
}

msvars_table* msvars_readromfile(const char*) { return nullptr; }

msvars_table* msvars_reopen(msvars_table* table) {
  if (!is_table(table)) return nullptr;
  msthread_mutex_lock(&table->mutex);
  table->refs++;
  msthread_mutex_unlock(&table->mutex);
  return table;
}

int32_t msvars_freevars(msvars_table* table) {
  if (!table) return 1;
  if (!is_table(table)) return 0;
  msthread_mutex_lock(&table->mutex);
  uint32_t left = --table->refs;
  msthread_mutex_unlock(&table->mutex);
  if (left == 0) table_free(table);
  return 1;
}

char* msvars_genbuf(msvars_table* table, int32_t from, int32_t to, int32_t* length) {
  return genbuf_range(is_table(table) ? table : nullptr, from, to, length);
}

/* ------------------------------------------------------------------ iterators */

msvars_obj* msvars_getobj_init(msvars_table* table, const char* begin, const char* end) {
  int32_t b, e;
  if (!is_table(table) || !begin || !end || !section(table, begin, end, 0, -1, &b, &e)) return nullptr;
  return obj_new(table, b, e, begin, end);
}

msvars_obj* msvars_getobj_next(msvars_obj* obj) {
  if (!is_obj(obj)) return nullptr;
  /* From the end entry on; a section whose two names are equal ends at its begin entry,
   * so the search must move past it. */
  int32_t from = obj->end > obj->begin ? obj->end : obj->begin + 1;
  int32_t b, e;
  if (!section(obj->table, obj->begin_name, obj->end_name, from, -1, &b, &e)) {
    msvars_getobj_end(obj);
    return nullptr;
  }
  obj->begin = b;
  obj->end = e;
  return obj;
}

void msvars_getobj_end(msvars_obj* obj) {
  if (!is_obj(obj)) return;
  obj->magic = 0;
  mssp_free(obj);
}

const char* msvars_getvar_obj(msvars_obj* obj, const char* name) {
  return msvars_getvar_obj_limits(obj, name, nullptr, -1, -1);
}

const char* msvars_getvar_obj_limits(msvars_obj* obj, const char* name, int32_t* where, int32_t from, int32_t to) {
  if (!is_obj(obj)) {
    if (where) *where = -1;
    return nullptr;
  }
  int32_t lo = from < 0 || from < obj->begin ? obj->begin : from;
  int32_t hi = to < 0 || to > obj->end ? obj->end : to;
  return msvars_getvar_limits(obj->table, name, where, lo, hi);
}

msvars_obj* msvars_getobj_obj(void* x, const char* begin, const char* end) {
  if (is_table(x)) return msvars_getobj_init(static_cast<msvars_table*>(x), begin, end);
  if (!is_obj(x) || !begin || !end) return nullptr;
  msvars_obj* o = static_cast<msvars_obj*>(x);
  int32_t b, e;
  if (!section(o->table, begin, end, o->begin, o->end + 1, &b, &e)) return nullptr;
  return obj_new(o->table, b, e, begin, end);
}

msvars_table* msvars_getvars_from_obj(void* x) {
  if (is_table(x)) return static_cast<msvars_table*>(x);
  if (is_obj(x)) return static_cast<msvars_obj*>(x)->table;
  return nullptr;
}

void* msvars_reopen_obj(void* x) {
  if (is_table(x)) return msvars_reopen(static_cast<msvars_table*>(x));
  if (!is_obj(x)) return nullptr;
  msvars_obj* o = static_cast<msvars_obj*>(x);
  return obj_new(o->table, o->begin, o->end, o->begin_name, o->end_name);
}

int32_t msvars_free_obj(void* x) {
  if (is_obj(x)) {
    msvars_getobj_end(static_cast<msvars_obj*>(x));
    return 1;
  }
  return msvars_freevars(static_cast<msvars_table*>(x));
}

char* msvars_genbuf_obj(void* x, int32_t* length) {
  if (is_table(x)) return genbuf_range(static_cast<msvars_table*>(x), -1, -1, length);
  if (!is_obj(x)) {
    if (length) *length = 0;
    return nullptr;
  }
  msvars_obj* o = static_cast<msvars_obj*>(x);
  return genbuf_range(o->table, o->begin, o->end, length);
}

int32_t msvars_obj_begin(const msvars_obj* obj) { return is_obj(obj) ? obj->begin : -1; }
int32_t msvars_obj_end(const msvars_obj* obj) { return is_obj(obj) ? obj->end : -1; }

}  // extern "C"
