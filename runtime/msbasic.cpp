/* The start-up and shut-down cascade. Main functions register init/end pairs; each pair's
 * init runs once per process (level 1), per task (2) and per thread (3), counted so that
 * the matching ends run in reverse order when the last start of that scope ends.
 * Also the runtime's own pair and the library's load/unload entry. */
#include "kvn/msbasic.h"

#include <errno.h>
#include <sched.h>
#include <stdlib.h>
#include <string.h>
#include <sys/stat.h>
#include <unistd.h>

#include <atomic>

#include "kvn/mserror.h"
#include "kvn/msfio.h"
#include "kvn/msfmt.h"
#include "kvn/msnlsmsg.h"
#include "kvn/msos.h"
#include "kvn/mssio.h"
#include "kvn/mssp.h"
#include "kvn/msthread.h"
#include "kvn/msconn.h"
#include "kvn/mshandle.h"
#include "kvn/mstime.h"
#include "kvn/mstmp.h"
#include "kvn/msvars.h"

int32_t msbasic_end_all_ok = 1;

namespace {

constexpr int32_t kPairStep = 10;
constexpr int32_t kOrderStep = 20;
constexpr int32_t kMainStep = 5;
constexpr int32_t kEndThreadTries = 999999;

struct cascade_state {
  msbasic_init_end_pair* pairs;
  int32_t npairs, cap_pairs;
  uint32_t* order;
  int32_t norder, cap_order;
  msbasic_main_rec* mains;
  int32_t nmains, cap_mains;
  int32_t current_main;  // index into mains, -1 when none
  int32_t reg_failed;
  int32_t init_allowed;
  int32_t init_pid;
};

cascade_state g = {nullptr, 0, 0, nullptr, 0, 0, nullptr, 0, 0, -1, 0, 1, 0};

char g_msdebug[1024];
int32_t g_socket_status;      // nothing to start on this platform
int32_t g_set_exit_strategy;  // the start switched the OS layer's exit to thread exit

struct lock_guard {
  lock_guard() { msthread_mutex_lock(msthread_initend_lock()); }
  ~lock_guard() { msthread_mutex_unlock(msthread_initend_lock()); }
};

/* ---- counter arrays: [0] = number of counters, then one per pair index ---- */

uint32_t* counter(uint32_t** arr, uint32_t index) {
  uint32_t old = *arr ? (*arr)[0] : 0;
  if (index >= old) {
    uint32_t n = old + 10 * ((index - old) / 10 + 1);
    uint32_t* a = static_cast<uint32_t*>(mssp_reget(*arr, static_cast<int64_t>(n + 1) * 4));
    if (!a) {
      *arr = nullptr;
      return nullptr;
    }
    for (uint32_t i = old + 1; i <= n; i++) a[i] = 0;
    a[0] = n;
    *arr = a;
  }
  return &(*arr)[1 + index];
}

/* A counter read without growing: 0 when the array is too short. */
uint32_t peek(const uint32_t* arr, uint32_t index) { return (arr && index < arr[0]) ? arr[1 + index] : 0; }
uint32_t* slot(uint32_t* arr, uint32_t index) { return (arr && index < arr[0]) ? &arr[1 + index] : nullptr; }

template <typename T>
bool grow(T** arr, int32_t n, int32_t* cap, int32_t step) {
  if (n < *cap) return true;
  T* a = static_cast<T*>(mssp_reget(*arr, static_cast<int64_t>(*cap + step) * static_cast<int64_t>(sizeof(T))));
  if (!a) {
    *arr = nullptr;
    *cap = 0;
    return false;
  }
  *arr = a;
  *cap += step;
  return true;
}

void free_registry() {
  mssp_free(g.pairs);
  mssp_free(g.order);
  mssp_free(g.mains);
  g.pairs = nullptr;
  g.order = nullptr;
  g.mains = nullptr;
  g.npairs = g.cap_pairs = g.norder = g.cap_order = g.nmains = g.cap_mains = 0;
  g.current_main = -1;
}

/* The live thread blocks of this process's threads, kept so that the unload can tell
 * whether another thread has started the runtime (and may be inside a call): a forked child
 * counts afresh, as the parent's other threads are not in it. Changed under the init/end
 * lock; read by the unload without it. */
std::atomic<int32_t> g_live_blocks{0};
std::atomic<int32_t> g_blocks_pid{0};
thread_local int32_t t_block_pid; /* the process this thread's block was counted in, 0 none */

void count_block() {
  const int32_t pid = static_cast<int32_t>(getpid());
  if (g_blocks_pid.load(std::memory_order_relaxed) != pid) {
    g_live_blocks.store(0, std::memory_order_relaxed);
    g_blocks_pid.store(pid, std::memory_order_relaxed);
  }
  g_live_blocks.fetch_add(1, std::memory_order_release);
  t_block_pid = pid;
}

void uncount_block() {
  if (t_block_pid != 0 && t_block_pid == g_blocks_pid.load(std::memory_order_relaxed))
    g_live_blocks.fetch_sub(1, std::memory_order_release);
  t_block_pid = 0;
}

/* Whether a thread other than the caller holds a block of this process. */
bool other_threads_started() {
  const int32_t pid = static_cast<int32_t>(getpid());
  if (g_blocks_pid.load(std::memory_order_acquire) != pid) return false;
  return g_live_blocks.load(std::memory_order_acquire) > (t_block_pid == pid ? 1 : 0);
}

msbasic_wss* block() {
  void* p = mstask_get_ptr();
  return mstask_kind(p) == 2 ? static_cast<msbasic_wss*>(p) : nullptr;
}

int32_t create_block(int32_t level) {
  if (level == 1) {
    g.init_pid = static_cast<int32_t>(getpid());
    if (!mssp_start()) return 0;
  }
  void* p = mstask_get_ptr_w_default();
  mstask_rec* task;
  if (mstask_kind(p) == 2) {
    task = static_cast<msbasic_wss*>(p)->task;
  } else {
    task = mstask_kind(p) == 1 ? static_cast<mstask_rec*>(p) : mstask_default_task();
    msbasic_wss* w = static_cast<msbasic_wss*>(mssp_get(sizeof(msbasic_wss)));
    if (!w) return 0;
    memset(w, 0, sizeof *w);
    w->magic = MSBASIC_WSS_MAGIC;
    w->task = task;
    if (!mstask_set_ptr(w)) {
      mssp_free(w);
      return 0;
    }
    count_block();
  }
  if (level <= 2) task->counters = nullptr;
  if (level == 1) {
    g.pairs = nullptr;
    g.order = nullptr;
    g.mains = nullptr;
    g.npairs = g.cap_pairs = g.norder = g.cap_order = g.nmains = g.cap_mains = 0;
  }
  return 1;
}

void release_block(int32_t level, int32_t arg) {
  (void)arg;
  msbasic_wss* w = block();
  if (!w) return;
  mstask_rec* task = w->task;
  mssp_free(w->counters);
  mstask_set_ptr(task);
  mssp_free(w);
  uncount_block();
  if (level <= 2 && task) {
    mssp_free(task->counters);
    task->counters = nullptr;
  }
  if (level == 1) {
    free_registry();
    mssp_end_reports();
    g.init_pid = 0;
    g.init_allowed = 1;
  }
}

int32_t level_for(uint32_t proc, uint32_t task, uint32_t thread) {
  if (proc == 1) return 1;
  if (task == 1) return 2;
  if (thread == 1) return 3;
  return 0;
}

int32_t end_level_for(uint32_t proc, uint32_t task, uint32_t thread) {
  if (proc == 0) return 1;
  if (task == 0) return 2;
  if (thread == 0) return 3;
  return 0;
}

/* End every started pair at mode 1 (process), 2 (task) or 3 (thread) for this thread's view.
 * The caller holds the init/end lock. */
void end_mode_locked(int32_t mode, int32_t arg) {
  msbasic_wss* w = block();
  if (!w) return;
  uint64_t proc_sum = 0, task_sum = 0;
  for (int32_t i = g.npairs - 1; i >= 0; i--) {
    msbasic_init_end_pair* pr = &g.pairs[i];
    if (pr->process_count == 0) continue;
    uint32_t* tc = slot(w->task ? w->task->counters : nullptr, static_cast<uint32_t>(i));
    uint32_t* hc = slot(w->counters, static_cast<uint32_t>(i));
    uint32_t tv = tc ? *tc : 0, hv = hc ? *hc : 0;
    bool call = true;
    if (mode == 1) {
      pr->process_count = 0;
      if (tc) *tc = 0;
      if (hc) *hc = 0;
    } else if (mode == 2) {
      if (tv == 0) {
        call = false;
      } else {
        pr->process_count = pr->process_count > tv ? pr->process_count - tv : 0;
        *tc = 0;
        if (hc) *hc = 0;
      }
    } else {
      if (hv == 0) {
        call = false;
      } else {
        pr->process_count = pr->process_count > hv ? pr->process_count - hv : 0;
        if (tc) *tc = tv > hv ? tv - hv : 0;
        *hc = 0;
      }
    }
    uint32_t tnow = tc ? *tc : 0;
    if (call && pr->end) {
      int32_t level = pr->process_count == 0 ? 1 : (tnow == 0 ? 2 : 3);
      pr->end(level, arg);
    }
    proc_sum += pr->process_count;
    task_sum += tnow;
  }
  release_block(proc_sum == 0 ? 1 : (task_sum == 0 ? 2 : 3), arg);
}

/* Variables the runtime's own init reads: MSDEBUG from the environment (or the environment
 * file) only, the others from there and then from the init file. Empty counts as unset. */
const char* getvar(const char* name) {
  const char* v = strcmp(name, "MSDEBUG") == 0 ? msvars_getenv(name) : msbasic_initfile_getvar_env(name);
  return (v && *v) ? v : nullptr;
}

thread_local int32_t t_in_init_thread;

}  // namespace

extern "C" {

int32_t msbasic_socket_start_status(void) { return g_socket_status; }

msbasic_wss* msbasic_wss_only(void) { return block(); }

int32_t msbasic_init_pid_check(void) {
  if (g.init_pid == 0) return 0;
  return g.init_pid == static_cast<int32_t>(getpid()) ? 1 : 2;
}

int32_t msbasic_get_init_pid(void) { return g.init_pid; }
void msbasic_set_init_pid(int32_t pid) { g.init_pid = pid; }

int32_t msbasic_start_failed(void) { return g.init_allowed == 0; }

int32_t msbasic_init_main(msbasic_main_fn main_fn) {
  lock_guard lk;
  int32_t ok = 0;
  do {
    int32_t pid_state = msbasic_init_pid_check();
    if (pid_state == 2) end_mode_locked(1, 0);
    if (!g.init_allowed) break;
    if (!block() && !create_block(pid_state == 1 ? 3 : 1)) break;
    int32_t mi = -1;
    for (int32_t i = 0; i < g.nmains; i++)
      if (g.mains[i].main_fn == main_fn) mi = i;
    if (mi < 0) {
      if (!grow(&g.mains, g.nmains, &g.cap_mains, kMainStep)) break;
      mi = g.nmains++;
      g.mains[mi] = {main_fn, 0, static_cast<uint32_t>(g.norder)};
      g.reg_failed = 0;
      g.current_main = mi;
      if (main_fn) main_fn();
      g.current_main = -1;
      if (g.reg_failed) break;
    }
    msbasic_wss* w = block();
    const msbasic_main_rec m = g.mains[mi];
    bool failed = false;
    for (uint32_t e = 0; e < m.nregs && !failed; e++) {
      uint32_t idx = g.order[m.first + e];
      uint32_t* hc = counter(&w->counters, idx);
      uint32_t* tc = hc ? counter(&w->task->counters, idx) : nullptr;
      if (!hc || !tc) {
        failed = true;
        break;
      }
      msbasic_init_end_pair* pr = &g.pairs[idx];
      ++*hc;
      ++*tc;
      ++pr->process_count;
      int32_t level = level_for(pr->process_count, *tc, *hc);
      if (pr->init && level && !pr->init(level)) failed = true;
    }
    if (failed) break;
    ok = 1;
  } while (false);
  if (!ok) g.init_allowed = 0;
  return ok;
}

void msbasic_init_cascade(void) { msbasic_init_end_register(msbasic_basic_init, msbasic_basic_end); }

void msbasic_init_end_register(msbasic_init_fn init, msbasic_end_fn end) {
  lock_guard lk;
  if (g.current_main < 0) return;
  int32_t idx = -1;
  for (int32_t i = 0; i < g.npairs; i++) {
    msbasic_init_end_pair* pr = &g.pairs[i];
    if (pr->init == init && pr->end == end) {
      idx = i;
      break;
    }
    if ((pr->init && pr->init == init) || (pr->end && pr->end == end)) {
      g.reg_failed = 1;
      return;
    }
  }
  if (idx < 0) {
    if (!grow(&g.pairs, g.npairs, &g.cap_pairs, kPairStep)) {
      g.npairs = 0;
      g.reg_failed = 1;
      return;
    }
    idx = g.npairs++;
    g.pairs[idx] = {init, end, 0};
  }
  if (!grow(&g.order, g.norder, &g.cap_order, kOrderStep)) {
    g.norder = 0;
    g.reg_failed = 1;
    return;
  }
  g.order[g.norder++] = static_cast<uint32_t>(idx);
  g.mains[g.current_main].nregs++;
}

int32_t msbasic_init_thread(void) {
  lock_guard lk;
  if (!g.init_allowed) return 0;
  if (g.npairs == 0) return 1;
  if (!block() && !create_block(3)) return 0;
  msbasic_wss* w = block();
  for (int32_t i = 0; i < g.npairs; i++) {
    msbasic_init_end_pair* pr = &g.pairs[i];
    if (pr->process_count == 0 || peek(w->task->counters, static_cast<uint32_t>(i)) == 0) continue;
    uint32_t* hc = counter(&w->counters, static_cast<uint32_t>(i));
    if (!hc) return 0;
    uint32_t* tc = slot(w->task->counters, static_cast<uint32_t>(i));
    ++pr->process_count;
    ++*tc;
    ++*hc;
    int32_t level = level_for(pr->process_count, *tc, *hc);
    if (pr->init && level && !pr->init(level)) return 0;
  }
  return 1;
}

void msbasic_end_main(msbasic_main_fn main_fn) {
  lock_guard lk;
  msbasic_wss* w = block();
  if (g.init_pid == 0 || !w) return;
  int32_t mi = -1;
  for (int32_t i = 0; i < g.nmains; i++)
    if (g.mains[i].main_fn == main_fn) mi = i;
  if (mi < 0 || g.mains[mi].nregs == 0) {
    release_block(1, 1);
    return;
  }
  const msbasic_main_rec m = g.mains[mi];
  uint64_t proc_sum = 0, task_sum = 0, thread_sum = 0;
  for (uint32_t e = m.nregs; e-- > 0;) {
    uint32_t idx = g.order[m.first + e];
    msbasic_init_end_pair* pr = &g.pairs[idx];
    uint32_t* tc = slot(w->task->counters, idx);
    uint32_t* hc = slot(w->counters, idx);
    if (pr->process_count == 0 || !tc || !hc || *tc == 0 || *hc == 0) continue;
    --pr->process_count;
    --*tc;
    --*hc;
    int32_t level = end_level_for(pr->process_count, *tc, *hc);
    if (pr->end && level) pr->end(level, 1);
    proc_sum += pr->process_count;
    task_sum += *tc;
    thread_sum += *hc;
  }
  if (proc_sum == 0)
    release_block(1, 1);
  else if (task_sum == 0)
    release_block(2, 1);
  else if (thread_sum == 0)
    release_block(3, 1);
}

static void end_mode(int32_t mode) {
  lock_guard lk;
  if (g.init_pid == 0) return;
  end_mode_locked(mode, 1);
}

void msbasic_end_all(void) {
  if (msbasic_end_all_ok) end_mode(1);
}
void msbasic_end_task(void) { end_mode(2); }

void msbasic_end_thread(void) {
  msthread_mutex* lk = msthread_initend_lock();
  int32_t got = 0;
  for (int32_t i = 0; i < kEndThreadTries; i++) {
    msthread_mutex_trylock(lk, &got);
    if (got) break;
    sched_yield();
  }
  if (!got) {
    static const char msg[] = "Potential deadlock involving Korvane Init/End functions and DllMain.\n";
    ssize_t n = write(2, msg, sizeof msg - 1);
    (void)n;
    return;
  }
  if (g.init_pid != 0) end_mode_locked(3, 1);
  msthread_mutex_unlock(lk);
}

void msbasic_end_task_force(void) {
  msthread_mutex_bypass(1);
  msbasic_end_task();
}

void msbasic_end_all_force(void) {
  msthread_mutex_bypass(1);
  msbasic_end_all();
}

void** msbasic_get_thread_wss_only(void) {
  msbasic_wss* w = block();
  return w ? w->slots : nullptr;
}

void** msbasic_get_thread_wss(void) {
  msbasic_wss* w = block();
  if (w) return w->slots;
  /* Pushing an error from inside the thread's own start must not start it again. */
  if (t_in_init_thread) return nullptr;
  t_in_init_thread = 1;
  msbasic_init_thread();
  t_in_init_thread = 0;
  w = block();
  return w ? w->slots : nullptr;
}

int32_t msbasic_is_inited_once(void) {
  lock_guard lk;
  for (int32_t i = 0; i < g.npairs; i++)
    if (g.pairs[i].init == msbasic_basic_init) return g.pairs[i].process_count == 1;
  return 0;
}

static void warn(const char* text) {
  ssize_t n = write(2, text, strlen(text));
  (void)n;
}

void msbasic_check_end_task(void) {
  lock_guard lk;
  if (g.init_pid == 0 || !msbasic_debug_word("endcheck")) return;
  void* p = mstask_get_ptr();
  if (!p) {
    warn("\nWarning: no current task\n");
    return;
  }
  if (g.npairs == 0) {
    warn("\nWarning: no init/end functions structure\n");
    return;
  }
  msbasic_wss* w = block();
  if (!w) return;
  for (int32_t i = g.npairs - 1; i >= 0; i--) {
    if (!w->task->counters) {
      warn("\nWarning: no task counts\n");
      return;
    }
    if (peek(w->task->counters, static_cast<uint32_t>(i)) != 0) {
      char buf[128];
      msfmt_arg a{};
      a.kind = MSFMT_ARG_PTR;
      a.p = reinterpret_cast<const void*>(g.pairs[i].end);
      if (msfmt_format_args(buf, sizeof buf, "\nWarning: end function %p not called\n", &a, 1) > 0) warn(buf);
    }
  }
}

int32_t msbasic_debug_word(const char* word) {
  return word && *word && g_msdebug[0] && strstr(g_msdebug, word) != nullptr;
}

/* ---- the runtime's own pair ----
 * Its init and end are tables of steps, run in order; a step runs at the levels in its
 * mask (bit 1 << level). Each layer of the runtime adds its rows where its step falls. */

static int32_t step_slot_pair(int32_t) {
  msbasic_wss* w = block();
  if (!w) return 0;
  if (!w->slots[MSBASIC_SLOT_ERROR]) {
    mserror_slot_pair* pair = static_cast<mserror_slot_pair*>(mssp_get(sizeof(mserror_slot_pair)));
    if (!pair) return 0;
    pair->stack = nullptr;
    pair->ring = nullptr;
    w->slots[MSBASIC_SLOT_ERROR] = pair;
  }
  return 1;
}

static int32_t step_error_stack(int32_t) { return mserror_stack_create(); }

static int32_t step_debug_words(int32_t) {
  const char* dbg = getvar("MSDEBUG");
  size_t n = dbg ? strnlen(dbg, sizeof g_msdebug - 1) : 0;
  if (n) memcpy(g_msdebug, dbg, n);
  g_msdebug[n] = 0;
  if (msbasic_debug_word("statm")) mssp_enable_os_spstat(1);
  return 1;
}

static int32_t g_repair_start;

void msbasic_set_repair_start(int32_t on) { g_repair_start = on ? 1 : 0; }
int32_t msbasic_repair_start(void) { return g_repair_start; }

/* The language the start uses when MSLANG is value (NULL: as now). */
static const char* start_language(const char* value) {
  const char* lang = value && *value ? value : getvar("MSLANG");
  return lang && *lang ? lang : getvar("LANG");
}

/* An environment file is read at every start and stands in for the process environment:
 * a file that cannot be read, or whose settings the start refuses, would stop every start
 * as surely as a bad value itself. Each value a start reads is judged as the start would
 * read it with this file in use: the file's value (empty: unset), else the init file's
 * (the stream variables and the temporary-directory fallbacks come from the file alone). */
static const char* envfile_view(msvars_table* t, const char* name, bool file_only, bool* from_file) {
  const char* v = msvars_getvar(t, name);
  *from_file = v != nullptr;
  if (!v && !file_only) v = msvars_getvar(msbasic_initfile_get_vars(), name);
  return v && *v ? v : nullptr;
}

/* Pushes the refusal of a value the file sets, under the error that says why. */
static int32_t envfile_refused(const char* name, const char* value) {
  mserror_seterr_2arg_str(10616, value ? value : "", name);
  return 0;
}

static int32_t check_envfile(const char* value) {
  struct stat st;
  if (!value || !*value || stat(value, &st) != 0 || !S_ISREG(st.st_mode)) return 1; /* not loaded */
  msvars_table* t = msvars_readfile(value);
  if (!t) {
    mserror_seterr(16519, 0);
    return 0;
  }
  int32_t ok = 1;
  bool from = false;
  /* Standard streams, opened as soon as the file is read. */
  static const char* const kStd[] = {"MSSTDIN", "MSSTDOUT", "MSSTDERR"};
  for (int32_t i = 0; ok && i < 3; i++) {
    const char* v = envfile_view(t, kStd[i], true, &from);
    if (v && !msfio_check_std_value(i, v)) ok = envfile_refused(kStd[i], v);
  }
  /* The catalogue: language and prefix together; judged when the file sets either. */
  if (ok) {
    bool from_ml = false, from_l = false, from_p = false;
    const char* lang = envfile_view(t, "MSLANG", false, &from_ml);
    const char* lang_name = "MSLANG";
    if (!lang) {
      lang = envfile_view(t, "LANG", false, &from_l);
      if (from_l) lang_name = "LANG";
    }
    const char* prefix = envfile_view(t, "MSNLSFILE", false, &from_p);
    if ((from_ml || from_l || from_p) && !msnlsmsg_check_catalogue(lang, prefix ? prefix : "")) {
      if (from_p && !from_ml && !from_l)
        ok = envfile_refused("MSNLSFILE", prefix);
      else
        ok = envfile_refused(lang_name, lang);
    }
  }
  /* The temporary directory: MSTMPDIR, else TMPDIR, TEMP or TMP of the file. */
  if (ok) {
    static const char* const kTmp[] = {"MSTMPDIR", "TMPDIR", "TEMP", "TMP"};
    for (const char* name : kTmp) {
      const char* v = envfile_view(t, name, name != kTmp[0], &from);
      if (!v) continue;
      if (from && !mstmp_check_tmpdir(v)) ok = envfile_refused(name, v);
      break;
    }
  }
  if (ok) {
    const char* v = envfile_view(t, "MSTIMEOFFSET", false, &from);
    if (from && !mstime_check_offset(v)) ok = envfile_refused("MSTIMEOFFSET", v);
  }
  msvars_freevars(t);
  return ok;
}

int32_t msbasic_check_initfile_value(const char* name, const char* value) {
  if (!name) return 1;
  if (strcmp(name, "MSENVFILE") == 0) return check_envfile(value);
  if (strcmp(name, "MSTMPDIR") == 0) return mstmp_check_tmpdir(value);
  if (strcmp(name, "MSTIMEOFFSET") == 0) return mstime_check_offset(value);
  /* The catalogue depends on both settings. Each is judged with the other as it is now;
   * when that other one is itself broken, with the one that works, so that either can be
   * mended first. */
  const char* prefix = getvar("MSNLSFILE");
  if (!prefix) prefix = "";
  int32_t floor = 0;
  if (strcmp(name, "MSNLSFILE") == 0) {
    const char* lang = start_language(nullptr);
    if (!value) value = "";
    if (msnlsmsg_check_catalogue(lang, value)) return 1;
    floor = mserror_cleanup_save();
    bool lang_broken = !msnlsmsg_check_catalogue(lang, prefix);
    mserror_cleanup_restore(floor);
    if (!lang_broken) return 0;
    mserror_reset();
    return msnlsmsg_check_catalogue("primary", value);
  }
  if (strcmp(name, "MSLANG") == 0) {
    const char* lang = start_language(value);
    if (msnlsmsg_check_catalogue(lang, prefix)) return 1;
    floor = mserror_cleanup_save();
    bool prefix_broken = !msnlsmsg_check_catalogue("primary", prefix);
    mserror_cleanup_restore(floor);
    char own[1100];
    const char* root = msbasic_get_korvanepath();
    if (!prefix_broken || !root || strlen(root) + 6 >= sizeof own) return 0;
    msfmt_buffer(own, sizeof own, "%s/nls/", root);
    mserror_reset();
    return msnlsmsg_check_catalogue(lang, own);
  }
  return 1;
}

static int32_t step_catalogue(int32_t level) {
  const char* lang = start_language(nullptr);
  const char* prefix = getvar("MSNLSFILE");
  int32_t ok = msnlsmsg_init(level, lang, prefix ? prefix : "");
  if (!ok && level == 1 && g_repair_start) {
    /* The installation's own catalogue, in the language asked for, then in English. */
    char own[1100];
    const char* root = msbasic_get_korvanepath();
    if (root && strlen(root) + 6 < sizeof own) {
      msfmt_buffer(own, sizeof own, "%s/nls/", root);
      mserror_reset();
      ok = msnlsmsg_init(level, lang, own);
      if (!ok) {
        mserror_reset();
        ok = msnlsmsg_init(level, "english", own);
      }
    }
  }
  if (!ok) {
    mserror_seterr(16303, 0);
    return 0;
  }
  if (level == 1 && msbasic_debug_word("puretasking")) {
    msos_set_thread_exit_strategy(1);
    g_set_exit_strategy = 1;
  }
  return 1;
}

static int32_t step_sockets(int32_t) {
  if (msbasic_socket_start_status() == 0) return 1;
  mserror_seterr_os(msbasic_socket_start_status());
  mserror_seterr(16305, 0);
  return 0;
}

static int32_t step_random(int32_t) {
  errno = 0;
  if (msos_rand_init()) return 1;
  mserror_seterr_os(errno);
  mserror_seterr(16537, 0);
  return 0;
}

static void end_random(int32_t, int32_t) { msos_rand_end(); }

static int32_t step_fmt_wide(int32_t) { return msfmt_init_wide(); }
static void end_fmt_wide(int32_t, int32_t) { msfmt_end_wide(); }

static void end_catalogue(int32_t level, int32_t arg) {
  msnlsmsg_end(level, arg);
  /* A later start without the word exits the process again. */
  if (level == 1 && g_set_exit_strategy) {
    msos_set_thread_exit_strategy(0);
    g_set_exit_strategy = 0;
  }
}

static void end_error_stack(int32_t, int32_t) {
  msbasic_wss* w = block();
  if (!w) return;
  mserror_stack_free();
  mssp_free(w->slots[MSBASIC_SLOT_ERROR]);
  w->slots[MSBASIC_SLOT_ERROR] = nullptr;
}

namespace {

constexpr uint32_t L1 = 1u << 1, L2 = 1u << 2, L3 = 1u << 3, LALL = L1 | L2 | L3;

struct init_step {
  uint32_t levels;
  msbasic_step_init fn;
};
struct end_step {
  uint32_t levels;
  msbasic_step_end fn;
};

/* Start order. Steps of layers not listed here start with those layers. */
constexpr init_step kInitSteps[] = {
    {L1, mstmp_step_postfix},   /* temporary names carry the start time */
    {L1, msvars_step_snapshot}, /* the environment as it is now */
    {LALL, step_slot_pair},     /* error stack and message ring pointers */
    {LALL, step_error_stack},
    {L1 | L2, mshandle_step_task_ws},  /* the task workspace */
    {LALL, msfio_step_init},           /* descriptors; level 1: standard ones and their redirection */
    {L1 | L2, mssio_step_init},        /* the task's stream list and standard streams */
    {L1, msvars_step_korvanepath},     /* the installation directory */
    {L1, msvars_step_initfile},        /* config/initfile.txt under it */
    {L1, msvars_step_envfile},         /* the MSENVFILE file, when it exists */
    {L1, step_debug_words},            /* MSDEBUG, once the environment file could redirect it */
    {L1, msfio_step_redirect_envfile}, /* the environment file's MSSTDIN/MSSTDOUT/MSSTDERR */
    {L1, mssio_step_std_repoint},      /* standard streams onto the descriptors as they now are */
    {L1, step_fmt_wide},               /* the formatter's wide-text translation and its mutex */
    {LALL, step_catalogue},            /* language from MSLANG, else LANG; prefix MSNLSFILE */
    {L1, mstmp_step_tmpdir},           /* the temporary directory must exist */
    {L1, step_sockets},
    {L1, step_random},
    {L1, mstime_step_init}, /* MSTIMEOFFSET */
    {LALL, msconn_init},    /* connection records: task list, default, thread record */
};

/* End order: the reverse of the dependencies, not of the table above. */
constexpr end_step kEndSteps[] = {
    {LALL, msconn_end}, /* records released, their temporary files removed */
    {LALL, end_catalogue},
    {L1, end_fmt_wide},
    {L1, msvars_step_end_files},          /* environment-file and init-file tables */
    {L1 | L2, mssio_step_end},            /* the task's streams closed; arg 0 drops their output */
    {LALL, msfio_step_end},               /* level 1: redirected standard descriptors closed */
    {L1 | L2, mshandle_step_task_ws_end}, /* the task workspace */
    {LALL, end_error_stack},
    {L1, mstmp_step_end},           /* the temporary directory forgotten */
    {L1, msvars_step_end_snapshot}, /* the environment snapshot */
    {L1, end_random},
};

}  // namespace

int32_t msbasic_basic_init(int32_t level) {
  if (!block()) return 0;
  for (const init_step& s : kInitSteps)
    if ((s.levels & (1u << level)) && !s.fn(level)) return 0;
  return 1;
}

void msbasic_basic_end(int32_t level, int32_t arg) {
  int32_t memuse = 0, memchk = 0;
  if (level == 1) {
    memuse = msbasic_debug_word("memuse");
    memchk = msbasic_debug_word("memchk");
  }
  for (const end_step& s : kEndSteps)
    if (s.levels & (1u << level)) s.fn(level, arg);
  if (level == 1) {
    mssp_arm_reports(memuse, memchk);
    g_msdebug[0] = 0;
  }
}

/* ---- the library's load and unload ---- */

int32_t msbasic_dllmain(void* module, uint32_t reason, void* reserved) {
  (void)module;
  (void)reserved;
  switch (reason) {
    case MSBASIC_PROCESS_ATTACH:
      g_socket_status = 0;
      msthread_initmutex_init();
      return 1;
    case MSBASIC_THREAD_ATTACH:
      return 1;
    case MSBASIC_THREAD_DETACH:
      mstask_end_thread_win32();
      return 1;
    case MSBASIC_PROCESS_DETACH:
      /* The process ends with another thread that started the runtime still there (a thread
       * the application left running, maybe inside a call): it may go on using the shared
       * records, the thread key and the locks until the system stops it, so they are left to
       * the system as they are. */
      if (other_threads_started()) return 1;
      /* Only a thread that started the runtime has a view to end. */
      if (block()) msbasic_end_all_force();
      mstask_tlsfree_thread_task_key();
      msthread_initmutex_destroy();
      return 1;
    default:
      return 0;
  }
}

}  // extern "C"
