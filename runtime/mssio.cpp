/* Buffered streams of the runtime (mssio_): line-buffered output, buffered input with the
 * task's pending output written first, exact positions over text-mode input, the printf
 * family through msfmt, and each task's standard streams. Built on msfio descriptors. */
#include "kvn/mssio.h"

#include <errno.h>
#include <string.h>
#include <unistd.h>

#include "kvn/mserror.h"
#include "kvn/msfio.h"
#include "kvn/msfmt.h"
#include "kvn/mshandle.h"
#include "kvn/msos.h"
#include "kvn/mssp.h"

struct mssio_stream {
  int64_t des;
  uint32_t binary;
  uint32_t input;  /* 1 input, 0 output: one direction */
  uint8_t* buffer; /* MSSIO_BUFSIZE bytes, or NULL while buffering is off */
  uint8_t* pos;    /* input: next byte to read; output: next free byte */
  int32_t count;   /* input: bytes left to read; output: room left */
  int32_t dirty;   /* output data arrived in an empty buffer and was not written yet */
  msthread_mutex mutex;
  mssio_stream* next;
  mssio_task_streams* owner; /* the list it is on; NULL once off */
  /* input: bit i set when buffer[i] is a LF that stood for CR LF in the file */
  uint8_t marks[MSSIO_BUFSIZE / 8];
};

namespace {

constexpr int32_t kBuf = MSSIO_BUFSIZE;
constexpr uint32_t kUserFilePerms = 0666; /* before the umask */

/* How each opening letter gets its descriptor. */
enum : uint8_t { kOpenOnly, kCreate, kOpenElseCreate, kOpenElseCreateReopen };
struct stream_mode {
  char letter;
  uint32_t input;
  char open_letter; /* the descriptor's mode letter */
  uint8_t how;
};
constexpr stream_mode kStreamModes[] = {
    {'r', 1, 'r', kOpenOnly},
    {'w', 0, 0, kCreate},
    {'a', 0, 'a', kOpenElseCreate},
    {'e', 0, 'e', kOpenElseCreateReopen},
};

/* ---- streams */

struct stream_lock {
  explicit stream_lock(mssio_stream* s) : s_(s) { msthread_mutex_lock(&s_->mutex); }
  ~stream_lock() { msthread_mutex_unlock(&s_->mutex); }
  mssio_stream* s_;
};

int32_t used_of(const mssio_stream* s) { return s->buffer && !s->input ? kBuf - s->count : 0; }

bool marked(const mssio_stream* s, int32_t i) { return (s->marks[i >> 3] >> (i & 7)) & 1; }

/* File bytes behind the input bytes not read yet. */
int64_t buffered_file_bytes(const mssio_stream* s) {
  if (!s->buffer || !s->input) return 0;
  int32_t first = static_cast<int32_t>(s->pos - s->buffer);
  int64_t n = 0;
  for (int32_t i = first; i < first + s->count; i++) n += 1 + (marked(s, i) ? 1 : 0);
  return n;
}

void set_empty(mssio_stream* s) {
  s->pos = s->buffer;
  s->count = s->input ? 0 : kBuf;
}

mssio_stream* make_stream(mssio_task_streams* rec, int64_t des, int32_t binary, uint32_t input) {
  mssio_stream* s = static_cast<mssio_stream*>(mssp_get(sizeof(mssio_stream)));
  if (!s) return nullptr;
  memset(s, 0, sizeof *s);
  s->des = des;
  s->binary = binary ? 1 : 0;
  s->input = input;
  s->buffer = static_cast<uint8_t*>(mssp_get(kBuf));
  if (!s->buffer || !msthread_mutex_init(&s->mutex)) {
    mssp_free(s->buffer);
    mssp_free(s);
    return nullptr;
  }
  set_empty(s);
  msthread_mutex_lock(&rec->list_mutex);
  s->next = rec->head;
  rec->head = s;
  s->owner = rec;
  msthread_mutex_unlock(&rec->list_mutex);
  return s;
}

void unlink_stream(mssio_stream* s) {
  mssio_task_streams* rec = s->owner;
  if (!rec) return;
  msthread_mutex_lock(&rec->list_mutex);
  for (mssio_stream** pp = &rec->head; *pp; pp = &(*pp)->next) {
    if (*pp == s) {
      *pp = s->next;
      break;
    }
  }
  s->next = nullptr;
  s->owner = nullptr;
  msthread_mutex_unlock(&rec->list_mutex);
}

void mark_dirty(mssio_stream* s) {
  s->dirty = 1;
  if (s->owner) s->owner->output_pending = 1;
}

/* Writes the first total bytes of the output buffer, of which the first accepted bytes
 * were accepted from callers earlier. Those that did not go out stay in the buffer, at
 * its head; the rest is dropped (its caller learns it was not accepted). Returns what
 * msfio_write returned. */
int64_t put_buffer(mssio_stream* s, int64_t total, int64_t accepted) {
  int64_t w = msfio_write(s->des, s->buffer, total);
  int64_t out = w < 0 ? 0 : w;
  int64_t keep = accepted > out ? accepted - out : 0;
  if (keep) memmove(s->buffer, s->buffer + out, static_cast<size_t>(keep));
  s->count = kBuf - static_cast<int32_t>(keep);
  s->pos = s->buffer + keep;
  return w;
}

int32_t flush_locked(mssio_stream* s) {
  int32_t was_dirty = s->dirty;
  s->dirty = 0;
  if (s->input) {
    if (!was_dirty) return 1;
    mserror_reset_seterr(16253, 0);
    return 0;
  }
  int32_t used = used_of(s);
  if (used == 0) return 1;
  if (put_buffer(s, used, used) == used) return 1;
  mark_dirty(s);
  return 0;
}

int64_t write_locked(mssio_stream* s, const uint8_t* p, int64_t n) {
  if (s->input) {
    mserror_reset_seterr(16253, 0);
    return -1;
  }
  if (n < 1) return 0;
  if (!s->buffer) return msfio_write(s->des, p, n);
  int64_t used = used_of(s);
  bool had_data = used > 0;
  bool lf = memchr(p, '\n', static_cast<size_t>(n)) != nullptr;
  int64_t result;
  if (lf && used + n <= kBuf) {
    /* a line that fits: out at once together with what was gathered */
    memcpy(s->buffer + used, p, static_cast<size_t>(n));
    int64_t w = put_buffer(s, used + n, used);
    result = (w < 0 || w < used) ? -1 : w - used;
  } else if (!lf && used + n <= 2 * kBuf) {
    if (used == 0 && n > kBuf) {
      result = msfio_write(s->des, p, n);
    } else if (used + n <= kBuf) {
      memcpy(s->buffer + used, p, static_cast<size_t>(n));
      s->count -= static_cast<int32_t>(n);
      s->pos = s->buffer + used + n;
      result = n;
    } else {
      /* fill the buffer, write it whole, keep the rest */
      int64_t head = kBuf - used;
      memcpy(s->buffer + used, p, static_cast<size_t>(head));
      int64_t w = put_buffer(s, kBuf, used);
      if (w < 0 || w < used) {
        result = -1;
      } else if (w < kBuf) {
        result = w - used; /* only a head of the chunk went out: the rest is not taken */
      } else {
        int64_t rest = n - head;
        memcpy(s->buffer, p + head, static_cast<size_t>(rest));
        s->count = kBuf - static_cast<int32_t>(rest);
        s->pos = s->buffer + rest;
        result = n;
      }
    }
  } else {
    if (used > 0 && put_buffer(s, used, used) != used) return -1;
    result = msfio_write(s->des, p, n);
  }
  if (!had_data && used_of(s) > 0) mark_dirty(s);
  return result;
}

/* Refills an empty input buffer: bytes read, 0 at the end, -1 on failure. */
int64_t refill(mssio_stream* s) {
  int64_t k = msfio_read_marked(s->des, s->buffer, kBuf, s->marks);
  if (k > 0) {
    s->pos = s->buffer;
    s->count = static_cast<int32_t>(k);
  }
  return k;
}

/* Writes out the task's pending output before a read. Busy streams are not waited for
 * while the list is held: the scan repeats until no dirty stream is left. */
int32_t flush_pending(mssio_task_streams* rec) {
  if (!rec || !rec->output_pending) return 1;
  rec->output_pending = 0;
  msthread_mutex_lock(&rec->list_mutex);
  for (;;) {
    mssio_stream* found = nullptr;
    bool skipped = false;
    for (mssio_stream* s = rec->head; s; s = s->next) {
      if (!s->dirty) continue;
      int32_t got = 0;
      msthread_mutex_trylock(&s->mutex, &got);
      if (got) {
        found = s;
        break;
      }
      skipped = true;
    }
    if (found) {
      msthread_mutex_unlock(&rec->list_mutex);
      int32_t ok = flush_locked(found);
      msthread_mutex_unlock(&found->mutex);
      if (!ok) return 0;
      msthread_mutex_lock(&rec->list_mutex);
      continue;
    }
    if (!skipped) break;
    msthread_mutex_unlock(&rec->list_mutex);
    msos_relinquish_thread();
    msthread_mutex_lock(&rec->list_mutex);
  }
  msthread_mutex_unlock(&rec->list_mutex);
  return 1;
}

/* The direction check and the pending-output flush that start every read. */
bool read_prologue(mssio_stream* s) {
  if (!s->input) {
    mserror_reset_seterr(16252, 0);
    return false;
  }
  mssio_task_streams* rec = mssio_task_streams_get();
  return flush_pending(rec ? rec : s->owner) != 0;
}

struct sink {
  mssio_stream* s;
  int32_t ok;
};

void sink_out(void* ctx, const char* text, int32_t n) {
  sink* k = static_cast<sink*>(ctx);
  if (write_locked(k->s, reinterpret_cast<const uint8_t*>(text), n) != n) k->ok = 0;
}

char* copy_text(const char* t) {
  if (!t) return nullptr;
  size_t n = strlen(t);
  char* c = static_cast<char*>(mssp_get(static_cast<int64_t>(n) + 1));
  if (c) memcpy(c, t, n + 1);
  return c;
}

mssio_stream* std_get(int32_t i) {
  mssio_task_streams* rec = mssio_task_streams_get();
  return rec ? rec->std_streams[i] : nullptr;
}

const char* std_name(int32_t i) {
  mssio_task_streams* rec = mssio_task_streams_get();
  return rec ? rec->std_names[i] : nullptr;
}

int32_t std_set(int32_t i, mssio_stream* s, const char* name) {
  mssio_task_streams* rec = mssio_task_streams_get();
  if (!rec) return 0;
  rec->std_streams[i] = s;
  mssp_free(rec->std_names[i]);
  rec->std_names[i] = copy_text(name); /* NULL when it cannot be had: no name recorded */
  return 1;
}

/* Closes every stream of the task (flushing with flush), then clears the record. */
void close_task_streams(mssio_task_streams* rec, int32_t flush) {
  for (;;) {
    msthread_mutex_lock(&rec->list_mutex);
    mssio_stream* s = rec->head;
    msthread_mutex_unlock(&rec->list_mutex);
    if (!s) break;
    /* no one is left to retry a failed flush: its data go, its failure stays reported */
    if (!mssio_close_ex(s, flush)) mssio_close_ex(s, 0);
  }
  rec->output_pending = 0;
  for (int32_t i = 0; i < 3; i++) {
    rec->std_streams[i] = nullptr;
    mssp_free(rec->std_names[i]);
    rec->std_names[i] = nullptr;
  }
  mssp_free(rec->progname);
  rec->progname = nullptr;
  msthread_mutex_destroy(&rec->list_mutex);
}

}  // namespace

extern "C" {

mssio_task_streams* mssio_task_streams_get(void) {
  msbasic_task_ws* ws = mshandle_task_ws();
  return ws ? &ws->streams : nullptr;
}

/* ---- opening and closing */

mssio_stream* mssio_open(const char* path, char mode) { return mssio_open_ex(path, 0, mode); }

mssio_stream* mssio_open_ex(const char* path, int32_t binary, char mode) {
  const stream_mode* m = nullptr;
  for (const stream_mode& row : kStreamModes)
    if (row.letter == mode) m = &row;
  if (!m) {
    mserror_reset_seterr(16254, 0);
    return nullptr;
  }
  mssio_task_streams* rec = mssio_task_streams_get();
  if (!rec) return nullptr; /* checked first: a 'w' must not truncate for nothing */
  int64_t d;
  if (m->how == kCreate) {
    d = msfio_create(path, binary, kUserFilePerms, 0);
  } else {
    int32_t top, pool;
    mserror_stack_save(&top, &pool);
    d = msfio_open(path, binary, m->open_letter);
    if (d == MSFIO_NONE && m->how != kOpenOnly) {
      mserror_stack_restore(top, pool);
      d = msfio_create(path, binary, kUserFilePerms, 1);
      if (d != MSFIO_NONE && m->how == kOpenElseCreateReopen) {
        msfio_close(d);
        d = msfio_open(path, binary, m->open_letter);
      }
    }
  }
  if (d == MSFIO_NONE) return nullptr;
  mssio_stream* s = make_stream(rec, d, binary, m->input);
  if (!s) msfio_close(d);
  return s;
}

int32_t mssio_pipe(mssio_stream* s[2]) {
  mssio_task_streams* rec = mssio_task_streams_get();
  int64_t d[2];
  if (!s || !rec || !msfio_pipe(d)) return 0;
  s[0] = make_stream(rec, d[0], 1, 1);
  s[1] = s[0] ? make_stream(rec, d[1], 1, 0) : nullptr;
  if (!s[1]) {
    if (s[0])
      mssio_close_ex(s[0], 0);
    else
      msfio_close(d[0]);
    msfio_close(d[1]);
    s[0] = s[1] = nullptr;
    return 0;
  }
  return 1;
}

int32_t mssio_close(mssio_stream* s) { return mssio_close_ex(s, 1); }

int32_t mssio_close_ex(mssio_stream* s, int32_t flush) {
  if (!s) return 0;
  mssio_task_streams* rec = s->owner ? s->owner : mssio_task_streams_get();
  unlink_stream(s);
  msthread_mutex_lock(&s->mutex);
  int32_t ok = !flush || s->input || flush_locked(s);
  msthread_mutex_unlock(&s->mutex);
  if (!ok) return 0;
  /* a closed standard stream is no longer the task's: its pointer must not dangle */
  for (int32_t i = 0; rec && i < 3; i++)
    if (rec->std_streams[i] == s) rec->std_streams[i] = nullptr;
  msthread_mutex_destroy(&s->mutex);
  mssp_free(s->buffer);
  int32_t closed = msfio_close(s->des);
  mssp_free(s);
  return closed;
}

int32_t mssio_detach(mssio_stream* s) {
  if (!s) return 0;
  unlink_stream(s);
  return 1;
}

/* ---- data */

int64_t mssio_read(mssio_stream* s, void* buffer, int64_t n) {
  if (!s || n < 1) return 0;
  if (!read_prologue(s)) return -1;
  stream_lock lk(s);
  if (!s->buffer) return msfio_read(s->des, buffer, n);
  uint8_t* out = static_cast<uint8_t*>(buffer);
  int64_t total = 0;
  while (total < n) {
    if (s->count == 0) {
      int64_t k = refill(s);
      if (k < 0) return total > 0 ? total : -1; /* what was copied is not lost */
      if (k == 0) break;
    }
    int64_t take = s->count < n - total ? s->count : n - total;
    memcpy(out + total, s->pos, static_cast<size_t>(take));
    s->pos += take;
    s->count -= static_cast<int32_t>(take);
    total += take;
  }
  return total;
}

int32_t mssio_readline(mssio_stream* s, char* buffer, int32_t size) { return mssio_readline_ex(s, buffer, size, '\n'); }

int32_t mssio_readline_ex(mssio_stream* s, char* buffer, int32_t size, int32_t terminator) {
  if (!s || !buffer || size < 1) return 0;
  if (!read_prologue(s)) return -1;
  stream_lock lk(s);
  if (!s->buffer && !mssio_buf_on(s)) return -1;
  int32_t stored = 0;
  bool ended = false;
  while (stored < size && !ended) {
    if (s->count == 0) {
      int64_t k = refill(s);
      if (k < 0) {
        if (stored == 0) return -1;
        break;
      }
      if (k == 0) break;
    }
    int32_t avail = s->count < size - stored ? s->count : size - stored;
    const void* hit = memchr(s->pos, static_cast<uint8_t>(terminator), static_cast<size_t>(avail));
    int32_t take = hit ? static_cast<int32_t>(static_cast<const uint8_t*>(hit) - s->pos) + 1 : avail;
    memcpy(buffer + stored, s->pos, static_cast<size_t>(take));
    s->pos += take;
    s->count -= take;
    stored += take;
    ended = hit != nullptr;
  }
  if (stored < size) buffer[stored] = 0;
  return stored;
}

int64_t mssio_write(mssio_stream* s, const void* buffer, int64_t n) {
  if (!s) return 0;
  if (!buffer && n > 0) return -1;
  stream_lock lk(s);
  return write_locked(s, static_cast<const uint8_t*>(buffer), n);
}

int32_t mssio_flush(mssio_stream* s) {
  if (!s) return 1;
  stream_lock lk(s);
  return flush_locked(s);
}

/* ---- formatted output */

int32_t mssio_fprintf_valist(mssio_stream* s, const char* fmt, va_list ap) {
  if (!s) return 1;
  stream_lock lk(s);
  sink k = {s, 1};
  if (!fmt)
    sink_out(&k, "(NILFORMAT)", 11);
  else
    msfmt_valist(sink_out, &k, fmt, ap);
  return k.ok;
}

int32_t mssio_printf_valist(const char* fmt, va_list ap) { return mssio_fprintf_valist(std_get(1), fmt, ap); }
int32_t mssio_eprintf_valist(const char* fmt, va_list ap) { return mssio_fprintf_valist(std_get(2), fmt, ap); }

int32_t mssio_fprintf(mssio_stream* s, const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int32_t r = mssio_fprintf_valist(s, fmt, ap);
  va_end(ap);
  return r;
}

int32_t mssio_printf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int32_t r = mssio_fprintf_valist(std_get(1), fmt, ap);
  va_end(ap);
  return r;
}

int32_t mssio_eprintf(const char* fmt, ...) {
  va_list ap;
  va_start(ap, fmt);
  int32_t r = mssio_fprintf_valist(std_get(2), fmt, ap);
  va_end(ap);
  return r;
}

/* ---- position and buffer */

int64_t mssio_seek(mssio_stream* s, int64_t position) {
  if (!s) return -1;
  stream_lock lk(s);
  if (!s->input) {
    if (used_of(s) > 0 && !flush_locked(s)) return -1;
    return msfio_seek(s->des, position);
  }
  if (s->buffer && s->count > 0 && position >= 0) {
    int64_t fdpos = msfio_tell(s->des);
    if (fdpos < 0) return -1;
    int64_t at = fdpos - buffered_file_bytes(s);
    if (position >= at && position <= fdpos) {
      /* walk the buffer in file bytes; a target between a CR and its LF is left to the file */
      int32_t i = static_cast<int32_t>(s->pos - s->buffer);
      int32_t end = i + s->count;
      while (at < position && i < end) at += 1 + (marked(s, i++) ? 1 : 0);
      if (at == position) {
        s->pos = s->buffer + i;
        s->count = end - i;
        return position;
      }
    }
  }
  if (s->buffer) set_empty(s);
  return msfio_seek(s->des, position);
}

int64_t mssio_tell(mssio_stream* s) {
  if (!s) return -1;
  stream_lock lk(s);
  if (!s->input && used_of(s) > 0 && !flush_locked(s)) return -1;
  int64_t p = msfio_tell(s->des);
  if (p < 0) return -1;
  return p - buffered_file_bytes(s);
}

int64_t mssio_size(mssio_stream* s) {
  int64_t size = -1;
  if (!s || !msfio_fstat(s->des, nullptr, &size, nullptr, nullptr, nullptr)) return -1;
  return size;
}

int32_t mssio_buf_on(mssio_stream* s) {
  if (!s) return 0;
  stream_lock lk(s);
  if (s->buffer) return 1;
  s->buffer = static_cast<uint8_t*>(mssp_get(kBuf));
  if (!s->buffer) return 0;
  set_empty(s);
  return 1;
}

int32_t mssio_buf_off(mssio_stream* s) {
  if (!s) return 0;
  stream_lock lk(s);
  if (!s->buffer) return 1;
  if (s->input && s->count > 0) {
    mserror_reset_seterr(16251, 0);
    return 0;
  }
  if (!s->input && used_of(s) > 0 && !flush_locked(s)) return 0;
  mssp_free(s->buffer);
  s->buffer = s->pos = nullptr;
  s->count = 0;
  s->dirty = 0;
  return 1;
}

int32_t mssio_buf_reset(mssio_stream* s) {
  if (!s) return 0;
  stream_lock lk(s);
  if (s->buffer) set_empty(s);
  s->dirty = 0;
  return 1;
}

int32_t mssio_setbinary(mssio_stream* s, int32_t binary) {
  if (!s) return 0;
  stream_lock lk(s);
  s->binary = binary ? 1 : 0;
  return msfio_win_setbinary(s->des, binary);
}

int32_t mssio_isatty(mssio_stream* s) {
  (void)s;
  return 0;
}

int32_t mssio_remove(const char* path) { return msfio_remove(path); }

/* ---- the task's standard streams */

mssio_stream* mssio_get_stdin(void) { return std_get(0); }
mssio_stream* mssio_get_stdout(void) { return std_get(1); }
mssio_stream* mssio_get_stderr(void) { return std_get(2); }
const char* mssio_get_stdin_name(void) { return std_name(0); }
const char* mssio_get_stdout_name(void) { return std_name(1); }
const char* mssio_get_stderr_name(void) { return std_name(2); }
int32_t mssio_set_stdin_ex(mssio_stream* s, const char* name) { return std_set(0, s, name); }
int32_t mssio_set_stdout_ex(mssio_stream* s, const char* name) { return std_set(1, s, name); }
int32_t mssio_set_stderr_ex(mssio_stream* s, const char* name) { return std_set(2, s, name); }

int32_t mssio_stdio(void) {
  int64_t d[3];
  for (int32_t i = 0; i < 3; i++) {
    mssio_stream* s = std_get(i);
    d[i] = s ? s->des : MSFIO_NONE;
  }
  return msfio_stdio(d);
}

int32_t mssio_write_stderr(const char* text, int64_t n) {
  if (!text || n < 1) return 1;
  mssio_stream* s = std_get(2);
  if (s) return mssio_write(s, text, n) == n;
  int64_t d = msfio_get_stderr();
  if (d != MSFIO_NONE) return msfio_write(d, text, n) == n;
  for (int64_t off = 0; off < n;) {
    ssize_t w = write(2, text + off, static_cast<size_t>(n - off));
    if (w < 0 && errno == EINTR) continue;
    if (w <= 0) return 0;
    off += w;
  }
  return 1;
}

/* ---- the runtime's start and end */

int32_t mssio_step_init(int32_t level) {
  if (level != 1 && level != 2) return 1;
  mssio_task_streams* rec = mssio_task_streams_get(); /* made zeroed with the task's workspace */
  if (!rec) return 0;
  if (rec->list_mutex.inited) return 1; /* the task's streams are there already */
  if (!msthread_mutex_init(&rec->list_mutex)) return 0;
  const int64_t des[3] = {msfio_get_stdin(), msfio_get_stdout(), msfio_get_stderr()};
  for (int32_t i = 0; i < 3; i++) {
    rec->std_names[i] = nullptr;
    rec->std_streams[i] = make_stream(rec, des[i], 0, i == 0 ? 1 : 0);
    if (!rec->std_streams[i]) return 0;
  }
  return 1;
}

int32_t mssio_step_std_repoint(int32_t level) {
  if (level != 1) return 1;
  mssio_task_streams* rec = mssio_task_streams_get();
  if (!rec) return 1;
  const int64_t des[3] = {msfio_get_stdin(), msfio_get_stdout(), msfio_get_stderr()};
  for (int32_t i = 0; i < 3; i++) {
    mssio_stream* s = rec->std_streams[i];
    if (!s) continue;
    stream_lock lk(s);
    s->des = des[i];
  }
  return 1;
}

void mssio_step_end(int32_t level, int32_t arg) {
  if (level != 1 && level != 2) return;
  mssio_task_streams* rec = mssio_task_streams_get();
  if (rec) close_task_streams(rec, arg);
}

}  // extern "C"
