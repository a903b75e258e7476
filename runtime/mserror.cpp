/* The calling thread's error stack. Frames are runs of 64-bit words: read from the top
 * down, the message id, a flags word (argument count, string bits), then the arguments;
 * string arguments are offsets into the stack's own string pool. */
#include "kvn/mserror.h"

#include <errno.h>
#include <string.h>

#include "kvn/msbasic_start.h"
#include "kvn/msos.h"
#include "kvn/mssp.h"

namespace {

// The word array grows in multiples of this many words; for example, an empty stack that gets a
// two-argument frame needs 4 words and grows to 10.
constexpr int32_t kWordStep = 10;
// The string pool grows in multiples of this many bytes.
constexpr int32_t kPoolStep = 1024;

mserror_stack* stack_of(msbasic_wss* w) {
  /* only the block's own stack, never the orphan */
  if (!w) return nullptr;
  mserror_slot_pair* pair = static_cast<mserror_slot_pair*>(w->slots[MSBASIC_SLOT_ERROR]);
  return pair ? pair->stack : nullptr;
}

void free_stack(mserror_stack* s) {
  if (!s) return;
  mssp_free(s->words);
  mssp_free(s->pool);
  mssp_free(s);
}

/* The stack of a failed start, kept after the start's ends so that the caller can still
 * read the cause; dropped at the thread's next start or its exit. */
struct orphan_holder {
  mserror_stack* s = nullptr;
  ~orphan_holder() { free_stack(s); }
};
thread_local orphan_holder t_orphan;

// Uses the block's stack when the thread has slots and the error pair holds a stack, and otherwise
// the orphan, which may be null; this way errors raised after a failed start still land where the
// caller can read them.
mserror_stack* cur() {
  void** slots = msbasic_get_thread_wss();
  if (!slots) return t_orphan.s;
  mserror_slot_pair* pair = static_cast<mserror_slot_pair*>(slots[MSBASIC_SLOT_ERROR]);
  return (pair && pair->stack) ? pair->stack : t_orphan.s;
}

// The low 8 bits of the flags word hold the argument count, and bits 8 and up mark the string
// arguments.
int32_t frame_nargs(const mserror_stack* s) { return static_cast<int32_t>(s->words[s->top - 2] & 0xFF); }

// Frames at or below floor belong to an enclosing cleanup scope and are treated as absent.
bool has_frame(const mserror_stack* s) { return s && s->words && s->top > s->floor && s->top >= 2; }

// Lays the frame out from the old top upward: the arguments, then the count, then the id. Reading
// down from the new top gives id at top-1, flags at top-2 and argument i at top-3-i. Counts above
// MSERROR_MAX_ARGS are clamped to that maximum.
void push(mserror_stack* s, int32_t id, int32_t nargs) {
  if (!s || nargs < 0) return;
  int32_t n = nargs > MSERROR_MAX_ARGS ? MSERROR_MAX_ARGS : nargs;
  int32_t need = s->top + n + 2;
  if (need > s->capacity) {
    int32_t cap = s->capacity + kWordStep * ((need - s->capacity + kWordStep - 1) / kWordStep);
    int64_t* w = static_cast<int64_t*>(mssp_reget_ex(s->words, static_cast<int64_t>(cap) * 8, 0));
    if (!w) {
      /* The stack itself is the reporting channel: losing it is all that can be done. */
      s->words = nullptr;
      s->top = 0;
      s->capacity = 0;
      s->floor = 0;
      return;
    }
    s->words = w;
    s->capacity = cap;
  }
  /* Arguments never set read as 0, never as leftovers of an older frame. */
  for (int32_t i = 0; i < n; i++) s->words[s->top + i] = 0;
  // The flags word starts with the count alone, so every string bit is clear.
  s->words[s->top + n] = n;
  s->words[s->top + n + 1] = id;
  s->top = need;
}

// A number clears bit 8+i, so a slot that held a string earlier is no longer read as a pool
// offset.
void set_arg(mserror_stack* s, int64_t value, int32_t i, bool is_string) {
  int32_t n = frame_nargs(s);
  if (i < 0 || i >= n) return;
  s->words[s->top - 3 - i] = value;
  int64_t bit = int64_t{1} << (8 + i);
  if (is_string)
    s->words[s->top - 2] |= bit;
  else
    s->words[s->top - 2] &= ~bit;
}

// Stores the string's offset in the pool rather than a pointer, because growing the pool can move
// it. For example, with capacity 1024, 1000 used and a 50-byte string, the shortfall is 26, so the
// pool grows by 1024 to 2048.
void set_arg_str(mserror_stack* s, const char* str, int32_t i) {
  if (!has_frame(s)) return;
  int32_t n = frame_nargs(s);
  if (i < 0 || i >= n) return;
  if (!str) str = "";
  // Strings are cut at 1 MiB; the explicit terminator written below covers that cut.
  int32_t len = static_cast<int32_t>(strnlen(str, 1 << 20)) + 1;
  if (s->pool_capacity - s->pool_used < len) {
    int32_t grow = kPoolStep * ((len - (s->pool_capacity - s->pool_used) + kPoolStep - 1) / kPoolStep);
    char* p = static_cast<char*>(mssp_reget_ex(s->pool, static_cast<int64_t>(s->pool_capacity) + grow, 0));
    if (!p) {
      s->pool = nullptr;
      s->pool_used = 0;
      s->pool_capacity = 0;
      // With the pool gone, the argument becomes the number 0 instead of an offset that points
      // nowhere.
      set_arg(s, 0, i, false);
      return;
    }
    s->pool = p;
    s->pool_capacity += grow;
  }
  memcpy(s->pool + s->pool_used, str, static_cast<size_t>(len - 1));
  s->pool[s->pool_used + len - 1] = 0;
  set_arg(s, s->pool_used, i, true);
  s->pool_used += len;
}

// The pool keeps its contents unless the floor is 0, because frames kept under the floor may still
// hold offsets into it.
void reset(mserror_stack* s) {
  if (!s) return;
  s->top = s->floor;
  if (s->floor == 0) s->pool_used = 0;
}

}  // namespace

extern "C" {

mserror_stack* mserror_thread_stack(void) { return cur(); }

int32_t mserror_stack_create(void) {
  msbasic_wss* w = msbasic_wss_only();
  if (!w) return 0;
  mserror_slot_pair* pair = static_cast<mserror_slot_pair*>(w->slots[MSBASIC_SLOT_ERROR]);
  if (!pair) return 0;
  // A block that already has a stack keeps it. Otherwise the orphan of an earlier failed start is
  // dropped, and the new zeroed stack gets its words on its first push.
  if (pair->stack) return 1;
  free_stack(t_orphan.s);
  t_orphan.s = nullptr;
  mserror_stack* s = static_cast<mserror_stack*>(mssp_get(sizeof(mserror_stack)));
  if (!s) return 0;
  memset(s, 0, sizeof *s);
  pair->stack = s;
  return 1;
}

void mserror_stack_free(void) {
  msbasic_wss* w = msbasic_wss_only();
  mserror_stack* s = stack_of(w);
  if (!s) return;
  static_cast<mserror_slot_pair*>(w->slots[MSBASIC_SLOT_ERROR])->stack = nullptr;
  // After a failed start, the whole stack becomes the thread's orphan with floor 0, so every frame
  // stays readable through cur().
  if (msbasic_start_failed()) {
    free_stack(t_orphan.s);
    s->floor = 0;
    t_orphan.s = s;
    return;
  }
  free_stack(s);
}

int32_t mserror_top_frame(mserror_frame* out) {
  mserror_stack* s = cur();
  if (!has_frame(s) || !out) return 0;
  int32_t n = frame_nargs(s);
  // Refuses a frame that would reach below the floor.
  if (s->top - n - 2 < s->floor) return 0;
  out->id = static_cast<int32_t>(s->words[s->top - 1]);
  out->nargs = n;
  // Nine string bits are read, one for each possible argument.
  out->string_bits = static_cast<uint32_t>((s->words[s->top - 2] >> 8) & 0x1FF);
  for (int32_t i = 0; i < n; i++) {
    int64_t v = s->words[s->top - 3 - i];
    // String arguments come back as pointers into the pool, valid only until the pool grows or is
    // emptied.
    if (out->string_bits & (1u << i)) {
      /* A string offset outside the pool (the pool was lost) reads as an empty text. */
      v = (s->pool && v >= 0 && v < s->pool_used) ? reinterpret_cast<int64_t>(s->pool + v)
                                                  : reinterpret_cast<int64_t>("");
    }
    out->args[i] = v;
  }
  return 1;
}

// Pushes without resetting, so the new message stacks on whatever is already there, such as an OS
// cause.
void mserror_seterr(int32_t id, int32_t nargs) { push(cur(), id, nargs); }

void mserror_setarg(int64_t value, int32_t i) {
  mserror_stack* s = cur();
  if (has_frame(s)) set_arg(s, value, i, false);
}

void mserror_setarg_str(const char* str, int32_t i) { set_arg_str(cur(), str, i); }

void mserror_reset(void) { reset(cur()); }

void mserror_reset_seterr(int32_t id, int32_t nargs) {
  mserror_stack* s = cur();
  reset(s);
  push(s, id, nargs);
}

void mserror_seterr_1arg(int32_t id, int64_t a0) {
  mserror_stack* s = cur();
  push(s, id, 1);
  // push may have lost the stack, so the frame is checked before its argument is set.
  if (has_frame(s)) set_arg(s, a0, 0, false);
}

void mserror_seterr_2arg(int32_t id, int64_t a0, int64_t a1) {
  mserror_stack* s = cur();
  push(s, id, 2);
  if (!has_frame(s)) return;
  set_arg(s, a0, 0, false);
  set_arg(s, a1, 1, false);
}

void mserror_seterr_1arg_str(int32_t id, const char* a0) {
  mserror_stack* s = cur();
  push(s, id, 1);
  set_arg_str(s, a0, 0);
}

void mserror_seterr_2arg_str(int32_t id, const char* a0, const char* a1) {
  mserror_stack* s = cur();
  push(s, id, 2);
  set_arg_str(s, a0, 0);
  set_arg_str(s, a1, 1);
}

void mserror_seterr_3arg_str(int32_t id, const char* a0, const char* a1, const char* a2) {
  mserror_stack* s = cur();
  push(s, id, 3);
  set_arg_str(s, a0, 0);
  set_arg_str(s, a1, 1);
  set_arg_str(s, a2, 2);
}

void mserror_reset_seterr_1arg(int32_t id, int64_t a0) {
  mserror_reset();
  mserror_seterr_1arg(id, a0);
}

void mserror_reset_seterr_1arg_str(int32_t id, const char* a0) {
  mserror_reset();
  mserror_seterr_1arg_str(id, a0);
}

void mserror_reset_seterr_2arg_str(int32_t id, const char* a0, const char* a1) {
  mserror_reset();
  mserror_seterr_2arg_str(id, a0, a1);
}

void mserror_reset_seterr_3arg_str(int32_t id, const char* a0, const char* a1, const char* a2) {
  mserror_reset();
  mserror_seterr_3arg_str(id, a0, a1, a2);
}

void mserror_reset_seterr_4arg_str(int32_t id, const char* a0, const char* a1, const char* a2, const char* a3) {
  mserror_stack* s = cur();
  reset(s);
  push(s, id, 4);
  set_arg_str(s, a0, 0);
  set_arg_str(s, a1, 1);
  set_arg_str(s, a2, 2);
  set_arg_str(s, a3, 3);
}

void mserror_os_text(int32_t oserr, char* buf, int32_t size) {
  if (!buf || size <= 0) return;
  // The buffer is terminated before the OS layer is asked for the text.
  buf[0] = 0;
  /* The OS layer's text, in the error-text language the catalogue chose. */
  msos_geterrormsg(oserr, buf, static_cast<uint32_t>(size));
}

// This always resets first, so an OS cause starts a new chain; argument 0 is the number and
// argument 1 is its text of at most 255 bytes.
void mserror_seterr_os(int32_t oserr) {
  char text[256];
  mserror_os_text(oserr, text, sizeof text);
  mserror_stack* s = cur();
  reset(s);
  push(s, 16151, 2);
  if (!has_frame(s)) return;
  set_arg(s, oserr, 0, false);
  set_arg_str(s, text, 1);
}

void mserror_seterr_os_geterror(void) { mserror_seterr_os(errno); }

int32_t mserror_geterr_id(void) {
  mserror_stack* s = cur();
  // Returns 0 when there is no frame above the floor.
  return has_frame(s) ? static_cast<int32_t>(s->words[s->top - 1]) : 0;
}

void* mserror_geterr_stack(void) {
  mserror_stack* s = cur();
  // Points just past the top frame's id word.
  return has_frame(s) ? static_cast<void*>(s->words + s->top) : nullptr;
}

int32_t mserror_geterr_arg(int64_t* out, int32_t i) {
  mserror_frame f;
  if (!out || !mserror_top_frame(&f) || i < 0 || i >= f.nargs) return 0;
  *out = f.args[i];
  return 1;
}

char* mserror_geterr_argbuf(void) {
  mserror_stack* s = cur();
  // The base of the pool; string arguments in frames are offsets from here.
  return s ? s->pool : nullptr;
}

void mserror_pop(void) {
  mserror_stack* s = cur();
  if (!has_frame(s)) return;
  // Drops the top frame but never goes below the floor; the pool is emptied only once no frames
  // remain, since remaining frames may reference it.
  int32_t t = s->top - frame_nargs(s) - 2;
  s->top = t < s->floor ? s->floor : t;
  if (s->top == 0) s->pool_used = 0;
}

// Paired with mserror_stack_restore to discard the frames pushed by a call whose failure the
// caller ignores.
void mserror_stack_save(int32_t* top, int32_t* pool_used) {
  mserror_stack* s = cur();
  if (top) *top = s ? s->top : 0;
  if (pool_used) *pool_used = s ? s->pool_used : 0;
}

void mserror_stack_restore(int32_t top, int32_t pool_used) {
  mserror_stack* s = cur();
  if (!s) return;
  /* Never restore past what the stack holds now (it may have been lost meanwhile). */
  if (top >= 0 && top <= s->capacity) s->top = top;
  // A pool_used beyond the current capacity is ignored, as the pool may have been lost in the
  // meantime.
  if (pool_used >= 0 && pool_used <= s->pool_capacity) s->pool_used = pool_used;
  // The floor is lowered so that it never lies above the restored top.
  if (s->floor > s->top) s->floor = s->top;
}

int32_t mserror_cleanup_save(void) {
  mserror_stack* s = cur();
  if (!s) return 0;
  int32_t old = s->floor;
  // Raises the floor to the current top, so errors from cleanup code cannot pop or reset the
  // frames already recorded.
  s->floor = s->top;
  return old;
}

void mserror_cleanup_restore(int32_t old_floor) {
  mserror_stack* s = cur();
  if (!s) return;
  // Drops the frames pushed since mserror_cleanup_save, then puts the old floor back, clamped to
  // the range 0 to top.
  s->top = s->floor;
  s->floor = old_floor < 0 ? 0 : (old_floor > s->top ? s->top : old_floor);
}

void** mserror_get_var_slot(int32_t i) {
  mserror_stack* s = cur();
  // Only the two var slots, index 0 and index 1, exist.
  if (!s || i < 0 || i > 1) return nullptr;
  return &s->var_slots[i];
}

}  // extern "C"
